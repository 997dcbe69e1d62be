// A started script runtime with one machine, and the means to call a value's methods the way the
// machine does: element 0 of the argument list is a Reference to the object, the result is popped.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "ScriptTestSupport.h"
#include "ValueDoubles.h"
#include "base/StreamBuffer.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"

class MachineTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    ctx = new QVTContext;
  }
  void TearDown() override {
    delete ctx;
    ScriptRuntimeTest::TearDown();
  }

  // An argument list holding the given objects (null allowed), owned by the caller.
  static QVTElementArray* List(std::initializer_list<QVTObject*> objects) {
    auto* list = new QVTElementArray;
    for (QVTObject* o : objects) list->Add(o);
    return list;
  }

  // Calls the method by name on self with the arguments (taken over); *result gets the popped result
  // (owned by the caller, null when none was pushed). The error text, empty for success.
  std::string Call(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                   QVTObject** result) {
    *result = nullptr;
    int32_t index = -1;
    if (const char* error = self->GetMemberFunctionIndex(ctx, &index, name)) {
      for (QVTObject* o : arguments) delete o;
      return error;
    }
    QVTElementArray* list = List({new DoubleReference(self)});
    for (QVTObject* o : arguments) list->Add(o);
    uint32_t height = ctx->valueStack.elements.GetSize();
    const char* error = self->CallMemberFunction(ctx, index, list);
    delete list;
    if (ctx->valueStack.elements.GetSize() > height) *result = ctx->PopObject();
    EXPECT_EQ(ctx->valueStack.elements.GetSize(), height) << "at most one result";
    return error != nullptr ? error : "";
  }

  static std::string Dumped(QVTObject* object) {
    EStreamBuffer out;
    EXPECT_EQ(object->DumpObject(&out, 0, nullptr), 0);
    std::string text(out.GetLength(), '\0');
    out.Read(text.data(), uint32_t(text.size()));
    return text;
  }

  QVTContext* ctx = nullptr;
};

inline std::string Text(const char* error) { return error != nullptr ? error : ""; }

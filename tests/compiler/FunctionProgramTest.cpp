// Whole programs of functions, structures, scopes and jumps compiled, linked and run on the machine,
// and a compiled image through the image file unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../script/ImageTestSupport.h"
#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"

namespace {

class ReportingCompiler : public QVTCompiler {
 public:
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    errors += std::string(message) + "@" + (file != nullptr ? file : "") + ":" + std::to_string(lineNumber) + "\n";
    return ErrAborted;
  }
  std::string errors;
};

class FunctionProgramTest : public ScriptRuntimeTest {
 protected:
  void TearDown() override {
    if (machine != nullptr) {
      machine->Reset(true);
      delete machine;
    }
    delete target;
    ScriptRuntimeTest::TearDown();
  }

  // Compiles the source into a fresh image, links it and starts a machine on it; the first error.
  std::string Build(const char16_t* source) {
    target = new QVTExecutionImage;
    ReportingCompiler compiler;
    compiler.Initialize(target, "prog.qvs");
    QVTSourceStream stream(source);
    compiler.CompileSource(&stream, "prog.qvs");
    if (!compiler.errors.empty()) return compiler.errors;
    if (EErrorCode error = compiler.EndCompile()) return GetErrorMessage(error);
    if (const char* error = target->ResolveLinks()) return error;
    machine = new QVTContext;
    const char* error = machine->Initialize(target, true);
    return error != nullptr ? error : "";
  }
  // Calls a function by name with the arguments (taken over); the error text, empty for success.
  std::string Call(const char16_t* name, std::initializer_list<QVTObject*> arguments = {}) {
    EPtrArray list;
    for (QVTObject* o : arguments) list.Add(o);
    const uint32_t* address = target->GetFunctionAddress(name);
    std::string result = "no function";
    if (address != nullptr) {
      const char* error = machine->Call(*address, &list);
      result = error != nullptr ? error : "";
    }
    for (QVTObject* o : arguments) delete o;
    return result;
  }
  int32_t IntegerResult() const {
    QVTObject* r = machine->finalResult;
    if (r == nullptr || r->header.type != qvtObjectInteger) {
      ADD_FAILURE() << "not an Integer";
      return -999999;
    }
    return static_cast<QVTInteger*>(r)->value;
  }

  QVTExecutionImage* target = nullptr;
  QVTContext* machine = nullptr;
};

TEST_F(FunctionProgramTest, RecursionAndTypedParameters) {
  ASSERT_EQ(Build(u"Function fact(Integer n)\n"
                  u"  If (n <= 1)\n    Return 1\n  EndIf\n"
                  u"  Return n * fact(n - 1)\n"
                  u"EndFunc\n"
                  u"Function join(String a, String b)\n"
                  u"  String mid := \"-\"\n"
                  u"  Return a + mid + b\n"
                  u"EndFunc\n"
                  u"Function scale(Real r, Integer n)\n"
                  u"  Real k := 2.0\n"
                  u"  Return r * n * k\n"
                  u"EndFunc\n"
                  u"Function tail(Integer n, Integer acc)\n"
                  u"  If (n == 0)\n    Return acc\n  EndIf\n"
                  u"  Return LEAVE tail(n - 1, acc + n)\n"
                  u"EndFunc\n"
                  u"Function sumTo(Integer n)\n  Return tail(n, 0)\nEndFunc\n"),
            "");
  ASSERT_EQ(Call(u"fact", {new QVTInteger(6)}), "");
  EXPECT_EQ(IntegerResult(), 720);
  ASSERT_EQ(Call(u"join", {new QVTString(u"a"), new QVTString(u"b")}), "");
  ASSERT_NE(machine->finalResult, nullptr);
  ASSERT_EQ(machine->finalResult->header.type, qvtObjectString);
  EXPECT_EQ(Units(static_cast<QVTString*>(machine->finalResult)->text), u"a-b");
  ASSERT_EQ(Call(u"scale", {new QVTReal(0.25), new QVTInteger(3)}), "");
  ASSERT_NE(machine->finalResult, nullptr);
  ASSERT_EQ(machine->finalResult->header.type, qvtObjectReal);
  EXPECT_EQ(static_cast<QVTReal*>(machine->finalResult)->value, 1.5);
  ASSERT_EQ(Call(u"sumTo", {new QVTInteger(100)}), "");
  EXPECT_EQ(IntegerResult(), 5050);
}

TEST_F(FunctionProgramTest, AReferenceParameterWritesTheCallersVariable) {
  ASSERT_EQ(Build(u"Function bump(Reference r, Integer by)\n  r := r + by\nEndFunc\n"
                  u"Function main()\n  Integer v := 4\n  bump(v, 3)\n  bump(v, 1)\n  Return v\nEndFunc\n"),
            "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(IntegerResult(), 8);
}

TEST_F(FunctionProgramTest, StructuresWithABaseAndMemberFunctions) {
  ASSERT_EQ(Build(u"Structure Base\n  Integer x := 10\nEndStruct\n"
                  u"Structure Point : Base\n  Integer y := 2\n  String name := \"p\"\nEndStruct\n"
                  u"Function Point::scaled(Integer k)\n  Return (this.x + this.y) * k\nEndFunc\n"
                  u"Function Point::grow()\n  this.y := this.y + 1\nEndFunc\n"
                  u"Function main()\n  Point p\n  p.grow()\n  Return p.scaled(3)\nEndFunc\n"),
            "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(IntegerResult(), 39);
}

TEST_F(FunctionProgramTest, GotoAcrossScopesAndAPublicEntry) {
  ASSERT_EQ(Build(u"Function sum(Integer n)\n"
                  u"  Integer total\n"
                  u"Label Public Top\n"
                  u"  If (n > 0)\n"
                  u"    Integer step := n\n"
                  u"    Begin\n      Integer inner := step\n      total := total + inner\n"
                  u"      n := n - 1\n      Goto Top\n    End\n"
                  u"  EndIf\n"
                  u"  Goto Done\n"
                  u"Label Done\n"
                  u"  Return total\n"
                  u"EndFunc\n"),
            "");
  ASSERT_EQ(Call(u"sum", {new QVTInteger(4)}), "");
  EXPECT_EQ(IntegerResult(), 10);
  // The entry rebuilds the parameters and the locals before the first label.
  ASSERT_EQ(Call(u"Top@sum", {new QVTInteger(3)}), "");
  EXPECT_EQ(IntegerResult(), 6);
}

TEST_F(FunctionProgramTest, ACompiledImageGoesThroughTheImageFileUnchanged) {
  ASSERT_EQ(Build(u"Integer g := 3\nData tab\n:= 1\nk := \"v\"\nEndData\n"
                  u"Structure S\n  Integer m := 1\nEndStruct\n"
                  u"Function f(S s)\n  Return s.m + g\nEndFunc\n"
                  u"Function main()\n  S s\nLabel Public A\n  Return f(s)\nEndFunc\n"),
            "");
  const std::vector<uint8_t> written = WriteImageBytes(target);
  ASSERT_FALSE(written.empty());
  QVTExecutionImage copy;
  ASSERT_EQ(ReadImageBytes(&copy, written), 0) << copy.GetLinkMessage();
  EXPECT_EQ(WriteImageBytes(&copy), written);
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(IntegerResult(), 4);
}

}  // namespace

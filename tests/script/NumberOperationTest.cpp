// Operate on numbers: the machine's arithmetic on the values against the objects' own Operate, for a
// variable reached through the Reference its Load makes and for a plain temporary, with every
// operator and sources of each type, directly and through References.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ProgramTestSupport.h"
#include "base/StreamBuffer.h"

namespace {

using NumberOperation = ScriptRuntimeTest;

constexpr uint8_t kInteger = 4, kReal = 5, kString = 6, kReference = 1;

struct Value {
  uint8_t type;
  int32_t integer = 0;
  double real = 0;
  const char16_t* text = u"";
};

QVTObject* Make(const Value& v) {
  switch (v.type) {
    case kInteger: return new QVTInteger(v.integer);
    case kReal: {
      auto* r = new QVTReal;
      r->value = v.real;
      return r;
    }
    default: {
      auto* s = new QVTString;
      s->text = v.text;
      return s;
    }
  }
}

void Emit(Program& p, const Value& v) {
  if (v.type == kInteger)
    p.Int(v.integer);
  else if (v.type == kReal)
    p.Real(v.real);
  else
    p.Str(v.text);
}

// The error text and the result's type and dump.
std::string Outcome(const char* error, QVTObject* result, QVTContext* ctx) {
  std::string text = error != nullptr ? error : "";
  if (result == nullptr) return text + " | none";
  EStreamBuffer out;
  result->DumpObject(&out, 0, ctx);
  std::string dump(out.GetLength(), '\0');
  out.Read(dump.data(), uint32_t(dump.size()));
  return text + " | " + std::to_string(result->header.type) + ":" + dump;
}

// What the objects themselves make of a op b: a copy of a operated on with b (or a Reference to b).
std::string Expected(const Value& a, uint8_t op, const Value& b, bool sourceThrough) {
  QVTContext ctx;
  QVTObject* left = Make(a);
  QVTObject* right = Make(b);
  QVTObject* source = right;
  if (sourceThrough) {
    auto* r = new QVTReference;
    r->SetTarget(right, &ctx);
    source = r;
  }
  const char* error = left->Operate(&ctx, op, source);
  QVTObject* replacement = error == nullptr ? left->TakeReplacement() : nullptr;
  std::string outcome = Outcome(error, error != nullptr ? nullptr : replacement != nullptr ? replacement : left, &ctx);
  delete replacement;
  // A successful Operate gives its operand back to the machine.
  if (error != nullptr) delete source;
  if (sourceThrough) delete right;
  delete left;
  return outcome;
}

// main(): a and b variables of the values' types (b bound through a Reference r when asked), then
// Returns a op b (the variable first, reached through a Reference) or the plain value a op b.
std::string OnMachine(const Value& a, uint8_t op, const Value& b, bool variable, bool sourceThrough) {
  QVTExecutionImage image;
  Program p(&image);
  p.Function(u"main");
  p.Enter(u"main");
  p.NewVar(a.type, u"a");
  p.NewVar(b.type, u"b");
  p.NewVar(kReference, u"r");
  p.VarIndex(0);
  Emit(p, a);
  p.Store().Free();
  p.VarIndex(1);
  Emit(p, b);
  p.Store().Free();
  p.VarIndex(2).VarIndex(1).Store().Free();
  if (variable)
    p.VarIndex(0);
  else
    Emit(p, a);
  // The source's Load comes right before the Operate: a copy of the variable, or of the Reference.
  p.VarIndex(sourceThrough ? 2 : 1).Op(op).Ret();
  p.Commit();
  QVTContext machine;
  std::string outcome;
  if (const char* error = machine.Initialize(&image, true)) return std::string("init: ") + error;
  EPtrArray none;
  const char* error = machine.Call(*image.GetFunctionAddress(u"main"), &none);
  outcome = Outcome(error, error != nullptr ? nullptr : machine.finalResult, &machine);
  machine.Reset(true);
  return outcome;
}

TEST_F(NumberOperation, ValuesGiveWhatTheirOwnOperateGives) {
  const Value lefts[] = {{kInteger, 7}, {kInteger, INT32_MIN}, {kReal, 0, 2.5}, {kReal, 0, -0.0}};
  const Value rights[] = {{kInteger, 2}, {kInteger, 0}, {kInteger, -1}, {kReal, 0, 0.5}, {kReal, 0, 0.0},
                          {kReal, 0, NAN}, {kString, 0, 0, u"12"}};
  for (const Value& a : lefts) {
    for (const Value& b : rights) {
      for (uint8_t op = 0; op <= 12; ++op) {
        for (bool through : {false, true}) {
          SCOPED_TRACE(testing::Message() << "types " << int(a.type) << "," << int(b.type) << " op " << int(op)
                                          << (through ? " through a Reference" : ""));
          const std::string expected = Expected(a, op, b, through);
          EXPECT_EQ(OnMachine(a, op, b, true, through), expected);
          EXPECT_EQ(OnMachine(a, op, b, false, through), expected);
        }
      }
    }
  }
}

}  // namespace

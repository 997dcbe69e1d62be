// Structures with script code behind them: member functions and the operator functions a type defines,
// run as nested runs of the machine.
#include <gtest/gtest.h>

#include <string>

#include "ProgramTestSupport.h"
#include "script/machine/Hash.h"
#include "script/machine/Structure.h"

namespace {

using StructurePrograms = ProgramTest;

constexpr uint8_t kRef = qvtObjectReference;
constexpr uint8_t kInt = qvtObjectInteger;

TEST_F(StructurePrograms, MemberFunctionsOfTheTypeAndOfItsBase) {
  // P::P sets this.v := 5; P::Get returns this.v; D holds a P as "parent" and has no Get of its own.
  p->Function(u"P::P");
  p->Enter(u"P::P", {{kRef, u"this"}}).NewVar(kInt, u"v", 2).Var(u"v", 2).Int(5).Store().Free().Ret(1);
  p->Function(u"P::Get");
  p->Enter(u"P::Get", {{kRef, u"this"}}).Var(u"v", 2).Int(0).Op(0).Ret(0);
  p->Function(u"D::D");
  p->Enter(u"D::D", {{kRef, u"this"}}).NewVar(0, u"parent", 2, u"P").Ret(1);
  p->Function(u"main");
  p->Enter(u"main").NewVar(0, u"t", 1, u"P").Var(u"t").Call(u"Get", 1, 2).Ret(0);
  p->Function(u"derived");
  p->Enter(u"derived").NewVar(0, u"d", 1, u"D").Var(u"d").Call(u"Get", 1, 2).Ret(0);
  p->Function(u"missing");
  p->Enter(u"missing").NewVar(0, u"t", 1, u"P").Var(u"t").Call(u"GetLength", 1, 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 5);
  EXPECT_EQ(CallAgain(u"derived"), "");
  EXPECT_EQ(IntegerResult(), 5);
  std::string error = CallAgain(u"missing");
  EXPECT_NE(error.find("P::GetLength 関数が見つかりません。"), std::string::npos) << error;

  // The index is the function's code address; an address that is no function entry is refused.
  QVTStructure t(u"P");
  int32_t index = -1;
  ASSERT_EQ(t.GetMemberFunctionIndex(ctx, &index, u"Get"), nullptr);
  EXPECT_EQ(uint32_t(index), *image->GetFunctionAddress(u"P::Get"));
  uint32_t height = ctx->valueStack.elements.GetSize();
  QVTElementArray arguments;
  EXPECT_EQ(Text(t.CallMemberFunction(ctx, index + 1, &arguments)), "不正な関数エントリです。");
  EXPECT_EQ(Text(t.CallMemberFunction(ctx, int32_t(image->codeSize), &arguments)), "不正な関数エントリです。");
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), height + 2);  // the return addresses stay for the machine
}

TEST_F(StructurePrograms, AssignmentThroughTheTypesMoveFunction) {
  // A::@Move(this, source) sets this.v := source.v + 100; main: var A a, b; b.v := 7; a := b; return a.v
  p->Function(u"A::A");
  p->Enter(u"A::A", {{kRef, u"this"}}).NewVar(kInt, u"v", 2).Ret(1);
  p->Function(u"A::@Move");
  p->Enter(u"A::@Move", {{kRef, u"this"}, {kRef, u"source"}})
      .Var(u"v", 2).Var(u"source").Member(u"v").Int(100).Op(0).Store().Free()
      .Int(0).Ret(0);
  p->Function(u"main");
  p->Enter(u"main").NewVar(0, u"a", 1, u"A").NewVar(0, u"b", 1, u"A")
      .Var(u"b").Member(u"v").Int(7).Store().Free()
      .Var(u"a").Var(u"b").Store().Free()
      .Var(u"a").Member(u"v").Int(0).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 107);
}

TEST_F(StructurePrograms, HashMembersAreMadeAndFilledByElementAccess) {
  // h["k"] := 5 on a global Hash goes through a pending element; then return h["k"] + h.GetLength()
  p->e.DeclareGlobal(u"h", new QVTHash);
  p->Function(u"main");
  p->Enter(u"main").Var(u"h", 3).Member(u"k").Int(5).Store().Free()
      .Var(u"h", 3).Member(u"k").Var(u"h", 3).Call(u"GetLength", 1, 2).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 6);
  auto* h = static_cast<QVTHash*>(Global(u"h"));
  EXPECT_EQ(h->GetIntegerMember(u"k", 0), 5);
  EXPECT_EQ(h->header.referrerHead, nullptr);  // no Reference is left waiting on it
}

// Overload functions answering with a fixed value, called directly on structures of their types.
class OverloadAnswers : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    p->e.DeclareGlobal(u"g", new QVTInteger(0));
    struct Type {
      const char16_t* name;
      char answer;  // '0' Integer 0, '1' Integer 1, 'x' String "x", 'e' empty String, 'n' nothing
    } types[] = {{u"Ok", '0'}, {u"Fail", '1'}, {u"Text", 'x'}, {u"Blank", 'e'}, {u"None", 'n'}};
    for (const Type& t : types) {
      std::u16string type = t.name;
      for (const char16_t* op : {u"::@Move", u"::@UnaryOperate", u"::@Operate", u"::@Compare"}) {
        names.push_back(type + op);
        const char16_t* name = names.back().c_str();
        p->Function(name);
        if (op == std::u16string(u"::@Move")) {
          p->Enter(name, {{kRef, u"this"}, {kRef, u"source"}});
        } else if (op == std::u16string(u"::@UnaryOperate")) {
          // g := code
          p->Enter(name, {{kRef, u"this"}, {kInt, u"code"}}).Var(u"g", 3).Var(u"code").Store().Free();
        } else if (op == std::u16string(u"::@Operate")) {
          p->Enter(name, {{kRef, u"this"}, {kInt, u"code"}, {kRef, u"operand"}})
              .Var(u"g", 3).Var(u"code").Store().Free();
        } else {
          // Only Ok stores true through the result Reference; the others leave it.
          p->Enter(name, {{kRef, u"this"}, {kRef, u"result"}, {kInt, u"code"}, {kRef, u"operand"}});
          if (t.answer == '0') p->Var(u"result").Int(-1).Store().Free();
        }
        switch (t.answer) {
          case '0': p->Int(0).Ret(0); break;
          case '1': p->Int(1).Ret(0); break;
          case 'x': p->Str(u"x").Ret(0); break;
          case 'e': p->Str(u"").Ret(0); break;
          default: p->Ret(1); break;
        }
      }
    }
    p->Function(u"main");
    p->Enter(u"main").Int(0).Ret(0);
    ASSERT_EQ(Run(), "");
    // As inside a run: the instruction pointer is past some instruction.
    ctx->instructionPointer = 1;
  }
  std::vector<std::u16string> names;
};

TEST_F(OverloadAnswers, TheFunctionsAnswerDecidesSuccess) {
  struct Case {
    const char16_t* type;
    std::string move, unary, operate, compare;
    int32_t compared;
  } cases[] = {
      {u"Ok", "", "", "", "", -1},
      {u"Fail", "@Move オーバーロード関数がエラーを返しました。", "@UnaryOperate オーバーロード関数がエラーを返しました。",
       "@Operate オーバーロード関数がエラーを返しました。", "@Compare オーバーロード関数がエラーを返しました。", 0},
      {u"Text", "x", "x", "x", "x", 0},
      {u"Blank", "", "", "", "", 0},
      {u"None", "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EString(c.type).GetBuffer());
    QVTStructure self(c.type);
    uint32_t height = ctx->valueStack.elements.GetSize();

    // Another type's structure is taken: the function decides. A consumed source goes back to the pool.
    auto* source = new QVTStructure(u"Other");
    const char* error = self.Move(ctx, source);
    EXPECT_EQ(Text(error), c.move);
    if (error != nullptr) delete source;

    EXPECT_EQ(Text(self.UnaryOperate(ctx, qvtUnaryMinus)), c.unary);
    EXPECT_EQ(GlobalInteger(u"g"), qvtUnaryMinus);

    auto* operand = new QVTInteger(3);
    error = self.Operate(ctx, qvtOperatorBitXor, operand);
    EXPECT_EQ(Text(error), c.operate);
    if (error != nullptr) delete operand;

    QVTInteger compareOperand(4);
    int32_t result = 5;
    EXPECT_EQ(Text(self.Compare(ctx, &result, qvtCompareLess, &compareOperand)), c.compare);
    EXPECT_EQ(result, c.compared);

    // Every nested run leaves the stack and the instruction pointer as it found them.
    EXPECT_EQ(ctx->valueStack.elements.GetSize(), height);
    EXPECT_EQ(ctx->instructionPointer, 1u);
  }
  // The codes reached the functions.
  QVTStructure ok(u"Ok");
  ASSERT_EQ(ok.UnaryOperate(ctx, qvtUnaryBitNot), nullptr);
  EXPECT_EQ(GlobalInteger(u"g"), qvtUnaryBitNot);
  ASSERT_EQ(ok.Operate(ctx, qvtOperatorRemainder, new QVTInteger(1)), nullptr);
  EXPECT_EQ(GlobalInteger(u"g"), qvtOperatorRemainder);

  // Outside a run there is no place to return to.
  ctx->instructionPointer = 0;
  int32_t result = 5;
  QVTInteger operand(1);
  EXPECT_EQ(Text(ok.Compare(ctx, &result, qvtCompareEqual, &operand)), "不正な関数エントリです。");
}

}  // namespace

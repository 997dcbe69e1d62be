#include <gtest/gtest.h>

#include "ProgramTestSupport.h"
#include "script/machine/SystemFunctions.h"

namespace {

class Exceptions : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    InstallSystemFunctions();
  }
  void TearDown() override {
    InstallSystemFunctions();
    ProgramTest::TearDown();
  }
};

const char kUnhandled[] = "処理されない例外が投げられました。";
const char kNoCondition[] = "条件判定命令に判定フラグが指定されていません。";

TEST_F(Exceptions, FailedMethodReachesTheHandlerWithCodeAndComposedText) {
  // try { "abc".Left("x") } catch (code, text): main returns text, code() returns code
  for (const char16_t* name : {u"main", u"code"}) {
    p->Function(name);
    bool isMain = name == std::u16string(u"main");
    const char* label = isMain ? "catchMain" : "catchCode";
    p->Enter(name).EnterTry(label).Str(u"abc").Str(u"x").Call(u"Left", 2, 2).Int(0).Ret(0);
    p->Label(label).Leave().Enter(u"", {{4, u"code"}, {6, u"text"}});
    p->Var(isMain ? u"text" : u"code").Ret(0);
  }
  EXPECT_EQ(Run(), "");
  std::u16string text = StringResult();
  EXPECT_EQ(text.rfind(u"String::Left の呼び出し\n", 0), 0u);
  EXPECT_GT(text.size(), std::u16string(u"String::Left の呼び出し\n").size());
  EXPECT_EQ(CallAgain(u"code"), "");
  EXPECT_EQ(IntegerResult(), int32_t(0x80000000u));
}

TEST_F(Exceptions, ThrowAcrossCallsUnwindsTheCalleeAndReturnsNormally) {
  // thrower(): var local; throw 1, "two"
  p->Function(u"thrower");
  p->Enter(u"thrower").NewVar(4, u"local").Int(1).Str(u"two").Call(u"", 2).Ret(3);
  // catcher(): try { thrower() } catch (a, b) { return a * 10 + b.GetLength() }
  p->Function(u"catcher");
  p->Enter(u"catcher").EnterTry("got").Int(5).Call(u"thrower", 0).Op(0).Ret(0);
  p->Label("got").Leave().Enter(u"", {{4, u"a"}, {6, u"b"}});
  p->Var(u"a").Int(10).Op(2).Var(u"b").Call(u"GetLength", 1, 2).Op(0).Ret(0);
  // main(): return catcher() + 100; the catcher's return must come back here
  p->Function(u"main");
  p->Enter(u"main").Call(u"catcher", 0).Int(100).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 113);
  // Every frame, local and return address is gone.
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
  EXPECT_EQ(ctx->valueStack.nameSpaces.GetSize(), 0u);
}

TEST_F(Exceptions, ExceptionInsideAHandlerGoesToTheNextOuterOne) {
  // try { try { throw 1 } catch (a) { throw a + 10 } } catch (b) { return b + 100 }
  p->Function(u"main");
  p->Enter(u"main").EnterTry("outer").EnterTry("inner").Int(1).Call(u"", 1).Ret(3);
  p->Label("inner").Leave().Enter(u"", {{4, u"a"}}).Var(u"a").Int(10).Op(0).Call(u"", 1).Ret(3);
  p->Label("outer").Leave().Enter(u"", {{4, u"b"}}).Var(u"b").Int(100).Op(0).Ret(0);
  // The same Try does not take a second exception raised in its own handler.
  p->Function(u"again");
  p->Enter(u"again").EnterTry("h").Int(1).Call(u"", 1).Ret(3);
  p->Label("h").Leave().Enter(u"", {{4, u"a"}}).Var(u"a").Call(u"", 1).Ret(3);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 111);
  EXPECT_EQ(CallAgain(u"again"), kUnhandled);
}

TEST_F(Exceptions, UncaughtOnesEndTheRunWithTheirTextAndLeaveTheStack) {
  struct Case {
    const char* what;
    void (*body)(Program&);
    const char* error;
  } cases[] = {
      {"throw", [](Program& p) { p.Enter(u"main").NewVar(4, u"x").Int(1).Call(u"", 1).Ret(3); }, kUnhandled},
      {"machine error",
       [](Program& p) { p.Enter(u"main").NewVar(4, u"x").Real(1.0).JumpIf(1, "end").Label("end").Int(0).Ret(0); },
       kNoCondition},
      {"missing function",
       [](Program& p) { p.Enter(u"main").NewVar(4, u"x").Call(u"nowhere", 0).Ret(0); },
       "関数 'nowhere' が見つかりません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx->Reset(true);
    delete p;
    delete image;
    image = new QVTExecutionImage;
    p = new Program(image);
    p->Function(u"main");
    c.body(*p);
    EXPECT_EQ(Run(), c.error);
    EXPECT_EQ(ctx->GetState(), qvtStateStopped);
    // The frame of main and its variable are still there: the run simply stopped.
    EXPECT_EQ(ctx->valueStack.nameSpaces.GetSize(), 1u);
    EXPECT_GE(ctx->valueStack.elements.GetSize(), 1u);
  }
}

// A native operation that runs the script function "inner" to completion in a nested run, the way
// the operators of script-defined structures do, and pushes its result or hands back its error.
const char* RunInnerNested(QVTContext* ctx) {
  const uint32_t* address = ctx->image->GetFunctionAddress(u"inner");
  if (address == nullptr) return "no inner";
  uint32_t back = ctx->instructionPointer;
  if (const char* error = ctx->PushObject(ctx->NewIntegerObject(-int32_t(back)))) return error;
  ctx->MarkCallBoundary();
  ctx->ClearTransfer();
  ctx->instructionPointer = *address;
  if (const char* error = ctx->Execute()) return error;
  QVTObject* result = ctx->PopObject();
  if (ctx->instructionPointer != back || result == nullptr) {
    delete result;
    return "nested run lost its way back";
  }
  return ctx->PushObject(result);
}

TEST_F(Exceptions, NestedRunHandsItsUncaughtErrorToItsNativeOperation) {
  static const QVTSystemFunction handlers[] = {RunInnerNested};
  SetSystemFunctionTable(handlers, 1);
  // main(): try { return GetSystemPerformance() } catch (code, text) { return text }
  p->Function(u"main");
  p->Enter(u"main").EnterTry("caught").Call(u"GetSystemPerformance", 0).Ret(0);
  p->Label("caught").Leave().Enter(u"", {{4, u"code"}, {6, u"text"}}).Var(u"text").Ret(0);
  // inner(): a machine error that nothing inside the nested run catches
  p->Function(u"inner");
  p->Enter(u"inner").NewVar(4, u"x").Real(1.0).JumpIf(1, "end").Label("end").Int(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(StringResult(), u"条件判定命令に判定フラグが指定されていません。");
  EXPECT_EQ(ctx->valueStack.nameSpaces.GetSize(), 0u);
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
}

TEST_F(Exceptions, NestedRunCatchesItsOwnAndTheOuterRunGoesOn) {
  static const QVTSystemFunction handlers[] = {RunInnerNested};
  SetSystemFunctionTable(handlers, 1);
  p->Function(u"main");
  p->Enter(u"main").Call(u"GetSystemPerformance", 0).Int(1).Op(0).Ret(0);
  p->Function(u"inner");
  p->Enter(u"inner").EnterTry("h").Int(6).Call(u"", 1).Ret(3);
  p->Label("h").Leave().Enter(u"", {{4, u"v"}}).Var(u"v").Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 7);
  // An uncaught error of a nested run with no handler outside ends the whole run with its text.
  ctx->Reset(true);
  delete p;
  delete image;
  image = new QVTExecutionImage;
  p = new Program(image);
  p->Function(u"main");
  p->Enter(u"main").Call(u"GetSystemPerformance", 0).Ret(0);
  p->Function(u"inner");
  p->Enter(u"inner").Int(2).Call(u"", 1).Ret(3);
  EXPECT_EQ(Run(), kUnhandled);
  EXPECT_EQ(ctx->GetState(), qvtStateStopped);
}

}  // namespace

/*
 * Runs small instruction programs on the script machine and checks what they return or which
 * message they fail with. A test emits functions through p, Run() executes main or the named
 * function and returns the error text, empty on success, and CallAgain() runs another function of
 * the same image. Results are read from ctx->finalResult, directly or through helpers such as
 * IntegerResult(). Functions have to be emitted before the first run, and a test that defines main
 * again first rebuilds the fixture with TearDown() and SetUp(). Operands are pushed left to right,
 * so the left side of an operator or the destination of a store comes first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ProgramTestSupport.h"
#include "script/machine/Array.h"
#include "script/machine/Hash.h"
#include "script/machine/ValueTypes.h"

namespace {

using Instructions = ProgramTest;
using Build = std::function<void(Program&)>;

// A table of main functions that return an Integer.
struct IntegerCase {
  const char* what;
  // Emits just the middle of main; the loop over the table adds the Enter before it and the
  // returning Ret after it, so a body must leave its result on top of the stack.
  Build body;
  int32_t expected;
};

// The cases fix the operator codes by their results: Op 0 adds, 1 subtracts, 2 multiplies and 4
// takes the remainder, as in 7 * 6 = 42 and 42 mod 5 = 2. A comparison yields -1 for true and 0
// for false. The Real case stores 1.5 + 1 = 2.5 into an Integer variable and reads back 2, because
// a half is rounded to the even neighbour.
TEST_F(Instructions, IntegerPrograms) {
  const IntegerCase cases[] = {
      {"add", [](Program& p) { p.Int(2).Int(3).Op(0); }, 5},
      {"sub wraps", [](Program& p) { p.Int(INT32_MIN).Int(1).Op(1); }, INT32_MAX},
      {"mul then mod", [](Program& p) { p.Int(7).Int(6).Op(2).Int(5).Op(4); }, 2},
      {"unary minus", [](Program& p) { p.Int(9).Unary(1); }, -9},
      {"bit not", [](Program& p) { p.Int(0).Unary(2); }, -1},
      {"compare less", [](Program& p) { p.Int(1).Int(2).Cmp(2); }, -1},
      {"compare equal false", [](Program& p) { p.Int(1).Int(2).Cmp(1); }, 0},
      {"string compare", [](Program& p) { p.Str(u"ab").Str(u"ab").Cmp(1); }, -1},
      {"real stored in an integer", [](Program& p) { p.NewVar(4, u"x").Var(u"x").Real(1.5).Int(1).Op(0)
                                                        .Store().Free().Var(u"x"); }, 2},
      {"immediate -1", [](Program& p) { p.Byte(2).Byte(0).Byte(4).Word(0xFFFFFFFFu); }, -1},
      // x := 4; x += 3; return x (a copy of the local, not a Reference to it)
      {"variable store", [](Program& p) { p.NewVar(4, u"x").Var(u"x").Int(4).Store().Free()
                                               .Var(u"x").Int(3).Store(0).Free().Var(u"x"); }, 7},
      {"variable by index", [](Program& p) { p.NewVar(4, u"x").Var(u"x").Int(11).Store().Free()
                                                  .VarIndex(0); }, 11},
      {"inner block hides", [](Program& p) {
         // The second x lives in the inner block and takes the 2. Leave drops it, so the last Var
         // finds the outer x, which still holds 1.
         p.NewVar(4, u"x").Var(u"x").Int(1).Store().Free()
             .Enter(u"").NewVar(4, u"x").Var(u"x").Int(2).Store().Free().Leave().Var(u"x"); }, 1},
      // sum of 1..10 with a conditional jump
      {"loop", [](Program& p) {
         // The test at "top" leaves the loop when i > 10, so the body runs for i = 1 to 10 and i
         // ends at 11. Store(0) adds the source to the destination, and the Free after it drops
         // the value the store leaves on the stack. Without it the stack would grow on each pass.
         p.NewVar(4, u"i").NewVar(4, u"s").Var(u"i").Int(1).Store().Free()
             .Label("top").Var(u"i").Int(10).Cmp(4).JumpIf(1, "end")
             .Var(u"s").Var(u"i").Store(0).Free().Var(u"i").Int(1).Store(0).Free().Jump("top")
             .Label("end").Var(u"s"); }, 55},
      {"jump on empty string", [](Program& p) { p.Int(1).Str(u"").JumpIf(0, "skip").Free().Int(2).Label("skip"); }, 1},
  };
  for (const IntegerCase& c : cases) {
    // The fixture is already set up when the test body starts, so it is torn down first. Each case
    // then defines main in a fresh image, and the last SetUp is matched by the framework's own
    // TearDown.
    TearDown();
    SetUp();
    p->Function(u"main");
    p->Enter(u"main");
    c.body(*p);
    p->Ret(0);
    EXPECT_EQ(Run(), "") << c.what;
    EXPECT_EQ(IntegerResult(), c.expected) << c.what;
    EXPECT_EQ(ctx->GetState(), 0) << c.what;
  }
}

// Programs that fail with an instruction's message; none has a handler.
struct ErrorCase {
  const char* what;
  Build body;
  // Compared as a whole, including the first line that names the reference for variable errors, as
  // in the "nope" case.
  std::string message;
};

// The bodies break one rule each, such as a missing operand, a wrong storage code or an unknown
// name. Several work on temporaries: a member of a temporary Hash that does not exist is an error
// here, while the same lookup through a global Hash can create the member.
TEST_F(Instructions, ErrorPrograms) {
  const ErrorCase cases[] = {
      {"real condition", [](Program& p) { p.Real(1.0).JumpIf(1, "x").Label("x"); },
       "条件判定命令に判定フラグが指定されていません。"},
      {"missing variable", [](Program& p) { p.Var(u"nope"); },
       "変数参照：nope\nスタック上に変数が見つかりませんでした。"},
      {"storage 5", [](Program& p) { p.Var(u"x", 5); }, "変数参照：\n不正な要素参照です。"},
      {"storage 9 index", [](Program& p) { p.VarIndex(0, 9); }, "不正な記憶クラスです。"},
      {"no this", [](Program& p) { p.Var(u"m", 2); }, "変数参照：\nthis オブジェクトが見つかりません。"},
      {"bad constant index", [](Program& p) { p.Byte(2).Byte(1).Byte(6).Word(0x80000000u).Word(77); },
       "変数参照：\n不正な固定文字列による変数参照です"},
      {"bad immediate type", [](Program& p) { p.Immediate(9); }, "不正な型情報です。"},
      {"unknown named immediate", [](Program& p) { p.Named(u"Nothing"); }, "即値をロードできませんでした。"},
      {"store without source", [](Program& p) { p.Store(); }, "ストア命令にソースオペランドが見つかりません。"},
      {"store without destination", [](Program& p) { p.Int(1).Store(); },
       "ストア命令にデスティネーションオペランドが見つかりません。"},
      {"operate without source", [](Program& p) { p.Op(0); }, "演算命令にソースオペランドが指定されていません。"},
      {"compare without destination", [](Program& p) { p.Int(1).Cmp(0); },
       "比較命令にディステーネーションオペランドが指定されていません。"},
      {"extended scope", [](Program& p) { p.Byte(4).Text(u"").Word(0xFFFFFFFFu).Byte(1); },
       "定義されていない拡張名前空間命令を実行しようとしました。"},
      {"bad variable storage", [](Program& p) { p.NewVar(4, u"x", 3); }, "変数作成命令の記憶クラスが不正です。"},
      {"unknown variable type", [](Program& p) { p.NewVar(0, u"x", 1, u"Nothing"); }, "変数の作成に失敗しました。"},
      {"unknown function", [](Program& p) { p.Call(u"nowhere", 0); }, "関数 'nowhere' が見つかりません。"},
      {"missing argument", [](Program& p) { p.Call(u"main", 1); }, "関数呼出し命令で引数が取得できませんでした。"},
      {"element of integer", [](Program& p) { p.Int(1).Index(0); }, "定義されていない要素参照です。"},
      {"member of temporary hash", [](Program& p) { p.Immediate(3).Member(u"k"); },
       "Hash 型オブジェクトの要素 k が見つかりませんでした。"},
      {"index of temporary array", [](Program& p) { p.Immediate(2).Index(3); },
       "Array 型オブジェクトの要素 3 が見つかりませんでした。"},
      {"method missing", [](Program& p) { p.Int(1).Call(u"Nope", 1, 2); }, "Integer::Nope 関数が見つかりません。"},
      {"unhandled throw", [](Program& p) { p.Int(1).Call(u"", 1).Ret(3); }, "処理されない例外が投げられました。"},
  };
  for (const ErrorCase& c : cases) {
    TearDown();
    SetUp();
    p->Function(u"main");
    p->Enter(u"main");
    c.body(*p);
    // Gives a body that wrongly succeeds a normal return, so Run() yields no message and the
    // comparison fails. It also puts code behind a label at the body's end.
    p->Int(0).Ret(0);
    EXPECT_EQ(Run(), c.message) << c.what;
    // The state must be back at 0 after a failure just as after a normal return.
    EXPECT_EQ(ctx->GetState(), 0) << c.what;
  }
}

// A load pushes a Reference, and the instruction that uses it decides what happens: an operation
// yields a new value, while a store writes through to the global itself.
TEST_F(Instructions, LoadCopiesBeforeOperateAndReferencesBeforeStore) {
  p->e.DeclareGlobal(u"g", new QVTInteger(10));
  p->Function(u"main");
  p->Enter(u"main").Var(u"g", 3).Int(1).Op(0).Free();       // g + 1 is dropped
  p->Var(u"g", 3).Int(5).Store().Free();                     // g := 5
  p->Var(u"g", 3).Ret(0);                                    // a Reference to a global stays one
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(GlobalInteger(u"g"), 5);
  // Stops the test here, since the next lines dereference the result.
  ASSERT_NE(ctx->finalResult, nullptr);
  EXPECT_EQ(ctx->finalResult->header.type, qvtObjectReference);
  // Compares addresses: the returned Reference has to lead to the global object itself, not to an
  // equal copy.
  EXPECT_EQ(ResolveReference(ctx->finalResult), Global(u"g"));
}

// Ret(0) hands over the top value and Ret(1) hands over none. Running "none" second also shows
// that the Real from the first run does not linger in finalResult.
TEST_F(Instructions, RealImmediateAndReturnWithoutValue) {
  p->Function(u"real");
  p->Enter(u"real").Real(1.5).Ret(0);
  p->Function(u"none");
  p->Enter(u"none").Ret(1);
  EXPECT_EQ(Run(u"real"), "");
  ASSERT_NE(ctx->finalResult, nullptr);
  ASSERT_EQ(ctx->finalResult->header.type, qvtObjectReal);
  EXPECT_EQ(static_cast<QVTReal*>(ctx->finalResult)->value, 1.5);
  EXPECT_EQ(CallAgain(u"none"), "");
  EXPECT_EQ(ctx->finalResult, nullptr);
}

TEST_F(Instructions, PendingMemberThroughReferenceCreatesIt) {
  p->e.DeclareGlobal(u"h", new QVTHash);
  p->Function(u"main");
  // The Hash starts empty, so Member names an element that does not exist yet. Load does not fail
  // for that; the store creates the element with 8.
  p->Enter(u"main").Var(u"h", 3).Member(u"k").Int(8).Store().Free();
  p->Var(u"h", 3).Member(u"k").Int(1).Op(0).Ret(0);  // h.k + 1
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 9);
}

// Indirect takes its index from the stack instead of from the instruction. The array is empty at
// first, so the store to a[2] has to extend it, and the second line reads the 6 back and adds 1.
TEST_F(Instructions, IndirectElementReference) {
  p->e.DeclareGlobal(u"a", new QVTArray);
  p->Function(u"main");
  p->Enter(u"main").Var(u"a", 3).Int(2).Indirect().Int(6).Store().Free();  // a[2] := 6
  p->Var(u"a", 3).Int(2).Indirect().Int(1).Op(0).Ret(0);
  p->Function(u"bad");
  // An Array refuses a String index, and the message's first line shows the index that was used.
  p->Enter(u"bad").Var(u"a", 3).Str(u"x").Indirect().Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 7);
  EXPECT_EQ(CallAgain(u"bad"), "間接メンバ参照：x\nArray 型の指標は整数型でなければなりません。");
}

TEST_F(Instructions, ParametersTakeArgumentsInOrder) {
  // f(a, b) returns a * 10 + b; extra arguments are dropped, missing ones stay at their initial value
  p->Function(u"f");
  // With arguments 1 and 2 this gives 1 * 10 + 2 = 12. The third argument of "extra" changes
  // nothing, and "fewer" gets 4 * 10 + 0 = 40 because b keeps its initial 0. The factor 10 makes
  // swapped arguments visible, as they would give 21.
  p->Enter(u"f", {{4, u"a"}, {4, u"b"}}).Var(u"a").Int(10).Op(2).Var(u"b").Op(0).Ret(0);
  p->Function(u"main");
  p->Enter(u"main").Int(1).Int(2).Call(u"f", 2).Ret(0);
  p->Function(u"extra");
  p->Enter(u"extra").Int(1).Int(2).Int(3).Call(u"f", 3).Ret(0);
  p->Function(u"fewer");
  p->Enter(u"fewer").Int(4).Call(u"f", 1).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 12);
  EXPECT_EQ(CallAgain(u"extra"), "");
  EXPECT_EQ(IntegerResult(), 12);
  EXPECT_EQ(CallAgain(u"fewer"), "");
  EXPECT_EQ(IntegerResult(), 40);
}

TEST_F(Instructions, RecursionAndTailCalls) {
  // fact(n) = n <= 1 ? 1 : n * fact(n - 1)
  p->Function(u"fact");
  p->Enter(u"fact", {{4, u"n"}}).Var(u"n").Int(1).Cmp(3).JumpIf(0, "more").Int(1).Ret(0);
  // The first n stays on the stack beneath the call as the left factor, and the second is used up
  // in the argument n - 1. Each level therefore has to find its own n again after the inner call
  // returns.
  p->Label("more").Var(u"n").Var(u"n").Int(1).Op(1).Call(u"fact", 1).Op(2).Ret(0);
  // sum(n, acc) = n == 0 ? acc : sum(n - 1, acc + n), as a tail call
  p->Function(u"sum");
  p->Enter(u"sum", {{4, u"n"}, {4, u"acc"}}).Var(u"n").Int(0).Cmp(1).JumpIf(0, "go").Var(u"acc").Ret(0);
  // Both arguments are computed from the old n and acc before Ret(2) turns the call into a tail
  // call. From sum(3, 0) the steps are (2, 3), (1, 5) and (0, 6), which returns 6.
  p->Label("go").Var(u"n").Int(1).Op(1).Var(u"acc").Var(u"n").Op(0).Call(u"sum", 2).Ret(2);
  p->Function(u"main");
  p->Enter(u"main").Int(10).Call(u"fact", 1).Ret(0);
  p->Function(u"tail");
  // 1000 * 1001 / 2 = 500500, reached through a thousand tail calls.
  p->Enter(u"tail").Int(1000).Int(0).Call(u"sum", 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 3628800);
  EXPECT_EQ(CallAgain(u"tail"), "");
  EXPECT_EQ(IntegerResult(), 500500);
  // Tail calls leave no frames behind.
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
}

TEST_F(Instructions, TailCallsCopyLocalsPassedByReference) {
  // g(r) returns r + 1; f() { var x := 5; return g(x) } as a tail call: x dies before g runs
  p->Function(u"g");
  p->Enter(u"g", {{1, u"r"}}).Var(u"r").Int(1).Op(0).Ret(0);
  p->Function(u"main");
  // Here main plays the part of f. Var pushes a Reference to x, and Ret(2) gives up the frame that
  // holds x before g starts, so the argument must be turned into a copy first; g then returns 5 +
  // 1 = 6.
  p->Enter(u"main").NewVar(4, u"x").Var(u"x").Int(5).Store().Free().Var(u"x").Call(u"g", 1).Ret(2);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 6);
}

TEST_F(Instructions, ReferenceArgumentsChangeTheCallersObject) {
  // inc(r) adds one through its Reference parameter
  p->Function(u"inc");
  // Store(0) adds through the Reference, so the 1 lands in the caller's x. Ret(1) returns nothing,
  // which is why main goes on after the call without a Free.
  p->Enter(u"inc", {{1, u"r"}}).Var(u"r").Int(1).Store(0).Free().Ret(1);
  p->Function(u"main");
  p->Enter(u"main").NewVar(4, u"x").Var(u"x").Int(41).Store().Free();
  p->Var(u"x").Call(u"inc", 1).Var(u"x").Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 42);
}

TEST_F(Instructions, ReturningAReferenceToALocalGivesACopy) {
  p->Function(u"f");
  // x goes away with the frame of f, so the returned Reference has to become a plain 3 before main
  // adds 1. A Reference to a global is kept as it is, since the global outlives the call.
  p->Enter(u"f").NewVar(4, u"x").Var(u"x").Int(3).Store().Free().Var(u"x").Ret(0);
  p->Function(u"main");
  p->Enter(u"main").Call(u"f", 0).Int(1).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 4);
}

TEST_F(Instructions, ErrorsAndThrowsReachTheHandler) {
  // try { 1 + "" as a real condition } catch (code, text) return text
  p->Function(u"main");
  // The Real condition makes JumpIf fail before it can jump, so "catch" is reached through the
  // handler that EnterTry set, although the label is the same.
  p->Enter(u"main").EnterTry("catch").Real(2.0).JumpIf(1, "catch").Int(0).Ret(0);
  // Leave closes the try block first. The error code and text are waiting on the stack, and Enter
  // takes them as its parameters in that order.
  p->Label("catch").Leave().Enter(u"", {{4, u"code"}, {6, u"text"}}).Var(u"text").Ret(0);
  // a throw from a called function reaches the caller's handler with the thrown values in order
  p->Function(u"thrower");
  // The Call with two arguments gathers the values and Ret(3) throws them. The unused local gives
  // the unwinding a variable to drop from the frame.
  p->Enter(u"thrower").NewVar(4, u"local").Int(1).Str(u"two").Call(u"", 2).Ret(3);
  p->Function(u"catcher");
  p->Enter(u"catcher").EnterTry("got").Call(u"thrower", 0).Int(0).Ret(0);
  // a receives the first thrown value, so the result is 1 * 10 = 10.
  p->Label("got").Leave().Enter(u"", {{4, u"a"}, {6, u"b"}}).Var(u"a").Int(10).Op(2).Ret(0);
  p->Function(u"code");
  p->Enter(u"code").EnterTry("caught").Real(2.0).JumpIf(1, "caught").Int(0).Ret(0);
  p->Label("caught").Leave().Enter(u"", {{4, u"code"}, {6, u"text"}}).Var(u"code").Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(StringResult(), u"条件判定命令に判定フラグが指定されていません。");
  EXPECT_EQ(CallAgain(u"code"), "");
  // An error raised by the machine itself arrives with code 0x80000000, which is -2147483648 as an
  // int32_t.
  EXPECT_EQ(IntegerResult(), int32_t(0x80000000u));
  EXPECT_EQ(CallAgain(u"catcher"), "");
  EXPECT_EQ(IntegerResult(), 10);
}

TEST_F(Instructions, MemberCallsOnValues) {
  // "abc".GetLength() through kind 2, and a failing method with its composed message
  p->Function(u"main");
  // The argument count includes the object the method is called on, so GetLength without arguments
  // has count 1 and Left with one argument has count 2.
  p->Enter(u"main").Str(u"abc").Call(u"GetLength", 1, 2).Ret(0);
  p->Function(u"bad");
  p->Enter(u"bad").Str(u"abc").Str(u"x").Call(u"Left", 2, 2).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 3);
  std::string error = CallAgain(u"bad");
  // rfind with start 0 can match at position 0 alone, so this checks that the message begins with
  // the line naming the method; the text after it is printed on failure.
  EXPECT_EQ(error.rfind("String::Left の呼び出し\n", 0), 0u) << error;
}

TEST_F(Instructions, StructureConstructorsRun) {
  // T::T(this) sets this.v := 5; main: var T t; return t.v
  p->Function(u"T::T");
  // Storage 2 addresses members of this: NewVar creates v in the object and Var finds it there.
  p->Enter(u"T::T", {{1, u"this"}}).NewVar(4, u"v", 2).Var(u"v", 2).Int(5).Store().Free().Ret(1);
  p->Function(u"main");
  // Creating a variable of the named type T runs T::T on it. The test declares T by nothing more
  // than that function. Adding 0 turns the Reference to t.v into a plain Integer for the return.
  p->Enter(u"main").NewVar(0, u"t", 1, u"T").Var(u"t").Member(u"v").Int(0).Op(0).Ret(0);
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 5);
}

// Code cut anywhere inside an instruction fails with a message and reads nothing past the end.
TEST_F(Instructions, TruncatedCodeFailsWithAMessage) {
  const Build programs[] = {
      [](Program& p) { p.Int(7); },
      [](Program& p) { p.Real(2.5); },
      [](Program& p) { p.Str(u"text"); },
      [](Program& p) { p.Var(u"name"); },
      [](Program& p) { p.Int(1).Call(u"f", 1); },
      [](Program& p) { p.Enter(u"scope", {{4, u"a"}}); },
      [](Program& p) { p.Jump("x").Label("x"); },
      [](Program& p) { p.Int(1).JumpIf(1, "x").Label("x"); },
      [](Program& p) { p.Immediate(3).Member(u"m"); },
      [](Program& p) { p.NewVar(0, u"x", 1, u"T"); },
  };
  for (const Build& build : programs) {
    // The full instruction's length, then every shorter cut of it.
    uint32_t length = 0;
    {
      // A separate image measures the code by itself, without touching the fixture's image. The
      // length is read after Commit.
      QVTExecutionImage probe;
      Program whole(&probe);
      build(whole);
      whole.Commit();
      length = probe.codeSize;
    }
    // Starts at one byte and stops before the full length, so there is something to run and at
    // least one byte is missing.
    for (uint32_t cut = 1; cut < length; ++cut) {
      TearDown();
      SetUp();
      p->Function(u"main");
      build(*p);
      p->Commit();
      // Lowering codeSize leaves the emitted bytes where they are. A reader that ignored the limit
      // would still find valid operands and give no such message, which is how an overrun shows
      // up. Initialize follows, so the machine starts with the shortened size.
      image->codeSize = cut;
      ASSERT_EQ(ctx->Initialize(image, true), nullptr);
      std::string error = CallAgain(u"main");
      // A cut that leaves only whole instructions before it ends at the code's end instead.
      EXPECT_TRUE(error == "命令のオペランドがコードの終わりを越えています。" || error == "命令ポインタが不正です。")
          << cut << "/" << length << ": " << error;
      EXPECT_EQ(ctx->GetState(), 0);
    }
  }
}

// A parameter count that runs past the code's end stops at the first operand that does: no
// parameter is read from the bytes behind a faulted one, and a count near 2^31 ends at once.
TEST_F(Instructions, ParametersStopAtTheFirstOperandFault) {
  p->Function(u"main");
  // The first name's length needs more bytes than are left; a whole parameter "b" lies behind it.
  p->Byte(Program::kEnter).Text(u"main").Word(3).Byte(4).Word(100).Byte(4).Text(u"b");
  EXPECT_EQ(Run(), "命令のオペランドがコードの終わりを越えています。");
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
  TearDown();
  SetUp();
  p->Function(u"main");
  // Claims over two billion parameters with no bytes behind the count, so the loop over them has
  // to end at the first missing operand.
  p->Byte(Program::kEnter).Text(u"main").Word(0x7FFFFFFFu);
  EXPECT_EQ(Run(), "命令のオペランドがコードの終わりを越えています。");
  TearDown();
  SetUp();
  p->Function(u"main");
  // The same broken parameter list as the first program, but with the block's name given as a
  // constant reference instead of inline text, so that both ways of reading the name are covered.
  p->Byte(Program::kEnter).Const(u"main").Word(3).Byte(4).Word(100).Byte(4).Text(u"b");
  EXPECT_EQ(Run(), "命令のオペランドがコードの終わりを越えています。");
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
}

TEST_F(Instructions, BadOpcodeAndRunningOffTheCode) {
  p->Function(u"main");
  p->Byte(15);
  p->Function(u"address");
  // Pushes a String before Enter opens the frame, so Ret finds "x" in the place where it expects
  // the return address.
  p->Str(u"x").Enter(u"f").Int(0).Ret(0);
  p->Function(u"off");
  // Has to stay the last code emitted: nothing may follow Int(1), or execution would run on into
  // the next function instead of past the end.
  p->Int(1);
  EXPECT_EQ(Run(), "不正な命令コードです。");
  EXPECT_EQ(ctx->GetState(), 0);
  EXPECT_EQ(CallAgain(u"off"), "命令ポインタが不正です。");
  EXPECT_EQ(CallAgain(u"address"), "関数の復帰アドレスが不正です。");
}

TEST_F(Instructions, ElementsBeyondWhatAnArrayCanHoldFailCleanly) {
  // a[0x7FFFFFFF] := 1 and a[-1] := 1 on a global Array are refused; the source is freed once
  p->e.DeclareGlobal(u"a", new QVTArray);
  p->Function(u"main");
  p->Enter(u"main").Var(u"a", 3).Index(0x7FFFFFFF).Int(1).Store().Free().Int(0).Ret(0);
  p->Function(u"negative");
  p->Enter(u"negative").Var(u"a", 3).Index(-1).Int(1).Store().Free().Int(0).Ret(0);
  EXPECT_EQ(Run(), "定義されていない要素参照です。");
  EXPECT_EQ(CallAgain(u"negative"), "定義されていない要素参照です。");
  // Both stores were refused before the array grew.
  EXPECT_EQ(static_cast<QVTArray*>(Global(u"a"))->elements.GetSize(), 0u);
}

}  // namespace

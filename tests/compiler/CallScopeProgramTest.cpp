// Compiled calls, returns, block scopes and exceptions, run by the machine's own run loop (which goes
// from a call straight into the function's scope and takes closed scope records back) and by a
// machine that single-steps every instruction: both must give the same result or the same error.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "base/StreamBuffer.h"
#include "script/machine/Opcodes.h"

namespace {

// A derived machine: its run loop takes one Step at a time, each recorded by its opcode.
class SteppingMachine : public QVTContext {
 public:
  const char* Step() override {
    if (image != nullptr && instructionPointer < image->codeSize) opcodes.push_back(image->code[instructionPointer]);
    return QVTContext::Step();
  }
  std::vector<uint8_t> opcodes;
};

class CallScopeProgramTest : public ScriptRuntimeTest {
 protected:
  // The outcome of run(argument), with what is left on the stack and in the transfer array.
  static std::string Outcome(QVTContext* machine, const char16_t* source, int32_t argument) {
    return RunOutcome(machine, source, argument, true);
  }
  static std::string Compared(const char16_t* source, int32_t argument) {
    QVTContext running;
    SteppingMachine stepping;
    std::string expected = Outcome(&stepping, source, argument);
    EXPECT_EQ(Outcome(&running, source, argument), expected);
    return expected;
  }
};

TEST_F(CallScopeProgramTest, CallsScopesAndExceptionsMatchSingleSteps) {
  const struct {
    const char16_t* source;
    int32_t argument;
    const char* result;  // the start of the outcome, or null
  } cases[] = {
      // Recursion: every frame of the same function takes a record its place left.
      {u"Function fib(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n  Return fib(n - 1) + fib(n - 2)\nEndFunc\n"
       u"Function run(Integer n)\n  Return fib(n)\nEndFunc\n",
       12, " => 144"},
      // Parameters that convert their arguments, and one that takes the caller's variable.
      {u"Function join(String s, Integer k, Reference r)\n  r += k\n  Return s + \"/\" + String(k)\nEndFunc\n"
       u"Function run(Integer n)\n  Integer total := 0\n  String text := \"\"\n  For i := 1 To n\n"
       u"    text := join(i, \"7\", total)\n  Next\n  Return text + \" \" + String(total)\nEndFunc\n",
       3, " => length = 6, \"3/7 21\""},
      // A parameter that cannot take its argument fails the call inside the function's scope.
      {u"Function take(Integer k)\n  Return k\nEndFunc\nFunction run(Integer n)\n  Array a\n  a += n\n"
       u"  Return take(a)\nEndFunc\n",
       1, nullptr},
      // More arguments than parameters: the rest are dropped at the scope's start.
      {u"Function one(Integer k)\n  Return k * 2\nEndFunc\nFunction run(Integer n)\n  Integer s := 0\n"
       u"  For i := 1 To n\n    s += one(i, i + 1, \"x\")\n  Next\n  Return s\nEndFunc\n",
       4, " => 20"},
      // Loop bodies whose blocks name other variables by turns, and one that names nothing.
      {u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    If (i % 2 == 0)\n      Integer a := i\n"
       u"      s += a\n    Else\n      Integer b := i * 10\n      Integer c := 1\n      s += b + c\n    EndIf\n"
       u"    For j := 1 To 2\n    Next\n  Next\n  Return s\nEndFunc\n",
       5, " => 99"},
      // Loop body locals of every basic type, declared without a value, start afresh on every pass.
      // The frames of deep leave enough closed records for the second loop's body to take the
      // first one's, whose kept names it shares up to one that differs in its last unit only: the
      // names it then holds show in the stack the failing pass leaves.
      {u"Function deep(Integer k)\n  If (k > 0)\n    deep(k - 1)\n  EndIf\nEndFunc\n"
       u"Function run(Integer n)\n  deep(6)\n  Array arr\n  String s := \"\"\n  For i := 1 To n\n    Integer a\n"
       u"    Integer abcdefghi := i * 2\n    Real bb\n    String ccc\n    Reference dddd\n"
       u"    s += String(a) + ccc + String(abcdefghi) + \",\"\n    a := 5\n    ccc := \"z\"\n    bb := 1.5\n"
       u"    dddd := a\n  Next\n  For i := 1 To n\n    Integer a := i\n    Integer abcdefghj := 100\n    String ccd\n"
       u"    s += ccd + String(a + abcdefghj) + \";\"\n    ccd := \"y\"\n    If (i == 3)\n      Integer fail := arr\n"
       u"    EndIf\n  Next\n  Return s\nEndFunc\n",
       2, " => length = 14, \"02,04,101;102;\""},
      {u"Function deep(Integer k)\n  If (k > 0)\n    deep(k - 1)\n  EndIf\nEndFunc\n"
       u"Function run(Integer n)\n  deep(6)\n  Array arr\n  String s := \"\"\n  For i := 1 To n\n    Integer a\n"
       u"    Integer abcdefghi := i * 2\n    Real bb\n    String ccc\n    Reference dddd\n"
       u"    s += String(a) + ccc + String(abcdefghi) + \",\"\n    a := 5\n    ccc := \"z\"\n    bb := 1.5\n"
       u"    dddd := a\n  Next\n  For i := 1 To n\n    Integer a := i\n    Integer abcdefghj := 100\n    String ccd\n"
       u"    s += ccd + String(a + abcdefghj) + \";\"\n    ccd := \"y\"\n    If (i == 3)\n      Integer fail := arr\n"
       u"    EndIf\n  Next\n  Return s\nEndFunc\n",
       3, nullptr},
      // A local returned by Reference goes out as a copy; the frame's own variable dies with it.
      {u"Function pick(Integer k)\n  Integer local := k * 3\n  Return local\nEndFunc\n"
       u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    Integer got := pick(i)\n    s += got\n"
       u"  Next\n  Return s\nEndFunc\n",
       4, " => 30"},
      // A Reference bound to a loop block's Integer is cut when the block closes: read inside the
      // block it gives the value, read after the loop it fails.
      {u"Function run(Integer n)\n  Reference r\n  Integer total := 0\n  For i := 1 To n\n"
       u"    Integer local := i * 10\n    r := local\n    total += r\n  Next\n  Return total + r\nEndFunc\n",
       3, nullptr},
      {u"Function run(Integer n)\n  Reference r\n  Integer total := 0\n  For i := 1 To n\n"
       u"    Integer local := i * 10\n    r := local\n    total += r\n  Next\n  Return total\nEndFunc\n",
       3, " => 60"},
      // Exceptions thrown through frames and loop blocks that declared variables, caught in a loop.
      {u"Function thrower(Integer i)\n  Integer depth := i\n  For j := 1 To 2\n    Integer inner := j\n"
       u"    If (j == 2)\n      Throw (depth * 10 + inner, \"thrown\")\n    EndIf\n  Next\nEndFunc\n"
       u"Function run(Integer n)\n  Integer caught := 0\n  For i := 1 To n\n    Integer before := i\n    Try\n"
       u"      thrower(i)\n    Catch (Integer code, String text)\n      caught += code + before\n    EndTry\n"
       u"  Next\n  Return caught\nEndFunc\n",
       3, " => 72"},
      // An error raised inside a called function becomes an exception its caller's handler takes.
      {u"Function bad(Integer k)\n  Array a\n  Integer x := a\n  Return k\nEndFunc\n"
       u"Function run(Integer n)\n  Integer caught := 0\n  For i := 1 To n\n    Try\n      bad(i)\n"
       u"    Catch (Integer code, String text)\n      caught += 1\n    EndTry\n  Next\n  Return caught\nEndFunc\n",
       3, " => 3"},
      // A local named "this" makes a plain call inside its scope a call of the member of what it
      // refers to, in that call only; the same frames without it call the plain function.
      {u"Structure Cat\n  Integer lives := 9\nEndStruct\nFunction Cat::speak()\n  Return \"m\"\nEndFunc\n"
       u"Function speak()\n  Return \"p\"\nEndFunc\nFunction caller(Integer k)\n  String got := speak()\n"
       u"  Cat c\n  If (k > 0)\n    Reference this := c\n    got += \" \" + speak()\n  EndIf\n"
       u"  got += \" \" + speak()\n  Return got\nEndFunc\n"
       u"Function run(Integer n)\n  Return caller(0) + \"|\" + caller(n) + \"|\" + caller(n) + \"|\" + caller(0)\nEndFunc\n",
       1, " => length = 19, \"p p|p m p|p m p|p p\""},
      // Reference parameters: "this" and a structure, a variable passed twice in one call, an Array
      // element, a Reference variable, a temporary value, and a parameter that is bound again. A
      // Reference that is the newest one bound to its object becomes the parameter itself; the others
      // are bound anew; the two ways agree.
      {u"Structure Box\n  Integer v := 1\nEndStruct\nFunction Box::add(Integer k, Reference other)\n"
       u"  this.v += k\n  other.v += 1\n  Return this.v\nEndFunc\n"
       u"Function bump(Reference r, Reference s)\n  r += 1\n  s += 10\n  Return r + s\nEndFunc\n"
       u"Function keep(Reference r)\n  Reference inner := r\n  inner += 100\n  Return inner\nEndFunc\n"
       u"Function run(Integer n)\n  Box b\n  Box c\n  Integer x := 0\n  Array a\n  a += 5\n  Integer total := 0\n"
       u"  For i := 1 To n\n    total += b.add(i, c)\n    total += b.add(1, b)\n    total += bump(x, x)\n"
       u"    total += bump(a[0], x)\n    Reference r := x\n    total += bump(r, i * 1)\n    total += keep(c.v)\n"
       u"  Next\n  Return String(total) + \" \" + String(b.v) + \" \" + String(c.v) + \" \" + String(x) + \" \" + "
       u"String(a[0])\nEndFunc\n",
       3, " => length = 16, \"1169 13 304 66 8\""},
      // A loop body's Reference bound to the loop variable, itself bound to each element: both leave
      // the elements' referrers when the block closes, so the elements can go with the Array.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Integer total := 0\n"
       u"  For x | a[k]\n    Reference alias := x\n    total += alias\n  Next\n  Array b\n  a := b\n"
       u"  a += 100\n  Return total + a[0]\nEndFunc\n",
       3, " => 106"},
      // A Reference parameter that outlives its call: the callee keeps it in a structure's member
      // and the caller's variable it was bound to closes with the caller's block.
      {u"Structure Holder\n  Reference r\nEndStruct\nFunction Holder::hold(Reference v)\n  this.r := v\n"
       u"  Return v\nEndFunc\nFunction run(Integer n)\n  Holder h\n  Integer total := 0\n  For i := 1 To n\n"
       u"    Integer local := i * 10\n    total += h.hold(local)\n  Next\n  Return total + h.r\nEndFunc\n",
       3, nullptr},
      // A member function reading members of "this": its own part's and the base part's, changed on
      // every call, with literal Integer arguments at the ends of the range.
      {u"Structure Cat\n  Integer lives := 9\nEndStruct\nStructure Kitten : Cat\n  Integer size := 2\nEndStruct\n"
       u"Function Kitten::grow(Integer k, Integer big, Integer low)\n  this.size += k\n  this.lives -= 1\n"
       u"  Return this.size * 100 + this.lives + (big - 2147483647) + (low + 2147483647)\nEndFunc\n"
       u"Function run(Integer n)\n  Kitten t\n  Cat c\n  Integer total := 0\n  For i := 1 To n\n"
       u"    total += t.grow(7, 2147483647, 0 - 2147483647)\n  Next\n  Return String(total) + \" \" + String(c.lives)\n"
       u"EndFunc\n",
       3, " => length = 6, \"4821 9\""},
      // A member "this" lacks fails with the general path's error, after passes that found the others.
      {u"Structure Cat\n  Integer lives := 9\nEndStruct\nFunction Cat::peek(Integer k)\n  If (k > 2)\n"
       u"    Return this.whiskers\n  EndIf\n  Return this.lives\nEndFunc\n"
       u"Function run(Integer n)\n  Cat c\n  Integer total := 0\n  For i := 1 To n\n    total += c.peek(i)\n"
       u"  Next\n  Return total\nEndFunc\n",
       3, "変数参照：whiskers"},
      // "this" bound to what is no structure, and no "this" at all, at a member read.
      {u"Function look(Integer k)\n  Integer x := k\n  Reference this := x\n  Return this.lives\nEndFunc\n"
       u"Function run(Integer n)\n  Return look(n)\nEndFunc\n",
       2, "変数参照：lives"},
      {u"Function look(Integer k)\n  Return this.lives\nEndFunc\nFunction run(Integer n)\n  Return look(n)\nEndFunc\n",
       1, "この関数には this オブジェクトは存在しません。"},
      // Nothing catches it: the run ends with the error and the state it left.
      {u"Function thrower(Integer i)\n  Integer v := i\n  Throw (v, \"out\")\nEndFunc\n"
       u"Function run(Integer n)\n  For i := 1 To n\n    Integer w := i\n    thrower(w)\n  Next\n  Return 0\nEndFunc\n",
       2, nullptr},
      // String parameters copied from the caller's variable, changed in the callee without touching
      // it, and passed on in recursion, while the texts grow past the buffers the frames left; a Real
      // parameter taking an Integer variable, and a function without parameters.
      {u"Function tag(String s, Real f, Integer k)\n  s += \"!\"\n  Return s + String(Integer(f * 2.0) + k)\nEndFunc\n"
       u"Function none()\n  Return 7\nEndFunc\n"
       u"Function echo(String s, Integer d)\n  If (d > 0)\n    Return echo(s + \"a\", d - 1)\n  EndIf\n  Return s\nEndFunc\n"
       u"Function run(Integer n)\n  String text := \"x\"\n  Integer whole := 2\n  String all := \"\"\n  Integer check := 0\n"
       u"  For i := 1 To n\n    text += text\n    String got := tag(text, whole, i)\n"
       u"    all += got + \";\" + String(none())\n    String local := echo(text, 2)\n    all += local\n"
       u"    If (got == text + \"!\" + String(4 + i))\n      check += 1\n    EndIf\n  Next\n"
       u"  Return all.GetLength() * 1000 + check * 10 + text.GetLength() % 10\nEndFunc\n",
       9, " => 020134CH"},
      // Parameters whose names sort in another order than they are declared, and a local after
      // them, found by name at every call: by STACK, by the variables themselves and by a Reference.
      {u"Function weigh(Integer zeta, Integer alpha, Integer mid, Integer beta, Integer alpha2)\n"
       u"  Integer gamma := zeta + alpha2\n  Reference pick := mid\n"
       u"  Return STACK[\"zeta\"] * 10000 + STACK[\"alpha\"] * 1000 + STACK[\"mid\"] * 100 + STACK[\"beta\"] * 10 + "
       u"STACK[\"alpha2\"] + (gamma - zeta - alpha2) + (beta - pick) * 0\nEndFunc\n"
       u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To n\n    total += weigh(1, 2, 3, 4, i % 10)\n"
       u"  Next\n  Return total\nEndFunc\n",
       12, " => 0242A0H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::string outcome = Compared(c.source, c.argument);
    if (c.result != nullptr) {
      EXPECT_EQ(outcome.substr(0, std::string(c.result).size()), c.result) << outcome;
    }
  }
}

// A function's local that leaves its frame by Return, by a tail call's Reference parameter or by
// Throw, from inside Try, Catch and named Begin blocks (nested too), reaches the caller as a value:
// what counts as local is the whole frame down to the call, not the innermost named block.
TEST_F(CallScopeProgramTest, LocalsLeaveTheirFrameAsValuesFromInsideBlocks) {
  const char16_t* const kCaller = u"Function run(Integer n)\n  Return f(n) + 1\nEndFunc\n";
  const char16_t* const kCatchingCaller =
      u"Function run(Integer n)\n  Try\n    f(n)\n  Catch (Integer c, String m)\n    Return c + 1\n  EndTry\n"
      u"  Return 0\nEndFunc\n";
  const struct {
    const char16_t* function;
    const char16_t* caller;
  } cases[] = {
      {u"Function f(Integer n)\n  Integer x := 7\n  Try\n    Return x\n  Catch (Integer c, String m)\n"
       u"  EndTry\n  Return 0\nEndFunc\n",
       kCaller},
      {u"Function f(Integer n)\n  Integer x := 7\n  Try\n    Throw (1, \"a\")\n  Catch (Integer c, String m)\n"
       u"    Return x\n  EndTry\n  Return 0\nEndFunc\n",
       kCaller},
      {u"Function f(Integer n)\n  Integer x := 7\n  Begin \"inner\"\n    Return x\n  End\n  Return 0\nEndFunc\n",
       kCaller},
      {u"Function f(Integer n)\n  Integer x := 6\n  Begin \"outer\"\n    Integer y := n\n    Try\n"
       u"      Begin \"deep\"\n        Try\n          Throw (0, \"b\")\n        Catch (Integer c, String m)\n"
       u"          x += y\n          Return x\n        EndTry\n      End\n    Catch (Integer c, String m)\n"
       u"    EndTry\n  End\n  Return 0\nEndFunc\n",
       kCaller},
      // The tail call's Reference parameter is bound to a copy of the leaving frame's local.
      {u"Function g(Reference r)\n  Return r + 0\nEndFunc\n"
       u"Function f(Integer n)\n  Integer x := 7\n  Try\n    Return LEAVE g(x)\n  Catch (Integer c, String m)\n"
       u"  EndTry\n  Return 0\nEndFunc\n",
       kCaller},
      {u"Function g(Reference r)\n  Return r + 0\nEndFunc\n"
       u"Function f(Integer n)\n  Integer x := 7\n  Begin \"b\"\n    Try\n      Throw (1, \"a\")\n"
       u"    Catch (Integer c, String m)\n      Return LEAVE g(x)\n    EndTry\n  End\n  Return 0\nEndFunc\n",
       kCaller},
      // Thrown to the caller's handler.
      {u"Function f(Integer n)\n  Integer x := 7\n  Begin \"b\"\n    Throw (x, \"m\")\n  End\nEndFunc\n",
       kCatchingCaller},
      {u"Function f(Integer n)\n  Integer x := 7\n  Try\n    Throw (0, \"a\")\n  Catch (Integer c, String m)\n"
       u"    Begin \"b\"\n      Throw (x, m)\n    End\n  EndTry\nEndFunc\n",
       kCatchingCaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::u16string source = std::u16string(c.function) + c.caller;
    std::string outcome = Compared(source.c_str(), 1);
    EXPECT_EQ(outcome.substr(0, 5), " => 8") << outcome;
  }
}

// A script that recurses without end stops with a message once the stack is full, by plain calls
// and by operator functions that each run as a nested run; a handler further out can take it.
TEST_F(CallScopeProgramTest, EndlessRecursionStopsWithAStackOverflow) {
  const struct {
    const char16_t* source;
    const char* result;
  } cases[] = {
      {u"Function f(Integer n)\n  Integer k := n\n  Return f(n + 1) + k\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n)\nEndFunc\n",
       "スタックオーバーフローです。"},
      {u"Function f(Integer n)\n  String s := \"deep\"\n  f(n + 1)\nEndFunc\n"
       u"Function run(Integer n)\n  Try\n    f(n)\n  Catch (Integer c, String m)\n    Return m + \"!\"\n  EndTry\n"
       u"  Return 0\nEndFunc\n",
       " => length = 15, \"スタックオーバーフローです。!\""},
      {u"Structure T\n  Integer v := 0\nEndStruct\nFunction T::@UnaryOperate(Integer code)\n  T other\n"
       u"  Integer x := -other\n  Return 0\nEndFunc\nFunction run(Integer n)\n  T t\n  Integer y := -t\n"
       u"  Return y\nEndFunc\n",
       "スタックオーバーフローです。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // Without the dumps of the stacks, which hold the whole recursion when it stops.
    QVTContext running;
    SteppingMachine stepping;
    std::string outcome = RunOutcome(&running, c.source, 1, false);
    EXPECT_EQ(RunOutcome(&stepping, c.source, 1, false), outcome);
    EXPECT_EQ(outcome.substr(0, std::string(c.result).size()), c.result) << outcome.substr(0, 200);
  }
}

// Single steps keep every instruction a step of its own: a call that enters a script function is
// followed by the function's EnterScope as the next step.
TEST_F(CallScopeProgramTest, SingleStepsEnterTheCalledScopeAsAStepOfItsOwn) {
  SteppingMachine stepping;
  std::string outcome = Outcome(&stepping,
                                u"Function fib(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n"
                                u"  Return fib(n - 1) + fib(n - 2)\nEndFunc\nFunction run(Integer n)\n  Return fib(n)\nEndFunc\n",
                                5);
  EXPECT_EQ(outcome.substr(0, 5), " => 5");
  uint32_t entered = 0;
  for (size_t i = 0; i + 1 < stepping.opcodes.size(); ++i) {
    if (stepping.opcodes[i] == opCallInstruction && stepping.opcodes[i + 1] == opEnterScope) ++entered;
  }
  // fib(5) makes 15 calls of fib.
  EXPECT_EQ(entered, 15u);
}

// A recursion deeper than a few dozen frames leaves a closed record per frame; the frames of another
// function, with other names, take them back. What a script and a dump see of those frames (STACK
// by position and by name, the names of every frame a failure leaves) is what a machine shows that
// never ran the first recursion, by the run loop and by single steps.
TEST_F(CallScopeProgramTest, FramesOnRecordsOfAnotherFunctionLookAsIfNew) {
  const char16_t* source =
      u"Function deep(Integer k, Real r)\n  Integer at := k * 2\n  If (k > 0)\n    Return deep(k - 1, r) + at\n"
      u"  EndIf\n  Return 0\nEndFunc\n"
      u"Function warm(Integer n)\n  Return deep(n, 0.5)\nEndFunc\nFunction settle(Integer n)\n  Return n\nEndFunc\n"
      u"Function other(String word, Integer depth)\n  String seen := word + String(depth)\n"
      u"  Integer back := STACK[\"depth\"] + STACK[1]\n  If (depth > 0)\n"
      u"    If (STACK[\"seen\"] == seen)\n      back += 1000\n    EndIf\n    Return other(word, depth - 1) + back\n  EndIf\n"
      u"  If (word == \"fail\")\n    Array arr\n    Integer fail := arr\n  EndIf\n  Return back\nEndFunc\n"
      u"Function run(Integer n)\n  Integer total := other(\"w\", n)\n  Return total + other(\"fail\", n)\nEndFunc\n";
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  // A failing call leaves the last result as it was: each machine's last call before is the same.
  QVTContext fresh;
  ASSERT_EQ(fresh.Initialize(&image, true), nullptr);
  EXPECT_EQ(CalledOutcome(&fresh, image.GetFunctionAddress(u"settle"), 5, false), " => 5");
  const std::string expected = CalledOutcome(&fresh, image.GetFunctionAddress(u"run"), 70, true);
  fresh.Reset(true);
  // The failure leaves every frame of the second recursion on the stack.
  EXPECT_NE(expected.find("\"seen\" = String"), std::string::npos) << expected.substr(0, 300);
  EXPECT_EQ(expected.find("\"at\""), std::string::npos);
  QVTContext running;
  SteppingMachine stepping;
  for (QVTContext* machine : {static_cast<QVTContext*>(&running), static_cast<QVTContext*>(&stepping)}) {
    ASSERT_EQ(machine->Initialize(&image, true), nullptr);
    for (int32_t depth : {200, 40}) {
      EXPECT_EQ(CalledOutcome(machine, image.GetFunctionAddress(u"warm"), depth, false),
                " => " + std::to_string(depth * (depth + 1)));
    }
    EXPECT_EQ(CalledOutcome(machine, image.GetFunctionAddress(u"settle"), 5, false), " => 5");
    EXPECT_EQ(CalledOutcome(machine, image.GetFunctionAddress(u"run"), 70, true), expected);
    machine->Reset(true);
  }
}

}  // namespace

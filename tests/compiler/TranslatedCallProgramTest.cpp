// Plain calls of Integer functions run on their translations: every program gives the same result,
// error, exception and stack as with the translation switched off, and the translation is taken only
// by the functions it can run exactly.
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CompiledProgramTest.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "script/machine/Environment.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/Real.h"
#include "script/machine/SystemFunctions.h"

namespace {

// A program whose function the translation takes, with the arguments run is called with.
struct TranslatedCase {
  const char16_t* source;
  const char16_t* function;  // translated
  std::vector<int32_t> arguments;
};
// A program whose function the translation refuses.
struct RefusedCase {
  const char16_t* source;
  const char16_t* function;
};

class TranslatedCallProgramTest : public ScriptRuntimeTest {
 protected:
  // The outcome of run(argument) (error text, result and what is left on the stack and in the
  // transfer array) on a fresh machine with the translation on or off; with probe, also whether the
  // machine translates that function.
  static std::string Outcome(const char16_t* source, int32_t argument, bool translated,
                             const char16_t* probe = nullptr, bool* probed = nullptr) {
    QVTContext machine;
    machine.translatedCalls = translated;
    QVTExecutionImage image;
    if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
    std::string outcome;
    if (const char* error = machine.Initialize(&image, true)) {
      outcome = error;
    } else {
      outcome = Called(&machine, &image, argument);
      if (probe != nullptr) *probed = machine.IsTranslatedFunction(*image.GetFunctionAddress(probe));
    }
    machine.Reset(true);
    return outcome;
  }
  static std::string Called(QVTContext* machine, QVTExecutionImage* image, int32_t argument) {
    EPtrArray list;
    list.Add(new QVTInteger(argument));
    const uint32_t* address = image->GetFunctionAddress(u"run");
    const char* failure = address != nullptr ? machine->Call(*address, &list) : "no run";
    delete static_cast<QVTObject*>(list.GetAt(0));
    std::string outcome = failure != nullptr ? failure : "";
    if (QVTObject* r = machine->finalResult) outcome += " => " + DumpText(r, machine);
    outcome += " | stack " + DumpText(&machine->valueStack, machine) + " | transfer " +
               DumpText(&machine->transfer, machine);
    return outcome;
  }
  // The outcome with the translation, which must be the one without it.
  static std::string Both(const char16_t* source, int32_t argument) {
    std::string general = Outcome(source, argument, false);
    EXPECT_EQ(Outcome(source, argument, true), general) << "argument " << argument;
    return general;
  }
  // The calls a run of run(argument) made on translations to their end.
  static uint64_t TranslatedRuns(const char16_t* source, int32_t argument) {
    QVTContext machine;
    QVTExecutionImage image;
    if (!CompileAndLink(&image, source).empty() || machine.Initialize(&image, true) != nullptr) return 0;
    Called(&machine, &image, argument);
    uint64_t runs = machine.TranslatedRunCount();
    machine.Reset(true);
    return runs;
  }
  static bool Translates(const char16_t* source, const char16_t* function) {
    bool translated = false;
    Outcome(source, 0, true, function, &translated);
    return translated;
  }
  // Each case's function is translated, and every argument gives the outcome without translation.
  template <size_t N>
  static void ExpectTranslatedAlike(const TranslatedCase (&cases)[N]) {
    for (const auto& c : cases) {
      EXPECT_TRUE(Translates(c.source, c.function)) << &c - cases;
      for (int32_t argument : c.arguments) Both(c.source, argument);
    }
  }
  // Each case's function is refused, and the program runs as without translation.
  template <size_t N>
  static void ExpectRefusedAlike(const RefusedCase (&cases)[N]) {
    for (const auto& c : cases) {
      EXPECT_FALSE(Translates(c.source, c.function)) << std::string(c.source, c.source + 60);
      Both(c.source, 6);
    }
  }
  // The result part of an outcome.
  static std::string Result(const std::string& outcome) { return outcome.substr(0, outcome.find(" | stack")); }
};

// Integer functions of every form the translation takes, called from run (each called from its
// loop, so that the calls are the run loop's), for several arguments.
const TranslatedCase kIntegerFunctions[] = {
    {u"Function fib(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n  Return fib(n - 1) + fib(n - 2)\nEndFunc\n"
     u"Function run(Integer n)\n  Return fib(n + 0)\nEndFunc\n",
     u"fib", {0, 1, 2, 15, 20}},
    // Loops with locals in their blocks, a For loop's variable, a nested loop.
    {u"Function f(Integer n)\n  Integer s := 0\n  While n > 0\n    Integer k := n * 2\n    s += k\n    n -= 1\n"
     u"  EndWhile\n  For i := 1 To 3\n    For j := i To 3\n      s += i * j\n    Next\n  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0) + f(n + 1)\nEndFunc\n",
     u"f", {0, 1, 10, -5}},
    // A name of a block shadows the function's own; the outer one is seen again after the block.
    {u"Function f(Integer n)\n  Integer s := 1\n  If (n > 0)\n    Integer s := 100\n    s += n\n    n := s\n  EndIf\n"
     u"  Return s * 1000 + n\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 5}},
    // Every binary operator on a table of values, with wrapping and the division's special cases.
    {u"Function op(Integer c, Integer a, Integer b)\n"
     u"  If (c == 0)\n    Return a + b\n  ElseIf (c == 1)\n    Return a - b\n  ElseIf (c == 2)\n    Return a * b\n"
     u"  ElseIf (c == 3)\n    Return a / b\n  ElseIf (c == 4)\n    Return a % b\n  ElseIf (c == 5)\n    Return a & b\n"
     u"  ElseIf (c == 6)\n    Return a | b\n  ElseIf (c == 7)\n    Return a ^ b\n  ElseIf (c == 8)\n    Return a && b\n"
     u"  ElseIf (c == 9)\n    Return a || b\n  EndIf\n  Return 0\nEndFunc\n"
     u"Function mix(Integer n)\n  Integer s := 0\n  For c := 0 To 9\n    s := s * 31 + op(c, n, 3)\n"
     u"    s := s * 31 + op(c, n, -7)\n    s := s * 31 + op(c, 2147483647, n)\n    s := s * 31 + op(c, n, 0 - 2147483647 - 1)\n"
     u"  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return mix(n + 0)\nEndFunc\n",
     u"op", {1, -1, 5, 2147483647, INT32_MIN, 1000003}},
    // Division and modulo by zero, and the one quotient 32 bits cannot hold (it wraps).
    {u"Function div(Integer a, Integer b)\n  Return a / b\nEndFunc\n"
     u"Function run(Integer n)\n  Return div(0 - 2147483647 - 1, n + 0)\nEndFunc\n",
     u"div", {0, -1, 2}},
    {u"Function mod(Integer a, Integer b)\n  Integer r := a % b\n  Return r\nEndFunc\n"
     u"Function run(Integer n)\n  Return mod(0 - 2147483647 - 1, n + 0)\nEndFunc\n",
     u"mod", {0, -1, 7}},
    // Compound assignments with every operator, the unary operators, all six comparisons.
    {u"Function f(Integer a, Integer b)\n  Integer x := a\n  x += b\n  x -= 3\n  x *= b\n  x /= 7\n  x %= 1000\n"
     u"  x &= 4095\n  x |= 64\n  x ^= b\n  Integer y := -x + ~b + !a + !0 + +a\n"
     u"  Integer c := (a < b) + (a <= b) * 2 + (a > b) * 4 + (a >= b) * 8 + (a == b) * 16 + (a != b) * 32\n"
     u"  Return (x * 7 + y) * 100 + c\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0, 5) + f(5, n + 0) + f(n + 0, n * 1)\nEndFunc\n",
     u"f", {0, 5, -9, 123456, INT32_MIN}},
    // A loop whose count overflows, conditions of every kind in While and If.
    {u"Function f(Integer n)\n  Integer i := n\n  Integer k := 0\n  While i > 0\n    i += 1073741824\n    k += 1\n"
     u"  EndWhile\n  If (k)\n    k += 1000\n  EndIf\n  If (!k)\n    k += 7\n  EndIf\n  Return k * 10 + (i < 0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {1, 0, -3}},
    // Functions calling each other, with the results of calls as arguments of calls.
    {u"Function isEven(Integer n)\n  If (n == 0)\n    Return 1\n  EndIf\n  Return isOdd(n - 1)\nEndFunc\n"
     u"Function isOdd(Integer n)\n  If (n == 0)\n    Return 0\n  EndIf\n  Return isEven(n - 1)\nEndFunc\n"
     u"Function add(Integer a, Integer b)\n  Return a + b\nEndFunc\n"
     u"Function f(Integer n)\n  Return add(add(isEven(n), isOdd(n) * 10), add(n, 0 - n)) * 100 + isEven(n + 1)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 7, 40}},
    // Multiplying, dividing and taking the remainder by immediates, of either sign, at the ends of
    // the range.
    {u"Function f(Integer a)\n  Return (a / 7) * 1000 + a % 7 + (a * 3) % 5 + a / -3 + a % -3 + a * -2 + a / 1\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 7, -7, 22, -22, INT32_MIN, 2147483647}},
};

TEST_F(TranslatedCallProgramTest, IntegerFunctionsGiveTheGeneralResults) {
  ExpectTranslatedAlike(kIntegerFunctions);
  // A few results spelled out, so that both ways being wrong alike shows too.
  EXPECT_EQ(Result(Both(kIntegerFunctions[0].source, 20)), " => 6765");
  EXPECT_EQ(Result(Both(kIntegerFunctions[4].source, 0)), "零除算エラー。\n");
  EXPECT_EQ(Result(Both(kIntegerFunctions[4].source, -1)), " => 080000000H");
  EXPECT_EQ(Result(Both(kIntegerFunctions[5].source, -1)), " => 0");
  EXPECT_EQ(Result(Both(kIntegerFunctions[5].source, 0)), "零除算エラー。\n");
  EXPECT_EQ(Result(Both(kIntegerFunctions[2].source, 5)), " => 1105");
}

// Functions on Reals and on Integers mixed with Reals: Real's arithmetic, an Integer taking a Real
// (rounded) and a Real an Integer, comparisons by the left side's type, NaN and infinities, Real
// parameters given Integers, Real results.
const TranslatedCase kRealFunctions[] = {
    {u"Function blend(Real x, Integer n)\n  Real acc := 0.0\n  For k := 1 To n\n    acc += x * k\n"
     u"    If (acc > 100.0)\n      acc := acc / 3.0\n    EndIf\n  Next\n  Return acc\nEndFunc\n"
     u"Function run(Integer n)\n  Return Integer(blend(n * 0.5, n + 0) * 1000.0) + Integer(blend(n, 3))\nEndFunc\n",
     u"blend", {0, 1, 7, 40, -9}},
    {u"Function mix(Integer a, Real b)\n  Integer i := a\n  i += b\n  i *= 1.5\n  Real r := a\n  r -= i\n"
     u"  Integer k := Integer(r * 0.3)\n  If (i < b)\n    k += 100\n  EndIf\n  If (b <= i)\n    k += 1000\n  EndIf\n"
     u"  Real q := a / 2\n  q := -q + Real(a) / 4.0 - +b\n  Integer c := (b > a) + (b == 2.5) * 2 + (a != b) * 4\n"
     u"  Return k * 10000 + Integer(q * 100.0) + i + c * 7\nEndFunc\n"
     u"Function run(Integer n)\n  Return mix(n + 0, n * 0.7 - 2.5) + mix(3, 2.5)\nEndFunc\n",
     u"mix", {0, 1, 5, -6, 1000001}},
    {u"Function edges(Integer n)\n  Real z := n - n\n  Real q := z / z\n  Integer s := 0\n"
     u"  If (q < 1.0)\n    s += 1\n  EndIf\n  If (q >= 1.0)\n    s += 2\n  EndIf\n  If (q == q)\n    s += 4\n  EndIf\n"
     u"  Real inf := n / z\n  If (inf > 1000000.0)\n    s += 8\n  EndIf\n  Real big := n * 1000000000000.0\n"
     u"  Return s * 100 + Integer(q) + Integer(inf) + Integer(big) + (q != q) * 1000\nEndFunc\n"
     u"Function run(Integer n)\n  Return edges(n + 0)\nEndFunc\n",
     u"edges", {0, 1, -1, 3}},
    // Every Real operator and comparison on a register and on an immediate, each branch taken and
    // not, with a NaN, infinities and a negative zero among the values.
    {u"Function cmp(Real a, Real b)\n  Integer s := 0\n"
     u"  If (a < b)\n    s += 1\n  EndIf\n  If (a <= b)\n    s += 2\n  EndIf\n  If (a > b)\n    s += 4\n  EndIf\n"
     u"  If (a >= b)\n    s += 8\n  EndIf\n  If (a == b)\n    s += 16\n  EndIf\n  If (a != b)\n    s += 32\n  EndIf\n"
     u"  If (a < 0.5)\n    s += 64\n  EndIf\n  If (a <= 0.5)\n    s += 128\n  EndIf\n  If (a > 0.5)\n    s += 256\n  EndIf\n"
     u"  If (a >= 0.5)\n    s += 512\n  EndIf\n  If (a == 0.5)\n    s += 1024\n  EndIf\n  If (a != 0.5)\n    s += 2048\n"
     u"  EndIf\n  Real v := a + b\n  v := v * 3.0 - b / 4.0 + (a - b) * (a / 2.0) + a * b - (v + 1.5)\n"
     u"  If (v == v)\n    s += Integer(v * 8.0) * 4096\n  EndIf\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Real z := n - n\n  Integer t := 0\n"
     u"  t := t * 31 + cmp(n * 0.25, 0.5)\n  t := t * 31 + cmp(0.5, n * 0.25)\n  t := t * 31 + cmp(z / z, 0.5)\n"
     u"  t := t * 31 + cmp(0.5, z / z)\n  t := t * 31 + cmp(-z, z)\n  t := t * 31 + cmp(n / z, n * 2.0)\n"
     u"  Return t\nEndFunc\n",
     u"cmp", {0, 1, 2, 3, -4}},
};

TEST_F(TranslatedCallProgramTest, RealFunctionsGiveTheGeneralResults) {
  ExpectTranslatedAlike(kRealFunctions);
  for (const auto& c : kRealFunctions) EXPECT_GT(TranslatedRuns(c.source, 5), 0u) << &c - kRealFunctions;
  EXPECT_EQ(Result(Both(kRealFunctions[0].source, 2)), " => " + std::to_string(3000 + 12));
}

// Loops whose test (a few value ops and a branch) the translation copies to their step back: tests
// at the top and at the end, run no times, Integer bounds that wrap, a Real against an Integer and
// Real tests with a NaN.
const TranslatedCase kLoopTests[] = {
    {u"Function f(Integer n)\n  Integer s := 0\n  Integer i := 0\n  While i < n\n    s += i\n    i += 1\n  EndWhile\n"
     u"  Integer m := n * n\n  While m\n    s += m\n    m -= 1\n  EndWhile\n  Integer k := 10\n  While k >= 0 - 3\n"
     u"    s := s * 3 + k\n    k -= 2\n  EndWhile\n  For j := 1 To n - 2\n    s += j * 7\n  Next\n"
     u"  Repeat\n    s += 5\n    k += 1\n  Until k > n\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 7, -3}},
    {u"Function edge(Integer n)\n  Integer c := 0\n  Integer k := n\n  While k > n - 4\n    c += 1\n    k -= 1\n"
     u"  EndWhile\n  k := n\n  While k < n + 3\n    c += 100\n    k += 1\n  EndWhile\n  Return c\nEndFunc\n"
     u"Function run(Integer n)\n  Return edge(n + 0)\nEndFunc\n",
     u"edge", {5, 2147483646, 0 - 2147483646, 2147483647, INT32_MIN}},
    {u"Function g(Integer n)\n  Real x := n * 1.5\n  Integer c := 0\n  While x > 0.75\n    x := x / 2.0\n    c += 1\n"
     u"  EndWhile\n  Real y := 0.0\n  While y < n\n    y += 0.7\n    c += 100\n  EndWhile\n  Real z := n - n\n"
     u"  Real q := z / z\n  While q == q\n    c += 10000\n    q := 0.0\n  EndWhile\n  While q != 1.0\n"
     u"    c += 1000000\n    q := 1.0\n  EndWhile\n  Return c\nEndFunc\n"
     u"Function run(Integer n)\n  Return g(n + 0)\nEndFunc\n",
     u"g", {0, 1, 9, -2}},
};

TEST_F(TranslatedCallProgramTest, LoopsSteppingBackByTheirTestGiveTheGeneralResults) {
  ExpectTranslatedAlike(kLoopTests);
  for (const auto& c : kLoopTests) EXPECT_GT(TranslatedRuns(c.source, 5), 0u) << &c - kLoopTests;
}

// Functions on texts: Strings joined, appended (to themselves too), compared, told their length and
// made from Integers and Reals, String parameters given texts and numbers, String results.
const TranslatedCase kTextFunctions[] = {
    {u"Function line(Integer i, Integer n)\n  String s := \"score \" + String(i) + \" of \" + String(n)\n  s += \"!\"\n"
     u"  If (s == \"score 1 of 1!\")\n    s += \" first\"\n  EndIf\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To 5\n    String l := line(i, n + 0)\n"
     u"    total := total * 7 + l.GetLength()\n  Next\n  Return total\nEndFunc\n",
     u"line", {0, 1, -40, 123456}},
    {u"Function order(String a, String b)\n"
     u"  Return (a < b) + (a <= b) * 2 + (a > b) * 4 + (a >= b) * 8 + (a == b) * 16 + (a != b) * 32\nEndFunc\n"
     u"Function run(Integer n)\n  String x := String(n)\n"
     u"  Return order(x, \"5\") * 1000000 + order(\"ab\", \"abc\") * 10000 + order(x + \"\", x) * 100 + order(n, 2.5)\n"
     u"EndFunc\n",
     u"order", {0, 5, 12, -3}},
    {u"Function fmt(Integer n)\n  String r\n  r := n / 3.0\n  String q\n  q := n * -2.5\n  String e\n"
     u"  Return r + \"|\" + q + \"|\" + String(n * 0.1) + \"|\" + e + String(n / 7.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return fmt(n + 0)\nEndFunc\n",
     u"fmt", {0, 1, 7, -1000000}},
    {u"Function grow(Integer n)\n  String s := \"ab\"\n  For k := 1 To n\n    s += s\n    If (s.GetLength() > 40)\n"
     u"      s := \"x\" + s + \"y\"\n      Return s\n    EndIf\n  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return grow(n + 0)\nEndFunc\n",
     u"grow", {0, 1, 3, 9}},
};

TEST_F(TranslatedCallProgramTest, TextFunctionsGiveTheGeneralResults) {
  ExpectTranslatedAlike(kTextFunctions);
  for (const auto& c : kTextFunctions) EXPECT_GT(TranslatedRuns(c.source, 5), 0u) << &c - kTextFunctions;
  EXPECT_EQ(Result(Both(kTextFunctions[3].source, 2)), " => length = 8, \"abababab\"");
  EXPECT_EQ(Result(Both(kTextFunctions[2].source, 1)), " => length = 32, \"0.333333333|-2.5|0.1|0.142857143\"");
}

// A state machine of String literals: each returned literal is taken into a variable, copied and
// written; a later return of the same literal, and the copy, keep their own texts. The argument
// passed is the variable's own text, which the callee only reads.
TEST_F(TranslatedCallProgramTest, ReturnedTextsTakenAndWrittenLeaveTheLiteralsAndOtherHolders) {
  const char16_t* source =
      u"Function next(String s, Integer i)\n  If (s == \"idle\")\n    Return \"a long state name\"\n  EndIf\n"
      u"  If (i % 5 == 0)\n    Return \"rest\"\n  EndIf\n  Return \"idle\"\nEndFunc\n"
      u"Function run(Integer n)\n  String state := \"idle\"\n  String log := \"\"\n  For i := 1 To n\n"
      u"    state := next(state, i)\n    String kept := state\n    state += \"!\"\n"
      u"    If (kept != \"a long state name\" && kept != \"idle\" && kept != \"rest\")\n      Return -i\n    EndIf\n"
      u"    If (state != kept + \"!\")\n      Return -1000 - i\n    EndIf\n"
      u"    log += kept + \"/\" + state + \";\"\n    state := kept\n  Next\n"
      u"  If (log.GetLength() == 85 && log != \"a long state name/a long state name!;idle/idle!;a long state name/a long state name!;\")\n"
      u"    Return -1\n  EndIf\n  Return log.GetLength()\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"next"));
  EXPECT_TRUE(Translates(source, u"run"));
  EXPECT_EQ(Result(Both(source, 3)), " => 85");
  for (int32_t argument : {0, 1, 6, 40}) Both(source, argument);
  EXPECT_GT(TranslatedRuns(source, 40), 0u);
}

// A Throw in a translated function, or in one it calls, is made by the general path from the call's
// start: the same exception reaches the same handler with the same texts, and the calls that do not
// throw stay on the translation.
TEST_F(TranslatedCallProgramTest, AThrowIsMadeWhereTheGeneralPathMakesIt) {
  const char16_t* source =
      u"Function check(Integer v)\n  If (v % 3 == 0)\n    Throw (v, \"bad value\")\n  EndIf\n  Return v * 2\nEndFunc\n"
      u"Function outer(Integer v)\n  Integer t := 0\n  For k := 1 To v\n    t += check(k * 2 + 1)\n  Next\n"
      u"  Return t\nEndFunc\n"
      u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To 10\n    Try\n      s += check(i + n) + outer(i)\n"
      u"    Catch (Integer c, String t)\n      s += c * 1000 + t.GetLength()\n    EndTry\n  Next\n  Return s\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"check"));
  EXPECT_TRUE(Translates(source, u"outer"));
  for (int32_t n : {0, 1, 2}) Both(source, n);
  EXPECT_GT(TranslatedRuns(source, 1), 0u);
  // Uncaught, the exception ends the call made into the machine as without the translation.
  const char16_t* uncaught =
      u"Function check(Integer v)\n  If (v > 4)\n    Throw (v, \"too big\")\n  EndIf\n  Return v\nEndFunc\n"
      u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To 10\n    s += check(i + n)\n  Next\n  Return s\nEndFunc\n";
  const std::string ended = Both(uncaught, 0);
  EXPECT_NE(ended.rfind(" => ", 0), 0u) << ended;
  // A Try in the translated function itself, around a Throw, a failing operation and a call that
  // throws: each caught by the general path's run of the call, which makes it again.
  const char16_t* inside =
      u"Function check(Integer v)\n  If (v % 3 == 0)\n    Throw (v, \"bad value\")\n  EndIf\n  Return v * 2\nEndFunc\n"
      u"Function guard(Integer v)\n  Integer s := 0\n  Try\n    s += 100 / (v % 4)\n    s += check(v)\n"
      u"    If (v > 20)\n      Throw (v * 2, \"too big\")\n    EndIf\n  Catch (Integer c, String t)\n"
      u"    s -= c + t.GetLength()\n  EndTry\n  Return s\nEndFunc\n"
      u"Function run(Integer n)\n  Integer s := 0\n  For i := n To n + 30\n    s := s * 3 + guard(i)\n  Next\n"
      u"  Return s\nEndFunc\n";
  EXPECT_TRUE(Translates(inside, u"guard"));
  for (int32_t n : {0, 1, 5}) Both(inside, n);
  EXPECT_GT(TranslatedRuns(inside, 1), 0u);
}

// Throws of values the run holds and failed operations, caught by a Try of the same run: the run
// goes on in the Catch block with the parameters bound as the general path binds them (converted,
// or new where nothing was thrown for them), and the call made into the machine completes on the
// translation, one run.
const TranslatedCase kCaughtInTheRun[] = {
    // A nested callee throws an Integer and a text to a loop's Try; a Real converted for an Integer
    // parameter and an Integer for a String one; fewer values than parameters.
    {u"Function check(Integer v)\n  If (v % 3 == 0)\n    Throw (v, \"bad value\")\n  EndIf\n"
     u"  If (v % 7 == 0)\n    Throw (v * 1.75, v)\n  EndIf\n  If (v % 11 == 0)\n    Throw (v)\n  EndIf\n"
     u"  Return v * 2\nEndFunc\n"
     u"Function middle(Integer v)\n  Return check(v) + 1\nEndFunc\n"
     u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    Try\n      s += middle(i + 0)\n"
     u"    Catch (Integer c, String t, Real r)\n      s += c * 100 + t.GetLength() * 10 + Integer(r + 0.5)\n"
     u"    EndTry\n  Next\n  Return s\nEndFunc\n",
     u"run", {0, 1, 25, 80}},
    // Real and text parameters taking Integers and Reals; a Throw in the function itself; nested
    // Try blocks, the inner one's Catch throwing on to the outer one.
    {u"Function run(Integer n)\n  Real acc := 0.5\n  String log := \"\"\n  For i := 1 To n\n    Try\n"
     u"      Try\n        If (i % 2 == 0)\n          Throw (i, i * 0.5)\n        EndIf\n        acc += 1.0\n"
     u"      Catch (Real a, String b)\n        acc += a\n        log += b\n        If (i % 4 == 0)\n"
     u"          Throw (b + \"!\", -i)\n        EndIf\n      EndTry\n    Catch (String t, Real z)\n"
     u"      log += t\n      acc -= z\n    EndTry\n    If (log.GetLength() > 30)\n      log := \"\"\n    EndIf\n  Next\n"
     u"  Return Integer(acc * 4.0) * 100 + log.GetLength()\nEndFunc\n",
     u"run", {0, 3, 9, 40}},
    // A rethrow from the Catch of a callee to its caller's Try; a callee that left its own Try by
    // Return, whose handler is gone when its caller throws; a Catch without parameters.
    {u"Function inner(Integer v)\n  Try\n    If (v % 2 == 0)\n      Throw (v, \"even\")\n    EndIf\n"
     u"    Return v\n  Catch (Integer c, String t)\n    Throw (c + 1000, t + \" again\")\n  EndTry\n  Return 0\nEndFunc\n"
     u"Function early(Integer v)\n  Try\n    Return v * 3\n  Catch (Integer c)\n    Return -1\n  EndTry\n"
     u"  Return 0\nEndFunc\n"
     u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    Try\n      s += inner(i + 0)\n"
     u"      s += early(i + 0)\n      If (i % 5 == 0)\n        Throw (i)\n      EndIf\n"
     u"    Catch (Integer c, String t)\n      s += c + t.GetLength()\n    EndTry\n    Try\n"
     u"      If (i % 3 == 0)\n        Throw (1, 2, 3)\n      EndIf\n    Catch ()\n      s -= 1\n    EndTry\n  Next\n"
     u"  Return s\nEndFunc\n",
     u"run", {0, 1, 12, 31}},
    // Failed operations, in a callee and in the function itself, raised as the general path raises
    // them: an Integer 0x80000000 and the message, here taken as a Real, a text and an Integer.
    {u"Function part(Integer a, Integer b)\n  Return a / b + a % (b - 1)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer s := 0\n  String last := \"\"\n  For i := 0 To n\n    Try\n"
     u"      s += part(100, i % 4)\n    Catch (Real c, String t)\n      s += Integer(c / 1000000.0) + t.GetLength()\n"
     u"    EndTry\n    Try\n      s += 7 / (i % 3)\n    Catch (String c, String t)\n      last := c + t\n    EndTry\n"
     u"    Try\n      s %= i - 5\n    Catch (Integer c)\n      s += c % 1000\n    EndTry\n  Next\n"
     u"  Return s * 1000 + last.GetLength()\nEndFunc\n",
     u"run", {0, 1, 6, 20}},
    // A loop left by Break from inside a Try: its handler is gone when the function throws after it
    // (uncaught in the run, the general path throws it and the call made into the machine ends).
    {u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To 9\n    Try\n      If (i == n)\n        Break\n"
     u"      EndIf\n      s += i\n    Catch (Integer c)\n      s -= 1\n    EndTry\n  Next\n  If (n > 4)\n"
     u"    Throw (s, \"left\")\n  EndIf\n  Return s\nEndFunc\n",
     u"run", {0, 2, 5}},
};

TEST_F(TranslatedCallProgramTest, AThrowCaughtInTheRunLandsInItsCatchBlock) {
  ExpectTranslatedAlike(kCaughtInTheRun);
  // Every call made into the machine ran on its translation to the end: no throw dropped it.
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(TranslatedRuns(kCaughtInTheRun[k].source, 30), 1u) << k;
  // A few results spelled out, so that both ways being wrong alike shows too.
  EXPECT_EQ(Result(Both(kCaughtInTheRun[0].source, 12)), " => 5736");
  // A text thrown for an Integer parameter is bound by the general path, which makes the call
  // again; values that no parameter takes are let go.
  const char16_t* general =
      u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To 4\n    Try\n      If (i == n)\n"
      u"        Throw (\"12x\", 5)\n      EndIf\n      If (i + 1 == n)\n        Throw (7, \"a\", \"b\")\n      EndIf\n"
      u"    Catch (Integer c, String t)\n      s += c + t.GetLength()\n    EndTry\n  Next\n  Return s\nEndFunc\n";
  for (int32_t n : {0, 2, 3, 5}) Both(general, n);
  EXPECT_EQ(TranslatedRuns(general, 0), 1u);
  EXPECT_EQ(TranslatedRuns(general, 5), 1u);
  EXPECT_EQ(TranslatedRuns(general, 2), 0u);
}

TEST_F(TranslatedCallProgramTest, AnErrorDeepInARecursionReachesTheSameHandler) {
  const char16_t* source =
      u"Function down(Integer n, Integer d)\n  If (n == 0)\n    Return 100 / d\n  EndIf\n"
      u"  Return down(n - 1, d) + 1\nEndFunc\n"
      u"Function run(Integer n)\n  Integer r := 0\n  Integer caught := 0\n  For i := 1 To 3\n    Try\n"
      u"      r += down(40, n - i)\n    Catch (Integer code, String text)\n      caught += 1\n    EndTry\n  Next\n"
      u"  Return r * 100 + caught\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"down"));
  // n = 2: the second round divides by zero 40 calls deep.
  EXPECT_EQ(Result(Both(source, 2)), " => 8001");
  EXPECT_EQ(Result(Both(source, 9)), " => 16200");
}

TEST_F(TranslatedCallProgramTest, ARecursionDeeperThanTheBoundTakesTheGeneralPath) {
  const char16_t* source =
      u"Function depth(Integer n)\n  If (n == 0)\n    Return 0\n  EndIf\n  Return depth(n - 1) + 1\nEndFunc\n"
      u"Function run(Integer n)\n  Return depth(n + 0) + depth(3)\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"depth"));
  EXPECT_EQ(Result(Both(source, 5000)), " => 5003");
  EXPECT_EQ(Result(Both(source, 1023)), " => 1026");
  EXPECT_EQ(Result(Both(source, 1024)), " => 1027");
  // Without an end it stops with the full stack's message, translated or not.
  EXPECT_EQ(Result(Both(source, -1)), "スタックオーバーフローです。");
}

TEST_F(TranslatedCallProgramTest, ArgumentsThatAreNoPlainIntegersTakeTheGeneralPath) {
  // A Real, a String, a Reference to a variable, too few and too many arguments: each the general
  // call's conversion, default or trace.
  const char16_t* source =
      u"Function twice(Integer n)\n  Return n * 2\nEndFunc\n"
      u"Function pair(Integer a, Integer b)\n  Return a * 100 + b\nEndFunc\n"
      u"Function run(Integer n)\n  Real r := 2.5\n  String s := \"21\"\n  Integer k := n\n"
      u"  Return twice(r) + twice(s) * 10 + twice(k) * 1000 + pair(n) + pair(1, 2, 3) * 7\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"twice"));
  EXPECT_EQ(Result(Both(source, 3)), " => " + std::to_string(4 + 420 + 6000 + 300 + 714));
  // A Reference passed on inside a translated function is its value.
  const char16_t* passed =
      u"Function twice(Integer n)\n  Return n * 2\nEndFunc\n"
      u"Function f(Integer n)\n  Integer k := n + 1\n  Return twice(k) + twice(n)\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(passed, u"f"));
  EXPECT_EQ(Result(Both(passed, 4)), " => 18");
}

TEST_F(TranslatedCallProgramTest, FunctionsThatDoMoreAreNotTranslated) {
  const RefusedCase refused[] = {
      // A Hash local handed to a call that stores another Hash over it, a String
      // global, a member call, a String's method other than GetLength, a variable named "this".
      {u"Function g(Reference h)\n  Hash other\n  h := other\n  Return 1\nEndFunc\nFunction f(Integer n)\n  Hash r\n  Return g(r) + n\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"String g := \"4\"\nFunction f(Integer n)\n  Return n + g\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      // Methods that change the element or the literal they are called on, or an argument; one
      // given an argument count it does not take, one given a number for a text.
      {u"Function f(Integer n)\n  Array a := {1, 2}\n  a[0].SetBit(n % 8)\n  Return a[0]\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Array a := {\" x\"}\n  For s | a[k]\n    s.TrimLeft()\n  Next\n  Return a[0].GetLength() + n\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Return \"ab\".MakeUpper() + n\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Hash h\n  h[\"b\"] := n\n  h[\"b\"].SetBit(4)\n"
       u"  Return h[\"b\"] * 10 + h.GetLength()\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Array a\n  Return String(n).Separate(a)\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Return String(n).Left()\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Return String(n).Find(5)\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer this)\n  Return this\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      // A call of a function that is refused.
      {u"Function g(Integer n)\n  Return n + Sleep(0)\nEndFunc\nFunction f(Integer n)\n  Return g(n) + 1\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
}

// Functions with Arrays of their own, of every form the translation takes them in: called from run,
// and run itself as the call made into the machine.
const TranslatedCase kArrayFunctions[] = {
    // Filled in a loop, summed through a For-each's loop variable and its key.
    {u"Function f(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i % 7 - 3\n  Next\n  Integer s := 0\n"
     u"  For x | a[k]\n    s := s * 3 + x + k\n  Next\n  Return s * 100 + a.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0) + f(n + 1)\nEndFunc\n",
     u"f", {0, 1, 2, 50}},
    // Two Arrays, one made anew in every round of a loop, appends of variables, immediates and
    // results of calls, elements compared and indexed by other elements.
    {u"Function sq(Integer n)\n  Return n * n\nEndFunc\n"
     u"Function f(Integer n)\n  Array keep\n  Integer s := 0\n  Integer j := 0\n  While j < n\n    Array round\n"
     u"    round += j\n    round += 5\n    round += sq(j)\n    For y | round[m]\n      If (y > 4)\n        keep += y\n"
     u"      EndIf\n    Next\n    s += round.GetLength()\n    j += 1\n  EndWhile\n  For x | keep[k]\n"
     u"    For z | keep[p]\n      If (x == z)\n        s += p\n      EndIf\n    Next\n  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 3, 12}},
    // A Return from inside the loops, with the Arrays of the frame still there.
    {u"Function find(Integer n)\n  Array a\n  For i := 1 To 20\n    a += i * 3\n  Next\n  For x | a[k]\n"
     u"    If (x >= n)\n      Return k\n    EndIf\n  Next\n  Return -1\nEndFunc\n"
     u"Function run(Integer n)\n  Return find(n + 0) * 1000 + find(n + 30)\nEndFunc\n",
     u"find", {0, 7, 60}},
    // The call made into the machine itself keeps an Array.
    {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Integer s := 0\n"
     u"  For x | a[k]\n    s += x\n  Next\n  Return s\nEndFunc\n",
     u"run", {0, 10, 1000}},
    // Arrays of texts and of Reals, filled in loops and walked.
    {u"Function names(Integer n)\n  Array list\n  For i := 0 To n - 1\n    list += \"item\" + String(i % 10)\n  Next\n"
     u"  Integer total := 0\n  For s | list[k]\n    total += s.GetLength()\n    If (s == \"item7\")\n      total += 1000\n"
     u"    EndIf\n  Next\n  Return total * 100 + list.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return names(n + 0)\nEndFunc\n",
     u"names", {0, 1, 8, 25}},
    {u"Function avg(Integer n)\n  Array xs\n  For i := 1 To n\n    xs += i * 0.5\n    xs += 2.25\n  Next\n  Real s := 0.0\n"
     u"  For x | xs[k]\n    s += x * k\n  Next\n  Return Integer(s * 10.0) + xs.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return avg(n + 0)\nEndFunc\n",
     u"avg", {0, 1, 9}},
    // A key from before the first element: the general path's outcome.
    {u"Function f(Integer n)\n  Array a\n  a += 4\n  a += 9\n  Integer s := 0\n  For x | a[k] From n - 2\n"
     u"    s := s * 10 + x\n  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 3, 4}},
};

// Elements of a frame's own Arrays read and stored by index: in range, at the end (which appends),
// past the end and below 0 (where the general path makes its empty slots or fails), compound
// stores, a loop variable written through, values of another type stored into an element.
const TranslatedCase kElementStores[] = {
    // Neighbours read and written in passes; n - 1 past the end of a shorter Array.
    {u"Function f(Integer n)\n  Array t\n  For k := 0 To 9\n    t += (k * 37) % 11\n  Next\n  For pass := 1 To 3\n"
     u"    For k := 1 To 8\n      t[k] := (t[k - 1] + t[k + 1] * 3) % 1009\n    Next\n  Next\n  t[n] := 5\n"
     u"  t[n % 10] += n\n  Array ix\n  ix += 3\n  ix += 7\n  t[ix[n % 2]] += t[ix[0]]\n  Integer s := 0\n  For k := 0 To t.GetLength() - 1\n    s := s * 7 + t[k]\n  Next\n"
     u"  Return s * 100 + t.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 3, 9, 10, 11, 12, -1, -7}},
    // A loop variable written through, a compound store of a Real into an Integer element, and
    // into an element read by another's value.
    {u"Function f(Integer n)\n  Array a\n  a += n\n  a += 2\n  For x | a[k]\n    x += 1\n    x *= 3\n  Next\n"
     u"  a[1] += 2.5\n  a[a[1] % 2] -= 1.25\n  a[0] := a[1] / 2\n  a[a[0] % 2] += a[a[1] % 2]\n  Integer s := 0\n  For y | a[k]\n    s := s * 10 + y\n"
     u"  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 5, -4}},
    // Reals and texts: stored in range (an Integer into a Real, a number into a text), appended at
    // the end, joined, and stored past the end.
    {u"Function f(Integer n)\n  Array r\n  Array s\n  r += 0.5\n  s += \"a\"\n  r[0] := n\n  r[1] := 1.25\n"
     u"  r[0] += r[1] * 2.0\n  s[0] := n\n  s[1] := \"bc\"\n  s[1] += s[0]\n  s[n % 3] := \"z\"\n"
     u"  r[n % 3] := 2.5\n  Integer t := s.GetLength() * 1000 + r.GetLength() * 100\n"
     u"  For x | s[k]\n    t += x.GetLength() * (k + 1)\n  Next\n  Return t + Integer(r[0] * 4.0 + r[1])\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 3, 7}},
    // The elements' type told by a store at 0 of an empty Array; a division by zero in a compound
    // store and an element read past the end fail as the general path does.
    {u"Function f(Integer n)\n  Array a\n  a[0] := n\n  a[1] := 7\n  a[1] /= n % 3\n  Return a[0] + a[1] + a[n % 4]\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 3, 4, 5}},
};

TEST_F(TranslatedCallProgramTest, ElementsStoredByIndexGiveTheGeneralResults) {
  ExpectTranslatedAlike(kElementStores);
  EXPECT_EQ(Result(Both(kElementStores[3].source, 1)), " => 15");
  // Stores that the general path makes past the end (empty slots) or refuses (below 0) drop the
  // run: the calls that ran there did not run on the translation.
  EXPECT_GT(TranslatedRuns(kElementStores[0].source, 3), 0u);
  EXPECT_EQ(TranslatedRuns(kElementStores[0].source, 12), 0u);
  EXPECT_EQ(TranslatedRuns(kElementStores[0].source, -1), 0u);
  EXPECT_GT(TranslatedRuns(kElementStores[0].source, 10), 0u);
}

TEST_F(TranslatedCallProgramTest, FunctionsOfNoValueLeaveTheCallerAsTheGeneralReturnDoes) {
  // A structure without members: its constructor returns no value. Called as a member function,
  // its translation gives the caller the Integer 0 the general return gives, which what follows the
  // call (the FreeObject of the statement, an Operate) takes.
  const char16_t* source =
      u"Structure Mark\nEndStruct\n"
      u"Function run(Integer n)\n  Integer k := n\n  Mark m\n  Integer j := n * 2\n  m.Mark()\n"
      u"  If (n > 3)\n    Return k + m.Mark()\n  EndIf\n  Return k\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"Mark::Mark"));
  for (int32_t n : {1, 5}) {
    Both(source, n);
    EXPECT_GT(TranslatedRuns(source, n), 0u) << n;
  }
  // Procedures end in a Return of 0, which a caller gets as an Integer: translated with their
  // callers.
  const char16_t* procedures =
      u"Function note(Integer n)\n  If (n > 2)\n    Return\n  EndIf\nEndFunc\n"
      u"Function f(Integer n)\n  Integer s := 0\n  For i := 0 To n\n    note(i)\n    s += note(i) + i\n  Next\n  Return s\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(procedures, u"f"));
  EXPECT_EQ(Result(Both(procedures, 4)), " => 10");
}

// Arrays of a run handed to Reference parameters of translated callees, which read, store and
// append to the caller's Array, and pass it on.
const TranslatedCase kArraysByReference[] = {
    // Quick sort by recursion on the caller's Array, checked by its caller.
    {u"Function quickSort(Reference a, Integer low, Integer high)\n  If (low >= high)\n    Return 0\n  EndIf\n"
     u"  Integer pivot := a[(low + high) / 2]\n  Integer i := low\n  Integer j := high\n  While i <= j\n"
     u"    While a[i] < pivot\n      i += 1\n    EndWhile\n    While a[j] > pivot\n      j -= 1\n    EndWhile\n"
     u"    If (i <= j)\n      Integer t := a[i]\n      a[i] := a[j]\n      a[j] := t\n      i += 1\n      j -= 1\n"
     u"    EndIf\n  EndWhile\n  quickSort(a, low, j)\n  quickSort(a, i, high)\n  Return 0\nEndFunc\n"
     u"Function sorted(Integer n)\n  Array values\n  Integer seed := 12345\n  For k := 1 To n\n"
     u"    seed := (seed * 75 + 74) % 65537\n    values += seed % 1000\n  Next\n  quickSort(values, 0, n - 1)\n"
     u"  Integer ordered := 0\n  For k := 0 To n - 2\n    If (values[k] <= values[k + 1])\n      ordered += 1\n"
     u"    EndIf\n  Next\n  Return ordered * 1000 + values[n / 2]\nEndFunc\n"
     u"Function run(Integer n)\n  Return sorted(n + 0)\nEndFunc\n",
     u"quickSort", {1, 2, 7, 200}},
    // A callee that changes and grows the caller's Array (past its end on some arguments), one
    // that only tells its length (any Array), and Arrays of Reals and of texts by Reference.
    {u"Function grow(Reference list, Integer by)\n  For k := 0 To list.GetLength() - 1\n    list[k] += by\n  Next\n"
     u"  list += by\n  list[by % 4 + 1] := list[0] * 2\n  Return list.GetLength()\nEndFunc\n"
     u"Function size(Reference list)\n  Return list.GetLength()\nEndFunc\n"
     u"Function halve(Reference xs)\n  For x | xs[k]\n    x := x / 2.0\n  Next\n  xs += 0.25\nEndFunc\n"
     u"Function mark(Reference ts, Integer n)\n  ts[0] += String(n)\n  Return ts[0].GetLength()\nEndFunc\n"
     u"Function f(Integer n)\n  Array c\n  Array r\n  Array t\n  c += n\n  c += 1\n  r += 3.0\n  t += \"x\"\n"
     u"  Integer s := grow(c, n) * 100 + grow(c, 1)\n  halve(r)\n  s += mark(t, n) + size(c) + size(r) + size(t)\n"
     u"  For x | c[k]\n    s := s * 3 + x\n  Next\n  For y | r[k]\n    s += Integer(y * 8.0)\n  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 3, 6, -1, -5}},
};

TEST_F(TranslatedCallProgramTest, ArraysPassedByReferenceGiveTheGeneralResults) {
  ExpectTranslatedAlike(kArraysByReference);
  EXPECT_EQ(Result(Both(kArraysByReference[0].source, 7)), " => 6680");
  EXPECT_TRUE(Translates(kArraysByReference[1].source, u"grow"));
  // The outer call and the calls within it ran on translations.
  EXPECT_GT(TranslatedRuns(kArraysByReference[0].source, 200), 0u);
  EXPECT_GT(TranslatedRuns(kArraysByReference[1].source, 1), 0u);
}

TEST_F(TranslatedCallProgramTest, ReferenceParametersTheRunCannotBindTakeTheGeneralPath) {
  const RefusedCase refused[] = {
      // A Reference parameter read as a number, given an Array.
      {u"Function g(Reference v)\n  Return v + 1\nEndFunc\n"
       u"Function f(Integer n)\n  Array a\n  a += n\n  Return g(a)\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      // An element read after a call that may change it: the general path reads it after the call.
      {u"Function set(Reference a, Integer v)\n  a[0] := v\n  Return 1\nEndFunc\n"
       u"Function f(Integer n)\n  Array a\n  a += n\n  Return a[0] + set(a, 7)\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
  EXPECT_EQ(Result(Both(refused[1].source, 3)), " => 8");
  // An Integer variable given to a Reference parameter is bound by the run, the callee's change
  // seen by the caller after the call.
  const char16_t* bound = u"Function bump(Reference v)\n  v += 1\n  Return 0\nEndFunc\n"
                          u"Function f(Integer n)\n  Integer k := n\n  bump(k)\n  Return k\nEndFunc\n"
                          u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(bound, u"f"));
  EXPECT_EQ(Result(Both(bound, 3)), " => 4");
}

TEST_F(TranslatedCallProgramTest, MachineArraysOfIntegersAreTakenByReferenceParameters) {
  // A translated function with a Reference parameter called by the general path (from a
  // function that calls a system function with an effect) with a machine Array of Integers: the run changes and grows it as
  // the general call does.
  const char16_t* general =
      u"Integer g := 0\n"
      u"Function grow(Reference list, Integer by)\n  list[0] += by\n  list += by\n  Return list.GetLength()\nEndFunc\n"
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  a += 1\n  Integer s := grow(a, n) * 100\n  s += grow(a, 2)\n"
      u"  For x | a[k]\n    s := s * 10 + x\n  Next\n  Return s\nEndFunc\n";
  // 203742: the Array [7, 4, 2] after two calls.
  EXPECT_EQ(Result(Both(general, 4)), " => 031BDEH");
  EXPECT_EQ(TranslatedRuns(general, 4), 2u);
  // Arrays whose elements are no plain Integer values, or that a run would see twice: the general
  // path makes those calls, and so it does for a number in place of the Array, which it fails on.
  const char16_t* grow =
      u"Integer g := 0\n"
      u"Function grow(Reference list, Integer by)\n  list[0] += by\n  list += by\n  Return list.GetLength()\nEndFunc\n"
      u"Function pair(Reference x, Reference y)\n  x[0] += 1\n  y[0] += 10\n  Return x[0] + y[0]\nEndFunc\n";
  const char16_t* calls[] = {
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  a += 1\n  a[3] := 2\n  Return grow(a, n) * 10 + a.GetLength()\nEndFunc\n",
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  a += 1\n  Reference e := a[0]\n  Integer s := grow(a, n)\n"
      u"  Return s * 10 + e\nEndFunc\n",
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  a += 1.5\n  Return grow(a, n) + Integer(a[0] * 2.0)\nEndFunc\n",
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  a += 1\n  Return pair(a, a) * 10 + a[0]\nEndFunc\n",
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Integer k := 3\n  Return grow(k, n) + grow(5, n)\nEndFunc\n",
  };
  for (const char16_t* call : calls) {
    const std::u16string source = std::u16string(grow) + call;
    Both(source.c_str(), 4);
    EXPECT_EQ(TranslatedRuns(source.c_str(), 4), 0u) << std::string(call, call + 60);
  }
  EXPECT_EQ(Result(Both((std::u16string(grow) + calls[4]).c_str(), 4)), "定義されていない要素参照です。");
  EXPECT_EQ(Result(Both((std::u16string(grow) + calls[3]).c_str(), 4)), " => 252");
}

// Functions whose code does not tell the type of a Reference parameter's elements, handed Arrays
// of Reals: read, stored, changed by compound stores, in Real arithmetic, their length told.
const TranslatedCase kRealsByReference[] = {
    // By a run's caller, whose Array of Reals the callee first took to hold Integers.
    {u"Function first(Reference a)\n  Return a[0] + 1\nEndFunc\n"
     u"Function f(Integer n)\n  Array a\n  a += 2.5\n  Return first(a)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer s := 0\n  For k := 0 To 3\n    s += f(n + k)\n  Next\n  Return s\nEndFunc\n",
     u"f", {0, 3}},
    {u"Function smooth(Reference xs, Integer n)\n  For i := 1 To n - 1\n    xs[i] := (xs[i - 1] + xs[i]) * 0.5\n  Next\n"
     u"  xs[n % 2] -= 0.125\n  xs[0] *= 3.0\n  Return xs.GetLength()\nEndFunc\n"
     u"Function f(Integer n)\n  Array xs\n  For i := 0 To n - 1\n    xs += i * 0.75 + 0.5\n  Next\n"
     u"  Integer s := smooth(xs, n) + smooth(xs, n / 2)\n  Real t := 0.0\n  For x | xs[k]\n    t := t * 1.5 + x\n  Next\n"
     u"  Return s * 100000 + Integer(t * 1000.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer s := 0\n  For k := 0 To 3\n    s := s % 1000 + f(n)\n  Next\n  Return s\nEndFunc\n",
     u"f", {1, 2, 9, 40}},
};

TEST_F(TranslatedCallProgramTest, ArraysOfRealsRunOnTranslationsOfFunctionsReadingTheirElements) {
  ExpectTranslatedAlike(kRealsByReference);
  EXPECT_TRUE(Translates(kRealsByReference[1].source, u"smooth"));
  EXPECT_EQ(Result(Both(kRealsByReference[0].source, 0)), " => 16");
  EXPECT_GT(TranslatedRuns(kRealsByReference[0].source, 0), 0u);
  EXPECT_GT(TranslatedRuns(kRealsByReference[1].source, 40), 0u);
  // The caller called by the general path: its first call (on which the callee ran the general
  // way, then on a translation taking Reals) had it translated again for the next ones.
  const char16_t* direct =
      u"Function soften(Reference xs, Integer n)\n  For i := 1 To n - 1\n    xs[i] := (xs[i - 1] + xs[i]) * 0.5\n  Next\n"
      u"EndFunc\n"
      u"Function f(Integer n)\n  Array xs\n  For i := 0 To n - 1\n    xs += (i % 10) * 0.5 + 0.25\n  Next\n  soften(xs, n)\n"
      u"  Real sum := 0.0\n  For x | xs[k]\n    sum += x\n  Next\n  Return Integer(sum * 100.0)\nEndFunc\n"
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Integer s := 0\n  For k := 0 To 2\n"
      u"    s := s % 100000 + f(n)\n  Next\n  Return s\nEndFunc\n";
  for (int32_t n : {2, 9}) Both(direct, n);
  EXPECT_EQ(TranslatedRuns(direct, 9), 3u);
  // Called by the general path with an Array of Reals, then of Integers, then of Reals again: each
  // call runs on the translation for the kind of its Array (the function's own for Reals, one
  // made for Integers), and the elements come out as the general calls leave them.
  const char16_t* turns =
      u"Function smooth(Reference xs, Integer n)\n  For i := 1 To n - 1\n    xs[i] := (xs[i - 1] + xs[i]) * 0.5\n  Next\n"
      u"  xs[n % 2] -= 0.125\n  xs[0] *= 3.0\n  Return xs.GetLength()\nEndFunc\n"
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  Array b\n  For i := 0 To n - 1\n"
      u"    a += i * 0.75 + 0.5\n    b += i * 3\n  Next\n  Integer s := 0\n  For k := 1 To 3\n    s += smooth(a, n)\n  Next\n"
      u"  For k := 1 To 3\n    s += smooth(b, n)\n  Next\n  s += smooth(a, n)\n  Real t := 0.0\n  For x | a[k]\n    t := t * 1.5 + x\n  Next\n"
      u"  For y | b[k]\n    t := t * 1.5 + y\n  Next\n  Return String(s) + \" \" + String(t)\nEndFunc\n";
  for (int32_t n : {1, 2, 5, 40}) Both(turns, n);
  EXPECT_EQ(Result(Both(turns, 2)), " => length = 12, \"14 98.015625\"");
  EXPECT_EQ(TranslatedRuns(turns, 5), 7u);
  // By value: the function changes and grows its own copy, the caller's Array stays as it was.
  const char16_t* copies =
      u"Function total(Array xs, Integer n)\n  xs += 0.5\n  Real t := 0.0\n  For i := 0 To xs.GetLength() - 1\n"
      u"    xs[i] *= 2.0\n    t += xs[i] * xs[i] - n\n  Next\n  Return t\nEndFunc\n"
      u"Function run(Integer n)\n  Integer z := Sleep(0)\n  Array a\n  For i := 0 To n\n    a += i * 0.25\n  Next\n"
      u"  Real s := 0.0\n  For k := 1 To 3\n    s += total(a, k)\n  Next\n  Return String(s) + \" \" + String(a.GetLength())"
      u" + \" \" + String(a[n])\nEndFunc\n";
  for (int32_t n : {0, 3, 30}) Both(copies, n);
  EXPECT_EQ(Result(Both(copies, 1)), " => length = 13, \"-14.25 2 0.25\"");
  EXPECT_EQ(TranslatedRuns(copies, 3), 3u);
}

TEST_F(TranslatedCallProgramTest, FunctionsWithTheirOwnArraysGiveTheGeneralResults) {
  ExpectTranslatedAlike(kArrayFunctions);
  EXPECT_EQ(Result(Both(kArrayFunctions[3].source, 100)), " => 5050");
  EXPECT_EQ(Result(Both(kArrayFunctions[2].source, 7)), " => 2012");
}

TEST_F(TranslatedCallProgramTest, ArraysThatMaySeeMoreAreNotTranslated) {
  const RefusedCase refused[] = {
      // Another method, values of two types appended.
      {u"Function f(Integer n)\n  Array a\n  a += n\n  a.Detach(0)\n  Return a.GetLength()\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Function f(Integer n)\n  Array a\n  a += 1\n  a += \"x\"\n  Return a.GetLength()\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      // A Hash's method called while an element found before it waits to be stored into.
      {u"Function f(Integer n)\n  Hash h\n  h[\"a\"] := 1\n  h[\"b\"] := h.RemoveAll() + n\n  Return h.GetLength()\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
  // An element of the function's own Array returned: the general Return makes a copy of it (the
  // Array dies with the frame), the run returns its value.
  const char16_t* element = u"Function f(Integer n)\n  Array a\n  a += 1\n  a[0] := n\n  Return a[0]\nEndFunc\n"
                            u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(element, u"f"));
  Both(element, 4);
  // An Array returned goes to its caller within a run.
  const char16_t* returned = u"Function f(Integer n)\n  Array a\n  a += n\n  Return a\nEndFunc\n"
                             u"Function run(Integer n)\n  Array r := f(n + 0)\n  Return r.GetLength()\nEndFunc\n";
  EXPECT_TRUE(Translates(returned, u"f"));
  Both(returned, 6);
  // An Array of Reals appended to another is a row of an Array of Arrays of Reals.
  const char16_t* rows = u"Function f(Integer n)\n  Array a\n  Array b\n  b += n * 0.5\n  a += b\n  Return a.GetLength()\nEndFunc\n"
                         u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(rows, u"f"));
  Both(rows, 3);
}

// Functions that declare objects of the machine's own quiet classes: each made where its
// declaration stands and deleted where its scope ends, also when a run is dropped for the general
// path (the sanitizer build sees an object left or deleted twice).
const TranslatedCase kObjectFunctions[] = {
    // A Hash declared in a loop's body, made and deleted in every round; another for the function.
    {u"Function f(Integer n)\n  Hash keep\n  Integer s := 0\n  For i := 1 To n\n    Hash round\n    s += i * 2\n"
     u"  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 40}},
    // A Return from inside a block with its Hash still there, from a called function.
    {u"Function g(Integer n)\n  Hash a\n  If (n > 2)\n    Hash b\n    Return n * 10\n  EndIf\n  Return n\nEndFunc\n"
     u"Function f(Integer n)\n  Hash h\n  Integer s := 0\n  For i := 0 To n\n    s += g(i)\n  Next\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 3, 9}},
    // A run dropped with objects alive in two frames (a division by zero): the general path makes
    // the call again and fails as it does.
    {u"Function g(Integer n)\n  Hash a\n  Return 100 / n\nEndFunc\n"
     u"Function f(Integer n)\n  Hash h\n  Integer s := 0\n  For i := 0 - 2 To n\n    Hash c\n    s += g(n - i)\n  Next\n"
     u"  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 2, -5}},
    // Elements of a Hash stored and read under text keys, then by position.
    {u"Function f(Integer n)\n  Hash h\n  For i := 0 To n - 1\n    h[\"k\" + String(i * 7 % 5)] := i % 1000\n  Next\n"
     u"  Integer sum := 0\n  For i := 0 To n - 1\n    sum += h[\"k\" + String(i % 5)] * 3\n  Next\n"
     u"  For k := 0 To h.GetLength() - 1\n    sum := sum * 7 + h[k]\n  Next\n  Return sum\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {5, 9, 40}},
    // Counts under a default element, by compound Stores, Integer keys and positions out of range
    // (the general path's error), a missing key without a default, texts and Reals stored.
    {u"Function f(Integer n)\n  Hash stock\n  stock.SetDefaultElement(0)\n  For i := 0 To n - 1\n"
     u"    String key := \"item\" + String(i * 7919 % 7)\n    stock[key] += 1\n    stock[key] *= 2\n  Next\n"
     u"  Integer total := 0\n  For k := 0 To stock.GetLength() - 1\n    total += stock[k] * 3 + k\n  Next\n"
     u"  If (n == 3)\n    total += stock[n + 20]\n  EndIf\n"
     u"  Hash bare\n  bare[\"x\"] := 5\n  If (n == 4)\n    total += bare[\"y\"]\n  EndIf\n"
     u"  bare[\"t\"] := \"text\"\n  bare[\"r\"] := 2.5\n  bare[\"x\"] += 2.5\n  If (n == 5)\n    total += bare[\"t\"]\n  EndIf\n"
     u"  Return stock.GetLength() * 100000 + total * 10 + bare[\"x\"]\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 3, 4, 5, 60}},
    // Counts under text keys made from an Array literal's elements.
    {u"Function f(Integer n)\n  Hash stock\n  stock.SetDefaultElement(0)\n"
     u"  Array kinds := {\"sword\", \"shield\", \"potion\"}\n  For i := 0 To n - 1\n"
     u"    String key := kinds[i % 3] + String(i * 7919 % 5)\n    stock[key] += 1\n  Next\n  Integer total := 0\n"
     u"  For k := 0 To stock.GetLength() - 1\n    total += stock[k] * (k + 3)\n  Next\n"
     u"  Return stock.GetLength() * 1000 + total\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 30}},
    // Arrays declared with literals of texts, of Integers and of Reals, walked, and appended to.
    {u"Function f(Integer n)\n  Array kinds := {\"sword\", \"shield\", \"gem\"}\n  Array steps := {1, n, 3 * n}\n"
     u"  Array parts := {0.5, 1.25}\n  kinds += \"k\" + String(n)\n  Integer total := 0\n  For s | kinds[k]\n"
     u"    total := total * 7 + s.GetLength() + k\n  Next\n  For x | steps[k]\n    total += x * (k + 2)\n  Next\n"
     u"  For y | parts[k]\n    total += Integer(y * 4.0)\n  Next\n  Return total * 10 + kinds.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 5, 12345}},
    // Structures of a function's own: made with their members' initialisers, members stored and
    // read by name, member functions with Integer and text results called on them, one made in
    // every round of a loop.
    {u"Structure Player\n  String name := \"hero\"\n  String title := \"knight\"\n  Integer level := 1\n  Real hp := 2.5\n"
     u"  Hash bag\nEndStruct\n"
     u"Function Player::label()\n  Return this.title + \" \" + this.name\nEndFunc\n"
     u"Function Player::nameLength()\n  Return this.name.GetLength() + this.title.GetLength() + this.level\nEndFunc\n"
     u"Function Player::grow(Integer by)\n  this.level += by\n  this.hp += 0.5\n  Return this.level + 0\nEndFunc\n"
     u"Function f(Integer n)\n  Player p\n  p.name := \"wanderer\"\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += p.nameLength()\n    If (i % 3 == 0)\n      String shown := p.label()\n      total += shown.GetLength()\n"
     u"      total += p.grow(i % 4)\n    EndIf\n    Player q\n    q.level := i\n    total += q.level * 2 + q.grow(1)\n  Next\n"
     u"  Return total * 10 + p.level + Integer(p.hp)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 7, 50}},
    // Integers stored under keys of equal beginnings, a shorter key among them; an Integer stored
    // over a String element and into an element that a String default element fills, both
    // keeping their String (a later += of a text appends).
    {u"Function f(Integer n)\n  Hash h\n  For i := 0 To n - 1\n    h[\"id\" + String(i % 13)] := i\n"
     u"    h[\"id\" + String(i % 13) + \"0\"] := i * 3\n  Next\n  h[\"id\"] := 7\n  Integer total := 0\n"
     u"  For k := 0 To h.GetLength() - 1\n    total := total * 7 % 1000003 + h[k] * (k + 1)\n  Next\n"
     u"  Hash bare\n  bare[\"t\"] := \"text\"\n  bare[\"t\"] := n\n  bare[\"t\"] += \"5\"\n"
     u"  Hash tagged\n  tagged.SetDefaultElement(\"v\")\n  tagged[\"a\"] := n\n  tagged[\"a\"] += \"2\"\n"
     u"  total += bare[\"t\"]\n  total += tagged[\"a\"]\n  Return total * 10 + h.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 13, 40}},
};

TEST_F(TranslatedCallProgramTest, FunctionsWithObjectsOfTheirOwnGiveTheGeneralResults) {
  ExpectTranslatedAlike(kObjectFunctions);
  EXPECT_GT(TranslatedRuns(kObjectFunctions[0].source, 10), 0u);
  EXPECT_GT(TranslatedRuns(kObjectFunctions[1].source, 4), 0u);
  EXPECT_EQ(Result(Both(kObjectFunctions[1].source, 4)), " => 73");
  EXPECT_GT(TranslatedRuns(kObjectFunctions[3].source, 40), 0u);
  EXPECT_GT(TranslatedRuns(kObjectFunctions[4].source, 60), 0u);
  EXPECT_GT(TranslatedRuns(kObjectFunctions[6].source, 5), 0u);
  EXPECT_GT(TranslatedRuns(kObjectFunctions[7].source, 7), 0u);
  EXPECT_GT(TranslatedRuns(kObjectFunctions[5].source, 30), 0u);
  EXPECT_EQ(Result(Both(kObjectFunctions[3].source, 5)), " => 07B5E6H");
}

// A script class of a higher library, counting the objects it makes and deletes.
class Tallied : public QVTObject {
 public:
  Tallied() {
    header.type = qvtObjectOther;
    ++made;
  }
  ~Tallied() override { ++deleted; }
  const char16_t* GetTypeName() const override { return u"ToneFilter"; }
  QVTObject* Duplicate() override { return new Tallied; }
  const char* Move(QVTContext*, QVTObject*) override { return nullptr; }
  const char* UnaryOperate(QVTContext*, int32_t) override { return nullptr; }
  const char* Operate(QVTContext*, int32_t, QVTObject*) override { return nullptr; }
  const char* Compare(QVTContext*, int32_t*, int32_t, QVTObject*) override { return nullptr; }
  static inline int made = 0, deleted = 0;
};

TEST_F(TranslatedCallProgramTest, OnlyQuietClassesAreMadeOnTheTranslation) {
  const char16_t* source =
      u"DeclareType ToneFilter\nFunction f(Integer n)\n  ToneFilter t\n  Integer s := 0\n  For i := 1 To n\n"
      u"    s += i\n  Next\n  Return s\nEndFunc\n"
      u"Function run(Integer n)\n  Integer s := 0\n  For k := 1 To 3\n    s += f(n + k)\n  Next\n  Return s\nEndFunc\n";
  // A class whose objects may do something when made: the general path makes each once.
  ASSERT_TRUE(RegisterScriptClass(u"ToneFilter", [](QVTContext*) -> QVTObject* { return new Tallied; }));
  EXPECT_FALSE(Translates(source, u"f"));
  Tallied::made = Tallied::deleted = 0;
  EXPECT_EQ(Result(Outcome(source, 5, true)), " => 85");
  EXPECT_EQ(Tallied::made, 3);
  EXPECT_EQ(Tallied::deleted, 3);
  // Registered as quiet, the translation makes and deletes them.
  RegisterScriptClass(u"ToneFilter", [](QVTContext*) -> QVTObject* { return new Tallied; }, true);
  EXPECT_TRUE(Translates(source, u"f"));
  Tallied::made = Tallied::deleted = 0;
  EXPECT_GT(TranslatedRuns(source, 5), 0u);
  EXPECT_EQ(Tallied::made, 3);
  EXPECT_EQ(Tallied::deleted, 3);
  Both(source, 5);
  // A run dropped after making one (a division by zero) deletes it; the general path makes its own.
  const char16_t* failing =
      u"DeclareType ToneFilter\nFunction f(Integer n)\n  ToneFilter t\n  Return 10 / n\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  Tallied::made = Tallied::deleted = 0;
  EXPECT_EQ(Outcome(failing, 0, true), Outcome(failing, 0, false));
  // One without the translation; with it, one in each dropped run and one in each redo.
  EXPECT_GE(Tallied::made, 3);
  EXPECT_EQ(Tallied::deleted, Tallied::made);
  // One that is used is the general path's, whatever its methods are named.
  const char16_t* used =
      u"DeclareType ToneFilter\nFunction f(Integer n)\n  ToneFilter t\n  Return t.GetLength() + n\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_FALSE(Translates(used, u"f"));
  Both(used, 5);
  RegisterScriptClass(u"ToneFilter", nullptr);
}

// A fixture for changes between calls: the image and machine stay.
class TranslatedCallChangeTest : public CompiledProgramTest {
 protected:
  // A machine call of the function at address with one Integer argument, made on a thread of its
  // own while the test pauses the machine.
  struct CallOnThread {
    CallOnThread(QVTContext* machine, uint32_t address, int32_t value) : machine(machine), address(address), value(value) {
      thread = platform::CreateThread(
          [](void* r) -> uint32_t {
            auto* self = static_cast<CallOnThread*>(r);
            EPtrArray list;
            QVTInteger argument(self->value);
            list.Add(&argument);
            self->error = self->machine->Call(self->address, &list);
            return 0;
          },
          this, 0, 0, nullptr);
    }
    QVTContext* machine;
    uint32_t address;
    int32_t value;
    const char* error = "not run";
    platform::Handle thread = nullptr;
  };
};

TEST_F(TranslatedCallChangeTest, ARedefinedFunctionOrChangedCodeIsFollowed) {
  ASSERT_EQ(Build(u"Function one(Integer n)\n  Return n + 1000\nEndFunc\n"
                  u"Function two(Integer n)\n  Return n + 2000\nEndFunc\n"
                  u"Function f(Integer n)\n  Return one(n) + 1\nEndFunc\n"
                  u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"),
            "");
  const uint32_t one = *target->GetFunctionAddress(u"one");
  const uint32_t two = *target->GetFunctionAddress(u"two");
  EXPECT_EQ(Run(u"run", {5}), 1006);
  EXPECT_TRUE(machine->IsTranslatedFunction(*target->GetFunctionAddress(u"f")));
  ASSERT_TRUE(target->functionTable.Define(u"one", 3, true, two));
  EXPECT_EQ(Run(u"run", {5}), 2006);
  // An address written into the holder itself.
  *target->GetFunctionAddress(u"one") = one;
  EXPECT_EQ(Run(u"run", {5}), 1006);
  // The immediate 1000 in one's code changed in place.
  bool patched = false;
  for (uint32_t at = one; at + 7 <= target->codeSize && !patched; ++at) {
    const uint8_t immediate[] = {2, 0, 4, 0xE8, 0x03, 0, 0};
    if (std::memcmp(target->code + at, immediate, sizeof immediate) == 0) {
      target->code[at + 3] = 0xE9;
      target->NoteCodeChange();
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  EXPECT_EQ(Run(u"run", {5}), 1007);
  // No address any more: the call fails as a call of an unknown function does.
  target->functionTable.Find(u"one", 3)->FreeAddress();
  EXPECT_EQ(Call(u"run", {new QVTInteger(5)}), "関数 'one' が見つかりません。");
}

TEST_F(TranslatedCallChangeTest, ARedefinedMemberFunctionIsFollowed) {
  ASSERT_EQ(Build(u"Structure Counter\n  Integer total := 0\nEndStruct\n"
                  u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
                  u"Function Counter::sub(Integer v)\n  this.total -= v * 10\nEndFunc\n"
                  u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(2)\n  Next\n"
                  u"  Integer total := c.total\n  Return total\nEndFunc\n"),
            "");
  const uint32_t add = *target->GetFunctionAddress(u"Counter::add");
  const uint32_t sub = *target->GetFunctionAddress(u"Counter::sub");
  EXPECT_EQ(Run(u"run", {5}), 10);
  EXPECT_TRUE(machine->IsTranslatedFunction(add));
  ASSERT_TRUE(target->functionTable.Define(u"Counter::add", 12, true, sub));
  EXPECT_EQ(Run(u"run", {5}), -100);
  *target->GetFunctionAddress(u"Counter::add") = add;
  EXPECT_EQ(Run(u"run", {5}), 10);
}

TEST_F(TranslatedCallChangeTest, ARedefinedConstructorIsFollowed) {
  ASSERT_EQ(Build(u"Structure Point\n  Integer x := 1\n  Integer y := 2\nEndStruct\n"
                  u"Structure Other\n  Integer x := 30\n  Integer y := 40\nEndStruct\n"
                  u"Function f(Integer n)\n  Array ps\n  For i := 1 To n\n    Point p\n    p.x += i\n    ps += p\n  Next\n"
                  u"  Integer t := 0\n  For e | ps[k]\n    t += e.x * 100 + e.y\n  Next\n  Return t\nEndFunc\n"
                  u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n"),
            "");
  const uint32_t point = *target->GetFunctionAddress(u"Point::Point");
  const uint32_t other = *target->GetFunctionAddress(u"Other::Other");
  // On the translation and on the general path alone, which remembers what it found for the name.
  for (const bool translated : {true, false}) {
    machine->translatedCalls = translated;
    *target->GetFunctionAddress(u"Point::Point") = point;
    EXPECT_EQ(Run(u"run", {3}), 906);
    if (translated) {
      EXPECT_TRUE(machine->IsTranslatedFunction(*target->GetFunctionAddress(u"f")));
    }
    const uint64_t runs = machine->TranslatedRunCount();
    EXPECT_EQ(Run(u"run", {3}), 906);
    EXPECT_EQ(machine->TranslatedRunCount() > runs, translated);
    // Another constructor's address written into the holder: Point's structures are made by it.
    *target->GetFunctionAddress(u"Point::Point") = other;
    EXPECT_EQ(Run(u"run", {3}), 9720);
    EXPECT_EQ(Run(u"run", {4}), 13000 + 160);
    *target->GetFunctionAddress(u"Point::Point") = point;
    EXPECT_EQ(Run(u"run", {3}), 906);
  }
  ASSERT_TRUE(target->functionTable.Define(u"Point::Point", 12, true, other));
  EXPECT_EQ(Run(u"run", {3}), 9720);
  machine->translatedCalls = true;
  EXPECT_EQ(Run(u"run", {3}), 9720);
}

TEST_F(TranslatedCallChangeTest, SingleStepsNeverUseTheTranslation) {
  ASSERT_EQ(Build(u"Function fib(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n  Return fib(n - 1) + fib(n - 2)\nEndFunc\n"
                  u"Structure Counter\n  Integer total := 0\nEndStruct\n"
                  u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
                  u"Function run(Integer n)\n  Counter c\n  For i := 1 To 3\n    c.add(2)\n  Next\n  Integer total := c.total\n"
                  u"  Return fib(n + 0) + total\nEndFunc\n"),
            "");
  // Every step's position and stack, with the translation on and off.
  auto trace = [this](bool translated) {
    machine->translatedCalls = translated;
    machine->instructionPointer = *target->GetFunctionAddress(u"run");
    machine->MarkCallBoundary();
    machine->ClearTransfer();
    machine->transfer.elements.Add(new QVTInteger(7));
    machine->SetState(qvtStateRunning);
    std::string steps;
    while (machine->GetState() == qvtStateRunning) {
      const char* error = machine->Step();
      steps += std::to_string(machine->instructionPointer) + (error != nullptr ? error : "") + " " +
               DumpText(&machine->valueStack, machine) + "\n";
    }
    return steps + DumpText(machine->finalResult, machine);
  };
  std::string general = trace(false);
  EXPECT_EQ(trace(true), general);
  EXPECT_EQ(general.substr(general.rfind('\n') + 1), "19");
}

TEST_F(TranslatedCallChangeTest, APauseDuringALongTranslatedRunGivesTheSameResult) {
  ASSERT_EQ(Build(u"Function chunk(Integer k)\n  Integer s := 0\n  Integer i := 0\n  While i < 20000\n"
                  u"    s += (i ^ k) & 7\n    i += 1\n  EndWhile\n  Return s\nEndFunc\n"
                  u"Function spin(Integer n)\n  Integer s := 0\n  For k := 1 To n\n    s += chunk(k)\n  Next\n"
                  u"  Return s\nEndFunc\n"
                  u"Function run(Integer n)\n  Return spin(n + 0)\nEndFunc\n"),
            "");
  machine->translatedCalls = false;
  const int32_t expected = Run(u"run", {30});
  machine->translatedCalls = true;
  CallOnThread runner(machine, *target->GetFunctionAddress(u"run"), 300);
  ASSERT_NE(runner.thread, nullptr);
  while (machine->GetState() != qvtStateRunning) platform::Sleep(0);
  for (int i = 0; i < 3; ++i) {
    platform::Sleep(5);
    if (machine->Suspend(60000) == 0) machine->Resume();
  }
  platform::WaitForSingleObject(runner.thread, platform::INFINITE);
  platform::CloseHandle(runner.thread);
  EXPECT_EQ(runner.error, nullptr);
  EXPECT_EQ(IntegerResult(), expected * 10);
}

// Pauses while translated functions on Reals and texts run: each pause parks the machine on the
// general path, between two instructions with the general path's frames on the stack, and the run
// goes on from there to the result it gives without translation.
TEST_F(TranslatedCallChangeTest, APauseDuringATranslatedRunOnRealsAndTextsParksOnTheGeneralPath) {
  ASSERT_EQ(Build(u"Function chunk(Real k)\n  Real s := 0.0\n  String t := \"\"\n  Integer i := 0\n  While i < 20000\n"
                  u"    s += k * 0.5\n    t += \"ab\"\n    If (t.GetLength() > 8)\n      t := \"\"\n    EndIf\n    i += 1\n"
                  u"  EndWhile\n  Return Integer(s) + t.GetLength()\nEndFunc\n"
                  u"Function spin(Integer n)\n  Integer s := 0\n  For k := 1 To n\n    s += chunk(k)\n  Next\n"
                  u"  Return s\nEndFunc\n"
                  u"Function run(Integer n)\n  Return spin(n + 0)\nEndFunc\n"),
            "");
  machine->translatedCalls = false;
  const int32_t expected = Run(u"run", {200});
  machine->translatedCalls = true;
  CallOnThread runner(machine, *target->GetFunctionAddress(u"run"), 200);
  ASSERT_NE(runner.thread, nullptr);
  while (machine->GetState() != qvtStateRunning) platform::Sleep(0);
  uint32_t parked = 0;
  for (int i = 0; i < 3; ++i) {
    platform::Sleep(5);
    if (machine->Suspend(60000) != 0) continue;
    // Parked on the general path: at an instruction of the code, with the frames the general path
    // made (a dropped translated call is made again from its start).
    ++parked;
    EXPECT_LT(machine->instructionPointer, target->codeSize);
    const std::string stack = DumpText(&machine->valueStack, machine);
    if (machine->instructionPointer != runner.address) {
      EXPECT_NE(stack.find("\"n\""), std::string::npos) << stack;
    }
    machine->Resume();
  }
  platform::WaitForSingleObject(runner.thread, platform::INFINITE);
  platform::CloseHandle(runner.thread);
  EXPECT_GT(parked, 0u);
  EXPECT_EQ(runner.error, nullptr);
  EXPECT_EQ(IntegerResult(), expected);
}

// Pauses while a loop of member-call statements runs: the loop goes on where it stood.
TEST_F(TranslatedCallChangeTest, APauseDuringALoopOfMemberCallsGivesTheSameResult) {
  ASSERT_EQ(Build(u"Structure Counter\n  Integer total := 0\n  Integer calls := 0\nEndStruct\n"
                  u"Function Counter::add(Integer v)\n  this.total += v\n  this.calls += 1\nEndFunc\n"
                  u"Function run(Integer n)\n  Counter c\n  Integer s := 0\n  For i := 1 To n\n    c.add(3)\n"
                  u"    s += 1\n  Next\n  Integer total := c.total\n  Integer calls := c.calls\n"
                  u"  Return total - calls * 3 + s\nEndFunc\n"),
            "");
  // A thread of the standard library, whose join waits until the thread is gone entirely.
  const uint32_t address = *target->GetFunctionAddress(u"run");
  const char* error = "not run";
  std::thread runner([&] {
    EPtrArray list;
    QVTInteger argument(3000000);
    list.Add(&argument);
    error = machine->Call(address, &list);
  });
  while (machine->GetState() != qvtStateRunning) platform::Sleep(0);
  for (int i = 0; i < 3; ++i) {
    platform::Sleep(5);
    if (machine->Suspend(60000) == 0) machine->Resume();
  }
  runner.join();
  EXPECT_EQ(error, nullptr);
  // Every call stored both members, the loop counted each round once.
  EXPECT_EQ(IntegerResult(), 3000000);
}

// A loop whose test is at its end steps back by its conditional branch: a pause while it runs on
// the translation parks the machine (the run is dropped, the general path makes the call again),
// where a run that never looked at the machine's state would hold it until the loop ended.
TEST_F(TranslatedCallChangeTest, APauseLandsInALoopThatStepsBackByItsTest) {
  ASSERT_EQ(Build(u"Function spin(Integer n)\n  Integer i := 0\n  Repeat\n    i += 1\n  Until i >= n\n  Return i\nEndFunc\n"
                  u"Function run(Integer n)\n  Return spin(n + 0)\nEndFunc\n"),
            "");
  EXPECT_EQ(Run(u"run", {1000}), 1000);
  EXPECT_TRUE(machine->IsTranslatedFunction(*target->GetFunctionAddress(u"spin")));
  CallOnThread runner(machine, *target->GetFunctionAddress(u"run"), INT32_MAX);
  ASSERT_NE(runner.thread, nullptr);
  while (machine->GetState() != qvtStateRunning) platform::Sleep(0);
  platform::Sleep(5);
  ASSERT_EQ(machine->Suspend(60000), 0);
  EXPECT_LT(machine->instructionPointer, target->codeSize);
  EXPECT_EQ(machine->Resume(), 0);
  // Stopped from here: the general path's loop ends with no error.
  machine->SetState(qvtStateStopped);
  platform::WaitForSingleObject(runner.thread, platform::INFINITE);
  platform::CloseHandle(runner.thread);
  EXPECT_EQ(runner.error, nullptr);
}

}  // namespace

namespace {

// Member functions of structures called through a Reference (c.add(2)): the translation's stores
// into the members are those of the general path, once per call.
TEST_F(TranslatedCallProgramTest, LeafMemberFunctionsGiveTheGeneralResults) {
  const struct {
    const char16_t* source;
    bool translated;  // whether Counter::add is taken
    std::vector<int32_t> arguments;
  } cases[] = {
      // Once per call, the result unused or used.
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(2)\n  Next\n  Integer r := c.add(3)\n"
       u"  Integer total := c.total\n  Return total * 10 + r\nEndFunc\n",
       true, {0, 1, 1000}},
      // Two members, a local, a forward branch, a member read before and after its store, a value
      // returned.
      {u"Structure Counter\n  Integer total := 0\n  Integer calls := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  Integer before := this.total\n  this.total += v * 3\n"
       u"  If (this.total > 100)\n    this.total := this.total % 7\n  EndIf\n  this.calls += 1\n"
       u"  Return this.total - before\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  Integer s := 0\n  For i := 1 To n\n    s += c.add(i + 0)\n  Next\n"
       u"  Integer total := c.total\n  Integer calls := c.calls\n  Return (total * 1000 + calls) * 100 + s % 100\nEndFunc\n",
       true, {0, 3, 50}},
      // An overflow in the member wraps; a division by zero in the member function is the general
      // path's error after its earlier stores.
      {u"Structure Counter\n  Integer total := 2147483600\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(7)\n  Next\n  Integer total := c.total\n"
       u"  Return total\nEndFunc\n",
       true, {5, 20}},
      {u"Structure Counter\n  Integer total := 10\n  Integer other := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.other += 1\n  this.total := this.total / v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  Integer caught := 0\n  For i := 0 - n To n\n    Try\n      c.add(i + 0)\n"
       u"    Catch (Integer code, String text)\n      caught += 1\n    EndTry\n  Next\n"
       u"  Integer total := c.total\n  Integer other := c.other\n  Return (total * 100 + other) * 10 + caught\nEndFunc\n",
       true, {0, 2}},
      // A member that is no Integer: the general path's conversion and result.
      {u"Structure Counter\n  Real total := 0.5\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(2)\n  Next\n  Real total := c.total\n"
       u"  Return total * 2\nEndFunc\n",
       true, {0, 4}},
      // A member the structure lacks refuses the function: the general path's error.
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\n  this.missing += v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  c.add(n + 0)\n  Integer total := c.total\n  Return total\nEndFunc\n",
       false, {4}},
      // An argument that is no plain Integer.
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  Real r := 1.5\n  c.add(r)\n  c.add(\"12\")\n  c.add(n)\n  c.add(n * 10)\n"
       u"  Integer total := c.total\n  Return total\nEndFunc\n",
       true, {4}},
      // The structure reached through a Reference parameter, and a literal argument of another type.
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n"
       u"Function fill(Reference c, Integer n)\n  For i := 1 To n\n    c.add(3)\n  Next\n  c.add(0.5)\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  fill(c, n)\n  c.add(1)\n  c.add(2.5)\n  Integer total := c.total\n"
       u"  Return total\nEndFunc\n",
       true, {0, 7}},
      // A member returned is the member itself (a Reference to it), which only a caller within a
      // run reads where it uses it: a call from the general path is the general path's, here one
      // whose result a function changes through its Reference parameter.
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  this.total += v\n  Return this.total\nEndFunc\n"
       u"Function bump(Reference r)\n  r += 5\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  bump(c.add(n * 1))\n  Integer total := c.total\n  Return total\nEndFunc\n",
       true, {4}},
      // A member function that calls a plain function is refused; one that loops is taken.
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function twice(Integer v)\n  Return v * 2\nEndFunc\n"
       u"Function Counter::add(Integer v)\n  this.total += twice(v)\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(i)\n  Next\n  Integer total := c.total\n"
       u"  Return total\nEndFunc\n",
       false, {10}},
      {u"Structure Counter\n  Integer total := 0\nEndStruct\n"
       u"Function Counter::add(Integer v)\n  While v > 0\n    this.total += v\n    v -= 1\n  EndWhile\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(i)\n  Next\n  Integer total := c.total\n"
       u"  Return total\nEndFunc\n",
       true, {10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translates(c.source, u"Counter::add"), c.translated) << &c - cases;
    for (int32_t argument : c.arguments) Both(c.source, argument);
  }
  EXPECT_EQ(Result(Both(cases[0].source, 1000)), " => 20030");
  EXPECT_EQ(Result(Both(cases[2].source, 20)), " => 08000005CH");
  EXPECT_EQ(Result(Both(cases[7].source, 7)), " => 24");
  EXPECT_EQ(Result(Both(cases[8].source, 4)), " => 9");
  // The store before the division stays, as the general path made it.
  EXPECT_EQ(Result(Both(cases[3].source, 2)), " => 2051");
}

// Member functions reading and writing Real members, reading String members and taking Real
// parameters, typed by the structure of their first call: the same results, made on translations.
TEST_F(TranslatedCallProgramTest, MembersOfEveryValueTypeGiveTheGeneralResults) {
  const char16_t* source =
      u"Structure Body\n  Real x := 0.0\n  Real vx := 1.5\n  Integer hp := 3\n  String kind := \"orc\"\nEndStruct\n"
      u"Function Body::update(Real dt)\n  this.x += this.vx * dt\n  If (this.x > 10.0)\n    this.vx := -this.vx\n"
      u"  EndIf\n  If (this.x < 0.0)\n    this.vx := -this.vx\n  EndIf\n  this.hp -= 1\n  If (this.hp <= 0)\n"
      u"    this.hp := 3\n  EndIf\n  Return this.kind.GetLength() + this.hp\nEndFunc\n"
      u"Function Body::label()\n  Return this.kind.GetLength() * 10 + (this.kind == \"orc\")\nEndFunc\n"
      u"Function run(Integer n)\n  Body b\n  Integer s := 0\n  For i := 1 To n\n    s += b.update(0.5)\n"
      u"    s += b.update(i)\n    b.update(2)\n  Next\n  s += b.label()\n  b.kind := \"imp\"\n  s += b.label() * 7\n"
      u"  b.kind := \"troll\"\n  s += b.label()\n"
      u"  Real x := b.x\n  Real vx := b.vx\n  Return s * 1000 + Integer(x * 100.0) + Integer(vx)\nEndFunc\n";
  // Asked for after calls, which typed the members.
  for (const char16_t* function : {u"Body::update", u"Body::label"}) {
    bool translated = false;
    Outcome(source, 4, true, function, &translated);
    EXPECT_TRUE(translated) << std::u16string(function).size();
  }
  for (int32_t n : {0, 1, 4, 30}) Both(source, n);
  // The whole call one run, the member calls and the Real members read after them within it.
  EXPECT_TRUE(Translates(source, u"run"));
  EXPECT_EQ(TranslatedRuns(source, 4), 1u);
}

// The member-call statement with a literal argument inside loops whose other statements run as
// fused sequences: the loop runs on without handing each round back, and every way out of that
// (a function without translation, an error, a structure changed in the loop, a scope with a
// variable, a loop over an Array) gives the general path's results.
TEST_F(TranslatedCallProgramTest, MemberCallStatementsInsideFusedLoops) {
  const char16_t* kCounter =
      u"Structure Counter\n  Integer total := 0\n  Integer other := 5\nEndStruct\n"
      u"Function Counter::add(Integer v)\n  this.total += v\nEndFunc\n";
  const struct {
    const char16_t* source;
    std::vector<int32_t> arguments;
    const char* result;  // for the last argument
  } cases[] = {
      // Other statements around the call, the loop variable read after it.
      {u"Function run(Integer n)\n  Counter c\n  Integer s := 0\n  For i := 1 To n\n    s += i\n    c.add(2)\n"
       u"    s += 1\n  Next\n  Integer total := c.total\n  Return total * 100000 + s\nEndFunc\n",
       {0, 1, 300}, " => 0394388AH"},
      // The structure's members replaced by another's every few rounds.
      {u"Function run(Integer n)\n  Counter c\n  Counter d\n  d.add(1000)\n  For i := 1 To n\n    c.add(3)\n"
       u"    If (i % 4 == 0)\n      c := d\n    EndIf\n  Next\n  Integer total := c.total\n  Return total\nEndFunc\n",
       {0, 3, 4, 10}, " => 1006"},
      // Two structures of different types, each with its own member function of the name.
      {u"Structure Other\n  Integer total := 1\nEndStruct\n"
       u"Function Other::add(Integer v)\n  this.total := this.total * v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  Other o\n  For i := 1 To n\n    c.add(2)\n    o.add(3)\n  Next\n"
       u"  Integer a := c.total\n  Integer b := o.total\n  Return a * 1000 + b % 1000\nEndFunc\n",
       {0, 5, 40}, " => 013C01H"},
      // A member function that is not translated, called by the same statement.
      {u"Function twice(Integer v)\n  Return v * 2\nEndFunc\n"
       u"Function Counter::more(Integer v)\n  this.total += twice(v)\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.more(2)\n    c.add(1)\n  Next\n"
       u"  Integer total := c.total\n  Return total\nEndFunc\n",
       {0, 7}, " => 35"},
      // An error in the member function, caught in the loop and not caught.
      {u"Function Counter::div(Integer v)\n  this.other += 1\n  this.total := 100 / v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  Integer caught := 0\n  For i := 1 To n\n    Try\n      c.div(0)\n"
       u"    Catch (Integer code, String text)\n      caught += 1\n    EndTry\n    c.div(4)\n  Next\n"
       u"  Integer other := c.other\n  Return other * 100 + caught\nEndFunc\n",
       {0, 6}, " => 1706"},
      {u"Function Counter::div(Integer v)\n  this.other += 1\n  this.total := 100 / v\nEndFunc\n"
       u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.div(5)\n    If (i == 3)\n      c.div(0)\n"
       u"    EndIf\n  Next\n  Return 1\nEndFunc\n",
       {0, 5}, nullptr},
      // The member assigned a Real in the loop: from then on no Integer.
      {u"Function run(Integer n)\n  Counter c\n  For i := 1 To n\n    c.add(2)\n    If (i == 3)\n"
       u"      c.total := 0.5\n    EndIf\n  Next\n  Real total := c.total\n  Return total * 2\nEndFunc\n",
       {0, 2, 6}, nullptr},
      // The structure a variable of the loop body's scope, made anew each round.
      {u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    Counter c\n    c.add(i + 0)\n    c.add(2)\n"
       u"    Integer t := c.total\n    s += t\n  Next\n  Return s\nEndFunc\n",
       {0, 1, 10}, " => 75"},
      // A loop over an Array's elements (its body scope held between rounds), the call between
      // sequences.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Counter c\n  Integer s := 0\n"
       u"  For x | a[k]\n    s += x\n    c.add(2)\n    s += 1\n  Next\n  Integer total := c.total\n"
       u"  Return total * 100000 + s\nEndFunc\n",
       {0, 1, 100}, " => 0131411EH"},
      // The sum wraps past the largest Integer.
      {u"Function run(Integer n)\n  Counter c\n  c.total := 2147483000\n  For i := 1 To n\n    c.add(100)\n  Next\n"
       u"  Integer total := c.total\n  Return total\nEndFunc\n",
       {0, 6, 7}, " => 080000034H"},
  };
  for (const auto& c : cases) {
    std::u16string source = std::u16string(kCounter) + c.source;
    std::string outcome;
    for (int32_t argument : c.arguments) outcome = Both(source.c_str(), argument);
    if (c.result != nullptr) {
      EXPECT_EQ(Result(outcome), c.result) << &c - cases;
    }
  }
  // Translated once a call has given it a structure to type its members by.
  EXPECT_TRUE(Translates((std::u16string(kCounter) + cases[1].source).c_str(), u"Counter::add"));
}

}  // namespace

// Arrays whose elements are structures, each the Array's own copy of the structure appended: their
// members read and stored through an index or a For-each variable (Integer and Real members, with
// Integer and Real sources, a division by zero and an index past the end among the arguments), and
// member functions called on an element.
const TranslatedCase kStructureArrayFunctions[] = {
    {u"Structure Point\n  Integer x := 0\n  Integer y := 0\nEndStruct\n"
     u"Function f(Integer n)\n  Array points\n  For i := 0 To n - 1\n    Point p\n    p.x := i\n    p.y := i * 2\n"
     u"    points += p\n    p.x := 1000\n  Next\n  Integer sum := 0\n  For pass := 1 To 3\n    For k := 0 To n - 1\n"
     u"      points[k].x += points[k].y % 7\n      sum += points[k].x % 100\n    Next\n  Next\n"
     u"  For q | points[k]\n    sum := sum * 3 + q.x - q.y\n  Next\n  Return sum * 10 + points.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 5, 200}},
    {u"Structure Body\n  Real x := 0.5\n  Integer hp := 10\n  String kind := \"orc\"\nEndStruct\n"
     u"Function f(Integer n)\n  Array world\n  For i := 0 To 4\n    Body b\n    b.hp := i\n    world += b\n  Next\n"
     u"  Integer total := 0\n  Real sum := 0.0\n  For k := 0 To 4\n    world[k].x *= 3\n    world[k].x += k\n"
     u"    world[k].hp += 0.75 * k\n    world[k].hp := world[k].hp * 2 + world[k].x\n    total += 100 / world[k].hp\n"
     u"    sum += world[k].x\n  Next\n  total += world[n].hp\n  Return total * 1000 + Integer(sum * 10.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 4, 5, -1}},
    {u"Structure Mover\n  Real x := 0.0\n  Real vx := 1.0\n  Integer hp := 3\nEndStruct\n"
     u"Function Mover::step(Real dt)\n  this.x += this.vx * dt\n  If (this.x > 2.0)\n    this.vx := -this.vx\n  EndIf\n"
     u"  this.hp -= 1\n  Return this.hp + 0\nEndFunc\n"
     u"Function f(Integer n)\n  Array movers\n  For i := 0 To 9\n    Mover m\n    m.vx := 0.5 + i % 3\n    movers += m\n  Next\n"
     u"  Integer total := 0\n  For frame := 1 To n\n    For k := 0 To 9\n      total += movers[k].step(0.25)\n    Next\n  Next\n"
     u"  Real sum := 0.0\n  For e | movers[k]\n    sum += e.x\n    total += e.hp\n  Next\n"
     u"  Return total * 100 + Integer(sum * 8.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 12}},
    // A member function of no value called as a statement on each element, and on a structure
    // variable, with locals declared around the calls.
    {u"Structure Mover\n  Real x := 0.0\n  Real vx := 1.0\n  Integer hp := 3\n  String kind := \"orc\"\nEndStruct\n"
     u"Function Mover::update(Real dt)\n  this.x += this.vx * dt\n  If (this.x > 1.0)\n    this.vx := -this.vx\n  EndIf\n"
     u"  this.hp -= 1\n  If (this.hp <= 0)\n    this.hp := 3\n  EndIf\nEndFunc\n"
     u"Function f(Integer n)\n  Array world\n  For i := 0 To 5\n    Mover m\n    m.x := i % 3\n    m.vx := 1.0 + (i % 4) * 0.25\n"
     u"    world += m\n  Next\n  Mover lone\n  For frame := 1 To n\n    Integer before := frame * 2\n    For k := 0 To 5\n"
     u"      world[k].update(0.125)\n    Next\n    lone.update(0.5)\n    Integer after := before + 1\n  Next\n"
     u"  Real sum := 0.0\n  Integer health := 0\n  For e | world[k]\n    sum += e.x\n    health += e.hp\n  Next\n"
     u"  Return Integer(sum * 100.0) * 100 + health + lone.hp * 7\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 9}},
    // Stores whose value is not of the member's type convert as a Move does (a Real member given
    // Integers, an Integer member given Reals, a String member given numbers), beside texts.
    {u"Structure Mix\n  Real r := 2.5\n  Integer k := 2\n  String name := \"ab\"\n  Integer z := 3\nEndStruct\n"
     u"Function Mix::len()\n  String s := this.name + \"\"\n  Return s.GetLength() * 10 + (s == \"q3\")\nEndFunc\n"
     u"Function f(Integer n)\n  Array all\n  For i := 0 To n - 1\n    Mix m\n    If (i % 2 == 0)\n      m.r := i * 3\n"
     u"      m.k := 0.5 + i * 1.75\n      m.name := i * 7\n    Else\n      m.name := \"q\" + String(i)\n      m.z := i\n    EndIf\n"
     u"    all += m\n  Next\n  Real sum := 0.0\n  Integer total := 0\n  For j := 0 To n - 1\n    sum += all[j].r\n"
     u"    total := total * 7 + all[j].k + all[j].z + all[j].len()\n  Next\n"
     u"  Return total * 10 + Integer(sum * 4.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 7}},
    // Two member functions taking different members, called in turn on each element and on
    // elements out of order, and a member stored through the index between their calls.
    {u"Structure Unit\n  Real x := 1.0\n  Integer hp := 5\n  Real vx := 0.5\n  Integer level := 1\nEndStruct\n"
     u"Function Unit::move(Real dt)\n  this.x += this.vx * dt\n  Return this.hp + 0\nEndFunc\n"
     u"Function Unit::grow()\n  this.level += this.hp % 3\n  this.hp -= 1\n  Return this.level + 0\nEndFunc\n"
     u"Function f(Integer n)\n  Array all\n  For i := 0 To 6\n    Unit u\n    u.hp := i\n    u.vx := i * 0.5\n    all += u\n  Next\n"
     u"  Integer total := 0\n  For frame := 1 To n\n    For k := 0 To 6\n      total += all[k].move(0.5)\n"
     u"      all[6 - k].hp += frame\n      total += all[(k * 3) % 7].grow()\n    Next\n  Next\n"
     u"  Real sum := 0.0\n  For e | all[k]\n    sum += e.x\n    total += e.hp * 3 + e.level\n  Next\n"
     u"  Return total * 100 + Integer(sum * 4.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 6}},
    // String members of elements read, compared, told their length, stored (texts and numbers)
    // and appended to through an index, and read through a For-each variable.
    {u"Structure Item\n  String name := \"item\"\n  Integer count := 1\n  Real weight := 0.5\nEndStruct\n"
     u"Function f(Integer n)\n  Array items\n  For i := 0 To n - 1\n    Item it\n    it.name := \"i\" + String(i)\n"
     u"    it.count := i\n    items += it\n  Next\n  Integer total := 0\n  For k := 0 To n - 1\n"
     u"    items[k].name += \"x\"\n    If (k % 3 == 0)\n      items[k].name := k * 7\n    EndIf\n"
     u"    If (k % 4 == 1)\n      items[k].name := 0.25 * k\n    EndIf\n    String was := items[k].name\n"
     u"    String other := items[(k + 1) % n].name\n    items[k].name := was + other\n    total += items[k].name.GetLength() * (k + 1)\n"
     u"    If (items[k].name == \"i2xi\")\n      total += 1000\n    EndIf\n  Next\n  String all := \"\"\n"
     u"  For e | items[k]\n    all += e.name + \"/\"\n    total += e.name.GetLength() + e.count\n  Next\n"
     u"  Return total * 1000 + all.GetLength() + (all < \"5\")\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 3, 9}},
    // Elements given to structure variables (by their declarations, once, and again in a loop),
    // each then changed apart from its element; an index past the end among the arguments.
    {u"Structure Spot\n  Integer x := 0\n  Real w := 1.5\n  String tag := \"s\"\nEndStruct\n"
     u"Function Spot::grow(Integer by)\n  this.x += by\n  this.w *= 2\n  Return this.x + this.tag.GetLength()\nEndFunc\n"
     u"Function f(Integer n)\n  Array spots\n  For i := 0 To 4\n    Spot s\n    s.x := i * 10\n    s.tag := \"t\" + String(i)\n"
     u"    spots += s\n  Next\n  Spot first := spots[0]\n  first.x += 5\n  Spot last\n  last := spots[4]\n  last.x *= 2\n  Spot q\n  Integer total := first.x\n"
     u"  For k := 0 To 4\n    q := spots[(k + n) % 5]\n    total += q.grow(k) * 3 + spots[k].x\n    q.tag += \"!\"\n"
     u"    spots[k].x += 1\n    total += q.x + q.tag.GetLength()\n  Next\n  q := spots[n]\n"
     u"  Real w := q.w\n  String tag := q.tag\n  Return total * 100 + Integer(w * 4.0) + tag.GetLength() + first.x + last.x\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 2, 4, 5, -1}},
};

TEST_F(TranslatedCallProgramTest, ArraysOfStructuresGiveTheGeneralResults) {
  ExpectTranslatedAlike(kStructureArrayFunctions);
  for (const auto& c : kStructureArrayFunctions) EXPECT_GT(TranslatedRuns(c.source, 4), 0u) << &c - kStructureArrayFunctions;
  // Each element its own copy: the later store into the structure appended reaches none of them.
  EXPECT_EQ(Result(Both(kStructureArrayFunctions[0].source, 1)), " => 1");
}

// Structures made in loops and appended, in the shapes where the Array may take the local itself
// (the append the last thing in the body) and where it must copy it: before a Continue or a Break
// that leaves the body by a jump, twice in one turn, a local kept across turns and changed after
// each append, two locals of one body with the older or the newer appended last, and an Array
// declared in the body itself. Every element stays its own: later changes reach no other.
const TranslatedCase kStructureMakingFunctions[] = {
    {u"Structure Point\n  Integer x := 3\n  Real r := 0.5\n  String name := \"pt\"\nEndStruct\n"
     u"Function f(Integer n)\n  Array ps\n  For i := 0 To n - 1\n    Point p\n    p.x += i\n    If (i % 3 == 1)\n"
     u"      Continue\n    EndIf\n    p.r := i * 0.25\n    ps += p\n  Next\n  For i := 0 To n - 1\n    Point q\n"
     u"    q.x := i * 10\n    ps += q\n    If (i == 2)\n      Break\n    EndIf\n    q.x := -1\n    ps += q\n  Next\n"
     u"  Integer t := 0\n  For e | ps[k]\n    t := (t * 7 + e.x + Integer(e.r * 8.0) + k) % 1000003\n    e.x += 1\n  Next\n"
     u"  For e | ps[k]\n    t := (t * 3 + e.x) % 1000003\n  Next\n  Return t * 100 + ps.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 5, 9}},
    {u"Structure Point\n  Integer x := 3\n  Real r := 0.5\nEndStruct\n"
     u"Function f(Integer n)\n  Array ps\n  Point kept\n  kept.x := n\n  For i := 0 To n\n    kept.x += i\n    ps += kept\n"
     u"    kept.r += 1.5\n  Next\n  ps += kept\n  For i := 0 To n - 1\n    Point p\n    p.x := i\n    ps += p\n    ps += p\n"
     u"  Next\n  For k := 0 To ps.GetLength() - 1\n    If (k % 2 == 0)\n      ps[k].x += 100\n    EndIf\n  Next\n"
     u"  Integer t := kept.x * 1000\n  For k := 0 To ps.GetLength() - 1\n"
     u"    t := (t * 5 + ps[k].x + Integer(ps[k].r)) % 1000003\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 4, 8}},
    {u"Structure Point\n  Integer x := 3\n  Real r := 0.5\nEndStruct\n"
     u"Function f(Integer n)\n  Array ps\n  Array qs\n  For i := 0 To n - 1\n    Point a\n    Point b\n    a.x := i\n"
     u"    b.x := i * 2\n    qs += b\n    ps += a\n  Next\n  For i := 0 To n - 1\n    Point c\n    Point d\n    c.x := i + 5\n"
     u"    d.r := i * 0.5\n    ps += c\n    qs += d\n  Next\n  Integer t := 0\n  For i := 0 To n - 1\n    Array local\n"
     u"    Point e\n    e.x := i * 3\n    local += e\n    e.x += 1\n    local += e\n    t += local[0].x + local[1].x * 2\n"
     u"  Next\n  For e | ps[k]\n    t := (t * 3 + e.x + Integer(e.r * 4.0)) % 1000003\n  Next\n"
     u"  For e | qs[k]\n    t := (t * 5 + e.x + Integer(e.r * 4.0)) % 1000003\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 3, 7}},
    // Locals made again in every turn and changed in it (members stored, a String member replaced
    // and grown, a member function storing into them), each new one holding its initialisers; two
    // declarations of one type in nested loops, and one made in a callee called from the body.
    {u"Structure Point\n  Integer x := 3\n  Real r := 0.5\n  String name := \"pt\"\nEndStruct\n"
     u"Function Point::grow(Real by)\n  this.r += by\n  this.x += this.name.GetLength()\n  Return this.x + 0\nEndFunc\n"
     u"Function g(Integer k)\n  Point q\n  q.x += k\n  Integer t := q.grow(0.25)\n  t += q.x\n  Return t\nEndFunc\n"
     u"Function f(Integer n)\n  Integer t := 0\n  For i := 0 To n - 1\n    Point p\n    t += p.grow(0.5)\n"
     u"    t := (t * 3 + p.x) % 1000003\n    p.x += i\n    p.name := \"long name\"\n    p.name += String(i)\n"
     u"    t += p.grow(1.5)\n    t += g(i)\n    For j := 0 To i % 3\n      Point inner\n      t += inner.grow(0.125)\n"
     u"      t += inner.x\n      inner.x := 1000\n    Next\n    p.x := -5\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 6}},
};

TEST_F(TranslatedCallProgramTest, StructuresMadeAndAppendedInLoopsGiveTheGeneralResults) {
  ExpectTranslatedAlike(kStructureMakingFunctions);
  for (const auto& c : kStructureMakingFunctions)
    EXPECT_GT(TranslatedRuns(c.source, 6), 0u) << &c - kStructureMakingFunctions;
}

// Member functions called on structure variables of the run: one made anew in each round of a
// loop (its members set before the call), two of one type called in turn, and members given a
// value of another type or a longer text between calls.
const TranslatedCase kStructureVariableCalls[] = {
    {u"Structure Mover\n  Real x := 0.0\n  Real vx := 1.0\n  Integer hp := 3\n  String kind := \"orc\"\nEndStruct\n"
     u"Function Mover::step(Real dt)\n  this.x += this.vx * dt\n  this.hp -= 1\n"
     u"  Return this.hp * 10 + this.kind.GetLength()\nEndFunc\n"
     u"Function f(Integer n)\n  Integer total := 0\n  Mover a\n  Mover b\n  b.vx := 2.5\n  b.kind := \"troll\"\n"
     u"  For i := 1 To n\n    Mover m\n    m.hp := i\n    m.vx := i * 0.5\n    total += m.step(1.0)\n"
     u"    total += a.step(0.5) + b.step(0.25)\n    total += a.step(0.5)\n    If (i % 3 == 0)\n      a.kind := i\n"
     u"    EndIf\n    If (i % 4 == 0)\n      b.hp := 0.5 * i\n    EndIf\n    Real x := m.x\n    total += Integer(x * 4.0)\n"
     u"  Next\n  Real ax := a.x\n  Real bx := b.x\n  Return total * 100 + Integer(ax + bx)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 5, 13}},
    {u"Structure Pair\n  Integer a := 1\n  Integer b := 2\n  String name := \"p\"\nEndStruct\n"
     u"Function Pair::sum()\n  this.a += this.b\n  Return this.a + this.name.GetLength()\nEndFunc\n"
     u"Function f(Integer n)\n  Pair p\n  Pair q\n  q.b := 7\n  q.name := \"longer\"\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += p.sum()\n    If (i % 2 == 0)\n      String longer := p.name + \"x\"\n      p.name := longer\n    EndIf\n"
     u"    total += q.sum() * 3 + p.sum()\n"
     u"  Next\n  Return total\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 9}},
};

TEST_F(TranslatedCallProgramTest, MemberCallsOnStructureVariablesGiveTheGeneralResults) {
  for (const auto& c : kStructureVariableCalls) {
    for (int32_t argument : c.arguments) Both(c.source, argument);
    EXPECT_TRUE(Translates(c.source, c.function)) << &c - kStructureVariableCalls;
    EXPECT_GT(TranslatedRuns(c.source, 4), 0u) << &c - kStructureVariableCalls;
  }
}

// The methods of Integers, Reals and Strings that only give a value, and texts read as numbers:
// their edge cases (counts past the text, negative counts and starts, radixes and widths, NaNs,
// arguments of the other number type) give what the methods' handlers give, on translated runs.
const char16_t kTextCode[] =
    u"Function code(String s)\n  Integer h := s.GetLength()\n  For k := 0 To s.GetLength() - 1\n"
    u"    h := h * 31 + s.Char(k)\n  Next\n  Return h\nEndFunc\n";
const std::u16string kValueMethodSources[] = {
    std::u16string(kTextCode) +
        u"Function f(Integer n)\n  String s := \"The quick brown fox \" + String(n) + \" jumps\"\n"
        u"  Integer h := code(s.Left(n)) + code(s.Right(n - 3)) * 3 + code(\"abc\".Left(n))\n"
        u"  h := h * 7 + code(s.Middle(n)) + code(s.Middle(n, 4)) * 5 + code(s.Middle(n - 2, -1)) + code(s.Middle(2, n * 1000))\n"
        u"  h := h * 7 + s.Find(\"o\") + s.Find(\"o\", n) * 11 + s.Find(\"\", n) * 13 + s.Find(\"fox\", -1) * 17\n"
        u"  h := h * 7 + s.Find(String(n)) * 19 + s.Char(n) + s.Char() + s.Char(-1) * 3 + s.Char(1.6)\n"
        u"  Array words := {\"alpha\", \"be ta\", \"\"}\n  For w | words[k]\n"
        u"    h := h * 7 + w.Find(\" \") + code(w.Middle(1, 2)) + words[k].Find(\"a\", 1)\n  Next\n"
        u"  s := s.Middle(4)\n  Return h * 7 + code(s)\nEndFunc\n"
        u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To 2\n    t += f(n + i)\n  Next\n  Return t\nEndFunc\n",
    std::u16string(kTextCode) +
        u"Function f(Integer n)\n  Integer h := code(n.Format()) + code(n.Format(16)) * 3 + code(n.Format(2, 12)) * 5\n"
        u"  h := h * 7 + code(n.Format(-16, 6)) * 7 + code(n.Format(10, 300)) + code(n.Format(1.7, 3.2))\n"
        u"  h := h * 7 + n.Abs() + (n - 5).Abs() * 3 + n.TestBit(2) * 5 + n.TestBit(40) + code(n.Char())\n"
        u"  Return h\nEndFunc\n"
        u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To 2\n    t += f(n + i)\n  Next\n  Return t\nEndFunc\n",
    u"Function f(Integer n)\n  Real x := n * 0.25 + 0.5\n"
    u"  Real s := x.Sqrt() + x.Sin() * 3.0 + x.Cos() + x.Tan() + x.Abs() + x.Pi()\n"
    u"  s := s + x.Log() + x.Log(2) + x.Log(2.5) + x.Power(2) + x.Power(0.5) + x.ATan() + x.ATan(-1.5)\n"
    u"  Real y := n * 0.01\n  s := s + y.ASin() + y.ACos()\n  Return Integer(s * 1000.0)\nEndFunc\n"
    u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To 2\n    t += f(n + i)\n  Next\n  Return t\nEndFunc\n",
    u"Function f(Integer n)\n  Array texts := {\"12\", \"1FH\", \"x\", \"2.5\", \" -7\", \"\"}\n  Integer h := n\n"
    u"  For t | texts[k]\n    Integer a := t\n    Real r := t\n"
    u"    h := h * 31 + a + Integer(t) * 3 + Integer(Real(t) * 10.0) + Integer(r * 100.0)\n  Next\n"
    u"  String mine := String(n)\n  Integer b\n  b := mine\n  Return h + b\nEndFunc\n"
    u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To 2\n    t += f(n + i)\n  Next\n  Return t\nEndFunc\n",
    // The parts of file paths, and the methods that change the value they are called on (a copy
    // of the variable taken before the change keeps the old value).
    std::u16string(kTextCode) +
        u"Function f(Integer n)\n  Array paths := {\"a\\\\b/c.d.e\", \"name\", \".hidden\", \"dir/\", \"\", \"x.\"}\n"
        u"  Integer h := n\n  For p | paths[k]\n    h := h * 7 + code(p.ParseFileDirectory()) + code(p.ParseFileName()) * 3\n"
        u"    h := h * 7 + code(p.ParseFileTitle()) + code(p.ParseFileExtension()) * 5\n  Next\n"
        u"  String s := \"  Mixed Case \" + String(n) + \"\\t \"\n  Integer before := code(s)\n  s.TrimLeft()\n"
        u"  h := h * 7 + code(s) + before\n  s.TrimRight()\n  h := h * 7 + code(s)\n  s.MakeUpper()\n  h := h * 7 + code(s)\n"
        u"  s.MakeLower()\n  String t := \"   \"\n  t.TrimLeft()\n  String u := \"\"\n  u.TrimRight()\n  u.MakeUpper()\n"
        u"  h := h * 7 + code(s) + code(t) + code(u) + code(String(n).MakeUpper())\n  Integer k := n\n"
        u"  h := h * 7 + k.SetBit(3) + k * 3 + k.ResetBit(n % 5) + k.RotateLeft(33) + k.RotateRight(n) + k.ShiftLeft(4)\n"
        u"  h := h * 7 + k.ShiftRight(2) + k + (k + 1).SetBit(0) + k.TestBit(2)\n  Return h\nEndFunc\n"
        u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To 2\n    t += f(n + i)\n  Next\n  Return t\nEndFunc\n",
};

TEST_F(TranslatedCallProgramTest, ValueMethodsAndTextsReadAsNumbersGiveTheGeneralResults) {
  const int32_t arguments[] = {0, 3, 7, 25, 40, -2, -8, 100000, 2147483645, INT32_MIN};
  for (const std::u16string& source : kValueMethodSources) {
    EXPECT_TRUE(Translates(source.c_str(), u"f")) << &source - kValueMethodSources;
    for (int32_t argument : arguments) Both(source.c_str(), argument);
    // The call of run, f's calls within it, ran on the translation to its end.
    EXPECT_EQ(TranslatedRuns(source.c_str(), 3), 1u) << &source - kValueMethodSources;
  }
}

// Texts compared with literals, as branches and as values, with every comparison and literals
// before, after, inside and equal to them; a function's text result stored into a variable that
// the next turn changes and compares again.
const TranslatedCase kTextsAgainstLiterals[] = {
    {u"Function next(String state, Integer seen)\n  If (state == \"idle\")\n    If (seen > 1)\n      Return \"chase\"\n"
     u"    EndIf\n    Return \"patrol\"\n  ElseIf state == \"patrol\"\n    Return \"idle\"\n  ElseIf state != \"\"\n"
     u"    Return \"\"\n  EndIf\n  Return \"idle\"\nEndFunc\n"
     u"Function f(Integer n)\n  String state := \"idle\"\n  Integer t := 0\n  For k := 0 To n\n"
     u"    state := next(state, (k * 7 + n) % 4)\n    t := t * 3 + state.GetLength()\n"
     u"    t += (state < \"idle\") + (state <= \"patrol\") * 2 + (state > \"id\") * 4 + (state >= \"\") * 8\n"
     u"    t += (state == \"chase\") * 16 + (state != \"chas\") * 32\n    If (state > \"chaser\")\n      t += 1\n"
     u"    EndIf\n    t := t % 1000003\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 5, 30}},
};

TEST_F(TranslatedCallProgramTest, TextsComparedWithLiteralsGiveTheGeneralResults) {
  ExpectTranslatedAlike(kTextsAgainstLiterals);
  EXPECT_EQ(TranslatedRuns(kTextsAgainstLiterals[0].source, 5), 1u);
}

// Elements of a run's Hash and members of its structures read as values into Real and String
// variables and used in expressions: Reals, Integers widened into Reals, texts; an element holding
// another type (a text read into a Real, a Real into a String) for some arguments.
const TranslatedCase kValueReads[] = {
    {u"Function f(Integer n)\n  Hash h\n  h[\"speed\"] := 2.5\n  h[\"count\"] := n\n  h[\"name\"] := \"ogre\"\n"
     u"  If (n == 7)\n    h[\"speed\"] := \"fast\"\n  EndIf\n  If (n == 8)\n    h[\"name\"] := 0.5\n  EndIf\n"
     u"  Real total := 0.0\n  Integer letters := 0\n  For i := 1 To n\n    Real speed := h[\"speed\"]\n"
     u"    Real count := h[\"count\"]\n    String name := h[\"name\"]\n    total += speed * count + i\n"
     u"    letters += name.GetLength()\n    h[\"speed\"] := speed + 0.25\n    h[\"name\"] := name + \"!\"\n  Next\n"
     u"  Return Integer(total * 4.0) * 1000 + letters\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 5, 7, 8}},
    {u"Structure Hero\n  Real speed := 1.5\n  Integer level := 3\n  String title := \"sir\"\nEndStruct\n"
     u"Function f(Integer n)\n  Hero h\n  Real sum := 0.0\n  Integer letters := 0\n  For i := 1 To n\n"
     u"    h.speed += 0.5\n    Real speed := h.speed\n    Real level := h.level\n    String title := h.title\n"
     u"    sum += speed * level + h.speed\n    letters += title.GetLength() + h.title.GetLength()\n"
     u"    If (h.title == \"sir\")\n      h.title := \"lord\"\n    EndIf\n  Next\n"
     u"  Return Integer(sum * 8.0) * 100 + letters\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 6}},
};

TEST_F(TranslatedCallProgramTest, HashElementsAndStructureMembersReadAsValues) {
  ExpectTranslatedAlike(kValueReads);
  // One run each, the reads made within it, where every element holds the type read.
  EXPECT_EQ(TranslatedRuns(kValueReads[0].source, 5), 1u);
  EXPECT_EQ(TranslatedRuns(kValueReads[1].source, 6), 1u);
}

// Structures kept in a run's Hash: stored under new keys and over ones held already, under keys
// read from an Array; their Integer members read and changed by every Store (a Real among them),
// a member that is a Real (read as the Real its structure declares) and a key that holds nothing
// (the general path's error).
const TranslatedCase kStructuresInAHash[] = {
    {u"Structure Item\n  Integer count := 0\n  Integer weight := 1\n  Real price := 0.5\nEndStruct\n"
     u"Function f(Integer n)\n  Hash bag\n  Array names := {\"sword\", \"shield\", \"gem\"}\n  For k := 0 To 2\n"
     u"    Item it\n    it.weight := k + 2\n    bag[names[k]] := it\n    it.count := 40\n  Next\n  Item over\n"
     u"  over.count := n\n  bag[\"gem\"] := over\n  Integer t := 0\n  For i := 0 To n + 5\n    String name := names[i % 3]\n"
     u"    bag[name].count += i % 4\n    bag[name].count *= 2\n    bag[name].weight -= 1.6\n    If (bag[name].count > 30)\n"
     u"      Integer w := bag[name].count % 7 + bag[\"sword\"].weight\n      bag[name].count := w\n      t += 1\n"
     u"    EndIf\n  Next\n"
     u"  For k := 0 To bag.GetLength() - 1\n    t := t * 31 + bag[k].count * bag[k].weight\n  Next\n"
     u"  If (n == 7)\n    t += Integer(bag[\"gem\"].price * 10.0)\n  EndIf\n  If (n == 9)\n    t += bag[\"none\"].count\n  EndIf\n"
     u"  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 4, 7, 9, 30}},
};

TEST_F(TranslatedCallProgramTest, StructuresInAHashGiveTheGeneralResults) {
  ExpectTranslatedAlike(kStructuresInAHash);
  EXPECT_EQ(TranslatedRuns(kStructuresInAHash[0].source, 4), 1u);
  // The run that reads a Real member reads it as one.
  EXPECT_EQ(TranslatedRuns(kStructuresInAHash[0].source, 7), 1u);
}

// Plug-ins are asked for objects of the names the machine does not know, before a structure is made:
// with one attached, every structure is asked for again, on the translation too, even one whose
// function was translated before the plug-in came.
TEST_F(TranslatedCallProgramTest, WithAPlugInAttachedEveryStructureIsAskedFor) {
  const char16_t* source =
      u"Structure Point\n  Integer x := 1\n  Integer y := 2\nEndStruct\n"
      u"Function f(Integer n)\n  Array ps\n  For i := 1 To n\n    Point p\n    p.x += i\n    ps += p\n  Next\n"
      u"  For i := 1 To n\n    Point q\n    q.y += i\n  Next\n  Integer t := 0\n  For e | ps[k]\n    t += e.x * 100 + e.y\n"
      u"  Next\n  Return t\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  static int asked = 0;
  static const QVTPluginHooks declining = {
      nullptr, nullptr,
      [](QVTContext*, const char16_t* name) -> QVTObject* {
        if (std::u16string(name) == u"Point") ++asked;
        return nullptr;
      },
      nullptr};
  QVTEnvironment environment;
  QVTContext machine;
  machine.environment = &environment;
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  SetPluginHooks(&declining);
  for (const int plugins : {0, 1, 0}) {
    if (plugins != 0) environment.pluginModules.Add(new QVTEnvironment::EPluginModule);
    while (plugins == 0 && environment.GetPluginCount() != 0) {
      delete environment.GetPlugin(0);
      environment.pluginModules.RemoveBetween(0, 1);
    }
    for (int k = 0; k < 2; ++k) {
      asked = 0;
      const uint64_t runs = machine.TranslatedRunCount();
      EXPECT_EQ(Result(Called(&machine, &image, 4)), " => 1408") << plugins;
      // (With none attached, the plug-in layer answers for nobody: whether it is asked is not told.)
      if (plugins != 0) {
        EXPECT_EQ(asked, 8);
      }
      EXPECT_EQ(machine.TranslatedRunCount() > runs, plugins == 0);
    }
  }
  machine.Reset(true);
  InstallPluginLayer();
}

// Members read and stored through elements, where what an earlier access found of another member,
// another element or another Array must not answer: a structure of more members than an element
// keeps entries for (a and e, b and f sharing one; c a String grown in place), elements read out
// of order, a member function storing into the members between the reads, an element given to a
// structure variable by its Move, and a second Array of a type holding members of the same names
// at other positions and of other types.
const TranslatedCase kElementMemberFunctions[] = {
    {u"Structure Wide\n  Integer a := 1\n  Real b := 0.5\n  String c := \"c\"\n  Integer d := 4\n  Integer e := 5\n"
     u"  Real f := 1.25\nEndStruct\n"
     u"Structure Other\n  Real a := 0.75\n  Integer e := 9\nEndStruct\n"
     u"Function Wide::bump(Integer by)\n  this.e += by\n  this.a -= 1\n  this.f += 0.5\n  Return this.a + 0\nEndFunc\n"
     u"Function f(Integer n)\n  Array ws\n  Array os\n  For i := 0 To n - 1\n    Wide w\n    w.a := i\n    w.e := i * 3\n"
     u"    w.f := i * 0.5\n    ws += w\n    Other o\n    o.e := i * 11\n    os += o\n  Next\n  Integer t := 0\n"
     u"  For k := 0 To n - 1\n    ws[k].e += ws[k].a % 7\n    ws[k].a += ws[k].e\n    ws[k].f += ws[k].b\n"
     u"    ws[k].c += \"x\"\n    os[k].e += ws[k].e\n    os[k].a += ws[k].f\n    t := (t * 7 + ws[k].a + ws[k].e + ws[k].d) % 1000003\n"
     u"    t := (t + Integer(ws[k].f * 4.0) + os[k].e + Integer(os[k].a * 4.0)) % 1000003\n  Next\n"
     u"  For k := 0 To n - 1\n    Integer j := (k * 3 + 1) % n\n    t := (t * 3 + ws[j].e - ws[k].a) % 1000003\n"
     u"    t += ws[j].bump(k)\n    t := (t * 5 + ws[j].e + ws[j].a + Integer(ws[j].f)) % 1000003\n    Wide copy := ws[j]\n"
     u"    copy.e += 1000\n    ws[k].e += ws[j].e + copy.e\n    String s := ws[k].c\n    t += s.GetLength() + ws[k].e % 97\n  Next\n"
     u"  For e | ws[k]\n    t := (t * 3 + e.a + e.e + Integer(e.f * 2.0)) % 1000003\n  Next\n"
     u"  For e | os[k]\n    t := (t * 3 + e.e + Integer(e.a * 8.0)) % 1000003\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 2, 5, 9}},
};

TEST_F(TranslatedCallProgramTest, ElementMembersKeptPerElementGiveTheGeneralResults) {
  ExpectTranslatedAlike(kElementMemberFunctions);
  for (const auto& c : kElementMemberFunctions) EXPECT_GT(TranslatedRuns(c.source, 5), 0u) << &c - kElementMemberFunctions;
}

// The same text key taken at one site after another, then changed between two sites; an element
// replaced by another structure, keys put in before the others (moving them all), the Hash emptied
// and filled again in another order, all between accesses of the same sites; at the end an element
// that became a plain value (the general path's error) or a key held nowhere.
TEST_F(TranslatedCallProgramTest, HashElementsFoundBeforeAreLookedForAgainWhenTheyChanged) {
  const char16_t* source =
      u"Structure Item\n  Integer count := 0\n  Integer weight := 1\nEndStruct\n"
      u"Function f(Integer n)\n  Hash bag\n  Array names := {\"sword\", \"shield\", \"gem\", \"arrow\"}\n"
      u"  For k := 0 To 3\n    Item it\n    it.weight := k + 2\n    bag[names[k]] := it\n  Next\n"
      u"  Integer t := 0\n  For i := 0 To n + 8\n    String name := names[i * 3 % 4]\n    bag[name].count += i\n"
      u"    If (i % 5 == 2)\n      Item other\n      other.count := 100 + i\n      bag[name] := other\n    EndIf\n"
      u"    If (i % 7 == 3)\n      Item early\n      early.weight := i\n      bag[\"a\" + String(i)] := early\n    EndIf\n"
      u"    If (i == 9)\n      bag.RemoveAll()\n      For k := 0 To 3\n        Item again\n        again.weight := k * 10\n"
      u"        bag[names[3 - k]] := again\n      Next\n    EndIf\n"
      u"    t := t * 31 + bag[name].count * 7 + bag[name].weight\n    name := names[(i + 1) % 4]\n"
      u"    t := t * 31 + bag[name].count\n    bag[name].weight += 1\n  Next\n"
      u"  If (n == 5)\n    bag[\"gem\"] := 5\n  EndIf\n  If (n == 6)\n    t += bag[\"none\"].count\n  EndIf\n"
      u"  Return t * 31 + bag[\"gem\"].count + bag.GetLength()\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"f"));
  // The runs give results, and the errors stand where the general path meets them.
  const struct {
    int32_t n;
    bool result;
  } runs[] = {{0, true}, {2, true}, {5, false}, {6, false}, {12, true}};
  for (const auto& run : runs) EXPECT_EQ(Both(source, run.n).rfind(" => ", 0) == 0, run.result) << run.n;
  EXPECT_EQ(TranslatedRuns(source, 2), 1u);
  EXPECT_EQ(TranslatedRuns(source, 12), 1u);
}

// Text keys taken at one site after another, under the same keys in a second Hash, with keys put in
// front between the visits (moving every position), and the two Hashes made anew in each round in
// another order of keys (new objects where the old ones stood): every look-up is the Hash's own.
TEST_F(TranslatedCallProgramTest, TextKeysFoundBeforeAreTakenOnlyWhereTheirHashStillHoldsThem) {
  const char16_t* source =
      u"Function f(Integer n)\n  Integer t := 0\n  For round := 0 To 2\n    Hash h\n    Hash g\n"
      u"    h.SetDefaultElement(0)\n    For i := 0 To n - 1\n      String key := \"k\" + String((i * 7 + round * 3) % 11)\n"
      u"      h[key] += i\n      Integer v := h[key] * 2 + round\n      g[key] := v\n      If (i % 5 == 1)\n"
      u"        h[\"a\" + String(i)] := 1\n      EndIf\n      t := (t * 31 + h[key] + g[key]) % 1000003\n    Next\n"
      u"    t += h.GetLength() * 100 + g.GetLength()\n  Next\n  Return t\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"f"));
  for (const int32_t n : {0, 1, 5, 30, 400}) Both(source, n);
  EXPECT_EQ(TranslatedRuns(source, 30), 1u);
  EXPECT_EQ(Result(Both(source, 5)), " => 042C90H");
}

// A Hash element replaced, turn by turn, by structures of two types that hold members of the same
// names at other positions, the Hash emptied between them (new structures where the old ones
// stood): each member read is the one the element holds now.
TEST_F(TranslatedCallProgramTest, MembersOfAReplacedHashElementAreFoundInTheNewOne) {
  const char16_t* source =
      u"Structure Item\n  Integer count := 0\n  Integer weight := 1\nEndStruct\n"
      u"Structure Other\n  Integer aaa := 5\n  Integer weight := 7\n  Integer count := 9\nEndStruct\n"
      u"Function f(Integer n)\n  Hash bag\n  Integer t := 0\n  For i := 0 To n - 1\n    If (i % 2 == 0)\n"
      u"      Item it\n      it.count := i\n      bag[\"x\"] := it\n    Else\n      Other o\n      o.count := i * 3\n"
      u"      bag[\"x\"] := o\n    EndIf\n    t := t * 7 % 100003 + bag[\"x\"].count + bag[\"x\"].weight * 10\n"
      u"    bag[\"x\"].count += 1\n    t += bag[\"x\"].count\n    bag.RemoveAll()\n  Next\n  Return t\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"f"));
  for (const int32_t n : {1, 4, 9}) Both(source, n);
  EXPECT_EQ(TranslatedRuns(source, 9), 1u);
}

// Global Integers and Reals read and written in runs, and the system functions that only read,
// called within them.
class TranslatedGlobalsTest : public TranslatedCallProgramTest {
 protected:
  // The outcomes of run(argument) made twice on one machine (the second sees the globals the first
  // left), each followed by the global space.
  static std::string Twice(const char16_t* source, int32_t argument, bool translated, uint64_t* runs = nullptr) {
    QVTContext machine;
    machine.translatedCalls = translated;
    QVTExecutionImage image;
    if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
    std::string outcome;
    if (const char* error = machine.Initialize(&image, true)) return error;
    for (int pass = 0; pass < 2; ++pass) {
      outcome += Called(&machine, &image, argument);
      outcome += " | globals " + DumpText(&image.globalSpace, &machine) + "\n";
    }
    if (runs != nullptr) *runs = machine.TranslatedRunCount();
    machine.Reset(true);
    return outcome;
  }
  static std::string BothTwice(const char16_t* source, int32_t argument) {
    std::string general = Twice(source, argument, false);
    EXPECT_EQ(Twice(source, argument, true), general) << "argument " << argument;
    return general;
  }
};

// A run that wrote globals and is then dropped (an error no Try of its catches, too deep a
// recursion) gives them back before the general path makes the call again, which then writes
// them once.
TEST_F(TranslatedGlobalsTest, GlobalsWrittenInRunsHoldWhatTheGeneralPathLeaves) {
  const char16_t* source =
      u"Integer g := 0\nReal h := 0.5\nInteger calls := 0\n"
      u"Function bump(Integer n)\n  g += n\n  h += 0.25 * n\n  h *= 1.5\n  calls := calls + 1\n  Return g % 100000\nEndFunc\n"
      u"Function down(Integer n)\n  g -= 1\n  If (n == 0)\n    Return 0\n  EndIf\n  Return down(n - 1)\nEndFunc\n"
      u"Function run(Integer n)\n  Integer t := 0\n  For i := 1 To n\n    t += bump(i) % 1000\n"
      u"    If (g > 50)\n      g := g - 50 + h\n    EndIf\n  Next\n"
      u"  If (n == 3)\n    t := t / (n - 3)\n  EndIf\n"
      u"  If (n == 5)\n    t += down(5000)\n  EndIf\n"
      u"  Try\n    If (n == 7)\n      t += 1 / (n - 7)\n    EndIf\n  Catch (Integer code, String text)\n    g += 1000\n  EndTry\n"
      u"  Return t + g + Integer(h) + calls\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"run"));
  EXPECT_TRUE(Translates(source, u"bump"));
  for (int32_t n : {0, 2, 3, 5, 7, 12}) BothTwice(source, n);
  // Without the error and the deep recursion both calls ran translated to their end.
  uint64_t runs = 0;
  Twice(source, 12, true, &runs);
  EXPECT_EQ(runs, 2u);
  EXPECT_NE(BothTwice(source, 3).find("零除算"), std::string::npos);
}

TEST_F(TranslatedGlobalsTest, GlobalsOfOtherTypesOrReplacedKeepToTheGeneralPath) {
  const RefusedCase refused[] = {
      // A global Hash operated on itself (the copy the Operate takes), a String global's method
      // that may change it.
      {u"String s := \"ab\"\nFunction f(Integer n)\n  s.MakeUpper()\n  Return n\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Hash a\nFunction f(Integer n)\n  a[\"k\"] := n\n  Return n + (a + a).GetLength()\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
  // A global that was an Integer when its function was translated and holds a Real when it runs
  // again: the run takes the general path.
  const char16_t* source =
      u"Integer g := 2\nFunction f(Integer n)\n  g += n\n  Return g * 2\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0) + f(n + 1)\nEndFunc\n";
  std::string outcomes[2];
  for (bool translated : {false, true}) {
    QVTContext machine;
    machine.translatedCalls = translated;
    QVTExecutionImage image;
    ASSERT_EQ(CompileAndLink(&image, source), "");
    ASSERT_EQ(machine.Initialize(&image, true), nullptr);
    std::string& outcome = outcomes[translated ? 1 : 0];
    outcome = Called(&machine, &image, 1);
    ASSERT_NE(image.globalSpace.SetElement(0, new QVTReal(1.25)), nullptr);
    outcome += Called(&machine, &image, 1);
    outcome += DumpText(&image.globalSpace, &machine);
    EXPECT_EQ(machine.TranslatedRunCount(), translated ? 1u : 0u);
    machine.Reset(true);
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
  EXPECT_NE(outcomes[0].find("4.25"), std::string::npos) << outcomes[0];
}

TEST_F(TranslatedGlobalsTest, SystemFunctionsThatOnlyReadRunInTheTranslation) {
  const char16_t* source =
      u"Function frames(Integer n)\n  Integer start := GetCurrentTime()\n  Integer seen := 0\n"
      u"  For i := 1 To n\n    If (GetCurrentTime() - start >= 0)\n      seen += 1\n    EndIf\n"
      u"    seen += GetSystemPerformance(5) + GetSystemPerformance(i % 2) * 0 + GetSystemPerformance() * 0\n  Next\n"
      u"  Return seen * 10 + GetSystemPerformance(1)\nEndFunc\n"
      u"Function run(Integer n)\n  Return frames(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"frames"));
  for (int32_t n : {0, 3, 40}) Both(source, n);
  EXPECT_EQ(TranslatedRuns(source, 40), 1u);
  const RefusedCase refused[] = {
      // Effects, results that are structures, argument counts the handlers refuse, a text kind.
      {u"Function f(Integer n)\n  Return n + Sleep(0)\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n", u"f"},
      {u"Function f(Integer n)\n  Return n + SetSystemPerformance(7, n)\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Function f(Integer n)\n  Reference t := GetLocalTime()\n  Return n\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Function f(Integer n)\n  Return n + GetCurrentTime(1) * 0\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Function f(Integer n)\n  Return n + GetSystemPerformance(1, 2)\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Function f(Integer n)\n  Return n + GetSystemPerformance(\"1\")\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
  // An image function of the same name is the one called.
  const char16_t* own =
      u"Function GetCurrentTime()\n  Return 7\nEndFunc\n"
      u"Function f(Integer n)\n  Return n + GetCurrentTime()\nEndFunc\nFunction run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(own, u"f"));
  EXPECT_EQ(Result(Both(own, 5)), " => 12");
}

// A handler table installed after the translation was made: the run no longer takes the value
// itself, and the plain call reaches the new handler.
const char* FixedTime(QVTContext* ctx) {
  QVTObject* result = ctx->NewIntegerObject(77);
  return result != nullptr ? ctx->PushObject(result) : "no object";
}

TEST_F(TranslatedGlobalsTest, AnotherHandlerTableIsTakenByTheRunsAfterIt) {
  const char16_t* source =
      u"Function f(Integer n)\n  Integer t := 0\n  For i := 1 To n\n    t := GetCurrentTime()\n  Next\n  Return t\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  QVTContext machine;
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  Called(&machine, &image, 3);
  EXPECT_EQ(machine.TranslatedRunCount(), 1u);
  QVTSystemFunction handlers[kSystemFunctionCount];
  for (uint32_t i = 0; i < kSystemFunctionCount; ++i) handlers[i] = g_SystemFunctionHandlers[i];
  handlers[kGetCurrentTime] = FixedTime;
  SetSystemFunctionTable(handlers, kSystemFunctionCount);
  const std::string outcome = Called(&machine, &image, 3);
  InstallSystemFunctions();
  EXPECT_EQ(Result(outcome), " => 77");
  machine.Reset(true);
}

// Functions whose Returns of computed values give one number type and whose Returns of literals
// give the other (a Real function's Return 0): the calls that reach such a literal are the general
// path's, whose caller then computes with an Integer where it computed with a Real.
TEST_F(TranslatedCallProgramTest, LiteralReturnsOfTheOtherNumberTypeTakeTheGeneralPath) {
  const TranslatedCase cases[] = {
      {u"Function ratio(Real a, Real b)\n  If (b == 0.0)\n    Return 0\n  EndIf\n  Return a / b\nEndFunc\n"
       u"Function run(Integer n)\n  Real t := 0.0\n  Integer k := 0\n  For i := 0 To 9\n"
       u"    t += ratio(i * 1.0, (i - n) * 1.0) / 2 + 0.75\n    k += ratio(3.0, i - n) / 2\n  Next\n"
       u"  Return Integer(t * 1000.0) + k\nEndFunc\n",
       u"run", {-1, 3, 20}},
      {u"Function level(Integer n)\n  If (n > 100)\n    Return 1.5\n  EndIf\n  If (n < -5)\n    Return 2\n  EndIf\n"
       u"  Return n * 3\nEndFunc\n"
       u"Function run(Integer n)\n  Return level(n) / 2 + level(n + 90) + level(-n)\nEndFunc\n",
       u"run", {0, 7, 12, 200}},
      // Only literals, of both types: the last one in the code tells the function's type.
      {u"Function pick(Integer n)\n  If (n % 2 == 0)\n    Return 4\n  EndIf\n  Return 0.5\nEndFunc\n"
       u"Function run(Integer n)\n  Return pick(n) / 3 + pick(n + 1) * 0\nEndFunc\n",
       u"run", {0, 1, 2}},
      // Returns of computed values of both types: the last one in the code is the function's.
      {u"Function half(Integer n)\n  If (n > 5)\n    Return n * 2\n  EndIf\n  Return n * 0.5\nEndFunc\n"
       u"Function run(Integer n)\n  Return half(n) / 4 + half(n + 3) / 4\nEndFunc\n",
       u"half", {1, 3, 9}},
      // Returns of no value and of a literal.
      {u"Function note(Integer n)\n  If (n > 3)\n    Return\n  EndIf\n  Return 5\nEndFunc\n"
       u"Function run(Integer n)\n  Return note(n) + n\nEndFunc\n",
       u"note", {1, 9}},
  };
  ExpectTranslatedAlike(cases);
  // The calls that return the function's own type ran translated to their end.
  EXPECT_EQ(TranslatedRuns(cases[0].source, 20), 1u);
  // The outer run is dropped at the first division by 0.0; the general path's calls then run
  // translated but for those.
  EXPECT_LT(TranslatedRuns(cases[0].source, 3), 20u);
  EXPECT_EQ(Result(Both(cases[1].source, 7)), " => 303");
  EXPECT_EQ(TranslatedRuns(cases[3].source, 1), 1u);
  EXPECT_EQ(Result(Both(cases[1].source, 200)), " => 4.25");
}

// A function that returns a global variable gives its caller the variable itself: a caller within
// a run reads it where it uses it, after the calls made since (as the general path reads through
// the Reference), and can store into it.
TEST_F(TranslatedGlobalsTest, AReturnedGlobalIsReadWhereTheCallerUsesIt) {
  const char16_t* source =
      u"Integer gScore := 5\nReal gTime := 0.5\n"
      u"Function score()\n  Return gScore\nEndFunc\n"
      u"Function time(Integer n)\n  If (n > 2)\n    Return gTime\n  EndIf\n  gTime += 0.25\n  Return gTime\nEndFunc\n"
      u"Function setScore(Integer v)\n  gScore := v\n  Return 0\nEndFunc\n"
      u"Function relay()\n  Return score()\nEndFunc\n"
      u"Function run(Integer n)\n  Integer t := 0\n  For i := 1 To n\n    t += score() + setScore(i * 3) + relay()\n"
      u"    t += Integer(time(i) * 4.0)\n    score() += 2\n  Next\n  Return t + score()\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"run"));
  EXPECT_TRUE(Translates(source, u"time"));
  for (int32_t n : {0, 1, 4}) BothTwice(source, n);
  uint64_t runs = 0;
  Twice(source, 4, true, &runs);
  EXPECT_EQ(runs, 2u);
  // t: 6 i in turn i (score() read after setScore, then relay()) and time's 3, 4, 4, 4; then
  // gScore 12 + 2.
  EXPECT_EQ(Result(Both(source, 4)), " => 89");
  const RefusedCase refused[] = {
      // Returns of two globals, of a global and a value.
      {u"Integer a := 1\nInteger b := 2\nFunction f(Integer n)\n  If (n > 3)\n    Return a\n  EndIf\n  Return b\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Integer a := 1\nFunction f(Integer n)\n  If (n > 3)\n    Return a\n  EndIf\n  Return n * 2\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
}

// String globals read, compared, told their length, given texts and numbers' texts and appended to
// in runs; a dropped run gives them back their texts.
TEST_F(TranslatedGlobalsTest, StringGlobalsTakeTextsInRuns) {
  const char16_t* source =
      u"String gState := \"idle\"\nString gLog := \"\"\nInteger gTurns := 0\n"
      u"Function step(Integer i)\n  If (gState == \"idle\")\n    gState := \"walk\"\n  ElseIf gState == \"walk\"\n"
      u"    gState := i % 3\n  Else\n    gState := \"idle\"\n  EndIf\n  gLog += gState.Left(1)\n"
      u"  If (gLog.GetLength() > 12)\n    gLog := gLog.Right(4) + \"|\"\n  EndIf\n  gTurns += 1\n"
      u"  Return gState.GetLength() + gLog.GetLength()\nEndFunc\n"
      u"Function run(Integer n)\n  Integer t := 0\n  For i := 1 To n\n    t += step(i)\n  Next\n"
      u"  If (n == 5)\n    t := t / (n - 5)\n  EndIf\n  gLog += String(2.5)\n  Return t\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"run"));
  for (int32_t n : {0, 4, 5, 20}) BothTwice(source, n);
  uint64_t runs = 0;
  Twice(source, 20, true, &runs);
  EXPECT_EQ(runs, 2u);
}

// A String global compared with literals (equal, unequal and by order, as a branch and as a value),
// told its length and returned by a function whose callers read it where they use it, after the
// calls made since; a run dropped after it changed the global gives the text back, and a global
// that holds no String when a run reads it keeps the call to the general path.
TEST_F(TranslatedGlobalsTest, StringGlobalsAreComparedAndReturnedWhereTheyAre) {
  const char16_t* source =
      u"String gPhase := \"menu\"\nInteger gTicks := 0\n"
      u"Function phase()\n  Return gPhase\nEndFunc\n"
      u"Function relay()\n  Return phase()\nEndFunc\n"
      u"Function pause(Integer i)\n  gPhase := \"pause\" + String(i % 3)\n  Return 1\nEndFunc\n"
      u"Function advance(Integer i)\n  gTicks += 1\n  If (gPhase == \"menu\")\n    If (i % 5 == 0)\n"
      u"      gPhase := \"play\"\n    EndIf\n  ElseIf gPhase == \"play\"\n    If (i % 3 == 0)\n"
      u"      Return pause(i) + phase().GetLength()\n    EndIf\n  ElseIf gPhase < \"pause1\"\n    gPhase := \"menu\"\n"
      u"  ElseIf gPhase >= \"pause2\"\n    gPhase := \"\"\n  Else\n    gPhase := \"play\"\n  EndIf\n"
      u"  Integer k := 0\n  If (gPhase != \"play\" || i > 40)\n    k := 10\n  EndIf\n"
      u"  String s := relay()\n  s += \"!\"\n"
      u"  Return k + s.GetLength() + gPhase.GetLength()\nEndFunc\n"
      u"Function run(Integer n)\n  Integer t := 0\n  For i := 1 To n\n    t += advance(i)\n"
      u"    If (relay() == \"\")\n      t += 100\n      gPhase := \"menu\"\n    EndIf\n  Next\n"
      u"  If (n == 7)\n    t := t / (n - 7)\n  EndIf\n  Return t + gTicks\nEndFunc\n";
  EXPECT_TRUE(Translates(source, u"run"));
  EXPECT_TRUE(Translates(source, u"phase"));
  for (int32_t n : {0, 1, 7, 30}) BothTwice(source, n);
  uint64_t runs = 0;
  Twice(source, 30, true, &runs);
  EXPECT_EQ(runs, 2u);
  EXPECT_NE(BothTwice(source, 7).find("零除算"), std::string::npos);
  // The String global replaced by an Integer between calls: the general path reads it.
  std::string outcomes[2];
  for (bool translated : {false, true}) {
    QVTContext machine;
    machine.translatedCalls = translated;
    QVTExecutionImage image;
    ASSERT_EQ(CompileAndLink(&image, source), "");
    ASSERT_EQ(machine.Initialize(&image, true), nullptr);
    std::string& outcome = outcomes[translated ? 1 : 0];
    outcome = Called(&machine, &image, 4);
    ASSERT_NE(image.globalSpace.SetElement(0, new QVTInteger(12)), nullptr);
    outcome += Called(&machine, &image, 4);
    outcome += DumpText(&image.globalSpace, &machine);
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
}

// Stores whose value is another look-up: in another Hash, and in the element's own Hash under keys
// put in before the element stored into (a literal's and variables' keys, found again), compound
// ones among them; members of structure elements that a structure default element fills, stored
// from other such members; a Real default element read into a Real variable.
const TranslatedCase kLookUpStores[] = {
    {u"Structure Item\n  Integer count := 0\n  Integer weight := 1\nEndStruct\n"
     u"Function f(Integer n)\n  Hash h\n  Hash g\n  Hash bag\n  Item p\n  p.weight := 3\n  bag.SetDefaultElement(p)\n"
     u"  h.SetDefaultElement(5)\n  g.SetDefaultElement(2)\n  Hash r\n  r.SetDefaultElement(0.25)\n  String m := \"m\"\n"
     u"  h[m] := 1\n  Real w := 0.0\n  For i := 0 To n - 1\n    String before := \"a\" + String(i)\n"
     u"    h[m] := h[before] + i\n    g[before] := h[m] * 2\n    h[m] += g[before] % 7 + h[before]\n"
     u"    String after := \"z\" + String(i % 3)\n    h[after] := h[m] - h[\"b\" + String(i)]\n"
     u"    bag[m].count := bag[before].count + bag[after].weight\n    bag[after].count += bag[m].count % 11\n"
     u"    h[after] := g[\"q\"]\n    h[\"m\"] -= h[after]\n    w += r[after]\n  Next\n  Integer t := Integer(w * 8.0)\n"
     u"  For k := 0 To h.GetLength() - 1\n    t := t * 31 % 1000003 + h[k]\n  Next\n"
     u"  For k := 0 To bag.GetLength() - 1\n    t := t * 31 % 1000003 + bag[k].count * bag[k].weight\n  Next\n"
     u"  Return t + g.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 1, 7, 30}},
};

TEST_F(TranslatedCallProgramTest, StoresOfOtherLookUpsAndStructureDefaultsGiveTheGeneralResults) {
  ExpectTranslatedAlike(kLookUpStores);
  for (const int32_t n : {1, 7, 30}) EXPECT_EQ(TranslatedRuns(kLookUpStores[0].source, n), 1u) << n;
}

// Hash elements read inside expressions as Reals and texts, whose type no translation can know:
// the first run reads them as Integers and is dropped where a read meets another type; the calls
// after it read each site as the type met there. A site that meets Integers and Reals by turns,
// and one whose texts the translation takes nowhere, keep giving the general path's results.
TEST_F(TranslatedCallProgramTest, HashElementsOfOtherTypesInExpressionsAreReadAsTheirReadsMetThem) {
  const char16_t* source =
      u"Function f(Integer n)\n  Hash h\n  h[\"a\"] := 1.5\n  h[\"b\"] := 2.25\n  h[\"s\"] := \"ab\"\n  h[\"t\"] := \"cde\"\n"
      u"  h[\"i\"] := n\n  Real r := 0.0\n  Integer t := 0\n  For i := 0 To n - 1\n"
      u"    r := r + h[\"a\"] * 2.0 + h[\"b\"] / 4.0\n    String s := h[\"s\"] + h[\"t\"] + String(i % 3)\n"
      u"    t += s.GetLength() + h[\"i\"] % 7\n    If (h[\"s\"] == \"ab\")\n      t += 1\n    EndIf\n"
      u"    If (i % 4 == 3)\n      h[\"m\"] := 0.5\n    Else\n      h[\"m\"] := i\n    EndIf\n    r += h[\"m\"] * 3\n"
      u"  Next\n  Return Integer(r * 4.0) + t\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  const std::string general = Outcome(source, 9, false);
  QVTContext machine;
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  // (The site of Integers and Reals drops every run that meets a Real there.)
  for (int call = 0; call < 8; ++call) EXPECT_EQ(Called(&machine, &image, 9), general) << call;
  machine.Reset(true);
  const char16_t* steady =
      u"Function f(Integer n)\n  Hash h\n  h[\"a\"] := 1.5\n  h[\"c\"] := 0.75\n  h[\"s\"] := \"ab\"\n  Real r := 0.0\n"
      u"  Integer t := 0\n  For i := 0 To n - 1\n    r := r + h[\"a\"] * 2.0\n    r += h[\"a\"] + h[\"c\"]\n"
      u"    String s := h[\"s\"] + String(i % 3)\n"
      u"    t += s.GetLength()\n    If (h[\"s\"] < \"b\")\n      t += 1\n    EndIf\n  Next\n  Return Integer(r * 4.0) + t\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  const std::string once = Outcome(steady, 20, false);
  QVTContext other;
  QVTExecutionImage otherImage;
  ASSERT_EQ(CompileAndLink(&otherImage, steady), "");
  ASSERT_EQ(other.Initialize(&otherImage, true), nullptr);
  for (int call = 0; call < 6; ++call) EXPECT_EQ(Called(&other, &otherImage, 20), once) << call;
  // The runs read as Integers the two elements of the sum (nothing beside them tells another type)
  // are dropped, the calls of f that the general path then makes run on translations that read
  // Reals there.
  EXPECT_GE(other.TranslatedRunCount(), 5u);
  other.Reset(true);
}

// Hash elements that hold Integers on some visits and Reals on others, beside a Real in Real's
// arithmetic (on either side) or to the right of a Real in a comparison, which take an Integer as a
// Real: each read takes either, so that no run is dropped there and every result is the general
// path's (the elements' values differing where an Integer's arithmetic would wrap or truncate).
TEST_F(TranslatedCallProgramTest, HashElementsOfBothNumberTypesBesideRealsRunWithoutDrops) {
  const char16_t* source =
      u"Function f(Integer n)\n  Hash h\n  Real r := 0.5\n  Integer t := 0\n  For i := 0 To n - 1\n"
      u"    If ((i + n) % 3 == 0)\n      h[\"m\"] := 2.75\n    Else\n      h[\"m\"] := 2147483000 + i\n    EndIf\n"
      u"    If (i % 2 == 0)\n      h[\"q\"] := 7\n    Else\n      h[\"q\"] := -0.5\n    EndIf\n"
      u"    r := r * 0.5 + h[\"m\"] * 2.0\n    r := r - 0.25 / h[\"q\"]\n    r += 1.5 - h[\"q\"]\n    Real big := 4000000000.0\n"
      u"    If (big < h[\"m\"] * 2.0)\n      t += 1\n    EndIf\n    If (r >= h[\"q\"])\n      t += 2\n    EndIf\n"
      u"    t := (t * 7 + Integer(r)) % 100003\n  Next\n  Return t + Integer(r * 8.0)\nEndFunc\n"
      u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  for (const int32_t n : {0, 1, 2, 5, 12}) {
    const std::string general = Outcome(source, n, false);
    QVTContext machine;
    QVTExecutionImage image;
    ASSERT_EQ(CompileAndLink(&image, source), "");
    ASSERT_EQ(machine.Initialize(&image, true), nullptr);
    for (int call = 0; call < 4; ++call) EXPECT_EQ(Called(&machine, &image, n), general) << n << " " << call;
    EXPECT_EQ(machine.TranslatedRunCount(), 4u) << n;
    machine.Reset(true);
  }
}

// Array's Swap, Insert, Remove and Find on a function's own Arrays of Integers, Reals and texts (and
// Swap on one of structures): queues served at the front, stacks popped at the back, open lists
// searched, with the methods' edge cases (negative and past-the-end indices, counts of -1 and
// below, a negative start) as the Array's handlers take them.
const TranslatedCase kArrayMethodFunctions[] = {
    {u"Function f(Integer n)\n  Array q\n  Integer t := 0\n  For i := 1 To n\n    q += i * 3 % 11\n"
     u"    If (i % 3 == 0)\n      q.Insert(0, i)\n    EndIf\n    If (q.GetLength() > 4)\n      t := t * 7 + q[0]\n"
     u"      q.Remove(0, 1)\n    EndIf\n    If (i % 5 == 0)\n      t += q[q.GetLength() - 1]\n"
     u"      q.Remove(q.GetLength() - 1, 1)\n    EndIf\n    t := t % 100003\n  Next\n"
     u"  q.Swap(0, q.GetLength() - 1)\n  q.Swap(-1, 0)\n  q.Swap(0, 99)\n"
     u"  t += q.Find(q[1]) * 10 + q.Find(777) + q.Find(q[0], 1) * 3 + q.Find(q[0], -5)\n"
     u"  q.Insert(-3, 5)\n  q.Insert(q.GetLength(), 6)\n  q.Remove(99, 1)\n  q.Remove(1, -2)\n"
     u"  Integer w := q.GetLength()\n  q.Remove(-2, 2)\n  q.Remove(2)\n  Return t * 100 + w * 10 + q.GetLength() + q[0]\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {5, 6, 17, 40}},
    // Reals and texts: inserted, removed, exchanged and found (a text by its units).
    {u"Function f(Integer n)\n  Array r\n  Array s\n  For i := 0 To n\n    r += i * 0.5\n    s += \"w\" + String(i % 4)\n  Next\n"
     u"  r.Insert(1, 9.25)\n  s.Insert(0, \"first\")\n  r.Swap(0, 2)\n  s.Swap(1, s.GetLength() - 1)\n"
     u"  r.Remove(0, 2)\n  s.Remove(s.GetLength() - 2)\n  Integer t := r.Find(1.0) * 100 + s.Find(\"w2\") * 10 + s.Find(\"w\", 1)\n"
     u"  t += s.Find(\"first\", -1) + r.Find(0.5, 99)\n  Real sum := 0.0\n  For i := 0 To r.GetLength() - 1\n    sum += r[i]\n  Next\n"
     u"  String joined := \"\"\n  For i := 0 To s.GetLength() - 1\n    joined += s[i]\n  Next\n"
     u"  Return t * 1000 + Integer(sum * 4.0) + joined.GetLength() + joined.Char(0)\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {3, 4, 9}},
    // An Array of structures ordered by a member through Swap: the elements trade places with
    // their members, which are read and changed after the exchanges, by index and by member calls.
    {u"Structure Racer\n  Integer time := 0\n  Integer id := 0\n  Real pace := 1.0\nEndStruct\n"
     u"Function Racer::run(Integer k)\n  this.time += k % 5 + Integer(this.pace)\n  Return this.time % 1000\nEndFunc\n"
     u"Function f(Integer n)\n  Array all\n  For i := 0 To 7\n    Racer r\n    r.id := i\n    r.time := i * 37 % 11\n"
     u"    r.pace := i * 0.5\n    all += r\n  Next\n  Integer t := 0\n  For round := 1 To n\n"
     u"    For i := 0 To 7\n      t += all[i].run(round + i) % 3\n    Next\n    For i := 1 To 7\n      Integer j := i\n"
     u"      While j > 0\n        If (all[j].time >= all[j - 1].time)\n          Break\n        EndIf\n"
     u"        all.Swap(j, j - 1)\n        j -= 1\n      EndWhile\n    Next\n    all.Swap(0, 8)\n"
     u"    t := (t * 3 + all[0].id + all[7].id * 10) % 100003\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {1, 4, 12}},
    // IsEmpty inside and outside the Array, Merge of another Array and of itself, of Integers,
    // Reals and texts.
    {u"Function f(Integer n)\n  Array a\n  Array b\n  Array r\n  Array s := {\"x\"}\n  For i := 0 To n % 5\n"
     u"    a += i\n    b += i * 10\n    r += i * 0.25\n  Next\n  a.Merge(b)\n  a.Merge(a)\n  r.Merge(r)\n  s.Merge(s)\n"
     u"  s.Merge(s)\n  Integer t := a.IsEmpty(n % 7) + a.IsEmpty(-1) * 10 + a.IsEmpty(99) * 100 + s.GetLength()\n"
     u"  For k := 0 To a.GetLength() - 1\n    t := (t * 3 + a[k]) % 100003\n  Next\n"
     u"  Return t + Integer(r[r.GetLength() - 1] * 8.0) + r.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 3, 9}},
    // A text cut by String's Separate into an Array of texts (one already holding some, one a
    // Reference parameter's): separators of one and two units, at the ends, side by side, absent,
    // an empty text; an empty separator (the tokenising form) drops the run for the general path.
    {u"Function cut(Reference parts, String text, String by)\n  text.Separate(parts, by)\n  Return parts.GetLength()\nEndFunc\n"
     u"Function f(Integer n)\n  Array w := {\"x\"}\n  String line := \",give,,sword \" + String(n) + \",\"\n  line.Separate(w, \",\")\n"
     u"  Array v\n  Integer t := cut(v, \"a::b:::c\", \"::\") * 100 + cut(v, \"\", \";\") * 10 + cut(v, \"abc\", \"-\")\n"
     u"  String by := \"\"\n  If (n % 3 == 1)\n    by := \" \"\n  EndIf\n  If (n > 4)\n    line.Separate(v, by)\n  EndIf\n"
     u"  String all := \"\"\n  For k := 0 To w.GetLength() - 1\n    all += w[k] + \"|\"\n  Next\n"
     u"  For k := 0 To v.GetLength() - 1\n    all += v[k] + \"/\"\n  Next\n  Return t * 1000 + all.GetLength() * 7 + all.Find(\"sword\")\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {0, 4, 7, 9}},
    // An insert past the end leaves empty slots on the general path: the run is dropped there.
    {u"Function f(Integer n)\n  Array a\n  a += n\n  If (n > 3)\n    a.Insert(n, 1)\n  EndIf\n  Return a.GetLength() + a[0]\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"f", {2, 5}},
};

TEST_F(TranslatedCallProgramTest, ArrayMethodsOnTheFunctionsOwnArraysGiveTheGeneralResults) {
  ExpectTranslatedAlike(kArrayMethodFunctions);
  EXPECT_EQ(TranslatedRuns(kArrayMethodFunctions[0].source, 17), 1u);
  EXPECT_EQ(TranslatedRuns(kArrayMethodFunctions[2].source, 4), 1u);
  EXPECT_EQ(TranslatedRuns(kArrayMethodFunctions[3].source, 3), 1u);
  EXPECT_EQ(TranslatedRuns(kArrayMethodFunctions[4].source, 7), 1u);
  // The dropped run leaves f to the general path, which made its call once.
  EXPECT_EQ(Result(Both(kArrayMethodFunctions[5].source, 5)), " => 11");
}

// The same on the caller's Array through Reference parameters: a caller within the run hands its
// own Array on, a caller on the general path (its Detach is not translated) a machine Array of
// Integers or of Reals, whose slots take the values the run left, shorter or longer.
const TranslatedCase kReshapedParameters[] = {
    {u"Function cheapest(Reference open, Reference cost)\n  Integer pick := 0\n  For k := 1 To open.GetLength() - 1\n"
     u"    If (cost[open[k]] < cost[open[pick]])\n      pick := k\n    EndIf\n  Next\n  Integer at := open[pick]\n"
     u"  open.Remove(pick, 1)\n  Return at\nEndFunc\n"
     u"Function push(Reference open, Integer v)\n  open.Insert(0, v)\n  open.Swap(0, open.GetLength() - 1)\n  Return 0\nEndFunc\n"
     u"Function f(Integer n)\n  Array cost\n  Array open\n  For k := 0 To 9\n    cost += (k * 7 + n) % 10\n"
     u"    push(open, k)\n  Next\n  Integer t := 0\n  While open.GetLength() > 0\n    t := t * 3 + cheapest(open, cost)\n"
     u"    t := t % 100003\n  EndWhile\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
     u"cheapest", {0, 3, 8}},
    {u"Function trim(Reference xs, Integer n)\n  xs.Remove(n % 3, n % 4)\n  xs.Insert(1, n)\n  xs.Swap(0, 2)\n"
     u"  xs.Remove(xs.GetLength() - 1)\n  Return xs.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array a\n  Array d := {0}\n  d.Detach(0)\n  For k := 0 To 6\n    a += k * 3 + n\n  Next\n"
     u"  Integer t := trim(a, n) * 1000\n  For k := 0 To a.GetLength() - 1\n    t := t * 3 + a[k]\n  Next\n"
     u"  Return t % 1000003 + a.GetLength()\nEndFunc\n",
     u"trim", {0, 2, 5, 7}},
    {u"Function thin(Reference xs, Integer n)\n  xs.Remove(0, n % 3 + 1)\n  xs.Swap(0, 1)\n  Return xs.Find(2.5)\nEndFunc\n"
     u"Function run(Integer n)\n  Array a\n  Array d := {0}\n  d.Detach(0)\n  For k := 0 To 5\n    a += k * 0.5 + n\n  Next\n"
     u"  Integer t := thin(a, n) * 1000 + a.GetLength()\n  Real s := 0.0\n  For k := 0 To a.GetLength() - 1\n"
     u"    s := s * 2.0 + a[k]\n  Next\n  Return t + Integer(s * 4.0)\nEndFunc\n",
     u"thin", {0, 1, 2}},
};

TEST_F(TranslatedCallProgramTest, ArrayMethodsOnTheCallersArraysGiveTheGeneralResults) {
  ExpectTranslatedAlike(kReshapedParameters);
  EXPECT_EQ(TranslatedRuns(kReshapedParameters[1].source, 5), 1u);
  EXPECT_EQ(TranslatedRuns(kReshapedParameters[2].source, 1), 1u);
}

TEST_F(TranslatedCallProgramTest, ArrayMethodsThatMayMoveWhatOthersSeeAreNotTranslated) {
  const RefusedCase refused[] = {
      // A For-each binding to an element of the Array whose slots the method moves, in the function
      // and in a caller handing the Array to a function that moves them (through another), a value
      // of another type inserted.
      {u"Function f(Integer n)\n  Array a\n  a += n\n  a += 4\n  Integer t := 0\n  For x | a[k]\n"
       u"    a.Swap(0, 1)\n    t += x\n  Next\n  Return t\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
      {u"Function g(Reference b)\n  b.Remove(0, 1)\n  Return b.GetLength()\nEndFunc\n"
       u"Function h(Reference c)\n  Return g(c) + 1\nEndFunc\n"
       u"Function f(Integer n)\n  Array a\n  a += n\n  a += 4\n  a += 5\n  Integer t := 0\n  For x | a[k]\n"
       u"    t := t * 10 + x + h(a)\n  Next\n  Return t\nEndFunc\n"
       u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n",
       u"f"},
  };
  ExpectRefusedAlike(refused);
  // Remove on a function's own Array of structures: nothing else sees its slots.
  const char16_t* removed = u"Structure P\n  Integer x := 1\nEndStruct\n"
                            u"Function f(Integer n)\n  Array a\n  P p\n  a += p\n  a += p\n  a.Remove(0, 1)\n  Return a.GetLength() + n\nEndFunc\n"
                            u"Function run(Integer n)\n  Return f(n + 0)\nEndFunc\n";
  EXPECT_TRUE(Translates(removed, u"f"));
  Both(removed, 4);
}

// Compiled loops and integer expressions, run by the machine's own run loop (which fuses the common
// Integer sequences) and by a machine that single-steps every instruction: both must give the same
// result or the same error.
#include <climits>
#include <string>

#include "CompiledProgramTest.h"
#include "base/StreamBuffer.h"

namespace {

// A derived machine: its run loop takes one Step at a time, so nothing is fused.
class SteppingMachine : public QVTContext {
 public:
  const char* Step() override { return QVTContext::Step(); }
};

class FusedLoopProgramTest : public ScriptRuntimeTest {
 protected:
  static std::string Outcome(QVTContext* machine, const char16_t* source, int32_t argument) {
    return RunOutcome(machine, source, argument, false);
  }
  static std::string Compared(const char16_t* source, int32_t argument) {
    QVTContext fused;
    SteppingMachine stepping;
    std::string expected = Outcome(&stepping, source, argument);
    EXPECT_EQ(Outcome(&fused, source, argument), expected);
    return expected;
  }
};

TEST_F(FusedLoopProgramTest, LoopsAndIntegerExpressionsMatchSingleSteps) {
  const struct {
    const char16_t* source;
    int32_t argument;
    const char* expected;
  } cases[] = {
      {u"Function run(Integer n)\n  Integer i := 0\n  While i < n\n    i += 3\n  EndWhile\n  Return i\nEndFunc\n", 10,
       " => 12"},
      // Overflow wraps, in the loop test and in the compound assignment.
      {u"Function run(Integer n)\n  Integer i := n\n  Integer k := 0\n  While i > 0\n    i += 1073741824\n"
       u"    k += 1\n  EndWhile\n  Return k * 1000 + i / 1073741824\nEndFunc\n",
       1, " => 1999"},
      {u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    s += i * i % 7\n  Next\n  Return s\nEndFunc\n",
       100, nullptr},
      // Division by zero inside a loop test is the general path's error.
      {u"Function run(Integer n)\n  Integer i := 0\n  While i / n < 3\n    i += 1\n  EndWhile\n  Return i\nEndFunc\n",
       0, nullptr},
      {u"Function run(Integer n)\n  Integer i := 0\n  While i % n < 3\n    i += 1\n  EndWhile\n  Return i\nEndFunc\n",
       5, " => 3"},
      // A Real in the loop changes the types the sequences see.
      {u"Function run(Integer n)\n  Real r := 0.5\n  Integer i := 0\n  While r < n\n    r += 1\n    i += r\n"
       u"  EndWhile\n  Return i\nEndFunc\n",
       4, nullptr},
      // A String variable compared with an Integer.
      {u"Function run(Integer n)\n  String s := \"7\"\n  Integer i := 0\n  While i < s\n    i += 2\n  EndWhile\n"
       u"  Return i + n\nEndFunc\n",
       1, " => 9"},
      // Recursion: the sequences in new frames of the same function.
      {u"Function fib(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n  Return fib(n - 1) + fib(n - 2)\nEndFunc\n"
       u"Function run(Integer n)\n  Return fib(n)\nEndFunc\n",
       15, " => 610"},
      // A variable of an inner block shadows one of the function.
      {u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    Integer s := i\n    s += 100\n  Next\n"
       u"  s += n\n  Return s\nEndFunc\n",
       4, " => 4"},
      // Each element of an Array through the loop's Reference variable.
      {u"Function run(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i * 3\n  Next\n  Integer sum := 0\n"
       u"  For x | a[k]\n    sum += x\n    If (x > sum - x)\n      sum += 1\n    EndIf\n  Next\n  Return sum\nEndFunc\n",
       10, nullptr},
      // Appends to String variables: of a constant, of another variable, of the variable itself, the
      // concatenation written out, an Integer made a String, and a division by zero after some rounds.
      {u"Function run(Integer n)\n  String s := \"\"\n  For i := 1 To n\n    s += \"ab\"\n  Next\n  Return s\nEndFunc\n",
       40, nullptr},
      {u"Function run(Integer n)\n  String s := \"<\"\n  String t\n  For i := 1 To n\n    t += \"x\"\n    s += t\n"
       u"    s += \"|\"\n  Next\n  Return s\nEndFunc\n",
       5, nullptr},
      {u"Function run(Integer n)\n  String s := \"ab\"\n  For i := 1 To n\n    s += s\n  Next\n  Return s\nEndFunc\n",
       3, nullptr},
      {u"Function run(Integer n)\n  String s := \"\"\n  For i := 1 To n\n    s := s + \"cd\"\n    s += String(i)\n  Next\n"
       u"  Return s\nEndFunc\n",
       12, nullptr},
      {u"Function run(Integer n)\n  String s := \"\"\n  For i := 1 To n\n    s += \"ab\"\n    s += String(10 / (3 - i))\n  Next\n"
       u"  Return s\nEndFunc\n",
       5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::string outcome = Compared(c.source, c.argument);
    if (c.expected != nullptr) {
      EXPECT_EQ(outcome, c.expected);
    }
  }
}

}  // namespace

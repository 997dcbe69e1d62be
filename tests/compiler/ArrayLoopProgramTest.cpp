// Loops over the elements of an Array and loop tests against an Array's length, run by the
// machine's own run loop (which takes the length test and the element reference on short paths)
// and by a machine that single-steps every instruction: both must give the same error, result and
// value stack, whatever the loop does to the Array, its counter or the types it meets.
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CompiledProgramTest.h"
#include "platform/Clock.h"

namespace {

// A derived machine: its run loop takes one Step at a time, so nothing is fused.
class SteppingMachine : public QVTContext {
 public:
  const char* Step() override { return QVTContext::Step(); }
};

class ArrayLoopProgramTest : public ScriptRuntimeTest {
 protected:
  // The outcome of run(argument), with what is left on the stack and in the transfer array.
  static std::string Outcome(QVTContext* machine, const char16_t* source, int32_t argument) {
    return RunOutcome(machine, source, argument, true);
  }
  static std::string Compared(const char16_t* source, int32_t argument) {
    QVTContext fused;
    SteppingMachine stepping;
    std::string expected = Outcome(&stepping, source, argument);
    EXPECT_EQ(Outcome(&fused, source, argument), expected) << std::string(EString(source).GetBuffer());
    return expected;
  }
};

// The result part of an outcome: what follows " => " up to the stack's dump.
std::string ResultOf(const std::string& outcome) {
  size_t from = outcome.find(" => ");
  if (from == std::string::npos) return "<none: " + outcome + ">";
  size_t to = outcome.find(" | ", from);
  return outcome.substr(from + 4, to - from - 4);
}

TEST_F(ArrayLoopProgramTest, ElementLoopsMatchSingleSteps) {
  const struct {
    const char16_t* source;
    int32_t argument;
    const char* result;  // the result's dump when it is known here, else only both machines agree
  } cases[] = {
      // The loop of the benchmark, over no, one and many elements.
      {u"Function run(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i % 1000\n  Next\n"
       u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       0, "0"},
      {u"Function run(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i % 1000\n  Next\n"
       u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       1, "0"},
      {u"Function run(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i % 1000\n  Next\n"
       u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       30, "435"},
      {u"Function run(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i % 1000\n  Next\n"
       u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       2500, nullptr},
      // The Array grows inside the loop: the test sees the new length every pass.
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  Integer sum := 0\n  For x | a[k]\n"
       u"    If (k < n)\n      a += k + 2\n    EndIf\n    sum += x\n  Next\n  Return sum * 1000 + a.GetLength()\nEndFunc\n",
       5, "21006"},
      // ... and shrinks: the last element removed while it is being visited.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Integer sum := 0\n"
       u"  For x | a[k]\n    sum += x\n    a.Remove(a.GetLength() - 1, 1)\n  Next\n  Return sum\nEndFunc\n",
       6, "6"},
      // The variable is given another Array inside the loop.
      {u"Function run(Integer n)\n  Array a\n  Array b\n  For i := 1 To n\n    a += i\n    b += i * 100\n    b += 0\n  Next\n"
       u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n    If (k == 1)\n      a := b\n    EndIf\n  Next\n"
       u"  Return sum\nEndFunc\n",
       3, nullptr},
      // The counter is moved by the body, and the element is written through the reference.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n"
       u"  For x | a[k]\n    x := x * 10\n    k += 1\n  Next\n  Return a\nEndFunc\n",
       5, nullptr},
      // Elements of other types: a String and a Real among the Integers.
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  a += 2.5\n  a += 3\n  Real sum := 0\n"
       u"  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       0, nullptr},
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  a += \"two\"\n  a += 3\n  Integer sum := 0\n"
       u"  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       0, nullptr},
      {u"Function run(Integer n)\n  Array a\n  a += \"x\"\n  a += \"y\"\n  String s := \"\"\n"
       u"  For x | a[k]\n    s += x\n  Next\n  Return s\nEndFunc\n",
       0, nullptr},
      // Empty slots: the element reference finds nothing there and the general path decides.
      {u"Function run(Integer n)\n  Array a\n  a[3] := 7\n  Integer sum := 0\n"
       u"  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       0, nullptr},
      {u"Function run(Integer n)\n  Array a\n  a[3] := 7\n  Integer c := 0\n"
       u"  For x | a[k]\n    c += 1\n  Next\n  Return c\nEndFunc\n",
       0, "4"},
      // An error in the middle of the loop, caught, then the loop run again.
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  a += \"bad\"\n  a += 3\n  Integer sum := 0\n"
       u"  Try\n    For x | a[k]\n      sum += x * 2\n    Next\n  Catch (Integer code, String text)\n    sum += 100\n  EndTry\n"
       u"  For x | a[k]\n    sum += 1\n  Next\n  Return sum\nEndFunc\n",
       0, nullptr},
      // The Array reached through a Reference parameter, and an Array of References.
      {u"Function total(Reference r)\n  Integer sum := 0\n  For x | r[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n"
       u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Return total(a)\nEndFunc\n",
       4, "10"},
      {u"Function run(Integer n)\n  Integer p := 5\n  Integer q := 6\n  Array a\n  Reference r := p\n  a += r\n"
       u"  Reference s := q\n  a += s\n  Integer sum := 0\n  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       0, nullptr},
      // A Hash looped over in the same form: no Array, the general path throughout.
      {u"Function run(Integer n)\n  Hash h\n  h[0] := 4\n  h[1] := 5\n  Integer sum := 0\n"
       u"  For x | h[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       0, nullptr},
      // Loop tests against a length: an Integer, a Real and a String on the left.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Integer i := 0\n"
       u"  While i < a.GetLength()\n    i += 2\n  EndWhile\n  Integer j := 0\n  While a.GetLength() > j\n    j += 1\n  EndWhile\n"
       u"  Return i * 100 + j\nEndFunc\n",
       7, "807"},
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Real r := 0.5\n"
       u"  While r <= a.GetLength()\n    r += 1\n  EndWhile\n  Return r\nEndFunc\n",
       3, nullptr},
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  String s := \"x\"\n  Integer c := 0\n"
       u"  While s != a.GetLength()\n    c += 1\n    s := \"1\"\n  EndWhile\n  Return c\nEndFunc\n",
       0, nullptr},
      // Every comparison against the length, and a Hash's length, which is no Array's.
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  a += 2\n  Integer k := n\n  Integer r := 0\n"
       u"  If (k == a.GetLength())\n    r += 1\n  EndIf\n  If (k != a.GetLength())\n    r += 2\n  EndIf\n"
       u"  If (k < a.GetLength())\n    r += 4\n  EndIf\n  If (k <= a.GetLength())\n    r += 8\n  EndIf\n"
       u"  If (k > a.GetLength())\n    r += 16\n  EndIf\n  If (k >= a.GetLength())\n    r += 32\n  EndIf\n"
       u"  Hash h\n  h[\"p\"] := 1\n  If (k == h.GetLength())\n    r += 64\n  EndIf\n  Return r\nEndFunc\n",
       2, "41"},
      // An element stored into other destinations: an Integer, a Reference bound in an earlier
      // pass (which then stores into what it is bound to), a new Reference variable.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i * 5\n  Next\n  Integer z := 0\n  Integer sum := 0\n"
       u"  For x | a[k]\n    z := a[k]\n    sum += z\n  Next\n  Return sum\nEndFunc\n",
       4, "50"},
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i * 5\n  Next\n  Reference y\n"
       u"  For x | a[k]\n    y := a[k]\n  Next\n  Return a\nEndFunc\n",
       4, nullptr},
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i * 5\n  Next\n  Integer sum := 0\n"
       u"  For x | a[k]\n    Reference y := a[k]\n    y += 1\n    sum += y\n  Next\n  Return sum * 1000 + a[0]\nEndFunc\n",
       4, "54006"},
      // Arrays made anew in each pass of an outer loop, while the counter outside them stays the
      // same object: the length test and the element loop must see each pass's own Arrays.
      {u"Function run(Integer n)\n  Integer j := 0\n  Integer all := 0\n  For p := 1 To n\n    Array a\n    Array b\n"
       u"    For i := 1 To p\n      a += i\n      b += 100\n      b += 100\n    Next\n    j := 0\n"
       u"    While j < a.GetLength()\n      j += 1\n    EndWhile\n    all += j\n    While j < b.GetLength()\n      j += 1\n    EndWhile\n"
       u"    all += j * 100\n  Next\n  Return all\nEndFunc\n",
       4, "2010"},
      // Appends: of an operation, an immediate and a variable; an operation that fails half way; a
      // sum that wraps; an Array reached through a Reference; a String and a Hash in its place.
      {u"Function run(Integer n)\n  Array a\n  For i := 0 To n - 1\n    a += i * 3 - 1\n    a += 7\n    a += i\n  Next\n"
       u"  Return a\nEndFunc\n",
       4, nullptr},
      {u"Function run(Integer n)\n  Array a\n  Try\n    For i := 0 To 5\n      a += 12 / (n - i)\n    Next\n"
       u"  Catch (Integer code, String text)\n    a += text\n  EndTry\n  Return a\nEndFunc\n",
       3, nullptr},
      {u"Function run(Integer n)\n  Array a\n  Try\n    For i := 3 To 0 Step -1\n      a += 12 / i\n      a += i % n\n    Next\n"
       u"  Catch (Integer code, String text)\n    a += text\n  EndTry\n  Return a\nEndFunc\n",
       2, nullptr},
      {u"Function run(Integer n)\n  Array a\n  Integer big := 2147483647\n  For i := 0 To n\n    a += big + i\n  Next\n"
       u"  Return a\nEndFunc\n",
       2, nullptr},
      {u"Function fill(Reference r, Integer n)\n  For i := 1 To n\n    r += i * 2\n  Next\nEndFunc\n"
       u"Function run(Integer n)\n  Array a\n  fill(a, n)\n  Return a\nEndFunc\n",
       3, nullptr},
      {u"Function run(Integer n)\n  String s := \"\"\n  For i := 1 To n\n    s += i * 2\n  Next\n  Return s\nEndFunc\n",
       4, nullptr},
      {u"Function run(Integer n)\n  Hash h\n  For i := 1 To n\n    h += i * 2\n  Next\n  Return h\nEndFunc\n",
       2, nullptr},
  };
  for (const auto& c : cases) {
    std::string outcome = Compared(c.source, c.argument);
    if (c.result != nullptr) {
      EXPECT_EQ(ResultOf(outcome), c.result) << outcome;
    }
  }
}

// The scopes of loop bodies as the run loop opens and closes them between its short paths (an
// empty body's scope, a For-each body's scope kept from one round to the next while only the loop's
// step and test run): what is left in the body's variables, on the stack and in the result must be
// what single steps give, whatever the body does with its scope, its loop variable or the Array.
TEST_F(ArrayLoopProgramTest, LoopBodyScopesMatchSingleSteps) {
  const char16_t* fill = u"  Array a\n  For i := 0 To n - 1\n    a += i % 7 + 1\n  Next\n";
  const struct {
    const char16_t* body;  // after the fill of a with n elements
    int32_t argument;
    const char* result;  // the result's dump when it is known here, else only both machines agree
  } cases[] = {
      // A throw out of the body: from a called function, caught around the loop, then the loop
      // run again; and caught inside the body, so that the round goes on.
      {u"  Integer sum := 0\n  Try\n    For x | a[k]\n      sum += x\n      If (k == 3)\n        fail(k)\n      EndIf\n"
       u"    Next\n  Catch (Integer code, String text)\n    sum += code * 1000\n  EndTry\n"
       u"  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       6, "3031"},
      {u"  Integer sum := 0\n  For x | a[k]\n    Try\n      If (k % 2 == 1)\n        fail(x)\n      EndIf\n"
       u"      sum += x\n    Catch (Integer code, String text)\n      sum += code * 100\n    EndTry\n  Next\n  Return sum\nEndFunc\n",
       5, nullptr},
      // A throw of the machine's own (a division by zero) out of the body's sequences.
      {u"  Integer sum := 0\n  Try\n    For x | a[k]\n      sum += 12 / (3 - k)\n    Next\n"
       u"  Catch (Integer code, String text)\n    sum += 1000\n  EndTry\n  Return sum\nEndFunc\n",
       6, nullptr},
      // A body that declares a variable in some rounds only, or a different one in some rounds.
      {u"  Integer sum := 0\n  For x | a[k]\n    Continue If (k % 3 == 1)\n    Integer t := x * 2\n    sum += t\n  Next\n"
       u"  Return sum\nEndFunc\n",
       7, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    If (k % 2 == 0)\n      Integer t := x\n      sum += t\n    Else\n"
       u"      Reference r := x\n      sum += r * 10\n    EndIf\n  Next\n  Return sum\nEndFunc\n",
       6, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    Continue If (k == 2)\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       5, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    Break If (k == 3)\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       6, "6"},
      // An empty body, and bodies that name nothing in loops of other forms.
      {u"  Integer c := 0\n  For x | a[k]\n  Next\n  For i := 1 To n\n  Next\n  While c < n\n    c += 2\n  EndWhile\n"
       u"  Return c\nEndFunc\n",
       5, "6"},
      // The Array changed or resized inside the loop: emptied, refilled, replaced, an element
      // removed under the loop variable, the variable's element replaced.
      {u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n    If (k == 2)\n      a.Remove(0, a.GetLength())\n    EndIf\n  Next\n"
       u"  Return sum * 100 + a.GetLength()\nEndFunc\n",
       6, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    a.Remove(k, 1)\n    sum += k\n  Next\n  Return sum * 100 + a.GetLength()\nEndFunc\n",
       6, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n    a[k] := k * 100\n    sum += x\n  Next\n  Return sum\nEndFunc\n",
       4, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n    If (k == 1)\n      Array b\n      b += 50\n      a := b\n    EndIf\n"
       u"  Next\n  Return sum\nEndFunc\n",
       5, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    sum += x\n    If (k < 4)\n      a += 9\n    EndIf\n  Next\n  Return sum * 100 + a.GetLength()\nEndFunc\n",
       3, nullptr},
      // The loop variable taken by a Reference that outlives the round, or written through.
      {u"  Reference keep\n  Integer sum := 0\n  For x | a[k]\n    keep.SetReference(x)\n    sum += x\n  Next\n"
       u"  keep := 40\n  Return a\nEndFunc\n",
       4, nullptr},
      {u"  Array refs\n  For x | a[k]\n    Reference r\n    r.SetReference(x)\n    refs += r\n  Next\n  Integer sum := 0\n"
       u"  For y | refs[j]\n    sum += y\n  Next\n  Return sum\nEndFunc\n",
       4, nullptr},
      {u"  For x | a[k]\n    x += 10\n  Next\n  Return a\nEndFunc\n", 4, nullptr},
      // Loops nested in a For-each body: the inner loop's scopes within the outer one's.
      {u"  Integer sum := 0\n  For x | a[k]\n    For y | a[j]\n      sum += x * y\n    Next\n  Next\n  Return sum\nEndFunc\n",
       4, nullptr},
      {u"  Integer sum := 0\n  For x | a[k]\n    For i := 1 To x\n      sum += i\n    Next\n  Next\n  Return sum\nEndFunc\n",
       5, nullptr},
      // A variable of the body's scope by name while the scope of an earlier round was kept.
      {u"  Integer x := 1000\n  Integer sum := 0\n  For y | a[k]\n    sum += y\n  Next\n  sum += x\n  Return sum\nEndFunc\n",
       3, nullptr},
  };
  for (const auto& c : cases) {
    std::u16string source = u"Function fail(Integer c)\n  Throw (c, \"failed\")\nEndFunc\nFunction run(Integer n)\n";
    source += fill;
    source += c.body;
    std::string outcome = Compared(source.c_str(), c.argument);
    if (c.result != nullptr) {
      EXPECT_EQ(ResultOf(outcome), c.result) << outcome;
    }
  }
}

// Where a pause finds the machine: its instruction pointer and the dump of its value stack.
std::string PausedState(QVTContext* machine) {
  return std::to_string(machine->instructionPointer) + " " + DumpText(&machine->valueStack, machine);
}

// The round of the outer loop of the program below, where the machine stands in it: the value of
// its loop variable j; 0 before there is one.
int32_t RoundOf(QVTContext* machine) {
  int32_t index = -1;
  if (machine->valueStack.FindVariable(&index, u"j", 1) != nullptr || index < 0) return 0;
  QVTObject* j = machine->valueStack.elements.GetAt(uint32_t(index));
  return j != nullptr && j->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(j)->value : 0;
}

// Steps one instruction at a time and notes each state in which it stands at one of the wanted
// places and that is one of the wanted states; it stops once it has seen them all, once it stands in
// a round past the last one wanted (a pause may come after however many rounds the run got
// through), or after a bounded number of steps.
class StateSeekingMachine : public QVTContext {
 public:
  const char* Step() override {
    const char* error = QVTContext::Step();
    if (places.count(Place(this)) != 0) {
      std::string state = PausedState(this);
      if (wanted.count(state) != 0) seen.insert(state);
    }
    // The round asked every so many steps: a round takes hundreds.
    bool past = (steps & 63) == 0 && RoundOf(this) > lastRound;
    if (seen.size() == wanted.size() || past || ++steps == kMaxSteps) SetState(qvtStateStopped);
    return error;
  }
  static constexpr uint32_t kMaxSteps = 200000000;
  int32_t lastRound = 0;
  // The instruction pointer with the counts of stack elements and scopes: a state's cheap part.
  static uint64_t Place(QVTContext* machine) {
    return uint64_t(machine->instructionPointer) << 32 | uint64_t(machine->valueStack.elements.GetSize()) << 16 |
           machine->valueStack.nameSpaces.GetSize();
  }
  std::set<uint64_t> places;
  std::set<std::string> wanted, seen;
  uint32_t steps = 0;
};

// The run loop paused from another thread while it runs the loops (with a loop body's scope kept
// from one round to the next): every state a pause finds is one that single steps pass through,
// at the same place with the same stack.
TEST_F(ArrayLoopProgramTest, APauseFindsAStateOfSingleSteps) {
  const char16_t* source =
      u"Function run(Integer n)\n  Integer all := 0\n  For j := 1 To n\n    Array a\n    For i := 0 To 11\n"
      u"      a += (i + j) % 11\n    Next\n    Integer sum := 0\n    For x | a[k]\n      sum += x\n    Next\n"
      u"    all += sum\n  Next\n  Return all\nEndFunc\n";
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  const uint32_t* address = image.GetFunctionAddress(u"run");
  ASSERT_NE(address, nullptr);

  QVTContext machine;
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  const char* error = "not run";
  std::thread runner([&] {
    EPtrArray list;
    list.Add(new QVTInteger(1000000));
    error = machine.Call(*address, &list);
    delete static_cast<QVTObject*>(list.GetAt(0));
  });
  while (machine.GetState() != qvtStateRunning) platform::Sleep(0);
  platform::Sleep(2);
  std::set<std::string> states;
  std::set<uint64_t> places;
  int32_t lastRound = 0;
  for (int32_t pause = 0; pause < 24; ++pause) {
    if (machine.Suspend(60000) != 0) {
      ADD_FAILURE() << "no pause " << pause;
      break;
    }
    // A pause may land before the call has opened its scopes: no state of the run yet.
    if (machine.valueStack.nameSpaces.GetSize() != 0) {
      states.insert(PausedState(&machine));
      places.insert(StateSeekingMachine::Place(&machine));
      lastRound = std::max(lastRound, RoundOf(&machine));
    }
    EXPECT_EQ(machine.Resume(), 0);
    // Running again before the next request: the run loop has left its parking.
    while (machine.WaitForPause(0) == 0) std::this_thread::yield();
    // A moment of running, bounded in time rather than in yields: on a loaded machine a yield can
    // give the runner whole time slices, and the stepping below retraces every round it ran.
    const uint64_t until = platform::QueryPerformanceCounter() + platform::QueryPerformanceFrequency() / 20000;
    while (platform::QueryPerformanceCounter() < until) std::this_thread::yield();
  }
  machine.SetState(qvtStateStopped);
  runner.join();
  EXPECT_EQ(error, nullptr);
  machine.Reset(true);

  StateSeekingMachine stepping;
  stepping.places = places;
  stepping.wanted = states;
  stepping.lastRound = lastRound;
  ASSERT_EQ(stepping.Initialize(&image, true), nullptr);
  EPtrArray list;
  list.Add(new QVTInteger(1000000));
  stepping.Call(*address, &list);
  delete static_cast<QVTObject*>(list.GetAt(0));
  for (const std::string& state : states) EXPECT_EQ(stepping.seen.count(state), 1u) << state;
  stepping.Reset(true);
}

// The loop run again and again over the same code: the short paths settled in one run must not
// carry over to a frame where the slots hold other objects.
TEST_F(ArrayLoopProgramTest, RepeatedCallsSeeTheirOwnArrays) {
  const char16_t* source =
      u"Function total(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  Integer sum := 0\n"
      u"  For x | a[k]\n    sum += x\n  Next\n  Return sum\nEndFunc\n"
      u"Function run(Integer n)\n  Integer all := 0\n  For j := 0 To n\n    all := all * 3 + total(j)\n  Next\n"
      u"  Return all\nEndFunc\n";
  Compared(source, 12);
}

// The same code run again while the Array it found before is kept elsewhere: the next run's Array
// is another object in the same frame slot, and its own elements and length must be the ones seen.
TEST_F(ArrayLoopProgramTest, ANewArrayInTheSameSlotIsSeenInTheNextRun) {
  const char16_t* source =
      u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i * 2 + 1\n  Next\n  Integer sum := 0\n"
      u"  For x | a[k]\n    sum += x\n  Next\n  Integer j := 0\n  While j < a.GetLength()\n    j += 1\n  EndWhile\n"
      u"  Return sum * 100 + j\nEndFunc\n";
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  QVTContext machine;
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  const uint32_t* address = image.GetFunctionAddress(u"run");
  ASSERT_NE(address, nullptr);
  std::vector<QVTObject*> held;
  for (int32_t n : {5, 3, 6, 0, 4}) {
    EPtrArray list;
    list.Add(new QVTInteger(n));
    EXPECT_EQ(machine.Call(*address, &list), nullptr);
    delete static_cast<QVTObject*>(list.GetAt(0));
    // The sum of 3, 5, 7, ... (n of them) and the count n.
    ASSERT_NE(machine.finalResult, nullptr);
    ASSERT_EQ(machine.finalResult->header.type, qvtObjectInteger);
    EXPECT_EQ(static_cast<QVTInteger*>(machine.finalResult)->value, (n * n + 2 * n) * 100 + n) << n;
    // The Arrays the machine would hand out next are kept, so the next run gets another one.
    for (int i = 0; i < 3; ++i) held.push_back(machine.NewObject(qvtObjectArray));
  }
  for (QVTObject* object : held) machine.DeleteObject(object);
  machine.Reset(true);
}

// A loop's variable bound to elements held as values: what is stored through it reaches the
// slot, whatever later passes, other bindings and methods do with the element, as single steps
// give it (the element's object may go back into its slot once the variable has moved on).
TEST_F(ArrayLoopProgramTest, ElementBindingsChangeTheirSlots) {
  const struct {
    const char16_t* source;
    int32_t argument;
    const char* result;
  } cases[] = {
      // Integers, Reals and texts changed through the binding, over several passes.
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  For p := 1 To 3\n"
       u"    For x | a[k]\n      x += p * 10\n    Next\n  Next\n  Integer s := 0\n  For k := 0 To a.GetLength() - 1\n"
       u"    s += a[k] * (k + 1)\n  Next\n  Return s\nEndFunc\n",
       3, "374"},
      {u"Function run(Integer n)\n  Array a\n  a += 0.5\n  a += 1.25\n  a += 3.0\n  For x | a[k]\n    x *= 4.0\n  Next\n"
       u"  Return Integer(a[0] * 100.0 + a[1] * 10.0 + a[2])\nEndFunc\n",
       0, "262"},
      {u"Function run(Integer n)\n  Array a := {\"ab\", \"c\", \"a text longer than eight\"}\n  For x | a[k]\n"
       u"    x += \"!\"\n  Next\n  Return (a[0] + a[1]).GetLength() * 100 + a[2].GetLength()\nEndFunc\n",
       0, "525"},
      // A binding kept after the loop by another Reference still reaches its slot.
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  a += 2\n  a += 3\n  Reference keep\n  For x | a[k]\n"
       u"    If (k == 1)\n      keep.SetReference(x)\n    EndIf\n  Next\n  keep += 100\n"
       u"  Return a[0] * 10000 + a[1] * 10 + a[2]\nEndFunc\n",
       0, "11023"},
      // The element taken out by a method while the loop runs, copies appended, the binding
      // handed to a function by Reference.
      {u"Function run(Integer n)\n  Array a\n  a += 10\n  a += 20\n  a += 30\n  Array b\n  Integer t := 0\n"
       u"  For x | a[k]\n    t := t * 100 + x\n    If (k == 0)\n      b.Insert(0, a.Detach(2))\n    EndIf\n  Next\n"
       u"  Return t * 10 + b[0] / 10\nEndFunc\n",
       0, "10203"},
      {u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i\n  Next\n  For x | a[k]\n    If (k < n)\n"
       u"      a += x\n    EndIf\n    x += 1\n  Next\n  Integer s := 0\n  For x | a[k]\n    s += x * (k + 1)\n  Next\n"
       u"  Return s * 100 + a.GetLength()\nEndFunc\n",
       3, "6706"},
      {u"Function bump(Reference v, Real by)\n  v += by\nEndFunc\n"
       u"Function run(Integer n)\n  Array a\n  For i := 1 To n\n    a += i * 0.5\n  Next\n  For x | a[k]\n    bump(x, 0.25)\n"
       u"  Next\n  Real s := 0.0\n  For x | a[k]\n    s += x\n  Next\n  Return Integer(s * 4.0)\nEndFunc\n",
       4, "24"},
      // Two loops over one Array at once: the outer variable's element is bound again by the inner.
      {u"Function run(Integer n)\n  Array a\n  a += 1\n  a += 2\n  For x | a[k]\n    For y | a[j]\n      y += x\n"
       u"    Next\n  Next\n  Return a[0] * 100 + a[1]\nEndFunc\n",
       0, "608"},
  };
  for (const auto& c : cases) {
    std::string outcome = Compared(c.source, c.argument);
    EXPECT_EQ(ResultOf(outcome), c.result) << outcome;
  }
}

}  // namespace

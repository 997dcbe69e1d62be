// Global Arrays of numbers read and changed by translated functions: each call from outside binds
// the Array its global holds then, and a run that is dropped leaves the elements as they were, so
// that the general path's call makes every change once.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "script/machine/Array.h"
#include "script/machine/Real.h"

namespace {

using Call = NamedCall;

class GlobalContainerTierTest : public ScriptRuntimeTest {
 protected:
  static uint64_t ExpectAlike(const char16_t* source, const std::vector<Call>& calls,
                              void (*between)(QVTExecutionImage*) = nullptr, int rounds = 2) {
    return ExpectGlobalCallsAlike(source, calls, between, rounds);
  }
  static std::string Calls(const char16_t* source, const std::vector<Call>& calls, bool translated,
                           uint64_t* runs = nullptr, void (*between)(QVTExecutionImage*) = nullptr,
                           int rounds = 2) {
    return GlobalCallsOutcome(source, calls, translated, runs, between, rounds);
  }
};

// A score table kept at the top of the script, filled, changed and read by several functions.
constexpr char16_t kTable[] =
    u"Array table\nInteger turns := 0\n"
    u"Function fill(Integer n)\n  For i := 0 To n - 1\n    table += (i * 7 + n) % 23\n  Next\n"
    u"  Return table.GetLength()\nEndFunc\n"
    u"Function bump(Integer n)\n  For i := 0 To table.GetLength() - 1\n    table[i] += n\n"
    u"    If (table[i] % 3 == 0)\n      table[i] *= 2\n    EndIf\n  Next\n  turns += 1\n  Integer first := table[0]\n  Return first\nEndFunc\n"
    u"Function total(Integer n)\n  Integer t := 0\n  For x | table[k]\n    t := (t * 31 + x + k) % 100003\n  Next\n"
    u"  Return t + n\nEndFunc\n"
    u"Function order(Integer n)\n  For i := 0 To table.GetLength() - 2\n    For j := 0 To table.GetLength() - 2 - i\n"
    u"      If (table[j] > table[j + 1])\n        table.Swap(j, j + 1)\n      EndIf\n    Next\n  Next\n"
    u"  If (n > 4)\n    table.Remove(0)\n  EndIf\n  Return table.Find(n)\nEndFunc\n";

TEST_F(GlobalContainerTierTest, AGlobalTableIsReadAndChangedByTranslatedFunctions) {
  const std::vector<Call> calls = {{u"fill", 6}, {u"bump", 5}, {u"total", 1}, {u"order", 5}, {u"total", 2}};
  // Every call of the two rounds ran translated.
  EXPECT_EQ(ExpectAlike(kTable, calls), 2 * calls.size());
  ExpectAlike(kTable, {{u"fill", 1}, {u"total", 0}, {u"bump", 3}, {u"order", 0}, {u"fill", 2}});
}

// Reals, and a table of flags read as a lookup by another function's Array.
TEST_F(GlobalContainerTierTest, GlobalArraysOfRealsAndLookUps) {
  constexpr char16_t source[] =
      u"Array weights\nArray flags\n"
      u"Function weigh(Integer n)\n  If (weights.GetLength() == 0)\n    For i := 0 To 5\n      weights += i * 0.5\n"
      u"    Next\n  EndIf\n  Real sum := 0.0\n  For i := 0 To weights.GetLength() - 1\n    weights[i] *= 1.5\n"
      u"    sum += weights[i]\n  Next\n  weights += n * 0.25\n  Return Integer(sum * 100.0)\nEndFunc\n"
      u"Function mark(Integer n)\n  While flags.GetLength() < 8\n    flags += 0\n  EndWhile\n"
      u"  flags[n % 8] := 1\n  Integer set := 0\n  For f | flags[k]\n    set += f * (k + 1)\n  Next\n  Return set\nEndFunc\n";
  const std::vector<Call> calls = {{u"weigh", 1}, {u"mark", 3}, {u"weigh", 2}, {u"mark", 13}};
  EXPECT_EQ(ExpectAlike(source, calls), 2 * calls.size());
}

// Each call binds what the global holds at its start: another Array of Integers put in its place
// between calls is read and changed; one of Reals, which the translation does not take, is the
// general path's.
TEST_F(GlobalContainerTierTest, AGlobalReplacedBetweenCallsIsTheOneTheRunTakes) {
  constexpr char16_t source[] =
      u"Array table\n"
      u"Function grow(Integer n)\n  table += n\n  Integer t := 0\n  For i := 0 To table.GetLength() - 1\n"
      u"    table[i] += 1\n    t += table[i] * (i + 1)\n  Next\n  Return t\nEndFunc\n";
  const std::vector<Call> calls = {{u"grow", 4}, {u"grow", 9}};
  const auto integers = [](QVTExecutionImage* image) {
    QVTArray* other = new QVTArray();
    ASSERT_TRUE(other->elements.SetSize(3));
    for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(other->elements.SetIntegerAt(i, int32_t(100 * (i + 1))));
    ASSERT_NE(image->globalSpace.SetElement(0, other), nullptr);
  };
  EXPECT_EQ(ExpectAlike(source, calls, integers), 4u);
  const auto reals = [](QVTExecutionImage* image) {
    QVTArray* other = new QVTArray();
    ASSERT_TRUE(other->elements.SetSize(1));
    ASSERT_TRUE(other->elements.SetAt(0, new QVTReal(2.5)));
    ASSERT_NE(image->globalSpace.SetElement(0, other), nullptr);
  };
  EXPECT_EQ(ExpectAlike(source, calls, reals), 2u);
}

// A run dropped after it stored into and appended to a global Array (an error no Try catches)
// leaves the Array as it was: the general path's call stores once. (The call that fails is the
// last one: a machine left with an uncaught error is not called again.)
TEST_F(GlobalContainerTierTest, ARunDroppedAfterAStoreLeavesTheGlobalAsItWas) {
  constexpr char16_t source[] =
      u"Array table\n"
        u"Function store(Integer n)\n  While table.GetLength() < 4\n    table += table.GetLength()\n  EndWhile\n"
      u"  table[n % 4] += 10\n  table += n\n  If (n == 3)\n    Return table[0] / (n - 3)\n  EndIf\n"
      u"  Return table[n % 4] + table.GetLength()\nEndFunc\n";
  // Only the calls that came to their end ran translated.
  EXPECT_EQ(ExpectAlike(source, {{u"store", 1}, {u"store", 2}, {u"store", 3}}, nullptr, 1), 2u);
  const std::string general = Calls(source, {{u"store", 2}, {u"store", 3}}, false, nullptr, nullptr, 1);
  EXPECT_NE(general.find("零除算"), std::string::npos) << general;
}

// A For-each of the general path bound to the global's elements while a function that changes them
// is called: the binding is held outside the run, so the call is the general path's.
TEST_F(GlobalContainerTierTest, AnElementBoundElsewhereKeepsTheCallToTheGeneralPath) {
  constexpr char16_t source[] =
      u"Array table\n"
      u"Function poke(Integer n)\n  table[n] += 5\n  Return table[n]\nEndFunc\n"
      u"Function walk(Integer n)\n  While table.GetLength() < n\n    table += table.GetLength() * 2\n  EndWhile\n"
      u"  Integer t := 0\n  For x | table[k]\n    t += poke(k) + x\n  Next\n  Return t\nEndFunc\n";
  ExpectAlike(source, {{u"walk", 4}, {u"poke", 1}});
}

}  // namespace

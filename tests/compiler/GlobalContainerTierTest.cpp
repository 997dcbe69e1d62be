// Global Arrays of numbers, texts and structures read and changed by translated functions: each
// call from outside binds the Array its global holds then, and a run that is dropped leaves the
// elements as they were, so that the general path's call makes every change once. Members of a
// global Hash returned by a getter are read by the caller where it uses them.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "script/machine/Array.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/Structure.h"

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

// A message log of texts and a roster of structures kept at the top of the script: appended to,
// changed in place and through For-each bindings, shortened, swapped and read, by the function
// called and by the functions it calls.
#define ROSTER_TYPES \
  u"Structure Hero\n  String name := \"h\"\n  String state := \"idle\"\n  Integer hp := 10\n  Real x := 0.5\nEndStruct\n"
constexpr char16_t kRoster[] =
    ROSTER_TYPES
    u"Array roster\nArray log\n"
    u"Function enlist(Integer n)\n  Hero h\n  h.name := \"hero\" + String(n)\n  h.hp := 5 + n % 7\n  roster += h\n"
    u"  log += h.name + \" joins\"\n  Return roster.GetLength()\nEndFunc\n"
    u"Function line(Integer i)\n  Return log[i]\nEndFunc\n"
    u"Function tick(Integer n)\n  While roster.GetLength() < 4\n    enlist(roster.GetLength() + n)\n  EndWhile\n"
    u"  Integer t := 0\n  For h | roster[i]\n    If (h.state == \"idle\")\n      h.state := \"walk\"\n"
    u"    ElseIf h.state == \"walk\"\n      h.hp -= n % 3 + 1\n      h.x += 1.25\n      If (h.hp < 4)\n"
    u"        h.state := \"rest\"\n        log += h.name + \" rests\"\n      EndIf\n    Else\n      h.hp += 2\n"
    u"      If (h.hp > 9)\n        h.state := \"idle\"\n      EndIf\n    EndIf\n"
    u"    t := (t * 3 + h.hp + h.state.GetLength() + Integer(h.x)) % 100003\n  Next\n"
    u"  roster[n % roster.GetLength()].name := roster[n % roster.GetLength()].name + \"+\"\n"
    u"  log[0] := log[0] + \".\"\n  For w | log[k]\n    t := (t + w.GetLength() * (k + 1)) % 100003\n  Next\n"
    u"  If (log.GetLength() > 6)\n    log.Remove(0, 3)\n    log.Swap(0, 1)\n  EndIf\n"
    u"  If (n % 5 == 4)\n    roster.Remove(1, 1)\n  EndIf\n"
    u"  Return t + line(log.GetLength() - 1).GetLength() + roster.GetLength() * 1000\nEndFunc\n";

TEST_F(GlobalContainerTierTest, GlobalArraysOfTextsAndStructuresAreChangedByTheRun) {
  const std::vector<Call> calls = {{u"tick", 1}, {u"tick", 2}, {u"tick", 4}, {u"tick", 7}, {u"enlist", 3},
                                   {u"tick", 9}};
  EXPECT_EQ(ExpectAlike(kRoster, calls), 2 * calls.size());
}

// Members of a global Hash returned by getters: Integers, Reals and texts (the caller's reads told
// their types by what they met at each call), two getters' results in one expression, and members
// made between the calls (the others moved).
TEST_F(GlobalContainerTierTest, AGlobalHashMemberReturnedIsReadWhereTheCallerUsesIt) {
  constexpr char16_t source[] =
      u"Hash flags\n"
      u"Function flag(String k)\n  Return flags[k]\nEndFunc\n"
      u"Function tick(Integer n)\n  If (flags.GetLength() == 0)\n    flags[\"m\"] := 1\n    flags[\"rate\"] := 0.5\n"
      u"    flags[\"who\"] := \"ann\"\n    For k := 0 To 3\n      flags[\"k\" + String(k)] := k * 5\n    Next\n  EndIf\n"
      u"  Integer t := 0\n  For i := 0 To 5\n    flags[\"m\"] += i\n"
      u"    t += flag(\"m\") + Integer(flag(\"rate\") * 8.0) + flag(\"who\").GetLength()\n"
      u"    flags[\"n\" + String(i + n)] := i\n    t := (t * 3 + flag(\"k\" + String((i + n) % 4)) * flag(\"m\")) % 100003\n"
      u"    If (flag(\"m\") > 8)\n      flags[\"m\"] -= 5\n    EndIf\n  Next\n"
      u"  flags[\"who\"] := flags[\"who\"] + \"!\"\n  Return t + flags.GetLength()\nEndFunc\n";
  const std::vector<Call> calls = {{u"tick", 1}, {u"tick", 2}, {u"tick", 3}};
  EXPECT_EQ(ExpectAlike(source, calls, nullptr, 3), 3 * calls.size());
}

// Getters of the members of a global Array's structures and of its texts: each read where the
// caller uses it, after the caller changed the member and before it changes it again.
TEST_F(GlobalContainerTierTest, MembersOfGlobalStructuresReturnedAreReadWhereTheCallerUsesThem) {
  constexpr char16_t source[] =
      ROSTER_TYPES
      u"Array roster\nArray log\n"
      u"Function hpOf(Integer i)\n  Return roster[i].hp\nEndFunc\n"
      u"Function xOf(Integer i)\n  Return roster[i].x\nEndFunc\n"
      u"Function nameOf(Integer i)\n  Return roster[i].name\nEndFunc\n"
      u"Function line(Integer i)\n  Return log[i]\nEndFunc\n"
      u"Function tick(Integer n)\n  While roster.GetLength() < 4\n    Hero h\n    h.hp := roster.GetLength() + n\n"
      u"    h.name := \"h\" + String(roster.GetLength())\n    roster += h\n    log += h.name + \"!\"\n  EndWhile\n"
      u"  Integer t := 0\n  For i := 0 To roster.GetLength() - 1\n    roster[i].hp -= 1\n    t += hpOf(i)\n"
      u"    t := (t * 3 + Integer(xOf(i) * 4.0)) % 100003\n    roster[i].x += 0.25\n    t += nameOf(i).GetLength()\n"
      u"    roster[i].name := roster[i].name + \"'\"\n    String named := line(i)\n    named += nameOf(i)\n"
      u"    log[i] := named\n    t += line(i).GetLength()\n"
      u"  Next\n  Return t\nEndFunc\n";
  const std::vector<Call> calls = {{u"tick", 1}, {u"tick", 2}, {u"tick", 5}};
  EXPECT_EQ(ExpectAlike(source, calls), 2 * calls.size());
}

// Each call binds what the globals hold at its start: elements of another type than the
// translation took (an Integer among the texts, a structure of another type among the roster's),
// or an element that a Reference the general path holds refers to, keep the call to the general
// path, which gives the same outcome.
TEST_F(GlobalContainerTierTest, GlobalElementsNotAsTheRunTakesThemKeepToTheGeneralPath) {
  constexpr char16_t source[] =
      ROSTER_TYPES
      u"Structure Other\n  Integer hp := 3\nEndStruct\n"
      u"Array roster\nArray log\nReference held\n"
      u"Function tick(Integer n)\n  While roster.GetLength() < 3\n    Hero h\n    h.hp := roster.GetLength() + n\n"
      u"    roster += h\n    log += \"w\" + String(n)\n  EndWhile\n  Integer t := 0\n"
      u"  For i := 0 To roster.GetLength() - 1\n    roster[i].hp += 1\n    t += roster[i].hp\n  Next\n"
      u"  log[0] := log[0] + \"x\"\n  Return t + log[0].GetLength()\nEndFunc\n";
  const std::vector<Call> calls = {{u"tick", 1}, {u"tick", 2}};
  EXPECT_EQ(ExpectAlike(source, calls), 4u);
  struct Change {
    void (*between)(QVTExecutionImage*);
    uint64_t runs;
  };
  // (Global 0 is roster, 1 the log, 2 the Reference.)
  const Change changes[] = {
      // An Integer put among the texts: the log is the general path's until it is a text again.
      {[](QVTExecutionImage* image) {
         auto* log = static_cast<QVTArray*>(image->globalSpace.elements.ObjectAt(1));
         ASSERT_TRUE(log->elements.SetIntegerAt(0, 42));
       },
       2},
      // A structure of another type in the roster.
      {[](QVTExecutionImage* image) {
         auto* roster = static_cast<QVTArray*>(image->globalSpace.elements.ObjectAt(0));
         auto* other = new QVTStructure(u"Other");
         ASSERT_TRUE(roster->elements.SetAt(1, other));
       },
       2},
      // A Reference of the general path bound to an element.
      {[](QVTExecutionImage* image) {
         auto* roster = static_cast<QVTArray*>(image->globalSpace.elements.ObjectAt(0));
         auto* held = static_cast<QVTReference*>(image->globalSpace.elements.ObjectAt(2));
         held->SetTarget(roster->elements.GetAt(2), nullptr);
       },
       2},
  };
  for (const Change& c : changes) EXPECT_EQ(ExpectAlike(source, calls, c.between), c.runs);
}

// A run dropped after it changed elements of global Arrays of texts and structures, appended to
// them and removed from them (an error no Try catches) leaves them as they were: the general
// path's call makes every change once.
TEST_F(GlobalContainerTierTest, ARunDroppedAfterChangesLeavesGlobalTextsAndStructuresAsTheyWere) {
  constexpr char16_t source[] =
      ROSTER_TYPES
      u"Array roster\nArray log\n"
      u"Function tick(Integer n)\n  While roster.GetLength() < 3\n    Hero h\n    h.hp := roster.GetLength() + 2\n"
      u"    roster += h\n    log += \"w\" + String(roster.GetLength())\n  EndWhile\n"
      u"  roster[n % 3].hp += 10\n  roster[0].name := \"first\" + String(n)\n  log[1] := log[1] + \"-\"\n"
      u"  log += \"n\" + String(n)\n  Hero more\n  roster += more\n  roster.Remove(1, 1)\n  log.Remove(0, 1)\n"
      u"  If (n == 3)\n    Return roster[0].hp / (n - 3)\n  EndIf\n  Return roster[0].hp + log.GetLength()\nEndFunc\n";
  EXPECT_EQ(ExpectAlike(source, {{u"tick", 1}, {u"tick", 2}, {u"tick", 3}}, nullptr, 1), 2u);
}

}  // namespace

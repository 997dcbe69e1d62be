// Statements of game scripts that the translation takes whole: a structure variable, or another
// element, stored into an element of the run's Array of structures (the element keeps its place and
// takes the values); an Array's Remove of no arguments (every element); and functions on global
// Arrays whose code holds large immediates. Each program gives the general path's outcome with the
// translation on, and runs on it where it says so.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class ElementStoreTierTest : public ScriptRuntimeTest {};

#define SPARK_TYPE                                                                                    \
  u"Structure Spark\n  Integer x := 0\n  Real heat := 1.5\n  String tag := \"spark\"\n  Integer age := 0\n" \
  u"EndStruct\n"

const TierCase kStoredIntoElements[] = {
    // A pool of structures refilled in place from a variable: each slot takes the variable's values
    // (the String and Real members too), and the variable changed after the store leaves the
    // element as it was.
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array pool\n  For k := 0 To 7\n    Spark s\n    s.x := k\n    pool += s\n  Next\n"
     u"  Spark d\n  Integer total := 0\n  For t := 1 To n\n    d.x := t * 3\n    d.heat := d.heat + 0.5\n"
     u"    d.tag := \"t\" + String(t)\n    d.age := t % 4\n    Integer k := (t * 5) % 8\n    pool[k] := d\n"
     u"    d.x := -1\n    pool[k].age += 1\n    total += pool[k].x + pool[(k + 1) % 8].age\n  Next\n"
     u"  For k := 0 To 7\n    total := (total * 7 + pool[k].x + pool[k].age + Integer(pool[k].heat * 2.0) +"
     u" pool[k].tag.GetLength()) % 1000003\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 9, 40}},
    // Elements stored from other elements (a rotation through a variable, a slot given itself), then
    // changed apart from the ones they came from.
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array q\n  For k := 0 To 5\n    Spark s\n    s.x := k * 10\n"
     u"    s.tag := String(k)\n    s.heat := k * 0.25\n    q += s\n  Next\n  For t := 1 To n\n    Spark keep\n"
     u"    keep := q[0]\n    For k := 0 To 4\n      q[k] := q[k + 1]\n    Next\n    q[5] := keep\n"
     u"    q[t % 6] := q[t % 6]\n    q[0].x += 1\n  Next\n  Integer total := 0\n  For k := 0 To 5\n"
     u"    total := total * 31 + q[k].x + q[k].tag.GetLength() * 1000 + Integer(q[k].heat * 8.0)\n  Next\n"
     u"  Return total % 1000003\nEndFunc\n",
     true, {0, 1, 7}},
    // Stored into while a For-each binding and a Reference variable stand on the elements: each
    // still names its element, which shows the values it took.
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array q\n  For k := 0 To 3\n    Spark s\n    s.x := k\n    q += s\n  Next\n"
     u"  Reference kept := q[2]\n  Spark d\n  Integer total := 0\n  For e | q[k]\n    d.x := k * 10 + n\n"
     u"    d.tag := String(k * n)\n    q[k] := d\n    total += e.x + e.tag.GetLength() + kept.x\n  Next\n"
     u"  Return total * 100 + kept.x\nEndFunc\n",
     true, {1, 30}},
};

TEST_F(ElementStoreTierTest, StructuresStoredIntoElementsOfAnArray) { ExpectTierCasesAlike(kStoredIntoElements); }

// A store into an element past the end, of a structure of another type, or of an element of
// another type's Array: the general path's own outcome (its error where it makes one).
TEST_F(ElementStoreTierTest, AStoreTheElementCannotTakeIsTheGeneralPaths) {
  const TierCase cases[] = {
      {SPARK_TYPE
       u"Function run(Integer n)\n  Array q\n  For k := 0 To 2\n    Spark s\n    q += s\n  Next\n  Spark d\n"
       u"  d.x := 5\n  q[n] := d\n  Return q[n].x + q.GetLength()\nEndFunc\n",
       false, {3, 4, -1}},
      {SPARK_TYPE u"Structure Other\n  Integer x := 2\nEndStruct\n"
       u"Function run(Integer n)\n  Array q\n  For k := 0 To 2\n    Spark s\n    q += s\n  Next\n  Other d\n"
       u"  d.x := n\n  q[1] := d\n  Return q[1].x\nEndFunc\n",
       false, {0}},
  };
  for (const auto& c : cases)
    for (int32_t argument : c.arguments)
      EXPECT_EQ(TierOutcome(c.source, argument, true), TierOutcome(c.source, argument, false))
          << "case " << &c - cases << ", argument " << argument;
}

const TierCase kRemovedWhole[] = {
    // Remove of no arguments empties an Array of Integers, of texts, of structures; each is filled
    // again after it, and the lengths and elements show.
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array a\n  Array b\n  Array q\n  Integer total := 0\n  For t := 0 To n\n"
     u"    For k := 0 To t % 5\n      a += k * t\n      b += String(k)\n      Spark s\n      s.x := k + t\n"
     u"      q += s\n    Next\n    total += a.GetLength() * 100 + b.GetLength() * 10 + q.GetLength()\n"
     u"    If (t % 2 == 0)\n      a.Remove()\n      q.Remove()\n    EndIf\n    If (t % 3 == 0)\n      b.Remove()\n"
     u"    EndIf\n  Next\n  For k := 0 To a.GetLength() - 1\n    total += a[k]\n  Next\n"
     u"  For k := 0 To q.GetLength() - 1\n    total += q[k].x * 7\n  Next\n"
     u"  Return total * 10 + a.GetLength() + b.GetLength() + q.GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
};

TEST_F(ElementStoreTierTest, RemoveOfNoArgumentsEmptiesTheArray) { ExpectTierCasesAlike(kRemovedWhole); }

// Functions on a global table whose code holds immediates as large as a register's number (a
// modulus, a constant, a step), which name no register.
TEST_F(ElementStoreTierTest, LargeImmediatesBesideGlobalArraysAreTranslated) {
  constexpr char16_t source[] =
      u"Array table\n"
      u"Function fill(Integer n)\n  Integer seed := 524288 + n\n  For i := 0 To 9\n"
      u"    seed := (seed * 75 + 74) % 1000000\n    table += seed % 524300\n  Next\n"
      u"  Return table.GetLength()\nEndFunc\n"
      u"Function score(Integer n)\n  Integer t := 600000\n  For i := 0 To table.GetLength() - 1\n"
      u"    table[i] := (table[i] * 3 + 524295) % 1000003\n    t := (t + table[i]) % 1000000\n"
      u"    If (table[i] > 524290)\n      t += 1\n    EndIf\n  Next\n  Return t + n\nEndFunc\n";
  const std::vector<NamedCall> calls = {{u"fill", 3}, {u"score", 1}, {u"fill", 5}, {u"score", 2}};
  // Every call of the two rounds ran translated.
  EXPECT_EQ(ExpectGlobalCallsAlike(source, calls), 2 * calls.size());
}

}  // namespace

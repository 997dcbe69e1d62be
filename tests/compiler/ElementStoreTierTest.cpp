// Statements of game scripts that the translation takes whole: a structure variable, or another
// element, stored into an element of the run's Array of structures (the element keeps its place and
// takes the values); structure members stored over each other; an Array's Remove of no arguments (every element); and functions on global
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

#define BODY_TYPES                                                                                    \
  u"Structure Pos\n  Integer x := 0\n  Real y := 0.5\n  String tag := \"p\"\nEndStruct\n"                     \
  u"Structure Body\n  Pos pos\n  Pos last\n  Integer hp := 3\nEndStruct\n"                                 \
  u"Structure Walker\n  Body body\n  Pos spawn\nEndStruct\n"

const TierCase kStructureMembersStored[] = {
    // Members of structure variables stored over each other (one and two levels down), a variable
    // given a member and a member a variable, a declaration made from a member, a member stored
    // over itself: each takes the values (its String and Real members too), and what it came from,
    // changed after, leaves it as it was.
    {BODY_TYPES
     u"Function run(Integer n)\n  Body a\n  Body b\n  Walker w\n  Pos p\n  Integer total := 0\n  For t := 0 To n % 9 + 2\n"
     u"    a.pos.x := t + n\n    a.pos.y := a.pos.y + 0.25\n    a.pos.tag := \"a\" + String(t)\n    b.last := a.pos\n"
     u"    a.pos.x += 100\n    w.body.pos := b.last\n    w.spawn := w.body.pos\n    w.body.pos.x -= 1\n    p := w.spawn\n"
     u"    p.tag += \"!\"\n    b.pos := p\n    Pos q := b.pos\n    q.x *= 2\n    b.pos := b.pos\n    w.body.last := q\n"
     u"    total := (total * 7 + b.last.x + a.pos.x + w.body.pos.x + w.spawn.x + p.x + b.pos.x + q.x + w.body.last.x) % 1000003\n"
     u"    total += Integer(b.last.y * 4.0) + w.spawn.tag.GetLength() + b.pos.tag.GetLength() * 10 + w.body.hp\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 5, 13}},
    // Members of elements of an Array of structures stored over each other's, the same element's
    // other member, a variable's, and given to a variable; then changed apart from where they came
    // from.
    {BODY_TYPES
     u"Function run(Integer n)\n  Array a\n  For k := 0 To 4\n    Body b\n    b.pos.x := k * 10 + n\n    b.pos.tag := String(k)\n"
     u"    b.last.x := -k\n    a += b\n  Next\n  Pos p\n  p.x := 7\n  Integer total := 0\n  For t := 0 To n % 6 + 1\n"
     u"    Integer i := t % 5\n    Integer j := (t * 3 + n) % 5\n    a[i].pos := a[j].pos\n    a[j].pos.x += 1\n"
     u"    a[i].last := a[i].pos\n    a[i].pos.y += 1.0\n    a[(i + 1) % 5].pos := p\n    p.x += 3\n    p := a[j].last\n"
     u"    total := (total * 5 + a[i].pos.x + a[i].last.x + a[j].pos.x + p.x + Integer(a[i].pos.y)) % 1000003\n  Next\n"
     u"  For k := 0 To 4\n    total := (total * 3 + a[k].pos.x + a[k].last.x + a[k].pos.tag.GetLength()) % 1000003\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 2, 9}},
    // An element the Array does not hold: the general path's error.
    {BODY_TYPES
     u"Function run(Integer n)\n  Array a\n  For k := 0 To 2\n    Body b\n    b.pos.x := k\n    a += b\n  Next\n"
     u"  a[n].pos := a[0].pos\n  a[0].last := a[n - 1].pos\n  Return a[0].last.x + a.GetLength()\nEndFunc\n",
     false, {-1, 3, 4}},
    {BODY_TYPES
     u"Function run(Integer n)\n  Array a\n  For k := 0 To 2\n    Body b\n    b.pos.x := k\n    a += b\n  Next\n"
     u"  a[n].pos := a[0].pos\n  a[0].last := a[n - 1].pos\n  Return a[0].last.x + a.GetLength()\nEndFunc\n",
     true, {1, 2}},
    // A member of another type (its error), and one of a type with a Move of its own (which runs).
    {BODY_TYPES u"Structure Vec\n  Integer x := 0\n  Real y := 0.5\n  String tag := \"p\"\nEndStruct\n"
     u"Structure Ship\n  Vec pos\nEndStruct\n"
     u"Function run(Integer n)\n  Body a\n  Ship s\n  s.pos.x := n\n  a.pos := s.pos\n  Return a.pos.x\nEndFunc\n",
     false, {0, 2}},
    {u"Structure Vec\n  Real x := 0.0\n  Real y := 0.0\nEndStruct\n"
     u"Function Vec::@Move(Reference to, Reference from)\n  to.x := from.x + 1.0\n  to.y := from.y\nEndFunc\n"
     u"Structure Ship\n  Vec pos\n  Vec aim\nEndStruct\n"
     u"Function run(Integer n)\n  Ship s\n  s.pos.x := n * 0.5\n  s.aim := s.pos\n  Return Integer(s.aim.x * 10.0)\nEndFunc\n",
     false, {0, 2}},
};

TEST_F(ElementStoreTierTest, StructureMembersStoredOverEachOther) { ExpectTierCasesAlike(kStructureMembersStored); }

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

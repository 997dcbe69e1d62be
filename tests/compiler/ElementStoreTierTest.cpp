// Statements of game scripts that the translation takes whole: a structure variable, or another
// element, stored into an element of the run's Array of structures (the element keeps its place and
// takes the values); structure members stored over each other, and given a call's structure or
// passed by value; an Array's Remove of no arguments (every element); and functions on global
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

#define VECTOR_TYPES                                                                                  \
  u"Structure V2\n  Real x := 0.0\n  Real y := 0.0\n  String tag := \"v\"\nEndStruct\n"                    \
  u"Structure Boid\n  V2 pos\n  V2 vel\n  Integer hits := 0\nEndStruct\n"                                 \
  u"Function v2(Real x, Real y)\n  V2 r\n  r.x := x\n  r.y := y\n  Return r\nEndFunc\n"                   \
  u"Function add(V2 a, V2 b)\n  Return v2(a.x + b.x, a.y + b.y)\nEndFunc\n"                              \
  u"Function pushed(V2 a, Real k)\n  a.x += k\n  a.tag += \"!\"\n  Return a.x + a.tag.GetLength()\nEndFunc\n"

const TierCase kStructureResultsIntoMembers[] = {
    // Small vector functions over members by value: a call's structure stored over a member of a
    // variable and of an element, members given to by-value parameters (the callee's changes to
    // its copy leave the member as it was), a member given the call of its own value.
    {VECTOR_TYPES
     u"Function run(Integer n)\n  Array a\n  For k := 0 To 3\n    Boid b\n    b.pos := v2(k * 1.5, n * 0.5)\n"
     u"    b.vel := v2(1.0, -0.5 * k)\n    b.pos.tag := \"p\" + String(k)\n    a += b\n  Next\n  Boid c\n"
     u"  c.vel := v2(0.25, 0.75)\n  Real total := 0.0\n  For t := 0 To n % 7 + 2\n    Integer i := t % 4\n"
     u"    Integer j := (t * 3 + n) % 4\n    a[i].pos := add(a[i].pos, a[j].vel)\n    c.pos := add(c.pos, a[i].pos)\n"
     u"    a[j].vel := add(v2(0.5, t * 1.0), c.vel)\n    total += pushed(a[i].pos, 10.0) + pushed(c.pos, t * 1.0)\n"
     u"    total += a[i].pos.x + a[j].vel.y + c.pos.y + a[i].pos.tag.GetLength()\n  Next\n"
     u"  For k := 0 To 3\n    total += a[k].pos.x * 3.0 + a[k].pos.y + a[k].vel.x + a[k].vel.y * 7.0\n  Next\n"
     u"  Return Integer(total * 16.0) % 1000003\nEndFunc\n",
     true, {0, 1, 6}},
    // A member given by value before a call's result (the call might have replaced the member
    // first): the general path's outcome.
    {VECTOR_TYPES
     u"Function run(Integer n)\n  Boid c\n  c.vel := v2(0.25, n * 1.0)\n  c.pos := add(c.vel, v2(0.5, 1.0))\n"
     u"  Return Integer(c.pos.x * 4.0 + c.pos.y)\nEndFunc\n",
     false, {0, 3}},
    // An element the Array does not hold, given by value or stored into: the general path's error.
    {VECTOR_TYPES
     u"Function run(Integer n)\n  Array a\n  For k := 0 To 2\n    Boid b\n    a += b\n  Next\n"
     u"  Real r := pushed(a[n].pos, 1.0)\n  a[n - 1].vel := v2(r, 2.0)\n  Return Integer(a[2].vel.x)\nEndFunc\n",
     false, {3, 4}},
    {VECTOR_TYPES
     u"Function run(Integer n)\n  Array a\n  For k := 0 To 2\n    Boid b\n    a += b\n  Next\n"
     u"  Real r := pushed(a[n].pos, 1.0)\n  a[n - 1].vel := v2(r, 2.0)\n  Return Integer(a[2].vel.x)\nEndFunc\n",
     true, {1, 2}},
    // A call's structure of another type stored over a member, and a member given to a parameter
    // of another type: the general path's errors.
    {VECTOR_TYPES u"Structure W2\n  Real x := 0.0\n  Real y := 0.0\n  String tag := \"v\"\nEndStruct\n"
     u"Function w2(Real x)\n  W2 r\n  r.x := x\n  Return r\nEndFunc\n"
     u"Function run(Integer n)\n  Boid b\n  b.pos := w2(n * 1.0)\n  Return Integer(b.pos.x)\nEndFunc\n",
     false, {0, 2}},
    {VECTOR_TYPES u"Structure W2\n  Real x := 0.0\n  Real y := 0.0\n  String tag := \"v\"\nEndStruct\n"
     u"Function wx(W2 w)\n  Return w.x\nEndFunc\n"
     u"Function run(Integer n)\n  Boid b\n  b.pos.x := n\n  Return Integer(wx(b.pos))\nEndFunc\n",
     false, {0, 2}},
};

TEST_F(ElementStoreTierTest, CallResultsStoredIntoMembersAndMembersPassedByValue) {
  ExpectTierCasesAlike(kStructureResultsIntoMembers);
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

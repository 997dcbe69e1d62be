// Functions returning an element of an Array their caller holds (a Reference parameter's, a
// global's) or a member of one's structure element: the Return gives a Reference to the live
// element, so a caller reads it where it uses it. Each program gives the general path's outcome
// with the translation on, and the shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

#define GETTERS                                                                       \
  u"Function at(Reference a, Integer i)\n  Return a[i]\nEndFunc\n"                    \
  u"Function realAt(Reference r, Integer i)\n  Return r[i]\nEndFunc\n"                \
  u"Function word(Reference w, Integer i)\n  If (i < 0)\n    Return w[0]\n  EndIf\n" \
  u"  Return w[i]\nEndFunc\n"

#define UNITS                                                                                     \
  u"Structure Unit\n  Integer hp := 10\n  Real speed := 1.5\n  String name := \"u\"\nEndStruct\n" \
  u"Function hpOf(Reference units, Integer i)\n  Return units[i].hp\nEndFunc\n"                   \
  u"Function speedOf(Reference units, Integer i)\n  Return units[i].speed\nEndFunc\n"             \
  u"Function nameOf(Reference units, Integer i)\n  Return units[i].name\nEndFunc\n"               \
  u"Function hit(Reference units, Integer i)\n  units[i].hp -= 100\n  Return 1\nEndFunc\n"
#define SQUAD                                                                                   \
  u"  Array units\n  For k := 0 To 4\n    Unit u\n    u.hp := k * 3\n    u.name += String(k)\n" \
  u"    units += u\n  Next\n"

class ReturnedElementTierTest : public ScriptRuntimeTest {};

const TierCase kElementsOfReferenceParameters[] = {
    // Integers, Reals and texts read where the caller uses them; the caller changes the element
    // after it read the result, and reads it again; an index out of the Array (argument 9)
    // throws as the general path throws.
    {GETTERS
     u"Function run(Integer n)\n  Array a := {3, 5, 7}\n  Array r := {0.5, 1.5}\n  Array w := {\"ab\", \"cde\"}\n"
     u"  Integer total := 0\n  For i := 1 To n\n"
     u"    total += at(a, i % 3) + Integer(realAt(r, i % 2) * 2.0) + word(w, i % 2).GetLength()\n"
     u"    Integer x := at(a, 0)\n    a[0] := x + 1\n    total += x * 10 + at(a, 0)\n"
     u"    String s := word(w, 1)\n    w[1] += \"z\"\n    total += s.GetLength() * 100 + word(w, -1).GetLength()\n"
     u"  Next\n  Return total + at(a, n)\nEndFunc\n",
     true, {0, 1, 2}},
    {GETTERS
     u"Function run(Integer n)\n  Array a := {3, 5, 7}\n  Integer total := 0\n  For i := 1 To 3\n"
     u"    total += at(a, n)\n  Next\n  Return total\nEndFunc\n",
     false, {-1, 3, 9}},
    // A callee changing the element between the getter's call and the use of its result: the
    // use sees the change, as it does through the general Return's Reference.
    {GETTERS
     u"Function bump(Reference a, Integer i)\n  a[i] += 100\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Array a := {3, 5, 7}\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += at(a, 1) + bump(a, 1) * 1000\n  Next\n  Return total\nEndFunc\n",
     false, {0, 2}},
    // The result bound to a Reference and changed through it, and stored into: the element
    // itself changes, as it does through the general Return's Reference.
    {GETTERS
     u"Function run(Integer n)\n  Array a := {3, 5, 7}\n  Integer total := 0\n  For i := 1 To n\n"
     u"    Reference e := at(a, 1)\n    e += 5\n    total += a[1]\n  Next\n  Return total * 10 + a[1]\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(ReturnedElementTierTest, ElementsOfReferenceParameters) { ExpectTierCasesAlike(kElementsOfReferenceParameters); }

const TierCase kMembersOfStructureElements[] = {
    // Getters over a Reference Array of structures in a loop: number and String members, a member
    // changed after its getter was read and read again.
    {UNITS
     u"Function run(Integer n)\n" SQUAD u"  Integer total := 0\n  For i := 0 To n\n"
     u"    Integer k := i % 5\n    total += hpOf(units, k) + Integer(speedOf(units, k) * 2.0) + nameOf(units, k).GetLength()\n"
     u"    Integer before := hpOf(units, k)\n    units[k].hp += 4\n    total += before * 100 + hpOf(units, k)\n"
     u"    If (hpOf(units, k) > 20)\n      units[k].hp := 0\n    EndIf\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 12}},
    // Out of the Array: the general path's error.
    {UNITS
     u"Function run(Integer n)\n" SQUAD u"  Integer total := 0\n  For i := 0 To 2\n"
     u"    total += hpOf(units, i + n)\n  Next\n  Return total\nEndFunc\n",
     true, {0, 2}},
    {UNITS u"Function run(Integer n)\n" SQUAD u"  Integer total := 0\n  For i := 0 To 2\n"
     u"    total += hpOf(units, i + n)\n  Next\n  Return total\nEndFunc\n",
     false, {3, 9}},
    // The member changed by a call after the getter's, before the result is used.
    {UNITS u"Function run(Integer n)\n" SQUAD u"  Integer total := 0\n  For i := 0 To n\n"
     u"    total += hpOf(units, 2) + hit(units, 2) * 1000\n  Next\n  Return total + hpOf(units, 2)\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(ReturnedElementTierTest, MembersOfStructureElements) { ExpectTierCasesAlike(kMembersOfStructureElements); }

const TierCase kElementsOfGlobals[] = {
    // A global Array's element returned, read by a caller that changes it after.
    {u"Array g := {2, 4, 6}\nArray gr := {0.25, 0.75}\n"
     u"Function item(Integer i)\n  Return g[i]\nEndFunc\n"
     u"Function ratio(Integer i)\n  Return gr[i]\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To n\n"
     u"    Integer v := item(i % 3)\n    g[i % 3] := v + i\n    total += v + item(i % 3) + Integer(ratio(i % 2) * 4.0)\n"
     u"  Next\n  Return total + item(n % 4)\nEndFunc\n",
     true, {0, 2, 5}},
    {u"Array g := {2, 4, 6}\nFunction item(Integer i)\n  Return g[i]\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To 2\n    total += item(n)\n  Next\n"
     u"  Return total\nEndFunc\n",
     false, {3, -1}},
};

TEST_F(ReturnedElementTierTest, ElementsOfGlobals) { ExpectTierCasesAlike(kElementsOfGlobals); }

// A function whose Returns give an element of a Reference parameter's Array on some paths and
// another value on others: a curve sampled by keys, clamped at its ends, blended between them.
#define SAMPLERS                                                                                              \
  u"Function sample(Reference times, Reference values, Real t)\n  Integer last := times.GetLength() - 1\n"           \
  u"  If (t <= times[0])\n    Return values[0]\n  EndIf\n  If (t >= times[last])\n    Return values[last]\n  EndIf\n"   \
  u"  Integer low := 0\n  Integer high := last\n  While high - low > 1\n    Integer mid := (low + high) / 2\n"         \
  u"    If (times[mid] <= t)\n      low := mid\n    Else\n      high := mid\n    EndIf\n  EndWhile\n"                   \
  u"  Return values[low] + (values[high] - values[low]) * (t - times[low]) / (times[high] - times[low])\nEndFunc\n"

const TierCase kElementsBesideOtherValues[] = {
    // Results stored, operated on (as either operand, or alone), compared and branched on at once
    // by the caller: the element's value and the computed ones alike.
    {SAMPLERS
     u"Function run(Integer n)\n  Array ts := {0.0, 0.5, 1.25, 2.0}\n  Array vs := {1.0, 3.0, 2.0, 5.0}\n"
     u"  Real sum := 0.0\n  Integer t := 0\n  For i := 0 To n\n"
     u"    Real x := sample(ts, vs, i * 0.375 - 0.5)\n    sum += x\n    sum := sum * 0.5 + sample(ts, vs, i * 0.25)\n"
     u"    If (sample(ts, vs, 3.0) > 4.5)\n      t += 1\n    EndIf\n    sum += sample(ts, vs, i * 0.5) * 2.0\n"
     u"    sum -= -sample(ts, vs, 0.75)\n    vs[i % 4] += 0.5\n  Next\n  Return t * 100000 + Integer(sum * 100.0)\nEndFunc\n",
     true, {0, 1, 4}},
    // An element past the end of the values (by the argument): the general path's error.
    {SAMPLERS
     u"Function run(Integer n)\n  Array ts := {0.0, 0.5}\n  Array vs := {1.0, 3.0}\n  Array one := {2.0}\n  Real sum := 0.0\n"
     u"  For i := 0 To 3\n    sum += sample(ts, vs, i * 0.25)\n    If (n == 2)\n      sum += sample(ts, one, 1.0)\n"
     u"    EndIf\n  Next\n  Return Integer(sum * 10.0)\nEndFunc\n",
     true, {0}},
    {SAMPLERS
     u"Function run(Integer n)\n  Array ts := {0.0, 0.5}\n  Array vs := {1.0, 3.0}\n  Array one := {2.0}\n  Real sum := 0.0\n"
     u"  For i := 0 To 3\n    sum += sample(ts, vs, i * 0.25)\n    If (n == 2)\n      sum += sample(ts, one, 1.0)\n"
     u"    EndIf\n  Next\n  Return Integer(sum * 10.0)\nEndFunc\n",
     false, {2}},
    // A result used after something else was done (another call that changes the element, as an
    // operand or as the next argument): the general path's Reference gives the element as it is
    // then, which a value read at the Return would not; those callers are left to it.
    {SAMPLERS
     u"Function grow(Reference v)\n  v[v.GetLength() - 1] += 1.0\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Array ts := {0.0, 0.5}\n  Array vs := {1.0, 3.0}\n  Real t := 0.0\n"
     u"  For i := 0 To n\n    t += sample(ts, vs, i * 0.25) + grow(vs)\n  Next\n  Return Integer(t * 10.0)\nEndFunc\n",
     false, {0, 3}},
    {SAMPLERS
     u"Function two(Real x, Integer y)\n  Return Integer(x * 10.0) + y\nEndFunc\n"
     u"Function grow(Reference v)\n  v[v.GetLength() - 1] += 1.0\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Array ts := {0.0, 0.5}\n  Array vs := {1.0, 3.0}\n  Integer t := 0\n"
     u"  For i := 0 To n\n    t += two(sample(ts, vs, i * 0.25), grow(vs))\n  Next\n  Return t\nEndFunc\n",
     false, {0, 3}},
};

TEST_F(ReturnedElementTierTest, ElementsBesideOtherValues) { ExpectTierCasesAlike(kElementsBesideOtherValues); }

}  // namespace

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

}  // namespace

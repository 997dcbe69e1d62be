// Calls within a run of the translation whose results are used at once: a result handed to a
// Reference parameter, a member or element of a result read, one Reference parameter given
// containers of several kinds by its callers, and the Array members of structure variables. Each
// program gives the general path's outcome with the translation on, and the shapes the
// translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

#define RESULT_TYPES                                                                                \
  u"Structure Vec\n  Real x := 0.0\n  Real y := 0.0\nEndStruct\n"                                   \
  u"Structure Pair\n  Vec at\n  Integer n := 0\nEndStruct\n"                                        \
  u"Function made(Integer n)\n  Vec v\n  v.x := n * 0.5\n  v.y := 1.0\n  Return v\nEndFunc\n"      \
  u"Function paired(Integer n)\n  Pair p\n  p.n := n\n  p.at.x := n * 0.25\n  Return p\nEndFunc\n" \
  u"Function listed(Integer n)\n  Array out := {1, 2, 3}\n  out += n\n  Return out\nEndFunc\n"

class CallResultTierTest : public ScriptRuntimeTest {};

const TierCase kResultsByReference[] = {
    // A structure and an Array a call returned, handed to a Reference parameter: the callee reads
    // and changes the temporary, which nobody sees after the call.
    {RESULT_TYPES
     u"Function bump(Reference v)\n  v.x += 1.0\n  Return Integer(v.x * 4.0 + v.y)\nEndFunc\n"
     u"Function grown(Reference a)\n  a += 7\n  a[0] += 10\n  Return a[0] + a.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += bump(made(i)) + grown(listed(i))\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 6}},
    // The callee changes the temporary and hands it on by Reference, the caller's own structure
    // beside it stays as it was; a callee that throws after changing it, caught in the run and
    // (for a large n) not caught at all, which the general path then throws as it does.
    {RESULT_TYPES
     u"Function bump(Reference v)\n  v.x += 1.0\n  Return Integer(v.x * 4.0 + v.y)\nEndFunc\n"
     u"Function twice(Reference v, Reference w)\n  v.y += 2.0\n  w.x += 0.5\n  Return bump(v) + bump(w)\nEndFunc\n"
     u"Function checked(Reference v, Integer n)\n  v.x += 1.0\n  If (v.x > 3.0)\n    Throw (Integer(v.x), \"high\")\n"
     u"  EndIf\n  If (n > 50)\n    Throw (n, \"out\")\n  EndIf\n  Return Integer(v.x)\nEndFunc\n"
     u"Function run(Integer n)\n  Vec mine\n  mine.x := 0.5\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += twice(made(i), mine) + Integer(mine.x * 10.0)\n"
     u"    Try\n      total += checked(made(i), 0) * 1000\n    Catch (Integer code, String text)\n"
     u"      total += code * 7 + text.GetLength()\n    EndTry\n  Next\n"
     u"  Return total + checked(made(1), n)\nEndFunc\n",
     true, {0, 1, 6}},
    {RESULT_TYPES
     u"Function checked(Reference v, Integer n)\n  v.x += 1.0\n  If (n > 50)\n    Throw (n, \"out\")\n  EndIf\n"
     u"  Return Integer(v.x)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To 3\n    total += checked(made(i), n)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {60}},
};

TEST_F(CallResultTierTest, ResultsHandedToReferenceParameters) { ExpectTierCasesAlike(kResultsByReference); }

const TierCase kMembersOfResults[] = {
    // f().x, f().x.y and f()[i], read where the expression uses them.
    {RESULT_TYPES
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += Integer(made(i).x * 2.0) + paired(i).n + Integer(paired(i).at.x * 4.0) + listed(i)[3]\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 6}},
    // A String member and a text element of results, a result's member stored into (the store
    // goes with the temporary), given by value to a call and compared.
    {RESULT_TYPES
     u"Structure Tag\n  String name := \"t\"\n  Integer k := 2\nEndStruct\n"
     u"Function tagged(Integer n)\n  Tag t\n  t.name += String(n)\n  Return t\nEndFunc\n"
     u"Function words(Integer n)\n  Array out := {\"a\", \"bc\"}\n  out += String(n * 11)\n  Return out\nEndFunc\n"
     u"Function halved(Real v)\n  Return Integer(v / 2.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += tagged(i).name.GetLength() * 10 + tagged(i).k + words(i)[2].GetLength()\n"
     u"    made(i).x := 99.0\n    total += halved(made(i).x * 10.0)\n"
     u"    If (made(i).x > 1.0)\n      total += 1000\n    EndIf\n    String s := tagged(i).name\n    total += s.GetLength()\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 6, 12}},
};

TEST_F(CallResultTierTest, MembersAndElementsOfResults) { ExpectTierCasesAlike(kMembersOfResults); }

const TierCase kKindsByTurns[] = {
    // One Reference parameter given Arrays of Integers and of Reals by turns.
    {RESULT_TYPES
     u"Function sum(Reference a)\n  Real s := 0.0\n  For k := 0 To a.GetLength() - 1\n    s += a[k]\n  Next\n"
     u"  Return Integer(s * 2.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Array ints := {1, 2, 3}\n  Array reals := {0.5, 1.5}\n  Integer total := 0\n"
     u"  For i := 1 To n\n    ints += i\n    reals += i * 0.25\n    total += sum(ints) + sum(reals)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 6}},
    // Arrays of Integers and of Reals by turns to a callee that changes them, and a structure and
    // an Array by turns to one that hands neither on.
    {RESULT_TYPES
     u"Function shift(Reference a, Integer v)\n  a[v % 3] := a[v % 3] + v\n  Return a.GetLength()\nEndFunc\n"
     u"Function counted(Reference c, Integer n)\n  Return n * 3\nEndFunc\n"
     u"Function run(Integer n)\n  Array ints := {1, 2, 3}\n  Array reals := {0.5, 1.5, 2.5}\n  Vec at\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += shift(ints, i) + shift(reals, i) * 10\n"
     u"    total += counted(at, i) + counted(ints, i + 1)\n  Next\n"
     u"  Return total + ints[0] + ints[2] + Integer(reals[1] * 4.0 + reals[0])\nEndFunc\n",
     true, {0, 1, 6}},
    // A position into a structure fails on the general path, by its own error (so no run of the
    // translation given the structure comes to its end).
#define POSITION_INTO_A_STRUCTURE                                                                           \
  u"Structure Cell\n  Integer v := 3\n  Integer w := 4\nEndStruct\n"                                         \
  u"Function head(Reference c)\n  Return c[0] * 2\nEndFunc\n"                                                \
  u"Function run(Integer n)\n  Cell cell\n  Array ints := {5, 6}\n  Integer total := head(ints)\n  For i := 1 To n\n" \
  u"    total += head(cell)\n  Next\n  Return total\nEndFunc\n"
    {POSITION_INTO_A_STRUCTURE, true, {0}},
    {POSITION_INTO_A_STRUCTURE, false, {1, 2}},
};

TEST_F(CallResultTierTest, ReferenceParametersGivenKindsByTurns) { ExpectTierCasesAlike(kKindsByTurns); }

const TierCase kArrayMembers[] = {
    // The Array member of a structure variable indexed, appended to and told its length, beside
    // a call that appends to it by Reference and one that fails on an index past its end.
    {u"Structure Bag\n  Integer n := 0\n  Array items\nEndStruct\n"
     u"Function filled(Reference b, Integer v)\n  b.items += v\n  b.n += 1\n  Return b.items.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Bag p\n  Bag q\n  q.items += 100\n  Integer total := 0\n"
     u"  For i := 1 To n\n    p.items += i * 3\n    p.items[i - 1] += 1\n    total += p.items[i - 1] + p.items.GetLength()\n"
     u"    total += filled(p, i) * 10 + p.items[p.items.GetLength() - 1] + q.items[0]\n"
     u"    If (i % 4 == 0)\n      q.items += p.items[1]\n    EndIf\n    total += p.items[0] + q.items.GetLength()\n  Next\n"
     u"  Return total * 100 + p.items.GetLength() + p.n + q.items[n / 4]\nEndFunc\n",
     true, {0, 1, 4, 9, 30}},
    {u"Structure Bag\n  Integer n := 0\n  Array items\nEndStruct\n"
     u"Function run(Integer n)\n  Bag p\n  For i := 1 To 3\n    p.items += i\n  Next\n  Return p.items[n] + 0\nEndFunc\n",
     true, {1}},
    {u"Structure Bag\n  Integer n := 0\n  Array items\nEndStruct\n"
     u"Function run(Integer n)\n  Bag p\n  For i := 1 To 3\n    p.items += i\n  Next\n  Return p.items[n] + 0\nEndFunc\n",
     false, {5}},
    // Walked by For-each, and stored over by another structure: the general path's for now.
    {u"Structure Bag\n  Integer n := 0\n  Array items\nEndStruct\n"
     u"Function run(Integer n)\n  Bag p\n  Bag q\n  Integer total := 0\n  For i := 1 To n\n    p.items += i * 3\n"
     u"  Next\n  For v | p.items[k]\n    total += v * k\n  Next\n  q := p\n  Return total + q.items.GetLength()\nEndFunc\n",
     false, {0, 5}},
};

TEST_F(CallResultTierTest, ArrayMembersOfStructureVariables) { ExpectTierCasesAlike(kArrayMembers); }

}  // namespace

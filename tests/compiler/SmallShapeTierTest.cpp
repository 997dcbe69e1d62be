// Shapes of common game scripts on the translation: a text returned to the caller outside the
// machine, beside an Array of texts, an Insert into an Array holding structures of several
// types, rows written as nested Array literals and moved, Hash methods beside elements of the
// Hash, and elements of Array parameters' copies returned. Each program gives the general path's
// outcome with the translation on, and the shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class SmallShapeTierTest : public ScriptRuntimeTest {};

const TierCase kTextReturns[] = {
    // A String variable given back to the caller outside, and a text a script caller takes.
    {u"Function run(Integer n)\n  String s := \"ab\"\n  s += String(n)\n  Return s\nEndFunc\n", true, {0, -7}},
    {u"Function pick(Integer n)\n  Array words := {\"ab\", \"cde\", \"f\"}\n  Return words[n % 3] + \"!\"\nEndFunc\n"
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n\n    t += pick(i).GetLength()\n  Next\n  Return t\nEndFunc\n", true, {0, 4}},
    // An element of an Array of texts joined to a literal; a String variable built from them.
    {u"Function run(Integer n)\n  Array words := {\"ab\", \"cde\", \"f\"}\n"
     u"  Return words[n % 3] + \"!\"\nEndFunc\n",
     true, {0, 1, 5}},
    {u"Function run(Integer n)\n  Array words\n  For i := 0 To 3\n    words += \"w\" + String(i)\n  Next\n"
     u"  String s := \"\"\n  For i := 0 To n\n    s += words[i % 4]\n  Next\n  Return s\nEndFunc\n",
     true, {0, 6}},
    // An index out of the Array throws as the general path throws.
    {u"Function run(Integer n)\n  Array words := {\"ab\", \"cde\"}\n  Return words[n]\nEndFunc\n",
     true, {0, 1}},
    {u"Function run(Integer n)\n  Array words := {\"ab\", \"cde\"}\n  Return words[n]\nEndFunc\n",
     false, {2, -1}},
};

TEST_F(SmallShapeTierTest, TextReturnsBesideArraysOfTexts) { ExpectTierCasesAlike(kTextReturns); }

#define TYPES                                                                          \
  u"Structure Base\n  Integer hp := 5\nEndStruct\n"                                    \
  u"Structure Foe : Base\n  Integer armor := 2\nEndStruct\n"                           \
  u"Structure Ally : Base\n  String name := \"a\"\nEndStruct\n"

const TierCase kMixedInserts[] = {
    // Foe and Ally elements, an Insert of each type at the front and in the middle, the base
    // part's member read after: each element keeps its own type where the Insert put it.
    {TYPES
     u"Function run(Integer n)\n  Array all\n  For i := 0 To 3\n    Foe a\n    a.hp := i\n    all += a\n"
     u"    Ally d\n    d.hp := 10 + i\n    all += d\n  Next\n  For k := 0 To n\n    Ally b\n    b.hp := 100 + k\n"
     u"    all.Insert(k, b)\n    Foe c\n    c.hp := 200 + k\n    all.Insert(0, c)\n  Next\n"
     u"  Integer t := 0\n  For i := 0 To all.GetLength() - 1\n    t := t * 3 % 100003 + all[i].hp\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 3}},
    // The other type inserted before any append of it, then an index before the start (taken
    // as 0) and one past the end, which the run leaves to the general path.
    {TYPES
     u"Function run(Integer n)\n  Array all\n  Foe a\n  a.hp := 1\n  all += a\n  Ally b\n  b.hp := 2\n"
     u"  all.Insert(n, b)\n  all.Insert(0, a)\n  Integer t := 0\n  For i := 0 To all.GetLength() - 1\n"
     u"    t := t * 10 + all[i].hp\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, -3}},
    {TYPES
     u"Function run(Integer n)\n  Array all\n  Foe a\n  a.hp := 1\n  all += a\n  Ally b\n  b.hp := 2\n"
     u"  all.Insert(n, b)\n  Integer t := 0\n  For i := 0 To all.GetLength() - 1\n"
     u"    t := t * 10 + all[i].hp\n  Next\n  Return t\nEndFunc\n",
     false, {5}},
};

TEST_F(SmallShapeTierTest, InsertsIntoArraysOfSeveralTypes) { ExpectTierCasesAlike(kMixedInserts); }

const TierCase kRowsWrittenAsLiterals[] = {
    // Rows of Integers and of Reals written as nested literals, of several lengths (one empty),
    // read and stored by two indices, grown, measured and walked.
    {u"Function run(Integer n)\n  Array grid := {{1, 2, 3}, {4, 5}, {}, {n, n * 2}}\n"
     u"  Array heat := {{0.5, 1.5}, {2.25}}\n  Integer t := 0\n  For i := 0 To n\n"
     u"    t += grid[i % 2][(i + 1) % 2] * 3 + grid[3][i % 2]\n    grid[i % 2][0] += i\n"
     u"    heat[i % 2][0] *= 1.5\n    t += Integer(heat[0][1] + heat[i % 2][0])\n    grid[2] += i\n"
     u"    t := t % 100003\n  Next\n  For row | grid[k]\n    t += row.GetLength() * 10 + k\n  Next\n"
     u"  Return t * 10 + grid.GetLength() + grid[2].GetLength() + grid[2][n]\nEndFunc\n",
     true, {0, 1, 6}},
    // An index past a row's end throws as the general path throws.
    {u"Function run(Integer n)\n  Array g := {{1}, {2, 3}}\n  Return g[1][n] + g[0][n]\nEndFunc\n", true, {0}},
    {u"Function run(Integer n)\n  Array g := {{1}, {2, 3}}\n  Return g[1][n] + g[0][n]\nEndFunc\n", false, {1, 2}},
    // Rows given by Array variables are copies: the variable changed after leaves the row as it
    // was.
    {u"Function run(Integer n)\n  Array a := {n, 2}\n  Array b\n  b += 3\n  Array both := {a, b, {5, n}}\n"
     u"  a[0] := 99\n  b += 4\n  Integer t := 0\n  For i := 0 To both.GetLength() - 1\n"
     u"    For j := 0 To both[i].GetLength() - 1\n      t := t * 7 % 100003 + both[i][j]\n    Next\n  Next\n"
     u"  Return t + both[0][0] * 1000 + both[1].GetLength() * 10 + a[0]\nEndFunc\n",
     true, {0, 4}},
    // Rows beside Integers, and rows of both kinds of numbers, in one literal: the general path's.
    {u"Function run(Integer n)\n  Array x := {{1, 2}, n}\n  Return x.GetLength() * 100 + x[1]\nEndFunc\n",
     false, {3}},
    {u"Function run(Integer n)\n  Array x := {n, {1, 2}}\n  Return x.GetLength() * 100 + x[0]\nEndFunc\n",
     false, {3}},
    {u"Function run(Integer n)\n  Array x := {{0.5}, {n}}\n  Return x.GetLength() * 100 + x[1][0]\nEndFunc\n",
     false, {3}},
};

TEST_F(SmallShapeTierTest, RowsWrittenAsNestedLiterals) { ExpectTierCasesAlike(kRowsWrittenAsLiterals); }

const TierCase kRowsMoved[] = {
    // Rows of Integers and of Reals swapped (an index outside swapping nothing), inserted as
    // copies of a variable's elements and of literals, and asked for empty slots.
    {u"Function run(Integer n)\n  Array rows\n  For i := 0 To 2\n    Array r := {i, 2, 3}\n    rows += r\n  Next\n"
     u"  Array heat := {{0.5}, {1.5, 2.5}}\n  Integer t := 0\n  For i := 0 To n\n    rows.Swap(0, 2)\n"
     u"    rows.Swap(i % 3, 5)\n    heat.Swap(0, 1)\n    Array extra := {i, i * 2}\n    rows.Insert(i % 2, extra)\n"
     u"    extra[0] := 77\n    rows.Insert(-1, {9})\n    heat.Insert(1, {0.25 * i})\n"
     u"    t += rows[0][0] + rows[1][0] * 10 + rows[2].GetLength() + rows.GetLength() + rows.IsEmpty(i) * 100\n"
     u"    t += rows.IsEmpty(n + 20) * 1000 + Integer(heat[1][0] * 4.0 + heat[0][0]) + heat.GetLength()\n"
     u"    t := t % 100003\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 5}},
    // An Insert past the end leaves empty slots, which the general path makes; a row of the
    // other kind of numbers inserted is the general path's too.
    {u"Function run(Integer n)\n  Array rows := {{1}, {2, 3}}\n  rows.Insert(n, {4})\n"
     u"  Return rows.GetLength() * 10 + rows.IsEmpty(2)\nEndFunc\n",
     true, {0, 2}},
    {u"Function run(Integer n)\n  Array rows := {{1}, {2, 3}}\n  rows.Insert(n, {4})\n"
     u"  Return rows.GetLength() * 10 + rows.IsEmpty(2)\nEndFunc\n",
     false, {3}},
    {u"Function run(Integer n)\n  Array rows := {{1}, {2, 3}}\n  rows.Insert(n, {0.5})\n"
     u"  Return rows.GetLength() * 10 + rows[0][0]\nEndFunc\n",
     false, {0}},
    // Elements removed within a row of the caller's rows given by Reference, the rows swapped and
    // asked for empty slots there.
    {u"Function trim(Reference rows, Integer k)\n  rows[k].Remove(0, 1)\n  rows.Swap(0, k)\n"
     u"  Return rows[k].GetLength() + rows.IsEmpty(k + 1) * 10\nEndFunc\n"
     u"Function run(Integer n)\n  Array rows\n  For i := 0 To 2\n    Array r := {1, 2, 3, 4, 5}\n    r[0] := i\n"
     u"    rows += r\n  Next\n  Integer t := 0\n  For i := 0 To n\n    t := t * 3 % 100003 + trim(rows, i % 3) + rows[0][0]\n"
     u"  Next\n  Return t\nEndFunc\n",
     true, {0, 4}},
    // An element of a row waiting while a call removes rows before it: the general path's
    // Reference stays with the element it was bound to.
    {u"Function dropFirst(Reference rows)\n  rows.Remove(0, 1)\n  Return 0\nEndFunc\n"
     u"Function run(Integer n)\n  Array rows := {{1}, {2}, {3}, {4}}\n  Integer t := rows[1][0] + dropFirst(rows)\n"
     u"  t := t * 10 + rows[1][0] + dropFirst(rows)\n  Return t * 10 + rows.GetLength() + n\nEndFunc\n",
     false, {0}},
    // Within rows of Integers and of Reals, of a local Array and a Reference parameter's: elements
    // swapped (an index outside swapping nothing), inserted (a negative index at the front),
    // asked for empty slots beside an element read that waits, and removed.
    {u"Function shake(Reference rows, Integer k)\n  rows[k].Swap(0, rows[k].GetLength() - 1)\n"
     u"  rows[k].Insert(-2, k)\n  Return rows[k].IsEmpty(k + 2) * 100 + rows[k][0]\nEndFunc\n"
     u"Function run(Integer n)\n  Array rows := {{1, 2, 3}, {4, 5}, {6}}\n  Array heat := {{0.5, 1.5}, {2.5}}\n"
     u"  Integer t := 0\n  For i := 0 To n\n    rows[i % 3].Insert(1, i)\n    rows[(i + 1) % 3].Swap(0, i % 4)\n"
     u"    heat[i % 2].Insert(i % 2, i * 0.25)\n    heat[0].Swap(1, 0)\n"
     u"    t += rows[0][1] + rows[i % 3].IsEmpty(i) * 1000 + heat[1].IsEmpty(2) * 10000\n"
     u"    t += shake(rows, i % 3) + Integer(heat[0][0] * 4.0) + rows[i % 3].GetLength()\n"
     u"    If (rows[1].GetLength() > 6)\n      rows[1].Remove(0, 3)\n      heat[0].Remove(1)\n    EndIf\n"
     u"    t := t % 100003\n  Next\n  Return t * 10 + rows[0].GetLength() + heat[0].GetLength()\nEndFunc\n",
     true, {0, 1, 9}},
    // An Insert past a row's end leaves empty slots, and a number of the other type makes a row of
    // both: the general path's.
    {u"Function run(Integer n)\n  Array rows := {{1, 2}, {3}}\n  rows[1].Insert(n, 7)\n"
     u"  Return rows[1].GetLength() * 10 + rows[1][0]\nEndFunc\n",
     true, {0, 1}},
    {u"Function run(Integer n)\n  Array rows := {{1, 2}, {3}}\n  rows[1].Insert(n, 7)\n"
     u"  Return rows[1].GetLength() * 10 + rows[1][0]\nEndFunc\n",
     false, {3}},
    {u"Function run(Integer n)\n  Array rows := {{1, 2}, {3}}\n  rows[1].Insert(n, 0.5)\n"
     u"  Return rows[1].GetLength() * 10 + rows[0][0]\nEndFunc\n",
     false, {0}},
};

TEST_F(SmallShapeTierTest, RowsSwappedInsertedAndRemovedWithin) { ExpectTierCasesAlike(kRowsMoved); }

const TierCase kHashMethodsBesideElements[] = {
    // Hash methods called while an element of the same Hash waits in the expression: IsEmpty by
    // a literal and a variable's key, GetLength, and Remove of other members (one there, one not),
    // after which the element is found again by its key; IsEmpty within a For-each over the
    // Hash's values.
    {u"Function run(Integer n)\n  Hash book\n  book[\"a\"] := 1\n  book[\"b\"] := 2\n  book[\"c\"] := 3\n"
     u"  String k := \"c\"\n  Integer t := 0\n  For i := 0 To n\n"
     u"    t += book[\"c\"] + book.IsEmpty(\"d\") * 10 + book.IsEmpty(k)\n    t += book[k] * 2 + book.Remove(\"a\")\n"
     u"    book[\"a\"] := i\n    t += book[\"b\"] + book.Remove(\"zz\") + book.GetLength()\n"
     u"    For v | book[key]\n      If (book.IsEmpty(\"a\") == 0)\n        v += 1\n      EndIf\n      t += v\n    Next\n"
     u"    t := t % 100003\n  Next\n  Return t * 10 + book[\"a\"]\nEndFunc\n",
     true, {0, 1, 5}},
    // The element waiting removed by the method: the general path's.
    {u"Function run(Integer n)\n  Hash book\n  book[\"a\"] := n\n  book[\"b\"] := 2\n"
     u"  Integer t := book[\"a\"] + book.Remove(\"a\")\n  Return t * 10 + book.GetLength()\nEndFunc\n",
     false, {4}},
};

TEST_F(SmallShapeTierTest, HashMethodsBesideWaitingElements) { ExpectTierCasesAlike(kHashMethodsBesideElements); }

#define PICKERS                                                                                        \
  u"Function at(Array a, Integer k)\n  Return a[k]\nEndFunc\n"                                          \
  u"Function changedAt(Array a, Integer k)\n  a[k] += 100\n  Return a[k]\nEndFunc\n"                     \
  u"Function listed(Integer n)\n  Array out := {1, 2, 3}\n  out += n\n  Return out\nEndFunc\n"

const TierCase kElementsOfCopies[] = {
    // An element of an Array parameter taken by value returned: of a temporary a call made, of a
    // literal, of a variable's copy the callee changed (the caller's own left as it was).
    {PICKERS
     u"Function run(Integer n)\n  Array mine := {7, 8, 9}\n  Integer t := 0\n  For i := 0 To n\n"
     u"    t += at(listed(i), 3) + at(listed(i), i % 3) * 10 + at({4, 5}, i % 2) + changedAt(mine, i % 3)\n"
     u"    t := t % 100003\n  Next\n  Return t * 10 + mine[0]\nEndFunc\n",
     true, {0, 1, 6}},
    // An index the copy does not hold throws as the general path throws.
    {PICKERS u"Function run(Integer n)\n  Return at(listed(n), n)\nEndFunc\n", true, {0, 3}},
    {PICKERS u"Function run(Integer n)\n  Return at(listed(n), n)\nEndFunc\n", false, {5}},
};

TEST_F(SmallShapeTierTest, ElementsOfCopiesReturned) { ExpectTierCasesAlike(kElementsOfCopies); }

}  // namespace

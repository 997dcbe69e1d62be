// Shapes common in game scripts on the translation: Integer constants of every size (whatever
// range of register names their values fall in), the Return of an element of the function's own
// Array, and numbers appended to and removed from the rows of an Array of Arrays (buckets, lists
// of neighbours).
// Each gives every result the general path gives, and runs on the translation where it says so.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class CommonShapeTierTest : public ScriptRuntimeTest {};

const TierCase kIntegerConstants[] = {
    // Constants about the bounds of the ranges of register names (temporaries from 1 << 24, Hash
    // members from 1 << 26, rows from 1 << 28) as the operands of assignments, of operators with a
    // constant, of comparisons, of compound Stores and of appends, negated too.
    {u"Function run(Integer n)\n  Integer a := 67108864\n  Integer b := 268435455\n  Integer c := -100000000\n"
     u"  Array v\n  v += 134217727\n  v += n\n  Integer t := (a + n) % 100000007 + (b - n * 7) % 67108863\n"
     u"  If (n * 40000000 > 100000000)\n    t += 1\n  EndIf\n  t += c / 268435456 + v[0] % 16777216\n"
     u"  a *= 3\n  a %= 200000000\n  v[1] += 99999999\n  Return t + a + v[1] % 1000\nEndFunc\n",
     true, {0, 1, 3, 7}},
    // A generator of numbers with a large modulus and a frame loop leaving by a large bound.
    {u"Function run(Integer n)\n  Integer seed := n + 1\n  Integer t := 0\n  For i := 1 To 50\n"
     u"    seed := (seed * 1103 + 12345) % 134217728\n    If (seed > 100000000)\n      t += 1\n    EndIf\n"
     u"    t := (t + seed % 1000) % 268435459\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(CommonShapeTierTest, IntegerConstantsOfEverySize) { ExpectTierCasesAlike(kIntegerConstants); }

const TierCase kLocalElementReturns[] = {
    // An element of the function's own Array of Integers, Reals or texts returned by an index the
    // arguments give, the caller working on the value (the Array is gone by then).
    {u"Function get(Integer n)\n  Array a\n  For k := 0 To 9\n    a += k * k - n\n  Next\n  Return a[n % 10]\nEndFunc\n"
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n + 3\n    t := t * 3 + get(i) + 1\n  Next\n"
     u"  Return t % 100003\nEndFunc\n",
     true, {0, 1, 12}},
    {u"Function get(Integer n)\n  Array a := {0.5, 1.25, 2.0}\n  a[1] += n * 0.5\n  Return a[n % 3]\nEndFunc\n"
     u"Function run(Integer n)\n  Real r := get(n) + get(n + 1)\n  Return Integer(r * 8.0)\nEndFunc\n",
     true, {0, 1, 2, 5}},
    {u"Function name(Integer n)\n  Array a := {\"ab\", \"cde\", \"f\"}\n  a[2] += \"gh\"\n  Return a[n % 3]\nEndFunc\n"
     u"Function run(Integer n)\n  String s := name(n) + name(n + 1)\n  Return s.GetLength() * 100 + s.Char(0)\nEndFunc\n",
     true, {0, 1, 2}},
    // Returned by the run itself, and an element of an Array declared in a loop's scope.
    {u"Function run(Integer n)\n  Array a := {3, 5, 7}\n  a[n % 3] *= 10\n  Return a[(n + 1) % 3] + a[n % 3]\nEndFunc\n",
     true, {0, 4}},
    {u"Function run(Integer n)\n  Array a := {1.5, 2.5}\n  Return a[n % 2]\nEndFunc\n", true, {0, 1}},
    {u"Function pick(Integer n)\n  For i := 0 To 3\n    Array a\n    a += i * n\n    a += i + n\n    If (i == n % 4)\n"
     u"      Return a[1]\n    EndIf\n  Next\n  Return -1\nEndFunc\n"
     u"Function run(Integer n)\n  Return pick(n) * 10 + pick(n + 2)\nEndFunc\n",
     true, {0, 1, 6}},
    // An index the Array does not hold, and an empty slot: the general path's outcome.
    {u"Function get(Integer n)\n  Array a := {1, 2}\n  Return a[n]\nEndFunc\n"
     u"Function run(Integer n)\n  Integer v := get(n)\n  Return v\nEndFunc\n",
     false, {2, -1}},
    {u"Function run(Integer n)\n  Array a\n  a.Insert(3, n)\n  Return a[1]\nEndFunc\n", false, {4}},
};

TEST_F(CommonShapeTierTest, ElementsOfTheFunctionsOwnArraysReturned) { ExpectTierCasesAlike(kLocalElementReturns); }

const TierCase kAppendsToRows[] = {
    // Integers appended to rows of Integers, empty ones among them, by index variables and
    // constants, a constant and a variable's value; the rows read by their length and elements, and
    // walked after. The Store into a row comes before the loop that makes the rows in the code's
    // order of translation, not in the run's.
    {u"Function run(Integer n)\n  Array buckets\n  For c := 0 To 5\n    Array bucket\n    If (c % 2 == 0)\n"
     u"      bucket += c\n    EndIf\n    buckets += bucket\n  Next\n  Integer t := 0\n  For i := 0 To n + 8\n"
     u"    buckets[i * 7 % 6] += i\n    buckets[0] += 3\n    t := (t * 3 + buckets[i % 6].GetLength()) % 100003\n  Next\n"
     u"  For c := 0 To 5\n    For k := 0 To buckets[c].GetLength() - 1\n      t := (t * 7 + buckets[c][k]) % 100003\n    Next\n  Next\n"
     u"  For row | buckets[c]\n    t += row.GetLength() * c\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 9}},
    // Reals appended to rows of Reals.
    {u"Function run(Integer n)\n  Array rows\n  For c := 0 To 3\n    Array row\n    row += c * 0.5\n    rows += row\n  Next\n"
     u"  Real t := 0.0\n  For i := 0 To n + 3\n    rows[i % 4] += i * 0.25\n    rows[1] += 1.5\n  Next\n"
     u"  For c := 0 To 3\n    t += rows[c][rows[c].GetLength() - 1] + rows[c].GetLength()\n  Next\n  Return Integer(t * 4.0)\nEndFunc\n",
     true, {0, 2, 7}},
    // A number of the other type (the row then holds both), an outer index the Array does not hold,
    // and a text: the general path's.
    {u"Function run(Integer n)\n  Array rows\n  For c := 0 To 2\n    Array row\n    row += c\n    rows += row\n  Next\n"
     u"  rows[n % 3] += 0.5\n  Return rows[n % 3].GetLength()\nEndFunc\n",
     false, {0, 1}},
    {u"Function run(Integer n)\n  Array rows\n  For c := 0 To 2\n    Array row\n    row += c * 0.5\n    rows += row\n  Next\n"
     u"  rows[n % 3] += n\n  Return rows[n % 3].GetLength()\nEndFunc\n",
     false, {0, 1}},
    {u"Function run(Integer n)\n  Array rows\n  For c := 0 To 2\n    Array row\n    row += c\n    rows += row\n  Next\n"
     u"  rows[n] += 4\n  Return rows[0].GetLength()\nEndFunc\n",
     false, {3, -1}},
    {u"Function run(Integer n)\n  Array rows\n  For c := 0 To 2\n    Array row\n    row += c\n    rows += row\n  Next\n"
     u"  rows[n % 3] += \"x\"\n  Return rows[n % 3].GetLength()\nEndFunc\n",
     false, {0}},
    // A number added into an element of an Array of numbers still adds to it.
    {u"Function run(Integer n)\n  Array a\n  Integer t := 0\n  For i := 0 To 3\n    If (i > 0)\n      a[i - 1] += n\n"
     u"    EndIf\n    a += i\n  Next\n  Return a[0] * 100 + a[2]\nEndFunc\n",
     true, {0, 5}},
};

TEST_F(CommonShapeTierTest, NumbersAppendedToRows) { ExpectTierCasesAlike(kAppendsToRows); }

#define ROWS_OF_FIVE                                                                                  \
  u"Function run(Integer n)\n  Array rows\n  For c := 0 To 3\n    Array row\n    For k := 0 To 4\n" \
  u"      row += c * 10 + k\n    Next\n    rows += row\n  Next\n"
#define ROWS_READ                                                                                      \
  u"  Integer t := 0\n  For c := 0 To 3\n    t := t * 7 + rows[c].GetLength()\n"                    \
  u"    For k := 0 To rows[c].GetLength() - 1\n      t := (t * 3 + rows[c][k]) % 100003\n    Next\n  Next\n" \
  u"  Return t\nEndFunc\n"

const TierCase kRemovalsFromRows[] = {
    // Runs removed by an index and a count as the arguments give them: from the front, a negative
    // index, a count past the end, a count of -1, any other negative count (nothing), an index past
    // the end (nothing); a whole row emptied by an index alone; then appended to again.
    {ROWS_OF_FIVE u"  rows[n % 4].Remove(n % 7 - 2, n % 5 - 1)\n  rows[(n + 1) % 4].Remove(n % 6)\n"
     u"  rows[(n + 2) % 4].Remove(0)\n  rows[(n + 2) % 4] += n\n  rows[3].Remove(n - 3, 2)\n" ROWS_READ,
     true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 40}},
    // Rows of Reals.
    {u"Function run(Integer n)\n  Array rows\n  For c := 0 To 2\n    Array row\n    For k := 0 To 3\n"
     u"      row += c + k * 0.25\n    Next\n    rows += row\n  Next\n  rows[n % 3].Remove(n % 4, 1 + n % 2)\n"
     u"  rows[2].Remove(n % 5)\n  rows[2] += 0.5\n  Real t := 0.0\n  For c := 0 To 2\n"
     u"    For k := 0 To rows[c].GetLength() - 1\n      t := t * 1.5 + rows[c][k]\n    Next\n  Next\n"
     u"  Return Integer(t * 16.0) % 100003 + rows[0].GetLength() * 10 + rows[1].GetLength()\nEndFunc\n",
     true, {0, 1, 2, 3, 6}},
    // Emptied each frame and filled again: the buckets of a broad phase.
    {u"Function run(Integer n)\n  Array buckets\n  For c := 0 To 3\n    Array bucket\n    buckets += bucket\n  Next\n"
     u"  Integer t := 0\n  For frame := 1 To n + 2\n    For c := 0 To 3\n      buckets[c].Remove(0)\n    Next\n"
     u"    For i := 0 To 9\n      buckets[(i * frame + n) % 4] += i\n    Next\n    For c := 0 To 3\n"
     u"      For k := 0 To buckets[c].GetLength() - 2\n        t := (t * 3 + buckets[c][k] * buckets[c][k + 1]) % 100003\n"
     u"      Next\n    Next\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 5}},
    // A row the Array does not hold, a Real argument, and a loop bound to the rows meanwhile: the
    // general path's.
    {ROWS_OF_FIVE u"  rows[n].Remove(0, 1)\n" ROWS_READ, false, {4, -1}},
    {ROWS_OF_FIVE u"  rows[1].Remove(n * 0.5, 1)\n" ROWS_READ, false, {3}},
    {ROWS_OF_FIVE u"  For row | rows[c]\n    rows[(c + n) % 4].Remove(0, 1)\n  Next\n" ROWS_READ, false, {0, 1}},
};

TEST_F(CommonShapeTierTest, RunsRemovedFromRows) { ExpectTierCasesAlike(kRemovalsFromRows); }

}  // namespace

// Hash elements looked up by text keys and read at once on the translation: in a function's own
// Hashes and in rows of an Array of Hashes, by literal keys and by keys in variables, of every type
// an element holds; and the places where the looked-up position no longer holds because the Hash
// changed between visits (members inserted before the key, the key removed and added again, a
// row of other keys, an element of another type than the site met). Each program gives the
// general path's outcome with the translation on.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class HashElementReadTierTest : public ScriptRuntimeTest {};

const TierCase kReadsOfOwnHashes[] = {
    // Integer, Real and String elements read by literal keys in a loop that also stores them.
    {u"Function run(Integer n)\n  Hash h\n  h[\"count\"] := 0\n  h[\"rate\"] := 0.5\n  h[\"name\"] := \"ab\"\n"
     u"  Integer t := 0\n  For k := 1 To n\n    h[\"count\"] += k\n    If (h[\"count\"] > 20)\n      h[\"count\"] := 1\n"
     u"    EndIf\n    h[\"rate\"] := h[\"rate\"] * 1.5\n    String s := h[\"name\"]\n    t += h[\"count\"] + s.GetLength()\n"
     u"  Next\n  Return t + Integer(h[\"rate\"])\nEndFunc\n",
     true, {0, 1, 9}},
    // Keys inserted before the one read at each visit (its position moves on), and the key read
    // removed and added again with another value.
    {u"Function run(Integer n)\n  Hash h\n  h[\"m\"] := 7\n  h[\"z\"] := 1\n  Integer t := 0\n  For k := 0 To n\n"
     u"    t += h[\"m\"] * 10 + h[\"z\"]\n    h[\"a\" + String(k)] := k\n    If (k % 3 == 1)\n      h.Remove(\"m\")\n"
     u"      h[\"m\"] := k + 100\n    EndIf\n    t += h[\"m\"]\n  Next\n  Return t * 100 + h.GetLength()\nEndFunc\n",
     true, {0, 2, 8}},
    // A key that holds an Integer, then a Real, then a String at the same site: the read takes what
    // the element holds now, as the general path does (adding a String to an Integer is an error).
    {u"Function run(Integer n)\n  Hash h\n  h[\"v\"] := 3\n  Integer t := 0\n  For k := 0 To n\n    t += h[\"v\"]\n"
     u"    If (k == 2)\n      h[\"v\"] := 2.5\n    EndIf\n    If (k == 4)\n      h[\"v\"] := \"text\"\n    EndIf\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {1, 3, 6}},
    // A key held in a variable, the Hash read with keys that are missing (each read makes an empty
    // member) and keys found.
    {u"Function run(Integer n)\n  Hash h\n  Array keys := {\"b\", \"a\", \"c\", \"a\"}\n  h[\"a\"] := 5\n  h[\"b\"] := 6\n"
     u"  Integer t := 0\n  For k := 0 To n\n    String key := keys[k % 4]\n    If (h.IsEmpty(key) == 0)\n"
     u"      t += h[key]\n    EndIf\n    h[key + \"x\"] := k\n  Next\n  Return t * 100 + h.GetLength()\nEndFunc\n",
     true, {0, 3, 7}},
    // An element read while the Hash's GetLength counts its members in the same expression, the
    // count growing as stores make members; a row and a global Hash beside it.
    {u"Hash gSeen\nFunction run(Integer n)\n  Hash h\n  h[\"k0\"] := 1\n  Array rows\n  Hash row\n  row[\"x\"] := 2\n  rows += row\n"
     u"  gSeen[\"g\"] := n\n  Integer t := 0\n  For k := 0 To n + 2\n    t += h[\"k\" + String(k % 3 / 2)] + h.GetLength()\n"
     u"    h[\"k\" + String(k % 4)] := k\n    t += rows[0][\"x\"] * rows[0].GetLength() + gSeen[\"g\"] - gSeen.GetLength()\n"
     u"  Next\n  Return t * 10 + h[\"k1\"] + h.GetLength()\nEndFunc\n",
     true, {0, 4}},
};

TEST_F(HashElementReadTierTest, ElementsOfOwnHashesReadByTextKeys) { ExpectTierCasesAlike(kReadsOfOwnHashes); }

const TierCase kReadsOfRows[] = {
    // Rows with the same keys read and changed in passes (one row's position for a key is every
    // row's), one row given an extra key that sorts first after a few passes.
    {u"Function run(Integer n)\n  Array rows\n  For k := 0 To 9\n    Hash row\n    row[\"hp\"] := 10 + k\n"
     u"    row[\"gold\"] := k\n    row[\"level\"] := 1\n    rows += row\n  Next\n  Integer t := 0\n  For step := 1 To n\n"
     u"    For k := 0 To 9\n      rows[k][\"hp\"] -= 1 + k % 3\n      If (rows[k][\"hp\"] <= 0)\n        rows[k][\"hp\"] := 20\n"
     u"        rows[k][\"level\"] += 1\n      EndIf\n      rows[k][\"gold\"] += rows[k][\"level\"]\n    Next\n"
     u"    If (step == 3)\n      rows[4][\"aaa\"] := 5\n    EndIf\n  Next\n  For k := 0 To 9\n"
     u"    t += rows[k][\"gold\"] % 1000 + rows[k][\"level\"] * 7 + rows[k].GetLength()\n  Next\n  Return t\nEndFunc\n",
     true, {0, 2, 5}},
    // Rows of different keys and of element types that differ by row: Reals and texts where other
    // rows hold Integers, a row that lacks the key read.
    {u"Function run(Integer n)\n  Array rows\n  For k := 0 To 5\n    Hash row\n    If (k % 3 == 0)\n"
     u"      row[\"v\"] := k\n    ElseIf (k % 3 == 1)\n      row[\"v\"] := k * 1.5\n      row[\"b\"] := 1\n    Else\n"
     u"      row[\"a\"] := 2\n      row[\"v\"] := k + 1\n    EndIf\n    rows += row\n  Next\n  Real t := 0.0\n"
     u"  For step := 0 To n\n    For k := 0 To 5\n      Real v := rows[k][\"v\"]\n      t += v\n      rows[k][\"v\"] := v + 1.0\n"
     u"    Next\n  Next\n  Return Integer(t * 10.0)\nEndFunc\n",
     true, {0, 3}},
    // A row whose key is removed and stored again between reads of its other keys.
    {u"Function run(Integer n)\n  Array rows\n  For k := 0 To 3\n    Hash row\n    row[\"p\"] := k\n    row[\"q\"] := k * 2\n"
     u"    row[\"r\"] := k * 3\n    rows += row\n  Next\n  Integer t := 0\n  For step := 0 To n\n    For k := 0 To 3\n"
     u"      t += rows[k][\"r\"] - rows[k][\"p\"]\n      If ((step + k) % 2 == 0)\n        rows[k].Remove(\"q\")\n"
     u"        rows[k][\"o\"] := step\n        rows[k][\"q\"] := step + k\n      EndIf\n      t += rows[k][\"q\"] + rows[k][\"r\"]\n"
     u"    Next\n  Next\n  Return t * 10 + rows[1].GetLength()\nEndFunc\n",
     true, {0, 1, 4}},
};

TEST_F(HashElementReadTierTest, ElementsOfRowsReadByTextKeys) { ExpectTierCasesAlike(kReadsOfRows); }

const TierCase kElementsUsedAfterOtherLookUps[] = {
    // Two Hashes by keys in variables: an element compared with, and taken from by, a sum of two
    // elements of the other, so that its read and its store come after two look-ups of another
    // Hash; Integer and Real elements, a key of one Hash that the other lacks.
    {u"Function run(Integer n)\n  Hash stock\n  Hash need\n  Hash rate\n  Array keys := {\"wood\", \"iron\", \"gem\", \"herb\"}\n"
     u"  For k := 0 To 3\n    stock[keys[k]] := 9 + k\n    need[keys[k]] := 1 + k % 2\n    rate[keys[k]] := 0.5 * k\n  Next\n"
     u"  need[\"dust\"] := 2\n  Integer made := 0\n  Real worth := 0.0\n  For i := 0 To n\n    String a := keys[i % 4]\n"
     u"    String b := keys[(i * 3 + 1) % 4]\n    If (stock[a] >= need[a] + need[b])\n      stock[a] -= need[a] + need[b]\n"
     u"      made += 1\n    Else\n      stock[a] := stock[b] + need[b] + need[\"dust\"]\n    EndIf\n"
     u"    worth += rate[a] * 2.0 + rate[b] + stock[b]\n  Next\n  Return made * 1000 + Integer(worth) + stock[\"gem\"]\nEndFunc\n",
     true, {0, 3, 17}},
    // One Hash: three elements of it in one sum and an element stored from two others, keys that
    // are at times the same one.
    {u"Function run(Integer n)\n  Hash h\n  Array keys := {\"b\", \"a\", \"c\"}\n  h[\"a\"] := 1\n  h[\"b\"] := 2\n  h[\"c\"] := 3\n"
     u"  Integer t := 0\n  For i := 0 To n\n    String x := keys[i % 3]\n    String y := keys[i * 2 % 3]\n    String z := keys[1]\n"
     u"    t += h[x] * 100 + h[y] * 10 + h[z]\n    h[x] := h[y] + h[z] + i % 5\n    t := t % 100000\n  Next\n"
     u"  Return t * 10 + h[\"a\"] % 10\nEndFunc\n",
     true, {0, 2, 9}},
    // Stores into members that are not there yet (made by the store's look-up) from elements of
    // another Hash and of the same one, found again later at other positions as members come.
    {u"Function run(Integer n)\n  Hash from\n  Hash into\n  from[\"p\"] := 4\n  from[\"q\"] := 5\n  Integer t := 0\n"
     u"  For i := 0 To n\n    String k := \"k\" + String(9 - i % 6)\n    String p := \"p\"\n    String q := \"q\"\n"
     u"    into[k] := from[p] + from[q] + i\n    String ks := k + \"s\"\n    into[ks] := into[k] - from[p]\n"
     u"    t += into[k] + into[ks] * 2\n  Next\n"
     u"  Return t * 100 + into.GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
    // Rows: an element of one row read and stored after look-ups in other rows and in itself.
    {u"Function run(Integer n)\n  Array rows\n  For k := 0 To 4\n    Hash row\n    row[\"hp\"] := 10 + k\n    row[\"gold\"] := k\n"
     u"    rows += row\n  Next\n  Array keys := {\"hp\", \"gold\"}\n  Integer t := 0\n  For i := 0 To n\n"
     u"    Integer a := i % 5\n    Integer b := (i + 2) % 5\n    String x := keys[i % 2]\n    String y := keys[(i + 1) % 2]\n"
     u"    t += rows[a][x] * 3 + rows[b][x] + rows[a][y]\n    rows[a][x] := rows[b][y] + rows[a][y] + 1\n    t := t % 100000\n"
     u"  Next\n  Return t * 10 + rows[2][\"hp\"] % 10\nEndFunc\n",
     true, {0, 4, 12}},
    // A look-up between that makes a member sorting before the key found first (its position
    // moves on before its element is read or stored): the run leaves it to the general path.
    {u"Function run(Integer n)\n  Hash h\n  h[\"m\"] := 7\n  h[\"z\"] := 1\n  Integer t := 0\n"
     u"  For i := 0 To n\n    String a := \"m\"\n    String b := \"a\" + String(i)\n    String c := \"z\"\n"
     u"    t += h[a] * 100 + h[b] * 10 + h[c]\n  Next\n  Return t * 100 + h.GetLength()\nEndFunc\n",
     false, {0, 6}},
    {u"Function run(Integer n)\n  Hash h\n  h[\"m\"] := 7\n  h[\"z\"] := 1\n  Integer t := 0\n"
     u"  For i := 0 To n\n    String a := \"m\"\n    String b := \"a\" + String(i)\n    String c := \"z\"\n"
     u"    h[a] := h[b] + h[c] + 3\n    t += h[a]\n  Next\n  Return t * 100 + h.GetLength()\nEndFunc\n",
     false, {0, 6}},
};

TEST_F(HashElementReadTierTest, ElementsReadAndStoredAfterOtherLookUps) { ExpectTierCasesAlike(kElementsUsedAfterOtherLookUps); }

#define MIXED_NUMBERS_SOURCE                                                                                   \
  u"Function run(Integer n)\n  Array keys := {\"a\", \"b\", \"c\"}\n  Hash h\n  h[keys[0]] := 3\n  h[keys[1]] := 0.5\n"      \
  u"  h[keys[2]] := 2\n  Real t := 0.0\n  For i := 0 To n\n    String x := keys[i % 3]\n    String y := keys[(i + 2) % 3]\n" \
  u"    t += h[x] * h[y] + h[x]\n    If (h[x] < h[y])\n      t += 1.0\n    EndIf\n  Next\n  Return Integer(t * 4.0)\nEndFunc\n"

#define OTHER_TYPES_SOURCE                                                                                      \
  u"Function put(Reference h, Integer v)\n  h[\"d\"] := v\nEndFunc\n"                                               \
  u"Function run(Integer n)\n  Array keys := {\"a\", \"b\", \"c\", \"d\", \"e\"}\n  Hash h\n  For k := 0 To 2\n"       \
  u"    h[keys[k]] := 1.5 * k\n  Next\n  h[\"e\"] := 4\n  put(h, 6)\n  If (n == 5)\n    h[\"b\"] := \"x\"\n  EndIf\n"     \
  u"  Real t := 0.0\n  For i := 0 To n\n    String x := keys[(i + n) % 5]\n    String y := keys[i % 3]\n"               \
  u"    t += h[x] * h[y] + h[x]\n  Next\n  Return Integer(t)\nEndFunc\n"

const TierCase kElementsOfTheTypeTheirHashIsGiven[] = {
    // Reals and texts kept under names held in variables, read at several sites where nothing
    // beside them tells their type (two elements of one Hash compared, multiplied, joined), the
    // stores that gave them ahead of those reads in the code and behind them.
    {u"Function run(Integer n)\n  Array goods := {\"salt\", \"iron\", \"wool\", \"wine\"}\n  Hash price\n  Hash stock\n"
     u"  For k := 0 To 3\n    price[goods[k]] := 2.5 + k * 1.25\n    stock[goods[k]] := 10 + k\n  Next\n"
     u"  Integer deals := 0\n  Real worth := 0.0\n  For day := 1 To n\n    String cheap := goods[0]\n    String dear := goods[0]\n"
     u"    For k := 1 To 3\n      If (price[goods[k]] < price[cheap])\n        cheap := goods[k]\n      EndIf\n"
     u"      If (price[goods[k]] > price[dear])\n        dear := goods[k]\n      EndIf\n    Next\n"
     u"    worth += price[cheap] * stock[cheap] - price[dear]\n    If (stock[cheap] > 2)\n"
     u"      stock[cheap] := stock[cheap] - 1\n      deals += 1\n    EndIf\n    String g := goods[day % 4]\n"
     u"    price[g] := price[g] * 1.5 + day % 3\n  Next\n  Return deals * 1000 + Integer(worth) + stock[goods[2]]\nEndFunc\n",
     true, {0, 1, 9}},
    {u"Function run(Integer n)\n  Array who := {\"ann\", \"bo\", \"cy\"}\n  Hash title\n  For k := 0 To 2\n"
     u"    title[who[k]] := \"t\" + String(k * 7 % 5)\n  Next\n  Integer t := 0\n  For i := 0 To n\n"
     u"    String a := who[i % 3]\n    String b := who[(i + 1) % 3]\n    If (title[a] == title[b])\n      t += 100\n"
     u"    ElseIf title[a] < title[b]\n      t += 10\n    EndIf\n    String line := title[a] + \"/\" + title[b]\n"
     u"    t += line.GetLength()\n    title[b] := title[a] + String(i % 2)\n  Next\n  Return t\nEndFunc\n",
     true, {0, 2, 8}},
    // Integers and Reals kept by such keys in one Hash: the reads take what each element holds,
    // as the general path does (a run whose reads meet both types at a site is dropped).
    {MIXED_NUMBERS_SOURCE, true, {0}},
    {MIXED_NUMBERS_SOURCE, false, {1, 7}},
    // Reals stored by computed keys while one element holds an Integer (stored by its literal key,
    // or by a callee) and another a String, read by a key that reaches them by the argument: the
    // general path's outcome, its error included.
    {OTHER_TYPES_SOURCE, true, {0, 1}},
    {OTHER_TYPES_SOURCE, false, {3, 5}},
};

TEST_F(HashElementReadTierTest, ElementsReadAsTheTypeTheirHashWasGiven) {
  ExpectTierCasesAlike(kElementsOfTheTypeTheirHashIsGiven);
}

}  // namespace

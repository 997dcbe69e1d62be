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

}  // namespace

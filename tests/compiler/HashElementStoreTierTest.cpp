// Stores and compound stores into Hash elements (of a function's own Hashes, of rows of an Array of
// Hashes and of structures) found by text keys, where the value is made between the look-up and
// the Store: the Store takes the element its look-up found. The places where what was found no
// longer holds (a member made or removed, a row that lacks the key, an element of another type, a
// call between that changes the Hash, a failing operator) give the general path's outcome too.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class HashElementStoreTierTest : public ScriptRuntimeTest {};

const TierCase kStoresIntoRows[] = {
    // Compound stores by literal keys whose values are sums and remainders, and from another
    // element of the same row (read between the look-up and the Store); one row given an extra
    // key that sorts first after a few passes, so that its positions move on.
    {u"Function run(Integer n)\n  Array rows\n  For k := 0 To 5\n    Hash row\n    row[\"hp\"] := 10 + k\n"
     u"    row[\"gold\"] := k\n    row[\"level\"] := 1\n    rows += row\n  Next\n  For step := 1 To n\n    For k := 0 To 5\n"
     u"      rows[k][\"hp\"] -= 1 + k % 3\n      If (rows[k][\"hp\"] <= 0)\n        rows[k][\"hp\"] := 20 + step % 4\n"
     u"        rows[k][\"level\"] += 1\n      EndIf\n      rows[k][\"gold\"] += rows[k][\"level\"] * 2 + k\n"
     u"      rows[k][\"level\"] *= 1 + k % 2\n      rows[k][\"level\"] := rows[k][\"level\"] % 50\n    Next\n"
     u"    If (step == 2)\n      rows[3][\"aaa\"] := 5\n    EndIf\n  Next\n  Integer t := 0\n  For k := 0 To 5\n"
     u"    t += rows[k][\"gold\"] % 1000 + rows[k][\"level\"] * 7 + rows[k][\"hp\"] * 3 + rows[k].GetLength()\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 4, 9}},
    // Rows that lack a key stored into (the look-up makes the member), a row that holds a Real
    // where the others hold an Integer, and compound stores from an element read between.
    {u"Function run(Integer n)\n  Array rows\n  For k := 0 To 3\n    Hash row\n    If (k == 1)\n      row[\"v\"] := 1.5\n"
     u"    Else\n      row[\"v\"] := k\n    EndIf\n    row[\"w\"] := k\n    rows += row\n  Next\n  Real t := 0.0\n"
     u"  For i := 0 To n\n    Integer k := i % 4\n    rows[k][\"v\"] += i % 3 + 1\n    rows[k][\"x\" + String(i % 2)] := k * 2 + 1\n"
     u"    rows[k][\"w\"] += rows[k][\"x\" + String(i % 2)] * 2\n    rows[k][\"w\"] -= rows[k][\"x\" + String(i % 2)] % 3\n    Real v := rows[k][\"v\"]\n"
     u"    Integer w := rows[k][\"w\"]\n    t += v + w\n  Next\n  Return Integer(t * 10.0) + rows[2].GetLength()\nEndFunc\n",
     true, {0, 3, 8}},
    // A key removed from the row and stored again between the passes, and a call between the
    // look-up and the Store (which keeps them apart).
    {u"Function spin(Integer k)\n  Return k * 7 % 3\nEndFunc\n\n"
     u"Function run(Integer n)\n  Array rows\n  For k := 0 To 3\n    Hash row\n    row[\"p\"] := k\n    row[\"q\"] := 1\n"
     u"    rows += row\n  Next\n  Integer t := 0\n  For i := 0 To n\n    Integer k := i % 4\n    rows[k][\"q\"] += i % 5 + 2\n"
     u"    If ((i + k) % 3 == 0)\n      rows[k].Remove(\"q\")\n      rows[k][\"o\"] := i\n      rows[k][\"q\"] := i\n    EndIf\n"
     u"    rows[k][\"p\"] += spin(i) + 1\n    t := (t * 3 + rows[k][\"p\"] + rows[k][\"q\"]) % 100003\n  Next\n"
     u"  Return t * 10 + rows[1].GetLength()\nEndFunc\n",
     true, {0, 2, 7}},
};

TEST_F(HashElementStoreTierTest, StoresIntoRowsTakeTheElementTheirLookUpFound) { ExpectTierCasesAlike(kStoresIntoRows); }

const TierCase kStoresIntoOwnHashesAndStructures[] = {
    // Literal and variable keys of a function's own Hash, compound stores from values made
    // between, one from another element of the Hash; a key removed and stored again, after
    // another made before it, as the loop goes.
    {u"Function run(Integer n)\n  Hash h\n  h[\"count\"] := 0\n  h[\"step\"] := 2\n  Array keys := {\"b\", \"a\", \"c\"}\n"
     u"  For k := 0 To 2\n    h[keys[k]] := k\n  Next\n  Integer t := 0\n  For i := 0 To n\n    String key := keys[i % 3]\n"
     u"    h[\"count\"] += i % 4 + 1\n    h[key] += h[\"step\"] * 3 + i\n    h[\"step\"] -= h[\"count\"] % 3\n    If (i % 4 == 1)\n"
     u"      String gone := keys[(i + 1) % 3]\n      h.Remove(gone)\n      h[\"a\" + gone] := i\n      h[gone] := i % 5\n    EndIf\n"
     u"    t := (t * 3 + h[\"count\"] + h[key] + h[\"step\"]) % 100003\n  Next\n  Return t * 10 + h.GetLength()\nEndFunc\n",
     true, {0, 2, 10}},
    // Members of a structure changed by compound stores from values made between, an Integer
    // member, a Real one and a String one.
    {u"Structure Gauge\n  Integer level := 3\n  Real rate := 0.5\n  String tag := \"g\"\nEndStruct\n\n"
     u"Function run(Integer n)\n  Gauge g\n  Integer t := 0\n  For i := 0 To n\n    g.level += i % 5 + 1\n"
     u"    g.rate *= 1.0 + i % 2\n    g.tag += String(i % 3)\n    If (g.level > 40)\n      g.level -= 40\n      g.rate := 0.5\n"
     u"      g.tag := \"g\"\n    EndIf\n    t := (t * 3 + g.level + Integer(g.rate) + g.tag.GetLength()) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 3, 12}},
};

TEST_F(HashElementStoreTierTest, StoresIntoOwnHashesAndStructuresTakeTheElementTheirLookUpFound) {
  ExpectTierCasesAlike(kStoresIntoOwnHashesAndStructures);
}

// A compound store that fails (a division by zero, an Integer added to a String element, an
// operator on an empty member) leaves the run to the general path, which raises its error; the
// same program runs translated where nothing fails.
const char16_t kFailingStore[] =
    u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := 12\n  row[\"s\"] := \"x\"\n  rows += row\n"
    u"  Hash h\n  h[\"b\"] := 5\n  Integer t := 0\n  For i := 0 To 3\n    rows[0][\"a\"] /= (n + i) % 3 + 1\n"
    u"    h[\"b\"] %= (n + i) % 4 + 2\n    Integer a := rows[0][\"a\"]\n    t += a + h[\"b\"]\n  Next\n"
    u"  If (n == 4)\n    rows[0][\"a\"] /= n % 2\n  EndIf\n  If (n == 5)\n    h[\"b\"] %= n % 5\n  EndIf\n"
    u"  If (n == 6)\n    rows[0][\"s\"] += n % 4\n  EndIf\n  If (n == 7)\n    rows[0][\"e\"] += n\n  EndIf\n"
    u"  Integer a := rows[0][\"a\"]\n  Return t * 10 + a\nEndFunc\n";

const TierCase kFailingStores[] = {
    {kFailingStore, true, {0, 1}},
    {kFailingStore, false, {4, 5, 6, 7}},
    // The same failures caught within the loop.
    {u"Function run(Integer n)\n  Array rows\n  Hash row\n  row[\"a\"] := 12\n  rows += row\n  Hash h\n  h[\"b\"] := 5\n"
     u"  Integer t := 0\n  For i := 0 To 3\n    Try\n      rows[0][\"a\"] /= (n + i) % 3\n      h[\"b\"] %= (n + i + 1) % 3\n"
     u"    Catch (Integer code, String text)\n      t += text.GetLength() + i\n    EndTry\n    Integer a := rows[0][\"a\"]\n"
     u"    t += a + h[\"b\"]\n  Next\n  Return t\nEndFunc\n",
     false, {0, 2}},
};

TEST_F(HashElementStoreTierTest, FailingStoresGiveTheGeneralPathsErrors) { ExpectTierCasesAlike(kFailingStores); }

}  // namespace

// Hashes of a function's own looked up by text keys on the translation: told whether a key is
// there and its member removed by text keys made in the loop, the structures they hold read and
// changed by member names between removals and new members; and Arrays of structures with many
// members, each element's members found again where more of them meet than its entries keep.
// Each program gives the general path's outcome with the translation on, running on it where it
// says so.
#include "CompiledProgramTest.h"

namespace {

class HashKeyTierTest : public ScriptRuntimeTest {};

#define WARE_TYPE                                                                                     \
  u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Integer stock := 0\n  Integer sold := 0\n" \
  u"EndStruct\n"

const TierCase kKeyMethods[] = {
    // Sold out members removed by their key and stocked again later; a member read right after
    // the Hash lost another (its position moved) and after its own key was removed and given back.
    {WARE_TYPE
     u"Function run(Integer n)\n  Array names := {\"ink\", \"axe\", \"bow\", \"cap\", \"\", \"dye\"}\n  Hash wares\n"
     u"  For k := 0 To 4\n    Ware w\n    w.name := names[k]\n    w.price := 3 + k\n    w.stock := 1 + k % 3\n"
     u"    wares[names[k]] := w\n  Next\n  Integer seed := 7\n  Integer money := 0\n  Integer missed := 0\n"
     u"  For i := 1 To n\n    seed := (seed * 75 + 74) % 65537\n    String name := names[seed % 6]\n"
     u"    If (wares.IsEmpty(name))\n      missed += 1\n      Ware w\n      w.name := name + \"!\"\n"
     u"      w.price := seed % 7\n      w.stock := 2\n      wares[name] := w\n    Else\n"
     u"      wares[name].stock -= 1\n      wares[name].sold += 1\n      money += wares[name].price\n"
     u"      If (wares[name].stock == 0)\n        wares.Remove(name)\n        wares.Remove(\"none\")\n"
     u"        money += wares.IsEmpty(name) * 100 + wares.GetLength()\n      EndIf\n    EndIf\n"
     u"    If (wares.IsEmpty(\"axe\") == 0)\n      money += wares[\"axe\"].price\n    EndIf\n  Next\n  Integer worth := 0\n  For w | wares[k]\n"
     u"    worth += w.stock * w.price + w.sold + w.name.GetLength()\n  Next\n"
     u"  Return money * 1000 + worth * 7 + missed + wares.GetLength()\nEndFunc\n",
     true, {0, 1, 5, 40}},
    // Keys of Integers and Reals made in place, a key removed twice and asked after, and the
    // Hash's members read by position after removals.
    {u"Function run(Integer n)\n  Hash h\n  Integer total := 0\n  For i := 1 To n\n"
     u"    h[\"k\" + String(i % 7)] := i\n    h[\"r\" + String(i % 3)] := 0.5\n    String key := \"k\" + String(i % 5)\n"
     u"    total += wares_none(0)\n    If (i % 4 == 0)\n      h.Remove(key)\n      h.Remove(key)\n    EndIf\n"
     u"    total += h.IsEmpty(key) + h.IsEmpty(\"r1\") * 10 + h.GetLength() * 100\n"
     u"    If (h.GetLength() > 0)\n      total += h.GetTagName(i % h.GetLength()).GetLength()\n    EndIf\n"
     u"  Next\n  Return total\nEndFunc\n"
     u"Function wares_none(Integer x)\n  Return x\nEndFunc\n",
     true, {0, 3, 30}},
    // An element read, another key (before it, or itself given back at once) removed, and the
    // element read again by the same key: its position moved under the look-up.
    {WARE_TYPE
     u"Function run(Integer n)\n  Hash h\n  Integer total := 0\n  For i := 1 To n\n    Ware w\n    w.price := i\n"
     u"    h[\"a\" + String(i % 4)] := w\n    h[\"b\" + String(i % 3)] := w\n    String key := \"b\" + String(i % 3)\n"
     u"    h[key].stock += i\n    h.Remove(\"a\" + String((i + 1) % 4))\n    total += h[key].stock + h[key].price * 3\n"
     u"    h[key].sold := h.GetLength()\n    h.Remove(\"a\" + String((i + 2) % 4))\n    total += h[key].sold * 7 + h[key].stock\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(HashKeyTierTest, KeysAskedAfterAndRemovedByText) { ExpectTierCasesAlike(kKeyMethods); }

// A structure of twenty members, more than an element keeps entries for: the members read and
// written by turns, element after element, with texts among them; and a second type whose member
// of the same name holds a text where the first's holds an Integer.
const TierCase kManyMembers[] = {
    {u"Structure Wide\n  Integer m0 := 0\n  Integer m1 := 1\n  Integer m2 := 2\n  Integer m3 := 3\n  Integer m4 := 4\n"
     u"  Integer m5 := 5\n  Integer m6 := 6\n  Integer m7 := 7\n  Integer m8 := 8\n  Integer m9 := 9\n"
     u"  String n0 := \"a\"\n  String n1 := \"bb\"\n  Integer p0 := 10\n  Integer p1 := 11\n  Integer p2 := 12\n"
     u"  Integer p3 := 13\n  Integer p4 := 14\n  Integer p5 := 15\n  Integer p6 := 16\n  Integer p7 := 17\nEndStruct\n"
     u"Function run(Integer n)\n  Array rows\n  For k := 0 To 5\n    Wide w\n    w.m3 := k\n    rows += w\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    Integer at := i % 6\n    rows[at].m0 += rows[at].p7 + i\n"
     u"    rows[at].m4 := rows[at].m0 % 97 + rows[at].p3\n    rows[at].p0 += rows[at].m8 - rows[at].p4\n"
     u"    rows[at].n1 := rows[at].n1 + rows[at].n0\n    total += rows[at].m1 + rows[at].m5 + rows[at].m9 + rows[at].p1 + rows[at].p5\n"
     u"    total += rows[at].m2 * rows[at].m6 + rows[at].p2 + rows[at].p6 + rows[at].m3 + rows[at].m7\n"
     u"    total := (total + rows[at].n1.GetLength() + rows[at].m4 + rows[at].p0) % 1000003\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 13}},
    {u"Structure Tag\n  Integer id := 1\n  Integer a := 2\n  Integer b := 3\n  Integer c := 4\n  Integer d := 5\nEndStruct\n"
     u"Structure Note\n  String id := \"note\"\n  Integer a := 7\n  Integer b := 8\n  Integer c := 9\n  Integer d := 6\nEndStruct\n"
     u"Function run(Integer n)\n  Array items\n  For k := 0 To 3\n    Tag t\n    t.a := k\n    items += t\n  Next\n"
     u"  Note e\n  items += e\n  Integer total := 0\n  For i := 1 To n\n    Integer at := i % 4\n"
     u"    items[at].id += items[at].a + items[at].b + items[at].c + items[at].d\n"
     u"    If (i % 5 == 0)\n      at := 4\n    EndIf\n    total += items[at].id + items[at].d\n  Next\n  Return total\nEndFunc\n",
     false, {0, 2, 9}},
};

TEST_F(HashKeyTierTest, ElementsOfManyMembersFoundAgain) { ExpectTierCasesAlike(kManyMembers); }

}  // namespace

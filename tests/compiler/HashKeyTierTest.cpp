// Hashes of a function's own looked up by text keys on the translation: told whether a key is
// there and its member removed by text keys made in the loop, the structures they hold read and
// changed by member names between removals and new members. Each program gives the general path's
// outcome with the translation on, running on it where it says so.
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

}  // namespace

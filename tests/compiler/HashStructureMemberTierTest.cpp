// Members of structures kept in a Hash by name, read and changed through the element a look-up
// found (`shop[name].price`), while structures are removed and made again between the visits of a
// site, so that each visit may meet a structure made since (and one of another type, whose members
// stand elsewhere). A member of another type, or no structure under the name, gives the general
// path's outcome.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class HashStructureMemberTierTest : public ScriptRuntimeTest {};

// Structures of two types under the names, the same member names in another order.
const char16_t kShopOfTwoTypes[] =
    u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Integer stock := 0\n"
    u"  Integer sold := 0\nEndStruct\n\nStructure Relic\n  Integer sold := 0\n  Integer stock := 1\n"
    u"  Integer price := 9\nEndStruct\n\nFunction run(Integer n)\n"
    u"  Array names := {\"apple\", \"bread\", \"cheese\", \"dagger\", \"elixir\", \"feather\"}\n"
    u"  Hash wares\n  For k := 0 To 3\n    Ware w\n    w.name := names[k]\n    w.price := 5 + k * 3\n"
    u"    w.stock := 2 + k % 3\n    wares[names[k]] := w\n  Next\n  Integer seed := 7\n"
    u"  Integer money := 100\n  Integer missed := 0\n  For i := 1 To n\n"
    u"    seed := (seed * 75 + 74) % 65537\n    String name := names[seed % 6]\n"
    u"    If (wares.IsEmpty(name))\n      missed += 1\n      If (missed % 2 == 0)\n        Relic r\n"
    u"        r.price := 3 + seed % 7\n        wares[name] := r\n      Else\n        Ware w\n"
    u"        w.name := name\n        w.price := 7 + seed % 11\n        w.stock := 3\n"
    u"        wares[name] := w\n      EndIf\n    ElseIf seed % 4 == 0\n      wares[name].stock += 2\n"
    u"      money -= wares[name].price\n    Else\n      wares[name].stock -= 1\n"
    u"      wares[name].sold += 1\n      money += wares[name].price\n      If (wares[name].stock == 0)\n"
    u"        wares.Remove(name)\n      EndIf\n    EndIf\n    money := money % 100000\n  Next\n"
    u"  Integer worth := 0\n  For k := 0 To 5\n    String name := names[k]\n"
    u"    If (wares.IsEmpty(name) == 0)\n      Integer s := wares[name].stock\n"
    u"      Integer p := wares[name].price\n      worth += s * p + wares[name].sold\n    EndIf\n  Next\n"
    u"  Return money + worth * 7 + missed + wares.GetLength()\nEndFunc\n";

// The other type's price a Real: a read of it is the general path's.
const char16_t kShopWithARealMember[] =
    u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Integer stock := 0\n"
    u"  Integer sold := 0\nEndStruct\n\nStructure Relic\n  Integer sold := 0\n  Integer stock := 1\n"
    u"  Real price := 9.5\nEndStruct\n\nFunction run(Integer n)\n"
    u"  Array names := {\"apple\", \"bread\", \"cheese\", \"dagger\", \"elixir\", \"feather\"}\n"
    u"  Hash wares\n  For k := 0 To 3\n    Ware w\n    w.name := names[k]\n    w.price := 5 + k * 3\n"
    u"    w.stock := 2 + k % 3\n    wares[names[k]] := w\n  Next\n  Integer seed := 7\n"
    u"  Integer money := 100\n  Integer missed := 0\n  For i := 1 To n\n"
    u"    seed := (seed * 75 + 74) % 65537\n    String name := names[seed % 6]\n"
    u"    If (wares.IsEmpty(name))\n      missed += 1\n      If (missed % 2 == 0)\n        Relic r\n"
    u"        r.stock := 1 + seed % 2\n        wares[name] := r\n      Else\n        Ware w\n"
    u"        w.name := name\n        w.price := 7 + seed % 11\n        w.stock := 3\n"
    u"        wares[name] := w\n      EndIf\n    ElseIf seed % 4 == 0\n      wares[name].stock += 2\n"
    u"      money -= wares[name].price\n    Else\n      wares[name].stock -= 1\n"
    u"      wares[name].sold += 1\n      money += wares[name].price\n      If (wares[name].stock == 0)\n"
    u"        wares.Remove(name)\n      EndIf\n    EndIf\n    money := money % 100000\n  Next\n"
    u"  Integer worth := 0\n  For k := 0 To 5\n    String name := names[k]\n"
    u"    If (wares.IsEmpty(name) == 0)\n      Integer s := wares[name].stock\n"
    u"      Integer p := wares[name].price\n      worth += s * p + wares[name].sold\n    EndIf\n  Next\n"
    u"  Return money + worth * 7 + missed + wares.GetLength()\nEndFunc\n";

// A number stored under a name now and then in place of a structure: its member is an error.
const char16_t kShopWithANumber[] =
    u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Integer stock := 0\n"
    u"  Integer sold := 0\nEndStruct\n\nStructure Relic\n  Integer sold := 0\n  Integer stock := 1\n"
    u"  Integer price := 9\nEndStruct\n\nFunction run(Integer n)\n"
    u"  Array names := {\"apple\", \"bread\", \"cheese\", \"dagger\", \"elixir\", \"feather\"}\n"
    u"  Hash wares\n  For k := 0 To 3\n    Ware w\n    w.name := names[k]\n    w.price := 5 + k * 3\n"
    u"    w.stock := 2 + k % 3\n    wares[names[k]] := w\n  Next\n  Integer seed := 7\n"
    u"  Integer money := 100\n  Integer missed := 0\n  For i := 1 To n\n"
    u"    seed := (seed * 75 + 74) % 65537\n    String name := names[seed % 6]\n"
    u"    If (wares.IsEmpty(name))\n      missed += 1\n      If (missed % 5 == 4)\n"
    u"        wares[name] := seed % 3\n      ElseIf (missed % 2 == 0)\n        Relic r\n"
    u"        r.price := 3 + seed % 7\n        wares[name] := r\n      Else\n        Ware w\n"
    u"        w.name := name\n        w.price := 7 + seed % 11\n        w.stock := 3\n"
    u"        wares[name] := w\n      EndIf\n    ElseIf seed % 4 == 0\n      wares[name].stock += 2\n"
    u"      money -= wares[name].price\n    Else\n      wares[name].stock -= 1\n"
    u"      wares[name].sold += 1\n      money += wares[name].price\n      If (wares[name].stock == 0)\n"
    u"        wares.Remove(name)\n      EndIf\n    EndIf\n    money := money % 100000\n  Next\n"
    u"  Integer worth := 0\n  For k := 0 To 5\n    String name := names[k]\n"
    u"    If (wares.IsEmpty(name) == 0)\n      Integer s := wares[name].stock\n"
    u"      Integer p := wares[name].price\n      worth += s * p + wares[name].sold\n    EndIf\n  Next\n"
    u"  Return money + worth * 7 + missed + wares.GetLength()\nEndFunc\n";

const TierCase kMembersOfStructuresInAHash[] = {
    {kShopOfTwoTypes, true, {0, 5, 40, 300}},
    {kShopWithARealMember, true, {0, 5}},
    {kShopWithARealMember, false, {12, 40}},
    {kShopWithANumber, true, {0, 12}},
    {kShopWithANumber, false, {40, 300}},
};

TEST_F(HashStructureMemberTierTest, MembersReadThroughTheElementTheLookUpFound) {
  ExpectTierCasesAlike(kMembersOfStructuresInAHash);
}

}  // namespace

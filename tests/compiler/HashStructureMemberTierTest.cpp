// Members of structures kept in a Hash by name, read and changed through the element a look-up
// found (`shop[name].price`), while structures are removed and made again between the visits of a
// site, so that each visit may meet a structure made since (and one of another type, whose members
// stand elsewhere). A member of another type, or no structure under the name, gives the general
// path's outcome.
#include <string>
#include <string_view>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class HashStructureMemberTierTest : public ScriptRuntimeTest {};

// Structures of two types under the names, the same member names in another order: relicPrice
// declares the second type's price, missing opens the branch taken for a name no structure stands
// under (making the Relic r stored there).
std::u16string Shop(std::u16string_view relicPrice, std::u16string_view missing) {
  std::u16string program =
      u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Integer stock := 0\n"
      u"  Integer sold := 0\nEndStruct\n\nStructure Relic\n  Integer sold := 0\n  Integer stock := 1\n";
  program += relicPrice;
  program +=
      u"EndStruct\n\nFunction run(Integer n)\n"
      u"  Array names := {\"apple\", \"bread\", \"cheese\", \"dagger\", \"elixir\", \"feather\"}\n"
      u"  Hash wares\n  For k := 0 To 3\n    Ware w\n    w.name := names[k]\n    w.price := 5 + k * 3\n"
      u"    w.stock := 2 + k % 3\n    wares[names[k]] := w\n  Next\n  Integer seed := 7\n"
      u"  Integer money := 100\n  Integer missed := 0\n  For i := 1 To n\n"
      u"    seed := (seed * 75 + 74) % 65537\n    String name := names[seed % 6]\n"
      u"    If (wares.IsEmpty(name))\n      missed += 1\n";
  program += missing;
  program +=
      u"        wares[name] := r\n      Else\n        Ware w\n"
      u"        w.name := name\n        w.price := 7 + seed % 11\n        w.stock := 3\n"
      u"        wares[name] := w\n      EndIf\n    ElseIf seed % 4 == 0\n      wares[name].stock += 2\n"
      u"      money -= wares[name].price\n    Else\n      wares[name].stock -= 1\n"
      u"      wares[name].sold += 1\n      money += wares[name].price\n      If (wares[name].stock == 0)\n"
      u"        wares.Remove(name)\n      EndIf\n    EndIf\n    money := money % 100000\n  Next\n"
      u"  Integer worth := 0\n  For k := 0 To 5\n    String name := names[k]\n"
      u"    If (wares.IsEmpty(name) == 0)\n      Integer s := wares[name].stock\n"
      u"      Integer p := wares[name].price\n      worth += s * p + wares[name].sold\n    EndIf\n  Next\n"
      u"  Return money + worth * 7 + missed + wares.GetLength()\nEndFunc\n";
  return program;
}

const std::u16string kShopOfTwoTypes =
    Shop(u"  Integer price := 9\n", u"      If (missed % 2 == 0)\n        Relic r\n        r.price := 3 + seed % 7\n");

// The other type's price a Real: a read of it is the general path's.
const std::u16string kShopWithARealMember =
    Shop(u"  Real price := 9.5\n", u"      If (missed % 2 == 0)\n        Relic r\n        r.stock := 1 + seed % 2\n");

// A number stored under a name now and then in place of a structure: its member is an error.
const std::u16string kShopWithANumber =
    Shop(u"  Integer price := 9\n", u"      If (missed % 5 == 4)\n        wares[name] := seed % 3\n"
                                   u"      ElseIf (missed % 2 == 0)\n        Relic r\n        r.price := 3 + seed % 7\n");

const TierCase kMembersOfStructuresInAHash[] = {
    {kShopOfTwoTypes.c_str(), true, {0, 5, 40, 300}},
    {kShopWithARealMember.c_str(), true, {0, 5}},
    {kShopWithARealMember.c_str(), false, {12, 40}},
    {kShopWithANumber.c_str(), true, {0, 12}},
    {kShopWithANumber.c_str(), false, {40, 300}},
};

TEST_F(HashStructureMemberTierTest, MembersReadThroughTheElementTheLookUpFound) {
  ExpectTierCasesAlike(kMembersOfStructuresInAHash);
}

}  // namespace

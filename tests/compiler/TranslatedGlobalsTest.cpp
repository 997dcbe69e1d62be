// Global Hashes reached by translated functions, and calls within a run into functions that reach
// global Hashes and global Arrays: each run gives what the general path gives, call after call on one
// machine; a run that is dropped leaves the globals as the general path's call then finds them; what a
// function the translation does not take changes in a global is what the next run reads.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class GlobalHashTierTest : public ScriptRuntimeTest {};

// Every case gives the general path's outcomes of two calls of run in a row with the translation on
// (the second call sees the globals the first left), and each call ran translated when it says so.
template <size_t N>
void ExpectTwoCallsAlike(const TierCase (&cases)[N]) {
  for (const auto& c : cases)
    for (int32_t argument : c.arguments) {
      uint64_t runs = 0;
      const std::string general = GlobalCallsOutcome(c.source, {{u"run", argument}}, false);
      EXPECT_EQ(GlobalCallsOutcome(c.source, {{u"run", argument}}, true, &runs), general)
          << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(runs, c.translated ? 2u : 0u) << "case " << &c - cases << ", argument " << argument;
    }
}

const TierCase kGlobalHashes[] = {
    // Game flags: members stored, compounded, read and tested, a text and a Real among them, a
    // key made from the argument, the Hash's own methods.
    {u"Hash gFlags\nInteger gTurn := 0\n"
     u"Function run(Integer n)\n  If (gTurn == 0)\n    gFlags[\"seen\"] := 0\n  EndIf\n  gTurn += 1\n  gFlags[\"seen\"] += 1\n  gFlags[\"level\"] := n + gFlags[\"seen\"] * 2\n"
     u"  If (gFlags[\"level\"] > 6)\n    gFlags[\"boss\"] := \"awake\"\n  EndIf\n  gFlags[\"ratio\"] := gFlags[\"seen\"] * 0.5\n"
     u"  gFlags[\"k\" + String(n % 3)] := gTurn\n  Integer t := gFlags.GetLength()\n"
     u"  If (gFlags.IsEmpty(\"boss\") == 0)\n    t += 100\n  EndIf\n"
     u"  Return t * 10 + gFlags[\"level\"] + Integer(gFlags[\"ratio\"] * 4.0)\nEndFunc\n",
     true, {0, 3, 7}},
    // Members only read when they are there; a missing one made by the first read of its key.
    {u"Hash gConfig\n"
     u"Function run(Integer n)\n  If (gConfig.GetLength() == 0)\n    gConfig[\"speed\"] := 4\n    gConfig[\"lives\"] := 3\n"
     u"  EndIf\n  Integer t := 0\n  For i := 0 To 20\n    t += gConfig[\"speed\"] * i + gConfig[\"lives\"]\n  Next\n"
     u"  gConfig[\"x\" + String(n)] := t\n  Return t + gConfig.GetLength()\nEndFunc\n",
     true, {0, 2}},
    // For-each over the values, each member's tag read by its position, a binding stored through.
    {u"Hash gScores\n"
     u"Function run(Integer n)\n  If (gScores.GetLength() == 0)\n    gScores[\"ann\"] := 3\n    gScores[\"bob\"] := 5\n"
     u"    gScores[\"cy\"] := 1\n  EndIf\n  gScores[\"bob\"] += n\n  Integer t := 0\n  For v | gScores[i]\n    v += 1\n"
     u"    t := (t * 7 + v * gScores.GetTagName(i).GetLength()) % 100003\n  Next\n  Return t\nEndFunc\n",
     true, {0, 4}},
    // A default element filling the members its reads make; members removed; the Hash given the
    // members of a local one and added to it.
    {u"Hash gSeen\n"
     u"Function run(Integer n)\n  gSeen.SetDefaultElement(7)\n  Integer t := gSeen[\"a\"] + gSeen[\"b\" + String(n)]\n"
     u"  gSeen[\"a\"] += n\n  gSeen.Remove(\"b0\")\n  Hash more\n  more[\"z\"] := n\n  gSeen += more\n"
     u"  If (n > 2)\n    gSeen := more\n  EndIf\n  Return t * 100 + gSeen.GetLength()\nEndFunc\n",
     true, {0, 1, 3}},
    // A global Hash read into and written from local Hashes and an Array of Hashes.
    {u"Hash gState\n"
     u"Function run(Integer n)\n  If (gState.GetLength() == 0)\n    gState[\"hp\"] := 1\n  EndIf\n  gState[\"hp\"] += 10 + n\n  Hash copy\n  copy := gState\n  copy[\"hp\"] += 1\n"
     u"  Array rows\n  rows += gState\n  rows[0][\"hp\"] += 100\n  Return gState[\"hp\"] * 1000 + copy[\"hp\"] * 10 + rows[0][\"hp\"]\nEndFunc\n",
     true, {0, 5}},
    // Calls within the run into functions that read and change the global Hash and a global Array,
    // one of them calling another: the callees' changes are the caller's to read at once.
    {u"Hash gFlags\nArray gTable\n"
     u"Function note(Integer k)\n  gFlags[\"notes\"] += k\n  Return gFlags[\"notes\"] % 5\nEndFunc\n"
     u"Function mark(Integer k)\n  gTable[k % 4] += note(k) + gFlags[\"marks\"]\n  gFlags[\"marks\"] += 1\n"
     u"  Integer v := gTable[k % 4]\n  Return v\nEndFunc\n"
     u"Function run(Integer n)\n  While gTable.GetLength() < 4\n    gTable += 0\n  EndWhile\n"
     u"  If (gFlags.GetLength() == 0)\n    gFlags[\"notes\"] := 0\n    gFlags[\"marks\"] := 1\n  EndIf\n  Integer t := 0\n"
     u"  For i := 1 To n + 3\n    t := (t * 3 + mark(i)) % 100003\n  Next\n  For x | gTable[k]\n    t := t * 3 + x\n  Next\n"
     u"  Return t + gFlags.GetLength() + gFlags[\"notes\"]\nEndFunc\n",
     true, {0, 2}},
    // A global Array of Reals that only the callee reaches.
    {u"Array gWeights\n"
     u"Function weigh(Integer k)\n  If (gWeights.GetLength() == 0)\n    gWeights += 0.5\n    gWeights += 1.5\n  EndIf\n"
     u"  gWeights[k % 2] *= 1.25\n  Return Integer(gWeights[k % 2] * 10.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n + 2\n    t += weigh(i)\n  Next\n  Return t\nEndFunc\n",
     true, {0, 3}},
    // A global Hash, a global Array and the Hash member of a local structure in one function: the
    // registers of all three kept apart from each other and from the temporaries.
    {u"Structure Bag\n  Integer n := 0\n  Hash counts\nEndStruct\nHash gFlags\nArray gTable\n"
     u"Function run(Integer n)\n  Bag b\n  If (gTable.GetLength() == 0)\n    gTable += 0\n"
     u"    gFlags[\"f0\"] := 0\n    gFlags[\"f1\"] := 0\n  EndIf\n  b.counts[\"a\"] := n\n"
     u"  For i := 0 To 5\n    gFlags[\"f\" + String(i % 2)] += i\n"
     u"    b.counts[\"a\"] += gFlags[\"f0\"] + gTable[0]\n    gTable[0] += b.counts[\"a\"] % 7\n"
     u"    b.counts[\"c\" + String(i % 3)] := i\n  Next\n"
     u"  Integer t := b.counts[\"a\"] * 100 + b.counts.GetLength() * 10\n"
     u"  Integer g := gFlags.GetLength()\n  Return t + g + gTable[0]\nEndFunc\n",
     true, {0, 3}},
    // A caller that reads a global Array after a loop whose body calls the function that fills it
    // with Reals: the read, translated before the loop's body, takes the type the call tells.
    {u"Array gHeat\n"
     u"Function warm(Integer k)\n  If (gHeat.GetLength() < 3)\n    gHeat += k * 0.5\n  EndIf\n"
     u"  gHeat[k % gHeat.GetLength()] *= 1.5\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n + 2\n    t += warm(i)\n  Next\n"
     u"  If (gHeat[0] > 1000.0)\n    gHeat[0] := 0.5\n  EndIf\n  Return t + Integer(gHeat[0] * 4.0)\nEndFunc\n",
     true, {0, 3}},
    // A Hash member holding an Array: a run that changes the Hash is dropped before it does (the
    // Hash cannot be noted as it stands), and the general path makes the call.
    {u"Hash gBag\n"
     u"Function run(Integer n)\n  If (gBag.GetLength() == 0)\n    gBag[\"list\"] := {1, 2}\n  EndIf\n"
     u"  gBag[\"count\"] += n\n  Return gBag[\"count\"] + gBag.GetLength()\nEndFunc\n",
     false, {2}},
};

TEST_F(GlobalHashTierTest, GlobalHashesAndCallsIntoFunctionsReachingGlobals) {
  ExpectTierCasesAlike(kGlobalHashes);
  ExpectTwoCallsAlike(kGlobalHashes);
}

// A run dropped after it changed the global Hash (members made and stored, one removed, a default
// element set) and, through a callee, a global Array and the Hash again: an error no Try catches.
// The general path's call then makes every change once. (The failing call is the last: a machine
// left with an uncaught error is not called again.)
TEST_F(GlobalHashTierTest, ARunDroppedAfterChangesLeavesTheGlobalsAsTheyWere) {
  constexpr char16_t source[] =
      u"Hash gFlags\nArray gTable\n"
      u"Function bump(Integer k)\n  gFlags[\"bumps\"] += k\n  gTable[0] += k\n  Integer b := gFlags[\"bumps\"]\n  Return b\nEndFunc\n"
      u"Function run(Integer n)\n  If (gTable.GetLength() == 0)\n    gTable += 1\n    gFlags[\"bumps\"] := 0\n    gFlags[\"seen\"] := 0\n  EndIf\n"
      u"  gFlags[\"n\" + String(n)] := n\n  gFlags[\"seen\"] += 1\n  gFlags.Remove(\"n1\")\n  Integer t := bump(n)\n"
      u"  If (n == 3)\n    gFlags.SetDefaultElement(4)\n    t += gFlags[\"fresh\"]\n    Return t / (n - 3)\n  EndIf\n"
      u"  Return t + gFlags.GetLength()\nEndFunc\n";
  // The calls that came to their end ran translated, and so did bump once more within the general
  // path's call after the drop.
  EXPECT_EQ(ExpectGlobalCallsAlike(source, {{u"run", 1}, {u"run", 2}, {u"run", 3}}, nullptr, 1), 3u);
  const std::string general = GlobalCallsOutcome(source, {{u"run", 3}}, false, nullptr, nullptr, 1);
  EXPECT_NE(general.find("零除算"), std::string::npos) << general;
}

// A function the translation does not take (it operates on the global Hash itself) changes the
// members that translated runs read and change, call after call.
TEST_F(GlobalHashTierTest, AGlobalChangedByAnUntranslatedFunctionIsSeen) {
  constexpr char16_t source[] =
      u"Hash gFlags\n"
      u"Function poke(Integer n)\n  Integer size := (gFlags + gFlags).GetLength()\n  gFlags[\"door\"] := n * 10 + size\n"
      u"  gFlags[\"p\" + String(n)] := n\n  Return size\nEndFunc\n"
      u"Function run(Integer n)\n  gFlags[\"door\"] += 1\n  Integer t := 0\n  For v | gFlags[i]\n    t := t * 3 + v\n  Next\n"
      u"  Return t + gFlags[\"door\"]\nEndFunc\n";
  const uint64_t runs =
      ExpectGlobalCallsAlike(source, {{u"poke", 1}, {u"run", 0}, {u"poke", 2}, {u"run", 0}, {u"run", 1}});
  // The runs of run, and none of poke.
  EXPECT_EQ(runs, 6u);
}

}  // namespace

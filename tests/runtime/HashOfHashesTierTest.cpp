// Hashes kept in a function's own Hash on the translation: an element's Hash read by text keys,
// stored into and changed by compound operators, asked IsEmpty, Remove and GetLength, walked by
// For-each, beside look-ups in other elements' Hashes; and the outer keys that are missing or name
// no Hash. Each program gives the general path's outcome on two calls in a row with the translation
// on, running on it where it says so.
#include <string>
#include <vector>

#include "../compiler/CompiledProgramTest.h"
#include "script/compiler/CompilerServices.h"
#include "script/machine/ScriptRuntime.h"
#include "script/runtime/RuntimeClasses.h"

namespace {

// The runtime classes lent to the machine, as the process entry lends them: the Hash a Reference
// reaches takes its methods from them.
class HashOfHashesTierTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    RegisterCompilerServices();
    RegisterScriptRuntimeClasses();
    ScriptRuntimeTest::SetUp();
  }
};

// Two calls of run(argument) in a row on a fresh machine, the translation on or off: both outcomes;
// *ran gets the calls of run that completed on its translation, by bit (1 the first, 2 the second).
std::string TwoCalls(const char16_t* source, int32_t argument, bool translated, uint32_t* ran = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  std::string outcome;
  if (const char* error = machine.Initialize(&image, true)) {
    outcome = error;
  } else {
    const uint32_t* address = image.GetFunctionAddress(u"run");
    uint32_t bits = 0;
    for (uint32_t call = 0; call < 2; ++call) {
      const uint64_t runs = machine.TranslatedRunCount();
      outcome += CalledOutcome(&machine, address, argument, true) + "\n";
      if (address != nullptr && machine.IsTranslatedFunction(*address) && machine.TranslatedRunCount() > runs)
        bits |= 1u << call;
    }
    if (ran != nullptr) *ran = bits;
  }
  machine.Reset(true);
  return outcome;
}

struct HashCase {
  const char16_t* source;
  // The calls of run that complete on the translation (TwoCalls' bits), for each argument.
  uint32_t ran;
  std::vector<int32_t> arguments;
};

template <size_t N>
void ExpectAlike(const HashCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      uint32_t ran = 0;
      const std::string general = TwoCalls(c.source, argument, false);
      EXPECT_EQ(TwoCalls(c.source, argument, true, &ran), general) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(ran, c.ran) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

// Components of entities kept as Hashes by entity name in one Hash by component name.
#define WORLD_SETUP                                                                                       \
  u"  Hash world\n  Hash pos\n  Hash vel\n  Array names\n  For e := 0 To 5\n    String id := \"e\" + String(e)\n" \
  u"    names += id\n    pos[id] := e * 3\n    If (e % 2 == 0)\n      vel[id] := e - 2\n    EndIf\n  Next\n"      \
  u"  world[\"pos\"] := pos\n  world[\"vel\"] := vel\n"

#define WALK_SOURCE                                                                                          \
  u"Function run(Integer n)\n" WORLD_SETUP                                                                    \
  u"  Integer total := 0\n  For i := 1 To 3\n    For v | world[\"pos\"][k]\n      total += v * (k + 1)\n"      \
  u"      v += i\n    Next\n  Next\n  If (n == 2)\n    world[\"pos\"][\"e3\"] := \"t\"\n"                          \
  u"    For v | world[\"pos\"][k]\n      total += v\n    Next\n  EndIf\n"                                           \
  u"  Return total * 10 + pos[\"e1\"] + world[\"pos\"][\"e1\"]\nEndFunc\n"

const HashCase kReadsAndStores[] = {
    // Elements of two inner Hashes read beside each other, stored and changed by compound
    // operators (one looked up while another's element waits), new keys made in an inner Hash,
    // IsEmpty and Remove on an inner Hash, Texts and Reals kept there too.
    {u"Function run(Integer n)\n" WORLD_SETUP
     u"  world[\"tag\"] := pos\n  world[\"tag\"][\"e1\"] := \"t\"\n  world[\"tag\"][\"r\"] := 0.5\n  Integer total := 0\n"
     u"  For i := 1 To n\n    For e := 0 To 5\n      String id := names[e]\n      If (!world[\"vel\"].IsEmpty(id))\n"
     u"        world[\"pos\"][id] := (world[\"pos\"][id] + world[\"vel\"][id] + 100) % 100\n      EndIf\n    Next\n"
     u"    String hit := names[i % 6]\n    world[\"pos\"][hit] -= 1 + i % 4\n    world[\"pos\"][hit] *= 2\n"
     u"    world[\"tag\"][\"e1\"] += \"x\"\n    world[\"tag\"][\"r\"] += 0.25\n    world[\"vel\"][\"n\" + String(i % 3)] := i\n"
     u"    If (i % 4 == 0)\n      total += world[\"vel\"].Remove(\"n1\") * 0 + 5\n    EndIf\n"
     u"    total := (total * 3 + world[\"pos\"][hit] + world[\"vel\"].IsEmpty(\"n1\") * 7) % 100003\n  Next\n"
     u"  Return total * 1000 + world[\"vel\"].GetLength() * 10 + world[\"tag\"].GetLength() + pos[\"e2\"]\nEndFunc\n",
     3, {0, 1, 7}},
    // Texts by language and key, the key and language computed; an inner Hash replaced by
    // another between the look-ups.
    {u"Function run(Integer n)\n  Hash texts\n  Hash en\n  en[\"a\"] := \"one\"\n  en[\"b\"] := \"two\"\n  Hash fr\n"
     u"  fr[\"a\"] := \"un\"\n  fr[\"b\"] := \"deux\"\n  texts[\"en\"] := en\n  texts[\"fr\"] := fr\n  Integer total := 0\n"
     u"  For i := 1 To n\n    String lang := \"en\"\n    If (i % 2 == 0)\n      lang := \"fr\"\n    EndIf\n"
     u"    String line := texts[lang][\"a\"] + \"-\" + texts[lang][\"b\"]\n    total += line.GetLength() * i\n"
     u"    If (i % 3 == 0)\n      texts[\"fr\"] := en\n    EndIf\n  Next\n  Return total\nEndFunc\n",
     3, {0, 1, 6}},
    // An inner Hash walked by For-each (its members by position): read and changed through the
    // loop variable; a member holding a text met there (n 2) gives the general path's outcome.
    {WALK_SOURCE, 3, {0, 1, 2}},
};

TEST_F(HashOfHashesTierTest, ReadsAndStores) { ExpectAlike(kReadsAndStores); }

// An outer key that is missing, or names an Integer or a String, read, stored into and asked
// IsEmpty, and a compound store into a missing inner key: the general path's outcome and error,
// the run dropped where it reaches one (the argument picks which), on it where none is reached.
#define MISSES_SOURCE \
  u"Function run(Integer n)\n  Hash world\n  Hash pos\n  pos[\"a\"] := 1\n  world[\"pos\"] := pos\n  world[\"i\"] := 4\n" \
  u"  world[\"s\"] := \"text\"\n  Integer total := 0\n" \
  u"  For i := 1 To 3\n    total += world[\"pos\"][\"a\"] + world[\"pos\"].IsEmpty(\"b\")\n  Next\n" \
  u"  If (n == 1)\n    total += world[\"none\"][\"a\"]\n  EndIf\n  If (n == 2)\n    world[\"i\"][\"a\"] := 3\n  EndIf\n" \
  u"  If (n == 3)\n    total += world[\"s\"][\"a\"]\n  EndIf\n  If (n == 4)\n    total += world[\"s\"].IsEmpty(\"a\")\n  EndIf\n" \
  u"  If (n == 5)\n    total += world[\"i\"].IsEmpty(\"a\")\n  EndIf\n  If (n == 6)\n    total += world[\"none\"].IsEmpty(\"a\")\n  EndIf\n" \
  u"  If (n == 7)\n    world[\"pos\"][\"b\"] += 2\n    total += world[\"pos\"][\"b\"] + world[\"pos\"][\"c\"]\n  EndIf\n" \
  u"  Return total * 10 + world.GetLength() + world[\"pos\"].GetLength()\nEndFunc\n"

const HashCase kOuterMisses[] = {
    {MISSES_SOURCE, 3, {0, 8}},
    {MISSES_SOURCE, 0, {1, 2, 3, 4, 5, 6, 7}},
};

TEST_F(HashOfHashesTierTest, OuterMisses) { ExpectAlike(kOuterMisses); }

// The same inner Hashes found at the same sites over and over while the outer Hash changes under
// them: keys asked IsEmpty while missing, then made (and removed) there; outer keys added before the
// inner ones' places; an inner Hash given another's members, or its key removed and made again
// with another Hash (the count of outer keys as before), or given a number (the general path's
// error).
// The argument picks the pass of the change; keys come in a different order at each pass, many of
// them of three units alike but for the last.
#define CHANGES_SOURCE \
  u"Function run(Integer n)\n  Hash world\n  Hash pos\n  Hash vel\n  Hash other\n  For e := 0 To 39\n" \
  u"    String id := \"e\" + String(e)\n    pos[id] := e\n    If (e % 3 == 0)\n      vel[id] := e % 5 - 2\n    EndIf\n" \
  u"    other[id] := 100 + e\n  Next\n  world[\"pos\"] := pos\n  world[\"vel\"] := vel\n  Integer total := 0\n" \
  u"  For i := 1 To 4\n    For e := 0 To 39\n      String id := \"e\" + String((e * 7 + i) % 40)\n" \
  u"      If (world[\"vel\"].IsEmpty(id))\n        total += 1\n        If (e % 11 == i)\n" \
  u"          world[\"vel\"][id] := i\n        EndIf\n      Else\n" \
  u"        world[\"pos\"][id] := world[\"pos\"][id] + world[\"vel\"][id]\n      EndIf\n" \
  u"      total := (total * 3 + world[\"pos\"][id]) % 1000003\n    Next\n" \
  u"    If (i == n % 10)\n      world[\"a\" + String(i)] := other\n      world[\"pos\"] := other\n    EndIf\n" \
  u"    If (i == 2 && n >= 10)\n      total += world[\"vel\"].Remove(\"e3\") + world[\"vel\"].Remove(\"e1\")\n    EndIf\n" \
  u"    If (i == 2 && n >= 30)\n      world.Remove(\"pos\")\n      world[\"tmp\"] := vel\n      world[\"pos\"] := other\n" \
  u"      world.Remove(\"tmp\")\n    EndIf\n" \
  u"    If (i == 3 && n >= 20 && n < 30)\n      world[\"vel\"] := 7\n    EndIf\n  Next\n" \
  u"  Return total * 100 + world.GetLength() * 10 + world[\"vel\"].GetLength()\nEndFunc\n"

const HashCase kInnerHashesFoundAgain[] = {
    {CHANGES_SOURCE, 3, {0, 1, 3, 12, 30, 31}},
    {CHANGES_SOURCE, 0, {22}},
};

TEST_F(HashOfHashesTierTest, InnerHashesFoundAgain) { ExpectAlike(kInnerHashesFoundAgain); }

}  // namespace

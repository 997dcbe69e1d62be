// Containers within containers on the translation: structures whose members are structures, read,
// changed and compared through both names, give every result the general path gives, and the
// shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

struct NestedCase {
  const char16_t* source;
  bool translated;  // whether run's calls complete on its translation
  std::vector<int32_t> arguments;
};

// The outcome of run(argument) (error text, result, what is left on the stack and in the transfer
// array) with the translation on or off; with probe, whether run is translated.
std::string Outcome(const char16_t* source, int32_t argument, bool translated, bool* probe = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  std::string outcome;
  if (const char* error = machine.Initialize(&image, true)) {
    outcome = error;
  } else {
    EPtrArray list;
    list.Add(new QVTInteger(argument));
    const uint32_t* address = image.GetFunctionAddress(u"run");
    const char* failure = address != nullptr ? machine.Call(*address, &list) : "no run";
    delete static_cast<QVTObject*>(list.GetAt(0));
    outcome = failure != nullptr ? failure : "";
    if (QVTObject* r = machine.finalResult) outcome += " => " + DumpText(r, &machine);
    outcome += " | stack " + DumpText(&machine.valueStack, &machine) + " | transfer " +
               DumpText(&machine.transfer, &machine);
    const uint64_t runs = machine.TranslatedRunCount();
    if (probe != nullptr && address != nullptr) {
      // Translated, and the call made again completes on the translation.
      *probe = machine.IsTranslatedFunction(*address);
      EPtrArray again;
      again.Add(new QVTInteger(argument));
      machine.Call(*address, &again);
      delete static_cast<QVTObject*>(again.GetAt(0));
      *probe = *probe && machine.TranslatedRunCount() > runs;
    }
  }
  machine.Reset(true);
  return outcome;
}

class NestedContainerTierTest : public ScriptRuntimeTest {
 protected:
  template <size_t N>
  static void ExpectAlike(const NestedCase (&cases)[N]) {
    for (const auto& c : cases) {
      for (int32_t argument : c.arguments) {
        bool translated = false;
        const std::string general = Outcome(c.source, argument, false);
        EXPECT_EQ(Outcome(c.source, argument, true, &translated), general) << "case " << &c - cases << ", argument " << argument;
        EXPECT_EQ(translated, c.translated) << "case " << &c - cases << ", argument " << argument;
        EXPECT_EQ(general.find("ERROR"), std::string::npos) << general;
      }
    }
  }
};

#define NESTED_TYPES                                                                     \
  u"Structure Spot\n  Real x := 0.5\n  Integer k := 2\n  String name := \"s\"\nEndStruct\n" \
  u"Structure Rig\n  Spot at\n  Spot to\n  Integer turns := 0\nEndStruct\n"              \
  u"Structure Deep\n  Rig rig\n  Integer n := 3\nEndStruct\n"                           \
  u"Function Spot::bump()\n  this.k += 1\nEndFunc\n"

const NestedCase kStructureMembers[] = {
    // Integer and Real members of both members read and stored: plain, compound, an Integer taking
    // a Real's result and a Real an Integer, compared and branched on, and the outer's own member.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Rig g\n  g.to.x := n * 0.25\n  g.to.k := n % 7\n  Integer t := 0\n"
     u"  For j := 0 To n % 6 + 2\n    g.at.x += g.to.x - g.at.k\n    g.at.k += g.to.k * 2 - j\n    g.at.k %= 11\n"
     u"    g.to.x *= 0.5\n    g.at.k += g.to.x\n    If (g.at.x > 10.0)\n      g.at.x := g.at.k\n      g.turns += 1\n"
     u"    EndIf\n    If (g.at.k < g.to.k)\n      t += 1\n    EndIf\n"
     u"    t := (t * 3 + g.at.k + Integer(g.at.x * 2.0)) % 100003\n  Next\n"
     u"  Return t + g.at.k + g.turns + Integer(g.to.x * 8.0)\nEndFunc\n",
     true, {0, 1, 5, 17, 40}},
    // Two structures of the type, one made in every round of a loop, each with members of its own.
    {NESTED_TYPES
     u"Function run(Integer n)\n  Rig a\n  Integer t := 0\n  For j := 1 To n % 5 + 1\n    Rig b\n"
     u"    b.at.k := j * n\n    a.at.k += b.at.k - b.to.k\n    b.to.x += a.at.x\n    a.at.x := b.to.x * 1.5\n"
     u"    t += b.at.k % 13 + Integer(a.at.x)\n  Next\n  Return t * 100 + a.at.k % 100\nEndFunc\n",
     true, {0, 3, 9}},
    // A String member of a member, a member three deep, a member function of a member, and the
    // member itself assigned: the general path's.
    {NESTED_TYPES u"Function run(Integer n)\n  Rig g\n  g.at.name += \"x\"\n  Return g.at.name.GetLength() + n\nEndFunc\n",
     false, {1}},
    {NESTED_TYPES u"Function run(Integer n)\n  Deep d\n  d.rig.at.k += n\n  Return d.rig.at.k + d.n\nEndFunc\n", false, {1}},
    {NESTED_TYPES u"Function run(Integer n)\n  Rig g\n  g.at.bump()\n  g.at.k += n\n  Return g.at.k\nEndFunc\n", false, {1}},
    {NESTED_TYPES u"Function run(Integer n)\n  Rig g\n  Spot s\n  s.k := n\n  g.at := s\n  Return g.at.k\nEndFunc\n", false, {4}},
};

TEST_F(NestedContainerTierTest, StructureMembersOfStructures) { ExpectAlike(kStructureMembers); }

}  // namespace

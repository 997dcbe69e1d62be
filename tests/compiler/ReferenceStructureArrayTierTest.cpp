// Arrays of structures handed to Reference parameters within a run of the translation: the callee
// reads, stores and compound-stores the elements' members, calls their member functions, tells the
// Array's length, appends and removes, on the caller's own Array. Each program gives the general
// path's outcome on two calls in a row with the translation on, and runs on the translation.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

struct ShapeCase {
  const char16_t* source;
  std::vector<int32_t> arguments;
};

class ReferenceStructureArrayTierTest : public ScriptRuntimeTest {
 protected:
  // The outcomes of two calls of run(argument) in a row on one machine, the translation on or off,
  // and (with ran) whether the second one completed on its translation.
  static std::string Outcomes(const char16_t* source, int32_t argument, bool translated, bool* ran = nullptr) {
    QVTContext machine;
    machine.translatedCalls = translated;
    QVTExecutionImage image;
    if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
    std::string outcome;
    if (const char* error = machine.Initialize(&image, true)) {
      outcome = error;
    } else {
      const uint32_t* address = image.GetFunctionAddress(u"run");
      outcome = CalledOutcome(&machine, address, argument, true);
      const uint64_t runs = machine.TranslatedRunCount();
      outcome += " / " + CalledOutcome(&machine, address, argument, true);
      if (ran != nullptr) *ran = address != nullptr && machine.TranslatedRunCount() > runs;
    }
    machine.Reset(true);
    return outcome;
  }
  template <size_t N>
  static void ExpectTranslatedAlike(const ShapeCase (&cases)[N]) {
    for (const auto& c : cases) {
      for (int32_t argument : c.arguments) {
        bool ran = false;
        const std::string general = Outcomes(c.source, argument, false);
        EXPECT_EQ(Outcomes(c.source, argument, true, &ran), general) << "case " << &c - cases << ", argument " << argument;
        EXPECT_TRUE(ran) << "case " << &c - cases << ", argument " << argument;
      }
    }
  }
};

const ShapeCase kTrees[] = {
    // A search tree of structures kept in an Array, filled through a Reference parameter by
    // insertion and walked by recursive functions that take the Array by Reference.
    {u"Structure Node\n  Integer value := 0\n  Integer left := -1\n  Integer right := -1\nEndStruct\n"
     u"Function insert(Reference nodes, Integer v)\n  Node node\n  node.value := v\n  nodes += node\n"
     u"  Integer added := nodes.GetLength() - 1\n  If (added == 0)\n    Return 0\n  EndIf\n  Integer at := 0\n"
     u"  While 1\n    If (v < nodes[at].value)\n      If (nodes[at].left < 0)\n        nodes[at].left := added\n"
     u"        Return 0\n      EndIf\n      at := nodes[at].left\n    Else\n      If (nodes[at].right < 0)\n"
     u"        nodes[at].right := added\n        Return 0\n      EndIf\n      at := nodes[at].right\n    EndIf\n"
     u"  EndWhile\nEndFunc\n"
     u"Function weight(Reference nodes, Integer at, Integer depth)\n  If (at < 0)\n    Return 0\n  EndIf\n"
     u"  Integer sum := nodes[at].value % 100 * depth\n  sum += weight(nodes, nodes[at].left, depth + 1)\n"
     u"  sum += weight(nodes, nodes[at].right, depth + 1)\n  Return sum\nEndFunc\n"
     u"Function height(Reference nodes, Integer at)\n  If (at < 0)\n    Return 0\n  EndIf\n"
     u"  Integer a := height(nodes, nodes[at].left)\n  Integer b := height(nodes, nodes[at].right)\n"
     u"  If (a > b)\n    Return a + 1\n  EndIf\n  Return b + 1\nEndFunc\n"
     u"Function run(Integer n)\n  Array nodes\n  Integer seed := 17\n  For i := 1 To n\n"
     u"    seed := (seed * 75 + 74) % 65537\n    insert(nodes, seed % 500)\n  Next\n  Integer total := 0\n"
     u"  For pass := 1 To 3\n    nodes[pass % n].value += 1\n"
     u"    total := total + weight(nodes, 0, 1) * 100 + height(nodes, 0)\n  Next\n  Return total\nEndFunc\n",
     {1, 2, 40}},
};

TEST_F(ReferenceStructureArrayTierTest, TreeInAnArrayWalkedByRecursion) { ExpectTranslatedAlike(kTrees); }

}  // namespace

// Sites that meet Integers and Reals by turns on the translation: Hash elements that hold one type
// at one key and the other at the next, read into operations, comparisons and Stores. Each program
// gives the general path's outcome on every call, and once the translation has met both types its
// later calls complete on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

struct MixedCase {
  const char16_t* source;
  bool translated;  // whether the calls after the first complete on the translation
  std::vector<int32_t> arguments;
};

// The outcomes of kCalls calls in a row of run with the argument, on one machine; with ran, also
// whether the last two completed on the translation (the first ones may each meet a type the
// translation had not met at one of its sites, and be made again on the general path).
constexpr int kCalls = 16;
std::vector<std::string> Outcomes(const char16_t* source, int32_t argument, bool translated, bool* ran = nullptr) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return {error};
  if (const char* error = machine.Initialize(&image, true)) return {error};
  const uint32_t* address = image.GetFunctionAddress(u"run");
  std::vector<std::string> outcomes;
  bool completed = true;
  for (int call = 0; call < kCalls; ++call) {
    const uint64_t runs = machine.TranslatedRunCount();
    outcomes.push_back(CalledOutcome(&machine, address, argument, true));
    if (call >= kCalls - 2) completed = completed && machine.TranslatedRunCount() > runs;
  }
  if (ran != nullptr) *ran = completed;
  machine.Reset(true);
  return outcomes;
}

template <size_t N>
void ExpectAlike(const MixedCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      bool ran = false;
      const std::vector<std::string> general = Outcomes(c.source, argument, false);
      EXPECT_EQ(Outcomes(c.source, argument, true, &ran), general) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(ran, c.translated) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

class CarriedNumberTierTest : public ScriptRuntimeTest {};

// Elements filled Integer, Real, Integer, ... (the argument moves where the Reals fall).
#define MIXED_HASH                                                                 \
  u"  Hash h\n  For k := 0 To 9\n    If ((k + n) % 2 > 0)\n"                       \
  u"      h[\"k\" + String(k)] := k * 1.5 + 0.5\n    Else\n"                        \
  u"      h[\"k\" + String(k)] := k * 7 - n\n    EndIf\n  Next\n"

const MixedCase kMixedElements[] = {
    // Summed into an Integer (each Real rounded by the Integer's Move, ties to even), into a Real,
    // divided by an Integer (an Integer element's division truncates, a Real's does not), the
    // element on either side of a comparison.
    {u"Function run(Integer n)\n" MIXED_HASH
     u"  Integer t := 0\n  Real q := 0.0\n  Integer c := 0\n  For k := 0 To 9\n"
     u"    t += h[\"k\" + String(k)]\n    q += h[\"k\" + String(k)] / 4\n"
     u"    Integer d := h[\"k\" + String(k)] / 4\n    t := t * 3 + d\n"
     u"    If (h[\"k\" + String(k)] > 6)\n      c += 1\n    EndIf\n"
     u"    If (7 < h[\"k\" + String(k)])\n      c += 10\n    EndIf\n  Next\n"
     u"  Return t * 1000 + Integer(q * 10.0) + c\nEndFunc\n",
     true, {0, 1, 4}},
    // Two elements operated together into a Real and an Integer, an Integer element multiplied to
    // overflow (its wrap kept), a Real element compared from an Integer's side (rounded).
    {u"Function run(Integer n)\n" MIXED_HASH
     u"  Integer t := 0\n  Real q := 0.0\n  For k := 0 To 8\n"
     u"    q += h[\"k\" + String(k)] * h[\"k\" + String(k + 1)]\n"
     u"    Integer w := h[\"k\" + String(k)] * 400000000\n    t := t + w % 1000\n"
     u"    Integer r := h[\"k\" + String(k)] - 1\n    If (r = h[\"k\" + String(k)])\n      t += 5\n    EndIf\n  Next\n"
     u"  Return t + Integer(q)\nEndFunc\n",
     true, {0, 3}},
    // A remainder of a Real element: the general path's error, on every call.
    {u"Function run(Integer n)\n" MIXED_HASH
     u"  Integer t := 0\n  For k := 0 To 9\n    t += h[\"k\" + String(k)] % 4\n  Next\n  Return t\nEndFunc\n",
     false, {0}},
    // A zero divisor in an element: an Integer's error where it holds 0, a Real's infinity where
    // it holds a Real.
    {u"Function run(Integer n)\n" MIXED_HASH
     u"  h[\"k0\"] := n\n  Real q := 0.0\n  For k := 1 To 9\n    q += 1000 / h[\"k\" + String(k)]\n  Next\n"
     u"  q += 10 / h[\"k0\"]\n  Return Integer(q)\nEndFunc\n",
     true, {1, 2}},
    {u"Function run(Integer n)\n" MIXED_HASH
     u"  h[\"k0\"] := n\n  Integer t := 0\n  For k := 0 To 9\n    t += 1000 / h[\"k\" + String(k)]\n  Next\n"
     u"  Return t\nEndFunc\n",
     false, {0}},
};

TEST_F(CarriedNumberTierTest, HashElementsOfBothTypes) { ExpectAlike(kMixedElements); }

}  // namespace

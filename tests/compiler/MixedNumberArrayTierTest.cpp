// Arrays whose elements are Integers and Reals by turns on the translation (a score list where
// some entries are Reals), and Arrays of Integers and of Reals handed by turns to one Reference
// parameter. Each element keeps its own type as the general path's element objects do: an Integer
// element stays an Integer when given a Real (rounded, ties to even) and a Real one stays a Real.
// Every program gives the general path's outcome on two calls in a row and runs on its translation.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class MixedNumberArrayTierTest : public ScriptRuntimeTest {};

// The outcomes of two calls in a row of run with the argument on one machine, and whether the
// second completed on the translation.
std::vector<std::string> TwoCalls(const char16_t* source, int32_t argument, bool translated, bool* ran) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return {error};
  if (const char* error = machine.Initialize(&image, true)) return {error};
  const uint32_t* address = image.GetFunctionAddress(u"run");
  std::vector<std::string> outcomes{CalledOutcome(&machine, address, argument, true)};
  const uint64_t runs = machine.TranslatedRunCount();
  outcomes.push_back(CalledOutcome(&machine, address, argument, true));
  *ran = address != nullptr && machine.IsTranslatedFunction(*address) && machine.TranslatedRunCount() > runs;
  machine.Reset(true);
  return outcomes;
}

template <size_t N>
void ExpectTwoCallsAlike(const TierCase (&cases)[N]) {
  for (const auto& c : cases) {
    for (int32_t argument : c.arguments) {
      bool ran = false, general = false;
      const std::vector<std::string> expected = TwoCalls(c.source, argument, false, &general);
      EXPECT_EQ(TwoCalls(c.source, argument, true, &ran), expected) << "case " << &c - cases << ", argument " << argument;
      EXPECT_EQ(ran, c.translated) << "case " << &c - cases << ", argument " << argument;
    }
  }
}

// Integers and Reals appended by turns (the argument moves where the Reals fall); halves among the
// Reals, so that the Integers' rounding of them shows.
#define MIXED_SCORES                                                                        \
  u"  Array s\n  For k := 0 To 9\n    If ((k + n) % 3 == 0)\n      s += k * 1.5 + 0.5\n" \
  u"    Else\n      s += k * 7 - n\n    EndIf\n  Next\n"

const TierCase kMixedArrays[] = {
    // Summed into an Integer and into a Real, divided by an Integer (an Integer element's division
    // truncates), elements operated together, compared from either side; elements given Reals and
    // Integers plainly and by operators (each keeps its type); the length told.
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  Integer t := 0\n  Real q := 0.0\n  Integer c := 0\n  For k := 0 To s.GetLength() - 1\n"
     u"    t += s[k]\n    q += s[k] / 4\n    Integer d := s[k] / 4\n    t := t * 3 + d\n"
     u"    If (s[k] > 6)\n      c += 1\n    EndIf\n    If (7 < s[k])\n      c += 10\n    EndIf\n  Next\n"
     u"  For k := 0 To 8\n    q += s[k] * s[k + 1]\n    s[k] += 1.5\n    s[k + 1] := s[k] - 0.25\n  Next\n"
     u"  s[2] := 3.5\n  s[3] *= 3\n  For k := 0 To 9\n    Integer e := s[k] * 2\n    t := (t * 7 + e) % 100003\n  Next\n"
     u"  Return t * 1000 + Integer(q * 10.0) % 1000 + c + s.GetLength()\nEndFunc\n",
     true, {0, 1, 2, 5}},
    // A literal of both types, appended to with both and read back: the sum a Real, returned.
    {u"Function run(Integer n)\n  Array s := {1, 2.5, n, -4, 0.75}\n  s += n * 0.5\n  s += 9\n  Real q := 0.125\n"
     u"  For k := 0 To s.GetLength() - 1\n    q := q * 1.5 + s[k]\n    s[k] -= 1\n  Next\n"
     u"  Real r := q + s[1] + s[2] + s[6]\n  Return r\nEndFunc\n",
     true, {0, 3}},
    // Elements of both types stored from a Hash's elements of both types (numbers carrying their
    // type into numbers carrying theirs), and an Integer element taking an Integer's overflow.
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  Hash h\n  h[\"a\"] := 2.5\n  h[\"b\"] := 400000000\n  For k := 0 To 9\n    If (k % 2 == 0)\n"
     u"      s[k] := h[\"a\"]\n    Else\n      s[k] *= h[\"b\"]\n    EndIf\n  Next\n"
     u"  Integer t := 0\n  For k := 0 To 9\n    Integer e := s[k]\n    t := (t * 3 + e % 1000) % 100003\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1}},
    // An Array of both assigned to another: a copy whose elements keep their types, changed apart.
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  Array b\n  b := s\n  b[0] += 0.5\n  b[1] := 2.5\n  s[2] -= 0.5\n  Real q := 0.0\n"
     u"  For k := 0 To 9\n    q := q * 1.25 + b[k] - s[k]\n  Next\n  Return Integer(q * 16.0) + b.GetLength()\nEndFunc\n",
     true, {0, 1, 2}},
    // Searched: a Real among Integer elements rounded (halves to even), an Integer among Real
    // elements exactly, from a start.
    {u"Function run(Integer n)\n  Array s := {1, 2.5, 4, 2, n}\n  Integer t := 0\n  For k := 0 To 4\n"
     u"    t := t * 10 + s.Find(k + 0.5) + 1\n  Next\n  Return t * 10 + s.Find(2.5, 2) + s.Find(n, 1)\nEndFunc\n",
     true, {0, 4}},
};

TEST_F(MixedNumberArrayTierTest, ElementsOfBothTypesKeepTheirOwn) { ExpectTwoCallsAlike(kMixedArrays); }

const TierCase kMixedFailures[] = {
    // A remainder of a Real element, an Integer element divided by an Integer element holding 0,
    // an element stored past the end: the general path's (its error, or its growth of the Array).
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  Integer t := 0\n  For k := 0 To 9\n    t += s[k] % 4\n  Next\n  Return t\nEndFunc\n",
     false, {0}},
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  s[1] := 0\n  Integer t := 0\n  For k := 0 To 9\n    t += 1000 / s[(k + 1) % 10]\n  Next\n  Return t\nEndFunc\n",
     false, {1}},
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  s[10 + n] := 2.5\n  Return s.GetLength()\nEndFunc\n",
     false, {0, 1}},
};

TEST_F(MixedNumberArrayTierTest, FailuresAreTheGeneralPaths) { ExpectTwoCallsAlike(kMixedFailures); }

#define BY_REFERENCE                                                                                \
  u"Function total(Reference a)\n  Real t := 0.0\n  For k := 0 To a.GetLength() - 1\n    t += a[k]\n" \
  u"  Next\n  Return t\nEndFunc\n"                                                                 \
  u"Function bump(Reference a, Integer n)\n  For k := 0 To a.GetLength() - 1\n    a[k] += n * 0.5\n"  \
  u"  Next\n  Return a.GetLength() + a[n % a.GetLength()]\nEndFunc\n"                      \
  u"Function found(Reference a, Integer n)\n  Return a.Find(n) * 100 + a.Find(n + 0.5) * 10 + a.Find(2.5)\nEndFunc\n"

const TierCase kHandedByTurns[] = {
    // An Array of Integers, one of Reals and one of both given to the same Reference parameters by
    // turns within one run: read, changed by operators (each element keeping its type) and
    // searched (a Real looked for among Integers rounded, an Integer among Reals exactly).
    {BY_REFERENCE
     u"Function run(Integer n)\n  Array xs\n  Array ys\n  For k := 0 To 5\n    xs += k + n\n    ys += k * 0.5\n  Next\n"
     MIXED_SCORES
     u"  s += 2\n  s += 4\n  Real t := 0.0\n  Integer f := 0\n  For j := 0 To 3\n    t += total(xs) + total(ys) * 2.0 + total(s) * 3.0\n"
     u"    f := f * 7 + bump(xs, j) + bump(ys, j) + bump(s, j)\n"
     u"    f := (f * 3 + found(xs, j + n) + found(ys, j) + found(s, j)) % 100003\n  Next\n"
     u"  Return t + f + xs[2] + ys[3] + s[4]\nEndFunc\n",
     true, {0, 1, 3}},
};

TEST_F(MixedNumberArrayTierTest, ArraysOfEachKindHandedByTurns) { ExpectTwoCallsAlike(kHandedByTurns); }

const TierCase kBoundElements[] = {
    // For-each over both types: read into a Real and an Integer, then changed through the loop's
    // variable (an Integer element given a Real rounds it, halves to even; a Real one stays a
    // Real), and read back by index.
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  Real q := 0.0\n  Integer t := 0\n  For e | s[k]\n    q := q * 1.5 + e\n    Integer i := e\n    t := (t * 3 + i) % 100003\n  Next\n"
     u"  For e | s[k]\n    e += 0.5\n    If (k % 4 == 0)\n      e := k * 2.5\n    EndIf\n  Next\n"
     u"  For k := 0 To 9\n    q := q * 1.25 + s[k]\n  Next\n  Return t * 1000 + Integer(q) % 1000\nEndFunc\n",
     true, {0, 1, 2}},
    // A Reference to an element of each type, changed by operators and plainly, kept while the
    // Array grows, and the elements read back.
    {u"Function run(Integer n)\n  Array s := {1, 2.5, n, -4, 0.75}\n  Reference i := s[2]\n  Reference r := s[1]\n"
     u"  i += 1.5\n  r += 1\n  s += 7.25\n  s += n\n  i *= 3\n  r := i - 0.5\n  i := 6.5\n"
     u"  Real q := 0.0\n  For k := 0 To s.GetLength() - 1\n    q := q * 2.0 + s[k]\n  Next\n"
     u"  Return q + i * 100 + r\nEndFunc\n",
     true, {0, 3}},
    // The other number type inserted into an Array of Integers and into one of Reals, at the front,
    // in the middle and at the end; then both types inserted, swapped and removed among elements
    // of both, and searched.
    {u"Function run(Integer n)\n  Array a := {1, 2, 3}\n  Array r := {0.5, 1.5}\n  a.Insert(1, 2.5)\n  a.Insert(0, n * 0.5)\n"
     u"  a.Insert(a.GetLength(), 3.5)\n  r.Insert(1, n)\n  r.Insert(-1, 4)\n  r += 0.25\n"
     u"  a[0] += 1\n  a[2] += 0.5\n  r[0] += 0.5\n  Real q := 0.0\n  For k := 0 To a.GetLength() - 1\n    q := q * 2.0 + a[k]\n  Next\n"
     u"  For k := 0 To r.GetLength() - 1\n    q := q * 2.0 + r[k]\n  Next\n  Return q\nEndFunc\n",
     true, {0, 1, 3}},
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  s.Insert(n % 4, 2.5)\n  s.Insert(1, n)\n  s.Swap(0, s.GetLength() - 1)\n  s.Swap(2, 3)\n  s.Swap(1, 99)\n"
     u"  s.Remove(3, 2)\n  s.Remove(-1, 1)\n  s.Remove(99)\n  Integer t := s.Find(2.5) * 100 + s.Find(n) * 10 + s.GetLength()\n"
     u"  Real q := 0.0\n  For e | s[k]\n    q := q * 1.5 + e\n  Next\n  s.Remove(2)\n  Return q + t + s.GetLength() * 1000\nEndFunc\n",
     true, {0, 1, 2, 5}},
};

TEST_F(MixedNumberArrayTierTest, ElementsBoundAndInsertedKeepTheirTypes) { ExpectTwoCallsAlike(kBoundElements); }

const TierCase kBoundFailures[] = {
    // Inserted past the end (the general path leaves empty slots), and a Remainder through a
    // binding of a Real element: the general path's.
    {u"Function run(Integer n)\n  Array a := {1, 2, 3}\n  a.Insert(1, 2.5)\n  a.Insert(5 + n, 1.5)\n"
     u"  Return a.GetLength()\nEndFunc\n",
     false, {0, 2}},
    {u"Function run(Integer n)\n" MIXED_SCORES
     u"  Integer t := 0\n  For e | s[k]\n    t += e % 3\n  Next\n  Return t\nEndFunc\n",
     false, {0}},
};

TEST_F(MixedNumberArrayTierTest, FailuresThroughBindingsAreTheGeneralPaths) { ExpectTwoCallsAlike(kBoundFailures); }

#define SUMS                                                                                               \
  u"Function pair(Reference s, Integer k)\n  Return s[k] + s[k + 1]\nEndFunc\n"                              \
  u"Function scaled(Reference s, Integer k, Integer f)\n  If (k < 0)\n    Return 0\n  EndIf\n"                \
  u"  If (k >= s.GetLength())\n    Return 0.5\n  EndIf\n  Return s[k] * f\nEndFunc\n"                          \
  u"Function first(Reference s)\n  Integer i := 1\n  Return i + s[0]\nEndFunc\n"

const TierCase kCarriedReturns[] = {
    // A Return of a sum of elements (and of a variable beside one) whose type each call tells,
    // from the run itself and from callees within it: used in operations, stored into an Integer
    // (rounded, halves to even) and into a Real, compared, handed on as an argument; literal
    // Returns of both types on other paths.
    {SUMS u"Function run(Integer n)\n" MIXED_SCORES
     u"  Real q := 0.0\n  Integer t := 0\n  For k := 0 To 8\n    q += pair(s, k)\n    Integer i := pair(s, k)\n"
     u"    Integer w := scaled(s, k - n, 3)\n    t := (t * 3 + i + w) % 100003\n    If (pair(s, k) > 9)\n      t += 1\n    EndIf\n"
     u"    q := q * 0.5 + scaled(s, k + n, 2) + first(s)\n  Next\n"
     u"  Return q + s[n % 10] + t\nEndFunc\n",
     true, {0, 1, 2}},
    // The run's own Return of one element, of either type by the argument.
    {u"Function run(Integer n)\n" MIXED_SCORES u"  Return s[n % 10]\nEndFunc\n", true, {0, 1, 2, 3}},
    {u"Function run(Integer n)\n  Array s := {1, 2.5, n, -4}\n  Integer q := 3\n  If (n > 5)\n    Return q\n  EndIf\n"
     u"  Return q + s[n % 4]\nEndFunc\n",
     true, {0, 1, 2, 7}},
    // Elements and callees' results of both types converted by Integer() (halves to even), by
    // Real() and by String().
    {SUMS u"Function run(Integer n)\n  Array s := {1, 2.5, n, -4, 3.5, 0.5}\n  Integer t := 0\n  Real q := 0.0\n"
     u"  For k := 0 To 4\n    t := t * 7 + Integer(s[k]) + Integer(pair(s, k) * 3)\n    q += Real(s[k]) / 4 + Real(pair(s, k))\n"
     u"    t += String(s[k]).GetLength() * 1000 + String(pair(s, k) * 2).GetLength() * 10000\n  Next\n"
     u"  String all := String(s[1]) + \":\" + String(s[2]) + \":\" + String(pair(s, 0))\n"
     u"  For k := 0 To all.GetLength() - 1\n    t := (t * 3 + all.Char(k)) % 100003\n  Next\n  Return q + t\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(MixedNumberArrayTierTest, ReturnsGiveTheTypeOfTheirNumber) { ExpectTwoCallsAlike(kCarriedReturns); }

const TierCase kOwnElementsReturned[] = {
    // A callee's Return of an element of its own Array (of Integers, Reals, texts, and of both
    // numbers after an Insert of the other type) gives a copy of it: the Array goes with the call.
    {u"Function item(Integer n)\n  Array a\n  a += 1\n  a[0] := n\n  Return a[0]\nEndFunc\n"
     u"Function ratio(Integer n)\n  Array r\n  For k := 0 To 3\n    r += k * 0.5 + n\n  Next\n  Return r[n % 4]\nEndFunc\n"
     u"Function word(Integer n)\n  Array w := {\"ab\", \"cde\"}\n  Return w[n % 2]\nEndFunc\n"
     u"Function front(Integer n)\n  Array a\n  a += n\n  a.Insert(n % 2, 0.5)\n  Return a[0]\nEndFunc\n"
     u"Function run(Integer n)\n  Real q := 0.0\n  Integer t := 0\n  For i := 0 To n + 3\n"
     u"    t += item(i) + word(i).GetLength() * 10\n    q := q * 1.5 + ratio(i) + front(i)\n  Next\n"
     u"  Return q + t\nEndFunc\n",
     true, {0, 1, 4}},
};

TEST_F(MixedNumberArrayTierTest, OwnElementsReturnedAreCopies) { ExpectTwoCallsAlike(kOwnElementsReturned); }

#define WALKS                                                                                            \
  u"Function walk(Reference a, Integer k)\n  Integer t := 0\n  For x | a[i]\n    t += Integer(x * 2) + i * k\n" \
  u"  Next\n  a[0] += 1\n  Return t\nEndFunc\n"                                                          \
  u"Function scaled(Reference a, Reference b, Integer k)\n  Integer t := 0\n  For i := 0 To a.GetLength() - 1\n" \
  u"    t += Integer(a[i] * 3) + Integer(b[i % b.GetLength()] * k)\n  Next\n  Return t\nEndFunc\n"

const TierCase kKindsFromTheGeneralPath[] = {
    // run stays on the general path (its Array mixes types) and hands Arrays of Integers and of
    // Reals by turns to the same Reference parameters (elements read, one stored into): each call
    // runs on the translation for the kind it is given.
    {WALKS
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Array ints := {1, 2, 3, n}\n"
     u"  Array reals := {1.5, 2.25, 0.5 * n}\n  Integer t := 0\n  For i := 1 To 3\n"
     u"    t := (t * 7 + walk(ints, i) + walk(reals, i) + scaled(reals, ints, i) + scaled(ints, reals, i)) % 100003\n"
     u"  Next\n  Return t * 1000 + ints[0] + Integer(reals[0] * 10)\nEndFunc\n",
     true, {0, 3}},
    // An Array of both kinds, and one whose first element is a Real and a later an Integer: the
    // general path's outcome.
    {WALKS
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Array ints := {1, 2, 3, n}\n"
     u"  Array both := {0.5, 2, 1.25}\n  Integer t := walk(ints, 1) + walk(both, n) + scaled(both, ints, 2)\n"
     u"  Return t * 1000 + ints[0] + Integer(both[0] * 10)\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(MixedNumberArrayTierTest, ArraysOfEitherKindFromTheGeneralPath) {
  ExpectMemberCallsAlike(kKindsFromTheGeneralPath);
  // Each of the twelve calls of the first case is a run of its own.
  for (int32_t argument : kKindsFromTheGeneralPath[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kKindsFromTheGeneralPath[0].source, argument), 12u) << "argument " << argument;
}

}  // namespace

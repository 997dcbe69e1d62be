// Reference parameters bound to Integer and Real variables of the caller: a read position shared by
// the functions of a parser, a counter handed down through calls, two results given back at once.
// The callee's writes reach the caller after the call and every function it hands the variable on
// to; each program gives the general path's outcome with the translation on.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class ValueReferenceTierTest : public ScriptRuntimeTest {};

const char16_t* const kCut =
    u"Function cut(Reference left, Integer by)\n  left -= by\n  Return 100 / left\nEndFunc\n"
    u"Function run(Integer n)\n  Integer left := n\n  Integer total := 0\n  For i := 1 To 3\n"
    u"    total += cut(left, 1)\n  Next\n  Return total + left\nEndFunc\n";

const TierCase kValueReferences[] = {
    // A shared read position, moved by the callee and by what it calls, read by the caller after
    // each call and in the same expression as the call (read after it, as the Reference is).
    {u"Function skip(String text, Reference pos)\n  While text.Char(pos) == 32\n    pos += 1\n  EndWhile\nEndFunc\n"
     u"Function number(String text, Reference pos)\n  skip(text, pos)\n  Integer value := 0\n"
     u"  While text.Char(pos) >= 48 && text.Char(pos) <= 57\n"
     u"    value := value * 10 + text.Char(pos) - 48\n    pos := pos + 1\n  EndWhile\n  Return value\nEndFunc\n"
     u"Function run(Integer n)\n  String text := \"  12 7   340 5\"\n  Integer total := 0\n"
     u"  For i := 0 To n\n    Integer pos := 0\n    While pos < text.GetLength()\n"
     u"      total += number(text, pos) * 3 + pos\n    EndWhile\n    total += pos * i + number(text, pos)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 7}},
    // Recursion handing the variable on, a plain store into it, and a Real beside an Integer given
    // back together; the caller's loop variable itself bound to one.
    {u"Function down(Integer k, Reference count, Reference sum)\n  count += 1\n  sum := sum + k * 0.5\n"
     u"  If (k > 0)\n    Return down(k - 1, count, sum) + k\n  EndIf\n  count := count * 2\n  Return 0\nEndFunc\n"
     u"Function stepped(Integer by, Reference at)\n  at += by\n  Return at\nEndFunc\n"
     u"Function run(Integer n)\n  Integer count := 0\n  Real sum := 0.25\n  Integer total := down(n, count, sum)\n"
     u"  total += count * 100 + Integer(sum * 4.0)\n"
     u"  For i := 0 To n * 3\n    total += stepped(1, i) * 7\n  Next\n  Return total\nEndFunc\n",
     true, {0, 3, 9}},
    // A callee that throws after changing the variable, caught by a Try of the run around a call
    // of the function whose variable it is (which goes with its frame), and (for a large n) not
    // caught at all, which the general path then throws as it does.
    {u"Function taken(Integer n, Reference left)\n  left -= n\n  If (left < 0)\n    Throw (left, \"short\")\n  EndIf\n"
     u"  Return left\nEndFunc\n"
     u"Function spent(Integer n, Integer k)\n  Integer gold := 20 - k\n  Integer got := taken(n, gold)\n"
     u"  Return got * 10 + gold\nEndFunc\n"
     u"Function run(Integer n)\n  Integer total := 0\n  For i := 1 To 6\n"
     u"    Try\n      total += spent(i * 3, i)\n    Catch (Integer code, String text)\n"
     u"      total += code * 1000 + text.GetLength()\n    EndTry\n  Next\n"
     u"  If (n > 50)\n    total += spent(n, 0)\n  EndIf\n  Return total\nEndFunc\n",
     true, {0, 60}},
    // First parameters bound to Integer and Real variables, beside locals of the callee, with a
    // loop that starts the function, and handed on by recursion in the first place again.
    {u"Function spaces(Reference p, String t)\n  While t.Char(p) == 32\n    p += 1\n  EndWhile\n  Return p\nEndFunc\n"
     u"Function scaled(Reference v, Integer k)\n  Real half := v * 0.5\n  Integer at := k\n  v := half + at\n"
     u"  If (k > 0)\n    Return scaled(v, k - 1) + at\n  EndIf\n  Return at\nEndFunc\n"
     u"Function run(Integer n)\n  String t := \"   a  b c\"\n  Integer p := 0\n  Integer total := 0\n"
     u"  For i := 0 To n\n    p := i % 4\n    total += spaces(p, t) * 10 + p\n  Next\n"
     u"  Real v := 3.0\n  total += scaled(v, n % 5) * 100 + Integer(v * 8.0)\n  Return total\nEndFunc\n",
     true, {0, 2, 9}},
    // The first parameter bound to the variable, the callee's writes taken back; and an error in
    // the callee after its write (n 2), which the general path reports as it does.
    {kCut, true, {10}},
    {kCut, false, {2}},
};

TEST_F(ValueReferenceTierTest, VariablesGivenToReferenceParameters) { ExpectTierCasesAlike(kValueReferences); }

const TierCase kAliasedAndMismatched[] = {
    // One variable given to two Reference parameters of one call: each write goes through the other
    // one too, so such a call stays on the general path.
    {u"Function both(Integer k, Reference a, Reference b)\n  a += k\n  b *= 2\n  Return a + b\nEndFunc\n"
     u"Function run(Integer n)\n  Integer x := n\n  Integer total := both(3, x, x)\n  Return total * 1000 + x\nEndFunc\n",
     false, {0, 5}},
    // A Try open at the call, which would catch a Throw of the callee made after it changed the
    // variable: the caller sees the change, so such a call stays on the general path.
    {u"Function taken(Integer n, Reference left)\n  left -= n\n  If (left < 0)\n    Throw (left, \"short\")\n  EndIf\n"
     u"  Return left\nEndFunc\n"
     u"Function run(Integer n)\n  Integer gold := 20\n  Integer total := 0\n  For i := 1 To 6\n"
     u"    Try\n      total += taken(i, gold)\n    Catch (Integer code, String text)\n"
     u"      total += code * 1000 + text.GetLength() + gold\n      gold := 20\n    EndTry\n  Next\n"
     u"  If (n > 50)\n    taken(n, gold)\n  EndIf\n  Return total * 100 + gold\nEndFunc\n",
     false, {0, 60}},
    // The same function given an Integer variable, then a Real one and an Array: each call that
    // does not fit the translation made for the first stays general, with the general path's outcome.
    {u"Function grow(Integer k, Reference v)\n  v += k\n  Return 1\nEndFunc\n"
     u"Function run(Integer n)\n  Integer x := n\n  Real y := 0.5\n  Array a := {1, 2}\n  grow(2, x)\n  grow(3, y)\n"
     u"  grow(4, a)\n  Return x * 1000 + Integer(y * 10.0) + a.GetLength()\nEndFunc\n",
     false, {0, 5}},
};

TEST_F(ValueReferenceTierTest, AliasedAndOtherArgumentsStayGeneral) { ExpectTierCasesAlike(kAliasedAndMismatched); }

// Calls of such a function from the general path give its outcome too (the variable seen changed
// after the call), and calls within a run that follow them are translated.
TEST_F(ValueReferenceTierTest, CalledFromTheGeneralPathAndFromRuns) {
  const char16_t* source =
      u"Function bump(Integer k, Reference v)\n  v += k\n  Return v * 2\nEndFunc\n"
      u"Function inner(Integer n)\n  Integer x := n\n  Integer total := 0\n  For i := 1 To 4\n"
      u"    total += bump(i, x)\n  Next\n  Return total * 100 + x\nEndFunc\n"
      u"Function run(Integer n)\n  Integer y := n\n  Integer total := bump(5, y) + y\n"
      u"  Return total * 10000 + inner(n)\nEndFunc\n";
  for (int32_t argument : {0, 3}) {
    EXPECT_EQ(TierOutcome(source, argument, true), TierOutcome(source, argument, false)) << argument;
  }
  EXPECT_EQ(RunsOfOneCall(u"Function bump(Integer k, Reference v)\n  v += k\n  Return v * 2\nEndFunc\n"
                          u"Function run(Integer n)\n  Integer x := n\n  Integer total := 0\n  For i := 1 To 4\n"
                          u"    total += bump(i, x)\n  Next\n  Return total * 100 + x\nEndFunc\n",
                          3),
            1u);
}

// One function's Reference parameter given an Array by one caller and a variable (or a Hash) by
// another, each caller a run of its own, called by turns on one machine: the callee translated for
// the one is made again once a run tells it the other, and from then on each caller runs
// translated (the Array's caller on a translation of the callee for Arrays), every call giving the
// general path's outcome.
struct TurnsCase {
  const char16_t* source;
  // The calls in order: 'a' the Array's caller, 'v' the other one.
  const char* turns;
};

// The outcome of each call made in order on one machine, and (with ran) whether it ran translated.
std::string TurnsOutcome(const char16_t* source, const char* turns, bool translated, std::vector<bool>* ran) {
  QVTContext machine;
  machine.translatedCalls = translated;
  QVTExecutionImage image;
  if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
  if (const char* error = machine.Initialize(&image, true)) return error;
  std::string outcome;
  for (const char* t = turns; *t != 0; ++t) {
    const uint64_t before = machine.TranslatedRunCount();
    outcome += CalledOutcome(&machine, image.GetFunctionAddress(*t == 'a' ? u"byArray" : u"byOther"), 3, true) + "\n";
    if (ran != nullptr) ran->push_back(machine.TranslatedRunCount() > before);
  }
  machine.Reset(true);
  return outcome;
}

TEST_F(ValueReferenceTierTest, ACalleeTranslatedForAnotherKindIsMadeAgain) {
  const TurnsCase cases[] = {
      // An Integer and a Real variable, after an Array and before one.
      {u"Function bump(Reference x)\n  x += 1\n  Return 5\nEndFunc\n"
       u"Function byArray(Integer n)\n  Array a := {1, 2}\n  Integer t := 0\n  For i := 0 To n\n    t += bump(a)\n  Next\n"
       u"  Return t * 100 + a.GetLength() * 10 + a[2]\nEndFunc\n"
       u"Function byOther(Integer n)\n  Integer k := n\n  Integer t := 0\n  For i := 0 To n\n    t += bump(k)\n  Next\n"
       u"  Return t * 100 + k\nEndFunc\n",
       "avvaava"},
      {u"Function bump(Reference x)\n  x += 1.5\n  Return 5\nEndFunc\n"
       u"Function byArray(Integer n)\n  Array a := {0.5}\n  Integer t := 0\n  For i := 0 To n\n    t += bump(a)\n  Next\n"
       u"  Return t * 100 + a.GetLength() * 10 + Integer(a[0] * 2.0)\nEndFunc\n"
       u"Function byOther(Integer n)\n  Real k := n * 0.5\n  Integer t := 0\n  For i := 0 To n\n    t += bump(k)\n  Next\n"
       u"  Return t * 100 + Integer(k * 2.0)\nEndFunc\n",
       "vaavvaa"},
      // A text variable and a Hash, whose lengths the callee tells as it tells an Array's.
      {u"Function size(Reference x)\n  Return x.GetLength() * 3\nEndFunc\n"
       u"Function byArray(Integer n)\n  Array a := {1, 2, n}\n  Integer t := 0\n  For i := 0 To n\n    t += size(a)\n"
       u"    a += i\n  Next\n  Return t\nEndFunc\n"
       u"Function byOther(Integer n)\n  String s := \"ab\"\n  Integer t := 0\n  For i := 0 To n\n    t += size(s)\n"
       u"    s += \"c\"\n  Next\n  Return t\nEndFunc\n",
       "avvaava"},
      {u"Function size(Reference x)\n  Return x.GetLength() * 3\nEndFunc\n"
       u"Function byArray(Integer n)\n  Array a := {1, 2, n}\n  Integer t := 0\n  For i := 0 To n\n    t += size(a)\n"
       u"    a += i\n  Next\n  Return t\nEndFunc\n"
       u"Function byOther(Integer n)\n  Hash h\n  Integer t := 0\n  For i := 0 To n\n    h[\"k\" + String(i)] := i\n"
       u"    t += size(h)\n  Next\n  Return t\nEndFunc\n",
       "vaavvaa"},
  };
  for (const TurnsCase& c : cases) {
    std::vector<bool> ran;
    EXPECT_EQ(TurnsOutcome(c.source, c.turns, true, &ran), TurnsOutcome(c.source, c.turns, false, nullptr))
        << "case " << &c - cases;
    // The last call of each caller, after the callee was made again, runs translated.
    ASSERT_GE(ran.size(), 2u);
    EXPECT_TRUE(ran[ran.size() - 1]) << "case " << &c - cases;
    EXPECT_TRUE(ran[ran.size() - 2]) << "case " << &c - cases;
  }
}

}  // namespace

// Calls within a run of the translation that carry more than numbers and texts: functions of no
// value, Arrays by value, structures by value, by Reference and returned. Each program gives the
// general path's outcome with the translation on, and the shapes the translation takes run on it.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "script/machine/Environment.h"
#include "script/machine/PluginFaces.h"

namespace {

struct CallCase {
  const char16_t* source;
  bool translated;  // whether run is translated and its calls complete on the translation
  std::vector<int32_t> arguments;
};

class StructureCallTierTest : public ScriptRuntimeTest {
 protected:
  // The outcome of run(argument) on a fresh machine (error text, result, what is left on the stack
  // and in the transfer array), the translation on or off; *ran tells whether run is translated
  // and a second call of it completed on its translation.
  static std::string Outcome(const char16_t* source, int32_t argument, bool translated, bool* ran = nullptr) {
    QVTContext machine;
    machine.translatedCalls = translated;
    return RunOutcome(&machine, source, argument, true, ran);
  }
  static std::string Called(QVTContext* machine, uint32_t address, int32_t argument) {
    return CalledOutcome(machine, &address, argument, true);
  }
  template <size_t N>
  static void ExpectAlike(const CallCase (&cases)[N]) {
    for (const auto& c : cases) {
      for (int32_t argument : c.arguments) {
        bool ran = false;
        const std::string general = Outcome(c.source, argument, false);
        EXPECT_EQ(Outcome(c.source, argument, true, &ran), general) << "case " << &c - cases << ", argument " << argument;
        EXPECT_EQ(ran, c.translated) << "case " << &c - cases << ", argument " << argument;
      }
    }
  }
};

const CallCase kNoValueCalls[] = {
    // Functions of no value called within a run, as statements and in expressions (where they
    // give 0), one storing into the caller's Array through a Reference, one leaving early.
    {u"Function pushed(Reference values, Integer v)\n  values[v % 8] := v\nEndFunc\n"
     u"Function early(Integer v)\n  If (v % 3 == 0)\n    Return\n  EndIf\n  Integer k := v * 2\nEndFunc\n"
     u"Function run(Integer n)\n  Array ring := {0, 0, 0, 0, 0, 0, 0, 0}\n  Integer total := 0\n  For i := 1 To n\n"
     u"    pushed(ring, i * 3)\n    early(i)\n    total += early(i) + pushed(ring, i) + ring[(i * 3) % 8]\n  Next\n"
     u"  Return total * 100 + ring[n % 8]\nEndFunc\n",
     true, {0, 1, 9, 40}},
};

TEST_F(StructureCallTierTest, FunctionsOfNoValueWithinARun) { ExpectAlike(kNoValueCalls); }

const CallCase kArraysByValue[] = {
    // Arrays of Integers, Reals and texts given by value: the callee reads, changes and grows its
    // copy, and passes it on by value and by Reference; the caller's Arrays stay as they were.
    {u"Function sumOf(Array values)\n  Integer total := 0\n  For k := 0 To values.GetLength() - 1\n"
     u"    total += values[k]\n  Next\n  values[0] := 99\n  values += 5\n  Return total + values.GetLength()\nEndFunc\n"
     u"Function bump(Reference values)\n  values[1] += 1000\nEndFunc\n"
     u"Function twice(Array values)\n  bump(values)\n  Return sumOf(values) + values[1]\nEndFunc\n"
     u"Function scaled(Array xs, Real f)\n  Real s := 0.0\n  For x | xs[k]\n    x := x * f\n    s += x\n  Next\n"
     u"  xs += s\n  Return Integer(s * 10.0) + xs.GetLength()\nEndFunc\n"
     u"Function joined(Array ts)\n  ts[0] += \"!\"\n  ts += \"z\"\n  Return ts[0].GetLength() * 10 + ts.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array ring := {0, 0, 0, 0}\n  Array reals := {0.5, 1.5}\n  Array texts := {\"ab\", \"c\"}\n"
     u"  Integer total := 0\n  For i := 1 To n\n    ring[i % 4] := i\n"
     u"    total += sumOf(ring) % 1000 + twice(ring) % 977 + ring[0] + ring[1] + ring.GetLength()\n"
     u"    total += scaled(reals, 2.0) + Integer(reals[1] * 4.0) + reals.GetLength()\n"
     u"    total += joined(texts) + texts[0].GetLength() + texts.GetLength()\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 5, 30}},
    {u"Function g(Array b)\n  Return b.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array a\n  a += n\n  Return g(a)\nEndFunc\n",
     true, {3}},
    // An Array of structures given by value: the general path's.
    {u"Structure P\n  Integer x := 1\nEndStruct\n"
     u"Function count(Array ps)\n  Return ps.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array ps\n  P p\n  ps += p\n  Return count(ps) + n\nEndFunc\n",
     false, {2}},
};

TEST_F(StructureCallTierTest, ArraysByValueWithinARun) { ExpectAlike(kArraysByValue); }

#define VEC_TYPES                                                                                  \
  u"Structure Vec\n  Real x := 0.0\n  Real y := 0.0\nEndStruct\n"                                  \
  u"Structure Tag\n  Integer k := 1\n  String name := \"t\"\n  Real w := 0.5\nEndStruct\n"          \
  u"Function Tag::bump(Integer by)\n  this.k += by\n  Return this.k + 0\nEndFunc\n"

const CallCase kStructuresByReference[] = {
    // Structures bound to Reference parameters: the callee reads and changes the caller's own
    // structure (Integer, Real and String members, a member function), hands it on by Reference,
    // and sees its own changes through a second parameter bound to the same structure.
    {VEC_TYPES
     u"Function scaleInPlace(Reference v, Real f)\n  v.x := v.x * f\n  v.y := v.y * f\nEndFunc\n"
     u"Function moved(Reference v, Reference w)\n  v.x += 1.0\n  scaleInPlace(w, 2.0)\n  Return Integer(v.x + w.y)\nEndFunc\n"
     u"Function tagged(Reference t, Integer n)\n  t.k += n % 5\n  t.name += \"x\"\n  t.w *= 1.5\n"
     u"  Return t.bump(2) + t.name.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Vec at\n  Vec other\n  Tag t\n  at.y := 0.25\n  Integer total := 0\n  For i := 1 To n\n"
     u"    at.x += 3.0\n    If (at.x > 40.0)\n      scaleInPlace(at, 0.5)\n    EndIf\n"
     u"    total += moved(at, at) + moved(other, at) % 7 + tagged(t, i)\n"
     u"    total += Integer(at.x * 10.0 + at.y + other.x) % 1000 + t.k\n  Next\n"
     u"  Return total + t.name.GetLength() + Integer(t.w)\nEndFunc\n",
     true, {0, 1, 6, 25}},
    // Called from the general path (run mixes the types of its Array's elements), the function
    // changes the machine's structure the general way.
    {VEC_TYPES
     u"Function scaleInPlace(Reference v, Real f)\n  v.x := v.x * f\nEndFunc\n"
     u"Function run(Integer n)\n  Array a\n  a += 1\n  a += \"x\"\n  Vec at\n  at.x := n\n"
     u"  For i := 1 To 3\n    scaleInPlace(at, 0.5)\n  Next\n  Return Integer(at.x * 8.0)\nEndFunc\n",
     false, {3, 8}},
    // One callee given a structure by one caller and an Array by another, and a member the
    // structure lacks: each as the general path leaves it.
    {VEC_TYPES
     u"Function size(Reference v)\n  Return v.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Vec at\n  Array a\n  a += n\n  Return size(at) * 10 + size(a)\nEndFunc\n",
     false, {2}},
    {VEC_TYPES
     u"Function missing(Reference v)\n  Return v.z\nEndFunc\n"
     u"Function run(Integer n)\n  Vec at\n  Return missing(at) + n\nEndFunc\n",
     false, {2}},
};

TEST_F(StructureCallTierTest, StructuresByReferenceWithinARun) { ExpectAlike(kStructuresByReference); }

const CallCase kStructuresByValue[] = {
    // Structures given by value and returned: the callee changes its copies (the caller's stay as
    // they were), returns its own structure or a copy it was given, hands its copies on by value
    // and by Reference; the caller stores the results into its variables, a new one among them,
    // or lets one go.
    {VEC_TYPES
     u"Function added(Vec a, Vec b)\n  Vec sum\n  sum.x := a.x + b.x\n  sum.y := a.y + b.y\n  a.x := 1000.0\n  Return sum\nEndFunc\n"
     u"Function doubled(Vec a)\n  a.x *= 2.0\n  a.y += 0.5\n  Return a\nEndFunc\n"
     u"Function scaleInPlace(Reference v, Real f)\n  v.x := v.x * f\nEndFunc\n"
     u"Function through(Vec a, Real f)\n  scaleInPlace(a, f)\n  Vec d := doubled(a)\n  Vec s := added(a, d)\n  Return s\nEndFunc\n"
     u"Function renamed(Tag t, Integer n)\n  t.name += String(n)\n  t.k += n\n  If (n % 2 == 0)\n    Return t\n  EndIf\n"
     u"  Tag other\n  other.k := t.k * 2\n  Return other\nEndFunc\n"
     u"Function run(Integer n)\n  Vec at\n  Vec step\n  step.x := 0.5\n  step.y := 0.25\n  Tag t\n  Integer total := 0\n"
     u"  For i := 1 To n\n    at := added(at, step)\n    If (at.x > 10.0)\n      at := through(at, 0.5)\n    EndIf\n"
     u"    doubled(step)\n    Vec fresh := doubled(at)\n    t := renamed(t, i)\n"
     u"    total += Integer(at.x * 100.0 + at.y * 10.0 + fresh.x) + t.k + t.name.GetLength()\n  Next\n"
     u"  Return total + Integer(step.x * 4.0)\nEndFunc\n",
     true, {0, 1, 7, 60}},
    // A copy the callee only reads beside a Reference to the same structure, which it changes
    // between two reads of the copy; a copy handed on by value to one that only reads it.
    {VEC_TYPES
     u"Function mix(Vec a, Reference b)\n  b.x += 5.0\n  Return Integer(a.x * 10.0) + Integer(b.y)\nEndFunc\n"
     u"Function norm(Vec a)\n  Return Integer(a.x * a.x + a.y * a.y)\nEndFunc\n"
     u"Function both(Vec a, Vec b)\n  Return norm(a) + norm(b) * 3\nEndFunc\n"
     u"Function pushedOn(Vec a)\n  a.y += 1.0\n  Return Integer(a.y)\nEndFunc\n"
     u"Function run(Integer n)\n  Vec at\n  Vec to\n  to.y := 2.0\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += mix(at, at) + both(at, to) + pushedOn(to)\n    to.x += 0.5\n  Next\n  Return total + Integer(at.x)\nEndFunc\n",
     true, {0, 1, 4, 12}},
    // Results handed on at once: returned by the function that got them, given by value to
    // another call (one that changes it, one that only reads it), nested in one expression.
    {VEC_TYPES
     u"Function added(Vec a, Vec b)\n  Vec sum\n  sum.x := a.x + b.x\n  sum.y := a.y + b.y\n  Return sum\nEndFunc\n"
     u"Function thrice(Vec a)\n  Return added(added(a, a), a)\nEndFunc\n"
     u"Function norm(Vec a)\n  Return Integer(a.x * 10.0 + a.y)\nEndFunc\n"
     u"Function grown(Vec a)\n  a.y += 2.0\n  Return Integer(a.y)\nEndFunc\n"
     u"Function run(Integer n)\n  Vec at\n  Vec step\n  step.x := 0.5\n  step.y := 0.25\n  Integer total := 0\n"
     u"  For i := 1 To n\n    at := added(added(at, step), thrice(step))\n"
     u"    total += norm(added(at, step)) + grown(thrice(at)) % 100 + norm(at)\n  Next\n"
     u"  Return total + norm(step)\nEndFunc\n",
     true, {0, 1, 5, 20}},
    // A structure of another type given or stored, and a type with its own Move: the general
    // path's (and its error).
    {VEC_TYPES
     u"Function first(Vec a)\n  Return Integer(a.x)\nEndFunc\n"
     u"Function run(Integer n)\n  Tag t\n  Return first(t) + n\nEndFunc\n",
     false, {1}},
    {VEC_TYPES
     u"Function made(Integer n)\n  Tag t\n  t.k := n\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Vec v\n  v := made(n)\n  Return Integer(v.x) + n\nEndFunc\n",
     false, {1}},
    {VEC_TYPES
     u"Function Vec::@Move(Reference to, Reference from)\n  to.x := from.x + 1.0\n  to.y := from.y\nEndFunc\n"
     u"Function shifted(Vec a)\n  a.x += 0.5\n  Return a\nEndFunc\n"
     u"Function run(Integer n)\n  Vec v\n  v.x := n\n  v := shifted(v)\n  Return Integer(v.x * 2.0)\nEndFunc\n",
     false, {1, 4}},
    // A structure member's type with a Move of its own, which the outer member-wise Move runs.
    {VEC_TYPES
     u"Structure Pair\n  Vec at\n  Integer n := 0\nEndStruct\n"
     u"Function Vec::@Move(Reference to, Reference from)\n  to.x := from.x + 1.0\n  to.y := from.y\nEndFunc\n"
     u"Function made(Integer n)\n  Pair p\n  p.n := n\n  p.at.x := n * 0.5\n  Return p\nEndFunc\n"
     u"Function run(Integer n)\n  Pair q\n  q := made(n)\n  Return Integer(q.at.x * 2.0) + q.n\nEndFunc\n",
     false, {1, 4}},
};

TEST_F(StructureCallTierTest, StructuresByValueAndReturnedWithinARun) { ExpectAlike(kStructuresByValue); }

TEST_F(StructureCallTierTest, StructuresGivenAndReturnedByTheGeneralPath) {
  // run is the general path's (its Array mixes types): its calls of the translated functions hand
  // them copies of machine structures and take the structures they return.
  const char16_t* source =
      VEC_TYPES
      u"Function added(Vec a, Vec b)\n  Vec sum\n  sum.x := a.x + b.x\n  sum.y := a.y + b.y\n  a.y := 9.0\n  Return sum\nEndFunc\n"
      u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Vec at\n  Vec step\n  step.x := 1.5\n"
      u"  For i := 1 To n\n    at := added(at, step)\n    added(step, at)\n  Next\n"
      u"  Return Integer(at.x * 10.0 + at.y + step.y)\nEndFunc\n";
  for (int32_t n : {0, 1, 5}) {
    bool ran = true;
    const std::string general = Outcome(source, n, false);
    EXPECT_EQ(Outcome(source, n, true, &ran), general) << n;
    EXPECT_FALSE(ran);
  }
  QVTContext machine;
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  EXPECT_EQ(Called(&machine, *image.GetFunctionAddress(u"run"), 3).substr(0, 8), " => 45 |");
  EXPECT_GT(machine.TranslatedRunCount(), 0u);
  machine.Reset(true);
}

TEST_F(StructureCallTierTest, WithAPlugInAttachedEveryStructureParameterIsAskedFor) {
  // Each parameter the general path makes of a structure type is asked of the plug-ins first:
  // while one is attached, no run copies a structure for a call, nor makes one.
  const char16_t* source =
      VEC_TYPES
      u"Function added(Vec a, Vec b)\n  Vec sum\n  sum.x := a.x + b.x\n  sum.y := a.y + b.y\n  Return sum\nEndFunc\n"
      u"Function norm(Vec a)\n  Return Integer(a.x * 10.0)\nEndFunc\n"
      u"Function run(Integer n)\n  Vec at\n  Vec step\n  step.x := 0.5\n  Integer t := 0\n  For i := 1 To n\n"
      u"    at := added(at, step)\n    t += norm(at)\n  Next\n  Return t\nEndFunc\n";
  static int asked = 0;
  static const QVTPluginHooks declining = {
      nullptr, nullptr,
      [](QVTContext*, const char16_t* name) -> QVTObject* {
        if (std::u16string(name) == u"Vec") ++asked;
        return nullptr;
      },
      nullptr};
  QVTEnvironment environment;
  QVTContext machine;
  machine.environment = &environment;
  QVTExecutionImage image;
  ASSERT_EQ(CompileAndLink(&image, source), "");
  ASSERT_EQ(machine.Initialize(&image, true), nullptr);
  const uint32_t run = *image.GetFunctionAddress(u"run");
  SetPluginHooks(&declining);
  for (const int plugins : {0, 1, 0}) {
    if (plugins != 0) environment.pluginModules.Add(new QVTEnvironment::EPluginModule);
    while (plugins == 0 && environment.GetPluginCount() != 0) {
      delete environment.GetPlugin(0);
      environment.pluginModules.RemoveBetween(0, 1);
    }
    for (int k = 0; k < 2; ++k) {
      asked = 0;
      const uint64_t runs = machine.TranslatedRunCount();
      EXPECT_EQ(Called(&machine, run, 4).substr(0, 8), " => 50 |") << plugins;
      // run's two, and three for each round's calls.
      if (plugins != 0) {
        EXPECT_EQ(asked, 2 + 4 * 4);
      }
      EXPECT_EQ(machine.TranslatedRunCount() > runs, plugins == 0);
    }
  }
  machine.Reset(true);
  InstallPluginLayer();
}

#define SHIP_TYPES                                                                                   \
  u"Structure Ship\n  Integer fuel := 5\n  Real speed := 1.5\n  String name := \"s\"\nEndStruct\n"      \
  u"Function Ship::refuel(Integer amount)\n  this.fuel += amount\n  If (this.fuel > 40)\n"               \
  u"    this.fuel := 40\n  EndIf\n  Return this.fuel\nEndFunc\n"                                         \
  u"Function Ship::pace()\n  Return this.speed\nEndFunc\n"                                               \
  u"Function Ship::called()\n  Return this.name\nEndFunc\n"

const CallCase kMembersOfThisReturned[] = {
    // Getters of Integer and Real members: the caller reads the member where it uses the result,
    // so a call that changes the member before that use shows in the sum, as a stored result and a
    // compared one show the member as it was then.
    {SHIP_TYPES
     u"Function run(Integer n)\n  Ship a\n  Ship b\n  b.speed := 2.25\n  a.name := \"arrow\"\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.refuel(3) + a.refuel(1) * 2 + b.refuel(i)\n"
     u"    total += Integer(a.pace() * 4.0 + b.pace())\n"
     u"    Integer f := a.refuel(0)\n    a.fuel -= 7\n    total += f * 10 + a.fuel\n"
     u"    If (b.refuel(0) > 30)\n      total += 1000\n    EndIf\n  Next\n"
     u"  Return total * 10 + a.fuel + b.fuel\nEndFunc\n",
     true, {0, 1, 6, 30}},
    // A String member returned, its text read by the caller.
    {SHIP_TYPES
     u"Function run(Integer n)\n  Ship a\n  a.name := \"arrow\"\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += a.called().GetLength() + a.refuel(i)\n  Next\n  Return total\nEndFunc\n",
     true, {1, 4}},
    // Called for an element of an Array of structures: read through the element.
    {SHIP_TYPES
     u"Function run(Integer n)\n  Array ships\n  Ship a\n  ships += a\n  ships += a\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += ships[i % 2].refuel(i) + ships[0].refuel(1)\n  Next\n"
     u"  Return total + ships[1].fuel\nEndFunc\n",
     true, {1, 9}},
    // Returns of two members, and of a member beside a computed value.
    {SHIP_TYPES
     u"Function Ship::either(Integer k)\n  If (k > 2)\n    Return this.fuel\n  EndIf\n  this.fuel += 1\n"
     u"  Return this.speed\nEndFunc\n"
     u"Function run(Integer n)\n  Ship a\n  Integer total := 0\n  For i := 1 To n\n    total += Integer(a.either(i))\n"
     u"  Next\n  Return total\nEndFunc\n",
     false, {1, 5}},
    {SHIP_TYPES
     u"Function Ship::either(Integer k)\n  If (k > 2)\n    Return this.fuel\n  EndIf\n  Return k * 2\nEndFunc\n"
     u"Function run(Integer n)\n  Ship a\n  Integer total := 0\n  For i := 1 To n\n    total += a.either(i)\n"
     u"  Next\n  Return total\nEndFunc\n",
     false, {1, 5}},
};

TEST_F(StructureCallTierTest, MembersOfThisReturnedWithinARun) { ExpectAlike(kMembersOfThisReturned); }

const CallCase kArraysReturned[] = {
    // Arrays of Integers, Reals and texts returned: the callee's own, a copy it was given, what a
    // call returned to it; the caller binds them to declarations, hands them on by value and
    // changes them, which neither the callee's next call nor the Array it was given sees.
    {u"Function made(Integer n)\n  Array out\n  For k := 0 To n % 4\n    out += k * n\n  Next\n  Return out\nEndFunc\n"
     u"Function grown(Array a, Integer v)\n  a += v\n  a[0] += 1\n  Return a\nEndFunc\n"
     u"Function halves(Integer n)\n  Array out\n  If (n % 2 == 0)\n    Return out\n  EndIf\n  out += n * 0.5\n"
     u"  out += 0.25\n  Return out\nEndFunc\n"
     u"Function words(Integer n)\n  Array out\n  For k := 0 To n % 3\n    out += \"w\" + String(k * n)\n  Next\n"
     u"  Return out\nEndFunc\n"
     u"Function joined(Array a, Array b)\n  Array out\n  For k := 0 To a.GetLength() - 1\n    out += a[k]\n  Next\n"
     u"  For k := 0 To b.GetLength() - 1\n    out += b[k] * 100\n  Next\n  Return out\nEndFunc\n"
     u"Function relayed(Integer n)\n  Return grown(made(n), n)\nEndFunc\n"
     u"Function run(Integer n)\n  Array base := {1, 2}\n  Integer total := 0\n  For i := 1 To n\n"
     u"    Array a := made(i)\n    a[0] := 99\n    a += 5\n    Array b := made(i)\n"
     u"    total += a[0] + b[0] + a.GetLength() * 10 + b.GetLength()\n"
     u"    Array g := grown(base, i)\n    g[1] := -7\n    total += g[0] + g[1] + g[2] + base[0] + base.GetLength()\n"
     u"    Array h := halves(i)\n    If (h.GetLength() > 0)\n      total += Integer(h[0] * 4.0 + h[1] * 8.0)\n    EndIf\n"
     u"    Array w := words(i)\n    total += w.GetLength() + w[w.GetLength() - 1].GetLength()\n"
     u"    Array j := joined(made(i), grown(made(i + 1), 3))\n    total += j.GetLength() + j[j.GetLength() - 1]\n"
     u"    Array r := relayed(i)\n    total += r[0] + r.GetLength()\n    made(i)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 5, 12}},
    // Merge sort by recursion: each call returns a new Array that its caller merges.
    {u"Function merged(Array a, Array b)\n  Array out\n  Integer i := 0\n  Integer j := 0\n"
     u"  While i < a.GetLength() && j < b.GetLength()\n    If (a[i] <= b[j])\n      out += a[i]\n      i += 1\n"
     u"    Else\n      out += b[j]\n      j += 1\n    EndIf\n  EndWhile\n"
     u"  While i < a.GetLength()\n    out += a[i]\n    i += 1\n  EndWhile\n"
     u"  While j < b.GetLength()\n    out += b[j]\n    j += 1\n  EndWhile\n  Return out\nEndFunc\n"
     u"Function sorted(Reference values, Integer low, Integer high)\n  If (high - low <= 1)\n    Array part\n"
     u"    If (high > low)\n      part += values[low]\n    EndIf\n    Return part\n  EndIf\n"
     u"  Integer middle := (low + high) / 2\n  Return merged(sorted(values, low, middle), sorted(values, middle, high))\n"
     u"EndFunc\n"
     u"Function run(Integer n)\n  Array values\n  Integer seed := 7\n  For k := 1 To n\n"
     u"    seed := (seed * 75 + 74) % 65537\n    values += seed % 1000\n  Next\n  Array s := sorted(values, 0, n)\n"
     u"  Integer total := s.GetLength()\n  For k := 1 To s.GetLength() - 1\n    If (s[k - 1] > s[k])\n      total -= 1000\n"
     u"    EndIf\n    total += s[k] * k % 97\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 2, 9, 40}},
    // Returned to the general path, and an Array of structures returned: the general path's.
    {u"Function run(Integer n)\n  Array out\n  out += n\n  Return out\nEndFunc\n", false, {3}},
    {VEC_TYPES
     u"Function made(Integer n)\n  Array out\n  Vec v\n  v.x := n\n  out += v\n  Return out\nEndFunc\n"
     u"Function run(Integer n)\n  Array a := made(n)\n  Return Integer(a[0].x) + a.GetLength()\nEndFunc\n",
     false, {3}},
};

TEST_F(StructureCallTierTest, ArraysReturnedWithinARun) { ExpectAlike(kArraysReturned); }

}  // namespace

// Member functions of script classes on the translation, using members of "this" of every kind the
// translation holds: Integers, Reals, Strings, Arrays and members of structure members. Each
// program gives the general path's outcome with the translation on; the shapes it takes run on it,
// called within a run and from the general path, and a run dropped after changing an Array member
// leaves the member as the general path alone would.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

struct MemberCase {
  const char16_t* source;
  // Whether run is translated and its calls complete on the translation; and whether, with run
  // itself on the general path, member calls completed on their translations.
  bool translated;
  bool membersTranslated;
  std::vector<int32_t> arguments;
};

class ThisMemberTierTest : public ScriptRuntimeTest {
 protected:
  // The outcome of run(argument) on a fresh machine, the translation on or off; *ran tells whether
  // run is translated and a second call of it completed on it, *runs how many calls the first call
  // of run completed on translations.
  static std::string Outcome(const char16_t* source, int32_t argument, bool translated, bool* ran = nullptr,
                             uint64_t* runs = nullptr) {
    QVTContext machine;
    machine.translatedCalls = translated;
    QVTExecutionImage image;
    if (std::string error = CompileAndLink(&image, source); !error.empty()) return error;
    std::string outcome;
    if (const char* error = machine.Initialize(&image, true)) {
      outcome = error;
    } else {
      const uint32_t* address = image.GetFunctionAddress(u"run");
      const uint64_t before = machine.TranslatedRunCount();
      outcome = CalledOutcome(&machine, address, argument, true);
      if (runs != nullptr) *runs = machine.TranslatedRunCount() - before;
      if (ran != nullptr && address != nullptr) {
        const uint64_t again = machine.TranslatedRunCount();
        *ran = machine.IsTranslatedFunction(*address);
        CalledOutcome(&machine, address, argument, true);
        *ran = *ran && machine.TranslatedRunCount() > again;
      }
    }
    machine.Reset(true);
    return outcome;
  }
  template <size_t N>
  static void ExpectAlike(const MemberCase (&cases)[N]) {
    for (const auto& c : cases) {
      for (int32_t argument : c.arguments) {
        bool ran = false;
        uint64_t runs = 0;
        const std::string general = Outcome(c.source, argument, false);
        EXPECT_EQ(Outcome(c.source, argument, true, &ran, &runs), general)
            << "case " << &c - cases << ", argument " << argument;
        EXPECT_EQ(ran, c.translated) << "case " << &c - cases << ", argument " << argument;
        if (c.membersTranslated) EXPECT_GT(runs, 0u) << "case " << &c - cases << ", argument " << argument;
      }
    }
  }
};

#define SHIP_TYPE                                                                                     \
  u"Structure Pos\n  Integer x := 3\n  Real w := 0.5\nEndStruct\n"                                    \
  u"Structure Ship\n  String name := \"ship\"\n  Integer fuel := 100\n  Real x := 0.0\n  Pos at\n"   \
  u"  Array marks\nEndStruct\n"                                                                       \
  u"Function Ship::thrust(Real dt)\n  this.fuel -= 1\n  this.x += dt\n  If (this.x >= 2.0)\n"         \
  u"    this.x -= 2.0\n    this.marks += this.fuel % 7\n  EndIf\n  Return this.marks.GetLength()\nEndFunc\n" \
  u"Function Ship::mark(Integer i, Integer v)\n  If (i < this.marks.GetLength())\n"                    \
  u"    this.marks[i] += v\n    this.marks[0] := this.marks[i] % 50\n  EndIf\n"                         \
  u"  Return this.marks[0] + this.at.x\nEndFunc\n"                                                    \
  u"Function Ship::label()\n  Return this.name\nEndFunc\n"                                            \
  u"Function Ship::place()\n  Return this.at.x\nEndFunc\n"                                            \
  u"Function Ship::weight()\n  Return this.at.w\nEndFunc\n"                                           \
  u"Function Ship::score()\n  Return this.fuel * 10 + this.name.GetLength() + this.marks.GetLength()\nEndFunc\n"

const MemberCase kArrayMembersInARun[] = {
    // Array members appended to, told their length, their elements read, stored and changed by
    // compound operators; String, Integer, Real members and members of a structure member
    // returned; on local structures and on elements of an Array of them.
    {SHIP_TYPE
     u"Function run(Integer n)\n  Ship a\n  Ship b\n  b.name := \"bolt\"\n  Array fleet\n  Ship c\n  fleet += c\n  fleet += c\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.thrust(0.5) + b.thrust(0.75)\n"
     u"    total += a.mark(i % 3, i) + b.score() % 1000 + a.label().GetLength() + b.place()\n"
     u"    total += fleet[i % 2].thrust(0.5) + fleet[(i + 1) % 2].mark(0, i) + fleet[0].label().GetLength()\n"
     u"    total += Integer(a.weight() * 4.0)\n"
     u"  Next\n  Return total * 1000 + a.marks.GetLength() * 10 + b.marks.GetLength()\nEndFunc\n",
     true, false, {0, 1, 4, 9, 40}},
};

TEST_F(ThisMemberTierTest, ArrayMembersWithinARun) { ExpectAlike(kArrayMembersInARun); }

#define GAUGE_TYPE                                                                                      \
  u"Structure Gauge\n  Integer level := 5\n  String tag := \"g\"\nEndStruct\n"                          \
  u"Function Gauge::fill(Integer by)\n  this.level += by\n  Return this.level\nEndFunc\n"                \
  u"Function Gauge::name()\n  Return this.tag\nEndFunc\n"

const MemberCase kReturnedMembersBesideCalls[] = {
    // A member returned waits on the stack while member functions of other structures run: read
    // before them, as they cannot change it. Calls on the same structure, on elements of one Array
    // and on Reference parameters (which may be bound to one structure) keep the general path's
    // reading after the call.
    {GAUGE_TYPE
     u"Function run(Integer n)\n  Gauge a\n  Gauge b\n  Gauge c\n  b.tag := \"bee\"\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.fill(1) + b.fill(2) * 3 + c.fill(i) + a.name().GetLength() + b.name().GetLength()\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, false, {0, 1, 7}},
    {GAUGE_TYPE
     u"Function run(Integer n)\n  Gauge a\n  Integer total := 0\n  For i := 1 To n\n    total += a.fill(1) + a.fill(2)\n"
     u"  Next\n  Return total\nEndFunc\n",
     true, false, {3}},
    {GAUGE_TYPE
     u"Function run(Integer n)\n  Array all\n  Gauge g\n  all += g\n  all += g\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += all[i % 2].fill(1) + all[0].fill(10)\n  Next\n  Return total\nEndFunc\n",
     true, false, {1, 4}},
    {GAUGE_TYPE
     u"Function both(Reference v, Reference w)\n  Return v.fill(1) + w.fill(100)\nEndFunc\n"
     u"Function run(Integer n)\n  Gauge a\n  Gauge b\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += both(a, a) + both(a, b)\n  Next\n  Return total\nEndFunc\n",
     true, false, {1, 4}},
};

TEST_F(ThisMemberTierTest, ReturnedMembersBesideOtherCalls) { ExpectAlike(kReturnedMembersBesideCalls); }

const MemberCase kArrayMembersFromTheGeneralPath[] = {
    // run stays on the general path (its Array mixes types); the member functions it calls run on
    // their translations and change the machine's own structure.
    {SHIP_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Ship a\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.thrust(0.5)\n    total += a.mark(i % 2, i) + a.label().GetLength() + a.place()\n  Next\n"
     u"  Return total * 100 + a.marks.GetLength() * 10 + a.marks[0] + a.fuel\nEndFunc\n",
     false, true, {1, 5, 30}},
    // A String member returned to the general path: a Reference to the member, as its Return gives.
    {u"Structure Tag\n  String name := \"tag\"\n  Integer k := 1\nEndStruct\n"
     u"Function Tag::label()\n  Return this.name\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Tag t\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += t.label().GetLength()\n    t.name += \"+\"\n  Next\n  Return total\nEndFunc\n",
     false, true, {1, 4}},
    // An append, then an element that is no Integer read: the run is dropped after the append, and
    // the general path makes the call again on the Array as it was, appending once.
    {u"Structure Bag\n  Array items\n  Integer count := 0\nEndStruct\n"
     u"Function Bag::add(Integer v)\n  this.items += v\n  this.count += 1\n  Integer first := this.items[0]\n"
     u"  this.items[1] := first + v\n  Return this.count\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Bag b\n  b.items += 2.5\n  b.items += 7\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += b.add(i)\n  Next\n"
     u"  Return total * 1000 + b.items.GetLength() * 10 + b.items[1] + b.count\nEndFunc\n",
     false, false, {1, 3, 8}},
    // The same with an Integer first element: every call completes on the translation.
    {u"Structure Bag\n  Array items\n  Integer count := 0\nEndStruct\n"
     u"Function Bag::add(Integer v)\n  this.items += v\n  this.count += 1\n  Integer first := this.items[0]\n"
     u"  this.items[1] := first + v\n  Return this.count\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Bag b\n  b.items += 2\n  b.items += 7\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += b.add(i)\n  Next\n"
     u"  Return total * 1000 + b.items.GetLength() * 10 + b.items[1] + b.count\nEndFunc\n",
     false, true, {1, 3, 8}},
};

TEST_F(ThisMemberTierTest, ArrayMembersFromTheGeneralPath) { ExpectAlike(kArrayMembersFromTheGeneralPath); }

TEST_F(ThisMemberTierTest, DroppedRunAppendsOnce) {
  // b.items[0] holds a Real: each call drops after its append, and the general path appends once.
  const char16_t* source =
      u"Structure Bag\n  Array items\n  Integer count := 0\nEndStruct\n"
      u"Function Bag::add(Integer v)\n  this.items += v\n  this.count += 1\n  Integer first := this.items[0]\n"
      u"  Return this.count\nEndFunc\n"
      u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Bag b\n  b.items += 2.5\n"
      u"  For i := 1 To n\n    b.add(i)\n  Next\n  Return b.items.GetLength() * 100 + b.count\nEndFunc\n";
  const std::string general = Outcome(source, 6, false);
  EXPECT_NE(general.find("=> 706 |"), std::string::npos) << general;
  EXPECT_EQ(Outcome(source, 6, true), general);
}

#define DRONE_TYPE                                                                                      \
  u"Structure Drone\n  Integer x := 0\n  Integer charge := 9\n  Real heat := 0.5\n  Array log\nEndStruct\n"   \
  u"Function Drone::drain(Integer cost)\n  this.charge -= cost\n  If (this.charge < 0)\n    this.charge := 0\n"     \
  u"  EndIf\n  Return this.charge\nEndFunc\n"                                                               \
  u"Function Drone::note(Integer v)\n  this.log += v\n  this.heat += 0.25\nEndFunc\n"                          \
  u"Function Drone::move(Integer dx)\n  this.x += dx\n  this.note(this.x % 10)\n"                              \
  u"  Integer before := this.charge\n  Return this.drain(1) * 100 + before + this.log.GetLength()\nEndFunc\n"    \
  u"Function Drone::tick(Integer frame)\n  Integer was := this.x\n  If (this.charge == 0)\n    this.charge := 9\n" \
  u"    Return 0\n  EndIf\n  Integer left := this.move(frame % 7)\n  Return left + was + Integer(this.heat)\nEndFunc\n"

const MemberCase kMemberFunctionsCallingEachOther[] = {
    // Member functions calling member functions of "this": the caller's stores seen by the callee,
    // the callee's (and its appends) by the caller after the call, a member the callee returns
    // read by the caller; on variables and on elements of an Array of objects.
    {DRONE_TYPE
     u"Function run(Integer n)\n  Drone a\n  Array all\n  For k := 0 To 3\n    Drone d\n    d.x := k * 5\n    all += d\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.tick(i)\n    For k := 0 To 3\n"
     u"      total += all[k].tick(i + k)\n    Next\n    total := total % 100003\n  Next\n"
     u"  Return total * 100 + a.log.GetLength() + all[3].x + a.charge\nEndFunc\n",
     true, false, {0, 1, 6, 25}},
    // From the general path; then with a Real in the log, where a callee's append is followed by a
    // read that drops the run: the general path makes the call again on the members as they were.
    {DRONE_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Drone a\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.tick(i)\n  Next\n  Return total * 100 + a.log.GetLength() + a.x + a.charge\nEndFunc\n",
     false, true, {1, 12}},
    {DRONE_TYPE
     u"Function Drone::peek(Integer i)\n  Integer got := this.move(i)\n  Integer first := this.log[0]\n"
     u"  Return got + first\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Drone a\n  a.log += 2.5\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.peek(i)\n  Next\n"
     u"  Return total * 1000 + a.log.GetLength() * 10 + a.x + a.charge + Integer(a.heat * 4.0)\nEndFunc\n",
     false, false, {1, 7}},
};

TEST_F(ThisMemberTierTest, MemberFunctionsCallingEachOther) { ExpectAlike(kMemberFunctionsCallingEachOther); }

const MemberCase kCallsOnDerivedStructures[] = {
    // A base's member function calling a member function of "this" that a derived structure
    // overrides (of members both types have), on objects of both types by turns: each call
    // reaches its own type's function.
    {u"Structure Shape\n  Integer kind := 0\n  Real w := 2.0\nEndStruct\n"
     u"Function Shape::area()\n  Return Integer(this.w * this.w)\nEndFunc\n"
     u"Function Shape::describe(Integer k)\n  this.kind += k\n  Return this.area() * 10 + this.kind\nEndFunc\n"
     u"Structure Circle : Shape\n  Real r := 1.5\nEndStruct\n"
     u"Function Circle::area()\n  Return Integer(this.w * 3.0 + this.r)\nEndFunc\n"
     u"Function Circle::describe(Integer k)\n  this.kind += k * 2\n  Return this.area() * 10 + this.kind\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Shape s\n  Circle c\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += s.describe(i) + c.describe(i)\n  Next\n  Return total\nEndFunc\n",
     false, true, {1, 6}},
    {u"Structure Shape\n  Integer kind := 0\n  Real w := 2.0\nEndStruct\n"
     u"Function Shape::area()\n  Return Integer(this.w * this.w)\nEndFunc\n"
     u"Function Shape::describe(Integer k)\n  this.kind += k\n  Return this.area() * 10 + this.kind\nEndFunc\n"
     u"Structure Circle : Shape\n  Real r := 1.5\nEndStruct\n"
     u"Function Circle::area()\n  Return Integer(this.w * 3.0 + this.r)\nEndFunc\n"
     u"Function run(Integer n)\n  Shape s\n  Circle c\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += s.describe(i) + c.describe(i)\n  Next\n  Return total\nEndFunc\n",
     false, false, {1, 6}},
};

TEST_F(ThisMemberTierTest, CallsOnDerivedStructures) { ExpectAlike(kCallsOnDerivedStructures); }

#define MOOD_TYPE                                                                                        \
  u"Structure Mood\n  String state := \"idle\"\n  Integer hp := 9\n  Array log\nEndStruct\n"                  \
  u"Function Mood::hit(Integer d)\n  this.hp -= d\n  If (this.hp < 5)\n    this.state := \"hurt\"\n  Else\n"        \
  u"    this.state += \"!\"\n  EndIf\n  Return this.state.GetLength()\nEndFunc\n"                                 \
  u"Function Mood::rest()\n  this.hp := 9\n  this.state := this.hp\n  Integer n := this.hit(1)\n"                 \
  u"  this.log += n\n  Return n * 10 + this.state.GetLength()\nEndFunc\n"                                          \
  u"Function Mood::said()\n  Return this.state\nEndFunc\n"

const MemberCase kStringMembersStored[] = {
    // String members given texts, numbers' texts and appends, read back by the function, by a
    // member function it calls and by callers; within a run, from the general path, and dropped
    // after a callee changed them (a Real in the log read afterwards).
    {MOOD_TYPE
     u"Function run(Integer n)\n  Mood a\n  Mood b\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += a.hit(i % 3) + b.rest() + a.said().GetLength()\n    If (i % 4 == 0)\n      total += a.rest()\n"
     u"    EndIf\n  Next\n  Return total * 100 + a.state.GetLength() * 10 + b.state.GetLength()\nEndFunc\n",
     true, false, {0, 1, 9}},
    {MOOD_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Mood a\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.hit(i % 3) + a.rest() + a.said().GetLength()\n  Next\n"
     u"  Return total * 100 + a.state.GetLength()\nEndFunc\n",
     false, true, {1, 9}},
    {MOOD_TYPE
     u"Function Mood::peek()\n  Integer got := this.rest()\n  Integer first := this.log[0]\n  Return got + first\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Mood a\n  a.log += 0.5\n  a.state := \"s\"\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.peek()\n  Next\n"
     u"  Return total * 100 + a.state.GetLength() * 10 + a.log.GetLength()\nEndFunc\n",
     false, false, {1, 5}},
};

TEST_F(ThisMemberTierTest, StringMembersStored) { ExpectAlike(kStringMembersStored); }

#define TALLY_TYPE                                                                                        \
  u"Structure Tally\n  Hash counts\n  Integer n := 0\nEndStruct\n"                                              \
  u"Function Tally::setup(Integer v)\n  this.counts[\"wood\"] := v\n  this.counts[\"gold\"] := v\n"            \
  u"  this.counts[\"heat\"] := 0.5\nEndFunc\n"                                                                   \
  u"Function Tally::bump(Integer by)\n  this.counts[\"gold\"] += by\n  this.counts[\"wood\"] -= by % 3\n"       \
  u"  this.counts[\"heat\"] += 0.25\n  this.n += 1\n  Return this.counts[\"gold\"] % 1000\nEndFunc\n"          \
  u"Function Tally::mark(Integer i)\n  this.counts[i % 2] := i\n  this.counts[\"last\"] := i * 2\n"              \
  u"  Return this.counts.GetLength() * 10 + this.counts[0]\nEndFunc\n"                                           \
  u"Function Tally::get()\n  Return this.counts[\"wood\"] + this.bump(1)\nEndFunc\n"

const MemberCase kHashMembers[] = {
    // A Hash member of "this" given new keys, stored into by text and position keys, changed by
    // compound operators and read back, by the function and by a member function it calls; the
    // structures the run's own, each call on the translation, the keys in the general path's order.
    {TALLY_TYPE
     u"Function run(Integer n)\n  Tally a\n  Tally b\n  a.setup(3)\n  b.setup(7)\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += a.bump(i) + b.bump(2) + a.get()\n"
     u"    total += b.mark(i) + a.get()\n    total := total % 100003\n  Next\n"
     u"  Return total * 100 + a.n + b.n + a.mark(n)\nEndFunc\n",
     true, false, {0, 1, 6}},
    // From the general path (run mixes the types of an Array): the calls take the general path, on
    // structures none of the run's own, with the same outcome.
    {TALLY_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Tally a\n  a.setup(1)\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.bump(i) + a.mark(i) + a.get()\n  Next\n"
     u"  Return total * 100 + a.n\nEndFunc\n",
     false, false, {1, 5}},
    // A run dropped after a Hash member took a store and a new key (an element read as an Integer
    // that holds a text): the general path makes the call again on the Hash as it was, each key
    // added once and each store made once.
    {TALLY_TYPE
     u"Function Tally::odd(Integer i)\n  this.counts[\"gold\"] += i\n  this.counts[\"new\"] := \"12\"\n"
     u"  Integer got := this.counts[\"new\"]\n  Return this.counts.GetLength() * 100 + this.counts[\"gold\"] + got\nEndFunc\n"
     u"Function run(Integer n)\n  Tally a\n  a.setup(2)\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += a.odd(i) + a.bump(1)\n  Next\n  Return total * 10 + a.n\nEndFunc\n",
     true, false, {1, 4}},
};

TEST_F(ThisMemberTierTest, HashMembers) { ExpectAlike(kHashMembers); }

const MemberCase kRefusedMembers[] = {
    // A Hash member's element read by the structure's holder as well as by its member functions:
    // both on the translation, with the same outcome.
    {u"Structure Box\n  Hash h\n  Integer k := 1\nEndStruct\n"
     u"Function Box::put(Integer v)\n  this.h[\"a\"] := v\n  this.k += v\n  Return this.k\nEndFunc\n"
     u"Function run(Integer n)\n  Box b\n  Integer total := 0\n  For i := 1 To n\n    total += b.put(i)\n  Next\n"
     u"  Return total + b.h[\"a\"]\nEndFunc\n",
     true, false, {1, 3}},
    // A Reference variable bound to an element of the holder's Hash member keeps the holder on the
    // general path, with the same outcome.
    {u"Structure Box\n  Hash h\n  Integer k := 1\nEndStruct\n"
     u"Function Box::put(Integer v)\n  this.h[\"a\"] := v\n  this.k += v\n  Return this.k\nEndFunc\n"
     u"Function run(Integer n)\n  Box b\n  Integer total := 0\n  For i := 1 To n\n    total += b.put(i)\n  Next\n"
     u"  Reference e := b.h[\"a\"]\n  e += 5\n  Return total + b.h[\"a\"]\nEndFunc\n",
     false, false, {0, 3}},
};

TEST_F(ThisMemberTierTest, MembersOfOtherKindsStayOnTheGeneralPath) { ExpectAlike(kRefusedMembers); }

}  // namespace

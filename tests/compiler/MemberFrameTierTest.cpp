// Member function calls within a run made as frames of the caller's run (their members taken into
// the callee's registers and stored back at its Return), beside calls of member functions that take
// Array members and run apart. Each program gives the general path's outcome with the translation
// on, errors and their texts included; the shapes that complete on the translation say so.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class MemberFrameTierTest : public ScriptRuntimeTest {};

#define PROBE_TYPE                                                                                    \
  u"Structure Probe\n  Integer hits := 0\n  Real sum := 0.0\n  String tag := \"p\"\n  Array seen\nEndStruct\n" \
  u"Function Probe::hit(Integer v)\n  this.hits += 1\n  this.sum += v * 0.5\n  Return this.hits % 7 + v\nEndFunc\n"   \
  u"Function Probe::store(Integer v)\n  this.seen += v + this.hits\n  Return this.seen.GetLength()\nEndFunc\n"  \
  u"Function Probe::width()\n  Return this.tag.GetLength() + this.hits\nEndFunc\n"                       \
  u"Function Probe::part(Integer v)\n  this.hits += 100 / v\n  Return this.hits\nEndFunc\n"              \
  u"Function Probe::share(Integer v)\n  Integer q := 0\n  Try\n    q := 100 / v\n"                      \
  u"  Catch (Integer code, String text)\n    q := text.GetLength() - code % 7\n  EndTry\n"              \
  u"  this.hits += q\n  Return q\nEndFunc\n"

#define DOT_TYPE                                                                                      \
  u"Structure Dot\n  Integer hits := 0\n  Real sum := 0.0\n  String tag := \"d\"\nEndStruct\n"          \
  u"Function Dot::bump(Integer v)\n  this.hits += v\n  this.sum += v * 0.25\n  Return this.hits % 5\nEndFunc\n"   \
  u"Function Dot::span()\n  Return this.tag.GetLength() + this.hits + Integer(this.sum)\nEndFunc\n"

const TierCase kMembersBesideArrayMembers[] = {
    // Calls whose callee takes numbers and Strings alone, and calls on the same structure whose
    // callee appends to an Array member (reading a member the other stored), by turns in one run,
    // beside calls on another structure.
    {PROBE_TYPE DOT_TYPE
     u"Function run(Integer n)\n  Probe a\n  Dot d\n  d.tag := \"bee\"\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.hit(i) + a.store(i % 5) + a.width()\n"
     u"    total += d.bump(i) * 3 + d.span() + a.hit(2) + a.store(i)\n"
     u"    total := total % 100003\n  Next\n"
     u"  Return total * 1000 + a.seen.GetLength() * 10 + d.hits + Integer(a.sum + d.sum)\nEndFunc\n",
     true, {0, 1, 2, 9, 40}},
    // The callee taking an Array member called first, then the ones that take none.
    {PROBE_TYPE
     u"Function run(Integer n)\n  Probe a\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += a.store(i) * 7 + a.hit(i) + a.width()\n  Next\n"
     u"  Return total * 100 + a.seen[a.seen.GetLength() - 1] + a.hits\nEndFunc\n",
     true, {1, 3, 20}},
    // On elements of an Array of structures, each element's members its own.
    {DOT_TYPE
     u"Function run(Integer n)\n  Array all\n  Dot b\n  all += b\n  b.tag := \"bee\"\n  all += b\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += all[i % 2].bump(i) * 3 + all[1].span() + all[0].bump(1)\n  Next\n"
     u"  Return total * 1000 + all[0].hits * 10 + all[1].hits + Integer(all[0].sum)\nEndFunc\n",
     true, {0, 1, 2, 9, 40}},
};

TEST_F(MemberFrameTierTest, MemberCallsBesideArrayMembers) { ExpectTierCasesAlike(kMembersBesideArrayMembers); }

const TierCase kErrorsInMemberFrames[] = {
    // An error within the callee caught by the callee's own Try: the run goes on.
    {PROBE_TYPE
     u"Function run(Integer n)\n  Probe a\n  Integer total := 0\n  For i := 0 To n\n"
     u"    total += a.share(i % 4) + a.hit(i)\n  Next\n  Return total * 1000 + a.hits\nEndFunc\n",
     true, {0, 1, 9}},
    // An error within the callee with a Try around the call in the caller: the caller's handler is
    // not the callee's, the run is dropped and the general path catches it (the stores the callee
    // made before it stay as the general path makes them).
    {PROBE_TYPE
     u"Function run(Integer n)\n  Probe a\n  Integer total := 0\n  For i := 1 To n\n    Try\n"
     u"      total += a.part(i % 3) + a.hit(i)\n    Catch (Integer code, String text)\n"
     u"      total += text.GetLength() + a.hits\n    EndTry\n  Next\n  Return total * 1000 + a.hits\nEndFunc\n",
     true, {3, 8}},
    // The same error with no Try: the general path's error (the member calls it makes complete on
    // their translations).
    {PROBE_TYPE
     u"Function run(Integer n)\n  Probe a\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += a.hit(i) + a.part(i - 3)\n  Next\n  Return total\nEndFunc\n",
     true, {3, 5}},
};

TEST_F(MemberFrameTierTest, ErrorsWithinMemberFrames) { ExpectTierCasesAlike(kErrorsInMemberFrames); }

#define DOWN_FUNCTION                                                                      \
  u"Function down(Reference p, Integer n)\n  If (n <= 0)\n    Return p.width()\n  EndIf\n" \
  u"  Integer h := p.hit(n)\n  Return down(p, n - 1) + h % 3\nEndFunc\n"

const TierCase kMemberCallsInRecursion[] = {
    // A member call at every level of a recursion: shallow ones complete on the translation;
    // deeper than it keeps frames for, its member calls alone do.
    {PROBE_TYPE DOWN_FUNCTION
     u"Function run(Integer n)\n  Probe a\n  Integer total := 0\n  For i := 1 To 3\n    total += down(a, n)\n  Next\n"
     u"  Return total * 100 + a.hits\nEndFunc\n",
     true, {0, 1, 50, 400, 3000}},
    // A recursion that fills the machine's stack, a member call at each level: where the general
    // call fails for want of room, the translation makes no store either.
    {PROBE_TYPE DOWN_FUNCTION
     u"Function run(Integer n)\n  Probe a\n  Try\n    down(a, 250000)\n  Catch (Integer code, String text)\n"
     u"    a.tag := text\n  EndTry\n  Return a.hits * 100 + a.tag.GetLength() + n\nEndFunc\n",
     true, {1}},
};

TEST_F(MemberFrameTierTest, MemberCallsWithinRecursion) { ExpectTierCasesAlike(kMemberCallsInRecursion); }

#define MOVER_TYPES                                                                                    \
  u"Structure Vec\n  Real x := 0.0\n  Integer y := 0\nEndStruct\n"                                        \
  u"Structure Mover\n  Vec pos\n  Vec vel\n  Integer bounces := 0\nEndStruct\n"                          \
  u"Function Mover::move(Real dt)\n  this.pos.x += this.vel.x * dt\n  this.pos.y += this.vel.y + 1\n"      \
  u"  If (this.pos.x > 10.0)\n    this.pos.x -= 10.0\n    this.bounces += 1\n  EndIf\n"                    \
  u"  Return this.bounces * 100 + this.pos.y % 7\nEndFunc\n"

const TierCase kMembersOfStructureMembers[] = {
    // Members of structure members read and stored by member calls on a local structure and on
    // elements of an Array of them, each element's own; the members changed between the calls.
    {MOVER_TYPES
     u"Function run(Integer n)\n  Mover a\n  a.vel.x := 1.5\n  a.vel.y := 2\n  Array all\n"
     u"  For k := 0 To 3\n    Mover m\n    m.vel.x := 0.5 + k * 0.75\n    m.vel.y := k\n    all += m\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += a.move(1.0) + all[i % 4].move(0.5) + all[0].move(2.0)\n"
     u"    all[i % 3].pos.x += 0.25\n    a.vel.y := i % 5\n    total := total % 100003\n  Next\n"
     u"  Return total * 1000 + a.bounces * 10 + all[1].pos.y + Integer(a.pos.x + all[2].pos.x)\nEndFunc\n",
     true, {0, 1, 2, 9, 40}},
};

TEST_F(MemberFrameTierTest, MembersOfStructureMembers) { ExpectTierCasesAlike(kMembersOfStructureMembers); }

#define BADGE_TYPE                                                                                     \
  u"Structure Badge\n  Integer hp := 5\n  Real heat := 0.5\n  String name := \"badge\"\nEndStruct\n"     \
  u"Function Badge::health()\n  Return this.hp\nEndFunc\n"                                             \
  u"Function Badge::warmth()\n  this.heat += 0.25\n  Return this.heat\nEndFunc\n"                      \
  u"Function Badge::label()\n  Return this.name\nEndFunc\n"                                            \
  u"Function Badge::renamed(Integer k)\n  this.name := \"b\" + String(k % 10)\n  Return this.name\nEndFunc\n" \
  u"Function Badge::caption(Integer k)\n  this.hp += k % 3\n  Return this.name + \":\" + String(this.hp)\nEndFunc\n" \
  u"Function Badge::risky(Integer k)\n  this.hp += 100 / k\n  Return this.name + String(this.hp)\nEndFunc\n"

const TierCase kReturnsOfMembersAndTexts[] = {
    // Functions returning a member of "this" (a number, a String stored first or not) and a text
    // they make, called on a variable and on Array elements by turns; the members changed by the
    // caller and by other calls between, each result the one its call gave.
    {BADGE_TYPE
     u"Function run(Integer n)\n  Badge a\n  Array all\n  For k := 0 To 2\n    Badge b\n    b.hp := k * 7\n    all += b\n  Next\n"
     u"  Integer t := 0\n  For i := 1 To n\n    t += a.health()\n    String w := a.caption(i)\n    t += w.GetLength() * 3\n"
     u"    t += Integer(a.warmth() * 4.0)\n    String x := all[i % 3].renamed(i)\n    t += x.GetLength() + all[i % 3].health()\n"
     u"    String y := all[(i + 1) % 3].label()\n    If (y == \"badge\")\n      t += 1000\n    EndIf\n"
     u"    String z := all[i % 3].caption(i) + a.label()\n    t += z.GetLength()\n    a.hp -= 2\n    all[0].name := \"q\"\n"
     u"    t := t % 100003\n  Next\n"
     u"  Return t * 100 + a.hp + all[1].hp + all[2].name.GetLength()\nEndFunc\n",
     true, {0, 1, 2, 9, 40}},
    // A String member returned and kept, compared with what a call that renames the member returns.
    {BADGE_TYPE
     u"Function run(Integer n)\n  Badge a\n  Integer t := 0\n  For i := 1 To n\n    String before := a.label()\n"
     u"    String now := a.renamed(i)\n    If (before == now)\n      t += 1\n    EndIf\n    t += before.GetLength() * 10 + now.GetLength()\n"
     u"  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 12}},
    // An error within a text-returning callee with no Try: the general path's error, the stores
    // the earlier calls made kept.
    {BADGE_TYPE
     u"Function run(Integer n)\n  Badge a\n  Integer t := 0\n  For i := 0 To 4\n    String w := a.risky(n - i)\n"
     u"    t += w.GetLength() + a.health()\n  Next\n  Return t\nEndFunc\n",
     true, {2, 9}},
};

TEST_F(MemberFrameTierTest, ReturnsOfMembersAndTextsWithinRuns) {
  ExpectTierCasesAlike(kReturnsOfMembersAndTexts);
  // The calls that complete are frames of the caller's one run.
  for (size_t c = 0; c < 2; ++c)
    for (int32_t argument : kReturnsOfMembersAndTexts[c].arguments)
      EXPECT_EQ(RunsOfOneCall(kReturnsOfMembersAndTexts[c].source, argument), 1u) << "case " << c << ", argument " << argument;
}

#define CAMP_TYPES                                                                                      \
  u"Structure Foe\n  String name := \"\"\n  Real x := 0.0\n  Integer hp := 0\nEndStruct\n"               \
  u"Structure Camp\n  Array foes\n  Array speeds\n  Array tags\n  Integer seed := 7\nEndStruct\n"         \
  u"Function Camp::spawn(Integer count)\n  For k := 1 To count\n    this.seed := (this.seed * 31 + 5) % 1009\n" \
  u"    Foe f\n    f.name := \"f\" + String(this.seed % 13)\n    f.x := this.seed % 50 * 0.5\n"              \
  u"    f.hp := 3 + this.seed % 6\n    this.foes += f\n    this.speeds += 0.5 + this.seed % 3\n"            \
  u"    this.tags += f.name\n  Next\nEndFunc\n"                                                           \
  u"Function Camp::step(Integer frame)\n  Integer hurt := 0\n  For f | this.foes[i]\n"                   \
  u"    f.x += this.speeds[i]\n    If (f.x > 20.0)\n      f.x -= 20.0\n      f.hp -= 2\n      hurt += 1\n"  \
  u"    EndIf\n    f.hp -= (frame + i) % 2\n  Next\n  Return hurt\nEndFunc\n"                             \
  u"Function Camp::cull()\n  Integer letters := 0\n  Integer i := 0\n  While i < this.foes.GetLength()\n" \
  u"    If (this.foes[i].hp <= 0)\n      letters += this.tags[i].GetLength()\n      this.foes.Remove(i, 1)\n" \
  u"      this.speeds.Remove(i, 1)\n      this.tags.Remove(i, 1)\n    Else\n      this.speeds[i] *= 0.5\n"  \
  u"      i += 1\n    EndIf\n  EndWhile\n  Return letters\nEndFunc\n"                                      \
  u"Function Camp::spare(Integer v)\n  this.foes += v\n  Return this.foes.GetLength()\nEndFunc\n"

const TierCase kArrayMembersFilledByCalls[] = {
    // One member function fills the Array members of a local structure (structures, Reals and
    // texts, empty where the structure is declared) and the others walk and cull them: the member
    // calls after the first take the Arrays to hold what it appended.
    {CAMP_TYPES
     u"Function run(Integer n)\n  Camp c\n  c.spawn(6)\n  Integer total := 0\n  For frame := 1 To n\n"
     u"    total += c.step(frame) * 10 + c.cull()\n    If (c.foes.GetLength() < 3)\n      c.spawn(4)\n    EndIf\n"
     u"  Next\n  Return total * 100 + c.foes.GetLength() * 10 + c.tags.GetLength()\nEndFunc\n",
     true, {0, 1, 2, 9, 40}},
    // The walk called before any fill, on the Arrays empty: nothing before it tells what they
    // hold, and the calls run apart from the caller, each typed by the structure it is called on.
    {CAMP_TYPES
     u"Function run(Integer n)\n  Camp c\n  Integer total := c.step(0) + c.cull()\n  c.spawn(n)\n"
     u"  For frame := 1 To 5\n    total += c.step(frame) * 10 + c.cull()\n  Next\n"
     u"  Return total * 100 + c.foes.GetLength()\nEndFunc\n",
     false, {0, 1, 7}},
    // A member function appending an Integer to the Array of structures, beside the fill and the
    // walk: the general path's outcome (its error where the walk meets the Integer) stands.
    {CAMP_TYPES
     u"Function run(Integer n)\n  Camp c\n  c.spawn(3)\n  Integer total := c.spare(n)\n"
     u"  For frame := 1 To 4\n    total += c.step(frame)\n  Next\n  Return total\nEndFunc\n",
     false, {1, 5}},
};

TEST_F(MemberFrameTierTest, ArrayMembersFilledByMemberCalls) {
  ExpectTierCasesAlike(kArrayMembersFilledByCalls);
  // The walks are frames of the caller's one run.
  for (int32_t argument : kArrayMembersFilledByCalls[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kArrayMembersFilledByCalls[0].source, argument), 1u) << "argument " << argument;
}

#define SACK_TYPE                                                                                     \
  u"Structure Sack\n  Integer n := 0\n  Real w := 0.5\n  String tag := \"s\"\n  Array items\nEndStruct\n" \
  u"Function Sack::tally(Integer k)\n  Array picks\n  Hash seen\n  For i := 0 To k % 6\n"                 \
  u"    picks += (i * 7 + this.n) % 5\n  Next\n  For x | picks[i]\n    seen[\"v\" + String(x)] := i\n"     \
  u"    If (x == 4)\n      Return this.n + i * 100 + seen.GetLength()\n    EndIf\n  Next\n"               \
  u"  If (picks.GetLength() > 2)\n    picks.Remove(0, 1)\n  EndIf\n"                                      \
  u"  this.n += picks.GetLength() + seen.GetLength()\n  this.w += 0.25\n  Return this.n + picks.GetLength()\nEndFunc\n"       \
  u"Function Sack::keep(Integer k)\n  Array odd\n  For x | this.items[i]\n    If (x % 2 == 1)\n"           \
  u"      odd += x\n    EndIf\n  Next\n  this.items += k\n  Return odd.GetLength() * 10 + this.items.GetLength()\nEndFunc\n" \
  u"Function Sack::past(Integer k)\n  Array few\n  few += k\n  this.n += 1\n  Return few[k % 3]\nEndFunc\n"

const TierCase kLocalContainersOfMemberFunctions[] = {
    // Member functions declaring Arrays and Hashes of their own, filled, walked and cut, left by a
    // Return from within a walk or at the end: called on a local structure, on elements of an Array
    // of them (frames of the caller's run) and beside one that takes an Array member (a run of its
    // own within the caller's), many times over.
    {SACK_TYPE
     u"Function run(Integer n)\n  Sack s\n  Array all\n  For k := 0 To 2\n    Sack t\n    t.n := k\n    all += t\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += s.tally(i) + all[i % 3].tally(i + 1) + s.keep(i)\n"
     u"    total := total % 100003\n  Next\n  Return total * 10 + s.n + all[1].n + Integer(s.w)\nEndFunc\n",
     true, {0, 1, 2, 9, 300}},
    // An index past the end of the callee's own Array: the general path's error, the stores the
    // calls before made kept.
    {SACK_TYPE
     u"Function run(Integer n)\n  Sack s\n  Integer total := 0\n  For i := 0 To 5\n    total += s.tally(i) + s.past(n + i * 3)\n"
     u"  Next\n  Return total + s.n\nEndFunc\n",
     true, {1, 2}},
};

TEST_F(MemberFrameTierTest, LocalContainersOfMemberFunctions) {
  ExpectTierCasesAlike(kLocalContainersOfMemberFunctions);
  for (int32_t argument : kLocalContainersOfMemberFunctions[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kLocalContainersOfMemberFunctions[0].source, argument), 1u) << "argument " << argument;
}

const TierCase kReturnsOfAMemberAndOfValues[] = {
    // A member function one of whose Returns gives a member of "this" and another a value worked
    // out (from within a walk of its own Array, translated in either order): each call's result
    // is what its Return gave, not the member.
    {u"Structure Hive\n  Integer n := 0\nEndStruct\n"
     u"Function Hive::probe(Integer k)\n  Array picks\n  For i := 0 To k % 6\n    picks += (i * 7 + this.n) % 5\n  Next\n"
     u"  For x | picks[i]\n    If (x == 4)\n      Return this.n + i * 100\n    EndIf\n  Next\n"
     u"  this.n += picks.GetLength()\n  Return this.n\nEndFunc\n"
     u"Function run(Integer n)\n  Hive h\n  Integer total := 0\n  For i := 1 To n\n    total := (total * 7 + h.probe(i)) % 100003\n"
     u"  Next\n  Return total * 10 + h.n\nEndFunc\n",
     false, {1, 2, 9}},
    {u"Structure Hive\n  Integer n := 0\nEndStruct\n"
     u"Function Hive::probe(Integer k)\n  For i := 0 To k\n    If (i == 3)\n      Return this.n + i * 100\n    EndIf\n  Next\n"
     u"  this.n += 1\n  Return this.n\nEndFunc\n"
     u"Function run(Integer n)\n  Hive h\n  Integer total := 0\n  For i := 1 To n\n    total := (total * 7 + h.probe(i)) % 100003\n"
     u"  Next\n  Return total * 10 + h.n\nEndFunc\n",
     false, {1, 2, 9}},
};

TEST_F(MemberFrameTierTest, ReturnsOfAMemberAndOfValues) { ExpectTierCasesAlike(kReturnsOfAMemberAndOfValues); }

#define PEN_TYPES                                                                                      \
  u"Structure Tallies\n  Integer seen := 0\n  Hash counts\nEndStruct\n"                                   \
  u"Structure Pen\n  String name := \"p\"\n  Tallies b\nEndStruct\n"                                     \
  u"Function Pen::note(Integer k)\n  String key := this.name + String(k % 4)\n"                          \
  u"  If (this.b.counts.IsEmpty(key))\n    this.b.counts[key] := k\n  Else\n    this.b.counts[key] += 1\n" \
  u"    this.b.seen += this.b.counts[key] % 3\n  EndIf\n  If (k % 7 == 0)\n    this.b.counts.Remove(key)\n  EndIf\n" \
  u"  Return this.b.counts.GetLength() * 10 + this.b.seen\nEndFunc\n"

const TierCase kHashMembersOfStructureMembers[] = {
    // A Hash member of a structure member of "this" looked up, stored into, counted and cut by a
    // member function, called on a local structure and on elements of an Array of them, the
    // members changed by the caller between the calls.
    {PEN_TYPES
     u"Function run(Integer n)\n  Pen a\n  Array all\n  For k := 0 To 2\n    Pen p\n    p.name := \"q\" + String(k)\n"
     u"    all += p\n  Next\n  Integer t := 0\n  For i := 1 To n\n    t += a.note(i) + all[i % 3].note(i * 2)\n"
     u"    a.b.seen -= i % 2\n    all[0].b.counts[\"x\"] := i\n    t := t % 100003\n  Next\n"
     u"  Return t * 100 + a.b.counts.GetLength() * 10 + all[0].b.counts.GetLength() + a.b.seen\nEndFunc\n",
     true, {0, 1, 2, 9, 60}},
};

TEST_F(MemberFrameTierTest, HashMembersOfStructureMembers) {
  ExpectTierCasesAlike(kHashMembersOfStructureMembers);
  for (int32_t argument : kHashMembersOfStructureMembers[0].arguments)
    EXPECT_EQ(RunsOfOneCall(kHashMembersOfStructureMembers[0].source, argument), 1u) << "argument " << argument;
}

}  // namespace

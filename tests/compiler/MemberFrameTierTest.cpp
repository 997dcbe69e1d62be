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

}  // namespace

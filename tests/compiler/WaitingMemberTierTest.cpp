// Members and elements that wait on the expression stack while a later call of the same expression
// is made: a member a member call returns, a member of a structure member, and an element of a
// global Array a getter returns, read where they are used, after the later call, as the general
// path reads them through its References. Each program gives the general path's outcome with the
// translation on, and runs on it where it says so.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class WaitingMemberTierTest : public ScriptRuntimeTest {};

#define UNIT_TYPES                                                                                      \
  u"Structure Vec\n  Integer x := 1\n  Real y := 0.5\nEndStruct\n"                                      \
  u"Structure Base\n  Integer level := 3\nEndStruct\n"                                                  \
  u"Structure Unit : Base\n  Integer hp := 5\n  Real heat := 0.25\n  String name := \"u\"\n  Vec pos\nEndStruct\n" \
  u"Function Unit::health()\n  Return this.hp\nEndFunc\n"                                               \
  u"Function Unit::warmth()\n  Return this.heat\nEndFunc\n"                                             \
  u"Function Unit::label()\n  Return this.name\nEndFunc\n"                                              \
  u"Function Unit::rank()\n  Return this.level\nEndFunc\n"                                              \
  u"Function Unit::hurt(Integer k)\n  this.hp += k\n  this.heat *= 2.0\n  this.name += \"!\"\n"          \
  u"  this.level := this.level * 2 + k\n  this.pos.x += k\n  Return k\nEndFunc\n"                       \
  u"Function Unit::reset(Integer k)\n  this.hp := 100 / k\n  this.name := \"r\"\n  Return 1\nEndFunc\n"

const TierCase kWaitingMembers[] = {
    // Integer, Real, String and base-part members returned by one call and changed by the next
    // one on the same structure: each sum takes the value after the second call.
    {UNIT_TYPES
     u"Function run(Integer n)\n  Unit a\n  Integer t := 0\n  Real r := 0.0\n  For i := 0 To n\n"
     u"    t += a.health() + a.hurt(i % 3)\n    r += a.warmth() + a.hurt(1)\n"
     u"    String s := a.label() + String(a.hurt(2))\n    t += s.GetLength() + a.rank() + a.hurt(0)\n"
     u"    t := t % 100003\n  Next\n  Return t * 100 + Integer(r) + a.hp\nEndFunc\n",
     true, {0, 1, 7}},
    // The same on elements of an Array of structures, the later call on the same element and on
    // another one; and a member of a structure member read before a call that changes it.
    {UNIT_TYPES
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 2\n    Unit u\n    u.hp := k * 10\n    all += u\n  Next\n"
     u"  Unit a\n  Integer t := 0\n  For i := 0 To n\n    t += all[i % 3].health() + all[i % 3].hurt(1)\n"
     u"    t += all[i % 3].health() * 2 + all[(i + 1) % 3].hurt(2)\n    t += a.pos.x + a.hurt(i)\n"
     u"    t += all[0].pos.x + all[0].hurt(3)\n    t := t % 100003\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 7}},
    // The element's Array handed to the later call, which moves its elements: the general path's
    // Reference stays with the element it was bound to.
    {UNIT_TYPES
     u"Function turned(Reference all, Integer k)\n  all.Swap(0, k % 3)\n  all[0].hp += 1000\n  Return k\nEndFunc\n"
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 2\n    Unit u\n    u.hp := k * 10\n    all += u\n  Next\n"
     u"  Integer t := 0\n  For i := 0 To n\n    t += all[0].health() + turned(all, i + 1)\n    t := t % 100003\n"
     u"  Next\n  Return t * 10 + all[1].hp\nEndFunc\n",
     false, {0, 1, 7}},
    // The later call fails (a division by zero) after the first one returned the member: the
    // general path's error, the stores of the calls before kept.
    {UNIT_TYPES
     u"Function run(Integer n)\n  Unit a\n  Integer t := 0\n  For i := 0 To 3\n    t += a.health() + a.reset(n - i)\n"
     u"  Next\n  Return t * 1000 + a.hp\nEndFunc\n",
     true, {1, 2, 9}},
};

TEST_F(WaitingMemberTierTest, MembersReadAfterTheLaterCall) { ExpectTierCasesAlike(kWaitingMembers); }

#define GLOBAL_GETTERS                                                                                 \
  u"Array g := {1, 2, 3, 4}\nArray h := {0.5, 1.5}\nArray names := {\"ab\", \"c\", \"def\"}\n"          \
  u"Function at(Integer k)\n  Return g[k % 4]\nEndFunc\n"                                              \
  u"Function bump(Integer k)\n  g[k % 4] += 10\n  Return g[(k + 1) % 4]\nEndFunc\n"                     \
  u"Function realAt(Integer k)\n  Return h[k % 2]\nEndFunc\n"                                          \
  u"Function nameAt(Integer k)\n  Return names[k % 3]\nEndFunc\n"                                      \
  u"Function rename(Integer k)\n  names[k % 3] += \"x\"\n  h[k % 2] *= 1.5\n  Return 1\nEndFunc\n"       \
  u"Function shift(Integer k)\n  g.Swap(0, 3)\n  Return k\nEndFunc\n"                                  \
  u"Function shiftVia(Integer k)\n  Return shift(k) + 1\nEndFunc\n"

const TierCase kWaitingGlobalElements[] = {
    // Getters of a global Array's elements (Integers, Reals, texts) twice in one expression, and
    // beside calls that store into the element the first one returned: each sum takes the
    // element after the later call.
    {GLOBAL_GETTERS
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n\n    t += at(i) + at(i + 1)\n"
     u"    t += at(i) + bump(i)\n    t += bump(i + 1) + at(i + 1) * 2\n"
     u"    t += Integer(realAt(i) * 2.0 + realAt(i + 1) + rename(i))\n"
     u"    String s := nameAt(i) + nameAt(i + 1) + String(rename(i + 1))\n    t += s.GetLength() * 10\n"
     u"    t := t % 100003\n  Next\n  Return t * 10 + g[0]\nEndFunc\n",
     true, {0, 1, 6}},
    // A later call that moves the global Array's elements, itself or through a call of its own:
    // the general path's.
    {GLOBAL_GETTERS
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n\n    t += at(i) + shift(i)\n  Next\n"
     u"  Return t * 10 + g[0]\nEndFunc\n",
     false, {0, 3}},
    {GLOBAL_GETTERS
     u"Function run(Integer n)\n  Integer t := 0\n  For i := 0 To n\n    t += at(i) + shiftVia(i)\n  Next\n"
     u"  Return t * 10 + g[0]\nEndFunc\n",
     false, {0, 3}},
};

TEST_F(WaitingMemberTierTest, GlobalElementsReadAfterTheLaterCall) { ExpectTierCasesAlike(kWaitingGlobalElements); }

}  // namespace

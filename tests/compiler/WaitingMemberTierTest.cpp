// Members that wait on the expression stack while a later member call of the same expression is
// made: a member the first call returns, and a member of a structure member, read where they are
// used, after the later call, as the general path reads them through its References. Each program
// gives the general path's outcome with the translation on, and runs on it.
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
    // The later call fails (a division by zero) after the first one returned the member: the
    // general path's error, the stores of the calls before kept.
    {UNIT_TYPES
     u"Function run(Integer n)\n  Unit a\n  Integer t := 0\n  For i := 0 To 3\n    t += a.health() + a.reset(n - i)\n"
     u"  Next\n  Return t * 1000 + a.hp\nEndFunc\n",
     true, {1, 2, 9}},
};

TEST_F(WaitingMemberTierTest, MembersReadAfterTheLaterCall) { ExpectTierCasesAlike(kWaitingMembers); }

}  // namespace

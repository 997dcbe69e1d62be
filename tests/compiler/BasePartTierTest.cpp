// Structures derived from derived structures on the translation: member functions that a
// structure's type takes from a base part, called on structure variables, and members of base
// parts one and two levels down, reached through variables and Array elements. Each program gives
// the general path's outcome with the translation on and runs on it where it says.
#include "CompiledProgramTest.h"

namespace {

class BasePartTierTest : public ScriptRuntimeTest {};

#define UNIT_TYPES                                                                                       \
  u"Structure Unit\n  Integer hp := 10\n  Real speed := 1.5\n  String name := \"unit\"\nEndStruct\n"           \
  u"Function Unit::hurt(Integer d)\n  this.hp -= d\n  If (this.hp < 0)\n    this.hp := 0\n  EndIf\n"             \
  u"  Return this.hp\nEndFunc\n"                                                                              \
  u"Function Unit::pace()\n  Return this.speed\nEndFunc\n"                                                     \
  u"Function Unit::health()\n  Return this.hp\nEndFunc\n"                                                      \
  u"Function Unit::worth(Integer k)\n  Return this.hp * 3 + k\nEndFunc\n"                                      \
  u"Structure Soldier : Unit\n  Integer armor := 2\nEndStruct\n"                                              \
  u"Function Soldier::guard()\n  this.armor += 1\n  Return this.armor\nEndFunc\n"                              \
  u"Structure Captain : Soldier\n  Integer rank := 3\nEndStruct\n"

const TierCase kBasePartCalls[] = {
    // A base's member functions called on structures one and two levels above it, changing and
    // returning the base part's members (some return the member itself), given other structures'
    // members as arguments; the derived types' own functions and members beside them; each call
    // seeing the stores of the ones before.
    {UNIT_TYPES
     u"Function run(Integer n)\n  Soldier s\n  Captain c\n  Integer t := 0\n  For k := 1 To n\n"
     u"    t += s.hurt(k % 3) + c.hurt(2) * 10 + s.guard() + c.guard() * 3 + c.health() + s.health() * 7\n"
     u"    t += Integer(c.pace() * 2.0) + c.rank + s.armor + s.hurt(c.hp % 2) + c.hurt(s.armor - 2) + s.hurt(c.hp)\n"
     u"    t += s.worth(k) + c.worth(1) * 5\n"
     u"    If (c.hp == 0)\n      c.hp := 10 + k\n    EndIf\n    If (s.hp == 0)\n      s.hp := 20 + k\n    EndIf\n"
     u"  Next\n  Return t * 100 + s.hp + c.hp + c.armor\nEndFunc\n",
     true, {0, 1, 8}},
    // The base's members read and stored two levels down, through a variable and through the
    // elements of an Array of the top type.
    {UNIT_TYPES
     u"Function run(Integer n)\n  Captain c\n  Array all\n  For k := 0 To 2\n    Captain e\n    e.hp := k * 4\n    all += e\n"
     u"  Next\n  Integer t := 0\n  For k := 1 To n\n    c.hp += k\n    all[k % 3].hp += k\n    all[0].speed += 0.5\n"
     u"    t += all[k % 3].hp + c.hp + all[1].armor + Integer(all[0].speed) + all[2].name.GetLength()\n  Next\n"
     u"  Return t * 10 + all[0].hurt(1)\nEndFunc\n",
     true, {0, 1, 7}},
    // A base's function of numbers returning what it computes (no member itself), called on a
    // structure one level above it in a loop whose next pass reads what the call stored.
    {UNIT_TYPES
     u"Function Unit::step(Integer v)\n  this.hp += v % 4\n  this.speed += 0.25\n  Return this.hp * 2 + Integer(this.speed)\nEndFunc\n"
     u"Function run(Integer n)\n  Soldier s\n  Integer t := 0\n  For k := 0 To n\n    t := (t * 3 + s.step(k) + s.hp) % 100003\n"
     u"  Next\n  Return t\nEndFunc\n",
     true, {1, 3}},
};

TEST_F(BasePartTierTest, CallsAndMembersOfBaseParts) { ExpectTierCasesAlike(kBasePartCalls); }

const TierCase kRefusedBasePartCalls[] = {
    // A base function that calls a member function of "this", which the derived type overrides:
    // the general path's choice of function.
    {UNIT_TYPES
     u"Function Unit::report()\n  Return this.health() + 1\nEndFunc\n"
     u"Function Captain::health()\n  Return this.hp * 100\nEndFunc\n"
     u"Function run(Integer n)\n  Captain c\n  Integer t := 0\n  For k := 1 To n\n    t += c.report()\n  Next\n"
     u"  Return t\nEndFunc\n",
     false, {2}},
};

TEST_F(BasePartTierTest, OverridesReachedFromBasePartsStayOnTheGeneralPath) { ExpectTierCasesAlike(kRefusedBasePartCalls); }

}  // namespace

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

// A derived type's own member functions reading and storing the members its base parts hold as
// members of "this": one and two levels down, Integers, Reals and Strings, beside its own.
#define RANKED_TYPES                                                                                     \
  UNIT_TYPES                                                                                             \
  u"Function Soldier::strike(Integer d)\n  this.hp -= d\n  this.armor += this.hp % 3\n  this.speed += 0.5\n" \
  u"  If (this.hp < 0)\n    this.hp := 20\n    this.name := this.name + \"!\"\n  EndIf\n"                   \
  u"  Return this.armor + this.hp + this.name.GetLength()\nEndFunc\n"                                      \
  u"Function Captain::order(Integer v)\n  this.rank += this.armor % 4 + this.hp % 5 + v\n"                 \
  u"  this.hp += 1\n  Return this.rank + Integer(this.speed)\nEndFunc\n"                                   \
  u"Function Captain::title()\n  Return this.name + \"#\" + String(this.rank % 10)\nEndFunc\n"

#define VETERAN_TYPE                                                  \
  u"Structure Veteran : Soldier\n  Integer hp := 50\nEndStruct\n"      \
  u"Function Veteran::brag()\n  this.hp += 2\n  this.armor += 1\n  this.speed += 1.0\n" \
  u"  Return this.hp * 10 + this.armor + Integer(this.speed)\nEndFunc\n"

const TierCase kInheritedMembersOfThis[] = {
    // On structure variables one and two levels above the base, the base part's members seen by
    // the base's own functions and by the caller between the calls.
    {RANKED_TYPES
     u"Function run(Integer n)\n  Soldier s\n  Captain c\n  c.name := \"cap\"\n  Integer t := 0\n  For k := 1 To n\n"
     u"    t += s.strike(k % 7)\n    t += c.order(k)\n    t += c.strike(2) * 3\n    t += c.health() + s.hp\n"
     u"    String w := c.title()\n    t += w.GetLength()\n    c.hp -= 1\n    t := t % 100003\n  Next\n"
     u"  Return t * 100 + s.hp + c.hp + c.rank + s.name.GetLength() + c.name.GetLength()\nEndFunc\n",
     true, {0, 1, 9, 40}},
    // On the elements of an Array of the top type.
    {RANKED_TYPES
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 3\n    Captain e\n    e.hp := k * 3\n    all += e\n  Next\n"
     u"  Integer t := 0\n  For k := 1 To n\n    t += all[k % 4].order(k) + all[(k + 1) % 4].strike(k % 5)\n"
     u"    all[k % 4].speed += 0.25\n    t := t % 100003\n  Next\n"
     u"  Return t * 10 + all[0].hp + all[1].rank + Integer(all[2].speed)\nEndFunc\n",
     true, {0, 1, 9, 40}},
    // A derived type declaring a member of its base's name: its own functions reach its own, and
    // the base part's other members beside it.
    {UNIT_TYPES VETERAN_TYPE
     u"Function run(Integer n)\n  Veteran v\n  Integer t := 0\n  For k := 1 To n\n"
     u"    t += v.brag() + v.guard()\n    t := t % 100003\n  Next\n"
     u"  Return t * 100 + v.hp + v.armor\nEndFunc\n",
     true, {0, 1, 9}},
    // A base-part member stored by one call and read by the next in the same statement.
    {RANKED_TYPES
     u"Function run(Integer n)\n  Captain c\n  Integer t := 0\n  For k := 1 To n\n"
     u"    t := t * 7 + c.order(k) * 1000 + c.strike(k % 3) + c.hp\n    t := t % 1000003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(BasePartTierTest, BasePartMembersOfThisInDerivedFunctions) { ExpectTierCasesAlike(kInheritedMembersOfThis); }

const TierCase kShadowedBaseMembers[] = {
    // The base's functions called on that type, whose "this" finds a member of the name in the
    // type itself, beside its own function: the general path's outcome.
    {UNIT_TYPES VETERAN_TYPE
     u"Function run(Integer n)\n  Veteran v\n  Integer t := 0\n  For k := 1 To n\n"
     u"    t += v.brag() + v.health() + v.hurt(1) + v.guard()\n    t := t % 100003\n  Next\n"
     u"  Return t * 100 + v.hp + v.armor\nEndFunc\n",
     false, {0, 1, 9}},
    // A function of the type between, reaching the base's member as a member of "this", called
    // on it alone.
    {RANKED_TYPES VETERAN_TYPE
     u"Function run(Integer n)\n  Veteran v\n  Integer t := 0\n  For k := 1 To n\n"
     u"    t += v.strike(k % 4) + v.brag()\n    t := t % 100003\n  Next\n"
     u"  Return t * 100 + v.hp + v.armor + Integer(v.speed)\nEndFunc\n",
     false, {0, 1, 9}},
};

TEST_F(BasePartTierTest, BaseFunctionsOnATypeShadowingTheirMembersStayOnTheGeneralPath) {
  ExpectTierCasesAlike(kShadowedBaseMembers);
}

}  // namespace

// Array members walked by For-each and changed by Array's methods on the translation: members of
// "this" in member functions, of structure variables and of structure elements, read and stored
// through the loop's binding, their elements found, swapped, inserted and removed. Each program
// gives the general path's outcome with the translation on and runs on it where it says; a run
// dropped after changing an Array member leaves it as the general path alone would.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class MemberArrayWalkTierTest : public ScriptRuntimeTest {};

#define BAG_TYPE                                                                                          \
  u"Structure Bag\n  Array items\n  Integer count := 0\nEndStruct\n"                                       \
  u"Function Bag::sum()\n  Integer s := 0\n  For it | this.items[i]\n    s += it * (i + 1)\n    it += 1\n" \
  u"    this.count += 1\n  Next\n  Return s % 100003\nEndFunc\n"                                             \
  u"Function Bag::fill(Integer n)\n  For k := 0 To n\n    this.items += k * 3 - 4\n  Next\nEndFunc\n"

const TierCase kWalks[] = {
    // A member function walking its Array member: elements read, changed through the binding and
    // counted; called within the run again and again, each walk seeing the last one's stores.
    {BAG_TYPE
     u"Function run(Integer n)\n  Bag b\n  Bag c\n  b.fill(n)\n  c.fill(n % 3)\n  Integer t := 0\n"
     u"  For k := 1 To 4\n    t += b.sum() + c.sum() * 7\n  Next\n"
     u"  Return t * 100 + b.count + c.count + b.items[0]\nEndFunc\n",
     true, {0, 1, 9}},
    // A structure variable's Array member walked by the run: a store through the binding, a nested
    // walk of the same Array, an element read by index in the walk and after it.
    {BAG_TYPE
     u"Function run(Integer n)\n  Bag p\n  p.fill(n)\n  Integer s := 0\n  For it | p.items[i]\n    it -= i\n"
     u"    For other | p.items[j]\n      s += other * (j + 1) - it\n    Next\n    s := s % 100003 + p.items[0]\n  Next\n"
     u"  Return s * 10 + p.items[p.items.GetLength() - 1]\nEndFunc\n",
     true, {0, 1, 6}},
    // The Array members of an Array of structures' elements walked.
    {BAG_TYPE
     u"Function run(Integer n)\n  Array all\n  For k := 0 To 2\n    Bag b\n    b.fill(n + k)\n    all += b\n  Next\n"
     u"  Integer s := 0\n  For k := 0 To 2\n    For it | all[k].items[i]\n      it += k\n      s += it\n    Next\n  Next\n"
     u"  Return s * 10 + all[2].items[0] + all[0].sum()\nEndFunc\n",
     true, {0, 4}},
    // A structure given another's values while a binding to its member's element stands: the
    // general path's.
    {BAG_TYPE
     u"Function run(Integer n)\n  Bag p\n  Bag q\n  p.fill(n)\n  q.fill(2)\n  Array all\n  all += q\n  Integer s := 0\n"
     u"  For it | p.items[i]\n    p := all[0]\n    s += it\n  Next\n  Return s\nEndFunc\n",
     false, {3}},
};

TEST_F(MemberArrayWalkTierTest, WalksOfArrayMembers) { ExpectTierCasesAlike(kWalks); }

const TierCase kWalksFromTheGeneralPath[] = {
    // run stays on the general path (its Array mixes types); the walks run on their translations,
    // on structures none of the run's own.
    {BAG_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Bag b\n  b.fill(n)\n  Integer t := 0\n"
     u"  For k := 1 To 3\n    t += b.sum()\n  Next\n  Return t * 100 + b.count + b.items[0]\nEndFunc\n",
     true, {0, 5}},
    // A Real among the elements: each walk drops after its stores through the binding before it;
    // the stores are given back and the general path makes the call again, storing once.
    {BAG_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Bag b\n  b.fill(n)\n  b.items += 2.5\n"
     u"  b.items += 7\n  Integer t := 0\n  For k := 1 To 3\n    t += b.sum()\n  Next\n"
     u"  Return t * 100 + b.count * 10 + b.items[0] + b.items[b.items.GetLength() - 1]\nEndFunc\n",
     true, {0, 4}},
};

TEST_F(MemberArrayWalkTierTest, WalksCalledFromTheGeneralPath) { ExpectMemberCallsAlike(kWalksFromTheGeneralPath); }

#define SQUAD_TYPE                                                                                        \
  u"Structure Squad\n  Array hp\n  Integer lost := 0\nEndStruct\n"                                             \
  u"Function Squad::enlist(Integer n)\n  For k := 0 To n\n    this.hp += k % 4\n  Next\nEndFunc\n"            \
  u"Function Squad::cull()\n  Integer i := 0\n  While i < this.hp.GetLength()\n"                               \
  u"    If (this.hp[i] <= 0)\n      this.hp.Remove(i, 1)\n      this.lost += 1\n    Else\n      this.hp[i] -= 1\n"    \
  u"      i += 1\n    EndIf\n  EndWhile\n  Return this.hp.GetLength()\nEndFunc\n"                                \
  u"Function Squad::shuffle(Integer k)\n  this.hp.Insert(k % 3, k)\n  this.hp.Swap(0, this.hp.GetLength() - 1)\n" \
  u"  this.hp.Insert(-2, 9)\n  this.hp.Remove(1, 2)\n  this.hp.Swap(-1, 0)\n  this.hp.Remove(99)\n"               \
  u"  Return this.hp.Find(k) * 100 + this.hp.Find(9, 1) * 10 + this.hp.IsEmpty(2) + this.hp.IsEmpty(-1)\nEndFunc\n"

const TierCase kMethods[] = {
    // Array's methods on an Array member of "this" (the dead removed while walking it by index,
    // elements inserted at the front, in the middle and past a negative index, swapped, found
    // from a start, runs removed and indices outside it) and of a structure variable; within a run.
    {SQUAD_TYPE
     u"Function run(Integer n)\n  Squad a\n  Squad b\n  a.enlist(n)\n  b.enlist(n + 3)\n  Integer t := 0\n"
     u"  For k := 1 To 4\n    t += a.cull() + b.shuffle(k) + b.cull() * 3\n    t := t % 100003\n  Next\n"
     u"  b.hp.Insert(1, 42)\n  b.hp.Swap(0, 1)\n  t += b.hp.Find(42) * 7 + b.hp.IsEmpty(0) + a.hp.GetLength()\n"
     u"  b.hp.Remove(0)\n  Return t * 1000 + a.lost * 10 + b.hp.GetLength() + b.hp[0]\nEndFunc\n",
     true, {0, 1, 5}},
    // A method that moves elements while a walk of an Array member is bound to one: the general
    // path's.
    {SQUAD_TYPE
     u"Function run(Integer n)\n  Squad a\n  a.enlist(n + 2)\n  Integer t := 0\n  For h | a.hp[i]\n    t += h\n"
     u"    If (h == 0)\n      a.hp.Remove(i, 1)\n    EndIf\n  Next\n  Return t * 100 + a.hp.GetLength()\nEndFunc\n",
     false, {3}},
    // The same by a member function called in the walk, and a walk in a member function calling one.
    {SQUAD_TYPE
     u"Function run(Integer n)\n  Squad a\n  a.enlist(n + 2)\n  Integer t := 0\n  For h | a.hp[i]\n    t += h + a.cull()\n"
     u"  Next\n  Return t * 100 + a.hp.GetLength()\nEndFunc\n",
     false, {3}},
    {SQUAD_TYPE
     u"Function Squad::walk()\n  Integer t := 0\n  For h | this.hp[i]\n    t += h + this.cull()\n  Next\n  Return t\nEndFunc\n"
     u"Function run(Integer n)\n  Squad a\n  a.enlist(n + 2)\n  Return a.walk() * 100 + a.hp.GetLength()\nEndFunc\n",
     false, {3}},
};

TEST_F(MemberArrayWalkTierTest, MethodsOnArrayMembers) { ExpectTierCasesAlike(kMethods); }

const TierCase kMethodsFromTheGeneralPath[] = {
    // On structures none of the run's own: each call's removals, inserts and swaps stay once it
    // has come to its end.
    {SQUAD_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Squad a\n  a.enlist(n + 4)\n  Integer t := 0\n"
     u"  For k := 1 To 5\n    t += a.shuffle(k) + a.cull() * 3\n  Next\n"
     u"  Return t * 1000 + a.lost * 10 + a.hp.GetLength()\nEndFunc\n",
     true, {0, 2, 6}},
    // A Real met after the Array member was reshaped and changed: the run is dropped, every
    // removal, insert, swap and store given back, and the general path makes the call once.
    {SQUAD_TYPE
     u"Function Squad::odd(Integer k)\n  this.hp.Swap(1, 3)\n  this.hp.Insert(2, k)\n  this.hp.Remove(4, 1)\n  this.hp[0] += 5\n"
     u"  Integer last := this.hp[this.hp.GetLength() - 1]\n  Return last + this.hp.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Squad a\n  a.enlist(n + 6)\n  a.hp += 0.5\n"
     u"  Integer t := 0\n  For k := 1 To 3\n    t += a.odd(k)\n  Next\n  t := t * 100 + a.hp.GetLength()\n"
     u"  For k := 0 To a.hp.GetLength() - 2\n    t := t * 3 + a.hp[k]\n  Next\n  Return t\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(MemberArrayWalkTierTest, MethodsCalledFromTheGeneralPath) { ExpectMemberCallsAlike(kMethodsFromTheGeneralPath); }

}  // namespace

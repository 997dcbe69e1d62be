// Array members of "this" holding Reals, texts or structures, on the translation of member
// functions: elements read and stored by index and through a For-each binding, compound stores,
// appends of their kind, removals and swaps, the members of structure elements read and changed.
// Each program gives the general path's outcome with the translation on; a run dropped after
// changing such a member (an element of another type met, an index outside the Array) leaves it
// as the general path alone would, errors and their texts included.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class ThisArrayElementsTierTest : public ScriptRuntimeTest {};

// A track of Real speeds and text tags: filled into empty Arrays (their type told by the first
// append), walked through a binding with compound stores, stored by index, appended to, their
// texts' lengths read, elements removed and swapped.
#define TRACK_TYPE                                                                                           \
  u"Structure Track\n  Array speeds\n  Array tags\n  Integer laps := 0\nEndStruct\n"                           \
  u"Function Track::fill(Integer n)\n  For k := 1 To n\n    this.speeds += 0.5 * k\n"                            \
  u"    this.tags += \"t\" + String(k)\n  Next\nEndFunc\n"                                                     \
  u"Function Track::lap(Integer frame)\n  Real s := 0.0\n  For x | this.speeds[i]\n    x *= 1.5\n    s += x\n" \
  u"    this.speeds[i] -= 0.25 * frame\n  Next\n  Integer letters := 0\n"                                      \
  u"  For i := 0 To this.tags.GetLength() - 1\n    this.tags[i] += \"!\"\n"                                     \
  u"    letters += this.tags[i].GetLength()\n  Next\n  this.speeds += s\n  this.tags += \"z\" + this.tags[0]\n" \
  u"  this.speeds.Remove(0, 1)\n  this.tags.Swap(0, this.tags.GetLength() - 1)\n  this.laps += 1\n"            \
  u"  Return Integer(s * 10.0) % 100003 + letters\nEndFunc\n"                                                  \
  u"Function Track::named(Integer k)\n  this.tags[k % this.tags.GetLength()] := \"n\" + String(k)\n"          \
  u"  this.speeds[0] := k\n  Return this.tags[0].GetLength() + Integer(this.speeds[0])\nEndFunc\n"

const TierCase kTracksFromTheGeneralPath[] = {
    // On a structure of run's own: run stays on the general path (a member function's Arrays are
    // typed by the structure it is called on, and these are empty until fill), its calls translated.
    {TRACK_TYPE
     u"Function run(Integer n)\n  Track t\n  t.fill(n + 2)\n  Integer sum := 0\n  For k := 1 To 4\n"
     u"    sum := (sum + t.lap(k) + t.named(k)) % 1000003\n  Next\n"
     u"  Return sum * 100 + t.speeds.GetLength() * 10 + t.tags.GetLength() + t.laps\nEndFunc\n",
     true, {0, 1, 6}},
    // run stays on the general path (its Array mixes types): each call's stores, appends,
    // removals and swaps stay once it has come to its end.
    {TRACK_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Track t\n  t.fill(n + 3)\n"
     u"  Integer sum := 0\n  For k := 1 To 5\n    sum := (sum + t.lap(k) + t.named(k)) % 1000003\n  Next\n"
     u"  Return sum * 100 + t.speeds.GetLength() * 10 + t.tags.GetLength() + t.laps\nEndFunc\n",
     true, {0, 2, 7}},
    // An Integer at the end of the Reals and a number among the texts: each lap drops at it after
    // its stores before it (the Reals' and the texts'), which are given back, and the general path
    // makes the call once (fill still completes on its translation).
    {TRACK_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Track t\n  t.fill(n + 3)\n"
     u"  t.speeds += 7\n  t.tags += 5\n  Integer sum := 0\n  For k := 1 To 3\n    sum := (sum + t.lap(k)) % 1000003\n"
     u"  Next\n  Return sum * 100 + t.speeds.GetLength() * 10 + t.tags.GetLength() + t.laps\nEndFunc\n",
     true, {0, 4}},
};

TEST_F(ThisArrayElementsTierTest, RealAndTextMembersCalledFromTheGeneralPath) {
  ExpectMemberCallsAlike(kTracksFromTheGeneralPath);
}

// A level of foes, structures with Real, String and Integer members: walked through a binding,
// their members changed, read by index, the dead removed while walking by index.
#define LEVEL_TYPE                                                                                           \
  u"Structure Foe\n  String name := \"\"\n  Real x := 0.0\n  Real vx := 0.0\n  Integer hp := 0\nEndStruct\n"  \
  u"Structure Level\n  Array foes\n  Integer culled := 0\nEndStruct\n"                                          \
  u"Function Level::step(Integer frame)\n  Integer bounces := 0\n  For f | this.foes[i]\n    f.x += f.vx\n"   \
  u"    If (f.x < 0.0 || f.x > 20.0)\n      f.vx := 0.0 - f.vx\n      f.hp -= 2\n      bounces += 1\n"          \
  u"      f.name += \"+\"\n    EndIf\n    f.hp -= (frame + i) % 2\n  Next\n  Return bounces\nEndFunc\n"         \
  u"Function Level::cull()\n  Integer letters := 0\n  Integer i := 0\n  While i < this.foes.GetLength()\n"    \
  u"    If (this.foes[i].hp <= 0)\n      letters += this.foes[i].name.GetLength()\n"                             \
  u"      this.foes.Remove(i, 1)\n      this.culled += 1\n    Else\n      this.foes[i].x *= 0.5\n      i += 1\n" \
  u"    EndIf\n  EndWhile\n  If (this.foes.GetLength() > 1)\n    this.foes.Swap(0, 1)\n  EndIf\n"             \
  u"  Return letters\nEndFunc\n"                                                                                \
  u"Function spawn(Reference level, Integer n)\n  For k := 1 To n\n    Foe f\n    f.name := \"f\" + String(k)\n" \
  u"    f.x := 1.5 * k\n    f.vx := k % 3 - 1.25\n    f.hp := 2 + k % 5\n    level.foes += f\n  Next\nEndFunc\n"

const TierCase kLevels[] = {
    {LEVEL_TYPE
     u"Function run(Integer n)\n  Level level\n  spawn(level, n + 4)\n  Integer t := 0\n  For k := 1 To 6\n"
     u"    t := t * 7 + level.step(k) + level.cull()\n    t := t % 1000003\n  Next\n"
     u"  Integer left := level.foes.GetLength()\n  If (left > 0)\n    t += level.foes[0].hp * 10 + Integer(level.foes[0].x)\n"
     u"  EndIf\n  Return t * 100 + level.culled * 10 + left\nEndFunc\n",
     true, {0, 3, 9}},
    // A structure of another type whose x is an Integer, met after the walk has changed those
    // before it (and, on later calls, after removals): each call drops there, its changes given
    // back, and the general path makes it once; once it is culled the calls complete again.
    {LEVEL_TYPE
     u"Structure Stray\n  String name := \"s\"\n  Integer x := 3\n  Real vx := 0.5\n  Integer hp := 3\nEndStruct\n"
     u"Function run(Integer n)\n  Level level\n  spawn(level, n + 4)\n  Stray odd\n  level.foes += odd\n"
     u"  Integer t := 0\n  For k := 1 To 9\n    t := t * 7 + level.step(k) + level.cull()\n    t := t % 1000003\n  Next\n"
     u"  Return t * 100 + level.culled * 10 + level.foes.GetLength()\nEndFunc\n",
     true, {0, 5}},
};

TEST_F(ThisArrayElementsTierTest, StructureElementsOfMembers) { ExpectMemberCallsAlike(kLevels); }

// Member functions that declare a structure of their own, fill it and append it to an Array
// member of "this": the Array takes a copy (a later change of the variable stays out of it), on a
// structure of the run's own, on one the general path holds (the appends noted and given back by a
// drop), and dropped after the append where an element of another type is met.
#define SPAWN_TYPE                                                                                           \
  LEVEL_TYPE                                                                                                 \
  u"Structure Stray\n  String name := \"s\"\n  Integer x := 3\n  Real vx := 0.5\n  Integer hp := 2\nEndStruct\n" \
  u"Function Level::spawnHere(Integer n)\n  For k := 1 To n\n    Foe f\n    f.name := \"g\" + String(k)\n"     \
  u"    f.x := 0.5 * k\n    f.vx := 1.0 - k % 3\n    f.hp := 1 + k % 4\n    this.foes += f\n"                  \
  u"    f.hp += 100\n  Next\n  Return this.foes.GetLength()\nEndFunc\n"                                          \
  u"Function Level::spawnThenWalk(Integer k)\n  Foe f\n  f.hp := 4 + k\n  this.foes += f\n"                     \
  u"  For e | this.foes[i]\n    e.x += 0.5\n  Next\n  Return this.foes.GetLength()\nEndFunc\n"

#define SPAWN_LOOP                                                                                           \
  u"  Integer t := level.spawnHere(n + 3)\n  For k := 1 To 6\n"                                               \
  u"    t := t * 7 + level.step(k) + level.cull()\n    If (level.foes.GetLength() < 4)\n"                     \
  u"      t += level.spawnHere(3)\n    EndIf\n    t := t % 1000003\n  Next\n"                                 \
  u"  Integer left := level.foes.GetLength()\n  If (left > 0)\n    t += level.foes[0].hp * 10 + Integer(level.foes[0].x)\n" \
  u"  EndIf\n  Return t * 100 + level.culled * 10 + left\nEndFunc\n"

const TierCase kSpawningLevels[] = {
    // A level of the run's own, empty at the first call (the append tells the member's type).
    {SPAWN_TYPE u"Function run(Integer n)\n  Level level\n" SPAWN_LOOP, true, {0, 2, 7}},
    // A level that holds foes before the first call.
    {SPAWN_TYPE u"Function run(Integer n)\n  Level level\n  spawn(level, 2)\n" SPAWN_LOOP, true, {0, 5}},
    // run on the general path (its Array mixes types): the level is none of a run's own.
    {SPAWN_TYPE u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Level level\n" SPAWN_LOOP,
     true, {0, 4}},
    // The walk after the append meets a Stray, whose Integer x the translation does not take as a
    // Real: the call drops after its append, which is given back before the general path makes the
    // call again (one Foe more per call, not two).
    {SPAWN_TYPE
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Level level\n  Stray odd\n"
     u"  level.foes += odd\n  Real t := 0.0\n  For k := 1 To 3\n    t += level.spawnThenWalk(n) + level.spawnHere(n)\n"
     u"  Next\n  Return Integer(t * 10.0) * 1000 + level.foes.GetLength() * 10 + Integer(odd.x)\nEndFunc\n",
     true, {0, 2}},
    // The same with the level of the run's own: the whole run is redone on the general path.
    {SPAWN_TYPE
     u"Function run(Integer n)\n  Level level\n  Stray odd\n  level.foes += odd\n  Real t := 0.0\n"
     u"  For k := 1 To 3\n    t += level.spawnThenWalk(n) + level.spawnHere(n)\n  Next\n"
     u"  Return Integer(t * 10.0) * 1000 + level.foes.GetLength() * 10 + Integer(level.foes[0].x)\nEndFunc\n",
     true, {0, 2}},
    // A member of Integers that a structure is appended to: the general path's outcome.
    {SPAWN_TYPE
     u"Function run(Integer n)\n  Level level\n  level.foes += n\n  Return level.spawnHere(2) * 10 + level.foes[0]\nEndFunc\n",
     true, {0, 3}},
};

TEST_F(ThisArrayElementsTierTest, LocalStructuresAppendedToMembers) { ExpectMemberCallsAlike(kSpawningLevels); }

const TierCase kErrors[] = {
    // An index outside the Array after stores into Real and text elements, and an element member
    // read of a structure element that is not there: the general path's error. (The first runs
    // on its translation, the call after the fill taking the Arrays to hold what the fill
    // appended.)
    {TRACK_TYPE
     u"Function Track::past()\n  this.speeds[0] += 1.0\n  this.tags[0] := \"a\"\n"
     u"  Return Integer(this.speeds[this.speeds.GetLength()])\nEndFunc\n"
     u"Function run(Integer n)\n  Track t\n  t.fill(n + 2)\n  Return t.past()\nEndFunc\n",
     true, {0, 3}},
    {TRACK_TYPE
     u"Function Track::tagPast()\n  this.speeds[0] := 2.5\n  Return this.tags[this.tags.GetLength() + 1].GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array mixed\n  mixed += 1\n  mixed += \"x\"\n  Track t\n  t.fill(n + 2)\n"
     u"  Return t.tagPast()\nEndFunc\n",
     false, {1}},
    {LEVEL_TYPE
     u"Function Level::hpAt(Integer k)\n  this.foes[0].hp += 1\n  Return this.foes[k].hp\nEndFunc\n"
     u"Function run(Integer n)\n  Level level\n  spawn(level, 3)\n  Return level.hpAt(n) * 100 + level.foes[0].hp\nEndFunc\n",
     false, {1, 3, 8}},
};

TEST_F(ThisArrayElementsTierTest, ErrorsAreTheGeneralPaths) { ExpectTierCasesAlike(kErrors); }

}  // namespace

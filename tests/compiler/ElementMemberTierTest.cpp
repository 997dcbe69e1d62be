// Members of the elements of an Array of structures on the translation: structures of more members
// than an element first keeps entries for, every member read and stored in turn through the same
// element (each found once and kept), String members compared with literals where they stand, and
// elements moved, removed or replaced between two uses of a member (the kept member no longer
// the one there: found again). Every program gives the general path's outcome.
#include "CompiledProgramTest.h"

namespace {

class ElementMemberTierTest : public ScriptRuntimeTest {};

// Sparks of four Reals and an Integer, the pool reused by a cursor, every member of an element
// used in one statement after another.
#define SPARK_TYPES                                                                                      \
  u"Structure Spark\n  Real x := 0.0\n  Real y := 0.0\n  Real vx := 0.0\n  Real vy := 0.0\n" \
  u"  Integer life := 0\nEndStruct\n"
#define SPARK_POOL                                                                                          \
  u"  Array pool\n  For k := 0 To 11\n    Spark s\n    s.vx := k * 0.25 - 1.0\n    s.vy := (k + n) % 5 * 0.5\n" \
  u"    s.life := (k * 7 + n) % 6\n    pool += s\n  Next\n"

// Actors of String states and Integer members.
#define ACTOR_TYPES \
  u"Structure Npc\n  String name := \"\"\n  String state := \"idle\"\n  Integer hp := 50\n  Integer x := 0\nEndStruct\n"
#define ACTORS                                                                                              \
  u"  Array npcs\n  Array names := {\"ork\", \"elf\", \"imp\", \"bat\"}\n  For k := 0 To 3\n    Npc a\n" \
  u"    a.name := names[k]\n    a.x := k * 10 + n\n    npcs += a\n  Next\n"

const TierCase kElementMembers[] = {
    // Every member of the element read and written one after another, compounded with each other,
    // the dead ones' slots found by a cursor and given new values.
    {u"" SPARK_TYPES u"Function run(Integer n)\n" SPARK_POOL
     u"  Integer cursor := 0\n  Integer landed := 0\n  For frame := 1 To 30\n"
     u"    Integer tries := 0\n    While tries < 12 && pool[cursor].life > 0\n      cursor := (cursor + 1) % 12\n"
     u"      tries += 1\n    EndWhile\n    If (tries < 12)\n      pool[cursor].x := 5.0\n      pool[cursor].y := 0.5\n"
     u"      pool[cursor].vy := Real((frame + n) % 7) * 0.25\n      pool[cursor].life := 3 + frame % 4\n    EndIf\n"
     u"    For k := 0 To 11\n      If (pool[k].life > 0)\n        pool[k].x += pool[k].vx\n        pool[k].y += pool[k].vy\n"
     u"        pool[k].vy -= 0.125\n        pool[k].life -= 1\n        If (pool[k].y < 0.0)\n          pool[k].life := 0\n"
     u"          landed += 1\n        EndIf\n      EndIf\n    Next\n  Next\n  Real sum := 0.0\n"
     u"  For k := 0 To 11\n    sum += pool[k].x * 3.0 + pool[k].y + pool[k].vx + pool[k].vy + pool[k].life\n  Next\n"
     u"  Return Integer(sum * 16.0) + landed * 1000\nEndFunc\n",
     true, {0, 1, 4}},
    // Elements swapped and removed between two uses of the same member sites, and an element
    // put in before it: each use reads the member that is there now.
    {u"" SPARK_TYPES u"Function run(Integer n)\n" SPARK_POOL
     u"  Real t := 0.0\n  For i := 0 To 20\n    Integer k := i % pool.GetLength()\n    pool[k].x += pool[k].vx + pool[k].life\n"
     u"    pool[k].vy *= 0.5\n    If (i % 4 == n % 4)\n      pool.Swap(k, (k + 5) % pool.GetLength())\n    EndIf\n"
     u"    If (i % 7 == 3 && pool.GetLength() > 4)\n      pool.Remove(k, 1)\n    EndIf\n    If (i % 6 == 5)\n"
     u"      Spark fresh\n      fresh.x := i * 1.5\n      fresh.life := i\n      pool.Insert(k, fresh)\n    EndIf\n"
     u"    k := i % pool.GetLength()\n    t := t * 0.5 + pool[k].x + pool[k].vy + pool[k].life\n  Next\n"
     u"  Return Integer(t * 64.0) + pool.GetLength()\nEndFunc\n",
     true, {0, 1, 2, 3}},
    // String members compared with literals where they stand (equal, unequal, in order, in an
    // If and into a value), assigned literals and read into a variable that keeps its text after
    // the member changes.
    {u"" ACTOR_TYPES u"Function run(Integer n)\n" ACTORS
     u"  Integer total := 0\n  For tick := 1 To 12\n    For k := 0 To 3\n      String was := npcs[k].state\n"
     u"      If (npcs[k].state == \"idle\")\n        npcs[k].state := \"walk\"\n      ElseIf npcs[k].state == \"walk\"\n"
     u"        If ((tick + k + n) % 3 == 0)\n          npcs[k].state := \"fight\"\n        EndIf\n"
     u"      ElseIf npcs[k].state != \"fight\"\n        npcs[k].state := \"idle\"\n        npcs[k].hp := 50\n"
     u"      Else\n        npcs[k].hp -= 7\n        If (npcs[k].hp < 30)\n          npcs[k].state := \"sleep\"\n        EndIf\n"
     u"      EndIf\n      Integer moving := npcs[k].state == \"walk\"\n      Integer early := npcs[k].name < \"f\"\n"
     u"      npcs[k].x += moving * 2 + early\n      total += npcs[k].state.GetLength() * 3 + was.GetLength() + npcs[k].hp\n"
     u"    Next\n  Next\n  For k := 0 To 3\n    total += npcs[k].x * 7 + npcs[k].name.GetLength()\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 2}},
    // A String member compared after its element was moved by a Swap and replaced by a Remove,
    // and after the member was given a text longer than it held.
    {u"" ACTOR_TYPES u"Function run(Integer n)\n" ACTORS
     u"  Integer total := 0\n  For i := 0 To 9\n    Integer k := i % npcs.GetLength()\n"
     u"    If (npcs[k].name == \"imp\")\n      total += 100\n    EndIf\n    If (i % 3 == n % 3)\n"
     u"      npcs.Swap(k, (k + 1) % npcs.GetLength())\n    EndIf\n    If (npcs[k].name == \"imp\")\n      total += 10\n"
     u"    EndIf\n    If (i == 5 && npcs.GetLength() > 2)\n      npcs.Remove(k, 1)\n      k := k % npcs.GetLength()\n    EndIf\n"
     u"    If (npcs[k].name != \"elf\")\n      npcs[k].name := npcs[k].name + \"-a-much-longer-name\"\n    EndIf\n"
     u"    If (npcs[k].name == \"imp-a-much-longer-name\")\n      total += 1\n    EndIf\n"
     u"    total += npcs[k].name.GetLength()\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 2}},
    // Actors of seven members: states compared in order and given texts longer than they held,
    // elements swapped and removed between two uses of the same sites.
    {u"Structure Actor\n  String name := \"a\"\n  String state := \"idle\"\n  Integer hp := 9\n  Real x := 0.5\n"
     u"  Real vx := 0.25\n  Integer life := 2\n  Real y := 0.0\nEndStruct\n\n"
     u"Function run(Integer n)\n  Array cast\n  For k := 0 To n % 5 + 2\n    Actor a\n    a.name := \"n\" + String(k % 3)\n"
     u"    a.vx := k * 0.5 - 1.0\n    a.life := (k + n) % 4\n    cast += a\n  Next\n  Integer t := 0\n"
     u"  For i := 0 To n % 7 + 4\n    Integer k := (i * 3 + n) % cast.GetLength()\n    If (cast[k].state == \"idle\")\n"
     u"      cast[k].state := \"walk\"\n    ElseIf cast[k].state == \"walk\"\n      cast[k].state := \"fight\"\n"
     u"    ElseIf cast[k].state >= \"g\"\n      cast[k].state := \"idle-\" + cast[k].name + \"-for-a-longer-while\"\n"
     u"    Else\n      cast[k].state := \"idle\"\n    EndIf\n    cast[k].x += cast[k].vx\n    cast[k].y -= cast[k].x * 0.5\n"
     u"    cast[k].life -= 1\n    Integer walking := cast[k].state == \"walk\"\n    cast[k].hp += walking + cast[k].life\n"
     u"    If (i % 4 == n % 4)\n      cast.Swap(k, (k + 2) % cast.GetLength())\n    EndIf\n"
     u"    If (i % 5 == 3 && cast.GetLength() > 2)\n      cast.Remove(k, 1)\n      k := k % cast.GetLength()\n    EndIf\n"
     u"    t := (t * 3 + cast[k].hp + cast[k].state.GetLength() + Integer(cast[k].y * 4.0) + cast[k].life) % 100003\n"
     u"    If (cast[k].name != \"n1\")\n      t += 5\n    EndIf\n  Next\n  Return t + cast.GetLength()\nEndFunc\n\n",
     true, {0, 1, 3, 6}},
};

TEST_F(ElementMemberTierTest, MembersOfElementsKeptFoundAndFoundAgainAfterMoves) {
  ExpectTierCasesAlike(kElementMembers);
}

}  // namespace

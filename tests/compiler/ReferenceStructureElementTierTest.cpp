// One structure handed to a Reference parameter within a run of the translation, bound by turns to
// a structure variable of the caller and to an element of the caller's Array of structures: the
// callee reads, stores and compound-stores its members (String members included) and hands the
// Reference on, and the caller reads what landed. Each program gives the general path's outcome
// on two calls in a row with the translation on, and (unless marked) runs on the translation.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class ReferenceStructureElementTierTest : public ScriptRuntimeTest {};

const TwoCallCase kBindings[] = {
    // Edits on two stacks: applied through a Reference bound to a new structure variable, reverted
    // and applied again through one bound to the element on top of a stack, the kind a String
    // member compared by the callee.
    {u"Structure Edit\n  String kind := \"\"\n  Integer at := 0\n  Integer before := 0\n  Integer after := 0\nEndStruct\n"
     u"Function apply(Reference doc, Reference e)\n  If (e.kind == \"set\")\n    doc[e.at] := e.after\n"
     u"  ElseIf e.kind == \"add\"\n    doc[e.at] := doc[e.at] + e.after\n  Else\n    doc[e.at] := 0 - doc[e.at]\n  EndIf\n"
     u"EndFunc\n"
     u"Function revert(Reference doc, Reference e)\n  If (e.kind == \"add\")\n    doc[e.at] := doc[e.at] - e.after\n"
     u"  ElseIf e.kind == \"set\"\n    doc[e.at] := e.before\n  Else\n    doc[e.at] := 0 - doc[e.at]\n  EndIf\nEndFunc\n"
     u"Function run(Integer n)\n  Array doc\n  For k := 0 To 7\n    doc += k * 5 % 11\n  Next\n"
     u"  Array kinds := {\"set\", \"add\", \"neg\"}\n  Array undo\n  Array redo\n  Integer seed := 5\n  Integer total := 0\n"
     u"  For step := 1 To n\n    seed := (seed * 75 + 74) % 65537\n    Integer roll := seed % 10\n    If (roll < 6)\n"
     u"      Edit e\n      e.kind := kinds[seed / 10 % 3]\n      e.at := seed / 30 % 8\n      e.before := doc[e.at]\n"
     u"      e.after := seed % 23\n      apply(doc, e)\n      undo += e\n      If (undo.GetLength() > 5)\n        undo.Remove(0, 1)\n"
     u"      EndIf\n    ElseIf roll < 9\n      Integer last := undo.GetLength() - 1\n      If (last >= 0)\n"
     u"        revert(doc, undo[last])\n        redo += undo[last]\n        undo.Remove(last, 1)\n      EndIf\n    Else\n"
     u"      Integer top := redo.GetLength() - 1\n      If (top >= 0)\n        apply(doc, redo[top])\n"
     u"        undo += redo[top]\n        redo.Remove(top, 1)\n      EndIf\n    EndIf\n"
     u"    total := (total + doc[step % 8] * 7 + undo.GetLength() * 3 + redo.GetLength()) % 1000000\n  Next\n"
     u"  Return total\nEndFunc\n",
     {0, 1, 2, 40}},
    // A callee storing and compound-storing Integer, Real and String members through the
    // Reference, then handing it on to another that changes it again; the caller reads the
    // members of its variable and of its elements after each call.
    {u"Structure Unit\n  Integer hp := 10\n  Real speed := 1.5\n  String name := \"u\"\nEndStruct\n"
     u"Function rename(Reference u, Integer k)\n  u.name := u.name + \"-\"\n  u.hp += k\n  u.speed := u.speed * 0.5\n"
     u"  Return u.name.GetLength()\nEndFunc\n"
     u"Function hurt(Reference u, Integer by)\n  u.hp -= by\n  u.speed += 0.25\n  u.name += \"!\"\n"
     u"  If (u.hp < 0)\n    u.hp := 10\n    Return rename(u, by)\n  EndIf\n  Return u.hp\nEndFunc\n"
     u"Function run(Integer n)\n  Array units\n  For i := 1 To 4\n    Unit u\n    u.hp := i * 3\n    units += u\n  Next\n"
     u"  Unit lead\n  Integer total := 0\n  For t := 1 To n\n    total += hurt(units[t % 4], t % 5) * 10\n"
     u"    total += hurt(lead, 2)\n    total += units[t % 4].hp + Integer(units[t % 4].speed * 4.0) + units[t % 4].name.GetLength()\n"
     u"    total += lead.hp * 100 + lead.name.GetLength()\n  Next\n"
     u"  Return total + units[1].hp + Integer(lead.speed * 8.0)\nEndFunc\n",
     {0, 1, 3, 12}},
};

TEST_F(ReferenceStructureElementTierTest, VariableAndElementByTurns) { ExpectTwoCallCasesAlike(kBindings); }

const TwoCallCase kReshapesAndErrors[] = {
    // A callee given the Array and one of its elements appends to the Array, then changes the
    // element it holds: the change lands in that element, wherever the append left it.
    {u"Structure Slot\n  Integer v := 0\nEndStruct\n"
     u"Function grow(Reference list, Reference s)\n  Slot extra\n  extra.v := s.v + 1\n  list += extra\n"
     u"  s.v += 100\n  Return list.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array list\n  Slot first\n  list += first\n  Integer total := 0\n"
     u"  For i := 1 To n\n    total += grow(list, list[i % list.GetLength()])\n  Next\n"
     u"  For k := 0 To list.GetLength() - 1\n    total += list[k].v * (k + 1)\n  Next\n  Return total\nEndFunc\n",
     {0, 1, 6}, {}, false},
    // A callee given the Array and one of its elements removes that element, then reads the
    // Reference: the general path's error, whatever the translation did before.
    {u"Structure Slot\n  Integer v := 3\nEndStruct\n"
     u"Function cut(Reference list, Reference s)\n  list.Remove(0, 1)\n  Return s.v\nEndFunc\n"
     u"Function run(Integer n)\n  Array list\n  For k := 1 To 3\n    Slot s\n    list += s\n  Next\n"
     u"  If (n > 0)\n    Return cut(list, list[0])\n  EndIf\n  Return list.GetLength()\nEndFunc\n",
     {0}, {1}, false},
    // An element past the end given to the Reference: the general path's error.
    {u"Structure Cell\n  Integer hits := 0\n  String tag := \"c\"\nEndStruct\n"
     u"Function poke(Reference c, Integer by)\n  c.hits += by\n  c.tag += \"+\"\n  Return c.hits\nEndFunc\n"
     u"Function run(Integer n)\n  Array cells\n  For i := 0 To 3\n    Cell c\n    cells += c\n  Next\n  Integer total := 0\n"
     u"  For i := 1 To 12\n    total += poke(cells[i % 4], i) * 10 + cells[i % 4].tag.GetLength()\n  Next\n"
     u"  If (n > 0)\n    total += poke(cells[n], 9)\n  EndIf\n  Return total + cells[1].hits\nEndFunc\n",
     {0, 1, 3}, {4, 9}, false},
    // A callee storing into the element, then throwing past run for some arguments.
    {u"Structure Cell\n  Integer hits := 0\n  String tag := \"c\"\nEndStruct\n"
     u"Function poke(Reference c, Integer limit)\n  c.hits += 1\n  c.tag += \"+\"\n"
     u"  If (c.hits > limit)\n    Throw (c.hits, c.tag)\n  EndIf\n  Return c.hits\nEndFunc\n"
     u"Function run(Integer n)\n  Array cells\n  For i := 0 To 3\n    Cell c\n    cells += c\n  Next\n  Integer total := 0\n"
     u"  For i := 1 To 12\n    total += poke(cells[i % 4], 99) * 10 + cells[i % 4].tag.GetLength()\n  Next\n"
     u"  If (n == 2)\n    total += poke(cells[1], 2)\n  EndIf\n  Return total + cells[1].hits\nEndFunc\n",
     {0, 1}, {2}, false},
};

TEST_F(ReferenceStructureElementTierTest, ReshapedArraysThrowsAndMissingElements) { ExpectTwoCallCasesAlike(kReshapesAndErrors); }

}  // namespace

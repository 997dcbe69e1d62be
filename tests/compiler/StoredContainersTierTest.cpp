// Stores the translation takes whole: a member of a structure variable given a value that reads
// its other members, and one Array variable given another (a copy of its elements, whatever they
// are); and the String and Real members of structures kept in a Hash, read by their declared types;
// structures inserted into an Array, and members of an Array's elements read before the code that
// tells their type. Each program gives the general path's outcome with the translation on, and
// runs on it where it says so.
#include "CompiledProgramTest.h"

namespace {

class StoredContainersTierTest : public ScriptRuntimeTest {};

#define TALK_TYPE                                                                                  \
  u"Structure Talk\n  String speaker := \"\"\n  String line := \"\"\n  Integer reward := 0\n"      \
  u"  Real weight := 0.5\nEndStruct\n"

const TierCase kMembersReadWhileStored[] = {
    // String, Integer and Real members stored from expressions over the structure's other members
    // (and over the member itself), then appended and read back through the Array.
    {TALK_TYPE
     u"Function run(Integer n)\n  Array nodes\n  For k := 0 To n\n    Talk t\n    t.speaker := \"elder\"\n"
     u"    t.line := \"Tell me about \" + t.speaker + \" now\"\n    t.reward := t.line.GetLength() + k\n"
     u"    t.weight := t.weight * Real(t.reward) + 0.25\n    t.line := t.line + t.speaker\n    nodes += t\n  Next\n"
     u"  Integer total := 0\n  For k := 0 To n\n"
     u"    total += nodes[k].line.GetLength() * 3 + nodes[k].reward + Integer(nodes[k].weight)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 4}},
    // Two structure variables in one statement, a Hash's element beside them, and a member given
    // a comparison of two others.
    {TALK_TYPE
     u"Function run(Integer n)\n  Talk a\n  Talk b\n  Hash h\n  h[\"k\"] := 3\n  Integer total := 0\n"
     u"  For i := 1 To n\n    a.reward := b.reward + a.reward + h[\"k\"] + i\n"
     u"    b.line := a.speaker + String(b.reward) + b.line.Left(2)\n    b.reward := a.reward % 7\n"
     u"    a.speaker := b.line.Right(1)\n    a.weight := b.weight + Real(a.reward > b.reward)\n"
     u"    total += a.reward + b.line.GetLength() + Integer(a.weight)\n  Next\n  Return total\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(StoredContainersTierTest, MembersReadWhileAnotherIsStored) { ExpectTierCasesAlike(kMembersReadWhileStored); }

const TierCase kArraysAssigned[] = {
    // Integers, Reals and texts: the destination a copy, the source changed after it unchanged,
    // an Array given itself.
    {u"Function run(Integer n)\n  Array a\n  Array b\n  Array r\n  Array s\n  Array t\n  Array u\n"
     u"  For i := 0 To n\n    b += i * 3\n    s += i * 0.5\n    u += String(i)\n  Next\n"
     u"  a := b\n  r := s\n  t := u\n  b[0] := 99\n  s += 7.5\n  u[0] := \"changed\"\n  a := a\n"
     u"  Integer total := a.GetLength() * 1000 + a[0] + b[0] + t[0].GetLength() * 10 + t.GetLength()\n"
     u"  For i := 0 To n\n    total += a[i] + Integer(r[i] * 4.0) + t[i].GetLength()\n  Next\n"
     u"  Return total + r.GetLength() * 100\nEndFunc\n",
     true, {0, 5}},
    // A grid of rows built again each pass and given to the old one.
    {u"Function run(Integer n)\n  Array grid\n  For y := 0 To 3\n    Array row\n    For x := 0 To 3\n"
     u"      row += (x + y) % 2\n    Next\n    grid += row\n  Next\n  Integer moved := 0\n"
     u"  For pass := 1 To n\n    Array fresh\n    For y := 0 To 3\n      Array row\n      For x := 0 To 3\n"
     u"        row += grid[(y + 1) % 4][x] + grid[y][(x + 3) % 4]\n      Next\n      fresh += row\n    Next\n"
     u"    grid := fresh\n    fresh[0][0] := 50\n    moved += grid[0][0] + grid[3][3]\n  Next\n"
     u"  Return moved * 100 + grid[1][2] + grid.GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
    // Rows of Reals, and structures: each copied, the old ones gone, the copies changed apart from
    // the Array they came from.
    {TALK_TYPE
     u"Function run(Integer n)\n  Array units\n  Array shades\n  For k := 0 To 2\n    Talk t\n    t.reward := k\n"
     u"    units += t\n    Array row\n    row += k * 0.5\n    shades += row\n  Next\n  Integer total := 0\n"
     u"  For turn := 1 To n\n    Array loaded\n    Array dimmed\n    For k := 0 To 2\n      Talk t\n"
     u"      t.reward := units[k].reward + turn\n      t.line := units[k].line + \"x\"\n      loaded += t\n"
     u"      Array row\n      row += shades[k][0] * 0.5\n      dimmed += row\n    Next\n    units := loaded\n"
     u"    shades := dimmed\n    loaded[0].reward := 1000\n    dimmed[0][0] := 9.0\n"
     u"    total += units[0].reward + units[2].line.GetLength() + Integer(shades[2][0] * 100.0)\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 5}},
};

TEST_F(StoredContainersTierTest, ArraysGivenOtherArrays) { ExpectTierCasesAlike(kArraysAssigned); }

#define WARE_TYPES                                                                                 \
  u"Structure Ware\n  String name := \"\"\n  Integer price := 0\n  Real weight := 0.5\nEndStruct\n" \
  u"Structure Crate\n  Integer size := 2\n  String name := \"crate\"\n  Real weight := 4.0\nEndStruct\n"

const TierCase kMembersOfHashElements[] = {
    // Structures of two types in one Hash, read by For-each over its values, by position and by
    // key: String members by their methods and in comparisons, Real members in arithmetic, Integer
    // members changed beside them.
    {WARE_TYPES
     u"Function run(Integer n)\n  Hash wares\n  For k := 0 To n\n    Ware w\n    w.name := \"x\" + String(k)\n"
     u"    w.price := k\n    w.weight := k * 0.25\n    wares[w.name] := w\n  Next\n  Crate c\n  wares[\"box\"] := c\n"
     u"  Integer worth := 0\n  Real heavy := 0.0\n  For w | wares[k]\n"
     u"    worth += w.name.GetLength() + w.name.Find(\"1\") + k\n    heavy += w.weight\n  Next\n"
     u"  For k := 0 To wares.GetLength() - 1\n    heavy += wares[k].weight * 2.0\n    If (wares[k].name == \"x3\")\n"
     u"      worth += 100\n    EndIf\n  Next\n  For k := 0 To n\n    String key := \"x\" + String(k)\n"
     u"    wares[key].price += wares[\"box\"].size\n"
     u"    worth += wares[key].price + wares[key].name.Left(1).GetLength()\n  Next\n"
     u"  Return worth + Integer(heavy) + Integer(wares[\"box\"].weight)\nEndFunc\n",
     true, {0, 4}},
    // A member name declared of two types by two structures is read as an Integer: an element
    // whose member holds a text drops the run, and the general path reads it.
    {u"Structure Tag\n  String label := \"t\"\nEndStruct\nStructure Count\n  Integer label := 3\nEndStruct\n"
     u"Function run(Integer n)\n  Hash h\n  Tag t\n  Count c\n  h[\"c\"] := c\n  If (n > 1)\n    h[\"t\"] := t\n  EndIf\n"
     u"  Integer total := 0\n  For e | h[k]\n    total += e.label.GetLength() + k\n  Next\n  Return total + n\nEndFunc\n",
     false, {2}},
};

TEST_F(StoredContainersTierTest, TypedMembersOfStructuresInAHash) { ExpectTierCasesAlike(kMembersOfHashElements); }

#define ENTRY_TYPE u"Structure Entry\n  String name := \"\"\n  Integer score := 0\n  Real ratio := 0.5\nEndStruct\n"

const TierCase kStructuresInserted[] = {
    // A board kept in order by Insert (at the front, in the middle, at the end; a negative index
    // at the front) and held to five by Remove; the copies inserted stay apart from the variable.
    {ENTRY_TYPE
     u"Function run(Integer n)\n  Array board\n  Integer seed := 7\n  Integer total := 0\n  For round := 1 To n\n"
     u"    seed := (seed * 75 + 74) % 65537\n    Entry e\n    e.name := \"p\" + String(seed % 9)\n"
     u"    e.score := seed % 100\n    e.ratio := e.score * 0.25\n    Integer at := board.GetLength()\n    While at > 0\n"
     u"      If (board[at - 1].score >= e.score)\n        Break\n      EndIf\n      at -= 1\n    EndWhile\n"
     u"    If (at == 0 && round % 4 == 0)\n      at := -3\n    EndIf\n    board.Insert(at, e)\n    e.score := 1000\n"
     u"    If (board.GetLength() > 5)\n      board.Remove(5, 1)\n    EndIf\n"
     u"    total := (total * 3 + board[0].score + board[board.GetLength() - 1].name.GetLength() +\n"
     u"              Integer(board[0].ratio)) % 100003\n  Next\n  Return total + board.GetLength()\nEndFunc\n",
     true, {0, 1, 30}},
    // Members of the elements read before the append that tells their type, in code order.
    {ENTRY_TYPE
     u"Function run(Integer n)\n  Array list\n  Integer total := 0\n  Real part := 0.0\n  For i := 0 To n\n"
     u"    If (list.GetLength() > 0)\n      total += list[list.GetLength() - 1].score + list[0].name.GetLength()\n"
     u"      part += list[0].ratio\n      list[0].score += 2\n    EndIf\n    Entry e\n    e.score := i\n"
     u"    e.name := \"n\" + String(i)\n    list += e\n  Next\n  Return total + Integer(part) + list[0].score\nEndFunc\n",
     true, {0, 1, 9}},
    // An index past the end leaves the general path's empty slots: that run is the general path's.
    {ENTRY_TYPE
     u"Function run(Integer n)\n  Array board\n  Entry e\n  e.score := n\n  board.Insert(n, e)\n"
     u"  Return board.GetLength()\nEndFunc\n",
     false, {3}},
};

TEST_F(StoredContainersTierTest, StructuresInsertedAndReadBeforeTheirTypeIsTold) {
  ExpectTierCasesAlike(kStructuresInserted);
}

}  // namespace

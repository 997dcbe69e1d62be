// Arrays of structures handed to Reference parameters within a run of the translation: the callee
// reads, stores and compound-stores the elements' members, calls their member functions, tells the
// Array's length, appends and removes, on the caller's own Array. Each program gives the general
// path's outcome on two calls in a row with the translation on, and runs on the translation.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class ReferenceStructureArrayTierTest : public ScriptRuntimeTest {};

const TwoCallCase kTrees[] = {
    // A search tree of structures kept in an Array, filled through a Reference parameter by
    // insertion and walked by recursive functions that take the Array by Reference.
    {u"Structure Node\n  Integer value := 0\n  Integer left := -1\n  Integer right := -1\nEndStruct\n"
     u"Function insert(Reference nodes, Integer v)\n  Node node\n  node.value := v\n  nodes += node\n"
     u"  Integer added := nodes.GetLength() - 1\n  If (added == 0)\n    Return 0\n  EndIf\n  Integer at := 0\n"
     u"  While 1\n    If (v < nodes[at].value)\n      If (nodes[at].left < 0)\n        nodes[at].left := added\n"
     u"        Return 0\n      EndIf\n      at := nodes[at].left\n    Else\n      If (nodes[at].right < 0)\n"
     u"        nodes[at].right := added\n        Return 0\n      EndIf\n      at := nodes[at].right\n    EndIf\n"
     u"  EndWhile\nEndFunc\n"
     u"Function weight(Reference nodes, Integer at, Integer depth)\n  If (at < 0)\n    Return 0\n  EndIf\n"
     u"  Integer sum := nodes[at].value % 100 * depth\n  sum += weight(nodes, nodes[at].left, depth + 1)\n"
     u"  sum += weight(nodes, nodes[at].right, depth + 1)\n  Return sum\nEndFunc\n"
     u"Function height(Reference nodes, Integer at)\n  If (at < 0)\n    Return 0\n  EndIf\n"
     u"  Integer a := height(nodes, nodes[at].left)\n  Integer b := height(nodes, nodes[at].right)\n"
     u"  If (a > b)\n    Return a + 1\n  EndIf\n  Return b + 1\nEndFunc\n"
     u"Function run(Integer n)\n  Array nodes\n  Integer seed := 17\n  For i := 1 To n\n"
     u"    seed := (seed * 75 + 74) % 65537\n    insert(nodes, seed % 500)\n  Next\n  Integer total := 0\n"
     u"  For pass := 1 To 3\n    nodes[pass % n].value += 1\n"
     u"    total := total + weight(nodes, 0, 1) * 100 + height(nodes, 0)\n  Next\n  Return total\nEndFunc\n",
     {1, 2, 40}},
};

TEST_F(ReferenceStructureArrayTierTest, TreeInAnArrayWalkedByRecursion) { ExpectTwoCallCasesAlike(kTrees); }

const TwoCallCase kCallees[] = {
    // A callee storing, compound-storing and calling member functions on the caller's elements,
    // which the caller reads after each call.
    {u"Structure Unit\n  Integer hp := 10\n  Real speed := 1.5\n  String name := \"u\"\nEndStruct\n"
     u"Function Unit::hurt(Integer by)\n  this.hp -= by\n  Return this.hp\nEndFunc\n"
     u"Function tick(Reference units, Integer t)\n  Integer alive := 0\n  For k := 0 To units.GetLength() - 1\n"
     u"    units[k].hp += t % 3\n    units[k].speed *= 1.25\n    units[k].name += \"!\"\n"
     u"    If (units[k].hurt(k % 4) > 0)\n      alive += 1\n    Else\n      units[k].hp := 10 + t\n    EndIf\n  Next\n"
     u"  Return alive\nEndFunc\n"
     u"Function run(Integer n)\n  Array units\n  For i := 1 To 5\n    Unit u\n    u.hp := i * 2\n    units += u\n  Next\n"
     u"  Integer total := 0\n  For t := 1 To n\n    total += tick(units, t) * 1000\n"
     u"    total += units[t % 5].hp + Integer(units[t % 5].speed) % 97 + units[t % 5].name.GetLength()\n  Next\n"
     u"  Return total\nEndFunc\n",
     {0, 1, 7}},
    // A callee appending to the caller's Array and removing from it, the caller's element members
    // read past the removal.
    {u"Structure Item\n  Integer id := 0\n  Integer count := 1\nEndStruct\n"
     u"Function add(Reference items, Integer id)\n  Item item\n  item.id := id\n  items += item\n"
     u"  Return items.GetLength()\nEndFunc\n"
     u"Function drop(Reference items, Integer id)\n  For k := 0 To items.GetLength() - 1\n"
     u"    If (items[k].id == id)\n      items.Remove(k)\n      Return 1\n    EndIf\n  Next\n  Return 0\nEndFunc\n"
     u"Function run(Integer n)\n  Array items\n  Integer total := 0\n  For i := 1 To n\n    total += add(items, i % 7)\n"
     u"    items[items.GetLength() - 1].count += i\n    If (i % 3 == 0)\n      total += drop(items, (i * 5) % 7) * 100\n"
     u"    EndIf\n  Next\n  For k := 0 To items.GetLength() - 1\n    total += items[k].id * 10 + items[k].count\n  Next\n"
     u"  Return total\nEndFunc\n",
     {0, 1, 3, 20}},
};

TEST_F(ReferenceStructureArrayTierTest, CalleeChangesWhatTheCallerReads) { ExpectTwoCallCasesAlike(kCallees); }

const TwoCallCase kThrowsAndTypes[] = {
    // A callee storing into the caller's elements, then throwing: caught in the caller, which reads
    // the stored member after; uncaught past run for some arguments, so the general path makes the
    // whole call again from the start and throws there.
    {u"Structure Cell\n  Integer v := 0\n  Integer hits := 0\nEndStruct\n"
     u"Function poke(Reference cells, Integer at, Integer limit)\n  cells[at].hits += 1\n  cells[at].v := at * 3\n"
     u"  If (cells[at].hits > limit)\n    Throw (cells[at].hits, \"full\")\n  EndIf\n  Integer v := cells[at].v\n  Return v\nEndFunc\n"
     u"Function run(Integer n)\n  Array cells\n  For i := 0 To 3\n    Cell c\n    cells += c\n  Next\n  Integer total := 0\n"
     u"  For i := 1 To 12\n    Try\n      total += poke(cells, i % 4, 2)\n    Catch (Integer e, String t)\n"
     u"      total += 1000 * e + t.GetLength() + cells[i % 4].hits\n    EndTry\n  Next\n"
     u"  If (n > 1)\n    total += poke(cells, 1, n - 5)\n  EndIf\n  Return total + cells[1].hits\nEndFunc\n",
     {0, 1, 9}, {2, 3}},
    // One function given Arrays of two structure types by turns, through two callers, and
    // the types of both Arrays read after.
    {u"Structure A\n  Integer x := 1\n  Integer y := 2\nEndStruct\n"
     u"Structure B\n  Integer y := 5\n  Real w := 0.5\n  Integer x := 7\nEndStruct\n"
     u"Function sumX(Reference list)\n  Integer s := 0\n  For k := 0 To list.GetLength() - 1\n"
     u"    list[k].x += 1\n    s += list[k].x * 10 + list[k].y\n  Next\n  Return s\nEndFunc\n"
     u"Function ofA(Reference list)\n  Return sumX(list)\nEndFunc\n"
     u"Function ofB(Reference list)\n  Return sumX(list) + Integer(list[0].w * 4.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Array as\n  Array bs\n  For i := 1 To 3\n    A a\n    a.y := i\n    as += a\n"
     u"    B b\n    b.x := i * 2\n    bs += b\n  Next\n  Integer total := 0\n  For i := 1 To n\n"
     u"    total += ofA(as) + ofB(bs) * 3\n    total += sumX(as) + sumX(bs)\n  Next\n"
     u"  Return total + as[2].x * 100 + bs[2].x\nEndFunc\n",
     {0, 1, 4}},
};

TEST_F(ReferenceStructureArrayTierTest, ThrowsAfterStoresAndTwoStructureTypes) { ExpectTwoCallCasesAlike(kThrowsAndTypes); }

const TwoCallCase kSwapsAndTexts[] = {
    // A quick sort through a Reference parameter: elements exchanged by Swap (indices past the end,
    // below 0 or the same exchange nothing), ordered by an Integer member then a String member, and
    // String members told equal or not to a text held in a variable (same length, other length,
    // empty), the members read again after each exchange and after a call that exchanged them.
    {u"Structure Entry\n  String name := \"\"\n  Integer score := 0\nEndStruct\n"
     u"Function before(Reference list, Integer a, Integer b)\n  If (list[a].score != list[b].score)\n"
     u"    Return list[a].score > list[b].score\n  EndIf\n  Return list[a].name < list[b].name\nEndFunc\n"
     u"Function sortPart(Reference list, Integer low, Integer high)\n  If (low >= high)\n    Return 0\n  EndIf\n"
     u"  Integer i := low\n  For j := low To high - 1\n    If (before(list, j, high))\n      list.Swap(i, j)\n"
     u"      i += 1\n    EndIf\n  Next\n  list.Swap(i, high)\n  sortPart(list, low, i - 1)\n  sortPart(list, i + 1, high)\n"
     u"  Return 0\nEndFunc\n"
     u"Function count(Reference list, String name)\n  Integer same := 0\n  For k := 0 To list.GetLength() - 1\n"
     u"    If (list[k].name == name && list[k].score >= 0)\n      same += 1\n    EndIf\n"
     u"    Integer other := name != list[k].name\n    same += other * 100\n  Next\n  Return same\nEndFunc\n"
     u"Function run(Integer n)\n  Array names := {\"ab\", \"ac\", \"abc\", \"\", \"b\", \"ab\"}\n  Array list\n"
     u"  For i := 0 To n\n    Entry e\n    e.name := names[i % 6]\n    e.score := i * 7 % 5\n    list += e\n  Next\n"
     u"  list.Swap(0, n + 5)\n  list.Swap(-1, 0)\n  list.Swap(0, 0)\n  Integer total := list[0].score\n"
     u"  list.Swap(0, n)\n  total += list[0].score * 3 + list[n].name.GetLength()\n  sortPart(list, 0, n)\n"
     u"  For k := 0 To n\n    total := (total * 31 + list[k].score * 7 + list[k].name.GetLength()) % 1000003\n  Next\n"
     u"  For k := 0 To 5\n    String name := names[k]\n    total := total * 3 + count(list, name)\n  Next\n"
     u"  Return total % 1000003\nEndFunc\n",
     {0, 1, 2, 11}},
    // Swap on the run's own Arrays of texts and Integers (indices past the end exchange nothing),
    // each read after.
    {u"Function run(Integer n)\n  Array texts := {\"x\", \"yy\", \"x\", \"zzz\"}\n  Array ints := {1, 2, 3, 4}\n"
     u"  Integer total := 0\n  For i := 0 To n\n    Integer a := i % 5\n    Integer b := (i * 3) % 4\n"
     u"    texts.Swap(a, b)\n    ints.Swap(b, a)\n    String s := texts[b]\n    If (texts[a % 4] == s)\n"
     u"      total += 1\n    EndIf\n  Next\n"
     u"  For k := 0 To 3\n    total := total * 10 + ints[k] + texts[k].GetLength() * 5\n  Next\n"
     u"  Return total\nEndFunc\n",
     {0, 3, 9}},
};

TEST_F(ReferenceStructureArrayTierTest, SwapsAndStringMemberCompares) { ExpectTwoCallCasesAlike(kSwapsAndTexts); }

const TwoCallCase kQueues[] = {
    // A queue of structures: a callee reads the front element's member and removes it (one
    // element, by count), the caller reading the new front's members and a String member after.
    {u"Structure Event\n  Integer score := 0\n  String name := \"e\"\nEndStruct\n"
     u"Function take(Reference board)\n  Integer s := board[0].score\n  board.Remove(0, 1)\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Array board\n  For i := 1 To n + 3\n    Event e\n    e.score := i * 3\n"
     u"    e.name += \"x\"\n    board += e\n  Next\n  Integer total := 0\n  For i := 1 To n\n    total += take(board)\n"
     u"    total += board[0].score * 10 + board[1].name.GetLength()\n  Next\n  Return total + board.GetLength()\nEndFunc\n",
     {0, 1, 5}},
    // One callee appending a structure given by value, another taking from the front, the caller
    // reading the last and the first element after each.
    {u"Structure Event\n  Integer score := 0\n  Real at := 0.5\nEndStruct\n"
     u"Function push(Reference board, Event e)\n  board += e\n  Return board.GetLength()\nEndFunc\n"
     u"Function pop(Reference board)\n  Integer s := board[0].score\n  board.Remove(0, 1)\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  Array board\n  Integer total := 0\n  For i := 1 To n\n    Event e\n    e.score := i\n"
     u"    e.at := i * 0.25\n    total += push(board, e)\n    If (i % 3 == 0)\n      total += pop(board) * 7\n    EndIf\n"
     u"    total += board[board.GetLength() - 1].score + Integer(board[0].at * 4.0)\n  Next\n"
     u"  Return total + board.GetLength()\nEndFunc\n",
     {0, 1, 5, 20}},
    // The removal made two calls down, and on a global Array handed to the callee.
    {u"Structure Event\n  Integer score := 0\nEndStruct\n"
     u"Function drop(Reference b, Integer at)\n  b.Remove(at, 1)\nEndFunc\n"
     u"Function take(Reference b)\n  Integer s := b[0].score\n  drop(b, 0)\n  Return s + b.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array board\n  For i := 1 To n + 3\n    Event e\n    e.score := i * 3\n    board += e\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += take(board)\n    total += board[0].score * 10\n  Next\n"
     u"  Return total + board.GetLength()\nEndFunc\n",
     {0, 1, 5}},
    {u"Structure Event\n  Integer score := 0\nEndStruct\nArray board\n"
     u"Function take(Reference b)\n  Integer s := b[0].score\n  b.Remove(0, 1)\n  Return s\nEndFunc\n"
     u"Function run(Integer n)\n  board.Remove(0)\n  For i := 1 To n + 3\n    Event e\n    e.score := i * 3\n    board += e\n  Next\n"
     u"  Integer total := 0\n  For i := 1 To n\n    total += take(board)\n    total += board[0].score * 10\n  Next\n"
     u"  Return total + board.GetLength()\nEndFunc\n",
     {0, 1, 5}},
    // Remove of one argument runs to the end: the caller's read of the front after it meets no
    // element (uncaught, the general path's error), and a removal past the end removes nothing.
    // A structure of another type appended by a callee is read by member name.
    {u"Structure Event\n  Integer score := 0\nEndStruct\nStructure Other\n  Integer score := 0\nEndStruct\n"
     u"Function take(Reference board, Integer at)\n  board.Remove(at)\n  Return board.GetLength()\nEndFunc\n"
     u"Function pop(Reference board)\n  board.Remove(0, 1)\n  Return board[0].score\nEndFunc\n"
     u"Function other(Reference board)\n  Other o\n  o.score := 9\n  board += o\n  Return board.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array board\n  For i := 1 To 3\n    Event e\n    e.score := i\n    board += e\n  Next\n"
     u"  Integer total := 0\n  If (n >= 10)\n    total += take(board, n - 10) + board[0].score\n    Return total\n  EndIf\n"
     u"  If (n == 7)\n    total += other(board) + board[3].score\n  EndIf\n"
     u"  For i := 1 To n\n    total += pop(board)\n  Next\n  Return total + board.GetLength()\nEndFunc\n",
     {0, 1, 2, 11, 12, 13, 17}, {3, 4, 7, 10}},
};

TEST_F(ReferenceStructureArrayTierTest, CalleeTakesFromOrAddsToAQueue) { ExpectTwoCallCasesAlike(kQueues); }

}  // namespace

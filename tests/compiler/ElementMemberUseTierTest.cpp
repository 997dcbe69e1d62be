// Members of the elements of an Array of structures read on the translation for the op right
// after them: Integers compared, added and subtracted, joined by "&&" and "||" on values of
// either sign and zero, Strings compared with the texts of variables, the index read from the
// variable that holds it. Between two reads
// of the same element's members, or between a read and the comparison that takes it, the
// element is swapped away, removed, replaced by a store of another structure, given a member of
// another type, or the Array is changed by a callee: each read takes what is there now.
// Every program gives the general path's outcome.
#include "CompiledProgramTest.h"

namespace {

class ElementMemberUseTierTest : public ScriptRuntimeTest {};

// Entrants of Integer, Real and String members, and a quick sort of them given by Reference that
// compares two members of one element in a row.
#define ENTRANT_TYPES                                                                                        \
  u"Structure Entrant\n  String name := \"e\"\n  Integer score := 0\n  Integer time := 0\n  Real pace := 0.5\n" \
  u"EndStruct\n\n"
#define ENTRANT_SORT                                                                                              \
  u"Function rankSort(Reference board, Integer low, Integer high)\n  While low < high\n"                        \
  u"    Integer pivotScore := board[high].score\n    Integer pivotTime := board[high].time\n    Integer i := low\n" \
  u"    For j := low To high - 1\n"                                                                              \
  u"      If (board[j].score > pivotScore || (board[j].score == pivotScore && board[j].time < pivotTime))\n"     \
  u"        board.Swap(i, j)\n        i += 1\n      EndIf\n    Next\n    board.Swap(i, high)\n"                  \
  u"    If (i - low < high - i)\n      rankSort(board, low, i - 1)\n      low := i + 1\n    Else\n"             \
  u"      rankSort(board, i + 1, high)\n      high := i - 1\n    EndIf\n  EndWhile\nEndFunc\n\n"
#define ENTRANT_BOARD                                                                                            \
  u"  Array board\n  For k := 0 To n % 9 + 3\n    Entrant e\n    e.score := (k * 37 + n) % 11 - 5\n"          \
  u"    e.time := (k * 13 + n) % 7 - 3\n    e.pace := k * 0.25 - 1.0\n    e.name := \"e\" + String(k)\n" \
  u"    board += e\n  Next\n"

const TierCase kMemberUses[] = {
    // Sorted again and again by Reference with members changed between the sorts (ties among
    // scores, negative times), every member of an element read for a comparison, an addition, a
    // subtraction and the logical operators.
    {u"" ENTRANT_TYPES ENTRANT_SORT u"Function run(Integer n)\n" ENTRANT_BOARD
     u"  Integer t := 0\n  For round := 0 To 6\n    rankSort(board, 0, board.GetLength() - 1)\n"
     u"    Integer k := (round + n) % board.GetLength()\n    Integer both := board[k].score && board[k].time\n"
     u"    Integer either := board[k].score || board[k].time\n"
     u"    Integer gap := board[k].score - board[k].time\n    Integer sum := board[k].time + board[k].score\n"
     u"    If (board[k].score >= 0 && board[k].time != 0 || board[k].pace > 0.5)\n      t += 3\n    EndIf\n"
     u"    t := (t * 3 + both + either * 2 + gap * 5 + sum * 7 + board[0].score * board[1].time) % 100003\n"
     u"    board[k].score += board[k].time - round\n    board[(k + 1) % board.GetLength()].time -= round % 3\n"
     u"  Next\n  For e | board[j]\n    t := (t * 3 + e.score * (j + 1) + e.time) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 2, 5, 8, 13}},
    // An element swapped, removed and put in between two reads of the same members through the
    // same index, and the read after each taking the element there now.
    {u"" ENTRANT_TYPES u"Function run(Integer n)\n" ENTRANT_BOARD
     u"  Integer t := 0\n  For i := 0 To 14\n    Integer k := (i * 5 + n) % board.GetLength()\n"
     u"    t += board[k].score - board[k].time\n    If (i % 3 == n % 3)\n"
     u"      board.Swap(k, (k + 2) % board.GetLength())\n    EndIf\n    t += board[k].score + board[k].time\n"
     u"    If (i % 4 == 1 && board.GetLength() > 3)\n      board.Remove(k, 1)\n      k := k % board.GetLength()\n"
     u"    EndIf\n    t += board[k].score - board[k].time\n    If (i % 5 == 2)\n      Entrant fresh\n"
     u"      fresh.score := i * 3 - n\n      board.Insert(k, fresh)\n    EndIf\n"
     u"    t := (t * 3 + (board[k].score > board[k].time) + (board[k].score == 0 || board[k].time < -1)) % 100003\n"
     u"  Next\n  Return t + board.GetLength()\nEndFunc\n",
     true, {0, 1, 4, 7}},
    // An element given another structure's members by a Store between two reads, and a member
    // given a Real (its Integer keeps the Integer of it) and then read again.
    {u"" ENTRANT_TYPES u"Function run(Integer n)\n" ENTRANT_BOARD
     u"  Entrant spare\n  spare.score := 40 + n\n  spare.time := -7\n  Integer t := 0\n"
     u"  For i := 0 To 9\n    Integer k := (i + n) % board.GetLength()\n    t += board[k].score + board[k].time\n"
     u"    If (i % 3 == 1)\n      board[k] := spare\n      spare.score -= 3\n    EndIf\n"
     u"    t += board[k].score - board[k].time\n    board[k].score := board[k].pace * 3.0 + i\n"
     u"    t := (t * 3 + board[k].score + (board[k].score < board[k].time)) % 100003\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 3, 6}},
    // The Array the reads go through given by Reference to a callee between two of them, which
    // swaps its elements and stores their members.
    {u"" ENTRANT_TYPES
     u"Function renew(Reference board, Integer n)\n  board.Swap(0, 1)\n  board[0].score := 100 + n\n"
     u"  board[1].time := n % 3 - 1\n  Return board.GetLength()\nEndFunc\n\n"
     u"Function run(Integer n)\n" ENTRANT_BOARD
     u"  Integer t := 0\n  For i := 0 To 5\n    Integer k := i % 2\n    t += board[k].score - board[k].time\n"
     u"    t += renew(board, n + i)\n    t := (t * 3 + board[k].score + board[k].time + (board[k].score > board[k].time)) % 100003\n"
     u"  Next\n  Return t + board[1].score\nEndFunc\n",
     true, {0, 1, 2}},
    // String members compared with texts of variables (equal, unequal, in order, either side, in
    // an If and into a value), empty ones and ones of other lengths among them, the member or the
    // variable changed between two comparisons.
    {u"" ENTRANT_TYPES u"Function run(Integer n)\n" ENTRANT_BOARD
     u"  Array probes := {\"e1\", \"\", \"e10\", \"e\", \"f1\", \"e2\"}\n  Integer t := 0\n"
     u"  For i := 0 To 17\n    Integer k := (i * 7 + n) % board.GetLength()\n    String probe := probes[(i + n) % 6]\n"
     u"    If (board[k].name == probe)\n      t += 1\n    EndIf\n    If (board[k].name != probe)\n      t += 2\n    EndIf\n"
     u"    If (board[k].name < probe)\n      t += 4\n    ElseIf board[k].name >= probe\n      t += 8\n    EndIf\n"
     u"    Integer same := board[k].name == probe\n    Integer after := board[k].name > probe\n"
     u"    Integer before := probe < board[k].name\n    t := (t * 3 + same * 5 + after * 7 + before * 11) % 100003\n"
     u"    If (i % 4 == 1)\n      board[k].name := probe\n    ElseIf i % 4 == 2\n      board[k].name := \"\"\n"
     u"    ElseIf i % 4 == 3\n      board[k].name := board[k].name + probe + \"-longer-than-a-short-text\"\n    EndIf\n"
     u"    probe := probe + \"0\"\n    t += (board[k].name == probe) + (board[k].name <= probe) * 3\n  Next\n"
     u"  Return t\nEndFunc\n",
     true, {0, 1, 2, 5}},
    // A loop whose body begins with the read (a jump lands on it) and a read whose index the
    // statement before changed.
    {u"" ENTRANT_TYPES u"Function run(Integer n)\n" ENTRANT_BOARD
     u"  Integer t := 0\n  Integer k := 0\n  While board[k].score < 100 && t < 5000\n    board[k].score += k + 1\n"
     u"    k := (k + 1) % board.GetLength()\n    t += board[k].score - board[k].time\n  EndWhile\n"
     u"  Return t + board[k].score\nEndFunc\n",
     true, {0, 1, 9}},
};

TEST_F(ElementMemberUseTierTest, MembersReadForTheOpAfterThemTakeTheElementThereNow) {
  ExpectTierCasesAlike(kMemberUses);
}

// The logical operators on Integers of every sign, on their own and over members: a script true
// (-1) or false (0) whatever the values were.
TEST_F(ElementMemberUseTierTest, LogicalOperatorsGiveScriptTruthsOfAnyValues) {
  const TierCase cases[] = {
      {u"Function run(Integer n)\n  Array values := {0, 1, -1, 2, -7, 65536, 2147483647}\n  Integer t := 0\n"
       u"  For i := 0 To 6\n    For j := 0 To 6\n      Integer a := values[i] + n\n      Integer b := values[j] - n\n"
       u"      Integer both := a && b\n      Integer either := a || b\n      t := (t * 5 + both * 3 + either + 11) % 100003\n"
       u"    Next\n  Next\n  Return t\nEndFunc\n",
       true, {0, 1, -1, 7}},
  };
  ExpectTierCasesAlike(cases);
}

}  // namespace

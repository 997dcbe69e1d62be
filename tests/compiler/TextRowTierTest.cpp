// Arrays of Arrays of texts on the translation: rows of Strings appended as copies, their elements
// read, compared, measured and stored, texts appended to a row, rows handed to callees that read
// them, give every result and error the general path gives, and the shapes taken run translated.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class TextRowTierTest : public ScriptRuntimeTest {};

#define MENU_LINE                                                                                   \
  u"Function line(Reference items, Integer cursor, Integer width)\n  String s := \"\"\n"              \
  u"  For k := 0 To items.GetLength() - 1\n    String shown := items[k]\n"                             \
  u"    If (shown.GetLength() > width)\n      shown := shown.Left(width - 1) + \"~\"\n    EndIf\n"     \
  u"    If (k == cursor)\n      s += \"[\" + shown + \"]\"\n    Else\n      s += \" \" + shown\n    EndIf\n" \
  u"  Next\n  Return s\nEndFunc\n"

const TierCase kRowsOfTexts[] = {
    // Rows appended as copies (the variable changed after each append), elements read, compared,
    // measured, cut and joined, stored by plain Stores of texts and of a number (its text) and by
    // an addition, a text added to a row (appended), rows' lengths told, elements walked by
    // For-each, rows handed to a callee that reads them, and a row removed from.
    {MENU_LINE
     u"Function run(Integer n)\n  Array pages\n  Array top := {\"New game\", \"Go\", \"Options\"}\n  pages += top\n"
     u"  top[1] := \"Continue\"\n  top += \"Quit\"\n  pages += top\n  Array back := {\"Back\"}\n  pages += back\n"
     u"  pages[2] += \"Sound volume\"\n  pages[0][2] += \"!\"\n  pages[1][0] := n % 7\n"
     u"  pages[2][pages[2].GetLength()] := \"Music\"\n  Integer t := 0\n  For i := 0 To n % 9 + 4\n"
     u"    Integer m := (i + n) % pages.GetLength()\n    Integer c := (i * 5 + n) % pages[m].GetLength()\n"
     u"    String s := line(pages[m], c, n % 5 + 3)\n    String picked := pages[m][c]\n"
     u"    t := (t * 3 + s.GetLength() + pages[m][c].Char(0) + pages[m][c].GetLength() + picked.Find(\"o\")) % 100003\n"
     u"    If (pages[m][c] == \"Back\")\n      t += 11\n    ElseIf picked < pages[m][0]\n      t += 5\n    EndIf\n"
     u"    pages[m][c] := pages[m][c] + String(i % 3)\n    If (pages[m][c].GetLength() > 12)\n"
     u"      pages[m][c] := pages[m][c].Left(4)\n    EndIf\n    For e | pages[m][k]\n      t += e.GetLength() * (k + 1)\n"
     u"    Next\n  Next\n  pages[1].Remove(0, 1)\n  String all := \"\"\n  For row | pages[y]\n"
     u"    For k := 0 To row.GetLength() - 1\n      all += row[k] + \",\"\n    Next\n  Next\n"
     u"  Return t * 1000 + all.GetLength() * 10 + pages[1].GetLength() + top.GetLength()\nEndFunc\n",
     true, {0, 1, 4, 13}},
    // An index past a row's end or below 0, and a row the Array does not hold, read and stored:
    // the general path's error.
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  pages += row\n"
     u"  String s := pages[1][n % 4 - 1]\n  pages[n % 2][n % 5] := \"d\"\n  Return s.GetLength() + pages[0][1].GetLength()\nEndFunc\n",
     true, {1, 2}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  pages += row\n"
     u"  String s := pages[1][n % 4 - 1]\n  pages[n % 2][n % 5] := \"d\"\n  Return s.GetLength() + pages[0][1].GetLength()\nEndFunc\n",
     false, {0, 3, 4, 7}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\"}\n  pages += row\n  Return pages[n][0].GetLength()\nEndFunc\n",
     false, {1, 3}},
    // The rows assigned to another Array (a copy of each row), and a row stored over another.
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  Array kept\n  kept := pages\n"
     u"  pages[0][0] := \"xyz\"\n  kept[0] += String(n)\n"
     u"  Return pages[0][0].GetLength() * 100 + kept[0][0].GetLength() * 10 + kept[0].GetLength()\nEndFunc\n",
     true, {1, 12}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  pages += row\n"
     u"  pages[1][0] := String(n)\n  pages[0] := pages[1]\n  Return pages[0][0].GetLength() + pages[0][1].GetLength()\nEndFunc\n",
     false, {1, 12}},
    // A String method that changes its text, on an element of a row.
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"abc\", \"de\"}\n  pages += row\n"
     u"  pages[0][n % 2].SetChar(n % 3, 66)\n  Return pages[0][0].Char(n % 3) * 100 + pages[0][1].Char(0)\nEndFunc\n",
     false, {0, 1, 2, 5}},
    // A text element read as a number, and numbers read from it: the general path's conversions.
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"12\", \"x\"}\n  pages += row\n  Integer a := pages[0][0]\n"
     u"  Integer b := pages[0][n % 2]\n  Real c := pages[0][0]\n  Return a * 100 + b + Integer(c)\nEndFunc\n",
     true, {0, 1}},
    // Rows that come to hold numbers beside texts (a number added to a row, a row of numbers, a row
    // mixing both), or a callee also given the rows themselves: the general path's; a callee that
    // changes the row it is given runs translated.
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  pages[0] += n\n"
     u"  Return pages[0].GetLength() + pages[0][2]\nEndFunc\n",
     false, {1, 4}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  Array more := {n, 2}\n"
     u"  pages += more\n  Return pages[1][0] + pages[0][1].GetLength()\nEndFunc\n",
     false, {1, 4}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", n}\n  pages += row\n  Return pages[0][1] + pages.GetLength()\nEndFunc\n",
     false, {1, 4}},
    {u"Function mark(Reference items, Integer n)\n  items[0] := \"z\" + String(n)\n  Return items.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  Integer t := mark(pages[0], n)\n"
     u"  Return t * 100 + pages[0][0].GetLength() + pages[0][0].Char(1)\nEndFunc\n",
     true, {1, 4}},
    {u"Function both(Reference items, Reference pages)\n  pages[0][0] := \"longer\"\n  Return items[0].GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n"
     u"  Return both(pages[0], pages) * 100 + pages[0][0].GetLength() + n\nEndFunc\n",
     false, {1}},
    // Swap, IsEmpty and Remove within a row of texts, indices outside the row among them; Insert
    // of texts into one (at the front, inside, at the end, by a negative index, of another row's
    // element and of a text made in the expression), and past its end (the general path's error).
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"ab\", \"c\", \"def\", \"g\"}\n  pages += row\n"
     u"  pages += row\n  pages[0].Swap(n % 5, 1)\n  Integer t := pages[1].IsEmpty(n % 6) * 10\n"
     u"  pages[1].Remove(n % 3, n % 4 - 1)\n  For k := 0 To pages[0].GetLength() - 1\n"
     u"    t := t * 7 + pages[0][k].GetLength() + pages[0][k].Char(0)\n  Next\n"
     u"  Return t * 10 + pages[1].GetLength()\nEndFunc\n",
     true, {0, 1, 3, 4, 5, 7}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"ab\", \"c\"}\n  pages += row\n"
     u"  pages[0].Insert(n % 4, \"x\")\n  Return pages[0].GetLength() * 100 + pages[0][n % 2].Char(0)\nEndFunc\n",
     true, {0, 1, 2}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"ab\", \"c\"}\n  pages += row\n"
     u"  pages[0].Insert(n % 4, \"x\")\n  Return pages[0].GetLength() * 100 + pages[0][n % 2].Char(0)\nEndFunc\n",
     false, {3, 7}},
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"ab\", \"c\"}\n  pages += row\n  pages += row\n"
     u"  For i := 0 To n % 5 + 1\n    pages[i % 2].Insert(i % 3 - 1, \"w\" + String(i * n))\n"
     u"    pages[(i + 1) % 2].Insert(pages[(i + 1) % 2].GetLength(), pages[i % 2][0])\n  Next\n  Integer t := 0\n"
     u"  For r | pages[y]\n    For k := 0 To r.GetLength() - 1\n      t := (t * 7 + r[k].GetLength() + r[k].Char(r[k].GetLength() - 1)) % 100003\n"
     u"    Next\n  Next\n  Return t * 100 + pages[0].GetLength() * 10 + pages[1].GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
    // A number inserted into a row of texts (making it one of both): the general path's.
    {u"Function run(Integer n)\n  Array pages\n  Array row := {\"ab\", \"c\"}\n  pages += row\n"
     u"  pages[0].Insert(0, n)\n  Return pages[0].GetLength() * 100 + pages[0][0]\nEndFunc\n",
     false, {0, 5}},
};

TEST_F(TextRowTierTest, RowsOfTexts) { ExpectTierCasesAlike(kRowsOfTexts); }

#define ROW_CHANGERS                                                                                \
  u"Function mark(Reference items, Integer n)\n  items[n % items.GetLength()] := \"z\" + String(n)\n"          \
  u"  items += \"tail\" + String(n % 3)\n  If (items.GetLength() > 5)\n    items.Remove(0, 2)\n  EndIf\n"       \
  u"  Return items.GetLength()\nEndFunc\n"                                                                  \
  u"Function cut(Reference items, Integer k)\n  items.Remove(k, 1)\n  Return items[0].GetLength()\nEndFunc\n"

const TierCase kRowsGivenToChangers[] = {
    // Rows of texts handed to callees that store into, append to and remove from them: the row
    // shows every change once the call returns, in loops, beside rows it was not given, read in
    // the same expression after the call and by the next call.
    {ROW_CHANGERS
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  pages += row\n  pages += row\n"
     u"  Integer t := 0\n  For i := 0 To n % 7 + 2\n    Integer m := (i + n) % 3\n"
     u"    t := (t * 3 + mark(pages[m], i) + pages[m].GetLength() * 10 + pages[m][0].Char(0)) % 100003\n"
     u"    If (pages[(m + 1) % 3].GetLength() > 2)\n      t += cut(pages[(m + 1) % 3], 1)\n    EndIf\n  Next\n"
     u"  String all := \"\"\n  For r | pages[y]\n    For k := 0 To r.GetLength() - 1\n      all += r[k] + \",\"\n    Next\n  Next\n"
     u"  Return t * 1000 + all.GetLength()\nEndFunc\n",
     true, {0, 1, 5, 12}},
    // An index the callee's row does not hold: the general path's error, after the stores it made.
    {ROW_CHANGERS
     u"Function far(Reference items, Integer k)\n  items[0] += \"!\"\n  Return items[k].GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  Integer t := mark(pages[0], n)\n"
     u"  t += far(pages[0], n)\n  Return t * 100 + pages[0].GetLength()\nEndFunc\n",
     false, {7, 9}},
    // Given the row inside a Try that catches what the callee throws, with a For-each binding on
    // the rows' elements, and beside a literal Array: the general path's.
    {ROW_CHANGERS
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  Integer t := 0\n"
     u"  Try\n    t := mark(pages[0], n)\n    t += cut(pages[0], 5)\n  Catch (Integer code, String text)\n"
     u"    t += text.GetLength()\n  EndTry\n  Return t * 100 + pages[0].GetLength() + pages[0][0].GetLength()\nEndFunc\n",
     false, {1, 4}},
    {ROW_CHANGERS
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n  Integer t := 0\n"
     u"  For e | pages[0][k]\n    t += mark(pages[0], k) + e.GetLength()\n  Next\n  Return t * 100 + pages[0].GetLength()\nEndFunc\n",
     false, {1, 4}},
    {u"Function both(Reference items, Reference more)\n  items += more[0]\n  Return items.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array pages\n  Array row := {\"a\", \"bc\"}\n  pages += row\n"
     u"  Integer t := both(pages[0], {n, 2})\n  Return t * 100 + pages[0].GetLength()\nEndFunc\n",
     false, {1}},
};

TEST_F(TextRowTierTest, RowsGivenToCalleesThatChangeThem) { ExpectTierCasesAlike(kRowsGivenToChangers); }

const TierCase kArraysOfTextsByReference[] = {
    // An Array of texts handed to a callee that reads, measures and cuts its elements, and to one
    // that changes and grows it; and one function handed Integers, Reals and texts by turns.
    {MENU_LINE
     u"Function grow(Reference items, Integer n)\n  items[0] += String(n)\n  items += \"tail\"\n  Return items.GetLength()\nEndFunc\n"
     u"Function size(Reference list)\n  Return list.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array top := {\"New game\", \"Go\", \"Options\"}\n  Integer t := 0\n"
     u"  For i := 0 To n % 4 + 1\n    String s := line(top, (i + n) % 3, i + 2)\n    t := (t * 3 + s.GetLength() + s.Char(i)) % 100003\n"
     u"    t += grow(top, i)\n  Next\n  Array c := {n, 2}\n  Array r := {0.5}\n"
     u"  Return t + size(c) + size(r) + size(top) + top[0].GetLength()\nEndFunc\n",
     true, {0, 1, 6}},
};

TEST_F(TextRowTierTest, ArraysOfTextsByReference) { ExpectTierCasesAlike(kArraysOfTextsByReference); }

}  // namespace

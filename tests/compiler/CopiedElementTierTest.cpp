// Elements stored from elements of another Array (q[k] := w[j]) of each kind the translation holds:
// Integers, Reals, texts, numbers of both types by turns, structures and rows, in the run's own
// Arrays and in the caller's through Reference parameters. Each program gives the general path's outcome
// with the translation on, and runs on it where it says so.
#include <string>
#include <vector>

#include "CompiledProgramTest.h"

namespace {

class CopiedElementTierTest : public ScriptRuntimeTest {};

#define SPARK_TYPE                                                                                      \
  u"Structure Spark\n  Integer x := 0\n  Real heat := 1.5\n  String tag := \"spark\"\nEndStruct\n"      \
  u"Structure Ember\n  Integer x := 0\n  Real heat := 0.5\nEndStruct\n"

const TierCase kCopies[] = {
    // Numbers and texts copied back to front and rotated, the element keeping its Array's type (an
    // Integer element given a Real rounds it, halves to even); the source changed after the copy
    // leaves the copy as it was.
    {u"Function run(Integer n)\n  Array w := {1, 2, 3, n}\n  Array q := {0, 0, 0, 0}\n  Array r := {0.5, 1.5, 2.5, 3.5}\n"
     u"  Array p := {0.0, 0.0, 0.0, 0.0}\n  Array t := {\"a\", \"bb\", \"ccc\", String(n)}\n  Array u := {\"\", \"\", \"\", \"\"}\n"
     u"  For f := 1 To 3\n    For k := 0 To 3\n      q[k] := w[(k + f) % 4]\n      p[k] := r[3 - k]\n      u[k] := t[(k + f) % 4]\n"
     u"      w[k] := r[k]\n    Next\n    r[f] += n * 0.5 + 0.25\n    t[f] += \"z\"\n  Next\n  Integer s := 0\n  Real d := 0.0\n"
     u"  For k := 0 To 3\n    s := s * 10 + q[k] + w[k] * 100\n    d := d * 2.0 + p[k]\n    s += u[k].GetLength() * 1000\n  Next\n"
     u"  Return d + s\nEndFunc\n",
     true, {0, 1, 6}},
    // Integers and Reals by turns copied into an Array of another pattern of types, each element
    // keeping its own.
    {u"Function run(Integer n)\n  Array s := {1, 2.5, n, -4, 0.75, 6}\n  Array q := {0, 0.0, 0, 0.0, 0, 0.0}\n"
     u"  For k := 0 To 5\n    q[k] := s[(k + n) % 6]\n  Next\n  q[0] += 0.5\n  Real t := 0.0\n  For k := 0 To 5\n"
     u"    t := t * 3.0 + q[k]\n  Next\n  Return t\nEndFunc\n",
     true, {0, 1, 2, 5}},
    // Structures: each element takes the values of the other Array's element (its String and Real
    // members too); either changed afterwards leaves the other as it was; a For-each binding on the
    // destination and a Reference to one of its elements see the values stored.
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array q\n  Array w\n  For k := 0 To 5\n    Spark s\n    s.x := k * 10 + n\n"
     u"    s.tag := String(k)\n    s.heat := k * 0.25\n    q += s\n    Spark e\n    w += e\n  Next\n  Reference kept := w[1]\n"
     u"  For f := 1 To n % 4 + 1\n    For k := 0 To 4\n      w[k] := q[(k + f) % 6]\n    Next\n    q[f].x += 100\n"
     u"    w[0].tag += \"w\"\n  Next\n  Integer total := kept.x\n  For e | w[k]\n"
     u"    total := (total * 31 + e.x + e.tag.GetLength() * 1000 + Integer(e.heat * 8.0)) % 1000003\n  Next\n"
     u"  For k := 0 To 5\n    total := (total * 7 + q[k].x + q[k].tag.GetLength()) % 1000003\n  Next\n"
     u"  Return total\nEndFunc\n",
     true, {0, 1, 7}},
    // Rows of Integers and of Reals (of several lengths) copied between two grids and within one:
    // the element takes the source row's elements and length; the source changed after, and a
    // For-each binding of the destination's row, see the values as the general path's do.
    {u"Function run(Integer n)\n  Array w\n  Array q\n  Array h\n  Array g\n  For y := 0 To 3\n    Array row\n"
     u"    Array line\n    For x := 0 To y + 1\n      row += x + y * n\n      line += x * 0.5 + y\n    Next\n    w += row\n"
     u"    q += row\n    h += line\n    g += line\n  Next\n  For f := 1 To 3\n    For k := 0 To 3\n      q[k] := w[(k + f) % 4]\n"
     u"      g[k] := h[3 - k]\n    Next\n    w[f][0] += 10\n    h[f][1] -= 0.25\n    q[0] := q[3]\n  Next\n"
     u"  Integer t := 0\n  Real d := 0.0\n  For k := 0 To 3\n    t := t * 10 + q[k].GetLength() + g[k].GetLength() * 100\n"
     u"    For x := 0 To q[k].GetLength() - 1\n      t := (t * 3 + q[k][x]) % 100003\n    Next\n"
     u"    For x := 0 To g[k].GetLength() - 1\n      d := d * 1.5 + g[k][x]\n    Next\n  Next\n"
     u"  For row | q[k]\n    t += row.GetLength() * k\n  Next\n  Return d + t\nEndFunc\n",
     true, {0, 1, 5}},
    // Through Reference parameters: the caller's Arrays of Integers and of Reals copied into.
    {u"Function copy(Reference q, Reference w)\n  For k := 0 To w.GetLength() - 1\n    q[k] := w[w.GetLength() - 1 - k]\n"
     u"  Next\n  Return q.GetLength()\nEndFunc\n"
     u"Function run(Integer n)\n  Array w := {1, 2, 3, n}\n  Array q := {0, 0, 0, 0}\n  Array a := {1.5, 2.5}\n"
     u"  Array b := {0.0, 0.0}\n  Integer t := copy(q, w) + copy(b, a)\n  Return t + q[0] * 1000 + q[3] + b[0]\nEndFunc\n",
     true, {0, 1}},
};

TEST_F(CopiedElementTierTest, ElementsTakeTheValuesOfAnotherArraysElements) { ExpectTierCasesAlike(kCopies); }

const TierCase kCopyFailures[] = {
    // An index outside the source, and outside the destination (past its end), and structures of
    // another type: the general path's outcome.
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array q\n  Array w\n  For k := 0 To 2\n    Spark s\n    s.x := k\n    q += s\n    w += s\n  Next\n"
     u"  w[0] := q[n]\n  w[n] := q[0]\n  Return w[0].x + w.GetLength()\nEndFunc\n",
     false, {3, 5}},
    {u"Function run(Integer n)\n  Array w := {1, 2}\n  Array q := {0, 0}\n  q[0] := w[n]\n  Return q[0]\nEndFunc\n", false, {2, -1}},
    {u"Function run(Integer n)\n  Array w\n  Array q\n  Array row := {1, 2}\n  w += row\n  q += row\n  q[0] := w[n]\n"
     u"  Return q[0][1]\nEndFunc\n",
     false, {1, -1}},
    {SPARK_TYPE
     u"Function run(Integer n)\n  Array q\n  Array w\n  For k := 0 To 2\n    Spark s\n    s.x := k + n\n    q += s\n"
     u"    Ember e\n    w += e\n  Next\n  w[1] := q[2]\n  Return w[1].x\nEndFunc\n",
     false, {0, 1}},
};

TEST_F(CopiedElementTierTest, CopiesTheElementCannotTakeAreTheGeneralPaths) { ExpectTierCasesAlike(kCopyFailures); }

}  // namespace

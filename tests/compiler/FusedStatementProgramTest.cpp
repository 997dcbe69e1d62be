// Statements the fused sequences run give what the machine gives with them off: numbers over
// elements of Arrays held in Arrays (grid[y][x]) read, compared and stored (Integer and Real rows,
// rows that are no Arrays, keys outside a row and outside the grid, long statements), and Real
// forms settled in one call's frame and run again in the frames of later calls, at other depths.
#include <gtest/gtest.h>

#include <string>

#include "CompiledProgramTest.h"

namespace {

// The outcome of run(argument) with the fused sequences on or off, the translations off.
std::string GridOutcome(const char16_t* source, int32_t argument, bool fast) {
  QVTContext machine;
  machine.fastPaths = fast;
  machine.translatedCalls = false;
  return RunOutcome(&machine, source, argument, true);
}

struct GridCase {
  const char* what;
  const char16_t* source;
  int32_t argument;
  const char* result;  // the dump of run's result; null for an error, the general path's
};

const GridCase kGridCases[] = {
    {"a grid smoothed in place",
     u"Function run(Integer n)\n  Array map\n  For y := 0 To 5\n    Array row\n    For x := 0 To 5\n"
     u"      row += (x * 7 + y * 13) % 10\n    Next\n    map += row\n  Next\n  For pass := 1 To n\n"
     u"    For y := 1 To 4\n      For x := 1 To 4\n"
     u"        Integer around := map[y - 1][x] + map[y + 1][x] + map[y][x - 1] + map[y][x + 1] + map[y - 1][x - 1] + map[y + 1][x + 1]\n"
     u"        map[y][x] := (map[y][x] + around) % 10\n      Next\n    Next\n  Next\n  Integer total := 0\n"
     u"  For y := 0 To 5\n    For x := 0 To 5\n      If (map[y][x] > 4 && map[x][y] != 7)\n"
     u"        total += map[y][x] * (x + 1)\n      EndIf\n    Next\n  Next\n  Return total\nEndFunc\n",
     3, " => 403"},
    {"rows of Reals and of Integers mixed",
     u"Function run(Integer n)\n  Array grid\n  Array a := {1.5, 2.25, -3.0}\n  Array b := {4, 5, 6}\n"
     u"  grid += a\n  grid += b\n  Real sum := 0.0\n  For i := 0 To 2\n    grid[0][i] := grid[0][i] * 2.0 + grid[1][i]\n"
     u"    grid[1][i] += grid[0][i]\n    sum += grid[0][i] - grid[1][(i + n) % 3] * 0.5\n  Next\n"
     u"  Return Integer(sum * 100.0) + grid[1][2]\nEndFunc\n",
     1, " => 556"},
    {"a row that is an Integer",
     u"Function run(Integer n)\n  Array grid := {7, 8}\n  Integer v := grid[n][0] + 1\n  Return v\nEndFunc\n", 1,
     nullptr},
    {"a key past the row's end",
     u"Function run(Integer n)\n  Array grid\n  Array row := {1, 2}\n  grid += row\n  Integer v := grid[0][n] + 1\n"
     u"  Return v\nEndFunc\n",
     5, nullptr},
    {"a row past the grid's end",
     u"Function run(Integer n)\n  Array grid\n  Array row := {1, 2}\n  grid += row\n  grid[n][0] := grid[0][1] * 3\n"
     u"  Return grid.GetLength()\nEndFunc\n",
     2, nullptr},
    {"a row of texts",
     u"Function run(Integer n)\n  Array grid\n  Array row := {\"ab\", \"c\"}\n  grid += row\n"
     u"  If (grid[0][n] == \"c\")\n    Return 1\n  EndIf\n  Return 2\nEndFunc\n",
     1, " => 1"},
    {"rows three deep",
     u"Function run(Integer n)\n  Array cube\n  For z := 0 To 2\n    Array plane\n    For y := 0 To 2\n      Array row\n"
     u"      For x := 0 To 2\n        row += x + y * 3 + z * 9\n      Next\n      plane += row\n    Next\n    cube += plane\n"
     u"  Next\n  Integer t := 0\n  For i := 0 To 2\n    t += cube[i][(i + n) % 3][2 - i] * cube[2 - i][i][n % 3]\n"
     u"    cube[i][i][i] -= t % 5\n  Next\n  Return t + cube[1][1][1]\nEndFunc\n",
     4, " => 439"},
};

TEST(FusedStatementProgramTest, RowElementsGiveThePlainResults) {
  for (const GridCase& c : kGridCases) {
    const std::string plain = GridOutcome(c.source, c.argument, false);
    if (c.result != nullptr) EXPECT_EQ(plain.substr(0, plain.find(" | ")), c.result) << c.what;
    EXPECT_EQ(GridOutcome(c.source, c.argument, true), plain) << c.what;
  }
}

// Functions of Real parameters called again and again, by recursion and from a loop, whose
// statements of Reals (stores, comparisons, pushed operations) are settled in one frame and run in
// the next: parameters that are Integers now and then, a Real parameter stored into, locals between.
const GridCase kRealFrameCases[] = {
    {"recursion with Real arguments",
     u"Function branch(Integer depth, Real length, Real angle)\n  If (depth == 0 || length < 0.5)\n    Return 1\n"
     u"  EndIf\n  Integer here := 0\n  If (angle > 1.0)\n    here := 1\n  EndIf\n"
     u"  Return here + branch(depth - 1, length * 0.75, angle + 0.25) + branch(depth - 1, length * 0.625, angle - 0.5)\n"
     u"EndFunc\n"
     u"Function run(Integer n)\n  Integer leaves := 0\n  For i := 1 To n\n"
     u"    leaves += branch(6 + i % 3, 20.0 + i % 5, 0.125 * (i % 7))\n  Next\n  Return leaves\nEndFunc\n",
     12, " => 1904"},
    {"Real parameters stored into and compared",
     u"Function shade(Real a, Real b, Integer k)\n  a *= b\n  a += b * 0.5\n  If (a > b)\n    a := a - b\n  EndIf\n"
     u"  Real c := a\n  c -= k\n  If (c <= a)\n    c += a * 0.25\n  EndIf\n  Return Integer(c * 100.0)\nEndFunc\n"
     u"Function run(Integer n)\n  Integer t := 0\n  Real x := 1.5\n  For i := 1 To n\n"
     u"    t += shade(x, 0.5 + i % 4, i % 3)\n    t += shade(i % 5, x, 2)\n    x := x * 1.25 - 0.5\n  Next\n"
     u"  Return t\nEndFunc\n",
     9, " => -802"},
};

// Conversions inside statements, Real(x) and Integer(x), stored, compared and computed with: ties
// rounded to even, a Real past the Integers' range, Integers that a Real holds exactly.
const GridCase kConversionCases[] = {
    {"conversions in stores and comparisons",
     u"Function run(Integer n)\n  Integer t := 0\n  Real big := 65536.0 * 65536.0 * 65536.0 * 65536.0 * 65536.0\n  For i := -n To n\n"
     u"    Real h := Real(i % 60) * 0.5\n    Integer k := Integer(h) + Integer(Real(i) / 4.0)\n"
     u"    t += k * 3 - Integer(big * h)\n    If (Integer(h - 0.25) < Real(i) && Real(k) != h)\n      t += 1\n    EndIf\n"
     u"    t := t % 100000 + Integer(Real(t) * 0.001)\n  Next\n  Return t\nEndFunc\n",
     9, nullptr},
};

TEST(FusedStatementProgramTest, ConversionsInsideStatementsGiveThePlainResults) {
  for (const GridCase& c : kConversionCases) {
    const std::string plain = GridOutcome(c.source, c.argument, false);
    EXPECT_EQ(plain.substr(0, 4), " => ") << c.what;
    EXPECT_EQ(GridOutcome(c.source, c.argument, true), plain) << c.what;
  }
}

TEST(FusedStatementProgramTest, RealFormsInLaterFramesGiveThePlainResults) {
  for (const GridCase& c : kRealFrameCases) {
    const std::string plain = GridOutcome(c.source, c.argument, false);
    if (c.result != nullptr) EXPECT_EQ(plain.substr(0, plain.find(" | ")), c.result) << c.what;
    EXPECT_EQ(GridOutcome(c.source, c.argument, true), plain) << c.what;
  }
}

}  // namespace

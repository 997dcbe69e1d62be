// Statements of numbers over elements of Arrays held in Arrays (grid[y][x]), read, compared and
// stored, give with the fused sequences on what the machine gives with them off: Integer and Real
// rows, rows that are no Arrays, keys outside a row and outside the grid, and long statements.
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

TEST(RowElementProgramTest, RowElementsGiveThePlainResults) {
  for (const GridCase& c : kGridCases) {
    const std::string plain = GridOutcome(c.source, c.argument, false);
    if (c.result != nullptr) EXPECT_EQ(plain.substr(0, plain.find(" | ")), c.result) << c.what;
    EXPECT_EQ(GridOutcome(c.source, c.argument, true), plain) << c.what;
  }
}

}  // namespace

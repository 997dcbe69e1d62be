/*
 * Checks the rectangle list behind an update area: how adding merges, how subtracting cuts, and
 * what a full list does with one more. Rectangles are half open, so right and bottom lie outside.
 * Where the exact shape matters, the tests compare pixels through Pixels and so do not depend on
 * how the area splits itself into rectangles.
 */
#include "platform/detail/UpdateArea.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::RECT;
using platform::detail::UpdateArea;

// The area's pixels, as a set of points inside a 64 x 64 field.
std::vector<bool> Pixels(const UpdateArea& area) {
  // Point (x, y) is stored at y * 64 + x, so each rectangle has to lie within 0 to 64 on both
  // axes.
  std::vector<bool> inside(64 * 64, false);
  for (uint32_t i = 0; i < area.Count(); ++i) {
    const RECT& r = area.Rects()[i];
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) inside[size_t(y) * 64 + x] = true;
  }
  return inside;
}

TEST(UpdateArea, OverlappingRectanglesMergeAndSeparateOnesStay) {
  const struct {
    std::vector<RECT> added;
    uint32_t count;
    RECT bound;
  } rows[] = {
      {{{0, 0, 10, 10}, {20, 20, 30, 30}}, 2, {0, 0, 30, 30}},
      {{{0, 0, 10, 10}, {5, 5, 15, 15}}, 1, {0, 0, 15, 15}},
      {{{0, 0, 10, 10}, {10, 0, 20, 10}}, 2, {0, 0, 20, 10}},  // touching is not overlapping
      // The bound of a merge takes in a third rectangle it now overlaps.
      {{{0, 0, 10, 10}, {20, 0, 30, 10}, {8, 8, 22, 12}}, 1, {0, 0, 30, 12}},
      {{{0, 0, 10, 10}, {3, 3, 3, 9}}, 1, {0, 0, 10, 10}},  // empty adds nothing
  };
  for (const auto& row : rows) {
    UpdateArea area;
    for (const RECT& r : row.added) area.Add(r);
    EXPECT_EQ(area.Count(), row.count);
    const RECT bound = area.Bound();
    EXPECT_TRUE(platform::EqualRect(bound, row.bound)) << bound.left << "," << bound.top << "," << bound.right << "," << bound.bottom;
  }
}

TEST(UpdateArea, SubtractingTakesOffExactlyThePartGiven) {
  UpdateArea area;
  area.Add(RECT{0, 0, 40, 40});
  area.Add(RECT{50, 50, 60, 60});
  area.Subtract(RECT{10, 10, 20, 20});  // a hole in the middle of the first
  area.Subtract(RECT{45, 45, 64, 55});  // the top half of the second
  const std::vector<bool> inside = Pixels(area);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const bool first = x < 40 && y < 40 && !(x >= 10 && x < 20 && y >= 10 && y < 20);
      // The part taken off is wider than this rectangle and ends at y = 55, so the rows 55 to 59
      // remain.
      const bool second = x >= 50 && x < 60 && y >= 55 && y < 60;
      ASSERT_EQ(inside[size_t(y) * 64 + x], first || second) << x << "," << y;
    }
  }
  area.Subtract(RECT{0, 0, 64, 64});
  EXPECT_TRUE(area.IsEmpty());
}

TEST(UpdateArea, AFullListMergesWhereTheBoundGrowsLeastAndKeepsEveryPixel) {
  UpdateArea area;
  // Fills the list with 4 x 4 squares that never touch, on a grid of 16 pixels: number 5 lies at
  // (16, 16).
  for (int32_t i = 0; i < int32_t(UpdateArea::kMaxRects); ++i) area.Add(RECT{(i % 4) * 16, (i / 4) * 16, (i % 4) * 16 + 4, (i / 4) * 16 + 4});
  ASSERT_EQ(area.Count(), UpdateArea::kMaxRects);
  // Merging with the first square gives {0, 0, 8, 4}, which adds only the column x = 4; merging
  // with the next one at x = 16 would add far more.
  area.Add(RECT{5, 0, 8, 4});  // beside the first
  EXPECT_EQ(area.Count(), UpdateArea::kMaxRects);
  const std::vector<bool> inside = Pixels(area);
  // Pixel 4 belongs to neither rectangle, so finding it inside shows that these two were merged.
  EXPECT_TRUE(inside[0] && inside[7] && inside[4]) << "the first and the new one merged into their bound";
  EXPECT_TRUE(inside[size_t(48) * 64 + 48]);
  EXPECT_FALSE(inside[size_t(8) * 64 + 8]);
}

}  // namespace

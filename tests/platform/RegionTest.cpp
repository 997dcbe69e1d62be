/*
 * Checks region combinations and an ellipse pixel by pixel against plain arithmetic. Each test
 * builds its regions through the GDI calls, then hands the result and a predicate to one helper,
 * which compares the predicate with both the region's rectangle list and PtInRegion over the whole
 * field. Box and kind are checked apart from the pixels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Gdi.h"
#include "platform/Geometry.h"

namespace {

using namespace platform;

// Whether each pixel of a 48 x 48 field is in the region, as PtInRegion and the rectangles tell.
void ExpectPixels(HRGN region, bool (*inside)(int32_t x, int32_t y), const char* what) {
  uint32_t count = 0;
  const RECT* rects = GetRegionRects(region, &count);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      // Counting every covering rectangle, not stopping at the first, also catches overlap: a
      // pixel held twice gives 2 where 1 is wanted.
      uint32_t covering = 0;
      for (uint32_t i = 0; i < count; ++i) covering += PtInRect(rects[i], POINT{x, y}) ? 1 : 0;
      ASSERT_EQ(covering, inside(x, y) ? 1u : 0u) << what << " at " << x << "," << y;
      ASSERT_EQ(PtInRegion(region, x, y), inside(x, y)) << what << " at " << x << "," << y;
    }
  }
}

// Half-open like the rectangle of region a below: x = 4 is in, x = 24 is out.
bool InA(int32_t x, int32_t y) { return x >= 4 && x < 24 && y >= 4 && y < 24; }
bool InB(int32_t x, int32_t y) { return x >= 14 && x < 40 && y >= 10 && y < 30; }

TEST(Region, CombinationsHoldExactlyThePixelsOfTheirOperation) {
  const struct {
    int32_t mode;
    bool (*inside)(int32_t, int32_t);
    int32_t kind;
  } rows[] = {
      {RGN_AND, [](int32_t x, int32_t y) { return InA(x, y) && InB(x, y); }, SIMPLEREGION},
      {RGN_OR, [](int32_t x, int32_t y) { return InA(x, y) || InB(x, y); }, COMPLEXREGION},
      {RGN_XOR, [](int32_t x, int32_t y) { return InA(x, y) != InB(x, y); }, COMPLEXREGION},
      {RGN_DIFF, [](int32_t x, int32_t y) { return InA(x, y) && !InB(x, y); }, COMPLEXREGION},
      {RGN_COPY, InA, SIMPLEREGION},
  };
  HRGN a = CreateRectRgn(24, 24, 4, 4);  // corners in either order
  HRGN b = CreateRectRgn(14, 10, 40, 30);
  for (const auto& row : rows) {
    // CombineRgn fills a region that already exists, so an empty one is made for it first.
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(result, a, b, row.mode), row.kind) << row.mode;
    ExpectPixels(result, row.inside, "combination");
    DeleteObject(result);
  }
  HRGN empty = CreateRectRgn(0, 0, 0, 0);
  RECT box;
  EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
  EXPECT_EQ(CombineRgn(empty, a, b, 9), RGN_ERROR);
  EXPECT_EQ(CombineRgn(empty, a, nullptr, RGN_OR), RGN_ERROR);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(empty);
  EXPECT_FALSE(DeleteObject(empty)) << "a region goes once";
}

TEST(Region, AnEllipseHoldsThePixelsWhoseCentresLieInside) {
  HRGN ellipse = CreateEllipticRgn(2, 6, 42, 30);
  ExpectPixels(
      ellipse,
      [](int32_t x, int32_t y) {
        // The box 2..42 by 6..30 gives centre (22, 18) and radii 20 and 12. Pixel (2, 17) has dx =
        // -0.975, dy = -0.042 and sum 0.95, so it is in; pixel (2, 6) has dy = -0.958 and sum
        // 1.87, so it is out.
        const double dx = (x + 0.5 - 22) / 20, dy = (y + 0.5 - 18) / 12;
        return dx * dx + dy * dy < 1;
      },
      "ellipse");
  RECT box;
  EXPECT_EQ(GetRgnBox(ellipse, &box), COMPLEXREGION);
  EXPECT_TRUE(EqualRect(box, RECT{2, 6, 42, 30}));
  DeleteObject(ellipse);
}

}  // namespace

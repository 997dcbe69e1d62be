// Image sprite geometry: the transform and bounding rectangle from the parameter block, the inverse
// mapping of hit tests, the drawing flags the image operations set, opaque rectangles, refresh
// counts, hostile parameter blocks and the Bezier evaluators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render3d/RenderContext3D.h"
#include "sprites/Sprite.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// Checks sprite geometry by giving parameter blocks to real sprites and reading back what they
// derive. Param fills a block, SetSpriteParam turns it into a draw record and, where needed, a
// matrix, and the tests then query bounds, hit points, flags or drawn pixels. Attaching an image
// matters too, since its size decides the bounds and its format changes the drawing flags. The
// refresh test goes through a server that records each requested rectangle, while the last test
// exercises the curve evaluators without any sprite.
struct GeometryCase {
  const char* name;
  int32_t width, height;
  SpriteParam param;
  bool matrix;
  ImageRect bounds;
};

SpriteParam Param(uint32_t flags, SpriteParam::Point dst, SpriteParam::Point centre, float sx = 1.0f, float sy = 1.0f,
                  float angle = 0.0f) {
  SpriteParam p;
  p.nFlags = flags;
  p.ptDstPos = dst;
  p.ptRevCenter = centre;
  p.rHorzUnit = sx;
  p.rVertUnit = sy;
  p.rRevAngle = angle;
  return p;
}

TEST(ImageSpriteGeometry, TransformAndBoundsFollowTheParameterBlock) {
  // Destination minus centre gives the corner: (10 - 50, 20 - 25) = (-40, -5), and adding 100 by
  // 50 ends at (60, 45). With flag 0x40 positions are 16.16 fixed point, so 0x18000 is 1.5; the
  // left edge rounds down to 1 and the right edge, 101.5, up to 102. A sprite with a matrix gets a
  // wider margin: the quarter turn spans x from -10 to 0 and reports -12 to 3.
  const GeometryCase cases[] = {
      {"defaults", 100, 50, SpriteParam{}, false, {0, 0, 100, 50}},
      {"centre below the destination", 100, 50, Param(0, {10, 20}, {50, 25}), false, {-40, -5, 60, 45}},
      {"fixed point 1.5 pixels", 100, 50, Param(0x40, {0x18000, 0}, {0, 0}), false, {1, 0, 102, 50}},
      {"quarter turn", 10, 10, Param(0, {0, 0}, {0, 0}, 1.0f, 1.0f, 90.0f), true, {-12, -2, 3, 13}},
      {"scale within the identity tolerance", 10, 10, Param(0, {0, 0}, {0, 0}, 1.000005f, 1.000005f), false,
       {0, 0, 10, 10}},
      {"scale beyond it", 10, 10, Param(0, {0, 0}, {0, 0}, 1.00002f, 1.00002f), true, {-2, -2, 13, 13}},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePtr image = MakeImage(1, c.width, c.height, 32);
    EImageSprite sprite;
    sprite.AttachImage(image.get());
    sprite.SetSpriteParam(c.param);
    // Scales that differ from 1 by no more than the tolerance must stay on the path without a
    // matrix, which also keeps the tight bounds.
    EXPECT_EQ(sprite.GetDrawRecord().pMatrix != nullptr, c.matrix);
    // The record is in fixed point even when the block gave whole pixels, so code reading its
    // position must not depend on the block's own flag.
    EXPECT_TRUE(sprite.GetDrawRecord().nFlags & 0x40);
    ImageRect r;
    sprite.GetRectangle(&r);
    EXPECT_EQ(r, c.bounds) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // The quarter turn keeps its matrix entries.
  EImageSprite turned;
  turned.SetSpriteParam(Param(0, {0, 0}, {0, 0}, 1.0f, 1.0f, 90.0f));
  // The two sine entries have opposite signs; exchanging them would turn the image the other way.
  EXPECT_NEAR(turned.GetMatrix()[1], 1.0f, 1e-6f);
  EXPECT_NEAR(turned.GetMatrix()[2], -1.0f, 1e-6f);
}

TEST(ImageSpriteGeometry, MapPointToImageInvertsTheTransformAndMissesWithoutAnInverse) {
  ImagePtr image = MakeImage(1, 10, 10, 32);
  EImageSprite sprite;
  sprite.AttachImage(image.get());
  sprite.SetSpriteParam(Param(0, {100, 50}, {5, 5}, 2.0f, 2.0f, 90.0f));
  // Image point (7, 5) lies 2 right of the centre; scaled by 2 and turned a quarter it lands 4 below.
  int32_t u = -1, v = -1;
  // Backwards: (100, 54) less the destination is (0, 4), turning back gives (4, 0), halving gives
  // (2, 0), and adding the centre gives (7, 5).
  ASSERT_TRUE(sprite.MapPointToImage(100, 54, &u, &v));
  EXPECT_EQ(u, 7);
  EXPECT_EQ(v, 5);

  // A zero scale flattens the image to a line, and the other two values give no finite inverse.
  // The same sprite is reused, so the valid inverse from above must not survive a new block.
  for (float scale : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    sprite.SetSpriteParam(Param(0, {0, 0}, {0, 0}, scale, 1.0f));
    EXPECT_FALSE(sprite.MapPointToImage(3, 3, &u, &v)) << scale;
  }
}

TEST(ImageSpriteGeometry, HostileParameterBlocksLeaveAnEmptyRectangleAndDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // These blocks fail in different ways: values that are not finite, products that outgrow the
  // range, and positions that do not fit. A destination of 0x7FFFFFFF whole pixels, for example,
  // cannot be held in 16.16, where 32 bits reach only about 32768 pixels either way.
  const SpriteParam cases[] = {
      Param(0, {0, 0}, {0, 0}, nan, 1.0f),
      Param(0, {0, 0}, {0, 0}, 1.0f, 1.0f, inf),
      Param(0, {0, 0}, {0, 0}, 1e30f, 1e30f),
      Param(0, {0, 0}, {0, 0}, -3e38f, 1.0f, 45.0f),
      Param(0, {0x7FFFFFFF, 0}, {0, 0}),
      Param(0, {0, 0}, {-0x7FFFFFFF - 1, 0x7FFFFFFF}),
      Param(0x40, {0x7FFFFFFF, 0x7FFFFFFF}, {-0x7FFFFFFF - 1, 0}, 30000.0f, 30000.0f, 10.0f),
  };
  ImagePtr target = MakeImage(1, 16, 16, 32);
  // White on a target expected to stay zero, so a single stray pixel shows up in the final scan.
  ImagePtr image = MakeImage(1, 8, 8, 32, 0xFFFFFF);
  RenderContext3D* context = CreateRenderContext3D();
  ASSERT_NE(context, nullptr);
  const RenderProjection3D projection{0, 0, 1};
  ASSERT_EQ(context->ops.AttachTarget(context, target.get(), nullptr, nullptr, &projection), 0);
  for (const SpriteParam& p : cases) {
    EImageSprite sprite;
    sprite.AttachImage(image.get());
    sprite.SetSpriteParam(p);
    ImageRect r;
    sprite.GetRectangle(&r);
    EXPECT_TRUE(IsRectEmpty(r));
    EXPECT_FALSE(sprite.IsPlaceable());
    EXPECT_FALSE(sprite.GetOpaqueRectangle(&r));
    // Shown explicitly, so that an empty result comes from the geometry and not from a hidden
    // sprite.
    sprite.Show(true);
    sprite.Draw(context);
    // The rectangle is valid within the 8 by 8 image; the refresh is refused because it has no
    // place on the target.
    ImageRect inImage{0, 0, 7, 7};
    EXPECT_FALSE(sprite.Refresh(&inImage));
  }
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(GetImagePixel(target.get(), x, y), 0u);
  context->ops.Destroy(context);
}

TEST(ImageSpriteGeometry, FarRectanglesThroughARecordHoldAtTheEndsOfTheRange) {
  // Value initialisation leaves the matrix pointer null, so the first call only translates.
  DrawImageRequest record{};
  record.nFlags = 0x40;
  record.nX = 0x7FFFFFFF;
  const ImageRect r = TransformRectangle(ImageRect{0, 0, 0x7FFFFFFF, 10}, record);
  EXPECT_EQ(r.right, 0x7FFFFFFF);
  // 0x7FFFFFFF in 16.16 is just under 32768, which rounds down to 0x7FFF. The right edge would
  // pass the largest integer and is held there instead of wrapping to a negative number.
  EXPECT_EQ(r.left, 0x7FFF);
  const float matrix[4] = {2.0f, 0.0f, 0.0f, 2.0f};
  // The record only points at the array, which must therefore live as long as the record is used.
  record.pMatrix = matrix;
  const ImageRect m = TransformRectangle(ImageRect{-0x7FFFFFFF - 1, 0, 0x7FFFFFFF, 0}, record);
  EXPECT_EQ(m.left, -0x7FFFFFFF - 1);
  EXPECT_EQ(m.right, 0x7FFFFFFF);
}

TEST(ImageSpriteFlags, ImageOperationsSetTheDrawingFlagsFromTheFormat) {
  ImagePtr grey = MakeImage(2, 4, 4, 8);
  ImagePtr alpha = MakeImage(0x4000001, 4, 4, 32);
  ImagePtr colour = MakeImage(1, 4, 4, 32);
  SpriteParam p;
  {
    EImageSprite s;
    // The block is set before the image is attached, because attaching edits the flags already
    // there: grey adds 3 to 0x40. CopyImage instead starts from fresh flags, so 0x40 is gone
    // afterwards.
    p.nFlags = 0x40;
    s.SetSpriteParam(p);
    s.AttachImage(grey.get());
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 0x43u);
    s.CopyImage(grey.get(), nullptr);
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 3u);
  }
  {
    EImageSprite s;
    // Attaching an alpha image sets bit 1 and clears bit 2, turning 0x42 into 0x41. A plain image
    // or null then leaves the flags as they are.
    p.nFlags = 0x42;
    s.SetSpriteParam(p);
    s.AttachImage(alpha.get());
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 0x41u);
    s.AttachImage(colour.get());
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 0x41u);
    s.AttachImage(nullptr);
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 0x41u);
  }
  {
    EImageSprite s;
    ASSERT_NE(s.CreateImage(2, 4, 4, 8, 0), nullptr);
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 3u);
    EXPECT_EQ(s.GetSpriteParamRef().rgbDimColor, 0xFFFFFFu);
    EXPECT_EQ(s.GetSpriteParamRef().rgbLightColor, 0xFFFFFFu);
    // Creating or duplicating replaces the flags on the same sprite, so nothing of the earlier
    // grey image remains.
    ASSERT_NE(s.DuplicateImage(alpha.get(), 0), nullptr);
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 1u);
    ASSERT_NE(s.CreateImage(1, 4, 4, 32, 0), nullptr);
    EXPECT_EQ(s.GetSpriteParamRef().nFlags, 0u);
  }
}

TEST(ImageSpriteFlags, OnlyPlainOpaqueUntransformedVisibleSpritesReportAnOpaqueRectangle) {
  ImagePtr colour = MakeImage(1, 8, 8, 32);
  ImagePtr keyed = MakeImage(1 | 0x2000000, 8, 8, 32);
  ImagePtr alpha = MakeImage(0x4000001, 8, 8, 32);
  ImagePtr grey = MakeImage(2, 8, 8, 8);
  struct Case {
    const char* name;
    ImageBuffer* image;
    SpriteParam param;
    bool shown;
    bool opaque;
  };
  // Each block departs from the defaults in one respect, so a failing case points at one
  // condition.
  SpriteParam plain, turned, halfClear, blended;
  turned.rRevAngle = 30.0f;
  halfClear.nTransparency = 128;
  blended.nFlags = 0x820000;
  const Case cases[] = {
      {"plain", colour.get(), plain, true, true},       {"colour key", keyed.get(), plain, true, false},
      {"alpha", alpha.get(), plain, true, false},       {"grey", grey.get(), plain, true, false},
      {"transformed", colour.get(), turned, true, false}, {"semi-transparent", colour.get(), halfClear, true, false},
      {"hidden", colour.get(), plain, false, false},    {"colour operation", colour.get(), blended, true, false},
  };
  for (const Case& c : cases) {
    EImageSprite s;
    s.SetSpriteParam(c.param);
    // Direct attachment keeps the flags given (the grey and alpha formats add their own bits).
    s.AttachImage(c.image);
    s.Show(c.shown);
    ImageRect r{};
    EXPECT_EQ(s.GetOpaqueRectangle(&r), c.opaque) << c.name;
    if (c.opaque) {
      EXPECT_EQ(r, (ImageRect{0, 0, 7, 7}));  // the pixels drawn, one short of the bounds
    }
  }
}

TEST(ImageSpriteRefresh, TransparencyAndShowRefreshOnlyWhatChangesOnScreen) {
  RecordingServer server;
  ImagePtr image = MakeImage(1, 10, 10, 32);
  auto* sprite = new EImageSprite();
  sprite->AttachImage(image.get());
  sprite->Show(true);
  server.AddSprite(0, sprite);

  // Adding a shown sprite may itself have asked for refreshes, so the count starts anew here.
  server.refreshes.clear();
  sprite->Show(true);
  EXPECT_TRUE(server.refreshes.empty());

  // 256 is fully transparent: the area is refreshed once so that what lies beneath appears, and
  // the sprite counts as invisible although it is still shown.
  sprite->SetTransparency(256);
  EXPECT_EQ(server.refreshes.size(), 1u);
  EXPECT_FALSE(sprite->IsVisible());

  server.refreshes.clear();
  sprite->SetTransparency(255);
  EXPECT_EQ(server.refreshes.size(), 1u);

  server.refreshes.clear();
  sprite->SetTransparency(-1);  // taken unsigned: invisible
  EXPECT_FALSE(sprite->IsVisible());
  EXPECT_EQ(server.refreshes.size(), 0u);

  server.refreshes.clear();
  sprite->SetTransparency(0);
  sprite->MovePosition(5, 5);  // old area, then new area
  // The first entry comes from the transparency change and the other two from the move. The count
  // is asserted because the next lines index into the list.
  ASSERT_EQ(server.refreshes.size(), 3u);
  EXPECT_EQ(server.refreshes[1], (ImageRect{0, 0, 10, 10}));
  EXPECT_EQ(server.refreshes[2], (ImageRect{5, 5, 15, 15}));
}

TEST(CubicBezier, EvaluatesTheBernsteinSum) {
  CubicBezier1D curve{{}, {0.0, 0.0, 1.0, 1.0}};
  // The weights at 0.5 are 1/8, 3/8, 3/8 and 1/8, so the last two values add up to 0.5. Evaluate
  // leaves its weights in the curve, where the next checks read them.
  EXPECT_DOUBLE_EQ(curve.Evaluate(0.5), 0.5);
  EXPECT_DOUBLE_EQ(curve.weight[0], 0.125);
  EXPECT_DOUBLE_EQ(curve.weight[1], 0.375);
  CubicBezier2D path{{}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  int32_t point[2];
  path.EvaluateRounded(0.25, point);
  // Weights 0.421875, 0.421875, 0.140625, 0.015625: x = 4.21875 + 1.40625, y = 1.40625 + 0.15625.
  EXPECT_EQ(point[0], 6);
  EXPECT_EQ(point[1], 2);
  // Evenly spaced control points on a line make the curve linear in its parameter, so one third
  // gives (1, 2, 3).
  CubicBezier3D line{{}, {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3, 6, 9}}};
  float p3[3];
  line.Evaluate(1.0 / 3.0, p3);
  EXPECT_NEAR(p3[0], 1.0f, 1e-6f);
  EXPECT_NEAR(p3[2], 3.0f, 1e-6f);
}

}  // namespace

// The 3D render sprite: kind tests, the view rectangle that follows each frame's records with the old
// and new extents marked dirty, and a frame drawn through its owner.
#include <gtest/gtest.h>

#include <vector>

#include "render3d/E3DPolygonModel.h"
#include "sprites/E3DRenderSprite.h"
#include "tests/sprites/SpriteTestSupport.h"

using sprite_test::RecordingServer;

namespace {

// One red triangle facing the camera at depth 16, over a model the joint refers to.
struct TriangleScene {
  SurfaceAttribute surface{};
  E3DPolygonModel model;
  E3DModelJoint* joint = nullptr;
  E3DModelJoint holder;
  TriangleScene() {
    surface.rgbColorAdd = 0xFF0000;
    model.SetVertexCount(3);
    const E3DVector corners[3] = {{-4, -4, 16}, {4, -4, 16}, {-4, 4, 16}};
    for (int i = 0; i < 3; ++i) model.GetSourceVertices()[i].v = corners[i];
    E3DPolygonVertex entries[3] = {};
    for (int i = 0; i < 3; ++i) entries[i].vertex = &model.GetVertices()[i];
    model.AddPrimitive(0, &surface, 3, entries);
    joint = new E3DModelJoint(&model);
    holder.AddChild(joint);
  }
};

TEST(RenderSprite3D, AnswersBothPartsAndStartsEmptyAndHidden) {
  E3DRenderSprite sprite;
  EXPECT_TRUE(sprite.IsKindOf("E3DRenderSprite"));
  EXPECT_TRUE(sprite.IsKindOf("ESprite"));
  EXPECT_TRUE(sprite.IsKindOf("E3DRenderPolygon"));
  EXPECT_EQ(sprite.DynamicCast("E3DRenderPolygon"), static_cast<E3DRenderPolygon*>(&sprite));
  EXPECT_EQ(sprite.DynamicCast("ESprite"), static_cast<ESprite*>(&sprite));
  EXPECT_FALSE(sprite.IsVisible());
  EXPECT_EQ(sprite.GetOwner(), nullptr);
  ImageRect r{1, 2, 3, 4}, opaque{};
  sprite.GetRectangle(&r);
  EXPECT_EQ(r, kEmptySpriteRect);
  EXPECT_FALSE(sprite.GetOpaqueRectangle(&opaque));
}

TEST(RenderSprite3D, EachSortMovesTheRectangleAndMarksOldAndNewAreas) {
  RecordingServer server;
  ASSERT_NE(server.CreateImage(1, 64, 64, 32, 0), nullptr);
  auto* sprite = new E3DRenderSprite();
  server.AddSprite(0, sprite);
  sprite->Show(true);
  // Without a render context the frame is empty and the rectangle stays empty.
  server.refreshes.clear();
  EXPECT_EQ(sprite->SortRenderRecords(), 0);
  ImageRect r;
  sprite->GetRectangle(&r);
  EXPECT_EQ(r, kEmptySpriteRect);
  EXPECT_EQ(server.refreshes.size(), 2u);

  const RenderProjection3D projection{32, 32, 32};
  ASSERT_EQ(sprite->PrepareRendering(server.GetImage(), nullptr, nullptr, &projection, 8192, 4, 1), 0);
  sprite->Camera().BuildViewMatrix();
  TriangleScene scene;
  ASSERT_EQ(sprite->AddModel(scene.joint, nullptr, 0, 0), 0);
  server.refreshes.clear();
  EXPECT_EQ(sprite->SortRenderRecords(), 0);
  ImageRect first;
  sprite->GetRectangle(&first);
  // The triangle spans x, y in [24, 40] on the screen; the bounds reach two pixels beyond.
  EXPECT_EQ(first, (ImageRect{22, 22, 42, 42}));
  ASSERT_EQ(server.refreshes.size(), 2u);
  EXPECT_EQ(server.refreshes[0], kEmptySpriteRect);
  EXPECT_EQ(server.refreshes[1], first);

  // The next frame has no records: the previous area is still marked, then the empty one.
  sprite->ClearRenderRecords();
  server.refreshes.clear();
  EXPECT_EQ(sprite->SortRenderRecords(), 0);
  ASSERT_EQ(server.refreshes.size(), 2u);
  EXPECT_EQ(server.refreshes[0], first);
  sprite->GetRectangle(&r);
  EXPECT_TRUE(IsRectEmpty(r));
}

TEST(RenderSprite3D, TheOwnersFlushDrawsTheFrame) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(1, 64, 64, 32, 0), nullptr);
  server.SetBackColor(0x000000, true);
  auto* sprite = new E3DRenderSprite();
  server.AddSprite(0, sprite);
  sprite->Show(true);
  const RenderProjection3D projection{32, 32, 32};
  ASSERT_EQ(sprite->PrepareRendering(server.GetImage(), nullptr, nullptr, &projection, 8192, 4, 1), 0);
  sprite->Camera().BuildViewMatrix();
  TriangleScene scene;
  ASSERT_EQ(sprite->AddModel(scene.joint, nullptr, 0, 0), 0);
  ASSERT_EQ(sprite->SortRenderRecords(), 0);
  server.Flush();
  ImageBuffer* image = server.GetImage();
  EXPECT_EQ(GetImagePixel(image, 26, 26) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(GetImagePixel(image, 38, 38) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(GetImagePixel(image, 5, 5) & 0xFFFFFF, 0x000000u);
}

}  // namespace

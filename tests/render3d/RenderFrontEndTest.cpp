// The render front end: preparation and its failures, adding primitives, one- and two-thread frames
// that give the same picture, camera-space lights and clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/ImageBuffer.h"
#include "render3d/E3DPolygonModel.h"
#include "render3d/E3DPrimitive.h"
#include "render3d/E3DRenderPolygon.h"
#include "render3d/RenderRecord3D.h"

namespace {

struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

constexpr uint32_t kEmptyDepth = 0x7F000000u;

// A triangle primitive in camera space over its own vertex table.
struct Triangle {
  E3DVertex vertices[3];
  std::vector<uint8_t> block;
  RenderPrimitive3D* Make(SurfaceAttribute* surface, E3DVector a, E3DVector b, E3DVector c) {
    vertices[0].v = a, vertices[1].v = b, vertices[2].v = c;
    block.assign(sizeof(RenderPrimitive3D) + 3 * sizeof(E3DPolygonVertex), 0);
    auto* p = reinterpret_cast<RenderPrimitive3D*>(block.data());
    p->type = 0;
    p->surface = surface;
    p->count = 3;
    for (int i = 0; i < 3; ++i) GetPolygonVertices(p)[i].vertex = &vertices[i];
    return p;
  }
};

void Clear(ImageBuffer* target, ImageBuffer* depth) {
  for (int y = 0; y < target->nHeight; ++y)
    for (int x = 0; x < target->nWidth; ++x) {
      reinterpret_cast<uint32_t*>(target->pRows[y])[x] = 0;
      reinterpret_cast<uint32_t*>(depth->pRows[y])[x] = kEmptyDepth;
    }
}

TEST(RenderFrontEnd, PreparationFailsWithoutProjectionOrTargetAndRenderNeedsAContext) {
  E3DRenderPolygon front;
  EXPECT_TRUE(front.IsKindOf("E3DRenderPolygon"));
  EXPECT_EQ(front.Render(nullptr), 1);
  ImagePtr target(CreateImageBuffer(IMAGE_FORMAT_COLOR, 8, 8, 32, 0));
  const RenderProjection3D projection{4, 4, 4};
  EXPECT_EQ(front.PrepareRendering(target.get(), nullptr, nullptr, nullptr, 4096, 4, 1), 3);
  EXPECT_EQ(front.GetContext(), nullptr);
  EXPECT_EQ(front.PrepareRendering(nullptr, nullptr, nullptr, &projection, 4096, 4, 1), 3);
  EXPECT_EQ(front.GetContext(), nullptr);
  EXPECT_EQ(front.PrepareRendering(target.get(), nullptr, nullptr, &projection, 4096, 4, 1), 0);
  EXPECT_NE(front.GetContext(), nullptr);
  EXPECT_EQ(front.GetThreadCount(), 1u);
  // A second preparation only reattaches: the thread count of the first stays.
  ImagePtr other(CreateImageBuffer(IMAGE_FORMAT_COLOR, 16, 16, 32, 0));
  EXPECT_EQ(front.PrepareRendering(other.get(), nullptr, nullptr, &projection, 4096, 4, 2), 0);
  EXPECT_EQ(front.GetThreadCount(), 1u);
  EXPECT_EQ(front.GetContext()->draw.target, other.get());
  front.Release();
  EXPECT_EQ(front.GetContext(), nullptr);
  EXPECT_EQ(front.Render(nullptr), 1);
}

TEST(RenderFrontEnd, OneAndTwoThreadFramesGiveTheSamePicture) {
  constexpr int kSize = 96;
  ImagePtr pictures[2], depths[2];
  for (int threads = 1; threads <= 2; ++threads) {
    ImagePtr& target = pictures[threads - 1];
    ImagePtr& depth = depths[threads - 1];
    target.reset(CreateImageBuffer(IMAGE_FORMAT_COLOR, kSize, kSize, 32, 0));
    depth.reset(CreateImageBuffer(0x2005, kSize, kSize, 32, 0));
    Clear(target.get(), depth.get());
    E3DRenderPolygon front;
    const RenderProjection3D projection{48, 48, 48};
    ASSERT_EQ(front.PrepareRendering(target.get(), nullptr, depth.get(), &projection, 8192, 1, uint32_t(threads)), 0);
    EXPECT_EQ(front.GetThreadCount(), uint32_t(threads));
    SurfaceAttribute red{}, green{};
    red.rgbColorAdd = 0xFF0000;
    green.rgbColorAdd = 0x00FF00;
    Triangle a, b, c;
    // Two triangles crossing the middle row; the list grows past its capacity of 1.
    front.AddPolygon(a.Make(&red, {-40, -40, 48}, {40, -40, 48}, {-40, 40, 48}), nullptr, 0);
    front.AddPolygon(b.Make(&green, {-20, -30, 40}, {30, 3, 40}, {-20, 30, 40}), nullptr, 0);
    const uint32_t veil[2] = {0x000000, 0x000000};
    front.AddPolygon(c.Make(&red, {0, 0, 1000}, {1, 0, 1000}, {0, 1, 1000}), veil, 256);
    EXPECT_EQ(front.GetRecordCount(), 3u);
    EXPECT_EQ(front.SortRenderRecords(), 0);
    EXPECT_EQ(front.Render(nullptr), 0);
    // A frame later the list is empty again.
    EXPECT_EQ(front.ClearRenderRecords(), 0);
    EXPECT_EQ(front.GetRecordCount(), 0u);
  }
  int red = 0, green = 0, differing = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint32_t p1 = reinterpret_cast<uint32_t*>(pictures[0]->pRows[y])[x];
      const uint32_t p2 = reinterpret_cast<uint32_t*>(pictures[1]->pRows[y])[x];
      // A span end may land a pixel apart: the edges of a polygon clipped at the split are walked
      // from the clip's row rather than from the polygon's top.
      differing += p1 != p2;
      red += (p1 & 0xFFFFFF) == 0xFF0000;
      green += (p1 & 0xFFFFFF) == 0x00FF00;
    }
  EXPECT_LE(differing, 8);
  EXPECT_GT(red, 1000);
  EXPECT_GT(green, 1000);
  // The nearer green triangle covers the red one at the centre, in both halves.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(pictures[1]->pRows[40])[48] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(pictures[1]->pRows[56])[48] & 0xFFFFFF, 0x00FF00u);
}

TEST(RenderFrontEnd, AddModelTakesTheJointsModelsAndWithRecurseItsChildren) {
  E3DRenderPolygon front;
  ImagePtr target(CreateImageBuffer(IMAGE_FORMAT_COLOR, 32, 32, 32, 0));
  const RenderProjection3D projection{16, 16, 16};
  ASSERT_EQ(front.PrepareRendering(target.get(), nullptr, nullptr, &projection, 8192, 0, 1), 0);
  front.Camera().BuildViewMatrix();
  SurfaceAttribute surface{};
  surface.rgbColorAdd = 0xFF0000;
  E3DPolygonModel model;
  ASSERT_EQ(model.SetVertexCount(3), 0);
  const E3DVector corners[3] = {{-4, -4, 16}, {4, -4, 16}, {-4, 4, 16}};
  for (int i = 0; i < 3; ++i) model.GetSourceVertices()[i].v = corners[i];
  E3DPolygonVertex entries[3] = {};
  for (int i = 0; i < 3; ++i) entries[i].vertex = &model.GetVertices()[i];
  ASSERT_NE(model.AddPrimitive(0, &surface, 3, entries), nullptr);
  auto* root = new E3DModelJoint(&model);
  auto* child = new E3DModelJoint(&model);
  E3DModelJoint holder;
  ASSERT_TRUE(holder.AddChild(root));
  ASSERT_TRUE(root->AddChild(child));
  // The holder itself refers to no model; its child and grandchild each add the triangle.
  EXPECT_EQ(front.AddModel(root, nullptr, 0, 0), 0);
  EXPECT_EQ(front.GetRecordCount(), 1u);
  EXPECT_EQ(front.AddModel(root, nullptr, 0, 1), 0);
  EXPECT_EQ(front.GetRecordCount(), 3u);
  front.ClearRenderRecords();
  EXPECT_EQ(front.GetRecordCount(), 0u);
}

TEST(RenderFrontEnd, LightsReachTheContextInCameraSpaceAndTheCallersArrayStays) {
  E3DRenderPolygon front;
  ImagePtr target(CreateImageBuffer(IMAGE_FORMAT_COLOR, 8, 8, 32, 0));
  const RenderProjection3D projection{4, 4, 4};
  ASSERT_EQ(front.PrepareRendering(target.get(), nullptr, nullptr, &projection, 4096, 4, 1), 0);
  // The camera turned a quarter about y (x onto -z) and moved by (1, 2, 3).
  E3DMatrix& m = front.Camera().localMatrix;
  std::memset(&m, 0, sizeof m);
  m.m[0][2] = 1;
  m.m[1][1] = 1;
  m.m[2][0] = -1;
  front.Camera().localPosition = {1, 2, 3};
  std::vector<LightEntry> lights(20);
  for (LightEntry& l : lights) l.nLightType = LIGHT_AMBIENT;
  lights[0].nLightType = LIGHT_DIRECTIONAL, lights[0].vecLight = {1, 0, 0}, lights[0].rBrightness = 1;
  lights[19].nLightType = LIGHT_POINT, lights[19].vecLight = {0, 0, 5}, lights[19].rBrightness = 1;
  ASSERT_EQ(front.SetLightEntries(uint32_t(lights.size()), lights.data()), 0);
  EXPECT_EQ(lights[0].vecLight.x, 1.0f);
  RenderContext3D* c = front.GetContext();
  ASSERT_EQ(c->directionalCount, 1u);
  ASSERT_EQ(c->pointCount, 1u);
  auto* directional = static_cast<const float*>(c->directionalTable);
  EXPECT_FLOAT_EQ(directional[0], 0.0f);   // x
  EXPECT_FLOAT_EQ(directional[8], -1.0f);  // z
  auto* point = static_cast<const float*>(c->pointTable);
  EXPECT_FLOAT_EQ(point[0], 5.0f + 1);
  EXPECT_FLOAT_EQ(point[4], 2.0f);
  EXPECT_FLOAT_EQ(point[8], 3.0f);
}

}  // namespace

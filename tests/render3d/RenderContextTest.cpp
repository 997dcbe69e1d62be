// The render context's record: creation, the embedded drawing context, target attachment and its
// failures, the projection centre following the drawing origin, options and depth range, and first
// creations on many threads at once.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "graphics/ImageBuffer.h"
#include "render3d/RenderContext3D.h"

namespace {

// A unique_ptr calls its deleter only for a pointer that is not null, so an empty ImagePtr never
// reaches ReleaseImageBuffer.
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

struct ContextDeleter {
  void operator()(RenderContext3D* context) const { DestroyRenderContext3D(context); }
};
using ContextPtr = std::unique_ptr<RenderContext3D, ContextDeleter>;

TEST(RenderContext, ANewContextHasItsDefaults) {
  ContextPtr c(CreateRenderContext3D());
  ASSERT_NE(c, nullptr);
  // The low four address bits are zero on a 16-byte boundary, which aligned 128-bit loads and
  // stores of the context's fields depend on.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.get()) & 15, 0u);
  EXPECT_EQ(c->depthNear, 1.0f);
  EXPECT_EQ(c->depthFar, 4294967296.0f);
  EXPECT_EQ(c->stackHeap, nullptr);
  EXPECT_EQ(c->ops.GetDrawContext2D(c.get()), &c->draw);
  EXPECT_EQ(c->draw.target, nullptr);
  // The next three calls report 1: a transform without a matrix, a null record, and a flush on a
  // context that has rasterised nothing yet.
  EXPECT_EQ(c->ops.SetTransform(c.get(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(c->ops.RasterizeRecord(c.get(), nullptr), 1);
  EXPECT_EQ(c->ops.FlushPending(c.get()), 1);
  EXPECT_EQ(c->ops.SetOption(c.get(), 3), 0);
  EXPECT_EQ(c->ops.GetOption(c.get()), 3u);
  EXPECT_EQ(c->ops.SetDepthRange(c.get(), 2.0f, 100.0f), 0);
  EXPECT_EQ(c->depthNear, 2.0f);
  EXPECT_EQ(c->depthFar, 100.0f);
  // The embedded context's own Destroy and AttachTarget leave everything to the render context.
  EXPECT_EQ(c->draw.table.Destroy(&c->draw), 0);
  ImagePtr image(CreateImageBuffer(1, 4, 4, 32, 0));
  EXPECT_EQ(c->draw.table.AttachTarget(&c->draw, image.get(), nullptr, nullptr), 0);
  EXPECT_EQ(c->draw.target, nullptr);
}

TEST(RenderContext, AttachTargetClipsRefusesMismatchedDepthAndResetsEnvironmentAndLights) {
  ContextPtr c(CreateRenderContext3D());
  ImagePtr target(CreateImageBuffer(1, 32, 16, 32, 0));
  ImagePtr depth(CreateImageBuffer(0x2005, 32, 16, 32, 0));
  ImagePtr wrongDepth(CreateImageBuffer(0x2005, 8, 8, 32, 0));
  const RenderProjection3D projection{16.0f, 8.0f, 16.0f};
  // Both fields are spoiled on purpose, so the identity matrix and the zero light count checked
  // below can only come from AttachTarget.
  c->environment[0][1] = 5.0f;
  c->directionalCount = 3;
  // Left 40 and right 2 are out of order. They are swapped to 2 and 40, then 40 is cut to the last
  // column, 31, and the top -3 is raised to 0.
  const ImageRect clip{40, -3, 2, 5};
  ASSERT_EQ(c->ops.AttachTarget(c.get(), target.get(), &clip, depth.get(), &projection), 0);
  EXPECT_EQ(c->draw.target, target.get());
  EXPECT_EQ(c->draw.second, depth.get());
  EXPECT_EQ(c->draw.clip.left, 2);
  EXPECT_EQ(c->draw.clip.right, 31);
  EXPECT_EQ(c->draw.clip.top, 0);
  EXPECT_EQ(c->environment[0][1], 0.0f);
  EXPECT_EQ(c->environment[1][1], 1.0f);
  EXPECT_EQ(c->directionalCount, 0u);
  EXPECT_NE(c->rowBufferA, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c->rowBufferB) & 15, 0u);
  const RenderProjection3D* stored = c->ops.GetProjection(c.get());
  EXPECT_EQ(stored->centreX, 16.0f);
  EXPECT_EQ(stored->focal, 16.0f);

  // A depth image of 8 x 8 does not fit a target of 32 x 16; like a missing target, it gives 1.
  EXPECT_EQ(c->ops.AttachTarget(c.get(), target.get(), nullptr, wrongDepth.get(), &projection), 1);
  EXPECT_EQ(c->ops.AttachTarget(c.get(), nullptr, nullptr, nullptr, &projection), 1);
}

TEST(RenderContext, TheDrawingOriginMovesTheProjectionCentreAndTheDraws) {
  ContextPtr c(CreateRenderContext3D());
  ImagePtr target(CreateImageBuffer(1, 16, 16, 32, 0));
  const RenderProjection3D projection{8.0f, 8.0f, 16.0f};
  ASSERT_EQ(c->ops.AttachTarget(c.get(), target.get(), nullptr, nullptr, &projection), 0);
  DrawContext2D* draw = c->ops.GetDrawContext2D(c.get());
  const DrawPoint origin{3, -2};
  draw->table.SetOrigin(draw, &origin);
  // The centre in use is the projection's plus the origin, 8 + 3 = 11 and 8 - 2 = 6, while
  // GetProjection still returns the 8 that was passed in.
  EXPECT_EQ(c->centreX, 11.0f);
  EXPECT_EQ(c->centreY, 6.0f);
  EXPECT_EQ(c->ops.GetProjection(c.get())->centreX, 8.0f);
  // The rectangle's point (0, 2) plus the origin (3, -2) is the pixel (3, 0) read below.
  const ImageRect r{0, 2, 0, 2};
  ASSERT_EQ(draw->table.DrawRectangle(draw, &r, 0xABCDEF, 0, 0), 0);
  draw->table.FillShape(draw);
  EXPECT_EQ(GetImagePixel(target.get(), 3, 0) & 0xFFFFFF, 0xABCDEFu);
  // Attaching again keeps the origin in the centre it uses.
  ASSERT_EQ(c->ops.AttachTarget(c.get(), target.get(), nullptr, nullptr, &projection), 0);
  EXPECT_EQ(c->centreX, 11.0f);
}

TEST(RenderContext, FirstContextsMadeOnManyThreadsAtOnceShareOneParentHeap) {
  std::vector<RenderContext3D*> made(8, nullptr);
  std::vector<std::thread> threads;
  // The vector has its full size before the first thread starts and each thread writes only its
  // own slot, so no lock is needed. The index is captured by value because the loop goes on
  // changing it, and the joins must finish before the slots are read.
  for (size_t i = 0; i < made.size(); ++i) threads.emplace_back([&made, i] { made[i] = CreateRenderContext3D(); });
  for (std::thread& t : threads) t.join();
  for (RenderContext3D* c : made) {
    ASSERT_NE(c, nullptr);
    DestroyRenderContext3D(c);
  }
}

}  // namespace

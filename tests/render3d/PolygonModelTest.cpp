// The polygon model: stored block sizes, the three models built around an image, exchanging the
// image, and tables resized under primitives that point into them.
#include <gtest/gtest.h>

#include <cstring>

#include "render3d/E3DPolygonModel.h"

namespace {

// Lets a unique_ptr hand the buffer back through ReleaseImageBuffer, the counterpart of
// CreateImageBuffer, instead of delete.
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

// The test keeps ownership and passes the raw pointer to the model, which refers to this very
// buffer when no copy is made.
ImagePtr MakeImage(int32_t width, int32_t height) {
  return ImagePtr(CreateImageBuffer(IMAGE_FORMAT_COLOR, width, height, 32, 0));
}

// Turns the stored bits of a texture coordinate back into a float.
float Word(uint32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

TEST(PolygonModel, StoredAndMemorySizesFollowTheHead) {
  struct Case {
    uint32_t type, count;
    uint64_t stored;
  } cases[] = {{3, 4, 80}, {0, 0, 16}, {7, 3, 64}, {9, 0, 0}, {8, 2, 0}, {10, 0, 36}, {256, 0, 44}, {257, 0, 0}};
  // A stored size of 0 means the type is not known. Polygons take 16 bytes for the head and 16 for
  // each vertex: type 3 with 4 vertices gives 16 + 4 * 16 = 80. Types 10 and 256 have fixed sizes,
  // here tried with a count of 0.
  for (const Case& c : cases) {
    EXPECT_EQ(GetStoredPrimitiveSize(c.type, c.count), c.stored) << c.type;
    const RenderPrimitive3D head{c.type, nullptr, c.count, 0};
    // Blocks in memory contain pointers, so their size depends on the platform; only whether it is
    // zero can be compared with the stored size.
    EXPECT_EQ(GetPrimitiveSize(&head) == 0, c.stored == 0) << c.type;
  }
  // One head plus 0xFFFFFFFF vertices is 0x100000000 units of 16 bytes. In 32 bits the sum would
  // wrap to 0, so the size has to be worked out in 64 bits.
  EXPECT_EQ(GetStoredPrimitiveSize(5, 0xFFFFFFFFu), uint64_t(0x100000000) * 16);
}

TEST(PolygonModel, ATexturedRectangleIsCentredOnItsImage) {
  ImagePtr image = MakeImage(10, 6);
  E3DPolygonModel model;
  model.CreateImagePolygon(image.get(), nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  const RenderPrimitive3D* p = model.GetPrimitive(0);
  EXPECT_EQ(p->type, 3u);
  EXPECT_EQ(p->count, 4u);
  // Corners lie on pixel centres: 10 columns span 9 steps, so x runs from -4.5 to 4.5, and 6 rows
  // give -2.5 to 2.5. The texture coordinates are the pixel indexes 0 to 9 and 0 to 5.
  const float corners[4][2] = {{-4.5f, -2.5f}, {4.5f, -2.5f}, {4.5f, 2.5f}, {-4.5f, 2.5f}};
  const float uv[4][2] = {{0, 0}, {9, 0}, {9, 5}, {0, 5}};
  const E3DPolygonVertex* v = GetPolygonVertices(p);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(model.GetSourceVertices()[i].v.x, corners[i][0]);
    EXPECT_EQ(model.GetSourceVertices()[i].v.y, corners[i][1]);
    EXPECT_EQ(v[i].vertex, &model.GetVertices()[i]);
    // All four corners share one normal, while each has its own vertex.
    EXPECT_EQ(v[i].normal, &model.GetNormals()[0]);
    EXPECT_EQ(Word(v[i].word[0]), uv[i][0]);
    EXPECT_EQ(Word(v[i].word[1]), uv[i][1]);
  }
  EXPECT_EQ(model.GetSourceNormals()[0].v.z, -1.0f);
  const SurfaceAttribute* s = p->surface;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(model.GetSurfaceLibrary().FindSurface(EWideString(u"image1"), false), s);
  EXPECT_EQ(s->nShadingFlags, 0x1400u);
  EXPECT_EQ(s->rgbColorMul, 0xFFFFFFu);
  EXPECT_EQ(s->nDiffusion, 0);
  EXPECT_EQ(s->texture[0].image, image.get());
  EXPECT_EQ(s->texture[4].image, image.get());
  EXPECT_EQ(s->texture[1].image, nullptr);

  // A template gives everything but references 0 and 4; a rectangle and a hot spot move the corners.
  SurfaceAttribute base = MakeImageSurfaceAttribute();
  base.nDiffusion = 200;
  base.texture[2].number = 500.0f;
  // Right and bottom are included, and the hot spot counts in image pixels, not from the
  // rectangle's corner. Corner 2 is therefore (5 - 2, 3 - 1) = (3, 2), with 5 as its u.
  const ImageRect rect{2, 1, 5, 3};
  const float hot[2] = {2, 1};
  model.CreateImagePolygon(image.get(), &rect, hot, &base, 0, nullptr);
  EXPECT_EQ(model.GetPrimitive(0)->surface->nDiffusion, 200);
  EXPECT_EQ(model.GetPrimitive(0)->surface->texture[2].number, 500.0f);
  EXPECT_EQ(model.GetSourceVertices()[2].v.x, 3.0f);
  EXPECT_EQ(model.GetSourceVertices()[2].v.y, 2.0f);
  EXPECT_EQ(Word(GetPolygonVertices(model.GetPrimitive(0))[2].word[0]), 5.0f);
  // Creating again replaces the earlier contents, so the library holds one surface and not two.
  EXPECT_EQ(model.GetSurfaceLibrary().GetSize(), 1u);
}

TEST(PolygonModel, TheEndlessPlaneHasAPointTwoAxesAndItsHaze) {
  ImagePtr image = MakeImage(8, 8);
  E3DPolygonModel model;
  const uint32_t haze = 0x336699;
  const float hot[2] = {3, -2};
  // Passing kEndlessPlane as the rectangle selects a plane instead of a polygon. The hot spot is
  // subtracted from the origin, so (3, -2) puts the point at (-3, 2).
  model.CreateImagePolygon(image.get(), &E3DPolygonModel::kEndlessPlane, hot, nullptr, 0.25f, &haze);
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  const auto* plane = reinterpret_cast<const E3DPlanePrimitive*>(model.GetPrimitive(0));
  EXPECT_EQ(plane->head.type, PRIMITIVE_PLANE);
  EXPECT_EQ(plane->point, &model.GetVertices()[0]);
  // The two directions of the plane are kept in the normal table, as unit vectors along X and Y.
  EXPECT_EQ(plane->axis[0], &model.GetNormals()[0]);
  EXPECT_EQ(plane->axis[1], &model.GetNormals()[1]);
  EXPECT_EQ(plane->hazeDensity, 0.25f);
  EXPECT_EQ(plane->hazeColor, haze);
  EXPECT_EQ(model.GetSourceVertices()[0].v.x, -3.0f);
  EXPECT_EQ(model.GetSourceVertices()[0].v.y, 2.0f);
  EXPECT_EQ(model.GetSourceNormals()[0].v.x, 1.0f);
  EXPECT_EQ(model.GetSourceNormals()[1].v.y, 1.0f);

  model.CreateImagePolygon(image.get(), &E3DPolygonModel::kEndlessPlane, nullptr, nullptr, 0, nullptr);
  // Without a hot spot the plane's point is the origin and not the middle of the image, and a null
  // haze pointer gives colour 0.
  EXPECT_EQ(model.GetSourceVertices()[0].v.x, 0.0f);
  EXPECT_EQ(reinterpret_cast<const E3DPlanePrimitive*>(model.GetPrimitive(0))->hazeColor, 0u);
  // A new hot spot moves the point; the image is exchanged on the surface.
  ImagePtr other = MakeImage(4, 4);
  const float moved[2] = {1, 1};
  EXPECT_EQ(model.AttachImagePolygon(other.get(), nullptr, moved), 0);
  EXPECT_EQ(model.GetSourceVertices()[0].v.x, -1.0f);
  EXPECT_EQ(model.GetPrimitive(0)->surface->texture[4].image, other.get());
}

TEST(PolygonModel, BillboardsUseTheImageOrACopyOfItsRectangle) {
  ImagePtr image = MakeImage(12, 8);
  E3DPolygonModel model;
  model.CreateImagePrimitive(image.get(), nullptr, nullptr, nullptr);
  // For the whole image the billboard uses the caller's buffer directly, so nothing goes into the
  // library.
  EXPECT_EQ(model.GetTextureLibrary().GetSize(), 0u);
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  auto* billboard = reinterpret_cast<E3DImagePrimitive*>(model.GetPrimitive(0));
  EXPECT_EQ(billboard->head.type, PRIMITIVE_IMAGE);
  EXPECT_EQ(billboard->head.surface, nullptr);
  EXPECT_EQ(billboard->image, image.get());
  // The default hot spot is half the size, 12 / 2 and 8 / 2, unlike the textured rectangle, which
  // uses half of the size less one.
  EXPECT_EQ(billboard->hotX, 6.0f);
  EXPECT_EQ(billboard->hotY, 4.0f);
  EXPECT_EQ(billboard->position, &model.GetVertices()[0]);
  EXPECT_EQ(billboard->size, &model.GetSizeVectors()[0]);
  EXPECT_EQ(model.GetSizeVectors()[0].v.x, 1.0f);

  // Columns 2 to 5 and rows 2 to 3 make a copy of 4 by 2 pixels, whose own middle (2, 1) becomes
  // the hot spot.
  const ImageRect rect{2, 2, 5, 3};
  const float scale[2] = {2, 3};
  model.CreateImagePrimitive(image.get(), &rect, nullptr, scale);
  // Creating builds a new primitive, so the pointer has to be fetched again. Attaching further
  // down changes the primitive in place, and there the same pointer stays in use.
  billboard = reinterpret_cast<E3DImagePrimitive*>(model.GetPrimitive(0));
  ASSERT_EQ(model.GetTextureLibrary().GetSize(), 1u);
  ImageBuffer* copy = model.GetTextureLibrary().FindTexture(EWideString(u"image1"), false);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(billboard->image, copy);
  EXPECT_EQ(copy->nWidth, 4);
  EXPECT_EQ(billboard->hotX, 2.0f);
  EXPECT_EQ(billboard->hotY, 1.0f);
  EXPECT_EQ(model.GetSizeVectors()[0].v.y, 3.0f);

  // Exchanging: a rectangle recopies into "image1", a hot spot replaces the old one.
  const ImageRect second{0, 0, 1, 1};
  const float hot[2] = {0.5f, 0.5f};
  EXPECT_EQ(model.AttachImagePolygon(image.get(), &second, hot), 0);
  // The second copy takes the place of the first under the same name, so repeated exchanges do not
  // make the library grow.
  EXPECT_EQ(model.GetTextureLibrary().GetSize(), 1u);
  EXPECT_EQ(billboard->image, model.GetTextureLibrary().FindTexture(EWideString(u"image1"), false));
  EXPECT_EQ(billboard->image->nWidth, 2);
  EXPECT_EQ(billboard->hotX, 0.5f);
  // Without a rectangle the billboard goes back to the caller's image, and without a hot spot it
  // keeps the one it had.
  EXPECT_EQ(model.AttachImagePolygon(image.get(), nullptr, nullptr), 0);
  EXPECT_EQ(billboard->image, image.get());
  EXPECT_EQ(billboard->hotX, 0.5f);
}

TEST(PolygonModel, AttachingToARectangleRecomputesItsCornersAndNeedsOnePrimitive) {
  ImagePtr image = MakeImage(10, 6), wide = MakeImage(20, 4);
  E3DPolygonModel model;
  model.CreateImagePolygon(image.get(), nullptr, nullptr, nullptr, 0, nullptr);
  // The bits of u at the right edge, 9 for the 10-pixel image. Attaching recomputes the positions
  // but leaves the texture coordinates, so this word must be the same afterwards.
  const uint32_t u2 = GetPolygonVertices(model.GetPrimitive(0))[2].word[0];
  EXPECT_EQ(model.AttachImagePolygon(wide.get(), nullptr, nullptr), 0);
  // (20 - 1) / 2 = 9.5 across, and (4 - 1) / 2 = 1.5 down.
  EXPECT_EQ(model.GetSourceVertices()[0].v.x, -9.5f);
  EXPECT_EQ(model.GetSourceVertices()[2].v.y, 1.5f);
  EXPECT_EQ(GetPolygonVertices(model.GetPrimitive(0))[2].word[0], u2);
  EXPECT_EQ(model.GetPrimitive(0)->surface->texture[0].image, wide.get());

  E3DPolygonVertex entries[3] = {};
  for (int i = 0; i < 3; ++i) entries[i].vertex = &model.GetVertices()[i];
  ASSERT_NE(model.AddPrimitive(0, nullptr, 3, entries), nullptr);
  // With two primitives it is not clear which one to change, so the call returns 1 and leaves
  // surface and corners as they were. A model without primitives gets the same answer.
  EXPECT_EQ(model.AttachImagePolygon(image.get(), nullptr, nullptr), 1);
  EXPECT_EQ(model.GetPrimitive(0)->surface->texture[0].image, wide.get());
  EXPECT_EQ(model.GetSourceVertices()[0].v.x, -9.5f);
  E3DPolygonModel empty;
  EXPECT_EQ(empty.AttachImagePolygon(image.get(), nullptr, nullptr), 1);
}

TEST(PolygonModel, ResizedTablesKeepThePrimitivesOnTheirEntries) {
  E3DPolygonModel model;
  ASSERT_EQ(model.SetVertexCount(4), 0);
  ASSERT_EQ(model.SetNormalCount(1), 0);
  // Marks the last vertex, so its value can be followed through the resize.
  model.GetSourceVertices()[3].v.x = 7.0f;
  E3DPolygonVertex a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    // The first polygon uses vertices 0 to 2 and the second 1 to 3, so only the second needs
    // vertex 3.
    a[i] = E3DPolygonVertex{&model.GetVertices()[i], &model.GetNormals()[0], {0, 0}};
    b[i] = E3DPolygonVertex{&model.GetVertices()[i + 1], &model.GetNormals()[0], {1, 2}};
  }
  ASSERT_NE(model.AddPrimitive(PRIMITIVE_VERTEX_NORMALS, nullptr, 3, a), nullptr);
  ASSERT_NE(model.AddPrimitive(PRIMITIVE_VERTEX_NORMALS, nullptr, 3, b), nullptr);
  // AddPrimitive builds polygons from a vertex list and refuses the plane type; planes are added
  // as finished blocks through AddPrimitives.
  EXPECT_EQ(model.AddPrimitive(PRIMITIVE_PLANE, nullptr, 0, nullptr), nullptr);

  ASSERT_EQ(model.SetVertexCount(1000), 0);
  ASSERT_EQ(model.SetNormalCount(50), 0);
  // Growing keeps the old values, and the new entries start at zero.
  EXPECT_EQ(model.GetSourceVertices()[3].v.x, 7.0f);
  EXPECT_EQ(model.GetSourceVertices()[999].v.x, 0.0f);
  // Compared with the table as it is now, so the pointer must have been moved along to the same
  // index.
  EXPECT_EQ(GetPolygonVertices(model.GetPrimitive(1))[2].vertex, &model.GetVertices()[3]);
  EXPECT_EQ(GetPolygonVertices(model.GetPrimitive(0))[0].normal, &model.GetNormals()[0]);

  // Shortened below what the second polygon uses: that polygon goes, the first stays.
  ASSERT_EQ(model.SetVertexCount(3), 0);
  // With 3 vertices left, index 3 no longer exists, and a polygon that used it cannot be kept.
  ASSERT_EQ(model.GetPrimitiveCount(), 1u);
  EXPECT_EQ(GetPolygonVertices(model.GetPrimitive(0))[2].vertex, &model.GetVertices()[2]);

  // Copies are independent blocks; removal past the end is cut to the list.
  const RenderPrimitive3D* list[] = {model.GetPrimitive(0), model.GetPrimitive(0)};
  // The list may name the model's own primitives, even the same one twice; the return value is the
  // number added.
  EXPECT_EQ(model.AddPrimitives(2, list), 2u);
  EXPECT_NE(model.GetPrimitive(1), model.GetPrimitive(0));
  // The copies are equal byte for byte, so they point to the same vertices and normals as the
  // original.
  EXPECT_EQ(std::memcmp(model.GetPrimitive(1), model.GetPrimitive(0), GetPrimitiveSize(model.GetPrimitive(0))), 0);
  // Three primitives are present, so removing 10 from index 1 takes out the two that exist there.
  model.RemovePrimitives(1, 10);
  EXPECT_EQ(model.GetPrimitiveCount(), 1u);
  model.DeleteContents();
  EXPECT_EQ(model.GetPrimitiveCount(), 0u);
  EXPECT_EQ(model.GetVertexCount(), 0u);
  EXPECT_EQ(model.GetVertices(), nullptr);
}

}  // namespace

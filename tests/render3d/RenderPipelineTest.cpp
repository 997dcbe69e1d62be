// The render context's pipeline: transform, lights, records (build, near clipping, lighting,
// combination, bounds, order), the rasteriser on small scenes, single polygons, and hostile input that
// must stay inside the target. Set HALVET_RENDER_DUMP to a directory to get the scenes as PPM files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Processor.h"
#include "graphics/ImageBuffer.h"
#include "render3d/E3DPrimitive.h"
#include "render3d/LightEntry.h"
#include "render3d/RenderContext3D.h"
#include "render3d/RenderRecord3D.h"
#include "render3d/RenderStages.h"

namespace {

struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;
struct ContextDeleter {
  void operator()(RenderContext3D* context) const { DestroyRenderContext3D(context); }
};
using ContextPtr = std::unique_ptr<RenderContext3D, ContextDeleter>;
// The heap is kept as a unique_ptr to void, so its handle has to be cast back here before it can
// be destroyed.
struct StackDeleter {
  void operator()(void* heap) const { uvoStackHeapDestroy(static_cast<UVOStackHeapHandle>(heap)); }
};

// Fills the border around the target. ExpectGuardsIntact looks for this exact value, so a stray
// write shows up as soon as it changes one of the four bytes.
constexpr uint32_t kGuard = 0xA5A5A5A5u;
// Each colour byte is 200, which makes blends easy to check by hand: half of the background is
// 100, or 0x64.
constexpr uint32_t kBackground = 0x00C8C8C8u;
// Depth pixels hold float bits. Read as a float this pattern is 2 to the 127th, farther than the
// depths drawn here, so the first polygon on a cleared pixel passes the depth test.
constexpr uint32_t kEmptyDepth = 0x7F000000u;
constexpr int32_t kWidth = 32, kHeight = 24, kBorder = 4;

// Copies the float's representation without breaking the aliasing rules, so that a depth pixel can
// be compared exactly: Bits(16.0f) is 0x41800000.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A polygon primitive over its own vertex and normal tables.
struct Polygon {
  std::vector<E3DVertex> vertices;
  std::vector<E3DVertex> normals;
  std::vector<uint8_t> block;
  // The header and its vertex entries share one zeroed byte block, and the entries point into the
  // vertices member. The result is valid until the next Make on the same Polygon or until that
  // Polygon dies, which is why tests that keep two primitives alive use two objects. Entries
  // without a texture coordinate keep zero words and a null normal.
  RenderPrimitive3D* Make(uint32_t type, SurfaceAttribute* surface, const std::vector<E3DVector>& points,
                          const std::vector<std::pair<float, float>>& uv = {}) {
    vertices.assign(points.size(), E3DVertex{});
    for (size_t i = 0; i < points.size(); ++i) vertices[i].v = points[i];
    block.assign(sizeof(RenderPrimitive3D) + points.size() * sizeof(E3DPolygonVertex), 0);
    auto* p = reinterpret_cast<RenderPrimitive3D*>(block.data());
    p->type = type;
    p->surface = surface;
    p->count = uint32_t(points.size());
    E3DPolygonVertex* v = GetPolygonVertices(p);
    for (size_t i = 0; i < points.size(); ++i) {
      v[i].vertex = &vertices[i];
      if (i < uv.size()) {
        // The entry stores texture coordinates in untyped words, so the float bits are copied in
        // unchanged rather than converted to integers.
        std::memcpy(&v[i].word[0], &uv[i].first, 4);
        std::memcpy(&v[i].word[1], &uv[i].second, 4);
      }
    }
    return p;
  }
};

// A plane primitive through a point, spanned by two axes, with its haze.
struct HazedPlane {
  // The plane points at this object's own point and axes. A copy would still refer to the members
  // of the object it was copied from, so pass HazedPlane by reference and keep it alive while its
  // primitive is in use.
  HazedPlane(SurfaceAttribute* surface, E3DVector at, E3DVector a, E3DVector b, float density, uint32_t color) {
    point.v = at, axes[0].v = a, axes[1].v = b;
    plane.head.type = PRIMITIVE_PLANE;
    plane.head.surface = surface;
    plane.point = &point;
    plane.axis[0] = &axes[0];
    plane.axis[1] = &axes[1];
    plane.hazeDensity = density;
    plane.hazeColor = color;
  }
  E3DVertex point{}, axes[2]{};
  E3DPlanePrimitive plane{};
};

// Everything else stays zero, which means unlit, untextured and without transparency. In a
// vertex's colour pair the modulation comes first and the added colour second. On an untextured
// polygon the modulation is the share of the background let through, so its default of 0 gives an
// opaque one.
SurfaceAttribute FlatSurface(uint32_t add, uint32_t mul = 0) {
  SurfaceAttribute s{};
  s.rgbColorAdd = add;
  s.rgbColorMul = mul;
  return s;
}

// A target view inside a guarded image, a depth image, and a context attached to both with the centre
// (16, 12) and focal length 16: at depth 16 a camera point (x, y) lands on screen (x + 16, y + 12).
class Scene : public ::testing::Test {
 protected:
  // The outer image is 40 x 32 and the target view its inner 32 x 24. The view is a changed copy
  // of the outer image's header: it owns no pixels and keeps the outer stride, so a row step skips
  // the border and a write past a target edge lands in guard pixels instead of foreign memory.
  void SetUp() override {
    outer.reset(CreateImageBuffer(IMAGE_FORMAT_COLOR, kWidth + 2 * kBorder, kHeight + 2 * kBorder, 32, 0));
    depth.reset(CreateImageBuffer(0x2005, kWidth, kHeight, 32, 0));
    ASSERT_TRUE(outer && depth);
    // The guard value goes over the whole image first; Clear then overwrites only the inner part.
    // In the other order the target would start out full of guard values.
    for (int y = 0; y < outer->nHeight; ++y)
      for (int x = 0; x < outer->nWidth; ++x) OuterPixel(x, y) = kGuard;
    view = ImageBufferView(*outer);
    view.nSize = IMAGE_VIEW_KIND;
    // Four rows down and 4 pixels x 4 bytes = 16 bytes in, which is the outer pixel (4, 4).
    view.pPixels = outer->pPixels + kBorder * outer->nStride + kBorder * 4;
    view.nWidth = kWidth;
    view.nHeight = kHeight;
    view.nByteSize = view.nStride * kHeight;
    Clear();
    context.reset(CreateRenderContext3D());
    ASSERT_NE(context, nullptr);
    const RenderProjection3D projection{16.0f, 12.0f, 16.0f};
    ASSERT_EQ(context->ops.AttachTarget(context.get(), &view, nullptr, depth.get(), &projection), 0);
    heap.reset(uvoStackHeapCreate(65536, 65536, 0));
  }
  void Clear() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        Pixel(x, y) = kBackground;
        Depth(x, y) = kEmptyDepth;
      }
  }
  uint32_t& OuterPixel(int x, int y) { return reinterpret_cast<uint32_t*>(outer->pPixels + y * outer->nStride)[x]; }
  // Takes target coordinates and returns a reference, so tests can also set pixels. Nothing is
  // checked: x from -4 to 35 and y from -4 to 27 still fall inside the outer image, anything else
  // does not.
  uint32_t& Pixel(int x, int y) { return OuterPixel(x + kBorder, y + kBorder); }
  uint32_t& Depth(int x, int y) { return reinterpret_cast<uint32_t*>(depth->pPixels + y * depth->nStride)[x]; }
  RenderContext3D* C() { return context.get(); }
  UVOStackHeapHandle H() { return static_cast<UVOStackHeapHandle>(heap.get()); }

  // Runs the two steps before drawing. Either may drop the primitive by returning null, and
  // callers have to go on with the pointer that PrepareRecord returns. The record lives on the
  // fixture's stack heap and goes away with it.
  RenderRecord3D* Record(const RenderPrimitive3D* primitive) {
    RenderRecord3D* r = C()->ops.BuildRenderRecord(C(), H(), primitive);
    return r != nullptr ? C()->ops.PrepareRecord(C(), H(), r) : nullptr;
  }
  // Builds, prepares and draws; the rasteriser's result, or -1 when the record was dropped.
  int32_t Draw(const RenderPrimitive3D* primitive) {
    RenderRecord3D* r = Record(primitive);
    if (r == nullptr) return -1;
    const int32_t result = C()->ops.RasterizeRecord(C(), r);
    // Part of the drawing may still be pending after the rasteriser returns, so the flush has to
    // come before a test reads pixels. A failed call skips it and passes its code on, such as 3
    // for a texture that cannot be drawn.
    if (result == 0) C()->ops.FlushPending(C());
    return result;
  }
  // Leaves out the top byte, so pixels that differ only there count as the same colour.
  int CountPixels(uint32_t color) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) n += (Pixel(x, y) & 0xFFFFFF) == color;
    return n;
  }
  // The assertion leaves this helper at the first damaged pixel, which gives one message instead
  // of hundreds; the calling test goes on, with the failure recorded.
  void ExpectGuardsIntact() {
    for (int y = 0; y < outer->nHeight; ++y)
      for (int x = 0; x < outer->nWidth; ++x) {
        const bool inside = x >= kBorder && x < kBorder + kWidth && y >= kBorder && y < kBorder + kHeight;
        if (!inside) {
          ASSERT_EQ(OuterPixel(x, y), kGuard) << "written outside the target at " << x << ", " << y;
        }
      }
  }
  // Writes the outer image with its guard border, so a stray write can be seen in the picture.
  // Without the environment variable, or if the file cannot be opened, it returns quietly and has
  // no effect on the test.
  void Dump(const char* name) {
    const char* dir = std::getenv("HALVET_RENDER_DUMP");
    if (dir == nullptr) return;
    FILE* f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6 %d %d 255\n", outer->nWidth, outer->nHeight);
    for (int y = 0; y < outer->nHeight; ++y)
      for (int x = 0; x < outer->nWidth; ++x) {
        const uint32_t p = OuterPixel(x, y);
        const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
  }

  // Members are destroyed in reverse order: the heap with its records first, then the context, and
  // last the images the context is attached to. Keep the images declared before the context.
  ImagePtr outer, depth;
  ImageBufferView view{};
  ContextPtr context;
  std::unique_ptr<void, StackDeleter> heap;
};

// ---- transform, environment, lights

TEST_F(Scene, TransformScalesColumnsAndEnvironmentStoresTheInverse) {
  const float m[12] = {1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0};
  const float t[3] = {10, 20, 30};
  const float s[3] = {2, 1, 0.5f};
  ASSERT_EQ(C()->ops.SetTransform(C(), m, t, s), 0);
  // Source and destination are the same array, so a point must be read whole before its result is
  // stored. The third row still needs the old x of 1; with the new x of 14 it would give 8 x 14
  // instead of 8. The count of 2 is in points of four floats.
  float points[8] = {1, 1, 2, 77, 0, 0, 0, 88};
  ASSERT_EQ(C()->ops.TransformPoints(C(), points, points, 2), 0);
  // Column j times scale j: row 0 (2, 2, 0), row 1 (0, 1, 1.5), row 2 (8, 0, 0.5).
  EXPECT_FLOAT_EQ(points[0], 2 + 2 + 10);
  EXPECT_FLOAT_EQ(points[1], 1 + 3 + 20);
  EXPECT_FLOAT_EQ(points[2], 8 + 1 + 30);
  EXPECT_EQ(points[3], 77.0f);  // the fourth word is left alone
  EXPECT_FLOAT_EQ(points[4], 10);
  // Without translation and scale the bare matrix.
  ASSERT_EQ(C()->ops.SetTransform(C(), m, nullptr, nullptr), 0);
  float p[4] = {1, 1, 1, 0};
  C()->ops.TransformPoints(C(), p, p, 1);
  EXPECT_FLOAT_EQ(p[0], 3);
  EXPECT_FLOAT_EQ(p[1], 4);
  EXPECT_FLOAT_EQ(p[2], 5);

  ASSERT_EQ(C()->ops.SetEnvironment(C(), m, nullptr), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The matrix times the stored environment has to be the identity. The matrix has determinant
      // 25 and is no rotation, so storing its transpose in place of the inverse would fail here.
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += double(m[i * 4 + k]) * C()->environment[k][j];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-6) << i << ", " << j;
    }
}

TEST_F(Scene, LightsAreGroupedByFourWithAmbientSumsAndFog) {
  std::vector<LightEntry> lights;
  auto add = [&](uint32_t type, uint32_t color, float brightness, E3DVector v) {
    LightEntry e{};
    e.nLightType = type, e.rgbColor = color, e.rBrightness = brightness, e.vecLight = v;
    lights.push_back(e);
  };
  // Five lights fill one group of four and open a second. The one with i = 4 lands in slot 0 of
  // groups[1], with brightness 5, colour 0x010203 x 5 = 0x050A0F and a direction of length 10 that
  // is stored with length 1.
  for (int i = 0; i < 5; ++i) add(LIGHT_DIRECTIONAL, 0x010203u * uint32_t(i + 1), float(i + 1), {0, 0, 2.0f * (i + 1)});
  add(LIGHT_AMBIENT, 0x102030, 0, {0, 0, 0});
  add(LIGHT_AMBIENT, 0x010101, 0, {0, 0, 0});
  add(LIGHT_FOG, 0x112233, 128, {0, 0, 0});
  add(LIGHT_FOG, 0x445566, 64, {0, 0, 0});
  add(LIGHT_POINT, 0xFFFFFF, 2, {3, 4, 5});
  // A light of an unknown type is skipped without an error: neither count below includes it.
  add(99, 0xFFFFFF, 2, {3, 4, 5});
  ASSERT_EQ(C()->ops.SetLights(C(), 0, uint32_t(lights.size()), lights.data()), 0);
  EXPECT_EQ(C()->directionalCount, 5u);
  EXPECT_EQ(C()->pointCount, 1u);
  // The ambient sums start with the lowest colour byte: 0x30 + 0x01, 0x20 + 0x01, 0x10 + 0x01.
  EXPECT_EQ(C()->ambient[0], 0x31);
  EXPECT_EQ(C()->ambient[1], 0x21);
  EXPECT_EQ(C()->ambient[2], 0x11);
  // The last fog entry wins. Its brightness of 64 is the depth at which the fog is complete, kept
  // as the factor 256 / 64 = 4; the first entry would have left 2.
  EXPECT_EQ(C()->fogColor, 0x445566u);
  EXPECT_EQ(C()->fogFactor, 4.0f);
  auto* groups = static_cast<const RenderLightGroup3D*>(C()->directionalTable);
  EXPECT_EQ(groups[0].z[0], 1.0f);  // normalised
  EXPECT_EQ(groups[0].brightness[3], 4.0f);
  EXPECT_EQ(groups[1].z[0], 1.0f);
  EXPECT_EQ(groups[1].brightness[0], 5.0f);
  EXPECT_EQ(groups[1].color[0], 0x050A0Fu);
  // The unused slots of a half-filled group are zero, so work done on all four lanes adds nothing
  // for them.
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(groups[1].z[k], 0.0f);
    EXPECT_EQ(groups[1].brightness[k], 0.0f);
  }
  auto* points = static_cast<const RenderLightGroup3D*>(C()->pointTable);
  EXPECT_EQ(points[0].y[0], 4.0f);  // positions are kept
  // Attaching again drops the lights but keeps ambient and fog.
  const RenderProjection3D projection{16.0f, 12.0f, 16.0f};
  C()->ops.AttachTarget(C(), &view, nullptr, depth.get(), &projection);
  EXPECT_EQ(C()->directionalCount, 0u);
  EXPECT_EQ(C()->ambient[0], 0x31);
}

// ---- lighting one vertex

struct LightCase {
  const char* name;
  E3DVector direction;
  int32_t ambient;
  uint32_t flags;
  // The value of one colour byte. The light and the surface are grey, so the check repeats it in
  // all three bytes.
  uint32_t expectAdd;
};

TEST_F(Scene, DirectionalLightInFrontAndBehindAFace) {
  // Normal (0, 0, -1) at (0, 0, 10) faces the eye. In front: the diffuse sum is 256 + 255; behind, the
  // light darkens by an eighth of its strength: 256 - 31.875.
  const LightCase cases[] = {
      {"front", {0, 0, 1}, 256, 1, 200},       // 100 x 511 / 256 = 199.6
      {"behind", {0, 0, -1}, 256, 1, 88},      // 100 x 224.125 / 256 = 87.55
      {"behind one-sided", {0, 0, -1}, 256, 1 | SURFACE_ONE_SIDED, 88},
      {"unlit surface", {0, 0, 1}, 256, 0, 100},
  };
  for (const LightCase& c : cases) {
    LightEntry light{};
    light.nLightType = LIGHT_DIRECTIONAL, light.rgbColor = 0xFFFFFF, light.rBrightness = 1, light.vecLight = c.direction;
    // Sets the whole list again for each case. If the lights added up instead, the front light
    // would still brighten the cases after it.
    C()->ops.SetLights(C(), 0, 1, &light);
    SurfaceAttribute s{};
    s.nShadingFlags = c.flags;
    s.nDiffusion = 256;
    // Light strengths count in 256ths: 256 alone leaves a colour as it is. The diffusion of 256
    // and the white light of brightness 1 then add 255 in front, or take off 255 / 8 = 31.875
    // behind.
    s.nAmbient = c.ambient;
    const float normal[4] = {0, 0, -1, 0}, position[4] = {0, 0, 10, 0};
    uint32_t pair[2] = {0x404040, 0x646464};
    ASSERT_EQ(C()->ops.LightVertices(C(), &s, normal, position, pair), 0);
    EXPECT_EQ(pair[1], c.expectAdd * 0x010101u) << c.name;
  }
}

TEST_F(Scene, FogMixesHalfWayAtHalfItsDepthAndTranslucencyKeepsDarkVerticesDark) {
  LightEntry lights[2] = {};
  lights[0].nLightType = LIGHT_FOG, lights[0].rgbColor = 0xFF0000, lights[0].rBrightness = 64;
  lights[1].nLightType = LIGHT_AMBIENT, lights[1].rgbColor = 0x000000;
  // The fog's brightness of 64 becomes the factor 256 / 64 = 4, and the vertex at depth 32 gets 4
  // x 32 = 128 of 256, half fog.
  C()->ops.SetLights(C(), 0, 2, lights);
  SurfaceAttribute s{};
  s.nShadingFlags = 1;
  s.nAmbient = 256;
  const float normal[4] = {0, 0, -1, 0}, position[4] = {0, 0, 32, 0};
  uint32_t pair[2] = {0x808080, 0x000000};
  C()->ops.LightVertices(C(), &s, normal, position, pair);
  EXPECT_EQ(pair[1], 0x7F0000u);  // red 0 + (255 - 0) x 128 / 256
  EXPECT_EQ(pair[0], 0x404040u);  // 128 x (256 - 128) / 256

  // A translucent untextured vertex whose light sum went negative: its modulation clamps to 0 (the
  // background does not show through fully) rather than wrapping to full.
  C()->ops.SetLights(C(), 0, 0, nullptr);
  LightEntry behind{};
  // Behind the face this light takes away 100 x 255 / 8 = 3187.5 with no ambient light to make up
  // for it, so both words are far below zero before they are clamped.
  behind.nLightType = LIGHT_DIRECTIONAL, behind.rgbColor = 0xFFFFFF, behind.rBrightness = 100,
  behind.vecLight = {0, 0, -1};
  C()->ops.SetLights(C(), 0, 1, &behind);
  SurfaceAttribute t{};
  t.nShadingFlags = 1;
  t.nDiffusion = 256;
  t.nTransparency = 64;
  const float near[4] = {0, 0, 10, 0};
  uint32_t dark[2] = {0xFFFFFF, 0xFFFFFF};
  C()->ops.LightVertices(C(), &t, normal, near, dark);
  // modulation (M - 256) x 192 / 256 + 256 with M far below zero, then clamped: 0.
  EXPECT_EQ(dark[0], 0u);
  EXPECT_EQ(dark[1], 0u);
}

// ---- records

TEST_F(Scene, BuildDropsEdgeOnDegenerateAndBackFacingPolygons) {
  Polygon p;
  SurfaceAttribute s = FlatSurface(0xFF0000);
  // Through the eye: the plane holds the origin.
  EXPECT_EQ(C()->ops.BuildRenderRecord(C(), H(), p.Make(0, &s, {{0, 0, 5}, {0, 1, 10}, {0, 2, 20}})), nullptr);
  // Three corners on one line span no plane. The two calls after this one fail for having only two
  // corners and for a coordinate that is not a number; all of them return null instead of a record
  // with an unusable normal.
  EXPECT_EQ(C()->ops.BuildRenderRecord(C(), H(), p.Make(0, &s, {{1, 1, 5}, {2, 2, 5}, {3, 3, 5}})), nullptr);
  EXPECT_EQ(C()->ops.BuildRenderRecord(C(), H(), p.Make(0, &s, {{1, 1, 5}, {2, 2, 5}})), nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(C()->ops.BuildRenderRecord(C(), H(), p.Make(0, &s, {{nan, 1, 5}, {2, 1, 5}, {2, 3, 5}})), nullptr);
  // Vertex normals pointing away from the eye drop a one-sided polygon.
  s.nShadingFlags = SURFACE_ONE_SIDED;
  RenderPrimitive3D* prim = p.Make(PRIMITIVE_VERTEX_NORMALS, &s, {{-1, -1, 5}, {1, -1, 5}, {1, 1, 5}});
  p.normals.assign(3, E3DVertex{{0, 0, 3}, 0});
  for (int i = 0; i < 3; ++i) GetPolygonVertices(prim)[i].normal = &p.normals[i];
  EXPECT_EQ(C()->ops.BuildRenderRecord(C(), H(), prim), nullptr);
  // The primitive points at these same normals, so changing them in place turns it towards the eye
  // without building it again.
  for (auto& n : p.normals) n.v = {0, 0, -3};
  RenderRecord3D* r = C()->ops.BuildRenderRecord(C(), H(), prim);
  ASSERT_NE(r, nullptr);
  // The vertex normals follow the positions in the same array: with three corners, the normal of
  // corner 0 is at index 3.
  EXPECT_FLOAT_EQ(r->positions[3][2], -1.0f);  // vertex normals normalised
  EXPECT_FLOAT_EQ(r->centre[0], 1.0f / 3);
}

TEST_F(Scene, AQuadWithOneVertexBehindTheNearPlaneBecomesAPentagon) {
  // The plane z = 5 + x + y; the corner (-3, -3) lies at z = -1.
  Polygon p;
  SurfaceAttribute s = FlatSurface(0x00FF00);
  RenderPrimitive3D* prim = p.Make(0, &s, {{-3, -3, -1}, {3, -3, 5}, {3, 3, 11}, {-3, 3, 5}});
  RenderRecord3D* r = Record(prim);
  ASSERT_NE(r, nullptr);
  // The near plane is at the context's default near depth of 1. The corner at z = -1 goes and the
  // two points where its edges cross the plane come in, 4 - 1 + 2 = 5. The projected points must
  // follow the new count.
  ASSERT_EQ(r->count, 5u);
  ASSERT_EQ(r->projectedCount, 5u);
  // The crossings of (-3, 3, 5) -> (-3, -3, -1) at t = 2/3 and of (-3, -3, -1) -> (3, -3, 5) at t = 1/3.
  EXPECT_FLOAT_EQ(r->positions[0][0], -3.0f);
  EXPECT_FLOAT_EQ(r->positions[0][1], -1.0f);
  EXPECT_EQ(r->positions[0][2], 1.0f);
  EXPECT_FLOAT_EQ(r->positions[1][0], -1.0f);
  EXPECT_FLOAT_EQ(r->positions[1][1], -3.0f);
  EXPECT_EQ(r->positions[1][2], 1.0f);
  EXPECT_FLOAT_EQ(r->positions[4][0], -3.0f);
  EXPECT_FLOAT_EQ(r->positions[4][1], 3.0f);
  EXPECT_EQ(r->colors[0], 0u);
  EXPECT_EQ(r->colors[1], 0x00FF00u);
  // Projected through (x 16 / z + 16, y 16 / z + 12).
  EXPECT_FLOAT_EQ(r->projected[0].x, -3.0f * 16 + 16);
  EXPECT_FLOAT_EQ(r->projected[2].x, 3.0f * 16 / 5 + 16);
  // A polygon wholly left of the target is kept (and draws nothing).
  Polygon outside;
  EXPECT_NE(Record(outside.Make(0, &s, {{-40, -8, 16}, {-24, -8, 16}, {-24, 8, 16}})), nullptr);
  // Everything behind: dropped.
  Polygon behind;
  // A depth of 0.5 is in front of the eye but nearer than the near plane, so no corner is left to
  // draw.
  EXPECT_EQ(Record(behind.Make(0, &s, {{-3, -3, 0.5f}, {3, -3, 0.5f}, {3, 3, 0.5f}})), nullptr);
  // Drawn, the clipped polygon covers the target's corner region and stays inside it.
  EXPECT_EQ(Draw(prim), 0);
  EXPECT_EQ(Pixel(0, 0) & 0xFFFFFF, 0x00FF00u);
  ExpectGuardsIntact();
  Dump("near_clip");
}

TEST_F(Scene, CombineColorBoundsAndDrawOrder) {
  RenderRecord3D r{};
  uint32_t colors[6] = {0, 0x804020, 0, 0x804020, 0, 0x804020};
  DrawPointF projected[3] = {{3.4f, 5}, {20, -7.6f}, {10, 30}};
  r.count = 3, r.projectedCount = 3, r.colors = colors, r.projected = projected, r.transparency = 64;
  // The first word scales the colour and the second is added to it: a modulation of 0x7F halves
  // 0x80 to 0x40, and adding 1 gives 0x41.
  const uint32_t pair[2] = {0x7F7F7F, 0x010101};
  ASSERT_EQ(C()->ops.CombineColor(C(), &r, pair, 128), 0);
  EXPECT_EQ(r.transparency, 160);  // 256 - (192 x 128 + 128) / 256
  EXPECT_EQ(colors[1], 0x412111u);
  EXPECT_EQ(colors[0], 0u);
  RenderRecord3D* list[1] = {&r};
  ImageRect bounds;
  C()->ops.GetRecordsBounds(C(), &bounds, list, 1);
  // Corners are rounded to the nearest pixel and the box then grows by 2 on each side: 3.4 gives 3
  // - 2 = 1, -7.6 gives -8 - 2 = -10, and 20 and 30 give 22 and 32.
  EXPECT_EQ(bounds.left, 1);
  EXPECT_EQ(bounds.top, -10);
  EXPECT_EQ(bounds.right, 22);
  EXPECT_EQ(bounds.bottom, 32);

  // Opaque far to near, then translucent far to near.
  RenderRecord3D records[6] = {};
  // The records are untextured and have no transparency, so a modulation other than zero is what
  // marks one as translucent.
  uint32_t opaqueColors[6] = {0, 0, 0, 0, 0, 0}, veiled[6] = {0x10, 0, 0x10, 0, 0x10, 0};
  const float depths[6] = {5, 9, 7, 3, 8, 1};
  const bool translucent[6] = {false, true, false, true, false, true};
  RenderRecord3D* order[7];
  for (int i = 0; i < 6; ++i) {
    records[i].centre[2] = depths[i];
    records[i].count = 3;
    records[i].colors = translucent[i] ? veiled : opaqueColors;
    order[i] = &records[i];
  }
  // An empty entry is allowed in the list. Seven entries go in, and the six records have to fill
  // the first six places afterwards.
  order[6] = nullptr;
  ASSERT_EQ(C()->ops.SortRecords(C(), order, 7, 3), 0);
  // The opaque records 5, 7 and 8 come out as 8, 7, 5, then the translucent 9, 3 and 1. The one at
  // depth 9 is the farthest but still waits for the opaque ones, because it blends with what they
  // have drawn.
  const float expected[6] = {8, 7, 5, 9, 3, 1};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(order[i], nullptr);
    EXPECT_EQ(order[i]->centre[2], expected[i]) << i;
  }
}

TEST_F(Scene, TexturesSwitchWithDepthAndEnvironmentImagesFollowTheReflection) {
  ImagePtr images[6];
  ImageBuffer* raw[6];
  for (int i = 0; i < 6; ++i) {
    images[i].reset(CreateImageBuffer(IMAGE_FORMAT_COLOR, 8, 8, 32, 0));
    raw[i] = images[i].get();
  }
  SurfaceAttribute s = FlatSurface(0, 0xFFFFFF);
  s.nShadingFlags = SURFACE_TEXTURED;
  // Slots 0 and 1 hold the near pair of images and 4 and 5 the far pair; slots 2 and 3 hold
  // numbers instead. The images raw[2] and raw[3] are used only as environment images further
  // down.
  for (int i : {0, 1, 4, 5}) s.texture[i].image = raw[i];
  s.texture[2].number = 20.0f;  // beyond depth 20 the far pair
  s.texture[3].number = 1.0f;   // ... with axes twice as long
  const std::vector<std::pair<float, float>> uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Polygon nearQuad, farQuad;
  RenderRecord3D* n = C()->ops.BuildRenderRecord(
      C(), H(), nearQuad.Make(PRIMITIVE_TEXTURED, &s, {{-2, -2, 16}, {2, -2, 16}, {2, 2, 16}, {-2, 2, 16}}, uv));
  RenderRecord3D* f = C()->ops.BuildRenderRecord(
      C(), H(), farQuad.Make(PRIMITIVE_TEXTURED, &s, {{-2, -2, 30}, {2, -2, 30}, {2, 2, 30}, {-2, 2, 30}}, uv));
  ASSERT_TRUE(n && f);
  EXPECT_EQ(n->textureA, raw[0]);
  EXPECT_EQ(n->textureB, raw[1]);
  // The mapping is a frame in camera space: the origin at 0, the U axis at 4 and the V axis at 8,
  // three floats each. One texture unit spans x from -2 to 2, hence 4; the far quad has the same 4
  // doubled to 8.
  EXPECT_FLOAT_EQ(n->mapping[4], 4.0f);  // U: 4 units a texel
  EXPECT_FLOAT_EQ(n->mapping[0], -2.0f);  // origin at the vertex with (0, 0)
  EXPECT_EQ(f->textureA, raw[4]);
  EXPECT_EQ(f->textureB, raw[5]);
  EXPECT_FLOAT_EQ(f->mapping[4], 8.0f);
  EXPECT_NE(f->type & PRIMITIVE_TEXTURED, 0u);
  // A surface without texture flags draws its textured primitive untextured.
  SurfaceAttribute plain = FlatSurface(0x102030);
  Polygon q;
  RenderRecord3D* u = C()->ops.BuildRenderRecord(
      C(), H(), q.Make(PRIMITIVE_TEXTURED, &plain, {{-2, -2, 16}, {2, -2, 16}, {2, 2, 16}}, uv));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->type & PRIMITIVE_TEXTURED, 0u);

  // Context environment: a quad below the eye reflects rays with y >= 0, the planar pair 2 and 3;
  // one across the eye's level mixes signs, the spherical pair 0 and 1.
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  ASSERT_EQ(C()->ops.SetEnvironment(C(), identity, raw), 0);
  SurfaceAttribute env = FlatSurface(0, 0xFFFFFF);
  env.nShadingFlags = SURFACE_CONTEXT_ENVIRONMENT;
  Polygon below, across;
  RenderRecord3D* b = C()->ops.BuildRenderRecord(
      C(), H(), below.Make(PRIMITIVE_TEXTURED, &env, {{-2, 1, 16}, {2, 1, 16}, {2, 3, 16}, {-2, 3, 16}}, uv));
  RenderRecord3D* a = C()->ops.BuildRenderRecord(
      C(), H(), across.Make(PRIMITIVE_TEXTURED, &env, {{-2, -2, 16}, {2, -2, 16}, {2, 2, 16}, {-2, 2, 16}}, uv));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->textureA, raw[2]);
  EXPECT_EQ(b->textureB, raw[3]);
  EXPECT_EQ(a->textureA, raw[0]);
  EXPECT_EQ(a->textureB, raw[1]);
  // Planar at the first vertex: the face normal is (0, 0, 1), R = normalise(-2, 1, -16), u = R.x x 8,
  // v = R.z x 8, and the frame gives the vertex back.
  const double len = std::sqrt(4.0 + 1.0 + 256.0);
  const double u0 = -2 / len * 8, v0 = -16 / len * 8;
  const double expected[3] = {-2, 1, 16};
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(b->mapping[k] + u0 * b->mapping[4 + k] + v0 * b->mapping[8 + k], expected[k], 1e-3) << k;
}

TEST_F(Scene, SortingAHugeListOfEqualDepthsKeepsThePartitionAndDoesNotRecurseDeeply) {
  // Equal depths are a hard case for a quicksort: a partition that splits off one record at a time
  // would recurse about as deep as the list is long and run out of stack.
  constexpr uint32_t kCount = 300000;
  std::vector<RenderRecord3D> records(kCount);
  std::vector<RenderRecord3D*> list(kCount);
  uint32_t opaqueColors[6] = {}, veiled[6] = {0x10, 0, 0x10, 0, 0x10, 0};
  for (uint32_t i = 0; i < kCount; ++i) {
    records[i].centre[2] = 10.0f;
    records[i].count = 3;
    records[i].colors = i % 3 == 0 ? veiled : opaqueColors;
    list[i] = &records[i];
  }
  ASSERT_EQ(C()->ops.SortRecords(C(), list.data(), kCount, 3), 0);
  // Every third record is translucent, (300000 + 2) / 3 = 100000 of them, so the opaque ones must
  // fill the places below 200000 and the translucent ones the rest.
  const uint32_t translucent = (kCount + 2) / 3;
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(list[i]->colors == veiled, i >= kCount - translucent) << i;
}

// ---- the rasteriser

TEST_F(Scene, AFlatTriangleCoversItsPixelsWithItsColourAndDepth) {
  Polygon p;
  SurfaceAttribute s = FlatSurface(0xFF0000);
  // Screen corners (8, 4), (24, 4), (8, 20).
  ASSERT_EQ(Draw(p.Make(0, &s, {{-8, -8, 16}, {8, -8, 16}, {-8, 8, 16}})), 0);
  Dump("flat_triangle");
  EXPECT_EQ(Pixel(10, 6), 0xFF0000u);
  EXPECT_EQ(Depth(10, 6), Bits(16.0f));
  // The slanted edge runs along x + y = 28. This pixel sums to 40 and lies beyond it, while (10,
  // 6) sums to 16 and lies inside.
  EXPECT_EQ(Pixel(22, 18), kBackground);
  EXPECT_EQ(Pixel(7, 10), kBackground);
  EXPECT_EQ(Depth(22, 18), kEmptyDepth);
  // Both ends of every span are inside: 17 + 16 + ... + 1 pixels.
  EXPECT_EQ(CountPixels(0xFF0000), 17 * 18 / 2);
  // The same triangle again at the same depth passes (z <= stored).
  SurfaceAttribute blue = FlatSurface(0x0000FF);
  // Make rebuilds the polygon in the same storage. That is fine here, because the first triangle
  // has already been drawn and flushed.
  ASSERT_EQ(Draw(p.Make(0, &blue, {{-8, -8, 16}, {8, -8, 16}, {-8, 8, 16}})), 0);
  EXPECT_EQ(Pixel(10, 6), 0x0000FFu);
  ExpectGuardsIntact();
}

TEST_F(Scene, TheNearerOfTwoQuadsWinsInEitherOrder) {
  for (int order = 0; order < 2; ++order) {
    Clear();
    Polygon a, b;
    SurfaceAttribute red = FlatSurface(0xFF0000), green = FlatSurface(0x00FF00);
    // Red at depth 16 over screen x 4..20; green at depth 32 over screen x 8..28 (camera x twice as far).
    RenderPrimitive3D* near = a.Make(0, &red, {{-12, -8, 16}, {4, -8, 16}, {4, 8, 16}, {-12, 8, 16}});
    RenderPrimitive3D* far = b.Make(0, &green, {{-16, -16, 32}, {24, -16, 32}, {24, 16, 32}, {-16, 16, 32}});
    ASSERT_EQ(Draw(order == 0 ? near : far), 0);
    ASSERT_EQ(Draw(order == 0 ? far : near), 0);
    if (order == 0) Dump("depth_order");
    // This pixel lies in both quads: with red first the depth test has to refuse green, with green
    // first red has to overwrite it. The pixel at x = 24 lies past red's right edge at 20, so it
    // shows green either way.
    EXPECT_EQ(Pixel(12, 12), 0xFF0000u) << order;
    EXPECT_EQ(Depth(12, 12), Bits(16.0f));
    EXPECT_EQ(Pixel(24, 12), 0x00FF00u) << order;
    EXPECT_EQ(Depth(24, 12), Bits(32.0f));
  }
}

TEST_F(Scene, ATexturedQuadMapsItsTexelsAndTilesOrClamps) {
  ImagePtr texture(CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 32, 0));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u)
      reinterpret_cast<uint32_t*>(texture->pRows[v])[u] = uint32_t(0x40 * u) << 16 | uint32_t(0x40 * v) << 8 | 0x20;
  SurfaceAttribute s = FlatSurface(0, 0xFFFFFF);
  s.nShadingFlags = SURFACE_TEXTURED;
  s.texture[0].image = texture.get();
  // Slot 2 is the depth beyond which the far images are used. The huge value keeps the quad on the
  // near image, since slots 4 and 5 are empty.
  s.texture[2].word = 0x7F000000;
  Polygon p;
  // Screen (8, 4) to (24, 20); texture coordinates 0..4 over 16 pixels: 4 pixels a texel.
  RenderPrimitive3D* prim = p.Make(PRIMITIVE_TEXTURED, &s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}},
                                   {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  ASSERT_EQ(Draw(prim), 0);
  Dump("textured_quad");
  auto texel = [&](int u, int v) { return reinterpret_cast<uint32_t*>(texture->pRows[v])[u]; };
  // Pixel x reads u = (x - 8) / 4 rounded to nearest.
  EXPECT_EQ(Pixel(9, 5), texel(0, 0));
  EXPECT_EQ(Pixel(12, 5), texel(1, 0));
  EXPECT_EQ(Pixel(16, 9), texel(2, 1));
  // Here u = (20 - 8) / 4 = 3 and v = (17 - 4) / 4 = 3.25, which rounds to 3.
  EXPECT_EQ(Pixel(20, 17), texel(3, 3));
  EXPECT_EQ(Depth(16, 9), Bits(16.0f));

  // Coordinates -4..0: clamped reads column 0; tiled reads -3 & 3 = 1 at x where u = -3.
  for (uint32_t tile : {0u, SURFACE_TILE}) {
    Clear();
    s.nShadingFlags = SURFACE_TEXTURED | tile;
    s.rgbColorMul = 0xFEFEFE;  // not the copy stage
    Polygon q;
    ASSERT_EQ(Draw(q.Make(PRIMITIVE_TEXTURED, &s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}},
                          {{-4, 0}, {0, 0}, {0, 4}, {-4, 4}})),
              0);
    const uint32_t t = tile ? texel(1, 0) : texel(0, 0);
    uint32_t expect = 0;
    // Each byte is scaled on its own and rounded down. The tiled texel (1, 0) is 0x400020, and
    // 0x40 x 0xFE / 256 = 63.5 and 0x20 x 0xFE / 256 = 31.75 give 0x3F001F.
    for (int c = 0; c < 3; ++c) expect |= ((((t >> (8 * c)) & 0xFF) * 0xFE) >> 8) << (8 * c);
    EXPECT_EQ(Pixel(12, 5), expect) << tile;  // u = (12 - 8) / 4 - 4 = -3
  }
  // A texture of 24 bits per pixel cannot be drawn.
  ImagePtr wide(CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 24, 0));
  // The primitive still refers to this surface and picks up the new texture. Building and
  // preparing accept it; the rasteriser is the step that refuses, with 3.
  s.texture[0].image = wide.get();
  RenderRecord3D* r = Record(prim);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(C()->ops.RasterizeRecord(C(), r), 3);
  ExpectGuardsIntact();
}

TEST_F(Scene, ALitQuadTakesItsLightAndATranslucentOneFiltersTheBackground) {
  LightEntry light{};
  light.nLightType = LIGHT_DIRECTIONAL, light.rgbColor = 0xFFFFFF, light.rBrightness = 0.5f, light.vecLight = {0, 0, 1};
  C()->ops.SetLights(C(), 0, 1, &light);
  SurfaceAttribute s = FlatSurface(0xFFFFFF);
  s.nShadingFlags = 1;
  s.nDiffusion = 256;
  Polygon p;
  ASSERT_EQ(Draw(p.Make(0, &s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}})), 0);
  Dump("lit_quad");
  EXPECT_EQ(Pixel(16, 12), 0x7F7F7Fu);  // 255 x 127.5 / 256
  // Both ends of a span and both the first and the last row are drawn, so an edge of 16 units
  // covers 17 pixels.
  EXPECT_EQ(CountPixels(0x7F7F7F), 17 * 17);

  // An untextured polygon with modulation 0x80 lets (128 + 1) / 256 of the background through.
  Clear();
  C()->ops.SetLights(C(), 0, 0, nullptr);
  SurfaceAttribute veil = FlatSurface(0x000040, 0x808080);
  Polygon q;
  ASSERT_EQ(Draw(q.Make(0, &veil, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}})), 0);
  EXPECT_EQ(Pixel(16, 12), 0x646464u + 0x40);  // 200 x 129 / 256 = 100
  // A model transparency of 128 mixes half way; 256 draws nothing.
  for (int32_t t : {128, 256}) {
    Clear();
    SurfaceAttribute black = FlatSurface(0x000000);
    Polygon h;
    RenderRecord3D* r = Record(h.Make(0, &black, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}}));
    ASSERT_NE(r, nullptr);
    // Without a colour pair only the transparency is applied. At 256 the rasteriser still reports
    // success but changes neither colour nor depth, so an invisible polygon cannot hide what is
    // drawn after it.
    C()->ops.CombineColor(C(), r, nullptr, t);
    ASSERT_EQ(C()->ops.RasterizeRecord(C(), r), 0);
    C()->ops.FlushPending(C());
    EXPECT_EQ(Pixel(16, 12), t == 128 ? 0x646464u : kBackground) << t;
    EXPECT_EQ(Depth(16, 12), t == 128 ? Bits(16.0f) : kEmptyDepth) << t;
  }
  ExpectGuardsIntact();
}

TEST_F(Scene, PolygonsReachingPastTheTargetEdgesStayInside) {
  Polygon p;
  SurfaceAttribute s = FlatSurface(0x0000FF);
  const float big = 1e30f, inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<E3DVector>> shapes = {
      {{-40, -40, 16}, {40, -40, 16}, {40, 40, 16}, {-40, 40, 16}},
      {{-big, -big, 16}, {big, -big, 16}, {0, big, 16}},
      {{-1e6f, -1e6f, 1}, {1e6f, -1e6f, 1}, {0, 1e6f, 2}},
      {{-8, -8, 16}, {inf, -8, 16}, {-8, 8, 16}},
      {{-8, -8, 16}, {8, nan, 16}, {-8, 8, 16}},
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    Clear();
    const int32_t result = Draw(p.Make(0, &s, shapes[i]));
    // Huge, infinite or undefined corners may lead to a dropped record or a drawn one. What must
    // hold is that the rasteriser reports no failure and that the border stays untouched.
    EXPECT_TRUE(result == 0 || result == -1) << i;
    ExpectGuardsIntact();
    // Only the first shape has a coverage known in advance: it reaches past all four edges and so
    // fills the 32 x 24 target.
    if (i == 0) {
      EXPECT_EQ(CountPixels(0x0000FF), kWidth * kHeight);
      Dump("edges");
    }
  }
}

TEST_F(Scene, EdgeSmoothingBlendsTheSpanEnds) {
  C()->ops.SetOption(C(), RENDER_EDGE_SMOOTHING);
  Polygon p;
  SurfaceAttribute s = FlatSurface(0x000000);
  // A slanted triangle over a light background.
  ASSERT_EQ(Draw(p.Make(0, &s, {{-8.3f, -8, 16}, {6.6f, -6, 16}, {-3.2f, 9, 16}})), 0);
  Dump("smoothed");
  int mixed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The triangle is black on grey and its three colour bytes stay equal, so one byte is
      // enough: a value other than 0 and 0xC8 must be a blend of the two.
      const uint32_t b = Pixel(x, y) & 0xFF;
      mixed += b != 0 && b != 0xC8;
    }
  EXPECT_GT(mixed, 5);
  ExpectGuardsIntact();
}

TEST_F(Scene, AHazedFloorPlaneFillsBelowTheHorizon) {
  ImagePtr texture(CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 32, 0));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) reinterpret_cast<uint32_t*>(texture->pRows[v])[u] = 0x0000FF;
  SurfaceAttribute s = FlatSurface(0, 0xFFFFFF);
  s.nShadingFlags = SURFACE_TEXTURED;
  s.texture[0].image = texture.get();
  // The floor y = 4 below the eye: at screen row y its depth is 16 x 4 / (y - 12).
  HazedPlane hazed(&s, {0, 4, 0}, {1, 0, 0}, {0, 0, 1}, 0.01f, 0xFFFFFF);
  // With the centre at row 12, rows above it look over the floor and meet it nowhere in front of
  // the eye. Texel and haze both have full blue, so only red and green show how much haze was
  // mixed in.
  E3DPlanePrimitive& plane = hazed.plane;
  ASSERT_EQ(Draw(&plane.head), 0);
  Dump("plane");
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(Pixel(x, 11), kBackground) << x;
  // Row 16: depth 16, haze round(16 x 2.56) = 41, red 255 + floor(-255 x 107 / 128) = 41.
  EXPECT_EQ(Pixel(5, 16), 0x2929FFu);
  EXPECT_EQ(Depth(5, 16), Bits(16.0f));
  // Row 22: depth 6.4, haze 16, red 255 + floor(-255 x 120 / 128) = 15.
  EXPECT_EQ(Pixel(30, 22), 0x0F0FFFu);
  // The same plane seen from below lies above the horizon of a plane facing away: it is dropped
  // when wholly outside, here it covers the upper half instead.
  Clear();
  E3DVertex above{{0, -4, 0}, 0};
  plane.point = &above;
  // Swapping the axes reverses their cross product and with it the plane's normal. The plane y =
  // -4 then covers the rows above 12: at row 8 its depth is 16 x -4 / (8 - 12) = 16.
  std::swap(plane.axis[0], plane.axis[1]);
  ASSERT_EQ(Draw(&plane.head), 0);
  EXPECT_NE(Pixel(5, 8), kBackground);
  EXPECT_EQ(Pixel(5, 16), kBackground);
  ExpectGuardsIntact();
}

// The weights named in the cases are 255 minus the texel's alpha, the share of the background that
// remains. The colour is premultiplied and is added undimmed on top of that share.
struct AlphaCase {
  uint32_t texel;       // premultiplied, alpha in the top byte
  uint32_t flags;
  uint32_t expectPixel;
  bool depthWritten;
};

TEST_F(Scene, AlphaTexturesFilterOrTestTheirTexels) {
  const AlphaCase cases[] = {
      {0xFF102030u, 0, 0x102030u, true},                       // opaque texel: stored
      {0x00000000u, 0, kBackground, false},                    // clear texel: nothing
      {0x80000040u, 0, 0x646464u + 0x40, true},                // weight 127: 200 x 128 / 256 + colour
      {0x80000040u, SURFACE_ALPHA_TEST, 0x000040u, true},      // weight 127 passes the test
      {0x64000040u, SURFACE_ALPHA_TEST, kBackground, false},   // weight 155 fails it
  };
  for (const AlphaCase& c : cases) {
    Clear();
    ImagePtr texture(CreateImageBuffer(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 2, 2, 32, 0));
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 2; ++u) reinterpret_cast<uint32_t*>(texture->pRows[v])[u] = c.texel;
    SurfaceAttribute s = FlatSurface(0, 0xFFFFFF);
    s.nShadingFlags = SURFACE_TEXTURED | c.flags;
    s.texture[0].image = texture.get();
    s.texture[2].word = 0x7F000000;
    Polygon p;
    ASSERT_EQ(Draw(p.Make(PRIMITIVE_TEXTURED, &s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}},
                          {{0, 0}, {1, 0}, {1, 1}, {0, 1}})),
              0);
    EXPECT_EQ(Pixel(16, 12) & 0xFFFFFF, c.expectPixel) << std::hex << c.texel << " " << c.flags;
    // A clear texel must not store its depth, otherwise it would hide whatever is drawn behind it
    // later.
    EXPECT_EQ(Depth(16, 12), c.depthWritten ? Bits(16.0f) : kEmptyDepth) << std::hex << c.texel;
  }
}

TEST_F(Scene, SpanColoursStepFromTheLeftEndToTheRightEnd) {
  // A quad over screen x 10..13 whose add colour goes from 0 at the left to 255 at the right.
  const float points[16] = {10, 4, 16, 0, 13, 4, 16, 0, 13, 8, 16, 0, 10, 8, 16, 0};
  const uint32_t colors[8] = {0, 0, 0, 0xFF, 0, 0xFF, 0, 0};
  PolygonDrawParam3D param{};
  param.flags = POLYGON_DEPTH_TEST;
  param.solid.count = 4;
  param.solid.points = points;
  param.solid.colors = colors;
  ASSERT_EQ(C()->ops.DrawPolygon(C(), &param), 0);
  C()->ops.FlushPending(C());
  // The step is 255 / 4 = 63.75, and here the first pixel already includes one step: 63, 127, 191,
  // 255 after rounding down. The processor set below starts one step earlier.
  EXPECT_EQ(Pixel(10, 6), 63u);
  EXPECT_EQ(Pixel(11, 6), 127u);
  EXPECT_EQ(Pixel(12, 6), 191u);
  EXPECT_EQ(Pixel(13, 6), 255u);
}

TEST_F(Scene, ABillboardIsDrawnAtItsProjectedPosition) {
  ImagePtr image(CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 32, 0));
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) reinterpret_cast<uint32_t*>(image->pRows[v])[u] = 0x123456;
  E3DVertex position{{4, 2, 16}, 0}, size{{1, 1, 0}, 0};
  E3DImagePrimitive board{};
  board.head.type = PRIMITIVE_IMAGE;
  board.position = &position;
  board.size = &size;
  board.image = image.get();
  ASSERT_EQ(Draw(&board.head), 0);
  Dump("billboard");
  EXPECT_EQ(Pixel(21, 15) & 0xFFFFFF, 0x123456u);  // screen (20, 14) plus one
  EXPECT_EQ(Pixel(18, 15), kBackground);
  // Beyond the far depth it is dropped; without an image it cannot be drawn.
  C()->ops.SetDepthRange(C(), 1, 10);
  EXPECT_EQ(Draw(&board.head), -1);
  // The range has to be widened first. At depth 16 with the far depth at 10 the record would be
  // dropped with -1, and the missing image would never be noticed.
  C()->ops.SetDepthRange(C(), 1, 100);
  board.image = nullptr;
  EXPECT_EQ(Draw(&board.head), 3);
  ExpectGuardsIntact();
}

// ---- single polygons

TEST_F(Scene, DrawPolygonFlatModeTakesTheTextureRectangleAndSkipsDepthWithoutTheFlag) {
  ImagePtr texture(CreateImageBuffer(IMAGE_FORMAT_COLOR, 8, 6, 32, 0));
  for (int v = 0; v < 6; ++v)
    for (int u = 0; u < 8; ++u) reinterpret_cast<uint32_t*>(texture->pRows[v])[u] = 0x336699;
  PolygonDrawParam3D param{};
  // In flat mode without points the polygon is the texture's own rectangle: 8 x 6 texels placed at
  // (4, 2), which end before column 13.
  param.flags = POLYGON_FLAT | POLYGON_FOCAL_DEPTH;
  param.colorMul = 0xFFFFFF;
  param.textureA = texture.get();
  param.flat.translation[0] = 4;  // screen position of the texture's origin
  param.flat.translation[1] = 2;
  ASSERT_EQ(C()->ops.DrawPolygon(C(), &param), 0);
  C()->ops.FlushPending(C());
  Dump("draw_polygon");
  EXPECT_EQ(Pixel(5, 3), 0x336699u);
  EXPECT_EQ(Pixel(10, 6), 0x336699u);
  EXPECT_EQ(Pixel(13, 3), kBackground);
  EXPECT_EQ(Depth(5, 3), kEmptyDepth);  // no depth test, no depth write
  // Leaving depth out of this draw must not detach the depth image; the next call relies on
  // finding it still attached.
  EXPECT_EQ(C()->draw.second, depth.get());
  // With the flag the depth is written: the focal length.
  param.flags |= POLYGON_DEPTH_TEST;
  ASSERT_EQ(C()->ops.DrawPolygon(C(), &param), 0);
  C()->ops.FlushPending(C());
  EXPECT_EQ(Depth(5, 3), Bits(16.0f));
  // Without texture and points nothing is drawn, and the flush that follows does not redraw the
  // previous polygon.
  Pixel(5, 3) = kBackground;
  param.textureA = nullptr;
  EXPECT_EQ(C()->ops.DrawPolygon(C(), &param), 0);
  EXPECT_EQ(C()->ops.FlushPending(C()), 0);
  EXPECT_EQ(Pixel(5, 3), kBackground);
  ExpectGuardsIntact();
}

TEST_F(Scene, DrawPolygonSolidModeUsesScreenPointsAndColourPairs) {
  const float points[12] = {8, 4, 16, 0, 24, 4, 16, 0, 8, 20, 16, 0};
  const uint32_t colors[6] = {0, 0x00FF00, 0, 0x00FF00, 0, 0x00FF00};
  PolygonDrawParam3D param{};
  param.flags = POLYGON_DEPTH_TEST;
  // The colour pairs given for each vertex replace this one: the triangle comes out green, not
  // red.
  param.colorAdd = 0xFF0000;
  param.solid.count = 3;
  param.solid.points = points;
  param.solid.colors = colors;
  ASSERT_EQ(C()->ops.DrawPolygon(C(), &param), 0);
  C()->ops.FlushPending(C());
  EXPECT_EQ(Pixel(10, 6), 0x00FF00u);
  EXPECT_EQ(Depth(10, 6), Bits(16.0f));
  ExpectGuardsIntact();
}

// ---- the processor set of raster stages

class ProcessorScene : public Scene {
 protected:
  // The flags have to be in place before Scene::SetUp creates and attaches the context. They are
  // global to the program, so the old value is kept and put back for the tests that follow.
  void SetUp() override {
    saved = ProcessorFlags;
    ProcessorFlags = PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2;
    Scene::SetUp();
  }
  // The fixture's members are destroyed after TearDown, so the context is taken down with the old
  // flags already restored.
  void TearDown() override { ProcessorFlags = saved; }
  // A quad over screen (8, 4) to (24, 20) at depth 16 with a texture of 4 x 4 texels, 4 pixels a texel.
  int32_t DrawTexturedQuad(SurfaceAttribute* s) {
    Polygon p;
    return Draw(p.Make(PRIMITIVE_TEXTURED, s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}},
                       {{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
  }
  ImagePtr Texture(ImageFormatType format, uint32_t value) {
    ImagePtr t(CreateImageBuffer(format, 4, 4, 32, 0));
    for (int v = 0; v < 4; ++v)
      for (int u = 0; u < 4; ++u) reinterpret_cast<uint32_t*>(t->pRows[v])[u] = value;
    return t;
  }
  // The surface keeps a bare pointer to the texture, so the caller has to hold the image until the
  // drawing is done.
  SurfaceAttribute TexturedSurface(ImageBuffer* texture, uint32_t flags = 0) {
    SurfaceAttribute s = FlatSurface(0, 0xFFFFFF);
    s.nShadingFlags = SURFACE_TEXTURED | flags;
    s.texture[0].image = texture;
    s.texture[2].word = 0x7F000000;
    return s;
  }
  uint32_t saved = 0;
};

TEST_F(ProcessorScene, TheTransformClearsTheFourthWordAndAModelColourTintsTextures) {
  const float m[12] = {1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0};
  const float t[3] = {10, 20, 30};
  ASSERT_EQ(C()->ops.SetTransform(C(), m, t, nullptr), 0);
  float points[8] = {1, 1, 2, 77, -1, 0, 0, 88};
  ASSERT_EQ(C()->ops.TransformPoints(C(), points, points, 2), 0);
  // The first point gives 1 + 2 + 10 = 13, 1 + 6 + 20 = 27 and 4 + 2 + 30 = 36. Unlike the plain
  // set, which keeps the 77, this one stores 0 as the fourth word.
  const float expected[8] = {13, 27, 36, 0, 9, 20, 26, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(points[i], expected[i]) << i;

  // Textured: the modulation is tinted as well, (0x80 x 0x40) >> 8 per byte; untextured it stays.
  for (uint32_t type : {0u, PRIMITIVE_TEXTURED}) {
    RenderRecord3D r{};
    uint32_t colors[6] = {0x808080, 0x804020, 0x808080, 0x804020, 0x808080, 0x804020};
    DrawPointF projected[3] = {};
    r.type = type, r.count = 3, r.projectedCount = 3, r.colors = colors, r.projected = projected;
    const uint32_t pair[2] = {0x7F7F7F, 0x010101};
    ASSERT_EQ(C()->ops.CombineColor(C(), &r, pair, 0), 0);
    EXPECT_EQ(colors[0], type ? 0x404040u : 0x808080u) << type;
    EXPECT_EQ(colors[1], 0x412111u) << type;
  }
}

TEST_F(ProcessorScene, RecordsWhollyOutsideTheClipOrAtTheFarDepthAreDropped) {
  SurfaceAttribute s = FlatSurface(0xFF0000);
  // The plain set keeps this same left triangle and draws nothing with it. The processor set drops
  // it before the rasteriser, so callers must expect null for a record that is valid but out of
  // sight.
  Polygon left, inside;
  // Screen x from -24 to -8: left of the target.
  EXPECT_EQ(Record(left.Make(0, &s, {{-40, -8, 16}, {-24, -8, 16}, {-24, 8, 16}})), nullptr);
  EXPECT_NE(Record(inside.Make(0, &s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}})), nullptr);
  E3DVertex position{{0, 0, 100}, 0}, size{{1, 1, 0}, 0};
  E3DImagePrimitive board{};
  board.head.type = PRIMITIVE_IMAGE;
  board.position = &position;
  board.size = &size;
  C()->ops.SetDepthRange(C(), 1, 100);
  // A depth equal to the far depth already counts as too far.
  EXPECT_EQ(C()->ops.BuildRenderRecord(C(), H(), &board.head), nullptr);
  // The far textures' exponent is the word's low five bits: 1 doubles the axes.
  ImagePtr t(CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 32, 0));
  SurfaceAttribute far = TexturedSurface(t.get());
  far.texture[4].image = t.get();
  far.texture[2].number = 16.0f;  // at this depth already
  far.texture[3].word = 1;
  Polygon q;
  RenderRecord3D* r = C()->ops.BuildRenderRecord(
      C(), H(), q.Make(PRIMITIVE_TEXTURED, &far, {{-2, -2, 16}, {2, -2, 16}, {2, 2, 16}}, {{0, 0}, {1, 0}, {1, 1}}));
  ASSERT_NE(r, nullptr);
  // Without the far images the U axis would be 4 units a texel. The quad sits exactly at the
  // switch depth of 16 and already takes the far pair, whose exponent of 1 doubles the axis to 8.
  EXPECT_FLOAT_EQ(r->mapping[4], 8.0f);
}

TEST_F(ProcessorScene, SpanColoursStartAtTheLeftEnd) {
  const float points[16] = {10, 4, 16, 0, 13, 4, 16, 0, 13, 8, 16, 0, 10, 8, 16, 0};
  const uint32_t colors[8] = {0, 0, 0, 0xFF, 0, 0xFF, 0, 0};
  // The clip ends at the span's right end, so its last pixel is kept whatever its coverage.
  const ImageRect clip{0, 0, 13, kHeight - 1};
  const RenderProjection3D projection{16.0f, 12.0f, 16.0f};
  ASSERT_EQ(C()->ops.AttachTarget(C(), &view, &clip, depth.get(), &projection), 0);
  PolygonDrawParam3D param{};
  param.flags = POLYGON_DEPTH_TEST;
  param.solid.count = 4;
  param.solid.points = points;
  param.solid.colors = colors;
  ASSERT_EQ(C()->ops.DrawPolygon(C(), &param), 0);
  C()->ops.FlushPending(C());
  // The step is kept in 128ths: 255 x (32768 / 4) / 256 = 8160. The left pixel has no step yet,
  // and the next ones are 8160 / 128 = 63, 16320 / 128 = 127 and 24480 / 128 = 191, each rounded
  // down.
  EXPECT_EQ(Pixel(10, 6), 0u);
  EXPECT_EQ(Pixel(11, 6), 63u);
  EXPECT_EQ(Pixel(12, 6), 127u);
  EXPECT_EQ(Pixel(13, 6), 191u);
}

TEST_F(ProcessorScene, FullModulationLosesOneAndBilinearFilteringMixesNeighbours) {
  // Columns 0..3 hold 0, 200, 100, 200.
  ImagePtr t = Texture(IMAGE_FORMAT_COLOR, 0);
  const uint32_t columns[4] = {0, 200, 100, 200};
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) reinterpret_cast<uint32_t*>(t->pRows[v])[u] = columns[u] * 0x010101u;
  SurfaceAttribute s = TexturedSurface(t.get());
  ASSERT_EQ(DrawTexturedQuad(&s), 0);
  Dump("sse_textured");
  // A full modulation byte counts as 255 x 128 = 32640 out of 32768, a little less than one. That
  // is why 200 comes out as 199 and 100 as 99.
  EXPECT_EQ(Pixel(12, 8), 199u * 0x010101u);  // u = 1: 200 x 32640 / 32768
  EXPECT_EQ(Pixel(9, 8), 0u);
  // Bilinear (with the option) at x = 18, u = 2.5: between 100 and 200, then modulated: 149.
  Clear();
  s.nShadingFlags |= SURFACE_BILINEAR;
  // Bilinear filtering takes both the surface's flag and the context's option; either one alone
  // leaves the texture point sampled.
  C()->ops.SetOption(C(), RENDER_BILINEAR);
  ASSERT_EQ(DrawTexturedQuad(&s), 0);
  EXPECT_EQ(Pixel(18, 8) & 0xFFFFFF, 149u * 0x010101u);
  // Without the option the flag does not count: point sampled, u = 2.5 rounds to 2.
  Clear();
  C()->ops.SetOption(C(), 0);
  ASSERT_EQ(DrawTexturedQuad(&s), 0);
  EXPECT_EQ(Pixel(18, 8) & 0xFFFFFF, 99u * 0x010101u);
}

// Transparency is given out of 256 but used in 128ths, so 128 becomes 64 and 16 becomes 8. The
// rounding goes downwards even for a negative difference: -200 x 8 / 128 = -12.5 counts as -13.
struct BlendCase {
  const char* name;
  ImageFormatType format;
  uint32_t texel;
  uint32_t flags;
  int32_t transparency;
  uint32_t background;
  uint32_t expectPixel;
  bool depthWritten;
};

TEST_F(ProcessorScene, TransparencyAlphaTestAndFilterBlendInSevenBits) {
  const BlendCase cases[] = {
      // 0 + (255 - 0) x 64 / 128
      {"transparency", IMAGE_FORMAT_COLOR, 0x000000, 0, 128, 0xFFFFFF, 0x7F7F7F, true},
      // colour floor(201 x 32640 / 32768) = 200, then 200 + floor(-200 x 8 / 128)
      {"alpha test, transparency", IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 0xFFC9C9C9, SURFACE_ALPHA_TEST, 16, 0,
       187 * 0x010101u, true},
      // a clear texel leaves the background and the depth
      {"filter, clear", IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 0x00000000, 0, 0, 0x405060, 0x405060, false},
  };
  for (const BlendCase& c : cases) {
    // Clear cannot be used here, as each case needs its own background colour. The depths must be
    // emptied as well, or the previous quad at the same depth would block this one.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) Pixel(x, y) = c.background, Depth(x, y) = kEmptyDepth;
    ImagePtr t = Texture(c.format, c.texel);
    SurfaceAttribute s = TexturedSurface(t.get(), c.flags);
    s.nTransparency = c.transparency;
    ASSERT_EQ(DrawTexturedQuad(&s), 0) << c.name;
    EXPECT_EQ(Pixel(16, 12) & 0xFFFFFF, c.expectPixel) << c.name;
    EXPECT_EQ(Depth(16, 12) != kEmptyDepth, c.depthWritten) << c.name;
  }
}

TEST_F(ProcessorScene, OpaqueDepthIsBiasedSoAnEqualDepthFailsAndEdgesStayInside) {
  Polygon p, q;
  SurfaceAttribute red = FlatSurface(0xFF0000), blue = FlatSurface(0x0000FF);
  ASSERT_EQ(Draw(p.Make(0, &red, {{-8, -8, 16}, {8, -8, 16}, {-8, 8, 16}})), 0);
  EXPECT_EQ(Pixel(10, 6), 0xFF0000u);
  const float stored = [&] {
    float f;
    const uint32_t b = Depth(10, 6);
    std::memcpy(&f, &b, 4);
    return f;
  }();
  // The depth is recovered through an estimated reciprocal, so it is close to 16 but need not have
  // the exact bits the plain set stores.
  EXPECT_NEAR(stored, 16.0f, 1e-3f);  // through the reciprocal estimate
  ASSERT_EQ(Draw(q.Make(0, &blue, {{-8, -8, 16}, {8, -8, 16}, {-8, 8, 16}})), 0);
  EXPECT_EQ(Pixel(10, 6), 0xFF0000u);  // the same depth does not pass
  // Smoothing and huge shapes keep to the target.
  C()->ops.SetOption(C(), RENDER_EDGE_SMOOTHING | RENDER_BILINEAR);
  // Corners this large may drop the record or draw it. The check that counts is the one for an
  // intact border at the end.
  Polygon h;
  const float big = 1e30f;
  EXPECT_GE(Draw(h.Make(0, &blue, {{-big, -big, 16}, {big, -big, 16}, {0, big, 16}})), -1);
  Polygon e;
  // At depth 8 the corners land far outside: x runs from -64 to 96, and the slanted top edge lies
  // between rows -7 and -3. The whole target is covered, and the smoothed ends must be cut at its
  // edges.
  EXPECT_EQ(Draw(e.Make(0, &blue, {{-40, -9.3f, 8}, {40, -7.7f, 8}, {3, 40, 8}})), 0);
  Dump("sse_edges");
  ExpectGuardsIntact();
}

// ---- the processor set against straightforward per-pixel references written out here

// A small deterministic generator for texels, backgrounds and depths.
struct Noise {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8 ^ state << 11;
  }
};

// Byte 0 is the lowest, which is blue, and byte 3 is alpha: byte 0 of 0x3060C0 is 0xC0.
uint8_t ByteAt(uint32_t word, int c) { return uint8_t(word >> (8 * c)); }
// Values outside a byte are limited instead of wrapping, as in a saturating pack: 300 becomes 255
// and -5 becomes 0.
uint32_t FromBytes(const int32_t* b) {
  uint32_t w = 0;
  for (int c = 0; c < 4; ++c) w |= uint32_t(std::clamp(b[c], 0, 255)) << (8 * c);
  return w;
}
float FloatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// Rounds towards minus infinity like an arithmetic right shift, where the plain division of
// integers would round towards zero: -1600 / 128 gives -13 here, not -12. Use it wherever a
// difference can be negative.
int32_t FloorDiv(int32_t a, int32_t b) { return int32_t(std::floor(double(a) / b)); }

struct GradientCase {
  float left, right;  // the span's end pixels
  uint32_t leftAdd, rightAdd;
};

TEST_F(ProcessorScene, SpanGradientsUseTheStepFactorOfTheSpanWidth) {
  // Spans of 4, 29, 129, 130, 200 and 250 pixels on a target wide enough for all of them.
  const GradientCase cases[] = {
      {10, 13, 0x000000, 0x0000FF},     {2, 30, 0x10F01080, 0xE0109070},   {0, 128, 0x00FF0000, 0x0000FF00},
      {0, 129, 0x00FF0000, 0x0000FF00}, {30, 229, 0x7F01FE80, 0x01FE0F7F}, {3, 252, 0x00FFFFFF, 0x00000000},
  };
  constexpr int32_t kWide = 256;
  ImagePtr target(CreateImageBuffer(IMAGE_FORMAT_COLOR, kWide, 12, 32, 0)), depths(CreateImageBuffer(0x2005, kWide, 12, 32, 0));
  ContextPtr wide(CreateRenderContext3D());
  ASSERT_TRUE(target && depths && wide);
  // The view shares the image's pixels, so what is drawn through it can be read back from the
  // target itself.
  ImageBufferView targetView = *target;
  targetView.nSize = IMAGE_VIEW_KIND;
  for (const GradientCase& c : cases) {
    // All cases draw at depth 16, and the processor set refuses an equal depth, so the depths have
    // to be emptied before each one. The colours need no clearing, because only pixels inside the
    // new span are read.
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < kWide; ++x)
        reinterpret_cast<uint32_t*>(depths->pPixels + y * depths->nStride)[x] = kEmptyDepth;
    const float points[16] = {c.left, 4, 16, 0, c.right, 4, 16, 0, c.right, 8, 16, 0, c.left, 8, 16, 0};
    const uint32_t colors[8] = {0, c.leftAdd, 0, c.rightAdd, 0, c.rightAdd, 0, c.leftAdd};
    // The clip ends at the span's right end, so its last pixel is kept.
    const ImageRect clip{0, 0, int32_t(c.right), 11};
    const RenderProjection3D projection{128.0f, 6.0f, 16.0f};
    ASSERT_EQ(wide->ops.AttachTarget(wide.get(), &targetView, &clip, depths.get(), &projection), 0);
    PolygonDrawParam3D param{};
    param.flags = POLYGON_DEPTH_TEST;
    param.solid.count = 4;
    param.solid.points = points;
    param.solid.colors = colors;
    ASSERT_EQ(wide->ops.DrawPolygon(wide.get(), &param), 0);
    wide->ops.FlushPending(wide.get());
    const int32_t w = int32_t(c.right - c.left) + 1;
    // Up to 129 pixels the factor is rounded down, beyond that to the nearest integer. The width
    // of 200 tells the two apart: 32768 / 200 = 163.84 gives 164, where rounding down would give
    // 163.
    const int32_t k = w <= 129 ? 32768 / w : int32_t(std::nearbyint(32768.0f / float(w)));
    if (w == 200) {
      EXPECT_EQ(k, 164);
    }
    const uint32_t* row = reinterpret_cast<const uint32_t*>(target->pPixels + 6 * target->nStride);
    for (int32_t x = int32_t(c.left); x <= int32_t(c.right); ++x) {
      int32_t expected[4];
      for (int b = 0; b < 4; ++b) {
        const int32_t l = ByteAt(c.leftAdd, b), r = ByteAt(c.rightAdd, b);
        // The step is signed and counts 128ths of a colour level. From 0 to 255 over 4 pixels it
        // is 255 x 8192 / 256 = 8160. Falling colours give a negative step, and the shift rounds
        // it down.
        const int32_t step = int16_t(((r - l) * k) >> 8);
        // The colour is a sum of 16 bits that stops at its limits. A full byte is 255 x 128 =
        // 32640, which just fits; the shift by 7 below turns the sum back into a byte.
        const int64_t value = std::clamp<int64_t>(int64_t(l) * 128 + int64_t(x - int32_t(c.left)) * step, -32768, 32767);
        expected[b] = int32_t(value >> 7);
      }
      ASSERT_EQ(row[x], FromBytes(expected)) << "span of " << w << " at x = " << x;
    }
  }
}

struct TexturedCase {
  const char* name;
  bool alpha;
  uint32_t flags;      // SURFACE_TILE, SURFACE_BILINEAR, SURFACE_ALPHA_TEST
  int32_t transparency;
  bool depthBuffer;
  int32_t shift;       // texture coordinates start this many texels off the texture
  uint32_t mul, add;
  bool textureB;
};

// Every pixel inside a textured quad, drawn over random backgrounds and stored depths, against the
// colour, blend and depth rules of the processor set computed pixel by pixel.
TEST_F(ProcessorScene, TexturedStagesMatchTheirPerPixelRules) {
  const TexturedCase cases[] = {
      {"opaque", false, 0, 0, true, 0, 0xFFFFFF, 0, false},
      {"opaque, colours", false, 0, 0, true, 0, 0x4080FF, 0x102030, false},
      {"opaque, no depth", false, 0, 0, false, 0, 0xFFFFFF, 0, false},
      {"opaque, clamped below", false, 0, 0, true, -4, 0xFFFFFF, 0, false},
      {"opaque, tiled", false, SURFACE_TILE, 0, true, -4, 0xC0C0C0, 0x404040, false},
      {"tiled with B", false, SURFACE_TILE, 0, true, 3, 0x808080, 0x010203, true},
      {"transparency", false, 0, 100, true, 0, 0xFFFFFF, 0, false},
      {"transparency, no depth", false, 0, 37, false, 0, 0xFFFFFF, 0, false},
      {"filter", true, 0, 0, true, 0, 0xFFFFFF, 0, false},
      {"filter, no depth", true, 0, 0, false, 0, 0xFFFFFF, 0, false},
      {"filter, transparency", true, 0, 90, true, 0, 0xFFFFFF, 0, false},
      {"alpha test", true, SURFACE_ALPHA_TEST, 0, true, 0, 0xFFFFFF, 0, false},
      {"alpha test, transparency", true, SURFACE_ALPHA_TEST, 16, true, 0, 0xFFFFFF, 0, false},
      {"bilinear", false, SURFACE_BILINEAR, 0, true, 0, 0xFFFFFF, 0, false},
      {"bilinear, clamped below", false, SURFACE_BILINEAR, 0, true, -3, 0xFFFFFF, 0x080808, false},
      {"bilinear, tiled", false, SURFACE_BILINEAR | SURFACE_TILE, 0, true, -5, 0xFFFFFF, 0, false},
      {"bilinear, alpha filter", true, SURFACE_BILINEAR, 0, true, 0, 0xFFFFFF, 0, false},
  };
  constexpr int kSize = 16;
  // One generator runs through all the cases, so a case added in the middle changes the texels,
  // backgrounds and depths of those after it.
  Noise noise{12345};
  for (const TexturedCase& c : cases) {
    ImagePtr a(CreateImageBuffer(IMAGE_FORMAT_COLOR | (c.alpha ? IMAGE_FORMAT_ALPHA : 0), kSize, kSize, 32, 0));
    ImagePtr b(CreateImageBuffer(IMAGE_FORMAT_COLOR, 8, 8, 32, 0));
    ASSERT_TRUE(a && b);
    auto texel = [](const ImageBuffer* t, int u, int v) { return reinterpret_cast<const uint32_t*>(t->pRows[v])[u]; };
    // About one texel in eight is zero throughout, so the rule for clear texels is met many times
    // in the cases with alpha.
    for (int v = 0; v < kSize; ++v)
      for (int u = 0; u < kSize; ++u)
        reinterpret_cast<uint32_t*>(a->pRows[v])[u] = noise.Next() % 8 == 0 ? 0 : noise.Next();
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) reinterpret_cast<uint32_t*>(b->pRows[v])[u] = noise.Next();
    SurfaceAttribute s = FlatSurface(c.add, c.mul);
    s.nShadingFlags = SURFACE_TEXTURED | c.flags;
    s.texture[0].image = a.get();
    s.texture[1].image = c.textureB ? b.get() : nullptr;
    s.texture[2].word = 0x7F000000;
    s.nTransparency = c.transparency;
    s.nSecondAttenuation = 100;
    // The option stays on for all cases; the surface's own flag decides which of them are
    // filtered.
    C()->ops.SetOption(C(), RENDER_BILINEAR);
    const RenderProjection3D projection{16.0f, 12.0f, 16.0f};
    ASSERT_EQ(C()->ops.AttachTarget(C(), &view, nullptr, c.depthBuffer ? depth.get() : nullptr, &projection), 0);
    // Each pixel gets a stored depth just behind or just in front of the quad's 16. At 16.1 the
    // quad passes and at 15.9 it fails, so both outcomes occur side by side within one span.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) Pixel(x, y) = noise.Next(), Depth(x, y) = Bits(noise.Next() % 2 ? 16.1f : 15.9f);
    // The quad is drawn over these values in place, so they have to be saved first for the blend
    // and depth rules further down.
    std::vector<uint32_t> before(size_t(kWidth) * kHeight), storedBefore(before.size());
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) before[y * kWidth + x] = Pixel(x, y), storedBefore[y * kWidth + x] = Depth(x, y);
    // Screen (8, 4) to (24, 20) at depth 16, one texel a pixel, a quarter texel off the pixel grid.
    const float o = float(c.shift) + 0.25f;
    Polygon p;
    ASSERT_EQ(Draw(p.Make(PRIMITIVE_TEXTURED, &s, {{-8, -8, 16}, {8, -8, 16}, {8, 8, 16}, {-8, 8, 16}},
                          {{o, o}, {o + 16, o}, {o + 16, o + 16}, {o, o + 16}})),
              0)
        << c.name;
    const bool tile = (c.flags & SURFACE_TILE) != 0, bilinear = (c.flags & SURFACE_BILINEAR) != 0;
    // Off the texture a tiled index wraps and a clamped one stops at the edge: -4 & 15 is 12,
    // while clamping gives 0.
    auto wrap = [&](int32_t i) { return tile ? i & (kSize - 1) : std::clamp(i, 0, kSize - 1); };
    // Only pixels well inside the quad are compared, because coverage can decide about those on
    // its rim. Without a shift, the neighbour at index + 1 also stays within the 16 texels.
    for (int y = 5; y <= 18; ++y)
      for (int x = 8; x <= 22; ++x) {
        const int32_t iu = x - 8 + c.shift, iv = y - 4 + c.shift;
        int32_t t[4];
        for (int k = 0; k < 4; ++k) {
          if (!bilinear) {
            t[k] = ByteAt(texel(a.get(), wrap(iu), wrap(iv)), k);
            continue;
          }
          // Fractions of a quarter: 8192 of 32768.
          auto at = [&](int32_t u, int32_t v) { return int32_t(ByteAt(texel(a.get(), wrap(u), wrap(v)), k)); };
          // Both rows are mixed along u first, then the two results along v, with rounding down at
          // each step. The order matters for the last bit: from 10 to 7 a quarter is -0.75, which
          // counts as -1 and gives 9.
          const int32_t top = at(iu, iv) + FloorDiv((at(iu + 1, iv) - at(iu, iv)) * 8192, 32768);
          const int32_t bottom = at(iu, iv + 1) + FloorDiv((at(iu + 1, iv + 1) - at(iu, iv + 1)) * 8192, 32768);
          t[k] = top + FloorDiv((bottom - top) * 8192, 32768);
        }
        int32_t color[4];
        for (int k = 0; k < 4; ++k) {
          // Modulation first, then the added colour, then the second texture, and only then the
          // limit to a byte. A full byte with full modulation is 255 x 255 x 128 / 32768, which
          // gives 254.
          color[k] = FloorDiv(t[k] * ByteAt(c.mul, k) * 128, 32768) + ByteAt(c.add, k);
          // The second texture is 8 x 8 and wraps by its own size. An attenuation of 100 leaves
          // 156 / 256 of it.
          if (c.textureB) color[k] += (ByteAt(texel(b.get(), iu & 7, iv & 7), k) * (256 - 100)) >> 8;
          color[k] = std::clamp(color[k], 0, 255);
        }
        const uint32_t bg = before[y * kWidth + x], stored = storedBefore[y * kWidth + x];
        const int32_t weight = 255 - t[3];
        // The stored depths of 15.9 and 16.1 lie on either side of both limits with room to spare,
        // so small errors in the estimated depth cannot change the outcome.
        const bool opaquePasses = FloatOf(stored) > 16.0f, looserPasses = FloatOf(stored) > 16.05f;
        const bool weightPasses = weight < 128;
        const bool clear = weight == 255 && color[0] == 0 && color[1] == 0 && color[2] == 0;
        int32_t out[4];
        bool drawn, depthStored;
        // There are four ways to blend: the alpha filter, the filter with transparency,
        // transparency alone, which alpha-tested texels use too, and a plain copy. The second
        // first takes the covered part of the background off the colour and then scales the
        // difference: a transparency of 90 leaves (256 - 90) / 2 = 83 of 128.
        for (int k = 0; k < 4; ++k) {
          const int32_t bk = ByteAt(bg, k), ck = color[k];
          if (c.alpha && c.transparency == 0 && !(c.flags & SURFACE_ALPHA_TEST))
            out[k] = std::min(255, ((bk * (weight + 1)) >> 8) + ck);
          else if (c.alpha && !(c.flags & SURFACE_ALPHA_TEST))
            out[k] = bk + FloorDiv((ck - (((255 - weight) * bk) >> 8)) * ((256 - c.transparency) >> 1), 128);
          else if (c.transparency > 0)
            out[k] = ck + FloorDiv((bk - ck) * (c.transparency >> 1), 128);
          else
            out[k] = ck;
        }
        // In the filter modes only the depth test decides whether a pixel is drawn. A clear texel
        // passes but leaves the background as it is, 256 / 256 of it plus nothing, and it stores
        // no depth.
        if (c.alpha && !(c.flags & SURFACE_ALPHA_TEST)) {
          drawn = !c.depthBuffer || (c.transparency > 0 ? looserPasses : opaquePasses);
          depthStored = c.depthBuffer && drawn && !clear;
        } else if (c.flags & SURFACE_ALPHA_TEST) {
          // Both alpha test cases use a depth buffer, so this branch does not ask for one. A case
          // without it would need the check that the other two branches make.
          drawn = weightPasses && (c.transparency > 0 ? looserPasses : opaquePasses);
          depthStored = drawn;
        } else {
          drawn = !c.depthBuffer || (c.transparency > 0 ? looserPasses : opaquePasses);
          depthStored = c.depthBuffer && drawn;
        }
        const uint32_t expected = drawn ? FromBytes(out) : bg;
        ASSERT_EQ(Pixel(x, y), expected) << c.name << " at " << x << ", " << y;
        if (!c.depthBuffer) continue;
        if (depthStored)
          ASSERT_NEAR(FloatOf(Depth(x, y)), 16.0f, 1e-3f) << c.name << " at " << x << ", " << y;
        else
          ASSERT_EQ(Depth(x, y), stored) << c.name << " at " << x << ", " << y;
      }
    ExpectGuardsIntact();
  }
}

TEST_F(ProcessorScene, AHazedPlaneFacingTheEyeMixesEveryPixelBySevenBitWeights) {
  constexpr int kSize = 16;
  ImagePtr texture(CreateImageBuffer(IMAGE_FORMAT_COLOR, kSize, kSize, 32, 0));
  Noise noise{99};
  for (int v = 0; v < kSize; ++v)
    for (int u = 0; u < kSize; ++u) reinterpret_cast<uint32_t*>(texture->pRows[v])[u] = noise.Next() & 0xFFFFFF;
  SurfaceAttribute s = FlatSurface(0, 0xFFFFFF);
  s.nShadingFlags = SURFACE_TEXTURED;
  s.texture[0].image = texture.get();
  // The plane z = 16 with one texel a pixel, a quarter texel off the grid; haze weight h = 100.
  HazedPlane hazed(&s, {0.25f, 0.25f, 16}, {1, 0, 0}, {0, 1, 0}, 100.0f / 4096.0f, 0x3060C0);
  E3DPlanePrimitive& plane = hazed.plane;
  // Texels are counted from the projection centre and wrap, since a plane repeats its texture
  // without the tile flag: at x = 0 with the centre at 16, -16 & 15 is column 0. The haze of 100.0
  // / 4096 x 256 x 16 = 100 is applied as 50 of 128.
  auto expect = [&](int32_t x, int32_t y, int32_t cx, int32_t cy) {
    const uint32_t t = reinterpret_cast<const uint32_t*>(texture->pRows[(y - cy) & (kSize - 1)])[(x - cx) & (kSize - 1)];
    int32_t out[4];
    for (int k = 0; k < 4; ++k) {
      const int32_t c = FloorDiv(ByteAt(t, k) * 32640, 32768);
      out[k] = c + FloorDiv((ByteAt(0x3060C0, k) - c) * 50, 128);
    }
    return FromBytes(out);
  };
  ASSERT_EQ(Draw(&plane.head), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth - 1; ++x) ASSERT_EQ(Pixel(x, y), expect(x, y, 16, 12)) << x << ", " << y;
  // Without a depth buffer, on rows long enough to be written past the cache.
  constexpr int32_t kWide = 256;
  ImagePtr target(CreateImageBuffer(IMAGE_FORMAT_COLOR, kWide, 4, 32, 0));
  ContextPtr wide(CreateRenderContext3D());
  ASSERT_TRUE(target && wide);
  ImageBufferView targetView = *target;
  targetView.nSize = IMAGE_VIEW_KIND;
  const RenderProjection3D projection{128.0f, 2.0f, 16.0f};
  ASSERT_EQ(wide->ops.AttachTarget(wide.get(), &targetView, nullptr, nullptr, &projection), 0);
  // The steps are written out because the fixture's Draw uses its own context. The record may come
  // from the fixture's heap, as the heap is handed in with each call.
  RenderRecord3D* r = wide->ops.BuildRenderRecord(wide.get(), H(), &plane.head);
  ASSERT_NE(r, nullptr);
  r = wide->ops.PrepareRecord(wide.get(), H(), r);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(wide->ops.RasterizeRecord(wide.get(), r), 0);
  wide->ops.FlushPending(wide.get());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < kWide; ++x)
      ASSERT_EQ(reinterpret_cast<const uint32_t*>(target->pPixels + y * target->nStride)[x], expect(x, y, 128, 2))
          << x << ", " << y;
}

// Lighting one vertex by the steps written out in double precision; the processor set works in single
// precision with estimates, so each byte may differ by one.
void ReferenceLight(const RenderContext3D* context, const SurfaceAttribute& s, const double* n, const double* p,
                    const std::vector<LightEntry>& lights, uint32_t* pair) {
  double diffuse[3], specular[3] = {0, 0, 0};
  // The ambient sums and the surface's own ambient strength are added before any light, all in
  // 256ths.
  for (int c = 0; c < 3; ++c) diffuse[c] = context->ambient[c] + s.nAmbient;
  // The sign of s0 tells which side of the face the eye is on, because p runs from the eye to the
  // vertex.
  const double kd = s.nDiffusion / 256.0, ks = s.nSpecular / 256.0, s0 = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
  const double pp = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  for (const LightEntry& e : lights) {
    double l[3] = {e.vecLight.x, e.vecLight.y, e.vecLight.z}, b = e.rBrightness;
    if (e.nLightType == LIGHT_POINT) {
      // A dark point light is left out before its distance is used as a divisor.
      if (b == 0) continue;
      for (int i = 0; i < 3; ++i) l[i] = p[i] - l[i];
    } else if (e.nLightType != LIGHT_DIRECTIONAL) {
      continue;
    }
    const double length = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    for (double& v : l) v /= length;
    // A point light weakens with the distance itself, not its square: brightness 6 at distance 3
    // counts as 2.
    if (e.nLightType == LIGHT_POINT) b /= length;
    const double d = l[0] * n[0] + l[1] * n[1] + l[2] * n[2];
    double w = -d * kd;
    // The face is lit when the light and the line of sight reach it from the same side. Otherwise
    // the light takes away an eighth of its strength further down instead of adding.
    bool lit = (d < 0) == (s0 < 0);
    if (s.nShadingFlags & SURFACE_ONE_SIDED) {
      lit = lit && w >= 0;
    } else {
      w = std::fabs(w);
    }
    for (int c = 0; c < 3; ++c)
      diffuse[c] += (lit ? w * b : -std::fabs(w * b * 0.125)) * ByteAt(e.rgbColor, c);
    if (!lit || ks == 0) continue;
    const double r[3] = {l[0] - 2 * d * n[0], l[1] - 2 * d * n[1], l[2] - 2 * d * n[2]};
    const double q = r[0] * p[0] + r[1] * p[1] + r[2] * p[2];
    // A negative q means that the reflected ray turns back towards the eye. The highlight is the
    // squared cosine of that angle, taken without a square root by dividing by both squared
    // lengths.
    if (q < 0)
      for (int c = 0; c < 3; ++c)
        specular[c] += std::fabs(q * q / ((r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) * pp)) * ks * b * ByteAt(e.rgbColor, c);
  }
  int64_t m[3], a[3];
  for (int c = 0; c < 3; ++c) {
    // The highlight goes into the added colour without being scaled by the surface colour, and the
    // modulation gets none of it.
    a[c] = std::llround(ByteAt(pair[1], c) * diffuse[c] / 256 + specular[c]);
    m[c] = std::llround(ByteAt(pair[0], c) * diffuse[c] / 256);
  }
  if (context->fogFactor != 0) {
    // The fog share is in 256ths of the full mix. With a fog brightness of 8 the factor is 32, so
    // a vertex at depth 4 gets 128, and from depth 8 on only the fog colour remains.
    const int64_t v = std::llround(context->fogFactor * p[2]);
    for (int c = 0; c < 3; ++c) {
      if (v >= 256) {
        a[c] = ByteAt(context->fogColor, c), m[c] = 0;
      } else if (v > 0) {
        a[c] += ((int64_t(ByteAt(context->fogColor, c)) - a[c]) * v) >> 8;
        m[c] = (m[c] * (256 - v)) >> 8;
      }
    }
  }
  const bool textured = (s.nShadingFlags & SURFACE_TEXTURED) != 0;
  // A textured surface without deepness keeps its transparency out of the vertex colours;
  // otherwise it is worked into them here.
  if (!(textured && s.nDeepness == 0)) {
    int64_t t = s.nTransparency;
    // Deepness adds transparency with the squared cosine of the viewing angle: the full amount
    // when looking straight at the face, almost none along it.
    if (s.nDeepness != 0) t += std::llround(s.nDeepness * s0 * s0 / pp);
    if (t > 0) {
      const int64_t keep = std::max<int64_t>(0, 256 - t);
      for (int c = 0; c < 3; ++c) {
        a[c] = (a[c] * keep) >> 8;
        const int64_t limited = std::clamp<int64_t>(m[c], -32768, 32767);
        // A textured surface dims its modulation. On an untextured one the modulation is the
        // background's share, so it has to move towards 256 as less of the surface is kept: 0 with
        // 192 kept becomes -192 + 256 = 64.
        m[c] = textured ? (limited * keep) >> 8 : (((limited - 256) * keep) >> 8) + 256;
      }
    }
  }
  int32_t mb[4] = {0, 0, 0, 0}, ab[4] = {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) mb[c] = int32_t(std::clamp<int64_t>(m[c], 0, 255)), ab[c] = int32_t(std::clamp<int64_t>(a[c], 0, 255));
  pair[0] = FromBytes(mb);
  pair[1] = FromBytes(ab);
}

TEST_F(ProcessorScene, LightingAVertexMatchesTheReferenceInBothVariants) {
  std::vector<LightEntry> lights;
  auto add = [&](uint32_t type, uint32_t color, float brightness, E3DVector v) {
    LightEntry e{};
    e.nLightType = type, e.rgbColor = color, e.rBrightness = brightness, e.vecLight = v;
    lights.push_back(e);
  };
  // Six directional lights (two groups, the second half full), four point lights, one of them dark.
  add(LIGHT_DIRECTIONAL, 0xFFFFFF, 0.8f, {0.3f, 0.2f, 1});
  add(LIGHT_DIRECTIONAL, 0x4080C0, 0.5f, {-0.5f, 0.7f, -0.2f});
  add(LIGHT_DIRECTIONAL, 0x20FF10, 1.2f, {1, -1, 0.5f});
  add(LIGHT_DIRECTIONAL, 0xFF0000, 0.3f, {0, 0, -1});
  add(LIGHT_DIRECTIONAL, 0x00FF00, 0.6f, {0.1f, 0.9f, 0.4f});
  add(LIGHT_DIRECTIONAL, 0x0000FF, 0.9f, {-0.6f, -0.3f, 0.8f});
  add(LIGHT_POINT, 0xFFFFFF, 6, {2, -3, 4});
  add(LIGHT_POINT, 0x808080, 0, {0, 0, 5});
  add(LIGHT_POINT, 0xC08040, 9, {-4, 1, 12});
  add(LIGHT_POINT, 0x1020F0, 3, {1, 1, 20});
  add(LIGHT_AMBIENT, 0x101820, 0, {0, 0, 0});
  // The four surfaces cover the branches one by one: lit from both sides, one-sided, deep without
  // a texture, and deep with one.
  SurfaceAttribute surfaces[4] = {};
  surfaces[0].nShadingFlags = 1, surfaces[0].nDiffusion = 200, surfaces[0].nSpecular = 128, surfaces[0].nAmbient = 20;
  surfaces[1] = surfaces[0], surfaces[1].nShadingFlags |= SURFACE_ONE_SIDED;
  surfaces[2] = surfaces[0], surfaces[2].nDeepness = 100, surfaces[2].nTransparency = 10;
  surfaces[3] = surfaces[0], surfaces[3].nShadingFlags |= SURFACE_TEXTURED, surfaces[3].nTransparency = 40,
  surfaces[3].nDeepness = 60;
  Noise noise{7};
  // The values inside a braced list are evaluated from left to right, so the components take the
  // generator's numbers in a fixed order. The same expressions as function arguments could come
  // out differently from one compiler to the next.
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (noise.Next() % 100000) / 100000.0; };
  for (bool fog : {false, true}) {
    std::vector<LightEntry> set = lights;
    // The fog is added to the shared list, so the pass without fog has to run first.
    if (fog) add(LIGHT_FOG, 0x305070, 8, {0, 0, 0}), set = lights;
    for (uint32_t flags : {0u, PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2}) {
      ProcessorFlags = flags;
      const RenderProjection3D projection{16.0f, 12.0f, 16.0f};
      ASSERT_EQ(C()->ops.AttachTarget(C(), &view, nullptr, depth.get(), &projection), 0);
      // Attaching a target drops the directional and point lights, so the lights have to be set
      // after AttachTarget, not before it.
      ASSERT_EQ(C()->ops.SetLights(C(), 0, uint32_t(set.size()), set.data()), 0);
      for (int vertex = 0; vertex < 40; ++vertex) {
        double n[3] = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 0.2)};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& v : n) v /= length;
        const double p[3] = {uniform(-6, 6), uniform(-6, 6), uniform(2, 40)};
        const float nf[4] = {float(n[0]), float(n[1]), float(n[2]), 0}, pf[4] = {float(p[0]), float(p[1]), float(p[2]), 0};
        // The reference starts from the values already rounded to float. Otherwise the rounding of
        // the inputs would add to the difference that the tolerance of one has to cover.
        const double nd[3] = {nf[0], nf[1], nf[2]}, pd[3] = {pf[0], pf[1], pf[2]};
        const uint32_t start[2] = {noise.Next() & 0xFFFFFF, noise.Next() & 0xFFFFFF};
        for (const SurfaceAttribute& s : surfaces) {
          // The lighting replaces the pair in place, so each side works on its own copy of the
          // same start colours.
          uint32_t got[2] = {start[0], start[1]}, want[2] = {start[0], start[1]};
          ASSERT_EQ(C()->ops.LightVertices(C(), &s, nf, pf, got), 0);
          ReferenceLight(C(), s, nd, pd, set, want);
          for (int w = 0; w < 2; ++w)
            for (int c = 0; c < 4; ++c)
              ASSERT_NEAR(ByteAt(got[w], c), ByteAt(want[w], c), 1)
                  << "processor " << flags << ", vertex " << vertex << ", word " << w << ", byte " << c;
        }
      }
    }
  }
}

TEST_F(ProcessorScene, RecordBoundsHoldEveryPointAndBillboardInBothVariants) {
  DrawPointF three[3] = {{3.4f, 5}, {20, -7.6f}, {10, 30}}, one[1] = {{-40.3f, 12}},
             four[4] = {{1, 1}, {2, 2}, {90.7f, 3}, {4, -0.25f}};
  RenderRecord3D a{}, b{}, c{}, board{};
  a.projected = three, a.projectedCount = 3;
  b.projected = one, b.projectedCount = 1;
  c.projected = four, c.projectedCount = 4;
  board.type = PRIMITIVE_IMAGE;
  board.screen[0] = 16, board.screen[1] = 40;
  // The products 2 x 3 and 0.5 x 12 are both 6, which is how far the billboard reaches from (16,
  // 40) in each direction. With the margin of 2 it pushes the right and bottom limits to 24 and
  // 48.
  board.mapping[0] = 2, board.mapping[1] = 0.5f, board.mapping[2] = 3, board.mapping[3] = 12;  // reaches 10..22, 34..46
  struct Case {
    std::vector<RenderRecord3D*> list;
    ImageRect expected;
  };
  // An empty list shows where the search begins: each limit starts at the opposite side of the
  // clip. Left starts from 31 and right from 0, and the margin of 2 makes them 29 and 2. Null
  // entries are passed over.
  const Case cases[] = {
      {{&a}, {1, -10, 22, 32}},
      {{&a, nullptr, &b}, {-42, -10, 22, 32}},
      {{&c}, {-1, -2, 93, 5}},  // the clip's top (0) still counts for the largest y
      {{&board, &a}, {1, -10, 24, 48}},
      {{}, {29, 21, 2, 2}},
  };
  for (uint32_t flags : {0u, PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2}) {
    ProcessorFlags = flags;
    // This local context hides the fixture's one and is made after the flags are set, so each
    // round has a context that has only known its own processor set.
    ContextPtr context(CreateRenderContext3D());
    const RenderProjection3D projection{16.0f, 12.0f, 16.0f};
    const ImageRect clip{0, 0, 31, 23};
    ASSERT_EQ(context->ops.AttachTarget(context.get(), &view, &clip, nullptr, &projection), 0);
    for (const Case& k : cases) {
      ImageRect bounds{};
      ASSERT_EQ(context->ops.GetRecordsBounds(context.get(), &bounds, k.list.data(), uint32_t(k.list.size())), 0);
      EXPECT_EQ(bounds.left, k.expected.left) << flags;
      EXPECT_EQ(bounds.top, k.expected.top) << flags;
      EXPECT_EQ(bounds.right, k.expected.right) << flags;
      EXPECT_EQ(bounds.bottom, k.expected.bottom) << flags;
    }
  }
}

TEST(RenderPipeline, AContextWithoutTargetOrWithAnEmptyOneDrawsNothing) {
  ContextPtr c(CreateRenderContext3D());
  std::unique_ptr<void, StackDeleter> heap(uvoStackHeapCreate(4096, 4096, 0));
  auto h = static_cast<UVOStackHeapHandle>(heap.get());
  Polygon p;
  SurfaceAttribute s = FlatSurface(0xFF0000);
  RenderRecord3D* r = c->ops.BuildRenderRecord(c.get(), h, p.Make(0, &s, {{-8, -8, 16}, {8, -8, 16}, {-8, 8, 16}}));
  ASSERT_NE(r, nullptr);
  r = c->ops.PrepareRecord(c.get(), h, r);
  ASSERT_NE(r, nullptr);
  // Without a target the rasteriser and the flush both report success and draw nothing, so a
  // caller need not treat this as an error.
  EXPECT_EQ(c->ops.RasterizeRecord(c.get(), r), 0);
  EXPECT_EQ(c->ops.FlushPending(c.get()), 0);
  ImagePtr tiny(CreateImageBuffer(IMAGE_FORMAT_COLOR, 1, 1, 32, 0));
  ImageBufferView empty = *tiny;
  empty.nSize = IMAGE_VIEW_KIND;
  // The view is empty but still points at the image's one real pixel. That pixel holds the guard
  // value, so a write that ignores the zero size is caught.
  empty.nWidth = 0;
  empty.nHeight = 0;
  const RenderProjection3D projection{0, 0, 16};
  reinterpret_cast<uint32_t*>(tiny->pPixels)[0] = kGuard;
  // The context may refuse the empty target or accept it. Either way the pixel has to keep its
  // value, and the drawing is tried only if the target was accepted.
  if (c->ops.AttachTarget(c.get(), &empty, nullptr, nullptr, &projection) == 0) {
    if (c->ops.RasterizeRecord(c.get(), r) == 0) c->ops.FlushPending(c.get());
  }
  EXPECT_EQ(reinterpret_cast<uint32_t*>(tiny->pPixels)[0], kGuard);
}

}  // namespace

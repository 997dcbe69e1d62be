// The drawing context's record and table, its clip handling and transform builder, the stated edge
// cases of image drawing and shapes, and hostile input: far coordinates, huge and non-numeric
// matrices change nothing outside the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "base/Processor.h"

namespace {

// Builds small images, attaches one to a drawing context, draws into it through the context's
// function table and reads pixels, spans or return codes back. Drawing takes two steps: DrawImage
// or a shape call prepares the work, then RunImage, FillShape or FrameShape carries it out on the
// attached target. ImagePtr owns the images and Context owns a drawing context; a context must go
// before the images it draws on, so tests declare the images first. The FlagsPinned tests run
// again for each value of the global ProcessorFlags, and their expected results do not depend on
// that value.
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

// Writes each pixel even when fill is 0, so a test can compare untouched pixels with a known value
// whatever CreateImageBuffer leaves in them. The fill is a raw pixel value of the image's own
// depth: 200 for an 8-bit mask, 0x80404040 for 32 bits with alpha.
ImagePtr Make(uint32_t format, int32_t w, int32_t h, int32_t bits, uint32_t fill = 0) {
  ImagePtr image(CreateImageBuffer(format, w, h, bits, 0));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) SetImagePixel(image.get(), x, y, fill);
  }
  return image;
}

// Ties a drawing context to a scope. The table's functions take the context as an explicit
// argument, which is why calls read c->table.X(c.get(), ...). The target, the second image and the
// pixels behind them are borrowed and must outlive this object.
class Context {
 public:
  // A null clip opens the whole target. Clip rectangles include their right and bottom edges, so
  // {0, 0, 199, 99} covers 200 x 100 pixels. The second image holds the depths that
  // DRAW_DEPTH_TEST compares with.
  explicit Context(ImageBufferView* target, const ImageRect* clip = nullptr, ImageBufferView* second = nullptr)
      : c_(CreateDrawContext2D()) {
    attach_ = c_->table.AttachTarget(c_, target, clip, second);
  }
  ~Context() { c_->table.Destroy(c_); }
  DrawContext2D* operator->() const { return c_; }
  DrawContext2D* get() const { return c_; }
  int32_t attach() const { return attach_; }

  // Returns the result of the preparing step, not of the run. RunImage is called even after a
  // refusal, where it has nothing prepared and its -1 is dropped; tests that care about the run's
  // own result call the two table functions themselves.
  int32_t Draw(const DrawImageRequest& r) {
    int32_t prepared = c_->table.DrawImage(c_, &r);
    c_->table.RunImage(c_);
    return prepared;
  }

 private:
  DrawContext2D* c_;
  int32_t attach_;
};

// The zeroed request means no flags, no source rectangle, no matrix and transparency 0, which is
// opaque. Tests set further fields on the returned copy; the image is kept by pointer and must
// live until the draw has run.
DrawImageRequest Request(const ImageBufferView* image, int32_t x = 0, int32_t y = 0) {
  DrawImageRequest r{};
  r.pImage = image;
  r.nX = x;
  r.nY = y;
  return r;
}

// Replaces the global ProcessorFlags for the length of one test. SetUp runs before the test body,
// so each context the body creates already sees the pinned value, and TearDown puts the old value
// back for the other tests of the process.
class FlagsPinned : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    saved_ = ProcessorFlags;
    ProcessorFlags = GetParam();
  }
  void TearDown() override { ProcessorFlags = saved_; }
  uint32_t saved_ = 0;
};

TEST(DrawContext, FreshContextHasItsStubsAndKeepsOnlyTheSamplingFlags) {
  DrawContext2D* c = CreateDrawContext2D();
  ASSERT_NE(c, nullptr);
  // The low four address bits are zero: the record is aligned to 16 bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) & 15, 0u);
  EXPECT_EQ(c->table.RunImage(c), -1);
  EXPECT_EQ(c->table.FillShape(c), 1);
  EXPECT_EQ(c->table.FrameShape(c), 1);
  // Of the eight bits offered, bits 4 and 5 are kept: 0xFF comes back as 0x30.
  EXPECT_EQ(c->table.SetFlags(c, 0xFF), 0x30u);
  EXPECT_EQ(c->table.GetFlags(c), 0x30u);
  DrawPoint origin{-7, 12}, out{};
  c->table.SetOrigin(c, &origin);
  c->table.GetOrigin(c, &out);
  EXPECT_EQ(out.x, -7);
  EXPECT_EQ(out.y, 12);
  // Drawing before a target is attached is refused.
  ImagePtr image = Make(1, 2, 2, 32);
  DrawImageRequest r = Request(image.get());
  EXPECT_EQ(c->table.DrawImage(c, &r), 1);
  EXPECT_EQ(c->table.RunImage(c), -1);
  c->table.Destroy(c);
}

TEST(DrawContext, AttachNormalisesTheClipAndChecksTheSecondImage) {
  ImagePtr target = Make(1, 100, 50, 32);
  struct Case {
    // Edges are put in order and held inside the 100 x 50 target. In the first row, left 10 and
    // right -5 become 0 to 10, and bottom 900 becomes 49. A rectangle wholly outside does not
    // become empty: it shrinks to the nearest corner pixel, (99, 49) or (0, 0).
    ImageRect clip, expected;
  } cases[] = {
      {{10, 20, -5, 900}, {0, 20, 10, 49}},
      {{99, 49, 0, 0}, {0, 0, 99, 49}},
      {{100, 50, 100, 50}, {99, 49, 99, 49}},
      {{-3, -3, -1, -1}, {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    Context c(target.get(), &k.clip);
    DrawTargetInfo info{};
    c->table.GetTarget(c.get(), &info);
    EXPECT_EQ(info.target, target.get());
    EXPECT_EQ(info.clipLeft, k.expected.left);
    EXPECT_EQ(info.clipTop, k.expected.top);
    EXPECT_EQ(info.clipRight, k.expected.right);
    EXPECT_EQ(info.clipBottom, k.expected.bottom);
  }
  DrawContext2D* c = CreateDrawContext2D();
  EXPECT_EQ(c->table.AttachTarget(c, nullptr, nullptr, nullptr), 1);
  ImagePtr smaller = Make(1, 99, 50, 32), shallow = Make(1, 100, 50, 24), good = Make(1, 100, 50, 32);
  // One second image is a column too narrow, the other 24 bits deep instead of 32. The result 1
  // here differs from the 1 for a null target above: the new target is attached all the same.
  for (ImageBuffer* second : {smaller.get(), shallow.get()}) {
    EXPECT_EQ(c->table.AttachTarget(c, target.get(), nullptr, second), 1);
    DrawTargetInfo info{};
    c->table.GetTarget(c, &info);
    EXPECT_EQ(info.target, target.get());  // the target stays, drawn without a depth test
    EXPECT_EQ(info.second, nullptr);
    ImageRect all{0, 0, 99, 49};
    EXPECT_EQ(c->table.DrawRectangle(c, &all, 0x123456, 0, 0), 0);
    EXPECT_EQ(c->table.FillShape(c), 0);
    EXPECT_EQ(GetImagePixel(target.get(), 99, 49), 0x123456u);
  }
  EXPECT_EQ(c->table.AttachTarget(c, target.get(), nullptr, good.get()), 0);
  // Attaching again drops what was prepared for the old target.
  ImageRect some{0, 0, 9, 9};
  // Prepared but not filled. The rectangle reaches column and row 9, while the next target is 5 x
  // 5, so spans kept across the attach would write outside the new image. The calls below must
  // answer as on a fresh context.
  c->table.DrawRectangle(c, &some, 0x654321, 0, 0);
  ImagePtr other = Make(1, 5, 5, 32);
  EXPECT_EQ(c->table.AttachTarget(c, other.get(), nullptr, nullptr), 0);
  EXPECT_EQ(c->table.FillShape(c), 1);
  EXPECT_EQ(c->table.RunImage(c), -1);
  EXPECT_EQ(c->table.ShapeSpan(c, 0, 0, 4), 0);
  EXPECT_EQ(GetImagePixel(other.get(), 0, 0), 0u);
  c->table.Destroy(c);
}

TEST(DrawContext, BuildDrawTransform) {
  float m[4];
  DrawPoint p{50, 60};
  // The arguments after the centre are the two scales, the rotation, the angle between the axes
  // and a switch, 0 for degrees. The matrix is {sx cos r, sx sin r, sy cos(r + a), sy sin(r + a)};
  // with r = 0 and a = 90 it is the identity. Without a centre the position stays as it was.
  EXPECT_EQ(BuildDrawTransform(m, &p, nullptr, 1, 1, 0, 90, 0), 0);
  EXPECT_NEAR(m[0], 1, 1e-6);
  EXPECT_NEAR(m[1], 0, 1e-6);
  EXPECT_NEAR(m[2], 0, 1e-6);
  EXPECT_NEAR(m[3], 1, 1e-6);
  EXPECT_EQ(p.x, 50);
  DrawPoint centre{10, 10};
  // On input the position is where the centre should land; on output it is where the image's
  // origin goes. A turn by 90 degrees takes the centre (10, 10) to (-10, 10), and (50, 60) less
  // that is (60, 50).
  BuildDrawTransform(m, &p, &centre, 1, 1, 90, 90, 0);
  EXPECT_EQ(p.x, 60);
  EXPECT_EQ(p.y, 50);
  // Radians, a scale and a shear.
  BuildDrawTransform(m, nullptr, nullptr, 2, 3, float(M_PI / 2), float(M_PI / 4), 1);
  EXPECT_NEAR(m[1], 2, 1e-6);
  // The second axis stands at rotation plus axis angle, 90 + 45 = 135 degrees, so the entry is 3 *
  // cos(135 degrees), about -2.12.
  EXPECT_NEAR(m[2], 3 * std::cos(3 * M_PI / 4), 1e-6);
  // A move that is not a number leaves the position.
  DrawPoint q{5, 6};
  // Converting a NaN to an integer is undefined in C++, so the move has to be tested before it is
  // added to the position.
  BuildDrawTransform(m, &q, &centre, std::numeric_limits<float>::quiet_NaN(), 1, 0, 90, 0);
  EXPECT_EQ(q.x, 5);
}

TEST(DrawContext, ClipDrawRectangle) {
  ImageRect clip{0, 0, 199, 99};
  ImageSize size{10, 10};
  // Starts five columns left of the image. Those columns hold no pixels but keep their place: the
  // area shrinks to x 0, width 10, and the drawing moves right by five, from 100 to 105.
  ImageRect rect{-5, 0, 9, 9};
  DrawPoint at{100, 0};
  ImageArea out{};
  ASSERT_EQ(ClipDrawRectangle(&out, &clip, &rect, &at, &size), &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.width, 10);
  // With neither a source rectangle nor an image size there is no extent to clip, so null comes
  // back.
  EXPECT_EQ(ClipDrawRectangle(&out, &clip, nullptr, &at, nullptr), nullptr);
  // The clip's edges are inclusive: 199 - 195 + 1 = 5 columns and 99 - 97 + 1 = 3 rows are left.
  DrawPoint far{195, 97};
  ASSERT_NE(ClipDrawRectangle(&out, &clip, nullptr, &far, &size), nullptr);
  EXPECT_EQ(out.width, 5);
  EXPECT_EQ(out.height, 3);
  // Starting left of and above the clip moves the source start instead: 4 columns and 8 rows are
  // skipped, leaving 6 x 2 of the 10 x 10.
  DrawPoint before{-4, -8};
  ASSERT_NE(ClipDrawRectangle(&out, &clip, nullptr, &before, &size), nullptr);
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.y, 8);
  EXPECT_EQ(out.width, 6);
  EXPECT_EQ(out.height, 2);

  // Drawn: source column 0 lands at x 105, and nothing passes the clip.
  ImagePtr target = Make(1, 112, 10, 32);
  ImagePtr source = Make(1, 10, 10, 32, 0xFF00FF);
  SetImagePixel(source.get(), 0, 0, 0x111111);
  // Ten columns from x 105 would reach 114. The clip ends at 110, so source columns 0 to 5 are
  // drawn; column 111 exists in the target and shows that the clip, not the image's edge, stopped
  // the draw.
  ImageRect narrow{0, 0, 110, 9};
  Context c(target.get(), &narrow);
  DrawImageRequest r = Request(source.get(), 100, 0);
  r.pSourceRect = &rect;
  EXPECT_EQ(c.Draw(r), 0);
  EXPECT_EQ(GetImagePixel(target.get(), 104, 0), 0u);
  EXPECT_EQ(GetImagePixel(target.get(), 105, 0), 0x111111u);
  EXPECT_EQ(GetImagePixel(target.get(), 110, 0), 0xFF00FFu);
  EXPECT_EQ(GetImagePixel(target.get(), 111, 0), 0u);
}

TEST_P(FlagsPinned, StatedPixelResults) {
  ImagePtr target = Make(1, 4, 1, 32);
  Context c(target.get());
  // 16-bit fetches.
  ImagePtr s16 = Make(1, 2, 1, 16);
  SetImagePixel(s16.get(), 0, 0, 0x7FFF);
  SetImagePixel(s16.get(), 1, 0, 0x0421);
  c.Draw(Request(s16.get()));
  EXPECT_EQ(GetImagePixel(target.get(), 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(GetImagePixel(target.get(), 1, 0), 0xFF080808u);
  // Over: p = 0x80404040 on 0xFF000000.
  ImagePtr alpha = Make(0x4000001, 1, 1, 32, 0x80404040u);
  ImagePtr dark = Make(0x4000001, 1, 1, 32, 0xFF000000u);
  Context d(dark.get());
  DrawImageRequest r = Request(alpha.get());
  r.nFlags = DRAW_BLEND_ALPHA;
  d.Draw(r);
  EXPECT_EQ(GetImagePixel(dark.get(), 0, 0), 0xFF404040u);
  // Subtract stops at 0; dodge by 255 makes anything but 0 white.
  ImagePtr white = Make(1, 2, 1, 32, 0xFFFFFFFFu);
  ImagePtr mixed = Make(1, 2, 1, 32, 0x00106000u);
  SetImagePixel(mixed.get(), 1, 0, 0x00FF0001u);
  Context m(mixed.get());
  r = Request(white.get());
  // The blend mode sits in the top byte of nFlags, the colour operation (below, for the colour
  // key) in the byte under it.
  r.nFlags = uint32_t(DRAW_BLEND_SUBTRACT) << 24;
  m.Draw(r);
  EXPECT_EQ(GetImagePixel(mixed.get(), 0, 0), 0u);
  EXPECT_EQ(GetImagePixel(mixed.get(), 1, 0), 0u);
  // The subtraction left both pixels 0, which dodge would leave at 0, so the starting values are
  // written again.
  SetImagePixel(mixed.get(), 0, 0, 0x00106000u);
  SetImagePixel(mixed.get(), 1, 0, 0x00FF0001u);
  r.nFlags = uint32_t(DRAW_BLEND_DODGE) << 24;
  m.Draw(r);
  EXPECT_EQ(GetImagePixel(mixed.get(), 0, 0), 0x00FFFF00u);
  EXPECT_EQ(GetImagePixel(mixed.get(), 1, 0), 0x00FF00FFu);
  // The colour key operation makes opaque pure green transparent.
  ImagePtr greens = Make(1, 2, 1, 32, 0x00FF00);
  SetImagePixel(greens.get(), 1, 0, 0x00FE00);
  ImagePtr under = Make(1, 2, 1, 32, 0x123456);
  Context k(under.get());
  r = Request(greens.get());
  r.nFlags = uint32_t(DRAW_COLOR_KEY) << 16;
  // The key carries alpha 0xFF although the source pixels have 0 in their fourth byte: a source
  // without alpha is taken as opaque before the comparison. 0x00FE00 is one step off the key and
  // is drawn.
  r.rgbColorParam = 0xFF00FF00u;
  k.Draw(r);
  EXPECT_EQ(GetImagePixel(under.get(), 0, 0), 0x123456u);
  EXPECT_EQ(GetImagePixel(under.get(), 1, 0), 0xFF00FE00u);
}

// Depths compare as unsigned numbers in every variant: 5 over a stored 4 is hidden, over 5 drawn (and
// stored for an opaque pixel), and depths of 2^31 and above order above those below.
TEST_P(FlagsPinned, DepthTestIsUnsigned) {
  struct Case {
    uint32_t draw, stored;
    bool drawn;
  } cases[] = {{5, 4, false},           {5, 5, true},           {5, 6, true}, {0x80000000u, 0x7FFFFFFFu, false},
               {0x7FFFFFFFu, 0x80000000u, true}, {0xFFFFFFFFu, 0xFFFFFFFFu, true}, {1, 0xFFFFFFFFu, true}};
  for (const Case& k : cases) {
    for (uint32_t mode : {0u, 0x80u, 0x81u, 0x82u, 0x88u}) {
      for (uint32_t t : {0u, 100u}) {
        // New images for each combination, since a draw changes both the target and the depths.
        // The check for a drawn pixel needs colours that differ from 0x10101010 after each of the
        // modes.
        ImagePtr target = Make(1, 6, 1, 32, 0x10101010u);
        ImagePtr depth = Make(1, 6, 1, 32, k.stored);
        ImagePtr source = Make(1, 6, 1, 32, 0x00406080u);
        Context c(target.get(), nullptr, depth.get());
        DrawImageRequest r = Request(source.get());
        r.nFlags = DRAW_DEPTH_TEST | (mode << 24);
        r.nDepth = k.draw;
        r.nTransparency = t;
        EXPECT_EQ(c.Draw(r), 0);
        for (int32_t x = 0; x < 6; ++x) {
          EXPECT_EQ(GetImagePixel(target.get(), x, 0) != 0x10101010u, k.drawn)
              << "depth " << k.draw << " over " << k.stored << " mode " << mode << " t " << t;
          uint32_t stored = GetImagePixel(depth.get(), x, 0);
          // Modes 0x80 to 0x82 are tested against the depth but leave it alone. Mode 0 and mode
          // 0x88 store the new depth, also at transparency 100.
          bool stores = k.drawn && (mode == 0 || mode >= 0x88);
          EXPECT_EQ(stored, stores ? k.draw : k.stored);
        }
      }
    }
  }
}

TEST_P(FlagsPinned, ShapeEdgeCases) {
  ImagePtr target = Make(1, 20, 20, 32);
  Context c(target.get());
  // Compares all 32 bits, so a plain colour such as 0xABCDEF is found where the fourth byte is 0.
  auto count = [&](uint32_t colour) {
    int n = 0;
    for (int32_t y = 0; y < 20; ++y) {
      for (int32_t x = 0; x < 20; ++x) n += GetImagePixel(target.get(), x, y) == colour;
    }
    return n;
  };
  // Corners in the wrong order are swapped, and both edges count: 5 to 10 is six pixels each way,
  // 36 in all.
  ImageRect reversed{10, 10, 5, 5};
  c->table.DrawRectangle(c.get(), &reversed, 0xABCDEF, 0, 0);
  c->table.FillShape(c.get());
  EXPECT_EQ(count(0xABCDEF), 36);

  DrawPoint centre{10, 10}, radii{3, 3};
  c->table.DrawEllipse(c.get(), &centre, &radii, 0x0000FF, 0, 0);
  // The span list starts with the first and last row, then has eight integers a row; in a row,
  // entry 0 is the left column and entry 2 the right one, hence indexes 2 and 4 for the top row.
  // The pointer is fetched once and read again after the next ellipses.
  const int32_t* spans = c->spans;
  EXPECT_EQ(spans[0], 7);
  EXPECT_EQ(spans[1], 13);
  EXPECT_EQ(spans[2], 8);   // top row: half width round(sqrt(9 - 6.25)) = 2
  EXPECT_EQ(spans[4], 12);

  // A vertical radius of 0 is the one row across the horizontal radius; both radii 0 one pixel.
  DrawPoint flat{4, 0}, dot{0, 0};
  c->table.DrawEllipse(c.get(), &centre, &flat, 0x00FF00, 0, 0);
  EXPECT_EQ(spans[0], 10);
  EXPECT_EQ(spans[1], 10);
  EXPECT_EQ(spans[2], 6);
  EXPECT_EQ(spans[4], 14);
  // The flat ellipse was prepared but not filled, and this call replaces it. Its nine pixels, 6 to
  // 14, do not reach the target, so the count of green is 1.
  c->table.DrawEllipse(c.get(), &centre, &dot, 0x00FF00, 0, 0);
  c->table.FillShape(c.get());
  EXPECT_EQ(count(0x00FF00), 1);

  // Blend: colour 0xFF0000FF at t = 128 halves the target and adds 127 to blue.
  ImagePtr grey = Make(1, 1, 1, 32, 0x00808080u);
  Context g(grey.get());
  ImageRect one{0, 0, 0, 0};
  g->table.DrawRectangle(g.get(), &one, 0xFF0000FFu, 128, SHAPE_BLEND);
  g->table.FillShape(g.get());
  uint32_t v = GetImagePixel(grey.get(), 0, 0);
  EXPECT_EQ(v & 0xFFFFFF, 0x004040BFu) << std::hex << v;
  // Tone with white inverts.
  g->table.DrawRectangle(g.get(), &one, 0xFFFFFF, 0, SHAPE_TONE);
  g->table.FillShape(g.get());
  EXPECT_EQ(GetImagePixel(grey.get(), 0, 0) & 0xFFFFFF, 0x00BFBF40u);

  // Solid into a 4-bit target draws nothing.
  ImagePtr nibbles = Make(2, 8, 2, 4, 0);
  Context n(nibbles.get());
  ImageRect all{0, 0, 7, 1};
  n->table.DrawRectangle(n.get(), &all, 0xF, 0, 0);
  // Solid filling reports success although no pixel changes, while the tone below is refused with
  // 1, so the return code alone does not tell whether something was drawn.
  EXPECT_EQ(n->table.FillShape(n.get()), 0);
  EXPECT_EQ(GetImagePixel(nibbles.get(), 3, 1), 0u);
  n->table.DrawRectangle(n.get(), &all, 0xF, 0, SHAPE_TONE);
  EXPECT_EQ(n->table.FillShape(n.get()), 1);
}

TEST_P(FlagsPinned, ScanConversionEdgeCases) {
  // Two integers for the first and last row, eight for each of the clip's 40 rows, and eight to
  // spare. The list is sized by the clip because rows outside it are cut off.
  std::vector<int32_t> spans(2 + 8 * 40 + 8);
  ImageRect clip{0, 0, 39, 39};
  DrawPointF square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  ASSERT_EQ(ScanConvertPolygon(spans.data(), &clip, 4, square, nullptr), spans.data());
  EXPECT_EQ(spans[0], 0);
  EXPECT_EQ(spans[1], 10);
  for (int32_t i = 0; i <= 10; ++i) {
    const int32_t* e = &spans[2 + 8 * i];
    EXPECT_EQ(e[0], 0);
    // Entry 2 is the whole part of the right edge and entry 3 its fraction in 65536ths: here
    // exactly 10.0.
    EXPECT_EQ(e[2], 10);
    EXPECT_EQ(e[3], 0);
  }
  ImageRect low{0, 0, 39, 7};
  DrawPointF tall[3] = {{5, 0}, {20, 30}, {0, 30}};
  ASSERT_NE(ScanConvertPolygon(spans.data(), &low, 3, tall, nullptr), nullptr);
  EXPECT_EQ(spans[1], 7);
  // Three points on one row enclose nothing, and two points are no polygon; both give null, as do
  // a missing buffer and a missing clip.
  DrawPointF line[3] = {{0, 3}, {5, 3}, {10, 3}};
  EXPECT_EQ(ScanConvertPolygon(spans.data(), &clip, 3, line, nullptr), nullptr);
  EXPECT_EQ(ScanConvertPolygon(spans.data(), &clip, 2, square, nullptr), nullptr);
  EXPECT_EQ(ScanConvertPolygon(nullptr, &clip, 4, square, nullptr), nullptr);
  EXPECT_EQ(ScanConvertPolygon(spans.data(), nullptr, 4, square, nullptr), nullptr);
  // The right edge at x 40 lies past the clip's last column. It is held at 39 with the largest
  // fraction, 0xFFFF, just short of 40.
  DrawPointF edge[3] = {{30, 2}, {40, 2}, {40, 12}};
  ASSERT_NE(ScanConvertPolygon(spans.data(), &clip, 3, edge, nullptr), nullptr);
  EXPECT_EQ(spans[2 + 2], 39);
  EXPECT_EQ(spans[2 + 3], 0xFFFF);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // One vertex that is not finite makes the whole polygon refused.
  DrawPointF bad[3] = {{0, 0}, {nan, 5}, {3, inf}};
  EXPECT_EQ(ScanConvertPolygon(spans.data(), &clip, 3, bad, nullptr), nullptr);
  // Many points take their lists from the heap.
  std::vector<DrawPointF> circle;
  for (int i = 0; i < 200; ++i) {
    circle.push_back({float(20 + 15 * std::cos(i * M_PI / 100)), float(20 + 15 * std::sin(i * M_PI / 100))});
  }
  ASSERT_NE(ScanConvertPolygon(spans.data(), &clip, 200, circle.data(), nullptr), nullptr);
  EXPECT_EQ(spans[0], 5);
  EXPECT_EQ(spans[1], 35);
}

// Hostile positions, sizes and matrices: whatever is drawn stays inside the clip.
TEST_P(FlagsPinned, FarCoordinatesAndBadMatricesStayInsideTheClip) {
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  const int32_t coords[] = {big, small, 1 << 30, -(1 << 30), big - 5, small + 5};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Scales whose products overflow a float (3e38 is close to its limit of about 3.4e38), entries
  // that are NaN or infinite, and scales so small that the image shrinks to almost nothing.
  const float matrices[][4] = {{1e30f, 0, 0, 1e30f}, {1e30f, 1e30f, -1e30f, 1e30f}, {nan, 0, 0, 1},
                               {1, inf, 0, 1},       {-inf, 0, 0, inf},             {1e-30f, 0, 0, 1e30f},
                               {3e38f, 3e38f, -3e38f, 3e38f}, {1e-3f, 0, 0, 1e-3f}};
  ImagePtr source = Make(0x4000001, 8, 8, 32, 0xFF336699u);
  ImagePtr mask = Make(2, 8, 8, 8, 200);
  ImageRect clip{3, 2, 12, 9};
  // Negating the smallest int32_t overflows, which is undefined in C++, so it is mapped to the
  // largest value instead.
  auto neg = [](int32_t v) { return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v; };
  // Runs the given draws at three origins, near and far, on one target, then checks the pixels
  // outside the clip. The draws' return codes are ignored because many may rightly be refused. An
  // ASSERT here leaves the lambda, not the test, so the next pair of coordinates is still tried.
  auto run = [&](auto draw) {
    ImagePtr target = Make(1, 16, 12, 32, 0x5A5A5A5Au);
    Context c(target.get(), &clip);
    for (int32_t ox : {0, big, small}) {
      DrawPoint origin{ox, neg(ox)};
      c->table.SetOrigin(c.get(), &origin);
      draw(c.get());
    }
    for (int32_t y = 0; y < 12; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        // Repeats the clip {3, 2, 12, 9} with its inclusive edges; change both together.
        bool inside = x >= 3 && x <= 12 && y >= 2 && y <= 9;
        if (!inside) {
          ASSERT_EQ(GetImagePixel(target.get(), x, y), 0x5A5A5A5Au) << x << "," << y;
        }
      }
    }
  };
  for (int32_t x : coords) {
    for (int32_t y : coords) {
      run([&](DrawContext2D* c) {
        for (uint32_t flags : {0u, 0x40u, 0x41u, 0x2u}) {
          // Draws with bit 0x2 set take the 8-bit mask as their image, the others the 32-bit
          // source.
          DrawImageRequest r = Request(flags & 2 ? mask.get() : source.get(), x, y);
          r.nFlags = flags;
          c->table.DrawImage(c, &r);
          c->table.RunImage(c);
          for (const float* m : matrices) {
            r.pMatrix = m;
            c->table.DrawImage(c, &r);
            c->table.RunImage(c);
          }
        }
        c->table.DrawLine(c, x, y, neg(x), 5, 0xFF, 0, 0);
        c->table.FillShape(c);
        c->table.DrawLine(c, 0, 0, x, y, 0xFF, 0, SHAPE_BLEND);
        c->table.FrameShape(c);
        ImageRect rect{x, y, neg(x), neg(y)};
        c->table.DrawRectangle(c, &rect, 0xFF00, 0, 0);
        c->table.FrameShape(c);
        DrawPoint centre{x, 5}, radii{y, x};
        c->table.DrawEllipse(c, &centre, &radii, 0xFF0000, 0, 0);
        c->table.FillShape(c);
        DrawPoint poly[4] = {{x, y}, {neg(x), y}, {5, 5}, {x, neg(y)}};
        c->table.DrawPolygon(c, poly, 4, 0xFFFFFF, 10, SHAPE_BLEND);
        c->table.FillShape(c);
      });
    }
  }
}

// Targets the pipeline has no writer for take the conversion of the placed rectangle; transformed draws
// onto them are refused.
TEST_P(FlagsPinned, OtherTargetDepthsAreConverted) {
  ImagePtr source = Make(1, 3, 2, 32, 0x00FFFFFF);
  for (int32_t bits : {16, 4}) {
    ImagePtr target = Make(bits == 4 ? 0x1000001 : 1, 6, 4, bits, 0);
    Context c(target.get());
    DrawImageRequest r = Request(source.get(), 2, 1);
    // The conversion copies without mixing: white still arrives as full white, 0x7FFF, where
    // mixing 10 parts of the black target in would have lowered it.
    r.nTransparency = 10;
    ASSERT_EQ(c->table.DrawImage(c.get(), &r), 0);
    EXPECT_EQ(c->table.RunImage(c.get()), 0);
    if (bits == 16) {
      EXPECT_EQ(GetImagePixel(target.get(), 2, 1), 0x7FFFu);
      EXPECT_EQ(GetImagePixel(target.get(), 4, 2), 0x7FFFu);
      EXPECT_EQ(GetImagePixel(target.get(), 1, 1), 0u);
      EXPECT_EQ(GetImagePixel(target.get(), 5, 1), 0u);
    }
    const float m[4] = {0.5f, 0.5f, -0.5f, 0.5f};
    r.pMatrix = m;
    EXPECT_EQ(c->table.DrawImage(c.get(), &r), 1);
    // The refused draw also drops the one prepared before it, so there is nothing left to run.
    EXPECT_EQ(c->table.RunImage(c.get()), -1);
  }
  // Errors and nothing to draw: a blend mode off the table, on a 24-bit target, a mask that is not 8
  // bits, no image; transparency 256.
  ImagePtr target = Make(1, 4, 4, 32);
  ImagePtr rgb = Make(1, 4, 4, 24);
  Context c(target.get()), d(rgb.get());
  DrawImageRequest r = Request(source.get());
  r.nFlags = 0x84u << 24;
  EXPECT_EQ(c->table.DrawImage(c.get(), &r), 1);
  r.nFlags = uint32_t(DRAW_BLEND_ADD) << 24;
  EXPECT_EQ(d->table.DrawImage(d.get(), &r), 1);
  r.nFlags = DRAW_COVERAGE_MASK;
  EXPECT_EQ(c->table.DrawImage(c.get(), &r), 1);
  r.nFlags = 0;
  r.pImage = nullptr;
  EXPECT_EQ(c->table.DrawImage(c.get(), &r), 1);
  r.pImage = source.get();
  // Fully transparent is not an error: both steps succeed and no pixel changes.
  r.nTransparency = 256;
  EXPECT_EQ(c->table.DrawImage(c.get(), &r), 0);
  EXPECT_EQ(c->table.RunImage(c.get()), 0);
  EXPECT_EQ(GetImagePixel(target.get(), 0, 0), 0u);
  r.nTransparency = 0;
  // The determinant is 2 * 2 - 4 * 1 = 0, so there is no way back from target to source. This
  // counts as nothing to draw, not as a refusal. Transparency is put back to 0 first, so that the
  // matrix alone keeps the target clean.
  const float singular[4] = {2, 4, 1, 2};
  r.pMatrix = singular;
  EXPECT_EQ(c->table.DrawImage(c.get(), &r), 0);
  EXPECT_EQ(c->table.RunImage(c.get()), 0);
  EXPECT_EQ(GetImagePixel(target.get(), 0, 0), 0u);
}

// An image drawn onto itself a few pixels to the right gives what a copy of it gives: every writer
// reads a row's pixels before it writes any of them.
TEST_P(FlagsPinned, ImageDrawnOntoItselfReadsEachRowBeforeWritingIt) {
  const uint32_t cases[][3] = {{0x4000001, 32, DRAW_BLEND_ALPHA},
                               {1, 32, 0},
                               {1, 32, uint32_t(DRAW_BLEND_ADD) << 24},
                               {0x4000001, 32, uint32_t(DRAW_BLEND_ADD) << 24},
                               {1, 24, 0},
                               {0x1000001, 8, 0}};
  for (const auto& k : cases) {
    for (uint32_t t : {0u, 96u}) {
      for (int32_t shift : {1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "format " << k[0] << " bits " << k[1] << " flags " << k[2] << " t " << t
                                        << " shift " << shift);
        ImagePtr self = Make(k[0], 41, 3, int32_t(k[1]));
        uint32_t seed = 17;
        for (int32_t y = 0; y < 3; ++y) {
          for (int32_t x = 0; x < 41; ++x) {
            // Unsigned arithmetic wraps, and the seed is fixed, so each run gets the same varied
            // pixels.
            seed = seed * 1664525u + 1013904223u;
            // Alpha is at least 0x80 and each colour at most 0x7F, so no colour exceeds its alpha,
            // as premultiplied pixels require.
            uint32_t a = (seed >> 24) | 0x80;
            uint32_t v = k[0] & IMAGE_FORMAT_ALPHA ? (a << 24) | ((seed >> 9) & 0x7F7F7F) : seed;
            // 32 bits are handled apart because shifting a 32-bit 1 by 32 is undefined.
            SetImagePixel(self.get(), x, y, k[1] == 32 ? v : v & ((1u << k[1]) - 1));
          }
        }
        // Both duplicates are taken before any draw. The copy serves as a source that cannot
        // overlap its target, and the result on the second duplicate is the reference.
        ImagePtr copy(DuplicateImageBuffer(self.get(), 0));
        ImagePtr expected(DuplicateImageBuffer(self.get(), 0));
        for (auto& [target, source] : {std::pair{self.get(), self.get()}, std::pair{expected.get(), copy.get()}}) {
          Context c(target);
          DrawImageRequest r = Request(source, shift, 0);
          r.nFlags = k[2];
          r.nTransparency = t;
          ASSERT_EQ(c.Draw(r), 0);
        }
        for (int32_t y = 0; y < 3; ++y) {
          // Compares the pixel bytes of a row without any padding after them: 41 * 24 / 8 = 123
          // bytes at 24 bits.
          ASSERT_EQ(std::memcmp(self->pRows[y], expected->pRows[y], 41 * k[1] / 8), 0) << "row " << y;
        }
      }
    }
  }
  // A view without alpha of a target with alpha: the copy sets the fourth bytes as well.
  for (int32_t shift : {1, 3, 9}) {
    ImagePtr self = Make(0x4000001, 41, 2, 32, 0x12345678);
    for (int32_t x = 0; x < 41; ++x) SetImagePixel(self.get(), x, 1, uint32_t(x) * 0x01030507u);
    ImagePtr expected(DuplicateImageBuffer(self.get(), 0));
    ImagePtr copy(DuplicateImageBuffer(self.get(), 0));
    ImageBufferView view, copyView;
    ImageArea all{0, 0, 41, 2};
    ASSERT_EQ(GetImageBufferView(&view, self.get(), &all), 0);
    ASSERT_EQ(GetImageBufferView(&copyView, copy.get(), &all), 0);
    // Changing the format on the views alone makes the source count as having no alpha while the
    // target keeps its own, so the same pixels are read one way and written another.
    view.nFormatType = copyView.nFormatType = IMAGE_FORMAT_COLOR;
    for (auto& [target, source] : {std::pair{self.get(), &view}, std::pair{expected.get(), &copyView}}) {
      Context c(target);
      ASSERT_EQ(c.Draw(Request(source, shift, 0)), 0);
    }
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(self->pRows[y], expected->pRows[y], 41 * 4), 0) << shift;
  }
}

// Runs each FlagsPinned test three times, once for each value of ProcessorFlags; the plain
// DrawContext tests run once with the flags the process already has.
INSTANTIATE_TEST_SUITE_P(Variants, FlagsPinned, testing::Values(0u, 2u, 0x1Au));

}  // namespace

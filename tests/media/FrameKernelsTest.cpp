/*
 * Checks the kernels that average, subtract, add back, copy and smooth pixel buffers, by
 * hand-worked values and by comparing their two processor paths. A FlagWord sets the global
 * ProcessorFlags for a scope, and the kernel calls inside it run under those bits. Image makes
 * buffers filled from a seed, so the same picture can be built afresh after a kernel has
 * overwritten its target. Smoothed models the smoothing filter in plain integer code, which the
 * kernel must match byte for byte.
 */
#include "media/FrameKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/Processor.h"

namespace {

// The old word is saved before the constructor body overwrites it, and the destructor puts it back
// even when a failed ASSERT leaves the test early. Nested objects must end in reverse order.
class FlagWord {
 public:
  explicit FlagWord(uint32_t flags) : saved_(ProcessorFlags) { ProcessorFlags = flags; }
  ~FlagWord() { ProcessorFlags = saved_; }

 private:
  uint32_t saved_;
};

constexpr uint32_t kPlain = 0;
constexpr uint32_t kSse = PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2;

// Owns its buffer until destruction. A seed of 0 skips the fill; another seed gives the same bytes
// for the same width, height and depth.
struct Image {
  ImageBuffer* image;
  Image(int32_t w, int32_t h, int32_t bits, uint32_t seed = 0, uint32_t format = 1)
      : image(CreateImageBuffer(format, w, h, bits, 0)) {
    uint32_t x = seed;
    for (int32_t y = 0; y < h && seed != 0; ++y)
      for (int32_t i = 0; i < w * bits / 8; ++i) Row(y)[i] = uint8_t((x = x * 1103515245u + 12345u) >> 20);
  }
  ~Image() { ReleaseImageBuffer(image); }
  // The stride is widened with its sign, so a negative one steps backwards through memory instead
  // of wrapping.
  uint8_t* Row(int32_t y) const { return image->pPixels + intptr_t(image->nStride) * y; }
  void Fill(uint8_t v) {
    for (int32_t y = 0; y < image->nHeight; ++y) std::memset(Row(y), v, size_t(image->nWidth) * image->nBitsPerPixel / 8);
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image->nHeight; ++y)
      out.insert(out.end(), Row(y), Row(y) + size_t(image->nWidth) * image->nBitsPerPixel / 8);
    return out;
  }
};

TEST(FrameKernels, ChannelValues) {
  for (uint32_t flags : {kPlain, kSse}) {
    FlagWord pin(flags);
    Image a(9, 2, 32), b(9, 2, 32), d(9, 2, 32);
    a.Fill(255), b.Fill(0);
    ASSERT_EQ(AverageFrames(d.image, a.image, b.image), 0);
    // Byte 35 is the last of a 36-byte row, past the last full group of 16. The mean is (255 + 0)
    // >> 1 = 127; halves round down, as with 3 and 4 below.
    EXPECT_EQ(d.Row(1)[35], 127);
    a.Fill(3), b.Fill(4);
    ASSERT_EQ(AverageFrames(a.image, a.image, b.image), 0);  // into one of the sources
    EXPECT_EQ(a.Row(0)[0], 3);

    Image x(5, 1, 24), r(5, 1, 24);
    const uint8_t image[15] = {0, 255, 1, 10, 10, 10, 200, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t reference[15] = {255, 0, 2, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(x.Row(0), image, 15), std::memcpy(r.Row(0), reference, 15);
    // Differences -255, 255, -1 | 0 0 0 | 200 0 0 | 0...: the largest step is 255 - 0 on green.
    EXPECT_EQ(HalvedFrameDifference(x.image, r.image), 255u);
    // The stored half is signed and truncates toward zero: -255 gives -127, which is 0x81, and -1
    // gives 0 where an arithmetic shift would give -1.
    const uint8_t halved[6] = {0x81, 127, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(x.Row(0), halved, 6), 0);
    EXPECT_EQ(x.Row(0)[6], 100);
    Image same(5, 1, 24, 7), copy(5, 1, 24, 7);
    EXPECT_EQ(HalvedFrameDifference(same.image, copy.image), 0u);
    EXPECT_EQ(same.Bytes(), std::vector<uint8_t>(15, 0));
    Image other(5, 2, 24, 7);
    const std::vector<uint8_t> before = other.Bytes();
    // The heights 2 and 1 differ. The answer 512 lies above the 255 that a byte difference can
    // reach, so refusal cannot be mistaken for a result.
    EXPECT_EQ(HalvedFrameDifference(other.image, copy.image), 512u);
    EXPECT_EQ(other.Bytes(), before);

    Image stored(6, 1, 32), base(6, 1, 32);
    // A stored byte v adds 2 * (v - 128) to the base, clamped to a byte. 0xFF adds 254 to 250 and
    // stops at 255, 0x00 takes 256 from 100 and stops at 0, and 0x80 keeps the base.
    const uint8_t s[8] = {0x80, 0xFF, 0x00, 0x81, 0x80, 0x80, 0x80, 0x80};
    const uint8_t p[8] = {77, 250, 100, 255, 0, 1, 2, 3};
    for (int32_t i = 0; i < 6; ++i) std::memcpy(stored.Row(0) + 4 * i, s + (i % 2) * 4, 4);
    for (int32_t i = 0; i < 6; ++i) std::memcpy(base.Row(0) + 4 * i, p + (i % 2) * 4, 4);
    ASSERT_EQ(ApplyDifferenceFrame(stored.image, base.image), 0);
    const uint8_t applied[8] = {77, 255, 0, 255, 0, 1, 2, 3};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(stored.Row(0) + 4 * i, applied + (i % 2) * 4, 4), 0) << i;
    // A header copy, so base keeps its own pixel pointer for its release. Without pixels the base
    // counts as 0, and 0x90 gives 2 * (144 - 128) = 32.
    ImageBufferView empty = *base.image;
    empty.pPixels = nullptr;
    stored.Fill(0x90);
    ASSERT_EQ(ApplyDifferenceFrame(stored.image, &empty), 0);
    EXPECT_EQ(stored.Row(0)[5], 32);

    Image p24(3, 2, 24, 1), p32(3, 2, 32, 2);
    // The sizes differ here. FrameDifference further down refuses 24 against 32 bits, a mix that
    // SumAbsoluteDifference accepts in PathsAgree.
    EXPECT_EQ(SumAbsoluteDifference(p24.image, other.image), 0x7FFFFFFFu);
    EXPECT_EQ(AverageFrames(p24.image, p24.image, other.image), 1);
    EXPECT_EQ(FrameDifference(p24.image, p32.image), 1);
  }
}

TEST(FrameKernels, CopyBetweenDepths) {
  Image s24(7, 3, 24, 5), d32(7, 3, 32), s32(7, 3, 32, 9), d24(7, 3, 24);
  d32.Fill(0xEE);
  ASSERT_EQ(CopyImageBuffer(d32.image, s24.image), 0);
  for (int32_t x = 0; x < 7; ++x) {
    EXPECT_EQ(std::memcmp(d32.Row(2) + 4 * x, s24.Row(2) + 3 * x, 3), 0);
    EXPECT_EQ(d32.Row(2)[4 * x + 3], 0xEE);  // the fourth byte stays
  }
  ASSERT_EQ(CopyImageBuffer(d24.image, s32.image), 0);
  EXPECT_EQ(std::memcmp(d24.Row(1), s32.Row(1), 3), 0);
  Image e32(7, 3, 32);
  ASSERT_EQ(CopyImageBuffer(e32.image, s32.image), 0);
  EXPECT_EQ(e32.Bytes(), s32.Bytes());
  // A source without pixels clears width x its bytes per pixel of each row.
  ImageBufferView none = *s24.image;
  none.pPixels = nullptr;
  d32.Fill(0xEE);
  ASSERT_EQ(CopyImageBuffer(d32.image, &none), 0);
  // The source has 3 bytes per pixel, so 7 * 3 = 21 of the 28 bytes in the row are cleared, and
  // byte 20 is the last.
  EXPECT_EQ(d32.Row(0)[20], 0);
  EXPECT_EQ(d32.Row(0)[21], 0xEE);
  // Bottom-up and top-down images mix.
  ImageBufferView flipped = *s32.image;
  flipped.nSize = IMAGE_VIEW_KIND;
  FlipImageBuffer(&flipped);
  ASSERT_EQ(CopyImageBuffer(e32.image, &flipped), 0);
  EXPECT_EQ(std::memcmp(e32.Row(0), s32.Row(2), 28), 0);
  Image small(6, 3, 32);
  EXPECT_EQ(CopyImageBuffer(small.image, s32.image), 1);
  Image grey(7, 3, 8);
  EXPECT_EQ(CopyImageBuffer(grey.image, s32.image), 1);
}

TEST(FrameKernels, PathsAgree) {
  for (int32_t width : {1, 5, 6, 17, 40}) {
    for (int32_t bits : {24, 32}) {
      std::vector<uint8_t> results[2][3];
      uint32_t sad[2][2];
      for (int32_t path = 0; path < 2; ++path) {
        FlagWord pin(path == 0 ? kPlain : kSse);
        // Rebuilt for both paths from the same seeds, since FrameDifference and
        // ApplyDifferenceFrame write into their first argument.
        Image a(width, 4, bits, 11), b(width, 4, bits, 12), d(width, 4, bits);
        Image a32(width, 4, 32, 11);
        ASSERT_EQ(AverageFrames(d.image, a.image, b.image), 0);
        results[path][0] = d.Bytes();
        // Both sums must be taken before FrameDifference replaces a. At 24 bits the second one
        // covers mixed depths.
        sad[path][0] = SumAbsoluteDifference(a.image, b.image);
        sad[path][1] = SumAbsoluteDifference(a32.image, b.image);
        ASSERT_EQ(FrameDifference(a.image, b.image), 0);
        results[path][1] = a.Bytes();
        Image s(width, 4, 32, 13), base(width, 4, bits, 14);
        ASSERT_EQ(ApplyDifferenceFrame(s.image, base.image), 0);
        results[path][2] = s.Bytes();
      }
      EXPECT_EQ(results[0][0], results[1][0]) << width << " " << bits;
      EXPECT_EQ(results[0][1], results[1][1]) << width << " " << bits;
      EXPECT_EQ(results[0][2], results[1][2]) << width << " " << bits;
      EXPECT_EQ(sad[0][0], sad[1][0]) << width << " " << bits;
      EXPECT_EQ(sad[0][1], sad[1][1]) << width << " " << bits;
    }
  }
  // The fourth byte never counts.
  FlagWord pin(kSse);
  Image a(8, 1, 32), b(8, 1, 32, 0, 0x4000001);
  a.Fill(0), b.Fill(0);
  for (int32_t x = 0; x < 8; ++x) b.Row(0)[4 * x + 3] = 200, b.Row(0)[4 * x] = 1;
  EXPECT_EQ(SumAbsoluteDifference(b.image, a.image), 8u);
}

// The [1 2 1] filter with halves rounded down or up, as a model of the kernel.
std::vector<uint8_t> Smoothed(const Image& in, bool up, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  // The filter is two nested averages, each with its own rounding. A centre of 1 between 0 and 1
  // gives avg(1, 0) = 0 when rounding down and avg(1, 1) = 1 when rounding up.
  auto avg = [up](int32_t a, int32_t b) { return (a + b + (up ? 1 : 0)) >> 1; };
  const int32_t width = in.image->nWidth;
  std::vector<uint8_t> out = in.Bytes();
  std::vector<int32_t> across(size_t(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 4; ++c) {
        auto at = [&](int32_t xx) { return int32_t(in.Row(y0 + y)[(x0 + xx) * 4 + c]); };
        // The outer columns of the rectangle keep their values and nothing beyond it is read, so
        // pixels next to a masked area have no influence.
        across[(size_t(y) * w + x) * 4 + c] = x == 0 || x == w - 1 ? at(x) : avg(at(x), avg(at(x - 1), at(x + 1)));
      }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 4; ++c) {
        auto at = [&](int32_t yy) { return across[(size_t(yy) * w + x) * 4 + c]; };
        out[(size_t(y0 + y) * width + x0 + x) * 4 + c] =
            uint8_t(y == 0 || y == h - 1 ? at(y) : avg(at(y), avg(at(y - 1), at(y + 1))));
      }
  return out;
}

TEST(FrameKernels, Smoothing) {
  for (uint32_t flags : {kPlain, kSse}) {
    FlagWord pin(flags);
    for (int32_t width : {2, 3, 8, 17, 36}) {
      for (int32_t height : {2, 3, 9}) {
        Image source(width, height, 32, uint32_t(width * 31 + height)), out(width, height, 32);
        ASSERT_EQ(SmoothImageBuffer(out.image, source.image, nullptr), 0);
        // Under the SSE bit halves round up, for even widths; odd widths take the plain form.
        const bool up = flags == kSse && width % 2 == 0;
        EXPECT_EQ(out.Bytes(), Smoothed(source, up, 0, 0, width, height)) << width << " x " << height;
        ASSERT_EQ(SmoothImageBuffer(source.image, nullptr, nullptr), 0);  // in place
        EXPECT_EQ(source.Bytes(), out.Bytes());
      }
    }
    // A row of equal pixels stays; one pixel wide is copied; 8 bits is copied.
    Image flat(10, 3, 32), out(10, 3, 32);
    flat.Fill(77);
    ASSERT_EQ(SmoothImageBuffer(out.image, flat.image, nullptr), 0);
    EXPECT_EQ(out.Bytes(), flat.Bytes());
    Image thin(1, 5, 32, 3), thinOut(1, 5, 32);
    ASSERT_EQ(SmoothImageBuffer(thinOut.image, thin.image, nullptr), 0);
    EXPECT_EQ(thinOut.Bytes(), thin.Bytes());
    // A source of another size or depth is refused.
    Image wide(11, 3, 32, 4), deep(10, 3, 24, 4);
    EXPECT_EQ(SmoothImageBuffer(out.image, wide.image, nullptr), 1);
    EXPECT_EQ(SmoothImageBuffer(out.image, deep.image, nullptr), 1);
    // With a mask, each run of zero blocks of a block row is smoothed alone, in place.
    Image masked(40, 20, 32, 99);
    const Image original(40, 20, 32, 99);
    // 40 pixels make blocks of 16, 16 and 8 across, and 20 rows make block rows of 16 and 4. The
    // zeros give three areas: blocks 0 and 2 of the first row apart, and blocks 0 and 1 of the
    // second joined into one 32 wide.
    const uint8_t mask[6] = {0, 1, 0, 0, 0, 1};  // 3 blocks across, 2 block rows
    // The source wide is 11 x 3, yet the call succeeds: with a mask the source is ignored.
    ASSERT_EQ(SmoothImageBuffer(masked.image, wide.image, mask), 0);
    std::vector<uint8_t> expected = Smoothed(original, flags == kSse, 0, 0, 16, 16);
    auto put = [&](const std::vector<uint8_t>& from, int32_t x0, int32_t y0, int32_t w, int32_t h) {
      for (int32_t y = y0; y < y0 + h; ++y) std::memcpy(&expected[(size_t(y) * 40 + x0) * 4], &from[(size_t(y) * 40 + x0) * 4], size_t(w) * 4);
    };
    put(Smoothed(original, flags == kSse, 32, 0, 8, 16), 32, 0, 8, 16);
    put(Smoothed(original, flags == kSse, 0, 16, 32, 4), 0, 16, 32, 4);
    EXPECT_EQ(masked.Bytes(), expected);
  }
}

}  // namespace

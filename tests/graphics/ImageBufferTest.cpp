/*
 * Exercises image records end to end: creation on the heap or in a DIB section, reference
 * counting, clipped views, vertical flips, pixel access, fills, 32-bit and same-depth copies, and
 * blits. Make builds an image and ImagePtr drops its reference at scope end, while
 * ExpectConsistent checks the row table against the base pointer and signed stride. Status calls
 * return 0 on success and 1 on refusal, and the creating calls return null on refusal. Two
 * rectangle types run through the tests: ImageArea holds a start and a size, ImageRect holds
 * inclusive edges. Flipping changes the base and the stride sign, so tests that need row 0 at the
 * top flip first and number the pixels afterwards.
 */
#include "graphics/ImageBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "graphics/ImageConvert.h"
#include "base/Processor.h"

namespace {

// Gives back one reference rather than freeing outright, so memory shared through
// AddRefImageBuffer outlives this owner. unique_ptr skips the deleter for null, so a refused
// creation needs no special case.
struct ImageReleaser {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageReleaser>;

// Takes ownership of the creation reference and passes a null result through unchanged.
ImagePtr Make(ImageFormatType format, int32_t width, int32_t height, int32_t bits, uint32_t flags = 0) {
  return ImagePtr(CreateImageBuffer(format, width, height, bits, flags));
}

// Keeps the process's flag word as it was before the test.
class FlagsGuard {
 public:
  // Writes the process-wide flags for one scope. An ASSERT that returns early from the test still
  // runs the destructor, so a failure here cannot change the variant that later tests run.
  explicit FlagsGuard(uint32_t flags) : saved_(ProcessorFlags) { ProcessorFlags = flags; }
  ~FlagsGuard() { ProcessorFlags = saved_; }

 private:
  uint32_t saved_;
};

// Row addresses, masks and alignment that every full image keeps.
void ExpectConsistent(const ImageBuffer* image) {
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->nSize, IMAGE_BUFFER_KIND);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image) & 15, 0u);
  for (int32_t y = 0; y < image->nHeight; ++y) {
    // The same formula holds in both directions: with stride -32, row 2 lies 64 bytes below
    // pPixels. Widening y first keeps the product out of 32-bit arithmetic.
    ASSERT_EQ(image->pRows[y], image->pPixels + int64_t(y) * image->nStride) << "row " << y;
  }
  // A palette exists exactly when the depth is 8 bits or less; other code here uses the null
  // pointer as the test for a direct-colour image.
  EXPECT_EQ(image->pPalette != nullptr, image->nBitsPerPixel <= 8);
}

// The stride is the row's bytes rounded up to a multiple of 16: 129 pixels of 1 bit need 17 bytes
// and get 32. nByteSize is stride x (height + 1), so height 2 gives 96. Each mask is the largest
// 2^k - 1 not above the size: 3 gives 3, 5 gives 3, 254 gives 127 and 256 gives 255.
TEST(ImageBufferCreate, LayoutOfEachDepthAndSize) {
  struct Case {
    int32_t width, height, bits;
    int32_t stride, byteSize, widthMask, heightMask, paletteCount;
  } cases[] = {
      {0, -5, 32, 16, 32, 1, 1, 0},  // sizes below 1 become 1
      {1, 1, 1, 16, 32, 1, 1, 2},
      {129, 2, 1, 32, 96, 127, 1, 2},
      {3, 3, 4, 16, 64, 3, 3, 16},
      {33, 1, 4, 32, 64, 31, 1, 16},
      {5, 7, 8, 16, 128, 3, 7, 256},
      {17, 1, 8, 32, 64, 15, 1, 256},
      {8, 3, 16, 16, 64, 7, 3, 0},
      {9, 2, 16, 32, 96, 7, 1, 0},
      {5, 4, 24, 16, 80, 3, 3, 0},
      {6, 4, 24, 32, 160, 3, 3, 0},
      {255, 254, 32, 1024, 1024 * 255, 255, 127, 0},
      {256, 2, 32, 1024, 3072, 255, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    ImagePtr image = Make(IMAGE_FORMAT_COLOR, c.width, c.height, c.bits);
    ExpectConsistent(image.get());
    EXPECT_EQ(image->nWidth, c.width < 1 ? 1 : c.width);
    EXPECT_EQ(image->nHeight, c.height < 1 ? 1 : c.height);
    EXPECT_EQ(image->nStride, c.stride);
    EXPECT_EQ(image->nByteSize, c.byteSize);
    EXPECT_EQ(image->nWidthMask, c.widthMask);
    EXPECT_EQ(image->nHeightMask, c.heightMask);
    EXPECT_EQ(image->nPaletteCount, c.paletteCount);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->pPixels) & 15, 0u);
    EXPECT_EQ(image->nColorKey, 0u);
    EXPECT_EQ(image->nReserved, 0);
    EXPECT_EQ(image->nFlags, 0u);
    EXPECT_EQ(image->hDC, nullptr);
    // Every byte of the rows and of the spare rows on either side starts at 0 and can be written.
    const uint8_t* first = image->pPixels - image->nStride;
    // The walk covers height + 2 rows, one more than nByteSize counts, because a spare row lies
    // before pPixels as well as after the last row.
    for (int64_t i = 0; i < int64_t(image->nStride) * (image->nHeight + 2); ++i) ASSERT_EQ(first[i], 0) << i;
    std::memset(image->pPixels - image->nStride, 0x5A, size_t(image->nStride) * (image->nHeight + 2));
    // Read after the whole pixel block was overwritten with 0x5A, so a palette overlapping the
    // rows would show up here. The default palette is a grey ramp: entry 5 is 0x050505.
    for (int32_t i = 0; i < c.paletteCount; ++i) ASSERT_EQ(image->pPalette[i], uint32_t(i) * 0x010101u);
  }
}

// Unzeroed pixels leave only the rows' pixel bytes to the caller: over memory an earlier image dirtied
// whole, the record, palette, row padding and both spare rows still come out zero, and the flag is
// not kept.
TEST(ImageBufferCreate, UnzeroedPixelsLeaveOnlyThePixelBytes) {
  struct Case {
    int32_t width, height, bits;
  } cases[] = {{5, 4, 24}, {3, 3, 4}, {129, 2, 1}, {17, 3, 8}, {300, 200, 32}, {1000, 300, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    {
      ImagePtr dirty = Make(IMAGE_FORMAT_COLOR, c.width, c.height, c.bits);
      // The dirtied image is released at the end of this block, just before one of the same size
      // is made. If the allocator hands the same memory back, any byte that creation failed to
      // clear still reads 0x5A.
      std::memset(dirty->pPixels - dirty->nStride, 0x5A, size_t(dirty->nStride) * (dirty->nHeight + 2));
      if (dirty->pPalette != nullptr) std::memset(dirty->pPalette, 0x5A, 4 * size_t(dirty->nPaletteCount));
      dirty->nColorKey = 7;
    }
    ImagePtr image = Make(IMAGE_FORMAT_COLOR, c.width, c.height, c.bits, IMAGE_UNZEROED_PIXELS);
    ExpectConsistent(image.get());
    EXPECT_EQ(image->nFlags, 0u);
    EXPECT_EQ(image->nColorKey, 0u);
    for (int32_t i = 0; i < image->nPaletteCount; ++i) ASSERT_EQ(image->pPalette[i], uint32_t(i) * 0x010101u);
    // Rounds the row's bits up to whole bytes: 129 pixels of 1 bit give (129 + 7) / 8 = 17,
    // leaving 15 padding bytes in a 32-byte stride.
    const size_t stride = size_t(image->nStride), rowBytes = (size_t(c.width) * size_t(c.bits) + 7) / 8;
    for (size_t i = 0; i < stride; ++i) {
      ASSERT_EQ(image->pPixels[i - stride], 0) << "spare row before, byte " << i;
      ASSERT_EQ(image->pPixels[stride * size_t(c.height) + i], 0) << "spare row after, byte " << i;
    }
    for (int32_t y = 0; y < c.height; ++y) {
      // Only the padding is compared. The first rowBytes bytes have no defined content until the
      // caller writes them, so asserting on them would test chance.
      for (size_t i = rowBytes; i < stride; ++i) ASSERT_EQ(image->pRows[y][i], 0) << "row " << y << " pad " << i;
      std::memset(image->pRows[y], 0xC3, rowBytes);
    }
  }
  // A DIB image's section is not the heap's: the flag changes nothing there.
  ImagePtr dib = Make(IMAGE_FORMAT_COLOR, 6, 4, 24, IMAGE_DIB | IMAGE_UNZEROED_PIXELS);
  ExpectConsistent(dib.get());
  // With the DIB bit masked off nothing may remain, which shows that the unzeroed request is not
  // stored for section images either.
  EXPECT_EQ(dib->nFlags & ~uint32_t(IMAGE_DIB), 0u);
}

TEST(ImageBufferCreate, SizesBeyondTheCapAndBadDepthsGiveNull) {
  // The cap applies to stride x (height + 1), not to the visible pixels. 65536 pixels of 32 bits
  // make a stride of 262144, and 4097 such rows come to 262144 bytes more than 1 GB. A width of
  // 0x20000001 at 8 bits rounds up to 0x20000010, and two such rows pass 1 GB as well.
  struct Case {
    int32_t width, height, bits;
    uint32_t flags;
  } cases[] = {
      {INT32_MAX, 1, 32, 0},          // width x bits beyond 32 bits
      {INT32_MAX, 1, 32, IMAGE_DIB},  // the same with a DIB section
      {0x20000001, 1, 8, 0},          // a row above 512 MB and its spare: above 1 GB
      {65536, 4096, 32, 0},           // stride x (height + 1) above the cap
      {65536, 4096, 32, IMAGE_DIB},
      {8, INT32_MAX, 8, 0},           // height + 1 does not wrap
      {8, 8, 0, 0},
      {8, 8, 2, 0},
      {8, 8, 33, 0},
      {8, 8, -8, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateImageBuffer(IMAGE_FORMAT_COLOR, c.width, c.height, c.bits, c.flags), nullptr)
        << c.width << "x" << c.height << "x" << c.bits << " flags " << c.flags;
  }
  // 128 MB is made.
  ImagePtr large = Make(IMAGE_FORMAT_COLOR, 4096, 16383, 16);
  // The stride is 8192 bytes and 16383 rows plus the spare make 16384, so the product is exactly
  // 134217728 bytes.
  ExpectConsistent(large.get());
}

TEST(ImageBufferCreate, DibImageKeepsItsPixelsInASection) {
  for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    ImagePtr image = Make(IMAGE_FORMAT_COLOR, 7, 5, bits, IMAGE_DIB | 0x100);
    ExpectConsistent(image.get());
    // Unlike the unzeroed request, the extra bit 0x100 is kept in nFlags beside the DIB bit.
    EXPECT_EQ(image->nFlags, IMAGE_DIB | 0x100);
    ASSERT_NE(image->hDC, nullptr);
    EXPECT_EQ(GetImageBufferDC(image.get()), image->hDC);
    platform::DibSectionInfo info{};
    ASSERT_TRUE(platform::GetDibSectionInfo(image->hBitmap, &info));
    EXPECT_EQ(info.height, 6);  // bottom-up, with the spare row
    EXPECT_EQ(info.stride, image->nStride);
    EXPECT_EQ(info.bitCount, bits);
    // The section's first row in memory is the spare one, so the pixels start one stride into it.
    // That leading spare row and the 5 image rows account for the height of 6.
    EXPECT_EQ(image->pPixels, static_cast<uint8_t*>(info.bits) + image->nStride);
    EXPECT_EQ(image->nByteSize, image->nStride * 6);
    if (bits <= 8) {
      platform::RGBQUAD colors[256];
      // The colour table is read through the image's own context, so this also shows that the
      // section is selected into it. The table must match the default grey ramp, with 1 << bits
      // entries: 16 for 4 bits.
      uint32_t count = platform::GetDIBColorTable(image->hDC, 0, 256, colors);
      ASSERT_EQ(count, 1u << bits);
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(colors[i].rgbBlue, i);
        EXPECT_EQ(colors[i].rgbRed, i);
        EXPECT_EQ(colors[i].rgbReserved, 0);
      }
    }
  }
  ImagePtr heap = Make(IMAGE_FORMAT_COLOR, 7, 5, 32);
  // A heap image has no device context, and asking for one gives null rather than creating one.
  EXPECT_EQ(GetImageBufferDC(heap.get()), nullptr);
}

TEST(ImageBufferReference, CountsAndRefusals) {
  ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 32, IMAGE_DIB);
  ASSERT_NE(image, nullptr);
  // The handle is copied out first because the record must not be read once the last reference is
  // gone.
  platform::HBITMAP section = image->hBitmap;
  // Creation counts as the first reference, so this makes two. The first release below leaves one
  // and the second destroys the image.
  EXPECT_EQ(AddRefImageBuffer(image), 0);
  EXPECT_EQ(ReleaseImageBuffer(image), 0);
  // Still alive: its section is still there and its pixels can be written.
  platform::DibSectionInfo info{};
  EXPECT_TRUE(platform::GetDibSectionInfo(section, &info));
  EXPECT_EQ(SetImagePixel(image, 3, 3, 0x12345678), 0);
  EXPECT_EQ(ReleaseImageBuffer(image), 0);
  EXPECT_FALSE(platform::GetDibSectionInfo(section, &info));  // freed with the image

  ImagePtr owner = Make(IMAGE_FORMAT_COLOR, 4, 4, 8);
  ImageBufferView view;
  ImageArea all{0, 0, 4, 4};
  ASSERT_EQ(GetImageBufferView(&view, owner.get(), &all), 0);
  // A view is a record in the caller's own storage and carries no count, so both calls refuse it
  // and its owner's count stays as it was.
  EXPECT_EQ(AddRefImageBuffer(&view), 1);
  EXPECT_EQ(ReleaseImageBuffer(&view), 1);
  EXPECT_EQ(AddRefImageBuffer(nullptr), 1);
  EXPECT_EQ(ReleaseImageBuffer(nullptr), 1);
  // Image records are 16-byte aligned, so an address 4 bytes into one cannot be an image. Both
  // calls must refuse it without changing the owner, which ImagePtr still releases afterwards.
  auto* unaligned = reinterpret_cast<ImageBufferView*>(reinterpret_cast<uint8_t*>(owner.get()) + 4);
  EXPECT_EQ(AddRefImageBuffer(unaligned), 1);
  EXPECT_EQ(ReleaseImageBuffer(unaligned), 1);
}

TEST(ImageBufferReference, CountsFromManyThreadsAtOnce) {
  ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 4, 32, 0);
  ASSERT_NE(image, nullptr);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([image] {
      // Each thread adds all its references before dropping any, and the creating reference is
      // held throughout, so the count cannot reach zero while threads run. An update lost to a
      // non-atomic count would leave the total wrong.
      for (int32_t i = 0; i < 20000; ++i) AddRefImageBuffer(image);
      for (int32_t i = 0; i < 20000; ++i) ReleaseImageBuffer(image);
    });
  }
  // Joining first makes the later pixel write and release the only remaining use of the image.
  for (std::thread& t : threads) t.join();
  // Still one owner: its pixels can be written, and one release frees it.
  EXPECT_EQ(SetImagePixel(image, 0, 0, 1), 0);
  EXPECT_EQ(ReleaseImageBuffer(image), 0);
}

// A view is cut to the source's bounds: start -3 with size 5 ends at 2, giving width 2. The edges
// differ by axis: x equal to the width is accepted as a view of width 0, while y equal to the
// height is refused. The INT32_MAX rows need end positions computed without wrapping, since
// INT32_MAX + INT32_MAX in 32 bits would come out as -2 and look like a small coordinate.
TEST(ImageBufferView, ClippingTable) {
  ImagePtr image = Make(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_COLOR_KEY, 10, 10, 32);
  image->nColorKey = 0x00FF00FF;
  image->nReserved = 77;
  struct Case {
    ImageArea rect;
    int32_t result, x, y, width, height;
  } cases[] = {
      {{-3, -3, 5, 5}, 0, 0, 0, 2, 2},
      {{0, 10, 5, 5}, 1, 0, 0, 0, 0},
      {{10, 0, 5, 5}, 0, 10, 0, 0, 5},
      {{11, 0, 5, 5}, 1, 0, 0, 0, 0},
      {{2, 3, 4, 5}, 0, 2, 3, 4, 5},
      {{8, 8, 5, 5}, 0, 8, 8, 2, 2},
      {{0, 0, -1, 5}, 1, 0, 0, 0, 0},
      {{0, 0, 5, 0}, 1, 0, 0, 0, 0},
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, 1, 0, 0, 0, 0},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 1, 0, 0, 0, 0},
      {{-5, 2, INT32_MAX, 1}, 0, 0, 2, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << "," << c.rect.width << "," << c.rect.height);
    ImageBufferView view;
    // The fill pattern tells a record left alone from one that was partly written before a
    // refusal.
    std::memset(&view, 0xEE, sizeof view);
    ASSERT_EQ(GetImageBufferView(&view, image.get(), &c.rect), c.result);
    if (c.result != 0) {
      EXPECT_EQ(view.nSize, int32_t(0xEEEEEEEE));  // untouched
      continue;
    }
    EXPECT_EQ(view.nSize, IMAGE_VIEW_KIND);
    // The factor 4 is the bytes per pixel at 32 bits.
    EXPECT_EQ(view.pPixels, image->pPixels + c.y * image->nStride + c.x * 4);
    EXPECT_EQ(view.nWidth, c.width);
    EXPECT_EQ(view.nHeight, c.height);
    EXPECT_EQ(view.nStride, image->nStride);
    // Views count just their own rows, with no spare row: 5 rows of stride 48 give 240, where an
    // image of that height would report 288.
    EXPECT_EQ(view.nByteSize, c.height * image->nStride);
    EXPECT_EQ(view.nFormatType, image->nFormatType);
    EXPECT_EQ(view.nColorKey, 0x00FF00FFu);
    EXPECT_EQ(view.nReserved, 77);
    EXPECT_EQ(view.nBitsPerPixel, 32);
  }
  ImageBufferView view;
  ImageArea rect{0, 0, 1, 1};
  EXPECT_EQ(GetImageBufferView(&view, nullptr, &rect), 1);
}

TEST(ImageBufferView, ViewsOfViewsAndLowDepthByteBoundaries) {
  ImagePtr image = Make(IMAGE_FORMAT_COLOR, 40, 20, 8);
  ImageBufferView outer, inner;
  // The second area is relative to the outer view and clipped to it, not to the image. Its x of -2
  // becomes 0 and its rows 3 to 9 leave 7, so the inner view starts at image row 4 + 3 = 7 and
  // column 5 + 0 = 5.
  ImageArea a{5, 4, 30, 10}, b{-2, 3, 100, 100};
  ASSERT_EQ(GetImageBufferView(&outer, image.get(), &a), 0);
  ASSERT_EQ(GetImageBufferView(&inner, &outer, &b), 0);
  EXPECT_EQ(inner.pPixels, image->pPixels + 7 * image->nStride + 5);
  EXPECT_EQ(inner.nWidth, 30);
  EXPECT_EQ(inner.nHeight, 7);
  // The view borrows the image's palette by pointer, so later palette changes show through it.
  EXPECT_EQ(inner.pPalette, image->pPalette);
  EXPECT_EQ(inner.nPaletteCount, 256);

  struct Case {
    int32_t bits, x, result;
    int32_t byteOffset;
  } cases[] = {{1, 0, 0, 0}, {1, 8, 0, 1}, {1, 3, 1, 0}, {1, 15, 1, 0}, {4, 2, 0, 1},
               {4, 1, 1, 0}, {4, 7, 1, 0}, {16, 3, 0, 6}, {24, 3, 0, 9}};
  // A view addresses pixels from a whole byte, so x x bits must divide by 8. At 1 bit x = 8 starts
  // at byte 1 and x = 3 is refused; at 4 bits only even x pass. The byte offset is x x bits / 8,
  // so x = 3 at 24 bits gives 9.
  for (const Case& c : cases) {
    ImagePtr low = Make(IMAGE_FORMAT_COLOR, 32, 4, c.bits);
    ImageBufferView view;
    ImageArea rect{c.x, 1, 4, 2};
    ASSERT_EQ(GetImageBufferView(&view, low.get(), &rect), c.result) << c.bits << " bits at " << c.x;
    if (c.result == 0) {
      EXPECT_EQ(view.pPixels, low->pPixels + low->nStride + c.byteOffset);
    }
  }
}

// Flipping moves no pixel data. The base moves to the last row and the stride and byte size change
// sign: with stride 32 and 5 rows, pPixels goes up by 128, the stride becomes -32 and the size
// goes from 192 to -192.
TEST(ImageBufferFlip, TwiceRestoresAndRowsFollow) {
  ImagePtr image = Make(IMAGE_FORMAT_COLOR, 6, 5, 24);
  uint8_t* pixels = image->pPixels;
  int32_t stride = image->nStride, size = image->nByteSize;
  for (int32_t y = 0; y < 5; ++y) SetImagePixel(image.get(), 0, y, uint32_t(y + 1));
  EXPECT_EQ(FlipImageBuffer(image.get()), 0);
  ExpectConsistent(image.get());
  EXPECT_EQ(image->pPixels, pixels + 4 * stride);
  EXPECT_EQ(image->nStride, -stride);
  EXPECT_EQ(image->nByteSize, -size);
  // The rows were numbered 1 to 5 before the flip, so row 0 now reads 5.
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(GetImagePixel(image.get(), 0, y), uint32_t(5 - y));
  // The spare row beyond the last row is there in the new direction as well.
  std::memset(image->pPixels + 5 * int64_t(image->nStride), 0x77, size_t(stride));
  FlipImageBuffer(image.get());
  ExpectConsistent(image.get());
  EXPECT_EQ(image->pPixels, pixels);
  EXPECT_EQ(image->nStride, stride);
  EXPECT_EQ(image->nByteSize, size);
  // This is the spare row after the image; the same expression in the flipped state reached the
  // one before it, since 4 strides up and 5 down end one stride below the original base.
  std::memset(image->pPixels + 5 * int64_t(image->nStride), 0x77, size_t(stride));

  ImageBufferView view;
  ImageArea rect{1, 1, 3, 3};
  ASSERT_EQ(GetImageBufferView(&view, image.get(), &rect), 0);
  FlipImageBuffer(&view);
  // The flipped view starts at its own last row, image row 1 + 2 = 3, and keeps its column offset
  // of 3 bytes for one 24-bit pixel. The image's own record is not changed.
  EXPECT_EQ(view.pPixels, image->pPixels + 3 * stride + 3);
  EXPECT_EQ(view.nStride, -stride);
  EXPECT_EQ(view.nByteSize, -3 * stride);
  EXPECT_EQ(GetImagePixel(&view, 0, 2), 0u);
}

TEST(ImageBufferPixels, EveryDepthReadsAndWritesItsOwnBits) {
  // Bits above the depth are dropped on writing. In 1-bit rows the leftmost pixel is the top bit,
  // so pixel 1 is 0x40; in 4-bit rows pixel 0 is the high half, so pixel 1 gives 0x0A. Wider
  // pixels are stored low byte first: 0x332211 becomes 11 22 33.
  struct Case {
    int32_t bits;
    uint32_t value, stored;      // written and read back
    std::vector<uint8_t> bytes;  // row 1 from its start after writing pixel 1
  } cases[] = {
      {1, 0xFFFFFFFF, 1, {0x40, 0}},
      {4, 0x1234567A, 0xA, {0x0A, 0}},
      {8, 0x1234, 0x34, {0, 0x34, 0}},
      {16, 0xABCD1234, 0x1234, {0, 0, 0x34, 0x12, 0}},
      {24, 0x44332211, 0x332211, {0, 0, 0, 0x11, 0x22, 0x33, 0}},
      {32, 0x44332211, 0x44332211, {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    ImagePtr image = Make(IMAGE_FORMAT_COLOR, 9, 3, c.bits);
    EXPECT_EQ(SetImagePixel(image.get(), 1, 1, c.value), 0);
    EXPECT_EQ(GetImagePixel(image.get(), 1, 1), c.stored);
    EXPECT_EQ(std::vector<uint8_t>(image->pRows[1], image->pRows[1] + c.bytes.size()), c.bytes);
    EXPECT_EQ(GetImagePixel(image.get(), 0, 1), 0u);
    EXPECT_EQ(GetImagePixel(image.get(), 2, 1), 0u);
    // Neighbours within a byte keep their bits.
    SetImagePixel(image.get(), 0, 1, 0xFFFFFFFF);
    SetImagePixel(image.get(), 2, 1, 0xFFFFFFFF);
    // Clearing pixel 1 between two pixels of all ones shows that a write masks its own bits: at 1
    // bit the byte goes from 0xE0 to 0xA0.
    SetImagePixel(image.get(), 1, 1, 0);
    EXPECT_EQ(GetImagePixel(image.get(), 1, 1), 0u);
    EXPECT_NE(GetImagePixel(image.get(), 0, 1), 0u);
    EXPECT_NE(GetImagePixel(image.get(), 2, 1), 0u);
    // Coordinates just outside each edge and at the extremes of int32_t. A read outside returns 0,
    // the same as a zero pixel, so only the write's status tells the two apart.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {9, 0}, {0, 3}, {INT32_MIN, 0}, {0, INT32_MAX}}) {
      EXPECT_EQ(GetImagePixel(image.get(), x, y), 0u);
      EXPECT_EQ(SetImagePixel(image.get(), x, y, 1), 1);
    }
  }
  ImagePtr image = Make(IMAGE_FORMAT_COLOR, 4, 4, 24);
  // The bytes are set directly so that the read is checked against memory and not against
  // SetImagePixel.
  image->pRows[0][0] = 0x11, image->pRows[0][1] = 0x22, image->pRows[0][2] = 0x33;
  EXPECT_EQ(GetImagePixel(image.get(), 0, 0), 0x332211u);
  image->nBitsPerPixel = 12;  // not a depth: nothing is read or written
  EXPECT_EQ(GetImagePixel(image.get(), 0, 0), 0u);
  EXPECT_EQ(SetImagePixel(image.get(), 0, 0, 5), 1);
}

// The flag word selects between two fill implementations, which must give identical results. The
// widths include rows that are not a multiple of 16 bytes, such as 5 pixels of 24 bits, so
// leftover bytes at a row's end are covered too.
TEST(ImageBufferFill, EveryPixelOfEveryRowInBothVariants) {
  for (uint32_t flags : {0u, 0x1Au}) {
    FlagsGuard guard(flags);
    for (int32_t bits : {8, 16, 24, 32}) {
      for (int32_t width : {1, 5, 10, 16, 21, 37}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " bits " << bits << " width " << width);
        ImagePtr image = Make(IMAGE_FORMAT_COLOR, width, 3, bits);
        uint32_t value = 0xA1B2C3D4u;
        // 32 bits is handled apart because shifting a 32-bit value by 32 is undefined. At 24 bits
        // the expected value is 0xB2C3D4.
        uint32_t expected = bits == 32 ? value : value & ((1u << bits) - 1);
        ASSERT_EQ(FillImageBuffer(image.get(), value), 0);
        for (int32_t y = 0; y < 3; ++y) {
          for (int32_t x = 0; x < width; ++x) ASSERT_EQ(GetImagePixel(image.get(), x, y), expected) << x << "," << y;
        }
        // Nothing outside the rows' own bytes.
        for (int32_t i = 0; i < image->nStride; ++i) {
          ASSERT_EQ(image->pPixels[-image->nStride + i], 0);
          ASSERT_EQ(image->pPixels[3 * image->nStride + i], 0);
        }
        // After the flip the fill has to step through rows with a negative stride. The last pixel
        // of row 2 now lies in the lowest row in memory.
        FlipImageBuffer(image.get());
        ASSERT_EQ(FillImageBuffer(image.get(), 0x01020304), 0);
        EXPECT_EQ(GetImagePixel(image.get(), width - 1, 2), 0x01020304u & (bits == 32 ? ~0u : (1u << bits) - 1));
      }
    }
  }
}

TEST(ImageBufferFill, RefusesViewsAndLowDepthsAndKeepsSharedNeighbours) {
  ImagePtr low = Make(IMAGE_FORMAT_COLOR, 8, 8, 4);
  EXPECT_EQ(FillImageBuffer(low.get(), 3), 1);
  ImagePtr image = Make(IMAGE_FORMAT_COLOR, 16, 4, 32);
  ImageBufferView view;
  ImageArea rect{0, 0, 4, 4};
  GetImageBufferView(&view, image.get(), &rect);
  // Refused for being a view, not for its depth, since 32 bits is a depth that images can be
  // filled at.
  EXPECT_EQ(FillImageBuffer(&view, 3), 1);
  // A record sharing the left 4 columns of a wider image fills those only, in both variants.
  for (uint32_t flags : {0u, 0x1Au}) {
    FlagsGuard guard(flags);
    ImageRect left{0, 0, 3, 3};
    // Edges are inclusive, so 0 to 3 is 4 columns. The new record has full image status but points
    // into the wider image: its rows hold 16 bytes of pixels at a stride of 64, and a fill that
    // treated the block as contiguous would overwrite column 4.
    ImagePtr shared(CreateImageBuffer32(image.get(), &left, 0));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(FillImageBuffer(shared.get(), 0xFFFFFFFF), 0);
    EXPECT_EQ(GetImagePixel(image.get(), 3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(GetImagePixel(image.get(), 4, 0), 0u);
  }
}

TEST(ImageBufferCopy32, SharesAThirtyTwoBitSourcesPixels) {
  ImagePtr source = Make(IMAGE_FORMAT_ALPHA | IMAGE_FORMAT_COLOR | IMAGE_FORMAT_COLOR_KEY, 10, 8, 32);
  source->nColorKey = 9;
  // When pixels are shared the rectangle is clipped to the source: columns -2 to 4 become 0 to 4
  // and rows 3 to 20 become 3 to 7, giving 5 x 5.
  ImageRect rect{-2, 3, 4, 20};
  ImagePtr shared(CreateImageBuffer32(source.get(), &rect, 0));
  ExpectConsistent(shared.get());
  EXPECT_EQ(shared->pPixels, source->pPixels + 3 * source->nStride);
  EXPECT_EQ(shared->nWidth, 5);
  EXPECT_EQ(shared->nHeight, 5);
  EXPECT_EQ(shared->nWidthMask, 3);
  EXPECT_EQ(shared->nHeightMask, 3);
  EXPECT_EQ(shared->nFormatType, source->nFormatType);
  EXPECT_EQ(shared->nColorKey, 9u);
  EXPECT_EQ(shared->hDC, nullptr);
  SetImagePixel(shared.get(), 1, 1, 0xCAFEBABE);
  // Shared row 1 is source row 3 + 1 = 4, so a write through one record is seen through the other.
  EXPECT_EQ(GetImagePixel(source.get(), 1, 4), 0xCAFEBABEu);

  ImagePtr paletted = Make(IMAGE_FORMAT_PALETTED | IMAGE_FORMAT_COLOR, 10, 8, 8);
  ImageRect part{2, 2, 5, 5};
  // The share flag makes a palette source behave like a 32-bit one: no conversion, the depth stays
  // 8 and the palette pointer is borrowed.
  ImagePtr sharedIndices(CreateImageBuffer32(paletted.get(), &part, IMAGE_SHARE_PIXELS));
  ExpectConsistent(sharedIndices.get());
  EXPECT_EQ(sharedIndices->nBitsPerPixel, 8);
  EXPECT_EQ(sharedIndices->pPalette, paletted->pPalette);
  EXPECT_EQ(sharedIndices->pPixels, paletted->pPixels + 2 * paletted->nStride + 2);

  // Nothing of the rectangle inside the source, bad rectangles: null.
  for (ImageRect bad : {ImageRect{10, 0, 12, 3}, ImageRect{-5, -5, -1, -1}, ImageRect{3, 3, 1, 5},
                        ImageRect{3, 3, 5, 2}, ImageRect{3, 3, 5, 1}, ImageRect{3, 3, 2, 5}}) {
    // A rectangle starting at column 10 misses columns 0 to 9, and a bottom one less than the top
    // is empty with inclusive edges. Sharing and converting refuse the same rectangles.
    EXPECT_EQ(CreateImageBuffer32(source.get(), &bad, 0), nullptr) << bad.left << "," << bad.top;
    EXPECT_EQ(CreateImageBuffer32(paletted.get(), &bad, IMAGE_SHARE_PIXELS), nullptr);
    EXPECT_EQ(CreateImageBuffer32(paletted.get(), &bad, 0), nullptr);
  }
  ImagePtr whole(CreateImageBuffer32(source.get(), nullptr, 0));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->nWidth, 10);
  EXPECT_EQ(whole->nHeight, 8);
}

TEST(ImageBufferCopy32, ConvertsThePartInsideTheSourceIntoItsPlace) {
  ImagePtr source = Make(IMAGE_FORMAT_COLOR, 6, 4, 24);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 6; ++x) SetImagePixel(source.get(), x, y, uint32_t(0x010000 * (y + 1) + x + 1));
  }
  // Converting does not clip the result: the copy keeps the rectangle's full 10 x 7 size, and
  // source pixel (0, 0) lands at (2, 1).
  ImageRect rect{-2, -1, 7, 5};  // 10 x 7, reaching beyond every side
  ImagePtr copy(CreateImageBuffer32(source.get(), &rect, 0));
  ExpectConsistent(copy.get());
  EXPECT_EQ(copy->nWidth, 10);
  EXPECT_EQ(copy->nHeight, 7);
  EXPECT_EQ(copy->nBitsPerPixel, 32);
  EXPECT_EQ(copy->nFormatType, IMAGE_FORMAT_COLOR);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      int32_t sx = x - 2, sy = y - 1;
      // Converted pixels get an alpha byte of 0xFF, so source (0, 0) becomes 0xFF010001. Places
      // outside the source stay 0, which keeps them distinct from opaque black.
      uint32_t expected = (sx >= 0 && sx < 6 && sy >= 0 && sy < 4) ? 0xFF000000u | (0x010000u * (sy + 1) + sx + 1) : 0;
      ASSERT_EQ(GetImagePixel(copy.get(), x, y), expected) << x << "," << y;
    }
  }

  // A keyed palette image becomes an alpha image with its key pixels 0.
  ImagePtr keyed = Make(IMAGE_FORMAT_PALETTED | IMAGE_FORMAT_COLOR | IMAGE_FORMAT_COLOR_KEY, 3, 1, 8);
  // For a palette image the key is compared with the pixel's index, not its colour, so entry 5
  // disappears whatever colour it holds.
  keyed->nColorKey = 5;
  keyed->pPalette[5] = 0x123456;
  keyed->pPalette[6] = 0x654321;
  SetImagePixel(keyed.get(), 0, 0, 5);
  SetImagePixel(keyed.get(), 1, 0, 6);
  ImagePtr alpha(CreateImageBuffer32(keyed.get(), nullptr, IMAGE_DIB));
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->nFormatType, IMAGE_FORMAT_ALPHA | IMAGE_FORMAT_COLOR);
  EXPECT_EQ(alpha->nFlags, IMAGE_DIB);
  EXPECT_EQ(GetImagePixel(alpha.get(), 0, 0), 0u);
  EXPECT_EQ(GetImagePixel(alpha.get(), 1, 0), 0xFF654321u);
  // Index 0 maps to black in the default palette and is not the key, so it comes out opaque and
  // differs from the keyed pixel's plain 0.
  EXPECT_EQ(GetImagePixel(alpha.get(), 2, 0), 0xFF000000u);
}

TEST(ImageBufferDuplicate, CopiesPixelsPaletteAndOrientation) {
  for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    ImagePtr source = Make(IMAGE_FORMAT_PALETTED | IMAGE_FORMAT_COLOR, 13, 5, bits);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 13; ++x) SetImagePixel(source.get(), x, y, uint32_t(x * 37 + y * 101) * 0x01030507u);
    }
    // Changed from the default ramp so that a copy with a freshly made palette would not pass.
    if (source->pPalette != nullptr) source->pPalette[1] = 0xABCDEF;
    // Flipped before duplicating, so the copy must take over the negative stride as well as the
    // pixels. Comparing pixels alone would not show whether the orientation was kept.
    FlipImageBuffer(source.get());
    ImagePtr copy(DuplicateImageBuffer(source.get(), 0));
    ExpectConsistent(copy.get());
    EXPECT_LT(copy->nStride, 0);
    EXPECT_EQ(copy->nFormatType, source->nFormatType);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 13; ++x) {
        ASSERT_EQ(GetImagePixel(copy.get(), x, y), GetImagePixel(source.get(), x, y)) << x << "," << y;
      }
    }
    if (copy->pPalette != nullptr) {
      EXPECT_EQ(copy->pPalette[1], 0xABCDEFu);
    }
  }
  // A keyed 8-bit source leaves its key pixels 0; the copy has no key value.
  ImagePtr keyed = Make(IMAGE_FORMAT_COLOR_KEY | IMAGE_FORMAT_PALETTED | IMAGE_FORMAT_COLOR, 4, 1, 8);
  keyed->nColorKey = 7;
  // The indices are 1, 2, 7, 4. The one equal to the key is left unwritten in the zeroed copy,
  // while its neighbours are copied as they are.
  for (int32_t x = 0; x < 4; ++x) SetImagePixel(keyed.get(), x, 0, x == 2 ? 7 : uint32_t(x + 1));
  ImagePtr copy(DuplicateImageBuffer(keyed.get(), IMAGE_DIB));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->nColorKey, 0u);
  EXPECT_EQ(copy->nFlags, IMAGE_DIB);
  EXPECT_EQ(GetImagePixel(copy.get(), 1, 0), 2u);
  EXPECT_EQ(GetImagePixel(copy.get(), 2, 0), 0u);
  EXPECT_EQ(GetImagePixel(copy.get(), 3, 0), 4u);
}

// A 32-bit top-down DIB section selected into a memory context, to blit into and read back.
class Canvas {
 public:
  Canvas(int32_t width, int32_t height) : width_(width) {
    dc_ = platform::CreateCompatibleDC(nullptr);
    platform::BITMAPINFO info{};
    // The negative height makes the section top-down, so memory row 0 is the top of the canvas and
    // At needs no row reversal.
    info.bmiHeader = {40, width, -height, 1, 32, platform::BI_RGB, 0, 0, 0, 0, 0};
    bitmap_ = platform::CreateDIBSection(dc_, &info, platform::DIB_RGB_COLORS, &bits_);
    platform::SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    // The context goes first because a bitmap still selected into a context cannot be deleted.
    platform::DeleteDC(dc_);
    platform::DeleteObject(bitmap_);
  }
  platform::HDC dc() const { return dc_; }
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t v;
    // 32-bit rows need no padding, so the pitch is exactly width x 4 bytes.
    std::memcpy(&v, static_cast<uint8_t*>(bits_) + (size_t(y) * width_ + x) * 4, 4);
    return v;
  }

 private:
  int32_t width_;
  platform::HDC dc_;
  platform::HBITMAP bitmap_;
  void* bits_ = nullptr;
};

// An image whose pixel (x, y) is 0x00yyxx + 0x10101 (no pixel is 0).
ImagePtr Numbered(int32_t width, int32_t height, uint32_t flags) {
  ImagePtr image = Make(IMAGE_FORMAT_COLOR, width, height, 32, flags);
  for (int32_t y = 0; y < height; ++y) {
    // Pixel (2, 1) becomes 0x0102 + 0x10101 = 0x10203. x must stay below 256, or it would run into
    // the bits that hold y.
    for (int32_t x = 0; x < width; ++x) SetImagePixel(image.get(), x, y, uint32_t(y << 8 | x) + 0x10101u);
  }
  return image;
}

TEST(ImageBufferBlit, FlippedImagesShowRowZeroAtTheTop) {
  // Heap images go through StretchDIBits, DIB images through their own context; a flipped image of
  // either kind shows its row 0 on top, an unflipped one shows it at the bottom.
  for (uint32_t flags : {0u, IMAGE_DIB}) {
    for (bool flipped : {true, false}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << (flipped ? " flipped" : ""));
      ImagePtr image = Numbered(5, 4, flags);
      if (flipped) {
        FlipImageBuffer(image.get());
        // Numbered again, so that image row 0 is the one numbered 0.
        for (int32_t y = 0; y < 4; ++y) {
          for (int32_t x = 0; x < 5; ++x) SetImagePixel(image.get(), x, y, uint32_t(y << 8 | x) + 0x10101u);
        }
      }
      Canvas canvas(8, 8);
      // With null size and rectangle the whole image is drawn unscaled, its top left corner at (2,
      // 1).
      ASSERT_EQ(BlitImageBuffer(canvas.dc(), image.get(), 2, 1, nullptr, nullptr), 0);
      int32_t top = 1;
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
          // A positive stride is shown bottom-up, so canvas row 0 of an unflipped 4-row image
          // holds image row 3.
          int32_t row = flipped ? y : 3 - y;
          ASSERT_EQ(canvas.At(2 + x, top + y), uint32_t(row << 8 | x) + 0x10101u) << x << "," << y;
        }
      }
      // The image covers columns 2 to 6 and rows 1 to 4, so these three points lie just left,
      // right and below it and must stay blank.
      EXPECT_EQ(canvas.At(1, 1), 0u);
      EXPECT_EQ(canvas.At(7, 1), 0u);
      EXPECT_EQ(canvas.At(2, 5), 0u);
    }
  }
}

TEST(ImageBufferBlit, SourceRectanglesStretchingAndViews) {
  for (uint32_t flags : {0u, IMAGE_DIB}) {
    SCOPED_TRACE(flags);
    ImagePtr image = Numbered(6, 5, flags);
    FlipImageBuffer(image.get());
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 6; ++x) SetImagePixel(image.get(), x, y, uint32_t(y << 8 | x) + 0x10101u);
    }
    Canvas canvas(12, 12);
    ImageRect rect{1, 2, 3, 3};  // 3 x 2
    ASSERT_EQ(BlitImageBuffer(canvas.dc(), image.get(), 0, 0, nullptr, &rect), 0);
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(canvas.At(x, y), uint32_t((y + 2) << 8 | (x + 1)) + 0x10101u);
    }
    EXPECT_EQ(canvas.At(3, 0), 0u);
    EXPECT_EQ(canvas.At(0, 2), 0u);
    ImageSize doubled{6, 4};
    ASSERT_EQ(BlitImageBuffer(canvas.dc(), image.get(), 4, 4, &doubled, &rect), 0);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 6; ++x) {
        // Each source pixel covers a 2 x 2 block: at offset (3, 2) the source is column 3 / 2 + 1
        // = 2 and row 2 / 2 + 2 = 3, which reads 0x10403.
        EXPECT_EQ(canvas.At(4 + x, 4 + y), uint32_t((y / 2 + 2) << 8 | (x / 2 + 1)) + 0x10101u) << x << "," << y;
      }
    }
    ImageRect empty{3, 3, 2, 5};
    // An empty rectangle counts as success here, whereas CreateImageBuffer32 refuses the same one.
    EXPECT_EQ(BlitImageBuffer(canvas.dc(), image.get(), 0, 0, nullptr, &empty), 0);
    EXPECT_EQ(BlitImageBuffer(nullptr, image.get(), 0, 0, nullptr, nullptr), 1);  // the copy fails

    // A view goes through StretchDIBits, showing the view's own rows.
    ImageBufferView view;
    // The image is already flipped, so the view inherits the negative stride and its row 0 is
    // shown at the top. Canvas (1, 1) therefore holds image pixel (2, 1).
    ImageArea area{2, 1, 3, 3};
    ASSERT_EQ(GetImageBufferView(&view, image.get(), &area), 0);
    Canvas second(4, 4);
    ASSERT_EQ(BlitImageBuffer(second.dc(), &view, 1, 1, nullptr, nullptr), 0);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(second.At(1 + x, 1 + y), uint32_t((y + 1) << 8 | (x + 2)) + 0x10101u);
    }
  }
}

TEST(ImageBufferBlit, PalettedImagesShowTheirColours) {
  ImagePtr image = Make(IMAGE_FORMAT_PALETTED | IMAGE_FORMAT_COLOR, 3, 2, 4);
  image->pPalette[1] = 0x112233;
  image->pPalette[2] = 0x445566;
  // The flip comes before the writes so that the rows set below appear in the same order on the
  // canvas.
  FlipImageBuffer(image.get());
  SetImagePixel(image.get(), 0, 0, 1);
  SetImagePixel(image.get(), 2, 1, 2);
  Canvas canvas(3, 2);
  ASSERT_EQ(BlitImageBuffer(canvas.dc(), image.get(), 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(canvas.At(0, 0), 0x112233u);
  // This pixel was never written, so it keeps index 0 and shows the default palette's black.
  EXPECT_EQ(canvas.At(1, 0), 0u);
  EXPECT_EQ(canvas.At(2, 1), 0x445566u);
}

}  // namespace

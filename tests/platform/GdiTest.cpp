#include "platform/Gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/detail/DeviceClip.h"

using namespace platform;

namespace {

BITMAPINFO Info(int32_t width, int32_t height, uint16_t bits, uint32_t colors = 0) {
  BITMAPINFO info{};
  info.bmiHeader = {40, width, height, 1, bits, BI_RGB, 0, 0, 0, colors, 0};
  return info;
}

// A bitmap selected into its own memory context.
class Surface {
 public:
  explicit Surface(const BITMAPINFO& info) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_);
    SelectObject(dc_, bitmap_);
    GetDibSectionInfo(bitmap_, &layout_);
  }
  Surface(int32_t width, int32_t height, uint16_t bits) : Surface(Info(width, height, bits)) {}
  ~Surface() {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  bool valid() const { return bitmap_ != nullptr; }
  // The row on show at y (0 = top).
  uint8_t* Row(int32_t y) const {
    int32_t rows = layout_.height < 0 ? -layout_.height : layout_.height;
    int32_t memoryRow = layout_.height > 0 ? rows - 1 - y : y;
    return static_cast<uint8_t*>(bits_) + size_t(memoryRow) * layout_.stride;
  }
  uint32_t At32(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, Row(y) + 4 * x, 4);
    return v;
  }
  void Set32(int32_t x, int32_t y, uint32_t v) { std::memcpy(Row(y) + 4 * x, &v, 4); }
  const DibSectionInfo& layout() const { return layout_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  DibSectionInfo layout_{};
};

TEST(GdiSection, HeadersAndLayouts) {
  struct Case {
    int32_t width, height;
    uint16_t bits;
    int32_t stride;
  } good[] = {{1, 1, 1, 4}, {33, 2, 1, 8}, {9, -3, 4, 8}, {5, 1, 8, 8}, {3, 1, 16, 8}, {5, 2, 24, 16}, {3, 3, 32, 12}};
  for (const Case& c : good) {
    Surface s(c.width, c.height, c.bits);
    ASSERT_TRUE(s.valid()) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(s.layout().stride, c.stride);
    EXPECT_EQ(s.layout().height, c.height);
    EXPECT_EQ(s.layout().width, c.width);
    const uint8_t* bytes = static_cast<const uint8_t*>(s.layout().bits);
    for (int32_t i = 0; i < c.stride * (c.height < 0 ? -c.height : c.height); ++i) ASSERT_EQ(bytes[i], 0);
  }
  std::vector<BITMAPINFO> bad = {Info(0, 1, 32), Info(1, 0, 32), Info(-1, 1, 32), Info(4, 4, 7), Info(4, 4, 0),
                                 Info(1 << 20, 1 << 10, 32), Info(4, INT32_MIN, 8)};
  bad.push_back(Info(4, 4, 32));
  bad.back().bmiHeader.biCompression = 3;
  bad.push_back(Info(4, 4, 32));
  bad.back().bmiHeader.biPlanes = 2;
  for (const BITMAPINFO& info : bad) {
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits), nullptr)
        << info.bmiHeader.biWidth << "x" << info.bmiHeader.biHeight << "x" << info.bmiHeader.biBitCount;
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr), nullptr);
}

TEST(GdiSection, HandlesAndSelection) {
  HDC dc = CreateCompatibleDC(nullptr);
  HDC other = CreateCompatibleDC(nullptr);
  BITMAPINFO info = Info(4, 4, 32);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr);
  HBITMAP second = CreateDIBSection(dc, &info, DIB_RGB_COLORS, nullptr);
  ASSERT_NE(bitmap, nullptr);
  // No bitmap selected yet: copies fail.
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, other, 0, 0, SRCCOPY));
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);  // selected elsewhere already
  EXPECT_EQ(SelectObject(other, second), nullptr);
  EXPECT_TRUE(BitBlt(dc, 0, 0, 1, 1, other, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, other, 0, 0, 0x00EE0086));  // another operation
  EXPECT_FALSE(DeleteObject(bitmap));  // still selected
  EXPECT_EQ(SelectObject(dc, second), nullptr);  // selected in the other context
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, other, 0, 0, SRCCOPY));
  EXPECT_TRUE(DeleteObject(bitmap));  // its context went
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  DibSectionInfo layout;
  EXPECT_FALSE(GetDibSectionInfo(bitmap, &layout));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteObject(second));
}

TEST(GdiSection, ColourTables) {
  BITMAPINFO info = Info(4, 1, 4, 3);
  for (int i = 0; i < 3; ++i) info.bmiColors[i] = {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), 0};
  Surface s(info);
  ASSERT_TRUE(s.valid());
  RGBQUAD colors[16] = {};
  EXPECT_EQ(GetDIBColorTable(s.dc(), 0, 16, colors), 3u);  // the table holds what the header said
  EXPECT_EQ(colors[2].rgbRed, 22);
  RGBQUAD red = {0, 0, 255, 0};
  RGBQUAD reds[5] = {red, red, red, red, red};
  EXPECT_EQ(SetDIBColorTable(s.dc(), 1, 5, reds), 2u);  // as many as the table holds from entry 1
  EXPECT_EQ(SetDIBColorTable(s.dc(), 3, 1, &red), 0u);
  EXPECT_EQ(GetDIBColorTable(s.dc(), 1, 1, colors), 1u);
  EXPECT_EQ(colors[0].rgbRed, 255);
  Surface colour(4, 1, 32);
  EXPECT_EQ(SetDIBColorTable(colour.dc(), 0, 1, &red), 0u);
}

TEST(GdiCopy, BottomUpRowsShowFromTheBottom) {
  Surface source(3, 2, 24);  // bottom-up
  uint8_t* bottom = static_cast<uint8_t*>(source.layout().bits);  // first memory row
  bottom[0] = 0x11, bottom[1] = 0x22, bottom[2] = 0x33;
  Surface target(3, -2, 32);
  ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 3, 2, source.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(target.At32(0, 1), 0x332211u);  // 24 bits give a fourth byte of 0
  EXPECT_EQ(target.At32(0, 0), 0u);
  // Into a bottom-up target the row on show lands in the target's first memory row.
  Surface upward(3, 2, 32);
  ASSERT_TRUE(BitBlt(upward.dc(), 0, 0, 3, 2, source.dc(), 0, 0, SRCCOPY));
  uint32_t first;
  std::memcpy(&first, upward.layout().bits, 4);
  EXPECT_EQ(first, 0x332211u);
}

TEST(GdiCopy, ConversionsBetweenDepths) {
  // An indexed source shows its table's colours; a 32-bit fourth byte survives only into 32 bits.
  BITMAPINFO info = Info(4, -1, 8, 4);
  info.bmiColors[1] = {0x10, 0x20, 0x30, 0};
  info.bmiColors[3] = {0xF0, 0xE0, 0xD0, 0};
  Surface indexed(info);
  uint8_t* row = indexed.Row(0);
  row[0] = 1, row[1] = 3, row[2] = 0, row[3] = 200;  // 200 lies beyond the table: black
  Surface wide(4, -1, 32);
  wide.Set32(3, 0, 0x12345678);
  ASSERT_TRUE(BitBlt(wide.dc(), 0, 0, 4, 1, indexed.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(wide.At32(0, 0), 0x302010u);
  EXPECT_EQ(wide.At32(1, 0), 0xD0E0F0u);
  EXPECT_EQ(wide.At32(3, 0), 0u);

  // 32 to 16 bits to 32: five bits a channel, widened by repeating the top bits.
  wide.Set32(0, 0, 0xAAFF8040);
  Surface narrow(4, -1, 16);
  ASSERT_TRUE(BitBlt(narrow.dc(), 0, 0, 1, 1, wide.dc(), 0, 0, SRCCOPY));
  uint16_t word;
  std::memcpy(&word, narrow.Row(0), 2);
  EXPECT_EQ(word, (31 << 10) | (16 << 5) | 8);
  Surface back(1, -1, 32);
  ASSERT_TRUE(BitBlt(back.dc(), 0, 0, 1, 1, narrow.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(back.At32(0, 0), 0xFF8442u);
  Surface copy(1, -1, 32);
  ASSERT_TRUE(BitBlt(copy.dc(), 0, 0, 1, 1, wide.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(copy.At32(0, 0), 0xAAFF8040u);

  // Into an indexed target: the nearest table entry.
  BITMAPINFO two = Info(2, -1, 1, 2);
  two.bmiColors[1] = {255, 255, 255, 0};
  Surface mono(two);
  wide.Set32(0, 0, 0x202020);
  wide.Set32(1, 0, 0xC0C0C0);
  ASSERT_TRUE(BitBlt(mono.dc(), 0, 0, 2, 1, wide.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(mono.Row(0)[0], 0x40);  // pixel 0 black, pixel 1 white, high bit first

  // 4-bit sources, high nibble first.
  BITMAPINFO sixteen = Info(2, -1, 4, 16);
  sixteen.bmiColors[5] = {1, 2, 3, 0};
  sixteen.bmiColors[10] = {4, 5, 6, 0};
  Surface nibbles(sixteen);
  nibbles.Row(0)[0] = 0x5A;
  ASSERT_TRUE(BitBlt(wide.dc(), 0, 0, 2, 1, nibbles.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(wide.At32(0, 0), 0x030201u);
  EXPECT_EQ(wide.At32(1, 0), 0x060504u);
}

TEST(GdiCopy, ClippingStretchingAndMirroring) {
  Surface source(4, -4, 32);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) source.Set32(x, y, uint32_t(0x100 * (y + 1) + x + 1));
  }
  Surface target(6, -6, 32);
  // Parts outside either bitmap are left alone.
  ASSERT_TRUE(BitBlt(target.dc(), -1, 4, 4, 4, source.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(target.At32(0, 4), 0x102u);
  EXPECT_EQ(target.At32(2, 5), 0x204u);
  for (int32_t x = 0; x < 6; ++x) target.Set32(x, 0, 0xEE);
  ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 6, 1, source.dc(), 2, 0, SRCCOPY));
  EXPECT_EQ(target.At32(0, 0), 0x103u);
  EXPECT_EQ(target.At32(1, 0), 0x104u);
  EXPECT_EQ(target.At32(2, 0), 0xEEu);  // source column 4 does not exist
  ASSERT_TRUE(BitBlt(target.dc(), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, source.dc(), INT32_MIN, 0, SRCCOPY));

  // Shrinking and growing with nearest sampling.
  Surface small(2, -2, 32);
  ASSERT_TRUE(StretchBlt(small.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 4, 4, SRCCOPY));
  EXPECT_EQ(small.At32(0, 0), 0x101u);
  EXPECT_EQ(small.At32(1, 0), 0x103u);
  EXPECT_EQ(small.At32(1, 1), 0x303u);
  Surface large(6, -6, 32);
  ASSERT_TRUE(StretchBlt(large.dc(), 0, 0, 6, 6, source.dc(), 1, 1, 2, 2, SRCCOPY));
  EXPECT_EQ(large.At32(2, 2), 0x202u);
  EXPECT_EQ(large.At32(3, 2), 0x203u);
  EXPECT_EQ(large.At32(5, 5), 0x303u);
  // A negative destination width mirrors: the block runs leftwards from x.
  Surface mirrored(4, -1, 32);
  ASSERT_TRUE(StretchBlt(mirrored.dc(), 4, 0, -4, 1, source.dc(), 0, 0, 4, 1, SRCCOPY));
  EXPECT_EQ(mirrored.At32(0, 0), 0x104u);
  EXPECT_EQ(mirrored.At32(3, 0), 0x101u);
}

TEST(GdiCopy, BlocksMovedWithinOneBitmap) {
  for (int32_t height : {5, -5}) {
    Surface s(3, height, 32);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 3; ++x) s.Set32(x, y, uint32_t(0x10 * y + x));
    }
    ASSERT_TRUE(BitBlt(s.dc(), 0, 2, 3, 3, s.dc(), 0, 0, SRCCOPY));  // down by two
    for (int32_t y = 2; y < 5; ++y) EXPECT_EQ(s.At32(1, y), uint32_t(0x10 * (y - 2) + 1)) << height << " row " << y;
    ASSERT_TRUE(BitBlt(s.dc(), 1, 0, 2, 5, s.dc(), 0, 0, SRCCOPY));  // right by one
    EXPECT_EQ(s.At32(2, 0), 0x01u);
    EXPECT_EQ(s.At32(1, 0), 0x00u);
    ASSERT_TRUE(BitBlt(s.dc(), 0, 0, 3, 3, s.dc(), 0, 2, SRCCOPY));  // back up by two
    EXPECT_EQ(s.At32(2, 0), 0x01u);
    EXPECT_EQ(s.At32(2, 2), 0x21u);
  }

  // Through a clip of two rectangles the second reads the picture as it was, not the first's output.
  Surface row(8, -1, 32);
  for (int32_t x = 0; x < 8; ++x) row.Set32(x, 0, uint32_t(x + 1));
  const RECT halves[] = {{0, 0, 4, 1}, {4, 0, 8, 1}};
  ASSERT_TRUE(detail::SetDeviceClip(row.dc(), halves, 2));
  ASSERT_TRUE(BitBlt(row.dc(), 2, 0, 6, 1, row.dc(), 0, 0, SRCCOPY));  // right by two
  ASSERT_TRUE(detail::SetDeviceClip(row.dc(), nullptr, 0));
  const uint32_t expected[] = {1, 2, 1, 2, 3, 4, 5, 6};
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(row.At32(x, 0), expected[x]) << "column " << x;
}

TEST(GdiCopy, StretchDIBitsFromCallerMemory) {
  // Three bottom-up rows of 2 pixels, 32 bits: memory row m holds 0x10 * (m + 1) + x.
  uint32_t pixels[6];
  for (int32_t m = 0; m < 3; ++m) {
    for (int32_t x = 0; x < 2; ++x) pixels[m * 2 + x] = uint32_t(0x10 * (m + 1) + x);
  }
  BITMAPINFO info = Info(2, 3, 32);
  Surface target(2, -3, 32);
  EXPECT_EQ(StretchDIBits(target.dc(), 0, 0, 2, 3, 0, 0, 2, 3, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 3);
  EXPECT_EQ(target.At32(0, 0), 0x30u);  // the last memory row is on top
  EXPECT_EQ(target.At32(1, 2), 0x11u);
  // The source y of a bottom-up source counts from the bottom: rows 1 and 2 from the bottom.
  Surface two(2, -2, 32);
  EXPECT_EQ(StretchDIBits(two.dc(), 0, 0, 2, 2, 0, 1, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(two.At32(0, 0), 0x30u);
  EXPECT_EQ(two.At32(0, 1), 0x20u);
  // A top-down source counts from the top.
  info.bmiHeader.biHeight = -3;
  EXPECT_EQ(StretchDIBits(two.dc(), 0, 0, 2, 2, 0, 1, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(two.At32(0, 0), 0x20u);
  EXPECT_EQ(two.At32(1, 1), 0x31u);

  BITMAPINFO bad = Info(2, 3, 12);
  EXPECT_EQ(StretchDIBits(two.dc(), 0, 0, 2, 2, 0, 0, 2, 2, pixels, &bad, DIB_RGB_COLORS, SRCCOPY), GDI_ERROR);
  EXPECT_EQ(StretchDIBits(two.dc(), 0, 0, 2, 2, 0, 0, 2, 2, nullptr, &info, DIB_RGB_COLORS, SRCCOPY), GDI_ERROR);
  EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 2, 2, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), GDI_ERROR);
  EXPECT_EQ(StretchDIBits(two.dc(), 0, 0, 2, 2, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, 0), GDI_ERROR);
  // A source rectangle beyond the rows reads nothing outside them.
  EXPECT_EQ(StretchDIBits(two.dc(), 0, 0, 2, 2, 0, INT32_MIN, 2, INT32_MAX, pixels, &info, DIB_RGB_COLORS, SRCCOPY),
            INT32_MAX);
}

}  // namespace

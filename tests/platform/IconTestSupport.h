// Builds icon and cursor file images for the tests, with pixels that follow a formula the tests can
// check against.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct IconEntryShape {
  int32_t width = 32;
  int32_t height = 32;
  uint32_t bitCount = 32;
  uint16_t hotSpotX = 0;  // cursors only
  uint16_t hotSpotY = 0;
  bool maskLeftColumn = true;  // the mask marks column 0 transparent
};

inline void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// B, G, R of palette entry i, and the index of pixel (x, y), for 1, 4 and 8 bits.
inline std::array<uint8_t, 3> PaletteColour(uint32_t i) { return {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7 + 1)}; }
inline uint32_t PixelIndex(const IconEntryShape& e, int32_t x, int32_t y) { return uint32_t(x + 2 * y) % (1u << e.bitCount); }

// The pixel (top row first) a decoder should give: B, G, R, A.
inline std::array<uint8_t, 4> ExpectedPixel(const IconEntryShape& e, int32_t x, int32_t y) {
  if (e.bitCount == 32) return {uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(x * 8 + 1)};
  uint8_t alpha = e.maskLeftColumn && x == 0 ? 0 : 255;
  if (e.bitCount == 24) return {uint8_t(x), uint8_t(y), uint8_t(x ^ y), alpha};
  std::array<uint8_t, 3> c = PaletteColour(PixelIndex(e, x, y));
  return {c[0], c[1], c[2], alpha};
}

inline std::string BitmapImage(const IconEntryShape& e) {
  std::string s;
  Put32(s, 40);
  Put32(s, uint32_t(e.width));
  Put32(s, uint32_t(e.height * 2));
  Put16(s, 1);
  Put16(s, e.bitCount);
  for (int i = 0; i < 6; ++i) Put32(s, 0);  // compression, sizes, resolution, colour counts
  if (e.bitCount <= 8) {
    for (uint32_t i = 0; i < (1u << e.bitCount); ++i) {
      std::array<uint8_t, 3> c = PaletteColour(i);
      s += char(c[0]);
      s += char(c[1]);
      s += char(c[2]);
      s += char(0);
    }
  }
  const size_t stride = (size_t(e.width) * e.bitCount + 31) / 32 * 4;
  for (int32_t y = e.height - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int32_t x = 0; x < e.width; ++x) {
      std::array<uint8_t, 4> p = ExpectedPixel(e, x, y);
      if (e.bitCount == 32 || e.bitCount == 24) {
        for (uint32_t k = 0; k < e.bitCount / 8; ++k) row[size_t(x) * (e.bitCount / 8) + k] = char(p[k]);
      } else {
        uint32_t perByte = 8 / e.bitCount;
        uint32_t shift = 8 - e.bitCount * (uint32_t(x) % perByte + 1);
        row[size_t(x) / perByte] = char(uint8_t(row[size_t(x) / perByte]) | (PixelIndex(e, x, y) << shift));
      }
    }
    s += row;
  }
  const size_t maskStride = (size_t(e.width) + 31) / 32 * 4;
  for (int32_t y = e.height - 1; y >= 0; --y) {
    std::string row(maskStride, '\0');
    if (e.maskLeftColumn) row[0] = char(0x80);
    s += row;
  }
  return s;
}

// type 1 icon, 2 cursor.
inline std::string IconFile(uint16_t type, const std::vector<IconEntryShape>& entries) {
  std::string head, images;
  Put16(head, 0);
  Put16(head, type);
  Put16(head, uint32_t(entries.size()));
  size_t offset = 6 + 16 * entries.size();
  for (const IconEntryShape& e : entries) {
    std::string image = BitmapImage(e);
    head += char(e.width & 0xFF);
    head += char(e.height & 0xFF);
    head += char(0);
    head += char(0);
    Put16(head, type == 2 ? e.hotSpotX : 1);
    Put16(head, type == 2 ? e.hotSpotY : e.bitCount);
    Put32(head, uint32_t(image.size()));
    Put32(head, uint32_t(offset));
    offset += image.size();
    images += image;
  }
  return head + images;
}

}  // namespace testsupport

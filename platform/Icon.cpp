// Decoding of icon and cursor file images. Every count, offset and size read is checked against the
// bytes that are there before it is used.
#include "platform/Icon.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/File.h"
#include "platform/Resource.h"

namespace platform {

namespace {

// These sizes are the lower bounds tested before a fixed field is read; the bitmap header in a
// file may state a larger size of its own.
constexpr size_t kDirectoryHeader = 6;
constexpr size_t kDirectoryEntry = 16;
constexpr size_t kBitmapHeader = 40;
// Bounds the pixel buffer: at most 256 * 256 * 4 = 262144 bytes for one decoded image.
constexpr int32_t kMaxSide = 256;
// The largest file read for an icon: 256 entries of 256 x 256 pixels at 32 bits fit well below it.
constexpr int64_t kMaxFileSize = 64 * 1024 * 1024;

// Both readers assemble single bytes, so unaligned offsets and the host's byte order do not
// matter. The caller must have checked that the bytes are there.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A directory entry that passed the bounds check. It borrows the caller's bytes and must not
// outlive them. Its size and bit count only rank the entries; DecodeBitmap takes the real ones
// from the bitmap header.
struct Candidate {
  const uint8_t* image = nullptr;
  size_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitCount = 0;
  int32_t hotSpotX = 0;
  int32_t hotSpotY = 0;
};

bool IsPng(const uint8_t* image, size_t size) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return size >= 8 && std::memcmp(image, signature, 8) == 0;
}

// Row length in bytes of a bitmap row, padded to 4 bytes.
uint64_t Stride(int32_t width, uint32_t bitCount) { return (uint64_t(width) * bitCount + 31) / 32 * 4; }

// The image of one entry as 32-bit pixels; false when it is damaged or of a kind not read.
bool DecodeBitmap(const Candidate& c, IconImage* out) {
  // With 40 bytes present, all the fixed header fields read below are in bounds.
  if (c.size < kBitmapHeader || IsPng(c.image, c.size)) return false;
  const uint8_t* p = c.image;
  const uint32_t headerSize = Get32(p);
  const int32_t width = int32_t(Get32(p + 4));
  const int32_t doubleHeight = int32_t(Get32(p + 8));
  const uint32_t bitCount = Get16(p + 14);
  const uint32_t compression = Get32(p + 16);
  const uint32_t colorsUsed = Get32(p + 32);
  if (headerSize < kBitmapHeader || headerSize > c.size || compression != 0) return false;
  // A negative height, which marks a top-down bitmap, is refused too: the row loops assume bottom
  // row first.
  if (width <= 0 || width > kMaxSide || doubleHeight <= 0 || doubleHeight > 2 * kMaxSide) return false;
  const int32_t height = doubleHeight / 2;
  if (height == 0) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return false;

  uint32_t paletteCount = 0;
  if (bitCount <= 8) {
    // Zero means a full palette, 16 colours at 4 bits. A shorter one is accepted, and its count
    // then limits the pixel indices.
    paletteCount = colorsUsed != 0 ? colorsUsed : 1u << bitCount;
    if (paletteCount > (1u << bitCount)) return false;
  }
  // The offsets are 64-bit so that sums from file values cannot wrap. For 32 x 32 at 4 bits with a
  // 40-byte header: palette at 40, colours at 104 (32 rows of 16 bytes), mask at 616 (32 rows of
  // 4), end at 744.
  const uint64_t paletteOffset = headerSize;
  const uint64_t colorOffset = paletteOffset + uint64_t(paletteCount) * 4;
  const uint64_t colorStride = Stride(width, bitCount);
  const uint64_t maskOffset = colorOffset + colorStride * uint64_t(height);
  const uint64_t maskStride = Stride(width, 1);
  const uint64_t end = maskOffset + maskStride * uint64_t(height);
  // A 32-bit image may leave its mask out; every other one needs it.
  const bool hasMask = end <= c.size;
  // Even without a mask the colour rows must be complete, as the loop below reads them unchecked.
  if (!hasMask && (bitCount != 32 || maskOffset > c.size)) return false;

  out->width = width;
  out->height = height;
  // From here on a failure leaves the output partly filled, so the caller has to discard it.
  out->pixels.assign(size_t(width) * size_t(height) * 4, 0);
  const uint8_t* palette = p + paletteOffset;
  bool anyAlpha = false;
  for (int32_t y = 0; y < height; ++y) {
    // Turns the image over: for a height of 32, output row 0 comes from stored row 31.
    const uint8_t* row = p + colorOffset + colorStride * uint64_t(height - 1 - y);
    uint8_t* dst = out->pixels.data() + size_t(y) * size_t(width) * 4;
    for (int32_t x = 0; x < width; ++x, dst += 4) {
      if (bitCount == 32) {
        std::memcpy(dst, row + size_t(x) * 4, 4);
        anyAlpha = anyAlpha || dst[3] != 0;
        continue;
      }
      if (bitCount == 24) {
        std::memcpy(dst, row + size_t(x) * 3, 3);
        dst[3] = 255;
        continue;
      }
      const uint32_t perByte = 8 / bitCount;
      const uint8_t byte = row[size_t(x) / perByte];
      // The leftmost pixel sits in the highest bits. At 4 bits x = 0 shifts by 4 and x = 1 by 0;
      // at 1 bit x = 10 is in byte 1, shifted by 5.
      const uint32_t shift = 8 - bitCount * (uint32_t(x) % perByte + 1);
      const uint32_t index = (byte >> shift) & ((1u << bitCount) - 1);
      // An index past a short palette would pick up row data as a colour, so the whole image is
      // given up.
      if (index >= paletteCount) return false;
      std::memcpy(dst, palette + size_t(index) * 4, 3);
      dst[3] = 255;
    }
  }
  // The mask clears the pixels it marks, unless a 32-bit image carries its own transparency.
  if (hasMask && !(bitCount == 32 && anyAlpha)) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = p + maskOffset + maskStride * uint64_t(height - 1 - y);
      uint8_t* dst = out->pixels.data() + size_t(y) * size_t(width) * 4;
      for (int32_t x = 0; x < width; ++x, dst += 4) {
        const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
        dst[3] = transparent ? 0 : 255;
      }
    }
  } else if (bitCount == 32 && !anyAlpha) {
    // No mask and no alpha set anywhere would leave the image invisible, so every alpha byte is
    // made opaque.
    for (size_t i = 3; i < out->pixels.size(); i += 4) out->pixels[i] = 255;
  }
  return true;
}

IconImage* LoadFile(const char* name, bool cursor) {
  FileHandle file = OpenFile(name, kFileRead | kFileShareRead);
  if (file == INVALID_FILE_HANDLE) return nullptr;
  IconImage* image = nullptr;
  const int64_t size = GetFileSize(file);
  if (size > 0 && size <= kMaxFileSize) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A short read counts as failure. The buffer can go afterwards because the decoded image holds
    // its own pixels.
    if (ReadFile(file, bytes.data(), uint64_t(size)) == size) image = DecodeIconFileImage(bytes.data(), bytes.size(), cursor);
  }
  CloseFile(file);
  return image;
}

// The resource is decoded in place by the same reader as a file, so its data must be a complete
// file image with image offsets in its directory.
IconImage* LoadResource(ModuleHandle module, const char* name, bool cursor) {
  ResourceData data;
  if (!FindResource(module, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, name, &data)) return nullptr;
  return DecodeIconFileImage(data.data, data.size, cursor);
}

}  // namespace

// Collects the entries that lie within the data, sorts them by preference and returns the first
// that decodes; the caller owns it. The cursor argument is only recorded in the result: the type
// word in the data decides where the hot spot comes from.
IconImage* DecodeIconFileImage(const void* data, size_t size, bool cursor) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr || size < kDirectoryHeader) return nullptr;
  const uint16_t type = Get16(bytes + 2);
  const uint16_t count = Get16(bytes + 4);
  if (Get16(bytes) != 0 || (type != 1 && type != 2) || count == 0) return nullptr;
  if (kDirectoryHeader + size_t(count) * kDirectoryEntry > size) return nullptr;

  // The entries in order of preference; a damaged or unreadable one gives way to the next.
  std::vector<Candidate> candidates;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + kDirectoryHeader + size_t(i) * kDirectoryEntry;
    const uint32_t imageSize = Get32(e + 8);
    const uint32_t offset = Get32(e + 12);
    // Compared by subtraction because adding the two 32-bit values could wrap; the first test
    // keeps the difference from going below zero.
    if (offset > size || imageSize > size - offset) continue;
    Candidate c;
    c.image = bytes + offset;
    c.size = imageSize;
    c.width = e[0] != 0 ? e[0] : 256;
    c.height = e[1] != 0 ? e[1] : 256;
    if (type == 2) {
      c.hotSpotX = Get16(e + 4);
      c.hotSpotY = Get16(e + 6);
    }
    // In a cursor's entry this field is the hot spot's y, so the bitmap header is asked first. The
    // entry's value serves for images DecodeBitmap refuses anyway.
    c.bitCount = imageSize >= kBitmapHeader && !IsPng(c.image, imageSize) ? Get16(c.image + 14) : Get16(e + 6);
    candidates.push_back(c);
  }
  auto distance = [](const Candidate& c) {
    return std::abs(c.width - kDefaultIconSize) + std::abs(c.height - kDefaultIconSize);
  };
  // An insertion sort that moves an entry only when it is strictly better, so equal ones keep
  // their file order. 16 x 16 and 48 x 48 are both 32 away from the default; in an icon more bits
  // then win, in a cursor the earlier entry.
  for (size_t i = 1; i < candidates.size(); ++i) {
    Candidate c = candidates[i];
    size_t j = i;
    for (; j > 0; --j) {
      const Candidate& before = candidates[j - 1];
      const bool better = distance(c) < distance(before) ||
                          (distance(c) == distance(before) && type == 1 && c.bitCount > before.bitCount);
      if (!better) break;
      candidates[j] = before;
    }
    candidates[j] = c;
  }
  for (const Candidate& c : candidates) {
    IconImage* image = new (std::nothrow) IconImage;
    if (image == nullptr) return nullptr;
    if (DecodeBitmap(c, image)) {
      image->cursor = cursor;
      if (type == 2) {
        // Kept inside the decoded image, whose size may differ from the directory's: x = 40 in a
        // width of 32 becomes 31.
        image->hotSpotX = c.hotSpotX < image->width ? c.hotSpotX : image->width - 1;
        image->hotSpotY = c.hotSpotY < image->height ? c.hotSpotY : image->height - 1;
      } else {
        image->hotSpotX = image->width / 2;
        image->hotSpotY = image->height / 2;
      }
      return image;
    }
    delete image;
  }
  return nullptr;
}

HICON LoadIconFromFile(const char* name) { return LoadFile(name, false); }
HCURSOR LoadCursorFromFile(const char* name) { return LoadFile(name, true); }
HICON LoadIconResource(ModuleHandle module, const char* name) { return LoadResource(module, name, false); }
HCURSOR LoadCursorResource(ModuleHandle module, const char* name) { return LoadResource(module, name, true); }
void DestroyIcon(HICON icon) { delete icon; }
void DestroyCursor(HCURSOR cursor) { delete cursor; }

}  // namespace platform

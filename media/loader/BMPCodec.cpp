// The bridge's BMP decoder and encoder: every shape of the format the plain reader refuses. The
// file header (14 bytes) is followed by an info header of 12 bytes (width, height as u16, planes,
// bits; 3-byte colour table entries) or 40 to 124 bytes (the 40-byte layout, then from 52 bytes the
// red, green and blue masks and from 56 the alpha mask). Compression 0 plain, 1 RLE8, 2 RLE4, 3 bit
// fields (masks after a 40-byte header: 12 bytes), 6 bit fields with alpha (16 bytes). A negative
// height stores the top row first. Rows missing at the end of the data stay 0.
// Paletted files decode to indices, the rest to 32-bit words (with alpha when an alpha mask is set).
#include <cstring>
#include <new>

#include "media/LittleEndian.h"
#include "media/loader/CodecFormats.h"
#include "media/loader/OYRMediaLoader.h"

namespace {

struct Mask {
  uint32_t mask = 0;
  uint32_t shift = 0;
  uint32_t bits = 0;
};

Mask MakeMask(uint32_t mask) {
  Mask m;
  m.mask = mask;
  if (mask == 0) return m;
  while ((mask >> m.shift & 1) == 0) ++m.shift;
  while (m.shift + m.bits < 32 && (mask >> (m.shift + m.bits) & 1) != 0) ++m.bits;
  return m;
}

uint32_t Extract(uint32_t value, const Mask& m) {
  if (m.mask == 0) return 0;
  const uint32_t v = (value & m.mask) >> m.shift;
  if (m.bits >= 8) return v >> (m.bits - 8);
  const uint32_t max = (1u << m.bits) - 1;
  return (v * 255 + max / 2) / max;
}

// RLE8 and RLE4 into the indexed frame; rows counted from the bottom. Stops at the end of the
// data or the end-of-bitmap code.
void DecodeRLE(const uint8_t* p, size_t n, bool four, CodecFrame* frame) {
  const int32_t w = frame->width, h = frame->height;
  int32_t x = 0, y = 0;
  auto put = [&](uint8_t v) {
    if (x < w && y < h) frame->Row(int32_t(h - 1 - y))[x] = v;
    ++x;
  };
  size_t i = 0;
  while (i + 1 < n && y < h) {
    const uint8_t count = p[i], value = p[i + 1];
    i += 2;
    if (count != 0) {
      for (uint32_t k = 0; k < count; ++k) put(four ? ((k & 1) != 0 ? value & 0xF : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (i + 1 >= n) return;
      x += p[i];
      y += p[i + 1];
      i += 2;
    } else {
      const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
      if (bytes > n - i) return;
      for (uint32_t k = 0; k < value; ++k) put(four ? ((k & 1) != 0 ? p[i + k / 2] & 0xF : p[i + k / 2] >> 4) : p[i + k]);
      i += (bytes + 1) & ~size_t(1);
    }
    if (x > w + 65536) x = w;  // a run of codes past the row only counts up to here
  }
}

}  // namespace

bool IsBMPData(const uint8_t* data, size_t length) { return length >= 18 && data[0] == 'B' && data[1] == 'M'; }

int32_t DecodeBMP(const uint8_t* data, size_t length, CodecBitmap* bitmap) {
  if (length < 26) return 1;
  const uint32_t offset = LoadLE32(data + 10), headerSize = LoadLE32(data + 14);
  if (headerSize != 12 && (headerSize < 40 || headerSize > 124)) return 1;
  if (14 + uint64_t(headerSize) > length) return 1;
  const uint8_t* h = data + 14;
  int64_t width, height;
  uint32_t bits, compression = 0, used = 0;
  if (headerSize == 12) {
    width = LoadLE16(h + 4);
    height = int16_t(LoadLE16(h + 6));
    bits = LoadLE16(h + 10);
  } else {
    width = int32_t(LoadLE32(h + 4));
    height = int32_t(LoadLE32(h + 8));
    bits = LoadLE16(h + 14);
    compression = LoadLE32(h + 16);
    used = LoadLE32(h + 32);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width < 1 || height < 1 || uint64_t(width) * uint64_t(height) > kMaxLoaderPixels) return 1;
  const bool rle = compression == 1 || compression == 2;
  if (compression != 0 && compression != 3 && compression != 6 && !rle) return 1;
  if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (rle && topDown)) return 1;
  if ((compression == 3 || compression == 6) && bits != 16 && bits != 32) return 1;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 1;
  // Masks: in the header from 52 bytes, else right after a 40-byte one.
  size_t tableAt = 14 + size_t(headerSize);
  uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == 3 || compression == 6) {
    const uint32_t wanted = compression == 6 ? 4 : 3;
    const uint8_t* m = h + 40;
    if (headerSize < 52) {
      if (tableAt + 4 * wanted > length) return 1;
      m = data + tableAt;
      tableAt += 4 * wanted;
    }
    for (uint32_t k = 0; k < wanted; ++k) masks[k] = LoadLE32(m + 4 * k);
    if (headerSize >= 56) masks[3] = LoadLE32(h + 52);
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits >= 24) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  const bool alpha = masks[3] != 0;
  CodecFrame* frame =
      bitmap->AddFrame(int32_t(width), int32_t(height),
                       bits <= 8 ? kPixelFormat8bppIndexed : alpha ? kPixelFormat32bppARGB : kPixelFormat32bppRGB);
  if (frame == nullptr) return 1;
  if (bits <= 8) {
    const uint32_t entrySize = headerSize == 12 ? 3 : 4;
    uint32_t entries = used != 0 && used <= (1u << bits) ? used : 1u << bits;
    if (tableAt + uint64_t(entries) * entrySize > length) entries = uint32_t((length - tableAt) / entrySize);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* e = data + tableAt + size_t(i) * entrySize;
      frame->palette[i] = 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
    frame->paletteCount = entries;
  }
  if (offset >= length) return 0;
  const uint8_t* rows = data + offset;
  const size_t available = length - offset;
  if (rle) {
    DecodeRLE(rows, available, compression == 2, frame);
    return 0;
  }
  const Mask r = MakeMask(masks[0]), g = MakeMask(masks[1]), b = MakeMask(masks[2]), a = MakeMask(masks[3]);
  const uint64_t rowBytes = DIBRowBytes(width, bits);
  for (int64_t i = 0; i < height; ++i) {
    if ((uint64_t(i) + 1) * rowBytes > available) break;
    const uint8_t* from = rows + size_t(i) * size_t(rowBytes);
    uint8_t* to = frame->Row(int32_t(topDown ? i : height - 1 - i));
    if (bits <= 8) {
      for (int64_t x = 0; x < width; ++x) {
        const uint32_t bitOffset = uint32_t(x) * bits;
        to[x] = uint8_t(from[bitOffset / 8] >> (8 - bits - bitOffset % 8) & ((1u << bits) - 1));
      }
      continue;
    }
    auto* out = reinterpret_cast<uint32_t*>(to);
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t v = bits == 16   ? LoadLE16(from + 2 * x)
                         : bits == 24 ? uint32_t(from[3 * x] | from[3 * x + 1] << 8 | from[3 * x + 2] << 16)
                                      : LoadLE32(from + 4 * x);
      uint32_t word = Extract(v, r) << 16 | Extract(v, g) << 8 | Extract(v, b);
      word |= alpha ? Extract(v, a) << 24 : 0xFF000000u;
      std::memcpy(out + x, &word, 4);
    }
  }
  return 0;
}

int32_t EncodeBMP(const CodecBitmap* bitmap, CodecOutput* output) {
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const bool indexed = bitmap->IsIndexed();
  const bool alpha = bitmap->HasAlpha();
  const uint32_t bits = indexed ? 8 : alpha ? 32 : 24;
  const uint32_t colours = indexed ? (bitmap->GetPaletteCount() != 0 ? bitmap->GetPaletteCount() : 1) : 0;
  const uint64_t rowBytes = DIBRowBytes(w, bits);
  const uint64_t imageBytes = rowBytes * uint32_t(h);
  const uint64_t offset = 54 + uint64_t(colours) * 4;
  if (offset + imageBytes > 0x7FFFFFFF) return 1;
  uint8_t header[54] = {};
  StoreLE16(header, 0x4D42);
  StoreLE32(header + 2, uint32_t(offset + imageBytes));
  StoreLE32(header + 10, uint32_t(offset));
  StoreLE32(header + 14, 40);
  StoreLE32(header + 18, uint32_t(w));
  StoreLE32(header + 22, uint32_t(h));
  StoreLE16(header + 26, 1);
  StoreLE16(header + 28, uint16_t(bits));
  StoreLE32(header + 34, uint32_t(imageBytes));
  StoreLE32(header + 46, colours);
  output->Append(header, sizeof header);
  for (uint32_t i = 0; i < colours; ++i) {
    uint8_t entry[4];
    StoreLE32(entry, bitmap->GetPalette()[i] & 0xFFFFFF);
    output->Append(entry, 4);
  }
  uint8_t* row = static_cast<uint8_t*>(::operator new(size_t(rowBytes) + size_t(w) * 4, std::nothrow));
  if (row == nullptr) return 1;
  auto* words = reinterpret_cast<uint32_t*>(row + rowBytes);
  for (int32_t y = h - 1; y >= 0; --y) {
    std::memset(row, 0, size_t(rowBytes));
    if (indexed) {
      bitmap->ReadRowIndices(y, row);
    } else {
      bitmap->ReadRowARGB(y, words);
      uint8_t* to = row;
      for (int32_t x = 0; x < w; ++x) {
        StoreLE32(to, words[x]);
        to += bits / 8;
      }
    }
    output->Append(row, size_t(rowBytes));
  }
  ::operator delete(row);
  return 0;
}

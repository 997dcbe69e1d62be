// Tone tables and their application, and the compositing of one premultiplied pixel over another.
#include "graphics/ImageConvert.h"
#include "graphics/ImageRows.h"
#include "base/Processor.h"

// Builds 256-entry lookup tables, runs the channels of an image through them, and lays one pixel
// over another. ApplyToneLevels turns four levels into tables with BuildToneTable and passes them
// to ApplyToneTables, which checks both images before it writes a byte. CompositePixelOver works
// apart from the tables and chooses its rounding by ProcessorFlags.
int32_t BuildToneTable(uint8_t* table, int32_t level, int32_t type) {
  switch (type) {
    case TONE_LEVEL:
      if (level < 0) {
        // Darkens towards black: level -128 gives scale 128, so 200 becomes 100, and -256 or less
        // makes every entry 0.
        int32_t scale = 256 + (level < -256 ? -256 : level);
        for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t((i * scale) >> 8);
      } else if (level > 0) {
        // Lightens towards white by raising the low end and flattening the slope: level 128 maps 0
        // to 127 and 255 to 254, and 256 or more makes every entry 255.
        int32_t v = level > 256 ? 256 : level;
        for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(((v - 1) * 256 + i * (256 - v)) >> 8);
      } else {
        for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(i);
      }
      return 0;
    case TONE_CONTRAST: {
      int32_t v = level < -256 ? -256 : (level > 256 ? 256 : level);
      // The slope is -v / 256 around the middle: -256 leaves values as they are, 0 makes every
      // entry 127, and 256 inverts, entry i becoming 255 - i.
      int32_t start = ((v >> 1) + 128 - (v >= 0 ? 1 : 0)) * 256;
      for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t((start - i * v) >> 8);
      return 0;
    }
    case TONE_OFFSET:
      for (int32_t i = 0; i < 256; ++i) {
        // The level is not limited here, so the sum is taken in 64 bits before it is held to 0 ..
        // 255.
        int64_t v = int64_t(i) + level;
        table[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      return 0;
    default: return 1;
  }
}

// An 8-bit image uses the blue table alone, and the alpha table is read only at 32 bits. Returns 1
// with nothing written when the sizes or depths do not fit, else 0.
int32_t ApplyToneTables(ImageBufferView* destination, const ImageBufferView* source, const uint8_t* blue,
                        const uint8_t* green, const uint8_t* red, const uint8_t* alpha) {
  ImageBufferView* d = destination;
  const ImageBufferView* s = source;
  int32_t bits = s->nBitsPerPixel;
  if (d->nWidth != s->nWidth || d->nHeight != s->nHeight) return 1;
  if (bits != 8 && bits != 24 && bits != 32) return 1;
  // The destination is written in the source's layout, so it must have that layout.
  if (d->nBitsPerPixel != bits) return 1;
  for (int32_t y = 0; y < s->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    int32_t width = s->nWidth;
    if (bits == 8) {
      for (int32_t x = 0; x < width; ++x) to[x] = blue[from[x]];
    } else if (bits == 24) {
      for (int32_t x = 0; x < width; ++x, from += 3, to += 3) {
        // All three bytes are read before the first is written, so a pixel can be mapped onto
        // itself.
        uint8_t b = blue[from[0]], g = green[from[1]], r = red[from[2]];
        to[0] = b, to[1] = g, to[2] = r;
      }
    } else {
      for (int32_t x = 0; x < width; ++x, from += 4, to += 4) {
        StorePixel32(to, uint32_t(blue[from[0]]) | uint32_t(green[from[1]]) << 8 | uint32_t(red[from[2]]) << 16 |
                             uint32_t(alpha[from[3]]) << 24);
      }
    }
  }
  return 0;
}

int32_t ApplyToneLevels(ImageBufferView* destination, const ImageBufferView* source, int32_t blue, int32_t green,
                        int32_t red, int32_t alpha) {
  uint8_t tables[4][256];
  int32_t levels[4] = {blue, green, red, alpha};
  // Channels the depth lacks get the identity table, so all four tables are filled. Other depths
  // count as 4 here and are then refused by ApplyToneTables.
  int32_t count = source->nBitsPerPixel == 8 ? 1 : (source->nBitsPerPixel == 24 ? 3 : 4);
  for (int32_t k = 0; k < 4; ++k) {
    if (k < count) {
      BuildToneTable(tables[k], levels[k], TONE_LEVEL);
    } else {
      BuildToneTable(tables[k], 0, TONE_LEVEL);
    }
  }
  return ApplyToneTables(destination, source, tables[0], tables[1], tables[2], tables[3]);
}

// Both pixels carry colours already multiplied by their alpha, so the upper one is added as it is
// and only the lower one is scaled, by 255 minus the upper alpha.
uint32_t CompositePixelOver(uint32_t under, uint32_t over) {
  uint32_t k = 255 - (over >> 24);
  bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  // Scaling by k / 256 rounded, or by k / 255 truncated in the SSE form.
  auto scale = [sse, k](uint32_t x) { return sse ? (x * k * 257) >> 16 : (x * k + 128) >> 8; };
  uint32_t result = 0;
  for (int32_t shift = 0; shift < 24; shift += 8) {
    // The sum is held to 255 because a larger one would spill into the next channel's bits.
    uint32_t c = ((over >> shift) & 255) + scale((under >> shift) & 255);
    result |= (c > 255 ? 255 : c) << shift;
  }
  // The transparencies are multiplied rather than the alphas added, so an opaque lower pixel stays
  // exactly 255: its transparency is 0 and scales to 0.
  uint32_t alpha = 255 - scale(255 - (under >> 24));
  return result | alpha << 24;
}

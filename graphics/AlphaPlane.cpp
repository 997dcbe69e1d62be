// Merging a colour image with an 8-bit alpha plane into a premultiplied 32-bit image, splitting one
// again, and doubling an image.
#include <emmintrin.h>

#include <cstring>

#include "graphics/ImageConvert.h"
#include "graphics/ImageRows.h"
#include "base/Processor.h"

namespace {

// Merges, splits and doubles images row by row, with an SSE path chosen at run time. A merge first
// settles one mode and its value table, then gives each row to the four-pixel routine where that
// applies and to the scalar routine for the remaining pixels. Both routines must use the same
// arithmetic, or the last columns would differ from the rest. Sizes and depths are checked before
// pixels are written, and a nonzero result means nothing was done. Blocks may be written with
// streaming stores, so the functions that use them end with a fence.
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// x >> 8 plus the last bit shifted out.
inline uint32_t Round8(uint32_t x) { return (x >> 8) + ((x >> 7) & 1); }

// Four pixels' bytes as 16-bit lanes times per-pixel factors (each pixel's factor in its four
// lanes), plus the addend, >> 8, packed back.
inline __m128i ScaleBytes(__m128i pixels, __m128i factorsLow, __m128i factorsHigh, __m128i addend) {
  __m128i zero = _mm_setzero_si128();
  // The multiply keeps only the low 16 bits, so a factor may be at most 256 with no addend (255 *
  // 256 = 65280) or 255 with an addend of 255 (65025 + 255 = 65280).
  __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), factorsLow);
  __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), factorsHigh);
  // The shift is the unsigned one because sums above 32767 would count as negative in a signed
  // shift; afterwards each lane is at most 255, so the packing never saturates.
  low = _mm_srli_epi16(_mm_add_epi16(low, addend), 8);
  high = _mm_srli_epi16(_mm_add_epi16(high, addend), 8);
  return _mm_packus_epi16(low, high);
}

// Factors of four pixels, each repeated in its pixel's four 16-bit lanes (low two and high two).
inline void SpreadFactors(const uint16_t f[4], __m128i* low, __m128i* high) {
  *low = _mm_setr_epi16(int16_t(f[0]), int16_t(f[0]), int16_t(f[0]), int16_t(f[0]), int16_t(f[1]), int16_t(f[1]),
                        int16_t(f[1]), int16_t(f[1]));
  *high = _mm_setr_epi16(int16_t(f[2]), int16_t(f[2]), int16_t(f[2]), int16_t(f[2]), int16_t(f[3]), int16_t(f[3]),
                         int16_t(f[3]), int16_t(f[3]));
}

// The streaming store faults on an address that is not 16-byte aligned, hence the test for each
// block. It is also weakly ordered, so callers must issue _mm_sfence once their rows are written.
inline void StoreBlock(uint8_t* to, __m128i v) {
  if (Aligned16(to)) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  }
}

// The destination premultiplied by its own fourth byte.
void PremultiplyInPlace(ImageBufferView* d, bool sse) {
  for (int32_t y = 0; y < d->nHeight; ++y) {
    uint8_t* row = ImageRow(d, y);
    int32_t x = 0;
    if (sse) {
      for (; x + 4 <= d->nWidth; x += 4) {
        uint8_t* p = row + 4 * size_t(x);
        uint16_t f[4];
        // Alpha plus one lets the division by 255 become a shift: alpha 255 gives the factor 256
        // and leaves a byte as it is, alpha 0 gives 1 and turns every byte into 0.
        for (int32_t k = 0; k < 4; ++k) f[k] = uint16_t(p[4 * k + 3] + 1);
        __m128i low, high;
        SpreadFactors(f, &low, &high);
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i scaled = ScaleBytes(pixels, low, high, _mm_setzero_si128());
        // The fourth bytes stay.
        __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
        StoreBlock(p, _mm_or_si128(_mm_andnot_si128(alphaMask, scaled), _mm_and_si128(alphaMask, pixels)));
      }
    }
    // Takes the 0 to 3 pixels left by the groups, or the whole row without SSE.
    for (; x < d->nWidth; ++x) {
      uint8_t* p = row + 4 * size_t(x);
      uint32_t a = p[3];
      for (int32_t k = 0; k < 3; ++k) {
        // The SSE form truncates to match the groups, the other rounds p * a / 255. For byte 50
        // and alpha 100 they give 5050 >> 8 = 19 and (5000 * 257 + 32768) >> 16 = 20.
        p[k] = uint8_t(sse ? (p[k] * (a + 1)) >> 8 : (p[k] * a * 257 + 32768) >> 16);
      }
    }
  }
  if (sse) _mm_sfence();
}

// kPlain stores the plane value beside untouched colour, kPremultiply also multiplies the colour
// by it, and kScaled sends it through a table before multiplying.
enum class MergeMode { kPlain, kPremultiply, kScaled };

struct MergeSetup {
  MergeMode mode;
  bool sse;            // the SSE forms (32-bit colour only)
  bool colorAlpha;     // a 32-bit colour with its own alpha
  // Filled only for kScaled; in the other modes it is uninitialized and must not be read.
  uint8_t alpha[256];  // the scaled plane values of the scaled mode
};

void MergeRowPlain(const MergeSetup& m, uint8_t* to, const uint8_t* color, int32_t step, const uint8_t* plane,
                   int32_t width) {
  // The colour step is 3 or 4 bytes while the output always advances by 4, so one loop serves both
  // colour depths.
  for (int32_t x = 0; x < width; ++x, color += step, to += 4) {
    uint32_t b = color[0], g = color[1], r = color[2], p = plane[x];
    uint32_t out;
    switch (m.mode) {
      case MergeMode::kPlain: out = b | g << 8 | r << 16 | p << 24; break;
      case MergeMode::kPremultiply:
        if (p == 0) {
          out = 0;
        } else if (p == 255) {
          out = b | g << 8 | r << 16 | 0xFF000000u;
        } else if (m.sse) {
          out = ((b * (p + 1)) >> 8) | ((g * (p + 1)) >> 8) << 8 | ((r * (p + 1)) >> 8) << 16 | p << 24;
        } else {
          out = ((b * p * 257 + 32768) >> 16) | ((g * p * 257 + 32768) >> 16) << 8 |
                ((r * p * 257 + 32768) >> 16) << 16 | p << 24;
        }
        break;
      default: {
        // Here the plane value only selects a table entry; the entry is the factor for the colour
        // and, when the colour has its own alpha, for that alpha too.
        uint32_t a = m.alpha[p];
        uint32_t own = m.colorAlpha ? color[3] : 255;
        if (m.sse) {
          // Adding 255 before the shift keeps a factor of 255 exact: (c * 255 + 255) >> 8 is c. A
          // factor of 0 still gives 0.
          uint32_t fourth = m.colorAlpha ? (own * a + 255) >> 8 : a;
          out = ((b * a + 255) >> 8) | ((g * a + 255) >> 8) << 8 | ((r * a + 255) >> 8) << 16 | fourth << 24;
        } else if (a == 0) {
          out = 0;
        } else if (a == 255) {
          out = b | g << 8 | r << 16 | own << 24;
        } else {
          uint32_t fourth = a;
          if (m.colorAlpha) {
            uint32_t t = own * a;
            // Adding t >> 8 brings the division close to 255. With an own alpha of 255 the sum is
            // 256 * a - 1, which rounds to exactly a.
            fourth = Round8(t + (t >> 8));
          }
          out = Round8(b * a) | Round8(g * a) << 8 | Round8(r * a) << 16 | fourth << 24;
        }
        break;
      }
    }
    StorePixel32(to, out);
  }
}

// The SSE forms over 32-bit colour rows, four pixels at a time.
int32_t MergeRowSse(const MergeSetup& m, uint8_t* to, const uint8_t* color, const uint8_t* plane, int32_t width) {
  const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(color + 4 * size_t(x)));
    uint16_t f[4];
    uint32_t fourth[4];
    for (int32_t k = 0; k < 4; ++k) {
      uint32_t p = plane[x + k];
      if (m.mode == MergeMode::kPremultiply) {
        f[k] = uint16_t(p + 1);
        fourth[k] = p;
      } else {
        f[k] = m.alpha[p];
        // With an own alpha this value goes unused, since the scaled fourth byte is kept instead.
        fourth[k] = m.colorAlpha ? 0 : m.alpha[p];
      }
    }
    __m128i low, high;
    SpreadFactors(f, &low, &high);
    __m128i scaled;
    if (m.mode == MergeMode::kPremultiply) {
      scaled = ScaleBytes(pixels, low, high, _mm_setzero_si128());
    } else {
      scaled = ScaleBytes(pixels, low, high, _mm_set1_epi16(255));
    }
    __m128i alpha = _mm_setr_epi32(int32_t(fourth[0] << 24), int32_t(fourth[1] << 24), int32_t(fourth[2] << 24),
                                   int32_t(fourth[3] << 24));
    // The scaled mode of a colour with its own alpha scales that byte too; the others set it.
    __m128i out = (m.mode == MergeMode::kScaled && m.colorAlpha)
                      ? scaled
                      : _mm_or_si128(_mm_andnot_si128(alphaMask, scaled), alpha);
    StoreBlock(to + 4 * size_t(x), out);
  }
  // The first pixel not yet written, from which the caller continues: 8 for a width of 10, 0 for a
  // width below 4.
  return x;
}

}  // namespace

// Without a colour or a plane the destination is premultiplied in place. Otherwise only the area
// common to all three images is written, from the top left, and destination pixels outside it keep
// their values.
int32_t MergeAlphaPlane(ImageBufferView* destination, const ImageBufferView* color, const ImageBufferView* plane,
                        uint32_t flags, int32_t offset, int32_t scale) {
  ImageBufferView* d = destination;
  bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  if (color == nullptr || plane == nullptr) {
    if (d->nBitsPerPixel != 32 || d->nFormatType != (IMAGE_FORMAT_ALPHA | IMAGE_FORMAT_COLOR)) return 1;
    PremultiplyInPlace(d, sse);
    return 0;
  }
  if (d->nBitsPerPixel != 32 || plane->nBitsPerPixel != 8) return 1;
  if (color->nBitsPerPixel != 24 && color->nBitsPerPixel != 32) return 1;
  int32_t width = Min(Min(d->nWidth, color->nWidth), plane->nWidth);
  int32_t height = Min(Min(d->nHeight, color->nHeight), plane->nHeight);
  // The in-place call above demands exactly these two format bits, so a merged image can be passed
  // to it later.
  d->nFormatType = IMAGE_FORMAT_ALPHA | IMAGE_FORMAT_COLOR;

  MergeSetup m;
  m.colorAlpha = color->nBitsPerPixel == 32 && (color->nFormatType & IMAGE_FORMAT_ALPHA);
  // A 24-bit colour takes the rounding forms even on a processor with SSE, because the group loads
  // expect four bytes per pixel.
  m.sse = sse && color->nBitsPerPixel == 32;
  // A colour with its own alpha always takes the scaled mode, whatever the premultiply flag says;
  // without offset or scale the table is then the identity.
  if ((flags & (MERGE_OFFSET | MERGE_SCALE)) != 0 || m.colorAlpha) {
    m.mode = MergeMode::kScaled;
    int64_t add = (flags & MERGE_OFFSET) ? offset : 0;
    // The scale is in sixteenths, so 16 leaves plane values unchanged. With 24, value 101 gives
    // 2424 / 16 = 151.5, stored as 152 by the plain form and 151 by the SSE form.
    int64_t factor = (flags & MERGE_SCALE) ? scale : 16;
    for (int32_t p = 0; p < 256; ++p) {
      int64_t product = p * factor;
      // Plain: rounded by the last bit shifted out; SSE: truncated.
      int64_t a = (product >> 4) + (m.sse ? 0 : ((product >> 3) & 1)) + add;
      // Clamping makes large scales and negative offsets saturate instead of wrapping: value 200
      // at scale 32 gives 400, stored as 255.
      m.alpha[p] = uint8_t(a < 0 ? 0 : (a > 255 ? 255 : a));
    }
  } else {
    m.mode = (flags & MERGE_PREMULTIPLY) ? MergeMode::kPremultiply : MergeMode::kPlain;
  }
  int32_t step = color->nBitsPerPixel / 8;
  // The plain mode multiplies nothing and has no group form, so the scalar routine does its whole
  // rows.
  bool vector = m.sse && m.mode != MergeMode::kPlain;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* to = ImageRow(d, y);
    const uint8_t* from = ImageRow(color, y);
    const uint8_t* alpha = ImageRow(plane, y);
    int32_t x = vector ? MergeRowSse(m, to, from, alpha, width) : 0;
    MergeRowPlain(m, to + 4 * size_t(x), from + size_t(step) * x, step, alpha + x, width - x);
  }
  if (vector) _mm_sfence();
  return 0;
}

// Either output may be null and is then skipped. Unlike in a merge, the sizes must equal the
// source's exactly.
int32_t SplitAlphaPlane(ImageBufferView* color, ImageBufferView* plane, const ImageBufferView* source, uint32_t flags) {
  const ImageBufferView* s = source;
  if (s->nBitsPerPixel != 32) return 1;
  if (plane != nullptr &&
      (plane->nBitsPerPixel != 8 || plane->nWidth != s->nWidth || plane->nHeight != s->nHeight)) {
    return 1;
  }
  if (color != nullptr && ((color->nBitsPerPixel != 24 && color->nBitsPerPixel != 32) ||
                           color->nWidth != s->nWidth || color->nHeight != s->nHeight)) {
    return 1;
  }
  uint32_t inverse[256] = {};
  // Reciprocals in fixed point replace a division per channel. Entry 0 stays 0, as the loop starts
  // at 1 to avoid dividing by zero.
  for (uint32_t a = 1; a < 256; ++a) inverse[a] = (1u << 24) / a;
  int32_t step = color != nullptr ? color->nBitsPerPixel / 8 : 0;
  for (int32_t y = 0; y < s->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    if (plane != nullptr) {
      uint8_t* to = ImageRow(plane, y);
      for (int32_t x = 0; x < s->nWidth; ++x) to[x] = from[4 * x + 3];
    }
    if (color == nullptr) continue;
    uint8_t* to = ImageRow(color, y);
    // Only three bytes per pixel are written, so a 32-bit colour output keeps its old fourth byte.
    for (int32_t x = 0; x < s->nWidth; ++x, to += step) {
      const uint8_t* p = from + 4 * size_t(x);
      uint32_t a = p[3];
      if (!(flags & SPLIT_UNPREMULTIPLY) || a == 255) {
        to[0] = p[0], to[1] = p[1], to[2] = p[2];
      } else if (a == 0) {
        to[0] = to[1] = to[2] = 0;
      } else {
        for (int32_t k = 0; k < 3; ++k) {
          uint64_t v = (uint64_t(p[k]) * inverse[a]) >> 16;
          // The product is about p * 256 / a, so a byte equal to its alpha overshoots: 128 with
          // alpha 128 gives 256, clamped to 255. Byte 100 with alpha 128 gives 200.
          to[k] = uint8_t(v > 255 ? 255 : v);
        }
      }
    }
  }
  return 0;
}

namespace {

void EnlargePlain(ImageBufferView* d, const ImageBufferView* s) {
  size_t bytes = size_t(s->nBitsPerPixel / 8);
  for (int32_t y = 0; y < s->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, 2 * int64_t(y));
    for (int32_t x = 0; x < s->nWidth; ++x) {
      std::memcpy(to + 2 * bytes * x, from + bytes * x, bytes);
      std::memcpy(to + 2 * bytes * x + bytes, from + bytes * x, bytes);
    }
    // The finished even row is copied whole, so each source pixel becomes a 2 x 2 block.
    std::memcpy(ImageRow(d, 2 * int64_t(y) + 1), to, 2 * bytes * size_t(s->nWidth));
  }
}

// 32 bits: odd output pixels are the source pixels, even ones the rounded-up average with the pixel
// to the left; odd output rows are the average of the rows around them.
void EnlargeSse(ImageBufferView* d, const ImageBufferView* s) {
  int32_t width = s->nWidth, grouped = width - width % 4;
  for (int32_t y = 0; y < s->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, 2 * int64_t(y));
    __m128i previous = _mm_cvtsi32_si128(int32_t(LoadPixel32(from)));  // pixel 0 stands left of itself
    // Pixel 0 fills all four lanes because the loop takes its left neighbour from the top lane of
    // the previous group.
    previous = _mm_shuffle_epi32(previous, 0);
    for (int32_t x = 0; x < grouped; x += 4) {
      __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * size_t(x)));
      // Each pixel's left neighbour: the group shifted by one pixel, the last of the previous group first.
      __m128i left = _mm_or_si128(_mm_slli_si128(pixels, 4), _mm_srli_si128(previous, 12));
      __m128i average = _mm_avg_epu8(left, pixels);
      // Interleaving pixels A, B with left neighbour L yields avg(L, A), A, avg(A, B), B. The
      // average rounds up, so bytes 10 and 13 give 12.
      StoreBlock(to + 8 * size_t(x), _mm_unpacklo_epi32(average, pixels));
      StoreBlock(to + 8 * size_t(x) + 16, _mm_unpackhi_epi32(average, pixels));
      previous = pixels;
    }
    // The last 0 to 3 source pixels are simply doubled, without averaging.
    for (int32_t x = grouped; x < width; ++x) {
      uint32_t v = LoadPixel32(from + 4 * size_t(x));
      StorePixel32(to + 8 * size_t(x), v);
      StorePixel32(to + 8 * size_t(x) + 4, v);
    }
  }
  int32_t outWidth = 2 * width, groupedOut = outWidth - outWidth % 8;
  // This needs a second pass, since an odd row reads the even row below it, which must already be
  // complete.
  for (int32_t y = 0; y + 1 < s->nHeight; ++y) {
    const uint8_t* above = ImageRow(d, 2 * int64_t(y));
    const uint8_t* below = ImageRow(d, 2 * int64_t(y) + 2);
    uint8_t* to = ImageRow(d, 2 * int64_t(y) + 1);
    for (int32_t x = 0; x < groupedOut; x += 4) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * size_t(x)));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + 4 * size_t(x)));
      StoreBlock(to + 4 * size_t(x), _mm_avg_epu8(a, b));
    }
    // These are the columns that were doubled above; they are copied from the upper row, not
    // averaged. For a source width of 5, output pixels 0 to 7 are averaged and 8 and 9 copied.
    std::memcpy(to + 4 * size_t(groupedOut), above + 4 * size_t(groupedOut), 4 * size_t(outWidth - groupedOut));
  }
  // The last output row has no row below it and repeats the one above: for a source height of 3,
  // row 5 copies row 4.
  int64_t last = 2 * int64_t(s->nHeight) - 1;
  std::memcpy(ImageRow(d, last), ImageRow(d, last - 1), 4 * size_t(outWidth));
  _mm_sfence();
}

}  // namespace

int32_t EnlargeImage2x(ImageBufferView* destination, const ImageBufferView* source) {
  int32_t bits = source->nBitsPerPixel;
  if (destination->nBitsPerPixel != bits || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return 3;
  // The doubling is done in 64 bits so that a large source size cannot overflow and match by
  // accident.
  if (int64_t(destination->nWidth) != 2 * int64_t(source->nWidth) ||
      int64_t(destination->nHeight) != 2 * int64_t(source->nHeight)) {
    return 3;
  }
  // The two paths give different pictures: the SSE one interpolates, the plain one repeats pixels.
  if (bits == 32 && (ProcessorFlags & PROCESSOR_SSE)) {
    EnlargeSse(destination, source);
  } else {
    EnlargePlain(destination, source);
  }
  return 0;
}

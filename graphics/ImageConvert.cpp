// Conversion between depths and colour spaces, and the four colour-space pixel conversions.
#include "graphics/ImageConvert.h"

#include <emmintrin.h>

#include <cstring>

#include "graphics/ImageRows.h"
#include "base/Processor.h"

namespace {

// Converts an image to the depth and colour space of a destination the caller has already made,
// and converts single pixels between colour and two other spaces. ConvertImageFormat picks the
// route: a fast loop for colour to 8-bit grey, ConvertDepth when a side is grey or both are
// colour, and per-pixel space conversion for the rest. Pixels travel as 32-bit words with blue in
// the low byte; the space conversions pass the top byte through. The two dithers start from fixed
// values held in local variables, so no state is carried between calls. Failures are reported as 1
// before a destination pixel is written.
constexpr uint32_t kSpaceColor = IMAGE_FORMAT_COLOR;
constexpr uint32_t kSpaceGrey = IMAGE_FORMAT_GREY;
constexpr uint32_t kSpaceLumaChroma = IMAGE_FORMAT_LUMA_CHROMA;
constexpr uint32_t kSpaceLightnessHue = IMAGE_FORMAT_LIGHTNESS_HUE;

// The fixed start of the nearest-colour dither of the general conversion, so that a conversion gives
// the same pixels every time.
constexpr uint32_t kNearestDitherStart = 0x2545F491u;

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline bool IsColorDepth(int32_t bits) { return bits == 24 || bits == 32; }

inline uint32_t LoadColor(const uint8_t* row, int32_t x, int32_t bits) {
  return bits == 32 ? LoadPixel32(row + 4 * size_t(x)) : LoadPixel24(row + 3 * size_t(x));
}
inline void StoreColor(uint8_t* row, int32_t x, int32_t bits, uint32_t v) {
  if (bits == 32) {
    StorePixel32(row + 4 * size_t(x), v);
  } else {
    StorePixel24(row + 3 * size_t(x), v);
  }
}

// A palette entry, 0 for an index the palette does not hold.
inline uint32_t EntryOf(const ImageBufferView* image, uint32_t index) {
  return index < uint32_t(image->nPaletteCount) ? image->pPalette[index] : 0;
}

// Colour to luma/chroma with 16-bit lanes, two pixels of bytes B, G, R, A in a register: each byte
// << 7, high products with the coefficients, saturated sums, >> 5, plus (0, 128, 128), saturated to
// bytes. The fourth lanes come out 0.
inline __m128i LumaChromaLanes(__m128i lanes) {
  // The coefficients are in 1/16384: the shift left by 7, the high product (>> 16) and the final
  // >> 5 make >> 14 together. The luma column sums to 16384 and both chroma columns to 0, so a
  // grey pixel has chroma near 128.
  const __m128i blue = _mm_setr_epi16(2048, 8192, -1365, 0, 2048, 8192, -1365, 0);
  const __m128i green = _mm_setr_epi16(9557, -5461, -6372, 0, 9557, -5461, -6372, 0);
  const __m128i red = _mm_setr_epi16(4779, -2731, 7737, 0, 4779, -2731, 7737, 0);
  const __m128i bias = _mm_setr_epi16(0, 128, 128, 0, 0, 128, 128, 0);
  // 7 is the largest shift that keeps a byte positive in a signed lane: 255 << 7 = 32640.
  lanes = _mm_slli_epi16(lanes, 7);
  // The shuffles spread one channel of a pixel over that pixel's four lanes, so one multiplication
  // gives its share of all three outputs.
  __m128i b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0x00), 0x00);
  __m128i g = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0x55), 0x55);
  __m128i r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0xAA), 0xAA);
  __m128i sum = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(b, blue), _mm_mulhi_epi16(g, green)),
                               _mm_mulhi_epi16(r, red));
  // Truncation happens in every product and again here, so results can lie one below
  // LumaChromaPlain: white sums to 1020 + 4759 + 2380 = 8159, and 8159 >> 5 = 254, where the plain
  // version gives 255.
  return _mm_adds_epi16(_mm_srai_epi16(sum, 5), bias);
}

uint32_t LumaChromaSse(uint32_t pixel) {
  __m128i lanes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(pixel)), _mm_setzero_si128());
  __m128i sum = LumaChromaLanes(lanes);
  uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
  // The fourth lane came out 0, so the pixel's own top byte is put back.
  return (out & 0xFFFFFF) | (pixel & 0xFF000000u);
}

// Four 32-bit pixels at a time; the rest one by one.
int32_t LumaChromaRowSse(uint8_t* to, const uint8_t* from, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t x = 0;
  // Returns how many pixels were done, the largest multiple of 4 not above the width (8 for a
  // width of 10); the caller must convert the rest. Loads and stores need no alignment, and four
  // pixels are read before they are written, so a row may be converted onto itself.
  for (; x + 4 <= width; x += 4) {
    __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * size_t(x)));
    __m128i low = LumaChromaLanes(_mm_unpacklo_epi8(pixels, zero));
    __m128i high = LumaChromaLanes(_mm_unpackhi_epi8(pixels, zero));
    __m128i out = _mm_or_si128(_mm_packus_epi16(low, high), _mm_and_si128(pixels, alphaMask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * size_t(x)), out);
  }
  return x;
}

uint32_t LumaChromaPlain(uint32_t pixel) {
  int32_t b = pixel & 255, g = (pixel >> 8) & 255, r = (pixel >> 16) & 255;
  // The weights add up to 256, so white gives exactly 255.
  int32_t y = (32 * b + 149 * g + 75 * r) >> 8;
  if (y > 255) y = 255;
  // 32768 is the chroma centre 128 with 8 fraction bits. The weights of each chroma sum to 0, so a
  // grey gives 128; pure blue gives (32640 + 32768) >> 8 = 255.
  int32_t cb = Clamp255((128 * b - 85 * g - 43 * r + 32768) >> 8);
  int32_t cr = Clamp255((-21 * b - 100 * g + 121 * r + 32768) >> 8);
  return uint32_t(y) | uint32_t(cb) << 8 | uint32_t(cr) << 16 | (pixel & 0xFF000000u);
}

// a >> n plus the last bit shifted out (arithmetic shifts).
inline int32_t ShiftRound(int32_t a, int n) { return (a >> n) + ((a >> (n - 1)) & 1); }
// a / b (truncated) plus 1 when the remainder exceeds b / 2.
constexpr int32_t DivideRound(int32_t a, int32_t b) { return a / b + (a % b > b / 2 ? 1 : 0); }

// The rounded quotients of a numerator by 1..255, so that a pixel needs no division for them.
struct QuotientTable {
  // Entry 0 stays 0, because the loop starts at 1 to avoid dividing by zero; users must rule out 0
  // before the lookup.
  int32_t value[256];
  constexpr explicit QuotientTable(int32_t numerator) : value() {
    for (int32_t b = 1; b < 256; ++b) value[b] = DivideRound(numerator, b);
  }
};
// 128 / b with 8 fraction bits: the factor that brings a lightness b to 128.
constexpr QuotientTable kLightnessScale(32768);
// 255 / b with 8 fraction bits: the factor that stretches a saturation b to full.
constexpr QuotientTable kSaturationScale(65280);

uint32_t LumaChromaToColorPixel(uint32_t pixel) {
  int32_t y = pixel & 255, cb = (pixel >> 8) & 255, cr = (pixel >> 16) & 255;
  // Both are three times the distance of the chroma from 128. The shifts below turn them into red
  // = y + 1.5 cr, green = y - 0.75 cr - 0.375 cb and blue = y + 1.75 cb, with cr and cb measured
  // from 128.
  int32_t c = 3 * cr - 384, b = 3 * cb - 384;
  int32_t red = Clamp255(y + ShiftRound(c, 1));
  int32_t green = Clamp255(y - ShiftRound(c, 2) - ShiftRound(b, 3));
  int32_t blue = Clamp255(y + ShiftRound(7 * cb - 896, 2));
  return uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16 | (pixel & 0xFF000000u);
}

uint32_t ColorToLightnessHuePixel(uint32_t pixel) {
  int32_t x[3] = {int32_t((pixel >> 16) & 255), int32_t((pixel >> 8) & 255), int32_t(pixel & 255)};  // R, G, B
  int32_t high = x[0] > x[1] ? x[0] : x[1];
  if (x[2] > high) high = x[2];
  int32_t low = x[0] < x[1] ? x[0] : x[1];
  if (x[2] < low) low = x[2];
  // Lightness is the near-average of the largest and smallest channel, scaled by 255. 32640 = 128
  // x 255 is the sum at lightness 128, where the saturation formula changes from distance above
  // black to distance below white.
  int32_t sum = 128 * high + 127 * low;
  int32_t l, s;
  if (sum <= 32640) {
    l = (sum * 257 + 32768) >> 16;
    s = (l == 0 || high == low) ? 0 : ((l - low) * 255) / l;
  } else {
    l = ((sum - 65025) * 128) / 32385 + 255;
    s = (l == 255 || high == low) ? 0 : ((128 * low - 127 * l) * 256) / ((l - 255) * 128);
  }
  // To lightness 128. Lightness 255 has no room to scale from (it would divide by 0): the channels
  // stay as they are.
  if (l > 0 && l <= 128) {
    // Dark pixels are scaled away from black and light ones, below, away from white, so that hue
    // is measured at the same lightness for both.
    int32_t f = kLightnessScale.value[l];
    for (int32_t& v : x) v = (v * f) >> 8;
  } else if (l > 128 && l < 255) {
    int32_t f = kLightnessScale.value[255 - l];
    for (int32_t& v : x) v = 255 + (((v - 255) * f) >> 8);
  }
  if (s != 0) {
    // Rounding near white can make s negative, outside the table: channels 254, 253, 253 give l =
    // 254 and s = 126 x 256 / -128 = -252. Such values are divided directly.
    int32_t f = s > 0 && s < 256 ? kSaturationScale.value[s] : DivideRound(65280, s);
    for (int32_t& v : x) v = 128 + DivideRound((v - 128) * f, 256);
  }
  int32_t base, first, second;
  // The strongest channel sets the base on a hue circle of 256 steps: red 0, green 85, blue 171.
  // Red wins ties, and green wins a tie with blue.
  if (x[0] >= x[1] && x[0] >= x[2]) {
    base = 0, first = x[1], second = x[2];
  } else if (x[0] < x[1] && x[1] >= x[2]) {
    base = 85, first = x[2], second = x[0];
  } else {
    base = 171, first = x[0], second = x[1];
  }
  // 43 steps are a sixth of the circle. Yellow (red and green 255) gives 0 + 43; magenta gives 0 -
  // 43, which the mask below wraps to 213.
  int32_t h = first >= second ? base + ShiftRound(first * 43, 8) : base - ShiftRound(second * 43, 8);
  return uint32_t(l & 255) | uint32_t(s & 255) << 8 | uint32_t(h & 255) << 16 | (pixel & 0xFF000000u);
}

uint32_t LightnessHueToColorPixel(uint32_t pixel) {
  int32_t l = pixel & 255, s = (pixel >> 8) & 255, h = (pixel >> 16) & 255;
  // Distance of the hue from each primary. Only red, at 0, needs the wrap: for green and blue the
  // far side of the circle lies about 86 steps away or more, where the channel has faded to almost
  // nothing.
  int32_t distance[3] = {h > 128 ? 256 - h : h, h > 85 ? h - 85 : 85 - h, h > 170 ? h - 170 : 170 - h};  // R, G, B
  int32_t out[3];
  for (int32_t k = 0; k < 3; ++k) {
    // A channel is full up to about 43 steps from its primary and falls to 0 at 86; subtracting
    // 128 centres it so that saturation can shrink it towards grey.
    int32_t t = Clamp255(((86 - distance[k]) * 1518) >> 8) - 128;
    int32_t v = ((t * s) >> 8) + 128;
    // Up to lightness 128 the channel is scaled towards black, above it towards white. The trip
    // back is approximate: pure red becomes l 128, s 255, h 0 and returns as red 254, green 5,
    // blue 0.
    out[k] = (l <= 128 ? (v * l) >> 7 : 255 + (((v - 255) * (255 - l)) >> 7)) & 255;
  }
  return uint32_t(out[2]) | uint32_t(out[1]) << 8 | uint32_t(out[0]) << 16 | (pixel & 0xFF000000u);
}

// Rule 1: grey from colour, (3G + 2R + B) / 6 rounded.
void ConvertColorToGrey(ImageBufferView* d, const ImageBufferView* s) {
  size_t step = size_t(s->nBitsPerPixel / 8);
  for (int32_t y = 0; y < d->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    for (int32_t x = 0; x < d->nWidth; ++x, from += step) {
      // Bytes lie in the order blue, green, red. The factor 10922 / 65536 stands for 1/6; white
      // sums to 1530 and gives 255, so no clamp is needed.
      uint32_t sum = 3u * from[1] + 2u * from[2] + from[0];
      to[x] = uint8_t((sum * 10922 + 32768) >> 16);
    }
  }
}

// Rule 4: each pixel through one colour-space conversion, in the destination's depth.
template <uint32_t (*Convert)(uint32_t)>
void ConvertColorSpace(ImageBufferView* d, const ImageBufferView* s) {
  int32_t sb = s->nBitsPerPixel, db = d->nBitsPerPixel;
  for (int32_t y = 0; y < d->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    for (int32_t x = 0; x < d->nWidth; ++x) StoreColor(to, x, db, Convert(LoadColor(from, x, sb)));
  }
}

// Rule 5: 8-bit palette indices to colour.
void ConvertPalette8(ImageBufferView* d, const ImageBufferView* s) {
  // The colour key matters only for a 32-bit alpha destination, where keyed pixels become fully
  // transparent 0 and the others opaque. Other destinations get the key's palette colour like any
  // other index.
  bool alpha = d->nBitsPerPixel == 32 && (d->nFormatType & IMAGE_FORMAT_ALPHA);
  bool keyed = (s->nFormatType & IMAGE_FORMAT_COLOR_KEY) != 0;
  for (int32_t y = 0; y < d->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    if (d->nBitsPerPixel == 24) {
      for (int32_t x = 0; x < d->nWidth; ++x) StorePixel24(to + 3 * size_t(x), EntryOf(s, from[x]));
    } else if (alpha) {
      for (int32_t x = 0; x < d->nWidth; ++x) {
        StorePixel32(to + 4 * size_t(x), keyed && from[x] == s->nColorKey ? 0 : EntryOf(s, from[x]) | 0xFF000000u);
      }
    } else {
      for (int32_t x = 0; x < d->nWidth; ++x) StorePixel32(to + 4 * size_t(x), EntryOf(s, from[x]));
    }
  }
}

// Rule 6: 5-5-5 to colour.
void Convert16ToColor(ImageBufferView* d, const ImageBufferView* s) {
  for (int32_t y = 0; y < d->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    for (int32_t x = 0; x < d->nWidth; ++x) {
      uint32_t w = uint32_t(from[2 * x]) | uint32_t(from[2 * x + 1]) << 8;
      uint32_t b = w & 31, g = (w >> 5) & 31, r = (w >> 10) & 31;
      // Repeating the top three bits below the five spreads 0..31 over the full byte range: 31
      // becomes 255, 16 becomes 132.
      uint32_t c = (b << 3 | b >> 2) | (g << 3 | g >> 2) << 8 | (r << 3 | r >> 2) << 16;
      StoreColor(to, x, d->nBitsPerPixel, c);
    }
  }
}

// Rule 7: colour to 5-5-5 with the threshold dither.
void ConvertColorTo16(ImageBufferView* d, const ImageBufferView* s) {
  uint32_t state = 0x87654321u;
  uint32_t step = uint32_t(s->nBitsPerPixel / 8);
  uint32_t threshold = 16;  // before the call's first pixel
  for (int32_t y = 0; y < d->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    for (int32_t x = 0; x < d->nWidth; ++x, from += step) {
      uint32_t word = 0;
      for (int32_t k = 0; k < 3; ++k) {
        // The generator steps once per channel and runs on across rows, so a pixel's result
        // depends on its position in the image as well as on its colour.
        state = state * 9 - 0x7BC54AC7u;
        uint32_t c = from[k];
        // The three bits lost by c >> 3 become the top of the threshold, so the chance of rounding
        // up is about their value in eighths: c = 100 gives 12, and 13 about half the time.
        threshold = (c & 7) << 29 | threshold >> 3;
        uint32_t v = (c >> 3) + (state < threshold ? 1 : 0);
        // Rounding up 31 would carry into the next channel's field.
        if (v == 32) v = 31;
        word |= v << (5 * k);
      }
      // 3 or 4 vanishes in the next >> 3, so the threshold bits of one pixel do not leak into the
      // next.
      threshold = step;
      to[2 * x] = uint8_t(word);
      to[2 * x + 1] = uint8_t(word >> 8);
    }
  }
}

// Rule 8: 1- and 4-bit indices.
void ConvertLowIndices(ImageBufferView* d, const ImageBufferView* s) {
  bool keyed = (s->nFormatType & IMAGE_FORMAT_COLOR_KEY) != 0;
  bool color = IsColorDepth(d->nBitsPerPixel);
  uint32_t fourth = (d->nFormatType & IMAGE_FORMAT_ALPHA) ? 0xFF000000u : 0;
  for (int32_t y = 0; y < d->nHeight; ++y) {
    for (int32_t x = 0; x < d->nWidth; ++x) {
      // Pixel access by coordinates lets the destination have any depth. Colour destinations get
      // the palette entry, others the bare index, and the keyed index becomes 0 in both.
      uint32_t index = GetImagePixel(s, x, y);
      uint32_t value = keyed && index == s->nColorKey ? 0 : (color ? EntryOf(s, index) | fourth : index);
      SetImagePixel(d, x, y, value);
    }
  }
}

// Rule 9: between 24 and 32 bits.
void ConvertColorCopy(ImageBufferView* d, const ImageBufferView* s) {
  int32_t sb = s->nBitsPerPixel, db = d->nBitsPerPixel;
  bool sourceAlpha = (s->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  // Whole rows can be copied when no fourth byte has to change. A 32-bit source without alpha
  // takes the loop below instead, which makes its fourth byte 255.
  if (sb == db && (db == 24 || sourceAlpha)) {
    size_t bytes = size_t(d->nWidth) * size_t(db / 8);
    for (int32_t y = 0; y < d->nHeight; ++y) std::memmove(ImageRow(d, y), ImageRow(s, y), bytes);
    return;
  }
  for (int32_t y = 0; y < d->nHeight; ++y) {
    const uint8_t* from = ImageRow(s, y);
    uint8_t* to = ImageRow(d, y);
    for (int32_t x = 0; x < d->nWidth; ++x) {
      uint32_t v = LoadColor(from, x, sb) & (sb == 32 ? 0xFFFFFFFFu : 0xFFFFFFu);
      if (!sourceAlpha) v |= 0xFF000000u;
      StoreColor(to, x, db, v);
    }
  }
}

// Rule 10: pixel by pixel through the pixel value.
void ConvertGeneral(ImageBufferView* d, const ImageBufferView* s) {
  bool keyed = (s->nFormatType & IMAGE_FORMAT_COLOR_KEY) != 0;
  bool paletted = (s->nFormatType & IMAGE_FORMAT_PALETTED) && s->pPalette != nullptr;
  bool sourceAlpha = (s->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  // The whole format word is compared, so a grey destination with flag bits, such as a paletted
  // one, does not take the grey branch.
  bool grey = d->nFormatType == kSpaceGrey;
  bool nearest = (d->nFormatType & IMAGE_FORMAT_PALETTED) && d->pPalette != nullptr;
  uint32_t state = kNearestDitherStart;
  for (int32_t y = 0; y < d->nHeight; ++y) {
    for (int32_t x = 0; x < d->nWidth; ++x) {
      uint32_t v = GetImagePixel(s, x, y);
      // The key is tested before the palette lookup because it is expressed in the source's own
      // terms, an index or a raw pixel value.
      if (keyed && v == s->nColorKey) {
        v = 0;
      } else if (paletted) {
        v = v < uint32_t(s->nPaletteCount) ? s->pPalette[v] | 0xFF000000u : 0;
      } else if (!sourceAlpha) {
        v |= 0xFF000000u;
      }
      int32_t b = v & 255, g = (v >> 8) & 255, r = (v >> 16) & 255;
      if (grey) {
        // 43 / 256 is slightly more than 1/6: white gives 1530 x 43 >> 8 = 256, hence the cap
        // below.
        int32_t level = ((b + 2 * r + 3 * g) * 43) >> 8;
        v = uint32_t(level > 255 ? 255 : level);
      } else if (nearest) {
        // Above the largest possible distance, 3 x 255 x 255 = 195075, so the first entry is taken
        // as best. On equal distances the lower index stays.
        int32_t best = 0x3FFFF, second = 0x3FFFF;
        uint32_t bestIndex = 0, secondIndex = 0;
        for (int32_t i = 0; i < d->nPaletteCount; ++i) {
          uint32_t e = d->pPalette[i];
          int32_t db = int32_t(e & 255) - b, dg = int32_t((e >> 8) & 255) - g, dr = int32_t((e >> 16) & 255) - r;
          int32_t distance = db * db + dg * dg + dr * dr;
          if (distance < best) {
            second = best, secondIndex = bestIndex;
            best = distance, bestIndex = uint32_t(i);
          } else if (distance < second) {
            second = distance, secondIndex = uint32_t(i);
          }
        }
        state = state * 5 + 0x351A29F3u;
        // The second-nearest entry is chosen with a chance of best / 262144. An exact match has
        // distance 0 and is therefore never dithered; a distance of 26214 gives way about one time
        // in ten.
        v = int32_t(state & 0x3FFFF) < best ? secondIndex : bestIndex;
      }
      SetImagePixel(d, x, y, v);
    }
  }
}

// Rules 5 to 10, by depth.
int32_t ConvertDepth(ImageBufferView* d, const ImageBufferView* s) {
  int32_t sb = s->nBitsPerPixel, db = d->nBitsPerPixel;
  // The order of the tests matters: 1- and 4-bit sources are taken whatever the destination, and
  // what reaches the general case is 8 or 16 bits to a non-colour depth, or colour to 8 bits or
  // fewer. Indexed sources handled by the palette loops fail with 1 when they have no palette.
  if (sb == 8 && IsColorDepth(db)) {
    if (s->pPalette == nullptr) return 1;
    ConvertPalette8(d, s);
  } else if (sb == 16 && IsColorDepth(db)) {
    Convert16ToColor(d, s);
  } else if (db == 16 && IsColorDepth(sb)) {
    ConvertColorTo16(d, s);
  } else if (sb == 4 || sb == 1) {
    if (s->pPalette == nullptr) return 1;
    ConvertLowIndices(d, s);
  } else if (IsColorDepth(sb) && IsColorDepth(db)) {
    ConvertColorCopy(d, s);
  } else {
    ConvertGeneral(d, s);
  }
  return 0;
}

}  // namespace

int32_t ColorToLumaChroma(uint32_t* pixel) {
  *pixel = (ProcessorFlags & PROCESSOR_SSE) ? LumaChromaSse(*pixel) : LumaChromaPlain(*pixel);
  // The result can differ by a step or so between processors with and without SSE, as the two
  // versions round differently.
  return 0;
}

int32_t LumaChromaToColor(uint32_t* pixel) {
  *pixel = LumaChromaToColorPixel(*pixel);
  return 0;
}

int32_t ColorToLightnessHue(uint32_t* pixel) {
  *pixel = ColorToLightnessHuePixel(*pixel);
  return 0;
}

int32_t LightnessHueToColor(uint32_t* pixel) {
  *pixel = LightnessHueToColorPixel(*pixel);
  return 0;
}

// Both images must have the same size; the destination's format and depth say what to produce, and
// the last argument is ignored. Gives 0 on success, 1 for a pair it cannot convert.
int32_t ConvertImageFormat(ImageBufferView* destination, const ImageBufferView* source, const void*) {
  ImageBufferView* d = destination;
  const ImageBufferView* s = source;
  if (d->nWidth != s->nWidth || d->nHeight != s->nHeight) return 1;
  uint32_t dSpace = d->nFormatType & IMAGE_FORMAT_SPACE_MASK, sSpace = s->nFormatType & IMAGE_FORMAT_SPACE_MASK;
  if (dSpace == kSpaceGrey && sSpace == kSpaceColor && d->nBitsPerPixel == 8 && IsColorDepth(s->nBitsPerPixel)) {
    ConvertColorToGrey(d, s);
    return 0;
  }
  if (dSpace == kSpaceGrey || sSpace == kSpaceGrey || (dSpace == kSpaceColor && sSpace == kSpaceColor)) {
    return ConvertDepth(d, s);
  }
  // Two colour images have already left above, so past this line exactly one side is colour. Other
  // pairs, including two images of the same non-colour space, are refused.
  if (dSpace != kSpaceColor && sSpace != kSpaceColor) return 1;
  if (!IsColorDepth(d->nBitsPerPixel) || !IsColorDepth(s->nBitsPerPixel)) return 1;
  if (dSpace == kSpaceLumaChroma) {
    if ((ProcessorFlags & PROCESSOR_SSE) && s->nBitsPerPixel == 32 && d->nBitsPerPixel == 32) {
      for (int32_t y = 0; y < d->nHeight; ++y) {
        uint8_t* to = ImageRow(d, y);
        const uint8_t* from = ImageRow(s, y);
        // The leftover pixels use the single-pixel SSE version, which shares its arithmetic with
        // the row version, so the right edge matches the rest of the row.
        for (int32_t x = LumaChromaRowSse(to, from, d->nWidth); x < d->nWidth; ++x) {
          StorePixel32(to + 4 * size_t(x), LumaChromaSse(LoadPixel32(from + 4 * size_t(x))));
        }
      }
    } else if (ProcessorFlags & PROCESSOR_SSE) {
      ConvertColorSpace<LumaChromaSse>(d, s);
    } else {
      ConvertColorSpace<LumaChromaPlain>(d, s);
    }
  } else if (dSpace == kSpaceLightnessHue) {
    ConvertColorSpace<ColorToLightnessHuePixel>(d, s);
  } else if (sSpace == kSpaceLumaChroma) {
    ConvertColorSpace<LumaChromaToColorPixel>(d, s);
  } else if (sSpace == kSpaceLightnessHue) {
    ConvertColorSpace<LightnessHueToColorPixel>(d, s);
  } else {
    return 1;
  }
  return 0;
}

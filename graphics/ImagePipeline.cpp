// The staged image draw, one row at a time: FetchRow turns a source row (or the samples along a
// transformed span) into premultiplied 32-bit pixels in the row buffer, ColorRow applies the colour
// operation, WriteRow combines the row buffer with the target row. Each stage has a plain form and,
// where the processor flags allow, an SSE2 form; where a variant has a formula of its own (the MMX
// colour operations, smooth sampling) that form computes it.
#include <emmintrin.h>

#include <cstring>

#include "graphics/DrawInternal.h"
#include "graphics/DrawPixel.h"
#include "graphics/ImageConvert.h"
#include "base/Processor.h"

namespace draw {
namespace {

// Entry v of a 5-bit component: floor(v * 255 / 31).
constexpr uint8_t kExpand5[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                                  90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                                  180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

// Entry s: floor(16384 / (255 - s)), and 16384 for s = 255.
struct DodgeTable {
  // Entries run from 64 (16384 / 255 at s = 0) up to 16384, so 16 bits hold each one.
  uint16_t entry[256];
  DodgeTable() {
    // For s = 128 the divisor is 127 and the entry is 129; s = 254 divides by 1 and already
    // reaches 16384.
    for (int s = 0; s < 255; ++s) entry[s] = uint16_t(16384 / (255 - s));
    // Set apart because 255 - s would be a division by zero; it repeats the entry for 254.
    entry[255] = 16384;
  }
};
// The constructor fills it during static initialization and nothing writes it afterwards, so rows
// drawn at the same time can share it without a lock.
const DodgeTable kDodge;

// Bits 0-4 become byte 0, bits 5-9 byte 1 and bits 10-14 byte 2; bit 15 is ignored and alpha is
// 255. For example, 0x001F gives 0xFF0000FF.
inline uint32_t Expand16(uint32_t w) {
  return uint32_t(kExpand5[w & 31]) | (uint32_t(kExpand5[(w >> 5) & 31]) << 8) |
         (uint32_t(kExpand5[(w >> 10) & 31]) << 16) | 0xFF000000u;
}

// The colour key is compared with the palette index, not with the colour found there. A keyed
// pixel becomes 0, fully empty, so an alpha writer leaves the target as it is; any other entry has
// its fourth byte forced to 255.
inline uint32_t PaletteEntry(const DrawContext2D* c, uint32_t index) {
  const ImageBufferView& v = c->sourceView;
  if ((v.nFormatType & IMAGE_FORMAT_COLOR_KEY) && index == v.nColorKey) return 0;
  return v.pPalette[index] | 0xFF000000u;
}

// Turns a transparency of 0..256 into the share that stays, out of 256: 0 keeps 256, 64 keeps 192,
// 256 keeps nothing. A value above 256 would wrap to a huge unsigned number.
inline uint32_t Keep(int32_t t) { return uint32_t(256 - t); }

// ---- FetchRow, untransformed ----

void Fetch32(DrawContext2D* c, const uint8_t* s, int32_t n) {
  uint32_t* o = c->rowBuffer;
  // Either 0, which keeps the source's own alpha, or 0xFF000000, which makes each pixel opaque
  // whatever its fourth byte holds. ChoosePipeline sets it.
  uint32_t alpha = c->fetchAlpha;
  for (int32_t i = 0; i < n; ++i) o[i] = Load32(s + 4 * i) | alpha;
}
void Fetch32Sse(DrawContext2D* c, const uint8_t* s, int32_t n) {
  uint32_t* o = c->rowBuffer;
  __m128i alpha = _mm_set1_epi32(int32_t(c->fetchAlpha));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    // An aligned store, which faults unless rowBuffer starts on a 16-byte boundary. The source row
    // may lie at any address, hence the unaligned load.
    _mm_store_si128(reinterpret_cast<__m128i*>(o + i), _mm_or_si128(v, alpha));
  }
  // Takes the last one to three pixels, so neither the source nor the buffer is touched past n.
  for (; i < n; ++i) o[i] = Load32(s + 4 * i) | c->fetchAlpha;
}
void Fetch24(DrawContext2D* c, const uint8_t* s, int32_t n) {
  uint32_t* o = c->rowBuffer;
  for (int32_t i = 0; i < n; ++i, s += 3) o[i] = Pack(s[0], s[1], s[2], 255);
}
void Fetch16(DrawContext2D* c, const uint8_t* s, int32_t n) {
  uint32_t* o = c->rowBuffer;
  // The 16-bit pixel is put together from single bytes, low byte first, so an odd row address does
  // no harm.
  for (int32_t i = 0; i < n; ++i) o[i] = Expand16(uint32_t(s[2 * i]) | (uint32_t(s[2 * i + 1]) << 8));
}
void FetchPalette(DrawContext2D* c, const uint8_t* s, int32_t n) {
  uint32_t* o = c->rowBuffer;
  for (int32_t i = 0; i < n; ++i) o[i] = PaletteEntry(c, s[i]);
}
// Each coverage byte picks a ready-made pixel from colorTable, which needs 256 entries filled
// before the first row is fetched.
void FetchCoverage(DrawContext2D* c, const uint8_t* s, int32_t n) {
  uint32_t* o = c->rowBuffer;
  const uint32_t* table = c->colorTable;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Four coverage bytes are read in one load; the lowest byte belongs to the leftmost pixel.
    uint32_t v = Load32(s + i);
    o[i] = table[v & 0xFF];
    o[i + 1] = table[(v >> 8) & 0xFF];
    o[i + 2] = table[(v >> 16) & 0xFF];
    o[i + 3] = table[v >> 24];
  }
  for (; i < n; ++i) o[i] = table[s[i]];
}

// ---- FetchRow, transformed: the source position advances by (a, b) per pixel ----

inline int64_t ClampTo(int64_t v, int32_t last) { return v < 0 ? 0 : v > last ? last : v; }

// Positions are fixed point with 16 fraction bits: 0x18000 is 1.5 and picks column 1. The shift
// rounds down, so -1 gives column -1, which the clamp turns into 0; positions outside the image
// thus repeat its border pixels. Columns and rows are clamped separately for each pixel, since a
// rotated span moves in both.
template <class Read>
inline void FetchNearest(DrawContext2D* c, int32_t n, Read read) {
  uint32_t* o = c->rowBuffer;
  int64_t x = c->sourceX, y = c->sourceY;
  for (int32_t i = 0; i < n; ++i) {
    int64_t col = ClampTo(x >> 16, c->sourceLastX);
    int64_t row = ClampTo(y >> 16, c->sourceLastY);
    o[i] = read(c->sourceRows[row], col);
    x += c->inverseA;
    y += c->inverseB;
  }
  // The advanced position goes back into the context, so the next call carries on where this one
  // stopped. Whoever starts a new span has to set sourceX and sourceY first.
  c->sourceX = x;
  c->sourceY = y;
}

// The row pointer is ignored here and in the other transformed fetchers: they find their rows
// through sourceRows, because one span can cross several source rows.
void Nearest32(DrawContext2D* c, const uint8_t*, int32_t n) {
  uint32_t alpha = c->fetchAlpha;
  FetchNearest(c, n, [alpha](const uint8_t* r, int64_t x) { return Load32(r + 4 * x) | alpha; });
}
void Nearest24(DrawContext2D* c, const uint8_t*, int32_t n) {
  FetchNearest(c, n, [](const uint8_t* r, int64_t x) {
    const uint8_t* p = r + 3 * x;
    return Pack(p[0], p[1], p[2], 255);
  });
}
void Nearest16(DrawContext2D* c, const uint8_t*, int32_t n) {
  FetchNearest(c, n, [](const uint8_t* r, int64_t x) {
    return Expand16(uint32_t(r[2 * x]) | (uint32_t(r[2 * x + 1]) << 8));
  });
}
void NearestPalette(DrawContext2D* c, const uint8_t*, int32_t n) {
  FetchNearest(c, n, [c](const uint8_t* r, int64_t x) { return PaletteEntry(c, r[x]); });
}
void NearestCoverage(DrawContext2D* c, const uint8_t*, int32_t n) {
  FetchNearest(c, n, [c](const uint8_t* r, int64_t x) { return c->colorTable[r[x]]; });
}

// Smooth sampling of 32-bit sources: per byte lane in signed 16-bit arithmetic with 15-bit weights,
// top = p00 + ((2 (p01 - p00)) fx) >> 16, bottom likewise, result = top + ((2 (bottom - top)) fy) >> 16.
void Bilinear32Sse(DrawContext2D* c, const uint8_t*, int32_t n) {
  uint32_t* o = c->rowBuffer;
  int64_t x = c->sourceX, y = c->sourceY;
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_cvtsi32_si128(int32_t(c->fetchAlpha));
  for (int32_t i = 0; i < n; ++i) {
    // At the last column x0 and x1 clamp to the same pixel, the difference is zero and the border
    // colour is repeated without a read beyond the row. The rows work the same way.
    int64_t x0 = ClampTo(x >> 16, c->sourceLastX), x1 = ClampTo((x >> 16) + 1, c->sourceLastX);
    int64_t y0 = ClampTo(y >> 16, c->sourceLastY), y1 = ClampTo((y >> 16) + 1, c->sourceLastY);
    const uint8_t* r0 = c->sourceRows[y0];
    const uint8_t* r1 = c->sourceRows[y1];
    // Lanes 0-3: the left pixel of a row, 4-7: the right one.
    __m128i top = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(Load32(r0 + 4 * x0))), _mm_cvtsi32_si128(int32_t(Load32(r0 + 4 * x1)))),
        zero);
    __m128i bottom = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(Load32(r1 + 4 * x0))), _mm_cvtsi32_si128(int32_t(Load32(r1 + 4 * x1)))),
        zero);
    // The 16-bit fraction is halved to 0..32767 so that it stays positive in a signed lane; the
    // doubled difference makes up for it. At fraction 0x8000 the weight is 16384, and between 100
    // and 200 the result is 100 + ((200 * 16384) >> 16) = 150.
    __m128i fx = _mm_set1_epi16(int16_t((x & 0xFFFF) >> 1));
    __m128i fy = _mm_set1_epi16(int16_t((y & 0xFFFF) >> 1));
    // [top row | bottom row] left pixels and right pixels.
    __m128i left = _mm_unpacklo_epi64(top, bottom);
    __m128i right = _mm_unpackhi_epi64(top, bottom);
    // Differences lie in -255..255, so doubled they still fit a signed 16-bit lane. The high
    // multiply rounds down for negative ones too: halfway from 101 to 100 gives 100.
    __m128i diff = _mm_slli_epi16(_mm_sub_epi16(right, left), 1);
    __m128i rows = _mm_add_epi16(left, _mm_mulhi_epi16(diff, fx));
    __m128i t = rows;
    // Brings the bottom row's four lanes down beside the top row's. From here only lanes 0-3
    // matter; the upper half is leftover and is dropped when the low 32 bits are taken.
    __m128i b = _mm_unpackhi_epi64(rows, rows);
    __m128i v = _mm_add_epi16(t, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, t), 1), fy));
    // The alpha mask is applied after interpolation, so a source without alpha ends up at exactly
    // 255 whatever its fourth bytes were.
    o[i] = uint32_t(_mm_cvtsi128_si32(_mm_or_si128(_mm_packus_epi16(v, v), alpha)));
    x += c->inverseA;
    y += c->inverseB;
  }
  c->sourceX = x;
  c->sourceY = y;
}

// ---- ColorRow ----

void ColorNone(DrawContext2D*, int32_t) {}

// Colours and alpha pass through the same table, which keeps the pixel premultiplied.
// ChoosePipeline must have built toneTable1 for the current transparency beforehand.
void ColorTransparency(DrawContext2D* c, int32_t n) {
  uint32_t* o = c->rowBuffer;
  const uint8_t* t1 = c->toneTable1;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t p = o[i];
    o[i] = Pack(t1[p & 0xFF], t1[(p >> 8) & 0xFF], t1[(p >> 16) & 0xFF], t1[p >> 24]);
  }
}
void ColorTransparencySse(DrawContext2D* c, int32_t n) {
  uint32_t* o = c->rowBuffer;
  uint32_t keep = Keep(c->transparency);
  const __m128i k = _mm_set1_epi16(int16_t(keep));
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(o + i));
    // Unpacking above a zero byte gives b << 8, so the high half of the product is (b * keep) >>
    // 8: 200 with keep 192 becomes 150. Keep 256 returns each byte unchanged.
    __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, p), k);
    __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, p), k);
    _mm_store_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) o[i] = Fade(o[i], keep);
}
// Fading for the multiply mode. There a white source leaves the target unchanged, whereas fading
// toward zero would darken it the more transparent the draw is.
void ColorTowardWhite(DrawContext2D* c, int32_t n) {
  uint32_t* o = c->rowBuffer;
  uint32_t keep = Keep(c->transparency);
  for (int32_t i = 0; i < n; ++i) o[i] = FadeTowardWhite(o[i], keep);
}

// The operation sees the unfaded pixel and the fade comes second. The order matters for ColorKey,
// whose comparison would miss a faded colour. At transparency 0 keep is 256 and the fade is
// skipped.
template <class Op>
inline void ColorThenFade(DrawContext2D* c, int32_t n, Op op) {
  uint32_t* o = c->rowBuffer;
  uint32_t keep = Keep(c->transparency);
  if (keep >= 256) {
    for (int32_t i = 0; i < n; ++i) o[i] = op(o[i]);
  } else {
    for (int32_t i = 0; i < n; ++i) o[i] = Fade(op(o[i]), keep);
  }
}

void ColorAdd(DrawContext2D* c, int32_t n) {
  uint32_t k = c->colorParam;
  ColorThenFade(c, n, [k](uint32_t x) { return ColorAddPlain(x, k); });
}
void ColorAddMmxForm(DrawContext2D* c, int32_t n) {
  uint32_t k = c->colorParam;
  ColorThenFade(c, n, [k](uint32_t x) { return ColorAddMmx(x, k); });
}
void ColorMultiply(DrawContext2D* c, int32_t n) {
  uint32_t k = c->colorParam;
  ColorThenFade(c, n, [k](uint32_t x) { return ColorMultiplyPlain(x, k); });
}
// Here keep goes into the pixel formula itself, so ColorThenFade is not used; a second fade after
// it would apply the transparency twice.
void ColorMultiplyMmxForm(DrawContext2D* c, int32_t n) {
  uint32_t* o = c->rowBuffer;
  uint32_t k = c->colorParam, keep = Keep(c->transparency);
  for (int32_t i = 0; i < n; ++i) o[i] = ColorMultiplyMmx(o[i], k, keep);
}
void ColorPremultiply(DrawContext2D* c, int32_t n) { ColorThenFade(c, n, ColorPremultiplyPlain); }
void ColorPremultiplyMmxForm(DrawContext2D* c, int32_t n) {
  uint32_t* o = c->rowBuffer;
  uint32_t keep = Keep(c->transparency);
  for (int32_t i = 0; i < n; ++i) o[i] = ColorPremultiplyMmx(o[i], keep);
}
// All 32 bits must match. Pixels from sources without alpha arrive with a fourth byte of 255, so
// colorParam needs 0xFF on top to match them. ChoosePipeline also sets DRAW_BLEND_ALPHA, so that
// the resulting zeros leave the target alone instead of being copied as black.
void ColorKey(DrawContext2D* c, int32_t n) {
  uint32_t k = c->colorParam;
  ColorThenFade(c, n, [k](uint32_t x) { return x == k ? 0u : x; });
}

// ---- WriteRow ----

inline bool DepthPasses(uint32_t depth, const uint32_t* second, int32_t i) { return second == nullptr || depth <= second[i]; }

// Replaces the target including its fourth byte; the source's alpha is stored, not applied.
void Copy32(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) { std::memcpy(d, p, size_t(n) * 4); }
void Copy32Sse(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  int32_t i = 0;
  // Rows of 128 pixels or more are written past the cache. The target must be 4-byte aligned for
  // this, as steps of one pixel could otherwise never reach a 16-byte boundary.
  if (n >= 128 && (reinterpret_cast<uintptr_t>(d) & 3) == 0) {
    // Single pixels up to the boundary, three at most: from an address ending in 4 it takes three.
    // The streaming stores below fault on an unaligned address.
    for (; i < n && (reinterpret_cast<uintptr_t>(d + 4 * i) & 15) != 0; ++i) Store32(d + 4 * i, p[i]);
    for (; i + 8 <= n; i += 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 4 * i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 4 * i + 16), b);
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any later store,
    // for instance one that tells another thread the row is finished.
    _mm_sfence();
  }
  // The last pixels after the blocks of eight, or the whole row when the streaming branch was not
  // taken and i is still 0.
  std::memcpy(d + 4 * i, p + i, size_t(n - i) * 4);
}
void Copy24(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  for (int32_t i = 0; i < n; ++i, d += 3) {
    uint32_t v = p[i];
    d[0] = uint8_t(v);
    d[1] = uint8_t(v >> 8);
    d[2] = uint8_t(v >> 16);
  }
}

// f takes the source pixel first and the target pixel second, and its result replaces the target.
template <class F>
inline void Write32(uint8_t* d, const uint32_t* p, int32_t n, F f) {
  for (int32_t i = 0; i < n; ++i) Store32(d + 4 * i, f(p[i], Load32(d + 4 * i)));
}
template <class F>
inline void Write24(uint8_t* d, const uint32_t* p, int32_t n, F f) {
  for (int32_t i = 0; i < n; ++i, d += 3) {
    // A 24-bit target has no alpha, so it is presented as opaque; the fourth byte of the result is
    // dropped.
    uint32_t v = f(p[i], Pack(d[0], d[1], d[2], 255));
    d[0] = uint8_t(v);
    d[1] = uint8_t(v >> 8);
    d[2] = uint8_t(v >> 16);
  }
}

void Over32(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) { Write32(d, p, n, OverPixel); }
void Over24(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) { Write24(d, p, n, OverPixel); }

void Transparency32(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  // Reads writeTransparency, not transparency: ChoosePipeline sets it to 0 when a colour operation
  // has already faded the row.
  uint32_t keep = Keep(c->writeTransparency);
  Write32(d, p, n, [keep](uint32_t s, uint32_t t) { return TransparentPixel(s, t, keep); });
}
void Transparency24(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  uint32_t keep = Keep(c->writeTransparency);
  Write24(d, p, n, [keep](uint32_t s, uint32_t t) { return TransparentPixel(s, t, keep); });
}

// Bytes is the target's pixel size, 4 or 3. The depth row s holds one 32-bit value per pixel and
// must not be null. Depth32Sse also uses the 4-byte form for its last pixels.
template <int Bytes>
void DepthWrite(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  uint32_t keep = Keep(c->writeTransparency), depth = c->depth;
  for (int32_t i = 0; i < n; ++i, d += Bytes) {
    // Equal depths pass, so a second draw at the same depth still appears. The target pointer
    // moves in the loop header, so skipping keeps it in step.
    if (depth > s[i]) continue;
    if (Bytes == 4) {
      Store32(d, TransparentPixel(p[i], Load32(d), keep));
    } else {
      uint32_t v = TransparentPixel(p[i], Pack(d[0], d[1], d[2], 255), keep);
      d[0] = uint8_t(v);
      d[1] = uint8_t(v >> 8);
      d[2] = uint8_t(v >> 16);
    }
    // Looks at the source alpha before the writer's fade, so an opaque pixel records its depth
    // even in a transparent draw. A translucent one leaves the stored depth, and something farther
    // away can still be drawn there later.
    if ((p[i] >> 24) == 255) s[i] = depth;
  }
}

void Grey8(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(GreyPixel(p[i], d[i]));
}

// The SSE2 over: one formula covers every alpha, colours = sat(((d k) >> 8) + p) and fourth byte =
// 255 - (((255 - d4) k) >> 8) with k = 256 - A (A = 0 gives a saturating add, A = 255 the pixel).
// OverBlock16 gives the target's share (colours (d k) >> 8, fourth byte complete) of pixels that come
// as 16-bit lanes, two per half; the colours of p are added to it.
inline __m128i OverBlock16(__m128i plo, __m128i phi, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i k256 = _mm_set1_epi16(256);
  // The two shuffles copy each pixel's alpha, lane 3 of its half, into all four of its lanes. With
  // A = 128, k is 128 and a target colour of 100 keeps 50.
  __m128i klo = _mm_sub_epi16(k256, _mm_shufflehi_epi16(_mm_shufflelo_epi16(plo, 0xFF), 0xFF));
  __m128i khi = _mm_sub_epi16(k256, _mm_shufflehi_epi16(_mm_shufflelo_epi16(phi, 0xFF), 0xFF));
  __m128i x = _mm_xor_si128(d, alphaBytes);  // 255 - d4 in the alpha lane
  // (x k) >> 8 as the high half of (x << 8) k: the byte unpacked above a zero byte.
  __m128i rlo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, x), klo);
  __m128i rhi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, x), khi);
  // The second flip finishes 255 - (((255 - d4) k) >> 8). With k = 128 and d4 = 55 that is 255 -
  // 100 = 155; an opaque target stays at 255.
  return _mm_xor_si128(_mm_packus_epi16(rlo, rhi), alphaBytes);
}

inline __m128i OverBlock(__m128i p, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
  __m128i under = OverBlock16(_mm_unpacklo_epi8(p, zero), _mm_unpackhi_epi8(p, zero), d);
  // The pixel's alpha is masked out because the fourth byte is already complete and would be
  // counted twice. The add saturates, so colours larger than their alpha stop at 255 instead of
  // wrapping.
  return _mm_adds_epu8(under, _mm_andnot_si128(alphaBytes, p));
}

// The pixels faded to keep / 256 and laid over.
inline __m128i TransparentBlock(__m128i p, __m128i keep, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
  __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, p), keep);
  __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, p), keep);
  // The faded pixels go in as 16-bit lanes, so the target's share follows the faded alpha: 255 at
  // keep 128 becomes 127 and the target keeps 129 / 256.
  __m128i under = OverBlock16(lo, hi, d);
  return _mm_adds_epu8(under, _mm_andnot_si128(alphaBytes, _mm_packus_epi16(lo, hi)));
}

void Over32Sse(DrawContext2D*, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // The empty test compares whole pixels with 0, not just their alpha: a pixel of alpha 0 with
    // colours still adds them to the target and has to go through OverBlock.
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i* at = reinterpret_cast<__m128i*>(d + 4 * i);
    // Blocks of four empty pixels leave the target, blocks of four opaque ones replace it.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, _mm_setzero_si128())) == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_set1_epi32(255))) == 0xFFFF) {
      _mm_storeu_si128(at, s);
      continue;
    }
    _mm_storeu_si128(at, OverBlock(s, _mm_loadu_si128(at)));
  }
  for (; i < n; ++i) Store32(d + 4 * i, OverPixel(p[i], Load32(d + 4 * i)));
}

void Transparency32Sse(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  uint32_t keep = Keep(c->writeTransparency);
  __m128i k = _mm_set1_epi16(int16_t(keep));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(d + 4 * i);
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(at, TransparentBlock(s, k, _mm_loadu_si128(at)));
  }
  for (; i < n; ++i) Store32(d + 4 * i, TransparentPixel(p[i], Load32(d + 4 * i), keep));
}

// The transparency writer for rows of opaque pixels (opaque sources without a colour operation): every
// pixel's faded alpha is the same, so the target keeps one share, 256 - ((255 (256 - t)) >> 8).
void TransparencyOpaque32Sse(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t*, int32_t n) {
  uint32_t keep = Keep(c->writeTransparency);
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i k = _mm_set1_epi16(int16_t(keep));
  // With t = 64, keep is 192, the faded alpha is (255 * 192) >> 8 = 191 and the target keeps 65 /
  // 256. A source byte of 200 over a target byte of 100 then gives 150 + 25 = 175. A pixel whose
  // alpha is not 255 would get the wrong share here.
  const __m128i under = _mm_set1_epi16(int16_t(256 - ((255 * keep) >> 8)));
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(d + 4 * i);
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i x = _mm_xor_si128(_mm_loadu_si128(at), alphaBytes);
    __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, s), k);
    __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, s), k);
    __m128i rlo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, x), under);
    __m128i rhi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, x), under);
    __m128i r = _mm_xor_si128(_mm_packus_epi16(rlo, rhi), alphaBytes);
    _mm_storeu_si128(at, _mm_adds_epu8(r, _mm_andnot_si128(alphaBytes, _mm_packus_epi16(lo, hi))));
  }
  for (; i < n; ++i) Store32(d + 4 * i, TransparentPixel(p[i], Load32(d + 4 * i), keep));
}

// Depths compare as unsigned numbers: a pixel is drawn when the draw's depth is at most the stored one.
void Depth32Sse(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  // ChoosePipeline picks this writer for every depth-tested draw in normal mode, transparent or
  // not; without transparency keep is 256 and the fade changes nothing.
  uint32_t keep = Keep(c->writeTransparency);
  __m128i k = _mm_set1_epi16(int16_t(keep));
  // SSE2 compares 32-bit lanes only as signed numbers. Flipping the top bit of both sides turns
  // unsigned order into signed order; without it 0x80000000 would count as less than 1.
  const __m128i bias = _mm_set1_epi32(int32_t(0x80000000u));
  __m128i depth = _mm_set1_epi32(int32_t(c->depth));
  __m128i depthBiased = _mm_xor_si128(depth, bias);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(d + 4 * i);
    __m128i* sat = reinterpret_cast<__m128i*>(s + i);
    __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i stored = _mm_loadu_si128(sat);
    __m128i skip = _mm_cmpgt_epi32(depthBiased, _mm_xor_si128(stored, bias));
    __m128i dst = _mm_loadu_si128(at);
    __m128i drawn = TransparentBlock(src, k, dst);
    // Takes the old target where the mask is set and the blended pixel elsewhere. All four pixels
    // are written back, the skipped ones with their old value.
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(skip, dst), _mm_andnot_si128(skip, drawn)));
    // Only pixels that passed the test and whose source alpha is 255 before the fade record the
    // depth, as in DepthWrite.
    __m128i opaque = _mm_andnot_si128(skip, _mm_cmpeq_epi32(_mm_srli_epi32(src, 24), _mm_set1_epi32(255)));
    _mm_storeu_si128(sat, _mm_or_si128(_mm_and_si128(opaque, depth), _mm_andnot_si128(opaque, stored)));
  }
  if (i < n) DepthWrite<4>(c, p + i, d + 4 * i, s + i, n - i);
}

// Blend modes: each pixel first depth-tested when the draw has a second image.
template <class F>
inline void Blend(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n, bool storeDepth, F f) {
  uint32_t depth = c->depth;
  for (int32_t i = 0; i < n; ++i) {
    // With no depth row each pixel passes and s is never read.
    if (!DepthPasses(depth, s, i)) continue;
    Store32(d + 4 * i, f(p[i], Load32(d + 4 * i)));
    // With storeDepth a passing pixel records its depth whatever its alpha is, unlike in
    // DepthWrite. The fade-add and alpha-add modes ask for it; the others only test.
    if (storeDepth && s != nullptr) s[i] = depth;
  }
}
void BlendAddRow(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) { Blend(c, p, d, s, n, false, BlendAdd); }
void BlendSubtractRow(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  Blend(c, p, d, s, n, false, BlendSubtract);
}
void BlendMultiplyRow(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  Blend(c, p, d, s, n, false, BlendMultiply);
}
void BlendDodgeRow(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  Blend(c, p, d, s, n, false, [](uint32_t a, uint32_t b) { return BlendDodge(a, b, kDodge.entry); });
}
void BlendFadeAddRow(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  // BlendFadeAdd receives the transparency itself, 0 for a full draw, not the share 256 - t that
  // the fades use.
  uint32_t t = uint32_t(c->transparency);
  Blend(c, p, d, s, n, true, [t](uint32_t a, uint32_t b) { return BlendFadeAdd(a, b, t); });
}
void BlendAlphaAddRow(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  Blend(c, p, d, s, n, true, BlendAlphaAdd);
}

// SSE2 add, subtract and multiply: four pixels at a time, the depth-tested ones one by one.
template <int Mode>
void BlendSse(DrawContext2D* c, const uint32_t* p, uint8_t* d, uint32_t* s, int32_t n) {
  // The single-pixel form of the mode, used for depth-tested rows and for the pixels left after
  // the blocks of four. Mode is 0 for add, 1 for subtract and 2 for multiply.
  auto one = [](uint32_t a, uint32_t b) {
    return Mode == 0 ? BlendAdd(a, b) : Mode == 1 ? BlendSubtract(a, b) : BlendMultiply(a, b);
  };
  if (s != nullptr) {
    Blend(c, p, d, s, n, false, one);
    return;
  }
  // Clearing the source's fourth byte makes add and subtract leave the target's fourth byte as it
  // was.
  const __m128i colors = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  // Multiply: the factor p + 1 per colour lane and 256 in the alpha lane keeps the fourth byte.
  const __m128i plusOne = _mm_set_epi16(256, 1, 1, 1, 256, 1, 1, 1);
  const __m128i alphaLane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(d + 4 * i);
    __m128i src = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), colors);
    __m128i dst = _mm_loadu_si128(at);
    __m128i r;
    if (Mode == 0) {
      r = _mm_adds_epu8(dst, src);
    } else if (Mode == 1) {
      r = _mm_subs_epu8(dst, src);
    } else {
      __m128i flo = _mm_andnot_si128(alphaLane, _mm_unpacklo_epi8(src, zero));
      __m128i fhi = _mm_andnot_si128(alphaLane, _mm_unpackhi_epi8(src, zero));
      flo = _mm_add_epi16(flo, plusOne);
      fhi = _mm_add_epi16(fhi, plusOne);
      // The largest product, 255 * 256, still fits an unsigned 16-bit lane, so the low half is
      // exact; the shift must be the logical one. A target of 200 with a source of 127 gives (200
      // * 128) >> 8 = 100, and white returns the target.
      __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dst, zero), flo), 8);
      __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dst, zero), fhi), 8);
      r = _mm_packus_epi16(lo, hi);
    }
    _mm_storeu_si128(at, r);
  }
  for (; i < n; ++i) Store32(d + 4 * i, one(p[i], Load32(d + 4 * i)));
}

// Table 1 must be filled first, since the complement form derives table 2 from it. Both levels, -t
// and t - 256, lie in -256..0 for t in 0..256.
void BuildTransparencyTables(DrawContext2D* c, int32_t t, bool secondIsComplement) {
  BuildToneTable(c->toneTable1, -t, 0);
  if (secondIsComplement) {
    for (int i = 0; i < 256; ++i) c->toneTable2[i] = uint8_t(255 - c->toneTable1[i]);
  } else {
    BuildToneTable(c->toneTable2, t - 256, 0);
  }
}

}  // namespace

// Compares the chosen function itself, so the answer holds only after ChoosePipeline has filled
// the table.
bool ColorRowDoesNothing(const DrawContext2D* context) { return context->table.ColorRow == ColorNone; }

// Returns 0 with all three stages set, or 1 for a combination it cannot draw. On 1 some stages may
// already be set, so the table must not be used then. It also changes the run flags for a colour
// key.
int32_t ChoosePipeline(DrawContext2D* c, bool transformed, uint32_t processorFlags) {
  DrawContext2DTable& table = c->table;
  uint32_t& f = c->runFlags;
  const ImageBufferView& src = c->sourceView;
  int32_t s = src.nBitsPerPixel;
  int32_t d = c->target->nBitsPerPixel;
  int32_t t = c->transparency;
  bool mmx = (processorFlags & PROCESSOR_MMX) != 0;
  bool sse = (processorFlags & PROCESSOR_SSE) != 0;
  // Set before the writer is chosen, because the test for opaque rows below reads it.
  c->fetchAlpha = (src.nFormatType & IMAGE_FORMAT_ALPHA) ? 0 : 0xFF000000u;
  if (s == 8 && !(f & DRAW_COVERAGE_MASK) && src.pPalette == nullptr) return 1;

  // FetchRow.
  if (!transformed) {
    switch (s) {
      case 32: table.FetchRow = sse ? Fetch32Sse : Fetch32; break;
      case 24: table.FetchRow = Fetch24; break;
      case 16: table.FetchRow = Fetch16; break;
      case 8: table.FetchRow = (f & DRAW_COVERAGE_MASK) ? FetchCoverage : FetchPalette; break;
      default: return 1;
    }
  } else {
    switch (s) {
      case 32:
        // Smooth sampling exists only for 32-bit sources; the other depths take the nearest pixel
        // even when DRAW_SMOOTH is set.
        table.FetchRow = (mmx && (f & DRAW_SMOOTH) && !(f & DRAW_NO_SMOOTH)) ? Bilinear32Sse : Nearest32;
        break;
      case 24: table.FetchRow = Nearest24; break;
      case 16: table.FetchRow = Nearest16; break;
      case 8: table.FetchRow = (f & DRAW_COVERAGE_MASK) ? NearestCoverage : NearestPalette; break;
      default: return 1;
    }
  }

  // ColorRow.
  uint32_t op = (f >> 16) & 0xFF;
  // The MMX formulas apply only to 32-bit targets, so the same colour operation on a target of
  // another depth runs the plain ones.
  bool colorMmx = d == 32 && mmx;
  switch (op) {
    case DRAW_COLOR_ADD: table.ColorRow = colorMmx ? ColorAddMmxForm : ColorAdd; break;
    case DRAW_COLOR_MULTIPLY: table.ColorRow = colorMmx ? ColorMultiplyMmxForm : ColorMultiply; break;
    case DRAW_COLOR_PREMULTIPLY: table.ColorRow = colorMmx ? ColorPremultiplyMmxForm : ColorPremultiply; break;
    case DRAW_COLOR_KEY:
      table.ColorRow = ColorKey;
      f |= DRAW_BLEND_ALPHA;
      break;
    // An unknown operation counts as none. Clearing op matters below, where it decides which stage
    // applies the transparency.
    default: op = 0; table.ColorRow = ColorNone; break;
  }

  uint32_t mode = f >> 24;
  if (mode == 0) {
    // The transparency is applied once: ColorRow fades when there is a colour operation and the
    // writer gets 0, otherwise the writer gets all of it.
    c->writeTransparency = op != 0 ? 0 : t;
    if (op != 0) BuildToneTable(c->toneTable1, -t, 0);
    int32_t wt = c->writeTransparency;
    bool depthTest = (f & DRAW_DEPTH_TEST) != 0;
    if (d == 32 && sse) {
      // Opaque sources fetch pixels of alpha 255 (palette images may fetch a key as 0).
      bool opaqueRows = op == 0 && !(f & DRAW_COVERAGE_MASK) && (s == 24 || s == 16 || (s == 32 && c->fetchAlpha != 0));
      // The order of the tests sets the priority. The depth writer comes first because it also
      // handles transparency, and a transparent draw blends even without DRAW_BLEND_ALPHA. The
      // plain copy is left for draws that need none of these.
      table.WriteRow = depthTest     ? Depth32Sse
                       : wt > 0      ? (opaqueRows ? TransparencyOpaque32Sse : Transparency32Sse)
                       : (f & DRAW_BLEND_ALPHA) ? Over32Sse
                                                : Copy32Sse;
      return 0;
    }
    if (wt > 0 || depthTest) BuildTransparencyTables(c, wt, true);
    if (d == 32) {
      table.WriteRow = depthTest ? DepthWrite<4> : wt > 0 ? Transparency32 : (f & DRAW_BLEND_ALPHA) ? (mmx ? Over32Sse : Over32) : Copy32;
    } else if (d == 24) {
      table.WriteRow = depthTest ? DepthWrite<3> : wt > 0 ? Transparency24 : (f & DRAW_BLEND_ALPHA) ? Over24 : Copy24;
    } else if (d == 8) {
      table.WriteRow = Grey8;
    } else {
      return 1;
    }
    return 0;
  }

  if (d != 32) return 1;
  c->writeTransparency = 0;
  // In the blend modes the fade belongs to ColorRow. With a colour operation ColorRow already
  // fades, so this stage is set only when there is none.
  if (t > 0 && op == 0) {
    if (mmx) {
      table.ColorRow = ColorTransparencySse;
    } else {
      BuildTransparencyTables(c, t, false);
      table.ColorRow = ColorTransparency;
    }
  }
  // Only the plain fade is swapped for the one toward white; a colour operation chosen above keeps
  // its own fade.
  if (mode == DRAW_BLEND_MULTIPLY && (table.ColorRow == ColorTransparency || table.ColorRow == ColorTransparencySse)) {
    table.ColorRow = ColorTowardWhite;
  }
  switch (mode) {
    case DRAW_BLEND_ADD: table.WriteRow = mmx ? BlendSse<0> : BlendAddRow; break;
    case DRAW_BLEND_SUBTRACT: table.WriteRow = mmx ? BlendSse<1> : BlendSubtractRow; break;
    case DRAW_BLEND_MULTIPLY: table.WriteRow = mmx ? BlendSse<2> : BlendMultiplyRow; break;
    case DRAW_BLEND_DODGE: table.WriteRow = BlendDodgeRow; break;
    case DRAW_BLEND_FADE_ADD: table.WriteRow = BlendFadeAddRow; break;
    case DRAW_BLEND_ALPHA_ADD: table.WriteRow = BlendAlphaAddRow; break;
    // An unknown mode is refused only here, after the fetch and colour stages have been set.
    default: return 1;
  }
  return 0;
}

}  // namespace draw

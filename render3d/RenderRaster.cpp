// The rasteriser: a prepared record is scan-converted into row spans, and each span runs through a
// colour stage (colours, texels, depth into the span buffer), a write stage (depth test, blend, store)
// and an optional edge stage that smooths the span's two ends. Billboards go through the drawing
// context's transformed image draw. The row driver becomes FlushPending.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <emmintrin.h>

#include "base/Processor.h"
#include "graphics/ImageConvert.h"
#include "render3d/E3DPrimitive.h"
#include "render3d/RenderStages.h"

namespace {

// Read as a float this is 2 to the 127th, so ordinary positive depths compare as nearer than it.
constexpr uint32_t kEmptyDepthBits = 0x7F000000u;
constexpr double kPi = 3.14159265358979323846;

// The span buffer: pixels in pairs from an even x.
struct SpanPixels {
  // Textured stages replace the modulation with 255 - alpha, where 0 covers the background and 255
  // leaves it. The untextured stage leaves the modulation in place, and the filter write stages
  // then use that as the background weight.
  uint32_t weight[2];  // modulation of the pixel; the background weight after the colour stage
  uint32_t color[2];
  float depth[2];
};
static_assert(sizeof(SpanPixels) == 24, "a pixel pair takes 24 bytes");

// The work on one row, filled by RowDriver and handed through the stages. The target, depth and
// pixels pointers refer to x = 0 of the row, so they are indexed with absolute x and not with an
// offset from left.
struct SpanJob {
  int32_t y, left, right;
  // Coverage of the two end pixels as 16-bit fractions, 0 to 0xFFFF.
  uint32_t leftCoverage, rightCoverage;
  int32_t start[8], step[8];  // modulation B, G, R, spare, add B, G, R, spare in 9.7
  float bias;                 // processor set: the opaque depth bias or the filter tolerance of the span
  uint32_t* target;
  uint32_t* depth;
  SpanPixels* pixels;
  // The parts of the perspective terms that stay constant along the row; the colour stages add the
  // part that depends on x.
  double rowDenominator, rowU, rowV;
};

using ColorStage = void (*)(RenderContext3D*, SpanJob&);
using WriteStage = void (*)(RenderContext3D*, SpanJob&, int32_t right);
using EdgeStage = void (*)(RenderContext3D*, SpanJob&, int32_t right);

// x is absolute: pixel 5 is lane 1 of pair 2.
SpanPixels& PairOf(SpanJob& job, int32_t x) { return job.pixels[x >> 1]; }
uint32_t& WeightOf(SpanJob& job, int32_t x) { return PairOf(job, x).weight[x & 1]; }
uint32_t& ColorOf(SpanJob& job, int32_t x) { return PairOf(job, x).color[x & 1]; }
float& DepthOf(SpanJob& job, int32_t x) { return PairOf(job, x).depth[x & 1]; }
// For positive floats the bit patterns sort like the values, which lets the write stages compare
// depths as integers.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
float FloatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// Channel 0 is blue, 1 green, 2 red and 3 the top byte.
uint32_t Channel(uint32_t color, int c) { return (color >> (8 * c)) & 0xFF; }

// A texel index from a coordinate: rounded to nearest, ties to even, saturated.
int32_t TexelIndex(double v) {
  // The negated comparison also catches not-a-number, which gives index 0. Limiting the value
  // first matters because converting a double outside the int range is undefined.
  if (!(v > -1073741824.0)) return std::isnan(v) ? 0 : -1073741824;
  if (v > 1073741824.0) return 1073741824;
  return int32_t(std::nearbyint(v));
}

// The range of pixels the colour stage fills: from the even x at or left of the span's left end to
// the pair holding the pixel right of its right end.
void PixelRange(const SpanJob& job, int32_t* from, int32_t* to) {
  *from = job.left & ~1;
  *to = (job.right + 1) | 1;
}

// Colours interpolated along the span and the depth of the plane; the base of every colour stage.
void ColorUntextured(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  int32_t from, to;
  PixelRange(job, &from, &to);
  for (int32_t x = from; x <= to; ++x) {
    // Counting from 1 at the left end makes the last pixel of an unclipped span reach the right
    // end's colour. From 0 to 200 over 100 pixels the step is 255, so the first pixel gets 255 >>
    // 7 = 1 and the last 25500 >> 7 = 199.
    const int32_t i = x - job.left + 1;
    uint32_t m = 0, a = 0;
    for (int c = 0; c < 3; ++c) {
      const int32_t mv = std::clamp((job.start[c] + std::max(i, 0) * job.step[c]) >> 7, 0, 255);
      const int32_t av = std::clamp((job.start[4 + c] + std::max(i, 0) * job.step[4 + c]) >> 7, 0, 255);
      m |= uint32_t(mv) << (8 * c);
      a |= uint32_t(av) << (8 * c);
    }
    WeightOf(job, x) = m;
    ColorOf(job, x) = a;
    // The plane's equation along the pixel's ray: the denominator is linear in x, and depth is a
    // constant divided by it. That is why depth is computed for each pixel and not stepped like
    // the colours.
    const double den = s.denominator[0] * (double(x) - context->centreX) + job.rowDenominator;
    DepthOf(job, x) = float(s.depthNumerator / den);
  }
}

// kTile wraps coordinates instead of clamping them, kAlpha turns the texel's top byte into a
// background weight, kTextureB adds a second texel, and kCopy takes the texel without modulation.
template <bool kTile, bool kAlpha, bool kTextureB, bool kCopy>
void ColorTextured(RenderContext3D* context, SpanJob& job) {
  // Fills in modulation, add colour and depth first; the loop below reads the two colours and then
  // overwrites them with the final colour and weight.
  ColorUntextured(context, job);
  const RenderRasterState3D& s = context->raster;
  const RenderTexture3D& A = s.textureA;
  const RenderTexture3D& B = s.textureB;
  int32_t from, to;
  PixelRange(job, &from, &to);
  for (int32_t x = from; x <= to; ++x) {
    const double dx = double(x) - context->centreX;
    const double den = s.denominator[0] * dx + job.rowDenominator;
    int32_t u = TexelIndex((s.uNumerator[0] * dx + job.rowU) / den);
    int32_t v = TexelIndex((s.vNumerator[0] * dx + job.rowV) / den);
    int32_t ua, va;
    if (kTile) {
      // The mask wraps negative coordinates as well: with a mask of 63, u = -1 becomes 63 and u =
      // 70 becomes 6.
      ua = u & A.widthMask, va = v & A.heightMask;
    } else {
      ua = std::clamp(u, 0, A.width - 1), va = std::clamp(v, 0, A.height - 1);
    }
    const uint32_t texel = reinterpret_cast<const uint32_t*>(A.rows[va])[ua];
    const uint32_t m = WeightOf(job, x), add = ColorOf(job, x);
    uint32_t color = 0;
    if (kCopy) {
      color = texel & 0xFFFFFF;
    } else {
      // Full modulation passes the texel through, because the scaled form would darken it: (255 x
      // 255) >> 8 is 254.
      const bool full = (m & 0xFFFFFF) == 0xFFFFFF;
      for (int c = 0; c < 3; ++c) {
        const uint32_t t = Channel(texel, c);
        color |= std::min<uint32_t>(255, Channel(add, c) + (full ? t : (t * Channel(m, c)) >> 8)) << (8 * c);
      }
    }
    if (kTextureB) {
      // The second texture shares u and v but wraps them with its own masks. Its texel is scaled
      // by weightB / 256 and added with saturation, so 200 at a weight of 128 adds 100.
      const uint32_t tb = reinterpret_cast<const uint32_t*>(B.rows[v & B.heightMask])[u & B.widthMask];
      uint32_t mixed = 0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t b = s.weightB == 256 ? Channel(tb, c) : (Channel(tb, c) * uint32_t(s.weightB)) >> 8;
        mixed |= std::min<uint32_t>(255, Channel(color, c) + b) << (8 * c);
      }
      color = mixed;
    }
    ColorOf(job, x) = color;
    // Opacity turned into background weight: alpha 255 gives 0 and alpha 0 gives 255, repeated in
    // the three colour bytes. Without alpha the weight is 0.
    const uint32_t w = kAlpha ? 255 - (texel >> 24) : 0;
    WeightOf(job, x) = w | (w << 8) | (w << 16);
  }
}

// Haze of planes after the colour stage.
void ApplyHaze(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  for (int32_t x = job.left; x <= job.right; ++x) {
    // The density already carries a factor of 256, so h = 256 means full haze. The test below
    // skips zero, negative and not-a-number results.
    const double h = std::nearbyint(double(DepthOf(job, x)) * s.hazeDensity);
    if (!(h > 0)) continue;
    if (h >= 256) {
      ColorOf(job, x) = s.hazeColor & 0xFFFFFF;
      continue;
    }
    // The share of the colour that stays, in 128ths. For h = 64 it is 96, so a channel of 200 in
    // haze 100 becomes 100 + ((100 x 96) >> 7) = 175.
    const int32_t keep = (256 - int32_t(h)) >> 1;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      const int32_t haze = int32_t(Channel(s.hazeColor, c)), color = int32_t(Channel(ColorOf(job, x), c));
      out |= uint32_t(haze + (((color - haze) * keep) >> 7)) << (8 * c);
    }
    ColorOf(job, x) = out;
  }
}

// How much nearer a blended pixel has to be than the stored depth: twice the depth change within
// its pair, but at least 1/512 of the depth. On a flat surface at depth 1024 that is 2, so a
// stored 1025 rejects the pixel and 1027 lets it pass.
float Tolerance(SpanJob& job, int32_t x) {
  const SpanPixels& pair = PairOf(job, x);
  return std::max(2.0f * std::fabs(pair.depth[0] - pair.depth[1]), std::ldexp(pair.depth[0], -9));
}

void WriteOpaqueDepth(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) {
    const uint32_t z = Bits(DepthOf(job, x));
    // Equal depths pass, so of two polygons at the same depth the later one shows. A negative
    // depth has its top bit set and fails as a large unsigned number.
    if (z <= job.depth[x]) {
      job.target[x] = ColorOf(job, x);
      job.depth[x] = z;
    }
  }
}

void WriteOpaque(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) job.target[x] = ColorOf(job, x);
}

// Mixes through the two tone tables prepared for the record and keeps the background's top byte.
// With t = 64, a background of 100 gives 25 and a colour of 200 gives 150, together 175.
uint32_t BlendTransparency(const RenderRasterState3D& s, uint32_t background, uint32_t color) {
  uint32_t out = background & 0xFF000000u;
  for (int c = 0; c < 3; ++c)
    out |= std::min<uint32_t>(255, s.backgroundTone[Channel(background, c)] + s.colorTone[Channel(color, c)]) << (8 * c);
  return out;
}

template <bool kAlphaTest>
void WriteTransparency(RenderContext3D* context, SpanJob& job, int32_t right) {
  const RenderRasterState3D& s = context->raster;
  for (int32_t x = job.left; x <= right; ++x) {
    // The weight is 255 - alpha, so bit 7 is set for alpha 127 and below; such pixels leave both
    // colour and depth untouched.
    if (kAlphaTest && (WeightOf(job, x) & 0x808080) != 0) continue;
    const float z = DepthOf(job, x);
    if (!(z + Tolerance(job, x) < FloatOf(job.depth[x]))) continue;
    // The blended surface writes its depth too, so what is drawn later behind it is hidden.
    job.depth[x] = Bits(z);
    job.target[x] = BlendTransparency(s, job.target[x], ColorOf(job, x));
  }
}

// Texels that pass the alpha test are treated as opaque: no blending and no depth tolerance, with
// equal depths passing as in WriteOpaqueDepth.
void WriteAlphaTest(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) {
    if ((WeightOf(job, x) & 0x808080) != 0) continue;
    const uint32_t z = Bits(DepthOf(job, x));
    if (z <= job.depth[x]) {
      job.target[x] = ColorOf(job, x);
      job.depth[x] = z;
    }
  }
}

// Allows a few steps below 255 in the weight, so nearly clear pixels count as clear. The filter
// stages then leave the depth alone, and a clear part of a texture does not hide what is drawn
// later.
bool ShowsNothing(uint32_t weight, uint32_t color) {
  return (color & 0xFFFFFF) == 0 && Channel(weight, 0) >= 252 && Channel(weight, 1) >= 252 && Channel(weight, 2) >= 252;
}

void WriteFilter(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) {
    const float z = DepthOf(job, x);
    if (!(z + Tolerance(job, x) < FloatOf(job.depth[x]))) continue;
    const uint32_t w = WeightOf(job, x) & 0xFFFFFF, color = ColorOf(job, x);
    // A weight of 0 leaves nothing of the background, so the colour is stored without blending.
    if (w == 0) {
      job.target[x] = color;
      job.depth[x] = Bits(z);
      continue;
    }
    if (ShowsNothing(w, color)) continue;
    job.depth[x] = Bits(z);
    const uint32_t b = job.target[x];
    // The background is scaled by (w + 1) / 256, so 255 keeps it exactly and 127 halves it. The
    // colour is added unscaled, which means a texture's colours count as already multiplied by
    // their alpha.
    uint32_t out = b & 0xFF000000u;
    for (int c = 0; c < 3; ++c)
      out |= std::min<uint32_t>(255, ((Channel(b, c) * (Channel(w, c) + 1)) >> 8) + Channel(color, c)) << (8 * c);
    job.target[x] = out;
  }
}

void WriteFilterTransparency(RenderContext3D* context, SpanJob& job, int32_t right) {
  const RenderRasterState3D& s = context->raster;
  for (int32_t x = job.left; x <= right; ++x) {
    const float z = DepthOf(job, x);
    if (!(z + Tolerance(job, x) < FloatOf(job.depth[x]))) continue;
    const uint32_t w = WeightOf(job, x), color = ColorOf(job, x);
    if (ShowsNothing(w, color)) continue;
    job.depth[x] = Bits(z);
    const uint32_t b = job.target[x];
    uint32_t out = b & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      // The filter's effect on the background is reduced by the transparency as well. With w = 0
      // and t = 128 about half of the background stays instead of none, and half of the colour is
      // added.
      const uint32_t keep = 255 - s.colorTone[255 - Channel(w, c)];
      out |= std::min<uint32_t>(255, ((Channel(b, c) * keep) >> 8) + s.colorTone[Channel(color, c)]) << (8 * c);
    }
    job.target[x] = out;
  }
}

// Moves the background towards the colour by weight / 256: from 100 towards 200 with weight 64
// gives 125. The background's top byte is kept.
uint32_t BlendEdge(uint32_t background, uint32_t color, int32_t weight) {
  uint32_t out = background & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const int32_t b = int32_t(Channel(background, c));
    out |= uint32_t(b + (((int32_t(Channel(color, c)) - b) * weight) >> 8)) << (8 * c);
  }
  return out;
}

// Softens a span by mixing its end colours into the pixel just outside each end. Runs after the
// write stage, because it looks at the depths stored there.
void EdgeSmooth(RenderContext3D* context, SpanJob& job, int32_t right) {
  if (right <= job.left) return;  // at most one pixel left after shortening
  const RenderRasterState3D& s = context->raster;
  // The depth comparison tells whether the write stage stored this end pixel; if something nearer
  // hid it, the neighbour is left alone. The weight is the inverse of the coverage, so 0x4000
  // gives 191 of 256.
  if (job.left > s.clipLeft && job.depth[job.left] == Bits(DepthOf(job, job.left)))
    job.target[job.left - 1] =
        BlendEdge(job.target[job.left - 1], ColorOf(job, job.left), int32_t((0xFFFF - job.leftCoverage) >> 8));
  // RowDriver has already taken one pixel off the right, so right + 1 is the span's own last
  // pixel, mixed in by its coverage. A span cut off at the clip edge gets no smoothing there.
  if (right < s.clipRight && job.depth[right] == Bits(DepthOf(job, right)))
    job.target[right + 1] = BlendEdge(job.target[right + 1], ColorOf(job, right), int32_t(job.rightCoverage >> 8));
}

// ---- the processor set: colours in packed 16-bit words with saturation, depths and texture
// coordinates four-wide in single precision, reciprocal estimates, its own depth rules

// Four words of one field of the pixel pairs p[0] and p[1] (four pixels from an even x).
template <size_t kField>
__m128i PairWords(const SpanPixels* p) {
  // Gathers 8 bytes from each of two neighbouring 24-byte pairs. It reads p[1] even when the span
  // ends in p[0], so the row buffer needs room past the last pair.
  const auto* base = reinterpret_cast<const uint8_t*>(p) + kField;
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + sizeof(SpanPixels))));
}
__m128i QuadWeights(const SpanPixels* p) { return PairWords<offsetof(SpanPixels, weight)>(p); }
__m128i QuadColors(const SpanPixels* p) { return PairWords<offsetof(SpanPixels, color)>(p); }
__m128 QuadDepths(const SpanPixels* p) { return _mm_castsi128_ps(PairWords<offsetof(SpanPixels, depth)>(p)); }

// Four colours from any x.
__m128i ColorsAt(const SpanJob& job, int32_t x) {
  const SpanPixels* p = job.pixels + (x >> 1);
  const __m128i v = QuadColors(p);
  // For an odd x the four colours touch three pairs. With x = 5, shifting drops pixel 4 and keeps
  // 5, 6 and 7, and pixel 8 comes from the pair after next.
  if ((x & 1) == 0) return v;
  const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[2].color));
  return _mm_or_si128(_mm_srli_si128(v, 4), _mm_slli_si128(next, 12));
}

__m128i Load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Clears the sign bits.
__m128 Abs4(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// from + floor((to - from) x k / 128) in 16-bit lanes, k at most 128 and the bytes 0..255.
__m128i Lerp7(__m128i from, __m128i to, __m128i k) {
  // The largest product, 255 x 128 = 32640, still fits a signed 16-bit lane, which is why these
  // weights have 7 bits and not 8.
  return _mm_add_epi16(from, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(to, from), k), 7));
}
// The same for the sixteen bytes of four colours.
__m128i Lerp7Bytes(__m128i from, __m128i to, __m128i k) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(Lerp7(_mm_unpacklo_epi8(from, zero), _mm_unpacklo_epi8(to, zero), k),
                          Lerp7(_mm_unpackhi_epi8(from, zero), _mm_unpackhi_epi8(to, zero), k));
}
// Two colour words as eight 16-bit lanes.
__m128i Widen2(uint32_t a, uint32_t b) {
  return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b))),
                           _mm_setzero_si128());
}

// 1 / d: an estimate r1 refined once with the estimate 2 - d r1 of 1 / (d r1).
__m128 Reciprocal4(__m128 d) {
  // The refinement roughly squares the relative error of the hardware estimate. A divisor of 0
  // ends as not-a-number, since 0 is multiplied by infinity.
  const __m128 r1 = _mm_rcp_ps(d);
  return _mm_mul_ps(r1, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(d, r1)));
}

// The 9.7 gradients of a span: modulation B, G, R, spare, then add B, G, R, spare.
__m128i GradientStart(const SpanJob& job) {
  const int32_t* v = job.start;
  // The narrowing keeps the values: a channel starts at no more than 255 x 128 = 32640, and
  // RowDriver clamps starts moved by clipping to the 16-bit range.
  return _mm_setr_epi16(int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3]), int16_t(v[4]), int16_t(v[5]),
                        int16_t(v[6]), int16_t(v[7]));
}
__m128i GradientStep(const SpanJob& job) {
  const int32_t* v = job.step;
  return _mm_setr_epi16(int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3]), int16_t(v[4]), int16_t(v[5]),
                        int16_t(v[6]), int16_t(v[7]));
}
// The gradients of the first pair, from the even x at or left of the span's left end. The left end
// keeps its own start value: the pixel before it is a step back, and stepping forward from a value
// saturated there would not come back to the start.
struct GradientWalk {
  __m128i first, second, step;
  // Moves on by two pixels. The second value builds on the new first one, so the order of the two
  // statements matters.
  void Advance() {
    first = _mm_adds_epi16(second, step);
    second = _mm_adds_epi16(first, step);
  }
};
GradientWalk FirstPair(const SpanJob& job, int32_t from) {
  const __m128i start = GradientStart(job), step = GradientStep(job);
  if (from < job.left) return GradientWalk{_mm_subs_epi16(start, step), start, step};
  return GradientWalk{start, _mm_adds_epi16(start, step), step};
}

// x + 0, 1, 2, 3 less the centre, as floats.
__m128 Offsets4(int32_t x, float centre) {
  return _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))),
                    _mm_set1_ps(centre));
}

// Four depths into the pairs from an even x; the second pair only when it lies inside the range.
void StoreDepths(SpanJob& job, int32_t x, int32_t to, __m128 z) {
  _mm_storel_pi(reinterpret_cast<__m64*>(PairOf(job, x).depth), z);
  if (x + 2 <= to) _mm_storeh_pi(reinterpret_cast<__m64*>(PairOf(job, x + 2).depth), z);
}

// Colours start at the left end's value; depths are taken at the pixel's centre in x.
void SseColorUntextured(RenderContext3D* context, SpanJob& job) {
  // Fills the same fields as ColorUntextured in two passes: weights and colours pair by pair, then
  // depths four at a time.
  const RenderRasterState3D& s = context->raster;
  int32_t from, to;
  PixelRange(job, &from, &to);
  GradientWalk g = FirstPair(job, from);
  // The 16 bytes written for a pair are its weights and colours, leaving the depths behind them
  // untouched. Packing with unsigned saturation also clamps the channels to 0..255.
  for (SpanPixels* p = job.pixels + (from >> 1); p <= job.pixels + (to >> 1); ++p, g.Advance()) {
    // m0 a0 m1 a1 becomes the pair's two weights, then its two colours.
    const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(g.first, 7), _mm_srai_epi16(g.second, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p->weight), _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  const __m128 d0 = _mm_set1_ps(float(s.denominator[0])), row = _mm_set1_ps(float(job.rowDenominator));
  const __m128 numerator = _mm_set1_ps(float(s.depthNumerator)), half = _mm_set1_ps(0.5f);
  for (int32_t x = from; x <= to; x += 4) {
    const __m128 den = _mm_add_ps(_mm_mul_ps(d0, _mm_add_ps(Offsets4(x, context->centreX), half)), row);
    StoreDepths(job, x, to, _mm_mul_ps(numerator, Reciprocal4(den)));
  }
}

// The four texels of two-by-two filtering mixed with 15-bit fractions, as four 16-bit lanes.
__m128i Bilinear(const RenderTexture3D& t, int32_t U, int32_t V, bool tile) {
  // U and V are 16.16 fixed point, and the shift rounds down. U = 0x28000 lies halfway between
  // columns 2 and 3, and its fraction becomes 0x4000 in 15 bits.
  const int32_t iu = U >> 16, iv = V >> 16;
  int32_t c0 = iu, c1 = iu + 1, r0 = iv, r1 = iv + 1;
  if (tile) {
    c0 &= t.widthMask, c1 &= t.widthMask, r0 &= t.heightMask, r1 &= t.heightMask;
  } else {
    // Below 0 both columns (rows) clamp to 0.
    c0 = std::clamp(c0, 0, t.width - 1), c1 = std::clamp(c1, 0, t.width - 1);
    r0 = std::clamp(r0, 0, t.height - 1), r1 = std::clamp(r1, 0, t.height - 1);
  }
  const uint32_t* top = reinterpret_cast<const uint32_t*>(t.rows[r0]);
  const uint32_t* bottom = reinterpret_cast<const uint32_t*>(t.rows[r1]);
  // Low lanes hold the upper row and high lanes the lower one, so one horizontal mix serves both
  // rows before the vertical mix joins them. The result stands in the low four lanes.
  const __m128i left = Widen2(top[c0], bottom[c0]), right = Widen2(top[c1], bottom[c1]);
  const __m128i fu = _mm_set1_epi16(int16_t((U & 0xFFFF) >> 1)), fv = _mm_set1_epi16(int16_t((V & 0xFFFF) >> 1));
  // (d x f) >> 15 as the high word of 2 d x f; 2 d fits 16 bits.
  const __m128i rows = _mm_add_epi16(left, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(right, left), 1), fu));
  const __m128i lower = _mm_unpackhi_epi64(rows, rows);
  return _mm_add_epi16(rows, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(lower, rows), 1), fv));
}

// Repeats 255 - alpha in all four bytes: alpha 192 gives 0x3F3F3F3F.
uint32_t AlphaWeight(uint32_t texel) { return (255 - (texel >> 24)) * 0x01010101u; }

template <bool kTile, bool kAlpha, bool kTextureB, bool kBilinear>
void SseColorTextured(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  const RenderTexture3D& A = s.textureA;
  const RenderTexture3D& B = s.textureB;
  int32_t from, to;
  PixelRange(job, &from, &to);
  GradientWalk g = FirstPair(job, from);
  const __m128 d0 = _mm_set1_ps(float(s.denominator[0])), dRow = _mm_set1_ps(float(job.rowDenominator));
  const __m128 u0 = _mm_set1_ps(float(s.uNumerator[0])), uRow = _mm_set1_ps(float(job.rowU));
  const __m128 v0 = _mm_set1_ps(float(s.vNumerator[0])), vRow = _mm_set1_ps(float(job.rowV));
  const __m128 numerator = _mm_set1_ps(float(s.depthNumerator));
  const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  // Clamped mode: columns 0..width - 1 and rows 0..height - 1 in 16-bit lanes (u in the low four).
  const __m128i limits = _mm_setr_epi16(
      int16_t(std::min(A.width - 1, 32767)), int16_t(std::min(A.width - 1, 32767)), int16_t(std::min(A.width - 1, 32767)),
      int16_t(std::min(A.width - 1, 32767)), int16_t(std::min(A.height - 1, 32767)), int16_t(std::min(A.height - 1, 32767)),
      int16_t(std::min(A.height - 1, 32767)), int16_t(std::min(A.height - 1, 32767)));
  const __m128i weightB = _mm_set1_epi16(int16_t(s.weightB));
  const __m128i zero = _mm_setzero_si128();
  // Aligned because the index vectors are written with aligned stores.
  alignas(16) int32_t us[4], vs[4], ub[4], vb[4];
  for (int32_t x = from; x <= to; x += 4) {
    const __m128 dx = Offsets4(x, context->centreX);
    const __m128 inv = Reciprocal4(_mm_add_ps(_mm_mul_ps(d0, dx), dRow));
    StoreDepths(job, x, to, _mm_mul_ps(numerator, inv));
    // Saturated to 16 bits and rounded to nearest, ties to even (not-a-number becomes -32768).
    __m128 u = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(u0, dx), uRow), inv);
    __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(v0, dx), vRow), inv);
    // Besides limiting the index, this range lets the coordinate be multiplied by 65536 for the
    // bilinear form and still fit a signed 32-bit integer. The operand order matters: the maximum
    // returns its second operand for not-a-number.
    u = _mm_min_ps(_mm_max_ps(u, low), high);
    v = _mm_min_ps(_mm_max_ps(v, low), high);
    if (kBilinear) {
      const __m128 scale = _mm_set1_ps(65536.0f);
      _mm_store_si128(reinterpret_cast<__m128i*>(us), _mm_cvtps_epi32(_mm_mul_ps(u, scale)));
      _mm_store_si128(reinterpret_cast<__m128i*>(vs), _mm_cvtps_epi32(_mm_mul_ps(v, scale)));
    } else {
      const __m128i ui = _mm_cvtps_epi32(u), vi = _mm_cvtps_epi32(v);
      if (kTile) {
        _mm_store_si128(reinterpret_cast<__m128i*>(us), _mm_and_si128(ui, _mm_set1_epi32(A.widthMask)));
        _mm_store_si128(reinterpret_cast<__m128i*>(vs), _mm_and_si128(vi, _mm_set1_epi32(A.heightMask)));
      } else {
        // Packing u and v into one register clamps both with a single pair of operations. The
        // results are not negative, so interleaving with zero widens them back to 32 bits.
        const __m128i both = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(ui, vi), zero), limits);
        _mm_store_si128(reinterpret_cast<__m128i*>(us), _mm_unpacklo_epi16(both, zero));
        _mm_store_si128(reinterpret_cast<__m128i*>(vs), _mm_unpackhi_epi16(both, zero));
      }
      if (kTextureB) {
        _mm_store_si128(reinterpret_cast<__m128i*>(ub), _mm_and_si128(ui, _mm_set1_epi32(B.widthMask)));
        _mm_store_si128(reinterpret_cast<__m128i*>(vb), _mm_and_si128(vi, _mm_set1_epi32(B.heightMask)));
      }
    }
    // The range consists of whole pairs, so this is 4, or 2 in the last group.
    const int32_t lanes = std::min(4, to - x + 1);
    for (int32_t k = 0; k < lanes; k += 2) {
      SpanPixels& pair = PairOf(job, x + k);
      uint32_t texel[2];
      __m128i T;
      if (kBilinear) {
        const __m128i t0 = Bilinear(A, us[k], vs[k], kTile), t1 = Bilinear(A, us[k + 1], vs[k + 1], kTile);
        T = _mm_unpacklo_epi64(t0, t1);
        const __m128i bytes = _mm_packus_epi16(T, T);
        texel[0] = uint32_t(_mm_cvtsi128_si32(bytes));
        texel[1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
      } else {
        for (int i = 0; i < 2; ++i) texel[i] = reinterpret_cast<const uint32_t*>(A.rows[vs[k + i]])[us[k + i]];
        T = Widen2(texel[0], texel[1]);
      }
      // Regrouped so that m holds the modulation of both pixels and a their add colours. The walk
      // advances once per pair, in step with k.
      const __m128i m = _mm_unpacklo_epi64(g.first, g.second), a = _mm_unpackhi_epi64(g.first, g.second);
      g.Advance();
      // floor(T x m / 32768) as the high word of 2 T x m, plus the add colour's byte.
      __m128i value = _mm_adds_epi16(_mm_mulhi_epi16(_mm_slli_epi16(T, 1), m), _mm_srai_epi16(a, 7));
      if (kTextureB) {
        const uint32_t* rowB0 = reinterpret_cast<const uint32_t*>(B.rows[vb[k]]);
        const uint32_t* rowB1 = reinterpret_cast<const uint32_t*>(B.rows[vb[k + 1]]);
        const __m128i TB = Widen2(rowB0[ub[k]], rowB1[ub[k + 1]]);
        // Unsigned high multiplication, because a texel shifted by 8 no longer fits a signed lane.
        // A texel of 200 at weight 128 gives (51200 x 128) >> 16 = 100.
        value = _mm_adds_epi16(value, _mm_mulhi_epu16(_mm_slli_epi16(TB, 8), weightB));
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pair.color), _mm_packus_epi16(value, value));
      // Textures without alpha leave the weights unwritten: no write stage used with them reads them.
      if (kAlpha) pair.weight[0] = AlphaWeight(texel[0]), pair.weight[1] = AlphaWeight(texel[1]);
    }
  }
}

// Haze with the weight h / 2 in 7 bits: h = 256 gives the haze colour, h = 0 the colour.
void SseApplyHaze(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  const __m128 density = _mm_set1_ps(s.hazeDensity), top = _mm_set1_ps(256.0f), none = _mm_setzero_ps();
  const __m128i haze = Widen2(s.hazeColor, s.hazeColor), zero = _mm_setzero_si128();
  // Works on whole pairs, so the pixel just outside an end of the span may be hazed in the span
  // buffer as well.
  for (int32_t x = job.left & ~1; x <= job.right; x += 2) {
    SpanPixels& pair = PairOf(job, x);
    const __m128 z = _mm_loadl_pi(none, reinterpret_cast<const __m64*>(pair.depth));
    // Clamped to 0..256 and then halved to 0..128, the weight range of Lerp7. Taking the maximum
    // with zero as second operand turns not-a-number into no haze.
    __m128i h = _mm_srli_epi32(_mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(z, density), none), top)), 1);
    h = _mm_packs_epi32(h, h);                    // h0 h1 h0 h1 ...
    h = _mm_unpacklo_epi32(_mm_unpacklo_epi16(h, h), _mm_unpacklo_epi16(h, h));  // h0 x4, h1 x4
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair.color)), zero);
    const __m128i out = Lerp7(c, haze, h);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pair.color), _mm_packus_epi16(out, out));
  }
}

// Runs a write kernel over the span in groups of four pixels from the even x at or left of its left
// end, so that each group is two whole pixel pairs. Lanes outside the span are masked off, and a group
// that reaches past either end works on a copy of its target and depth words: nothing outside the span
// is read or written.
template <class Kernel>
void ForEachQuad(SpanJob& job, int32_t right, const Kernel& kernel) {
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  for (int32_t g = job.left & ~1; g <= right; g += 4) {
    const SpanPixels* p = job.pixels + (g >> 1);
    if (g >= job.left && g + 3 <= right) {
      kernel(p, job.target + g, job.depth + g, _mm_set1_epi32(-1));
      continue;
    }
    const __m128i x = _mm_add_epi32(_mm_set1_epi32(g), lane);
    // With left = 5 and right = 9 the groups start at 4 and 8: the first has lanes 1 to 3 inside,
    // the second lanes 0 and 1.
    const __m128i inside = _mm_andnot_si128(_mm_cmplt_epi32(x, _mm_set1_epi32(job.left)),
                                            _mm_cmplt_epi32(x, _mm_set1_epi32(right + 1)));
    // Lanes outside the span hold zeros here; the kernel may compute with them, but the copy back
    // skips them.
    alignas(16) uint32_t target[4] = {}, depth[4] = {};
    const int32_t first = std::max(g, job.left), last = std::min(g + 3, right);
    for (int32_t i = first; i <= last; ++i) target[i - g] = job.target[i], depth[i - g] = job.depth[i];
    kernel(p, target, depth, inside);
    for (int32_t i = first; i <= last; ++i) job.target[i] = target[i - g], job.depth[i] = depth[i - g];
  }
}

// The depth change from one row to the next at depth z1. Depth is the numerator divided by a
// denominator linear in y, so its derivative has the size z1 squared times the y term over the
// numerator.
float RowSlope(RenderContext3D* context, float z1) {
  const RenderRasterState3D& s = context->raster;
  return float(double(z1) * z1 * std::fabs(s.denominator[1]) / std::fabs(s.depthNumerator));
}

// Depths compare as signed 32-bit words here: the order of the floats for positive depths.
void SseWriteOpaqueDepth(RenderContext3D* context, SpanJob& job, int32_t right) {
  const SpanPixels& first = PairOf(job, job.left);
  // One bias for the whole span, taken from its first pair: twice the depth step in x plus the
  // step to the next row. It stays in the job because SseEdgeSmooth has to repeat the same sum.
  job.bias = 2.0f * std::fabs(first.depth[0] - first.depth[1]) + RowSlope(context, first.depth[1]);
  const __m128 bias = _mm_set1_ps(job.bias);
  ForEachQuad(job, right, [bias](const SpanPixels* p, uint32_t* target, uint32_t* depth, __m128i lanes) {
    const __m128i z = _mm_castps_si128(_mm_add_ps(QuadDepths(p), bias));
    const __m128i stored = Load4(depth);
    // A strict comparison, and the biased depth is what gets stored below. Drawing the same span
    // again at the same depth therefore fails, unlike in WriteOpaqueDepth, where equal depths
    // pass.
    const __m128i pass = _mm_and_si128(lanes, _mm_cmplt_epi32(z, stored));
    Store4(target, Select(pass, QuadColors(p), Load4(target)));
    Store4(depth, Select(pass, z, stored));
  });
}

// Long spans bypass the cache.
void SseWriteOpaque(RenderContext3D*, SpanJob& job, int32_t right) {
  int32_t x = job.left;
  // The streaming store needs a 16-byte aligned address, so single pixels are written until the
  // target reaches one. The loops below finish the remaining pixels, and RowDriver issues the
  // fence after the last row.
  if (right - job.left + 1 >= 64) {
    for (; x <= right && (reinterpret_cast<uintptr_t>(job.target + x) & 15) != 0; ++x) job.target[x] = ColorOf(job, x);
    for (; x + 3 <= right; x += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(job.target + x), ColorsAt(job, x));
  }
  for (; x + 3 <= right; x += 4) Store4(job.target + x, ColorsAt(job, x));
  for (; x <= right; ++x) job.target[x] = ColorOf(job, x);
}

// 1.00125 z + 3.5 |z0 - z1| < stored, as floats; z0 and z1 the depths of the pixel's pair.
__m128i TransparencyDepthPasses(__m128 z, __m128i stored) {
  // The shuffle swaps the two depths within each pair, so both pixels of a pair get the same
  // spread. On a flat surface at depth 800 the left side is 801: a stored 802 lets the pixel pass
  // and 800 does not.
  const __m128 spread = Abs4(_mm_sub_ps(z, _mm_shuffle_ps(z, z, _MM_SHUFFLE(2, 3, 0, 1))));
  const __m128 lhs = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.00125f), z), _mm_mul_ps(_mm_set1_ps(3.5f), spread));
  return _mm_castps_si128(_mm_cmplt_ps(lhs, _mm_castsi128_ps(stored)));
}

// No weight byte of B, G, R with bit 7 set.
__m128i AlphaTestPasses(__m128i weights) {
  return _mm_cmpeq_epi32(_mm_and_si128(weights, _mm_set1_epi32(0x808080)), _mm_setzero_si128());
}

template <bool kDepth, bool kAlphaTest>
void SseWriteTransparency(RenderContext3D* context, SpanJob& job, int32_t right) {
  // The background's share in 128ths: t = 64 gives 32, a quarter of the background. Halving drops
  // the lowest bit of t.
  const __m128i k = _mm_set1_epi16(int16_t(context->raster.transparency >> 1));
  ForEachQuad(job, right, [k](const SpanPixels* p, uint32_t* target, uint32_t* depth, __m128i lanes) {
    __m128i pass = lanes;
    if (kAlphaTest) pass = _mm_and_si128(pass, AlphaTestPasses(QuadWeights(p)));
    if (kDepth) {
      const __m128 z = QuadDepths(p);
      const __m128i stored = Load4(depth);
      pass = _mm_and_si128(pass, TransparencyDepthPasses(z, stored));
      // The depth is stored as it is, without the margin used in the test.
      Store4(depth, Select(pass, _mm_castps_si128(z), stored));
    }
    const __m128i b = Load4(target);
    Store4(target, Select(pass, Lerp7Bytes(QuadColors(p), b, k), b));
  });
}

void SseWriteAlphaTest(RenderContext3D*, SpanJob& job, int32_t right) {
  ForEachQuad(job, right, [](const SpanPixels* p, uint32_t* target, uint32_t* depth, __m128i lanes) {
    const __m128i z = _mm_castps_si128(QuadDepths(p));
    const __m128i stored = Load4(depth);
    // The depth test is strict and has no margin, and a failed alpha test leaves the depth as it
    // was.
    const __m128i pass = _mm_and_si128(_mm_and_si128(lanes, AlphaTestPasses(QuadWeights(p))), _mm_cmplt_epi32(z, stored));
    Store4(target, Select(pass, QuadColors(p), Load4(target)));
    Store4(depth, Select(pass, z, stored));
  });
}

// A weight of 255 and a colour of 0 in all of B, G and R: the pixel shows only the background.
__m128i ClearTexels(__m128i weights, __m128i colors) {
  const __m128i rgb = _mm_set1_epi32(0xFFFFFF);
  return _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(weights, rgb), rgb),
                       _mm_cmpeq_epi32(_mm_and_si128(colors, rgb), _mm_setzero_si128()));
}

// min(255, ((b x (w + 1)) >> 8) + c) for the bytes of eight 16-bit lanes.
__m128i Filter8(__m128i b, __m128i w, __m128i c) {
  // With w = 255 the factor is 256 and the background comes back unchanged; 200 with w = 127 gives
  // (51200 x 128) >> 16 = 100.
  const __m128i kept = _mm_mulhi_epu16(_mm_slli_epi16(b, 8), _mm_add_epi16(w, _mm_set1_epi16(1)));
  return _mm_adds_epu16(kept, c);
}

template <bool kDepth>
void SseWriteFilter(RenderContext3D* context, SpanJob& job, int32_t right) {
  float tolerance = 0;
  if (kDepth) {
    const SpanPixels& first = PairOf(job, job.left);
    // The margin combines 3.5 times the depth step in x, 1/4096 of the depth and 3.5 times the
    // step between rows, measured once at the span's first pair.
    tolerance = 3.5f * std::fabs(first.depth[0] - first.depth[1]) + std::ldexp(first.depth[0], -12) +
                3.5f * RowSlope(context, first.depth[1]);
  }
  const __m128 e = _mm_set1_ps(tolerance);
  ForEachQuad(job, right, [e](const SpanPixels* p, uint32_t* target, uint32_t* depth, __m128i lanes) {
    const __m128 z = QuadDepths(p);
    const __m128i stored = Load4(depth);
    __m128i pass = lanes;
    if (kDepth) pass = _mm_and_si128(pass, _mm_cmplt_epi32(_mm_castps_si128(_mm_add_ps(z, e)), stored));
    const __m128i w = QuadWeights(p), c = QuadColors(p), b = Load4(target), zero = _mm_setzero_si128();
    const __m128i lo = Filter8(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(w, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = Filter8(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(w, zero), _mm_unpackhi_epi8(c, zero));
    Store4(target, Select(pass, _mm_packus_epi16(lo, hi), b));
    // Clear pixels are left out of the depth write, so they do not hide what is drawn later. Their
    // colour needs no exception, since the filter returns the background for them.
    if (kDepth) Store4(depth, Select(_mm_andnot_si128(ClearTexels(w, c), pass), _mm_castps_si128(z), stored));
  });
}

// b + floor((c - (((255 - w) x b) >> 8)) x k / 128), k = (256 - t) / 2, clamped to a byte.
__m128i FilterTransparency8(__m128i b, __m128i w, __m128i c, __m128i k) {
  // shade is the part of the background that the filter takes away, so c - shade is its full
  // effect and k scales that. With b = 200, w = 0, c = 100 and k = 64 the shade is 199, and the
  // result 200 - 50 = 150.
  const __m128i shade = _mm_mulhi_epu16(_mm_slli_epi16(_mm_sub_epi16(_mm_set1_epi16(255), w), 8), b);
  return _mm_add_epi16(b, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(c, shade), k), 7));
}

void SseWriteFilterTransparency(RenderContext3D* context, SpanJob& job, int32_t right) {
  // The share of the filter's effect that remains, in 128ths: 64 for t = 128.
  const __m128i k = _mm_set1_epi16(int16_t((256 - context->raster.transparency) >> 1));
  ForEachQuad(job, right, [k](const SpanPixels* p, uint32_t* target, uint32_t* depth, __m128i lanes) {
    const __m128 z = QuadDepths(p);
    const __m128i stored = Load4(depth);
    // This stage has no form without a depth test. When no depth image takes part it runs against
    // the scratch row, which RowDriver fills beforehand.
    const __m128i pass = _mm_and_si128(lanes, TransparencyDepthPasses(z, stored));
    const __m128i w = QuadWeights(p), c = QuadColors(p), b = Load4(target), zero = _mm_setzero_si128();
    const __m128i lo =
        FilterTransparency8(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(w, zero), _mm_unpacklo_epi8(c, zero), k);
    const __m128i hi =
        FilterTransparency8(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(w, zero), _mm_unpackhi_epi8(c, zero), k);
    Store4(target, Select(pass, _mm_packus_epi16(lo, hi), b));
    Store4(depth, Select(_mm_andnot_si128(ClearTexels(w, c), pass), _mm_castps_si128(z), stored));
  });
}

uint32_t SseBlendEdge(uint32_t background, uint32_t color, int32_t weight) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(background)), zero);
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(color)), zero);
  // Mixes all four bytes, including the top one, where BlendEdge keeps the background's. The
  // weight has 7 bits, hence the callers' shifts by 9.
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(Lerp7(b, c, _mm_set1_epi16(int16_t(weight))), zero)));
}

// Compares with the depth the write stage stored: the span's own raised by the opaque bias.
void SseEdgeSmooth(RenderContext3D* context, SpanJob& job, int32_t right) {
  // A span with a single pixel left is still smoothed here, while EdgeSmooth leaves such a span
  // alone.
  if (right < job.left) return;
  const RenderRasterState3D& s = context->raster;
  // Since the bits are compared for equality, this sum has to be formed just as
  // SseWriteOpaqueDepth formed the stored depth. Any difference in rounding would switch the
  // smoothing off.
  if (job.left > s.clipLeft && job.depth[job.left] == Bits(DepthOf(job, job.left) + job.bias))
    job.target[job.left - 1] =
        SseBlendEdge(job.target[job.left - 1], ColorOf(job, job.left), int32_t((0xFFFF - job.leftCoverage) >> 9));
  if (right < s.clipRight && job.depth[right] == Bits(DepthOf(job, right) + job.bias))
    job.target[right + 1] = SseBlendEdge(job.target[right + 1], ColorOf(job, right), int32_t(job.rightCoverage >> 9));
}

// The chosen stages; the driver reads them from the context.
struct Stages {
  ColorStage color;
  WriteStage write;
  // Null leaves the span ends hard.
  EdgeStage edge;
};

// The colour step factor of a span of w pixels: floor(32768 / w), or for the processor set above 129
// pixels 32768 / w in single precision rounded to nearest.
int32_t StepFactor(int32_t w, bool processorSet) {
  // For a width of 100 the factor is 327. At 200 the plain form gives 163, and the processor set
  // rounds 163.84 to 164.
  if (w <= 0) return 0;
  if (!processorSet || w <= 129) return 32768 / w;
  return int32_t(std::nearbyint(32768.0f / float(w)));
}

// Draws the prepared record row by row when called through FlushPending. For each span it sets up
// the job, then runs the colour stage, the haze for planes, the write stage and the edge stage in
// that order, since each reads what the earlier ones left in the span buffer or the target.
template <bool kPlane, bool kFillScratch, bool kSse = false>
int32_t RowDriver(RenderContext3D* context) {
  RenderRasterState3D& s = context->raster;
  const int32_t* spans = context->draw.spans;
  // The span table starts with its first and last row; this value in the first place marks a table
  // without rows.
  if (spans == nullptr || spans[0] == int32_t(0x80000000)) return 0;
  auto color = reinterpret_cast<ColorStage>(context->colorStage);
  auto write = reinterpret_cast<WriteStage>(context->writeStage);
  auto edge = reinterpret_cast<EdgeStage>(context->edgeStage);
  const ImageRect& clip = context->draw.clip;
  const int32_t first = std::max(spans[0], clip.top), last = std::min(spans[1], clip.bottom);
  SpanJob job{};
  job.pixels = reinterpret_cast<SpanPixels*>(context->rowBufferB);
  const double f = context->focal;
  for (int32_t y = first; y <= last; ++y) {
    // Eight words per row: left x and its coverage, right x and its coverage, then modulation and
    // add colour at the left end and the same two at the right end.
    const int32_t* row = spans + 2 + size_t(y - spans[0]) * 8;
    job.y = y;
    job.left = std::max(row[0], clip.left);
    job.right = std::min(row[2], clip.right);
    if (job.right < job.left) continue;
    job.leftCoverage = uint32_t(row[1]) & 0xFFFF;
    job.rightCoverage = uint32_t(row[3]) & 0xFFFF;
    // Taken from the span before clipping, so that cutting off an end does not change the colour
    // gradient.
    const int32_t width = row[2] - row[0] + 1;
    const int32_t factor = StepFactor(width, kSse);
    for (int w = 0; w < 2; ++w)
      for (int c = 0; c < 4; ++c) {
        const int32_t l = int32_t(Channel(uint32_t(row[4 + w]), c)), r = int32_t(Channel(uint32_t(row[6 + w]), c));
        // Channels become 9.7 fixed point. A rise of 200 over 100 pixels has factor 327 and step
        // (200 x 327) >> 8 = 255, just under 2 per pixel.
        job.start[w * 4 + c] = l * 128;
        job.step[w * 4 + c] = kSse ? int32_t(int16_t(((r - l) * factor) >> 8)) : ((r - l) * factor) >> 8;
      }
    // Pixels clipped away on the left still advance the gradient.
    if (job.left > row[0])
      for (int k = 0; k < 8; ++k)
        job.start[k] = int32_t(std::clamp<int64_t>(job.start[k] + int64_t(job.left - row[0]) * job.step[k], -32768, 32767));
    const double dy = double(y) - context->centreY;
    // A pixel's ray is (x - centreX, y - centreY, focal). The y and focal parts are summed here
    // once per row.
    job.rowDenominator = s.denominator[1] * dy + s.denominator[2] * f;
    job.rowU = s.uNumerator[1] * dy + s.uNumerator[2] * f;
    job.rowV = s.vNumerator[1] * dy + s.vNumerator[2] * f;
    job.target = reinterpret_cast<uint32_t*>(s.targetView.pPixels + int64_t(y) * s.targetView.nStride);
    job.depth = reinterpret_cast<uint32_t*>(s.depthView.pPixels + int64_t(y) * s.depthView.nStride);
    // The scratch view has a stride of 0, so all rows share the same words. Without a refill the
    // depths of one span would hide the next one.
    if (kFillScratch && s.depthScratch)
      for (int32_t x = job.left; x <= job.right; ++x) job.depth[x] = kEmptyDepthBits;
    color(context, job);
    if (kPlane) kSse ? SseApplyHaze(context, job) : ApplyHaze(context, job);
    // The span stops one pixel early for the edge stage; the processor set's opaque and filter depth
    // stages also drop a last pixel that is covered less than a quarter.
    int32_t right = job.right;
    // A span that ends at the clip's right edge keeps its last pixel, because the edge stage does
    // not touch that side and the pixel would be missing.
    if (right < clip.right &&
        (edge != nullptr || (kSse && context->raster.shortenOnCoverage && job.rightCoverage < 0x4000)))
      --right;
    job.bias = 0;
    // Shortening can leave a one-pixel span empty, in which case nothing is written.
    if (right >= job.left) write(context, job, right);
    if (edge != nullptr) edge(context, job, right);
  }
  if (kSse) _mm_sfence();  // the long opaque spans' non-temporal stores
  return 0;
}

// Completes a billboard: the image draw that DrawBillboard set up is run from the embedded drawing
// context's table.
int32_t FlushImage(RenderContext3D* context) { return context->draw.table.RunImage(&context->draw); }

// The colour stages read texels as 32-bit words through the row table, so other depths and images
// without rows are refused.
bool UsableTexture(const ImageBuffer* image) {
  return image != nullptr && image->nSize == IMAGE_BUFFER_KIND && image->nBitsPerPixel == 32 && image->pRows != nullptr &&
         image->nWidth > 0 && image->nHeight > 0;
}
// Keeps a pointer to the image's row table, not a copy of the pixels. The image must stay alive
// until FlushPending has run.
RenderTexture3D TextureOf(const ImageBuffer* image) {
  return RenderTexture3D{image->pRows, image->nWidth, image->nHeight, image->nWidthMask, image->nHeightMask};
}

struct V3 {
  double x, y, z;
};
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The perspective terms of a texture frame: depth k f / (W . r), u = (A . r) / (W . r), v likewise.
bool PrepareFrame(RenderContext3D* context, const float* mapping) {
  RenderRasterState3D& s = context->raster;
  // The mapping holds the texture's origin O and the vectors U and V for one texel step each, in
  // rows padded to four floats.
  const V3 O{mapping[0], mapping[1], mapping[2]}, U{mapping[4], mapping[5], mapping[6]},
      V{mapping[8], mapping[9], mapping[10]};
  const V3 W = Cross(U, V);
  // W is the plane's normal and k its offset: points P of the plane satisfy P . W = k. A ray r
  // meets it at r k / (W . r), whose third coordinate is the depth k f / (W . r).
  const double k = Dot(O, W), ww = Dot(W, W);
  // Refuses parallel or zero U and V, whose cross product vanishes, as well as huge and
  // not-a-number values. The comparisons are negated so that not-a-number is refused too.
  if (!(std::fabs(k) < std::ldexp(1.0, 97)) || !(ww > 0) || !std::isfinite(ww)) return false;
  const V3 vw = Cross(V, W), wu = Cross(W, U);
  // Solves P = O + u U + v V for u and v. With O = (0, 0, 100), U = (1, 0, 0), V = (0, 1, 0) and f
  // = 200, W is (0, 0, 1), k is 100 and A is (100, 0, 0), so 50 pixels right of the centre u is
  // 5000 / 200 = 25 and the depth 100.
  const double oa = Dot(Cross(O, V), W), ob = Dot(Cross(U, O), W);
  const V3 A{(k * vw.x - oa * W.x) / ww, (k * vw.y - oa * W.y) / ww, (k * vw.z - oa * W.z) / ww};
  const V3 B{(k * wu.x - ob * W.x) / ww, (k * wu.y - ob * W.y) / ww, (k * wu.z - ob * W.z) / ww};
  s.denominator[0] = W.x, s.denominator[1] = W.y, s.denominator[2] = W.z;
  s.uNumerator[0] = A.x, s.uNumerator[1] = A.y, s.uNumerator[2] = A.z;
  s.vNumerator[0] = B.x, s.vNumerator[1] = B.y, s.vNumerator[2] = B.z;
  s.depthNumerator = k * context->focal;
  return true;
}

int32_t DrawBillboard(RenderContext3D* context, RenderRecord3D* r) {
  if (r->textureA == nullptr) return 3;
  uint32_t flags = 0x48;
  // A depth test needs both a depth image and a surface that does not switch depth off.
  if (context->draw.second != nullptr && !(r->surface != nullptr && (r->surface->nShadingFlags & SURFACE_NO_DEPTH)))
    flags |= DRAW_DEPTH_TEST;
  auto fixed = [](double v) {
    // 16.16 fixed point: 2.5 becomes 163840. Infinite and not-a-number values become 0, and large
    // ones are limited before the conversion, which would otherwise be undefined.
    v = std::nearbyint(v * 65536.0);
    return std::isfinite(v) ? int32_t(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
  };
  DrawPoint position{fixed(r->screen[0]), fixed(r->screen[1])};
  const DrawPoint hot{fixed(r->mapping[2]), fixed(r->mapping[3])};
  // position is passed by address, and the request takes its coordinates from it after this call;
  // keep that order.
  float matrix[4];
  BuildDrawTransform(matrix, &position, &hot, r->mapping[0], r->mapping[1], r->rotation, float(kPi / 2), 1);
  DrawImageRequest request{};
  request.nFlags = flags;
  request.nX = position.x;
  request.nY = position.y;
  request.pImage = r->textureA;
  request.nTransparency = uint32_t(std::max(0, r->transparency));
  // The depth travels as the bits of a float, one value for the whole image.
  request.nDepth = Bits(r->centre[2]);
  request.pMatrix = matrix;
  const int32_t result = context->draw.table.DrawImage(&context->draw, &request);
  // Puts the image draw in place of the row driver, so the caller flushes a billboard in the same
  // way as a polygon.
  context->ops.FlushPending = FlushImage;
  return result;
}

// The plain stages for a record.
Stages SelectPlain(RenderContext3D* context, const RenderRecord3D* r, bool plane, bool textured, bool hasDepth,
                   bool anyModulation, bool copy) {
  const RenderRasterState3D& s = context->raster;
  const uint32_t surfaceFlags = r->surface != nullptr ? r->surface->nShadingFlags : 0;
  const int32_t t = s.transparency;
  // Starts from the opaque untextured case with depth and smoothing; the branches below replace
  // what differs. Blending stages switch the edge stage off, because it mixes the span's colour as
  // if it were opaque.
  Stages st{ColorUntextured, WriteOpaqueDepth, EdgeSmooth};
  const bool tile = (surfaceFlags & SURFACE_TILE) != 0;
  if (plane) {
    st.color = s.textureBPresent ? ColorTextured<true, false, true, false> : ColorTextured<true, false, false, false>;
    st.write = WriteOpaqueDepth;
  } else if (!textured) {
    // Without a texture the modulation acts as the background's weight. If it is zero at every
    // vertex the add colour covers the background and the opaque default stands; otherwise the
    // background shines through and a filter stage is needed.
    if (t > 0) {
      st.write = WriteFilterTransparency, st.edge = nullptr;
    } else if (anyModulation) {
      st.write = WriteFilter, st.edge = nullptr;
    }
  } else {
    const bool alpha = s.alphaTexture;
    if (tile) {
      if (alpha) {
        st.color = ColorTextured<true, true, false, false>, st.edge = nullptr;
      } else {
        st.color = s.textureBPresent ? ColorTextured<true, false, true, false> : ColorTextured<true, false, false, false>;
      }
    } else {
      if (alpha) {
        st.color = ColorTextured<false, true, false, false>, st.edge = nullptr;
      } else if (copy) {
        // Every vertex has full modulation and no add colour here, so texels can be stored as they
        // are.
        st.color = ColorTextured<false, false, false, true>, st.edge = nullptr;
      } else {
        st.color = ColorTextured<false, false, false, false>;
      }
    }
    if (alpha) {
      // With the alpha test a texel is either kept whole or dropped; without it, its alpha weights
      // the background.
      const bool test = (surfaceFlags & SURFACE_ALPHA_TEST) != 0;
      if (t > 0) {
        st.write = test ? WriteTransparency<true> : WriteFilterTransparency;
      } else {
        st.write = test ? WriteAlphaTest : WriteFilter;
      }
      st.edge = nullptr;
    } else if (t > 0) {
      st.write = WriteTransparency<false>, st.edge = nullptr;
    } else if (!hasDepth) {
      // Untextured records have no such form: without a depth image they test against the scratch
      // row.
      st.write = WriteOpaque, st.edge = nullptr;
    }
  }
  return st;
}

// The processor set's stages: no texel copy stage, bilinear forms, forms without depth.
Stages SelectSse(RenderContext3D* context, const RenderRecord3D* r, bool plane, bool textured, bool hasDepth,
                 bool anyModulation) {
  const RenderRasterState3D& s = context->raster;
  const uint32_t surfaceFlags = r->surface != nullptr ? r->surface->nShadingFlags : 0;
  const int32_t t = s.transparency;
  const bool tile = (surfaceFlags & SURFACE_TILE) != 0;
  // Filtering needs both the surface's flag and the context's option.
  const bool bilinear = (surfaceFlags & SURFACE_BILINEAR) && (context->option & RENDER_BILINEAR);
  Stages st{SseColorUntextured, SseWriteOpaqueDepth, SseEdgeSmooth};
  if (plane) {
    st.color = bilinear ? SseColorTextured<true, false, false, true> : SseColorTextured<true, false, false, false>;
    // The edge stage recognises stored pixels by their depth, so it cannot follow a write stage
    // that stores none.
    if (!hasDepth) st.write = SseWriteOpaque, st.edge = nullptr;
    return st;
  }
  if (!textured) {
    // The same rule as in SelectPlain: untextured modulation is the background's weight, so a
    // non-zero one calls for a filter stage.
    if (t > 0) {
      st.write = SseWriteFilterTransparency, st.edge = nullptr;
    } else if (anyModulation) {
      st.write = SseWriteFilter<true>, st.edge = nullptr;
    }
    return st;
  }
  const bool alpha = s.alphaTexture;
  if (tile) {
    if (alpha) {
      st.color = bilinear ? SseColorTextured<true, true, false, true> : SseColorTextured<true, true, false, false>;
    } else if (s.textureBPresent) {
      // Stays unfiltered even when bilinear is set, since SseColorTextured computes the second
      // texture's indices in its unfiltered branch.
      st.color = SseColorTextured<true, false, true, false>;
    } else {
      st.color = bilinear ? SseColorTextured<true, false, false, true> : SseColorTextured<true, false, false, false>;
    }
  } else {
    if (alpha) {
      st.color = bilinear ? SseColorTextured<false, true, false, true> : SseColorTextured<false, true, false, false>;
    } else {
      st.color = bilinear ? SseColorTextured<false, false, false, true> : SseColorTextured<false, false, false, false>;
    }
  }
  if (alpha) {
    const bool test = (surfaceFlags & SURFACE_ALPHA_TEST) != 0;
    if (t > 0) {
      st.write = test ? SseWriteTransparency<true, true> : SseWriteFilterTransparency;
    } else if (test) {
      st.write = SseWriteAlphaTest;
    } else {
      // The form without depth spares the driver from filling the scratch row.
      st.write = hasDepth ? SseWriteFilter<true> : SseWriteFilter<false>;
    }
    st.edge = nullptr;
  } else if (t > 0) {
    st.write = hasDepth ? SseWriteTransparency<true, false> : SseWriteTransparency<false, false>;
    st.edge = nullptr;
  } else if (!hasDepth) {
    st.write = SseWriteOpaque, st.edge = nullptr;
  }
  return st;
}

}  // namespace

// Returns 1: no record is set up, as on a new context, after a null record or after an unusable
// texture.
int32_t FlushNothingDone(RenderContext3D*) { return 1; }
// Returns 0: the record was accepted but leaves nothing to draw.
int32_t FlushNothing(RenderContext3D*) { return 0; }

// Prepares a record without drawing its pixels: it fills context->raster, converts the polygon to
// spans, picks the stages and installs the driver in FlushPending. Results are 0 for success,
// including nothing to draw, 1 for a null record and 3 for an unusable texture. This state serves
// one record, so flush before rasterising the next.
int32_t RasterizeRenderRecord(RenderContext3D* context, RenderRecord3D* r) {
  // Set before anything can fail, so an early return does not leave the previous record's driver
  // behind.
  context->ops.FlushPending = FlushNothingDone;
  if (r == nullptr) return 1;
  RenderRasterState3D& s = context->raster;
  ImageBufferView* target = context->draw.target;
  if (target == nullptr || context->draw.spans == nullptr || context->rowBufferA == nullptr) {
    context->ops.FlushPending = FlushNothing;
    return 0;
  }
  if (r->type == PRIMITIVE_IMAGE) return DrawBillboard(context, r);
  s.record = r;
  // Views are copied, so the caller may change the drawing context's depth pointer before
  // flushing, as DrawRenderPolygon does.
  s.targetView = *target;
  s.clipLeft = context->draw.clip.left;
  s.clipRight = context->draw.clip.right;
  const bool noDepth = r->surface != nullptr && (r->surface->nShadingFlags & SURFACE_NO_DEPTH);
  const bool hasDepth = context->draw.second != nullptr && !noDepth;
  if (hasDepth) {
    s.depthView = *context->draw.second;
  } else {
    s.depthView = *target;
    s.depthView.pPixels = context->rowBufferA;
    // A stride of 0 maps each y to the same scratch row, so the stages need no separate code for a
    // missing depth image.
    s.depthView.nStride = 0;
  }
  s.depthScratch = !hasDepth;
  const bool plane = r->type == PRIMITIVE_PLANE;
  const bool textured = plane || (r->type & PRIMITIVE_TEXTURED) != 0;
  const uint32_t surfaceFlags = r->surface != nullptr ? r->surface->nShadingFlags : 0;
  if (textured) {
    if (plane && r->textureA == nullptr) {
      context->ops.FlushPending = FlushNothing;  // an untextured plane draws nothing
      return 0;
    }
    if (!UsableTexture(r->textureA)) return 3;
    s.textureA = TextureOf(r->textureA);
    // Texture B is only read when the coordinates tile.
    s.textureBPresent = r->textureB != nullptr && (plane || (surfaceFlags & SURFACE_TILE) != 0);
    if (s.textureBPresent) {
      if (!UsableTexture(r->textureB)) return 3;
      s.textureB = TextureOf(r->textureB);
    }
    // Stored as an attenuation: 64 gives a weight of 192, and 256 or more gives 0.
    s.weightB = std::max(0, 256 - int32_t(r->secondWord[1]));
    s.alphaTexture = (r->textureA->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  }
  const int32_t* spans = ScanConvertPolygon(context->draw.spans, &context->draw.clip, int32_t(r->projectedCount),
                                            r->projected, r->colors, context->heap);
  if (spans == nullptr) {
    context->ops.FlushPending = FlushNothing;
    return 0;
  }
  // From here on an early return means a valid record with nothing visible.
  context->ops.FlushPending = FlushNothing;
  if (textured) {
    if (!PrepareFrame(context, r->mapping)) return 0;
  } else {
    // The record's own plane N . P + distance = 0 takes the place of a texture frame. With N = (0,
    // 0, -1), distance 100 and focal 200 the depth is -20000 / -200 = 100.
    for (int i = 0; i < 3; ++i) s.denominator[i] = r->normal[i];
    // RowDriver computes the u and v row terms for untextured records too, so old values are
    // cleared.
    s.uNumerator[0] = s.uNumerator[1] = s.uNumerator[2] = 0;
    s.vNumerator[0] = s.vNumerator[1] = s.vNumerator[2] = 0;
    s.depthNumerator = -double(r->distance) * context->focal;
  }
  if (plane) {
    // Scaled so that a product with depth of 256 means full haze.
    s.hazeDensity = r->hazeDensity * 256.0f;
    s.hazeColor = r->hazeColor;
  }
  const int32_t t = r->transparency;
  // At 256 the record is fully transparent, so no driver is installed.
  if (t >= 256) return 0;
  s.transparency = t;
  if (t > 0) {
    // The colour gets (256 - t) / 256 and the background t / 256. For t = 64 the levels are -64
    // and -192, which stand for 192 and 64 parts of 256.
    BuildToneTable(s.colorTone, -t, TONE_LEVEL);
    BuildToneTable(s.backgroundTone, t - 256, TONE_LEVEL);
  }

  bool anyModulation = false, copy = true;
  // Colours come in pairs, modulation then add colour. One vertex is enough to require modulation
  // or to rule out plain copying; top bytes are ignored.
  for (uint32_t i = 0; !plane && i < r->count; ++i) {
    if ((r->colors[i * 2] & 0xFFFFFF) != 0) anyModulation = true;
    if ((r->colors[i * 2] & 0xFFFFFF) != 0xFFFFFF || (r->colors[i * 2 + 1] & 0xFFFFFF) != 0) copy = false;
  }
  const bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  const Stages st = sse ? SelectSse(context, r, plane, textured, hasDepth, anyModulation)
                        : SelectPlain(context, r, plane, textured, hasDepth, anyModulation, copy);
  Stages chosen = st;
  // Smoothing is applied last, so the selection above need not know about the option.
  if ((context->option & RENDER_EDGE_SMOOTHING) == 0) chosen.edge = nullptr;
  // Kept in the context because the driver runs later, from FlushPending, and casts them back to
  // their stage types.
  context->colorStage = reinterpret_cast<void*>(chosen.color);
  context->writeStage = reinterpret_cast<void*>(chosen.write);
  context->edgeStage = reinterpret_cast<void*>(chosen.edge);
  s.shortenOnCoverage = sse && (chosen.write == SseWriteOpaqueDepth || chosen.write == SseWriteFilter<true>);
  // Stages that test depth against the scratch row need it filled before each span.
  const bool fill = chosen.write != WriteOpaque && chosen.write != SseWriteOpaque && chosen.write != SseWriteFilter<false> &&
                    chosen.write != SseWriteTransparency<false, false>;
  // The choice of stages and of driver has to agree, since both sets use the span buffer and the
  // job's bias in their own way. Planes take the filling form in either case, and it fills just
  // when no depth image is in use.
  if (sse)
    context->ops.FlushPending = plane ? RowDriver<true, true, true>
                                      : (fill ? RowDriver<false, true, true> : RowDriver<false, false, true>);
  else
    context->ops.FlushPending = plane ? RowDriver<true, true> : (fill ? RowDriver<false, true> : RowDriver<false, false>);
  return 0;
}

// The rasteriser: a prepared record is scan-converted into row spans, and each span runs through a
// colour stage (colours, texels, depth into the span buffer), a write stage (depth test, blend, store)
// and an optional edge stage that smooths the span's two ends. Billboards go through the drawing
// context's transformed image draw. The row driver becomes FlushPending.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "base/Processor.h"
#include "graphics/ImageConvert.h"
#include "render3d/E3DPrimitive.h"
#include "render3d/RenderStages.h"

namespace {

constexpr uint32_t kEmptyDepthBits = 0x7F000000u;
constexpr double kPi = 3.14159265358979323846;

// The span buffer: pixels in pairs from an even x.
struct SpanPixels {
  uint32_t weight[2];  // modulation of the pixel; the background weight after the colour stage
  uint32_t color[2];
  float depth[2];
};
static_assert(sizeof(SpanPixels) == 24, "a pixel pair takes 24 bytes");

struct SpanJob {
  int32_t y, left, right;
  uint32_t leftCoverage, rightCoverage;
  int32_t start[8], step[8];  // modulation B, G, R, spare, add B, G, R, spare in 9.7
  float bias;                 // processor set: the opaque depth bias or the filter tolerance of the span
  uint32_t* target;
  uint32_t* depth;
  SpanPixels* pixels;
  double rowDenominator, rowU, rowV;
};

using ColorStage = void (*)(RenderContext3D*, SpanJob&);
using WriteStage = void (*)(RenderContext3D*, SpanJob&, int32_t right);
using EdgeStage = void (*)(RenderContext3D*, SpanJob&, int32_t right);

SpanPixels& PairOf(SpanJob& job, int32_t x) { return job.pixels[x >> 1]; }
uint32_t& WeightOf(SpanJob& job, int32_t x) { return PairOf(job, x).weight[x & 1]; }
uint32_t& ColorOf(SpanJob& job, int32_t x) { return PairOf(job, x).color[x & 1]; }
float& DepthOf(SpanJob& job, int32_t x) { return PairOf(job, x).depth[x & 1]; }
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
uint32_t Channel(uint32_t color, int c) { return (color >> (8 * c)) & 0xFF; }

// A texel index from a coordinate: rounded to nearest, ties to even, saturated.
int32_t TexelIndex(double v) {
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
    const double den = s.denominator[0] * (double(x) - context->centreX) + job.rowDenominator;
    DepthOf(job, x) = float(s.depthNumerator / den);
  }
}

template <bool kTile, bool kAlpha, bool kTextureB, bool kCopy>
void ColorTextured(RenderContext3D* context, SpanJob& job) {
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
      const bool full = (m & 0xFFFFFF) == 0xFFFFFF;
      for (int c = 0; c < 3; ++c) {
        const uint32_t t = Channel(texel, c);
        color |= std::min<uint32_t>(255, Channel(add, c) + (full ? t : (t * Channel(m, c)) >> 8)) << (8 * c);
      }
    }
    if (kTextureB) {
      const uint32_t tb = reinterpret_cast<const uint32_t*>(B.rows[v & B.heightMask])[u & B.widthMask];
      uint32_t mixed = 0;
      for (int c = 0; c < 3; ++c) {
        const uint32_t b = s.weightB == 256 ? Channel(tb, c) : (Channel(tb, c) * uint32_t(s.weightB)) >> 8;
        mixed |= std::min<uint32_t>(255, Channel(color, c) + b) << (8 * c);
      }
      color = mixed;
    }
    ColorOf(job, x) = color;
    const uint32_t w = kAlpha ? 255 - (texel >> 24) : 0;
    WeightOf(job, x) = w | (w << 8) | (w << 16);
  }
}

// Haze of planes after the colour stage.
void ApplyHaze(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  for (int32_t x = job.left; x <= job.right; ++x) {
    const double h = std::nearbyint(double(DepthOf(job, x)) * s.hazeDensity);
    if (!(h > 0)) continue;
    if (h >= 256) {
      ColorOf(job, x) = s.hazeColor & 0xFFFFFF;
      continue;
    }
    const int32_t keep = (256 - int32_t(h)) >> 1;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      const int32_t haze = int32_t(Channel(s.hazeColor, c)), color = int32_t(Channel(ColorOf(job, x), c));
      out |= uint32_t(haze + (((color - haze) * keep) >> 7)) << (8 * c);
    }
    ColorOf(job, x) = out;
  }
}

float Tolerance(SpanJob& job, int32_t x) {
  const SpanPixels& pair = PairOf(job, x);
  return std::max(2.0f * std::fabs(pair.depth[0] - pair.depth[1]), std::ldexp(pair.depth[0], -9));
}

void WriteOpaqueDepth(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) {
    const uint32_t z = Bits(DepthOf(job, x));
    if (z <= job.depth[x]) {
      job.target[x] = ColorOf(job, x);
      job.depth[x] = z;
    }
  }
}

void WriteOpaque(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) job.target[x] = ColorOf(job, x);
}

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
    if (kAlphaTest && (WeightOf(job, x) & 0x808080) != 0) continue;
    const float z = DepthOf(job, x);
    if (!(z + Tolerance(job, x) < FloatOf(job.depth[x]))) continue;
    job.depth[x] = Bits(z);
    job.target[x] = BlendTransparency(s, job.target[x], ColorOf(job, x));
  }
}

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

bool ShowsNothing(uint32_t weight, uint32_t color) {
  return (color & 0xFFFFFF) == 0 && Channel(weight, 0) >= 252 && Channel(weight, 1) >= 252 && Channel(weight, 2) >= 252;
}

void WriteFilter(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) {
    const float z = DepthOf(job, x);
    if (!(z + Tolerance(job, x) < FloatOf(job.depth[x]))) continue;
    const uint32_t w = WeightOf(job, x) & 0xFFFFFF, color = ColorOf(job, x);
    if (w == 0) {
      job.target[x] = color;
      job.depth[x] = Bits(z);
      continue;
    }
    if (ShowsNothing(w, color)) continue;
    job.depth[x] = Bits(z);
    const uint32_t b = job.target[x];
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
      const uint32_t keep = 255 - s.colorTone[255 - Channel(w, c)];
      out |= std::min<uint32_t>(255, ((Channel(b, c) * keep) >> 8) + s.colorTone[Channel(color, c)]) << (8 * c);
    }
    job.target[x] = out;
  }
}

uint32_t BlendEdge(uint32_t background, uint32_t color, int32_t weight) {
  uint32_t out = background & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const int32_t b = int32_t(Channel(background, c));
    out |= uint32_t(b + (((int32_t(Channel(color, c)) - b) * weight) >> 8)) << (8 * c);
  }
  return out;
}

void EdgeSmooth(RenderContext3D* context, SpanJob& job, int32_t right) {
  if (right <= job.left) return;  // at most one pixel left after shortening
  const RenderRasterState3D& s = context->raster;
  if (job.left > s.clipLeft && job.depth[job.left] == Bits(DepthOf(job, job.left)))
    job.target[job.left - 1] =
        BlendEdge(job.target[job.left - 1], ColorOf(job, job.left), int32_t((0xFFFF - job.leftCoverage) >> 8));
  if (right < s.clipRight && job.depth[right] == Bits(DepthOf(job, right)))
    job.target[right + 1] = BlendEdge(job.target[right + 1], ColorOf(job, right), int32_t(job.rightCoverage >> 8));
}

// ---- the processor set: packed-integer colour rules, reciprocal estimates, its own depth rules

// 1 / d from a reciprocal estimate refined once.
float Reciprocal(float d) {
  const float r1 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
  return r1 * _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d * r1)));
}

// The 9.7 gradient value of the pixel at left + i, saturated to 16 bits.
int32_t Gradient(const SpanJob& job, int k, int32_t i) {
  return int32_t(std::clamp<int64_t>(job.start[k] + int64_t(i) * job.step[k], -32768, 32767));
}
uint32_t ByteOf(int32_t value) { return uint32_t(std::clamp(value >> 7, 0, 255)); }

// Colours start at the left end's value; depths are taken at the pixel's centre in x.
void SseColorUntextured(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  int32_t from, to;
  PixelRange(job, &from, &to);
  for (int32_t x = from; x <= to; ++x) {
    const int32_t i = x - job.left;
    uint32_t m = 0, a = 0;
    for (int c = 0; c < 4; ++c) {
      m |= ByteOf(Gradient(job, c, i)) << (8 * c);
      a |= ByteOf(Gradient(job, 4 + c, i)) << (8 * c);
    }
    WeightOf(job, x) = m;
    ColorOf(job, x) = a;
    const float den = float(s.denominator[0] * (double(x) + 0.5 - context->centreX) + job.rowDenominator);
    DepthOf(job, x) = float(s.depthNumerator) * Reciprocal(den);
  }
}

int32_t Saturate16(float v) {
  if (!(v > -32768.0f)) return std::isnan(v) ? 0 : -32768;
  if (v > 32767.0f) return 32767;
  return int32_t(std::nearbyint(v));
}

uint32_t TexelAt(const RenderTexture3D& t, int32_t u, int32_t v, bool tile) {
  if (tile) {
    u &= t.widthMask, v &= t.heightMask;
  } else {
    u = std::clamp(u, 0, t.width - 1), v = std::clamp(v, 0, t.height - 1);
  }
  return reinterpret_cast<const uint32_t*>(t.rows[v])[u];
}

// Two-by-two filtering with 15-bit fractions.
uint32_t Bilinear(const RenderTexture3D& t, float u, float v, bool tile) {
  const int64_t U = int64_t(std::nearbyint(std::clamp(double(u) * 65536.0, -2147483648.0, 2147483647.0)));
  const int64_t V = int64_t(std::nearbyint(std::clamp(double(v) * 65536.0, -2147483648.0, 2147483647.0)));
  int32_t iu = int32_t(U >> 16), iv = int32_t(V >> 16);
  const int32_t fu = int32_t((U & 0xFFFF) >> 1), fv = int32_t((V & 0xFFFF) >> 1);
  int32_t c0 = iu, c1 = iu + 1, r0 = iv, r1 = iv + 1;
  if (tile) {
    c0 &= t.widthMask, c1 &= t.widthMask, r0 &= t.heightMask, r1 &= t.heightMask;
  } else {
    c0 = std::clamp(c0, 0, t.width - 1), c1 = std::clamp(c1, 0, t.width - 1);
    r0 = std::clamp(r0, 0, t.height - 1), r1 = std::clamp(r1, 0, t.height - 1);
    if (U < 0) c0 = c1 = 0;
    if (V < 0) r0 = r1 = 0;
  }
  auto at = [&](int32_t c, int32_t r) { return reinterpret_cast<const uint32_t*>(t.rows[r])[c]; };
  const uint32_t t00 = at(c0, r0), t10 = at(c1, r0), t01 = at(c0, r1), t11 = at(c1, r1);
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t a = int32_t(Channel(t00, c)), b = int32_t(Channel(t10, c));
    const int32_t d = int32_t(Channel(t01, c)), e = int32_t(Channel(t11, c));
    const int32_t top = a + (((b - a) * fu) >> 15), bottom = d + (((e - d) * fu) >> 15);
    out |= uint32_t(top + (((bottom - top) * fv) >> 15)) << (8 * c);
  }
  return out;
}

template <bool kTile, bool kAlpha, bool kTextureB, bool kBilinear>
void SseColorTextured(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  int32_t from, to;
  PixelRange(job, &from, &to);
  for (int32_t x = from; x <= to; ++x) {
    const int32_t i = x - job.left;
    const double dx = double(x) - context->centreX;
    const float inv = Reciprocal(float(s.denominator[0] * dx + job.rowDenominator));
    DepthOf(job, x) = float(s.depthNumerator) * inv;
    const float uf = float(s.uNumerator[0] * dx + job.rowU) * inv, vf = float(s.vNumerator[0] * dx + job.rowV) * inv;
    const int32_t u = Saturate16(uf), v = Saturate16(vf);
    const uint32_t texel = kBilinear ? Bilinear(s.textureA, uf, vf, kTile) : TexelAt(s.textureA, u, v, kTile);
    uint32_t texelB = 0;
    if (kTextureB) texelB = reinterpret_cast<const uint32_t*>(s.textureB.rows[v & s.textureB.heightMask])[u & s.textureB.widthMask];
    uint32_t color = 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t m = Gradient(job, c, i), a = Gradient(job, 4 + c, i);
      int32_t value = ((int32_t(Channel(texel, c)) * m) >> 15) + (a >> 7);
      if (kTextureB) value += int32_t((Channel(texelB, c) * uint32_t(s.weightB)) >> 8);
      color |= uint32_t(std::clamp(value, 0, 255)) << (8 * c);
    }
    ColorOf(job, x) = color;
    const uint32_t w = kAlpha ? 255 - (texel >> 24) : 0;
    WeightOf(job, x) = w * 0x01010101u;
  }
}

// Haze with the weight h / 2 in 7 bits.
void SseApplyHaze(RenderContext3D* context, SpanJob& job) {
  const RenderRasterState3D& s = context->raster;
  for (int32_t x = job.left; x <= job.right; ++x) {
    const double hd = std::nearbyint(double(DepthOf(job, x)) * s.hazeDensity);
    const int32_t h = hd >= 256 ? 256 : (hd > 0 ? int32_t(hd) : 0);
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t color = int32_t(Channel(ColorOf(job, x), c)), haze = int32_t(Channel(s.hazeColor, c));
      out |= uint32_t(h == 256 ? haze : color + (((haze - color) * (h >> 1)) >> 7)) << (8 * c);
    }
    ColorOf(job, x) = out;
  }
}

int32_t SignedBits(float f) { return int32_t(Bits(f)); }

// The depth change of one row step at the span's first pair, relative to the depth formula.
float RowSlope(RenderContext3D* context, float z1) {
  const RenderRasterState3D& s = context->raster;
  return float(double(z1) * z1 * std::fabs(s.denominator[1]) / std::fabs(s.depthNumerator));
}

void SseWriteOpaqueDepth(RenderContext3D* context, SpanJob& job, int32_t right) {
  const SpanPixels& first = PairOf(job, job.left);
  const float bias = 2.0f * std::fabs(first.depth[0] - first.depth[1]) + RowSlope(context, first.depth[1]);
  for (int32_t x = job.left; x <= right; ++x) {
    const float z = DepthOf(job, x) + bias;
    DepthOf(job, x) = z;  // the edge stage compares the raised depth
    if (SignedBits(z) < int32_t(job.depth[x])) {
      job.target[x] = ColorOf(job, x);
      job.depth[x] = Bits(z);
    }
  }
}

uint32_t SseBlendTransparency(uint32_t background, uint32_t color, int32_t t) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t b = int32_t(Channel(background, c)), k = int32_t(Channel(color, c));
    out |= uint32_t(k + (((b - k) * (t >> 1)) >> 7)) << (8 * c);
  }
  return out;
}

bool SseTransparencyDepthPasses(SpanJob& job, int32_t x) {
  const SpanPixels& pair = PairOf(job, x);
  const float z = DepthOf(job, x);
  return 1.00125f * z + 3.5f * std::fabs(pair.depth[0] - pair.depth[1]) < FloatOf(job.depth[x]);
}

template <bool kDepth, bool kAlphaTest>
void SseWriteTransparency(RenderContext3D* context, SpanJob& job, int32_t right) {
  const int32_t t = context->raster.transparency;
  for (int32_t x = job.left; x <= right; ++x) {
    if (kAlphaTest && (WeightOf(job, x) & 0x808080) != 0) continue;
    if (kDepth) {
      if (!SseTransparencyDepthPasses(job, x)) continue;
      job.depth[x] = Bits(DepthOf(job, x));
    }
    job.target[x] = SseBlendTransparency(job.target[x], ColorOf(job, x), t);
  }
}

void SseWriteAlphaTest(RenderContext3D*, SpanJob& job, int32_t right) {
  for (int32_t x = job.left; x <= right; ++x) {
    if ((WeightOf(job, x) & 0x808080) != 0) continue;
    const float z = DepthOf(job, x);
    if (SignedBits(z) < int32_t(job.depth[x])) {
      job.target[x] = ColorOf(job, x);
      job.depth[x] = Bits(z);
    }
  }
}

bool ClearTexel(uint32_t weight, uint32_t color) {
  return (weight & 0xFFFFFF) == 0xFFFFFF && (color & 0xFFFFFF) == 0;
}

template <bool kDepth>
void SseWriteFilter(RenderContext3D* context, SpanJob& job, int32_t right) {
  float tolerance = 0;
  if (kDepth) {
    const SpanPixels& first = PairOf(job, job.left);
    tolerance = 3.5f * std::fabs(first.depth[0] - first.depth[1]) + std::ldexp(first.depth[0], -12) +
                3.5f * RowSlope(context, first.depth[1]);
  }
  for (int32_t x = job.left; x <= right; ++x) {
    const float z = DepthOf(job, x);
    if (kDepth && !(SignedBits(z + tolerance) < int32_t(job.depth[x]))) continue;
    const uint32_t w = WeightOf(job, x), color = ColorOf(job, x), b = job.target[x];
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c)
      out |= std::min<uint32_t>(255, ((Channel(b, c) * (Channel(w, c) + 1)) >> 8) + Channel(color, c)) << (8 * c);
    job.target[x] = out;
    if (kDepth && !ClearTexel(w, color)) job.depth[x] = Bits(z);
  }
}

void SseWriteFilterTransparency(RenderContext3D* context, SpanJob& job, int32_t right) {
  const int32_t keep = (256 - context->raster.transparency) >> 1;
  for (int32_t x = job.left; x <= right; ++x) {
    if (!SseTransparencyDepthPasses(job, x)) continue;
    const uint32_t w = WeightOf(job, x), color = ColorOf(job, x), b = job.target[x];
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t bc = int32_t(Channel(b, c));
      const int32_t shown = int32_t(Channel(color, c)) - int32_t(((255 - Channel(w, c)) * uint32_t(bc)) >> 8);
      out |= uint32_t(std::clamp(bc + ((shown * keep) >> 7), 0, 255)) << (8 * c);
    }
    job.target[x] = out;
    if (!ClearTexel(w, color)) job.depth[x] = Bits(DepthOf(job, x));
  }
}

uint32_t SseBlendEdge(uint32_t background, uint32_t color, int32_t weight) {
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t b = int32_t(Channel(background, c));
    out |= uint32_t(b + (((int32_t(Channel(color, c)) - b) * weight) >> 7)) << (8 * c);
  }
  return out;
}

void SseEdgeSmooth(RenderContext3D* context, SpanJob& job, int32_t right) {
  if (right < job.left) return;
  const RenderRasterState3D& s = context->raster;
  if (job.left > s.clipLeft && job.depth[job.left] == Bits(DepthOf(job, job.left)))
    job.target[job.left - 1] =
        SseBlendEdge(job.target[job.left - 1], ColorOf(job, job.left), int32_t((0xFFFF - job.leftCoverage) >> 9));
  if (right < s.clipRight && job.depth[right] == Bits(DepthOf(job, right)))
    job.target[right + 1] = SseBlendEdge(job.target[right + 1], ColorOf(job, right), int32_t(job.rightCoverage >> 9));
}

// The chosen stages; the driver reads them from the context.
struct Stages {
  ColorStage color;
  WriteStage write;
  EdgeStage edge;
};

// The colour step factor of a span of w pixels: floor(32768 / w), or for the processor set above 129
// pixels 32768 / w in single precision rounded to nearest.
int32_t StepFactor(int32_t w, bool processorSet) {
  if (w <= 0) return 0;
  if (!processorSet || w <= 129) return 32768 / w;
  return int32_t(std::nearbyint(32768.0f / float(w)));
}

template <bool kPlane, bool kFillScratch, bool kSse = false>
int32_t RowDriver(RenderContext3D* context) {
  RenderRasterState3D& s = context->raster;
  const int32_t* spans = context->draw.spans;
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
    const int32_t* row = spans + 2 + size_t(y - spans[0]) * 8;
    job.y = y;
    job.left = std::max(row[0], clip.left);
    job.right = std::min(row[2], clip.right);
    if (job.right < job.left) continue;
    job.leftCoverage = uint32_t(row[1]) & 0xFFFF;
    job.rightCoverage = uint32_t(row[3]) & 0xFFFF;
    const int32_t width = row[2] - row[0] + 1;
    const int32_t factor = StepFactor(width, kSse);
    for (int w = 0; w < 2; ++w)
      for (int c = 0; c < 4; ++c) {
        const int32_t l = int32_t(Channel(uint32_t(row[4 + w]), c)), r = int32_t(Channel(uint32_t(row[6 + w]), c));
        job.start[w * 4 + c] = l * 128;
        job.step[w * 4 + c] = kSse ? int32_t(int16_t(((r - l) * factor) >> 8)) : ((r - l) * factor) >> 8;
      }
    // Pixels clipped away on the left still advance the gradient.
    if (job.left > row[0])
      for (int k = 0; k < 8; ++k)
        job.start[k] = int32_t(std::clamp<int64_t>(job.start[k] + int64_t(job.left - row[0]) * job.step[k], -32768, 32767));
    const double dy = double(y) - context->centreY;
    job.rowDenominator = s.denominator[1] * dy + s.denominator[2] * f;
    job.rowU = s.uNumerator[1] * dy + s.uNumerator[2] * f;
    job.rowV = s.vNumerator[1] * dy + s.vNumerator[2] * f;
    job.target = reinterpret_cast<uint32_t*>(s.targetView.pPixels + int64_t(y) * s.targetView.nStride);
    job.depth = reinterpret_cast<uint32_t*>(s.depthView.pPixels + int64_t(y) * s.depthView.nStride);
    if (kFillScratch && s.depthScratch)
      for (int32_t x = job.left; x <= job.right; ++x) job.depth[x] = kEmptyDepthBits;
    color(context, job);
    if (kPlane) kSse ? SseApplyHaze(context, job) : ApplyHaze(context, job);
    // The span stops one pixel early for the edge stage; the processor set's opaque and filter depth
    // stages also drop a last pixel that is covered less than a quarter.
    int32_t right = job.right;
    if (right < clip.right &&
        (edge != nullptr || (kSse && context->raster.shortenOnCoverage && job.rightCoverage < 0x4000)))
      --right;
    if (right >= job.left) write(context, job, right);
    if (edge != nullptr) edge(context, job, right);
  }
  return 0;
}

int32_t FlushImage(RenderContext3D* context) { return context->draw.table.RunImage(&context->draw); }

bool UsableTexture(const ImageBuffer* image) {
  return image != nullptr && image->nSize == IMAGE_BUFFER_KIND && image->nBitsPerPixel == 32 && image->pRows != nullptr &&
         image->nWidth > 0 && image->nHeight > 0;
}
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
  const V3 O{mapping[0], mapping[1], mapping[2]}, U{mapping[4], mapping[5], mapping[6]},
      V{mapping[8], mapping[9], mapping[10]};
  const V3 W = Cross(U, V);
  const double k = Dot(O, W), ww = Dot(W, W);
  if (!(std::fabs(k) < std::ldexp(1.0, 97)) || !(ww > 0) || !std::isfinite(ww)) return false;
  const V3 vw = Cross(V, W), wu = Cross(W, U);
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
  if (context->draw.second != nullptr && !(r->surface != nullptr && (r->surface->nShadingFlags & SURFACE_NO_DEPTH)))
    flags |= DRAW_DEPTH_TEST;
  auto fixed = [](double v) {
    v = std::nearbyint(v * 65536.0);
    return std::isfinite(v) ? int32_t(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
  };
  DrawPoint position{fixed(r->screen[0]), fixed(r->screen[1])};
  const DrawPoint hot{fixed(r->mapping[2]), fixed(r->mapping[3])};
  float matrix[4];
  BuildDrawTransform(matrix, &position, &hot, r->mapping[0], r->mapping[1], r->rotation, float(kPi / 2), 1);
  DrawImageRequest request{};
  request.nFlags = flags;
  request.nX = position.x;
  request.nY = position.y;
  request.pImage = r->textureA;
  request.nTransparency = uint32_t(std::max(0, r->transparency));
  request.nDepth = Bits(r->centre[2]);
  request.pMatrix = matrix;
  const int32_t result = context->draw.table.DrawImage(&context->draw, &request);
  context->ops.FlushPending = FlushImage;
  return result;
}

// The plain stages for a record.
Stages SelectPlain(RenderContext3D* context, const RenderRecord3D* r, bool plane, bool textured, bool hasDepth,
                   bool anyModulation, bool copy) {
  const RenderRasterState3D& s = context->raster;
  const uint32_t surfaceFlags = r->surface != nullptr ? r->surface->nShadingFlags : 0;
  const int32_t t = s.transparency;
  Stages st{ColorUntextured, WriteOpaqueDepth, EdgeSmooth};
  const bool tile = (surfaceFlags & SURFACE_TILE) != 0;
  if (plane) {
    st.color = s.textureBPresent ? ColorTextured<true, false, true, false> : ColorTextured<true, false, false, false>;
    st.write = WriteOpaqueDepth;
  } else if (!textured) {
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
        st.color = ColorTextured<false, false, false, true>, st.edge = nullptr;
      } else {
        st.color = ColorTextured<false, false, false, false>;
      }
    }
    if (alpha) {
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
  const bool bilinear = (surfaceFlags & SURFACE_BILINEAR) && (context->option & RENDER_BILINEAR);
  Stages st{SseColorUntextured, SseWriteOpaqueDepth, SseEdgeSmooth};
  if (plane) {
    st.color = bilinear ? SseColorTextured<true, false, false, true> : SseColorTextured<true, false, false, false>;
    if (!hasDepth) st.write = WriteOpaque;
    return st;
  }
  if (!textured) {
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
      st.write = hasDepth ? SseWriteFilter<true> : SseWriteFilter<false>;
    }
    st.edge = nullptr;
  } else if (t > 0) {
    st.write = hasDepth ? SseWriteTransparency<true, false> : SseWriteTransparency<false, false>;
    st.edge = nullptr;
  } else if (!hasDepth) {
    st.write = WriteOpaque, st.edge = nullptr;
  }
  return st;
}

}  // namespace

int32_t FlushNothingDone(RenderContext3D*) { return 1; }
int32_t FlushNothing(RenderContext3D*) { return 0; }

int32_t RasterizeRenderRecord(RenderContext3D* context, RenderRecord3D* r) {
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
    s.weightB = std::max(0, 256 - int32_t(r->secondWord[1]));
    s.alphaTexture = (r->textureA->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  }
  const int32_t* spans = ScanConvertPolygon(context->draw.spans, &context->draw.clip, int32_t(r->projectedCount),
                                            r->projected, r->colors, context->heap);
  if (spans == nullptr) {
    context->ops.FlushPending = FlushNothing;
    return 0;
  }
  context->ops.FlushPending = FlushNothing;
  if (textured) {
    if (!PrepareFrame(context, r->mapping)) return 0;
  } else {
    for (int i = 0; i < 3; ++i) s.denominator[i] = r->normal[i];
    s.uNumerator[0] = s.uNumerator[1] = s.uNumerator[2] = 0;
    s.vNumerator[0] = s.vNumerator[1] = s.vNumerator[2] = 0;
    s.depthNumerator = -double(r->distance) * context->focal;
  }
  if (plane) {
    s.hazeDensity = r->hazeDensity * 256.0f;
    s.hazeColor = r->hazeColor;
  }
  const int32_t t = r->transparency;
  if (t >= 256) return 0;
  s.transparency = t;
  if (t > 0) {
    BuildToneTable(s.colorTone, -t, TONE_LEVEL);
    BuildToneTable(s.backgroundTone, t - 256, TONE_LEVEL);
  }

  bool anyModulation = false, copy = true;
  for (uint32_t i = 0; !plane && i < r->count; ++i) {
    if ((r->colors[i * 2] & 0xFFFFFF) != 0) anyModulation = true;
    if ((r->colors[i * 2] & 0xFFFFFF) != 0xFFFFFF || (r->colors[i * 2 + 1] & 0xFFFFFF) != 0) copy = false;
  }
  const bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  const Stages st = sse ? SelectSse(context, r, plane, textured, hasDepth, anyModulation)
                        : SelectPlain(context, r, plane, textured, hasDepth, anyModulation, copy);
  Stages chosen = st;
  if ((context->option & RENDER_EDGE_SMOOTHING) == 0) chosen.edge = nullptr;
  context->colorStage = reinterpret_cast<void*>(chosen.color);
  context->writeStage = reinterpret_cast<void*>(chosen.write);
  context->edgeStage = reinterpret_cast<void*>(chosen.edge);
  s.shortenOnCoverage = sse && (chosen.write == SseWriteOpaqueDepth || chosen.write == SseWriteFilter<true>);
  // Stages that test depth against the scratch row need it filled before each span.
  const bool fill = chosen.write != WriteOpaque && chosen.write != SseWriteFilter<false> &&
                    chosen.write != SseWriteTransparency<false, false>;
  if (sse)
    context->ops.FlushPending = plane ? RowDriver<true, true, true>
                                      : (fill ? RowDriver<false, true, true> : RowDriver<false, false, true>);
  else
    context->ops.FlushPending = plane ? RowDriver<true, true> : (fill ? RowDriver<false, true> : RowDriver<false, false>);
  return 0;
}

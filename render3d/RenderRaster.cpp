// The rasteriser: a prepared record is scan-converted into row spans, and each span runs through a
// colour stage (colours, texels, depth into the span buffer), a write stage (depth test, blend, store)
// and an optional edge stage that smooths the span's two ends. Billboards go through the drawing
// context's transformed image draw. The row driver becomes FlushPending.
#include <algorithm>
#include <cmath>
#include <cstring>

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
  int32_t start[6], step[6];  // modulation B, G, R, add B, G, R in 9.7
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
      const int32_t av = std::clamp((job.start[3 + c] + std::max(i, 0) * job.step[3 + c]) >> 7, 0, 255);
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

// The chosen stages; the driver reads them from the context.
struct Stages {
  ColorStage color;
  WriteStage write;
  EdgeStage edge;
};

template <bool kPlane, bool kFillScratch>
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
    const int32_t factor = width > 0 ? 32768 / width : 0;
    for (int w = 0; w < 2; ++w)
      for (int c = 0; c < 3; ++c) {
        const int32_t l = int32_t(Channel(uint32_t(row[4 + w]), c)), r = int32_t(Channel(uint32_t(row[6 + w]), c));
        job.start[w * 3 + c] = l * 128;
        job.step[w * 3 + c] = ((r - l) * factor) >> 8;
      }
    // Pixels clipped away on the left still advance the gradient.
    if (job.left > row[0])
      for (int k = 0; k < 6; ++k) job.start[k] += (job.left - row[0]) * job.step[k];
    const double dy = double(y) - context->centreY;
    job.rowDenominator = s.denominator[1] * dy + s.denominator[2] * f;
    job.rowU = s.uNumerator[1] * dy + s.uNumerator[2] * f;
    job.rowV = s.vNumerator[1] * dy + s.vNumerator[2] * f;
    job.target = reinterpret_cast<uint32_t*>(s.targetView.pPixels + int64_t(y) * s.targetView.nStride);
    job.depth = reinterpret_cast<uint32_t*>(s.depthView.pPixels + int64_t(y) * s.depthView.nStride);
    if (kFillScratch && s.depthScratch)
      for (int32_t x = job.left; x <= job.right; ++x) job.depth[x] = kEmptyDepthBits;
    color(context, job);
    if (kPlane) ApplyHaze(context, job);
    int32_t right = job.right;
    if (edge != nullptr && right < clip.right) --right;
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

  Stages st{ColorUntextured, WriteOpaqueDepth, EdgeSmooth};
  bool fill = true;
  const bool tile = (surfaceFlags & SURFACE_TILE) != 0;
  if (plane) {
    st.color = s.textureBPresent ? ColorTextured<true, false, true, false> : ColorTextured<true, false, false, false>;
    st.write = WriteOpaqueDepth;
  } else if (!textured) {
    bool anyModulation = false;
    for (uint32_t i = 0; i < r->count; ++i)
      if ((r->colors[i * 2] & 0xFFFFFF) != 0) anyModulation = true;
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
      bool copy = true;
      for (uint32_t i = 0; i < r->count; ++i)
        if ((r->colors[i * 2] & 0xFFFFFF) != 0xFFFFFF || (r->colors[i * 2 + 1] & 0xFFFFFF) != 0) copy = false;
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
      st.write = WriteOpaque, st.edge = nullptr, fill = false;
    }
  }
  if ((context->option & RENDER_EDGE_SMOOTHING) == 0) st.edge = nullptr;
  context->colorStage = reinterpret_cast<void*>(st.color);
  context->writeStage = reinterpret_cast<void*>(st.write);
  context->edgeStage = reinterpret_cast<void*>(st.edge);
  context->ops.FlushPending = plane ? RowDriver<true, true> : (fill ? RowDriver<false, true> : RowDriver<false, false>);
  return 0;
}

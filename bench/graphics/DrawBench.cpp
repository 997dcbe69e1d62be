// The 2D drawing context beside pixman on the same 32-bit buffers (pixman images made over our rows),
// at 640 x 480 and 1920 x 1080, under the detected processor flags: fills, copies and conversions to
// 32 bits, over-compositing, transparency, glyph masks, the blend modes, transformed draws with both
// samplings, and solid and blended rectangles. Every case reports ours_ns, peer_ns and ratio =
// peer / ours (above 1: we are faster). Our over rounds d (256 - A) >> 8 where pixman divides by 255;
// pixman's multiply and colour dodge do more work than ours (its dodge in floats), so those ratios say
// little. Scan conversion reports polygons per second.
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "graphics/Library.h"
#include "base/Processor.h"

namespace {

struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

struct PixmanDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanPtr = std::unique_ptr<pixman_image_t, PixmanDeleter>;

uint32_t NextRandom(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s;
}

// An image of random pixels; with alpha, premultiplied with alphas spread over 0..255.
ImagePtr MakeImage(uint32_t format, int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  ImagePtr image(CreateImageBuffer(format, w, h, bits, 0));
  size_t rowBytes = (size_t(w) * size_t(bits) + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image->pRows[y];
    for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(NextRandom(seed) >> 24);
    if (bits == 32 && (format & IMAGE_FORMAT_ALPHA)) {
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = row + 4 * x;
        uint32_t a = p[3];
        for (int i = 0; i < 3; ++i) p[i] = uint8_t(p[i] * a / 255);
      }
    }
  }
  return image;
}

PixmanPtr Wrap(ImageBuffer* image, pixman_format_code_t format) {
  return PixmanPtr(pixman_image_create_bits(format, image->nWidth, image->nHeight,
                                            reinterpret_cast<uint32_t*>(image->pPixels), image->nStride));
}

struct Frame {
  int32_t w, h;
  ImagePtr target;
  PixmanPtr peerTarget;
  DrawContext2D* context;

  Frame(int32_t width, int32_t height, uint32_t format = 1) : w(width), h(height) {
    DetectProcessorType(0);
    target = MakeImage(format, w, h, 32, 7);
    peerTarget = Wrap(target.get(), (format & IMAGE_FORMAT_ALPHA) ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8);
    context = CreateDrawContext2D();
    context->table.AttachTarget(context, target.get(), nullptr, nullptr);
  }
  ~Frame() { context->table.Destroy(context); }

  void Draw(const DrawImageRequest& r) {
    context->table.DrawImage(context, &r);
    context->table.RunImage(context);
  }
};

// The times per frame, and our speed in million pixels per second.
void Report(benchmark::State& state, const PairTimer& t, const Frame& f) {
  t.Report(state);
  double ns = t.ours / double(state.iterations());
  state.counters["ours_Mpix_s"] = ns > 0 ? double(f.w) * f.h / ns * 1e3 : 0;
}

// Draws a source of the given kind at (0, 0) with request flags and transparency, and composites the
// pixman image with op (and a mask) over the whole frame.
void ImageCase(benchmark::State& state, uint32_t format, int32_t bits, pixman_format_code_t peerFormat,
               uint32_t flags, uint32_t transparency, pixman_op_t op, pixman_image_t* mask = nullptr,
               uint32_t targetFormat = 1) {
  Frame f(int32_t(state.range(0)), int32_t(state.range(1)), targetFormat);
  ImagePtr source = MakeImage(format, f.w, f.h, bits, 11);
  PixmanPtr peerSource = Wrap(source.get(), peerFormat);
  pixman_indexed_t indexed;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      source->pPalette[i] = uint32_t(i) * 0x010203u & 0xFFFFFF;
      indexed.rgba[i] = source->pPalette[i] | 0xFF000000u;
    }
    indexed.color = false;
    pixman_image_set_indexed(peerSource.get(), &indexed);
  }
  DrawImageRequest r{};
  r.nFlags = flags;
  r.pImage = source.get();
  r.nTransparency = transparency;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      f.Draw(r);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      pixman_image_composite32(op, peerSource.get(), mask, f.peerTarget.get(), 0, 0, 0, 0, 0, 0, f.w, f.h);
      benchmark::ClobberMemory();
    });
  }
  Report(state, t, f);
}

void Fill(benchmark::State& state) {
  Frame f(int32_t(state.range(0)), int32_t(state.range(1)));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      FillImageBuffer(f.target.get(), 0x336699);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      pixman_fill(reinterpret_cast<uint32_t*>(f.target->pPixels), f.target->nStride / 4, 32, 0, 0, f.w, f.h,
                  0x336699);
      benchmark::ClobberMemory();
    });
  }
  Report(state, t, f);
}

void OpaqueCopy(benchmark::State& s) { ImageCase(s, 1, 32, PIXMAN_x8r8g8b8, 0, 0, PIXMAN_OP_SRC); }
void Copy24(benchmark::State& s) { ImageCase(s, 1, 24, PIXMAN_r8g8b8, 0, 0, PIXMAN_OP_SRC); }
void Copy16(benchmark::State& s) { ImageCase(s, 1, 16, PIXMAN_x1r5g5b5, 0, 0, PIXMAN_OP_SRC); }
void CopyPalette8(benchmark::State& s) { ImageCase(s, 0x1000001, 8, PIXMAN_c8, 0, 0, PIXMAN_OP_SRC); }
void Over(benchmark::State& s) { ImageCase(s, 0x4000001, 32, PIXMAN_a8r8g8b8, DRAW_BLEND_ALPHA, 0, PIXMAN_OP_OVER); }
void Add(benchmark::State& s) {
  ImageCase(s, 0x4000001, 32, PIXMAN_a8r8g8b8, uint32_t(DRAW_BLEND_ADD) << 24, 0, PIXMAN_OP_ADD);
}
void Multiply(benchmark::State& s) {
  ImageCase(s, 0x4000001, 32, PIXMAN_a8r8g8b8, uint32_t(DRAW_BLEND_MULTIPLY) << 24, 0, PIXMAN_OP_MULTIPLY);
}
void Dodge(benchmark::State& s) {
  ImageCase(s, 0x4000001, 32, PIXMAN_a8r8g8b8, uint32_t(DRAW_BLEND_DODGE) << 24, 0, PIXMAN_OP_COLOR_DODGE);
}

void Transparency(benchmark::State& s) {
  const uint32_t t = 96;
  pixman_color_t alpha{0, 0, 0, uint16_t((256 - t) * 257 - 1)};
  PixmanPtr mask(pixman_image_create_solid_fill(&alpha));
  ImageCase(s, 1, 32, PIXMAN_x8r8g8b8, 0, t, PIXMAN_OP_OVER, mask.get());
}

// Glyph text: an 8-bit coverage mask in a colour over the target, beside a solid source through an a8 mask.
void GlyphMask(benchmark::State& state) {
  Frame f(int32_t(state.range(0)), int32_t(state.range(1)));
  ImagePtr mask = MakeImage(2, f.w, f.h, 8, 5);
  PixmanPtr peerMask = Wrap(mask.get(), PIXMAN_a8);
  pixman_color_t colour{0x2222, 0x8888, 0xEEEE, 0xFFFF};
  PixmanPtr solid(pixman_image_create_solid_fill(&colour));
  DrawImageRequest r{};
  r.nFlags = DRAW_COVERAGE_MASK | DRAW_BLEND_ALPHA;
  r.pImage = mask.get();
  r.rgbColorLow = r.rgbColorHigh = 0x2288EE;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      f.Draw(r);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      pixman_image_composite32(PIXMAN_OP_OVER, solid.get(), peerMask.get(), f.peerTarget.get(), 0, 0, 0, 0, 0, 0, f.w,
                               f.h);
      benchmark::ClobberMemory();
    });
  }
  Report(state, t, f);
}

// A 30-degree rotation scaled by 1.5 about the frame's centre; arg 2: 1 smooth sampling.
void Transformed(benchmark::State& state) {
  Frame f(int32_t(state.range(0)), int32_t(state.range(1)));
  bool smooth = state.range(2) != 0;
  ImagePtr source = MakeImage(1, f.w / 2, f.h / 2, 32, 3);
  PixmanPtr peerSource = Wrap(source.get(), PIXMAN_x8r8g8b8);
  double angle = M_PI / 6, scale = 1.5;
  float m[4] = {float(scale * std::cos(angle)), float(scale * std::sin(angle)), float(-scale * std::sin(angle)),
                float(scale * std::cos(angle))};
  int32_t px = f.w / 4, py = f.h / 8;
  // pixman maps target pixels to source pixels: the inverse of ours, about the same position.
  double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  transform.matrix[0][0] = pixman_double_to_fixed(a);
  transform.matrix[0][1] = pixman_double_to_fixed(c);
  transform.matrix[0][2] = pixman_double_to_fixed(-(a * px + c * py));
  transform.matrix[1][0] = pixman_double_to_fixed(b);
  transform.matrix[1][1] = pixman_double_to_fixed(d);
  transform.matrix[1][2] = pixman_double_to_fixed(-(b * px + d * py));
  pixman_image_set_transform(peerSource.get(), &transform);
  pixman_image_set_filter(peerSource.get(), smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  f.context->table.SetFlags(f.context, smooth ? DRAW_SMOOTH : DRAW_NO_SMOOTH);
  DrawImageRequest r{};
  r.pImage = source.get();
  r.nX = px;
  r.nY = py;
  r.pMatrix = m;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      f.Draw(r);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      pixman_image_composite32(PIXMAN_OP_SRC, peerSource.get(), nullptr, f.peerTarget.get(), 0, 0, 0, 0, 0, 0, f.w,
                               f.h);
      benchmark::ClobberMemory();
    });
  }
  Report(state, t, f);
}

// Rectangles over the whole frame: arg 2 = 0 solid (beside pixman_fill), 1 blended (beside OVER of a
// solid colour).
void Rectangle(benchmark::State& state) {
  Frame f(int32_t(state.range(0)), int32_t(state.range(1)));
  bool blend = state.range(2) != 0;
  ImageRect all{0, 0, f.w - 1, f.h - 1};
  uint32_t colour = blend ? 0x80402010u : 0x336699u;
  pixman_color_t peerColour{0x2020, 0x4040, 0x1010, 0x8080};
  PixmanPtr solid(pixman_image_create_solid_fill(&peerColour));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      f.context->table.DrawRectangle(f.context, &all, colour, 0, blend ? SHAPE_BLEND : 0);
      f.context->table.FillShape(f.context);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      if (blend) {
        pixman_image_composite32(PIXMAN_OP_OVER, solid.get(), nullptr, f.peerTarget.get(), 0, 0, 0, 0, 0, 0, f.w,
                                 f.h);
      } else {
        pixman_fill(reinterpret_cast<uint32_t*>(f.target->pPixels), f.target->nStride / 4, 32, 0, 0, f.w, f.h,
                    colour);
      }
      benchmark::ClobberMemory();
    });
  }
  Report(state, t, f);
}

// Triangles of about the given size, scattered over a 640 x 480 clip.
void ScanConvert(benchmark::State& state) {
  DetectProcessorType(0);
  float size = float(state.range(0));
  std::vector<int32_t> spans(2 + 8 * 480 + 8);
  ImageRect clip{0, 0, 639, 479};
  std::vector<DrawPointF> points;
  uint32_t seed = 9;
  for (int i = 0; i < 256; ++i) {
    float x = float(NextRandom(seed) % 600), y = float(NextRandom(seed) % 440);
    points.push_back({x, y});
    points.push_back({x + size, y + size * 0.3f});
    points.push_back({x + size * 0.4f, y + size});
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ScanConvertPolygon(spans.data(), &clip, 3, &points[3 * (i++ & 255)], nullptr));
  }
  state.counters["polygons_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

#define FRAMES ->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)
BENCHMARK(Fill) FRAMES;
BENCHMARK(OpaqueCopy) FRAMES;
BENCHMARK(Copy24) FRAMES;
BENCHMARK(Copy16) FRAMES;
BENCHMARK(CopyPalette8) FRAMES;
BENCHMARK(Over) FRAMES;
BENCHMARK(Transparency) FRAMES;
BENCHMARK(GlyphMask) FRAMES;
BENCHMARK(Add) FRAMES;
BENCHMARK(Multiply) FRAMES;
BENCHMARK(Dodge) FRAMES;
BENCHMARK(Transformed)->ArgsProduct({{640}, {480}, {0, 1}})->ArgsProduct({{1920}, {1080}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Rectangle)->ArgsProduct({{640}, {480}, {0, 1}})->ArgsProduct({{1920}, {1080}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(ScanConvert)->Arg(10)->Arg(100);

}  // namespace

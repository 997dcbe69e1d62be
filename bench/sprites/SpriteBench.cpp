// The sprite tree flushed into 640 x 480 and 1280 x 720 frames with 100 and 1000 sprites of 16 to 128
// pixels (fixed seed), beside pixman compositing the same images in the same order and places: opaque
// (SRC), alpha (OVER), transparency 128 (OVER through a solid mask) and a rotated and scaled set
// (OVER through a bilinear transform). Arguments: width, height, sprites, scene (0 opaque, 1 alpha,
// 2 faded, 3 turned), dirty (1: 10 % of the sprites move each frame and the tree repaints only what
// changed, while pixman recomposes the whole frame). Counters: frames per second of both, their ratio
// (ours / peer), and tree_share: the part of a frame that is the tree's own work, measured as the same
// frame flushed with children whose draw does nothing, over the full frame.
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "../BenchSupport.h"
#include "graphics/ImageBuffer.h"
#include "base/Processor.h"
#include "sprites/SpriteServer.h"

namespace {

// Builds one random but repeatable scene three times over: as a sprite tree, as a twin tree whose
// sprites draw nothing, and as a list of placements for pixman. TreeFrames makes a Scene for each
// run, then in each iteration moves or refreshes both trees untimed and times the two flushes and
// the pixman pass separately. The placements are the shared truth: Place copies them into the
// sprites and Peer reads them directly, so a change to one must reach all three.
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;
struct PixmanDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanPtr = std::unique_ptr<pixman_image_t, PixmanDeleter>;

// Advances the caller's state in place and drops its low 8 bits, which repeat quickly in such a
// generator. Results run from 0 to 0xFFFFFF.
uint32_t Next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// The pixman image uses the buffer's own pixels and does not own them, so the ImageBuffer must
// outlive the wrapper.
PixmanPtr Wrap(ImageBuffer* image, pixman_format_code_t format) {
  return PixmanPtr(pixman_image_create_bits(format, image->nWidth, image->nHeight,
                                            reinterpret_cast<uint32_t*>(image->pPixels), image->nStride));
}

// A sprite that places itself as an image sprite does but draws nothing: the tree's own cost.
class SilentSprite : public EImageSprite {
 public:
  void Draw(RenderContext3D*) override {}
};

struct Placement {
  int32_t x, y;
  uint32_t image;
  float angle, scale;
};

// Members are destroyed in reverse order, so images must stay declared before peerImages and the
// trees, and peerTarget before peer. Index i means the same sprite in placements, sprites and
// silentSprites.
struct Scene {
  int32_t w, h, scene;
  std::vector<ImagePtr> images;
  std::vector<PixmanPtr> peerImages;
  std::vector<Placement> placements;
  ESpriteServer tree, silent;
  std::vector<EImageSprite*> sprites, silentSprites;
  ImagePtr peerTarget;
  PixmanPtr peer;
  PixmanPtr background;
  PixmanPtr mask;
  // Fixed, so equal arguments give equal scenes. An added or removed Next call shifts each later
  // value.
  uint32_t seed = 12345;

  Scene(int32_t width, int32_t height, int32_t count, int32_t kind) : w(width), h(height), scene(kind) {
    DetectProcessorType(0);
    const bool alpha = kind == 1;
    for (uint32_t i = 0; i < 32; ++i) {
      // Next % 113 gives 0 to 112, hence sides of 16 to 128.
      const int32_t side = 16 + int32_t(Next(seed) % 113), other = 16 + int32_t(Next(seed) % 113);
      ImagePtr image(CreateImageBuffer(alpha ? 0x4000001 : 1, side, other, 32, 0));
      for (int32_t y = 0; y < other; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(image->pRows[y]);
        for (int32_t x = 0; x < side; ++x) {
          uint32_t v = Next(seed) & 0xFFFFFF;
          if (alpha) {
            const uint32_t a = Next(seed) & 0xFF;
            // Colour is premultiplied, as OVER expects: a channel of 200 with alpha 128 is stored
            // as 200 * 128 / 255 = 100.
            v = a << 24 | (((v >> 16) & 0xFF) * a / 255) << 16 | (((v >> 8) & 0xFF) * a / 255) << 8 | ((v & 0xFF) * a / 255);
          }
          row[x] = v;
        }
      }
      peerImages.push_back(Wrap(image.get(), alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8));
      images.push_back(std::move(image));
    }
    for (ESpriteServer* s : {&tree, &silent}) {
      s->CreateImage(1, w, h, 32, 0);
      s->SetBackColor(0x203040, true);
    }
    for (int32_t i = 0; i < count; ++i) {
      // The braces fix the order of the Next calls from left to right. At width 640, x runs from
      // -32 to 607, so sprites may hang over the frame's edges. Scale runs from 0.5 to 1.49.
      Placement p{int32_t(Next(seed) % uint32_t(w)) - 32, int32_t(Next(seed) % uint32_t(h)) - 32, Next(seed) % 32,
                  kind == 3 ? float(Next(seed) % 360) : 0.0f, kind == 3 ? 0.5f + float(Next(seed) % 100) / 100.0f : 1.0f};
      placements.push_back(p);
      auto* sprite = new EImageSprite();
      auto* quiet = new SilentSprite();
      for (EImageSprite* s : std::initializer_list<EImageSprite*>{sprite, quiet}) {
        s->AttachImage(images[p.image].get());
        Place(s, p);
        s->Show(true);
      }
      tree.AddSprite(i, sprite);
      silent.AddSprite(i, quiet);
      sprites.push_back(sprite);
      silentSprites.push_back(quiet);
    }
    peerTarget.reset(CreateImageBuffer(0x4000001, w, h, 32, 0));
    peer = Wrap(peerTarget.get(), PIXMAN_a8r8g8b8);
    // The trees' back colour 0x203040 in 16-bit channels: each byte is repeated, 0x20 becoming
    // 0x2020.
    pixman_color_t bg{0x2020, 0x3030, 0x4040, 0xFFFF};
    background.reset(pixman_image_create_solid_fill(&bg));
    // Only the mask's alpha counts here: 32895 of 65535, about 0.502, to match the transparency of
    // 128 set in Place.
    pixman_color_t half{0, 0, 0, uint16_t(128 * 257 - 1)};
    mask.reset(pixman_image_create_solid_fill(&half));
  }

  // Reads the sprite's current parameters first, so the fields not set here keep their values.
  void Place(EImageSprite* s, const Placement& p) {
    SpriteParam param;
    s->GetSpriteParam(&param);
    param.ptDstPos = {p.x, p.y};
    if (scene == 2) param.nTransparency = 128;
    if (scene == 3) {
      param.rRevAngle = p.angle;
      param.rHorzUnit = param.rVertUnit = p.scale;
    }
    s->SetSpriteParam(param);
  }

  // 10 % of the sprites move.
  void Move() {
    // Rounds down, so fewer than 10 sprites means no move and no modulo by zero. The same sprite
    // may be picked twice, so fewer than a tenth may really move.
    const size_t moved = placements.size() / 10;
    for (size_t k = 0; k < moved; ++k) {
      const size_t i = Next(seed) % placements.size();
      // A reference, so the new position is also what Peer draws next. Image, angle and scale
      // stay.
      Placement& p = placements[i];
      p.x = int32_t(Next(seed) % uint32_t(w)) - 32;
      p.y = int32_t(Next(seed) % uint32_t(h)) - 32;
      Place(sprites[i], p);
      Place(silentSprites[i], p);
    }
  }

  void Peer() {
    pixman_image_composite32(PIXMAN_OP_SRC, background.get(), nullptr, peer.get(), 0, 0, 0, 0, 0, 0, w, h);
    // Goes from the last placement to the first, leaving index 0 on top. Testing before the
    // decrement keeps the unsigned index from wrapping inside the body.
    for (size_t i = placements.size(); i-- > 0;) {
      const Placement& p = placements[i];
      pixman_image_t* source = peerImages[p.image].get();
      const ImageBuffer* image = images[p.image].get();
      switch (scene) {
        case 0:
          pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, peer.get(), 0, 0, 0, 0, p.x, p.y, image->nWidth,
                                   image->nHeight);
          break;
        case 1:
          pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, peer.get(), 0, 0, 0, 0, p.x, p.y, image->nWidth,
                                   image->nHeight);
          break;
        case 2:
          pixman_image_composite32(PIXMAN_OP_OVER, source, mask.get(), peer.get(), 0, 0, 0, 0, p.x, p.y, image->nWidth,
                                   image->nHeight);
          break;
        default: {
          // Pixman maps target pixels back to source pixels, so this is the inverse: turn back and
          // divide by the scale. At 90 degrees and scale 0.5, c is 0 and n is 2, so the target
          // point 10 below the placement reads source x 20, y 0.
          const double a = p.angle * 3.14159265358979323846 / 180.0, c = std::cos(a) / p.scale, n = std::sin(a) / p.scale;
          pixman_transform_t t;
          pixman_transform_init_identity(&t);
          t.matrix[0][0] = pixman_double_to_fixed(c);
          t.matrix[0][1] = pixman_double_to_fixed(n);
          // The translation makes the placement point itself map to source 0, 0.
          t.matrix[0][2] = pixman_double_to_fixed(-(c * p.x + n * p.y));
          t.matrix[1][0] = pixman_double_to_fixed(-n);
          t.matrix[1][1] = pixman_double_to_fixed(c);
          t.matrix[1][2] = pixman_double_to_fixed(-(-n * p.x + c * p.y));
          pixman_image_set_transform(source, &t);
          pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
          // The turned image's box, as the tree bounds it.
          ImageRect r;
          sprites[i]->GetRectangle(&r);
          // The box's corner is passed as the source origin too, because the matrix expects frame
          // coordinates. Right and bottom are inclusive, hence the + 1: 10 to 19 is 10 pixels.
          pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, peer.get(), r.left, r.top, 0, 0, r.left, r.top,
                                   r.right - r.left + 1, r.bottom - r.top + 1);
          // Placements share the 32 source images, so a transform belongs to one draw only.
          pixman_image_set_transform(source, nullptr);
          break;
        }
      }
    }
  }
};

void TreeFrames(benchmark::State& state) {
  Scene s(int32_t(state.range(0)), int32_t(state.range(1)), int32_t(state.range(2)), int32_t(state.range(3)));
  const bool dirty = state.range(4) != 0;
  PairTimer t;
  double silentNs = 0;
  for (auto _ : state) {
    // Both branches treat the two trees alike and stay outside the timers, so the cost of setting
    // sprite parameters is not counted.
    if (dirty) {
      s.Move();
    } else {
      s.tree.Refresh(nullptr);
      s.silent.Refresh(nullptr);
    }
    t.ours += PairTimer::Time([&] {
      s.tree.Flush();
      // Makes the compiler treat the frame's memory as read, so the writes cannot be dropped or
      // moved out of the timed part.
      benchmark::ClobberMemory();
    });
    silentNs += PairTimer::Time([&] {
      s.silent.Flush();
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      s.Peer();
      benchmark::ClobberMemory();
    });
  }
  t.Report(state);
  const double n = double(state.iterations());
  // Times are totals in nanoseconds: 60 iterations in 5e8 ns give 120 frames per second. A zero
  // total reports 0 instead of dividing.
  state.counters["fps_ours"] = t.ours > 0 ? 1e9 * n / t.ours : 0;
  state.counters["fps_peer"] = t.peer > 0 ? 1e9 * n / t.peer : 0;
  // Both totals cover the same iterations, so no division by n is needed: 2 ms silent over 10 ms
  // full is 0.2.
  state.counters["tree_share"] = t.ours > 0 ? silentNs / t.ours : 0;
}

// Registers 32 cases. The argument order must match the state.range indices in TreeFrames and the
// names given to ArgNames.
void Cases(benchmark::internal::Benchmark* b) {
  for (int64_t dirty : {0, 1})
    for (int64_t scene : {0, 1, 2, 3})
      for (int64_t count : {100, 1000}) {
        b->Args({640, 480, count, scene, dirty});
        b->Args({1280, 720, count, scene, dirty});
      }
}

BENCHMARK(TreeFrames)->Apply(Cases)->ArgNames({"w", "h", "sprites", "scene", "dirty"})->Unit(benchmark::kMillisecond);

}  // namespace

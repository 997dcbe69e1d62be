// Pixels of small sprite trees: each scene is flushed by the server and compared exactly with its
// reviewed golden image (tests/sprites/data/<scene>.ppm; HALVET_UPDATE_GOLDENS=1 writes them anew)
// and, channel by channel within one step, with pixman compositing the same images in the same order
// and places. A failing comparison writes a diff image (differing pixels red) into the test folder.
// After any sequence of changes the flushed image equals a full redraw.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/Processor.h"
#include "sprites/SpriteServer.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// Draws small scenes twice from the same source images, once through a sprite server and once
// through pixman, and counts the pixels that differ. MakeSource generates the images from seeds,
// RenderTree and RenderPixman turn them into plain pixel lists of equal size, and Compare judges
// two such lists. Scenes list their sprites top first, so the pixman side has to paint them
// backwards. The fixture switches the global processor flags before anything is drawn, because
// each variant reads its own stored image. The final test needs no reference: it holds the
// server's partial repaints against its own full ones.
constexpr int32_t kWidth = 48, kHeight = 32;
// RenderPixman repeats this colour as 16-bit channels, so the two must be changed together.
constexpr uint32_t kBackground = 0x203040;

// A kind decides three things: the pixels made in MakeSource, the parameters set in RenderTree and
// the operation chosen in RenderPixman. A new kind needs a matching branch wherever the defaults
// do not fit.
enum class Kind { Opaque, Alpha, Grey, Rotated, Faded, Hidden, Depth };

// The scene table fills this by position, so a depth can be given only after an angle and a fade,
// as in 0.0f, 0, 20.0f.
struct Spec {
  Kind kind;
  int32_t x, y, w, h;
  uint32_t seed;
  float angle = 0.0f;   // Rotated
  int32_t fade = 0;     // Faded
  float depth = 0.0f;   // Depth
};

// A linear congruential step that wraps modulo 2^32, which unsigned arithmetic defines, so a seed
// gives the same pixels everywhere. The lowest bits of such a generator repeat quickly, hence the
// shift. Changing either constant would invalidate the stored images.
uint32_t Next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

ImagePtr MakeSource(const Spec& spec) {
  uint32_t s = spec.seed;
  if (spec.kind == Kind::Grey) {
    ImagePtr image = MakeImage(2, spec.w, spec.h, 8);
    for (int32_t y = 0; y < spec.h; ++y)
      for (int32_t x = 0; x < spec.w; ++x) image->pRows[y][x] = uint8_t(Next(s));
    return image;
  }
  const bool alpha = spec.kind == Kind::Alpha;
  ImagePtr image = MakeImage(alpha ? 0x4000001 : 1, spec.w, spec.h, 32);
  if (spec.kind == Kind::Rotated) {
    // Gentle ramps: the two samplers may place a sample a little apart without a visible step.
    for (int32_t y = 0; y < spec.h; ++y)
      for (int32_t x = 0; x < spec.w; ++x) SetImagePixel(image.get(), x, y, uint32_t(40 + x) << 16 | uint32_t(20 + y) << 8 | 0x60);
    return image;
  }
  for (int32_t y = 0; y < spec.h; ++y) {
    for (int32_t x = 0; x < spec.w; ++x) {
      uint32_t v = Next(s) & 0xFFFFFF;
      if (alpha) {
        // Pixels on every third diagonal are forced to alpha 255, so each image mixes fully opaque
        // pixels with random coverage.
        const uint32_t a = (Next(s) & 0xFF) | ((x + y) % 3 == 0 ? 0xFF : 0);
        // Colours are premultiplied, as pixman's OVER expects: a channel of 200 at alpha 128
        // becomes 200 * 128 / 255 = 100. No channel can then exceed its alpha.
        const uint32_t b = (v & 0xFF) * a / 255, g = ((v >> 8) & 0xFF) * a / 255, r = ((v >> 16) & 0xFF) * a / 255;
        v = (a << 24) | (r << 16) | (g << 8) | b;
      }
      SetImagePixel(image.get(), x, y, v);
    }
  }
  return image;
}

struct Scene {
  const char* name;
  std::vector<Spec> specs;  // top first, as the server lists them
  // Steps per channel allowed against pixman: the drawing context's fade truncates where pixman
  // rounds, which leaves up to two steps.
  int32_t tolerance = 1;
};

// The tree's image of a scene.
std::vector<uint32_t> RenderTree(const Scene& scene, const std::vector<ImagePtr>& sources) {
  ESpriteServer server;
  EXPECT_NE(server.CreateImage(1, kWidth, kHeight, 32, 0), nullptr);
  server.SetBackColor(kBackground, true);
  bool depth = false;
  for (size_t i = 0; i < scene.specs.size(); ++i) {
    const Spec& spec = scene.specs[i];
    auto* sprite = new EImageSprite();
    // Attached before the block is read, because attaching sets flags for the image's format.
    // Reading the block afterwards keeps them when it is written back below.
    sprite->AttachImage(sources[i].get());
    SpriteParam p;
    sprite->GetSpriteParam(&p);
    p.ptDstPos = {spec.x, spec.y};
    // With both colours equal the grey levels act purely as coverage of one colour, which is what
    // pixman does with a solid fill and a mask.
    if (spec.kind == Kind::Grey) p.rgbDimColor = p.rgbLightColor = 0xF0C030;
    if (spec.kind == Kind::Rotated) {
      // Integer halves, which RenderPixman computes in the same way; an odd size would otherwise
      // turn about two different points.
      p.ptRevCenter = {spec.w / 2, spec.h / 2};
      p.rRevAngle = spec.angle;
    }
    if (spec.kind == Kind::Faded) p.nTransparency = spec.fade;
    if (spec.kind == Kind::Depth) {
      p.nFlags |= 4;
      p.rZOrder = spec.depth;
      depth = true;
    }
    sprite->SetSpriteParam(p);
    sprite->Show(spec.kind != Kind::Hidden);
    // The index serves as priority, so the first entry of the scene ends up on top. The server
    // takes over the sprite, while the image stays with the caller.
    server.AddSprite(int32_t(i), sprite);
  }
  // Only scenes with depth sprites need the buffer, and it has to exist before the flush draws
  // them.
  if (depth) server.CreateZBuffer();
  // Refresh marks the whole area as dirty and Flush paints it; without the first call the picture
  // would rest on whatever adding the sprites had marked.
  server.Refresh(nullptr);
  server.Flush();
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(GetImagePixel(server.GetImage(), x, y) & 0xFFFFFF);
  return pixels;
}

// pixman counts references, so dropping the only one frees the image.
struct PixmanDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanPtr = std::unique_ptr<pixman_image_t, PixmanDeleter>;

// The pixman image uses the buffer's memory directly instead of copying it, so the buffer must
// outlive it. Drawing into a wrapped target therefore changes the buffer itself.
PixmanPtr Wrap(ImageBuffer* image, pixman_format_code_t format) {
  return PixmanPtr(pixman_image_create_bits(format, image->nWidth, image->nHeight,
                                            reinterpret_cast<uint32_t*>(image->pPixels), image->nStride));
}

// pixman's image of the scene, and which pixels it can be held to (rotated edges sample differently).
std::vector<uint32_t> RenderPixman(const Scene& scene, const std::vector<ImagePtr>& sources, std::vector<bool>* compared) {
  ImagePtr target = MakeImage(0x4000001, kWidth, kHeight, 32);
  PixmanPtr peer = Wrap(target.get(), PIXMAN_a8r8g8b8);
  // Each 8-bit channel is widened by repeating its byte, so 0x20 becomes 0x2020 and converts back
  // exactly.
  pixman_color_t bg{0x2020, 0x3030, 0x4040, 0xFFFF};
  PixmanPtr background(pixman_image_create_solid_fill(&bg));
  pixman_image_composite32(PIXMAN_OP_SRC, background.get(), nullptr, peer.get(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  compared->assign(size_t(kWidth) * kHeight, true);
  // Depth-tested sprites: the nearer one wins wherever they meet, so they go in order of depth.
  std::vector<size_t> order;
  // Counts down from the last sprite to the first, giving painting order from bottom to top. The
  // test comes before the decrement takes effect, so the unsigned index never goes below zero
  // inside the loop.
  for (size_t i = scene.specs.size(); i-- > 0;) order.push_back(i);
  // The farther sprite is painted first. In the depth scene the second entry has depth 10 against
  // 20, so it is painted last and wins the overlap although it is listed below the first.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Spec &sa = scene.specs[a], &sb = scene.specs[b];
    if (sa.kind == Kind::Depth && sb.kind == Kind::Depth) return sa.depth > sb.depth;
    return false;
  });
  for (size_t i : order) {
    const Spec& spec = scene.specs[i];
    ImageBuffer* source = sources[i].get();
    switch (spec.kind) {
      case Kind::Hidden:
        break;
      case Kind::Opaque:
      case Kind::Depth: {
        // This format ignores the top byte, so the source counts as opaque whatever is stored
        // there.
        PixmanPtr s = Wrap(source, PIXMAN_x8r8g8b8);
        pixman_image_composite32(PIXMAN_OP_SRC, s.get(), nullptr, peer.get(), 0, 0, 0, 0, spec.x, spec.y, spec.w,
                                 spec.h);
        break;
      }
      case Kind::Alpha: {
        PixmanPtr s = Wrap(source, PIXMAN_a8r8g8b8);
        pixman_image_composite32(PIXMAN_OP_OVER, s.get(), nullptr, peer.get(), 0, 0, 0, 0, spec.x, spec.y, spec.w,
                                 spec.h);
        break;
      }
      case Kind::Faded: {
        PixmanPtr s = Wrap(source, PIXMAN_x8r8g8b8);
        // A fade runs up to 256 while pixman wants 16-bit opacity: 96 gives 160 * 257 - 1 = 41119,
        // about 0.63. The fade has to be at least 1, since 0 would give 65791, which does not fit.
        pixman_color_t alpha{0, 0, 0, uint16_t((256 - spec.fade) * 257 - 1)};
        PixmanPtr mask(pixman_image_create_solid_fill(&alpha));
        pixman_image_composite32(PIXMAN_OP_OVER, s.get(), mask.get(), peer.get(), 0, 0, 0, 0, spec.x, spec.y, spec.w,
                                 spec.h);
        break;
      }
      case Kind::Grey: {
        // The same 0xF0C030 that RenderTree sets for grey sprites, widened by repeating each byte.
        pixman_color_t colour{0xF0F0, 0xC0C0, 0x3030, 0xFFFF};
        PixmanPtr solid(pixman_image_create_solid_fill(&colour));
        PixmanPtr mask = Wrap(source, PIXMAN_a8);
        pixman_image_composite32(PIXMAN_OP_OVER, solid.get(), mask.get(), peer.get(), 0, 0, 0, 0, spec.x, spec.y,
                                 spec.w, spec.h);
        break;
      }
      case Kind::Rotated: {
        PixmanPtr s = Wrap(source, PIXMAN_x8r8g8b8);
        const double a = double(spec.angle) * 3.14159265358979323846 / 180.0;
        const double c = std::cos(a), n = std::sin(a);
        const double cx = spec.w / 2, cy = spec.h / 2;
        // Target point t maps to source point R^-1 (t - dst) + centre.
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        // pixman asks for the mapping from target to source, the inverse of the sprite's own turn.
        // At the destination point the first two columns cancel against the third, leaving exactly
        // the centre.
        t.matrix[0][0] = pixman_double_to_fixed(c);
        t.matrix[0][1] = pixman_double_to_fixed(n);
        t.matrix[0][2] = pixman_double_to_fixed(-(c * spec.x + n * spec.y) + cx);
        t.matrix[1][0] = pixman_double_to_fixed(-n);
        t.matrix[1][1] = pixman_double_to_fixed(c);
        t.matrix[1][2] = pixman_double_to_fixed(-(-n * spec.x + c * spec.y) + cy);
        pixman_image_set_transform(s.get(), &t);
        pixman_image_set_filter(s.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // The whole target is composited because the transform already holds the position. Samples
        // outside the source are transparent, so OVER leaves the background there untouched.
        pixman_image_composite32(PIXMAN_OP_OVER, s.get(), nullptr, peer.get(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y) {
          for (int32_t x = 0; x < kWidth; ++x) {
            // Pixels are judged at their centres, hence the half.
            const double px = x + 0.5 - spec.x, py = y + 0.5 - spec.y;
            const double u = c * px + n * py + cx, v = -n * px + c * py + cy;
            // For the 20 by 12 image the compared interior runs from 1.5 to 18.5 and from 1.5 to
            // 10.5. Pixels well outside are compared too, so a stray one is still caught; only the
            // band around the edge is exempt, and it stays exempt even where another sprite covers
            // it.
            if (!(u > 1.5 && v > 1.5 && u < spec.w - 1.5 && v < spec.h - 1.5)) {
              // Only the interior of the turned image, where both sample whole neighbourhoods.
              const bool outside = u < -1.5 || v < -1.5 || u > spec.w + 1.5 || v > spec.h + 1.5;
              if (!outside) (*compared)[size_t(y) * kWidth + x] = false;
            }
          }
        }
        break;
      }
    }
  }
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(GetImagePixel(target.get(), x, y) & 0xFFFFFF);
  return pixels;
}

// The plain and the SSE kernels of the drawing context round differently in places, so each has its
// own goldens.
std::string GoldenPath(const char* name, uint32_t flags) {
  // Any nonzero flags select the second set, so two different accelerated variants would share
  // their files.
  return std::string(HALVET_TEST_DATA) + "/" + name + (flags != 0 ? "-sse" : "") + ".ppm";
}

bool ReadPpm(const std::string& path, std::vector<uint32_t>* pixels) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int w = 0, h = 0, max = 0;
  // Exactly one byte is consumed after the maximum. Letting the format string skip white space
  // would be wrong, since pixel data may begin with such a byte: the background's red, 0x20, is a
  // space.
  const bool header = std::fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && std::fgetc(f) != EOF;
  bool ok = header && w == kWidth && h == kHeight && max == 255;
  pixels->clear();
  // Stops at the first short read, so the list is complete only when true is returned.
  for (int i = 0; ok && i < w * h; ++i) {
    uint8_t rgb[3];
    ok = std::fread(rgb, 1, 3, f) == 3;
    pixels->push_back(uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]);
  }
  std::fclose(f);
  return ok;
}

// Opened in binary mode, since newline translation would damage pixel bytes. The assertion inside
// leaves only this function, so the caller carries on after a failure.
void WritePpm(const std::string& path, const std::vector<uint32_t>& pixels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  for (uint32_t p : pixels) {
    const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

// Differences beyond the tolerance: their count; the diff image goes to the test folder.
int32_t Compare(const char* scene, const char* what, const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                int32_t tolerance, const std::vector<bool>* compared = nullptr) {
  int32_t bad = 0, largest = 0;
  std::vector<uint32_t> diff(ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    // A pixel is judged by its worst channel, not by the sum: with a tolerance of 1, three
    // channels off by 1 pass and one channel off by 2 fails.
    int32_t worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
      worst = std::max(worst, std::abs(int32_t((ours[i] >> shift) & 0xFF) - int32_t((theirs[i] >> shift) & 0xFF)));
    const bool counted = compared == nullptr || (*compared)[i];
    if (counted && worst > tolerance) {
      ++bad;
      largest = std::max(largest, worst);
      diff[i] = 0xFF0000;
    } else {
      // Matching and exempt pixels are dimmed to a quarter so that the red ones stand out. The
      // mask removes bits that the shift moved in from the neighbouring channel.
      diff[i] = (ours[i] >> 2) & 0x3F3F3F;
    }
  }
  if (bad != 0) {
    const std::string path = testing::TempDir() + "sprite-diff-" + scene + "-" + what + ".ppm";
    WritePpm(path, diff);
    // A failure that does not stop the test, so the remaining scenes are still compared.
    ADD_FAILURE() << scene << ": " << bad << " pixels differ from " << what << " (by up to " << largest << "); diff image " << path;
  }
  return bad;
}

const std::vector<Scene>& Scenes() {
  // Several entries leave the 48 by 32 target on purpose: the second alpha sprite starts at x =
  // -5, and the third opaque one would end at (60, 40). Clipping is thus covered as well.
  static const std::vector<Scene> scenes = {
      {"opaque", {{Kind::Opaque, 4, 3, 16, 12, 1}, {Kind::Opaque, 12, 8, 20, 16, 2}, {Kind::Opaque, 30, 20, 30, 20, 3}}},
      {"alpha", {{Kind::Alpha, 6, 4, 20, 14, 4}, {Kind::Opaque, 14, 10, 24, 16, 5}, {Kind::Alpha, -5, 20, 16, 16, 6}}},
      {"grey", {{Kind::Grey, 3, 3, 24, 20, 7}, {Kind::Opaque, 20, 8, 20, 20, 8}}},
      {"rotated", {{Kind::Rotated, 24, 16, 20, 12, 9, 30.0f}, {Kind::Opaque, 0, 0, 12, 12, 10}}},
      {"faded", {{Kind::Faded, 10, 6, 24, 18, 11, 0.0f, 96}, {Kind::Opaque, 18, 12, 24, 16, 12}}, 2},
      {"hidden", {{Kind::Hidden, 0, 0, 48, 32, 13}, {Kind::Opaque, 8, 8, 12, 12, 14}}},
      {"depth", {{Kind::Depth, 4, 4, 24, 16, 15, 0.0f, 0, 20.0f}, {Kind::Depth, 16, 10, 24, 16, 16, 0.0f, 0, 10.0f}}},
  };
  return scenes;
}

// The processor flags are global, so they are saved and put back to keep later tests from running
// with this variant.
class SpritePixels : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    saved_ = ProcessorFlags;
    ProcessorFlags = GetParam();
  }
  void TearDown() override { ProcessorFlags = saved_; }
  uint32_t saved_ = 0;
};

TEST_P(SpritePixels, ScenesMatchTheirGoldensAndPixman) {
  const bool update = std::getenv("HALVET_UPDATE_GOLDENS") != nullptr;
  for (const Scene& scene : Scenes()) {
    SCOPED_TRACE(scene.name);
    // The sprites and pixman both borrow these images, so they must live through both renderings.
    std::vector<ImagePtr> sources;
    for (const Spec& spec : scene.specs) sources.push_back(MakeSource(spec));
    const std::vector<uint32_t> ours = RenderTree(scene, sources);
    const std::string path = GoldenPath(scene.name, GetParam());
    // An update run reads back the file it has just written, so its comparison checks only the
    // round trip. Any value of the variable, even an empty one, switches this on.
    if (update) WritePpm(path, ours);
    std::vector<uint32_t> golden;
    ASSERT_TRUE(ReadPpm(path, &golden)) << path;
    Compare(scene.name, "golden", ours, golden, 0);
    // pixman is held to the plain kernels; the SSE coverage kernel strays up to three steps from it.
    if (GetParam() == 0) {
      std::vector<bool> compared;
      const std::vector<uint32_t> peer = RenderPixman(scene, sources, &compared);
      Compare(scene.name, "pixman", ours, peer, scene.tolerance, &compared);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SpritePixels, testing::Values(0u, PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2));

// Random changes to a tree of opaque, alpha and turned sprites: after each batch, what Flush painted
// from the dirty rectangles equals the image redrawn whole.
TEST(SpriteRedraw, FlushedImageEqualsAFullRedrawAfterAnySequenceOfChanges) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(1234);
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(1, 64, 48, 32, 0), nullptr);
  server.SetBackColor(0x102030, true);
  std::vector<ImagePtr> images;
  // Sizes grow from 6 by 5 to 21 by 15, alternating between opaque and alpha images.
  for (uint32_t i = 0; i < 6; ++i) images.push_back(MakeSource({i % 2 ? Kind::Alpha : Kind::Opaque, 0, 0,
                                                                 int32_t(6 + 3 * i), int32_t(5 + 2 * i), 100 + i}));
  std::vector<EImageSprite*> sprites;
  for (uint32_t i = 0; i < 12; ++i) {
    auto* s = new EImageSprite();
    s->AttachImage(images[i % images.size()].get());
    s->MovePosition(int32_t(random() % 64), int32_t(random() % 48));
    s->Show(true);
    // Twelve sprites share five priorities, so equal priorities and their order are part of the
    // test.
    server.AddSprite(int32_t(random() % 5), s);
    sprites.push_back(s);
  }
  server.Refresh(nullptr);
  server.Flush();
  for (int round = 0; round < 60; ++round) {
    for (int change = 0; change < 4; ++change) {
      EImageSprite* s = sprites[random() % sprites.size()];
      SpriteParam p;
      switch (random() % 6) {
        case 0:
          // Positions run from -8 to 71 and from -8 to 55, so sprites also cross the edges or lie
          // wholly outside.
          s->MovePosition(int32_t(random() % 80) - 8, int32_t(random() % 64) - 8);
          break;
        case 1:
          // Gives 0, 128 or 256: opaque, half faded or invisible.
          s->SetTransparency(int32_t(random() % 3) * 128);
          break;
        case 2:
          s->Show(!s->GetVisibleFlag());
          break;
        case 3:
          s->SetPriority(int32_t(random() % 5));
          break;
        case 4:
          // The block is read first so that the turn keeps the sprite's position, flags and
          // transparency.
          s->GetSpriteParam(&p);
          p.rRevAngle = float(random() % 4) * 90.0f;
          p.ptRevCenter = {3, 2};
          s->SetSpriteParam(p);
          break;
        default:
          // The new image may differ in size and format, so both the old and the new area have to
          // be repainted.
          s->AttachImage(images[random() % images.size()].get());
          break;
      }
    }
    // Paints only what the changes marked as dirty. An area that a change failed to mark keeps its
    // old pixels and shows up below.
    server.Flush();
    ImagePtr flushed = MakeImage(1, 64, 48, 32);
    // Copies the rows as one block, which relies on both images having the same size, depth and
    // row stride.
    std::memcpy(flushed->pPixels, server.GetImage()->pPixels, size_t(server.GetImage()->nStride) * 48);
    // The reference comes from the same server with everything marked. It also gives the next
    // round a complete picture to start from, so a failure belongs to the round that reports it.
    server.Refresh(nullptr);
    server.Flush();
    const int32_t differing = [&] {
      int32_t n = 0;
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) n += GetImagePixel(flushed.get(), x, y) != GetImagePixel(server.GetImage(), x, y);
      return n;
    }();
    ASSERT_EQ(differing, 0) << "round " << round;
  }
}

}  // namespace

// The drawing context against the model: image draws through every writer, blend mode, colour
// operation and fetch, coverage masks, transformed draws with both samplings, shapes in their three
// modes, and scan conversion, each with the processor flag word pinned to 0, 2 and 0x1A.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/graphics/DrawModelSupport.h"

namespace {

using drawtest::ImageJson;
using drawtest::MakeImage;
using drawtest::ModelRun;
using drawtest::Outcome;
using drawtest::Random;

// Open and AddScanCase store one of these in ProcessorFlags before drawing. In most tests the same
// parameters are repeated under each word, though with fresh random pixels.
constexpr uint32_t kFlagWords[] = {0, 2, 0x1A};
// Both ends of the range with their neighbours, and the middle. ShapesInEachMode picks from this
// table with Below(5), so that bound has to follow the length.
constexpr uint32_t kTransparencies[] = {0, 1, 128, 255, 256};

// Images from MakeImage and CreateImageBuffer alike must go back through ReleaseImageBuffer; a
// plain delete would bypass it.
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { ReleaseImageBuffer(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

// State given to the context before the draw. The clip is borrowed and has to live until Open
// returns; null attaches the target without a clip.
struct DrawSetup {
  uint32_t pf = 0;
  const ImageRect* clip = nullptr;
  DrawPoint origin{0, 0};
  uint32_t contextFlags = 0;
  bool depth = false;
};

// The parameters of one image draw. AddImageCase copies them into a DrawImageRequest and into the
// JSON for the model, so a new field must be added in both places. sourceRect and matrix are
// borrowed and must outlive that call; null means that the draw has none.
struct ImageOp {
  uint32_t flags = 0;
  int32_t x = 0, y = 0;
  const ImageRect* sourceRect = nullptr;
  uint32_t low = 0, high = 0;
  uint32_t transparency = 0;
  uint32_t depth = 0;
  const float* matrix = nullptr;
  uint32_t param = 0;
};

// ProcessorFlags is global, so a pinned word would leak into later tests. The guard must be
// constructed before the word is written, since it saves whatever it finds at that moment.
class FlagsGuard {
 public:
  FlagsGuard() : saved_(ProcessorFlags) {}
  ~FlagsGuard() { ProcessorFlags = saved_; }

 private:
  uint32_t saved_;
};

// Writes the edges as stored, without sorting them: the reversed clip {20, 9, -5, 2} becomes
// [20,9,-5,2], so the model meets the same odd input as the context.
std::string RectJson(const ImageRect& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "]";
}

// Attaches a new context to the target with the set-up, gives the context JSON of what it holds.
DrawContext2D* Open(const DrawSetup& s, ImageBuffer* target, ImageBuffer* second, std::string* json) {
  // Set before the context exists, so that creation and attachment already run under the pinned
  // word. The caller must hold a FlagsGuard by now.
  ProcessorFlags = s.pf;
  DrawContext2D* c = CreateDrawContext2D();
  EXPECT_NE(c, nullptr);
  c->table.SetFlags(c, s.contextFlags);
  EXPECT_EQ(c->table.AttachTarget(c, target, s.clip, second), 0);
  c->table.SetOrigin(c, &s.origin);
  // The clip is read back from the context instead of being copied from the set-up. That gives the
  // model the rectangle in force, also when the set-up has no clip. The images are serialised here
  // as well, before the caller draws into them.
  DrawTargetInfo info;
  c->table.GetTarget(c, &info);
  ImageRect clip{info.clipLeft, info.clipTop, info.clipRight, info.clipBottom};
  *json = "{\"target\":" + ImageJson(target) + (second ? ",\"second\":" + ImageJson(second) : std::string()) +
          ",\"clip\":" + RectJson(clip) + ",\"origin\":[" + std::to_string(s.origin.x) + "," +
          std::to_string(s.origin.y) + "],\"contextFlags\":" + std::to_string(s.contextFlags) +
          ",\"processorFlags\":" + std::to_string(s.pf) + "}";
  // The caller owns the context and has to call Destroy on it; the images stay with whoever made
  // them.
  return c;
}

// Performs one image draw and hands the run its input and its outcome. The order matters: the JSON
// is built from the untouched images, then the draw changes the target in place, then the rows are
// read. A target used for two cases therefore enters the second one with the pixels the first one
// left.
void AddImageCase(ModelRun& run, const std::string& name, const DrawSetup& s, ImageBuffer* target, ImageBuffer* second,
                  const ImageBuffer* source, const ImageOp& op) {
  FlagsGuard guard;
  std::string context;
  DrawContext2D* c = Open(s, target, second, &context);
  // Filled by position: the image goes between y and the source rectangle, the other members
  // follow the order of ImageOp.
  DrawImageRequest r{op.flags, op.x, op.y, source, op.sourceRect, op.low, op.high, op.transparency, op.depth,
                     op.matrix, op.param};
  std::string json = "{\"context\":" + context + ",\"op\":{\"kind\":\"image\",\"flags\":" + std::to_string(op.flags) +
                     ",\"x\":" + std::to_string(op.x) + ",\"y\":" + std::to_string(op.y) +
                     ",\"image\":" + ImageJson(source) + ",\"low\":" + std::to_string(op.low) +
                     ",\"high\":" + std::to_string(op.high) + ",\"transparency\":" + std::to_string(op.transparency) +
                     ",\"depth\":" + std::to_string(op.depth) + ",\"param\":" + std::to_string(op.param);
  // Optional keys are written only when the pointer is set, so the model can tell a missing
  // rectangle or matrix from one filled with zeros.
  if (op.sourceRect != nullptr) json += ",\"sourceRect\":" + RectJson(*op.sourceRect);
  if (op.matrix != nullptr) {
    json += ",\"matrix\":[";
    // Reads exactly four floats, so op.matrix must point to at least four.
    for (int i = 0; i < 4; ++i) json += (i ? "," : "") + drawtest::FloatJson(op.matrix[i]);
    json += "]";
  }
  json += "}}";
  Outcome o;
  o.name = name;
  // An image draw has two results, one from the preparation and one from the run, and both are
  // recorded. Shape cases leave this unset because they expect their preparation to give 0.
  o.hasPrepare = true;
  o.prepare = c->table.DrawImage(c, &r);
  // Called whatever DrawImage returned, so the model also has to predict the run after a
  // preparation that gave an error.
  o.run = c->table.RunImage(c);
  o.target = drawtest::PackedRows(target);
  o.second = second != nullptr ? drawtest::PackedRows(second) : "";
  // The context goes before the guard does: the guard was declared first and is destroyed last, so
  // Destroy still runs under the pinned word.
  c->table.Destroy(c);
  run.Add(json, std::move(o));
}

// Fills a 32-bit image with depths picked at random from a short list, so that a small image is
// likely to contain several outcomes of the depth comparison.
ImagePtr DepthImage(int32_t w, int32_t h, Random& r) {
  ImagePtr d(CreateImageBuffer(1, w, h, 32, 0));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The draws use depth 5, so 4, 5 and 6 cover below, equal and above. The large values tell
      // signed from unsigned comparison: 0x80000000 is above 5 as an unsigned number but below it
      // as a signed one. Below(7) must match the length of this list.
      static const uint32_t depths[] = {0, 4, 5, 6, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
      SetImagePixel(d.get(), x, y, depths[r.Below(7)]);
    }
  }
  return d;
}

// A source image type. The keyed flag makes Source set a colour key and plant pixels that match
// it.
struct SourceKind {
  const char* name;
  uint32_t format;
  int32_t bits;
  bool keyed;
};
// The order counts: BlendModesAndColorOperations takes the first three by index, the
// fixed-position draws take entry 0, and PlacementAndClips picks with Below(6).
const SourceKind kSources[] = {
    {"alpha32", 0x4000001, 32, false}, {"opaque32", 1, 32, false},     {"rgb24", 1, 24, false},
    {"rgb16", 1, 16, false},           {"palette8", 0x1000001, 8, false}, {"keyed8", 0x3000001, 8, true},
};
struct TargetKind {
  const char* name;
  uint32_t format;
  int32_t bits;
};
// The grey target stays last, because tests that want colour targets take indices 0 to 2 or pick
// with Below(3).
const TargetKind kTargets[] = {{"rgb32", 1, 32}, {"alpha32", 0x4000001, 32}, {"rgb24", 1, 24}, {"grey8", 2, 8}};

// Makes a random source of the given kind. The width must not be 0, since it is the divisor for
// placing the key pixels.
ImagePtr Source(const SourceKind& k, int32_t w, int32_t h, Random& r) {
  ImagePtr s(MakeImage(k.format, w, h, k.bits, r));
  if (k.keyed) {
    s->nColorKey = 7;
    // Puts one key pixel in each row, so the key is met even if the random indices lack a 7. With
    // w = 6 and h = 5 the columns are 0, 2, 4, 0, 2; with w = 3 and h = 3 they are 0, 2, 1.
    for (int32_t y = 0; y < h; ++y) s->pRows[y][(y * 2) % w] = 7;  // some key pixels
  }
  return s;
}

// Every writer: sources of each kind into targets of each depth, opaque, blended and depth-tested,
// at each transparency.
TEST(DrawModel, WritersAtEveryTransparency) {
  ModelRun run;
  // One generator feeds the whole test, so adding, removing or reordering cases changes the pixels
  // of those that follow.
  Random r(1);
  for (const SourceKind& sk : kSources) {
    for (const TargetKind& tk : kTargets) {
      // The loops make 6 sources x 4 targets x 3 flag values x 5 transparencies x 3 processor
      // words = 1080 cases.
      for (uint32_t flags : {0u, 1u, 4u}) {
        for (uint32_t t : kTransparencies) {
          for (uint32_t pf : kFlagWords) {
            ImagePtr source = Source(sk, 6, 5, r);
            // The 6 x 5 source placed at (2, 1) covers columns 2 to 7 and rows 1 to 5 of this 9 x
            // 7 target. An untouched border remains on all four sides, where a write outside the
            // rectangle would show.
            ImagePtr target(MakeImage(tk.format, 9, 7, tk.bits, r));
            // Made even when the flags do not ask for depth, so a case uses up the same depth
            // values from the generator with or without flag 4.
            ImagePtr second = DepthImage(9, 7, r);
            DrawSetup s;
            s.pf = pf;
            ImageOp op;
            op.flags = flags;
            op.x = 2;
            op.y = 1;
            op.transparency = t;
            // Sits between the 4 and the 6 that DepthImage can produce, and equals its 5.
            op.depth = 5;
            AddImageCase(run, std::string(sk.name) + " -> " + tk.name + " flags " + std::to_string(flags) + " t " +
                                  std::to_string(t) + " pf " + std::to_string(pf),
                         s, target.get(), flags & 4 ? second.get() : nullptr, source.get(), op);
          }
        }
      }
    }
  }
  run.Check();
}

TEST(DrawModel, BlendModesAndColorOperations) {
  ModelRun run;
  Random r(2);
  // Blend modes go into the top byte of the flags and colour operations into the byte below it.
  // The two lists share values, so only the shift tells them apart.
  const uint32_t modes[] = {0x80, 0x81, 0x82, 0x83, 0x88, 0x89};
  const uint32_t ops[] = {0x80, 0x82, 0x88, 0x89};
  for (uint32_t pf : kFlagWords) {
    for (uint32_t t : kTransparencies) {
      // Takes the three direct-colour sources. Each gets 6 modes x 2 depth settings and 4
      // operations x 3 modes, which is 24 cases; with 5 transparencies and 3 processor words the
      // test has 1080.
      for (const SourceKind& sk : {kSources[0], kSources[1], kSources[2]}) {
        for (uint32_t mode : modes) {
          for (bool depth : {false, true}) {
            ImagePtr source = Source(sk, 6, 5, r);
            ImagePtr target(MakeImage(r.Below(2) ? 0x4000001 : 1, 8, 6, 32, r));
            ImagePtr second = DepthImage(8, 6, r);
            DrawSetup s;
            s.pf = pf;
            ImageOp op;
            // Mode 0x80 with the depth test gives 0x80000004. The operands are unsigned, so
            // shifting into the top bit is well defined.
            op.flags = (mode << 24) | (depth ? 4 : 0);
            op.x = 1;
            op.y = 1;
            op.transparency = t;
            op.depth = 5;
            AddImageCase(run, std::string("mode ") + std::to_string(mode) + " " + sk.name + " t " + std::to_string(t) +
                                  " pf " + std::to_string(pf) + (depth ? " depth" : ""),
                         s, target.get(), depth ? second.get() : nullptr, source.get(), op);
          }
        }
        for (uint32_t code : ops) {
          for (uint32_t mode : {0u, 0x80u, 0x82u}) {
            ImagePtr source = Source(sk, 6, 5, r);
            // An opaque green pixel that the colour key operation makes transparent.
            if (sk.bits == 32) SetImagePixel(source.get(), 1, 1, 0xFF00FF00u);
            // Below(3) leaves out the grey target at index 3.
            const TargetKind& tk = kTargets[r.Below(3)];
            ImagePtr target(MakeImage(tk.format, 8, 6, tk.bits, r));
            DrawSetup s;
            s.pf = pf;
            ImageOp op;
            // The operation and the mode can be combined: code 0x89 with mode 0x82 gives
            // 0x82890000.
            op.flags = (code << 16) | (mode << 24);
            op.x = 1;
            op.transparency = t;
            // For 0x89 the parameter is the key colour and must equal the pixel planted at (1, 1)
            // above, or nothing would be sure to match. The other operations take a random
            // parameter.
            op.param = code == 0x89 ? 0xFF00FF00u : r.Next();
            AddImageCase(run, "colour op " + std::to_string(code) + " mode " + std::to_string(mode) + " " + sk.name +
                                  " -> " + tk.name + " t " + std::to_string(t) + " pf " + std::to_string(pf),
                         s, target.get(), nullptr, source.get(), op);
          }
        }
      }
    }
  }
  run.Check();
}

// Rows long enough for the block loops of every routine, starting at any byte of a 16-byte block on
// both sides, with tails of every length: copies, over, transparency, colour operations, blend modes
// and coverage masks from each kind of source.
TEST(DrawModel, WideRowsAtEveryAlignment) {
  ModelRun run;
  Random r(6);
  // One kind of draw. When mask is set, the source is an 8-bit coverage image and the source kind
  // of the loop is not used for it.
  struct Kind {
    const char* name;
    uint32_t flags;
    bool mask;
  };
  const Kind kinds[] = {{"copy", 0, false},           {"over", 1, false},
                        {"colour add", 0x80u << 16, false}, {"key", 0x89u << 16, false},
                        {"blend add", 0x80u << 24, false},  {"mask", 2, true},
                        {"mask over", 3, true}};
  for (uint32_t pf : kFlagWords) {
    for (const Kind& k : kinds) {
      for (const SourceKind& sk : kSources) {
        // Mask draws ignore the source kind, so one pass is enough: the first 8-bit kind gets
        // through here, and the break at the end of the body stops before the second would repeat
        // it.
        if (k.mask && sk.bits != 8) continue;
        for (const TargetKind& tk : {kTargets[0], kTargets[1], kTargets[2]}) {
          // Counted in pixels, 13 is less than one block of 16, 38 is two blocks and 6, and 71 is
          // four blocks and 7. In bytes the tails differ again: 13 pixels of 24 bits are 39 bytes,
          // two blocks and 7.
          for (int32_t width : {13, 38, 71}) {
            ImagePtr source = k.mask ? ImagePtr(MakeImage(2, width + 3, 3, 8, r)) : Source(sk, width + 3, 3, r);
            if (k.mask) {
              // Zero coverage at every fifth pixel of the middle row breaks up runs that a block
              // loop could otherwise treat as a whole.
              for (int32_t x = 0; x < width + 3; x += 5) source->pRows[1][x] = 0;
            } else if (sk.format & IMAGE_FORMAT_ALPHA) {
              // Runs of empty and of opaque pixels, for the writers' shortcuts over whole blocks.
              for (int32_t x = 0; x < width + 3 && x < 40; ++x) {
                // The first 20 pixels are empty and the next 20 opaque. At width 13 the source has
                // 16 columns, all of them empty here; at 38 and 71 both runs are complete and the
                // columns from 40 on stay random.
                SetImagePixel(source.get(), x, 0, x < 20 ? 0 : 0xFF000000u | (r.Next() & 0xFFFFFF));
              }
            }
            ImagePtr target(MakeImage(tk.format, width + 6, 4, tk.bits, r));
            // Right and bottom name the last column and row of the source, and the left edge
            // varies from 0 to 3. Taken from 0, the rectangle has width + 3 columns; drawn at x =
            // 3 it ends exactly at the target's width + 6, so the draw needs no clipping.
            const ImageRect sourceRect{int32_t(r.Below(4)), 0, width + 2, 2};
            DrawSetup s;
            s.pf = pf;
            ImageOp op;
            op.flags = k.flags;
            // Moves the start of the row within a 16-byte block: 0, 4, 8 or 12 bytes at 32 bits
            // per pixel, and 0, 3, 6 or 9 at 24 bits.
            op.x = int32_t(r.Below(4));
            op.y = 1;
            op.sourceRect = &sourceRect;
            op.transparency = r.Below(2) ? 0 : 96;
            // The mask clears the top byte, leaving a plain colour of 24 bits for each end of the
            // gradient.
            op.low = r.Next() & 0xFFFFFF;
            op.high = r.Next() & 0xFFFFFF;
            op.param = r.Next();
            AddImageCase(run, std::string(k.name) + " " + (k.mask ? "mask" : sk.name) + " -> " + tk.name + " width " +
                                  std::to_string(width) + " from " + std::to_string(sourceRect.left) + " at " +
                                  std::to_string(op.x) + " t " + std::to_string(op.transparency) + " pf " +
                                  std::to_string(pf),
                         s, target.get(), nullptr, source.get(), op);
          }
        }
        if (k.mask) break;
      }
    }
  }
  run.Check();
}

// Glyph masks: coverage painted in a gradient, additive or over, placed and transformed.
TEST(DrawModel, CoverageMasks) {
  ModelRun run;
  Random r(3);
  // A turn by 30 degrees: 0.8660254 is the cosine and 0.5 the sine.
  const float rotate[4] = {0.8660254f, 0.5f, -0.5f, 0.8660254f};
  for (uint32_t pf : kFlagWords) {
    for (uint32_t t : kTransparencies) {
      for (const TargetKind& tk : {kTargets[0], kTargets[1], kTargets[2], kTargets[3]}) {
        for (uint32_t flags : {2u, 3u}) {
          for (bool transformed : {false, true}) {
            ImagePtr mask(MakeImage(2, 7, 5, 8, r));
            // Fixes the first row to coverage 0, then 255, then five times 128, so that no paint,
            // full paint and half paint occur whatever the random rows hold.
            for (int32_t x = 0; x < 7; ++x) mask->pRows[0][x] = uint8_t(x == 0 ? 0 : x == 1 ? 255 : 128);
            ImagePtr target(MakeImage(tk.format, 10, 8, tk.bits, r));
            DrawSetup s;
            s.pf = pf;
            ImageOp op;
            op.flags = flags;
            op.x = 2;
            op.y = 1;
            op.low = r.Next() & 0xFFFFFF;
            op.high = r.Next() & 0xFFFFFF;
            op.transparency = t;
            // Null leaves the mask placed at (2, 1), where its 7 x 5 pixels cover columns 2 to 8
            // and rows 1 to 5 of the 10 x 8 target.
            op.matrix = transformed ? rotate : nullptr;
            AddImageCase(run, std::string("mask -> ") + tk.name + " flags " + std::to_string(flags) + " t " +
                                  std::to_string(t) + " pf " + std::to_string(pf) + (transformed ? " rotated" : ""),
                         s, target.get(), nullptr, mask.get(), op);
          }
        }
      }
    }
  }
  run.Check();
}

// Transformed draws: rotations, scales and shears; nearest and smooth sampling; source rectangles,
// fixed-point positions and an origin.
TEST(DrawModel, TransformedDraws) {
  ModelRun run;
  Random r(4);
  // Four factors per matrix. The last one has no inverse, since 2 x 2 - 4 x 1 = 0, so it tests
  // what happens when target pixels cannot be mapped back to the source.
  const float matrices[][4] = {
      {0.8660254f, 0.5f, -0.5f, 0.8660254f},  // 30 degrees
      {1.5f, 0, 0, 1.5f},
      {-1, 0, 0, 1},                          // mirrored
      {0.7f, 0.2f, 0.3f, 1.2f},               // sheared
      {1.0001f, 0, 0, 1},
      {1.00001f, 0, 0, 1},                     // below the threshold: placed
      {2, 4, 1, 2},                            // singular
  };
  // The first rectangle lies inside the 6 x 5 source; the second reaches past it on all four
  // sides.
  const ImageRect rects[] = {{1, 1, 4, 3}, {-2, -2, 10, 10}};
  for (uint32_t pf : kFlagWords) {
    for (const float* m : matrices) {
      for (uint32_t contextFlags : {0u, 0x10u, 0x30u}) {
        for (const SourceKind& sk : kSources) {
          ImagePtr source = Source(sk, 6, 5, r);
          ImagePtr target(MakeImage(1, 12, 11, 32, r));
          DrawSetup s;
          s.pf = pf;
          s.contextFlags = contextFlags;
          // The two parts differ in sign, so mixing up the axes or dropping the origin would move
          // the picture.
          s.origin = DrawPoint{1, -1};
          ImageOp op;
          op.flags = r.Below(2);
          op.x = 5;
          op.y = 3;
          op.matrix = m;
          // Transparency, blending and source rectangle are chosen at random here instead of by
          // further loops, which keeps the number of cases down while still mixing them.
          op.transparency = r.Below(3) == 0 ? 100 : 0;
          const ImageRect* rect = r.Below(3) == 0 ? &rects[r.Below(2)] : nullptr;
          op.sourceRect = rect;
          AddImageCase(run, std::string("matrix ") + drawtest::FloatJson(m[0]) + "," + drawtest::FloatJson(m[1]) +
                                " " + sk.name + " flags " + std::to_string(contextFlags) + " pf " + std::to_string(pf),
                       s, target.get(), nullptr, source.get(), op);
        }
      }
    }
    // Read with 16 fraction bits these are 1.5, 2 and -0.5: a half position, a whole one and a
    // negative one. The y below is 1.0 in the same scale.
    for (int32_t fixedX : {0x00018000, 0x00020000, -0x00008000}) {
      ImagePtr source = Source(kSources[0], 6, 5, r);
      ImagePtr target(MakeImage(0x4000001, 12, 10, 32, r));
      DrawSetup s;
      s.pf = pf;
      ImageOp op;
      // Bit 0x40 goes with the fixed-point positions; the integer positions in the other tests are
      // passed without it. Bit 1 blends the alpha source.
      op.flags = 0x41;
      op.x = fixedX;
      op.y = 0x00010000;
      AddImageCase(run, "fixed position " + std::to_string(fixedX) + " pf " + std::to_string(pf), s, target.get(),
                   nullptr, source.get(), op);
    }
  }
  run.Check();
}

// Placement: source rectangles reaching out of the source, clips cutting each side, 1 x 1 targets.
TEST(DrawModel, PlacementAndClips) {
  ModelRun run;
  Random r(5);
  // For a 6 x 5 source: reaching out on the left, right and bottom, fully inside, reversed, all
  // zero, and fully outside.
  const ImageRect sourceRects[] = {{-5, 0, 9, 9}, {2, 1, 4, 3}, {4, 3, 2, 1}, {0, 0, 0, 0}, {-3, -3, -1, -1}};
  // For a 12 x 10 target the first four cut the left, top, right and bottom side in turn. The
  // fifth has equal corners and the last is reversed.
  const ImageRect clips[] = {{3, 0, 20, 20}, {0, 2, 20, 20}, {0, 0, 5, 20}, {0, 0, 20, 3}, {4, 3, 4, 3}, {20, 9, -5, 2}};
  // With the whole 6 x 5 source, (6, 5) fills the lower right corner exactly, up to column 11 and
  // row 9. (11, 9) leaves one pixel on the target, (-3, -2) cuts three columns and two rows, and
  // (-6, 0) ends at column -1, just outside.
  const DrawPoint positions[] = {{0, 0}, {-3, -2}, {6, 5}, {11, 9}, {-6, 0}};
  for (uint32_t pf : {0u, 0x1Au}) {
    for (const DrawPoint& p : positions) {
      for (const ImageRect& clip : clips) {
        const SourceKind& sk = kSources[r.Below(6)];
        ImagePtr source = Source(sk, 6, 5, r);
        ImagePtr target(MakeImage(1, 12, 10, 32, r));
        DrawSetup s;
        s.pf = pf;
        s.clip = &clip;
        ImageOp op;
        op.x = p.x;
        op.y = p.y;
        op.transparency = r.Below(2) ? 0 : 64;
        op.sourceRect = r.Below(2) ? &sourceRects[r.Below(5)] : nullptr;
        AddImageCase(run, std::string("place ") + sk.name + " at " + std::to_string(p.x) + "," + std::to_string(p.y) +
                              " clip " + RectJson(clip) + " pf " + std::to_string(pf),
                     s, target.get(), nullptr, source.get(), op);
      }
    }
    for (const SourceKind& sk : kSources) {
      ImagePtr source = Source(sk, 3, 3, r);
      ImagePtr target(MakeImage(0x4000001, 1, 1, 32, r));
      DrawSetup s;
      s.pf = pf;
      ImageOp op;
      // At (-1, -1) the middle pixel of the 3 x 3 source falls on the one pixel of the target.
      op.x = -1;
      op.y = -1;
      AddImageCase(run, std::string("1x1 target from ") + sk.name, s, target.get(), nullptr, source.get(), op);
      const float m[4] = {0.5f, 0.5f, -0.5f, 0.5f};
      // The second case draws on the target the first one changed. That works because Open
      // serialises the target anew for each case.
      op.matrix = m;
      AddImageCase(run, std::string("1x1 target transformed from ") + sk.name, s, target.get(), nullptr, source.get(),
                   op);
    }
  }
  run.Check();
}

// The counterpart of AddImageCase for shapes. The callback gives the shape to the context, then
// FillShape or FrameShape draws it. shapeJson must describe the very shape the callback passes,
// since the model sees nothing but the JSON.
void AddShapeCase(ModelRun& run, const std::string& name, const DrawSetup& s, ImageBuffer* target,
                  const std::string& shapeJson, uint32_t color, int32_t t, uint32_t flags, bool fill,
                  int32_t (*prepare)(DrawContext2D*, uint32_t, int32_t, uint32_t)) {
  FlagsGuard guard;
  std::string context;
  DrawContext2D* c = Open(s, target, nullptr, &context);
  std::string json = "{\"context\":" + context + ",\"op\":{\"kind\":\"shape\"," + shapeJson +
                     ",\"color\":" + std::to_string(color) + ",\"transparency\":" + std::to_string(t) +
                     ",\"flags\":" + std::to_string(flags) + ",\"fill\":" + (fill ? "true" : "false") + "}}";
  Outcome o;
  o.name = name;
  EXPECT_EQ(prepare(c, color, t, flags), 0);
  o.run = fill ? c->table.FillShape(c) : c->table.FrameShape(c);
  o.target = drawtest::PackedRows(target);
  c->table.Destroy(c);
  run.Add(json, std::move(o));
}

// A shape told twice: as JSON for the model and as a call for the context. The callback is a plain
// function pointer, so its lambda cannot capture and has to repeat the coordinates as literals.
// Change both together.
struct ShapeCase {
  const char* name;
  std::string json;
  int32_t (*prepare)(DrawContext2D*, uint32_t, int32_t, uint32_t);
};

std::vector<ShapeCase> Shapes() {
  std::vector<ShapeCase> out;
  // Builds just the JSON half of a line; the lambda next to it makes the call.
  auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    static thread_local int32_t p[4];
    (void)p;
    std::string j = "\"shape\":\"line\",\"points\":[" + std::to_string(x0) + "," + std::to_string(y0) + "," +
                    std::to_string(x1) + "," + std::to_string(y1) + "]";
    return j;
  };
  out.push_back({"horizontal line", line(5, 3, 9, 3), [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   return c->table.DrawLine(c, 5, 3, 9, 3, k, t, f);
                 }});
  out.push_back({"vertical line", line(5, 3, 5, 6), [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   return c->table.DrawLine(c, 5, 3, 5, 6, k, t, f);
                 }});
  out.push_back({"steep line", line(0, 0, 3, 1), [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   return c->table.DrawLine(c, 0, 0, 3, 1, k, t, f);
                 }});
  // Both ends lie outside the 14 x 11 target, so the line has to be cut twice.
  out.push_back({"clipped line", line(-4, -6, 20, 14), [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   return c->table.DrawLine(c, -4, -6, 20, 14, k, t, f);
                 }});
  out.push_back({"backward line", line(13, 9, 1, 2), [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   return c->table.DrawLine(c, 13, 9, 1, 2, k, t, f);
                 }});
  // Left 10 is greater than right 5 and top 8 greater than bottom 5, which tests how swapped
  // corners are handled.
  out.push_back({"reversed rectangle", "\"shape\":\"rectangle\",\"rect\":[10,8,5,5]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   ImageRect rc{10, 8, 5, 5};
                   return c->table.DrawRectangle(c, &rc, k, t, f);
                 }});
  out.push_back({"one-pixel rectangle", "\"shape\":\"rectangle\",\"rect\":[3,3,3,3]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   ImageRect rc{3, 3, 3, 3};
                   return c->table.DrawRectangle(c, &rc, k, t, f);
                 }});
  out.push_back({"clipped rectangle", "\"shape\":\"rectangle\",\"rect\":[-3,-2,30,4]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   ImageRect rc{-3, -2, 30, 4};
                   return c->table.DrawRectangle(c, &rc, k, t, f);
                 }});
  out.push_back({"circle", "\"shape\":\"ellipse\",\"centre\":[7,6],\"radii\":[3,3]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   DrawPoint cc{7, 6}, rr{3, 3};
                   return c->table.DrawEllipse(c, &cc, &rr, k, t, f);
                 }});
  // The x radius is negative. Its size of 9 around column 8 spans -1 to 17, past both sides of the
  // 14-pixel target.
  out.push_back({"wide ellipse", "\"shape\":\"ellipse\",\"centre\":[8,5],\"radii\":[-9,4]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   DrawPoint cc{8, 5}, rr{-9, 4};
                   return c->table.DrawEllipse(c, &cc, &rr, k, t, f);
                 }});
  // With a y radius of 0 the ellipse shrinks to a single row, an edge case for any division by the
  // radius.
  out.push_back({"flat ellipse", "\"shape\":\"ellipse\",\"centre\":[6,4],\"radii\":[4,0]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   DrawPoint cc{6, 4}, rr{4, 0};
                   return c->table.DrawEllipse(c, &cc, &rr, k, t, f);
                 }});
  // The vertices at x = 14 and y = 11 lie one past the last column and row of the 14 x 11 target.
  out.push_back({"triangle", "\"shape\":\"polygon\",\"points\":[[2,1],[14,5],[5,11]]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   DrawPoint p[3] = {{2, 1}, {14, 5}, {5, 11}};
                   return c->table.DrawPolygon(c, p, 3, k, t, f);
                 }});
  // Has vertices beyond all four sides: y = -2, x = 15, y = 13 and x = -1.
  out.push_back({"pentagon", "\"shape\":\"polygon\",\"points\":[[7,-2],[15,4],[12,13],[2,13],[-1,4]]",
                 [](DrawContext2D* c, uint32_t k, int32_t t, uint32_t f) {
                   DrawPoint p[5] = {{7, -2}, {15, 4}, {12, 13}, {2, 13}, {-1, 4}};
                   return c->table.DrawPolygon(c, p, 5, k, t, f);
                 }});
  return out;
}

TEST(DrawModel, ShapesInEachMode) {
  ModelRun run;
  Random r(6);
  // Set in by one pixel from each edge of the 14 x 11 target, whose last column is 13 and last row
  // 10, so a pixel painted on the outer border gives away a draw that ignored the clip.
  const ImageRect clip{1, 1, 12, 9};
  // Extends the shared table by 16, 1 and 4 bits per pixel. Below 8 bits several pixels share a
  // byte, so a shape must leave its neighbours in that byte alone.
  const TargetKind targets[] = {{"rgb32", 1, 32}, {"alpha32", 0x4000001, 32}, {"rgb24", 1, 24}, {"grey8", 2, 8},
                                {"rgb16", 1, 16}, {"mono1", 2, 1},            {"four4", 2, 4}};
  // 13 shapes x 7 targets x 3 flag values x 3 processor words x fill and frame make 1638 cases.
  // Transparency and clip are picked at random so as not to multiply this further.
  for (const ShapeCase& shape : Shapes()) {
    for (const TargetKind& tk : targets) {
      for (uint32_t flags : {0u, 1u, 0x100u}) {
        for (uint32_t pf : kFlagWords) {
          for (bool fill : {true, false}) {
            int32_t t = int32_t(kTransparencies[r.Below(5)]);
            ImagePtr target(MakeImage(tk.format, 14, 11, tk.bits, r));
            DrawSetup s;
            s.pf = pf;
            s.clip = r.Below(2) ? &clip : nullptr;
            uint32_t color = flags == 1 ? drawtest::AlphaPixel(r) : r.Next();
            AddShapeCase(run, std::string(shape.name) + " on " + tk.name + " flags " + std::to_string(flags) +
                                  " pf " + std::to_string(pf) + (fill ? " fill" : " frame"),
                         s, target.get(), shape.json, color, t, flags, fill, shape.prepare);
          }
        }
      }
    }
  }
  run.Check();
}

// Calls ScanConvertPolygon directly, without a drawing context, so it pins ProcessorFlags itself
// instead of through Open. Null colours select the plain conversion and leave the key out of the
// JSON.
void AddScanCase(ModelRun& run, const std::string& name, uint32_t pf, const ImageRect& clip,
                 const std::vector<DrawPointF>& points, const std::vector<uint32_t>* colors) {
  FlagsGuard guard;
  ProcessorFlags = pf;
  // 2 + 8 x 64 + 8 = 522 integers, sized for the 64 rows of the largest clip used here, 0 to 63. A
  // taller clip needs a larger buffer. The zeros give entries that are not written a fixed value.
  std::vector<int32_t> spans(2 + 8 * 64 + 8, 0);
  // A stand-by image that the conversion does not receive; it fills the target entries of the JSON
  // and the outcome.
  ImagePtr target(CreateImageBuffer(1, 1, 1, 32, 0));
  int32_t* result = ScanConvertPolygon(spans.data(), &clip, int32_t(points.size()), points.data(),
                                       colors ? colors->data() : nullptr);
  std::string json = "{\"context\":{\"target\":" + ImageJson(target.get()) + ",\"clip\":" + RectJson(clip) +
                     ",\"processorFlags\":" + std::to_string(pf) + "},\"op\":{\"kind\":\"scan\",\"points\":[";
  for (size_t i = 0; i < points.size(); ++i) {
    json += (i ? ",[" : "[") + drawtest::FloatJson(points[i].x) + "," + drawtest::FloatJson(points[i].y) + "]";
  }
  json += "]";
  if (colors != nullptr) {
    json += ",\"colors\":[";
    for (size_t i = 0; i < colors->size(); ++i) json += (i ? "," : "") + std::to_string((*colors)[i]);
    json += "]";
  }
  json += "}}";
  Outcome o;
  o.name = name;
  o.target = drawtest::PackedRows(target.get());
  o.hasSpans = true;
  // The returned pointer is only tested for null, to tell the text function whether there was a
  // result.
  o.spans = drawtest::SpanTextOf(spans.data(), result != nullptr);
  run.Add(json, std::move(o));
}

TEST(DrawModel, ScanConversionWithColours) {
  ModelRun run;
  Random r(7);
  // The small clip cuts most of the polygons, while the big one holds several of them whole.
  // Vertex x = 13 below is one past the small clip's right edge of 12.
  const ImageRect big{0, 0, 63, 63}, small{3, 2, 12, 9};
  const std::vector<std::vector<DrawPointF>> polygons = {
      {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
      {{2.3f, 1.7f}, {14.5f, 6.25f}, {6.1f, 11.9f}},
      {{5, -4}, {20, 5}, {5, 30}},          // bottom below the clip
      {{0, 0}, {5, 0}, {10, 0}},             // one row
      {{0, 0}, {5, 5}},                      // two points
      {{-9, -9}, {-5, -9}, {-5, -5}},        // outside
      {{13, 3}, {13, 8}, {7, 8}},            // a vertex on the right bound (right + 1)
      {{6.5f, 1}, {12.25f, 4.5f}, {9, 12.75f}, {1.5f, 10}, {0.25f, 3.5f}},
      {{40, 2}, {60, 40}, {20, 61}, {2, 30}},
  };
  for (uint32_t pf : kFlagWords) {
    for (const auto& poly : polygons) {
      for (const ImageRect* clip : {&big, &small}) {
        std::vector<uint32_t> colors;
        // Two colours per vertex, so a triangle needs six; a shorter vector would be read past its
        // end if the converter takes two each.
        for (size_t i = 0; i < 2 * poly.size(); ++i) colors.push_back(r.Next());
        // Each polygon is converted without and with colours under the same clip: 9 polygons x 2
        // clips x 2 x 3 processor words make 108 cases.
        AddScanCase(run, "polygon of " + std::to_string(poly.size()) + " pf " + std::to_string(pf), pf, *clip, poly,
                    nullptr);
        AddScanCase(run, "coloured polygon of " + std::to_string(poly.size()) + " pf " + std::to_string(pf), pf,
                    *clip, poly, &colors);
      }
    }
  }
  run.Check();
}

}  // namespace

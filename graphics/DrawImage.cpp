// Image drawing: the preparation of an image draw (placement, clipping, views, tables and the choice
// of routine), the one-pass routines of the common untransformed cases, and the runs of the staged
// pipeline over the views or along the spans of a transformed draw.
//
// Positions are summed in 64 bits and matrices are checked before any conversion to an integer, so a
// draw far outside the target draws its clipped part or nothing, and a matrix that is not a number
// draws nothing.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "graphics/DrawInternal.h"
#include "graphics/DrawPixel.h"
#include "graphics/ImageConvert.h"
#include "base/Processor.h"

namespace draw {
namespace {

// The same tolerance serves twice: a matrix this close to the identity counts as untransformed in
// DrawImage, and a determinant below it ends a transformed draw in PrepareTransformed.
constexpr double kMatrixEpsilon = 1.0 / 65536;
// Bound for the source position of the first span row. A 32-bit step times a 32-bit column stays
// below 2^62, so adding it to a start of at most 2^60 cannot overflow 64 bits in RunTransformed.
constexpr int64_t kPositionLimit = int64_t(1) << 60;

// The negated comparison makes a NaN count as large, since every comparison with NaN is false.
// Such a matrix goes to PrepareTransformed, which turns it away.
inline bool Large(float v) { return !(std::fabs(v) < kMatrixEpsilon); }

struct Rows {
  int32_t width, height;
};
// The rows both views cover (they agree unless a target edge cut one of them).
Rows ViewRows(const DrawContext2D* c) {
  const ImageBufferView& s = c->sourceView;
  const ImageBufferView& d = c->destinationView;
  return Rows{s.nWidth < d.nWidth ? s.nWidth : d.nWidth, s.nHeight < d.nHeight ? s.nHeight : d.nHeight};
}
inline const uint8_t* SourceRow(const DrawContext2D* c, int32_t y) {
  // The row number is widened before the multiplication, so the byte offset of a late row in a
  // large image does not overflow 32 bits.
  return c->sourceView.pPixels + int64_t(y) * c->sourceView.nStride;
}
inline uint8_t* TargetRow(const DrawContext2D* c, int32_t y) {
  return c->destinationView.pPixels + int64_t(y) * c->destinationView.nStride;
}
inline bool Keyed(const ImageBufferView& v) { return (v.nFormatType & IMAGE_FORMAT_COLOR_KEY) != 0; }

// ---- Direct routines ----

int32_t RunIndexCopy(DrawContext2D* c) {
  Rows r = ViewRows(c);
  bool keyed = Keyed(c->sourceView);
  uint32_t key = c->sourceView.nColorKey;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    if (!keyed) {
      std::memcpy(d, s, size_t(r.width));
      continue;
    }
    // The byte is compared with the whole 32-bit key, so a key above 255 matches no pixel and
    // every index is copied.
    for (int32_t x = 0; x < r.width; ++x) {
      if (s[x] != key) d[x] = s[x];
    }
  }
  return 0;
}

int32_t RunPaletteCopy(DrawContext2D* c) {
  Rows r = ViewRows(c);
  bool keyed = Keyed(c->sourceView);
  uint32_t key = c->sourceView.nColorKey;
  const uint32_t* palette = c->sourceView.pPalette;
  int32_t bytes = c->target->nBitsPerPixel / 8;
  // 32-bit pixels: an unkeyed palette gets alpha 255, a keyed one stays as stored.
  for (int i = 0; i < 256; ++i) c->colorTable[i] = keyed ? palette[i] : palette[i] | 0xFF000000u;
  const uint32_t* table = c->colorTable;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    // Four indexes are read with one load. The lowest byte is the leftmost pixel, so the table
    // lookups go from the low byte up. Only this case can write without a test for each pixel.
    if (bytes == 4 && !keyed) {
      int32_t x = 0;
      for (; x + 4 <= r.width; x += 4) {
        uint32_t v = Load32(s + x);
        Store32(d + 4 * x, table[v & 0xFF]);
        Store32(d + 4 * x + 4, table[(v >> 8) & 0xFF]);
        Store32(d + 4 * x + 8, table[(v >> 16) & 0xFF]);
        Store32(d + 4 * x + 12, table[v >> 24]);
      }
      for (; x < r.width; ++x) Store32(d + 4 * x, table[s[x]]);
      continue;
    }
    // The target pointer advances in the loop header, so skipping a keyed pixel still moves on to
    // the next one.
    for (int32_t x = 0; x < r.width; ++x, d += bytes) {
      if (keyed && s[x] == key) continue;
      uint32_t v = table[s[x]];
      if (bytes == 4) {
        Store32(d, v);
      } else {
        // A 24-bit pixel is written byte by byte, because a 32-bit store would spill into the
        // first byte of its neighbour, or past the row at the last pixel.
        d[0] = uint8_t(v);
        d[1] = uint8_t(v >> 8);
        d[2] = uint8_t(v >> 16);
      }
    }
  }
  return 0;
}

// Translucent palette image: the colour table holds the palette scaled by 256 - t, tone table 1 the
// target's share.
int32_t RunPaletteBlend(DrawContext2D* c) {
  Rows r = ViewRows(c);
  bool keyed = Keyed(c->sourceView);
  uint32_t key = c->sourceView.nColorKey;
  const uint8_t* t1 = c->toneTable1;
  int32_t bytes = c->target->nBitsPerPixel / 8;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    for (int32_t x = 0; x < r.width; ++x, d += bytes) {
      if (keyed && s[x] == key) continue;
      uint32_t p = c->colorTable[s[x]];
      // The two shares add up to 256. With t = 64 the entry already holds 192/256 of the palette
      // colour, and t1 gives 64/256 of the target's. The fourth byte of a 32-bit target is left as
      // it was.
      d[0] = uint8_t(B(p, 0) + t1[d[0]]);
      d[1] = uint8_t(B(p, 1) + t1[d[1]]);
      d[2] = uint8_t(B(p, 2) + t1[d[2]]);
    }
  }
  return 0;
}

// Same depth and format word, or depths whose pixels need no change: the bytes of each row.
int32_t RunRowCopy(DrawContext2D* c) {
  Rows r = ViewRows(c);
  // Bits are rounded up to whole bytes, which matters for depths below 8: 5 pixels of 4 bits give
  // (20 + 7) / 8 = 3 bytes.
  size_t bytes = (size_t(r.width) * size_t(c->sourceView.nBitsPerPixel) + 7) / 8;
  for (int32_t y = 0; y < r.height; ++y) std::memcpy(TargetRow(c, y), SourceRow(c, y), bytes);
  return 0;
}

// The SSE form of the same-depth copy: a 32-bit target with alpha gets alpha 255 from a source without.
int32_t RunRowCopySse(DrawContext2D* c) {
  Rows r = ViewRows(c);
  size_t bytes = (size_t(r.width) * size_t(c->sourceView.nBitsPerPixel) + 7) / 8;
  bool setAlpha = c->sourceView.nBitsPerPixel == 32 && (c->target->nFormatType & IMAGE_FORMAT_ALPHA) &&
                  !(c->sourceView.nFormatType & IMAGE_FORMAT_ALPHA);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    size_t i = 0;
    // Both addresses are OR-ed so that one test covers them: the low four bits are zero only if
    // both are multiples of 16, which the aligned loads and streaming stores below require. The
    // test is made for each row because a stride need not keep the alignment.
    if (((reinterpret_cast<uintptr_t>(s) | reinterpret_cast<uintptr_t>(d)) & 15) == 0) {
      for (; i + 32 <= bytes; i += 32) {
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        if (setAlpha) {
          a = _mm_or_si128(a, alpha);
          b = _mm_or_si128(b, alpha);
        }
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
      }
    } else {
      // The unaligned path moves 8 bytes at a time, as this streaming store takes any address. The
      // alpha constant still fits, since 8 bytes are two whole 32-bit pixels.
      for (; i + 8 <= bytes; i += 8) {
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
        if (setAlpha) a = _mm_or_si128(a, alpha);
        _mm_stream_si64(reinterpret_cast<long long*>(d + i), _mm_cvtsi128_si64(a));
      }
    }
    // What is left of the row, at most 31 bytes after the aligned loop. When alpha is to be set
    // the row is a multiple of 4 bytes, so this loop finishes it and the byte loop below has
    // nothing to do.
    for (; i + 4 <= bytes; i += 4) Store32(d + i, Load32(s + i) | (setAlpha ? 0xFF000000u : 0));
    for (; i < bytes; ++i) d[i] = s[i];
  }
  // Streaming stores are weakly ordered. The fence makes them visible before any store that
  // follows the draw.
  _mm_sfence();
  return 0;
}

// 24 <-> 32 bits, or 32 -> 32 with different format words: pixel by pixel; the fourth byte is the
// source's when it has alpha, else 255.
int32_t RunConvertingCopy(DrawContext2D* c) {
  Rows r = ViewRows(c);
  int32_t sb = c->sourceView.nBitsPerPixel / 8, db = c->target->nBitsPerPixel / 8;
  // Only a 32-bit source has a fourth byte to keep. From 24 bits s[3] would already be the blue of
  // the next pixel.
  bool keepAlpha = sb == 4 && (c->sourceView.nFormatType & IMAGE_FORMAT_ALPHA);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    int32_t x = 0;
    if (sb == 3 && db == 4) {
      // Four pixels from three words.
      for (; x + 4 <= r.width; x += 4, s += 12, d += 16) {
        // Twelve bytes hold exactly four pixels, so nothing is read past the group. Pixel 1, for
        // example, has its blue in the top byte of w0 and its green and red in the low half of w1.
        // The OR with 0xFF000000 covers the foreign byte left on top of each word.
        uint32_t w0 = Load32(s), w1 = Load32(s + 4), w2 = Load32(s + 8);
        Store32(d, w0 | 0xFF000000u);
        Store32(d + 4, (w0 >> 24) | (w1 << 8) | 0xFF000000u);
        Store32(d + 8, (w1 >> 16) | (w2 << 16) | 0xFF000000u);
        Store32(d + 12, (w2 >> 8) | 0xFF000000u);
      }
    }
    // Finishes the row after the block above, which has already advanced s and d, or handles the
    // whole row for the other depth pairs.
    for (; x < r.width; ++x, s += sb, d += db) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      if (db == 4) d[3] = keepAlpha ? s[3] : 255;
    }
  }
  return 0;
}

// Coverage masks: source byte v, colour table entry T[v]; v = 0 leaves the pixel.
int32_t RunMaskAdd(DrawContext2D* c) {
  Rows r = ViewRows(c);
  int32_t bytes = c->target->nBitsPerPixel / 8;
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    for (int32_t x = 0; x < r.width; ++x, d += bytes) {
      if (s[x] == 0) continue;
      uint32_t t = c->colorTable[s[x]];
      d[0] = uint8_t(Sat(d[0] + B(t, 0)));
      d[1] = uint8_t(Sat(d[1] + B(t, 1)));
      d[2] = uint8_t(Sat(d[2] + B(t, 2)));
    }
  }
  return 0;
}

// Four-pixel form of RunMaskAdd. It steps 4 bytes per target pixel, so PrepareStaged picks it only
// for 32-bit targets, and only for masks that add without blending.
int32_t RunMaskAddSse(DrawContext2D* c) {
  Rows r = ViewRows(c);
  const __m128i colors = _mm_set1_epi32(0x00FFFFFF);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    int32_t x = 0;
    for (; x + 4 <= r.width; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      // All four coverages are zero, so the target is neither read nor written. Empty stretches of
      // a mask cost one comparison for each four pixels.
      if (v == 0) continue;
      __m128i t = _mm_set_epi32(int32_t(c->colorTable[s[x + 3]]), int32_t(c->colorTable[s[x + 2]]),
                                int32_t(c->colorTable[s[x + 1]]), int32_t(c->colorTable[s[x]]));
      // Entry 0 is added too, which is the same as leaving the pixel only when its colours are 0.
      __m128i zeroV = _mm_cmpeq_epi32(_mm_set_epi32(s[x + 3], s[x + 2], s[x + 1], s[x]), _mm_setzero_si128());
      // Lanes whose coverage is 0 are cleared, and the colour mask drops each entry's fourth byte,
      // so the addition leaves the target's fourth byte unchanged.
      t = _mm_andnot_si128(zeroV, _mm_and_si128(t, colors));
      __m128i* at = reinterpret_cast<__m128i*>(d + 4 * x);
      // The addition saturates in each byte: 200 + 100 gives 255 and carries nothing into the next
      // channel.
      _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), t));
    }
    for (; x < r.width; ++x) {
      if (s[x] == 0) continue;
      uint32_t t = c->colorTable[s[x]];
      uint8_t* p = d + 4 * x;
      p[0] = uint8_t(Sat(p[0] + B(t, 0)));
      p[1] = uint8_t(Sat(p[1] + B(t, 1)));
      p[2] = uint8_t(Sat(p[2] + B(t, 2)));
    }
  }
  return 0;
}

// 24-bit target: k = 255 - the entry's fourth byte; blue rounds by adding 127, green and red add the
// bit shifted out as well.
int32_t RunMaskOver(DrawContext2D* c) {
  Rows r = ViewRows(c);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    for (int32_t x = 0; x < r.width; ++x, d += 3) {
      if (s[x] == 0) continue;
      uint32_t t = c->colorTable[s[x]];
      // Example: a target value of 200 under an entry with fourth byte 128 gives k = 127 and 200 *
      // 127 + 127 = 25527. Blue takes 25527 >> 8 = 99. Green and red also add bit 7 of that sum,
      // which is set, and take 100. The entry's colour is premultiplied, so it is added unscaled.
      uint32_t k = 255 - B(t, 3);
      uint32_t b = d[0] * k + 127, g = d[1] * k + 127, rr = d[2] * k + 127;
      d[0] = uint8_t(Sat(B(t, 0) + (b >> 8)));
      d[1] = uint8_t(Sat(B(t, 1) + (g >> 8) + ((g >> 7) & 1)));
      d[2] = uint8_t(Sat(B(t, 2) + (rr >> 8) + ((rr >> 7) & 1)));
    }
  }
  return 0;
}

// 32-bit target: k = 256 - the entry's fourth byte; colours add the bit shifted out.
int32_t RunMaskOverAlpha(DrawContext2D* c) {
  Rows r = ViewRows(c);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* s = SourceRow(c, y);
    uint8_t* d = TargetRow(c, y);
    for (int32_t x = 0; x < r.width; ++x, d += 4) {
      if (s[x] == 0) continue;
      uint32_t t = c->colorTable[s[x]];
      // With 256 as the base, an entry whose fourth byte is 0 gives k = 256 and keeps the target
      // colour exactly.
      uint32_t k = 256 - B(t, 3);
      for (int i = 0; i < 3; ++i) {
        uint32_t m = d[i] * k;
        d[i] = uint8_t(Sat(B(t, i) + (m >> 8) + ((m >> 7) & 1)));
      }
      // The uncovered part of the target shrinks by k. A target alpha of 0 under an entry of 128
      // gives 255 - ((255 * 128) >> 8) = 128, and an alpha of 255 stays 255.
      d[3] = uint8_t(255 - (((255 - d[3]) * k) >> 8));
    }
  }
  return 0;
}

// Used for placed draws onto targets that are not 8, 24 or 32 bits deep. Only the two views are
// handed over, so the tables and pipeline stages have no part in it.
int32_t RunConvertView(DrawContext2D* c) {
  ConvertImageFormat(&c->destinationView, &c->sourceView, nullptr);
  return 0;
}

// The coverage-mask colour table: entry i carries coverage i of the gradient from low to high colour,
// premultiplied by i (256 - t) / 65536; the SSE form steps the gradient by i + 1 and truncates.
void BuildCoverageTable(DrawContext2D* c, uint32_t low, uint32_t high, int32_t t, bool sse) {
  // The clamp keeps the unsigned weight from wrapping when t is above 256. At t = 256 every entry
  // becomes 0.
  uint32_t keep = uint32_t(256 - (t > 256 ? 256 : t));
  for (int32_t i = 0; i < 256; ++i) {
    uint32_t cover = uint32_t(i) * keep;
    uint32_t entry = (cover >> 8) << 24;
    for (int ch = 0; ch < 3; ++ch) {
      int32_t l = int32_t(B(low, ch)), h = int32_t(B(high, ch));
      // Example with low 0, high 255, i = 255: the plain form gives (255 * 255) >> 8 = 254, while
      // the SSE form steps by 256 and reaches 255. The sum is never negative, even when high is
      // below low, because the step is at most 256.
      int32_t g = (l * 256 + (sse ? i + 1 : i) * (h - l)) >> 8;
      uint32_t m = uint32_t(g) * cover;
      // Example with i = 128, t = 0 and g = 127: cover is 32768 and m is 4161536. The shift alone
      // gives 63, and the bit shifted out rounds it to 64.
      uint32_t v = sse ? m >> 16 : (m >> 16) + ((m >> 15) & 1);
      entry |= Sat(v) << (8 * ch);
    }
    c->colorTable[i] = entry;
  }
}

// The alpha rule: blending only for sources with alpha, and always for those drawn onto a target
// without alpha. A transformed draw keeps a blend asked for.
void ApplyAlphaRule(DrawContext2D* c, bool keepAsked) {
  bool sourceAlpha = (c->sourceView.nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  bool targetAlpha = (c->target->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  // The two tests exclude each other, since one needs a source without alpha and the other a
  // source with it. The flag is therefore changed at most once.
  if ((c->runFlags & DRAW_BLEND_ALPHA) && !sourceAlpha && !keepAsked) c->runFlags &= ~DRAW_BLEND_ALPHA;
  if (!(c->runFlags & DRAW_BLEND_ALPHA) && sourceAlpha && !targetAlpha) c->runFlags |= DRAW_BLEND_ALPHA;
}

// The staged set-up shared by placed and transformed draws.
int32_t PrepareStaged(DrawContext2D* c, const DrawImageRequest* r, bool transformed, uint32_t pf) {
  bool sse = (pf & PROCESSOR_SSE) != 0;
  int32_t d = c->target->nBitsPerPixel;
  bool targetAlpha = (c->target->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  if (c->runFlags & DRAW_COVERAGE_MASK) {
    // A coverage mask is indexed by its bytes in a 256-entry table, so no other source depth can
    // be used.
    if (c->sourceView.nBitsPerPixel != 8) return 1;
    // The table has to be built before a routine is chosen: the direct mask routines read it, and
    // the transparency is worked into it here.
    BuildCoverageTable(c, r->rgbColorLow, r->rgbColorHigh, c->transparency, sse);
    if (!transformed && (d == 24 || d == 32)) {
      bool blend = (c->runFlags & DRAW_BLEND_ALPHA) != 0;
      if ((blend && d == 32) || targetAlpha) {
        // With SSE this case gets no direct routine and falls through to the staged pipeline
        // below.
        if (!sse) {
          c->table.RunImage = RunMaskOverAlpha;
          return 0;
        }
      } else {
        // Blending reaches this line only with a 24-bit target, because blending at 32 bits took
        // the branch above. RunMaskOver relies on that for its 3-byte step.
        c->table.RunImage = blend ? RunMaskOver : (d == 32 && sse) ? RunMaskAddSse : RunMaskAdd;
        return 0;
      }
    }
    // An adding mask goes through the pipeline as a blend whose entries have a fourth byte of 0:
    // the target keeps its full share and the premultiplied colour is added to it.
    if (!(c->runFlags & DRAW_BLEND_ALPHA)) {
      for (uint32_t& e : c->colorTable) e &= 0x00FFFFFF;
      c->runFlags |= DRAW_BLEND_ALPHA;
    }
    // The table entries already carry the factor 256 - t. Leaving the transparency set would let
    // it be applied a second time.
    c->transparency = 0;
  } else {
    ApplyAlphaRule(c, transformed);
  }
  if (d != 8 && d != 24 && d != 32) {
    if (transformed) return 1;
    c->table.RunImage = RunConvertView;
    return 0;
  }
  // The stages are chosen only now, when the flags and the transparency have their final values. A
  // failure is passed on before RunImage is set to a routine that would call them.
  if (ChoosePipeline(c, transformed, pf) != 0) return 1;
  if (transformed) {
    c->table.RunImage = RunTransformed;
  } else if (c->sourceView.nBitsPerPixel == 32 && (c->sourceView.nFormatType & IMAGE_FORMAT_ALPHA) &&
             ((c->runFlags & 0xFFFF0000u) == 0 || ((c->runFlags & 0x00FF0000u) == 0 && ColorRowDoesNothing(c)))) {
    // The fetch of a source with alpha gives its pixels as they are: without a colour operation the
    // writer takes them from the source rows (a blend mode without transparency has none either).
    c->table.RunImage = RunAlphaSourceUntransformed;
  } else {
    c->table.RunImage = RunStagedUntransformed;
  }
  return 0;
}

int32_t PreparePlaced(DrawContext2D* c, const DrawImageRequest* r, uint32_t pf) {
  const ImageBufferView* image = r->pImage;
  uint32_t f = c->runFlags;
  // Origin and position are added in 64 bits, so their sum cannot wrap. A 16.16 position of
  // 0x00030000 gives column 3. DrawImage sends positions with a fraction to the transformed path,
  // so the rounding bit is 0 for draws that come from there.
  int64_t px = int64_t(c->origin.x) +
               ((f & DRAW_FIXED_POSITION) ? (int64_t(r->nX >> 16) + ((r->nX >> 15) & 1)) : int64_t(r->nX));
  int64_t py = int64_t(c->origin.y) +
               ((f & DRAW_FIXED_POSITION) ? (int64_t(r->nY >> 16) + ((r->nY >> 15) & 1)) : int64_t(r->nY));
  ImageArea out;
  int64_t dx, dy;
  // Nothing visible is a success, not an error: the draw gets a routine that does nothing.
  if (!ClipPlacement(&out, &c->clip, r->pSourceRect, true, px, py, image->nWidth, image->nHeight, &dx, &dy)) {
    c->table.RunImage = RunNothing;
    return 0;
  }
  // Both rectangles have the size that survived the clip, so row y and column x of one view
  // correspond to the same row and column of the other.
  ImageArea sourceRect{out.x, out.y, out.width, out.height};
  ImageArea targetRect{int32_t(dx), int32_t(dy), out.width, out.height};
  if (GetImageBufferView(&c->sourceView, image, &sourceRect) != 0 ||
      GetImageBufferView(&c->destinationView, c->target, &targetRect) != 0) {
    c->table.RunImage = RunNothing;
    return 0;
  }
  // Cleared for each draw, so that the depth rows of an earlier draw on the same context are not
  // used by one without a depth test.
  c->secondView.pPixels = nullptr;
  if ((f & DRAW_DEPTH_TEST) && GetImageBufferView(&c->secondView, c->second, &targetRect) != 0) {
    c->table.RunImage = RunNothing;
    return 0;
  }
  // Coverage masks and any flag in the upper half need the pipeline set-up. The direct choices
  // below can therefore assume a plain image without a colour operation.
  if ((f & DRAW_COVERAGE_MASK) || (f & 0xFFFF0000u)) return PrepareStaged(c, r, false, pf);

  ApplyAlphaRule(c, false);
  // Read again because the alpha rule may have set or cleared DRAW_BLEND_ALPHA, which the choice
  // below tests.
  f = c->runFlags;
  int32_t s = c->sourceView.nBitsPerPixel, d = c->target->nBitsPerPixel;
  uint32_t t = r->nTransparency;
  if (s == 8) {
    if (d == 8) {
      c->table.RunImage = RunIndexCopy;
      return 0;
    }
    if (d != 24 && d != 32) return 0;  // no routine: RunImage stays the unsupported stub
    // The palette routines read 256 entries through this pointer without testing it, so a missing
    // palette must be refused here.
    if (c->sourceView.pPalette == nullptr) return 1;
    if (t == 0) {
      c->table.RunImage = RunPaletteCopy;
      return 0;
    }
    // For t = 64 tone table 1 gives the target 64/256, and tone table 3 gives the palette 192/256.
    // Table 3 is needed only to fill the colour table, so RunPaletteBlend does one lookup per
    // pixel for the source.
    BuildToneTable(c->toneTable1, int32_t(t) - 256, 0);
    BuildToneTable(c->toneTable3, -int32_t(t), 0);
    const uint32_t* palette = c->sourceView.pPalette;
    for (int i = 0; i < 256; ++i) {
      uint32_t e = palette[i];
      c->colorTable[i] = Pack(c->toneTable3[B(e, 0)], c->toneTable3[B(e, 1)], c->toneTable3[B(e, 2)], 0);
    }
    c->table.RunImage = RunPaletteBlend;
    return 0;
  }
  // The copies overwrite the target without reading it, so they suit only opaque draws without
  // blending or a depth test. Everything else goes on to the staged set-up.
  if (t == 0 && !(f & (DRAW_BLEND_ALPHA | DRAW_DEPTH_TEST))) {
    if (s == d) {
      // Equal depth does not make the pixels equal: with different format words the fourth byte
      // may have to be set. RunRowCopySse handles that itself, so the distinction matters only
      // without SSE.
      bool pixelwise = (s == 32 || s == 24) && c->sourceView.nFormatType != c->target->nFormatType;
      if (pf & PROCESSOR_SSE) {
        c->table.RunImage = RunRowCopySse;
      } else {
        c->table.RunImage = pixelwise ? RunConvertingCopy : RunRowCopy;
      }
      return 0;
    }
    if ((s == 24 && d == 32) || (s == 32 && d == 24)) {
      c->table.RunImage = RunConvertingCopy;
      return 0;
    }
  }
  return PrepareStaged(c, r, false, pf);
}

int32_t PrepareTransformed(DrawContext2D* c, const DrawImageRequest* r, const float* m, uint32_t pf) {
  // Set first, so that each early return of 0 below means a successful draw of nothing.
  c->table.RunImage = RunNothing;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(m[i])) return 0;
  }
  double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  // The matrix maps source (x, y) to target (m0 x + m2 y, m1 x + m3 y). A determinant near zero
  // flattens the image to a line or a point and leaves no inverse to step with.
  double det = m0 * m3 - m1 * m2;
  if (!(std::fabs(det) >= kMatrixEpsilon)) return 0;
  // The inverse in 16.16 steps: A and B move the source x and y for each target column, C and D
  // for each target row. A scale of 2 has determinant 4, so A = 2 * 65536 / 4 = 32768, half a
  // source pixel per column.
  double inv[4] = {m3 * 65536 / det, -m1 * 65536 / det, -m2 * 65536 / det, m0 * 65536 / det};
  for (double v : inv) {
    // A step of more than 32767 source pixels per target pixel: the image covers at most one pixel
    // of any row or column, and such a step has no 16.16 form.
    if (!FitsRounded(v, 2147483647.0)) return 0;
  }
  c->inverseA = int32_t(RoundToInt64(inv[0]));
  c->inverseB = int32_t(RoundToInt64(inv[1]));
  c->inverseC = int32_t(RoundToInt64(inv[2]));
  c->inverseD = int32_t(RoundToInt64(inv[3]));

  // The view spans the whole target, because the spans are given in target coordinates and are
  // already limited to the clip rectangle.
  ImageArea whole{0, 0, c->target->nWidth, c->target->nHeight};
  if (GetImageBufferView(&c->destinationView, c->target, &whole) != 0) return 0;
  c->secondView.pPixels = nullptr;
  if ((c->runFlags & DRAW_DEPTH_TEST) && GetImageBufferView(&c->secondView, c->second, &whole) != 0) return 0;

  const ImageBufferView* image = r->pImage;
  const ImageRect* sr = r->pSourceRect;
  ImageArea sourceRect{0, 0, image->nWidth, image->nHeight};
  if (sr != nullptr) {
    if (sr->left >= image->nWidth || sr->top >= image->nHeight) return 0;
    int64_t x0 = sr->left > 0 ? sr->left : 0, y0 = sr->top > 0 ? sr->top : 0;
    if (sr->right < x0 || sr->bottom < y0) return 0;
    // The right and bottom of the source rectangle are inclusive. With right = 9 the end is 10 in
    // an image 20 wide, but 8 in an image 8 wide. The 64-bit addition keeps the largest right
    // value from wrapping.
    int64_t x1 = int64_t(sr->right) + 1 < image->nWidth ? int64_t(sr->right) + 1 : image->nWidth;
    int64_t y1 = int64_t(sr->bottom) + 1 < image->nHeight ? int64_t(sr->bottom) + 1 : image->nHeight;
    sourceRect = ImageArea{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
  }
  if (GetImageBufferView(&c->sourceView, image, &sourceRect) != 0) return 0;
  const ImageBufferView& v = c->sourceView;
  if (v.nWidth <= 0 || v.nHeight <= 0) return 0;
  // A whole image of this kind brings its own row table, which is only borrowed. With a source
  // rectangle the rows start elsewhere, so a table of the view's rows is built instead.
  if (image->nSize == IMAGE_BUFFER_KIND && sr == nullptr) {
    c->sourceRows = static_cast<const ImageBuffer*>(image)->pRows;
  } else {
    // The table of an earlier draw is released because this view may have more rows. The pointer
    // is overwritten at once by the allocation, so a failure leaves it null and not dangling.
    if (c->privateRows != nullptr) uvoHeapFree(c->heap, c->privateRows, 0);
    c->privateRows = static_cast<uint8_t**>(
        uvoHeapAllocate(c->heap, size_t(v.nHeight) * sizeof(uint8_t*), UVO_HEAP_NO_MEMORY_BOX));
    if (c->privateRows == nullptr) return 1;
    for (int32_t y = 0; y < v.nHeight; ++y) c->privateRows[y] = v.pPixels + int64_t(y) * v.nStride;
    c->sourceRows = c->privateRows;
  }
  c->sourceLastX = v.nWidth - 1;
  c->sourceLastY = v.nHeight - 1;

  bool fixed = (c->runFlags & DRAW_FIXED_POSITION) != 0;
  // Either form of position becomes 16.16 in 64 bits: a whole position is multiplied by 65536,
  // while a fixed one already has its fraction and only the origin is shifted.
  int64_t px = fixed ? (int64_t(c->origin.x) << 16) + r->nX : (int64_t(c->origin.x) + r->nX) * 65536;
  int64_t py = fixed ? (int64_t(c->origin.y) << 16) + r->nY : (int64_t(c->origin.y) + r->nY) * 65536;
  double p0x = double(px) / 65536, p0y = double(py) / 65536;
  // Lengths of the transformed unit steps along a source row and column. Neither can be zero here,
  // since the determinant test has excluded it, so the divisions below are defined.
  double lu = std::hypot(m0, m1), lv = std::hypot(m2, m3);
  // The corners lie on the last pixels, not one past them: 10 source columns at scale 2 give 2 *
  // 10 - 1 = 19, which covers columns 0 to 19.
  double s1 = lu * v.nWidth - 1, s2 = lv * v.nHeight - 1;
  double ux = m0 / lu, uy = m1 / lu, vx = m2 / lv, vy = m3 / lv;
  double p1x = p0x + s1 * ux, p1y = p0y + s1 * uy;
  double p2x = p1x + s2 * vx, p2y = p1y + s2 * vy;
  double p3x = p0x + s2 * vx, p3y = p0y + s2 * vy;
  // The corners go round the outline in order. Swapping the last two would make the edges cross.
  DrawPointF quad[4] = {{float(p0x), float(p0y)}, {float(p1x), float(p1y)}, {float(p2x), float(p2y)}, {float(p3x), float(p3y)}};
  if (ScanConvertPolygonInto(c->spans, &c->clip, 4, quad, nullptr, c->heap) != ScanResult::kRows) return 0;

  // The source position of the first span row at x = 0, in 64-bit products.
  __int128 y0 = __int128(c->spans[0]) * 65536 - py;
  auto start = [](__int128 v) {
    return int64_t(v > kPositionLimit ? kPositionLimit : v < -kPositionLimit ? -kPositionLimit : v);
  };
  // The products can pass 2^63, as a 32-bit step meets a position of about 48 bits, hence the
  // 128-bit type. With A = 32768, C = 0 and px = 10 * 65536 the start is -327680. Ten columns on,
  // the steps have added 327680 and the source position is 0.
  c->rowSourceX = start(((__int128(c->inverseC) * y0) >> 16) - ((__int128(c->inverseA) * px) >> 16));
  c->rowSourceY = start(((__int128(c->inverseD) * y0) >> 16) - ((__int128(c->inverseB) * px) >> 16));
  // Done last, because it replaces RunNothing with the real routine. On failure the unsupported
  // stub takes its place, to go with the error returned.
  if (PrepareStaged(c, r, true, pf) != 0) {
    c->table.RunImage = RunUnsupported;
    return 1;
  }
  return 0;
}

}  // namespace

// Cuts a source area to the image and to the clip rectangle and finds where it lands. The right
// and bottom edges of the input rectangles are inclusive. On false neither out nor the target
// position has been written.
bool ClipPlacement(ImageArea* out, const ImageRect* clip, const ImageRect* sourceRect, bool havePosition,
                   int64_t px, int64_t py, int64_t width, int64_t height, int64_t* targetX, int64_t* targetY) {
  int64_t x0 = 0, y0 = 0, x1 = width, y1 = height, left = 0, top = 0;
  if (sourceRect != nullptr) {
    left = sourceRect->left;
    top = sourceRect->top;
    x0 = left > 0 ? left : 0;
    y0 = top > 0 ? top : 0;
    x1 = int64_t(sourceRect->right) + 1;
    y1 = int64_t(sourceRect->bottom) + 1;
  }
  // A negative width or height means that the image size is not known, and the source rectangle is
  // then not cut on that side.
  if (width >= 0 && x1 > width) x1 = width;
  if (height >= 0 && y1 > height) y1 = height;
  int64_t w = x1 - x0, h = y1 - y0;
  if (!havePosition) px = py = 0;
  // The target pixel of source column x0: a rectangle that starts left of the source keeps its
  // columns where they are.
  int64_t dx = px + (x0 - left), dy = py + (y0 - top);
  if (clip != nullptr) {
    if (dx + w - 1 > clip->right) w = int64_t(clip->right) - dx + 1;
    if (dy + h - 1 > clip->bottom) h = int64_t(clip->bottom) - dy + 1;
    // Cutting on the left moves the source start along with the target. At dx = -3 with clip left
    // 0, x0 grows by 3, w shrinks by 3 and dx becomes 0.
    if (dx < clip->left) {
      x0 += clip->left - dx;
      w -= clip->left - dx;
      dx = clip->left;
    }
    if (dy < clip->top) {
      y0 += clip->top - dy;
      h -= clip->top - dy;
      dy = clip->top;
    }
  }
  if (w <= 0 || h <= 0) return false;
  *out = ImageArea{int32_t(x0), int32_t(y0), int32_t(w), int32_t(h)};
  if (targetX != nullptr) *targetX = dx;
  if (targetY != nullptr) *targetY = dy;
  return true;
}

// Each row passes through three stages in a fixed order: the fetch prepares the pixels, the colour
// stage works on them, and the writer combines c->rowBuffer with the target. The buffer is reused,
// so a row must be written before the next is fetched.
int32_t RunStagedUntransformed(DrawContext2D* c) {
  Rows r = ViewRows(c);
  DrawContext2DTable& t = c->table;
  for (int32_t y = 0; y < r.height; ++y) {
    t.FetchRow(c, SourceRow(c, y), r.width);
    t.ColorRow(c, r.width);
    t.WriteRow(c, c->rowBuffer, TargetRow(c, y), SecondRow(c->secondView, y), r.width);
  }
  return 0;
}

int32_t RunAlphaSourceUntransformed(DrawContext2D* c) {
  Rows r = ViewRows(c);
  for (int32_t y = 0; y < r.height; ++y) {
    // The source row itself stands in for the row buffer, which is valid only for 32-bit pixels.
    // PrepareStaged checks the depth before it chooses this routine.
    c->table.WriteRow(c, reinterpret_cast<const uint32_t*>(SourceRow(c, y)), TargetRow(c, y),
                      SecondRow(c->secondView, y), r.width);
  }
  return 0;
}

int32_t RunTransformed(DrawContext2D* c) {
  const int32_t* spans = c->spans;
  int32_t bytes = c->target->nBitsPerPixel / 8;
  int64_t rowX = c->rowSourceX, rowY = c->rowSourceY;
  DrawContext2DTable& t = c->table;
  // spans[0] and spans[1] are the first and last target rows, both included, while i counts the
  // span entries from 0.
  for (int32_t y = spans[0], i = 0; y <= spans[1]; ++y, ++i) {
    const int32_t* e = SpanRow(c->spans, i);
    int32_t left = e[0];
    // The right end has a fraction in e[3], and half a pixel or more takes in the next column:
    // e[2] = 10 with e[3] = 0x8000 ends at column 11. That extra column may lie outside the clip,
    // so the end is limited once more.
    int64_t last = int64_t(e[2]) + (e[3] >= 0x8000 ? 1 : 0);
    if (last > c->clip.right) last = c->clip.right;
    int32_t n = int32_t(last - left + 1);
    if (n > 0) {
      // The row values belong to column 0, so the start of the span is reached by one
      // multiplication. Computing it anew for each row keeps column steps from accumulating over
      // the rows.
      c->sourceX = rowX + int64_t(c->inverseA) * left;
      c->sourceY = rowY + int64_t(c->inverseB) * left;
      uint32_t* second = SecondRow(c->secondView, y);
      // No source row is passed, since the pixels of one span can come from many rows. The fetch
      // has to work from the source position set just above.
      t.FetchRow(c, nullptr, n);
      t.ColorRow(c, n);
      t.WriteRow(c, c->rowBuffer, TargetRow(c, y) + int64_t(left) * bytes, second ? second + left : nullptr, n);
    }
    // Stepped for empty spans as well. Otherwise the rows below a skipped one would be taken from
    // the wrong place in the source.
    rowX += c->inverseC;
    rowY += c->inverseD;
  }
  return 0;
}

}  // namespace draw

// Prepares a draw and leaves the chosen routine in c->table.RunImage without running it. A nonzero
// result means that the draw cannot be done. Zero includes draws that turn out to have nothing to
// show.
int32_t DrawImage(DrawContext2D* c, const DrawImageRequest* r) {
  using namespace draw;
  c->table.RunImage = RunUnsupported;
  if (c->target == nullptr || c->spans == nullptr) return 1;
  // At 256 the source has no share left. This is tested before the image pointer, so a fully
  // transparent request succeeds even without an image.
  if (r->nTransparency >= 256) {
    c->table.RunImage = RunNothing;
    return 0;
  }
  if (r->pImage == nullptr) return 1;
  uint32_t pf = ProcessorFlags;
  // Only the two smoothing flags are inherited from the context; all others come from the request.
  uint32_t f = (c->flags & (DRAW_SMOOTH | DRAW_NO_SMOOTH)) | r->nFlags;
  if (c->second == nullptr) f &= ~DRAW_DEPTH_TEST;
  // A position between pixels needs the transformed path even without a matrix. It then runs with
  // the identity, so that the fraction reaches the source position.
  if ((f & DRAW_FIXED_POSITION) && ((r->nX & 0xFFFF) || (r->nY & 0xFFFF))) f |= DRAW_TRANSFORMED;
  static const float kIdentity[4] = {1, 0, 0, 1};
  const float* m = r->pMatrix;
  if (m != nullptr) {
    if (Large(m[1]) || Large(m[2]) || Large(m[0] - 1) || Large(m[3] - 1)) f |= DRAW_TRANSFORMED;
  } else if (f & DRAW_TRANSFORMED) {
    m = kIdentity;
  }
  if ((f & DRAW_TRANSFORMED) && m == nullptr) m = kIdentity;
  // These fields have to be set before either preparation, as both read and may change the flags,
  // and the staged set-up reads the transparency.
  c->runFlags = f;
  c->transparency = int32_t(r->nTransparency);
  c->depth = r->nDepth;
  c->colorParam = r->rgbColorParam;
  if (f & DRAW_TRANSFORMED) return PrepareTransformed(c, r, m, pf);
  return PreparePlaced(c, r, pf);
}

ImageArea* ClipDrawRectangle(ImageArea* out, const ImageRect* clip, const ImageRect* sourceRect,
                             const DrawPoint* position, const ImageSize* sourceSize) {
  if (sourceRect == nullptr && sourceSize == nullptr) return nullptr;
  // -1 tells ClipPlacement that the size is unknown, which is allowed only because a source
  // rectangle then gives the bounds.
  int64_t w = sourceSize != nullptr ? sourceSize->width : -1, h = sourceSize != nullptr ? sourceSize->height : -1;
  bool have = position != nullptr;
  // Without a position the area is placed at 0, 0. The target position is not asked for, so the
  // caller gets only the visible source area, or null when nothing is left.
  if (!draw::ClipPlacement(out, clip, sourceRect, have, have ? position->x : 0, have ? position->y : 0, w, h, nullptr,
                           nullptr)) {
    return nullptr;
  }
  return out;
}

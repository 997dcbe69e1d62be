// Lines, rectangles, ellipses and polygons: each shape fills the span table with one span per row,
// clipped, and installs the span routines of its colour mode (solid, blend or tone); FillShape then
// draws every stored span, FrameShape the shape's outline. Coordinates plus the origin are summed in
// 64 bits, so a shape far outside the target draws its clipped part or nothing.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "graphics/DrawInternal.h"
#include "graphics/DrawPixel.h"
#include "graphics/ImageConvert.h"
#include "base/Processor.h"

namespace draw {
namespace {

// The rows of the running shape, stored from the first one on.
struct SpanWriter {
  // Rows reach the table through this context, so c->spans must not be null; the shapes check that
  // with Attached before they make a writer.
  DrawContext2D* c;
  // Target row of entry 0; it means something only once count is above 0.
  int64_t first = 0;
  int64_t count = 0;

  // Clips to the left and right only; the callers have already cut the rows at top and bottom. An
  // entry holds no row number, so the stored rows must follow each other without a gap. Both ends
  // are inclusive: with a clip of 0..99, a span -5..120 is stored as 0..99, and 100..120 returns
  // false and takes no entry.
  bool Store(int64_t y, int64_t left, int64_t right) {
    const ImageRect& clip = c->clip;
    if (right < clip.left || left > clip.right) return false;
    if (count == 0) first = y;
    int32_t* e = SpanRow(c->spans, int32_t(count));
    e[0] = int32_t(left < clip.left ? clip.left : left);
    e[1] = 0;
    e[2] = int32_t(right > clip.right ? clip.right : right);
    e[3] = 0;
    e[4] = e[5] = e[6] = e[7] = 0;
    ++count;
    return true;
  }
  // With no rows the header keeps the kSpanEmpty that BeginShape wrote, and the fill and frame
  // routines return at once.
  void Finish() {
    if (count == 0) return;
    c->spans[0] = int32_t(first);
    // The last row is inclusive: 3 rows from row 10 on give 10 and 12.
    c->spans[1] = int32_t(first + count - 1);
  }
};

inline uint8_t* PixelAt(const DrawContext2D* c, int32_t y, int32_t x, int32_t bytes) {
  return c->destinationView.pPixels + int64_t(y) * c->destinationView.nStride + int64_t(x) * bytes;
}

// ---- Span routines ----

int32_t SolidSpan(DrawContext2D* c, int32_t y, int32_t left, int32_t right) {
  // An inverted span draws nothing but still returns 0, so the fill goes on with the next row.
  if (left > right) return 0;
  uint32_t color = c->colorParam;
  int64_t n = int64_t(right) - left + 1;
  switch (c->target->nBitsPerPixel) {
    case 32: {
      uint8_t* d = PixelAt(c, y, left, 4);
      for (int64_t i = 0; i < n; ++i) Store32(d + 4 * i, color);
      return 0;
    }
    case 24: {
      uint8_t* d = PixelAt(c, y, left, 3);
      for (int64_t i = 0; i < n; ++i, d += 3) {
        d[0] = uint8_t(color);
        d[1] = uint8_t(color >> 8);
        d[2] = uint8_t(color >> 16);
      }
      return 0;
    }
    case 16: {
      uint8_t* d = PixelAt(c, y, left, 2);
      for (int64_t i = 0; i < n; ++i, d += 2) {
        d[0] = uint8_t(color);
        d[1] = uint8_t(color >> 8);
      }
      return 0;
    }
    case 8:
      std::memset(PixelAt(c, y, left, 1), int(color & 0xFF), size_t(n));
      return 0;
    case 1: {
      uint8_t* row = c->destinationView.pPixels + int64_t(y) * c->destinationView.nStride;
      // On a 1-bit target only the lowest bit of the colour counts.
      uint8_t fill = (color & 1) ? 0xFF : 0;
      for (int64_t x = left; x <= right;) {
        uint8_t* b = row + (x >> 3);
        int64_t bit = x & 7;
        int64_t take = 8 - bit < right - x + 1 ? 8 - bit : right - x + 1;
        // The leftmost pixel is the highest bit, and the mask covers the pixels of this byte
        // alone. For 3..12 the first step has bit 3 and take 5, mask 0x1F; the second has bit 0
        // and take 5, mask 0xF8. The other bits keep their value.
        uint8_t mask = uint8_t((0xFF >> bit) & (0xFF << (8 - bit - take)));
        *b = uint8_t((*b & ~mask) | (fill & mask));
        x += take;
      }
      return 0;
    }
    default:
      return 1;  // 4 bits and others: nothing drawn, the fill stops
  }
}

// The 32-bit solid span with aligned 8-byte streaming stores in the middle.
int32_t SolidSpanSse(DrawContext2D* c, int32_t y, int32_t left, int32_t right) {
  // Other depths go to the plain routine, which also returns the 1 for a depth it can't draw.
  if (c->target->nBitsPerPixel != 32) return SolidSpan(c, y, left, right);
  if (left > right) return 0;
  uint32_t color = c->colorParam;
  uint8_t* d = PixelAt(c, y, left, 4);
  int64_t n = int64_t(right) - left + 1, i = 0;
  // The aligned stores need a 16-byte boundary, and whole pixels reach one only from a 4-byte
  // aligned start. At most 3 single pixels come first, so with 16 or more the lead-in can't run
  // past the span. A span of 23 pixels that starts 4 bytes after a boundary is drawn as 3 + 16 +
  // 4.
  if ((reinterpret_cast<uintptr_t>(d) & 3) == 0 && n >= 16) {
    for (; (reinterpret_cast<uintptr_t>(d + 4 * i) & 15) != 0; ++i) Store32(d + 4 * i, color);
    __m128i v = _mm_set1_epi32(int32_t(color));
    for (; i + 16 <= n; i += 16) {
      __m128i* at = reinterpret_cast<__m128i*>(d + 4 * i);
      _mm_store_si128(at, v);
      _mm_store_si128(at + 1, v);
      _mm_store_si128(at + 2, v);
      _mm_store_si128(at + 3, v);
    }
    for (; i + 4 <= n; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
  }
  // Draws the last pixels, or the whole span when it was too short or its start not aligned.
  for (; i < n; ++i) Store32(d + 4 * i, color);
  return 0;
}

// Lays the faded colour over the target: toneTable1 holds each byte's remaining share and
// shapeScaled the part to add, both made by SetUpMode. With a scaled fourth byte of 128 and a
// scaled blue of 64, a target blue of 200 becomes 100 + 64 = 164.
int32_t BlendSpan(DrawContext2D* c, int32_t y, int32_t left, int32_t right) {
  int32_t bits = c->target->nBitsPerPixel;
  if (bits != 24 && bits != 32) return 1;
  if (left > right) return 0;
  const uint8_t* t1 = c->toneTable1;
  const uint32_t* k = c->shapeScaled;
  bool alpha = bits == 32 && (c->target->nFormatType & IMAGE_FORMAT_ALPHA);
  int32_t bytes = bits / 8;
  uint8_t* d = PixelAt(c, y, left, bytes);
  for (int64_t x = left; x <= right; ++x, d += bytes) {
    d[0] = uint8_t(Sat(t1[d[0]] + k[0]));
    d[1] = uint8_t(Sat(t1[d[1]] + k[1]));
    d[2] = uint8_t(Sat(t1[d[2]] + k[2]));
    // Coverage grows toward 255 by shrinking its distance from it: with a scaled fourth byte of
    // 128, a target alpha of 0 becomes 255 - 127 = 128.
    if (alpha) d[3] = uint8_t(255 - t1[255 - d[3]]);
  }
  return 0;
}

// Sends blue, green and red through a table each; a fourth byte stays as it is.
int32_t ToneSpan(DrawContext2D* c, int32_t y, int32_t left, int32_t right) {
  int32_t bits = c->target->nBitsPerPixel;
  if (bits != 24 && bits != 32) return 1;
  if (left > right) return 0;
  int32_t bytes = bits / 8;
  uint8_t* d = PixelAt(c, y, left, bytes);
  for (int64_t x = left; x <= right; ++x, d += bytes) {
    d[0] = c->toneTable1[d[0]];
    d[1] = c->toneTable2[d[1]];
    d[2] = c->toneTable3[d[2]];
  }
  return 0;
}

int32_t FillSpans(DrawContext2D* c) {
  const int32_t* spans = c->spans;
  if (spans[0] == kSpanEmpty) return 0;
  for (int32_t y = spans[0], i = 0; y <= spans[1]; ++y, ++i) {
    const int32_t* e = SpanRow(c->spans, i);
    // The first span routine that refuses the depth ends the run. Only a tone run reports this as
    // 1; the others end with 0.
    if (c->table.ShapeSpan(c, y, e[0], e[2]) != 0) return (c->runFlags & SHAPE_TONE) ? 1 : 0;
  }
  return 0;
}

// The MMX blend fill of 32-bit targets, four pixels at a time: colours = sat(((d (256 - c3)) >> 8) + ck);
// the fourth byte is 255 - that share of 255 - d4 on a target with alpha, the share itself on one without.
int32_t BlendFillSse(DrawContext2D* c) {
  const int32_t* spans = c->spans;
  if (spans[0] == kSpanEmpty) return 0;
  const uint32_t* k = c->shapeScaled;
  bool alpha = (c->target->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  // Lies in 1..256, as k[3] is at most 255, so it fits the signed 16-bit lanes of kk.
  uint32_t keep = 256 - k[3];
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaBytes = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i flip = alpha ? alphaBytes : zero;
  const __m128i kk = _mm_set1_epi16(int16_t(keep));
  const __m128i add = _mm_set1_epi32(int32_t(k[0] | (k[1] << 8) | (k[2] << 16)));
  // The same arithmetic for one pixel, for the up to 3 pixels left at the end of a row. Its
  // results must match the four-pixel form, or the right edge would show.
  auto one = [&](uint32_t d) {
    uint32_t r = MapAll([&](int i) { return ((i == 3 ? 255 - B(d, 3) : B(d, i)) * keep) >> 8; });
    uint32_t a = alpha ? 255 - (r >> 24) : r >> 24;
    return Pack(Sat(B(r, 0) + k[0]), Sat(B(r, 1) + k[1]), Sat(B(r, 2) + k[2]), a);
  };
  for (int32_t y = spans[0], i = 0; y <= spans[1]; ++y, ++i) {
    const int32_t* e = SpanRow(c->spans, i);
    if (e[0] > e[2]) continue;
    uint8_t* d = PixelAt(c, y, e[0], 4);
    int64_t n = int64_t(e[2]) - e[0] + 1, x = 0;
    for (; x + 4 <= n; x += 4) {
      __m128i* at = reinterpret_cast<__m128i*>(d + 4 * x);
      // Turns the fourth byte into 255 - d4 before scaling; on a target with alpha, flip turns the
      // scaled value back afterwards.
      __m128i v = _mm_xor_si128(_mm_loadu_si128(at), alphaBytes);
      // Unpacking with zero below puts each byte in the high half of its lane, so the high word of
      // the product is (byte * keep) >> 8: 200 with keep 128 gives (200 * 256 * 128) >> 16 = 100.
      __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), kk);
      __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), kk);
      __m128i r = _mm_xor_si128(_mm_packus_epi16(lo, hi), flip);
      _mm_storeu_si128(at, _mm_adds_epu8(r, add));
    }
    for (; x < n; ++x) Store32(d + 4 * x, one(Load32(d + 4 * x)));
  }
  return 0;
}

// The outline: the first and last rows whole, the rows between them the pieces from each end to the
// previous row's end, joined when they meet.
int32_t FrameSpans(DrawContext2D* c) {
  const int32_t* spans = c->spans;
  if (spans[0] == kSpanEmpty) return 0;
  auto span = c->table.ShapeSpan;
  int32_t firstRow = spans[0], lastRow = spans[1];
  int32_t pl = 0, pr = 0;
  // The piece of one edge on this row, from the end a up to the pixel beside the previous row's
  // end p. For a = 10 and p = 14 it is 10..13, for a = 14 and p = 10 it is 11..14, and for equal
  // ends the one pixel.
  auto piece = [](int32_t a, int32_t p, int32_t* from, int32_t* to) {
    if (a < p) {
      *from = a;
      *to = p - 1;
    } else if (a > p) {
      *from = p + 1;
      *to = a;
    } else {
      *from = *to = a;
    }
  };
  for (int32_t y = firstRow, i = 0; y <= lastRow; ++y, ++i) {
    const int32_t* e = SpanRow(c->spans, i);
    int32_t l = e[0], r = e[2];
    int32_t stop = 0;
    if (y == firstRow) {
      stop = span(c, y, l, r);
    } else if (y == lastRow) {
      // Closes the outline and also covers the step from the row above: after 5..25, a last row of
      // 10..20 is drawn as 6..24.
      stop = span(c, y, pl < l ? pl + 1 : l, pr > r ? pr - 1 : r);
    } else {
      int32_t a0, a1, b0, b1;
      piece(l, pl, &a0, &a1);
      piece(r, pr, &b0, &b1);
      // When the row has moved far sideways the two pieces overlap and are drawn as one span.
      // After 12..20, a row of 5..8 gives 5..11 and 8..19, drawn as 5..19.
      if (b0 < a1) {
        stop = span(c, y, a0, b1);
      } else {
        stop = span(c, y, a0, a1);
        if (stop == 0) stop = span(c, y, b0, b1);
      }
    }
    if (stop != 0) return (c->runFlags & SHAPE_TONE) ? 1 : 0;
    pl = l;
    pr = r;
  }
  return 0;
}

// Must run before a shape's first return: it replaces the routines and rows of the previous shape,
// so a shape that ends early leaves slots that draw nothing.
void BeginShape(DrawContext2D* c, uint32_t color, int32_t t, uint32_t flags) {
  c->table.FillShape = ShapeNothing;
  c->table.FrameShape = ShapeNothing;
  c->table.ShapeSpan = SpanNothing;
  c->colorParam = color;
  c->transparency = t;
  c->runFlags = flags;
  if (c->spans != nullptr) c->spans[0] = kSpanEmpty;
}

bool Attached(const DrawContext2D* c) { return c->target != nullptr && c->spans != nullptr; }

// The colour mode of the stored rows.
void SetUpMode(DrawContext2D* c) {
  ImageArea whole{0, 0, c->target->nWidth, c->target->nHeight};
  // Without a view the slots stay at the routines from BeginShape that draw nothing.
  if (GetImageBufferView(&c->destinationView, c->target, &whole) != 0) return;
  int32_t bits = c->target->nBitsPerPixel;
  uint32_t pf = ProcessorFlags;
  // Other depths can't blend: the flag is dropped and the shape is drawn in tone mode if that flag
  // is set too, otherwise solid.
  if ((c->runFlags & SHAPE_BLEND) && bits != 24 && bits != 32) c->runFlags &= ~SHAPE_BLEND;
  uint32_t color = c->colorParam;
  if (c->runFlags & SHAPE_BLEND) {
    int64_t k = 256 - int64_t(c->transparency);
    // A transparency of 0 or less keeps the full colour, 256 or more leaves nothing of it. At 128
    // a colour byte of 200 is scaled to 100, and the fourth byte is scaled the same way.
    k = k < 0 ? 0 : k > 256 ? 256 : k;
    for (int i = 0; i < 4; ++i) c->shapeScaled[i] = (B(color, i) * uint32_t(k)) >> 8;
    for (int i = 0; i < 256; ++i) c->toneTable1[i] = uint8_t((uint32_t(i) * (256 - c->shapeScaled[3])) >> 8);
    // Needed even when BlendFillSse does the fill, because FrameSpans draws through ShapeSpan.
    c->table.ShapeSpan = BlendSpan;
    c->table.FillShape = (bits == 32 && (pf & PROCESSOR_MMX)) ? BlendFillSse : FillSpans;
  } else if (c->runFlags & SHAPE_TONE) {
    uint8_t* tables[3] = {c->toneTable1, c->toneTable2, c->toneTable3};
    for (int i = 0; i < 3; ++i) {
      int32_t v = int32_t(B(color, i));
      // Stretches 0..255 to 0..256, so that a full byte gives the full factor: 127 stays 127, 128
      // becomes 129 and 255 becomes 256.
      BuildToneTable(tables[i], v + (v >> 7), 1);
    }
    c->table.ShapeSpan = ToneSpan;
    c->table.FillShape = FillSpans;
  } else {
    c->table.ShapeSpan = (pf & PROCESSOR_SSE) ? SolidSpanSse : SolidSpan;
    c->table.FillShape = FillSpans;
  }
  c->table.FrameShape = FrameSpans;
}

void FinishShape(DrawContext2D* c, SpanWriter& w) {
  w.Finish();
  // A shape with no row inside the clip keeps the routines that draw nothing.
  if (w.count > 0) SetUpMode(c);
}

inline int64_t Round(double v) { return int64_t(std::nearbyint(v)); }

}  // namespace
}  // namespace draw

int32_t DrawLine(DrawContext2D* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color, int32_t t,
                 uint32_t flags) {
  using namespace draw;
  BeginShape(c, color, t, flags);
  if (!Attached(c)) return 0;
  const ImageRect& clip = c->clip;
  int64_t ax = int64_t(x0) + c->origin.x, ay = int64_t(y0) + c->origin.y;
  int64_t bx = int64_t(x1) + c->origin.x, by = int64_t(y1) + c->origin.y;
  // Rows are stored from top to bottom, so the line has to run downward.
  if (ay > by) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  if (ay > clip.bottom || by < clip.top) return 0;
  if (ay < clip.top) {
    // Moves the start along the slope to the first clip row. The divisor isn't 0, since ay lies
    // above the clip and by doesn't. From (0, -10) to (20, 10) with the clip's top at 0, the line
    // starts at x = 10.
    ax = Round(double(ax) + double(clip.top - ay) / double(by - ay) * double(bx - ax));
    ay = clip.top;
  }
  if (by > clip.bottom) {
    bx = Round(double(ax) + double(clip.bottom - ay) / double(by - ay) * double(bx - ax));
    by = clip.bottom;
  }
  // The run is shared among all rows, the first and last included, so a horizontal line has its
  // whole run on its single row.
  double step = double(bx - ax) / double(by - ay + 1);
  double p = double(ax);
  int64_t e = ax;
  SpanWriter w{c};
  for (int64_t y = ay; y <= by; ++y) {
    p += step;
    int64_t n = Round(p);
    int64_t l, r;
    // The first row includes the start pixel; later rows begin beside the previous end, so none
    // repeats a column unless the line stands still. From (0, 0) to (9, 2) the step is 3 and the
    // rows are 0..3, 4..6 and 7..9.
    if (y == ay) {
      l = e < n ? e : n;
      r = e < n ? n : e;
    } else if (e > n) {
      l = n;
      r = e - 1;
    } else if (e < n) {
      l = e + 1;
      r = n;
    } else {
      l = r = e;
    }
    e = n;
    // Rows that miss the clip before the first stored one are skipped. A miss after it ends the
    // line, which can't come back as x moves one way only; going on would break the unbroken row
    // order.
    if (!w.Store(y, l, r) && w.count > 0) break;
  }
  FinishShape(c, w);
  return 0;
}

int32_t DrawRectangle(DrawContext2D* c, const ImageRect* rectangle, uint32_t color, int32_t t, uint32_t flags) {
  using namespace draw;
  BeginShape(c, color, t, flags);
  if (!Attached(c) || rectangle == nullptr) return 0;
  const ImageRect& clip = c->clip;
  int64_t l = int64_t(rectangle->left) + c->origin.x, r = int64_t(rectangle->right) + c->origin.x;
  int64_t top = int64_t(rectangle->top) + c->origin.y, bottom = int64_t(rectangle->bottom) + c->origin.y;
  if (l > r) std::swap(l, r);
  if (top > bottom) std::swap(top, bottom);
  // After this test each remaining row meets the clip, so Store can't fail below and its result
  // needs no look.
  if (r < clip.left || l > clip.right || bottom < clip.top || top > clip.bottom) return 0;
  if (top < clip.top) top = clip.top;
  if (bottom > clip.bottom) bottom = clip.bottom;
  SpanWriter w{c};
  for (int64_t y = top; y <= bottom; ++y) w.Store(y, l, r);
  FinishShape(c, w);
  return 0;
}

int32_t DrawEllipse(DrawContext2D* c, const DrawPoint* centre, const DrawPoint* radii, uint32_t color, int32_t t,
                    uint32_t flags) {
  using namespace draw;
  BeginShape(c, color, t, flags);
  if (!Attached(c) || centre == nullptr || radii == nullptr) return 0;
  const ImageRect& clip = c->clip;
  int64_t cx = int64_t(centre->x) + c->origin.x, cy = int64_t(centre->y) + c->origin.y;
  // A negative radius counts by its size; widening it first lets even the lowest 32-bit value
  // change sign.
  int64_t rx = radii->x < 0 ? -int64_t(radii->x) : radii->x;
  int64_t ry = radii->y < 0 ? -int64_t(radii->y) : radii->y;
  int64_t top = cy - ry, bottom = cy + ry;
  if (bottom < clip.top || top > clip.bottom) return 0;
  if (top < clip.top) top = clip.top;
  if (bottom > clip.bottom) bottom = clip.bottom;
  double ratio = ry != 0 ? double(rx) / double(ry) : 0;
  SpanWriter w{c};
  for (int64_t y = top; y <= bottom; ++y) {
    int64_t half = rx;  // a vertical radius of 0 is the one row across the horizontal radius
    if (ry != 0) {
      int64_t dy = y - cy;
      // Measures each row half a pixel nearer the centre, which keeps the ends from shrinking to a
      // point. With both radii 5 the top row has d = -4.5 and sqrt(25 - 20.25) = 2.18, so it
      // reaches 2 pixels to each side.
      double d = dy < 0 ? double(dy) + 0.5 : dy > 0 ? double(dy) - 0.5 : 0.0;
      half = Round(std::sqrt(double(ry) * double(ry) - d * d) * ratio);
    }
    // The rows widen up to the centre and narrow after it, so those that meet the clip are
    // consecutive and the first miss after them ends the shape.
    if (!w.Store(y, cx - half, cx + half) && w.count > 0) break;
  }
  FinishShape(c, w);
  return 0;
}

int32_t DrawPolygon(DrawContext2D* c, const DrawPoint* points, int32_t count, uint32_t color, int32_t t,
                    uint32_t flags) {
  using namespace draw;
  BeginShape(c, color, t, flags);
  if (!Attached(c) || points == nullptr || count < 3) return 0;
  auto* list = static_cast<DrawPointF*>(
      uvoHeapAllocate(c->heap, size_t(count) * sizeof(DrawPointF), UVO_HEAP_NO_MEMORY_BOX));
  if (list == nullptr) return 1;
  for (int32_t i = 0; i < count; ++i) {
    list[i] = DrawPointF{float(int64_t(points[i].x) + c->origin.x), float(int64_t(points[i].y) + c->origin.y)};
  }
  // Fills the span table itself, so no SpanWriter is needed here.
  ScanResult result = ScanConvertPolygonInto(c->spans, &c->clip, count, list, nullptr, c->heap);
  // Freed before the result is looked at, so each way out releases the list.
  uvoHeapFree(c->heap, list, 0);
  if (result == ScanResult::kNoMemory) return 1;
  if (result == ScanResult::kRows) SetUpMode(c);
  return 0;
}

// Scan conversion of convex polygons into a drawing context's span table: the polygon is clipped to
// the clip box (rows, then columns; both bounds of an axis in one pass), its points become 16.16 x and
// integer rows, and two chains walk down from the top vertex, one forwards through the points and one
// backwards, stepping x and the colours of their edges once per row.
#include <cmath>
#include <cstddef>
#include <utility>

#include "graphics/DrawContext2D.h"
#include "graphics/DrawInternal.h"
#include "base/Processor.h"

namespace {

struct Vertex {
  double x, y;
  uint32_t color[2];
};

// Lists of up to this many points stay on the stack; longer ones come from the heap.
constexpr int32_t kStackPoints = 16;

uint32_t MixColor(uint32_t c0, uint32_t c1, int32_t f, bool sse) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    int32_t a = int32_t(draw::Byte(c0, i)), b = int32_t(draw::Byte(c1, i));
    int32_t v = sse ? a + (((b - a) * (f >> 1)) >> 7) : a + (((b - a) * f) >> 8);
    out |= uint32_t(draw::Clamp255(v)) << (8 * i);
  }
  return out;
}

// The point where the edge from p to q meets the line coordinate = c of one axis.
Vertex Intersect(const Vertex& p, const Vertex& q, bool onX, double c, bool colors, bool sse) {
  Vertex v;
  double p0 = onX ? p.x : p.y, q0 = onX ? q.x : q.y;
  double p1 = onX ? p.y : p.x, q1 = onX ? q.y : q.x;
  double t = (c - p0) / (q0 - p0);
  double other = p1 + t * (q1 - p1);
  if (onX) {
    v.x = c;
    v.y = other;
  } else {
    v.x = other;
    v.y = c;
  }
  if (colors) {
    int32_t f = int32_t(std::nearbyint(t * 256));
    v.color[0] = MixColor(p.color[0], q.color[0], f, sse);
    v.color[1] = MixColor(p.color[1], q.color[1], f, sse);
  } else {
    v.color[0] = v.color[1] = 0;
  }
  return v;
}

// One clipping pass against lo <= coordinate <= hi; gives the number of points written to out (at
// most twice the points given).
int64_t ClipPass(const Vertex* in, int64_t n, Vertex* out, bool onX, double lo, double hi, bool colors, bool sse) {
  auto classOf = [&](const Vertex& v) {
    double c = onX ? v.x : v.y;
    return c < lo ? -1 : c > hi ? 1 : 0;
  };
  int64_t m = 0;
  const Vertex* prev = &in[n - 1];
  int prevClass = classOf(*prev);
  for (int64_t i = 0; i < n; ++i) {
    const Vertex& cur = in[i];
    int curClass = classOf(cur);
    if (curClass != prevClass) {
      if (prevClass != 0) out[m++] = Intersect(*prev, cur, onX, prevClass < 0 ? lo : hi, colors, sse);
      if (curClass != 0) {
        out[m++] = Intersect(*prev, cur, onX, curClass < 0 ? lo : hi, colors, sse);
      } else {
        out[m++] = cur;
      }
    } else if (curClass == 0) {
      out[m++] = cur;
    }
    prev = &cur;
    prevClass = curClass;
  }
  return m;
}

struct Point {
  int64_t x;  // 16.16
  int64_t y;  // row
  uint32_t color[2];
};

struct Chain {
  int64_t cur = 0;     // start point of the running edge
  int64_t target = 0;  // its end point
  int64_t dir = 1;
  int64_t x = 0, step = 0, remaining = 0;
  int32_t value[8] = {};  // colour channels x 128
  int32_t valueStep[8] = {};
};

void LoadColors(Chain& chain, const Point& p) {
  for (int i = 0; i < 8; ++i) chain.value[i] = int32_t(draw::Byte(p.color[i >> 2], i & 3)) * 128;
}

// Sets up the chain's next edge from its current point; false when the walk ends (the chain's next
// point is the other chain's current point).
bool SetUpEdge(Chain& chain, const Chain& other, const Point* points, int64_t n) {
  for (;;) {
    int64_t j = chain.cur + chain.dir;
    if (j < 0) j += n;
    if (j >= n) j -= n;
    if (j == other.cur) return false;
    const Point& from = points[chain.cur];
    const Point& to = points[j];
    if (to.y <= from.y) {
      chain.cur = j;
      chain.x = to.x;
      LoadColors(chain, to);
      continue;
    }
    int64_t rows = to.y - from.y;
    chain.x = from.x;
    chain.step = (to.x - from.x) / rows;
    chain.remaining = rows;
    chain.target = j;
    LoadColors(chain, from);
    for (int i = 0; i < 8; ++i) {
      int32_t diff = (int32_t(draw::Byte(to.color[i >> 2], i & 3)) - int32_t(draw::Byte(from.color[i >> 2], i & 3))) * 128;
      double s = std::nearbyint(double(diff) / double(rows));
      chain.valueStep[i] = int32_t(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    }
    return true;
  }
}

void Advance(Chain& chain, bool colors) {
  chain.x += chain.step;
  if (colors) {
    for (int i = 0; i < 8; ++i) chain.value[i] += chain.valueStep[i];
  }
  --chain.remaining;
}

uint32_t ChainColor(const Chain& chain, int which) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint32_t(draw::Clamp255(chain.value[which * 4 + i] >> 7)) << (8 * i);
  return out;
}

// Walks the two chains down from the top vertex and stores the rows inside the clip; false when no
// row was stored.
bool WalkChains(int32_t* spans, const ImageRect& clip, const Point* points, int64_t n, int64_t topIndex, bool colors) {
  using draw::SpanRow;
  Chain l, r;
  l.cur = r.cur = topIndex;
  l.dir = 1;
  r.dir = -1;
  l.x = r.x = points[topIndex].x;
  LoadColors(l, points[topIndex]);
  LoadColors(r, points[topIndex]);
  if (!SetUpEdge(l, r, points, n) || !SetUpEdge(r, l, points, n)) return false;

  int64_t first = points[topIndex].y;
  int64_t firstStored = first > clip.top ? first : clip.top;
  if (firstStored > clip.bottom) return false;
  int64_t last = first - 1;
  for (int64_t y = first;; ++y) {
    if (y != first) {
      Advance(l, colors);
      Advance(r, colors);
    }
    if (y >= clip.top && y <= clip.bottom) {
      int32_t* e = SpanRow(spans, int32_t(y - firstStored));
      auto end = [&](const Chain& c, int32_t* at) {
        int64_t xi = c.x >> 16;
        int32_t frac = int32_t(c.x & 0xFFFF);
        if (xi < clip.left) {
          xi = clip.left;
          frac = 0;
        } else if (xi > clip.right) {
          xi = clip.right;
          frac = 0xFFFF;
        }
        at[0] = int32_t(xi);
        at[1] = frac;
      };
      int32_t a[2], b[2];
      end(l, a);
      end(r, b);
      const Chain* lc = &l;
      const Chain* rc = &r;
      if (a[0] > b[0]) {
        std::swap(a, b);
        std::swap(lc, rc);
      }
      e[0] = a[0];
      e[1] = a[1];
      e[2] = b[0];
      e[3] = b[1];
      if (colors) {
        e[4] = int32_t(ChainColor(*lc, 0));
        e[5] = int32_t(ChainColor(*lc, 1));
        e[6] = int32_t(ChainColor(*rc, 0));
        e[7] = int32_t(ChainColor(*rc, 1));
      } else {
        e[4] = e[5] = e[6] = e[7] = 0;
      }
      last = y;
    }
    if (y >= clip.bottom) break;
    if (l.remaining == 0) {
      l.cur = l.target;
      if (!SetUpEdge(l, r, points, n)) break;
    }
    if (r.remaining == 0) {
      r.cur = r.target;
      if (!SetUpEdge(r, l, points, n)) break;
    }
  }
  if (last < firstStored) return false;
  spans[0] = int32_t(firstStored);
  spans[1] = int32_t(last);
  return true;
}

}  // namespace

namespace draw {

ScanResult ScanConvertPolygonInto(int32_t* spans, const ImageRect* clip, int64_t count, const DrawPointF* points,
                                  const uint32_t* colors, UVOHeapHandle heap) {
  if (count < 3 || spans == nullptr || clip == nullptr || points == nullptr) return ScanResult::kEmpty;
  // Points that are not numbers, or infinite, give no polygon.
  for (int64_t i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return ScanResult::kEmpty;
  }
  bool sse = (ProcessorFlags & PROCESSOR_SSE) != 0;
  bool withColors = colors != nullptr;

  // Three lists: the points, after the row pass (at most 2n), after the column pass (at most 4n).
  Vertex stackList[7 * kStackPoints];
  Vertex* list = stackList;
  void* block = nullptr;
  if (count > kStackPoints) {
    if (uint64_t(count) > (uint64_t(1) << 40) / (7 * sizeof(Vertex))) return ScanResult::kNoMemory;
    block = uvoHeapAllocate(heap, size_t(count) * 7 * sizeof(Vertex), UVO_HEAP_NO_MEMORY_BOX);
    if (block == nullptr) return ScanResult::kNoMemory;
    list = static_cast<Vertex*>(block);
  }
  Vertex* in = list;
  Vertex* rows = list + count;
  Vertex* box = list + 3 * count;
  for (int64_t i = 0; i < count; ++i) {
    in[i].x = points[i].x;
    in[i].y = points[i].y;
    in[i].color[0] = withColors ? colors[2 * i] : 0;
    in[i].color[1] = withColors ? colors[2 * i + 1] : 0;
  }
  double left = clip->left, right = double(clip->right) + 1;
  double top = clip->top, bottom = double(clip->bottom) + 1;
  int64_t n = ClipPass(in, count, rows, false, top, bottom, withColors, sse);
  if (n >= 3) n = ClipPass(rows, n, box, true, left, right, withColors, sse);
  ScanResult result = ScanResult::kEmpty;
  if (n >= 3) {
    // The clipped points, in place: 16.16 x and whole rows, kept inside the box against rounding.
    auto* pts = reinterpret_cast<Point*>(box);
    static_assert(sizeof(Point) <= sizeof(Vertex), "points are converted in place");
    int64_t topIndex = 0;
    for (int64_t i = 0; i < n; ++i) {
      Vertex v = box[i];
      double x = v.x < left ? left : v.x > right ? right : v.x;
      double y = v.y < top ? top : v.y > bottom ? bottom : v.y;
      Point p{RoundToInt64(x * 65536), RoundToInt64(y), {v.color[0], v.color[1]}};
      pts[i] = p;
      if (p.y < pts[topIndex].y) topIndex = i;
    }
    result = WalkChains(spans, *clip, pts, n, topIndex, withColors) ? ScanResult::kRows : ScanResult::kEmpty;
  }
  if (block != nullptr) uvoHeapFree(heap, block, 0);
  return result;
}

}  // namespace draw

int32_t* ScanConvertPolygon(int32_t* spans, const ImageRect* clip, int32_t count, const DrawPointF* points,
                            const uint32_t* colors, UVOHeapHandle heap) {
  return draw::ScanConvertPolygonInto(spans, clip, count, points, colors, heap) == draw::ScanResult::kRows ? spans
                                                                                                       : nullptr;
}

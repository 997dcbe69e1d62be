// Regions as lists of rectangles: rows of equal runs are kept as one band. Combining rasterises both
// operands over the result's bound, one byte per pixel, and reads the bands back.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/Gdi.h"
#include "platform/Geometry.h"

namespace platform {

// Rectangles are half-open: right and bottom lie just outside. An empty list is a valid, empty
// region.
class GdiRegion {
 public:
  std::vector<RECT> rects;  // bands top to bottom, runs left to right, none overlapping
};

namespace {

// Limits the mask in CombineRgn to 16384 x 16384 bytes (256 MiB) and the rows of an ellipse.
// CreateRectRgn does not apply it.
constexpr int64_t kMaxRegionSide = 16384;

// Guards the set of live regions and the rectangles of every region in it.
std::mutex regionLock;
std::unordered_set<const void*>& LiveRegions() {
  static auto* regions = new std::unordered_set<const void*>();
  return *regions;
}
// Lock held by the caller. The handle is only looked up, never dereferenced, so a deleted one can
// be tested.
bool IsLive(HRGN region) { return region != nullptr && LiveRegions().count(region) != 0; }

// Takes regionLock itself, so it must not be called with the lock held.
HRGN Register(GdiRegion* region) {
  if (region == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(regionLock);
  LiveRegions().insert(region);
  return region;
}

// Starts from an empty rectangle, which UnionRect ignores; an empty list therefore gives all
// zeros.
RECT Bound(const std::vector<RECT>& rects) {
  RECT bound{};
  for (const RECT& r : rects) bound = UnionRect(bound, r);
  return bound;
}

int32_t Kind(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : (rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

// Appends the runs of one row (x pairs, sorted) at y, growing the band above when its runs are the
// same.
void AddRow(std::vector<RECT>* rects, size_t* bandStart, const std::vector<int32_t>& runs, int32_t y) {
  // bandStart is the index of the latest band's first rectangle. With a band {2, 0, 5, 3}, the
  // runs {2, 5} at y = 3 only move its bottom to 4; the runs {2, 6} at y = 4 then start a new
  // band.
  const size_t start = *bandStart, previous = rects->size() - start;
  // The band must end exactly at y; otherwise growing it would fill the empty rows between.
  bool same = previous == runs.size() / 2 && previous != 0 && (*rects)[start].bottom == y;
  for (size_t i = 0; same && i < previous; ++i)
    same = (*rects)[start + i].left == runs[2 * i] && (*rects)[start + i].right == runs[2 * i + 1];
  if (same) {
    for (size_t i = start; i < rects->size(); ++i) rects->at(i).bottom = y + 1;
    return;
  }
  *bandStart = rects->size();
  for (size_t i = 0; i + 1 < runs.size(); i += 2) rects->push_back(RECT{runs[i], y, runs[i + 1], y + 1});
}

}  // namespace

HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto* region = new (std::nothrow) GdiRegion;
  if (region == nullptr) return nullptr;
  // Corners may come in either order. A rectangle without area still yields a live region, with no
  // rectangles.
  const RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (!IsRectEmpty(r)) region->rects.push_back(r);
  return Register(region);
}

// Takes one run per pixel row, measured at the row's centre. For (0, 0, 4, 4), row 0 has dy =
// -0.75 and half = 1.32, so the run is 1 to 3; rows 1 and 2 give 0 to 4, and row 3 matches row 0.
// The result is three rectangles, as the middle rows merge.
HRGN CreateEllipticRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto* region = new (std::nothrow) GdiRegion;
  if (region == nullptr) return nullptr;
  // 64-bit, so that the differences below cannot overflow for extreme coordinates.
  const int64_t l = std::min(left, right), r = std::max(left, right), t = std::min(top, bottom), b = std::max(top, bottom);
  if (r - l > kMaxRegionSide || b - t > kMaxRegionSide) {
    delete region;
    return nullptr;
  }
  const double cx = (double(l) + double(r)) / 2, cy = (double(t) + double(b)) / 2;
  const double rx = (double(r) - double(l)) / 2, ry = (double(b) - double(t)) / 2;
  size_t band = 0;
  std::vector<int32_t> runs;
  // A side of zero length skips the loop, which also keeps ry out of the division; the region is
  // then empty.
  for (int64_t y = t; y < b && rx > 0 && ry > 0; ++y) {
    const double dy = (double(y) + 0.5 - cy) / ry;
    runs.clear();
    if (dy * dy < 1) {
      const double half = rx * std::sqrt(1 - dy * dy);
      // The pixels x whose centre x + 0.5 lies within cx +- half.
      const int32_t from = int32_t(std::ceil(cx - half - 0.5)), to = int32_t(std::floor(cx + half - 0.5)) + 1;
      if (from < to) runs = {from, to};
    }
    if (!runs.empty()) AddRow(&region->rects, &band, runs, int32_t(y));
  }
  return Register(region);
}

// Marks each pixel of the bound with the operands that cover it, then turns the rows of matching
// pixels back into bands. Each error return comes before the destination is written, so a failed
// call leaves it as it was.
int32_t CombineRgn(HRGN destination, HRGN a, HRGN b, int32_t mode) {
  std::lock_guard<std::mutex> lock(regionLock);
  // RGN_COPY ignores b, which may then be null.
  if (!IsLive(destination) || !IsLive(a) || (mode != RGN_COPY && !IsLive(b))) return RGN_ERROR;
  if (mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
  if (mode == RGN_COPY) {
    destination->rects = a->rects;
    return Kind(destination->rects);
  }
  const RECT boundA = Bound(a->rects), boundB = Bound(b->rects);
  RECT bound;
  switch (mode) {
    case RGN_AND: bound = IntersectRect(boundA, boundB); break;
    // A difference never reaches outside a, so b need not widen the mask.
    case RGN_DIFF: bound = boundA; break;
    default: bound = UnionRect(boundA, boundB); break;
  }
  std::vector<RECT> result;
  if (!IsRectEmpty(bound)) {
    const int64_t width = int64_t(bound.right) - bound.left, height = int64_t(bound.bottom) - bound.top;
    // The limit applies to the bound, not to the area covered: a union of two single pixels 20000
    // apart fails.
    if (width > kMaxRegionSide || height > kMaxRegionSide) return RGN_ERROR;
    std::vector<uint8_t> mask(size_t(width * height), 0);
    auto paint = [&](const std::vector<RECT>& rects, uint8_t bit) {
      for (const RECT& r : rects) {
        // For RGN_AND and RGN_DIFF an operand can reach past the bound; unclipped, it would write
        // outside the mask.
        const RECT part = IntersectRect(r, bound);
        for (int32_t y = part.top; y < part.bottom; ++y) {
          uint8_t* row = mask.data() + size_t(y - bound.top) * size_t(width);
          for (int32_t x = part.left; x < part.right; ++x) row[x - bound.left] |= bit;
        }
      }
    };
    // Separate bits, so a mask byte of 3 means that both operands cover the pixel.
    paint(a->rects, 1);
    paint(b->rects, 2);
    auto in = [mode](uint8_t v) {
      switch (mode) {
        case RGN_AND: return v == 3;
        case RGN_OR: return v != 0;
        case RGN_XOR: return v == 1 || v == 2;
        default: return v == 1;
      }
    };
    // Example: {0, 0, 10, 10} minus {2, 2, 4, 4} gives runs 0-10 for rows 0 and 1, 0-2 and 4-10
    // for rows 2 and 3, and 0-10 again below: four rectangles in three bands.
    size_t band = 0;
    std::vector<int32_t> runs;
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* row = mask.data() + size_t(y) * size_t(width);
      runs.clear();
      for (int64_t x = 0; x < width;) {
        if (!in(row[x])) {
          ++x;
          continue;
        }
        const int64_t start = x;
        while (x < width && in(row[x])) ++x;
        runs.push_back(int32_t(bound.left + start));
        runs.push_back(int32_t(bound.left + x));
      }
      if (!runs.empty()) AddRow(&result, &band, runs, int32_t(bound.top + y));
    }
  }
  // Replaced only once the result is complete, so the destination may also be a or b.
  destination->rects = std::move(result);
  return Kind(destination->rects);
}

int32_t GetRgnBox(HRGN region, RECT* box) {
  std::lock_guard<std::mutex> lock(regionLock);
  if (!IsLive(region) || box == nullptr) return RGN_ERROR;
  *box = Bound(region->rects);
  return Kind(region->rects);
}

bool PtInRegion(HRGN region, int32_t x, int32_t y) {
  std::lock_guard<std::mutex> lock(regionLock);
  if (!IsLive(region)) return false;
  for (const RECT& r : region->rects)
    if (PtInRect(r, POINT{x, y})) return true;
  return false;
}

// The pointer leads into the region's own list and outlives the lock: it holds only until the
// region is deleted or is the destination of a CombineRgn. A count of 0 stands for an empty region
// as well as a bad handle.
const RECT* GetRegionRects(HRGN region, uint32_t* count) {
  std::lock_guard<std::mutex> lock(regionLock);
  if (count != nullptr) *count = 0;
  if (!IsLive(region)) return nullptr;
  if (count != nullptr) *count = uint32_t(region->rects.size());
  return region->rects.data();
}

bool DeleteObject(HRGN region) {
  std::lock_guard<std::mutex> lock(regionLock);
  if (!IsLive(region)) return false;
  // Once out of the set, the handle fails IsLive, so deleting it again returns false.
  LiveRegions().erase(region);
  delete region;
  return true;
}

}  // namespace platform

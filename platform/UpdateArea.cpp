// The update area's rectangle list.
#include "platform/detail/UpdateArea.h"

namespace platform::detail {
namespace {

bool Overlap(const RECT& a, const RECT& b) { return !IsRectEmpty(IntersectRect(a, b)); }

int64_t Area(const RECT& r) { return IsRectEmpty(r) ? 0 : int64_t(r.right - r.left) * int64_t(r.bottom - r.top); }

}  // namespace

void UpdateArea::Add(const RECT& rect) {
  if (IsRectEmpty(rect)) return;
  RECT r = rect;
  for (;;) {
    bool merged = false;
    for (uint32_t i = 0; i < count_; ++i) {
      if (!Overlap(r, rects_[i])) continue;
      r = UnionRect(r, rects_[i]);
      RemoveAt(i);
      merged = true;
      break;
    }
    if (merged) continue;
    if (count_ < kMaxRects) break;
    // Full: into the rectangle whose bound grows least, and on with what that bound overlaps.
    uint32_t best = 0;
    int64_t bestGrowth = INT64_MAX;
    for (uint32_t i = 0; i < count_; ++i) {
      const int64_t growth = Area(UnionRect(r, rects_[i])) - Area(rects_[i]);
      if (growth < bestGrowth) {
        bestGrowth = growth;
        best = i;
      }
    }
    r = UnionRect(r, rects_[best]);
    RemoveAt(best);
  }
  rects_[count_++] = r;
}

void UpdateArea::Subtract(const RECT& rect) {
  if (IsRectEmpty(rect) || count_ == 0) return;
  RECT kept[kMaxRects * 4];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const RECT& u = rects_[i];
    const RECT cut = IntersectRect(u, rect);
    if (IsRectEmpty(cut)) {
      kept[n++] = u;
      continue;
    }
    // The bands above and below the cut across the whole rectangle, those left and right of it
    // beside the cut.
    const RECT bands[4] = {RECT{u.left, u.top, u.right, cut.top}, RECT{u.left, cut.bottom, u.right, u.bottom},
                           RECT{u.left, cut.top, cut.left, cut.bottom}, RECT{cut.right, cut.top, u.right, cut.bottom}};
    for (const RECT& band : bands)
      if (!IsRectEmpty(band)) kept[n++] = band;
  }
  count_ = 0;
  for (uint32_t i = 0; i < n; ++i) Add(kept[i]);
}

RECT UpdateArea::Bound() const {
  RECT bound{};
  for (uint32_t i = 0; i < count_; ++i) bound = i == 0 ? rects_[0] : UnionRect(bound, rects_[i]);
  return bound;
}

}  // namespace platform::detail

// A window's update area: a short list of rectangles (client coordinates) that do not overlap. A
// rectangle added is merged with every one it overlaps into their bounding rectangle; when the list
// is full, it merges with the one whose bound grows least. Taking a part off cuts the rectangles it
// crosses into the bands around it, so what is validated leaves exactly.
#pragma once
#include <cstdint>

#include "platform/Geometry.h"

namespace platform::detail {

class UpdateArea {
 public:
  static constexpr uint32_t kMaxRects = 16;

  void Add(const RECT& rect);
  void Subtract(const RECT& rect);
  void Clear() { count_ = 0; }
  bool IsEmpty() const { return count_ == 0; }
  // The bounding rectangle (empty when the area is).
  RECT Bound() const;
  uint32_t Count() const { return count_; }
  const RECT* Rects() const { return rects_; }

 private:
  void RemoveAt(uint32_t i) { rects_[i] = rects_[--count_]; }

  RECT rects_[kMaxRects];
  uint32_t count_ = 0;
};

}  // namespace platform::detail

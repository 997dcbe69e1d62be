// Row addresses and unaligned pixel loads and stores shared by the image kernels.
#pragma once
#include <cstdint>
#include <cstring>

#include "graphics/ImageBuffer.h"

// Row y of an image or view (64-bit arithmetic, so a far row never wraps).
inline uint8_t* ImageRow(const ImageBufferView* image, int64_t y) { return image->pPixels + y * image->nStride; }

inline uint32_t LoadPixel32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t LoadPixel24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
inline void StorePixel24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

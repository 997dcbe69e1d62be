// What the drawing context's own files share: the stubs of the run slots, pixel helpers and the
// routine choices of the image pipeline.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "graphics/DrawContext2D.h"

namespace draw {

constexpr int32_t kSpanEmpty = int32_t(0x80000000u);

int32_t RunNothing(DrawContext2D* context);      // 0: nothing to draw
int32_t RunUnsupported(DrawContext2D* context);  // -1: no routine fits
int32_t ShapeNothing(DrawContext2D* context);    // 0
int32_t ShapeNotPrepared(DrawContext2D* context);  // 1
int32_t SpanNothing(DrawContext2D* context, int32_t y, int32_t left, int32_t right);  // 0

// A span table entry.
inline int32_t* SpanRow(int32_t* spans, int32_t index) { return spans + 2 + 8 * index; }

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t Min255(uint32_t v) { return uint8_t(v > 255 ? 255 : v); }

// Rounds to nearest with ties to even; the value must be finite and in range.
inline int64_t RoundToInt64(double v) { return int64_t(std::nearbyint(v)); }
// True when v is finite and its rounded value fits in [-limit, limit].
inline bool FitsRounded(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// Image pipeline set-up (ImagePipeline.cpp): chooses FetchRow, ColorRow, WriteRow and the tone
// tables from the context's running flags, views and transparency. 0, or 1 when no routine fits.
int32_t ChoosePipeline(DrawContext2D* context, bool transformed, uint32_t processorFlags);
// True when the chosen stages can skip the row buffer: the fetch of an untransformed 32-bit source
// changes at most the fourth byte, the colour stage nothing, and the writer reads no byte the fetch
// would have changed. The writer then takes the source rows as they are.
bool WriterTakesSourceRows(const DrawContext2D* context);
// True when the stages are the untransformed coverage fetch through the colour table, no colour stage
// and the SSE over writer: OverTableRowSse does all three in one pass.
bool WriterLooksUpSourceRows(const DrawContext2D* context);
// The SSE over writer over whole views, its calls inlined into the row loop: pixels from 32-bit rows,
// or the 8-bit values of s through table.
void OverRowsSse(const uint8_t* s, int64_t sourceStride, uint8_t* d, int64_t targetStride, int32_t width,
                 int32_t height);
void OverTableRowsSse(const uint32_t* table, const uint8_t* s, int64_t sourceStride, uint8_t* d, int64_t targetStride,
                      int32_t width, int32_t height);
// True when the chosen writer is the SSE over.
bool WriterIsOverSse(const DrawContext2D* context);

// Direct routines of the untransformed image draw (DrawImage.cpp); each draws the prepared views.
int32_t RunStagedUntransformed(DrawContext2D* context);
int32_t RunSourceRowsUntransformed(DrawContext2D* context);
int32_t RunTableOverUntransformed(DrawContext2D* context);
int32_t RunOverUntransformed(DrawContext2D* context);
int32_t RunTransformed(DrawContext2D* context);

// Byte-wise helpers of the row routines.
inline uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | (g << 8) | (r << 16) | (a << 24); }
inline uint32_t Byte(uint32_t v, int i) { return (v >> (8 * i)) & 0xFF; }

// The second image's depth words at a pixel position.
inline uint32_t* SecondRow(const ImageBufferView& view, int32_t y) {
  if (view.pPixels == nullptr) return nullptr;
  return reinterpret_cast<uint32_t*>(view.pPixels + int64_t(y) * view.nStride);
}

}  // namespace draw

namespace draw {

enum class ScanResult { kEmpty, kRows, kNoMemory };
// ScanConvertPolygon, telling a polygon without rows from one that found no memory for its lists.
ScanResult ScanConvertPolygonInto(int32_t* spans, const ImageRect* clip, int64_t count, const DrawPointF* points,
                                  const uint32_t* colors, UVOHeapHandle heap);

}  // namespace draw

namespace draw {

// The placement of an image draw: the source rectangle's part that lands inside the clip, and the
// target position of its first pixel. Sizes below 0 mean "not given" (no cut at the source's size).
bool ClipPlacement(ImageArea* out, const ImageRect* clip, const ImageRect* sourceRect, bool havePosition,
                   int64_t px, int64_t py, int64_t width, int64_t height, int64_t* targetX, int64_t* targetY);

}  // namespace draw

// The plain record, transform and raster operations of the render context, installed into its table
// by RenderContext3D.cpp.
#pragma once
#include <cstdint>

#include "render3d/RenderContext3D.h"
#include "render3d/RenderRecord3D.h"

// One group of four lights in a light table: 80 bytes.
struct RenderLightGroup3D {
  // Each group stores four lights side by side, one array per component. Light n sits in group n /
  // 4 at index n % 4, so the sixth light of a table (n = 5) is at index 1 of the second group.
  // Directional tables hold unit vectors here, point tables the vector as given.
  float x[4], y[4], z[4];
  float brightness[4];
  uint32_t color[4];
};
// Five arrays of four 4-byte values make 5 * 16 = 80 bytes. FillLightTable sizes its allocation
// with a literal 80, so a change to the fields has to be carried over there as well.
static_assert(sizeof(RenderLightGroup3D) == 80, "a light group is 80 bytes");

// The matrix is three rows of four floats, and the fourth float of each row is ignored.
// Translation and scale may be null.
int32_t PlainSetTransform(RenderContext3D* context, const float* matrix, const float* translation, const float* scale);
// Source and destination points are 16 bytes apart, and the fourth float of a destination point is
// left as it was.
int32_t PlainTransformPoints(RenderContext3D* context, float* destination, const float* source, uint32_t count);
int32_t SseSetTransform(RenderContext3D* context, const float* matrix, const float* translation, const float* scale);
int32_t SseTransformPoints(RenderContext3D* context, float* destination, const float* source, uint32_t count);
int32_t SseProjectPoints(RenderContext3D* context, DrawPointF* out, const float* points, uint32_t count);
int32_t SseCombineColor(RenderContext3D* context, RenderRecord3D* record, const uint32_t* colors,
                        int32_t transparency);
// The images are either null or an array of exactly six pointers, which the context keeps without
// copying the images.
int32_t PlainSetEnvironment(RenderContext3D* context, const float* matrix, ImageBuffer* const* images);
// Returns 0 even when a light table could not be allocated; that kind of light then simply has a
// count of 0.
int32_t PlainSetLights(RenderContext3D* context, uint32_t unused, uint32_t count, const LightEntry* lights);

RenderRecord3D* PlainBuildRenderRecord(RenderContext3D* context, UVOStackHeapHandle heap,
                                       const RenderPrimitive3D* primitive);
RenderRecord3D* SseBuildRenderRecord(RenderContext3D* context, UVOStackHeapHandle heap,
                                     const RenderPrimitive3D* primitive);
RenderRecord3D* SsePrepareRecord(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* record);
RenderRecord3D* PlainPrepareRecord(RenderContext3D* context, UVOStackHeapHandle heap, RenderRecord3D* record);
int32_t PlainCombineColor(RenderContext3D* context, RenderRecord3D* record, const uint32_t* colors,
                          int32_t transparency);
int32_t PlainGetRecordsBounds(RenderContext3D* context, ImageRect* out, RenderRecord3D* const* records,
                              uint32_t count);
int32_t PlainLightVertices(RenderContext3D* context, const SurfaceAttribute* surface, const float* normal,
                           const float* position, uint32_t* colors);
int32_t SseGetRecordsBounds(RenderContext3D* context, ImageRect* out, RenderRecord3D* const* records,
                            uint32_t count);
int32_t SseLightVertices(RenderContext3D* context, const SurfaceAttribute* surface, const float* normal,
                         const float* position, uint32_t* colors);
int32_t PlainProjectPoints(RenderContext3D* context, DrawPointF* out, const float* points, uint32_t count);
int32_t SortRenderRecords(RenderContext3D* context, RenderRecord3D** records, uint32_t count, uint32_t flags);

int32_t RasterizeRenderRecord(RenderContext3D* context, RenderRecord3D* record);
int32_t FlushNothingDone(RenderContext3D* context);  // returns 1
int32_t FlushNothing(RenderContext3D* context);      // returns 0
int32_t DrawRenderPolygon(RenderContext3D* context, const PolygonDrawParam3D* param);

// The software 3D render context: one record with a table of operations on a private heap, owning the
// 2D drawing context of its target image. It holds the target, its clip and depth image, the
// projection, the option word, the depth range, the environment map and the lights. The sprite
// server draws its children through the embedded drawing context; the record stages, the transform
// and the rasteriser fill the other operation slots.
//
// The embedded drawing context's Destroy and AttachTarget do nothing (the render context owns the heap
// and the target), and its SetOrigin also moves the projection centre in use, so that sprites drawn
// with an origin and 3D primitives drawn in the same context line up.
#pragma once
#include <cstdint>

#include "base/Heap.h"
#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "render3d/SurfaceAttribute.h"

struct RenderContext3D;
struct RenderRecord3D;
struct RenderPrimitive3D;
struct SurfaceAttribute;
struct LightEntry;
struct PolygonDrawParam3D;

// What AttachTarget takes and GetProjection gives back: the screen centre and the focal length.
struct RenderProjection3D {
  float centreX;
  float centreY;
  float focal;
};

// The operation table; every operation takes the context first.
struct RenderContext3DOps {
  int32_t (*Destroy)(RenderContext3D* context);                                                      // 0
  int32_t (*AttachTarget)(RenderContext3D* context, ImageBufferView* target, const ImageRect* clip,
                          ImageBufferView* depth, const RenderProjection3D* projection);             // 1
  const RenderProjection3D* (*GetProjection)(RenderContext3D* context);                              // 2
  DrawContext2D* (*GetDrawContext2D)(RenderContext3D* context);                                      // 3
  uint32_t (*GetOption)(RenderContext3D* context);                                                   // 4
  int32_t (*SetOption)(RenderContext3D* context, uint32_t option);                                   // 5
  int32_t (*SetTransform)(RenderContext3D* context, const float* matrix, const float* translation,
                          const float* scale);                                                        // 6
  int32_t (*TransformPoints)(RenderContext3D* context, float* destination, const float* source,
                             uint32_t count);                                                         // 7
  int32_t (*SetDepthRange)(RenderContext3D* context, float nearDepth, float farDepth);               // 8
  int32_t (*SetEnvironment)(RenderContext3D* context, const float* matrix, ImageBuffer* const* images); // 9
  int32_t (*SetLights)(RenderContext3D* context, uint32_t unused, uint32_t count, const LightEntry* lights); // 10
  RenderRecord3D* (*BuildRenderRecord)(RenderContext3D* context, UVOStackHeapHandle heap,
                                       const RenderPrimitive3D* primitive);                           // 11
  RenderRecord3D* (*PrepareRecord)(RenderContext3D* context, UVOStackHeapHandle heap,
                                   RenderRecord3D* record);                                           // 12
  int32_t (*CombineColor)(RenderContext3D* context, RenderRecord3D* record, const uint32_t* colors,
                          int32_t transparency);                                                      // 13
  int32_t (*GetRecordsBounds)(RenderContext3D* context, ImageRect* out, RenderRecord3D* const* records,
                              uint32_t count);                                                        // 14
  int32_t (*LightVertices)(RenderContext3D* context, const SurfaceAttribute* surface, const float* normal,
                           const float* position, uint32_t* colors);                                 // 15
  int32_t (*ProjectPoints)(RenderContext3D* context, DrawPointF* out, const float* points, uint32_t count); // 16
  int32_t (*SortRecords)(RenderContext3D* context, RenderRecord3D** records, uint32_t count, uint32_t flags); // 17
  int32_t (*RasterizeRecord)(RenderContext3D* context, RenderRecord3D* record);                     // 18
  int32_t (*DrawPolygon)(RenderContext3D* context, const PolygonDrawParam3D* param);                // 19
  int32_t (*FlushPending)(RenderContext3D* context);                                                 // 20
};
static_assert(sizeof(RenderContext3DOps) == 21 * sizeof(void*), "the table has 21 slots");

// Option bits.
constexpr uint32_t RENDER_EDGE_SMOOTHING = 0x1;
constexpr uint32_t RENDER_BILINEAR = 0x2;

// A texture as the raster stages read it.
struct RenderTexture3D {
  uint8_t* const* rows;
  int32_t width, height;
  int32_t widthMask, heightMask;
};

// The raster state of the record being drawn: views, textures, the perspective terms (each linear in
// the screen position: per x, per y, constant), the tone tables of a translucent record and the haze.
struct RenderRasterState3D {
  const RenderRecord3D* record;
  ImageBufferView targetView;
  ImageBufferView depthView;
  bool depthScratch;         // the depth view is the scratch row (row step 0)
  bool alphaTexture;
  bool textureBPresent;
  int32_t weightB;           // 0..256
  RenderTexture3D textureA, textureB;
  double denominator[3];     // W . r, or N . r for untextured records
  double uNumerator[3];
  double vNumerator[3];
  double depthNumerator;     // k f, or -d f
  int32_t transparency;
  uint8_t colorTone[256];    // a value times (256 - t) / 256
  uint8_t backgroundTone[256];  // a value times t / 256
  float hazeDensity;         // times 256
  uint32_t hazeColor;
  int32_t clipLeft, clipRight;
};

struct alignas(16) RenderContext3D {
  RenderContext3DOps ops;
  // Raster stages chosen per record by RasterizeRecord.
  void* colorStage;
  void* writeStage;
  void* edgeStage;
  DrawContext2D draw;
  float transform[3][4];     // rows of three, each padded to four
  float translation[3];
  float centreX, centreY;    // the projection centre in use: as given plus the drawing origin
  float focal;
  RenderProjection3D projection;  // as given
  uint32_t option;
  float depthNear, depthFar;
  float environment[3][4];   // inverse of the matrix given, rows padded to four
  ImageBuffer* environmentImages[6];
  int32_t ambient[3];        // blue, green, red
  uint32_t directionalCount;
  void* directionalTable;
  uint32_t pointCount;
  void* pointTable;
  uint32_t fogColor;
  float fogFactor;
  uint32_t* sortKeys;
  uint32_t sortKeyCapacity;
  void* rowBlockA;           // target width x 4 + 64 bytes
  void* rowBlockB;           // target width x 12 + 192 bytes
  uint8_t* rowBufferA;       // 16-byte aligned inside their blocks
  uint8_t* rowBufferB;
  UVOStackHeapHandle stackHeap;  // DrawPolygon's, made on first use
  UVOHeapHandle heap;        // the context's own heap, holding the record itself
  uint32_t processorFlags;   // the flag word the variants were chosen with
  SurfaceAttribute polygonSurface;  // DrawPolygon's own surface
  RenderRasterState3D raster;
};

// A new context on a private heap (a child of one parent heap shared by every render context), with
// nothing attached; null without memory.
RenderContext3D* CreateRenderContext3D();
// Calls the context's Destroy.
void DestroyRenderContext3D(RenderContext3D* context);
// Hands the constructor and the destroyer to the graphics library's per-thread contexts.
void RegisterRenderContext3D();

// One polygon through the whole pipeline without a model: a surface and a primitive of the context's
// own on its private stack heap, built, prepared and rasterised.
#include <algorithm>
#include <cstring>

#include "render3d/E3DPrimitive.h"
#include "render3d/RenderStages.h"

namespace {

constexpr size_t kStackHeapSize = 16384;
constexpr uint32_t kNeverSwitchDepth = 0x7F000000;

// Describes the polygon as a surface, so that the record stages can treat it like a model's
// primitive. Just the flag bits in 0x700 are taken over from the parameters.
void SetPolygonSurface(RenderContext3D* context, const PolygonDrawParam3D* param) {
  SurfaceAttribute& s = context->polygonSurface;
  // Starts from a default surface, so nothing of the previous polygon's surface remains.
  s = SurfaceAttribute{};
  s.nShadingFlags = (param->flags & 0x700) | (param->textureA != nullptr ? SURFACE_TEXTURED : 0);
  s.rgbColorMul = param->colorMul;
  s.rgbColorAdd = param->colorAdd;
  s.texture[0].image = s.texture[4].image = param->textureA;
  s.texture[1].image = s.texture[5].image = param->textureB;
  s.texture[2].word = kNeverSwitchDepth;
  s.texture[3].word = 0;
  s.renderWord = param->secondWord[0];
  s.nSecondAttenuation = int32_t(param->secondWord[1]);
  s.nTransparency = param->transparency;
}

// The primitive's blocks: the head and its vertices, then the vertex table.
RenderPrimitive3D* NewPrimitive(UVOStackHeapHandle heap, uint32_t count, E3DVertex** table) {
  // The polygon vertices follow the head in the same block, where GetPolygonVertices finds them.
  const size_t head = sizeof(RenderPrimitive3D) + size_t(count) * sizeof(E3DPolygonVertex);
  auto* p = static_cast<RenderPrimitive3D*>(uvoStackHeapAllocate(heap, head));
  *table = static_cast<E3DVertex*>(uvoStackHeapAllocate(heap, size_t(count) * sizeof(E3DVertex)));
  if (p == nullptr || *table == nullptr) return nullptr;
  // Zeroed memory gives defined values to what the callers leave unset, such as texture
  // coordinates that were not supplied.
  std::memset(p, 0, head);
  std::memset(*table, 0, size_t(count) * sizeof(E3DVertex));
  p->count = count;
  E3DPolygonVertex* vertices = GetPolygonVertices(p);
  // Each polygon vertex gets its own table entry. Both blocks live until context->stackHeap is
  // freed.
  for (uint32_t i = 0; i < count; ++i) vertices[i].vertex = &(*table)[i];
  return p;
}

// Stores the bit patterns of the floats in the words, not converted integers.
void SetCoordinates(E3DPolygonVertex& vertex, float u, float v) {
  std::memcpy(&vertex.word[0], &u, 4);
  std::memcpy(&vertex.word[1], &v, 4);
}

RenderPrimitive3D* FlatPrimitive(RenderContext3D* context, const PolygonDrawParam3D* param) {
  const auto& flat = param->flat;
  float rectangle[8];
  const float* points = flat.points;
  uint32_t count = flat.count;
  // Without a usable polygon the whole image is drawn: a 64 x 32 texture gives corners from (0, 0)
  // to (63, 31). With no texture either, there is nothing to draw.
  if (points == nullptr || count < 3) {
    if (param->textureA == nullptr) return nullptr;
    const float w = float(param->textureA->nWidth - 1), h = float(param->textureA->nHeight - 1);
    const float corners[8] = {0, 0, w, 0, w, h, 0, h};
    std::memcpy(rectangle, corners, sizeof rectangle);
    points = rectangle;
    count = 4;
  }
  E3DVertex* table;
  RenderPrimitive3D* p = NewPrimitive(context->stackHeap, count, &table);
  if (p == nullptr) return nullptr;
  float translation[3] = {flat.translation[0], flat.translation[1], flat.translation[2]};
  // Vertices are relative to the projection centre, so a translation in screen coordinates has it
  // subtracted: 400 with a centre of 320 becomes 80.
  if (!(param->flags & POLYGON_CENTRED)) {
    translation[0] -= context->centreX;
    translation[1] -= context->centreY;
  }
  // At a depth equal to the focal length the perspective scale is 1, so one unit covers one pixel.
  if (param->flags & POLYGON_FOCAL_DEPTH) translation[2] = context->focal;
  E3DPolygonVertex* vertices = GetPolygonVertices(p);
  for (uint32_t i = 0; i < count; ++i) {
    // The position is taken from the polygon's own centre, which therefore lands on the
    // translation, while the texture coordinate keeps the point as given: point 10 with centre 4
    // gives x = 6 and u = 10.
    table[i].v.x = points[i * 2] - flat.centreX;
    table[i].v.y = points[i * 2 + 1] - flat.centreY;
    table[i].v.z = 0.0f;
    SetCoordinates(vertices[i], points[i * 2], points[i * 2 + 1]);
  }
  if (flat.matrix != nullptr) {
    context->ops.SetTransform(context, flat.matrix, translation, nullptr);
    // Works in place, with the vertex table as both source and destination.
    context->ops.TransformPoints(context, &table[0].v.x, &table[0].v.x, count);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      table[i].v.x += translation[0];
      table[i].v.y += translation[1];
      table[i].v.z += translation[2];
    }
  }
  return p;
}

// Takes points already placed in space, four floats apart with the fourth unread. Unlike
// FlatPrimitive it has no rectangle to fall back on, so fewer than three points draw nothing.
RenderPrimitive3D* SolidPrimitive(RenderContext3D* context, const PolygonDrawParam3D* param) {
  const auto& solid = param->solid;
  if (solid.points == nullptr || solid.count < 3) return nullptr;
  E3DVertex* table;
  RenderPrimitive3D* p = NewPrimitive(context->stackHeap, solid.count, &table);
  if (p == nullptr) return nullptr;
  E3DPolygonVertex* vertices = GetPolygonVertices(p);
  const bool centred = (param->flags & POLYGON_CENTRED) != 0;
  for (uint32_t i = 0; i < solid.count; ++i) {
    const float* point = solid.points + size_t(i) * 4;
    table[i].v.x = centred ? point[0] : point[0] - context->centreX;
    table[i].v.y = centred ? point[1] : point[1] - context->centreY;
    table[i].v.z = (param->flags & POLYGON_FOCAL_DEPTH) ? context->focal : point[2];
    if (solid.textureCoordinates != nullptr)
      SetCoordinates(vertices[i], solid.textureCoordinates[i * 2], solid.textureCoordinates[i * 2 + 1]);
  }
  return p;
}

}  // namespace

int32_t DrawRenderPolygon(RenderContext3D* context, const PolygonDrawParam3D* param) {
  // A polygon dropped before rasterising leaves nothing for FlushPending to run, not the previous
  // record's driver.
  context->ops.FlushPending = FlushNothing;
  if (param == nullptr) return 0;
  if (context->stackHeap == nullptr) {
    context->stackHeap = uvoStackHeapCreate(kStackHeapSize, kStackHeapSize, 0);
    if (context->stackHeap == nullptr) return 0;
  } else {
    // Drops whatever the stack heap still holds and keeps the heap itself for reuse.
    uvoStackHeapFree(context->stackHeap);
  }
  SetPolygonSurface(context, param);
  RenderPrimitive3D* primitive =
      (param->flags & POLYGON_FLAT) ? FlatPrimitive(context, param) : SolidPrimitive(context, param);
  int32_t result = 0;
  if (primitive != nullptr) {
    primitive->type = param->textureA != nullptr ? PRIMITIVE_TEXTURED : 0;
    primitive->surface = &context->polygonSurface;
    RenderRecord3D* record = context->ops.BuildRenderRecord(context, context->stackHeap, primitive);
    if (record != nullptr) record = context->ops.PrepareRecord(context, context->stackHeap, record);
    if (record != nullptr) {
      record->transparency = context->polygonSurface.nTransparency;
      const uint32_t* colors = (param->flags & POLYGON_FLAT) ? param->flat.colors : param->solid.colors;
      const uint32_t given = (param->flags & POLYGON_FLAT) ? param->flat.count : param->solid.count;
      if (colors != nullptr) {
        // The two counts can differ, as when FlatPrimitive substitutes its four-corner rectangle,
        // so the smaller one bounds the copy. The 8 bytes per vertex are a modulation and an add
        // colour.
        const uint32_t n = std::min(given, record->count);
        std::memcpy(record->colors, colors, size_t(n) * 8);
      }
      ImageBufferView* depth = context->draw.second;
      // Hiding the depth image during this one call is enough: RasterizeRecord copies the depth
      // view it will use into context->raster, so the later FlushPending keeps that choice after
      // the pointer is restored.
      if (!(param->flags & POLYGON_DEPTH_TEST)) context->draw.second = nullptr;
      result = context->ops.RasterizeRecord(context, record);
      context->draw.second = depth;
    }
  }
  // The primitive and the record end here. The row driver run by FlushPending works from
  // context->raster and the span table instead.
  uvoStackHeapFree(context->stackHeap);
  return result;
}

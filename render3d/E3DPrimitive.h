// The primitives of a polygon model: blocks on the global heap that begin with a common head and point
// into the model's transformed vertex and normal tables (and its size vectors), so that transforming
// the tables moves every primitive. The model file stores each block with indices and names in place
// of the pointers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/ImageBuffer.h"
#include "render3d/E3DMatrix.h"
#include "render3d/SurfaceAttribute.h"

// Types: 0 to 7 polygons (the bits below), a plane and an image billboard.
constexpr uint32_t PRIMITIVE_POLYGON_LIMIT = 8;
constexpr uint32_t PRIMITIVE_VERTEX_NORMALS = 0x1;  // each vertex has its own normal
constexpr uint32_t PRIMITIVE_TEXTURED = 0x2;        // the vertex words are texture coordinates u, v (floats)
constexpr uint32_t PRIMITIVE_VERTEX_COLORS = 0x4;   // the vertex words are a colour pair {multiply, add}
constexpr uint32_t PRIMITIVE_PLANE = 10;
constexpr uint32_t PRIMITIVE_IMAGE = 256;

struct RenderPrimitive3D {
  uint32_t type;
  SurfaceAttribute* surface;  // in a surface library, or null
  uint32_t count;             // polygon vertices; 0 for the other types
  uint32_t reserved;
};

// A polygon's vertex; count of them follow the head.
struct E3DPolygonVertex {
  E3DVertex* vertex;
  E3DVertex* normal;  // with PRIMITIVE_VERTEX_NORMALS
  uint32_t word[2];   // u, v or a colour pair, as the type bits say
};

// An endless textured plane, tiled from its point along its two axes and hazed with depth.
struct E3DPlanePrimitive {
  RenderPrimitive3D head;
  E3DVertex* point;    // vertex table
  E3DVertex* axis[2];  // normal table
  float hazeDensity;
  uint32_t hazeColor;  // 0x00RRGGBB
};

// An image standing upright at a point.
struct E3DImagePrimitive {
  RenderPrimitive3D head;
  E3DVertex* position;  // vertex table
  E3DVertex* size;      // size vector (x, y) or normal table
  float hotX, hotY;
  int32_t transparency;  // 0..256
  float rotation;        // radians
  ImageBuffer* image;
};

inline E3DPolygonVertex* GetPolygonVertices(RenderPrimitive3D* primitive) {
  return reinterpret_cast<E3DPolygonVertex*>(primitive + 1);
}
inline const E3DPolygonVertex* GetPolygonVertices(const RenderPrimitive3D* primitive) {
  return reinterpret_cast<const E3DPolygonVertex*>(primitive + 1);
}

// Bytes of a primitive block in memory as its head gives them; 0 for a type outside the table.
size_t GetPrimitiveSize(const RenderPrimitive3D* primitive);
// Bytes of the stored block of a type: (count + 1) x 16 for polygons, 36 for a plane, 44 for an image,
// 0 for any other type.
uint64_t GetStoredPrimitiveSize(uint32_t type, uint32_t count);

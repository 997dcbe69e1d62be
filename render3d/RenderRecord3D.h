// The render record: one primitive in camera space, ready for the rasteriser, allocated from a stack
// heap for one frame. Positions and normals share one array (count positions, then count normals);
// the colour pairs hold {multiply, add} per vertex, after lighting {modulation, additive}.
#pragma once
#include <cstdint>

#include "graphics/DrawContext2D.h"
#include "graphics/ImageBuffer.h"
#include "render3d/SurfaceAttribute.h"

struct RenderRecord3D {
  uint32_t type;          // the primitive's type; PRIMITIVE_TEXTURED cleared when drawn untextured
  int32_t transparency;   // 0..256
  ImageBuffer* textureA;
  union {
    ImageBuffer* textureB;
    float rotation;       // billboards: radians
  };
  union {
    uint32_t secondWord[2];  // polygons: the surface's render word and second-texture attenuation
    float screen[2];         // billboards: the projected position
  };
  // Textured polygons: origin, U axis, V axis (three floats and a zero each); planes: point and the two
  // axes; billboards: size factors x and y, then the hot spot x and y.
  float mapping[12];
  float hazeDensity;      // planes only
  uint32_t hazeColor;
  SurfaceAttribute* surface;
  float normal[3];        // unit normal N and distance d: N . X + d = 0 on the plane
  float distance;
  float centre[3];
  uint32_t unused;
  uint32_t count;
  float (*positions)[4];  // count entries (x, y, z, 0), then count normals
  uint32_t projectedCount;
  DrawPointF* projected;
  uint32_t* colors;       // two words per vertex (per corner for planes)
};

// Flag bits of PolygonDrawParam3D.
constexpr uint32_t POLYGON_DEPTH_TEST = 0x4;
constexpr uint32_t POLYGON_FLAT = 0x10;
constexpr uint32_t POLYGON_FOCAL_DEPTH = 0x20;
constexpr uint32_t POLYGON_CENTRED = 0x40;

// One polygon for DrawPolygon: 3D points, or with POLYGON_FLAT 2D points placed by a translation and an
// optional matrix.
struct PolygonDrawParam3D {
  uint32_t flags;          // POLYGON_*, plus the surface bits 0x100, 0x200 and 0x400
  int32_t transparency;
  uint32_t colorMul;
  uint32_t colorAdd;
  ImageBuffer* textureA;
  ImageBuffer* textureB;
  uint32_t secondWord[2];
  union {
    struct {
      uint32_t count;
      const float* points;    // 16 bytes each: x, y, z and a word not read
      const float* textureCoordinates;  // u, v per point, or null
      const uint32_t* colors;           // a pair per point, or null
    } solid;
    struct {
      float translation[3];
      float centreX, centreY;
      uint32_t count;
      const float* points;    // x, y per point, or null
      const uint32_t* colors; // a pair per point, or null
      const float* matrix;    // 3 x 4 by rows, or null
    } flat;
  };
};

// The material of a primitive, built by the model reader and the script classes and read by the
// render context. The model file stores it as 72 bytes with the texture references as name offsets.
#pragma once
#include <cstdint>

#include "graphics/ImageBuffer.h"

// Shading flag bits.
constexpr uint32_t SURFACE_LIT_MASK = 0x000000FFu;         // any bit: the vertices are lit
constexpr uint32_t SURFACE_TILE = 0x00000100u;             // texture coordinates tile instead of clamping
constexpr uint32_t SURFACE_ALPHA_TEST = 0x00000200u;       // alpha test instead of alpha blending
constexpr uint32_t SURFACE_BILINEAR = 0x00000400u;         // bilinear filtering when the context allows it
constexpr uint32_t SURFACE_TEXTURED = 0x00001000u;         // references 0, 1, 4, 5 textures; 2, 3 the far floats
constexpr uint32_t SURFACE_ENVIRONMENT = 0x00002000u;      // environment mapping with the six references
constexpr uint32_t SURFACE_CONTEXT_ENVIRONMENT = 0x00004000u;  // environment mapping with the context's images
constexpr uint32_t SURFACE_ONE_SIDED = 0x00010000u;        // back faces culled, lights behind ignored
constexpr uint32_t SURFACE_NO_DEPTH = 0x00020000u;         // no depth test and no depth write

// One texture reference: an image, or with SURFACE_TEXTURED alone references 2 and 3 hold a float each
// (the depth beyond which references 4 and 5 replace 0 and 1, and the far textures' scale exponent).
// References not in use keep the 32-bit number they were given.
union SurfaceTextureReference {
  ImageBuffer* image;
  uint32_t word;
  float number;
};

struct SurfaceAttribute {
  uint32_t nShadingFlags;
  uint32_t reserved1;        // read and written unchanged, never used
  uint32_t rgbColorMul;      // modulation colour 0x00RRGGBB
  uint32_t rgbColorAdd;      // lit base colour 0x00RRGGBB
  SurfaceTextureReference texture[6];
  uint32_t renderWord;       // copied into the render record, not used further
  int32_t nSecondAttenuation;  // texture B is added with the weight 256 minus this (at least 0)
  int32_t nAmbient;
  int32_t nDiffusion;
  int32_t nSpecular;
  uint32_t reserved2;        // read and written unchanged, never used
  int32_t nTransparency;     // 0..256, 256 invisible
  int32_t nDeepness;         // times cos^2 of the view angle, added to each vertex's transparency
};

// Bytes of the stored record, and the offsets of its texture references in it.
constexpr uint32_t kSurfaceAttributeStoredSize = 72;
constexpr uint32_t kSurfaceTextureOffset = 16;

// Bit i set: texture reference i is an image (a name in the file) under these flags.
inline uint32_t SurfaceTextureNameMask(uint32_t shadingFlags) {
  if ((shadingFlags & (SURFACE_ENVIRONMENT | SURFACE_CONTEXT_ENVIRONMENT)) != 0) return 0x3F;
  if ((shadingFlags & SURFACE_TEXTURED) != 0) return 0x33;
  return 0;
}

// The record of an image model built without a template: untextured flags and a white modulation.
inline SurfaceAttribute MakeImageSurfaceAttribute() {
  SurfaceAttribute a{};
  for (SurfaceTextureReference& t : a.texture) t.image = nullptr;
  a.nShadingFlags = SURFACE_BILINEAR | SURFACE_TEXTURED;
  a.rgbColorMul = 0xFFFFFF;
  return a;
}

// The stored 72 bytes; references in use are written as 0 (the writer puts the name offsets there).
void EncodeSurfaceAttribute(const SurfaceAttribute& attribute, uint8_t bytes[kSurfaceAttributeStoredSize]);
// The record from its stored bytes; references in use are left null for the reader to resolve.
void DecodeSurfaceAttribute(const uint8_t bytes[kSurfaceAttributeStoredSize], SurfaceAttribute* attribute);

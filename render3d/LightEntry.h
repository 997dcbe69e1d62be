// One light of a scene; arrays of them have a stride of 32 bytes.
#pragma once
#include <cstdint>

#include "render3d/E3DMatrix.h"

constexpr uint32_t LIGHT_FOG = 0;
constexpr uint32_t LIGHT_AMBIENT = 1;
constexpr uint32_t LIGHT_DIRECTIONAL = 2;
constexpr uint32_t LIGHT_POINT = 4;

struct LightEntry {
  uint32_t nLightType;  // LIGHT_*; any other value is ignored
  uint32_t rgbColor;    // 0x00RRGGBB
  float rBrightness;
  uint32_t unused1;
  E3DVector vecLight;   // direction of a directional light, position of a point light
  uint32_t unused2;
};
static_assert(sizeof(LightEntry) == 32, "lights are passed with a stride of 32 bytes");

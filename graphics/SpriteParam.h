// The drawing parameters of an image sprite: a block of fourteen 4-byte fields, read and written as one
// block (scripts see it as a structure of the same members).
#pragma once
#include <cstdint>

struct SpriteParam {
  struct Point {
    int32_t x;
    int32_t y;
  };

  uint32_t nFlags = 0;          // image draw flags; 0x40: the two points are 16.16 fixed point
  Point ptDstPos = {0, 0};      // where the rotation centre lands in the owner
  Point ptRevCenter = {0, 0};   // the rotation centre in the image
  float rHorzUnit = 1.0f;
  float rVertUnit = 1.0f;
  float rRevAngle = 0.0f;       // degrees
  float rCrossingAngle = 90.0f; // degrees from the image's x axis to its y axis
  uint32_t rgbDimColor = 0;     // 0x00RRGGBB
  uint32_t rgbLightColor = 0xFFFFFF;
  int32_t nTransparency = 0;    // 0 opaque .. 256 invisible
  float rZOrder = 0.0f;
  uint32_t rgbColorParam1 = 0;
};
static_assert(sizeof(SpriteParam) == 56, "the block is read and written whole");

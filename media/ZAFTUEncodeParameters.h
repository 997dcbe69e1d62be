// The raster encoder's parameters, 16 words, read by the lossy code and the movie writer.
#pragma once
#include <cstdint>

struct ZAFTUEncodeParameters {
  // flags bit 0: the decoder smooths the whole frame; bit 1 (bit 0 clear): the macroblocks coded
  // without prediction.
  uint32_t flags = 0;
  float yScale = 0.5f;
  float cScale = 0.3f;
  float yMiddle = 0.25f;
  float cMiddle = 0.2f;
  float yHigh = 0.25f;
  float cHigh = 0.2f;
  int32_t yMode = 0;  // dead-zone strength, 0 none
  int32_t cMode = 0;
  int32_t yLimit = 64;  // zigzag positions that may keep a coefficient
  int32_t cLimit = 64;
  int32_t sceneThreshold = 288;
  float differenceFactor = 1.0f;
  float bidirectionalFactor = 0.9f;
  uint32_t sizeCeiling = 0;
  uint32_t sizeFloor = 0;  // rate control runs only when floor < ceiling
};
static_assert(sizeof(ZAFTUEncodeParameters) == 64);

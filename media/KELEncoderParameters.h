// The audio encoder's parameters, kept apart so that the movie writer can hold a set without the
// codec.
#pragma once
#include <cstdint>

struct ZAFSoundInfoHeader;

// The encoder's parameters (32 bytes as passed).
struct KELEncoderParameters {
  double lowTarget = 4.0;
  double midTarget = 3.0;
  double quality = 0.5;
  int32_t combCode = 1;
  int32_t transientRatio = 2;

  // Fills the record from preset 0..8 and sets the sound information's version, transformation,
  // architecture, subband and lapped degree; the channel count is read, not changed. 0, or 1 for an
  // index outside 0..8.
  int32_t LoadPreset(int32_t index, ZAFSoundInfoHeader* info);
};
static_assert(sizeof(KELEncoderParameters) == 32);

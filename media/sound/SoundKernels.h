// The sample kernels of the mixer: rate and format conversion of PCM into the device format, mixing
// with a volume per channel and saturation, silence, and the correction of an already mixed region
// when a source's volume changes. Formats of 1 or 2 channels and 8 (unsigned, 128 silent) or 16 bits
// (signed) are supported; a frame is one sample per channel, left first.
//
// Results: 0 done, 3 format not supported.
#pragma once
#include <cstdint>

#include "platform/WaveOut.h"

using platform::WAVEFORMATEX;

// direction 0: source frames needed for `count` destination frames, ceil(count x source rate /
// destination rate); direction 1: destination frames made from `count` source frames, floor(count x
// destination rate / source rate). A non-zero count never gives 0.
uint32_t ConvertSampleCount(const WAVEFORMATEX* destination, const WAVEFORMATEX* source, uint32_t count, int32_t direction);

// Writes n destination frames from ceil(n x source rate / destination rate) source frames: a copy when
// the formats match, else through 16-bit stereo with the rate converted by power-of-two averaging or
// stepping, or by 16.16 linear interpolation for any other ratio.
int32_t ConvertPcmFormat(const WAVEFORMATEX* destination, void* destinationData, const WAVEFORMATEX* source,
                         const void* sourceData, uint32_t n);

// Adds `count` frames of source (in the buffer's format) into buffer, each channel scaled by its volume
// (1.0 unity, rounded to 3 fraction bits, above 1.0 as 1.0, negative inverted), saturating. The variant
// follows ProcessorFlags: with PROCESSOR_MMX, 16-bit data is multiplied in 16-bit steps (the two
// lowest bits of a product may differ from the plain variant's).
int32_t MixSamples(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count);
int32_t MixSamplesPlain(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count);
int32_t MixSamplesSse2(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count);

// Silence in count frames: 0x80 bytes for 8 bits, zeros for 16 (the channel count is not checked).
int32_t FillSilence(const WAVEFORMATEX* format, void* buffer, uint32_t count);

// Turns a region into which source was mixed at oldVolume into one holding it at newVolume: one
// MixSamples of the differences where they are exact, else the old contribution taken out and the new
// one added. The result of the last MixSamples (0 when nothing changes).
int32_t AdjustMixedVolume(const WAVEFORMATEX* format, void* buffer, const void* source, const float* newVolume,
                          const float* oldVolume, uint32_t count);

// A volume as the signed 16.16 factor the mix uses (65536 unity).
int32_t VolumeFactor(float volume);

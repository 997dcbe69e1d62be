// Rounding of floating-point values to integers, conversion of float sample vectors to and from 8-
// and 16-bit integers with saturation, elementwise scaling and the colour transform of the raster
// encoder. Shared by the audio and raster codecs and by the rest of the program.
//
// Every conversion rounds as the processor's own conversion does under the library's floating-point
// state: to nearest, ties to even, and a value outside the 32-bit range (or NaN) becomes -2^31 before
// any clamping. The dispatching forms choose the SSE path from ProcessorFlags per call; both paths
// give the same values.
#pragma once
#include <cstdint>

int32_t RoundFloatToInt(float x);
// NaN and values outside the 64-bit range give INT64_MIN.
int64_t RoundDoubleToInt64(double x);

// dst[i * step] = src[i] rounded and clamped to -32768..32767.
void FloatToInt16Samples(int16_t* dst, int32_t step, const float* src, uint32_t count);
void UInt8ToFloatSamples(float* dst, const uint8_t* src, uint32_t count);
void Int8ToFloatSamples(float* dst, const int8_t* src, uint32_t count);
// Rounded; negative values give 0, values above 255 give 255.
void FloatToUInt8Samples(uint8_t* dst, const float* src, uint32_t count);
// Rounded and clamped to -128..127.
void FloatToInt8Samples(int8_t* dst, const float* src, uint32_t count);
void ScaleFloats(float* p, float factor, uint32_t count);
void MultiplyFloats(float* dst, const float* src, uint32_t count);
// In place, for each i: a' = a/8 + 7b/12 + 7c/24, b' = a/2 - b/3 - c/6, c' = -a/12 - 7b/18 + 17c/36,
// computed in extended precision and stored as floats.
void ColourTransformForward(float* a, float* b, float* c, uint32_t count);
// The same transform of integer samples (unsigned or signed bytes), with the values that
// ColourTransformForward gives for them: a' to a, b' to b, c' to c; a null output is skipped.
void ColourTransformForwardUInt8(float* a, float* b, float* c, const uint8_t* x, const uint8_t* y, const uint8_t* z,
                                 uint32_t count);
void ColourTransformForwardInt8(float* a, float* b, float* c, const int8_t* x, const int8_t* y, const int8_t* z,
                                uint32_t count);

// The two paths of the kernels that have them, whatever the flag word says.
void UInt8ToFloatSamplesPlain(float* dst, const uint8_t* src, uint32_t count);
void UInt8ToFloatSamplesSse(float* dst, const uint8_t* src, uint32_t count);
void Int8ToFloatSamplesPlain(float* dst, const int8_t* src, uint32_t count);
void Int8ToFloatSamplesSse(float* dst, const int8_t* src, uint32_t count);
void FloatToUInt8SamplesPlain(uint8_t* dst, const float* src, uint32_t count);
void FloatToUInt8SamplesSse(uint8_t* dst, const float* src, uint32_t count);
void FloatToInt8SamplesPlain(int8_t* dst, const float* src, uint32_t count);
void FloatToInt8SamplesSse(int8_t* dst, const float* src, uint32_t count);
void ScaleFloatsPlain(float* p, float factor, uint32_t count);
void ScaleFloatsSse(float* p, float factor, uint32_t count);
void MultiplyFloatsPlain(float* dst, const float* src, uint32_t count);
void MultiplyFloatsSse(float* dst, const float* src, uint32_t count);
void ColourTransformForwardUInt8Plain(float* a, float* b, float* c, const uint8_t* x, const uint8_t* y,
                                      const uint8_t* z, uint32_t count);
void ColourTransformForwardUInt8Sse(float* a, float* b, float* c, const uint8_t* x, const uint8_t* y,
                                    const uint8_t* z, uint32_t count);
void ColourTransformForwardInt8Plain(float* a, float* b, float* c, const int8_t* x, const int8_t* y,
                                     const int8_t* z, uint32_t count);
void ColourTransformForwardInt8Sse(float* a, float* b, float* c, const int8_t* x, const int8_t* y, const int8_t* z,
                                   uint32_t count);

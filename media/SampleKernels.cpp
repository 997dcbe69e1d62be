#include "media/SampleKernels.h"

#include <emmintrin.h>

#include <cstdint>

#include "base/Processor.h"

namespace {

bool UseSse() { return (ProcessorFlags & PROCESSOR_SSE) != 0; }

int32_t ClampToByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Eight floats to eight 32-bit integers, rounded by the SSE control word.
inline void ConvertEight(const float* src, __m128i* low, __m128i* high) {
  *low = _mm_cvtps_epi32(_mm_loadu_ps(src));
  *high = _mm_cvtps_epi32(_mm_loadu_ps(src + 4));
}

}  // namespace

int32_t RoundFloatToInt(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

int64_t RoundDoubleToInt64(double x) { return _mm_cvtsd_si64(_mm_set_sd(x)); }

void FloatToInt16Samples(int16_t* dst, int32_t step, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t v = RoundFloatToInt(src[i]);
    dst[ptrdiff_t(i) * step] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
}

void UInt8ToFloatSamplesPlain(float* dst, const uint8_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = float(src[i]);
}

void UInt8ToFloatSamplesSse(float* dst, const uint8_t* src, uint32_t count) {
  uint32_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
    _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)));
  }
  UInt8ToFloatSamplesPlain(dst + i, src + i, count - i);
}

void Int8ToFloatSamplesPlain(float* dst, const int8_t* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = float(src[i]);
}

void Int8ToFloatSamplesSse(float* dst, const int8_t* src, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    // Sign extension: each byte into the top of its word, then shifted down arithmetically.
    const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16)));
    _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16)));
  }
  Int8ToFloatSamplesPlain(dst + i, src + i, count - i);
}

void FloatToUInt8SamplesPlain(uint8_t* dst, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = uint8_t(ClampToByte(RoundFloatToInt(src[i])));
}

void FloatToUInt8SamplesSse(uint8_t* dst, const float* src, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i low, high;
    ConvertEight(src + i, &low, &high);
    // Signed saturation to 16 bits, then unsigned to 8: the clamp to 0..255.
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words, words));
  }
  FloatToUInt8SamplesPlain(dst + i, src + i, count - i);
}

void FloatToInt8SamplesPlain(int8_t* dst, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // The addition wraps as the processor's does: -2^31 + 128 stays negative.
    const int32_t v = int32_t(uint32_t(RoundFloatToInt(src[i])) + 128u);
    dst[i] = int8_t(ClampToByte(v) - 128);
  }
}

void FloatToInt8SamplesSse(int8_t* dst, const float* src, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i low, high;
    ConvertEight(src + i, &low, &high);
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi16(words, words));
  }
  FloatToInt8SamplesPlain(dst + i, src + i, count - i);
}

void ScaleFloatsPlain(float* p, float factor, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) p[i] = p[i] * factor;
}

void ScaleFloatsSse(float* p, float factor, uint32_t count) {
  uint32_t i = 0;
  const __m128 f = _mm_set1_ps(factor);
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_ps(p + i, _mm_mul_ps(_mm_loadu_ps(p + i), f));
    _mm_storeu_ps(p + i + 4, _mm_mul_ps(_mm_loadu_ps(p + i + 4), f));
  }
  ScaleFloatsPlain(p + i, factor, count - i);
}

void MultiplyFloatsPlain(float* dst, const float* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) dst[i] = dst[i] * src[i];
}

void MultiplyFloatsSse(float* dst, const float* src, uint32_t count) {
  uint32_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
    for (; i + 8 <= count; i += 8) {
      _mm_store_ps(dst + i, _mm_mul_ps(_mm_load_ps(dst + i), _mm_loadu_ps(src + i)));
      _mm_store_ps(dst + i + 4, _mm_mul_ps(_mm_load_ps(dst + i + 4), _mm_loadu_ps(src + i + 4)));
    }
  } else {
    for (; i + 8 <= count; i += 8) {
      _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(dst + i), _mm_loadu_ps(src + i)));
      _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_loadu_ps(dst + i + 4), _mm_loadu_ps(src + i + 4)));
    }
  }
  MultiplyFloatsPlain(dst + i, src + i, count - i);
}

void UInt8ToFloatSamples(float* dst, const uint8_t* src, uint32_t count) {
  (UseSse() ? UInt8ToFloatSamplesSse : UInt8ToFloatSamplesPlain)(dst, src, count);
}

void Int8ToFloatSamples(float* dst, const int8_t* src, uint32_t count) {
  (UseSse() ? Int8ToFloatSamplesSse : Int8ToFloatSamplesPlain)(dst, src, count);
}

void FloatToUInt8Samples(uint8_t* dst, const float* src, uint32_t count) {
  (UseSse() ? FloatToUInt8SamplesSse : FloatToUInt8SamplesPlain)(dst, src, count);
}

void FloatToInt8Samples(int8_t* dst, const float* src, uint32_t count) {
  (UseSse() ? FloatToInt8SamplesSse : FloatToInt8SamplesPlain)(dst, src, count);
}

void ScaleFloats(float* p, float factor, uint32_t count) {
  (UseSse() ? ScaleFloatsSse : ScaleFloatsPlain)(p, factor, count);
}

void MultiplyFloats(float* dst, const float* src, uint32_t count) {
  (UseSse() ? MultiplyFloatsSse : MultiplyFloatsPlain)(dst, src, count);
}

void ColourTransformForward(float* a, float* b, float* c, uint32_t count) {
  // The coefficients are doubles; the sums are formed in the x87's extended precision.
  const long double k[9] = {1.0 / 8, 7.0 / 12, 7.0 / 24, 1.0 / 2, -1.0 / 3, -1.0 / 6, -1.0 / 12, -7.0 / 18, 17.0 / 36};
  for (uint32_t i = 0; i < count; ++i) {
    const long double x = a[i], y = b[i], z = c[i];
    a[i] = float(k[0] * x + k[1] * y + k[2] * z);
    b[i] = float(k[3] * x + k[4] * y + k[5] * z);
    c[i] = float(k[6] * x + k[7] * y + k[8] * z);
  }
}

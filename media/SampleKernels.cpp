#include "media/SampleKernels.h"

#include <emmintrin.h>

#include <cmath>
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

namespace {

// The coefficients of the forward colour transform, doubles by output row.
const double kColourForward[3][3] = {{1.0 / 8, 7.0 / 12, 7.0 / 24}, {1.0 / 2, -1.0 / 3, -1.0 / 6}, {-1.0 / 12, -7.0 / 18, 17.0 / 36}};

// One output of the transform as the x87 forms it: products and sums in extended precision.
inline float ColourOutput(uint32_t row, long double x, long double y, long double z) {
  const double* k = kColourForward[row];
  return float((long double)k[0] * x + (long double)k[1] * y + (long double)k[2] * z);
}

template <class T>
void ColourTransformBytesPlain(float* a, float* b, float* c, const T* x, const T* y, const T* z, uint32_t count) {
  float* out[3] = {a, b, c};
  for (uint32_t r = 0; r < 3; ++r)
    if (out[r] != nullptr)
      for (uint32_t i = 0; i < count; ++i) out[r][i] = ColourOutput(r, x[i], y[i], z[i]);
}

// The SSE form from integer arithmetic. With integer samples (|v| <= 255) every product of a double
// coefficient and a sample is exact in extended precision, and so are both sums: they are integers
// S in units of 2^-e (e = 54, 55, 56 for the three rows, the finest step of the row's coefficients),
// below 2^64. The output is S 2^-e rounded to float once. Where N = 72 (row's exact rational sum), an
// integer that 16-bit lanes hold, is not 0, that rounding equals N / 72 rounded:
// S 2^-e lies within 2^-44 of N / 72, which is either a float itself (9 divides N) or at least
// 1/144 of a float step away from the middle between two floats. Where N = 0, S is small and its
// low 32 bits, summed modulo 2^32 from the coefficients' low 32 bits, are S itself.
struct ColourIntegers {
  int16_t exact[3][3];   // 72 x the coefficients
  int16_t low[3][3];     // the coefficient's integer in units 2^-e: bits 0-15, signed
  int16_t high[3][3];    // and bits 16-31 after the signed low part is taken away
  float unit[3];         // 2^-e
  ColourIntegers() {
    const int16_t rational[3][3] = {{9, 42, 21}, {36, -24, -12}, {-6, -28, 34}};
    const int32_t exponent[3] = {54, 55, 56};
    for (uint32_t r = 0; r < 3; ++r) {
      unit[r] = std::ldexp(1.0f, -exponent[r]);
      for (uint32_t j = 0; j < 3; ++j) {
        exact[r][j] = rational[r][j];
        const int64_t units = int64_t(std::ldexp(kColourForward[r][j], exponent[r]));
        const uint32_t bits = uint32_t(uint64_t(units));
        low[r][j] = int16_t(uint16_t(bits));
        high[r][j] = int16_t(uint16_t((bits - uint32_t(int32_t(low[r][j]))) >> 16));
      }
    }
  }
};
const ColourIntegers colourIntegers;

// N / 72 rounded to float for four integers N: the double product with 1/72 lies within 2^-52 of
// N / 72, too close to move it across the middle between two floats.
inline __m128 DivideBy72(__m128i n) {
  const __m128d r = _mm_set1_pd(1.0 / 72);
  const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(n), r));
  const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 3, 2))), r));
  return _mm_movelh_ps(low, high);
}

// Eight outputs of row r from eight 16-bit samples of each input.
inline void ColourRowSse(float* out, uint32_t r, __m128i x, __m128i y, __m128i z) {
  const ColourIntegers& k = colourIntegers;
  const __m128i zero = _mm_setzero_si128();
  const __m128i n = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(k.exact[r][0])),
                                                _mm_mullo_epi16(y, _mm_set1_epi16(k.exact[r][1]))),
                                  _mm_mullo_epi16(z, _mm_set1_epi16(k.exact[r][2])));
  __m128i wide[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(n, n), 16), _mm_srai_epi32(_mm_unpackhi_epi16(n, n), 16)};
  __m128 result[2] = {DivideBy72(wide[0]), DivideBy72(wide[1])};
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(n, zero)) != 0) {
    const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(k.high[r][0])),
                                                     _mm_mullo_epi16(y, _mm_set1_epi16(k.high[r][1]))),
                                       _mm_mullo_epi16(z, _mm_set1_epi16(k.high[r][2])));
    const __m128i lowXY =
        _mm_set1_epi32(int32_t(uint32_t(uint16_t(k.low[r][0])) | uint32_t(uint16_t(k.low[r][1])) << 16));
    const __m128i lowZ = _mm_set1_epi32(int32_t(uint32_t(uint16_t(k.low[r][2]))));
    const __m128 unit = _mm_set1_ps(k.unit[r]);
    const __m128i xy[2] = {_mm_unpacklo_epi16(x, y), _mm_unpackhi_epi16(x, y)};
    const __m128i z0[2] = {_mm_unpacklo_epi16(z, zero), _mm_unpackhi_epi16(z, zero)};
    const __m128i shifted[2] = {_mm_unpacklo_epi16(zero, high), _mm_unpackhi_epi16(zero, high)};
    for (uint32_t h = 0; h < 2; ++h) {
      const __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(xy[h], lowXY), _mm_madd_epi16(z0[h], lowZ)), shifted[h]);
      const __m128 small = _mm_mul_ps(_mm_cvtepi32_ps(s), unit);
      const __m128 none = _mm_castsi128_ps(_mm_cmpeq_epi32(wide[h], zero));
      result[h] = _mm_or_ps(_mm_and_ps(none, small), _mm_andnot_ps(none, result[h]));
    }
  }
  _mm_storeu_ps(out, result[0]);
  _mm_storeu_ps(out + 4, result[1]);
}

template <bool kSigned>
inline __m128i LoadSamples(const void* p) {
  const __m128i bytes = _mm_loadl_epi64(static_cast<const __m128i*>(p));
  return kSigned ? _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8) : _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

template <bool kSigned, class T>
void ColourTransformBytesSse(float* a, float* b, float* c, const T* x, const T* y, const T* z, uint32_t count) {
  float* out[3] = {a, b, c};
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i vx = LoadSamples<kSigned>(x + i), vy = LoadSamples<kSigned>(y + i), vz = LoadSamples<kSigned>(z + i);
    for (uint32_t r = 0; r < 3; ++r)
      if (out[r] != nullptr) ColourRowSse(out[r] + i, r, vx, vy, vz);
  }
  ColourTransformBytesPlain(a == nullptr ? a : a + i, b == nullptr ? b : b + i, c == nullptr ? c : c + i, x + i, y + i,
                            z + i, count - i);
}

}  // namespace

void ColourTransformForward(float* a, float* b, float* c, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const long double x = a[i], y = b[i], z = c[i];
    a[i] = ColourOutput(0, x, y, z);
    b[i] = ColourOutput(1, x, y, z);
    c[i] = ColourOutput(2, x, y, z);
  }
}

void ColourTransformForwardUInt8Plain(float* a, float* b, float* c, const uint8_t* x, const uint8_t* y,
                                      const uint8_t* z, uint32_t count) {
  ColourTransformBytesPlain(a, b, c, x, y, z, count);
}

void ColourTransformForwardUInt8Sse(float* a, float* b, float* c, const uint8_t* x, const uint8_t* y,
                                    const uint8_t* z, uint32_t count) {
  ColourTransformBytesSse<false>(a, b, c, x, y, z, count);
}

void ColourTransformForwardInt8Plain(float* a, float* b, float* c, const int8_t* x, const int8_t* y,
                                     const int8_t* z, uint32_t count) {
  ColourTransformBytesPlain(a, b, c, x, y, z, count);
}

void ColourTransformForwardInt8Sse(float* a, float* b, float* c, const int8_t* x, const int8_t* y, const int8_t* z,
                                   uint32_t count) {
  ColourTransformBytesSse<true>(a, b, c, x, y, z, count);
}

void ColourTransformForwardUInt8(float* a, float* b, float* c, const uint8_t* x, const uint8_t* y, const uint8_t* z,
                                 uint32_t count) {
  (UseSse() ? ColourTransformForwardUInt8Sse : ColourTransformForwardUInt8Plain)(a, b, c, x, y, z, count);
}

void ColourTransformForwardInt8(float* a, float* b, float* c, const int8_t* x, const int8_t* y, const int8_t* z,
                                uint32_t count) {
  (UseSse() ? ColourTransformForwardInt8Sse : ColourTransformForwardInt8Plain)(a, b, c, x, y, z, count);
}

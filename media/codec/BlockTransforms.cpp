#include "media/codec/BlockTransforms.h"

#include <emmintrin.h>

#include <cstring>

#include "graphics/Processor.h"
#include "media/SampleKernels.h"
#include "media/codec/Transforms.h"

const int16_t kInverseCosineTable[8][8] = {
    {16385, 16069, 15137, 13623, 11585, 9103, 6271, 3197},
    {16385, 13623, 6271, -3196, -11585, -16069, -15137, -9102},
    {16385, 9103, -6270, -16069, -11585, 3197, 15137, 13623},
    {16385, 3197, -15137, -9102, 11585, 13623, -6270, -16069},
    {16385, -3196, -15137, 9103, 11585, -13623, -6270, 16069},
    {16385, -9102, -6270, 16069, -11585, -3196, 15137, -13623},
    {16385, -13623, 6271, 3197, -11585, 16069, -15137, 9103},
    {16385, -16069, 15137, -13623, 11585, -9102, 6271, -3196},
};

namespace {

// Pairs (T[r][2m], T[r][2m + 1]) for r = 4h .. 4h + 3: the multipliers of coefficient pair m.
struct PairTable {
  alignas(16) int16_t v[4][2][8];
  PairTable() {
    for (int m = 0; m < 4; ++m)
      for (int h = 0; h < 2; ++h)
        for (int r = 0; r < 4; ++r) {
          v[m][h][2 * r] = kInverseCosineTable[4 * h + r][2 * m];
          v[m][h][2 * r + 1] = kInverseCosineTable[4 * h + r][2 * m + 1];
        }
  }
};
const PairTable pairTable;

inline void Transpose8x8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Row i of the input gives the vector (sum_k in[i][k] T[r][k]) >> shift over r, saturated; it becomes
// row i of the result. Sums of 32-bit lanes wrap, as the 64-bit sums taken modulo 2^32 do.
template <int kShift>
inline void Pass(__m128i rows[8]) {
  const __m128i(*c)[2] = reinterpret_cast<const __m128i(*)[2]>(pairTable.v);
  for (int i = 0; i < 8; ++i) {
    const __m128i x = rows[i];
    const __m128i p0 = _mm_shuffle_epi32(x, 0x00), p1 = _mm_shuffle_epi32(x, 0x55);
    const __m128i p2 = _mm_shuffle_epi32(x, 0xAA), p3 = _mm_shuffle_epi32(x, 0xFF);
    __m128i low = _mm_add_epi32(_mm_madd_epi16(p0, c[0][0]), _mm_madd_epi16(p1, c[1][0]));
    __m128i high = _mm_add_epi32(_mm_madd_epi16(p0, c[0][1]), _mm_madd_epi16(p1, c[1][1]));
    low = _mm_add_epi32(low, _mm_add_epi32(_mm_madd_epi16(p2, c[2][0]), _mm_madd_epi16(p3, c[3][0])));
    high = _mm_add_epi32(high, _mm_add_epi32(_mm_madd_epi16(p2, c[2][1]), _mm_madd_epi16(p3, c[3][1])));
    rows[i] = _mm_packs_epi32(_mm_srai_epi32(low, kShift), _mm_srai_epi32(high, kShift));
  }
}

template <int kFirst, int kSecond>
void FixedTransform(int16_t* block, uint32_t flags) {
  __m128i rows[8];
  __m128i* p = reinterpret_cast<__m128i*>(block);
  if ((flags & kBlockTransformReduced) != 0) {
    const __m128i keep = _mm_set_epi32(0, 0, -1, -1);
    for (int i = 0; i < 4; ++i) rows[i] = _mm_and_si128(_mm_loadu_si128(p + i), keep);
    for (int i = 4; i < 8; ++i) rows[i] = _mm_setzero_si128();
  } else {
    for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(p + i);
  }
  // The first pass leaves A transposed; its rows are A's columns until transposed back.
  Pass<kFirst>(rows);
  Transpose8x8(rows);
  Pass<kSecond>(rows);
  Transpose8x8(rows);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(p + i, rows[i]);
}

void FloatTransform(int16_t* block, float scale) {
  alignas(16) float values[64];
  for (int i = 0; i < 64; ++i) values[i] = float(block[i]);
  InverseDCT8x8(values);
  for (int i = 0; i < 64; ++i) values[i] *= scale;
  FloatToInt16Samples(block, 1, values, 64);
}

bool UseFixed() { return (ProcessorFlags & (PROCESSOR_MMX | PROCESSOR_SSE)) != 0; }

// A 64-bit value taken modulo 2^32 as a signed 32-bit one, shifted arithmetically.
inline int32_t Wrap(int64_t v, int shift) { return int32_t(uint32_t(uint64_t(v))) >> shift; }

inline int16_t Saturate(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Steps before the two-dimensional transform: rotations of the odd rows, un-lapping with the block
// above, rotations of the odd columns, un-lapping with the block on the left.
void LappedSteps(int16_t* x, int16_t* horizontal, int16_t* vertical) {
  for (int u = 0; u < 8; ++u) {
    int16_t* c = x + u;
    const int64_t x1 = c[8], x3 = c[24], x5 = c[40], x7 = c[56];
    const int32_t t = Wrap(7931 * x5 + 31794 * x7, 11);
    c[56] = Saturate(Wrap(7931 * x7 - 31794 * x5, 13));
    const int64_t a = int64_t(int32_t(x3) * 16);
    const int32_t w = Wrap(15103 * a + 29080 * int64_t(t), 15);
    c[40] = Saturate(Wrap(15103 * int64_t(t) - 29080 * a, 17));
    const int64_t b = int64_t(int32_t(x1) * 16);
    c[8] = Saturate(Wrap(22236 * b + 24068 * int64_t(w), 17));
    c[24] = Saturate(Wrap(22236 * int64_t(w) - 24068 * b, 17));
  }
  for (int p = 0; p < 4; ++p)
    for (int u = 0; u < 8; ++u) {
      int16_t* even = x + 16 * p + u;
      int16_t* odd = even + 8;
      const int32_t e = 4 * int32_t(*even), o = *odd;
      const int32_t s = e + o, d = e - o, previous = vertical[16 * p + u];
      vertical[16 * p + u] = Saturate(s);
      *even = Saturate(previous + d);
      *odd = Saturate(previous - d);
    }
  for (int v = 0; v < 8; ++v) {
    int16_t* r = x + 8 * v;
    const int64_t x1 = r[1], x3 = r[3], x5 = r[5], x7 = r[7];
    const int32_t t = Wrap(7931 * x5 + 31794 * x7, 15);
    r[7] = Saturate(Wrap(7931 * x7 - 31794 * x5, 15));
    const int32_t w = Wrap(15103 * x3 + 29080 * int64_t(t), 15);
    r[5] = Saturate(Wrap(15103 * int64_t(t) - 29080 * x3, 15));
    const int32_t n = Wrap(22236 * x1 + 24068 * int64_t(w), 15);
    r[3] = Saturate(Wrap(22236 * int64_t(w) - 24068 * x1, 15));
    r[1] = Saturate(n);
    int16_t* state = horizontal + 8 * v;
    for (int q = 0; q < 4; ++q) {
      const int32_t e = r[2 * q], o = r[2 * q + 1];
      const int32_t s = e + o, d = e - o, previous = state[2 * q];
      state[2 * q] = Saturate(s);
      r[2 * q] = Saturate((previous + d) >> 1);
      r[2 * q + 1] = Saturate((previous - d) >> 1);
    }
  }
}

}  // namespace

void InverseDCTBlockFixed(int16_t* block, uint32_t flags) { FixedTransform<14, 16>(block, flags); }

void InverseDCTBlockFloat(int16_t* block) { FloatTransform(block, 0.25f); }

void InverseLOTBlockFixed(int16_t* block, int16_t* horizontal, int16_t* vertical, uint32_t flags) {
  LappedSteps(block, horizontal, vertical);
  FixedTransform<16, 17>(block, flags);
}

void InverseLOTBlockFloat(int16_t* block, int16_t* horizontal, int16_t* vertical) {
  LappedSteps(block, horizontal, vertical);
  FloatTransform(block, 0.03125f);
}

void InverseDCTBlock(int16_t* block, uint32_t flags) {
  if (UseFixed()) {
    InverseDCTBlockFixed(block, flags);
  } else {
    InverseDCTBlockFloat(block);
  }
}

void InverseLOTBlock(int16_t* block, int16_t* horizontal, int16_t* vertical, uint32_t flags) {
  if (UseFixed()) {
    InverseLOTBlockFixed(block, horizontal, vertical, flags);
  } else {
    InverseLOTBlockFloat(block, horizontal, vertical);
  }
}

/*
 * Computes forward and inverse cosine transforms of 2^degree floats, the 8 x 8 block forms built
 * on them, and the lapping steps that mix a block's coefficients with its neighbours'. A transform
 * splits recursively down to four points, and the inverse runs its odd half through the forward
 * one, so a change of forward scaling affects both directions. The transforms read tables that
 * FillTransformTables must have written first. ForwardDCT, InverseDCT and the block forms without
 * an Sse suffix choose their path from ProcessorFlags. The lapped forms carry state, so blocks
 * must come in order with the state arrays kept between calls.
 */
#include "media/codec/Transforms.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstddef>

#include "base/GlobalAllocator.h"
#include "graphics/Library.h"
#include "base/Processor.h"

namespace {

// The largest transform has 4096 points. Each degree above 2 weights its odd half with the table
// of degree - 1, so tables up to 11 suffice; their lengths 2 + 4 + ... + 2048 add up to 4096 - 2.
constexpr uint32_t kMaxDegree = 12;

// T_i[k] = cos((2k + 1) pi / (4 * 2^i)) for i = 1..11, packed one after another.
float cosineStorage[(1u << kMaxDegree) - 2];
// Entry 0 stays null: the recursion stops at four points, which use entry 1.
const float* cosineTables[kMaxDegree] = {};
double cosQuarter = 0;  // cos(pi / 4)
double sqrtTwo = 0;     // 2 cos(pi / 4)
// Four-point bases: the forward one by input row, the inverse one by input row too.
alignas(16) float forwardBasis[4][4];
alignas(16) float inverseBasis[4][4];

// ---- plain path: products and sums in double, rounded to float at each store ----

void ForwardBase(float* dst, ptrdiff_t s, const float* x) {
  // X[k] = sum of x[i] cos((2i + 1) k pi / 8), but with X[0] at half weight. The recurrences in
  // the callers count on that half.
  const double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const double t0 = cosineTables[1][0], t1 = cosineTables[1][1];
  const double v = x0 - x3, u = x1 - x2;
  const double odd1 = v * t0 + u * t1;
  dst[0] = float(0.5 * (x0 + x1 + x2 + x3));
  dst[2 * s] = float(((x0 + x3) - (x1 + x2)) * cosQuarter);
  dst[s] = float(odd1);
  // Equals v * t1 - u * t0 without new products: t1 = t0 (sqrt 2 - 1) and t0 = t1 (sqrt 2 + 1).
  dst[3 * s] = float(sqrtTwo * (v * t0 - u * t1) - odd1);
}

// Sums of mirrored inputs give the even outputs, weighted differences the odd ones, each through a
// transform of half the length at twice the stride. From degree 3 on x is destroyed, because the
// recursion swaps x and work as scratch. Both need 2^degree floats, and dst may overlap neither.
void ForwardPlain(float* dst, ptrdiff_t s, float* x, float* work, uint32_t degree) {
  if (degree == 2) {
    ForwardBase(dst, s, x);
    return;
  }
  const uint32_t n = 1u << degree, h = n / 2;
  for (uint32_t i = 0; i < h; ++i) {
    const float a = x[i], b = x[n - 1 - i];
    work[i] = a + b;
    work[h + i] = a - b;
  }
  // x is free as scratch once the sums and differences are in work. The callee touches h floats of
  // each array, so the differences from work + h on survive.
  ForwardPlain(dst, 2 * s, work, x, degree - 1);
  const float* t = cosineTables[degree - 1];
  for (uint32_t i = 0; i < h; ++i) work[h + i] *= t[i];
  float* odd = dst + s;
  ForwardPlain(odd, 2 * s, work + h, work, degree - 1);
  // With Z the half-length result, 2 Z[k] = X[2k + 1] + X[2k - 1], so each odd output needs the
  // one before it and the loop must run upwards. X[1] is 2 Z[0] because of the half weight. Z = 3,
  // 5, 4 gives 6, then 10 - 6 = 4, then 8 - 4 = 4.
  float previous = 2 * odd[0];
  odd[0] = previous;
  for (uint32_t k = 1; k < h; ++k) {
    float& z = odd[ptrdiff_t(k) * 2 * s];
    previous = 2 * z - previous;
    z = previous;
  }
}

// y[i] = sum of X[k] cos((2i + 1) k pi / (2n)) with X[0] at full weight, so forward then inverse
// returns n / 2 times the input. x is left unchanged but must not overlap y: the even half is
// written before the odd coefficients are read. work needs 2^degree floats.
void InversePlain(float* y, const float* x, ptrdiff_t s, float* work, uint32_t degree) {
  if (degree == 2) {
    const double x0 = x[0], x1 = x[s], x2 = x[2 * s], x3 = x[3 * s];
    const double t0 = cosineTables[1][0], t1 = cosineTables[1][1];
    const double e0 = x0 + x2 * cosQuarter, e1 = x0 - x2 * cosQuarter;
    const double o0 = x1 * t0 + x3 * t1;
    const double o1 = sqrtTwo * (x1 * t0 - x3 * t1) - o0;
    y[0] = float(e0 + o0);
    y[1] = float(e1 + o1);
    y[2] = float(e1 - o1);
    y[3] = float(e0 - o0);
    return;
  }
  const uint32_t n = 1u << degree, h = n / 2;
  InversePlain(y, x, 2 * s, work, degree - 1);
  const float* t = cosineTables[degree - 1];
  for (uint32_t k = 0; k < h; ++k) work[k] = x[ptrdiff_t(2 * k + 1) * s] * t[k];
  float* odd = y + h;
  // The odd part is a sum over cos((2i + 1)(2k + 1) pi / (4h)), symmetric in i and k, so the
  // weights, forward transform and recurrence of ForwardPlain serve here too. The first h floats
  // of work are input, the next h scratch.
  ForwardPlain(odd, 1, work, work + h, degree - 1);
  odd[0] = 2 * odd[0];
  for (uint32_t k = 1; k < h; ++k) odd[k] = 2 * odd[k] - odd[k - 1];
  // Results land on their own inputs, so i and h - 1 - i are handled together: for n = 8, i = 0
  // reads y[0], y[3], y[4] and y[7] before writing those four.
  for (uint32_t i = 0; i < h / 2; ++i) {
    const float ea = y[i], eb = y[h - 1 - i], oa = y[h + i], ob = y[n - 1 - i];
    y[i] = ea + oa;
    y[n - 1 - i] = ea - oa;
    y[h - 1 - i] = eb + ob;
    y[h + i] = eb - ob;
  }
}

// ---- SSE path: single precision, four-point transforms as products with the bases ----

inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Adds the four basis rows weighted by the inputs, one output per lane. _mm_load_ps requires the
// 16-byte alignment the bases are declared with.
inline __m128 BasisProduct(const float (*basis)[4], float a, float b, float c, float d) {
  __m128 r = _mm_mul_ps(_mm_set1_ps(a), _mm_load_ps(basis[0]));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(b), _mm_load_ps(basis[1])));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(c), _mm_load_ps(basis[2])));
  return _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(d), _mm_load_ps(basis[3])));
}

// Makes the same demands on x, work and dst as ForwardPlain. Past the base case h is a multiple of
// 4, so the vector loops end exactly at h.
void ForwardSse(float* dst, ptrdiff_t s, float* x, float* work, uint32_t degree) {
  if (degree == 2) {
    const __m128 r = BasisProduct(forwardBasis, x[0], x[1], x[2], x[3]);
    if (s == 1) {
      _mm_storeu_ps(dst, r);
    } else {
      alignas(16) float v[4];
      _mm_store_ps(v, r);
      dst[0] = v[0], dst[s] = v[1], dst[2 * s] = v[2], dst[3 * s] = v[3];
    }
    return;
  }
  const uint32_t n = 1u << degree, h = n / 2;
  for (uint32_t i = 0; i < h; i += 4) {
    // Lane 0 has to meet the mirrored element, hence the reversal: for n = 8, x[0] pairs with x[7]
    // and x[3] with x[4].
    const __m128 a = _mm_loadu_ps(x + i), b = Reverse(_mm_loadu_ps(x + n - 4 - i));
    _mm_storeu_ps(work + i, _mm_add_ps(a, b));
    _mm_storeu_ps(work + h + i, _mm_sub_ps(a, b));
  }
  ForwardSse(dst, 2 * s, work, x, degree - 1);
  const float* t = cosineTables[degree - 1];
  uint32_t i = 0;
  for (; i + 8 <= h; i += 8) {
    _mm_storeu_ps(work + h + i, _mm_mul_ps(_mm_loadu_ps(work + h + i), _mm_loadu_ps(t + i)));
    _mm_storeu_ps(work + h + i + 4, _mm_mul_ps(_mm_loadu_ps(work + h + i + 4), _mm_loadu_ps(t + i + 4)));
  }
  for (; i < h; i += 4) _mm_storeu_ps(work + h + i, _mm_mul_ps(_mm_loadu_ps(work + h + i), _mm_loadu_ps(t + i)));
  float* odd = dst + s;
  ForwardSse(odd, 2 * s, work + h, work, degree - 1);
  float previous = 2 * odd[0];
  odd[0] = previous;
  for (uint32_t k = 1; k < h; ++k) {
    float& z = odd[ptrdiff_t(k) * 2 * s];
    previous = 2 * z - previous;
    z = previous;
  }
}

void InverseSse(float* y, const float* x, ptrdiff_t s, float* work, uint32_t degree) {
  if (degree == 2) {
    _mm_storeu_ps(y, BasisProduct(inverseBasis, x[0], x[s], x[2 * s], x[3 * s]));
    return;
  }
  const uint32_t n = 1u << degree, h = n / 2;
  InverseSse(y, x, 2 * s, work, degree - 1);
  const float* t = cosineTables[degree - 1];
  for (uint32_t k = 0; k < h; ++k) work[k] = x[ptrdiff_t(2 * k + 1) * s] * t[k];
  float* odd = y + h;
  ForwardSse(odd, 1, work, work + h, degree - 1);
  odd[0] = 2 * odd[0];
  for (uint32_t k = 1; k < h; ++k) odd[k] = 2 * odd[k] - odd[k - 1];
  // Four-value groups a and b = h - 4 - a together, so that every value is read before it is written.
  const uint32_t last = h == 4 ? 1 : h / 2;
  // Differences go to index n - 1 - i, hence reversed into the opposite group. For h = 8 the
  // single round takes a = 0 and b = 4; for h = 4 both groups are the same and the first two
  // stores cover everything.
  for (uint32_t a = 0; a < last; a += 4) {
    const uint32_t b = h - 4 - a;
    const __m128 ea = _mm_loadu_ps(y + a), eb = _mm_loadu_ps(y + b);
    const __m128 oa = _mm_loadu_ps(y + h + a), ob = _mm_loadu_ps(y + h + b);
    _mm_storeu_ps(y + a, _mm_add_ps(ea, oa));
    _mm_storeu_ps(y + h + b, Reverse(_mm_sub_ps(ea, oa)));
    if (b != a) {
      _mm_storeu_ps(y + b, _mm_add_ps(eb, ob));
      _mm_storeu_ps(y + h + a, Reverse(_mm_sub_ps(eb, ob)));
    }
  }
}

// ---- 8 x 8 forward forms: four rows or columns at once, each lane doing what ForwardSse does to one
// sequence of eight, in the same order ----

// The constants of the eight-point transform, each in every lane.
struct EightPointConstants {
  __m128 t[4];         // cosine table of degree 3
  __m128 basis[4][4];  // forward basis by input row, then output
  // Copies from the tables, so an instance must be built after they are filled.
  EightPointConstants() {
    for (uint32_t i = 0; i < 4; ++i) {
      t[i] = _mm_set1_ps(cosineTables[2][i]);
      for (uint32_t j = 0; j < 4; ++j) basis[i][j] = _mm_set1_ps(forwardBasis[i][j]);
    }
  }
};

// v[j] holds element j of four sequences; X[k] of each replaces v[k].
inline void ForwardEightLanes(__m128 v[8], const EightPointConstants& k) {
  // The sums and differences are all formed before the first store, since the outputs overwrite v.
  const __m128 w0 = _mm_add_ps(v[0], v[7]), w1 = _mm_add_ps(v[1], v[6]);
  const __m128 w2 = _mm_add_ps(v[2], v[5]), w3 = _mm_add_ps(v[3], v[4]);
  const __m128 o0 = _mm_mul_ps(_mm_sub_ps(v[0], v[7]), k.t[0]);
  const __m128 o1 = _mm_mul_ps(_mm_sub_ps(v[1], v[6]), k.t[1]);
  const __m128 o2 = _mm_mul_ps(_mm_sub_ps(v[2], v[5]), k.t[2]);
  const __m128 o3 = _mm_mul_ps(_mm_sub_ps(v[3], v[4]), k.t[3]);
  auto basis = [&k](__m128 a, __m128 b, __m128 c, __m128 d, uint32_t j) {
    __m128 r = _mm_mul_ps(a, k.basis[0][j]);
    r = _mm_add_ps(r, _mm_mul_ps(b, k.basis[1][j]));
    r = _mm_add_ps(r, _mm_mul_ps(c, k.basis[2][j]));
    return _mm_add_ps(r, _mm_mul_ps(d, k.basis[3][j]));
  };
  for (uint32_t j = 0; j < 4; ++j) v[2 * j] = basis(w0, w1, w2, w3, j);
  const __m128 two = _mm_set1_ps(2.0f);
  // The recurrence of ForwardPlain unrolled; each line reads the output stored by the one before,
  // so the order is fixed.
  v[1] = _mm_mul_ps(two, basis(o0, o1, o2, o3, 0));
  v[3] = _mm_sub_ps(_mm_mul_ps(two, basis(o0, o1, o2, o3, 1)), v[1]);
  v[5] = _mm_sub_ps(_mm_mul_ps(two, basis(o0, o1, o2, o3, 2)), v[3]);
  v[7] = _mm_sub_ps(_mm_mul_ps(two, basis(o0, o1, o2, o3, 3)), v[5]);
}

// out[r + 8k] = X[k] of row r of in, for the eight rows.
void ForwardPassSse(const float* in, float* out) {
  // The transposition yields one register per column, as ForwardEightLanes expects. Output is
  // transposed, so in and out must not overlap, and a second pass restores the orientation.
  const EightPointConstants constants;
  for (uint32_t h = 0; h < 8; h += 4) {
    __m128 v[8];
    for (uint32_t c = 0; c < 8; c += 4) {
      __m128 a = _mm_loadu_ps(in + 8 * h + c), b = _mm_loadu_ps(in + 8 * (h + 1) + c);
      __m128 d = _mm_loadu_ps(in + 8 * (h + 2) + c), e = _mm_loadu_ps(in + 8 * (h + 3) + c);
      _MM_TRANSPOSE4_PS(a, b, d, e);
      v[c] = a, v[c + 1] = b, v[c + 2] = d, v[c + 3] = e;
    }
    ForwardEightLanes(v, constants);
    for (uint32_t k = 0; k < 8; ++k) _mm_storeu_ps(out + 8 * k + h, v[k]);
  }
}

void ForwardDCT8x8Sse(float* block) {
  alignas(16) float temporary[64];
  ForwardPassSse(block, temporary);
  ForwardPassSse(temporary, block);
}

inline void RotateForward(__m128& x, __m128& y, float s, float c) {
  const __m128 vs = _mm_set1_ps(s), vc = _mm_set1_ps(c);
  const __m128 a = _mm_sub_ps(_mm_mul_ps(x, vc), _mm_mul_ps(y, vs));
  const __m128 b = _mm_add_ps(_mm_mul_ps(x, vs), _mm_mul_ps(y, vc));
  x = a, y = b;
}

// The three fixed rotations of (p1, p3), (p3, p5), (p5, p7), four lanes at once.
inline void RotateChain(__m128& p1, __m128& p3, __m128& p5, __m128& p7) {
  // p3 and p5 enter the next rotation already changed, so the order is part of the transform and
  // the inverse must go from the last pair to the first.
  RotateForward(p1, p3, kLappedPairs8[0][0], kLappedPairs8[0][1]);
  RotateForward(p3, p5, kLappedPairs8[1][0], kLappedPairs8[1][1]);
  RotateForward(p5, p7, kLappedPairs8[2][0], kLappedPairs8[2][1]);
}

// ForwardLapped8x8 with the row steps on the even and odd halves of each row (the rotations on the
// odd halves transposed, four rows at a time) and the column steps on whole rows.
void ForwardLapped8x8Sse(float* b, float* rowState, float* columnState) {
  ForwardDCT8x8Sse(b);
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 even[8], odd[8];
  for (uint32_t r = 0; r < 8; ++r) {
    const __m128 lo = _mm_loadu_ps(b + 8 * r), hi = _mm_loadu_ps(b + 8 * r + 4);
    float* state = rowState + 8 * r;
    const __m128 e = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), o = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    // The odd state entries are the differences of the preceding block; they must be loaded before
    // the stores below replace them.
    const __m128 y = _mm_shuffle_ps(_mm_loadu_ps(state), _mm_loadu_ps(state + 4), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 sum = _mm_add_ps(e, o), difference = _mm_sub_ps(e, o);
    _mm_storeu_ps(state, _mm_unpacklo_ps(sum, difference));
    _mm_storeu_ps(state + 4, _mm_unpackhi_ps(sum, difference));
    even[r] = _mm_mul_ps(_mm_add_ps(sum, y), half);
    odd[r] = _mm_mul_ps(_mm_sub_ps(sum, y), half);
  }
  for (uint32_t g = 0; g < 8; g += 4) {
    // Transposed, the four registers hold columns 1, 3, 5 and 7 of four rows, the arguments
    // RotateChain takes.
    _MM_TRANSPOSE4_PS(odd[g], odd[g + 1], odd[g + 2], odd[g + 3]);
    RotateChain(odd[g], odd[g + 1], odd[g + 2], odd[g + 3]);
    _MM_TRANSPOSE4_PS(odd[g], odd[g + 1], odd[g + 2], odd[g + 3]);
  }
  __m128 rows[8][2];
  for (uint32_t r = 0; r < 8; ++r) {
    rows[r][0] = _mm_unpacklo_ps(even[r], odd[r]);
    rows[r][1] = _mm_unpackhi_ps(even[r], odd[r]);
  }
  for (uint32_t h = 0; h < 2; ++h) {
    for (uint32_t k = 0; k < 4; ++k) {
      __m128& x0 = rows[2 * k][h];
      __m128& x1 = rows[2 * k + 1][h];
      const __m128 sum = _mm_add_ps(x0, x1), difference = _mm_sub_ps(x0, x1);
      // Row pair k keeps its sums at 16k and its differences at 16k + 8; the old differences are
      // again taken before they are replaced.
      const __m128 y = _mm_loadu_ps(columnState + 16 * k + 8 + 4 * h);
      _mm_storeu_ps(columnState + 16 * k + 4 * h, sum);
      _mm_storeu_ps(columnState + 16 * k + 8 + 4 * h, difference);
      x0 = _mm_mul_ps(_mm_add_ps(sum, y), half);
      x1 = _mm_mul_ps(_mm_sub_ps(sum, y), half);
    }
    RotateChain(rows[1][h], rows[3][h], rows[5][h], rows[7][h]);
    for (uint32_t r = 0; r < 8; ++r) _mm_storeu_ps(b + 8 * r + 4 * h, rows[r][h]);
  }
}

bool UseSse() { return (ProcessorFlags & PROCESSOR_SSE) != 0; }

// The tables are there as soon as this code is linked in, and every library start refills them.
struct TableRegistration {
  // Runs during static initialisation, whose order across translation units is not fixed, so a
  // static constructor elsewhere cannot count on the tables.
  TableRegistration() {
    FillTransformTables();
    SetTransformTableInitializer(FillTransformTables);
  }
} tableRegistration;

inline void Forward(float& x, float& y, float s, float c) {
  const float a = x * c - y * s, b = x * s + y * c;
  x = a, y = b;
}

// Transpose of the rotation in Forward, which undoes it as long as s * s + c * c = 1.
inline void Inverse(float& x, float& y, float s, float c) {
  const float a = x * c + y * s, b = y * c - x * s;
  x = a, y = b;
}

}  // namespace

// Sine and cosine pairs, matching the first three that BuildRotationTable derives for degree 3.
// The first angle is atan2(1, cos(pi / 8)) = atan2(1, 0.92388), with sine 1 / sqrt(1.85355) =
// 0.73451 and cosine 0.67860.
const float kLappedPairs8[3][2] = {{0.7345100f, 0.6785980f}, {0.8874430f, 0.4609170f}, {0.9702690f, 0.2420300f}};

// Calling it again writes the same values to the same places, so the table pointers stay valid.
void FillTransformTables() {
  const long double pi = 3.14159265358979323846264338327950288L;
  cosQuarter = double(std::cos(pi / 4));
  sqrtTwo = double(2 * std::cos(pi / 4));
  float* next = cosineStorage;
  for (uint32_t i = 1; i < kMaxDegree; ++i) {
    const uint32_t n = 1u << i;
    const long double d = pi / (4 * (long double)n);
    for (uint32_t k = 0; k < n; ++k) next[k] = float(std::cos((2 * k + 1) * d));
    cosineTables[i] = next;
    next += n;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    const long double a = (2 * i + 1) * pi * 0.125L, b = i * pi * 0.125L;
    for (uint32_t j = 0; j < 4; ++j) {
      // The 0.5 gives output 0 the same half weight as in ForwardBase.
      forwardBasis[i][j] = float(std::cos(j * a) * (j == 0 ? 0.5L : 1.0L));
      inverseBasis[i][j] = float(std::cos((2 * j + 1) * b));
    }
  }
}

// The range check keeps the recursion inside the tables: degree 1 would miss the stop at 2, and 13
// would ask for table 12. Outside the range dst stays untouched and nothing is reported.
void FastDCT(float* dst, int32_t dstStride, float* src, float* work, uint32_t degree) {
  if (degree >= 2 && degree <= kMaxDegree) ForwardPlain(dst, dstStride, src, work, degree);
}
void FastDCTSse(float* dst, int32_t dstStride, float* src, float* work, uint32_t degree) {
  if (degree >= 2 && degree <= kMaxDegree) ForwardSse(dst, dstStride, src, work, degree);
}
void FastIDCT(float* dst, const float* src, int32_t srcStride, float* work, uint32_t degree) {
  if (degree >= 2 && degree <= kMaxDegree) InversePlain(dst, src, srcStride, work, degree);
}
void FastIDCTSse(float* dst, const float* src, int32_t srcStride, float* work, uint32_t degree) {
  if (degree >= 2 && degree <= kMaxDegree) InverseSse(dst, src, srcStride, work, degree);
}

// The two paths round differently, so results may differ in the last bits between processors.
void ForwardDCT(float* dst, int32_t dstStride, float* src, float* work, uint32_t degree) {
  if (UseSse()) {
    FastDCTSse(dst, dstStride, src, work, degree);
  } else {
    FastDCT(dst, dstStride, src, work, degree);
  }
}

void InverseDCT(float* dst, const float* src, int32_t srcStride, float* work, uint32_t degree) {
  if (UseSse()) {
    FastIDCTSse(dst, src, srcStride, work, degree);
  } else {
    FastIDCT(dst, src, srcStride, work, degree);
  }
}

// The four blocks are interleaved: sample j of row r of block m lies at 4 * (8r + j) + m.
// ProcessorFlags is not consulted, so that check falls to the caller.
void ForwardDCT8x8x4Sse(float* blocks, float scale) {
  alignas(16) float temporary[256];
  const EightPointConstants constants;
  const __m128 factor = _mm_set1_ps(scale);
  for (uint32_t pass = 0; pass < 2; ++pass) {
    const float* in = pass == 0 ? blocks : temporary;
    float* out = pass == 0 ? temporary : blocks;
    for (uint32_t r = 0; r < 8; ++r) {
      __m128 v[8];
      for (uint32_t j = 0; j < 8; ++j) v[j] = _mm_loadu_ps(in + 4 * (8 * r + j));
      ForwardEightLanes(v, constants);
      // Scaling waits for the second pass, so the factor is applied once rather than squared.
      if (pass == 1 && scale != 1.0f)
        for (uint32_t k = 0; k < 8; ++k) v[k] = _mm_mul_ps(v[k], factor);
      for (uint32_t k = 0; k < 8; ++k) _mm_storeu_ps(out + 4 * (r + 8 * k), v[k]);
    }
  }
}

void ForwardDCT8x8(float* block) {
  if (UseSse()) {
    ForwardDCT8x8Sse(block);
    return;
  }
  float temporary[64], work[8];
  // Each row's outputs go down a column of temporary, and the second pass turns them back. The
  // transforms destroy their input rows, which does no harm since block is rewritten in full.
  for (uint32_t r = 0; r < 8; ++r) ForwardDCT(temporary + r, 8, block + 8 * r, work, 3);
  for (uint32_t r = 0; r < 8; ++r) ForwardDCT(block + r, 8, temporary + 8 * r, work, 3);
}

// After ForwardDCT8x8 this returns 16 times the samples, 4 per dimension: a block of ones has
// first coefficient 16 and comes back as sixteens.
void InverseDCT8x8(float* block) {
  float temporary[64], work[8];
  for (uint32_t r = 0; r < 8; ++r) InverseDCT(temporary + 8 * r, block + r, 8, work, 3);
  for (uint32_t r = 0; r < 8; ++r) InverseDCT(block + 8 * r, temporary + r, 8, work, 3);
}

// Each group has seven sine and cosine pairs and two unused zeros. The result is null for a degree
// above 30 or a failed allocation; otherwise no reference is kept here and the caller holds the
// memory.
float* BuildRotationTable(uint32_t degree) {
  if (degree > 30) return nullptr;
  const uint32_t n = 1u << degree;
  uint32_t groups = 1;
  for (uint32_t m = n / 2; m >= 8; m /= 8) ++groups;
  float* table = static_cast<float*>(GlobalAllocate(size_t(groups) * 16 * sizeof(float), UVO_HEAP_ZERO_FILL));
  if (table == nullptr) return nullptr;
  const double pi = 3.141592653589;
  const double d = pi / (2.0 * n);
  uint32_t g = 0;
  // f is the index step of a chain level. Degree 8 gets three groups, for f = 2, 16 and 128;
  // degree 4 gets two, of which only f = 2 is filled.
  for (double f = 2; f < n && g < groups; f *= 8, ++g) {
    float* pairs = table + size_t(g) * 16;
    for (uint32_t i = 0; i < 7; ++i) {
      double h = 1;
      // h is the length of (1, cos(d f), ..., cos(i d f)), so the chain turns such a vector wholly
      // into its last entry. For degree 3, h goes from 1 to 0.92388 * 0.67860 + 0.73451 = 1.36145
      // = sqrt(1.85355).
      for (uint32_t j = 0; j < i; ++j) h = std::cos(d * (j + 1) * f) * double(pairs[2 * j + 1]) + double(pairs[2 * j]) * h;
      const double theta = std::atan2(h, std::cos(d * (i + 1) * f));
      pairs[2 * i] = float(std::sin(theta));
      pairs[2 * i + 1] = float(std::cos(theta));
    }
  }
  return table;
}

// Results are stored at once, so if q runs one step ahead of p, each rotation takes in the result
// of the one before.
void RotatePairs(float* p, float* q, float s, float c, int32_t step, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Forward(p[ptrdiff_t(i) * step], q[ptrdiff_t(i) * step], s, c);
}

// Turns (6, 2) into (8, 4); PairHalfSumDifference turns that back into (6, 2).
void PairSumDifference(float* v, uint32_t degree) {
  const uint32_t n = 1u << degree;
  for (uint32_t k = 0; k + 1 < n; k += 2) {
    const float a = v[k], b = v[k + 1];
    v[k] = a + b, v[k + 1] = a - b;
  }
}

void PairHalfSumDifference(float* v, uint32_t degree) {
  const uint32_t n = 1u << degree;
  for (uint32_t k = 0; k + 1 < n; k += 2) {
    const float a = v[k], b = v[k + 1];
    v[k] = (a + b) / 2, v[k + 1] = (a - b) / 2;
  }
}

// Performs the lap of ForwardLapped8x8 if both arrays went through PairSumDifference: a sum of 10
// and an earlier difference of 4 give (7, 3). Passing current as out loses the differences the
// next block needs.
void LapForward(float* out, const float* previous, const float* current, uint32_t degree) {
  const uint32_t n = 1u << degree;
  for (uint32_t k = 0; k + 1 < n; k += 2) {
    const float a = current[k], b = previous[k + 1];
    out[k] = (a + b) / 2, out[k + 1] = (a - b) / 2;
  }
}

// Undoes LapForward one block late, on arrays from PairHalfSumDifference: (7, 3) has half
// difference 2, the block before has half sum 4, and 4 + 2 and 4 - 2 restore its (6, 2).
void LapInverse(float* out, const float* previous, const float* current, uint32_t degree) {
  const uint32_t n = 1u << degree;
  for (uint32_t k = 0; k + 1 < n; k += 2) {
    const float a = previous[k], b = current[k + 1];
    out[k] = a + b, out[k + 1] = a - b;
  }
}

// Rotates the odd entries in chains of eight, then chains the last members of those at eight times
// the step. table must come from BuildRotationTable for the same degree; outside degrees 4 to 12,
// v is unchanged.
void RotateOddChainForward(float* v, const float* table, uint32_t degree) {
  if (degree < 4 || degree > kMaxDegree) return;
  const uint32_t n = 1u << degree;
  uint32_t k = n / 16, b = 2, s = 1, t = 0;
  for (;;) {
    const float* pairs = table + size_t(t) * 16;
    for (uint32_t m = 0; m < k; ++m)
      for (uint32_t j = 0; j < 7; ++j)
        Forward(v[s + j * b + 8 * b * m], v[s + (j + 1) * b + 8 * b * m], pairs[2 * j], pairs[2 * j + 1]);
    // Moves s to the end of the first chain. For degree 8: 16 chains from v[1] at step 2, then 2
    // from v[15] at step 16, then one rotation of v[127] and v[255].
    s += 7 * b, b *= 8, ++t;
    if (k <= 8) break;
    k /= 8;
  }
  const float* pairs = table + size_t(t) * 16;
  for (uint32_t j = 0; j + 2 <= k; ++j) Forward(v[s + j * b], v[s + (j + 1) * b], pairs[2 * j], pairs[2 * j + 1]);
}

void RotateOddChainInverse(float* v, const float* table, uint32_t degree) {
  if (degree < 4 || degree > kMaxDegree) return;
  const uint32_t n = 1u << degree;
  // Finds where the forward loop stopped before undoing anything: degree 8 arrives at k = 2, b =
  // 128, s = 127, t = 2.
  uint32_t k = n / 16, b = 16, s = 15, t = 1;
  while (k > 8) k /= 8, ++t, s += 7 * b, b *= 8;
  const float* top = table + size_t(t) * 16;
  // Runs from j = k - 2 down to 0; with k = 1 there is nothing to undo.
  for (uint32_t j = k - 1; j-- > 0;) Inverse(v[s + j * b], v[s + (j + 1) * b], top[2 * j], top[2 * j + 1]);
  // b, t and s stand one level too high, so they step down before use; the level with n / 16
  // chains is the last.
  while (k <= n / 16) {
    b /= 8, --t, s -= 7 * b;
    const float* pairs = table + size_t(t) * 16;
    for (uint32_t m = 0; m < k; ++m)
      for (uint32_t j = 7; j-- > 0;)
        Inverse(v[s + j * b + 8 * b * m], v[s + (j + 1) * b + 8 * b * m], pairs[2 * j], pairs[2 * j + 1]);
    k *= 8;
  }
}

// row laps with the horizontal neighbour, column with the vertical one, 64 floats each. With
// zeroed state both outputs of a pair are half its sum.
void ForwardLapped8x8(float* b, float* row, float* column) {
  if (UseSse()) {
    ForwardLapped8x8Sse(b, row, column);
    return;
  }
  ForwardDCT8x8(b);
  for (uint32_t r = 0; r < 8; ++r) {
    float* x = b + 8 * r;
    float* state = row + 8 * r;
    for (uint32_t k = 0; k < 4; ++k) {
      const float sum = x[2 * k] + x[2 * k + 1], difference = x[2 * k] - x[2 * k + 1], y = state[2 * k + 1];
      state[2 * k] = sum, state[2 * k + 1] = difference;
      x[2 * k] = (sum + y) * 0.5f;
      x[2 * k + 1] = (sum - y) * 0.5f;
    }
    for (uint32_t j = 0; j < 3; ++j) Forward(x[1 + 2 * j], x[3 + 2 * j], kLappedPairs8[j][0], kLappedPairs8[j][1]);
  }
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t c = 0; c < 8; ++c) {
      float& x0 = b[16 * k + c];
      float& x1 = b[16 * k + 8 + c];
      const float sum = x0 + x1, difference = x0 - x1, y = column[16 * k + 8 + c];
      column[16 * k + c] = sum, column[16 * k + 8 + c] = difference;
      x0 = (sum + y) * 0.5f;
      x1 = (sum - y) * 0.5f;
    }
  for (uint32_t c = 0; c < 8; ++c)
    for (uint32_t j = 0; j < 3; ++j)
      Forward(b[8 * (1 + 2 * j) + c], b[8 * (3 + 2 * j) + c], kLappedPairs8[j][0], kLappedPairs8[j][1]);
}

// Takes the forward steps backwards. Each lap yields the neighbour's pair, so the samples belong
// to the block one up and one to the left, at 16 times their size, and an extra row and column of
// blocks is needed to flush the last ones. State cannot be shared with the forward direction,
// which reads differences where this reads half sums.
void InverseLapped8x8(float* b, float* row, float* column) {
  for (uint32_t c = 0; c < 8; ++c)
    for (uint32_t j = 3; j-- > 0;)
      Inverse(b[8 * (1 + 2 * j) + c], b[8 * (3 + 2 * j) + c], kLappedPairs8[j][0], kLappedPairs8[j][1]);
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t c = 0; c < 8; ++c) {
      float& x0 = b[16 * k + c];
      float& x1 = b[16 * k + 8 + c];
      // The stored half sum of the block above must be read before this block's replaces it.
      const float y = column[16 * k + c];
      const float halfSum = (x0 + x1) * 0.5f, halfDifference = (x0 - x1) * 0.5f;
      column[16 * k + c] = halfSum, column[16 * k + 8 + c] = halfDifference;
      x0 = y + halfDifference;
      x1 = y - halfDifference;
    }
  for (uint32_t r = 0; r < 8; ++r) {
    float* x = b + 8 * r;
    float* state = row + 8 * r;
    for (uint32_t j = 3; j-- > 0;) Inverse(x[1 + 2 * j], x[3 + 2 * j], kLappedPairs8[j][0], kLappedPairs8[j][1]);
    for (uint32_t k = 0; k < 4; ++k) {
      const float y = state[2 * k];
      const float halfSum = (x[2 * k] + x[2 * k + 1]) * 0.5f, halfDifference = (x[2 * k] - x[2 * k + 1]) * 0.5f;
      state[2 * k] = halfSum, state[2 * k + 1] = halfDifference;
      x[2 * k] = y + halfDifference;
      x[2 * k + 1] = y - halfDifference;
    }
  }
  InverseDCT8x8(b);
}

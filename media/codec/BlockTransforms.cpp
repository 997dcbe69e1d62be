#include "media/codec/BlockTransforms.h"

#include <emmintrin.h>

#include <cstring>

#include "base/Processor.h"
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

// Pairs (T[r][2m], T[r][2m + 1]) for r = 4h .. 4h + 3: the multipliers of coefficient pair m in a
// pass along the rows; and the same pairs in every 32-bit lane, the multipliers of rows 2m and
// 2m + 1 towards output row r in a pass down the columns.
struct PairTable {
  alignas(16) int16_t v[4][2][8];
  alignas(16) int16_t column[8][4][8];
  PairTable() {
    for (int m = 0; m < 4; ++m)
      for (int h = 0; h < 2; ++h)
        for (int r = 0; r < 4; ++r) {
          v[m][h][2 * r] = kInverseCosineTable[4 * h + r][2 * m];
          v[m][h][2 * r + 1] = kInverseCosineTable[4 * h + r][2 * m + 1];
        }
    for (int r = 0; r < 8; ++r)
      for (int m = 0; m < 4; ++m)
        for (int l = 0; l < 4; ++l) {
          column[r][m][2 * l] = kInverseCosineTable[r][2 * m];
          column[r][m][2 * l + 1] = kInverseCosineTable[r][2 * m + 1];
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

// Along the rows: row i of the input gives the vector (sum_k in[i][k] T[r][k]) >> shift over r,
// saturated; it becomes row i of the result. Rows from `count` on are zero and stay so; with
// kPairs = 2 the coefficients from k = 4 on are zero. Sums of 32-bit lanes wrap, as the 64-bit sums
// taken modulo 2^32 do.
template <int kShift, int kPairs>
inline void RowPass(__m128i rows[8], int count) {
  const __m128i(*c)[2] = reinterpret_cast<const __m128i(*)[2]>(pairTable.v);
  for (int i = 0; i < count; ++i) {
    const __m128i x = rows[i];
    const __m128i p0 = _mm_shuffle_epi32(x, 0x00), p1 = _mm_shuffle_epi32(x, 0x55);
    __m128i low = _mm_add_epi32(_mm_madd_epi16(p0, c[0][0]), _mm_madd_epi16(p1, c[1][0]));
    __m128i high = _mm_add_epi32(_mm_madd_epi16(p0, c[0][1]), _mm_madd_epi16(p1, c[1][1]));
    if (kPairs == 4) {
      const __m128i p2 = _mm_shuffle_epi32(x, 0xAA), p3 = _mm_shuffle_epi32(x, 0xFF);
      low = _mm_add_epi32(low, _mm_add_epi32(_mm_madd_epi16(p2, c[2][0]), _mm_madd_epi16(p3, c[3][0])));
      high = _mm_add_epi32(high, _mm_add_epi32(_mm_madd_epi16(p2, c[2][1]), _mm_madd_epi16(p3, c[3][1])));
    }
    rows[i] = _mm_packs_epi32(_mm_srai_epi32(low, kShift), _mm_srai_epi32(high, kShift));
  }
}

// Down the columns: output row r is (sum_i T[r][i] in[i]) >> shift, lane by lane, saturated; only
// the first 2 kPairs input rows enter (the others are zero).
template <int kShift, int kPairs>
inline void ColumnPass(const __m128i in[8], __m128i out[8]) {
  const __m128i(*c)[4] = reinterpret_cast<const __m128i(*)[4]>(pairTable.column);
  __m128i low[kPairs], high[kPairs];
  for (int m = 0; m < kPairs; ++m) {
    low[m] = _mm_unpacklo_epi16(in[2 * m], in[2 * m + 1]);
    high[m] = _mm_unpackhi_epi16(in[2 * m], in[2 * m + 1]);
  }
  for (int r = 0; r < 8; ++r) {
    __m128i sumLow = _mm_madd_epi16(low[0], c[r][0]), sumHigh = _mm_madd_epi16(high[0], c[r][0]);
    for (int m = 1; m < kPairs; ++m) {
      sumLow = _mm_add_epi32(sumLow, _mm_madd_epi16(low[m], c[r][m]));
      sumHigh = _mm_add_epi32(sumHigh, _mm_madd_epi16(high[m], c[r][m]));
    }
    out[r] = _mm_packs_epi32(_mm_srai_epi32(sumLow, kShift), _mm_srai_epi32(sumHigh, kShift));
  }
}

template <int kShift>
inline void ColumnPass(const __m128i in[8], __m128i out[8], int pairs) {
  switch (pairs) {
    case 1: ColumnPass<kShift, 1>(in, out); break;
    case 2: ColumnPass<kShift, 2>(in, out); break;
    case 3: ColumnPass<kShift, 3>(in, out); break;
    default: ColumnPass<kShift, 4>(in, out); break;
  }
}

// The rows of the 8 x 8 block, the reduced form keeping only the top-left 4 x 4.
inline void LoadRows(const int16_t* block, uint32_t flags, __m128i rows[8]) {
  const __m128i* p = reinterpret_cast<const __m128i*>(block);
  if ((flags & kBlockTransformReduced) != 0) {
    const __m128i keep = _mm_set_epi32(0, 0, -1, -1);
    for (int i = 0; i < 4; ++i) rows[i] = _mm_and_si128(_mm_loadu_si128(p + i), keep);
    for (int i = 4; i < 8; ++i) rows[i] = _mm_setzero_si128();
  } else {
    for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(p + i);
  }
}

// The two-dimensional transform of the rows of a block: along the rows first, then down the
// columns, so the result comes out in rows. Quantised blocks end in rows of zeros, and often have no
// coefficients right of the fourth column: both passes skip what is zero.
template <int kFirst, int kSecond>
void FixedTransform(__m128i rows[8]) {
  int count = 8;
  while (count > 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(rows[count - 1], _mm_setzero_si128())) == 0xFFFF) --count;
  if (count == 0) return;
  __m128i any = rows[0];
  for (int i = 1; i < count; ++i) any = _mm_or_si128(any, rows[i]);
  if (_mm_cvtsi128_si64(_mm_unpackhi_epi64(any, any)) == 0) {
    RowPass<kFirst, 2>(rows, count);
  } else {
    RowPass<kFirst, 4>(rows, count);
  }
  ColumnPass<kSecond>(rows, rows, (count + 1) / 2);
}

inline void StoreRows(int16_t* block, const __m128i rows[8]) {
  __m128i* p = reinterpret_cast<__m128i*>(block);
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

// Eight 16-bit values as two vectors of four 32-bit ones.
struct Wide {
  __m128i low, high;
};
inline Wide Widen(__m128i v) { return {_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)}; }
inline __m128i Narrow(const Wide& w) { return _mm_packs_epi32(w.low, w.high); }

// (a x + b y) >> shift for 16-bit x and y, given interleaved (the low and high halves of the
// unpacked pair): the sums of two products fit 32 bits exactly.
template <int kShift>
inline Wide PairSum(__m128i low, __m128i high, int16_t a, int16_t b) {
  const __m128i c = _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
  return {_mm_srai_epi32(_mm_madd_epi16(low, c), kShift), _mm_srai_epi32(_mm_madd_epi16(high, c), kShift)};
}

// The exact products c x of eight 16-bit values, times 2^kScale modulo 2^32.
template <int kScale>
inline Wide Product(__m128i x, int16_t c) {
  const __m128i k = _mm_set1_epi16(c);
  const __m128i low = _mm_mullo_epi16(x, k), high = _mm_mulhi_epi16(x, k);
  return {_mm_slli_epi32(_mm_unpacklo_epi16(low, high), kScale), _mm_slli_epi32(_mm_unpackhi_epi16(low, high), kScale)};
}

// c x modulo 2^32 on 32-bit lanes for 0 <= c < 2^16: with x = 2^16 h + l, the product is l c (its
// low half from the low product, its high half from the unsigned high product) plus 2^16 times the
// low half of h c.
inline __m128i LaneProduct(__m128i x, uint16_t c) {
  const __m128i k = _mm_set1_epi16(int16_t(c));
  return _mm_add_epi32(_mm_mullo_epi16(x, k), _mm_slli_epi32(_mm_mulhi_epu16(x, k), 16));
}

template <int kShift>
inline __m128i SumShift(__m128i x, __m128i y) { return _mm_srai_epi32(_mm_add_epi32(x, y), kShift); }
template <int kShift>
inline __m128i DifferenceShift(__m128i x, __m128i y) { return _mm_srai_epi32(_mm_sub_epi32(x, y), kShift); }

// The three rotations on rows 1, 3, 5 and 7 of r (eight lanes each), with the shifts of the
// vertical or the horizontal pass. The vertical pass scales rows 1 and 3 by 16 first. Every sum is
// taken modulo 2^32.
template <bool kVertical>
[[gnu::always_inline]] inline void Rotations(__m128i r[8]) {
  constexpr int kFirst = kVertical ? 11 : 15, kLast = kVertical ? 13 : 15, kOut = kVertical ? 17 : 15;
  constexpr int kScale = kVertical ? 4 : 0;
  const __m128i low57 = _mm_unpacklo_epi16(r[5], r[7]), high57 = _mm_unpackhi_epi16(r[5], r[7]);
  const Wide t = PairSum<kFirst>(low57, high57, 7931, 31794);
  r[7] = Narrow(PairSum<kLast>(low57, high57, -31794, 7931));
  const Wide a1 = Product<kScale>(r[3], 15103), a2 = Product<kScale>(r[3], 29080);
  const Wide b1 = Product<kScale>(r[1], 22236), b2 = Product<kScale>(r[1], 24068);
  const Wide w = {SumShift<15>(a1.low, LaneProduct(t.low, 29080)), SumShift<15>(a1.high, LaneProduct(t.high, 29080))};
  r[5] = Narrow({DifferenceShift<kOut>(LaneProduct(t.low, 15103), a2.low),
                 DifferenceShift<kOut>(LaneProduct(t.high, 15103), a2.high)});
  r[1] = Narrow(
      {SumShift<kOut>(b1.low, LaneProduct(w.low, 24068)), SumShift<kOut>(b1.high, LaneProduct(w.high, 24068))});
  r[3] = Narrow({DifferenceShift<kOut>(LaneProduct(w.low, 22236), b2.low),
                 DifferenceShift<kOut>(LaneProduct(w.high, 22236), b2.high)});
}

// Butterflies of rows 2p and 2p + 1 with the state rows 2p: the state takes the sum, the rows
// prev + d and prev - d (halved in the horizontal pass); even rows scaled by 4 in the vertical one.
// The sum and the difference of each pair come exactly from one pair multiply each.
template <bool kVertical>
[[gnu::always_inline]] inline void Butterflies(__m128i r[8], __m128i state[8]) {
  constexpr int16_t kEven = kVertical ? 4 : 1;
  const __m128i add = _mm_set1_epi32(int32_t(uint32_t(uint16_t(kEven)) | 1u << 16));
  const __m128i subtract = _mm_set1_epi32(int32_t(uint32_t(uint16_t(kEven)) | 0xFFFFu << 16));
  for (int p = 0; p < 8; p += 2) {
    const __m128i low = _mm_unpacklo_epi16(r[p], r[p + 1]), high = _mm_unpackhi_epi16(r[p], r[p + 1]);
    const Wide d = {_mm_madd_epi16(low, subtract), _mm_madd_epi16(high, subtract)};
    const Wide previous = Widen(state[p]);
    Wide plus = {_mm_add_epi32(previous.low, d.low), _mm_add_epi32(previous.high, d.high)};
    Wide minus = {_mm_sub_epi32(previous.low, d.low), _mm_sub_epi32(previous.high, d.high)};
    if (!kVertical) {
      plus = {_mm_srai_epi32(plus.low, 1), _mm_srai_epi32(plus.high, 1)};
      minus = {_mm_srai_epi32(minus.low, 1), _mm_srai_epi32(minus.high, 1)};
    }
    state[p] = _mm_packs_epi32(_mm_madd_epi16(low, add), _mm_madd_epi16(high, add));
    r[p] = Narrow(plus);
    r[p + 1] = Narrow(minus);
  }
}

// Steps before the two-dimensional transform: rotations of the odd rows, un-lapping with the block
// above, rotations of the odd columns, un-lapping with the block on the left. The column steps run
// on the transposed block and state, so that every step works on eight lanes; a state held
// transposed (kColumnState) needs no transposition, and only its rows 0, 2, 4 and 6 take part. The
// block's rows are left in r.
template <bool kColumnState>
void LappedSteps(const int16_t* x, int16_t* horizontal, int16_t* vertical, __m128i r[8]) {
  __m128i v[8], h[8];
  const __m128i* px = reinterpret_cast<const __m128i*>(x);
  __m128i* pv = reinterpret_cast<__m128i*>(vertical);
  __m128i* ph = reinterpret_cast<__m128i*>(horizontal);
  // Only the even rows of the vertical state take part.
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm_loadu_si128(px + i);
    if (!kColumnState || (i & 1) == 0) h[i] = _mm_loadu_si128(ph + i);
    if ((i & 1) == 0) v[i] = _mm_loadu_si128(pv + i);
  }
  Rotations<true>(r);
  Butterflies<true>(r, v);
  Transpose8x8(r);
  if (!kColumnState) Transpose8x8(h);
  Rotations<false>(r);
  Butterflies<false>(r, h);
  Transpose8x8(r);
  if (!kColumnState) Transpose8x8(h);
  for (int i = 0; i < 8; ++i) {
    if (!kColumnState || (i & 1) == 0) _mm_storeu_si128(ph + i, h[i]);
    if ((i & 1) == 0) _mm_storeu_si128(pv + i, v[i]);
  }
}

template <bool kColumnState>
void LappedFixed(int16_t* block, int16_t* horizontal, int16_t* vertical, uint32_t flags) {
  __m128i rows[8];
  LappedSteps<kColumnState>(block, horizontal, vertical, rows);
  if ((flags & kBlockTransformReduced) != 0) {
    const __m128i keep = _mm_set_epi32(0, 0, -1, -1);
    for (int i = 0; i < 4; ++i) rows[i] = _mm_and_si128(rows[i], keep);
    for (int i = 4; i < 8; ++i) rows[i] = _mm_setzero_si128();
  }
  FixedTransform<16, 17>(rows);
  StoreRows(block, rows);
}

template <bool kColumnState>
void LappedFloat(int16_t* block, int16_t* horizontal, int16_t* vertical) {
  __m128i rows[8];
  LappedSteps<kColumnState>(block, horizontal, vertical, rows);
  StoreRows(block, rows);
  FloatTransform(block, 0.03125f);
}

}  // namespace

void InverseDCTBlockFixed(int16_t* block, uint32_t flags) {
  __m128i rows[8];
  LoadRows(block, flags, rows);
  FixedTransform<14, 16>(rows);
  StoreRows(block, rows);
}

void InverseDCTBlockFloat(int16_t* block) { FloatTransform(block, 0.25f); }

void InverseLOTBlockFixed(int16_t* block, int16_t* horizontal, int16_t* vertical, uint32_t flags) {
  LappedFixed<false>(block, horizontal, vertical, flags);
}

void InverseLOTBlockFloat(int16_t* block, int16_t* horizontal, int16_t* vertical) {
  LappedFloat<false>(block, horizontal, vertical);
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

void InverseLOTBlockColumnState(int16_t* block, int16_t* horizontalColumns, int16_t* vertical, uint32_t flags) {
  if (UseFixed()) {
    LappedFixed<true>(block, horizontalColumns, vertical, flags);
  } else {
    LappedFloat<true>(block, horizontalColumns, vertical);
  }
}

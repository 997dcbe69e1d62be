// The lossy code of the raster encoder: 16 x 16 macroblocks fetched with a border of one 8 x 8 region
// on every side, converted to luminance and colour differences, transformed by the block cosine or
// the lapped transform, quantised by zigzag position with a per-macroblock scale and a dead zone, and
// written in the order the decoder reads: header, tables, parameters, coefficients.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Processor.h"
#include "media/HuffmanTree.h"
#include "media/SampleKernels.h"
#include "media/ZAFTUEncoder.h"
#include "media/codec/Transforms.h"

namespace {

// Lapped-state slots of a block, as the decoder numbers them: the row state by block row within
// the channel, the column state by block column.
struct StateSlots {
  uint32_t row, column;
};

StateSlots SlotsOf(uint32_t b, bool half) {
  if (half && b == 4) return {2, 2};
  if (half && b == 5) return {4, 4};
  const uint32_t plane = half && b >= 6 ? 3 : b / 4;
  const uint32_t quadrant = half && b >= 6 ? b - 6 : b % 4;
  return {2 * plane + quadrant / 2, 2 * plane + quadrant % 2};
}

// The table of a block: 1 for the colour differences, 0 for luminance and alpha.
uint32_t KindOf(uint32_t b, bool half, uint32_t channels) {
  if (channels < 3) return 0;
  if (half) return b == 4 || b == 5 ? 1 : 0;
  return b / 4 == 1 || b / 4 == 2 ? 1 : 0;
}

// A step from a multiplier: 256 for nothing, else its rounded inverse within 1..256.
int32_t StepOf(float q) {
  if (q <= 0.0001f) return 256;
  int32_t t = RoundFloatToInt(1.0f / q);
  if (t < 1) t = 1;
  if (t > 256) t = 256;
  return t;
}

// 1 / (2^floor(e / 2) x 1.5 for odd e).
float ScaleOf(int32_t e) {
  float f = std::ldexp(1.0f, -(e >> 1));
  if ((e & 1) != 0) f /= 1.5f;
  return f;
}

}  // namespace

void ZAFTUEncoder::BuildQuantisationTables(float scale) {
  const ZAFTUEncodeParameters& p = parameters_;
  const float levels[2][3] = {{scale * p.yScale, scale * p.yMiddle, scale * p.yHigh},
                              {scale * p.cScale, scale * p.cMiddle, scale * p.cHigh}};
  for (uint32_t k = 0; k < 2; ++k) {
    const float a0 = levels[k][0], a1 = levels[k][1], a2 = levels[k][2];
    for (uint32_t n = 0; n < 64; ++n) {
      const uint32_t r = n / 8, c = n % 8, d = r + c;
      const float level = d <= 6 ? a0 + (a1 - a0) * std::pow(float(d) / 6.0f, 0.7f) : a1 + (a2 - a1) * float(d) / 8.0f;
      float weight = 1.0f;
      if (d != 0) {
        const float fr = float(r) / float(d), fc = float(c) / float(d);
        weight = fr * fr + fc * fc;
      }
      const int32_t t = StepOf(level * weight);
      tableBytes_[64 * k + n] = uint8_t(t - 1);
      multipliers_[64 * k + n] = 1.0f / float(t);
    }
    if (frameTransformation_ != ZAFImageInfoHeader::kLappedTransform) continue;
    // The lapped transform's odd rows carry more energy: finer steps there.
    for (uint32_t row = 1; row < 8; row += 2)
      for (uint32_t c = 0; c < 8; ++c) {
        const uint32_t n = 64 * k + inverseZigZag_[8 * row + c];
        const float x = multipliers_[n] * ((c & 1) == 0 ? 1.4f : 1.75f);
        const int32_t t = StepOf(x);
        tableBytes_[n] = uint8_t(t - 1);
        multipliers_[n] = 1.0f / float(t);
      }
  }
}

namespace {

// The region a missing region of the lapped grid takes its mean from, or -1 for none.
int32_t FillSource(const bool present[9], uint32_t number) {
  const uint32_t i = number / 3, j = number % 3;
  const uint32_t order[7] = {3 * i + 1, j + 3, 3 * i, j, 3 * i + 2, j + 6, 4};
  for (uint32_t k = 0; k < 7; ++k)
    if (present[order[k]]) return int32_t(order[k]);
  if (present[0] != present[8]) return present[0] ? 0 : 8;
  if (present[2] != present[6]) return present[2] ? 2 : 6;
  return -1;
}

// Eight rows of eight 4-byte pixels into the first `planes` byte planes of 64.
void SplitPixels4(const uint8_t* in, int32_t stride, uint32_t planes, uint8_t* out) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  for (uint32_t y = 0; y < 8; ++y, in += stride) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    for (uint32_t c = 0; c < planes; ++c) {
      const __m128i s = _mm_cvtsi32_si128(int32_t(8 * c));
      const __m128i words = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(a, s), mask), _mm_and_si128(_mm_srl_epi32(b, s), mask));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 64 * c + 8 * y), _mm_packus_epi16(words, words));
    }
  }
}

// 0.25 x the sum of each 2 x 2 square of an 8 x 8 block (summed in the order s0, s1, s8, s9) into a
// 4 x 4 quarter of out (row stride 8).
void BoxAverage(const float* in, float* out) {
  if ((ProcessorFlags & PROCESSOR_SSE) == 0) {
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const float* s = in + 16 * y + 2 * x;
        out[8 * y + x] = 0.25f * (s[0] + s[1] + s[8] + s[9]);
      }
    return;
  }
  const __m128 quarter = _mm_set1_ps(0.25f);
  for (uint32_t y = 0; y < 4; ++y) {
    const float* s = in + 16 * y;
    const __m128 a0 = _mm_loadu_ps(s), a1 = _mm_loadu_ps(s + 4), b0 = _mm_loadu_ps(s + 8), b1 = _mm_loadu_ps(s + 12);
    __m128 sum = _mm_add_ps(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
    sum = _mm_add_ps(sum, _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
    sum = _mm_add_ps(sum, _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_ps(out + 8 * y, _mm_mul_ps(quarter, sum));
  }
}

// Blocks of 64 floats into lanes (value n of block l at 4n + l); lanes past `lanes` are zero.
void InterleaveBlocks(const float* const in[4], uint32_t lanes, float* out) {
  for (uint32_t n = 0; n < 64; n += 4) {
    __m128 r[4];
    for (uint32_t l = 0; l < 4; ++l) r[l] = l < lanes ? _mm_loadu_ps(in[l] + n) : _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    for (uint32_t i = 0; i < 4; ++i) _mm_storeu_ps(out + 4 * (n + i), r[i]);
  }
}

// The fixed rotations' sines and cosines in every lane.
struct Rotations {
  __m128 s[3], c[3];
  Rotations() {
    for (uint32_t j = 0; j < 3; ++j) s[j] = _mm_set1_ps(kLappedPairs8[j][0]), c[j] = _mm_set1_ps(kLappedPairs8[j][1]);
  }
};

// (x, y) becomes (x c - y s, x s + y c), four lanes at once.
inline __attribute__((always_inline)) void Rotate(__m128& x, __m128& y, __m128 s, __m128 c) {
  const __m128 a = _mm_sub_ps(_mm_mul_ps(x, c), _mm_mul_ps(y, s));
  const __m128 b = _mm_add_ps(_mm_mul_ps(x, s), _mm_mul_ps(y, c));
  x = a, y = b;
}

// The three rotations of the odd values of a line of eight.
inline __attribute__((always_inline)) void RotateOdd(__m128 v[8], const Rotations& k) {
  Rotate(v[1], v[3], k.s[0], k.c[0]);
  Rotate(v[3], v[5], k.s[1], k.c[1]);
  Rotate(v[5], v[7], k.s[2], k.c[2]);
}

// The butterflies of a line of eight against the differences its neighbour left in the state
// (pair k's slot `stride` floats after pair k - 1's): the lanes of a chained group take them from
// the lane kStep before, the first kStep lanes from the state, the lanes of a pair from the state
// alone. The state keeps this line's differences.
template <int kStep>
inline __attribute__((always_inline)) void LapLine(__m128 v[8], float* state, uint32_t stride, bool chained) {
  const __m128 half = _mm_set1_ps(0.5f);
  for (uint32_t k = 0; k < 4; ++k) {
    float* slot = state + stride * k;
    const __m128 sum = _mm_add_ps(v[2 * k], v[2 * k + 1]), difference = _mm_sub_ps(v[2 * k], v[2 * k + 1]);
    const __m128 previous = _mm_loadu_ps(slot);
    __m128 y = previous;
    if (chained) {
      if (kStep == 1) {
        y = _mm_shuffle_ps(previous, difference, _MM_SHUFFLE(2, 0, 3, 1));
        y = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 1, 2, 0));
      } else {
        y = _mm_shuffle_ps(previous, difference, _MM_SHUFFLE(1, 0, 3, 2));
      }
    }
    _mm_storeu_ps(slot, difference);
    v[2 * k] = _mm_mul_ps(_mm_add_ps(sum, y), half);
    v[2 * k + 1] = _mm_mul_ps(_mm_sub_ps(sum, y), half);
  }
}

// The steps of ForwardLapped8x8 after its cosine transform, on a lane group, each row and then each
// column held in registers, the result multiplied by scale. Only the differences of the states are
// ever read back, so the states keep those (row r's pair k at 4 (8r + 2k + 1), column c's pair k at
// 4 (16k + 8 + c)). The lanes of a chained group are the quadrants of one channel: each takes its
// row difference from the block on its left (the lane before, or the last macroblock's) and its
// column difference from the block above; the lanes of a pair are separate blocks.
void LappedStepsLanes(float* x, float* row, float* column, bool chained, float scale) {
  const Rotations rotations;
  __m128 v[8];
  for (uint32_t r = 0; r < 8; ++r) {
    float* line = x + 32 * r;
    for (uint32_t j = 0; j < 8; ++j) v[j] = _mm_loadu_ps(line + 4 * j);
    LapLine<1>(v, row + 4 * (8 * r + 1), 8, chained);
    RotateOdd(v, rotations);
    for (uint32_t j = 0; j < 8; ++j) _mm_storeu_ps(line + 4 * j, v[j]);
  }
  const __m128 factor = _mm_set1_ps(scale);
  for (uint32_t c = 0; c < 8; ++c) {
    float* line = x + 4 * c;
    for (uint32_t j = 0; j < 8; ++j) v[j] = _mm_loadu_ps(line + 32 * j);
    LapLine<2>(v, column + 4 * (8 + c), 64, chained);
    RotateOdd(v, rotations);
    for (uint32_t j = 0; j < 8; ++j) _mm_storeu_ps(line + 32 * j, _mm_mul_ps(v[j], factor));
  }
}

}  // namespace

void ZAFTUEncoder::ReadRegion(PixelReader reader, uint32_t x0, uint32_t y0, uint8_t* out) {
  const uint32_t width = uint32_t(info_.width), height = info_.AbsoluteHeight();
  const uint32_t d = channels_;
  const uint8_t* const start = source_;
  clippedWidth_ = width - x0 < 8 ? width - x0 : 8;
  clippedHeight_ = height - y0 < 8 ? height - y0 : 8;
  source_ = start + intptr_t(sourceStride_) * intptr_t(y0) + intptr_t(x0) * sourceBytes_;
  // A whole region of the common depths is split into planes directly.
  if (clippedWidth_ == 8 && clippedHeight_ == 8) {
    if ((reader == &ReadBytes<4, 3> || reader == &ReadBytes<4, 4>) && (ProcessorFlags & PROCESSOR_SSE) != 0) {
      SplitPixels4(source_, sourceStride_, d, out);
      source_ = start;
      return;
    }
    if (reader == &ReadGrey8) {
      for (uint32_t y = 0; y < 8; ++y) std::memcpy(out + 8 * y, source_ + intptr_t(sourceStride_) * y, 8);
      source_ = start;
      return;
    }
  }
  std::memset(block_, 0, blockSamples_);
  reader(*this);
  source_ = start;
  // A partly visible region repeats its last visible column to the right, then its last row down.
  for (uint32_t c = 0; c < d; ++c) {
    uint8_t* plane = block_ + 64 * c;
    for (uint32_t y = 0; y < clippedHeight_; ++y)
      for (uint32_t x = clippedWidth_; x < 8; ++x) plane[8 * y + x] = plane[8 * y + clippedWidth_ - 1];
    for (uint32_t y = clippedHeight_; y < 8; ++y) std::memcpy(plane + 8 * y, plane + 8 * (clippedHeight_ - 1), 8);
  }
  std::memcpy(out, block_, blockSamples_);
}

void ZAFTUEncoder::FetchMacroBlock(PixelReader reader, uint32_t row, uint32_t column, bool difference) {
  const uint32_t width = uint32_t(info_.width), height = info_.AbsoluteHeight();
  const uint32_t d = channels_, regionFloats = 64 * d;
  const bool lapped = frameTransformation_ == ZAFImageInfoHeader::kLappedTransform;
  // The coding blocks come from four regions (and the box-averaged colour differences from the
  // macroblock's own four); the lapped transform fills a missing one with the mean of another.
  const bool half = info_.sampling == ZAFImageInfoHeader::kHalfSampling && d >= 3;
  const uint32_t quadrantRegions = lapped ? 0x01Bu : 0x1B0u;
  // Regions whose luminance (and alpha) and whose colour differences are coded.
  const uint32_t luminance = quadrantRegions, colour = half ? 0x1B0u : d >= 3 ? quadrantRegions : 0u;
  const uint32_t used = luminance | colour;
  bool present[9];
  for (uint32_t number = 0; number < 9; ++number) {
    const int64_t x0 = int64_t(column) * 16 - 8 + 8 * (number % 3), y0 = int64_t(row) * 16 - 8 + 8 * (number / 3);
    present[number] = x0 >= 0 && y0 >= 0 && x0 < int64_t(width) && y0 < int64_t(height);
  }
  int32_t source[9];
  uint32_t read = 0;
  for (uint32_t number = 0; number < 9; ++number) {
    source[number] = -1;
    if ((used >> number & 1) == 0) continue;
    if (present[number]) {
      read |= 1u << number;
    } else if (lapped) {
      source[number] = FillSource(present, number);
      if (source[number] >= 0) read |= 1u << source[number];
    }
  }
  for (uint32_t number = 0; number < 9; ++number)
    if ((read >> number & 1) != 0)
      ReadRegion(reader, column * 16 - 8 + 8 * (number % 3), row * 16 - 8 + 8 * (number / 3),
                 regionBytes_ + size_t(number) * regionFloats);
  for (uint32_t number = 0; number < 9; ++number) {
    if ((used >> number & 1) == 0) continue;
    float* out = regions_ + size_t(number) * regionFloats;
    if (present[number]) {
      const uint8_t* in = regionBytes_ + size_t(number) * regionFloats;
      uint32_t c = 0;
      if (d >= 3) {
        float* y = (luminance >> number & 1) != 0 ? out : nullptr;
        float* u = (colour >> number & 1) != 0 ? out + 64 : nullptr;
        float* v = u != nullptr ? out + 128 : nullptr;
        if (difference) {
          const int8_t* s = reinterpret_cast<const int8_t*>(in);
          ColourTransformForwardInt8(y, u, v, s, s + 64, s + 128, 64);
        } else {
          ColourTransformForwardUInt8(y, u, v, in, in + 64, in + 128, 64);
        }
        c = 3;
      }
      if (c >= d || (luminance >> number & 1) == 0) continue;
      if (difference) {
        Int8ToFloatSamples(out + 64 * c, reinterpret_cast<const int8_t*>(in) + 64 * c, 64 * (d - c));
      } else {
        UInt8ToFloatSamples(out + 64 * c, in + 64 * c, 64 * (d - c));
      }
      continue;
    }
    if (source[number] < 0) {
      std::memset(out, 0, regionFloats * sizeof(float));
      continue;
    }
    // Each channel's mean (the sum of 64 bytes is exact in a float), the colour transform applied
    // to it as to every sample of the region.
    const uint8_t* in = regionBytes_ + size_t(source[number]) * regionFloats;
    float mean[4];
    for (uint32_t c = 0; c < d; ++c) {
      uint32_t sum = 0;
      for (uint32_t k = 0; k < 64; ++k) sum += in[64 * c + k];
      mean[c] = float(sum) / 64.0f;
    }
    if (d >= 3) ColourTransformForward(mean, mean + 1, mean + 2, 1);
    for (uint32_t c = 0; c < d; ++c)
      for (uint32_t k = 0; k < 64; ++k) out[64 * c + k] = mean[c];
  }
  // The coding blocks: four quadrants per channel, or one box-averaged block per colour difference.
  static constexpr uint8_t kCosineRegions[4] = {4, 5, 7, 8}, kLappedRegions[4] = {0, 1, 3, 4};
  const uint8_t* quadrants = lapped ? kLappedRegions : kCosineRegions;
  if (lanes_) {
    // Interleaved by lane group: a channel's four quadrants, or the two colour differences.
    alignas(16) float chroma[2][64];
    for (uint32_t g = 0; g < laneGroupCount_; ++g) {
      const LaneGroup& group = laneGroups_[g];
      const float* in[4];
      if (group.lanes == 2) {
        for (uint32_t c = 1; c < 3; ++c)
          for (uint32_t q = 0; q < 4; ++q)
            BoxAverage(regions_ + size_t(kCosineRegions[q]) * regionFloats + 64 * c,
                       chroma[c - 1] + 32 * (q / 2) + 4 * (q % 2));
        in[0] = chroma[0], in[1] = chroma[1];
      } else {
        for (uint32_t q = 0; q < 4; ++q) in[q] = regions_ + size_t(quadrants[q]) * regionFloats + 64 * group.channel;
      }
      InterleaveBlocks(in, group.lanes, coding_ + 256 * g);
    }
    return;
  }
  float* out = coding_;
  for (uint32_t c = 0; c < d; ++c) {
    if (half && (c == 1 || c == 2)) {
      for (uint32_t q = 0; q < 4; ++q)
        BoxAverage(regions_ + size_t(kCosineRegions[q]) * regionFloats + 64 * c, out + 32 * (q / 2) + 4 * (q % 2));
      out += 64;
      continue;
    }
    for (uint32_t q = 0; q < 4; ++q, out += 64)
      std::memcpy(out, regions_ + size_t(quadrants[q]) * regionFloats + 64 * c, 64 * sizeof(float));
  }
}

void ZAFTUEncoder::ClearLappedStates(bool columns) {
  std::memset(rowState_, 0, kLappedStateFloats * sizeof(float));
  if (columns) std::memset(columnState_, 0, size_t(blocksAcross_) * kLappedStateFloats * sizeof(float));
}

void ZAFTUEncoder::TransformMacroBlock(uint32_t column) {
  const uint32_t count = blocksPerMacroBlock_;
  if (lanes_) {
    const bool lapped = frameTransformation_ == ZAFImageInfoHeader::kLappedTransform;
    for (uint32_t g = 0; g < laneGroupCount_; ++g) {
      float* x = coding_ + 256 * g;
      if (!lapped) {
        ForwardDCT8x8x4Sse(x, 0.25f);
        continue;
      }
      ForwardDCT8x8x4Sse(x);
      LappedStepsLanes(x, rowState_ + 256 * g, columnState_ + size_t(column) * kLappedStateFloats + 256 * g,
                       laneGroups_[g].lanes == 4, 0.25f);
    }
    return;
  }
  const bool half = info_.sampling == ZAFImageInfoHeader::kHalfSampling && channels_ >= 3;
  const bool lapped = frameTransformation_ == ZAFImageInfoHeader::kLappedTransform;
  for (uint32_t b = 0; b < count; ++b) {
    float* block = coding_ + 64 * b;
    if (lapped) {
      const StateSlots slots = SlotsOf(b, half);
      ForwardLapped8x8(block, rowState_ + 64 * slots.row,
                       columnState_ + size_t(column) * kLappedStateFloats + 64 * slots.column);
    } else {
      ForwardDCT8x8(block);
    }
  }
  ScaleFloats(coding_, 0.25f, count * 64);
}

namespace {

// The dead-zone mode and limit of a block from its statistics (DC, mean of the first two AC, means of
// the low and high zigzag ranges), starting from its kind's; *adjustment takes its kind's change.
void ChooseDeadZone(float dc, float a, float low, float high, bool cosine, bool predicted, int32_t* m, int32_t* l,
                    int32_t* adjustment) {
  if (4.0f * high <= low && 64.0f * low <= dc) {
    if (cosine && *m > 0) --*m;
  } else if (2.0f * high > low) {
    if (predicted) {
      if (3.0f * low > dc) {
        *m /= 2;
        *l = (*l + 64) / 2;
      }
    } else if (8.0f * low > dc || (8.0f * a >= dc && 3.0f * low > a)) {
      *m /= 2;
      *l = 64;
      *adjustment -= 2;
    } else if (16.0f * low > dc || (16.0f * a >= dc && 3.0f * low > a)) {
      if (*m > 0) --*m;
      *l = (*l + 64) / 2;
      *adjustment -= 1;
    }
  }
  *l = *l > 64 ? 64 : *l < 0 ? 0 : *l;
}

// The exponent of a kind once m, the largest magnitude at its starting scale, is known.
int32_t NormaliseExponent(int32_t e, float m) {
  if (m <= 128.0f) return e;
  if (m <= 192.0f) return e + 1;
  while (m > 128.0f) {
    m /= 2.0f;
    e += 2;
  }
  return m < 96.0f ? e - 1 : e;
}

// DC prediction within each group of four blocks of one channel (the single colour-difference
// blocks of the half sampling have none).
void PredictDc(int8_t* symbols, uint32_t count, bool fullSampling) {
  auto predict = [&](uint32_t first) {
    for (uint32_t b = first + 1; b < first + 4; ++b) symbols[b] = int8_t(uint8_t(symbols[b]) - uint8_t(symbols[first]));
  };
  predict(0);
  if (fullSampling) {
    for (uint32_t g = 4; g + 4 <= count; g += 4) predict(g);
  } else if (count == 10) {
    predict(6);
  }
}

// The sums of |z1|..|z27| and of |z28|..|z63| (z in zigzag order) of G lane groups, each summed in
// zigzag order, the groups' chains interleaved.
template <uint32_t G>
void SumMagnitudes(const float* coefficients, const uint8_t* zigZag, __m128* low, __m128* high) {
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  auto at = [&](uint32_t g, uint32_t k) { return _mm_and_ps(_mm_loadu_ps(coefficients + 256 * g + 4 * zigZag[k]), sign); };
  for (uint32_t g = 0; g < G; ++g) {
    low[g] = at(g, 1);
    high[g] = at(g, 28);
  }
  for (uint32_t i = 1; i < 36; ++i)
    for (uint32_t g = 0; g < G; ++g) {
      high[g] = _mm_add_ps(high[g], at(g, 28 + i));
      if (i < 27) low[g] = _mm_add_ps(low[g], at(g, 1 + i));
    }
}

}  // namespace

void ZAFTUEncoder::QuantiseMacroBlock(const float* coefficients, uint32_t flags, int8_t* parameters, int8_t* symbols) {
  if (lanes_) {
    QuantiseMacroBlockSse(coefficients, flags, parameters, symbols);
    return;
  }
  const ZAFTUEncodeParameters& p = parameters_;
  const uint32_t count = blocksPerMacroBlock_;
  const bool half = info_.sampling == ZAFImageInfoHeader::kHalfSampling && channels_ >= 3;
  const bool cosine = frameTransformation_ == ZAFImageInfoHeader::kCosineTransform;
  const bool predicted = (flags & kDifferenceFrame) != 0;
  const int32_t modes[2] = {p.yMode, p.cMode}, limits[2] = {p.yLimit, p.cLimit};
  int32_t adjustment[2] = {0, 0};
  float z[16][64];
  int32_t mode[16], limit[16];
  uint32_t kind[16];
  for (uint32_t b = 0; b < count; ++b) {
    const float* in = coefficients + 64 * b;
    for (uint32_t k = 0; k < 64; ++k) z[b][k] = in[zigZag_[k]];
    kind[b] = KindOf(b, half, channels_);
    const float dc = std::fabs(z[b][0]), a = (std::fabs(z[b][1]) + std::fabs(z[b][2])) / 2.0f;
    float low = 0.0f, high = 0.0f;
    for (uint32_t k = 1; k < 28; ++k) low += std::fabs(z[b][k]);
    for (uint32_t k = 28; k < 64; ++k) high += std::fabs(z[b][k]);
    mode[b] = modes[kind[b]];
    limit[b] = limits[kind[b]];
    ChooseDeadZone(dc, a, low / 27.0f, high / 36.0f, cosine, predicted, &mode[b], &limit[b], &adjustment[kind[b]]);
    MultiplyFloats(z[b], multipliers_ + 64 * kind[b], 64);
  }
  int32_t e[2];
  for (uint32_t k = 0; k < 2; ++k) {
    e[k] = 0;
    if (adjustment[k] < 0) e[k] = adjustment[k] + 1 < -4 ? -4 : adjustment[k] + 1;
    if ((frameFlags_ & kDifferenceFrame) != 0 && !predicted) e[k] = -3;
    const float f = ScaleOf(e[k]);
    float m = 0.0f;
    for (uint32_t b = 0; b < count; ++b)
      if (kind[b] == k)
        for (uint32_t n = 0; n < 64; ++n) {
          const float v = std::fabs(z[b][n] * f);
          if (v > m) m = v;
        }
    e[k] = NormaliseExponent(e[k], m);
    parameters[k] = int8_t(e[k]);
  }
  for (uint32_t b = 0; b < count; ++b) {
    float* v = z[b];
    ScaleFloats(v, ScaleOf(e[kind[b]]), 64);
    if (mode[b] != 0) {
      float threshold = 0.6f * float(mode[b]);
      if (predicted) {
        for (uint32_t k = 0; k < 3; ++k)
          if (std::fabs(v[k]) < 0.7f) {
            v[k] = 0.0f;
            break;
          }
        threshold += 0.6f;
      }
      for (uint32_t k = 3; k < 8; ++k) {
        if (std::fabs(v[k]) < threshold) v[k] = 0.0f;
        threshold += 0.8f * float(mode[b]) / 64.0f;
      }
    }
    for (uint32_t k = uint32_t(limit[b]); k < 64; ++k) v[k] = 0.0f;
    int8_t bytes[64];
    FloatToInt8Samples(bytes, v, 64);
    for (uint32_t k = 0; k < 64; ++k) symbols[k * count + b] = bytes[k];
  }
  if (cosine) PredictDc(symbols, count, info_.sampling == ZAFImageInfoHeader::kFullSampling);
}

// The same decisions on the lane groups, four blocks of one kind in the lanes of each vector: every
// statistic summed lane by lane in the order above, the thresholds and limits as lane masks.
void ZAFTUEncoder::QuantiseMacroBlockSse(const float* coefficients, uint32_t flags, int8_t* parameters,
                                         int8_t* symbols) {
  const ZAFTUEncodeParameters& p = parameters_;
  const uint32_t count = blocksPerMacroBlock_;
  const bool cosine = frameTransformation_ == ZAFImageInfoHeader::kCosineTransform;
  const bool predicted = (flags & kDifferenceFrame) != 0;
  const int32_t modes[2] = {p.yMode, p.cMode}, limits[2] = {p.yLimit, p.cLimit};
  const LaneGroup* groups = laneGroups_;
  const uint32_t groupCount = laneGroupCount_;
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  auto magnitude = [&](__m128 v) { return _mm_and_ps(v, sign); };
  // The sums of every group at once: each a chain of additions in zigzag order.
  __m128 low[4], high[4];
  switch (groupCount) {
    case 1:
      SumMagnitudes<1>(coefficients, zigZag_, low, high);
      break;
    case 2:
      SumMagnitudes<2>(coefficients, zigZag_, low, high);
      break;
    case 3:
      SumMagnitudes<3>(coefficients, zigZag_, low, high);
      break;
    default:
      SumMagnitudes<4>(coefficients, zigZag_, low, high);
      break;
  }
  // The groups in zigzag order, multiplied by their table.
  alignas(16) float z[4][64][4];
  int32_t mode[16], limit[16], adjustment[2] = {0, 0};
  // The largest magnitude of each group once multiplied: scaling by a positive factor keeps the
  // order of rounded products, so it gives the largest scaled magnitude too.
  __m128 largest[4];
  for (uint32_t g = 0; g < groupCount; ++g) {
    const LaneGroup& group = groups[g];
    alignas(16) float dc[4], a[4], lows[4], highs[4];
    const float* in = coefficients + 256 * g;
    const __m128 z0 = _mm_loadu_ps(in + 4 * zigZag_[0]), z1 = _mm_loadu_ps(in + 4 * zigZag_[1]);
    const __m128 z2 = _mm_loadu_ps(in + 4 * zigZag_[2]);
    _mm_store_ps(dc, magnitude(z0));
    // Halving as a product is exact; the means over 27 and 36 stay divisions.
    _mm_store_ps(a, _mm_mul_ps(_mm_add_ps(magnitude(z1), magnitude(z2)), _mm_set1_ps(0.5f)));
    _mm_store_ps(lows, _mm_div_ps(low[g], _mm_set1_ps(27.0f)));
    _mm_store_ps(highs, _mm_div_ps(high[g], _mm_set1_ps(36.0f)));
    for (uint32_t lane = 0; lane < group.lanes; ++lane) {
      const uint32_t b = group.first + lane;
      mode[b] = modes[group.kind];
      limit[b] = limits[group.kind];
      ChooseDeadZone(dc[lane], a[lane], lows[lane], highs[lane], cosine, predicted, &mode[b], &limit[b],
                     &adjustment[group.kind]);
    }
    const float* multipliers = multipliers_ + 64 * group.kind;
    __m128 m = _mm_setzero_ps();
    for (uint32_t k = 0; k < 64; ++k) {
      const __m128 v = _mm_mul_ps(_mm_loadu_ps(in + 4 * zigZag_[k]), _mm_set1_ps(multipliers[k]));
      _mm_store_ps(z[g][k], v);
      m = _mm_max_ps(m, magnitude(v));
    }
    largest[g] = m;
  }
  int32_t e[2];
  for (uint32_t k = 0; k < 2; ++k) {
    e[k] = 0;
    if (adjustment[k] < 0) e[k] = adjustment[k] + 1 < -4 ? -4 : adjustment[k] + 1;
    if ((frameFlags_ & kDifferenceFrame) != 0 && !predicted) e[k] = -3;
    __m128 m = _mm_setzero_ps();
    for (uint32_t g = 0; g < groupCount; ++g)
      if (groups[g].kind == k) m = _mm_max_ps(m, largest[g]);
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    e[k] = NormaliseExponent(e[k], _mm_cvtss_f32(m) * ScaleOf(e[k]));
    parameters[k] = int8_t(e[k]);
  }
  for (uint32_t g = 0; g < groupCount; ++g) {
    const LaneGroup& group = groups[g];
    const __m128 f = _mm_set1_ps(ScaleOf(e[group.kind]));
    // Per lane: the threshold and its step (nothing is cleared where the mode is 0) and the limit.
    alignas(16) float threshold[4] = {}, step[4] = {};
    alignas(16) int32_t active[4] = {}, limitLanes[4] = {};
    for (uint32_t lane = 0; lane < group.lanes; ++lane) {
      const uint32_t b = group.first + lane;
      active[lane] = mode[b] != 0 ? -1 : 0;
      threshold[lane] = 0.6f * float(mode[b]);
      if (predicted) threshold[lane] += 0.6f;
      step[lane] = 0.8f * float(mode[b]) / 64.0f;
      limitLanes[lane] = limit[b];
    }
    const __m128 on = _mm_load_ps(reinterpret_cast<const float*>(active));
    const __m128i limitVector = _mm_load_si128(reinterpret_cast<const __m128i*>(limitLanes));
    // Scaled, and cleared from the block's limit on.
    auto scaled = [&](uint32_t k) {
      const __m128 kept = _mm_castsi128_ps(_mm_cmpgt_epi32(limitVector, _mm_set1_epi32(int32_t(k))));
      return _mm_and_ps(_mm_mul_ps(_mm_load_ps(z[g][k]), f), kept);
    };
    alignas(16) int8_t bytes[64][4];
    auto store = [&](uint32_t k, __m128 a, __m128 b, __m128 c, __m128 d) {
      const __m128i low = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
      const __m128i high = _mm_packs_epi32(_mm_cvtps_epi32(c), _mm_cvtps_epi32(d));
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes[k]), _mm_packs_epi16(low, high));
    };
    // The dead zone touches the first eight only.
    __m128 v[8];
    for (uint32_t k = 0; k < 8; ++k) v[k] = scaled(k);
    if (predicted) {
      // The first of coefficients 0, 1 and 2 below 0.7 is cleared.
      __m128 open = on;
      for (uint32_t k = 0; k < 3; ++k) {
        const __m128 clear = _mm_and_ps(open, _mm_cmplt_ps(magnitude(v[k]), _mm_set1_ps(0.7f)));
        v[k] = _mm_andnot_ps(clear, v[k]);
        open = _mm_andnot_ps(clear, open);
      }
    }
    __m128 t = _mm_load_ps(threshold);
    const __m128 dt = _mm_load_ps(step);
    for (uint32_t k = 3; k < 8; ++k) {
      v[k] = _mm_andnot_ps(_mm_and_ps(on, _mm_cmplt_ps(magnitude(v[k]), t)), v[k]);
      t = _mm_add_ps(t, dt);
    }
    store(0, v[0], v[1], v[2], v[3]);
    store(4, v[4], v[5], v[6], v[7]);
    for (uint32_t k = 8; k < 64; k += 4) store(k, scaled(k), scaled(k + 1), scaled(k + 2), scaled(k + 3));
    int8_t* out = symbols + group.first;
    if (group.lanes == 4) {
      for (uint32_t k = 0; k < 64; ++k) std::memcpy(out + k * count, bytes[k], 4);
    } else {
      for (uint32_t k = 0; k < 64; ++k) std::memcpy(out + k * count, bytes[k], 2);
    }
  }
  if (cosine) PredictDc(symbols, count, info_.sampling == ZAFImageInfoHeader::kFullSampling);
}

int32_t ZAFTUEncoder::WriteLossyStream(ZAFTUEncodeContext* context, bool motion) {
  uint32_t word = 0x28000008u;
  if (motion) word += referenceCount_ == 2 ? 0x30000 : 0x10000;
  if ((parameters_.flags & 1) != 0) {
    word += 0x40000;
  } else if ((parameters_.flags & 2) != 0) {
    word += 0x80000;
  }
  if (frameTransformation_ == ZAFImageInfoHeader::kCosineTransform) word += 0x100;
  if (context->PutBits(word, 32) != 0 || context->PutBits(0, 1) != 0) return 1;
  tree_->Initialize();
  if (context->PrepareHuffmanEncoder(0) != 0) return 1;
  for (uint32_t k = 0; k < 128; ++k)
    if (context->EncodeHuffmanSymbol(tree_, tableBytes_[k]) != 0) return 1;
  const uint32_t grid = blocksAcross_ * blocksDown_;
  if (context->EncodeGammaBytes(parameterBytes_, 2 * grid) < 2 * grid) return 1;
  if (motion) {
    if (context->EncodeGammaBytes(motionKinds_, grid) < grid) return 1;
    if (context->EncodeGammaBytes(motionVectors_, 4 * grid) < 4 * grid) return 1;
  }
  const uint32_t symbolCount = grid * 64 * blocksPerMacroBlock_;
  if (context->EncodeBytes(symbols_, symbolCount) < symbolCount) return 1;
  return context->FinishCode() != 0 ? 1 : 0;
}

int32_t ZAFTUEncoder::EncodeLossyImage(ZAFTUEncodeContext* context, uint32_t flags) {
  const uint32_t transformation = info_.transformation;
  const bool difference = (flags & kDifferenceFrame) != 0;
  frameTransformation_ = difference ? ZAFImageInfoHeader::kCosineTransform : transformation;
  const bool lapped = frameTransformation_ == ZAFImageInfoHeader::kLappedTransform;
  const uint32_t width = uint32_t(info_.width), height = info_.AbsoluteHeight();
  if (lapped) {
    blocksAcross_ = ((width + 7) / 8 + 1) / 2 + 1;
    blocksDown_ = ((height + 7) / 8 + 1) / 2 + 1;
  } else {
    blocksAcross_ = (width + 15) / 16;
    blocksDown_ = (height + 15) / 16;
  }
  frameFlags_ = flags;
  // The motion analysis made for this frame's grid becomes its motion tables; any analysis is
  // forgotten with the frame.
  const bool motion = analysedMacroBlocks_ != 0 && motionAcross_ == blocksAcross_ && motionDown_ == blocksDown_;
  auto finish = [&](int32_t result) {
    frameTransformation_ = transformation;
    analysedMacroBlocks_ = 0;
    return result;
  };
  // Macroblocks that nothing predicts are coded as a key frame codes them.
  auto blockFlags = [&](size_t index) {
    return motion && motionKinds_[index] == kNoPrediction ? flags & ~kDifferenceFrame : flags;
  };
  const PixelReader reader = GetBlockReader(info_.formatType, int32_t(info_.bitsPerPixel), flags);
  if (reader == nullptr) return finish(1);
  const uint32_t planes = info_.bitsPerPixel == 8 ? 1 : info_.bitsPerPixel == 32 && info_.formatType == 0x04000001u ? 4 : 3;
  if (planes > channels_) return finish(1);
  const uint32_t count = blocksPerMacroBlock_, macroBlocks = blocksAcross_ * blocksDown_;
  lanes_ = (ProcessorFlags & PROCESSOR_SSE) != 0;
  const size_t floats = CodingFloats();
  const bool rateControl = parameters_.sizeFloor < parameters_.sizeCeiling;
  if (rateControl && kept_ == nullptr) {
    // Room for the larger grid of the lapped transform, whichever frame comes first.
    const uint64_t most =
        uint64_t((width + 15) / 16 + 1) * ((height + 15) / 16 + 1) * 256 * laneGroupCount_ * sizeof(float);
    if (most > (uint64_t(1) << 34)) return finish(1);
    kept_ = static_cast<float*>(GlobalAllocate(size_t(most), 0));
    if (kept_ == nullptr) return finish(1);
  }
  BuildQuantisationTables(1.0f);
  ClearLappedStates(true);
  for (uint32_t i = 0; i < blocksDown_; ++i) {
    ClearLappedStates(false);
    for (uint32_t j = 0; j < blocksAcross_; ++j) {
      FetchMacroBlock(reader, i, j, difference);
      TransformMacroBlock(j);
      const size_t index = size_t(i) * blocksAcross_ + j;
      if (rateControl) std::memcpy(kept_ + index * floats, coding_, floats * sizeof(float));
      QuantiseMacroBlock(coding_, blockFlags(index), parameterBytes_ + 2 * index, symbols_ + index * count * 64);
      if (const int32_t stop = OnEncodedBlock(i, j); stop != 0) return finish(stop);
    }
  }
  if (rateControl) {
    const float estimate = float(ZAFTUEncodeContext::EstimateGammaBytes(symbols_, macroBlocks * count * 64)) / 8.0f;
    const float floor = float(parameters_.sizeFloor), ceiling = float(parameters_.sizeCeiling);
    float r = 0.0f;
    if (estimate < floor) {
      r = std::pow(floor / estimate, 0.85f);
      if (r > 32.0f) r = 32.0f;
    } else if (estimate > ceiling) {
      r = std::pow(ceiling / estimate, 0.8f);
      if (r < 0.125f) r = 0.125f;
    }
    if (r != 0.0f) {
      BuildQuantisationTables(r);
      for (uint32_t index = 0; index < macroBlocks; ++index)
        QuantiseMacroBlock(kept_ + size_t(index) * floats, blockFlags(index), parameterBytes_ + 2 * index,
                           symbols_ + size_t(index) * count * 64);
    }
  }
  return finish(WriteLossyStream(context, motion));
}

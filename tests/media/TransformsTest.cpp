// The fast cosine transforms against their O(N^2) definitions in long double, both processor
// paths, the lapped-transform steps and rotation cascades, and the inverse block transforms of the
// lossy image code.
#include "media/codec/Transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/GlobalAllocator.h"
#include "base/Processor.h"
#include "media/codec/BlockTransforms.h"

namespace {

const long double kPi = 3.14159265358979323846264338327950288L;

using Forward = void (*)(float*, int32_t, float*, float*, uint32_t);
using Inverse = void (*)(float*, const float*, int32_t, float*, uint32_t);
struct Path {
  const char* name;
  Forward forward;
  Inverse inverse;
};
const Path kPaths[] = {{"plain", FastDCT, FastIDCT}, {"sse", FastDCTSse, FastIDCTSse}};

// cos(pi m / (2N)) for m = 0 .. 4N - 1: the angles of both definitions, taken modulo 2 pi.
std::vector<long double> Cosines(size_t n) {
  std::vector<long double> c(4 * n);
  for (size_t m = 0; m < 4 * n; ++m) c[m] = std::cos(kPi * (long double)m / (long double)(2 * n));
  return c;
}

std::vector<long double> ForwardDefinition(const std::vector<float>& x) {
  const size_t n = x.size();
  const std::vector<long double> c = Cosines(n);
  std::vector<long double> out(n);
  for (size_t k = 0; k < n; ++k) {
    long double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += x[i] * c[(2 * i + 1) * k % (4 * n)];
    out[k] = k == 0 ? sum / 2 : sum;
  }
  return out;
}

std::vector<long double> InverseDefinition(const std::vector<float>& x) {
  const size_t n = x.size();
  const std::vector<long double> c = Cosines(n);
  std::vector<long double> out(n);
  for (size_t i = 0; i < n; ++i) {
    long double sum = 0;
    for (size_t k = 0; k < n; ++k) sum += x[k] * c[(2 * i + 1) * k % (4 * n)];
    out[i] = sum;
  }
  return out;
}

std::vector<float> RandomVector(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

TEST(CosineTransforms, SmallCases) {
  for (const Path& p : kPaths) {
    float x[4] = {1, 1, 1, 1}, out[4], work[8];
    p.forward(out, 1, x, work, 2);
    EXPECT_FLOAT_EQ(out[0], 2) << p.name;
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(out[k], 0, 1e-6) << p.name;
    const float in[4] = {2, 0, 0, 0};
    p.inverse(out, in, 1, work, 2);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k], 2) << p.name;
    // A single cosine: only X[1] = N / 2.
    float c[8], wide[64];
    for (int n = 0; n < 8; ++n) c[n] = float(std::cos(kPi * (2 * n + 1) / 16));
    for (float& f : wide) f = -7;
    p.forward(wide, 8, c, work, 3);
    for (int k = 0; k < 64; ++k) {
      if (k % 8 != 0) {
        EXPECT_EQ(wide[k], -7) << p.name << " between the outputs";
      } else {
        EXPECT_NEAR(wide[k], k == 8 ? 4 : 0, 2e-6) << p.name << " " << k / 8;
      }
    }
    // Degrees 0 and 1 write nothing.
    for (uint32_t degree : {0u, 1u}) {
      float src[2] = {1, 2}, dst[2] = {-3, -3};
      p.forward(dst, 1, src, work, degree);
      p.inverse(dst, src, 1, work, degree);
      EXPECT_EQ(dst[0], -3);
      EXPECT_EQ(dst[1], -3);
    }
  }
}

// Every degree against the definition: outputs within 2e-6 x N of it for inputs in [-1, 1] (the
// outputs reach N); the two paths within the same of each other; inverse after forward N/2 x input.
TEST(CosineTransforms, EveryDegreeAgainstTheDefinition) {
  std::mt19937 rng(149);
  for (uint32_t degree = 2; degree <= 12; ++degree) {
    const size_t n = size_t(1) << degree;
    const double tolerance = 2e-6 * double(n);
    const std::vector<float> x = RandomVector(rng, n);
    const std::vector<long double> forward = ForwardDefinition(x), inverse = InverseDefinition(x);
    std::vector<float> results[2][2];
    for (int k = 0; k < 2; ++k) {
      const Path& p = kPaths[k];
      std::vector<float> src = x, out(n), work(n), back(n);
      p.forward(out.data(), 1, src.data(), work.data(), degree);
      std::vector<float> strided(2 * n, 5.0f);
      src = x;
      p.forward(strided.data(), 2, src.data(), work.data(), degree);
      const std::vector<float> in = x;
      std::vector<float> y(n);
      p.inverse(y.data(), in.data(), 1, work.data(), degree);
      EXPECT_EQ(in, x) << "the inverse's input stays";
      double worstForward = 0, worstInverse = 0, worstRoundTrip = 0;
      for (size_t i = 0; i < n; ++i) {
        worstForward = std::max(worstForward, double(std::fabs(out[i] - forward[i])));
        worstInverse = std::max(worstInverse, double(std::fabs(y[i] - inverse[i])));
        EXPECT_EQ(strided[2 * i], out[i]);
        EXPECT_EQ(strided[2 * i + 1], 5.0f);
      }
      p.inverse(back.data(), out.data(), 1, work.data(), degree);
      for (size_t i = 0; i < n; ++i)
        worstRoundTrip = std::max(worstRoundTrip, std::fabs(double(back[i]) - double(x[i]) * double(n / 2)));
      EXPECT_LE(worstForward, tolerance) << p.name << " forward, degree " << degree;
      EXPECT_LE(worstInverse, tolerance) << p.name << " inverse, degree " << degree;
      EXPECT_LE(worstRoundTrip, 2 * tolerance * double(n / 2)) << p.name << " round trip, degree " << degree;
      results[k][0] = out;
      results[k][1] = y;
    }
    for (int w = 0; w < 2; ++w)
      for (size_t i = 0; i < n; ++i) EXPECT_NEAR(results[0][w][i], results[1][w][i], tolerance) << degree;
  }
}

TEST(CosineTransforms, DispatchFollowsTheSseBit) {
  const uint32_t saved = ProcessorFlags;
  std::mt19937 rng(5);
  const std::vector<float> x = RandomVector(rng, 32);
  for (uint32_t flags : {0u, PROCESSOR_SSE}) {
    ProcessorFlags = flags;
    std::vector<float> a = x, b = x, outA(32), outB(32), work(32);
    ForwardDCT(outA.data(), 1, a.data(), work.data(), 5);
    (flags != 0 ? FastDCTSse : FastDCT)(outB.data(), 1, b.data(), work.data(), 5);
    EXPECT_EQ(outA, outB);
    InverseDCT(outA.data(), x.data(), 1, work.data(), 5);
    (flags != 0 ? FastIDCTSse : FastIDCT)(outB.data(), x.data(), 1, work.data(), 5);
    EXPECT_EQ(outA, outB);
  }
  ProcessorFlags = saved;
}

TEST(CosineTransforms, TwoDimensionalForms) {
  std::mt19937 rng(88);
  const std::vector<float> x = RandomVector(rng, 64);
  float b[64];
  std::memcpy(b, x.data(), sizeof b);
  ForwardDCT8x8(b);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      long double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int c = 0; c < 8; ++c)
          sum += x[8 * y + c] * std::cos(kPi * (2 * y + 1) * v / 16) * std::cos(kPi * (2 * c + 1) * u / 16);
      sum *= (v == 0 ? 0.5L : 1) * (u == 0 ? 0.5L : 1);
      EXPECT_NEAR(b[8 * v + u], double(sum), 1e-5) << v << " " << u;
    }
  InverseDCT8x8(b);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(b[i], 16 * x[i], 1e-4);
}

TEST(LappedSteps, RotationsAndPairs) {
  float p[4] = {1, 9, 1, 9}, q[4] = {0, 9, 0, 9};
  const float s = float(std::sin(kPi / 4)), c = float(std::cos(kPi / 4));
  RotatePairs(p, q, s, c, 2, 2);
  EXPECT_NEAR(p[0], 0.7071, 1e-4);
  EXPECT_NEAR(q[0], 0.7071, 1e-4);
  EXPECT_NEAR(p[2], 0.7071, 1e-4);
  EXPECT_EQ(p[1], 9);
  EXPECT_EQ(q[3], 9);

  std::mt19937 rng(150);
  const std::vector<float> x = RandomVector(rng, 16);
  std::vector<float> v = x;
  PairSumDifference(v.data(), 4);
  EXPECT_FLOAT_EQ(v[0], x[0] + x[1]);
  EXPECT_FLOAT_EQ(v[1], x[0] - x[1]);
  PairHalfSumDifference(v.data(), 4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(v[i], x[i], 1e-6);

  // Lapping identity: the previous block's coefficients come back one block late.
  std::vector<float> previous = RandomVector(rng, 16), current = RandomVector(rng, 16);
  std::vector<float> pPrevious = previous, pCurrent = current;
  PairSumDifference(pPrevious.data(), 4);
  PairSumDifference(pCurrent.data(), 4);
  std::vector<float> before = RandomVector(rng, 16), pBefore = before;
  PairSumDifference(pBefore.data(), 4);
  std::vector<float> q1(16), q2(16), out(16);
  LapForward(q1.data(), pBefore.data(), pPrevious.data(), 4);
  LapForward(q2.data(), pPrevious.data(), pCurrent.data(), 4);
  PairHalfSumDifference(q1.data(), 4);
  PairHalfSumDifference(q2.data(), 4);
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(q2[2 * k], pCurrent[2 * k] / 2, 1e-6);
    EXPECT_NEAR(q2[2 * k + 1], pPrevious[2 * k + 1] / 2, 1e-6);
  }
  LapInverse(out.data(), q1.data(), q2.data(), 4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], previous[i], 1e-6) << i;
}

TEST(LappedSteps, RotationTables) {
  // The fixed 8-point pairs are the table of degree 3 to about six digits.
  float* eight = BuildRotationTable(3);
  ASSERT_NE(eight, nullptr);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(eight[2 * j], kLappedPairs8[j][0], 2e-6);
    EXPECT_NEAR(eight[2 * j + 1], kLappedPairs8[j][1], 2e-6);
  }
  GlobalFree(eight);
  // For large sizes the first group tends to atan(sqrt(i + 1)).
  float* large = BuildRotationTable(12);
  ASSERT_NE(large, nullptr);
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(std::atan2(large[2 * i], large[2 * i + 1]), std::atan(std::sqrt(i + 1.0)), 2e-3) << i;
  GlobalFree(large);
}

// Which values a cascade touches: every other one stays, for D = 4 and 5 exactly the chains given.
TEST(LappedSteps, CascadesInvertAndTouchOnlyOddValues) {
  std::mt19937 rng(4);
  for (uint32_t degree = 4; degree <= 12; ++degree) {
    const size_t n = size_t(1) << degree;
    float* table = BuildRotationTable(degree);
    ASSERT_NE(table, nullptr);
    const std::vector<float> x = RandomVector(rng, n);
    std::vector<float> v = x;
    RotateOddChainForward(v.data(), table, degree);
    size_t changed = 0;
    for (size_t i = 0; i < n; i += 2) EXPECT_EQ(v[i], x[i]);
    for (size_t i = 1; i < n; i += 2) changed += v[i] != x[i];
    EXPECT_GT(changed, n / 4);
    RotateOddChainInverse(v.data(), table, degree);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(v[i], x[i], 1e-5) << degree << " " << i;
    GlobalFree(table);
  }
  // D = 4: one chain over 1..15. D = 5: two such chains, the last rotation of the second one on
  // (29, 31) with pair 6, then one rotation of (15, 31) with pair 0 of the second group.
  float* table = BuildRotationTable(5);
  std::vector<float> v(32, 0.0f);
  v[31] = 1;
  RotateOddChainForward(v.data(), table, 5);
  const float afterChain = table[13];
  EXPECT_FLOAT_EQ(v[29], -table[12]);
  EXPECT_FLOAT_EQ(v[15], -afterChain * table[16]);
  EXPECT_FLOAT_EQ(v[31], afterChain * table[17]);
  for (int i = 0; i < 29; ++i) {
    if (i != 15) {
      EXPECT_EQ(v[i], 0) << i;
    }
  }
  std::fill(v.begin(), v.end(), 0.0f);
  v[1] = 1;
  RotateOddChainForward(v.data(), table, 4);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(v[i], 0);
  EXPECT_NE(v[15], 0);
  // Degrees below 4 do nothing.
  std::vector<float> small = {1, 2, 3, 4, 5, 6, 7, 8};
  RotateOddChainForward(small.data(), table, 3);
  RotateOddChainInverse(small.data(), table, 3);
  EXPECT_EQ(small, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  GlobalFree(table);
}

TEST(LappedSteps, Lapped8x8) {
  float b[64], row[64] = {}, column[64] = {};
  for (float& f : b) f = 1;
  ForwardLapped8x8(b, row, column);
  EXPECT_NEAR(b[0], 4, 1e-4);
  EXPECT_NEAR(b[1], 2.7144, 1e-4);
  EXPECT_NEAR(b[8], 2.7144, 1e-4);
  EXPECT_NEAR(b[9], 1.8420, 1e-4);
  for (int k : {2, 4, 6})
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(b[8 * k + i], 0, 1e-5);
      EXPECT_NEAR(b[8 * i + k], 0, 1e-5);
    }
  EXPECT_NEAR(row[0], 16, 1e-5);
  EXPECT_NEAR(row[1], 16, 1e-5);
  for (int i = 2; i < 64; ++i) EXPECT_NEAR(row[i], 0, 1e-5) << i;
  // The inverse returns each block one block late, along rows and down columns.
  std::mt19937 rng(8);
  float blocks[3][3][64], coded[3][3][64];
  float rowF[64], columnF[3][64] = {}, rowI[64], columnI[3][64] = {};
  for (int i = 0; i < 3; ++i) {
    std::memset(rowF, 0, sizeof rowF);
    for (int j = 0; j < 3; ++j) {
      const std::vector<float> x = RandomVector(rng, 64);
      std::memcpy(blocks[i][j], x.data(), sizeof blocks[i][j]);
      std::memcpy(coded[i][j], x.data(), sizeof coded[i][j]);
      ForwardLapped8x8(coded[i][j], rowF, columnF[j]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::memset(rowI, 0, sizeof rowI);
    for (int j = 0; j < 3; ++j) InverseLapped8x8(coded[i][j], rowI, columnI[j]);
  }
  // The inverse of block (i, j) gives block (i - 1, j - 1), times 16 (the 8 x 8 round trip).
  const float scale = 1.0f / 16;
  for (int y = 0; y < 64; ++y) EXPECT_NEAR(coded[2][2][y] * scale, blocks[1][1][y], 1e-4) << y;
}

// The 8 x 8 forward forms under the SSE bit give, bit for bit, the SSE transform of every row and then
// every column with the lapped steps after them one pair at a time, states carried over a grid.
TEST(LappedSteps, ForwardFormsMatchTheStepByStepSsePath) {
  const uint32_t saved = ProcessorFlags;
  ProcessorFlags = PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2;
  auto dct = [](float* b) {
    float temporary[64], work[8];
    for (int r = 0; r < 8; ++r) FastDCTSse(temporary + r, 8, b + 8 * r, work, 3);
    for (int r = 0; r < 8; ++r) FastDCTSse(b + r, 8, temporary + 8 * r, work, 3);
  };
  // Butterflies of a line of eight against its neighbour's state, then the three rotations.
  auto lap = [](float* x, float* state) {
    float out[8];
    PairSumDifference(x, 3);
    LapForward(out, state, x, 3);
    std::memcpy(state, x, sizeof out);
    std::memcpy(x, out, sizeof out);
    for (int j = 0; j < 3; ++j) RotatePairs(x + 1 + 2 * j, x + 3 + 2 * j, kLappedPairs8[j][0], kLappedPairs8[j][1], 1, 1);
  };
  std::mt19937 rng(21);
  float rowA[64], rowB[64], columnA[3][64] = {}, columnB[3][64] = {};
  for (int i = 0; i < 3; ++i) {
    std::memset(rowA, 0, sizeof rowA);
    std::memset(rowB, 0, sizeof rowB);
    for (int j = 0; j < 3; ++j) {
      const std::vector<float> x = RandomVector(rng, 64);
      float a[64], b[64], c[64];
      for (int k = 0; k < 64; ++k) a[k] = b[k] = c[k] = x[k] * 255;
      ForwardDCT8x8(a);
      dct(b);
      EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << i << j;
      ForwardLapped8x8(c, rowA, columnA[j]);
      for (int r = 0; r < 8; ++r) lap(b + 8 * r, rowB + 8 * r);
      // Columns as lines: the column state holds rows 2k and 2k + 1, as a line holds its pairs.
      for (int col = 0; col < 8; ++col) {
        float line[8], state[8];
        for (int r = 0; r < 8; ++r) line[r] = b[8 * r + col], state[r] = columnB[j][8 * r + col];
        lap(line, state);
        for (int r = 0; r < 8; ++r) b[8 * r + col] = line[r], columnB[j][8 * r + col] = state[r];
      }
      EXPECT_EQ(std::memcmp(c, b, sizeof c), 0) << i << j;
      EXPECT_EQ(std::memcmp(rowA, rowB, sizeof rowA), 0) << i << j;
      EXPECT_EQ(std::memcmp(columnA[j], columnB[j], sizeof rowA), 0) << i << j;
    }
  }
  // Four blocks interleaved: each lane is its block's transform, scaled after it when asked.
  float blocks[4][64], lanes[256], scaled[256];
  for (int l = 0; l < 4; ++l) {
    const std::vector<float> x = RandomVector(rng, 64);
    for (int k = 0; k < 64; ++k) blocks[l][k] = lanes[4 * k + l] = scaled[4 * k + l] = x[k] * 100;
    ForwardDCT8x8(blocks[l]);
  }
  ForwardDCT8x8x4Sse(lanes);
  ForwardDCT8x8x4Sse(scaled, 0.25f);
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(lanes[4 * k + l], blocks[l][k]) << l << " " << k;
      EXPECT_EQ(scaled[4 * k + l], blocks[l][k] * 0.25f) << l << " " << k;
    }
  ProcessorFlags = saved;
}

// ---- the inverse block transforms of the lossy image code ----

TEST(BlockTransforms, DcOnlyBlocks) {
  for (uint32_t flags : {0u, kBlockTransformReduced}) {
    int16_t block[64] = {};
    block[0] = 64;
    InverseDCTBlockFixed(block, flags);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 16) << flags;
  }
  int16_t high[64] = {};
  high[63] = 1000;
  InverseDCTBlockFixed(high, kBlockTransformReduced);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(high[i], 0);
  int16_t first[64] = {};
  first[0] = 64;
  InverseDCTBlockFloat(first);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(first[i], 16);
}

// The float form is the definition, c = 1/4, rounded: within 1 of it.
TEST(BlockTransforms, FloatFormAgainstTheDefinition) {
  std::mt19937 rng(119);
  std::uniform_int_distribution<int> d(-1024, 1024);
  for (int n = 0; n < 20; ++n) {
    int16_t block[64], x[64];
    for (int i = 0; i < 64; ++i) x[i] = block[i] = int16_t(i < 20 || n % 2 ? d(rng) : 0);
    InverseDCTBlockFloat(block);
    for (int y = 0; y < 8; ++y)
      for (int c = 0; c < 8; ++c) {
        long double sum = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u)
            sum += x[8 * v + u] * std::cos((2 * y + 1) * v * kPi / 16) * std::cos((2 * c + 1) * u * kPi / 16);
        EXPECT_NEAR(block[8 * y + c], double(sum / 4), 1.0) << y << " " << c;
      }
  }
}

// The lapped forms share their steps; the fixed point's shifts round down where the float form
// rounds to nearest, so the two stay within 2 on moderate blocks, states carried from block to block.
TEST(BlockTransforms, LappedFormsAgree) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-600, 600);
  int16_t hFixed[64] = {}, vFixed[64] = {}, hFloat[64] = {}, vFloat[64] = {};
  for (int n = 0; n < 16; ++n) {
    int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i) a[i] = b[i] = int16_t(d(rng));
    InverseLOTBlockFixed(a, hFixed, vFixed, 0);
    InverseLOTBlockFloat(b, hFloat, vFloat);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(a[i], b[i], 2) << n << " " << i;
    EXPECT_EQ(0, std::memcmp(hFixed, hFloat, sizeof hFixed));
    EXPECT_EQ(0, std::memcmp(vFixed, vFloat, sizeof vFixed));
  }
}

}  // namespace

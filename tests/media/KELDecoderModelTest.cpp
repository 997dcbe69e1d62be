// The lossy decoder against a model written from the format's definition: double precision, the
// rotation cascade built from its angles and a cosine sum for every output sample.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "KELTestSupport.h"
#include "media/KELCodec.h"

namespace {

constexpr double kPi = 3.141592653589;

struct ModelSubBlock {
  int kind;  // 0 opening, 1 full, 2 closing
  int channel;
  uint32_t degree, rotation, a, b;
};

// Angles (sine, cosine) of the rotation cascade of 2^degree points, group by group.
std::vector<std::vector<std::pair<double, double>>> ModelRotations(uint32_t degree) {
  const double a = double(1u << degree), d = kPi / (2 * a);
  std::vector<std::vector<std::pair<double, double>>> groups;
  // f takes 2, 16, 128 and so on below the point count, with seven angles for each: 16 points have
  // one group, 1024 points have three.
  for (double f = 2; f < a; f *= 8) {
    std::vector<std::pair<double, double>> g;
    for (int i = 0; i < 7; ++i) {
      double h = 1;
      // An angle depends on the earlier ones of its group: h carries the sum through their sines
      // and cosines, rounded to float first.
      for (int j = 0; j < i; ++j) h = std::cos(d * (j + 1) * f) * double(float(g[j].second)) + double(float(g[j].first)) * h;
      const double theta = std::atan2(h, std::cos(d * (i + 1) * f));
      g.push_back({std::sin(theta), std::cos(theta)});
    }
    groups.push_back(g);
  }
  return groups;
}

void ModelInverseRotate(double& p, double& q, std::pair<double, double> sc) {
  const double s = sc.first, c = sc.second;
  // Both results are computed before either is stored, as they need the old p and q. The signs are
  // opposite to those in ModelRotatePair.
  const double x = p * c + q * s, y = -p * s + q * c;
  p = x, q = y;
}

// Turns the odd positions back, widest spacing first. For N = 1024, k shrinks from 64 to 8 and s
// grows to 127, so the first pass joins positions 127, 255 up to 1023; the next takes 15, 31 up to
// 127 in each 128, the last 1, 3 up to 15 in each 16. Neighbouring rotations share an element, so
// j has to run downwards.
void ModelOddChainInverse(std::vector<double>& v, uint32_t degree) {
  if (degree < 4) return;
  const auto table = ModelRotations(degree);
  const uint32_t N = 1u << degree;
  uint32_t k = N / 16, b = 16, s = 15, t = 1;
  while (k > 8) k /= 8, ++t, s += 7 * b, b *= 8;
  for (int j = int(k) - 2; j >= 0; --j) ModelInverseRotate(v[s + j * b], v[s + (j + 1) * b], table[t][j]);
  while (k <= N / 16) {
    b /= 8, --t, s -= 7 * b;
    for (uint32_t m = 0; m < k; ++m)
      for (int j = 6; j >= 0; --j) ModelInverseRotate(v[s + j * b + 8 * b * m], v[s + (j + 1) * b + 8 * b * m], table[t][j]);
    k *= 8;
  }
}

std::vector<double> ModelDequantize(const std::vector<int32_t>& src, uint32_t degree, uint32_t a, uint32_t b) {
  const uint32_t M = 1u << degree;
  std::vector<double> out(M, 0.0);
  // With b at 0 the last weight would be 0 too, and the division below would give no number.
  if (b == 0) return out;
  uint32_t widths[7], centres[7], start = 0;
  // Bands of M/64, M/64, M/32 and on up to M/2 add up to M. For M = 1024 the centres are 8, 24,
  // 48, 96, 192, 384 and 768. The narrowest band needs a degree of at least 6.
  const int shift[7] = {-6, -6, -5, -4, -3, -2, -1};
  for (int k = 0; k < 7; ++k) {
    widths[k] = 1u << (int(degree) + shift[k]);
    centres[k] = start + widths[k] / 2;
    start += widths[k];
  }
  double s[7];
  // Two level steps halve or double the weight: 15 gives 1, 17 gives 1/2 and 13 gives 2. The
  // seventh band has no code and stays at 1.
  for (int k = 0; k < 6; ++k) s[k] = std::pow(2.0, -(double((a >> (5 * k)) & 31) - 15) / 2);
  s[6] = 1;
  std::vector<double> w(M, 1.0);
  for (uint32_t i = 0; i < M; ++i) {
    if (i < centres[0]) {
      w[i] = s[0];
      continue;
    }
    for (int k = 1; k < 7; ++k) {
      if (i < centres[k]) {
        // Weights run in a straight line between centres: with s[0] = 1 and s[1] = 0.5, index 16
        // lies halfway from 8 to 24 and gets 0.75. Past the last centre the initial 1 remains.
        w[i] = s[k - 1] + (s[k] - s[k - 1]) * (double(i) - centres[k - 1]) / (double(centres[k]) - centres[k - 1]);
        break;
      }
    }
  }
  const double comb = (((a >> 30) & 3) + 2) / 2.0;
  for (uint32_t i = 15; i < M; i += 16) w[i] *= comb;
  // Must follow the comb, which also reaches M - 1. With the weight equal to b, the step cancels
  // in the last output.
  w[M - 1] = b;
  for (uint32_t i = 0; i < M; ++i) out[i] = src[i] / w[i] * b * std::sqrt(2.0 / M);
  return out;
}

// Sums the cosines directly, in N * N steps, without a factor of its own, because ModelDequantize
// has already applied sqrt(2 / M).
std::vector<double> ModelInverseCosine(const std::vector<double>& x) {
  const size_t N = x.size();
  std::vector<double> y(N, 0.0);
  for (size_t n = 0; n < N; ++n)
    for (size_t k = 0; k < N; ++k) y[n] += x[k] * std::cos(kPi * double(2 * n + 1) * double(k) / (2.0 * N));
  return y;
}

void ModelRotatePair(double& p, double& q, double t) {
  const double x = p * std::cos(t) - q * std::sin(t), y = p * std::sin(t) + q * std::cos(t);
  p = x, q = y;
}

// Decodes the sub-blocks of one block (rotated: both channels per sub-block) to interleaved samples.
std::vector<int32_t> ModelDecode(const std::vector<ModelSubBlock>& subs, const std::vector<int16_t>& coefficients,
                                 uint32_t channels, bool rotated, uint32_t samples) {
  std::vector<std::vector<double>> overlap(2);
  std::vector<int32_t> out(size_t(samples) * channels, 0);
  uint32_t written[2] = {0, 0};
  size_t cursor = 0;
  // Opening and closing sub-blocks carry M / 2 values for the odd positions, with zeros between.
  // The two halves together stand for one full sub-block, so a run still uses N coefficients per
  // frame and channel.
  auto take = [&](uint32_t M, bool half) {
    std::vector<int32_t> v(M, 0);
    for (uint32_t i = 0; i < (half ? M / 2 : M); ++i) v[half ? 2 * i + 1 : i] = coefficients[cursor++];
    return v;
  };
  auto emit = [&](int c, const std::vector<double>& previous, std::vector<double> x, bool closing) {
    const uint32_t M = uint32_t(x.size());
    std::vector<double> w(M);
    for (uint32_t k = 0; k < M; k += 2) {
      const double odd = closing ? -x[k + 1] : x[k + 1];
      const double cur = closing ? 0.0 : x[k];
      (void)cur;
      w[k] = previous[k] + odd;
      w[k + 1] = previous[k] - odd;
    }
    const std::vector<double> y = ModelInverseCosine(w);
    for (uint32_t t = 0; t < M && written[c] < samples; ++t) {
      const double r = std::nearbyint(y[t]);
      out[size_t(written[c]++) * channels + c] = int32_t(std::clamp(r, -32768.0, 32767.0));
    }
  };
  // After the chain and the halved pair step, the full sub-block's (even, odd) become
  // ((e + o) / 2, (e - o) / 2); the lap takes the previous even value and the current odd one.
  auto pairs = [](std::vector<double>& x) {
    for (size_t k = 0; k < x.size(); k += 2) {
      const double e = x[k], o = x[k + 1];
      x[k] = (e + o) / 2, x[k + 1] = (e - o) / 2;
    }
  };
  for (const ModelSubBlock& s : subs) {
    const uint32_t M = 1u << s.degree;
    const int count = rotated ? 2 : 1;
    std::vector<std::vector<double>> x(2);
    for (int c = 0; c < count; ++c) x[c] = ModelDequantize(take(M, s.kind != 1), s.degree, s.a, s.b);
    if (rotated) {
      for (uint32_t i = 0; i < M; ++i) {
        // A full sub-block packs two angles into four bits: 9 is binary 1001, so even positions
        // turn by 2 * pi / 8 and odd ones by pi / 8.
        const double t = s.kind == 1 ? double(i % 2 == 0 ? (s.rotation >> 2) & 3 : s.rotation & 3) * kPi / 8
                                     : double(s.rotation) * kPi / 8;
        ModelRotatePair(x[0][i], x[1][i], t);
      }
    }
    for (int c = 0; c < count; ++c) {
      const int ch = rotated ? c : s.channel;
      ModelOddChainInverse(x[c], s.degree);
      if (s.kind == 0) {
        // emit reads its lap from the even places, so the opening values, which sit at the odd
        // ones, move down by one.
        std::vector<double> p(M, 0.0);
        for (uint32_t k = 0; k < M; k += 2) p[k] = x[c][k + 1];
        overlap[ch] = p;
      } else if (s.kind == 1) {
        pairs(x[c]);
        std::vector<double> lap(M);
        for (uint32_t k = 0; k < M; k += 2) lap[k] = x[c][k + 1], lap[k + 1] = x[c][k + 1];
        emit(ch, overlap[ch], x[c], false);
        overlap[ch] = x[c];
      } else {
        emit(ch, overlap[ch], x[c], true);
      }
    }
  }
  return out;
}

// Writes a block of chosen codes: the side information as laid out, then the payload.
struct BlockPlan {
  uint32_t channels, degree;
  bool rotated;
  int32_t architecture;
  std::vector<std::vector<uint32_t>> codes;  // per frame: one code per channel (rotated: one)
};

std::vector<uint8_t> WritePlan(const BlockPlan& plan, std::mt19937& random, std::vector<ModelSubBlock>* subs,
                               std::vector<int16_t>* coefficients) {
  ZAFTUEncodeContext e(0x10000);
  VectorSink sink;
  e.AttachOutputFile(&sink);
  const uint32_t D = plan.degree, N = 1u << D, F = uint32_t(plan.codes.size());
  const bool rotated = plan.rotated && plan.channels == 2;
  const int lanes = rotated ? 1 : int(plan.channels);
  if (plan.architecture == -16) {
    e.PrepareArithmeticEncoder();
  } else {
    e.PrepareHuffmanEncoder(1);
  }
  e.PutBits(0, 1);
  auto pair = [&](int kind, int channel, uint32_t degree, int rotationBits) {
    ModelSubBlock s{kind, channel, degree, 0, 0, 0};
    if (rotationBits) {
      s.rotation = random() & ((1u << rotationBits) - 1);
      // PutBits takes its bits from the top of the word, so a value is shifted up by 32 minus its
      // width.
      e.PutBits(s.rotation << (32 - rotationBits), rotationBits);
    }
    // Moderate levels: the model's double precision and the decoder's floats then agree to a unit.
    for (int k = 0; k < 6; ++k) s.a |= uint32_t(11 + random() % 9) << (5 * k);
    s.a |= uint32_t(random() % 4) << 30;
    s.b = 1 + random() % 24;
    e.PutBits(s.a, 32);
    e.PutBits(s.b << 16, 16);
    subs->push_back(s);
  };
  std::vector<int> previous(2, -1);
  for (uint32_t i = 0; i < F; ++i) {
    for (int j = 0; j < lanes; ++j) {
      const uint32_t d = plan.codes[i][j];
      e.PutBits(d << 30, 2);
      uint32_t first = 0;
      if (int(d) != previous[j]) {
        // A changed code first closes the old run at its own size, then opens the new one. The
        // opening counts as one of the 2^d sub-blocks, hence first = 1. In frame 0 there is no run
        // to close, and previous is still -1.
        if (i > 0) pair(2, j, D - previous[j], rotated ? 2 : 0);
        pair(0, j, D - d, rotated ? 2 : 0);
        first = 1;
        previous[j] = int(d);
      }
      for (uint32_t k = first; k < (1u << d); ++k) pair(1, j, D - d, rotated ? 4 : 0);
    }
  }
  for (int j = 0; j < lanes; ++j) pair(2, j, D - previous[j], rotated ? 2 : 0);
  e.PutBits(0, 1);
  const uint32_t total = plan.channels * F * N;
  for (uint32_t i = 0; i < total; ++i) {
    const uint32_t r = random() % 16;
    coefficients->push_back(int16_t(r < 12 ? int32_t(random() % 21) - 10 : r < 15 ? int32_t(random() % 201) - 100
                                                                                : int32_t(random() % 32768) - 16384));
  }
  if (plan.architecture == -16) {
    e.EncodeArithmeticWords(coefficients->data(), total);
    e.FinishArithmeticCode();
  } else {
    const uint32_t unit = rotated ? 2 * N : N, groups = total / unit;
    std::vector<uint8_t> planes(2 * total);
    for (uint32_t m = 0; m < groups; ++m)
      for (uint32_t k = 0; k < unit; ++k) {
        // High bytes fill the first half of planes, and coefficient k of all groups lies side by
        // side. The high byte is inverted when the low byte has its top bit set, so small
        // negatives give 0 there: -3 is 0xFFFD, stored as 00 and FD.
        const uint16_t v = uint16_t((*coefficients)[m * unit + k]);
        planes[total + k * groups + m] = uint8_t(v);
        planes[k * groups + m] = uint8_t((v >> 8) ^ (v & 0x80 ? 0xFF : 0));
      }
    e.EncodeBytes(planes.data(), 2 * total);
    e.FlushBits();
  }
  // sink is declared after e and destroyed before it, so the encoder has to let go of it first.
  e.AttachOutputFile(nullptr);
  return sink.data;
}

TEST(KELDecoderModel, ChosenBlocksMatchTheModel) {
  std::mt19937 random(7);
  // Code 3 appears at degrees 9 and 10, where it leaves 64 points or more; at degree 8 the plans
  // stop at code 2.
  const std::vector<BlockPlan> plans = {
      {1, 9, false, -1, {{0}, {0}, {2}, {2}, {3}, {1}, {0}}},
      {2, 10, false, -16, {{0, 1}, {2, 2}, {3, 0}, {1, 3}}},
      {2, 8, true, -4, {{0}, {1}, {2}, {2}, {0}}},
      {2, 10, true, -16, {{2}, {0}, {3}, {1}}},
      {1, 8, true, -16, {{2}, {0}, {1}}},
  };
  for (const BlockPlan& plan : plans) {
    std::vector<ModelSubBlock> subs;
    std::vector<int16_t> coefficients;
    const std::vector<uint8_t> code = WritePlan(plan, random, &subs, &coefficients);
    const uint32_t N = 1u << plan.degree, F = uint32_t(plan.codes.size());
    // Ends inside the last frame, so surplus output must be dropped: 7 frames of 512 give 3584 -
    // 170 = 3414 samples.
    const uint32_t samples = F * N - N / 3;
    const ZAFSoundInfoHeader info = KELInfo(plan.rotated ? kel::kRotated : kel::kSeparate, plan.architecture,
                                            plan.channels, 16, plan.degree, samples);
    std::vector<int16_t> decoded;
    ASSERT_TRUE(KELDecodeBlocks(info, {{true, samples, code}}, &decoded));
    const std::vector<int32_t> model =
        ModelDecode(subs, coefficients, plan.channels, plan.rotated && plan.channels == 2, samples);
    ASSERT_EQ(decoded.size(), model.size());
    int32_t worst = 0;
    for (size_t i = 0; i < model.size(); ++i) worst = std::max(worst, std::abs(model[i] - decoded[i]));
    EXPECT_LE(worst, 1) << plan.channels << " " << plan.degree << " " << plan.rotated;
  }
}

}  // namespace

/*
 * Tests the sound encoder and decoder together: exact round trips for the lossless coding,
 * signal-to-noise floors for the lossy ones, and refusal of bad headers and damaged blocks. A
 * header from KELInfo describes the coding, KELEncodeBlocks turns samples into blocks of given
 * lengths, and KELDecodeBlocks turns them back. Because a round trip can hide a mistake that both
 * sides share, some tests look inside: ReadMonoSide parses the side information bit by bit, and
 * single steps such as QuantizeSubBlock and Dequantize are called on chosen values after
 * Initialize.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KELTestSupport.h"
#include "media/KELCodec.h"
#include "media/codec/Transforms.h"

namespace {

TEST(KELCodec, InitializeAcceptsOnlyTheKnownCodings) {
  // The last number is the expected return, 0 for accepted. The rows sit on the borders: lossless
  // passes with 1 or 2 channels of 8 or 16 bits and -4, the lossy codings pass with 16 bits, and
  // degrees 8 and 12 pass where 7 and 13 fail.
  struct Case {
    uint32_t transformation;
    int32_t architecture;
    uint32_t channels, bits, degree, lapped;
    int32_t result;
  } cases[] = {
      {kel::kLossless, -4, 1, 8, 0, 0, 0},    {kel::kLossless, -4, 2, 16, 0, 0, 0}, {kel::kLossless, -1, 1, 16, 0, 0, 1},
      {kel::kLossless, -4, 3, 16, 0, 0, 1},   {kel::kLossless, -4, 1, 12, 0, 0, 1}, {kel::kSeparate, -1, 1, 16, 8, 1, 0},
      {kel::kSeparate, -16, 2, 16, 12, 1, 0}, {kel::kRotated, -4, 2, 16, 10, 1, 0}, {kel::kRotated, -4, 1, 16, 10, 1, 0},
      {kel::kSeparate, -2, 1, 16, 10, 1, 1},  {kel::kSeparate, -1, 1, 8, 10, 1, 1}, {kel::kSeparate, -1, 1, 16, 7, 1, 1},
      {kel::kSeparate, -1, 1, 16, 13, 1, 1},  {kel::kSeparate, -1, 1, 16, 10, 2, 1}, {7, -1, 1, 16, 10, 1, 1},
  };
  for (const Case& c : cases) {
    ZAFSoundInfoHeader info = KELInfo(c.transformation, c.architecture, c.channels, c.bits, c.degree, 1000);
    info.lappedDegree = c.lapped;
    KELDecoder decoder;
    KELEncoder encoder;
    EXPECT_EQ(decoder.Initialize(&info), c.result) << c.transformation << " " << c.architecture;
    EXPECT_EQ(encoder.Initialize(&info), c.result);
  }
}

TEST(KELCodec, LosslessRoundTripsAreExact) {
  const std::vector<uint32_t> lengths = {1000, 0, 777, 1, 2222};
  uint32_t total = 0;
  for (uint32_t l : lengths) total += l;
  for (uint32_t channels : {1u, 2u}) {
    const ZAFSoundInfoHeader info16 = KELInfo(kel::kLossless, -4, channels, 16, 0, total);
    std::vector<int16_t> pcm = KELTestSignal(4, total, channels);
    pcm[5] = 32767, pcm[6] = -32768, pcm[7] = 32767;  // the widest steps wrap
    for (uint32_t keyEvery : {1u, 3u}) {
      std::vector<int16_t> decoded;
      ASSERT_TRUE(KELDecodeBlocks(info16, KELEncodeBlocks(info16, nullptr, pcm, lengths, keyEvery), &decoded));
      EXPECT_EQ(decoded, pcm);
    }
    const ZAFSoundInfoHeader info8 = KELInfo(kel::kLossless, -4, channels, 8, 0, total);
    std::vector<uint8_t> bytes(size_t(total) * channels);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(128 + 100 * std::sin(double(i) / 17) + (i % 7 == 0 ? 127 : 0));
    std::vector<uint8_t> decoded8;
    ASSERT_TRUE(KELDecodeBlocks(info8, KELEncodeBlocks(info8, nullptr, bytes, lengths, 2), &decoded8));
    EXPECT_EQ(decoded8, bytes);
  }
}

// The second differences 0, 1, 1, 1 of 0, 1, 3, 6 go out as plane H 00 00 00 00, plane L 00 01 01 01.
TEST(KELCodec, LosslessSixteenBitPlanes) {
  // The expected bytes come from the byte coder alone, so the test fixes the order of the planes
  // in the block, and not just that encoder and decoder agree.
  ZAFTUEncodeContext reference(64);
  VectorSink expected;
  reference.AttachOutputFile(&expected);
  ASSERT_EQ(reference.PrepareHuffmanEncoder(1), 0);
  const uint8_t planes[8] = {0, 0, 0, 0, 0, 1, 1, 1};
  ASSERT_EQ(reference.EncodeBytes(planes, 8), 8u);
  ASSERT_EQ(reference.FlushBits(), 0);

  const ZAFSoundInfoHeader info = KELInfo(kel::kLossless, -4, 1, 16, 0, 4);
  // The first differences are 0, 1, 2, 3 when counting from 0, and their own differences are 0, 1,
  // 1, 1.
  const std::vector<int16_t> pcm = {0, 1, 3, 6};
  const std::vector<KELBlock> blocks = KELEncodeBlocks(info, nullptr, pcm, {4});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].code, expected.data);
  std::vector<int16_t> decoded;
  ASSERT_TRUE(KELDecodeBlocks(info, {{true, 4, expected.data}}, &decoded));
  EXPECT_EQ(decoded, pcm);
}

TEST(KELCodec, LossyRoundTripsPerPreset) {
  // Floors from the first measurement, less 0.5 dB: tones, noise, clicks, a pan.
  static constexpr double kFloors[9][2][4] = {
      {{36.4, 12.8, 19.2, 44.9}, {38.3, 12.8, 18.9, 43.3}}, {{35.4, 7.6, 14.1, 42.5}, {36.5, 7.6, 13.7, 39.2}},
      {{32.7, 5.5, 11.1, 38.7}, {35.3, 5.3, 12.0, 39.4}},   {{31.8, 4.2, 10.0, 38.7}, {33.8, 4.3, 10.2, 38.2}},
      {{31.1, 3.5, 9.2, 37.5}, {32.8, 3.5, 9.6, 37.2}},     {{30.5, 2.7, 8.1, 36.1}, {31.7, 2.7, 9.0, 36.7}},
      {{30.3, 1.2, 6.8, 33.5}, {32.9, 1.3, 7.1, 34.1}},     {{28.5, 0.7, 6.9, 32.7}, {31.3, 0.7, 6.9, 32.3}},
      {{28.2, 0.4, 5.8, 30.8}, {31.3, 0.4, 6.2, 33.0}},
  };
  const uint32_t frames = 30000;
  for (int32_t preset = 0; preset <= 8; ++preset) {
    for (uint32_t channels : {1u, 2u}) {
      for (int kind = 0; kind < 4; ++kind) {
        ZAFSoundInfoHeader info = KELInfo(0, 0, channels, 16, 0, frames);
        KELEncoderParameters parameters;
        ASSERT_EQ(parameters.LoadPreset(preset, &info), 0);
        if (channels == 1) {
          EXPECT_EQ(info.transformation, kel::kSeparate);
        }
        for (int32_t architecture : {-1, -16}) {
          // Replaces the architecture that LoadPreset chose, so both payload codings are held to
          // the same floor.
          info.architecture = architecture;
          const std::vector<int16_t> pcm = KELTestSignal(kind, frames, channels, uint32_t(preset + 1));
          std::vector<int16_t> decoded;
          // The lengths add up to 30000, and none is a multiple of a frame of 256 samples or more,
          // so each block ends in a padded frame.
          ASSERT_TRUE(KELDecodeBlocks(info, KELEncodeBlocks(info, &parameters, pcm, {10000, 7001, 12999}, 2), &decoded));
          ASSERT_EQ(decoded.size(), pcm.size());
          EXPECT_GE(KELSnr(pcm, decoded), kFloors[preset][channels - 1][kind]) << preset << " " << channels << " " << kind;
        }
      }
    }
  }
}

// Reads the side information of a separate-layout block of one channel: the division codes and the
// word pairs, in order.
struct SideInfo {
  std::vector<uint32_t> codes;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  bool markersClear = false;
};

// Follows the layout of the stream: a marker bit, then for each frame a 2-bit code d and 2^d
// pairs, and at the end a closing pair and a second marker. When the code changes, a pair that
// closes the previous run comes before the new ones. Codes 0, 0, 0, 2 thus give 3 + 1 + 4 + 1 = 9
// pairs.
SideInfo ReadMonoSide(const std::vector<uint8_t>& code, uint32_t frames) {
  SideInfo side;
  VectorSource source(code);
  ZAFTUDecodeContext c(4096);
  c.AttachInputFile(&source);
  bool clear = c.GetBit() == 0;
  int32_t previous = -1;
  auto pair = [&]() {
    const uint32_t a = c.GetBits(32);
    side.pairs.push_back({a, c.GetBits(16)});
  };
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t d = c.GetBits(2);
    side.codes.push_back(d);
    if (int32_t(d) != previous && i > 0) pair();
    previous = int32_t(d);
    for (uint32_t k = 0; k < (1u << d); ++k) pair();
  }
  if (frames > 0) pair();
  side.markersClear = clear && c.GetBit() == 0;
  c.AttachInputFile(nullptr);
  return side;
}

// Six 5-bit level fields of 15, which stands for a weight of 1. Bits 30 and 31 are left for the
// comb code.
constexpr uint32_t kNeutralLevels = 15u | 15u << 5 | 15u << 10 | 15u << 15 | 15u << 20 | 15u << 25;

TEST(KELCodec, SeparateLayoutSideInformation) {
  const uint32_t N = 1024;
  ZAFSoundInfoHeader info = KELInfo(kel::kSeparate, -1, 1, 16, 10, 100000);
  // Steady noise: every frame keeps code 0, F pairs and the final closing one; the last frame is
  // padded and exactly S samples come back.
  {
    const uint32_t samples = 3 * N - 5;
    const std::vector<int16_t> pcm = KELTestSignal(1, samples, 1);
    const auto blocks = KELEncodeBlocks(info, nullptr, pcm, {samples});
    const SideInfo side = ReadMonoSide(blocks[0].code, 3);
    EXPECT_EQ(side.codes, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(side.pairs.size(), 4u);
    EXPECT_TRUE(side.markersClear);
    std::vector<int16_t> decoded;
    ASSERT_TRUE(KELDecodeBlocks(info, blocks, &decoded));
    EXPECT_EQ(decoded.size(), samples);
  }
  // Noise, then a loud click in the last window of frame 3: one closing pair before its four.
  {
    std::vector<int16_t> pcm = KELTestSignal(1, 4 * N, 1);
    // The click starts 984 samples into the last frame, inside the last of the four windows of 256
    // that code 2 makes.
    for (uint32_t t = 4 * N - 40; t < 4 * N - 30; ++t) pcm[t] = int16_t(t % 2 ? 30000 : -30000);
    const auto blocks = KELEncodeBlocks(info, nullptr, pcm, {4 * N});
    const SideInfo side = ReadMonoSide(blocks[0].code, 4);
    EXPECT_EQ(side.codes, (std::vector<uint32_t>{0, 0, 0, 2}));
    EXPECT_EQ(side.pairs.size(), 3u + 1 + 4 + 1);
    EXPECT_TRUE(side.markersClear);
  }
  // Silence: four sub-blocks a frame, neutral levels, the default comb code 1 and a step of 1.
  {
    const std::vector<int16_t> pcm(N, 0);
    const auto blocks = KELEncodeBlocks(info, nullptr, pcm, {N});
    const SideInfo side = ReadMonoSide(blocks[0].code, 1);
    EXPECT_EQ(side.codes, (std::vector<uint32_t>{2}));
    ASSERT_EQ(side.pairs.size(), 5u);
    for (const auto& p : side.pairs) EXPECT_EQ(p, std::make_pair(kNeutralLevels | 1u << 30, 1u));
    std::vector<int16_t> decoded;
    ASSERT_TRUE(KELDecodeBlocks(info, blocks, &decoded));
    EXPECT_EQ(decoded, pcm);
  }
  // No samples: the two marker bits, nothing else; it decodes to nothing.
  {
    const auto blocks = KELEncodeBlocks(info, nullptr, std::vector<int16_t>{}, {0});
    // Two marker bits are flushed as one whole 32-bit word, hence four zero bytes.
    EXPECT_EQ(blocks[0].code, std::vector<uint8_t>(4, 0));
    std::vector<int16_t> decoded;
    EXPECT_TRUE(KELDecodeBlocks(info, blocks, &decoded));
  }
}

TEST(KELCodec, EncoderDecisions) {
  ZAFSoundInfoHeader info = KELInfo(kel::kSeparate, -1, 1, 16, 10, 100000);
  KELEncoder encoder;
  ASSERT_EQ(encoder.Initialize(&info), 0);
  // Transients: steady noise keeps 0, a click in the last window gives 2.
  std::vector<int16_t> noise = KELTestSignal(1, 1024, 1);
  std::vector<float> x(noise.begin(), noise.end());
  EXPECT_EQ(encoder.DetectTransient(x.data()), 0u);
  for (int t = 1000; t < 1010; ++t) x[t] = t % 2 ? 30000.f : -30000.f;
  EXPECT_EQ(encoder.DetectTransient(x.data()), 2u);

  // A peak above 30720 after weighting raises the step; only the last value may pass 30720.
  std::vector<float> z(1024, 3.0f);
  z[100] = 5.0e6f;
  // The last coefficient does not scale with the step, so raising the step cannot shrink it; it
  // saturates at 32767 instead.
  z[1023] = 1.0e6f;
  std::vector<int16_t> q(1024);
  uint32_t a, b;
  encoder.QuantizeSubBlock(z.data(), 1024, 0.5f, q.data(), &a, &b);
  EXPECT_GT(b, 1u);
  for (int i = 0; i < 1023; ++i) EXPECT_LE(std::abs(q[i]), 30720) << i;
  EXPECT_EQ(q[1023], 32767);
  // A quality of 0 keeps the step within 16 bits.
  std::fill(z.begin(), z.end(), 40.0f);
  // The step travels in 16 bits, so however large a step this quality asks for, it has to stop at
  // 65535.
  encoder.QuantizeSubBlock(z.data(), 1024, 0.0f, q.data(), &a, &b);
  EXPECT_EQ(b, 65535u);

  // Stereo angles: identical channels lie on the diagonal (code 2), a quarter turn wraps to 0.
  const float left[4] = {1, -2, 3, 0.5f}, right[4] = {1, 2, 3, 0.5f}, zero[4] = {0, 0, 0, 0};
  // A code counts steps of pi / 8: equal channels lie at pi / 4, which is 2, and a right channel
  // alone at pi / 2, which is 4 and becomes 0 in two bits.
  EXPECT_EQ(KELEncoder::StereoAngleCode(left, left, 1, 4), 2u);
  EXPECT_EQ(KELEncoder::StereoAngleCode(left, zero, 1, 4), 1u);  // (-2, 0) folds onto (0, 2)
  EXPECT_EQ(KELEncoder::StereoAngleCode(right, zero, 1, 4), 0u);
  EXPECT_EQ(KELEncoder::StereoAngleCode(zero, right, 1, 4), 0u);

  // Presets: one channel never takes the rotated layout; two do from preset 2 on.
  for (int32_t preset = 0; preset <= 8; ++preset) {
    KELEncoderParameters p;
    ZAFSoundInfoHeader mono = KELInfo(0, 0, 1, 16, 0, 0), stereo = KELInfo(0, 0, 2, 16, 0, 0);
    ASSERT_EQ(p.LoadPreset(preset, &mono), 0);
    ASSERT_EQ(p.LoadPreset(preset, &stereo), 0);
    EXPECT_EQ(mono.transformation, kel::kSeparate);
    EXPECT_EQ(stereo.transformation, preset >= 2 ? kel::kRotated : kel::kSeparate);
    EXPECT_EQ(stereo.architecture, -1);
  }
  KELEncoderParameters p;
  EXPECT_EQ(p.LoadPreset(9, &info), 1);
}

TEST(KELCodec, IdenticalChannelsRotateToMidOnly) {
  ZAFSoundInfoHeader info = KELInfo(kel::kRotated, -1, 2, 16, 10, 100000);
  std::vector<int16_t> pcm = KELTestSignal(0, 4096, 2);
  // Copies left over right, so a rotation by pi / 4 gathers the whole signal in one channel and
  // leaves the other empty.
  for (size_t t = 0; t < 4096; ++t) pcm[2 * t + 1] = pcm[2 * t];
  std::vector<int16_t> decoded;
  ASSERT_TRUE(KELDecodeBlocks(info, KELEncodeBlocks(info, nullptr, pcm, {4096}), &decoded));
  EXPECT_GE(KELSnr(pcm, decoded), 30.0);
}

TEST(KELCodec, DequantizeWeights) {
  ZAFSoundInfoHeader info = KELInfo(kel::kSeparate, -1, 1, 16, 10, 100000);
  KELDecoder decoder;
  ASSERT_EQ(decoder.Initialize(&info), 0);
  std::vector<int16_t> ones(1024, 1);
  std::vector<float> out(1024);
  // The scale of a transform of 1024 points; the expected values are this times the step over the
  // weight.
  const double g = std::sqrt(2.0 / 1024);
  decoder.Dequantize(out.data(), ones.data(), 1024, kNeutralLevels, 3);
  EXPECT_FLOAT_EQ(out[0], float(3 * g));
  EXPECT_FLOAT_EQ(out[15], float(3 * g));
  // Position 1023 is a comb place as well, but its weight equals the step, so the step of 3
  // cancels out.
  EXPECT_FLOAT_EQ(out[1023], float(g));
  // Comb code c weighs positions 15, 31 and so on by (c + 2) / 2. Code 2 gives 2, so the 3 becomes
  // 1.5 there, while position 14 keeps its 3.
  decoder.Dequantize(out.data(), ones.data(), 1024, kNeutralLevels | 2u << 30, 3);
  EXPECT_FLOAT_EQ(out[15], float(1.5 * g));
  EXPECT_FLOAT_EQ(out[14], float(3 * g));
  // A zero step gives silence, not infinities.
  decoder.Dequantize(out.data(), ones.data(), 1024, kNeutralLevels, 0);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(KELCodec, DamagedBlocksFail) {
  ZAFSoundInfoHeader info = KELInfo(kel::kSeparate, -16, 1, 16, 8, 100000);
  const std::vector<int16_t> pcm = KELTestSignal(0, 1000, 1);
  auto blocks = KELEncodeBlocks(info, nullptr, pcm, {1000});
  std::vector<int16_t> decoded;
  ASSERT_TRUE(KELDecodeBlocks(info, blocks, &decoded));
  // A first marker bit of 1; a payload cut short; more samples than the sound or a block may hold.
  auto marker = blocks;
  // The first bit of the stream is the top bit of the first byte.
  marker[0].code[0] |= 0x80;
  EXPECT_FALSE(KELDecodeBlocks(info, marker, &decoded));
  auto cut = blocks;
  cut[0].code.resize(cut[0].code.size() / 2);
  EXPECT_FALSE(KELDecodeBlocks(info, cut, &decoded));
  auto longer = blocks;
  // One more than the 100000 samples the header announces.
  longer[0].samples = 100001;
  EXPECT_FALSE(KELDecodeBlocks(info, longer, &decoded));
  ZAFSoundInfoHeader huge = info;
  // Lifts the limit of the whole sound, so that the limit of a single block, 2^24 samples, is what
  // refuses the next one.
  huge.totalSamples = 0xFFFFFFFFu;
  longer[0].samples = (1u << 24) + 1;
  EXPECT_FALSE(KELDecodeBlocks(huge, longer, &decoded));
  // Division code 3 at subband degree 8 would need a transform of degree 5.
  std::vector<uint8_t> three = BitsToWords("0 11");
  // The bits are a clear marker and code 3, which means eight sub-blocks of 2^(8 - 3) = 32 points.
  // The narrowest weighting band is a 64th of a sub-block, so 32 points have no room for it.
  EXPECT_FALSE(KELDecodeBlocks(info, {{true, 256, three}}, &decoded));
  // A non-key block without a key block before it has no models.
  auto alone = blocks;
  alone[0].key = false;
  EXPECT_FALSE(KELDecodeBlocks(info, alone, &decoded));
}

}  // namespace

/*
 * Tests of the lossy encoder, driven mostly through whole frames: LossyInfo yields a header and
 * fills the parameters, the encoder takes Initialize and then SetParameters, and EncodeFrame
 * returns the bytes and a result code. Those bytes are judged by decoding them and measuring the
 * error, by reading the quantiser tables back out of the stream, or by looking at the first few
 * header bytes. One test skips the stream and feeds coefficients straight to the quantiser through
 * a subclass. The tests release the image buffers they create.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ZAFLossyEncodeSupport.h"
#include "base/MemoryFile.h"
#include "media/HuffmanTree.h"
#include "media/SampleKernels.h"
#include "media/ZAFTUDecoder.h"
#include "media/ZAFTUEncoder.h"

namespace {

// Row-major position of each zigzag number.
constexpr uint8_t zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The encoder with its quantiser in reach.
class OpenEncoder : public ZAFTUEncoder {
 public:
  using ZAFTUEncoder::BuildQuantisationTables;
  using ZAFTUEncoder::QuantiseMacroBlock;
  // Exposes the factors that BuildQuantisationTables leaves behind, so that the dead zone test can
  // confirm they are 1.0 before it relies on hand-worked symbols.
  const float* Multipliers() const { return multipliers_; }
  // Sets both frame fields by hand, since a test that calls the quantiser directly codes no frame.
  void SetFrame(uint32_t transformation, uint32_t flags) {
    frameTransformation_ = transformation;
    frameFlags_ = flags;
  }
};

// The 128 table bytes read back from a frame.
std::vector<int32_t> ReadTables(const Bytes& body) {
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x1000);
  context.AttachInputFile(&in);
  // Steps over the first four bytes and one more bit; the symbols are readable only from exactly
  // this position on.
  context.GetBits(32);
  context.GetBit();
  HuffmanTree tree;
  tree.Initialize();
  std::vector<int32_t> tables;
  // An empty vector marks a failed Huffman set-up, so callers check for 128 entries before they
  // index the result.
  if (context.PrepareHuffmanDecoder(0) != 0) return tables;
  // The same tree object runs through both tables, 64 entries each. A symbol is a step less one,
  // so steps of 1 to 256 come back as 0 to 255.
  for (int k = 0; k < 128; ++k) tables.push_back(context.DecodeHuffmanSymbol(&tree));
  return tables;
}

TEST(ZAFTULossyEncoder, PresetsDecodeAboveTheirFloors) {
  struct Source {
    const char* name;
    uint32_t format;
    int32_t bits, compareBytes;
  };
  // The last number goes to Psnr and equals the pixel size, so the fourth byte of the alpha source
  // is measured as well.
  const Source sources[] = {{"grey", 2, 8, 1}, {"24-bit", 1, 24, 3}, {"alpha", 0x4000001, 32, 4}};
  // PSNR floors per preset and source, in dB: the first measure less 0.5.
  const double floors[7][3] = {
      {35.6, 35.6, 35.3}, {33.4, 31.2, 31.4}, {33.6, 31.0, 32.6}, {35.5, 32.9, 32.2},
      {34.3, 31.9, 31.2}, {31.9, 29.1, 29.4}, {30.1, 29.0, 29.2},
  };
  // 37 x 29 and 17 x 9 are no multiples of a block, and -48 covers the other height sign. One
  // floor serves the three sizes, so it has to suit the worst of them.
  const int32_t sizes[][2] = {{37, 29}, {64, -48}, {17, 9}};
  // The floors have seven rows, so a further preset needs a row of its own or the lookup runs past
  // the table.
  for (int32_t preset = 0; preset < ZAFTUEncoder::kPresetCount; ++preset)
    for (uint32_t s = 0; s < 3; ++s)
      for (const auto& size : sizes) {
        const Source& src = sources[s];
        ZAFTUEncodeParameters parameters;
        // The signed height goes into the header that encoder and decoder share, while the buffers
        // take its absolute value.
        const ZAFImageInfoHeader info = LossyInfo(preset, size[0], size[1], uint32_t(src.bits), src.format, &parameters);
        const int32_t height = size[1] < 0 ? -size[1] : size[1];
        ImageBuffer* image = CreateImageBuffer(src.format, size[0], height, src.bits, 0);
        ImageBuffer* target = CreateImageBuffer(src.format, size[0], height, src.bits, 0);
        ASSERT_NE(image, nullptr);
        // The second argument varies with width and preset. The floors were measured on these very
        // scenes, so changing it means measuring them again.
        FillScene(image, uint32_t(size[0] + preset));
        ZAFTUEncoder encoder;
        ASSERT_EQ(encoder.Initialize(info), 0) << preset << " " << src.name;
        encoder.SetParameters(parameters);
        // Starts at -1 so that a 0 must have been written by EncodeFrame.
        int32_t result = -1;
        const Bytes body = EncodeFrame(encoder, image, 0, &result);
        ASSERT_EQ(result, 0) << preset << " " << src.name;
        ASSERT_EQ(DecodeFrame(info, body, target), 0) << preset << " " << src.name;
        const double psnr = Psnr(image, target, src.compareBytes);
        EXPECT_GE(psnr, floors[preset][s]) << preset << " " << src.name << " " << size[0] << " x " << size[1];
        ReleaseImageBuffer(image);
        ReleaseImageBuffer(target);
      }
}

// Steps worked out from the parameters as the encoder is meant to: by anti-diagonal, then finer in
// the odd rows under the lapped transform.
int32_t ExpectedStep(float q) {
  // A level is the inverse of a step: 0.05 gives 20, while 4.0 gives 0.25, which rounds to 0 and
  // is raised to 1. The early return also keeps the division away from zero.
  if (q <= 0.0001f) return 256;
  const int32_t t = RoundFloatToInt(1.0f / q);
  return t < 1 ? 1 : t > 256 ? 256 : t;
}

TEST(ZAFTULossyEncoder, QuantisationTablesFollowThePresets) {
  ImageBuffer* image = CreateImageBuffer(1, 16, 16, 24, 0);
  FillScene(image, 1);
  for (int32_t preset = 0; preset < ZAFTUEncoder::kPresetCount; ++preset) {
    ZAFTUEncodeParameters p;
    const ZAFImageInfoHeader info = LossyInfo(preset, 16, 16, 24, 1, &p);
    // No second pass: the tables stay at scale 1.
    p.sizeFloor = p.sizeCeiling = 0;
    ZAFTUEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    encoder.SetParameters(p);
    int32_t result = -1;
    const std::vector<int32_t> tables = ReadTables(EncodeFrame(encoder, image, 0, &result));
    ASSERT_EQ(result, 0);
    ASSERT_EQ(tables.size(), 128u);
    // The y levels come first and the c levels second, in the order in which the stream stores the
    // two tables.
    const float levels[2][3] = {{p.yScale, p.yMiddle, p.yHigh}, {p.cScale, p.cMiddle, p.cHigh}};
    for (int k = 0; k < 2; ++k) {
      int32_t steps[64];
      for (int n = 0; n < 64; ++n) {
        // Here n is read as row r and column c, and d numbers the anti-diagonals from 0 to 14. Up
        // to d = 6 the level bends from the first value to the middle one and reaches it exactly
        // at 6. From 7 on it runs straight towards the third: 7/8 of the way at d = 7, there at d
        // = 8, and 1.75 times the way at d = 14.
        const int r = n / 8, c = n % 8, d = r + c;
        const float* a = levels[k];
        const float level = d <= 6 ? a[0] + (a[1] - a[0]) * std::pow(float(d) / 6.0f, 0.7f)
                                   : a[1] + (a[2] - a[1]) * float(d) / 8.0f;
        // The weight is 1 along the first row and column and falls to a half on the main diagonal:
        // r = c = 3 gives 18 / 36. A level of 0.1 becomes 0.05 there, a step of 20 instead of 10.
        // d = 0 is set apart because it would divide zero by zero.
        const float weight = d == 0 ? 1.0f : float(r * r + c * c) / float(d * d);
        steps[n] = ExpectedStep(level * weight);
      }
      if (info.transformation == 5)
        for (int n = 0; n < 64; ++n) {
          // In this pass n is a zigzag number: entry 2 maps to position 8, row 1 and column 0, and
          // takes the factor 1.4. The factor acts on the step already rounded, so 20 becomes 1 /
          // 0.07 = 14.3 and then 14; an odd column with 1.75 gives 11. Scaling the unrounded level
          // instead could land on a neighbouring step.
          const int p8 = zigzag[n];
          if ((p8 / 8) % 2 == 1) steps[n] = ExpectedStep((1.0f / float(steps[n])) * (p8 % 2 == 0 ? 1.4f : 1.75f));
        }
      for (int n = 0; n < 64; ++n) EXPECT_EQ(tables[64 * k + n], steps[n] - 1) << preset << " " << k << " " << n;
    }
  }
  // Levels at or under 0.0001 give the coarsest step, steps under 1 the finest.
  ZAFTUEncodeParameters p;
  const ZAFImageInfoHeader info = LossyInfo(0, 16, 16, 24, 1, &p);
  // Flat levels make the result easy to foresee: y stays under the cut-off at every position, and
  // c is 4.0 times a weight of at least 0.5, so its inverse is at most a half and the step becomes
  // 1.
  p.yScale = p.yMiddle = p.yHigh = 0.00005f;
  p.cScale = p.cMiddle = p.cHigh = 4.0f;
  ZAFTUEncoder encoder;
  ASSERT_EQ(encoder.Initialize(info), 0);
  encoder.SetParameters(p);
  int32_t result = -1;
  const std::vector<int32_t> tables = ReadTables(EncodeFrame(encoder, image, 0, &result));
  ASSERT_EQ(tables.size(), 128u);
  EXPECT_EQ(tables[0], 255);
  EXPECT_EQ(tables[63], 255);
  EXPECT_EQ(tables[64], 0);
  ReleaseImageBuffer(image);
}

TEST(ZAFTULossyEncoder, HeaderWords) {
  ImageBuffer* image = CreateImageBuffer(1, 20, 20, 24, 0);
  FillScene(image, 2);
  struct Case {
    int32_t preset;
    uint32_t flags;
    uint8_t options, cosine;
  };
  // The parameter flags show up in the second byte: 1 gives 4, 2 gives 8, and with both set 1 wins
  // and gives 4. The third byte follows the preset instead, 1 for preset 0 and 0 for preset 5.
  const Case cases[] = {{0, 0, 0, 1}, {0, 1, 4, 1}, {0, 2, 8, 1}, {0, 3, 4, 1}, {5, 0, 0, 0}, {5, 2, 8, 0}};
  for (const Case& c : cases) {
    ZAFTUEncodeParameters p;
    const ZAFImageInfoHeader info = LossyInfo(c.preset, 20, 20, 24, 1, &p);
    p.flags = c.flags;
    ZAFTUEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    encoder.SetParameters(p);
    int32_t result = -1;
    const Bytes body = EncodeFrame(encoder, image, 0, &result);
    ASSERT_EQ(result, 0);
    ASSERT_GE(body.size(), 5u);
    EXPECT_EQ(body[0], 0x28);
    EXPECT_EQ(body[1], c.options) << c.preset << " " << c.flags;
    EXPECT_EQ(body[2], c.cosine);
    EXPECT_EQ(body[3], 0x08);
    EXPECT_EQ(body[4] & 0x80, 0);
  }
  ReleaseImageBuffer(image);
}

TEST(ZAFTULossyEncoder, RateControlMovesTowardsTheBounds) {
  ImageBuffer* image = CreateImageBuffer(1, 96, 64, 24, 0);
  FillScene(image, 5);
  ZAFTUEncodeParameters p;
  const ZAFImageInfoHeader info = LossyInfo(3, 96, 64, 24, 1, &p);
  // Codes the same image with a fresh encoder and the given bounds, checks that the decoder
  // accepts the frame, and hands back its size and tables. The checks are EXPECT because ASSERT
  // returns without a value, which a lambda that returns a size cannot do.
  auto sizeWith = [&](uint32_t floor, uint32_t ceiling, std::vector<int32_t>* tables) {
    ZAFTUEncodeParameters q = p;
    q.sizeFloor = floor;
    q.sizeCeiling = ceiling;
    ZAFTUEncoder encoder;
    EXPECT_EQ(encoder.Initialize(info), 0);
    encoder.SetParameters(q);
    int32_t result = -1;
    const Bytes body = EncodeFrame(encoder, image, 0, &result);
    EXPECT_EQ(result, 0);
    ImageBuffer* target = CreateImageBuffer(1, 96, 64, 24, 0);
    EXPECT_EQ(DecodeFrame(info, body, target), 0);
    ReleaseImageBuffer(target);
    *tables = ReadTables(body);
    return body.size();
  };
  std::vector<int32_t> plain, big, small;
  const size_t natural = sizeWith(0, 0, &plain);
  // With a natural size of 2000 bytes the window is 8000 to 16000 here and 250 to 500 in the next
  // call. The checks then ask for more than 2500 and less than 1500: movement towards the window,
  // not a landing inside it.
  const size_t raised = sizeWith(uint32_t(natural * 4), uint32_t(natural * 8), &big);
  const size_t lowered = sizeWith(uint32_t(natural / 8), uint32_t(natural / 4), &small);
  EXPECT_GT(raised, natural * 5 / 4);
  EXPECT_LT(lowered, natural * 3 / 4);
  // Finer steps below the floor, coarser above the ceiling.
  ASSERT_EQ(plain.size(), 128u);
  ASSERT_EQ(big.size(), 128u);
  ASSERT_EQ(small.size(), 128u);
  int32_t finer = 0, coarser = 0;
  for (int n = 0; n < 128; ++n) {
    // Equality is allowed because a step at the end of its range, or a small one that rounds back
    // to itself, cannot move. The two counts then demand that more than half of the 128 steps do.
    EXPECT_LE(big[n], plain[n]);
    EXPECT_GE(small[n], plain[n]);
    finer += big[n] < plain[n];
    coarser += small[n] > plain[n];
  }
  EXPECT_GT(finer, 64);
  EXPECT_GT(coarser, 64);
  ReleaseImageBuffer(image);
}

// One grey macroblock quantised directly: the dead zone clears small coefficients in zigzag 3..7 and
// everything from the limit on, and the parameter byte scales what would not fit a byte.
TEST(ZAFTULossyEncoder, DeadZoneAndScaling) {
  ZAFTUEncodeParameters p;
  const ZAFImageInfoHeader info = LossyInfo(0, 16, 16, 8, 2, &p);
  // Steps of 1 everywhere: the quantised value is the coefficient itself.
  p.yScale = p.yMiddle = p.yHigh = 4.0f;
  p.yMode = 2;
  // Zigzag numbers from 10 on must come out as zero, although the coefficients up to number 27 are
  // 30.0.
  p.yLimit = 10;
  OpenEncoder encoder;
  ASSERT_EQ(encoder.Initialize(info), 0);
  encoder.SetParameters(p);
  encoder.SetFrame(1, 0);
  encoder.BuildQuantisationTables(1.0f);
  for (int n = 0; n < 64; ++n) ASSERT_EQ(encoder.Multipliers()[n], 1.0f);
  // Every block: DC 100, a large low band (so the mode stays), small values at 3..7, 1.0 beyond.
  float coefficients[4 * 64];
  // Coefficients lie block after block in row-major order, while the symbols interleave the four
  // blocks: zigzag number k of block b is found at 4 * k + b.
  for (int b = 0; b < 4; ++b) {
    float* block = coefficients + 64 * b;
    for (int k = 0; k < 64; ++k) {
      float v = 1.0f;
      if (k == 0) v = 100.0f + float(b);
      if (k == 1 || k == 2) v = 40.0f;
      if (k >= 3 && k <= 7) v = 1.1f + 0.05f * float(k);  // T starts at 1.2, grows by 0.025
      if (k >= 8 && k <= 27) v = 30.0f;
      if (k >= 28) v = 1.0f;
      block[zigzag[k]] = v;
    }
  }
  // Filled with 99 so that a parameter of 0 must have been written by the quantiser.
  int8_t parameters[2] = {99, 99};
  int8_t symbols[4 * 64];
  encoder.QuantiseMacroBlock(coefficients, 0, parameters, symbols);
  EXPECT_EQ(parameters[0], 0);
  for (int b = 0; b < 4; ++b) {
    // Zigzag 3 (1.25 >= 1.2) stays; 4 (1.30 against 1.225) stays too; all of them pass.
    EXPECT_EQ(symbols[3 * 4 + b], 1) << b;
    for (int k = 8; k < 10; ++k) EXPECT_EQ(symbols[k * 4 + b], 30);
    for (int k = 10; k < 64; ++k) EXPECT_EQ(symbols[k * 4 + b], 0) << k;
  }
  // DC prediction: blocks 1..3 hold their difference to block 0.
  EXPECT_EQ(symbols[0], 100);
  EXPECT_EQ(symbols[1], 1);
  // Block 3 has a DC of 103, so 3 is its distance to block 0; a chain from block to block would
  // give 1.
  EXPECT_EQ(symbols[3], 3);
  // Now values under the threshold vanish.
  for (int b = 0; b < 4; ++b)
    for (int k = 3; k <= 7; ++k) coefficients[64 * b + zigzag[k]] = 1.15f;
  // Plain rounding would turn 1.15 into 1, so the zeros show the threshold at work, which is 1.2
  // or more over this range.
  encoder.QuantiseMacroBlock(coefficients, 0, parameters, symbols);
  for (int b = 0; b < 4; ++b)
    for (int k = 3; k <= 7; ++k) EXPECT_EQ(symbols[k * 4 + b], 0) << k;
  // Values beyond a byte raise the parameter: 300 needs two halvings (e = 4, 75 < 96: e = 3).
  coefficients[0] = 300.0f;
  encoder.QuantiseMacroBlock(coefficients, 0, parameters, symbols);
  EXPECT_EQ(parameters[0], 3);
  // A parameter of 3 divides by 3.0: the symbol is 100 and fits a signed byte, where half of 300
  // would not.
  EXPECT_EQ(symbols[0], int8_t(RoundFloatToInt(300.0f / 3.0f)));
  // 150 fits one step of 1.5: e = 1.
  coefficients[0] = 150.0f;
  encoder.QuantiseMacroBlock(coefficients, 0, parameters, symbols);
  EXPECT_EQ(parameters[0], 1);
  EXPECT_EQ(symbols[0], 100);
}

// A difference frame codes signed residuals with the cosine transform whatever the information says;
// the decoder adds them to the frame it already holds.
TEST(ZAFTULossyEncoder, DifferenceFramesAddToTheTarget) {
  for (const int32_t preset : {1, 5}) {
    ZAFTUEncodeParameters p;
    const ZAFImageInfoHeader info = LossyInfo(preset, 40, 24, 24, 1, &p);
    ZAFTUEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    encoder.SetParameters(p);
    ImageBuffer* residual = CreateImageBuffer(1, 40, 24, 24, 0);
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 120; ++x) residual->pPixels[intptr_t(residual->nStride) * y + x] = uint8_t(x < 60 ? 6 : 0);
    int32_t result = -1;
    // No AnalyzeMotion call comes first, so the image is coded as the residual it already is and
    // the decoder is given no reference images.
    const Bytes body = EncodeFrame(encoder, residual, ZAFTUEncoder::kDifferenceFrame, &result);
    ASSERT_EQ(result, 0);
    ASSERT_GE(body.size(), 4u);
    // Preset 5 writes 0 in this byte for a key frame, as HeaderWords checks, so it is the case
    // that shows the switch of transform.
    EXPECT_EQ(body[2], 1) << preset;
    ImageBuffer* target = CreateImageBuffer(1, 40, 24, 24, 0);
    // The target needs its picture before decoding, since the frame is added to it: 100 + 2 * 6 =
    // 112 in the first 20 pixels of a row and 100 in the rest. The pixels checked, 5 and 34, lie
    // in macroblocks that the edge at 20 does not cut.
    std::memset(target->pPixels, 100, size_t(target->nStride) * 24);
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    EMemoryFile in;
    in.Open(body.data(), uint32_t(body.size()));
    ZAFTUDecodeContext context(0x1000);
    context.AttachInputFile(&in);
    ASSERT_EQ(decoder.DecodeImage(target, &context, ZAFTUDecoder::kDifferenceFrame), 0) << preset;
    // Residuals are halved ones: the decoder adds twice what it reads, near the middle of each half.
    EXPECT_NEAR(target->pPixels[intptr_t(target->nStride) * 12 + 3 * 5], 112, 3) << preset;
    EXPECT_NEAR(target->pPixels[intptr_t(target->nStride) * 12 + 3 * 34], 100, 3) << preset;
    ReleaseImageBuffer(residual);
    ReleaseImageBuffer(target);
  }
}

TEST(ZAFTULossyEncoder, RefusedImagesAndTheLappedGrid) {
  ZAFTUEncodeParameters p;
  const ZAFImageInfoHeader info = LossyInfo(5, 17, 17, 24, 1, &p);
  ZAFTUEncoder encoder;
  ASSERT_EQ(encoder.Initialize(info), 0);
  EXPECT_EQ(encoder.GetBlocksAcross(), 3u);
  EXPECT_EQ(encoder.GetBlocksDown(), 3u);
  // One column narrower than the header says, which is enough for a result of 1. The pixels stay
  // unfilled because the check does not depend on them.
  ImageBuffer* wrong = CreateImageBuffer(1, 16, 17, 24, 0);
  int32_t result = -1;
  EncodeFrame(encoder, wrong, 0, &result);
  EXPECT_EQ(result, 1);
  ReleaseImageBuffer(wrong);
}

}  // namespace

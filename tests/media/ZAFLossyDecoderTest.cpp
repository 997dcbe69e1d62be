// The lossy image code on small hand-made frames: dequantisation factors, DC prediction, the colour
// transform and its clamps, the motion tables and their fall-backs, the half-pixel neighbours at the
// image's edges, target depths, smoothing and damaged frames.
#include <gtest/gtest.h>

#include <cstring>

#include "ZAFLossyModelSupport.h"
#include "base/Processor.h"
#include "media/FrameKernels.h"
#include "media/ZAFTUDecoder.h"

namespace {

// ProcessorFlags is global and outlives a test, so the fixture saves it, sets it through
// DetectProcessorType(0) and puts the old value back for whatever test runs next.
class ZAFLossyDecoder : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = ProcessorFlags;
    DetectProcessorType(0);
  }
  void TearDown() override { ProcessorFlags = saved_; }
  uint32_t saved_ = 0;
};

// Builds the image description from a channel count: 1 gives format 2 at 8 bits, 3 gives format 1
// and 4 gives 0x4000001, both at 32 bits. Transformation 1 is the cosine transform and 5 the
// lapped one. BlocksOf reads the channel count back from the format, so the two mappings must
// change together.
ZAFImageInfoHeader LossyInfo(int32_t width, int32_t height, uint32_t channels, uint32_t transformation,
                             uint32_t sampling = ZAFImageInfoHeader::kFullSampling) {
  ZAFImageInfoHeader info{};
  info.version = 0x20100;
  info.transformation = transformation;
  info.architecture = ZAFImageInfoHeader::kHuffmanCode;
  info.formatType = channels == 1 ? 2 : channels == 4 ? 0x4000001 : 1;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = channels == 1 ? 8 : 32;
  info.sampling = sampling;
  info.blockDegree = 3;
  return info;
}

// Counts the 8 x 8 blocks of a 16 x 16 macroblock. A channel at full size takes four; half
// sampling leaves one block each for Cb and Cr, so colour takes 4 + 1 + 1 = 6 and alpha adds four
// more to make 10. One channel has no colour to sample, so sampling is ignored there.
uint32_t BlocksOf(const ZAFImageInfoHeader& info) {
  const uint32_t channels = info.formatType == 2 ? 1 : info.formatType == 1 ? 3 : 4;
  if (channels == 1) return 4;
  if (info.sampling == ZAFImageInfoHeader::kHalfSampling) return channels == 3 ? 6 : 10;
  return 4 * channels;
}

// A frame whose every macroblock has the given DC symbols (one per block) and no other
// coefficient, quantisation entries 7 (parameter 0: a DC symbol s gives the coefficient 8 s and
// the samples 2 s under the cosine transform).
LossyModelCase Case(const ZAFImageInfoHeader& info) {
  LossyModelCase c;
  c.info = info;
  c.depth = int32_t(info.bitsPerPixel);
  return c;
}

// The options and the override go into the frame's header before LossyRowSymbols is asked for the
// row size, because both the transform in force and the flags can change the grid. dc needs at
// least BlocksOf(c.info) values; a shorter one would be read past its end.
LossyModelFrame Frame(const LossyModelCase& c, const Bytes& dc, uint32_t flags = 0, uint32_t options = 0,
                      uint32_t override = 0) {
  LossyModelFrame f;
  f.flags = flags;
  f.header = {40, uint8_t(options), uint8_t(override), 0};
  f.quant = Bytes(128, 7);
  uint32_t rows = 0;
  // n is the number of symbols in one row of macroblocks, so dividing by 64 symbols per block and
  // by the blocks gives the macroblocks across.
  const uint32_t n = LossyRowSymbols(c, f, &rows);
  const uint32_t blocks = BlocksOf(c.info), across = n / (64 * blocks);
  f.params = Bytes(2 * size_t(across) * rows, 0);
  f.symbols = Bytes(size_t(n) * rows, 0);
  // Symbols of a macroblock are grouped by coefficient, not by block: the DC symbols of its blocks
  // come first, side by side, then those of coefficient 1, and so on.
  for (uint32_t m = 0; m < across * rows; ++m)
    for (uint32_t b = 0; b < blocks; ++b) f.symbols[size_t(m) * 64 * blocks + b] = dc[b];
  // Motion data covers the image's own macroblocks, rounded up, and not the larger grid of the
  // lapped transform. A 20 x 9 image has 2 x 1 of them.
  const uint32_t macroBlocks = ((uint32_t(c.info.width) + 15) / 16) * ((c.info.AbsoluteHeight() + 15) / 16);
  // Option bit 1 announces motion tables. The default is type 1 with zero vectors, a plain copy of
  // the first reference, which tests then alter.
  if ((options & 1) != 0) {
    f.types = Bytes(macroBlocks, 1);
    f.vectors = Bytes(4 * size_t(macroBlocks), 0);
  }
  return f;
}

// Each call gets a fresh input and context, while the decoder belongs to the caller: reference
// images, smoothing target and tables set on it carry over between calls.
int32_t Decode(ZAFTUDecoder& decoder, ImageBufferView* target, const Bytes& body, uint32_t flags) {
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x10000);
  context.AttachInputFile(&in);
  return decoder.DecodeImage(target, &context, flags);
}

// The depth comes from bits and not from info, so a test can pair an image with a target that does
// not fit it. The lowest byte of pixel goes to the lowest address. The caller releases the result
// with ReleaseImageBuffer.
ImageBuffer* Filled(const ZAFImageInfoHeader& info, int32_t bits, uint32_t pixel) {
  ImageBuffer* image = CreateImageBuffer(info.formatType, info.width, int32_t(info.AbsoluteHeight()), bits, 0);
  for (int32_t y = 0; y < image->nHeight; ++y)
    for (int32_t x = 0; x < image->nWidth; ++x) {
      uint8_t* p = image->pPixels + intptr_t(image->nStride) * y + x * bits / 8;
      for (int32_t k = 0; k < bits / 8; ++k) p[k] = uint8_t(pixel >> (8 * k));
    }
  return image;
}

// Inverse of the fill above: the byte at the lowest address ends up in the lowest bits, so an
// 8-bit image gives a value up to 0xFF and a 32-bit one all four bytes.
uint32_t Pixel(const ImageBufferView* image, int32_t x, int32_t y) {
  const uint8_t* p = image->pPixels + intptr_t(image->nStride) * y + x * image->nBitsPerPixel / 8;
  uint32_t v = 0;
  for (int32_t k = image->nBitsPerPixel / 8; k-- > 0;) v = v << 8 | p[k];
  return v;
}

TEST_F(ZAFLossyDecoder, DequantisationFactors) {
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(LossyInfo(16, 16, 1, 1)), 0);
  // Two tables of 64 entries with the same content, 0, 4, 8 and so on up to 252.
  for (int k = 0; k < 128; ++k) decoder.GetQuantisation()[k] = uint8_t(k % 64 * 4);
  struct Row {
    int8_t p;
    // Takes the table entry plus one. The rows fit a left shift of 3 + (p >> 1), with half as much
    // added for an odd p: p = -7 shifts by -1 and gives (v + v / 2) / 2. At p = 26 the shift is
    // 16, and nothing is left in the 16 bits kept.
    uint32_t (*factor)(uint32_t v);
  } rows[] = {
      {0, [](uint32_t v) { return v << 3; }},
      {1, [](uint32_t v) { return (v << 3) + (v << 2); }},
      {-2, [](uint32_t v) { return v << 2; }},
      {-7, [](uint32_t v) { return (v + (v >> 1)) >> 1; }},
      {-128, [](uint32_t) { return 0u; }},
      {60, [](uint32_t) { return 0u; }},
      {127, [](uint32_t) { return 0u; }},
      {26, [](uint32_t v) { return (v << 16) & 0xFFFF; }},
  };
  Bytes symbols(256, 0);
  symbols[4] = 1;  // coefficient 1 of block 0
  for (const Row& r : rows) {
    // One parameter for each table; equal values let a single loop check all 128 factors.
    const uint8_t parameters[2] = {uint8_t(r.p), uint8_t(r.p)};
    decoder.DequantizeMacroBlock(symbols.data(), parameters);
    for (int k = 0; k < 128; ++k)
      EXPECT_EQ(decoder.GetDequantisation()[k], uint16_t(r.factor(uint32_t(k % 64 * 4 + 1)))) << int(r.p) << " " << k;
  }
  // p = 1 gives 1.5 (q + 1) rounded down in the product: q = 4 (entry 1), symbol 1: 7.
  const uint8_t one[2] = {1, 1};
  decoder.DequantizeMacroBlock(symbols.data(), one);
  // The factor carries three fraction bits: (4 + 1) x 12 = 60, and 60 / 8 drops to 7.
  EXPECT_EQ(decoder.GetCoefficients()[1], 7);
  // Products beyond 16 bits saturate.
  Bytes big(256, 0);
  // Coefficient 1 of blocks 0 and 1, with the largest and the smallest signed symbol, 127 and
  // -128.
  big[4] = 0x7F, big[5] = 0x80;
  // By the pattern of the rows the factor is (5 << 13) + (5 << 12) = 61440. It still fits 16 bits,
  // but 127 x 61440 / 8 = 975360 does not, so the result must stop at the limit instead of
  // wrapping.
  const uint8_t high[2] = {21, 21};
  decoder.DequantizeMacroBlock(big.data(), high);
  EXPECT_EQ(decoder.GetCoefficients()[1], 32767);
  EXPECT_EQ(decoder.GetCoefficients()[64 + 1], -32768);
}

TEST_F(ZAFLossyDecoder, DcPredictionUnderTheCosineTransformOnly) {
  for (uint32_t transformation : {1u, 5u}) {
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(LossyInfo(16, 16, 4, transformation, ZAFImageInfoHeader::kHalfSampling)), 0);
    // An entry of 0 counts as 1, so the parameter alone sets the factor.
    for (int k = 0; k < 128; ++k) decoder.GetQuantisation()[k] = 0;
    Bytes symbols(640, 0);
    // Four luminance blocks, then Cb, Cr and four alpha blocks. Luminance and alpha are each
    // predicted within their own four blocks, never from one another.
    const uint8_t dc[10] = {3, 5, 1, 2, 9, 9, 4, 1, 1, 1};
    std::memcpy(symbols.data(), dc, 10);
    const uint8_t parameters[2] = {6, 6};  // factor 8 x 8: the coefficient is 8 s
    decoder.DequantizeMacroBlock(symbols.data(), parameters);
    const int16_t* c = decoder.GetCoefficients();
    const bool predicted = transformation == 1;
    EXPECT_EQ(c[0], 24);
    EXPECT_EQ(c[64], predicted ? 64 : 40);        // 5 + 3
    EXPECT_EQ(c[4 * 64], 72);                     // Cb: never predicted
    EXPECT_EQ(c[5 * 64], 72);
    EXPECT_EQ(c[7 * 64], predicted ? 40 : 8);     // alpha block 1 + alpha block 0
  }
}

TEST_F(ZAFLossyDecoder, ColourTransformAndItsClamps) {
  // Y = 0, Cb = 127, Cr = -128 (both clamped from larger values): 222, 49, 0.
  const ZAFImageInfoHeader info = LossyInfo(16, 16, 3, 1);
  LossyModelCase c = Case(info);
  Bytes dc(12, 0);
  // Samples would be 200 and -200, beyond the signed 8-bit range. Only the first block of Cb and
  // of Cr is set; DC prediction carries the value to the other three, which is why the whole image
  // has one colour.
  dc[4] = 100, dc[8] = uint8_t(-100);
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(info), 0);
  // A three-channel image fills three of the four bytes; 0x5A in the top one shows whether it is
  // left alone.
  ImageBuffer* target = Filled(info, 32, 0x5A000000);
  ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, dc, ZAFTUDecoder::kNoSmoothing)), 0), 0);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(Pixel(target, x, y), 0x5A0031DEu) << x << " " << y;  // byte 3 kept

  // Residuals Y = 100, 127 (clamped) and -128 (clamped) over predictions 100, 0 and 255.
  struct Row {
    // The sample is twice the symbol, is clamped to -128..127, and counts twice when added to a
    // prediction. Symbol 25 gives 50, then 100, and 16 + 100 = 116 = 0x74. Symbol 100 gives 200,
    // clamped to 127, so 0 + 254 = 0xFE.
    uint8_t symbol;
    uint32_t prediction, expected;
  } rows[] = {{50, 0x646464, 0xFFFFFF}, {100, 0, 0xFEFEFE}, {uint8_t(-100), 0xFFFFFF, 0}, {25, 0x101010, 0x747474}};
  for (const Row& r : rows) {
    Bytes residual(12, 0);
    residual[0] = r.symbol;
    ImageBuffer* reference = Filled(info, 32, r.prediction);
    // Set anew for each row, since the reference is released at the end of the round and must not
    // be in use by the next decode.
    decoder.SetReferenceImages(reference, nullptr);
    // Bit 2 of the flags makes this a difference frame; 0x400 keeps smoothing out. Without option
    // 1 there are no vectors, so the prediction is the pixel at the same place.
    ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, residual, 0x402)), 0x402), 0);
    EXPECT_EQ(Pixel(target, 3, 7) & 0xFFFFFF, r.expected) << int(r.symbol);
    ReleaseImageBuffer(reference);
  }
  ReleaseImageBuffer(target);
}

TEST_F(ZAFLossyDecoder, MotionTablesAccumulateAndFallBack) {
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(LossyInfo(160, 64, 3, 1)), 0);
  const uint32_t m = 10, n = 4;
  std::memset(decoder.GetMotionTypes(), 1, m * n);
  std::memset(decoder.GetMotionVectors(), 0, 4 * m * n);
  for (uint32_t k = 0; k < m * n; ++k) decoder.GetMotionVectors()[4 * k] = 2;
  // Turns the stored differences into sums along rows and columns, in place. The table must
  // therefore be filled again before each further call, or the sums would be summed once more.
  decoder.BuildMotionRecords();
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t k = i * m + j;
      const int32_t dx = int8_t(uint8_t(2 * (i + 1) * (j + 1)));
      EXPECT_EQ(int8_t(decoder.GetMotionVectors()[4 * k]), dx);
      const ZAFTUPredictionRecord& r = decoder.GetPredictionRecords()[k];
      // Vectors count half pixels. In row 0, column 8 has dx = 18 and reads from 128 + 9 = 137,
      // which fits; column 9 has dx = 20, and 154 + 16 = 170 passes the width of 160, so it reads
      // from its own place, 144.
      const int32_t x1 = int32_t(16 * j) + (dx >> 1);
      EXPECT_EQ(r.x1, x1 >= 0 && x1 + 16 <= 160 ? x1 : int32_t(16 * j)) << i << " " << j;
      EXPECT_EQ(r.y1, int32_t(16 * i));
      EXPECT_EQ(r.mode1, 0);
      EXPECT_LT(r.x2, 0);  // no second reference
    }
  // dx1 = -15 in column 0: the position falls back, the half-pixel bit stays.
  std::memset(decoder.GetMotionVectors(), 0, 4 * m * n);
  // -15 >> 1 is -8, left of the image, so x1 returns to 0. Bit 0 of the mode comes from the odd
  // vector and is not cleared by that.
  decoder.GetMotionVectors()[0] = uint8_t(-15);
  decoder.GetMotionVectors()[4] = 15;  // column 1 back to 0
  decoder.GetMotionVectors()[4 * m] = 15;  // row 1 back to 0
  decoder.BuildMotionRecords();
  EXPECT_EQ(decoder.GetPredictionRecords()[0].x1, 0);
  EXPECT_EQ(decoder.GetPredictionRecords()[0].mode1, 1);
  EXPECT_EQ(decoder.GetPredictionRecords()[1].mode1, 0);
  // Vectors at +-127 half pixels fall back too.
  std::memset(decoder.GetMotionVectors(), 0, 4 * m * n);
  // Byte 1 of a vector is the vertical part. 127 >> 1 is 63, and 63 + 16 = 79 lies below the 64
  // rows; the odd value sets bit 1 of the mode.
  decoder.GetMotionVectors()[4 * 5 + 1] = 127;
  decoder.BuildMotionRecords();
  EXPECT_EQ(decoder.GetPredictionRecords()[5].y1, 0);
  EXPECT_EQ(decoder.GetPredictionRecords()[5].mode1, 2);
}

TEST_F(ZAFLossyDecoder, SecondReferenceTypes) {
  const ZAFImageInfoHeader info = LossyInfo(16, 16, 3, 1);
  LossyModelCase c = Case(info);
  ImageBuffer* first = Filled(info, 32, 0x202020);
  ImageBuffer* second = Filled(info, 32, 0x606060);
  // A grey that no row expects, so a macroblock left unwritten cannot pass.
  ImageBuffer* target = Filled(info, 32, 0x777777);
  struct Row {
    // 1 takes the first reference, 255 the second, 2 the average of both, (0x20 + 0x60) / 2 =
    // 0x40, and 0 takes none. With the second one missing, 2 falls back to the first and 255 to no
    // prediction at all. The residual is zero, so the pixel is the prediction itself.
    uint8_t type;
    bool withSecond;
    uint32_t expected;
  } rows[] = {{255, false, 0}, {255, true, 0x606060}, {2, true, 0x404040}, {2, false, 0x202020}, {0, true, 0}, {1, true, 0x202020}};
  for (const Row& r : rows) {
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    LossyModelFrame f = Frame(c, Bytes(12, 0), 0x402, 1);
    f.types[0] = r.type;
    decoder.SetReferenceImages(first, r.withSecond ? second : nullptr);
    ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, f), 0x402), 0);
    EXPECT_EQ(Pixel(target, 5, 5) & 0xFFFFFF, r.expected) << int(r.type) << " " << r.withSecond;
  }
  ReleaseImageBuffer(first);
  ReleaseImageBuffer(second);
  ReleaseImageBuffer(target);
}

// A half-pixel mode at the image's last column and row reads the reference's last column and row
// again, never the memory after it (the reference here has not a byte to spare).
TEST_F(ZAFLossyDecoder, HalfPixelNeighboursStayInsideTheReference) {
  const ZAFImageInfoHeader info = LossyInfo(16, 16, 3, 1);
  LossyModelCase c = Case(info);
  std::vector<uint8_t> pixels(16 * 16 * 4);
  // A view over the vector's own 1024 bytes, filled in by hand so that no padding follows the last
  // row. It owns nothing and is not released.
  ImageBufferView reference{};
  reference.nSize = IMAGE_VIEW_KIND;
  reference.nFormatType = 1;
  reference.pPixels = pixels.data();
  reference.nWidth = reference.nHeight = 16;
  reference.nBitsPerPixel = 32;
  reference.nStride = 64;
  reference.nByteSize = int32_t(pixels.size());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      for (int32_t k = 0; k < 4; ++k) pixels[size_t(y) * 64 + size_t(x) * 4 + k] = uint8_t(x == 15 || y == 15 ? 200 : 100);
  ImageBuffer* target = Filled(info, 32, 0);
  for (uint8_t mode : {1, 2, 3}) {
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    LossyModelFrame f = Frame(c, Bytes(12, 0), 0x402, 1);
    // Mode bit 0 becomes a horizontal and bit 1 a vertical vector of one half pixel.
    f.vectors[0] = mode & 1;  // half a pixel right: x1 = 0 stays, the mode reads column 16
    f.vectors[1] = mode >> 1;
    decoder.SetReferenceImages(&reference, nullptr);
    ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, f), 0x402), 0);
    EXPECT_EQ(Pixel(target, 15, 3) & 0xFF, 200u) << int(mode);
    EXPECT_EQ(Pixel(target, 3, 15) & 0xFF, 200u) << int(mode);
    // Inside the image the neighbours are averaged: (100 + 200) / 2 = 150 with one direction, (100
    // + 3 x 200) / 4 = 175 with both.
    EXPECT_EQ(Pixel(target, 14, 14) & 0xFF, mode == 3 ? 175u : 150u) << int(mode);
    EXPECT_EQ(Pixel(target, 15, 15) & 0xFF, 200u) << int(mode);
  }
  ReleaseImageBuffer(target);
}

TEST_F(ZAFLossyDecoder, TargetDepths) {
  ZAFTUDecoder decoder;
  // Null stands for a depth with no store routine; the rows below show the same case as result 1
  // from the decode.
  EXPECT_EQ(decoder.GetStoreFunction(1, 16, 0), nullptr);
  EXPECT_EQ(decoder.GetStoreFunction(1, 4, 2), nullptr);
  EXPECT_NE(decoder.GetStoreFunction(0x4000001, 32, 0), decoder.GetStoreFunction(1, 32, 0));
  // Flag 2 marks a difference frame, which adds to a prediction and so needs a different routine
  // from a key frame.
  EXPECT_NE(decoder.GetStoreFunction(1, 24, 2), decoder.GetStoreFunction(1, 24, 0));
  // Each image fills the depths its channels fit: one channel 8 bits only, colour 24 and 32 only.
  struct Row {
    uint32_t channels;
    int32_t bits;
    int32_t result;
  } rows[] = {{1, 8, 0}, {1, 24, 1}, {1, 32, 1}, {3, 8, 1}, {3, 16, 1}, {3, 24, 0}, {3, 32, 0}, {4, 8, 1}, {4, 32, 0}};
  for (const Row& r : rows) {
    // Neither side is a multiple of 16, so the last macroblocks are stored in part.
    const ZAFImageInfoHeader info = LossyInfo(20, 9, r.channels, 5);
    LossyModelCase c = Case(info);
    ASSERT_EQ(decoder.Initialize(info), 0);
    ImageBuffer* target = Filled(info, r.bits, 0);
    // Sixteen zeros suffice for the largest case, four channels at full sampling.
    EXPECT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, Bytes(16, 0))), 0), r.result)
        << r.channels << " " << r.bits;
    ReleaseImageBuffer(target);
  }
}

TEST_F(ZAFLossyDecoder, DamagedFrames) {
  // Three rows of macroblocks, so that a cut can fall between a finished row and an untouched one.
  const ZAFImageInfoHeader info = LossyInfo(16, 48, 1, 1);
  LossyModelCase c = Case(info);
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(info), 0);
  ImageBuffer* target = Filled(info, 8, 0x33);
  const Bytes good = CodeLossyFrame(c, Frame(c, {20, 0, 0, 0}, 0x400));
  ASSERT_EQ(Decode(decoder, target, good, 0x400), 0);
  EXPECT_EQ(Pixel(target, 0, 47), 40u);
  LossyModelFrame wrongId = Frame(c, {20, 0, 0, 0});
  // The first header byte has to be 40.
  wrongId.header[0] = 41;
  EXPECT_EQ(Decode(decoder, target, CodeLossyFrame(c, wrongId), 0), 1);
  Bytes startBit = good;
  startBit[4] |= 0x80;
  EXPECT_EQ(Decode(decoder, target, startBit, 0), 1);
  // A frame cut short: the rows stored before the cut stay (noisy symbols: the rows fill the frame).
  LossyModelFrame noisy = Frame(c, {30, 0, 0, 0}, 0x400);
  uint32_t x = 9;
  // The generator starts from a fixed value, so each run codes the same frame.
  for (size_t k = 0; k < noisy.symbols.size(); ++k) noisy.symbols[k] = uint8_t((x = x * 69069u + 1) >> 24) & 7;
  const Bytes other = CodeLossyFrame(c, noisy);
  ImageBuffer* whole = Filled(info, 8, 0x33);
  ASSERT_EQ(Decode(decoder, whole, other, 0x400), 0);
  ImageBuffer* cut = Filled(info, 8, 0x33);
  const Bytes shorter(other.begin(), other.begin() + ptrdiff_t(other.size() * 3 / 5));
  EXPECT_EQ(Decode(decoder, cut, shorter, 0x400), 1);
  for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(std::memcmp(cut->pPixels + cut->nStride * y, whole->pPixels + whole->nStride * y, 16), 0);
  EXPECT_EQ(Pixel(cut, 0, 47), 0x33u);
  ReleaseImageBuffer(whole);
  // Too short even for the four header bytes.
  EXPECT_EQ(Decode(decoder, cut, Bytes(3, 0), 0), 1);
  ReleaseImageBuffer(cut);
  ReleaseImageBuffer(target);
}

TEST_F(ZAFLossyDecoder, Smoothing) {
  const ZAFImageInfoHeader info = LossyInfo(32, 32, 3, 1);
  LossyModelCase c = Case(info);
  // A frame with sharp edges: luminance DC 60 in the top-left block of every macroblock only
  // (DC prediction adds it to the other three: their symbols undo it).
  const Bytes dc = {60, uint8_t(-60), uint8_t(-60), uint8_t(-50), 0, 0, 0, 0, 0, 0, 0, 0};
  ImageBuffer* plain = Filled(info, 32, 0);
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(info), 0);
  ASSERT_EQ(Decode(decoder, plain, CodeLossyFrame(c, Frame(c, dc, 0x400)), 0x400), 0);
  ImageBuffer* smoothed = Filled(info, 32, 0);
  ASSERT_EQ(SmoothImageBuffer(smoothed, plain, nullptr), 0);
  // If smoothing changed nothing here, the comparisons below could not tell a smoothed image from
  // a plain one.
  ASSERT_NE(std::memcmp(smoothed->pPixels, plain->pPixels, size_t(plain->nStride) * 32), 0);
  // Compares the visible bytes of each line and skips padding, as strides may differ. Both images
  // must be 32-bit and of the same size.
  auto same = [](const ImageBufferView* a, const ImageBufferView* b) {
    for (int32_t y = 0; y < a->nHeight; ++y)
      if (std::memcmp(a->pPixels + intptr_t(a->nStride) * y, b->pPixels + intptr_t(b->nStride) * y, size_t(a->nWidth) * 4) != 0)
        return false;
    return true;
  };
  ImageBuffer* target = Filled(info, 32, 0);
  ImageBuffer* into = Filled(info, 32, 0x11111111);
  // Option 4 (or flag 0x800): the smoothing target receives the smoothed frame, which stays as decoded.
  for (uint32_t way : {0u, 1u}) {
    decoder.SetSmoothingTarget(into);
    // The first way asks for smoothing in the frame's header, the second through the decode flags
    // with the header's option left out.
    const uint32_t flags = way == 0 ? 0 : ZAFTUDecoder::kForceSmoothing;
    ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, dc, flags, way == 0 ? 4 : 0)), flags), 0);
    EXPECT_TRUE(same(target, plain));
    EXPECT_TRUE(same(into, smoothed));
    EXPECT_EQ(decoder.GetSmoothingTarget(), into);
  }
  // Without a smoothing target option 4 smooths nothing; flags 0x400 and 0x100 forget the target.
  ImageBuffer* fresh = Filled(info, 32, 0x11111111);
  decoder.SetSmoothingTarget(nullptr);
  ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, dc, 0, 4)), 0), 0);
  EXPECT_TRUE(same(target, plain));
  for (uint32_t flags : {ZAFTUDecoder::kNoSmoothing, ZAFTUDecoder::kReducedDetail}) {
    decoder.SetSmoothingTarget(fresh);
    // The two flags win even when option 4 and kForceSmoothing ask together. The decoder drops its
    // target on the way, so the next round has to set it again.
    ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, dc, flags, 4)), flags | ZAFTUDecoder::kForceSmoothing), 0);
    EXPECT_EQ(decoder.GetSmoothingTarget(), nullptr);
    EXPECT_EQ(Pixel(fresh, 0, 0), 0x11111111u);
  }
  // Option 8: the unpredicted macroblocks (all of a key frame) are smoothed in place.
  decoder.SetSmoothingTarget(fresh);
  ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, dc, 0, 8)), 0), 0);
  ImageBuffer* masked = DuplicateImageBuffer(plain, 0);
  // One byte for each of the 2 x 2 macroblocks; 0 marks one without prediction, which is smoothed.
  // A null source makes the call work within masked itself.
  const uint8_t mask[4] = {};
  SmoothImageBuffer(masked, nullptr, mask);
  EXPECT_TRUE(same(target, masked));
  // Option 8 does not use the separate target but forgets it all the same.
  EXPECT_EQ(decoder.GetSmoothingTarget(), nullptr);
  for (ImageBuffer* image : {plain, smoothed, target, into, fresh, masked}) ReleaseImageBuffer(image);
}

// Under the lapped transform a 16 x 16 image has a 2 x 2 grid; every grid macroblock reports
// progress, and the image is grid macroblock (1, 1).
TEST_F(ZAFLossyDecoder, LappedGrid) {
  struct Counting : ZAFTUDecoder {
    int32_t OnProgress(uint32_t row, uint32_t column, const uint32_t* progress) override {
      // Packs row and column into one number, 10 being row 1, column 0; this stays unique below
      // ten columns.
      calls.push_back(row * 10 + column);
      return 0;
    }
    std::vector<uint32_t> calls;
  };
  const ZAFImageInfoHeader info = LossyInfo(16, 16, 1, 5);
  LossyModelCase c = Case(info);
  Counting decoder;
  ASSERT_EQ(decoder.Initialize(info), 0);
  EXPECT_EQ(decoder.GetBlocksPerRow(), 2u);
  EXPECT_EQ(decoder.GetBlocksPerColumn(), 2u);
  ImageBuffer* target = Filled(info, 8, 0x33);
  ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, {0, 0, 0, 0}, 0x400)), 0x400), 0);
  // The grid is walked row by row, including the macroblocks outside the image.
  EXPECT_EQ(decoder.calls, (std::vector<uint32_t>{0, 1, 10, 11}));
  for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(Pixel(target, 7, y), 0u);
  // A transform override decodes one frame on the 1 x 1 grid; the next is lapped again.
  decoder.calls.clear();
  // The override also goes into the model frame, so its symbols are laid out for the smaller grid
  // and agree with what the decoder reads.
  ASSERT_EQ(Decode(decoder, target, CodeLossyFrame(c, Frame(c, {20, 0, 0, 0}, 0x400, 0, 1)), 0x400), 0);
  EXPECT_EQ(decoder.calls, (std::vector<uint32_t>{0}));
  EXPECT_EQ(Pixel(target, 9, 9), 40u);
  // The override lasts for that frame alone; afterwards the decoder is back on the grid set by
  // Initialize.
  EXPECT_EQ(decoder.GetBlocksPerRow(), 2u);
  ReleaseImageBuffer(target);
}

}  // namespace

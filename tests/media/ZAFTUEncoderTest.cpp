/*
 * Checks the encoder mainly by feeding its output to the decoder and comparing pixels, and
 * otherwise by reading the first bits of a body. Encode and Decode carry a body between the two
 * through memory files, with the same image information on both sides, since the body is decoded
 * with a record supplied separately. Other tests cover the choice of the operation byte, the
 * preset tables, the records and images that are refused, and the per-block hook that can stop an
 * encode. An encoder has to be initialized with a record that suits the image before EncodeImage
 * is called.
 */
#include "media/ZAFTUEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZAFTestSupport.h"
#include "base/MemoryFile.h"
#include "media/HuffmanTree.h"
#include "media/ZAFTUDecoder.h"

namespace {

// Encodes the image into a byte string; the result of EncodeImage in *result.
Bytes Encode(ZAFTUEncoder& encoder, const ImageBufferView* image, uint32_t flags, int32_t* result) {
  // The bytes are copied out while the context still exists, so EncodeImage must have written its
  // last buffered bits by the time it returns; nothing here flushes them.
  EMemoryFile out;
  out.Create(0x1000);
  ZAFTUEncodeContext context(0x1000);
  context.AttachOutputFile(&out);
  *result = encoder.EncodeImage(image, &context, flags);
  const uint8_t* p = out.GetBuffer();
  // A file without a buffer gives an empty string, which keeps a null pointer out of the range
  // constructor.
  return p == nullptr ? Bytes() : Bytes(p, p + out.GetLength());
}

int32_t Decode(const ZAFImageInfoHeader& info, const Bytes& body, ImageBufferView* target) {
  ZAFTUDecoder decoder;
  // The -1 tells a refused record apart from a refused body or target, for which DecodeImage
  // returns 1.
  if (decoder.Initialize(info) != 0) return -1;
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x1000);
  context.AttachInputFile(&in);
  return decoder.DecodeImage(target, &context, 0);
}

// Pixels that give every prediction, colour operation and arrangement something to do: smooth
// ramps with correlated colours, a noisy band and flat areas.
void FillPicture(ImageBuffer* image, uint32_t seed) {
  // A fixed generator makes the picture depend on the seed alone, so a failure can be repeated.
  // The unsigned products wrap by definition.
  uint32_t state = seed * 2654435761u + 1;
  const int32_t bytes = image->nBitsPerPixel / 8;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    uint8_t* row = image->pPixels + intptr_t(image->nStride) * y;
    for (int32_t x = 0; x < image->nWidth; ++x) {
      state = state * 1103515245u + 12345u;
      // Rows 2, 7, 12 and so on get a full random byte; the others get 0 or 1, which leaves them
      // nearly smooth.
      const uint8_t noise = y % 5 == 2 ? uint8_t(state >> 24) : uint8_t((state >> 28) & 1);
      const uint8_t base = uint8_t(x * 3 + y * 2);
      // The channels differ by 9 per step in columns where bit 2 of x is set and agree elsewhere.
      // At x = 4, y = 0 the base is 12, so three channels hold 12, 21 and 30 plus the shared
      // noise. Sums past 255 wrap.
      for (int32_t k = 0; k < bytes; ++k) row[x * bytes + k] = uint8_t(base + noise + k * (x & 4 ? 9 : 0));
    }
  }
}

struct Source {
  const char* name;
  uint32_t format;
  int32_t bits;
  // This is 3 for the plain 32-bit image because its record has three channels, so the fourth byte
  // does not come back. With the alpha flag there are four channels and the whole pixel is
  // compared.
  int32_t compareBytes;  // bytes of each pixel the decoder restores
};

TEST(ZAFTUEncoder, LosslessRoundTrips) {
  const Source sources[] = {
      {"grey", 2, 8, 1},
      {"paletted", 0x1000001, 8, 1},
      {"16-bit", 1, 16, 2},
      {"24-bit", 1, 24, 3},
      {"32-bit", 1, 32, 3},
      {"alpha", 0x4000001, 32, 4},
  };
  const int32_t architectures[] = {-1, -4, -16};
  const uint32_t efforts[] = {0, 0x10, 0x20, 0x30};
  // At degree 3 a width of 13 leaves 5 columns in the second block, 1 x 1 is nearly all padding,
  // and 16 x 8 fills its blocks exactly. The two heights of 7 differ only in the sign held by the
  // record.
  const int32_t sizes[][2] = {{13, 7}, {13, -7}, {1, 1}, {16, 8}};
  for (const Source& s : sources)
    for (const int32_t architecture : architectures)
      for (const uint32_t degree : {1u, 3u})
        for (const auto& size : sizes) {
          ZAFImageInfoHeader info = LosslessInfo(size[0], size[1], uint32_t(s.bits), architecture, s.format, degree);
          // The buffer is created with the positive height; the sign stays in the record, which
          // both encoder and decoder receive.
          const int32_t height = size[1] < 0 ? -size[1] : size[1];
          ImageBuffer* image = CreateImageBuffer(s.format, size[0], height, s.bits, 0);
          ASSERT_NE(image, nullptr);
          FillPicture(image, uint32_t(size[0] * 31 + height));
          // Clears bit 15 of each pixel. The comparison covers both bytes, but the three planes
          // carry only the lower 15 bits, so a set top bit would be reported as a difference.
          if (s.bits == 16)
            for (int32_t y = 0; y < height; ++y)
              for (int32_t x = 0; x < size[0]; ++x) image->pPixels[intptr_t(image->nStride) * y + 2 * x + 1] &= 0x7F;
          for (const uint32_t effort : efforts) {
            ZAFTUEncoder encoder;
            ASSERT_EQ(encoder.Initialize(info), 0) << s.name;
            int32_t result = -1;
            const Bytes body = Encode(encoder, image, effort, &result);
            ASSERT_EQ(result, 0) << s.name;
            // The body is made of whole 32-bit words, so the last one is filled up even when few
            // of its bits are used.
            ASSERT_EQ(body.size() % 4, 0u);
            ImageBuffer* target = CreateImageBuffer(s.format, size[0], height, s.bits, 0);
            ASSERT_EQ(Decode(info, body, target), 0) << s.name << " " << architecture << " " << effort;
            bool same = true;
            // Only the pixel bytes are compared. Row padding is skipped, and the loops end at the
            // first difference.
            for (int32_t y = 0; y < height && same; ++y)
              for (int32_t x = 0; x < size[0] && same; ++x)
                same = std::memcmp(image->pPixels + intptr_t(image->nStride) * y + x * (s.bits / 8),
                                   target->pPixels + intptr_t(target->nStride) * y + x * (s.bits / 8),
                                   size_t(s.compareBytes)) == 0;
            EXPECT_TRUE(same) << s.name << " architecture " << architecture << " degree " << degree << " effort "
                              << effort << " " << size[0] << " x " << size[1];
            ReleaseImageBuffer(target);
          }
          ReleaseImageBuffer(image);
        }
}

// The operation byte of a one-block frame coded with the adaptive Huffman code.
int32_t FirstOperation(const Bytes& body) {
  // The steps follow the order of the stream: header word, start bit, code set-up, then the first
  // symbol. The new tree matches the state in which the encoder coded its first operation, so this
  // works for the first one only. A failure gives -1, which equals no operation byte.
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x1000);
  context.AttachInputFile(&in);
  context.ResetInput();
  if (context.GetBits(32) != 0x08000008u || context.GetBit() != 0) return -1;
  if (context.PrepareHuffmanDecoder(1) != 0) return -1;
  HuffmanTree tree;
  tree.Initialize();
  return context.DecodeHuffmanSymbol(&tree);
}

TEST(ZAFTUEncoder, OperationSearch) {
  // A 4 x 4 block (degree 2) of three equal planes with constant rows 10, 30, 70 and 150: both
  // predictions leave rows {d, 0, 0, 0} in every plane (cheaper than the vertical one alone); green
  // and red minus blue leave two zero planes, which code 7 reaches first (11 and 15 tie with it and
  // do not replace it); transposed, the four row values come first and one run of zeros ends the
  // block, which no other arrangement matches.
  ImageBuffer* image = CreateImageBuffer(1, 4, 4, 24, 0);
  // Subtracting the row above leaves 10, 20, 40 and 80; subtracting the left neighbour then leaves
  // one value at the start of each row. The bytes of a row are equal, so the three planes are too.
  const uint8_t rows[4] = {10, 30, 70, 150};
  for (int32_t y = 0; y < 4; ++y) std::memset(image->pPixels + intptr_t(image->nStride) * y, rows[y], 12);
  ImageBuffer* flat = CreateImageBuffer(1, 4, 4, 24, 0);
  for (int32_t y = 0; y < 4; ++y) std::memset(flat->pPixels + intptr_t(flat->nStride) * y, 0, 12);
  // In the operation byte 0x80 and 0x40 stand for vertical and horizontal prediction, the next two
  // bits for the arrangement and the low digit for the colour code. Thus 0xD7 is both predictions,
  // arrangement 1 and code 7. A lower effort value searches more: 0x30 leaves code and arrangement
  // at 0, 0x20 finds the code, 0x10 the arrangement as well.
  struct Case {
    ImageBuffer* image;
    uint32_t effort;
    int32_t operation;
  } cases[] = {
      {image, 0x30, 0xC0}, {image, 0x20, 0xC7}, {image, 0x10, 0xD7}, {image, 0x00, 0xD7},
      // Every candidate costs the same: code 0, arrangement 0, and the vertical prediction alone.
      {flat, 0x00, 0x80},
  };
  for (const Case& c : cases) {
    ZAFTUEncoder encoder;
    ASSERT_EQ(encoder.Initialize(LosslessInfo(4, 4, 24, -4, 1, 2)), 0);
    int32_t result = -1;
    const Bytes body = Encode(encoder, c.image, c.effort, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(FirstOperation(body), c.operation) << c.effort;
  }
  ReleaseImageBuffer(flat);
  ReleaseImageBuffer(image);
}

TEST(ZAFTUEncoder, PresetsFillTheRecordAndInformation) {
  // The rows below are filled by position, so the order of these fields has to stay in step with
  // the table.
  struct Row {
    uint32_t flags, transformation;
    float yScale, yMiddle, yHigh, cScale, cMiddle, cHigh, difference, bidirectional;
    uint32_t ceiling, floor;
    int32_t yMode, cMode, yLimit, cLimit, scene;
    uint32_t sampling;
  };
  const Row rows[] = {
      {0, 1, 0.5f, 0.3f, 0.2f, 0.35f, 0.25f, 0.2f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288, 0x40404},
      {0, 1, 0.25f, 0.06f, 0.03f, 0.2f, 0.05f, 0.025f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288, 0x40101},
      {2, 1, 0.2f, 0.05f, 0.025f, 0.18f, 0.04f, 0.02f, 1.2f, 0.85f, 0, 0, 1, 1, 63, 63, 288, 0x40101},
      {3, 1, 0.15f, 0.04f, 0.02f, 0.1f, 0.025f, 0.01f, 1.2f, 0.85f, 8000, 6000, 1, 1, 43, 43, 320, 0x40101},
      {3, 1, 0.15f, 0.03f, 0.02f, 0.1f, 0.02f, 0.01f, 1.0f, 0.7f, 6000, 4000, 1, 1, 36, 36, 384, 0x40101},
      {3, 5, 0.12f, 0.02f, 0.01f, 0.09f, 0.02f, 0.01f, 0.9f, 0.6f, 4000, 3000, 1, 1, 28, 28, 384, 0x40101},
      {3, 5, 0.12f, 0.02f, 0.01f, 0.09f, 0.02f, 0.01f, 0.9f, 0.6f, 3000, 2000, 2, 2, 28, 28, 384, 0x40101},
  };
  for (int32_t i = 0; i < 7; ++i) {
    const Row& r = rows[i];
    ZAFTUEncodeParameters p;
    // Architecture -16 and degree 5 are chosen to differ from what a preset sets, so the checks
    // for -1 and 3 show that the fields were overwritten.
    ZAFImageInfoHeader info = LosslessInfo(17, -9, 24, -16, 1, 5);
    info.colourKey = 0x1234;
    ASSERT_EQ(ZAFTUEncoder::ApplyPreset(i, &p, &info), 0);
    EXPECT_EQ(p.flags, r.flags) << i;
    // Exact comparison of floats works because the preset and the table round the same decimal to
    // the same float; a value calculated at run time could differ in its last bit.
    EXPECT_EQ(p.yScale, r.yScale) << i;
    EXPECT_EQ(p.yMiddle, r.yMiddle) << i;
    EXPECT_EQ(p.yHigh, r.yHigh) << i;
    EXPECT_EQ(p.cScale, r.cScale) << i;
    EXPECT_EQ(p.cMiddle, r.cMiddle) << i;
    EXPECT_EQ(p.cHigh, r.cHigh) << i;
    EXPECT_EQ(p.differenceFactor, r.difference) << i;
    EXPECT_EQ(p.bidirectionalFactor, r.bidirectional) << i;
    EXPECT_EQ(p.sizeCeiling, r.ceiling) << i;
    EXPECT_EQ(p.sizeFloor, r.floor) << i;
    EXPECT_EQ(p.yMode, r.yMode) << i;
    EXPECT_EQ(p.cMode, r.cMode) << i;
    EXPECT_EQ(p.yLimit, r.yLimit) << i;
    EXPECT_EQ(p.cLimit, r.cLimit) << i;
    EXPECT_EQ(p.sceneThreshold, r.scene) << i;
    // This version belongs with the lossy transformations. Initialize takes it here with
    // transformation 1 or 5 but refuses it for a lossless record.
    EXPECT_EQ(info.version, 0x00020300u) << i;
    EXPECT_EQ(info.transformation, r.transformation) << i;
    EXPECT_EQ(info.architecture, -1) << i;
    EXPECT_EQ(info.sampling, r.sampling) << i;
    EXPECT_EQ(info.blockDegree, 3u) << i;
    // The rest stays as the caller set it.
    EXPECT_EQ(info.width, 17) << i;
    EXPECT_EQ(info.height, -9) << i;
    EXPECT_EQ(info.colourKey, 0x1234u) << i;
    ZAFTUEncoder encoder;
    EXPECT_EQ(encoder.Initialize(info), 0) << i;
  }
  ZAFTUEncodeParameters p;
  ZAFImageInfoHeader info = LosslessInfo(4, 4, 24);
  const ZAFImageInfoHeader before = info;
  // The valid numbers are 0 to 6. A refusal must leave both outputs alone, which is checked
  // against a copy of the record and against newly built parameters.
  EXPECT_EQ(ZAFTUEncoder::ApplyPreset(7, &p, &info), 1);
  EXPECT_EQ(ZAFTUEncoder::ApplyPreset(-1, &p, &info), 1);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  const ZAFTUEncodeParameters defaults;
  EXPECT_EQ(p.yScale, defaults.yScale);
  EXPECT_EQ(defaults.yLimit, 64);
  EXPECT_EQ(defaults.sceneThreshold, 288);
}

TEST(ZAFTUEncoder, Initialize) {
  auto lossy = [](int32_t w, int32_t h, uint32_t transform, uint32_t sampling, uint32_t bits = 24,
                  uint32_t format = 1) {
    ZAFImageInfoHeader i = LosslessInfo(w, h, bits, -1, format, 3);
    i.transformation = transform;
    i.sampling = sampling;
    return i;
  };
  auto with = [](ZAFImageInfoHeader i, uint32_t version) {
    i.version = version;
    return i;
  };
  // A perMacroBlock of 0 means that the number is not checked. For 16 x 16 with alpha, sampling
  // 0x40404 gives 4 blocks in each of 4 channels, 16; 0x40101 cuts two channels to one block, 4 +
  // 1 + 1 + 4 = 10. Grey keeps its 4.
  struct Case {
    const char* name;
    ZAFImageInfoHeader info;
    int32_t result;
    uint32_t channels, across, down, perMacroBlock;
  } cases[] = {
      {"alpha colour", LosslessInfo(9, -9, 32, -16, 0x4000001, 2), 0, 4, 3, 3, 0},
      {"colour 32", LosslessInfo(9, 9, 32, -4, 1, 2), 0, 3, 3, 3, 0},
      {"grey", LosslessInfo(9, 9, 8, -1, 2, 8), 0, 1, 1, 1, 0},
      {"paletted alpha flag", LosslessInfo(5, 3, 8, -1, 0x5000001, 1), 0, 1, 3, 2, 0},
      {"plain version with the Huffman code", with(LosslessInfo(4, 4, 24, -4), 0x20100), 0, 3, 1, 1, 0},
      {"other version", with(LosslessInfo(4, 4, 24), 0x20300), 1, 0, 0, 0, 0},
      {"degree 0", LosslessInfo(4, 4, 24, -1, 1, 0), 1, 0, 0, 0, 0},
      {"architecture -2", LosslessInfo(4, 4, 24, -2), 1, 0, 0, 0, 0},
      {"colour space 4", LosslessInfo(4, 4, 24, -1, 4), 1, 0, 0, 0, 0},
      {"width 0", LosslessInfo(0, 4, 24), 1, 0, 0, 0, 0},
      {"cosine 17", lossy(17, -17, 1, 0x40101), 0, 3, 2, 2, 6},
      {"lapped 17", lossy(17, 17, 5, 0x40101), 0, 3, 3, 3, 6},
      {"full sampling alpha", lossy(16, 16, 1, 0x40404, 32, 0x4000001), 0, 4, 1, 1, 16},
      {"half sampling alpha", lossy(16, 16, 1, 0x40101, 32, 0x4000001), 0, 4, 1, 1, 10},
      {"half sampling grey", lossy(16, 16, 1, 0x40101, 8, 2), 0, 1, 1, 1, 4},
      {"lossy sampling", lossy(16, 16, 1, 0x40202), 1, 0, 0, 0, 0},
      {"transformation 2", lossy(16, 16, 2, 0x40404), 1, 0, 0, 0, 0},
  };
  // The encoder is reused between rows, so a refusal also has to clear the state of the success
  // before it.
  ZAFTUEncoder encoder;
  for (const Case& c : cases) {
    EXPECT_EQ(encoder.Initialize(c.info), c.result) << c.name;
    EXPECT_EQ(encoder.IsInitialized(), c.result == 0) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(encoder.GetChannelCount(), c.channels) << c.name;
    EXPECT_EQ(encoder.GetBlocksAcross(), c.across) << c.name;
    EXPECT_EQ(encoder.GetBlocksDown(), c.down) << c.name;
    if (c.perMacroBlock != 0) {
      EXPECT_EQ(encoder.GetBlocksPerMacroBlock(), c.perMacroBlock) << c.name;
    }
  }
}

// Stops an encode from the hook that runs after a block. A nonzero return ends the work and
// becomes the result of EncodeImage, so 77 can be told from the ordinary refusal, 1.
class StoppingEncoder : public ZAFTUEncoder {
 public:
  int32_t OnEncodedBlock(uint32_t row, uint32_t column) override {
    ++calls;
    return row == 1 && column == 0 ? 77 : 0;
  }
  int32_t calls = 0;
};

TEST(ZAFTUEncoder, RefusedImagesAndProgress) {
  // A 10 x 10 image at degree 3 has 2 x 2 blocks. They are reported row by row as (0, 0), (0, 1)
  // and (1, 0), so the stopping encoder below counts 3 calls and does not reach the fourth block.
  const ZAFImageInfoHeader info = LosslessInfo(10, 10, 24, -4, 1, 3);
  ImageBuffer* image = CreateImageBuffer(1, 10, 10, 24, 0);
  ImageBuffer* narrow = CreateImageBuffer(1, 9, 10, 24, 0);
  ImageBuffer* low = CreateImageBuffer(1, 10, 9, 24, 0);
  ImageBuffer* deep = CreateImageBuffer(1, 10, 10, 32, 0);
  FillPicture(image, 3);
  ZAFTUEncoder encoder;
  ASSERT_EQ(encoder.Initialize(info), 0);
  int32_t result = -1;
  // Each image differs from the record in one respect: width 9, height 9, or 32 bits instead of
  // 24. A deeper image is refused too, although it holds the same three colours.
  for (ImageBuffer* wrong : {narrow, low, deep}) {
    Encode(encoder, wrong, 0, &result);
    EXPECT_EQ(result, 1);
  }
  // 1- and 4-bit images have no reader.
  for (const uint32_t bits : {1u, 4u}) {
    ImageBuffer* small = CreateImageBuffer(0x1000001, 10, 10, int32_t(bits), 0);
    // Initialize accepts these depths, so the refusal comes later, from EncodeImage.
    ASSERT_EQ(encoder.Initialize(LosslessInfo(10, 10, bits, -1, 1, 3)), 0);
    Encode(encoder, small, 0, &result);
    EXPECT_EQ(result, 1) << bits;
    ReleaseImageBuffer(small);
  }
  // A 16-bit grey record would read three planes into one.
  ImageBuffer* sixteen = CreateImageBuffer(1, 10, 10, 16, 0);
  // The record passes here as well. Its colour space 2 gives one channel, and the clash with the
  // 16-bit pixels is found when the image is encoded.
  ASSERT_EQ(encoder.Initialize(LosslessInfo(10, 10, 16, -1, 2, 3)), 0);
  Encode(encoder, sixteen, 0, &result);
  EXPECT_EQ(result, 1);
  StoppingEncoder stopping;
  ASSERT_EQ(stopping.Initialize(info), 0);
  Encode(stopping, image, 0, &result);
  EXPECT_EQ(result, 77);
  EXPECT_EQ(stopping.calls, 3);
  // A one-pixel image at degree 3 codes one block, the rest of it zero padding.
  ImageBuffer* dot = CreateImageBuffer(1, 1, 1, 24, 0);
  std::memset(dot->pPixels, 0, 3);
  ASSERT_EQ(encoder.Initialize(LosslessInfo(1, 1, 24, -1, 1, 3)), 0);
  const Bytes body = Encode(encoder, dot, 0x30, &result);
  EXPECT_EQ(result, 0);
  // Header word, start bit, operation 0 in 4 bits, then one run of 192 zeros: the first bit 0.
  ASSERT_GE(body.size(), 8u);
  EXPECT_EQ(body[0], 0x01);
  // The mask keeps the top five bits: the start bit and the four operation bits. The bits of the
  // zero run lie below it and are not checked.
  EXPECT_EQ(body[4] & 0xF8, 0x00);
  for (ImageBuffer* b : {image, narrow, low, deep, sixteen, dot}) ReleaseImageBuffer(b);
}

}  // namespace

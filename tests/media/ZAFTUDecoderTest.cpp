/*
 * Checks decoder set-up for lossless and lossy records, then lossless decoding at three depths:
 * one block restored directly, frame bodies decoded from memory, and complete files loaded through
 * the image holder. A ModelCase describes the image and a ModelFrame its operation bytes and
 * symbols; CodeModelFrame turns the pair into a body, so the expected pixels can be worked out by
 * hand. Initialize has to succeed before a block or frame is decoded, and its record must agree
 * with the one the body was coded from.
 */
#include "media/ZAFTUDecoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ZAFModelSupport.h"
#include "media/OYRImage.h"

namespace {

// One decoder goes through the whole table, so the order of rows matters too: a refused Initialize
// has to drop the state left by an earlier success, or IsInitialized would still answer true.
TEST(ZAFTUDecoder, Initialize) {
  struct Case {
    const char* name;
    ZAFImageInfoHeader info;
    int32_t result;
    uint32_t channels, across, down;
  };
  // Starts from a 24-bit lossless record and replaces three fields. The version stays as
  // LosslessInfo set it, so a refused lossy row is refused for its transformation, sampling or
  // degree.
  auto lossy = [](int32_t w, int32_t h, uint32_t transform, uint32_t sampling, uint32_t degree = 3) {
    ZAFImageInfoHeader i = LosslessInfo(w, h, 24);
    i.transformation = transform;
    i.sampling = sampling;
    i.blockDegree = degree;
    return i;
  };
  auto with = [](ZAFImageInfoHeader i, uint32_t version) {
    i.version = version;
    return i;
  };
  // Lossless counts are the sides divided by 2^degree, rounded up, with the sign of the height
  // dropped: 5 x 3 at degree 1 gives 3 x 2, and 32767 at degree 8 gives 128. In the lossy rows 17
  // pixels need 2 units of 16 under transformation 1, and one more, 3, under transformation 5.
  const Case cases[] = {
      {"alpha flag at 8 bits is one channel", LosslessInfo(5, 3, 8, -1, 0x4000001, 1), 0, 1, 3, 2},
      {"5 x 3 at degree 1", LosslessInfo(5, 3, 24, -1, 1, 1), 0, 3, 3, 2},
      {"alpha", LosslessInfo(9, -9, 32, -16, 0x4000001, 2), 0, 4, 3, 3},
      {"grey", LosslessInfo(9, 9, 8, -4, 2, 8), 0, 1, 1, 1},
      {"largest sides", LosslessInfo(32767, -32767, 8, -1, 2, 8), 0, 1, 128, 128},
      {"plain version names the Huffman code", with(LosslessInfo(4, 4, 24, -4), 0x20100), 0, 3, 1, 1},
      {"degree 0", LosslessInfo(4, 4, 24, -1, 1, 0), 1, 0, 0, 0},
      {"degree 9", LosslessInfo(4, 4, 24, -1, 1, 9), 1, 0, 0, 0},
      {"other version", with(LosslessInfo(4, 4, 24), 0x20300), 1, 0, 0, 0},
      {"width 0", LosslessInfo(0, 4, 24), 1, 0, 0, 0},
      {"width 32768", LosslessInfo(32768, 4, 24), 1, 0, 0, 0},
      {"height 0", LosslessInfo(4, 0, 24), 1, 0, 0, 0},
      {"height -32768", LosslessInfo(4, -32768, 24), 1, 0, 0, 0},
      {"architecture -2", LosslessInfo(4, 4, 24, -2), 1, 0, 0, 0},
      {"colour space 3", LosslessInfo(4, 4, 24, -1, 3), 1, 0, 0, 0},
      {"lapped 17 x -17", lossy(17, -17, 5, 0x40101), 0, 3, 3, 3},
      {"cosine 17 x -17", lossy(17, -17, 1, 0x40404), 0, 3, 2, 2},
      {"lossy degree 2", lossy(16, 16, 1, 0x40404, 2), 1, 0, 0, 0},
      {"lossy sampling", lossy(16, 16, 1, 0x40202), 1, 0, 0, 0},
      {"transformation 2", lossy(16, 16, 2, 0x40404), 1, 0, 0, 0},
  };
  ZAFTUDecoder decoder;
  for (const Case& c : cases) {
    EXPECT_EQ(decoder.Initialize(c.info), c.result) << c.name;
    EXPECT_EQ(decoder.IsInitialized(), c.result == 0) << c.name;
    // The zeros in refused rows are fillers, not expected values, so the getters are not asked
    // after a refusal.
    if (c.result != 0) continue;
    EXPECT_EQ(decoder.GetChannelCount(), c.channels) << c.name;
    EXPECT_EQ(decoder.GetBlocksPerRow(), c.across) << c.name;
    EXPECT_EQ(decoder.GetBlocksPerColumn(), c.down) << c.name;
  }
  ASSERT_EQ(decoder.Initialize(lossy(16, 16, 1, 0x40101)), 0);
  // With sampling 0x40101 one channel keeps four blocks and the other two have one each: 4 + 1 + 1
  // = 6.
  EXPECT_EQ(decoder.GetBlocksPerMacroBlock(), 6u);
}

TEST(ZAFTUDecoder, RestoresABlock) {
  ZAFTUDecoder decoder;
  // A 2 x 2 image at degree 1 is a single block: 4 symbols in each of 3 planes, 12 in all. The row
  // length of 6 passed below is 2 columns times 3 planes.
  ASSERT_EQ(decoder.Initialize(LosslessInfo(2, 2, 24, -1, 1, 1)), 0);
  uint8_t line[6] = {};
  std::memset(decoder.GetSymbolBuffer(), 1, 12);
  // Traced for symbols of 1: the low digit 5 adds one plane to the middle one, which becomes 2s.
  // Horizontal prediction from a zero left column turns an outer plane into 1 2 / 1 2, then
  // vertical prediction from the zero line makes it 1 2 / 2 4. The middle plane ends at twice
  // that.
  decoder.RestoreLosslessBlock(0xC5, 6, line);
  const uint8_t block[12] = {1, 2, 2, 4, 2, 4, 4, 8, 1, 2, 2, 4};
  EXPECT_EQ(std::memcmp(decoder.GetBlockBuffer(), block, 12), 0);
  // The left column is taken between the two predictions: it holds 2 2 for the first plane, not
  // the 2 4 of the finished block's last column. The next block sums horizontally before it sums
  // vertically, so finished values here would count the vertical part twice. The line below takes
  // the finished bottom row.
  const uint8_t left[6] = {2, 2, 4, 4, 2, 2}, below[6] = {2, 4, 4, 8, 2, 4};
  EXPECT_EQ(std::memcmp(decoder.GetLeftColumn(), left, 6), 0);
  EXPECT_EQ(std::memcmp(line, below, 6), 0);
  // Code 0: the symbols as they are; the line keeps the block above's row.
  for (uint8_t i = 0; i < 12; ++i) decoder.GetSymbolBuffer()[i] = uint8_t(i * 7);
  decoder.RestoreLosslessBlock(0x00, 6, line);
  EXPECT_EQ(std::memcmp(decoder.GetBlockBuffer(), decoder.GetSymbolBuffer(), 12), 0);
  EXPECT_EQ(std::memcmp(line, below, 6), 0);
  // The first plane is 0 7 / 14 21, so its last column is 7 21. The column is renewed although
  // code 0 predicts nothing, because the next block may predict from it.
  const uint8_t lastColumn[6] = {7, 21, 35, 49, 63, 77};
  EXPECT_EQ(std::memcmp(decoder.GetLeftColumn(), lastColumn, 6), 0);
}

// A one-block image of three channels (2 x 2 at degree 1) with every symbol 3 under code 0xF0
// (scatter table 3 and both predictions), coded with the given header word.
Bytes OneBlockFrame(int32_t architecture, uint32_t word, uint32_t option) {
  ModelCase c;
  c.info = LosslessInfo(2, 2, 24, architecture, 1, 1);
  ModelFrame f;
  f.word = word;
  f.option = option;
  // Architecture -1 gets the same two predictions with arrangement 0. As the twelve symbols are
  // equal, the arrangement cannot change the pixels, and both kinds of frame share one expected
  // result.
  f.ops = {architecture == -1 ? uint8_t(0xC0) : uint8_t(0xF0)};
  f.symbols = Bytes(12, 3);
  return CodeModelFrame(c, f);
}

int32_t DecodeInto(ZAFTUDecoder& decoder, ImageBufferView* target, const Bytes& body, uint32_t flags) {
  // The file is opened and attached before decoding because DecodeImage takes its input through
  // the context. Both locals, and the caller's body, outlive the call.
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x10000);
  context.AttachInputFile(&in);
  return decoder.DecodeImage(target, &context, flags);
}

TEST(ZAFTUDecoder, FrameHeaders) {
  // A header word is judged together with the architecture of the decoder's record: 0x08000108
  // with option 1 decodes under -4 but is refused under -16.
  struct Case {
    int32_t architecture;
    uint32_t word, option;
    int32_t result;
  } cases[] = {
      {-1, 0x01000000, 0, 0},  {-1, 0x01000100, 1, 0},  {-4, 0x08000008, 0, 0},  {-4, 0x08000108, 1, 0},
      {-16, 0x10000008, 0, 0}, {-16, 0x10000108, 0, 1}, {-16, 0x08000108, 1, 1}, {-1, 0x01000001, 0, 1},
      {-1, 0x01010000, 0, 1},  {-1, 0x01000200, 0, 1},  {-4, 0x08000000, 0, 1},  {-4, 0x02000008, 0, 1},
      // The decoder goes by the image information's code, not the header's kind.
      {-4, 0x10000008, 0, 0},
  };
  for (const Case& c : cases) {
    // A new decoder for each row keeps a refused frame from influencing the next one.
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(LosslessInfo(2, 2, 24, c.architecture, 1, 1)), 0);
    ImageBuffer* target = CreateImageBuffer(1, 2, 2, 24, 0);
    EXPECT_EQ(DecodeInto(decoder, target, OneBlockFrame(c.architecture, c.word, c.option), 0), c.result)
        << std::hex << c.word;
    if (c.result == 0) {
      // Vertical and horizontal prediction of 3s: 3 6 / 6 12 in every channel.
      const uint8_t row0[6] = {3, 3, 3, 6, 6, 6}, row1[6] = {6, 6, 6, 12, 12, 12};
      EXPECT_EQ(std::memcmp(target->pPixels, row0, 6), 0) << std::hex << c.word;
      // The second row is found through the stride, since a row of 6 pixel bytes may be followed
      // by padding.
      EXPECT_EQ(std::memcmp(target->pPixels + target->nStride, row1, 6), 0) << std::hex << c.word;
    }
    ReleaseImageBuffer(target);
  }
  // A record of the plain version that names an adaptive code gets its tree or model too.
  for (int32_t architecture : {-4, -16}) {
    ZAFImageInfoHeader info = LosslessInfo(2, 2, 24, architecture, 1, 1);
    info.version = ZAFImageInfoHeader::kPlainVersion;
    ZAFTUDecoder plain;
    ASSERT_EQ(plain.Initialize(info), 0);
    ImageBuffer* target = CreateImageBuffer(1, 2, 2, 24, 0);
    EXPECT_EQ(DecodeInto(plain, target, OneBlockFrame(architecture, architecture == -4 ? 0x08000008 : 0x10000008, 0), 0), 0);
    // This is the first byte of the second pixel in the second row. It is the sum of all four 3s,
    // so it comes out as 12 only when both predictions have run.
    EXPECT_EQ(target->pPixels[target->nStride + 3], 12);
    ReleaseImageBuffer(target);
  }
  // A start bit of 1.
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(LosslessInfo(2, 2, 24, -1, 1, 1)), 0);
  ImageBuffer* target = CreateImageBuffer(1, 2, 2, 24, 0);
  // The first four bytes are the valid header word 0x01000000, most significant byte first. The
  // top bit of 0x80 is then the start bit, which alone makes this body unacceptable.
  EXPECT_EQ(DecodeInto(decoder, target, Bytes{0x01, 0, 0, 0, 0x80, 0, 0, 0}, 0), 1);
  ReleaseImageBuffer(target);
}

TEST(ZAFTUDecoder, TargetsThatDoNotFitAreRefused) {
  // The 20 x 9 image at degree 3 covers 3 x 2 blocks, which is the size a block-reduced target
  // needs. An unreduced target must match the width exactly: 21 x 9 is refused although it is
  // larger. A 32-bit target may take three channels, but an 8-bit one may not.
  struct Case {
    ZAFImageInfoHeader info;
    uint32_t format;
    int32_t width, height, bits;
    uint32_t flags;
    int32_t result;
  } cases[] = {
      {LosslessInfo(20, 9, 24, -1, 1, 3), 1, 3, 2, 24, ZAFTUDecoder::kBlockReduced, 0},  // 3 pixels a row
      {LosslessInfo(20, 9, 24, -1, 1, 3), 1, 2, 1, 24, ZAFTUDecoder::kBlockReduced, 1},  // rounded down
      {LosslessInfo(20, 9, 24, -1, 1, 3), 1, 20, 8, 24, 0, 1},
      {LosslessInfo(20, 9, 24, -1, 1, 3), 1, 21, 9, 24, 0, 1},
      {LosslessInfo(20, 9, 24, -1, 1, 3), 1, 20, 9, 32, 0, 0},
      {LosslessInfo(20, 9, 24, -1, 1, 3), 1, 20, 9, 8, 0, 1},     // three channels into 8 bits
      {LosslessInfo(20, 9, 8, -1, 2, 3), 1, 20, 9, 24, 0, 1},     // one channel into 24 bits
      {LosslessInfo(20, 9, 8, -1, 2, 3), 1, 20, 9, 4, 0, 1},      // no store
      {LosslessInfo(20, 9, 8, -1, 2, 3), 2, 20, 9, 8, 0, 0},
  };
  for (const Case& c : cases) {
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(c.info), 0);
    ModelCase m;
    m.info = c.info;
    ModelFrame f;
    f.word = 0x01000000;
    // The body is complete in the refused rows as well, with one operation per block and 64
    // symbols per channel and block, so a result of 1 comes from the target and not from the
    // stream.
    f.ops = Bytes(m.BlocksAcross() * m.BlocksDown(), 0xC0);
    f.symbols = Bytes(size_t(m.BlocksAcross() * m.BlocksDown()) * m.Channels() * 64, 1);
    ImageBuffer* target = CreateImageBuffer(c.format, c.width, c.height, c.bits, 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(DecodeInto(decoder, target, CodeModelFrame(m, f), c.flags), c.result)
        << c.width << " x " << c.height << " at " << c.bits;
    ReleaseImageBuffer(target);
  }
}

// Shared between a test and CountProgress, which receives its address as an integer. The counter
// runs from 0, so the default stopAt of -1 matches no call.
struct Progress {
  int32_t calls = 0;
  int32_t stopAt = -1;
  uint32_t lastDone = 0, lastTotal = 0;
};

int32_t CountProgress(OYRImage*, intptr_t user, uint32_t done, uint32_t total) {
  auto* p = reinterpret_cast<Progress*>(user);
  p->lastDone = done;
  p->lastTotal = total;
  // The count is compared before it is raised, so stopAt is a zero-based call index. The value 5
  // merely has to be nonzero to stop the decoding.
  return p->calls++ == p->stopAt ? 5 : 0;
}

TEST(OYRImage, ProgressAndItsStop) {
  ModelCase m;
  m.info = LosslessInfo(20, 9, 24, -1, 1, 3);
  m.infoBytes = InfoBytes(m.info);
  m.fileHeader = FileHeaderBytes();
  ModelFrame f;
  f.id = zaf_id::kImageFrame;
  f.word = 0x01000000;
  f.ops = Bytes(6, 0xC0);
  f.symbols = Bytes(6 * 3 * 64, 1);
  m.frames = {f};
  const Bytes file = AssembleModelFile(m, {CodeModelFrame(m, f)});
  {
    ByteFile in(file);
    OYRImage holder;
    Progress p;
    EXPECT_EQ(holder.LoadZAFImage(&in.file, CountProgress, intptr_t(&p)), 0);
    EXPECT_EQ(p.calls, 7);  // (0, 0) first, then one a block
    EXPECT_EQ(p.lastDone, 6u);
    EXPECT_EQ(p.lastTotal, 6u);
  }
  {
    ByteFile in(file);
    OYRImage holder;
    Progress p;
    // Call 0 is the opening (0, 0) report, so index 1 is the report after the first block and the
    // count ends at 2.
    p.stopAt = 1;  // the first block
    const EErrorCode result = holder.LoadZAFImage(&in.file, CountProgress, intptr_t(&p));
    // A result above 1 is the address of a message. The assertion has to come before the cast,
    // because 0 or 1 read as a string pointer would crash the test.
    ASSERT_GT(result, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(result), "画像の展開に失敗しました。");
    EXPECT_EQ(p.calls, 2);
    EXPECT_NE(holder.GetImage(), nullptr);  // the partly filled buffer stays held
    EXPECT_EQ(holder.GetOwnership(), OYRImage::kOwned);
  }
  {
    // A file cut to 100 bytes fails before a buffer is taken, so the holder keeps its empty state,
    // unlike the stopped load above.
    ByteFile in(Bytes(file.begin(), file.begin() + 100));
    OYRImage holder;
    const EErrorCode result = holder.LoadZAFImage(&in.file, nullptr, 0);
    ASSERT_GT(result, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(result), "画像ファイルを開けませんでした。");
    EXPECT_EQ(holder.GetImage(), nullptr);
    EXPECT_EQ(holder.GetOwnership(), OYRImage::kAttached);
  }
}

// A file with a preview image: the thumbnail takes the preview when the image is above the limits.
TEST(OYRImage, Thumbnails) {
  // Builds a body for either record. Only the first symbol of a block is nonzero; the count is
  // channels << 2 * degree, so 3 << 6 = 192 for the image and 3 << 4 = 48 for the preview.
  auto frameOf = [](const ZAFImageInfoHeader& info, const char* id) {
    ModelCase m;
    m.info = info;
    ModelFrame f;
    f.id = id;
    f.word = 0x01000000;
    f.ops = Bytes(m.BlocksAcross() * m.BlocksDown(), 0xC0);
    Bytes symbols;
    for (uint32_t b = 0; b < m.BlocksAcross() * m.BlocksDown(); ++b)
      for (uint32_t s = 0; s < m.Channels() << (2 * info.blockDegree); ++s) symbols.push_back(s == 0 ? uint8_t(b + 1) : 0);
    f.symbols = symbols;
    return CodeModelFrame(m, f);
  };
  // The image has 64 / 8 by 48 / 8 = 8 x 6 blocks and the preview 16 / 4 by 12 / 4 = 4 x 3. These
  // are the sizes expected below when one pixel is made per block.
  const ZAFImageInfoHeader image = LosslessInfo(64, 48, 24, -1, 1, 3);
  const ZAFImageInfoHeader preview = LosslessInfo(16, 12, 24, -1, 1, 2);
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes()), Record("PrevwInf", InfoBytes(preview)),
                             Record("ImageInf", InfoBytes(image))});
  const Bytes withPreview = ZAFBytes(header, Join({Record("Preview ", frameOf(preview, "Preview ")),
                                                   Record("ImageFrm", frameOf(image, "ImageFrm"))}));
  const Bytes withoutPreview =
      ZAFBytes(Join({Record("FileHdr ", FileHeaderBytes()), Record("ImageInf", InfoBytes(image))}),
               Record("ImageFrm", frameOf(image, "ImageFrm")));
  struct Case {
    const Bytes* file;
    uint32_t widthLimit, heightLimit, options;
    const char* message;
    int32_t width, height;
  } cases[] = {
      // Within the limits: the image. Its blocks (8 x 6) are small beside the limits: decoded whole.
      {&withPreview, 100, 100, 0, nullptr, 64, 48},
      // Above them: the preview, whole, or one pixel a block of 4 when even that is not small.
      {&withPreview, 32, 32, 0, nullptr, 16, 12},
      {&withPreview, 8, 8, 0, nullptr, 4, 3},
      {&withoutPreview, 32, 32, 0, "プレビュー画像がありません", 0, 0},
      {&withoutPreview, 32, 32, 1, nullptr, 64, 48},
      {&withoutPreview, 10, 10, 1, nullptr, 8, 6},
  };
  for (const Case& c : cases) {
    ByteFile in(*c.file);
    OYRImage holder;
    // Starts at -1 so that an unwritten size shows. The full image's 64 x 48 is reported even when
    // the preview is used or the call fails.
    int32_t size[2] = {-1, -1};
    const EErrorCode result =
        holder.LoadZAFThumbnail(&in.file, c.widthLimit, c.heightLimit, c.options, size, nullptr, 0);
    EXPECT_EQ(size[0], 64);
    EXPECT_EQ(size[1], 48);
    if (c.message != nullptr) {
      ASSERT_GT(result, 1);
      EXPECT_STREQ(reinterpret_cast<const char*>(result), c.message);
      EXPECT_EQ(holder.GetImage(), nullptr);
      continue;
    }
    ASSERT_EQ(result, 0) << c.widthLimit;
    ASSERT_NE(holder.GetImage(), nullptr);
    EXPECT_EQ(holder.GetImage()->nWidth, c.width) << c.widthLimit;
    EXPECT_EQ(holder.GetImage()->nHeight, c.height) << c.widthLimit;
  }
}

}  // namespace

namespace {

// An 800 x 600 image without a preview, limits 400 x 400, options 3: decoded whole, then drawn at
// half size.
TEST(OYRImage, ScaledThumbnail) {
  ModelCase m;
  m.info = LosslessInfo(800, 600, 24, -1, 1, 3);
  m.infoBytes = InfoBytes(m.info);
  m.fileHeader = FileHeaderBytes();
  ModelFrame f;
  f.id = zaf_id::kImageFrame;
  f.word = 0x01000000;
  f.ops = Bytes(100 * 75, 0xC0);
  f.symbols = Bytes(size_t(100 * 75) * 192, 0);
  // The first block sums to 90 throughout. Its saved left column is 90 followed by zeros, so the
  // next block gets 90 in its top row and spreads it downwards; later block rows take 90 from the
  // line above.
  f.symbols[0] = 90;  // the blue of the whole image becomes 90 through the predictions
  m.frames = {f};
  ByteFile in(AssembleModelFile(m, {CodeModelFrame(m, f)}));
  OYRImage holder;
  int32_t size[2];
  ASSERT_EQ(holder.LoadZAFThumbnail(&in.file, 400, 400, 3, size, nullptr, 0), 0);
  ImageBuffer* image = holder.GetImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->nWidth, 400);
  EXPECT_EQ(image->nHeight, 300);
  EXPECT_EQ(image->nBitsPerPixel, 32);
  // The mask drops the fourth byte of the 32-bit result. 0x5A is 90 in the lowest byte, the blue
  // one, and drawing at half size leaves a uniform colour unchanged.
  EXPECT_EQ(GetImagePixel(image, 200, 150) & 0xFFFFFF, 0x00005Au);
  EXPECT_EQ(size[0], 800);
  EXPECT_EQ(size[1], 600);
}

}  // namespace

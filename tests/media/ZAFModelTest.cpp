// The raster decoder, the image holder and the animation against the independent model's cases:
// every colour operation, scatter table and prediction, each code, 8-, 16-, 24- and 32-bit and
// paletted images, odd sizes and lossless difference frames.
#include <gtest/gtest.h>

#include <cstring>

#include "ZAFModelSupport.h"
#include "media/OYRAnimation.h"
#include "media/OYRImage.h"
#include "media/ZAFTUDecoder.h"

namespace {

class ZAFModel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new std::vector<ModelCase>(LoadModelCases());
    files_ = new std::vector<Bytes>;
    for (const ModelCase& c : *cases_) {
      std::vector<Bytes> coded;
      for (const ModelFrame& f : c.frames) coded.push_back(CodeModelFrame(c, f));
      files_->push_back(AssembleModelFile(c, coded));
    }
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete files_;
  }
  void SetUp() override { ASSERT_GT(cases_->size(), 100u) << "the model did not run"; }

  static std::vector<ModelCase>* cases_;
  static std::vector<Bytes>* files_;
};

std::vector<ModelCase>* ZAFModel::cases_ = nullptr;
std::vector<Bytes>* ZAFModel::files_ = nullptr;

// The frame's coded bytes as they stand in the file (the record after the palette).
Bytes FrameBody(const ModelCase& c, const Bytes& file, size_t index) {
  ByteFile f(file);
  ZAFFile zaf;
  EXPECT_EQ(zaf.Open(&f.file, 2), 0);
  size_t seen = 0;
  while (zaf.DescendFile(nullptr) == 0) {
    if (!IsRecordId(zaf.GetCurrentRecord(), zaf_id::kPalette) && seen++ == index) {
      Bytes body(size_t(zaf.GetLargeLength()));
      zaf.Read(body.data(), uint32_t(body.size()));
      return body;
    }
    zaf.AscendFile();
  }
  return {};
}

int32_t Decode(ZAFTUDecoder& decoder, ImageBufferView* target, const Bytes& body, uint32_t flags) {
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x10000);
  context.AttachInputFile(&in);
  return decoder.DecodeImage(target, &context, flags);
}

// Compares the target's rows with the expected pixels in coded row order; reversed: coded row 0 is
// the last buffer row.
::testing::AssertionResult RowsEqual(const ImageBufferView* image, const Bytes& expected, bool reversed) {
  const size_t rowBytes = size_t(image->nWidth) * image->nBitsPerPixel / 8;
  if (expected.size() != rowBytes * image->nHeight) return ::testing::AssertionFailure() << "size";
  for (int32_t i = 0; i < image->nHeight; ++i) {
    const int32_t row = reversed ? image->nHeight - 1 - i : i;
    const uint8_t* p = image->pPixels + intptr_t(image->nStride) * row;
    if (std::memcmp(p, expected.data() + rowBytes * i, rowBytes) != 0)
      return ::testing::AssertionFailure() << "coded row " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ZAFModel, GammaFramesAndFilesAreTheModelsBytes) {
  for (size_t k = 0; k < cases_->size(); ++k) {
    const ModelCase& c = (*cases_)[k];
    if (c.info.architecture != -1) continue;
    EXPECT_EQ((*files_)[k], c.file) << c.name;
    for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(FrameBody(c, (*files_)[k], i), c.frames[i].coded) << c.name;
  }
}

TEST_F(ZAFModel, DecodedPixelsAreTheModels) {
  for (size_t k = 0; k < cases_->size(); ++k) {
    const ModelCase& c = (*cases_)[k];
    for (uint32_t invert : {0u, ZAFTUDecoder::kInvertRows}) {
      ZAFTUDecoder decoder;
      ASSERT_EQ(decoder.Initialize(c.info), 0) << c.name;
      const bool reversed = (c.info.height < 0) != (invert != 0);
      ImageBuffer* previous = nullptr;
      for (size_t i = 0; i < c.frames.size(); ++i) {
        const ModelFrame& f = c.frames[i];
        ImageBuffer* target =
            CreateImageBuffer(c.info.formatType, c.info.width, int32_t(c.Height()), int32_t(c.info.bitsPerPixel), 0);
        ASSERT_NE(target, nullptr);
        const bool difference = f.id == zaf_id::kDifferenceFrame;
        decoder.SetReferenceImages(difference ? previous : nullptr, nullptr);
        const Bytes body = FrameBody(c, (*files_)[k], i);
        ASSERT_EQ(Decode(decoder, target, body, invert | (difference ? ZAFTUDecoder::kDifferenceFrame : 0)), 0)
            << c.name << " frame " << i;
        EXPECT_TRUE(RowsEqual(target, f.pixels, reversed)) << c.name << " frame " << i << " invert " << invert;
        EXPECT_EQ(decoder.GetFirstReference(), nullptr);  // forgotten once copied
        if (!difference) {
          ImageBuffer* small = CreateImageBuffer(c.info.formatType, int32_t(c.BlocksAcross()), int32_t(c.BlocksDown()),
                                                 int32_t(c.info.bitsPerPixel), 0);
          EXPECT_EQ(Decode(decoder, small, body, invert | ZAFTUDecoder::kBlockReduced), 0) << c.name;
          EXPECT_TRUE(RowsEqual(small, f.reduced, reversed)) << c.name << " reduced";
          ReleaseImageBuffer(small);
        }
        if (previous != nullptr) ReleaseImageBuffer(previous);
        previous = target;
      }
      ReleaseImageBuffer(previous);
    }
  }
}

// The expected pixels in a buffer of the holder's depth: 24-bit pixels gain a fourth byte of 0.
Bytes HeldPixels(const ModelCase& c, const Bytes& pixels) {
  if (c.info.bitsPerPixel != 24) return pixels;
  Bytes out;
  for (size_t i = 0; i < pixels.size(); i += 3) out.insert(out.end(), {pixels[i], pixels[i + 1], pixels[i + 2], 0});
  return out;
}

TEST_F(ZAFModel, HolderLoadsTheFirstFrame) {
  for (size_t k = 0; k < cases_->size(); ++k) {
    const ModelCase& c = (*cases_)[k];
    ByteFile f((*files_)[k]);
    OYRImage holder;
    ASSERT_EQ(holder.LoadZAFImage(&f.file, nullptr, 0), 0) << c.name;
    ImageBuffer* image = holder.GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(holder.GetOwnership(), OYRImage::kOwned);
    EXPECT_EQ(image->nHeight, int32_t(c.Height()));
    EXPECT_EQ(image->nBitsPerPixel, c.info.bitsPerPixel == 24 ? 32 : int32_t(c.info.bitsPerPixel));
    // After the flip, row 0 is the last coded row of a positive height and the first of a negative.
    EXPECT_TRUE(RowsEqual(image, HeldPixels(c, c.frames[0].pixels), c.info.height > 0)) << c.name;
    if (c.hasPalette) {
      ASSERT_NE(image->pPalette, nullptr);
      EXPECT_EQ(std::memcmp(image->pPalette, c.palette.data(), 1024), 0) << c.name;
    }
  }
}

TEST_F(ZAFModel, AnimationLoadsFramesAndSequence) {
  for (size_t k = 0; k < cases_->size(); ++k) {
    const ModelCase& c = (*cases_)[k];
    if (c.frames.size() < 2) continue;
    ByteFile f((*files_)[k]);
    OYRAnimation animation;
    ASSERT_EQ(animation.LoadZAFImage(&f.file, nullptr, 0), 0) << c.name;
    ZAFFileHeader header;
    header.Decode(c.fileHeader.data());
    ASSERT_EQ(animation.GetFrameCount(), header.frameCount) << c.name;
    for (uint32_t i = 0; i < header.frameCount; ++i) {
      // Frames the header counts beyond the stream repeat the last decoded one.
      const ModelFrame& expected = c.frames[i < c.frames.size() ? i : c.frames.size() - 1];
      EXPECT_TRUE(RowsEqual(animation.GetFrameImage(i), HeldPixels(c, expected.pixels), c.info.height > 0))
          << c.name << " frame " << i;
    }
    EXPECT_EQ(animation.GetImage(), animation.GetFrameImage(animation.GetSequenceFrame(0)));
    EXPECT_EQ(animation.GetOwnership(), OYRImage::kAttached);
    if (c.name == "animation") {
      // {0, 3}, {1, 1}, {7, 2}: frame 7 of five plays frame 0; {4, 1}.
      const uint32_t sequence[] = {0, 0, 0, 1, 0, 0, 4};
      ASSERT_EQ(animation.GetSequenceLength(), 7u);
      for (uint32_t p = 0; p < 7; ++p) EXPECT_EQ(animation.GetSequenceFrame(p), sequence[p]);
      EXPECT_EQ(animation.GetSequenceFrame(12), sequence[5]);
      EXPECT_EQ(animation.GetHotSpotX(), 12);
      EXPECT_EQ(animation.GetHotSpotY(), 34);
      EXPECT_EQ(animation.GetResolution(), 96);
      EXPECT_EQ(animation.GetTotalTime(), 700u);
      EXPECT_EQ(animation.SequenceIndexToTime(3), 300u);
      EXPECT_EQ(animation.TimeToSequenceIndex(650), 6u);
      EXPECT_EQ(animation.SetSequencePosition(6), 0);
      EXPECT_EQ(animation.GetImage(), animation.GetFrameImage(4));
    } else {
      EXPECT_EQ(animation.GetSequenceLength(), header.frameCount);
      EXPECT_EQ(animation.GetHotSpotX(), 0);
      EXPECT_EQ(animation.GetResolution(), 0);
    }
  }
}

// Truncations of a frame's code and flipped bits of a few frames: the decoder returns 0 or 1 and stays
// inside its buffers. A frame cut to half or less never decodes (a shorter cut may: the zero
// bits that pad the input read as small runs and values).
TEST_F(ZAFModel, TruncatedAndFlippedFramesFailCleanly) {
  for (size_t k = 0; k < cases_->size(); ++k) {
    const ModelCase& c = (*cases_)[k];
    if (c.Height() * uint32_t(c.info.width) > 400 || k % 3 != 0) continue;
    const Bytes body = FrameBody(c, (*files_)[k], 0);
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(c.info), 0);
    ImageBuffer* target =
        CreateImageBuffer(c.info.formatType, c.info.width, int32_t(c.Height()), int32_t(c.info.bitsPerPixel), 0);
    for (size_t n = 0; n < body.size(); n += 1 + n / 8) {
      const Bytes cut(body.begin(), body.begin() + n);
      const int32_t result = Decode(decoder, target, cut, 0);
      if (n * 2 <= body.size()) {
        EXPECT_EQ(result, 1) << c.name << " cut at " << n;
      } else {
        EXPECT_TRUE(result == 0 || result == 1) << c.name << " cut at " << n;
      }
    }
    for (size_t bit = 0; bit < body.size() * 8; bit += 1 + bit / 64) {
      Bytes flipped = body;
      flipped[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
      const int32_t result = Decode(decoder, target, flipped, 0);
      EXPECT_TRUE(result == 0 || result == 1) << c.name << " bit " << bit;
    }
    ReleaseImageBuffer(target);
    // The whole file, cut anywhere: the holder reports a message or decodes nothing wrongly.
    const Bytes& file = (*files_)[k];
    for (size_t n = 0; n < file.size(); n += 1 + n / 4) {
      ByteFile f(Bytes(file.begin(), file.begin() + n));
      OYRImage holder;
      EXPECT_NE(holder.LoadZAFImage(&f.file, nullptr, 0), 0) << c.name << " file cut at " << n;
    }
  }
}

}  // namespace

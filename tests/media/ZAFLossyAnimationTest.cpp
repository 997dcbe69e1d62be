// Lossy movies through the movie reader and the animation loader: bidirectional difference frames
// are stored before the later reference they are predicted from, and shown in display order.
#include <gtest/gtest.h>

#include "ZAFLossyModelSupport.h"
#include "base/Processor.h"
#include "media/OYRAnimation.h"
#include "media/ZAFAnimation.h"

namespace {

// Flat 16 x 16 frames: a key frame of grey 128, then one-reference frames adding 20 (twice a residual
// of 10) and
// bidirectional frames averaging both references and adding 8. Stored order: I0, B1, P2, B3, P4;
// shown: 128, 146, 148, 166, 168. Reference frames smooth into their paired buffers (option 4),
// which the reader shows.
Bytes BidirectionalMovie() {
  LossyModelCase c;
  c.info.version = 0x20100;
  c.info.transformation = ZAFImageInfoHeader::kCosineTransform;
  c.info.architecture = ZAFImageInfoHeader::kHuffmanCode;
  c.info.formatType = 1;
  c.info.width = 16;
  c.info.height = 16;
  c.info.bitsPerPixel = 24;
  c.info.sampling = ZAFImageInfoHeader::kHalfSampling;
  c.info.blockDegree = 3;
  c.depth = 32;
  auto frame = [&](uint8_t dc, uint8_t options, uint8_t type) {
    LossyModelFrame f;
    f.header = {40, options, 0, 0};
    f.quant = Bytes(128, 7);  // a DC symbol s gives samples of 2 s
    f.params = Bytes(2, 0);
    f.symbols = Bytes(64 * 6, 0);
    f.symbols[0] = dc;
    if ((options & 1) != 0) {
      f.types = {type};
      f.vectors = Bytes(4, 0);
    }
    return Record((options & 3) == 0 && type == 0 ? "ImageFrm" : "DiffeFrm", CodeLossyFrame(c, f));
  };
  const Bytes stream = Join({frame(64, 4, 0), frame(2, 3, 2), frame(5, 5, 1), frame(2, 3, 2), frame(5, 5, 1)});
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes(ZAFFileHeader::kVersion, 5, 500, 10)),
                             Record("ImageInf", InfoBytes(c.info))});
  return ZAFBytes(header, stream);
}

class ZAFLossyAnimation : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = ProcessorFlags;
    DetectProcessorType(0);
  }
  void TearDown() override { ProcessorFlags = saved_; }
  uint32_t saved_ = 0;
};

const uint8_t kShown[5] = {128, 146, 148, 166, 168};

TEST_F(ZAFLossyAnimation, ReaderShowsFramesInDisplayOrder) {
  ByteFile in(BidirectionalMovie());
  ZAFAnimation movie;
  ASSERT_EQ(movie.Open(&in.file, 0, 0), 0);
  for (int32_t n = 0; n < 5; ++n) {
    EXPECT_EQ(movie.GetCurrentFrameIndex(), n);
    const ImageBufferView* image = movie.GetCurrentImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pPixels[0], kShown[n]) << n;
    EXPECT_EQ(image->pPixels[intptr_t(image->nStride) * 15 + 15 * 4 + 2], kShown[n]) << n;
    movie.DecodeNextFrame(0);
  }
}

TEST_F(ZAFLossyAnimation, LoaderKeepsDisplayOrder) {
  ByteFile in(BidirectionalMovie());
  OYRAnimation animation;
  ASSERT_EQ(animation.LoadZAFImage(&in.file, nullptr, 0), 0);
  ASSERT_EQ(animation.GetFrameCount(), 5u);
  for (uint32_t n = 0; n < 5; ++n) {
    const ImageBuffer* image = animation.GetFrameImage(n);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        for (int32_t k = 0; k < 3; ++k)
          ASSERT_EQ(image->pPixels[intptr_t(image->nStride) * y + 4 * x + k], kShown[n]) << n;
  }
}

}  // namespace

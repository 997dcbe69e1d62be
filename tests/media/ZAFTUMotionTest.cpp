/*
 * Tests of the encoder's motion analysis: AnalyzeMotion compares a frame with one or two
 * references, records a kind and four vector bytes per 16 x 16 macroblock, and overwrites the
 * frame with the residual. The tests build frames whose right answer is known, such as a copy, a
 * shift or an average, and check kinds, vectors, residual and measure. Since the frame is
 * overwritten, a test that needs the original afterwards keeps it in another buffer. Some tests
 * send the residual on through EncodeFrame, and one takes it through the decoder as well.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZAFLossyEncodeSupport.h"
#include "base/Processor.h"
#include "media/FrameKernels.h"

namespace {

// Both offsets are worked out in intptr_t. The pixel size is counted in whole bytes, so a depth
// under 8 bits would put a whole row at offset 0.
uint8_t* Pixel(ImageBufferView* image, int32_t x, int32_t y) {
  return image->pPixels + intptr_t(image->nStride) * y + intptr_t(x) * (image->nBitsPerPixel / 8);
}

// Fills the pixel bytes with repeatable noise and leaves any stride padding alone. The top byte of
// the state is used because the low bits of such a generator repeat after short cycles, and the
// seed is multiplied first so that close seeds start far apart.
void FillNoise(ImageBuffer* image, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t y = 0; y < image->nHeight; ++y)
    for (int32_t x = 0; x < image->nWidth * image->nBitsPerPixel / 8; ++x) {
      state = state * 1103515245u + 12345u;
      image->pPixels[intptr_t(image->nStride) * y + x] = uint8_t(state >> 24);
    }
}

// frame(x, y) = source(x - dx, y - dy); pixels shifted in from outside are fresh noise.
ImageBuffer* Shifted(ImageBuffer* source, int32_t dx, int32_t dy) {
  // The caller owns the new image. With dx = 3 and dy = 1, source pixel (0, 0) lands at (3, 1),
  // while columns 0 to 2 and row 0 keep the noise that is written first.
  ImageBuffer* out = CreateImageBuffer(1, source->nWidth, source->nHeight, source->nBitsPerPixel, 0);
  FillNoise(out, 99);
  const int32_t bytes = source->nBitsPerPixel / 8;
  for (int32_t y = 0; y < source->nHeight; ++y)
    for (int32_t x = 0; x < source->nWidth; ++x)
      if (x - dx >= 0 && y - dy >= 0 && x - dx < source->nWidth && y - dy < source->nHeight)
        std::memcpy(Pixel(out, x, y), Pixel(source, x - dx, y - dy), size_t(bytes));
  return out;
}

// The stored vectors with the differences undone, as the reader accumulates them.
std::vector<int8_t> AbsoluteVectors(const ZAFTUEncoder& encoder) {
  // The row count comes from the analysed count, which is 0 again once the frame has been coded,
  // so call this between AnalyzeMotion and EncodeFrame.
  const uint32_t m = encoder.GetMotionAcross(), n = encoder.GetAnalysedMacroBlocks() / m;
  std::vector<uint8_t> v(encoder.GetMotionVectors(), encoder.GetMotionVectors() + 4 * m * n);
  // Adding down the columns and then along the rows makes a vector the sum of the stored values
  // above and to the left of it, its own included. If the whole picture moves by -6, the first
  // macroblock stores -6 and the others 0. The sums wrap modulo 256 in uint8_t, and the signed
  // view is taken at the end.
  for (uint32_t i = 1; i < n; ++i)
    for (uint32_t k = 0; k < 4 * m; ++k) v[4 * m * i + k] = uint8_t(v[4 * m * i + k] + v[4 * m * (i - 1) + k]);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 1; j < m; ++j)
      for (uint32_t k = 0; k < 4; ++k) v[4 * (m * i + j) + k] = uint8_t(v[4 * (m * i + j) + k] + v[4 * (m * i + j - 1) + k]);
  return std::vector<int8_t>(v.begin(), v.end());
}

struct MotionFixture {
  ZAFImageInfoHeader info;
  ZAFTUEncodeParameters parameters;
  ZAFTUEncoder encoder;

  // LossyInfo fills the parameters while it returns the header, so it runs before both encoder
  // calls. The check is an EXPECT because googletest does not allow ASSERT in a constructor. A
  // negative height goes into the header as it is.
  MotionFixture(int32_t width, int32_t height, uint32_t bits, int32_t preset = 1) {
    info = LossyInfo(preset, width, height, bits, 1, &parameters);
    EXPECT_EQ(encoder.Initialize(info), 0);
    encoder.SetParameters(parameters);
  }
};

// Picks macroblocks with neighbours on all four sides, since the edges of a shifted frame hold
// fresh noise without a match in the reference. Writing i + 1 < down avoids an unsigned down - 1,
// which would wrap at 0.
bool Inner(uint32_t i, uint32_t j, uint32_t across, uint32_t down) {
  return i > 0 && j > 0 && i + 1 < down && j + 1 < across;
}

TEST(ZAFTUMotion, IdenticalFramesArePredictedInPlace) {
  MotionFixture f(40, 40, 24);
  ImageBuffer* reference = CreateImageBuffer(1, 40, 40, 24, 0);
  FillNoise(reference, 1);
  // A copy, because the analysis replaces the frame's pixels and the checks below still need the
  // originals.
  ImageBuffer* frame = DuplicateImageBuffer(reference, 0);
  uint32_t measure = 77;
  ASSERT_EQ(f.encoder.AnalyzeMotion(frame, reference, &measure, nullptr), 0);
  EXPECT_EQ(measure, 0u);
  EXPECT_EQ(f.encoder.GetAnalysedMacroBlocks(), 9u);
  EXPECT_EQ(f.encoder.GetReferenceCount(), 1u);
  // 40 pixels give a 3 x 3 grid whose last row and column reach only 8 pixels into the image.
  // These five cut macroblocks go unpredicted, and the four whole ones match in place.
  EXPECT_EQ(f.encoder.GetUnpredictedMacroBlocks(), 5u);
  const uint8_t* kinds = f.encoder.GetMotionKinds();
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j)
      EXPECT_EQ(kinds[3 * i + j], i < 2 && j < 2 ? ZAFTUEncoder::kFirstReference : ZAFTUEncoder::kNoPrediction) << i << j;
  for (uint32_t k = 0; k < 36; ++k) EXPECT_EQ(f.encoder.GetMotionVectors()[k], 0);
  // Predicted macroblocks hold a zero residual, the cut ones their halved pixels.
  EXPECT_EQ(Pixel(frame, 5, 5)[0], 0);
  EXPECT_EQ(Pixel(frame, 31, 31)[2], 0);
  // x = 35 lies in the cut column and y = 39 in the cut row, so the frame's own value is kept,
  // shifted right by one: 201 would become 100.
  EXPECT_EQ(Pixel(frame, 35, 3)[1], Pixel(reference, 35, 3)[1] >> 1);
  EXPECT_EQ(Pixel(frame, 3, 39)[0], Pixel(reference, 3, 39)[0] >> 1);
  ReleaseImageBuffer(frame);
  ReleaseImageBuffer(reference);
}

TEST(ZAFTUMotion, AnUnlikeFrameIsNotPredicted) {
  MotionFixture f(32, 32, 32);
  ImageBuffer* reference = CreateImageBuffer(1, 32, 32, 32, 0);
  std::memset(reference->pPixels, 128, size_t(reference->nStride) * 32);
  ImageBuffer* frame = CreateImageBuffer(1, 32, 32, 32, 0);
  FillNoise(frame, 3);
  uint32_t measure = 0;
  ASSERT_EQ(f.encoder.AnalyzeMotion(frame, reference, &measure, nullptr), 0);
  // This is the value of the measure when no macroblock is predicted, here none out of four.
  // Starting from 0 shows that the call wrote it.
  EXPECT_EQ(measure, 0x7FFFFFFFu);
  EXPECT_EQ(f.encoder.GetUnpredictedMacroBlocks(), 4u);
  ReleaseImageBuffer(frame);
  ReleaseImageBuffer(reference);
}

TEST(ZAFTUMotion, ShiftedNoiseFindsItsVector) {
  for (const int32_t height : {64, -64}) {
    MotionFixture f(80, height, 24);
    // The buffers have 64 rows in both runs; only the sign in the header changes.
    ImageBuffer* reference = CreateImageBuffer(1, 80, 64, 24, 0);
    FillNoise(reference, 5);
    ImageBuffer* frame = Shifted(reference, 3, 1);
    uint32_t measure = 0;
    ASSERT_EQ(f.encoder.AnalyzeMotion(frame, reference, &measure, nullptr), 0);
    const std::vector<int8_t> v = AbsoluteVectors(f.encoder);
    // Rows are walked bottom-up for a negative height: the picture moves up by one row there.
    const int32_t dy = height > 0 ? -2 : 2;
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t j = 0; j < 5; ++j) {
        // In the grid of 5 x 4 this leaves rows 1 and 2 and columns 1 to 3, six macroblocks.
        if (!Inner(i, j, 5, 4)) continue;
        const size_t k = 5 * i + j;
        EXPECT_EQ(f.encoder.GetMotionKinds()[k], ZAFTUEncoder::kFirstReference) << height << " " << i << j;
        // Vectors count half pixels and point from the frame into the reference: a shift by 3 to
        // the right gives 2 * -3 = -6. With no second reference the last two bytes stay at 0.
        EXPECT_EQ(v[4 * k], -6) << height << " " << i << j;
        EXPECT_EQ(v[4 * k + 1], dy) << height << " " << i << j;
        EXPECT_EQ(v[4 * k + 2], 0);
        EXPECT_EQ(v[4 * k + 3], 0);
      }
    EXPECT_EQ(Pixel(frame, 40, 30)[0], 0);
    ReleaseImageBuffer(frame);
    ReleaseImageBuffer(reference);
  }
}

TEST(ZAFTUMotion, AnAverageOfTwoReferencesUsesBoth) {
  MotionFixture f(64, 48, 24);
  ImageBuffer* first = CreateImageBuffer(1, 64, 48, 24, 0);
  ImageBuffer* second = CreateImageBuffer(1, 64, 48, 24, 0);
  FillNoise(first, 7);
  FillNoise(second, 8);
  ImageBuffer* frame = CreateImageBuffer(1, 64, 48, 24, 0);
  // The mean of two unrelated noises is far from either of them, so using both references is the
  // choice to expect in all 4 x 3 macroblocks, the edges included.
  AverageFrames(frame, first, second);
  uint32_t measure = 0x7FFFFFFF;
  ASSERT_EQ(f.encoder.AnalyzeMotion(frame, first, &measure, second), 0);
  EXPECT_EQ(f.encoder.GetReferenceCount(), 2u);
  EXPECT_LT(measure, 0x7FFFFFFFu);
  for (uint32_t k = 0; k < 12; ++k) EXPECT_EQ(f.encoder.GetMotionKinds()[k], ZAFTUEncoder::kBothReferences) << k;
  // The frame's motion tables announce both references.
  int32_t result = -1;
  // The frame holds the residual by now, and that is what gets coded under the difference flag.
  const Bytes body = EncodeFrame(f.encoder, frame, ZAFTUEncoder::kDifferenceFrame, &result);
  ASSERT_EQ(result, 0);
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[1], 3);
  // Coding uses up the analysis, so a further predicted frame needs its own AnalyzeMotion call
  // first.
  EXPECT_EQ(f.encoder.GetAnalysedMacroBlocks(), 0u);
  ReleaseImageBuffer(frame);
  ReleaseImageBuffer(first);
  ReleaseImageBuffer(second);
}

TEST(ZAFTUMotion, RefusesImagesOfAnotherShape) {
  MotionFixture f(32, 32, 24);
  ImageBuffer* good = CreateImageBuffer(1, 32, 32, 24, 0);
  ImageBuffer* wide = CreateImageBuffer(1, 48, 32, 24, 0);
  ImageBuffer* low = CreateImageBuffer(1, 32, 16, 24, 0);
  ImageBuffer* deep = CreateImageBuffer(1, 32, 32, 32, 0);
  FillNoise(good, 1);
  // Copied with the stride padding, to show that refused calls leave the frame's bytes as they
  // were.
  const std::vector<uint8_t> before(good->pPixels, good->pPixels + good->nStride * 32);
  // One image is wrong in width, one in height and one in depth, and each takes its turn as frame,
  // first reference and second reference.
  const ImageBuffer* wrong[] = {wide, low, deep};
  for (const ImageBuffer* w : wrong) {
    uint32_t measure = 5;
    // The frame parameter is not const because the analysis writes into it. The cast is legal
    // since the images were created as non-const objects.
    EXPECT_EQ(f.encoder.AnalyzeMotion(const_cast<ImageBuffer*>(w), good, &measure, nullptr), 1);
    EXPECT_EQ(f.encoder.AnalyzeMotion(good, w, &measure, nullptr), 1);
    EXPECT_EQ(f.encoder.AnalyzeMotion(good, good, &measure, w), 1);
    EXPECT_EQ(measure, 5u);
  }
  EXPECT_EQ(std::memcmp(before.data(), good->pPixels, before.size()), 0);
  EXPECT_EQ(f.encoder.GetAnalysedMacroBlocks(), 0u);
  // A lossless encoder has no motion to analyse for 8-bit frames either.
  MotionFixture grey(32, 32, 8);
  ImageBuffer* g = CreateImageBuffer(2, 32, 32, 8, 0);
  uint32_t measure = 0;
  EXPECT_EQ(grey.encoder.AnalyzeMotion(g, g, &measure, nullptr), 1);
  ReleaseImageBuffer(g);
  ReleaseImageBuffer(good);
  ReleaseImageBuffer(wide);
  ReleaseImageBuffer(low);
  ReleaseImageBuffer(deep);
}

// Moving pictures through the whole path: analysis, the lossy difference code and the decoder with
// the same references give back the frame.
TEST(ZAFTUMotion, AnalysedFramesDecodeBack) {
  struct Case {
    int32_t preset, height, bits;
    bool twoReferences;
    double floor;
  };
  const Case cases[] = {{1, 64, 24, false, 30.0}, {5, 64, 32, false, 30.0}, {1, -64, 24, false, 30.0},
                        {3, 64, 24, true, 30.0}, {5, -64, 32, true, 30.0}};
  for (const Case& c : cases) {
    MotionFixture f(96, c.height, uint32_t(c.bits), c.preset);
    ImageBuffer* scene = CreateImageBuffer(1, 96, 64, c.bits, 0);
    FillScene(scene, 11);
    ImageBuffer* first = Shifted(scene, -2, 1);
    ImageBuffer* second = Shifted(scene, 3, -2);
    // The scene itself stays intact for the final comparison, while this copy becomes the
    // residual.
    ImageBuffer* frame = DuplicateImageBuffer(scene, 0);
    uint32_t measure = 0;
    ASSERT_EQ(f.encoder.AnalyzeMotion(frame, first, &measure, c.twoReferences ? second : nullptr), 0);
    EXPECT_LT(measure, 0x7FFFFFFFu);
    int32_t result = -1;
    const Bytes body = EncodeFrame(f.encoder, frame, ZAFTUEncoder::kDifferenceFrame, &result);
    ASSERT_EQ(result, 0);
    ZAFTUDecoder decoder;
    ASSERT_EQ(decoder.Initialize(f.info), 0);
    // The vectors in the stream point into the references, so the decoder needs the same images in
    // the same order before DecodeImage runs.
    decoder.SetReferenceImages(first, c.twoReferences ? second : nullptr);
    ImageBuffer* target = CreateImageBuffer(1, 96, 64, c.bits, 0);
    EMemoryFile in;
    in.Open(body.data(), uint32_t(body.size()));
    ZAFTUDecodeContext context(0x1000);
    context.AttachInputFile(&in);
    ASSERT_EQ(decoder.DecodeImage(target, &context, ZAFTUDecoder::kDifferenceFrame), 0);
    // Three bytes per pixel are compared for 32-bit images too, so their fourth byte does not
    // count towards the floor.
    const double psnr = Psnr(scene, target, 3);
    EXPECT_GT(psnr, c.floor) << c.preset << " " << c.height << " " << c.twoReferences;
    for (ImageBuffer* image : {scene, first, second, frame, target}) ReleaseImageBuffer(image);
  }
}

// The SSE match cost and the plain one pick the same vectors and leave the same residual.
TEST(ZAFTUMotion, ProcessorVariantsAgree) {
  // ProcessorFlags is global, so it is put back at the end for the tests that run afterwards.
  const uint32_t saved = ProcessorFlags;
  for (const int32_t bits : {24, 32}) {
    ImageBuffer* scene = CreateImageBuffer(1, 80, 64, bits, 0);
    FillScene(scene, 2);
    ImageBuffer* first = Shifted(scene, 5, -3);
    ImageBuffer* second = Shifted(scene, -1, 2);
    std::vector<uint8_t> results[2];
    for (int variant = 0; variant < 2; ++variant) {
      // The variant is chosen before the encoder is built, so construction, set-up and analysis
      // run under the same flags.
      DetectProcessorType(variant == 0 ? 0x80000000u : PROCESSOR_SSE);
      MotionFixture f(80, 64, uint32_t(bits));
      ImageBuffer* frame = DuplicateImageBuffer(scene, 0);
      uint32_t measure = 0;
      ASSERT_EQ(f.encoder.AnalyzeMotion(frame, first, &measure, second), 0);
      std::vector<uint8_t>& r = results[variant];
      // 80 x 64 pixels make 5 x 4 = 20 macroblocks: 20 kinds, 4 * 20 vector bytes and then the
      // residual rows with their padding. Of the measure, the low byte alone joins the comparison.
      r.assign(f.encoder.GetMotionKinds(), f.encoder.GetMotionKinds() + 20);
      r.insert(r.end(), f.encoder.GetMotionVectors(), f.encoder.GetMotionVectors() + 80);
      r.insert(r.end(), frame->pPixels, frame->pPixels + frame->nStride * 64);
      r.push_back(uint8_t(measure));
      ReleaseImageBuffer(frame);
    }
    EXPECT_EQ(results[0], results[1]) << bits;
    for (ImageBuffer* image : {scene, first, second}) ReleaseImageBuffer(image);
  }
  ProcessorFlags = saved;
}

// The match at (1, 1) costs less than standing still but leaves more residual energy (the frame is
// the reference's block less a constant, which costs much but predicts exactly): it is dropped, and
// only the half-pixel step may move the vector.
TEST(ZAFTUMotion, ACheaperMatchWithMoreEnergyIsDropped) {
  MotionFixture f(48, 48, 24);
  ImageBuffer* frame = CreateImageBuffer(1, 48, 48, 24, 0);
  ImageBuffer* reference = CreateImageBuffer(1, 48, 48, 24, 0);
  // Noise around the prepared block makes other positions poor matches.
  FillNoise(frame, 21);
  FillNoise(reference, 22);
  auto set = [](ImageBuffer* image, int32_t x, int32_t y, int32_t v) { std::memset(Pixel(image, x, y), v, 3); };
  // The block at (16, 16): values falling by 14 along each diagonal, so that the reference shifted
  // by (1, 1) repeats it exactly where they overlap.
  auto value = [](int32_t i, int32_t j) { return 225 - 7 * (i + j) + (i - j + 15) % 5; };
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      set(frame, 16 + i, 16 + j, value(i, j));
      set(reference, 16 + i, 16 + j, value(i, j) + 14);
    }
  // The (1, 1) match's last column and row differ by 50.
  for (int32_t k = 0; k < 16; ++k) {
    set(reference, 32, 17 + k, value(15, k) + 50);
    set(reference, 17 + k, 32, value(k, 15) + 50);
  }
  // Per channel, standing still leaves 14 at 256 pixels: 3584 as a sum of absolute values and
  // 50176 as a sum of squares. The (1, 1) match leaves 50 at the 31 pixels of its last column and
  // row: 1550 and 77500. The two sums therefore rank the positions in opposite order.
  uint32_t measure = 0;
  ASSERT_EQ(f.encoder.AnalyzeMotion(frame, reference, &measure, nullptr), 0);
  const std::vector<int8_t> v = AbsoluteVectors(f.encoder);
  // Row 1, column 1 of a grid three wide. A (1, 1) match that was kept would read 2 in both bytes,
  // in half pixels, so a bound of 1 leaves room for the half-pixel step alone.
  const size_t k = 4 * (3 * 1 + 1);
  EXPECT_LE(std::abs(v[k]), 1);
  EXPECT_LE(std::abs(v[k + 1]), 1);
  ReleaseImageBuffer(frame);
  ReleaseImageBuffer(reference);
}

}  // namespace

// The lossy image code against the independent model: key and difference frames of both transforms
// and samplings, 1, 3 and 4 channels, sizes not a multiple of 16, one and two references and the
// target as its own reference; and the fixed-point block transforms on random blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ZAFLossyModelSupport.h"
#include "fuzz/ZAFFuzzDriver.h"
#include "base/Processor.h"
#include "media/FrameKernels.h"
#include "media/ZAFTUDecoder.h"
#include "media/codec/BlockTransforms.h"

namespace {

class ZAFLossyModel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases_ = new std::vector<LossyModelCase>;
    blocks_ = new std::vector<LossyModelBlocks>;
    coded_ = new std::vector<std::vector<Bytes>>;
    if (!LoadLossyModel(cases_, blocks_)) return;
    for (const LossyModelCase& c : *cases_) {
      coded_->emplace_back();
      for (const LossyModelFrame& f : c.frames) coded_->back().push_back(CodeLossyFrame(c, f));
    }
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete blocks_;
    delete coded_;
  }
  void SetUp() override {
    ASSERT_GT(cases_->size(), 20u) << "the model did not run";
    saved_ = ProcessorFlags;
    // The model computes the fixed-point transforms, the ones taken with MMX or SSE.
    DetectProcessorType(0);
  }
  void TearDown() override { ProcessorFlags = saved_; }

  static std::vector<LossyModelCase>* cases_;
  static std::vector<LossyModelBlocks>* blocks_;
  static std::vector<std::vector<Bytes>>* coded_;
  uint32_t saved_ = 0;
};

std::vector<LossyModelCase>* ZAFLossyModel::cases_ = nullptr;
std::vector<LossyModelBlocks>* ZAFLossyModel::blocks_ = nullptr;
std::vector<std::vector<Bytes>>* ZAFLossyModel::coded_ = nullptr;

int32_t Decode(ZAFTUDecoder& decoder, ImageBufferView* target, const Bytes& body, uint32_t flags) {
  EMemoryFile in;
  in.Open(body.data(), uint32_t(body.size()));
  ZAFTUDecodeContext context(0x10000);
  context.AttachInputFile(&in);
  return decoder.DecodeImage(target, &context, flags);
}

// Row i of the pixels in coded order is buffer row i, or the last but i when reversed.
uint8_t* CodedRow(ImageBufferView* image, int32_t i, bool reversed) {
  return image->pPixels + intptr_t(image->nStride) * (reversed ? image->nHeight - 1 - i : i);
}

::testing::AssertionResult RowsEqual(ImageBufferView* image, const Bytes& expected, bool reversed) {
  const size_t rowBytes = size_t(image->nWidth) * image->nBitsPerPixel / 8;
  if (expected.size() != rowBytes * image->nHeight) return ::testing::AssertionFailure() << "size";
  for (int32_t i = 0; i < image->nHeight; ++i)
    if (std::memcmp(CodedRow(image, i, reversed), expected.data() + rowBytes * i, rowBytes) != 0) {
      size_t x = 0;
      while (CodedRow(image, i, reversed)[x] == expected[rowBytes * i + x]) ++x;
      return ::testing::AssertionFailure() << "coded row " << i << " byte " << x << ": "
                                           << int(CodedRow(image, i, reversed)[x]) << " for "
                                           << int(expected[rowBytes * i + x]);
    }
  return ::testing::AssertionSuccess();
}

void FillRows(ImageBufferView* image, const Bytes& pixels, bool reversed) {
  const size_t rowBytes = size_t(image->nWidth) * image->nBitsPerPixel / 8;
  for (int32_t i = 0; i < image->nHeight; ++i)
    std::memcpy(CodedRow(image, i, reversed), pixels.data() + rowBytes * i, rowBytes);
}

ImageBuffer* Target(const LossyModelCase& c) {
  ImageBuffer* image =
      CreateImageBuffer(c.info.formatType, c.info.width, int32_t(c.info.AbsoluteHeight()), c.depth, 0);
  EXPECT_NE(image, nullptr);
  if (image != nullptr)
    for (int32_t y = 0; y < image->nHeight; ++y)
      std::memset(image->pPixels + intptr_t(image->nStride) * y, 0, size_t(image->nWidth) * c.depth / 8);
  return image;
}

// Decodes every frame of the case: each into a buffer holding the frame before, with the frame
// before (and the one before that) as references, or none when the case predicts from the target.
void RunCase(const LossyModelCase& c, const std::vector<Bytes>& coded, uint32_t invert) {
  ZAFTUDecoder decoder;
  ASSERT_EQ(decoder.Initialize(c.info), 0) << c.name;
  const bool reversed = (c.info.height < 0) != (invert != 0);
  ImageBuffer* target = Target(c);
  std::vector<ImageBuffer*> previous;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const LossyModelFrame& f = c.frames[i];
    const ImageBufferView* first = c.references >= 1 && !previous.empty() ? previous.back() : nullptr;
    const ImageBufferView* second = c.references >= 2 && previous.size() >= 2 ? previous[previous.size() - 2] : nullptr;
    decoder.SetReferenceImages(first, second);
    ASSERT_EQ(Decode(decoder, target, coded[i], f.flags | invert), 0) << c.name << " frame " << i;
    EXPECT_TRUE(RowsEqual(target, f.pixels, reversed)) << c.name << " frame " << i << " invert " << invert;
    EXPECT_EQ(decoder.GetTransformation(), c.info.transformation);
    ImageBuffer* copy = Target(c);
    FillRows(copy, f.pixels, reversed);
    previous.push_back(copy);
  }
  ReleaseImageBuffer(target);
  for (ImageBuffer* p : previous) ReleaseImageBuffer(p);
}

TEST_F(ZAFLossyModel, FramesAreTheModelsPixels) {
  // The detected set, and the fixed-point transforms with the plain predictors of difference frames.
  const uint32_t detected = ProcessorFlags;
  for (const uint32_t flags : {detected, PROCESSOR_MMX}) {
    ProcessorFlags = flags;
    for (size_t k = 0; k < cases_->size(); ++k) {
      RunCase((*cases_)[k], (*coded_)[k], 0);
      RunCase((*cases_)[k], (*coded_)[k], ZAFTUDecoder::kInvertRows);
    }
  }
}

TEST_F(ZAFLossyModel, FixedPointBlocksAreTheModels) {
  ASSERT_FALSE(blocks_->empty());
  for (const LossyModelBlocks& b : *blocks_) {
    // The lapped blocks also through the form that holds the horizontal state transposed.
    int16_t horizontal[64] = {}, vertical[64] = {}, columns[64] = {}, columnVertical[64] = {};
    for (size_t n = 0; n * 64 < b.in.size(); ++n) {
      int16_t block[64], columnBlock[64];
      std::memcpy(block, b.in.data() + 64 * n, sizeof block);
      std::memcpy(columnBlock, block, sizeof block);
      if (b.kind == "dct") {
        InverseDCTBlockFixed(block, b.flags);
      } else {
        InverseLOTBlockFixed(block, horizontal, vertical, b.flags);
        InverseLOTBlockColumnState(columnBlock, columns, columnVertical, b.flags);
        EXPECT_EQ(0, std::memcmp(columnBlock, block, sizeof block)) << b.flags << " block " << n;
        for (int k = 0; k < 64; ++k) EXPECT_EQ(horizontal[k], columns[8 * (k % 8) + k / 8]) << "state " << k;
      }
      EXPECT_EQ(0, std::memcmp(block, b.out.data() + 64 * n, sizeof block)) << b.kind << " " << b.flags << " block " << n;
    }
  }
}

// A short, damaged or corrupted frame of every case returns without touching memory outside its
// buffers; HALVET_LOSSY_SEEDS names a folder that receives the cases' frames as fuzzing seeds.
TEST_F(ZAFLossyModel, FuzzSeedsAndDamagedFrames) {
  const char* folder = std::getenv("HALVET_LOSSY_SEEDS");
  uint32_t x = 77;
  for (size_t k = 0; k < cases_->size(); ++k) {
    const LossyModelCase& c = (*cases_)[k];
    for (size_t i = 0; i < c.frames.size() && i < 2; ++i) {
      // Flags of the seed: the frame's own; bit 15 asks the driver for a second reference and a
      // smoothing target.
      uint32_t flags = c.frames[i].flags | (c.references >= 2 ? 0x8000u : 0u);
      Bytes seed = c.infoBytes;
      seed.push_back(uint8_t(flags));
      seed.push_back(uint8_t(flags >> 8));
      seed.insert(seed.end(), (*coded_)[k][i].begin(), (*coded_)[k][i].end());
      if (folder != nullptr) {
        std::ofstream out(std::string(folder) + "/lossy-" + c.name + "-" + std::to_string(i) + ".frame",
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
      }
      ExerciseRasterFrame(seed.data(), seed.size());
      for (int32_t n = 0; n < 8; ++n) {
        Bytes damaged = seed;
        x = x * 1103515245u + 12345u;
        const size_t at = 70 + (x >> 8) % (damaged.size() - 70);
        if (n % 2 == 0) {
          damaged.resize(at);
        } else {
          damaged[at] ^= uint8_t(1u << (x >> 28 & 7));
        }
        ExerciseRasterFrame(damaged.data(), damaged.size());
      }
    }
  }
}

}  // namespace

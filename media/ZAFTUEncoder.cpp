/*
 * Sets up the raster encoder for one kind of image and turns pixels into the code the raster
 * decoder reads. Initialize must succeed before EncodeImage, which picks the lossless or lossy
 * path from the image information. On the lossless path a pixel reader fills block_ with separate
 * planes, ChooseOperation replaces them by residuals in the cheapest form it finds, and the
 * operation code goes out ahead of the symbols. The line buffer and the left column carry
 * neighbouring values from block to block, so blocks must be coded in rows from the first, left to
 * right. The source pointer and clipped size are members, set anew for each block, because the
 * static readers receive nothing but the encoder.
 */
#include "media/ZAFTUEncoder.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/FrequencyModel.h"
#include "media/HuffmanTree.h"
#include "media/ZAFTUDecoder.h"

UVO_IMPLEMENT_CLASS(ZAFTUEncoder, UVOObject)

namespace {

// Entry k is the row-major position of the k-th coefficient in an 8 x 8 block: entry 2 is 8, which
// is row 1, column 0. It must stay a permutation of 0 to 63, because InitializeLossy builds the
// inverse table from it.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The seven presets: the parameters and the information's transformation and sampling.
struct Preset {
  ZAFTUEncodeParameters parameters;
  uint32_t transformation, sampling;
};

// The arguments do not follow the field order: the three luminance factors come first, then the
// three colour ones, and the ceiling precedes the floor. Neighbouring arguments share a type, so a
// swapped pair still compiles.
constexpr Preset MakePreset(uint32_t flags, uint32_t transformation, float yScale, float yMiddle, float yHigh,
                            float cScale, float cMiddle, float cHigh, float difference, float bidirectional,
                            uint32_t ceiling, uint32_t floor, int32_t yMode, int32_t cMode, int32_t yLimit,
                            int32_t cLimit, int32_t scene, uint32_t sampling) {
  Preset p{};
  p.parameters.flags = flags;
  p.parameters.yScale = yScale;
  p.parameters.cScale = cScale;
  p.parameters.yMiddle = yMiddle;
  p.parameters.cMiddle = cMiddle;
  p.parameters.yHigh = yHigh;
  p.parameters.cHigh = cHigh;
  p.parameters.yMode = yMode;
  p.parameters.cMode = cMode;
  p.parameters.yLimit = yLimit;
  p.parameters.cLimit = cLimit;
  p.parameters.sceneThreshold = scene;
  p.parameters.differenceFactor = difference;
  p.parameters.bidirectionalFactor = bidirectional;
  p.parameters.sizeCeiling = ceiling;
  p.parameters.sizeFloor = floor;
  p.transformation = transformation;
  p.sampling = sampling;
  return p;
}

// Presets 0 to 2 have floor and ceiling both 0, so the condition floor < ceiling fails and no rate
// control runs. Presets 3 to 6 set shrinking size ranges, from 6000-8000 down to 2000-3000.
constexpr Preset kPresets[ZAFTUEncoder::kPresetCount] = {
    MakePreset(0, 1, 0.5f, 0.3f, 0.2f, 0.35f, 0.25f, 0.2f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288, 0x00040404),
    MakePreset(0, 1, 0.25f, 0.06f, 0.03f, 0.2f, 0.05f, 0.025f, 1.5f, 1.0f, 0, 0, 0, 0, 64, 64, 288, 0x00040101),
    MakePreset(2, 1, 0.2f, 0.05f, 0.025f, 0.18f, 0.04f, 0.02f, 1.2f, 0.85f, 0, 0, 1, 1, 63, 63, 288, 0x00040101),
    MakePreset(3, 1, 0.15f, 0.04f, 0.02f, 0.1f, 0.025f, 0.01f, 1.2f, 0.85f, 8000, 6000, 1, 1, 43, 43, 320,
               0x00040101),
    MakePreset(3, 1, 0.15f, 0.03f, 0.02f, 0.1f, 0.02f, 0.01f, 1.0f, 0.7f, 6000, 4000, 1, 1, 36, 36, 384, 0x00040101),
    MakePreset(3, 5, 0.12f, 0.02f, 0.01f, 0.09f, 0.02f, 0.01f, 0.9f, 0.6f, 4000, 3000, 1, 1, 28, 28, 384, 0x00040101),
    MakePreset(3, 5, 0.12f, 0.02f, 0.01f, 0.09f, 0.02f, 0.01f, 0.9f, 0.6f, 3000, 2000, 2, 2, 28, 28, 384, 0x00040101),
};

// The version of the lossy presets' information.
constexpr uint32_t kLossyVersion = 0x00020300u;

// The colour operations the search tries, by effort 0 and by efforts 0x10 and 0x20.
constexpr uint8_t kAllColourOperations[] = {5, 6, 7, 9, 10, 11, 13, 14, 15};
// The three codes that subtract one base plane from both others: 7 is binary 0111, base 1 with
// both low bits set, and 11 and 15 do the same with bases 2 and 3.
constexpr uint8_t kFewColourOperations[] = {7, 11, 15};

// Returns null for a count of zero, a product that overflows 64 bits, or more than 2^34 bytes, so
// callers need just one null test. No constructor runs: a HuffmanTree obtained here needs its
// Initialize call before use.
template <class T>
T* AllocateArray(uint64_t count, bool zero = false) {
  const uint64_t bytes = count * sizeof(T);
  if (count == 0 || bytes / sizeof(T) != count || bytes > (uint64_t(1) << 34)) return nullptr;
  return static_cast<T*>(GlobalAllocate(size_t(bytes), zero ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u));
}

// Clearing the pointer lets Delete run repeatedly, as Initialize and the destructor make it do,
// without handing the same block back twice.
template <class T>
void Release(T*& p) {
  GlobalFree(p);
  p = nullptr;
}

// The sum must not wrap; here a is at most 32767 and b at most 256. A width of 100 in blocks of 32
// gives 131 / 32 = 4.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

}  // namespace

ZAFTUEncoder::~ZAFTUEncoder() { Delete(); }

// Also clears up after a half-finished Initialize, so it covers the buffers of both codes
// whichever was set up. The model came from AllocateModelBlock and therefore goes back through
// FreeModelBlock, not Release.
int32_t ZAFTUEncoder::Delete() {
  configured_ = false;
  Release(leftColumn_);
  Release(line_);
  Release(block_);
  Release(candidate_);
  Release(saved_);
  Release(arrangements_);
  Release(regionBytes_);
  Release(regions_);
  Release(coding_);
  Release(rowState_);
  Release(columnState_);
  Release(kept_);
  Release(parameterBytes_);
  Release(symbols_);
  Release(motionKinds_);
  Release(motionVectors_);
  Release(predictions_);
  Release(tree_);
  FreeModelBlock(model_);
  model_ = nullptr;
  analysedMacroBlocks_ = 0;
  return 0;
}

// Called after each lossless block with its row and column. Zero carries on; any other value ends
// the encode and becomes its result.
int32_t ZAFTUEncoder::OnEncodedBlock(uint32_t, uint32_t) { return 0; }

// Either output may be null. Only the coding fields of the information are written, so width,
// height, format and depth remain for the caller to fill in before Initialize. The gamma code and
// block degree 3 are what InitializeLossy insists on.
int32_t ZAFTUEncoder::ApplyPreset(int32_t index, ZAFTUEncodeParameters* parameters, ZAFImageInfoHeader* info) {
  if (index < 0 || index >= kPresetCount) return 1;
  const Preset& p = kPresets[index];
  if (parameters != nullptr) *parameters = p.parameters;
  if (info != nullptr) {
    info->version = kLossyVersion;
    info->transformation = p.transformation;
    info->architecture = ZAFImageInfoHeader::kGammaCode;
    info->sampling = p.sampling;
    info->blockDegree = 3;
  }
  return 0;
}

// The low 24 bits of the format select the case and bit 0x4000000 adds a fourth channel:
// 0x04000001 at 32 bits gives 4, and 1 at 24 bits gives 3. Zero marks an unsupported format, which
// Initialize refuses.
uint32_t ZAFTUEncoder::ChannelCount(uint32_t formatType, uint32_t bitsPerPixel) {
  switch (formatType & 0xFFFFFF) {
    case 1:
      return bitsPerPixel <= 8 ? 1 : (formatType & 0x4000000) != 0 ? 4 : 3;
    case 2:
      return 1;
    default:
      return 0;
  }
}

int32_t ZAFTUEncoder::Initialize(const ZAFImageInfoHeader& info) {
  Delete();
  info_ = info;
  channels_ = ChannelCount(info.formatType, info.bitsPerPixel);
  if (channels_ == 0) return 1;
  // The decoder takes no larger sides; every size below is worked out from them.
  if (info.width <= 0 || info.width > ZAFTUDecoder::kMaxSide || info.height == 0 ||
      info.AbsoluteHeight() > uint32_t(ZAFTUDecoder::kMaxSide))
    return 1;
  // Starts as a failure so that a transformation matching neither branch is refused.
  int32_t result = 1;
  if (info.transformation == ZAFImageInfoHeader::kLosslessTransform) {
    result = InitializeLossless();
  } else if (info.transformation == ZAFImageInfoHeader::kCosineTransform ||
             info.transformation == ZAFImageInfoHeader::kLappedTransform) {
    result = InitializeLossy();
  }
  if (result != 0) {
    Delete();
    return 1;
  }
  configured_ = true;
  return 0;
}

int32_t ZAFTUEncoder::InitializeLossless() {
  const int32_t architecture = info_.architecture;
  if (architecture != ZAFImageInfoHeader::kGammaCode && architecture != ZAFImageInfoHeader::kHuffmanCode &&
      architecture != ZAFImageInfoHeader::kArithmeticCode)
    return 1;
  const uint32_t n = info_.blockDegree;
  if (n == 0 || n > ZAFTUDecoder::kMaxBlockDegree) return 1;
  if (info_.version != ZAFImageInfoHeader::kPlainVersion && info_.version != ZAFImageInfoHeader::kAdaptiveVersion)
    return 1;
  // With degree 3 and three channels this gives a side of 8, 64 samples per plane and 192 per
  // block.
  blockSize_ = 1u << n;
  blockArea_ = blockSize_ * blockSize_;
  blockSamples_ = blockArea_ * channels_;
  blocksAcross_ = CeilDiv(uint32_t(info_.width), blockSize_);
  blocksDown_ = CeilDiv(info_.AbsoluteHeight(), blockSize_);
  const uint32_t b = blockSize_, a = blockArea_, d = channels_;
  leftColumn_ = AllocateArray<uint8_t>(uint64_t(b) * d, true);
  // One row of samples per channel for each block column, grouped by block column, so that block j
  // owns the blockSize x channels bytes from j x blockSize x channels.
  line_ = AllocateArray<uint8_t>(uint64_t(blocksAcross_) * b * d, true);
  block_ = AllocateArray<uint8_t>(blockSamples_, true);
  candidate_ = AllocateArray<uint8_t>(blockSamples_, true);
  saved_ = AllocateArray<uint8_t>(blockSamples_, true);
  arrangements_ = AllocateArray<uint32_t>(uint64_t(blockSamples_) * 4);
  if (leftColumn_ == nullptr || line_ == nullptr || block_ == nullptr || candidate_ == nullptr ||
      saved_ == nullptr || arrangements_ == nullptr)
    return 1;
  // Entry p of table t is the symbol position of block position p: the inverse of the decoder's
  // scatter table t.
  uint32_t* t0 = arrangements_;
  uint32_t* t1 = t0 + blockSamples_;
  uint32_t* t2 = t1 + blockSamples_;
  uint32_t* t3 = t2 + blockSamples_;
  for (uint32_t c = 0; c < d; ++c)
    for (uint32_t y = 0; y < b; ++y)
      for (uint32_t x = 0; x < b; ++x) {
        // Table 0 keeps the order, 1 runs down columns, 2 interleaves the channels and 3 does
        // both. With side 8 and three channels, the sample c = 1, y = 2, x = 3 has p = 83 and goes
        // to 83, 90, 58 and 79.
        const uint32_t p = c * a + y * b + x;
        t0[p] = p;
        t1[p] = c * a + x * b + y;
        t2[p] = (y * b + x) * d + c;
        t3[p] = (x * b + y) * d + c;
      }
  // The adaptive codes carry the operation bytes through a model of their own. The plain version
  // naming one gets it too, as the decoder reads such a record.
  if (architecture == ZAFImageInfoHeader::kHuffmanCode) {
    tree_ = AllocateArray<HuffmanTree>(1);
    if (tree_ == nullptr) return 1;
    tree_->Initialize();
  } else if (architecture == ZAFImageInfoHeader::kArithmeticCode) {
    model_ = static_cast<FrequencyModel*>(AllocateModelBlock(sizeof(FrequencyModel)));
    if (model_ == nullptr) return 1;
    InitArithmeticModel(model_);
  }
  return 0;
}

int32_t ZAFTUEncoder::InitializeLossy() {
  if (info_.architecture != ZAFImageInfoHeader::kGammaCode || info_.blockDegree != 3) return 1;
  blockSize_ = 8;
  blockArea_ = 64;
  blockSamples_ = 64 * channels_;
  // The lapped transform takes one more macroblock across and down: a width of 100 gives (100 +
  // 15) >> 4 = 7 macroblocks, or 8 when lapped.
  const uint32_t extra = info_.transformation == ZAFImageInfoHeader::kLappedTransform ? 1 : 0;
  blocksAcross_ = ((uint32_t(info_.width) + 15) >> 4) + extra;
  blocksDown_ = ((info_.AbsoluteHeight() + 15) >> 4) + extra;
  if (info_.sampling == ZAFImageInfoHeader::kFullSampling) {
    blocksPerMacroBlock_ = 4 * channels_;
  } else if (info_.sampling == ZAFImageInfoHeader::kHalfSampling) {
    // Channels 1 and 2 shrink to one block each while the others keep four: 4 + 1 + 1 = 6 for
    // three channels, and 4 more for the fourth makes 10.
    blocksPerMacroBlock_ = channels_ == 1 ? 4 : channels_ == 3 ? 6 : 10;
  } else {
    return 1;
  }
  for (uint32_t k = 0; k < 64; ++k) {
    zigZag_[k] = kZigZag[k];
    inverseZigZag_[kZigZag[k]] = uint8_t(k);
  }
  const uint64_t macroBlocks = uint64_t(blocksAcross_) * blocksDown_;
  block_ = AllocateArray<uint8_t>(blockSamples_, true);
  regionBytes_ = AllocateArray<uint8_t>(uint64_t(9) * blockSamples_, true);
  regions_ = AllocateArray<float>(uint64_t(9) * blockSamples_, true);
  laneGroupCount_ = 0;
  if (info_.sampling == ZAFImageInfoHeader::kHalfSampling && channels_ >= 3) {
    // Each group holds its first block, its block count, a mark that is 1 for channels 1 and 2,
    // and its first channel. The groups must cover blocksPerMacroBlock_ without gaps: 0-3, 4-5
    // and, with four channels, 6-9.
    laneGroups_[laneGroupCount_++] = {0, 4, 0, 0};
    laneGroups_[laneGroupCount_++] = {4, 2, 1, 1};
    if (channels_ == 4) laneGroups_[laneGroupCount_++] = {6, 4, 0, 3};
  } else {
    for (uint32_t c = 0; c < channels_; ++c) laneGroups_[laneGroupCount_++] = {4 * c, 4, c == 1 || c == 2 ? 1u : 0u, c};
  }
  coding_ = AllocateArray<float>(uint64_t(256) * laneGroupCount_, true);
  rowState_ = AllocateArray<float>(kLappedStateFloats, true);
  columnState_ = AllocateArray<float>(uint64_t(blocksAcross_) * kLappedStateFloats, true);
  parameterBytes_ = AllocateArray<int8_t>(macroBlocks * 2, true);
  // One byte per coefficient of the whole image: three channels at half sampling take 64 x 6 = 384
  // bytes per macroblock.
  symbols_ = AllocateArray<int8_t>(macroBlocks * 64 * blocksPerMacroBlock_, true);
  tree_ = AllocateArray<HuffmanTree>(1);
  if (block_ == nullptr || regionBytes_ == nullptr || regions_ == nullptr || coding_ == nullptr || rowState_ == nullptr ||
      columnState_ == nullptr || parameterBytes_ == nullptr || symbols_ == nullptr || tree_ == nullptr)
    return 1;
  tree_->Initialize();
  return 0;
}

// ---- pixel readers: the clipped block at the source pointer into planes of side x side ----

void ZAFTUEncoder::ReadGrey8(ZAFTUEncoder& e) {
  const uint8_t* in = e.source_;
  uint8_t* out = e.block_;
  // The output advances by the full block side even when the width is clipped. Samples outside the
  // image are not written, so the caller clears the block beforehand. The stride may be negative.
  for (uint32_t y = 0; y < e.clippedHeight_; ++y, in += e.sourceStride_, out += e.blockSize_)
    std::memcpy(out, in, e.clippedWidth_);
}

// Splits each little-endian word into three 5-bit samples, lowest bits first, and keeps them in
// the range 0 to 31. The word 0x7C1F gives 31, 0 and 31.
void ZAFTUEncoder::ReadColour16(ZAFTUEncoder& e) {
  const uint32_t a = e.blockArea_;
  for (uint32_t y = 0; y < e.clippedHeight_; ++y) {
    const uint8_t* in = e.source_ + intptr_t(e.sourceStride_) * y;
    uint8_t* out = e.block_ + size_t(y) * e.blockSize_;
    for (uint32_t x = 0; x < e.clippedWidth_; ++x) {
      const uint32_t word = uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8;
      out[x] = uint8_t(word & 31);
      out[a + x] = uint8_t((word >> 5) & 31);
      out[2 * a + x] = uint8_t((word >> 10) & 31);
    }
  }
}

// Byte c of a pixel goes to plane c. With four bytes and three planes the fourth byte is stepped
// over.
template <uint32_t kBytes, uint32_t kPlanes>
void ZAFTUEncoder::ReadBytes(ZAFTUEncoder& e) {
  const uint32_t a = e.blockArea_;
  for (uint32_t y = 0; y < e.clippedHeight_; ++y) {
    const uint8_t* in = e.source_ + intptr_t(e.sourceStride_) * y;
    uint8_t* out = e.block_ + size_t(y) * e.blockSize_;
    for (uint32_t x = 0; x < e.clippedWidth_; ++x, in += kBytes)
      for (uint32_t c = 0; c < kPlanes; ++c) out[c * a + x] = in[c];
  }
}

// The depth alone decides, except at 32 bits, where only the exact format 0x04000001 yields four
// planes. The plane count in EncodeLosslessImage repeats this choice and must change together with
// it.
ZAFTUEncoder::PixelReader ZAFTUEncoder::GetPixelReader(uint32_t formatType, int32_t bitsPerPixel, uint32_t) {
  switch (bitsPerPixel) {
    case 8:
      return ReadGrey8;
    case 16:
      return ReadColour16;
    case 24:
      return ReadBytes<3, 3>;
    case 32:
      return formatType == 0x04000001u ? ReadBytes<4, 4> : ReadBytes<4, 3>;
    default:
      return nullptr;
  }
}

// ---- the lossless code ----

int32_t ZAFTUEncoder::EncodeImage(const ImageBufferView* image, ZAFTUEncodeContext* context, uint32_t flags) {
  if (!configured_ || image == nullptr || context == nullptr || image->pPixels == nullptr) return 1;
  // The readers walk the information's size: an image of another size or depth would be overrun.
  if (image->nWidth != info_.width || image->nHeight < 0 || uint32_t(image->nHeight) != info_.AbsoluteHeight() ||
      image->nBitsPerPixel != int32_t(info_.bitsPerPixel))
    return 1;
  source_ = image->pPixels;
  sourceStride_ = image->nStride;
  // A negative height reverses the row order: coding starts at the last row in memory and steps
  // backwards. With 100 rows and a stride of 300, the start moves by 29700 bytes and the stride
  // becomes -300.
  if (info_.height < 0) {
    source_ += intptr_t(image->nStride) * (image->nHeight - 1);
    sourceStride_ = -sourceStride_;
  }
  sourceBytes_ = uint32_t(image->nBitsPerPixel) / 8;
  encodeFlags_ = flags;
  const uint8_t* const start = source_;
  const int32_t result = info_.transformation == ZAFImageInfoHeader::kLosslessTransform
                             ? EncodeLosslessImage(context, flags)
                             : EncodeLossyImage(context, flags);
  source_ = start;
  return result;
}

// Each sample is saved before it is overwritten, so the line always holds original values and ends
// with the block's last row, ready for the block below. Differences wrap modulo 256: with 10
// above, the samples 12 and 9 become 2 and 253.
void ZAFTUEncoder::PredictVertically(uint8_t* line) {
  const uint32_t b = blockSize_;
  for (uint32_t c = 0; c < channels_; ++c) {
    uint8_t* plane = block_ + size_t(c) * blockArea_;
    uint8_t* above = line + size_t(c) * b;
    for (uint32_t y = 0; y < b; ++y) {
      uint8_t* row = plane + size_t(y) * b;
      for (uint32_t x = 0; x < b; ++x) {
        const uint8_t v = row[x];
        row[x] = uint8_t(v - above[x]);
        above[x] = v;
      }
    }
  }
}

// Works on the output of PredictVertically, so the left column holds vertical residuals, not
// pixels. Going right to left keeps row[x - 1] unchanged until it has been used, and the last
// value is saved first for the next block. With 4 on the left, 5 and 7 become 1 and 2, and 7 is
// carried.
void ZAFTUEncoder::PredictHorizontally() {
  const uint32_t b = blockSize_, rows = b * channels_;
  for (uint32_t q = 0; q < rows; ++q) {
    uint8_t* row = block_ + size_t(q) * b;
    const uint8_t v = row[b - 1];
    for (uint32_t x = b - 1; x > 0; --x) row[x] = uint8_t(row[x] - row[x - 1]);
    row[0] = uint8_t(row[0] - leftColumn_[q]);
    leftColumn_[q] = v;
  }
}

// Reads block_ and writes candidate_, so successive trials start from the same residuals. A fourth
// plane is not touched and must already be in candidate_. Code 6 has base 1 and bit 1, so plane 0
// is subtracted from plane 2 only; code 0 is a plain copy.
void ZAFTUEncoder::ApplyColourOperation(uint32_t code) {
  // Bits 2-3 name the base plane (1-3), bit 0 takes it from the first of the two others, bit 1 from
  // the second; the planes not changed are copied.
  static constexpr uint8_t kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  const uint32_t a = blockArea_;
  std::memcpy(candidate_, block_, size_t(a) * 3);
  const uint32_t base = (code >> 2) & 3;
  if (base == 0) return;
  const uint8_t* from = block_ + size_t(base - 1) * a;
  for (uint32_t k = 0; k < 2; ++k) {
    if ((code & (1u << k)) == 0) continue;
    const uint32_t plane = kOthers[base - 1][k];
    const uint8_t* in = block_ + size_t(plane) * a;
    uint8_t* out = candidate_ + size_t(plane) * a;
    for (uint32_t s = 0; s < a; ++s) out[s] = uint8_t(in[s] - from[s]);
  }
}

// Overwrites block_ with the reordered candidate_, which stays intact for further trials.
void ZAFTUEncoder::Arrange(uint32_t arrangement) {
  const uint32_t* table = arrangements_ + size_t(arrangement) * blockSamples_;
  for (uint32_t p = 0; p < blockSamples_; ++p) block_[table[p]] = candidate_[p];
}

// A greedy search: prediction is settled first, then the colour operation, then the symbol order,
// each judged by its estimated gamma size. It leaves the chosen symbols in block_ and needs at
// least three channels, since the colour step copies three planes.
uint32_t ZAFTUEncoder::ChooseOperation(uint8_t* line, uint32_t effort) {
  const uint32_t n = blockSamples_;
  const bool gamma = info_.architecture == ZAFImageInfoHeader::kGammaCode;
  uint32_t prediction;
  uint32_t cost = 0;
  PredictVertically(line);
  // The gamma code writes only the low four bits of the operation, so its blocks must use both
  // predictions and arrangement 0; a varying choice would never reach the stream.
  if (effort == 0x20 || effort == 0x30 || gamma) {
    PredictHorizontally();
    prediction = 3;
    if (effort != 0x30) cost = ZAFTUEncodeContext::EstimateGammaBytes(block_, n);
  } else {
    const uint32_t vertical = ZAFTUEncodeContext::EstimateGammaBytes(block_, n);
    std::memcpy(saved_, block_, n);
    // If this trial loses, the block is restored but the left column is not: it now holds this
    // block's last column of vertical residuals, which the next block needs either way.
    PredictHorizontally();
    const uint32_t both = ZAFTUEncodeContext::EstimateGammaBytes(block_, n);
    if (both < vertical) {
      prediction = 3;
      cost = both;
    } else {
      std::memcpy(block_, saved_, n);
      prediction = 2;
      cost = vertical;
    }
  }
  if (effort == 0x30) return prediction << 6;
  const uint32_t a = blockArea_;
  // Copied once before the trials, because the estimates run over all four planes while the colour
  // operation writes only the first three.
  if (channels_ == 4) std::memcpy(candidate_ + size_t(3) * a, block_ + size_t(3) * a, a);
  const uint8_t* candidates = effort == 0 ? kAllColourOperations : kFewColourOperations;
  const uint32_t candidateCount = effort == 0 ? sizeof kAllColourOperations : sizeof kFewColourOperations;
  uint32_t colour = 0;
  for (uint32_t k = 0; k < candidateCount; ++k) {
    ApplyColourOperation(candidates[k]);
    const uint32_t c = ZAFTUEncodeContext::EstimateGammaBytes(candidate_, n);
    // Only a strictly smaller estimate wins, so a tie keeps the earlier choice, starting with no
    // colour operation.
    if (c < cost) {
      cost = c;
      colour = candidates[k];
    }
  }
  // candidate_ still holds the last operation tried, so the winner is applied again.
  ApplyColourOperation(colour);
  uint32_t arrangement = 0;
  auto tryArrangement = [&](uint32_t t) {
    Arrange(t);
    const uint32_t c = ZAFTUEncodeContext::EstimateGammaBytes(block_, n);
    if (c < cost) {
      cost = c;
      arrangement = t;
    }
  };
  if (!(effort == 0x20 || gamma)) {
    if (effort == 0x10) {
      tryArrangement(2);
      // Two trials instead of three: order 3 is tried only when interleaving the channels has
      // already helped, otherwise order 1.
      tryArrangement(arrangement == 2 ? 3 : 1);
    } else {
      for (uint32_t t = 1; t <= 3; ++t) tryArrangement(t);
    }
  }
  // The trials have overwritten block_, so even the unchanged order must be copied back.
  if (arrangement == 0) {
    std::memcpy(block_, candidate_, n);
  } else {
    Arrange(arrangement);
  }
  // Prediction 3, arrangement 2 and colour 7 give 0xC0 + 0x20 + 0x07 = 0xE7.
  return prediction << 6 | arrangement << 4 | colour;
}

int32_t ZAFTUEncoder::EncodeLosslessImage(ZAFTUEncodeContext* context, uint32_t flags) {
  const PixelReader reader = GetPixelReader(info_.formatType, int32_t(info_.bitsPerPixel), flags);
  if (reader == nullptr) return 1;
  // The readers fill up to four planes; a block of fewer channels than the reader's planes would be
  // overrun, and planes the reader leaves out stay zero.
  const uint32_t planes = info_.bitsPerPixel == 8 ? 1 : info_.bitsPerPixel == 32 && info_.formatType == 0x04000001u ? 4 : 3;
  if (planes > channels_) return 1;
  const int32_t architecture = info_.architecture;
  // The bytes are code kind, reserved, options and symbol width: kind 1 with width 0, or kinds 8
  // and 16 with width 8.
  uint32_t word = 0x01000000u;
  if (architecture == ZAFImageInfoHeader::kHuffmanCode) word = 0x08000008u;
  if (architecture == ZAFImageInfoHeader::kArithmeticCode) word = 0x10000008u;
  if (context->PutBits(word, 32) != 0 || context->PutBits(0, 1) != 0) return 1;
  if (architecture == ZAFImageInfoHeader::kGammaCode) {
    context->SelectGammaEncoder();
  } else if (architecture == ZAFImageInfoHeader::kHuffmanCode) {
    // The adaptive state starts afresh in each frame, so no frame's code depends on an earlier
    // one.
    tree_->Initialize();
    if (context->PrepareHuffmanEncoder(1) != 0) return 1;
  } else {
    InitArithmeticModel(model_);
    if (context->PrepareArithmeticEncoder() != 0) return 1;
  }
  const uint32_t b = blockSize_, n = blockSamples_, rowCount = b * channels_;
  const uint32_t width = uint32_t(info_.width), height = info_.AbsoluteHeight();
  const uint32_t effort = flags & kEffortMask;
  const bool grey = info_.formatType == 2;
  // The first block row is predicted from zeros, and the left column is cleared again at the start
  // of each block row.
  std::memset(line_, 0, size_t(blocksAcross_) * rowCount);
  const uint8_t* const start = source_;
  for (uint32_t i = 0; i < blocksDown_; ++i) {
    std::memset(leftColumn_, 0, rowCount);
    // Only the last row of blocks can be cut short: a height of 100 with side 32 leaves 100 - 96 =
    // 4 rows for i = 3.
    clippedHeight_ = height - i * b < b ? height - i * b : b;
    const uint8_t* rowStart = start + intptr_t(sourceStride_) * intptr_t(i * b);
    for (uint32_t j = 0; j < blocksAcross_; ++j) {
      clippedWidth_ = width - j * b < b ? width - j * b : b;
      source_ = rowStart + size_t(j) * b * sourceBytes_;
      // A partly filled block would otherwise keep residuals of the previous block in the samples
      // the reader skips.
      if (clippedWidth_ < b || clippedHeight_ < b || planes < channels_) std::memset(block_, 0, n);
      reader(*this);
      uint8_t* line = line_ + size_t(j) * rowCount;
      // With fewer than three channels no operation code is written. Format 2 gets both
      // predictions; other one-channel images are coded as read.
      if (channels_ < 3) {
        if (grey) {
          PredictVertically(line);
          PredictHorizontally();
        }
      } else {
        const uint32_t code = ChooseOperation(line, effort);
        int32_t failed;
        if (architecture == ZAFImageInfoHeader::kGammaCode) {
          // The bits are taken from the top of the word, so the shift leaves just the colour
          // operation: 0xC7 is sent as 0111.
          failed = context->PutBits(code << 28, 4);
        } else if (architecture == ZAFImageInfoHeader::kHuffmanCode) {
          failed = context->EncodeHuffmanSymbol(tree_, uint8_t(code));
        } else {
          failed = context->EncodeArithmeticValue(model_, int32_t(code));
        }
        if (failed != 0) {
          source_ = start;
          return 1;
        }
      }
      if (context->EncodeBytes(block_, n) < n) {
        source_ = start;
        return 1;
      }
      // The block is already in the stream here, but stopping skips FinishCode, so the code stays
      // incomplete.
      if (const int32_t stop = OnEncodedBlock(i, j); stop != 0) {
        source_ = start;
        return stop;
      }
    }
  }
  source_ = start;
  return context->FinishCode() != 0 ? 1 : 0;
}

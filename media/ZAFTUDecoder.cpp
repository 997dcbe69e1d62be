/*
 * Turns one coded frame into the pixels of a target view. Initialize checks the image information
 * and allocates buffers for either the lossless or the lossy path; DecodeImage then picks the same
 * path for each frame and may run repeatedly. On the lossless path each block goes through three
 * steps: its symbols are decoded, RestoreLosslessBlock undoes the reordering and the differences,
 * and a store function writes the part inside the image. These steps share member state (block_,
 * leftColumn_, line_, destination_ and the region size), so blocks must be handled left to right
 * and top to bottom.
 */
#include "media/ZAFTUDecoder.h"

#include <emmintrin.h>

#include <cstring>

#include "base/GlobalAllocator.h"
#include "media/FrameKernels.h"
#include "media/FrequencyModel.h"
#include "media/HuffmanTree.h"

UVO_IMPLEMENT_CLASS(ZAFTUDecoder, UVOObject)

namespace {

// The zig-zag order of the 8 x 8 transform coefficients.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// An owned buffer of count elements, or null (also when the byte size passes what a block may hold).
template <class T>
T* AllocateArray(uint64_t count, bool zero = false) {
  // The product may wrap in 64 bits, so it is divided back and compared. Elements are raw memory,
  // zeroed only on request and never constructed, so a caller must initialise what it reads.
  const uint64_t bytes = count * sizeof(T);
  if (count == 0 || bytes / sizeof(T) != count || bytes > (uint64_t(1) << 34)) return nullptr;
  return static_cast<T*>(GlobalAllocate(size_t(bytes), zero ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u));
}

template <class T>
void Release(T*& p) {
  // Clearing the pointer lets Delete run more than once: at the start of Initialize, after a
  // failed one and from the destructor.
  GlobalFree(p);
  p = nullptr;
}

// Rounds up, so a partly covered block counts as a whole one: a side of 100 with blocks of 8 gives
// 13.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Running sums along rows of eight bytes, two rows a register, each row starting from its left
// value; the left values become the rows' last sums. The row count is even (eight rows a channel).
void PrefixSumRows8(uint8_t* block, uint8_t* left, uint32_t rowCount) {
  for (uint32_t q = 0; q < rowCount; q += 2) {
    // Three doubling steps replace seven additions. A row of eight ones becomes 1 2 2 2 2 2 2 2,
    // then 1 2 3 4 4 4 4 4, then 1 to 8. The shifts work on 64-bit halves, so nothing carries from
    // one row into the other.
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + size_t(q) * 8));
    x = _mm_add_epi8(x, _mm_slli_epi64(x, 8));
    x = _mm_add_epi8(x, _mm_slli_epi64(x, 16));
    x = _mm_add_epi8(x, _mm_slli_epi64(x, 32));
    // The multiplication copies the left byte into all eight places. With a left value of 5 the
    // row 1 to 8 becomes 6 to 13, and 13 is the left value for the next block. Sums are modulo
    // 256.
    const __m128i start = _mm_set_epi64x(int64_t(left[q + 1] * 0x0101010101010101ull), int64_t(left[q] * 0x0101010101010101ull));
    x = _mm_add_epi8(x, start);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + size_t(q) * 8), x);
    left[q] = block[size_t(q) * 8 + 7];
    left[q + 1] = block[size_t(q) * 8 + 15];
  }
}

// A view whose rows run the other way.
void ReverseRows(ImageBufferView* view) {
  // Moves to the last row before the stride is negated. With 3 rows and a stride of 100 the
  // pointer advances by 200 and the stride becomes -100. An empty view keeps its pointer.
  if (view->nHeight > 0) view->pPixels += intptr_t(view->nStride) * (view->nHeight - 1);
  view->nStride = -view->nStride;
}

}  // namespace

ZAFTUDecoder::~ZAFTUDecoder() { Delete(); }

// Leaves the decoder as if never initialised, whatever subset of the buffers was allocated. The
// model comes from AllocateModelBlock and therefore goes back through FreeModelBlock, not Release.
void ZAFTUDecoder::Delete() {
  configured_ = false;
  Release(operations_);
  Release(leftColumn_);
  Release(line_);
  Release(block_);
  Release(symbols_);
  Release(scatter_);
  Release(macroBlockParameters_);
  Release(conversionBuffer_);
  Release(verticalLappedState_);
  Release(horizontalLappedState_);
  Release(coefficients_);
  Release(dequantisationScratch_);
  Release(dequantisation_);
  Release(symbolPlaces_);
  Release(quantisation_);
  Release(macroBlockRow_);
  Release(lossySymbols_);
  Release(rowBuffer_);
  Release(motionVectors_);
  Release(macroBlockTypes_);
  Release(predictionRecords_);
  Release(tree_);
  FreeModelBlock(model_);
  model_ = nullptr;
}

// Keeps the pointers, not copies, so the views must live until the frame that uses them is
// decoded. A null view leaves the stride remembered for that side unchanged.
void ZAFTUDecoder::SetReferenceImages(const ImageBufferView* first, const ImageBufferView* second) {
  reference1_ = first;
  reference2_ = second;
  if (first != nullptr) reference1Stride_ = first->nStride;
  if (second != nullptr) reference2Stride_ = second->nStride;
}

// The default lets decoding go on. An override that returns anything but 0 stops the frame, and
// DecodeLosslessImage hands that value to its caller.
int32_t ZAFTUDecoder::OnProgress(uint32_t, uint32_t, const uint32_t*) { return 0; }

// Frees the previous setup first, so one decoder can be set up again for another image. It returns
// 0 on success and 1 on any refusal, after which DecodeImage refuses as well.
int32_t ZAFTUDecoder::Initialize(const ZAFImageInfoHeader& info) {
  Delete();
  info_ = info;
  if (info.architecture != ZAFImageInfoHeader::kGammaCode && info.architecture != ZAFImageInfoHeader::kHuffmanCode &&
      info.architecture != ZAFImageInfoHeader::kArithmeticCode)
    return 1;
  // The mask drops the top byte, where 0x4000000 marks a fourth channel. Up to 8 bits a pixel
  // there is one channel even if that bit is set.
  switch (info.formatType & 0xFFFFFF) {
    case 1:
      channels_ = info.bitsPerPixel <= 8 ? 1 : (info.formatType & 0x4000000) != 0 ? 4 : 3;
      break;
    case 2:
      channels_ = 1;
      break;
    default:
      return 1;
  }
  // Every size below is worked out from sides the image information bounds.
  if (info.width <= 0 || info.width > kMaxSide || info.height == 0 || info.AbsoluteHeight() > uint32_t(kMaxSide))
    return 1;
  // Starts as a failure, so a transformation that matches neither branch is refused.
  int32_t result = 1;
  if (info.transformation == ZAFImageInfoHeader::kLosslessTransform) {
    result = InitializeLossless();
  } else if (info.transformation == ZAFImageInfoHeader::kCosineTransform ||
             info.transformation == ZAFImageInfoHeader::kLappedTransform) {
    result = InitializeLossy();
  }
  // The two setup methods return at once when an allocation fails and leave the buffers they did
  // get; these are freed here.
  if (result != 0) {
    Delete();
    return 1;
  }
  // Set last, because DecodeImage takes it as proof that every buffer of the chosen path exists.
  configured_ = true;
  return 0;
}

// Allocates for blocks of 2^n by 2^n samples, one plane after another for each channel, and builds
// the four orders in which a block's symbols may arrive.
int32_t ZAFTUDecoder::InitializeLossless() {
  const uint32_t n = info_.blockDegree;
  if (n == 0 || n > kMaxBlockDegree) return 1;
  if (info_.version != ZAFImageInfoHeader::kPlainVersion && info_.version != ZAFImageInfoHeader::kAdaptiveVersion)
    return 1;
  blockSize_ = 1u << n;
  blockArea_ = blockSize_ * blockSize_;
  blockSamples_ = blockArea_ * channels_;
  blocksPerRow_ = CeilDiv(uint32_t(info_.width), blockSize_);
  blocksPerColumn_ = CeilDiv(info_.AbsoluteHeight(), blockSize_);
  operations_ = AllocateArray<uint8_t>(uint64_t(blocksPerRow_) * blocksPerColumn_);
  // One byte for each row of each channel: the value the next block to the right continues from.
  leftColumn_ = AllocateArray<uint8_t>(uint64_t(blockSize_) * channels_, true);
  // One row of b samples per channel for every block column: the values the next row of blocks
  // continues from. It needs no zeroing here, since each frame clears it before its first block.
  line_ = AllocateArray<uint8_t>(uint64_t(blocksPerRow_) * blockSize_ * channels_);
  block_ = AllocateArray<uint8_t>(blockSamples_);
  symbols_ = AllocateArray<uint8_t>(blockSamples_);
  scatter_ = AllocateArray<uint32_t>(uint64_t(blockSamples_) * 4);
  if (operations_ == nullptr || leftColumn_ == nullptr || line_ == nullptr || block_ == nullptr ||
      symbols_ == nullptr || scatter_ == nullptr)
    return 1;
  // Entry s of table t is the block position of the s-th symbol.
  const uint32_t b = blockSize_, a = blockArea_, d = channels_;
  // Table 0 is plane order, 1 the planes transposed, 2 the channels interleaved, and 3 interleaved
  // and transposed. With b = 2 and d = 3, the sample c = 2, y = 0, x = 1 has position 9 and is
  // symbol 9, 10, 5 or 8 in tables 0 to 3. Each table is a permutation, so a scattered block has
  // no gaps.
  uint32_t* t0 = scatter_;
  uint32_t* t1 = scatter_ + blockSamples_;
  uint32_t* t2 = scatter_ + 2 * blockSamples_;
  uint32_t* t3 = scatter_ + 3 * blockSamples_;
  for (uint32_t c = 0; c < d; ++c)
    for (uint32_t y = 0; y < b; ++y)
      for (uint32_t x = 0; x < b; ++x) {
        const uint32_t position = c * a + y * b + x;
        t0[position] = position;
        t1[c * a + x * b + y] = position;
        t2[(y * b + x) * d + c] = position;
        t3[(x * b + y) * d + c] = position;
      }
  // The adaptive codes need the tree or the model for the operation codes. A record of the plain
  // version that names one (no writer makes such a record) gets it too.
  if (info_.architecture == ZAFImageInfoHeader::kHuffmanCode) {
    tree_ = AllocateArray<HuffmanTree>(1);
    if (tree_ == nullptr) return 1;
    tree_->Initialize();
  } else if (info_.architecture == ZAFImageInfoHeader::kArithmeticCode) {
    model_ = static_cast<FrequencyModel*>(AllocateModelBlock(sizeof(FrequencyModel)));
    if (model_ == nullptr) return 1;
    InitArithmeticModel(model_);
  }
  return 0;
}

// Works in macroblocks of 16 by 16 pixels built from 8 by 8 blocks, hence the fixed block degree
// of 3. Whatever is allocated before a failure is left for Initialize to free.
int32_t ZAFTUDecoder::InitializeLossy() {
  if (info_.blockDegree != 3) return 1;
  blockSize_ = 8;
  blockArea_ = 64;
  blockSamples_ = 64 * channels_;
  // The lapped transform takes one more macroblock in each direction: a width of 100 gives 7
  // across, or 8 when lapped. macroBlocksAcross_ and macroBlocksDown_ below keep the count without
  // this extra.
  const uint32_t extra = info_.transformation == ZAFImageInfoHeader::kLappedTransform ? 1 : 0;
  blocksPerRow_ = CeilDiv(uint32_t(info_.width), 16) + extra;
  blocksPerColumn_ = CeilDiv(info_.AbsoluteHeight(), 16) + extra;
  if (info_.sampling == ZAFImageInfoHeader::kFullSampling) {
    // Full sampling has four blocks for every channel, so 12 for three channels. Half sampling
    // needs only 6 for three channels and 10 for four; a single channel has 4 either way.
    blocksPerMacroBlock_ = 4 * channels_;
  } else if (info_.sampling == ZAFImageInfoHeader::kHalfSampling) {
    blocksPerMacroBlock_ = channels_ == 1 ? 4 : channels_ == 3 ? 6 : 10;
  } else {
    return 1;
  }
  // Widened before multiplying, so the buffer sizes derived from it are computed in 64 bits and
  // AllocateArray sees the true count.
  const uint64_t macroBlocks = uint64_t(blocksPerRow_) * blocksPerColumn_;
  // Three channels are given four planes, so the row buffers hold four bytes for each pixel.
  planeCount_ = channels_ == 3 ? 4 : channels_;
  rowStride_ = (16 * blocksPerRow_ * planeCount_ + 15) & ~15u;
  conversionBuffer_ = AllocateArray<uint8_t>(1024);
  // Eight 8 x 8 state arrays: two for each channel's block columns (or rows).
  verticalLappedState_ = AllocateArray<int16_t>(uint64_t(blocksPerRow_) * 512);
  horizontalLappedState_ = AllocateArray<int16_t>(512);
  coefficients_ = AllocateArray<int16_t>(16 * 64, true);
  dequantisationScratch_ = AllocateArray<int16_t>(64);
  dequantisation_ = AllocateArray<uint16_t>(128);
  symbolPlaces_ = AllocateArray<uint32_t>(uint64_t(blocksPerMacroBlock_) * 64);
  quantisation_ = AllocateArray<uint8_t>(128);
  macroBlockParameters_ = AllocateArray<uint8_t>(macroBlocks * 2);
  lossySymbols_ = AllocateArray<uint8_t>(macroBlocks * blocksPerMacroBlock_ * 64);
  motionVectors_ = AllocateArray<uint8_t>(macroBlocks * 4);
  macroBlockTypes_ = AllocateArray<uint8_t>(macroBlocks);
  predictionRecords_ = AllocateArray<ZAFTUPredictionRecord>(macroBlocks);
  rowBuffer_ = AllocateArray<uint8_t>(uint64_t(rowStride_) * 16);
  macroBlockRow_ = AllocateArray<uint8_t>(uint64_t(blocksPerRow_) * 256 * planeCount_);
  if (conversionBuffer_ == nullptr || verticalLappedState_ == nullptr || horizontalLappedState_ == nullptr ||
      coefficients_ == nullptr || dequantisationScratch_ == nullptr || dequantisation_ == nullptr ||
      symbolPlaces_ == nullptr || quantisation_ == nullptr || macroBlockParameters_ == nullptr ||
      lossySymbols_ == nullptr || motionVectors_ == nullptr || macroBlockTypes_ == nullptr ||
      predictionRecords_ == nullptr || rowBuffer_ == nullptr || macroBlockRow_ == nullptr)
    return 1;
  for (int32_t k = 0; k < 64; ++k) zigZag_[k] = kZigZag[k];
  PlaceSymbols();
  macroBlocksAcross_ = CeilDiv(uint32_t(info_.width), 16);
  macroBlocksDown_ = CeilDiv(info_.AbsoluteHeight(), 16);
  transformation_ = info_.transformation;
  // The sampling was checked above, so anything but half sampling is full sampling here.
  convert_ = info_.sampling == ZAFImageInfoHeader::kHalfSampling ? &ZAFTUDecoder::ConvertHalfSampling
                                                                 : &ZAFTUDecoder::ConvertFullSampling;
  tree_ = AllocateArray<HuffmanTree>(1);
  model_ = static_cast<FrequencyModel*>(AllocateModelBlock(sizeof(FrequencyModel)));
  if (tree_ == nullptr || model_ == nullptr) return 1;
  tree_->Initialize();
  InitArithmeticModel(model_);
  return 0;
}

// Flips a private copy of the view, so the caller's view keeps its own pointer and stride. Only
// the pixels behind it are written.
int32_t ZAFTUDecoder::DecodeImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags) {
  if (!configured_ || target == nullptr || context == nullptr) return 1;
  ImageBufferView view;
  std::memcpy(&view, target, sizeof view);
  view.nSize = IMAGE_VIEW_KIND;
  // A negative height and kInvertRows each turn the row order round, and together they cancel: the
  // view is reversed only when exactly one of them holds.
  if ((info_.height < 0) != ((flags & kInvertRows) != 0)) ReverseRows(&view);
  if (info_.transformation == ZAFImageInfoHeader::kLosslessTransform) return DecodeLosslessImage(&view, context, flags);
  return DecodeLossyImage(&view, context, flags);
}

// The size must match exactly, because the stores clip to the image's size and not to the
// target's. A block-reduced frame has one pixel per block: an image 100 wide with blocks of 8
// needs a target 13 wide.
bool ZAFTUDecoder::TargetFits(const ImageBufferView* target, uint32_t flags) const {
  const bool reduced = (flags & kBlockReduced) != 0;
  const uint32_t width = reduced ? blocksPerRow_ : uint32_t(info_.width);
  const uint32_t height = reduced ? blocksPerColumn_ : info_.AbsoluteHeight();
  if (target->pPixels == nullptr || target->nWidth < 0 || uint32_t(target->nWidth) != width ||
      target->nHeight < 0 || uint32_t(target->nHeight) != height)
    return false;
  // One channel fills 8-bit targets only, three or four the wider ones.
  return channels_ == 1 ? target->nBitsPerPixel == 8 : target->nBitsPerPixel >= 16;
}

// Chooses the store once per frame, so the block loop has no format test. Null means a depth
// without a store, and the caller then refuses the frame.
ZAFTUDecoder::StoreFunction ZAFTUDecoder::GetRestoreFunction(uint32_t formatType, int32_t bitsPerPixel,
                                                             uint32_t flags) {
  const bool add = (flags & kDifferenceFrame) != 0;
  switch (bitsPerPixel) {
    case 8:
      return StoreGrey8;
    case 16:
      return StoreColour16;
    case 24:
      return add ? AddColour24 : StoreColour24;
    case 32:
      if (formatType == 0x04000001u) return add ? AddAlpha32 : StoreAlpha32;
      return add ? AddColour32 : StoreColour32;
    default:
      return nullptr;
  }
}

// Reads the frame head, then an optional table of operation codes, then the blocks. Returns 0 when
// done, 1 for refused or short data, or the answer of OnProgress. Blocks stored before a stop or
// failure stay in the target.
int32_t ZAFTUDecoder::DecodeLosslessImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags) {
  context->ResetInput();
  smoothingTarget_ = nullptr;
  // Four bytes in this fixed order. Separate declarators are evaluated left to right, so the reads
  // follow the stream; as arguments of one call their order would not be guaranteed.
  const uint32_t kind = context->GetBits(8), reserved = context->GetBits(8);
  const uint32_t options = context->GetBits(8), width = context->GetBits(8);
  if (reserved != 0 || options > 1) return 1;
  if (!((kind == 1 && width == 0) || (kind == 8 && width == 8) || (kind == 16 && width == 8 && options == 0)))
    return 1;
  const int32_t architecture = info_.architecture;
  // The operation table of option bit 0 is read with the Huffman tree, which the arithmetic code has
  // no use for: such a frame is refused.
  if ((options & 1) != 0 && architecture == ZAFImageInfoHeader::kArithmeticCode) return 1;
  const StoreFunction store = GetRestoreFunction(info_.formatType, target->nBitsPerPixel, flags);
  if (store == nullptr || !TargetFits(target, flags)) return 1;
  // The reference is copied into the target first, since the adding stores add the decoded
  // differences to the bytes already there. It is flipped under the same condition as the target
  // so that the rows correspond.
  if ((flags & kDifferenceFrame) != 0 && reference1_ != nullptr) {
    ImageBufferView reference;
    std::memcpy(&reference, reference1_, sizeof reference);
    reference.nSize = IMAGE_VIEW_KIND;
    if ((info_.height < 0) != ((flags & kInvertRows) != 0)) ReverseRows(&reference);
    CopyImageBuffer(target, &reference);
    // A reference serves one frame. A later difference frame without a new SetReferenceImages call
    // adds to whatever its target already holds.
    reference1_ = nullptr;
  }
  destinationBytes_ = uint32_t(target->nBitsPerPixel) / 8;
  destinationStride_ = target->nStride;
  frameFlags_ = flags;
  // The statistics start afresh for every frame, so a frame does not depend on those decoded
  // before it. This must come before the first operation code is read.
  if (architecture == ZAFImageInfoHeader::kHuffmanCode) tree_->Initialize();
  if (architecture == ZAFImageInfoHeader::kArithmeticCode) InitArithmeticModel(model_);
  const uint32_t blocks = blocksPerRow_ * blocksPerColumn_;
  const bool table = (options & 1) != 0 && channels_ >= 3;
  if (table) {
    for (uint32_t k = 0; k < blocks; ++k) {
      if (architecture == ZAFImageInfoHeader::kGammaCode) {
        // Only four bits are stored; 0xC0 adds both running sums and leaves symbol order 0. Bits
        // 0101 give 0xC5: channel 0 is added to channel 1, then rows and columns are summed.
        operations_[k] = uint8_t(context->GetBits(4) | 0xC0);
      } else {
        const int32_t code = context->DecodeHuffmanSymbol(tree_);
        // The symbol must fit the byte kept in the table; a negative or larger result ends the
        // frame.
        if (code < 0 || code > 255) return 1;
        operations_[k] = uint8_t(code);
      }
    }
  }
  if (context->GetBit() != 0) return 1;
  // The symbol decoder is prepared only now, after the head, the operation table and the bit above
  // have been read from the same input.
  if (architecture == ZAFImageInfoHeader::kGammaCode) {
    context->SelectGammaDecoder();
    // With the operation table the frame's symbols are one run-length block.
    if ((options & 1) != 0) context->BeginGammaRuns();
  } else if (architecture == ZAFImageInfoHeader::kHuffmanCode) {
    if (context->PrepareHuffmanDecoder(1) != 0) return 1;
  } else if (context->PrepareArithmeticDecoder() != 0) {
    return 1;
  }
  const uint32_t b = blockSize_;
  const bool reduced = (flags & kBlockReduced) != 0;
  const uint32_t imageWidth = uint32_t(info_.width), imageHeight = info_.AbsoluteHeight();
  const uint32_t rowCount = b * channels_;
  // With fewer than three channels no operation code is in the stream. Format type 2 uses both
  // running sums; otherwise code 0 makes the decoded symbols the pixels themselves.
  const uint8_t singleCode = info_.formatType == 2 ? 0xC0 : 0;
  const bool gammaBlocks = architecture == ZAFImageInfoHeader::kGammaCode && (options & 1) == 0;
  // Zeros stand in for the row above the image; leftColumn_ is cleared likewise at the start of
  // each row of blocks.
  std::memset(line_, 0, size_t(blocksPerRow_) * rowCount);
  uint32_t progress[4] = {};
  uint32_t next = 0;
  for (uint32_t i = 0; i < blocksPerColumn_; ++i) {
    std::memset(leftColumn_, 0, rowCount);
    // Cuts the last row of blocks at the image's edge: with a height of 100 and blocks of 8, row
    // 12 starts at 96 and stores 4 lines. A reduced frame stores only each block's top-left pixel.
    regionHeight_ = reduced ? 1 : (imageHeight - i * b < b ? imageHeight - i * b : b);
    destination_ = target->pPixels + intptr_t(target->nStride) * (reduced ? i : i * b);
    for (uint32_t j = 0; j < blocksPerRow_; ++j, ++next) {
      regionWidth_ = reduced ? 1 : (imageWidth - j * b < b ? imageWidth - j * b : b);
      uint32_t code;
      if (channels_ < 3) {
        code = singleCode;
        if (gammaBlocks) context->BeginGammaRuns();
      } else if (table) {
        code = operations_[next];
      } else if (architecture == ZAFImageInfoHeader::kArithmeticCode) {
        const int32_t symbol = context->DecodeArithmeticSymbol(model_);
        if (symbol < 0 || symbol > 255) return 1;
        code = uint32_t(symbol);
      } else if (architecture == ZAFImageInfoHeader::kHuffmanCode) {
        const int32_t symbol = context->DecodeHuffmanSymbol(tree_);
        if (symbol < 0 || symbol > 255) return 1;
        code = uint32_t(symbol);
      } else {
        // The four code bits come ahead of the block's run-length data, so they must be read
        // before the runs begin.
        code = context->GetBits(4) | 0xC0;
        context->BeginGammaRuns();
      }
      // Symbols of scatter table 0 are in block order already: they are decoded into the block.
      uint8_t* const symbols = symbols_;
      // symbols_ is redirected for this block only, which spares RestoreLosslessBlock a copy.
      if (((code >> 4) & 3) == 0) symbols_ = block_;
      const uint32_t got = context->DecodeBytes(symbols_, blockSamples_);
      if (got == blockSamples_) RestoreLosslessBlock(code, rowCount, line_ + size_t(j) * rowCount);
      // Must be undone before any return below. Otherwise symbols_ and block_ would name one
      // buffer, which Delete would free twice while losing the other.
      symbols_ = symbols;
      if (got < blockSamples_) return 1;
      // Even a reduced frame decodes and restores the whole block, because its neighbours continue
      // from the edge values.
      store(*this);
      progress[0] = j * b;
      if (const int32_t stop = OnProgress(i, j, progress); stop != 0) return stop;
      destination_ += reduced ? destinationBytes_ : b * destinationBytes_;
    }
  }
  return 0;
}

// Turns the symbols into samples in a fixed order: placement, channel sums, sums along rows, sums
// down columns. Bits 4-5 of the code choose the placement, bit 6 the row sums and bit 7 the column
// sums. All additions wrap modulo 256.
void ZAFTUDecoder::RestoreLosslessBlock(uint32_t code, uint32_t rowCount, uint8_t* line) {
  const uint32_t b = blockSize_, a = blockArea_;
  uint8_t* block = block_;
  const uint32_t table = (code >> 4) & 3;
  if (table == 0) {
    // The decode loop puts the symbols of table 0 straight into the block.
    if (symbols_ != block) std::memcpy(block, symbols_, blockSamples_);
  } else {
    const uint32_t* positions = scatter_ + size_t(table) * blockSamples_;
    for (uint32_t s = 0; s < blockSamples_; ++s) block[positions[s]] = symbols_[s];
  }
  // Bits 2-3 name the base channel; bit 0 adds it to the first of the two others, bit 1 to the second.
  const uint32_t base = (code >> 2) & 3;
  // Base 0 means no channel sum, which also keeps base - 1 within the table. Low bits 1011 give
  // base 2 and both additions: the second plane is added to the first and the third. A fourth
  // plane is not changed by this step.
  if (base != 0 && (code & 3) != 0 && channels_ >= 3) {
    static constexpr uint8_t kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    const uint8_t* from = block + size_t(base - 1) * a;
    for (uint32_t k = 0; k < 2; ++k) {
      if ((code & (1u << k)) == 0) continue;
      uint8_t* to = block + size_t(kOthers[base - 1][k]) * a;
      uint32_t s = 0;
      for (; s + 16 <= a; s += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(to + s)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + s)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + s), sum);
      }
      // Handles areas below 16, such as the 4 samples of a 2 by 2 block; larger areas are
      // multiples of 16 and leave nothing over.
      for (; s < a; ++s) to[s] = uint8_t(to[s] + from[s]);
    }
  }
  uint8_t* left = leftColumn_;
  if ((code & 0x40) != 0) {
    if (b == 8) {
      PrefixSumRows8(block, left, rowCount);
    } else {
      for (uint32_t q = 0; q < rowCount; ++q) {
        uint8_t* row = block + size_t(q) * b;
        uint8_t v = left[q];
        // Each sample becomes the sum so far: with a left value of 250, the differences 10 and 1
        // give 4 and 5.
        for (uint32_t x = 0; x < b; ++x) row[x] = v = uint8_t(v + row[x]);
        left[q] = v;
      }
    }
  } else {
    // Without row sums the last column is still recorded, so a following block that uses them
    // continues from this one. In both branches the values are taken before the column sums change
    // the block.
    for (uint32_t q = 0; q < rowCount; ++q) left[q] = block[size_t(q) * b + b - 1];
  }
  if ((code & 0x80) != 0) {
    const uint32_t channels = rowCount / b;
    if (b == 8) {
      // A row of eight bytes a step, added to the running row above.
      for (uint32_t c = 0; c < channels; ++c) {
        uint8_t* plane = block + size_t(c) * a;
        // The running row starts from the values kept for this block column, and its final state
        // is written back for the block below.
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + size_t(c) * 8));
        for (uint32_t y = 0; y < 8; ++y) {
          v = _mm_add_epi8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + y * 8)));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + y * 8), v);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + size_t(c) * 8), v);
      }
      return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t* plane = block + size_t(c) * a;
      uint8_t* above = line + size_t(c) * b;
      for (uint32_t x = 0; x < b; ++x) plane[x] = uint8_t(plane[x] + above[x]);
      // Rows must go from top to bottom, because each adds the row above after that one has been
      // restored.
      for (uint32_t y = 1; y < b; ++y) {
        uint8_t* row = plane + size_t(y) * b;
        const uint8_t* up = row - b;
        for (uint32_t x = 0; x < b; ++x) row[x] = uint8_t(row[x] + up[x]);
      }
      std::memcpy(above, plane + size_t(b - 1) * b, b);
    }
  }
}

// ---- stores: the region's pixels from the block's top-left corner ----

void ZAFTUDecoder::StoreGrey8(ZAFTUDecoder& d) {
  // One byte a pixel, so a row is a plain copy of the part inside the image. The stride is
  // negative for a reversed view.
  const uint8_t* in = d.block_;
  uint8_t* out = d.destination_;
  for (uint32_t y = 0; y < d.regionHeight_; ++y, in += d.blockSize_, out += d.destinationStride_)
    std::memcpy(out, in, d.regionWidth_);
}

void ZAFTUDecoder::StoreColour16(ZAFTUDecoder& d) {
  const uint32_t a = d.blockArea_;
  for (uint32_t y = 0; y < d.regionHeight_; ++y) {
    const uint8_t* in = d.block_ + size_t(y) * d.blockSize_;
    uint8_t* out = d.destination_ + intptr_t(d.destinationStride_) * y;
    for (uint32_t x = 0; x < d.regionWidth_; ++x) {
      // Five bits a channel, the first plane lowest and the top bit 0. Samples 1, 2 and 3 give
      // 0x0C41, stored as 0x41, 0x0C. The masks drop what the sums modulo 256 leave above five
      // bits.
      const uint32_t word = uint32_t(in[2 * a + x] & 31) << 10 | uint32_t(in[a + x] & 31) << 5 | (in[x] & 31);
      out[2 * x] = uint8_t(word);
      out[2 * x + 1] = uint8_t(word >> 8);
    }
  }
}

namespace {

// The region's pixels, n channels each, stored or added to the target's bytes.
template <uint32_t kChannels, uint32_t kStep, bool kAdd>
inline void StoreChannels(const uint8_t* block, uint32_t blockSize, uint32_t area, uint8_t* destination, int32_t stride,
                          uint32_t width, uint32_t height) {
  // kStep is the pixel size and may exceed kChannels; with 3 channels and a step of 4 the fourth
  // byte is left untouched. Adding wraps modulo 256, so 250 plus 10 gives 4.
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = block + size_t(y) * blockSize;
    uint8_t* out = destination + intptr_t(stride) * y;
    for (uint32_t x = 0; x < width; ++x, out += kStep)
      for (uint32_t c = 0; c < kChannels; ++c) out[c] = uint8_t((kAdd ? out[c] : 0) + in[c * area + x]);
  }
}

}  // namespace

void ZAFTUDecoder::StoreColour24(ZAFTUDecoder& d) {
  StoreChannels<3, 3, false>(d.block_, d.blockSize_, d.blockArea_, d.destination_, d.destinationStride_,
                             d.regionWidth_, d.regionHeight_);
}
void ZAFTUDecoder::AddColour24(ZAFTUDecoder& d) {
  StoreChannels<3, 3, true>(d.block_, d.blockSize_, d.blockArea_, d.destination_, d.destinationStride_,
                            d.regionWidth_, d.regionHeight_);
}
void ZAFTUDecoder::StoreColour32(ZAFTUDecoder& d) {
  // Pixels in whole groups of eight: a region 13 wide takes 8 here and 5 in the loop at the end. A
  // group needs a region of at least eight, so the eight-byte loads stay within a block row.
  const uint32_t a = d.blockArea_, whole = d.regionWidth_ & ~7u;
  const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
  for (uint32_t y = 0; y < d.regionHeight_; ++y) {
    const uint8_t* in = d.block_ + size_t(y) * d.blockSize_;
    uint8_t* out = d.destination_ + intptr_t(d.destinationStride_) * y;
    // Eight pixels a step: blue, green and red interleaved, the fourth byte kept from the target.
    for (uint32_t x = 0; x < whole; x += 8) {
      const __m128i blue = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
      const __m128i green = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + a + x));
      const __m128i red = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * a + x));
      // Red is paired with zeros, which leaves the fourth byte of each pixel free for the target's
      // own byte to be merged in.
      const __m128i bg = _mm_unpacklo_epi8(blue, green), r0 = _mm_unpacklo_epi8(red, _mm_setzero_si128());
      __m128i* p = reinterpret_cast<__m128i*>(out + 4 * x);
      const __m128i low = _mm_or_si128(_mm_unpacklo_epi16(bg, r0), _mm_and_si128(_mm_loadu_si128(p), keep));
      const __m128i high = _mm_or_si128(_mm_unpackhi_epi16(bg, r0), _mm_and_si128(_mm_loadu_si128(p + 1), keep));
      _mm_storeu_si128(p, low);
      _mm_storeu_si128(p + 1, high);
    }
    for (uint32_t x = whole; x < d.regionWidth_; ++x)
      for (uint32_t c = 0; c < 3; ++c) out[4 * x + c] = in[c * a + x];
  }
}
// Adds to the first three bytes of each pixel and keeps the fourth, as StoreColour32 does.
void ZAFTUDecoder::AddColour32(ZAFTUDecoder& d) {
  StoreChannels<3, 4, true>(d.block_, d.blockSize_, d.blockArea_, d.destination_, d.destinationStride_,
                            d.regionWidth_, d.regionHeight_);
}
// Like StoreColour32, but the fourth plane fills the fourth byte, so the target need not be read.
// GetRestoreFunction picks it only for format type 0x04000001, and TargetFits rules out a single
// channel at this depth, so the fourth plane exists.
void ZAFTUDecoder::StoreAlpha32(ZAFTUDecoder& d) {
  const uint32_t a = d.blockArea_, whole = d.regionWidth_ & ~7u;
  for (uint32_t y = 0; y < d.regionHeight_; ++y) {
    const uint8_t* in = d.block_ + size_t(y) * d.blockSize_;
    uint8_t* out = d.destination_ + intptr_t(d.destinationStride_) * y;
    for (uint32_t x = 0; x < whole; x += 8) {
      const __m128i blue = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
      const __m128i green = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + a + x));
      const __m128i red = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * a + x));
      const __m128i alpha = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 3 * a + x));
      const __m128i bg = _mm_unpacklo_epi8(blue, green), ra = _mm_unpacklo_epi8(red, alpha);
      __m128i* p = reinterpret_cast<__m128i*>(out + 4 * x);
      _mm_storeu_si128(p, _mm_unpacklo_epi16(bg, ra));
      _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(bg, ra));
    }
    for (uint32_t x = whole; x < d.regionWidth_; ++x)
      for (uint32_t c = 0; c < 4; ++c) out[4 * x + c] = in[c * a + x];
  }
}
// The fourth channel is a difference too and is added like the other three.
void ZAFTUDecoder::AddAlpha32(ZAFTUDecoder& d) {
  StoreChannels<4, 4, true>(d.block_, d.blockSize_, d.blockArea_, d.destination_, d.destinationStride_,
                            d.regionWidth_, d.regionHeight_);
}

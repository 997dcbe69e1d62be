// The raster decoder: turns one coded image (the body of an "ImageFrm", "DiffeFrm" or "Preview "
// record) into the pixels of an image buffer. It is set up once from the 68-byte image information
// and then decodes any number of frames, each read from a decode context standing at the frame's
// first code bit.
//
// Lossless code (transformation 0x03020000), one frame:
//   8 bits code kind k, 8 bits reserved 0, 8 bits options o, 8 bits symbol width w:
//     k = 1, w = 0 (gamma code); k = 8, w = 8 (adaptive Huffman); k = 16, w = 8, o = 0 (arithmetic)
//   [o bit 0, three or more channels: the operation table, one code per block]
//   a start bit 0
//   per block, in rows from the first coded row: [its operation code], block samples symbols
// A block is 2^n x 2^n samples of each channel; its operation code names the scatter table that
// places the symbols, a colour operation between the first three channels and the horizontal (0x40)
// and vertical (0x80) prediction from the left and upper neighbours.
//
// Lossy code (transformations 1 and 5), one frame: a header of code id 40, frame options, transform
// override and a reserved byte; a start bit 0; under one shared adaptive Huffman tree the two
// quantisation tables; gamma runs of two parameters per macroblock (and, with frame option bit 0,
// the motion types and vectors); then per macroblock row the Huffman-coded coefficient symbols of
// its 16 x 16 macroblocks, which are dequantised, inverse transformed (block cosine or lapped),
// converted from luminance and colour differences and stored, added to a motion-compensated
// prediction in difference frames.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "graphics/ImageBuffer.h"
#include "media/EntropyDecodeContext.h"
#include "media/ZAFFile.h"

struct HuffmanTree;
struct FrequencyModel;

// Where a macroblock of a difference frame is predicted from: a pixel position in each reference
// (none when x < 0) and the half-pixel modes (bit 0 right, bit 1 down).
struct ZAFTUPredictionRecord {
  int32_t x1, y1, x2, y2;
  uint8_t mode1, mode2;
};

class ZAFTUDecoder : public UVOObject {
  UVO_DECLARE_CLASS(ZAFTUDecoder)

 public:
  // Decode flags.
  static constexpr uint32_t kInvertRows = 0x0001;
  static constexpr uint32_t kDifferenceFrame = 0x0002;
  static constexpr uint32_t kReducedDetail = 0x0100;
  static constexpr uint32_t kFullDetail = 0x0200;
  static constexpr uint32_t kNoSmoothing = 0x0400;
  static constexpr uint32_t kForceSmoothing = 0x0800;
  static constexpr uint32_t kBlockReduced = 0x1000;

  // Bounds of the image information: larger blocks or sides are refused.
  static constexpr uint32_t kMaxBlockDegree = 8;
  static constexpr int32_t kMaxSide = 32767;

  // Moves the current region from the decoded block (or macroblock row) into the target.
  using StoreFunction = void (*)(ZAFTUDecoder& decoder);

  ZAFTUDecoder() = default;
  ZAFTUDecoder(const ZAFTUDecoder&) = delete;
  ZAFTUDecoder& operator=(const ZAFTUDecoder&) = delete;
  ~ZAFTUDecoder() override;

  // 0, or 1 when the record is not supported or a buffer cannot be had (the decoder is then empty).
  virtual int32_t Initialize(const ZAFImageInfoHeader& info);
  // Releases every buffer, the tree and the model. References and the smoothing target stay.
  virtual void Delete();
  // 0, 1 for a malformed or unsupported frame, a short input or a target whose size or depth does
  // not fit, or the non-zero value of OnProgress. The target is the image's size (blocks per row x
  // blocks per column under kBlockReduced).
  virtual int32_t DecodeImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags);
  // Called after each block with its row and column; the first progress word holds the block's pixel
  // column. Non-zero stops the decode with that value.
  virtual int32_t OnProgress(uint32_t row, uint32_t column, const uint32_t progress[4]);
  // The store of a lossless block into a target of the depth, or null.
  virtual StoreFunction GetRestoreFunction(uint32_t formatType, int32_t bitsPerPixel, uint32_t flags);

  // The row store of a lossy frame into a target of the depth, or null.
  virtual StoreFunction GetStoreFunction(uint32_t formatType, int32_t bitsPerPixel, uint32_t flags);
  // The transformation of the frame being decoded; recomputes the macroblock grid.
  void SetTransformation(uint32_t transformation);
  uint32_t GetTransformation() const { return transformation_; }
  // Fills coefficient blocks 0 .. B - 1 from one macroblock's 64 x B symbols and two parameters.
  void DequantizeMacroBlock(const uint8_t* symbols, const uint8_t* parameters);
  void InverseDCTMacroBlock();
  // vertical: the lapped state of the macroblock's grid column.
  void InverseLOTMacroBlock(int16_t* vertical);
  // Converts the coefficient blocks of grid macroblock (column, row) into the macroblock row buffer.
  void ConvertMacroBlock(uint32_t column, uint32_t row, uint32_t flags) { (this->*convert_)(column, row, flags); }
  // Accumulates the motion tables into absolute vectors and builds the prediction records; the first
  // source is there for types 1 and 2 (the target stands in for a missing first reference), the
  // second for types 255 and 2 when a second reference is set.
  void BuildMotionRecords();
  int16_t* GetCoefficients() { return coefficients_; }
  const uint16_t* GetDequantisation() const { return dequantisation_; }
  uint8_t* GetQuantisation() {
    factorParameter_[0] = factorParameter_[1] = kNoParameter;
    return quantisation_;
  }
  uint8_t* GetMotionTypes() { return macroBlockTypes_; }
  uint8_t* GetMotionVectors() { return motionVectors_; }
  const ZAFTUPredictionRecord* GetPredictionRecords() const { return predictionRecords_; }
  const uint8_t* GetMacroBlockRow() const { return macroBlockRow_; }
  // Bytes from one plane's row to the next in the macroblock row buffer.
  uint32_t GetMacroBlockRowWidth() const { return 16 * macroBlocksAcross_; }

  // The frames a difference frame starts from; either may be null.
  void SetReferenceImages(const ImageBufferView* first, const ImageBufferView* second);
  void SetSmoothingTarget(ImageBufferView* image) { smoothingTarget_ = image; }

  bool IsInitialized() const { return configured_; }
  const ZAFImageInfoHeader& GetImageInfo() const { return info_; }
  uint32_t GetBlockSize() const { return blockSize_; }
  uint32_t GetChannelCount() const { return channels_; }
  uint32_t GetBlocksPerRow() const { return blocksPerRow_; }
  uint32_t GetBlocksPerColumn() const { return blocksPerColumn_; }
  uint32_t GetBlocksPerMacroBlock() const { return blocksPerMacroBlock_; }
  const ImageBufferView* GetFirstReference() const { return reference1_; }
  const ImageBufferView* GetSmoothingTarget() const { return smoothingTarget_; }

  // Restores one block from the symbol buffer: scatter, colour operation, horizontal and vertical
  // prediction; rowCount = block size x channels, line = this block column's part of the line buffer.
  void RestoreLosslessBlock(uint32_t code, uint32_t rowCount, uint8_t* line);
  uint8_t* GetSymbolBuffer() { return symbols_; }
  const uint8_t* GetBlockBuffer() const { return block_; }
  const uint8_t* GetLeftColumn() const { return leftColumn_; }
  const uint8_t* GetLineBuffer() const { return line_; }

 protected:
  int32_t InitializeLossless();
  int32_t InitializeLossy();
  // Fills symbolPlaces_ for the block count, the sampling and the zig-zag order.
  void PlaceSymbols();
  int32_t DecodeLosslessImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags);
  int32_t DecodeLossyImage(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags);
  int32_t DecodeLossyFrame(ImageBufferView* target, ZAFTUDecodeContext* context, uint32_t flags);
  void ConvertFullSampling(uint32_t column, uint32_t row, uint32_t flags);
  void ConvertHalfSampling(uint32_t column, uint32_t row, uint32_t flags);
  // Predicts row y of the current macroblock row into the target's row.
  void PredictRow(uint32_t y, uint8_t* out);
  template <uint32_t kBytes, bool kSse>
  void PredictRowOf(uint32_t y, uint8_t* out);
  // Whether the target has the size and a depth the stores can fill from the image's channels.
  bool TargetFits(const ImageBufferView* target, uint32_t flags) const;

  static void StoreGrey8(ZAFTUDecoder& d);
  static void StoreColour16(ZAFTUDecoder& d);
  static void StoreColour24(ZAFTUDecoder& d);
  static void AddColour24(ZAFTUDecoder& d);
  static void StoreColour32(ZAFTUDecoder& d);
  static void AddColour32(ZAFTUDecoder& d);
  static void StoreAlpha32(ZAFTUDecoder& d);
  static void AddAlpha32(ZAFTUDecoder& d);
  static void StoreGreyLossy(ZAFTUDecoder& d);
  static void AddGreyLossy(ZAFTUDecoder& d);
  template <uint32_t kBytes, bool kAlpha>
  static void StoreColourLossy(ZAFTUDecoder& d);
  template <uint32_t kBytes, bool kAlpha>
  static void AddColourLossy(ZAFTUDecoder& d);

  ZAFImageInfoHeader info_{};
  bool configured_ = false;
  uint32_t blockSize_ = 0;
  uint32_t blockArea_ = 0;
  uint32_t blockSamples_ = 0;
  uint32_t channels_ = 0;
  uint32_t blocksPerRow_ = 0;
  uint32_t blocksPerColumn_ = 0;

  // The region the next store fills.
  uint8_t* destination_ = nullptr;
  int32_t destinationStride_ = 0;
  uint32_t destinationBytes_ = 0;
  uint32_t regionWidth_ = 0;
  uint32_t regionHeight_ = 0;
  uint32_t frameFlags_ = 0;

  // Lossless code.
  uint8_t* operations_ = nullptr;
  uint8_t* leftColumn_ = nullptr;
  uint8_t* line_ = nullptr;
  uint8_t* block_ = nullptr;
  uint8_t* symbols_ = nullptr;
  uint32_t* scatter_ = nullptr;  // four tables of block samples entries

  // Lossy code.
  uint8_t* macroBlockParameters_ = nullptr;
  uint8_t* conversionBuffer_ = nullptr;
  uint32_t zigZag_[64] = {};
  uint32_t blocksPerMacroBlock_ = 0;
  int16_t* verticalLappedState_ = nullptr;
  int16_t* horizontalLappedState_ = nullptr;  // held transposed: its carried columns as rows
  int16_t* coefficients_ = nullptr;  // 16 blocks of 64
  int16_t* dequantisationScratch_ = nullptr;
  uint16_t* dequantisation_ = nullptr;  // two tables of 64
  // For symbol n of a macroblock: the coefficient it fills (64 b + zig-zag position) in the low half,
  // its dequantisation factor (64 table + k) in the high half.
  uint32_t* symbolPlaces_ = nullptr;
  uint8_t* quantisation_ = nullptr;     // two tables of 64
  uint8_t* macroBlockRow_ = nullptr;
  uint8_t* lossySymbols_ = nullptr;
  uint8_t* rowBuffer_ = nullptr;
  uint32_t rowStride_ = 0;
  uint32_t planeCount_ = 0;
  uint8_t* motionVectors_ = nullptr;
  uint8_t* macroBlockTypes_ = nullptr;
  ZAFTUPredictionRecord* predictionRecords_ = nullptr;
  uint32_t transformation_ = 0;
  uint32_t macroBlocksAcross_ = 0;  // of the image, without the lapped transform's extra column
  uint32_t macroBlocksDown_ = 0;
  void (ZAFTUDecoder::*convert_)(uint32_t, uint32_t, uint32_t) = nullptr;
  // The frame being decoded: its references in the target's row order, the current record row.
  ImageBufferView frameReference1_{};
  ImageBufferView frameReference2_{};
  const ZAFTUPredictionRecord* currentRecords_ = nullptr;
  const uint8_t* targetPixels_ = nullptr;
  // The parameters the dequantisation tables were made for (kNoParameter: none yet).
  static constexpr int32_t kNoParameter = 0x7FFF;
  int32_t factorParameter_[2] = {kNoParameter, kNoParameter};

  const ImageBufferView* reference1_ = nullptr;
  int32_t reference1Stride_ = 0;
  const ImageBufferView* reference2_ = nullptr;
  int32_t reference2Stride_ = 0;
  ImageBufferView* smoothingTarget_ = nullptr;

  HuffmanTree* tree_ = nullptr;
  FrequencyModel* model_ = nullptr;
};

// The raster encoder: turns one image buffer into the coded image stream of a ZAF frame, written
// through an encode context. It is set up once from the 68-byte image information and then codes any
// number of frames of that size and depth.
//
// Lossless code (transformation 0x03020000): square blocks of 2^n pixels, each predicted from its
// upper (and usually left) neighbour, its first three colour planes decorrelated by one of the colour
// operations, its symbols rearranged by one of four arrangements, the choices made per block by the
// smallest estimated gamma code length; the bytes then go out through the gamma run-length, the
// adaptive Huffman or the adaptive arithmetic code. ZAFTUDecoder reads the result.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "graphics/ImageBuffer.h"
#include "media/EntropyEncodeContext.h"
#include "media/ZAFFile.h"
#include "media/ZAFTUEncodeParameters.h"

struct HuffmanTree;
struct FrequencyModel;


class ZAFTUEncoder : public UVOObject {
  UVO_DECLARE_CLASS(ZAFTUEncoder)

 public:
  // EncodeImage flags.
  static constexpr uint32_t kDifferenceFrame = 0x2;
  static constexpr uint32_t kEffortMask = 0x30;
  static constexpr int32_t kPresetCount = 7;

  // Copies the current block's visible part from the source into the block buffer's planes.
  using PixelReader = void (*)(ZAFTUEncoder& encoder);

  ZAFTUEncoder() = default;
  ZAFTUEncoder(const ZAFTUEncoder&) = delete;
  ZAFTUEncoder& operator=(const ZAFTUEncoder&) = delete;
  ~ZAFTUEncoder() override;

  // 0, or 1 for an unsupported combination or a buffer that cannot be had (the encoder is then
  // unusable until a later Initialize succeeds).
  virtual int32_t Initialize(const ZAFImageInfoHeader& info);
  // Frees every work buffer and model; 0.
  virtual int32_t Delete();
  // 0, 1 on failure (an image of another size or depth, no reader, output refused), or the non-zero
  // value of OnEncodedBlock.
  virtual int32_t EncodeImage(const ImageBufferView* image, ZAFTUEncodeContext* context, uint32_t flags);
  // Called after every coded block; non-zero ends EncodeImage with that value.
  virtual int32_t OnEncodedBlock(uint32_t row, uint32_t column);
  // The block reader for a source of the depth, or null.
  virtual PixelReader GetPixelReader(uint32_t formatType, int32_t bitsPerPixel, uint32_t flags);
  virtual PixelReader GetBlockReader(uint32_t formatType, int32_t bitsPerPixel, uint32_t flags) {
    return GetPixelReader(formatType, bitsPerPixel, flags);
  }

  void SetParameters(const ZAFTUEncodeParameters& parameters) { parameters_ = parameters; }
  const ZAFTUEncodeParameters& GetParameters() const { return parameters_; }
  // Fills the parameters and the version, transformation, architecture, sampling and block degree of
  // the information from preset 0 to 6; 1 (nothing changed) for another index.
  static int32_t ApplyPreset(int32_t index, ZAFTUEncodeParameters* parameters, ZAFImageInfoHeader* info);
  // Forgets the motion analysis of difference frames.
  void ResetMotionAnalysis() { analysedMacroBlocks_ = 0; }
  // Motion analysis of a difference frame against its reference (and, for a frame coded between two
  // references, a second one): per 16 x 16 macroblock a half-pixel vector and a prediction kind, the
  // macroblock's pixels replaced by the halved residual (or halved themselves when nothing
  // predicts them). The next lossy frame writes the analysis as its motion tables. *measure gets the
  // largest change measure of a predicted macroblock, 0x7FFFFFFF when none is predicted. 0, or 1
  // (nothing changed) for images of another size or depth than the information or each other.
  int32_t AnalyzeMotion(ImageBufferView* frame, const ImageBufferView* reference, uint32_t* measure,
                        const ImageBufferView* second);
  // Records an analysis that predicts every macroblock from the first reference where it stands, as
  // a frame holding its halved difference from that reference needs; with a reference count of 2
  // the reader takes the frame as one coded between two references. 0, or 1 without memory.
  int32_t SetStillMotion(uint32_t referenceCount);
  // Kinds of an analysed macroblock.
  static constexpr uint8_t kNoPrediction = 0, kFirstReference = 1, kBothReferences = 2, kSecondReference = 255;
  // Macroblocks of the analysis (0 when there is none), its grid and reference count, the kinds and
  // the vectors (dx1, dy1, dx2, dy2 in half pixels per macroblock, stored as differences to the left
  // and upper neighbours), and the statistics of the last analysis.
  uint32_t GetAnalysedMacroBlocks() const { return analysedMacroBlocks_; }
  uint32_t GetMotionAcross() const { return motionAcross_; }
  uint32_t GetReferenceCount() const { return referenceCount_; }
  const uint8_t* GetMotionKinds() const { return motionKinds_; }
  const int8_t* GetMotionVectors() const { return motionVectors_; }
  uint32_t GetUnpredictedMacroBlocks() const { return unpredicted_; }
  double GetMeanPredictionError() const { return meanError_; }
  double GetLargestPredictionError() const { return largestError_; }

  bool IsInitialized() const { return configured_; }
  const ZAFImageInfoHeader& GetImageInfo() const { return info_; }
  uint32_t GetChannelCount() const { return channels_; }
  uint32_t GetBlockSize() const { return blockSize_; }
  // Blocks (lossless) or macroblocks (lossy) across and down.
  uint32_t GetBlocksAcross() const { return blocksAcross_; }
  uint32_t GetBlocksDown() const { return blocksDown_; }
  uint32_t GetBlocksPerMacroBlock() const { return blocksPerMacroBlock_; }
  // The planes of the block last read or coded.
  const uint8_t* GetBlockBuffer() const { return block_; }

  // The channel count of an image information's format and depth, 0 when it cannot be coded.
  static uint32_t ChannelCount(uint32_t formatType, uint32_t bitsPerPixel);

 protected:
  int32_t InitializeLossless();
  int32_t InitializeLossy();
  int32_t EncodeLosslessImage(ZAFTUEncodeContext* context, uint32_t flags);
  int32_t EncodeLossyImage(ZAFTUEncodeContext* context, uint32_t flags);
  // Reads the 3 x 3 regions around macroblock (row, column) into floats, fills the missing ones and
  // converts the colour, then leaves the B coding blocks in coding_.
  void FetchMacroBlock(PixelReader reader, uint32_t row, uint32_t column, bool difference);
  // Reads the region at image pixel (x0, y0), inside the image, into channels x 64 bytes, a partly
  // visible one padded with its last column and row.
  void ReadRegion(PixelReader reader, uint32_t x0, uint32_t y0, uint8_t* out);
  // Clears the row state of the lapped transform, and the column states too when asked.
  void ClearLappedStates(bool columns);
  // Floats of one macroblock's coding blocks: B x 64, or 256 per lane group.
  size_t CodingFloats() const { return lanes_ ? size_t(256) * laneGroupCount_ : size_t(64) * blocksPerMacroBlock_; }
  // Transforms the coding blocks of the macroblock in the column in place (lapped states kept) and
  // scales them by 1/4.
  void TransformMacroBlock(uint32_t column);
  // Fills both quantisation tables (steps and multipliers) at the scale.
  void BuildQuantisationTables(float scale);
  // Quantises the coefficients of one macroblock into its parameter and coefficient bytes.
  void QuantiseMacroBlock(const float* coefficients, uint32_t flags, int8_t* parameters, int8_t* symbols);
  void QuantiseMacroBlockSse(const float* coefficients, uint32_t flags, int8_t* parameters, int8_t* symbols);
  int32_t WriteLossyStream(ZAFTUEncodeContext* context, bool motion);
  // Predicts and transforms the block buffer, returning its operation byte.
  uint32_t ChooseOperation(uint8_t* line, uint32_t effort);
  void PredictVertically(uint8_t* line);
  void PredictHorizontally();
  void ApplyColourOperation(uint32_t code);
  void Arrange(uint32_t arrangement);

  static void ReadGrey8(ZAFTUEncoder& e);
  static void ReadColour16(ZAFTUEncoder& e);
  template <uint32_t kBytes, uint32_t kPlanes>
  static void ReadBytes(ZAFTUEncoder& e);

  ZAFImageInfoHeader info_{};
  bool configured_ = false;
  uint32_t blockSize_ = 0;
  uint32_t blockArea_ = 0;
  uint32_t blockSamples_ = 0;
  uint32_t channels_ = 0;
  uint32_t blocksAcross_ = 0;
  uint32_t blocksDown_ = 0;

  // The block being read.
  const uint8_t* source_ = nullptr;
  int32_t sourceStride_ = 0;
  uint32_t sourceBytes_ = 0;
  uint32_t clippedWidth_ = 0;
  uint32_t clippedHeight_ = 0;
  uint32_t encodeFlags_ = 0;

  // Lossless code.
  uint8_t* leftColumn_ = nullptr;
  uint8_t* line_ = nullptr;
  uint8_t* block_ = nullptr;
  uint8_t* candidate_ = nullptr;
  uint8_t* saved_ = nullptr;
  uint32_t* arrangements_ = nullptr;  // four tables: block position -> symbol position

  // Lossy code geometry.
  uint32_t blocksPerMacroBlock_ = 0;
  uint8_t zigZag_[64] = {};
  uint8_t inverseZigZag_[64] = {};
  uint32_t frameTransformation_ = 0;
  uint32_t frameFlags_ = 0;
  uint8_t tableBytes_[128] = {};
  float multipliers_[128] = {};
  uint8_t* regionBytes_ = nullptr;  // 9 regions x channels x 64 bytes, region-major
  float* regions_ = nullptr;       // 9 regions x channels x 64 floats, region-major
  // With the SSE forms the coding blocks of a macroblock are held interleaved in lane groups of four
  // blocks (value n of lane l at 4n + l): a channel's four quadrants, or the two colour differences
  // of the half sampling; the lapped states and the kept coefficients follow that layout.
  struct LaneGroup {
    uint32_t first;    // first block
    uint32_t lanes;    // 4, or 2 for the colour-difference pair
    uint32_t kind;     // 0 luminance or alpha, 1 colour difference
    uint32_t channel;  // the channel of a group of quadrants
  };
  static constexpr uint32_t kLappedStateFloats = 1024;
  LaneGroup laneGroups_[4] = {};
  uint32_t laneGroupCount_ = 0;
  bool lanes_ = false;             // the frame is coded through the lane groups
  float* coding_ = nullptr;        // CodingFloats()
  float* rowState_ = nullptr;      // kLappedStateFloats
  float* columnState_ = nullptr;   // macroblocks across x kLappedStateFloats
  float* kept_ = nullptr;          // macroblocks x CodingFloats(), for the second pass
  int8_t* parameterBytes_ = nullptr;  // 2 per macroblock
  int8_t* symbols_ = nullptr;      // 64 x B per macroblock

  // Motion analysis.
  struct MotionSearch;
  // Searches the reference for the full macroblock at (x, y): the half-pixel vector, the prediction
  // (16 x 16 pixels of the reference's depth), its residual energy and match cost.
  void SearchReference(const ImageBufferView& block, const ImageBufferView& reference, int32_t x, int32_t y,
                       MotionSearch* result);
  // The kind and vector tables for the information's macroblock grid; false without memory.
  bool PrepareMotionTables();
  uint32_t analysedMacroBlocks_ = 0;
  uint32_t motionAcross_ = 0;
  uint32_t motionDown_ = 0;
  uint32_t referenceCount_ = 1;
  uint8_t* motionKinds_ = nullptr;
  int8_t* motionVectors_ = nullptr;
  uint8_t* predictions_ = nullptr;  // three 16 x 16 predictions and a candidate, 4 bytes a pixel
  uint32_t unpredicted_ = 0;
  double meanError_ = 0.0;
  double largestError_ = 0.0;
  HuffmanTree* tree_ = nullptr;
  FrequencyModel* model_ = nullptr;
  ZAFTUEncodeParameters parameters_{};
};

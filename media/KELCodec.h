// The KEL audio codec: one block of PCM sound (the body of a "SoundStm" record after its 8-byte
// header) to its code and back. Three codings, chosen by the sound information's transformation:
//   0x03020000  lossless differential PCM, 8 or 16 bits, channel-planar byte planes, adaptive
//               Huffman byte code (architecture -4)
//   5           lapped transform, the channels coded one after the other
//   0x105       lapped transform, a stereo pair rotated against itself (one channel: as 5)
// The lossy codings cut the block into frames of N = 2^D samples per channel; a frame is split into
// 2^d sub-blocks (d = 0..3). A run of frames with one d is a segment, coded as an opening sub-block
// (M/2 coefficients, no output), full sub-blocks (M each) and a closing one that flushes the overlap,
// so no transform state crosses a block. Every sub-block carries a level word A (six 5-bit level
// codes, a 2-bit comb code) and a 16-bit step word B. The side information comes first, between two 0
// marker bits; then the coefficients: arithmetic-coded 16-bit words (architecture -16) or two
// transposed byte planes through the adaptive Huffman byte code (-1, -4). Key blocks restart the
// entropy models; other blocks continue them.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"
#include "media/KELEncoderParameters.h"
#include "media/ZAFFile.h"

namespace kel {
inline constexpr uint32_t kLossless = 0x03020000u;
inline constexpr uint32_t kSeparate = 5;
inline constexpr uint32_t kRotated = 0x105;
inline constexpr int32_t kGammaArchitecture = -1, kHuffmanArchitecture = -4, kArithmeticArchitecture = -16;
// A block holding more samples per channel than this is refused.
inline constexpr uint32_t kMaxBlockSamples = 1u << 24;
// Word pairs of a frame and channel: one closing pair and up to eight sub-blocks.
inline constexpr uint32_t kPairsPerFrame = 9;
// pi as the stereo rotation takes it.
inline constexpr double kRotationPi = 3.141592653589;

// What the sound information selects: 0 refused, 1 lossless, 2 lossy.
int32_t CodingOf(const ZAFSoundInfoHeader& info);
// The seven band widths and centres of a transform of the degree (6..12).
void BandLayout(uint32_t degree, uint32_t widths[7], uint32_t centres[7]);
// The step-factor curve: s_0 below the first centre, linear between the centres, 1.0 above the last.
void BandWeights(float* w, uint32_t size, const double s[7], const uint32_t centres[7]);
}  // namespace kel

class KELDecoder : public UVOObject {
  UVO_DECLARE_CLASS(KELDecoder)

 public:
  KELDecoder() = default;
  KELDecoder(const KELDecoder&) = delete;
  KELDecoder& operator=(const KELDecoder&) = delete;
  ~KELDecoder() override;

  // 0 accepted, 1 refused (then nothing is held).
  virtual int32_t Initialize(const ZAFSoundInfoHeader* info);
  virtual void Delete();
  // Fills S x n interleaved samples of the file's width; 0, or 1 for a damaged or unsupported block
  // (samples already written stay).
  virtual int32_t DecodeSound(ZAFTUDecodeContext* context, const ZAFSoundBlockHeader* header, void* output);

  const ZAFSoundInfoHeader& GetInfo() const { return info_; }

  // dst[i] = src[i] / weight[i] x B x sqrt(2 / M) (all zero when B is 0).
  void Dequantize(float* dst, const int16_t* src, uint32_t size, uint32_t a, uint32_t b);

 private:
  // One sub-block as the side information gives it, in processing order.
  struct SubBlock {
    uint8_t kind;  // kOpening, kFull, kClosing
    uint8_t channel;
    uint8_t degree;
    uint8_t rotation;
    uint32_t a;
    uint32_t b;
  };
  static constexpr uint8_t kOpening = 0, kFull = 1, kClosing = 2;

  int32_t DecodeLossless8(ZAFTUDecodeContext* context, bool key, uint32_t samples, uint8_t* output);
  int32_t DecodeLossless16(ZAFTUDecodeContext* context, bool key, uint32_t samples, int16_t* output);
  int32_t DecodeLossy(ZAFTUDecodeContext* context, bool key, uint32_t samples, int16_t* output);
  int32_t ReadSeparateSide(ZAFTUDecodeContext* context, uint32_t frames, uint32_t* count);
  int32_t ReadRotatedSide(ZAFTUDecodeContext* context, uint32_t frames, uint32_t* count);
  int32_t GrowBlockBuffers(uint64_t padded);
  int32_t GrowBytes(uint64_t bytes);
  int32_t UseDegree(uint32_t degree);

  // The steps after dequantisation (and the stereo rotation): the opening primes the overlap, the
  // full and closing ones write count samples of the previous sub-block's signal at stride n.
  void DecodeOpeningSubBlock(float* overlap);
  void DecodeFullSubBlock(float* overlap, float* spectrum, int16_t* out, uint32_t count);
  void DecodeClosingSubBlock(float* overlap, float* spectrum, int16_t* out, uint32_t count);
  // Dequantises M/2 coefficients staged at the odd places of M.
  void DequantizeHalf(float* dst, const int16_t* coefficients, const SubBlock& s);

  static constexpr int32_t kNone = 0, kLosslessCoding = 1, kLossyCoding = 2;

  ZAFSoundInfoHeader info_{};
  int32_t coding_ = kNone;
  uint32_t capacity_ = 0;
  uint64_t byteCapacity_ = 0;
  uint32_t frameLength_ = 0;  // N
  int16_t* staging_ = nullptr;  // M half-coefficients staged with zeros between
  int16_t* coefficients_ = nullptr;  // n x C
  uint8_t* payload_ = nullptr;  // 2 x n x C bytes (lossless: the raw bytes)
  SubBlock* subBlocks_ = nullptr;
  float* spectrum_ = nullptr;  // N x n
  float* output_ = nullptr;    // N
  float* work_ = nullptr;      // N
  float* spare_ = nullptr;     // N: the lapped result
  float* weights_ = nullptr;   // N
  float* overlap_ = nullptr;   // n x N
  float* rotation_ = nullptr;
  uint32_t degree_ = 0;
  uint32_t size_ = 0;
  uint32_t centres_[7] = {};
};


class KELEncoder : public UVOObject {
  UVO_DECLARE_CLASS(KELEncoder)

 public:
  KELEncoder() = default;
  KELEncoder(const KELEncoder&) = delete;
  KELEncoder& operator=(const KELEncoder&) = delete;
  ~KELEncoder() override;

  // As the decoder's; resets the parameters to their defaults.
  virtual int32_t Initialize(const ZAFSoundInfoHeader* info);
  virtual void Delete();
  // Codes S x n interleaved samples; the header's key flag restarts the models. 0, or 1.
  virtual int32_t EncodeSound(ZAFTUEncodeContext* context, const ZAFSoundBlockHeader* header, const void* samples);

  void SetParameters(const KELEncoderParameters& parameters) { parameters_ = parameters; }
  const KELEncoderParameters& GetParameters() const { return parameters_; }

  // 2 when a 64-sample window of the N samples is a transient, else 0.
  uint32_t DetectTransient(const float* x) const;
  // Quantises M lapped coefficients: the integers, the level word and the step word.
  void QuantizeSubBlock(const float* z, uint32_t size, float quality, int16_t* out, uint32_t* a, uint32_t* b);
  // The same over a stereo pair (z0 then z1, M each); out gets 2M values.
  void QuantizeStereoSubBlock(const float* z0, const float* z1, uint32_t size, float quality, int16_t* out,
                              uint32_t* a, uint32_t* b);
  // The rotation code 0..3 of the pairs (a[i * step], b[i * step]).
  static uint32_t StereoAngleCode(const float* a, const float* b, int32_t step, uint32_t count);
  // The band targets of the parameters.
  void BandTargets(double targets[7]) const;

 private:
  int32_t EncodeLossless8(ZAFTUEncodeContext* context, bool key, uint32_t samples, const uint8_t* input);
  int32_t EncodeLossless16(ZAFTUEncodeContext* context, bool key, uint32_t samples, const int16_t* input);
  int32_t EncodeSeparate(ZAFTUEncodeContext* context, uint32_t samples, const int16_t* input);
  int32_t EncodeRotated(ZAFTUEncodeContext* context, uint32_t samples, const int16_t* input);
  int32_t WritePayload(ZAFTUEncodeContext* context, uint32_t unit, uint32_t groups);
  int32_t GrowBlockBuffers(uint64_t padded);
  int32_t UseDegree(uint32_t degree);
  void LoadFrame(const int16_t* input, uint32_t samples, uint32_t frame, uint32_t channel, float* dst);
  // Forward transform of M floats (overwritten) against the history, into z; the history becomes the
  // new sum/difference spectrum.
  void TransformChannel(float* input, float* history, float* z);
  int32_t EncodeSubBlock(ZAFTUEncodeContext* context, float* input, float* history, float quality, bool half);
  int32_t EncodeStereoSubBlock(ZAFTUEncodeContext* context, float* input0, float* input1, float quality,
                               int32_t kind);
  void Append(const int16_t* values, uint32_t count, int32_t step);

  ZAFSoundInfoHeader info_{};
  int32_t coding_ = 0;  // 0 none, 1 lossless, 2 lossy
  KELEncoderParameters parameters_{};
  uint32_t capacity_ = 0;
  uint64_t byteCapacity_ = 0;
  uint32_t frameLength_ = 0;
  int16_t* quantized_ = nullptr;  // 2N
  int16_t* stream_ = nullptr;     // n x C
  uint32_t written_ = 0;
  uint8_t* planes_ = nullptr;     // 2 x n x C bytes (lossless: the raw bytes)
  float* frame_ = nullptr;        // N x n
  float* cosine_ = nullptr;       // N
  float* lapped_ = nullptr;       // N x n
  float* work_ = nullptr;         // N
  float* weights_ = nullptr;      // N
  float* zeros_ = nullptr;        // N x n, the input of closing sub-blocks
  float* history_ = nullptr;      // n x N
  float* rotation_ = nullptr;
  uint32_t degree_ = 0;
  uint32_t size_ = 0;
  uint32_t widths_[7] = {};
  uint32_t centres_[7] = {};
};

/*
 * Turns compressed sound blocks into interleaved PCM, either exactly from stored differences or
 * through a lossy lapped transform. Initialize picks the coding from the header, and DecodeSound
 * checks each block and hands it to the matching path. For a lossy block the side information
 * first fills subBlocks_ in stream order; then the coefficients are unpacked and one cursor walks
 * them in that same order. Each sub-block is dequantized, has its channel rotation undone, is
 * lapped with what overlap_ kept, and goes through the inverse DCT.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/KELArrays.h"
#include "media/KELCodec.h"
#include "media/SampleKernels.h"
#include "media/codec/Transforms.h"

UVO_IMPLEMENT_CLASS(KELDecoder, UVOObject)

namespace {

// A 16-bit word of the two byte planes: the high plane is stored XOR 0xFF when the low byte's top
// bit is set, so that small negative words have a zero high byte.
inline int16_t PlaneWord(uint8_t high, uint8_t low) {
  return int16_t(uint16_t(low | uint32_t(uint8_t(high ^ (low & 0x80 ? 0xFF : 0))) << 8));
}

}  // namespace

namespace kel {

// Returns 0 for unsupported, 1 for lossless and 2 for lossy. Buffer sizes, shifts by degree and
// the two-element channel arrays rely on the ranges checked here, so widening one means revisiting
// those.
int32_t CodingOf(const ZAFSoundInfoHeader& info) {
  const bool channels = info.channelCount == 1 || info.channelCount == 2;
  if (info.transformation == kLossless) {
    return info.architecture == kHuffmanArchitecture && channels &&
                   (info.bitsPerSample == 8 || info.bitsPerSample == 16)
               ? 1
               : 0;
  }
  if (info.transformation == kSeparate || info.transformation == kRotated) {
    const bool architecture = info.architecture == kGammaArchitecture || info.architecture == kHuffmanArchitecture ||
                              info.architecture == kArithmeticArchitecture;
    return architecture && channels && info.bitsPerSample == 16 && info.subbandDegree >= 8 &&
                   info.subbandDegree <= 12 && info.lappedDegree == 1
               ? 2
               : 0;
  }
  return 0;
}

// The widths are 1/64, 1/64, 1/32, 1/16, 1/8, 1/4 and 1/2 of the spectrum, so from degree 6 up
// they add up to its size. Degree 10 gives widths 16, 16, 32, 64, 128, 256, 512 and centres 8, 24,
// 48, 96, 192, 384, 768.
void BandLayout(uint32_t degree, uint32_t widths[7], uint32_t centres[7]) {
  static constexpr int32_t kShift[7] = {-6, -6, -5, -4, -3, -2, -1};
  uint32_t start = 0;
  for (int32_t k = 0; k < 7; ++k) {
    const int32_t e = int32_t(degree) + kShift[k];
    widths[k] = e >= 0 ? 1u << e : 0;
    centres[k] = start + widths[k] / 2;
    start += widths[k];
  }
}

// Spreads seven band scales over single coefficients: flat up to the first centre, straight lines
// between centres, and 1 past the last. Callers pass 1 as s[6], so the curve meets that tail
// without a jump. With centres 8 and 24, coefficient 16 gets the mean of s[0] and s[1].
void BandWeights(float* w, uint32_t size, const double s[7], const uint32_t centres[7]) {
  uint32_t p = std::min(centres[0], size);
  for (uint32_t i = 0; i < p; ++i) w[i] = float(s[0]);
  for (int32_t k = 1; k < 7; ++k) {
    const uint32_t end = std::min(centres[k], size);
    const double slope = (s[k] - s[k - 1]) / double(int64_t(centres[k]) - int64_t(centres[k - 1]));
    for (uint32_t i = p; i < end; ++i) w[i] = float((double(i) - double(centres[k - 1])) * slope + s[k - 1]);
    if (p < end) p = end;
  }
  for (uint32_t i = p; i < size; ++i) w[i] = 1.0f;
}

}  // namespace kel

KELDecoder::~KELDecoder() { Delete(); }

void KELDecoder::Delete() {
  kel::ReleaseArray(staging_);
  kel::ReleaseArray(coefficients_);
  kel::ReleaseArray(payload_);
  kel::ReleaseArray(subBlocks_);
  kel::ReleaseArray(spectrum_);
  kel::ReleaseArray(output_);
  kel::ReleaseArray(work_);
  kel::ReleaseArray(spare_);
  kel::ReleaseArray(weights_);
  kel::ReleaseArray(overlap_);
  kel::ReleaseArray(rotation_);
  capacity_ = 0;
  byteCapacity_ = 0;
  degree_ = 0;
  size_ = 0;
  coding_ = kNone;
}

int32_t KELDecoder::Initialize(const ZAFSoundInfoHeader* info) {
  Delete();
  if (info == nullptr) return 1;
  info_ = *info;
  const int32_t coding = kel::CodingOf(info_);
  if (coding == 0) return 1;
  if (coding == 1) {
    coding_ = kLosslessCoding;
    return 0;
  }
  const uint32_t n = info_.channelCount;
  frameLength_ = 1u << info_.subbandDegree;
  const uint32_t N = frameLength_;
  staging_ = kel::AllocateArray<int16_t>(N);
  spectrum_ = kel::AllocateArray<float>(uint64_t(N) * n);
  output_ = kel::AllocateArray<float>(N);
  work_ = kel::AllocateArray<float>(N);
  spare_ = kel::AllocateArray<float>(N);
  weights_ = kel::AllocateArray<float>(N);
  overlap_ = kel::AllocateArray<float>(uint64_t(N) * n * info_.lappedDegree, true);
  if (staging_ == nullptr || spectrum_ == nullptr || output_ == nullptr || work_ == nullptr || spare_ == nullptr ||
      weights_ == nullptr || overlap_ == nullptr || UseDegree(info_.subbandDegree) != 0) {
    Delete();
    return 1;
  }
  coding_ = kLossyCoding;
  return 0;
}

// Switches rotation_, centres_ and size_ to one transform size, so it must run before any step
// that reads them. A failed build leaves rotation_ null, which makes the next call try again even
// for the same degree.
int32_t KELDecoder::UseDegree(uint32_t degree) {
  if (degree == degree_ && rotation_ != nullptr) return 0;
  kel::ReleaseArray(rotation_);
  rotation_ = BuildRotationTable(degree);
  if (rotation_ == nullptr) return 1;
  uint32_t widths[7];
  kel::BandLayout(degree, widths, centres_);
  degree_ = degree;
  size_ = 1u << degree;
  return 0;
}

int32_t KELDecoder::GrowBytes(uint64_t bytes) {
  if (bytes <= byteCapacity_ && payload_ != nullptr) return 0;
  kel::ReleaseArray(payload_);
  byteCapacity_ = 0;
  payload_ = kel::AllocateArray<uint8_t>(bytes);
  if (payload_ == nullptr) return 1;
  byteCapacity_ = bytes;
  return 0;
}

int32_t KELDecoder::GrowBlockBuffers(uint64_t padded) {
  const uint64_t n = info_.channelCount;
  if (GrowBytes(2 * n * padded) != 0) return 1;
  if (padded <= capacity_ && coefficients_ != nullptr) return 0;
  kel::ReleaseArray(coefficients_);
  kel::ReleaseArray(subBlocks_);
  capacity_ = 0;
  const uint64_t frames = padded / frameLength_;
  coefficients_ = kel::AllocateArray<int16_t>(n * padded);
  // A frame adds at most nine entries per channel: at d = 3 with a changed size, one closing, one
  // opening and seven full sub-blocks. The + 1 leaves room for the closing one after the last
  // frame.
  subBlocks_ = kel::AllocateArray<SubBlock>((frames * kel::kPairsPerFrame + 1) * n);
  if (coefficients_ == nullptr || subBlocks_ == nullptr) return 1;
  capacity_ = uint32_t(padded);
  return 0;
}

int32_t KELDecoder::DecodeSound(ZAFTUDecodeContext* context, const ZAFSoundBlockHeader* header, void* output) {
  if (context == nullptr || header == nullptr || coding_ == kNone) return 1;
  const uint32_t samples = header->sampleCount;
  // The sample count sizes every buffer of the block: a block longer than the sound or than any a
  // writer makes is damaged.
  if (samples > kel::kMaxBlockSamples || samples > info_.totalSamples) return 1;
  if (samples != 0 && output == nullptr) return 1;
  // Other blocks go on with the entropy decoder state held in context, so blocks have to be
  // decoded in order from a key block.
  const bool key = (header->flags & ZAFSoundBlockHeader::kKeyBlock) != 0;
  context->ResetInput();
  if (coding_ == kLosslessCoding) {
    return info_.bitsPerSample == 8 ? DecodeLossless8(context, key, samples, static_cast<uint8_t*>(output))
                                    : DecodeLossless16(context, key, samples, static_cast<int16_t*>(output));
  }
  return DecodeLossy(context, key, samples, static_cast<int16_t*>(output));
}

// The payload holds one channel after another as differences modulo 256, and a wrapping sum
// restores them: 250 followed by a difference of 10 gives 4.
int32_t KELDecoder::DecodeLossless8(ZAFTUDecodeContext* context, bool key, uint32_t samples, uint8_t* output) {
  const uint32_t n = info_.channelCount;
  // This precedes the test for an empty block, so that an empty key block still prepares the
  // decoder for the blocks after it.
  if (key && context->PrepareHuffmanDecoder(1) != 0) return 1;
  const uint32_t bytes = samples * n;
  if (bytes == 0) return 0;
  if (GrowBytes(bytes) != 0 || context->DecodeBytes(payload_, bytes) < bytes) return 1;
  for (uint32_t ch = 0; ch < n; ++ch) {
    const uint8_t* d = payload_ + size_t(ch) * samples;
    uint8_t x = 0;
    for (uint32_t t = 0; t < samples; ++t) {
      x = uint8_t(x + d[t]);
      output[size_t(t) * n + ch] = x;
    }
  }
  return 0;
}

// Undoes two rounds of differences with two running sums, modulo 65536. Stored values 100, -97 and
// 1 give g = 100, 3 and 4, and so the samples 100, 103 and 107.
int32_t KELDecoder::DecodeLossless16(ZAFTUDecodeContext* context, bool key, uint32_t samples, int16_t* output) {
  const uint32_t n = info_.channelCount;
  if (key && context->PrepareHuffmanDecoder(1) != 0) return 1;
  const uint32_t bytes = 2 * samples * n;
  if (bytes == 0) return 0;
  if (GrowBytes(bytes) != 0 || context->DecodeBytes(payload_, bytes) < bytes) return 1;
  for (uint32_t ch = 0; ch < n; ++ch) {
    const uint8_t* high = payload_ + size_t(ch) * 2 * samples;
    const uint8_t* low = high + samples;
    uint16_t g = 0, x = 0;
    for (uint32_t t = 0; t < samples; ++t) {
      g = uint16_t(g + uint16_t(PlaneWord(high[t], low[t])));
      x = uint16_t(x + g);
      output[size_t(t) * n + ch] = int16_t(x);
    }
  }
  return 0;
}

// Expands each frame's code d into 2^d sub-blocks of degree D - d, channel by channel within the
// frame. push reads bits as it lists, so its calls must follow the encoder's writing order
// exactly.
int32_t KELDecoder::ReadSeparateSide(ZAFTUDecodeContext* context, uint32_t frames, uint32_t* count) {
  const uint32_t n = info_.channelCount, D = info_.subbandDegree;
  int32_t previous[2] = {-1, -1};
  uint32_t c = 0;
  auto push = [&](uint8_t kind, uint32_t channel, uint32_t degree) {
    SubBlock& s = subBlocks_[c++];
    s.kind = kind;
    s.channel = uint8_t(channel);
    s.degree = uint8_t(degree);
    s.rotation = 0;
    s.a = context->GetBits(32);
    s.b = context->GetBits(16);
  };
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t d = int32_t(context->GetBits(2));
      // Band widths need a transform of degree 6 or more.
      if (int32_t(D) - d < 6) return 1;
      uint32_t first = 0;
      if (d != previous[j]) {
        // A change of size ends the old run before a new one starts, because lapping works between
        // sub-blocks of equal size. The opening sub-block stands in for the first full one, hence
        // first = 1.
        if (i > 0) push(kClosing, j, D - uint32_t(previous[j]));
        push(kOpening, j, D - uint32_t(d));
        first = 1;
        previous[j] = d;
      }
      for (uint32_t k = first; k < (1u << d); ++k) push(kFull, j, D - uint32_t(d));
    }
  }
  if (frames > 0) {
    for (uint32_t j = 0; j < n; ++j) push(kClosing, j, D - uint32_t(previous[j]));
  }
  *count = c;
  return 0;
}

// One entry serves both channels and carries rotation codes ahead of a and b: four bits for a full
// sub-block, split between even and odd coefficients, and two bits for an opening or closing one,
// which codes odd coefficients alone.
int32_t KELDecoder::ReadRotatedSide(ZAFTUDecodeContext* context, uint32_t frames, uint32_t* count) {
  const uint32_t D = info_.subbandDegree;
  int32_t previous = -1;
  uint32_t c = 0;
  auto push = [&](uint8_t kind, uint32_t degree, int32_t rotationBits) {
    SubBlock& s = subBlocks_[c++];
    s.kind = kind;
    s.channel = 0;
    s.degree = uint8_t(degree);
    s.rotation = uint8_t(context->GetBits(rotationBits));
    s.a = context->GetBits(32);
    s.b = context->GetBits(16);
  };
  for (uint32_t i = 0; i < frames; ++i) {
    const int32_t d = int32_t(context->GetBits(2));
    if (int32_t(D) - d < 6) return 1;
    uint32_t first = 0;
    if (d != previous) {
      if (i > 0) push(kClosing, D - uint32_t(previous), 2);
      push(kOpening, D - uint32_t(d), 2);
      first = 1;
      previous = d;
    }
    for (uint32_t k = first; k < (1u << d); ++k) push(kFull, D - uint32_t(d), 4);
  }
  if (frames > 0) push(kClosing, D - uint32_t(previous), 2);
  *count = c;
  return 0;
}

// Rebuilds the encoder's weight curve from a and divides it out, then scales by the step b and by
// sqrt(2 / size). a packs six 5-bit level codes from the lowest bit up, with the 2-bit comb code
// on top.
void KELDecoder::Dequantize(float* dst, const int16_t* src, uint32_t size, uint32_t a, uint32_t b) {
  if (b == 0) {
    // A zero step would make the last weight infinite and every other value 0 x infinity: the
    // sub-block carries no signal.
    std::memset(dst, 0, sizeof(float) * size);
    return;
  }
  const double g = double(b) * std::sqrt(2.0 / double(size));
  double s[7];
  for (int32_t k = 0; k < 6; ++k) {
    const int32_t e = int32_t((a >> (5 * k)) & 31);
    // Code 15 means a scale of 1, and every 2 above it halves the scale: code 19 gives 2^-2, or
    // 0.25.
    s[k] = 1.0 / std::exp2(double(e - 15) / 2.0);
  }
  s[6] = 1.0;
  float* w = weights_;
  kel::BandWeights(w, size, s, centres_);
  const float comb = float(double(((a >> 30) & 3) + 2) / 2.0);
  if (size > 15) {
    for (uint32_t i = 15; i < size; i += 16) w[i] *= comb;
  }
  // A weight equal to the step makes the step cancel, so the last coefficient is restored in units
  // of one. That index is also a comb position, so this must come after the comb loop.
  w[size - 1] = float(b);
  for (uint32_t i = 0; i < size; ++i) w[i] = 1.0f / w[i];
  for (uint32_t i = 0; i < size; ++i) dst[i] = float(double(w[i]) * double(src[i]) * g);
}

// Opening and closing sub-blocks send just their odd coefficients. Putting them back at odd
// places, with zeros between, lets Dequantize give each value the weight of its true position.
void KELDecoder::DequantizeHalf(float* dst, const int16_t* coefficients, const SubBlock& s) {
  const uint32_t half = size_ / 2;
  for (uint32_t k = 0; k < half; ++k) {
    staging_[2 * k] = 0;
    staging_[2 * k + 1] = coefficients[k];
  }
  Dequantize(dst, staging_, size_, s.a, s.b);
}

// No samples come out here; overlap waits for the next sub-block. The unsent even entries are set
// equal to their odd neighbours after the rotation and before the pair step, which needs both.
void KELDecoder::DecodeOpeningSubBlock(float* overlap) {
  RotateOddChainInverse(overlap, rotation_, degree_);
  for (uint32_t k = 0; k < size_; k += 2) overlap[k] = overlap[k + 1];
  PairHalfSumDifference(overlap, degree_);
}

// LapInverse needs the previous spectrum in overlap, so the current one may replace it only
// afterwards. The inverse DCT makes size_ samples, of which count are written at a stride of
// channelCount.
void KELDecoder::DecodeFullSubBlock(float* overlap, float* spectrum, int16_t* out, uint32_t count) {
  RotateOddChainInverse(spectrum, rotation_, degree_);
  PairHalfSumDifference(spectrum, degree_);
  LapInverse(spare_, overlap, spectrum, degree_);
  std::memcpy(overlap, spectrum, sizeof(float) * size_);
  InverseDCT(output_, spare_, 1, work_, degree_);
  if (count > 0) FloatToInt16Samples(out, int32_t(info_.channelCount), output_, count);
}

// Here the even entries are the negated odd neighbours. overlap is not updated, because whatever
// follows on this channel is an opening sub-block that overwrites it.
void KELDecoder::DecodeClosingSubBlock(float* overlap, float* spectrum, int16_t* out, uint32_t count) {
  RotateOddChainInverse(spectrum, rotation_, degree_);
  for (uint32_t k = 0; k < size_; k += 2) spectrum[k] = -spectrum[k + 1];
  PairHalfSumDifference(spectrum, degree_);
  LapInverse(spare_, overlap, spectrum, degree_);
  InverseDCT(output_, spare_, 1, work_, degree_);
  if (count > 0) FloatToInt16Samples(out, int32_t(info_.channelCount), output_, count);
}

int32_t KELDecoder::DecodeLossy(ZAFTUDecodeContext* context, bool key, uint32_t samples, int16_t* output) {
  const uint32_t n = info_.channelCount, N = frameLength_;
  const bool rotated = n == 2 && info_.transformation == kel::kRotated;
  const uint64_t padded = (uint64_t(samples) + N - 1) / N * N;
  const uint32_t frames = uint32_t(padded / N);
  // At least one frame is reserved, so an empty block does not ask for arrays of length zero.
  if (GrowBlockBuffers(std::max<uint64_t>(padded, N)) != 0) return 1;
  if (context->GetBit() != 0) return 1;
  uint32_t count = 0;
  if ((rotated ? ReadRotatedSide(context, frames, &count) : ReadSeparateSide(context, frames, &count)) != 0) return 1;
  if (context->GetBit() != 0) return 1;
  if (info_.architecture == kel::kArithmeticArchitecture) {
    if (key) {
      if (context->PrepareArithmeticDecoder() != 0) return 1;
    } else {
      context->RestartArithmeticDecoder();
    }
  } else if (key && context->PrepareHuffmanDecoder(1) != 0) {
    return 1;
  }
  // The opening and closing halves of a run add up to the one full sub-block they replace. The
  // list therefore uses N coefficients per frame and channel, and cursor ends exactly at total.
  const uint32_t total = uint32_t(n * padded);
  if (total == 0) return 0;
  if (info_.architecture == kel::kArithmeticArchitecture) {
    if (context->DecodeArithmeticWords(coefficients_, total) < total) return 1;
  } else {
    if (context->DecodeBytes(payload_, 2 * total) < 2 * total) return 1;
    // The planes hold equal frequencies of all frames side by side.
    const uint32_t unit = rotated ? 2 * N : N;
    // With unit = 1024 and 3 groups, coefficient 5 of group 2 sits at byte 5 * 3 + 2 = 17 of each
    // plane.
    const uint32_t groups = total / unit;
    const uint8_t* high = payload_;
    const uint8_t* low = payload_ + total;
    // In tiles, so that both the planes and the coefficients stay in the cache.
    constexpr uint32_t kTile = 32;
    for (uint32_t k0 = 0; k0 < unit; k0 += kTile) {
      const uint32_t k1 = std::min(unit, k0 + kTile);
      for (uint32_t m0 = 0; m0 < groups; m0 += kTile) {
        const uint32_t m1 = std::min(groups, m0 + kTile);
        for (uint32_t k = k0; k < k1; ++k) {
          const uint8_t* h = high + size_t(k) * groups;
          const uint8_t* l = low + size_t(k) * groups;
          int16_t* c = coefficients_ + k;
          for (uint32_t m = m0; m < m1; ++m) c[size_t(m) * unit] = PlaneWord(h[m], l[m]);
        }
      }
    }
  }

  const int16_t* cursor = coefficients_;
  uint32_t written[2] = {0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const SubBlock& s = subBlocks_[i];
    if (UseDegree(s.degree) != 0) return 1;
    const uint32_t M = size_, half = M / 2;
    if (!rotated) {
      const uint32_t ch = s.channel;
      float* overlap = overlap_ + size_t(ch) * N;
      float* spectrum = spectrum_ + size_t(ch) * N;
      int16_t* out = output + size_t(written[ch]) * n + ch;
      // The last frame may be padded; m shrinks to 0 past the block's end, so nothing is written
      // beyond output.
      const uint32_t m = std::min(M, samples - written[ch]);
      if (s.kind == kOpening) {
        DequantizeHalf(overlap, cursor, s);
        cursor += half;
        DecodeOpeningSubBlock(overlap);
      } else if (s.kind == kFull) {
        Dequantize(spectrum, cursor, M, s.a, s.b);
        cursor += M;
        DecodeFullSubBlock(overlap, spectrum, out, m);
        written[ch] += m;
      } else {
        DequantizeHalf(spectrum, cursor, s);
        cursor += half;
        DecodeClosingSubBlock(overlap, spectrum, out, m);
        written[ch] += m;
      }
      continue;
    }
    float* p0 = overlap_;
    // The second channel starts at M, not N, so its place moves with the size. This works because
    // sizes change between a closing and an opening sub-block, where no history is carried over.
    float* p1 = overlap_ + M;
    float* x0 = spectrum_;
    float* x1 = spectrum_ + M;
    int16_t* out = output + size_t(written[0]) * 2;
    const uint32_t m = std::min(M, samples - written[0]);
    if (s.kind == kFull) {
      Dequantize(x0, cursor, M, s.a, s.b);
      Dequantize(x1, cursor + M, M, s.a, s.b);
      cursor += 2 * M;
      // The encoder turned the pair by the negative angle, so the positive one restores it. Codes
      // count steps of kRotationPi / 8, the even coefficients' code in the upper two bits: a
      // rotation of 6 means 1 for even and 2 for odd.
      const double even = double((s.rotation >> 2) & 3) * kel::kRotationPi / 8.0;
      const double odd = double(s.rotation & 3) * kel::kRotationPi / 8.0;
      RotatePairs(x0, x1, float(std::sin(even)), float(std::cos(even)), 2, half);
      RotatePairs(x0 + 1, x1 + 1, float(std::sin(odd)), float(std::cos(odd)), 2, half);
      DecodeFullSubBlock(p0, x0, out, m);
      DecodeFullSubBlock(p1, x1, out + 1, m);
      written[0] += m;
      continue;
    }
    const double t = double(s.rotation & 3) * kel::kRotationPi / 8.0;
    float* d0 = s.kind == kOpening ? p0 : x0;
    float* d1 = s.kind == kOpening ? p1 : x1;
    DequantizeHalf(d0, cursor, s);
    DequantizeHalf(d1, cursor + half, s);
    cursor += M;
    // The even entries are zero in both channels and stay so under rotation, so one angle can
    // cover the whole range.
    RotatePairs(d0, d1, float(std::sin(t)), float(std::cos(t)), 1, M);
    if (s.kind == kOpening) {
      DecodeOpeningSubBlock(p0);
      DecodeOpeningSubBlock(p1);
    } else {
      DecodeClosingSubBlock(p0, x0, out, m);
      DecodeClosingSubBlock(p1, x1, out + 1, m);
      written[0] += m;
    }
  }
  return 0;
}

/*
 * Compresses PCM blocks into the stream that KELDecoder reads, either as exact differences or
 * through a lapped transform with adaptive steps. EncodeSound sizes the buffers, prepares the
 * entropy coder on key blocks and picks the path. In the lossy paths each frame is tested for a
 * sudden rise and perhaps split; its sub-blocks are then transformed, rotated if stereo, and
 * quantized. Their side information goes straight to the context, while the integers gather in
 * stream_ until WritePayload codes them together. The decoder mirrors the order of every write, so
 * the two must change together.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/KELArrays.h"
#include "media/KELCodec.h"
#include "media/SampleKernels.h"
#include "media/codec/Transforms.h"

UVO_IMPLEMENT_CLASS(KELEncoder, UVOObject)

namespace {

struct Preset {
  int32_t comb, ratio, quality, degree;
  bool rotation;
};
// Quality is in 256ths, so row 0 gives 1.0 and row 8 gives 42 / 256, about 0.164. A lower quality
// lets the quantizer choose larger steps.
constexpr Preset kPresets[9] = {
    {0, 2, 256, 9, false}, {0, 2, 140, 10, false}, {0, 2, 108, 10, true}, {1, 2, 95, 10, true}, {1, 2, 85, 10, true},
    {1, 2, 75, 10, true},  {2, 4, 57, 11, true},   {2, 6, 49, 11, true},  {2, 8, 42, 12, true},
};

// The high and low plane bytes of a coefficient (the high byte XOR 0xFF when the low byte's top bit
// is set).
inline void SplitWord(int16_t value, uint8_t* high, uint8_t* low) {
  const uint16_t v = uint16_t(value);
  *low = uint8_t(v);
  *high = uint8_t((v >> 8) ^ (v & 0x80 ? 0xFF : 0));
}

inline int16_t ClampToInt16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

// Sets the parameters and, when info is given, the matching header fields. channelCount must
// already be filled in, since rotation is chosen only for two channels. Because Initialize puts
// the encoder's own parameters back to their defaults, a preset meant for parameters_ has to be
// applied after it.
int32_t KELEncoderParameters::LoadPreset(int32_t index, ZAFSoundInfoHeader* info) {
  if (index < 0 || index > 8) return 1;
  const Preset& p = kPresets[index];
  lowTarget = 4.0;
  midTarget = 3.0;
  quality = double(p.quality) / 256.0;
  combCode = p.comb;
  transientRatio = p.ratio;
  if (info != nullptr) {
    info->version = 0x00020300u;
    info->transformation = p.rotation && info->channelCount == 2 ? kel::kRotated : kel::kSeparate;
    info->architecture = kel::kGammaArchitecture;
    info->subbandDegree = uint32_t(p.degree);
    info->lappedDegree = 1;
  }
  return 0;
}

KELEncoder::~KELEncoder() { Delete(); }

void KELEncoder::Delete() {
  kel::ReleaseArray(quantized_);
  kel::ReleaseArray(stream_);
  kel::ReleaseArray(planes_);
  kel::ReleaseArray(frame_);
  kel::ReleaseArray(cosine_);
  kel::ReleaseArray(lapped_);
  kel::ReleaseArray(work_);
  kel::ReleaseArray(weights_);
  kel::ReleaseArray(zeros_);
  kel::ReleaseArray(history_);
  kel::ReleaseArray(rotation_);
  capacity_ = 0;
  byteCapacity_ = 0;
  degree_ = 0;
  size_ = 0;
  coding_ = 0;
}

// Returns 1 for a null or unsupported header or when memory runs out. Lossless codings stop early,
// as they need just planes_, which grows with the first block that has samples. The lossy work
// buffers are sized for the largest transform, so later switches to smaller ones need no new
// allocation except the rotation table.
int32_t KELEncoder::Initialize(const ZAFSoundInfoHeader* info) {
  Delete();
  if (info == nullptr) return 1;
  info_ = *info;
  parameters_ = KELEncoderParameters{};
  const int32_t coding = kel::CodingOf(info_);
  if (coding != 2) {
    coding_ = coding;
    return coding == 0 ? 1 : 0;
  }
  const uint32_t n = info_.channelCount;
  frameLength_ = 1u << info_.subbandDegree;
  const uint64_t N = frameLength_;
  quantized_ = kel::AllocateArray<int16_t>(2 * N);
  frame_ = kel::AllocateArray<float>(N * n);
  cosine_ = kel::AllocateArray<float>(N);
  lapped_ = kel::AllocateArray<float>(N * n);
  work_ = kel::AllocateArray<float>(N);
  weights_ = kel::AllocateArray<float>(N);
  zeros_ = kel::AllocateArray<float>(N * n, true);
  history_ = kel::AllocateArray<float>(N * n * info_.lappedDegree, true);
  if (quantized_ == nullptr || frame_ == nullptr || cosine_ == nullptr || lapped_ == nullptr || work_ == nullptr ||
      weights_ == nullptr || zeros_ == nullptr || history_ == nullptr || UseDegree(info_.subbandDegree) != 0) {
    Delete();
    return 1;
  }
  coding_ = 2;
  return 0;
}

int32_t KELEncoder::UseDegree(uint32_t degree) {
  if (degree == degree_ && rotation_ != nullptr) return 0;
  kel::ReleaseArray(rotation_);
  rotation_ = BuildRotationTable(degree);
  if (rotation_ == nullptr) return 1;
  kel::BandLayout(degree, widths_, centres_);
  degree_ = degree;
  size_ = 1u << degree;
  return 0;
}

// padded counts samples per channel. planes_ serves both codings at two bytes per value, while
// stream_ is allocated for the lossy one alone. Old contents are dropped, so this must run before
// a block's data is gathered.
int32_t KELEncoder::GrowBlockBuffers(uint64_t padded) {
  const uint64_t n = info_.channelCount;
  if (2 * n * padded > byteCapacity_ || planes_ == nullptr) {
    kel::ReleaseArray(planes_);
    byteCapacity_ = 0;
    planes_ = kel::AllocateArray<uint8_t>(2 * n * padded);
    if (planes_ == nullptr) return 1;
    byteCapacity_ = 2 * n * padded;
  }
  if (coding_ != 2 || (padded <= capacity_ && stream_ != nullptr)) return 0;
  kel::ReleaseArray(stream_);
  capacity_ = 0;
  stream_ = kel::AllocateArray<int16_t>(n * padded);
  if (stream_ == nullptr) return 1;
  capacity_ = uint32_t(padded);
  return 0;
}

int32_t KELEncoder::EncodeSound(ZAFTUEncodeContext* context, const ZAFSoundBlockHeader* header,
                                const void* samples) {
  if (context == nullptr || header == nullptr || coding_ == 0) return 1;
  const uint32_t count = header->sampleCount;
  if (count > kel::kMaxBlockSamples || (count != 0 && samples == nullptr)) return 1;
  const bool key = (header->flags & ZAFSoundBlockHeader::kKeyBlock) != 0;
  if (coding_ == 1) {
    return info_.bitsPerSample == 8 ? EncodeLossless8(context, key, count, static_cast<const uint8_t*>(samples))
                                    : EncodeLossless16(context, key, count, static_cast<const int16_t*>(samples));
  }
  const uint64_t padded = (uint64_t(count) + frameLength_ - 1) / frameLength_ * frameLength_;
  if (GrowBlockBuffers(std::max<uint64_t>(padded, frameLength_)) != 0) return 1;
  if (key) {
    const int32_t failed = info_.architecture == kel::kArithmeticArchitecture ? context->PrepareArithmeticEncoder()
                                                                             : context->PrepareHuffmanEncoder(1);
    if (failed != 0) return 1;
  }
  written_ = 0;
  const int16_t* input = static_cast<const int16_t*>(samples);
  return info_.channelCount == 2 && info_.transformation == kel::kRotated ? EncodeRotated(context, count, input)
                                                                          : EncodeSeparate(context, count, input);
}

// Stores each channel as differences from the sample before, starting from 0, with wrapping that
// the decoder's sum undoes. An empty block still reaches FlushBits.
int32_t KELEncoder::EncodeLossless8(ZAFTUEncodeContext* context, bool key, uint32_t samples, const uint8_t* input) {
  const uint32_t n = info_.channelCount;
  if (key && context->PrepareHuffmanEncoder(1) != 0) return 1;
  const uint32_t bytes = samples * n;
  if (bytes != 0) {
    if (GrowBlockBuffers(samples) != 0) return 1;
    for (uint32_t ch = 0; ch < n; ++ch) {
      uint8_t* d = planes_ + size_t(ch) * samples;
      uint8_t previous = 0;
      for (uint32_t t = 0; t < samples; ++t) {
        const uint8_t x = input[size_t(t) * n + ch];
        d[t] = uint8_t(x - previous);
        previous = x;
      }
    }
    if (context->EncodeBytes(planes_, bytes) < bytes) return 1;
  }
  return context->FlushBits() != 0 ? 1 : 0;
}

// Takes the difference of the differences, so a steady slope becomes a run of zeros: 10, 20, 30,
// 40 is stored as 10, 0, 0, 0. The arithmetic wraps modulo 65536, so full-scale jumps are still
// restored exactly.
int32_t KELEncoder::EncodeLossless16(ZAFTUEncodeContext* context, bool key, uint32_t samples, const int16_t* input) {
  const uint32_t n = info_.channelCount;
  if (key && context->PrepareHuffmanEncoder(1) != 0) return 1;
  const uint32_t bytes = 2 * samples * n;
  if (bytes != 0) {
    if (GrowBlockBuffers(samples) != 0) return 1;
    for (uint32_t ch = 0; ch < n; ++ch) {
      uint8_t* high = planes_ + size_t(ch) * 2 * samples;
      uint8_t* low = high + samples;
      uint16_t x0 = 0, e0 = 0;
      for (uint32_t t = 0; t < samples; ++t) {
        const uint16_t x = uint16_t(input[size_t(t) * n + ch]);
        const uint16_t e = uint16_t(x - x0);
        SplitWord(int16_t(uint16_t(e - e0)), &high[t], &low[t]);
        x0 = x;
        e0 = e;
      }
    }
    if (context->EncodeBytes(planes_, bytes) < bytes) return 1;
  }
  return context->FlushBits() != 0 ? 1 : 0;
}

// Picks one channel's frame out of the interleaved input and fills the rest with zeros. frame must
// start inside the block, or samples - start would wrap around.
void KELEncoder::LoadFrame(const int16_t* input, uint32_t samples, uint32_t frame, uint32_t channel, float* dst) {
  const uint32_t n = info_.channelCount, N = frameLength_;
  const uint32_t start = frame * N;
  const uint32_t count = std::min(N, samples - start);
  for (uint32_t t = 0; t < count; ++t) dst[t] = float(input[size_t(start + t) * n + channel]);
  for (uint32_t t = count; t < N; ++t) dst[t] = 0.0f;
}

// Measures each window of 64 samples by its mean absolute step and compares it with the mean of
// the windows before it. With a ratio of 2 and an earlier mean of 10, a window reaching 20 returns
// 2, which splits the frame in four. The test includes equality, so after flat windows even
// another flat one triggers it.
uint32_t KELEncoder::DetectTransient(const float* x) const {
  const uint32_t windows = frameLength_ / 64;
  const double ratio = double(parameters_.transientRatio);
  double sum = 0.0;
  for (uint32_t k = 0; k < windows; ++k) {
    const float* w = x + size_t(k) * 64;
    double activity = 0.0;
    for (uint32_t t = 1; t < 64; ++t) activity += std::fabs(double(w[t]) - double(w[t - 1]));
    activity /= 63.0;
    if (k > 0 && ratio * (sum / double(k)) <= activity) return 2;
    sum += activity;
  }
  return 0;
}

// How far each band's energy may stand above the reference before its weight drops, falling
// geometrically towards 1 at the top. Both inputs must be positive. With 4 and 3 the targets are
// about 3.72, 3.72, 3.22, 2.56, 1.87, 1.37 and 1.
void KELEncoder::BandTargets(double t[7]) const {
  const double a = parameters_.lowTarget, b = parameters_.midTarget;
  t[0] = t[1] = a * std::pow(b / a, 0.25);
  t[2] = a * std::pow(b / a, 0.75);
  t[3] = std::pow(b, 6.0 / 7.0);
  t[4] = std::pow(b, 4.0 / 7.0);
  t[5] = std::pow(b, 2.0 / 7.0);
  t[6] = 1.0;
}

// Leaves the finished spectrum in z. history receives the spectrum as it was before lapping, and
// only after LapForward has used the old one. The sqrt(2 / M) factor appears here and again in the
// decoder's Dequantize, so the two have to stay equal.
void KELEncoder::TransformChannel(float* input, float* history, float* z) {
  const uint32_t M = size_;
  const float s = float(std::sqrt(2.0 / double(M)));
  ForwardDCT(cosine_, 1, input, work_, degree_);
  ScaleFloats(cosine_, s, M);
  PairSumDifference(cosine_, degree_);
  LapForward(z, history, cosine_, degree_);
  RotateOddChainForward(z, rotation_, degree_);
  std::memcpy(history, cosine_, sizeof(float) * M);
}

namespace {

// The quantiser of one channel (z1 null) or a stereo pair: band energies, level codes, weights and
// the step, then the integers (channel 0's M, then channel 1's).
void Quantize(const float* z0, const float* z1, uint32_t M, float quality, const double targets[7],
              const uint32_t widths[7], const uint32_t centres[7], int32_t combCode, float* w, int16_t* out,
              uint32_t* aOut, uint32_t* bOut) {
  const int32_t channels = z1 != nullptr ? 2 : 1;
  double energy[7];
  uint32_t start = 0;
  for (int32_t k = 0; k < 7; ++k) {
    double sum = 0.0;
    for (uint32_t i = start; i < start + widths[k]; ++i) {
      // Averaging square roots and squaring the mean keeps a few large coefficients from
      // dominating a band. In stereo both channels share the average, because they share one set
      // of codes.
      sum += std::sqrt(std::fabs(double(z0[i])));
      if (z1 != nullptr) sum += std::sqrt(std::fabs(double(z1[i])));
    }
    const double mean = widths[k] != 0 ? sum / (double(widths[k]) * channels) : 0.0;
    energy[k] = mean * mean;
    start += widths[k];
  }
  double reference = 0.0;
  // The reference is the highest band whose energy reaches 1. If none does, every level stays 0
  // and the weights are flat apart from the comb.
  for (int32_t k = 6; k >= 0; --k) {
    if (energy[k] >= 1.0) {
      reference = energy[k];
      break;
    }
  }
  uint32_t a = 0;
  double s[7];
  for (int32_t k = 0; k < 6; ++k) {
    int32_t l = 0;
    if (reference > 0.0) {
      // An energy 16 times its target share gives v = 16^0.85 = 2^3.4, so l rounds 6.8 to 7, the
      // code is 22 and the weight is 2^-3.5, about 0.088. A band with no energy gives v = 0 and
      // keeps level 0, which avoids the logarithm of zero.
      const double v = std::pow(energy[k] / reference / targets[k], 0.85);
      if (v > 0.0) l = std::clamp(RoundFloatToInt(float(2.0 * std::log2(v))), -15, 16);
    }
    a |= uint32_t(l + 15) << (5 * k);
    s[k] = 1.0 / std::exp2(double(l) / 2.0);
  }
  s[6] = 1.0;
  kel::BandWeights(w, M, s, centres);
  const uint32_t comb = uint32_t(combCode) & 3;
  a |= comb << 30;
  if (M > 15) {
    const float factor = float(double(comb + 2) / 2.0);
    for (uint32_t i = 15; i < M; i += 16) w[i] *= factor;
  }
  // Values below 1 would mostly round away, so they add nothing to the sum, yet they still count
  // in the divisor. A sparse spectrum thus gets a small q and a finer step.
  double peak = 0.0, significant = 0.0;
  for (int32_t c = 0; c < channels; ++c) {
    const float* z = c == 0 ? z0 : z1;
    for (uint32_t i = 0; i < M; ++i) {
      const double v = std::fabs(double(z[i]) * double(w[i]));
      peak = std::max(peak, v);
      if (v >= 1.0) significant += std::sqrt(v);
    }
  }
  double q = significant / (double(M) * channels);
  q *= q;
  // Dividing by 30720 aims the largest value below the 16-bit limit: a peak of 61440 asks for a
  // step of at least 2. Rounding can lower the step again, so the clamp on the output is still
  // needed.
  double b = std::max(1.0, peak / 30720.0);
  // The step grows when the loudness q exceeds the quality: q = 2 with a quality of 0.5 asks for a
  // step of 4.
  if (double(quality) < q) b = std::max(b, q / double(quality));
  // A quality of 0 (or a tiny one) would ask for an unbounded step.
  b = std::min(b, 65535.0);
  const int32_t step = std::clamp(RoundFloatToInt(float(b)), 1, 65535);
  // This cancels against inverse, so the last coefficient is rounded in units of one whatever the
  // step. It has to follow the comb and the measurements, which use the ordinary weight.
  w[M - 1] = float(step);
  const double inverse = 1.0 / double(step);
  for (int32_t c = 0; c < channels; ++c) {
    const float* z = c == 0 ? z0 : z1;
    int16_t* o = out + size_t(c) * M;
    for (uint32_t i = 0; i < M; ++i) o[i] = ClampToInt16(RoundFloatToInt(float(double(w[i]) * double(z[i]) * inverse)));
  }
  *aOut = a;
  *bOut = uint32_t(step);
}

}  // namespace

void KELEncoder::QuantizeSubBlock(const float* z, uint32_t size, float quality, int16_t* out, uint32_t* a,
                                  uint32_t* b) {
  double targets[7];
  BandTargets(targets);
  Quantize(z, nullptr, size, quality, targets, widths_, centres_, parameters_.combCode, weights_, out, a, b);
}

void KELEncoder::QuantizeStereoSubBlock(const float* z0, const float* z1, uint32_t size, float quality,
                                        int16_t* out, uint32_t* a, uint32_t* b) {
  double targets[7];
  BandTargets(targets);
  Quantize(z0, z1, size, quality, targets, widths_, centres_, parameters_.combCode, weights_, out, a, b);
}

// Finds the common direction of the channel pairs in steps of kRotationPi / 8. Each pair is first
// turned by quarter turns into the quadrant where both values are non-negative, so that opposite
// signs do not cancel in the sums. Equal sums give 45 degrees and code 2; silence gives code 0.
uint32_t KELEncoder::StereoAngleCode(const float* a, const float* b, int32_t step, uint32_t count) {
  double sa = 0.0, sb = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    double x = a[ptrdiff_t(i) * step], y = b[ptrdiff_t(i) * step];
    if (x >= 0 && y < 0) {
      const double t = x;
      x = -y, y = t;
    } else if (x < 0 && y >= 0) {
      const double t = x;
      x = y, y = -t;
    } else if (x < 0 && y < 0) {
      x = -x, y = -y;
    }
    sa += x;
    sb += y;
  }
  const double theta = std::atan2(sb, sa);
  // A full quarter turn would be code 4, which the mask folds to 0. The directions were already
  // reduced by quarter turns, so both ends of the range count as the same one.
  return uint32_t(RoundFloatToInt(float(theta * 4.0 / (kel::kRotationPi / 2.0)))) & 3;
}

void KELEncoder::Append(const int16_t* values, uint32_t count, int32_t step) {
  int16_t* d = stream_ + written_;
  for (uint32_t i = 0; i < count; ++i) d[i] = values[ptrdiff_t(i) * step];
  written_ += count;
}

// Transforms and quantizes one channel's sub-block, writes a and b, and queues the integers. For a
// half sub-block only the odd coefficients are kept, as DequantizeHalf expects, though the even
// ones still took part in choosing the codes.
int32_t KELEncoder::EncodeSubBlock(ZAFTUEncodeContext* context, float* input, float* history, float quality,
                                   bool half) {
  uint32_t a, b;
  TransformChannel(input, history, lapped_);
  QuantizeSubBlock(lapped_, size_, quality, quantized_, &a, &b);
  const int32_t failed = context->PutBits(a, 32) | context->PutBits(b << 16, 16);
  if (half) {
    Append(quantized_ + 1, size_ / 2, 2);
  } else {
    Append(quantized_, size_, 1);
  }
  return failed;
}

int32_t KELEncoder::EncodeSeparate(ZAFTUEncodeContext* context, uint32_t samples, const int16_t* input) {
  const uint32_t n = info_.channelCount, N = frameLength_, D = info_.subbandDegree;
  const uint32_t frames = (samples + N - 1) / N;
  const float base = float(parameters_.quality);
  int32_t failed = context->PutBits(0, 1);
  int32_t previous[2] = {-1, -1};
  // Ends a channel's run by pushing silence through at the old size, which brings out what history
  // still holds. zeros_ is cleared on each use because it is handed on as a writable input.
  auto close = [&](uint32_t j) {
    failed |= UseDegree(D - uint32_t(previous[j]));
    std::memset(zeros_, 0, sizeof(float) * size_);
    failed |= EncodeSubBlock(context, zeros_, history_ + size_t(j) * N, base, true);
  };
  for (uint32_t i = 0; i < frames && failed == 0; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      float* f = frame_ + size_t(j) * N;
      LoadFrame(input, samples, i, j, f);
      const uint32_t m = DetectTransient(f);
      float quality = base;
      // A split frame gets a slightly higher quality and so finer steps: two rounds multiply it by
      // about 1.129.
      for (uint32_t r = 0; r < m; ++r) quality *= 1.0625f;
      // Values are shifted to the top of the 32-bit word for PutBits, so a 2-bit code moves up by
      // 30 and a 16-bit step by 16.
      failed |= context->PutBits(m << 30, 2);
      bool opening = false;
      if (int32_t(m) != previous[j]) {
        // Closing switches to the previous degree, so it must finish before UseDegree selects the
        // new one below.
        if (i > 0) close(j);
        previous[j] = int32_t(m);
        opening = true;
      }
      failed |= UseDegree(D - m);
      if (failed != 0) break;
      float* history = history_ + size_t(j) * N;
      for (uint32_t k = 0; k < (1u << m); ++k) {
        const bool open = opening && k == 0;
        // Clearing the history cuts the tie to the run before, and to the block before, since
        // every block begins with an opening sub-block.
        if (open) std::memset(history, 0, sizeof(float) * size_);
        failed |= EncodeSubBlock(context, f + size_t(k) * size_, history, quality, open);
      }
    }
  }
  if (frames > 0) {
    for (uint32_t j = 0; j < n; ++j) close(j);
  }
  failed |= context->PutBits(0, 1);
  if (failed != 0) return 1;
  return WritePayload(context, N, n * frames);
}

// kind is 0 for opening, 1 for full and 2 for closing; the last ignores its inputs and may be
// given null. Both channels share one pair of codes, so they are rotated first and quantized
// together.
int32_t KELEncoder::EncodeStereoSubBlock(ZAFTUEncodeContext* context, float* input0, float* input1, float quality,
                                         int32_t kind) {
  const uint32_t M = size_, N = frameLength_, half = M / 2;
  float* h0 = history_;
  float* h1 = history_ + N;
  float* z0 = lapped_;
  float* z1 = lapped_ + M;
  if (kind == 0) {
    std::memset(h0, 0, sizeof(float) * M);
    std::memset(h1, 0, sizeof(float) * M);
  } else if (kind == 2) {
    std::memset(zeros_, 0, sizeof(float) * 2 * M);
    input0 = zeros_;
    input1 = zeros_ + M;
  }
  TransformChannel(input0, h0, z0);
  TransformChannel(input1, h1, z1);
  int32_t failed = 0;
  if (kind == 1) {
    // Even and odd coefficients may lean in different directions, so each set gets its own angle.
    // The angles are measured before either rotation changes z0 and z1.
    const uint32_t even = StereoAngleCode(z0, z1, 2, half);
    const uint32_t odd = StereoAngleCode(z0 + 1, z1 + 1, 2, half);
    const double te = -double(even) * kel::kRotationPi / 8.0, to = -double(odd) * kel::kRotationPi / 8.0;
    RotatePairs(z0, z1, float(std::sin(te)), float(std::cos(te)), 2, half);
    RotatePairs(z0 + 1, z1 + 1, float(std::sin(to)), float(std::cos(to)), 2, half);
    failed |= context->PutBits((even * 4 + odd) << 28, 4);
  } else {
    const uint32_t code = StereoAngleCode(z0 + 1, z1 + 1, 2, half);
    const double t = -double(code) * kel::kRotationPi / 8.0;
    RotatePairs(z0 + 1, z1 + 1, float(std::sin(t)), float(std::cos(t)), 2, half);
    // The even entries are neither rotated nor sent. Overwriting them with their odd neighbours
    // lets the energies and the step be measured from the coefficients that really go out.
    for (uint32_t k = 0; k < M; k += 2) {
      z0[k] = z0[k + 1];
      z1[k] = z1[k + 1];
    }
    failed |= context->PutBits(code << 30, 2);
  }
  uint32_t a, b;
  QuantizeStereoSubBlock(z0, z1, M, quality, quantized_, &a, &b);
  failed |= context->PutBits(a, 32) | context->PutBits(b << 16, 16);
  if (kind == 1) {
    Append(quantized_, 2 * M, 1);
  } else {
    Append(quantized_ + 1, half, 2);
    // Channel 0's half comes first and channel 1's follows, the order in which the decoder moves
    // its cursor.
    Append(quantized_ + M + 1, half, 2);
  }
  return failed;
}

int32_t KELEncoder::EncodeRotated(ZAFTUEncodeContext* context, uint32_t samples, const int16_t* input) {
  const uint32_t N = frameLength_, D = info_.subbandDegree;
  const uint32_t frames = (samples + N - 1) / N;
  const float base = float(parameters_.quality);
  int32_t failed = context->PutBits(0, 1);
  int32_t previous = -1;
  for (uint32_t i = 0; i < frames && failed == 0; ++i) {
    float* f0 = frame_;
    float* f1 = frame_ + N;
    LoadFrame(input, samples, i, 0, f0);
    LoadFrame(input, samples, i, 1, f1);
    // Both channels must use one transform size to be rotated against each other, so a sudden rise
    // in either splits both.
    const uint32_t m = std::max(DetectTransient(f0), DetectTransient(f1));
    float quality = base;
    for (uint32_t r = 0; r < m; ++r) quality *= 1.0625f;
    failed |= context->PutBits(m << 30, 2);
    bool opening = false;
    if (int32_t(m) != previous) {
      if (i > 0) {
        failed |= UseDegree(D - uint32_t(previous));
        failed |= EncodeStereoSubBlock(context, nullptr, nullptr, base, 2);
      }
      previous = int32_t(m);
      opening = true;
    }
    failed |= UseDegree(D - m);
    if (failed != 0) break;
    for (uint32_t k = 0; k < (1u << m); ++k) {
      failed |= EncodeStereoSubBlock(context, f0 + size_t(k) * size_, f1 + size_t(k) * size_, quality,
                                     opening && k == 0 ? 0 : 1);
    }
  }
  if (frames > 0) {
    failed |= UseDegree(D - uint32_t(previous));
    failed |= EncodeStereoSubBlock(context, nullptr, nullptr, base, 2);
  }
  failed |= context->PutBits(0, 1);
  if (failed != 0) return 1;
  return WritePayload(context, 2 * N, frames);
}

// Expects stream_ to hold exactly unit * groups values. The arithmetic coder takes them as words
// and ends with its own call; the Huffman path transposes them into planes, so that bytes of the
// same index k in all groups become neighbours.
int32_t KELEncoder::WritePayload(ZAFTUEncodeContext* context, uint32_t unit, uint32_t groups) {
  const uint32_t total = unit * groups;
  if (info_.architecture == kel::kArithmeticArchitecture) {
    if (context->EncodeArithmeticWords(stream_, total) < total) return 1;
    return context->FinishArithmeticCode() != 0 ? 1 : 0;
  }
  uint8_t* high = planes_;
  uint8_t* low = planes_ + total;
  for (uint32_t m = 0; m < groups; ++m) {
    const int16_t* v = stream_ + size_t(m) * unit;
    for (uint32_t k = 0; k < unit; ++k) SplitWord(v[k], &high[size_t(k) * groups + m], &low[size_t(k) * groups + m]);
  }
  if (total != 0 && context->EncodeBytes(planes_, 2 * total) < 2 * total) return 1;
  return context->FlushBits() != 0 ? 1 : 0;
}

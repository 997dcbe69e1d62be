/*
 * Converts PCM between formats, mixes it into a buffer at a volume, writes silence and changes the
 * volume of sound already mixed in. Conversion runs through 16-bit stereo: Expand widens the
 * source, Resample changes the rate if needed, and Shrink narrows the result. Mixing turns float
 * volumes into integer factors, lets the SSE2 loop take groups of eight 16-bit samples when asked
 * to, and leaves the rest to the plain loop. AdjustMixedVolume builds on the same mixer, since a
 * negative volume takes a sound out again. Formats that cannot be handled return 3.
 */
#include "media/sound/SoundKernels.h"

#include <emmintrin.h>

#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/Processor.h"

namespace {

bool Supported(const WAVEFORMATEX* f) {
  return f != nullptr && (f->nChannels == 1 || f->nChannels == 2) && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16);
}

inline uint32_t BlockAlign(const WAVEFORMATEX* f) { return uint32_t(f->nChannels) * f->wBitsPerSample / 8; }

inline int16_t Load16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, int32_t v) {
  const int16_t s = int16_t(v);
  std::memcpy(p, &s, 2);
}
inline int32_t Saturate16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

inline uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float BitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// The float rounded to 3 fraction bits, half up, on its bits.
inline float RoundVolume(float f) { return BitsFloat((FloatBits(f) + 0x80000u) & ~0xFFFFFu); }

// Temporary 16-bit stereo frames on the global heap.
struct Frames {
  // A frame takes 4 bytes; the 16 spare bytes give room for the extra frame that Expand writes
  // past the end. data is null when the allocation fails, so it must be tested before use.
  explicit Frames(size_t count) : data(static_cast<int16_t*>(GlobalAllocate(count * 4 + 16))) {}
  ~Frames() { GlobalFree(data); }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;
  int16_t* data;
};

// Source frames to 16-bit stereo, one frame past the end repeating the last.
void Expand(const WAVEFORMATEX* f, const uint8_t* in, uint32_t m, int16_t* out) {
  if (f->wBitsPerSample == 8) {
    if (f->nChannels == 1) {
      // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
      // 32512.
      for (uint32_t i = 0; i < m; ++i) out[2 * i] = out[2 * i + 1] = int16_t((int32_t(in[i]) - 128) * 256);
    } else {
      for (uint32_t i = 0; i < 2 * m; ++i) out[i] = int16_t((int32_t(in[i]) - 128) * 256);
    }
  } else if (f->nChannels == 1) {
    for (uint32_t i = 0; i < m; ++i) out[2 * i] = out[2 * i + 1] = Load16(in + 2 * size_t(i));
  } else {
    std::memcpy(out, in, size_t(m) * 4);
  }
  // Resample interpolates towards the following frame, so the last real frame needs a neighbour.
  // This reads frame m - 1 and so needs m of at least 1, which ConvertSampleCount gives for any n
  // above 0.
  out[2 * size_t(m)] = out[2 * size_t(m) - 2];
  out[2 * size_t(m) + 1] = out[2 * size_t(m) - 1];
}

// The rate of m source frames (with one more past the end) changed into n frames.
void Resample(const int16_t* in, uint32_t sourceRate, uint32_t destinationRate, uint32_t m, uint32_t n, int16_t* out) {
  uint64_t lower = sourceRate < destinationRate ? sourceRate : destinationRate;
  const uint64_t higher = sourceRate < destinationRate ? destinationRate : sourceRate;
  uint32_t k = 0;
  // Looks for a ratio that is a power of two: 11025 to 44100 ends equal with k = 2, while 44100 to
  // 48000 jumps past to 88200 and takes the general path. Equal rates must not get here, as the
  // shifts by k - 1 below need k to be at least 1.
  while (lower < higher) {
    lower *= 2;
    ++k;
  }
  if (lower == higher && k < 31) {
    const uint32_t group = 1u << k;
    if (sourceRate > destinationRate) {
      for (uint32_t j = 0; j < n; ++j) {
        int32_t left = 0, right = 0;
        const int16_t* p = in + 2 * (size_t(j) * group);
        for (uint32_t i = 0; i < group; ++i) {
          left += p[2 * i];
          right += p[2 * i + 1];
        }
        // The average of the group, rounded down: a sum of -3 over two frames gives -2.
        out[2 * j] = int16_t(left >> k);
        out[2 * j + 1] = int16_t(right >> k);
      }
      return;
    }
    // One group of `group` frames per source frame, for n / group source frames; the last group,
    // when n is a whole number of groups, keeps the step of the group before.
    const uint32_t groups = n >> k;
    // The last group has no real next frame, and the repeated one would flatten it. Doubling the
    // frames 0 and 100 to four gives 0, 50, 100, 150. With a single group the step is still 0, so
    // the frame is just held.
    const bool lastKeepsStep = (n & (group - 1)) == 0;
    int32_t stepLeft = 0, stepRight = 0;
    int16_t* o = out;
    for (uint32_t g = 0; g < groups; ++g) {
      const int16_t* a = in + 2 * size_t(g);
      const int32_t left = a[0], right = a[1];
      if (!(lastKeepsStep && g + 1 == groups)) {
        const int32_t diffLeft = int32_t(a[2]) - left, diffRight = int32_t(a[3]) - right;
        // The shift rounds down, and the correction below then rounds a negative step to the
        // nearest: for k = 2, a difference of -5 gives -2 and then -1, while -7 stays at -2.
        stepLeft = diffLeft >> k;
        stepRight = diffRight >> k;
        // A negative step takes back the last bit shifted out.
        if (stepLeft < 0) stepLeft += (diffLeft >> (k - 1)) & 1;
        if (stepRight < 0) stepRight += (diffRight >> (k - 1)) & 1;
      }
      int32_t l = left, r = right;
      o[0] = int16_t(l);
      o[1] = int16_t(r);
      for (uint32_t i = 1; i < group; ++i) {
        // A kept step can leave the 16-bit range: after 32000 and 32700 with k = 1, the last frame
        // would be 33050 and is held at 32767.
        l = Saturate16(l + stepLeft);
        r = Saturate16(r + stepRight);
        o[2 * i] = int16_t(l);
        o[2 * i + 1] = int16_t(r);
      }
      o += 2 * size_t(group);
    }
    const int16_t* reached = in + 2 * size_t(groups);
    // Frames beyond the last whole group hold the source frame reached: n = 5 with k = 1 makes two
    // groups, and frame 4 repeats source frame 2.
    for (uint32_t j = groups << k; j < n; ++j, o += 2) {
      o[0] = reached[0];
      o[1] = reached[1];
    }
    return;
  }
  // A step in source frames with 16 fraction bits, rounded down: 147 frames into 160 give 60211.
  // The position therefore stays below m, and interpolation reads at most the extra frame m.
  const uint64_t step = (uint64_t(m) << 16) / n;
  uint64_t position = 0;
  for (uint32_t j = 0; j < n; ++j, position += step) {
    const size_t i = size_t(position >> 16);
    const int32_t f = int32_t(position & 0xFFFF);
    const int16_t* a = in + 2 * i;
    if (f == 0) {
      out[2 * j] = a[0];
      out[2 * j + 1] = a[1];
    } else {
      // Only 12 bits of the fraction are used, because the full 16 times a difference of up to
      // 65535 would overflow 32 bits.
      for (int c = 0; c < 2; ++c) out[2 * j + c] = int16_t(a[c] + (((f >> 4) * (int32_t(a[2 + c]) - a[c])) >> 12));
    }
  }
}

void Shrink(const WAVEFORMATEX* f, const int16_t* in, uint32_t n, uint8_t* out) {
  if (f->wBitsPerSample == 16) {
    if (f->nChannels == 2) {
      std::memcpy(out, in, size_t(n) * 4);
    } else {
      for (uint32_t i = 0; i < n; ++i) Store16(out + 2 * size_t(i), (int32_t(in[2 * i]) + in[2 * i + 1]) >> 1);
    }
  } else if (f->nChannels == 2) {
    for (uint32_t i = 0; i < 2 * n; ++i) out[i] = uint8_t((in[i] >> 8) + 128);
  } else {
    // One shift both halves the sum and drops the low 8 bits: 256 and 512 add up to 768, which
    // gives 1 and is stored as 129.
    for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(((int32_t(in[2 * i]) + in[2 * i + 1]) >> 9) + 128);
  }
}

// The factors of the first one or two volumes; false when all are 0.
bool Factors(const WAVEFORMATEX* f, const float* volume, int32_t factor[2]) {
  // For mono only volume[0] is read, and its factor fills both places.
  factor[0] = VolumeFactor(volume[0]);
  factor[1] = f->nChannels == 2 ? VolumeFactor(volume[1]) : factor[0];
  return factor[0] != 0 || (f->nChannels == 2 && factor[1] != 0);
}

void Mix8(uint8_t* buffer, const uint8_t* source, uint32_t samples, uint32_t channels, const int32_t factor[2]) {
  for (uint32_t i = 0; i < samples; ++i) {
    const int32_t f = channels == 2 ? factor[i & 1] : factor[0];
    // The source is centred on 0 before scaling: 192 at factor 32768 adds 32. The buffer keeps its
    // offset of 128, so the sum is clamped to 0..255.
    const int32_t v = int32_t(buffer[i]) + (((int32_t(source[i]) - 128) * f) >> 16);
    buffer[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// 16-bit samples from `first` on, plain formulas.
void Mix16Plain(uint8_t* buffer, const uint8_t* source, uint32_t first, uint32_t samples, uint32_t channels,
                const int32_t factor[2]) {
  if (channels == 1) {
    // Halving the factor and shifting by 15 keeps the product in 32 bits; -32768 times -65536
    // would not fit. The stereo branch below halves the sample instead, for the same reason.
    const int32_t half = factor[0] >> 1;
    for (uint32_t i = first; i < samples; ++i)
      Store16(buffer + 2 * size_t(i), Saturate16(Load16(buffer + 2 * size_t(i)) + ((Load16(source + 2 * size_t(i)) * half) >> 15)));
  } else if (factor[0] >= 0xFFF0 && factor[1] >= 0xFFF0) {
    // Factors from 0xFFF0 up count as full volume, and the samples are added unscaled.
    for (uint32_t i = first; i < samples; ++i)
      Store16(buffer + 2 * size_t(i), Saturate16(Load16(buffer + 2 * size_t(i)) + Load16(source + 2 * size_t(i))));
  } else {
    for (uint32_t i = first; i < samples; ++i) {
      const int32_t s = Load16(source + 2 * size_t(i)) >> 1;
      Store16(buffer + 2 * size_t(i), Saturate16(Load16(buffer + 2 * size_t(i)) + ((s * factor[i & 1]) >> 15)));
    }
  }
}

int32_t Mix(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count, bool vector) {
  if (!Supported(format)) return 3;
  if (count == 0) return 0;
  int32_t factor[2];
  // With all factors 0 the buffer is left untouched, and that counts as success.
  if (!Factors(format, volume, factor)) return 0;
  auto* b = static_cast<uint8_t*>(buffer);
  const auto* s = static_cast<const uint8_t*>(source);
  const uint32_t channels = format->nChannels;
  const uint32_t samples = count * channels;
  if (format->wBitsPerSample == 8) {
    Mix8(b, s, samples, channels, factor);
    return 0;
  }
  uint32_t done = 0;
  if (vector) {
    const uint32_t whole = samples & ~7u;
    if (channels == 2 && factor[0] >= 0xFFF0 && factor[1] >= 0xFFF0) {
      for (; done < whole; done += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * size_t(done)));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * size_t(done)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * size_t(done)), _mm_adds_epi16(x, y));
      }
    } else {
      // A full factor of 65536 does not fit 16 bits, but a quarter of it, 16384, does. The high
      // half of the product is then doubled twice: 1000 at factor 32768 gives 125, then 500. The
      // two lowest bits are lost on the way, so 1003 also gives 500 where the plain mono loop
      // gives 501.
      const int16_t left = int16_t(factor[0] >> 2);
      const int16_t right = int16_t((channels == 2 ? factor[1] : factor[0]) >> 2);
      const __m128i f = _mm_setr_epi16(left, right, left, right, left, right, left, right);
      for (; done < whole; done += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * size_t(done)));
        __m128i p = _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * size_t(done))), f);
        // Doubling saturates because -32768 at factor -65536 comes to 32768, one too many for 16
        // bits.
        p = _mm_adds_epi16(p, p);
        p = _mm_adds_epi16(p, p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * size_t(done)), _mm_adds_epi16(x, p));
      }
    }
  }
  // Starts at a multiple of 8, so the odd and even samples still match the right and left factors.
  Mix16Plain(b, s, done, samples, channels, factor);
  return 0;
}

}  // namespace

int32_t VolumeFactor(float volume) {
  const uint32_t bits = FloatBits(volume);
  if ((bits & 0x7FFFFFFFu) == 0) return 0;
  // Restores the hidden leading bit and rounds to 3 fraction bits, so volumes fall on coarse
  // steps: 0.7 is 1.4 * 2^-1, becomes 1.375 * 2^-1 and ends as factor 45056.
  const uint32_t mantissa = (((bits & 0x7FFFFFu) | 0x800000u) + 0x80000u) & ~0xFFFFFu;
  const uint32_t exponent = (bits >> 23) & 0xFF;
  int32_t factor;
  if (exponent >= 134) {
    factor = 65536;
  } else {
    // For 1.0 the exponent is 127 and the shift 7, which gives 65536; 0.5 shifts by 8 and gives
    // 32768. Louder volumes are capped at 65536, and shifts of 32 or more, undefined in C++, give
    // 0.
    const uint32_t shift = 134 - exponent;
    const uint32_t v = shift >= 32 ? 0 : mantissa >> shift;
    factor = v > 65536 ? 65536 : int32_t(v);
  }
  return (bits & 0x80000000u) != 0 ? -factor : factor;
}

uint32_t ConvertSampleCount(const WAVEFORMATEX* destination, const WAVEFORMATEX* source, uint32_t count, int32_t direction) {
  if (count == 0) return 0;
  const uint64_t from = direction == 0 ? destination->nSamplesPerSec : source->nSamplesPerSec;
  const uint64_t to = direction == 0 ? source->nSamplesPerSec : destination->nSamplesPerSec;
  if (from == 0) return 1;
  const uint64_t product = uint64_t(count) * to;
  // Direction 0 asks how many source frames are needed and rounds up; the other asks how many
  // destination frames result and rounds down. From 44100 Hz to 48000 Hz, 100 destination frames
  // need 92 source frames, and 92 source frames give 100.
  const uint32_t result = uint32_t(direction == 0 ? (product + from - 1) / from : product / from);
  return result != 0 ? result : 1;
}

int32_t ConvertPcmFormat(const WAVEFORMATEX* destination, void* destinationData, const WAVEFORMATEX* source,
                         const void* sourceData, uint32_t n) {
  if (!Supported(destination) || !Supported(source) || destination->nSamplesPerSec == 0 || source->nSamplesPerSec == 0)
    return 3;
  if (n == 0) return 0;
  auto* out = static_cast<uint8_t*>(destinationData);
  const auto* in = static_cast<const uint8_t*>(sourceData);
  if (destination->nChannels == source->nChannels && destination->wBitsPerSample == source->wBitsPerSample &&
      destination->nSamplesPerSec == source->nSamplesPerSec) {
    std::memcpy(out, in, size_t(n) * BlockAlign(destination));
    return 0;
  }
  // sourceData must hold this many frames; ReadPcm and ReadCompressed cut n with FitFrames to make
  // sure of it.
  const uint32_t m = ConvertSampleCount(destination, source, n, 0);
  Frames expanded(m);
  if (expanded.data == nullptr) {
    // Without memory the frames turn silent and the call still returns 0, so the caller's frame
    // count stays valid.
    FillSilence(destination, out, n);
    return 0;
  }
  Expand(source, in, m, expanded.data);
  if (destination->nSamplesPerSec == source->nSamplesPerSec) {
    Shrink(destination, expanded.data, n, out);
    return 0;
  }
  Frames resampled(n);
  if (resampled.data == nullptr) {
    FillSilence(destination, out, n);
    return 0;
  }
  Resample(expanded.data, source->nSamplesPerSec, destination->nSamplesPerSec, m, n, resampled.data);
  Shrink(destination, resampled.data, n, out);
  return 0;
}

int32_t MixSamplesPlain(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count) {
  return Mix(format, buffer, source, volume, count, false);
}

int32_t MixSamplesSse2(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count) {
  return Mix(format, buffer, source, volume, count, true);
}

int32_t MixSamples(const WAVEFORMATEX* format, void* buffer, const void* source, const float* volume, uint32_t count) {
  return Mix(format, buffer, source, volume, count, (ProcessorFlags & PROCESSOR_MMX) != 0);
}

int32_t FillSilence(const WAVEFORMATEX* format, void* buffer, uint32_t count) {
  if (format == nullptr) return 3;
  const size_t samples = size_t(count) * format->nChannels;
  if (format->wBitsPerSample == 8) {
    // Unsigned 8-bit sound rests at 0x80, not at 0.
    std::memset(buffer, 0x80, samples);
  } else if (format->wBitsPerSample == 16) {
    std::memset(buffer, 0, samples * 2);
  } else {
    return 3;
  }
  return 0;
}

int32_t AdjustMixedVolume(const WAVEFORMATEX* format, void* buffer, const void* source, const float* newVolume,
                          const float* oldVolume, uint32_t count) {
  if (format == nullptr || (format->nChannels != 1 && format->nChannels != 2)) return 3;
  const uint32_t channels = format->nChannels;
  float now[2], before[2], difference[2];
  bool same = true;
  for (uint32_t c = 0; c < channels; ++c) {
    // Rounds the way VolumeFactor does, so a change too small to alter the factor ends below
    // without touching the buffer: 0.5 to 0.51 is no change.
    now[c] = RoundVolume(newVolume[c]);
    before[c] = RoundVolume(oldVolume[c]);
    same = same && now[c] == before[c];
  }
  if (same) return 0;
  bool exact = true;
  for (uint32_t c = 0; c < channels; ++c) {
    difference[c] = now[c] - before[c];
    // The difference can be mixed in one pass only if VolumeFactor would not round it again. From
    // 0.5 to 0.75 it is 0.25 and exact; from 1.0 to 0.1, rounded to 0.1015625, it is -0.8984375
    // and needs more than 3 fraction bits.
    exact = exact && (FloatBits(difference[c]) & 0xFFFFFu) == 0;
  }
  if (exact && difference[0] != 0.0f) return MixSamples(format, buffer, source, difference, count);
  float removed[2];
  for (uint32_t c = 0; c < channels; ++c) removed[c] = BitsFloat(FloatBits(before[c]) ^ 0x80000000u);
  // The old share is taken out before the new one goes in; the other order would briefly hold both
  // and could clip.
  MixSamples(format, buffer, source, removed, count);
  return MixSamples(format, buffer, source, now, count);
}

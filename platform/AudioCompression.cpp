// The decoders behind the conversion streams.
//
// IMA ADPCM block, per channel a 4-byte head {s16 first sample, u8 step index, u8 0}, then groups of
// 4 bytes per channel in turn, each holding 8 samples of that channel as nibbles, low nibble first.
// Samples per block = (block align - 4 x channels) x 8 / (4 x channels) + 1.
//
// Microsoft ADPCM block: a head of one predictor index per channel, then per channel an s16 delta,
// an s16 sample 1 and an s16 sample 2 (each field for all channels before the next field); sample 2
// and then sample 1 are the block's first two frames. Then one nibble per sample, high nibble first,
// channels interleaved. The format extension holds {u16 samples per block, u16 coefficient count,
// coefficient pairs of s16}. Samples per block = (block align - 7 x channels) x 2 / channels + 2.
//
// A-law and mu-law: one byte per sample, the G.711 expansions to 16 bits.
#include "platform/AudioCompression.h"

#include <cstring>
#include <new>

namespace platform {
namespace detail {

struct AcmStream {
  uint16_t tag;
  uint32_t channels;
  uint32_t blockAlign;       // compressed bytes per block
  uint32_t samplesPerBlock;  // frames per block
  int16_t coefficients[2 * 256];
  uint32_t coefficientCount;
};

}  // namespace detail

namespace {

using detail::AcmStream;

constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kImaIndexSteps[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int32_t kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

inline int16_t Load16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
inline void Store16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint32_t(v) >> 8);
}
inline int32_t Clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

int32_t ALawToLinear(uint8_t a) {
  a ^= 0x55;
  int32_t t = (a & 0x0F) << 4;
  const int32_t segment = (a & 0x70) >> 4;
  if (segment == 0)
    t += 8;
  else if (segment == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (segment - 1);
  return (a & 0x80) != 0 ? t : -t;
}

int32_t MuLawToLinear(uint8_t u) {
  u = uint8_t(~u);
  int32_t t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}

// Frames a block of `bytes` bytes (a whole block or a short last one) holds.
uint32_t FramesInBlock(const AcmStream& s, uint32_t bytes) {
  if (bytes >= s.blockAlign) return s.samplesPerBlock;
  if (s.tag == WAVE_FORMAT_IMA_ADPCM) {
    if (bytes < 4 * s.channels) return 0;
    return 1 + (bytes - 4 * s.channels) / (4 * s.channels) * 8;
  }
  if (bytes < 7 * s.channels) return 0;
  uint32_t frames = 2 + (bytes - 7 * s.channels) * 2 / s.channels;
  return frames < s.samplesPerBlock ? frames : s.samplesPerBlock;
}

// Decodes the first `frames` frames of a block into interleaved 16-bit PCM.
void DecodeImaBlock(const AcmStream& s, const uint8_t* in, uint32_t frames, uint8_t* out) {
  const uint32_t ch = s.channels;
  for (uint32_t c = 0; c < ch; ++c) {
    const uint8_t* head = in + 4 * c;
    int32_t sample = Load16(head);
    int32_t index = head[2] > 88 ? 88 : head[2];
    Store16(out + 2 * c, sample);
    // Samples 1.. of this channel: groups of 4 bytes, channel c's group at 4 x (group x ch + c).
    for (uint32_t k = 1; k < frames; ++k) {
      const uint32_t nibbleIndex = k - 1;
      const uint32_t group = nibbleIndex / 8;
      const uint32_t within = nibbleIndex % 8;
      const uint8_t byte = in[4 * ch + 4 * (group * ch + c) + within / 2];
      const uint32_t nibble = (within & 1) != 0 ? byte >> 4 : byte & 0x0F;
      const int32_t step = kImaSteps[index];
      int32_t diff = step >> 3;
      if (nibble & 4) diff += step;
      if (nibble & 2) diff += step >> 1;
      if (nibble & 1) diff += step >> 2;
      sample = Clamp16((nibble & 8) != 0 ? sample - diff : sample + diff);
      index += kImaIndexSteps[nibble];
      index = index < 0 ? 0 : (index > 88 ? 88 : index);
      Store16(out + 2 * (size_t(k) * ch + c), sample);
    }
  }
}

void DecodeMsBlock(const AcmStream& s, const uint8_t* in, uint32_t frames, uint8_t* out) {
  const uint32_t ch = s.channels;
  int32_t coef1[2], coef2[2], delta[2], sample1[2], sample2[2];
  for (uint32_t c = 0; c < ch; ++c) {
    uint32_t predictor = in[c];
    // A predictor outside the table decodes the block as silence rather than from foreign memory.
    if (predictor >= s.coefficientCount) {
      std::memset(out, 0, size_t(frames) * ch * 2);
      return;
    }
    coef1[c] = s.coefficients[2 * predictor];
    coef2[c] = s.coefficients[2 * predictor + 1];
    delta[c] = Load16(in + ch + 2 * c);
    sample1[c] = Load16(in + 3 * ch + 2 * c);
    sample2[c] = Load16(in + 5 * ch + 2 * c);
  }
  for (uint32_t c = 0; c < ch && frames > 0; ++c) Store16(out + 2 * c, sample2[c]);
  for (uint32_t c = 0; c < ch && frames > 1; ++c) Store16(out + 2 * (ch + c), sample1[c]);
  const uint8_t* data = in + 7 * ch;
  for (uint32_t i = 0; i + 2 * ch < size_t(frames) * ch; ++i) {
    const uint32_t c = i % ch;
    const uint32_t nibble = (i & 1) == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F;
    const int32_t signedNibble = nibble >= 8 ? int32_t(nibble) - 16 : int32_t(nibble);
    const int32_t predicted = (sample1[c] * coef1[c] + sample2[c] * coef2[c]) >> 8;
    const int32_t value = Clamp16(predicted + signedNibble * delta[c]);
    sample2[c] = sample1[c];
    sample1[c] = value;
    delta[c] = (kMsAdaptation[nibble] * delta[c]) >> 8;
    if (delta[c] < 16) delta[c] = 16;
    Store16(out + 2 * (size_t(2 * ch) + i), value);
  }
}

// The source format's fields, checked; false when no stream can decode it.
bool DescribeSource(const WAVEFORMATEX* f, AcmStream* s) {
  if (f->nChannels < 1 || f->nChannels > 2 || f->nSamplesPerSec == 0) return false;
  const auto* extra = reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
  s->tag = f->wFormatTag;
  s->channels = f->nChannels;
  s->blockAlign = f->nBlockAlign;
  switch (f->wFormatTag) {
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      if (f->wBitsPerSample != 8 || f->nBlockAlign != f->nChannels) return false;
      s->samplesPerBlock = 1;
      return true;
    case WAVE_FORMAT_IMA_ADPCM: {
      const uint32_t group = 4 * s->channels;
      if (f->wBitsPerSample != 4 || f->cbSize < 2 || s->blockAlign <= group || s->blockAlign % group != 0) return false;
      s->samplesPerBlock = (s->blockAlign - group) * 8 / group + 1;
      return uint32_t(uint16_t(extra[0] | extra[1] << 8)) == s->samplesPerBlock;
    }
    case WAVE_FORMAT_ADPCM: {
      const uint32_t head = 7 * s->channels;
      if (f->wBitsPerSample != 4 || f->cbSize < 4 || s->blockAlign < head) return false;
      s->samplesPerBlock = (s->blockAlign - head) * 2 / s->channels + 2;
      const uint32_t stated = uint16_t(extra[0] | extra[1] << 8);
      const uint32_t count = uint16_t(extra[2] | extra[3] << 8);
      if (stated != s->samplesPerBlock || count < 7 || count > 256 || 4 + 4 * count > f->cbSize) return false;
      s->coefficientCount = count;
      for (uint32_t i = 0; i < 2 * count; ++i) s->coefficients[i] = Load16(extra + 4 + 2 * i);
      return true;
    }
    default:
      return false;
  }
}

inline uint32_t CeilDiv(uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); }

}  // namespace

uint32_t acmStreamOpen(HACMSTREAM* out, const WAVEFORMATEX* source, const WAVEFORMATEX* destination, uint32_t flags) {
  if (out != nullptr) *out = nullptr;
  if (source == nullptr || destination == nullptr) return MMSYSERR_INVALPARAM;
  AcmStream description{};
  if (!DescribeSource(source, &description)) return ACMERR_NOTPOSSIBLE;
  if (destination->wFormatTag != WAVE_FORMAT_PCM || destination->wBitsPerSample != 16 ||
      destination->nChannels != source->nChannels || destination->nSamplesPerSec != source->nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_STREAMOPENF_QUERY) != 0) return MMSYSERR_NOERROR;
  if (out == nullptr) return MMSYSERR_INVALPARAM;
  auto* stream = new (std::nothrow) AcmStream(description);
  if (stream == nullptr) return MMSYSERR_ERROR;
  *out = stream;
  return MMSYSERR_NOERROR;
}

uint32_t acmStreamClose(HACMSTREAM stream, uint32_t) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  delete stream;
  return MMSYSERR_NOERROR;
}

uint32_t acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (output == nullptr) return MMSYSERR_INVALPARAM;
  const AcmStream& s = *stream;
  const uint64_t frameBytes = uint64_t(s.channels) * 2;
  uint64_t answer;
  if ((flags & ACM_STREAMSIZEF_DESTINATION) != 0) {
    const uint64_t frames = (uint64_t(input) + frameBytes - 1) / frameBytes;
    answer = (frames + s.samplesPerBlock - 1) / s.samplesPerBlock * s.blockAlign;
  } else {
    const uint64_t blocks = (uint64_t(input) + s.blockAlign - 1) / s.blockAlign;
    answer = blocks * s.samplesPerBlock * frameBytes;
  }
  if (answer > 0xFFFFFFFFu) return MMSYSERR_INVALPARAM;
  *output = uint32_t(answer);
  return MMSYSERR_NOERROR;
}

uint32_t acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER) || header->pbSrc == nullptr ||
      header->pbDst == nullptr)
    return MMSYSERR_INVALPARAM;
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

uint32_t acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || (header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0) return ACMERR_UNPREPARED;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

uint32_t acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0) return ACMERR_UNPREPARED;
  const AcmStream& s = *stream;
  const uint32_t frameBytes = s.channels * 2;
  const uint8_t* in = header->pbSrc;
  uint8_t* out = header->pbDst;
  uint32_t inLeft = header->cbSrcLength;
  uint32_t outLeft = header->cbDstLength;
  uint32_t used = 0, made = 0;
  if (s.tag == WAVE_FORMAT_ALAW || s.tag == WAVE_FORMAT_MULAW) {
    uint32_t frames = inLeft / s.channels;
    if (frames > outLeft / frameBytes) frames = outLeft / frameBytes;
    const uint32_t samples = frames * s.channels;
    for (uint32_t i = 0; i < samples; ++i)
      Store16(out + 2 * size_t(i), s.tag == WAVE_FORMAT_ALAW ? ALawToLinear(in[i]) : MuLawToLinear(in[i]));
    used = samples;
    made = samples * 2;
    // At the end, a byte short of a frame is taken and gives nothing.
    if ((flags & ACM_STREAMCONVERTF_END) != 0 && frames == inLeft / s.channels) used = inLeft;
  } else {
    while (inLeft != 0) {
      const bool whole = inLeft >= s.blockAlign;
      if (!whole && (flags & ACM_STREAMCONVERTF_END) == 0) break;
      const uint32_t bytes = whole ? s.blockAlign : inLeft;
      const uint32_t frames = FramesInBlock(s, bytes);
      if (size_t(frames) * frameBytes > outLeft) break;
      if (frames != 0) {
        if (s.tag == WAVE_FORMAT_IMA_ADPCM)
          DecodeImaBlock(s, in, frames, out);
        else
          DecodeMsBlock(s, in, frames, out);
      }
      in += bytes;
      inLeft -= bytes;
      used += bytes;
      out += size_t(frames) * frameBytes;
      outLeft -= frames * frameBytes;
      made += frames * frameBytes;
    }
  }
  header->cbSrcLengthUsed = used;
  header->cbDstLengthUsed = made;
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

}  // namespace platform

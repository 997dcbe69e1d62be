/*
 * Keeps a source's format record on the global heap and converts lengths between milliseconds,
 * frames and bytes. SetFormat copies the caller's record while AdoptFormat takes the block itself,
 * and both first free the one held. PCM lengths are plain arithmetic; other formats go through a
 * conversion stream opened for that one question, which counts in whole blocks.
 */
#include "media/sound/WaveStreamBuffer.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "platform/AudioCompression.h"

UVO_IMPLEMENT_CLASS(EWaveStreamBuffer, UVOObject)

namespace {

// The 16-bit PCM format a compressed one decodes to.
WAVEFORMATEX PcmOf(const WAVEFORMATEX* format) {
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = platform::WAVE_FORMAT_PCM;
  pcm.nChannels = format->nChannels;
  pcm.nSamplesPerSec = format->nSamplesPerSec;
  pcm.nBlockAlign = uint16_t(format->nChannels * 2);
  pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
  pcm.wBitsPerSample = 16;
  return pcm;
}

// acmStreamSize through a stream opened for the question; 0 when none opens.
uint32_t CompressedSize(const WAVEFORMATEX* format, uint32_t input, uint32_t flags) {
  const WAVEFORMATEX pcm = PcmOf(format);
  platform::HACMSTREAM stream = nullptr;
  // The stream opens only when both formats agree in channels and rate, so PcmOf takes these from
  // the source.
  if (platform::acmStreamOpen(&stream, format, &pcm, platform::ACM_STREAMOPENF_NONREALTIME) != 0) return 0;
  uint32_t output = 0;
  if (platform::acmStreamSize(stream, input, &output, flags) != 0) output = 0;
  platform::acmStreamClose(stream, 0);
  return output;
}

}  // namespace

WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* format, uint32_t* size) {
  // cbSize is not consulted for PCM, yet 18 bytes are still read, so the caller's record must be
  // that long.
  const uint32_t n = format->wFormatTag == platform::WAVE_FORMAT_PCM ? 18 : 18 + uint32_t(format->cbSize);
  auto* copy = static_cast<WAVEFORMATEX*>(GlobalAllocate(n));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, format, n);
  if (size != nullptr) *size = n;
  return copy;
}

void FreeWaveFormat(WAVEFORMATEX* format) { GlobalFree(format); }

EWaveStreamBuffer::~EWaveStreamBuffer() { FreeWaveFormat(format_); }

void EWaveStreamBuffer::OnBufferDone(void*, uint8_t*, uint32_t) {}

void* EWaveStreamBuffer::GetNextBuffer(EWaveOutDevice*) { return nullptr; }

void EWaveStreamBuffer::SetFormat(const WAVEFORMATEX* format) {
  FreeWaveFormat(format_);
  format_ = nullptr;
  formatSize_ = 0;
  if (format == nullptr) return;
  uint32_t size = 0;
  format_ = CopyWaveFormat(format, &size);
  if (format_ != nullptr) formatSize_ = size;
}

void EWaveStreamBuffer::AdoptFormat(WAVEFORMATEX* format, uint32_t size) {
  FreeWaveFormat(format_);
  format_ = format;
  formatSize_ = format != nullptr ? size : 0;
}

uint32_t EWaveStreamBuffer::SamplesFromMs(const WAVEFORMATEX* format, uint32_t ms) {
  // 100000 ms at 44100 Hz multiply to 4410000000, past 32 bits, before the division gives 4410000
  // frames.
  return uint32_t(uint64_t(ms) * format->nSamplesPerSec / 1000);
}

uint32_t EWaveStreamBuffer::MsFromSamples(const WAVEFORMATEX* format, uint32_t frames) {
  if (format->nSamplesPerSec == 0) return 0;
  return uint32_t(uint64_t(frames) * 1000 / format->nSamplesPerSec);
}

uint32_t EWaveStreamBuffer::BytesFromSamples(const WAVEFORMATEX* format, uint32_t frames) {
  if (format->wFormatTag == platform::WAVE_FORMAT_PCM)
    return uint32_t(uint64_t(format->wBitsPerSample) * format->nChannels * frames / 8);
  // Rounds up to whole blocks: for mono IMA ADPCM with 256-byte blocks of 505 frames, 1000 frames
  // are 2000 PCM bytes and need 2 blocks, 512 bytes.
  return CompressedSize(format, uint32_t(uint64_t(format->nChannels) * frames * 2), platform::ACM_STREAMSIZEF_DESTINATION);
}

uint32_t EWaveStreamBuffer::SamplesFromBytes(const WAVEFORMATEX* format, uint32_t bytes) {
  if (format->wFormatTag == platform::WAVE_FORMAT_PCM) {
    const uint32_t frame = uint32_t(format->wBitsPerSample) * format->nChannels / 8;
    return frame != 0 ? bytes / frame : 0;
  }
  if (format->nChannels == 0) return 0;
  // A started block counts as a full one, so 300 bytes of that same format give 2 blocks, 2020 PCM
  // bytes, 1010 frames.
  return CompressedSize(format, bytes, platform::ACM_STREAMSIZEF_SOURCE) / (uint32_t(format->nChannels) * 2);
}

uint32_t EWaveStreamBuffer::FrameBytes(const WAVEFORMATEX* format) {
  if (format == nullptr) return 0;
  if (format->wFormatTag == platform::WAVE_FORMAT_PCM) {
    // Bits round up to whole bytes, so 12-bit mono takes 2; a record with no bit depth falls back
    // to its block align.
    const uint32_t frame = (uint32_t(format->wBitsPerSample) * format->nChannels + 7) / 8;
    return frame != 0 ? frame : format->nBlockAlign;
  }
  return format->nBlockAlign;
}

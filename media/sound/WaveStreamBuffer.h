// EWaveStreamBuffer: the base of everything that plays. It holds the source's sample format and its
// left and right volume, and is the face through which an output device pulls buffers from the source
// (GetNextBuffer) and hands them back once played (OnBufferDone). A buffer handle is what the device's
// PrepareBuffer made for (source, data, length); the source keeps the data alive until the handle
// comes back.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "platform/WaveOut.h"

using platform::WAVEFORMATEX;

class EWaveOutDevice;

class EWaveStreamBuffer : public UVOObject {
  UVO_DECLARE_CLASS(EWaveStreamBuffer)

 public:
  EWaveStreamBuffer() = default;
  EWaveStreamBuffer(const EWaveStreamBuffer&) = delete;
  EWaveStreamBuffer& operator=(const EWaveStreamBuffer&) = delete;
  ~EWaveStreamBuffer() override;

  // A buffer the source gave the device has been played; nothing by default.
  virtual void OnBufferDone(void* handle, uint8_t* data, uint32_t length);
  // The next buffer handle for the device, or null when the source has nothing more now (the default).
  virtual void* GetNextBuffer(EWaveOutDevice* device);

  const WAVEFORMATEX* GetFormat() const { return format_; }
  // Copies 18 bytes for PCM, 18 + cbSize otherwise; null leaves no format.
  void SetFormat(const WAVEFORMATEX* format);
  uint32_t GetFormatSize() const { return formatSize_; }

  // Conversions between milliseconds, frames and bytes: 64-bit products, truncating, 32-bit results.
  // Compressed formats answer through a conversion stream to 16-bit PCM (0 when none opens).
  static uint32_t SamplesFromMs(const WAVEFORMATEX* format, uint32_t ms);
  static uint32_t MsFromSamples(const WAVEFORMATEX* format, uint32_t frames);
  static uint32_t BytesFromSamples(const WAVEFORMATEX* format, uint32_t frames);
  static uint32_t SamplesFromBytes(const WAVEFORMATEX* format, uint32_t bytes);
  // The same on the source's own format; 0 without one.
  uint32_t SamplesFromMs(uint32_t ms) const { return format_ != nullptr ? SamplesFromMs(format_, ms) : 0; }
  uint32_t MsFromSamples(uint32_t frames) const { return format_ != nullptr ? MsFromSamples(format_, frames) : 0; }
  uint32_t BytesFromSamples(uint32_t frames) const { return format_ != nullptr ? BytesFromSamples(format_, frames) : 0; }
  uint32_t SamplesFromBytes(uint32_t bytes) const { return format_ != nullptr ? SamplesFromBytes(format_, bytes) : 0; }

  // The bytes of one frame (PCM) or one block (compressed) of a format; 0 when that cannot be told.
  static uint32_t FrameBytes(const WAVEFORMATEX* format);

 protected:
  // Takes over a format block of `size` bytes made on the global heap (at least 18).
  void AdoptFormat(WAVEFORMATEX* format, uint32_t size);

  uint32_t formatSize_ = 0;
  WAVEFORMATEX* format_ = nullptr;

 public:
  int32_t paused = 0;
  float volume[2] = {1.0f, 1.0f};
};

// A copy of a format record on the global heap: 18 bytes for PCM, 18 + cbSize otherwise; null
// without memory. FreeWaveFormat gives it back.
WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* format, uint32_t* size = nullptr);
void FreeWaveFormat(WAVEFORMATEX* format);

// Fuzz target of the WAVE reader and the mixing channel: the input is read as a WAVE file, and what
// it holds is converted, every frame of it, to the mixer's device format as the mixer would fetch it.
#include <cstddef>
#include <cstdint>

#include "base/MemoryFile.h"
#include "media/sound/MixerChannel.h"
#include "media/sound/WaveSound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  EMemoryFile file;
  file.Open(data, uint32_t(size));
  EWaveSound sound;
  if (sound.ReadWave(&file) != nullptr) return 0;
  WAVEFORMATEX device{};
  device.wFormatTag = platform::WAVE_FORMAT_PCM;
  device.nChannels = 2;
  device.nSamplesPerSec = 44100;
  device.nBlockAlign = 4;
  device.nAvgBytesPerSec = 44100 * 4;
  device.wBitsPerSample = 16;
  constexpr uint32_t kBufferFrames = 4096;
  MixerBufferRecord record{};
  record.data = const_cast<uint8_t*>(sound.GetData());
  record.length = record.recorded = sound.GetDataLength();
  record.source = &sound;
  MixerChannel channel;
  if (channel.Init(nullptr, &device, kBufferFrames, &sound, &record) != nullptr) return 0;
  // In steps of a mixer tick, through both conversion buffers, until the record is used up.
  uint32_t offset = 0;
  for (int index = 0; channel.current != nullptr; index ^= 1) {
    const uint32_t read = channel.readOffset, finished = channel.finished.GetSize();
    uint32_t count = 1456;
    if (offset + count > kBufferFrames) offset = 0;
    channel.Fetch(index, offset, &count, &device);
    offset += count;
    // A pass that moves nothing on would be a sound that never ends.
    if (count == 0 && channel.readOffset == read && channel.finished.GetSize() == finished && channel.current != nullptr)
      __builtin_trap();
  }
  return 0;
}

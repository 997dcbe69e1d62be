// The addends of the platform's audio output: sources (the MIDI synthesiser) that the oldest open wave
// device sums into what it plays, after its buffers were read and their volume applied.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/detail/MidiSink.h"
#include "platform/detail/WaveOutDevice.h"

namespace platform::detail {
namespace {

// Fixed tables, so that nothing of them is left on the program's heap at its end.
template <class T, uint32_t N>
struct SmallList {
  T items[N] = {};
  uint32_t count = 0;
  void Add(T item) {
    if (count < N) items[count++] = item;
  }
  void Remove(T item) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (items[i] != item) items[kept++] = items[i];
    count = kept;
  }
};

std::mutex addendLock;
SmallList<AudioAddend*, 16> addends;
SmallList<WaveOutDevice*, 64> devices;  // in the order they opened

constexpr uint32_t kStep = 1024;

inline int32_t Saturate(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

}  // namespace

void AttachAudioAddend(AudioAddend* addend) {
  std::lock_guard<std::mutex> hold(addendLock);
  addends.Add(addend);
}

void DetachAudioAddend(AudioAddend* addend) {
  std::lock_guard<std::mutex> hold(addendLock);
  addends.Remove(addend);
}

void RegisterAudioDevice(WaveOutDevice* device) {
  std::lock_guard<std::mutex> hold(addendLock);
  devices.Add(device);
}

void UnregisterAudioDevice(WaveOutDevice* device) {
  std::lock_guard<std::mutex> hold(addendLock);
  devices.Remove(device);
}

void AddAudioAddends(WaveOutDevice* device, uint8_t* out, uint32_t frames) {
  std::lock_guard<std::mutex> hold(addendLock);
  if (addends.count == 0 || devices.count == 0 || devices.items[0] != device) return;
  const uint32_t channels = device->format.nChannels;
  const bool eight = device->format.wBitsPerSample == 8;
  const uint32_t rate = device->format.nSamplesPerSec;
  float left[kStep], right[kStep];
  while (frames != 0) {
    const uint32_t n = frames < kStep ? frames : kStep;
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    for (uint32_t a = 0; a < addends.count; ++a) addends.items[a]->AddFrames(left, right, n, rate);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        const float v = channels == 1 ? (left[i] + right[i]) * 0.5f : (c == 0 ? left[i] : right[i]);
        if (eight) {
          int32_t s = int32_t(*out) + int32_t(std::lrintf(v * 127.0f));
          *out++ = uint8_t(Saturate(s, 0, 255));
        } else {
          int16_t s;
          std::memcpy(&s, out, 2);
          const int16_t sum = int16_t(Saturate(int32_t(s) + int32_t(std::lrintf(v * 32767.0f)), -32768, 32767));
          std::memcpy(out, &sum, 2);
          out += 2;
        }
      }
    }
    frames -= n;
  }
}

}  // namespace platform::detail

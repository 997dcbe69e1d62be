// Fixtures of the sound tests: PCM formats and sample blocks, WAVE files in memory, and a mixer on the
// headless device driven by the fake clock one millisecond at a time, with what it played captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "media/sound/WaveMixingServer.h"
#include "media/sound/WaveSound.h"
#include "platform/Clock.h"
#include "platform/headless/HeadlessWaveOut.h"

using SoundBytes = std::vector<uint8_t>;

inline WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = platform::WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = uint16_t(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

inline int16_t Sample16(const SoundBytes& bytes, size_t index) {
  int16_t v;
  std::memcpy(&v, bytes.data() + 2 * index, 2);
  return v;
}

// 16-bit stereo frames whose samples follow f(frame, channel).
template <class F>
SoundBytes Stereo16(uint32_t frames, F f) {
  SoundBytes out(size_t(frames) * 4);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < 2; ++c) {
      const int16_t v = int16_t(f(i, c));
      std::memcpy(out.data() + 4 * size_t(i) + 2 * c, &v, 2);
    }
  return out;
}

// A RIFF WAVE file of the given chunks after "RIFF" size "WAVE" (each chunk as id and body; a pad byte
// follows an odd body when pad is set).
struct Chunk {
  std::string id;
  SoundBytes body;
};
inline SoundBytes WaveFile(const std::vector<Chunk>& chunks, bool pad = true) {
  SoundBytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    uint8_t size[4];
    StoreLE32(size, uint32_t(c.body.size()));
    out.insert(out.end(), size, size + 4);
    out.insert(out.end(), c.body.begin(), c.body.end());
    if (pad && (c.body.size() & 1) != 0) out.push_back(0);
  }
  StoreLE32(out.data() + 4, uint32_t(out.size() - 8));
  return out;
}
inline SoundBytes FormatBody(const WAVEFORMATEX& f, uint32_t size = 16) {
  SoundBytes body(size < 18 ? 18 : size, 0);
  std::memcpy(body.data(), &f, 18);
  body.resize(size);
  return body;
}

// A mixer opened on the headless device at fake tick 1000, with the capture running.
class MixerClock : public ::testing::Test {
 protected:
  void SetUp() override { Start(platform::headless::WaveOutSettings()); }
  void Start(const platform::headless::WaveOutSettings& settings, uint32_t bufferMs = 500) {
    platform::EnableFakeClock(1000);
    platform::headless::SetWaveOutSettings(&settings);
    platform::headless::StartWaveCapture();
    mixer = new EWaveMixingServer;
    ASSERT_EQ(mixer->Open(bufferMs, 33, 44100, 2, 16), nullptr);
    ASSERT_TRUE(platform::WaitUntilThreadsBlocked(kThreads));
  }
  void TearDown() override {
    // The close waits for both buffers to come back, which a device without notices gives only on
    // later timer ticks: the clock goes on meanwhile on its own.
    platform::DisableFakeClock();
    delete mixer;
    platform::headless::StopWaveCapture();
    platform::headless::SetWaveOutSettings(nullptr);
  }
  // Lets ms milliseconds pass, one at a time, each seen by the mixing thread and the device.
  void Run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      platform::AdvanceFakeClock(1);
      ASSERT_TRUE(platform::WaitUntilThreadsBlocked(kThreads));
    }
  }
  // Frames played since the open, 16-bit stereo (the device is asked for its position first, which
  // makes it play up to now).
  SoundBytes Played() {
    mixer->EWaveOutDevice::GetSourcePosition(nullptr);
    return platform::headless::PeekWaveCapture();
  }

  static constexpr uint32_t kThreads = 2;  // the mixing thread and the device's
  EWaveMixingServer* mixer = nullptr;
};

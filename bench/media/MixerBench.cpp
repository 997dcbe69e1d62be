// The mixer beside SDL's mixing routine: the mix of one 33 ms block (1455 frames of 16-bit stereo) at
// unity and at 0.9 (SDL volumes 128 and 115), and a whole mixer tick of N sources beside SDL mixing N
// streams that were converted beforehand. Each case reports ours_ns and peer_ns per frame (per frame
// per source for a tick) and ratio = peer / ours. Also reported: the longest time a sound's start
// holds the mixer's lock, and the start latency on SDL's disk driver.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "base/Processor.h"
#include "media/sound/SoundKernels.h"
#include "media/sound/WaveMixingServer.h"
#include "media/sound/WaveSound.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/headless/HeadlessWaveOut.h"

namespace {

constexpr uint32_t kBlock = 1455;

// The mixer picks its kernel variant from the processor flags, which the library's start detects.
const bool detected = [] {
  DetectProcessorType(0);
  return true;
}();

WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = platform::WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = uint16_t(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

std::vector<int16_t> Noise(size_t samples, uint32_t seed) {
  std::vector<int16_t> out(samples);
  for (auto& s : out) {
    seed = seed * 1103515245u + 12345u;
    s = int16_t(seed >> 16) / 4;
  }
  return out;
}

// ---- one block ----

// Ours (the variant given) and SDL at the matching volume on the same buffers, per frame.
void MixBlock(benchmark::State& state, float volume, int sdlVolume, bool vector) {
  const WAVEFORMATEX f = Pcm(44100, 2, 16);
  std::vector<int16_t> buffer = Noise(kBlock * 2, 1), peerBuffer = buffer;
  const std::vector<int16_t> source = Noise(kBlock * 2, 2);
  const float pair[2] = {volume, volume};
  PairTimer timer;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] {
      if (vector)
        MixSamplesSse2(&f, buffer.data(), source.data(), pair, kBlock);
      else
        MixSamplesPlain(&f, buffer.data(), source.data(), pair, kBlock);
    });
    timer.peer += PairTimer::Time([&] {
      SDL_MixAudioFormat(reinterpret_cast<Uint8*>(peerBuffer.data()), reinterpret_cast<const Uint8*>(source.data()),
                         AUDIO_S16LSB, kBlock * 4, sdlVolume);
    });
    benchmark::DoNotOptimize(buffer.data());
    benchmark::DoNotOptimize(peerBuffer.data());
  }
  timer.Report(state, kBlock);
}

BENCHMARK_CAPTURE(MixBlock, unity_plain, 1.0f, 128, false);
BENCHMARK_CAPTURE(MixBlock, unity_sse2, 1.0f, 128, true);
BENCHMARK_CAPTURE(MixBlock, volume_0_9_plain, 0.9f, 115, false);
BENCHMARK_CAPTURE(MixBlock, volume_0_9_sse2, 0.9f, 115, true);

// ---- a mixer tick ----

// A mixer on the headless device with the fake clock standing still, N looping sounds in it, and a
// buffer turn just behind: each MixInto of one block is what a timer tick does.
struct StillMixer {
  StillMixer(int n, const WAVEFORMATEX& format) {
    platform::EnableFakeClock(1000);
    platform::headless::SetWaveOutSettings(&settings);
    mixer = new EWaveMixingServer;
    mixer->Open(500, 33, 44100, 2, 16);
    const uint32_t frames = format.nSamplesPerSec * 20;
    for (int i = 0; i < n; ++i) {
      const std::vector<int16_t> noise = Noise(size_t(frames) * format.nBlockAlign / 2 + 1, uint32_t(i + 7));
      auto* s = new EWaveSound(mixer);
      s->SetData(&format, noise.data(), frames * format.nBlockAlign);
      s->SetVolume(0.5f, 0.5f);
      s->PlayLoop(0, 1, nullptr);
      sounds.push_back(s);
    }
    Turn();
  }
  ~StillMixer() {
    for (EWaveSound* s : sounds) delete s;
    platform::DisableFakeClock();
    delete mixer;
    platform::headless::SetWaveOutSettings(nullptr);
  }
  // On to the next buffer turn; then the buffer that came back is mixed a block at a time.
  void Turn() {
    const uint64_t target = mixer->GetCompletedFrames() + mixer->GetBufferLength();
    while (mixer->GetCompletedFrames() < target) {
      platform::AdvanceFakeClock(1);
      platform::WaitUntilThreadsBlocked(2);
    }
    index = uint32_t((mixer->GetCompletedFrames() / mixer->GetBufferLength() + 1) % 2);
    left = mixer->GetBufferLength() - mixer->GetMixPosition(33);
  }
  platform::headless::WaveOutSettings settings;
  EWaveMixingServer* mixer = nullptr;
  std::vector<EWaveSound*> sounds;
  uint32_t index = 0;
  uint32_t left = 0;
};

// One tick of N sources beside SDL mixing N streams already in the device format into a cleared
// block (volume 64, as the sources play at 0.5); per frame per source.
void MixerTick(benchmark::State& state, bool converting) {
  const int n = int(state.range(0));
  StillMixer still(n, converting ? Pcm(22050, 1, 8) : Pcm(44100, 2, 16));
  std::vector<std::vector<int16_t>> streams;
  for (int i = 0; i < n; ++i) streams.push_back(Noise(kBlock * 2, uint32_t(i + 7)));
  std::vector<int16_t> block(kBlock * 2);
  PairTimer timer;
  for (auto _ : state) {
    if (still.left < kBlock) still.Turn();
    timer.ours += PairTimer::Time([&] { still.mixer->MixInto(still.index, kBlock); });
    still.left -= kBlock;
    timer.peer += PairTimer::Time([&] {
      std::memset(block.data(), 0, block.size() * 2);
      for (int i = 0; i < n; ++i)
        SDL_MixAudioFormat(reinterpret_cast<Uint8*>(block.data()), reinterpret_cast<const Uint8*>(streams[i].data()),
                           AUDIO_S16LSB, kBlock * 4, 64);
    });
    benchmark::DoNotOptimize(block.data());
  }
  timer.Report(state, double(kBlock) * n);
}

// A buffer takes 16 ticks; each turn between them costs a simulated half second, so the tick cases
// run a fixed 40 buffers.
BENCHMARK_CAPTURE(MixerTick, device_format, false)->Arg(1)->Arg(8)->Arg(32)->Iterations(640);
BENCHMARK_CAPTURE(MixerTick, converting_22050_8bit_mono, true)->Arg(1)->Arg(8)->Arg(32)->Iterations(640);

// ---- how long a start holds the mixer ----

void StartLockHold(benchmark::State& state) {
  StillMixer still(0, Pcm(44100, 2, 16));
  const WAVEFORMATEX format = Pcm(44100, 2, 16);
  const std::vector<int16_t> noise = Noise(44100 * 2 * 4, 3);
  EWaveSound sound(still.mixer);
  sound.SetData(&format, noise.data(), uint32_t(noise.size() * 2));
  uint64_t longest = 0;
  for (auto _ : state) {
    // The start does all its work under the mixer's lock: its time is the hold.
    const uint64_t t0 = platform::QueryPerformanceCounter();
    sound.Play(0, nullptr);
    const uint64_t t1 = platform::QueryPerformanceCounter();
    if (t1 - t0 > longest) longest = t1 - t0;
    state.PauseTiming();
    sound.Stop();
    state.ResumeTiming();
  }
  state.counters["longest_hold_us"] = double(longest) * 1e6 / double(platform::QueryPerformanceFrequency());
}
BENCHMARK(StartLockHold)->Iterations(200);

// ---- start latency on SDL's disk driver ----

void DiskStartLatency(benchmark::State& state) {
  const std::string raw = (std::filesystem::temp_directory_path() / ("halvet-latency-" + std::to_string(getpid()) + ".raw")).string();
  unsetenv("HALVET_PLATFORM");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  double worst = 0, sum = 0;
  int runs = 0;
  for (auto _ : state) {
    auto* mixer = new EWaveMixingServer;
    if (mixer->Open(500, 33, 44100, 2, 16) != nullptr) {
      state.SkipWithError("the disk driver does not open");
      delete mixer;
      break;
    }
    const WAVEFORMATEX format = Pcm(44100, 2, 16);
    const std::vector<int16_t> tone(44100 / 10 * 2, 5000);
    EWaveSound sound(mixer);
    sound.SetData(&format, tone.data(), uint32_t(tone.size() * 2));
    platform::Sleep(150);
    const uint32_t at = mixer->EWaveOutDevice::GetSourcePosition(nullptr);
    sound.Play(0, nullptr);
    platform::Sleep(250);
    sound.Stop();
    delete mixer;
    FILE* file = std::fopen(raw.c_str(), "rb");
    std::vector<int16_t> written;
    if (file != nullptr) {
      int16_t s[2];
      while (std::fread(s, 2, 2, file) == 2) written.push_back(s[0]);
      std::fclose(file);
    }
    size_t first = at;
    while (first < written.size() && written[first] == 0) ++first;
    const double ms = double(first - at) * 1000 / 44100;
    worst = ms > worst ? ms : worst;
    sum += ms;
    ++runs;
  }
  std::filesystem::remove(raw);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  state.counters["latency_ms_mean"] = runs != 0 ? sum / runs : 0;
  state.counters["latency_ms_worst"] = worst;
}
BENCHMARK(DiskStartLatency)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

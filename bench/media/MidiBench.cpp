// The MIDI stream's scheduling error: a file of 200 notes 10 ms apart (at 96 ticks per quarter note
// and a tempo of 480000 us, two ticks each) played into the headless log, on the real clock and on
// the fake one, with the worst and the mean lateness of the messages against their due times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/MemoryFile.h"
#include "media/sound/MidiMusic.h"
#include "platform/Clock.h"
#include "platform/headless/HeadlessMidiOut.h"

namespace {

constexpr uint32_t kNotes = 200;
constexpr uint32_t kStepMs = 10;

std::vector<uint8_t> NotesFile() {
  std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x53, 0x00};  // 480000 us
  for (uint32_t i = 0; i < kNotes; ++i) track.insert(track.end(), {uint8_t(i == 0 ? 0 : 2), 0x90, uint8_t(40 + i % 40), 100});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  const uint32_t n = uint32_t(track.size());
  file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

void PlayAndMeasure(benchmark::State& state, bool fake) {
  platform::headless::MidiOutSettings settings;
  platform::headless::SetMidiOutSettings(&settings);
  const std::vector<uint8_t> file = NotesFile();
  double worst = 0, total = 0;
  uint32_t count = 0;
  for (auto _ : state) {
    if (fake) platform::EnableFakeClock(0);
    EMemoryFile memory;
    memory.Open(file.data(), uint32_t(file.size()));
    EMidiMusic music;
    music.ReadMidiFile(&memory);
    platform::headless::TakeMidiLog();
    const uint32_t start = platform::GetTickCount();
    music.Play(0);
    if (fake) {
      while (music.WaitForEnd(0) != 0) {
        platform::WaitUntilThreadsBlocked(1);
        platform::AdvanceFakeClock(1);
      }
    } else {
      music.WaitForEnd(platform::INFINITE);
    }
    uint32_t i = 0;
    for (const auto& e : platform::headless::TakeMidiLog()) {
      if (e.bytes.empty() || (e.bytes[0] & 0xF0) != 0x90) continue;
      const double late = double(int64_t(e.time - start) - int64_t(i * kStepMs));
      const double error = late < 0 ? -late : late;
      if (error > worst) worst = error;
      total += error;
      ++count;
      ++i;
    }
    if (fake) platform::DisableFakeClock();
  }
  platform::headless::SetMidiOutSettings(nullptr);
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = count != 0 ? total / count : 0;
  state.counters["messages"] = count;
}

void BM_MidiSchedulingRealClock(benchmark::State& state) { PlayAndMeasure(state, false); }
void BM_MidiSchedulingFakeClock(benchmark::State& state) { PlayAndMeasure(state, true); }

}  // namespace

BENCHMARK(BM_MidiSchedulingRealClock)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MidiSchedulingFakeClock)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The MIDI stream's scheduling error: a file of 200 notes 10 ms apart (at 96 ticks per quarter note
// and a tempo of 480000 us, two ticks each) played into the headless log, on the real clock and on
// the fake one, with the worst and the mean lateness of the messages against their due times.
//
// Beside it, in the same run, the machine's own wake-up error: a thread that sleeps to the same due
// times with clock_nanosleep on absolute deadlines and reads the same millisecond clock; where its
// worst case matches the stream's, the lateness is the machine's load, not the scheduler.
//
// The synthesiser's CPU share: a piece of chords played by FluidSynth into the game's mixer on the
// headless device (on the fake clock, so the frames are rendered as fast as the machine goes), beside
// the same piece played silently in the same run; the difference in process CPU time per second of
// music is the synthesiser's rendering.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <vector>

#include "base/MemoryFile.h"
#include "media/sound/MidiMusic.h"
#include "media/sound/WaveMixingServer.h"
#include "platform/Clock.h"
#include "platform/detail/MidiSink.h"
#include "platform/headless/HeadlessMidiOut.h"
#include "platform/headless/HeadlessWaveOut.h"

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

void BM_SleepUntilPeer(benchmark::State& state) {
  double worst = 0, total = 0;
  uint32_t count = 0;
  for (auto _ : state) {
    timespec base;
    clock_gettime(CLOCK_MONOTONIC, &base);
    const uint32_t start = platform::GetTickCount();
    for (uint32_t i = 0; i < kNotes; ++i) {
      const uint64_t ns = uint64_t(base.tv_nsec) + uint64_t(i) * kStepMs * 1000000u;
      timespec due{time_t(base.tv_sec + time_t(ns / 1000000000u)), long(ns % 1000000000u)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
      }
      const double late = double(int64_t(platform::GetTickCount() - start) - int64_t(i * kStepMs));
      const double error = late < 0 ? -late : late;
      if (error > worst) worst = error;
      total += error;
      ++count;
    }
  }
  state.counters["worst_ms"] = worst;
  state.counters["mean_ms"] = count != 0 ? total / count : 0;
  state.counters["messages"] = count;
}
void BM_MidiSchedulingFakeClock(benchmark::State& state) { PlayAndMeasure(state, true); }

// ---- the synthesiser's CPU share ----

constexpr uint32_t kChords = 40;       // one every half second: 20 s of music
constexpr uint32_t kChordTicks = 96;   // a quarter note at 500000 us
constexpr uint32_t kFakeStepMs = 5;

void PutVarLen(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t bytes[4];
  int n = 0;
  do {
    bytes[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out->push_back(uint8_t(bytes[--n] | 0x80));
  out->push_back(bytes[0]);
}

// Four-note chords on a piano and a string part, each held for the whole quarter note.
std::vector<uint8_t> ChordsFile() {
  std::vector<uint8_t> track = {0x00, 0xC0, 0x00, 0x00, 0xC1, 0x30};
  static constexpr uint8_t kChordNotes[4][4] = {{48, 55, 60, 64}, {45, 52, 57, 60}, {41, 48, 53, 57}, {43, 50, 55, 59}};
  for (uint32_t c = 0; c < kChords; ++c) {
    const uint8_t* notes = kChordNotes[c % 4];
    for (uint32_t i = 0; i < 4; ++i) track.insert(track.end(), {0x00, 0x90, notes[i], 96});
    track.insert(track.end(), {0x00, 0x91, uint8_t(notes[0] + 12), 80});
    PutVarLen(&track, kChordTicks);
    for (uint32_t i = 0; i < 4; ++i) {
      track.insert(track.end(), {0x80, notes[i], 0});
      if (i != 3) track.push_back(0x00);
    }
    track.insert(track.end(), {0x00, 0x81, uint8_t(notes[0] + 12), 0});
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, uint8_t(kChordTicks), 'M', 'T', 'r', 'k'};
  const uint32_t n = uint32_t(track.size());
  file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Plays the piece to its end into the mixer on the fake clock; returns the process CPU seconds it took
// and sets *heard to whether the device played anything but silence.
double PlayIntoMixer(const std::vector<uint8_t>& file, bool synth, bool* heard) {
  platform::headless::MidiOutSettings midi;
  midi.log = false;
  midi.noSynth = !synth;
  platform::headless::SetMidiOutSettings(&midi);
  platform::headless::WaveOutSettings wave;
  platform::headless::SetWaveOutSettings(&wave);
  platform::EnableFakeClock(1000);
  auto* mixer = new EWaveMixingServer;
  double cpu = 0;
  *heard = false;
  if (mixer->Open(500, 33, 44100, 2, 16) == nullptr) {
    EMemoryFile memory;
    memory.Open(file.data(), uint32_t(file.size()));
    EMidiMusic music;
    music.ReadMidiFile(&memory);
    music.OpenStream();  // the soundfont loads outside the measure
    platform::headless::StartWaveCapture();
    const double start = ProcessCpuSeconds();
    music.Play(0);
    while (music.WaitForEnd(0) != 0) {
      platform::AdvanceFakeClock(kFakeStepMs);
      platform::WaitUntilIdle();
    }
    cpu = ProcessCpuSeconds() - start;
    music.Release();
    const std::vector<uint8_t> played = platform::headless::StopWaveCapture();
    for (size_t i = 0; i + 1 < played.size() && !*heard; i += 2) *heard = played[i] != 0 || played[i + 1] != 0;
  }
  platform::DisableFakeClock();
  delete mixer;
  platform::headless::SetWaveOutSettings(nullptr);
  platform::headless::SetMidiOutSettings(nullptr);
  return cpu;
}

void BM_MidiSynthCpuShare(benchmark::State& state) {
  if (platform::detail::MakeSynthMidiSink() == nullptr) {
    state.SkipWithError("no FluidSynth soundfont (HALVET_SOUNDFONT or /usr/share/sounds/sf2): synthesiser not measured");
    return;
  }
  const std::vector<uint8_t> file = ChordsFile();
  const double musicSeconds = double(kChords) * 0.5;
  double synthCpu = 0, silentCpu = 0;
  bool heard = false, silentHeard = false;
  for (auto _ : state) {
    synthCpu += PlayIntoMixer(file, true, &heard);
    silentCpu += PlayIntoMixer(file, false, &silentHeard);
  }
  if (!heard) {
    state.SkipWithError("the synthesiser played only silence");
    return;
  }
  const double n = double(state.iterations());
  state.counters["synth_cpu_ms_per_s"] = (synthCpu - silentCpu) / n / musicSeconds * 1000.0;
  state.counters["cpu_share_pct"] = (synthCpu - silentCpu) / n / musicSeconds * 100.0;
  state.counters["silent_cpu_ms_per_s"] = silentCpu / n / musicSeconds * 1000.0;
}

}  // namespace

BENCHMARK(BM_MidiSchedulingRealClock)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SleepUntilPeer)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MidiSchedulingFakeClock)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MidiSynthCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

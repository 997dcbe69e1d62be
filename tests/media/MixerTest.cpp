#include "media/sound/WaveMixingServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>

#include "SoundTestSupport.h"
#include "base/Processor.h"
#include "platform/Sync.h"

namespace {

const WAVEFORMATEX kDevice = Pcm(44100, 2, 16);

// A 16-bit stereo ramp whose every frame differs from its neighbours: left 8 x (i + 1), right its
// negation, wrapping below full scale.
SoundBytes Ramp(uint32_t frames) {
  return Stereo16(frames, [](uint32_t i, uint32_t c) {
    const int v = int((i % 3000) + 1) * 8;
    return c == 0 ? v : -v;
  });
}

// The frames of a capture from `from` on that are not silent.
std::vector<uint32_t> Heard(const SoundBytes& capture, size_t from = 0) {
  std::vector<uint32_t> frames;
  for (size_t i = from; i + 4 <= capture.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, capture.data() + i, 4);
    if (v != 0) frames.push_back(v);
  }
  return frames;
}

std::vector<uint32_t> FramesOf(const SoundBytes& bytes) { return Heard(bytes); }

size_t FirstHeard(const SoundBytes& capture) {
  for (size_t i = 0; i + 4 <= capture.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, capture.data() + i, 4);
    if (v != 0) return i / 4;
  }
  return SIZE_MAX;
}

struct Sound {
  explicit Sound(EWaveOutDevice* device, const SoundBytes& data, const WAVEFORMATEX& format = kDevice)
      : sound(device) {
    sound.SetData(&format, data.data(), uint32_t(data.size()));
  }
  EWaveSound sound;
};

using Mixer = MixerClock;

TEST_F(Mixer, BuffersAreWholeMultiplesOf4096Frames) {
  EXPECT_EQ(mixer->GetBufferLength(), 24576u);
  EXPECT_EQ(mixer->GetFormat()->nBlockAlign * mixer->GetBufferLength(), 98304u);
  EXPECT_TRUE(mixer->IsKindOf("EWaveOutDevice"));
  Run(600);
  // The buffers turn on their own, playing silence.
  EXPECT_EQ(mixer->GetCompletedFrames(), 24576u);
  EXPECT_EQ(FirstHeard(Played()), SIZE_MAX);
}

TEST_F(Mixer, ASoundStartsOneLatencyAfterThePlayPositionOnAMultipleOf8) {
  Run(11);
  const SoundBytes data = Ramp(4410);
  Sound s(mixer, data);
  ASSERT_EQ(s.sound.Play(0, nullptr), nullptr);
  Run(300);
  const SoundBytes capture = Played();
  EXPECT_EQ(FirstHeard(capture), 1944u);
  EXPECT_EQ(Heard(capture), FramesOf(data));
}

TEST_F(Mixer, TheEndIsReportedOneTickAfterTheLastFrameAndTheChannelGoes) {
  // The buffers of the open count as mixed: the mix, and with it the watch over finished records, runs
  // from the first turn (at 558 ms) on.
  Run(600);
  platform::Handle ended = platform::CreateEvent(true, false);
  Sound s(mixer, Ramp(4410));
  ASSERT_EQ(s.sound.Play(0, ended), nullptr);
  // It starts 3312 frames into the second buffer; its last frame plays at 733 ms.
  Run(134);
  EXPECT_NE(mixer->FindChannel(&s.sound), nullptr);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_TIMEOUT);
  // Seen passed at the next tick, reported at the one after.
  Run(66);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(mixer->FindChannel(&s.sound), nullptr);
  EXPECT_EQ(s.sound.IsPlaying(), 0);
  platform::CloseHandle(ended);
}

TEST_F(Mixer, PauseAndResumeGiveTheSameFramesInOrderAndHoldThePosition) {
  const SoundBytes data = Ramp(30000);
  Sound s(mixer, data);
  ASSERT_EQ(s.sound.Play(0, nullptr), nullptr);
  Run(200);
  EXPECT_EQ(s.sound.Pause(), 0);
  const uint32_t at = mixer->GetSourcePosition(&s.sound);
  Run(150);
  EXPECT_EQ(mixer->GetSourcePosition(&s.sound), at);
  EXPECT_EQ(s.sound.Resume(), 0);
  // A pause and a resume at once change nothing either.
  Run(100);
  s.sound.Pause();
  s.sound.Resume();
  Run(1000);
  EXPECT_EQ(Heard(Played()), FramesOf(data));
}

TEST_F(Mixer, VolumeZeroAndBackLeavesTheMixAsItWas) {
  const SoundBytes data = Ramp(20000);
  Sound s(mixer, data);
  ASSERT_EQ(s.sound.Play(0, nullptr), nullptr);
  Run(250);
  s.sound.SetVolume(0.0f, 0.0f);
  s.sound.SetVolume(1.0f, 1.0f);
  Run(500);
  const SoundBytes capture = Played();
  EXPECT_EQ(FirstHeard(capture), 1456u);
  EXPECT_EQ(Heard(capture), FramesOf(data));
}

TEST_F(Mixer, ALoopRepeatsTheDataFromTheLoopPointExactly) {
  const SoundBytes data = Ramp(3000);
  Sound s(mixer, data);
  ASSERT_EQ(s.sound.PlayLoop(1000, 1, nullptr), nullptr);
  Run(1500);
  const std::vector<uint32_t> heard = Heard(Played());
  const std::vector<uint32_t> frames = FramesOf(data);
  ASSERT_GT(heard.size(), 3000u + 4 * 2000u);
  for (size_t i = 0; i < heard.size(); ++i) {
    const size_t index = i < 3000 ? i : 1000 + (i - 3000) % 2000;
    ASSERT_EQ(heard[i], frames[index]) << i;
  }
  // Stopped, it is taken out and reports no end.
  platform::Handle ended = platform::CreateEvent(true, false);
  ASSERT_EQ(s.sound.PlayLoop(1000, 1, ended), nullptr);
  Run(100);
  EXPECT_EQ(s.sound.Stop(), nullptr);
  EXPECT_EQ(mixer->FindChannel(&s.sound), nullptr);
  Run(100);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_TIMEOUT);
  platform::CloseHandle(ended);
}

// A source that hands out only the records it is given, as a movie's sound does; its records come
// back through OnBufferDone.
class DrySource : public EWaveStreamBuffer {
 public:
  explicit DrySource(EWaveOutDevice* device) : device_(device) { SetFormat(&kDevice); }
  void Give(const SoundBytes& data) {
    held_.push_back(data);
    void* record = device_->PrepareBuffer(this, held_.back().data(), uint32_t(held_.back().size()));
    ASSERT_EQ(device_->WriteBuffer(this, record), nullptr);
  }
  void* GetNextBuffer(EWaveOutDevice*) override { return nullptr; }
  void OnBufferDone(void* record, uint8_t*, uint32_t) override {
    ++back;
    device_->ReleaseBuffer(record);
  }
  int32_t back = 0;

 private:
  EWaveOutDevice* device_;
  std::list<SoundBytes> held_;
};

// A source given more after it ran dry goes on where the mix stands: its position stands still through
// the silence the mix put in and counts only what is heard, whether it ran dry in the buffer mixed
// whole at the open or in the one mixed 33 ms ahead.
TEST_F(Mixer, ASourceThatRanDryCountsOnlyWhatIsHeard) {
  for (const uint32_t startAt : {11u, 600u}) {
    TearDown();
    SetUp();
    Run(startAt);
    DrySource source(mixer);
    const SoundBytes first = Ramp(4410), second = Ramp(8820);
    source.Give(first);
    // Mixed whole by now, it ran dry: the second record is given while the first still plays.
    Run(66);
    ASSERT_NE(mixer->FindChannel(&source), nullptr);
    source.Give(second);
    uint32_t worst = 0, held = 0;
    for (int i = 0; i < 1400; ++i) {
      Run(1);
      if (mixer->FindChannel(&source) == nullptr) break;
      const SoundBytes capture = Played();
      const uint32_t heard = uint32_t(Heard(capture).size());
      const uint32_t position = mixer->GetSourcePosition(&source);
      worst = std::max(worst, position > heard ? position - heard : heard - position);
      if (position == 4410 && heard == 4410) ++held;
    }
    EXPECT_EQ(mixer->FindChannel(&source), nullptr) << startAt;
    EXPECT_EQ(source.back, 2) << startAt;
    // Within the millisecond the play position is reckoned in.
    EXPECT_LE(worst, 45u) << startAt;
    // Through the silence between the two.
    EXPECT_GT(held, 20u) << startAt;
    const std::vector<uint32_t> all = Heard(Played());
    std::vector<uint32_t> frames = FramesOf(first);
    const std::vector<uint32_t> more = FramesOf(second);
    frames.insert(frames.end(), more.begin(), more.end());
    EXPECT_EQ(all, frames) << startAt;
  }
}

TEST_F(Mixer, ALoopShorterThanAFramePlaysOnceAndEnds) {
  Run(600);
  platform::Handle ended = platform::CreateEvent(true, false);
  // 4000 frames and 3 bytes: the loop from frame 4000 holds less than one frame.
  SoundBytes data = Ramp(4000);
  data.insert(data.end(), {1, 2, 3});
  Sound s(mixer, data);
  ASSERT_EQ(s.sound.PlayLoop(4000, 1, ended), nullptr);
  Run(400);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(mixer->FindChannel(&s.sound), nullptr);
  platform::CloseHandle(ended);
}

// The mixer's lock held across a buffer turn: the part of the new buffer that was not mixed in time
// plays silence, never what that buffer held the last time round.
TEST_F(Mixer, AnUnderrunPlaysSilence) {
  Sound s(mixer, Stereo16(1000, [](uint32_t, uint32_t) { return 10000; }));
  ASSERT_EQ(s.sound.PlayLoop(0, 1, nullptr), nullptr);
  Run(1200);
  ASSERT_EQ(s.sound.Stop(), nullptr);
  const size_t stopped = Played().size() / 4 + 33 * 441 / 10;
  Run(50);
  mixer->Lock();
  // Only the device's thread keeps going meanwhile.
  for (int i = 0; i < 650; ++i) {
    platform::AdvanceFakeClock(1);
    ASSERT_TRUE(platform::WaitUntilThreadsBlocked(1));
  }
  mixer->Unlock();
  Run(100);
  const SoundBytes capture = Played();
  ASSERT_GT(capture.size() / 4, stopped + 30000);
  EXPECT_EQ(Heard(capture, (stopped + 8) * 4).size(), 0u);
}

TEST_F(Mixer, SourcesInOtherFormatsAreConverted) {
  // 22050 Hz 8-bit mono, a constant level: 4096 on both channels wherever it plays.
  const WAVEFORMATEX low = Pcm(22050, 1, 8);
  Sound s(mixer, SoundBytes(2205, 128 + 16), low);
  ASSERT_EQ(s.sound.Play(0, nullptr), nullptr);
  Run(400);
  const std::vector<uint32_t> heard = Heard(Played());
  EXPECT_GE(heard.size(), 4409u);
  EXPECT_LE(heard.size(), 4410u);
  for (uint32_t v : heard) ASSERT_EQ(v, 0x10001000u);
  // 24-bit PCM passes the start but plays silence; its record still comes back.
  platform::Handle ended = platform::CreateEvent(true, false);
  const WAVEFORMATEX deep = Pcm(44100, 2, 24);
  Sound d(mixer, SoundBytes(6 * 4410, 0x55), deep);
  ASSERT_EQ(d.sound.Play(0, ended), nullptr);
  Run(300);
  EXPECT_EQ(platform::WaitForSingleObject(ended, 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(Heard(Played()).size(), heard.size());
  platform::CloseHandle(ended);
}

TEST_F(Mixer, ClosedMixerRefusesAndAnswersZero) {
  Sound s(mixer, Ramp(100));
  mixer->Close();
  EXPECT_STREQ(s.sound.Play(0, nullptr), "音声出力デバイスが開かれていません。");
  EXPECT_EQ(s.sound.IsPlaying(), 0);
  EXPECT_EQ(mixer->PrepareBuffer(&s.sound, nullptr, 0), nullptr);
  EXPECT_EQ(mixer->GetSourcePosition(&s.sound), 0u);
  const float pair[2] = {0.5f, 0.5f};
  EXPECT_STREQ(mixer->SetSourceVolume(&s.sound, pair), "音声出力デバイスが開かれていません。");
  EXPECT_STREQ(mixer->Open(500, 33, 44100, 3, 16), "無効なチャネル数を指定しています。");
  EXPECT_STREQ(mixer->Open(500, 33, 44100, 2, 12), "無効なビット分解能を指定しています。");
}

class SilentMixer : public MixerClock {
 protected:
  void SetUp() override {
    platform::headless::WaveOutSettings settings;
    settings.noNotices = true;
    Start(settings);
  }
};

TEST_F(SilentMixer, BuffersTurnByPollingWithoutNotices) {
  Run(1200);
  const uint64_t first = mixer->GetCompletedFrames();
  EXPECT_GT(first, 0u);
  Run(1200);
  EXPECT_GT(mixer->GetCompletedFrames(), first);
}

// ---- event scripts beside a model of what the mixer should play ----

// When a device buffer turn is seen: the tick (ms after the open) at which its last frame is due.
uint32_t TurnTime(uint64_t k) { return uint32_t((k * 24576 * 1000 + 44099) / 44100); }

// The device frame where an event at tick t takes effect, `ahead` ms after the play position: on
// the frame clock of the buffer playing, rounded up to 8.
uint64_t EffectFrame(uint32_t t, uint32_t ahead) {
  uint64_t k = 0;
  while (TurnTime(k + 1) <= t) ++k;
  const uint32_t start = k == 0 ? 0 : TurnTime(k);
  uint64_t f = uint64_t(t + ahead - start) * 44100 / 1000;
  f = (f + 7) & ~uint64_t(7);
  EXPECT_LT(f, 24576u) << "an event too close to a turn for the model";
  return k * 24576 + f;
}

struct Step {
  uint32_t at;       // ms after the open
  char what;         // 's' start, 'v' volume, 'p' pause, 'r' resume, 'x' stop
  float volume = 1;  // for 'v'
};

struct Voice {
  SoundBytes data;     // 16-bit stereo at the device rate
  int32_t loop = -1;   // loop point in frames, -1 none
  std::vector<Step> steps;
};

// Left and right sample per frame: what the mixer should play, as the sum of each voice at its volume
// (exact here: samples are multiples of 8 and volumes multiples of 1/8), saturated.
SoundBytes Model(const std::vector<Voice>& voices, size_t frames) {
  std::vector<int64_t> sum(frames * 2, 0);
  for (const Voice& v : voices) {
    const uint32_t n = uint32_t(v.data.size() / 4);
    std::map<uint64_t, float> volumeAt;
    uint64_t start = 0, pausedAt = 0, stopAt = UINT64_MAX;
    std::vector<std::pair<uint64_t, uint64_t>> pauses;  // device frames [from, to) without the voice
    for (const Step& s : v.steps) {
      const uint64_t f = EffectFrame(s.at, 33);
      if (s.what == 's') start = f, volumeAt[0] = 1;
      if (s.what == 'v') volumeAt[f] = s.volume;
      if (s.what == 'p') pausedAt = f;
      if (s.what == 'r') pauses.push_back({pausedAt, f});
      if (s.what == 'x') stopAt = f;
    }
    uint64_t index = 0;
    for (uint64_t f = start; f < frames && f < stopAt; ++f) {
      bool silent = false;
      for (auto& p : pauses) silent = silent || (f >= p.first && f < p.second);
      if (silent) continue;
      uint64_t i = index++;
      if (i >= n) {
        if (v.loop < 0) break;
        i = uint64_t(v.loop) + (i - n) % (n - uint64_t(v.loop));
      }
      const float volume = std::prev(volumeAt.upper_bound(f))->second;
      for (int c = 0; c < 2; ++c) sum[2 * f + c] += int64_t(Sample16(v.data, 2 * i + c) * double(volume));
    }
  }
  SoundBytes out(frames * 4);
  for (size_t i = 0; i < frames * 2; ++i) {
    const int16_t s = int16_t(std::clamp<int64_t>(sum[i], -32768, 32767));
    std::memcpy(out.data() + 2 * i, &s, 2);
  }
  return out;
}

TEST_F(Mixer, EventScriptsPlayAsTheModelSays) {
  const uint32_t saved = ProcessorFlags;
  ProcessorFlags = 0;
  std::vector<Voice> voices(4);
  // A long tone whose volume steps every 66 ms, paused and resumed, then stopped.
  voices[0].data = Stereo16(60000, [](uint32_t i, uint32_t c) { return int((i * 37) % 4000) * 8 - 16000 + int(c) * 8; });
  for (uint32_t t = 100, k = 0; t < 690; t += 66, ++k) voices[0].steps.push_back({t, 'v', float(1 + k % 8) / 8});
  voices[0].steps.insert(voices[0].steps.begin(), {20, 's'});
  voices[0].steps.push_back({700, 'p'});
  voices[0].steps.push_back({850, 'r'});
  voices[0].steps.push_back({1180, 'x'});
  // Two loud voices overlapping into saturation (of one sign, so the order of the additions does not
  // matter), one looping from a loop point.
  voices[1].data = Stereo16(9000, [](uint32_t i, uint32_t c) { return c == 0 ? 24000 : int(i % 500) * 8; });
  voices[1].steps = {{1250, 's'}};
  voices[2].data = Stereo16(3000, [](uint32_t i, uint32_t c) { return c == 0 ? 16000 + int(i % 100) * 8 : 9000; });
  voices[2].loop = 1200;
  voices[2].steps = {{1300, 's'}, {1900, 'x'}};
  // A short one starting on a later buffer.
  voices[3].data = Ramp(2500);
  voices[3].steps = {{2000, 's'}};

  std::vector<Sound*> sounds;
  for (const Voice& v : voices) sounds.push_back(new Sound(mixer, v.data));
  std::vector<std::pair<uint32_t, std::pair<size_t, Step>>> timeline;
  for (size_t i = 0; i < voices.size(); ++i)
    for (const Step& s : voices[i].steps) timeline.push_back({s.at, {i, s}});
  std::stable_sort(timeline.begin(), timeline.end(), [](auto& a, auto& b) { return a.first < b.first; });
  uint32_t now = 0;
  for (auto& [at, event] : timeline) {
    Run(at - now);
    now = at;
    EWaveSound& sound = sounds[event.first]->sound;
    const Step& s = event.second;
    if (s.what == 's') {
      ASSERT_EQ(sound.PlayLoop(voices[event.first].loop, voices[event.first].loop >= 0, nullptr), nullptr);
    }
    if (s.what == 'v') sound.SetVolume(s.volume, s.volume);
    if (s.what == 'p') sound.Pause();
    if (s.what == 'r') sound.Resume();
    if (s.what == 'x') sound.Stop();
  }
  Run(2400 - now);
  const SoundBytes capture = Played();
  const size_t frames = capture.size() / 4;
  const SoundBytes expected = Model(voices, frames);
  size_t differ = 0, first = SIZE_MAX;
  for (size_t i = 0; i < frames; ++i)
    if (std::memcmp(capture.data() + 4 * i, expected.data() + 4 * i, 4) != 0 && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first at frame " << first;
  for (Sound* s : sounds) delete s;
  ProcessorFlags = saved;
}

}  // namespace

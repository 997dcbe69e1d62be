// Four threads start, stop, pause, resume and change the volume of sixteen sounds for three seconds on
// the real clock: nothing deadlocks, and every buffer handed to the mixer comes back exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "SoundTestSupport.h"

namespace {

// A record enters this set when the mixer prepares it and leaves when its sound gets it back. The
// lock is needed because four test threads drive the sounds at once.
std::mutex ledgerLock;
std::set<void*> outstanding;
std::atomic<int> doubleReturns{0};

// The mixer, keeping a ledger of the records it hands out.
class LedgerMixer : public EWaveMixingServer {
 public:
  void* PrepareBuffer(EWaveStreamBuffer* source, uint8_t* data, uint32_t length) override {
    void* record = EWaveMixingServer::PrepareBuffer(source, data, length);
    if (record != nullptr) {
      std::lock_guard<std::mutex> hold(ledgerLock);
      // Entered before the caller sees the record, so it cannot come back ahead of its own entry.
      outstanding.insert(record);
    }
    return record;
  }
};

class LedgerSound : public EWaveSound {
 public:
  using EWaveSound::EWaveSound;
  void OnBufferDone(void* record, uint8_t* data, uint32_t length) override {
    {
      std::lock_guard<std::mutex> hold(ledgerLock);
      // Erasing finds nothing for a record already returned or never handed out, and either
      // counts. This comes before the base handler, after which the address might be handed out
      // again and a late erase would strike the new entry.
      if (outstanding.erase(record) != 1) ++doubleReturns;
    }
    EWaveSound::OnBufferDone(record, data, length);
  }
};

TEST(MixerStress, FourThreadsSixteenSounds) {
  platform::headless::WaveOutSettings settings;
  platform::headless::SetWaveOutSettings(&settings);
  auto* mixer = new LedgerMixer;
  ASSERT_EQ(mixer->Open(500, 33, 44100, 2, 16), nullptr);
  const WAVEFORMATEX formats[] = {Pcm(44100, 2, 16), Pcm(22050, 1, 8), Pcm(48000, 2, 16), Pcm(11025, 2, 8)};
  std::vector<LedgerSound*> sounds;
  for (int i = 0; i < 16; ++i) {
    auto* s = new LedgerSound(mixer);
    const WAVEFORMATEX& f = formats[i % 4];
    // Whole frames in each format, from 200 (about 4.5 ms) for sound 0 to 14855 (about 1.35 s at
    // 11025 Hz) for sound 15.
    const SoundBytes data(size_t(f.nBlockAlign) * (200 + 977 * i), uint8_t(i * 13));
    s->SetData(&f, data.data(), uint32_t(data.size()));
    sounds.push_back(s);
  }
  const uint32_t until = platform::GetTickCount() + 3000;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      // The signed difference still ends the loop if the tick count wraps.
      while (int32_t(until - platform::GetTickCount()) > 0) {
        LedgerSound* s = sounds[random() % sounds.size()];
        switch (random() % 6) {
          case 0:
            if (s->Play(random() % 3 == 0, nullptr) != nullptr) ++failures;
            break;
          case 1:
            // The loop point, 0 to 299, can lie past the 200 frames of sound 0; the result is not
            // counted.
            s->PlayLoop(int32_t(random() % 300), 1, nullptr);
            break;
          case 2:
            s->Stop();
            break;
          case 3:
            s->Pause();
            break;
          case 4:
            s->Resume();
            break;
          default:
            s->SetVolume(float(random() % 9) / 8, float(random() % 9) / 8);
        }
        platform::Sleep(random() % 3);
      }
    });
  for (auto& t : threads) t.join();
  // With the threads joined nothing restarts a sound, so the ledger must be empty once these stops
  // return.
  for (LedgerSound* s : sounds) s->Stop();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(doubleReturns.load(), 0);
  {
    std::lock_guard<std::mutex> hold(ledgerLock);
    EXPECT_TRUE(outstanding.empty()) << outstanding.size() << " records never came back";
  }
  for (LedgerSound* s : sounds) delete s;
  delete mixer;
  platform::headless::SetWaveOutSettings(nullptr);
}

}  // namespace

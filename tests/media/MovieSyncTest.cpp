// Picture against sound on the fake clock: a 60 s movie at 30 fps, written by the movie writer,
// whose frames carry their number in their pixels and whose sound (coded losslessly) holds the value
// n + 1 through frame n's block, plays through the mixer on the headless device. The player's
// DrawFrame records when each frame is drawn; the capture tells when each frame's sound began.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "MovieTestSupport.h"
#include "SoundTestSupport.h"
#include "media/ZAFAnimationPlayer.h"

namespace {

class SyncPlayer : public ZAFAnimationPlayer {
 public:
  int32_t DrawFrame(platform::HWND window, int32_t x, int32_t y, const ImageSize* size, OYRDrawImage* presenter,
                    const ImageBufferView* image, uint32_t waitMs) override {
    const uint32_t pixel = GetImagePixel(image, 3, 3);
    const bool onSound = GetServer() != nullptr && GetServer()->GetSourcePosition(this) != 0;
    draws.push_back({pixel & 0xFFFF, platform::timeGetTime(), GetPlayTime(), GetPendingCount(), GetQueuedFrames(), IsServerPlaying(),
                     onSound});
    return ZAFAnimationPlayer::DrawFrame(window, x, y, size, presenter, nullptr, waitMs);
  }
  struct Draw {
    uint32_t frame;  // read from the picture
    uint32_t time;
    uint32_t clock, pending, queued;
    bool playing;
    bool onSound;  // the clock was the sound's position
  };
  std::vector<Draw> draws;
};

class MovieSync : public MixerClock {
 protected:
  struct Drift {
    double first = 0, worst = 0, last = 0;  // picture against sound, ms (negative: the picture is early)
    // The same from the first frame drawn on the sound's clock (before it, the timer stands in while
    // the device's latency holds the sound back).
    double firstOnSound = 0, worstOnSound = 0, leastOnSound = 0;
    double soundGrowth = 0;                 // the heard blocks' starts against 30 a second, at the last
    size_t drawn = 0, heard = 0;
  };

  // Plays the movie to its end on the fake clock and measures, for every frame, when it was drawn
  // against when its sound began in the capture.
  Drift PlayAndMeasure(uint32_t rate, int32_t queue) {
    const uint32_t frames = 1800;
    ByteFile in(SyncMovie(frames, rate));
    SyncPlayer player;
    EXPECT_EQ(player.Open(&in.file, mixer, queue, 0x200), 0);
    EXPECT_TRUE(player.IsSoundOpen());
    std::atomic<bool> done{false};
    int32_t result = -1;
    std::thread playing([&] {
      result = player.Play(nullptr, 0, 0, nullptr, 0, nullptr);
      done = true;
    });
    // The mixing thread, the device's and the player's see every millisecond.
    while (!done) {
      platform::AdvanceFakeClock(1);
      while (!done && !platform::WaitUntilThreadsBlocked(kThreads + 1, 50)) {
      }
    }
    playing.join();
    EXPECT_EQ(result, 0);
    Run(100);
    const SoundBytes played = Played();

    // Frames are drawn in order, none twice, to the last; late ones may be skipped.
    Drift drift;
    drift.drawn = player.draws.size();
    for (size_t i = 1; i < player.draws.size(); ++i) EXPECT_GT(player.draws[i].frame, player.draws[i - 1].frame) << i;
    EXPECT_EQ(player.draws.empty() ? 0 : player.draws.back().frame, frames - 1);
    // Frame n's sound begins at the first captured sample n + 1; the capture began at the open, fake
    // tick 1000. Blocks are heard in order and whole: rate / 30 samples each, less the one device
    // frame a converted block loses at its end.
    std::vector<double> begins;
    std::vector<size_t> at;
    const size_t count = played.size() / 4;
    for (size_t i = 0; i < count && begins.size() < frames; ++i) {
      if (Sample16(played, 2 * i) != int16_t(begins.size() + 1)) continue;
      begins.push_back(1000.0 + double(i) * 1000.0 / 44100.0);
      at.push_back(i);
    }
    drift.heard = begins.size();
    size_t shortest = ~size_t(0);
    for (size_t n = 1; n < at.size(); ++n) shortest = std::min(shortest, at[n] - at[n - 1]);
    if (at.size() > 1 && rate == 44100) {
      EXPECT_EQ(shortest, 1470u);
    } else if (at.size() > 1) {
      // Found where the samples change: a converted boundary may move by a sample.
      EXPECT_GE(shortest, 1468u);
      EXPECT_LT(shortest, 1470u);
    }
    std::map<uint32_t, uint32_t> drawnAt;
    std::map<uint32_t, bool> onSound;  // frames not drawn count as not on the sound's clock
    for (const SyncPlayer::Draw& d : player.draws) {
      drawnAt[d.frame] = d.time;
      onSound[d.frame] = d.onSound;
    }
    bool any = false, anyOnSound = false;
    for (size_t n = 0; n < begins.size(); ++n) {
      auto it = drawnAt.find(uint32_t(n));
      if (it == drawnAt.end()) continue;
      const double d = double(it->second) - begins[n];
      if (!any) drift.first = d;
      any = true;
      if (std::abs(d) > std::abs(drift.worst)) drift.worst = d;
      drift.last = d;
      // The wait before a frame is set on the clock read after the frame before it was drawn.
      if (n == 0 || !onSound[uint32_t(n)] || !onSound[uint32_t(n - 1)]) continue;
      if (!anyOnSound) drift.firstOnSound = drift.worstOnSound = drift.leastOnSound = d;
      anyOnSound = true;
      if (std::abs(d) > std::abs(drift.worstOnSound)) drift.worstOnSound = d;
      if (std::abs(d) < std::abs(drift.leastOnSound)) drift.leastOnSound = d;
    }
    if (begins.size() > 1) {
      const size_t k = begins.size() - 1;
      drift.soundGrowth = (begins[k] - begins[0]) - double(k) * 1000.0 / 30.0;
    }
    return drift;
  }

  static void Report(const char* name, const Drift& drift) {
    std::printf("[ drift    ] %s: %zu frames drawn, %zu blocks heard; picture against sound first %.1f ms, worst %.1f ms,"
                " final %.1f ms; on the sound's clock first %.1f ms, worst %.1f ms; heard blocks against 30 a second %.1f ms\n",
                name, drift.drawn, drift.heard, drift.first, drift.worst, drift.last, drift.firstOnSound, drift.worstOnSound,
                drift.soundGrowth);
  }
};

// As the system's callers open movies: 30 records ahead.
TEST_F(MovieSync, At44100) {
  const Drift drift = PlayAndMeasure(44100, 0);
  Report("44100 Hz, 30 records ahead", drift);
}

// Enough read ahead that the mixer never finds the sound dry: whole blocks at the device's rate keep
// their time exactly.
TEST_F(MovieSync, At44100WithoutRunningDry) {
  const Drift drift = PlayAndMeasure(44100, -90);
  Report("44100 Hz, 90 records ahead", drift);
  EXPECT_EQ(drift.soundGrowth, 0.0);
  // On the sound's clock each frame is shown from the time of the one before it to its own: the
  // picture leads by one period at most, and the lead does not grow over the minute: it stays within
  // the 2 ms that the clock's and the frame times' whole milliseconds allow.
  EXPECT_EQ(drift.drawn, 1800u);
  EXPECT_EQ(drift.heard, 1800u);
  EXPECT_LE(std::abs(drift.worstOnSound), 1000.0 / 30.0);
  EXPECT_LE(std::abs(drift.worstOnSound) - std::abs(drift.leastOnSound), 2.0);
}

// Each converted block loses one device frame at its end: the sound runs ahead of its own clock.
TEST_F(MovieSync, At22050WithoutRunningDry) {
  const Drift drift = PlayAndMeasure(22050, -90);
  Report("22050 Hz, 90 records ahead", drift);
  EXPECT_LT(drift.soundGrowth, 0.0);
}

}  // namespace

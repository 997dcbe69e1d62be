// Picture against sound on the fake clock: a 60 s movie at 30 fps, written by the movie writer,
// whose frames carry their number in their pixels and whose sound (coded losslessly) holds the value
// n + 1 through frame n's block, plays through the mixer on the headless device. The player's
// DrawFrame records when each frame is drawn and what the clock said; the capture tells when each
// frame's sound began and how much of the movie's sound had been heard at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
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
    draws.push_back({GetImagePixel(image, 3, 3) & 0xFFFF, platform::timeGetTime(), GetPlayTime()});
    return ZAFAnimationPlayer::DrawFrame(window, x, y, size, presenter, nullptr, waitMs);
  }
  struct Draw {
    uint32_t frame;  // read from the picture
    uint32_t time;   // fake ms
    uint32_t clock;  // GetPlayTime
  };
  std::vector<Draw> draws;
};

class MovieSync : public MixerClock {
 protected:
  static constexpr uint32_t kFrames = 1800;
  static constexpr double kPeriod = 1000.0 / 30.0;
  static constexpr double kFramesPerMs = 44.1;  // the mixer's rate

  struct Drift {
    // Picture against sound, ms (negative: the picture is early): frame n drawn against the first
    // sample of its block heard; worst also over the frames whose wait was set once the sound was
    // heard (the first ones are drawn while the device's latency still holds the sound back).
    double first = 0, worst = 0, worstHeard = 0, last = 0;
    // The clock against the movie's sound heard by then, ms, at every draw.
    double clockWorst = 0, clockLast = 0;
    // What the sound itself gained: the frames dropped by the rate conversion (negative, ms) and the
    // silence the mixer put into it where it ran dry.
    double dropped = 0, silence = 0;
    size_t drawn = 0, heard = 0;
  };

  // Plays the movie to its end on the fake clock and measures it against the capture.
  Drift PlayAndMeasure(uint32_t rate, int32_t queue) {
    ByteFile in(SyncMovie(kFrames, rate));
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
    EXPECT_EQ(player.draws.empty() ? 0 : player.draws.back().frame, kFrames - 1);

    // The capture began at the open, fake tick 1000. Frame n's sound begins at the first sample n + 1;
    // silence is 0. heardBefore[i]: frames of the movie's sound among the first i captured.
    const size_t count = played.size() / 4;
    std::vector<double> begins;
    std::vector<size_t> beginAt;
    std::vector<uint32_t> heardBefore(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
      const int16_t v = Sample16(played, 2 * i);
      heardBefore[i + 1] = heardBefore[i] + (v != 0 ? 1 : 0);
      if (begins.size() < kFrames && v == int16_t(begins.size() + 1)) {
        begins.push_back(1000.0 + double(i) / kFramesPerMs);
        beginAt.push_back(i);
      }
    }
    drift.heard = begins.size();
    if (begins.size() > 1) {
      // Up to the last block's start: Play's end stops the sound, which may cut that block short.
      const size_t k = begins.size() - 1;
      drift.dropped = (double(heardBefore[beginAt[k]] - heardBefore[beginAt[0]]) - double(k) * 1470.0) / kFramesPerMs;
      drift.silence = (begins[k] - begins[0]) - double(k) * kPeriod - drift.dropped;
    }

    std::map<uint32_t, uint32_t> drawnAt, before;  // and when the frame drawn before it was
    for (size_t i = 0; i < player.draws.size(); ++i) {
      const SyncPlayer::Draw& d = player.draws[i];
      drawnAt[d.frame] = d.time;
      before[d.frame] = i != 0 ? player.draws[i - 1].time : 0;
      const size_t at = std::min(count, size_t(double(d.time - 1000) * kFramesPerMs));
      const double e = double(d.clock) - double(heardBefore[at]) / kFramesPerMs;
      if (std::abs(e) > std::abs(drift.clockWorst)) drift.clockWorst = e;
      drift.clockLast = e;
    }
    bool any = false;
    for (size_t n = 0; n < begins.size(); ++n) {
      auto it = drawnAt.find(uint32_t(n));
      if (it == drawnAt.end()) continue;
      const double d = double(it->second) - begins[n];
      if (!any) drift.first = d;
      any = true;
      if (std::abs(d) > std::abs(drift.worst)) drift.worst = d;
      if (double(before[uint32_t(n)]) >= begins[0] && std::abs(d) > std::abs(drift.worstHeard)) drift.worstHeard = d;
      drift.last = d;
    }
    return drift;
  }
};

// Every read-ahead, the system's own (30 records) among them, at the device's rate and at half of it.
// The clock follows what is heard, through the device's latency and through the silence of a sound
// that ran dry (the mixer goes on with it where its mix stands), within the clock's whole
// milliseconds. The picture is drawn when the frame before it is due, so it leads its sound by a
// period; where the sound ran dry, a picture still moves on and leads by the silence too. At the
// device's rate nothing grows; at 22050 Hz each converted block loses a device frame at its end, so
// the sound runs ahead of the picture by that much over the minute (and of the clock once a sound
// that ran dry is counted again from the frames given).
TEST_F(MovieSync, ClockFollowsTheSoundHeard) {
  struct Case {
    uint32_t rate;
    int32_t queue;  // 0: the usual 30 records ahead
    const char* name;
  };
  const Case cases[] = {
      {44100, -10, "44100 Hz, 10 records ahead"}, {44100, 0, "44100 Hz, 30 records ahead"},
      {44100, -90, "44100 Hz, 90 records ahead"}, {22050, -10, "22050 Hz, 10 records ahead"},
      {22050, 0, "22050 Hz, 30 records ahead"},   {22050, -90, "22050 Hz, 90 records ahead"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const Drift drift = PlayAndMeasure(c.rate, c.queue);
    std::printf("[ drift    ] %s: %zu frames drawn, %zu blocks heard; picture against sound first %.1f ms, worst %.1f ms"
                " (once heard %.1f ms), final %.1f ms; clock against sound heard worst %.1f ms, final %.1f ms; sound"
                " frames dropped %.1f ms, silence put in %.1f ms\n",
                c.name, drift.drawn, drift.heard, drift.first, drift.worst, drift.worstHeard, drift.last, drift.clockWorst,
                drift.clockLast, drift.dropped, drift.silence);
    EXPECT_LE(std::abs(drift.clockWorst), kPeriod + std::abs(drift.dropped)) << c.name;
    EXPECT_EQ(drift.dropped == 0.0, c.rate == 44100) << c.name;
    // Ten records ahead the sound runs dry all along: the last pictures may be drawn in silence, and
    // Play's end, which stops the sound, may cut the blocks still waiting behind it.
    if (c.queue != -10) {
      EXPECT_EQ(drift.heard, size_t(kFrames)) << c.name;
      EXPECT_LE(std::abs(drift.last + drift.dropped), kPeriod + 1.0) << c.name;
    }
    if (c.queue == -90) {
      // Read far enough ahead, the sound never runs dry: every frame is drawn, a period ahead.
      EXPECT_EQ(drift.drawn, size_t(kFrames)) << c.name;
      EXPECT_NEAR(drift.silence, 0.0, 0.1) << c.name;
      if (c.rate == 44100) {
        EXPECT_LE(std::abs(drift.worstHeard), kPeriod + 1.0) << c.name;
      }
    }
  }
}

}  // namespace

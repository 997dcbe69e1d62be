/*
 * Checks wave output on the headless device, from prepared headers through playback to the done
 * notices and the captured sound. The fixture opens the device on the fake clock with a callback
 * that counts finished buffers. Tests queue buffers, let time pass with Run, and then compare the
 * position, the header flags, the notices and the captured bytes.
 */
#include "platform/WaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/headless/HeadlessWaveOut.h"

namespace {

using namespace platform;

// Atomic because the callback can run on another thread than the test that reads the count.
std::atomic<int> notices{0};
void CountDone(HWAVEOUT, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
  if (message == WOM_DONE) ++notices;
}

// The headless device on the fake clock, 16-bit stereo at 44100 Hz.
class HeadlessWaveOut : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableFakeClock(5000);
    headless::WaveOutSettings settings;
    headless::SetWaveOutSettings(&settings);
    headless::StartWaveCapture();
    format = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    notices = 0;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&CountDone), 0, CALLBACK_FUNCTION), 0u);
  }
  // The reset has to come first: closing is refused with WAVERR_STILLPLAYING while buffers are
  // queued.
  void TearDown() override {
    waveOutReset(device);
    EXPECT_EQ(waveOutClose(device), 0u);
    headless::StopWaveCapture();
    headless::SetWaveOutSettings(nullptr);
    DisableFakeClock();
  }
  uint32_t Position() {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    EXPECT_EQ(waveOutGetPosition(device, &time, sizeof(time)), 0u);
    return time.u.sample;
  }
  // Steps one millisecond at a time and waits for the blocked thread after each, so the playing
  // side has handled a tick before the next one comes.
  void Run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      AdvanceFakeClock(1);
      ASSERT_TRUE(WaitUntilThreadsBlocked(1));
    }
  }
  WAVEFORMATEX format;
  HWAVEOUT device = nullptr;
};

TEST_F(HeadlessWaveOut, PlaysAtTheClocksPaceWithoutGaps) {
  // 441 stereo frames are 10 ms at 44100 Hz, so the two buffers together last 20 ms and 882
  // frames.
  std::vector<int16_t> a(2 * 441, 100), b(2 * 441, 200);
  WAVEHDR ha{}, hb{};
  ha.lpData = reinterpret_cast<uint8_t*>(a.data());
  ha.dwBufferLength = uint32_t(a.size() * 2);
  hb.lpData = reinterpret_cast<uint8_t*>(b.data());
  hb.dwBufferLength = uint32_t(b.size() * 2);
  EXPECT_EQ(waveOutWrite(device, &ha, sizeof(ha)), WAVERR_UNPREPARED);
  ASSERT_EQ(waveOutPrepareHeader(device, &ha, sizeof(ha)), 0u);
  ASSERT_EQ(waveOutPrepareHeader(device, &hb, sizeof(hb)), 0u);
  ASSERT_EQ(waveOutWrite(device, &ha, sizeof(ha)), 0u);
  ASSERT_EQ(waveOutWrite(device, &hb, sizeof(hb)), 0u);
  EXPECT_EQ(waveOutUnprepareHeader(device, &ha, sizeof(ha)), WAVERR_STILLPLAYING);
  Run(7);
  EXPECT_EQ(Position(), 308u);  // floor(7 x 44.1)
  // Paused, the position and the play stand still.
  ASSERT_EQ(waveOutPause(device), 0u);
  Run(50);
  EXPECT_EQ(Position(), 308u);
  ASSERT_EQ(waveOutRestart(device), 0u);
  // The clock counts on from the restart: 308 + floor(13 x 44.1), one frame short of both buffers.
  Run(13);
  // The fraction is dropped on each side of the pause: 308.7 gives 308 and 573.3 gives 573, where
  // 20 ms in one piece would give 882.
  EXPECT_EQ(Position(), 881u);
  EXPECT_EQ(WaveHeaderFlags(&hb) & WHDR_DONE, 0u);
  Run(1);
  // By the clock it would be 308 + 617 = 925, but the position stops at the end of the queued
  // data.
  EXPECT_EQ(Position(), 882u);
  EXPECT_NE(WaveHeaderFlags(&ha) & WHDR_DONE, 0u);
  EXPECT_NE(WaveHeaderFlags(&hb) & WHDR_DONE, 0u);
  EXPECT_EQ(notices.load(), 2);
  // Both buffers back to back; the device volume applied on the way out.
  ASSERT_EQ(waveOutSetVolume(device, 0x8000FFFFu), 0u);
  uint32_t volume = 0;
  ASSERT_EQ(waveOutGetVolume(device, &volume), 0u);
  EXPECT_EQ(volume, 0x8000FFFFu);
  // Dry meanwhile, the device played silence; the next buffer starts where the clock is.
  const size_t again = headless::PeekWaveCapture().size() / 4;
  ASSERT_EQ(waveOutWrite(device, &ha, sizeof(ha)), 0u);
  Run(10);
  Position();
  const std::vector<uint8_t> played = headless::PeekWaveCapture();
  ASSERT_GE(played.size(), 4u * (again + 441));
  // The index counts 16-bit values, not frames: frame f has its left value at 2 * f and its right
  // one at 2 * f + 1.
  auto sample = [&played](size_t i) {
    int16_t v;
    std::memcpy(&v, played.data() + 2 * i, 2);
    return v;
  };
  EXPECT_EQ(sample(2 * 440), 100);
  EXPECT_EQ(sample(2 * 441), 200);
  EXPECT_EQ(sample(2 * 882), 0);
  EXPECT_EQ(sample(2 * again), 100);
  // The high word of the volume is the right channel, and 0x8000 is half: 100 becomes 50, while
  // the left channel with 0xFFFF keeps its 100.
  EXPECT_EQ(sample(2 * again + 1), 50);
  // The volume is applied to the output only; the caller's buffer is unchanged.
  EXPECT_EQ(a[1], 100);
  waveOutSetVolume(device, 0xFFFFFFFFu);
}

TEST_F(HeadlessWaveOut, AResetReturnsEveryBufferAndTheCount) {
  // Each buffer lasts 100 ms, so after 20 ms the first is still playing and the other two wait.
  std::vector<int16_t> a(2 * 4410, 7);
  WAVEHDR headers[3] = {};
  for (WAVEHDR& h : headers) {
    h.lpData = reinterpret_cast<uint8_t*>(a.data());
    h.dwBufferLength = uint32_t(a.size() * 2);
    ASSERT_EQ(waveOutPrepareHeader(device, &h, sizeof(h)), 0u);
    ASSERT_EQ(waveOutWrite(device, &h, sizeof(h)), 0u);
  }
  Run(20);
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(device), 0u);
  // Buffers cut short by the reset are reported with WOM_DONE just as played ones are.
  EXPECT_EQ(notices.load(), 3);
  EXPECT_EQ(Position(), 0u);
  for (WAVEHDR& h : headers) {
    EXPECT_EQ(WaveHeaderFlags(&h) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof(h)), 0u);
  }
}

}  // namespace

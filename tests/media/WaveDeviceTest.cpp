/*
 * Drives an EWaveOutDevice on the headless output in fake time: a test chooses how the output
 * behaves, opens the device, writes prepared buffers, lets milliseconds pass and compares the
 * captured samples with exact values. One source class repeats the same samples and counts its
 * callbacks; the other feeds ready-made records straight to a MixerChannel, which runs here
 * without a device or a clock. Open, WriteBuffer, ReleaseBuffer, StopSource and Init return
 * nullptr on success and a message otherwise, so the tests check for nullptr or for the text.
 */
#include "media/sound/WaveOutDevice.h"

#include <gtest/gtest.h>

#include "SoundTestSupport.h"
#include "media/sound/MixerChannel.h"
#include "media/sound/SoundKernels.h"

namespace {

const WAVEFORMATEX kStereo16 = Pcm(44100, 2, 16);

// A plain device on the headless output and the fake clock.
class Device : public ::testing::Test {
 protected:
  // Not a SetUp, since each test brings its own settings. The clock, settings and capture are in
  // place before the device exists, so its first open already sees them.
  void Open(const platform::headless::WaveOutSettings& settings) {
    platform::EnableFakeClock(1000);
    platform::headless::SetWaveOutSettings(&settings);
    platform::headless::StartWaveCapture();
    device = new EWaveOutDevice;
  }
  void TearDown() override {
    platform::DisableFakeClock();
    delete device;
    platform::headless::StopWaveCapture();
    platform::headless::SetWaveOutSettings(nullptr);
  }
  // Waiting for the threads after every tick lets them finish that millisecond's work before the
  // next begins, which makes the callback counts exact. A failed wait leaves only this function;
  // the calling test goes on.
  void Run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      platform::AdvanceFakeClock(1);
      ASSERT_TRUE(platform::WaitUntilThreadsBlocked(2));
    }
  }
  SoundBytes Played() {
    device->GetSourcePosition(nullptr);
    return platform::headless::PeekWaveCapture();
  }
  EWaveOutDevice* device = nullptr;
};

TEST_F(Device, OpensTheFirstDeviceThatTakesTheFormat) {
  platform::headless::WaveOutSettings settings;
  settings.deviceCount = 2;
  settings.refuseMapper = true;
  // With the mapper and the first device refused, the open has to land on index 1. The value 3
  // further down leaves neither of the two devices.
  settings.refusedDevices = 1;
  Open(settings);
  ASSERT_EQ(device->Open(&kStereo16), nullptr);
  const auto record = platform::headless::GetWaveOutOpenRecord();
  EXPECT_EQ(record.lastDevice, 1u);
  EXPECT_EQ(record.lastFlags, platform::CALLBACK_FUNCTION);
  device->Close();
  settings.refusedDevices = 3;
  platform::headless::SetWaveOutSettings(&settings);
  EXPECT_STREQ(device->Open(&kStereo16), "音声出力デバイスを開けませんでした。");
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(Device, KeepsADeviceWhoseVolumeCannotBeRead) {
  platform::headless::WaveOutSettings settings;
  settings.failVolumeRead = true;
  Open(settings);
  ASSERT_EQ(device->Open(&kStereo16), nullptr);
  // The open does not give up when the volume read fails: it makes four attempts in all, the last
  // without the callback flag, and keeps that device.
  EXPECT_EQ(platform::headless::GetWaveOutOpenRecord().opens, 4u);
  EXPECT_EQ(platform::headless::GetWaveOutOpenRecord().lastFlags, platform::WAVE_ALLOWSYNC);
  EXPECT_TRUE(device->IsOpen());
}

// A source of constant frames that hands the device a buffer when asked, as often as `more` says.
class Constant : public EWaveStreamBuffer {
 public:
  explicit Constant(int16_t left, int16_t right, uint32_t frames)
      : data(Stereo16(frames, [=](uint32_t, uint32_t c) { return c == 0 ? left : right; })) {
    SetFormat(&kStereo16);
  }
  // Counts the request even when it returns nullptr, which ends the supply. Every buffer prepared
  // here points at the same samples, so the source must outlive the buffers made from it.
  void* GetNextBuffer(EWaveOutDevice* device) override {
    ++asked;
    return more ? device->PrepareBuffer(this, data.data(), uint32_t(data.size())) : nullptr;
  }
  void OnBufferDone(void*, uint8_t*, uint32_t) override { ++done; }
  SoundBytes data;
  bool more = false;
  int asked = 0, done = 0;
};

TEST_F(Device, AppliesItsVolumeOnTheWayOut) {
  Open(platform::headless::WaveOutSettings());
  // Set before the open: kept (capped) and given to the device at the open.
  device->SetVolume(0x12345, 0x8000);
  uint32_t left = 0, right = 0;
  device->GetVolume(&left, &right);
  EXPECT_EQ(left, 0xFFFFu);
  EXPECT_EQ(right, 0x8000u);
  ASSERT_EQ(device->Open(&kStereo16), nullptr);
  // 441 frames last 10 ms at 44100 Hz, so a run of 20 ms plays the buffer to its end.
  Constant source(16000, 16000, 441);
  ASSERT_EQ(device->WriteBuffer(&source, device->PrepareBuffer(&source, source.data.data(), uint32_t(source.data.size()))), nullptr);
  Run(20);
  SoundBytes capture = Played();
  EXPECT_EQ(Sample16(capture, 0), 16000);
  EXPECT_EQ(Sample16(capture, 1), 8000);
  // The buffer itself is not touched.
  EXPECT_EQ(Sample16(source.data, 1), 16000);
  // A source volume pair combines with the device volume: 0x8000 x 0.5 and 0x8000 x 2.0.
  device->SetVolume(0x8000, 0x8000);
  const float pair[2] = {0.5f, 2.0f};
  device->SetSourceVolume(&source, pair);
  // The number of frames played so far is also the index of the first frame of the next write.
  const size_t second = Played().size() / 4;
  ASSERT_EQ(device->WriteBuffer(&source, device->PrepareBuffer(&source, source.data.data(), uint32_t(source.data.size()))), nullptr);
  Run(20);
  capture = Played();
  // Left is 16000 x 0.5 x 0.5 = 4000, right 16000 x 0.5 x 2.0 = 16000.
  EXPECT_EQ(Sample16(capture, 2 * second), 4000);
  EXPECT_EQ(Sample16(capture, 2 * second + 1), 16000);
  EXPECT_EQ(source.done, 2);
  // The close releases what is left and gives back the volume the device had.
  void* a = device->PrepareBuffer(&source, source.data.data(), 4);
  // The handle is dropped on purpose: this buffer is still prepared when the close comes.
  device->PrepareBuffer(&source, source.data.data(), 4);
  EXPECT_EQ(device->ReleaseBuffer(a), nullptr);
  EXPECT_STREQ(device->ReleaseBuffer(a), "不正な音声バッファハンドルが指定されました。");
  device->Close();
  EXPECT_STREQ(device->ReleaseBuffer(a), "音声出力デバイスが開かれていません。");
  EWaveOutDevice other;
  ASSERT_EQ(other.Open(&kStereo16), nullptr);
  // This object never had a volume set, so full volume here shows that the 0x8000 of the first one
  // did not stay behind.
  other.GetVolume(&left, &right);
  EXPECT_EQ(left, 0xFFFFu);
  EXPECT_EQ(right, 0xFFFFu);
}

TEST_F(Device, KeepsASourceTwoBuffersAheadAndStopsItForGood) {
  Open(platform::headless::WaveOutSettings());
  ASSERT_EQ(device->Open(&kStereo16), nullptr);
  Constant source(1000, -1000, 441);
  source.more = true;
  ASSERT_EQ(device->WriteBuffer(&source, device->PrepareBuffer(&source, source.data.data(), uint32_t(source.data.size()))), nullptr);
  // The write itself asks for a successor, before any time has passed; that gives the lead of two
  // buffers.
  EXPECT_EQ(source.asked, 1);
  // 55 ms end in the middle of the sixth buffer: five returns, and 1 + 5 = 6 requests.
  Run(55);
  // Five buffers of 10 ms played; each return asked for one more.
  EXPECT_EQ(source.done, 5);
  EXPECT_EQ(source.asked, 6);
  // Stopped, its buffers come back without successors, and it plays no more.
  EXPECT_EQ(device->StopSource(&source), nullptr);
  Run(5);
  // Counted only after the buffers under way have had time to come back, so that any later request
  // would be a fault of the stop.
  const int asked = source.asked;
  Run(50);
  EXPECT_EQ(source.asked, asked);
  const SoundBytes capture = Played();
  // The last 2000 frames are about 45 ms, which lies within the 50 ms run after the stop.
  for (size_t i = capture.size() / 4 - 2000; i < capture.size() / 4; ++i) ASSERT_EQ(Sample16(capture, 2 * i), 0) << i;
  EXPECT_STREQ(device->WriteBuffer(&source, nullptr), "不正な音声バッファハンドルが指定されました。");
  device->Close();
  EXPECT_STREQ(device->StopSource(&source), "音声出力デバイスが開かれていません。");
  EXPECT_STREQ(reinterpret_cast<const char*>(device->Pause()), "音声出力デバイスが開かれていません。");
}

// ---- the mixing channel on its own ----

// Hands out the records it was given, then nothing.
class Records : public EWaveStreamBuffer {
 public:
  explicit Records(const WAVEFORMATEX& format) { SetFormat(&format); }
  void* GetNextBuffer(EWaveOutDevice*) override {
    if (next.empty()) return nullptr;
    void* r = next.front();
    next.erase(next.begin());
    return r;
  }
  std::vector<void*> next;
};

// The record points into the given bytes without owning them, so they must outlive it and must not
// be resized.
MixerBufferRecord Record(SoundBytes& bytes) {
  MixerBufferRecord r{};
  r.data = bytes.data();
  r.length = r.recorded = uint32_t(bytes.size());
  return r;
}

TEST(MixerChannelFetch, DropsOneFrameAtARecordsEndWhenTheRatesDiffer) {
  const WAVEFORMATEX low = Pcm(22050, 1, 8);
  Records source(low);
  SoundBytes bytes(1000, 140);
  MixerBufferRecord first = Record(bytes);
  MixerChannel channel;
  ASSERT_EQ(channel.Init(nullptr, &kStereo16, 24576, &source, &first), nullptr);
  // On entry count is the number of device frames wanted, on return the number delivered. 1000
  // frames at 22050 Hz would make 2000 at 44100 Hz; 1456 + 543 = 1999 come out, one short.
  uint32_t count = 1456;
  ASSERT_NE(channel.Fetch(0, 0, &count, &kStereo16), nullptr);
  EXPECT_EQ(count, 1456u);
  count = 1456;
  ASSERT_NE(channel.Fetch(0, 1456, &count, &kStereo16), nullptr);
  EXPECT_EQ(count, 543u);
  EXPECT_EQ(channel.contributed[0], 1456u + 543u);
  ASSERT_EQ(channel.finished.GetSize(), 1u);
  EXPECT_EQ(channel.current, nullptr);
}

TEST(MixerChannelFetch, TakesRecordsInTheDeviceFormatWhole) {
  Records source(kStereo16);
  SoundBytes a(4096, 1), b(400, 2);
  MixerBufferRecord first = Record(a), second = Record(b);
  // The first record goes in through Init, so the source holds only its successor.
  source.next = {&second};
  MixerChannel channel;
  ASSERT_EQ(channel.Init(nullptr, &kStereo16, 24576, &source, &first), nullptr);
  // 4096 bytes are 1024 frames of 4 bytes, so this fetch uses up the first record exactly and its
  // end position is 1024.
  uint32_t count = 1024;
  ASSERT_NE(channel.Fetch(1, 0, &count, &kStereo16), nullptr);
  EXPECT_EQ(count, 1024u);
  // 100 frames left and nothing after them: 100 given, the record finished with its end.
  count = 1455;
  ASSERT_NE(channel.Fetch(1, 1024, &count, &kStereo16), nullptr);
  EXPECT_EQ(count, 100u);
  ASSERT_EQ(channel.finished.GetSize(), 2u);
  EXPECT_EQ(static_cast<MixerBufferRecord*>(channel.finished.GetAt(0))->endPosition, 1024u);
  EXPECT_EQ(static_cast<MixerBufferRecord*>(channel.finished.GetAt(1))->endPosition, 1124u);
  EXPECT_EQ(channel.current, nullptr);
  // The carry queue fills ahead; its frames come first.
  SoundBytes c(4000, 3);
  MixerBufferRecord third = Record(c);
  // Both earlier records are finished and the source is empty, so the test puts the next record in
  // place by hand.
  channel.current = &third;
  count = 600;
  // With -1 the frames go into the carry queue and no pointer comes back, so nullptr is no failure
  // here: 600 frames x 4 bytes = 2400 bytes queued.
  EXPECT_EQ(channel.Fetch(-1, 0, &count, &kStereo16), nullptr);
  EXPECT_EQ(count, 600u);
  EXPECT_EQ(channel.carry.GetLength(), 2400u);
}

TEST(MixerChannelFetch, RefusesSourcesItCannotPlay) {
  // No format is ever set on this source, and Init turns it down for that.
  EWaveStreamBuffer none;
  SoundBytes bytes(16, 0);
  MixerBufferRecord r = Record(bytes);
  MixerChannel a;
  EXPECT_STREQ(a.Init(nullptr, &kStereo16, 4096, &none, &r), "無効な音声ストリームバッファを指定します。");
  // Zero bits per sample also make the block size and byte rate 0. With a tag other than PCM the
  // channel needs an ACM stream, which cannot be opened for this format.
  WAVEFORMATEX gsm = Pcm(8000, 1, 0);
  gsm.wFormatTag = 0x31;
  Records other(gsm);
  MixerChannel b;
  EXPECT_STREQ(b.Init(nullptr, &kStereo16, 4096, &other, &r), "ACM ストリームを開けませんでした。");
}

}  // namespace

#include "media/ZAFAnimationPlayer.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "KELTestSupport.h"
#include "ZAFModelSupport.h"
#include "graphics/Presenter.h"
#include "platform/Clock.h"
#include "platform/headless/Headless.h"

namespace {

// A movie of 2 x 2 key frames whose first symbol is the frame number, with 8000 Hz mono sound (a
// losslessly coded block of 256 samples after every frame) when asked.
Bytes PlayerMovie(uint32_t frames, uint32_t totalTime, uint32_t interval, bool withSound) {
  ModelCase m;
  m.info = LosslessInfo(2, 2, 24, -1, 1, 1);
  const uint32_t samples = 256;
  ZAFSoundInfoHeader info = KELInfo(kel::kLossless, -4, 1, 16, 0, frames * samples);
  info.frequency = 8000;
  std::vector<KELBlock> blocks;
  if (withSound)
    blocks = KELEncodeBlocks(info, nullptr, KELTestSignal(0, frames * samples, 1), std::vector<uint32_t>(frames, samples), 4);
  Bytes stream;
  for (uint32_t n = 0; n < frames; ++n) {
    ModelFrame f;
    f.word = 0x01000000;
    f.ops = {0xC0};
    f.symbols = Bytes(12, 0);
    f.symbols[0] = uint8_t(n + 1);
    stream = Join({stream, Record("ImageFrm", CodeModelFrame(m, f))});
    if (!withSound) continue;
    Bytes sound(8, 0);
    ZAFSoundBlockHeader block{1, uint8_t(blocks[n].key ? 1 : 0), {0, 0}, samples};
    block.Encode(sound.data());
    sound.insert(sound.end(), blocks[n].code.begin(), blocks[n].code.end());
    stream = Join({stream, Record("SoundStm", sound)});
  }
  Bytes soundInfo(ZAFSoundInfoHeader::kSize);
  info.Encode(soundInfo.data());
  const Bytes header = Join({Record("FileHdr ", FileHeaderBytes(ZAFFileHeader::kVersion, frames, totalTime, interval)),
                             Record("ImageInf", InfoBytes(m.info)), withSound ? Record("SoundInf", soundInfo) : Bytes{}});
  return ZAFBytes(header, stream);
}

// A sound server whose position of the face the test sets; it keeps the records written and gives
// them back when the source is stopped, as the mixer does. It can refuse to prepare records.
class PositionServer : public EWaveOutDevice {
 public:
  void* PrepareBuffer(EWaveStreamBuffer*, uint8_t* data, uint32_t length) override {
    if (refuse) return nullptr;
    auto* record = new Record{data, length};
    std::lock_guard<std::mutex> hold(recordsLock);
    prepared.push_back(record);
    return record;
  }
  const char* ReleaseBuffer(void* handle) override {
    std::lock_guard<std::mutex> hold(recordsLock);
    for (size_t i = 0; i < prepared.size(); ++i)
      if (prepared[i] == handle) {
        delete prepared[i];
        prepared.erase(prepared.begin() + ptrdiff_t(i));
        return nullptr;
      }
    return "unknown record";
  }
  const char* WriteBuffer(EWaveStreamBuffer*, void* handle) override {
    written.push_back(static_cast<Record*>(handle));
    return nullptr;
  }
  const char* StopSource(EWaveStreamBuffer* source) override {
    Lock();
    const std::vector<Record*> back = written;
    written.clear();
    for (Record* r : back) source->OnBufferDone(r, r->data, r->length);
    Unlock();
    return nullptr;
  }
  uint32_t GetSourcePosition(EWaveStreamBuffer*) override { return position; }

  struct Record {
    uint8_t* data;
    uint32_t length;
  };
  bool refuse = false;
  uint32_t position = 0;
  std::mutex recordsLock;
  std::vector<Record*> prepared;
  std::vector<Record*> written;
};

// Records every frame drawn with the clock and the wait it was given; its waits move the fake clock
// on (the test's only thread), and its pump answers as told.
class RecordingPlayer : public ZAFAnimationPlayer {
 public:
  struct Draw {
    int32_t frame;
    uint32_t elapsed;  // fake ms since Play began
    uint32_t clock;    // GetPlayTime
    uint32_t wait;
  };
  int32_t DrawFrame(platform::HWND window, int32_t x, int32_t y, const ImageSize* size, OYRDrawImage* presenter,
                    const ImageBufferView* image, uint32_t waitMs) override {
    if (draws.empty()) start = platform::timeGetTime();
    EXPECT_EQ(image, GetCurrentImage());
    draws.push_back({GetCurrentFrameIndex(), platform::timeGetTime() - start, GetPlayTime(), waitMs});
    if (onDraw) onDraw(*this, draws.size() - 1);
    return ZAFAnimationPlayer::DrawFrame(window, x, y, size, presenter, nullptr, waitMs);
  }
  int32_t Sleep(uint32_t ms) override {
    platform::AdvanceFakeClock(ms);
    return 0;
  }
  int32_t PumpMessages() override { return ++pumps == pumpFailsAt ? 1 : 0; }
  void* AllocSoundBuffer(uint32_t bytes) override {
    ++allocated;
    return ZAFAnimationPlayer::AllocSoundBuffer(bytes);
  }
  void FreeSoundBuffer(void* buffer) override {
    ++freed;
    ZAFAnimationPlayer::FreeSoundBuffer(buffer);
  }

  std::vector<Draw> draws;
  std::function<void(RecordingPlayer&, size_t)> onDraw;
  uint32_t start = 0;
  int32_t pumps = 0, pumpFailsAt = -1;
  int32_t allocated = 0, freed = 0;
};

class ZAFAnimationPlayerTest : public testing::Test {
 protected:
  void SetUp() override { platform::EnableFakeClock(5000); }
  void TearDown() override { platform::DisableFakeClock(); }
};

TEST_F(ZAFAnimationPlayerTest, TimerClocksAMovieWithoutSound) {
  ByteFile in(PlayerMovie(300, 10000, 10, false));
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&in.file, nullptr, 0, 0x200), 0);
  EXPECT_FALSE(player.IsSoundOpen());
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(player.draws.size(), 300u);
  for (uint32_t n = 0; n < 300; ++n) {
    const RecordingPlayer::Draw& d = player.draws[n];
    EXPECT_EQ(d.frame, int32_t(n));
    EXPECT_EQ(d.clock, d.elapsed) << n;   // the timer since Play began
    // A frame is drawn when the one before it is due and shown until its own time, to the ms.
    if (n > 0) {
      EXPECT_EQ(player.draws[n].elapsed, player.draws[n - 1].elapsed + player.draws[n - 1].wait);
      EXPECT_EQ(d.elapsed, player.FrameToTime(n - 1)) << n;
      EXPECT_EQ(d.wait, player.FrameToTime(n) - player.FrameToTime(n - 1)) << n;
    }
  }
  // Frame 3 is due 34 ms after frame 2 (10000 / 300 is not a whole ms): its wait is that long.
  EXPECT_EQ(player.draws[1].wait, 33u);
  EXPECT_EQ(player.draws[3].wait, 34u);
  EXPECT_EQ(player.GetCurrentFrameIndex(), 299);
}

TEST_F(ZAFAnimationPlayerTest, SoundClockWaitsAndSkips) {
  // Each case sets the server's position of the sound at frame 10's draw (in 8000 Hz frames: 8 a
  // millisecond); the wait before the next frame and the next frame drawn follow the clock. Every
  // frame of the movie is a key frame, so a late picture may skip to any frame.
  struct Case {
    const char* name;
    uint32_t clockFrame;  // the clock set: that frame's time
    int32_t clockDelta;   // plus this many ms
    uint32_t wait;        // then given to the next frame's draw
    int32_t nextFrame;    // and the frame that draw shows
  } cases[] = {
      {"due in 50 ms waits 50", 11, -50, 50, 11},
      {"due in 20 ms waits 20", 11, -20, 20, 11},
      {"past due waits nothing", 11, 10, 0, 11},
      {"a jump ahead by six frames shows the frame due", 16, 5, 0, 16},
  };
  for (const Case& c : cases) {
    ByteFile in(PlayerMovie(300, 10000, 1, true));
    PositionServer server;
    RecordingPlayer player;
    ASSERT_EQ(player.Open(&in.file, &server, 0, 0x200), 0) << c.name;
    ASSERT_TRUE(player.IsSoundOpen());
    player.onDraw = [&](RecordingPlayer& p, size_t i) {
      server.position = 8 * uint32_t(i + 1);  // the sound plays along, behind the picture
      if (p.GetCurrentFrameIndex() == 10)
        server.position = uint32_t(8 * (int32_t(p.FrameToTime(c.clockFrame)) + c.clockDelta));
      if (i >= 12) p.Stop();
    };
    EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 4) << c.name;
    size_t at = 0;
    while (at < player.draws.size() && player.draws[at].frame != 10) ++at;
    ASSERT_LT(at + 1, player.draws.size()) << c.name;
    EXPECT_EQ(player.draws[at + 1].frame, c.nextFrame) << c.name;
    EXPECT_EQ(player.draws[at + 1].wait, c.wait) << c.name;
    // Stop released every block: those pending and those the server held.
    EXPECT_EQ(player.GetPendingCount(), 0u);
    EXPECT_TRUE(server.written.empty());
    EXPECT_TRUE(server.prepared.empty());
    EXPECT_EQ(player.allocated, player.freed) << c.name;
  }
}

TEST_F(ZAFAnimationPlayerTest, ClockHoldsUntilTheSoundIsHeardAndGoesOnFromItOnceLetGo) {
  ByteFile in(PlayerMovie(300, 10000, 1, true));
  PositionServer server;
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&in.file, &server, 0, 0x200), 0);
  player.onDraw = [&](RecordingPlayer& p, size_t i) {
    if (i == 3) server.position = 8 * 40;  // 40 ms heard
    if (i == 5) {
      // Every record played and given back: the server let the sound go.
      server.Lock();
      const std::vector<PositionServer::Record*> back = server.written;
      server.written.clear();
      for (PositionServer::Record* r : back) p.OnBufferDone(r, r->data, r->length);
      server.position = 0;
      server.Unlock();
    }
    if (i == 7) p.Stop();
  };
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 4);
  ASSERT_EQ(player.draws.size(), 8u);
  // The server holds the first record but nothing is heard yet: the clock stands still, the timer
  // does not stand in.
  for (size_t i = 2; i <= 3; ++i) {
    EXPECT_GT(player.draws[i].elapsed, 0u) << i;
    EXPECT_EQ(player.draws[i].clock, 0u) << i;
  }
  EXPECT_EQ(player.draws[4].clock, 40u);
  EXPECT_EQ(player.draws[5].clock, 40u);
  // Then the timer goes on from where the sound was heard last.
  for (size_t i = 6; i < 8; ++i)
    EXPECT_EQ(player.draws[i].clock, 40u + player.draws[i].elapsed - player.draws[5].elapsed) << i;
  EXPECT_EQ(player.allocated, player.freed);
}

TEST_F(ZAFAnimationPlayerTest, SoundIsQueuedUntilPlayAndPulledInOrder) {
  ByteFile in(PlayerMovie(60, 2000, 10, true));
  PositionServer server;
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&in.file, &server, 0, 0x200), 0);
  // Opened: nothing decoded or given yet.
  EXPECT_EQ(player.allocated, 0);
  EXPECT_TRUE(server.written.empty());
  player.onDraw = [&](RecordingPlayer& p, size_t i) {
    if (i == 0) {
      // Play gave the server the first block; the rest of what was read wait for it to pull them.
      EXPECT_EQ(server.written.size(), 1u);
      EXPECT_GT(p.GetPendingCount(), 0u);
      server.Lock();
      void* next = p.GetNextBuffer(&server);
      server.Unlock();
      ASSERT_NE(next, nullptr);
      server.written.push_back(static_cast<PositionServer::Record*>(next));
      EXPECT_EQ(p.GetQueuedFrames(), 512u);
    }
    if (i == 5) p.Stop();
  };
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 4);
  EXPECT_EQ(player.allocated, player.freed);
  // A second Play starts again from the current frame with the sound from there.
  player.draws.clear();
  player.onDraw = [](RecordingPlayer& p, size_t i) {
    if (i == 2) p.Stop();
  };
  const int32_t from = player.GetCurrentFrameIndex();
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 4);
  ASSERT_FALSE(player.draws.empty());
  EXPECT_EQ(player.draws[0].frame, from);
  EXPECT_EQ(player.allocated, player.freed);
}

TEST_F(ZAFAnimationPlayerTest, BlocksNobodyPlaysAreFreed) {
  // A server that refuses every record: the movie plays silently, clocked by the timer, and every
  // decoded block is freed.
  ByteFile in(PlayerMovie(60, 2000, 10, true));
  PositionServer server;
  server.refuse = true;
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&in.file, &server, 0, 0x200), 0);
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(player.draws.size(), 60u);
  EXPECT_GT(player.allocated, 0);
  EXPECT_EQ(player.allocated, player.freed);
  EXPECT_TRUE(server.written.empty());
  // Without a server a pushed block is freed as well.
  RecordingPlayer silent;
  silent.PushSound(silent.AllocSoundBuffer(64), 64);
  EXPECT_EQ(silent.allocated, silent.freed);
  // Closing forgets the server only after its blocks came back.
  ByteFile again(PlayerMovie(60, 2000, 10, true));
  PositionServer kept;
  RecordingPlayer closing;
  ASSERT_EQ(closing.Open(&again.file, &kept, 0, 0x200), 0);
  closing.StartSound();
  EXPECT_GT(closing.allocated, 0);
  closing.Close();
  EXPECT_EQ(closing.GetServer(), nullptr);
  EXPECT_EQ(closing.allocated, closing.freed);
  EXPECT_TRUE(kept.prepared.empty());
}

TEST_F(ZAFAnimationPlayerTest, PumpResultEndsPlay) {
  ByteFile in(PlayerMovie(60, 2000, 10, false));
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&in.file, nullptr, 0, 0x200), 0);
  player.pumpFailsAt = 5;
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, ZAFAnimationPlayer::kPumpMessages, nullptr), 1);
  EXPECT_EQ(player.pumps, 5);
  EXPECT_EQ(player.draws.size(), 5u);
  // Without the flag the pump is never asked.
  player.pumps = 0;
  ASSERT_EQ(player.SeekToFrame(0), 0);
  EXPECT_EQ(player.Play(nullptr, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(player.pumps, 0);
  // No frame to show: 1.
  RecordingPlayer closed;
  EXPECT_EQ(closed.Play(nullptr, 0, 0, nullptr, 0, nullptr), 1);
}

TEST(ZAFAnimationPlayer, DrawFrameShowsTheImageInTheWindow) {
  if (!platform::headless::Active()) GTEST_SKIP() << "needs the headless display";
  using namespace platform;
  static const bool registered = [] {
    WNDCLASSA c;
    c.lpfnWndProc = DefWindowProc;
    c.lpszClassName = "HalvetMoviePlayerTest";
    return RegisterClass(&c) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND window = CreateWindowEx(0, "HalvetMoviePlayerTest", "movie", WS_POPUP, 0, 0, 32, 24, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNA);
  // Frames of 2 x 2 pixels: their first pixel carries the frame number.
  ByteFile in(PlayerMovie(4, 400, 1, false));
  ZAFAnimationPlayer player;
  ASSERT_EQ(player.Open(&in.file, nullptr, 0, 0x200), 0);
  OYRDrawImage presenter;
  presenter.Initialize();
  for (OYRDrawImage* through : {static_cast<OYRDrawImage*>(nullptr), &presenter}) {
    ASSERT_EQ(player.SeekToFrame(through == nullptr ? 1 : 2), 0);
    const ImageBufferView* image = player.GetCurrentImage();
    ASSERT_NE(image, nullptr);
    const ImageSize doubled{4, 4};
    EXPECT_EQ(player.DrawFrame(window, 5, 7, &doubled, through, image, 0), 0);
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(headless::CaptureWindow(window, &pixels, &w, &h));
    ASSERT_EQ(w, 32);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(pixels[size_t(7 + y) * 32 + size_t(5 + x)] & 0xFFFFFF, GetImagePixel(image, x / 2, y / 2) & 0xFFFFFF)
            << (through == nullptr ? "GDI" : "presenter") << " at " << x << ", " << y;
  }
  EXPECT_EQ(GetImagePixel(player.GetCurrentImage(), 0, 0) & 0xFF, 3u);  // frame 2
  presenter.Close();
  DestroyWindow(window);
}

TEST(ZAFAnimationPlayer, AnswersForBothFaces) {
  ZAFAnimationPlayer player;
  EXPECT_TRUE(player.IsKindOf("ZAFAnimationPlayer"));
  EXPECT_TRUE(player.IsKindOf("ZAFAnimation"));
  EXPECT_TRUE(player.IsKindOf("EWaveStreamBuffer"));
  EXPECT_EQ(player.DynamicCast("EWaveStreamBuffer"), static_cast<void*>(player.GetSoundFace()));
  EXPECT_EQ(player.DynamicCast("ZAFAnimation"), static_cast<void*>(static_cast<ZAFAnimation*>(&player)));
}

}  // namespace

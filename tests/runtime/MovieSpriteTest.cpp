// The script MovieSprite on the fake clock: a movie made by the movie writer (frames carrying their
// number in their pixels, sound holding a level per frame) plays under a Window's display, its frames
// become the sprite's image and its sound reaches the captured mix at the Resource volume times the
// class factor; stop, repeat, seek, close, the saved block and the player thread's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "../HeadlessDisplay.h"
#include "../media/MovieTestSupport.h"
#include "../media/SoundTestSupport.h"
#include "../script/SpaceTestSupport.h"
#include "FileTestSupport.h"
#include "platform/headless/Headless.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"
#include "script/runtime/MovieSprite.h"
#include "script/runtime/Window.h"

namespace {

class MovieSpriteTest : public FileFixture {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    FileFixture::SetUp();
    platform::EnableFakeClock(1000);
    platform::headless::SetWaveOutSettings(&settings_);
    platform::headless::StartWaveCapture();
    mixer_ = new EWaveMixingServer;
    ASSERT_EQ(mixer_->Open(500, 33, 44100, 2, 16), nullptr);
    ASSERT_TRUE(platform::WaitUntilThreadsBlocked(kMixerThreads));
    SetResourceSoundServer(mixer_);
    for (int32_t c = 0; c < QVTResource::kVolumeClassCount; ++c) QVTResource::SetTotalVolume(c, 1.0);
    const Bytes movie = SyncMovie(kFrames, 44100, kLevel);
    std::ofstream out(Disk("data/clip.zaf"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  void TearDown() override {
    SetResourceSoundServer(nullptr);
    platform::DisableFakeClock();
    delete mixer_;
    platform::headless::StopWaveCapture();
    platform::headless::SetWaveOutSettings(nullptr);
    for (int32_t c = 0; c < QVTResource::kVolumeClassCount; ++c) QVTResource::SetTotalVolume(c, 1.0);
    FileFixture::TearDown();
  }

  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments) {
    QVTObject* result = nullptr;
    EXPECT_EQ(Call(self, name, arguments, &result), "") << EString(name).GetBuffer();
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  int32_t Open(QVTMovieSprite* movie, const char16_t* name) {
    return CallInteger(movie, u"OpenMovie", {new QVTString(name)});
  }
  int32_t Play(QVTMovieSprite* movie, int32_t flags, int32_t volumeClass = -1) {
    return CallInteger(movie, u"PlayMovie", {new QVTInteger(flags), new QVTInteger(volumeClass)});
  }
  bool Playing(QVTMovieSprite* movie) { return CallInteger(movie, u"IsMoviePlaying", {}) == -1; }

  // ms pass one at a time, each seen by the mixer's threads, the display's and the player's. The
  // test answers the display's paint handshake as a script's paint loop does.
  void Run(uint32_t ms, uint32_t threads, QVTWindow* screen) {
    EWindowSpriteInterface* root = screen->GetWindowInterface();
    for (uint32_t i = 0; i < ms; ++i) {
      platform::AdvanceFakeClock(1);
      platform::WaitUntilThreadsBlocked(threads, 200);
      if (root != nullptr) root->ReleasePaint();
    }
  }
  // A call that waits for the player thread runs while the clock goes on.
  int32_t CallWhileRunning(QVTWindow* screen, QVTMovieSprite* movie, const char16_t* name,
                           std::initializer_list<QVTObject*> arguments) {
    std::atomic<bool> done{false};
    int32_t answer = -999;
    std::thread caller([&] {
      answer = CallInteger(movie, name, arguments);
      done = true;
    });
    EWindowSpriteInterface* root = screen->GetWindowInterface();
    while (!done) {
      platform::AdvanceFakeClock(1);
      platform::WaitUntilThreadsBlocked(kPlayingThreads + 1, 20);
      if (root != nullptr) root->ReleasePaint();
    }
    caller.join();
    return answer;
  }
  // The frame number the sprite's image shows (-1 without one), read under the display lock.
  static int32_t ShownFrame(QVTWindow* screen, QVTMovieSprite* movie) {
    EWindowSpriteInterface* root = screen->GetWindowInterface();
    if (root != nullptr) root->Lock(platform::INFINITE);
    ImageBuffer* image = movie->GetImage();
    const int32_t frame = image != nullptr ? int32_t(GetImagePixel(image, 3, 3) & 0xFFFF) : -1;
    if (root != nullptr) root->Unlock();
    return frame;
  }
  SoundBytes Played() {
    mixer_->EWaveOutDevice::GetSourcePosition(nullptr);
    return platform::headless::PeekWaveCapture();
  }

  static constexpr uint32_t kFrames = 30;  // one second
  static constexpr int16_t kLevel = 1000;
  static constexpr uint32_t kMixerThreads = 2;
  static constexpr uint32_t kPlayingThreads = kMixerThreads + 2;  // and the display's and the player's
  platform::headless::WaveOutSettings settings_;
  EWaveMixingServer* mixer_ = nullptr;
};

TEST_F(MovieSpriteTest, PlaysIntoTheSpriteAndTheMixAndStopsRepeatsAndSeeks) {
  QVTWindow screen;
  ASSERT_EQ(CallInteger(&screen, u"CreateDisplay",
                        {new QVTString(u"movie"), new QVTInteger(0), new QVTInteger(64), new QVTInteger(48)}),
            0);
  auto* movie = new QVTMovieSprite;
  {
    EWindowSpriteInterface* root = screen.GetWindowInterface();
    root->Lock(platform::INFINITE);
    screen.AddSprite(0, static_cast<QVTSprite*>(movie));
    root->Unlock();
  }
  // Nothing to play yet; a missing file opens nothing.
  EXPECT_EQ(Play(movie, 0), 1);
  EXPECT_EQ(Open(movie, u"none.zaf"), 1);
  EXPECT_EQ(movie->GetMovieState(), QVTMovieSprite::kNoMovie);
  EXPECT_EQ(CallInteger(movie, u"SeekFrame", {new QVTInteger(3)}), 0);

  ASSERT_EQ(Open(movie, u"clip.zaf"), 0);
  EXPECT_EQ(CallInteger(movie, u"GetCurrentFrame", {}), 0);
  EXPECT_EQ(CallInteger(movie, u"GetTotalFrame", {}), int32_t(kFrames));
  EXPECT_EQ(CallInteger(movie, u"GetTotalTime", {}), 1000);
  EXPECT_EQ(ShownFrame(&screen, movie), 0);

  // Volume 0.5 in class 1 at 0.5: the sound is mixed at a quarter.
  movie->SetResourceVolume(0.5f, 0.5f);
  ASSERT_EQ(QVTResource::SetTotalVolume(1, 0.5), 0);
  EXPECT_EQ(Play(movie, 0, 1), 0);
  EXPECT_EQ(Play(movie, 0), 1);
  EXPECT_TRUE(Playing(movie));
  Run(500, kPlayingThreads, &screen);
  // The picture follows the clock: about 15 frames in, never behind by more than a few.
  const int32_t halfway = ShownFrame(&screen, movie);
  EXPECT_GE(halfway, 11);
  EXPECT_LE(halfway, 18);
  EXPECT_EQ(CallWhileRunning(&screen, movie, u"StopMovie", {}), 0);
  EXPECT_FALSE(Playing(movie));
  EXPECT_EQ(movie->GetMovieState(), QVTMovieSprite::kStopped);
  const int32_t stoppedAt = CallInteger(movie, u"GetCurrentFrame", {});
  EXPECT_EQ(ShownFrame(&screen, movie), stoppedAt);
  // The mix holds the first frames' levels at a quarter.
  const SoundBytes played = Played();
  std::vector<int16_t> levels;
  for (size_t i = 0; i + 1 < played.size() / 2; i += 2) {
    const int16_t v = Sample16(played, i);
    if (v != 0 && (levels.empty() || levels.back() != v)) levels.push_back(v);
  }
  ASSERT_GE(levels.size(), 5u);
  for (size_t n = 0; n < 5; ++n) EXPECT_NEAR(levels[n], (int32_t(n) + 1) * kLevel / 4, 1) << n;

  // Repeating runs past the movie's end until stopped; after that it plays again.
  EXPECT_EQ(Play(movie, QVTMovieSprite::kPlayRepeat), 0);
  Run(1500, kPlayingThreads, &screen);
  EXPECT_TRUE(Playing(movie));
  EXPECT_EQ(CallWhileRunning(&screen, movie, u"StopMovie", {}), 0);
  EXPECT_FALSE(Playing(movie));
  EXPECT_EQ(CallInteger(movie, u"SeekFrame", {new QVTInteger(0)}), 0);
  EXPECT_EQ(Play(movie, 0), 0);
  // Once through: the thread ends at the last frame and the movie is stopped.
  for (int32_t i = 0; i < 50 && Playing(movie); ++i) Run(100, kPlayingThreads, &screen);
  EXPECT_FALSE(Playing(movie));
  EXPECT_EQ(CallInteger(movie, u"GetCurrentFrame", {}), int32_t(kFrames) - 1);
  EXPECT_EQ(ShownFrame(&screen, movie), int32_t(kFrames) - 1);

  // A seek on a playing movie stops it and shows the frame.
  EXPECT_EQ(CallInteger(movie, u"SeekFrame", {new QVTInteger(0)}), 0);
  EXPECT_EQ(Play(movie, 0), 0);
  Run(100, kPlayingThreads, &screen);
  EXPECT_EQ(CallWhileRunning(&screen, movie, u"SeekFrame", {new QVTInteger(10)}), 0);
  EXPECT_FALSE(Playing(movie));
  EXPECT_EQ(CallInteger(movie, u"GetCurrentFrame", {}), 10);
  EXPECT_EQ(ShownFrame(&screen, movie), 10);

  EXPECT_EQ(CallInteger(movie, u"CloseMovie", {}), 0);
  EXPECT_EQ(movie->GetMovieState(), QVTMovieSprite::kNoMovie);
  EXPECT_EQ(ShownFrame(&screen, movie), -1);
  EXPECT_EQ(Play(movie, 0), 1);

  // Deleted while it plays: the player thread ends first.
  ASSERT_EQ(Open(movie, u"clip.zaf"), 0);
  EXPECT_EQ(Play(movie, QVTMovieSprite::kPlayRepeat), 0);
  Run(50, kPlayingThreads, &screen);
  std::atomic<bool> deleted{false};
  std::thread deleting([&] {
    delete movie;
    deleted = true;
  });
  while (!deleted) {
    platform::AdvanceFakeClock(1);
    platform::WaitUntilThreadsBlocked(kPlayingThreads + 1, 20);
  }
  deleting.join();
  screen.CloseDisplayImpl();
}

TEST_F(MovieSpriteTest, NamesCastsAndMethodNumbers) {
  QVTMovieSprite movie;
  EXPECT_TRUE(movie.IsKindOf("QVTMovieSprite"));
  EXPECT_TRUE(movie.IsKindOf("QVTSprite"));
  EXPECT_TRUE(movie.IsKindOf("ZAFAnimationPlayer"));
  EXPECT_EQ(movie.DynamicCast("ZAFAnimationPlayer"), static_cast<void*>(static_cast<ZAFAnimationPlayer*>(&movie)));
  EXPECT_EQ(movie.CastByTypeName(u"moviesprite"), &movie);
  EXPECT_EQ(movie.CastByTypeName(u"Sprite"), &movie);
  EXPECT_EQ(movie.CastByTypeName(u"Window"), nullptr);
  int32_t index = -1;
  EXPECT_EQ(movie.GetMemberFunctionIndex(ctx, &index, u"GetTotalTime"), nullptr);
  EXPECT_EQ(index, 8);
  // The Sprite's numbers follow, shifted by the nine.
  int32_t spriteIndex = -1;
  QVTSprite sprite;
  ASSERT_EQ(sprite.GetMemberFunctionIndex(ctx, &spriteIndex, u"MovePosition"), nullptr);
  ASSERT_EQ(movie.GetMemberFunctionIndex(ctx, &index, u"MovePosition"), nullptr);
  EXPECT_EQ(index, spriteIndex + QVTMovieSprite::kOwnMethodCount);
  EXPECT_STREQ(movie.CallMemberFunction(ctx, -1, nullptr), "定義されていない MovieSprite 型のメンバ関数を呼び出しています。");
  QVTObject* copy = movie.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(copy->GetClassName()), "QVTMovieSprite");
  delete copy;
  QVTMovieSprite::QVTPlayerThread thread;
  EXPECT_TRUE(thread.IsKindOf("QVTMovieSprite::QVTPlayerThread"));
  EXPECT_TRUE(thread.IsKindOf("OYRNThread"));
}

TEST_F(MovieSpriteTest, SavedWhilePlayingReopensSeeksAndPlaysAgain) {
  // Without a display the player runs through the frames at once; the state stays "playing" until
  // asked, and that is what is saved.
  QVTMovieSprite movie;
  ASSERT_EQ(Open(&movie, u"clip.zaf"), 0);
  EXPECT_EQ(CallInteger(&movie, u"SeekFrame", {new QVTInteger(7)}), 0);
  const std::vector<uint8_t> stopped = SavedBytes(&movie, ctx);
  ASSERT_GT(stopped.size(), 12u);
  // The tail: state 1, frame 7, the reserved word.
  const uint8_t* tail = stopped.data() + stopped.size() - 12;
  EXPECT_EQ(LoadLE32(tail), 1u);
  EXPECT_EQ(LoadLE32(tail + 4), 7u);
  EXPECT_EQ(LoadLE32(tail + 8), 0u);

  std::vector<uint8_t> playing = stopped;
  playing[playing.size() - 12] = 2;
  {
    QVTMovieSprite copy;
    ASSERT_EQ(LoadBytes(&copy, ctx, playing), nullptr);
    EXPECT_EQ(copy.GetMovieState(), QVTMovieSprite::kStopped);
    EXPECT_EQ(std::u16string(copy.GetMovieFileName().text.GetBuffer()), u"clip.zaf");
    ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
    EXPECT_EQ(copy.GetMovieState(), QVTMovieSprite::kPlaying);
    EXPECT_TRUE(copy.HasPlayerThread());
    EXPECT_EQ(copy.StopMovie(), 0);
  }
  {
    QVTMovieSprite copy;
    ASSERT_EQ(LoadBytes(&copy, ctx, stopped), nullptr);
    ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
    EXPECT_EQ(copy.GetMovieState(), QVTMovieSprite::kStopped);
    EXPECT_EQ(copy.GetCurrentFrameIndex(), 7);
    ASSERT_NE(copy.GetImage(), nullptr);
    EXPECT_EQ(GetImagePixel(copy.GetImage(), 3, 3) & 0xFFFF, 7u);
    EXPECT_EQ(SavedBytes(&copy, ctx), stopped);
  }
  // A movie that is gone loads without one; a block cut short fails.
  {
    std::filesystem::remove(Disk("data/clip.zaf"));
    QVTMovieSprite copy;
    ASSERT_EQ(LoadBytes(&copy, ctx, playing), nullptr);
    ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
    EXPECT_EQ(copy.GetMovieState(), QVTMovieSprite::kNoMovie);
    EXPECT_FALSE(copy.HasPlayerThread());
  }
  // A frame past the end from a damaged save, or from a script, seeks nowhere: the movie keeps its frame.
  {
    ASSERT_EQ(Open(&movie, u"clip.zaf"), 1);
    QVTMovieSprite other;
    std::vector<uint8_t> far = stopped;
    far[far.size() - 8] = 0xF0;
    far[far.size() - 5] = 0x7F;
    std::ofstream out(Disk("data/clip.zaf"), std::ios::binary);
    const Bytes clip = SyncMovie(kFrames, 44100, kLevel);
    out.write(reinterpret_cast<const char*>(clip.data()), std::streamsize(clip.size()));
    out.close();
    ASSERT_EQ(LoadBytes(&other, ctx, far), nullptr);
    ASSERT_EQ(other.CommitAllReference(ctx), nullptr);
    EXPECT_EQ(other.GetCurrentFrameIndex(), 0);
    for (int32_t frame : {-5, int32_t(kFrames), 1000000}) {
      EXPECT_EQ(CallInteger(&other, u"SeekFrame", {new QVTInteger(frame)}), 1) << frame;
      EXPECT_EQ(other.GetCurrentFrameIndex(), 0) << frame;
      ASSERT_NE(other.GetImage(), nullptr);
      EXPECT_EQ(GetImagePixel(other.GetImage(), 3, 3) & 0xFFFF, 0u);
    }
    EXPECT_EQ(CallInteger(&other, u"SeekFrame", {new QVTInteger(int32_t(kFrames) - 1)}), 0);
    EXPECT_EQ(GetImagePixel(other.GetImage(), 3, 3) & 0xFFFF, kFrames - 1);
  }
  for (size_t cut : {size_t(1), size_t(4), size_t(12), size_t(20)}) {
    QVTMovieSprite copy;
    const std::vector<uint8_t> shorter(stopped.begin(), stopped.end() - ptrdiff_t(cut));
    EXPECT_NE(LoadBytes(&copy, ctx, shorter), nullptr) << cut;
  }
}

}  // namespace

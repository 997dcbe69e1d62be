// The animation sprite on the fake clock: cycles and repeat counts, positions and durations, the
// frame-animation flag, the wrap of the tick count, and long cycles over long sequences.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "sprites/AnimationSprite.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// An animation of n frames of 1 x 1 pixel, each a distinct colour, the sequence entry i showing
// frame i % n.
class TestAnimation : public OYRAnimation {
 public:
  TestAnimation(uint32_t frames, uint32_t sequence, uint32_t total) {
    for (uint32_t i = 0; i < frames; ++i) {
      ImageBuffer* image = CreateImageBuffer(1, 1, 1, 32, 0);
      SetImagePixel(image, 0, 0, i + 1);
      AppendFrame(image);
    }
    for (uint32_t i = 0; i < sequence; ++i) AppendSequenceEntry(i % frames);
    totalTime_ = total;
    hotSpotX_ = 3;
    hotSpotY_ = 4;
  }
};

class AnimationSpriteTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::EnableFakeClock(1000);
    AnimationFlags = 7;
  }
  void TearDown() override {
    AnimationFlags = 7;
    platform::DisableFakeClock();
  }
  // The frame the sprite shows, from its image's pixel.
  static int32_t Shown(EAnimationSprite& s) {
    return s.GetImage() != nullptr ? int32_t(GetImagePixel(s.GetImage(), 0, 0)) - 1 : -1;
  }
  static int32_t TickAfter(EAnimationSprite& s, uint32_t ms) {
    platform::AdvanceFakeClock(ms);
    EXPECT_TRUE(s.OnTimer(1));
    return Shown(s);
  }
};

TEST_F(AnimationSpriteTest, WithoutAnAnimationTicksDoNothingAndBeginFails) {
  EAnimationSprite s;
  EXPECT_TRUE(s.OnTimer(1));
  EXPECT_EQ(s.GetImage(), nullptr);
  EXPECT_EQ(s.BeginAnimation(1, 0, -1), 1);
  EXPECT_EQ(s.SetFlags(0), ESpriteInterface::kPeriodicTick);
}

TEST_F(AnimationSpriteTest, AttachingPlaysEndlesslyFromTheFirstFrameAboutTheHotSpot) {
  TestAnimation animation(4, 4, 1000);
  EAnimationSprite s;
  EXPECT_EQ(s.AttachAnimation(&animation), 0);
  EXPECT_EQ(Shown(s), 0);
  EXPECT_EQ(s.GetSpriteParamRef().ptRevCenter.x, 3);
  EXPECT_EQ(s.GetSpriteParamRef().ptRevCenter.y, 4);
  EXPECT_EQ(TickAfter(s, 250), 1);
  EXPECT_EQ(TickAfter(s, 1000), 1);  // the next cycle keeps the phase
  EXPECT_EQ(TickAfter(s, 500), 3);
  EXPECT_EQ(s.GetRepeatCount(), -1);
  // Releasing the image forgets the animation; the repeat count stays.
  s.DeleteImage();
  EXPECT_EQ(s.GetAnimation(), nullptr);
  EXPECT_EQ(s.GetRepeatCount(), -1);
}

TEST_F(AnimationSpriteTest, TwoCyclesStopOnTheLastMomentOfTheSecond) {
  TestAnimation animation(4, 4, 1000);
  EAnimationSprite s;
  s.AttachAnimation(&animation);
  ASSERT_EQ(s.BeginAnimation(2, 0, -1), 0);
  EXPECT_EQ(TickAfter(s, 500), 2);
  EXPECT_EQ(TickAfter(s, 500), 0);  // second cycle
  EXPECT_EQ(s.GetRepeatCount(), 1);
  EXPECT_EQ(TickAfter(s, 300), 1);
  EXPECT_EQ(TickAfter(s, 5000), 3);  // elapsed 999
  EXPECT_EQ(s.GetRepeatCount(), 0);
  EXPECT_EQ(TickAfter(s, 250), 3);
  // Attaching again on a stopped sprite shows the first frame and does not start it.
  s.AttachAnimation(&animation);
  EXPECT_EQ(Shown(s), 0);
  EXPECT_EQ(TickAfter(s, 600), 0);
}

TEST_F(AnimationSpriteTest, PositionAndDurationSetThePhaseAndTheSpeed) {
  TestAnimation animation(4, 4, 1000);
  EAnimationSprite s;
  s.AttachAnimation(&animation);
  ASSERT_EQ(s.BeginAnimation(-1, 1, 500), 0);
  EXPECT_EQ(Shown(s), 1);
  EXPECT_EQ(s.GetStartTick(), 1000u - 250u);  // the position's time in the animation's own time
  EXPECT_EQ(TickAfter(s, 0), 2);              // 250 of 500 ms
  EXPECT_EQ(TickAfter(s, 125), 3);
  EXPECT_EQ(TickAfter(s, 125), 0);
}

TEST_F(AnimationSpriteTest, ADurationOfZeroShowsFrameZeroAndCountsARepeatEachTick) {
  TestAnimation animation(4, 4, 1000);
  EAnimationSprite s;
  s.AttachAnimation(&animation);
  s.BeginAnimation(3, 2, 0);
  EXPECT_EQ(Shown(s), 2);
  EXPECT_EQ(TickAfter(s, 0), 0);
  EXPECT_EQ(s.GetRepeatCount(), 2);
  TickAfter(s, 0);
  TickAfter(s, 0);
  EXPECT_EQ(s.GetRepeatCount(), 0);
}

TEST_F(AnimationSpriteTest, ClearingTheFlagStopsFiniteAnimationsAndFreezesEndlessOnes) {
  TestAnimation animation(4, 4, 1000);
  EAnimationSprite finite, endless;
  finite.AttachAnimation(&animation);
  endless.AttachAnimation(&animation);
  finite.BeginAnimation(5, 0, -1);
  EXPECT_EQ(ModifyAnimationFlags(0, ANIMATION_FRAMES), 7u);
  EXPECT_EQ(TickAfter(finite, 300), 0);
  EXPECT_EQ(finite.GetRepeatCount(), 0);
  EXPECT_EQ(TickAfter(endless, 0), 0);
  EXPECT_EQ(endless.GetRepeatCount(), -1);
  ModifyAnimationFlags(ANIMATION_FRAMES, 0);
  EXPECT_EQ(TickAfter(endless, 0), 1);  // the phase the tick count gives: 300 ms
  EXPECT_EQ(TickAfter(finite, 500), 0);
}

TEST_F(AnimationSpriteTest, TheWrapOfTheTickCountIsHarmless) {
  platform::DisableFakeClock();
  platform::EnableFakeClock(0xFFFFFF00u);
  TestAnimation animation(4, 4, 1000);
  EAnimationSprite s;
  s.AttachAnimation(&animation);
  s.BeginAnimation(-1, 0, -1);
  EXPECT_EQ(TickAfter(s, 0x100 + 500), 3);  // 756 ms after the start, across 0xFFFFFFFF
  EXPECT_EQ(platform::GetTickCount(), 500u);
}

TEST_F(AnimationSpriteTest, LongCyclesOverLongSequencesPickTheFrameWithoutWrapping) {
  TestAnimation animation(4, 100000, 60000);
  EAnimationSprite s;
  s.AttachAnimation(&animation);
  s.BeginAnimation(-1, 0, -1);
  // Position 59999 x 100000 / 60000 = 99998, frame 2; the product passes 2^32.
  EXPECT_EQ(TickAfter(s, 59999), 2);
  EXPECT_EQ(s.GetCurrentFrame(), 2);
  // Where the 32-bit product did not wrap the frame is the same as before.
  s.BeginAnimation(-1, 0, -1);
  EXPECT_EQ(TickAfter(s, 40000), int32_t((40000u * 100000u / 60000u) % 4));
}

TEST_F(AnimationSpriteTest, AStepToTheFrameAlreadyShownRefreshesNothing) {
  TestAnimation animation(4, 4, 1000);
  RecordingServer server;
  ASSERT_NE(server.CreateImage(1, 16, 16, 32, 0), nullptr);
  auto* s = new EAnimationSprite();
  s->Show(true);
  server.AddSprite(0, s);
  s->AttachAnimation(&animation);
  server.refreshes.clear();
  TickAfter(*s, 100);
  EXPECT_TRUE(server.refreshes.empty());
  TickAfter(*s, 200);
  EXPECT_FALSE(server.refreshes.empty());
}

}  // namespace

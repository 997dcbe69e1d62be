// The script SuperSprite: its method numbering, the effect chosen by name, the degree and scroll steps
// on the fake clock, the pixels of the effects drawn into a target, the pieces of the smash effects and
// the saved block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../HeadlessDisplay.h"
#include "../script/MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/FrameKernels.h"
#include "platform/Clock.h"
#include "platform/headless/Headless.h"
#include "render3d/RenderContext3D.h"
#include "script/machine/Integer.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/Structure.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/SuperSprite.h"
#include "script/runtime/ToneFilter.h"
#include "sprites/AnimationSprite.h"

namespace {

// Gives a test one live sprite, a fake clock at 1000 ms and, once something is drawn, a rendering
// context with a target. Tests choose an effect through SetEffect, then set the degree directly
// with ApplyBlendDegree or move the clock and call StepEffect or OnTimer. Nothing advances by
// itself, so exact offsets and pixels can be compared.
class SuperSpriteFixture : public MachineTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
    // The fake clock is running before the sprite is made, so ticks read from here on count from
    // 1000 and not from real time.
    platform::EnableFakeClock(1000);
    sprite = new QVTSuperSprite;
  }
  void TearDown() override {
    delete sprite;
    if (context_ != nullptr) DestroyRenderContext3D(context_);
    if (target_ != nullptr) ReleaseImageBuffer(target_);
    platform::DisableFakeClock();
    // The animation flags are global, added by the first argument and removed by the second. Some
    // tests remove bit 4, so bits 1, 2 and 4 are put back here, or the next test would start with
    // stopped effects.
    ModifyAnimationFlags(7, 0);
    MachineTest::TearDown();
  }

  // An image whose pixel (x, y) is a colour of its own.
  void MakeImage(int32_t w, int32_t h) {
    // A failed ASSERT in a helper leaves the helper and not the test that called it.
    ASSERT_NE(sprite->CreateBlankImage(1, w, h), nullptr);
    sprite->SetCreated(1, w, h);
    sprite->SetBackColor(0, false);
    sprite->ClearDirtyRectangles();
    ImageBuffer* image = sprite->GetImage();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) Row(image, y)[x] = Pixel(x, y);
  }
  // Red grows by 3 per column and green by 5 per row, so a misplaced pixel shows in its colour:
  // Pixel(6, 4) has red 58, green 80 and blue 190. The channels stay apart while x is at most 71
  // and y at most 39.
  static uint32_t Pixel(int32_t x, int32_t y) {
    return 0xFF000000u | uint32_t(40 + x * 3) << 16 | uint32_t(60 + y * 5) << 8 | uint32_t(200 - x - y);
  }
  // Goes through the row pointers, so the order in which rows lie in memory does not matter.
  static uint32_t* Row(ImageBuffer* image, int32_t y) { return reinterpret_cast<uint32_t*>(image->pRows[y]); }

  QVTStructure* Param(const char16_t* type) {
    auto* p = new QVTStructure(u"EffectParam");
    p->SetStringMember(u"strType", type);
    return p;
  }
  static QVTStructure* Pair(const char16_t* a, int32_t va, const char16_t* b, int32_t vb) {
    auto* p = new QVTStructure(u"Point");
    p->SetIntegerMember(a, va);
    p->SetIntegerMember(b, vb);
    return p;
  }
  // Runs the script method and hands back its error text. An empty text also means that the call
  // produced an Integer 0, which is checked here; after an error the result may still be null, and
  // deleting null does nothing.
  std::string SetEffect(QVTStructure* param) {
    QVTObject* result = nullptr;
    std::string error = Call(sprite, u"SetEffectParameter", {param}, &result);
    if (error.empty()) {
      EXPECT_NE(result, nullptr);
      if (result != nullptr) {
        EXPECT_EQ(static_cast<QVTInteger*>(result)->value, 0);
      }
    }
    delete result;
    return error;
  }

  // The sprite drawn into a fresh black target of the given size.
  ImageBuffer* Drawn(int32_t w, int32_t h) {
    // The context is made on first use and kept until TearDown, while the target is replaced on
    // every call. A pointer returned earlier is therefore dead after the next Drawn and must be
    // fetched again.
    if (context_ == nullptr) context_ = CreateRenderContext3D();
    if (target_ != nullptr) ReleaseImageBuffer(target_);
    target_ = CreateImageBuffer(1, w, h, 32, 0);
    // The view centre is the middle of the target, and 1024 is the distance at which depth 0 is
    // drawn at its natural size.
    const RenderProjection3D projection{float(w) / 2, float(h) / 2, 1024};
    EXPECT_EQ(context_->ops.AttachTarget(context_, target_, nullptr, nullptr, &projection), 0);
    sprite->Draw(context_);
    return target_;
  }

  QVTSuperSprite* sprite = nullptr;
  RenderContext3D* context_ = nullptr;
  ImageBuffer* target_ = nullptr;
};

TEST_F(SuperSpriteFixture, OwnMethodComesFirstAndTheSpritesFollowShifted) {
  int32_t index = -1;
  EXPECT_EQ(sprite->GetMemberFunctionIndex(ctx, &index, u"SetEffectParameter"), nullptr);
  EXPECT_EQ(index, 0);
  QVTSprite plain;
  int32_t spriteIndex = -1;
  const char16_t* const names[] = {u"GetInfo", u"SetBlendDegree", u"AttachToneFilter", u"IsActivation"};
  for (const char16_t* name : names) {
    ASSERT_EQ(plain.GetMemberFunctionIndex(ctx, &spriteIndex, name), nullptr);
    ASSERT_EQ(sprite->GetMemberFunctionIndex(ctx, &index, name), nullptr);
    // The one method of its own takes index 0, so an inherited method answers to the index it has
    // in a plain sprite plus one. Scripts that hold indices depend on this shift.
    EXPECT_EQ(index, spriteIndex + 1) << EString(name).GetBuffer();
  }
  // An unknown name falls through to the inherited lookup, so the message names Sprite; a bad
  // index given to CallMemberFunction is reported under SuperSprite instead.
  EXPECT_STREQ(sprite->GetMemberFunctionIndex(ctx, &index, u"NoSuchMethod"),
               "Sprite の定義されていないメンバ関数を呼び出そうとしています。");
  QVTElementArray* list = List({new DoubleReference(sprite)});
  EXPECT_STREQ(sprite->CallMemberFunction(ctx, -1, list), "定義されていない SuperSprite 型のメンバ関数を呼び出しています。");
  delete list;
  // The cast accepts the class's own name and that of its base, again without regard to case, and
  // gives back the same object.
  EXPECT_EQ(sprite->CastByTypeName(u"supersprite"), sprite);
  EXPECT_EQ(sprite->CastByTypeName(u"Sprite"), sprite);
  EXPECT_STREQ(EString(sprite->GetTypeName()).GetBuffer(), "SuperSprite");
}

TEST_F(SuperSpriteFixture, EffectIsChosenByNameWithoutRegardToCase) {
  MakeImage(8, 8);
  const struct {
    const char16_t* name;
    int32_t kind;
  } cases[] = {{u"filterdark", 5}, {u"TILEIMAGE", 1}, {u"SmashParticle3D", 12}, {u"Ripple", 0}, {u"", 0}};
  // A name that matches no effect, the empty one included, is no error: the call succeeds and
  // leaves kind 0.
  for (const auto& c : cases) {
    EXPECT_EQ(SetEffect(Param(c.name)), "");
    EXPECT_EQ(sprite->GetEffectKind(), c.kind) << EString(c.name).GetBuffer();
  }
  // The structure's own type name is checked before its members matter, and a null argument gives
  // the same message.
  auto* wrongType = new QVTStructure(u"SpriteParam");
  EXPECT_EQ(SetEffect(wrongType), "引数に EffectParam が指定されていません。");
  EXPECT_EQ(SetEffect(nullptr), "引数に EffectParam が指定されていません。");
  // Defaults of members left out.
  EXPECT_EQ(SetEffect(Param(u"Shimmer")), "");
  EXPECT_EQ(sprite->GetEffectRecord().nAlphaRange, 1);
  EXPECT_EQ(sprite->GetEffectRecord().nMilliSecPerDegree, 1000);
  EXPECT_EQ(sprite->GetEffectFlags(), 4u);
}

TEST_F(SuperSpriteFixture, TileScrollMovesAtItsIntervalAndWrapsOnlyWhileEffectsRun) {
  MakeImage(64, 4);
  QVTStructure* p = Param(u"TileImage");
  p->SetIntegerMember(u"nInterval", 100);
  p->SetMember(u"ptSpeed", Pair(u"x", 3, u"y", 0));
  p->SetMember(u"sizeView", Pair(u"w", 100, u"h", 4));
  ASSERT_EQ(SetEffect(p), "");
  // One millisecond short of the interval must not move the offset; the next one completes 100 ms
  // and makes the first step.
  platform::AdvanceFakeClock(99);
  sprite->StepEffect(platform::GetTickCount());
  EXPECT_EQ(sprite->GetScrollX(), 0);
  platform::AdvanceFakeClock(1);
  sprite->StepEffect(platform::GetTickCount());
  // A positive offset is brought back by the width until it is 0 or less.
  EXPECT_EQ(sprite->GetScrollX(), 3 - 64);
  // Twenty more steps at once.
  platform::AdvanceFakeClock(2050);
  // 2050 ms hold twenty steps of 3 pixels, so the total goes from 3 to 63, which is stored as 63 -
  // 64 = -1. The 50 ms left over wait for the next call.
  sprite->StepEffect(platform::GetTickCount());
  EXPECT_EQ(sprite->GetScrollX(), 63 - 64);
  EXPECT_EQ(sprite->GetScrollY(), 0);
  ModifyAnimationFlags(0, 4);
  // Time that passes with the bit off is dropped, not saved up. Otherwise this second would add
  // ten steps as soon as the bit returned.
  platform::AdvanceFakeClock(1000);
  sprite->StepEffect(platform::GetTickCount());
  EXPECT_EQ(sprite->GetScrollX(), -1);
  // The remainder of 50 ms was kept: 50 more make a step.
  ModifyAnimationFlags(4, 0);
  platform::AdvanceFakeClock(50);
  sprite->StepEffect(platform::GetTickCount());
  // -1 + 3 = 2 is positive, so the width is taken off again and the offset becomes -62.
  EXPECT_EQ(sprite->GetScrollX(), 2 - 64);
}

TEST_F(SuperSpriteFixture, TiledImageFillsTheTileAreaFromTheScrollOffset) {
  MakeImage(4, 3);
  QVTStructure* p = Param(u"TileImage");
  p->SetIntegerMember(u"nInterval", 10);
  p->SetMember(u"ptSpeed", Pair(u"x", 1, u"y", 1));
  p->SetMember(u"sizeView", Pair(u"w", 10, u"h", 7));
  ASSERT_EQ(SetEffect(p), "");
  sprite->MovePosition(2, 1);
  platform::AdvanceFakeClock(10);
  sprite->StepEffect(platform::GetTickCount());
  ASSERT_EQ(sprite->GetScrollX(), 1 - 4);
  ASSERT_EQ(sprite->GetScrollY(), 1 - 3);
  ImageBuffer* out = Drawn(16, 12);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t u = x - 2, v = y - 1;
      uint32_t expected = 0;
      // Subtracting the offsets -3 and -2 gives the source position, and the remainder repeats the
      // 4 x 3 image. The top left pixel of the area, u = 0 and v = 0, thus shows Pixel(3, 2).
      // Outside the 10 x 7 view the target stays black.
      if (u >= 0 && u < 10 && v >= 0 && v < 7) expected = Pixel(((u + 3) % 4 + 4) % 4, ((v + 2) % 3 + 3) % 3);
      ASSERT_EQ(Row(out, y)[x] & 0xFFFFFF, expected & 0xFFFFFF) << x << "," << y;
    }
  ImageRect r;
  // The rectangle follows the view size and not the image, and its edges are inclusive: 2 + 10 - 1
  // = 11 and 1 + 7 - 1 = 7.
  sprite->GetRectangle(&r);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.right, 11);
  EXPECT_EQ(r.bottom, 7);
}

TEST_F(SuperSpriteFixture, DegreeClimbsAtItsIntervalAndCyclesAboveThreeTimesFull) {
  MakeImage(4, 4);
  QVTStructure* p = Param(u"FilterWhite");
  p->SetIntegerMember(u"nInterval", 50);
  p->SetIntegerMember(u"nDegreeStep", 8);
  ASSERT_EQ(SetEffect(p), "");
  // Step 95 gives 760, the last value below 3 * 256 = 768.
  for (int32_t step = 1; step <= 95; ++step) {
    platform::AdvanceFakeClock(50);
    sprite->OnTimer(1);
    ASSERT_EQ(sprite->QueryBlendDegree(), step * 8) << step;
  }
  platform::AdvanceFakeClock(50);
  sprite->OnTimer(1);
  // The 96th step reaches 768 and is taken back by 256. From then on the degree moves between 512
  // and 767, so the first climb from 0 is not repeated.
  EXPECT_EQ(sprite->QueryBlendDegree(), 512);
  // Forty steps fall due in a single timer call: 512 + 40 * 8 = 832, less 256 is 576.
  platform::AdvanceFakeClock(50 * 40);
  sprite->OnTimer(1);
  EXPECT_EQ(sprite->QueryBlendDegree(), 512 + 320 - 256);
  // Without bit 2 the next step resets the degree.
  ModifyAnimationFlags(0, 4);
  platform::AdvanceFakeClock(50);
  sprite->OnTimer(1);
  EXPECT_EQ(sprite->QueryBlendDegree(), 0);
}

TEST_F(SuperSpriteFixture, FilterEffectsWriteTheImageThroughTheirTables) {
  MakeImage(6, 5);
  sprite->MovePosition(1, 2);
  const struct {
    const char16_t* name;
    int32_t degree;
    int (*channel)(int v);
  } cases[] = {
      {u"FilterBlack", 128, [](int v) { return v / 2; }},
      {u"FilterBlack", 256, [](int) { return 0; }},
      {u"FilterWhite", 256, [](int) { return 255; }},
      {u"FilterDark", 30, [](int v) { return std::max(v - 30, 0); }},
      {u"FilterLight", 100, [](int v) { return std::min(v + 100, 255); }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SetEffect(Param(c.name)), "");
    // The degree is set without the clock. Its meaning depends on the effect: FilterBlack and
    // FilterWhite treat 256 as complete, while FilterDark and FilterLight subtract or add the
    // degree itself, so a red of 40 at FilterDark 30 becomes 10.
    sprite->ApplyBlendDegree(c.degree);
    ImageBuffer* out = Drawn(10, 10);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        uint32_t expected = 0;
        if (x >= 1 && x < 7 && y >= 2 && y < 7) {
          const uint32_t s = Pixel(x - 1, y - 2);
          expected = uint32_t(c.channel(int(s >> 16 & 255))) << 16 | uint32_t(c.channel(int(s >> 8 & 255))) << 8 |
                     uint32_t(c.channel(int(s & 255)));
        }
        // A difference of 1 is allowed because the fades round to whole levels.
        ASSERT_NEAR(double(Row(out, y)[x] >> 16 & 255), double(expected >> 16 & 255), 1) << x << "," << y;
        ASSERT_NEAR(double(Row(out, y)[x] & 255), double(expected & 255), 1) << x << "," << y;
      }
  }
}

TEST_F(SuperSpriteFixture, RasterScrollShiftsEachRowAlongTheSine) {
  MakeImage(8, 12);
  QVTStructure* p = Param(u"RasterScroll");
  p->SetIntegerMember(u"nShakingWidth", 10);
  p->SetIntegerMember(u"nMeshSize", 6);
  p->SetIntegerMember(u"nFrequency", 1);
  ASSERT_EQ(SetEffect(p), "");
  sprite->MovePosition(12, 0);
  sprite->ApplyBlendDegree(128);
  ImageBuffer* out = Drawn(32, 12);
  for (int32_t i = 0; i < 12; ++i) {
    // The swing is half of nShakingWidth, here 5 pixels. A full wave takes two mesh sizes, 12
    // rows, and degree 128 at frequency 1 moves the phase by a quarter turn. Row 0 is thus shifted
    // by 5, row 3 by 0 and row 6 by -5.
    const int32_t shift = int32_t(std::lround(std::sin(i * 3.14159265 / 6 + 3.14159265 * 0.5) * 5.0));
    ASSERT_LE(std::abs(shift), 5);
    for (int32_t x = 0; x < 32; ++x) {
      const int32_t u = x - 12 - shift;
      const uint32_t expected = u >= 0 && u < 8 ? Pixel(u, i) & 0xFFFFFF : 0;
      ASSERT_EQ(Row(out, i)[x] & 0xFFFFFF, expected) << x << "," << i;
    }
  }
  ImageRect r;
  // The area is widened by the full shaking width on both sides, not by the half that a row can
  // move: 12 - 10 = 2 and 12 + 8 - 1 + 10 = 29. Shifted rows uncover parts of it, so no opaque
  // rectangle is reported.
  sprite->GetRectangle(&r);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.right, 29);
  EXPECT_FALSE(sprite->GetOpaqueRectangle(&r));
}

TEST_F(SuperSpriteFixture, ShadingShowsTheBlurLevelOfTheDegree) {
  MakeImage(20, 20);
  ASSERT_EQ(SetEffect(Param(u"ShadingOff")), "");
  // Five bits are set as soon as the effect is chosen, before anything is drawn.
  EXPECT_EQ(sprite->GetBlurMask(), 0x1Fu);
  // Level 1 is the image smoothed sixteen times.
  ImageBuffer* expected = DuplicateImageBuffer(sprite->GetImage(), 0);
  for (int pass = 0; pass < 16; ++pass) SmoothImageBuffer(expected, nullptr, nullptr);
  // A level spans 64 degrees, so 64 shows level 1 with nothing mixed over it. 255 is 3 * 64 + 63,
  // the last step of the way from level 3 to level 4.
  sprite->ApplyBlendDegree(64);
  ImageBuffer* out = Drawn(20, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x)
      ASSERT_EQ(Row(out, y)[x] & 0xFFFFFF, Row(expected, y)[x] & 0xFFFFFF) << x << "," << y;
  ReleaseImageBuffer(expected);
  // At 255 level 4 lies opaque over level 3.
  sprite->ApplyBlendDegree(255);
  out = Drawn(20, 20);
  // This buffer belongs to the sprite and is not released here, unlike the duplicate made above.
  ImageBuffer* level4 = sprite->GetBlurLevel(4);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x)
      ASSERT_EQ(Row(out, y)[x] & 0xFFFFFF, Row(level4, y)[x] & 0xFFFFFF) << x << "," << y;
  // A partial refresh marks the levels out of date.
  ImageRect part{0, 0, 3, 3};
  sprite->Refresh(&part);
  EXPECT_EQ(sprite->GetBlurMask(), 0u);
}

TEST_F(SuperSpriteFixture, ShadingLightWashesWithWhiteAsTheDegreeFalls) {
  MakeImage(6, 6);
  ASSERT_EQ(SetEffect(Param(u"ShadingLight")), "");
  // By these two ends the wash grows with the degree: 0 leaves the image as it is, 256 covers it.
  sprite->ApplyBlendDegree(0);
  ImageBuffer* out = Drawn(6, 6);
  EXPECT_EQ(Row(out, 2)[3] & 0xFFFFFF, Pixel(3, 2) & 0xFFFFFF);
  // Degree 256: fade 0, all white.
  sprite->ApplyBlendDegree(256);
  out = Drawn(6, 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(Row(out, y)[x] & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(SuperSpriteFixture, SmashCutsPiecesAndMovesThemWithTheFlightTime) {
  MakeImage(40, 20);
  ASSERT_EQ(SetEffect(Param(u"SmashParticle2D")), "");
  // Without a mesh size or a resource image there is no piece size, so the effect is accepted but
  // nothing is cut.
  EXPECT_TRUE(sprite->GetParticles().empty());
  QVTStructure* p = Param(u"SmashParticle2D");
  p->SetIntegerMember(u"nMeshSize", 16);
  auto* gravity = new QVTStructure(u"Vector");
  gravity->SetRealMember(u"x", 0);
  gravity->SetRealMember(u"y", 100);
  gravity->SetRealMember(u"z", 0);
  p->SetMember(u"vGravity", gravity);
  ASSERT_EQ(SetEffect(p), "");
  const auto& pieces = sprite->GetParticles();
  ASSERT_EQ(pieces.size(), 6u);
  // Pieces are stored row by row, and those at the right and bottom edges keep what is left over:
  // 40 = 16 + 16 + 8 and 20 = 16 + 4.
  const int32_t widths[] = {16, 16, 8, 16, 16, 8}, heights[] = {16, 16, 16, 4, 4, 4};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pieces[i].color->nWidth, widths[i]);
    EXPECT_EQ(pieces[i].color->nHeight, heights[i]);
    EXPECT_EQ(pieces[i].velocity[0], 0.0f);
  }
  // A piece's position is its middle, half its size less one from its corner: 8 / 2 - 1 = 3 for
  // the narrow piece 2 and 4 / 2 - 1 = 1 for the low piece 4.
  EXPECT_EQ(pieces[2].start[0], 32 + 3);
  EXPECT_EQ(pieces[4].start[1], 16 + 1);
  EXPECT_EQ(Row(pieces[4].color, 0)[0], Pixel(16, 16));
  sprite->ApplyBlendDegree(256);
  // Degree 256 stands for nMilliSecPerDegree, by default one second. The fall is gravity times the
  // time squared, with no factor of a half: 100 pixels after one second and 100 * 0.25 = 25 after
  // half a second.
  EXPECT_FLOAT_EQ(pieces[0].position[1], pieces[0].start[1] + 100.0f);
  EXPECT_FLOAT_EQ(pieces[0].position[0], pieces[0].start[0]);
  // Drawn at degree 0 the pieces lie where they were cut.
  sprite->ApplyBlendDegree(0);
  ImageBuffer* out = Drawn(40, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(Row(out, y)[x] & 0xFFFFFF, Pixel(x, y) & 0xFFFFFF) << x << "," << y;
  // Half a second later they have fallen 25 pixels.
  sprite->ApplyBlendDegree(128);
  // The target is taller than the image to leave room for the fall. Column 5 lies in piece 0,
  // whose top edge has moved from row 0 to row 25.
  out = Drawn(40, 60);
  EXPECT_EQ(Row(out, 24)[5] & 0xFFFFFF, 0u);
  EXPECT_NE(Row(out, 25)[5] & 0xFFFFFF, 0u);
}

TEST_F(SuperSpriteFixture, BlastSpeedLeadsAwayFromTheCentreAndDecelerates) {
  MakeImage(32, 32);
  QVTStructure* p = Param(u"SmashParticle3D");
  p->SetIntegerMember(u"nMeshSize", 16);
  p->SetRealMember(u"rSmashPower", 50);
  p->SetRealMember(u"rDeceleration", 0.5);
  ASSERT_EQ(SetEffect(p), "");
  const auto& pieces = sprite->GetParticles();
  ASSERT_EQ(pieces.size(), 4u);
  // Centre (16, 16); piece 0 at (7, 7): d = (-9, -9).
  const double length = std::sqrt(162.0), push = (1 / std::sqrt(length) + 1) * 50 / length;
  EXPECT_NEAR(pieces[0].velocity[0], -9 * push, 1e-4);
  // Piece 3 at (23, 23): d = (7, 7).
  const double near = std::sqrt(98.0), pushNear = (1 / std::sqrt(near) + 1) * 50 / near;
  EXPECT_NEAR(pieces[3].velocity[1], 7 * pushNear, 1e-4);
  sprite->ApplyBlendDegree(256);
  // The speed halves over a second, and the way is summed in hundredths of a second as a geometric
  // series. The factor is about 0.724, so piece 0 travels some 32.8 pixels instead of 45.3 and
  // ends near -25.8.
  const double s = (1 - 0.5) / (100 * (1 - std::pow(0.5, 0.01)));
  EXPECT_NEAR(pieces[0].position[0], 7 - 9 * push * s, 1e-3);
  EXPECT_EQ(pieces[0].position[2], 0.0f);
}

TEST_F(SuperSpriteFixture, WaveCircleMovesTheMeshPointsWithinTheRadius) {
  MakeImage(64, 48);
  QVTStructure* p = Param(u"WaveCircle");
  p->SetIntegerMember(u"nShakingWidth", 4);
  p->SetIntegerMember(u"nFrequency", 3);
  ASSERT_EQ(SetEffect(p), "");
  // Mesh size 0 became 16: 4 x 3 cells, 5 x 4 points.
  ASSERT_EQ(sprite->GetMeshColumns(), 5);
  ASSERT_EQ(sprite->GetMeshRows(), 4);
  sprite->ApplyBlendDegree(128);
  // The circle's radius is counted in mesh cells: frequency 3 times 128 / 256.
  const double radius = 1.5;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 5; ++j) {
      const double u = j - 2.0, v = i - 1.5, o = std::sqrt(u * u + v * v);
      double s = 0;
      // Points inside the circle are pushed away from the mesh centre (2, 1.5). For column 2, row
      // 1 the distance is 0.5 and the sine of a quarter of pi is 0.707, so the point rises from 16
      // to about 13.17 and keeps its x of 32.
      if (o > 0 && o <= radius) s = std::sin((radius - o) * 3.14159265 / 4);
      // A negative sine would pull a border point inwards and uncover the edge of the image, so it
      // counts as 0 there.
      if (s < 0 && (i == 0 || j == 0 || i == 3 || j == 4)) s = 0;
      const float* point = sprite->GetMeshPoint(j, i);
      EXPECT_NEAR(point[0], j * 16 + (o > 0 ? u / o * 4 * s : 0), 1e-4) << j << "," << i;
      EXPECT_NEAR(point[1], i * 16 + (o > 0 ? v / o * 4 * s : 0), 1e-4) << j << "," << i;
    }
  // Back to 0 every point returns to its grid place.
  sprite->ApplyBlendDegree(0);
  // Points are worked out from the grid and not from their last place, so no rest of the wave
  // remains.
  EXPECT_EQ(sprite->GetMeshPoint(2, 1)[0], 32.0f);
  EXPECT_EQ(sprite->GetMeshPoint(2, 1)[1], 16.0f);
}

TEST_F(SuperSpriteFixture, ShimmerDrawsTheImageThroughItsRegularMesh) {
  MakeImage(32, 32);
  QVTStructure* p = Param(u"Shimmer");
  p->SetIntegerMember(u"nMeshSize", 8);
  ASSERT_EQ(SetEffect(p), "");
  sprite->MovePosition(4, 4);
  ImageBuffer* out = Drawn(40, 40);
  int32_t close = 0, drawn = 0;
  // The image covers 4 to 35; two pixels at its rim are left out, where edge coverage may differ.
  for (int32_t y = 6; y < 34; ++y)
    for (int32_t x = 6; x < 34; ++x) {
      const uint32_t got = Row(out, y)[x], want = Pixel(x - 4, y - 4);
      if ((got & 0xFFFFFF) != 0) ++drawn;
      // Neighbouring pixels differ by 3 in red and 5 in green. The limits of 4 and 6 thus forgive
      // a shift of one pixel, while two pixels, 6 or 10 apart, count as wrong.
      if (std::abs(int(got >> 16 & 255) - int(want >> 16 & 255)) <= 4 &&
          std::abs(int(got >> 8 & 255) - int(want >> 8 & 255)) <= 6)
        ++close;
    }
  EXPECT_EQ(drawn, 28 * 28);
  EXPECT_GE(close, 28 * 28 * 9 / 10);
  EXPECT_EQ(Row(out, 1)[1] & 0xFFFFFF, 0u);
  EXPECT_EQ(Row(out, 38)[38] & 0xFFFFFF, 0u);
}

TEST_F(SuperSpriteFixture, AResourceImageSetsThePieceSizeAndMasksEachPiece) {
  MakeImage(8, 6);
  auto* shape = new QVTSprite;
  ASSERT_NE(shape->CreateBlankImage(2, 4, 3), nullptr);
  FillImageBuffer(shape->GetImage(), 255);
  QVTObject* result = nullptr;
  // No mesh size is given: the 4 x 3 resource image decides the cut, and 8 x 6 gives two columns
  // and two rows.
  ASSERT_EQ(Call(sprite, u"SetEffectParameter", {Param(u"SmashParticle2D"), new DoubleReference(shape)}, &result), "");
  delete result;
  const auto& pieces = sprite->GetParticles();
  ASSERT_EQ(pieces.size(), 4u);
  for (const auto& piece : pieces) {
    ASSERT_NE(piece.mask, nullptr);
    ASSERT_NE(piece.masked, nullptr);
    EXPECT_EQ(piece.masked->nWidth, 4);
    EXPECT_EQ(piece.masked->nHeight, 3);
  }
  // A full mask leaves the piece as it was, opaque.
  EXPECT_EQ(Row(pieces[3].masked, 1)[2] & 0xFFFFFF, Pixel(4 + 2, 3 + 1) & 0xFFFFFF);
  EXPECT_EQ(Row(pieces[3].masked, 1)[2] >> 24, 255u);
  // The sprite keeps a reference to the resource image and does not own it; the test deletes the
  // image itself.
  EXPECT_EQ(ResolveReference(&sprite->refEffect), shape);
  delete shape;
}

TEST_F(SuperSpriteFixture, PiecesInDepthLieInPlaceAtTheScreenDistanceAndShrinkFarther) {
  MakeImage(32, 32);
  QVTStructure* p = Param(u"SmashParticle3D");
  p->SetIntegerMember(u"nMeshSize", 16);
  auto* velocity = new QVTStructure(u"Vector");
  velocity->SetRealMember(u"z", 1024);
  p->SetMember(u"vVelocity", velocity);
  // At 2000 ms for 256 degrees, degree 128 is one second of flight, and the z speed of 1024 then
  // doubles the distance from 1024 to 2048.
  p->SetIntegerMember(u"nMilliSecPerDegree", 2000);
  ASSERT_EQ(SetEffect(p), "");
  sprite->MovePosition(4, 4);
  ImageBuffer* out = Drawn(40, 40);
  int32_t close = 0;
  for (int32_t y = 6; y < 34; ++y)
    for (int32_t x = 6; x < 34; ++x) {
      const uint32_t got = Row(out, y)[x], want = Pixel(x - 4, y - 4);
      if (std::abs(int(got >> 16 & 255) - int(want >> 16 & 255)) <= 4 &&
          std::abs(int(got >> 8 & 255) - int(want >> 8 & 255)) <= 6)
        ++close;
    }
  EXPECT_GE(close, 28 * 28 * 9 / 10);
  // A second later every piece lies twice as far: half its size, drawn towards the centre (20, 20)
  // with transparency 64.
  sprite->ApplyBlendDegree(128);
  EXPECT_FLOAT_EQ(sprite->GetParticles()[0].position[2], 1024.0f);
  out = Drawn(40, 40);
  // Halved about (20, 20), the span 4 to 35 shrinks to roughly 12 to 27. The points at 14 and 22
  // are still covered, while those at 5, 8 and 31 have become background.
  EXPECT_EQ(Row(out, 5)[5] & 0xFFFFFF, 0u);
  EXPECT_NE(Row(out, 22)[22] & 0xFFFFFF, 0u);
  EXPECT_NE(Row(out, 14)[14] & 0xFFFFFF, 0u);
  EXPECT_EQ(Row(out, 20)[8] & 0xFFFFFF, 0u);
  EXPECT_EQ(Row(out, 31)[31] & 0xFFFFFF, 0u);
}

// ---- saved state ----

std::string SavedBytes(QVTSprite* sprite, QVTContext* ctx) {
  EMemoryFile file;
  EXPECT_EQ(sprite->Save(&file, ctx), nullptr);
  std::string bytes(file.GetLength(), '\0');
  // Saving leaves the position at the end, so it must go back before the bytes can be read.
  file.Seek(0, UVOFileObject::seekBegin);
  file.Read(bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

// Hands back the error of Load, null when it succeeded, so that callers can feed it damaged
// blocks.
const char* LoadInto(QVTSprite* sprite, QVTContext* ctx, const std::string& bytes) {
  EMemoryFile file;
  file.Write(bytes.data(), uint32_t(bytes.size()));
  file.Seek(0, UVOFileObject::seekBegin);
  return sprite->Load(&file, ctx);
}

TEST_F(SuperSpriteFixture, SavedMidEffectLoadsAndSavesTheSameAndRestartsTheEffect) {
  MakeImage(8, 8);
  QVTStructure* p = Param(u"WaveCircle");
  p->SetIntegerMember(u"nInterval", 40);
  p->SetIntegerMember(u"nDegreeStep", 16);
  p->SetIntegerMember(u"nShakingWidth", 3);
  p->SetIntegerMember(u"nFrequency", 2);
  p->SetMember(u"vRevSpeed", [] {
    auto* v = new QVTStructure(u"Vector");
    v->SetRealMember(u"z", 90.5);
    return v;
  }());
  ASSERT_EQ(SetEffect(p), "");
  // 120 ms hold three intervals of 40, and 3 * 16 = 48.
  platform::AdvanceFakeClock(120);
  sprite->OnTimer(1);
  ASSERT_EQ(sprite->QueryBlendDegree(), 48);
  const std::string first = SavedBytes(sprite, ctx);

  QVTSuperSprite loaded;
  ASSERT_EQ(LoadInto(&loaded, ctx, first), nullptr);
  // The bytes are compared before the references are committed, since the commit restarts the
  // effect and builds its mesh.
  EXPECT_EQ(SavedBytes(&loaded, ctx), first);
  EXPECT_EQ(loaded.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(loaded.GetEffectKind(), QVTSuperSprite::kWaveCircle);
  EXPECT_EQ(loaded.GetEffectRecord().vRevSpeed[2], 90.5f);
  // The 8 pixel image fits in one cell of the default size 16, which has two columns of points.
  EXPECT_EQ(loaded.GetMeshColumns(), 2);
  EXPECT_EQ(loaded.QueryBlendDegree(), 48);

  // The record's length: above 124 fails, a short record fails, a shorter length reads as zeros.
  const size_t at = first.rfind(std::string("\x7c\0\0\0\x07\0\0\0", 8));
  ASSERT_NE(at, std::string::npos);
  // 125 is the first length too large, and 0xFFFFFFFF would pass a signed comparison as -1. Either
  // failure must leave the record at zero.
  for (uint32_t bad : {125u, 0xFFFFFFFFu}) {
    std::string bytes = first;
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(uint8_t(bad >> (8 * i)));
    QVTSuperSprite broken;
    EXPECT_NE(LoadInto(&broken, ctx, bytes), nullptr) << bad;
    EXPECT_EQ(broken.GetEffectRecord().strType, 0);
  }
  QVTSuperSprite cut;
  // The first cut leaves the length whole but 60 of the 124 bytes; the second ends in the middle
  // of the length itself.
  EXPECT_NE(LoadInto(&cut, ctx, first.substr(0, at + 4 + 60)), nullptr);
  EXPECT_NE(LoadInto(&cut, ctx, first.substr(0, at + 2)), nullptr);
  std::string shortRecord = first.substr(0, at);
  // Builds a record of length 8 from the first 8 bytes of the full one and joins on what followed
  // it. The kind survives, while nInterval, 40 in the full record, reads as 0.
  shortRecord += std::string("\x08\0\0\0", 4) + first.substr(at + 4, 8) + first.substr(at + 4 + 124);
  QVTSuperSprite brief;
  ASSERT_EQ(LoadInto(&brief, ctx, shortRecord), nullptr);
  EXPECT_EQ(brief.GetEffectRecord().strType, QVTSuperSprite::kWaveCircle);
  EXPECT_EQ(brief.GetEffectRecord().nInterval, 0);
}

TEST_F(SuperSpriteFixture, ReleaseReturnsToNothingAndDuplicateCarriesNoEffect) {
  MakeImage(8, 8);
  QVTStructure* p = Param(u"SmashParticle2D");
  p->SetIntegerMember(u"nMeshSize", 4);
  ASSERT_EQ(SetEffect(p), "");
  ASSERT_EQ(sprite->GetParticles().size(), 4u);
  // The copy takes the image but not the running effect or its pieces. Both pointers below mean
  // the same object, so deleting copy ends twin as well.
  QVTObject* copy = sprite->Duplicate();
  ASSERT_NE(copy, nullptr);
  auto* twin = static_cast<QVTSuperSprite*>(copy->CastByTypeName(u"SuperSprite"));
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->GetEffectKind(), 0);
  ASSERT_NE(twin->GetImage(), nullptr);
  EXPECT_EQ(Row(twin->GetImage(), 3)[5], Pixel(5, 3));
  delete copy;
  sprite->ReleaseResource();
  EXPECT_EQ(sprite->GetEffectKind(), 0);
  EXPECT_TRUE(sprite->GetParticles().empty());
}

}  // namespace

/*
 * Checks EButtonSprite against a small skin held in a string: which image each of its seven states
 * shows, how text is composed into them, and what mouse, keyboard, timer and command input do.
 * Skin loads the archive and turns a style id into a ButtonStyle, Place makes a button from it
 * under a Parent, and Parent logs the notifications, sounds and cursor requests that reach it. The
 * tests call the input handlers directly and then compare shown state, pixels and log. Skin is
 * declared before Parent, so the parent is destroyed first, while the manager and the image views
 * still exist.
 */
#include "sprites/ButtonSprite.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "base/StreamBuffer.h"
#include "media/OYRAnimation.h"
#include "platform/Clock.h"
#include "platform/Input.h"
#include "platform/Window.h"
#include "sprites/AnimationSprite.h"

using namespace skin_test;

namespace {

// Colours hold alpha, red, green and blue from the high byte down. kHalf has alpha 0x40, and mask
// pixels painted with it count as a miss unless the style carries the rectangle flag.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kGrey = 0xFF808080,
                   kHalf = 0x40000000;

// Sheet: normal red, pushed green, disabled blue, focus grey (each 6 x 4); a mask opaque in its left half.
const char* kSkin = R"X(<skin>
  <resource><image id="sheet" src="sheet.zaf"/><image id="anim" src="anim.zaf"/></resource>
  <declare_style>
    <b id="push"><arrange type="button"/><normal image="sheet:RECT(0,0,6,4)"/><pushed image="sheet:RECT(6,0,6,4)"/>
      <disabled image="sheet:RECT(12,0,6,4)"/></b>
    <b id="check"><arrange type="check"/><normal image="sheet:RECT(0,0,6,4)"/><focus image="sheet:RECT(18,0,6,4)"/>
      <pushed image="sheet:RECT(6,0,6,4)"/><disabled image="sheet:RECT(12,0,6,4)"/></b>
    <b id="radio"><arrange type="radio"/><normal image="sheet:RECT(0,0,6,4)"/><pushed image="sheet:RECT(6,0,6,4)"/></b>
    <b id="plain"><normal image="sheet:RECT(0,0,6,4)"/><pushed image="sheet:RECT(6,0,6,4)"/>
      <mask image="sheet:RECT(24,0,6,4)" rect="true"/></b>
    <b id="text"><arrange type="button"/>
      <normal image="sheet:RECT(0,0,6,4)"><arrange left="0" top="0" width="4" height="2" line_height="6"/>
        <font face="ＭＳ ゴシック" size="6"/><text color="0FFFFFFH"/></normal>
      <focus image="missing"/></b>
    <b id="wide"><arrange type="check"/><normal image="sheet"/><mask image="sheet:RECT(0,0,40,9)"/></b>
  </declare_style>
</skin>)X";

// The left three mask columns (x 24 to 26) are opaque and the right three (27 to 29) have alpha
// 0x40. In button coordinates that makes x = 1 solid and x = 4 faint, the two points the hit test
// probes.
std::vector<uint8_t> Sheet() {
  return SheetImage(30, 4, {{0, 0, 6, 4, kRed}, {6, 0, 6, 4, kGreen}, {12, 0, 6, 4, kBlue}, {18, 0, 6, 4, kGrey},
                            {24, 0, 3, 4, 0xFF000000}, {27, 0, 3, 4, kHalf}});
}

// Saves a 3 x 3 animation into a memory file and returns a copy of the bytes, because the memory
// file ends with this function.
std::vector<uint8_t> Animation() {
  OYRAnimation animation;
  animation.CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 3, 3, 32, 0);
  FillImageBuffer(animation.GetImage(), 0xFF112233);
  EMemoryFile out;
  out.Create(0);
  animation.SaveZAFAnimation(&out, 0, 0, nullptr);
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

struct Skin {
  RecordingManager manager;
  Skin() {
    EXPECT_EQ(manager.Load(SkinArchive(kSkin, {FileItem("sheet.zaf", ZAFTUArchive::kRaw, Sheet()),
                                                FileItem("anim.zaf", ZAFTUArchive::kRaw, Animation())})),
              0);
  }
  // Reads a style by id into a new views entry. An object, when given, supplies the size for the
  // styles that take theirs from it; with null, push still reads as 6 x 4, the size of its image.
  // A failed read is recorded but does not stop the test, so the style is returned in either case.
  ButtonStyle Style(const char16_t* id, EDescription* object = nullptr) {
    ButtonStyle style;
    views.emplace_back();
    EXPECT_EQ(manager.ReadButtonStyle(&style, manager.FindStyle(id), object, views.back()), 0);
    return style;
  }
  // One entry for each style read. A deque does not move its elements when it grows at the end, so
  // references to earlier views stay valid while later styles are read; a vector would not promise
  // that.
  std::deque<SkinImageViews> views;
};

// A parent that records what its children send up.
class Parent : public ESpriteInterface {
 public:
  // A null sender is marked in the log, so an expected entry such as "notify 0 0" also requires
  // that a sender was passed.
  void Notify(ESpriteInterface* sender, int32_t code, int32_t parameter) override {
    log.push_back("notify " + std::to_string(code) + " " + std::to_string(parameter) + (sender ? "" : " null"));
  }
  int32_t PlaySoundEffect(const char16_t* id, int32_t) override {
    log.push_back("sound " + std::string(EString(id).GetBuffer()));
    return 0;
  }
  int32_t SetCursorName(const char16_t* name) override {
    log.push_back("cursor " + std::string(EString(name).GetBuffer()));
    return 0;
  }
  std::vector<std::string> log;
};

// The pieces are solid colours, so one pixel tells which piece is shown. States that share a piece
// look alike here, which is why the tests also compare GetShownState.
uint32_t Colour(EButtonSprite& b) { return GetImagePixel(b.GetImage(), 1, 1); }

// A button made from a style and placed in a parent.
EButtonSprite* Place(Parent& parent, Skin& skin, const char16_t* style, const char16_t* id = u"") {
  auto* button = new EButtonSprite;
  EXPECT_EQ(button->CreateFromStyle(skin.Style(style)), 0);
  button->SetSpriteID(id);
  // From here on the button hangs in the parent, and the tests hold only a plain pointer that they
  // never delete.
  parent.AddSprite(0, button);
  button->Show(true);
  return button;
}

TEST(ButtonSprite, StyleStatesFallBackAndComposedImagesFollowThem) {
  Skin skin;
  ButtonStyle push = skin.Style(u"push");
  EXPECT_EQ(push.type, ButtonStyle::kPush);
  EXPECT_EQ(push.width, 6);
  EXPECT_EQ(push.height, 4);
  // focus -> normal; pushed_focus -> pushed; push_disabled -> disabled; active_pushed -> pushed.
  const int32_t expected[7] = {0, 0, 2, 2, 4, 4, 2};
  // Compares pixel addresses, not colours, so a match means that both states use the same piece of
  // the sheet and not merely pieces that look alike.
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(push.images[i]->pPixels, push.images[expected[i]]->pPixels) << i;
  EXPECT_NE(push.images[0]->pPixels, push.images[2]->pPixels);
  EXPECT_EQ(skin.Style(u"plain").type, ButtonStyle::kPlain);
  EXPECT_EQ(skin.Style(u"plain").flags, ButtonStyle::kMaskRect);
  EXPECT_EQ(skin.Style(u"radio").type, ButtonStyle::kRadio);
  // Check and radio buttons take their size from the object.
  EDescription object;
  object.SetAttrInteger(u"width", 9);
  EXPECT_EQ(skin.Style(u"check", &object).width, 9);
  // The object sets only the width, so the 9 comes from it; the height is left out and reads as
  // 16.
  EXPECT_EQ(skin.Style(u"check", &object).height, 16);
  // A state whose image does not resolve has no image and an empty text style.
  ButtonStyle text = skin.Style(u"text");
  EXPECT_EQ(text.images[1], nullptr);
  EXPECT_EQ(text.styles[1].frameRight, 0);
  // Frame edges are inclusive: left 0 and width 4 give a right edge of 0 + 4 - 1 = 3.
  EXPECT_EQ(text.styles[0].frameRight, 3);

  EButtonSprite button;
  ASSERT_EQ(button.CreateFromStyle(push), 0);
  const uint32_t colours[7] = {kRed, kRed, kGreen, kGreen, kBlue, kBlue, kGreen};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(GetImagePixel(button.GetStateImage(i), 2, 2), colours[i]) << i;
  EXPECT_EQ(button.GetImage(), button.GetStateImage(0));
  // active_pushed takes pushed only when pushed_focus has its own image.
  ButtonStyle withFocus = push;
  // The blue piece in pushed_focus makes the two candidates for active_pushed distinguishable:
  // once its own image is cleared, green at state 6 can only have come from pushed.
  withFocus.images[ButtonStyle::kPushedFocus] = push.images[ButtonStyle::kDisabled];
  withFocus.images[ButtonStyle::kActivePushed] = nullptr;
  ASSERT_EQ(button.CreateFromStyle(withFocus), 0);
  EXPECT_EQ(GetImagePixel(button.GetStateImage(6), 2, 2), kGreen);
}

TEST(ButtonSprite, TextIsDrawnClippedToTheStateFrameAndRedrawn) {
  Skin skin;
  ButtonStyle style = skin.Style(u"text");
  style.styles[0].text = u"1W";
  EButtonSprite button;
  ASSERT_EQ(button.CreateFromStyle(style), 0);
  EXPECT_EQ(std::u16string(button.GetText().GetBuffer()), u"1W");
  ImageBuffer* normal = button.GetStateImage(0);
  int32_t white = 0;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const uint32_t p = GetImagePixel(normal, x, y);
      if (x >= 4 || y >= 2) {
        EXPECT_EQ(p, kRed) << x << "," << y;  // outside the frame the piece stays
      }
      // Counts changed pixels over the whole image. Those outside the 4 x 2 frame have just been
      // required to stay red, so in a passing run a positive count means that text was drawn
      // inside the frame.
      white += p != kRed;
    }
  EXPECT_GT(white, 0);
  // An empty text must bring back the bare piece. Composing onto the old image instead of the
  // piece would leave pixels of "1W" behind.
  button.SetText(u"");
  EXPECT_EQ(GetImagePixel(button.GetStateImage(0), 1, 1), kRed);
  EXPECT_EQ(button.GetText().GetLength(), 0u);
  // A plain button draws no text.
  EButtonSprite plain;
  ASSERT_EQ(plain.CreateFromStyle(skin.Style(u"plain")), 0);
  EXPECT_EQ(plain.RedrawText(u"x"), 1);
}

TEST(ButtonSprite, PushButtonHoverPressAndRelease) {
  Skin skin;
  Parent parent;
  EButtonSprite* button = Place(parent, skin, u"push");
  button->SetFocusSound(u"HOVER");
  // With a null command the button has no repeat and no status notification, so the log below
  // holds just the two sounds and the click.
  button->ReadCommand(nullptr);
  EXPECT_TRUE(button->OnMouseMove(0, 1, 1));
  EXPECT_EQ(button->GetShownState(), 1);
  EXPECT_TRUE(button->OnLButtonDown(0, 1, 1));
  EXPECT_EQ(button->GetShownState(), 6);
  EXPECT_EQ(Colour(*button), kGreen);
  EXPECT_TRUE(button->OnLButtonUp(0, 1, 1));
  EXPECT_EQ(button->GetShownState(), 1);
  EXPECT_EQ(parent.GetFocusChild(), button);
  EXPECT_EQ(parent.log, (std::vector<std::string>{"sound HOVER", "sound IDSE_BUTTON_PUSHED", "notify 0 0"}));
  // Press, move out, release outside: nothing is sent.
  parent.log.clear();
  // The first release left the button as the focus child. The focus is taken back before the
  // second round, in which the move plays HOVER again.
  parent.SetFocusChild(nullptr);
  button->OnMouseMove(0, 1, 1);
  button->OnLButtonDown(0, 1, 1);
  // Leaving with the button still held shows normal again. The release at (50, 50), far beyond the
  // 6 x 4 image, then ends the press without a notification.
  button->OnMouseLeave(0, 50, 50);
  EXPECT_EQ(button->GetShownState(), 0);
  button->OnLButtonUp(0, 50, 50);
  EXPECT_EQ(parent.log, (std::vector<std::string>{"sound HOVER", "sound IDSE_BUTTON_PUSHED"}));
  // The cursor request names the focus cursor; a disabled button asks for none and shows "disabled".
  parent.log.clear();
  EXPECT_TRUE(button->OnSetCursor(1, 1));
  button->EnableInput(false);
  EXPECT_FALSE(button->OnSetCursor(1, 1));
  EXPECT_EQ(button->GetShownState(), 4);
  EXPECT_EQ(Colour(*button), kBlue);
  EXPECT_EQ(parent.log, (std::vector<std::string>{"cursor IDC_FOCUS"}));
}

TEST(ButtonSprite, HeldButtonRepeatsAfterTheDelayOncePerInterval) {
  // The fake clock starts before the button is made, so no real time can enter the button's
  // timing.
  platform::EnableFakeClock(5000);
  Skin skin;
  Parent parent;
  EButtonSprite* button = Place(parent, skin, u"push");
  EDescription command;
  EDescription* repeat = command.FindOrCreateChild(0, u"push_repeat");
  repeat->SetAttrInteger(u"interval", 200);
  repeat->SetAttrInteger(u"before_repeat", 1000);
  button->ReadCommand(&command);
  EXPECT_NE(button->GetFlags() & ESpriteInterface::kPeriodicTick, 0u);
  button->OnLButtonDown(0, 1, 1);
  // Drops the press sound, which would otherwise be taken for a repeat at the very first tick.
  parent.log.clear();
  std::vector<uint32_t> sent;
  // The last tick is at 1792, the largest multiple of 16 within 1800, so a fourth repeat due at
  // 1800 stays out of the list. The log is cleared after each tick so that one repeat is not
  // counted again at the next.
  for (uint32_t t = 16; t <= 1800; t += 16) {
    platform::AdvanceFakeClock(16);
    button->OnTimer(1);
    if (!parent.log.empty()) sent.push_back(t);
    parent.log.clear();
  }
  // Ticks of 16 ms: the first repeat at the first tick from 1200 ms, then every 200 ms.
  EXPECT_EQ(sent, (std::vector<uint32_t>{1200, 1408, 1600}));
  button->OnLButtonUp(0, 1, 1);
  // Repeats do not use up the click: the release still sends its own notification.
  EXPECT_EQ(parent.log, std::vector<std::string>{"notify 0 0"});
  // The clock switch is global and would carry over into later tests. The checks above are
  // non-fatal, so this line is reached after a mismatch too.
  platform::DisableFakeClock();
}

TEST(ButtonSprite, CheckButtonTogglesAndShowsItsDisabledStates) {
  Skin skin;
  Parent parent;
  EButtonSprite* check = Place(parent, skin, u"check");
  check->OnMouseMove(0, 1, 1);
  check->OnLButtonDown(0, 1, 1);
  check->OnLButtonUp(0, 1, 1);
  EXPECT_TRUE(check->IsChecked());
  // State 3 is checked with the pointer over the button; leaving turns it into 2, checked without
  // focus.
  EXPECT_EQ(check->GetLogicalState(), 3);
  check->OnMouseLeave(0, 9, 9);
  EXPECT_EQ(check->GetShownState(), 2);
  EXPECT_EQ(Colour(*check), kGreen);
  check->OnMouseMove(0, 1, 1);
  check->OnLButtonDown(0, 1, 1);
  check->OnLButtonUp(0, 1, 1);
  EXPECT_FALSE(check->IsChecked());
  EXPECT_EQ(Colour(*check), kGrey);  // focus
  check->SetCheck(true);
  check->EnableInput(false);
  // A disabled button keeps its check: 5 is disabled and checked, 4 disabled and unchecked.
  // SetCheck moves between the two without enabling input.
  EXPECT_EQ(check->GetShownState(), 5);
  EXPECT_TRUE(check->IsChecked());
  check->SetCheck(false);
  EXPECT_EQ(check->GetShownState(), 4);
  EXPECT_FALSE(check->IsChecked());
  // Space toggles too, and keys are the focused button's only while it is enabled.
  check->EnableInput(true);
  parent.SetFocusChild(check);
  parent.log.clear();
  EXPECT_TRUE(check->OnWindowMessage(nullptr, platform::WM_KEYDOWN, platform::VK_SPACE, 0));
  // The key down shows the held state 6. The whole key press must give one toggle and one
  // notification and, unlike a mouse press, no sound in the log.
  EXPECT_EQ(check->GetShownState(), 6);
  EXPECT_TRUE(check->OnWindowMessage(nullptr, platform::WM_KEYUP, platform::VK_SPACE, 0));
  EXPECT_TRUE(check->IsChecked());
  EXPECT_EQ(parent.log, std::vector<std::string>{"notify 0 0"});
}

TEST(ButtonSprite, RadioButtonsUncheckTheirGroupOnBothSides) {
  Skin skin;
  Parent parent;
  std::vector<EButtonSprite*> radios;
  // Builds two groups in sibling order, radios 0 to 3 and radio 4 alone. The group bit is cleared
  // before it is set, so a bit already present after CreateFromStyle cannot start a further group.
  for (int32_t i = 0; i < 5; ++i) {
    auto* radio = new EButtonSprite;
    ASSERT_EQ(radio->CreateFromStyle(skin.Style(u"radio")), 0);
    // The first and the fifth start a group.
    radio->SetFlags((radio->GetFlags() & ~ESpriteInterface::kGroupStart) |
                    (i == 0 || i == 4 ? ESpriteInterface::kGroupStart : 0));
    parent.AddSprite(i, radio);
    radio->Show(true);
    radios.push_back(radio);
  }
  radios[0]->SetCheck(true);
  radios[4]->SetCheck(true);
  // A neighbour in state 5 (checked while disabled) stays so, and does not uncheck the new choice.
  radios[3]->SetState(5);
  radios[3]->EnableInput(false);
  // Radio 0 was checked above but has lost its check by now: state 5 is a checked state, so radio
  // 3 entering it counts as a choice in their common group.
  EXPECT_FALSE(radios[0]->IsChecked());
  radios[1]->OnLButtonDown(0, 1, 1);
  radios[1]->OnLButtonUp(0, 1, 1);
  EXPECT_TRUE(radios[1]->IsChecked());
  EXPECT_FALSE(radios[0]->IsChecked());
  EXPECT_FALSE(radios[2]->IsChecked());
  EXPECT_EQ(radios[3]->GetLogicalState(), 5);
  EXPECT_TRUE(radios[4]->IsChecked());  // another group
  // Arrow keys move the focus inside the group, skipping the disabled one, without checking.
  parent.SetFocusChild(radios[1]);
  radios[1]->OnWindowMessage(nullptr, platform::WM_KEYDOWN, platform::VK_RIGHT, 0);
  EXPECT_EQ(parent.GetFocusChild(), radios[2]);
  // Radio 3 is disabled and radio 4 belongs to another group, so there is no next radio and the
  // focus stays on radio 2.
  radios[2]->OnWindowMessage(nullptr, platform::WM_KEYDOWN, platform::VK_DOWN, 0);
  EXPECT_EQ(parent.GetFocusChild(), radios[2]);
  radios[2]->OnWindowMessage(nullptr, platform::WM_KEYDOWN, platform::VK_UP, 0);
  EXPECT_EQ(parent.GetFocusChild(), radios[1]);
  EXPECT_TRUE(radios[1]->IsChecked());
}

TEST(ButtonSprite, StatusNotificationAndReflection) {
  Skin skin;
  Parent parent;
  // Set before the command is read, since the command names its images by skin id. The parent
  // keeps only a pointer, so the skin has to outlive it.
  parent.SetFormManager(&skin.manager);
  EButtonSprite* button = Place(parent, skin, u"push");
  // The lamp has to be in the tree before the command is read: its image is checked right
  // afterwards, with no input in between.
  auto* lamp = new EAnimationSprite;
  lamp->SetSpriteID(u"LAMP");
  parent.AddSprite(9, lamp);
  {
    // The stream and the description end with this block. The state changes further down still
    // drive the lamp, so the button must not depend on either of them after ReadCommand.
    EStreamBuffer fifo;
    const std::string text =
        "<command><status_notification parameter=\"7\"/><status_reflection target=\"LAMP\">"
        "<normal image=\"sheet:RECT(12,0,2,2)\"/><focus image=\"anim\"/></status_reflection></command>";
    fifo.Write(text.data(), uint32_t(text.size()));
    EDescription root;
    root.ReadDescription(fifo, 1, 1);
    button->ReadCommand(root.GetChildAt(0));
  }
  // Shown 0: the rectangle of the sheet.
  ASSERT_NE(lamp->GetImage(), nullptr);
  EXPECT_EQ(lamp->GetImage()->nWidth, 2);
  EXPECT_EQ(GetImagePixel(lamp->GetImage(), 0, 0), kBlue);
  parent.log.clear();
  button->OnMouseMove(0, 1, 1);
  // "anim" names a whole resource and not a rectangle, so the lamp has to show the very animation
  // the manager holds; the comparison is by address.
  EXPECT_EQ(lamp->GetAnimation(), SafeCast<OYRAnimation>(skin.manager.FindResource(u"anim")));
  button->OnLButtonDown(0, 1, 1);
  // Shown 6 falls back to 3, 2, 1: the animation.
  EXPECT_EQ(lamp->GetAnimation(), SafeCast<OYRAnimation>(skin.manager.FindResource(u"anim")));
  button->OnLButtonUp(0, 1, 1);
  // Status entries carry the shown state as code and the 7 from the command as parameter: 1 on
  // entering, 6 on pressing. The return to state 1 on release adds no status entry, only the click
  // with code 0.
  EXPECT_EQ(parent.log, (std::vector<std::string>{"sound IDSE_BUTTON_FOCUS", "notify 1 7", "sound IDSE_BUTTON_PUSHED",
                                                  "notify 6 7", "notify 0 0"}));
  button->OnMouseLeave(0, 50, 50);
  EXPECT_EQ(lamp->GetAnimation(), nullptr);
  EXPECT_EQ(GetImagePixel(lamp->GetImage(), 1, 1), kBlue);
}

TEST(ButtonSprite, HitTestUsesTheMaskAndItsRectangleFlag) {
  Skin skin;
  Parent parent;
  // Plain: the mask is opaque in its left half; "rect" makes the rest of the image hit as well.
  EButtonSprite* plain = Place(parent, skin, u"plain");
  EXPECT_TRUE(plain->HitTest(1, 1));
  EXPECT_TRUE(plain->HitTest(4, 1));
  // The rectangle flag widens the hit area no further than the 6 x 4 image; x = 6 and x = -1 are
  // the first columns outside it.
  EXPECT_FALSE(plain->HitTest(6, 1));
  EXPECT_FALSE(plain->HitTest(-1, 1));
  ButtonStyle noRect = skin.Style(u"plain");
  // Without the flag the mask alone decides, so x = 4, where its alpha is 0x40, turns from a hit
  // into a miss.
  noRect.flags = 0;
  EButtonSprite strict;
  ASSERT_EQ(strict.CreateFromStyle(noRect), 0);
  EXPECT_TRUE(strict.HitTest(1, 1));
  EXPECT_FALSE(strict.HitTest(4, 1));
  // A push button without a mask tests the alpha of its normal image.
  EButtonSprite* push = Place(parent, skin, u"push");
  // (5, 3) is the last pixel of the 6 x 4 image and (6, 3) lies one column past it.
  EXPECT_TRUE(push->HitTest(5, 3));
  EXPECT_FALSE(push->HitTest(6, 3));
}

}  // namespace

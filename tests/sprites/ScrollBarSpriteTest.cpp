/*
 * Drives a skinned scroll bar by calling its mouse, wheel and timer handlers directly, then checks
 * the logical position, the thumb's drawn place and the notifications its parent receives. A
 * fixture loads a skin from memory, reads a style and puts the finished bar in a recording parent.
 * Positions map to pixels through the travel, which is the track between the buttons less the
 * thumb's length. User input is reported to the parent, while setting the range or position from
 * code is not.
 */
#include "sprites/ScrollBarSprite.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "platform/Clock.h"

using namespace skin_test;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kGrey = 0xFF808080,
                   kWhite = 0xFFFFFFFF, kPink = 0xFFFF80C0, kYellow = 0xFFFFFF00, kCyan = 0xFF00FFFF,
                   kBlack = 0xFF000000;

// Thumbs 4 x 6 (red, green, blue, grey), column tiles 4 x 2 (white and black rows; pink disabled),
// buttons 4 x 4 (yellow up, cyan down).
const char* kSkin = R"X(<skin>
  <resource><image id="s" src="sheet.zaf"/></resource>
  <declare_style>
    <b id="upb"><arrange type="button"/><normal image="s:RECT(24,0,4,4)"/></b>
    <b id="downb"><arrange type="button"/><normal image="s:RECT(28,0,4,4)"/></b>
    <v id="vert"><arrange type="vert" bar_offset="0"/><up_button style="upb"/>
      <down_button><arrange type="button"/><normal image="s:RECT(28,0,4,4)"/></down_button>
      <normal bar="s:RECT(0,0,4,6)" column="s:RECT(16,0,4,2)"/><focus bar="s:RECT(4,0,4,6)"/>
      <tracking bar="s:RECT(8,0,4,6)"/><disabled bar="s:RECT(12,0,4,6)" column="s:RECT(20,0,4,2)"/></v>
    <v id="noup"><up_button style="nowhere"/><down_button style="downb"/>
      <normal bar="s:RECT(0,0,4,6)"/><focus bar="s:RECT(4,0,4,6)"/><tracking bar="s:RECT(8,0,4,6)"/>
      <disabled bar="s:RECT(12,0,4,6)"/></v>
    <v id="horz"><arrange type="horz" bar_offset="1"/>
      <normal bar="s:RECT(0,0,4,6)" column="s:RECT(16,0,4,2)"/><focus bar="s:RECT(4,0,4,6)"/>
      <tracking bar="s:RECT(8,0,4,6)"/><disabled bar="s:RECT(12,0,4,6)"/></v>
    <v id="lacking"><normal bar="s:RECT(0,0,4,6)"/><focus bar="s"/><disabled bar="s"/></v>
    <v id="badbar"><normal bar="s:RECT(0,0,4,6)"/><focus bar="s:RECT(1)"/><tracking bar="s"/><disabled bar="s"/></v>
  </declare_style>
</skin>)X";

// The column tile is a white row over a black one, so correct tiling shows as strict alternation
// by y. The rectangles must match the RECT values in kSkin.
std::vector<uint8_t> Sheet() {
  return SheetImage(32, 6, {{0, 0, 4, 6, kRed}, {4, 0, 4, 6, kGreen}, {8, 0, 4, 6, kBlue}, {12, 0, 4, 6, kGrey},
                            {16, 0, 4, 1, kWhite}, {16, 1, 4, 1, kBlack}, {20, 0, 4, 2, kPink},
                            {24, 0, 4, 4, kYellow}, {28, 0, 4, 4, kCyan}});
}

class Parent : public ESpriteInterface {
 public:
  // An entry is the code and the position, as in 3:51. The codes the tests meet are 0 for the
  // wheel, 1 for a button step in either direction, 3 for a click on the column, 4 for a drag and
  // 5 for letting the thumb go.
  void Notify(ESpriteInterface*, int32_t code, int32_t parameter) override {
    log.push_back(std::to_string(code) + ":" + std::to_string(parameter));
  }
  std::vector<std::string> log;
};

struct Fixture {
  RecordingManager manager;
  // A deque, because emplace_back leaves references to earlier elements valid when a test builds a
  // second bar. Members are destroyed in reverse order: the parent first, then the views, then the
  // manager.
  std::deque<SkinImageViews> views;
  Parent parent;
  Fixture() { EXPECT_EQ(manager.Load(SkinArchive(kSkin, {FileItem("sheet.zaf", ZAFTUArchive::kRaw, Sheet())})), 0); }
  // A bar of the style whose object has that width (0: none), placed in the parent.
  EScrollBarSprite* Bar(const char16_t* id, int32_t length) {
    EDescription object;
    if (length != 0) object.SetAttrInteger(u"width", length);
    ScrollBarStyle style;
    views.emplace_back();
    EXPECT_EQ(manager.ReadScrollBarStyle(&style, manager.FindStyle(id), length ? &object : nullptr, views.back()), 0);
    auto* bar = new EScrollBarSprite;
    EXPECT_EQ(bar->CreateFromStyle(style), 0);
    parent.AddSprite(0, bar);
    bar->Show(true);
    return bar;
  }
};

int32_t ThumbY(EScrollBarSprite* bar) { return bar->GetThumb()->GetSpriteParamRef().ptDstPos.y; }

TEST(ScrollBarSprite, NewBarIsDisabledUntilItGetsARange) {
  Fixture f;
  EScrollBarSprite* bar = f.Bar(u"vert", 100);
  ASSERT_NE(bar->GetImage(), nullptr);
  EXPECT_EQ(bar->GetImage()->nWidth, 4);
  EXPECT_EQ(bar->GetImage()->nHeight, 100);
  EXPECT_EQ(bar->FindSpriteByID(u"ID_PREV", false), bar->GetUpButton());
  EXPECT_EQ(bar->FindSpriteByID(u"ID_NEXT", false), bar->GetDownButton());
  EXPECT_EQ(bar->GetUpButton()->GetPriority(), 0);
  EXPECT_EQ(bar->GetDownButton()->GetPriority(), 1);
  EXPECT_EQ(bar->GetThumb()->GetPriority(), 16);
  EXPECT_EQ(bar->GetColumn()->GetPriority(), 17);
  EXPECT_EQ(bar->GetDownButton()->GetSpriteParamRef().ptDstPos.y, 96);
  // Track 100 - 4 - 4, travel 92 - 6; the column tiles start after the up button.
  EXPECT_EQ(bar->GetTravel(), 86);
  EXPECT_EQ(bar->GetColumn()->GetSpriteParamRef().ptDstPos.y, 4);
  ImageBuffer* column = bar->GetColumnImage(0);
  ASSERT_EQ(column->nHeight, 92);
  for (int32_t y = 0; y < 92; ++y) ASSERT_EQ(GetImagePixel(column, 1, y), y % 2 ? kBlack : kWhite) << y;
  // Focus and tracking have no column of their own: the normal one.
  EXPECT_EQ(GetImagePixel(bar->GetColumnImage(1), 0, 0), kWhite);
  EXPECT_EQ(GetImagePixel(bar->GetColumn()->GetImage(), 0, 0), kPink);
  EXPECT_EQ(GetImagePixel(bar->GetThumb()->GetImage(), 0, 0), kGrey);
  EXPECT_FALSE(bar->GetUpButton()->IsInputEnabled());
  // With range 0 the bar is disabled, so this click on the column moves nothing and sends nothing.
  bar->OnLButtonDown(0, 2, 50);
  EXPECT_EQ(bar->GetVertScrollPos(), 0);
  EXPECT_TRUE(f.parent.log.empty());
  bar->SetScrollRange(10);
  EXPECT_TRUE(bar->GetUpButton()->IsInputEnabled());
  EXPECT_EQ(GetImagePixel(bar->GetThumb()->GetImage(), 0, 0), kRed);
  EXPECT_EQ(GetImagePixel(bar->GetColumn()->GetImage(), 0, 0), kWhite);
}

TEST(ScrollBarSprite, ColumnClickJumpsTheThumbCentreToThePointer) {
  Fixture f;
  EScrollBarSprite* bar = f.Bar(u"vert", 214);  // track 206, travel 200
  ASSERT_EQ(bar->GetTravel(), 200);
  bar->SetScrollRange(100);
  // Adjusted coordinate 101 beyond the bar start: q = 101, position 51.
  bar->OnLButtonDown(0, 2, 4 + 101 + 3);
  EXPECT_EQ(bar->GetVertScrollPos(), 51);
  EXPECT_EQ(ThumbY(bar), 4 + 51 * 200 / 100);
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"3:51"});
}

TEST(ScrollBarSprite, DraggingTheThumb) {
  Fixture f;
  EScrollBarSprite* bar = f.Bar(u"vert", 214);
  bar->SetScrollRange(200);
  bar->OnMouseMove(0, 1, 6);
  EXPECT_EQ(bar->GetDragState(), 1);
  EXPECT_EQ(GetImagePixel(bar->GetThumb()->GetImage(), 0, 0), kGreen);
  bar->OnLButtonDown(0, 1, 6);  // 2 below the thumb's top
  EXPECT_EQ(bar->GetDragState(), 2);
  EXPECT_EQ(f.parent.GetCaptureChild(), bar);
  EXPECT_EQ(GetImagePixel(bar->GetThumb()->GetImage(), 0, 0), kBlue);
  // The grip 2 pixels below the thumb's top is kept during the drag: 56 - 4 - 2 = 50. Range equals
  // travel here, so one pixel is one position.
  bar->OnMouseMove(0, 1, 6 + 50);
  EXPECT_EQ(bar->GetVertScrollPos(), 50);
  EXPECT_EQ(ThumbY(bar), 4 + 50);
  bar->OnMouseMove(0, 1, 6 + 50);  // no change: nothing sent
  bar->OnMouseMove(0, 1, 1000);
  EXPECT_EQ(bar->GetVertScrollPos(), 200);
  // Release sends code 5 although the position hasn't changed since the last 4, and it gives up
  // the capture even with the pointer far off the thumb.
  bar->OnLButtonUp(0, 1, 1000);
  EXPECT_EQ(bar->GetDragState(), 0);
  EXPECT_EQ(f.parent.GetCaptureChild(), nullptr);
  EXPECT_EQ(GetImagePixel(bar->GetThumb()->GetImage(), 0, 0), kRed);
  EXPECT_EQ(f.parent.log, (std::vector<std::string>{"4:50", "4:200", "5:200"}));
}

TEST(ScrollBarSprite, WheelAndButtonsStepByThirtyTwo) {
  // The clock is faked before the bar exists. The checks below are EXPECTs: a failed ASSERT would
  // return early and leave the clock faked for later tests.
  platform::EnableFakeClock(100);
  Fixture f;
  EScrollBarSprite* bar = f.Bar(u"vert", 100);
  bar->SetScrollRange(1000);
  bar->SetScrollPos(50);
  bar->OnMouseWheel(0, 120, 2, 50);
  EXPECT_EQ(bar->GetVertScrollPos(), 18);
  bar->OnMouseWheel(0, 120, 2, 50);
  bar->OnMouseWheel(0, 60, 2, 50);   // half a notch: 16
  bar->OnMouseWheel(0, 3, 2, 50);    // 3 x 32 / 120 = 0: nothing
  // The third entry shows that a wheel step of 16 is reported even when the position is already 0;
  // a step that truncates to 0 is not.
  EXPECT_EQ(f.parent.log, (std::vector<std::string>{"0:18", "0:0", "0:0"}));
  f.parent.log.clear();
  // A short press of the down button steps once, on release.
  bar->OnMouseMove(0, 2, 98);
  bar->OnLButtonDown(0, 2, 98);
  bar->OnLButtonUp(0, 2, 98);
  EXPECT_EQ(bar->GetVertScrollPos(), 32);
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"1:32"});
  // Held: repeats after 1200 ms, every 200 ms, and steps once more on release.
  f.parent.log.clear();
  bar->OnLButtonDown(0, 2, 98);
  // 100 ticks of 16 ms reach 1600 ms, enough for repeats due at 1200, 1400 and 1600. From 32 they
  // give 64, 96 and 128, and the release adds 160.
  for (int32_t t = 0; t < 1600; t += 16) {
    platform::AdvanceFakeClock(16);
    bar->OnTimer(1);
  }
  bar->OnLButtonUp(0, 2, 98);
  EXPECT_EQ(f.parent.log, (std::vector<std::string>{"1:64", "1:96", "1:128", "1:160"}));
  // The up button steps back.
  f.parent.log.clear();
  bar->OnMouseMove(0, 2, 1);
  bar->OnLButtonDown(0, 2, 1);
  bar->OnLButtonUp(0, 2, 1);
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"1:128"});
  platform::DisableFakeClock();
}

TEST(ScrollBarSprite, BoundStaticTextScrollsWithTheThumb) {
  Fixture f;
  auto* text = new EStaticTextSprite;
  TextStyle style;
  ReadTextStyle(&style, nullptr);
  style.frameRight = 15;
  style.text = u"aa\nbb\ncc\ndd\nee\nff";
  ASSERT_EQ(text->RenderText(style, 16, 20), 0);
  ASSERT_GT(text->GetVertScrollRange(), 0);
  text->SetVertScrollPos(10);
  f.parent.AddSprite(1, text);
  EScrollBarSprite* bar = f.Bar(u"vert", 100);
  // Binding takes the range and position from the text, so the text is scrolled to 10 beforehand.
  bar->BindTarget(text);
  EXPECT_EQ(bar->GetVertScrollRange(), text->GetVertScrollRange());
  EXPECT_EQ(bar->GetVertScrollPos(), 10);
  bar->OnMouseWheel(0, -120, 2, 50);
  // 10 + 32 = 42, unless the text's range is shorter. That range depends on font measurements,
  // hence the min instead of a fixed number.
  EXPECT_EQ(text->GetVertScrollPos(), std::min(42, text->GetVertScrollRange()));
  EXPECT_EQ(bar->GetVertScrollPos(), text->GetVertScrollPos());
}

TEST(ScrollBarSprite, MissingButtonsHorizontalBarsAndRejectedStyles) {
  Fixture f;
  // An up button naming no style and holding nothing: no button, the column starts at 0.
  EScrollBarSprite* noUp = f.Bar(u"noup", 50);
  EXPECT_EQ(noUp->FindSpriteByID(u"ID_PREV", false), nullptr);
  EXPECT_NE(noUp->FindSpriteByID(u"ID_NEXT", false), nullptr);
  EXPECT_EQ(noUp->GetColumn()->GetSpriteParamRef().ptDstPos.y, 0);
  // The style has no column tile and no arrange tag, yet a vertical column image is made: 50 less
  // the down button's 4 is 46.
  EXPECT_EQ(noUp->GetColumnImage(0)->nHeight, 46);
  // Horizontal: the length is the width, the offset places the column across.
  EScrollBarSprite* horz = f.Bar(u"horz", 40);
  EXPECT_EQ(horz->GetImage()->nWidth, 40);
  EXPECT_EQ(horz->GetImage()->nHeight, 6);
  EXPECT_EQ(horz->GetColumn()->GetSpriteParamRef().ptDstPos.y, 1);
  EXPECT_EQ(horz->GetColumnImage(0)->nWidth, 40);
  // There are no buttons, so the track is the full 40 and the travel is 40 less the thumb's width
  // of 4. With range 36 a position is one pixel, and 9 lands at x 9.
  EXPECT_EQ(horz->GetTravel(), 36);
  horz->SetScrollRange(36);
  horz->SetScrollPos(9);
  EXPECT_EQ(horz->GetThumb()->GetSpriteParamRef().ptDstPos.x, 9);

  struct Case {
    const char16_t* id;
    const char* warning;
  } cases[] = {{u"lacking", "scroll_bar スタイル : tracking タグが見つかりません。"},
               {u"badbar", "scroll_bar スタイル : s:RECT(1) つまみ画像の指定が不正です。"}};
  for (const Case& c : cases) {
    f.manager.warnings.clear();
    SkinImageViews views;
    ScrollBarStyle style;
    EXPECT_EQ(f.manager.ReadScrollBarStyle(&style, f.manager.FindStyle(c.id), nullptr, views), 1);
    EXPECT_EQ(f.manager.warnings, std::vector<std::string>{c.warning});
  }
  // A style record without thumbs makes no bar.
  ScrollBarStyle empty{};
  // Both buttons are marked absent and the size is set, which leaves the missing thumbs as the
  // reason for the rejection.
  empty.up.type = empty.down.type = ButtonStyle::kNone;
  empty.width = empty.height = 4;
  EScrollBarSprite bar;
  EErrorCode result = bar.CreateFromStyle(empty);
  // A failure here is a pointer to its message carried in the result code. The ASSERT stops the
  // cast below from reading a 0 as text.
  ASSERT_NE(result, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(result), "つまみ画像が指定されていません。");
}

}  // namespace

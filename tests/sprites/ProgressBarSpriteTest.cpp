/*
 * Tests a skinned progress bar and a nine-part frame by comparing rendered pixels with rows of
 * letters. A skin archive is built in memory from the style text and a generated sheet; the
 * manager then reads a named style into a style record, and the widget builds its image from that
 * record. Reading and creating can fail separately, and the bad-style tests cover both. One frame
 * test fills the record by hand, with part sizes the sheet doesn't have.
 */
#include "sprites/ProgressBarSprite.h"

#include <gtest/gtest.h>

#include "SkinTestSupport.h"

using namespace skin_test;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kYellow = 0xFFFFFF00, kCyan = 0xFF00FFFF, kGrey = 0xFF808080, kPink = 0xFFFF80C0,
                   kBrown = 0xFF804000;
// Letters stand for colours, not pieces: R is the bar frame's left end and also the static frame's
// upper left corner. A colour missing from here prints as a question mark.
const std::vector<std::pair<char, uint32_t>> kLegend = {{'R', kRed},   {'G', kGreen}, {'B', kBlue},
                                                        {'W', kWhite}, {'Y', kYellow}, {'C', kCyan},
                                                        {'g', kGrey},  {'P', kPink},  {'N', kBrown}};

// One sheet: frame pieces R (2 x 4), G (3 x 4), B (2 x 4); bar pieces W (1 x 2), Y (3 x 2), C (1 x 2);
// frame parts of 2 x 2 corners, 1 x 2 and 2 x 1 edges, a 1 x 1 pane below.
const char* kStyles = R"X(<skin>
  <resource><image id="sheet" src="sheet.zaf"/></resource>
  <declare_style>
    <s id="horz"><arrange type="horz" bar_x="1" bar_y="1"/>
      <frame left="sheet:RECT(0,0,2,4)" way="sheet:RECT(2,0,3,4)" right="sheet:RECT(5,0,2,4)"/>
      <bar left="sheet:RECT(7,0,1,2)" way="sheet:RECT(8,0,3,2)" right="sheet:RECT(11,0,1,2)"/></s>
    <s id="vert"><arrange type="vert" bar_x="1" bar_y="0"/>
      <frame right="sheet:RECT(0,0,2,4)" way="sheet:RECT(2,0,3,4)" left="sheet:RECT(5,0,2,4)"/>
      <bar right="sheet:RECT(11,0,1,2)" way="sheet:RECT(8,0,3,2)" left="sheet:RECT(7,0,1,2)"/></s>
    <s id="noframe"><bar left="sheet" right="sheet" way="sheet"/></s>
    <s id="nobar"><frame left="sheet" right="sheet" way="sheet"/></s>
    <s id="badpiece"><frame left="sheet" right="sheet" way="sheet:RECT(1,2)"/><bar left="sheet" right="sheet" way="sheet"/></s>
    <f id="frame"><image upper_left="sheet:RECT(0,4,2,2)" upper="sheet:RECT(2,4,1,2)" upper_right="sheet:RECT(3,4,2,2)"
        left="sheet:RECT(5,4,2,1)" pane="sheet:RECT(7,4,1,1)" right="sheet:RECT(8,4,2,1)"
        under_left="sheet:RECT(0,6,2,2)" under="sheet:RECT(2,6,1,2)" under_right="sheet:RECT(3,6,2,2)"/></f>
    <f id="noimage"><frame/></f>
  </declare_style>
</skin>)X";

// These rectangles mirror the RECT values in kStyles, so change both together. None overlap, which
// leaves their order free.
std::vector<uint8_t> Sheet() {
  return SheetImage(16, 8, {{0, 0, 2, 4, kRed},   {2, 0, 3, 4, kGreen},  {5, 0, 2, 4, kBlue},
                            {7, 0, 1, 2, kWhite}, {8, 0, 3, 2, kYellow}, {11, 0, 1, 2, kCyan},
                            {0, 4, 2, 2, kRed},   {2, 4, 1, 2, kGreen},  {3, 4, 2, 2, kBlue},
                            {5, 4, 2, 1, kWhite}, {7, 4, 1, 1, kYellow}, {8, 4, 2, 1, kCyan},
                            {0, 6, 2, 2, kGrey},  {2, 6, 1, 2, kPink},   {3, 6, 2, 2, kBrown}});
}

// The load is checked with EXPECT_EQ because gtest's ASSERT macros can't be used in a constructor.
// Where widgets are built from the skin, it is declared before them and so is destroyed after
// them.
struct Skin {
  RecordingManager manager;
  Skin() { EXPECT_EQ(manager.Load(SkinArchive(kStyles, {FileItem("sheet.zaf", ZAFTUArchive::kRaw, Sheet())})), 0); }
};

// An object element with a width.
struct Object {
  EDescription element;
  // The width attribute is the length along the bar's own axis: the vertical test passes 12 and
  // gets a style 12 high and 3 wide.
  explicit Object(int32_t width) { element.SetAttrInteger(u"width", width); }
};

TEST(ProgressBarSprite, HorizontalBarFillsInProportionToThePosition) {
  Skin skin;
  SkinImageViews views;
  ProgressBarStyle style;
  Object object(13);
  ASSERT_EQ(skin.manager.ReadProgressBarStyle(&style, skin.manager.FindStyle(u"horz"), &object.element, views), 0);
  EXPECT_EQ(style.width, 13);
  EXPECT_EQ(style.height, 4);
  EProgressBarSprite bar;
  ASSERT_EQ(bar.CreateFromStyle(style), 0);
  // n = (13 - 2 - 2) / 3 = 3 middle pieces; the bar is 1 + 9 + 1 wide.
  EXPECT_EQ(bar.GetImage()->nWidth, 13);
  EXPECT_EQ(bar.GetBarImage()->nWidth, 11);
  EXPECT_EQ(bar.GetVertScrollRange(), 100);
  EXPECT_EQ(bar.GetHorzScrollPos(), 0);
  const std::vector<std::string> frameOnly = {"RRGGGGGGGGGBB", "RRGGGGGGGGGBB", "RRGGGGGGGGGBB", "RRGGGGGGGGGBB"};
  // At position 0 no bar pixel shows. The column formula below would still give columns 0 to 1
  // there, so zero is a case of its own.
  EXPECT_EQ(Picture(bar.GetImage(), kLegend), frameOnly);
  // 50 of 100: columns 0 to 1 + 50 x (11 - 1 - 1) / 100 = 5 of the bar.
  bar.SetHorzScrollPos(50);
  // 50 x 9 / 100 is cut to 4, so bar columns 0 to 5 show: W, then five Y. bar_x and bar_y of 1
  // place them at x 1 to 6 in rows 1 and 2.
  const std::vector<std::string> half = {"RRGGGGGGGGGBB", "RWYYYYYGGGGBB", "RWYYYYYGGGGBB", "RRGGGGGGGGGBB"};
  EXPECT_EQ(Picture(bar.GetImage(), kLegend), half);
  // 500 is cut to the range of 100. The last column is then 1 + 9 = 10, the end piece C; at 99 it
  // would be 1 + 8 = 9, still without it.
  bar.SetVertScrollPos(500);
  EXPECT_EQ(bar.GetVertScrollPos(), 100);
  const std::vector<std::string> full = {"RRGGGGGGGGGBB", "RWYYYYYYYYYCB", "RWYYYYYYYYYCB", "RRGGGGGGGGGBB"};
  EXPECT_EQ(Picture(bar.GetImage(), kLegend), full);
  // A smaller range pulls the position down; range 0 shows the frame only.
  bar.SetVertScrollRange(10);
  EXPECT_EQ(bar.GetVertScrollPos(), 10);
  EXPECT_EQ(Picture(bar.GetImage(), kLegend), full);
  // A negative range becomes 0 and takes the position with it. It is set under the Horz name and
  // read under the Vert one: both reach the same value.
  bar.SetHorzScrollRange(-5);
  EXPECT_EQ(bar.GetVertScrollRange(), 0);
  EXPECT_EQ(bar.GetVertScrollPos(), 0);
  EXPECT_EQ(Picture(bar.GetImage(), kLegend), frameOnly);
}

TEST(ProgressBarSprite, VerticalBarGrowsFromTheBottomAndCommandsSetRangeThenPosition) {
  Skin skin;
  SkinImageViews views;
  ProgressBarStyle style;
  Object object(12);
  ASSERT_EQ(skin.manager.ReadProgressBarStyle(&style, skin.manager.FindStyle(u"vert"), &object.element, views), 0);
  EXPECT_EQ(style.horizontal, 0);
  EXPECT_EQ(style.width, 3);
  EXPECT_EQ(style.height, 12);
  EProgressBarSprite bar;
  ASSERT_EQ(bar.CreateFromStyle(style), 0);
  // Frame: top end R, one middle piece G, bottom end B; bar: C on top, Y, W at the foot.
  EXPECT_EQ(bar.GetImage()->nHeight, 12);
  // One middle piece fits, (12 - 4 - 4) / 4 = 1, and the bar takes the same count although its
  // pieces are shorter: 2 + 1 x 2 + 2 = 6 rows.
  EXPECT_EQ(Picture(bar.GetBarImage(), kLegend), (std::vector<std::string>{"C..", "C..", "YYY", "YYY", "W..", "W.."}));
  EDescription command;
  EDescription* element = command.FindOrCreateChild(0, u"bar");
  element->SetAttrInteger(u"range", 100);
  element->SetAttrInteger(u"pos", 50);
  ASSERT_EQ(bar.ReadCommand(&command), 0);
  EXPECT_EQ(bar.GetVertScrollPos(), 50);
  // top = 6 - (50 x (6 - 2 - 2) / 100 + 2) = 3: bar rows 3 to 5 at y 3 to 5.
  const std::vector<std::string> half = {"RR.", "RR.", "RR.", "RYY", "GWG", "GWG", "GGG", "GGG",
                                         "BB.", "BB.", "BB.", "BB."};
  EXPECT_EQ(Picture(bar.GetImage(), kLegend), half);
  // A "bar" command without "range" sets range 0 and with it position 0.
  element->RemoveAttribute(u"range");
  // The element still holds pos 50, but the range limits it, so the position ends at 0.
  ASSERT_EQ(bar.ReadCommand(&command), 0);
  EXPECT_EQ(bar.GetVertScrollRange(), 0);
  EXPECT_EQ(bar.GetVertScrollPos(), 0);
}

TEST(ProgressBarSprite, BadStylesAreRejected) {
  Skin skin;
  struct Case {
    const char16_t* id;
    const char* warning;  // null: rejected silently
  } cases[] = {{u"noframe", "progress_bar スタイル : frame タグが見つかりません。"},
               {u"nobar", "progress_bar スタイル : bar タグが見つかりません。"},
               {u"badpiece", nullptr}};
  for (const Case& c : cases) {
    // The manager appends to one list, so it is emptied for each case; comparing the whole list
    // then catches an extra warning as well as a missing one.
    skin.manager.warnings.clear();
    SkinImageViews views;
    ProgressBarStyle style;
    EXPECT_EQ(skin.manager.ReadProgressBarStyle(&style, skin.manager.FindStyle(c.id), nullptr, views), 1);
    EXPECT_EQ(skin.manager.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
  // Missing pieces, and a length beyond the bounds, make no widget.
  EProgressBarSprite bar;
  ProgressBarStyle none{};
  EXPECT_EQ(bar.CreateFromStyle(none), 1);
  SkinImageViews views;
  ProgressBarStyle huge;
  Object object(2000000000);
  // Reading accepts the huge length; the size check is in CreateFromStyle, so a successful read
  // doesn't promise a widget.
  ASSERT_EQ(skin.manager.ReadProgressBarStyle(&huge, skin.manager.FindStyle(u"horz"), &object.element, views), 0);
  EXPECT_EQ(bar.CreateFromStyle(huge), 1);
}

TEST(StaticFrameSprite, NinePartsTileToWholePanes) {
  Skin skin;
  SkinImageViews views;
  StaticFrameStyle style;
  ASSERT_EQ(skin.manager.ReadStaticFrameStyle(&style, skin.manager.FindStyle(u"frame"), views), 0);
  EStaticFrameSprite frame;
  // Corners stay whole and 1 x 1 panes fill the rest: 7 - 2 - 2 = 3 columns and 6 - 2 - 2 = 2
  // rows.
  ASSERT_EQ(frame.CreateFrame(style, 7, 6), 0);
  const std::vector<std::string> golden = {"RRGGGBB", "RRGGGBB", "WWYYYCC", "WWYYYCC", "ggPPPNN", "ggPPPNN"};
  EXPECT_EQ(Picture(frame.GetImage(), kLegend), golden);
  EXPECT_EQ(frame.GetImage()->nFormatType, IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA);
  // The size snaps down to whole panes; narrower than both sides: corners and edges only.
  ASSERT_EQ(frame.LayoutFrame(9, 5), 0);
  EXPECT_EQ(frame.GetColumns(), 5);
  EXPECT_EQ(frame.GetRows(), 1);
  // 3 - 4 is below zero and counts as 0 columns, and the rows likewise. The image is then 4 x 4,
  // larger than the 3 x 1 asked for.
  ASSERT_EQ(frame.LayoutFrame(3, 1), 0);
  EXPECT_EQ(frame.GetColumns(), 0);
  EXPECT_EQ(Picture(frame.GetImage(), kLegend), (std::vector<std::string>{"RRBB", "RRBB", "ggNN", "ggNN"}));
  // The parts were copied: the skin may go.
  skin.manager.DeleteContents();
  ASSERT_EQ(frame.LayoutFrame(5, 5), 0);
  EXPECT_EQ(Picture(frame.GetImage(), kLegend), (std::vector<std::string>{"RRGBB", "RRGBB", "WWYCC", "ggPNN", "ggPNN"}));
}

TEST(StaticFrameSprite, SidesComeFromEdgesWithoutCornersAndAPaneIsRequired) {
  // The caller must release the returned buffer. The format has no alpha, so the pixel checks
  // below mask with 0xFFFFFF and compare colour bits alone.
  auto image = [](int32_t w, int32_t h, uint32_t argb) {
    ImageBuffer* b = CreateImageBuffer(IMAGE_FORMAT_COLOR, w, h, 32, 0);
    FillImageBuffer(b, argb);
    return b;
  };
  ImageBuffer* left = image(8, 1, kRed);
  ImageBuffer* upper = image(1, 3, kGreen);
  ImageBuffer* pane = image(10, 10, kBlue);
  ImageBuffer* right = image(8, 1, kWhite);
  StaticFrameStyle style{};
  style.parts[StaticFrameStyle::kLeft] = left;
  style.parts[StaticFrameStyle::kUpper] = upper;
  style.parts[StaticFrameStyle::kPane] = pane;
  style.parts[StaticFrameStyle::kRight] = right;
  EStaticFrameSprite frame;
  ASSERT_EQ(frame.CreateFrame(style, 100, 30), 0);
  // Without corners the side widths come from the left and right edges: (100 - 8 - 8) / 10 gives 8
  // whole panes, and 8 + 80 + 8 = 96. The upper edge takes 3 rows and the absent under parts none,
  // so (30 - 3) / 10 gives 2 rows of panes.
  EXPECT_EQ(frame.GetColumns(), 8);
  EXPECT_EQ(frame.GetImage()->nWidth, 96);
  EXPECT_EQ(frame.GetImage()->nHeight, 3 + 2 * 10);
  // Without alpha in any part the frame has none; the missing corners leave their tiles empty.
  EXPECT_EQ(frame.GetImage()->nFormatType, IMAGE_FORMAT_COLOR);
  EXPECT_EQ(GetImagePixel(frame.GetImage(), 0, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(GetImagePixel(frame.GetImage(), 8, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(GetImagePixel(frame.GetImage(), 0, 3) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(GetImagePixel(frame.GetImage(), 50, 10) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(GetImagePixel(frame.GetImage(), 95, 3) & 0xFFFFFF, 0xFFFFFFu);
  style.parts[StaticFrameStyle::kPane] = nullptr;
  EStaticFrameSprite paneless;
  EXPECT_EQ(paneless.CreateFrame(style, 100, 30), 1);
  EXPECT_EQ(paneless.GetImage(), nullptr);
  for (ImageBuffer* b : {left, upper, pane, right}) ReleaseImageBuffer(b);

  Skin skin;
  SkinImageViews views;
  StaticFrameStyle read;
  EXPECT_EQ(skin.manager.ReadStaticFrameStyle(&read, skin.manager.FindStyle(u"noimage"), views), 1);
  EXPECT_EQ(skin.manager.warnings, std::vector<std::string>{"static_frame スタイル : image タグが見つかりません。"});
}

}  // namespace

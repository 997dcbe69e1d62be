/*
 * Loads a small in-memory skin and checks how its declared styles are read into edit, list, combo,
 * button and frame structures. Each test builds its own Skin, looks a style up by id, passes it to
 * a Read method of the manager and compares the filled fields. In these tests a read returns 0 on
 * success and 1 on failure, and any messages gather in the manager's warnings list. Several tests
 * reuse one style object for successive reads, so they also check that values from the previous
 * read do not linger.
 */
#include "sprites/WidgetStyles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "SkinTestSupport.h"

using namespace skin_test;

namespace {

// Expected numbers in the tests are derived from this text, so change both together. Each RECT
// lies inside the 16 x 16 sheet that Skin supplies; the furthest right edge is 5 + 4 = 9 and the
// lowest bottom edge is 12.
const char* kStyles = R"X(<skin>
  <resource><image id="sheet" src="sheet.zaf"/></resource>
  <declare_style>
    <e id="edit"><arrange type="multiline"/>
      <frame left_image="sheet:RECT(0,0,3,10)" right_image="sheet:RECT(3,0,2,12)" text_way_image="sheet:RECT(5,0,4,8)"/>
      <edit top="2" bottom="9" color="255" sel_color="65280"/>
      <caret width="2" height="5" interval="300" color="16711680"/>
      <font size="12" bold="true" italic="true"/></e>
    <e id="single"><ARRANGE type="single"/><Frame left_image="sheet" right_image="missing" text_way_image="sheet"/>
      <font face="Plain Face;Other"/></e>
    <e id="noframe"><edit top="1"/></e>
    <l id="list"><arrange type="sel_multiple" line_height="20"/><normal back_color="7"><text color="1"/></normal>
      <pushed back_color="9"/></l>
    <l id="nonormal"><focus/></l>
    <b id="button"><normal image="sheet:RECT(0,0,4,4)"/></b>
    <c id="combo"><arrange type="dropdown"/><edit_text style="edit"/><drop_button style="nosuch"><normal image="sheet:RECT(0,0,5,6)"/></drop_button>
      <list_view style="list"/><list_frame><image pane="sheet:RECT(0,0,1,1)"/></list_frame></c>
    <c id="badframe"><list_frame/></c>
    <c id="badedit"><arrange type="other"/><edit_text/></c>
  </declare_style>
</skin>)X";

struct Skin {
  RecordingManager manager;
  Skin() {
    // EXPECT is used because the ASSERT macros return from the enclosing function and cannot be
    // used in a constructor. A failed load is therefore recorded while the test body still runs.
    EXPECT_EQ(manager.Load(SkinArchive(kStyles, {FileItem("sheet.zaf", ZAFTUArchive::kRaw, SolidImage(16, 16, 0xFF102030))})),
              0);
  }
};

TEST(WidgetStyles, EditStyleTakesFrameSizeCaretColoursAndFont) {
  Skin skin;
  SkinImageViews views;
  EditTextStyle style;
  ASSERT_EQ(skin.manager.ReadEditTextStyle(&style, skin.manager.FindStyle(u"edit"), views), 0);
  EXPECT_EQ(style.multiline, 1);
  // The three frame pieces add up across, 3 + 2 + 4 = 9, while the height is that of the tallest
  // piece, the largest of 10, 12 and 8.
  EXPECT_EQ(style.width, 9);
  EXPECT_EQ(style.height, 12);
  EXPECT_EQ(style.editTop, 2);
  EXPECT_EQ(style.editBottom, 9);
  EXPECT_EQ(style.textColor, 255u);
  EXPECT_EQ(style.selectionColor, 65280u);
  EXPECT_EQ(style.caretWidth, 2);
  EXPECT_EQ(style.caretHeight, 5);
  EXPECT_EQ(style.caretInterval, 300);
  EXPECT_EQ(style.caretColor, 16711680u);
  EXPECT_EQ(style.font.lfHeight, 12);
  EXPECT_EQ(style.font.lfWeight, 700);
  EXPECT_EQ(style.font.lfItalic, 1);
  EXPECT_EQ(style.font.lfCharSet, 1);
  EXPECT_STREQ(style.font.lfFaceName, "ＭＳ Ｐゴシック");

  // Tags match without regard to case; an unresolved frame piece gives 1 x 1; the face is taken whole.
  ASSERT_EQ(skin.manager.ReadEditTextStyle(&style, skin.manager.FindStyle(u"single"), views), 0);
  EXPECT_EQ(style.multiline, 0);
  EXPECT_EQ(style.width, 1);
  EXPECT_EQ(style.height, 1);
  // This element has no edit or caret tag, so the 9 and 300 left by the previous read must give
  // way to the defaults 0 and 500.
  EXPECT_EQ(style.editBottom, 0);
  EXPECT_EQ(style.caretInterval, 500);
  EXPECT_EQ(style.rightImage, nullptr);
  EXPECT_STREQ(style.font.lfFaceName, "Plain Face;Other");
  EXPECT_EQ(style.font.lfHeight, 16);
  EXPECT_TRUE(skin.manager.warnings.empty());

  ASSERT_EQ(skin.manager.ReadEditTextStyle(&style, skin.manager.FindStyle(u"noframe"), views), 1);
  EXPECT_EQ(skin.manager.warnings, std::vector<std::string>{"edit_text スタイル : frame タグが見つかりません。"});
  // Without "font" the whole font is zero.
  platform::LOGFONTA zero{};
  // The font still held a face and height from the "single" read, so this also shows that a
  // failing read clears it.
  EXPECT_EQ(std::memcmp(&style.font, &zero, sizeof zero), 0);
}

TEST(WidgetStyles, ListStatesFallBackToNormal) {
  Skin skin;
  ListViewStyle style;
  EDescription object;
  object.SetAttrInteger(u"width", 120);
  ASSERT_EQ(skin.manager.ReadListViewStyle(&style, skin.manager.FindStyle(u"list"), &object), 0);
  EXPECT_EQ(style.multipleSelection, 1);
  EXPECT_EQ(style.lineHeight, 20);
  EXPECT_EQ(style.width, 120);
  EXPECT_EQ(style.height, 16);
  // Fallback works on whole states. The pushed element at index 2 sets only back_color, so its
  // text colour is 0 rather than the 1 from normal; states with no element copy both 7 and 1.
  const uint32_t back[] = {7, 7, 9, 7}, text[] = {1, 1, 0, 1};
  for (int32_t i = 0; i < ListViewStyle::kStates; ++i) {
    EXPECT_EQ(style.states[i].backColor, back[i]) << i;
    EXPECT_EQ(style.states[i].text.textColor, text[i]) << i;
  }
  // A list without a normal element fails silently: the result is 1, no warning is added, and the
  // earlier line height of 20 is reset.
  ASSERT_EQ(skin.manager.ReadListViewStyle(&style, skin.manager.FindStyle(u"nonormal"), nullptr), 1);
  EXPECT_EQ(style.lineHeight, 0);
  EXPECT_TRUE(skin.manager.warnings.empty());
}

TEST(WidgetStyles, ComboReadsItsPartsFromDeclaredStylesOrThemselves) {
  Skin skin;
  ComboListViews views;
  ComboListStyle style;
  ASSERT_EQ(skin.manager.ReadComboListStyle(&style, skin.manager.FindStyle(u"combo"), nullptr, views), 0);
  EXPECT_EQ(style.type, ComboListStyle::kDropDown);
  EXPECT_EQ(style.parts, ComboListStyle::kEditText | ComboListStyle::kDropButton | ComboListStyle::kListView |
                             ComboListStyle::kListFrame);
  EXPECT_EQ(style.edit.width, 9);
  // The drop button names no declared style: its own element is the style.
  ASSERT_NE(style.dropButton.images[ButtonStyle::kNormal], nullptr);
  EXPECT_EQ(style.dropButton.width, 5);
  EXPECT_EQ(style.listView.lineHeight, 20);
  // ASSERT stops the test here on null, since the next check dereferences the pointer.
  ASSERT_NE(style.listFrame.parts[StaticFrameStyle::kPane], nullptr);
  EXPECT_EQ(style.listFrame.parts[StaticFrameStyle::kPane]->nWidth, 1);

  ASSERT_EQ(skin.manager.ReadComboListStyle(&style, skin.manager.FindStyle(u"badframe"), nullptr, views), 1);
  // A failing part fails the whole combo, and only the part's own message is recorded.
  EXPECT_EQ(skin.manager.warnings, std::vector<std::string>{"static_frame スタイル : image タグが見つかりません。"});
  // Warnings accumulate across reads, so the list is emptied before the next exact comparison.
  skin.manager.warnings.clear();
  ASSERT_EQ(skin.manager.ReadComboListStyle(&style, skin.manager.FindStyle(u"badedit"), nullptr, views), 1);
  // The type is filled in even though the edit part makes the read fail.
  EXPECT_EQ(style.type, ComboListStyle::kOther);
  EXPECT_EQ(skin.manager.warnings, std::vector<std::string>{"edit_text スタイル : frame タグが見つかりません。"});
}

}  // namespace

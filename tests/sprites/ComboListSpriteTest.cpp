/*
 * Checks how EComboListSprite lays out its edit, drop button, list, frame and scroll bar, and how
 * clicks, typing and focus loss open, fill and close it. Fixture reads a combo style from the
 * skin, creates the combo, fills its list with three lines and puts it under a Parent that logs
 * each notification as "code:parameter". The tests send events to the combo in its own coordinates
 * and let it pass them on to its parts. Three ways of working are covered: a list that drops down,
 * one that is always shown, and one that is the only way to choose a text.
 */
#include "sprites/ComboListSprite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "platform/Window.h"

using namespace skin_test;

namespace {

// Edit frame pieces 2 x 10 and a 4 x 10 text way, a 10 x 10 drop button, 6 x 6 scroll buttons and thumbs.
const char* kSkin = R"X(<skin>
  <resource><image id="s" src="sheet.zaf"/></resource>
  <declare_style>
    <e id="edit"><arrange type="single"/>
      <frame left_image="s:RECT(0,0,2,10)" right_image="s:RECT(2,0,2,10)" text_way_image="s:RECT(4,0,4,10)"/>
      <edit top="0" bottom="9"/><caret width="1" height="8"/><font face="ＭＳ ゴシック" size="8"/></e>
    <b id="drop"><arrange type="button"/><normal image="s:RECT(8,0,10,10)"/></b>
    <b id="step"><arrange type="button"/><normal image="s:RECT(18,0,6,6)"/></b>
    <l id="list"><arrange line_height="10"/><normal back_color="16"><font face="ＭＳ ゴシック" size="8"/></normal></l>
    <v id="bar"><up_button style="step"/><down_button style="step"/>
      <normal bar="s:RECT(24,0,6,6)"/><focus bar="s:RECT(24,0,6,6)"/><tracking bar="s:RECT(24,0,6,6)"/>
      <disabled bar="s:RECT(24,0,6,6)"/></v>
    <c id="dropdown"><arrange type="dropdown"/><edit_text style="edit"/><drop_button style="drop"/>
      <list_view style="list"/><list_frame><image pane="s:RECT(0,0,1,1)"/></list_frame><list_scroll style="bar"/></c>
    <c id="always"><edit_text style="edit"/><list_view style="list"/></c>
    <c id="pick"><arrange type="choose"/><edit_text style="edit"/><drop_button style="drop"/><list_view style="list"/></c>
    <c id="noedit"><list_view style="list"/></c>
  </declare_style>
</skin>)X";

class Parent : public ESpriteInterface {
 public:
  void Notify(ESpriteInterface*, int32_t code, int32_t parameter) override {
    log.push_back(std::to_string(code) + ":" + std::to_string(parameter));
  }
  std::vector<std::string> log;
};

// The outcome of CreateFromStyle is kept in result and not checked here, because some tests expect
// it to fail. The combo goes into the parent in either case, so calls on a refused combo can be
// tested as well.
struct Fixture {
  RecordingManager manager;
  ComboListViews views;
  // Declared after the manager and the views, so it is destroyed before them.
  Parent parent;
  EComboListSprite* combo = new EComboListSprite;
  int32_t result = -1;
  Fixture(const char16_t* id, int32_t width, int32_t height) {
    EXPECT_TRUE(kTestFonts);
    EXPECT_EQ(manager.Load(SkinArchive(kSkin, {FileItem("sheet.zaf", ZAFTUArchive::kRaw, SolidImage(32, 10, 0xFF406080))})),
              0);
    EDescription object;
    object.SetAttrInteger(u"width", width);
    object.SetAttrInteger(u"height", height);
    ComboListStyle style;
    EXPECT_EQ(manager.ReadComboListStyle(&style, manager.FindStyle(id), &object, views), 0);
    result = combo->CreateFromStyle(style);
    parent.AddSprite(0, combo);
    combo->Show(true);
    // There is no list when the combo was refused or has no room below its edit. The last of the
    // three lines has no cells, which lets a test choose a line that has no text.
    if (EListViewSprite* list = combo->GetListView()) {
      list->InsertCell(u"one", 0, 0, -1);
      list->InsertCell(u"two", 1, 0, -1);
      list->InsertLine(2, new EListViewSprite::ELine);  // no cells
    }
  }
  // Looks at the list sprite itself. IsListShown is the combo's own flag and can be true while
  // there is no list at all.
  bool ListVisible() { return combo->GetListView() != nullptr && combo->GetListView()->IsVisible(); }
  std::u16string Text() {
    EWideString text = combo->GetText();
    // A combo without an edit can return a text with a null buffer, and a u16string must not be
    // built from a null pointer.
    return text.GetBuffer() != nullptr ? std::u16string(text.GetBuffer()) : u"";
  }
  void Click(int32_t x, int32_t y) {
    combo->OnLButtonDown(0, x, y);
    combo->OnLButtonUp(0, x, y);
  }
};

int32_t X(EImageSprite* s) { return s->GetSpriteParamRef().ptDstPos.x; }
int32_t Y(EImageSprite* s) { return s->GetSpriteParamRef().ptDstPos.y; }

TEST(ComboListSprite, DropDownPartsAreLaidOutBelowTheEditAndTheButton) {
  Fixture f(u"dropdown", 60, 60);
  ASSERT_EQ(f.result, 0);
  EXPECT_STREQ(f.combo->GetClassName(), "EComboListSprite");
  EXPECT_TRUE(f.combo->GetFlags() & ESpriteInterface::kTabStop);
  ASSERT_NE(f.combo->GetEdit(), nullptr);
  ASSERT_NE(f.combo->GetDropButton(), nullptr);
  ASSERT_NE(f.combo->GetListFrame(), nullptr);
  ASSERT_NE(f.combo->GetListView(), nullptr);
  ASSERT_NE(f.combo->GetListScroll(), nullptr);
  EXPECT_EQ(f.combo->GetImage()->nWidth, 60);
  EXPECT_EQ(X(f.combo->GetEdit()), 0);
  // 60 less the button's 10 leaves x = 50. Edit and button are 10 high, so the list starts at y =
  // 10 and gets the remaining 60 - 10 = 50 rows.
  EXPECT_EQ(X(f.combo->GetDropButton()), 50);
  EXPECT_EQ(f.combo->GetListTop(), 10);
  // The list is as wide as the combo less the scroll bar's button; the frame lies behind it.
  EListViewSprite* list = f.combo->GetListView();
  // The scroll bar is as wide as its 6 pixel step button: 60 - 6 = 54 is both the list's width and
  // the bar's x.
  EXPECT_EQ(list->GetImage()->nWidth, 54);
  EXPECT_EQ(list->GetImage()->nHeight, 50);
  EXPECT_EQ(Y(list), 10);
  EXPECT_EQ(Y(f.combo->GetListFrame()), 10);
  EXPECT_GT(f.combo->GetListFrame()->GetPriority(), list->GetPriority());
  EXPECT_EQ(X(f.combo->GetListScroll()), 54);
  EXPECT_EQ(f.combo->GetListScroll()->GetImage()->nHeight, 50);
  EXPECT_TRUE(f.combo->GetEdit()->IsInputEnabled());

  // Hidden at first; the button shows and hides it.
  EXPECT_FALSE(f.combo->IsListShown());
  EXPECT_FALSE(f.ListVisible());
  f.Click(55, 5);
  EXPECT_TRUE(f.combo->IsListShown());
  EXPECT_TRUE(f.ListVisible());
  EXPECT_TRUE(f.combo->GetListFrame()->IsVisible());
  EXPECT_TRUE(f.combo->GetListScroll()->IsVisible());
  f.Click(55, 5);
  EXPECT_FALSE(f.ListVisible());
  EXPECT_FALSE(f.combo->GetListScroll()->IsVisible());

  // A line clicked fills the edit and hides the list.
  f.Click(55, 5);
  f.Click(5, 10 + 15);
  EXPECT_EQ(f.Text(), u"two");
  EXPECT_FALSE(f.ListVisible());
  // The edit's text changes reach the parent with the edit's parameter.
  f.parent.log.clear();
  // Calls the handler directly with 7, a value that must turn up unchanged in the parent's log;
  // the text change itself is logged as code 0.
  f.combo->Notify(f.combo->GetEdit(), ETextEditSprite::kTextChanged, 7);
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"0:7"});
  // A line without cells empties it.
  f.Click(55, 5);
  f.Click(5, 10 + 25);
  EXPECT_EQ(f.Text(), u"");
  // A click on the edit hides a shown list; typed characters reach the edit, and the parent hears of
  // the change.
  f.Click(55, 5);
  f.Click(5, 5);
  EXPECT_FALSE(f.ListVisible());
  f.parent.log.clear();
  f.combo->OnWindowMessage(nullptr, platform::WM_CHAR, 'a', 0);
  EXPECT_EQ(f.Text(), u"a");
  EXPECT_FALSE(f.parent.log.empty());
  // How many notifications one typed character causes is left open; each of them must be a text
  // change.
  for (const std::string& entry : f.parent.log) EXPECT_EQ(entry.substr(0, 2), "0:");
}

TEST(ComboListSprite, AlwaysShownListStaysAfterALineClick) {
  Fixture f(u"always", 40, 40);
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.combo->GetDropButton(), nullptr);
  EXPECT_EQ(f.combo->GetListScroll(), nullptr);
  // Below the edit, as wide as the combo.
  EXPECT_EQ(f.combo->GetListTop(), 10);
  EXPECT_EQ(f.combo->GetListView()->GetImage()->nWidth, 40);
  EXPECT_TRUE(f.ListVisible());
  f.Click(5, 10 + 5);
  EXPECT_EQ(f.Text(), u"one");
  EXPECT_TRUE(f.ListVisible());
  f.combo->OnKillFocus();
  EXPECT_TRUE(f.ListVisible());
}

TEST(ComboListSprite, ListOnlyChoiceOpensFromTheEdit) {
  Fixture f(u"pick", 40, 40);
  ASSERT_EQ(f.result, 0);
  EXPECT_FALSE(f.combo->GetEdit()->IsInputEnabled());
  EXPECT_FALSE(f.ListVisible());
  f.Click(5, 5);
  EXPECT_TRUE(f.ListVisible());
  f.Click(5, 10 + 15);
  EXPECT_EQ(f.Text(), u"two");
  EXPECT_FALSE(f.ListVisible());
  // The edit takes no typing.
  f.Click(5, 5);
  f.combo->OnWindowMessage(nullptr, platform::WM_CHAR, 'a', 0);
  EXPECT_EQ(f.Text(), u"two");
  // Focus loss hides the list and is told to the parent; the edit's own is not.
  f.combo->ShowList(true);
  f.parent.log.clear();
  // The focus lost by the edit stays inside the combo. If it were passed on, the parent could hear
  // of one loss twice, from the edit and from the combo.
  f.combo->Notify(f.combo->GetEdit(), ETextEditSprite::kFocusLost, 0);
  EXPECT_TRUE(f.parent.log.empty());
  f.combo->OnKillFocus();
  EXPECT_FALSE(f.ListVisible());
  EXPECT_EQ(f.parent.log, std::vector<std::string>{"1:0"});
  // Notifications of other senders and codes are dropped.
  f.parent.log.clear();
  f.combo->Notify(f.combo->GetListView(), 0, 1);
  f.combo->Notify(f.combo->GetListView(), 3, 1);
  EXPECT_TRUE(f.parent.log.empty());
  EXPECT_EQ(f.Text(), u"two");
}

TEST(ComboListSprite, NoListAreaWithoutRoomAndNoComboWithoutAnEdit) {
  // The height of 10 is used up by the edit and the button, so list and frame are not made and the
  // combo has two children. The button still flips the shown flag, which must work without a list.
  Fixture f(u"dropdown", 60, 10);
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.combo->GetListView(), nullptr);
  EXPECT_EQ(f.combo->GetListFrame(), nullptr);
  f.Click(55, 5);
  EXPECT_TRUE(f.combo->IsListShown());
  EXPECT_EQ(f.combo->GetSpriteCount(), 2u);

  Fixture g(u"noedit", 40, 40);
  EXPECT_EQ(g.result, 1);
  EXPECT_EQ(g.combo->GetSpriteCount(), 0u);
  EXPECT_EQ(g.combo->GetEdit(), nullptr);
  EXPECT_EQ(g.Text(), u"");
  // No check follows: the call just has to return although there is no edit to take the text.
  g.combo->SetText(u"x");
  // A combo beyond the image bound is refused whole.
  Fixture h(u"dropdown", kMaxWidgetImageSide + 1, 40);
  EXPECT_EQ(h.result, 1);
  EXPECT_EQ(h.combo->GetSpriteCount(), 0u);
}

}  // namespace

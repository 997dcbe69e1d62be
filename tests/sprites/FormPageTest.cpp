/*
 * Builds whole pages from a skin and checks the resulting widget tree, the warnings for objects
 * that cannot be made, scroll bar binding, the limits on nesting and widget count, and the drawn
 * pixels. Form loads the archive and owns the target; Build finds a page, sets up its base with
 * BuildPageBase and only then adds the widgets with BuildObjects. The manager collects warnings in
 * order, so a test can compare the complete list. An object that fails is left out with or without
 * a warning, and the rest of the page is still built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkinTestSupport.h"
#include "media/OYRAnimation.h"
#include "sprites/AnimationSprite.h"
#include "sprites/ButtonSprite.h"
#include "sprites/ComboListSprite.h"
#include "sprites/ListViewSprite.h"
#include "sprites/FormResourceManager.h"
#include "sprites/ScrollBarSprite.h"
#include "sprites/StaticTextSprite.h"
#include "sprites/TextEditSprite.h"

using namespace skin_test;

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kGrey = 0xFF808080;

// The order of the objects matters to the tests. On "main" the label stands before its scroll bar,
// on "early" the bar stands before its text, and "main" mixes good objects with ones that cannot
// be built to show that building goes on after a failure.
const char* kSkin = R"X(<skin>
  <resource><image id="sheet" src="sheet.zaf"/><image id="back" src="back.zaf"/></resource>
  <declare_style>
    <t id="label"><font face="ＭＳ ゴシック" size="6"/><text color="0FFFFFFH"/></t>
    <b id="push"><arrange type="button"/><normal image="sheet:RECT(0,0,6,4)"/><pushed image="sheet:RECT(6,0,6,4)"/></b>
    <s id="vbar"><arrange type="vert"/><up_button/><down_button/>
      <normal bar="sheet:RECT(12,0,2,2)"/><focus bar="sheet:RECT(12,0,2,2)"/>
      <tracking bar="sheet:RECT(12,0,2,2)"/><disabled bar="sheet:RECT(12,0,2,2)"/></s>
    <e id="edit"><frame left_image="sheet:RECT(0,0,1,4)" right_image="sheet:RECT(5,0,1,4)" text_way_image="sheet:RECT(2,0,1,4)"/>
      <font face="ＭＳ ゴシック" size="6"/></e>
    <l id="list"><arrange line_height="6"/><normal back_color="16"><font face="ＭＳ ゴシック" size="6"/></normal></l>
    <c id="combo"><edit_text style="edit"/><list_view style="list"/></c>
    <c id="noedit"><list_view style="list"/></c>
  </declare_style>
  <page id="main" bg="back" x="3" y="4">
    <static_text id="label" style="label" width="6" height="3" text="ab"/>
    <scroll_bar id="label_VSB" style="vbar" width="6"/>
    <button id="ok" style="push" x="2" y="3" tab_stop="true" group="false" focus_se="hover" pushed_se="click"/>
    <image id="pic" rsrc="sheet:RECT(18,0,3,2)" x="9" y="1"/>
    <image id="zero" rsrc="sheet:RECT(0,0,0,0)"/>
    <image id="lost" rsrc="nothing"/>
    <object id="inner" style="inner" x="1" y="1"/>
    <object id="nowhere" style="absent"/>
    <unknown id="u"><command><bar range="5"/></command></unknown>
    <static_text id="plain" style="missing"/>
    <edit_text id="name" style="edit" width="12" text="hello"/>
    <edit_text id="noedit" style="absent"/>
    <list_view id="lines" style="list" width="10" height="12"/>
    <combo_list id="combo" style="combo"/>
  </page>
  <page id="inner" width="4" height="3"><button id="deep" style="push"/></page>
  <page id="self" width="2" height="2"><object id="again" style="self"/></page>
  <page id="early" width="8" height="8">
    <scroll_bar id="t_VSB" style="vbar" width="6"><command><bar range="9" pos="4"/></command></scroll_bar><static_text id="t" style="label" width="6" height="3" text="ab"/>
  </page>
  <page id="badbg" bg="sound"/>
  <page id="pixels" width="12" height="5">
    <button id="a" style="push" x="1" y="1"/><image id="b" rsrc="sheet:RECT(18,0,3,2)" x="8" y="2"/>
  </page>
</skin>)X";

std::vector<uint8_t> Sheet() {
  return SheetImage(24, 4, {{0, 0, 6, 4, kRed}, {6, 0, 6, 4, kGreen}, {12, 0, 6, 4, kBlue}, {18, 0, 6, 4, kGrey}});
}

// A widget as one of its kinds, or null.
template <class Kind>
Kind* As(ESprite* sprite) {
  // Asks the sprite itself through its class name, so a sprite of another kind gives null instead
  // of a wrongly typed pointer. A null sprite is passed through, which lets the result of a failed
  // search go straight in.
  return sprite != nullptr ? static_cast<Kind*>(sprite->DynamicCast(Kind::kClassName)) : nullptr;
}

struct Form {
  RecordingManager manager;
  // Declared after the manager, so the widgets are destroyed while the manager still exists.
  ESpriteInterface target;
  Form() {
    EXPECT_EQ(manager.Load(SkinArchive(kSkin, {FileItem("sheet.zaf", ZAFTUArchive::kRaw, Sheet()),
                                                FileItem("back.zaf", ZAFTUArchive::kRaw, SolidImage(20, 10, kBlue))})),
              0);
    // Starts the list afresh, so that the tests compare only what building a page adds.
    manager.warnings.clear();
  }
  // Returns -1 for an unknown page, 1 when the page base fails, and otherwise the result of
  // BuildObjects. Objects are not built on a page whose base has failed.
  int32_t Build(const char16_t* id) {
    EDescription* page = manager.FindPage(id);
    if (page == nullptr) return -1;
    target.SetNextChildNumber(0);
    if (manager.BuildPageBase(&target, page) != 0) return 1;
    return manager.BuildObjects(&target, page);
  }
};

TEST(FormPage, BuildsEveryKindInDocumentOrderAndWarnsAboutTheRest) {
  Form form;
  ASSERT_EQ(form.Build(u"main"), 0);
  ESpriteInterface& page = form.target;
  EXPECT_EQ(page.GetSpriteID().Compare(u"main"), 0);
  EXPECT_EQ(page.GetFormManager(), &form.manager);
  ASSERT_NE(page.GetImage(), nullptr);
  EXPECT_EQ(page.GetImage()->nWidth, 20);
  EXPECT_FALSE(page.IsBackColorEnabled());
  SpriteParam::Point at;
  page.GetPosition(&at);
  EXPECT_EQ(at.x, 3);
  EXPECT_EQ(at.y, 4);

  // The background lies below everything; the widgets follow in document order.
  auto* bg = As<EAnimationSprite>(page.FindSpriteByID(u"ID_BG", false));
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->GetAnimation(), SafeCast<OYRAnimation>(form.manager.FindResource(u"back")));
  EXPECT_EQ(bg->GetSpriteParamRef().nFlags, 0u);
  // Index 0 is the topmost sprite, so the background has to be the last one.
  EXPECT_EQ(page.GetSprite(page.GetSpriteCount() - 1), bg);

  auto* label = As<EStaticTextSprite>(page.FindSpriteByID(u"label", false));
  auto* bar = As<EScrollBarSprite>(page.FindSpriteByID(u"label_VSB", false));
  auto* ok = As<EButtonSprite>(page.FindSpriteByID(u"ok", false));
  auto* pic = As<EAnimationSprite>(page.FindSpriteByID(u"pic", false));
  auto* inner = page.FindSpriteByID(u"inner", false);
  ASSERT_TRUE(label && bar && ok && pic && inner);
  EXPECT_EQ(label->GetText().Compare(u"ab"), 0);
  // Earlier objects lie above later ones.
  EXPECT_EQ(page.IndexOfSprite(label), 0);
  EXPECT_EQ(page.IndexOfSprite(bar), 1);
  EXPECT_EQ(page.IndexOfSprite(ok), 2);
  // Masks out both bits and expects just one: tab_stop="true" sets the tab stop, and group="false"
  // must leave the group start clear.
  EXPECT_EQ(ok->GetFlags() & (ESpriteInterface::kTabStop | ESpriteInterface::kGroupStart), ESpriteInterface::kTabStop);
  EXPECT_NE(page.GetFlags() & ESpriteInterface::kTabStop, 0u);
  ok->GetPosition(&at);
  EXPECT_EQ(at.x, 2);
  EXPECT_EQ(at.y, 3);
  // The image object owns a copy of its rectangle.
  ASSERT_NE(pic->GetImage(), nullptr);
  // The rectangle gives a still image of 3 x 2 and no animation; (2, 1) is its last pixel.
  EXPECT_EQ(pic->GetImage()->nWidth, 3);
  EXPECT_EQ(pic->GetAnimation(), nullptr);
  EXPECT_EQ(GetImagePixel(pic->GetImage(), 2, 1), kGrey);
  // The nested page is its own widget tree, found by path through it.
  EXPECT_EQ(inner->GetFormManager(), &form.manager);
  EXPECT_NE(As<EButtonSprite>(inner->FindSpriteByID(u"deep", false)), nullptr);
  // The second argument selects a search through all levels. With false, only the direct children
  // are looked at, which is why the first search starts from the nested page.
  EXPECT_EQ(page.FindSpriteByID(u"deep", true), inner->FindSpriteByID(u"deep", false));

  ESpriteInterface* edit = page.FindSpriteByID(u"name", false);
  ASSERT_NE(As<ETextEditSprite>(edit), nullptr);
  EXPECT_EQ(edit->GetText().Compare(u"hello"), 0);
  ASSERT_NE(edit->GetImage(), nullptr);
  EXPECT_EQ(edit->GetImage()->nWidth, 12);

  auto* lines = As<EListViewSprite>(page.FindSpriteByID(u"lines", false));
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->GetStyle().width, 10);
  EXPECT_EQ(lines->GetStyle().height, 12);

  // The search goes through all levels, so a widget that ended up in a nested page by mistake
  // would be found as well.
  for (const char16_t* missing : {u"zero", u"lost", u"nowhere", u"u", u"plain", u"noedit", u"combo"})
    EXPECT_EQ(page.FindSpriteByID(missing, true), nullptr) << EString(missing).GetBuffer();
  // Seven objects are missing but five warnings are expected: the unknown tag and the combo_list
  // are passed over in silence. The order is that of the document.
  const std::vector<std::string> expected = {"image タグ : sheet:RECT(0,0,0,0) 矩形が画像サイズを超えています。",
                                             "image タグ : nothing",
                                             "object : absent ページ識別子が見つかりません。",
                                             "static_text : missing スタイルが見つかりません。",
                                             "edit_text : absent スタイルが見つかりません。"};
  EXPECT_EQ(form.manager.warnings, expected);
  EXPECT_EQ(form.manager.GetNestingCount(), 0);
}

TEST(FormPage, ScrollBarsBindOnlyToTargetsBuiltBeforeThem) {
  Form form;
  ASSERT_EQ(form.Build(u"main"), 0);
  auto* label = form.target.FindSpriteByID(u"label", false);
  auto* bar = As<EScrollBarSprite>(form.target.FindSpriteByID(u"label_VSB", false));
  ASSERT_TRUE(label && bar);
  // The bar took the text's range and drives its position.
  ASSERT_GT(label->GetVertScrollRange(), 1);
  EXPECT_EQ(bar->GetVertScrollRange(), label->GetVertScrollRange());
  bar->SetScrollPos(1);
  EXPECT_EQ(label->GetVertScrollPos(), 1);

  Form early;
  // On this page the bar is built when its text does not exist yet, so it finds nothing to bind
  // to.
  ASSERT_EQ(early.Build(u"early"), 0);
  auto* text = early.target.FindSpriteByID(u"t", false);
  auto* unbound = early.target.FindSpriteByID(u"t_VSB", false);
  ASSERT_TRUE(text && unbound);
  // Its command was read; the text later in the page is not driven.
  EXPECT_EQ(unbound->GetVertScrollRange(), 9);
  EXPECT_EQ(unbound->GetVertScrollPos(), 4);
  // The bar stands at 4 while the text stays at 0, so the two are not connected.
  EXPECT_EQ(text->GetVertScrollPos(), 0);
}

TEST(FormPage, NestingAndBackgroundFailuresStopCleanly) {
  Form form;
  // A page holding itself stops after sixteen nested levels.
  ASSERT_EQ(form.Build(u"self"), 0);
  int32_t depth = 0;
  // Steps from each page into its direct child "again" and counts the steps until there is none.
  for (ESpriteInterface* level = &form.target; (level = level->FindSpriteByID(u"again", false)) != nullptr;) ++depth;
  EXPECT_EQ(depth, EFormResourceManager::kMaxNesting);
  EXPECT_EQ(form.manager.warnings, std::vector<std::string>{"object : ネスト回数が１６回を超えました。"});
  // The count must return to zero, or a later build with the same manager would reach the limit
  // too early.
  EXPECT_EQ(form.manager.GetNestingCount(), 0);

  form.manager.warnings.clear();
  ESpriteInterface other;
  // "sound" is not declared as a resource in this skin. The base reports 1 and must not leave a
  // background sprite behind.
  EXPECT_EQ(form.manager.BuildPageBase(&other, form.manager.FindPage(u"badbg")), 1);
  EXPECT_EQ(form.manager.warnings, std::vector<std::string>{"sound画像リソースが見つかりません。"});
  EXPECT_EQ(other.GetSpriteCount(), 0u);
}

TEST(FormPage, WidgetCountOfOneBuildIsBounded) {
  // Sixteen levels of a page holding itself twice would make 2^17 widgets.
  const char* doc = R"(<skin><page id="p" width="1" height="1"><object style="p"/><object style="p"/></page></skin>)";
  RecordingManager manager;
  ASSERT_EQ(manager.Load(SkinArchive(doc, {})), 0);
  ESpriteInterface target;
  ASSERT_EQ(manager.BuildPageBase(&target, manager.FindPage(u"p")), 0);
  EXPECT_EQ(manager.BuildObjects(&target, manager.FindPage(u"p")), 0);
  // Fatal on purpose, since back() on an empty vector is undefined. Only the last warning is
  // compared, because warnings about the nesting depth may come before it.
  ASSERT_FALSE(manager.warnings.empty());
  EXPECT_EQ(manager.warnings.back(), "object : オブジェクトの数が多すぎます。");
  EXPECT_EQ(manager.GetNestingCount(), 0);
}

TEST(FormPage, ComboListsAreBuiltOnlyByDirectCallAndNeverHalfMade) {
  Form form;
  ESpriteInterface parent;
  EDescription object;
  object.SetTag(u"combo_list");
  object.SetAttrString(u"style", u"combo");
  // The width is given as text, the form an attribute has in a skin document.
  object.SetAttrString(u"width", u"20");
  ESpriteInterface* combo = form.manager.CreateComboListWidget(&parent, &object);
  ASSERT_NE(As<EComboListSprite>(combo), nullptr);
  // The widget is not added to the parent passed in, so the caller owns it and has to delete it.
  delete combo;
  // A style without the edit makes no combo at all.
  object.SetAttrString(u"style", u"noedit");
  // This refusal adds no warning; the one expected below belongs to the style that does not exist.
  EXPECT_EQ(form.manager.CreateComboListWidget(&parent, &object), nullptr);
  object.SetAttrString(u"style", u"none");
  EXPECT_EQ(form.manager.CreateComboListWidget(&parent, &object), nullptr);
  EXPECT_EQ(form.manager.warnings, std::vector<std::string>{"combo_list : none スタイルが見つかりません。"});
}

TEST(FormPage, BuiltPageDrawsItsWidgets) {
  Form form;
  ASSERT_EQ(form.Build(u"pixels"), 0);
  EXPECT_TRUE(form.target.IsBackColorEnabled());
  // Clears the background to zero, so that pixels not covered by a widget come out as dots in the
  // picture.
  form.target.SetBackColor(0, true);
  form.target.Flush();
  // The button at (1, 1), 6 x 4, fills columns 1 to 6 of rows 1 to 4. The image at (8, 2), 3 x 2,
  // fills columns 8 to 10 of rows 2 and 3; its G stands for grey.
  const std::vector<std::string> golden = {"............", ".RRRRRR.....", ".RRRRRR.GGG.", ".RRRRRR.GGG.",
                                           ".RRRRRR....."};
  EXPECT_EQ(Picture(form.target.GetImage(), {{'R', kRed}, {'G', kGrey}}), golden);
}

}  // namespace

// A form page built into a script Sprite by a ResourceManager: its widgets reached by path through
// the Sprite's methods, what they remember for a reload and the page built again on it, and the
// notifications of its widgets queued by the Window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../HeadlessDisplay.h"
#include "../media/KELFileSupport.h"
#include "../compiler/CompiledProgramTest.h"
#include "../TestFolder.h"
#include "../script/MachineTestSupport.h"
#include "../sprites/SkinTestSupport.h"
#include "media/sound/WaveMixingServer.h"
#include "media/sound/WaveSound.h"
#include "platform/Clock.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessWaveOut.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"
#include "script/runtime/ResourceManager.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/Window.h"
#include "sprites/AnimationSprite.h"
#include "sprites/ButtonSprite.h"
#include "sprites/WindowSpriteInterface.h"

using namespace skin_test;

namespace {

// Opaque colours written as ARGB. The three fill separate bands of the sheet, so one pixel of a
// widget's image tells which part of the sheet it came from.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// RECT takes x, y, width and height: RECT(6,0,6,4) is the green band. The widget "ok" stands both
// on "main" and on the nested page "inner", so a test can tell the path "ok" from "inner\ok". The
// image "pic" starts on the blue band, two pixels wide, and a later change to green or to another
// width must therefore come from the call under test.
const char* kSkin = R"X(<skin>
  <resource><image id="sheet" src="sheet.zaf"/></resource>
  <declare_style>
    <t id="label"><font face="ＭＳ ゴシック" size="6"/><text color="0FFFFFFH"/></t>
    <b id="push"><arrange type="button"/><normal image="sheet:RECT(0,0,6,4)"/><pushed image="sheet:RECT(6,0,6,4)"/></b>
    <b id="check"><arrange type="check"/><normal image="sheet:RECT(0,0,6,4)"/><pushed image="sheet:RECT(6,0,6,4)"/></b>
  </declare_style>
  <page id="main" width="30" height="20">
    <static_text id="label" style="label" width="8" height="4" text="ab"/>
    <button id="ok" style="push" x="2" y="8" tab_stop="true"/>
    <button id="tick" style="check" x="20" y="8" width="6" height="4"/>
    <image id="pic" rsrc="sheet:RECT(12,0,2,2)" x="26" y="0"/>
    <object id="inner" style="inner" x="10" y="14"/>
  </page>
  <page id="inner" width="8" height="6"><button id="ok" style="push" tab_stop="true"/></page>
</skin>)X";

// An 18 by 4 sheet with red at x 0 to 5, green at 6 to 11 and blue at 12 to 17. The item's name
// must match the src in the skin text.
std::vector<ArchiveItem> Files() {
  return {FileItem("sheet.zaf", ZAFTUArchive::kRaw,
                   SheetImage(18, 4, {{0, 0, 6, 4, kRed}, {6, 0, 6, 4, kGreen}, {12, 0, 6, 4, kBlue}}))};
}

// Holds a manager with the skin already loaded from an archive on disk, so that a test just has to
// build the page on a sprite of its own.
class FormSpriteFixture : public MachineTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
    // mkdtemp writes the folder's name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/halvet-form-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::vector<uint8_t> bytes = SkinArchive(kSkin, Files());
    const std::string path = folder_ + "/skin.zaf";
    testsupport::WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
    // Widening the path char by char is right because it holds ASCII characters alone. A failed
    // assertion here makes the test body be skipped.
    ASSERT_EQ(manager.LoadSkinFile(std::u16string(path.begin(), path.end()).c_str(), ctx), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    MachineTest::TearDown();
  }
  // The result belongs to the caller and is deleted here once its value is copied. -999 stands for
  // a missing or non-Integer result, so it can't be mistaken for the 0, 1 and -1 the tests expect.
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments) {
    QVTObject* result = nullptr;
    EXPECT_EQ(Call(self, name, arguments, &result), "") << EString(name).GetBuffer();
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  std::u16string CallText(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments) {
    QVTObject* result = nullptr;
    EXPECT_EQ(Call(self, name, arguments, &result), "") << EString(name).GetBuffer();
    std::u16string text = u"<none>";
    if (auto* s = SafeCast<QVTString>(result)) text.assign(s->text.GetBuffer() ? s->text.GetBuffer() : u"", s->text.GetLength());
    delete result;
    return text;
  }
  static QVTString* S(const std::u16string& text) { return new QVTString(text.c_str(), uint32_t(text.size())); }
  static QVTInteger* I(int32_t value) { return new QVTInteger(value); }
  // The reference lets the method build on the caller's own sprite. The result is 0 when the page
  // was built.
  int32_t Build(QVTSprite* sprite) {
    return CallInteger(&manager, u"CreateFormPage", {new DoubleReference(sprite), S(u"main")});
  }
  // The remembered member of a path, or null.
  static QVTObject* Remembered(QVTSprite& sprite, const std::u16string& path, const char16_t* member) {
    // The state is a Hash of Hashes: the outer key is the whole path as one string ("inner\ok" is
    // not split), the inner key names the setting. The object returned still belongs to the
    // sprite's Hash and must not be deleted.
    const int32_t at = sprite.hashWidgetState.FindMember(path.c_str(), uint32_t(path.size()));
    if (at < 0) return nullptr;
    auto* entry = SafeCast<QVTHash>(sprite.hashWidgetState.members.GetAt(uint32_t(at))->object);
    if (entry == nullptr) return nullptr;
    const int32_t m = entry->FindMember(member, uint32_t(std::char_traits<char16_t>::length(member)));
    return m < 0 ? nullptr : entry->members.GetAt(uint32_t(m))->object;
  }

  QVTResourceManager manager;
  std::string folder_;
};

TEST_F(FormSpriteFixture, WidgetsAreReachedByPathAndSettingsAreRemembered) {
  QVTSprite sprite;
  ASSERT_EQ(Build(&sprite), 0);
  EXPECT_EQ(sprite.wszFormPage.Compare(u"main"), 0);
  EXPECT_EQ(CallText(&sprite, u"GetSpriteText", {S(u"label")}), u"ab");
  EXPECT_EQ(CallText(&sprite, u"GetSpriteText", {S(u"missing")}), u"");

  // Texts: set and remembered under the path as given; nothing for a path that finds nothing.
  EXPECT_EQ(CallInteger(&sprite, u"SetSpriteText", {S(u"label"), S(u"xy")}), 0);
  EXPECT_EQ(CallText(&sprite, u"GetSpriteText", {S(u"label")}), u"xy");
  EXPECT_NE(SafeCast<QVTString>(Remembered(sprite, u"label", u"text")), nullptr);
  EXPECT_EQ(CallInteger(&sprite, u"SetSpriteText", {S(u"none"), S(u"xy")}), 0);
  // The call above answered 0 although it found no widget, so its answer can't show that nothing
  // was done; the missing key does.
  EXPECT_EQ(sprite.hashWidgetState.FindMember(u"none", 4), -1);

  // Input: a widget's state is remembered, the sprite's own (empty path) is not.
  EXPECT_EQ(CallInteger(&sprite, u"Enable", {I(0), S(u"inner\\ok")}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"IsEnabled", {S(u"inner\\ok")}), 0);
  // Disabling the nested button leaves its namesake on the outer page enabled. True is -1 here,
  // not 1.
  EXPECT_EQ(CallInteger(&sprite, u"IsEnabled", {S(u"ok")}), -1);
  auto* enabled = SafeCast<QVTInteger>(Remembered(sprite, u"inner\\ok", u"enabled"));
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(enabled->value, 0);
  // Without a path the call goes to the sprite itself; it is enabled again below, before the hit
  // tests and focus changes.
  EXPECT_EQ(CallInteger(&sprite, u"Enable", {I(0)}), 0);
  EXPECT_FALSE(sprite.IsInputEnabled());
  EXPECT_EQ(Remembered(sprite, u"", u"enabled"), nullptr);
  EXPECT_EQ(CallInteger(&sprite, u"Enable", {I(1)}), 0);

  // Hit tests answer 1, look among direct children only, and map the point into the sprite.
  EXPECT_EQ(CallInteger(&sprite, u"IsHitSprite", {I(3), I(9), S(u"ok")}), 1);
  // The button's 6 by 4 image lies at (2,8), so (3,9) above is inside it and (0,0) is not.
  EXPECT_EQ(CallInteger(&sprite, u"IsHitSprite", {I(0), I(0), S(u"ok")}), 0);
  // The point is inside the nested button, at (1,1) from the corner of "inner" at (10,14), yet the
  // answer is 0 because that button is a grandchild of the sprite.
  EXPECT_EQ(CallInteger(&sprite, u"IsHitSprite", {I(11), I(15), S(u"inner\\ok")}), 0);
  EXPECT_EQ(CallText(&sprite, u"GetSpriteAtPoint", {I(3), I(9)}), u"ok");
  // The same point as above names the direct child that holds it, not the button further down.
  EXPECT_EQ(CallText(&sprite, u"GetSpriteAtPoint", {I(11), I(15)}), u"inner");
  // The last pixel of the 30 by 20 page, which no widget covers.
  EXPECT_EQ(CallText(&sprite, u"GetSpriteAtPoint", {I(29), I(19)}), u"");

  // Focus paths join the IDs on the chain; SetFocus takes the same text back.
  EXPECT_EQ(CallInteger(&sprite, u"SetFocus", {S(u"inner\\ok")}), 0);
  EXPECT_EQ(CallText(&sprite, u"GetFocus", {}), u"inner\\ok");
  // Moving the focus out of the nested page must leave no "inner" part in the path read back.
  EXPECT_EQ(CallInteger(&sprite, u"SetFocus", {S(u"ok")}), 0);
  EXPECT_EQ(CallText(&sprite, u"GetFocus", {}), u"ok");
  EXPECT_EQ(CallInteger(&sprite, u"KillFocus", {S(u"ok")}), 0);
  EXPECT_EQ(CallText(&sprite, u"GetFocus", {}), u"");

  // Buttons: only buttons are checked.
  EXPECT_EQ(CallInteger(&sprite, u"CheckButton", {S(u"tick"), I(1)}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"IsButtonChecked", {S(u"tick")}), -1);
  // A label can't be checked: the call still answers 0, and the state read next stays 0.
  EXPECT_EQ(CallInteger(&sprite, u"CheckButton", {S(u"label"), I(1)}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"IsButtonChecked", {S(u"label")}), 0);

  // Scrolling reaches the widget's own operations; nothing found answers 0.
  const int32_t range = CallInteger(&sprite, u"GetVertScrollRange", {S(u"label")});
  EXPECT_EQ(CallInteger(&sprite, u"SetVertScrollPos", {I(1), S(u"label")}), 0);
  // The position set was 1, which holds if the label has something to scroll; with a range of 0 it
  // stays at 0.
  EXPECT_EQ(CallInteger(&sprite, u"GetVertScrollPos", {S(u"label")}), range > 0 ? 1 : 0);
  EXPECT_EQ(CallInteger(&sprite, u"GetVertScrollPos", {S(u"label\\x")}), 0);

  // Commands: read by the widget; an answer that is not a String does not stop them.
  EXPECT_EQ(CallInteger(&sprite, u"SendCommand", {S(u"tick"), S(u"<status_notification parameter=\"7\"/>"), I(3)}), 0);
  EXPECT_NE(SafeCast<QVTString>(Remembered(sprite, u"tick", u"command")), nullptr);
  // Here the last argument is a String, unlike the Integer in the call before. Its text is not
  // looked at afterwards, just the call's result.
  auto* answer = S(u"old");
  EXPECT_EQ(CallInteger(&sprite, u"SendCommand", {S(u"tick"), S(u"<x/>"), answer}), 0);

  // Images: the skin's image of the id is copied into an image widget and remembered.
  EXPECT_EQ(CallInteger(&sprite, u"SetSpriteImage", {S(u"pic"), S(u"sheet:RECT(6,0,3,3)")}), 0);
  auto* pic = static_cast<EAnimationSprite*>(sprite.FindSpriteByPath(u"pic", true)->DynamicCast(EAnimationSprite::kClassName));
  ASSERT_NE(pic, nullptr);
  ASSERT_NE(pic->GetImage(), nullptr);
  // The skin gave this widget an image two pixels wide, so a width of 3 shows that the new
  // rectangle is in use.
  EXPECT_EQ(pic->GetImage()->nWidth, 3);
  EXPECT_EQ(GetImagePixel(pic->GetImage(), 0, 0), kGreen);
  EXPECT_NE(Remembered(sprite, u"pic", u"image"), nullptr);
  EXPECT_EQ(CallInteger(&sprite, u"SetSpriteImage", {S(u"pic"), S(u"sheet")}), 0);
  // An id without a rectangle gives the widget the very animation the manager holds, as the equal
  // pointers show.
  EXPECT_EQ(pic->GetAnimation(), SafeCast<OYRAnimation>(manager.FindResource(u"sheet")));

  // A sprite that no form manager built changes nothing and remembers nothing.
  QVTSprite plain;
  // The blank image gives the sprite a width of its own to compare: taking the sheet would change
  // it from 4 to 18.
  ASSERT_NE(plain.CreateBlankImage(1, 4, 4), nullptr);
  EXPECT_EQ(CallInteger(&plain, u"SetSpriteImage", {S(u""), S(u"sheet")}), 0);
  EXPECT_EQ(plain.GetImage()->nWidth, 4);
  EXPECT_EQ(plain.hashWidgetState.members.GetSize(), 0u);
}

// Runs whole compiled scripts in place of single method calls, which a saved and reloaded context
// needs.
class FormProgramTest : public CompiledProgramTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    CompiledProgramTest::SetUp();
    RegisterScriptRuntimeClasses();
  }
};

TEST_F(FormProgramTest, ALoadedGameBuildsItsPageAgainAndAppliesWhatItRemembered) {
  std::string folder = "/tmp/halvet-form-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // The script opens "skin.zaf" and "game.sav" by bare names, so the new folder has to be the
  // current one while it runs.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const std::vector<uint8_t> bytes = SkinArchive(kSkin, Files());
  testsupport::WriteWholeFile(folder + "/skin.zaf", std::string(bytes.begin(), bytes.end()));
  // The function run builds the page, changes some widgets and saves. The function restore first
  // sets other values, "zz" and an enabled "tick", so that the load has something to undo. Its
  // Return -7 is reached only if LoadContext comes back to it.
  const char16_t source[] = uR"Q(
DeclareType File
DeclareType Sprite
DeclareType ResourceManager
ResourceManager skin
Sprite form
Function run(Integer n)
  If (skin.LoadResource("skin.zaf") != 0)
    Return -1
  EndIf
  If (skin.CreateFormPage(form, "main") != 0)
    Return -2
  EndIf
  form.SetSpriteText("label", "xy")
  form.SetSpriteText("", "own")
  form.Enable(0, "tick")
  form.SetSpriteImage("pic", "sheet:RECT(6,0,3,3)")
  File f
  f.Open("game.sav", 5)
  Integer r := f.SaveContext("t")
  f.Close()
  Return 0
EndFunc
Function restore(Integer n)
  form.SetSpriteText("label", "zz")
  form.Enable(1, "tick")
  File g
  g.Open("game.sav", 18)
  g.LoadContext()
  Return -7
EndFunc
)Q";
  ASSERT_EQ(Build(source), "");
  // A result of -1 would mean that the skin did not load, -2 that the page was not built.
  ASSERT_EQ(Run(u"run", {0}), 0);
  auto* form = SafeCast<QVTSprite>(target->GetGlobalVariable(u"form"));
  ASSERT_NE(form, nullptr);
  // The load goes on behind the save in run.
  EXPECT_EQ(Run(u"restore", {0}), 0);
  // The sprite is looked up afresh, so nothing below leans on the object the global held before
  // the load.
  form = SafeCast<QVTSprite>(target->GetGlobalVariable(u"form"));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->wszFormPage.Compare(u"main"), 0);
  ESpriteInterface* label = form->FindSpriteByPath(u"label", true);
  ASSERT_NE(label, nullptr);
  // "xy" is the remembered text: a page merely built again would show the skin's "ab", and a load
  // without effect would leave "zz".
  EXPECT_EQ(label->GetText().Compare(u"xy"), 0);
  ESpriteInterface* tick = form->FindSpriteByPath(u"tick", true);
  ASSERT_NE(tick, nullptr);
  EXPECT_FALSE(tick->IsInputEnabled());
  ASSERT_NE(form->FindSpriteByPath(u"inner\\ok", true), nullptr);
  auto* pic = static_cast<EAnimationSprite*>(form->FindSpriteByPath(u"pic", true)->DynamicCast(EAnimationSprite::kClassName));
  ASSERT_NE(pic, nullptr);
  ASSERT_NE(pic->GetImage(), nullptr);
  // Green comes from the remembered image id; the skin's own rectangle for "pic" is blue.
  EXPECT_EQ(GetImagePixel(pic->GetImage(), 0, 0), kGreen);
  // Leaves the folder before deleting it, and gives later tests their old current folder back.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

TEST_F(FormSpriteFixture, WidgetNotificationsReachTheWindowsCommandQueue) {
  QVTWindow window;
  ASSERT_EQ(CallInteger(&window, u"CreateDisplay", {S(u"t"), I(0), I(64), I(48)}), 0);
  QVTSprite sprite;
  ASSERT_EQ(Build(&sprite), 0);
  // This ID becomes the first part of the full path in the notifications.
  sprite.SetSpriteID(u"form");
  EXPECT_EQ(CallInteger(&sprite, u"SetVisible", {I(1)}), 0);
  ASSERT_EQ(CallInteger(&window, u"AddSprite", {I(0), new DoubleReference(&sprite)}), 0);
  EWindowSpriteInterface* root = window.GetWindowInterface();
  ASSERT_NE(root, nullptr);
  // Comes before the click, whose notification is to be found in the queue.
  root->EnableCommandQueue(true);
  // A click on the nested page's button, in the window's coordinates.
  root->OnLButtonDown(1, 12, 16);
  // Released where it was pressed, which makes a click: (12,16) less the nested page's (10,14) is
  // (2,2), inside the 6 by 4 button.
  root->OnLButtonUp(0, 12, 16);
  // At least one, since a click may queue more than one notification; the first is the one
  // checked.
  ASSERT_GE(root->GetCommandCount(), 1u);
  EWndSpriteCmd command;
  ASSERT_EQ(root->GetCommand(&command, 0, true), 0);
  EXPECT_EQ(command.fullId.Compare(u"form\\inner\\ok"), 0);
  // The sprite is destroyed before the window, being declared after it, so it is taken out first
  // and the window keeps no pointer to a dead object.
  root->RemoveSprite(&sprite);
}

}  // namespace

namespace {

// A widget's sound effect is the skin's sound of that id, played on the game's mixer at the factor of
// the effects' volume class; an id the skin lacks goes on upwards and finds nothing.
TEST(FormSound, AWidgetsSoundEffectPlaysTheSkinsSoundAtTheEffectsVolume) {
  (void)testsupport::kHeadlessDisplay;
  RegisterScriptRuntimeClasses();
  platform::EnableFakeClock(1000);
  platform::headless::WaveOutSettings settings;
  // The platform layer gets a pointer to a local variable, so it is set back to null at the end of
  // the test.
  platform::headless::SetWaveOutSettings(&settings);
  auto* mixer = new EWaveMixingServer;
  // Open answers null on success, otherwise an error.
  ASSERT_EQ(mixer->Open(500, 33, 44100, 2, 16), nullptr);
  SetResourceSoundServer(mixer);
  // The volume is static and outlives this test, so it goes back to 1.0 below.
  QVTResource::SetTotalVolume(3, 0.25);
  {
    // The inner block makes the manager, its sound and the sprite go away while the mixer still
    // exists.
    char pattern[] = "/tmp/halvet-formsound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::vector<uint8_t> bytes =
        SkinArchive(R"(<skin><resource><sound id="IDSE_BUTTON_PUSHED" src="blip.kel"/></resource>
                       <page id="main" width="8" height="8"/></skin>)",
                    {FileItem("blip.kel", ZAFTUArchive::kRaw, KELSineFile(4000).file)});
    const std::string path = folder + "/skin.zaf";
    testsupport::WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
    QVTResourceManager manager;
    ASSERT_EQ(manager.LoadSkinFile(std::u16string(path.begin(), path.end()).c_str(), nullptr), 0);
    QVTSprite sprite;
    ASSERT_EQ(manager.BuildFormPage(&sprite, u"main", nullptr), 0);
    // The manager hands out the sound the widget is to play, so its state can be watched from
    // here.
    auto* sound = SafeCast<EWaveSound>(manager.FindResource(u"IDSE_BUTTON_PUSHED"));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sprite.PlaySoundEffect(u"IDSE_BUTTON_PUSHED", 0), 0);
    EXPECT_TRUE(sound->IsPlaying());
    float left = 0, right = 0;
    sound->GetVolume(&left, &right);
    // A quarter on both channels is the class volume set above, applied to a sound at full volume.
    EXPECT_FLOAT_EQ(left, 0.25f);
    EXPECT_FLOAT_EQ(right, 0.25f);
    EXPECT_EQ(sprite.PlaySoundEffect(u"IDSE_NOT_IN_THE_SKIN", 0), 1);
    sound->Stop();
    std::filesystem::remove_all(folder);
  }
  QVTResource::SetTotalVolume(3, 1.0);
  // The mixer is withdrawn before it is deleted, so the resource classes don't keep a dangling
  // pointer to it.
  SetResourceSoundServer(nullptr);
  delete mixer;
  platform::DisableFakeClock();
  platform::headless::SetWaveOutSettings(nullptr);
}

}  // namespace

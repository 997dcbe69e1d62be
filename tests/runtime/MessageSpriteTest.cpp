// The script MessageSprite: glyphs appearing one by one on the fake clock, the backslash sequences,
// scrolling past the bottom of the area, the saved block, a saved game restored mid-message and the
// pixels of a short message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../FontConfig.h"
#include "../TestFolder.h"
#include "../HeadlessDisplay.h"
#include "../compiler/CompiledProgramTest.h"
#include "../script/MachineTestSupport.h"
#include "../sprites/SkinTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "platform/Clock.h"
#include "platform/headless/Headless.h"
#include "render3d/RenderContext3D.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/runtime/MessageSprite.h"
#include "script/runtime/ResourceManager.h"
#include "script/runtime/RuntimeClasses.h"
#include "sprites/AnimationSprite.h"

using namespace skin_test;

namespace {

using Glyph = QVTMessageSprite::EMsgImageSprite;

// Fixed-pitch gothic at 16 pixels: ASCII characters are 8 pixels wide.
// UTF-8, as the skin document declares (narrow literals are compiled to code page 932).
const char8_t kSkin[] = u8R"(<skin><resource><image id="pic" src="pic.zaf"/></resource>
<declare_style>
  <message id="story"><font face="ＭＳ ゴシック" size="16"/><text color="0FFFFFFH"/>
    <shadow transparency="256"/><arrange line_height="20"/></message>
  <message id="big"><font face="ＭＳ ゴシック" size="24"/><arrange line_height="30"/></message>
</declare_style></skin>)";

// Packs the skin document together with its picture, 10 by 6 pixels of opaque red. The picture
// tests rely on this size and colour.
std::vector<uint8_t> Skin() {
  return SkinArchive(reinterpret_cast<const char*>(kSkin), {FileItem("pic.zaf", ZAFTUArchive::kZaftuCode, SolidImage(10, 6, 0xFFFF0000))});
}

// Each test gets a fake clock starting at 1000 ms and a folder of its own with the skin loaded
// from it. The messages are locals of the tests, so they are destroyed before TearDown deletes the
// manager whose styles they use.
class MessageFixture : public MachineTest {
 protected:
  // The font setup is chosen before any test of the suite runs, because glyph widths and the drawn
  // picture depend on the face that is found.
  static void SetUpTestSuite() { testsupport::UseTestFontConfig(); }
  void SetUp() override {
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
    // From here time moves when a test advances it, so appearance times can be checked to the
    // millisecond.
    platform::EnableFakeClock(1000);
    // mkdtemp writes the folder's name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/halvet-msg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::vector<uint8_t> bytes = Skin();
    skinPath_ = folder_ + "/skin.zaf";
    testsupport::WriteWholeFile(skinPath_, std::string(bytes.begin(), bytes.end()));
    manager_ = new QVTResourceManager;
    // The path is widened character by character, which is enough because the folder and file
    // names are plain ASCII.
    ASSERT_EQ(manager_->LoadSkinFile(std::u16string(skinPath_.begin(), skinPath_.end()).c_str(), nullptr), 0);
  }
  void TearDown() override {
    delete manager_;
    platform::DisableFakeClock();
    std::filesystem::remove_all(folder_);
    MachineTest::TearDown();
  }
  // A message area of the size with the story style and the speed.
  void Prepare(QVTMessageSprite& message, int32_t width, int32_t height, int32_t speed, int32_t fade) {
    // A failing ASSERT leaves just this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(message.SetMessageArea(width, height), 0);
    ASSERT_EQ(message.AttachStyle(manager_, manager_, u"story", ctx), 0);
    // Speed is the delay in milliseconds from one glyph to the next and fade the time a glyph
    // takes to become opaque. The factor 256 leaves the speed as given; 128 would halve it.
    message.SetDefaultSpeed(speed, fade, 256);
  }
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                      std::string* error = nullptr) {
    QVTObject* result = nullptr;
    const std::string text = Call(self, name, arguments, &result);
    if (error != nullptr) *error = text;
    else EXPECT_EQ(text, "");
    // -999 stands for a missing or non-integer result, a value that no tested method returns.
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  static QVTString* Text(const std::u16string& text) { return new QVTString(text.c_str(), uint32_t(text.size())); }
  // Moves the clock to ms after the output and runs one display tick.
  static void TickAt(QVTMessageSprite& message, uint32_t start, uint32_t ms) {
    const uint32_t now = platform::GetTickCount();
    // The clock goes forward and not back: with start 1000, ms 64 and the time at 1048 it advances
    // by 16. A moment already reached adds no time, but the tick still runs.
    if (start + ms > now) platform::AdvanceFakeClock(start + ms - now);
    message.OnTimer(1);
  }
  static int32_t Visible(const QVTMessageSprite& message) {
    int32_t n = 0;
    // Transparency runs from 256, invisible, to 0, opaque, so a glyph still fading in is not
    // counted.
    for (Glyph* g : message.GetGlyphs()) n += g->GetTransparency() == 0;
    return n;
  }
  static SpriteParam::Point At(Glyph* glyph) {
    SpriteParam::Point p;
    glyph->GetPosition(&p);
    return p;
  }

  std::string folder_, skinPath_;
  // Null from the start, so TearDown can delete it even when SetUp stops at a failed ASSERT.
  QVTResourceManager* manager_ = nullptr;
};

TEST_F(MessageFixture, GlyphsAppearOneByOneAtTheSpeedAndFadeIn) {
  QVTMessageSprite message;
  Prepare(message, 200, 100, 50, 0);
  // Taken just before the output; the clock stands still in between, so glyph times and tick times
  // share this zero.
  const uint32_t start = platform::GetTickCount();
  ASSERT_EQ(CallInteger(&message, u"OutputMessage", {Text(u"ABCDE")}), 0);
  ASSERT_EQ(message.GetGlyphs().size(), 5u);
  // Times count from the output: 0, 50, 100, 150 and 200 ms for the five glyphs.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(message.GetGlyphs()[i]->nAppearTime, int32_t(50 * i));
  // Ticks every 16 ms: the n-th glyph shows at the first tick at or after 50 n ms.
  const struct {
    uint32_t ms;
    int32_t visible;
  } ticks[] = {{0, 1}, {16, 1}, {48, 1}, {64, 2}, {96, 2}, {112, 3}, {144, 3}, {160, 4}, {192, 4}, {208, 5}};
  for (const auto& tick : ticks) {
    // Asked before the tick, so the message is still pending on the last round too: the fifth
    // glyph, due at 200, waits for the tick at 208.
    EXPECT_EQ(CallInteger(&message, u"IsMessagePending", {}), -1) << tick.ms;
    TickAt(message, start, tick.ms);
    EXPECT_EQ(Visible(message), tick.visible) << tick.ms;
    EXPECT_EQ(message.GetShownCount(), tick.visible) << tick.ms;
  }
  EXPECT_EQ(CallInteger(&message, u"IsMessagePending", {}), 0);

  // A fade of 200 ms: halfway through a glyph is half transparent.
  message.SetDefaultSpeed(0, 200, 256);
  const uint32_t second = platform::GetTickCount();
  message.OutputText(u"F");
  ASSERT_EQ(message.GetGlyphs().size(), 6u);
  // A new glyph is fully transparent until a tick reaches its time, even at speed 0.
  EXPECT_EQ(message.GetGlyphs()[5]->GetTransparency(), 256);
  TickAt(message, second, 100);
  // After 100 of 200 ms half of the 256 is gone, which leaves 128.
  EXPECT_EQ(message.GetGlyphs()[5]->GetTransparency(), 128);
  EXPECT_TRUE(message.IsPending());
  TickAt(message, second, 200);
  EXPECT_EQ(message.GetGlyphs()[5]->GetTransparency(), 0);
  EXPECT_FALSE(message.IsPending());

  // A glyph made without fade while a later sequence sets one appears at once (no division by its 0).
  const uint32_t third = platform::GetTickCount();
  message.SetDefaultSpeed(10, 0, 256);
  // G is made under speed 10 and fade 0, then the sequence sets fade 100 for H. Each glyph keeps
  // the fade it was made with.
  message.OutputText(u"G\\v;10;100;H");
  ASSERT_EQ(message.GetGlyphs().size(), 8u);
  EXPECT_EQ(message.GetGlyphs()[6]->nFadeTime, 0);
  EXPECT_EQ(message.GetGlyphs()[7]->nFadeTime, 100);
  TickAt(message, third, 5);
  EXPECT_EQ(message.GetGlyphs()[6]->GetTransparency(), 0);
  // H is due 10 ms after the output, so at 5 ms its fade has not begun.
  EXPECT_EQ(message.GetGlyphs()[7]->GetTransparency(), 256);

  // Flushing shows H at once, before its time has come.
  EXPECT_EQ(CallInteger(&message, u"FlushMessage", {}), 0);
  EXPECT_EQ(Visible(message), 8);
  // The log joins the texts of all three outputs and keeps the sequences as written, not just the
  // drawn characters.
  EXPECT_EQ(std::u16string(message.GetLog().GetBuffer()), u"ABCDEFG\\v;10;100;H");
  EXPECT_EQ(CallInteger(&message, u"ClearMessage", {}), 0);
  EXPECT_EQ(message.GetGlyphs().size(), 0u);
  EXPECT_EQ(message.GetLog().GetLength(), 0u);
}

TEST_F(MessageFixture, BackslashSequences) {
  struct Case {
    const char16_t* text;
    std::function<void(QVTMessageSprite&)> check;
  };
  // Makes a check for the number of glyphs. The count is captured by value because the returned
  // lambda outlives this call.
  const auto glyphCount = [](size_t n) {
    return [n](QVTMessageSprite& m) { EXPECT_EQ(m.GetGlyphs().size(), n); };
  };
  // Every case starts from the story style: size 16, line height 20, speed 10. A signed number
  // such as +4 is added to the present value, so the size becomes 20 and the line height 24, while
  // a sequence without a value returns to the default. Sizes are held at 1024.
  const Case cases[] = {
      {u"a\\\\b", glyphCount(3)},
      {u"\\q", glyphCount(0)},
      {u"x\\", glyphCount(1)},
      {u"\\sX", glyphCount(2)},
      {u"\\n#X", glyphCount(2)},
      {u"\\x#X", glyphCount(1)},
      {u"\\s;24;A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 24); }},
      {u"\\s;+4;A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 20); }},
      {u"\\s;30;\\s:A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 16); }},
      {u"\\s;30;\\s;-1;A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 16); }},
      {u"\\s;99999;A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 1024); }},
      {u"\\style;big:A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 24); }},
      {u"\\style;none:A", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().font.lfHeight, 16); }},
      {u"\\b", [](QVTMessageSprite& m) { EXPECT_GT(m.GetCurrentStyle().font.lfWeight, 400); }},
      {u"\\b\\nb", [](QVTMessageSprite& m) { EXPECT_LE(m.GetCurrentStyle().font.lfWeight, 400); }},
      {u"\\i", [](QVTMessageSprite& m) { EXPECT_NE(m.GetCurrentStyle().font.lfItalic, 0); }},
      {u"\\c;FF8000:", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().textColor, 0xFF8000u); }},
      {u"\\c;12;345;",
       [](QVTMessageSprite& m) {
         // Colours are read as hexadecimal, so the digits 12 mean 0x12. The first value is the
         // text colour, the second the shadow.
         EXPECT_EQ(m.GetCurrentStyle().textColor, 0x12u);
         EXPECT_EQ(m.GetCurrentStyle().shadowColor, 0x345u);
       }},
      {u"\\c;12:\\c:", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().textColor, 0xFFFFFFu); }},
      {u"\\h;30;", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().lineHeight, 30); }},
      {u"\\h;+4;", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().lineHeight, 24); }},
      {u"\\h;30;\\h:", [](QVTMessageSprite& m) { EXPECT_EQ(m.GetCurrentStyle().lineHeight, 20); }},
      {u"\\v;30;5:AB",
       [](QVTMessageSprite& m) {
         EXPECT_EQ(m.GetSpeed(), 30);
         EXPECT_EQ(m.GetFade(), 5);
         // A appears at 0 and B one delay later, already at the new speed of 30.
         EXPECT_EQ(m.GetGlyphs()[1]->nAppearTime, 30);
       }},
      {u"\\v;30:\\v:AB",
       [](QVTMessageSprite& m) {
         // Without values the sequence goes back to the speed 10 that Prepare set, before any
         // glyph is made.
         EXPECT_EQ(m.GetSpeed(), 10);
         EXPECT_EQ(m.GetGlyphs()[1]->nAppearTime, 10);
       }},
      {u"\\f;Other Face:",
       [](QVTMessageSprite& m) {
         EWideString face;
         // Reads the name from the style description, which shows the face asked for whatever font
         // is found for it. The name may contain a space.
         m.GetStyleDescription().FindChild(0, u"font")->GetAttrString(face, u"face", nullptr);
         EXPECT_EQ(std::u16string(face.GetBuffer()), u"Other Face");
       }},
      {u"A\\n:B",
       [](QVTMessageSprite& m) {
         ASSERT_EQ(m.GetGlyphs().size(), 2u);
         // The break moves down by the style's line height and back to the left edge.
         EXPECT_EQ(At(m.GetGlyphs()[1]).y - At(m.GetGlyphs()[0]).y, 20);
         EXPECT_LE(At(m.GetGlyphs()[1]).x, 2);
       }},
      {u"\\right:AB", [](QVTMessageSprite& m) { EXPECT_GE(At(m.GetGlyphs()[0]).x, 199 - 16 - 1); }},
      {u"\\center:AB",
       [](QVTMessageSprite& m) {
         // Two characters take 16 pixels, so the run should start near (199 - 16) / 2 = 91; 90 to
         // 93 are accepted.
         EXPECT_GE(At(m.GetGlyphs()[0]).x, (199 - 16) / 2 - 1);
         EXPECT_LE(At(m.GetGlyphs()[0]).x, (199 - 16) / 2 + 2);
       }},
      // Too wide for the rest of the line: the run stays at the cursor.
      {u"\\right:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", [](QVTMessageSprite& m) { EXPECT_LE(At(m.GetGlyphs()[0]).x, 2); }},
      {u"\\right:\\style;story:AB", [](QVTMessageSprite& m) { EXPECT_LE(At(m.GetGlyphs()[0]).x, 2); }},
      {u"\\r;ABC;xyz:D",
       [](QVTMessageSprite& m) {
         // ABC and xyz share one image, 3 x 8 = 24 pixels wide, and D is the second glyph.
         ASSERT_EQ(m.GetGlyphs().size(), 2u);
         EXPECT_EQ(m.GetGlyphs()[0]->GetImage()->nWidth, 24);
         EXPECT_EQ(m.GetGlyphs()[0]->GetImage()->nHeight, 20);
         // The joined image takes the time of its three characters, so D waits 3 x 10 ms.
         EXPECT_EQ(m.GetGlyphs()[1]->nAppearTime, 30);
         EXPECT_GE(At(m.GetGlyphs()[1]).x, 24);
       }},
      {u"\\x;pic:Z",
       [](QVTMessageSprite& m) {
         ASSERT_EQ(m.GetGlyphs().size(), 2u);
         EXPECT_EQ(m.GetGlyphs()[0]->GetImage()->nWidth, 10);
         // The picture stands on the bottom of the 20 pixel line: its 6 rows begin at 14.
         EXPECT_EQ(At(m.GetGlyphs()[0]).y, 20 - 6);
         // A picture takes the time of a single character.
         EXPECT_EQ(m.GetGlyphs()[1]->nAppearTime, 10);
         EXPECT_GE(At(m.GetGlyphs()[1]).x, 10);
         EXPECT_LE(At(m.GetGlyphs()[1]).x, 12);
       }},
      {u"\\x;nothing:Z", glyphCount(1)},
      // Words that do not fit break before the word, never inside it.
      {u"AAAAAAAAAAAAAAAAAAAA\\n;BBBB;CCCC:",
       [](QVTMessageSprite& m) {
         // The 20 A's take 160 pixels and BBBB brings the line to 192 of 200. CCCC would need 224,
         // so glyphs 24 to 27 go to the next line together.
         ASSERT_EQ(m.GetGlyphs().size(), 28u);
         EXPECT_EQ(At(m.GetGlyphs()[20]).y, At(m.GetGlyphs()[0]).y);
         EXPECT_EQ(At(m.GetGlyphs()[24]).y - At(m.GetGlyphs()[0]).y, 20);
         EXPECT_EQ(At(m.GetGlyphs()[24]).y, At(m.GetGlyphs()[27]).y);
       }},
      {u"\\n;AB;CD", glyphCount(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EString(c.text).GetBuffer());
    // A new message for each case, because sizes, colours and speeds set by a sequence stay in
    // force afterwards.
    QVTMessageSprite message;
    Prepare(message, 200, 100, 10, 0);
    message.OutputText(c.text);
    c.check(message);
  }
}

TEST_F(MessageFixture, TextPastTheBottomScrollsOnePixelPerTickAndFlushScrollsAtOnce) {
  QVTMessageSprite message;
  // At a line height of 20 the area holds two lines, so four lines must scroll. Speed 0 makes
  // every glyph due at once, which leaves the scrolling as the one thing to wait for.
  Prepare(message, 200, 40, 0, 0);
  const uint32_t start = platform::GetTickCount();
  message.OutputText(u"A\\n:B\\n:C\\n:D");
  ASSERT_EQ(message.GetGlyphs().size(), 4u);
  // The last row the glyph covers, counted inclusively; row 39 is the last one inside the area.
  const int32_t lastBottom = At(message.GetGlyphs()[3]).y + message.GetGlyphs()[3]->GetImage()->nHeight - 1;
  ASSERT_GE(lastBottom, 40);
  TickAt(message, start, 0);
  // The first tick already scrolls, by one pixel, although no time has passed.
  EXPECT_EQ(message.GetScrolled(), 1);
  EXPECT_TRUE(message.IsPending());
  int32_t ticks = 1;
  // The bound of 200 ends the loop if the message never settles; the checks below would then fail
  // instead of the test hanging.
  while (message.IsPending() && ticks < 200) {
    TickAt(message, start, uint32_t(16 * ticks));
    ++ticks;
  }
  // The last glyph's bottom is then just inside the area; the first line has scrolled out.
  EXPECT_EQ(message.GetScrolled(), lastBottom - 39);
  // The last tick showed the glyphs without scrolling.
  EXPECT_EQ(message.GetScrolled(), ticks - 1);
  // No glyph that is left lies wholly above the area: those scrolled out have been deleted, which
  // is why fewer than four remain.
  for (Glyph* g : message.GetGlyphs()) EXPECT_GE(At(g).y + g->GetImage()->nHeight - 1, 0);
  EXPECT_LT(message.GetGlyphs().size(), 4u);

  // Flush scrolls by the whole overflow at once.
  const int32_t before = message.GetScrolled();
  message.OutputText(u"\\n:E\\n:F");
  ASSERT_GE(message.GetGlyphs().size(), 2u);
  Glyph* last = message.GetGlyphs().back();
  // Rows past the bottom, the same measure as lastBottom - 39 above. It is taken before the flush,
  // which moves the glyph.
  const int32_t overflow = At(last).y + last->GetImage()->nHeight - 40;
  ASSERT_GT(overflow, 0);
  message.FlushText();
  EXPECT_EQ(message.GetScrolled(), before + overflow);
  EXPECT_EQ(At(last).y + last->GetImage()->nHeight - 1, 39);
  EXPECT_FALSE(message.IsPending());
}

TEST_F(MessageFixture, MethodsArgumentsAndCursor) {
  QVTMessageSprite message;
  int32_t index = -1;
  EXPECT_EQ(message.GetMemberFunctionIndex(ctx, &index, u"CreateMessage"), nullptr);
  // The message's own methods start at 90, behind those of the Sprite; MovePosition keeps its
  // Sprite index 35. The own ones end at 99, so 100 is the first index refused.
  EXPECT_EQ(index, 90);
  EXPECT_EQ(message.GetMemberFunctionIndex(ctx, &index, u"MoveCursorPos"), nullptr);
  EXPECT_EQ(index, 99);
  EXPECT_EQ(message.GetMemberFunctionIndex(ctx, &index, u"MovePosition"), nullptr);
  EXPECT_EQ(index, 35);
  EXPECT_STREQ(message.GetMemberFunctionIndex(ctx, &index, u"Nothing"),
               "MessageSprite 型の定義されていないメンバ関数を呼び出そうとしています。");
  EXPECT_STREQ(message.CallMemberFunction(ctx, 100, nullptr),
               "MessageSprite 型の定義されていないメンバ関数を呼び出そうとしました。");
  std::string error;
  CallInteger(&message, u"AttachMessageStyle", {new QVTInteger(1), Text(u"story")}, &error);
  EXPECT_EQ(error, "引数に ResourceManager オブジェクトが指定されていません。");
  // A width of 0 is refused with the return value 1, without a script error.
  EXPECT_EQ(CallInteger(&message, u"CreateMessage", {new QVTInteger(0), new QVTInteger(5)}), 1);
  EXPECT_EQ(CallInteger(&message, u"CreateMessage", {new QVTInteger(120), new QVTInteger(60)}), 0);
  ASSERT_NE(message.GetImage(), nullptr);
  EXPECT_EQ(message.GetImage()->nWidth, 120);
  EXPECT_EQ(CallInteger(&message, u"AttachMessageStyle", {new DoubleReference(manager_), Text(u"none")}), 1);
  // The style is found although the attach just above failed on its style name: the manager given
  // there is kept all the same.
  EXPECT_EQ(CallInteger(&message, u"SetFontStyle", {Text(u"big")}), 0);
  EXPECT_EQ(message.GetCurrentStyle().font.lfHeight, 24);
  EXPECT_EQ(CallInteger(&message, u"SetFontStyle", {Text(u"none")}), 1);
  EXPECT_EQ(CallInteger(&message, u"SetDefaultMsgSpeed", {new QVTInteger(40), new QVTInteger(7), new QVTInteger(128)}), 0);
  // The factor scales the delay, 40 x 128 / 256 = 20, but leaves the fade at 7.
  EXPECT_EQ(message.GetSpeed(), 20);
  EXPECT_EQ(message.GetFade(), 7);

  EXPECT_EQ(CallInteger(&message, u"MoveCursorPos", {new QVTInteger(30), new QVTInteger(12)}), 0);
  QVTObject* result = nullptr;
  // GetCursorPos answers with a new structure, which the caller has to delete.
  ASSERT_EQ(Call(&message, u"GetCursorPos", {}, &result), "");
  auto* point = SafeCast<QVTStructure>(result);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->GetIntegerMember(u"x", -1), 30);
  EXPECT_EQ(point->GetIntegerMember(u"y", -1), 12);
  delete result;
  // Columns from right to left start at the frame's right edge.
  message.GetStyleDescription().FindOrCreateChild(0, u"arrange")->SetAttrString(u"align", u"top");
  // A change to the description takes effect through ApplyStyle; ClearMessage then puts the cursor
  // at the start of the new direction.
  message.ApplyStyle();
  EXPECT_EQ(CallInteger(&message, u"ClearMessage", {}), 0);
  // 119 is the last pixel column of the 120 wide area.
  EXPECT_EQ(message.GetLayout().x, 119);
  EXPECT_EQ(message.GetLayout().y, 0);
  message.OutputText(u"ab");
  ASSERT_EQ(message.GetGlyphs().size(), 2u);
  // In a column the second character stands below the first.
  EXPECT_GT(At(message.GetGlyphs()[1]).y, At(message.GetGlyphs()[0]).y);
  // Script casts use the script's type names and reach the base type as well; IsKindOf below takes
  // the C++ class name.
  EXPECT_EQ(message.CastByTypeName(u"MessageSprite"), &message);
  EXPECT_EQ(message.CastByTypeName(u"Sprite"), &message);
  EXPECT_TRUE(message.IsKindOf("QVTSprite"));
}

TEST_F(MessageFixture, PicturesOutliveTheSkinThatHeldThem) {
  QVTMessageSprite message;
  Prepare(message, 200, 100, 0, 0);
  message.OutputText(u"\\x;pic:");
  ASSERT_EQ(message.GetGlyphs().size(), 1u);
  // Empties the skin while the glyph still shows its picture, so the glyph must not depend on the
  // image held by the manager.
  manager_->DeleteAllContents();
  Glyph* picture = message.GetGlyphs()[0];
  ASSERT_NE(picture->GetImage(), nullptr);
  EXPECT_EQ(GetImagePixel(picture->GetImage(), 3, 3), 0xFFFF0000u);
  // The style is gone with the skin: the sequences that need it change nothing.
  EXPECT_EQ(message.AttachedStyle(), nullptr);
  message.OutputText(u"\\x;pic:\\style;big:");
  EXPECT_EQ(message.GetGlyphs().size(), 1u);
  // The values of the current style survive without an attached style, so the size stays 16 and is
  // not changed to the 24 of big.
  EXPECT_EQ(message.GetCurrentStyle().font.lfHeight, 16);
}

TEST_F(MessageFixture, AFaceSetOnTheSpriteChangesTheSharedStyleAndReleaseLetsTheManagerGo) {
  QVTMessageSprite message, other;
  Prepare(message, 100, 40, 0, 0);
  Prepare(other, 100, 40, 0, 0);
  // Writes the face into the style held by the manager, not just into this sprite's description,
  // so the manager's own node shows it below.
  message.SetFontFace(u"IPAMincho");
  EWideString face;
  manager_->FindStyle(u"story")->FindChild(0, u"font")->GetAttrString(face, u"face", nullptr);
  EXPECT_EQ(std::u16string(face.GetBuffer()), u"IPAMincho");
  // Another user of the style takes the face on its next reset to the attached style.
  EXPECT_EQ(other.SelectStyle(u""), 0);
  other.GetStyleDescription().FindChild(0, u"font")->GetAttrString(face, u"face", nullptr);
  EXPECT_EQ(std::u16string(face.GetBuffer()), u"IPAMincho");

  message.OutputText(u"abc");
  ASSERT_EQ(message.GetGlyphs().size(), 3u);
  // Release drops the glyphs, the area's image and the attached style together.
  EXPECT_EQ(CallInteger(&message, u"Release", {}), 0);
  EXPECT_EQ(message.GetGlyphs().size(), 0u);
  EXPECT_EQ(message.GetImage(), nullptr);
  EXPECT_EQ(message.AttachedStyle(), nullptr);
  // With the manager let go there is nowhere to look the name up, so even a known style gives 1.
  EXPECT_EQ(message.SelectStyle(u"story"), 1);
}

TEST_F(MessageFixture, AHugeMessageStopsAtTheGlyphBoundAndClearingGivesItBack) {
  QVTMessageSprite message;
  Prepare(message, 2000, 100, 0, 0);
  // Glyphs of 1024 pixels: the size is held there, and the pixel bound stops the glyphs long before
  // the text ends.
  std::u16string text = u"\\s;99999;";
  // 400 just has to be more characters than the byte bound lets through at this size.
  text.append(400, u'W');
  message.OutputText(text.c_str());
  EXPECT_EQ(message.GetCurrentStyle().font.lfHeight, QVTMessageSprite::kMaxFontSize);
  // Both sides matter: the bound must let some glyphs through and still stop before the text ends.
  EXPECT_GT(message.GetGlyphs().size(), 0u);
  EXPECT_LT(message.GetGlyphs().size(), 400u);
  EXPECT_LE(message.GetGlyphBytes(), QVTMessageSprite::kMaxGlyphBytes);
  message.ClearText();
  // The count must return to 0, otherwise the next output would be refused by a bound that is no
  // longer reached.
  EXPECT_EQ(message.GetGlyphBytes(), 0u);
  message.OutputText(u"\\s;16;ab");
  EXPECT_EQ(message.GetGlyphs().size(), 2u);
  message.FlushText();
  // Six breaks put c on the seventh line, which starts at about 120 in an area 100 high, so
  // flushing scrolls the first line out.
  message.OutputText(u"\\n:\\n:\\n:\\n:\\n:\\n:c");
  message.FlushText();
  // Glyphs scrolled out give their bytes back.
  uint64_t held = 0;
  // Each glyph counts width x height x 4 bytes, and the running total must equal the sum over the
  // glyphs still in the list.
  for (Glyph* g : message.GetGlyphs()) held += uint64_t(g->GetImage()->nWidth) * g->GetImage()->nHeight * 4;
  EXPECT_EQ(message.GetGlyphBytes(), held);
}

TEST_F(MessageFixture, GlyphsDeletedOrDetachedByOthersLeaveTheList) {
  QVTMessageSprite message;
  Prepare(message, 100, 40, 0, 0);
  message.OutputText(u"abcd");
  message.FlushText();
  ASSERT_EQ(message.GetGlyphs().size(), 4u);
  Glyph* second = message.GetGlyphs()[1];
  // Deletes the glyph and takes it out of the message's list in one step.
  message.DeleteSprite(second);
  ASSERT_EQ(message.GetGlyphs().size(), 3u);
  // All four had been shown by the flush, so the shown count must drop along with the list; left
  // at 4 it would reach past the three glyphs.
  EXPECT_EQ(message.GetShownCount(), 3);
  Glyph* last = message.GetGlyphs()[2];
  // Removing merely detaches: the glyph leaves the list but lives on, and the test has to delete
  // it.
  message.RemoveSprite(last);
  EXPECT_EQ(message.GetGlyphs().size(), 2u);
  delete last;
  // The Sprite's own deletion of the children it did not get from a script takes the rest.
  message.DeleteBuiltChildren();
  EXPECT_EQ(message.GetGlyphs().size(), 0u);
  EXPECT_EQ(message.GetGlyphBytes(), 0u);
  // With every glyph gone, a tick and a clear must still work and touch none of the deleted ones.
  message.OnTimer(1);
  message.ClearText();
  // Detaching every child deletes the glyphs: nobody else holds them.
  message.OutputText(u"ef");
  // Added from outside, so the message did not make it and does not delete it. It comes back
  // without an owner and the test frees it.
  ESprite* other = new Glyph;
  message.AddSprite(1, other);
  message.RemoveAllSprites();
  EXPECT_EQ(message.GetGlyphs().size(), 0u);
  EXPECT_EQ(other->GetOwner(), nullptr);
  delete other;
}

// Copies the saved block out of the memory file, so the bytes stay valid after the file is gone.
std::string SavedBytes(QVTObject* object, QVTContext* ctx) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(object->Save(&file, ctx), nullptr);
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

TEST_F(MessageFixture, DamagedSavedBlocksFailAndAWholeOneLoadsTheSame) {
  QVTMessageSprite message;
  // No style is attached, so this block is loaded back without any resource manager at hand.
  ASSERT_EQ(message.SetMessageArea(50, 20), 0);
  message.SetDefaultSpeed(5, 6, 256);
  message.OutputText(u"Hi\\b there");
  const std::string bytes = SavedBytes(&message, ctx);
  {
    QVTMessageSprite copy;
    EMemoryFile in;
    in.Open(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    ASSERT_EQ(copy.Load(&in, ctx), nullptr);
    // References are committed after the load and before the object is used, the two steps of
    // restoring an object.
    ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
    EXPECT_EQ(std::u16string(copy.GetLog().GetBuffer()), u"Hi\\b there");
    EXPECT_EQ(copy.GetSpeed(), 5);
    EXPECT_EQ(copy.GetFade(), 6);
    // Saving the copy gives the same block, so nothing was lost or added on the way.
    EXPECT_EQ(SavedBytes(&copy, ctx), bytes);
  }
  // Every cut through the message's own rows fails the load.
  const std::string spriteOnly = SavedBytes(static_cast<QVTSprite*>(&message), ctx);
  for (size_t cut = bytes.size() - 1; cut > spriteOnly.size() - 4 && cut < bytes.size(); --cut) {
    QVTMessageSprite copy;
    EMemoryFile in;
    in.Open(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(cut));
    EXPECT_NE(copy.Load(&in, ctx), nullptr) << cut;
  }
  // A count larger than what follows fails without reading it.
  std::string huge = bytes;
  // The block ends with the log: a 4 byte count, then 10 characters of 2 bytes each. The count
  // thus starts 24 bytes before the end.
  const size_t log = bytes.size() - 2 * std::u16string(u"Hi\\b there").size() - 4;
  // This is the highest byte of the little-endian count. 0x7F makes it more than two thousand
  // million characters, yet still positive as a signed number.
  huge[log + 3] = char(0x7F);
  QVTMessageSprite copy;
  EMemoryFile in;
  in.Open(reinterpret_cast<const uint8_t*>(huge.data()), uint32_t(huge.size()));
  EXPECT_NE(copy.Load(&in, ctx), nullptr);
}

// The ink of an image as rows: '#' nearly opaque, '+' partly covered, '.' empty.
std::vector<std::string> Ink(const ImageBufferView* image) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    std::string row;
    for (int32_t x = 0; x < image->nWidth; ++x) {
      // Pixels are ARGB, so the top eight bits are the alpha.
      const uint32_t a = GetImagePixel(image, x, y) >> 24;
      row += a >= 192 ? '#' : a > 0 ? '+' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(MessageFixture, AShortMessageDrawsItsGlyphsWithTheShadow) {
  QVTMessageSprite message;
  Prepare(message, 40, 20, 0, 0);
  message.OutputText(u"\\c;FFFFFF;0000FF;Hi");
  // The story style hides the shadow; give it one for the picture.
  message.GetStyleDescription().FindOrCreateChild(0, u"shadow")->SetAttrInteger(u"transparency", 0);
  message.ApplyStyle();
  message.OutputText(u"!");
  message.FlushText();
  ImageBuffer* target = CreateImageBuffer(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, 40, 20, 32, 0);
  ASSERT_NE(target, nullptr);
  RenderContext3D* context = CreateRenderContext3D();
  ASSERT_EQ(context->ops.AttachTarget(context, target, nullptr, nullptr, nullptr), 0);
  // Draws the glyphs alone, without the message sprite around them, so the target holds nothing
  // but their ink.
  for (Glyph* g : message.GetGlyphs()) g->Draw(context);
  // When the variable names a file, the picture is written there for a person to look at; the
  // test's result does not depend on it.
  if (const char* path = std::getenv("HALVET_MESSAGE_PICTURE")) {
    FILE* f = std::fopen(path, "wb");
    // Binary PPM: a short text header, then three bytes for each pixel in the order red, green,
    // blue. The alpha is dropped.
    std::fprintf(f, "P6 %d %d 255\n", target->nWidth, target->nHeight);
    for (int32_t y = 0; y < target->nHeight; ++y)
      for (int32_t x = 0; x < target->nWidth; ++x) {
        const uint32_t p = GetImagePixel(target, x, y);
        const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    std::fclose(f);
  }
  // "Hi" without a shadow, "!" with its blue shadow one pixel right and down.
  const std::vector<std::string> expected = {
      "........................................",
      "........................................",
      "........................................",
      "........................................",
      "........................................",
      "...................##...................",
      "+#+..+#+...++......###..................",
      "+#+..+#+...........###..................",
      "+#+..+#+...........###..................",
      "+#+..+#+...........###..................",
      "+#+..+#+...++......###..................",
      "+######+...++......+##..................",
      "+#+..+#+...++......+##..................",
      "+#+..+#+...++......+#+..................",
      "+#+..+#+...++......+#+..................",
      "+#+..+#+...++.......++..................",
      "+#+..+#+...++......##...................",
      "...................###..................",
      "....................##..................",
      "........................................",
  };
  EXPECT_EQ(Ink(target), expected);
  // The shadow's pixels are blue, the text's white.
  const uint32_t shadow = GetImagePixel(target, 21, 18), text = GetImagePixel(target, 19, 5);
  EXPECT_LT((shadow >> 16) & 0xFF, 16u);
  EXPECT_LT((shadow >> 8) & 0xFF, 16u);
  EXPECT_GT(shadow & 0xFF, 200u);
  // Steps through blue, green and red at bits 0, 8 and 16; white needs all three bright.
  for (int32_t channel = 0; channel < 24; channel += 8) EXPECT_GT((text >> channel) & 0xFF, 200u);
  // The context goes first, while the target it draws to still exists.
  context->ops.Destroy(context);
  ReleaseImageBuffer(target);
}

// ---- a saved game ----

class MessageProgramTest : public CompiledProgramTest {
 protected:
  // The saved game draws real glyphs too, so it needs the same font setup as the tests above.
  static void SetUpTestSuite() { testsupport::UseTestFontConfig(); }
  void SetUp() override {
    CompiledProgramTest::SetUp();
    // The classes must be registered before a test builds its script, whose DeclareType lines name
    // them.
    RegisterScriptRuntimeClasses();
  }
};

TEST_F(MessageProgramTest, AGameSavedMidMessageShowsTheWholeMessageInItsStyleAfterTheLoad) {
  std::string folder = "/tmp/halvet-msgsave-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // The script opens skin.zaf and game.sav by relative names, so the test moves into its own
  // folder and goes back at the end.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const std::vector<uint8_t> skin = Skin();
  testsupport::WriteWholeFile("skin.zaf", std::string(skin.begin(), skin.end()));
  platform::EnableFakeClock(1000);
  // In the raw literal the script's text keeps both backslashes. The script compiler turns them
  // into one, so the log below holds a single backslash.
  const char16_t source[] = uR"(
DeclareType File
DeclareType ResourceManager
DeclareType MessageSprite
ResourceManager rm
MessageSprite msg
Function run(Integer n)
  If (rm.LoadResource("skin.zaf") != 0)
    Return -1
  EndIf
  msg.CreateMessage(200, 100)
  msg.AttachMessageStyle(rm, "story")
  msg.SetDefaultMsgSpeed(100, 0)
  msg.OutputMessage("\\s;24;Hello")
  File f
  f.Open("game.sav", 5)
  Integer r := f.SaveContext("t")
  f.Close()
  Return msg.IsMessagePending()
EndFunc
Function restore(Integer n)
  msg.ClearMessage()
  rm.DeleteContents()
  File g
  g.Open("game.sav", 18)
  g.LoadContext()
  Return -7
EndFunc
)";
  ASSERT_EQ(Build(source), "");
  // The clock stands still and no tick runs, so at 100 ms a glyph the message is still pending
  // both when it is saved and when run returns.
  EXPECT_EQ(Run(u"run", {0}), -1);
  // The load goes on behind the save in run.
  EXPECT_EQ(Run(u"restore", {0}), 0);
  // The globals are looked up after the load, so the checks see the restored objects and not ones
  // from before it.
  auto* msg = SafeCast<QVTMessageSprite>(target->GetGlobalVariable(u"msg"));
  auto* rm = SafeCast<QVTResourceManager>(target->GetGlobalVariable(u"rm"));
  ASSERT_NE(msg, nullptr);
  ASSERT_NE(rm, nullptr);
  // restore had emptied the manager, so finding the style shows that the load brought the skin
  // back.
  EXPECT_NE(rm->FindStyle(u"story"), nullptr);
  EXPECT_EQ(msg->GetGlyphs().size(), 5u);
  EXPECT_FALSE(msg->IsPending());
  // The size 24 comes from the sequence in the text, not from the story style, whose size is 16.
  EXPECT_EQ(msg->GetCurrentStyle().font.lfHeight, 24);
  EXPECT_EQ(std::u16string(msg->GetLog().GetBuffer()), u"\\s;24;Hello");
  platform::DisableFakeClock();
  // Leaves the folder before it is deleted, so that the process does not stand in a removed
  // directory.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace

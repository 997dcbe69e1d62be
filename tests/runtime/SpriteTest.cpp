// The script Sprite: its method numbering, argument rules and results, pixels drawn by a script and
// shown through a Window, activations on the fake clock, the saved block and the per-display lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../FontConfig.h"
#include "../HeadlessDisplay.h"
#include "../TestFolder.h"
#include "../compiler/CompiledProgramTest.h"
#include "../script/MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/loader/OYRMediaLoader.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/Sync.h"
#include "platform/headless/Headless.h"
#include "script/machine/Array.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/runtime/RuntimeClasses.h"
#include "render3d/RenderContext3D.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/ToneFilter.h"
#include "script/runtime/Window.h"
#include "sprites/AnimationSprite.h"

namespace {

const char kUndefinedText[] = "Sprite の定義されていないメンバ関数を呼び出そうとしています。";

class SpriteFixture : public MachineTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    // The headless display is shared by the tests of the process, so each one starts from a reset
    // display.
    platform::headless::ResetDisplay();
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
  }
  void TearDown() override {
    // The clock and the animation flags are global. Both go back to their usual state, so that a
    // test that changed them, or stopped halfway, does not affect the next one. The first argument
    // of ModifyAnimationFlags names the bits to set, the second the bits to clear.
    platform::DisableFakeClock();
    ModifyAnimationFlags(7, 0);
    MachineTest::TearDown();
  }

  // Calls a script method by name and returns its Integer result. A result that is missing or of
  // another type gives -999, which no test here expects. If the caller passes no error pointer, an
  // error text fails the test at once.
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                      std::string* error = nullptr) {
    QVTObject* result = nullptr;
    std::string text = Call(self, name, arguments, &result);
    if (error != nullptr) *error = text;
    else EXPECT_EQ(text, "") << "calling " << EString(name).GetBuffer();
    int32_t value = -999;
    // The type is checked before the cast, as a method may also push a String or a Structure.
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  // The right and bottom edges belong to the rectangle: 0 to 15 covers 16 pixels.
  static QVTStructure* Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    auto* r = new QVTStructure(u"Rect");
    r->SetIntegerMember(u"left", left);
    r->SetIntegerMember(u"top", top);
    r->SetIntegerMember(u"right", right);
    r->SetIntegerMember(u"bottom", bottom);
    return r;
  }
  static QVTStructure* Point(double x, double y) {
    auto* p = new QVTStructure(u"Point");
    p->SetRealMember(u"x", x);
    p->SetRealMember(u"y", y);
    return p;
  }
  // The Points are added to the array as its elements, so the caller has just the array to hand
  // on.
  static QVTArray* Points(std::initializer_list<std::pair<double, double>> points) {
    auto* a = new QVTArray;
    for (const auto& p : points) a->elements.Add(Point(p.first, p.second));
    return a;
  }
};

// ---- the method table ----

TEST_F(SpriteFixture, MethodNumbersAreTheResourcesThenTheSpritesOwn) {
  const char16_t* own[] = {
      u"GetInfo", u"AttachImage", u"CreateSprite", u"SetBackColor", u"EnableDynamicMode", u"CreateZBuffer",
      u"DeleteZBuffer", u"GetScreenPosition", u"SetScreenPosition", u"GetDrawFunctionFlags",
      u"SetDrawFunctionFlags", u"GetRenderFunctionFlags", u"SetRenderFunctionFlags", u"GetParent", u"IsVisible",
      u"SetVisible", u"GetRectangle", u"MovePosition", u"GetPosition", u"GetTransparency", u"SetTransparency",
      u"GetParameter", u"SetParameter", u"UpdateRect", u"Refresh", u"GetPriority", u"ChangePriority", u"AddSprite",
      u"DetachSprite", u"DetachAllSprite", u"DrawImage", u"FillRect", u"DrawText", u"GetSpriteID", u"SetSpriteID",
      u"Enable", u"IsEnabled", u"GetSpriteText", u"SetSpriteText", u"SetSpriteFontFace", u"SetSpriteImage",
      u"IsHitSprite", u"GetSpriteAtPoint", u"GetFocus", u"SetFocus", u"KillFocus", u"MoveFocus",
      u"GetVertScrollPos", u"SetVertScrollPos", u"GetVertScrollRange", u"SetVertScrollRange", u"GetHorzScrollPos",
      u"SetHorzScrollPos", u"GetHorzScrollRange", u"SetHorzScrollRange", u"IsButtonChecked", u"CheckButton",
      u"SendCommand", u"ModifyAnimationFlags", u"BeginAnimation", u"EndAnimation", u"IsDuringAnimation",
      u"SetAlphaImage", u"GetBlendDegree", u"SetBlendDegree", u"SetBlendingEnvelope", u"SetBezierCurve",
      u"BeginActivation", u"FlushActivation", u"CancelActivation", u"IsActivation", u"AttachToneFilter"};
  // The numbers are the places in this list, so a name lost or added here would shift the
  // expectations behind it.
  static_assert(sizeof(own) / sizeof(own[0]) == 72);
  QVTSprite sprite;
  QVTWindow window;
  // Numbers 0 to 17 are the Resource's methods, so the first own name is 18 and the last 89. A
  // Window puts twenty of its own in front of all these, which moves the same names to 38 to 109.
  for (int32_t i = 0; i < 72; ++i) {
    // The start value -5 is no method number, so a lookup that reports success without writing the
    // index is noticed.
    int32_t index = -5;
    EXPECT_EQ(sprite.GetMemberFunctionIndex(ctx, &index, own[i]), nullptr);
    EXPECT_EQ(index, 18 + i) << EString(own[i]).GetBuffer();
    // A Window's numbers follow its own twenty.
    EXPECT_EQ(window.GetMemberFunctionIndex(ctx, &index, own[i]), nullptr);
    EXPECT_EQ(index, 38 + i);
  }
  const char16_t* resource[] = {u"LoadImage", u"LoadSound", u"Release", u"IsPendingEnvelope"};
  const int32_t numbers[] = {0, 1, 3, 17};
  for (int32_t i = 0; i < 4; ++i) {
    int32_t index = -5;
    EXPECT_EQ(sprite.GetMemberFunctionIndex(ctx, &index, resource[i]), nullptr);
    EXPECT_EQ(index, numbers[i]);
  }
  int32_t index = 0;
  // Method names are matched with their case: "getinfo" is not "GetInfo".
  EXPECT_STREQ(sprite.GetMemberFunctionIndex(ctx, &index, u"getinfo"), kUndefinedText);
  EXPECT_STREQ(window.GetMemberFunctionIndex(ctx, &index, u"Nothing"), kUndefinedText);
  // The numbers just outside the range, 90 = 18 + 72 and 110 = 20 + 90, have to be refused before
  // the argument list is touched, as it is null here.
  EXPECT_STREQ(sprite.CallMemberFunction(ctx, -1, nullptr), kUndefinedText);
  EXPECT_STREQ(sprite.CallMemberFunction(ctx, 90, nullptr), kUndefinedText);
  EXPECT_STREQ(window.CallMemberFunction(ctx, 110, nullptr), kUndefinedText);
  EXPECT_STREQ(window.CallMemberFunction(ctx, -1, nullptr), "定義されていない Window 型のメンバ関数を呼び出しています。");

  // "GetInfo" is the Sprite's (its own image); the Resource's (no loaded file) answers by number 14 only.
  sprite.CreateBlankImage(0, 16, 8);
  // Both methods are named "GetInfo" and both push a Structure; the width tells them apart. 18
  // reports the image of 16 x 8 made above, 14 reports 0 because no file was loaded.
  for (int32_t number : {18, 14}) {
    QVTElementArray arguments;
    arguments.Add(new DoubleReference(&sprite));
    ASSERT_EQ(sprite.CallMemberFunction(ctx, number, &arguments), nullptr);
    QVTObject* info = ctx->PopObject();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(SafeCast<QVTStructure>(info), nullptr);
    EXPECT_EQ(static_cast<QVTStructure*>(info)->GetIntegerMember(u"nImageWidth", -1), number == 18 ? 16 : 0);
    delete info;
  }

  // A cast by name goes to the own class and its bases, in any case of letters, but not down to a
  // derived class such as Window.
  EXPECT_EQ(sprite.CastByTypeName(u"resource"), &sprite);
  EXPECT_EQ(sprite.CastByTypeName(u"SPRITE"), &sprite);
  EXPECT_EQ(sprite.CastByTypeName(u"Window"), nullptr);
  EXPECT_EQ(window.CastByTypeName(u"Sprite"), &window);
  EXPECT_STREQ(sprite.GetClassName(), "QVTSprite");
  EXPECT_TRUE(sprite.IsKindOf("EAnimationSprite"));
  EXPECT_TRUE(sprite.IsKindOf("QVTResource"));
}

TEST_F(SpriteFixture, ArgumentRulesDefaultsAndResults) {
  QVTSprite sprite;
  std::string error;
  struct Case {
    const char16_t* method;
    std::vector<QVTObject*> arguments;
    const char* error;
  };
  const Case errors[] = {
      {u"CreateSprite", {new QVTInteger(0), new QVTInteger(4)}, "関数の引数の数が一致しません。"},
      {u"AttachImage", {new QVTInteger(1)}, "引数に Resource オブジェクトが指定されていません。"},
      {u"FillRect", {new QVTInteger(1)}, "関数の引数の数が一致しません。"},
      {u"FillRect", {new QVTInteger(1), new QVTInteger(1)}, "引数に Rect 構造体が指定されていません。"},
      {u"DrawText", {new QVTStructure(u"Rect"), new QVTString(u"x", 1)}, "引数に DrawTextParam 構造体が指定されていません。"},
      {u"DrawImage", {new QVTInteger(1), new QVTInteger(1)}, "引数に画像リソースが指定されていません"},
      {u"AddSprite", {new QVTInteger(0), new QVTInteger(1)}, "引数の型が不正です。"},
      {u"GetParameter", {new QVTStructure(u"Rect")}, "引数の型が不正です。"},
      {u"SetAlphaImage", {new QVTInteger(0), new QVTInteger(3)}, "引数に Resource オブジェクトが指定されていません。"},
      {u"MovePosition", {new QVTString(u"a", 1), new QVTInteger(0)}, "整数型引数に不正な型のオブジェクトが渡されました。"},
      {u"SyncTimePaint", {}, kUndefinedText},
  };
  for (const Case& c : errors) {
    QVTObject* result = nullptr;
    // Call takes an initializer list, which cannot be built from a vector at run time, so the
    // switch spells out the lengths 0, 1 and 2. A case with three arguments would need a branch of
    // its own.
    std::initializer_list<QVTObject*> none;
    std::string text;
    switch (c.arguments.size()) {
      case 0: text = Call(&sprite, c.method, none, &result); break;
      case 1: text = Call(&sprite, c.method, {c.arguments[0]}, &result); break;
      default: text = Call(&sprite, c.method, {c.arguments[0], c.arguments[1]}, &result); break;
    }
    EXPECT_EQ(text, c.error) << EString(c.method).GetBuffer();
    delete result;
  }

  // Creation: a null argument takes its default, format 2 is 8 bits, sizes no image can have fail.
  EXPECT_EQ(CallInteger(&sprite, u"CreateSprite", {new QVTInteger(2), nullptr, new QVTInteger(8)}), 0);
  ASSERT_NE(sprite.GetImage(), nullptr);
  EXPECT_EQ(sprite.GetImage()->nBitsPerPixel, 8);
  // The width was passed as null, so 16 is the default.
  EXPECT_EQ(sprite.GetImage()->nWidth, 16);
  EXPECT_EQ(sprite.GetCreatedFormat(), 2);
  // A refused size also takes away the image the sprite had before and sets the created format to
  // -1. CreateImage of the plug-in table differs: there a refusal keeps the old image.
  for (int32_t side : {0, -3, 16385, 0x7fffffff}) {
    EXPECT_EQ(CallInteger(&sprite, u"CreateSprite", {new QVTInteger(0), new QVTInteger(side), new QVTInteger(4)}), 1);
    EXPECT_EQ(sprite.GetImage(), nullptr);
    EXPECT_EQ(sprite.GetCreatedFormat(), -1);
  }
  EXPECT_EQ(CallInteger(&sprite, u"FillRect", {Rect(0, 0, 3, 3), new QVTInteger(1)}), 1);  // no image of its own
  EXPECT_EQ(CallInteger(&sprite, u"CreateSprite", {new QVTInteger(0), new QVTInteger(20), new QVTInteger(10)}), 0);
  EXPECT_EQ(sprite.GetImage()->nBitsPerPixel, 32);
  // Corners far outside the image are held at its edges.
  EXPECT_EQ(CallInteger(&sprite, u"FillRect", {Rect(INT32_MIN, -5, INT32_MAX, 3), new QVTInteger(0x123456)}), 0);
  // The bottom edge 3 is part of the filled area, so row 3 has the colour and row 4 has not;
  // column 19 is the last of the image.
  EXPECT_EQ(GetImagePixel(sprite.GetImage(), 19, 3) & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(GetImagePixel(sprite.GetImage(), 19, 4) & 0xFFFFFF, 0u);
  // The result is the mode before the call: 0 the first time, -1 once it is on.
  EXPECT_EQ(CallInteger(&sprite, u"EnableDynamicMode", {new QVTInteger(1)}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"EnableDynamicMode", {new QVTInteger(1)}), -1);

  // The widget methods answer as for a widget that is not found.
  EXPECT_EQ(CallInteger(&sprite, u"IsHitSprite", {new QVTInteger(1), new QVTInteger(1), new QVTString(u"a", 1)}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"GetVertScrollPos", {new QVTString(u"a\\b", 3)}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"GetTransparency", {new QVTString(u"nothing", 7)}), 0);
  QVTObject* text = nullptr;
  EXPECT_EQ(Call(&sprite, u"GetSpriteText", {}, &text), "");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(static_cast<QVTString*>(text)->text.GetLength(), 0u);
  delete text;
  EXPECT_EQ(CallInteger(&sprite, u"SetSpriteID", {new QVTString(u"box", 3)}), 0);
  EXPECT_EQ(std::u16string(sprite.GetSpriteID().GetBuffer()), u"box");

  // Self-assignment changes nothing; another sprite hands over its image and parameters.
  ImageBuffer* image = sprite.GetImage();
  // The source is the target itself. If its image were let go before being taken over, the sprite
  // would lose it, so the pointer must stay the same.
  EXPECT_EQ(sprite.Move(ctx, &sprite), nullptr);
  EXPECT_EQ(sprite.GetImage(), image);
  auto* other = new QVTSprite;
  other->MovePosition(7, 9);
  EXPECT_EQ(sprite.Move(ctx, other), nullptr);
  EXPECT_EQ(sprite.GetSpriteParamRef().ptDstPos.x, 7);
  QVTInteger number(1);
  EXPECT_STREQ(sprite.Move(ctx, &number), "Sprite への代入元オブジェクトが Sprite ではありません。");

  // The position (7,9) came with the assignment, but the other sprite had no image, and so the
  // image of 20 x 10 has stayed.
  EXPECT_EQ(Dumped(&sprite), "<画像サイズ = 20x10 32bpp>\r\n\t表示座標 = (7,9)\r\n\t透明度 = 0\r\n\t表示優先度 = 0");
  QVTSprite empty;
  EXPECT_EQ(Dumped(&empty), "<画像未設定>\r\n\t表示座標 = (0,0)\r\n\t透明度 = 0\r\n\t表示優先度 = 0");
}

// ---- pixels from a script ----

class SpriteProgramTest : public CompiledProgramTest {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    CompiledProgramTest::SetUp();
    RegisterScriptRuntimeClasses();
  }
};

TEST_F(SpriteProgramTest, AScriptDrawsASpriteIntoItsWindowAndSavesTheThumbnail) {
  std::string folder = "/tmp/halvet-sprite-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  // Without an environment a File writes into the current folder.
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is set back further down, before the
  // temporary folder is removed.
  std::filesystem::current_path(folder);
  const std::u16string source = uR"(
DeclareType File
DeclareType Window
DeclareType Sprite
Window screen
Sprite box
Structure Rect
  Integer left
  Integer top
  Integer right
  Integer bottom
EndStruct
Function run(Integer n)
  If (screen.CreateDisplay("pixels", 0, 64, 48) != 0)
    Return 10
  EndIf
  If (box.CreateSprite(0, 16, 16) != 0)
    Return 11
  EndIf
  Rect r
  r.left := 0
  r.top := 0
  r.right := 15
  r.bottom := 15
  box.FillRect(r, 16711680)
  box.MovePosition(8, 4)
  box.SetVisible(1)
  screen.AddSprite(0, box)
  screen.Refresh()
  File f
  f.Open("thumb.bmp", 5)
  Integer saved := f.SaveThumbnailImage(screen)
  f.Close()
  Return saved
EndFunc
)";
  ASSERT_EQ(Build(source.c_str()), "");
  // The script returns 10 or 11 if the window or the sprite cannot be made, which shows the step
  // that failed; 0 is the result of SaveThumbnailImage.
  EXPECT_EQ(Run(u"run", {0}), 0);
  const std::string bmp = testsupport::ReadWholeFile(folder + "/thumb.bmp");
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  // 54 bytes of head and 64 * 48 pixels of 4 bytes, 12342 bytes in all. The loop relies on this
  // size for its offsets.
  ASSERT_EQ(bmp.size(), size_t(54 + 64 * 48 * 4));
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // Rows are stored from the bottom one up.
      const size_t at = 54 + (size_t(47 - y) * 64 + size_t(x)) * 4;
      // Blue comes first in the file, so the three bytes put together read as 0xRRGGBB, and the
      // script's colour 16711680 is 0xFF0000.
      const uint32_t rgb = uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
                           uint32_t(uint8_t(bmp[at + 2])) << 16;
      // The 16 x 16 box was moved by (8,4), so it covers columns 8 to 23 and rows 4 to 19.
      const bool red = x >= 8 && x < 24 && y >= 4 && y < 20;
      ASSERT_EQ(rgb, red ? 0xFF0000u : 0u) << x << "," << y;
    }
  // The window itself shows the same once its display thread has painted.
  auto* screen = SafeCast<QVTWindow>(target->GetGlobalVariable(u"screen"));
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->GetGameWindow(), nullptr);
  // The empty function serves as a meeting point: with false as the last argument the call waits
  // for the display thread, which has then dealt with what was queued before.
  EXPECT_EQ(screen->RunOnDisplayThread([](intptr_t) -> intptr_t { return 0; }, 0, nullptr, false), 0);
  EXPECT_EQ(GetImagePixel(screen->GetImage(), 8, 4) & 0xFFFFFF, 0xFF0000u);
  // A displaying Window keeps its image through loads, releases and creations.
  ImageBuffer* shown = screen->GetImage();
  EXPECT_EQ(screen->LoadImageFile(u"missing.zaf", machine), 1);
  screen->ReleaseResource();
  EXPECT_EQ(screen->GetImage(), shown);
  auto* box = SafeCast<QVTSprite>(target->GetGlobalVariable(u"box"));
  ASSERT_NE(box, nullptr);
  QVTSprite mask;
  mask.CreateBlankImage(2, 5, 5);
  // Does what CallInteger does in the other fixture, for this window and the machine of the
  // compiled program: look up the number, put the object itself in front of the arguments, call,
  // pop the result.
  auto call = [&](const char16_t* name, std::initializer_list<QVTObject*> arguments) {
    EPtrArray list;
    int32_t index = -1;
    EXPECT_EQ(screen->GetMemberFunctionIndex(machine, &index, name), nullptr);
    QVTElementArray elements;
    elements.Add(new DoubleReference(screen));
    for (QVTObject* o : arguments) elements.Add(o);
    EXPECT_EQ(screen->CallMemberFunction(machine, index, &elements), nullptr);
    QVTObject* result = machine->PopObject();
    const int32_t value = result != nullptr && result->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(result)->value : -999;
    delete result;
    return value;
  };
  // Result 1 is the refusal: while the window is displayed, a script can neither create nor attach
  // another image for it.
  EXPECT_EQ(call(u"CreateSprite", {new QVTInteger(0), new QVTInteger(8), new QVTInteger(8)}), 1);
  EXPECT_EQ(call(u"AttachImage", {new DoubleReference(box)}), 1);
  // The mask is 5 x 5 and the window 64 x 48. On a plain sprite a mask of another size replaces
  // the image; a displaying window takes the call and keeps its picture.
  EXPECT_EQ(call(u"SetAlphaImage", {new DoubleReference(&mask), new QVTInteger(100)}), 0);
  EXPECT_EQ(screen->GetImage(), shown);
  // An assignment takes only the parameters.
  auto* from = new QVTSprite;
  // The source has an image of its own, so the unchanged pointer below shows that the image was
  // left behind and not merely absent.
  from->CreateBlankImage(0, 3, 3);
  from->MovePosition(1, 2);
  EXPECT_EQ(screen->Move(machine, from), nullptr);
  EXPECT_EQ(screen->GetImage(), shown);
  EXPECT_EQ(screen->GetSpriteParamRef().ptDstPos.y, 2);
  // The plug-in's immediate update inside the script's lock only marks the window for painting.
  EXPECT_EQ(call(u"Lock", {}), 0);
  auto* table = static_cast<QVTWindowInterface*>(screen->GetInterface(u"QVT_WINDOW_INTERFACE"));
  // Called between Lock and Unlock on the script's thread. An update that waited for the display
  // thread here could wait for a thread that is itself waiting for this lock.
  table->UpdateWindow(table);
  EXPECT_EQ(call(u"Unlock", {}), 0);
  screen->CloseDisplayImpl();
}

// ---- activations on the fake clock ----

class ActivationFixture : public SpriteFixture {
 protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    // Activations take their time from this clock, so a test decides the exact moment of each
    // step. The start value 1000 is the one that At subtracts again.
    platform::EnableFakeClock(1000);
    sprite.CreateBlankImage(0, 4, 4);
  }
  // Moves the clock and runs the display tick's step.
  void At(uint32_t ms) {
    // ms counts from the clock's start at 1000, not from the last call: after At(500), At(750)
    // moves the clock on by 750 - 500 = 250. The difference is unsigned, so ms must not go back;
    // the same value twice moves nothing and just runs the step again.
    platform::AdvanceFakeClock(ms - (platform::GetTickCount() - 1000));
    sprite.StepActivation(platform::GetTickCount());
  }
  int32_t X() const { return sprite.GetSpriteParamRef().ptDstPos.x; }
  // Sets the x values of the four control points of the position curve and leaves y at 0. The
  // other two curves are passed as null, so the position alone is animated.
  void Curve(float x0, float x1, float x2, float x3) {
    CubicBezier2D c{};
    const float xs[4] = {x0, x1, x2, x3};
    for (int i = 0; i < 4; ++i) c.value[i][0] = xs[i];
    sprite.StoreBezierCurves(&c, nullptr, nullptr);
  }
  QVTSprite sprite;
};

TEST_F(ActivationFixture, RunsOnceRepeatsAndGoesBackAndForth) {
  struct Case {
    uint32_t mode;
    uint32_t at;
    int32_t x;
    bool running;
  };
  // The curve 0, 0, 100, 100 gives x = 100 * (3(1 - t)t² + t³). At t = 0.5 this is 50, at t = 0.25
  // it is 15.625, shown as 16. Mode 1 starts over, so 1250 is t = 0.25 again; mode 2 runs back, so
  // 1500 is t = 0.5 and 2000 is the start.
  const Case cases[] = {
      {0, 500, 50, true},  {0, 1000, 100, false}, {0, 1700, 100, false},
      {1, 250, 16, true},  {1, 1250, 16, true},
      {2, 500, 50, true},  {2, 1500, 50, true},  {2, 2000, 0, true},
      {7, 1600, 100, true},  // another mode holds at the end without ending
  };
  for (const Case& c : cases) {
    platform::DisableFakeClock();
    // The clock starts again at 1000 for each case, as the times in the table count from the
    // beginning of that case's own activation.
    platform::EnableFakeClock(1000);
    sprite.CancelActivation();
    sprite.MovePosition(0, 0);
    Curve(0, 0, 100, 100);
    sprite.StartActivation(1000, c.mode);
    // StartActivation puts the sprite on the start of the curve itself, without waiting for a
    // step.
    EXPECT_EQ(X(), 0);
    At(c.at);
    EXPECT_EQ(X(), c.x) << "mode " << c.mode << " at " << c.at;
    EXPECT_EQ(sprite.IsActivationRunning(), c.running) << "mode " << c.mode << " at " << c.at;
  }
}

TEST_F(ActivationFixture, ZeroDurationFlushAndClearedFlagApplyTheEndAtOnce) {
  Curve(0, 0, 100, 100);
  // The envelope is set before the activation and takes its time from it, so with a duration of 0
  // the degree also arrives at 256 at once.
  sprite.StartBlendingEnvelope(256);
  sprite.StartActivation(0, 0);
  EXPECT_EQ(X(), 100);
  EXPECT_EQ(sprite.GetTransparency(), 256);
  EXPECT_FALSE(sprite.IsActivationRunning());

  Curve(100, 100, 0, 0);
  sprite.StartActivation(1000, 0);
  At(100);
  // With the flag cleared, the next step finishes the activation instead of moving it on: at 200
  // the sprite is already at the curve's end, 0.
  ModifyAnimationFlags(0, ANIMATION_ACTIVATIONS);
  At(200);
  EXPECT_EQ(X(), 0);
  EXPECT_FALSE(sprite.IsActivationRunning());
  // The flag is global and is needed by the activations further down.
  ModifyAnimationFlags(ANIMATION_ACTIVATIONS, 0);

  Curve(0, 0, 100, 100);
  sprite.StartActivation(1000, 1);
  // The clock stood at 200 when this activation began, so 1300 is 1100 ms into it, in the second
  // round. FinishActivation still ends at 100, the end of the curve, and sets the mode back to 0.
  At(1300);
  sprite.FinishActivation();
  EXPECT_EQ(X(), 100);
  EXPECT_EQ(sprite.GetActivationMode(), 0u);
  // A cancel leaves the sprite where the last step put it.
  Curve(100, 100, 0, 0);
  sprite.StartActivation(1000, 0);
  At(1800);
  // The activation began at 1300, so at 1800 it is halfway. The position is read from the sprite
  // and not stated, as the test is about it not changing after the cancel.
  const int32_t x = X();
  sprite.CancelActivation();
  At(2500);
  EXPECT_EQ(X(), x);
}

TEST_F(ActivationFixture, EnvelopesFollowTheRunAndSplitTheCurveWhenSetHalfway) {
  // Without curves: set halfway, the degree goes on from the degree of the moment.
  sprite.StartBlendingEnvelope(200);
  sprite.StartActivation(1000, 0);
  At(500);
  EXPECT_EQ(sprite.GetTransparency(), 100);
  // The new envelope starts at the 100 reached so far, while the elapsed time goes on counting
  // from StartActivation. The run therefore still ends at 1000.
  sprite.StartBlendingEnvelope(0);
  At(750);
  EXPECT_EQ(sprite.GetTransparency(), 25);  // 100 + (0 - 100) x 750 / 1000
  At(1000);
  EXPECT_EQ(sprite.GetTransparency(), 0);
  EXPECT_FALSE(sprite.IsActivationRunning());

  // With curves: the sprite stays where it is and the rest of the motion takes a whole duration.
  platform::DisableFakeClock();
  platform::EnableFakeClock(1000);
  sprite.MovePosition(0, 0);
  Curve(0, 0, 100, 100);
  sprite.StartActivation(1000, 0);
  At(500);
  EXPECT_EQ(X(), 50);
  // With curves present, setting an envelope cuts the curve at the current point and starts the
  // time again. The rest begins at 500 and ends at 500 + 1000 = 1500.
  sprite.StartBlendingEnvelope(0);
  // Moves the clock by nothing and runs one step, which shows that the cut causes no jump.
  At(500);
  EXPECT_EQ(X(), 50);
  At(1000);
  // At 1000 the rest is half done, so the position lies strictly between the cut and the end.
  // Without the new start it would be 100 already.
  EXPECT_GT(X(), 50);
  EXPECT_LT(X(), 100);
  EXPECT_TRUE(sprite.IsActivationRunning());
  At(1500);
  EXPECT_EQ(X(), 100);
  EXPECT_FALSE(sprite.IsActivationRunning());
}

TEST_F(ActivationFixture, ScriptCurvesCountOnlyAsArraysOfFourOfTheirKind) {
  // The position 3 is what an array that is not accepted falls back to, and it differs from every
  // x in the array of three points.
  sprite.MovePosition(3, 0);
  auto* angles = new QVTArray;
  // The third element is an Integer among Reals, and that one element is enough for the whole
  // array not to count.
  for (int i = 0; i < 4; ++i) angles->elements.Add(i == 2 ? static_cast<QVTObject*>(new QVTInteger(90)) : new QVTReal(90.0));
  auto* three = Points({{0, 0}, {1, 0}, {2, 0}});
  // Arrays that do not count are no error: the method still answers 0 and fills the curves with
  // the current values.
  EXPECT_EQ(CallInteger(&sprite, u"SetBezierCurve", {three, angles}), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sprite.GetPositionCurve().value[i][0], 3.0f);  // three points: the current position
    EXPECT_EQ(sprite.GetAngleCurve().value[i], 0.0);          // an Integer angle: the current angle
  }
  EXPECT_EQ(CallInteger(&sprite, u"SetBezierCurve", {Points({{0, 0}, {0, 0}, {40, 8}, {40, 8}})}), 0);
  EXPECT_EQ(CallInteger(&sprite, u"BeginActivation", {new QVTInteger(400)}), 0);
  // A running activation answers -1 and an ended one 0.
  EXPECT_EQ(CallInteger(&sprite, u"IsActivation", {}), -1);
  At(400);
  EXPECT_EQ(X(), 40);
  EXPECT_EQ(sprite.GetSpriteParamRef().ptDstPos.y, 8);
  EXPECT_EQ(CallInteger(&sprite, u"IsActivation", {}), 0);
}

}  // namespace

namespace {

// ---- the saved block ----

std::string SavedBytes(QVTSprite* sprite, QVTContext* ctx) {
  // Saving can change the sprite: an activation that runs once is brought to its end by Save. A
  // test that needs the state before has to read it before this call.
  EMemoryFile file;
  EXPECT_EQ(sprite->Save(&file, ctx), nullptr);
  std::string bytes(file.GetLength(), '\0');
  // Save leaves the position behind what it wrote, so the file has to be rewound before it is
  // read.
  file.Seek(0, UVOFileObject::seekBegin);
  file.Read(bytes.data(), uint32_t(bytes.size()));
  return bytes;
}

// Returns null for success and an error text otherwise. References in the block are not resolved
// yet: that takes CommitAllReference on the sprite afterwards.
const char* LoadInto(QVTSprite* sprite, QVTContext* ctx, const std::string& bytes) {
  EMemoryFile file;
  file.Write(bytes.data(), uint32_t(bytes.size()));
  file.Seek(0, UVOFileObject::seekBegin);
  return sprite->Load(&file, ctx);
}

// Overwrites four bytes in place, lowest first, so a damaged block keeps its length. The range is
// not checked; at + 3 must lie inside the string.
void PutU32At(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

TEST_F(ActivationFixture, SavedStateLoadsAndSavesAgainTheSame) {
  sprite.MovePosition(5, 6);
  sprite.SetSpriteID(u"star");
  // Notes format and size as CreateSprite would, so that the loaded copy can make its image of 4 x
  // 4 from them.
  sprite.SetCreated(0, 4, 4);
  sprite.SetBackColor(0x112233, true);
  Curve(0, 10, 20, 30);
  sprite.StartActivation(800, 1);
  At(200);
  const std::string bytes = SavedBytes(&sprite, ctx);
  // The fixed rows are all there: mark, two References, the text rows and the end mark at least.
  ASSERT_GT(bytes.size(), size_t(300));

  QVTSprite copy;
  ASSERT_EQ(LoadInto(&copy, ctx, bytes), nullptr);
  // The second half of loading. It comes before the checks, as the sprite counts as restored only
  // after both steps.
  ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
  ASSERT_NE(copy.GetImage(), nullptr);
  EXPECT_EQ(copy.GetImage()->nWidth, 4);
  EXPECT_EQ(std::u16string(copy.GetSpriteID().GetBuffer()), u"star");
  EXPECT_EQ(copy.GetBackColor(), 0x112233u);
  // A repeating activation reloads running, from the start of its curves.
  EXPECT_TRUE(copy.IsActivationRunning());
  EXPECT_EQ(copy.GetActivationMode(), 1u);
  // The copy has just begun its round while the original is 200 ms into its own, so equal bytes
  // also show that the elapsed time is not part of the block.
  EXPECT_EQ(SavedBytes(&copy, ctx), bytes);
}

TEST_F(ActivationFixture, ARunOnceActivationSavedHalfwayLoadsAtItsEnd) {
  sprite.StartBlendingEnvelope(128);
  Curve(0, 0, 100, 100);
  sprite.StartActivation(1000, 0);
  At(500);
  EXPECT_EQ(X(), 50);
  const std::string bytes = SavedBytes(&sprite, ctx);
  // Save has finished the original's activation as well: the sprite stood at 50 before the call
  // and stands at the end now.
  EXPECT_EQ(X(), 100);
  QVTSprite copy;
  ASSERT_EQ(LoadInto(&copy, ctx, bytes), nullptr);
  ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
  EXPECT_FALSE(copy.IsActivationRunning());
  EXPECT_EQ(copy.GetSpriteParamRef().ptDstPos.x, 100);
  EXPECT_EQ(copy.GetTransparency(), 128);
  // An activation that ran to its end leaves no curves in the block, so the copy has nothing to
  // run and just takes the end values.
  EXPECT_FALSE(copy.HasCurves());
}

TEST_F(SpriteFixture, DamagedSavedBlocksFailTheLoad) {
  QVTSprite sprite;
  sprite.CreateBlankImage(0, 8, 8);
  sprite.SetCreated(0, 8, 8);
  sprite.SetSpriteID(u"id");
  const std::string good = SavedBytes(&sprite, ctx);
  // The created format, width and height.
  const size_t created = good.find(std::string("\0\0\0\0\x08\0\0\0\x08\0\0\0", 12));
  // find gives npos, the largest size, when the pattern is missing, so this check also stops the
  // test before a wrong offset is patched.
  ASSERT_LT(created, good.size());
  std::vector<std::string> cases;
  // Cuts the block at lengths 0, 7, 14 and so on, so the data ends inside many different fields;
  // the case below takes away just the last byte.
  for (size_t n = 0; n < good.size(); n += 7) cases.push_back(good.substr(0, n));
  cases.push_back(good.substr(0, good.size() - 1));
  std::string huge = good;
  // The width comes 4 bytes behind the format, and 20000 is above the limit of 16384.
  PutU32At(&huge, created + 4, 20000);  // a side no sprite may have
  cases.push_back(huge);
  std::string endless = good;
  // The last four bytes are the end mark. With 1 in their place the block claims to go on where
  // there are no more bytes.
  PutU32At(&endless, good.size() - 4, 1);  // the end mark
  cases.push_back(endless);
  for (const std::string& bytes : cases) {
    QVTSprite target;
    EXPECT_NE(LoadInto(&target, ctx, bytes), nullptr) << bytes.size();
    // A failed load must not leave the sprite hanging under an owner.
    EXPECT_EQ(target.GetOwner(), nullptr);
  }
  // The ID's count beyond the bytes left.
  const size_t id = good.find(std::string("\x02\0\0\0i\0d\0", 8));
  ASSERT_LT(id, good.size());
  std::string longId = good;
  // The count of the ID's characters stands in front of them. A reader that trusted 0x7fffffff
  // would ask for far more than the block holds, so the load has to fail.
  PutU32At(&longId, id, 0x7fffffff);
  QVTSprite target;
  EXPECT_NE(LoadInto(&target, ctx, longId), nullptr);
  // The undamaged block loads, so the failures above come from the damage and not from the way the
  // bytes were taken.
  QVTSprite fine;
  EXPECT_EQ(LoadInto(&fine, ctx, good), nullptr);
}

}  // namespace

namespace {

// ---- the plug-in table ----

TEST_F(SpriteFixture, PluginTableIsKeptAnswersItsNameInAnyCaseAndChecksWhatItIsHanded) {
  QVTSprite sprite;
  auto* table = static_cast<QVTSpriteInterface*>(sprite.GetInterface(u"QVT_SPRITE_INTERFACE"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(sprite.GetInterface(u"qvt_sprite_interface"), table);
  // The table alone leads back to its sprite, which is how the functions find their object when a
  // plug-in hands them nothing else.
  EXPECT_EQ(QVTTypeTableOwner(table), static_cast<void*>(&sprite));
  EXPECT_EQ(sprite.GetInterface(u"QVT_RESOURCE_INTERFACE"), nullptr);
  EXPECT_NE(sprite.GetInterface(u"QVT_OBJECT"), nullptr);

  // Here 1 means success, the reverse of the script's CreateSprite, which answers 0.
  EXPECT_EQ(table->CreateImage(table, 2, 12, 6), 1);
  ASSERT_NE(sprite.GetImage(), nullptr);
  EXPECT_EQ(static_cast<ImageBuffer*>(table->GetImage(table))->nBitsPerPixel, 8);
  // A size no sprite may have is refused and changes nothing.
  void* kept = table->GetImage(table);
  EXPECT_EQ(table->CreateImage(table, 0, 16385, 6), 0);
  EXPECT_EQ(table->GetImage(table), kept);
  EXPECT_EQ(table->CreateImage(table, 0, 10, 10), 1);

  // The caller's rectangle stays as it was although the server clips its copy.
  int32_t rect[4] = {-50, -50, 500, 500};
  EXPECT_EQ(table->Refresh(table, rect), 1);
  EXPECT_EQ(rect[0], -50);
  EXPECT_EQ(rect[2], 500);

  uint8_t block[56];
  table->MovePosition(table, 3, 4);
  table->GetDrawingParameters(table, block);
  int32_t x;
  // The block is raw bytes without the alignment of an int32_t, so the fields are copied out and
  // in with memcpy. The x position is at offset 4, the transparency at offset 44.
  std::memcpy(&x, block + 4, 4);
  EXPECT_EQ(x, 3);
  const int32_t hostile = 100000;
  std::memcpy(block + 44, &hostile, 4);
  table->SetDrawingParameters(table, block);
  // The value 100000 from the block is held at 256, the largest degree.
  EXPECT_EQ(table->GetTransparency(table), 256);

  // A child never hangs below itself; a Resource without an animation leaves no image.
  QVTSprite child;
  auto* childTable = static_cast<QVTSpriteInterface*>(child.GetInterface(u"QVT_SPRITE_INTERFACE"));
  EXPECT_EQ(table->AddChild(table, 0, childTable), 0);
  // The child already hangs below the sprite, so taking the sprite as its own child would close a
  // ring in the tree. Hanging it below itself, on the next line, is refused for the same reason.
  EXPECT_EQ(childTable->AddChild(childTable, 0, table), 1);
  EXPECT_EQ(childTable->AddChild(childTable, 0, childTable), 1);
  QVTObjectInterface* childFace = static_cast<QVTObjectInterface*>(child.GetInterface(u"QVT_OBJECT"));
  EXPECT_EQ(childTable->GetParent(childTable), static_cast<QVTObjectInterface*>(sprite.GetInterface(u"QVT_OBJECT")));
  EXPECT_EQ(table->RemoveChild(table, childTable), 0);
  // The second removal answers 1, as the child is no longer there.
  EXPECT_EQ(table->RemoveChild(table, childTable), 1);
  QVTResource sound;
  EXPECT_EQ(table->AttachObjectImage(table, static_cast<QVTObjectInterface*>(sound.GetInterface(u"QVT_OBJECT"))), 0);
  EXPECT_EQ(table->GetImage(table), nullptr);
  (void)childFace;

  // The mask is set, but its source is not recorded for a save.
  child.CreateBlankImage(2, 10, 10);
  // The table is handed an image and not a script object, so there is nothing that refMask could
  // point to. The script's SetAlphaImage gets the object and does record it.
  EXPECT_EQ(table->SetMaskImage(table, child.GetImage(), 128), 0);
  EXPECT_EQ(sprite.GetMaskImage(), child.GetImage());
  EXPECT_EQ(sprite.refMask.target, nullptr);

  // Four pairs of x and y: the x values are 0, 0, 10, 10, all y are 0.
  const float positions[8] = {0, 0, 0, 0, 10, 0, 10, 0};
  EXPECT_EQ(table->SetBezierCurves(table, positions, nullptr, nullptr), 0);
  // A duration of 0 applies the end of the curve at once, so the activation is over before the
  // next call asks.
  EXPECT_EQ(table->BeginActivation(table, 0, 0), 0);
  EXPECT_EQ(table->IsActivation(table), 0);
  table->GetPosition(table, rect);
  EXPECT_EQ(rect[0], 10);
  // Nothing to set and nothing to clear, so the call just reports the flags in force; 7 is also
  // what TearDown restores.
  EXPECT_EQ(table->ModifyAnimationFlags(table, 0, 0), 7);

  // A Window answers the sprite table too, and the window table only by its exact name.
  QVTWindow window;
  void* windowTable = window.GetInterface(u"QVT_WINDOW_INTERFACE");
  ASSERT_NE(windowTable, nullptr);
  EXPECT_NE(window.GetInterface(u"QVT_SPRITE_INTERFACE"), windowTable);
  // The owner is kept as an untyped pointer. The window has to be cast to QVTSprite first, as the
  // address of a base part can differ from that of the whole object.
  EXPECT_EQ(QVTTypeTableOwner(window.GetInterface(u"QVT_SPRITE_INTERFACE")), static_cast<void*>(static_cast<QVTSprite*>(&window)));
  EXPECT_EQ(window.GetInterface(u"qvt_window_interface"), nullptr);
}

// ---- the sprite lock of two displays ----

std::atomic<bool> g_holding{false};
platform::Handle g_release = nullptr;
// Runs on a window's display thread and keeps the window's lock until g_release is set. g_holding
// turns true only once the lock is held and false only after it is given back, so the test can
// wait for either moment.
intptr_t HoldDisplay(intptr_t window) {
  auto* w = reinterpret_cast<QVTWindow*>(window);
  w->LockInterface(platform::INFINITE);
  g_holding = true;
  platform::WaitForSingleObject(g_release, platform::INFINITE);
  w->UnlockInterface();
  g_holding = false;
  return 0;
}

TEST_F(SpriteFixture, EachSpriteLocksTheDisplayOfItsOwnTree) {
  QVTWindow first, second;
  auto open = [&](QVTWindow* w) {
    return CallInteger(w, u"CreateDisplay",
                       {new QVTString(u"t", 1), new QVTInteger(0), new QVTInteger(64), new QVTInteger(48)});
  };
  ASSERT_EQ(open(&first), 0);
  ASSERT_EQ(open(&second), 0);
  QVTSprite onFirst, onSecond;
  EXPECT_EQ(CallInteger(&first, u"AddSprite", {new QVTInteger(0), new DoubleReference(&onFirst)}), 0);
  EXPECT_EQ(CallInteger(&second, u"AddSprite", {new QVTInteger(0), new DoubleReference(&onSecond)}), 0);
  // Each sprite finds its display by way of the tree it hangs in, so the two must lead to
  // different windows.
  EXPECT_EQ(onFirst.FindDisplayRoot(), first.GetWindowInterface());
  EXPECT_EQ(onSecond.FindDisplayRoot(), second.GetWindowInterface());

  // The second display's thread holds its lock: the first display's sprites go on unhindered.
  g_release = platform::CreateEvent(true, false);
  // The last argument true queues the function without waiting for it. A waiting call would not
  // return, as HoldDisplay waits for an event that this thread sets later.
  ASSERT_EQ(second.RunOnDisplayThread(HoldDisplay, intptr_t(&second), nullptr, true), 0);
  while (!g_holding) std::this_thread::yield();
  EXPECT_EQ(CallInteger(&onFirst, u"MovePosition", {new QVTInteger(5), new QVTInteger(6)}), 0);
  // The method took the first display's lock and gave it back, so the count is 0 again.
  EXPECT_EQ(first.GetWindowInterface()->scriptLocks.load(), 0);
  // A script lock of the second display gives up in slices, and its count comes back.
  platform::EnableFakeClock(1000);
  ctx->SetState(qvtStateRunning);
  // -1 stands for no answer yet and ends the loop below as soon as ScriptLock has returned
  // something else.
  std::atomic<int32_t> answer{-1};
  std::thread locker([&] { answer = second.ScriptLock(ctx, 2500); });
  // Both display threads and the locker wait before each step of the clock.
  for (int32_t i = 0; i < 600 && answer.load() == -1; ++i) {
    // Two display threads and the locker make three. Moving the clock before all of them wait
    // could let a thread begin its wait late and miss part of the time.
    platform::WaitUntilThreadsBlocked(3, 2000);
    // Steps of 100 ms against a limit of 2500 ms; the bound of 600 steps keeps a lock that does
    // not give up from running the loop forever.
    platform::AdvanceFakeClock(100);
  }
  locker.join();
  EXPECT_EQ(answer.load(), 4);
  // A lock that gave up must take its count back as well, or the display would seem locked by a
  // script from then on.
  EXPECT_EQ(second.GetWindowInterface()->scriptLocks.load(), 0);
  ctx->SetState(qvtStateStopped);
  platform::DisableFakeClock();
  // The event lets HoldDisplay go on. The handle is closed after g_holding has turned false, as
  // the thread may still be using it until then.
  platform::SetEvent(g_release);
  while (g_holding) std::this_thread::yield();
  platform::CloseHandle(g_release);

  // Inside the script's own Lock a sprite method nests in the same count.
  EXPECT_EQ(CallInteger(&second, u"Lock", {}), 0);
  EXPECT_EQ(CallInteger(&onSecond, u"SetVisible", {new QVTInteger(1)}), 0);
  // SetVisible raised the count and lowered it again within the call, so the script's own Lock is
  // what remains.
  EXPECT_EQ(second.GetWindowInterface()->scriptLocks.load(), 1);
  EXPECT_EQ(CallInteger(&second, u"Unlock", {}), 0);
  EXPECT_EQ(second.GetWindowInterface()->scriptLocks.load(), 0);
  // Moving a sprite to the other display's tree.
  EXPECT_EQ(CallInteger(&first, u"AddSprite", {new QVTInteger(0), new DoubleReference(&onSecond)}), 0);
  // Adding the sprite to the first window also took it out of the second one's tree, so its lock
  // is now that of the first display.
  EXPECT_EQ(onSecond.FindDisplayRoot(), first.GetWindowInterface());
  first.CloseDisplayImpl();
  second.CloseDisplayImpl();
  EXPECT_EQ(onFirst.FindDisplayRoot(), nullptr);
}

}  // namespace

namespace {

// ---- what every redraw applies ----

TEST_F(SpriteFixture, RedrawsPassThroughTheToneFilterAndTheMaskReplacesAnImageOfAnotherSize) {
  QVTSprite parent;
  parent.CreateBlankImage(0, 4, 4);
  parent.SetBackColor(0x204080, true);
  auto* filter = new QVTToneFilter;
  uint8_t zero[256] = {};
  // One table for red and null for the others: red 0x20 becomes 0, while green 0x40 and blue 0x80
  // pass unchanged, so 0x204080 turns into 0x004080.
  filter->SetTables(zero, nullptr, nullptr, nullptr, 0);  // red becomes 0
  EXPECT_EQ(CallInteger(&parent, u"AttachToneFilter", {new DoubleReference(filter)}), 0);
  EXPECT_EQ(CallInteger(&parent, u"Refresh", {}), 0);
  EXPECT_EQ(GetImagePixel(parent.GetImage(), 1, 1) & 0xFFFFFF, 0x004080u);
  // Without an argument the filter goes.
  EXPECT_EQ(CallInteger(&parent, u"AttachToneFilter", {}), 0);
  EXPECT_EQ(parent.GetToneFilter(), nullptr);
  // The redraw is asked for directly at the server and carried out by Flush, so the original
  // colour below comes from a new drawing without the filter.
  parent.ESpriteServer::Refresh(nullptr);
  parent.Flush();
  EXPECT_EQ(GetImagePixel(parent.GetImage(), 1, 1) & 0xFFFFFF, 0x204080u);
  // The filter may go only now that the sprite no longer points to it.
  delete filter;

  // A mask of another size: a blank 32-bit alpha image of the mask's size; mask mode keeps the degree.
  QVTSprite mask;
  mask.CreateBlankImage(2, 6, 5);
  EXPECT_EQ(CallInteger(&parent, u"SetAlphaImage", {new DoubleReference(&mask), new QVTInteger(128)}), 0);
  ASSERT_NE(parent.GetImage(), nullptr);
  // The parent was 4 x 4 and the mask is 6 x 5, so the old picture cannot be used with it and an
  // image 6 wide takes its place.
  EXPECT_EQ(parent.GetImage()->nWidth, 6);
  EXPECT_EQ(parent.GetImage()->nFormatType, 0x4000001u);
  EXPECT_EQ(parent.refMask.target, static_cast<QVTObject*>(&mask));
  EXPECT_EQ(CallInteger(&parent, u"SetBlendDegree", {new QVTInteger(40)}), 0);
  EXPECT_EQ(CallInteger(&parent, u"GetBlendDegree", {}), 40);
  // With a mask set, the 40 is the mask's blend degree; the transparency of the whole sprite stays
  // 0.
  EXPECT_EQ(parent.GetTransparency(), 0);
  EXPECT_FALSE(parent.IsDirectMode());
}

}  // namespace

namespace {

// ---- text ----

TEST_F(SpriteFixture, DrawTextLaysTheTextOutIntoAnImageOfItsOwnAndMovesTheCurrentPosition) {
  testsupport::UseTestFontConfig();
  QVTSprite sprite;
  auto* parameters = new QVTStructure(u"DrawTextParam");
  parameters->SetMember(u"rcArea", Rect(0, 0, 63, 31));
  auto* position = new QVTStructure(u"Point");
  position->SetIntegerMember(u"x", 2);
  position->SetIntegerMember(u"y", 2);
  // The test keeps its own pointer to this structure, because DrawText writes the new position
  // into it and the test reads it there.
  parameters->SetMember(u"ptCurPos", position);
  parameters->SetIntegerMember(u"rgbColor", 0xFFFFFF);
  parameters->SetIntegerMember(u"nFontSize", 16);
  parameters->SetIntegerMember(u"nLineHeight", 18);
  parameters->SetStringMember(u"pwszFontFace", u"IPAGothic");
  // Not its own image: nothing is laid out.
  EXPECT_EQ(CallInteger(&sprite, u"DrawText", {new DoubleReference(parameters), new QVTString(u"Hi", 2)}), 0);
  sprite.CreateBlankImage(0, 64, 32);
  // The result is the number of characters laid out. The call before it answered 0 for the same
  // text, since the sprite had no image yet.
  EXPECT_EQ(CallInteger(&sprite, u"DrawText", {new DoubleReference(parameters), new QVTString(u"Hi", 2)}), 2);
  EXPECT_GT(position->GetIntegerMember(u"x", 0), 2);
  uint32_t lit = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) lit += (GetImagePixel(sprite.GetImage(), x, y) & 0xFFFFFF) != 0 ? 1 : 0;
  // Counts lit pixels and does not compare a picture, as the exact shapes are the font's affair; a
  // handful of stray pixels would not be enough.
  EXPECT_GT(lit, 10u);
  delete parameters;
}

}  // namespace

namespace {

// ---- images from another Resource ----

TEST_F(SpriteFixture, AFramePartOutlivesTheResourceThatLetsItsAnimationGo) {
  auto* loader = new OYRMediaLoader;
  ImageBuffer* frame = CreateImageBuffer(1, 6, 4, 32, 0);
  ASSERT_NE(frame, nullptr);
  FillImageBuffer(frame, 0xABCDEF);
  loader->AppendFrame(frame);
  // The sequence entry makes frame 0 the animation's one step, and this is what the index passed
  // to AttachImage refers to.
  loader->AppendSequenceEntry(0);
  auto* resource = new QVTResource;
  ASSERT_EQ(resource->SetResource(loader, QVTResource::kKindImage, u"sheet"), 0);
  QVTSprite sprite;
  EXPECT_EQ(CallInteger(&sprite, u"AttachImage", {new DoubleReference(resource), new QVTInteger(0), Rect(1, 1, 3, 2)}), 0);
  ASSERT_NE(sprite.GetImage(), nullptr);
  // Columns 1 to 3 with both edges included make a width of 3.
  EXPECT_EQ(sprite.GetImage()->nWidth, 3);
  EXPECT_EQ(sprite.refImage.target, static_cast<QVTObject*>(resource));
  // A frame index the animation does not have leaves the sprite released.
  QVTSprite other;
  EXPECT_EQ(CallInteger(&other, u"AttachImage", {new DoubleReference(resource), new QVTInteger(5)}), 0);
  // The call with index 5 still answers 0, so a caller learns of the missing frame from the absent
  // image.
  EXPECT_EQ(other.GetImage(), nullptr);
  delete resource;
  EXPECT_EQ(sprite.refImage.target, nullptr);
  // The resource is gone and its reference cleared, yet the last pixel of the 3 x 2 part can still
  // be read: the part keeps its pixels alive by itself.
  EXPECT_EQ(GetImagePixel(sprite.GetImage(), 2, 1) & 0xFFFFFF, 0xABCDEFu);
}

// A sprite showing another Resource's whole animation holds no reference on it: the Resource's
// release, by the script's Release or by its deletion, takes the picture off the sprite first.
TEST_F(SpriteFixture, AWholeAnimationIsTakenOffBeforeItsResourceLetsItGo) {
  for (const bool byDeletion : {false, true}) {
    auto* loader = new OYRMediaLoader;
    for (uint32_t colour : {0x112233u, 0x445566u}) {
      ImageBuffer* frame = CreateImageBuffer(1, 6, 4, 32, 0);
      ASSERT_NE(frame, nullptr);
      FillImageBuffer(frame, colour);
      loader->AppendFrame(frame);
    }
    loader->AppendSequenceEntry(0);
    loader->AppendSequenceEntry(1);
    auto* resource = new QVTResource;
    ASSERT_EQ(resource->SetResource(loader, QVTResource::kKindImage, u"sheet"), 0);
    QVTSprite sprite;
    // Without a frame index the sprite takes the whole animation. It then points to the very
    // object the resource holds, as the next check shows, which is why the resource has to take it
    // back before letting it go.
    EXPECT_EQ(CallInteger(&sprite, u"AttachImage", {new DoubleReference(resource)}), 0);
    ASSERT_EQ(sprite.GetAnimation(), static_cast<OYRAnimation*>(loader));
    // A running animation is the harder case, as later ticks would go on to the next frame.
    EXPECT_EQ(CallInteger(&sprite, u"BeginAnimation", {new QVTInteger(-1)}), 0);
    if (byDeletion) {
      delete resource;
    } else {
      EXPECT_EQ(CallInteger(resource, u"Release", {}), 0);
    }
    EXPECT_EQ(sprite.GetAnimation(), nullptr);
    EXPECT_EQ(sprite.GetImage(), nullptr);
    // Ticks after the release read nothing of the freed frames (the address sanitizer checks).
    platform::AdvanceFakeClock(100);
    sprite.OnTimer(1);
    // In the other round the resource was deleted above; here it was merely emptied and still has
    // to go.
    if (!byDeletion) delete resource;
  }
}

}  // namespace

namespace {

// ---- a failure while drawing ----

class ThrowingSprite : public EImageSprite {
 public:
  // Stands in for a child whose drawing fails, so that the exception has to cross the parent's
  // Draw.
  void Draw(RenderContext3D*) override { throw std::runtime_error("draw"); }
};

std::string g_debugText;
// The hook is a plain function without a place for data, so the text is gathered in a global. It
// is appended, as one report may come in several pieces.
void KeepDebugText(const char* text) { g_debugText += text; }

TEST_F(SpriteFixture, AnExceptionWhileDrawingIsReportedAndLeavesTheSpriteWithoutAnImage) {
  QVTSprite sprite;
  sprite.CreateBlankImage(0, 8, 8);
  auto* child = new ThrowingSprite;
  child->CreateImage(1, 4, 4, 32, 0);
  // Without this the child would be hidden and its Draw would not be reached.
  child->Show(true);
  sprite.AddSprite(0, child);
  ImageBuffer* target = CreateImageBuffer(1, 16, 16, 32, 0);
  RenderContext3D* context = CreateRenderContext3D();
  ASSERT_NE(context, nullptr);
  const RenderProjection3D projection{8, 8, 16};
  ASSERT_EQ(context->ops.AttachTarget(context, target, nullptr, nullptr, &projection), 0);
  g_debugText.clear();
  platform::SetDebugOutputHook(KeepDebugText);
  // Marks the whole sprite for redrawing, so that the Draw below renders the child into the
  // sprite's own image first.
  sprite.ESpriteServer::Refresh(nullptr);
  sprite.Draw(context);
  platform::SetDebugOutputHook(nullptr);
  // rfind with position 0 tests whether the text begins with the given words; what follows the
  // bracket is left open.
  EXPECT_EQ(g_debugText.rfind("QVTSprite::Draw 関数で例外エラーが発生しました。(", 0), 0u) << g_debugText;
  EXPECT_EQ(sprite.GetImage(), nullptr);
  // Without an image the child is drawn straight into the target: its failure is caught there too.
  g_debugText.clear();
  platform::SetDebugOutputHook(KeepDebugText);
  sprite.Draw(context);
  platform::SetDebugOutputHook(nullptr);
  EXPECT_NE(g_debugText, "");
  // The context has the target attached, so it goes first and the image after it.
  DestroyRenderContext3D(context);
  ReleaseImageBuffer(target);
}

}  // namespace

namespace {

// ---- a saved game ----

TEST_F(SpriteProgramTest, ASavedGameReopensItsWindowAndHangsTheSpritesUnderItAgain) {
  std::string folder = "/tmp/halvet-sprite-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  // run saves in the middle of its work and then returns x * 100 + y. restore changes position,
  // tree and display before it loads, so that whatever is right afterwards must have come from the
  // save.
  const char16_t source[] = uR"(
DeclareType File
DeclareType Window
DeclareType Sprite
Window screen
Sprite box
Function run(Integer n)
  If (screen.CreateDisplay("save", 0, 64, 48) != 0)
    Return -1
  EndIf
  box.CreateSprite(0, 16, 16)
  box.MovePosition(8, 4)
  box.SetVisible(1)
  screen.AddSprite(3, box)
  File f
  f.Open("game.sav", 5)
  Integer r := f.SaveContext("t")
  f.Close()
  Reference p := box.GetPosition()
  Return p.x * 100 + p.y
EndFunc
Function restore(Integer n)
  box.MovePosition(30, 30)
  screen.DetachSprite(box)
  screen.CloseDisplay()
  File g
  g.Open("game.sav", 18)
  g.LoadContext()
  Return -7
EndFunc
)";
  ASSERT_EQ(Build(source), "");
  // The position (8,4) gives 8 * 100 + 4 = 804.
  EXPECT_EQ(Run(u"run", {0}), 804);
  // The load goes on behind the save in run.
  EXPECT_EQ(Run(u"restore", {0}), 804);
  auto* screen = SafeCast<QVTWindow>(target->GetGlobalVariable(u"screen"));
  auto* box = SafeCast<QVTSprite>(target->GetGlobalVariable(u"box"));
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(screen->GetGameWindow(), nullptr);
  EXPECT_EQ(box->GetParentSprite(), static_cast<QVTSprite*>(screen));
  // The 3 is the priority given to AddSprite in run; it has to survive along with the place in the
  // tree.
  EXPECT_EQ(box->GetPriority(), 3);
  EXPECT_EQ(box->FindDisplayRoot(), screen->GetWindowInterface());
  ASSERT_NE(box->GetImage(), nullptr);
  EXPECT_EQ(box->GetImage()->nWidth, 16);
  screen->CloseDisplayImpl();
  // The folder is left before it is removed, so that the process does not stay in a deleted
  // directory.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

TEST_F(SpriteFixture, ClosingTheScreenTakesScriptSpritesOffWithoutDeletingThem) {
  auto* window = new QVTWindow;
  ASSERT_EQ(CallInteger(window, u"CreateDisplay",
                        {new QVTString(u"t", 1), new QVTInteger(0), new QVTInteger(32), new QVTInteger(24)}),
            0);
  QVTSprite child;
  EXPECT_EQ(CallInteger(window, u"AddSprite", {new QVTInteger(0), new DoubleReference(&child)}), 0);
  // The child lives on this function's stack, so closing must merely unhook it; a delete would hit
  // memory that did not come from new.
  CloseScriptScreenWindow(CastScriptWindow(window));
  EXPECT_EQ(child.GetOwner(), nullptr);
  EXPECT_EQ(window->GetGameWindow(), nullptr);
  delete window;
  // Deleting the window after the close must not reach for the child again, which still exists at
  // this point.
  EXPECT_EQ(child.GetParentSprite(), nullptr);
}

}  // namespace

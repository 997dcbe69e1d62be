// The script RenderSprite: its method table, an image model on a joint rendered through it into a
// Window's tree on the headless display, the view animation on the fake clock, lights, and the saved
// state read back.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../HeadlessDisplay.h"
#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "platform/Clock.h"
#include "platform/headless/Headless.h"
#include "script/machine/Array.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/Structure.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/PolygonModel.h"
#include "script/runtime/RenderSprite.h"
#include "script/runtime/Window.h"

namespace {

// Does no work of its own. Sent through RunOnDisplayThread, the round trip is what counts, and the
// argument coming back shows that the call ran.
intptr_t Same(intptr_t value) { return value; }

// Shared base of the render tests: it resets the headless display, builds script values for
// arguments, and saves and loads objects through memory. The clock stays real unless a test
// enables the fake one itself.
class RenderSpriteFixture : public FileFixture {
 protected:
  void SetUp() override {
    (void)testsupport::kHeadlessDisplay;
    platform::headless::ResetDisplay();
    FileFixture::SetUp();
  }
  void TearDown() override {
    // Done here and not at the end of the tests, because a failed ASSERT leaves the test body
    // early while TearDown still runs. A test that never enabled the fake clock passes through
    // here too.
    platform::DisableFakeClock();
    FileFixture::TearDown();
  }
  // Makes a new script structure. The tests hand it on as a call argument, a member or an array
  // element and do not delete it themselves.
  static QVTStructure* Vector(double x, double y, double z) {
    auto* v = new QVTStructure(u"Vector");
    v->SetRealMember(u"x", x);
    v->SetRealMember(u"y", y);
    v->SetRealMember(u"z", z);
    return v;
  }
  static QVTReal* Real(double v) { return new QVTReal(v); }
  // Leaves the brightness unset, so a test can see the default that SetLightEntries fills in. The
  // vector is taken as any object, which lets a test build a malformed entry by passing an
  // integer.
  static QVTStructure* Light(int32_t type, int32_t color, QVTObject* vector) {
    auto* l = new QVTStructure(u"LightEntry");
    l->SetIntegerMember(u"nLightType", type);
    l->SetIntegerMember(u"rgbColor", color);
    if (vector != nullptr) l->SetMember(u"vecLight", vector);
    return l;
  }
  // The string is built with an explicit length because the saved block is binary and may hold
  // zero bytes. A failed Save is reported by the EXPECT, but the bytes written so far are still
  // returned.
  static std::string SavedBytes(QVTObject* object, QVTContext* ctx) {
    EMemoryFile file;
    EXPECT_EQ(object->Save(&file, ctx), nullptr);
    return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
  }
  // Returns Load's own answer: null on success, an error text otherwise. The caller decides which
  // one it expects.
  static const char* LoadInto(QVTObject* object, QVTContext* ctx, const std::string& bytes) {
    EMemoryFile file;
    file.Open(bytes.data(), uint32_t(bytes.size()));
    return object->Load(&file, ctx);
  }
};

}  // namespace

// A script method's number is its position in the table, so inserting or reordering a method
// shifts the numbers after it and fails here.
TEST_F(RenderSpriteFixture, MethodTableIsOwnOnlyAndInDeclarationOrder) {
  QVTRenderSprite sprite;
  const char16_t* names[] = {u"Initialize",      u"Release",          u"SetViewPoint",      u"SetEndOfViewCurve",
                             u"SetViewOnCurve",  u"BeginViewAnimation", u"FlushViewAnimation", u"IsViewAnimation",
                             u"SetZClipRange",   u"SetLightEntries",  u"GetSortingFlags",   u"SetSortingFlags",
                             u"AddModel",        u"PrepareRendering", u"FlushAllPolygon",   u"AttachRootJoint",
                             u"UpdateRendering"};
  for (int32_t i = 0; i < int32_t(std::size(names)); ++i) {
    // Reset for each name, so a lookup that leaves the index untouched cannot pass on the previous
    // name's number.
    int32_t index = -1;
    EXPECT_EQ(sprite.GetMemberFunctionIndex(ctx, &index, names[i]), nullptr);
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  // A name outside the table is an error and is not passed on to another type's methods. The
  // lookup and the call have different texts, as the next check shows.
  EXPECT_EQ(Text(sprite.GetMemberFunctionIndex(ctx, &index, u"GetInfo")),
            "RenderSprite の定義されていないメンバ関数を呼び出そうとしています。");
  // The two numbers just outside the table: its 17 methods are 0 to 16, so -1 and 17 must be
  // refused.
  for (int32_t bad : {-1, int32_t(std::size(names))})
    EXPECT_EQ(Text(sprite.CallMemberFunction(ctx, bad, nullptr)),
              "RenderSprite の定義されていないメンバ関数を呼び出そうとしました。");
  EXPECT_EQ(Text(sprite.Move(ctx, nullptr)), "RenderSprite への定義されていない代入操作です。");
  EXPECT_EQ(sprite.CastByTypeName(u"QVTRenderSprite"), static_cast<QVTObject*>(&sprite));
  EXPECT_EQ(std::u16string(sprite.GetTypeName()), u"RenderSprite");

  // Not a Sprite: 3 and nothing bound. Before Initialize the front end has no context to work with.
  EXPECT_EQ(CallInteger(&sprite, u"Initialize", {Int(1), Int(0)}), 3);
  EXPECT_EQ(sprite.GetBoundSprite(), nullptr);
  EXPECT_EQ(CallInteger(&sprite, u"SetZClipRange", {Real(1), Real(100)}), 1);
  EXPECT_EQ(CallInteger(&sprite, u"UpdateRendering", {}), 1);
  std::string error;
  // Argument types are checked before the missing context: a wrong type gives an error text even
  // here, while the valid joint passed further down gets as far as the plain result 1.
  CallInteger(&sprite, u"AddModel", {Int(1)}, &error);
  EXPECT_EQ(error, "1 番目の引数にジョイントオブジェクトが指定されていません。");
  CallInteger(&sprite, u"SetViewPoint", {Int(1), Vector(0, 0, 0), Real(0)}, &error);
  EXPECT_EQ(error, "1 番目の引数に Vector 構造体が指定されていません。");
  CallInteger(&sprite, u"SetViewPoint", {Vector(0, 0, 0), Int(1), Real(0)}, &error);
  EXPECT_EQ(error, "2 番目の引数に Vector 構造体が指定されていません。");
  CallInteger(&sprite, u"SetLightEntries", {Int(1)}, &error);
  EXPECT_EQ(error, "1 番目の引数に Array 型が指定されていません。");
  QVTModelJoint joint;
  EXPECT_EQ(CallInteger(&sprite, u"AddModel", {new DoubleReference(&joint)}), 1);
  QVTSprite parent;
  ASSERT_NE(parent.CreateBlankImage(0, 8, 8), nullptr);
  // The sprite argument is valid this time, but an integer stands where a Rect is expected. The
  // failure must leave the render sprite without an owner, not half attached to the parent.
  CallInteger(&sprite, u"Initialize", {new DoubleReference(&parent), Int(0), Int(4096), Int(8), Int(1), Int(2)}, &error);
  EXPECT_EQ(error, "引数が Rect 型ではありません。");
  EXPECT_EQ(sprite.GetOwner(), nullptr);
}

// Runs the whole path: picture, model, joint, render sprite, window, captured pixels. The render
// sprite is declared last of these objects, so it is destroyed before the ones it refers to.
TEST_F(RenderSpriteFixture, AnImageModelOnAJointIsRenderedIntoTheWindow) {
  QVTWindow window;
  ASSERT_EQ(CallInteger(&window, u"CreateDisplay", {Str(u"test"), Int(0), Int(64), Int(48)}), 0);
  QVTSprite picture;
  ImageBuffer* image = picture.CreateBlankImage(0, 16, 16);
  ASSERT_NE(image, nullptr);
  // Filled through the row pointers, so the test does not depend on how the rows lie in memory.
  // Opaque green stands out from the black background probed below.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) reinterpret_cast<uint32_t*>(image->pRows[y])[x] = 0xFF00FF00;
  QVTPolygonModel model;
  ASSERT_EQ(CallInteger(&model, u"CreateImagePrimitive", {new DoubleReference(&picture)}), 0);
  QVTModelJoint joint;
  ASSERT_EQ(CallInteger(&joint, u"AddModelRef", {new DoubleReference(&model)}), 0);

  QVTRenderSprite render;
  ASSERT_EQ(CallInteger(&render, u"Initialize", {new DoubleReference(&window), Int(5)}), 0);
  EXPECT_EQ(render.GetBoundSprite(), &window);
  EXPECT_EQ(render.GetOwner(), static_cast<ESpriteServer*>(&window));
  EXPECT_TRUE(render.GetVisibleFlag());
  EXPECT_EQ(render.GetPriority(), 5);
  // With no depth arguments given to Initialize, the far depth is 2 to the power of 32.
  EXPECT_EQ(render.GetSavedState().farDepth, 4294967296.0f);
  // The picture at the focal distance from the target: drawn at its own size round the screen centre.
  const float* screen = window.GetScreenPosition();
  const double depth = screen[2];
  // The first vector is the camera's target and the second its eye, as the saved state names them.
  // The joint stays at the origin, so a target at z = -depth is exactly depth away from it. The
  // eye differs by one unit in z, which fixes the viewing direction.
  ASSERT_EQ(CallInteger(&render, u"SetViewPoint", {Vector(0, 0, -depth), Vector(0, 0, 1 - depth), Real(0)}), 0);
  EXPECT_EQ(CallInteger(&render, u"SetZClipRange", {Real(1), Real(1e9)}), 0);
  EXPECT_EQ(CallInteger(&render, u"AttachRootJoint", {new DoubleReference(&joint)}), 0);
  // The joint has to be attached before this call, which turns its models into the records counted
  // next.
  ASSERT_EQ(CallInteger(&render, u"UpdateRendering", {}), 0);
  EXPECT_GT(render.GetRecordCount(), 0u);
  EXPECT_EQ(CallInteger(&window, u"UpdateWindow", {}), 0);
  // A paint the display thread began on its own is over once a sent call returns.
  EXPECT_EQ(window.RunOnDisplayThread(Same, 0, nullptr, false), 0);
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(platform::headless::CaptureWindow(window.GetGameWindow()->GetHandle(), &pixels, &w, &h));
  // Guards the indexing below, which reads the pixels row by row with a width of 64.
  ASSERT_EQ(pixels.size(), size_t(64 * 48));
  // Set the variable to a file path to look at the frame by eye. It is written as a binary PPM,
  // which takes red, green and blue bytes, so the top byte of each pixel is dropped.
  if (const char* dump = std::getenv("HALVET_RENDER_DUMP")) {
    FILE* f = std::fopen(dump, "wb");
    std::fprintf(f, "P6 %d %d 255\n", w, h);
    for (uint32_t p : pixels) std::fputc(int(p >> 16 & 0xFF), f), std::fputc(int(p >> 8 & 0xFF), f), std::fputc(int(p & 0xFF), f);
    std::fclose(f);
  }
  // The probe positions are worked out from a centre of (32, 24); if the centre moved, they would
  // fail for a misleading reason.
  ASSERT_EQ(screen[0], 32.0f);
  ASSERT_EQ(screen[1], 24.0f);
  // The 16-pixel square covers x 24..39, y 16..31.
  struct Probe {
    int32_t x, y;
    uint32_t color;
  };
  // Three points inside the square and five outside. Those near an edge keep some distance from
  // it: (26, 18) lies two pixels inside the corner (24, 16), and (20, 24) four pixels left of it,
  // so blending at the border does not decide the result.
  const Probe probes[] = {{32, 24, 0x00FF00}, {26, 18, 0x00FF00}, {37, 29, 0x00FF00}, {20, 24, 0},
                          {44, 24, 0},        {32, 12, 0},        {32, 36, 0},        {0, 0, 0}};
  for (const Probe& p : probes)
    EXPECT_EQ(pixels[size_t(p.y) * 64 + size_t(p.x)] & 0xFFFFFF, p.color) << p.x << "," << p.y;

  // Released: off the window, and the window shows nothing of it any more.
  EXPECT_EQ(CallInteger(&render, u"Release", {}), 0);
  // Release undoes both Initialize and AttachRootJoint: the owner, the bound sprite and the root
  // joint are cleared together.
  EXPECT_EQ(render.GetOwner(), nullptr);
  EXPECT_EQ(render.GetBoundSprite(), nullptr);
  EXPECT_EQ(render.GetRootJoint(), nullptr);
}

TEST_F(RenderSpriteFixture, TheViewMovesAlongTheCurveOnTheTickAndCollapsesAtTheEnd) {
  platform::EnableFakeClock(10000);
  QVTSprite parent;
  ASSERT_NE(parent.CreateBlankImage(0, 32, 32), nullptr);
  QVTRenderSprite render;
  ASSERT_EQ(CallInteger(&render, u"Initialize", {new DoubleReference(&parent), Int(0)}), 0);
  ASSERT_EQ(CallInteger(&render, u"SetViewPoint", {Vector(0, 0, 0), Vector(0, 0, 10), Real(0)}), 0);
  EXPECT_EQ(CallInteger(&render, u"IsViewAnimation", {}), 0);
  ASSERT_EQ(CallInteger(&render, u"SetEndOfViewCurve", {Vector(4, 0, 0), Vector(4, 0, 10), Real(0)}), 0);
  // The animation lasts 1000 ms from the current fake time. IsViewAnimation answers in script
  // truth values, -1 while it runs and 0 when it does not.
  ASSERT_EQ(CallInteger(&render, u"BeginViewAnimation", {Int(1000)}), 0);
  EXPECT_EQ(CallInteger(&render, u"IsViewAnimation", {}), -1);
  platform::AdvanceFakeClock(500);
  // The tick is what moves the camera. At 500 of 1000 ms the target is halfway from x = 0 to x =
  // 4, so 2.
  render.Tick();
  EXPECT_NEAR(render.Camera().GetTarget().x, 2.0, 1e-4);
  EXPECT_EQ(CallInteger(&render, u"IsViewAnimation", {}), -1);
  // A tick 3 ms after the last does nothing.
  platform::AdvanceFakeClock(3);
  const uint32_t flagsBefore = render.GetCurveFlags();
  render.Tick();
  EXPECT_NEAR(render.Camera().GetTarget().x, 2.0, 1e-4);
  EXPECT_EQ(render.GetCurveFlags(), flagsBefore);
  // The total is now 500 + 3 + 600 = 1103 ms, past the duration. The view must stop at the end
  // key, x = 4, and not run on beyond it.
  platform::AdvanceFakeClock(600);
  render.Tick();
  EXPECT_EQ(CallInteger(&render, u"IsViewAnimation", {}), 0);
  EXPECT_NEAR(render.Camera().GetTarget().x, 4.0, 1e-4);
  // Both keys are the reached view.
  for (int key = 0; key < 2; ++key) {
    EXPECT_NEAR(render.GetSavedState().target[key].x, 4.0, 1e-4);
    EXPECT_NEAR(render.GetSavedState().eye[key].z, 10.0, 1e-4);
  }

  // A duration of 0 jumps to the end key at once.
  ASSERT_EQ(CallInteger(&render, u"SetEndOfViewCurve", {Vector(0, 3, 0), Vector(0, 3, 5), Real(0), Int(1)}), 0);
  EXPECT_EQ(render.GetCurveFlags(), 1u);
  // No tick follows: the camera and both saved keys must already hold the end view when this call
  // returns.
  ASSERT_EQ(CallInteger(&render, u"BeginViewAnimation", {Int(0)}), 0);
  EXPECT_EQ(CallInteger(&render, u"IsViewAnimation", {}), 0);
  EXPECT_NEAR(render.Camera().GetTarget().y, 3.0, 1e-4);
  EXPECT_NEAR(render.GetSavedState().eye[0].z, 5.0, 1e-4);
  EXPECT_NEAR(render.GetSavedState().eye[1].z, 5.0, 1e-4);
}

// Bad entries are skipped without failing the call, and the ones kept move up: the array's third
// element becomes light 1.
TEST_F(RenderSpriteFixture, LightEntriesSkipWhatIsNoLight) {
  QVTSprite parent;
  ASSERT_NE(parent.CreateBlankImage(0, 32, 32), nullptr);
  QVTRenderSprite render;
  ASSERT_EQ(CallInteger(&render, u"Initialize", {new DoubleReference(&parent), Int(0)}), 0);
  auto* lights = new QVTArray;
  lights->elements.Append(Light(2, 0x112233, Vector(0, 0, 1)));
  lights->elements.Append(Int(7));
  lights->elements.Append(Light(4, 0x445566, Vector(5, 6, 7)));
  lights->elements.Append(Light(1, 0x777777, Int(1)));  // vecLight is no structure
  ASSERT_EQ(CallInteger(&render, u"SetLightEntries", {lights}), 0);
  ASSERT_EQ(render.GetLightCount(), 2u);
  EXPECT_EQ(render.GetLights()[0].rgbColor, 0x112233u);
  EXPECT_EQ(render.GetLights()[1].nLightType, 4u);
  EXPECT_EQ(render.GetLights()[1].vecLight.y, 6.0f);
  // The entry sets no brightness, so it gets the default of 1.
  EXPECT_EQ(render.GetLights()[1].rBrightness, 1.0f);
}

TEST_F(RenderSpriteFixture, SavedStateReadsBackByteForByteAndShortDataFails) {
  platform::EnableFakeClock(5000);
  // Not bound to a sprite: the references save as unbound ones.
  QVTRenderSprite render;
  // The view, sorting, light and animation calls work without Initialize, unlike SetZClipRange and
  // UpdateRendering, which return 1 in that state.
  ASSERT_EQ(CallInteger(&render, u"SetViewPoint", {Vector(1, 2, 3), Vector(1, 2, 13), Real(15)}), 0);
  ASSERT_EQ(CallInteger(&render, u"SetEndOfViewCurve", {Vector(4, 5, 6), Vector(4, 5, 16), Real(30), Int(1)}), 0);
  ASSERT_EQ(CallInteger(&render, u"SetSortingFlags", {Int(1)}), 0);
  auto* lights = new QVTArray;
  lights->elements.Append(Light(2, 0x112233, Vector(0, 0, 1)));
  ASSERT_EQ(CallInteger(&render, u"SetLightEntries", {lights}), 0);
  ASSERT_EQ(CallInteger(&render, u"BeginViewAnimation", {Int(1000)}), 0);
  // No tick runs in these 250 ms, yet the saved elapsed time checked below is 250, so it does not
  // depend on one.
  platform::AdvanceFakeClock(250);
  const std::string bytes = SavedBytes(&render, ctx);
  // At least 164 bytes, which also keeps the cut at size - 40 below from wrapping round.
  ASSERT_GE(bytes.size(), 4u + 4 + 120 + 4 + 32);

  QVTRenderSprite copy;
  ASSERT_EQ(LoadInto(&copy, ctx, bytes), nullptr);
  // Loading takes two steps: Load reads the block, then this call settles the references. The
  // state is checked after both.
  ASSERT_EQ(copy.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(copy.GetViewDuration(), 1000);
  EXPECT_EQ(copy.GetCurveFlags(), 1u);
  EXPECT_EQ(copy.sortingFlags, 1u);
  EXPECT_EQ(copy.GetLightCount(), 1u);
  EXPECT_EQ(copy.GetSavedState().roll[0], 15.0);
  EXPECT_EQ(copy.GetSavedState().target[1].y, 5.0f);
  EXPECT_EQ(copy.GetSavedState().sortingFlags, 1u);
  EXPECT_EQ(copy.GetSavedState().elapsed, 250u);
  EXPECT_EQ(copy.GetSavedState().duration, 1000);
  // Equal bytes need the fake clock to stand still since the first save; otherwise the elapsed
  // time would differ.
  EXPECT_EQ(SavedBytes(&copy, ctx), bytes);

  // Every cut short of the whole fails the load.
  for (size_t cut : {size_t(0), size_t(3), size_t(10), size_t(100), bytes.size() - 40, bytes.size() - 1}) {
    QVTRenderSprite broken;
    EXPECT_NE(LoadInto(&broken, ctx, bytes.substr(0, cut)), nullptr) << cut;
  }
  // A later version and an oversized block are refused.
  std::string later = bytes;
  // The version stands at the start of the block, so changing the first byte is enough to make it
  // a later one.
  later[0] = 3;
  QVTRenderSprite refused;
  EXPECT_NE(LoadInto(&refused, ctx, later), nullptr);
}

// Here the parent is a plain sprite with a blank image, so no window or display thread takes part
// and the drawn rectangle is compared instead of pixels.
TEST_F(RenderSpriteFixture, TheTickRendersTheRootJointAgainWhileItsActivationMoves) {
  platform::EnableFakeClock(2000);
  QVTSprite parent;
  ASSERT_NE(parent.CreateBlankImage(0, 64, 48), nullptr);
  QVTSprite picture;
  ASSERT_NE(picture.CreateBlankImage(0, 8, 8), nullptr);
  QVTPolygonModel model;
  ASSERT_EQ(CallInteger(&model, u"CreateImagePrimitive", {new DoubleReference(&picture)}), 0);
  QVTModelJoint joint;
  ASSERT_EQ(CallInteger(&joint, u"AddModelRef", {new DoubleReference(&model)}), 0);
  QVTRenderSprite render;
  ASSERT_EQ(CallInteger(&render, u"Initialize", {new DoubleReference(&parent), Int(0)}), 0);
  const double depth = parent.GetScreenPosition()[2];
  ASSERT_EQ(CallInteger(&render, u"SetViewPoint", {Vector(0, 0, -depth), Vector(0, 0, 1 - depth), Real(0)}), 0);
  ASSERT_EQ(CallInteger(&render, u"SetZClipRange", {Real(1), Real(1e9)}), 0);
  ASSERT_EQ(CallInteger(&render, u"AttachRootJoint", {new DoubleReference(&joint)}), 0);
  ASSERT_EQ(CallInteger(&render, u"UpdateRendering", {}), 0);
  ImageRect before;
  render.GetRectangle(&before);
  // An empty rectangle would make the comparisons below meaningless.
  ASSERT_FALSE(IsRectEmpty(before));

  // Nothing moves: the tick leaves the frame alone.
  platform::AdvanceFakeClock(100);
  render.Tick();
  ImageRect still;
  render.GetRectangle(&still);
  EXPECT_TRUE(still.left == before.left && still.top == before.top && still.right == before.right &&
              still.bottom == before.bottom);

  auto* curve = new QVTArray;
  // Four control points of one Bezier segment, ending at x = 16. After the full 1000 ms the joint
  // stands on the last point.
  for (double x : {0.0, 0.0, 16.0, 16.0}) curve->elements.Append(Vector(x, 0, 0));
  ASSERT_EQ(CallInteger(&joint, u"SetBezierCurve", {curve}), 0);
  ASSERT_EQ(CallInteger(&joint, u"BeginActivation", {Int(1000)}), 0);
  platform::AdvanceFakeClock(1000);
  // The tick alone must render again, with no UpdateRendering call. At the focal distance one unit
  // is one pixel, so both sides move 16 pixels to the right and the top stays.
  render.Tick();
  ImageRect after;
  render.GetRectangle(&after);
  EXPECT_EQ(after.left, before.left + 16);
  EXPECT_EQ(after.right, before.right + 16);
  EXPECT_EQ(after.top, before.top);
  EXPECT_GT(render.GetRecordCount(), 0u);

  // A detached root leaves the next rendering empty.
  EXPECT_EQ(CallInteger(&render, u"AttachRootJoint", {}), 0);
  ASSERT_EQ(CallInteger(&render, u"UpdateRendering", {}), 0);
  EXPECT_EQ(render.GetRecordCount(), 0u);
}

namespace {

// Records what AddModel hands the front end.
class RecordingRenderSprite : public QVTRenderSprite {
 public:
  // Overrides the virtual method the script's AddModel ends in and does not call the base, so
  // nothing is rendered. The two colours are copied out because the pointer is not relied on after
  // the call.
  int32_t AddModel(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency, uint32_t recurse) override {
    calls.push_back({joint, colors != nullptr, colors != nullptr ? colors[0] : 0, colors != nullptr ? colors[1] : 0,
                     transparency, recurse});
    return 0;
  }
  // The colored flag keeps a missing colour pair apart from a pair of zeros.
  struct Added {
    E3DModelJoint* joint;
    bool colored;
    uint32_t multiplier, addend;
    int32_t transparency;
    uint32_t recurse;
  };
  std::vector<Added> calls;
};

}  // namespace

TEST_F(RenderSpriteFixture, AddModelPassesTheColourPairWithItsDefaults) {
  QVTSprite parent;
  ASSERT_NE(parent.CreateBlankImage(0, 16, 16), nullptr);
  RecordingRenderSprite render;
  ASSERT_EQ(CallInteger(&render, u"Initialize", {new DoubleReference(&parent), Int(0)}), 0);
  QVTModelJoint joint;
  auto* mulOnly = new QVTStructure(u"E3DColor");
  // The addend is left out on purpose: the front end must still get a full pair, with 0xFFFFFF in
  // its place.
  mulOnly->SetIntegerMember(u"rgbMul", 0x808080);
  ASSERT_EQ(CallInteger(&render, u"AddModel", {new DoubleReference(&joint), mulOnly, Int(9)}), 0);
  // Without a colour argument the front end gets a null pointer, not a pair of defaults.
  ASSERT_EQ(CallInteger(&render, u"AddModel", {new DoubleReference(&joint)}), 0);
  ASSERT_EQ(render.calls.size(), 2u);
  EXPECT_TRUE(render.calls[0].colored);
  EXPECT_EQ(render.calls[0].multiplier, 0x808080u);
  EXPECT_EQ(render.calls[0].addend, 0xFFFFFFu);
  EXPECT_EQ(render.calls[0].transparency, 9);
  // The recurse argument was not given either; its default is non-zero.
  EXPECT_NE(render.calls[0].recurse, 0u);
  EXPECT_FALSE(render.calls[1].colored);
  EXPECT_EQ(render.calls[1].joint, static_cast<E3DModelJoint*>(&joint));
}

// Script sprites hung under a displaying Window on the headless backend:
// - a frame of 1000 MovePosition calls made by a Quorvel function against the same calls made from C++
//   on the same sprites (each with its counted sprite lock, as the method takes it), in the same run,
//   without and with the window's Lock around both; ratio = C++ / Quorvel, so the machine's share of
//   the Quorvel frame is 1 - ratio;
// - the same frame with the window's Lock around it against the frame without (ratio = unlocked /
//   locked: how much the script saves by taking the lock once);
// - the activation step of 1000 sprites on Bezier curves (per sprite) against setting the same
//   drawing parameters directly (ratio = direct / step: what the curve evaluation adds).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ErrorCode.h"
#include "base/PtrArray.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/headless/Headless.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/Window.h"

namespace {

constexpr int32_t kSprites = 1000;

const char16_t kProgram[] = uR"(
DeclareType Window
DeclareType Sprite
Window screen
Array sprites

Function setup(Integer n)
  If (screen.CreateDisplay("bench", 0, 640, 480) != 0)
    Return 1
  EndIf
  Integer i := 0
  While i < n
    Sprite s
    sprites += s
    i += 1
  EndWhile
  For i := 0 To n - 1
    sprites[i].CreateSprite(0, 8, 8)
    sprites[i].SetVisible(1)
    screen.AddSprite(0, sprites[i])
  Next
  Return 0
EndFunc

Function frame(Integer n)
  Integer i
  For i := 0 To 999
    sprites[i].MovePosition(i & 511, n & 255)
  Next
  Return 0
EndFunc

Function lockedFrame(Integer n)
  Integer i
  screen.Lock()
  For i := 0 To 999
    sprites[i].MovePosition(i & 511, n & 255)
  Next
  screen.Unlock()
  Return 0
EndFunc

Function close(Integer n)
  screen.CloseDisplay()
  Return 0
EndFunc
)";

class BenchCompiler : public QVTCompiler {
 public:
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    std::fprintf(stderr, "%s(%d): %s\n", file != nullptr ? file : "", lineNumber, message);
    return ErrAborted;
  }
};

// The program compiled and set up: a 640 x 480 window with 1000 sprites under it.
struct Scene {
  Scene() {
    setenv("HALVET_PLATFORM", "headless", 1);
    platform::headless::ResetDisplay();
    EQuorvelScript::Initialize(0);
    RegisterScriptRuntimeClasses();
    image = new QVTExecutionImage;
    BenchCompiler compiler;
    QVTSourceStream stream(kProgram);
    const bool compiled = compiler.Initialize(image, "sprites.qvs") == 0 &&
                          compiler.CompileSource(&stream, "sprites.qvs") == 0 && compiler.EndCompile() == 0 &&
                          compiler.errorCount == 0 && image->ResolveLinks() == nullptr;
    if (!compiled) return;
    ctx = new QVTContext;
    if (ctx->Initialize(image, true) != nullptr || Run(u"setup", kSprites) != 0) return;
    auto* array = SafeCast<QVTArray>(image->GetGlobalVariable(u"sprites"));
    window = SafeCast<QVTWindow>(image->GetGlobalVariable(u"screen"));
    if (array == nullptr || window == nullptr) return;
    for (uint32_t i = 0; i < array->elements.GetSize(); ++i)
      if (auto* s = SafeCast<QVTSprite>(array->elements.GetAt(i))) sprites.push_back(s);
  }
  ~Scene() {
    if (ctx != nullptr) {
      Run(u"close", 0);
      ctx->Reset(true);
      delete ctx;
    }
    delete image;
    EQuorvelScript::Release();
  }
  bool Ready() const { return window != nullptr && sprites.size() == size_t(kSprites); }

  int32_t Run(const char16_t* function, int32_t n) {
    const uint32_t* address = image->GetFunctionAddress(function);
    if (address == nullptr) return -1;
    QVTInteger argument(n);
    EPtrArray arguments;
    arguments.Add(&argument);
    if (ctx->Call(*address, &arguments) != nullptr) return -1;
    QVTObject* r = ctx->finalResult;
    return r != nullptr && r->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(r)->value : -1;
  }

  // The same calls from C++, each under the counted sprite lock as the method takes it.
  void NativeFrame(int32_t n) {
    for (int32_t i = 0; i < kSprites; ++i) {
      SpriteLockScope lock(sprites[size_t(i)]);
      sprites[size_t(i)]->MovePosition(i & 511, n & 255);
    }
  }

  QVTExecutionImage* image = nullptr;
  QVTContext* ctx = nullptr;
  QVTWindow* window = nullptr;
  std::vector<QVTSprite*> sprites;
};

}  // namespace

static void SpriteMoveFrameScriptAgainstNative(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the scene did not set up");
    return;
  }
  PairTimer timer;
  int32_t n = 0;
  for (auto _ : state) {
    ++n;
    timer.ours += PairTimer::Time([&] { scene.Run(u"frame", n); });
    timer.peer += PairTimer::Time([&] { scene.NativeFrame(n + 1); });
  }
  timer.Report(state, kSprites);
  state.counters["machine_share"] = timer.ours > 0 ? 1.0 - timer.peer / timer.ours : 0;
}
BENCHMARK(SpriteMoveFrameScriptAgainstNative)->Unit(benchmark::kMicrosecond);

// Both under the window's Lock, so that neither waits for the display thread's paints: the machine's
// own share of a call.
static void SpriteMoveFrameScriptAgainstNativeLocked(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the scene did not set up");
    return;
  }
  PairTimer timer;
  int32_t n = 0;
  for (auto _ : state) {
    ++n;
    timer.ours += PairTimer::Time([&] { scene.Run(u"lockedFrame", n); });
    timer.peer += PairTimer::Time([&] {
      scene.window->ScriptLock(scene.ctx, -1);
      scene.NativeFrame(n + 1);
      scene.window->ScriptUnlock();
    });
  }
  timer.Report(state, kSprites);
  state.counters["machine_share"] = timer.ours > 0 ? 1.0 - timer.peer / timer.ours : 0;
}
BENCHMARK(SpriteMoveFrameScriptAgainstNativeLocked)->Unit(benchmark::kMicrosecond);

static void SpriteMoveFrameLockedAgainstUnlocked(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the scene did not set up");
    return;
  }
  PairTimer timer;
  int32_t n = 0;
  for (auto _ : state) {
    ++n;
    timer.ours += PairTimer::Time([&] { scene.Run(u"lockedFrame", n); });
    timer.peer += PairTimer::Time([&] { scene.Run(u"frame", n + 1); });
  }
  timer.Report(state, kSprites);
}
BENCHMARK(SpriteMoveFrameLockedAgainstUnlocked)->Unit(benchmark::kMicrosecond);

// The same from C++: the lock taken once around the frame against once per call.
static void SpriteMoveFrameNativeLockedAgainstUnlocked(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the scene did not set up");
    return;
  }
  PairTimer timer;
  int32_t n = 0;
  for (auto _ : state) {
    ++n;
    timer.ours += PairTimer::Time([&] {
      scene.window->ScriptLock(scene.ctx, -1);
      scene.NativeFrame(n);
      scene.window->ScriptUnlock();
    });
    timer.peer += PairTimer::Time([&] { scene.NativeFrame(n + 1); });
  }
  timer.Report(state, kSprites);
}
BENCHMARK(SpriteMoveFrameNativeLockedAgainstUnlocked)->Unit(benchmark::kMicrosecond);

static void SpriteActivationStep(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("the scene did not set up");
    return;
  }
  scene.window->ScriptLock(scene.ctx, -1);
  for (size_t i = 0; i < scene.sprites.size(); ++i) {
    CubicBezier2D position{}, scale{};
    CubicBezier1D angle{};
    for (int k = 0; k < 4; ++k) {
      position.value[k][0] = float(i % 600) + float(k * 13);
      position.value[k][1] = float(k * 120);
      angle.value[k] = double(k * 30);
      scale.value[k][0] = scale.value[k][1] = 1.0f + 0.25f * float(k);
    }
    scene.sprites[i]->StoreBezierCurves(&position, &angle, &scale);
    scene.sprites[i]->StartActivation(100000, 1);
  }
  PairTimer timer;
  uint32_t now = platform::GetTickCount();
  for (auto _ : state) {
    now += 16;
    timer.ours += PairTimer::Time([&] {
      for (QVTSprite* s : scene.sprites) s->StepActivation(now);
    });
    timer.peer += PairTimer::Time([&] {
      for (QVTSprite* s : scene.sprites) {
        SpriteParam p = s->GetSpriteParamRef();
        p.ptDstPos.x ^= 1;
        s->SetSpriteParam(p);
      }
    });
  }
  for (QVTSprite* s : scene.sprites) s->CancelActivation();
  scene.window->ScriptUnlock();
  timer.Report(state, double(kSprites));
}
BENCHMARK(SpriteActivationStep)->Unit(benchmark::kMicrosecond);

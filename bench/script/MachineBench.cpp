// The script machine on emitted programs, beside the same programs in Lua 5.4 run in this process:
// an integer loop (instructions per second) and a recursive function (calls per second).
#include <lua.hpp>

#include <cstring>

#include "bench/BenchSupport.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// The few instructions the programs need, written as the compiler writes them.
class Emitter {
 public:
  // The emitter borrows the image; whoever made the image deletes it, as Machine does.
  explicit Emitter(QVTExecutionImage* image) : image_(image) {}
  uint32_t Here() const { return image_->GetEmitPosition(); }
  void Byte(uint8_t b) { image_->EmitByte(b); }
  void Word(uint32_t v) { image_->EmitUInt32(v); }
  void Text(const char16_t* s) { image_->EmitString(QVTWideString(s)); }
  void Const(const char16_t* s) { image_->EmitConstStringRef(QVTWideString(s)); }
  void Int(int32_t v) { Byte(2), Byte(0), Byte(4), Word(uint32_t(v)); }
  void Var(const char16_t* name) { Byte(2), Byte(1), Byte(6), Text(name); }
  void NewInt(const char16_t* name) { Byte(0), Byte(1), Byte(4), Text(name); }
  void Store(uint8_t op) { Byte(3), Byte(op); }
  void Free() { Byte(1); }
  void Op(uint8_t op) { Byte(12), Byte(op); }
  void Cmp(uint8_t op) { Byte(14), Byte(op); }
  // The count word is 1 or 0 and a parameter name follows only a 1, so the two tests of parameter
  // must agree.
  void Enter(const char16_t* scope, const char16_t* parameter) {
    Byte(4), Text(scope), Word(parameter != nullptr ? 1 : 0);
    if (parameter != nullptr) Byte(4), Text(parameter);
  }
  // Returns the position of the offset to patch.
  uint32_t JumpIf(uint8_t sense) {
    Byte(7), Byte(sense);
    uint32_t at = Here();
    // The zero only reserves four bytes; the caller keeps the returned position and hands it to
    // Patch once the target is known.
    Word(0);
    return at;
  }
  uint32_t Jump() {
    Byte(6);
    uint32_t at = Here();
    Word(0);
    return at;
  }
  void Call(const char16_t* name, uint32_t count) { Byte(8), Byte(1), Word(count), Const(name); }
  void Ret() { Byte(9), Byte(0); }
  // The entry point is the current emit position, so this must come right before the function's
  // Enter.
  void Function(const char16_t* name) { image_->AddFunction(name, Here()); }
  // Only records the pair; the code bytes change in Commit, so targets may lie before or after the
  // jump.
  void Patch(uint32_t at, uint32_t target) { patches_[count_++] = {at, target}; }
  void Commit() {
    uint8_t* code = image_->CommitCode();
    for (uint32_t i = 0; i < count_; ++i) {
      // Offsets count from the end of the four-byte operand. With the operand at 100 and the
      // target at 130 the offset is 26; a backward jump to 60 gives -44, which unsigned
      // wrap-around stores as the right two's complement bits.
      uint32_t offset = patches_[i].target - (patches_[i].at + 4);
      std::memcpy(code + patches_[i].at, &offset, 4);
    }
    // Links are resolved only after both functions are emitted and every offset is written.
    image_->ResolveLinks();
  }

 private:
  QVTExecutionImage* image_;
  // Patch does not check the bound: the two programs use three entries, and one needing more than
  // 16 must enlarge the array.
  struct {
    uint32_t at, target;
  } patches_[16];
  uint32_t count_ = 0;
};

// loop(n): i := 0; s := 0; while i < n { s += i; i += 1 }; return s
// fib(n): n < 2 ? n : fib(n - 1) + fib(n - 2)
void EmitPrograms(QVTExecutionImage* image) {
  Emitter e(image);
  e.Function(u"loop");
  e.Enter(u"loop", u"n");
  e.NewInt(u"i");
  e.NewInt(u"s");
  uint32_t top = e.Here();
  // Comparison 2 is "less than", and JumpIf(0) leaves when it is false, so loop(0) skips the body
  // and returns s untouched.
  e.Var(u"i"), e.Var(u"n"), e.Cmp(2);
  uint32_t exit = e.JumpIf(0);
  // Each addition is four instructions: two loads, the store with operator 0 (add) and the free.
  // The benchmark's count of 13 relies on this.
  e.Var(u"s"), e.Var(u"i"), e.Store(0), e.Free();
  e.Var(u"i"), e.Int(1), e.Store(0), e.Free();
  e.Patch(e.Jump(), top);
  // Taken after the backward jump is emitted, so the exit lands just past it, on the load of s.
  e.Patch(exit, e.Here());
  e.Var(u"s"), e.Ret();

  e.Function(u"fib");
  e.Enter(u"fib", u"n");
  e.Var(u"n"), e.Int(2), e.Cmp(2);
  uint32_t recurse = e.JumpIf(0);
  e.Var(u"n"), e.Ret();
  e.Patch(recurse, e.Here());
  // The first call's result stays on the stack while the second call runs; Op(0) then adds the
  // two. Op(1) is the subtraction.
  e.Var(u"n"), e.Int(1), e.Op(1), e.Call(u"fib", 1);
  e.Var(u"n"), e.Int(2), e.Op(1), e.Call(u"fib", 1);
  e.Op(0), e.Ret();
  e.Commit();
}

const char kLuaPrograms[] =
    "function loop(n) local i, s = 0, 0 while i < n do s = s + i; i = i + 1 end return s end\n"
    "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n";

struct Machine {
  Machine() {
    // The runtime comes up before any image or context is made, and the destructor releases it
    // last.
    EQuorvelScript::Initialize(0);
    image = new QVTExecutionImage;
    ctx = new QVTContext;
    EmitPrograms(image);
    // The image must be complete, with its offsets patched and links resolved, before the context
    // takes it.
    ctx->Initialize(image, true);
    lua = luaL_newstate();
    luaL_openlibs(lua);
    luaL_dostring(lua, kLuaPrograms);
  }
  ~Machine() {
    lua_close(lua);
    // The context goes before the image it was initialized with.
    ctx->Reset(true);
    delete ctx;
    delete image;
    EQuorvelScript::Release();
  }
  // Returns -1 when the call reports an error or leaves no Integer. Both programs give results of
  // 0 or more for the n used here, so -1 cannot pass for a real one. The function must be one
  // EmitPrograms added, as its address is dereferenced unchecked.
  int32_t Run(const char16_t* function, int32_t n) {
    QVTInteger argument(n);
    EPtrArray arguments;
    arguments.Add(&argument);
    if (ctx->Call(*image->GetFunctionAddress(function), &arguments) != nullptr) return -1;
    QVTObject* r = ctx->finalResult;
    return r != nullptr && r->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(r)->value : -1;
  }
  int64_t RunLua(const char* function, int32_t n) {
    lua_getglobal(lua, function);
    lua_pushinteger(lua, n);
    lua_call(lua, 1, 1);
    int64_t r = lua_tointeger(lua, -1);
    // Popping the result keeps the Lua stack level over any number of runs.
    lua_pop(lua, 1);
    return r;
  }

  QVTExecutionImage* image;
  QVTContext* ctx;
  lua_State* lua;
};

void IntegerLoop(benchmark::State& state) {
  Machine m;
  // The sum is n(n - 1)/2, here 1249975000. The largest n that fits is 65536; beyond it the 32-bit
  // result would part from Lua's 64-bit one.
  const int32_t n = 50000;  // the sum stays within 32 bits
  // Instructions per iteration of the loop: the test (4), the two additions (4 + 4) and the jump.
  const double instructionsPerIteration = 13;
  PairTimer timer;
  int64_t check = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] { check += m.Run(u"loop", n); });
    timer.peer += PairTimer::Time([&] { check -= m.RunLua("loop", n); });
  }
  // Each iteration adds our result and subtracts Lua's, so agreeing runs leave zero.
  if (check != 0) state.SkipWithError("the programs disagree");
  timer.Report(state, n);
  // The timer holds nanoseconds summed over all iterations, hence the factor 1e-9.
  state.counters["instructions_per_s"] = double(state.iterations()) * n * instructionsPerIteration / (timer.ours * 1e-9);
}
BENCHMARK(IntegerLoop)->Unit(benchmark::kMillisecond);

void RecursiveCalls(benchmark::State& state) {
  Machine m;
  const int32_t n = 20;
  // A call costs itself plus the calls for n - 1 and n - 2, which makes 2 * fib(21) - 1 = 2 *
  // 10946 - 1. Changing n means changing this too.
  const double calls = 21891;  // calls of fib(20)
  PairTimer timer;
  int64_t check = 0;
  for (auto _ : state) {
    timer.ours += PairTimer::Time([&] { check += m.Run(u"fib", n); });
    timer.peer += PairTimer::Time([&] { check -= m.RunLua("fib", n); });
  }
  if (check != 0) state.SkipWithError("the programs disagree");
  timer.Report(state, calls);
  state.counters["calls_per_s"] = double(state.iterations()) * calls / (timer.ours * 1e-9);
}
BENCHMARK(RecursiveCalls)->Unit(benchmark::kMillisecond);

}  // namespace

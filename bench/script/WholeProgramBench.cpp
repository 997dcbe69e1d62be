// Whole Quorvel programs compiled from source and run on the machine, beside the same algorithms in
// Lua 5.4 in this process (bench/script/whole/programs.qvs and programs.lua). Only the runs are
// timed; each pair must return the same check value.
#include <lua.hpp>

#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"

namespace {

std::string ReadWholeFile(const char* name) {
  std::string text;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

class BenchCompiler : public QVTCompiler {
 public:
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    std::fprintf(stderr, "%s(%d): %s\n", file != nullptr ? file : "", lineNumber, message);
    return ErrAborted;
  }
};

// Both runtimes with the programs loaded; null members when loading failed.
struct Programs {
  Programs() {
    EQuorvelScript::Initialize(0);
    const std::string folder = std::string(HALVET_SOURCE_DIR) + "/bench/script/whole/";
    // The source is ASCII: each byte is one UTF-16 unit.
    const std::string source = ReadWholeFile((folder + "programs.qvs").c_str());
    std::u16string units(source.begin(), source.end());
    image = new QVTExecutionImage;
    BenchCompiler compiler;
    QVTSourceStream stream(units.c_str());
    bool compiled = !source.empty() && compiler.Initialize(image, "programs.qvs") == 0 &&
                    compiler.CompileSource(&stream, "programs.qvs") == 0 && compiler.EndCompile() == 0 &&
                    compiler.errorCount == 0 && image->ResolveLinks() == nullptr;
    if (compiled) {
      ctx = new QVTContext;
      if (ctx->Initialize(image, true) != nullptr) {
        delete ctx;
        ctx = nullptr;
      }
    }
    lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_dofile(lua, (folder + "programs.lua").c_str()) != LUA_OK) {
      std::fprintf(stderr, "%s\n", lua_tostring(lua, -1));
      lua_close(lua);
      lua = nullptr;
    }
  }
  ~Programs() {
    if (lua != nullptr) lua_close(lua);
    if (ctx != nullptr) {
      ctx->Reset(true);
      delete ctx;
    }
    delete image;
    EQuorvelScript::Release();
  }
  bool Ready() const { return ctx != nullptr && lua != nullptr; }

  // The function's Integer result; INT64_MIN when the run fails.
  int64_t Run(const char16_t* function, int32_t n) {
    const uint32_t* address = image->GetFunctionAddress(function);
    if (address == nullptr) return INT64_MIN;
    QVTInteger argument(n);
    EPtrArray arguments;
    arguments.Add(&argument);
    if (const char* error = ctx->Call(*address, &arguments)) {
      std::fprintf(stderr, "%s\n", GetErrorMessage(EErrorCode(error)));
      return INT64_MIN;
    }
    QVTObject* r = ctx->finalResult;
    return r != nullptr && r->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(r)->value : INT64_MIN;
  }
  int64_t RunLua(const char* function, int32_t n) {
    lua_getglobal(lua, function);
    lua_pushinteger(lua, n);
    if (lua_pcall(lua, 1, 1, 0) != LUA_OK) {
      lua_pop(lua, 1);
      return INT64_MIN + 1;
    }
    int64_t r = lua_tointeger(lua, -1);
    lua_pop(lua, 1);
    return r;
  }

  QVTExecutionImage* image = nullptr;
  QVTContext* ctx = nullptr;
  lua_State* lua = nullptr;
};

// Runs one program pair; `units` is the amount of work per run for the per-unit times.
void RunPair(benchmark::State& state, const char16_t* function, const char* luaFunction, int32_t n,
             double units) {
  Programs p;
  if (!p.Ready()) {
    state.SkipWithError("the programs did not load");
    return;
  }
  PairTimer timer;
  bool same = true;
  for (auto _ : state) {
    int64_t ours = 0, peer = 0;
    timer.ours += PairTimer::Time([&] { ours = p.Run(function, n); });
    timer.peer += PairTimer::Time([&] { peer = p.RunLua(luaFunction, n); });
    same = same && ours == peer;
  }
  if (!same) state.SkipWithError("the programs disagree");
  timer.Report(state, units);
}

void Fib27(benchmark::State& state) { RunPair(state, u"fib", "fib", 27, 1); }
void CountTo10M(benchmark::State& state) { RunPair(state, u"count", "count", 10000000, 1); }
void Build100kPieceString(benchmark::State& state) { RunPair(state, u"build", "build", 100000, 1); }
void FillAndSum1MArray(benchmark::State& state) { RunPair(state, u"fillSum", "fillSum", 1000000, 1); }
void Hash100kInsertsAndLookups(benchmark::State& state) { RunPair(state, u"hashes", "hashes", 100000, 1); }
void MillionMethodCalls(benchmark::State& state) { RunPair(state, u"methods", "methods", 1000000, 1); }
void Throw100kCaught(benchmark::State& state) { RunPair(state, u"throws", "throws", 100000, 1); }

BENCHMARK(Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(CountTo10M)->Unit(benchmark::kMillisecond);
BENCHMARK(Build100kPieceString)->Unit(benchmark::kMillisecond);
BENCHMARK(FillAndSum1MArray)->Unit(benchmark::kMillisecond);
BENCHMARK(Hash100kInsertsAndLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(MillionMethodCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(Throw100kCaught)->Unit(benchmark::kMillisecond);

}  // namespace

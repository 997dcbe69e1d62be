// A plug-in's plain export called with marshalled arguments (an Integer, a Real, an Integer variable
// by reference and a String buffer), beside Lua 5.4 calling a C function with the same four values.
#include <lua.hpp>

#include <cstring>

#include "bench/BenchSupport.h"
#include "script/machine/Context.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// With the arguments used below the result is 5 + 2 + 19 = 26: the Real 2.5 is truncated and the
// text has 19 characters.
extern "C" int32_t Mix(int32_t a, double b, int32_t* variable, char* text) {
  *variable += 1;
  return a + int32_t(b) + int32_t(std::strlen(text));
}

// Lua passes the integer by value, so v is added to the result instead of being changed in place.
int LuaMix(lua_State* lua) {
  int64_t a = lua_tointeger(lua, 1);
  double b = lua_tonumber(lua, 2);
  int64_t v = lua_tointeger(lua, 3);
  size_t n = 0;
  lua_tolstring(lua, 4, &n);
  lua_pushinteger(lua, a + int64_t(b) + int64_t(n) + v);
  return 1;
}

void BM_PluginExportCall(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  {
    // The inner block destroys the context and both variables before the runtime is released.
    QVTContext ctx;
    QVTInteger variable(0);
    QVTString text;
    text.text = "the quick brown fox";
    lua_State* lua = luaL_newstate();
    lua_pushcfunction(lua, LuaMix);
    lua_setglobal(lua, "mix");
    int64_t luaVariable = 0;
    PairTimer timer;
    for (auto _ : state) {
      timer.ours += PairTimer::Time([&] {
        // The arguments must be added in the order of Mix's parameters, since the function is
        // passed on as an untyped pointer.
        QVTElementArray& args = ctx.transfer.elements;
        args.Add(ctx.NewIntegerObject(5));
        QVTObject* real = ctx.NewObject(qvtObjectReal);
        static_cast<QVTReal*>(real)->value = 2.5;
        args.Add(real);
        args.Add(ctx.NewReferenceTo(&variable));
        args.Add(ctx.NewReferenceTo(&text));
        CallPluginFunction(&ctx, reinterpret_cast<void*>(Mix), "Mix");
        // The result is popped and deleted in each iteration, so the context's stack does not
        // grow. The cast to Integer rests on Mix returning int32_t.
        QVTObject* result = ctx.PopObject();
        benchmark::DoNotOptimize(static_cast<QVTInteger*>(result)->value);
        ctx.DeleteObject(result);
      });
      timer.peer += PairTimer::Time([&] {
        lua_getglobal(lua, "mix");
        lua_pushinteger(lua, 5);
        lua_pushnumber(lua, 2.5);
        lua_pushinteger(lua, luaVariable);
        lua_pushstring(lua, "the quick brown fox");
        lua_call(lua, 4, 1);
        // The result feeds the next call, and the mask keeps it below 256: it runs 26, 52 and so
        // on to 234, then 260 becomes 4.
        luaVariable = lua_tointeger(lua, -1) & 0xFF;
        lua_pop(lua, 1);
      });
    }
    timer.Report(state);
    lua_close(lua);
  }
  EQuorvelScript::Release();
}
BENCHMARK(BM_PluginExportCall);

}  // namespace

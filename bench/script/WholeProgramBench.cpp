// Whole Quorvel programs compiled from source and run on the machine, beside the same algorithms in
// Lua 5.4 in this process (bench/script/whole/programs.qvs and programs.lua). Only the runs are
// timed; each pair must return the same check value. Every program runs with the machine's fast
// paths (fused sequences and calls on translations) on, with the fused sequences alone (the
// translations off: what a function the translation does not take gets), with both off, and once
// more for its memory: the growth of the heaps' segments over the run (64 KiB granules) against the
// most Lua's allocator held above where it started.
//   ratio        Lua's time / ours, fast paths on (above 1: we are faster)
//   ratio_fused  the same with the fused sequences on and the translations off
//   ratio_off    the same with the fast paths off
//   mem_ratio    Lua's peak bytes / ours (above 1: we use less)
//   translated   the calls one run made on translations to their end (1: the whole program ran
//                translated; 0: none of it)
// The programs of the last group run with a second thread alive beside the machine, as the sound
// server is in the running app; they come last, since a process that has started a thread never
// counts as single-threaded again.
#include <lua.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/GlobalAllocator.h"
#include "base/Heap.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/ScriptRuntime.h"
#include "script/runtime/RuntimeClasses.h"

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

// Lua's allocator with its bytes in use and their high-water mark counted.
struct LuaBytes {
  size_t now = 0;
  size_t peak = 0;
};

void* CountingAllocator(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* bytes = static_cast<LuaBytes*>(ud);
  if (block == nullptr) oldSize = 0;
  if (newSize == 0) {
    std::free(block);
    bytes->now -= oldSize;
    return nullptr;
  }
  void* grown = std::realloc(block, newSize);
  if (grown == nullptr) return nullptr;
  bytes->now = bytes->now - oldSize + newSize;
  if (bytes->now > bytes->peak) bytes->peak = bytes->now;
  return grown;
}

// Both runtimes with the programs loaded; null members when loading failed.
struct Programs {
  Programs() {
    static const bool registered = (RegisterScriptRuntimeClasses(), true);
    (void)registered;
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
    lua = lua_newstate(&CountingAllocator, &luaBytes);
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

  // The machine's fast paths: the fused sequences and the calls on translations.
  void SetFastPaths(bool fused, bool translated) {
    ctx->fastPaths = fused;
    ctx->translatedCalls = translated;
  }

  // The bytes each side took above where it started, over one run; false when the runs disagree.
  bool MeasureMemory(const char16_t* function, const char* luaFunction, int32_t n, double* ours, double* peer) {
    uvoHeapResetPeakSegmentBytes();
    const uint64_t start = uvoHeapGetSegmentBytes();
    int64_t a = Run(function, n);
    *ours = double(uvoHeapGetPeakSegmentBytes() - start);
    lua_gc(lua, LUA_GCCOLLECT);
    luaBytes.peak = luaBytes.now;
    const size_t luaStart = luaBytes.now;
    int64_t b = RunLua(luaFunction, n);
    *peer = double(luaBytes.peak - luaStart);
    if (a != b) std::fprintf(stderr, "%s: %lld, Lua %lld\n", luaFunction, (long long)a, (long long)b);
    return a == b;
  }

  QVTExecutionImage* image = nullptr;
  QVTContext* ctx = nullptr;
  lua_State* lua = nullptr;
  LuaBytes luaBytes;
};

// A thread beside the machine that works on the script heap now and then, as the sound server
// does: every millisecond it takes a few blocks of object sizes and gives them back.
class SecondThread {
 public:
  SecondThread() : thread_([this] { Serve(); }) {}
  ~SecondThread() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;

 private:
  void Serve() {
    UVOHeapHandle heap = GetScriptHeap();
    while (!stop_.load(std::memory_order_relaxed)) {
      void* blocks[8];
      for (uint32_t i = 0; i < 8; ++i) blocks[i] = HeapObjectAllocate(heap, 32 + 16 * i);
      HeapObjectFreeMany(heap, blocks, 8);
      platform::Sleep(1);
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs one program pair; `units` is the amount of work per run for the per-unit times. With
// secondThread, a SecondThread runs beside the machine all along.
void RunPair(benchmark::State& state, const char16_t* function, const char* luaFunction, int32_t n,
             double units, bool secondThread = false) {
  Programs p;
  if (!p.Ready()) {
    state.SkipWithError("the programs did not load");
    return;
  }
  std::optional<SecondThread> beside;
  if (secondThread) beside.emplace();
  double oursBytes = 0, peerBytes = 0;
  bool same = p.MeasureMemory(function, luaFunction, n, &oursBytes, &peerBytes);
  PairTimer timer;
  double off = 0, fusedOnly = 0;
  // The calls that ran translated in one run with the fast paths on.
  p.SetFastPaths(true, true);
  const uint64_t runsBefore = p.ctx->TranslatedRunCount();
  p.Run(function, n);
  state.counters["translated"] = double(p.ctx->TranslatedRunCount() - runsBefore);
  for (auto _ : state) {
    int64_t ours = 0, fused = 0, plain = 0, peer = 0;
    p.SetFastPaths(true, true);
    timer.ours += PairTimer::Time([&] { ours = p.Run(function, n); });
    timer.peer += PairTimer::Time([&] { peer = p.RunLua(luaFunction, n); });
    p.SetFastPaths(true, false);
    fusedOnly += PairTimer::Time([&] { fused = p.Run(function, n); });
    p.SetFastPaths(false, false);
    off += PairTimer::Time([&] { plain = p.Run(function, n); });
    if (same && (ours != peer || fused != peer || plain != peer))
      std::fprintf(stderr, "%s: %lld (fast paths on), %lld (fused alone), %lld (off), Lua %lld\n", luaFunction,
                   (long long)ours, (long long)fused, (long long)plain, (long long)peer);
    same = same && ours == peer && fused == peer && plain == peer;
  }
  if (!same) state.SkipWithError("the programs disagree");
  timer.Report(state, units);
  state.counters["off_ns"] = off / (double(state.iterations()) * units);
  state.counters["fused_ns"] = fusedOnly / (double(state.iterations()) * units);
  state.counters["ratio_fused"] = fusedOnly > 0 ? timer.peer / fusedOnly : 0;
  state.counters["ratio_off"] = off > 0 ? timer.peer / off : 0;
  state.counters["ours_kb"] = oursBytes / 1024;
  state.counters["peer_kb"] = peerBytes / 1024;
  state.counters["mem_ratio"] = oursBytes > 0 ? peerBytes / oursBytes : 0;
}

void Fib27(benchmark::State& state) { RunPair(state, u"fib", "fib", 27, 1); }
void CountTo10M(benchmark::State& state) { RunPair(state, u"count", "count", 10000000, 1); }
void Build100kPieceString(benchmark::State& state) { RunPair(state, u"build", "build", 100000, 1); }
void FillAndSum1MArray(benchmark::State& state) { RunPair(state, u"fillSum", "fillSum", 1000000, 1); }
void Hash100kInsertsAndLookups(benchmark::State& state) { RunPair(state, u"hashes", "hashes", 100000, 1); }
void MillionMethodCalls(benchmark::State& state) { RunPair(state, u"methods", "methods", 1000000, 1); }
void Throw100kCaught(benchmark::State& state) { RunPair(state, u"throws", "throws", 100000, 1); }
void MainLoopBesideAFile(benchmark::State& state) { RunPair(state, u"mainLoop", "mainLoop", 1000000, 1); }
void MembersReadingStrings(benchmark::State& state) {
  RunPair(state, u"memberStrings", "memberStrings", 300000, 1);
}
void ArrayOfStrings(benchmark::State& state) { RunPair(state, u"stringArray", "stringArray", 200000, 1); }
void ArrayOfStructures(benchmark::State& state) { RunPair(state, u"structArray", "structArray", 50000, 1); }
void StringKeyedInventory(benchmark::State& state) { RunPair(state, u"stringHash", "stringHash", 200000, 1); }
// The same build at twice the keys: how the Hash's build time grows.
void HashBuild20k(benchmark::State& state) { RunPair(state, u"hashBuild", "hashBuild", 20000, 1); }
void HashBuild40k(benchmark::State& state) { RunPair(state, u"hashBuild", "hashBuild", 40000, 1); }
void HashBuild80k(benchmark::State& state) { RunPair(state, u"hashBuild", "hashBuild", 80000, 1); }
void NestedStringAndRealCalls(benchmark::State& state) {
  RunPair(state, u"nestedCalls", "nestedCalls", 300000, 1);
}
void RealArithmetic(benchmark::State& state) { RunPair(state, u"realMath", "realMath", 1000000, 1); }
void TryThrowInALoop(benchmark::State& state) { RunPair(state, u"tryLoop", "tryLoop", 200000, 1); }
void QuickSortByReference(benchmark::State& state) { RunPair(state, u"sortNumbers", "sortNumbers", 50000, 1); }
void GameTick1000Entities(benchmark::State& state) { RunPair(state, u"gameTick", "gameTick", 100, 1); }
void StatusLines(benchmark::State& state) { RunPair(state, u"textBuild", "textBuild", 200000, 1); }
// Its memory shows what an Integer element costs.
void TileGrid200k(benchmark::State& state) { RunPair(state, u"tileGrid", "tileGrid", 200000, 1); }
// Shapes that no program above takes: String methods over a long text, Real methods on Arrays of
// Reals, Structures in a Hash, String states, a sorted and formatted table, an interpreter.
void StoryTextScan(benchmark::State& state) { RunPair(state, u"storyScan", "storyScan", 2000, 1); }
void ParticlesOfReals(benchmark::State& state) { RunPair(state, u"particles", "particles", 300, 1); }
void InventoryInAHash(benchmark::State& state) { RunPair(state, u"inventory", "inventory", 200000, 1); }
void GuardStateMachine(benchmark::State& state) { RunPair(state, u"guard", "guard", 300000, 1); }
void ScoreTableSorted(benchmark::State& state) { RunPair(state, u"scoreTable", "scoreTable", 1000, 1); }
void DialogueInterpreter(benchmark::State& state) { RunPair(state, u"dialogue", "dialogue", 300000, 1); }
// Control flow mixed with values: loops left by Break and Continue, an If chain on Integers,
// recursion with a Reference Array, Integers and Reals, Catch parameters of other types, the Real
// methods, Integers and Reals mixed, globals, a function of many parameters, system functions.
void LoopsLeftEarly(benchmark::State& state) { RunPair(state, u"loopControl", "loopControl", 30000, 1); }
void IfChainOnCodes(benchmark::State& state) { RunPair(state, u"selectChain", "selectChain", 1000000, 1); }
void FloodFillByRecursion(benchmark::State& state) { RunPair(state, u"floodFill", "floodFill", 300, 1); }
void TreeOfRealArguments(benchmark::State& state) { RunPair(state, u"treeDepth", "treeDepth", 300, 1); }
void CatchRealAndString(benchmark::State& state) { RunPair(state, u"catchTypes", "catchTypes", 200000, 1); }
void RealMethods(benchmark::State& state) { RunPair(state, u"realMethods", "realMethods", 300000, 1); }
void MixedNumbers(benchmark::State& state) { RunPair(state, u"mixedNumbers", "mixedNumbers", 1000000, 1); }
void GlobalsInALoop(benchmark::State& state) { RunPair(state, u"globals", "globals", 1000000, 1); }
void EasingOfSevenParameters(benchmark::State& state) { RunPair(state, u"easing", "easing", 300000, 1); }
void SystemFunctionsPerFrame(benchmark::State& state) {
  RunPair(state, u"systemCalls", "systemCalls", 300000, 1);
}
void PhaseInAStringGlobal(benchmark::State& state) { RunPair(state, u"globalPhase", "globalPhase", 300000, 1); }

// Containers within containers: a tile map of Arrays in an Array, structures whose members are
// structures or Arrays, Arrays in a Hash, Hashes in an Array, structures and Arrays passed and
// returned, For-each loops over nested containers.
void TileMapOfRows(benchmark::State& state) { RunPair(state, u"tileMap", "tileMap", 100, 1); }
void MoversOfVectors(benchmark::State& state) { RunPair(state, u"movers", "movers", 1000, 1); }
void CameraFollowing(benchmark::State& state) { RunPair(state, u"follow", "follow", 300000, 1); }
void WalkersOnPaths(benchmark::State& state) { RunPair(state, u"walkers", "walkers", 4000, 1); }
void GroupsOfIds(benchmark::State& state) { RunPair(state, u"groups", "groups", 200000, 1); }
void RowsOfHashes(benchmark::State& state) { RunPair(state, u"hashRows", "hashRows", 2000, 1); }
void PassingContainers(benchmark::State& state) { RunPair(state, u"passing", "passing", 200000, 1); }
void NestedForEach(benchmark::State& state) { RunPair(state, u"nestedEach", "nestedEach", 200, 1); }

// An Array of Reals; its memory shows what a Real element costs.
void ArrayOfReals(benchmark::State& state) { RunPair(state, u"realArray", "realArray", 200000, 1); }

// Shapes of everyday game code: a script class of several member types driven each frame, a queue
// and a stack in Arrays, commands parsed from a text, a chain of String comparisons, an Array of
// Structures sorted by a member, recursion returning Arrays, a path search with an open list,
// numbers formatted each frame, a state table of Strings in Hashes, vector math in small functions.
void ClassOfSeveralMembers(benchmark::State& state) { RunPair(state, u"fleet", "fleet", 50000, 1); }
void QueueAndStackInArrays(benchmark::State& state) { RunPair(state, u"queues", "queues", 200000, 1); }
void CommandsParsedFromText(benchmark::State& state) { RunPair(state, u"commands", "commands", 10000, 1); }
void ChainOfStringCompares(benchmark::State& state) { RunPair(state, u"keyChain", "keyChain", 300000, 1); }
void StructuresSortedByMember(benchmark::State& state) { RunPair(state, u"raceTable", "raceTable", 500, 1); }
void MergeSortReturningArrays(benchmark::State& state) { RunPair(state, u"mergeSort", "mergeSort", 50, 1); }
void PathSearchWithOpenList(benchmark::State& state) { RunPair(state, u"pathSearch", "pathSearch", 600, 1); }
void NumbersFormattedPerFrame(benchmark::State& state) { RunPair(state, u"hudText", "hudText", 100000, 1); }
void StateTableOfStrings(benchmark::State& state) { RunPair(state, u"stateTable", "stateTable", 200000, 1); }
void VectorMathInFunctions(benchmark::State& state) { RunPair(state, u"chase", "chase", 200000, 1); }


// More shapes of game scripts: an animation table of Arrays of Integers, an event queue of
// Structures with removal from the middle, a text wrapped into lines, words counted in a Hash, a
// binary heap in an Array, a grid of Reals diffused, derived structures with overridden member
// functions, String exceptions from nested checks, a tree of Structures walked by recursion, a save
// record written and parsed.
void AnimationFrameTable(benchmark::State& state) { RunPair(state, u"animFrames", "animFrames", 3000, 1); }
void EventQueueOfStructures(benchmark::State& state) { RunPair(state, u"eventQueue", "eventQueue", 30000, 1); }
void StoryWrappedIntoLines(benchmark::State& state) { RunPair(state, u"wordWrap", "wordWrap", 300, 1); }
void WordsCountedInAHash(benchmark::State& state) { RunPair(state, u"wordCount", "wordCount", 500, 1); }
void BinaryHeapInAnArray(benchmark::State& state) { RunPair(state, u"heapQueue", "heapQueue", 60000, 1); }
void GridOfRealsDiffused(benchmark::State& state) { RunPair(state, u"diffuse", "diffuse", 700, 1); }
void DerivedShapesOverriding(benchmark::State& state) { RunPair(state, u"shapeKinds", "shapeKinds", 5000, 1); }
void ValidationByExceptions(benchmark::State& state) { RunPair(state, u"validation", "validation", 100000, 1); }
void TreeWalkedByRecursion(benchmark::State& state) { RunPair(state, u"treeWalk", "treeWalk", 500, 1); }
void SaveRecordWrittenAndParsed(benchmark::State& state) { RunPair(state, u"saveGame", "saveGame", 10000, 1); }

BENCHMARK(Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(CountTo10M)->Unit(benchmark::kMillisecond);
BENCHMARK(Build100kPieceString)->Unit(benchmark::kMillisecond);
BENCHMARK(FillAndSum1MArray)->Unit(benchmark::kMillisecond);
BENCHMARK(Hash100kInsertsAndLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(MillionMethodCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(Throw100kCaught)->Unit(benchmark::kMillisecond);
BENCHMARK(MainLoopBesideAFile)->Unit(benchmark::kMillisecond);
BENCHMARK(MembersReadingStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayOfStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayOfStructures)->Unit(benchmark::kMillisecond);
BENCHMARK(StringKeyedInventory)->Unit(benchmark::kMillisecond);
BENCHMARK(HashBuild20k)->Unit(benchmark::kMillisecond);
BENCHMARK(HashBuild40k)->Unit(benchmark::kMillisecond);
BENCHMARK(HashBuild80k)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedStringAndRealCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(RealArithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(TryThrowInALoop)->Unit(benchmark::kMillisecond);
BENCHMARK(QuickSortByReference)->Unit(benchmark::kMillisecond);
BENCHMARK(GameTick1000Entities)->Unit(benchmark::kMillisecond);
BENCHMARK(StatusLines)->Unit(benchmark::kMillisecond);
BENCHMARK(TileGrid200k)->Unit(benchmark::kMillisecond);
BENCHMARK(StoryTextScan)->Unit(benchmark::kMillisecond);
BENCHMARK(ParticlesOfReals)->Unit(benchmark::kMillisecond);
BENCHMARK(InventoryInAHash)->Unit(benchmark::kMillisecond);
BENCHMARK(GuardStateMachine)->Unit(benchmark::kMillisecond);
BENCHMARK(ScoreTableSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(DialogueInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(TileMapOfRows)->Unit(benchmark::kMillisecond);
BENCHMARK(MoversOfVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(CameraFollowing)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkersOnPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(GroupsOfIds)->Unit(benchmark::kMillisecond);
BENCHMARK(RowsOfHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(PassingContainers)->Unit(benchmark::kMillisecond);
BENCHMARK(NestedForEach)->Unit(benchmark::kMillisecond);
BENCHMARK(LoopsLeftEarly)->Unit(benchmark::kMillisecond);
BENCHMARK(IfChainOnCodes)->Unit(benchmark::kMillisecond);
BENCHMARK(FloodFillByRecursion)->Unit(benchmark::kMillisecond);
BENCHMARK(TreeOfRealArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(CatchRealAndString)->Unit(benchmark::kMillisecond);
BENCHMARK(RealMethods)->Unit(benchmark::kMillisecond);
BENCHMARK(MixedNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(GlobalsInALoop)->Unit(benchmark::kMillisecond);
BENCHMARK(EasingOfSevenParameters)->Unit(benchmark::kMillisecond);
BENCHMARK(SystemFunctionsPerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(PhaseInAStringGlobal)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayOfReals)->Unit(benchmark::kMillisecond);
BENCHMARK(ClassOfSeveralMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(QueueAndStackInArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(CommandsParsedFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainOfStringCompares)->Unit(benchmark::kMillisecond);
BENCHMARK(StructuresSortedByMember)->Unit(benchmark::kMillisecond);
BENCHMARK(MergeSortReturningArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(PathSearchWithOpenList)->Unit(benchmark::kMillisecond);
BENCHMARK(NumbersFormattedPerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(StateTableOfStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorMathInFunctions)->Unit(benchmark::kMillisecond);

BENCHMARK(AnimationFrameTable)->Unit(benchmark::kMillisecond);
BENCHMARK(EventQueueOfStructures)->Unit(benchmark::kMillisecond);
BENCHMARK(StoryWrappedIntoLines)->Unit(benchmark::kMillisecond);
BENCHMARK(WordsCountedInAHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BinaryHeapInAnArray)->Unit(benchmark::kMillisecond);
BENCHMARK(GridOfRealsDiffused)->Unit(benchmark::kMillisecond);
BENCHMARK(DerivedShapesOverriding)->Unit(benchmark::kMillisecond);
BENCHMARK(ValidationByExceptions)->Unit(benchmark::kMillisecond);
BENCHMARK(TreeWalkedByRecursion)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveRecordWrittenAndParsed)->Unit(benchmark::kMillisecond);

// Game state in globals: flags in a global Hash raised and read by functions each frame, enemies in
// global Arrays of Reals and Integers stepped by a function the frame loop calls.
void GameFlagsInAGlobalHash(benchmark::State& state) { RunPair(state, u"flags", "flags", 300000, 1); }
void EnemiesInGlobalArrays(benchmark::State& state) { RunPair(state, u"enemies", "enemies", 3000, 1); }
// Quests kept in globals holding containers (an Array of structures, one of texts, a Hash), reached
// by the functions the frame loop calls.
void QuestLogInGlobals(benchmark::State& state) { RunPair(state, u"questLog", "questLog", 50000, 1); }
BENCHMARK(GameFlagsInAGlobalHash)->Unit(benchmark::kMillisecond);
BENCHMARK(EnemiesInGlobalArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(QuestLogInGlobals)->Unit(benchmark::kMillisecond);
// Programs that allocate and free on the script heap at every step, with a second thread alive.
void ArrayOfStructuresBesideAThread(benchmark::State& state) {
  RunPair(state, u"structArray", "structArray", 50000, 1, true);
}
void Hash100kBesideAThread(benchmark::State& state) { RunPair(state, u"hashes", "hashes", 100000, 1, true); }
void StringKeyedInventoryBesideAThread(benchmark::State& state) {
  RunPair(state, u"stringHash", "stringHash", 200000, 1, true);
}
void ArrayOfStringsBesideAThread(benchmark::State& state) {
  RunPair(state, u"stringArray", "stringArray", 200000, 1, true);
}

BENCHMARK(ArrayOfStructuresBesideAThread)->Unit(benchmark::kMillisecond);
BENCHMARK(Hash100kBesideAThread)->Unit(benchmark::kMillisecond);
BENCHMARK(StringKeyedInventoryBesideAThread)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayOfStringsBesideAThread)->Unit(benchmark::kMillisecond);

// Script classes driven each frame: objects whose Hash and String members several member functions
// change, and an Array of objects whose member functions call each other.
void ClassWithHashAndStringMembers(benchmark::State& state) { RunPair(state, u"actors", "actors", 100000, 1); }
void ArrayOfObjectsCallingMembers(benchmark::State& state) { RunPair(state, u"drones", "drones", 10000, 1); }

BENCHMARK(ClassWithHashAndStringMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrayOfObjectsCallingMembers)->Unit(benchmark::kMillisecond);

// Further shapes of game scripts: a dialogue tree of Structures with String members, a shop of
// Structures in a Hash changed and removed by name, tweens of Real members removed when done, a
// console of lines split into words, a scoreboard kept in order by Insert, actors with String
// states and their timers in a Hash, a pool of sparks reusing dead slots, a path walked by Real
// interpolation, a cellular automaton on a grid of rows, a game's state saved into a text and loaded.
void DialogueTreeOfStructures(benchmark::State& state) { RunPair(state, u"talkTree", "talkTree", 300000, 1); }
void ShopOfStructuresInAHash(benchmark::State& state) { RunPair(state, u"shop", "shop", 200000, 1); }
// Recipes kept in a Hash by name, each with a Hash of the items it needs, crafted from an inventory Hash.
void CraftingBookOfRecipes(benchmark::State& state) { RunPair(state, u"craft", "craft", 200000, 1); }
void TweensRemovedWhenDone(benchmark::State& state) { RunPair(state, u"tweens", "tweens", 100000, 1); }
void ConsoleOfWordCommands(benchmark::State& state) { RunPair(state, u"console", "console", 100000, 1); }
void ScoreboardKeptInOrder(benchmark::State& state) { RunPair(state, u"scoreboard", "scoreboard", 200000, 1); }
void ActorStatesWithTimers(benchmark::State& state) { RunPair(state, u"npcStates", "npcStates", 50000, 1); }
void SparkPoolReusingSlots(benchmark::State& state) { RunPair(state, u"sparkPool", "sparkPool", 3000, 1); }
void PathWalkedByInterpolation(benchmark::State& state) { RunPair(state, u"pathWalk", "pathWalk", 50000, 1); }
void LifeGridOfRows(benchmark::State& state) { RunPair(state, u"lifeGrid", "lifeGrid", 200, 1); }
void StateSavedAndLoaded(benchmark::State& state) { RunPair(state, u"saveState", "saveState", 10000, 1); }

BENCHMARK(DialogueTreeOfStructures)->Unit(benchmark::kMillisecond);
BENCHMARK(ShopOfStructuresInAHash)->Unit(benchmark::kMillisecond);
BENCHMARK(CraftingBookOfRecipes)->Unit(benchmark::kMillisecond);
BENCHMARK(TweensRemovedWhenDone)->Unit(benchmark::kMillisecond);
BENCHMARK(ConsoleOfWordCommands)->Unit(benchmark::kMillisecond);
BENCHMARK(ScoreboardKeptInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(ActorStatesWithTimers)->Unit(benchmark::kMillisecond);
BENCHMARK(SparkPoolReusingSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(PathWalkedByInterpolation)->Unit(benchmark::kMillisecond);
BENCHMARK(LifeGridOfRows)->Unit(benchmark::kMillisecond);
BENCHMARK(StateSavedAndLoaded)->Unit(benchmark::kMillisecond);

// Script classes whose member functions walk and reshape their Array members (a squad wounding
// its enemies and removing the dead), and structures derived two levels down calling their base's
// member functions.
void SquadWalksItsEnemies(benchmark::State& state) { RunPair(state, u"squad", "squad", 3000, 1); }
void DerivedCallingInherited(benchmark::State& state) { RunPair(state, u"patrol", "patrol", 200000, 1); }

BENCHMARK(SquadWalksItsEnemies)->Unit(benchmark::kMillisecond);
BENCHMARK(DerivedCallingInherited)->Unit(benchmark::kMillisecond);

// A level's member functions stepping its Array members of "this": structures with Real and
// String members, Reals and texts, walked, changed by index and through the binding, culled.
void LevelStepsItsFoes(benchmark::State& state) { RunPair(state, u"levelStep", "levelStep", 3000, 1); }

BENCHMARK(LevelStepsItsFoes)->Unit(benchmark::kMillisecond);

// Getter functions over a Reference Array of structures (and one of Integers) read in a frame loop.
void GettersOverAnArrayOfStructures(benchmark::State& state) {
  RunPair(state, u"troopGetters", "troopGetters", 300000, 1);
}

BENCHMARK(GettersOverAnArrayOfStructures)->Unit(benchmark::kMillisecond);

// A spline's control values, Integers and Reals by turns, copied into an Array of another pattern
// of types (each element keeping its own), changed through For-each and Reference bindings, summed
// pairwise by a helper whose Return carries the sum's type, and a returned Array indexed at once.
void SplineOfMixedNumbers(benchmark::State& state) { RunPair(state, u"spline", "spline", 50000, 1); }

BENCHMARK(SplineOfMixedNumbers)->Unit(benchmark::kMillisecond);

// A crowd walking to the place of the hour: String moods and Real positions of an Array's
// structures, the places in a Hash by the hour's name and meetings counted in one by the walker's.
void CrowdOfMoodsAndPlaces(benchmark::State& state) { RunPair(state, u"crowd", "crowd", 30000, 1); }

BENCHMARK(CrowdOfMoodsAndPlaces)->Unit(benchmark::kMillisecond);

// Shapes of game scripts the programs above do not have: a parser by recursive descent sharing its
// read position through a Reference, a grid search with a heap of Structures and costs under String
// keys, a battle of Reals told in String lines, a scene graph walked by recursion with Reals passed
// down, a ring buffer of input events, a weighted loot table searched by halves, an insertion sort of
// Structures by a String member, a stack of transforms in Arrays of Reals, dialogue templates filled
// by String methods, and the buckets of a broad phase of collisions.
void ExpressionsByRecursiveDescent(benchmark::State& state) { RunPair(state, u"exprEval", "exprEval", 8000, 1); }
void GridSearchWithAHeapOfStructures(benchmark::State& state) {
  RunPair(state, u"gridSearch", "gridSearch", 100, 1);
}
void BattleOfRealsWithALog(benchmark::State& state) { RunPair(state, u"battle", "battle", 4000, 1); }
void SceneGraphOfTransforms(benchmark::State& state) { RunPair(state, u"sceneGraph", "sceneGraph", 5000, 1); }
void RingBufferOfInputEvents(benchmark::State& state) { RunPair(state, u"ringEvents", "ringEvents", 100000, 1); }
void WeightedLootTable(benchmark::State& state) { RunPair(state, u"loot", "loot", 300000, 1); }
void InsertionSortByName(benchmark::State& state) { RunPair(state, u"nameSort", "nameSort", 1000, 1); }
void StackOfTransforms(benchmark::State& state) { RunPair(state, u"matrixStack", "matrixStack", 2000, 1); }
void DialogueTemplates(benchmark::State& state) { RunPair(state, u"templates", "templates", 15000, 1); }
void BucketsOfABroadPhase(benchmark::State& state) { RunPair(state, u"collisions", "collisions", 1000, 1); }
// Lines of numbers read by functions sharing the read position and a count through References to
// the caller's Integer variables.
void SumsReadThroughReferences(benchmark::State& state) { RunPair(state, u"tokEval", "tokEval", 20000, 1); }
// Command lines split into words handed back through References to the caller's Strings, the
// commands counted into the caller's Hash given by Reference.
void CommandsCountedIntoAHash(benchmark::State& state) { RunPair(state, u"cmdEval", "cmdEval", 3000, 1); }

BENCHMARK(ExpressionsByRecursiveDescent)->Unit(benchmark::kMillisecond);
BENCHMARK(GridSearchWithAHeapOfStructures)->Unit(benchmark::kMillisecond);
BENCHMARK(BattleOfRealsWithALog)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneGraphOfTransforms)->Unit(benchmark::kMillisecond);
BENCHMARK(RingBufferOfInputEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(WeightedLootTable)->Unit(benchmark::kMillisecond);
BENCHMARK(InsertionSortByName)->Unit(benchmark::kMillisecond);
BENCHMARK(StackOfTransforms)->Unit(benchmark::kMillisecond);
BENCHMARK(DialogueTemplates)->Unit(benchmark::kMillisecond);
BENCHMARK(BucketsOfABroadPhase)->Unit(benchmark::kMillisecond);
BENCHMARK(SumsReadThroughReferences)->Unit(benchmark::kMillisecond);
BENCHMARK(CommandsCountedIntoAHash)->Unit(benchmark::kMillisecond);

// A widget tree of a base type and two derived ones overriding draw() to give their texts, its
// base's functions moving every kind, walked each frame through one Array by index and For-each.
void WidgetTreeDrawnByKind(benchmark::State& state) { RunPair(state, u"widgetTree", "widgetTree", 20000, 1); }

BENCHMARK(WidgetTreeDrawnByKind)->Unit(benchmark::kMillisecond);

// Shapes of game scripts the programs above do not have: a tile map of row Strings read with Char
// and changed with SetChar, skill cooldowns of Reals picked by a helper, a text menu of pages with
// a wrapping cursor, an inventory grid with stacking rules, a score board kept by a quick sort of
// Structures, letters shifted in Strings, collision layers as bit masks, save slots summed up in
// padded lines, rhythm notes judged by their Real error, and waves of creeps shot by towers.
void TileMapOfRowStrings(benchmark::State& state) { RunPair(state, u"charMap", "charMap", 20000, 1); }
void SkillCooldownsOfReals(benchmark::State& state) { RunPair(state, u"cooldowns", "cooldowns", 300000, 1); }
void MenuWithAWrappingCursor(benchmark::State& state) { RunPair(state, u"menuNav", "menuNav", 60000, 1); }
void InventoryGridOfStacks(benchmark::State& state) { RunPair(state, u"stackGrid", "stackGrid", 100000, 1); }
void ScoreBoardByQuickSort(benchmark::State& state) { RunPair(state, u"quickRank", "quickRank", 1500, 1); }
void LettersShiftedInStrings(benchmark::State& state) { RunPair(state, u"cipher", "cipher", 6000, 1); }
void CollisionLayersAsBitMasks(benchmark::State& state) { RunPair(state, u"bitLayers", "bitLayers", 1000, 1); }
void SaveSlotsSummedUp(benchmark::State& state) { RunPair(state, u"slotSummary", "slotSummary", 20000, 1); }
void RhythmNotesJudged(benchmark::State& state) { RunPair(state, u"rhythm", "rhythm", 2000, 1); }
void WavesOfCreepsOnALane(benchmark::State& state) { RunPair(state, u"waves", "waves", 300, 1); }

BENCHMARK(TileMapOfRowStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(SkillCooldownsOfReals)->Unit(benchmark::kMillisecond);
BENCHMARK(MenuWithAWrappingCursor)->Unit(benchmark::kMillisecond);
BENCHMARK(InventoryGridOfStacks)->Unit(benchmark::kMillisecond);
BENCHMARK(ScoreBoardByQuickSort)->Unit(benchmark::kMillisecond);
BENCHMARK(LettersShiftedInStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(CollisionLayersAsBitMasks)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveSlotsSummedUp)->Unit(benchmark::kMillisecond);
BENCHMARK(RhythmNotesJudged)->Unit(benchmark::kMillisecond);
BENCHMARK(WavesOfCreepsOnALane)->Unit(benchmark::kMillisecond);

// More shapes of game scripts: a timer wheel of event slots in an Array of Arrays, entity
// components kept as a Hash of Hashes, dice expressions read by Find and Middle with bad ones
// thrown, a card deck shuffled by Swap and dealt by Remove and Insert, a trigger table of
// Structures with String conditions, texts by language with placeholders filled, quests of derived
// types overriding their steps, and a replay of inputs kept as a text of runs and played back.
void TimerWheelOfEventSlots(benchmark::State& state) { RunPair(state, u"timerWheel", "timerWheel", 40000, 1); }
void ComponentsInAHashOfHashes(benchmark::State& state) { RunPair(state, u"components", "components", 20000, 1); }
void DiceExpressionsWithThrows(benchmark::State& state) { RunPair(state, u"diceRolls", "diceRolls", 100000, 1); }
void CardDeckShuffledAndDealt(benchmark::State& state) { RunPair(state, u"cardDeal", "cardDeal", 2500, 1); }
void TriggerTableOfConditions(benchmark::State& state) { RunPair(state, u"triggers", "triggers", 50000, 1); }
void TextsByLanguageFilledIn(benchmark::State& state) { RunPair(state, u"localise", "localise", 50000, 1); }
void QuestsOfDerivedKinds(benchmark::State& state) { RunPair(state, u"questKinds", "questKinds", 50000, 1); }
void ReplayOfInputRuns(benchmark::State& state) { RunPair(state, u"replayRuns", "replayRuns", 5000, 1); }

BENCHMARK(TimerWheelOfEventSlots)->Unit(benchmark::kMillisecond);
BENCHMARK(ComponentsInAHashOfHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(DiceExpressionsWithThrows)->Unit(benchmark::kMillisecond);
BENCHMARK(CardDeckShuffledAndDealt)->Unit(benchmark::kMillisecond);
BENCHMARK(TriggerTableOfConditions)->Unit(benchmark::kMillisecond);
BENCHMARK(TextsByLanguageFilledIn)->Unit(benchmark::kMillisecond);
BENCHMARK(QuestsOfDerivedKinds)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayOfInputRuns)->Unit(benchmark::kMillisecond);

// Game scripts of other kinds again: a rope of structures relaxed by sticks naming their points by
// index, guards' lines of sight walked over a grid of rows, keyframe curves sampled by a binary
// search, noughts and crosses searched by recursion on a board by Reference, undo and redo stacks
// of edit structures, market prices and stocks in Hashes under the goods' names, a flock steered by
// vector functions taking and returning structures, and a bag sorted by a three-key comparison.
void RopeOfPointsRelaxed(benchmark::State& state) { RunPair(state, u"verletRope", "verletRope", 1500, 1); }
void LineOfSightOverAGrid(benchmark::State& state) { RunPair(state, u"lineOfSight", "lineOfSight", 15000, 1); }
void KeyframesFoundByHalving(benchmark::State& state) { RunPair(state, u"keyframes", "keyframes", 60000, 1); }
void NoughtsAndCrossesSearched(benchmark::State& state) { RunPair(state, u"ticTacToe", "ticTacToe", 20, 1); }
void UndoAndRedoOfEdits(benchmark::State& state) { RunPair(state, u"undoStack", "undoStack", 300000, 1); }
void MarketPricesInHashes(benchmark::State& state) { RunPair(state, u"market", "market", 40000, 1); }
void FlockOfVectorFunctions(benchmark::State& state) { RunPair(state, u"flock", "flock", 200, 1); }
void BagSortedByThreeKeys(benchmark::State& state) { RunPair(state, u"gearBag", "gearBag", 1000, 1); }

BENCHMARK(RopeOfPointsRelaxed)->Unit(benchmark::kMillisecond);
BENCHMARK(LineOfSightOverAGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyframesFoundByHalving)->Unit(benchmark::kMillisecond);
BENCHMARK(NoughtsAndCrossesSearched)->Unit(benchmark::kMillisecond);
BENCHMARK(UndoAndRedoOfEdits)->Unit(benchmark::kMillisecond);
BENCHMARK(MarketPricesInHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(FlockOfVectorFunctions)->Unit(benchmark::kMillisecond);
BENCHMARK(BagSortedByThreeKeys)->Unit(benchmark::kMillisecond);

}  // namespace

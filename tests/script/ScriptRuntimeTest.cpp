/*
 * Exercises the script runtime from its first start to its last release, with the process-wide
 * state that lives in between: script heap, method name tables, script mutex and sound server.
 * Starts nest, so each test pairs every Initialize with a Release and leaves nothing running for
 * the next one. Callbacks that take no context reach a test's locals through file-level pointers,
 * while the mutex thread gets its data as its parameter. Hooks and output settings that point at a
 * test's locals are reset before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/GlobalAllocator.h"
#include "platform/Debug.h"

#include "base/PtrArray.h"
#include "platform/Handle.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/StrTagArray.h"

TEST(ScriptRuntime, NestedStartAndEndBuildAndTearDownOnce) {
  // A start left open by an earlier test in the same process would show up here as a heap that
  // already exists.
  ASSERT_EQ(GetScriptHeap(), nullptr);
  EQuorvelScript::Initialize(0);
  UVOHeapHandle heap = GetScriptHeap();
  QVTStrTagArray* systemTable = g_SystemFunctionNameTable;
  ASSERT_NE(heap, nullptr);
  ASSERT_NE(systemTable, nullptr);
  ASSERT_NE(GetPlayingResourceList(), nullptr);

  // The second start raises the nesting to two and builds nothing, so the pointers stay the same.
  // The first Release brings it back to one and must leave heap and tables alone; only the second
  // tears them down.
  EQuorvelScript::Initialize(0);
  EXPECT_EQ(GetScriptHeap(), heap);
  EXPECT_EQ(g_SystemFunctionNameTable, systemTable);
  EQuorvelScript::Release();
  EXPECT_EQ(GetScriptHeap(), heap);
  EXPECT_EQ(g_SystemFunctionNameTable, systemTable);

  EQuorvelScript::Release();
  EXPECT_EQ(GetScriptHeap(), nullptr);
  EXPECT_EQ(g_SystemFunctionNameTable, nullptr);
  EXPECT_EQ(g_HashMethodNameTable, nullptr);
  EXPECT_EQ(GetPlayingResourceList(), nullptr);
  // With the runtime down the wait answers 1, distinct from the 0 of a mutex taken and the 4 of a
  // wait that timed out.
  EXPECT_EQ(WaitScriptMutex(0), 1);
}

TEST(ScriptRuntime, MachineTablesIndexNamesByListPosition) {
  EQuorvelScript::Initialize(0);
  struct Case {
    QVTStrTagArray* table;
    const char16_t* name;
    int32_t index;
  };
  // Indices count from zero in list order, and -1 means the name is absent. The match is
  // case-sensitive: "Exit" is found at 8, "exit" is not found.
  const Case cases[] = {
      {g_SystemFunctionNameTable, u"Exit", 8},     {g_SystemFunctionNameTable, u"Sleep", 7},
      {g_SystemFunctionNameTable, u"GetSystemPerformance", 0},
      {g_SystemFunctionNameTable, u"exit", -1},    {g_ReferenceMethodNameTable, u"IsIdentity", 3},
      {g_IntegerMethodNameTable, u"ShiftRight", 9}, {g_RealMethodNameTable, u"ATan", 10},
      {g_StringMethodNameTable, u"Call", 19},      {g_StringMethodNameTable, u"GetLength", 0},
      {g_ArrayMethodNameTable, u"Merge", 7},       {g_HashMethodNameTable, u"SetDefaultElement", 5},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.table, nullptr);
    EXPECT_EQ(c.table->FindString(c.name), c.index);
  }
  // In each table the highest index checked above is the last entry, as "Exit" at 8 in a table of
  // 9. A name appended to a list would pass the look-ups and fail here.
  const struct {
    QVTStrTagArray* table;
    uint32_t count;
  } sizes[] = {{g_SystemFunctionNameTable, 9}, {g_ReferenceMethodNameTable, 4}, {g_IntegerMethodNameTable, 10},
               {g_RealMethodNameTable, 11},    {g_StringMethodNameTable, 20},   {g_ArrayMethodNameTable, 8},
               {g_HashMethodNameTable, 6}};
  for (const auto& s : sizes) EXPECT_EQ(s.table->GetSize(), s.count);
  EQuorvelScript::Release();
}

namespace {
QVTStrTagArray* g_TestClassTable = nullptr;
// The null ends the list, since registration is given no count.
const char16_t* const kTestClassNames[] = {u"Open", u"Close", u"Read", nullptr};
}  // namespace

TEST(ScriptRuntime, RegisteredListsAreBuiltAtStartOrAtOnce) {
  // Registered while the runtime is down, the table is built by the next start and its pointer is
  // cleared again by the release.
  ASSERT_TRUE(RegisterMethodNames(kMethodSlotFile, &g_TestClassTable, kTestClassNames));
  EQuorvelScript::Initialize(0);
  ASSERT_NE(g_TestClassTable, nullptr);
  EXPECT_EQ(g_TestClassTable->FindString(u"Read"), 2);
  EQuorvelScript::Release();
  EXPECT_EQ(g_TestClassTable, nullptr);

  // A class whose library lands after the start gets its table at registration.
  EQuorvelScript::Initialize(0);
  ASSERT_TRUE(RegisterMethodNames(kMethodSlotFile, &g_TestClassTable, kTestClassNames));
  ASSERT_NE(g_TestClassTable, nullptr);
  EXPECT_EQ(g_TestClassTable->FindString(u"Close"), 1);
  // Slots run from 0 to kMethodSlotCount - 1, so the count itself and -1 are the nearest values
  // outside and both are refused.
  EXPECT_FALSE(RegisterMethodNames(kMethodSlotCount, &g_TestClassTable, kTestClassNames));
  EXPECT_FALSE(RegisterMethodNames(-1, &g_TestClassTable, kTestClassNames));
  EQuorvelScript::Release();
  EXPECT_EQ(g_TestClassTable, nullptr);
  // Overwrites this test's entry in the slot with nulls, so that it does not carry over into later
  // tests.
  RegisterMethodNames(kMethodSlotFile, nullptr, nullptr);
}

namespace {
struct Holder {
  platform::Handle took;
  platform::Handle release;
};
// Returns the result of its own wait as the thread's exit code, so the test can check it after the
// join.
uint32_t HoldScriptMutex(void* parameter) {
  auto* h = static_cast<Holder*>(parameter);
  uint32_t got = uint32_t(WaitScriptMutex(platform::INFINITE));
  // Signalled only once the mutex is held; the test's zero-length wait therefore meets an owned
  // mutex whatever the scheduling.
  platform::SetEvent(h->took);
  platform::WaitForSingleObject(h->release, platform::INFINITE);
  ReleaseScriptMutex();
  return got;
}
}  // namespace

TEST(ScriptRuntime, ScriptMutexTimesOutWhileAnotherThreadHoldsIt) {
  EQuorvelScript::Initialize(0);
  Holder h{platform::CreateEvent(true, false), platform::CreateEvent(true, false)};
  platform::Handle thread = platform::CreateThread(HoldScriptMutex, &h, 0, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  platform::WaitForSingleObject(h.took, platform::INFINITE);
  EXPECT_EQ(WaitScriptMutex(0), 4);
  // Must come before the wait for the thread, which holds the mutex until this event is set; the
  // other order would block both for good.
  platform::SetEvent(h.release);
  platform::WaitForSingleObject(thread, platform::INFINITE);
  // Starts at a value other than the expected 0, so an exit code that was never written cannot
  // pass.
  uint32_t exitCode = 99;
  platform::GetExitCodeThread(thread, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  // Recursive for its owner, and free again once the holder let go.
  EXPECT_EQ(WaitScriptMutex(0), 0);
  EXPECT_EQ(WaitScriptMutex(0), 0);
  // One release for each of the two successful waits, as the mutex stays owned until they balance.
  ReleaseScriptMutex();
  ReleaseScriptMutex();
  platform::CloseHandle(thread);
  platform::CloseHandle(h.took);
  platform::CloseHandle(h.release);
  EQuorvelScript::Release();
}

namespace {
std::vector<std::string>* g_debugLines = nullptr;
void CollectDebugLine(const char* text) { g_debugLines->push_back(text); }
}  // namespace

TEST(ScriptRuntime, ReleaseReportsLeakedScriptBlocks) {
  if (kSystemAllocator) GTEST_SKIP() << "the system allocator keeps no script heap to report";
  std::vector<std::string> lines;
  g_debugLines = &lines;
  EQuorvelScript::Initialize(0);
  ScriptHeapAllocate(40);  // never freed: the heap's destruction takes it
  // Installed just before the Release because the leak report is written during it.
  platform::SetDebugOutputHook(CollectDebugLine);
  EQuorvelScript::Release();
  platform::SetDebugOutputHook(nullptr);
  g_debugLines = nullptr;
  // Stops the test before lines[0] would read an empty vector.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "UVO の解放されていないメモリブロックがあります\n");
  EXPECT_EQ(GetScriptHeap(), nullptr);
}

#include "halvet/plugin.h"
#include "media/sound/WaveMixingServer.h"
#include "platform/headless/HeadlessWaveOut.h"
#include "script/machine/Context.h"
#include "script/machine/PluginFaces.h"

TEST(ScriptRuntime, TheFirstSoundServerStaysUntilTheRelease) {
  platform::headless::WaveOutSettings settings;
  platform::headless::SetWaveOutSettings(&settings);
  EQuorvelScript::Initialize(0);
  // One that cannot open is not kept.
  CreateSoundServer(500, 33, 44100, 5, 16);
  EXPECT_EQ(GetSoundServer(), nullptr);
  // Differs from the refused request only in the fourth argument, 2 instead of 5.
  CreateSoundServer(500, 33, 44100, 2, 16);
  EWaveMixingServer* first = GetSoundServer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetResourceSoundServer(), first);
  // A request with other values while a server exists changes nothing: the same object stays,
  // still at 44100 and not 22050.
  CreateSoundServer(250, 33, 22050, 1, 8);
  EXPECT_EQ(GetSoundServer(), first);
  EXPECT_EQ(first->GetFormat()->nSamplesPerSec, 44100u);
  EQuorvelScript::Release();
  EXPECT_EQ(GetSoundServer(), nullptr);
  EXPECT_EQ(GetResourceSoundServer(), nullptr);
  // A plug-in's request makes the same mixer.
  EQuorvelScript::Initialize(0);
  {
    // The inner block ends the context's life before the Release that follows it.
    QVTContext machine;
    QVTContextInterface* face = GetPluginInterface(&machine);
    ASSERT_NE(face, nullptr);
    face->CreateSoundServer(face);
    ASSERT_NE(GetSoundServer(), nullptr);
    EXPECT_EQ(GetSoundServer()->GetBufferLength(), 24576u);
  }
  EQuorvelScript::Release();
  platform::headless::SetWaveOutSettings(nullptr);
}

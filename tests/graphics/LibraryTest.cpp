// The last close of the library destroys the global heap, which serves every C++ allocation of the
// normal build, so each life cycle runs in a child process that checks and exits with the result.
#include "graphics/Library.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>

#include "base/CrashFilter.h"
#include "base/Processor.h"
#include "platform/Debug.h"
#include "platform/Fault.h"
#include "platform/Handle.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace {

// Counts failed checks within one child. The parent sees no more than the exit status, so the
// scenario's result has to end up in it.
int failures = 0;
// Unlike an assertion, a failed check does not leave the scenario, so code that needs the checked
// value must test it again, as RunOnThread does.
#define CHILD_CHECK(cond)                                                   \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "line %d: %s\n", __LINE__, #cond);               \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

// Runs a scenario in a child; the child's stderr names every check that failed.
#define EXPECT_IN_CHILD(scenario)                                          \
  do {                                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                        \
    EXPECT_EXIT(                                                           \
        {                                                                  \
          failures = 0;                                                    \
          scenario();                                                      \
          _exit(failures == 0 ? 0 : 1);                                    \
        },                                                                 \
        testing::ExitedWithCode(0), "");                                   \
  } while (0)

char captured[1 << 16];  // room for both heaps' dumps of 100 lines
size_t capturedLength = 0;
void CaptureDebugOutput(const char* text) {
  size_t n = std::strlen(text);
  // Text that does not fit whole is dropped. The strict comparison leaves a byte for the
  // terminator: with 65530 bytes used, 5 more fit and 6 do not. Copying n + 1 bytes keeps the
  // buffer a valid string after each call.
  if (capturedLength + n < sizeof captured) {
    std::memcpy(captured + capturedLength, text, n + 1);
    capturedLength += n;
  }
}

// Runs fn on a thread of the platform layer and waits for its end.
void RunOnThread(void (*fn)()) {
  // The function pointer travels as the thread's argument and is cast back inside.
  platform::Handle thread = platform::CreateThread(
      [](void* p) -> uint32_t {
        reinterpret_cast<void (*)()>(p)();
        return 0;
      },
      reinterpret_cast<void*>(fn), 0, 0, nullptr);
  CHILD_CHECK(thread != nullptr);
  if (thread == nullptr) return;
  // Waiting for the end lets both threads use the plain counters without locks, as they do not run
  // at the same time.
  platform::WaitForSingleObject(thread, platform::INFINITE);
  platform::CloseHandle(thread);
}

int tableFills = 0;
void CountTableFill() { ++tableFills; }

void NestedLibraryStartsAndCloses() {
  // Registered before the start, because the start is what calls it.
  SetTransformTableInitializer(CountTableFill);
  CHILD_CHECK(yrnGetLibraryVersion() == 198864);
  // This is the closed state that the last close must restore: count 0, slot -1 and no heap.
  CHILD_CHECK(LibraryInitCount == 0 && TaskSlotIndex == -1 && LibraryHeap == nullptr);
  // Cleared, so the flags checked after the start can come from nothing but the start's own
  // detection.
  ProcessorFlags = 0;
  _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x2000u);  // round down: the start must reset it

  yrnInitializeLibrary();
  UVOHeapHandle heap = LibraryHeap;
  int32_t slot = TaskSlotIndex;
  CHILD_CHECK(LibraryInitCount == 1 && slot >= 0 && heap != nullptr);
  CHILD_CHECK(tableFills == 1);
  CHILD_CHECK(yrnGetEnabledProcessorType() == (PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2));
  CHILD_CHECK((_mm_getcsr() & 0x6000u) == 0);
  // Starting the library also starts a task for the calling thread, hence a record with count 1.
  CHILD_CHECK(GetTaskRecord() != nullptr && GetTaskRecord()->count == 1);
  // The setter returns the previous filter, so this both reads the installed one and removes it.
  CHILD_CHECK(platform::SetUnhandledFaultFilter(nullptr) == CrashExceptionFilter);
  // The shared heap zero-fills.
  auto* block = static_cast<uint8_t*>(uvoHeapAllocate(LibraryHeap, 64, 0));
  CHILD_CHECK(block != nullptr && block[0] == 0 && block[63] == 0);
  uvoHeapFree(LibraryHeap, block, 0);

  yrnInitializeLibrary();  // nested: only the count moves
  CHILD_CHECK(LibraryInitCount == 2 && LibraryHeap == heap && TaskSlotIndex == slot);
  CHILD_CHECK(GetTaskRecord()->count == 1 && tableFills == 1);

  yrnCloseLibrary();
  CHILD_CHECK(LibraryInitCount == 1 && LibraryHeap == heap && GetTaskRecord() != nullptr);

  yrnCloseLibrary();  // the last close acts
  CHILD_CHECK(LibraryInitCount == 0 && TaskSlotIndex == -1 && LibraryHeap == nullptr);
  CHILD_CHECK(GetTaskRecord() == nullptr);
  CHILD_CHECK(yrnGetLibraryVersion() == 198864);

  yrnCloseLibrary();  // unmatched: the count stays at 0, so the next start still acts
  CHILD_CHECK(LibraryInitCount == 0);
  yrnInitializeLibrary();
  // The second life cycle takes a new slot rather than going on with the old number, and fills the
  // table a second time.
  CHILD_CHECK(LibraryInitCount == 1 && LibraryHeap != nullptr && TaskSlotIndex >= 0 &&
              TaskSlotIndex != slot);
  CHILD_CHECK(GetTaskRecord() != nullptr && GetTaskRecord()->count == 1 && tableFills == 2);
  yrnCloseLibrary();
  CHILD_CHECK(LibraryInitCount == 0 && LibraryHeap == nullptr);
}

// The threadsafe style runs the test program anew for the child, so counters and captured text
// start from their initial values in each scenario.
TEST(Library, OnlyTheFirstStartAndTheLastCloseAct) { EXPECT_IN_CHILD(NestedLibraryStartsAndCloses); }

void CloseWithTaskStillNested() {
  yrnInitializeLibrary();
  // The library start already counted 1 for this thread, so the explicit task start makes it 2.
  yrnInitializeTask();
  LibraryTaskRecord* record = GetTaskRecord();
  CHILD_CHECK(record != nullptr && record->count == 2);
  yrnCloseLibrary();
  // The record keeps its count of 1; the slot and the heaps are gone regardless.
  CHILD_CHECK(TaskSlotIndex == -1 && LibraryHeap == nullptr && GetTaskRecord() == nullptr);
  yrnCloseTask();  // no slot: nothing happens
}

TEST(Library, LastCloseFreesTheSlotEvenWhileTheThreadsTaskIsNested) {
  EXPECT_IN_CHILD(CloseWithTaskStillNested);
}

// Stands in for a render context. The scenarios compare and count the pointers and do not look
// inside.
struct FakeContext {
  int id;
};
FakeContext contexts[8];
int created = 0, destroyed = 0;
// created serves as both the index of the next element and the running count. There is no bounds
// check; a scenario that makes more than eight contexts needs a larger array.
RenderContext3D* CreateFake() {
  contexts[created].id = created;
  return reinterpret_cast<RenderContext3D*>(&contexts[created++]);
}
void DestroyFake(RenderContext3D*) { ++destroyed; }

void WorkerTaskNesting() {
  // A new thread begins without a record, even though the library is already started.
  CHILD_CHECK(GetTaskRecord() == nullptr);
  // Removes the filter that the library start installed, so the next check shows that the task
  // start puts it back.
  platform::SetUnhandledFaultFilter(nullptr);
  yrnInitializeTask();
  CHILD_CHECK(platform::SetUnhandledFaultFilter(nullptr) == CrashExceptionFilter);
  yrnInitializeTask();  // count 2: the filter is not installed again
  // The check above took the filter out, so null here proves that the nested start did not install
  // it.
  CHILD_CHECK(platform::SetUnhandledFaultFilter(nullptr) == nullptr);
  LibraryTaskRecord* record = GetTaskRecord();
  CHILD_CHECK(record != nullptr && record->count == 2 && record->context == nullptr);

  // The context is made on the first request and kept in the record: the second call returns the
  // same pointer and created stays at 1.
  RenderContext3D* context = GetTaskRenderContext3D();
  CHILD_CHECK(context != nullptr && GetTaskRenderContext3D() == context && created == 1);
  // The first close just lowers the count from 2 to 1; the second frees the record and destroys
  // its context.
  yrnCloseTask();
  CHILD_CHECK(GetTaskRecord() == record && record->count == 1 && destroyed == 0);
  yrnCloseTask();
  CHILD_CHECK(GetTaskRecord() == nullptr && destroyed == 1);
  yrnCloseTask();  // no record: nothing happens
  CHILD_CHECK(destroyed == 1);

  // A record made on demand has count 0: an unmatched close leaves it, the next start counts from it.
  RenderContext3D* second = GetTaskRenderContext3D();
  CHILD_CHECK(second != nullptr && second != context && GetTaskRecord()->count == 0);
  yrnCloseTask();
  CHILD_CHECK(GetTaskRecord() != nullptr && GetTaskRecord()->count == 0 && destroyed == 1);
  // The record made on demand is taken over with its context, going from 0 to 1, so the close
  // below can free both.
  yrnInitializeTask();
  CHILD_CHECK(GetTaskRecord()->count == 1 && GetTaskRenderContext3D() == second);
  yrnCloseTask();
  CHILD_CHECK(GetTaskRecord() == nullptr && destroyed == 2);
}

void TaskRecordsPerThread() {
  yrnInitializeLibrary();
  LibraryTaskRecord* mainRecord = GetTaskRecord();
  CHILD_CHECK(GetTaskRenderContext3D() == nullptr);  // no 3D engine registered yet
  SetRenderContext3DHooks(CreateFake, DestroyFake);
  // Runs to its end before the main thread goes on, with two contexts created and destroyed in the
  // worker.
  RunOnThread(WorkerTaskNesting);
  CHILD_CHECK(GetTaskRecord() == mainRecord && mainRecord->count == 1 && mainRecord->context == nullptr);
  CHILD_CHECK(LibraryInitCount == 1);  // the worker's on-demand records did not start the library again
  RenderContext3D* mainContext = GetTaskRenderContext3D();
  // Two from the worker and one for this thread make three.
  CHILD_CHECK(mainContext != nullptr && created == 3);
  yrnCloseLibrary();  // releases the main thread's record with its context
  CHILD_CHECK(destroyed == 3);
  SetRenderContext3DHooks(nullptr, nullptr);
}

TEST(Library, EachThreadHasItsOwnNestedTaskRecord) { EXPECT_IN_CHILD(TaskRecordsPerThread); }

void RenderContextStartsAClosedLibrary() {
  SetRenderContext3DHooks(CreateFake, DestroyFake);
  // No start came before: asking for a context starts the library and the thread's task, each with
  // count 1. A single close therefore undoes everything, including the context.
  RenderContext3D* context = GetTaskRenderContext3D();
  CHILD_CHECK(context != nullptr && LibraryInitCount == 1 && LibraryHeap != nullptr);
  CHILD_CHECK(GetTaskRecord() != nullptr && GetTaskRecord()->count == 1);
  yrnCloseLibrary();
  CHILD_CHECK(LibraryInitCount == 0 && destroyed == 1);
}

TEST(Library, RenderContextOnAClosedLibraryStartsIt) { EXPECT_IN_CHILD(RenderContextStartsAClosedLibrary); }

// The text says that an exception occurred inside yrnCloseLibrary, the next one that UVO has
// memory blocks that were not freed. Both are searched for byte by byte, so they must match the
// library's messages and this file's encoding.
constexpr char kFaultText[] = "yrnCloseLibrary 内で例外エラーが発生しました。\n";
constexpr char kLeakHeading[] = "UVO の解放されていないメモリブロックがあります\n";

void LeakOfTheSharedHeapIsDumped() {
  yrnInitializeLibrary();
  // Left allocated on purpose, so the heap has something to report when the last close destroys
  // it.
  CHILD_CHECK(uvoHeapAllocate(LibraryHeap, 40, 0) != nullptr);
  platform::SetDebugOutputHook(CaptureDebugOutput);
  yrnCloseLibrary();
  platform::SetDebugOutputHook(nullptr);
  CHILD_CHECK(std::strstr(captured, kLeakHeading) != nullptr);
  // A leak is reported but is no fault, and the close still finishes and clears the heap.
  CHILD_CHECK(std::strstr(captured, kFaultText) == nullptr);
  CHILD_CHECK(LibraryHeap == nullptr);
}

void FaultInTheHeapStepsIsReported() {
  yrnInitializeLibrary();
  // Kept aside, because the library loses its only handle to the heap once the global is
  // overwritten.
  UVOHeapHandle real = LibraryHeap;
  LibraryHeap = reinterpret_cast<UVOHeapHandle>(uintptr_t(0x40));  // destroying it faults
  platform::SetDebugOutputHook(CaptureDebugOutput);
  yrnCloseLibrary();
  platform::SetDebugOutputHook(nullptr);
  CHILD_CHECK(std::strstr(captured, kFaultText) != nullptr);
  // The fault does not stop the close halfway: heap, count and slot are back in the closed state.
  CHILD_CHECK(LibraryHeap == nullptr && LibraryInitCount == 0 && TaskSlotIndex == -1);
  // The close worked on the bad handle, so the real heap is still there and is destroyed by hand.
  uvoHeapDestroy(real);
}

TEST(Library, HeapStepsOfTheLastCloseRunUnderAGuard) {
  EXPECT_IN_CHILD(LeakOfTheSharedHeapIsDumped);
  EXPECT_IN_CHILD(FaultInTheHeapStepsIsReported);
}

TEST(Library, ProcessorTypeCalls) {
  // This test runs in the test process itself, so the global flags are saved and put back at the
  // end.
  uint32_t saved = ProcessorFlags;
  DetectProcessorType(0);
  uint32_t detected = ProcessorFlags;
  // A nonzero argument replaces the flags instead of adding to them: the result is exactly 0x10,
  // whatever was detected before. An argument of 0 goes back to the detected set.
  yrnEnableProcessorType(0x10);
  EXPECT_EQ(yrnGetEnabledProcessorType(), 0x10u);
  yrnDisableProcessorType(0x10);
  EXPECT_EQ(yrnGetEnabledProcessorType(), 0u);
  yrnEnableProcessorType(0);
  EXPECT_EQ(yrnGetEnabledProcessorType(), detected);
  // Restricting as the script runtime does: detect, mask, enable.
  yrnEnableProcessorType(0);
  // Masking what was detected keeps MMX only if the processor has it. With a mask of 0 the call
  // would detect again instead of turning everything off.
  yrnEnableProcessorType(yrnGetEnabledProcessorType() & PROCESSOR_MMX);
  EXPECT_EQ(yrnGetEnabledProcessorType(), PROCESSOR_MMX);
  // SSE is already off here; clearing a flag that is not set changes nothing.
  yrnDisableProcessorType(PROCESSOR_MMX | PROCESSOR_SSE);
  EXPECT_EQ(yrnGetEnabledProcessorType(), 0u);
  ProcessorFlags = saved;
}

TEST(Library, GlyphSmoothingStartsOn) { EXPECT_EQ(GlyphSmoothingEnabled, 1); }

}  // namespace

// Library start and end, task records and the processor-type exports.
#include "graphics/Library.h"

#include <mutex>
#include <new>

#include "base/CrashFilter.h"
#include "base/GlobalAllocator.h"
#include "base/Processor.h"
#include "platform/Debug.h"
#include "platform/Fault.h"

std::atomic<int32_t> LibraryInitCount{0};
std::atomic<int32_t> TaskSlotIndex{-1};
UVOHeapHandle LibraryHeap = nullptr;

namespace {

// The task slot: a thread-local pair that counts as the thread's value only while its slot index is
// the one in use, so a slot freed at the last close reads as empty on every thread after a restart.
struct ThreadSlot {
  int32_t slot = -1;
  LibraryTaskRecord* record = nullptr;
};
thread_local ThreadSlot threadSlot;
std::atomic<int32_t> nextSlotIndex{0};
std::mutex libraryHeapLock;  // the heap's creation on first use against the library start

TransformTableInitializer transformTableInitializer = nullptr;
RenderContext3DCreate renderContextCreate = nullptr;
RenderContext3DDestroy renderContextDestroy = nullptr;

void AllocateTaskSlot() {
  TaskSlotIndex.store(nextSlotIndex.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFF,
                      std::memory_order_release);
}

void SetTaskRecord(LibraryTaskRecord* record) {
  threadSlot.slot = TaskSlotIndex.load(std::memory_order_acquire);
  threadSlot.record = record;
}

LibraryTaskRecord* NewTaskRecord() {
  void* memory = GlobalAllocate(sizeof(LibraryTaskRecord), UVO_HEAP_ZERO_FILL);
  if (memory == nullptr) return nullptr;
  auto* record = new (memory) LibraryTaskRecord{};
  SetTaskRecord(record);
  return record;
}

// Counts one close of a nesting count and gives the count left. Never below 0, so an unmatched close
// cannot keep a later start from acting.
int32_t CountDown(std::atomic<int32_t>& count) {
  int32_t value = count.load(std::memory_order_acquire);
  while (value > 0 && !count.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
  }
  return value > 0 ? value - 1 : 0;
}

void ReleaseTaskRecord(LibraryTaskRecord* record) {
  if (record->context != nullptr && renderContextDestroy != nullptr) renderContextDestroy(record->context);
  record->context = nullptr;
  record->~LibraryTaskRecord();
  GlobalFree(record);
  SetTaskRecord(nullptr);
  CloseKernelThread();
}

void CloseHeaps() {
  uvoFreeGlobalHeap();
  uvoHeapDump(LibraryHeap, 100);
  uvoHeapDestroy(LibraryHeap);
}

}  // namespace

UVOHeapHandle GetLibraryHeap() {
  std::lock_guard<std::mutex> lock(libraryHeapLock);
  if (LibraryHeap == nullptr) LibraryHeap = uvoHeapCreate(0, 0, UVO_HEAP_ZERO_FILL, nullptr);
  return LibraryHeap;
}

LibraryTaskRecord* GetTaskRecord() {
  int32_t slot = TaskSlotIndex.load(std::memory_order_acquire);
  if (slot < 0 || threadSlot.slot != slot) return nullptr;
  return threadSlot.record;
}

uint32_t yrnGetLibraryVersion(void) { return kLibraryVersion; }

void yrnInitializeLibrary(void) {
  if (TaskSlotIndex.load(std::memory_order_acquire) == -1) AllocateTaskSlot();
  if (LibraryInitCount.fetch_add(1, std::memory_order_acq_rel) + 1 != 1) return;
  InitializeKernelLibrary();
  uvoGetGlobalHeap();
  GetLibraryHeap();  // made already when an image was created before the start
  yrnInitializeTask();
  // Sleeps and timers of this platform already have millisecond resolution: nothing to raise.
}

void yrnCloseLibrary(void) {
  int32_t value = LibraryInitCount.load(std::memory_order_acquire);
  do {
    if (value <= 0) return;  // no open library: nothing to close
  } while (!LibraryInitCount.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel));
  if (value != 1) return;

  // A record left at 0 (made on demand, never counted) goes too: the slot it hangs on is freed below.
  if (LibraryTaskRecord* record = GetTaskRecord()) {
    if (CountDown(record->count) == 0) ReleaseTaskRecord(record);
  }
  CloseKernelLibrary();
  TaskSlotIndex.store(-1, std::memory_order_release);
  threadSlot = ThreadSlot{};
  if (!platform::GuardedCall([](void*) { CloseHeaps(); }, nullptr)) {
    platform::OutputDebugString("yrnCloseLibrary 内で例外エラーが発生しました。\n");
  }
  std::lock_guard<std::mutex> lock(libraryHeapLock);
  LibraryHeap = nullptr;
}

void yrnInitializeTask(void) {
  if (TaskSlotIndex.load(std::memory_order_acquire) == -1) return;
  LibraryTaskRecord* record = GetTaskRecord();
  if (record == nullptr && (record = NewTaskRecord()) == nullptr) return;
  if (record->count.fetch_add(1, std::memory_order_acq_rel) + 1 == 1) {
    InitializeKernelThread();
    // The filter is process-wide; every thread's first start installs it again.
    platform::SetUnhandledFaultFilter(CrashExceptionFilter);
    platform::PrepareThreadForFaults();
  }
}

void yrnCloseTask(void) {
  LibraryTaskRecord* record = GetTaskRecord();
  if (record == nullptr || record->count.load(std::memory_order_acquire) <= 0) return;
  if (CountDown(record->count) == 0) ReleaseTaskRecord(record);
}

RenderContext3D* GetTaskRenderContext3D() {
  if (TaskSlotIndex.load(std::memory_order_acquire) == -1) yrnInitializeLibrary();
  LibraryTaskRecord* record = GetTaskRecord();
  // A record made here keeps count 0; the thread's next yrnInitializeTask counts it as its first.
  if (record == nullptr && (record = NewTaskRecord()) == nullptr) return nullptr;
  if (record->context == nullptr && renderContextCreate != nullptr) record->context = renderContextCreate();
  return record->context;
}

void InitializeKernelLibrary() {
  DetectProcessorType(0);
  InitializeFpuState();
  InitializeTransformTables();
}
void CloseKernelLibrary() {}
void InitializeKernelThread() { InitializeFpuState(); }
void CloseKernelThread() {}
void InitializeKernelTables() { InitializeTransformTables(); }

void SetTransformTableInitializer(TransformTableInitializer initializer) {
  transformTableInitializer = initializer;
}
void InitializeTransformTables() {
  if (transformTableInitializer != nullptr) transformTableInitializer();
}

void SetRenderContext3DHooks(RenderContext3DCreate create, RenderContext3DDestroy destroy) {
  renderContextCreate = create;
  renderContextDestroy = destroy;
}

// The graphics library's lifetime: the process-wide start and end (reference counted), the per-thread
// task record and the library's shared heap. The yrn functions are plain C exports of the executable;
// the processor-type calls among them are base/Processor.h's.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/Heap.h"
#include "base/Processor.h"

// The 3D engine's render context; the library only holds and destroys it.
struct RenderContext3D;

// One per thread that uses the library, on the global heap, found through the thread's task slot.
struct LibraryTaskRecord {
  std::atomic<int32_t> count;  // nesting of yrnInitializeTask on this thread
  RenderContext3D* context;    // made on first demand by GetTaskRenderContext3D; owned by the record
};

constexpr uint32_t kLibraryVersion = 198864;  // 0x308D0

// Process-wide state. The slot index, the heap and the flag word are written only by the first start,
// the last close and the processor-type calls, which run before other library threads exist and after
// they have ended.
extern std::atomic<int32_t> LibraryInitCount;  // starts not yet matched by a close
extern std::atomic<int32_t> TaskSlotIndex;     // -1: no slot (closed, or never started)
extern UVOHeapHandle LibraryHeap;              // shared heap of images, drawing and render contexts

extern "C" {
uint32_t yrnGetLibraryVersion(void);
void yrnInitializeLibrary(void);
void yrnCloseLibrary(void);
void yrnInitializeTask(void);
void yrnCloseTask(void);
}

// The shared heap, made here when the library has not started yet (the start then keeps it).
UVOHeapHandle GetLibraryHeap();

// The calling thread's record, or null (no slot, or no record for this thread).
LibraryTaskRecord* GetTaskRecord();

// The calling thread's render context, made on first demand (starting the library and giving the
// thread a record of count 0 when needed). Null while no 3D engine has registered its hooks, or when
// the engine cannot make one.
RenderContext3D* GetTaskRenderContext3D();

// Start and end hooks of the numeric kernels. Threads that hold no task record but run kernels call
// InitializeKernelThread first and CloseKernelThread last.
void InitializeKernelLibrary();
void CloseKernelLibrary();
void InitializeKernelThread();
void CloseKernelThread();
void InitializeKernelTables();

// Registration points for higher libraries, filled when they start up.
// The fast cosine transforms' tables: filled at every library start, after the processor detection.
using TransformTableInitializer = void (*)();
void SetTransformTableInitializer(TransformTableInitializer initializer);
void InitializeTransformTables();
// The 3D engine's context constructor and its Destroy operation.
using RenderContext3DCreate = RenderContext3D* (*)();
using RenderContext3DDestroy = void (*)(RenderContext3D* context);
void SetRenderContext3DHooks(RenderContext3DCreate create, RenderContext3DDestroy destroy);

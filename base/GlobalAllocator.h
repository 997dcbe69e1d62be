// Memory of ordinary objects and strings: the global heap, or, in a build with
// HALVET_SYSTEM_ALLOCATOR (the sanitizer build), the system allocator, so that the sanitizers see every
// block. Code that allocates for objects and strings calls these, never uvoHeap* with a null heap.
// The same routing serves every heap created for objects (the script heap) through HeapAllocate etc.
// On the program's heaps the route goes through their quick lists (HeapQuickAllocate in base/Heap.h):
// a small block freed here is handed out again to the next request of its size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/Heap.h"

// Allocate with heap flags (UVO_HEAP_ZERO_FILL); null when memory is exhausted after the heap's
// out-of-memory handling.
void* GlobalAllocate(size_t size, uint32_t flags = 0);
void* GlobalReallocate(void* memory, size_t size, uint32_t flags = 0);
void GlobalFree(void* memory);
// The usable size of a block, -1 for a null pointer.
int64_t GlobalGetLength(const void* memory);

// The same for a heap of objects made with uvoHeapCreate (the script heap): in the system-allocator
// build the heap handle is ignored and the system allocator serves.
void* HeapAllocate(UVOHeapHandle heap, size_t size, uint32_t flags = 0);
void* HeapReallocate(UVOHeapHandle heap, void* memory, size_t size, uint32_t flags = 0);
void HeapFree(UVOHeapHandle heap, void* memory);
int64_t HeapGetLength(UVOHeapHandle heap, const void* memory);

// HeapAllocate with flags 0 and HeapFree through the heap's front lists (HeapFrontAllocate in
// base/Heap.h): the route of the script heap's objects and texts.
void* HeapObjectAllocate(UVOHeapHandle heap, size_t size);
void HeapObjectFree(UVOHeapHandle heap, void* memory);
// HeapReallocate with flags 0 on the same route (HeapFrontReallocate).
void* HeapObjectReallocate(UVOHeapHandle heap, void* memory, size_t size);
// HeapObjectFree of each of count blocks in turn (null ones skipped).
void HeapObjectFreeMany(UVOHeapHandle heap, void* const* memory, uint32_t count);

// True in the system-allocator build.
constexpr bool kSystemAllocator =
#ifdef HALVET_SYSTEM_ALLOCATOR
    true;
#else
    false;
#endif

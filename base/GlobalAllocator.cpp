/*
 * Forwards memory requests to one of two backends chosen at compile time. The Global functions are
 * the Heap functions with a null handle: the program's own heaps take that as the global heap, the
 * system backend ignores the handle. With the program's heaps, HeapAllocate goes through a heap's
 * quick lists and HeapObjectAllocate through the calling thread's front lists before them; both
 * hand out blocks of the same heap, so either free takes them. Only that build also replaces
 * operator new and delete.
 */
#include "base/GlobalAllocator.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

#ifdef HALVET_SYSTEM_ALLOCATOR
void* SystemAllocate(size_t size, uint32_t flags) {
  // malloc(0) may return null, which callers would take for exhaustion.
  if (size == 0) size = 1;
  void* memory = (flags & UVO_HEAP_ZERO_FILL) ? std::calloc(1, size) : std::malloc(size);
  return memory;
}

void* SystemReallocate(void* memory, size_t size, uint32_t flags) {
  if (memory == nullptr) return SystemAllocate(size, flags);
  // realloc to size 0 may free the block and return null, which would look like a failure that
  // left it valid.
  if (size == 0) size = 1;
  // Read before realloc, which may release the old block. With 24 usable bytes grown to 40, bytes
  // 24 to 39 are cleared below.
  size_t old = malloc_usable_size(memory);
  void* moved = std::realloc(memory, size);
  if (moved != nullptr && (flags & UVO_HEAP_ZERO_FILL) && size > old) {
    std::memset(static_cast<char*>(moved) + old, 0, size - old);
  }
  return moved;
}
#endif

}  // namespace

void* GlobalAllocate(size_t size, uint32_t flags) { return HeapAllocate(nullptr, size, flags); }
void* GlobalReallocate(void* memory, size_t size, uint32_t flags) {
  return HeapReallocate(nullptr, memory, size, flags);
}
void GlobalFree(void* memory) { HeapFree(nullptr, memory); }
int64_t GlobalGetLength(const void* memory) { return HeapGetLength(nullptr, memory); }

#ifdef HALVET_SYSTEM_ALLOCATOR

void* HeapAllocate(UVOHeapHandle, size_t size, uint32_t flags) { return SystemAllocate(size, flags); }
void* HeapReallocate(UVOHeapHandle, void* memory, size_t size, uint32_t flags) {
  return SystemReallocate(memory, size, flags);
}
void HeapFree(UVOHeapHandle, void* memory) { std::free(memory); }
void* HeapObjectAllocate(UVOHeapHandle, size_t size) { return SystemAllocate(size, 0); }
void HeapObjectFree(UVOHeapHandle, void* memory) { std::free(memory); }
void* HeapObjectReallocate(UVOHeapHandle, void* memory, size_t size) { return SystemReallocate(memory, size, 0); }
void HeapObjectFreeMany(UVOHeapHandle, void* const* memory, uint32_t count) {
  // free ignores null, so null entries need no test.
  for (uint32_t i = 0; i < count; ++i) std::free(memory[i]);
}
int64_t HeapGetLength(UVOHeapHandle, const void* memory) {
  return memory == nullptr ? -1 : int64_t(malloc_usable_size(const_cast<void*>(memory)));
}

#else

void* HeapAllocate(UVOHeapHandle heap, size_t size, uint32_t flags) {
  return HeapQuickAllocate(heap, size, flags);
}
void* HeapReallocate(UVOHeapHandle heap, void* memory, size_t size, uint32_t flags) {
  return HeapQuickReallocate(heap, memory, size, flags);
}
void HeapFree(UVOHeapHandle heap, void* memory) { HeapQuickFree(heap, memory); }
void* HeapObjectAllocate(UVOHeapHandle heap, size_t size) { return HeapFrontAllocate(heap, size); }
void HeapObjectFree(UVOHeapHandle heap, void* memory) { HeapFrontFree(heap, memory); }
void* HeapObjectReallocate(UVOHeapHandle heap, void* memory, size_t size) {
  return HeapFrontReallocate(heap, memory, size);
}
void HeapObjectFreeMany(UVOHeapHandle heap, void* const* memory, uint32_t count) {
  HeapFrontFreeMany(heap, memory, count);
}
// The length comes from the block's header, rounded up to 16 bytes; a block waiting in a quick or
// front list gives -1, as null does.
int64_t HeapGetLength(UVOHeapHandle heap, const void* memory) { return uvoHeapGetLength(heap, memory); }

// Every C++ allocation of the program comes from the global heap. The C++ runtime requires a
// throwing operator new never to return null: exhaustion (after the heap's own retry handling) ends
// in std::bad_alloc, which nothing in the program catches.
void* operator new(size_t size) {
  void* memory = HeapQuickAllocate(nullptr, size, 0);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](size_t size) { return operator new(size); }
// Exhaustion reaches the caller as null here, since nothing may be thrown.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return HeapQuickAllocate(nullptr, size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return HeapQuickAllocate(nullptr, size, 0); }
// Once uvoFreeGlobalHeap has cleared the global handle, a late delete returns without touching the
// block, unless a new allocation has created another global heap.
void operator delete(void* memory) noexcept { if (memory) HeapQuickFree(nullptr, memory); }
void operator delete[](void* memory) noexcept { if (memory) HeapQuickFree(nullptr, memory); }
// The size argument is not needed: the block's header holds its size.
void operator delete(void* memory, size_t) noexcept { if (memory) HeapQuickFree(nullptr, memory); }
void operator delete[](void* memory, size_t) noexcept { if (memory) HeapQuickFree(nullptr, memory); }

#endif

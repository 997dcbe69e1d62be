// The program's heaps, exported as C functions: segmented first-fit heaps with a header on every block
// (one of them the process-wide global heap) and bump-pointer stack heaps emptied as a whole.
//
// The layout is the 32-bit design widened for x86-64: pointer fields are 64-bit, block headers are 16
// bytes and block data is 16-aligned, so anything the C++ runtime expects of operator new holds.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct UVOHeapSegmentHeader;
struct UVOStackHeapChunkHeader;
typedef UVOHeapSegmentHeader* UVOHeapHandle;          // null stands for the global heap
typedef UVOStackHeapChunkHeader* UVOStackHeapHandle;

// Heap flags (in a heap's header, in a call's flags and in the global flag word).
enum : uint32_t {
  UVO_HEAP_ZERO_FILL = 1,     // zero what is allocated
  UVO_HEAP_NO_LOCK = 2,       // no locking
  UVO_HEAP_NO_MEMORY_BOX = 4, // no out-of-memory message box
};

// Out of memory: called with the retry count (0, 1, ...); 0 or 6 means retry, anything else gives up.
typedef int32_t (*UVOHeapNoMemoryHook)(int32_t retryCount);

UVOHeapHandle uvoHeapCreate(size_t initialSize, size_t growSize, uint32_t flags, UVOHeapHandle parent);
void uvoHeapDestroy(UVOHeapHandle heap);
void* uvoHeapAllocate(UVOHeapHandle heap, size_t size, uint32_t flags);
void uvoHeapFree(UVOHeapHandle heap, void* address, uint32_t flags);
void* uvoHeapReallocate(UVOHeapHandle heap, void* address, size_t size, uint32_t flags);
int64_t uvoHeapGetLength(UVOHeapHandle heap, const void* address);  // -1 for a bad pointer
void uvoHeapLock(UVOHeapHandle heap);
void uvoHeapUnlock(UVOHeapHandle heap);
void uvoHeapDump(UVOHeapHandle heap, int32_t maxLines);
uint32_t uvoHeapGetGlobalFlag(void);
uint32_t uvoHeapSetGlobalFlag(uint32_t flags);
UVOHeapNoMemoryHook uvoHeapHookNoMemory(UVOHeapNoMemoryHook hook);
UVOHeapHandle uvoGetGlobalHeap(void);
void uvoFreeGlobalHeap(void);
int32_t uvoVerifyHeapChain(UVOHeapHandle heap);
// The bytes of every heap's segments mapped from the system (mappings kept in reserve for reuse not
// counted), and the most they have reached since the last reset, which sets the mark to the present.
uint64_t uvoHeapGetSegmentBytes(void);
uint64_t uvoHeapGetPeakSegmentBytes(void);
void uvoHeapResetPeakSegmentBytes(void);

UVOStackHeapHandle uvoStackHeapCreate(size_t initialSize, size_t growSize, uint32_t ignored);
int32_t uvoStackHeapDestroy(UVOStackHeapHandle heap);
void* uvoStackHeapAllocate(UVOStackHeapHandle heap, size_t size);
void uvoStackHeapFree(UVOStackHeapHandle heap);

}  // extern "C"

// As uvoHeapAllocate, but the block is never zero-filled, whatever the call's, the heap's or the
// global flags say: its bytes are whatever the memory held. Only for a caller that writes every byte
// it will read before anything reads it (a decoder's output filled whole), where clearing a large
// block that is about to be overwritten would cost as much as the fill itself.
void* HeapAllocateUnzeroed(UVOHeapHandle heap, size_t size, uint32_t flags);

// The object allocator's route to a heap (base/GlobalAllocator.h): as uvoHeapAllocate and
// uvoHeapFree with flags 0, except that small blocks freed here are kept in lists by size and handed
// out again to requests of that size (base/Heap.cpp, quick caches). Such a block counts as free for
// every other function; the heap frees the cached blocks for real when the global heap is freed,
// and drops them with the heap when it is destroyed.
void* HeapQuickAllocate(UVOHeapHandle heap, size_t size, uint32_t flags);
void HeapQuickFree(UVOHeapHandle heap, void* address);
// As uvoHeapReallocate; a block that moves takes its new place from the quick lists when they hold
// one of its size, and the old block goes there.
void* HeapQuickReallocate(UVOHeapHandle heap, void* address, size_t size, uint32_t flags);
// The same route with flags 0, shorter for the small blocks of objects and texts: each thread keeps
// lists by size in front of the quick lists of one heap (base/Heap.cpp, front caches), refilled by
// runs of blocks cut at once. A block waiting there counts as free for every other function, as a
// quick-cached one does. A thread takes from and puts back into its own lists without the heap's
// lock, however many threads work on the heap; what goes past the lists (a refill, a spill, a block
// they do not take) locks the heap as every other function does.
void* HeapFrontAllocate(UVOHeapHandle heap, size_t size);
void HeapFrontFree(UVOHeapHandle heap, void* address);
// HeapQuickReallocate with flags 0, except that a small block that must move to grow takes its new
// place from the front list of its size when that holds one, and goes to the front lists itself.
void* HeapFrontReallocate(UVOHeapHandle heap, void* address, size_t size);
// HeapFrontFree of each address in turn (null ones skipped), with the test for a lock made once.
void HeapFrontFreeMany(UVOHeapHandle heap, void* const* addresses, uint32_t count);
// Hands the calling thread's front lists back to their heap's quick lists (a thread that ends does so
// by itself).
void HeapFrontFlush();

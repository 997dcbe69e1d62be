// The program's heaps: segmented first-fit heaps and bump-pointer stack heaps. The memory layout is
// described in base/HeapLayout.h.
//
// Segments come from anonymous read-write mappings (never executable) or from a parent heap. A search
// visits the segments in chain order and passes over those that cannot hold the request: by their
// largest-free bound, by a search for no more bytes that failed since their blocks last changed, and
// by the sizes of their free blocks. Requests of at least half the grow size get a segment of their
// own at the tail of the chain. What is handed out is what a plain first-fit walk of the chain would
// hand out; the bookkeeping only spares the walk.
#include "base/Heap.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/HeapLayout.h"
#include "base/Trace.h"
#include "platform/Debug.h"
#include "platform/Dialog.h"
#include "platform/Fault.h"

using namespace heap_layout;

using Segment = UVOHeapSegmentHeader;
using Block = UVOHeapBlockHeader;
using Chunk = UVOStackHeapChunkHeader;

namespace {

std::atomic<Segment*> globalHeap{nullptr};
std::atomic<uint32_t> globalFlags{0};
std::atomic<UVOHeapNoMemoryHook> noMemoryHook{nullptr};
// Segments mapped from the system and held by heaps, and their high-water mark.
std::atomic<uint64_t> segmentBytes{0};
std::atomic<uint64_t> peakSegmentBytes{0};

void CountSegment(uint64_t size) {
  uint64_t now = segmentBytes.fetch_add(size, std::memory_order_relaxed) + size;
  uint64_t peak = peakSegmentBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakSegmentBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Stands for a size no heap can serve: above every real size, yet far from overflowing when the
// overheads are added to it.
constexpr uint64_t kImpossibleSize = uint64_t(1) << 56;

inline uint64_t RoundUp(uint64_t value, uint64_t alignment) {
  if (value > kMaxDataSize) return kImpossibleSize;
  return (value + alignment - 1) & ~(alignment - 1);
}

// A request's data size: rounded to the granule, at least one granule.
inline uint64_t RequestSize(uint64_t size) {
  return size <= kGranule ? kGranule : RoundUp(size, kGranule);
}

inline uint64_t AddSize(uint64_t size, uint64_t extra) {
  return size > kMaxDataSize ? kImpossibleSize : size + extra;
}

// ---- The lock ----------------------------------------------------------------------------------
// A futex word with an owner and a depth for recursion. While the process has a single thread no
// other thread can contend, so the word is set without a locked instruction; the representation is
// the same either way, so a lock taken then is released correctly after a thread has started.

inline uintptr_t ThreadToken() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

__attribute__((noinline)) void AcquireContended(UVOHeapLock& lock) {
  for (int spin = 0; spin < 128; ++spin) {
    uint32_t expected = 0;
    if (lock.state.load(std::memory_order_relaxed) == 0 &&
        lock.state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    __builtin_ia32_pause();
  }
  while (lock.state.exchange(2, std::memory_order_acquire) != 0) FutexWait(&lock.state, 2);
}

inline void EnterLock(UVOHeapLock& lock) {
  uintptr_t self = ThreadToken();
  if (lock.owner.load(std::memory_order_relaxed) == self) {
    ++lock.depth;
    return;
  }
  if (__libc_single_threaded) {
    lock.state.store(1, std::memory_order_relaxed);
  } else {
    uint32_t expected = 0;
    if (!lock.state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      AcquireContended(lock);
  }
  lock.owner.store(self, std::memory_order_relaxed);
  lock.depth = 1;
}

inline void LeaveLock(UVOHeapLock& lock) {
  if (--lock.depth != 0) return;
  lock.owner.store(0, std::memory_order_relaxed);
  uint32_t previous;
  if (__libc_single_threaded) {
    previous = lock.state.load(std::memory_order_relaxed);
    lock.state.store(0, std::memory_order_release);
  } else {
    previous = lock.state.exchange(0, std::memory_order_release);
  }
  if (previous == 2) FutexWake(&lock.state);
}

inline bool HoldsLock(const UVOHeapLock& lock) {
  return lock.owner.load(std::memory_order_relaxed) == ThreadToken();
}

class LockGuard {
 public:
  LockGuard(Segment* heap, uint32_t flags) : lock_((flags & UVO_HEAP_NO_LOCK) ? nullptr : &heap->lock) {
    if (lock_) EnterLock(*lock_);
  }
  ~LockGuard() {
    if (lock_) LeaveLock(*lock_);
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  UVOHeapLock* lock_;
};

// ---- Segments ----------------------------------------------------------------------------------

// A segment's flags as any thread may read them: a heap's head gains a mark at the first front it
// serves, and a retired heap's segments theirs, while other threads work on the heap.
inline uint32_t SegmentFlags(const Segment* segment) { return __atomic_load_n(&segment->flags, __ATOMIC_RELAXED); }
inline void MarkSegment(Segment* segment, uint32_t mark) { __atomic_fetch_or(&segment->flags, mark, __ATOMIC_RELAXED); }

inline uint32_t EffectiveFlags(const Segment* heap, uint32_t flags) {
  return flags | SegmentFlags(heap) | globalFlags.load(std::memory_order_relaxed);
}

// A block's first word as another thread sees it. A thread changes the headers of the blocks of its
// own front lists without the lock (free bit and valid bit only, never the size), and a thread that
// holds the lock reads them as the neighbours of the blocks it frees or resizes: both states are
// "not on a free list" for it, so either answer holds.
inline uint64_t LoadWord(const Block* block) { return __atomic_load_n(&block->word, __ATOMIC_RELAXED); }
inline void StoreWord(Block* block, uint64_t word) { __atomic_store_n(&block->word, word, __ATOMIC_RELAXED); }

// Moves on whenever a segment of any heap is given back or moved: a front's record of the segments
// it has seen (below) holds only while this has not changed.
std::atomic<uint64_t> segmentEpoch{1};

// Extra segments up to this size are mapped with their pages present: they hold blocks below half the
// grow size and are filled soon, and one call that brings their pages in costs far less than a fault
// on each of them. Heads and large-block segments, which may be used sparsely, fault page by page.
constexpr uint64_t kPopulatedSegmentSize = uint64_t(256) << 10;

void* MapMemory(uint64_t size, bool populate = false) {
  if (size == 0 || size > kMaxDataSize) return nullptr;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// Released segments keep their mappings for the next segment of the same size, within a bound: a
// heap that empties and fills again (a large structure freed and built anew, a decoder's model store
// made for every stream) then costs neither system calls nor page faults. Such memory is no longer
// zero. Segments of the default size wait in a stack of their own, a few others by size, oldest
// first: when they are full the oldest gives way, so sizes that come back stay while sizes seen once
// (a buffer that grew through them) age out instead of shutting the reserve to the rest.
constexpr uint64_t kReservedBytes = uint64_t(128) << 20;
constexpr uint32_t kReservedStandard = uint32_t(kReservedBytes / kDefaultSize);
constexpr uint32_t kReservedOthers = 8;
constexpr uint64_t kLargestReserved = uint64_t(32) << 20;
struct ReservedMapping {
  void* memory;
  uint64_t size;
};
std::mutex reserveLock;
void* reservedStandard[kReservedStandard];
uint32_t standardCount = 0;
ReservedMapping reservedOthers[kReservedOthers];
uint32_t othersCount = 0;
uint64_t reservedBytes = 0;

void* TakeReservedMapping(uint64_t size) {
  std::lock_guard<std::mutex> guard(reserveLock);
  if (size == kDefaultSize) {
    if (standardCount == 0) return nullptr;
    reservedBytes -= size;
    return reservedStandard[--standardCount];
  }
  for (uint32_t i = othersCount; i-- > 0;) {
    if (reservedOthers[i].size != size) continue;
    void* memory = reservedOthers[i].memory;
    std::memmove(reservedOthers + i, reservedOthers + i + 1, sizeof(ReservedMapping) * (othersCount - 1 - i));
    --othersCount;
    reservedBytes -= size;
    return memory;
  }
  return nullptr;
}

void UnmapSegmentMemory(void* memory, uint64_t size) {
  ReservedMapping evicted[kReservedOthers];
  uint32_t evictedCount = 0;
  bool kept = false;
  if (size <= kLargestReserved) {
    std::lock_guard<std::mutex> guard(reserveLock);
    if (size == kDefaultSize) {
      if (standardCount < kReservedStandard && reservedBytes + size <= kReservedBytes) {
        reservedStandard[standardCount++] = memory;
        reservedBytes += size;
        kept = true;
      }
    } else {
      uint64_t othersBytes = 0;
      for (uint32_t i = 0; i < othersCount; ++i) othersBytes += reservedOthers[i].size;
      // Nothing gives way for a mapping that would not fit even then.
      const bool fits = reservedBytes - othersBytes + size <= kReservedBytes;
      while (fits && othersCount != 0 && (othersCount == kReservedOthers || reservedBytes + size > kReservedBytes)) {
        evicted[evictedCount++] = reservedOthers[0];
        reservedBytes -= reservedOthers[0].size;
        std::memmove(reservedOthers, reservedOthers + 1, sizeof(ReservedMapping) * --othersCount);
      }
      if (reservedBytes + size <= kReservedBytes) {
        reservedOthers[othersCount++] = {memory, size};
        reservedBytes += size;
        kept = true;
      }
    }
  }
  for (uint32_t i = 0; i < evictedCount; ++i) munmap(evicted[i].memory, evicted[i].size);
  if (!kept) munmap(memory, size);
}

// Out of memory: the hook decides, or else the user, unless the box is switched off.
bool RetryAfterNoMemory(int32_t retryCount, uint32_t flags) {
  if (UVOHeapNoMemoryHook hook = noMemoryHook.load(std::memory_order_acquire)) {
    int32_t answer = hook(retryCount);
    return answer == 0 || answer == 6;
  }
  if ((flags | globalFlags.load(std::memory_order_relaxed)) & UVO_HEAP_NO_MEMORY_BOX) return false;
  int answer = platform::MessageBox(nullptr,
                                    "メモリ確保に失敗しました。\n"
                                    "他のアプリケーションで使用しているメモリを解放してください。\n"
                                    "メモリ確保を再実行しますか？",
                                    "◆ UVO メモリアロケーション ◆", platform::MB_YESNO, platform::IDNO);
  return answer == platform::IDYES;
}

// A new segment laid out as a heap of one free block; null when no memory could be had. *zeroed
// tells whether its data is known to be zero.
Segment* CreateSegment(uint64_t initialSize, uint64_t growSize, uint32_t flags, Segment* parent,
                       bool extra = false, bool* zeroed = nullptr) {
  uint64_t size = initialSize == 0 ? kDefaultSize : RoundUp(initialSize, kPageSize);
  uint64_t grow = growSize == 0 ? kDefaultSize : growSize;
  void* raw = nullptr;
  Segment* segment = nullptr;
  bool fresh = true;
  if (parent == nullptr && (raw = TakeReservedMapping(size)) != nullptr) {
    segment = static_cast<Segment*>(raw);
    fresh = false;
  }
  for (int32_t retry = 0; segment == nullptr; ++retry) {
    if (size <= kMaxDataSize) {
      if (parent != nullptr) {
        raw = uvoHeapAllocate(parent, size + kGranule, UVO_HEAP_ZERO_FILL);
        if (raw != nullptr)
          segment = reinterpret_cast<Segment*>((reinterpret_cast<uintptr_t>(raw) + kGranule - 1) & ~(kGranule - 1));
      } else {
        raw = MapMemory(size, extra && size <= kPopulatedSegmentSize);
        segment = static_cast<Segment*>(raw);
      }
    }
    if (segment != nullptr) break;
    if (!RetryAfterNoMemory(retry, flags)) return nullptr;
  }
  if (zeroed != nullptr) *zeroed = fresh;
  if (parent == nullptr) CountSegment(size);
  new (segment) Segment{};
  segment->growSize = grow;
  segment->flags = flags;
  segment->segmentSize = size;
  segment->referenceCount = 1;
  segment->parentHeap = parent;
  segment->parentAddress = raw;
  if (parent != nullptr) std::atomic_ref<uint32_t>(parent->referenceCount).fetch_add(1, std::memory_order_relaxed);
  Block* first = FirstBlock(segment);
  first->word = (size - kFirstDataOffset) | kBlockValid | kBlockFirst | kBlockLast | kBlockFree;
  first->previous = segment;
  *FreeLinks(first) = UVOHeapFreeLinks{nullptr, nullptr};
  segment->freeListHead = first;
  segment->freeBytes = segment->largestFree = size - kFirstDataOffset;
  segment->failingSize = kNoFailingSize;
  segment->directorySlot = kNoDirectorySlot;
  return segment;
}

// Gives a segment's memory back: to the system, or to its parent, whose reference it held.
void ReleaseSegmentMemory(Segment* segment) {
  segmentEpoch.fetch_add(1, std::memory_order_acq_rel);
  Segment* parent = segment->parentHeap;
  if (parent == nullptr) {
    segmentBytes.fetch_sub(segment->segmentSize, std::memory_order_relaxed);
    UnmapSegmentMemory(segment, segment->segmentSize);
    return;
  }
  uvoHeapFree(parent, segment->parentAddress, 0);
  uvoHeapDestroy(parent);
}

inline bool SegmentHolds(Segment* segment, const Block* block) {
  auto address = reinterpret_cast<uintptr_t>(block);
  auto start = reinterpret_cast<uintptr_t>(segment);
  return address >= start + kFirstBlockOffset && address < start + segment->segmentSize;
}

inline bool IsEmptySegment(Segment* segment) {
  return segment->freeListHead != nullptr &&
         (FirstBlock(segment)->word & (kBlockFirst | kBlockLast)) == (kBlockFirst | kBlockLast);
}

// ---- Size classes ------------------------------------------------------------------------------

inline bool Counted(const Segment* segment) { return segment->segmentSize <= kMaxCountedSegment; }

inline void ClassAdd(Segment* segment, uint64_t size) {
  if (!Counted(segment)) return;
  int sizeClass = SizeClass(size);
  if (segment->classCount[sizeClass]++ == 0) segment->sizeClasses |= uint64_t(1) << sizeClass;
}

inline void ClassRemove(Segment* segment, uint64_t size) {
  if (!Counted(segment)) return;
  int sizeClass = SizeClass(size);
  if (--segment->classCount[sizeClass] == 0) segment->sizeClasses &= ~(uint64_t(1) << sizeClass);
}

// A free block other than the first changed its size.
inline void ClassResize(Segment* segment, uint64_t from, uint64_t to) {
  if (SizeClass(from) == SizeClass(to)) return;
  ClassRemove(segment, from);
  ClassAdd(segment, to);
}

// A request of n bytes can fit in the segment only when n is below this: the largest-free bound
// and the failing size say so, and so do the largest size class in use and the first block, which
// needs the split overhead besides.
inline uint64_t SearchLimit(const Segment* segment) {
  uint64_t limit = std::min(segment->largestFree + 1, segment->failingSize);
  if (!Counted(segment)) return limit;
  uint64_t largestOther =
      segment->sizeClasses != 0 ? SizeClassTop(63 - __builtin_clzll(segment->sizeClasses)) : 0;
  uint64_t firstSize = BlockSize(FirstBlock(const_cast<Segment*>(segment)));
  uint64_t bySize = std::max(largestOther >= kBlockHeaderSize ? largestOther - kBlockHeaderSize + 1 : 0,
                             firstSize >= kSplitOverhead ? firstSize - kSplitOverhead + 1 : 0);
  return std::min(limit, bySize);
}

// ---- The segment directory ---------------------------------------------------------------------

using Directory = UVOHeapSegmentDirectory;

inline uint64_t GroupCount(uint64_t capacity) { return (capacity + kDirectoryGroup - 1) >> kDirectoryGroupShift; }

// Every limit is written here, so that its group's bound stays above it.
inline void SetLimit(Directory* directory, uint64_t entry, uint64_t limit) {
  directory->limit[entry] = limit;
  uint64_t& bound = directory->groupLimit[entry >> kDirectoryGroupShift];
  if (bound < limit) bound = limit;
}

// Entries from..to (to included) moved one down: each group's bound takes in the next one's, whose
// first entry may now be its last.
inline void GroupsShiftedDown(Directory* directory, uint64_t from, uint64_t to) {
  uint64_t last = to >> kDirectoryGroupShift;
  for (uint64_t group = from >> kDirectoryGroupShift; group < last; ++group)
    directory->groupLimit[group] = std::max(directory->groupLimit[group], directory->groupLimit[group + 1]);
}

// After a segment's bound, failing size, size classes or first block changed.
inline void RefreshLimit(Segment* heap, Segment* segment) {
  Directory* directory = heap->directory;
  if (directory != nullptr && segment->directorySlot != kNoDirectorySlot)
    SetLimit(directory, segment->directorySlot, SearchLimit(segment));
}

Directory* MapDirectory(uint64_t capacity) {
  uint64_t size = RoundUp(sizeof(Directory) + (capacity * 3 + GroupCount(capacity)) * sizeof(uint64_t), kPageSize);
  auto* directory = static_cast<Directory*>(MapMemory(size));
  if (directory == nullptr) return nullptr;
  directory->capacity = capacity;
  directory->count = 0;
  directory->mappingSize = size;
  directory->limit = reinterpret_cast<uint64_t*>(directory + 1);
  directory->chain = reinterpret_cast<Segment**>(directory->limit + capacity);
  directory->byAddress = directory->chain + capacity;
  directory->groupLimit = reinterpret_cast<uint64_t*>(directory->byAddress + capacity);  // zero, as mapped
  return directory;
}

void DropDirectory(Segment* heap) {
  if (heap->directory != nullptr) munmap(heap->directory, heap->directory->mappingSize);
  heap->directory = nullptr;
}

// Room for one more segment; without it the heap goes back to walking its chain.
bool ReserveDirectoryEntry(Segment* heap) {
  Directory* directory = heap->directory;
  if (directory->count < directory->capacity) return true;
  Directory* grown = MapDirectory(directory->capacity * 2);
  if (grown == nullptr) {
    DropDirectory(heap);
    return false;
  }
  grown->count = directory->count;
  std::memcpy(grown->limit, directory->limit, directory->count * sizeof(uint64_t));
  std::memcpy(grown->chain, directory->chain, directory->count * sizeof(Segment*));
  std::memcpy(grown->byAddress, directory->byAddress, directory->count * sizeof(Segment*));
  std::memcpy(grown->groupLimit, directory->groupLimit, GroupCount(directory->capacity) * sizeof(uint64_t));
  munmap(directory, directory->mappingSize);
  heap->directory = grown;
  return true;
}

// Builds the directory from the chain, once the heap has more segments than kDirectoryThreshold.
void BuildDirectoryWhenDue(Segment* heap) {
  uint64_t count = 0;
  for (Segment* segment = heap; segment != nullptr && segment->freeListHead != nullptr; segment = segment->next)
    ++count;
  if (count <= kDirectoryThreshold) return;
  Directory* directory = MapDirectory(2 * count);
  if (directory == nullptr) return;
  uint64_t entry = count;
  for (Segment* segment = heap; segment != nullptr && segment->freeListHead != nullptr; segment = segment->next) {
    segment->directorySlot = --entry;
    SetLimit(directory, entry, SearchLimit(segment));
    directory->chain[entry] = segment;
    directory->byAddress[directory->count++] = segment;
  }
  std::sort(directory->byAddress, directory->byAddress + count);
  heap->directory = directory;
}

// The first entry of the address order above the block, or the count.
inline uint64_t AddressPosition(const Directory* directory, const void* address) {
  return uint64_t(std::upper_bound(directory->byAddress, directory->byAddress + directory->count, address,
                                   [](const void* a, const Segment* b) { return a < static_cast<const void*>(b); }) -
                  directory->byAddress);
}

// Places a new extra segment second in the chain order (the entry below the head's, the head one
// up) and in its place in the address order.
void DirectoryInsertAtFront(Segment* heap, Segment* segment) {
  if (!ReserveDirectoryEntry(heap)) return;
  Directory* directory = heap->directory;
  uint64_t count = directory->count;
  uint64_t position = AddressPosition(directory, segment);  // among the segments already there
  std::memmove(directory->byAddress + position + 1, directory->byAddress + position,
               (count - position) * sizeof(Segment*));
  directory->byAddress[position] = segment;
  SetLimit(directory, count, directory->limit[count - 1]);
  directory->chain[count] = directory->chain[count - 1];
  directory->chain[count]->directorySlot = count;
  SetLimit(directory, count - 1, SearchLimit(segment));
  directory->chain[count - 1] = segment;
  segment->directorySlot = count - 1;
  directory->count = count + 1;
}

// The segments between it and the head in the chain order move one entry down.
void DirectoryRemove(Segment* heap, Segment* segment) {
  Directory* directory = heap->directory;
  uint64_t entry = segment->directorySlot;
  uint64_t position = AddressPosition(directory, segment) - 1;
  uint64_t count = --directory->count;
  std::memmove(directory->limit + entry, directory->limit + entry + 1, (count - entry) * sizeof(uint64_t));
  std::memmove(directory->chain + entry, directory->chain + entry + 1, (count - entry) * sizeof(Segment*));
  GroupsShiftedDown(directory, entry, count);
  for (uint64_t i = entry; i < count; ++i) directory->chain[i]->directorySlot = i;
  std::memmove(directory->byAddress + position, directory->byAddress + position + 1,
               (count - position) * sizeof(Segment*));
  for (Segment*& recent : directory->recent)
    if (recent == segment) recent = nullptr;
}

// Moves an extra segment to the front of the chain order (right after the head: the entry below the
// head's); the segments it passes move one entry down.
void DirectoryMoveToFront(Segment* heap, Segment* segment) {
  Directory* directory = heap->directory;
  uint64_t entry = segment->directorySlot;
  uint64_t front = directory->count - 2;
  std::memmove(directory->limit + entry, directory->limit + entry + 1, (front - entry) * sizeof(uint64_t));
  std::memmove(directory->chain + entry, directory->chain + entry + 1, (front - entry) * sizeof(Segment*));
  GroupsShiftedDown(directory, entry, front);
  directory->chain[front] = segment;
  SetLimit(directory, front, SearchLimit(segment));
  for (uint64_t i = entry; i <= front; ++i) directory->chain[i]->directorySlot = i;
}

// The segment and its predecessor in the chain order (the entry above) change places.
void DirectorySwapWithPrevious(Segment* heap, Segment* segment) {
  Directory* directory = heap->directory;
  uint64_t entry = segment->directorySlot;
  Segment* previous = directory->chain[entry + 1];
  uint64_t below = directory->limit[entry];
  SetLimit(directory, entry, directory->limit[entry + 1]);
  SetLimit(directory, entry + 1, below);
  directory->chain[entry + 1] = segment;
  directory->chain[entry] = previous;
  segment->directorySlot = entry + 1;
  previous->directorySlot = entry;
}

// ---- The chain ---------------------------------------------------------------------------------

void UnlinkSegment(Segment* heap, Segment* segment) {
  Segment* previous = segment->previous;
  Segment* next = segment->next;
  previous->next = next;
  if (next != nullptr) next->previous = previous;
  else heap->lastSegment = previous == heap ? nullptr : previous;
}

void InsertAfterHead(Segment* heap, Segment* segment) {
  Segment* next = heap->next;
  segment->previous = heap;
  segment->next = next;
  if (next != nullptr) next->previous = segment;
  else heap->lastSegment = segment;
  heap->next = segment;
}

// A new extra segment: right after the head.
void AddExtraSegment(Segment* heap, Segment* segment) {
  InsertAfterHead(heap, segment);
  if (heap->directory != nullptr) DirectoryInsertAtFront(heap, segment);
  else BuildDirectoryWhenDue(heap);
}

// A new large-block segment: at the tail.
void AppendSegment(Segment* heap, Segment* segment) {
  Segment* tail = heap->lastSegment != nullptr ? heap->lastSegment : heap;
  tail->next = segment;
  segment->previous = tail;
  segment->next = nullptr;
  segment->directorySlot = kNoDirectorySlot;
  heap->lastSegment = segment;
}

void MoveToFront(Segment* heap, Segment* segment) {
  UnlinkSegment(heap, segment);
  InsertAfterHead(heap, segment);
  if (heap->directory != nullptr) DirectoryMoveToFront(heap, segment);
}

void SwapWithPrevious(Segment* heap, Segment* segment) {
  Segment* previous = segment->previous;
  UnlinkSegment(heap, segment);
  segment->previous = previous->previous;
  segment->next = previous;
  previous->previous->next = segment;
  previous->previous = segment;
  if (heap->directory != nullptr) DirectorySwapWithPrevious(heap, segment);
}

void ReleaseSegment(Segment* heap, Segment* segment) {
  UnlinkSegment(heap, segment);
  if (heap->directory != nullptr && segment->directorySlot != kNoDirectorySlot) DirectoryRemove(heap, segment);
  if (heap->lookupHint == segment) heap->lookupHint = nullptr;
  ReleaseSegmentMemory(segment);
}

// Marks the segments of a global heap that was freed while blocks were still in use (see
// uvoFreeGlobalHeap): they stay mapped, and their blocks are refused by every later free.
constexpr uint32_t kSegmentRetired = 0x80000000u;

// The rest of FindSegment: the segment of the chain whose range holds the block, by the directory or
// the chain itself; it becomes the lookup hint.
[[gnu::noinline]] Segment* SearchSegmentOf(Segment* heap, Block* block) {
  if (Directory* directory = heap->directory) {
    uint64_t position = AddressPosition(directory, block);
    if (position == 0 || !SegmentHolds(directory->byAddress[position - 1], block)) return nullptr;
    return heap->lookupHint = RecentSegment(directory, block) = directory->byAddress[position - 1];
  }
  for (Segment* segment = heap; segment != nullptr; segment = segment->next) {
    if (SegmentHolds(segment, block)) {
      heap->lookupHint = segment;
      return segment;
    }
  }
  return nullptr;
}

// A segment a first block names, when it is one of this heap's large-block segments in use (they end
// the chain, and no search finds them); null for any other, another heap's among them.
[[gnu::noinline]] Segment* OwnLargeSegment(Segment* heap, Segment* named) {
  if (named->freeListHead != nullptr) return nullptr;
  for (Segment* segment = heap->lastSegment; segment != nullptr && segment != heap && segment->freeListHead == nullptr;
       segment = segment->previous)
    if (segment == named) return named;
  return nullptr;
}

// The segment of a used block when it is known without a search: named by the first block when that
// precedes it and the name is one of this heap's (its head, its lookup hint or a large-block segment
// of its chain: the first block of another heap's segment names that heap's), else the lookup hint or
// the directory's recent entry for its address when that holds it; else null.
[[gnu::always_inline]] inline Segment* KnownSegmentOf(Segment* heap, Block* block) {
  auto* previous = static_cast<Block*>(block->previous);
  Segment* hint = heap->lookupHint;
  if (LoadWord(previous) & kBlockFirst) {
    auto* named = static_cast<Segment*>(previous->previous);
    if (named == heap || named == hint) return named;
    if (Segment* large = OwnLargeSegment(heap, named)) return large;
  }
  if (hint != nullptr && SegmentHolds(hint, block)) return hint;
  if (Directory* directory = heap->directory) {
    Segment* recent = RecentSegment(directory, block);
    if (recent != nullptr && SegmentHolds(recent, block)) return recent;
  }
  return nullptr;
}

// The segment of a used block: the known one, else the one a search finds. The first answers most
// frees without a call.
[[gnu::always_inline]] inline Segment* FindSegment(Segment* heap, Block* block) {
  if (Segment* segment = KnownSegmentOf(heap, block)) return segment;
  return SearchSegmentOf(heap, block);
}

// A pointer that may be freed: 16-aligned, and its header names a valid used block that is not first.
inline bool IsUsedBlock(const void* address) {
  if (reinterpret_cast<uintptr_t>(address) & (kGranule - 1)) return false;
  uint64_t word = LoadWord(BlockOf(address));
  return (word & (kBlockValid | kBlockFirst | kBlockFree)) == kBlockValid;
}

// ---- Blocks ------------------------------------------------------------------------------------

// A block on a free list. A block held in a quick cache (below) has the free bit without the valid
// bit: it is no free block for its neighbours, and no used block for a free or a dump.
inline bool IsFreeBlock(uint64_t word) {
  return (word & (kBlockFree | kBlockValid)) == (kBlockFree | kBlockValid);
}

inline void UnlinkFree(Segment* segment, Block* block) {
  ClassRemove(segment, BlockSize(block));
  UVOHeapFreeLinks* links = FreeLinks(block);
  if (links->previous != nullptr) FreeLinks(links->previous)->next = links->next;
  else segment->freeListHead = links->next;
  if (links->next != nullptr) FreeLinks(links->next)->previous = links->previous;
}

// Inserts a free block right after the list's head, the segment's first block.
inline void InsertFree(Segment* segment, Block* block) {
  ClassAdd(segment, BlockSize(block));
  Block* head = segment->freeListHead;
  Block* next = FreeLinks(head)->next;
  *FreeLinks(block) = UVOHeapFreeLinks{head, next};
  if (next != nullptr) FreeLinks(next)->previous = block;
  FreeLinks(head)->next = block;
}

// A free block's header and links moved to a new place inside the free range; neighbours follow.
void MoveFreeBlock(Block* from, Block* to, uint64_t newSize) {
  uint64_t word = (from->word & ~kBlockSizeMask) | newSize;
  void* previousBlock = from->previous;
  UVOHeapFreeLinks links = *FreeLinks(from);
  to->word = word;
  to->previous = previousBlock;
  *FreeLinks(to) = links;
  FreeLinks(links.previous)->next = to;
  if (links.next != nullptr) FreeLinks(links.next)->previous = to;
  if (!(word & kBlockLast)) NextBlock(to)->previous = to;
}

// First fit in free-list order: a block fits when it holds n and a header more (the first block, which
// heads the list: n, a header and its own minimum). The scan ends without a fit where the free bytes
// not yet scanned fall below n + kSplitOverhead, and at a non-fitting last block; the segment's
// largest-free bound then drops to what the scan saw and what it left.
Block* SearchSegment(Segment* segment, uint64_t n) {
  Block* first = segment->freeListHead;
  uint64_t unscanned = segment->freeBytes;
  uint64_t stopBelow = n + kSplitOverhead;
  uint64_t largestSeen = 0;
  if (unscanned >= stopBelow) {
    uint64_t size = BlockSize(first);
    if (size >= stopBelow) return first;
    largestSeen = size;
    if (!(first->word & kBlockLast)) {
      unscanned -= size;
      uint64_t needed = n + kBlockHeaderSize;
      for (Block* block = FreeLinks(first)->next; block != nullptr && unscanned >= stopBelow;
           block = FreeLinks(block)->next) {
        uint64_t word = block->word;
        size = word & kBlockSizeMask;
        if (size >= needed) return block;
        largestSeen = std::max(largestSeen, size);
        if (word & kBlockLast) break;
        unscanned -= size;
      }
    }
  }
  segment->largestFree = std::min(segment->largestFree, std::max(largestSeen, unscanned));
  segment->failingSize = std::min(segment->failingSize, n);
  return nullptr;
}

// Hands out n bytes of a fitting free block: the whole block, or its upper end split off.
void* TakeBlock(Segment* segment, Block* block, uint64_t n, uint32_t flags, bool freshMemory) {
  uint64_t size = BlockSize(block);
  // Taking from a block only shrinks the free space, which makes no failed request fit, unless the
  // block was the last one, where scans stop.
  if (block->word & kBlockLast) segment->failingSize = kNoFailingSize;
  Block* used;
  if (!(block->word & kBlockFirst) && size < n + kSplitOverhead) {
    UnlinkFree(segment, block);
    block->word &= ~kBlockFree;
    segment->freeBytes -= size;
    used = block;
  } else {
    uint64_t rest = size - kBlockHeaderSize - n;
    used = reinterpret_cast<Block*>(static_cast<char*>(BlockData(block)) + rest);
    uint64_t word = n | kBlockValid;
    if (block->word & kBlockLast) word |= kBlockLast;
    else NextBlock(block)->previous = used;
    block->word = (block->word & ~(kBlockSizeMask | kBlockLast)) | rest;
    if (!(block->word & kBlockFirst)) ClassResize(segment, size, rest);
    used->word = word;
    used->previous = block;
    segment->freeBytes -= n + kBlockHeaderSize;
  }
  void* data = BlockData(used);
  if ((flags & UVO_HEAP_ZERO_FILL) && !freshMemory) std::memset(data, 0, BlockSize(used));
  return data;
}

// A request of at least half the grow size: a segment of its own at the tail of the chain.
void* AllocateLarge(Segment* heap, uint64_t n, uint32_t flags) {
  bool zeroed;
  Segment* segment = CreateSegment(AddSize(n, kLargeSegmentOverhead), 0,
                                   (flags & UVO_HEAP_NO_MEMORY_BOX) | UVO_HEAP_NO_LOCK, nullptr, false, &zeroed);
  if (segment == nullptr) return nullptr;
  AppendSegment(heap, segment);
  void* data = TakeBlock(segment, FirstBlock(segment), segment->segmentSize - kLargeSegmentOverhead, flags, zeroed);
  segment->freeListHead = nullptr;
  return data;
}

// With grow false, null where the heap would have to take a new segment.
void* AllocateLocked(Segment* heap, uint64_t n, uint32_t flags, bool grow = true) {
  if (heap->parentHeap == nullptr && n >= heap->growSize / 2) return grow ? AllocateLarge(heap, n, flags) : nullptr;
  // Segments are tried in chain order up to the large-block segments at the tail. One is passed over
  // when its largest-free bound is below n, or when a search for no more than n failed there since
  // its blocks last changed.
  if (Directory* directory = heap->directory) {
    // Group by group from the end; every group is looked through from its last entry in use, so
    // one that gives nothing gets its exact bound.
    for (uint64_t end = directory->count; end > 0;) {
      uint64_t group = (end - 1) >> kDirectoryGroupShift;
      uint64_t start = group << kDirectoryGroupShift;
      if (n >= directory->groupLimit[group]) {
        end = start;
        continue;
      }
      uint64_t highest = 0;
      for (uint64_t entry = end; entry-- > start;) {
        uint64_t limit = directory->limit[entry];
        if (n < limit) {
          Segment* segment = directory->chain[entry];
          Block* block = SearchSegment(segment, n);
          if (block != nullptr) {
            void* data = TakeBlock(segment, block, n, flags, false);
            RefreshLimit(heap, segment);
            return data;
          }
          limit = directory->limit[entry] = SearchLimit(segment);
        }
        highest = std::max(highest, limit);
      }
      directory->groupLimit[group] = highest;
      end = start;
    }
  } else {
    for (Segment* segment = heap; segment != nullptr && segment->freeListHead != nullptr; segment = segment->next) {
      if (n >= SearchLimit(segment)) continue;
      if (Block* block = SearchSegment(segment, n)) return TakeBlock(segment, block, n, flags, false);
    }
  }
  if (!grow) return nullptr;
  uint64_t size = AddSize(n, kExtraSegmentOverhead);
  if (heap->parentHeap == nullptr && heap->growSize > size) size = heap->growSize;
  bool zeroed;
  Segment* segment =
      CreateSegment(size, 0, (flags & UVO_HEAP_NO_MEMORY_BOX) | UVO_HEAP_NO_LOCK, heap->parentHeap, true, &zeroed);
  if (segment == nullptr) return nullptr;
  AddExtraSegment(heap, segment);
  Block* block = SearchSegment(segment, n);
  if (block == nullptr) return nullptr;
  void* data = TakeBlock(segment, block, n, flags, zeroed);
  RefreshLimit(heap, segment);
  return data;
}

// Keeps the chain in order after a free in a segment other than the head: an empty large-block
// segment goes at once, an empty extra segment waits at the front (one in reserve), and a segment
// with more free bytes than its predecessor moves one place forward.
void ReorderAfterFree(Segment* heap, Segment* segment, Block* joined) {
  if ((joined->word & (kBlockFirst | kBlockLast)) == (kBlockFirst | kBlockLast)) {
    if (segment->freeListHead == nullptr) {
      ReleaseSegment(heap, segment);
      return;
    }
    Segment* front = heap->next;
    if (front == segment) return;
    MoveToFront(heap, segment);
    if (IsEmptySegment(front)) ReleaseSegment(heap, front);
    return;
  }
  Segment* previous = segment->previous;
  if (previous != heap && previous->freeBytes < segment->freeBytes) SwapWithPrevious(heap, segment);
}

void FreeLocked(Segment* heap, Segment* segment, Block* block) {
  uint64_t size = BlockSize(block);
  auto* previous = static_cast<Block*>(block->previous);
  Block* joined;
  bool inserted = !IsFreeBlock(LoadWord(previous));
  if (!inserted) {
    if (block->word & kBlockLast) previous->word |= kBlockLast;
    else NextBlock(block)->previous = previous;
    if (!(previous->word & kBlockFirst))
      ClassResize(segment, BlockSize(previous), BlockSize(previous) + size + kBlockHeaderSize);
    previous->word += size + kBlockHeaderSize;
    // The old header lies inside a free block now: it must not pass for a block a second time.
    block->word = 0;
    segment->freeBytes += size + kBlockHeaderSize;
    joined = previous;
  } else {
    block->word |= kBlockFree;
    InsertFree(segment, block);
    segment->freeBytes += size;
    joined = block;
  }
  if (!(joined->word & kBlockLast)) {
    Block* following = NextBlock(joined);
    if (IsFreeBlock(LoadWord(following))) {
      UnlinkFree(segment, following);
      if (following->word & kBlockLast) joined->word |= kBlockLast;
      else NextBlock(following)->previous = joined;
      uint64_t grown = BlockSize(joined) + BlockSize(following) + kBlockHeaderSize;
      if (!(joined->word & kBlockFirst)) ClassResize(segment, BlockSize(joined), grown);
      joined->word += BlockSize(following) + kBlockHeaderSize;
      segment->freeBytes += kBlockHeaderSize;
    }
  }
  segment->largestFree = std::max(segment->largestFree, BlockSize(joined));
  // A block inserted at the list's front leaves the rest of the scan as it was: only requests it
  // fits may fit now. A predecessor that grew in its place may let a scan reach further.
  segment->failingSize = inserted ? std::max(segment->failingSize, BlockSize(joined)) : kNoFailingSize;
  RefreshLimit(heap, segment);
  if (segment != heap) ReorderAfterFree(heap, segment, joined);
}

// ---- Quick caches ------------------------------------------------------------------------------
// A heap served through HeapQuickAllocate and HeapQuickFree (the object allocator's route) keeps
// the small blocks freed there in lists by data size and hands them out again to requests of the
// same size, without a search, a split or a join. A cached block keeps its place and its size; its
// header has the free bit without the valid bit, so that a second free or a size query refuses it
// as any free block, a dump passes over it, and its neighbours do not join it. The caches sit in
// a small table by heap handle, taken by a heap at its first quick free and given up when the heap
// is destroyed; a heap that finds no room there works without one. Everything a cache holds is
// touched only under its heap's lock.

// Up to a small structure made in one block with its name, member table and member records.
constexpr uint64_t kQuickLargest = 512;  // the largest data size cached
constexpr int kQuickBins = int(kQuickLargest / kGranule);
constexpr uint32_t kQuickBinDepth = 1024;  // blocks a list keeps at most; further ones are freed
constexpr int kQuickCaches = 8;

struct QuickCache {
  Block* head[kQuickBins];
  uint32_t count[kQuickBins];
};

std::atomic<Segment*> quickOwners[kQuickCaches];
QuickCache quickCaches[kQuickCaches];

inline QuickCache* FindQuickCache(const Segment* heap) {
  for (int i = 0; i < kQuickCaches; ++i)
    if (quickOwners[i].load(std::memory_order_relaxed) == heap) return &quickCaches[i];
  return nullptr;
}

QuickCache* ClaimQuickCache(Segment* heap) {
  if (QuickCache* cache = FindQuickCache(heap)) return cache;
  for (int i = 0; i < kQuickCaches; ++i) {
    Segment* expected = nullptr;
    if (quickOwners[i].compare_exchange_strong(expected, heap, std::memory_order_acq_rel)) {
      quickCaches[i] = QuickCache{};
      return &quickCaches[i];
    }
  }
  return nullptr;
}

// Sizes a quick list may serve: small blocks that no large-block segment would hold.
inline bool QuickSize(const Segment* heap, uint64_t n) {
  return n <= kQuickLargest && (heap->parentHeap != nullptr || n < heap->growSize / 2);
}

// Frees every cached block for real and gives the heap's table entry up (under the heap's lock).
void DropQuickCache(Segment* heap) {
  for (int i = 0; i < kQuickCaches; ++i) {
    if (quickOwners[i].load(std::memory_order_relaxed) != heap) continue;
    QuickCache& cache = quickCaches[i];
    for (int bin = 0; bin < kQuickBins; ++bin) {
      for (Block* block = cache.head[bin]; block != nullptr;) {
        Block* next = FreeLinks(block)->next;
        block->word = (block->word & ~kBlockFree) | kBlockValid;
        if (Segment* segment = FindSegment(heap, block)) FreeLocked(heap, segment, block);
        block = next;
      }
      cache.head[bin] = nullptr;
      cache.count[bin] = 0;
    }
    quickOwners[i].store(nullptr, std::memory_order_release);
  }
}

// A request of n bytes from the quick cache when it holds a block of that size, else the first fit.
void* QuickTake(Segment* heap, uint64_t n, uint32_t flags) {
  if (QuickSize(heap, n)) {
    if (QuickCache* cache = FindQuickCache(heap)) {
      int bin = int(n / kGranule) - 1;
      if (Block* block = cache->head[bin]) {
        cache->head[bin] = FreeLinks(block)->next;
        --cache->count[bin];
        block->word = (block->word & ~kBlockFree) | kBlockValid;
        void* data = BlockData(block);
        if (flags & UVO_HEAP_ZERO_FILL) std::memset(data, 0, n);
        return data;
      }
    }
  }
  return AllocateLocked(heap, n, flags);
}

// A used block into the quick cache when its size is cached and its list has room, else freed.
void QuickRelease(Segment* heap, Segment* segment, Block* block) {
  uint64_t size = BlockSize(block);
  if (segment->freeListHead != nullptr && QuickSize(heap, size)) {
    if (QuickCache* cache = ClaimQuickCache(heap)) {
      int bin = int(size / kGranule) - 1;
      if (cache->count[bin] < kQuickBinDepth) {
        block->word = (block->word & ~kBlockValid) | kBlockFree;
        FreeLinks(block)->next = cache->head[bin];
        cache->head[bin] = block;
        ++cache->count[bin];
        return;
      }
    }
  }
  FreeLocked(heap, segment, block);
}

// ---- Front caches ------------------------------------------------------------------------------
// The shortest route of the object allocator (HeapFrontAllocate / HeapFrontFree): every thread keeps
// lists of small blocks by data size for one heap, in front of that heap's quick cache. A block in a
// front list is marked as a quick-cached one (free bit, valid bit clear), so a second free, a size
// query, a dump and its neighbours treat it as they treat those. A thread takes a block from its
// lists and puts one back without the heap's lock even while other threads work on the heap: the
// lists are its own, the block's header changes between two states that every other thread reads
// as "in use, not to be joined" (its size never changes), and the heap's bookkeeping (free lists,
// free bytes, segments) is not touched. To know without the lock that a freed block is one of the
// heap's own, the front records the segments it has found under the lock (by address) and trusts
// that record only while no segment of any heap has been given back since. An empty list is refilled with a run of blocks cut from
// one block of the heap, each with a header of its own, so fresh memory costs one search per run. A
// full list gives half of its blocks back at once. A heap a front has served is marked; its
// destruction moves the front epoch on, and a front of an older epoch forgets its lists without
// touching them.

constexpr uint64_t kFrontLargest = kQuickLargest;  // the largest data size a front list holds
// Every size a list holds is refilled by runs: the largest blocks (a small structure with its name,
// member table and member records in one block) come and go in numbers as the small ones do.
constexpr uint64_t kFrontRunLargest = kFrontLargest;  // the largest data size refilled by a run
constexpr int kFrontBins = int(kFrontLargest / kGranule);
constexpr uint32_t kFrontDepth = 4096;  // blocks a list keeps at most; a full one gives half back
constexpr uint32_t kFrontRun = 32;      // blocks of a run at most
constexpr uint32_t kHeapFronted = 0x40000000u;  // head flag: a front has served this heap
// The segments a front has found, by bits 16 and up of the addresses they span.
constexpr uint64_t kKnownSegmentShift = 16;
constexpr uint32_t kKnownSegments = 256;

// The blocks a segment holds lie in [start, end).
struct KnownSegment {
  uintptr_t start;
  uintptr_t end;
};

struct FrontCache {
  Segment* heap;
  uint64_t epoch;
  uint64_t served;  // the largest data size the lists hold for this heap (what QuickSize allows)
  Block* head[kFrontBins];
  uint32_t count[kFrontBins];
  uint64_t segmentEpoch;  // the segment epoch the record below was made in
  KnownSegment known[kKnownSegments];
};

std::atomic<uint64_t> frontEpoch{1};
// The heaps live in the program's executable, never in a library loaded later: the thread's static
// block holds the lists, reached without the general lookup of a thread-local variable.
constinit thread_local FrontCache front __attribute__((tls_model("initial-exec"))){};
struct FrontKeeper;
extern thread_local FrontKeeper frontKeeper;

inline bool FrontServes(const FrontCache& f, const Segment* heap) {
  return f.heap == heap && f.epoch == frontEpoch.load(std::memory_order_acquire);
}

// Binds this thread's front to heap (under its lock); false while it holds blocks of another live heap.
bool BindFront(FrontCache& f, Segment* heap) {
  uint64_t epoch = frontEpoch.load(std::memory_order_acquire);
  if (f.epoch == epoch) {
    if (f.heap == heap) return true;
    for (uint32_t count : f.count)
      if (count != 0) return false;
  }
  f = FrontCache{};
  f.heap = heap;
  f.epoch = epoch;
  for (uint64_t size = kFrontLargest; size >= kGranule; size -= kGranule) {
    if (QuickSize(heap, size)) {
      f.served = size;
      break;
    }
  }
  if (!(SegmentFlags(heap) & kHeapFronted)) MarkSegment(heap, kHeapFronted);
  (void)&frontKeeper;
  return true;
}

inline void FrontPush(FrontCache& f, Block* block, uint64_t size) {
  int bin = int(size / kGranule) - 1;
  StoreWord(block, (block->word & ~kBlockValid) | kBlockFree);
  FreeLinks(block)->next = f.head[bin];
  f.head[bin] = block;
  ++f.count[bin];
}

// Records a live segment of the front's heap (found under the lock, or with no other thread about).
void FrontRemember(FrontCache& f, Segment* segment) {
  uint64_t epoch = segmentEpoch.load(std::memory_order_acquire);
  if (f.segmentEpoch != epoch) {
    std::memset(f.known, 0, sizeof f.known);
    f.segmentEpoch = epoch;
  }
  auto start = reinterpret_cast<uintptr_t>(segment) + kFirstBlockOffset;
  uintptr_t end = reinterpret_cast<uintptr_t>(segment) + segment->segmentSize;
  uintptr_t last = std::min((end - 1) >> kKnownSegmentShift, (start >> kKnownSegmentShift) + kKnownSegments - 1);
  for (uintptr_t slot = start >> kKnownSegmentShift; slot <= last; ++slot)
    f.known[slot & (kKnownSegments - 1)] = KnownSegment{start, end};
}

// Whether the block lies in a segment the front recorded, with no segment given back since: then it
// is one of the heap's own, in a live segment, for as long as it is in use.
[[gnu::always_inline]] inline bool FrontKnows(const FrontCache& f, const Block* block) {
  auto address = reinterpret_cast<uintptr_t>(block);
  const KnownSegment& known = f.known[(address >> kKnownSegmentShift) & (kKnownSegments - 1)];
  return address - known.start < known.end - known.start &&
         f.segmentEpoch == segmentEpoch.load(std::memory_order_acquire);
}

// Gives every block of the front back to its heap's quick lists (or frees it), when the heap lives.
void FlushFront(FrontCache& f) {
  Segment* heap = f.heap;
  if (heap != nullptr && f.epoch == frontEpoch.load(std::memory_order_acquire)) {
    LockGuard guard(heap, EffectiveFlags(heap, 0));
    for (int bin = 0; bin < kFrontBins; ++bin) {
      for (Block* block = f.head[bin]; block != nullptr;) {
        Block* next = FreeLinks(block)->next;
        block->word = (block->word & ~kBlockFree) | kBlockValid;
        if (Segment* segment = FindSegment(heap, block)) QuickRelease(heap, segment, block);
        block = next;
      }
    }
  }
  f = FrontCache{};
}

// A thread that ends hands its front back: touched when a front is bound, so that only threads
// with a front pay for the exit hook.
struct FrontKeeper {
  ~FrontKeeper() { FlushFront(front); }
};
thread_local FrontKeeper frontKeeper;

// A request of n bytes whose front list is empty (under the heap's lock): a block from the quick
// cache when it holds one, else a run cut from a free block the heap already has (one block of the
// run is handed out, the others wait in the front list), else the first fit.
void* FrontRefill(FrontCache& f, Segment* heap, uint64_t n, uint32_t flags) {
  if (!QuickSize(heap, n) || !BindFront(f, heap)) return QuickTake(heap, n, flags);
  int bin = int(n / kGranule) - 1;
  if (QuickCache* cache = FindQuickCache(heap); cache != nullptr && cache->head[bin] != nullptr)
    return QuickTake(heap, n, flags);
  if (n > kFrontRunLargest) return AllocateLocked(heap, n, flags);
  uint64_t stride = n + kBlockHeaderSize;
  uint32_t run = kFrontRun;
  // A run stays well below what a segment of its own would get.
  while (run > 1 && (heap->parentHeap != nullptr ? run * stride > 4096 : run * stride > heap->growSize / 4)) run /= 2;
  void* data = run > 1 ? AllocateLocked(heap, run * stride - kBlockHeaderSize, flags & ~UVO_HEAP_ZERO_FILL, false)
                       : nullptr;
  if (data == nullptr) return AllocateLocked(heap, n, flags);
  Block* first = BlockOf(data);
  uint64_t whole = BlockSize(first);  // the heap may hand out a little more than asked
  bool last = (first->word & kBlockLast) != 0;
  Block* following = last ? nullptr : NextBlock(first);
  first->word = (first->word & ~(kBlockSizeMask | kBlockLast)) | n;
  // Handed out from the top down, as the heap carves blocks from a free one: the top block (which
  // keeps what the heap gave beyond the run) now, the others through the list, highest first.
  Block* block = first;
  for (uint32_t i = 1; i < run; ++i) {
    auto* next = reinterpret_cast<Block*>(reinterpret_cast<char*>(first) + uint64_t(i) * stride);
    uint64_t size = i + 1 < run ? n : whole - uint64_t(run - 1) * stride;
    next->word = size | kBlockValid | (i + 1 == run && last ? kBlockLast : 0);
    next->previous = block;
    FrontPush(f, block, n);
    block = next;
  }
  if (following != nullptr) following->previous = block;
  data = BlockData(block);
  if (flags & UVO_HEAP_ZERO_FILL) std::memset(data, 0, BlockSize(block));
  return data;
}

// Moves a block to a new one of the requested size, copying count bytes; null keeps the old block.
// With quick, the new block may come from the quick cache and the old one goes there.
void* MoveBlock(Segment* heap, Segment* segment, Block* block, uint64_t requested, uint64_t count,
                uint32_t flags, bool quick) {
  uint64_t n = RequestSize(requested);
  void* moved = quick ? QuickTake(heap, n, flags | UVO_HEAP_NO_LOCK) : AllocateLocked(heap, n, flags | UVO_HEAP_NO_LOCK);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, BlockData(block), count);
  if (quick) QuickRelease(heap, segment, block);
  else FreeLocked(heap, segment, block);
  return moved;
}

// A large block grows by remapping its segment: the pages move instead of being copied, the block
// keeps its contents and the new part comes zeroed from the system, as a new large-block segment's
// would. The segment then goes to the chain's tail, where a new large-block segment goes. Null, with
// nothing changed, when the mapping cannot grow; the caller then moves the block as usual.
void* RemapLarge(Segment* heap, Segment* segment, Block* block, uint64_t n, uint32_t flags) {
  if (segment == heap || segment->freeListHead != nullptr || segment->parentHeap != nullptr) return nullptr;
  uint64_t size = RoundUp(AddSize(n, kLargeSegmentOverhead), kPageSize);
  if (size > kMaxDataSize) return nullptr;
  uint64_t blockOffset = uint64_t(reinterpret_cast<char*>(block) - reinterpret_cast<char*>(segment));
  if (blockOffset != kFirstDataOffset + kMinFirstFree) return nullptr;
  const uint64_t before = segment->segmentSize;
  void* remapped = mremap(segment, before, size, MREMAP_MAYMOVE);
  if (remapped == MAP_FAILED) return nullptr;
  segmentEpoch.fetch_add(1, std::memory_order_acq_rel);
  if (size > before)
    CountSegment(size - before);
  else
    segmentBytes.fetch_sub(before - size, std::memory_order_relaxed);
  auto* moved = static_cast<Segment*>(remapped);
  moved->segmentSize = size;
  moved->flags = (flags & UVO_HEAP_NO_MEMORY_BOX) | UVO_HEAP_NO_LOCK;
  Block* first = FirstBlock(moved);
  first->previous = moved;
  auto* used = reinterpret_cast<Block*>(reinterpret_cast<char*>(moved) + blockOffset);
  used->previous = first;
  used->word = (used->word & ~kBlockSizeMask) | (size - kLargeSegmentOverhead);
  if (heap->lookupHint == segment) heap->lookupHint = nullptr;
  // The neighbours in the chain did not move: the links read from the moved header are good.
  UnlinkSegment(heap, moved);
  AppendSegment(heap, moved);
  return BlockData(used);
}

void* ReallocateLocked(Segment* heap, Segment* segment, Block* block, uint64_t requested, uint32_t flags,
                       bool quick = false) {
  void* data = BlockData(block);
  uint64_t c = BlockSize(block);
  uint64_t n = RequestSize(requested);
  bool last = (block->word & kBlockLast) != 0;
  Block* following = last ? nullptr : NextBlock(block);
  bool followingFree = following != nullptr && IsFreeBlock(LoadWord(following));
  if (n < c) {
    uint64_t end = c;
    if (followingFree) {
      segment->failingSize = kNoFailingSize;
      // The freed tail joins the following free block, whose header moves down.
      uint64_t grownFree = BlockSize(following) + (c - n);
      Block* moved = reinterpret_cast<Block*>(static_cast<char*>(data) + n);
      ClassResize(segment, BlockSize(following), grownFree);
      MoveFreeBlock(following, moved, grownFree);
      block->word = (block->word & ~kBlockSizeMask) | n;
      segment->freeBytes += c - n;
      segment->largestFree = std::max(segment->largestFree, grownFree);
      RefreshLimit(heap, segment);
      end = n;
    } else if (last && (n <= 256 || n <= heap->growSize / 16)) {
      return MoveBlock(heap, segment, block, requested, requested, flags, quick);
    }
    if (flags & UVO_HEAP_ZERO_FILL) std::memset(static_cast<char*>(data) + requested, 0, end - requested);
    return data;
  }
  if (n == c) return data;
  uint64_t freeSize = followingFree ? BlockSize(following) : 0;
  if (followingFree && n <= c + kBlockHeaderSize + freeSize) {
    uint64_t growth = n - c;
    uint64_t end;
    if (growth < freeSize / 2) {
      Block* moved = reinterpret_cast<Block*>(reinterpret_cast<char*>(following) + growth);
      ClassResize(segment, freeSize, freeSize - growth);
      MoveFreeBlock(following, moved, freeSize - growth);
      block->word = (block->word & ~kBlockSizeMask) | n;
      segment->freeBytes -= growth;
      end = n;
    } else {
      UnlinkFree(segment, following);
      uint64_t word = (block->word & ~kBlockSizeMask) | (c + kBlockHeaderSize + freeSize);
      if (following->word & kBlockLast) {
        word |= kBlockLast;
        segment->failingSize = kNoFailingSize;  // the last block, where scans stop, is gone
        RefreshLimit(heap, segment);
      } else {
        NextBlock(following)->previous = block;
      }
      block->word = word;
      segment->freeBytes -= freeSize;
      end = BlockSize(block);
    }
    if (flags & UVO_HEAP_ZERO_FILL) std::memset(static_cast<char*>(data) + c, 0, end - c);
    return data;
  }
  if (last && segment->freeListHead == nullptr) {
    if (void* remapped = RemapLarge(heap, segment, block, n, flags)) return remapped;
  }
  return MoveBlock(heap, segment, block, requested, c, flags, quick);
}

Segment* CreateGlobalHeap() {
  Segment* created = uvoHeapCreate(0, 0, 0, nullptr);
  if (created == nullptr) return nullptr;
  Segment* expected = nullptr;
  if (globalHeap.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) return created;
  uvoHeapDestroy(created);  // another thread was first
  return expected;
}

inline Segment* GlobalHeap() {
  Segment* heap = globalHeap.load(std::memory_order_acquire);
  return heap != nullptr ? heap : CreateGlobalHeap();
}

// ---- Dump and verification ---------------------------------------------------------------------

template <class T>
bool ReadSafely(const void* address, T* out) {
  return platform::ReadMemorySafely(address, out, sizeof(T));
}

// One line of the dump: the block's address and size and its first 16 data bytes, as far as they
// can be read.
void DumpBlockLine(uintptr_t data, uint64_t size) {
  char line[160];
  int length = std::snprintf(line, sizeof line, "block %016llXH (%lld bytes) :", static_cast<unsigned long long>(data),
                             static_cast<long long>(size));
  uint8_t bytes[16];
  int count = 0;
  if (platform::ReadMemorySafely(reinterpret_cast<void*>(data), bytes, sizeof bytes)) {
    count = 16;
  } else {
    while (count < 16 && platform::ReadMemorySafely(reinterpret_cast<void*>(data + count), &bytes[count], 1)) ++count;
  }
  for (int i = 0; i < count; ++i) length += std::snprintf(line + length, sizeof line - length, " %02X", bytes[i]);
  std::snprintf(line + length, sizeof line - length, "\n");
  platform::OutputDebugString(line);
}

}  // namespace

// ---- Heaps -------------------------------------------------------------------------------------

UVOHeapHandle uvoHeapCreate(size_t initialSize, size_t growSize, uint32_t flags, UVOHeapHandle parent) {
  return CreateSegment(initialSize, growSize, flags, parent);
}

void uvoHeapDestroy(UVOHeapHandle heap) {
  if (heap == nullptr) return;
  if (std::atomic_ref<uint32_t>(heap->referenceCount).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Segment* expected = heap;
  globalHeap.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  // Fronts that served this heap forget their lists.
  if (SegmentFlags(heap) & kHeapFronted) frontEpoch.fetch_add(1, std::memory_order_acq_rel);
  // The cached blocks go with the segments.
  for (auto& owner : quickOwners) {
    Segment* own = heap;
    owner.compare_exchange_strong(own, nullptr, std::memory_order_acq_rel);
  }
  DropDirectory(heap);
  for (Segment* segment = heap; segment != nullptr;) {
    Segment* next = segment->next;
    ReleaseSegmentMemory(segment);
    segment = next;
  }
}

void* uvoHeapAllocate(UVOHeapHandle heap, size_t size, uint32_t flags) {
  if (heap == nullptr && (heap = GlobalHeap()) == nullptr) return nullptr;
  flags = EffectiveFlags(heap, flags);
  LockGuard guard(heap, flags);
  return AllocateLocked(heap, RequestSize(size), flags);
}

void* HeapAllocateUnzeroed(UVOHeapHandle heap, size_t size, uint32_t flags) {
  if (heap == nullptr && (heap = GlobalHeap()) == nullptr) return nullptr;
  flags = EffectiveFlags(heap, flags) & ~UVO_HEAP_ZERO_FILL;
  LockGuard guard(heap, flags);
  return AllocateLocked(heap, RequestSize(size), flags);
}

namespace {

// The live segment of this heap that holds the block, null when none does.
[[gnu::always_inline]] inline Segment* LiveSegmentOf(UVOHeapHandle heap, Block* block) {
  Segment* segment = FindSegment(heap, block);
  return segment != nullptr && (SegmentFlags(segment) & kSegmentRetired) == 0 ? segment : nullptr;
}

// A free of either route: the block checked as in use and as this heap's, then released plainly or
// into the quick lists.
void FreeThrough(UVOHeapHandle heap, void* address, uint32_t flags, bool quick) {
  if (address == nullptr) return;
  if (heap == nullptr && (heap = globalHeap.load(std::memory_order_acquire)) == nullptr) return;
  if (!IsUsedBlock(address)) {
    TraceMessage("無効なポインタを解放しようとしました。\n");
    return;
  }
  LockGuard guard(heap, EffectiveFlags(heap, flags));
  Block* block = BlockOf(address);
  Segment* segment = LiveSegmentOf(heap, block);
  if (segment == nullptr) {
    TraceMessage("無効なメモリブロックをヒープから解放しようとしました。\n");
    return;
  }
  if (quick)
    QuickRelease(heap, segment, block);
  else
    FreeLocked(heap, segment, block);
}

// A reallocation of either route; a block that is not this heap's in-use block gives null.
void* ReallocateThrough(UVOHeapHandle heap, void* address, size_t size, uint32_t flags, bool quick) {
  if (heap == nullptr && (heap = globalHeap.load(std::memory_order_acquire)) == nullptr) return nullptr;
  if (!IsUsedBlock(address)) return nullptr;
  flags = EffectiveFlags(heap, flags);
  LockGuard guard(heap, flags);
  Block* block = BlockOf(address);
  Segment* segment = LiveSegmentOf(heap, block);
  if (segment == nullptr) return nullptr;
  return ReallocateLocked(heap, segment, block, size, flags, quick);
}

}  // namespace

void uvoHeapFree(UVOHeapHandle heap, void* address, uint32_t flags) { FreeThrough(heap, address, flags, false); }

void* uvoHeapReallocate(UVOHeapHandle heap, void* address, size_t size, uint32_t flags) {
  if (address == nullptr) return uvoHeapAllocate(heap, size, flags);
  return ReallocateThrough(heap, address, size, flags, false);
}

void* HeapQuickAllocate(UVOHeapHandle heap, size_t size, uint32_t flags) {
  if (heap == nullptr && (heap = GlobalHeap()) == nullptr) return nullptr;
  flags = EffectiveFlags(heap, flags);
  LockGuard guard(heap, flags);
  return QuickTake(heap, RequestSize(size), flags);
}

void HeapQuickFree(UVOHeapHandle heap, void* address) { FreeThrough(heap, address, 0, true); }

namespace {

// The front's lists belong to one thread; what a take or a put does past them (a refill, a spill, the
// search for a freed block's segment) works on the heap's bookkeeping, under its lock while another
// thread can exist.
inline bool FrontNeedsLock(uint32_t flags) { return !(flags & UVO_HEAP_NO_LOCK) && !__libc_single_threaded; }

inline void* FrontTake(Segment* heap, uint64_t n, uint32_t flags) {
  FrontCache& f = front;
  if (n <= kFrontLargest && FrontServes(f, heap)) {
    int bin = int(n / kGranule) - 1;
    if (Block* block = f.head[bin]) {
      f.head[bin] = FreeLinks(block)->next;
      --f.count[bin];
      StoreWord(block, (block->word & ~kBlockFree) | kBlockValid);
      void* data = BlockData(block);
      if (flags & UVO_HEAP_ZERO_FILL) std::memset(data, 0, n);
      return data;
    }
  }
  return nullptr;
}

// A full list gives its newest half back to the heap at once, oldest first (the order in which the
// blocks came): to the heap's quick list while it has room, else freed. Blocks that lie one right
// after the other, as the elements of a container freed in turn do, are first joined into one used
// block, which is then freed once: the blocks end as they would after freeing them one by one, with
// one join for the stretch instead of one per block (and the segment moves forward in the chain one
// place for the stretch, not one per block).
[[gnu::noinline]] void FrontSpill(FrontCache& f, Segment* heap, int bin) {
  constexpr uint32_t kSpill = kFrontDepth / 2;
  Block* spilled[kSpill];
  for (uint32_t i = 0; i < kSpill; ++i) {
    spilled[i] = f.head[bin];
    f.head[bin] = FreeLinks(spilled[i])->next;
  }
  f.count[bin] -= kSpill;
  LockGuard guard(heap, EffectiveFlags(heap, 0));
  QuickCache* cache = ClaimQuickCache(heap);
  for (uint32_t i = kSpill; i > 0;) {
    Block* stretch = spilled[--i];
    stretch->word = (stretch->word & ~kBlockFree) | kBlockValid;
    // The heap's own quick list takes what it has room for, as with a free one by one.
    if (cache != nullptr && cache->count[bin] < kQuickBinDepth) {
      if (Segment* segment = FindSegment(heap, stretch)) QuickRelease(heap, segment, stretch);
      continue;
    }
    // The stretch's size grows in a register; only the block after its end learns its new
    // predecessor, once.
    uint64_t word = stretch->word;
    Block* end = NextBlock(stretch);
    while (i > 0 && !(word & kBlockLast) && end == spilled[i - 1]) {
      Block* joined = spilled[--i];
      uint64_t joinedWord = joined->word;
      word = (word + (joinedWord & kBlockSizeMask) + kBlockHeaderSize) | (joinedWord & kBlockLast);
      end = NextBlock(joined);
      // The joined header lies inside a used block now: it must not pass for a block a second time.
      joined->word = 0;
    }
    if (word != stretch->word) {
      stretch->word = word;
      if (!(word & kBlockLast)) end->previous = stretch;
    }
    if (Segment* segment = FindSegment(heap, stretch)) FreeLocked(heap, segment, stretch);
  }
}

// The data size of a used block this thread's front lists may take for heap, 0 for any other.
[[gnu::always_inline]] inline uint64_t FrontSizeOf(const FrontCache& f, Segment* heap, void* address) {
  if (!IsUsedBlock(address) || !FrontServes(f, heap)) return 0;
  uint64_t size = BlockSize(BlockOf(address));
  // What the lists serve (QuickSize up to kFrontLargest, asked at the bind). A size of 0 wraps round;
  // it and a size off the granule, which only a damaged header holds, go on to the general free.
  if (size - 1 >= f.served || (size & (kGranule - 1)) != 0) return 0;
  return size;
}

// True when the block went into this thread's front list.
inline bool FrontPut(Segment* heap, void* address) {
  FrontCache& f = front;
  uint64_t size = FrontSizeOf(f, heap, address);
  if (size == 0) return false;
  Block* block = BlockOf(address);
  // Only this heap's own blocks: anything else goes on to the general free, which refuses it.
  Segment* segment = LiveSegmentOf(heap, block);
  if (segment == nullptr) return false;
  FrontRemember(f, segment);
  if (f.count[size / kGranule - 1] >= kFrontDepth) FrontSpill(f, heap, int(size / kGranule) - 1);
  FrontPush(f, block, size);
  return true;
}

// FrontPut's common case, which needs neither a call nor the lock: the block in a segment the front
// has recorded, and its list with room. False, with nothing changed, for everything else, which
// FrontPut then answers in full.
[[gnu::always_inline]] inline bool FrontPutQuick(Segment* heap, void* address) {
  FrontCache& f = front;
  uint64_t size = FrontSizeOf(f, heap, address);
  if (size == 0 || f.count[size / kGranule - 1] >= kFrontDepth) return false;
  Block* block = BlockOf(address);
  if (!FrontKnows(f, block)) return false;
  FrontPush(f, block, size);
  return true;
}

// The rest of HeapFrontAllocate: under the lock, with zero-filling, or with the list empty.
[[gnu::noinline]] void* FrontAllocateLocked(Segment* heap, uint64_t n, uint32_t flags) {
  LockGuard guard(heap, flags);
  if (void* data = FrontTake(heap, n, flags)) return data;
  return FrontRefill(front, heap, n, flags);
}

// The rest of HeapFrontFree: under the lock, or past the front.
[[gnu::noinline]] void FrontFreeLocked(Segment* heap, void* address);

// The rest of HeapFrontFree when its common case did not hold: FrontPut in full while no lock is
// needed, else FrontFreeLocked.
[[gnu::noinline]] void FrontFreeSlow(Segment* heap, void* address) {
  if (address != nullptr && heap != nullptr && !FrontNeedsLock(EffectiveFlags(heap, 0)) && FrontPut(heap, address))
    return;
  FrontFreeLocked(heap, address);
}

void FrontFreeLocked(Segment* heap, void* address) {
  if (address == nullptr) return;
  if (heap != nullptr) {
    uint32_t flags = EffectiveFlags(heap, 0);
    if (FrontNeedsLock(flags)) {
      LockGuard guard(heap, flags);
      if (FrontPut(heap, address)) return;
    }
  }
  FreeThrough(heap, address, 0, true);
}

}  // namespace

// The common cases end here without a call and without the lock, however many threads there are: a
// block of a front list taken or put back.
void* HeapFrontAllocate(UVOHeapHandle heap, size_t size) {
  if (heap == nullptr) return HeapQuickAllocate(nullptr, size, 0);
  uint64_t n = RequestSize(size);
  uint32_t flags = EffectiveFlags(heap, 0);
  if (!(flags & UVO_HEAP_ZERO_FILL)) {
    if (void* data = FrontTake(heap, n, flags)) return data;
  }
  return FrontAllocateLocked(heap, n, flags);
}

void HeapFrontFlush() { FlushFront(front); }

void HeapFrontFreeMany(UVOHeapHandle heap, void* const* addresses, uint32_t count) {
  if (heap == nullptr) {
    for (uint32_t i = 0; i < count; ++i) HeapFrontFree(heap, addresses[i]);
    return;
  }
  // Whether a lock is needed (a heap that locks, with more than one thread) is asked once: nothing a
  // free does starts a thread or changes the heap's flags, so the answer holds for the whole batch.
  const bool locking = FrontNeedsLock(EffectiveFlags(heap, 0));
  for (uint32_t i = 0; i < count; ++i) {
    void* address = addresses[i];
    if (address == nullptr || FrontPutQuick(heap, address)) continue;
    if (!locking && FrontPut(heap, address)) continue;
    FrontFreeLocked(heap, address);
  }
}

void HeapFrontFree(UVOHeapHandle heap, void* address) {
  if (address != nullptr && heap != nullptr && FrontPutQuick(heap, address)) return;
  FrontFreeSlow(heap, address);
}

void* HeapQuickReallocate(UVOHeapHandle heap, void* address, size_t size, uint32_t flags) {
  if (address == nullptr) return HeapQuickAllocate(heap, size, flags);
  return ReallocateThrough(heap, address, size, flags, true);
}

namespace {

// A small block of the heap that has to move to grow (nothing free follows it) takes its new place
// from the front list and goes there itself, as a free and an allocation of the object allocator
// do; null when the block is not such a block or no new place was had (nothing changed then).
void* FrontMove(Segment* heap, void* address, size_t size, uint32_t flags) {
  if (!IsUsedBlock(address)) return nullptr;
  Block* block = BlockOf(address);
  uint64_t c = BlockSize(block);
  uint64_t n = RequestSize(size);
  if (n <= c || n > kFrontLargest) return nullptr;
  if ((block->word & kBlockLast) == 0 && IsFreeBlock(LoadWord(NextBlock(block)))) return nullptr;
  if (LiveSegmentOf(heap, block) == nullptr) return nullptr;
  void* moved = FrontTake(heap, n, flags);
  if (moved == nullptr) moved = FrontAllocateLocked(heap, n, flags);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, address, c);
  if (!FrontPut(heap, address)) FrontFreeLocked(heap, address);
  return moved;
}

}  // namespace

void* HeapFrontReallocate(UVOHeapHandle heap, void* address, size_t size) {
  if (address == nullptr) return HeapFrontAllocate(heap, size);
  if (heap != nullptr) {
    uint32_t flags = EffectiveFlags(heap, 0);
    if (!(flags & UVO_HEAP_ZERO_FILL)) {
      if (!FrontNeedsLock(flags)) {
        if (void* moved = FrontMove(heap, address, size, flags)) return moved;
      } else {
        LockGuard guard(heap, flags);
        if (void* moved = FrontMove(heap, address, size, flags)) return moved;
      }
    }
  }
  return HeapQuickReallocate(heap, address, size, 0);
}

uint64_t uvoHeapGetSegmentBytes(void) { return segmentBytes.load(std::memory_order_relaxed); }
uint64_t uvoHeapGetPeakSegmentBytes(void) { return peakSegmentBytes.load(std::memory_order_relaxed); }
void uvoHeapResetPeakSegmentBytes(void) {
  peakSegmentBytes.store(segmentBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

int64_t uvoHeapGetLength(UVOHeapHandle, const void* address) {
  if (address == nullptr || !IsUsedBlock(address)) return -1;
  return int64_t(BlockSize(BlockOf(address)));
}

void uvoHeapLock(UVOHeapHandle heap) {
  if (heap == nullptr && (heap = GlobalHeap()) == nullptr) return;
  if (SegmentFlags(heap) & UVO_HEAP_NO_LOCK) return;
  EnterLock(heap->lock);
}

void uvoHeapUnlock(UVOHeapHandle heap) {
  if (heap == nullptr && (heap = globalHeap.load(std::memory_order_acquire)) == nullptr) return;
  if (SegmentFlags(heap) & UVO_HEAP_NO_LOCK) return;
  if (!HoldsLock(heap->lock)) return;  // a thread that does not hold the lock cannot leave it
  LeaveLock(heap->lock);
}

void uvoHeapDump(UVOHeapHandle heap, int32_t maxLines) {
  if (heap == nullptr && (heap = globalHeap.load(std::memory_order_acquire)) == nullptr) return;
  uint32_t heapFlags;
  if (!ReadSafely(&heap->flags, &heapFlags)) return;
  bool locked = !(heapFlags & UVO_HEAP_NO_LOCK);
  if (locked) EnterLock(heap->lock);
  int32_t lines = 0;
  bool ended = false;
  for (Segment* segment = heap; segment != nullptr && !ended && lines < maxLines;) {
    Segment* next;
    uint64_t segmentSize;
    if (!ReadSafely(&segment->next, &next) || !ReadSafely(&segment->segmentSize, &segmentSize)) break;
    auto address = reinterpret_cast<uintptr_t>(segment) + kFirstBlockOffset;
    uintptr_t end = reinterpret_cast<uintptr_t>(segment) + segmentSize;
    for (;;) {
      Block block;
      if (address >= end || end - address < kBlockHeaderSize ||
          !ReadSafely(reinterpret_cast<void*>(address), &block)) {
        ended = true;
        break;
      }
      uint64_t size = BlockSize(&block);
      if (!(block.word & kBlockFree)) {
        if (lines >= maxLines) break;
        if (lines == 0) platform::OutputDebugString("UVO の解放されていないメモリブロックがあります\n");
        DumpBlockLine(address + kBlockHeaderSize, size);
        ++lines;
      }
      if (block.word & kBlockLast) break;
      address += kBlockHeaderSize;
      if (size > end - address) {
        ended = true;
        break;
      }
      address += size;
    }
    segment = next;
  }
  if (locked) LeaveLock(heap->lock);
}

uint32_t uvoHeapGetGlobalFlag(void) { return globalFlags.load(std::memory_order_relaxed); }

uint32_t uvoHeapSetGlobalFlag(uint32_t flags) {
  globalFlags.store(flags, std::memory_order_relaxed);
  return flags;
}

UVOHeapNoMemoryHook uvoHeapHookNoMemory(UVOHeapNoMemoryHook hook) {
  noMemoryHook.store(hook, std::memory_order_release);
  return hook;
}

UVOHeapHandle uvoGetGlobalHeap(void) { return GlobalHeap(); }

void uvoFreeGlobalHeap(void) {
  Segment* heap = globalHeap.load(std::memory_order_acquire);
  if (heap != nullptr) {
    {
      LockGuard guard(heap, EffectiveFlags(heap, 0));
      DropQuickCache(heap);
    }
    uvoHeapDump(heap, 100);
    // Blocks still in use at this point belong to objects that outlive the library (static objects
    // of the C++ runtime and of the program, which are destroyed after it): their memory stays mapped,
    // so that their later release reads a valid header and is refused instead of faulting. Only a heap
    // that holds nothing more is released.
    bool inUse = false;
    for (Segment* segment = heap; segment != nullptr && !inUse; segment = segment->next)
      inUse = !IsEmptySegment(segment);
    if (inUse) {
      for (Segment* segment = heap; segment != nullptr; segment = segment->next) MarkSegment(segment, kSegmentRetired);
      segmentEpoch.fetch_add(1, std::memory_order_acq_rel);
    } else {
      uvoHeapDestroy(heap);
    }
  }
  globalHeap.store(nullptr, std::memory_order_release);
}

int32_t uvoVerifyHeapChain(UVOHeapHandle heap) {
  if (heap == nullptr && (heap = globalHeap.load(std::memory_order_acquire)) == nullptr) return 0;
  uint32_t heapFlags;
  if (!ReadSafely(&heap->flags, &heapFlags)) return 1;
  bool locked = !(heapFlags & UVO_HEAP_NO_LOCK);
  if (locked) EnterLock(heap->lock);
  int32_t result = 0;
  Segment* previous = heap;
  Segment* segment = nullptr;
  Segment* last = nullptr;
  if (!ReadSafely(&heap->next, &segment) || !ReadSafely(&heap->lastSegment, &last)) result = 1;
  // A loop in the chain would never end: Brent's check compares every segment with a mark that
  // moves on at doubling intervals.
  Segment* mark = heap;
  uint64_t steps = 0, period = 1;
  while (result == 0 && segment != nullptr) {
    Segment* back;
    Segment* next;
    if (!ReadSafely(&segment->previous, &back) || !ReadSafely(&segment->next, &next)) {
      result = 1;
      break;
    }
    if (back != previous || segment == mark) {
      platform::DebugBreakIfAttached();
      result = 1;
      break;
    }
    if (++steps == period) {
      mark = segment;
      period *= 2;
      steps = 0;
    }
    previous = segment;
    segment = next;
  }
  if (result == 0 && previous != (last != nullptr ? last : heap)) {
    platform::DebugBreakIfAttached();
    result = 1;
  }
  if (locked) LeaveLock(heap->lock);
  return result;
}

// ---- Stack heaps -------------------------------------------------------------------------------

namespace {

Chunk* CreateChunk(uint64_t size, uint64_t growSize) {
  auto* chunk = static_cast<Chunk*>(MapMemory(size));
  if (chunk == nullptr) return nullptr;
  *chunk = Chunk{nullptr, chunk, growSize, reinterpret_cast<uint8_t*>(chunk) + kStackChunkHeaderSize,
                 size - kStackChunkHeaderSize, 0};
  return chunk;
}

void ReleaseChunksBehind(Chunk* first) {
  for (Chunk* chunk = first->next; chunk != nullptr;) {
    Chunk* next = chunk->next;
    munmap(chunk, chunk->capacity + kStackChunkHeaderSize);
    chunk = next;
  }
  first->next = nullptr;
  first->current = first;
  first->used = 0;
}

}  // namespace

UVOStackHeapHandle uvoStackHeapCreate(size_t initialSize, size_t growSize, uint32_t) {
  uint64_t size = initialSize == 0 ? kDefaultSize : RoundUp(initialSize, kPageSize);
  return CreateChunk(size, growSize == 0 ? kDefaultSize : growSize);
}

int32_t uvoStackHeapDestroy(UVOStackHeapHandle heap) {
  if (heap == nullptr) return 0;
  ReleaseChunksBehind(heap);
  uint64_t size = heap->capacity + kStackChunkHeaderSize;
  return munmap(heap, size) == 0 ? 1 : 0;
}

void* uvoStackHeapAllocate(UVOStackHeapHandle heap, size_t size) {
  if (heap == nullptr) return nullptr;
  uint64_t rounded = RoundUp(size, kGranule);
  if (rounded > kMaxDataSize) return nullptr;
  Chunk* current = heap->current;
  while (current->used + rounded > current->capacity) {
    uint64_t chunkSize = RoundUp(std::max(current->growSize, AddSize(rounded, kStackChunkHeaderSize)), kPageSize);
    if (chunkSize == 0) chunkSize = kDefaultSize;
    Chunk* chunk = CreateChunk(chunkSize, current->growSize);
    if (chunk == nullptr) return nullptr;
    current->next = chunk;
    heap->current = current = chunk;
  }
  void* data = current->dataStart + current->used;
  current->used += rounded;
  return data;
}

void uvoStackHeapFree(UVOStackHeapHandle heap) {
  if (heap != nullptr) ReleaseChunksBehind(heap);
}

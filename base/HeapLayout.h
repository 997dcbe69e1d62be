// Memory layout of the heaps (base/Heap.cpp); the tests walk it to check every invariant.
//
// A heap is a chain of segments; its handle is the first segment (the head). Every segment starts
// with a 272-byte header (machine words, offsets in bytes):
//
//     0  next segment          following segment of the chain, null at the end
//     8  previous segment      preceding segment, null in the head
//    16  free-list head        the segment's first block; null in a large-block segment in use
//    24  free bytes            data sizes of the free blocks added up (headers not counted)
//    32  largest free bound    never below the largest free data size of the segment
//    40  grow size             bytes
//    48  last segment          head only: the chain's last segment, null while the chain is the head
//    56  flags                 32-bit: UVO_HEAP_* of the heap
//    60  reference count       32-bit: 1 + the segments drawn from this heap as a parent
//    64  segment size          bytes, header included
//    72  parent heap           the heap the segment came from, null for mapped memory
//    80  parent address        the block the parent returned (the segment starts at it rounded to 16)
//    88  lock                  head only: {32-bit state, 32-bit depth, 64-bit owner}
//   104  lookup hint           head only: the segment a recent block lookup found
//   112  failing size          the smallest request that found no fit here since the blocks last
//                              changed (a larger one cannot fit either); all bits set when none
//   120  directory slot        the segment's entry in its heap's directory (below)
//   128  directory             head only: the heap's segment directory, null while it has none
//   136  size classes          bit i set while size class i (below) holds a free block
//   144  class counts          64 16-bit counts: the free blocks other than the first, by size class
//   272  first block header
//   288  first block data
//
// Blocks follow one another up to the segment's end. A 16-byte header precedes every block's data:
//
//     0  word                  bits 0-59 the data size (a multiple of 16, header not counted);
//                              bit 60 valid, 61 first block, 62 last block, 63 free
//     8  previous              the physically preceding block's header; for the first block, the
//                              segment header
//
// A block that waits in a heap's quick cache (HeapQuickFree) keeps its place and size with the free
// bit set and the valid bit clear: it is on no free list (the cache links it through its first data
// word), a free or a size query refuses it, a dump passes over it, and its neighbours do not join it.
//
// A free block keeps its free-list links {previous, next} in its first 16 data bytes. The first block
// of a segment stays free for the segment's whole life, heads its free list and keeps at least 32 data
// bytes. Used blocks are carved from the upper end of free blocks, so a fresh segment fills downwards.
//
// Size classes count the free blocks other than the first by data size: one class per granule up to
// 512 bytes, four per power of two up to 64 KB, then one per two powers of two and one for the rest.
// With the first block's size they bound what a search can find, so a search skips a segment that
// holds no block large enough. Segments above kMaxCountedSegment (whose counts could overflow) are
// not counted.
//
// A heap of many segments keeps a segment directory in a mapping of its own, so that neither a search
// nor a free has to touch every segment: the head and the extra segments in chain order with each
// one's search limit (a request can fit only where it is below the limit: the least of the
// largest-free bound plus one, the failing size, and what the size classes and the first block
// allow), and the same segments sorted by address. The chain order is kept from its end: entry 0
// is the last of these segments and the head the highest entry, so that a new extra segment, which
// goes right after the head, moves no other segment's entry; a segment's directory slot is its entry.
// Large-block segments are in neither: a search ends where they begin, and a large block always
// follows its segment's first block.
//
// A stack heap is a chain of chunks, each starting with a 48-byte header: next chunk, current chunk
// (in the first chunk: the one being filled), grow size, data start (chunk + 48), data capacity
// (chunk size - 48), used bytes. Data starts 16-aligned and every allocation is a multiple of 16.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/Heap.h"

struct UVOHeapBlockHeader {
  uint64_t word;
  void* previous;
};

struct UVOHeapFreeLinks {
  UVOHeapBlockHeader* previous;
  UVOHeapBlockHeader* next;
};

// Recursive lock: state 0 free, 1 held, 2 held with sleepers; the owner is the holder's thread token.
struct UVOHeapLock {
  std::atomic<uint32_t> state;
  uint32_t depth;
  std::atomic<uintptr_t> owner;
};

struct UVOHeapSegmentHeader {
  UVOHeapSegmentHeader* next;
  UVOHeapSegmentHeader* previous;
  UVOHeapBlockHeader* freeListHead;
  uint64_t freeBytes;
  uint64_t largestFree;
  uint64_t growSize;
  UVOHeapSegmentHeader* lastSegment;
  uint32_t flags;
  uint32_t referenceCount;
  uint64_t segmentSize;
  UVOHeapSegmentHeader* parentHeap;
  void* parentAddress;
  UVOHeapLock lock;
  UVOHeapSegmentHeader* lookupHint;
  uint64_t failingSize;
  uint64_t directorySlot;
  struct UVOHeapSegmentDirectory* directory;
  uint64_t sizeClasses;
  uint16_t classCount[64];
};

struct UVOHeapSegmentDirectory {
  uint64_t capacity;  // entries of each array
  uint64_t count;
  uint64_t mappingSize;
  uint64_t* limit;                    // chain order from its end (the head last)
  UVOHeapSegmentHeader** chain;       // chain order from its end (the head last)
  UVOHeapSegmentHeader** byAddress;   // ascending addresses
  // For each group of kDirectoryGroup entries, a bound no entry's limit exceeds: a search passes
  // over a group of full segments at once.
  uint64_t* groupLimit;
  // The segments lookups found lately, by bits 16 and up of the address they held: a free of a block
  // whose segment is here needs no search. A segment leaves with its entry.
  UVOHeapSegmentHeader* recent[256];
};

constexpr uint64_t kDirectoryGroupShift = 6;
constexpr uint64_t kDirectoryGroup = uint64_t(1) << kDirectoryGroupShift;
constexpr uint64_t kDirectoryRecentShift = 16;
constexpr uint64_t kDirectoryRecent = 256;

inline UVOHeapSegmentHeader*& RecentSegment(UVOHeapSegmentDirectory* directory, const void* address) {
  return directory->recent[(reinterpret_cast<uintptr_t>(address) >> kDirectoryRecentShift) & (kDirectoryRecent - 1)];
}

struct UVOStackHeapChunkHeader {
  UVOStackHeapChunkHeader* next;
  UVOStackHeapChunkHeader* current;
  uint64_t growSize;
  uint8_t* dataStart;
  uint64_t capacity;
  uint64_t used;
};

namespace heap_layout {

constexpr uint64_t kBlockValid = uint64_t(1) << 60;
constexpr uint64_t kBlockFirst = uint64_t(1) << 61;
constexpr uint64_t kBlockLast = uint64_t(1) << 62;
constexpr uint64_t kBlockFree = uint64_t(1) << 63;
constexpr uint64_t kBlockSizeMask = kBlockValid - 1;

constexpr uint64_t kGranule = 16;           // data alignment and size granule
constexpr uint64_t kBlockHeaderSize = 16;
constexpr uint64_t kFirstBlockOffset = 272;
constexpr uint64_t kFirstDataOffset = kFirstBlockOffset + kBlockHeaderSize;
constexpr uint64_t kMinFirstFree = 32;      // data the first block keeps
// A split of the first block needs room for the used block's header and what the first block keeps;
// so does a split of any other block, else it is handed out whole.
constexpr uint64_t kSplitOverhead = kBlockHeaderSize + kMinFirstFree;
// A large-block segment: the segment's head, the first block's minimum and the block's header.
constexpr uint64_t kLargeSegmentOverhead = kFirstDataOffset + kSplitOverhead;
// An extra segment for a request of n holds n + this, raised to the grow size and rounded to a page.
constexpr uint64_t kExtraSegmentOverhead = kLargeSegmentOverhead + 3 * kGranule;
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kDefaultSize = 65536;
constexpr uint64_t kNoFailingSize = ~uint64_t(0);
constexpr uint64_t kNoDirectorySlot = ~uint64_t(0);
// A heap gets its directory when it has more segments than this besides its large-block ones.
constexpr uint64_t kDirectoryThreshold = 8;
constexpr int kSizeClasses = 64;
// No size class of a segment up to this size can hold more free blocks than a count can hold.
constexpr uint64_t kMaxCountedSegment = uint64_t(4) << 20;

inline int SizeClass(uint64_t size) {
  if (size <= 512) return int(size / 16) - 1;
  int power = 63 - __builtin_clzll(size);
  if (power < 16) return 32 + (power - 9) * 4 + int((size >> (power - 2)) & 3);
  return std::min(63, 60 + (power - 16) / 2);
}

// The largest data size a class holds.
inline uint64_t SizeClassTop(int sizeClass) {
  if (sizeClass < 32) return uint64_t(sizeClass + 1) * 16;
  if (sizeClass < 60) {
    int power = 9 + (sizeClass - 32) / 4, part = (sizeClass - 32) % 4;
    return (uint64_t(1) << power) + uint64_t(part + 1) * (uint64_t(1) << (power - 2)) - 16;
  }
  if (sizeClass < 63) return (uint64_t(1) << (18 + 2 * (sizeClass - 60))) - 16;
  return kBlockSizeMask;
}
// The largest data size the heaps hand out: what the user address space can hold (the size field
// could hold more).
constexpr uint64_t kMaxDataSize = uint64_t(1) << 47;
constexpr uint64_t kStackChunkHeaderSize = 48;

static_assert(sizeof(UVOHeapBlockHeader) == kBlockHeaderSize);
static_assert(sizeof(UVOHeapSegmentHeader) == kFirstBlockOffset);
static_assert(offsetof(UVOHeapSegmentHeader, lock) == 88);
static_assert(sizeof(UVOStackHeapChunkHeader) == kStackChunkHeaderSize);
static_assert(kMaxDataSize <= kBlockSizeMask);
// Free blocks of one granule with used ones of one granule between them: the most a class can count.
static_assert((kMaxCountedSegment - kFirstDataOffset) / (4 * kGranule) <= 0xFFFF);

inline uint64_t BlockSize(const UVOHeapBlockHeader* block) { return block->word & kBlockSizeMask; }
inline void* BlockData(UVOHeapBlockHeader* block) { return block + 1; }
inline UVOHeapBlockHeader* BlockOf(const void* data) {
  return reinterpret_cast<UVOHeapBlockHeader*>(const_cast<void*>(data)) - 1;
}
inline UVOHeapBlockHeader* NextBlock(UVOHeapBlockHeader* block) {
  return reinterpret_cast<UVOHeapBlockHeader*>(reinterpret_cast<char*>(block + 1) + BlockSize(block));
}
inline UVOHeapFreeLinks* FreeLinks(UVOHeapBlockHeader* block) {
  return reinterpret_cast<UVOHeapFreeLinks*>(block + 1);
}
inline UVOHeapBlockHeader* FirstBlock(UVOHeapSegmentHeader* segment) {
  return reinterpret_cast<UVOHeapBlockHeader*>(reinterpret_cast<char*>(segment) + kFirstBlockOffset);
}

}  // namespace heap_layout

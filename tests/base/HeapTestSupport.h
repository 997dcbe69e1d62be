// Checks over a heap's layout shared by the heap tests.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "base/Heap.h"
#include "base/HeapLayout.h"

namespace heap_test {

// Walks every segment block by block: the blocks fill each segment with the right predecessors, no
// two free-list blocks lie side by side, and every block is on the free list, used or cached. The
// used and the cached blocks' data addresses are collected.
inline testing::AssertionResult Walk(UVOHeapHandle heap, std::set<void*>* used, std::set<void*>* cached) {
  using namespace heap_layout;
  for (UVOHeapSegmentHeader* segment = heap; segment != nullptr; segment = segment->next) {
    void* expectedPrevious = segment;
    uint64_t total = 0;
    bool previousListed = false;
    for (UVOHeapBlockHeader* block = FirstBlock(segment);; block = NextBlock(block)) {
      uint64_t word = block->word;
      if (block->previous != expectedPrevious) return testing::AssertionFailure() << "wrong predecessor";
      bool listed = (word & (kBlockFree | kBlockValid)) == (kBlockFree | kBlockValid);
      if (listed && previousListed) return testing::AssertionFailure() << "free blocks side by side";
      if (word & kBlockValid) {
        if (!(word & kBlockFree)) used->insert(BlockData(block));
      } else if (word & kBlockFree) {
        cached->insert(BlockData(block));
      } else {
        return testing::AssertionFailure() << "block neither valid nor cached";
      }
      previousListed = listed;
      total += kBlockHeaderSize + BlockSize(block);
      expectedPrevious = block;
      if (word & kBlockLast) break;
    }
    if (total != segment->segmentSize - kFirstBlockOffset) return testing::AssertionFailure() << "blocks do not fill";
  }
  return testing::AssertionSuccess();
}

// The bookkeeping of every segment against its blocks: the free bytes are the sizes of the blocks on
// its free list, the list holds every free block and only those, and the size classes count them.
inline testing::AssertionResult Accounts(UVOHeapHandle heap) {
  using namespace heap_layout;
  for (UVOHeapSegmentHeader* segment = heap; segment != nullptr; segment = segment->next) {
    if (segment->freeListHead == nullptr) continue;  // a large-block segment in use
    std::set<UVOHeapBlockHeader*> listed;
    uint64_t listedBytes = 0;
    uint16_t classCount[kSizeClasses] = {};
    for (UVOHeapBlockHeader* block = segment->freeListHead; block != nullptr; block = FreeLinks(block)->next) {
      if (!listed.insert(block).second) return testing::AssertionFailure() << "free list loops";
      listedBytes += BlockSize(block);
      if (block != FirstBlock(segment)) ++classCount[SizeClass(BlockSize(block))];
    }
    for (UVOHeapBlockHeader* block = FirstBlock(segment);; block = NextBlock(block)) {
      bool isFree = (block->word & (kBlockFree | kBlockValid)) == (kBlockFree | kBlockValid);
      if (isFree != (listed.count(block) != 0)) return testing::AssertionFailure() << "free list and blocks differ";
      if (block->word & kBlockLast) break;
    }
    if (listedBytes != segment->freeBytes)
      return testing::AssertionFailure() << "free bytes " << segment->freeBytes << ", the list holds " << listedBytes;
    if (segment->segmentSize <= kMaxCountedSegment) {
      for (int c = 0; c < kSizeClasses; ++c)
        if (segment->classCount[c] != classCount[c]) return testing::AssertionFailure() << "size class " << c;
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace heap_test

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

}  // namespace heap_test

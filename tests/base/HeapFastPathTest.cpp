// The heaps' fast paths: the quick caches of the object allocator's route (HeapQuickAllocate /
// HeapQuickFree), where a freed block waits for a request of its size while every other function
// takes it for a free block; and large blocks that grow by remapping their segment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Heap.h"
#include "base/HeapLayout.h"
#include "HeapTestSupport.h"
#include "platform/Debug.h"

namespace {

using namespace heap_layout;
using Segment = UVOHeapSegmentHeader;
using Block = UVOHeapBlockHeader;

using heap_test::Walk;

TEST(HeapQuick, FreedBlockServesTheNextRequestOfItsSizeOnly) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  void* a = HeapQuickAllocate(heap, 40, 0);
  void* keep = HeapQuickAllocate(heap, 40, 0);
  HeapQuickFree(heap, a);
  EXPECT_NE(HeapQuickAllocate(heap, 64, 0), a) << "another size passes the cached block by";
  void* again = HeapQuickAllocate(heap, 33, 0);  // rounds to the same 48 bytes
  EXPECT_EQ(again, a);
  EXPECT_EQ(uvoHeapGetLength(heap, again), 48);
  EXPECT_NE(HeapQuickAllocate(heap, 48, 0), a) << "a cached block is handed out once";
  (void)keep;
  uvoHeapDestroy(heap);
}

TEST(HeapQuick, CachedBlockCountsAsFree) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  auto* a = static_cast<uint8_t*>(HeapQuickAllocate(heap, 100, 0));
  auto* b = static_cast<uint8_t*>(HeapQuickAllocate(heap, 100, 0));
  std::memset(a, 0xAB, 100);
  HeapQuickFree(heap, a);
  EXPECT_EQ(uvoHeapGetLength(heap, a), -1);
  EXPECT_EQ(uvoHeapReallocate(heap, a, 200, 0), nullptr) << "no reallocation of a freed block";
  // Second frees of either kind are refused: the block is handed out once afterwards, not twice.
  uvoHeapFree(heap, a, 0);
  HeapQuickFree(heap, a);
  EXPECT_EQ(HeapQuickAllocate(heap, 100, 0), a);
  EXPECT_NE(HeapQuickAllocate(heap, 100, 0), a);

  // Zero-fill holds for a block from the cache: the whole block is cleared.
  std::memset(b, 0xCD, 112);
  HeapQuickFree(heap, b);
  auto* zeroed = static_cast<uint8_t*>(HeapQuickAllocate(heap, 100, UVO_HEAP_ZERO_FILL));
  ASSERT_EQ(zeroed, b);
  for (int i = 0; i < 112; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  uvoHeapDestroy(heap);
}

TEST(HeapQuick, NeighboursNeverJoinACachedBlock) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  // A fresh segment fills downwards: each block lies right below the one before.
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 6; ++i) {
    blocks.push_back(static_cast<uint8_t*>(HeapQuickAllocate(heap, 64, 0)));
    std::memset(blocks.back(), 0x10 + i, 64);
  }
  ASSERT_EQ(blocks[0] - blocks[1], 80);
  HeapQuickFree(heap, blocks[2]);
  HeapQuickFree(heap, blocks[4]);
  // Plain frees on both sides of a cached block, and a growth in place towards one.
  uvoHeapFree(heap, blocks[1], 0);
  uvoHeapFree(heap, blocks[3], 0);
  void* grown = uvoHeapReallocate(heap, blocks[5], 120, 0);
  EXPECT_NE(grown, blocks[5]) << "the block above is cached: no room in place";
  std::set<void*> used, cached;
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_EQ(cached, (std::set<void*>{blocks[2], blocks[4]}));
  EXPECT_EQ(used, (std::set<void*>{blocks[0], grown}));
  // The cached blocks come back whole, and the blocks beside them held their contents.
  EXPECT_EQ(HeapQuickAllocate(heap, 64, 0), blocks[4]);
  EXPECT_EQ(HeapQuickAllocate(heap, 64, 0), blocks[2]);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(blocks[0][i], 0x10);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t*>(grown)[i], 0x15);
  used.clear();
  cached.clear();
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(cached.empty());
  uvoHeapDestroy(heap);
}

uint64_t RoundUpForTest(uint64_t size) { return size <= 16 ? 16 : (size + 15) & ~uint64_t(15); }

// A reallocation that moves the block takes the new place from the quick lists and leaves the old
// block there; one that stays in place, or fits no list, behaves as uvoHeapReallocate.
TEST(HeapQuick, MovingReallocationUsesTheLists) {
  for (uint32_t flags : {0u, uint32_t(UVO_HEAP_ZERO_FILL)}) {
    SCOPED_TRACE(flags);
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    auto* spare = static_cast<uint8_t*>(HeapQuickAllocate(heap, 96, 0));
    std::memset(spare, 0xEE, 96);
    auto* text = static_cast<uint8_t*>(HeapQuickAllocate(heap, 32, 0));
    for (int i = 0; i < 32; ++i) text[i] = uint8_t(i + 1);
    HeapQuickFree(heap, spare);  // right above text and cached: text has no room in place
    auto* grown = static_cast<uint8_t*>(HeapQuickReallocate(heap, text, 90, flags));
    EXPECT_EQ(grown, spare) << "the cached block of the new size";
    for (int i = 0; i < 32; ++i) ASSERT_EQ(grown[i], i + 1);
    if (flags) {
      for (int i = 32; i < 96; ++i) ASSERT_EQ(grown[i], 0) << i;
    }
    EXPECT_EQ(uvoHeapGetLength(heap, text), -1) << "the old block is free";
    EXPECT_EQ(HeapQuickAllocate(heap, 20, 0), text) << "and waits in its list";
    // Growth beyond the cached sizes moves by first fit.
    void* large = HeapQuickReallocate(heap, grown, 1000, flags);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(uvoHeapGetLength(heap, large), 1008);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(static_cast<uint8_t*>(large)[i], i + 1);
    EXPECT_EQ(HeapQuickReallocate(heap, nullptr, 40, 0) != nullptr, true);
    EXPECT_EQ(HeapQuickReallocate(heap, grown, 40, 0), nullptr) << "a freed block is refused";
    std::set<void*> used, cached;
    EXPECT_TRUE(Walk(heap, &used, &cached));
    EXPECT_EQ(cached.count(grown), 1u);
    uvoHeapDestroy(heap);
  }
}

std::string dumped;
void Capture(const char* text) { dumped += text; }

TEST(HeapQuick, DumpListsNoCachedBlock) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  void* a = HeapQuickAllocate(heap, 24, 0);
  void* b = HeapQuickAllocate(heap, 24, 0);
  HeapQuickFree(heap, a);
  platform::SetDebugOutputHook(Capture);
  dumped.clear();
  uvoHeapDump(heap, 100);
  platform::SetDebugOutputHook(nullptr);
  char address[32];
  std::snprintf(address, sizeof address, "%016llXH", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(b)));
  EXPECT_NE(dumped.find(address), std::string::npos) << dumped;
  std::snprintf(address, sizeof address, "%016llXH", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a)));
  EXPECT_EQ(dumped.find(address), std::string::npos) << dumped;
  HeapQuickFree(heap, b);
  dumped.clear();
  platform::SetDebugOutputHook(Capture);
  uvoHeapDump(heap, 100);
  platform::SetDebugOutputHook(nullptr);
  EXPECT_EQ(dumped, "") << "nothing left in use";
  uvoHeapDestroy(heap);
}

// Large blocks keep their own segments (released at their free), also where the grow size makes a
// small request large; a heap beyond the table of caches works without one; a destroyed heap's cache
// never serves a heap made later, at whatever address.
TEST(HeapQuick, LargeBlocksManyHeapsAndDestroyedHeaps) {
  UVOHeapHandle tiny = uvoHeapCreate(4096, 128, 0, nullptr);
  void* large = HeapQuickAllocate(tiny, 100, 0);
  size_t segments = 0;
  for (Segment* s = tiny; s != nullptr; s = s->next) ++segments;
  EXPECT_EQ(segments, 2u);
  HeapQuickFree(tiny, large);
  EXPECT_EQ(tiny->next, nullptr) << "the large-block segment is released at once";
  uvoHeapDestroy(tiny);

  for (int round = 0; round < 3; ++round) {
    std::vector<UVOHeapHandle> heaps;
    std::vector<void*> stale;
    for (int i = 0; i < 12; ++i) {
      heaps.push_back(uvoHeapCreate(0, 0, 0, nullptr));
      void* p = HeapQuickAllocate(heaps.back(), 80, 0);
      HeapQuickFree(heaps.back(), p);
      EXPECT_EQ(HeapQuickAllocate(heaps.back(), 80, 0), p) << "the same place, by cache or by first fit";
      HeapQuickFree(heaps.back(), p);
      stale.push_back(p);
    }
    for (UVOHeapHandle heap : heaps) uvoHeapDestroy(heap);
    for (int i = 0; i < 12; ++i) {
      UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
      void* p = HeapQuickAllocate(heap, 80, 0);
      auto address = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(heap);
      EXPECT_TRUE(address > start && address < start + heap->segmentSize) << "a block of the new heap";
      std::set<void*> used, cached;
      EXPECT_TRUE(Walk(heap, &used, &cached));
      EXPECT_EQ(used, std::set<void*>{p});
      uvoHeapDestroy(heap);
    }
  }
}

TEST(HeapQuick, ThreadsShareALockedHeap) {
  UVOHeapHandle heap = uvoHeapCreate(0, 16384, 0, nullptr);
  std::atomic<bool> failed{false};
  auto worker = [&](uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::pair<uint8_t*, size_t>> mine;
    for (int i = 0; i < 20000 && !failed; ++i) {
      if (random() % 2 == 0 || mine.empty()) {
        size_t size = 1 + random() % 300;
        auto* data = static_cast<uint8_t*>(HeapQuickAllocate(heap, size, 0));
        std::memset(data, uint8_t(seed), size);
        mine.emplace_back(data, size);
      } else {
        size_t index = random() % mine.size();
        auto [data, size] = mine[index];
        for (size_t k = 0; k < size; ++k)
          if (data[k] != uint8_t(seed)) failed = true;
        HeapQuickFree(heap, data);
        mine[index] = mine.back();
        mine.pop_back();
      }
    }
    for (auto [data, size] : mine) HeapQuickFree(heap, data);
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  std::set<void*> used, cached;
  EXPECT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(used.empty());
  EXPECT_EQ(heap->lock.state.load(), 0u);
  uvoHeapDestroy(heap);
}

Segment* SegmentHolding(UVOHeapHandle heap, const void* data) {
  for (Segment* segment = heap; segment != nullptr; segment = segment->next) {
    auto start = reinterpret_cast<uintptr_t>(segment), address = reinterpret_cast<uintptr_t>(data);
    if (address > start && address < start + segment->segmentSize) return segment;
  }
  return nullptr;
}

TEST(HeapLargeGrowth, GrownLargeBlockKeepsItsBytesAndGoesToTheTail) {
  for (uint32_t flags : {0u, uint32_t(UVO_HEAP_ZERO_FILL)}) {
    SCOPED_TRACE(flags);
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    auto* grown = static_cast<uint8_t*>(uvoHeapAllocate(heap, 40000, 0));
    auto* other = static_cast<uint8_t*>(uvoHeapAllocate(heap, 50000, 0));
    void* small = uvoHeapAllocate(heap, 100, 0);
    std::memset(other, 0x77, 50000);
    int64_t length = uvoHeapGetLength(heap, grown);
    for (int64_t i = 0; i < length; ++i) grown[i] = uint8_t(i * 13);
    for (size_t size : {200000u, 1u << 20, 9u << 20}) {
      auto* result = static_cast<uint8_t*>(uvoHeapReallocate(heap, grown, size, flags));
      ASSERT_NE(result, nullptr);
      int64_t newLength = uvoHeapGetLength(heap, result);
      uint64_t segmentSize = (RoundUpForTest(size) + kLargeSegmentOverhead + 4095) / 4096 * 4096;
      EXPECT_EQ(newLength, int64_t(segmentSize - kLargeSegmentOverhead));
      for (int64_t i = 0; i < length; ++i) ASSERT_EQ(result[i], uint8_t(i * 13)) << i;
      if (flags) {
        for (int64_t i = length; i < newLength; ++i) ASSERT_EQ(result[i], 0) << i;
      }
      for (int64_t i = length; i < newLength; ++i) result[i] = uint8_t(i * 13);
      Segment* segment = SegmentHolding(heap, result);
      ASSERT_NE(segment, nullptr);
      EXPECT_EQ(heap->lastSegment, segment) << "the grown block's segment is the last";
      EXPECT_EQ(segment->segmentSize, segmentSize);
      EXPECT_EQ(uvoVerifyHeapChain(heap), 0);
      std::set<void*> used, cached;
      ASSERT_TRUE(Walk(heap, &used, &cached));
      EXPECT_EQ(used, (std::set<void*>{result, other, small}));
      grown = result;
      length = newLength;
    }
    for (int i = 0; i < 50000; ++i) ASSERT_EQ(other[i], 0x77);
    uvoHeapFree(heap, grown, 0);
    uvoHeapFree(heap, other, 0);
    uvoHeapFree(heap, small, 0);
    EXPECT_EQ(heap->next, nullptr) << "the large-block segments are released";
    EXPECT_EQ(heap->lastSegment, nullptr);
    uvoHeapDestroy(heap);
  }
}

}  // namespace

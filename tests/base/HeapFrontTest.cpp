// The object allocator's front lists (HeapFrontAllocate / HeapFrontFree): per thread, in front of one
// heap's quick lists, refilled by runs of blocks cut from one free block. Everything else the heap
// does must see a block waiting there as it sees a quick-cached one, and the layout must stay whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

bool Holds(UVOHeapHandle heap, const void* data) {
  for (Segment* segment = heap; segment != nullptr; segment = segment->next) {
    auto start = reinterpret_cast<uintptr_t>(segment), address = reinterpret_cast<uintptr_t>(data);
    if (address > start && address < start + segment->segmentSize) return true;
  }
  return false;
}

std::string traced;
void Capture(const char* text) { traced += text; }

TEST(HeapFront, FreedBlockIsCachedForEveryOtherFunctionAndFreedOnce) {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  auto* a = static_cast<uint8_t*>(HeapFrontAllocate(heap, 88));
  void* b = HeapFrontAllocate(heap, 88);
  std::memset(a, 0xAB, 88);
  HeapFrontFree(heap, a);
  EXPECT_EQ(uvoHeapGetLength(heap, a), -1);
  EXPECT_EQ(uvoHeapReallocate(heap, a, 200, 0), nullptr) << "no reallocation of a freed block";
  traced.clear();
  platform::SetDebugOutputHook(Capture);
  uvoHeapDump(heap, 100);
  // Second frees of every kind are refused.
  HeapFrontFree(heap, a);
  uvoHeapFree(heap, a, 0);
  HeapQuickFree(heap, a);
  platform::SetDebugOutputHook(nullptr);
  char address[32];
  std::snprintf(address, sizeof address, "%016llXH", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a)));
  EXPECT_EQ(traced.find(address), std::string::npos) << "the dump passes over it: " << traced;
  std::snprintf(address, sizeof address, "%016llXH", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(b)));
  EXPECT_NE(traced.find(address), std::string::npos) << traced;
  std::set<void*> used, cached;
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(cached.count(a));
  EXPECT_FALSE(used.count(a));
  // Handed out once again, to a request of its size only.
  EXPECT_NE(HeapFrontAllocate(heap, 120), a);
  EXPECT_EQ(HeapFrontAllocate(heap, 81), a) << "81 rounds to the same 96 bytes";
  EXPECT_NE(HeapFrontAllocate(heap, 88), a);
  // Another heap's block is refused, not listed: it stays in use there and is never handed out here.
  UVOHeapHandle other = uvoHeapCreate(0, 0, 0, nullptr);
  // Not the segment's first block: that one names its segment, and is not what this shows.
  void* first = HeapFrontAllocate(other, 88);
  void* second = HeapFrontAllocate(other, 88);
  void* foreign = second > first ? second : first;
  HeapFrontFree(heap, foreign);
  EXPECT_EQ(uvoHeapGetLength(other, foreign), 88 + 8) << "still a used block of its own heap";
  for (int i = 0; i < 8; ++i) EXPECT_NE(HeapFrontAllocate(heap, 88), foreign);
  HeapFrontFlush();
  uvoHeapFree(other, second, 0);
  uvoHeapFree(other, first, 0);
  uvoHeapDestroy(other);
  uvoHeapDestroy(heap);
}

// The largest lists hold blocks of up to 512 bytes, aligned as every block, each handed out again
// to a request of its size; a block one granule larger goes past the lists, back to the heap's free
// space. Blocks waiting in the lists count as in use for the heap's accounting, as quick-cached ones do.
TEST(HeapFront, TheLargestListsAndTheFirstSizePastThem) {
  HeapFrontFlush();
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  for (size_t size : {size_t(264), size_t(408), size_t(424), size_t(512)}) {
    SCOPED_TRACE(size);
    void* blocks[40];
    for (void*& block : blocks) {
      block = HeapFrontAllocate(heap, size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kGranule, 0u);
      EXPECT_GE(uvoHeapGetLength(heap, block), int64_t(size));
      std::memset(block, 0x5A, size);
    }
    for (void* block : blocks) HeapFrontFree(heap, block);
    std::set<void*> used, cached;
    ASSERT_TRUE(Walk(heap, &used, &cached));
    for (void* block : blocks) EXPECT_TRUE(cached.count(block)) << "waits in the front list";
    EXPECT_TRUE(used.empty());
    // Newest first, to requests of the size only.
    EXPECT_EQ(HeapFrontAllocate(heap, size), blocks[39]);
    EXPECT_EQ(HeapFrontAllocate(heap, size - 7), blocks[38]) << "rounds to the same size";
    HeapFrontFree(heap, blocks[38]);
    HeapFrontFree(heap, blocks[39]);
  }
  void* past = HeapFrontAllocate(heap, 513);
  void* keep = HeapFrontAllocate(heap, 513);  // so that the freed one stays a block of its own
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(uvoHeapGetLength(heap, past), 528) << "one granule past the largest list";
  HeapFrontFree(heap, past);
  std::set<void*> used, cached;
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_FALSE(cached.count(past)) << "past the lists: freed for real";
  EXPECT_FALSE(used.count(past));
  EXPECT_EQ(uvoHeapGetLength(heap, past), -1);
  HeapFrontFree(heap, keep);
  HeapFrontFlush();
  used.clear();
  cached.clear();
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(used.empty());
  uvoHeapDestroy(heap);
}

// Runs of every front size (up to the largest a list holds), and sizes beyond the lists, keep their contents
// and the heap's layout, through frees in any order and a flush back to the quick lists.
// Zero-filling comes from the heap's flags or from the global flags.
TEST(HeapFront, RunsKeepTheLayoutAndTheContents) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    uint32_t heapFlags = variant == 1 ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u;
    bool zeroed = variant != 0;
    uint32_t globalFlags = uvoHeapGetGlobalFlag();
    if (variant == 2) uvoHeapSetGlobalFlag(globalFlags | UVO_HEAP_ZERO_FILL);
    UVOHeapHandle heap = uvoHeapCreate(0, 0, heapFlags, nullptr);
    std::mt19937_64 random(variant + 7);
    struct Live {
      uint8_t* data;
      size_t size;
      uint8_t tag;
    };
    std::vector<Live> live;
    for (int i = 0; i < 6000; ++i) {
      if (random() % 3 != 0 || live.empty()) {
        const size_t sizes[] = {1, 16, 40, 88, 112, 184, 192, 200, 256, 300, 408, 424, 512, 513, 1000};
        size_t size = sizes[random() % std::size(sizes)];
        auto* data = static_cast<uint8_t*>(HeapFrontAllocate(heap, size));
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(Holds(heap, data));
        ASSERT_GE(uvoHeapGetLength(heap, data), int64_t(size));
        if (zeroed) {
          for (size_t k = 0; k < size; ++k) ASSERT_EQ(data[k], 0) << size;
        }
        std::memset(data, uint8_t(i), size);
        live.push_back({data, size, uint8_t(i)});
      } else {
        size_t index = random() % live.size();
        auto [data, size, tag] = live[index];
        for (size_t k = 0; k < size; ++k) ASSERT_EQ(data[k], tag);
        // Dirty to the block's end, so that a zero-filled reuse shows.
        std::memset(data, 0xEE, size_t(uvoHeapGetLength(heap, data)));
        HeapFrontFree(heap, data);
        live[index] = live.back();
        live.pop_back();
      }
    }
    std::set<void*> used, cached;
    ASSERT_TRUE(Walk(heap, &used, &cached));
    std::set<void*> expected;
    for (const Live& l : live) expected.insert(l.data);
    EXPECT_EQ(used, expected);
    for (const Live& l : live) HeapFrontFree(heap, l.data);
    HeapFrontFlush();
    used.clear();
    cached.clear();
    ASSERT_TRUE(Walk(heap, &used, &cached));
    EXPECT_TRUE(used.empty());
    uvoHeapDestroy(heap);
    uvoHeapSetGlobalFlag(globalFlags);
  }
}

// Many frees of one size overflow a list, which gives blocks back to the heap in stretches of
// neighbours: with gaps of live blocks between them, in the order of allocation and against it.
TEST(HeapFront, FullListsGiveTheirBlocksBack) {
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 20000; ++i) {
      blocks.push_back(static_cast<uint8_t*>(HeapFrontAllocate(heap, 88)));
      std::memset(blocks.back(), uint8_t(i), 88);
    }
    std::set<void*> kept;
    for (int k = 0; k < 20000; ++k) {
      int i = ascending ? k : 19999 - k;
      if (i % 7 == 3) kept.insert(blocks[i]);
      else HeapFrontFree(heap, blocks[i]);
    }
    std::set<void*> used, cached;
    ASSERT_TRUE(Walk(heap, &used, &cached));
    EXPECT_EQ(used, kept);
    for (int i = 3; i < 20000; i += 7) {
      for (int k = 0; k < 88; ++k) ASSERT_EQ(blocks[i][k], uint8_t(i)) << i;
    }
    // Freed ones are refused a second time, wherever they went.
    HeapFrontFree(heap, blocks[0]);
    HeapFrontFree(heap, blocks[19999]);
    for (void* data : kept) HeapFrontFree(heap, data);
    HeapFrontFlush();
    used.clear();
    cached.clear();
    ASSERT_TRUE(Walk(heap, &used, &cached));
    EXPECT_TRUE(used.empty());
    uvoHeapDestroy(heap);
  }
}

// Reallocations on the front route keep the contents and the layout through growth that moves,
// growth in place, shrinking and sizes beyond the lists; a block that moved to grow leaves its old
// place in the front list. A zero-filling heap takes the general way, which zeroes what it adds.
TEST(HeapFront, ReallocationsKeepTheContentsAndMoveThroughTheFrontLists) {
  for (bool zeroFill : {false, true}) {
    SCOPED_TRACE(zeroFill);
    UVOHeapHandle heap = uvoHeapCreate(0, 0, zeroFill ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u, nullptr);
    if (!zeroFill) {
      void* keep = HeapFrontAllocate(heap, 40);  // something after it: growth cannot stay in place
      auto* small = static_cast<uint8_t*>(HeapFrontAllocate(heap, 40));
      void* after = HeapFrontAllocate(heap, 40);
      std::memset(small, 0x5A, 40);
      auto* grown = static_cast<uint8_t*>(HeapFrontReallocate(heap, small, 100));
      ASSERT_NE(grown, nullptr);
      EXPECT_NE(grown, small);
      for (int k = 0; k < 40; ++k) ASSERT_EQ(grown[k], 0x5A);
      EXPECT_EQ(uvoHeapGetLength(heap, small), -1) << "the old place is no longer in use";
      EXPECT_EQ(HeapFrontAllocate(heap, 40), small) << "and waits in the front list";
      HeapFrontFree(heap, small);
      HeapFrontFree(heap, grown);
      HeapFrontFree(heap, after);
      HeapFrontFree(heap, keep);
    }
    std::mt19937_64 random(zeroFill ? 11 : 5);
    struct Live {
      uint8_t* data;
      size_t size;
      uint8_t tag;
    };
    std::vector<Live> live;
    const size_t sizes[] = {1, 16, 40, 88, 112, 184, 200, 256, 300, 424, 512, 513, 1000};
    for (int i = 0; i < 8000; ++i) {
      uint64_t pick = random() % 4;
      if (pick == 0 || live.size() < 4) {
        size_t size = sizes[random() % std::size(sizes)];
        auto* data = static_cast<uint8_t*>(HeapFrontAllocate(heap, size));
        ASSERT_NE(data, nullptr);
        std::memset(data, uint8_t(i), size);
        live.push_back({data, size, uint8_t(i)});
      } else if (pick == 1) {
        size_t index = random() % live.size();
        auto [data, size, tag] = live[index];
        for (size_t k = 0; k < size; ++k) ASSERT_EQ(data[k], tag);
        HeapFrontFree(heap, data);
        live[index] = live.back();
        live.pop_back();
      } else {
        Live& l = live[random() % live.size()];
        size_t size = sizes[random() % std::size(sizes)];
        size_t had = size_t(uvoHeapGetLength(heap, l.data));
        auto* data = static_cast<uint8_t*>(HeapFrontReallocate(heap, l.data, size));
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(Holds(heap, data));
        ASSERT_GE(uvoHeapGetLength(heap, data), int64_t(size));
        for (size_t k = 0; k < std::min(size, l.size); ++k) ASSERT_EQ(data[k], l.tag) << l.size << " to " << size;
        if (zeroFill) {
          for (size_t k = had; k < size; ++k) ASSERT_EQ(data[k], 0) << had << " to " << size;
        }
        std::memset(data, uint8_t(i), size);
        l = {data, size, uint8_t(i)};
      }
    }
    std::set<void*> used, cached;
    ASSERT_TRUE(Walk(heap, &used, &cached));
    std::set<void*> expected;
    for (const Live& l : live) expected.insert(l.data);
    EXPECT_EQ(used, expected);

    // A freed block and another heap's block are not reallocated, and stay as they were.
    void* freed = HeapFrontAllocate(heap, 40);
    HeapFrontFree(heap, freed);
    EXPECT_EQ(HeapFrontReallocate(heap, freed, 100), nullptr);
    UVOHeapHandle other = uvoHeapCreate(0, 0, 0, nullptr);
    void* first = uvoHeapAllocate(other, 40, 0);
    void* second = uvoHeapAllocate(other, 40, 0);
    void* foreign = second > first ? second : first;
    EXPECT_EQ(HeapFrontReallocate(heap, foreign, 100), nullptr);
    EXPECT_EQ(uvoHeapGetLength(other, foreign), 48) << "still a used block of its own heap";
    uvoHeapFree(other, second, 0);
    uvoHeapFree(other, first, 0);
    uvoHeapDestroy(other);

    for (const Live& l : live) HeapFrontFree(heap, l.data);
    HeapFrontFlush();
    used.clear();
    cached.clear();
    ASSERT_TRUE(Walk(heap, &used, &cached));
    EXPECT_TRUE(used.empty());
    uvoHeapDestroy(heap);
  }
}

// Where a heap's data address lies: the segment's place in the chain and the offset in it, the same
// for two heaps made and used alike wherever their segments were mapped.
std::pair<int, uintptr_t> Place(UVOHeapHandle heap, const void* data) {
  int index = 0;
  for (Segment* segment = heap; segment != nullptr; segment = segment->next, ++index) {
    auto start = reinterpret_cast<uintptr_t>(segment), address = reinterpret_cast<uintptr_t>(data);
    if (address > start && address < start + segment->segmentSize) return {index, address - start};
  }
  return {-1, 0};
}

// A batch of frees ends as the same frees one by one: across a full list's spill, with empty
// entries, a second free and another heap's block among them (refused as one by one refuses them),
// the layout, the used and cached blocks and what the following requests get are the same.
TEST(HeapFront, ABatchOfFreesEndsAsOneByOne) {
  using Places = std::set<std::pair<int, uintptr_t>>;
  struct Outcome {
    Places used, cached;
    std::vector<std::pair<int, uintptr_t>> next;
  };
  auto run = [](bool batched) {
    Outcome out;
    UVOHeapHandle other = uvoHeapCreate(0, 0, 0, nullptr);
    // Not the segment's first block, which names its segment.
    void* one = uvoHeapAllocate(other, 88, 0);
    void* two = uvoHeapAllocate(other, 88, 0);
    void* foreign = two > one ? two : one;
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 6000; ++i) blocks.push_back(HeapFrontAllocate(heap, i % 5 == 0 ? 40 : 88));
    // Last to first, as an Array's elements go, with some kept and some entries empty.
    std::vector<void*> order;
    for (int i = 5999; i >= 0; --i) {
      if (i % 11 == 4) continue;
      order.push_back(i % 13 == 6 ? nullptr : blocks[i]);
      if (i == 3000) order.push_back(blocks[5999]);  // freed already
      if (i == 2000) order.push_back(foreign);
    }
    if (batched) {
      // In batches of uneven sizes, one of them empty.
      size_t at = 0;
      for (uint32_t n : {0u, 1u, 63u, 64u, 4000u}) {
        HeapFrontFreeMany(heap, order.data() + at, n);
        at += n;
      }
      HeapFrontFreeMany(heap, order.data() + at, uint32_t(order.size() - at));
    } else {
      for (void* data : order) HeapFrontFree(heap, data);
    }
    EXPECT_EQ(uvoHeapGetLength(other, foreign), 88 + 8) << "still a used block of its own heap";
    std::set<void*> used, cached;
    EXPECT_TRUE(Walk(heap, &used, &cached));
    for (void* data : used) out.used.insert(Place(heap, data));
    for (void* data : cached) out.cached.insert(Place(heap, data));
    for (int i = 0; i < 40; ++i) out.next.push_back(Place(heap, HeapFrontAllocate(heap, i % 2 ? 88 : 40)));
    HeapFrontFlush();
    uvoHeapDestroy(heap);
    uvoHeapFree(other, two, 0);
    uvoHeapFree(other, one, 0);
    uvoHeapDestroy(other);
    return out;
  };
  Outcome single = run(false);
  Outcome batch = run(true);
  EXPECT_FALSE(single.cached.empty());
  EXPECT_EQ(batch.used, single.used);
  EXPECT_EQ(batch.cached, single.cached);
  EXPECT_EQ(batch.next, single.next);
}

// A front serves one heap at a time: another heap is served the quick way meanwhile; a destroyed
// heap's front is forgotten and never serves a heap made later, at whatever address.
TEST(HeapFront, OneHeapAtATimeAndDestroyedHeapsForgotten) {
  UVOHeapHandle first = uvoHeapCreate(0, 0, 0, nullptr);
  void* kept = HeapFrontAllocate(first, 64);
  HeapFrontFree(first, kept);
  UVOHeapHandle second = uvoHeapCreate(0, 0, 0, nullptr);
  void* other = HeapFrontAllocate(second, 64);
  EXPECT_TRUE(Holds(second, other));
  HeapFrontFree(second, other);
  EXPECT_EQ(HeapQuickAllocate(second, 64, 0), other) << "it went to the second heap's quick list";
  EXPECT_EQ(HeapFrontAllocate(first, 64), kept);
  HeapFrontFree(first, kept);
  uvoHeapDestroy(first);
  for (int round = 0; round < 4; ++round) {
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    void* p = HeapFrontAllocate(heap, 64);
    EXPECT_TRUE(Holds(heap, p)) << "a block of the new heap";
    std::set<void*> used, cached;
    EXPECT_TRUE(Walk(heap, &used, &cached));
    EXPECT_TRUE(used.count(p));
    HeapFrontFree(heap, p);
    uvoHeapDestroy(heap);
  }
  uvoHeapDestroy(second);
}

// Threads with fronts of their own on one locked heap, blocks freed by a thread other than the one
// that took them, and threads that end with blocks in their fronts: those go back to the heap.
TEST(HeapFront, ThreadsShareALockedHeapAndHandTheirFrontsBack) {
  UVOHeapHandle heap = uvoHeapCreate(0, 16384, 0, nullptr);
  std::atomic<bool> failed{false};
  std::vector<std::vector<void*>> handed(4);
  auto worker = [&](uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::pair<uint8_t*, size_t>> mine;
    for (int i = 0; i < 20000 && !failed; ++i) {
      if (random() % 2 == 0 || mine.empty()) {
        size_t size = 1 + random() % 300;
        auto* data = static_cast<uint8_t*>(HeapFrontAllocate(heap, size));
        std::memset(data, uint8_t(seed), size);
        mine.emplace_back(data, size);
      } else {
        size_t index = random() % mine.size();
        auto [data, size] = mine[index];
        for (size_t k = 0; k < size; ++k)
          if (data[k] != uint8_t(seed)) failed = true;
        HeapFrontFree(heap, data);
        mine[index] = mine.back();
        mine.pop_back();
      }
    }
    // Half of what is left is freed by the next round's threads.
    for (size_t k = 0; k < mine.size(); ++k) {
      if (k % 2) handed[seed - 1].push_back(mine[k].first);
      else HeapFrontFree(heap, mine[k].first);
    }
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (void* data : handed[(t + 1) % 4]) HeapFrontFree(heap, data);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  std::set<void*> used, cached;
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(used.empty());
  EXPECT_EQ(heap->lock.state.load(), 0u);
  // The ended threads' fronts went to the quick lists: a block freed last on a thread is there.
  std::thread last([&] {
    void* p = HeapFrontAllocate(heap, 72);
    HeapFrontFree(heap, p);
    handed[0] = {p};
  });
  last.join();
  EXPECT_EQ(HeapQuickAllocate(heap, 72, 0), handed[0][0]);
  uvoHeapDestroy(heap);
}

}  // namespace

namespace {

// A block of the heap that is not its segment's first (a first block names its segment itself).
bool AfterTheFirst(const void* data) {
  return !(static_cast<const Block*>(BlockOf(data)->previous)->word & kBlockFirst);
}

}  // namespace

// Frees spread over many segments, in an order no single lookup hint follows, find each block's own
// segment; once the emptied segments are given back, blocks of a later heap at their addresses are
// refused by every free of the first heap.
TEST(HeapFront, FreesAcrossManySegmentsKnowTheirOwn) {
  traced.clear();
  platform::SetDebugOutputHook(Capture);
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 30000; ++i) {
    auto* data = static_cast<uint8_t*>(uvoHeapAllocate(heap, i % 3 == 0 ? 40 : 88, 0));
    *data = uint8_t(i);
    blocks.push_back(data);
  }
  ASSERT_NE(heap->directory, nullptr) << "enough segments for a directory";
  // A stride through the blocks: every free lands in another segment than the one before.
  for (size_t i = 0, at = 0; i < blocks.size(); ++i, at = (at + 7919) % blocks.size()) uvoHeapFree(heap, blocks[at], 0);
  EXPECT_EQ(traced, "") << "every block was found as this heap's";
  std::set<void*> used, cached;
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(used.empty());
  ASSERT_LE(heap->directory->count, 3u) << "the emptied segments went back";
  // Another heap's segments may take their addresses now.
  UVOHeapHandle other = uvoHeapCreate(0, 0, 0, nullptr);
  std::vector<void*> taken, foreign;
  for (int i = 0; i < 30000; ++i) taken.push_back(uvoHeapAllocate(other, 88, 0));
  for (void* data : taken)
    if (AfterTheFirst(data)) foreign.push_back(data);
  ASSERT_GT(foreign.size(), 29000u);
  for (size_t i = 0; i < foreign.size(); ++i) {
    if (i % 2) HeapFrontFree(heap, foreign[i]);
    else uvoHeapFree(heap, foreign[i], 0);
  }
  for (void* data : foreign) ASSERT_EQ(uvoHeapGetLength(other, data), 96) << "still a used block of its own heap";
  used.clear();
  cached.clear();
  EXPECT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(used.empty());
  cached.clear();
  EXPECT_TRUE(Walk(other, &used, &cached));
  EXPECT_EQ(used.size(), 30000u);
  for (void* data : used) uvoHeapFree(other, data, 0);
  platform::SetDebugOutputHook(nullptr);
  uvoHeapDestroy(other);
  uvoHeapDestroy(heap);
}

namespace {

std::atomic<uint32_t> dumpedLines{0};
void CountLine(const char*) { dumpedLines.fetch_add(1, std::memory_order_relaxed); }

// Blocks handed from one thread to the other, to be checked and freed there.
struct Handover {
  std::mutex lock;
  std::vector<std::pair<uint8_t*, size_t>> blocks;
  void Put(uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    blocks.emplace_back(data, size);
  }
  std::vector<std::pair<uint8_t*, size_t>> TakeAll() {
    std::lock_guard<std::mutex> guard(lock);
    return std::move(blocks);
  }
};

}  // namespace

// A thread that works through its front lists (without the lock) beside one that works on the same
// heap under the lock: general allocations and frees whose neighbours are the first thread's blocks,
// its own front, dumps, atomic pairs under uvoHeapLock, and blocks freed by the thread that did not
// take them, both ways. No block is ever held by both, and once both have ended (their fronts handed
// back) nothing is in use and every segment's bookkeeping is exact.
TEST(HeapFront, AFrontBesideAThreadUnderTheLock) {
  UVOHeapHandle heap = uvoHeapCreate(0, 16384, 0, nullptr);
  platform::SetDebugOutputHook(CountLine);
  std::atomic<bool> failed{false};
  std::atomic<bool> done{false};
  Handover toServer, toScript;
  auto check = [&](uint8_t* data, size_t size, uint8_t tag) {
    for (size_t k = 0; k < size; ++k)
      if (data[k] != tag) failed = true;
  };
  auto tagOf = [](uint8_t* data) { return uint8_t(reinterpret_cast<uintptr_t>(data) >> 4); };
  // The script thread: small objects through the front, some beyond it, a batch free now and then.
  std::thread script([&] {
    std::mt19937_64 random(11);
    std::vector<std::pair<uint8_t*, size_t>> mine;
    for (int i = 0; i < 60000 && !failed; ++i) {
      uint64_t roll = random() % 16;
      if (roll < 8 || mine.empty()) {
        size_t size = roll == 0 ? 513 + random() % 700 : 1 + random() % 512;
        auto* data = static_cast<uint8_t*>(HeapFrontAllocate(heap, size));
        std::memset(data, tagOf(data), size);
        mine.emplace_back(data, size);
      } else if (roll < 14) {
        size_t index = random() % mine.size();
        auto [data, size] = mine[index];
        check(data, size, tagOf(data));
        if (roll == 13) toServer.Put(data, size);
        else HeapFrontFree(heap, data);
        mine[index] = mine.back();
        mine.pop_back();
      } else if (roll == 14) {
        void* batch[8];
        uint32_t count = 0;
        while (count < 8 && !mine.empty()) {
          check(mine.back().first, mine.back().second, tagOf(mine.back().first));
          batch[count++] = mine.back().first;
          mine.pop_back();
        }
        HeapFrontFreeMany(heap, batch, count);
      } else {
        for (auto [data, size] : toScript.TakeAll()) {
          check(data, size, tagOf(data));
          HeapFrontFree(heap, data);
        }
      }
    }
    for (auto [data, size] : mine) HeapFrontFree(heap, data);
    done = true;
  });
  // The other thread: the general route under the lock, a front of its own, dumps and locked pairs.
  std::thread server([&] {
    std::mt19937_64 random(12);
    std::vector<std::pair<uint8_t*, size_t>> mine;
    for (uint32_t round = 0; !done || round < 1000; ++round) {
      uint64_t roll = random() % 16;
      if (roll < 6 || mine.empty()) {
        size_t size = 1 + random() % 400;
        auto* data = static_cast<uint8_t*>(roll < 3 ? uvoHeapAllocate(heap, size, 0) : HeapFrontAllocate(heap, size));
        std::memset(data, tagOf(data), size);
        mine.emplace_back(data, size);
      } else if (roll < 12) {
        size_t index = random() % mine.size();
        auto [data, size] = mine[index];
        check(data, size, tagOf(data));
        if (roll == 11) toScript.Put(data, size);
        else if (roll < 9) uvoHeapFree(heap, data, 0);
        else HeapFrontFree(heap, data);
        mine[index] = mine.back();
        mine.pop_back();
      } else if (roll == 12) {
        for (auto [data, size] : toServer.TakeAll()) {
          check(data, size, tagOf(data));
          uvoHeapFree(heap, data, 0);
        }
      } else if (roll == 13) {
        uvoHeapLock(heap);
        auto* a = static_cast<uint8_t*>(uvoHeapAllocate(heap, 48, 0));
        auto* b = static_cast<uint8_t*>(uvoHeapReallocate(heap, a, 2000, 0));
        uvoHeapFree(heap, b, 0);
        uvoHeapUnlock(heap);
      } else if (round % 64 == 15) {
        uvoHeapDump(heap, 4);
      }
    }
    for (auto [data, size] : toServer.TakeAll()) {
      check(data, size, tagOf(data));
      uvoHeapFree(heap, data, 0);
    }
    for (auto [data, size] : mine) uvoHeapFree(heap, data, 0);
  });
  script.join();
  server.join();
  for (auto [data, size] : toScript.TakeAll()) HeapFrontFree(heap, data);
  HeapFrontFlush();
  platform::SetDebugOutputHook(nullptr);
  EXPECT_FALSE(failed) << "a block held by two threads at once, or its contents lost";
  EXPECT_GT(dumpedLines.load(), 0u);
  std::set<void*> used, cached;
  ASSERT_TRUE(Walk(heap, &used, &cached));
  EXPECT_TRUE(used.empty()) << used.size() << " blocks still in use";
  EXPECT_TRUE(heap_test::Accounts(heap));
  EXPECT_EQ(heap->lock.state.load(), 0u);
  uvoHeapDestroy(heap);
}

// While another thread holds the heap's lock, a thread takes a block its front list holds and puts
// it back without waiting for the lock.
TEST(HeapFront, TakesAndPutsWhileAnotherThreadHoldsTheLock) {
  // The smallest lists and the largest (a small structure in one block).
  for (size_t size : {size_t(64), size_t(408), size_t(512)}) {
    SCOPED_TRACE(size);
    HeapFrontFlush();
    UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
    void* warm = HeapFrontAllocate(heap, size);
    HeapFrontFree(heap, warm);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, taken = false, tookInTime = false;
    std::thread holder([&] {
      uvoHeapLock(heap);
      std::unique_lock<std::mutex> guard(lock);
      held = true;
      changed.notify_all();
      // Bounded, so that a front that waits for the lock fails the test instead of hanging it.
      tookInTime = changed.wait_for(guard, std::chrono::seconds(20), [&] { return taken; });
      guard.unlock();
      uvoHeapUnlock(heap);
    });
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return held; });
    }
    void* again = HeapFrontAllocate(heap, size);
    HeapFrontFree(heap, again);
    {
      std::lock_guard<std::mutex> guard(lock);
      taken = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(tookInTime) << "the front waited for the lock";
    EXPECT_EQ(again, warm);
    HeapFrontFlush();
    uvoHeapDestroy(heap);
  }
}

// A front's record of the segments it has found lasts only while none is given back: once a segment
// it knew is gone and another heap's segment has its address, that heap's blocks are refused there.
TEST(HeapFront, ASegmentGivenBackIsForgotten) {
  HeapFrontFlush();
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  HeapFrontFree(heap, HeapFrontAllocate(heap, 240));  // binds the front to the heap
  auto segmentOf = [&](void* data) -> Segment* {
    for (Segment* segment = heap; segment != nullptr; segment = segment->next) {
      auto start = reinterpret_cast<uintptr_t>(segment), address = reinterpret_cast<uintptr_t>(data);
      if (address > start && address < start + segment->segmentSize) return segment;
    }
    return nullptr;
  };
  std::vector<void*> blocks;
  auto segments = [&] {
    int count = 0;
    for (Segment* segment = heap; segment != nullptr; segment = segment->next) ++count;
    return count;
  };
  while (segments() < 3) blocks.push_back(uvoHeapAllocate(heap, 240, 0));
  Segment* older = heap->lastSegment;  // extra segments go right after the head: the oldest is last
  Segment* newer = heap->next;
  ASSERT_NE(older, newer);
  void* known = nullptr;
  for (void* data : blocks)
    if (segmentOf(data) == older) known = data;
  ASSERT_NE(known, nullptr);
  HeapFrontFree(heap, known);  // the front finds the older segment and records it
  ASSERT_EQ(HeapFrontAllocate(heap, 240), known);
  // Emptied first, the older segment waits in reserve; emptied next, the newer one takes its place
  // and the older one is given back.
  for (Segment* emptied : {older, newer})
    for (void*& data : blocks)
      if (data != nullptr && segmentOf(data) == emptied) {
        uvoHeapFree(heap, data, 0);
        data = nullptr;
      }
  ASSERT_NE(heap->next, older);
  UVOHeapHandle other = uvoHeapCreate(0, 0, 0, nullptr);
  ASSERT_EQ(static_cast<void*>(other), static_cast<void*>(older)) << "the given-back mapping serves the new heap";
  // Right after the other heap's first block, which names the other heap's segment.
  void* foreign = uvoHeapAllocate(other, 240, 0);
  HeapFrontFree(heap, foreign);
  uvoHeapFree(heap, foreign, 0);
  EXPECT_EQ(uvoHeapGetLength(other, foreign), 240) << "still a used block of its own heap";
  for (int i = 0; i < 4; ++i) EXPECT_NE(HeapFrontAllocate(heap, 240), foreign);
  HeapFrontFlush();
  uvoHeapFree(other, foreign, 0);
  uvoHeapDestroy(other);
  uvoHeapDestroy(heap);
}

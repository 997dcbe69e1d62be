// The heaps against the C library's malloc: each benchmark runs the same operation sequence through a
// locked heap of default sizes and through malloc/realloc/free, batch by batch in turn, and reports
// both times per operation and their ratio (heap / malloc; below 1 the heap is faster).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/Heap.h"

namespace {

struct HeapOps {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  ~HeapOps() { uvoHeapDestroy(heap); }
  void* Allocate(size_t size) { return uvoHeapAllocate(heap, size, 0); }
  void* Reallocate(void* p, size_t size) { return uvoHeapReallocate(heap, p, size, 0); }
  void Free(void* p) { uvoHeapFree(heap, p, 0); }
};

// The object allocator's route to the same kind of heap, with its quick caches.
struct QuickOps {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  ~QuickOps() { uvoHeapDestroy(heap); }
  void* Allocate(size_t size) { return HeapQuickAllocate(heap, size, 0); }
  void* Reallocate(void* p, size_t size) { return uvoHeapReallocate(heap, p, size, 0); }
  void Free(void* p) { HeapQuickFree(heap, p); }
};

// The route of the script heap's objects and texts: the calling thread's front lists before the
// quick caches.
struct FrontOps {
  UVOHeapHandle heap = uvoHeapCreate(0, 0, 0, nullptr);
  ~FrontOps() {
    HeapFrontFlush();
    uvoHeapDestroy(heap);
  }
  void* Allocate(size_t size) { return HeapFrontAllocate(heap, size); }
  void* Reallocate(void* p, size_t size) { return uvoHeapReallocate(heap, p, size, 0); }
  void Free(void* p) { HeapFrontFree(heap, p); }
};

struct MallocOps {
  void* Allocate(size_t size) { return std::malloc(size); }
  void* Reallocate(void* p, size_t size) { return std::realloc(p, size); }
  void Free(void* p) { std::free(p); }
};

double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs batches through both allocators in turn and reports the time per operation of each.
template <class HeapBatch, class MallocBatch>
void Compare(benchmark::State& state, HeapBatch& heapBatch, MallocBatch& mallocBatch, size_t opsPerBatch) {
  double heapSeconds = 0, mallocSeconds = 0;
  for (auto _ : state) {
    double start = Seconds();
    heapBatch.Run();
    double middle = Seconds();
    mallocBatch.Run();
    double end = Seconds();
    heapSeconds += middle - start;
    mallocSeconds += end - middle;
  }
  double ops = double(state.iterations()) * double(opsPerBatch);
  state.counters["heap_ns"] = heapSeconds * 1e9 / ops;
  state.counters["malloc_ns"] = mallocSeconds * 1e9 / ops;
  state.counters["ratio"] = heapSeconds / mallocSeconds;
  state.SetItemsProcessed(int64_t(ops) * 2);
}

// Small-block churn: a working set of live blocks of 8 to 256 bytes; each step frees one at random
// and allocates a block of a random size in its place.
template <class Ops>
struct ChurnBatch {
  static constexpr size_t kSteps = 8192;
  Ops ops;
  std::vector<void*> live;
  std::vector<uint32_t> slot, size;
  size_t position = 0;
  ChurnBatch(size_t liveBlocks, uint64_t seed) : live(liveBlocks) {
    std::mt19937_64 random(seed);
    for (size_t i = 0; i < 1 << 16; ++i) {
      slot.push_back(uint32_t(random() % liveBlocks));
      size.push_back(uint32_t(8 + random() % 249));
    }
    for (void*& p : live) p = ops.Allocate(8 + random() % 249);
  }
  ~ChurnBatch() {
    for (void* p : live) ops.Free(p);
  }
  void Run() {
    for (size_t i = 0; i < kSteps; ++i, position = (position + 1) & (slot.size() - 1)) {
      void*& p = live[slot[position]];
      ops.Free(p);
      p = ops.Allocate(size[position]);
      *static_cast<char*>(p) = 1;
    }
  }
};

// The argument is the number of live blocks: a few thousand, and (last, since it leaves the C
// library's heap large for whatever runs after it) enough for some hundred segments.
void BM_SmallBlockChurn(benchmark::State& state) {
  ChurnBatch<HeapOps> heap(size_t(state.range(0)), 7);
  ChurnBatch<MallocOps> system(size_t(state.range(0)), 7);
  Compare(state, heap, system, ChurnBatch<HeapOps>::kSteps);
}
BENCHMARK(BM_SmallBlockChurn)->Arg(4096);

void BM_SmallBlockChurnQuick(benchmark::State& state) {
  ChurnBatch<QuickOps> heap(size_t(state.range(0)), 7);
  ChurnBatch<MallocOps> system(size_t(state.range(0)), 7);
  Compare(state, heap, system, ChurnBatch<QuickOps>::kSteps);
}
BENCHMARK(BM_SmallBlockChurnQuick)->Arg(4096);

void BM_SmallBlockChurnFront(benchmark::State& state) {
  ChurnBatch<FrontOps> heap(size_t(state.range(0)), 7);
  ChurnBatch<MallocOps> system(size_t(state.range(0)), 7);
  Compare(state, heap, system, ChurnBatch<FrontOps>::kSteps);
}
BENCHMARK(BM_SmallBlockChurnFront)->Arg(4096);

// The elements of a large container: many blocks of one small size taken in turn, then freed from
// the last to the first.
template <class Ops>
struct ElementsBatch {
  static constexpr size_t kBlocks = 200000;
  Ops ops;
  std::vector<void*> blocks = std::vector<void*>(kBlocks);
  void Run() {
    for (void*& p : blocks) {
      p = ops.Allocate(88);
      *static_cast<char*>(p) = 1;
    }
    for (size_t i = kBlocks; i > 0; --i) ops.Free(blocks[i - 1]);
  }
};

void BM_ElementsQuick(benchmark::State& state) {
  ElementsBatch<QuickOps> heap;
  ElementsBatch<MallocOps> system;
  Compare(state, heap, system, ElementsBatch<QuickOps>::kBlocks);
}
BENCHMARK(BM_ElementsQuick);

void BM_ElementsFront(benchmark::State& state) {
  ElementsBatch<FrontOps> heap;
  ElementsBatch<MallocOps> system;
  Compare(state, heap, system, ElementsBatch<FrontOps>::kBlocks);
}
BENCHMARK(BM_ElementsFront);

// Reallocation growth: 64 buffers grown side by side from 16 to 8192 bytes in steps of 64, then freed.
template <class Ops>
struct GrowthBatch {
  static constexpr size_t kBuffers = 64, kSteps = 128;
  Ops ops;
  void Run() {
    void* buffer[kBuffers] = {};
    for (size_t step = 1; step <= kSteps; ++step) {
      for (void*& p : buffer) {
        p = ops.Reallocate(p, step * 64);
        static_cast<char*>(p)[step * 64 - 1] = 1;
      }
    }
    for (void* p : buffer) ops.Free(p);
  }
};

void BM_ReallocationGrowth(benchmark::State& state) {
  GrowthBatch<HeapOps> heap;
  GrowthBatch<MallocOps> system;
  Compare(state, heap, system, GrowthBatch<HeapOps>::kBuffers * GrowthBatch<HeapOps>::kSteps);
}
BENCHMARK(BM_ReallocationGrowth);

// Large blocks: eight live blocks of 40 KB to 512 KB, replaced one at a time.
template <class Ops>
struct LargeBatch {
  static constexpr size_t kLive = 8, kSteps = 256;
  Ops ops;
  void* live[kLive] = {};
  std::vector<uint32_t> size;
  size_t position = 0;
  explicit LargeBatch(uint64_t seed) {
    std::mt19937_64 random(seed);
    for (size_t i = 0; i < 1024; ++i) size.push_back(uint32_t(40960 + random() % (512 * 1024 - 40960)));
  }
  ~LargeBatch() {
    for (void* p : live) ops.Free(p);
  }
  void Run() {
    for (size_t i = 0; i < kSteps; ++i, position = (position + 1) % size.size()) {
      void*& p = live[position % kLive];
      ops.Free(p);
      p = ops.Allocate(size[position]);
      *static_cast<char*>(p) = 1;
    }
  }
};

void BM_LargeBlocks(benchmark::State& state) {
  LargeBatch<HeapOps> heap(11);
  LargeBatch<MallocOps> system(11);
  Compare(state, heap, system, LargeBatch<HeapOps>::kSteps);
}
BENCHMARK(BM_LargeBlocks);

BENCHMARK(BM_SmallBlockChurn)->Arg(131072);

}  // namespace

// The byte fill and move under the detected flag word (non-temporal stores from 128 bytes on), each
// beside the C library's memset and memmove over the same buffers in the same run. Every case reports
// ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster).
#include "bench/BenchSupport.h"

#include <cstring>
#include <vector>

#include "base/Processor.h"

namespace {

void Fill(benchmark::State& state) {
  DetectProcessorType(0);
  size_t n = size_t(state.range(0));
  std::vector<uint8_t> buffer(n + 16);
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      FillBytes(buffer.data() + 1, 0x5A, n);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      std::memset(buffer.data() + 1, 0x5A, n);
      benchmark::ClobberMemory();
    });
  }
  t.Report(state);
}
BENCHMARK(Fill)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);

// Arg 1: 0 apart, 1 overlapping by all but 8 bytes (destination above the source).
void Move(benchmark::State& state) {
  DetectProcessorType(0);
  size_t n = size_t(state.range(0));
  bool overlap = state.range(1) != 0;
  std::vector<uint8_t> buffer(2 * n + 64, 0x33);
  uint8_t* src = buffer.data() + 3;
  uint8_t* dst = overlap ? src + 8 : buffer.data() + n + 32;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      MoveBytes(dst, src, n);
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      std::memmove(dst, src, n);
      benchmark::ClobberMemory();
    });
  }
  t.Report(state);
}
BENCHMARK(Move)->ArgsProduct({{64, 256, 4096, 1 << 20, 16 << 20}, {0, 1}});

}  // namespace

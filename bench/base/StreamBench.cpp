// Throughput of the byte queue and the memory file beside plain memcpy doing the same copies in the
// same run: each case moves 4 MB in and out in pieces of the given size (a write copy and a read
// copy), and the peer copies the same pieces into a staging buffer and out of it again. Every case
// reports ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster). The peer's buffers are
// made beforehand; a case that builds a new queue or file per run also pays for the heap's fresh pages.
#include "bench/BenchSupport.h"

#include <cstring>
#include <vector>

#include "base/MemoryFile.h"
#include "base/StreamBuffer.h"

namespace {

constexpr size_t kTotal = 4u << 20;

struct Buffers {
  std::vector<uint8_t> source = std::vector<uint8_t>(kTotal, 0x5A);
  std::vector<uint8_t> middle = std::vector<uint8_t>(kTotal);
  std::vector<uint8_t> target = std::vector<uint8_t>(kTotal);
};

Buffers& Shared() {
  static Buffers buffers;
  return buffers;
}

// Runs ours and the memcpy peer once per iteration and reports both.
template <class Ours>
void Measure(benchmark::State& state, Ours ours) {
  auto& b = Shared();
  size_t piece = size_t(state.range(0));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      ours(b, uint32_t(piece));
      benchmark::DoNotOptimize(b.target.data());
      benchmark::ClobberMemory();
    });
    t.peer += PairTimer::Time([&] {
      for (size_t at = 0; at < kTotal; at += piece) std::memcpy(b.middle.data() + at, b.source.data() + at, piece);
      for (size_t at = 0; at < kTotal; at += piece) std::memcpy(b.target.data() + at, b.middle.data() + at, piece);
      benchmark::DoNotOptimize(b.target.data());
      benchmark::ClobberMemory();
    });
  }
  t.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

// A new queue: everything written first, then read out.
void Fifo(benchmark::State& state) {
  Measure(state, [](Buffers& b, uint32_t piece) {
    EStreamBuffer fifo;
    for (size_t at = 0; at < kTotal; at += piece) fifo.Write(b.source.data() + at, piece);
    for (size_t at = 0; at < kTotal; at += piece) fifo.Read(b.target.data() + at, piece);
  });
}

// Each piece written and read back at once: a read that empties the queue frees its block.
void FifoInterleaved(benchmark::State& state) {
  EStreamBuffer fifo;
  Measure(state, [&fifo](Buffers& b, uint32_t piece) {
    for (size_t at = 0; at < kTotal; at += piece) {
      fifo.Write(b.source.data() + at, piece);
      fifo.Read(b.target.data() + at, piece);
    }
  });
}

// A new memory file grown by the writes.
void MemoryFile(benchmark::State& state) {
  Measure(state, [](Buffers& b, uint32_t piece) {
    EMemoryFile file;
    file.Create(0);
    for (size_t at = 0; at < kTotal; at += piece) file.Write(b.source.data() + at, piece);
    file.Seek(0, UVOFileObject::seekBegin);
    for (size_t at = 0; at < kTotal; at += piece) file.Read(b.target.data() + at, piece);
  });
}

// One memory file written over and read again: its buffer is large enough, so this is the cost of
// the calls themselves.
void MemoryFileReused(benchmark::State& state) {
  EMemoryFile file;
  file.Create(uint32_t(kTotal));
  Measure(state, [&file](Buffers& b, uint32_t piece) {
    file.Seek(0, UVOFileObject::seekBegin);
    for (size_t at = 0; at < kTotal; at += piece) file.Write(b.source.data() + at, piece);
    file.Seek(0, UVOFileObject::seekBegin);
    for (size_t at = 0; at < kTotal; at += piece) file.Read(b.target.data() + at, piece);
  });
}

void PieceSizes(benchmark::internal::Benchmark* b) {
  for (int64_t piece : {64, 1024, 16384, 262144}) b->Arg(piece);
}

BENCHMARK(Fifo)->Apply(PieceSizes);
BENCHMARK(FifoInterleaved)->Apply(PieceSizes);
BENCHMARK(MemoryFile)->Apply(PieceSizes);
BENCHMARK(MemoryFileReused)->Apply(PieceSizes);

}  // namespace

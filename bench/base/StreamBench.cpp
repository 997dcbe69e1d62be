// Throughput of the byte queue and the memory file against plain memcpy doing the same copies: each
// case moves 4 MB in and out in pieces of the given size (a write copy and a read copy). The ratio of
// each case to its memcpy peer of the same piece size is printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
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

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal)); }

// The peer: the same pieces copied into a staging buffer and out of it again.
void Memcpy(benchmark::State& state) {
  auto& b = Shared();
  size_t piece = size_t(state.range(0));
  for (auto _ : state) {
    for (size_t at = 0; at < kTotal; at += piece) std::memcpy(b.middle.data() + at, b.source.data() + at, piece);
    for (size_t at = 0; at < kTotal; at += piece) std::memcpy(b.target.data() + at, b.middle.data() + at, piece);
    benchmark::DoNotOptimize(b.target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// Everything written first, then read out.
void Fifo(benchmark::State& state) {
  auto& b = Shared();
  uint32_t piece = uint32_t(state.range(0));
  for (auto _ : state) {
    EStreamBuffer fifo;
    for (size_t at = 0; at < kTotal; at += piece) fifo.Write(b.source.data() + at, piece);
    for (size_t at = 0; at < kTotal; at += piece) fifo.Read(b.target.data() + at, piece);
    benchmark::DoNotOptimize(b.target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// Write one piece, read it back: the queue keeps reusing one block.
void FifoInterleaved(benchmark::State& state) {
  auto& b = Shared();
  uint32_t piece = uint32_t(state.range(0));
  EStreamBuffer fifo;
  for (auto _ : state) {
    for (size_t at = 0; at < kTotal; at += piece) {
      fifo.Write(b.source.data() + at, piece);
      fifo.Read(b.target.data() + at, piece);
    }
    benchmark::DoNotOptimize(b.target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void MemoryFile(benchmark::State& state) {
  auto& b = Shared();
  uint32_t piece = uint32_t(state.range(0));
  for (auto _ : state) {
    EMemoryFile file;
    file.Create(0);
    for (size_t at = 0; at < kTotal; at += piece) file.Write(b.source.data() + at, piece);
    file.Seek(0, UVOFileObject::seekBegin);
    for (size_t at = 0; at < kTotal; at += piece) file.Read(b.target.data() + at, piece);
    benchmark::DoNotOptimize(b.target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void PieceSizes(benchmark::internal::Benchmark* b) {
  for (int64_t piece : {64, 1024, 16384, 262144}) b->Arg(piece);
}

BENCHMARK(Memcpy)->Apply(PieceSizes);
BENCHMARK(Fifo)->Apply(PieceSizes);
BENCHMARK(FifoInterleaved)->Apply(PieceSizes);
BENCHMARK(MemoryFile)->Apply(PieceSizes);

// Prints the console report and remembers each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime relative to memcpy of the same pieces (1.00 = as fast):\n");
  for (const auto& [name, time] : reporter.times) {
    size_t slash = name.find('/');
    if (slash == std::string::npos || name.compare(0, slash, "Memcpy") == 0) continue;
    auto peer = reporter.times.find("Memcpy" + name.substr(slash));
    if (peer == reporter.times.end() || peer->second <= 0) continue;
    std::printf("  %-28s %6.2f\n", name.c_str(), time / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}

// Raw file reads and writes beside plain read(2) and write(2) on a descriptor of the same file: each
// case moves a 4 MB file in pieces of the given size and reports ours_ns, peer_ns and
// ratio = peer / ours (above 1: we are faster). The file lives in the page cache, so the cost of the
// calls shows rather than the disk's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/RawFile.h"
#include "bench/BenchSupport.h"

namespace {

constexpr uint32_t kTotal = 4u << 20;

// One file for the whole run, opened both ways.
struct Files {
  char name[64] = "/tmp/halvet-rawfile-bench-XXXXXX";
  int fd = -1;
  ERawFile raw;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kTotal, 0x5A);

  Files() {
    fd = mkstemp(name);
    if (fd < 0) std::abort();
    if (write(fd, buffer.data(), kTotal) != ssize_t(kTotal)) std::abort();
    if (raw.Open(name, UVOFileObject::modeRead | UVOFileObject::modeWrite) != ErrSuccess) std::abort();
  }
  ~Files() {
    raw.Close();
    close(fd);
    unlink(name);
  }
};

Files& Shared() {
  static Files files;
  return files;
}

void Report(benchmark::State& state, const PairTimer& t) {
  t.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void Read(benchmark::State& state) {
  Files& f = Shared();
  const uint32_t piece = uint32_t(state.range(0));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      f.raw.Seek(0, UVOFileObject::seekBegin);
      for (uint32_t at = 0; at < kTotal; at += piece) f.raw.Read(f.buffer.data() + at, piece);
    });
    t.peer += PairTimer::Time([&] {
      lseek(f.fd, 0, SEEK_SET);
      for (uint32_t at = 0; at < kTotal; at += piece)
        benchmark::DoNotOptimize(read(f.fd, f.buffer.data() + at, piece));
    });
    benchmark::ClobberMemory();
  }
  Report(state, t);
}

void Write(benchmark::State& state) {
  Files& f = Shared();
  const uint32_t piece = uint32_t(state.range(0));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      f.raw.Seek(0, UVOFileObject::seekBegin);
      for (uint32_t at = 0; at < kTotal; at += piece) f.raw.Write(f.buffer.data() + at, piece);
    });
    t.peer += PairTimer::Time([&] {
      lseek(f.fd, 0, SEEK_SET);
      for (uint32_t at = 0; at < kTotal; at += piece)
        benchmark::DoNotOptimize(write(f.fd, f.buffer.data() + at, piece));
    });
  }
  Report(state, t);
}

// Position queries and small seeks, as format readers make them between records.
void SeekAndPointer(benchmark::State& state) {
  Files& f = Shared();
  constexpr int kCount = 4096;
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      for (int i = 0; i < kCount; ++i) {
        f.raw.Seek(i * 16, UVOFileObject::seekBegin);
        benchmark::DoNotOptimize(f.raw.GetPointer());
      }
    });
    t.peer += PairTimer::Time([&] {
      for (int i = 0; i < kCount; ++i) {
        lseek(f.fd, i * 16, SEEK_SET);
        benchmark::DoNotOptimize(lseek(f.fd, 0, SEEK_CUR));
      }
    });
  }
  t.Report(state);
}

}  // namespace

BENCHMARK(Read)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(Write)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(SeekAndPointer);

// Opening an archive entry: open by path (a subdirectory, then the file) and read a 64 KB context-model
// coded entry whole, check sum included, against reading the same 64 KB from a plain file of its own
// in the same run. Both files lie on disk in a temporary folder and are opened anew per iteration.
// Reports ours_ns, peer_ns and ratio = peer / ours (below 1: the archive is slower, by the cost of
// decoding).

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/RawFile.h"
#include "bench/BenchSupport.h"
#include "media/ZAFTUArchive.h"
#include "tests/media/ArchiveTestSupport.h"

namespace {

constexpr size_t kEntrySize = 65536;

// Game-like data: text lines with varying numbers, which the code compresses several times.
std::vector<uint8_t> EntryBytes() {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; out.size() < kEntrySize; ++i) {
    std::string line = "sprite" + std::to_string(i % 97) + " x=" + std::to_string((i * 37) % 640) +
                       " y=" + std::to_string((i * 91) % 480) + " frame=" + std::to_string(i % 12) + "\r\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(kEntrySize);
  return out;
}

struct Files {
  std::string folder;
  std::string archive;
  std::string plain;
  Files() {
    char pattern[] = "/tmp/halvet-archive-bench-XXXXXX";
    folder = mkdtemp(pattern);
    archive = folder + "/data.arc";
    plain = folder + "/entry.txt";
    std::vector<uint8_t> entry = EntryBytes();
    std::vector<uint8_t> bytes = BuildArchive(
        {FileItem("readme", ZAFTUArchive::kRaw, {'r'}),
         DirectoryItem("scripts", {FileItem("a.txt", ZAFTUArchive::kZaftuCode, entry),
                                   FileItem("b.txt", ZAFTUArchive::kZaftuCode, {'b'})})});
    FILE* f = std::fopen(archive.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    f = std::fopen(plain.c_str(), "wb");
    std::fwrite(entry.data(), 1, entry.size(), f);
    std::fclose(f);
  }
  ~Files() {
    std::remove(archive.c_str());
    std::remove(plain.c_str());
    rmdir(folder.c_str());
  }
};

void ArchiveEntryOpen(benchmark::State& state) {
  static Files files;
  std::vector<uint8_t> target(kEntrySize);
  PairTimer t;
  for (auto _ : state) {
    double start = NowNanoseconds();
    {
      ERawFile file;
      file.Open(files.archive.c_str(), 0x12);
      ZAFTUArchive archive;
      if (archive.Open(&file, nullptr) != 0 || archive.OpenFileByPath("SCRIPTS/a.txt", nullptr, 0) != 0 ||
          archive.Read(target.data(), kEntrySize) != kEntrySize) {
        state.SkipWithError("archive entry unreadable");
        return;
      }
    }
    benchmark::DoNotOptimize(target.data());
    double middle = NowNanoseconds();
    {
      ERawFile file;
      file.Open(files.plain.c_str(), 0x12);
      if (file.Read(target.data(), kEntrySize) != kEntrySize) {
        state.SkipWithError("plain file unreadable");
        return;
      }
    }
    benchmark::DoNotOptimize(target.data());
    double end = NowNanoseconds();
    t.ours += middle - start;
    t.peer += end - middle;
  }
  t.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntrySize));
}

BENCHMARK(ArchiveEntryOpen);

// Sixteen 4 KB coded entries read one after another from one archive opened once, against reading
// sixteen plain files of the same bytes: small entries, where setting up each decode weighs most.
constexpr size_t kSmallEntries = 16;
constexpr size_t kSmallSize = 4096;

struct SmallFiles {
  std::string folder;
  std::string archive;
  std::vector<std::string> plain;
  SmallFiles() {
    char pattern[] = "/tmp/halvet-archive-bench-XXXXXX";
    folder = mkdtemp(pattern);
    archive = folder + "/small.arc";
    const std::vector<uint8_t> all = EntryBytes();
    std::vector<ArchiveItem> items;
    for (size_t i = 0; i < kSmallEntries; ++i) {
      std::vector<uint8_t> part(all.begin() + i * kSmallSize, all.begin() + (i + 1) * kSmallSize);
      items.push_back(FileItem("e" + std::to_string(i), ZAFTUArchive::kZaftuCode, part));
      plain.push_back(folder + "/e" + std::to_string(i));
      FILE* f = std::fopen(plain.back().c_str(), "wb");
      std::fwrite(part.data(), 1, part.size(), f);
      std::fclose(f);
    }
    std::vector<uint8_t> bytes = BuildArchive(items);
    FILE* f = std::fopen(archive.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~SmallFiles() {
    std::remove(archive.c_str());
    for (const std::string& p : plain) std::remove(p.c_str());
    rmdir(folder.c_str());
  }
};

void ArchiveSmallEntriesOpen(benchmark::State& state) {
  static SmallFiles files;
  std::vector<uint8_t> target(kSmallSize);
  PairTimer t;
  for (auto _ : state) {
    double start = NowNanoseconds();
    {
      ERawFile file;
      file.Open(files.archive.c_str(), 0x12);
      ZAFTUArchive archive;
      if (archive.Open(&file, nullptr) != 0) {
        state.SkipWithError("archive unreadable");
        return;
      }
      for (size_t i = 0; i < kSmallEntries; ++i) {
        const std::string name = "e" + std::to_string(i);
        if (archive.OpenFileEntry(name.c_str(), nullptr, 0) != 0 || archive.Read(target.data(), kSmallSize) != kSmallSize) {
          state.SkipWithError("archive entry unreadable");
          return;
        }
        archive.CloseFileEntry();
        benchmark::DoNotOptimize(target.data());
      }
    }
    double middle = NowNanoseconds();
    for (size_t i = 0; i < kSmallEntries; ++i) {
      ERawFile file;
      file.Open(files.plain[i].c_str(), 0x12);
      if (file.Read(target.data(), kSmallSize) != kSmallSize) {
        state.SkipWithError("plain file unreadable");
        return;
      }
      benchmark::DoNotOptimize(target.data());
    }
    double end = NowNanoseconds();
    t.ours += middle - start;
    t.peer += end - middle;
  }
  t.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmallEntries * kSmallSize));
}

BENCHMARK(ArchiveSmallEntriesOpen);

}  // namespace

// The script File's text lines against the C library's buffered stream on the same file: reading lines
// (ReadTextLine into a String, decoded from Shift-JIS, against fgets; also with the end test before
// each line) and writing them (WriteTextLine from a String, encoded, against fputs).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/BenchSupport.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"
#include "script/runtime/File.h"

namespace {

constexpr int kLines = 2000;

std::string MakeFolder() {
  std::string pattern = "/tmp/halvet-file-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
  return pattern;
}

}  // namespace

static void FileReadTextLines(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  RegisterFileClass();
  const std::string folder = MakeFolder();
  const std::string path = folder + "/lines.txt";
  {
    FILE* f = fopen(path.c_str(), "wb");
    for (int i = 0; i < kLines; ++i) fprintf(f, "line %d of the text with some words in it\r\n", i);
    fclose(f);
  }
  const std::u16string name(path.begin(), path.end());
  PairTimer timer;
  for (auto _ : state) {
    size_t total = 0;
    timer.ours += PairTimer::Time([&] {
      QVTFile file;
      file.OpenFile(name.c_str(), 0x12, nullptr);
      QVTString line;
      int32_t result = 0;
      for (int i = 0; i < kLines; ++i) {
        file.ReadTextLine(&line, &result);
        total += line.text.GetLength();
      }
    });
    timer.peer += PairTimer::Time([&] {
      FILE* f = fopen(path.c_str(), "rb");
      char buffer[256];
      while (fgets(buffer, sizeof buffer, f) != nullptr) total += std::char_traits<char>::length(buffer);
      fclose(f);
    });
    benchmark::DoNotOptimize(total);
  }
  timer.Report(state, kLines);
  unlink(path.c_str());
  rmdir(folder.c_str());
  EQuorvelScript::Release();
}
BENCHMARK(FileReadTextLines);

// The script's usual loop: the end test before every line, against fgets with feof; the lines hold
// Shift-JIS kana and kanji, so every line is decoded.
static void FileReadTextLinesUntilEnd(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  RegisterFileClass();
  const std::string folder = MakeFolder();
  const std::string path = folder + "/kana.txt";
  {
    FILE* f = fopen(path.c_str(), "wb");
    // "かな漢字" in code page 932, written as bytes so the file does not depend on the source's encoding.
    for (int i = 0; i < kLines; ++i) fprintf(f, "line %d \x82\xA9\x82\xC8\x8A\xBF\x8E\x9A of the text\r\n", i);
    fclose(f);
  }
  const std::u16string name(path.begin(), path.end());
  PairTimer timer;
  for (auto _ : state) {
    size_t total = 0;
    timer.ours += PairTimer::Time([&] {
      QVTFile file;
      file.OpenFile(name.c_str(), 0x12, nullptr);
      QVTString line;
      int32_t result = 0;
      while (!file.IsAtEndOfFile()) {
        file.ReadTextLine(&line, &result);
        total += line.text.GetLength();
      }
    });
    timer.peer += PairTimer::Time([&] {
      FILE* f = fopen(path.c_str(), "rb");
      char buffer[256];
      while (!feof(f) && fgets(buffer, sizeof buffer, f) != nullptr) total += std::char_traits<char>::length(buffer);
      fclose(f);
    });
    benchmark::DoNotOptimize(total);
  }
  timer.Report(state, kLines);
  unlink(path.c_str());
  rmdir(folder.c_str());
  EQuorvelScript::Release();
}
BENCHMARK(FileReadTextLinesUntilEnd);

static void FileWriteTextLines(benchmark::State& state) {
  EQuorvelScript::Initialize(0);
  // Names for writing stay in the current folder, so the bench writes from inside its own.
  const std::string folder = MakeFolder();
  char previous[4096];
  if (getcwd(previous, sizeof previous) == nullptr || chdir(folder.c_str()) != 0) return;
  const std::string ours = "ours.txt", peer = "peer.txt";
  const std::u16string name(ours.begin(), ours.end());
  PairTimer timer;
  for (auto _ : state) {
    QVTString text(u"line of the text with some words in it");
    timer.ours += PairTimer::Time([&] {
      QVTFile file;
      file.OpenFile(name.c_str(), 0x5, nullptr);
      for (int i = 0; i < kLines; ++i) file.WriteTextLine(&text);
    });
    timer.peer += PairTimer::Time([&] {
      FILE* f = fopen(peer.c_str(), "wb");
      for (int i = 0; i < kLines; ++i) fputs("line of the text with some words in it\r\n", f);
      fclose(f);
    });
  }
  timer.Report(state, kLines);
  unlink(ours.c_str());
  unlink(peer.c_str());
  if (chdir(previous) != 0) return;
  rmdir(folder.c_str());
  EQuorvelScript::Release();
}
BENCHMARK(FileWriteTextLines);

// String append and code-page conversion, each beside its peer in the same run: std::u16string and
// std::string for appending, glibc iconv ("CP932") for the conversions. Every case times both sides
// over the same work and reports ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/String.h"

namespace {

// <chrono> cannot be compiled with the narrow execution character set of the tree.
double NowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

struct PairTimer {
  double ours = 0;
  double peer = 0;
  template <class F>
  static double Time(F&& f) {
    double start = NowNanoseconds();
    f();
    return NowNanoseconds() - start;
  }
  void Report(benchmark::State& state) const {
    double n = double(state.iterations());
    state.counters["ours_ns"] = ours / n;
    state.counters["peer_ns"] = peer / n;
    state.counters["ratio"] = ours > 0 ? peer / ours : 0;
  }
};

// ---- appending ----

void AppendUnits(benchmark::State& state) {
  const int count = int(state.range(0));
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EWideString s;
      for (int i = 0; i < count; ++i) s += char16_t(u'a' + (i & 15));
      benchmark::DoNotOptimize(s.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      std::u16string s;
      for (int i = 0; i < count; ++i) s += char16_t(u'a' + (i & 15));
      benchmark::DoNotOptimize(s.data());
    });
  }
  t.Report(state);
}
BENCHMARK(AppendUnits)->Arg(64)->Arg(4096)->Arg(1 << 18);

void AppendTexts(benchmark::State& state) {
  const int count = int(state.range(0));
  static const char16_t* const kWords[] = {u"screen", u"::", u"Sprite", u" ", u"LoadImage", u"(\"title.zaf\");\n"};
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EWideString s;
      for (int i = 0; i < count; ++i) s.AppendText(kWords[i % 6]);
      benchmark::DoNotOptimize(s.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      std::u16string s;
      for (int i = 0; i < count; ++i) s += kWords[i % 6];
      benchmark::DoNotOptimize(s.data());
    });
  }
  t.Report(state);
}
BENCHMARK(AppendTexts)->Arg(64)->Arg(4096)->Arg(1 << 18);

void AppendNarrowStrings(benchmark::State& state) {
  const int count = int(state.range(0));
  const EString piece("ファイル名.txt ");
  const std::string peerPiece(piece.GetBuffer(), piece.GetLength());
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      EString s;
      for (int i = 0; i < count; ++i) s += piece;
      benchmark::DoNotOptimize(s.GetBuffer());
    });
    t.peer += PairTimer::Time([&] {
      std::string s;
      for (int i = 0; i < count; ++i) s += peerPiece;
      benchmark::DoNotOptimize(s.data());
    });
  }
  t.Report(state);
}
BENCHMARK(AppendNarrowStrings)->Arg(64)->Arg(4096)->Arg(1 << 16);

}  // namespace

// Timing shared by the benchmarks: every case times our code and its peer over the same work in the
// same run and reports ours_ns, peer_ns and ratio = peer / ours (above 1: we are faster).
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

// Monotonic nanoseconds (the standard <chrono> header is not used in this tree).
inline double NowNanoseconds() {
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

  // Reports the times per unit of work: per iteration, or per item when unitsPerIteration is given.
  void Report(benchmark::State& state, double unitsPerIteration = 1) const {
    double n = double(state.iterations()) * unitsPerIteration;
    state.counters["ours_ns"] = ours / n;
    state.counters["peer_ns"] = peer / n;
    state.counters["ratio"] = ours > 0 ? peer / ours : 0;
  }
};

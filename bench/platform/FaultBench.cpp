// The cost of a guarded call (the catch-all guard of every safe cast) beside its peer in the same run:
// a call under a plain C++ try/catch, which catches exceptions but no faults. Each case times both over
// the same batch and reports ours_ns and peer_ns per call and ratio = peer / ours (above 1: we are
// faster).
#include <benchmark/benchmark.h>
#include <time.h>

#include "platform/Fault.h"

namespace {

double NowNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

[[gnu::noinline]] void Work(void* counter) {
  volatile int* c = static_cast<volatile int*>(counter);
  *c = *c + 1;
}

[[gnu::noinline]] bool TryCatchCall(void (*fn)(void*), void* context) {
  try {
    fn(context);
  } catch (...) {
    return false;
  }
  return true;
}

void GuardedCallBeside(benchmark::State& state) {
  constexpr int kBatch = 1000;
  volatile int counter = 0;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    double start = NowNanoseconds();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(platform::GuardedCall(Work, (void*)&counter));
    ours += NowNanoseconds() - start;
    start = NowNanoseconds();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(TryCatchCall(Work, (void*)&counter));
    peer += NowNanoseconds() - start;
  }
  const double calls = double(state.iterations()) * kBatch;
  state.counters["ours_ns"] = ours / calls;
  state.counters["peer_ns"] = peer / calls;
  state.counters["ratio"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(GuardedCallBeside);

}  // namespace

// The cost of a guarded call (the catch-all guard of every safe cast) beside its peer in the same run:
// a call under a plain C++ try/catch, which catches exceptions but no faults. Each case times both over
// the same batch and reports ours_ns and peer_ns per call and ratio = peer / ours (above 1: we are
// faster).
#include "bench/BenchSupport.h"

#include "platform/Fault.h"

namespace {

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
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(platform::GuardedCall(Work, (void*)&counter));
    });
    t.peer += PairTimer::Time([&] {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(TryCatchCall(Work, (void*)&counter));
    });
  }
  t.Report(state, kBatch);
}
BENCHMARK(GuardedCallBeside);

}  // namespace

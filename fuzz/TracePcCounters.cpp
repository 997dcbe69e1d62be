// Coverage for libFuzzer from GCC's trace-pc hooks: the linker routes each hook to a counter of the
// calling address, hashed into a table registered with the fuzzer as 8-bit counters. (GCC has no
// guard-based hooks, and the fuzzer's own trace-pc hook only reports that it is unsupported.)
#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kCounters = 1u << 16;
alignas(64) uint8_t counters[kCounters];
uintptr_t pcTable[2 * kCounters];  // {address, flags} per counter

}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

__attribute__((constructor)) static void RegisterCounters() {
  for (size_t i = 0; i < kCounters; ++i) pcTable[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
  __sanitizer_cov_pcs_init(pcTable, pcTable + 2 * kCounters);
}

extern "C" __attribute__((no_sanitize_address)) void __wrap___sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 15)) & (kCounters - 1)];
}

// GCC also traces comparisons of floats and doubles, which libFuzzer's runtime does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

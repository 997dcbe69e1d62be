// GCC's trace-cmp also traces floating-point comparisons, which the fuzzer's runtime does not take:
// every program of a fuzz tree gets hooks for them that do nothing.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

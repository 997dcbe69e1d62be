// The trace-pc hook for every program of a fuzz tree that is not a fuzz target (the tools, tests and
// the game built beside them): the traced libraries call it, and only the fuzz targets route it to
// their counters. Weak, so the targets' own definitions win. GCC also traces floating-point
// comparisons, which libFuzzer's runtime does not take: those hooks do nothing everywhere.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

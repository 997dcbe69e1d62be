// The trace-pc hook for every program of a fuzz tree that is not a fuzz target (the tools, tests and
// the game built beside them): the covered libraries call it, and only the fuzz targets route it to
// their counters. Weak, so the targets' own definitions win.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}

// GCC's hooks of floating-point comparisons, which neither the fuzzer nor the sanitizers define: every
// program of a fuzz tree takes these, which note nothing.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

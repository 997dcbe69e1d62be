// The trace-pc hook for every program of a fuzz tree that is not a fuzz target (the tools, tests and
// the game built beside them): the media and graphics libraries call it, and only the fuzz targets
// route it to their counters. Weak, so the targets' own definitions win.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
// GCC also traces comparisons of floats and doubles; the fuzz targets have their own (empty) hooks for
// them, which keep this file out of their link.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

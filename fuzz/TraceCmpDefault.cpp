// GCC's trace-cmp also reports floating-point comparisons, which the fuzzer's runtime does not take:
// in a fuzz tree they count for nothing. Kept apart from the trace-pc hook so that linking these does
// not bring in that hook's object (whose own constructor would call the fuzzer's hook unwrapped).
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

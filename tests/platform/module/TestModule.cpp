// A small shared library that the platform tests load as a module.
extern "C" __attribute__((visibility("default"))) int TestModuleAdd(int a, int b) { return a + b; }

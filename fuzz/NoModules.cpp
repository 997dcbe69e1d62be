// Fuzzed inputs may name shared libraries (a configuration's modules, a program's AddModule): the
// fuzz programs are linked with the loader's dlopen routed here, where nothing is ever loaded.
#include <cstddef>

extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }

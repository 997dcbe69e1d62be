// Fuzz target of the image loaders: see fuzz/LoaderFuzzDriver.h for what runs over the input. Seeds:
// the loader tests' fixtures (HALVET_LOADER_SEEDS=folder media_tests --gtest_filter=LoaderFuzzInputs*).
#include <cstddef>
#include <cstdint>

#include "fuzz/LoaderFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ExerciseBMP(data, size);
  return 0;
}

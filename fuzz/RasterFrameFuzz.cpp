// Fuzz target of the raster decoder: 68 bytes of image information, two flag bytes and a coded frame,
// decoded into a target that fits it. Seeds: the model's NAME.frame files.
#include <cstddef>
#include <cstdint>

#include "fuzz/ZAFFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  ExerciseRasterFrame(data, size);
  return 0;
}

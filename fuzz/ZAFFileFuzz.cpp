// Fuzz target of the ZAF readers: the input is taken as a ZAF file, opened to its first frame, loaded
// as an image, as an animation and as thumbnails, its description parsed. Seeds: the files of
// tests/tools/zaf_model.py (its seed folder's NAME.zaf).
#include <cstddef>
#include <cstdint>

#include "fuzz/ZAFFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  ExerciseZAFFile(data, size);
  return 0;
}

// libFuzzer target: the context-model decoder on arbitrary input.
#include <cstddef>
#include <cstdint>

#include "fuzz/ZaftuDecodeDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeUntrustedZaftuStream(data, size, 1u << 18);
  return 0;
}

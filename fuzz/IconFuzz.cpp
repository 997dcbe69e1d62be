// Fuzz target of the icon and cursor reader: the input is decoded as an icon file image and as a
// cursor file image; a decoded image holds exactly its pixels.
#include <cstddef>
#include <cstdint>

#include "platform/Icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 22) return 0;
  for (bool cursor : {false, true}) {
    platform::IconImage* image = platform::DecodeIconFileImage(data, size, cursor);
    if (image == nullptr) continue;
    if (image->width <= 0 || image->height <= 0 ||
        image->pixels.size() != size_t(image->width) * size_t(image->height) * 4)
      __builtin_trap();
    platform::DestroyIcon(image);
  }
  return 0;
}

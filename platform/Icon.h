// Icons and cursors: images decoded from icon (".ico") and cursor (".cur") file images, loaded from a
// file or from a module's resources (platform/Resource.h). A handle owns its image until it is
// destroyed; the window backends read the pixels to show them.
//
// File image layout, little-endian: reserved 0 (2), type 1 icon or 2 cursor (2), count n (2), then n
// entries of 16 bytes: width (1; 0 = 256), height (1; 0 = 256), colour count (1), reserved (1), planes
// or the cursor's hot spot x (2), bit count or the hot spot y (2), image size (4), image offset (4).
// Each image is a device-independent bitmap: its header (40 bytes or more; the height counts the
// colour rows and the mask rows together), a palette for 1, 4 and 8 bits per pixel, the colour rows
// and a 1-bit transparency mask, both bottom row first and padded to 4 bytes. Images of 1, 4, 8, 24 and
// 32 bits per pixel are read; PNG-compressed images are not.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Module.h"

namespace platform {

struct IconImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotSpotX = 0;  // the cursor's hot spot; the centre for an icon
  int32_t hotSpotY = 0;
  bool cursor = false;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes: B, G, R, A; top row first
};
using HICON = IconImage*;
using HCURSOR = IconImage*;

// The size an icon or cursor is loaded at when none is asked for.
constexpr int32_t kDefaultIconSize = 32;

// Decodes a file image: the entry nearest the default size, of the most bits per pixel among equals.
// Null when the data is not a readable icon or cursor image.
IconImage* DecodeIconFileImage(const void* data, size_t size, bool cursor);
// From a file (code page 932 name); null when it cannot be read or decoded.
HICON LoadIconFromFile(const char* name);
HCURSOR LoadCursorFromFile(const char* name);
// From the module's RT_GROUP_ICON or RT_GROUP_CURSOR resource of that name (null module: the
// executable); null when there is none or it cannot be decoded.
HICON LoadIconResource(ModuleHandle module, const char* name);
HCURSOR LoadCursorResource(ModuleHandle module, const char* name);
// Frees the image; null is allowed.
void DestroyIcon(HICON icon);
void DestroyCursor(HCURSOR cursor);

}  // namespace platform

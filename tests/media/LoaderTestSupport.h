// Fixtures of the image-loader tests: files made at test time by ImageMagick, Pillow and FFmpeg, the
// tools' own decodes of them, and every loaded image read back as top-down RGBA bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../TestFolder.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"

using Pixels = std::vector<uint8_t>;

// Runs a shell command: its standard output, and whether it exited with 0.
inline bool RunTool(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = std::move(out);
  return status == 0;
}

inline std::string Convert() { return std::string(HALVET_CONVERT); }

// Runs a Pillow script (python source) with the current folder as the test's.
inline bool RunPillow(const std::string& script) {
  const std::string path = "fixture.py";
  testsupport::WriteWholeFile(path, "from PIL import Image\n" + script);
  return RunTool(std::string(HALVET_PYTHON) + " " + path + " 2>&1");
}

// ImageMagick's decode of a file (with an optional frame suffix such as "[1]") as RGBA bytes.
inline Pixels MagickRGBA(const std::string& file, const std::string& options = "") {
  std::string out;
  if (!RunTool(Convert() + " '" + file + "' " + options + " -depth 8 rgba:- 2>/dev/null", &out)) return {};
  return Pixels(out.begin(), out.end());
}

// The image's pixels, top row first, as red, green, blue, alpha bytes: palettes are looked up, grey
// values repeated, and alpha is 255 unless the format has it.
inline Pixels ImageRGBA(const ImageBufferView* image, bool straight = false) {
  Pixels out;
  const bool alpha = (image->nFormatType & IMAGE_FORMAT_ALPHA) != 0;
  const bool grey = (image->nFormatType & IMAGE_FORMAT_SPACE_MASK) == IMAGE_FORMAT_GREY;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    for (int32_t x = 0; x < image->nWidth; ++x) {
      uint32_t v = GetImagePixel(image, x, y);
      uint32_t a = 255;
      if (image->nBitsPerPixel <= 8 && grey) {
        v = v * 0x010101u;
      } else if (image->nBitsPerPixel <= 8) {
        v = image->pPalette != nullptr ? image->pPalette[v] : 0;
      } else if (image->nBitsPerPixel == 16) {
        const uint32_t r = v >> 10 & 31, g = v >> 5 & 31, b = v & 31;
        v = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
      } else if (image->nBitsPerPixel == 32 && alpha) {
        a = v >> 24;
      }
      uint32_t r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
      if (straight && a != 255 && a != 0) {
        r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
      }
      out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)});
    }
  }
  return out;
}

// Premultiplies RGBA bytes as the loaders do: (c x a + 127) / 255.
inline Pixels Premultiplied(Pixels rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const uint32_t a = rgba[i + 3];
    for (int k = 0; k < 3; ++k) rgba[i + k] = uint8_t((rgba[i + k] * a + 127) / 255);
  }
  return rgba;
}

// The largest difference of any byte; 256 for different sizes.
inline int MaxDifference(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > most) most = d;
  }
  return most;
}

// A memory file over a copy of a file's bytes, positioned at 0.
struct FileBytes {
  std::string bytes;
  EMemoryFile file;
  explicit FileBytes(const std::string& path) : bytes(testsupport::ReadWholeFile(path)) {
    file.Open(bytes.data(), uint32_t(bytes.size()));
  }
};

// Skins made by the tests: ZAF images written by our own saver and a "system.inf" text, packed into an
// archive held in memory, and a form manager that records its warnings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../FontConfig.h"
#include "../media/ArchiveTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/OYRImage.h"
#include "sprites/FormResourceManager.h"

namespace skin_test {

// Widgets draw text: the faces come from the test configuration, made before the first font.
inline const bool kTestFonts = (testsupport::UseTestFontConfig(), true);

// A ZAF image file (lossless) of a 32-bit image with alpha whose pixel (x, y) is pixel(x, y).
template <class Pixel>
std::vector<uint8_t> ZafImage(int32_t width, int32_t height, Pixel pixel) {
  OYRImage holder;
  ImageBuffer* image = holder.CreateImage(IMAGE_FORMAT_COLOR | IMAGE_FORMAT_ALPHA, width, height, 32, 0);
  if (image == nullptr) return {};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) SetImagePixel(image, x, y, pixel(x, y));
  EMemoryFile out;
  out.Create(0);
  if (holder.SaveZAFImage(&out, 0, 0, nullptr) != 0) return {};
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

inline std::vector<uint8_t> SolidImage(int32_t width, int32_t height, uint32_t argb) {
  return ZafImage(width, height, [argb](int32_t, int32_t) { return argb; });
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A skin archive: "system.inf" with the document text (UTF-8, declared so) and the files given.
inline std::vector<uint8_t> SkinArchive(const std::string& document, std::vector<ArchiveItem> files) {
  files.push_back(FileItem("system.inf", ZAFTUArchive::kZaftuCode,
                           Bytes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + document)));
  return BuildArchive(files);
}

class RecordingManager : public EFormResourceManager {
 public:
  void ReportWarning(const char* text) override { warnings.emplace_back(text); }
  // Loads the skin from the bytes; the load's result (0 or its message).
  EErrorCode Load(const std::vector<uint8_t>& archive) {
    EMemoryFile file;
    file.Open(archive.data(), uint32_t(archive.size()));
    EDescription document;
    return LoadSkin(&file, &document);
  }
  std::vector<std::string> warnings;
};

}  // namespace skin_test

namespace skin_test {

// A sheet image of coloured rectangles; pixels outside every rectangle are 0.
struct SheetRect {
  int32_t x, y, w, h;
  uint32_t argb;
};
inline std::vector<uint8_t> SheetImage(int32_t width, int32_t height, std::vector<SheetRect> rects) {
  return ZafImage(width, height, [rects](int32_t x, int32_t y) {
    for (const SheetRect& r : rects) {
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return r.argb;
    }
    return 0u;
  });
}

// An image as rows of characters through a legend ('.' = 0).
inline std::vector<std::string> Picture(const ImageBufferView* image,
                                        const std::vector<std::pair<char, uint32_t>>& legend) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    std::string row;
    for (int32_t x = 0; x < image->nWidth; ++x) {
      const uint32_t p = GetImagePixel(image, x, y);
      char c = p == 0 ? '.' : '?';
      for (const auto& [name, argb] : legend) {
        if (argb == p) c = name;
      }
      row += c;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace skin_test

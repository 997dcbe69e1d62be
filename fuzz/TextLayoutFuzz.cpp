// Fuzz target of the text layout: the first bytes are the renderer's settings and frame, the rest a
// UTF-16 text, laid out with the synthetic face or with IPAGothic, in lines or columns, broken or
// justified.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "graphics/Library.h"
#include "graphics/RealFontImage.h"
#include "platform/Font.h"
#include "tests/FontConfig.h"

namespace {

constexpr size_t kSettingsBytes = 24;

int32_t Read16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// Fonts made once: the synthetic face and IPAGothic at ems 1 to 64.
platform::HFONT Font(bool synthetic, int32_t em) {
  static platform::HFONT syntheticFont = [] {
    platform::SyntheticFontMetrics metrics;
    metrics.advances = {{0, 9}, {'-', 4}, {u'。', 7}, {'W', 150}};
    return platform::CreateSyntheticFont(metrics);
  }();
  static platform::HFONT faces[64] = {};
  if (synthetic) return syntheticFont;
  platform::HFONT& face = faces[em - 1];
  if (face == nullptr) {
    platform::LOGFONTA d{};
    d.lfHeight = -em;
    std::strcpy(d.lfFaceName, "MS Gothic");
    face = platform::CreateFontIndirect(&d);
  }
  return face;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSettingsBytes || size > kSettingsBytes + 2 * 4096) return 0;
  testsupport::UseTestFontConfig();
  const uint8_t* s = data;
  ERealFontImage renderer;
  renderer.font = Font(s[0] & 1, 1 + (s[1] & 63));
  renderer.vertical = (s[0] >> 1) & 1;
  renderer.smoothing = (s[0] >> 2) & 1;
  GlyphSmoothingEnabled = (s[0] >> 3) & 1;
  const bool justified = (s[0] >> 4) & 1;
  renderer.left = Read16(s + 2);
  renderer.top = Read16(s + 4);
  renderer.right = Read16(s + 6);
  renderer.bottom = Read16(s + 8);
  renderer.x = Read16(s + 10);
  renderer.y = Read16(s + 12);
  renderer.lineHeight = Read16(s + 14);
  renderer.indent = Read16(s + 16);
  renderer.hyphenationLength = int8_t(s[18]);
  renderer.transparency = Read16(s + 20);
  std::u16string text;
  for (size_t i = kSettingsBytes; i + 1 < size; i += 2) {
    char16_t unit = char16_t(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  if (s[22] & 1) renderer.SetNoLineStartChars(text.substr(0, s[23] & 15).c_str());
  if (justified) {
    renderer.OutputTextJustified(text.c_str(), renderer.x, renderer.y, Read16(s + 6) * 64);
  } else {
    // Twice, so the second output continues from where the first left the pen.
    size_t consumed = size_t(renderer.OutputText(text.c_str()));
    if (consumed > text.size()) __builtin_trap();
    renderer.OutputText(text.c_str() + consumed);
  }
  renderer.GetTextWidth(text.c_str());
  GlyphSmoothingEnabled = 1;
  return 0;
}

// Text output and measuring on IPAGothic at 16 pixels, beside FreeType's own calls over the same
// characters in the same run: OutputText of 1000 Japanese characters with grey glyphs (with a new font,
// whose glyph cache is empty, and again with the same font) against FT_Load_Char + FT_Render_Glyph of
// each character, and GetTextWidth against FT_Get_Advance over the string. Every case reports ours_ns,
// peer_ns and ratio = peer / ours (above 1: we are faster). No shaping is measured: the renderer does
// not shape.
#include "bench/BenchSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>
#include <string>
#include <vector>

#include "graphics/Library.h"
#include "graphics/RealFontImage.h"
#include "platform/CodePage.h"
#include "platform/Font.h"
#include "tests/FontConfig.h"

namespace {

constexpr int32_t kEm = 16;
constexpr size_t kCharacters = 1000;
constexpr const char* kFaceFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// The first 1000 kanji of JIS level 1, in code order.
const std::u16string& JapaneseText() {
  static const std::u16string text = [] {
    std::string bytes;
    for (uint32_t code = 0x889F; bytes.size() < 2 * kCharacters; ++code) {
      const uint32_t trail = code & 0xFF;
      if (trail < 0x40 || trail == 0x7F || trail > 0xFC) continue;
      bytes.push_back(char(code >> 8));
      bytes.push_back(char(trail));
    }
    std::u16string wide(kCharacters + 1, 0);
    wide.resize(platform::AnsiToWide(bytes.data(), ptrdiff_t(bytes.size()), wide.data(), wide.size()));
    return wide;
  }();
  return text;
}

platform::HFONT MakeFont() {
  testsupport::UseTestFontConfig();
  platform::LOGFONTA d{};
  d.lfHeight = -kEm;
  std::strcpy(d.lfFaceName, "ＭＳ ゴシック");
  return platform::CreateFontIndirect(&d);
}

struct Peer {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Peer() {
    FT_Init_FreeType(&library);
    FT_New_Face(library, kFaceFile, 0, &face);
    FT_Set_Pixel_Sizes(face, 0, kEm);
  }
  ~Peer() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  uint64_t Render(const std::u16string& text) {
    uint64_t ink = 0;
    for (char16_t c : text) {
      if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
      if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
      ink += face->glyph->bitmap.rows;
    }
    return ink;
  }
  int64_t Width(const std::u16string& text) {
    int64_t total = 0;
    for (char16_t c : text) {
      FT_Fixed advance = 0;
      FT_Get_Advance(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING, &advance);
      total += (advance + 0x8000) >> 16;
    }
    return total;
  }
};

void Output(benchmark::State& state, bool fresh) {
  const std::u16string& text = JapaneseText();
  GlyphSmoothingEnabled = 1;
  Peer peer;
  platform::HFONT font = MakeFont();
  ERealFontImage renderer;
  renderer.right = 639;
  renderer.bottom = 1 << 20;
  renderer.OutputText(text.c_str());
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] {
      if (fresh) {
        platform::DeleteObject(font);
        font = MakeFont();
      }
      renderer.font = font;
      renderer.DeleteGlyphs();
      renderer.x = 0;
      renderer.y = 0;
      benchmark::DoNotOptimize(renderer.OutputText(text.c_str()));
    });
    t.peer += PairTimer::Time([&] { benchmark::DoNotOptimize(peer.Render(text)); });
  }
  platform::DeleteObject(font);
  t.Report(state, double(kCharacters));
}

void OutputTextFirst(benchmark::State& state) { Output(state, true); }
void OutputTextRepeated(benchmark::State& state) { Output(state, false); }
BENCHMARK(OutputTextFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(OutputTextRepeated)->Unit(benchmark::kMicrosecond);

void TextWidth(benchmark::State& state) {
  const std::u16string& text = JapaneseText();
  Peer peer;
  platform::HFONT font = MakeFont();
  ERealFontImage renderer;
  renderer.font = font;
  if (renderer.GetTextWidth(text.c_str()) != peer.Width(text)) state.SkipWithError("the widths differ");
  PairTimer t;
  for (auto _ : state) {
    t.ours += PairTimer::Time([&] { benchmark::DoNotOptimize(renderer.GetTextWidth(text.c_str())); });
    t.peer += PairTimer::Time([&] { benchmark::DoNotOptimize(peer.Width(text)); });
  }
  platform::DeleteObject(font);
  t.Report(state, double(kCharacters));
}
BENCHMARK(TextWidth);

}  // namespace

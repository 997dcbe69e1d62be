// Glyphs of the text renderer made as image sprites draw what the default glyph sprites draw.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/DrawContext2D.h"
#include "graphics/RealFontImage.h"
#include "platform/Font.h"
#include "sprites/SpriteLibrary.h"
#include "SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// Draws the text on a 64 x 32 target and returns its 2048 pixels row by row, followed by one value
// telling whether the first glyph is an EImageSprite. That last value is added just when there are
// glyphs, so callers must take it off before comparing pixels.
std::vector<uint32_t> DrawText(const char16_t* text, uint32_t colour, int32_t transparency) {
  platform::SyntheticFontMetrics metrics;
  metrics.ascent = 8;
  metrics.descent = 2;
  metrics.advance = 10;
  platform::HFONT font = platform::CreateSyntheticFont(metrics);
  ERealFontImage renderer;
  renderer.font = font;
  renderer.left = 2;
  renderer.right = 60;
  renderer.top = 1;
  renderer.bottom = 40;
  renderer.x = 2;
  renderer.y = 1;
  renderer.color = colour;
  renderer.transparency = transparency;
  renderer.OutputText(text);
  ImagePtr target = MakeImage(1, 64, 32, 32, 0x203040);
  DrawContext2D* context = CreateDrawContext2D();
  context->table.AttachTarget(context, target.get(), nullptr, nullptr);
  renderer.DrawGlyphs(context, 0, -1);
  context->table.Destroy(context);
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) pixels.push_back(GetImagePixel(target.get(), x, y));
  if (renderer.GetGlyphCount() > 0) {
    EGlyphSprite* glyph = renderer.GetGlyph(0);
    const bool image = glyph->IsKindOf("EImageSprite") != 0;
    pixels.push_back(image ? 1 : 0);
  }
  renderer.DeleteGlyphs();
  platform::DeleteObject(font);
  return pixels;
}

// The factory is shared state: null selects the default glyphs, and InitializeSpriteLibrary makes
// later glyphs image sprites. It is set back to null before the first assertion, so a failure
// cannot leak the setting into other tests.
TEST(GlyphSprites, ImageSpriteGlyphsDrawAsTheDefaultGlyphsDo) {
  SetGlyphSpriteFactory(nullptr);
  std::vector<uint32_t> plain = DrawText(u"あいab", 0xF0E0D0, 64);
  InitializeSpriteLibrary();
  std::vector<uint32_t> sprite = DrawText(u"あいab", 0xF0E0D0, 64);
  SetGlyphSpriteFactory(nullptr);
  ASSERT_EQ(plain.size(), sprite.size());
  EXPECT_EQ(plain.back(), 0u);
  EXPECT_EQ(sprite.back(), 1u);
  plain.pop_back();
  sprite.pop_back();
  EXPECT_EQ(plain, sprite);
  // Two blank pictures would also be equal, so at least one pixel must differ from the background.
  uint32_t changed = 0;
  for (uint32_t p : sprite) changed += p != 0x203040;
  EXPECT_GT(changed, 0u);
}

}  // namespace

/*
 * These tests drive ERealFontImage, which turns UTF-16 text into positioned glyph images, and
 * check line breaking, pen position, columns, justification, grey levels and drawing.
 * SyntheticLayoutTest uses a made-up face with fixed advances, so positions can be worked out by
 * hand, while RealFaceLayoutTest repeats the main checks with real fonts. A test sets the
 * renderer's public fields, calls OutputText, then reads the accumulated glyph list back through
 * Glyphs or Lines. That list and the pen (x, y) carry over between calls, so a test that wants a
 * fresh start must clear the glyphs and reset the pen itself.
 */
#include "graphics/RealFontImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../FontConfig.h"
#include "graphics/DrawContext2D.h"
#include "graphics/FontObject.h"
#include "graphics/ImageBuffer.h"
#include "graphics/Library.h"

using namespace platform;

namespace {

// Where a glyph's sprite is drawn and how big its image is, copied out as plain numbers so that
// the values outlive DeleteGlyphs.
struct Placed {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Reads the glyphs in the order they were output. The position comes from the sprite parameters
// and the size from the image, because neither alone gives the whole box.
std::vector<Placed> Glyphs(const ERealFontImage& renderer) {
  std::vector<Placed> out;
  for (int32_t i = 0; i < renderer.GetGlyphCount(); ++i) {
    SpriteParam param;
    renderer.GetGlyph(i)->GetSpriteParam(&param);
    const ImageBuffer* image = renderer.GetGlyph(i)->GetImage();
    out.push_back({param.ptDstPos.x, param.ptDstPos.y, image->nWidth, image->nHeight});
  }
  return out;
}

// The glyph widths of each line (lines told apart by their y), top line first: the synthetic face
// makes every glyph as wide as its advance, so the widths name the characters.
std::vector<std::vector<int32_t>> Lines(const ERealFontImage& renderer) {
  // The map sorts by y, which gives the top line first. A line without glyphs leaves no entry, so
  // empty lines can't be seen in the result.
  std::map<int32_t, std::vector<int32_t>> lines;
  for (const Placed& g : Glyphs(renderer)) lines[g.y].push_back(g.width);
  std::vector<std::vector<int32_t>> out;
  for (auto& [key, widths] : lines) out.push_back(widths);
  return out;
}

// A renderer over the synthetic face: ascent 8, descent 2, every code 10 pixels wide unless the table
// says otherwise; the frame is 0..99 wide.
class SyntheticLayoutTest : public testing::Test {
 protected:
  void SetUp() override { Use({}); }
  void TearDown() override {
    // The smoothing switch is global and one test turns it off, so it is put back here even when
    // that test ends early on a failed assertion.
    GlyphSmoothingEnabled = 1;
    DeleteObject(font_);
  }
  // Swaps in a new synthetic face and resets the frame. The pen, the glyph list, the indent and
  // the line height keep their values, which callers have to allow for.
  void Use(std::vector<std::pair<uint32_t, int32_t>> advances) {
    if (font_ != nullptr) DeleteObject(font_);
    SyntheticFontMetrics metrics;
    metrics.ascent = 8;
    metrics.descent = 2;
    metrics.advance = 10;
    metrics.advances = std::move(advances);
    font_ = CreateSyntheticFont(metrics);
    renderer_.font = font_;
    renderer_.left = 0;
    // The right edge is inclusive: 0..99 gives 100 pixels, exactly ten default characters.
    renderer_.right = 99;
    renderer_.top = 0;
    renderer_.bottom = 479;
  }

  HFONT font_ = nullptr;
  ERealFontImage renderer_;
};

TEST_F(SyntheticLayoutTest, LineBreakingRules) {
  // The full stop case: ten characters fill the 100 pixels and the 7-pixel stop doesn't fit. As it
  // may not start a line, the tenth character goes down with it, leaving 9 glyphs above and widths
  // 10 and 7 below.
  const struct {
    const char* what;
    // The advance given for code 0 acts as the room kept free for a hyphen. From x = 40 there are
    // 60 pixels: less 9 leaves 51, so five letters and the hyphen; less 15 leaves 45, so four. A
    // full line of 100 less 9 takes nine letters, less 15 takes eight.
    std::vector<std::pair<uint32_t, int32_t>> advances;
    int32_t startX;
    std::u16string text;
    // Counted in UTF-16 units, not glyphs: a surrogate pair counts two, and line feeds, control
    // codes and spaces count although they leave no glyph.
    int32_t consumed;
    std::vector<std::vector<int32_t>> lines;  // glyph widths per line
  } cases[] = {
      {"a full stop takes the character before it along", {{u'。', 7}}, 0, u"あいうえおかきくけこ。", 11,
       {{10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 7}}},
      {"a long word is hyphenated", {{0, 9}, {'-', 3}}, 40, u"abcdefghijklmnopqrst", 20,
       {{10, 10, 10, 10, 10, 3}, {10, 10, 10, 10, 10, 10, 10, 10, 10, 3}, {10, 10, 10, 10, 10, 10}}},
      {"a wider hyphen allowance takes one more letter off", {{0, 15}, {'-', 3}}, 40,
       u"abcdefghijklmnopqrst", 20,
       {{10, 10, 10, 10, 3}, {10, 10, 10, 10, 10, 10, 10, 10, 3}, {10, 10, 10, 10, 10, 10, 10, 10}}},
      {"two letters of a long word move with it", {}, 0, u"あいうえおかきくabcdefgh", 16,
       {{10, 10, 10, 10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10, 10}}},
      {"a two-letter word moves whole", {}, 0, u"あいうえおかきくけab", 11,
       {{10, 10, 10, 10, 10, 10, 10, 10, 10}, {10, 10}}},
      {"a short word moves whole", {{0, 9}}, 50, u"あいabcd", 6, {{10, 10}, {10, 10, 10, 10}}},
      {"a character wider than the frame gets its own line after an empty one", {{u'巨', 150}}, 0,
       u"巨あ", 2, {{}, {150}, {10}}},
      {"a line feed ends the line and counts", {}, 0, u"A\nB", 3, {{10}, {10}}},
      {"control codes take no room", {}, 0, u"あ\tい\x01う", 5, {{10, 10, 10}}},
      {"spaces advance without a glyph", {{' ', 30}}, 0, u"あ あ", 3, {{10, 10}}},
      {"a surrogate pair is one character", {{0x1F600, 20}}, 0, u"あ\U0001F600い", 4, {{10, 20, 10}}},
      {"a lone surrogate is a character of its own", {}, 0, u"\xDC00\xD800", 2, {{10, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Use(c.advances);
    // Use leaves the old glyphs in place, so without this the previous case's lines would be mixed
    // into this one's.
    renderer_.DeleteGlyphs();
    renderer_.x = c.startX;
    renderer_.y = 0;
    EXPECT_EQ(renderer_.OutputText(c.text.c_str()), c.consumed);
    // Lines can't report an empty line, so these are dropped here; the y check below is what
    // proves that their height was kept.
    std::vector<std::vector<int32_t>> expected;
    for (const auto& line : c.lines) {
      if (!line.empty()) expected.push_back(line);
    }
    EXPECT_EQ(Lines(renderer_), expected);
    // Lines are one line height apart; an empty line still takes its height.
    int32_t line = 0;
    std::map<int32_t, int32_t> firstY;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      if (!c.lines[i].empty()) firstY[line++] = int32_t(i) * 16 + 16 - 8 - 2;
    }
    std::vector<int32_t> ys;
    for (const Placed& g : Glyphs(renderer_)) {
      // A value is added whenever y changes, so a glyph that jumped back to an earlier line would
      // show up as an extra entry.
      if (ys.empty() || ys.back() != g.y) ys.push_back(g.y);
    }
    for (size_t i = 0; i < ys.size(); ++i) EXPECT_EQ(ys[i], firstY[int32_t(i)]) << i;
  }
}

// Checks by position what the table checks by width: where the hyphen stands and where the word
// goes on.
TEST_F(SyntheticLayoutTest, HyphenatedLineEndsWithFiveLettersAndTheHyphen) {
  Use({{0, 9}, {'-', 3}});
  renderer_.x = 40;
  ASSERT_EQ(renderer_.OutputText(u"abcdefghijklmnopqrst"), 20);
  std::vector<Placed> glyphs = Glyphs(renderer_);
  // Guards the indexing below, which reads up to glyph 6.
  ASSERT_GE(glyphs.size(), 7u);
  // The fifth letter stands at 40 + 4 * 10 = 80 and ends at 89, so the hyphen follows directly at
  // 90.
  EXPECT_EQ(glyphs[4].x, 80);
  EXPECT_EQ(glyphs[5].x, 90);  // the hyphen
  EXPECT_EQ(glyphs[5].width, 3);
  EXPECT_EQ(glyphs[6].x, 0);   // the sixth letter starts the next line
  EXPECT_EQ(glyphs[6].y, 16 + 6);
}

// Covers how output stops at the frame's bottom, how a later call goes on from the pen, and how
// very large widths are kept from overflowing.
TEST_F(SyntheticLayoutTest, FullFrameStopsAndThePositionCarriesOver) {
  // The second line covers 16..31 and so runs past 20, yet it is still set; the output stops at
  // the third, whose top is 32.
  renderer_.bottom = 20;
  renderer_.indent = 5;
  // Lines at y = 0 and 16 fit (ten characters, then nine after the indent); the third is below.
  std::u16string text(25, u'あ');
  // The first line takes ten characters. The second starts at 5, so nine reach 94 and a tenth
  // would end at 104: 19 of the 25 are consumed.
  EXPECT_EQ(renderer_.OutputText(text.c_str()), 19);
  EXPECT_EQ(renderer_.GetGlyphCount(), 19);
  // The pen has already moved to the start of the line that didn't fit, so a caller can see where
  // the rest of the text would go.
  EXPECT_EQ(renderer_.y, 32);
  EXPECT_EQ(renderer_.x, 5);
  EXPECT_EQ(Glyphs(renderer_)[10].x, 5);  // the indent applies from the second line on

  renderer_.bottom = 479;
  renderer_.x = 0;
  renderer_.y = 0;
  renderer_.DeleteGlyphs();
  renderer_.OutputText(u"あい");
  // Continues on the same line: the first call left the pen at 20, and this glyph moves it to 30.
  renderer_.OutputText(u"う");
  EXPECT_EQ(Glyphs(renderer_)[2].x, 20);
  EXPECT_EQ(renderer_.x, 30);
  EXPECT_EQ(renderer_.OutputText(nullptr), 0);
  EXPECT_EQ(renderer_.GetTextWidth(u"あい\U0001F600"), 30);
  EXPECT_EQ(renderer_.GetTextWidth(nullptr), 0);
  // Widths are summed in 64 bits and held to the 32-bit range.
  Use({{u'巨', 1000000000}});
  EXPECT_EQ(renderer_.GetTextWidth(u"巨巨巨"), INT32_MAX);
  // Two make 2000000000, still below INT32_MAX (2147483647), so the sum is returned as it is;
  // three would make 3000000000 and are cut to the maximum.
  EXPECT_EQ(renderer_.GetTextWidth(u"巨巨"), 2000000000);
  renderer_.DeleteGlyphs();
  // Has to come after Use, which sets the right edge back to 99. Two characters now end before
  // 2000000000, and the third would pass the edge, so it must wrap instead of overflowing.
  renderer_.right = INT32_MAX;
  renderer_.x = 0;
  renderer_.y = 0;
  EXPECT_EQ(renderer_.OutputText(u"巨巨巨"), 3);
  std::vector<Placed> glyphs = Glyphs(renderer_);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[1].x, 1000000000);
  EXPECT_EQ(glyphs[2].x, 5);  // the third starts the next line, after the indent
  EXPECT_EQ(glyphs[2].y, 16 + 6);
}

// In vertical mode the pen runs down y, and a full column moves x left by one line height.
TEST_F(SyntheticLayoutTest, ColumnsRunDownAndRightToLeft) {
  renderer_.vertical = 1;
  renderer_.left = 0;
  renderer_.top = 0;
  // The column covers 0..29, which is room for three characters of 10; the fourth opens the second
  // column.
  renderer_.bottom = 29;
  // The first column starts at x = 100, beyond the right edge of 99 that Use set, and still gets
  // its glyphs.
  renderer_.x = 100;
  renderer_.y = 0;
  renderer_.lineHeight = 20;
  renderer_.indent = 3;
  EXPECT_EQ(renderer_.OutputText(u"あいうえお"), 5);
  std::vector<Placed> glyphs = Glyphs(renderer_);
  ASSERT_EQ(glyphs.size(), 5u);
  // Each glyph is turned: 8 wide (the box's height) and 10 tall.
  EXPECT_EQ(glyphs[0].width, 8);
  EXPECT_EQ(glyphs[0].height, 10);
  // Column 1: y advances by the advances; x = column left + origin y - upright height + descent.
  EXPECT_EQ(glyphs[0].x, 100 + 8 - 8 + 2);
  EXPECT_EQ(glyphs[0].y, 0);
  EXPECT_EQ(glyphs[1].y, 10);
  EXPECT_EQ(glyphs[2].y, 20);
  // The next column is one line height to the left, from the top plus the indent.
  EXPECT_EQ(glyphs[3].x, 80 + 8 - 8 + 2);
  EXPECT_EQ(glyphs[3].y, 3);
  // The pen's x stays at the left of the last column used, 100 - 20 = 80.
  EXPECT_EQ(renderer_.x, 80);
  // A column left of 0 - line height stops the output.
  renderer_.x = -21;
  EXPECT_EQ(renderer_.OutputText(u"あ"), 0);
}

// Checks the pixel values with smoothing on and off, then the colours and transparency handed to
// the sprite.
TEST_F(SyntheticLayoutTest, GreyLevelsAndTwoLevelGlyphs) {
  renderer_.OutputText(u"あ");
  const ImageBuffer* grey = renderer_.GetGlyph(0)->GetImage();
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->nFormatType, 2u);
  EXPECT_EQ(grey->nBitsPerPixel, 8);
  // 32 * 255 / 63 is 129 in whole numbers, the grey level of a half covered pixel.
  EXPECT_EQ(grey->pRows[0][0], 32 * 255 / 63);  // half coverage in the first column
  EXPECT_EQ(grey->pRows[0][1], 255);
  // Applies to glyphs made from here on. The new glyph is appended, which is why the next check
  // reads index 1.
  GlyphSmoothingEnabled = 0;
  renderer_.OutputText(u"い");
  const ImageBuffer* mono = renderer_.GetGlyph(1)->GetImage();
  // Without smoothing the half covered first column becomes fully set too, so no grey is left
  // anywhere in the image.
  for (int32_t y = 0; y < mono->nHeight; ++y) {
    for (int32_t x = 0; x < mono->nWidth; ++x) EXPECT_EQ(mono->pRows[y][x], 255) << x << "," << y;
  }
  GlyphSmoothingEnabled = 1;
  // The renderer's own switch is enough by itself: the global one is on again, yet the pixel is
  // still two-level.
  renderer_.smoothing = 0;
  renderer_.OutputText(u"う");
  EXPECT_EQ(renderer_.GetGlyph(2)->GetImage()->pRows[0][0], 255);

  SpriteParam param;
  renderer_.color = 0x123456;
  renderer_.transparency = 77;
  renderer_.OutputText(u"え");
  renderer_.GetGlyph(3)->GetSpriteParam(&param);
  // The text colour is given as both the dim and the light colour, so dark and bright ends of the
  // sprite's colouring are the same.
  EXPECT_EQ(param.nFlags, 3u);
  EXPECT_EQ(param.rgbDimColor, 0x123456u);
  EXPECT_EQ(param.rgbLightColor, 0x123456u);
  EXPECT_EQ(param.nTransparency, 77);
  EXPECT_EQ(param.rCrossingAngle, 90.0f);
}

// OutputTextJustified shares the width left over among the characters and works from the position
// it is given instead of the pen.
TEST_F(SyntheticLayoutTest, JustifiedLineSpreadsTheSpareWidth) {
  Use({{u'あ', 20}});
  renderer_.lineHeight = 16;
  // Four glyphs of 20 leave 100 - 80 = 20 spare, 5 for each. Half a gap, 5 / 2 = 2, goes before
  // the first, so the glyphs stand at 52, 77, 102 and 127. The result is 0, not a count of
  // characters.
  EXPECT_EQ(renderer_.OutputTextJustified(u"ああああ", 50, 100, 100), 0);
  std::vector<Placed> glyphs = Glyphs(renderer_);
  ASSERT_EQ(glyphs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(glyphs[i].x, 50 + 2 + int32_t(i) * 25);
    EXPECT_EQ(glyphs[i].y, 100 + 16 - 8 - 2);
  }
  EXPECT_EQ(renderer_.x, 0);  // the position is not used or changed
  // A space is a blank 1 x 1 glyph here; a narrower width gives a negative gap.
  renderer_.DeleteGlyphs();
  // The advances 20 + 10 + 20 exceed the width 10 by 40, and -40 / 3 gives a gap of -13. Half of
  // that, rounded down, starts the line at -7; the space follows at 0 and the last glyph at -3.
  renderer_.OutputTextJustified(u"あ あ", 0, 0, 10);
  glyphs = Glyphs(renderer_);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[1].width, 1);
  EXPECT_EQ(glyphs[1].height, 1);
  EXPECT_EQ(glyphs[2].x, -7 + 20 - 13 + 10 - 13);
  renderer_.DeleteGlyphs();
  EXPECT_EQ(renderer_.OutputTextJustified(u"", 0, 0, 100), 0);
  EXPECT_EQ(renderer_.GetGlyphCount(), 0);
}

TEST_F(SyntheticLayoutTest, NoLineStartSetAndGlyphList) {
  const std::u16string defaults =
      u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～";
  // Fixes the size of the list, since the loop below would still pass if a character were lost
  // from the literal.
  ASSERT_EQ(defaults.size(), 44u);
  for (char16_t c : defaults) EXPECT_TRUE(renderer_.IsNoLineStartChar(c)) << int(c);
  EXPECT_FALSE(renderer_.IsNoLineStartChar(u'あ'));
  EXPECT_FALSE(renderer_.IsNoLineStartChar(0x1F600));
  // Replaces the whole set instead of adding to it, so the full stop is no longer a member; a null
  // pointer below empties it.
  renderer_.SetNoLineStartChars(u"あ");
  EXPECT_TRUE(renderer_.IsNoLineStartChar(u'あ'));
  EXPECT_FALSE(renderer_.IsNoLineStartChar(u'。'));
  renderer_.SetNoLineStartChars(nullptr);
  EXPECT_FALSE(renderer_.IsNoLineStartChar(u'あ'));

  renderer_.OutputText(u"あいう");
  EXPECT_EQ(renderer_.GetGlyphCount(), 3);
  EXPECT_EQ(renderer_.GetGlyph(3), nullptr);
  EXPECT_EQ(renderer_.GetGlyph(-1), nullptr);
  // The first argument, 5, lies past the three glyphs, and the call returns 0 although there is no
  // context to draw into.
  EXPECT_EQ(renderer_.DrawGlyphs(nullptr, 5, -1), 0);
  renderer_.DeleteGlyphs();
  EXPECT_EQ(renderer_.GetGlyphCount(), 0);
}

// Extreme frames, line heights and text must neither hang nor overflow; the checks are limits, not
// exact layouts.
TEST_F(SyntheticLayoutTest, HostileSettingsAndTextsEnd) {
  std::u16string huge(1000000, u'あ');
  // The + 1 keeps the codes in 1..31. A 0 would end the text early, because it is passed as a
  // null-terminated string. Code 10, the line feed, comes up when i % 31 is 9.
  for (size_t i = 0; i < huge.size(); i += 7) huge[i] = char16_t(i % 31 + 1);  // control codes, line feeds
  for (size_t i = 3; i < huge.size(); i += 101) huge[i] = 0xD800;           // lone surrogates
  // In horizontal text, a line height of 0 or less never brings y to the bottom, so the output has
  // to end by the text or the glyph limit instead of by the frame.
  const struct {
    int32_t left, right, lineHeight, hyphenation, bottom;
  } cases[] = {
      {100, 0, 16, 6, 479},                  // right < left
      {0, 99, 0, 6, 479},                    // lines on top of each other
      {0, 99, -16, 0, 479},                  // lines going up
      {INT32_MIN, INT32_MAX, INT32_MAX, -5, INT32_MAX},
      {INT32_MAX, INT32_MIN, INT32_MIN, 6, INT32_MIN},
  };
  for (const auto& c : cases) {
    for (uint8_t vertical : {0, 1}) {
      // A new renderer for each combination, so that pen and glyphs don't carry over from the last
      // one.
      ERealFontImage renderer;
      renderer.font = font_;
      renderer.left = c.left;
      renderer.right = c.right;
      renderer.top = c.left;
      renderer.bottom = c.bottom;
      renderer.lineHeight = c.lineHeight;
      renderer.hyphenationLength = c.hyphenation;
      renderer.vertical = vertical;
      renderer.x = c.left;
      renderer.y = c.left;
      const int32_t consumed = renderer.OutputText(huge.c_str());
      EXPECT_GE(consumed, 0);
      EXPECT_LE(consumed, int32_t(huge.size()));
      EXPECT_LE(renderer.GetGlyphCount(), int32_t(ERealFontImage::kMaxGlyphs));
      // The position plus the spread would leave the 32-bit range at these values; it is enough
      // that the call returns.
      renderer.OutputTextJustified(u"abc", INT32_MAX, INT32_MIN, INT32_MIN);
    }
  }
  EXPECT_EQ(renderer_.GetTextWidth(huge.c_str()) > 0, true);
}

// Real faces through the renderer, at the sizes games use.
class RealFaceLayoutTest : public testing::Test {
 protected:
  // Runs once before the suite's first test, so the fonts are found by the time one is created.
  static void SetUpTestSuite() { testsupport::UseTestFontConfig(); }
};

// Measuring a text and outputting it must move by the same distance, and the glyphs must line up
// on the baseline that the font metrics give.
TEST_F(RealFaceLayoutTest, MeasuresAndPenAgree) {
  EFontObject font(-16, 0, 0, 0, 400, 0, 0, 0, 128, 0, 0, 0, 0, "ＭＳ ゴシック");
  ASSERT_NE(font.CreateFont(), nullptr);
  ERealFontImage renderer;
  renderer.font = font.GetFont();
  renderer.right = 1000;
  const char16_t* line = u"ABCDEFGHIJabcdefghijあいうえお漢字仮名交じり文章を書くテスト";
  ASSERT_EQ(std::char_traits<char16_t>::length(line), 40u);
  // At size 16 the 20 Latin letters are 8 wide and the 20 Japanese characters 16: 160 + 320 = 480.
  // Output from x = 7 therefore ends at 487.
  EXPECT_EQ(renderer.GetTextWidth(line), 480);
  renderer.x = 7;
  EXPECT_EQ(renderer.OutputText(line), 40);
  EXPECT_EQ(renderer.x, 487);
  EXPECT_EQ(renderer.GetGlyphCount(), 40);
  // Glyphs have ink and stand on one baseline: top = baseline - origin y.
  HMEASUREDC dc = CreateMeasuringDC();
  SelectObject(dc, font.GetFont());
  for (int32_t i = 0; i < renderer.GetGlyphCount(); ++i) {
    const ImageBuffer* image = renderer.GetGlyph(i)->GetImage();
    // A sum of 0 would mean a blank image, as from a character that the font couldn't draw.
    uint32_t ink = 0;
    for (int32_t yy = 0; yy < image->nHeight; ++yy) {
      for (int32_t xx = 0; xx < image->nWidth; ++xx) ink += image->pRows[yy][xx];
    }
    EXPECT_GT(ink, 0u) << i;
    GLYPHMETRICS g{};
    // A zero size and no buffer ask for the metrics alone. The text has no spaces or surrogate
    // pairs, so glyph i belongs to line[i].
    GetGlyphOutlineW(dc, line[i], GGO_GRAY8_BITMAP, &g, 0, nullptr);
    SpriteParam param;
    renderer.GetGlyph(i)->GetSpriteParam(&param);
    EXPECT_EQ(param.ptDstPos.y + g.gmptGlyphOrigin.y, 16 - 2) << i;
  }
  DeleteMeasuringDC(dc);
}

// The same text must break at the same characters when the frame grows in step with the font.
TEST_F(RealFaceLayoutTest, LinesBreakAlikeAtEverySize) {
  const char16_t* text =
      u"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。Some English words are "
      u"hyphenated, others move to the next line; 「括弧」も、句読点も。";
  std::vector<std::vector<int32_t>> breaks;
  for (int32_t size : {12, 16, 24}) {
    EFontObject font(-size, 0, 0, 0, 400, 0, 0, 0, 128, 0, 0, 0, 0, "ＭＳ ゴシック");
    ASSERT_NE(font.CreateFont(), nullptr);
    ERealFontImage renderer;
    renderer.font = font.GetFont();
    // Gives 239, 319 and 479, a frame of 20 full-width characters at each of the three sizes.
    renderer.right = 320 * size / 16 - 1;
    renderer.lineHeight = size + 4;
    renderer.bottom = 100000;
    renderer.hyphenationLength = 6;
    ASSERT_EQ(renderer.OutputText(text), int32_t(std::char_traits<char16_t>::length(text)));
    // Where each line starts, as the index of its first glyph; a glyph's middle lies in its line.
    std::vector<int32_t> starts;
    int32_t lastY = INT32_MIN;
    for (int32_t i = 0; i < renderer.GetGlyphCount(); ++i) {
      SpriteParam param;
      renderer.GetGlyph(i)->GetSpriteParam(&param);
      // Ink tops differ from glyph to glyph, so the middle of the image is divided by the line
      // height to find the line.
      int32_t line = (param.ptDstPos.y + renderer.GetGlyph(i)->GetImage()->nHeight / 2) / (size + 4);
      // lastY holds a line number, not a pixel position; its start value of INT32_MIN makes glyph
      // 0 begin the first line.
      if (line != lastY) starts.push_back(i);
      lastY = line;
    }
    // Makes sure that the text really wraps, as otherwise the comparison of breaks would prove
    // nothing.
    EXPECT_GT(starts.size(), 3u) << size;
    breaks.push_back(starts);
  }
  EXPECT_EQ(breaks[0], breaks[1]);
  EXPECT_EQ(breaks[1], breaks[2]);
}

// The same character is output upright and in a column, and the two images are compared pixel by
// pixel.
TEST_F(RealFaceLayoutTest, ColumnGlyphsAreTurnedClockwise) {
  EFontObject font(-24, 0, 0, 0, 400, 0, 0, 0, 128, 0, 0, 0, 0, "ＭＳ 明朝");
  ASSERT_NE(font.CreateFont(), nullptr);
  ERealFontImage upright;
  upright.font = font.GetFont();
  upright.OutputText(u"永");
  ERealFontImage turned;
  turned.font = font.GetFont();
  turned.vertical = 1;
  turned.x = 200;
  turned.OutputText(u"永");
  ASSERT_EQ(upright.GetGlyphCount(), 1);
  ASSERT_EQ(turned.GetGlyphCount(), 1);
  const ImageBuffer* a = upright.GetGlyph(0)->GetImage();
  const ImageBuffer* b = turned.GetGlyph(0)->GetImage();
  // Width and height must have changed places before the loops below may index one image by the
  // other's size.
  ASSERT_EQ(b->nWidth, a->nHeight);
  ASSERT_EQ(b->nHeight, a->nWidth);
  for (int32_t i = 0; i < b->nHeight; ++i) {
    // Row i, column j of the turned image is upright row height - 1 - j, column i. In an upright
    // image 2 rows high, the turned pixel (0, 0) comes from row 1, so the bottom row becomes the
    // left column.
    for (int32_t j = 0; j < b->nWidth; ++j) ASSERT_EQ(b->pRows[i][j], a->pRows[a->nHeight - 1 - j][i]);
  }
  // The top row of the upright glyph is the right column of the turned one.
  for (int32_t i = 0; i < a->nWidth; ++i) EXPECT_EQ(b->pRows[i][b->nWidth - 1], a->pRows[0][i]);
}

}  // namespace

namespace {

// Text drawn into a 32-bit image through the default glyph sprites, as a coverage mask.
TEST_F(SyntheticLayoutTest, DefaultGlyphsDrawAsCoverageInTheirColour) {
  // 0 draws the full colour, 256 leaves the background as it was, and 128 mixes the two half and
  // half.
  for (int32_t transparency : {0, 128, 256}) {
    SCOPED_TRACE(transparency);
    ImageBuffer* target = CreateImageBuffer(IMAGE_FORMAT_COLOR, 64, 32, 32, 0);
    ASSERT_NE(target, nullptr);
    ERealFontImage renderer;
    renderer.font = font_;
    renderer.color = 0x3366CC;
    renderer.transparency = transparency;
    renderer.x = 10;
    ASSERT_EQ(renderer.OutputText(u"あ"), 1);
    DrawContext2D* context = CreateDrawContext2D();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(AttachTarget(context, target, nullptr, nullptr), 0);
    EXPECT_EQ(renderer.DrawGlyphs(context, 0, -1), 0);
    // The context is destroyed before the pixels are read and before its target is released.
    context->table.Destroy(context);

    // The box covers x 10..19 and y 6..13; its first column is half covered.
    const uint32_t full = GetImagePixel(target, 15, 9) & 0xFFFFFF;
    const uint32_t half = GetImagePixel(target, 10, 9) & 0xFFFFFF;
    EXPECT_EQ(GetImagePixel(target, 25, 9) & 0xFFFFFF, 0u);
    EXPECT_EQ(GetImagePixel(target, 15, 14) & 0xFFFFFF, 0u);
    for (int shift : {0, 8, 16}) {
      const int32_t colour = (0x3366CC >> shift) & 0xFF;
      // For the lowest byte, 0xCC = 204, a transparency of 128 gives 204 * 128 / 256 = 102. The
      // half covered column then gets 102 * 129 / 255 = 51, 129 being its grey level. The
      // tolerances allow for rounding.
      const int32_t expected = colour * (256 - transparency) / 256;
      EXPECT_NEAR(int32_t((full >> shift) & 0xFF), expected, 2) << shift;
      EXPECT_NEAR(int32_t((half >> shift) & 0xFF), expected * 129 / 255, 3) << shift;
    }
    ReleaseImageBuffer(target);
  }
}

}  // namespace

/*
 * Tests the font calls from the description a caller passes in to the numbers and glyph bytes that
 * come back. Most tests run a LOGFONTA through the fixture, which makes the font, selects it into
 * one measuring context and returns that context for queries of metrics, advances and outlines.
 * Because later selections reuse the context, a result for one font has to be read before the next
 * is selected. The handle test and the synthetic font test create their own objects instead.
 */
#include "platform/Font.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "../FontConfig.h"
#include "platform/CodePage.h"

using namespace platform;

namespace {

// The structure starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so even a longer face
// name ends in a terminator.
LOGFONTA Description(const char* face, int32_t height, int32_t width = 0, int32_t weight = FW_NORMAL) {
  LOGFONTA d{};
  d.lfHeight = height;
  d.lfWidth = width;
  d.lfWeight = weight;
  d.lfCharSet = DEFAULT_CHARSET;
  std::strncpy(d.lfFaceName, face, LF_FACESIZE - 1);
  return d;
}

// A measuring context with a font of the description selected; both go with the fixture.
class FontTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::UseTestFontConfig(); }
  void TearDown() override {
    if (dc_ != nullptr) DeleteMeasuringDC(dc_);
    for (HFONT font : fonts_) DeleteObject(font);
  }
  // The context is made on the first call and reused, so the handle from an earlier call now
  // measures with the new font. The font is recorded for TearDown, which lets callers drop it.
  HMEASUREDC Select(const LOGFONTA& d) {
    HFONT font = CreateFontIndirect(&d);
    EXPECT_NE(font, nullptr);
    fonts_.push_back(font);
    if (dc_ == nullptr) dc_ = CreateMeasuringDC();
    SelectObject(dc_, font);
    return dc_;
  }
  int32_t Advance(HMEASUREDC dc, uint32_t code) {
    // Starts at -1 so that a failed call can't match an expected width.
    int32_t width = -1;
    EXPECT_TRUE(GetCharWidthW(dc, code, code, &width));
    return width;
  }

  HMEASUREDC dc_ = nullptr;
  std::vector<HFONT> fonts_;
};

TEST_F(FontTest, FaceNamesResolveAsGamesWriteThem) {
  const struct {
    const char* name;  // code page 932
    const char* face;
  } cases[] = {
      {"ＭＳ ゴシック", "IPAGothic"},   {"ＭＳ　ゴシック", "IPAGothic"}, {"MS Gothic", "IPAGothic"},
      {"ms gothic", "IPAGothic"},       {"ＭＳゴシック", "IPAGothic"},   {"ＭＳ Ｐゴシック", "IPAPGothic"},
      {"MS PGothic", "IPAPGothic"},     {"MS UI Gothic", "IPAPGothic"},  {"ＭＳ 明朝", "IPAMincho"},
      {"MS Mincho", "IPAMincho"},       {"ＭＳ Ｐ明朝", "IPAPMincho"},   {"MS PMincho", "IPAPMincho"},
      {"", "IPAPGothic"},               {"IPAMincho", "IPAMincho"},      {"IPAゴシック", "IPAGothic"},
      {"Arial", "IPAGothic"},           {"HG明朝E", "IPAMincho"},        {"Some Mincho", "IPAMincho"},
      {"\x81\xFF\xFC\x80\x01", "IPAGothic"},
  };
  // Unlisted names fall back by style: "Some Mincho" gives IPAMincho, while "Arial" gives
  // IPAGothic.
  for (const auto& c : cases) EXPECT_EQ(ResolveFaceName(c.name), c.face) << c.name;
  // The name as a UTF-16 text, through the code page.
  char bytes[32] = {};
  // Six two-byte characters and a one-byte space make 13 bytes. Holding back one byte of the
  // zeroed buffer keeps the result terminated.
  ASSERT_EQ(WideToAnsi(u"ＭＳ ゴシック", 7, bytes, sizeof bytes - 1), 13u);
  EXPECT_EQ(ResolveFaceName(bytes), "IPAGothic");
  // Full-width letters fold to lower-case ASCII and the ideographic space is dropped.
  EXPECT_EQ(NormaliseFaceName(u"ＭＳ　Ｐゴシック", 8), U"mspゴシック");
}

TEST_F(FontTest, StandInFacesTakeTheCellOfTheFacesTheyReplace) {
  // A positive height asks for the cell, a negative one for the em, which is the cell less
  // internal leading. With a leading of 0 both give 16, split 14 above the baseline and 2 below.
  for (int32_t height : {16, -16}) {
    HMEASUREDC dc = Select(Description("ＭＳ ゴシック", height));
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetrics(dc, &m));
    EXPECT_EQ(m.tmHeight, 16) << height;
    EXPECT_EQ(m.tmAscent, 14);
    EXPECT_EQ(m.tmDescent, 2);
    EXPECT_EQ(m.tmInternalLeading, 0);
    EXPECT_EQ(m.tmAveCharWidth, 8);
    EXPECT_EQ(m.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);  // the bit means variable pitch
    for (uint32_t code : {uint32_t('A'), uint32_t('i'), uint32_t(' '), uint32_t(u'ｱ')}) {
      EXPECT_EQ(Advance(dc, code), 8) << code;
    }
    for (uint32_t code : {uint32_t(u'あ'), uint32_t(u'漢'), uint32_t(u'。'), uint32_t(0x3000)}) {
      EXPECT_EQ(Advance(dc, code), 16) << code;
    }
  }
  // The proportional face keeps its own advances.
  HMEASUREDC dc = Select(Description("ＭＳ Ｐゴシック", -16));
  EXPECT_LT(Advance(dc, 'i'), Advance(dc, 'W'));
}

TEST_F(FontTest, HeightsAndWidthsAreHeldToTheirRange) {
  const struct {
    int32_t height;
    // INT32_MIN has no positive counterpart in 32 bits, so it checks that taking the magnitude of
    // a height copes with the extreme.
    int32_t cell;
  } cases[] = {{0, kDefaultFontEm}, {INT32_MIN, kMaxFontEm}, {INT32_MAX, kMaxFontEm}, {-1, 1}, {1, 1}};
  for (const auto& c : cases) {
    HMEASUREDC dc = Select(Description("MS Gothic", c.height));
    TEXTMETRICA m{};
    ASSERT_TRUE(GetTextMetrics(dc, &m));
    EXPECT_EQ(m.tmHeight, c.cell) << c.height;
    GLYPHMETRICS g{};
    // A null buffer of size 0 only asks for the byte count, so the largest em needs no memory
    // here.
    EXPECT_NE(GetGlyphOutlineW(dc, u'あ', GGO_GRAY8_BITMAP, &g, 0, nullptr), GGO_ERROR);
  }
  // A width asks for that average character width.
  HMEASUREDC dc = Select(Description("MS Gothic", -16, 4));
  // The natural width at this height is 8, so asking for 4 halves the full-width advance too, from
  // 16 to 8.
  EXPECT_EQ(Advance(dc, 'A'), 4);
  EXPECT_EQ(Advance(dc, u'あ'), 8);
  dc = Select(Description("MS Gothic", -16, INT32_MIN));
  EXPECT_GT(Advance(dc, 'A'), 8);
}

TEST_F(FontTest, GlyphBitmapsInBothFormats) {
  HMEASUREDC dc = Select(Description("MS Gothic", -16));
  GLYPHMETRICS g{};
  const uint32_t size = GetGlyphOutlineW(dc, u'永', GGO_GRAY8_BITMAP, &g, 0, nullptr);
  ASSERT_NE(size, GGO_ERROR);
  // Grey rows are padded to 4 bytes: a box 13 wide takes 16 bytes a row.
  EXPECT_EQ(size, ((g.gmBlackBoxX + 3) & ~3u) * g.gmBlackBoxY);
  EXPECT_GT(g.gmBlackBoxX, 8u);
  EXPECT_LE(g.gmptGlyphOrigin.y, 14);
  EXPECT_GT(g.gmptGlyphOrigin.y, 8);
  EXPECT_EQ(g.gmCellIncX, 16);
  std::vector<uint8_t> grey(size);
  EXPECT_EQ(GetGlyphOutlineW(dc, u'永', GGO_GRAY8_BITMAP, nullptr, size, grey.data()), size);
  uint8_t highest = 0;
  for (uint8_t v : grey) highest = std::max(highest, v);
  // Full coverage is 64 in this format, not 255.
  EXPECT_EQ(highest, 64);
  // A buffer one byte short is refused, not partly filled.
  EXPECT_EQ(GetGlyphOutlineW(dc, u'永', GGO_GRAY8_BITMAP, nullptr, size - 1, grey.data()), GGO_ERROR);

  GLYPHMETRICS b{};
  const uint32_t bits = GetGlyphOutlineW(dc, u'永', GGO_BITMAP, &b, 0, nullptr);
  ASSERT_NE(bits, GGO_ERROR);
  EXPECT_EQ(bits, (b.gmBlackBoxX + 31) / 32 * 4 * b.gmBlackBoxY);
  std::vector<uint8_t> mono(bits);
  ASSERT_EQ(GetGlyphOutlineW(dc, u'永', GGO_BITMAP, nullptr, bits, mono.data()), bits);
  // Bits beyond the black box in each row stay clear.
  const uint32_t stride = (b.gmBlackBoxX + 31) / 32 * 4;
  bool inked = false;
  for (uint32_t y = 0; y < b.gmBlackBoxY; ++y) {
    for (uint32_t x = 0; x < stride * 8; ++x) {
      // The high bit is the leftmost pixel: x = 10 tests byte 1 with mask 0x20.
      bool set = mono[y * stride + x / 8] & (0x80 >> (x % 8));
      if (x >= b.gmBlackBoxX) {
        EXPECT_FALSE(set);
      }
      inked |= set;
    }
  }
  EXPECT_TRUE(inked);

  // Without ink: a 1 x 1 box and no bytes; unknown formats and dead contexts fail.
  for (uint32_t format : {GGO_GRAY8_BITMAP, GGO_BITMAP}) {
    GLYPHMETRICS space{};
    // Zero bytes is a success here, distinct from GGO_ERROR, and the advance is still reported.
    EXPECT_EQ(GetGlyphOutlineW(dc, ' ', format, &space, 0, nullptr), 0u);
    EXPECT_EQ(space.gmBlackBoxX, 1u);
    EXPECT_EQ(space.gmBlackBoxY, 1u);
    EXPECT_EQ(space.gmCellIncX, 8);
  }
  EXPECT_EQ(GetGlyphOutlineW(dc, 'A', 3, &g, 0, nullptr), GGO_ERROR);
  ABC abc{};
  ASSERT_TRUE(GetCharABCWidthsW(dc, u'永', u'永', &abc));
  // The side bearings can be negative, so the unsigned box width is cast to keep the sum signed.
  EXPECT_EQ(abc.abcA + int32_t(abc.abcB) + abc.abcC, 16);
}

TEST_F(FontTest, BoldAndItalicAreMadeWhereTheFaceHasNone) {
  HMEASUREDC dc = Select(Description("MS Gothic", -32));
  // Sums the grey coverage of one glyph, as a measure of stroke weight.
  auto ink = [&](HMEASUREDC context) {
    uint32_t size = GetGlyphOutlineW(context, u'目', GGO_GRAY8_BITMAP, nullptr, 0, nullptr);
    std::vector<uint8_t> bits(size);
    GetGlyphOutlineW(context, u'目', GGO_GRAY8_BITMAP, nullptr, size, bits.data());
    uint64_t sum = 0;
    for (uint8_t v : bits) sum += v;
    return sum;
  };
  // Taken before the bold font is selected, since Select hands back the same context.
  const uint64_t normal = ink(dc);
  GLYPHMETRICS upright{};
  GetGlyphOutlineW(dc, 'I', GGO_GRAY8_BITMAP, &upright, 0, nullptr);
  dc = Select(Description("MS Gothic", -32, 0, FW_BOLD));
  EXPECT_GT(ink(dc), normal + normal / 10);
  LOGFONTA italic = Description("MS Gothic", -32);
  italic.lfItalic = 1;
  dc = Select(italic);
  GLYPHMETRICS slanted{};
  GetGlyphOutlineW(dc, 'I', GGO_GRAY8_BITMAP, &slanted, 0, nullptr);
  EXPECT_GT(slanted.gmBlackBoxX, upright.gmBlackBoxX + 2);
}

TEST_F(FontTest, HandlesAreCheckedAndSelectedFontsOutliveTheirDeletion) {
  LOGFONTA d = Description("MS Gothic", -16);
  HFONT font = CreateFontIndirect(&d);
  ASSERT_NE(font, nullptr);
  // A local context, as this test needs one with nothing selected; dc_ stays null and TearDown has
  // nothing to free.
  HMEASUREDC dc = CreateMeasuringDC();
  TEXTMETRICA m{};
  EXPECT_FALSE(GetTextMetrics(dc, &m));  // nothing selected yet
  EXPECT_EQ(SelectObject(dc, font), nullptr);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(HFONT(nullptr)));
  EXPECT_TRUE(GetTextMetrics(dc, &m));
  EXPECT_EQ(m.tmDescent, 2);
  EXPECT_EQ(SelectObject(dc, font), nullptr);  // a dead font is refused
  // Getting the old handle back shows that the refused selection left the deleted font in place.
  EXPECT_EQ(SelectObject(dc, nullptr), font);
  EXPECT_FALSE(GetTextMetrics(dc, &m));
  EXPECT_TRUE(DeleteMeasuringDC(dc));
  EXPECT_FALSE(DeleteMeasuringDC(dc));
  EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, nullptr, 0, nullptr), GGO_ERROR);
  int32_t width = 0;
  EXPECT_FALSE(GetCharWidthW(dc, 'A', 'A', &width));
  EXPECT_EQ(CreateFontIndirect(nullptr), nullptr);
}

TEST_F(FontTest, SyntheticFaceGivesItsTableAndBoxes) {
  SyntheticFontMetrics metrics;
  metrics.ascent = 6;
  metrics.descent = 2;
  metrics.advance = 10;
  // Codes listed here override the default advance: 'W' gets 13, while 'V' keeps 10.
  metrics.advances = {{0, 7}, {'W', 13}};
  HFONT font = CreateSyntheticFont(metrics);
  // Recorded by hand because Select only builds fonts from a LOGFONTA.
  fonts_.push_back(font);
  dc_ = CreateMeasuringDC();
  SelectObject(dc_, font);
  int32_t widths[3] = {};
  ASSERT_TRUE(GetCharWidthW(dc_, 'V', 'X', widths));
  EXPECT_EQ(widths[0], 10);
  EXPECT_EQ(widths[1], 13);
  EXPECT_EQ(Advance(dc_, 0), 7);
  GLYPHMETRICS g{};
  // The box is 13 wide, padded to 16, and 6 rows high, the ascent.
  uint8_t bits[16 * 6] = {};
  ASSERT_EQ(GetGlyphOutlineW(dc_, 'W', GGO_GRAY8_BITMAP, &g, sizeof bits, bits), 16u * 6);
  EXPECT_EQ(g.gmBlackBoxX, 13u);
  EXPECT_EQ(g.gmptGlyphOrigin.y, 6);
  EXPECT_EQ(bits[0], 32);
  EXPECT_EQ(bits[12], 64);
  // Column 12 is the last of the box, so this is the first padding byte.
  EXPECT_EQ(bits[13], 0);
  TEXTMETRICA m{};
  ASSERT_TRUE(GetTextMetrics(dc_, &m));
  EXPECT_EQ(m.tmDescent, 2);
  EXPECT_EQ(m.tmHeight, 8);
}

}  // namespace

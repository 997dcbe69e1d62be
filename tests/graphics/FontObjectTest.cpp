#include "graphics/FontObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../FontConfig.h"

using namespace platform;

namespace {

class FontObjectTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::UseTestFontConfig(); }
};

TEST_F(FontObjectTest, ConstructorsFillTheDescription) {
  EFontObject plain;
  EXPECT_EQ(plain.GetFont(), nullptr);
  EXPECT_EQ(plain.GetCharSet(), DEFAULT_CHARSET);
  EXPECT_EQ(plain.GetFontSize(nullptr), 0);
  EXPECT_STREQ(plain.GetFaceName(), "");
  EXPECT_STREQ(plain.GetClassName(), "EFontObject");

  EFontObject full(-16, 4, 0, 0, 700, 1, 0, 1, 128, 0, 0, 0, 0x31, "ＭＳ ゴシック");
  int32_t width = 0;
  EXPECT_EQ(full.GetFontSize(&width), -16);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(full.GetWeight(), 700);
  EXPECT_TRUE(full.IsItalic());
  EXPECT_FALSE(full.IsUnderline());
  EXPECT_TRUE(full.IsStrikeOut());
  EXPECT_EQ(full.GetCharSet(), 128);
  EXPECT_EQ(full.GetPitchAndFamily(), 0x31);
  EXPECT_STREQ(full.GetFaceName(), "ＭＳ ゴシック");

  // A description that fills its whole name field keeps a terminator.
  LOGFONTA d{};
  d.lfHeight = 12;
  std::memset(d.lfFaceName, 'a', LF_FACESIZE);
  EFontObject copied(d);
  EXPECT_EQ(copied.GetFontSize(nullptr), 12);
  EXPECT_EQ(std::strlen(copied.GetFaceName()), 31u);
  EFontObject unnamed(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  EXPECT_STREQ(unnamed.GetFaceName(), "");
}

TEST_F(FontObjectTest, CreateFontReplacesTheFont) {
  EFontObject font(-16, 0, 0, 0, 400, 0, 0, 0, 128, 0, 0, 0, 0, "MS Gothic");
  HFONT first = font.CreateFont();
  ASSERT_NE(first, nullptr);
  HFONT second = font.CreateFont();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(font.GetFont(), second);
  EXPECT_FALSE(DeleteObject(first));  // deleted by the second CreateFont
  HMEASUREDC dc = CreateMeasuringDC();
  EXPECT_EQ(SelectObject(dc, second), nullptr);
  TEXTMETRICA m{};
  EXPECT_TRUE(GetTextMetrics(dc, &m));
  EXPECT_EQ(m.tmHeight, 16);
  DeleteMeasuringDC(dc);
  font.DeleteFont();
  EXPECT_EQ(font.GetFont(), nullptr);
  EXPECT_FALSE(DeleteObject(second));
}

TEST_F(FontObjectTest, FaceNamesAreCutAtACharacterBoundary) {
  EFontObject font;
  const struct {
    std::string name;
    std::string kept;
  } cases[] = {
      // 40 bytes of double-byte characters: 15 of them (30 bytes) fit, the 16th would be split.
      {std::string("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴ"), std::string("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯ")},
      // One single byte first: 31 bytes end on a whole character.
      {"a" + std::string("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴ"), "a" + std::string("ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯ")},
      {std::string(40, 'x'), std::string(31, 'x')},
      {"MS Gothic", "MS Gothic"},
      {"abc\x81", "abc\x81"},  // a broken last character is kept as it is
  };
  for (const auto& c : cases) {
    font.SetFaceName(c.name.c_str());
    EXPECT_EQ(std::string(font.GetFaceName()), c.kept) << c.name.size();
    EXPECT_EQ(font.GetDescription().lfFaceName[LF_FACESIZE - 1], 0);
  }
  font.SetFaceName(nullptr);
  EXPECT_STREQ(font.GetFaceName(), "");
  // An empty face is the system's default face.
  EXPECT_NE(font.CreateFont(), nullptr);
  EXPECT_EQ(ResolveFaceName(font.GetFaceName()), "IPAPGothic");
}

}  // namespace

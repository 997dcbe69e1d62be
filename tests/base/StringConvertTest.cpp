// Conversions between the strings through code page 932. The narrow literals are compiled as code
// page 932 and the u"" literals as UTF-16 from the same source text, so each pair is the same text in
// both forms.
#include <gtest/gtest.h>

#include "StringTestSupport.h"
#include "platform/CodePage.h"

namespace {

struct TextPair {
  const char* narrow;
  const char16_t* wide;
};

const TextPair kMixedTexts[] = {
    {"", u""},
    {"plain ASCII text 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", u"plain ASCII text 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
    {"日本語のテキスト", u"日本語のテキスト"},
    {"ソ表能予ア", u"ソ表能予ア"},                    // trail bytes 0x5C and letters
    {"ｱｲｳｴｵ half-width ｶﾀｶﾅ", u"ｱｲｳｴｵ half-width ｶﾀｶﾅ"},
    {"C:\\ゲーム\\データ\\表示.zaf", u"C:\\ゲーム\\データ\\表示.zaf"},
    {"①Ⅱ㈱ 全角ＡＢＣ１２３", u"①Ⅱ㈱ 全角ＡＢＣ１２３"},
    {"メモリ確保に失敗しました。\n", u"メモリ確保に失敗しました。\n"},
};

TEST(EString, ConversionsRoundTripMixedTexts) {
  for (const auto& pair : kMixedTexts) {
    SCOPED_TRACE(pair.narrow);
    EWideString wide(pair.narrow);
    EXPECT_EQ(Text(wide), std::u16string(pair.wide));
    EString narrow(wide.GetBuffer(), int32_t(wide.GetLength()));
    EXPECT_EQ(Text(narrow), std::string(pair.narrow));
    // Assignment converts the same way.
    EWideString assignedWide(u"previous");
    assignedWide = pair.narrow;
    EXPECT_EQ(Text(assignedWide), std::u16string(pair.wide));
    EString assignedNarrow("previous");
    assignedNarrow = pair.wide;
    EXPECT_EQ(Text(assignedNarrow), std::string(pair.narrow));
  }
}

TEST(EString, ConversionLengthsAndCapacities) {
  struct Case {
    const char* name;
    Shape shape;
    Shape expected;
  };
  const Case cases[] = {
      {"narrow to wide", ShapeOf(EWideString("aソ")), {2, 4, true}},
      {"narrow to wide with a count", ShapeOf(EWideString("日本語", 4)), {2, 4, true}},
      {"narrow null", ShapeOf(EWideString(static_cast<const char*>(nullptr))), {0, 1, true}},
      {"narrow empty", ShapeOf(EWideString("")), {0, 1, true}},
      {"wide to narrow", ShapeOf(EString(u"aソ")), {3, 5, true}},
      {"wide to narrow with a count", ShapeOf(EString(u"日本語", 2)), {4, 7, true}},
      {"wide null", ShapeOf(EString(static_cast<const char16_t*>(nullptr))), {0, 1, true}},
      {"wide count 0", ShapeOf(EString(u"abc", 0)), {0, 1, true}},
      {"zero units in a count are kept", ShapeOf(EString(u"a\0b", 3)), {3, 5, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shape, c.expected) << c.name;

  RecordingWideString wide;
  wide = "日本";
  wide = static_cast<const char*>(nullptr);
  EXPECT_EQ(wide.requests, (std::vector<uint32_t>{4, 1}));
  RecordingString narrow;
  narrow = u"日本";
  narrow = u"abc";
  EXPECT_EQ(narrow.requests, (std::vector<uint32_t>{7, 5}));
  EXPECT_EQ(Text(narrow), "abc");
}

TEST(EString, UnmappableUnitsAndBytes) {
  EXPECT_EQ(Text(EString(u"a\u00E9b")), "a?b");    // no code page 932 form
  EXPECT_EQ(Text(EString(u"x\xD800y", 3)), "x?y");  // unpaired surrogate
  EXPECT_EQ(Text(EWideString("a\x82")), u"a\u30FB");  // lead byte without its trail
}

// The string scans test lead bytes inline; they must agree with the code page.
TEST(EString, LeadBytesAgreeWithTheCodePage) {
  for (int b = 1; b < 256; ++b) {
    if (b == 'x') continue;
    const char text[3] = {char(b), 'x', 0};
    EString s(text);
    bool lead = platform::IsDBCSLeadByte(uint8_t(b));
    EXPECT_EQ(s.Find('x'), lead ? -1 : 1) << std::hex << b;
  }
}

}  // namespace

/*
 * Checks that case handling in EWideString changes ASCII letters and leaves others, such as é,
 * alone.
 */
#include <gtest/gtest.h>

#include "base/String.h"

namespace {

int32_t Sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(WideStringCase, CompareNoCaseFoldsOnlyAsciiLetters) {
  // The "_" row fixes the folding direction: 'a' becomes 'A' (0x41), below '_' (0x5F), giving 1;
  // folding to lower case would give -1.
  const struct {
    const char16_t* left;
    const char16_t* right;
    int32_t order;
  } cases[] = {
      {u"EndIf", u"endif", 0},  {u"ENDIF", u"EndIf", 0},  {u"if", u"iF", 0},
      {u"If", u"Ifx", -1},      {u"Ifx", u"if", 1},       {u"", u"", 0},
      {u"", u"a", -1},          {u"a", u"", 1},           {u"[", u"{", -1},
      {u"_", u"a", 1},          {u"\u00e9", u"\u00c9", 1}, {u"@let", u"@LET", 0},
  };
  for (const auto& c : cases) {
    EWideString left(c.left);
    EXPECT_EQ(Sign(left.CompareNoCase(c.right)), c.order) << EString(c.left).GetBuffer();
  }
  EWideString empty;
  EXPECT_EQ(empty.CompareNoCase(nullptr), 0);
  // A null argument compares like an empty string.
  EXPECT_EQ(Sign(EWideString(u"x").CompareNoCase(nullptr)), 1);
}

TEST(WideStringCase, MakeUpperChangesOnlyAToZ) {
  EWideString text(u"auto_Static{z}\u00e9a");
  // The result is the full length, 16, not the 11 letters changed.
  EXPECT_EQ(text.MakeUpper(), 16u);
  EXPECT_EQ(std::u16string(text.GetBuffer(), text.GetLength()), u"AUTO_STATIC{Z}\u00e9A");
}

}  // namespace

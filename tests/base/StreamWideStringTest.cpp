/*
 * Runs EStreamWideString, UTF-16 text with a read position, through scanning, number reading,
 * copying and loading. Readers continue where the previous one stopped, so the tables check the
 * position along with the result. Tokens are split by two character sets, delimiters and
 * single-character units, which belong to the object and travel with a copy. The last tests derive
 * from the class to show that the base methods go through the virtual functions for allocating and
 * for scanning a token.
 */
#include "base/StreamWideString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "StringTestSupport.h"

namespace {

// Gives failure messages a readable narrow form of the text.
std::string Narrow(const EString& s) { return Text(s); }

// ---- character sets -----------------------------------------------------------------------------------

TEST(EStreamWideString, DefaultSetsAreAllAsciiButDigitsLettersAndThreeMarks) {
  EStreamWideString s;
  // These units are delimiters too, but each one forms a token of its own instead of joining a
  // run.
  const std::u16string singles = u"\"'(),;<>[]{}";
  for (char16_t c = 0; c < 128; ++c) {
    bool word = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                c == u'?' || c == u'@' || c == u'_';
    EXPECT_EQ(s.IsDelimiter(c), !word) << int(c);
    EXPECT_EQ(s.IsSingleCharacter(c), singles.find(c) != std::u16string::npos) << int(c);
  }
  // The sets cover 128 units only. Anything above is in neither, even the full-width parenthesis
  // 0xFF08.
  EXPECT_FALSE(s.IsDelimiter(u'あ'));
  EXPECT_FALSE(s.IsDelimiter(0x80));
  EXPECT_FALSE(s.IsSingleCharacter(0xFF08));
}

// ---- tokens -------------------------------------------------------------------------------------------

struct Token {
  std::u16string text;
  int32_t type;
  bool operator==(const Token&) const = default;
};

// Prints tokens in failure messages. Units outside ASCII appear as hexadecimal, and the stream is
// set back to decimal so that the next type number prints normally.
std::ostream& operator<<(std::ostream& out, const Token& t) {
  out << t.type << ":";
  for (char16_t c : t.text) {
    if (c < 128) out << char(c);
    else out << "\\u" << std::hex << int(c) << std::dec;
  }
  return out;
}

std::vector<Token> AllTokens(EStreamWideString& s) {
  std::vector<Token> tokens;
  // The bound ends the loop if a scanner stops advancing, so such a failure shows as a wrong token
  // list and not as a hang.
  for (int guard = 0; guard < 100; ++guard) {
    // 99 is no type used in the tables, so a call that leaves type unset shows up in the result.
    int32_t type = 99;
    EWideString token = s.GetToken(&type);
    if (type == EStreamWideString::tokenNone) {
      EXPECT_EQ(token.GetLength(), 0u);
      break;
    }
    tokens.push_back({Text(token), type});
  }
  return tokens;
}

TEST(EStreamWideString, GetTokenSplitsWordsDelimiterRunsAndSingleCharacters) {
  struct Case {
    std::u16string text;
    // Type 0 is a word, 1 a run of delimiters and 2 a single-character unit. In "a<=b" the '<'
    // stands alone, so '=' becomes a run of its own, while "+=" stays together because neither
    // unit is single.
    std::vector<Token> tokens;
  };
  const Case cases[] = {
      {u"a<=b", {{u"a", 0}, {u"<", 2}, {u"=", 1}, {u"b", 0}}},
      {u"x+=1", {{u"x", 0}, {u"+=", 1}, {u"1", 0}}},
      {u"  if a == b then", {{u"if", 0}, {u"a", 0}, {u"==", 1}, {u"b", 0}, {u"then", 0}}},
      // A run stops at a blank and at a single-character unit.
      {u"+- -(", {{u"+-", 1}, {u"-", 1}, {u"(", 2}}},
      {u"f(a,b);", {{u"f", 0}, {u"(", 2}, {u"a", 0}, {u",", 2}, {u"b", 0}, {u")", 2}, {u";", 2}}},
      {u"\"\"", {{u"\"", 2}, {u"\"", 2}}},
      // Units of 128 and above belong to words, whatever follows.
      {u"変数a=値", {{u"変数a", 0}, {u"=", 1}, {u"値", 0}}},
      {u"a.b_c?d@e", {{u"a", 0}, {u".", 1}, {u"b_c?d@e", 0}}},
      {u"  \t\r\n", {}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    EStreamWideString s(c.text.c_str());
    // The input is wrapped in a Token only to print it through the operator above; -9 is just a
    // label.
    EXPECT_EQ(AllTokens(s), c.tokens) << Token{c.text, -9};
  }
}

TEST(EStreamWideString, ScanTokenAtTheEndIsAnEmptyDelimiterToken) {
  EStreamWideString s(u"ab");
  // GetToken reports tokenNone at the end, but ScanToken does not: it gives a delimiter without
  // moving. A caller that loops on ScanToken has to test for the end itself.
  s.SetPosition(2);
  int32_t type = 99;
  s.ScanToken(&type);
  EXPECT_EQ(type, EStreamWideString::tokenDelimiter);
  EXPECT_EQ(s.GetPosition(), 2u);
}

TEST(EStreamWideString, LineAndSpaceScanning) {
  struct Case {
    std::u16string text;
    // The last entry is where NextLine returned nonzero, which happens as soon as the end of the
    // text is reached. In "\r\n\r" the second call consumes the final CR and reports the end at
    // once. CR LF and LF CR each count as one line end, while two equal marks count as two.
    std::vector<uint32_t> stops;  // positions after each NextLine until the end
  };
  const Case cases[] = {
      {u"a\r\nb", {3, 4}},
      {u"a\n\rb", {3, 4}},
      {u"a\rb", {2, 3}},
      {u"a\nb", {2, 3}},
      {u"\r\n\r", {2, 3}},        // CR LF CR ends two lines
      {u"\n\nb", {1, 2, 3}},      // LF LF is two line ends
      {u"no end", {6}},
  };
  for (const auto& c : cases) {
    EStreamWideString s(c.text.c_str());
    std::vector<uint32_t> stops;
    int32_t end = 0;
    while (end == 0 && stops.size() < 10) {
      end = s.NextLine();
      stops.push_back(s.GetPosition());
    }
    EXPECT_EQ(stops, c.stops) << Narrow(EString(c.text.c_str()));
  }

  EStreamWideString s(u"  word\tnext  ");
  // SkipSpace returns 0 while text is left and 1 once only the end remains.
  EXPECT_EQ(s.SkipSpace(), 0);
  EXPECT_EQ(s.GetPosition(), 2u);
  s.SkipToSpace();
  EXPECT_EQ(s.GetPosition(), 6u);
  // The position is on the tab, so GetWord skips white space before it collects the word.
  EXPECT_EQ(Text(s.GetWord()), u"next");
  EXPECT_EQ(s.SkipSpace(), 1);
  EXPECT_EQ(Text(s.GetWord()), u"");
}

TEST(EStreamWideString, GetUntilConsumesTheUnitButDoesNotReturnIt) {
  EStreamWideString s(u"key=value;rest");
  EXPECT_EQ(Text(s.GetUntil(u'=', 0)), u"key");
  EXPECT_EQ(Text(s.GetUntil(u';', 0)), u"value");
  // Index 10 is the 'r' of "rest", just past the semicolon.
  EXPECT_EQ(s.GetPosition(), 10u);
  EXPECT_EQ(Text(s.GetUntil(u'#', 0)), u"rest");  // missing: to the end
  EXPECT_TRUE(s.IsAtEnd());
}

TEST(EStreamWideString, IsNextCharInAndIsNextTokenConsumeOnlyOnAMatch) {
  EStreamWideString s(u"  ( a := 1");
  EXPECT_EQ(s.IsNextCharIn(u"[{"), 0);
  EXPECT_EQ(s.GetPosition(), 2u);  // the white space is skipped all the same
  EXPECT_EQ(s.IsNextCharIn(u"[({"), u'(');
  EXPECT_EQ(s.GetPosition(), 3u);
  // Unlike IsNextCharIn, a failed IsNextToken also gives back the white space: the position stays
  // at 3, on the blank before 'a'.
  EXPECT_FALSE(s.IsNextToken(u"b"));
  EXPECT_EQ(s.GetPosition(), 3u);
  EXPECT_TRUE(s.IsNextToken(u"a"));
  EXPECT_FALSE(s.IsNextToken(u":"));  // the token is ":=", compared whole
  EXPECT_TRUE(s.IsNextToken(u":="));
  EXPECT_TRUE(s.IsNextToken(u"1"));
  EXPECT_EQ(s.IsNextCharIn(u"1"), 0);  // at the end
}

// ---- numbers ------------------------------------------------------------------------------------------

TEST(EStreamWideString, GetNumberRadixReadsTheSuffixWithoutMoving) {
  struct Case {
    const char16_t* text;
    // 0 means a number without a usable suffix and -1 no number at all. With the h suffix a
    // leading decimal digit is needed: 0FFh gives 16, but FFh gives -1.
    int32_t radix;
  };
  const Case cases[] = {
      {u"0FFh", 16}, {u"0ffH", 16}, {u"17o", 8},  {u"101b", 2},  {u"12t", 10}, {u"3.14", 0},
      {u"42", 0},    {u"1.2.3", 0}, {u"FFh", -1}, {u".", -1},    {u".5", 0},   {u"- 12", 0},
      {u"+7", 0},    {u"81o", 0},  {u"102b", -1}, {u"1A", -1},  {u"x", -1},   {u"", -1},
      {u"-", -1},    {u"0x10", 0},  {u"19o", 8},  // the digit before the suffix is not tested
  };
  for (const auto& c : cases) {
    // Two blanks go in front, and the position must end at 2: leading white space is skipped, yet
    // the number itself is left for the reader.
    EStreamWideString s((std::u16string(u"  ") + c.text).c_str());
    EXPECT_EQ(s.GetNumberRadix(), c.radix) << Narrow(EString(c.text));
    EXPECT_EQ(s.GetPosition(), 2u) << Narrow(EString(c.text));
  }
}

TEST(EStreamWideString, IntegerReadersTakeTheRadixSuffixAndWrap) {
  struct Case {
    const char16_t* text;
    // 0 lets the suffix choose the radix; any other value is used as given.
    int32_t radix;
    int64_t value;
    // A suffix is consumed with its number, so "17o+" stops at 3, on the plus sign. If no digit
    // follows, a sign is not consumed: "  +" stops at 2, after the blanks. 18446744073709551617 is
    // 2^64 + 1 and therefore wraps to 1.
    uint32_t position;  // after the read
  };
  const Case cases[] = {
      {u"- 12", 0, -12, 4},
      {u"101b", 0, 5, 4},
      {u"0FFH", 0, 255, 4},
      {u"17o+", 0, 15, 3},
      {u"12t", 0, 12, 3},
      {u"3.14", 0, 3, 1},          // the point ends an integer
      {u"123abc", 10, 123, 3},     // a digit not below the radix that is no suffix letter stays
      {u"12b", 10, 12, 3},         // one that is a suffix letter is consumed
      {u"19", 8, 1, 1},            // a digit not below the radix ends the number
      {u"7fx", 16, 0x7F, 2},
      {u"x", 0, 0, 0},
      {u"  +", 0, 0, 2},
      {u"18446744073709551617", 10, 1, 20},                // wraps modulo 2^64
      {u"-9223372036854775808", 10, std::numeric_limits<int64_t>::min(), 20},
      {u"9223372036854775808", 10, std::numeric_limits<int64_t>::min(), 19},
  };
  for (const auto& c : cases) {
    EStreamWideString s(c.text);
    EXPECT_EQ(s.GetLargeInteger(c.radix), c.value) << Narrow(EString(c.text));
    EXPECT_EQ(s.GetPosition(), c.position) << Narrow(EString(c.text));
  }

  // GetInteger keeps the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and eight F digits set
  // every bit, which is -1.
  EStreamWideString big(u"4294967297 -1 0FFFFFFFFh");
  EXPECT_EQ(big.GetInteger(0), 1);
  EXPECT_EQ(big.GetInteger(0), -1);
  EXPECT_EQ(big.GetInteger(0), -1);
}

TEST(EStreamWideString, GetRealReadsFractionsInTheRadix) {
  struct Case {
    const char16_t* text;
    int32_t radix;
    double value;
    uint32_t position;
  };
  // Digits after the point count in the number's own radix: 1.8h is 1 + 8/16 = 1.5 and 1.1b is 1 +
  // 1/2. The suffix stands after the fraction, so it must be found before any digit is converted.
  // FFh is refused with radix 0 and nothing is consumed, but ff.8 is accepted when 16 is given:
  // 255 + 8/16.
  const Case cases[] = {
      {u"1.8h", 0, 1.5, 4},
      {u"3.25", 0, 3.25, 4},
      {u"-  0.5", 0, -0.5, 6},
      {u".75", 0, 0.75, 3},
      {u"1.1b", 0, 1.5, 4},
      {u"1.2.3", 0, 1.2, 3},
      {u"FFh", 0, 0.0, 0},
      {u"ff.8", 16, 255.5, 4},
      {u"12t", 0, 12.0, 3},
  };
  for (const auto& c : cases) {
    EStreamWideString s(c.text);
    EXPECT_DOUBLE_EQ(s.GetReal(c.radix), c.value) << Narrow(EString(c.text));
    EXPECT_EQ(s.GetPosition(), c.position) << Narrow(EString(c.text));
  }
}

// ---- construction and assignment -------------------------------------------------------------------

TEST(EStreamWideString, CopiesKeepPositionAndSetsTextAssignmentsRestart) {
  // Unit c is bit c % 32 of word c / 32. The blank (32) is bit 0 of word 1 and the comma (44) is
  // bit 12 of the same word.
  const uint32_t blankAndComma[4] = {0, 1u << (u' ' - 32) | 1u << (u',' - 32), 0, 0};
  const uint32_t onlyComma[4] = {0, 1u << (u',' - 32), 0, 0};
  EStreamWideString s(u"a,b c");
  s.SetCharacterSets(blankAndComma, onlyComma);
  s.SetPosition(2);

  EStreamWideString copy(s);
  EXPECT_EQ(copy.GetPosition(), 2u);
  EXPECT_EQ(copy.GetCapacity(), s.GetCapacity());
  EXPECT_EQ(std::memcmp(copy.GetSingleCharacterSet(), onlyComma, sizeof(onlyComma)), 0);

  EStreamWideString assigned;
  // Assigning another stream takes over its position and sets, whereas assigning plain text, as
  // below, replaces the text, keeps the sets and goes back to position 0.
  assigned = s;
  EXPECT_EQ(assigned.GetPosition(), 2u);
  EXPECT_EQ(std::memcmp(assigned.GetDelimiterSet(), blankAndComma, sizeof(blankAndComma)), 0);

  copy = u"x,y-z";
  EXPECT_EQ(copy.GetPosition(), 0u);
  // '-' is missing from the custom sets, so "y-z" stays one word; the default sets would split it.
  EXPECT_EQ(AllTokens(copy), (std::vector<Token>{{u"x", 0}, {u",", 2}, {u"y-z", 0}}));  // the sets stayed
  copy = "ansi";
  EXPECT_EQ(copy.GetPosition(), 0u);
  EXPECT_EQ(Text(copy), u"ansi");

  // A plain wide string carries no sets, so the new stream starts with the defaults. 16 is the
  // size in bytes of the four 32-bit words.
  EStreamWideString fresh(EWideString(u"t"));
  EXPECT_EQ(std::memcmp(fresh.GetDelimiterSet(), EStreamWideString::kDefaultDelimiters, 16), 0);
  EXPECT_EQ(Text(EStreamWideString("漢字", -1)), u"漢字");
  EXPECT_EQ(Text(EStreamWideString(u"abcdef", 3)), u"abc");
  // A length of 0 leaves no buffer at all, while -1 takes the text up to its terminator.
  EXPECT_EQ(EStreamWideString(u"abc", 0).GetBuffer(), nullptr);
  EXPECT_EQ(Text(EStreamWideString(u"abc", -1)), u"abc");

  s.Reset();
  EXPECT_EQ(ShapeOf(s), (Shape{1, 15, true}));
  // After Reset a buffer still exists and can be read, unlike after construction with length 0.
  EXPECT_EQ(s.GetBuffer()[0], 0);
  EXPECT_EQ(s.GetBuffer()[1], 0);
  EXPECT_EQ(s.GetPosition(), 0u);
}

TEST(EStreamWideString, AnswersToItsOwnAndItsBaseNames) {
  EStreamWideString s;
  EXPECT_STREQ(s.GetClassName(), "EStreamWideString");
  EXPECT_TRUE(s.IsKindOf("EStreamWideString"));
  EXPECT_TRUE(s.IsKindOf("EWideString"));
  EXPECT_TRUE(s.IsKindOf("UVOObject"));
  // Only names on the stream's own line of base classes match; the narrow string is not one of
  // them.
  EXPECT_FALSE(s.IsKindOf("EString"));
  EXPECT_EQ(s.DynamicCast("EWideString"), static_cast<EWideString*>(&s));
}

// ---- loading ------------------------------------------------------------------------------------------

// A file that promises more bytes than it gives.
class ShortFile : public EMemoryFile {
 public:
  // The bytes are copied into a member first, so the memory given to Open does not depend on the
  // caller's temporary string.
  ShortFile(const std::string& bytes, uint32_t missing) : bytes_(bytes), missing_(missing) {
    Open(bytes_.data(), uint32_t(bytes_.size()));
  }
  // Only the reported length is raised. Read is inherited, so a loader that asks for this many
  // bytes gets fewer.
  uint32_t GetLength() override { return EMemoryFile::GetLength() + missing_; }

 private:
  std::string bytes_;
  uint32_t missing_;
};

// A stream whose buffer requests are recorded, as a derived class that moves its buffer sees them.
class RecordingStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  bool AllocString(uint32_t capacity) override {
    // The request is noted and then passed on unchanged, so loading behaves as it does in the base
    // class.
    requests.push_back(capacity);
    return EStreamWideString::AllocString(capacity);
  }
  std::vector<uint32_t> requests;
};

TEST(EStreamWideString, LoadTextFileTellsUtf16FromAnsiByTheMark) {
  struct Case {
    const char* name;
    // Texts with zero bytes are given an explicit length, since a plain literal would end at the
    // first zero. The mark is a separate literal because a hexadecimal escape would otherwise take
    // the following 'a' as one more digit.
    std::string bytes;
    uint32_t start;  // the file position when loading begins
    std::u16string text;
  };
  const Case cases[] = {
      {"mark", std::string("\xFF\xFE" "a\0\x42\x30", 6), 0, u"aあ"},
      {"mark only", "\xFF\xFE", 0, u""},
      {"mark and an odd byte", std::string("\xFF\xFE" "a\0b", 5), 0, u"a"},
      {"one byte", "Z", 0, u"Z"},
      {"empty", "", 0, u""},
      {"ANSI", "x = \x8A\xBF\x8E\x9A\r\n", 0, u"x = 漢字\r\n"},
      {"ANSI keeps zero bytes", std::string("a\0b", 3), 0, std::u16string(u"a\0b", 3)},
      {"from the position", std::string("skipMe\xFF\xFE" "a\0", 10), 6, u"a"},
      {"ANSI from the position", "skip line", 5, u"line"},
  };
  for (const auto& c : cases) {
    EMemoryFile file;
    ASSERT_EQ(file.Open(c.bytes.data(), uint32_t(c.bytes.size())), 0);
    // The mark is looked for at the current file position and not at the start of the file, so a
    // caller can read a header first.
    file.Seek(int32_t(c.start), UVOFileObject::seekBegin);
    // Old text and a moved position make it visible that loading replaces the one and resets the
    // other.
    EStreamWideString s(u"old text");
    s.SetPosition(3);
    EXPECT_EQ(s.LoadTextFile(&file), 0) << c.name;
    EXPECT_EQ(Text(s), c.text) << c.name;
    EXPECT_EQ(s.GetPosition(), 0u) << c.name;
  }
  // A reversed mark is no mark: both bytes are ANSI text.
  EMemoryFile reversed;
  reversed.Open("\xFE\xFF", 2);
  EStreamWideString s;
  EXPECT_EQ(s.LoadTextFile(&reversed), 0);
  EXPECT_EQ(s.GetLength(), 2u);
}

TEST(EStreamWideString, AShortReadIsReported) {
  {
    // ANSI: the text stays as it was.
    ShortFile file("abc", 5);
    // The file promises 8 bytes and gives 3. The ANSI loader changes the text only after a
    // complete read.
    EStreamWideString s(u"kept");
    EXPECT_EQ(s.LoadTextFile(&file), 1);
    EXPECT_EQ(Text(s), u"kept");
    ShortFile direct("", 1);
    EXPECT_EQ(s.LoadAnsiTextFile(&direct), 1);
    EXPECT_EQ(Text(s), u"kept");
  }
  {
    // UTF-16: what was read is all the text holds, and it is terminated.
    ShortFile file(std::string("\xFF\xFE" "a\0b\0", 6), 4);
    // 10 bytes are promised and 6 given: the mark and two units. Here the old text is lost
    // although the load fails, so a caller must not count on keeping it.
    EStreamWideString s(u"old");
    EXPECT_EQ(s.LoadTextFile(&file), 1);
    EXPECT_EQ(Text(s), u"ab");
    EXPECT_EQ(s.GetBuffer()[s.GetLength()], 0);
  }
  EStreamWideString s;
  EXPECT_EQ(s.LoadTextFile(nullptr), 1);
}

TEST(EStreamWideString, LoadersAllocateThroughTheVirtualPair) {
  std::string wide("\xFF\xFE" "a\0b\0c\0", 8);
  EMemoryFile file;
  file.Open(wide.data(), uint32_t(wide.size()));
  RecordingStream s;
  ASSERT_EQ(s.LoadTextFile(&file), 0);
  // 8 bytes are the mark and three units, and one more unit holds the terminator. A single entry
  // shows that the buffer is requested once.
  EXPECT_EQ(s.requests, std::vector<uint32_t>{4});  // units + 1
  EXPECT_EQ(Text(s), u"abc");

  std::string ansi = "abcd";
  EMemoryFile file2;
  file2.Open(ansi.data(), uint32_t(ansi.size()));
  // The same stream is used again, so the request from the first load has to be removed.
  s.requests.clear();
  ASSERT_EQ(s.LoadAnsiTextFile(&file2), 0);
  EXPECT_EQ(s.requests, std::vector<uint32_t>{7});  // the growth rule: 4 + 2 + 1
  EXPECT_EQ(Text(s), u"abcd");
}

// ---- overrides reach every caller ----------------------------------------------------------------------

// '<' or '>' followed by '=' is one single-character token, as the compiler's source stream has it.
class ComparisonStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  using EStreamWideString::ScanToken;
  void ScanToken(int32_t* type) override {
    // White space does not have to be handled here: GetToken has skipped it before this is called,
    // as " >= c" in the test below shows.
    char16_t c = UnitAt(position_);
    if ((c == u'<' || c == u'>') && UnitAt(position_ + 1) == u'=') {
      position_ += 2;
      // The caller may pass null when it does not need the type.
      if (type != nullptr) *type = tokenSingle;
      return;
    }
    EStreamWideString::ScanToken(type);
  }
};

TEST(EStreamWideString, DerivedScanTokenReachesGetTokenAndIsNextToken) {
  // The base class splits "<=" into two tokens. Getting one here proves that GetToken, which is
  // not overridden, calls the derived ScanToken.
  ComparisonStream s(u"a<=b >= c");
  EXPECT_EQ(AllTokens(s), (std::vector<Token>{{u"a", 0}, {u"<=", 2}, {u"b", 0}, {u">=", 2}, {u"c", 0}}));
  ComparisonStream t(u"a<=b");
  EXPECT_TRUE(t.IsNextToken(u"a"));
  EXPECT_TRUE(t.IsNextToken(u"<="));
}

}  // namespace

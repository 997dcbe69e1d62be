// Searching, case changes, trimming, reversal and file-name parts, with double-byte characters whose
// trail byte looks like an ASCII letter or a backslash: ソ 83 5C, 表 95 5C, ア 83 41 ("A"),
// ヂ 83 61 ("a"), ホ 83 7A ("z"); ｱ B1 is a single byte.
#include <gtest/gtest.h>

#include <functional>

#include "StringTestSupport.h"

namespace {

// Built as code page 932, the literal is the two bytes 83 5C and a terminator, so sizeof gives 3.
// In UTF-8 it would take three bytes and a terminator, and the byte offsets expected below would
// no longer hold.
static_assert(sizeof("ソ") == 3 && "ソ"[1] == '\\', "test texts must be compiled as code page 932");

TEST(EString, DoubleByteAwareOperations) {
  struct Case {
    const char* name;
    const char* input;
    std::function<std::string(EString&)> run;
    std::string expected;
  };
  // Captures by value because the returned closure runs long after this call has ended. The index
  // comes back as decimal text so that one table can hold both positions and strings. For "ソ\\a",
  // bytes 83 5C 5C 61, the 5C at index 1 belongs to ソ, so the match is at 2.
  auto find = [](char unit, uint32_t start = 0) {
    return [=](EString& s) { return std::to_string(s.Find(unit, start)); };
  };
  // Copies only the pointer, which stays valid because the cases pass string literals. Unlike the
  // search for a single unit, a match may begin on a trail byte: "aソ" is 61 83 5C and "\\" is
  // found at 2.
  auto findText = [](const char* text, uint32_t start = 0) {
    return [=](EString& s) { return std::to_string(s.Find(text, start)); };
  };
  auto upper = [](EString& s) { s.MakeUpper(); return Text(s); };
  auto lower = [](EString& s) { s.MakeLower(); return Text(s); };
  auto reverse = [](EString& s) { s.Reverse(); return Text(s); };
  auto name = [](EString& s) { return std::string(s.GetFileName()); };
  auto extension = [](EString& s) { return std::string(s.GetFileExtension()); };
  auto title = [](EString& s) { return Text(s.GetFileTitle()); };
  // The directory keeps its closing separator, so directory and file name joined give the path
  // again.
  auto directory = [](EString& s) { return Text(s.GetFileDirectory()); };
  // Positions count bytes, not characters. "aヂa" is 61 83 61 61: a search from 1 starts on the
  // lead byte, passes over the trail byte at 2 and finds the letter at 3.
  const Case cases[] = {
      {"backslash after a trail backslash", "ソ\\a", find('\\'), "2"},
      {"only trail backslashes", "表ソ", find('\\'), "-1"},
      {"letter after a trail letter", "アA", find('A'), "2"},
      {"start on a lead byte", "aヂa", find('a', 1), "3"},
      {"start past the end", "abc", find('a', 3), "-1"},
      {"lead bytes are never matched", "ア", find('\x83'), "-1"},
      {"half-width katakana is one byte", "aｱb", find('b'), "2"},
      {"text search is byte-wise", "aソ", findText("\\"), "2"},
      {"text search from start", "abcbc", findText("bc", 2), "3"},
      {"text search at the end", "abcbc", findText("bc", 5), "-1"},
      {"empty text matches at start", "abc", findText("", 1), "1"},
      {"text longer than the rest", "abc", findText("bcd", 1), "-1"},
      {"upper keeps trail letters", "aヂzホ", upper, "AヂZホ"},
      {"lower keeps trail letters", "AアZ", lower, "aアz"},
      {"upper of a lone lead byte at the end", "a\x83", upper, "A\x83"},
      {"reverse keeps double-byte pairs", "aソb", reverse, "bソa"},
      {"reverse mixed widths", "ｱ表ヂ!", reverse, "!ヂ表ｱ"},
      {"file name after a trail backslash", "dir\\ソフト.txt", name, "ソフト.txt"},
      {"file name with a real separator after 表", "表\\x", name, "x"},
      {"file name with slashes", "a/b\\c", name, "c"},
      {"file name without separator", "能力", name, "能力"},
      {"extension", "ソ.txt", extension, "txt"},
      {"extension after the second dot", "a.b.c", extension, "c"},
      {"dot only in a directory", "dir.d\\file", extension, ""},
      {"no extension behind a trail backslash", "c:\\ソ", extension, ""},
      {"title of a full path", "c:\\dir\\表.tar.gz", title, "表.tar"},
      {"title with a leading dot", "dir\\.profile", title, ""},
      {"title without extension", "noext", title, "noext"},
      {"title with a trail backslash", "dir\\ソ", title, "ソ"},
      {"directory", "c:\\dir\\ソ", directory, "c:\\dir\\"},
      {"directory of a bare double-byte name", "ソ", directory, ""},
      {"directory with mixed separators", "a/b\\c", directory, "a/b\\"},
  };
  for (const auto& c : cases) {
    // A fresh string per case, since the case changes and the reversal work in place.
    EString s(c.input);
    EXPECT_EQ(c.run(s), c.expected) << c.name;
  }
}

TEST(EString, FileNamePartsPointIntoTheString) {
  EString path("dir\\file.txt");
  // Compares addresses, not text: the results point into the path's own buffer, so they last no
  // longer than that buffer. "dir\\" puts the name at 4, and "file." puts the extension at 9.
  EXPECT_EQ(path.GetFileName(), path.GetBuffer() + 4);
  EXPECT_EQ(path.GetFileExtension(), path.GetBuffer() + 9);
  EString bare("file");
  EXPECT_EQ(bare.GetFileExtension(), bare.GetBuffer() + 4);  // the terminator
  EString none;
  EXPECT_STREQ(none.GetFileName(), "");
  EXPECT_EQ(ShapeOf(none), (Shape{0, 16, true}));
}

TEST(EString, TrimRemovesControlBytesAndBlanks) {
  struct Case {
    const char* input;
    std::string left;
    std::string right;
  };
  // Literals are split after a hex escape because the escape would otherwise swallow a following a
  // or b as further digits. A0 is negative where char is signed, so a plain signed comparison with
  // 0x20 would wrongly trim it.
  const Case cases[] = {
      {" \t\x01" "ab ", "ab ", " \t\x01" "ab"},
      {"ab \r\n", "ab \r\n", "ab"},
      {"\xA0" "a\xA0", "\xA0" "a\xA0", "\xA0" "a\xA0"},  // bytes above 0x20 stay, also from 0x80
      {"ソ ", "ソ ", "ソ"},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    // Two copies, as each trim alters its string and the sides are checked apart.
    EString left(c.input), right(c.input);
    uint32_t capacity = left.GetCapacity();
    left.TrimLeft();
    right.TrimRight();
    EXPECT_EQ(Text(left), c.left);
    EXPECT_EQ(Text(right), c.right);
    EXPECT_EQ(left.GetCapacity(), capacity);  // the buffer is kept
    EXPECT_NE(left.GetBuffer(), nullptr);
  }
}

TEST(EString, Repeat) {
  struct Case {
    const char* input;
    int32_t n;
    std::string expected;
  };
  // A negative count repeats the reversed text: "aソ" with -2 reverses to "ソa", its pair intact,
  // and that is written twice. Zero gives an empty text.
  const Case cases[] = {
      {"ab", 3, "ababab"},
      {"ab", 1, "ab"},
      {"ab", 0, ""},
      {"ab", -2, "baba"},
      {"aソ", -2, "ソaソa"},
      {"", 5, ""},
      {"xyz", 7, "xyzxyzxyzxyzxyzxyzxyz"},
  };
  for (const auto& c : cases) {
    EString s(c.input);
    EString r = s.Repeat(c.n);
    EXPECT_EQ(Text(r), c.expected) << c.input << " * " << c.n;
    // The repeated text is a separate result, so the source must still hold its input.
    EXPECT_EQ(Text(s), c.input);
  }
}

TEST(EWideString, UnitsAndFileNamePart) {
  EWideString s(u"dir/sub\\名前.txt");
  EXPECT_EQ(s.GetAt(0), u'd');
  EXPECT_EQ(s.GetAt(8), u'名');
  EXPECT_EQ(s.GetAt(s.GetLength()), 0);
  // An index outside the text yields 0 instead of failing, even the largest one, 4294967295.
  EXPECT_EQ(s.GetAt(uint32_t(-1)), 0);
  EXPECT_EQ(EWideString().GetAt(0), 0);
  EXPECT_EQ(s.Find(u'/'), 3);
  // The result counts from the beginning of the string, not from the start argument: the backslash
  // is at 7, although the search began at 4.
  EXPECT_EQ(s.Find(u'\\', 4), 7);
  EXPECT_EQ(s.Find(u'/', 4), -1);
  EXPECT_EQ(s.Find(u'd', 100), -1);
  EXPECT_EQ(std::u16string(s.GetFileNamePart()), u"名前.txt");
  EWideString bare(u"name");
  EXPECT_EQ(bare.GetFileNamePart(), bare.GetBuffer());
  EWideString none;
  EXPECT_EQ(none.GetFileNamePart()[0], 0);
  EXPECT_EQ(ShapeOf(none), (Shape{0, 16, true}));
}

}  // namespace

/*
 * Checks how PWBTagList splits a text into tag and value pairs, writes them back, and reads
 * numbers out of the values. A '#' at the start of a line opens a tag, the lines after it are its
 * value, and a doubled '#' there stands for a single one in the value. A text that does not begin
 * with a tag becomes one comment entry. WriteText puts a byte order mark in front that ParseText
 * does not skip, so a caller has to step over it before parsing.
 */
#include "media/PWBTagList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// A null buffer counts as an empty string, so the comparison does not tell an unset text from an
// empty one.
Entries EntriesOf(const PWBTagList& list) {
  Entries out;
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const PWBTagEntry* e = list.GetEntry(i);
    out.emplace_back(e->tag.GetBuffer() ? e->tag.GetBuffer() : u"", e->value.GetBuffer() ? e->value.GetBuffer() : u"");
  }
  return out;
}

TEST(PWBTagList, ParsesTexts) {
  // Spaces and line ends at the end of a tagged value are dropped, as "Z  " becomes "Z", while a
  // text taken whole as a comment keeps them.
  struct Case {
    std::u16string text;
    Entries entries;
  } cases[] = {
      {u"hello", {{u"comment", u"hello"}}},
      {u"#title\r\nA\r\n##B\r\n#genre\r\nC", {{u"title", u"A\r\n#B"}, {u"genre", u"C"}}},
      {u"#  title  extra\r\nX", {{u"title", u"X"}}},
      // A lone LF does not end the tag line: the value starts after the next CR LF.
      {u"#title\nY\r\nZ  \r\n\r\n", {{u"title", u"Z"}}},
      {u"#a\r\n#b\r\n", {{u"a", u""}, {u"b", u""}}},
      {u"#", {{u"", u""}}},
      {u"\xFEFF#title\r\nX\r\n", {{u"comment", u"\xFEFF#title\r\nX\r\n"}}},
  };
  for (const Case& c : cases) {
    PWBTagList list;
    list.ParseText(c.text.c_str());
    EXPECT_EQ(EntriesOf(list), c.entries) << std::string(c.text.begin(), c.text.end());
  }
  PWBTagList list;
  list.ParseText(u"x");
  // Parsing replaces what the list held, and a null text leaves it empty.
  list.ParseText(nullptr);
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(PWBTagList, WritesAndParsesAgain) {
  PWBTagList list;
  ASSERT_TRUE(list.AddTag(PWBTagList::kTitle, u"#x"));
  ASSERT_TRUE(list.AddTag(PWBTagList::kComment, u"two\r\nlines\r\n#and\r\n"));
  ASSERT_TRUE(list.AddTag(PWBTagList::kGenre, nullptr));
  ASSERT_TRUE(list.AddTag(PWBTagList::kGenre, u"second"));  // not replaced: both kept
  // A refused index adds no entry, as the written text shows.
  EXPECT_FALSE(list.AddTag(13, u"none"));
  EWideString text;
  // A value that does not end in a line break gets one, and the comment that already does gets no
  // second. That final break is lost again in parsing, so the comment comes back without it.
  list.WriteText(text);
  const std::u16string written = text.GetBuffer();
  EXPECT_EQ(written, u"\xFEFF#title\r\n##x\r\n#comment\r\ntwo\r\nlines\r\n##and\r\n#genre\r\n#genre\r\nsecond\r\n");
  PWBTagList again;
  // Skips the byte order mark; with it in front the whole text would be read as a comment.
  again.ParseText(written.c_str() + 1);
  EXPECT_EQ(EntriesOf(again), (Entries{{u"title", u"#x"}, {u"comment", u"two\r\nlines\r\n#and"},
                                       {u"genre", u""}, {u"genre", u"second"}}));
  EXPECT_EQ(std::u16string(again.GetTagValue(PWBTagList::kTitle)), u"#x");
  EXPECT_EQ(again.FindTag(u"Title"), nullptr);  // case-sensitive
  EXPECT_EQ(again.FindTag(u"genre"), nullptr);  // the first genre is empty
  EXPECT_EQ(again.FindTag(u"words"), nullptr);
}

TEST(PWBTagList, Numbers) {
  // Missing parts give 0, and an unreadable x gives 0 for y as well, as in "abc,3". Hexadecimal is
  // understood with a trailing h (10h is 16) but not with a leading 0x.
  struct Case {
    std::u16string text;
    int32_t x, y, resolution, track, rewind;
  } cases[] = {
      {u"#hot-spot\r\n12,34\r\n#resolution\r\n96\r\n#track\r\n7\r\n#rewind-point\r\n44100", 12, 34, 96, 7, 44100},
      {u"#hot-spot\r\n12\r\n", 12, 0, 0, 0, 0},
      {u"#hot-spot\r\n12,\r\n", 12, 0, 0, 0, 0},
      {u"#hot-spot\r\nabc,3\r\n", 0, 0, 0, 0, 0},
      {u"#hot-spot\r\n 0x10 , -3\r\n", 0, 0, 0, 0, 0},
      {u"#hot-spot\r\n10h,-3\r\n", 16, -3, 0, 0, 0},
      {u"#title\r\nx", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PWBTagList list;
    list.ParseText(c.text.c_str());
    PWBPoint p = list.GetHotSpot();
    EXPECT_EQ(p.x, c.x) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(p.y, c.y) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(list.GetResolution(), c.resolution);
    EXPECT_EQ(list.GetTrack(), c.track);
    EXPECT_EQ(list.GetRewindPoint(), c.rewind);
  }
  struct Date {
    std::u16string value;
    int32_t result, year, month, day;
  } dates[] = {{u"2006/5/17", 0, 2006, 5, 17}, {u"2006/5", 1, 2006, 5, 0}, {u"x", 1, 0, 0, 0}};
  for (const Date& d : dates) {
    PWBTagList list;
    list.AddTag(PWBTagList::kReleaseDate, d.value.c_str());
    // Set to -1 to show that the outputs are written on failure too: "2006/5" returns 1 but still
    // gives 2006, 5 and day 0.
    int32_t y = -1, m = -1, day = -1;
    EXPECT_EQ(list.GetReleaseDate(&y, &m, &day), d.result);
    EXPECT_EQ(y, d.year);
    EXPECT_EQ(m, d.month);
    EXPECT_EQ(day, d.day);
  }
}

}  // namespace

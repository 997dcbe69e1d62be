/*
 * Checks an array of names that keeps two orders side by side: the insertion position, which
 * identifies a name, and a sorted index over those positions. SortedIndex copies that index out so
 * that a test can compare it whole. The last two tests pass names through an in-memory file, which
 * has to be rewound with Seek between writing and reading.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/MemoryFile.h"
#include "ScriptTestSupport.h"
#include "script/machine/StrTagArray.h"

namespace {

using NameTable = ScriptRuntimeTest;

// Slot i of the result holds the insertion position of the i-th name in sorted order, so tests
// compare positions, not texts.
std::vector<uint32_t> SortedIndex(const QVTStrTagArray& t) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < t.GetSortedCount(); ++i) out.push_back(t.GetSortedPosition(i));
  return out;
}

TEST_F(NameTable, KeepsInsertionPositionsAndSortsTheIndex) {
  auto* t = new QVTStrTagArray;
  EXPECT_EQ(t->AddString(new QVTWideString(u"b")), 0);
  EXPECT_EQ(t->AddString(new QVTWideString(u"a")), 1);
  EXPECT_EQ(t->AddString(new QVTWideString(u"b")), 2);
  // Inserted as b, a, b: the sorted order is a (position 1), then the two b's (positions 0 and 2),
  // while the positions themselves do not move.
  EXPECT_EQ(SortedIndex(*t), (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(t->FindString(u"a"), 1);
  int32_t b = t->FindString(u"b");
  // With duplicates a lookup may return either position, so the test does not demand the first.
  EXPECT_TRUE(b == 0 || b == 2);
  EXPECT_EQ(t->FindString(u"c"), -1);
  EXPECT_EQ(t->FindString(u""), -1);

  // An absent name takes a position but is never indexed nor found.
  EXPECT_EQ(t->AddString(nullptr), 3);
  EXPECT_EQ(t->GetSize(), 4u);
  EXPECT_EQ(t->GetSortedCount(), 3u);
  EXPECT_EQ(t->GetName(3), nullptr);
  EXPECT_EQ(t->GetName(99), nullptr);
  EXPECT_EQ(t->FindString(nullptr), -1);

  t->RemoveAll();
  EXPECT_EQ(t->GetSize(), 0u);
  EXPECT_EQ(t->GetSortedCount(), 0u);
  EXPECT_EQ(t->FindString(u"a"), -1);
  EXPECT_TRUE(t->IsKindOf("QVTStrTagArray"));
  EXPECT_TRUE(t->IsKindOf("EPtrArray"));
  EXPECT_FALSE(t->IsKindOf("EWideString"));
  delete t;
}

TEST_F(NameTable, OrdersByUnsignedCodeUnits) {
  // Expected order of the names below: prefix first, upper case before lower, units above 0x7FFF last.
  const char16_t* names[] = {u"abc", u"\x8000", u"a", u"ab", u"B", u"\xFF21", u"Z"};
  // A signed 16-bit comparison would put 0x8000 and 0xFF21 in front of "B"; here they must come
  // last.
  const char16_t* order[] = {u"B", u"Z", u"a", u"ab", u"abc", u"\x8000", u"\xFF21"};
  QVTStrTagArray t;
  for (const char16_t* n : names) t.AddString(new QVTWideString(n));
  ASSERT_EQ(t.GetSortedCount(), 7u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Units(*t.GetName(t.GetSortedPosition(i))), std::u16string(order[i])) << i;
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(t.FindString(names[i]), int32_t(i));
  EXPECT_EQ(t.FindString(u"abcd"), -1);
  EXPECT_EQ(t.FindString(u"A"), -1);
}

TEST_F(NameTable, EmptyNameIsFoundByNullAndEmptyText) {
  QVTStrTagArray t;
  t.AddString(new QVTWideString(u"x"));
  t.AddString(new QVTWideString(u""));
  t.AddString(new QVTWideString(static_cast<const char16_t*>(nullptr)));  // empty, without a buffer
  // Positions 1 and 2 both hold an empty name, so only a hit is required, not which one.
  EXPECT_NE(t.FindString(nullptr), -1);
  EXPECT_NE(t.FindString(u""), -1);
  EXPECT_EQ(t.FindString(u"x"), 0);
}

TEST_F(NameTable, DuplicatesStayInInsertionOrderInTheIndex) {
  QVTStrTagArray t;
  for (const char16_t* n : {u"m", u"k", u"m", u"z", u"m"}) t.AddString(new QVTWideString(n));
  // k is at position 1, the three m's at 0, 2 and 4, and z at 3; equal names keep ascending
  // positions.
  EXPECT_EQ(SortedIndex(t), (std::vector<uint32_t>{1, 0, 2, 4, 3}));
}

TEST_F(NameTable, WriteAndReadKeepPositionsAndAbsentNames) {
  QVTStrTagArray t;
  t.AddString(new QVTWideString(u"zeta"));
  t.AddString(nullptr);
  t.AddString(new QVTWideString(u"\x3042\x3044"));
  t.AddString(new QVTWideString(u""));
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  EXPECT_EQ(t.Write(&file), 0);
  // Little-endian layout: a 32-bit count, then for each name a 32-bit length in units followed by
  // its UTF-16 units. The absent name and the empty one both become a bare length of 0, so reading
  // cannot tell them apart.
  const uint8_t expected[] = {4, 0, 0, 0, 4, 0, 0, 0, 'z', 0, 'e', 0, 't', 0, 'a', 0, 0, 0, 0, 0,
                              2, 0, 0, 0, 0x42, 0x30, 0x44, 0x30, 0, 0, 0, 0};
  ASSERT_EQ(file.GetLength(), sizeof expected);
  EXPECT_EQ(std::memcmp(file.GetBuffer(), expected, sizeof expected), 0);

  file.Seek(0, UVOFileObject::seekBegin);
  QVTStrTagArray back;
  // Read appends to what is already there: one kept name plus four read ones make five, and the
  // stored positions shift up by one.
  back.AddString(new QVTWideString(u"kept"));
  EXPECT_EQ(back.Read(&file), 0);
  ASSERT_EQ(back.GetSize(), 5u);
  EXPECT_EQ(Units(*back.GetName(1)), u"zeta");
  EXPECT_EQ(back.GetName(2), nullptr);
  EXPECT_EQ(Units(*back.GetName(3)), u"\x3042\x3044");
  EXPECT_EQ(back.GetName(4), nullptr);  // an empty name comes back absent
  EXPECT_EQ(back.FindString(u"\x3042\x3044"), 3);
  EXPECT_EQ(back.FindString(u"kept"), 0);
}

TEST_F(NameTable, ReadStopsAtCutData) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t result;
    uint32_t names;
  };
  // A cut count or length ends the read with 0, cut units with 1. Names completed before the cut
  // stay in the array.
  const Case cases[] = {
      {{}, 0, 0},                                          // no count
      {{3, 0}, 0, 0},                                      // short count
      {{3, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 9}, 0, 1},         // short length after one name
      {{2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 3, 0, 0, 0, 'b', 0}, 1, 1},  // units cut off
      {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 1, 0},         // huge length, never allocated
  };
  for (const Case& c : cases) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    if (!c.bytes.empty()) file.Write(c.bytes.data(), uint32_t(c.bytes.size()));
    file.Seek(0, UVOFileObject::seekBegin);
    QVTStrTagArray t;
    EXPECT_EQ(t.Read(&file), c.result);
    EXPECT_EQ(t.GetSize(), c.names);
    if (c.names != 0) {
      EXPECT_EQ(Units(*t.GetName(0)), u"a");
    }
  }
}

}  // namespace

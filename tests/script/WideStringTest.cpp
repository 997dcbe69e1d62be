/*
 * Checks how the script's wide string allocates, converts, formats and resizes its text, working
 * on string objects directly without running a script. The checks cover both the text and the
 * buffer behind it. Capacity counts UTF-16 units without the terminator, so a buffer has room for
 * one unit more than its capacity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ScriptTestSupport.h"
#include "base/GlobalAllocator.h"
#include "script/machine/WideString.h"

namespace {

using ScriptWideString = ScriptRuntimeTest;

TEST_F(ScriptWideString, BuffersComeFromTheScriptHeap) {
  auto* s = new QVTWideString(u"hello");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetLength(), 5u);
  EXPECT_EQ(s->GetCapacity(), 8u);
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), s), int64_t(sizeof(QVTWideString)));
    // Capacity 8 and the terminator make 9 units of two bytes, so 18.
    EXPECT_GE(HeapGetLength(GetScriptHeap(), s->GetBuffer()), 18);
  }
  // Growth goes through the script heap's reallocation and keeps the text.
  for (int i = 0; i < 200; ++i) *s += u'x';
  EXPECT_EQ(s->GetLength(), 205u);
  EXPECT_EQ(Units(*s).substr(0, 6), u"hellox");
  EXPECT_EQ(s->GetBuffer()[205], 0);
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), s->GetBuffer()), int64_t(s->GetCapacity() + 1) * 2);
  }
  delete s;
}

TEST_F(ScriptWideString, ClassRecordDoesNotAnswerForTheBaseString) {
  // The record knows QVTWideString and UVOObject but not EWideString, so a cast by that name gives
  // null.
  QVTWideString s(u"x");
  EXPECT_STREQ(s.GetClassName(), "QVTWideString");
  EXPECT_TRUE(s.IsKindOf("QVTWideString"));
  EXPECT_TRUE(s.IsKindOf("UVOObject"));
  EXPECT_FALSE(s.IsKindOf("EWideString"));
  EXPECT_EQ(s.DynamicCast("QVTWideString"), &s);
  EXPECT_EQ(s.DynamicCast("EWideString"), nullptr);
}

TEST_F(ScriptWideString, ConstructorsAndAssignments) {
  QVTWideString none(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(none.GetBuffer(), nullptr);

  // Unlike a null wide text, which leaves no buffer, a null narrow text gives an empty, terminated
  // one.
  QVTWideString nullAnsi(static_cast<const char*>(nullptr), -1);
  ASSERT_NE(nullAnsi.GetBuffer(), nullptr);
  EXPECT_EQ(nullAnsi.GetLength(), 0u);
  EXPECT_EQ(nullAnsi.GetCapacity(), 1u);
  EXPECT_EQ(nullAnsi.GetBuffer()[0], 0);

  QVTWideString ansi("あいう", -1);  // Shift-JIS in, UTF-16 out; the terminator not counted
  EXPECT_EQ(Units(ansi), u"あいう");
  EXPECT_EQ(ansi.GetCapacity(), 5u);
  QVTWideString part("abcdef", 3);
  EXPECT_EQ(Units(part), u"abc");

  QVTWideString copy(ansi);
  EXPECT_EQ(Units(copy), u"あいう");
  EXPECT_EQ(copy.GetCapacity(), ansi.GetCapacity());
  const QVTWideString empty;
  QVTWideString emptyCopy(empty);
  EXPECT_NE(emptyCopy.GetBuffer(), nullptr);  // always allocated, even for capacity 0

  QVTWideString assigned;
  assigned = "テスト";
  EXPECT_EQ(Units(assigned), u"テスト");
  EXPECT_EQ(assigned.GetCapacity(), 5u);
  assigned = static_cast<const char*>(nullptr);
  EXPECT_EQ(assigned.GetLength(), 0u);
  EXPECT_EQ(assigned.GetCapacity(), 1u);

  QVTWideString target(u"old text");
  target = copy;
  EXPECT_EQ(Units(target), u"あいう");
  // Assigning a string to itself must not lose the buffer it is about to copy from.
  target = target;
  EXPECT_EQ(Units(target), u"あいう");
}

TEST_F(ScriptWideString, NumberTexts) {
  struct IntCase {
    int32_t value, width;
    const char16_t* text;
  };
  // A positive width is exact: the sign counts in it, zeros fill it up and surplus leading digits
  // are cut, so -5 in 3 gives -05 and 123 in 2 gives 23. Zero or a negative width gives the whole
  // number.
  const IntCase ints[] = {{-5, 3, u"-05"},  {123, 2, u"23"}, {0, 0, u"0"}, {-2147483647 - 1, 0, u"-2147483648"},
                          {42, 5, u"00042"}, {7, -3, u"7"}};
  for (const IntCase& c : ints) {
    QVTWideString s(c.value, c.width);
    EXPECT_EQ(Units(s), std::u16string(c.text)) << c.value << " " << c.width;
    EXPECT_GE(s.GetCapacity(), uint32_t(c.width > 16 ? c.width : 16));
  }
  QVTWideString wide(-12, 70);
  EXPECT_EQ(wide.GetLength(), 70u);
  // One sign, 67 zeros and two digits fill the width of 70.
  EXPECT_EQ(Units(wide), u"-" + std::u16string(67, u'0') + u"12");

  EXPECT_EQ(Units(QVTWideString(0xBEEFu, 0)), u"BEEF");
  EXPECT_EQ(Units(QVTWideString(0xABu, 4)), u"00AB");
  EXPECT_EQ(Units(QVTWideString(0x12345u, 2)), u"45");

  struct RealCase {
    double value;
    int32_t decimals;
    const char16_t* text;
  };
  // Decimals of 0 means as many as the value needs, with the point kept even when none remain, so
  // 2.0 gives "2."; 3 decimals pad 0.1 to 0.100. Not-a-number gives 0.0.
  const RealCase reals[] = {
      {1.25, 0, u"1.25"},       {2.0, 0, u"2."},  {0.1, 3, u"0.100"},  {-0.5, 0, u"-0.5"},
      {0.0, 0, u"0."},          {0.9999999999, 0, u"1."},  // a carry out of the decimals
      {std::numeric_limits<double>::quiet_NaN(), 0, u"0.0"},
      {1e30, 0, u"1000000000000000019884624838656."},  // too big for 64-bit scaling: its exact digits
  };
  for (const RealCase& c : reals) {
    QVTWideString s(c.value, c.decimals);
    EXPECT_EQ(Units(s), std::u16string(c.text)) << c.value;
    EXPECT_GE(s.GetCapacity(), 32u);
  }
}

TEST_F(ScriptWideString, ReserveBufferAndSetLength) {
  QVTWideString s;
  char16_t* b = s.ReserveBuffer(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(s.GetCapacity(), 5u);
  b[0] = u'a';
  b[1] = u'b';
  b[2] = 0;
  // -1 takes the length from the terminator, so the zero at b[2] must be written first.
  s.SetLength(-1);
  EXPECT_EQ(Units(s), u"ab");
  s.SetLength(1);
  EXPECT_EQ(Units(s), u"a");
  // An explicit length never passes the buffer.
  s.SetLength(1000);
  EXPECT_EQ(s.GetLength(), s.GetCapacity());
  EXPECT_EQ(s.GetBuffer()[s.GetLength()], 0);
  // Reserving keeps the text.
  s.SetLength(1);
  s.ReserveBuffer(40);
  EXPECT_EQ(Units(s), u"a");
  EXPECT_EQ(s.GetCapacity(), 41u);
}

}  // namespace

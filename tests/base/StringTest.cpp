/*
 * Pins down how EString, EWideString and the free comparison functions behave at their edges: the
 * resulting text, length, capacity and buffer, the allocations asked for, lengths near the 32-bit
 * limit, sources inside the string's own buffer, class names and comparison results. Much of it is
 * tables whose rows pair an operation with its exact outcome, run by a loop below the table. The
 * recording strings log the capacities passed to AllocString and can be told to refuse, which
 * shows both when an operation allocates and what it leaves behind on failure. The comparison
 * tables expect exact values and not just signs, so a change in signedness or case folding shows
 * up.
 */
#include "base/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "StringTestSupport.h"

namespace {

// ---- construction and growth --------------------------------------------------------------------

struct NarrowShapeCase {
  const char* name;
  // Building the string on demand keeps extra copies out of the result. A copy of a string without
  // buffer gets one, so copying would turn a {0, 0, false} shape into {0, 0, true}.
  std::function<EString()> make;
  // A std::string carries its own length, so the row with "a\0b" is compared over all three bytes
  // instead of stopping at the zero.
  std::string text;
  // Length, capacity and whether a buffer exists. The last is separate because capacity 0 occurs
  // both with and without a buffer.
  Shape shape;
};

TEST(EString, ConstructorsAndOperationsLeaveTheirCapacities) {
  // Where no other rule applies, the capacity is length + length / 2 + 1: 3 gives 5, 5 gives 8, 6
  // gives 10. A single character gets 15. Integer texts get 16 or the width if that is larger, and
  // fixed-point texts 32, or 43 for the 42 characters of 1e40. Copies and string assignment take
  // over the source's capacity, so assigning can shrink the target. An empty piece or a count of 0
  // gives a string without buffer, while the literal "" allocates one.
  const NarrowShapeCase cases[] = {
      {"empty", [] { return EString(); }, "", {0, 0, false}},
      {"null text", [] { return EString(static_cast<const char*>(nullptr)); }, "", {0, 0, false}},
      {"empty text allocates", [] { return EString(""); }, "", {0, 1, true}},
      {"text", [] { return EString("abcde"); }, "abcde", {5, 8, true}},
      {"measured count", [] { return EString("abcde", -1); }, "abcde", {5, 8, true}},
      {"count 0", [] { return EString("abc", 0); }, "", {0, 0, false}},
      {"count", [] { return EString("abcdef", 3); }, "abc", {3, 5, true}},
      {"count keeps zero bytes", [] { return EString("a\0b", 3); }, std::string("a\0b", 3), {3, 5, true}},
      {"copy keeps the capacity", [] { EString a('x'); return EString(a); }, "x", {1, 15, true}},
      {"copy of an empty string allocates", [] { EString a; return EString(a); }, "", {0, 0, true}},
      {"one character", [] { return EString('x'); }, "x", {1, 15, true}},
      {"decimal", [] { return EString(int32_t(-5), 4); }, "-005", {4, 16, true}},
      {"decimal wider than 16", [] { return EString(int32_t(7), 20); }, "00000000000000000007", {20, 20, true}},
      {"hexadecimal", [] { return EString(255u, 4); }, "00FF", {4, 16, true}},
      {"fixed point", [] { return EString(2.5, 0); }, "2.5", {3, 32, true}},
      {"fixed point past 31 characters", [] { return EString(1e40, 0); },
       "10000000000000000303786028427003666890752.", {42, 43, true}},
      // Assignment.
      {"string assignment takes the source's capacity",
       [] { EString a("x"); EString b('y'); a = b; return a; }, "y", {1, 15, true}},
      {"string assignment may shrink",
       [] { EString a("abcdefgh"); EString b("z"); a = b; return a; }, "z", {1, 2, true}},
      {"empty source keeps the buffer",
       [] { EString a("abc"); EString b; a = b; return a; }, "", {0, 5, true}},
      {"text assignment", [] { EString a('x'); a = "hello"; return a; }, "hello", {5, 8, true}},
      {"null text empties", [] { EString a("abc"); a = static_cast<const char*>(nullptr); return a; },
       "", {0, 1, true}},
      {"null text on an empty string allocates nothing",
       [] { EString a; a = static_cast<const char*>(nullptr); return a; }, "", {0, 0, false}},
      // Appending grows only when the new length reaches the capacity.
      {"append within the capacity", [] { EString a("abc"); a += EString("d"); return a; }, "abcd", {4, 5, true}},
      {"append reaching the capacity", [] { EString a("abc"); a += EString("de"); return a; },
       "abcde", {5, 8, true}},
      {"append to a string without buffer", [] { EString a; a += EString("ab"); return a; }, "ab", {2, 4, true}},
      {"append nothing", [] { EString a; a += EString(); return a; }, "", {0, 0, false}},
      {"append an empty string", [] { EString a("abc"); a += EString(); return a; }, "abc", {3, 5, true}},
      {"string plus string", [] { return EString("abc") + EString("de"); }, "abcde", {5, 8, true}},
      {"string plus text", [] { return EString("abc") + "d"; }, "abcd", {4, 5, true}},
      {"text plus string", [] { return "ab" + EString("c"); }, "abc", {3, 4, true}},
      {"empty plus string", [] { return EString() + EString("ab"); }, "ab", {2, 4, true}},
      // Pieces.
      {"Left 0", [] { return EString("abcdef").Left(0); }, "", {0, 0, false}},
      {"Left", [] { return EString("abcdef").Left(2); }, "ab", {2, 4, true}},
      {"Left past the end", [] { return EString("abcdef").Left(100); }, "abcdef", {6, 10, true}},
      {"Left -1", [] { return EString("abcdef").Left(uint32_t(-1)); }, "abcdef", {6, 10, true}},
      {"Left of no buffer", [] { return EString().Left(3); }, "", {0, 0, false}},
      {"Right 0", [] { return EString("abcdef").Right(0); }, "", {0, 0, false}},
      {"Right", [] { return EString("abcdef").Right(2); }, "ef", {2, 4, true}},
      {"Right past the start", [] { return EString("abc").Right(9); }, "abc", {3, 5, true}},
      {"Middle to the end", [] { return EString("abcdef").Middle(2); }, "cdef", {4, 7, true}},
      {"Middle with count", [] { return EString("abcdef").Middle(1, 2); }, "bc", {2, 4, true}},
      {"Middle cut at the end", [] { return EString("abcdef").Middle(4, 100); }, "ef", {2, 4, true}},
      {"Middle at the end", [] { return EString("abcdef").Middle(6); }, "", {0, 0, false}},
      {"Middle past the end", [] { return EString("abcdef").Middle(10, 2); }, "", {0, 0, false}},
  };
  for (const auto& c : cases) {
    EString s = c.make();
    EXPECT_EQ(Text(s), c.text) << c.name;
    EXPECT_EQ(ShapeOf(s), c.shape) << c.name;
    // A string without buffer returns null here and has no terminator to check.
    if (s.GetBuffer() != nullptr) {
      // The terminator is not counted in the capacity: the width-20 row has length 20 and capacity
      // 20, and the zero is still read at index 20. Code that sizes a buffer must leave room for
      // one unit more than the capacity.
      EXPECT_EQ(s.GetBuffer()[s.GetLength()], 0) << c.name;
    }
  }
}

struct WideShapeCase {
  const char* name;
  std::function<EWideString()> make;
  std::u16string text;
  Shape shape;
};

TEST(EWideString, ConstructorsAndOperationsLeaveTheirCapacities) {
  // The capacities follow the narrow rules except for number texts, which get the grown capacity
  // of their own length instead of a fixed minimum. The text -005 has capacity 4 + 2 + 1 = 7 here
  // against 16 in the narrow table, and 100 digits give 151.
  const WideShapeCase cases[] = {
      {"empty", [] { return EWideString(); }, u"", {0, 0, false}},
      {"null text", [] { return EWideString(static_cast<const char16_t*>(nullptr)); }, u"", {0, 0, false}},
      {"empty text", [] { return EWideString(u""); }, u"", {0, 1, true}},
      {"text", [] { return EWideString(u"abcde"); }, u"abcde", {5, 8, true}},
      {"count", [] { return EWideString(u"abcdef", 3); }, u"abc", {3, 5, true}},
      {"count 0", [] { return EWideString(u"abc", 0); }, u"", {0, 0, false}},
      {"measured count", [] { return EWideString(u"ab", -1); }, u"ab", {2, 4, true}},
      {"copy", [] { EWideString a(u'x'); return EWideString(a); }, u"x", {1, 15, true}},
      {"one unit", [] { return EWideString(u'x'); }, u"x", {1, 15, true}},
      {"decimal", [] { return EWideString(int32_t(-5), 4); }, u"-005", {4, 7, true}},
      {"hexadecimal", [] { return EWideString(255u, 0); }, u"FF", {2, 4, true}},
      {"fixed point", [] { return EWideString(2.5, 0); }, u"2.5", {3, 5, true}},
      {"wide field", [] { return EWideString(int32_t(42), 100); }, std::u16string(98, u'0') + u"42",
       {100, 151, true}},
      {"unit assignment", [] { EWideString a(u"abcdef"); a = u'z'; return a; }, u"z", {1, 15, true}},
      {"text assignment", [] { EWideString a; a = u"hello"; return a; }, u"hello", {5, 8, true}},
      {"null text empties",
       [] { EWideString a(u"abc"); a = static_cast<const char16_t*>(nullptr); return a; }, u"", {0, 1, true}},
      {"string assignment", [] { EWideString a; EWideString b(u'q'); a = b; return a; }, u"q", {1, 15, true}},
      {"AppendText", [] { EWideString a(u"abc"); a.AppendText(u"de"); return a; }, u"abcde", {5, 8, true}},
      {"append a unit", [] { EWideString a(u"abc"); a += u'd'; return a; }, u"abcd", {4, 5, true}},
      {"append a string", [] { EWideString a(u"ab"); a += EWideString(u"cd"); return a; }, u"abcd", {4, 7, true}},
      {"string plus text", [] { return EWideString(u"abc") + u"de"; }, u"abcde", {5, 8, true}},
      {"text plus string", [] { return u"ab" + EWideString(u"c"); }, u"abc", {3, 4, true}},
      {"Left", [] { return EWideString(u"abcdef").Left(2); }, u"ab", {2, 4, true}},
      {"Right 0", [] { return EWideString(u"abcdef").Right(0); }, u"", {0, 0, false}},
      {"Middle", [] { return EWideString(u"abcdef").Middle(2); }, u"cdef", {4, 7, true}},
      {"Middle past the end", [] { return EWideString(u"abcdef").Middle(10); }, u"", {0, 0, false}},
  };
  for (const auto& c : cases) {
    EWideString s = c.make();
    EXPECT_EQ(Text(s), c.text) << c.name;
    EXPECT_EQ(ShapeOf(s), c.shape) << c.name;
    if (s.GetBuffer() != nullptr) {
      EXPECT_EQ(s.GetBuffer()[s.GetLength()], 0) << c.name;
    }
  }
}

// Derived strings keep their buffers elsewhere, so which operations go through AllocString, and with
// what capacity, is part of the contract.
TEST(EString, AssignmentsAndGrowthAllocateThroughAllocString) {
  struct Case {
    const char* name;
    std::function<void(RecordingString&)> run;
    std::vector<uint32_t> requests;
  };
  // Each list holds the capacities requested, in order. Text assignment requests a block even when
  // the old one would do, as the two 7s for two four-letter texts show, but assigning the string's
  // own buffer or the string itself adds nothing to the first 5. In the append row, length 4 stays
  // below capacity 5 and length 5 reaches it, so only the second append asks, for 8. Asking for
  // file-name parts allocates 16 even on a string without buffer.
  const Case cases[] = {
      {"text assignment", [](RecordingString& s) { s = "abcd"; }, {7}},
      {"every text assignment reallocates", [](RecordingString& s) { s = "abcd"; s = "wxyz"; }, {7, 7}},
      {"string assignment asks for the source's capacity", [](RecordingString& s) { s = EString('x'); }, {15}},
      {"empty source", [](RecordingString& s) { s = EString(); }, {}},
      {"null on an empty string", [](RecordingString& s) { s = static_cast<const char*>(nullptr); }, {}},
      {"null on a text", [](RecordingString& s) { s = "ab"; s = static_cast<const char*>(nullptr); }, {4, 1}},
      {"own buffer", [](RecordingString& s) { s = "abc"; s = s.GetBuffer(); }, {5}},
      {"self-assignment", [](RecordingString& s) { s = "abc"; s = static_cast<EString&>(s); }, {5}},
      {"append grows when the length reaches the capacity",
       [](RecordingString& s) { s = "abc"; s += EString("d"); s += EString("e"); }, {5, 8}},
      {"file-name parts of a string without buffer", [](RecordingString& s) { s.GetFileName(); }, {16}},
  };
  for (const auto& c : cases) {
    // A fresh string for each row, so that the log holds that row's requests alone.
    RecordingString s;
    c.run(s);
    EXPECT_EQ(s.requests, c.requests) << c.name;
  }

  RecordingWideString w;
  w = u'x';
  w += u'y';
  w.AppendText(u"z");
  w.AppendText(u"abcdefghijklm");
  EXPECT_EQ(Text(w), u"xyzabcdefghijklm");
  // The single unit asks for 15. Lengths 2 and 3 fit in that, and the last append makes 16, which
  // asks for 16 + 8 + 1 = 25.
  EXPECT_EQ(w.requests, (std::vector<uint32_t>{15, 25}));
}

TEST(EString, RefusedAllocationLeavesTheStringAsItWas) {
  // Each operation needs a new block for a string of length 3 and capacity 5: a text of 18
  // characters, a source with capacity 15, and an append that brings the length to 8. The old
  // buffer may therefore be given up only after the new one has been obtained.
  const std::function<void(RecordingString&)> operations[] = {
      [](RecordingString& s) { s = "a much longer text"; },
      [](RecordingString& s) { s = EString('x'); },
      [](RecordingString& s) { s += EString("defgh"); },
  };
  for (const auto& operation : operations) {
    RecordingString s("abc");
    // Refusal is switched on after construction, so the string already owns the "abc" that has to
    // survive.
    s.refuse = true;
    operation(s);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(ShapeOf(s), (Shape{3, 5, true}));
  }

  RecordingWideString w(u"abc");
  w.refuse = true;
  w = u'x';
  w.AppendText(u"defgh");
  w = u"other";
  EXPECT_EQ(Text(w), u"abc");

  // The file-name parts still answer a valid empty text.
  RecordingString none;
  // With no buffer and no way to get one, the parts must still point at a terminated empty text,
  // because callers read the result without a null check.
  none.refuse = true;
  ASSERT_NE(none.GetFileName(), nullptr);
  EXPECT_STREQ(none.GetFileName(), "");
  EXPECT_STREQ(none.GetFileExtension(), "");
  EXPECT_EQ(Text(none.GetFileDirectory()), "");
  RecordingWideString noneWide;
  noneWide.refuse = true;
  ASSERT_NE(noneWide.GetFileNamePart(), nullptr);
  EXPECT_EQ(noneWide.GetFileNamePart()[0], 0);
}

// A string whose length sits at the 32-bit limit: appending must fail without wrapping.
class NearLimitString : public EString {
 public:
  // The real buffer is the small one made for "abc"; only the two counters claim the limit.
  // Nothing may read or write by these counters, which is why AllocString has to refuse.
  NearLimitString() : EString("abc") {
    length_ = 0xFFFFFFFEu;
    capacity_ = 0xFFFFFFFEu;
  }
  // Puts back the counters that match the real buffer. This body runs before the base destructor,
  // which then sees a consistent string.
  ~NearLimitString() override {
    length_ = 3;
    capacity_ = 5;
  }
  // Logs the request and fails, so no block of nearly 4 GB is attempted and the append stops
  // before copying.
  bool AllocString(uint32_t capacity) override {
    requests.push_back(capacity);
    return false;
  }
  std::vector<uint32_t> requests;
};

TEST(EString, LengthsPastThirtyTwoBitsFailWithoutWrapping) {
  struct Case {
    uint32_t n;
    uint32_t capacity;
  };
  // The rule is n + n / 2 + 1, held at 0xFFFFFFFF. For 0xAAAAAAA9 the sum is 0xFFFFFFFE and still
  // fits; one more gives 0x100000000, which would wrap to 0 without the limit.
  const Case grown[] = {{0, 1}, {1, 2}, {2, 4}, {10, 16}, {0xAAAAAAA9u, 0xFFFFFFFEu},
                        {0xAAAAAAAAu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : grown) EXPECT_EQ(EString::GrownCapacity(c.n), c.capacity) << c.n;

  NearLimitString s;
  s += EString("xy");  // 0xFFFFFFFE + 2 does not fit: refused before any allocation
  EXPECT_TRUE(s.requests.empty());
  s += EString("x");  // 0xFFFFFFFF fits; the capacity is held at the limit
  EXPECT_EQ(s.requests, std::vector<uint32_t>{0xFFFFFFFFu});
  // The refused append has left the length alone.
  EXPECT_EQ(s.GetLength(), 0xFFFFFFFEu);

  // Three characters times 0x7FFFFFFF is 0x17FFFFFFD, which does not fit in 32 bits. In the next
  // line the count taken as unsigned is 0x80000000, and twice that would wrap to 0. Both must give
  // a string without buffer instead of a short block.
  EXPECT_EQ(ShapeOf(EString("abc").Repeat(0x7FFFFFFF)), (Shape{0, 0, false}));
  EXPECT_EQ(ShapeOf(EString("ab").Repeat(INT32_MIN)), (Shape{0, 0, false}));
}

// Texts that lie in the string's own buffer survive the reallocation they cause.
TEST(EString, OwnTextAsSourceSurvivesReallocation) {
  EString a("hello world");
  // The source starts 6 characters into the buffer being replaced, so the old block has to stay
  // alive until "world" has been copied out of it.
  a = a.GetBuffer() + 6;
  EXPECT_EQ(Text(a), "world");

  EString b("abcdefghijklmnopqrstuvwxyz");  // capacity 40; the tail lies past the new capacity 10
  b = b.GetBuffer() + 20;
  EXPECT_EQ(Text(b), "uvwxyz");
  EXPECT_EQ(ShapeOf(b), (Shape{6, 10, true}));

  EString c("abcd");
  // Source and target are the same object, so its length and buffer change during the append. The
  // number of characters to copy has to be the length from before: 4 here, then 8.
  c += c;
  c += c;
  EXPECT_EQ(Text(c), "abcdabcdabcdabcd");

  EWideString w(u"abcd");
  // Appends "bcd" from the string's own buffer: 4 + 3 = 7 reaches the capacity of 7 and forces a
  // reallocation while the source is still needed. Doubling gives 14 units, and offset 7 is the
  // start of the second half.
  w.AppendText(w.GetBuffer() + 1);
  w += w;
  EXPECT_EQ(Text(w), u"abcdbcdabcdbcd");
  w = w.GetBuffer() + 7;
  EXPECT_EQ(Text(w), u"abcdbcd");
}

TEST(EString, ClassNames) {
  EString narrow;
  EWideString wide;
  EStringBase<char> base;
  EXPECT_STREQ(narrow.GetClassName(), "EString");
  EXPECT_STREQ(wide.GetClassName(), "EWideString");
  // The base template has no class name of its own and reports that of UVOObject.
  EXPECT_STREQ(base.GetClassName(), "UVOObject");
  EXPECT_EQ(narrow.IsKindOf("EString"), 1);
  EXPECT_EQ(narrow.IsKindOf("UVOObject"), 1);
  EXPECT_EQ(narrow.IsKindOf("EWideString"), 0);
  EXPECT_EQ(wide.DynamicCast("EWideString"), &wide);
  EXPECT_EQ(wide.DynamicCast("UVOObject"), static_cast<UVOObject*>(&wide));
  EXPECT_EQ(wide.DynamicCast("EString"), nullptr);
}

// ---- comparison ---------------------------------------------------------------------------------

TEST(EString, CompareOrdersSignedBytesBoundedByTheStringLength) {
  struct Case {
    EString s;
    const char* text;
    int32_t result;
  };
  // The result is the difference of the first units that differ, with the end of either side
  // counting as 0, so "ab" against "abc" gives -'c'. Null counts as an empty text. Bytes are
  // signed: 0x82 is -126, and -126 - 97 = -223 sorts it before 'a'.
  const Case cases[] = {
      {EString(), nullptr, 0},
      {EString(), "", 0},
      {EString(""), "", 0},
      {EString(), "b", -'b'},
      {EString("abc"), nullptr, 'a'},
      {EString("abc"), "abc", 0},
      {EString("abc"), "abd", -1},
      {EString("abc"), "ab", 'c'},
      {EString("ab"), "abc", -'c'},
      {EString("B"), "a", 'B' - 'a'},
      {EString("\x82\xA0"), "a", int8_t(0x82) - 'a'},  // bytes from 0x80 sort before ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.Compare(c.text), c.result) << Text(c.s) << " vs " << (c.text ? c.text : "null");
  }
}

TEST(EString, CompareNoCaseFoldsAsciiLetters) {
  struct Case {
    EString s;
    const char* text;
    int32_t result;
  };
  // A string without buffer gives -1 against a non-empty text, while one with an empty buffer
  // gives the difference -'x'. When the text is longer its next character is reported unfolded, as
  // -'c', but the string's own surplus character is folded, as 'C'. Folding to upper case makes
  // '[' against 'a' 91 - 65 = 26; lower case would make it -6. Bytes are unsigned here, unlike in
  // Compare.
  const Case cases[] = {
      {EString(), "x", -1},
      {EString(), nullptr, 0},
      {EString(), "", 0},
      {EString(""), "x", -'x'},
      {EString("abc"), "ABC", 0},
      {EString("abc"), "ABD", -1},
      {EString("ABC"), "abd", -1},
      {EString("abc"), "ab", 'C'},
      {EString("ab"), "abc", -'c'},
      {EString("["), "a", '[' - 'A'},       // folding to upper case puts [ after the letters
      {EString("\x82\xA0"), "a", 0x82 - 'A'},  // unsigned bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.CompareNoCase(c.text), c.result) << Text(c.s) << " vs " << (c.text ? c.text : "null");
  }
}

TEST(EWideString, CompareOrdersUnsignedUnits) {
  struct Case {
    EWideString s;
    const char16_t* text;
    int32_t result;
  };
  // Units are unsigned, so U+FF21 against 'a' gives 65313 - 97 = 65216. Read as a signed 16-bit
  // value it would come out negative.
  const Case cases[] = {
      {EWideString(), nullptr, 0},
      {EWideString(), u"b", -'b'},
      {EWideString(u"abc"), nullptr, 'a'},
      {EWideString(u"abc"), u"abc", 0},
      {EWideString(u"abc"), u"ab", 'c'},
      {EWideString(u"ab"), u"abc", -'c'},
      {EWideString(u"B"), u"a", 'B' - 'a'},
      {EWideString(u"\uFF21"), u"a", 0xFF21 - 'a'},
  };
  for (const auto& c : cases) EXPECT_EQ(c.s.Compare(c.text), c.result);
}

// A string holding a zero unit compared with a text that ends there: the text's end decides, and
// nothing past its terminator is read.
TEST(EString, CompareStopsAtTheTextsEnd) {
  // The array has exactly two elements, so a read at index 2 would leave the allocation, where a
  // memory checker can notice it. At index 1 both sides hold 0, and the loop must stop there even
  // though the string still has a unit left.
  std::unique_ptr<char[]> text(new char[2]{'a', 0});
  EString narrow("a\0b", 3);
  EXPECT_GT(narrow.Compare(text.get()), 0);
  EXPECT_GT(narrow.CompareNoCase(text.get()), 0);
  std::unique_ptr<char16_t[]> wideText(new char16_t[2]{u'a', 0});
  EWideString wide(u"a\0b", 3);
  EXPECT_GT(wide.Compare(wideText.get()), 0);
}

TEST(CompareText, NoCaseAndWideFormsFollowTheSameRule) {
  struct Case {
    const char* a;
    const char* b;
    int32_t exact;
    int32_t noCase;
  };
  // One side null against a non-empty text gives plain -1 or 1, not a difference, and null equals
  // the empty text. Bytes are unsigned in both forms, unlike in EString::Compare. The case-blind
  // form folds a surplus character on either side: "ab" against "abc" gives -'C', where
  // EString::CompareNoCase gives -'c'.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},
      {nullptr, "", 0, 0},
      {"", nullptr, 0, 0},
      {nullptr, "a", -1, -1},
      {"a", nullptr, 1, 1},
      {"abc", "abc", 0, 0},
      {"abc", "ABC", 'a' - 'A', 0},
      {"abc", "abd", -1, -1},
      {"ab", "abc", -'c', -'C'},
      {"abc", "AB", 'a' - 'A', 'C'},
      {"[", "a", '[' - 'a', '[' - 'A'},
      {"\xE0", "a", 0xE0 - 'a', 0xE0 - 'A'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "null") + " vs " + (c.b ? c.b : "null"));
    EXPECT_EQ(CompareText(c.a, c.b), c.exact);
    EXPECT_EQ(CompareTextNoCase(c.a, c.b), c.noCase);
    // The wide forms on the same texts widened.
    std::u16string a16, b16;
    // The cast through uint8_t keeps 0xE0 as 0x00E0. Widening a signed char directly would give
    // 0xFFE0 and a different result.
    if (c.a) for (const char* p = c.a; *p; ++p) a16 += char16_t(uint8_t(*p));
    if (c.b) for (const char* p = c.b; *p; ++p) b16 += char16_t(uint8_t(*p));
    // Null has to be passed on as null, since c_str() of the empty a16 or b16 would turn the -1
    // and 1 rows into differences.
    EXPECT_EQ(CompareWideText(c.a ? a16.c_str() : nullptr, c.b ? b16.c_str() : nullptr), c.exact);
    EXPECT_EQ(CompareWideTextNoCase(c.a ? a16.c_str() : nullptr, c.b ? b16.c_str() : nullptr), c.noCase);
  }
  EXPECT_GT(CompareWideText(u"\uFFFF", u"a"), 0);  // units are unsigned
}

}  // namespace

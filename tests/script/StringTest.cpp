/*
 * Checks the script String type: operators, comparison, assignment, member functions, saving and
 * loading, the dump text and the plug-in function table. Most tests run a table of cases on a
 * fresh String, then look at the error, the result object and the text left behind. Results travel
 * in two ways: logical operators leave an Integer to be fetched with TakeReplacement, while member
 * functions return an object through Call's last argument. Ownership matters throughout, because
 * operands and results are heap objects that either the callee or the test has to free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Array.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"

namespace {

using String = MachineTest;

// The cast is unchecked, so the caller must pass a String. The length comes from the object and
// not from a terminator, so zero units inside the text are kept; a String without a buffer is read
// as empty.
std::u16string U(const QVTObject* s) {
  const QVTWideString& t = static_cast<const QVTString*>(s)->text;
  return std::u16string(t.GetBuffer() ? t.GetBuffer() : u"", t.GetLength());
}

// Only kind 'i' uses the number and only 's' the text; 'r' always gives 2.5, and any other kind
// gives null to play the missing operand.
QVTObject* Operand(char kind, int32_t number, const char16_t* text) {
  switch (kind) {
    case 'i': return new QVTInteger(number);
    case 'r': return new QVTReal(2.5);
    case 's': return new QVTString(text);
    default: return nullptr;
  }
}

// Multiplying by a negative count reverses the text before repeating it: "abc" times -2 is "cba"
// twice, "cbacba". Logical codes leave the text alone and treat a non-empty String or a non-zero
// Integer as true, so "a" and 5 give -1 while "" and 5 give 0.
TEST_F(String, Operators) {
  struct Case {
    const char16_t* left;
    int32_t code;
    char kind;  // i Integer, r Real, s String, n none
    int32_t number;
    const char16_t* text;
    const char* error;
    const char16_t* result;  // the text afterwards
    int32_t truth;           // the replacement Integer for the logical codes, else 1
  } cases[] = {
      {u"abc", qvtOperatorAdd, 's', 0, u"de", nullptr, u"abcde", 1},
      {u"", qvtOperatorAdd, 's', 0, u"", nullptr, u"", 1},
      {u"abc", qvtOperatorAdd, 'i', 1, nullptr, "定義されていない String 型の演算です。", u"abc", 1},
      {u"abc", qvtOperatorMultiply, 'i', 3, nullptr, nullptr, u"abcabcabc", 1},
      {u"abc", qvtOperatorMultiply, 'i', -2, nullptr, nullptr, u"cbacba", 1},
      {u"abc", qvtOperatorMultiply, 'i', 0, nullptr, nullptr, u"", 1},
      {u"abc", qvtOperatorMultiply, 's', 0, u"x", "定義されていない String 型の演算です。", u"abc", 1},
      {u"abc", qvtOperatorAdd, 'r', 0, nullptr, "定義されていない String 型の演算です。", u"abc", 1},
      {u"abc", qvtOperatorAdd, 'n', 0, nullptr, "代入元オブジェクトが存在しません。", u"abc", 1},
      {u"abc", qvtOperatorLogicalAnd, 's', 0, u"", nullptr, u"abc", 0},
      {u"abc", qvtOperatorLogicalOr, 's', 0, u"", nullptr, u"abc", -1},
      {u"", qvtOperatorLogicalAnd, 'i', 5, nullptr, nullptr, u"", 0},
      {u"a", qvtOperatorLogicalAnd, 'i', 5, nullptr, nullptr, u"a", -1},
      {u"", qvtOperatorLogicalOr, 'i', 0, nullptr, nullptr, u"", 0},
  };
  for (const Case& c : cases) {
    QVTString left(c.left);
    QVTObject* operand = Operand(c.kind, c.number, c.text);
    const char* error = left.Operate(ctx, c.code, operand);
    EXPECT_EQ(Text(error), Text(c.error)) << int(c.code);
    // A successful Operate has taken over the operand; after an error it still belongs to the
    // caller and must be freed here. For kind 'n' it is null, which delete accepts.
    if (error != nullptr) delete operand;
    EXPECT_EQ(U(&left), std::u16string(c.result));
    QVTObject* replacement = left.TakeReplacement();
    // 1 can serve as the mark for "no replacement" because the logical codes yield just 0 or -1.
    if (c.truth == 1) {
      EXPECT_EQ(replacement, nullptr);
    } else {
      ASSERT_NE(replacement, nullptr);
      EXPECT_EQ(static_cast<QVTInteger*>(replacement)->value, c.truth);
      delete replacement;
    }
  }
  // Source and target are the same text here, so growing the target must not lose the units still
  // to be copied.
  QVTString self(u"ab");  // appending a String to itself
  ASSERT_EQ(self.Operate(ctx, qvtOperatorAdd, new DoubleReference(&self)), nullptr);
  EXPECT_EQ(U(&self), u"abab");
}

// Order goes by code units, with a prefix before the longer text: "B" (0x42) is less than "a"
// (0x61), and 0xFF01 is greater than "a". True is -1 and false is 0.
TEST_F(String, Comparisons) {
  struct Case {
    const char16_t* left;
    const char16_t* right;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {u"", u"abc", qvtCompareLess, -1},         {u"ab", u"abc", qvtCompareLess, -1},
      {u"B", u"a", qvtCompareLess, -1},          {u"abc", u"abc", qvtCompareEqual, -1},
      {u"abc", u"abd", qvtCompareEqual, 0},      {u"abc", u"abd", qvtCompareNotEqual, -1},
      {u"abc", u"ab", qvtCompareGreater, -1},    {u"abc", u"abc", qvtCompareGreaterEqual, -1},
      {u"abc", u"abc", qvtCompareLessEqual, -1}, {u"\xFF01", u"a", qvtCompareGreater, -1},
  };
  for (const Case& c : cases) {
    QVTString left(c.left), right(c.right);
    // 7 is neither truth value, so a Compare that forgot to write its result would show up.
    int32_t result = 7;
    EXPECT_EQ(left.Compare(ctx, &result, c.code, &right), nullptr);
    EXPECT_EQ(result, c.expected) << int(c.code);
  }
  QVTString left(u"a");
  QVTInteger number(1);
  int32_t result = 7;
  EXPECT_EQ(Text(left.Compare(ctx, &result, qvtCompareEqual, &number)), "定義されていない String 型の比較です。");
  EXPECT_EQ(Text(left.Compare(ctx, &result, qvtCompareEqual, nullptr)), "比較元オブジェクトが存在しません。");
  // An unknown comparison code is not reported as an error; the caller's result simply keeps its
  // earlier value, so callers cannot rely on it being set.
  EXPECT_EQ(left.Compare(ctx, &result, 6, &left), nullptr);
  EXPECT_EQ(result, 7);
}

TEST_F(String, AssignmentAndUnaryOperators) {
  struct Case {
    char kind;
    int32_t number;
    const char16_t* expected;
  } cases[] = {{'i', -12, u"-12"}, {'r', 0, u"2.5"}, {'s', 0, u"xyz"}};
  for (const Case& c : cases) {
    QVTString s(u"old");
    // Move takes over the new operand on success, so the test does not delete it. Numbers are
    // stored as their decimal text.
    ASSERT_EQ(s.Move(ctx, Operand(c.kind, c.number, u"xyz")), nullptr);
    EXPECT_EQ(U(&s), std::u16string(c.expected));
  }
  QVTString s(u"old");
  DoubleValue array(qvtObjectArray, u"Array");
  // A refused source is not taken over, which is why an object on the stack can be passed here.
  // The old text must survive both failures.
  EXPECT_EQ(Text(s.Move(ctx, &array)), "定義されていない String 型への代入操作です。");
  EXPECT_EQ(Text(s.Move(ctx, nullptr)), "代入元オブジェクトが存在しません。");
  EXPECT_EQ(U(&s), u"old");

  // Unary minus reverses the text in place, so "old" becomes "dlo"; unlike logical not, its
  // outcome is read from the String itself.
  EXPECT_EQ(s.UnaryOperate(ctx, qvtUnaryMinus), nullptr);
  EXPECT_EQ(U(&s), u"dlo");
  EXPECT_EQ(s.UnaryOperate(ctx, qvtUnaryPlus), nullptr);
  EXPECT_EQ(Text(s.UnaryOperate(ctx, qvtUnaryBitNot)), "定義されていない String 型の単項演算子です。");
  for (const char16_t* text : {u"", u"a"}) {
    QVTString t(text);
    ASSERT_EQ(t.UnaryOperate(ctx, qvtUnaryLogicalNot), nullptr);
    QVTObject* r = t.TakeReplacement();
    ASSERT_NE(r, nullptr);
    // An empty text counts as false, so its negation is -1; "a" gives 0.
    EXPECT_EQ(static_cast<QVTInteger*>(r)->value, *text ? 0 : -1);
    delete r;
  }
}

// A method's result as text: the String's text, or the Integer in decimal.
std::u16string Shown(QVTObject* r) {
  if (r == nullptr) return u"<none>";
  // Anything that is not a String is taken for an Integer without a check, so a method returning
  // another type must not be shown this way.
  if (r->header.type == qvtObjectString) return U(r);
  QVTWideString n(static_cast<QVTInteger*>(r)->value, 0);
  return std::u16string(n.GetBuffer(), n.GetLength());
}

// Indexes outside the text are harmless: Char gives 0 and SetChar changes nothing. SetChar keeps
// the low 16 bits of a number, so 0x10078 stores 0x78, "x", and takes the first unit of a String.
// A negative count for Left or Middle means the whole rest, but Middle with a negative start gives
// an empty text, even for start -2 and count 3.
TEST_F(String, Methods) {
  struct Case {
    const char16_t* self;
    const char16_t* method;
    // The argument objects are created once with the table, so a row can be called only once.
    std::initializer_list<QVTObject*> arguments;
    // Written in the form Shown produces. Methods that change the text in place, such as MakeUpper
    // and SetChar, return the Integer 0.
    const char16_t* result;
    const char16_t* after;  // the text afterwards
  } cases[] = {
      {u"abc", u"GetLength", {}, u"3", u"abc"},
      {u"abc", u"Char", {}, u"97", u"abc"},
      {u"abc", u"Char", {new QVTInteger(2)}, u"99", u"abc"},
      {u"abc", u"Char", {new QVTInteger(-1)}, u"0", u"abc"},
      {u"abc", u"Char", {new QVTInteger(3)}, u"0", u"abc"},
      {u"", u"Char", {}, u"0", u""},
      {u"abc", u"SetChar", {new QVTInteger(1), new QVTInteger(0x10078)}, u"0", u"axc"},
      {u"abc", u"SetChar", {new QVTInteger(0), new QVTString(u"zq")}, u"0", u"zbc"},
      {u"abc", u"SetChar", {new QVTInteger(3), new QVTInteger(65)}, u"0", u"abc"},
      {u"abc", u"SetChar", {new QVTInteger(-1), new QVTInteger(65)}, u"0", u"abc"},
      {u"abcdef", u"Left", {new QVTInteger(2)}, u"ab", u"abcdef"},
      {u"abcdef", u"Left", {new QVTInteger(-1)}, u"abcdef", u"abcdef"},
      {u"abcdef", u"Right", {new QVTInteger(2)}, u"ef", u"abcdef"},
      {u"abcdef", u"Right", {new QVTInteger(9)}, u"abcdef", u"abcdef"},
      {u"abcdef", u"Middle", {new QVTInteger(2)}, u"cdef", u"abcdef"},
      {u"abcdef", u"Middle", {new QVTInteger(2), new QVTInteger(3)}, u"cde", u"abcdef"},
      {u"abcdef", u"Middle", {new QVTInteger(4), new QVTInteger(9)}, u"ef", u"abcdef"},
      {u"abcdef", u"Middle", {new QVTInteger(10)}, u"", u"abcdef"},
      {u"abcdef", u"Middle", {new QVTInteger(-2), new QVTInteger(3)}, u"", u"abcdef"},
      {u"abcdef", u"Middle", {new QVTInteger(1), new QVTInteger(-5)}, u"bcdef", u"abcdef"},
      {u"aZ1\xE9z", u"MakeUpper", {}, u"0", u"AZ1\xE9Z"},
      {u"aZ1[z", u"MakeLower", {}, u"0", u"az1[z"},
      {u" \t\x01x y ", u"TrimLeft", {}, u"0", u"x y "},
      {u" x y \r\n", u"TrimRight", {}, u"0", u" x y"},
      {u"   ", u"TrimRight", {}, u"0", u""},
      {u"dir\\a.b.c", u"ParseFileDirectory", {}, u"dir\\", u"dir\\a.b.c"},
      {u"dir\\a.b.c", u"ParseFileName", {}, u"a.b.c", u"dir\\a.b.c"},
      {u"dir\\a.b.c", u"ParseFileTitle", {}, u"a", u"dir\\a.b.c"},
      {u"dir\\a.b.c", u"ParseFileExtension", {}, u"b.c", u"dir\\a.b.c"},
      {u"x.y/name", u"ParseFileExtension", {}, u"", u"x.y/name"},
      {u"name", u"ParseFileDirectory", {}, u"", u"name"},
      {u"abcbc", u"Find", {new QVTString(u"bc"), new QVTInteger(2)}, u"3", u"abcbc"},
      {u"abcbc", u"Find", {new QVTString(u"bc")}, u"1", u"abcbc"},
      {u"abcbc", u"Find", {new QVTString(u"bc"), new QVTInteger(5)}, u"-1", u"abcbc"},
      {u"abcbc", u"Find", {new QVTString(u"x")}, u"-1", u"abcbc"},
      {u"abcbc", u"Find", {new QVTString(u"")}, u"0", u"abcbc"},
      // The pattern's first unit met where the rest does not follow, and the pattern at the end.
      {u"abcbd", u"Find", {new QVTString(u"bd")}, u"3", u"abcbd"},
      {u"abcb", u"Find", {new QVTString(u"bc"), new QVTInteger(2)}, u"-1", u"abcb"},
      {u"abcbc", u"Find", {new QVTString(u"c"), new QVTInteger(4)}, u"4", u"abcbc"},
      {u"aaaa", u"Replace", {new QVTString(u"aa"), new QVTString(u"b")}, u"bb", u"aaaa"},
      {u"a-b-c", u"Replace", {new QVTString(u"-"), new QVTString(u"")}, u"abc", u"a-b-c"},
      {u"abc", u"Replace", {new QVTString(u""), new QVTString(u"x")}, u"abc", u"abc"},
  };
  // The file name rows split at the first dot after the last path separator: "a.b.c" has the title
  // "a" and the extension "b.c", and the dot in "x.y/name" does not count. Replace goes on behind
  // each match, so "aaaa" holds two "aa", not three, and an empty pattern replaces nothing.
  for (const Case& c : cases) {
    QVTString self(c.self);
    QVTObject* r = nullptr;
    EXPECT_EQ(Call(&self, c.method, c.arguments, &r), "");
    EXPECT_EQ(Shown(r), std::u16string(c.result));
    EXPECT_EQ(U(&self), std::u16string(c.after));
    delete r;
  }
}

// A null argument still counts as given: SetChar with 0 and null passes the count check and fails
// later with its own message.
TEST_F(String, MethodErrors) {
  QVTString self(u"abc");
  QVTObject* r = nullptr;
  struct Case {
    const char16_t* method;
    std::initializer_list<QVTObject*> arguments;
    bool countError;  // the argument counter's text
    const char* error;
  } cases[] = {
      {u"GetLength", {new QVTInteger(1)}, true, nullptr},
      {u"Left", {}, true, nullptr},
      {u"SetChar", {new QVTInteger(0)}, true, nullptr},
      {u"SetChar", {new QVTInteger(0), nullptr}, false, "引数が指定されていません。"},
      {u"SetChar", {new QVTInteger(0), new QVTReal(1.0)}, false, "2 番目の引数が整数型でも文字列型でもありません。"},
      {u"Replace", {new QVTString(u"a")}, true, nullptr},
      {u"Nothing", {}, false, "定義されていないメンバ関数を呼び出しています。"},
  };
  for (const Case& c : cases) {
    std::string error = Call(&self, c.method, c.arguments, &r);
    // For a wrong argument count the table demands only some message, since its wording belongs to
    // the argument counter.
    if (c.countError) EXPECT_FALSE(error.empty());
    else EXPECT_EQ(error, std::string(c.error));
    // r is shared by the whole loop, so this also shows that a failed call leaves no result object
    // behind to be freed.
    EXPECT_EQ(r, nullptr);
  }
  QVTElementArray* list = List({new DoubleReference(&self)});
  // Function numbers outside the valid range are refused before any method runs, and the argument
  // list remains the test's to delete.
  EXPECT_EQ(Text(self.CallMemberFunction(ctx, -1, list)), "不正なメンバ関数を呼び出そうとしました。");
  EXPECT_EQ(Text(self.CallMemberFunction(ctx, 20, list)), "不正なメンバ関数を呼び出そうとしました。");
  delete list;
  // Several failed calls above were SetChar with the valid index 0, so arguments must be checked
  // before the text is touched.
  EXPECT_EQ(U(&self), u"abc");
}

// A third argument of 1 turns on pattern matching and 0 means plain replacement. In the
// replacement, %0% stands for the first capture, so both "a" become "<a>" and the result is "<a> b
// <a>".
TEST_F(String, PatternReplace) {
  QVTString words(u"a b a");
  QVTObject* r = nullptr;
  ASSERT_EQ(Call(&words, u"Replace", {new QVTString(u"(a)"), new QVTString(u"<%0%>"), new QVTInteger(1)}, &r), "");
  EXPECT_EQ(Shown(r), u"<a> b <a>");
  EXPECT_EQ(U(&words), u"a b a");
  delete r;
  QVTString self(u"abc abc");
  // A pattern that does not compile falls back to the plain replacement.
  ASSERT_EQ(Call(&self, u"Replace", {new QVTString(u"("), new QVTString(u"x"), new QVTInteger(1)}, &r), "");
  // The plain search looks for a literal "(", finds none and returns the text as it was.
  EXPECT_EQ(Shown(r), u"abc abc");
  delete r;
  ASSERT_EQ(Call(&self, u"Replace", {new QVTString(u"abc"), new QVTString(u"x"), new QVTInteger(0)}, &r), "");
  EXPECT_EQ(Shown(r), u"x x");
  delete r;
}

TEST_F(String, SaveLoadAndTruncatedInput) {
  QVTString saved(u"a\x3042z");
  EMemoryFile file;
  ASSERT_EQ(saved.Save(&file, ctx), nullptr);
  // A 32-bit length, counted in units and not in bytes, followed by three 2-byte units.
  ASSERT_EQ(file.GetLength(), 4u + 6u);
  file.Seek(0, 0);
  uint8_t bytes[10];
  ASSERT_EQ(file.Read(bytes, 10), 10u);
  const uint8_t expected[10] = {3, 0, 0, 0, 'a', 0, 0x42, 0x30, 'z', 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 10), 0);

  // 10 is the complete record, 9 cuts the last unit in half, 4 leaves the length alone, and 3 and
  // 0 cut the length itself.
  for (uint32_t size : {10u, 9u, 4u, 3u, 0u}) {
    EMemoryFile part;
    part.Write(bytes, size);
    part.Seek(0, 0);
    QVTString loaded(u"old");
    const char* error = loaded.Load(&part, ctx);
    if (size == 10) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(U(&loaded), u"a\x3042z");
    } else {
      EXPECT_EQ(Text(error), "文字列の読み込みに失敗しました。");
      // The old text is given up once the length has been read: with 4 or 9 bytes the String ends
      // empty, while below 4 bytes it keeps "old".
      EXPECT_EQ(U(&loaded), size < 4 ? u"old" : u"") << size;
    }
  }
  // A huge stored length fails without reserving it.
  const uint8_t huge[6] = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0};
  EMemoryFile bad;
  bad.Write(huge, 6);
  bad.Seek(0, 0);
  QVTString loaded(u"old");
  EXPECT_EQ(Text(loaded.Load(&bad, ctx)), "文字列の読み込みに失敗しました。");
  EXPECT_EQ(U(&loaded), u"");
}

TEST_F(String, DumpPluginTableAndDuplicate) {
  // The temporary unique_ptr lives until the end of the full expression, long enough for Dumped to
  // use the object and then free it.
  EXPECT_EQ(Dumped(std::make_unique<QVTString>(u"ab").get()), "length = 2, \"ab\"");
  std::u16string forty(40, u'x');
  forty[0] = u'\x3042';
  std::string dumped = Dumped(std::make_unique<QVTString>(forty.c_str()).get());
  // The dump states the full length of 40 but shows the first 32 units, one kana and 31 x,
  // followed by a two-byte mark for the cut.
  EXPECT_EQ(dumped, std::string("length = 40, \"") + "あ" + std::string(31, 'x') + "\x81\x63\"");

  QVTString s(u"abc");
  void* table = s.GetInterface(u"qvt_string_interface");
  ASSERT_NE(table, nullptr);
  // The slot just before the table holds the owning String's address. The entries are given
  // nothing but the table pointer, so this layout must not change.
  EXPECT_EQ(*reinterpret_cast<QVTString**>(static_cast<char*>(table) - sizeof(void*)), &s);
  auto* entries = static_cast<uintptr_t*>(table);
  auto text = reinterpret_cast<const char16_t* (*)(void*)>(entries[0]);
  auto buffer = reinterpret_cast<char16_t* (*)(void*, int32_t)>(entries[1]);
  auto release = reinterpret_cast<void (*)(void*, int32_t)>(entries[2]);
  EXPECT_EQ(std::u16string(text(table)), u"abc");
  // Asks for room for 8 units and fills exactly those 16 bytes without a terminator, so the length
  // has to come from the release call.
  char16_t* b = buffer(table, 8);
  ASSERT_NE(b, nullptr);
  std::memcpy(b, u"12345678", 16);
  release(table, 5);
  EXPECT_EQ(U(&s), u"12345");
  // b is written again after a release, which relies on the buffer having stayed in place. A
  // length of -1 means up to the first zero unit, here two units.
  b[2] = 0;
  release(table, -1);
  EXPECT_EQ(U(&s), u"12");
  release(table, 1 << 30);  // beyond the buffer: cut at the capacity
  EXPECT_LE(s.text.GetLength(), s.text.GetCapacity());

  QVTObject* copy = s.Duplicate();
  // U compares by stored length, so the copy has to match beyond the zero written at index 2 as
  // well.
  EXPECT_EQ(U(copy), U(&s));
  delete copy;
  QVTString empty;
  EXPECT_EQ(empty.GetInterface(u"QVT_REAL_INTERFACE"), nullptr);
}

}  // namespace

namespace {

// Both EString temporaries live until the return value has been built, so the pointer is still
// valid when it is copied. Used for failure messages.
std::string Ascii(const char16_t* text) { return EString(text).GetBuffer() ? EString(text).GetBuffer() : ""; }

// The texts of an Array's String elements.
std::vector<std::u16string> Pieces(const QVTArray& array) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < array.elements.GetSize(); ++i) {
    QVTObject* e = array.elements.GetAt(i);
    out.push_back(e != nullptr && e->header.type == qvtObjectString ? U(e) : u"<not a String>");
  }
  return out;
}

// With a separator, n occurrences give n + 1 pieces, empty ones included: "a,b," gives "a", "b"
// and "", and an empty text gives one empty piece. Without one, or with an empty one, the text is
// split into tokens: blanks vanish, "+=" stays together, and a blank text adds nothing.
TEST_F(String, SeparateAppendsThePieces) {
  struct Case {
    const char16_t* text;
    const char16_t* separator;  // null: not given
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a,b,", u",", {u"old", u"a", u"b", u""}},
      {u"", u",", {u"old", u""}},
      {u"a::b:c", u"::", {u"old", u"a", u"b:c"}},
      {u",,", u",", {u"old", u"", u"", u""}},
      {u"x y", nullptr, {u"old", u"x", u"y"}},
      {u"x y", u"", {u"old", u"x", u"y"}},
      {u"  a+=b (c) ", nullptr, {u"old", u"a", u"+=", u"b", u"(", u"c", u")"}},
      {u"   ", nullptr, {u"old"}},
  };
  for (const Case& c : cases) {
    QVTString self(c.text);
    QVTArray array;
    array.elements.Add(new QVTString(u"old"));  // what the Array held stays in front
    QVTObject* r = nullptr;
    std::string error = c.separator != nullptr
                            ? Call(&self, u"Separate", {new DoubleReference(&array), new QVTString(c.separator)}, &r)
                            : Call(&self, u"Separate", {new DoubleReference(&array)}, &r);
    EXPECT_EQ(error, "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<QVTInteger*>(r)->value, 0);
    delete r;
    EXPECT_EQ(Pieces(array), c.pieces) << Ascii(c.text);
    EXPECT_EQ(U(&self), std::u16string(c.text));
  }
  QVTString self(u"a,b");
  QVTObject* r = nullptr;
  QVTHash notArray;
  EXPECT_EQ(Call(&self, u"Separate", {new DoubleReference(&notArray), new QVTString(u",")}, &r),
            "引数に Array オブジェクトが指定されていません");
  EXPECT_EQ(Call(&self, u"Separate", {nullptr}, &r), "引数に Array オブジェクトが指定されていません");
  EXPECT_EQ(Call(&self, u"Separate", {}, &r), "関数の引数の数が一致しません。");
  QVTArray array;
  EXPECT_EQ(Call(&self, u"Separate", {new DoubleReference(&array), new QVTInteger(1)}, &r),
            "文字列型引数に不正な型のオブジェクトが渡されました。");
  // The bad separator is detected before the first piece is added, so the Array is still empty.
  EXPECT_EQ(array.elements.GetSize(), 0u);
  EXPECT_EQ(r, nullptr);
}

// The matcher's complaint is the method's normal result, empty on success. A match replaces the
// Array's contents, even with no captures, and stores the end position; a failure leaves "old" and
// -1 in place. The skipped optional part in "[(x)] (y)" still takes its capture slot, as an empty
// text. "ab" matches the start of "ab cd" and ends at 2, so the whole text need not be used up.
TEST_F(String, IsMatchUsageGivesTheMatcherMessage) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    std::string message;
    std::vector<std::u16string> captures;  // the Array afterwards
    int32_t end;                           // the Integer afterwards
  } cases[] = {
      {u"name = 1 + 2", u"(%t) = (%x)\\", "", {u"name", u"1 + 2"}, 12},
      {u"y", u"[(x)] (y)", "", {u"", u"y"}, 1},
      {u"ab cd", u"ab", "", {}, 2},
      {u"x", u"%n", "10進数字列ではありません。", {u"old"}, -1},
      {u"a", u"((a))", "書式構文のエラー：() 括弧が二重に定義されています。", {u"old"}, -1},
  };
  for (const Case& c : cases) {
    QVTString self(c.text);
    QVTArray captures;
    captures.elements.Add(new QVTString(u"old"));
    QVTInteger end(-1);
    QVTObject* r = nullptr;
    // A text that does not match is no script error, so Call must report "" even in the failing
    // rows.
    EXPECT_EQ(Call(&self, u"IsMatchUsage",
                   {new QVTString(c.pattern), new DoubleReference(&captures), new DoubleReference(&end)}, &r),
              "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(EString(U(r).c_str()).GetBuffer()), c.message) << Ascii(c.text);
    delete r;
    EXPECT_EQ(Pieces(captures), c.captures) << Ascii(c.text);
    EXPECT_EQ(end.value, c.end) << Ascii(c.text);
  }
  // The Array and the Integer are optional; other objects in their places count as absent.
  QVTString self(u"a b");
  QVTObject* r = nullptr;
  ASSERT_EQ(Call(&self, u"IsMatchUsage", {new QVTString(u"a")}, &r), "");
  EXPECT_EQ(U(r), u"");
  delete r;
  QVTString notArray(u"keep");
  QVTReal notInteger(1.5);
  ASSERT_EQ(Call(&self, u"IsMatchUsage",
                 {new QVTString(u"(a)"), new DoubleReference(&notArray), new DoubleReference(&notInteger)}, &r),
            "");
  EXPECT_EQ(U(r), u"");
  delete r;
  // Objects of the wrong type are ignored without being altered, and the match still succeeds.
  EXPECT_EQ(U(&notArray), u"keep");
  EXPECT_EQ(notInteger.value, 1.5);
  // Unlike the two outputs, the pattern is required: leaving it out or passing an Integer makes
  // the call itself fail.
  EXPECT_EQ(Call(&self, u"IsMatchUsage", {}, &r), "関数の引数の数が一致しません。");
  EXPECT_EQ(Call(&self, u"IsMatchUsage", {new QVTInteger(1)}, &r), "文字列型引数に不正な型のオブジェクトが渡されました。");
}

}  // namespace

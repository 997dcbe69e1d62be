/*
 * Checks the script machine's Integer value: operators, comparisons, assignment, member functions,
 * saving, dump texts and the plugin interface. Most tests walk a table of inputs and expected
 * results and compare error messages exactly. Ownership runs through all of it: a successful
 * Operate or Move takes its operand, a failed one leaves it to the caller, and Compare leaves it
 * with the caller. Numbers wrap at 32 bits, and a failed call leaves the value as it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/ValueTypes.h"

namespace {

using Integer = MachineTest;

// Operands by kind; made fresh for every case.
struct Operand {
  // Selects which of the fields below Make() uses; the others keep their defaults.
  enum Kind { kInteger, kReal, kString, kArray } kind;
  int32_t integer = 0;
  double real = 0;
  const char16_t* text = u"";
  // Returns a new heap object on each call. The caller has to pass it to a call that takes it or
  // delete it.
  QVTObject* Make() const {
    switch (kind) {
      case kInteger: return new QVTInteger(integer);
      case kReal: return new QVTReal(real);
      case kString: return new DoubleString(text);
      // An Array operand is the case an Integer cannot convert, used to provoke the conversion
      // errors.
      default: return new DoubleValue(qvtObjectArray, u"Array");
    }
  }
};
// The helpers fill Operand by position, so R and S pass zeros for the fields they skip. Reordering
// the fields of Operand would break them.
Operand I(int32_t v) { return {Operand::kInteger, v}; }
Operand R(double v) { return {Operand::kReal, 0, v}; }
Operand S(const char16_t* t) { return {Operand::kString, 0, 0, t}; }
Operand A() { return {Operand::kArray}; }

// String operands are read as decimal numbers: blanks are skipped even between digits, so " 1 2x"
// is 12, and reading stops at the first other character, so "4-1" is 4. Text without a readable
// number, such as "-+4", counts as -2147483648, which makes 5 + it -2147483643. The logical
// operators do not convert a String at all: "0" counts as true there.
TEST_F(Integer, OperatorsOverIntegerStringAndRealOperands) {
  struct Case {
    int32_t left;
    int32_t code;
    Operand right;
    const char* error;  // null: success
    int32_t integer;    // the new value, or the unchanged one after an error
    // An Integer cannot turn into a Real in place. For 5 + 1.5 it keeps its 5 and offers a new
    // Real 6.5 as its replacement.
    bool becomesReal = false;
    double real = 0;
  } cases[] = {
      {7, qvtOperatorDivide, I(-2), nullptr, -3},
      {7, qvtOperatorRemainder, I(-2), nullptr, 1},
      {-7, qvtOperatorRemainder, I(2), nullptr, -1},
      {INT_MAX, qvtOperatorAdd, I(1), nullptr, INT_MIN},
      {INT_MIN, qvtOperatorSubtract, I(1), nullptr, INT_MAX},
      {0x10000, qvtOperatorMultiply, I(0x10001), nullptr, 0x10000},
      {12, qvtOperatorBitAnd, I(10), nullptr, 8},
      {12, qvtOperatorBitOr, I(10), nullptr, 14},
      {12, qvtOperatorBitXor, I(10), nullptr, 6},
      {5, qvtOperatorLogicalAnd, I(2), nullptr, -1},
      {5, qvtOperatorLogicalAnd, I(0), nullptr, 0},
      {0, qvtOperatorLogicalOr, I(0), nullptr, 0},
      {0, qvtOperatorLogicalOr, I(3), nullptr, -1},
      {5, qvtOperatorAdd, S(u"12"), nullptr, 17},
      {5, qvtOperatorAdd, S(u" 1 2x"), nullptr, 17},
      {5, qvtOperatorAdd, S(u"-3"), nullptr, 2},
      {5, qvtOperatorAdd, S(u"\t+ 4"), nullptr, 9},
      {5, qvtOperatorAdd, S(u"-+4"), nullptr, -2147483643},
      {5, qvtOperatorAdd, S(u"4-1"), nullptr, 9},
      {5, qvtOperatorAdd, S(u"4294967297"), nullptr, 6},
      {5, qvtOperatorAdd, S(u""), nullptr, -2147483643},
      {5, qvtOperatorAdd, S(u"-"), nullptr, -2147483643},
      {5, qvtOperatorLogicalAnd, S(u""), nullptr, 0},
      {5, qvtOperatorLogicalOr, S(u""), nullptr, -1},
      {5, qvtOperatorLogicalAnd, S(u"0"), nullptr, -1},
      {0, qvtOperatorLogicalOr, S(u"x"), nullptr, -1},
      {5, qvtOperatorAdd, R(1.5), nullptr, 5, true, 6.5},
      {7, qvtOperatorDivide, R(2.0), nullptr, 7, true, 3.5},
      {7, qvtOperatorRemainder, R(2.0), "定義されていない Real 型の演算です。", 7},
      {7, qvtOperatorDivide, I(0), "零除算エラー。\n", 7},
      {7, qvtOperatorRemainder, I(0), "零除算エラー。\n", 7},
      {7, qvtOperatorDivide, S(u"0"), "零除算エラー。\n", 7},
      // The one quotient 32 bits cannot hold wraps, as + - and * do.
      {INT_MIN, qvtOperatorDivide, I(-1), nullptr, INT_MIN},
      {INT_MIN, qvtOperatorRemainder, I(-1), nullptr, 0},
      {INT_MIN, qvtOperatorRemainder, S(u"-1"), nullptr, 0},
      {INT_MIN, qvtOperatorDivide, I(1), nullptr, INT_MIN},
      {7, 10, I(1), "未定義の二項演算子です。", 7},
      {7, -1, I(1), "未定義の二項演算子です。", 7},
      {7, qvtOperatorAdd, A(), "定義されていない Integer 型への変換操作です。", 7},
  };
  for (const Case& c : cases) {
    QVTInteger left(c.left);
    QVTObject* operand = c.right.Make();
    const char* error = left.Operate(ctx, c.code, operand);
    // Text() lets a null error be compared and printed like a message.
    EXPECT_EQ(Text(error), Text(c.error)) << c.left << " code " << c.code;
    EXPECT_EQ(left.value, c.integer) << c.left << " code " << c.code;
    // Taking the replacement hands it to the test, which deletes it below. For operations that
    // stay Integer, and after errors, there must be none.
    QVTObject* replacement = left.TakeReplacement();
    if (c.becomesReal) {
      ASSERT_NE(replacement, nullptr);
      ASSERT_EQ(replacement->header.type, qvtObjectReal);
      EXPECT_EQ(static_cast<QVTReal*>(replacement)->value, c.real);
      delete replacement;
    } else {
      EXPECT_EQ(replacement, nullptr) << c.left << " code " << c.code;
    }
    if (error != nullptr) delete operand;  // the caller's on failure; the pool's on success
  }
}

// A successful Operate gives the Reference back to the context's pool but must leave its target
// alone, which lives on the stack here.
TEST_F(Integer, OperandThroughReferenceGoesBackToThePool) {
  QVTInteger left(1);
  QVTInteger target(2);
  auto* reference = new DoubleReference(&target);
  EXPECT_EQ(left.Operate(ctx, qvtOperatorAdd, reference), nullptr);
  EXPECT_EQ(left.value, 3);
  // The pool hands out the same address again, which shows that the operand was returned to it.
  // The object then belongs to the test, which deletes it.
  EXPECT_EQ(ctx->NewObject(qvtObjectReference), reference);
  delete reference;
  auto* unbound = new DoubleReference(nullptr);
  // A Reference without a target is refused, and after the failure the test still owns it.
  EXPECT_STREQ(left.Operate(ctx, qvtOperatorAdd, unbound), "代入元オブジェクトが存在しません。");
  delete unbound;
}

// Operands are converted to Integer before comparing. "10H" is read as hexadecimal 16, "abc"
// becomes 0, so 1 is greater than it, and Reals are rounded with halves going to the even number:
// 2.5 equals 2 and 3.5 equals 4.
TEST_F(Integer, ComparisonsConvertTheOperand) {
  struct Case {
    int32_t left;
    Operand right;
    // Expected results for codes 0 to 5: !=, ==, <, <=, >, >=.
    int32_t results[6];
  } cases[] = {
      {1, I(1), {0, -1, 0, -1, 0, -1}},
      {-1, I(1), {-1, 0, -1, -1, 0, 0}},
      {16, S(u"10H"), {0, -1, 0, -1, 0, -1}},
      {1, S(u"abc"), {-1, 0, 0, 0, -1, -1}},
      {1, R(1.4), {0, -1, 0, -1, 0, -1}},
      {2, R(2.5), {0, -1, 0, -1, 0, -1}},
      {4, R(3.5), {0, -1, 0, -1, 0, -1}},
  };
  for (const Case& c : cases) {
    QVTInteger left(c.left);
    QVTObject* operand = c.right.Make();
    // One operand serves all the codes, which works because Compare does not take it; it is
    // deleted after the loop.
    for (int32_t code = 0; code < 6; ++code) {
      // 7 is neither of the two results a comparison writes, so a result left unwritten is
      // noticed.
      int32_t result = 7;
      EXPECT_EQ(left.Compare(ctx, &result, code, operand), nullptr);
      EXPECT_EQ(result, c.results[code]) << c.left << " code " << code;
    }
    int32_t untouched = 7;
    // A code beyond the last comparison is not an error; it just leaves the result alone.
    EXPECT_EQ(left.Compare(ctx, &untouched, 6, operand), nullptr);
    EXPECT_EQ(untouched, 7);
    delete operand;
  }
  QVTInteger left(1);
  DoubleValue array(qvtObjectArray, u"Array");
  int32_t result = 7;
  EXPECT_STREQ(left.Compare(ctx, &result, qvtCompareEqual, &array), "定義されていない Integer 型への変換です。");
  EXPECT_EQ(result, 7);
}

// Assignment reads strings by other rules than the operators: a trailing H means hexadecimal, so
// "1FH" is 31, and "-" or "abc" give 0 rather than -2147483648. Reals are rounded and then cut to
// their low 32 bits, so 4294967297.0 gives 1, while values outside the 64-bit range, such as 1e30,
// give 0.
TEST_F(Integer, AssignmentConversions) {
  struct Case {
    Operand source;
    int32_t value;
  } cases[] = {
      {I(-5), -5},          {R(2.5), 2},          {R(3.5), 4},          {R(-2.5), -2},
      {R(-0.6), -1},        {R(4294967297.0), 1}, {R(1e30), 0},         {R(-9.3e18), 0},
      {S(u"1FH"), 31},      {S(u"12x"), 12},      {S(u"abc"), 0},       {S(u"  -40"), -40},
      {S(u""), 0},
      // Signs and decimal digits alone, leading zeros decimal too, wrapping as 32-bit arithmetic.
      {S(u"012"), 12},      {S(u"-7"), -7},       {S(u"+15"), 15},      {S(u"-"), 0},
      {S(u"4294967297"), 1}, {S(u"99999999999999999999"), 1661992959}, {S(u"-1000000000005"), 727379963},
      {S(u"7 "), 7},        {S(u"--3"), 0},
  };
  for (const Case& c : cases) {
    // Starts from 99, which is not among the expected values, so a Move that changes nothing is
    // noticed.
    QVTInteger target(99);
    // The new operand is not deleted here because a successful Move takes it.
    EXPECT_EQ(target.Move(ctx, c.source.Make()), nullptr);
    EXPECT_EQ(target.value, c.value);
  }
  // NaN has no integer value and is mapped to 0 like the out-of-range numbers.
  EXPECT_EQ(RealToIntegerValue(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(RealToIntegerValue(-9223372036854775808.0), 0);  // in range; low 32 bits are 0
  EXPECT_EQ(RealToIntegerValue(9007199254740993.0), 0);      // 2^53 + 1 rounds to 2^53 as a double

  QVTInteger target(99);
  auto* array = new DoubleValue(qvtObjectArray, u"Array");
  EXPECT_STREQ(target.Move(ctx, array), "定義されていない Integer 型への代入操作です。");
  delete array;
  auto* unbound = new DoubleReference(nullptr);
  EXPECT_STREQ(target.Move(ctx, unbound), "代入元オブジェクトが存在しません。");
  delete unbound;
  // Neither failed Move touched the value.
  EXPECT_EQ(target.value, 99);
}

// A runtime File as the position reader sees it.
class FakeFile : public DoubleValue {
 public:
  // The type code is the general one for other objects, so a File is recognised by its C++ class
  // and not by its code.
  FakeFile() : DoubleValue(qvtObjectOther, u"File") {}
  int32_t position = 1234;
};

// Returns false for an object of another class and leaves *position unwritten, so the caller must
// not use it then.
bool ReadFakePosition(QVTObject* object, int32_t* position) {
  auto* file = dynamic_cast<FakeFile*>(object);
  if (file == nullptr) return false;
  *position = file->position;
  return true;
}

TEST_F(Integer, FilePositionWhenAFileReaderIsRegistered) {
  QVTInteger target(1);
  FakeFile file;
  // Without a registered reader a File cannot be converted, so this part has to run before the
  // registration. The refused Reference stays with the test.
  auto* refused = new DoubleReference(&file);
  EXPECT_STREQ(target.Move(ctx, refused), "定義されていない Integer 型への代入操作です。");
  delete refused;
  SetFilePositionReader(ReadFakePosition);
  EXPECT_EQ(target.Move(ctx, new DoubleReference(&file)), nullptr);
  EXPECT_EQ(target.value, 1234);
  // The operators use the reader as well: 1234 - 1234 = 0.
  EXPECT_EQ(target.Operate(ctx, qvtOperatorSubtract, new DoubleReference(&file)), nullptr);
  EXPECT_EQ(target.value, 0);
  // The reader is registered apart from ctx, so it is removed here to keep it from affecting later
  // tests.
  SetFilePositionReader(nullptr);
}

// Code 0 keeps the value, 1 negates, 2 inverts the bits and 3 is the logical not, giving -1 for 0
// and 0 for other values. Negating INT_MIN wraps back to INT_MIN, because 2147483648 does not fit.
TEST_F(Integer, UnaryOperators) {
  struct Case {
    int32_t value, code, result;
  } cases[] = {{5, 0, 5},     {5, 1, -5}, {INT_MIN, 1, INT_MIN}, {5, 2, -6},
               {0, 3, -1},    {7, 3, 0},  {-1, 3, 0}};
  for (const Case& c : cases) {
    QVTInteger v(c.value);
    EXPECT_EQ(v.UnaryOperate(ctx, c.code), nullptr);
    EXPECT_EQ(v.value, c.result);
  }
  QVTInteger v(5);
  EXPECT_STREQ(v.UnaryOperate(ctx, 4), "Integer 型に未定義の単項演算子です。");
  EXPECT_EQ(v.value, 5);
}

std::u16string StringResult(QVTObject* result) {
  EXPECT_NE(result, nullptr);
  // Yields a marker text for a missing or wrongly typed result, so the comparison fails instead of
  // reading a foreign object. The result still belongs to the caller.
  if (result == nullptr || result->header.type != qvtObjectString) return u"<not a String>";
  return Units(GetStringValueText(result));
}

// Format takes a base and a width. A positive base treats the value as unsigned, so -5 in base 10
// is 4294967291, while a negative one keeps the sign, so -255 in base -16 is "-FF". The width
// counts the sign ("-05") and also cuts, keeping the last digits: 12345 in width 3 is "345". A
// digit above the known ones prints as "?", as 16 does in base 17.
TEST_F(Integer, FormatAndChar) {
  struct Case {
    int32_t value;
    std::initializer_list<int32_t> arguments;
    std::u16string text;
  } cases[] = {
      {255, {16}, u"FF"},        {255, {16, 4}, u"00FF"},  {-255, {-16}, u"-FF"},
      {-1, {16}, u"FFFFFFFF"},   {-5, {0, 3}, u"-05"},     {12345, {0, 3}, u"345"},
      {20, {17}, u"13"},         {16, {17}, u"?"},         {-42, {}, u"-42"},
      {0, {}, u"0"},             {INT_MIN, {1}, u"-2147483648"}, {7, {2, 0}, u"111"},
      {7, {10, 300}, u"7"},      {5, {INT_MIN}, u"5"},     {-5, {10}, u"4294967291"},
  };
  for (const Case& c : cases) {
    QVTInteger v(c.value);
    QVTObject* result;
    std::vector<QVTObject*> arguments;
    for (int32_t a : c.arguments) arguments.push_back(new QVTInteger(a));
    std::string error;
    // The arguments go to Call as a braced list whose length is fixed in the source, so each
    // argument count needs its own call.
    switch (arguments.size()) {
      case 0: error = Call(&v, u"Format", {}, &result); break;
      case 1: error = Call(&v, u"Format", {arguments[0]}, &result); break;
      default: error = Call(&v, u"Format", {arguments[0], arguments[1]}, &result); break;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(StringResult(result), c.text) << c.value;
    delete result;
  }
  QVTInteger wide(1);
  QVTObject* result;
  // Width 256 is still honoured, giving 255 zeros and the 1, while the table's width of 300 leaves
  // the number unpadded.
  EXPECT_EQ(Call(&wide, u"Format", {new QVTInteger(10), new QVTInteger(256)}, &result), "");
  EXPECT_EQ(StringResult(result), std::u16string(255, u'0') + u"1");
  delete result;

  // Char uses the low 16 bits: 0x12341 becomes the unit 0x2341.
  QVTInteger unit(0x12341);
  EXPECT_EQ(Call(&unit, u"Char", {}, &result), "");
  EXPECT_EQ(StringResult(result), u"\u2341");
  delete result;
  QVTInteger zero(0);
  EXPECT_EQ(Call(&zero, u"Char", {}, &result), "");
  // The text must hold one zero unit. Built with an explicit length, since a literal would end at
  // that unit and compare as empty.
  EXPECT_EQ(StringResult(result), std::u16string(1, u'\0'));
  delete result;
}

// TestBit answers 0 for bit numbers outside 0 to 31, but the other methods use the number modulo
// 32: SetBit 33 sets bit 1, ResetBit -1 clears bit 31, and ShiftLeft by 32 changes nothing.
// ShiftRight keeps the sign, so -8 by 1 is -4.
TEST_F(Integer, BitMethodsChangeTheValueAndPushIt) {
  struct Case {
    const char16_t* method;
    int32_t value, n, result;
    bool changes;
  } cases[] = {
      {u"TestBit", 4, 2, -1, false},          {u"TestBit", 4, 1, 0, false},
      {u"TestBit", -1, 32, 0, false},         {u"TestBit", -1, -1, 0, false},
      {u"TestBit", INT_MIN, 31, -1, false},   {u"SetBit", 0, 33, 2, true},
      {u"SetBit", 0, 31, INT_MIN, true},      {u"ResetBit", 7, 1, 5, true},
      {u"ResetBit", -1, -1, INT_MAX, true},   {u"RotateLeft", INT_MIN, 1, 1, true},
      {u"RotateRight", 1, 1, INT_MIN, true},  {u"RotateRight", 6, 33, 3, true},
      {u"ShiftLeft", 3, 31, INT_MIN, true},   {u"ShiftLeft", 3, 32, 3, true},
      {u"ShiftRight", -8, 1, -4, true},       {u"ShiftRight", 8, 35, 1, true},
  };
  for (const Case& c : cases) {
    QVTInteger v(c.value);
    QVTObject* result;
    EXPECT_EQ(Call(&v, c.method, {new QVTInteger(c.n)}, &result), "");
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->header.type, qvtObjectInteger);
    EXPECT_EQ(static_cast<QVTInteger*>(result)->value, c.result);
    // The changing methods push the value they have just stored, so both must agree. TestBit
    // leaves the Integer as it was.
    EXPECT_EQ(v.value, c.changes ? c.result : c.value);
    delete result;
  }
  QVTInteger minimum(INT_MIN);
  QVTObject* result;
  EXPECT_EQ(Call(&minimum, u"Abs", {}, &result), "");
  // The absolute value of INT_MIN does not fit in 32 bits and wraps back to INT_MIN.
  EXPECT_EQ(static_cast<QVTInteger*>(result)->value, INT_MIN);
  delete result;
  QVTInteger negative(-9);
  EXPECT_EQ(Call(&negative, u"Abs", {}, &result), "");
  EXPECT_EQ(static_cast<QVTInteger*>(result)->value, 9);
  // Abs pushes its result without changing the object.
  EXPECT_EQ(negative.value, -9);
  delete result;
  // A Real bit number is rounded.
  QVTInteger bits(0);
  // 2.5 is rounded to bit 2, which sets the value 4.
  EXPECT_EQ(Call(&bits, u"SetBit", {new QVTReal(2.5)}, &result), "");
  EXPECT_EQ(bits.value, 4);
  delete result;
}

TEST_F(Integer, MethodErrors) {
  QVTInteger v(5);
  QVTObject* result;
  const std::string count = "関数の引数の数が一致しません。";
  EXPECT_EQ(Call(&v, u"Char", {new QVTInteger(1)}, &result), count);
  EXPECT_EQ(Call(&v, u"Abs", {new QVTInteger(1)}, &result), count);
  EXPECT_EQ(Call(&v, u"TestBit", {}, &result), count);
  EXPECT_EQ(Call(&v, u"SetBit", {new QVTInteger(1), new QVTInteger(2)}, &result), count);
  EXPECT_EQ(Call(&v, u"Format", {new QVTInteger(1), new QVTInteger(2), new QVTInteger(3)}, &result), count);
  // A String is not accepted as a number here, although the operators would convert it.
  EXPECT_EQ(Call(&v, u"ShiftLeft", {new DoubleString(u"1")}, &result),
            "整数型引数に不正な型のオブジェクトが渡されました。");
  EXPECT_EQ(v.value, 5);
  EXPECT_EQ(Call(&v, u"Round", {}, &result), "定義されていないメンバ関数を呼び出しています。");
  // Method names are case-sensitive: "char" is not Char.
  EXPECT_EQ(Call(&v, u"char", {}, &result), "定義されていないメンバ関数を呼び出しています。");
  int32_t index = 0;
  EXPECT_NE(v.GetMemberFunctionIndex(ctx, &index, u"Nope"), nullptr);
  // A failed lookup overwrites the index with -1, so an old index cannot be used by mistake.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(v.GetMemberFunctionIndex(ctx, &index, u"ShiftRight"), nullptr);
  EXPECT_EQ(index, 9);
  // A refused index leaves the argument list alone, so one list serves both calls and the test
  // deletes it. Valid indexes end at 9, the index of ShiftRight, which makes 10 the first one
  // refused.
  QVTElementArray* list = List({new DoubleReference(&v)});
  EXPECT_STREQ(v.CallMemberFunction(ctx, 10, list), "不正なメンバ関数を呼び出そうとしました。");
  EXPECT_STREQ(v.CallMemberFunction(ctx, -1, list), "不正なメンバ関数を呼び出そうとしました。");
  delete list;
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
}

TEST_F(Integer, SaveLoadAndTruncatedInput) {
  for (int32_t value : {0, 1, -1, INT_MIN, INT_MAX, 0x12345678}) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    QVTInteger v(value);
    EXPECT_EQ(v.Save(&file, ctx), nullptr);
    EXPECT_EQ(file.GetLength(), 4u);
    // Goes back to the start, because saving left the position behind the four bytes.
    file.Seek(0, 0);
    QVTInteger back(7);
    EXPECT_EQ(back.Load(&file, ctx), nullptr);
    EXPECT_EQ(back.value, value);
  }
  // The low byte comes first in the file, so these bytes read as 0x12345678.
  const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
  EMemoryFile in;
  ASSERT_EQ(in.Open(bytes, 4), 0);
  QVTInteger v(0);
  EXPECT_EQ(v.Load(&in, ctx), nullptr);
  EXPECT_EQ(v.value, 0x12345678);
  for (uint32_t length = 0; length < 4; ++length) {
    EMemoryFile cut;
    ASSERT_EQ(cut.Open(bytes, length), 0);
    // A short read must not store the bytes it got: for lengths 0 to 3 the value stays -3.
    QVTInteger kept(-3);
    EXPECT_STREQ(kept.Load(&cut, ctx), "整数値の読み込みに失敗しました。");
    EXPECT_EQ(kept.value, -3);
  }
  // A file lent for reading takes no bytes.
  EMemoryFile readOnly;
  ASSERT_EQ(readOnly.Open(bytes, 4), 0);
  EXPECT_STREQ(v.Save(&readOnly, ctx), "整数値の保存に失敗しました。");
}

// Values from -65536 to 65536 are dumped in decimal. Beyond that they appear as the hexadecimal
// digits of the 32-bit pattern between a leading 0 and an H, so 100000 is "0186A0H" and -65537 is
// "0FFFEFFFFH".
TEST_F(Integer, DumpTexts) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"},           {-42, "-42"},          {65536, "65536"},      {-65536, "-65536"},
               {65537, "010001H"}, {-65537, "0FFFEFFFFH"}, {100000, "0186A0H"}, {INT_MIN, "080000000H"}};
  for (const Case& c : cases) {
    QVTInteger v(c.value);
    EXPECT_EQ(Dumped(&v), c.text);
  }
}

TEST_F(Integer, PluginInterface) {
  QVTInteger v(5);
  void* table = v.GetInterface(u"qvt_integer_interface");
  ASSERT_NE(table, nullptr);
  // The slot just before the table points back to the object. The plugin functions receive nothing
  // but the table pointer, so the layout around it has to stay like this.
  EXPECT_EQ(reinterpret_cast<QVTInteger**>(table)[-1], &v);
  // Slot 0 holds the getter and slot 1 the setter, stored as plain addresses, so their order and
  // signatures are part of the interface.
  auto get = reinterpret_cast<int32_t (*)(void*)>(static_cast<uintptr_t*>(table)[0]);
  auto set = reinterpret_cast<void (*)(void*, int32_t)>(static_cast<uintptr_t*>(table)[1]);
  EXPECT_EQ(get(table), 5);
  set(table, -8);
  // The table works on the object itself, not on a copy of its value.
  EXPECT_EQ(v.value, -8);
  EXPECT_NE(v.GetInterface(u"QVT_OBJECT"), nullptr);
  // Asking an Integer for another type's interface yields null.
  EXPECT_EQ(v.GetInterface(u"QVT_REAL_INTERFACE"), nullptr);
}

TEST_F(Integer, DuplicateAndTypeName) {
  QVTInteger v(77);
  // The copy is an independent heap object that the test has to delete.
  QVTObject* copy = v.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->header.type, qvtObjectInteger);
  EXPECT_EQ(static_cast<QVTInteger*>(copy)->value, 77);
  EXPECT_STREQ(copy->GetClassName(), "QVTInteger");
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Integer");
  // A cast to the object's own type name returns the same pointer, so there is no second object to
  // free.
  EXPECT_EQ(copy->CastByTypeName(u"Integer"), copy);
  delete copy;
}

}  // namespace

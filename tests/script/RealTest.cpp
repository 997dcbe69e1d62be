/*
 * Checks the script machine's Real value type by calling its methods directly, without running a
 * program. Most tests walk a table: a fresh Real meets an operand from MakeOperand or an argument
 * list, and then the error text and the remaining value are compared. Ownership depends on the
 * outcome: an operand that Operate or Move accepts is no longer the test's to delete, a refused
 * one is, and Compare leaves its operand alone. Method results come back as new objects, which
 * RealResult reads and deletes. Refused operations must also leave the Real's value as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"

namespace {

using Real = MachineTest;

// Number is used for 'i' and 'r' only, and text for 's' only. Other letters give an Array double,
// an operand that Real has no conversion for.
QVTObject* MakeOperand(char kind, double number, const char16_t* text) {
  switch (kind) {
    case 'i': return new QVTInteger(int32_t(number));
    case 'r': return new QVTReal(number);
    case 's': return new DoubleString(text);
    default: return new DoubleValue(qvtObjectArray, u"Array");
  }
}

// Text that is not a number counts as 0 and is no error, so 1.5 + "abc" stays 1.5. Division by an
// Integer 0 gives infinity, because the operand is widened to a double first.
TEST_F(Real, Operators) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double left;
    int32_t code;
    char kind;  // i Integer, r Real, s String, a Array
    double number;
    const char16_t* text;
    const char* error;
    double result;  // the unchanged value after an error
  } cases[] = {
      {1.0, qvtOperatorAdd, 'r', 0.5, nullptr, nullptr, 1.5},
      {1.0, qvtOperatorSubtract, 'i', 3, nullptr, nullptr, -2.0},
      {1.5, qvtOperatorMultiply, 's', 0, u"2.5", nullptr, 3.75},
      {1.5, qvtOperatorAdd, 's', 0, u"abc", nullptr, 1.5},
      {1.0, qvtOperatorDivide, 'i', 0, nullptr, nullptr, inf},
      {-1.0, qvtOperatorDivide, 'r', 0, nullptr, nullptr, -inf},
      {7.0, qvtOperatorRemainder, 'i', 2, nullptr, "定義されていない Real 型の演算です。", 7.0},
      {1.5, qvtOperatorBitAnd, 'i', 1, nullptr, "定義されていない Real 型の演算です。", 1.5},
      {1.5, qvtOperatorLogicalOr, 'i', 1, nullptr, "定義されていない Real 型の演算です。", 1.5},
      {1.5, 10, 'i', 1, nullptr, "定義されていない Real 型の演算です。", 1.5},
      {1.5, qvtOperatorAdd, 'a', 0, nullptr, "定義されていない Real 型への変換操作です。", 1.5},
  };
  for (const Case& c : cases) {
    // Operate changes its left side in place, so each row needs a new Real.
    QVTReal left(c.left);
    QVTObject* operand = MakeOperand(c.kind, c.number, c.text);
    const char* error = left.Operate(ctx, c.code, operand);
    EXPECT_EQ(Text(error), Text(c.error)) << c.left << " code " << c.code;
    EXPECT_EQ(left.value, c.result) << c.left << " code " << c.code;
    // After success the operand has been taken over, and deleting it here would free it twice.
    if (error != nullptr) delete operand;
  }
  // Zero divided by zero stands outside the table because NaN is not equal to itself, so the
  // table's equality check could not confirm it.
  QVTReal nan(0.0);
  EXPECT_EQ(nan.Operate(ctx, qvtOperatorDivide, new QVTReal(0.0)), nullptr);
  EXPECT_TRUE(std::isnan(nan.value));
  auto* unbound = new DoubleReference(nullptr);
  EXPECT_STREQ(nan.Operate(ctx, qvtOperatorAdd, unbound), "代入元のオブジェクトが存在しません。");
  delete unbound;
}

TEST_F(Real, ComparisonsAgainstEachOperandType) {
  struct Case {
    double left;
    char kind;
    double number;
    const char16_t* text;
    // The position in the row is the comparison code passed to Compare; -1 is true and 0 is false.
    // An Integer operand is widened, not the Real rounded, so 1.4 against 1 is unequal and
    // greater. With NaN only != holds.
    int32_t results[6];  // !=, ==, <, <=, >, >=
  } cases[] = {
      {1.0, 'i', 1, nullptr, {0, -1, 0, -1, 0, -1}},
      {1.4, 'i', 1, nullptr, {-1, 0, 0, 0, -1, -1}},
      {2.5, 's', 0, u"2.5", {0, -1, 0, -1, 0, -1}},
      {-1.0, 'r', 0.5, nullptr, {-1, 0, -1, -1, 0, 0}},
      {std::nan(""), 'r', 1, nullptr, {-1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    QVTReal left(c.left);
    QVTObject* operand = MakeOperand(c.kind, c.number, c.text);
    for (int32_t code = 0; code < 6; ++code) {
      // Neither true nor false, so a Compare that wrote nothing would show up.
      int32_t result = 7;
      EXPECT_EQ(left.Compare(ctx, &result, code, operand), nullptr);
      EXPECT_EQ(result, c.results[code]) << c.left << " code " << code;
    }
    // Code 6 lies past the last comparison: the call reports success but does not touch the
    // result.
    int32_t untouched = 7;
    EXPECT_EQ(left.Compare(ctx, &untouched, 6, operand), nullptr);
    EXPECT_EQ(untouched, 7);
    delete operand;
  }
  // The Integer's side rounds: Integer 1 equals Real 1.4 there.
  QVTInteger one(1);
  QVTReal real(1.4);
  int32_t result = 0;
  EXPECT_EQ(one.Compare(ctx, &result, qvtCompareEqual, &real), nullptr);
  EXPECT_EQ(result, -1);
  DoubleValue array(qvtObjectArray, u"Array");
  EXPECT_STREQ(real.Compare(ctx, &result, qvtCompareEqual, &array), "定義されていない Real 型への変換操作です。");
}

TEST_F(Real, AssignmentAndUnaryOperators) {
  struct Case {
    char kind;
    double number;
    const char16_t* text;
    double value;
  } cases[] = {{'s', 0, u"2.5", 2.5}, {'s', 0, u"abc", 0.0}, {'i', -7, nullptr, -7.0}, {'r', 0.125, nullptr, 0.125}};
  for (const Case& c : cases) {
    // Starts at 9.0, which no row expects, so the 0.0 stored for "abc" proves that a write took
    // place.
    QVTReal target(9.0);
    EXPECT_EQ(target.Move(ctx, MakeOperand(c.kind, c.number, c.text)), nullptr);
    EXPECT_EQ(target.value, c.value);
  }
  QVTReal target(9.0);
  QVTObject* array = MakeOperand('a', 0, nullptr);
  EXPECT_STREQ(target.Move(ctx, array), "定義されていない Real 型への代入操作です。");
  delete array;
  auto* unbound = new DoubleReference(nullptr);
  EXPECT_STREQ(target.Move(ctx, unbound), "代入元のオブジェクトが存在しません。");
  delete unbound;
  // Both refused assignments must have left the old value in place.
  EXPECT_EQ(target.value, 9.0);

  EXPECT_EQ(target.UnaryOperate(ctx, qvtUnaryPlus), nullptr);
  EXPECT_EQ(target.UnaryOperate(ctx, qvtUnaryMinus), nullptr);
  EXPECT_EQ(target.value, -9.0);
  // The casts give the list one element type; without them it would mix enumerators with an int
  // and its type could not be deduced.
  for (int32_t code : {int32_t(qvtUnaryBitNot), int32_t(qvtUnaryLogicalNot), 4})
    EXPECT_STREQ(target.UnaryOperate(ctx, code), "定義されていない Real 型の単項演算子です。");
  EXPECT_EQ(target.value, -9.0);
}

// Takes ownership of a Real result and deletes it, so each result can be read only once. A null or
// an object of another type gives -12345.0, which no test here expects.
double RealResult(QVTObject* result) {
  EXPECT_NE(result, nullptr);
  if (result == nullptr || result->header.type != qvtObjectReal) return -12345.0;
  double v = static_cast<QVTReal*>(result)->value;
  delete result;
  return v;
}

TEST_F(Real, MathematicalMethods) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char16_t* method;
    double x;
    int arguments;  // 0 or 1
    // The single argument, if there is one. For Log it is the base, so 8 with base 2 gives 3. For
    // ATan it is the x of atan2 and the Real is the y: 1 with -1 gives 3 * pi / 4, a quadrant the
    // plain form cannot reach.
    double y;
    double expected;
  } cases[] = {
      {u"Abs", -2.5, 0, 0, 2.5},          {u"Log", std::exp(2.0), 0, 0, 2.0}, {u"Log", 100.0, 1, 10, 2.0},
      {u"Log", 8.0, 1, 2, 3.0},           {u"Power", 2.0, 1, 10, 1024.0},     {u"Sqrt", 2.25, 0, 0, 1.5},
      {u"Sin", pi / 2, 0, 0, 1.0},        {u"Cos", 0.0, 0, 0, 1.0},           {u"Tan", pi / 4, 0, 0, 1.0},
      {u"ASin", 1.0, 0, 0, pi / 2},       {u"ACos", -1.0, 0, 0, pi},          {u"ATan", 1.0, 0, 0, pi / 4},
      {u"ATan", 1.0, 1, -1.0, 3 * pi / 4}, {u"ATan", -1.0, 1, 0.0, -pi / 2},
  };
  for (const Case& c : cases) {
    QVTReal x(c.x);
    QVTObject* result;
    std::string error = c.arguments == 0 ? Call(&x, c.method, {}, &result)
                                         : Call(&x, c.method, {new QVTReal(c.y)}, &result);
    EXPECT_EQ(error, "");
    // The tolerance absorbs rounding in functions such as Tan, whose result at pi / 4 need not be
    // exactly 1.
    EXPECT_NEAR(RealResult(result), c.expected, 1e-12) << EString(c.method).GetBuffer();
    EXPECT_EQ(x.value, c.x) << "the Real itself stays";
  }
  QVTReal one(1.0);
  QVTObject* result;
  EXPECT_EQ(Call(&one, u"Pi", {}, &result), "");
  double p = RealResult(result);
  // The method returns pi cut to eleven decimals. That is only about 2e-13 from the true value and
  // would pass the table's tolerance, hence the exact comparisons.
  EXPECT_EQ(p, 3.14159265359);
  EXPECT_NE(p, pi);
  // An Integer argument is widened; out-of-domain arguments give IEEE results, not errors.
  EXPECT_EQ(Call(&one, u"Power", {new QVTInteger(3)}, &result), "");
  EXPECT_EQ(RealResult(result), 1.0);
  QVTReal minus(-1.0);
  EXPECT_EQ(Call(&minus, u"Sqrt", {}, &result), "");
  EXPECT_TRUE(std::isnan(RealResult(result)));
  QVTReal zero(0.0);
  EXPECT_EQ(Call(&zero, u"Log", {}, &result), "");
  EXPECT_EQ(RealResult(result), -std::numeric_limits<double>::infinity());
}

TEST_F(Real, MethodErrors) {
  QVTReal x(2.0);
  QVTObject* result;
  // Power needs exactly one argument and Sqrt none, while Log and ATan take none or one, so only a
  // second argument makes those two fail.
  const std::string count = "関数の引数の数が一致しません。";
  EXPECT_EQ(Call(&x, u"Power", {}, &result), count);
  EXPECT_EQ(Call(&x, u"Sqrt", {new QVTReal(1)}, &result), count);
  EXPECT_EQ(Call(&x, u"Log", {new QVTReal(1), new QVTReal(2)}, &result), count);
  EXPECT_EQ(Call(&x, u"ATan", {new QVTReal(1), new QVTReal(2)}, &result), count);
  // Method arguments are stricter than operands: a String is refused here, although the operators
  // convert one.
  EXPECT_EQ(Call(&x, u"Power", {new DoubleString(u"2")}, &result),
            "実数型引数に不正な型のオブジェクトが渡されました。");
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(Call(&x, u"Exp", {}, &result), "定義されていないメンバ関数を呼び出しています。");
  int32_t index = -5;
  EXPECT_EQ(x.GetMemberFunctionIndex(ctx, &index, u"ATan"), nullptr);
  EXPECT_EQ(index, 10);
  QVTElementArray* list = List({new DoubleReference(&x)});
  // ATan has index 10, so 11 is the nearest index above it, and -1 tests the lower end.
  EXPECT_STREQ(x.CallMemberFunction(ctx, 11, list), "不正なメンバ関数を呼び出そうとしています。");
  EXPECT_STREQ(x.CallMemberFunction(ctx, -1, list), "不正なメンバ関数を呼び出そうとしています。");
  delete list;
}

TEST_F(Real, SaveLoadAndTruncatedInput) {
  for (double value : {0.0, -0.0, 1.5, -1e300, std::numeric_limits<double>::infinity(), 5e-324}) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), 0);
    QVTReal v(value);
    EXPECT_EQ(v.Save(&file, ctx), nullptr);
    EXPECT_EQ(file.GetLength(), 8u);
    // Saving leaves the position after the eight bytes, so Load would find nothing without going
    // back to the start.
    file.Seek(0, 0);
    QVTReal back(7.0);
    EXPECT_EQ(back.Load(&file, ctx), nullptr);
    // Compares bits because -0.0 == 0.0 is true, and a lost sign would otherwise go unnoticed.
    EXPECT_EQ(std::memcmp(&back.value, &value, 8), 0);
  }
  // 1.5 is 0x3FF8000000000000, stored low byte first. Fixed bytes pin the format down, which a
  // round trip alone would not do if Save and Load changed together.
  const uint8_t onePointFive[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EMemoryFile in;
  ASSERT_EQ(in.Open(onePointFive, 8), 0);
  QVTReal v(0.0);
  EXPECT_EQ(v.Load(&in, ctx), nullptr);
  EXPECT_EQ(v.value, 1.5);
  // Every length short of eight must fail and keep -3.0, so Load may not store a partly read
  // value.
  for (uint32_t length = 0; length < 8; ++length) {
    EMemoryFile cut;
    ASSERT_EQ(cut.Open(onePointFive, length), 0);
    QVTReal kept(-3.0);
    EXPECT_STREQ(kept.Load(&cut, ctx), "実数値の読み込みに失敗しました。");
    EXPECT_EQ(kept.value, -3.0);
  }
  // A file opened over existing bytes refuses writing, which makes Save fail.
  EMemoryFile readOnly;
  ASSERT_EQ(readOnly.Open(onePointFive, 8), 0);
  EXPECT_STREQ(v.Save(&readOnly, ctx), "実数値の書き出しに失敗しました。");
}

TEST_F(Real, DumpPluginTableAndDuplicate) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{1.5, "1.5"}, {-0.25, "-0.25"}, {0.123456789, "0.123456789"}};
  for (const Case& c : cases) {
    QVTReal v(c.value);
    EXPECT_EQ(Dumped(&v), c.text);
  }
  QVTReal v(2.5);
  void* table = v.GetInterface(u"Qvt_Real_Interface");
  ASSERT_NE(table, nullptr);
  // The slot just before the table holds the owning object, which is how functions that receive
  // only the table find their Real.
  EXPECT_EQ(reinterpret_cast<QVTReal**>(table)[-1], &v);
  // Slot 0 reads and slot 1 writes the value. The casts must match the real signatures, since the
  // compiler cannot check them.
  auto get = reinterpret_cast<double (*)(void*)>(static_cast<uintptr_t*>(table)[0]);
  auto set = reinterpret_cast<void (*)(void*, double)>(static_cast<uintptr_t*>(table)[1]);
  EXPECT_EQ(get(table), 2.5);
  set(table, -4.75);
  EXPECT_EQ(v.value, -4.75);
  EXPECT_EQ(v.GetInterface(u"QVT_INTEGER_INTERFACE"), nullptr);

  // The copy is a separate heap object holding the current value, here the one set through the
  // table, and the caller deletes it.
  QVTObject* copy = v.Duplicate();
  EXPECT_EQ(copy->header.type, qvtObjectReal);
  EXPECT_EQ(static_cast<QVTReal*>(copy)->value, -4.75);
  EXPECT_STREQ(copy->GetClassName(), "QVTReal");
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Real");
  delete copy;
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "base/GlobalAllocator.h"
#include "base/MemoryFile.h"
#include "script/machine/Array.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/Stack.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

using Array = MachineTest;

const char kCountText[] = "関数の引数の数が一致しません。";
const char kIntegerArgumentText[] = "整数型引数に不正な型のオブジェクトが渡されました。";

QVTInteger* Int(int32_t v) { return new QVTInteger(v); }

// An Array of Integers; a value of kEmpty leaves the slot empty.
constexpr int32_t kEmpty = INT32_MIN;
QVTArray* Make(std::vector<int32_t> values) {
  auto* array = new QVTArray;
  for (int32_t v : values) array->elements.Add(v == kEmpty ? nullptr : Int(v));
  return array;
}

// The Integer values of the slots, kEmpty for an empty slot, -999 for anything else.
std::vector<int32_t> Values(const QVTArray* array) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < array->elements.GetSize(); ++i) {
    QVTObject* e = array->elements.GetAt(i);
    if (e == nullptr) out.push_back(kEmpty);
    else if (e->header.type == qvtObjectInteger) out.push_back(static_cast<QVTInteger*>(e)->value);
    else out.push_back(-999);
  }
  return out;
}

int32_t IntegerOf(QVTObject* o) {
  EXPECT_NE(o, nullptr);
  if (o == nullptr || o->header.type != qvtObjectInteger) return -12345;
  return static_cast<QVTInteger*>(o)->value;
}

TEST_F(Array, ClassAndTypeNames) {
  QVTArray array;
  EXPECT_STREQ(array.GetClassName(), "QVTArray");
  EXPECT_TRUE(array.IsKindOf("QVTArray"));
  EXPECT_TRUE(array.IsKindOf("QVTObject"));
  EXPECT_FALSE(array.IsKindOf("QVTInteger"));
  EXPECT_EQ(array.DynamicCast("QVTArray"), &array);
  EXPECT_EQ(std::u16string(array.GetTypeName()), u"Array");
  EXPECT_EQ(array.header.type, qvtObjectArray);
}

TEST_F(Array, ElementAccessAndGrowth) {
  QVTArray array;
  EXPECT_EQ(array.GetElement(0), nullptr);
  QVTInteger* ten = Int(10);
  EXPECT_EQ(array.SetElement(10, ten), ten);
  ASSERT_EQ(array.elements.GetSize(), 11u);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(array.GetElement(i), nullptr) << i;
  EXPECT_EQ(array.GetElement(10), ten);
  EXPECT_EQ(array.GetElement(11), nullptr);
  EXPECT_EQ(array.GetElement(-1), nullptr);
  // Replacing deletes the old element (the sanitizer build sees a leak otherwise).
  QVTInteger* other = Int(20);
  EXPECT_EQ(array.SetElement(10, other), other);
  EXPECT_EQ(array.elements.GetSize(), 11u);

  int32_t index = 0;
  QVTInteger key(-7);
  EXPECT_EQ(array.GetElementIndex(&index, &key), nullptr);
  EXPECT_EQ(index, -7);
  QVTReal real(1.0);
  DoubleReference ref(&key);  // a Reference key is not followed
  for (QVTObject* bad : std::initializer_list<QVTObject*>{&real, &ref, nullptr})
    EXPECT_EQ(Text(array.GetElementIndex(&index, bad)), "Array 型の指標は整数型でなければなりません。");
}

TEST_F(Array, DuplicateIsDeepAndKeepsEmptySlots) {
  QVTArray* array = Make({1, kEmpty, 3});
  array->elements.Add(Make({4}));
  auto* copy = static_cast<QVTArray*>(array->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->header.type, qvtObjectArray);
  EXPECT_EQ(Values(copy), (std::vector<int32_t>{1, kEmpty, 3, -999}));
  EXPECT_NE(copy->elements.GetAt(0), array->elements.GetAt(0));
  auto* inner = static_cast<QVTArray*>(copy->elements.GetAt(3));
  EXPECT_NE(inner, array->elements.GetAt(3));
  EXPECT_EQ(Values(inner), (std::vector<int32_t>{4}));
  delete array;
  delete copy;
}

TEST_F(Array, MoveCopiesFromAnArrayAndRefusesOthers) {
  QVTArray* target = Make({9, 9});
  QVTArray* source = Make({1, kEmpty, 2});
  auto* ref = new DoubleReference(source);
  EXPECT_EQ(target->Move(ctx, ref), nullptr);  // the Reference is consumed
  EXPECT_EQ(Values(target), (std::vector<int32_t>{1, kEmpty, 2}));
  EXPECT_NE(target->elements.GetAt(0), source->elements.GetAt(0));

  auto* hash = new DoubleValue(qvtObjectHash, u"Hash");
  EXPECT_EQ(Text(target->Move(ctx, hash)), "定義されていない Array 型への変換です。");
  EXPECT_EQ(Text(target->Move(ctx, nullptr)), "代入元オブジェクトが存在しません。");
  auto* unbound = new DoubleReference;
  EXPECT_EQ(Text(target->Move(ctx, unbound)), "代入元オブジェクトが存在しません。");
  EXPECT_EQ(Values(target), (std::vector<int32_t>{1, kEmpty, 2}));
  delete hash;
  delete unbound;
  delete source;
  delete target;
}

TEST_F(Array, MoveFromItselfOrFromItsOwnElementKeepsTheData) {
  QVTArray* array = Make({1, 2});
  // The machine hands over an own Reference; the Array itself stays.
  EXPECT_EQ(array->Move(ctx, new DoubleReference(array)), nullptr);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{1, 2}));

  QVTArray* inner = Make({7, 8});
  array->elements.Add(inner);
  EXPECT_EQ(array->Move(ctx, new DoubleReference(inner)), nullptr);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{7, 8}));
  delete array;
}

TEST_F(Array, OperatorsAndComparisons) {
  QVTArray* array = Make({1});
  // Add appends the operand itself.
  QVTInteger* two = Int(2);
  EXPECT_EQ(array->Operate(ctx, qvtOperatorAdd, two), nullptr);
  EXPECT_EQ(array->elements.GetAt(1), two);
  // A bound Reference appends a duplicate of its object; an unbound one is appended itself.
  QVTInteger three(3);
  EXPECT_EQ(array->Operate(ctx, qvtOperatorAdd, new DoubleReference(&three)), nullptr);
  ASSERT_EQ(array->elements.GetSize(), 3u);
  EXPECT_NE(array->elements.GetAt(2), &three);
  EXPECT_EQ(IntegerOf(array->elements.GetAt(2)), 3);
  auto* unbound = new DoubleReference;
  EXPECT_EQ(array->Operate(ctx, qvtOperatorAdd, unbound), nullptr);
  EXPECT_EQ(array->elements.GetAt(3), unbound);
  EXPECT_EQ(array->header.replacement, nullptr);

  const std::string binary = "定義されていない Array 型の演算です。";
  const std::string unary = "定義されていない Array 型の単項演算子です。";
  const std::string compare = "定義されていない Array 型の比較演算です。";
  for (int32_t code = qvtOperatorSubtract; code <= qvtOperatorLogicalOr; ++code) {
    QVTInteger operand(1);
    EXPECT_EQ(Text(array->Operate(ctx, code, &operand)), binary) << code;
  }
  for (int32_t code = qvtUnaryPlus; code <= qvtUnaryLogicalNot; ++code)
    EXPECT_EQ(Text(array->UnaryOperate(ctx, code)), unary) << code;
  QVTArray same;
  for (int32_t code = qvtCompareNotEqual; code <= qvtCompareGreaterEqual; ++code) {
    int32_t result = 5;
    EXPECT_EQ(Text(array->Compare(ctx, &result, code, &same)), compare) << code;
    EXPECT_EQ(result, 5);
  }
  EXPECT_EQ(array->elements.GetSize(), 4u);
  delete array;
}

TEST_F(Array, MethodLookUp) {
  QVTArray array;
  const char16_t* names[] = {u"GetLength", u"IsEmpty", u"Find", u"Swap", u"Insert", u"Remove", u"Detach", u"Merge"};
  for (int32_t i = 0; i < 8; ++i) {
    int32_t index = -5;
    EXPECT_EQ(array.GetMemberFunctionIndex(ctx, &index, names[i]), nullptr);
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  EXPECT_EQ(Text(array.GetMemberFunctionIndex(ctx, &index, u"getlength")), "定義されていない関数を呼び出しています。");
  EXPECT_EQ(index, -1);
  QVTElementArray* list = List({nullptr});
  for (int32_t bad : {8, -1})
    EXPECT_EQ(Text(array.CallMemberFunction(ctx, bad, list)), "不正な関数を呼び出そうとしました。");
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
  delete list;
}

// One method call on an Array of Integers: the slots before, the arguments, the result and the
// slots after.
struct MethodCase {
  const char16_t* name;
  std::vector<int32_t> before;
  std::vector<int32_t> arguments;  // Integers; kEmpty passes a null argument
  std::string error;
  int32_t result;  // the pushed Integer when there is no error
  std::vector<int32_t> after;
};

TEST_F(Array, MethodsOverIntegerArguments) {
  const std::vector<int32_t> abc = {10, 20, 30};
  const MethodCase cases[] = {
      {u"GetLength", {}, {}, "", 0, {}},
      {u"GetLength", {1, kEmpty}, {}, "", 2, {1, kEmpty}},
      {u"GetLength", abc, {1}, kCountText, 0, abc},
      {u"IsEmpty", {1, kEmpty}, {0}, "", 0, {1, kEmpty}},
      {u"IsEmpty", {1, kEmpty}, {1}, "", -1, {1, kEmpty}},
      {u"IsEmpty", {1, kEmpty}, {2}, "", -1, {1, kEmpty}},
      {u"IsEmpty", {1, kEmpty}, {-1}, "", -1, {1, kEmpty}},
      {u"IsEmpty", {1}, {}, kCountText, 0, {1}},
      {u"Find", abc, {20}, "", 1, abc},
      {u"Find", abc, {40}, "", -1, abc},
      {u"Find", {5, kEmpty, 5}, {5, 1}, "", 2, {5, kEmpty, 5}},
      {u"Find", abc, {10, -5}, "", 0, abc},
      {u"Find", abc, {10, 3}, "", -1, abc},
      {u"Find", abc, {kEmpty}, "", -1, abc},
      {u"Find", abc, {}, kCountText, 0, abc},
      {u"Swap", abc, {0, 2}, "", 0, {30, 20, 10}},
      {u"Swap", abc, {0, 3}, "", 0, abc},
      {u"Swap", abc, {-1, 0}, "", 0, abc},
      {u"Swap", abc, {0}, kCountText, 0, abc},
      {u"Insert", abc, {1, 5}, "", 0, {10, 5, 20, 30}},
      {u"Insert", abc, {-1, 5}, "", 0, {5, 10, 20, 30}},
      {u"Insert", abc, {7, 5}, "", 0, {10, 20, 30, kEmpty, kEmpty, kEmpty, kEmpty, 5}},
      {u"Insert", abc, {1, kEmpty}, "第2引数が指定されていません。", 0, abc},
      {u"Insert", abc, {1}, kCountText, 0, abc},
      {u"Remove", abc, {}, "", 0, {}},
      {u"Remove", {1, 2, 3, 4}, {2}, "", 0, {1, 2}},
      {u"Remove", abc, {-3, 1}, "", 0, {20, 30}},
      {u"Remove", abc, {8}, "", 0, abc},
      {u"Remove", abc, {1, 1}, "", 0, {10, 30}},
      {u"Remove", abc, {1, 100}, "", 0, {10}},
      {u"Remove", abc, {1, 0x7FFFFFFF}, "", 0, {10}},
      {u"Remove", abc, {0, -2}, "", 0, abc},
      {u"Remove", abc, {0, 1, 2}, kCountText, 0, abc},
      {u"Detach", abc, {1}, "", 20, {10, 30}},
      {u"Detach", abc, {}, kCountText, 0, abc},
  };
  for (const MethodCase& c : cases) {
    QVTArray* array = Make(c.before);
    QVTObject* result = nullptr;
    std::string error;
    switch (c.arguments.size()) {
      case 0: error = Call(array, c.name, {}, &result); break;
      case 1: error = Call(array, c.name, {c.arguments[0] == kEmpty ? nullptr : Int(c.arguments[0])}, &result); break;
      case 2:
        error = Call(array, c.name, {Int(c.arguments[0]), c.arguments[1] == kEmpty ? nullptr : Int(c.arguments[1])},
                     &result);
        break;
      default: error = Call(array, c.name, {Int(c.arguments[0]), Int(c.arguments[1]), Int(c.arguments[2])}, &result);
    }
    std::string label = std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) + " case " +
                        std::to_string(&c - cases);
    EXPECT_EQ(error, c.error) << label;
    if (c.error.empty()) EXPECT_EQ(IntegerOf(result), c.result) << label;
    else EXPECT_EQ(result, nullptr) << label;
    EXPECT_EQ(Values(array), c.after) << label;
    delete result;
    delete array;
  }
}

TEST_F(Array, IntegerArgumentsAreConvertedOrRefused) {
  QVTArray* array = Make({10, 20, 30});
  QVTObject* result = nullptr;
  // A Real index is rounded; a Reference is followed.
  QVTInteger two(2);
  EXPECT_EQ(Call(array, u"IsEmpty", {new QVTReal(1.4)}, &result), "");
  EXPECT_EQ(IntegerOf(result), 0);
  delete result;
  EXPECT_EQ(Call(array, u"Detach", {new DoubleReference(&two)}, &result), "");
  EXPECT_EQ(IntegerOf(result), 30);
  delete result;
  for (const char16_t* name : {u"IsEmpty", u"Remove", u"Detach"}) {
    EXPECT_EQ(Call(array, name, {new DoubleString(u"1")}, &result), kIntegerArgumentText);
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(Call(array, u"Swap", {Int(0), new QVTArray}, &result), kIntegerArgumentText);
  EXPECT_EQ(Call(array, u"Find", {Int(10), new DoubleString(u"x")}, &result), kIntegerArgumentText);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{10, 20}));
  delete array;
}

// An element whose comparison fails, to show that Find passes over it.
class FailingCompare : public QVTInteger {
 public:
  FailingCompare() : QVTInteger(5) {}
  const char* Compare(QVTContext*, int32_t* result, int32_t, QVTObject*) override {
    *result = kScriptTrue;
    return "error";
  }
};

TEST_F(Array, FindSkipsFailingComparisons) {
  QVTArray* array = Make({});
  array->elements.Add(new FailingCompare);
  array->elements.Add(Int(5));
  QVTObject* result = nullptr;
  EXPECT_EQ(Call(array, u"Find", {Int(5)}, &result), "");
  EXPECT_EQ(IntegerOf(result), 1);
  delete result;
  // A Reference value is followed; an unbound one finds nothing.
  QVTInteger five(5);
  EXPECT_EQ(Call(array, u"Find", {new DoubleReference(&five)}, &result), "");
  EXPECT_EQ(IntegerOf(result), 1);
  delete result;
  EXPECT_EQ(Call(array, u"Find", {new DoubleReference}, &result), "");
  EXPECT_EQ(IntegerOf(result), -1);
  delete result;
  delete array;
}

TEST_F(Array, InsertTakesTheValueOrDuplicatesAReference) {
  QVTArray* array = Make({});
  QVTInteger* value = Int(4);
  QVTElementArray* list = List({new DoubleReference(array), Int(0), value});
  int32_t index = -1;
  ASSERT_EQ(array->GetMemberFunctionIndex(ctx, &index, u"Insert"), nullptr);
  EXPECT_EQ(array->CallMemberFunction(ctx, index, list), nullptr);
  // The value now belongs to the Array; the list keeps its length without it.
  EXPECT_EQ(array->elements.GetAt(0), value);
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetAt(0), nullptr);
  EXPECT_EQ(list->Find(value), -1);
  delete ctx->PopObject();
  delete list;

  QVTInteger target(8);
  auto* ref = new DoubleReference(&target);
  list = List({new DoubleReference(array), Int(0), ref});
  EXPECT_EQ(array->CallMemberFunction(ctx, index, list), nullptr);
  EXPECT_EQ(list->GetAt(2), ref);
  ASSERT_EQ(array->elements.GetSize(), 2u);
  // A Reference's duplicate is a copy of what it refers to.
  QVTObject* inserted = array->elements.GetAt(0);
  EXPECT_NE(inserted, &target);
  EXPECT_EQ(IntegerOf(inserted), 8);
  delete ctx->PopObject();
  delete list;
  delete array;
}

TEST_F(Array, DetachHandsOutTheElementOrAnUnboundReference) {
  QVTArray* array = Make({1, kEmpty, 3});
  QVTObject* first = array->elements.GetAt(0);
  QVTObject* result = nullptr;
  EXPECT_EQ(Call(array, u"Detach", {Int(0)}, &result), "");
  EXPECT_EQ(result, first);
  delete result;
  // The empty slot is still removed; an index out of range removes nothing.
  EXPECT_EQ(Call(array, u"Detach", {Int(0)}, &result), "");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->header.type, qvtObjectReference);
  EXPECT_EQ(ResolveReference(result), nullptr);
  delete result;
  EXPECT_EQ(Values(array), (std::vector<int32_t>{3}));
  for (int32_t bad : {1, -1}) {
    EXPECT_EQ(Call(array, u"Detach", {Int(bad)}, &result), "");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->header.type, qvtObjectReference);
    delete result;
  }
  EXPECT_EQ(Values(array), (std::vector<int32_t>{3}));
  delete array;
}

TEST_F(Array, MergeAppendsDuplicates) {
  QVTArray* array = Make({1, kEmpty});
  QVTArray* other = Make({2, 3});
  QVTObject* result = nullptr;
  EXPECT_EQ(Call(array, u"Merge", {new DoubleReference(other)}, &result), "");
  EXPECT_EQ(IntegerOf(result), 0);
  delete result;
  EXPECT_EQ(Values(array), (std::vector<int32_t>{1, kEmpty, 2, 3}));
  EXPECT_NE(array->elements.GetAt(2), other->elements.GetAt(0));
  // With itself it doubles.
  EXPECT_EQ(Call(array, u"Merge", {new DoubleReference(array)}, &result), "");
  delete result;
  EXPECT_EQ(Values(array), (std::vector<int32_t>{1, kEmpty, 2, 3, 1, kEmpty, 2, 3}));
  for (QVTObject* bad : std::initializer_list<QVTObject*>{new DoubleValue(qvtObjectHash, u"Hash"), Int(1),
                                                          new DoubleReference, nullptr}) {
    EXPECT_EQ(Call(array, u"Merge", {bad}, &result), "引数が指定されていません。");
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(Call(array, u"Merge", {}, &result), kCountText);
  EXPECT_EQ(array->elements.GetSize(), 8u);
  delete other;
  delete array;
}

TEST_F(Array, LinkChildrenAndReferenceWalks) {
  QVTArray* array = Make({1, kEmpty});
  QVTArray* inner = Make({kEmpty, 2});
  array->elements.Add(inner);
  array->LinkChildren();
  EXPECT_EQ(array->elements.GetAt(0)->header.parent, array);
  EXPECT_EQ(array->elements.GetAt(0)->header.indexInParent, 0);
  EXPECT_EQ(inner->header.parent, array);
  EXPECT_EQ(inner->header.indexInParent, 2);
  EXPECT_EQ(inner->elements.GetAt(1)->header.parent, inner);
  EXPECT_EQ(inner->elements.GetAt(1)->header.indexInParent, 1);
  EXPECT_EQ(array->CommitAllReference(ctx), nullptr);
  array->DetachAllReference(ctx);
  EXPECT_EQ(array->header.referrerHead, nullptr);
  delete array;
}

// Detaching every reference unbinds those bound to a plain Integer element, to one of a derived
// class and to an element of an inner Array, and leaves the elements where they are.
TEST_F(Array, DetachingReachesEveryElementsReferrers) {
  QVTArray* array = Make({1, kEmpty, 3});
  QVTArray* inner = Make({4});
  array->elements.Add(inner);
  array->elements.Add(new FailingCompare);
  QVTReference first, second, derived, nested;
  first.BindClear(array->elements.GetAt(0));
  second.BindClear(array->elements.GetAt(0));
  derived.BindClear(array->elements.GetAt(4));
  nested.BindClear(inner->elements.GetAt(0));
  array->DetachAllReference(ctx);
  for (QVTReference* r : {&first, &second, &derived, &nested}) EXPECT_EQ(ResolveReference(r), nullptr);
  EXPECT_EQ(array->elements.GetAt(0)->header.referrerHead, nullptr);
  EXPECT_EQ(array->elements.GetAt(4)->header.referrerHead, nullptr);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{1, kEmpty, 3, -999, 5}));
  delete array;
}

// Serialises the Array through the machine's object records.
std::vector<uint8_t> Saved(QVTContext* ctx, QVTArray* array) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  EXPECT_EQ(array->Save(&file, ctx), nullptr);
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

const char* LoadFrom(QVTContext* ctx, QVTArray* array, const std::vector<uint8_t>& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return array->Load(&file, ctx);
}

TEST_F(Array, SaveWritesCountAndRecords) {
  QVTArray* array = Make({1, kEmpty});
  array->elements.Add(Make({-2}));
  std::vector<uint8_t> bytes = Saved(ctx, array);
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 4, 1, 0, 0, 0, 255, 2, 1, 0, 0, 0, 4, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(bytes, expected);
  // A stream that takes no bytes fails the save, even with no element record to fail.
  uint8_t lent[1] = {};
  EMemoryFile readOnly;
  readOnly.Open(lent, 1);
  QVTArray empty;
  EXPECT_EQ(Text(empty.Save(&readOnly, ctx)), "配列オブジェクトの保存に失敗しました。");

  QVTArray* loaded = Make({7, 7, 7, 7});
  EXPECT_EQ(LoadFrom(ctx, loaded, bytes), nullptr);
  EXPECT_EQ(Values(loaded), (std::vector<int32_t>{1, kEmpty, -999}));
  ASSERT_EQ(loaded->elements.GetAt(2)->header.type, qvtObjectArray);
  EXPECT_EQ(Values(static_cast<QVTArray*>(loaded->elements.GetAt(2))), (std::vector<int32_t>{-2}));
  delete loaded;
  delete array;
}

TEST_F(Array, LoadRefusesShortOrOversizedInput) {
  const std::string unreadable = "配列オブジェクトの読み込みに失敗しました。";
  QVTArray* array = Make({5});
  // Fewer than four count bytes, or a count beyond what is left: the Array is untouched.
  for (const std::vector<uint8_t>& bytes : std::vector<std::vector<uint8_t>>{
           {}, {1, 0, 0}, {2, 0, 0, 0, 255}, {0xFF, 0xFF, 0xFF, 0xFF, 255}}) {
    EXPECT_EQ(Text(LoadFrom(ctx, array, bytes)), unreadable);
    EXPECT_EQ(Values(array), (std::vector<int32_t>{5}));
  }
  // A record cut short stops the load; the slots read stay, the rest are empty.
  const std::vector<uint8_t> cut = {3, 0, 0, 0, 4, 9, 0, 0, 0, 4, 1, 0, 255};
  EXPECT_NE(LoadFrom(ctx, array, cut), nullptr);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{9, kEmpty, kEmpty}));
  delete array;
}

TEST_F(Array, NestingIsBoundedWhenLoadingAndDumping) {
  // Arrays of one Array each, nested past the limit.
  std::vector<uint8_t> deep;
  for (int32_t i = 0; i < kMaxArrayNesting + 10; ++i) deep.insert(deep.end(), {1, 0, 0, 0, 2});
  deep.insert(deep.end(), {0, 0, 0, 0});
  QVTArray array;
  EXPECT_EQ(Text(LoadFrom(ctx, &array, deep)), "配列オブジェクトの読み込みに失敗しました。");

  // Nesting within the limit loads.
  std::vector<uint8_t> fine;
  for (int32_t i = 0; i < 10; ++i) fine.insert(fine.end(), {1, 0, 0, 0, 2});
  fine.insert(fine.end(), {0, 0, 0, 0});
  EXPECT_EQ(LoadFrom(ctx, &array, fine), nullptr);

  auto* outer = new QVTArray;
  QVTArray* at = outer;
  for (int32_t i = 0; i < kMaxArrayNesting + 10; ++i) {
    auto* next = new QVTArray;
    at->elements.Add(next);
    at = next;
  }
  std::string text = Dumped(outer);
  size_t lines = 0;
  for (size_t p = text.find("要素数"); p != std::string::npos; p = text.find("要素数", p + 1)) ++lines;
  EXPECT_EQ(lines, size_t(kMaxArrayNesting) + 1);
  delete outer;
}

TEST_F(Array, DumpTextsWithNesting) {
  QVTArray* array = Make({1, kEmpty});
  array->elements.Add(Make({kEmpty, 70000}));
  array->elements.Add(nullptr);
  EXPECT_EQ(Dumped(array),
            "要素数 = 4\r\n"
            "\t[0] = Integer : 1\r\n"
            "\t[2] = Array : 要素数 = 2\r\n"
            "\t\t[1] = Integer : 011170H\r\n");
  delete array;
  QVTArray empty;
  EXPECT_EQ(Dumped(&empty), "要素数 = 0\r\n");
  QVTArray* last = Make({3});
  EXPECT_EQ(Dumped(last), "要素数 = 1\r\n\t[0] = Integer : 3");
  delete last;
}

TEST_F(Array, PluginTable) {
  QVTArray* array = Make({1, kEmpty, 3});
  EXPECT_EQ(array->GetInterface(u"qvt_array_interface"), nullptr);
  void* table = array->GetInterface(u"QVT_ARRAY_INTERFACE");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(*reinterpret_cast<QVTArray**>(static_cast<char*>(table) - sizeof(void*)), array);
  auto entry = [&](int i) { return reinterpret_cast<uintptr_t*>(table)[i]; };
  auto getLength = reinterpret_cast<uint32_t (*)(void*)>(entry(0));
  auto isEmpty = reinterpret_cast<int32_t (*)(void*, int32_t)>(entry(1));
  auto swap = reinterpret_cast<void (*)(void*, int32_t, int32_t)>(entry(2));
  auto insert = reinterpret_cast<void (*)(void*, int32_t, void*)>(entry(3));
  auto remove = reinterpret_cast<void (*)(void*, int32_t, int32_t)>(entry(4));
  auto detach = reinterpret_cast<void* (*)(void*, int32_t)>(entry(5));

  EXPECT_EQ(getLength(table), 3u);
  EXPECT_EQ(isEmpty(table, 0), 0);
  EXPECT_EQ(isEmpty(table, 1), 1);
  EXPECT_EQ(isEmpty(table, 3), 1);
  EXPECT_EQ(isEmpty(table, -1), 1);
  swap(table, 0, 2);
  swap(table, 0, 9);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{3, kEmpty, 1}));

  QVTInteger* four = Int(4);
  QVTObjectInterfaceRecord* record = four->GetPluginRecord();
  ASSERT_NE(record, nullptr);
  insert(table, 5, record->table);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{3, kEmpty, 1, kEmpty, kEmpty, 4}));
  insert(table, -1, record->table);  // refused
  EXPECT_EQ(array->elements.GetSize(), 6u);

  EXPECT_EQ(detach(table, 5), record->table);
  EXPECT_EQ(detach(table, 1), nullptr);  // the empty slot goes
  EXPECT_EQ(detach(table, 9), nullptr);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{3, 1, kEmpty, kEmpty}));
  delete four;

  remove(table, 1, -2);
  EXPECT_EQ(array->elements.GetSize(), 4u);
  remove(table, 3, 1);
  EXPECT_EQ(array->elements.GetSize(), 3u);
  remove(table, 1, 100);
  EXPECT_EQ(Values(array), (std::vector<int32_t>{3}));
  remove(table, 0, -1);
  EXPECT_EQ(getLength(table), 0u);

  EXPECT_NE(array->GetInterface(u"qvt_object"), nullptr);
  EXPECT_EQ(array->GetInterface(u"QVT_INTEGER_INTERFACE"), nullptr);
  delete array;
}

// An Integer of a class of its own that notes its destruction and what its Array's slot held then.
class NotedInteger : public QVTInteger {
 public:
  NotedInteger(int32_t v, QVTArray* owner, std::vector<std::string>* log) : QVTInteger(v), owner_(owner), log_(log) {}
  ~NotedInteger() override {
    bool emptied = owner_->elements.GetAt(uint32_t(value)) == nullptr;
    log_->push_back(std::to_string(value) + (emptied ? " emptied" : " still in its slot"));
  }

 private:
  QVTArray* owner_;
  std::vector<std::string>* log_;
};

// An Array's destruction, plain Integers among the rest: those others get their whole destructors
// (an Integer of a derived class, one a Reference holds, one with a pending result, a slot whose
// Integer was replaced by another type), last to first with each slot emptied first; the Reference
// ends unbound, nothing is left over, and the plain Integers' blocks go back to the script heap.
TEST_F(Array, DestructionOfPlainIntegersAmongOthers) {
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled);
    std::vector<std::string> log;
    auto* array = pooled ? static_cast<QVTArray*>(ctx->NewObject(qvtObjectArray)) : new QVTArray;
    ASSERT_NE(array, nullptr);
    std::vector<QVTObject*> plain;
    for (int32_t i = 0; i < 300; ++i) {
      QVTObject* element;
      if (i == 7 || i == 150 || i == 299) {
        element = new NotedInteger(i, array, &log);
      } else if (i % 17 == 5) {
        element = nullptr;
      } else {
        element = Int(i);
        plain.push_back(element);
      }
      array->elements.Add(element);
    }
    // Held by a Reference, with a pending result, and replaced by a String.
    QVTObject* held = array->elements.GetAt(100);
    QVTObject* pending = array->elements.GetAt(101);
    std::erase(plain, held);
    std::erase(plain, pending);
    std::erase(plain, array->elements.GetAt(102));
    QVTReference reference;
    reference.BindClear(held);
    pending->SetReplacement(new QVTReal(2.5));
    array->elements.SetAt(102, ctx->NewObject(qvtObjectString));
    if (pooled)
      ctx->DeleteObject(array);
    else
      delete array;
    EXPECT_EQ(log, (std::vector<std::string>{"299 emptied", "150 emptied", "7 emptied"}));
    EXPECT_EQ(reference.target, nullptr);
    EXPECT_EQ(ResolveReference(&reference), nullptr);
    if (!kSystemAllocator) {
      for (QVTObject* element : plain) ASSERT_EQ(HeapGetLength(GetScriptHeap(), element), -1) << "freed";
    }
    if (pooled) {
      EXPECT_EQ(ctx->NewObject(qvtObjectArray), array) << "the emptied Array back in the pool";
      EXPECT_EQ(array->elements.GetSize(), 0u);
      delete array;
    }
  }
}

// The same values with the Integers held inline (as the machine's appends keep them) and as objects:
// everything that reads the Array without taking an element sees no difference, and an element taken
// becomes an object of its own that stays, linked to its slot.
TEST_F(Array, InlineIntegersReadAsTheirObjects) {
  const std::vector<std::vector<int32_t>> cases = {
      {}, {0}, {1, kEmpty, -7}, {INT32_MIN + 1, INT32_MAX, 65536, 65537, -65537, kEmpty}};
  for (const std::vector<int32_t>& values : cases) {
    SCOPED_TRACE(::testing::PrintToString(values));
    QVTArray* objects = Make(values);
    objects->elements.Add(Make({4}));
    auto* inlined = new QVTArray;
    for (int32_t v : values) {
      if (v == kEmpty)
        inlined->elements.Add(nullptr);
      else
        inlined->elements.AppendInteger(v);
    }
    inlined->elements.Add(Make({4}));
    for (uint32_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(inlined->elements.ObjectAt(i), nullptr) << "no object made at " << i;

    EXPECT_EQ(Saved(ctx, inlined), Saved(ctx, objects));
    EXPECT_EQ(Dumped(inlined), Dumped(objects));
    QVTObject* copy = inlined->Duplicate();
    EXPECT_EQ(Saved(ctx, static_cast<QVTArray*>(copy)), Saved(ctx, objects));
    delete copy;
    // Find and the plug-in table's IsEmpty, which only read.
    void* table = inlined->GetInterface(u"QVT_ARRAY_INTERFACE");
    auto isEmpty = reinterpret_cast<int32_t (*)(void*, int32_t)>(static_cast<void**>(table)[1]);
    for (uint32_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(isEmpty(table, int32_t(i)), values[i] == kEmpty ? 1 : 0);
      if (values[i] == kEmpty) continue;
      QVTObject* found = nullptr;
      QVTObject* expected = nullptr;
      EXPECT_EQ(Call(inlined, u"Find", {Int(values[i])}, &found), "");
      EXPECT_EQ(Call(objects, u"Find", {Int(values[i])}, &expected), "");
      EXPECT_EQ(IntegerOf(found), IntegerOf(expected));
      delete found;
      delete expected;
    }
    for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(inlined->elements.ObjectAt(i), nullptr);

    // Taken elements: Integers of the value, the same object each time, linked as LinkChildren links.
    EXPECT_EQ(Values(inlined), Values(objects));
    for (uint32_t i = 0; i < values.size(); ++i) {
      QVTObject* element = inlined->elements.GetAt(i);
      if (values[i] == kEmpty) continue;
      EXPECT_EQ(inlined->GetElement(int32_t(i)), element);
      EXPECT_EQ(element->header.parent, inlined);
      EXPECT_EQ(element->header.indexInParent, int32_t(i));
    }
    delete inlined;
    delete objects;
  }

  // A value read without an object: inline or a plain Integer; a Real or an empty slot is no Integer.
  QVTArray mixed;
  mixed.elements.AppendInteger(-3);
  mixed.elements.Add(Int(8));
  mixed.elements.Add(new QVTReal(2.0));
  mixed.elements.Add(nullptr);
  int32_t value = 0;
  EXPECT_TRUE(mixed.elements.IntegerAt(0, &value));
  EXPECT_EQ(value, -3);
  EXPECT_TRUE(mixed.elements.IntegerAt(1, &value));
  EXPECT_EQ(value, 8);
  EXPECT_FALSE(mixed.elements.IntegerAt(2, &value));
  EXPECT_FALSE(mixed.elements.IntegerAt(3, &value));
  EXPECT_FALSE(mixed.elements.IntegerAt(4, &value));
  // Replacing, removing and cutting inline slots deletes only objects.
  mixed.elements.SetAt(0, Int(5));
  mixed.elements.SetIntegerAt(1, 6);
  mixed.elements.SetIntegerAt(6, 9);
  EXPECT_EQ(Values(&mixed), (std::vector<int32_t>{5, 6, -999, kEmpty, kEmpty, kEmpty, 9}));
  mixed.elements.SetIntegerAt(0, 1);
  mixed.elements.RemoveAt(1, 2);
  EXPECT_EQ(Values(&mixed), (std::vector<int32_t>{1, kEmpty, kEmpty, kEmpty, 9}));
  mixed.elements.SetIntegerAt(0, 2);
  mixed.elements.SetSizeDeleting(1);
  QVTObject* taken = mixed.elements.TakeLast();
  EXPECT_EQ(IntegerOf(taken), 2) << "made an object when taken";
  delete taken;
}

// Reals and texts held in slots, against the same values as objects: every bit of a Real and every
// unit of a text survives, whatever reads the Array (save, dump, copy, find, load, taking an element).
TEST_F(Array, RealsAndTextsInSlotsReadAsTheirObjects) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double reals[] = {0.0, -0.0, 1.0, -2.5, 0.1, 3.0e-77, -7.0e76, 1.0e-300, 1.0e300, 5e-324,
                          std::ldexp(1.0, -255), std::ldexp(1.0, 257), std::ldexp(1.0, 257) * (1 - 1e-16),
                          std::numeric_limits<double>::infinity(), nan, -nan};
  const std::u16string texts[] = {u"", u"a", u"item42", u"8 units!", u"nine unit", u"\u00e9", u"\u3042\u3044",
                                  u"\x7f\x01", std::u16string(200, u'x')};
  QVTArray objects;
  QVTArray held;
  for (double r : reals) {
    objects.elements.Add(new QVTReal(r));
    void* slot;
    if (QVTElementArray::RealSlot(r, &slot))
      held.elements.AppendValue(slot);
    else
      held.elements.Add(new QVTReal(r));
  }
  for (const std::u16string& t : texts) {
    objects.elements.Add(new QVTString(t.data(), uint32_t(t.size())));
    held.elements.AppendValue(QVTElementArray::TextSlot(t.data(), uint32_t(t.size())));
  }
  // The common range and the texts are values; the rest objects.
  for (uint32_t i = 0; i < held.elements.GetSize(); ++i) {
    const bool value = i >= std::size(reals) || (reals[i] != 0.0 ? std::fabs(reals[i]) >= std::ldexp(1.0, -255) &&
                                                                       std::fabs(reals[i]) < std::ldexp(1.0, 257)
                                                                 : !std::signbit(reals[i]));
    EXPECT_EQ(held.elements.ObjectAt(i) == nullptr, value) << i;
  }
  const std::vector<uint8_t> saved = Saved(ctx, &objects);
  EXPECT_EQ(Saved(ctx, &held), saved);
  EXPECT_EQ(Dumped(&held), Dumped(&objects));
  auto* copy = static_cast<QVTArray*>(held.Duplicate());
  EXPECT_EQ(Saved(ctx, copy), saved);
  // Found by an equal value; a NaN equals nothing, so the first NaN's search goes on past it.
  for (uint32_t i = 0; i < objects.elements.GetSize(); ++i) {
    QVTObject* key = objects.elements.GetAt(i)->Duplicate();
    QVTObject* found = nullptr;
    QVTObject* expected = nullptr;
    EXPECT_EQ(Call(copy, u"Find", {key->Duplicate()}, &found), "");
    EXPECT_EQ(Call(&objects, u"Find", {key}, &expected), "");
    EXPECT_EQ(IntegerOf(found), IntegerOf(expected)) << i;
    delete found;
    delete expected;
  }
  delete copy;
  // Loaded, the plain values go back into slots and save the same bytes.
  QVTArray loaded;
  ASSERT_EQ(LoadFrom(ctx, &loaded, saved), nullptr);
  EXPECT_EQ(loaded.elements.ObjectAt(2), nullptr);
  EXPECT_EQ(loaded.elements.ObjectAt(uint32_t(std::size(reals)) + 2), nullptr);
  EXPECT_EQ(Saved(ctx, &loaded), saved);
  // Taken: objects of the very bits and units, linked to their slots, the same each time.
  for (uint32_t i = 0; i < held.elements.GetSize(); ++i) {
    const bool value = held.elements.ObjectAt(i) == nullptr;
    QVTObject* element = held.elements.GetAt(i);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(held.GetElement(int32_t(i)), element);
    if (value) {
      EXPECT_EQ(element->header.parent, &held);
      EXPECT_EQ(element->header.indexInParent, int32_t(i));
    }
    if (i < std::size(reals)) {
      ASSERT_EQ(element->header.type, qvtObjectReal);
      EXPECT_EQ(std::memcmp(&static_cast<QVTReal*>(element)->value, &reals[i], sizeof(double)), 0) << i;
    } else {
      ASSERT_EQ(element->header.type, qvtObjectString);
      const QVTWideString& text = static_cast<QVTString*>(element)->text;
      EXPECT_EQ(std::u16string(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", text.GetLength()),
                texts[i - std::size(reals)]);
    }
  }
  EXPECT_EQ(Saved(ctx, &held), saved);
  // Replaced, removed, cut and taken values give back their blocks (the sanitizer build sees a
  // leak otherwise); an Integer store leaves no text behind.
  held.elements.SetIntegerAt(uint32_t(std::size(reals)) + 8, 3);
  held.elements.AppendValue(QVTElementArray::TextSlot(texts[8].data(), uint32_t(texts[8].size())));
  held.elements.AppendValue(QVTElementArray::TextSlot(texts[4].data(), uint32_t(texts[4].size())));
  QVTObject* taken = held.elements.TakeLast();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::u16string(static_cast<QVTString*>(taken)->text.GetBuffer()), u"nine unit");
  delete taken;
  held.elements.RemoveAt(1, 1);
  held.elements.SetSizeDeleting(held.elements.GetSize() - 1);
  double value = 0;
  EXPECT_TRUE(held.elements.RealAt(1, &value));
  EXPECT_EQ(value, 1.0);
  EXPECT_FALSE(held.elements.RealAt(uint32_t(std::size(reals)), &value)) << "a text is no Real";
  int32_t integer = 0;
  EXPECT_FALSE(held.elements.IntegerAt(1, &integer)) << "a Real is no Integer";
}

// An Integer appended to an Array variable is kept inline; the Array's own Operate appends the
// operand itself, as plug-ins and callers may rely on.
TEST_F(Array, AppendingAnIntegerOperandKeepsItsValue) {
  QVTArray array;
  QVTObject* plain = ctx->NewIntegerObject(11);
  ASSERT_TRUE(array.AppendValueOperand(ctx, plain));
  QVTInteger variable(12);
  QVTReference* reference = static_cast<QVTReference*>(ctx->NewObject(qvtObjectReference));
  reference->BindClear(&variable);
  ASSERT_TRUE(array.AppendValueOperand(ctx, reference));
  // Held by a Reference, a Real the slot cannot hold, or no value: Operate's to append.
  QVTInteger held(13);
  QVTReference holder;
  holder.BindClear(&held);
  EXPECT_FALSE(array.AppendValueOperand(ctx, &held));
  QVTReal huge(1e300);
  EXPECT_FALSE(array.AppendValueOperand(ctx, &huge));
  QVTArray inner;
  EXPECT_FALSE(array.AppendValueOperand(ctx, &inner));
  EXPECT_EQ(array.elements.ObjectAt(0), nullptr);
  EXPECT_EQ(array.elements.ObjectAt(1), nullptr);
  EXPECT_EQ(Values(&array), (std::vector<int32_t>{11, 12}));
  QVTObject* operand = Int(14);
  EXPECT_EQ(array.Operate(ctx, qvtOperatorAdd, operand), nullptr);
  EXPECT_EQ(array.elements.GetAt(2), operand);
  // A Real and a String, plain or through a Reference (whose target stays as it was), keep their
  // values in their slots too.
  QVTObject* real = ctx->NewObject(qvtObjectReal);
  static_cast<QVTReal*>(real)->value = -0.25;
  ASSERT_TRUE(array.AppendValueOperand(ctx, real));
  QVTString text(u"a longer text than a word holds");
  QVTReference* toText = static_cast<QVTReference*>(ctx->NewObject(qvtObjectReference));
  toText->BindClear(&text);
  ASSERT_TRUE(array.AppendValueOperand(ctx, toText));
  EXPECT_EQ(text.text.GetLength(), 31u);
  EXPECT_EQ(array.elements.ObjectAt(3), nullptr);
  EXPECT_EQ(array.elements.ObjectAt(4), nullptr);
  double value = 0;
  EXPECT_TRUE(array.elements.RealAt(3, &value));
  EXPECT_EQ(value, -0.25);
  QVTObject* element = array.elements.GetAt(4);
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->GetClassName(), "QVTString");
  EXPECT_EQ(std::u16string(static_cast<QVTString*>(element)->text.GetBuffer()), u"a longer text than a word holds");
  // Where the Array derives (the machine's spaces), nothing is kept inline.
  QVTStack stack;
  QVTObject* other = ctx->NewIntegerObject(1);
  EXPECT_FALSE(stack.AppendValueOperand(ctx, other));
  delete other;
}

// Elements bound one after the other (a loop's variable): the object made for a value slot goes
// back to its slot once the next one is bound and nothing sees it any more; one a Reference still
// holds, or one that is no plain value now, stays the object it is, with what was stored into it.
TEST_F(Array, BoundElementsGoBackToTheirSlots) {
  QVTArray array;
  array.elements.AppendInteger(5);
  void* slot;
  ASSERT_TRUE(QVTElementArray::RealSlot(0.5, &slot));
  array.elements.AppendValue(slot);
  array.elements.AppendInteger(7);
  const char16_t text[] = u"a text longer than a slot";
  array.elements.AppendValue(QVTElementArray::TextSlot(text, uint32_t(std::size(text) - 1)));
  array.elements.AppendInteger(9);
  array.elements.AppendInteger(11);
  const std::vector<uint8_t> saved = Saved(ctx, &array);

  // Bound and changed through the binding, then let go of: the value stays, the object goes.
  QVTObject* first = array.BindElement(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(array.elements.ObjectAt(0), first);
  static_cast<QVTInteger*>(first)->value = 6;
  QVTObject* second = array.BindElement(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(array.elements.ObjectAt(0), nullptr);
  int32_t integer = 0;
  EXPECT_TRUE(array.elements.IntegerAt(0, &integer));
  EXPECT_EQ(integer, 6);
  ASSERT_EQ(second->header.type, qvtObjectReal);
  EXPECT_EQ(static_cast<QVTReal*>(second)->value, 0.5);
  EXPECT_EQ(second->header.parent, &array);
  EXPECT_EQ(second->header.indexInParent, 1);
  // A Reference keeps the element an object across later bindings, and sees what it holds.
  QVTReference keep;
  keep.SetTarget(second, ctx);
  QVTObject* third = array.BindElement(2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(array.elements.ObjectAt(1), second);
  EXPECT_EQ(third->header.indexInParent, 2);
  static_cast<QVTReal*>(second)->value = 2.25;
  QVTObject* fourth = array.BindElement(3);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(array.elements.ObjectAt(2), nullptr);
  EXPECT_EQ(keep.target, second);
  double real = 0;
  EXPECT_TRUE(array.elements.RealAt(1, &real));
  EXPECT_EQ(real, 2.25);
  // A text goes back too; the same slot bound again is the same object.
  ASSERT_EQ(fourth->header.type, qvtObjectString);
  EXPECT_EQ(array.BindElement(3), fourth);
  QVTObject* fifth = array.BindElement(4);
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(array.elements.ObjectAt(3), nullptr);
  EXPECT_TRUE(QVTElementArray::IsTextSlot(array.elements.SlotAt(3)));
  // One with a pending result of another type stays as it is.
  QVTObject* pending = new QVTString(u"pending", 7);
  fifth->header.replacement = pending;
  QVTObject* sixth = array.BindElement(5);
  ASSERT_NE(sixth, nullptr);
  EXPECT_EQ(array.elements.ObjectAt(4), fifth);
  fifth->header.replacement = nullptr;
  delete pending;
  keep.SetTarget(nullptr, ctx);
  // What was stored through the bindings is what the Array holds, values or objects alike.
  QVTArray expected;
  expected.elements.AppendInteger(6);
  ASSERT_TRUE(QVTElementArray::RealSlot(2.25, &slot));
  expected.elements.AppendValue(slot);
  expected.elements.AppendInteger(7);
  expected.elements.AppendValue(QVTElementArray::TextSlot(text, uint32_t(std::size(text) - 1)));
  expected.elements.AppendInteger(9);
  expected.elements.AppendInteger(11);
  EXPECT_EQ(Saved(ctx, &array), Saved(ctx, &expected));
  EXPECT_NE(Saved(ctx, &array), saved);
  // Texts bound in turn: each object holds its own slot's text, whatever the one before held.
  QVTArray texts;
  const std::u16string words[] = {u"a longer first text", u"xy", u""};
  for (const std::u16string& w : words) texts.elements.AppendValue(QVTElementArray::TextSlot(w.data(), uint32_t(w.size())));
  auto textOf = [](QVTObject* object) {
    const QVTWideString& t = static_cast<QVTString*>(object)->text;
    return std::u16string(t.GetBuffer() != nullptr ? t.GetBuffer() : u"", t.GetLength());
  };
  QVTObject* word = texts.BindElement(0);
  ASSERT_NE(word, nullptr);
  static_cast<QVTString*>(word)->text += u'!';
  for (uint32_t k = 1; k < 3; ++k) {
    word = texts.BindElement(k);
    ASSERT_NE(word, nullptr);
    ASSERT_EQ(word->header.type, qvtObjectString);
    EXPECT_EQ(textOf(word), words[k]) << k;
    EXPECT_EQ(word->header.indexInParent, int32_t(k));
    EXPECT_EQ(texts.elements.ObjectAt(k - 1), nullptr) << k;
  }
  EXPECT_EQ(textOf(texts.elements.GetAt(0)), u"a longer first text!");
  EXPECT_EQ(textOf(texts.elements.GetAt(1)), u"xy");
  // The machine's spaces hold objects only: nothing goes back there.
  QVTStack stack;
  stack.elements.Add(Int(1));
  stack.elements.Add(Int(2));
  QVTObject* held = stack.BindElement(0);
  EXPECT_EQ(stack.BindElement(1), stack.elements.ObjectAt(1));
  EXPECT_EQ(stack.elements.ObjectAt(0), held);
}

TEST_F(Array, PoolHandsOutEmptyArrays) {
  QVTObject* pooled = ctx->NewObject(qvtObjectArray);
  ASSERT_NE(pooled, nullptr);
  EXPECT_STREQ(pooled->GetClassName(), "QVTArray");
  static_cast<QVTArray*>(pooled)->elements.Add(Int(1));
  ctx->DeleteObject(pooled);
  EXPECT_EQ(ctx->NewObject(qvtObjectArray), pooled);
  EXPECT_EQ(static_cast<QVTArray*>(pooled)->elements.GetSize(), 0u);
  delete pooled;
}

}  // namespace

// The shared parts of the runtime's script classes, on a two-level class chain built the way the
// runtime classes are: a base with its own methods and a derived class numbered base-first.
#include <string>

#include "../script/MachineTestSupport.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/ScriptClass.h"

namespace {

// Both pointers are null until SetUp registers the names, and the lookups of Shape and Square read
// them, so no lookup may come before SetUp.
QVTStrTagArray* baseTable = nullptr;
QVTStrTagArray* derivedTable = nullptr;
const char16_t* const kBaseNames[] = {u"Size", u"Name", nullptr};
// "Name" stands in both lists on purpose, to show which class answers when a name is taken twice.
// The null ends each list.
const char16_t* const kDerivedNames[] = {u"Twice", u"Name", nullptr};
const char kBaseUnknown[] = QVT_UNDEFINED_MEMBER_TEXT("Shape");
const char kDerivedUnknown[] = QVT_UNDEFINED_MEMBER_TEXT("Square");

QVTObject* Int(int32_t v) { return new QVTInteger(v); }
QVTObject* Str(const char16_t* t) { return new QVTString(t); }

class Shape : public QVTObject {
 public:
  const char16_t* GetTypeName() const override { return u"Shape"; }
  QVTObject* Duplicate() override { return nullptr; }
  const char* Move(QVTContext*, QVTObject*) override { return nullptr; }
  const char* UnaryOperate(QVTContext*, int32_t) override { return nullptr; }
  const char* Operate(QVTContext*, int32_t, QVTObject*) override { return nullptr; }
  const char* Compare(QVTContext*, int32_t*, int32_t, QVTObject*) override { return nullptr; }
  const char* GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) override {
    return LookupOwnMethod(baseTable, index, name, kBaseUnknown);
  }
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override {
    // Two methods make 0 and 1 valid; the answer for another number is the text for an undefined
    // member.
    ScriptMethodRoute route = RouteOwnMethod(index, 2);
    if (route.kind != ScriptMethodRoute::kOwn) return kBaseUnknown;
    // Element 0 of the list is the object itself, so a call without arguments already has one
    // element. Neither method takes more, and Size with an extra Integer gives the count error.
    if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
    if (route.index == 0) return PushIntegerResult(ctx, size);
    return PushStringResult(ctx, u"shape", 5);
  }
  void* GetInterface(const char16_t* name) override {
    if (name != nullptr && CompareWideTextNoCase(name, u"SHAPE_INTERFACE") == 0) {
      void* table = GetInterfaceBlock(&block, this);
      // The slot is written on each request and not just when the block is made, so a changed size
      // reaches a caller that asks again for the same table.
      if (table != nullptr) static_cast<uintptr_t*>(table)[0] = uintptr_t(size);
      return table;
    }
    return QVTObject::GetInterface(name);
  }
  ~Shape() override { FreeInterfaceBlock(&block); }

  int32_t size = 4;
  ScriptInterfaceBlock<Shape, 2>* block = nullptr;
};

class Square : public Shape {
 public:
  const char16_t* GetTypeName() const override { return u"Square"; }
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override {
    // The own names are searched first and the lambda asks Shape for the rest. With 2 base
    // methods, Size stays 0, Twice becomes 2 and Square's Name becomes 3.
    return LookupBaseFirst(derivedTable, 2, index, name, kDerivedUnknown,
                           [&](int32_t* i) { return Shape::GetMemberFunctionIndex(ctx, i, name); });
  }
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override {
    // Undoes the numbering of the lookup: 0 and 1 go to Shape unchanged, 2 and 3 become the own
    // indices 0 and 1, and the rest is invalid.
    ScriptMethodRoute route = RouteBaseFirst(index, 2, 2);
    if (route.kind == ScriptMethodRoute::kBase) return Shape::CallMemberFunction(ctx, route.index, arguments);
    if (route.kind == ScriptMethodRoute::kInvalid) return kDerivedUnknown;
    if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return e;
    if (route.index == 1) return PushStringResult(ctx, nullptr, 0);
    int32_t factor = 0;
    // Without an argument the factor is 2, so Twice gives 4 * 2 = 8; with 3 it gives 12.
    if (const char* e = QVTContext::GetIntegerArgument(&factor, arguments, 1, 2)) return e;
    return PushIntegerResult(ctx, size * factor);
  }
};

class ScriptClass : public MachineTest {
 protected:
  void SetUp() override {
    RegisterMethodNames(kMethodSlotResource, &baseTable, kBaseNames);
    RegisterMethodNames(kMethodSlotSprite, &derivedTable, kDerivedNames);
    MachineTest::SetUp();
  }
};

TEST_F(ScriptClass, LookupsFollowTheNumberingAndNameTheClassThatFailed) {
  Square square;
  QVTObject* result = nullptr;
  // Base methods keep 0 and 1, own methods follow; an own name hides the base's.
  EXPECT_EQ(Call(&square, u"Size", {}, &result), "");
  EXPECT_EQ(static_cast<QVTInteger*>(result)->value, 4);
  // A result handed out by Call belongs to the test, which has to delete it before the next call
  // overwrites the pointer.
  delete result;
  EXPECT_EQ(Call(&square, u"Twice", {Int(3)}, &result), "");
  EXPECT_EQ(static_cast<QVTInteger*>(result)->value, 12);
  delete result;
  EXPECT_EQ(Call(&square, u"Twice", {}, &result), "");
  EXPECT_EQ(static_cast<QVTInteger*>(result)->value, 8);
  delete result;
  EXPECT_EQ(Call(&square, u"Name", {}, &result), "");
  EXPECT_EQ(Units(GetStringValueText(result)), u"");
  delete result;
  Shape shape;
  EXPECT_EQ(Call(&shape, u"Name", {}, &result), "");
  EXPECT_EQ(Units(GetStringValueText(result)), u"shape");
  delete result;

  // The error names the class whose lookup was asked first, not the base it went on to.
  EXPECT_EQ(Call(&square, u"Area", {}, &result), "Square の定義されていないメンバ関数を呼び出そうとしています。");
  EXPECT_EQ(Call(&shape, u"Twice", {}, &result), "Shape の定義されていないメンバ関数を呼び出そうとしています。");
  QVTElementArray* list = List({new DoubleReference(&square)});
  // Called by number, past the lookup: 4 is the first number behind the two base and two own
  // methods.
  EXPECT_EQ(Text(square.CallMemberFunction(ctx, 4, list)), kDerivedUnknown);
  EXPECT_EQ(Text(square.CallMemberFunction(ctx, -1, list)), kDerivedUnknown);
  delete list;
  EXPECT_EQ(Call(&square, u"Size", {Int(1)}, &result), "関数の引数の数が一致しません。");
  EXPECT_EQ(Call(&square, u"Twice", {Str(u"x")}, &result), "整数型引数に不正な型のオブジェクトが渡されました。");
  // The pointer still held the deleted string of an earlier call, so null here shows that a failed
  // Call resets it.
  EXPECT_EQ(result, nullptr);
}

TEST_F(ScriptClass, InterfaceBlocksAreMadeOnceWithTheirOwnerBeforeTheTable) {
  Shape shape;
  void* table = shape.GetInterface(u"shape_interface");
  ASSERT_NE(table, nullptr);
  // The owner is stored one pointer in front of the table, which is how code that is handed the
  // bare table gets back to the object.
  EXPECT_EQ(*reinterpret_cast<Shape**>(static_cast<char*>(table) - sizeof(void*)), &shape);
  EXPECT_EQ(static_cast<uintptr_t*>(table)[0], 4u);
  shape.size = 9;
  EXPECT_EQ(shape.GetInterface(u"SHAPE_INTERFACE"), table);
  EXPECT_EQ(static_cast<uintptr_t*>(table)[0], 9u);
  // Names that Shape does not know go on to QVTObject, which answers for its own and gives null
  // for the others.
  EXPECT_NE(shape.GetInterface(u"QVT_OBJECT"), nullptr);
  EXPECT_EQ(shape.GetInterface(u"OTHER"), nullptr);
}

TEST_F(ScriptClass, ResolvedArgumentsFollowReferences) {
  QVTInteger target(5);
  // The four elements are the object's place, a reference to a target, a reference to nothing and
  // an empty element. Index 4 lies behind the end and -1 in front of the list; both must give null
  // and not be read.
  QVTElementArray* list = List({nullptr, new DoubleReference(&target), new DoubleReference, nullptr});
  EXPECT_EQ(GetResolvedArgument(list, 1), &target);
  EXPECT_EQ(GetResolvedArgument(list, 2), nullptr);
  EXPECT_EQ(GetResolvedArgument(list, 3), nullptr);
  EXPECT_EQ(GetResolvedArgument(list, 4), nullptr);
  EXPECT_EQ(GetResolvedArgument(list, -1), nullptr);
  delete list;
}

}  // namespace

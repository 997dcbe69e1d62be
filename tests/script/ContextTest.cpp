/*
 * Checks how the machine's context reads call arguments, keeps its object stack and recycles
 * objects through pools indexed by type. The argument tests build element arrays by hand and pass
 * them to static readers, which return null on success or a message on failure. The stack and pool
 * tests work on the fixture's ctx and judge reuse by pointer identity and by the pool's mask of
 * occupied slots. Ownership moves with the calls, so a test deletes what it still holds at the
 * end.
 */
#include <gtest/gtest.h>

#include <set>

#include "MachineTestSupport.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"

namespace {

// An object of another class that answers a cast to a basic type name with a value it holds.
class Wrapper : public DoubleValue {
 public:
  Wrapper() : DoubleValue(qvtObjectOther, u"Wrapper") {}
  // The pointers handed out are to members, so they live and die with the wrapper and must not be
  // deleted by the receiver.
  QVTObject* CastByTypeName(const char16_t* name) override {
    if (CompareWideText(name, u"Integer") == 0) return &integer;
    if (CompareWideText(name, u"Real") == 0) return &real;
    if (CompareWideText(name, u"String") == 0) return &string;
    return DoubleValue::CastByTypeName(name);
  }
  QVTInteger integer{42};
  QVTReal real{0.25};
  DoubleString string{u"inner"};
};

// A referrer that records being told its target went away.
class Referrer : public DoubleReference {
 public:
  void DetachReferrer(QVTObject* dying) override {
    if (dying == target) target = nullptr;
  }
};

using Context = MachineTest;

TEST_F(Context, ArgumentCounts) {
  struct Case {
    int count, minimum, maximum;
    bool ok;
  } cases[] = {{3, 2, 0, false}, {3, 2, 3, true}, {1, 1, 0, true}, {0, 1, 0, false},
               {2, 1, 2, true},  {4, 1, 3, false}, {1, 2, 3, false}};
  // A maximum of 0 asks for exactly the minimum: 3 arguments against 2 and 0 fail, 1 against 1 and
  // 0 passes. Any other maximum is inclusive, as 3 within 2 to 3 shows.
  for (const Case& c : cases) {
    QVTElementArray* list = List({});
    for (int i = 0; i < c.count; ++i) list->Add(new QVTInteger(i));
    EXPECT_EQ(Text(QVTContext::VerifyArgumentCount(list, c.minimum, c.maximum)),
              c.ok ? "" : "関数の引数の数が一致しません。")
        << c.count << " " << c.minimum << " " << c.maximum;
    delete list;
  }
  // A null list counts as zero arguments: it meets a minimum of 0 and fails a minimum of 1.
  EXPECT_EQ(QVTContext::VerifyArgumentCount(nullptr, 0, 0), nullptr);
  EXPECT_NE(QVTContext::VerifyArgumentCount(nullptr, 1, 0), nullptr);
}

TEST_F(Context, IntegerAndRealArguments) {
  auto* integer = new QVTInteger(7);
  auto* wrapper = new Wrapper;
  // Slot 0 stays null because the cases read arguments from index 1. Slots 5 and 6, a reference to
  // nothing and a null, count as arguments left out and give the default, as do indexes 10 and -1
  // outside the ten slots.
  QVTElementArray* list =
      List({nullptr, integer, new QVTReal(2.5), new QVTReal(3.5), new DoubleReference(integer),
            new DoubleReference(nullptr), nullptr, new DoubleString(u"12"), wrapper, new QVTReal(-1e300)});
  struct Case {
    int index;
    int32_t integer;
    double real;
  } cases[] = {{1, 7, 7.0},   {2, 2, 2.5},  {3, 4, 3.5},   {4, 7, 7.0}, {5, -9, -0.5},
               {6, -9, -0.5}, {8, 42, 0.25}, {9, 0, -1e300}, {10, -9, -0.5}, {-1, -9, -0.5}};
  // A half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and -1e300, which no
  // int32_t can hold, gives 0. Index 8 is read through the wrapper's casts: 42 from its integer,
  // 0.25 from its real.
  for (const Case& c : cases) {
    int32_t i = 1;
    double r = 1;
    EXPECT_EQ(QVTContext::GetIntegerArgument(&i, list, c.index, -9), nullptr) << c.index;
    EXPECT_EQ(i, c.integer) << c.index;
    EXPECT_EQ(QVTContext::GetRealArgument(&r, list, c.index, -0.5), nullptr) << c.index;
    EXPECT_EQ(r, c.real) << c.index;
  }
  // A value of the wrong type is an error even when it looks numeric, like the string "12", and
  // leaves the output untouched at 5.
  int32_t i = 5;
  double r = 5;
  EXPECT_STREQ(QVTContext::GetIntegerArgument(&i, list, 7, 0), "整数型引数に不正な型のオブジェクトが渡されました。");
  EXPECT_STREQ(QVTContext::GetRealArgument(&r, list, 7, 0), "実数型引数に不正な型のオブジェクトが渡されました。");
  EXPECT_EQ(i, 5);
  EXPECT_EQ(r, 5);
  EXPECT_EQ(QVTContext::GetIntegerArgument(&i, nullptr, 1, 3), nullptr);
  EXPECT_EQ(i, 3);
  delete list;
}

TEST_F(Context, StringAndObjectArguments) {
  auto* string = new DoubleString(u"abc");
  auto* wrapper = new Wrapper;
  QVTElementArray* list = List({nullptr, string, new DoubleReference(string), new QVTInteger(1), wrapper});
  QVTWideString text(u"old");
  EXPECT_EQ(QVTContext::GetStringArgument(&text, list, 2, u"x"), nullptr);
  EXPECT_EQ(Units(text), u"abc");
  EXPECT_EQ(QVTContext::GetStringArgument(&text, list, 4, u"x"), nullptr);
  EXPECT_EQ(Units(text), u"inner");
  EXPECT_EQ(QVTContext::GetStringArgument(&text, list, 9, u"default"), nullptr);
  EXPECT_EQ(Units(text), u"default");
  EXPECT_EQ(QVTContext::GetStringArgument(&text, list, 9, nullptr), nullptr);
  EXPECT_EQ(Units(text), u"");
  text = QVTWideString(u"kept");
  EXPECT_STREQ(QVTContext::GetStringArgument(&text, list, 3, u"x"),
               "文字列型引数に不正な型のオブジェクトが渡されました。");
  EXPECT_EQ(Units(text), u"kept");

  // The reference is followed, so the result is the string object itself. A failed cast and an
  // index past the end both give null, without a message.
  EXPECT_EQ(QVTContext::GetObjectArgument(list, 2, u"String"), string);
  EXPECT_EQ(QVTContext::GetObjectArgument(list, 2, u"Integer"), nullptr);
  EXPECT_EQ(QVTContext::GetObjectArgument(list, 4, u"Integer"), &wrapper->integer);
  EXPECT_EQ(QVTContext::GetObjectArgument(list, 7, u"String"), nullptr);
  delete list;
}

TEST_F(Context, PushAndPopKeepOrder) {
  EXPECT_EQ(ctx->PopObject(), nullptr);
  QVTObject* a = new QVTInteger(1);
  QVTObject* b = new QVTReal(2);
  EXPECT_EQ(ctx->PushObject(a), nullptr);
  EXPECT_EQ(ctx->PushObject(b), nullptr);
  // Last in, first out. A popped object belongs to the caller again, hence the two deletes below.
  EXPECT_EQ(ctx->PopObject(), b);
  EXPECT_EQ(ctx->PopObject(), a);
  EXPECT_EQ(ctx->PopObject(), nullptr);
  delete a;
  delete b;
  // What is left on the stack goes with the machine.
  ctx->PushObject(new QVTInteger(3));
}

TEST_F(Context, PoolsRecycleAtMostEight) {
  std::vector<QVTObject*> returned;
  for (int i = 1; i <= 9; ++i) {
    QVTObject* o = ctx->NewIntegerObject(i);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<QVTInteger*>(o)->value, i);
    returned.push_back(o);
  }
  for (QVTObject* o : returned) ctx->DeleteObject(o);  // the ninth does not enter the full pool
  // One bit stands for each occupied slot, so eight objects give 0xFF; the mask falls to 0 once
  // all eight are taken out again.
  EXPECT_EQ(ctx->pools[qvtObjectInteger].mask, 0xFFu);
  for (int i = 0; i < 8; ++i) {
    QVTObject* o = ctx->NewObject(qvtObjectInteger);
    EXPECT_EQ(o, returned[i]) << "lowest slot first";
    EXPECT_EQ(static_cast<QVTInteger*>(o)->value, 0);
    returned[i] = o;
  }
  EXPECT_EQ(ctx->pools[qvtObjectInteger].mask, 0u);
  QVTObject* fresh = ctx->NewObject(qvtObjectInteger);
  EXPECT_EQ(fresh->header.type, qvtObjectInteger);
  // A freed slot in the middle is the one refilled.
  ctx->DeleteObject(returned[0]);
  // Slots 0 and 1 now hold returned[0] and returned[1]. Taking one empties slot 0, fresh then
  // fills it, and so fresh comes out before returned[1].
  ctx->DeleteObject(returned[1]);
  EXPECT_EQ(ctx->NewObject(qvtObjectInteger), returned[0]);
  ctx->DeleteObject(fresh);
  EXPECT_EQ(ctx->NewObject(qvtObjectInteger), fresh);
  EXPECT_EQ(ctx->NewObject(qvtObjectInteger), returned[1]);
  for (int i = 0; i < 8; ++i) delete returned[i];
  delete fresh;
}

TEST_F(Context, PooledObjectsComeBackCleared) {
  auto* real = new QVTReal(2.5);
  auto* string = new DoubleString(u"text");
  auto* array = static_cast<QVTHash*>(ctx->NewObject(qvtObjectHash));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->header.type, qvtObjectHash);
  ASSERT_EQ(array->SetIntegerMember(u"a", 1), nullptr);
  array->defaultElement = new QVTInteger(2);
  // Objects made with plain new enter the pools too, and the same addresses come back with value,
  // text, members and default element cleared.
  ctx->DeleteObject(real);
  ctx->DeleteObject(string);
  ctx->DeleteObject(array);
  EXPECT_EQ(ctx->NewObject(qvtObjectReal), real);
  EXPECT_EQ(real->value, 0.0);
  EXPECT_EQ(ctx->NewObject(qvtObjectString), string);
  EXPECT_EQ(string->text.GetLength(), 0u);
  EXPECT_EQ(string->text.GetBuffer(), nullptr);
  EXPECT_EQ(ctx->NewObject(qvtObjectHash), array);
  EXPECT_EQ(array->members.GetSize(), 0u);
  EXPECT_EQ(array->defaultElement, nullptr);
  delete real;
  delete string;
  delete array;

  // Returning an object unbinds its referrers and drops a result an operation left behind.
  auto* integer = new QVTInteger(5);
  Referrer referrer;
  referrer.target = integer;
  // The binding is made by hand from both sides: the object finds its referrers through its
  // header, the referrer knows its target.
  integer->header.referrerHead = &referrer;
  integer->SetReplacement(new QVTReal(1));
  ctx->DeleteObject(integer);
  // The object can still be read here because it sits in the pool instead of being destroyed.
  EXPECT_EQ(referrer.target, nullptr);
  EXPECT_EQ(integer->header.referrerHead, nullptr);
  EXPECT_EQ(integer->header.replacement, nullptr);
}

TEST_F(Context, TypesOutsideThePools) {
  EXPECT_EQ(ctx->NewObject(qvtObjectOther), nullptr);
  EXPECT_EQ(ctx->NewObject(7), nullptr);
  EXPECT_EQ(ctx->NewObject(-1), nullptr);
  ctx->DeleteObject(nullptr);
  // A named-type object is deleted at once; its pool stays empty.
  ctx->DeleteObject(new DoubleValue(qvtObjectOther, u"Thing"));
  EXPECT_EQ(ctx->pools[qvtObjectOther].mask, 0u);
  std::set<int32_t> types;
  for (int32_t type = 1; type <= 6; ++type) {
    QVTObject* o = ctx->NewObject(type);
    ASSERT_NE(o, nullptr) << type;
    types.insert(o->header.type);
    ctx->DeleteObject(o);
  }
  EXPECT_EQ(types.size(), 6u);
}

}  // namespace

/*
 * Tests what script objects get from their common base: class and type-name lookup, the texts of
 * unsupported operations, the plug-in table, the list of references to an object and the pending
 * replacement. A minimal value class fills in little more than the abstract methods, so the
 * behaviour seen comes from the base. Objects, references and tables point at each other, and
 * several tests delete an object to check that those links are cleared or released. The last test
 * covers the arithmetic that maps method numbers between a base class and a derived one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ScriptTestSupport.h"
#include "base/GlobalAllocator.h"
#include "base/StreamBuffer.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/Object.h"
#include "script/machine/Reference.h"

namespace {

// Counts PlainValue destructions across the whole process, so a test that uses it sets it to 0
// first.
int g_destroyed = 0;

// A value with only the abstract slots filled in; it keeps every default of the base.
class PlainValue : public QVTObject {
 public:
  // Keeps the pointer, not a copy, and Duplicate passes it on, so the text must outlive the
  // duplicates too; the literals used here do.
  explicit PlainValue(const char16_t* typeName = u"Integer") : typeName_(typeName) {}
  ~PlainValue() override { ++g_destroyed; }
  const char16_t* GetTypeName() const override { return typeName_; }
  QVTObject* Duplicate() override { return new PlainValue(typeName_); }
  const char* Move(QVTContext*, QVTObject*) override { return nullptr; }
  const char* UnaryOperate(QVTContext*, int32_t) override { return nullptr; }
  const char* Operate(QVTContext*, int32_t, QVTObject*) override { return nullptr; }
  const char* Compare(QVTContext*, int32_t*, int32_t, QVTObject*) override { return nullptr; }

 private:
  const char16_t* typeName_;
};

class NamedValue : public PlainValue {
  UVO_DECLARE_CLASS(NamedValue)
};
UVO_IMPLEMENT_CLASS(NamedValue, PlainValue)

class ScriptObject : public ScriptRuntimeTest {
 protected:
  // Objects a test left on the stack are deleted, and the filler is removed so that it does not
  // reach the next test, before the base fixture shuts down.
  void TearDown() override {
    ctx.valueStack.elements.DeleteAll();
    SetObjectInterfaceFiller(nullptr);
    ScriptRuntimeTest::TearDown();
  }
  QVTContext ctx;
};

TEST_F(ScriptObject, ClassRecordsAndTypeNameCasts) {
  auto* plain = new PlainValue;
  EXPECT_STREQ(plain->GetClassName(), "QVTObject");
  EXPECT_TRUE(plain->IsKindOf("QVTObject"));
  EXPECT_TRUE(plain->IsKindOf("UVOObject"));
  EXPECT_FALSE(plain->IsKindOf("qvtobject"));
  EXPECT_EQ(plain->DynamicCast("QVTObject"), plain);
  EXPECT_EQ(plain->header.type, qvtObjectOther);
  EXPECT_EQ(plain->header.parent, nullptr);
  EXPECT_TRUE(plain->IsValid());
  if (!kSystemAllocator) {
    EXPECT_GE(HeapGetLength(GetScriptHeap(), plain), int64_t(sizeof(PlainValue)));
  }

  // The cast compares the type name exactly: a different case, a longer name or null gives null.
  // It goes by the name, since header.type is qvtObjectOther here.
  EXPECT_EQ(plain->CastByTypeName(u"Integer"), plain);
  EXPECT_EQ(plain->CastByTypeName(u"integer"), nullptr);
  EXPECT_EQ(plain->CastByTypeName(u"Integer2"), nullptr);
  EXPECT_EQ(plain->CastByTypeName(nullptr), nullptr);
  delete plain;

  NamedValue named;
  EXPECT_STREQ(named.GetClassName(), "NamedValue");
  EXPECT_TRUE(named.IsKindOf("QVTObject"));
  EXPECT_EQ(named.DynamicCast("QVTObject"), static_cast<QVTObject*>(&named));
  EXPECT_EQ(named.DynamicCast("QVTReference"), nullptr);
}

TEST_F(ScriptObject, UnsupportedSlotsFailWithTheBaseTexts) {
  PlainValue v;
  int32_t index = 123;
  EXPECT_STREQ(v.GetElementIndex(&index, nullptr), "定義されていない要素参照です。");
  EXPECT_EQ(v.GetElement(0), nullptr);
  PlainValue element;
  EXPECT_EQ(v.SetElement(0, &element), nullptr);  // nothing stored, nothing taken
  EXPECT_STREQ(v.GetMemberFunctionIndex(&ctx, &index, u"Anything"), "定義されていないメンバ関数の呼び出しです。");
  EXPECT_STREQ(v.Save(nullptr, &ctx), "オブジェクトのシリアル化処理が定義されていません。");
  EXPECT_STREQ(v.Load(nullptr, &ctx), "オブジェクトの再構成処理が定義されていません。");
  EXPECT_EQ(v.CommitAllReference(&ctx), nullptr);
  EStreamBuffer out;
  EXPECT_EQ(v.DumpObject(&out, 2, &ctx), 0);
  EXPECT_EQ(out.GetLength(), 0u);
  EXPECT_EQ(v.GetInterface(u"QVT_INTEGER_INTERFACE"), nullptr);
  EXPECT_EQ(v.GetInterface(nullptr), nullptr);

  // The default call still leaves exactly one result: Integer 0.
  EXPECT_STREQ(v.CallMemberFunction(&ctx, 0, nullptr), "定義されていないメンバ関数の呼び出しです。");
  ASSERT_EQ(ctx.valueStack.elements.GetSize(), 1u);
  QVTObject* result = ctx.PopObject();
  ASSERT_EQ(result->header.type, qvtObjectInteger);
  EXPECT_EQ(static_cast<QVTInteger*>(result)->value, 0);
  delete result;
}

QVTObjectInterfaceRecord* g_filled = nullptr;
void* g_releasedTable = nullptr;
// Starts as a non-null marker, so a null seen later must have been written by ReleaseEntry.
QVTObject* g_ownerAtRelease = reinterpret_cast<QVTObject*>(1);

// Steps back two words from the table to the record's start to read the owner as it is at the
// moment of release.
void ReleaseEntry(void* table) {
  g_releasedTable = table;
  g_ownerAtRelease = reinterpret_cast<QVTObjectInterfaceRecord*>(static_cast<uintptr_t*>(table) - 2)->owner;
}
void FillTable(QVTObjectInterfaceRecord* record) {
  g_filled = record;
  // Slot 1 is the entry the host calls when the object dies.
  record->table[1] = reinterpret_cast<uintptr_t>(&ReleaseEntry);
}

TEST_F(ScriptObject, PluginTableIsMadeOnceAndReleasedWithTheObject) {
  SetObjectInterfaceFiller(FillTable);
  auto* v = new PlainValue;
  void* upper = v->GetInterface(u"QVT_OBJECT");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(v->GetInterface(u"qvt_object"), upper);
  EXPECT_EQ(v->GetInterface(u"Qvt_Object"), upper);
  QVTObjectInterfaceRecord* record = v->GetPluginRecord();
  EXPECT_EQ(record, g_filled);
  EXPECT_EQ(static_cast<void*>(record->table), upper);
  EXPECT_EQ(record->owner, v);
  EXPECT_EQ(record->reserved, 0u);
  EXPECT_EQ(record->table[2], 0u);  // zero-filled beyond what the filler wrote
  // The owner sits two words before the table.
  EXPECT_EQ(*reinterpret_cast<QVTObject**>(static_cast<uintptr_t*>(upper) - 2), v);

  // The owner word is cleared before slot 1 is called, so the release entry can tell that the
  // object is already being destroyed.
  delete v;
  EXPECT_EQ(g_releasedTable, upper);
  EXPECT_EQ(g_ownerAtRelease, nullptr);
}

TEST_F(ScriptObject, DyingObjectUnbindsEveryReferrer) {
  // Three referrers give the chain a head, a middle and a tail. The references outlive the target,
  // so each must lose its target and both links.
  QVTReference r1, r2, r3;
  auto* target = new PlainValue;
  r1.SetTarget(target, nullptr);
  r2.SetTarget(target, nullptr);
  r3.SetTarget(target, nullptr);
  delete target;
  for (QVTReference* r : {&r1, &r2, &r3}) {
    EXPECT_EQ(r->target, nullptr);
    EXPECT_EQ(r->nextReferrer, nullptr);
    EXPECT_EQ(r->previousReferrer, nullptr);
  }

  PlainValue kept;
  r1.SetTarget(&kept, nullptr);
  r2.SetTarget(&kept, nullptr);
  kept.DetachAllReference(&ctx);
  EXPECT_EQ(kept.header.referrerHead, nullptr);
  EXPECT_EQ(r1.target, nullptr);
  EXPECT_EQ(r2.target, nullptr);
}

TEST_F(ScriptObject, PendingReplacementDiesWithItsObject) {
  g_destroyed = 0;
  auto* v = new PlainValue;
  v->SetReplacement(new PlainValue(u"Real"));
  v->SetReplacement(new PlainValue(u"Real"));  // the earlier one goes
  EXPECT_EQ(g_destroyed, 1);
  QVTObject* taken = v->TakeReplacement();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(v->header.replacement, nullptr);
  // Taking emptied the slot without destroying anything. Put back, the replacement dies with v: 1
  // + 2 = 3.
  v->SetReplacement(taken);
  delete v;
  EXPECT_EQ(g_destroyed, 3);
}

// A two-level class family for the numbering schemes: the base has methods Get, Set, Info; the
// derived class Info (hiding the base's) and Draw.
TEST_F(ScriptObject, MethodNumberingSchemes) {
  QVTStrTagArray base, own;
  for (const char16_t* n : {u"Get", u"Set", u"Info"}) base.AddString(new QVTWideString(n));
  for (const char16_t* n : {u"Info", u"Draw"}) own.AddString(new QVTWideString(n));
  const char* kBaseText = "base";
  const char* kOwnText = "own";
  auto baseLookup = [&](const char16_t* name) {
    return [&base, name, kBaseText](int32_t* index) { return LookupOwnMethod(&base, index, name, kBaseText); };
  };
  struct Case {
    const char16_t* name;
    int32_t baseFirst, ownFirst;
  };
  // Base first: the base keeps 0 to 2 and own methods are shifted by 3, so Draw is 1 + 3 = 4 and
  // Info is 0 + 3 = 3, not the base's 2. Own first: base methods are shifted by 2, so Set is 1 + 2
  // = 3. An unknown name gives -1, with the own text in the first scheme and the base text in the
  // second.
  const Case cases[] = {{u"Get", 0, 2}, {u"Set", 1, 3}, {u"Info", 3, 0}, {u"Draw", 4, 1}, {u"None", -1, -1}};
  for (const Case& c : cases) {
    int32_t index = 77;
    const char* error = LookupBaseFirst(&own, 3, &index, c.name, kOwnText, baseLookup(c.name));
    EXPECT_EQ(index, c.baseFirst);
    EXPECT_EQ(error, c.baseFirst < 0 ? kOwnText : nullptr);
    index = 77;
    error = LookupOwnFirst(&own, 2, &index, c.name, baseLookup(c.name));
    EXPECT_EQ(index, c.ownFirst);
    EXPECT_EQ(error, c.ownFirst < 0 ? kBaseText : nullptr);
  }

  using R = ScriptMethodRoute;
  struct RouteCase {
    ScriptMethodRoute got;
    R::Kind kind;
    int32_t index;
  };
  // Routing undoes the shift: with 3 base and 2 own methods, 4 becomes own method 1 and 5 is out
  // of range. An invalid route keeps the index it was given. RouteOwnFirst is told no base count,
  // so it cannot judge an upper limit.
  const RouteCase routes[] = {
      {RouteOwnMethod(-1, 10), R::kInvalid, -1}, {RouteOwnMethod(10, 10), R::kInvalid, 10},
      {RouteOwnMethod(9, 10), R::kOwn, 9},       {RouteBaseFirst(2, 3, 2), R::kBase, 2},
      {RouteBaseFirst(4, 3, 2), R::kOwn, 1},     {RouteBaseFirst(5, 3, 2), R::kInvalid, 5},
      {RouteBaseFirst(-1, 3, 2), R::kInvalid, -1}, {RouteOwnFirst(1, 2), R::kOwn, 1},
      {RouteOwnFirst(2, 2), R::kBase, 0},        {RouteOwnFirst(-1, 2), R::kInvalid, -1},
  };
  for (const RouteCase& r : routes) {
    EXPECT_EQ(r.got.kind, r.kind);
    EXPECT_EQ(r.got.index, r.index);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ValueTypes.h"

namespace {

// A container that stands for an Array or a storage space: elements by index, grown on SetElement.
class Space : public DoubleValue {
 public:
  Space() : DoubleValue(qvtObjectArray, u"Array") {}
  QVTObject* GetElement(int32_t index) override {
    return index >= 0 && uint32_t(index) < elements.GetSize() ? elements.GetAt(uint32_t(index)) : nullptr;
  }
  QVTObject* SetElement(int32_t index, QVTObject* object) override {
    if (index < 0 || !elements.SetAt(uint32_t(index), object)) return nullptr;
    return object;
  }
  void LinkChildren() override {
    for (uint32_t i = 0; i < elements.GetSize(); ++i) {
      if (QVTObject* o = elements.GetAt(i)) {
        o->LinkChildren();
        o->header.parent = this;
        o->header.indexInParent = int32_t(i);
      }
    }
  }
  QVTElementArray elements;
};

Space* g_spaces[5] = {};
QVTObject* LocateSpace(QVTContext*, int32_t kind) { return g_spaces[kind]; }

const char kReadFailed[] = "データの読み込みに失敗しました。";
const char kMissing[] = "参照先オブジェクトが見つかりません。";

class Reference : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    for (int kind : {1, 3, 4}) g_spaces[kind] = new Space;
    SetStorageSpaceLocator(LocateSpace);
  }
  void TearDown() override {
    SetStorageSpaceLocator(nullptr);
    for (Space*& s : g_spaces) {
      delete s;
      s = nullptr;
    }
    MachineTest::TearDown();
  }

  static int32_t IntegerOf(QVTObject* o) {
    EXPECT_NE(o, nullptr);
    return o != nullptr && o->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(o)->value : -99999;
  }
  static std::u16string StringOf(QVTObject* o) {
    EXPECT_TRUE(o != nullptr && o->header.type == qvtObjectString);
    return o != nullptr ? Units(static_cast<DoubleString*>(o)->text) : u"?";
  }
  // The References bound to object, head first, checking the back links on the way.
  static std::vector<QVTReference*> Referrers(QVTObject* object) {
    std::vector<QVTReference*> list;
    QVTReference* previous = nullptr;
    for (auto* r = static_cast<QVTReference*>(object->header.referrerHead); r != nullptr; r = r->nextReferrer) {
      EXPECT_EQ(r->previousReferrer, previous);
      EXPECT_EQ(r->target, object);
      list.push_back(r);
      previous = r;
    }
    return list;
  }
  std::vector<uint8_t> Saved(QVTReference* r, const char** error) {
    EMemoryFile file;
    *error = r->Save(&file, ctx);
    const uint8_t* bytes = file.GetBuffer();
    return bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + file.GetLength()) : std::vector<uint8_t>();
  }
  const char* Loaded(QVTReference* r, const std::vector<uint8_t>& bytes) {
    EMemoryFile file;
    file.Open(bytes.data(), uint32_t(bytes.size()));
    return r->Load(&file, ctx);
  }
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, std::initializer_list<uint8_t> tail = {}) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(w >> s));
  out.insert(out.end(), tail);
  return out;
}

TEST_F(Reference, BindingRebindingAndTheReferrerList) {
  QVTInteger x(1), y(2);
  QVTReference a, b, c;
  b.SetTarget(&x, ctx);
  a.SetTarget(&b, ctx);  // through a bound Reference: its target, with b remembered
  EXPECT_EQ(a.target, &x);
  EXPECT_EQ(a.viaReference, &b);
  c.SetTarget(&x, ctx);
  EXPECT_EQ(Referrers(&x), (std::vector<QVTReference*>{&c, &a, &b}));

  a.SetTarget(&y, ctx);  // leaves the middle of x's list
  EXPECT_EQ(a.viaReference, nullptr);
  EXPECT_EQ(Referrers(&x), (std::vector<QVTReference*>{&c, &b}));
  EXPECT_EQ(Referrers(&y), (std::vector<QVTReference*>{&a}));
  c.SetTarget(nullptr, ctx);  // leaves the head
  EXPECT_EQ(Referrers(&x), (std::vector<QVTReference*>{&b}));

  // Never its own target, neither directly nor through a Reference bound to it.
  QVTReference self, toSelf;
  toSelf.SetTarget(&self, ctx);
  EXPECT_EQ(toSelf.target, &self);  // self has no target: bound to the Reference itself
  self.SetTarget(&toSelf, ctx);
  EXPECT_EQ(self.target, nullptr);
  self.SetTarget(&self, ctx);
  EXPECT_EQ(self.target, nullptr);
  EXPECT_EQ(self.header.referrerHead, &toSelf);
}

TEST_F(Reference, DyingTargetUnbindsEveryReferrerInOrder) {
  auto* x = new QVTInteger(3);
  std::vector<QVTReference> refs(5);
  for (QVTReference& r : refs) r.SetTarget(x, ctx);
  refs[4].container = x;  // a stale container goes too
  delete x;
  for (QVTReference& r : refs) {
    EXPECT_EQ(r.target, nullptr);
    EXPECT_EQ(r.container, nullptr);
    EXPECT_EQ(r.nextReferrer, nullptr);
    EXPECT_EQ(r.previousReferrer, nullptr);
  }
  // A dying Reference unbinds the References bound to it, and leaves its target's list.
  QVTInteger kept(4);
  QVTReference other;
  auto* middle = new QVTReference;
  QVTReference outer;
  middle->SetTarget(&kept, ctx);
  other.SetTarget(&kept, ctx);
  outer.SetTarget(middle, ctx);
  EXPECT_EQ(outer.target, &kept);
  QVTReference onMiddle;
  auto* bare = new QVTReference;  // unbound: others bind to it directly
  onMiddle.SetTarget(bare, ctx);
  delete bare;
  EXPECT_EQ(onMiddle.target, nullptr);
  delete middle;
  EXPECT_EQ(Referrers(&kept), (std::vector<QVTReference*>{&outer, &other}));
}

TEST_F(Reference, ResolveFollowsChainsAndStopsOnCycles) {
  QVTInteger x(7);
  EXPECT_EQ(ResolveReference(nullptr), nullptr);
  EXPECT_EQ(ResolveReference(&x), &x);
  QVTReference a, b, c;
  EXPECT_EQ(ResolveReference(&a), nullptr);
  a.SetTarget(&b, ctx);  // b is unbound: a targets b itself
  b.SetTarget(&c, ctx);
  c.SetTarget(&x, ctx);
  EXPECT_EQ(a.target, &b);
  EXPECT_EQ(ResolveReference(&a), &x);
  // b -> c -> b: binding c through a (bound to b) closes a loop.
  c.SetTarget(&a, ctx);
  ASSERT_EQ(c.target, &b);
  EXPECT_EQ(ResolveReference(&b), nullptr);
  EXPECT_EQ(ResolveReference(&a), nullptr);
}

TEST_F(Reference, OperatorsGoToTheTarget) {
  auto* x = new QVTInteger(5);
  QVTReference r;
  r.SetTarget(x, ctx);
  auto* three = new QVTInteger(3);
  EXPECT_EQ(r.Operate(ctx, qvtOperatorAdd, three), nullptr);
  EXPECT_EQ(x->value, 8);
  EXPECT_EQ(r.UnaryOperate(ctx, qvtUnaryMinus), nullptr);
  EXPECT_EQ(x->value, -8);
  int32_t result = 0;
  QVTInteger minusEight(-8);
  EXPECT_EQ(r.Compare(ctx, &result, qvtCompareEqual, &minusEight), nullptr);
  EXPECT_EQ(result, kScriptTrue);
  // A type change: the Reference takes the new object over from its target.
  auto* half = new QVTReal(0.5);
  EXPECT_EQ(r.Operate(ctx, qvtOperatorAdd, half), nullptr);
  EXPECT_EQ(x->header.replacement, nullptr);
  ASSERT_NE(r.header.replacement, nullptr);
  EXPECT_EQ(r.header.replacement->header.type, qvtObjectReal);
  EXPECT_EQ(static_cast<QVTReal*>(r.header.replacement)->value, -7.5);

  Space array;
  array.SetElement(2, new QVTInteger(9));
  r.SetTarget(&array, ctx);
  EXPECT_EQ(r.GetElement(2), array.GetElement(2));
  auto* stored = new QVTInteger(1);
  EXPECT_EQ(r.SetElement(0, stored), stored);
  delete x;

  QVTReference unbound;
  QVTInteger operand(1);
  EXPECT_EQ(Text(unbound.UnaryOperate(ctx, qvtUnaryMinus)), "参照先のないオブジェクトに対して単項演算子を実行しようとしています。");
  EXPECT_EQ(Text(unbound.Operate(ctx, qvtOperatorAdd, &operand)), "参照先のないオブジェクトに対して二項演算子を実行しようとしています。");
  EXPECT_EQ(Text(unbound.Compare(ctx, &result, qvtCompareEqual, &operand)), "参照先のないオブジェクトに対して比較演算子を実行しようとしています。");
  int32_t index = 0;
  EXPECT_EQ(Text(unbound.GetElementIndex(&index, &operand)), "参照先のないオブジェクトに対してメンバ変数を参照しようとしています。");
  EXPECT_EQ(Text(unbound.GetMemberFunctionIndex(ctx, &index, u"Char")), "参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。");
  EXPECT_EQ(Text(unbound.CallMemberFunction(ctx, 4, nullptr)), "参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。");
  EXPECT_EQ(unbound.GetElement(0), nullptr);
  EXPECT_EQ(unbound.SetElement(0, &operand), nullptr);
}

TEST_F(Reference, AssignmentOwnsBindsOrCreatesTheElement) {
  // Unbound, no container: an Integer becomes owned.
  QVTReference r;
  ASSERT_EQ(r.Move(ctx, new QVTInteger(6)), nullptr);
  ASSERT_NE(r.ownedObject, nullptr);
  EXPECT_EQ(r.target, r.ownedObject);
  EXPECT_EQ(r.ownedObject->header.referrerHead, nullptr);
  QVTObject* result = nullptr;
  EXPECT_EQ(Call(&r, u"GetType", {}, &result), "");
  EXPECT_EQ(StringOf(result), u"Integer");
  delete result;
  QVTObject* copy = r.Duplicate();
  EXPECT_EQ(IntegerOf(copy), 6);
  EXPECT_NE(copy, r.ownedObject);
  delete copy;
  // Owning or bound: the value takes the assignment.
  ASSERT_EQ(r.Move(ctx, new QVTInteger(11)), nullptr);
  EXPECT_EQ(IntegerOf(r.ownedObject), 11);

  // A Reference as the source: bound to its target, the source goes back to the pool.
  QVTInteger x(1);
  QVTReference s;
  QVTObject* source = ctx->NewReferenceTo(&x);
  ASSERT_EQ(s.Move(ctx, source), nullptr);
  EXPECT_EQ(s.target, &x);
  EXPECT_EQ(ctx->NewObject(qvtObjectReference), source);
  // An owning source hands its value over rather than letting it die in the pool.
  auto* owning = new QVTReference;
  owning->Move(ctx, new QVTInteger(21));
  QVTReference t;
  ASSERT_EQ(t.Move(ctx, owning), nullptr);
  EXPECT_EQ(IntegerOf(t.target), 21);
  EXPECT_EQ(t.ownedObject, t.target);
  delete source;

  // A pending element of an Array of 3: assignment creates element 5.
  Space array;
  for (int i = 0; i < 3; ++i) array.SetElement(i, new QVTInteger(i));
  QVTReference pending;
  pending.container = &array;
  pending.key = 5;
  ASSERT_EQ(pending.Move(ctx, new QVTInteger(50)), nullptr);
  EXPECT_EQ(array.elements.GetSize(), 6u);
  EXPECT_EQ(pending.target, array.GetElement(5));
  EXPECT_EQ(IntegerOf(pending.target), 50);
  // A Reference to x assigned into a new element stores a copy of x, not x.
  QVTReference pending2;
  pending2.container = &array;
  pending2.key = 7;
  ASSERT_EQ(pending2.Move(ctx, ctx->NewReferenceTo(&x)), nullptr);
  ASSERT_NE(array.GetElement(7), nullptr);
  EXPECT_NE(array.GetElement(7), &x);
  EXPECT_EQ(IntegerOf(array.GetElement(7)), 1);
  EXPECT_EQ(pending2.target, array.GetElement(7));
  // An element that exists takes the assignment itself.
  QVTReference pending3;
  pending3.container = &array;
  pending3.key = 1;
  QVTObject* one = array.GetElement(1);
  ASSERT_EQ(pending3.Move(ctx, new QVTInteger(100)), nullptr);
  EXPECT_EQ(array.GetElement(1), one);
  EXPECT_EQ(IntegerOf(one), 100);
  // A container that refuses the element: the Reference stays pending, the caller keeps the source.
  QVTInteger plain(0);
  QVTReference refused;
  refused.container = &plain;
  refused.key = 0;
  QVTInteger value(3);
  EXPECT_NE(refused.Move(ctx, &value), nullptr);
  EXPECT_EQ(refused.container, &plain);
  EXPECT_EQ(refused.target, nullptr);
  // Duplicate of a pending element keeps container and key.
  QVTObject* dup = refused.Duplicate();
  ASSERT_EQ(dup->header.type, qvtObjectReference);
  EXPECT_EQ(static_cast<QVTReference*>(dup)->container, &plain);
  delete dup;
}

TEST_F(Reference, MethodsAndTheirNumbering) {
  QVTInteger x(65);
  QVTReference r;
  r.SetTarget(&x, ctx);
  struct Case {
    const char16_t* name;
    int32_t index;
  } cases[] = {{u"GetType", 0}, {u"SetReference", 1}, {u"DetachReference", 2}, {u"IsIdentity", 3}, {u"Char", 4},
               {u"Format", 5}};
  for (const Case& c : cases) {
    int32_t index = -5;
    EXPECT_EQ(r.GetMemberFunctionIndex(ctx, &index, c.name), nullptr);
    EXPECT_EQ(index, c.index);
  }
  int32_t index = 0;
  EXPECT_NE(r.GetMemberFunctionIndex(ctx, &index, u"NoSuch"), nullptr);

  QVTObject* result = nullptr;
  EXPECT_EQ(Call(&r, u"Char", {}, &result), "");  // the Integer's own method, index shifted back
  EXPECT_EQ(StringOf(result), u"A");
  delete result;
  EXPECT_EQ(Call(&r, u"GetType", {new QVTInteger(1)}, &result), "関数の引数の数が一致しません。");

  QVTReference unbound;
  EXPECT_EQ(Call(&unbound, u"GetType", {}, &result), "");
  EXPECT_EQ(StringOf(result), u"");
  delete result;
  EXPECT_EQ(Call(&unbound, u"IsIdentity", {}, &result), "");
  EXPECT_EQ(IntegerOf(result), kScriptTrue);
  delete result;
  EXPECT_EQ(Call(&r, u"IsIdentity", {new DoubleReference(&x)}, &result), "");
  EXPECT_EQ(IntegerOf(result), kScriptTrue);
  delete result;
  EXPECT_EQ(Call(&r, u"IsIdentity", {new QVTInteger(65)}, &result), "");
  EXPECT_EQ(IntegerOf(result), kScriptFalse);
  delete result;

  // SetReference: bind to a plain object, to a Reference's target, or unbind.
  QVTInteger y(2);
  QVTReference s;
  auto* zero = new QVTInteger(0);
  QVTElementArray* list = List({new DoubleReference(&s), zero});
  EXPECT_EQ(s.CallMemberFunction(ctx, 1, list), nullptr);
  EXPECT_EQ(s.target, zero);
  delete list;  // the argument dies and unbinds s
  EXPECT_EQ(s.target, nullptr);
  result = ctx->PopObject();
  EXPECT_EQ(IntegerOf(result), 0);
  delete result;
  s.SetTarget(&y, ctx);
  EXPECT_EQ(Call(&s, u"SetReference", {}, &result), "");
  delete result;
  EXPECT_EQ(s.target, nullptr);
  auto* pendingSource = new QVTReference;
  pendingSource->container = &y;
  pendingSource->key = 4;
  EXPECT_EQ(Call(&s, u"SetReference", {pendingSource}, &result), "");
  delete result;
  EXPECT_EQ(s.target, nullptr);
  EXPECT_EQ(s.container, &y);
  EXPECT_EQ(s.key, 4);
  EXPECT_EQ(Call(&s, u"SetReference", {new DoubleReference(&y)}, &result), "");
  delete result;
  EXPECT_EQ(s.target, &y);
  EXPECT_EQ(s.container, nullptr);

  // DetachReference hands the owned value out; with nothing owned, a new unbound Reference.
  QVTReference owner;
  owner.Move(ctx, new QVTInteger(9));
  QVTObject* ownedValue = owner.ownedObject;
  EXPECT_EQ(Call(&owner, u"DetachReference", {}, &result), "");
  EXPECT_EQ(result, ownedValue);
  EXPECT_EQ(owner.target, nullptr);
  EXPECT_EQ(owner.ownedObject, nullptr);
  delete result;
  EXPECT_EQ(Call(&s, u"DetachReference", {}, &result), "");
  EXPECT_EQ(s.target, nullptr);
  EXPECT_EQ(y.header.referrerHead, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->header.type, qvtObjectReference);
  EXPECT_EQ(ResolveReference(result), nullptr);
  delete result;
}

TEST_F(Reference, SaveLoadAndCommitRoundTrips) {
  // An owning Reference: kind 0, no path, the Integer's record.
  QVTReference owner;
  owner.Move(ctx, new QVTInteger(0x01020304));
  const char* error = "unset";
  std::vector<uint8_t> bytes = Saved(&owner, &error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(bytes, Words({0, 0}, {4, 4, 3, 2, 1}));
  QVTReference back;
  ASSERT_EQ(Loaded(&back, bytes), nullptr);
  EXPECT_EQ(IntegerOf(back.ownedObject), 0x01020304);
  EXPECT_EQ(back.target, back.ownedObject);
  EXPECT_EQ(back.CommitAllReference(ctx), nullptr);

  // Bound to element 2 of global variable 7.
  auto* inner = new Space;
  inner->SetElement(2, new QVTInteger(42));
  g_spaces[3]->SetElement(7, inner);
  g_spaces[3]->LinkChildren();
  QVTReference bound;
  bound.SetTarget(inner->GetElement(2), ctx);
  bytes = Saved(&bound, &error);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(bytes, Words({3, 2, 7, 2}, {255}));
  EXPECT_EQ(bound.GetIndexPathLength(), 0u);
  EXPECT_EQ(Dumped(&bound), "Type = Integer");  // without a machine no space is known
  EStreamBuffer out;
  bound.DumpObject(&out, 0, ctx);
  std::string text(out.GetLength(), '\0');
  out.Read(text.data(), uint32_t(text.size()));
  EXPECT_EQ(text, "[global][7][2]");

  QVTReference restored;
  ASSERT_EQ(Loaded(&restored, bytes), nullptr);
  EXPECT_EQ(restored.target, nullptr);
  EXPECT_EQ(restored.GetIndexPathLength(), 2u);
  ASSERT_EQ(restored.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(restored.target, inner->GetElement(2));
  EXPECT_EQ(Referrers(inner->GetElement(2)), (std::vector<QVTReference*>{&restored, &bound}));

  // A path whose last element is gone restores to a pending element; a missing middle one fails.
  QVTReference pending;
  ASSERT_EQ(Loaded(&pending, Words({3, 2, 7, 9}, {255})), nullptr);
  EXPECT_EQ(pending.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(pending.target, nullptr);
  EXPECT_EQ(pending.container, inner);
  EXPECT_EQ(pending.key, 9);
  QVTReference lost;
  ASSERT_EQ(Loaded(&lost, Words({3, 2, 8, 2}, {255})), nullptr);
  EXPECT_EQ(Text(lost.CommitAllReference(ctx)), kMissing);
  EXPECT_EQ(lost.container, nullptr);
  // Through a Reference that owns its object: the path entry -1.
  auto* holder = new QVTReference;
  holder->Move(ctx, new QVTInteger(5));
  g_spaces[1]->SetElement(0, holder);
  g_spaces[1]->LinkChildren();
  QVTReference viaOwner;
  viaOwner.SetTarget(holder->ownedObject, ctx);
  bytes = Saved(&viaOwner, &error);
  EXPECT_EQ(bytes, Words({1, 2, 0, 0xFFFFFFFFu}, {255}));
  EXPECT_EQ(Dumped(&viaOwner), "Type = Integer");
  QVTReference again;
  ASSERT_EQ(Loaded(&again, bytes), nullptr);
  ASSERT_EQ(again.CommitAllReference(ctx), nullptr);
  EXPECT_EQ(again.target, holder->ownedObject);

  for (uint32_t kind : {2u, 5u, 0xFFFFFFFFu}) {
    QVTReference bad;
    ASSERT_EQ(Loaded(&bad, Words({kind, 0}, {255})), nullptr);
    EXPECT_EQ(Text(bad.CommitAllReference(ctx)), "不正な記憶クラスです。") << kind;
  }
  // A target outside every space cannot be saved.
  QVTInteger loose(1);
  QVTReference outside;
  outside.SetTarget(&loose, ctx);
  Saved(&outside, &error);
  EXPECT_EQ(Text(error), "記憶クラスにないオブジェクトを参照しています。");
}

TEST_F(Reference, TruncatedOrHostileInputFails) {
  const std::vector<uint8_t> full = Words({3, 2, 7, 2}, {255});
  for (size_t cut = 8; cut < 16; ++cut) {
    QVTReference r;
    EXPECT_EQ(Text(Loaded(&r, std::vector<uint8_t>(full.begin(), full.begin() + cut))), kReadFailed) << cut;
    EXPECT_EQ(r.GetIndexPathLength(), 0u);
  }
  // Missing kind or count reads as 0; only the record then decides.
  for (size_t cut : {0u, 3u, 4u, 7u}) {
    QVTReference r;
    EXPECT_NE(Loaded(&r, std::vector<uint8_t>(full.begin(), full.begin() + cut)), nullptr) << cut;
    EXPECT_EQ(r.target, nullptr);
  }
  QVTReference r;
  EXPECT_EQ(Text(Loaded(&r, Words({3, 0xFFFFFFFFu}))), kReadFailed);
  EXPECT_EQ(Text(Loaded(&r, Words({3, kMaxIndexPathDepth + 1}))), kReadFailed);
  // A bad owned record loses nothing and keeps no half-made object.
  EXPECT_NE(Loaded(&r, Words({0, 0}, {4, 1})), nullptr);
  EXPECT_EQ(r.ownedObject, nullptr);
  EXPECT_EQ(r.target, nullptr);
}

TEST_F(Reference, DumpTexts) {
  QVTReference unbound;
  EXPECT_EQ(Dumped(&unbound), "<null>");
  unbound.container = g_spaces[1];
  EXPECT_EQ(Dumped(&unbound), "<null>");
  QVTReference owner;
  owner.Move(ctx, new QVTInteger(5));
  EXPECT_EQ(Dumped(&owner), "Type = Integer : 5");
  QVTReference onReal;
  QVTReal real(1.5);
  onReal.SetTarget(&real, ctx);
  EXPECT_EQ(Dumped(&onReal), "Type = Real");
}

TEST_F(Reference, PluginTable) {
  QVTInteger x(3), y(4);
  QVTReference r;
  r.SetTarget(&x, ctx);
  void* table = r.GetInterface(u"qvt_reference_interface");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(*(static_cast<QVTReference**>(table) - 1), &r);
  auto getObject = reinterpret_cast<void* (*)(void*)>(static_cast<uintptr_t*>(table)[0]);
  auto setReference = reinterpret_cast<void (*)(void*, void*, void*)>(static_cast<uintptr_t*>(table)[1]);
  EXPECT_EQ(getObject(table), x.GetInterface(u"QVT_OBJECT"));
  setReference(table, y.GetInterface(u"QVT_OBJECT"), nullptr);
  EXPECT_EQ(r.target, &y);
  setReference(table, nullptr, nullptr);
  EXPECT_EQ(getObject(table), nullptr);
  EXPECT_EQ(r.GetInterface(u"QVT_OBJECT"), r.GetPluginRecord()->table);
  EXPECT_EQ(r.GetInterface(u"QVT_INTEGER_INTERFACE"), nullptr);
}

}  // namespace

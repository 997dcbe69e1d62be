#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

namespace {

using Structure = MachineTest;

int32_t IntegerOf(QVTObject* o) {
  if (o == nullptr || o->header.type != qvtObjectInteger) return -12345;
  return static_cast<QVTInteger*>(o)->value;
}

// Point { x, y } derived from Base { b }.
QVTStructure* MakePoint(int32_t x, int32_t y, int32_t b) {
  auto* point = new QVTStructure(u"Point");
  point->SetIntegerMember(u"x", x);
  point->SetIntegerMember(u"y", y);
  auto* base = new QVTStructure(u"Base");
  base->SetIntegerMember(u"b", b);
  point->SetMember(u"parent", base);
  return point;
}

QVTObject* Member(QVTHash* hash, const char16_t* tag) {
  uint32_t n = 0;
  while (tag[n] != 0) ++n;
  int32_t at = hash->FindMember(tag, n);
  return at >= 0 && hash->members.GetAt(uint32_t(at)) != nullptr ? hash->members.GetAt(uint32_t(at))->object : nullptr;
}

TEST_F(Structure, NamesAndCastsThroughTheBasePart) {
  QVTStructure* point = MakePoint(1, 2, 3);
  EXPECT_STREQ(point->GetClassName(), "QVTStructure");
  for (const char* name : {"QVTStructure", "QVTHash", "QVTObject"}) EXPECT_TRUE(point->IsKindOf(name)) << name;
  EXPECT_EQ(point->DynamicCast("QVTHash"), point);
  EXPECT_EQ(point->header.type, qvtObjectOther);
  EXPECT_EQ(std::u16string(point->GetTypeName()), u"Point");
  EXPECT_EQ(point->CastByTypeName(u"Point"), point);
  EXPECT_EQ(point->CastByTypeName(u"Base"), point->GetParentPart());
  EXPECT_EQ(point->CastByTypeName(u"point"), nullptr);
  EXPECT_EQ(point->CastByTypeName(nullptr), nullptr);
  QVTStructure unnamed;
  EXPECT_EQ(unnamed.CastByTypeName(nullptr), &unnamed);
  EXPECT_EQ(unnamed.CastByTypeName(u""), &unnamed);
  delete point;
}

TEST_F(Structure, MembersByNameWithTheBasePartPastTheOwnOnes) {
  QVTStructure* point = MakePoint(1, 2, 3);  // own: parent, x, y
  point->InsertMember(u"e", 1, nullptr);     // own: e, parent, x, y
  struct Case {
    QVTObject* key;
    std::string error;
    int32_t index;
  } cases[] = {
      {new QVTString(u"x"), "", 2},
      {new QVTString(u"b"), "", 4},  // found in the base part, counted past the four own members
      {new QVTString(u"zz"), "未定義のメンバ変数を参照しています。", 0},
      {new QVTInteger(0), "構造体のメンバ変数が文字列で参照されていません。", 0},
  };
  // The base part answers the key it cannot find itself.
  for (const Case& c : cases) {
    int32_t index = -7;
    EXPECT_EQ(Text(point->GetElementIndex(&index, c.key)), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(index, c.index);
    }
    delete c.key;
  }
  EXPECT_EQ(point->members.GetSize(), 4u);  // nothing created
  EXPECT_EQ(IntegerOf(point->GetElement(2)), 1);
  EXPECT_EQ(point->GetElement(0), nullptr);  // empty; no default element used
  EXPECT_EQ(IntegerOf(point->GetElement(4)), 3);
  EXPECT_EQ(point->GetElement(5), nullptr);
  EXPECT_EQ(point->GetElement(-1), nullptr);
  QVTInteger value(5);
  EXPECT_EQ(point->SetElement(2, &value), nullptr);
  EXPECT_EQ(IntegerOf(point->GetElement(2)), 1);

  // Without a base part the own-only errors.
  QVTStructure plain(u"Plain");
  plain.InsertMember(u"e", 1, nullptr);
  QVTString e(u"e");
  int32_t index = 0;
  EXPECT_EQ(Text(plain.GetElementIndex(&index, &e)), "未定義のメンバ変数を参照しています。");
  QVTInteger key(0);
  EXPECT_EQ(Text(plain.GetElementIndex(&index, &key)), "構造体のメンバ変数が文字列で参照されていません。");
  delete point;
}

TEST_F(Structure, AssignmentIsMemberWise) {
  // Same type: nested structures and plain values are assigned through their own Move; a member the
  // target holds empty gains a duplicate beside it.
  QVTStructure* target = MakePoint(1, 2, 3);
  target->InsertMember(u"z", 1, nullptr);
  QVTObject* targetX = Member(target, u"x");
  QVTObject* targetBase = target->GetParentPart();
  QVTStructure* source = MakePoint(10, 20, 30);
  source->SetIntegerMember(u"z", 40);
  source->SetIntegerMember(u"w", 50);
  ASSERT_EQ(target->Move(ctx, source), nullptr);
  EXPECT_EQ(Member(target, u"x"), targetX);  // assigned in place
  EXPECT_EQ(IntegerOf(targetX), 10);
  EXPECT_EQ(IntegerOf(Member(target, u"y")), 20);
  EXPECT_EQ(target->GetParentPart(), targetBase);
  EXPECT_EQ(IntegerOf(Member(static_cast<QVTHash*>(targetBase), u"b")), 30);
  EXPECT_EQ(IntegerOf(Member(target, u"w")), 50);
  ASSERT_EQ(target->members.GetSize(), 6u);  // parent, w, x, y, z (empty), z = 40
  EXPECT_EQ(target->members.GetAt(4)->object, nullptr);
  EXPECT_EQ(IntegerOf(target->members.GetAt(5)->object), 40);

  // Through a Reference, and from the structure itself.
  QVTStructure* again = MakePoint(7, 8, 9);
  ASSERT_EQ(target->Move(ctx, new DoubleReference(again)), nullptr);
  EXPECT_EQ(IntegerOf(targetX), 7);
  ASSERT_EQ(target->Move(ctx, target), nullptr);
  ASSERT_EQ(target->Move(ctx, ctx->NewReferenceTo(target)), nullptr);
  EXPECT_EQ(IntegerOf(targetX), 7);
  delete again;

  // Another type, nothing, and a Hash when the type name does not say "Hash".
  struct Case {
    QVTObject* source;
    std::string error;
  } cases[] = {
      {new QVTStructure(u"Other"), "構造体への定義されていない代入操作です。"},
      {new QVTReference, "代入元のオブジェクトが存在しません。"},
      {new QVTHash, "構造体への定義されていない代入操作です。"},
      {new QVTInteger(1), "構造体への定義されていない代入操作です。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(target->Move(ctx, c.source)), c.error);
    delete c.source;
  }
  EXPECT_EQ(IntegerOf(targetX), 7);

  // A structure named "Hash" takes a Hash's members as copies.
  QVTStructure named(u"Hash");
  named.SetIntegerMember(u"old", 1);
  auto* hash = new QVTHash;
  hash->SetIntegerMember(u"k", 2);
  hash->InsertMember(u"e", 1, nullptr);
  ASSERT_EQ(named.Move(ctx, hash), nullptr);
  EXPECT_EQ(named.members.GetSize(), 1u);
  EXPECT_EQ(IntegerOf(Member(&named, u"k")), 2);
  delete target;
}

TEST_F(Structure, NestedAssignmentErrorStopsAndKeepsWhatWasAssigned) {
  // The member "a" of the target is a String: assigning an Array to it fails after "A" (sorted first)
  // was assigned.
  auto* target = new QVTStructure(u"T");
  target->SetIntegerMember(u"A", 1);
  target->SetStringMember(u"a", u"text");
  auto* source = new QVTStructure(u"T");
  source->SetIntegerMember(u"A", 2);
  source->SetMember(u"a", new QVTHash);
  EXPECT_EQ(Text(target->Move(ctx, source)), "定義されていない String 型への代入操作です。");
  EXPECT_EQ(IntegerOf(Member(target, u"A")), 2);
  delete source;
  delete target;
}

TEST_F(Structure, OperatorsGoToTheBasePart) {
  QVTStructure plain(u"Plain");
  QVTInteger operand(1);
  int32_t result = 5;
  EXPECT_EQ(Text(plain.UnaryOperate(ctx, qvtUnaryMinus)), "構造体への定義されていない演算操作です。");
  EXPECT_EQ(Text(plain.Operate(ctx, qvtOperatorAdd, &operand)), "構造体への定義されていない演算操作です。");
  EXPECT_EQ(Text(plain.Compare(ctx, &result, qvtCompareEqual, &operand)), "構造体への定義されていない比較操作です。");
  EXPECT_EQ(result, 5);

  // A base part of a value type answers; a type-changing result becomes the structure's own.
  QVTStructure derived(u"Derived");
  derived.SetIntegerMember(u"parent", 6);
  ASSERT_EQ(derived.Operate(ctx, qvtOperatorAdd, new QVTInteger(4)), nullptr);
  EXPECT_EQ(IntegerOf(derived.GetParentPart()), 10);
  ASSERT_EQ(derived.Compare(ctx, &result, qvtCompareGreater, &operand), nullptr);
  EXPECT_EQ(result, kScriptTrue);
  QVTStructure text(u"Text");
  text.SetStringMember(u"parent", u"abc");
  ASSERT_EQ(text.UnaryOperate(ctx, qvtUnaryLogicalNot), nullptr);
  QVTObject* replacement = text.TakeReplacement();
  EXPECT_EQ(IntegerOf(replacement), kScriptFalse);
  EXPECT_EQ(text.GetParentPart()->header.replacement, nullptr);
  delete replacement;
}

TEST_F(Structure, DuplicateAndMemberFunctions) {
  QVTStructure* point = MakePoint(1, 2, 3);
  point->InsertMember(u"e", 1, nullptr);
  point->defaultElement = new QVTInteger(9);
  auto* copy = static_cast<QVTStructure*>(point->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->IsKindOf("QVTStructure"));
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Point");
  EXPECT_EQ(copy->members.GetSize(), 3u);
  EXPECT_EQ(copy->defaultElement, nullptr);
  EXPECT_NE(copy->GetParentPart(), point->GetParentPart());
  EXPECT_EQ(std::u16string(copy->GetParentPart()->GetTypeName()), u"Base");

  // The Hash's methods are not a structure's.
  int32_t index = 0;
  EXPECT_EQ(Text(copy->GetMemberFunctionIndex(ctx, &index, u"GetLength")), "定義されていない関数を呼び出しています。");
  EXPECT_EQ(index, -1);
  QVTElementArray* list = List({nullptr});
  EXPECT_EQ(Text(copy->CallMemberFunction(ctx, 0, list)), "不正な関数エントリです。");
  delete list;
  delete copy;
  delete point;
}

// A copy keeps the members in their order (equal tags in arrival order, empty ones dropped), owns
// them apart from the original, and its type name, held in its own block, can still be renamed.
TEST_F(Structure, ACopyKeepsTheOrderAndOwnsItsMembersAndName) {
  QVTStructure* point = QVTStructure::New(u"Point", 5);
  ASSERT_NE(point, nullptr);
  point->InsertMember(u"b", 1, new QVTInteger(1));
  point->InsertMember(u"a", 1, new QVTInteger(2));
  point->InsertMember(u"b", 1, new QVTInteger(3));
  point->InsertMember(u"c", 1, nullptr);
  point->InsertMember(u"d", 1, new QVTString(u"text", 4));
  auto* copy = static_cast<QVTStructure*>(point->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Point");
  ASSERT_EQ(copy->members.GetSize(), 4u);
  const char16_t* tags[] = {u"a", u"b", u"b", u"d"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::u16string(copy->members.GetAt(i)->tag.GetBuffer()), tags[i]) << i;
    EXPECT_NE(copy->members.GetAt(i)->object, point->members.GetAt(i < 3 ? i : 4)->object) << i;
  }
  EXPECT_EQ(IntegerOf(copy->members.GetAt(1)->object), 1);
  EXPECT_EQ(IntegerOf(copy->members.GetAt(2)->object), 3);
  static_cast<QVTInteger*>(copy->members.GetAt(1)->object)->value = 7;
  EXPECT_EQ(IntegerOf(point->members.GetAt(1)->object), 1);

  // Renamed longer (out of the block), then shorter, and copied again.
  point->typeName = QVTWideString(u"APointWithALongerName");
  EXPECT_EQ(std::u16string(point->GetTypeName()), u"APointWithALongerName");
  copy->typeName = QVTWideString(u"Pt");
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Pt");
  auto* again = static_cast<QVTStructure*>(point->Duplicate());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::u16string(again->GetTypeName()), u"APointWithALongerName");
  delete again;
  delete copy;
  delete point;
}

// A copy holds its member table in its own block while it has the members it was copied with; it
// takes a table of its own as members join, and stays whole through removals, emptying, loading and
// being copied again (the sanitizer build, whose allocator knows every block, checks that nothing
// of the copy's block is freed on its own).
TEST_F(Structure, ACopyKeepsItsMembersWholeAsTheyComeAndGo) {
  QVTStructure* item = QVTStructure::New(u"Item", 4);
  ASSERT_NE(item, nullptr);
  item->InsertMember(u"count", 5, new QVTInteger(3));
  item->InsertMember(u"weight", 6, new QVTReal(1.5));
  item->InsertMember(u"name", 4, new QVTString(u"rope", 4));
  auto save = [this](QVTHash* hash) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    EXPECT_EQ(hash->Save(&file, ctx), nullptr);
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  };
  const std::vector<uint8_t> original = save(item);
  for (int32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto* copy = static_cast<QVTStructure*>(item->Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(save(copy), original);
    switch (round) {
      case 0: {
        // Members join past the room, in order, then go again.
        auto tagOf = [](int32_t k) {
          return u"m" + std::u16string(1, char16_t(u'A' + k % 26)) + std::u16string(1, char16_t(u'a' + k / 26));
        };
        for (int32_t k = 0; k < 40; ++k)
          ASSERT_GE(copy->InsertMember(tagOf(k).data(), 3, new QVTInteger(k)), 0);
        ASSERT_EQ(copy->members.GetSize(), 43u);
        EXPECT_EQ(copy->GetIntegerMember(u"count", -1), 3);
        EXPECT_EQ(copy->GetIntegerMember(u"mBb", -1), 27);
        for (int32_t k = 0; k < 40; ++k) {
          const int32_t at = copy->FindMember(tagOf(k).data(), 3);
          ASSERT_GE(at, 0);
          copy->members.RemoveAtDeleting(uint32_t(at));
        }
        EXPECT_EQ(save(copy), original);
        break;
      }
      case 1:
        // Emptied one by one, then filled anew.
        while (copy->members.GetSize() != 0) copy->members.RemoveAtDeleting(0);
        ASSERT_EQ(copy->SetIntegerMember(u"count", 9), nullptr);
        EXPECT_EQ(copy->GetIntegerMember(u"count", -1), 9);
        break;
      case 2: {
        // Loaded over, and assigned from a Hash.
        EMemoryFile file;
        file.Open(original.data(), uint32_t(original.size()));
        ASSERT_EQ(copy->Load(&file, ctx), nullptr);
        EXPECT_EQ(save(copy), original);
        copy->DeleteAllMembers();
        ASSERT_EQ(copy->CopyElements(item), true);
        EXPECT_EQ(save(copy), original);
        break;
      }
      default: {
        // A copy of the copy, with a member replaced first.
        ASSERT_EQ(copy->SetMember(u"count", new QVTString(u"many", 4)), nullptr);
        auto* again = static_cast<QVTStructure*>(copy->Duplicate());
        ASSERT_NE(again, nullptr);
        QVTWideString text;
        again->GetStringMember(&text, u"count", u"");
        EXPECT_EQ(Units(text), u"many");
        delete again;
        break;
      }
    }
    delete copy;
  }
  delete item;
}

}  // namespace

namespace {

// A copy made of a structure holds its member records (and the Integers, Reals and Strings among
// their objects) in its own block. Each member is still a whole object: a Reference bound to one sees and
// changes it and is cut when the copy goes, a member replaced or taken out lives on its own, and the
// copy's stored form is the source's (the sanitizer build checks that no part of the block is freed
// on its own).
TEST_F(Structure, ACopysMembersLieInItsBlockAndStayWholeObjects) {
  QVTStructure* mover = QVTStructure::New(u"Mover", 5);
  ASSERT_NE(mover, nullptr);
  mover->InsertMember(u"x", 1, new QVTInteger(4));
  mover->InsertMember(u"speed", 5, new QVTReal(0.25));
  mover->InsertMember(u"name", 4, new QVTString(u"cart", 4));
  mover->InsertMember(u"aVeryLongMemberNameThatTakesRoom", 32, new QVTInteger(-8));
  auto save = [this](QVTHash* hash) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    EXPECT_EQ(hash->Save(&file, ctx), nullptr);
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  };
  const std::vector<uint8_t> original = save(mover);
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto* copy = static_cast<QVTStructure*>(mover->Duplicate());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->members.GetSize(), 4u);
    const char* const block = reinterpret_cast<const char*>(copy);
    for (uint32_t i = 0; i < 4; ++i) {
      const QVTTagElement* record = copy->members.GetAt(i);
      EXPECT_TRUE(record->IsPlaced()) << i;
      EXPECT_GT(reinterpret_cast<const char*>(record), block) << i;
      EXPECT_LT(reinterpret_cast<const char*>(record), block + 1024) << i;
      EXPECT_NE(record->object, mover->members.GetAt(i)->object) << i;
    }
    EXPECT_EQ(save(copy), original);
    auto* link = new QVTReference;
    QVTObject* x = Member(copy, u"x");
    ASSERT_NE(x, nullptr);
    link->SetTarget(x, ctx);
    ASSERT_EQ(ResolveReference(link), x);
    static_cast<QVTInteger*>(ResolveReference(link))->value = 40;
    EXPECT_EQ(copy->GetIntegerMember(u"x", -1), 40);
    EXPECT_EQ(mover->GetIntegerMember(u"x", -1), 4);
    // The String member, held in the copy's block, has a text of its own: written on one side only.
    QVTObject* name = Member(copy, u"name");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(typeid(*name), typeid(QVTString));
    EXPECT_NE(static_cast<QVTString*>(name)->text.GetBuffer(),
              static_cast<QVTString*>(Member(mover, u"name"))->text.GetBuffer());
    ASSERT_TRUE(SetStringValueText(name, u"wagon", 5));
    QVTWideString named;
    mover->GetStringMember(&named, u"name", u"");
    EXPECT_EQ(Units(named), u"cart");
    switch (round) {
      case 0:
        // The copy goes with the Reference still bound: the Reference is cut.
        delete copy;
        EXPECT_EQ(ResolveReference(link), nullptr);
        delete link;
        continue;
      case 1: {
        // Members replaced by other kinds, one taken out, and the copy copied again.
        ASSERT_EQ(copy->SetMember(u"speed", new QVTString(u"fast", 4)), nullptr);
        ASSERT_EQ(copy->SetIntegerMember(u"name", 12), nullptr);
        const int32_t at = copy->FindMember(u"x", 1);
        ASSERT_GE(at, 0);
        QVTObject* taken = copy->members.GetAt(uint32_t(at))->DetachObject();
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(IntegerOf(taken), 40);
        auto* again = static_cast<QVTStructure*>(copy->Duplicate());
        ASSERT_NE(again, nullptr);
        QVTWideString text;
        again->GetStringMember(&text, u"speed", u"");
        EXPECT_EQ(Units(text), u"fast");
        EXPECT_EQ(again->GetIntegerMember(u"name", -1), 12);
        EXPECT_EQ(again->GetIntegerMember(u"aVeryLongMemberNameThatTakesRoom", 0), -8);
        EXPECT_EQ(again->GetIntegerMember(u"x", -1), -1);
        delete again;
        delete taken;
        break;
      }
      default:
        // Members removed and joined past the room.
        copy->members.RemoveAtDeleting(0);
        for (int32_t k = 0; k < 40; ++k) {
          const std::u16string tag = u"j" + std::u16string(1, char16_t(u'A' + k));
          ASSERT_GE(copy->InsertMember(tag.data(), 2, new QVTInteger(k)), 0);
        }
        EXPECT_EQ(copy->GetIntegerMember(u"jB", -1), 1);
        EXPECT_EQ(copy->GetIntegerMember(u"x", -1), 40);
        break;
    }
    delete link;
    delete copy;
  }
  delete mover;
}

// A plug-in that asks a copy for a member gets that member's object, as from any structure, and
// removes members through the Hash table: the records go, the copy's block stays until the copy does.
TEST_F(Structure, APluginReachesACopysMembersThroughItsHashTable) {
  QVTStructure* point = QVTStructure::New(u"Point", 5);
  ASSERT_NE(point, nullptr);
  point->InsertMember(u"x", 1, new QVTInteger(3));
  point->InsertMember(u"y", 1, new QVTReal(2.5));
  point->InsertMember(u"z", 1, new QVTInteger(9));
  auto* copy = static_cast<QVTStructure*>(point->Duplicate());
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->members.GetAt(0)->IsPlaced());
  void* table = copy->GetInterface(u"QVT_HASH_INTERFACE");
  ASSERT_NE(table, nullptr);
  auto entry = [&](int i) { return reinterpret_cast<uintptr_t*>(table)[i]; };
  auto getElement = reinterpret_cast<void* (*)(void*, const char16_t*)>(entry(1));
  auto remove = reinterpret_cast<void (*)(void*, const char16_t*)>(entry(3));
  auto removeAll = reinterpret_cast<void (*)(void*)>(entry(4));
  auto owner = [](void* objectTable) {
    return reinterpret_cast<QVTObjectInterfaceRecord*>(static_cast<char*>(objectTable) -
                                                       offsetof(QVTObjectInterfaceRecord, table))->owner;
  };
  void* y = getElement(table, u"y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(owner(y), Member(copy, u"y"));
  ASSERT_EQ(owner(y)->header.type, qvtObjectReal);
  static_cast<QVTReal*>(owner(y))->value = 7.5;
  EXPECT_EQ(copy->GetRealMember(u"y", 0.0), 7.5);
  EXPECT_EQ(point->GetRealMember(u"y", 0.0), 2.5);
  // The member with its plug-in record goes; the others stay whole.
  remove(table, u"y");
  EXPECT_EQ(copy->members.GetSize(), 2u);
  EXPECT_EQ(copy->GetIntegerMember(u"z", -1), 9);
  void* x = getElement(table, u"x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(IntegerOf(owner(x)), 3);
  removeAll(table);
  EXPECT_EQ(copy->members.GetSize(), 0u);
  ASSERT_EQ(copy->SetIntegerMember(u"x", 4), nullptr);
  EXPECT_EQ(copy->GetIntegerMember(u"x", -1), 4);
  delete copy;
  delete point;
}

}  // namespace

namespace {

// A structure made with room for the members its constructor declares: the Integer and Real members
// declared while the room lasts get their records (holding their values) in its block, the others
// and those past the room a block each, all in tag order as SetMember puts them. Each member is a
// whole object, reached by References, replaced, removed and joined by more members past the room;
// the stored form is that of the same members set one by one.
TEST_F(Structure, DeclaredMembersLieInTheBlockWhileTheRoomLasts) {
  struct Declared {
    const char16_t* tag;
    int kind;  // 0 Integer, 1 Real, 2 String
  };
  const Declared declared[] = {{u"y", 0}, {u"x", 1}, {u"name", 2}, {u"speed", 0}, {u"z", 0}};
  auto save = [this](QVTHash* hash) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    EXPECT_EQ(hash->Save(&file, ctx), nullptr);
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  };
  auto make = [](int kind, int32_t i) -> QVTObject* {
    if (kind == 0) return new QVTInteger(i);
    if (kind == 1) return new QVTReal(i + 0.5);
    return new QVTString(u"cart", 4);
  };
  QVTStructure* plain = QVTStructure::New(u"Mover", 5);
  ASSERT_NE(plain, nullptr);
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(plain->SetMember(declared[i].tag, make(declared[i].kind, i)), nullptr);
  const std::vector<uint8_t> original = save(plain);
  // Room for all the value records; for two of them; for none.
  QVTInteger one(0);
  const size_t values = QVTTagElement::PlacedBytes(1, &one);
  const size_t declaredBytes = 3 * values + QVTTagElement::PlacedBytes(5, &one);
  const size_t rooms[] = {1024, 2 * values, 0};
  for (size_t room : rooms) {
    SCOPED_TRACE(room);
    QVTStructure* mover = QVTStructure::NewForMembers(u"Mover", 5, 5, room);
    ASSERT_NE(mover, nullptr);
    const char* const block = reinterpret_cast<const char*>(mover);
    std::vector<QVTObject*> held;
    for (int32_t i = 0; i < 5; ++i) {
      QVTObject* object = make(declared[i].kind, i);
      QVTObject* given = object;
      ASSERT_EQ(mover->DeclareMember(ctx, declared[i].tag, &object), nullptr) << i;
      EXPECT_EQ(object, Member(mover, declared[i].tag)) << i;
      if (declared[i].kind == 2) {
        EXPECT_EQ(object, given) << "taken as it is";
      }
      held.push_back(object);
    }
    EXPECT_EQ(mover->DeclaredRecordBytes(), declaredBytes) << "what the value records would take, placed or not";
    EXPECT_EQ(save(mover), original);
    uint32_t placed = 0;
    for (uint32_t i = 0; i < mover->members.GetSize(); ++i) {
      const QVTTagElement* record = mover->members.GetAt(i);
      const bool inBlock = reinterpret_cast<const char*>(record) > block &&
                           reinterpret_cast<const char*>(record) < block + 2048;
      EXPECT_EQ(record->IsPlaced(), inBlock) << i;
      if (record->IsPlaced()) {
        ++placed;
        EXPECT_TRUE(QVTTagElement::HoldsCopyOf(record->object)) << i;
      }
    }
    EXPECT_EQ(placed, room == 0 ? 0u : room < 1024 ? 2u : 4u);
    // A Reference to a member in the block sees and changes it, and is cut when the structure goes.
    auto* link = new QVTReference;
    link->SetTarget(held[0], ctx);
    static_cast<QVTInteger*>(ResolveReference(link))->value = 70;
    EXPECT_EQ(mover->GetIntegerMember(u"y", -1), 70);
    // Replaced by another kind, removed, and joined by more members past the room.
    ASSERT_EQ(mover->SetMember(u"x", new QVTString(u"fast", 4)), nullptr);
    const int32_t at = mover->FindMember(u"speed", 5);
    ASSERT_GE(at, 0);
    mover->members.RemoveAtDeleting(uint32_t(at));
    for (int32_t k = 0; k < 40; ++k) {
      const std::u16string tag = u"j" + std::u16string(1, char16_t(u'A' + k));
      QVTObject* object = new QVTInteger(k);
      ASSERT_EQ(mover->DeclareMember(ctx, tag.data(), &object), nullptr);
    }
    QVTWideString text;
    mover->GetStringMember(&text, u"x", u"");
    EXPECT_EQ(Units(text), u"fast");
    EXPECT_EQ(mover->GetIntegerMember(u"jB", -1), 1);
    EXPECT_EQ(mover->GetIntegerMember(u"z", -1), 4);
    EXPECT_EQ(mover->GetIntegerMember(u"speed", -1), -1);
    EXPECT_EQ(mover->members.GetSize(), 44u);
    // Declared again: stored as SetMember stores it, in the member's record.
    QVTObject* again = new QVTInteger(5);
    ASSERT_EQ(mover->DeclareMember(ctx, u"z", &again), nullptr);
    EXPECT_EQ(mover->GetIntegerMember(u"z", -1), 5);
    EXPECT_EQ(mover->members.GetSize(), 44u);
    delete mover;
    EXPECT_EQ(ResolveReference(link), nullptr);
    delete link;
  }
  delete plain;
}

}  // namespace

namespace {

// A structure whose block holds it whole (its name, its member leaf, and each member a record there
// holding its Integer, Real or String) is copied as its bytes lie, each String given a text of its
// own; one that no longer does, because a member was replaced, added past the room, or its name
// changed, is copied member by member. Either way the copy is a structure of its own: fresh member
// objects (no References, plug-in records or parents taken over), texts that are written on one
// side only, the source's stored form, and members that outlive the source and are copied again in
// turn.
TEST_F(Structure, ACopyOfAWholeBlockIsAStructureOfItsOwn) {
  auto save = [this](QVTHash* hash) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    EXPECT_EQ(hash->Save(&file, ctx), nullptr);
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  };
  // Each case changes a whole copy before it is copied again.
  struct Case {
    const char* name;
    void (*change)(QVTStructure* whole, QVTContext* ctx);
  };
  const Case cases[] = {
      {"as made", [](QVTStructure*, QVTContext*) {}},
      {"a member bound and changed",
       [](QVTStructure* whole, QVTContext*) { static_cast<QVTInteger*>(Member(whole, u"x"))->value = -77; }},
      {"a member asked for by a plug-in",
       [](QVTStructure* whole, QVTContext*) { ASSERT_NE(Member(whole, u"speed")->GetPluginRecord(), nullptr); }},
      {"a member removed", [](QVTStructure* whole, QVTContext*) { whole->members.RemoveAtDeleting(2); }},
      {"a member replaced by a text",
       [](QVTStructure* whole, QVTContext*) { ASSERT_EQ(whole->SetMember(u"x", new QVTString(u"far", 3)), nullptr); }},
      {"a member added past the room",
       [](QVTStructure* whole, QVTContext*) { ASSERT_GE(whole->InsertMember(u"added", 5, new QVTInteger(5)), 0); }},
      {"members joined until the leaf moved out",
       [](QVTStructure* whole, QVTContext*) {
         for (int32_t k = 0; k < 20; ++k) {
           const std::u16string tag = u"k" + std::u16string(1, char16_t(u'A' + k));
           ASSERT_GE(whole->InsertMember(tag.data(), 2, new QVTReal(k + 0.5)), 0);
         }
       }},
      {"the name changed", [](QVTStructure* whole, QVTContext*) { whole->typeName = u"Wanderer"; }},
      {"its members linked to it", [](QVTStructure* whole, QVTContext*) { whole->LinkChildren(); }},
      {"a member holding a pending result",
       [](QVTStructure* whole, QVTContext*) { Member(whole, u"speed")->SetReplacement(new QVTInteger(3)); }},
      {"a text written longer",
       [](QVTStructure* whole, QVTContext*) {
         ASSERT_TRUE(SetStringValueText(Member(whole, u"name"), u"a wagon with four wheels", 24));
       }},
      {"a text emptied", [](QVTStructure* whole, QVTContext*) { ASSERT_TRUE(SetStringValueText(Member(whole, u"name"), u"", 0)); }},
      {"a text asked for by a plug-in",
       [](QVTStructure* whole, QVTContext*) { ASSERT_NE(Member(whole, u"name")->GetPluginRecord(), nullptr); }},
  };
  QVTStructure* mover = QVTStructure::New(u"Mover", 5);
  ASSERT_NE(mover, nullptr);
  mover->InsertMember(u"x", 1, new QVTInteger(4));
  mover->InsertMember(u"speed", 5, new QVTReal(0.25));
  mover->InsertMember(u"", 0, new QVTInteger(6));
  mover->InsertMember(u"aVeryLongMemberNameThatTakesRoom", 32, new QVTInteger(-8));
  mover->InsertMember(u"name", 4, new QVTString(u"cart", 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* whole = static_cast<QVTStructure*>(mover->Duplicate());
    ASSERT_NE(whole, nullptr);
    auto* link = new QVTReference;
    link->SetTarget(Member(whole, u"x"), ctx);
    auto* textLink = new QVTReference;
    textLink->SetTarget(Member(whole, u"name"), ctx);
    c.change(whole, ctx);
    const std::vector<uint8_t> stored = save(whole);
    auto* copy = static_cast<QVTStructure*>(whole->Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Units(copy->typeName), Units(whole->typeName));
    ASSERT_EQ(copy->members.GetSize(), whole->members.GetSize());
    for (uint32_t i = 0; i < copy->members.GetSize(); ++i) {
      const QVTTagElement* record = copy->members.GetAt(i);
      QVTObject* object = record->object;
      ASSERT_NE(object, nullptr) << i;
      EXPECT_NE(object, whole->members.GetAt(i)->object) << i;
      EXPECT_EQ(Units(record->tag), Units(whole->members.GetAt(i)->tag)) << i;
      EXPECT_EQ(object->header.referrerHead, nullptr) << i;
      EXPECT_EQ(object->header.pluginRecord, nullptr) << i;
      EXPECT_EQ(object->header.parent, nullptr) << i;
      EXPECT_EQ(object->header.indexInParent, 0) << i;
      EXPECT_EQ(object->header.replacement, nullptr) << i;
      EXPECT_EQ(object->header.type, whole->members.GetAt(i)->object->header.type) << i;
    }
    EXPECT_EQ(save(copy), stored);
    // The copy's text is its own: written on the copy's side only.
    if (QVTObject* name = Member(copy, u"name"); name != nullptr && name->header.type == qvtObjectString) {
      QVTWideString before;
      whole->GetStringMember(&before, u"name", u"");
      const QVTWideString& text = static_cast<QVTString*>(name)->text;
      EXPECT_EQ(Units(text), Units(before));
      if (text.GetLength() != 0) EXPECT_NE(text.GetBuffer(), static_cast<QVTString*>(Member(whole, u"name"))->text.GetBuffer());
      ASSERT_TRUE(SetStringValueText(name, u"copied", 6));
      QVTWideString after;
      whole->GetStringMember(&after, u"name", u"");
      EXPECT_EQ(Units(after), Units(before));
      ASSERT_TRUE(SetStringValueText(name, before.GetBuffer(), before.GetLength()));
    }
    // The copy's members are its own: changed, bound and cut without the source's knowing.
    if (QVTObject* x = Member(copy, u"x"); x != nullptr && x->header.type == qvtObjectInteger) {
      static_cast<QVTInteger*>(x)->value = 1000;
      EXPECT_NE(whole->GetIntegerMember(u"x", 0), 1000);
    }
    auto* copyLink = new QVTReference;
    copyLink->SetTarget(Member(copy, u""), ctx);
    EXPECT_EQ(IntegerOf(ResolveReference(copyLink)), 6);
    // The source goes first; its Reference is cut, the copy lives on and is copied again.
    delete whole;
    EXPECT_EQ(ResolveReference(link), nullptr);
    EXPECT_EQ(ResolveReference(textLink), nullptr);
    delete link;
    delete textLink;
    auto* again = static_cast<QVTStructure*>(copy->Duplicate());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetIntegerMember(u"aVeryLongMemberNameThatTakesRoom", 0), -8);
    EXPECT_EQ(again->GetRealMember(u"speed", -1.0), copy->GetRealMember(u"speed", -1.0));
    EXPECT_EQ(save(again), save(copy));
    delete copy;
    EXPECT_EQ(ResolveReference(copyLink), nullptr);
    delete copyLink;
    EXPECT_EQ(again->GetIntegerMember(u"", 0), 6);
    delete again;
  }
  delete mover;
}

}  // namespace

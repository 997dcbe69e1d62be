/*
 * Exercises the script machine's global space, which keeps its objects and their names in two
 * separate lists joined only by index. The tests add variables, reach them by number or name, let
 * stores grow the space, then copy, dump, save and load it, mostly starting from the same
 * five-variable sample. Failures come back as message text and success as null, so the checks
 * compare exact messages or an empty string. References survive a save only through a fixed order:
 * load, install the loaded space as the global one, then commit the references.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "SpaceTestSupport.h"
#include "script/machine/Array.h"
#include "script/machine/Containers.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kOutOfRange[] = "指標が範囲外です。";
const char kBadKey[] = "定義されていないグローバル空間への要素参照です。";
const char kNoFunction[] = "定義されていない関数の呼び出しです。";
const char kUnreadable[] = "配列オブジェクトの読み込みに失敗しました。";
const char kUnwritable[] = "配列オブジェクトの保存に失敗しました。";

// The spaces are installed after the base set-up and removed before the base tear-down, so they
// exist only while the base fixture does.
class Global : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    TestSpaces::Install();
  }
  void TearDown() override {
    TestSpaces::Remove();
    MachineTest::TearDown();
  }

  // Variables a = 1, b = "two", a = 3 (a second a), an empty slot named gap and one without a name.
  static QVTGlobal* Sample() {
    // The caller owns the space and deletes it. EXPECT is used because gtest's ASSERT macros need
    // a function that returns void.
    auto* g = new QVTGlobal;
    EXPECT_EQ(g->AddVariable(u"a", new QVTInteger(1)), nullptr);
    EXPECT_EQ(g->AddVariable(u"b", new QVTString(u"two")), nullptr);
    EXPECT_EQ(g->AddVariable(u"a", new QVTInteger(3)), nullptr);
    EXPECT_EQ(g->AddVariable(u"gap", nullptr), nullptr);
    EXPECT_EQ(g->AddVariable(nullptr, new QVTReal(0.5)), nullptr);
    return g;
  }

  // Takes over the key and deletes it, so a key can be passed only once. The index starts at -99
  // to tell a call that wrote nothing from one that wrote -1.
  std::string IndexOf(QVTGlobal* g, QVTObject* key, int32_t* index) {
    *index = -99;
    std::string error = Text(g->GetElementIndex(index, key));
    delete key;
    return error;
  }
};

// Null or another type gives -12345, a value no test stores, so a wrong object fails the
// comparison instead of being read through a bad cast.
int32_t IntegerOf(QVTObject* o) {
  return o != nullptr && o->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(o)->value : -12345;
}

std::u16string StringOf(QVTObject* o) {
  return o != nullptr && o->header.type == qvtObjectString ? Units(static_cast<QVTString*>(o)->text) : u"<none>";
}

TEST_F(Global, NamesAndCasts) {
  QVTGlobal g;
  EXPECT_EQ(std::string(g.GetClassName()), "QVTGlobal");
  // The type tag is the plain array's, so the tag alone cannot tell a global space from an array;
  // the safe cast has to, and gives null for a plain array below.
  EXPECT_EQ(g.header.type, qvtObjectArray);
  EXPECT_EQ(std::u16string(g.GetTypeName()), u"Global");
  for (const char* name : {"QVTGlobal", "QVTArray", "QVTObject"}) EXPECT_TRUE(g.IsKindOf(name)) << name;
  EXPECT_FALSE(g.IsKindOf("QVTStack"));
  EXPECT_EQ(g.DynamicCast("QVTArray"), static_cast<QVTArray*>(&g));
  EXPECT_EQ(SafeCastToQVTGlobal(&g), &g);
  QVTArray plain;
  EXPECT_EQ(SafeCastToQVTGlobal(&plain), nullptr);
}

TEST_F(Global, VariablesByIndexAndByName) {
  QVTGlobal* g = Sample();
  ASSERT_EQ(g->elements.GetSize(), 5u);
  ASSERT_EQ(g->names.GetSize(), 5u);

  struct Case {
    QVTObject* key;
    std::string error;
    int32_t index;
  };
  // An unknown name and a negative number share one message but differ in the index: the name
  // writes -1, the number leaves -99. "B" and "ab" show that names match by case and as a whole.
  const Case cases[] = {
      {new QVTInteger(0), "", 0},
      {new QVTInteger(4), "", 4},
      {new QVTInteger(70), "", 70},  // beyond the count: the element read gives null
      {new QVTInteger(-1), kOutOfRange, -99},
      {new QVTInteger(INT32_MIN), kOutOfRange, -99},
      {new QVTString(u"b"), "", 1},
      {new QVTString(u"gap"), "", 3},
      {new QVTString(u""), "", 4},  // the variable added without a name
      {new QVTString(u"B"), kOutOfRange, -1},
      {new QVTString(u"ab"), kOutOfRange, -1},
      {new QVTReal(1.0), kBadKey, -99},
      {new DoubleReference(nullptr), kBadKey, -99},
  };
  for (const Case& c : cases) {
    // The label is taken first because IndexOf deletes the key.
    std::string label = Dumped(c.key);
    int32_t index;
    EXPECT_EQ(IndexOf(g, c.key, &index), c.error) << label;
    EXPECT_EQ(index, c.index) << label;
  }
  int32_t index;
  // A null key counts as a key of the wrong kind, not as index 0.
  EXPECT_EQ(Text(g->GetElementIndex(&index, nullptr)), kBadKey);

  // Both variables named a keep their own indexes; the name finds one of them.
  EXPECT_EQ(IndexOf(g, new QVTString(u"a"), &index), "");
  EXPECT_TRUE(index == 0 || index == 2) << index;
  EXPECT_EQ(IntegerOf(g->GetElement(0)), 1);
  EXPECT_EQ(IntegerOf(g->GetElement(2)), 3);
  EXPECT_EQ(g->GetElement(3), nullptr);
  EXPECT_EQ(g->GetElement(70), nullptr);
  EXPECT_EQ(g->GetElement(-1), nullptr);
  EXPECT_EQ(Units(*g->names.GetName(4)), u"");

  // A negative index, or one the space cannot grow to, stores nothing and leaves the object with
  // the caller.
  for (int32_t outside : {-1, INT32_MIN, INT32_MAX}) {
    auto* stray = new QVTInteger(5);
    EXPECT_EQ(g->SetElement(outside, stray), nullptr) << outside;
    // Reading the value after the refused store shows that the object was not deleted.
    EXPECT_EQ(stray->value, 5);
    delete stray;
  }
  EXPECT_EQ(g->elements.GetSize(), 5u);
  auto* filled = new QVTInteger(9);
  // A successful store returns the stored object, and the space owns it from then on.
  EXPECT_EQ(g->SetElement(3, filled), filled);
  // A store past the end grows the space with unnamed slots; a variable added later still gets
  // its name at its own index.
  auto* far = new QVTInteger(7);
  EXPECT_EQ(g->SetElement(7, far), far);
  EXPECT_EQ(g->elements.GetSize(), 8u);
  // The store at 7 made slots 5, 6 and 7 without names. Their places in the name list must be
  // filled by the time this name goes in, or it would land at 5 and the look-up would give 5
  // instead of 8.
  EXPECT_EQ(g->AddVariable(u"late", new QVTInteger(8)), nullptr);
  EXPECT_EQ(IndexOf(g, new QVTString(u"late"), &index), "");
  EXPECT_EQ(index, 8);
  // A slot made by growing has a null name, while slot 4, added with a null name, holds an empty
  // string and can be found by it.
  EXPECT_EQ(g->names.GetName(7), nullptr);

  g->RemoveAll();
  EXPECT_EQ(g->elements.GetSize(), 0u);
  EXPECT_EQ(g->names.GetSize(), 0u);
  EXPECT_EQ(IndexOf(g, new QVTString(u"b"), &index), kOutOfRange);
  // Indexes start again at 0.
  EXPECT_EQ(g->AddVariable(u"b", new QVTInteger(2)), nullptr);
  EXPECT_EQ(IndexOf(g, new QVTString(u"b"), &index), "");
  EXPECT_EQ(index, 0);
  delete g;
}

TEST_F(Global, TheSpaceItselfTakesNoOperations) {
  QVTGlobal g;
  // The operand lives on the stack, so a refused operation must not take it over or delete it.
  QVTInteger operand(1);
  int32_t result = 7;
  EXPECT_EQ(Text(g.Move(ctx, &operand)), "定義されていない代入操作です。");
  EXPECT_EQ(Text(g.UnaryOperate(ctx, qvtUnaryMinus)), "定義されていない単項演算子です。");
  EXPECT_EQ(Text(g.Operate(ctx, qvtOperatorAdd, &operand)), "定義されていない演算操作です。");
  EXPECT_EQ(Text(g.Compare(ctx, &result, qvtCompareEqual, &operand)), "定義されていない比較操作です。");
  EXPECT_EQ(result, 7);
  EXPECT_EQ(g.elements.GetSize(), 0u);
}

TEST_F(Global, GetLengthAndGetTagName) {
  QVTGlobal* g = Sample();
  struct Lookup {
    const char16_t* name;
    int32_t index;
  };
  for (const Lookup& l : {Lookup{u"GetLength", 0}, Lookup{u"GetTagName", 1}, Lookup{u"getlength", -1},
                          Lookup{u"GetTagNam", -1}, Lookup{u"Find", -1}, Lookup{u"", -1}}) {
    // Starting from -7 shows that a failed look-up really writes -1.
    int32_t index = -7;
    EXPECT_EQ(Text(g->GetMemberFunctionIndex(ctx, &index, l.name)), l.index >= 0 ? "" : kNoFunction);
    EXPECT_EQ(index, l.index);
  }
  QVTObject* result;
  EXPECT_EQ(Call(g, u"GetLength", {}, &result), "");
  // The length counts slots, so the empty one and the nameless one are included.
  EXPECT_EQ(IntegerOf(result), 5);
  delete result;

  struct TagCase {
    QVTObject* index;
    std::u16string name;
  };
  // Real 2.4 reads as index 2, the second "a". Indexes 5 and -1 give an empty String without an
  // error, the same answer as the nameless variable at 4.
  for (const TagCase& c : {TagCase{new QVTInteger(1), u"b"}, TagCase{new QVTInteger(3), u"gap"},
                           TagCase{nullptr, u"a"},  // a missing index reads as 0
                           TagCase{new QVTReal(2.4), u"a"}, TagCase{new QVTInteger(4), u""},
                           TagCase{new QVTInteger(5), u""}, TagCase{new QVTInteger(-1), u""}}) {
    EXPECT_EQ(Call(g, u"GetTagName", {c.index}, &result), "");
    EXPECT_EQ(StringOf(result), c.name);
    delete result;
  }
  // Leaving the argument out is an error, unlike passing a null one, which reads as 0.
  EXPECT_EQ(Call(g, u"GetTagName", {}, &result), "関数の引数の数が一致しません。");
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(Call(g, u"GetTagName", {new QVTString(u"x")}, &result),
            "整数型引数に不正な型のオブジェクトが渡されました。");
  // With only functions 0 and 1 known, the index has to be refused before the null argument list
  // is used.
  EXPECT_EQ(Text(g->CallMemberFunction(ctx, 2, nullptr)), kNoFunction);
  EXPECT_EQ(Text(g->CallMemberFunction(ctx, -1, nullptr)), kNoFunction);
  delete g;
}

TEST_F(Global, DuplicateCopiesObjectsAndNames) {
  QVTGlobal* g = Sample();
  // An absent name (as a load gives for an empty one) stays absent in the copy.
  g->names.AddString(nullptr);
  // Added straight to both lists to keep index 5 in step; AddVariable would store an empty name
  // instead of an absent one.
  g->elements.Add(new QVTInteger(6));
  auto* copy = static_cast<QVTGlobal*>(g->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy->GetClassName()), "QVTGlobal");
  EXPECT_EQ(DumpWith(copy, ctx), DumpWith(g, ctx));
  EXPECT_NE(copy->GetElement(0), g->GetElement(0));
  EXPECT_EQ(copy->GetElement(3), nullptr);
  EXPECT_EQ(copy->names.GetName(5), nullptr);
  EXPECT_NE(copy->names.GetName(1), g->names.GetName(1));
  // The source goes first, so the read below fails if the copy shares its objects.
  delete g;
  EXPECT_EQ(IntegerOf(copy->GetElement(2)), 3);
  delete copy;
}

TEST_F(Global, DumpText) {
  QVTGlobal* g = Sample();
  auto* list = new QVTArray;
  list->elements.Add(new QVTInteger(8));
  g->AddVariable(u"list", list);
  // A name loaded as absent shows no name at all.
  g->names.AddString(nullptr);
  g->elements.Add(new QVTInteger(2));
  EXPECT_EQ(DumpWith(g, ctx),
            "要素数 = 7\r\n"
            "\t[0] \"a\" = Integer : 1\r\n"
            "\t[1] \"b\" = String : " + Dumped(g->GetElement(1)) + "\r\n"
            "\t[2] \"a\" = Integer : 3\r\n"
            "\t[3] \"gap\" = <nothing>\r\n"
            "\t[4] \"\" = Real : " + Dumped(g->GetElement(4)) + "\r\n"
            "\t[5] \"list\" = Array : 要素数 = 1\r\n"
            "\t\t[0] = Integer : 8\r\n"
            "\t[6] = Integer : 2\r\n");
  // The third argument indents the entries by one more tab but not the count line. Finding the
  // text at position 0 makes this a check of the beginning only.
  EXPECT_EQ(DumpWith(g, ctx, 1).rfind("要素数 = 7\r\n\t\t[0] \"a\" = Integer : 1\r\n", 0), 0u);
  QVTGlobal empty;
  EXPECT_EQ(DumpWith(&empty, ctx), "要素数 = 0\r\n");
  delete g;
}

TEST_F(Global, StoredForm) {
  QVTGlobal g;
  g.AddVariable(u"xy", new QVTInteger(-2));
  g.AddVariable(nullptr, nullptr);
  // Two names, then "xy" as a length of 2 and two little-endian units, then a length of 0 for the
  // nameless one. The object count 2 follows, then the record of -2 and the single byte 255 for
  // the empty slot.
  const std::vector<uint8_t> expected = Words({2, 2}, {'x', 0, 'y', 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0xFE, 0xFF,
                                                       0xFF, 0xFF, 255});
  EXPECT_EQ(SavedBytes(&g, ctx), expected);

  // A short write of the names or the count fails the save; one inside a record fails it with the
  // record's own text.
  for (uint32_t budget = 0; budget < 20; ++budget) {
    CappedFile file(budget);
    EXPECT_EQ(Text(g.Save(&file, ctx)), kUnwritable) << budget;
  }
  // 22 bytes leave 2 of the 5 that the Integer's record needs.
  CappedFile cutRecord(22);
  EXPECT_NE(g.Save(&cutRecord, ctx), nullptr);
}

TEST_F(Global, SaveAndLoadRestoreNamesIndexesAndReferences) {
  auto* g = Sample();
  // Installed before the references are made, so that they can be shown as paths from the global
  // space, such as [global][5][0] for the 8 inside the list.
  TestSpaces::At(qvtStorageGlobal) = g;
  auto* list = new QVTArray;
  list->elements.Add(new QVTInteger(8));
  g->AddVariable(u"list", list);
  // References to a variable and to an element inside one.
  g->AddVariable(u"toB", ctx->NewReferenceTo(g->GetElement(1)));
  g->AddVariable(u"toEight", ctx->NewReferenceTo(list->GetElement(0)));
  g->LinkChildren();
  std::string before = DumpWith(g, ctx);
  EXPECT_NE(before.find("[global][5][0]"), std::string::npos) << before;
  std::vector<uint8_t> bytes = SavedBytes(g, ctx);

  auto* back = new QVTGlobal;
  ASSERT_EQ(LoadBytes(back, ctx, bytes), nullptr);
  // The loaded space must be installed before the commit; otherwise the paths would be followed
  // into the old space, which is still alive.
  TestSpaces::At(qvtStorageGlobal) = back;
  ASSERT_EQ(back->CommitAllReference(ctx), nullptr);
  back->LinkChildren();
  // The empty name comes back absent, so its line loses the quotes; all else is as it was.
  std::string expected = before;
  expected.replace(expected.find("[4] \"\" ="), 8, "[4] =");
  EXPECT_EQ(DumpWith(back, ctx), expected);
  int32_t index = -1;
  QVTString key(u"toEight");
  EXPECT_EQ(back->GetElementIndex(&index, &key), nullptr);
  EXPECT_EQ(index, 7);
  // Comparing pointers shows that the reference is bound to the loaded list's own element, not to
  // an equal one in the old space.
  EXPECT_EQ(ResolveReference(back->GetElement(7)), back->GetElement(5)->GetElement(0));

  // Loading into a space that has names appends them; the objects are replaced.
  auto* more = new QVTGlobal;
  more->AddVariable(u"old", new QVTInteger(0));
  QVTGlobal* sample = Sample();
  ASSERT_EQ(LoadBytes(more, ctx, SavedBytes(sample, ctx)), nullptr);
  delete sample;
  // "old" keeps name 0 and the five loaded names follow it, so "gap" moves from 3 to 4. Names and
  // objects line up after a load only if the space had no names before.
  EXPECT_EQ(more->names.GetSize(), 6u);
  EXPECT_EQ(more->elements.GetSize(), 5u);
  QVTString old(u"old");
  EXPECT_EQ(more->GetElementIndex(&index, &old), nullptr);
  EXPECT_EQ(index, 0);
  QVTString gap(u"gap");
  EXPECT_EQ(more->GetElementIndex(&index, &gap), nullptr);
  EXPECT_EQ(index, 4);
  delete more;
  delete g;
  delete back;
}

TEST_F(Global, DamagedRecordsFailAndChangeNothing) {
  QVTGlobal* source = Sample();
  const std::vector<uint8_t> full = SavedBytes(source, ctx);
  delete source;

  QVTGlobal g;
  g.AddVariable(u"keep", new QVTInteger(42));
  const std::string kept = DumpWith(&g, ctx);

  // Cut anywhere: refused with the space untouched.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    EXPECT_NE(LoadBytes(&g, ctx, std::vector<uint8_t>(full.begin(), full.begin() + cut)), nullptr) << cut;
    EXPECT_EQ(DumpWith(&g, ctx), kept) << cut;
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each count or length promises more than follows. A name of 0x80000000 units needs 2^32 bytes,
  // which wraps to 0 in 32 bits, so a size check done in 32 bits would let it through.
  const Case cases[] = {
      {"name count past the data", Words({0xFFFFFFFFu, 0, 0})},
      {"name length past the data", Words({1, 0x80000000u, 0})},
      {"object count past the data", Words({0, 0x7FFFFFFFu}, {255, 255})},
      {"object count past the array limit", Words({0, 0xFFFFFFFFu}, {255})},
      {"no object count", Words({1, 1}, {'a', 0})},
      {"bad object record", Words({0, 1}, {200})},
  };
  for (const Case& c : cases) {
    EXPECT_NE(LoadBytes(&g, ctx, c.bytes), nullptr) << c.what;
    EXPECT_EQ(DumpWith(&g, ctx), kept) << c.what;
  }
  // An object count that is too large and one that is absent both give the array's own read
  // message; the cases above only require some error.
  EXPECT_EQ(Text(LoadBytes(&g, ctx, Words({0, 0x7FFFFFFFu}, {255}))), kUnreadable);
  EXPECT_EQ(Text(LoadBytes(&g, ctx, Words({0}))), kUnreadable);
}

}  // namespace

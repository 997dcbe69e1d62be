/*
 * Exercises a table of tagged objects that stays sorted by the UTF-16 code units of its tags:
 * through its C++ calls, its script methods, its stored bytes, its dump text and its plug-in
 * function table. A typical case builds a table with Make, acts on it and compares the flat text
 * from Members, so that one string checks order, values and empty members together. Objects stored
 * in a container, or consumed by a successful operation, stop belonging to the test, which
 * therefore deletes just what it still owns. The save and load cases share globalSpace, which has
 * to point at the right tree before References are saved, dumped or committed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Array.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

namespace {

using Hash = MachineTest;

const char kCountText[] = "関数の引数の数が一致しません。";
const char kStringArgumentText[] = "文字列型引数に不正な型のオブジェクトが渡されました。";
const char kLoadFailedText[] = "連想配列の読み込みに失敗しました。";
const char kSaveFailedText[] = "連想配列の保存に失敗しました。";

// A member value of kEmpty leaves the member without an object.
constexpr int32_t kEmpty = INT32_MIN;

// The result is a heap object because containers and operators take it over; a caller that keeps
// it has to delete it.
QVTInteger* Int(int32_t v) { return new QVTInteger(v); }

// A string may have no buffer at all, and constructing from a null pointer is undefined, so an
// empty literal stands in. Passing the length keeps the copy independent of a terminator.
std::u16string U(const EStringBase<char16_t>& t) { return std::u16string(t.GetBuffer() ? t.GetBuffer() : u"", t.GetLength()); }

// A Hash of Integer members, inserted in the given order.
QVTHash* Make(std::vector<std::pair<std::u16string, int32_t>> members) {
  auto* hash = new QVTHash;
  // Insertion reports the member's position, so anything below 0 is a failure. The length goes
  // along with the pointer, which lets an empty tag be inserted like any other.
  for (auto& [tag, v] : members)
    EXPECT_GE(hash->InsertMember(tag.data(), uint32_t(tag.size()), v == kEmpty ? nullptr : Int(v)), 0);
  // The caller owns the table, and deleting it releases the Integers handed over above.
  return hash;
}

// "tag=value" per member in table order: the Integer's value, "-" for an empty member, the type name
// for any other object, "?" for a missing record.
std::string Members(const QVTHash* hash) {
  std::string out;
  // Reads the member records directly instead of calling GetElement, because GetElement would fill
  // empty members from the default element and so change what is being checked.
  for (uint32_t i = 0; i < hash->members.GetSize(); ++i) {
    const QVTTagElement* m = hash->members.GetAt(i);
    if (!out.empty()) out += " ";
    if (m == nullptr) {
      out += "?";
      continue;
    }
    out += EString(m->tag.GetBuffer() ? m->tag.GetBuffer() : u"").GetBuffer();
    out += "=";
    // An empty tag prints nothing before the sign, so an empty member under it appears as "=-",
    // while a missing record appears as a lone "?".
    if (m->object == nullptr) out += "-";
    else if (m->object->header.type == qvtObjectInteger) out += std::to_string(static_cast<QVTInteger*>(m->object)->value);
    else out += EString(m->object->GetTypeName()).GetBuffer();
  }
  return out;
}

// Gives an odd fixed value for null or for an object of another type, so a wrong object shows up
// as a failed comparison instead of a bad cast.
int32_t IntegerOf(QVTObject* o) {
  if (o == nullptr || o->header.type != qvtObjectInteger) return -12345;
  return static_cast<QVTInteger*>(o)->value;
}

TEST_F(Hash, ClassAndTypeNames) {
  QVTHash hash;
  EXPECT_STREQ(hash.GetClassName(), "QVTHash");
  EXPECT_TRUE(hash.IsKindOf("QVTHash"));
  EXPECT_TRUE(hash.IsKindOf("QVTObject"));
  EXPECT_FALSE(hash.IsKindOf("QVTStructure"));
  EXPECT_EQ(hash.DynamicCast("QVTHash"), &hash);
  EXPECT_EQ(std::u16string(hash.GetTypeName()), u"Hash");
  EXPECT_EQ(hash.header.type, qvtObjectHash);
}

TEST_F(Hash, LongTagsSortAndAreFoundByEveryUnit) {
  // Tags that part at each unit of the first words, proper prefixes at word ends, and units whose
  // order is unsigned where the unequal unit is not the word's first.
  const std::vector<std::u16string> tags = {
      u"abcdefghij", u"bbcdefghij", u"abcefghij",  u"abcdffghij", u"abcdefgiij", u"abcdefghik",
      u"abcd",       u"abcdefgh",   u"abcdefg",    u"abc\u8000", u"abc\uFFFF",  u"abc\u0100efgh",
      u"aXcdefghij", u"abcdefghi",  u"abcdefghijklmnopq", u"abcdefghijklmnopr", u"abcdefghijklmnop"};
  // The expected order comes from std::sort, which compares char16_t units unsigned and puts a
  // proper prefix first, so it does not depend on the table's own comparison.
  std::vector<std::u16string> sorted = tags;
  std::sort(sorted.begin(), sorted.end());
  // With 17 tags the shifts are 0, 5, 10 and 15, which gives four rotated arrival orders. All four
  // must end in the same sorted table.
  for (size_t shift = 0; shift < tags.size(); shift += 5) {
    SCOPED_TRACE(shift);
    std::vector<std::pair<std::u16string, int32_t>> members;
    for (size_t i = 0; i < tags.size(); ++i) members.push_back({tags[(i + shift) % tags.size()], int32_t(i)});
    QVTHash* hash = Make(members);
    std::vector<std::u16string> order;
    for (uint32_t i = 0; i < hash->members.GetSize(); ++i) order.push_back(U(hash->members.GetAt(i)->tag));
    EXPECT_EQ(order, sorted);
    // Looks up each tag and compares the tag at the returned position, since a search that stops
    // at a shared prefix could also return a valid position.
    for (const std::u16string& tag : tags) {
      int32_t at = hash->FindMember(tag.data(), uint32_t(tag.size()));
      ASSERT_GE(at, 0) << EString(tag.c_str()).GetBuffer();
      EXPECT_EQ(U(hash->members.GetAt(uint32_t(at))->tag), tag);
    }
    // The absent tags sit close to stored ones: "abcdefghijk" extends one tag and is a prefix of
    // others, and "abc" followed by U+8001 differs from a stored tag by one in its last unit. A
    // near match must still give -1.
    for (const std::u16string& absent : {std::u16string(u"abcdefghijk"), std::u16string(u"abcdefgz"),
                                         std::u16string(u"abcdefghijklmno"), std::u16string(u"abc\u8001")})
      EXPECT_EQ(hash->FindMember(absent.data(), uint32_t(absent.size())), -1);
    delete hash;
  }
}

TEST_F(Hash, MembersAreSortedByCodeUnitsWithEqualTagsInArrivalOrder) {
  std::vector<std::u16string> tags = {u"B", u"a", u"AB"};
  // next_permutation stops after the last order in sequence, so starting from the sorted one is
  // what makes the loop visit all 3! = 6 arrival orders.
  std::sort(tags.begin(), tags.end());
  do {
    QVTHash* hash = Make({{tags[0], 1}, {tags[1], 2}, {tags[2], 3}});
    std::vector<std::u16string> order;
    for (uint32_t i = 0; i < 3; ++i) order.push_back(U(hash->members.GetAt(i)->tag));
    // By code unit 'A' is 0x41, 'B' is 0x42 and 'a' is 0x61, so upper case comes before lower case
    // and no case folding takes place.
    EXPECT_EQ(order, (std::vector<std::u16string>{u"AB", u"B", u"a"}));
    delete hash;
  } while (std::next_permutation(tags.begin(), tags.end()));

  // A proper prefix first; code units above 0x7F compare unsigned; equal tags keep their order.
  QVTHash* hash = Make({{u"ab", 1}, {u"a", 2}, {u"\u00e9", 3}, {u"", 4}, {u"ab", 5}, {u"a", 6}});
  std::vector<std::u16string> order;
  for (uint32_t i = 0; i < hash->members.GetSize(); ++i) order.push_back(U(hash->members.GetAt(i)->tag));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"", u"a", u"a", u"ab", u"ab", u"\u00e9"}));
  // The two "a" members arrived second and sixth, with the values 2 and 6. Finding them in that
  // order shows that an equal tag is inserted behind the existing one.
  EXPECT_EQ(IntegerOf(hash->members.GetAt(1)->object), 2);
  EXPECT_EQ(IntegerOf(hash->members.GetAt(2)->object), 6);
  int32_t ab = hash->FindMember(u"ab", 2);  // one of the two "ab" members
  EXPECT_TRUE(ab == 3 || ab == 4) << ab;
  EXPECT_EQ(hash->FindMember(u"b", 1), -1);
  // A null pointer with length 0 counts as the empty tag, which sorts before all the others and so
  // sits at position 0.
  EXPECT_EQ(hash->FindMember(nullptr, 0), 0);
  delete hash;
}

TEST_F(Hash, ElementAccessByTagPositionAndRealText) {
  QVTHash hash;
  int32_t index = 99;
  QVTInteger zero(0);
  // Integer keys are positions and, unlike tags, add nothing: position 0 of an empty table is out
  // of range. The index is written even though the call fails.
  EXPECT_EQ(Text(hash.GetElementIndex(&index, &zero)), "Hash 型の指標が範囲外です。");
  EXPECT_EQ(index, 0);

  // A missing tag becomes an empty member.
  QVTString b(u"b");
  ASSERT_EQ(hash.GetElementIndex(&index, &b), nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Members(&hash), "b=-");
  EXPECT_EQ(hash.GetElement(index), nullptr);
  // A Real key is turned into its text and used as a tag. "1.5" sorts before "b", so the new
  // member takes position 0 and "b" moves to 1; a position obtained earlier is stale after such an
  // insertion.
  QVTReal real(1.5);
  ASSERT_EQ(hash.GetElementIndex(&index, &real), nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Members(&hash), "1.5=- b=-");
  ASSERT_EQ(hash.GetElementIndex(&index, &b), nullptr);
  EXPECT_EQ(index, 1);  // found, nothing added
  EXPECT_EQ(hash.members.GetSize(), 2u);

  // With two members, -1 and 2 are the nearest positions outside the range on either side.
  for (int32_t i : {-1, 2}) {
    QVTInteger key(i);
    EXPECT_EQ(Text(hash.GetElementIndex(&index, &key)), "Hash 型の指標が範囲外です。") << i;
    EXPECT_EQ(index, i);
  }
  QVTInteger one(1);
  EXPECT_EQ(hash.GetElementIndex(&index, &one), nullptr);
  EXPECT_EQ(index, 1);
  QVTArray array;
  DoubleReference ref(&b);  // a Reference key is not followed
  for (QVTObject* bad : std::initializer_list<QVTObject*>{&array, &ref, nullptr})
    EXPECT_EQ(Text(hash.GetElementIndex(&index, bad)), "Hash 型への指標を文字列に変換できません。");

  // SetElement stores only inside the table; GetElement reads nothing outside it.
  QVTInteger* seven = Int(7);
  // A successful store returns the object itself and the table then owns it, which is why this one
  // comes from the heap.
  EXPECT_EQ(hash.SetElement(1, seven), seven);
  EXPECT_EQ(hash.GetElement(1), seven);
  // This object lives on the stack and must not be taken over. The null results show that the
  // refused stores leave it with the caller.
  QVTInteger outside(8);
  EXPECT_EQ(hash.SetElement(2, &outside), nullptr);
  EXPECT_EQ(hash.SetElement(-1, &outside), nullptr);
  EXPECT_EQ(hash.GetElement(2), nullptr);
  EXPECT_EQ(hash.GetElement(-1), nullptr);
  EXPECT_EQ(Members(&hash), "1.5=- b=7");
}

TEST_F(Hash, DefaultElementFillsAnEmptyMemberOnFirstRead) {
  QVTHash* hash = Make({{u"a", kEmpty}, {u"b", 2}});
  QVTObject* result = nullptr;
  // The argument belongs to the call from here on, while the result that the method pushed comes
  // back to the test, which deletes it.
  ASSERT_EQ(Call(hash, u"SetDefaultElement", {Int(40)}, &result), "");
  delete result;
  ASSERT_NE(hash->defaultElement, nullptr);
  // Reading the empty member stores a duplicate of the default in the table and returns that
  // duplicate. Handing out the default itself would give one object two owners and let a change to
  // the member alter later fills.
  QVTObject* filled = hash->GetElement(0);
  ASSERT_NE(filled, nullptr);
  EXPECT_NE(filled, hash->defaultElement);
  EXPECT_EQ(IntegerOf(filled), 40);
  static_cast<QVTInteger*>(filled)->value = 41;  // the default does not change with it
  EXPECT_EQ(IntegerOf(hash->defaultElement), 40);
  EXPECT_EQ(IntegerOf(hash->GetElement(1)), 2);
  // The filled value remains in the table: the member shows 41, the changed duplicate, and no
  // longer counts as empty.
  EXPECT_EQ(Members(hash), "a=41 b=2");
  // Without a value the default goes.
  ASSERT_EQ(Call(hash, u"SetDefaultElement", {}, &result), "");
  delete result;
  EXPECT_EQ(hash->defaultElement, nullptr);
  delete hash;
}

// The right-hand operand of an operator case, made fresh for the case with the left Hash at hand.
using OperandMaker = std::function<QVTObject*(QVTHash* left)>;

// Runs each operator against a fresh left table and checks the error text, the members afterwards
// and who owns the operand. A failing row must leave the members as they were.
TEST_F(Hash, OperatorTable) {
  enum Op { kMove, kAdd, kSubtract, kUnary, kCompare };
  // Arrives unsorted and with an empty "e". The expected rows lack "e" because both assignment and
  // addition drop empty members of the source.
  OperandMaker other = [](QVTHash*) { return Make({{u"b", 20}, {u"a", 10}, {u"e", kEmpty}}); };
  std::vector<QVTObject*> held;  // objects a Reference operand is bound to, deleted after each row
  OperandMaker viaReference = [&held](QVTHash*) {
    held.push_back(Make({{u"x", 1}}));
    return new DoubleReference(held.back());
  };
  OperandMaker integer = [](QVTHash*) { return Int(3); };
  OperandMaker nothing = [](QVTHash*) { return static_cast<QVTObject*>(nullptr); };
  OperandMaker unbound = [](QVTHash*) { return new QVTReference; };
  // A Reference to the left table makes source and target the same object. Assignment must then
  // keep the members, and addition must double them without reading the ones it has just inserted.
  OperandMaker itself = [](QVTHash* left) { return new DoubleReference(left); };
  // The type name reads "Hash" but the object is a Structure, so this row fails if the operand is
  // judged by its type name.
  OperandMaker structure = [](QVTHash*) { return new QVTStructure(u"Hash"); };
  struct Case {
    Op op;
    OperandMaker right;
    std::string error;
    std::string after;  // the left Hash's members afterwards
  } cases[] = {
      {kMove, other, "", "a=10 b=20"},
      {kMove, viaReference, "", "x=1"},
      {kMove, itself, "", "a=1 c=3"},
      {kMove, integer, "定義されていない Hash 型への代入です。", "a=1 c=3"},
      {kMove, structure, "定義されていない Hash 型への代入です。", "a=1 c=3"},
      {kMove, nothing, "代入元オブジェクトが存在しません。", "a=1 c=3"},
      {kMove, unbound, "代入元オブジェクトが存在しません。", "a=1 c=3"},
      {kAdd, other, "", "a=1 a=10 b=20 c=3"},
      {kAdd, viaReference, "", "a=1 c=3 x=1"},
      {kAdd, itself, "", "a=1 a=1 c=3 c=3"},
      {kAdd, integer, "定義されていない Hash 型への演算です。", "a=1 c=3"},
      {kAdd, nothing, "代入元オブジェクトが存在しません。", "a=1 c=3"},
      {kSubtract, other, "定義されていない Hash 型への演算です。", "a=1 c=3"},
      {kUnary, nothing, "定義されていない Hash 型の単項演算子です。", "a=1 c=3"},
      {kCompare, other, "定義されていない Hash 型の比較です。", "a=1 c=3"},
  };
  int row = 0;
  for (const Case& c : cases) {
    // Inserted as c, a and stored as a, c, so "a=1 c=3" in the table above means that the
    // operation changed nothing.
    QVTHash* left = Make({{u"c", 3}, {u"a", 1}});
    QVTObject* right = c.right(left);
    const char* error = nullptr;
    bool consumed = false;
    switch (c.op) {
      // The operand is taken over exactly when the operation returns no error, so success and
      // consumption are recorded in one step.
      case kMove: consumed = (error = left->Move(ctx, right)) == nullptr; break;
      case kAdd: consumed = (error = left->Operate(ctx, qvtOperatorAdd, right)) == nullptr; break;
      case kSubtract: consumed = (error = left->Operate(ctx, qvtOperatorSubtract, right)) == nullptr; break;
      case kUnary:
        // Tries codes 0 to 3 as well as the minus operator, as no unary operator is defined for
        // this type. The flag stays false here and for the comparison, so their operands are
        // deleted below.
        for (int32_t code = 0; code < 4; ++code) EXPECT_EQ(Text(left->UnaryOperate(ctx, code)), c.error);
        error = left->UnaryOperate(ctx, qvtUnaryMinus);
        break;
      case kCompare: {
        // Starts at 5, a value chosen to show that a failed comparison leaves the result
        // unwritten.
        int32_t result = 5;
        error = left->Compare(ctx, &result, qvtCompareEqual, right);
        EXPECT_EQ(result, 5);
        break;
      }
    }
    EXPECT_EQ(Text(error), c.error) << "row " << row;
    EXPECT_EQ(Members(left), c.after) << "row " << row;
    // A consumed operand went back to the machine; the operand of a failure stays the caller's.
    if (!consumed) delete right;
    // The bound objects go only after the Reference operand has been dealt with, and the left
    // table goes last because an operand may refer to it.
    for (QVTObject* o : held) delete o;
    held.clear();
    delete left;
    ++row;
  }
}

TEST_F(Hash, AssignmentFromItsOwnContentsCopiesBeforeClearing) {
  // h := h["inner"]: the source lives inside the target.
  QVTHash* hash = Make({{u"a", 1}});
  hash->InsertMember(u"inner", 5, Make({{u"x", 7}, {u"y", 8}}));
  // "a" sorts before "inner", so the nested table is at position 1. The Reference is allocated on
  // the heap because the successful assignment consumes it.
  QVTReference* toInner = new QVTReference;
  toInner->SetTarget(hash->GetElement(1), ctx);
  // Clearing the target destroys the nested table, so its members must be duplicated first.
  // Clearing first would read freed objects.
  ASSERT_EQ(hash->Move(ctx, toInner), nullptr);
  EXPECT_EQ(Members(hash), "x=7 y=8");

  // h += h["inner"] duplicates the inner Hash's members before any are inserted.
  hash->InsertMember(u"w", 1, Make({{u"p", 1}, {u"q", 2}}));
  auto* toW = new QVTReference;
  // "w" sorts before "x" and "y", so the new nested table is at position 0.
  toW->SetTarget(hash->GetElement(0), ctx);
  ASSERT_EQ(hash->Operate(ctx, qvtOperatorAdd, toW), nullptr);
  // "p" and "q" sort before "w" and shift it from position 0 to 2 while they are inserted, so the
  // source must not be looked up by its old position halfway through.
  EXPECT_EQ(Members(hash), "p=1 q=2 w=Hash x=7 y=8");

  // The object itself as the operand is not deleted.
  ASSERT_EQ(hash->Move(ctx, hash), nullptr);
  ASSERT_EQ(hash->Operate(ctx, qvtOperatorAdd, hash), nullptr);
  // Assigning the table to itself keeps its 5 members, and adding it to itself then gives 5 + 5 =
  // 10.
  EXPECT_EQ(hash->members.GetSize(), 10u);
  delete hash;
}

TEST_F(Hash, DuplicateDropsEmptyMembersAndTheDefault) {
  QVTHash* hash = Make({{u"b", 2}, {u"a", kEmpty}, {u"b", 3}});
  hash->InsertMember(u"h", 1, Make({{u"z", 26}}));
  hash->defaultElement = Int(9);
  // The source holds a, b, b, h in that order. Without the empty "a", "h" moves from position 3 to
  // position 2 in the copy, which explains the differing indexes below.
  auto* copy = static_cast<QVTHash*>(hash->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Members(copy), "b=2 b=3 h=Hash");
  EXPECT_EQ(copy->defaultElement, nullptr);
  // The nested table must be a different object, since both tables are deleted separately and a
  // shared one would be deleted twice.
  EXPECT_NE(copy->members.GetAt(2)->object, hash->members.GetAt(3)->object);
  EXPECT_EQ(Members(static_cast<QVTHash*>(copy->members.GetAt(2)->object)), "z=26");
  delete copy;
  delete hash;
}

TEST_F(Hash, MethodLookUp) {
  QVTHash hash;
  // The order of these names fixes the numbers 0 to 5 by which CallMemberFunction selects a
  // method, so the list must match the dispatch order.
  const char16_t* names[] = {u"GetLength", u"IsEmpty", u"GetTagName", u"Remove", u"RemoveAll", u"SetDefaultElement"};
  for (int32_t i = 0; i < 6; ++i) {
    int32_t index = -5;
    EXPECT_EQ(hash.GetMemberFunctionIndex(ctx, &index, names[i]), nullptr);
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  EXPECT_EQ(Text(hash.GetMemberFunctionIndex(ctx, &index, u"Find")), "定義されていない関数を呼び出しています。");
  // A failed look-up overwrites the index with -1 and does not leave the earlier 0, which would
  // select GetLength.
  EXPECT_EQ(index, -1);
  QVTElementArray* list = List({nullptr});
  // 6 and -1 lie just outside the valid numbers. A refused call pushes no result and leaves the
  // argument list with the test.
  for (int32_t bad : {6, -1})
    EXPECT_EQ(Text(hash.CallMemberFunction(ctx, bad, list)), "不正な関数を呼び出そうとしました。");
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
  delete list;
}

// Calls the script methods by name with various argument lists. Makers produce the arguments anew
// for each row because the call takes the objects over. A yes from IsEmpty is -1 and a no is 0; an
// out-of-range position or an unknown tag counts as empty.
TEST_F(Hash, Methods) {
  using Maker = std::function<QVTObject*()>;
  auto I = [](int32_t v) -> Maker { return [v] { return static_cast<QVTObject*>(Int(v)); }; };
  auto S = [](const char16_t* t) -> Maker { return [t] { return static_cast<QVTObject*>(new QVTString(t)); }; };
  Maker none = [] { return static_cast<QVTObject*>(nullptr); };
  Maker real = [] { return static_cast<QVTObject*>(new QVTReal(1.0)); };
  struct Case {
    const char16_t* name;
    std::vector<Maker> arguments;
    std::string error;
    std::string result;  // the pushed Integer's value, or the String's text in quotes
    std::string after;
  } cases[] = {
      {u"GetLength", {}, "", "3", "a=1 b=- c=3"},
      {u"GetLength", {I(1)}, kCountText, "", "a=1 b=- c=3"},
      {u"IsEmpty", {S(u"a")}, "", "0", "a=1 b=- c=3"},
      {u"IsEmpty", {S(u"b")}, "", "-1", "a=1 b=- c=3"},
      {u"IsEmpty", {S(u"zz")}, "", "-1", "a=1 b=- c=3"},  // a look-up creates nothing
      {u"IsEmpty", {I(2)}, "", "0", "a=1 b=- c=3"},
      {u"IsEmpty", {I(1)}, "", "-1", "a=1 b=- c=3"},
      {u"IsEmpty", {I(3)}, "", "-1", "a=1 b=- c=3"},
      {u"IsEmpty", {I(-1)}, "", "-1", "a=1 b=- c=3"},
      {u"IsEmpty", {none}, "指標が指定されていません。", "", "a=1 b=- c=3"},
      {u"IsEmpty", {real}, "指標は整数、または文字列でなければなりません。", "", "a=1 b=- c=3"},
      {u"IsEmpty", {}, kCountText, "", "a=1 b=- c=3"},
      {u"GetTagName", {I(2)}, "", "\"c\"", "a=1 b=- c=3"},
      {u"GetTagName", {none}, "", "\"a\"", "a=1 b=- c=3"},  // position 0 by default
      {u"GetTagName", {I(-1)}, "", "\"\"", "a=1 b=- c=3"},
      {u"GetTagName", {I(3)}, "", "\"\"", "a=1 b=- c=3"},
      {u"GetTagName", {S(u"x")}, "整数型引数に不正な型のオブジェクトが渡されました。", "", "a=1 b=- c=3"},
      {u"Remove", {S(u"b")}, "", "0", "a=1 c=3"},
      {u"Remove", {S(u"zz")}, "", "0", "a=1 b=- c=3"},
      {u"Remove", {I(0)}, kStringArgumentText, "", "a=1 b=- c=3"},
      {u"Remove", {}, kCountText, "", "a=1 b=- c=3"},
      {u"RemoveAll", {}, "", "0", ""},
      {u"RemoveAll", {I(0)}, kCountText, "", "a=1 b=- c=3"},
      {u"SetDefaultElement", {I(5), I(6)}, kCountText, "", "a=1 b=- c=3"},
  };
  int row = 0;
  for (const Case& c : cases) {
    QVTHash* hash = Make({{u"c", 3}, {u"a", 1}, {u"b", kEmpty}});
    // A default is present in every row, so a method that read the empty "b" through GetElement
    // would turn it into "b=77" and be noticed.
    hash->defaultElement = Int(77);
    std::vector<QVTObject*> arguments;
    for (const Maker& m : c.arguments) arguments.push_back(m());
    QVTObject* result = nullptr;
    std::string error;
    // The argument list is written in braces and cannot be built at run time, so each count needs
    // its own call. No row has more than two arguments.
    switch (arguments.size()) {
      case 0: error = Call(hash, c.name, {}, &result); break;
      case 1: error = Call(hash, c.name, {arguments[0]}, &result); break;
      default: error = Call(hash, c.name, {arguments[0], arguments[1]}, &result); break;
    }
    EXPECT_EQ(error, c.error) << "row " << row;
    std::string got;
    // A String result is put in quotes, so an empty tag name differs from no result at all, and
    // text made of digits differs from an Integer.
    if (result != nullptr && result->header.type == qvtObjectInteger) got = std::to_string(IntegerOf(result));
    if (result != nullptr && result->header.type == qvtObjectString)
      got = "\"" + std::string(EString(static_cast<QVTString*>(result)->text.GetBuffer() ? static_cast<QVTString*>(result)->text.GetBuffer() : u"").GetBuffer()) + "\"";
    if (c.error.empty()) {
      EXPECT_EQ(got, c.result) << "row " << row;
    }
    EXPECT_EQ(Members(hash), c.after) << "row " << row;
    // Holds for RemoveAll too, which empties the members but keeps the default, and for
    // SetDefaultElement when it refuses a second argument.
    EXPECT_EQ(IntegerOf(hash->defaultElement), 77) << "the default element stays";
    delete result;
    delete hash;
    ++row;
  }
}

TEST_F(Hash, TypedMembers) {
  QVTHash hash;
  ASSERT_EQ(hash.SetIntegerMember(u"i", 12), nullptr);
  ASSERT_EQ(hash.SetRealMember(u"r", 2.5), nullptr);
  ASSERT_EQ(hash.SetStringMember(u"s", u"0x1F"), nullptr);
  ASSERT_EQ(hash.SetStringMember(u"h", u"1FH"), nullptr);
  ASSERT_EQ(hash.SetMember(u"a", new QVTArray), nullptr);
  hash.InsertMember(u"e", 1, nullptr);
  // Remembers the object's address, to prove further down that a later store writes into the same
  // Integer.
  QVTObject* integer = hash.members.GetAt(uint32_t(hash.FindMember(u"i", 1)))->object;

  // Each row reads one member as integer, real and text. The text "1FH" is read as hexadecimal, 1
  // * 16 + 15 = 31. An Array, an empty member and a missing tag all fall back to the defaults
  // passed in: -1, -1.5 and "dflt".
  struct Case {
    const char16_t* tag;
    int32_t integer;
    double real;
    std::u16string text;
  } cases[] = {
      {u"i", 12, 12.0, u"12"},
      {u"r", 2, 2.5, u"2.5"},
      {u"h", 31, 31.0, u"1FH"},
      {u"a", -1, -1.5, u"dflt"},
      {u"e", -1, -1.5, u"dflt"},
      {u"missing", -1, -1.5, u"dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash.GetIntegerMember(c.tag, -1), c.integer) << EString(c.tag).GetBuffer();
    EXPECT_EQ(hash.GetRealMember(c.tag, -1.5), c.real) << EString(c.tag).GetBuffer();
    QVTWideString text;
    hash.GetStringMember(&text, c.tag, u"dflt");
    EXPECT_EQ(U(text), c.text) << EString(c.tag).GetBuffer();
  }
  // Starts with old content, because a null default has to empty the output string and not leave
  // it untouched.
  QVTWideString text(u"old");
  hash.GetStringMember(&text, u"missing", nullptr);
  EXPECT_EQ(U(text), u"");
  // Reals round to nearest, ties to even; halves of 3 and 2 both give 2.
  ASSERT_EQ(hash.SetRealMember(u"r", 2.5), nullptr);
  EXPECT_EQ(hash.GetIntegerMember(u"r", 0), 2);
  // 3.5 lies halfway between 3 and 4 and goes to the even 4. Together with 2.5 giving 2, this
  // tells the rule apart from always rounding halves up or always cutting off.
  ASSERT_EQ(hash.SetRealMember(u"r", 3.5), nullptr);
  EXPECT_EQ(hash.GetIntegerMember(u"r", 0), 4);

  // An Integer member is set in place; a member of another type is replaced.
  ASSERT_EQ(hash.SetIntegerMember(u"i", 13), nullptr);
  EXPECT_EQ(hash.members.GetAt(uint32_t(hash.FindMember(u"i", 1)))->object, integer);
  EXPECT_EQ(IntegerOf(integer), 13);
  ASSERT_EQ(hash.SetIntegerMember(u"a", 5), nullptr);
  EXPECT_EQ(hash.GetIntegerMember(u"a", 0), 5);
  // Null text stores an empty String object. The member then exists, so reading it gives "" and
  // not the default.
  ASSERT_EQ(hash.SetStringMember(u"e", nullptr), nullptr);
  QVTWideString empty(u"x");
  hash.GetStringMember(&empty, u"e", u"dflt");
  EXPECT_EQ(U(empty), u"");
  EXPECT_EQ(Members(&hash), "a=5 e=String h=String i=13 r=Real s=String");

  // CopyElements inserts behind equal tags and skips empty members.
  QVTHash* more = Make({{u"i", 1}, {u"n", kEmpty}});
  // The source's "i=1" lands behind the existing "i=13" and does not replace it. The source keeps
  // its own objects and is still deleted by the test.
  ASSERT_TRUE(hash.CopyElements(more));
  EXPECT_EQ(Members(&hash), "a=5 e=String h=String i=13 i=1 r=Real s=String");
  delete more;
}

TEST_F(Hash, LinkChildrenAndReferenceWalks) {
  QVTHash* hash = Make({{u"a", 1}, {u"e", kEmpty}});
  QVTHash* inner = Make({{u"x", 2}});
  hash->InsertMember(u"b", 1, inner);
  hash->defaultElement = Int(5);
  // Sets parent and position for the members and goes down into nested tables. With a, b, e in
  // sorted order the nested table has index 1. The default element is not a member and gets no
  // parent.
  hash->LinkChildren();
  EXPECT_EQ(inner->header.parent, hash);
  EXPECT_EQ(inner->header.indexInParent, 1);
  EXPECT_EQ(inner->members.GetAt(0)->object->header.parent, inner);
  EXPECT_EQ(hash->defaultElement->header.parent, nullptr);

  QVTReference toHash, toX;
  toHash.SetTarget(hash, ctx);
  toX.SetTarget(inner->members.GetAt(0)->object, ctx);
  EXPECT_EQ(hash->CommitAllReference(ctx), nullptr);
  // Detaching has to reach nested objects too: one Reference is bound to the table itself and the
  // other to an Integer inside the inner table. Both live on the stack and outlast the table.
  hash->DetachAllReference(ctx);
  EXPECT_EQ(toHash.target, nullptr);
  EXPECT_EQ(toX.target, nullptr);
  EXPECT_EQ(hash->header.referrerHead, nullptr);
  delete hash;
}

// A pending element is a container and a position with no object there yet. The container keeps a
// list of such References, so that its destruction can clear them.
TEST_F(Hash, PendingElementReferencesAreClearedWhenTheContainerGoes) {
  auto* hash = new QVTHash;
  QVTString k(u"k"), m(u"m");
  int32_t index = -1;
  ASSERT_EQ(hash->GetElementIndex(&index, &k), nullptr);
  ASSERT_EQ(hash->GetElement(index), nullptr);
  // Assignment through a pending element fills the member and binds to it.
  QVTReference filled;
  filled.SetPendingElement(hash, index);
  ASSERT_EQ(filled.Move(ctx, Int(5)), nullptr);
  EXPECT_EQ(filled.target, hash->GetElement(index));
  EXPECT_EQ(Members(hash), "k=5");

  // "m" sorts behind "k" and takes position 1, so the position used for the first Reference still
  // holds.
  ASSERT_EQ(hash->GetElementIndex(&index, &m), nullptr);
  QVTReference pending;
  pending.SetPendingElement(hash, index);
  // Duplicating a pending Reference has to enter the copy in the container's list as well;
  // otherwise the copy would keep a pointer to the deleted table.
  auto* copy = static_cast<QVTReference*>(pending.Duplicate());
  QVTReference taken;  // takes the pending element over through SetReference
  QVTObject* result = nullptr;
  ASSERT_EQ(Call(&taken, u"SetReference", {pending.Duplicate()}, &result), "");
  delete result;
  EXPECT_EQ(taken.container, hash);
  delete hash;
  // Covers four ways of being tied to the table: bound after a store, pending, duplicated while
  // pending, and taken over by SetReference.
  for (QVTReference* r : {&filled, &pending, copy, &taken}) {
    EXPECT_EQ(r->target, nullptr);
    EXPECT_EQ(r->container, nullptr);
    EXPECT_EQ(r->linkedTo, nullptr);
  }
  // Assigning through a cleared one keeps the value instead of writing into the freed Hash.
  ASSERT_EQ(pending.Move(ctx, Int(6)), nullptr);
  EXPECT_EQ(IntegerOf(pending.ownedObject), 6);
  delete copy;

  // The same for an Array, and a pending Reference that goes first leaves the list.
  auto* array = new QVTArray;
  // Allocated on the heap so that it can go before the container. Position 3 lies beyond the end
  // of the empty Array, which a pending element allows.
  auto* early = new QVTReference;
  early->SetPendingElement(array, 3);
  QVTReference late;
  late.SetPendingElement(array, 4);
  delete early;
  // After the first Reference has gone, the second must be the head of the list. A leftover entry
  // would be followed when the Array is deleted.
  EXPECT_EQ(array->header.referrerHead, &late);
  delete array;
  EXPECT_EQ(late.container, nullptr);
}

// The global space the References of the round trip are saved against.
QVTObject* globalSpace = nullptr;
// The machine asks this function for the root object of a storage kind. Only the global kind has
// one here, and it is read from globalSpace at each call, so changing that variable redirects
// later look-ups.
QVTObject* LocateGlobal(QVTContext*, int32_t kind) { return kind == qvtStorageGlobal ? globalSpace : nullptr; }

std::vector<uint8_t> Saved(QVTContext* ctx, QVTObject* object) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  EXPECT_EQ(object->Save(&file, ctx), nullptr);
  // Copies the bytes out, because the file and its buffer end with this function.
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The dump with the machine at hand, so that bound References show their paths.
std::string DumpedWith(QVTContext* ctx, QVTObject* object) {
  EStreamBuffer out;
  EXPECT_EQ(object->DumpObject(&out, 0, ctx), 0);
  std::string text(out.GetLength(), '\0');
  out.Read(text.data(), uint32_t(text.size()));
  return text;
}

const char* LoadFrom(QVTContext* ctx, QVTObject* object, const std::vector<uint8_t>& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return object->Load(&file, ctx);
}

TEST_F(Hash, SaveLoadRoundTripKeepsNestedValuesAndReferences) {
  // global[0] = Hash { "arr": [2, Reference to "n"], "e": nothing, "n": 1,
  //                    "s": Pt { "x": 3, "parent": Base { "b": 4 } }, default 9 }
  // global[1] = Reference to s.parent.b
  auto* space = new QVTArray;
  QVTHash* hash = Make({{u"n", 1}, {u"e", kEmpty}});
  hash->defaultElement = Int(9);
  auto* array = new QVTArray;
  array->elements.Add(Int(2));
  // Added unbound and bound further down, once the member it points to has been put in place.
  auto* toN = new QVTReference;
  array->elements.Add(toN);
  hash->InsertMember(u"arr", 3, array);
  auto* point = new QVTStructure(u"Pt");
  point->SetIntegerMember(u"x", 3);
  auto* base = new QVTStructure(u"Base");
  base->SetIntegerMember(u"b", 4);
  point->SetMember(u"parent", base);
  hash->SetMember(u"s", point);
  space->elements.Add(hash);
  auto* toB = new QVTReference;
  space->elements.Add(toB);
  toN->SetTarget(hash->GetElement(hash->FindMember(u"n", 1)), ctx);
  toB->SetTarget(base->GetElement(0), ctx);

  globalSpace = space;
  SetStorageSpaceLocator(LocateGlobal);
  // Paths are made of positions from the root, so parents and indexes must be set before the tree
  // is dumped or saved.
  space->LinkChildren();
  std::string before = DumpedWith(ctx, space);
  std::vector<uint8_t> bytes = Saved(ctx, space);

  auto* loaded = new QVTArray;
  // Structures come back only for types whose constructor the image defines.
  QVTExecutionImage image;
  image.AddFunction(u"Pt::Pt", 0);
  image.AddFunction(u"Base::Base", 0);
  // The image is a local object, so the context's pointer to it is cleared right after loading and
  // before the first assertion that could leave the test.
  ctx->image = &image;
  const char* loadError = LoadFrom(ctx, loaded, bytes);
  ctx->image = nullptr;
  ASSERT_EQ(loadError, nullptr);
  // Loaded References hold paths until they are committed. The global root must already be the
  // loaded tree by then, or they would bind to objects of the original.
  globalSpace = loaded;
  loaded->LinkChildren();
  ASSERT_EQ(loaded->CommitAllReference(ctx), nullptr);
  EXPECT_EQ(DumpedWith(ctx, loaded), before);
  // The table is element 0, and its members sort as arr, e, n, s, so "n" is at position 2. In the
  // next path "s" is 3, "parent" sorts before "x" and is 0, and "b" is 0.
  EXPECT_NE(before.find("[1] = Reference : [global][0][2]\r\n"), std::string::npos);
  EXPECT_NE(before.find("[1] = Reference : [global][0][3][0][0]"), std::string::npos);

  auto* copy = static_cast<QVTHash*>(loaded->elements.GetAt(0));
  EXPECT_EQ(Members(copy), "arr=Array e=- n=1 s=Pt");
  EXPECT_EQ(IntegerOf(copy->defaultElement), 9);
  auto* loadedPoint = static_cast<QVTStructure*>(copy->GetElement(3));
  ASSERT_TRUE(loadedPoint->IsKindOf("QVTStructure"));
  auto* loadedBase = static_cast<QVTHash*>(loadedPoint->GetParentPart());
  EXPECT_EQ(std::u16string(loadedBase->GetTypeName()), u"Base");
  // Equal dumps prove equal paths; this proves that the bound target is the very object in the
  // loaded tree.
  EXPECT_EQ(ResolveReference(loaded->elements.GetAt(1)), loadedBase->GetElement(0));
  auto* loadedArray = static_cast<QVTArray*>(copy->GetElement(0));
  EXPECT_EQ(ResolveReference(loadedArray->elements.GetAt(1)), copy->GetElement(2));
  // Saving the loaded tree again must give the same bytes, which also catches a difference that
  // the dump does not show.
  EXPECT_EQ(Saved(ctx, loaded), bytes);

  // The locator and the root are reset before the trees are deleted, so no later look-up reaches a
  // freed object.
  SetStorageSpaceLocator(nullptr);
  globalSpace = nullptr;
  delete loaded;
  delete space;
}

TEST_F(Hash, SaveWritesTheStoredForm) {
  QVTHash* hash = Make({{u"b", 2}, {u"a\u3042", kEmpty}});
  hash->members.Add(nullptr);  // a missing member record
  // Numbers are stored low byte first, and the tag length counts 16-bit units, not bytes: "aあ" has
  // length 2 and takes four bytes. A missing record is just the length 0xFFFFFFFF, with no object
  // record behind it.
  const std::vector<uint8_t> expected = {
      3, 0, 0, 0,                                    // count
      2, 0, 0, 0, 'a', 0, 0x42, 0x30, 255,           // "aあ", nothing
      1, 0, 0, 0, 'b', 0, 4, 2, 0, 0, 0,             // "b", Integer 2
      0xFF, 0xFF, 0xFF, 0xFF,                        // the missing record
      255};                                          // no default element
  EXPECT_EQ(Saved(ctx, hash), expected);
  delete hash;

  // A stream that takes fewer bytes than the record fails the save wherever it stops.
  QVTHash* small = Make({{u"k", 7}});
  small->defaultElement = Int(1);
  // The full record has 4 bytes of count, 4 of tag length, 2 of tag, 5 for the Integer and 5 for
  // the default: 20 in all.
  std::vector<uint8_t> full = Saved(ctx, small);
  // A file with a fixed number of bytes left. The allowance shrinks over successive writes, so the
  // save can be stopped at any chosen byte.
  class Limited : public EMemoryFile {
   public:
    explicit Limited(uint32_t n) : room(n) { Create(0); }
    uint32_t Write(const void* buffer, uint32_t count) override {
      // Writes as much as still fits and reports that smaller count, so the saving code must
      // compare counts and not just look for zero.
      uint32_t n = count < room ? count : room;
      room -= n;
      return n != 0 ? EMemoryFile::Write(buffer, n) : 0;
    }
    uint32_t room;
  };
  for (uint32_t room = 0; room < full.size(); ++room) {
    Limited file(room);
    const char* error = small->Save(&file, ctx);
    EXPECT_NE(error, nullptr) << room;
    // With 0 to 3 bytes the count itself is cut, and with 8 or 9 the tag's single unit is cut,
    // after 4 + 4 bytes. These must give the table's own message; for other lengths any error will
    // do.
    if (room < 4 || (room >= 8 && room < 10)) {
      EXPECT_EQ(Text(error), kSaveFailedText) << room;
    }
  }
  // Exactly the full size must succeed, which shows that the failures above came from the missing
  // bytes alone.
  Limited enough(uint32_t(full.size()));
  EXPECT_EQ(small->Save(&enough, ctx), nullptr);
  delete small;
}

TEST_F(Hash, CorruptRecordsFailAndLeaveTheHashAsItWas) {
  // Builds the stored form of a number, low byte first, so that the cases below read as sequences
  // of fields.
  auto u32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> tagA = {1, 0, 0, 0, 'a', 0}, tagB = {1, 0, 0, 0, 'b', 0};
  const std::vector<uint8_t> int5 = {4, 5, 0, 0, 0}, null = {255};
  const std::string badRecord = "オブジェクトの読み込みに失敗しました。";
  // Each row breaks one rule of the stored form. Bad counts, tag lengths and tag order give the
  // table's own message, while a bad record inside gives the message of the object that failed to
  // load.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"no count", {}, kLoadFailedText},
      {"short count", {1, 0}, kLoadFailedText},
      {"count beyond the bytes left", cat({u32(2), tagA, int5}), kLoadFailedText},
      {"huge count", cat({u32(0xFFFFFFFFu), tagA, int5, null}), kLoadFailedText},
      {"huge tag length", cat({u32(1), u32(0x7FFFFFFFu), null, null}), kLoadFailedText},
      {"tag length past the end", cat({u32(1), u32(3), {'a', 0}, null, null}), kLoadFailedText},
      {"tag length below -1", cat({u32(1), u32(0xFFFFFFFEu), null, null}), kLoadFailedText},
      {"cut tag length", cat({u32(1), {1, 0}}), kLoadFailedText},
      {"tags out of order", cat({u32(2), tagB, int5, tagA, int5, null}), kLoadFailedText},
      {"missing record after a tag", cat({u32(2), tagA, int5, u32(0xFFFFFFFFu), null}), kLoadFailedText},
      {"cut member record", cat({u32(1), tagA, {4, 5, 0}}), "整数値の読み込みに失敗しました。"},
      {"no member record", cat({u32(1), tagA}), badRecord},
      {"no default record", cat({u32(1), tagA, int5}), badRecord},
  };
  // One table serves all rows and has both a member and a default, so a load that clears or half
  // fills it before failing is caught at once.
  QVTHash* hash = Make({{u"keep", 1}});
  hash->defaultElement = Int(2);
  for (const Case& c : cases) {
    const char* error = LoadFrom(ctx, hash, c.bytes);
    EXPECT_EQ(Text(error), c.error) << c.what;
    EXPECT_EQ(Members(hash), "keep=1") << c.what;
    EXPECT_EQ(IntegerOf(hash->defaultElement), 2) << c.what;
  }
  // Good records: equal tags, an empty tag, missing records first.
  ASSERT_EQ(LoadFrom(ctx, hash, cat({u32(4), u32(0xFFFFFFFFu), u32(0), null, tagA, int5, tagA, null, null})), nullptr);
  // The "?" is the missing record and the following "=-" is the empty tag with nothing under it.
  // Equal tags are accepted in sequence, so the order check refuses only a tag smaller than the
  // one before.
  EXPECT_EQ(Members(hash), "? =- a=5 a=-");
  // The stored "nothing" replaces the old default, so a successful load does not keep the earlier
  // value 2.
  EXPECT_EQ(hash->defaultElement, nullptr);
  // A missing record takes a member when a value is stored there.
  QVTInteger* three = Int(3);
  // Storing at a missing record creates one with an empty tag, so "?" becomes "=3".
  EXPECT_EQ(hash->SetElement(0, three), three);
  EXPECT_EQ(Members(hash), "=3 =- a=5 a=-");
  delete hash;
}

TEST_F(Hash, NestingIsBoundedWhenLoadingAndDumping) {
  // Hashes holding one Hash each, nested past the limit.
  auto nested = [](int32_t depth) {
    std::vector<uint8_t> bytes;
    // One level is a count of 1, the tag "h" and the type byte of a nested table, whose own
    // content follows. The default of each level comes after its members, so those bytes are added
    // at the end, one per level.
    for (int32_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {1, 0, 0, 0, 1, 0, 0, 0, 'h', 0, 3});
    bytes.insert(bytes.end(), {0, 0, 0, 0, 255});
    for (int32_t i = 0; i < depth; ++i) bytes.push_back(255);
    return bytes;
  };
  QVTHash hash;
  // Loading recurses once per level, so input could otherwise use up the stack. The failed load
  // must leave the table without members.
  EXPECT_EQ(Text(LoadFrom(ctx, &hash, nested(kMaxHashNesting + 10))), kLoadFailedText);
  EXPECT_EQ(hash.members.GetSize(), 0u);
  // The same generator with 10 levels loads, so the failure above is due to the depth and not to
  // malformed bytes.
  ASSERT_EQ(LoadFrom(ctx, &hash, nested(10)), nullptr);
  EXPECT_EQ(Members(&hash), "h=Hash");

  auto* outer = new QVTHash;
  QVTHash* at = outer;
  // Built by direct insertion, which sets no limit on depth, so the dump has to stop by itself.
  for (int32_t i = 0; i < kMaxHashNesting + 10; ++i) {
    auto* next = new QVTHash;
    at->InsertMember(u"h", 1, next);
    at = next;
  }
  std::string text = Dumped(outer);
  size_t counts = 0;
  for (size_t p = text.find("要素数"); p != std::string::npos; p = text.find("要素数", p + 1)) ++counts;
  // Each dumped table prints its count heading once. The outermost is level 0 and the last one
  // shown is level kMaxHashNesting, which makes one more than the limit.
  EXPECT_EQ(counts, size_t(kMaxHashNesting) + 1);
  delete outer;
}

TEST_F(Hash, DumpText) {
  QVTHash* hash = Make({{u"b", 70000}, {u"a", kEmpty}});
  hash->InsertMember(u"c", 1, Make({{u"x", 1}, {u"y", 2}}));
  hash->members.Add(nullptr);
  hash->defaultElement = Int(5);
  // The count of 4 includes the empty member and the missing record, which prints no tag. 70000 is
  // 0x11170 and appears in hexadecimal, while the small values stay decimal. The default element
  // does not appear, and no line break follows the last member.
  EXPECT_EQ(Dumped(hash),
            "要素数 = 4\r\n"
            "\t[0] \"a\" : <nothing>\r\n"
            "\t[1] \"b\" : Integer : 011170H\r\n"
            "\t[2] \"c\" : Hash : 要素数 = 2\r\n"
            "\t\t[0] \"x\" : Integer : 1\r\n"
            "\t\t[1] \"y\" : Integer : 2\r\n"
            "\t[3] : <nothing>");
  delete hash;
  QVTHash empty;
  EXPECT_EQ(Dumped(&empty), "要素数 = 0\r\n");
}

TEST_F(Hash, PluginTable) {
  QVTHash* hash = Make({{u"a", 1}, {u"b", kEmpty}});
  // The table's interface name is matched with case, so the lower-case form finds nothing.
  EXPECT_EQ(hash->GetInterface(u"qvt_hash_interface"), nullptr);
  EXPECT_NE(hash->GetInterface(u"qvt_object"), nullptr);
  void* table = hash->GetInterface(u"QVT_HASH_INTERFACE");
  ASSERT_NE(table, nullptr);
  // The slot directly before the function table holds the object's address. The functions receive
  // only the table pointer and get back to the object through this slot, so its place must not
  // change.
  EXPECT_EQ(*reinterpret_cast<QVTHash**>(static_cast<char*>(table) - sizeof(void*)), hash);
  // Plug-ins reach the functions by position, so the order of entries 0 to 5 and their signatures
  // are a fixed contract.
  auto entry = [&](int i) { return reinterpret_cast<uintptr_t*>(table)[i]; };
  auto getLength = reinterpret_cast<uint32_t (*)(void*)>(entry(0));
  auto getElement = reinterpret_cast<void* (*)(void*, const char16_t*)>(entry(1));
  auto getTagName = reinterpret_cast<void* (*)(void*, int32_t)>(entry(2));
  auto remove = reinterpret_cast<void (*)(void*, const char16_t*)>(entry(3));
  auto removeAll = reinterpret_cast<void (*)(void*)>(entry(4));
  auto setDefault = reinterpret_cast<void (*)(void*, void*)>(entry(5));
  // Goes from an object's function table back to the object by subtracting the table's offset
  // within its record.
  auto owner = [](void* objectTable) {
    return reinterpret_cast<QVTObjectInterfaceRecord*>(static_cast<char*>(objectTable) -
                                                       offsetof(QVTObjectInterfaceRecord, table))->owner;
  };

  EXPECT_EQ(getLength(table), 2u);
  void* a = getElement(table, u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(owner(a), hash->GetElement(0));
  EXPECT_EQ(getElement(table, u"b"), nullptr);  // empty: nothing created
  EXPECT_EQ(getElement(table, u"zz"), nullptr);
  EXPECT_EQ(getElement(table, nullptr), nullptr);
  EXPECT_EQ(getLength(table), 2u);

  // Returns the table of a newly made String, not a pointer to the tag's text. Positions 2 and -1
  // lie outside the two members and give null.
  void* name = getTagName(table, 1);
  ASSERT_NE(name, nullptr);
  QVTObject* text = owner(name);
  EXPECT_EQ(U(static_cast<QVTString*>(text)->text), u"b");
  delete text;  // the caller owns it
  EXPECT_EQ(getTagName(table, 2), nullptr);
  EXPECT_EQ(getTagName(table, -1), nullptr);

  auto* fallback = Int(6);
  setDefault(table, fallback->GetPluginRecord()->table);
  EXPECT_EQ(hash->defaultElement, fallback);  // taken over, not duplicated
  // Setting the object that is already the default must leave it alive; deleting the old default
  // first would free the one being set.
  setDefault(table, fallback->GetPluginRecord()->table);
  EXPECT_EQ(hash->defaultElement, fallback);
  remove(table, u"zz");
  remove(table, u"a");
  EXPECT_EQ(Members(hash), "b=-");
  removeAll(table);
  EXPECT_EQ(getLength(table), 0u);
  EXPECT_EQ(hash->defaultElement, fallback);
  // A null table removes the default, which neither remove nor removeAll does.
  setDefault(table, nullptr);
  EXPECT_EQ(hash->defaultElement, nullptr);
  delete hash;
}

TEST_F(Hash, PoolHandsOutEmptyHashes) {
  auto* hash = static_cast<QVTHash*>(ctx->NewObject(qvtObjectHash));
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->header.type, qvtObjectHash);
  EXPECT_STREQ(hash->GetClassName(), "QVTHash");
  // A member and a default are stored first, so anything left over after the table has gone back
  // to the pool would show when it is handed out again.
  hash->SetIntegerMember(u"a", 1);
  hash->defaultElement = Int(2);
  ctx->DeleteObject(hash);
  // The pool hands out the same address again, which proves that the checks below look at a reused
  // table and not at a new one.
  EXPECT_EQ(ctx->NewObject(qvtObjectHash), hash);
  EXPECT_EQ(hash->members.GetSize(), 0u);
  EXPECT_EQ(hash->defaultElement, nullptr);
  delete hash;
}

}  // namespace

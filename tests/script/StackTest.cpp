#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "SpaceTestSupport.h"
#include "script/machine/Array.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Stack.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoScopeForVariable[] = "スタック上に名前空間が存在しません。";
const char kNoScopeToLeave[] = "解放する名前空間が存在しません。";
const char kNoScopeToCut[] = "名前空間が存在しません。";
const char kNotFound[] = "スタック上に変数が見つかりませんでした。";
const char kBadKey[] = "スタックに対する不正な型の指標が指定されました。";
const char kOutOfRange[] = "スタックの指標が範囲外です。";
const char kNoFunction[] = "定義されていない関数の呼び出しです。";
const char kUnreadable[] = "配列オブジェクトの読み込みに失敗しました。";
const char kUnwritable[] = "配列オブジェクトの保存に失敗しました。";

constexpr int32_t kEmpty = INT32_MIN;

int32_t IntegerOf(QVTObject* o) {
  if (o == nullptr) return kEmpty;
  return o->header.type == qvtObjectInteger ? static_cast<QVTInteger*>(o)->value : -999;
}

std::vector<int32_t> Values(const QVTArray& a) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < a.elements.GetSize(); ++i) out.push_back(IntegerOf(a.elements.GetAt(i)));
  return out;
}

// The invariants that hold between any two operations.
void ExpectInvariants(const QVTStack& s, const std::string& where) {
  int64_t previous = 0;
  for (uint32_t i = 0; i < s.nameSpaces.GetSize(); ++i) {
    const QVTNameSpace* space = s.nameSpaces.GetAt(i);
    ASSERT_NE(space, nullptr) << where;
    EXPECT_GE(space->base, previous) << where << " scope " << i;
    previous = space->base;
  }
  if (const QVTNameSpace* inner = s.nameSpaces.Innermost()) {
    EXPECT_GE(int64_t(s.elements.GetSize()), inner->base) << where;
    EXPECT_LE(int64_t(inner->GetSize()) + inner->base, int64_t(s.elements.GetSize())) << where;
  }
}

class Stack : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    TestSpaces::Install();
  }
  void TearDown() override {
    TestSpaces::Remove();
    MachineTest::TearDown();
  }

  std::string IndexOf(QVTStack& s, QVTObject* key, int32_t* index) {
    *index = -99;
    std::string error = Text(s.GetElementIndex(index, key));
    delete key;
    return error;
  }
};

TEST_F(Stack, NamesAndCasts) {
  QVTStack s;
  EXPECT_EQ(std::string(s.GetClassName()), "QVTStack");
  EXPECT_EQ(s.header.type, qvtObjectArray);
  EXPECT_EQ(std::u16string(s.GetTypeName()), u"Stack");
  for (const char* name : {"QVTStack", "QVTArray", "QVTObject"}) EXPECT_TRUE(s.IsKindOf(name)) << name;
  EXPECT_FALSE(s.IsKindOf("QVTGlobal"));
  EXPECT_EQ(SafeCastToQVTGlobal(&s), nullptr);
  QVTNameSpace space;
  EXPECT_EQ(std::string(space.GetClassName()), "QVTStrTagArray");
}

enum class Op { Push, Pop, Enter, Add, Leave, Cut, Clear };

struct Step {
  Op op;
  const char16_t* name;  // scope or variable name; for Leave the expected scope name
  int32_t value;         // pushed or added; for Pop the expected value (kEmpty: nothing popped)
  std::string error;
  std::vector<int32_t> after;  // the stack's values afterwards
  uint32_t scopes;             // open name spaces afterwards
};

TEST_F(Stack, NameSpaceOperationsKeepTheirInvariants) {
  const Step steps[] = {
      {Op::Pop, nullptr, kEmpty, "", {}, 0},
      {Op::Add, u"x", 1, kNoScopeForVariable, {}, 0},
      {Op::Leave, nullptr, 0, kNoScopeToLeave, {}, 0},
      {Op::Cut, nullptr, 0, kNoScopeToCut, {}, 0},
      {Op::Push, nullptr, 7, "", {7}, 0},
      {Op::Enter, u"main", 0, "", {7}, 1},
      {Op::Pop, nullptr, kEmpty, "", {7}, 1},  // nothing below the scope's base comes off
      {Op::Push, nullptr, 5, "", {7, 5}, 1},   // an argument
      {Op::Push, nullptr, 99, "", {7, 5, 99}, 1},  // a return address
      {Op::Add, u"x", 1, "", {7, 5, 99, 1}, 1},
      {Op::Push, nullptr, 50, "", {7, 5, 99, 1, 50}, 1},
      {Op::Pop, nullptr, 50, "", {7, 5, 99, 1}, 1},
      {Op::Enter, nullptr, 0, "", {7, 5, 99, 1}, 2},
      {Op::Add, u"x", 2, "", {7, 5, 99, 1, 2}, 2},
      {Op::Add, nullptr, 3, "", {7, 5, 99, 1, 2, 3}, 2},
      {Op::Push, nullptr, 60, "", {7, 5, 99, 1, 2, 3, 60}, 2},
      {Op::Push, nullptr, 61, "", {7, 5, 99, 1, 2, 3, 60, 61}, 2},
      {Op::Cut, nullptr, 0, "", {7, 5, 99, 1, 2, 3}, 2},  // the variables stay
      {Op::Enter, u"try", 0, "", {7, 5, 99, 1, 2, 3}, 3},
      {Op::Push, nullptr, 62, "", {7, 5, 99, 1, 2, 3, 62}, 3},
      {Op::Cut, nullptr, 0, "", {7, 5, 99, 1, 2, 3}, 3},  // no variables: back to the base
      {Op::Leave, u"try", 0, "", {7, 5, 99, 1, 2, 3}, 2},
      {Op::Leave, u"", 0, "", {7, 5, 99, 1}, 1},
      {Op::Leave, u"main", 0, "", {7}, 0},
      {Op::Pop, nullptr, 7, "", {}, 0},
      {Op::Enter, u"f", 0, "", {}, 1},
      {Op::Add, u"a", 4, "", {4}, 1},
      {Op::Enter, u"g", 0, "", {4}, 2},
      {Op::Clear, nullptr, 0, "", {}, 0},
  };
  QVTStack s;
  int n = 0;
  for (const Step& step : steps) {
    std::string where = "step " + std::to_string(n++);
    std::string error;
    switch (step.op) {
      case Op::Push: error = Text(s.Push(new QVTInteger(step.value))); break;
      case Op::Pop: {
        QVTObject* popped = s.Pop();
        EXPECT_EQ(IntegerOf(popped), step.value) << where;
        delete popped;
        break;
      }
      case Op::Enter: error = Text(s.EnterNameSpace(step.name)); break;
      case Op::Add: error = Text(s.AddVariable(step.name, new QVTInteger(step.value))); break;
      case Op::Leave: {
        QVTWideString name(u"stale");
        error = Text(s.LeaveNameSpace(&name, ctx));
        if (step.error.empty()) {
          EXPECT_EQ(Units(name), std::u16string(step.name)) << where;
        }
        break;
      }
      case Op::Cut: error = Text(s.CutToVariables(ctx)); break;
      case Op::Clear: s.Clear(); break;
    }
    EXPECT_EQ(error, step.error) << where;
    EXPECT_EQ(Values(s), step.after) << where;
    EXPECT_EQ(s.nameSpaces.GetSize(), step.scopes) << where;
    ExpectInvariants(s, where);
    if (step.op == Op::Add && step.error.empty()) {
      const QVTNameSpace* inner = s.nameSpaces.Innermost();
      EXPECT_EQ(int64_t(inner->GetSize()) + inner->base, int64_t(s.elements.GetSize())) << where;
      EXPECT_EQ(inner->endOfVariables, int32_t(s.elements.GetSize())) << where;
    }
  }
}

TEST_F(Stack, VariablesPushedAfterArgumentsAndReturnAddress) {
  QVTStack s;
  s.EnterNameSpace(u"f");
  s.Push(new QVTInteger(5));
  s.Push(new QVTInteger(99));
  s.AddVariable(u"v", new QVTInteger(1));
  const QVTNameSpace* f = s.nameSpaces.Innermost();
  ASSERT_EQ(f->GetSize(), 3u);
  EXPECT_EQ(f->GetName(0), nullptr);
  EXPECT_EQ(f->GetName(1), nullptr);
  EXPECT_EQ(Units(*f->GetName(2)), u"v");
  EXPECT_EQ(f->base, 0);
  EXPECT_EQ(f->endOfVariables, 3);
  EXPECT_EQ(Units(f->scopeName), u"f");
  // A variable without a name is found by the empty name.
  s.AddVariable(nullptr, new QVTInteger(2));
  int32_t index;
  EXPECT_EQ(IndexOf(s, new QVTString(u""), &index), "");
  EXPECT_EQ(index, 3);
}

TEST_F(Stack, LookupSeesOnlyTheCurrentFunctionInnerBlocksFirst) {
  QVTStack s;
  s.Push(new QVTInteger(0));  // something below every scope
  s.EnterNameSpace(u"main");
  s.AddVariable(u"x", new QVTInteger(1));  // 1
  s.AddVariable(u"y", new QVTInteger(2));  // 2
  s.EnterNameSpace(nullptr);
  s.AddVariable(u"x", new QVTInteger(10));  // 3
  s.Push(new QVTInteger(11));               // 4, a temporary

  struct Case {
    QVTObject* key;
    std::string error;
    int32_t index;
  };
  // No call boundary: every scope counts and the frame starts at the outermost base.
  for (const Case& c : {Case{new QVTString(u"x"), "", 3}, Case{new QVTString(u"y"), "", 2},
                        Case{new QVTString(u"z"), kNotFound, -99}, Case{new QVTInteger(0), "", 1},
                        Case{new QVTInteger(3), "", 4}, Case{new QVTInteger(4), kOutOfRange, -99},
                        Case{new QVTInteger(-1), kOutOfRange, -99}, Case{new QVTReal(0.0), kBadKey, -99},
                        Case{new DoubleReference(nullptr), kBadKey, -99}}) {
    std::string label = Dumped(c.key);
    int32_t index;
    EXPECT_EQ(IndexOf(s, c.key, &index), c.error) << label;
    EXPECT_EQ(index, c.index) << label;
  }
  int32_t index;
  EXPECT_EQ(Text(s.GetElementIndex(&index, nullptr)), kBadKey);

  // A call: the caller's innermost scope marks the boundary, the callee's scope holds its argument
  // and return address before its variable.
  s.nameSpaces.Innermost()->flags |= QVTNameSpace::kCallBoundary;
  s.EnterNameSpace(u"f");
  s.Push(new QVTInteger(5));   // 5
  s.Push(new QVTInteger(99));  // 6
  s.AddVariable(u"z", new QVTInteger(3));  // 7
  s.EnterNameSpace(nullptr);
  s.AddVariable(u"w", new QVTInteger(4));  // 8
  for (const Case& c : {Case{new QVTString(u"x"), kNotFound, -99}, Case{new QVTString(u"y"), kNotFound, -99},
                        Case{new QVTString(u"z"), "", 7}, Case{new QVTString(u"w"), "", 8},
                        Case{new QVTInteger(0), "", 5}, Case{new QVTInteger(3), "", 8},
                        Case{new QVTInteger(4), kOutOfRange, -99},
                        Case{new QVTInteger(-1), kOutOfRange, -99},  // would reach the caller
                        Case{new QVTInteger(INT32_MAX), kOutOfRange, -99}}) {
    std::string label = Dumped(c.key);
    EXPECT_EQ(IndexOf(s, c.key, &index), c.error) << label;
    EXPECT_EQ(index, c.index) << label;
  }
  // The innermost scope counts even when it carries the flag itself.
  s.nameSpaces.Innermost()->flags |= QVTNameSpace::kCallBoundary;
  EXPECT_EQ(IndexOf(s, new QVTString(u"w"), &index), "");
  EXPECT_EQ(IndexOf(s, new QVTString(u"z"), &index), "");

  // Back in the caller its variables are visible again and the outer x once the block is left.
  QVTWideString name;
  s.LeaveNameSpace(&name, ctx);
  s.LeaveNameSpace(&name, ctx);
  s.nameSpaces.Innermost()->flags = 0;
  EXPECT_EQ(IndexOf(s, new QVTString(u"x"), &index), "");
  EXPECT_EQ(index, 3);
  s.LeaveNameSpace(&name, ctx);
  EXPECT_EQ(IndexOf(s, new QVTString(u"x"), &index), "");
  EXPECT_EQ(index, 1);
  s.LeaveNameSpace(&name, ctx);
  // With no scope open an Integer key is the index itself; names find nothing.
  EXPECT_EQ(IndexOf(s, new QVTInteger(0), &index), "");
  EXPECT_EQ(index, 0);
  EXPECT_EQ(IndexOf(s, new QVTInteger(1), &index), kOutOfRange);
  EXPECT_EQ(IndexOf(s, new QVTString(u"x"), &index), kNotFound);
}

TEST_F(Stack, ElementAccessStaysOnTheStack) {
  QVTStack s;
  s.EnterNameSpace(u"main");
  s.AddVariable(u"x", new QVTInteger(1));
  auto* two = new QVTInteger(2);
  EXPECT_EQ(s.SetElement(0, two), two);
  EXPECT_EQ(s.GetElement(0), two);
  for (int32_t outside : {1, 5, -1, INT32_MIN}) {
    QVTInteger stray(3);
    EXPECT_EQ(s.SetElement(outside, &stray), nullptr) << outside;
    EXPECT_EQ(s.GetElement(outside), nullptr) << outside;
  }
  EXPECT_EQ(Values(s), (std::vector<int32_t>{2}));
}

TEST_F(Stack, DroppedObjectsLoseTheirReferences) {
  QVTStack s;
  s.EnterNameSpace(u"try");
  s.AddVariable(u"e", new QVTInteger(1));
  auto* temp = new QVTInteger(2);
  s.Push(temp);
  DoubleReference toVariable(s.GetElement(0));
  DoubleReference toTemp(temp);
  ASSERT_EQ(s.CutToVariables(ctx), nullptr);
  EXPECT_EQ(toTemp.target, nullptr);
  EXPECT_EQ(toVariable.target, s.GetElement(0));
  QVTWideString name;
  ASSERT_EQ(s.LeaveNameSpace(&name, ctx), nullptr);
  EXPECT_EQ(toVariable.target, nullptr);
  EXPECT_EQ(s.LeaveNameSpace(nullptr, ctx), std::string(kNoScopeToLeave));
}

TEST_F(Stack, TheStackItselfTakesNoOperations) {
  QVTStack s;
  s.Push(new QVTInteger(1));
  QVTInteger operand(1);
  int32_t result = 7;
  int32_t index = 7;
  EXPECT_EQ(Text(s.Move(ctx, &operand)), "定義されていない代入操作です。");
  EXPECT_EQ(Text(s.UnaryOperate(ctx, qvtUnaryMinus)), "定義されていない単項演算子です。");
  EXPECT_EQ(Text(s.Operate(ctx, qvtOperatorAdd, &operand)), "定義されていない演算操作です。");
  EXPECT_EQ(Text(s.Compare(ctx, &result, qvtCompareEqual, &operand)), "定義されていない比較操作です。");
  EXPECT_EQ(Text(s.GetMemberFunctionIndex(ctx, &index, u"GetLength")), kNoFunction);
  EXPECT_EQ(Text(s.CallMemberFunction(ctx, 0, nullptr)), kNoFunction);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(Values(s), (std::vector<int32_t>{1}));
  // Its duplicate is a plain Array of copies.
  QVTObject* copy = s.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy->GetClassName()), "QVTArray");
  EXPECT_EQ(Values(*static_cast<QVTArray*>(copy)), (std::vector<int32_t>{1}));
  delete copy;
}

TEST_F(Stack, DumpText) {
  QVTStack s;
  s.Push(new QVTInteger(9));
  s.EnterNameSpace(u"main");
  s.AddVariable(u"x", new QVTInteger(1));
  s.Push(nullptr);
  s.EnterNameSpace(nullptr);
  s.Push(new QVTInteger(5));
  s.AddVariable(u"y", new QVTInteger(2));
  auto* list = new QVTArray;
  list->elements.Add(new QVTInteger(8));
  s.Push(list);
  s.EnterNameSpace(u"top");  // begins at the top: never announced
  EXPECT_EQ(DumpWith(&s, ctx),
            "要素数 = 6\r\n"
            "\t[0] = Integer : 9\r\n"
            "名前空間 : main\r\n"
            "\t[1] \"x\" = Integer : 1\r\n"
            "\t[2] = <nothing>\r\n"
            "名前空間 : \r\n"
            "\t[3] = Integer : 5\r\n"
            "\t[4] \"y\" = Integer : 2\r\n"
            "\t[5] = Array : 要素数 = 1\r\n"
            "\t\t[0] = Integer : 8\r\n");
  EXPECT_EQ(DumpWith(&s, ctx, 2).rfind("要素数 = 6\r\n\t\t\t[0] = Integer : 9\r\n", 0), 0u);
  QVTStack empty;
  empty.EnterNameSpace(u"f");
  EXPECT_EQ(DumpWith(&empty, ctx), "要素数 = 0\r\n");
}

// A stack with a caller and a callee, Try flags and a handler address, References into the stack
// (to a variable and into an Array on it) and into the global space; with its global space.
struct Machine {
  QVTStack* stack = new QVTStack;
  QVTGlobal* global = new QVTGlobal;
  ~Machine() {
    delete stack;
    delete global;
  }
  void Fill(QVTContext* ctx) {
    global->AddVariable(u"score", new QVTInteger(100));
    global->AddVariable(u"name", new QVTString(u"player"));
    stack->EnterNameSpace(u"main");
    stack->AddVariable(u"x", new QVTInteger(1));
    auto* list = new QVTArray;
    list->elements.Add(new QVTInteger(8));
    list->elements.Add(nullptr);
    stack->AddVariable(u"list", list);
    stack->nameSpaces.Innermost()->flags = QVTNameSpace::kCallBoundary;
    stack->EnterNameSpace(u"f");
    stack->Push(ctx->NewReferenceTo(stack->GetElement(0)));  // an argument bound to x
    stack->Push(new QVTInteger(77));                          // the return address
    stack->AddVariable(u"g", ctx->NewReferenceTo(global->GetElement(1)));
    stack->AddVariable(u"e", ctx->NewReferenceTo(list->GetElement(0)));
    stack->EnterNameSpace(u"try");
    stack->nameSpaces.Innermost()->flags = QVTNameSpace::kHandler;
    stack->nameSpaces.Innermost()->handlerAddress = 0x1234;
    stack->Push(new QVTReal(2.5));
    Publish();
  }
  void Publish() {
    TestSpaces::At(qvtStorageStack) = stack;
    TestSpaces::At(qvtStorageGlobal) = global;
    stack->LinkChildren();
    global->LinkChildren();
  }
};

struct Fields {
  uint32_t flags, names;
  std::u16string scope;
  int32_t base, end, handler;
  bool operator==(const Fields&) const = default;
};

std::vector<Fields> FieldsOf(const QVTStack& s) {
  std::vector<Fields> out;
  for (uint32_t i = 0; i < s.nameSpaces.GetSize(); ++i) {
    const QVTNameSpace* n = s.nameSpaces.GetAt(i);
    out.push_back({n->flags, n->GetSize(), Units(n->scopeName), n->base, n->endOfVariables, n->handlerAddress});
  }
  return out;
}

TEST_F(Stack, SaveAndLoadRestoreScopesVariablesAndReferences) {
  Machine before;
  before.Fill(ctx);
  const std::string stackDump = DumpWith(before.stack, ctx);
  const std::string globalDump = DumpWith(before.global, ctx);
  for (const char* path : {"[stack][0]", "[stack][1][0]", "[global][1]"})
    EXPECT_NE(stackDump.find(path), std::string::npos) << path << "\n" << stackDump;
  const std::vector<Fields> fields = FieldsOf(*before.stack);
  const std::vector<uint8_t> stackBytes = SavedBytes(before.stack, ctx);
  const std::vector<uint8_t> globalBytes = SavedBytes(before.global, ctx);

  Machine after;
  after.stack->EnterNameSpace(u"old");
  after.stack->Push(new QVTInteger(3));
  ASSERT_EQ(LoadBytes(after.stack, ctx, stackBytes), nullptr);
  ASSERT_EQ(LoadBytes(after.global, ctx, globalBytes), nullptr);
  after.Publish();
  ASSERT_EQ(after.stack->CommitAllReference(ctx), nullptr);
  ASSERT_EQ(after.global->CommitAllReference(ctx), nullptr);
  EXPECT_EQ(DumpWith(after.stack, ctx), stackDump);
  EXPECT_EQ(DumpWith(after.global, ctx), globalDump);
  EXPECT_EQ(FieldsOf(*after.stack), fields);
  // The References are bound to the new objects.
  EXPECT_EQ(ResolveReference(after.stack->GetElement(2)), after.stack->GetElement(0));
  EXPECT_EQ(ResolveReference(after.stack->GetElement(4)), after.global->GetElement(1));
  // The loaded stack works on: the callee's names are found, and leaving works down to the bottom.
  int32_t index;
  EXPECT_EQ(IndexOf(*after.stack, new QVTString(u"e"), &index), "");
  EXPECT_EQ(index, 5);
  QVTWideString name;
  for (const char16_t* scope : {u"try", u"f", u"main"}) {
    EXPECT_EQ(after.stack->LeaveNameSpace(&name, ctx), nullptr);
    EXPECT_EQ(Units(name), std::u16string(scope));
  }
  EXPECT_EQ(after.stack->elements.GetSize(), 0u);
}

TEST_F(Stack, StoredForm) {
  QVTStack s;
  s.EnterNameSpace(u"f");
  s.nameSpaces.Innermost()->flags = 3;
  s.nameSpaces.Innermost()->handlerAddress = 9;
  s.AddVariable(u"a", new QVTInteger(-2));
  const std::vector<uint8_t> expected =
      Words({1}, {4, 0xFE, 0xFF, 0xFF, 0xFF}) + Words({1, 3, 1}, {'f', 0}) + Words({0, 1, 9, 1, 1}, {'a', 0});
  EXPECT_EQ(SavedBytes(&s, ctx), expected);
  // Short writes fail outside the element records, and inside one with the record's own text.
  for (uint32_t budget = 0; budget < expected.size(); ++budget) {
    CappedFile file(budget);
    const char* error = s.Save(&file, ctx);
    if (budget < 4 || budget >= 9) {
      EXPECT_EQ(Text(error), kUnwritable) << budget;
    } else {
      EXPECT_NE(error, nullptr) << budget;
    }
  }
}

// Closed scopes hand their records and name copies to the next ones: nothing of the old scope may
// show in a new one, which must save exactly as on a stack that never had the old one.
TEST_F(Stack, ReopenedScopesKeepNothingOfClosedOnes) {
  QVTStack used;
  QVTWideString name;
  for (int32_t round = 0; round < 3; ++round) {
    used.EnterNameSpace(u"previousFunction");
    used.nameSpaces.Innermost()->flags = 3;
    used.nameSpaces.Innermost()->handlerAddress = 9;
    used.Push(new QVTInteger(7));
    used.AddVariable(u"counter", new QVTInteger(1));
    used.AddVariable(u"total", new QVTInteger(2));
    used.EnterNameSpace(nullptr);
    used.AddVariable(u"inner", new QVTInteger(3));
    used.LeaveNameSpace(&name, ctx);
    used.LeaveNameSpace(&name, ctx);
    EXPECT_EQ(Units(name), u"previousFunction");
  }
  QVTStack fresh;
  for (QVTStack* s : {&used, &fresh}) {
    s->EnterNameSpace(u"g");
    s->AddVariable(u"c", new QVTInteger(4));
    s->EnterNameSpace(nullptr);
    s->AddVariable(nullptr, new QVTInteger(5));
    s->AddVariable(u"to", new QVTInteger(6));
  }
  EXPECT_EQ(SavedBytes(&used, ctx), SavedBytes(&fresh, ctx));
  int32_t index;
  for (const char16_t* gone : {u"counter", u"total", u"inner"}) {
    EXPECT_EQ(IndexOf(used, new QVTString(gone), &index), kNotFound);
  }
  EXPECT_EQ(IndexOf(used, new QVTString(u"c"), &index), "");
  EXPECT_EQ(index, 0);
  EXPECT_EQ(IndexOf(used, new QVTString(u"to"), &index), "");
  EXPECT_EQ(index, 2);
  const QVTNameSpace* inner = used.nameSpaces.Innermost();
  EXPECT_EQ(inner->flags, 0u);
  EXPECT_EQ(inner->handlerAddress, 0);
  EXPECT_EQ(inner->endOfVariables, 3);
  EXPECT_EQ(inner->scopeName.GetLength(), 0u);
}

// The lookup of a name from one place in the code remembers where it found it; every change of the
// scopes between two lookups must still give the answer of the search.
TEST_F(Stack, LookupFromOnePlaceFollowsEveryChangeOfTheScopes) {
  QVTStack s;
  QVTWideString name;
  auto expectSame = [&](const std::string& step) {
    for (const char16_t* key : {u"x", u"y"}) {
      int32_t searched = -99;
      std::string expected = IndexOf(s, new QVTString(key), &searched);
      int32_t found = -99;
      std::string error = Text(s.FindVariableAt(7, &found, key, 1));
      EXPECT_EQ(error, expected) << step;
      if (expected.empty()) {
        EXPECT_EQ(found, searched) << step;
      }
    }
  };
  s.EnterNameSpace(u"main");
  s.AddVariable(u"x", new QVTInteger(1));
  expectSame("found in the only scope");
  s.EnterNameSpace(nullptr);
  expectSame("from an empty block");
  s.AddVariable(u"y", new QVTInteger(2));
  expectSame("from a block with another name");
  s.AddVariable(u"x", new QVTInteger(3));
  expectSame("shadowed by the block");
  s.AddVariable(u"x", new QVTInteger(4));
  expectSame("a second x in the block");
  s.LeaveNameSpace(&name, ctx);
  expectSame("the block left");
  s.AddVariable(u"a", new QVTInteger(5));
  s.AddVariable(u"x", new QVTInteger(6));
  expectSame("a second x in main");
  // A call: the caller's x is out of sight, then the callee has its own.
  s.nameSpaces.Innermost()->flags |= QVTNameSpace::kCallBoundary;
  s.EnterNameSpace(u"f");
  expectSame("a called function without x");
  s.EnterNameSpace(nullptr);
  s.AddVariable(u"x", new QVTInteger(7));
  expectSame("x in the callee's block");
  s.LeaveNameSpace(&name, ctx);
  expectSame("the callee's block left");
  s.LeaveNameSpace(&name, ctx);
  s.nameSpaces.Innermost()->flags = 0;
  expectSame("back in main");
  // Reopened records at the same depth hold other names.
  s.EnterNameSpace(nullptr);
  s.AddVariable(u"x", new QVTInteger(8));
  expectSame("a block with x");
  s.LeaveNameSpace(&name, ctx);
  s.EnterNameSpace(nullptr);
  s.AddVariable(u"y", new QVTInteger(9));
  expectSame("the next block without x");
  s.Clear();
  expectSame("no scope at all");
}

TEST_F(Stack, DamagedRecordsFailAndChangeNothing) {
  Machine source;
  source.Fill(ctx);
  const std::vector<uint8_t> full = SavedBytes(source.stack, ctx);

  QVTStack s;
  s.EnterNameSpace(u"keep");
  s.AddVariable(u"k", new QVTInteger(42));
  const std::string kept = DumpWith(&s, ctx);
  const std::vector<Fields> keptFields = FieldsOf(s);
  auto expectKept = [&](const std::string& what) {
    EXPECT_EQ(DumpWith(&s, ctx), kept) << what;
    EXPECT_EQ(FieldsOf(s), keptFields) << what;
  };
  for (size_t cut = 0; cut < full.size(); ++cut) {
    EXPECT_NE(LoadBytes(&s, ctx, std::vector<uint8_t>(full.begin(), full.begin() + cut)), nullptr) << cut;
    expectKept("cut at " + std::to_string(cut));
  }
  // Two Integers, then name spaces {flags, name length, base, end, handler, name count}.
  const std::vector<uint8_t> two = Words({2}, {4, 1, 0, 0, 0, 4, 2, 0, 0, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"element count past the data", Words({0x7FFFFFFFu}, {255, 255})},
      {"element count past the array limit", Words({0xFFFFFFFFu}, {255})},
      {"no name-space count", two},
      {"name-space count past the data", two + Words({0x10000000u, 0, 0, 0, 0, 0, 0})},
      {"scope name past the data", two + Words({1, 0, 0x40000000u, 0, 0, 0, 0})},
      {"name count past the data", two + Words({1, 0, 0, 0, 0, 0, 0x40000000u})},
      {"name cut off", two + Words({1, 0, 0, 0, 0, 0, 1, 5}, {'a', 0})},
      {"base past the objects", two + Words({1, 0, 0, 3, 0, 0, 0})},
      {"negative base", two + Words({1, 0, 0, 0xFFFFFFFFu, 0, 0, 0})},
      {"bases out of order", two + Words({2, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"end past the objects", two + Words({1, 0, 0, 0, 3, 0, 0})},
      {"end below the base", two + Words({1, 0, 0, 2, 1, 0, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(LoadBytes(&s, ctx, c.bytes)), kUnreadable) << c.what;
    expectKept(c.what);
  }
  // The same records with good numbers load.
  EXPECT_EQ(LoadBytes(&s, ctx, two + Words({2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0})), nullptr);
  EXPECT_EQ(Values(s), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(s.nameSpaces.GetSize(), 2u);
}

}  // namespace

// A scope opened again takes the names of its record's last opening where they agree. After every
// step it must look exactly as on a stack that never had the earlier openings: the same names in
// order, the same sorted index, the same look-ups, dump and stored form.
TEST_F(Stack, ReopenedScopeWithOtherNamesLooksAsIfNew) {
  // A step names the next variable; "-" pushes an object without a name (an argument).
  using Steps = std::vector<const char16_t*>;
  struct Case {
    const char* what;
    std::vector<Steps> earlier;  // openings of the scope before the one compared
    Steps steps;
  };
  const std::vector<Case> cases = {
      {"the same names", {{u"n", u"a", u"b"}}, {u"n", u"a", u"b"}},
      {"fewer names", {{u"n", u"a", u"b"}}, {u"n"}},
      {"more names", {{u"n"}}, {u"n", u"b", u"a"}},
      {"another name in the middle", {{u"x", u"y", u"z"}}, {u"x", u"q", u"z"}},
      {"the same names in another order", {{u"b", u"a", u"c"}}, {u"a", u"b", u"c"}},
      {"a longer name with the same start", {{u"ab", u"a"}}, {u"a", u"ab"}},
      {"a shorter name with the same start", {{u"a", u"ab"}}, {u"a", u"a"}},
      {"equal names", {{u"v", u"v", u"v"}}, {u"v", u"v", u"w", u"v"}},
      {"an argument where a name was", {{u"p", u"q"}}, {u"-", u"q"}},
      {"a name where an argument was", {{u"-", u"-", u"q"}}, {u"p", u"-", u"q"}},
      {"arguments as before", {{u"-", u"this", u"-", u"k"}}, {u"-", u"this", u"-", u"k"}},
      {"empty and absent names", {{nullptr, u"", u"e"}}, {u"", nullptr, u"e"}},
      {"several earlier openings", {{u"a", u"b"}, {u"c"}, {u"a", u"b", u"c"}, {}}, {u"a", u"b", u"c"}},
      {"nothing", {{u"a"}}, {}},
  };
  auto stepsDone = [](QVTStack& s, const Steps& steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (steps[i] != nullptr && std::u16string(steps[i]) == u"-")
        s.Push(new QVTInteger(100 + int32_t(i)));
      else
        EXPECT_EQ(Text(s.AddVariable(steps[i], new QVTInteger(int32_t(i)))), "");
    }
  };
  auto names = [](const QVTStack& s) {
    std::vector<std::u16string> out;
    const QVTNameSpace* space = s.nameSpaces.Innermost();
    for (uint32_t i = 0; i < space->GetSize(); ++i) {
      const QVTWideString* name = space->GetName(i);
      out.push_back(name == nullptr ? u"<absent>" : u"'" + std::u16string(Units(*name)) + u"'");
    }
    return out;
  };
  auto sorted = [](const QVTStack& s) {
    std::vector<uint32_t> out;
    const QVTNameSpace* space = s.nameSpaces.Innermost();
    for (uint32_t i = 0; i < space->GetSortedCount(); ++i) out.push_back(space->GetSortedPosition(i));
    return out;
  };
  QVTWideString left;
  for (const Case& c : cases) {
    for (bool closeEvery : {true, false}) {
      QVTStack used;
      QVTStack fresh;
      used.EnterNameSpace(u"main");
      fresh.EnterNameSpace(u"main");
      for (const Steps& earlier : c.earlier) {
        used.EnterNameSpace(u"f");
        stepsDone(used, earlier, earlier.size());
        // A block inside with its own names, closed first: another record kept beside.
        used.EnterNameSpace(nullptr);
        used.AddVariable(u"inner", new QVTInteger(-1));
        used.LeaveNameSpace(&left, ctx);
        if (closeEvery) used.LeaveNameSpace(&left, ctx);
      }
      if (!closeEvery)
        for (size_t i = 0; i < c.earlier.size(); ++i) used.LeaveNameSpace(&left, ctx);
      used.EnterNameSpace(u"f");
      fresh.EnterNameSpace(u"f");
      for (size_t done = 0; done <= c.steps.size(); ++done) {
        std::string where = std::string(c.what) + (closeEvery ? "" : " (nested)") + ", step " + std::to_string(done);
        if (done != 0) {
          stepsDone(used, Steps(c.steps.begin() + done - 1, c.steps.begin() + done), 1);
          stepsDone(fresh, Steps(c.steps.begin() + done - 1, c.steps.begin() + done), 1);
        }
        EXPECT_EQ(names(used), names(fresh)) << where;
        EXPECT_EQ(sorted(used), sorted(fresh)) << where;
        EXPECT_EQ(used.nameSpaces.Innermost()->endOfVariables, fresh.nameSpaces.Innermost()->endOfVariables)
            << where;
        EXPECT_EQ(SavedBytes(&used, ctx), SavedBytes(&fresh, ctx)) << where;
        EXPECT_EQ(DumpWith(&used, ctx), DumpWith(&fresh, ctx)) << where;
        for (const char16_t* key : {u"n", u"a", u"ab", u"b", u"v", u"q", u"this", u"e", u"inner", u"z"}) {
          int32_t inUsed, inFresh;
          EXPECT_EQ(IndexOf(used, new QVTString(key), &inUsed), IndexOf(fresh, new QVTString(key), &inFresh))
              << where;
          EXPECT_EQ(inUsed, inFresh) << where;
        }
      }
      // Closed and opened once more, the names of the compared opening come back as new too.
      used.LeaveNameSpace(&left, ctx);
      fresh.LeaveNameSpace(&left, ctx);
      EXPECT_EQ(Units(left), u"f");
      used.EnterNameSpace(u"f");
      fresh.EnterNameSpace(u"f");
      stepsDone(used, c.steps, c.steps.size());
      stepsDone(fresh, c.steps, c.steps.size());
      EXPECT_EQ(names(used), names(fresh)) << c.what << " again";
      EXPECT_EQ(sorted(used), sorted(fresh)) << c.what << " again";
      EXPECT_EQ(SavedBytes(&used, ctx), SavedBytes(&fresh, ctx)) << c.what << " again";
    }
  }
}

// Names that the stack did not add itself (a loaded scope) are never taken for kept ones: the loaded
// record, closed and opened again, names its variables as a new one would.
TEST_F(Stack, LoadedScopeReopenedLooksAsIfNew) {
  QVTStack source;
  source.EnterNameSpace(u"f");
  source.AddVariable(u"b", new QVTInteger(1));
  source.AddVariable(u"a", new QVTInteger(2));
  std::vector<uint8_t> bytes = SavedBytes(&source, ctx);
  QVTStack used;
  // Records with kept names first, so that the loaded one replaces scopes that had names.
  used.EnterNameSpace(u"f");
  used.AddVariable(u"a", new QVTInteger(3));
  used.AddVariable(u"b", new QVTInteger(4));
  QVTWideString left;
  used.LeaveNameSpace(&left, ctx);
  ASSERT_EQ(Text(LoadBytes(&used, ctx, bytes)), "");
  used.AddVariable(u"c", new QVTInteger(5));
  source.AddVariable(u"c", new QVTInteger(5));
  EXPECT_EQ(SavedBytes(&used, ctx), SavedBytes(&source, ctx));
  used.LeaveNameSpace(&left, ctx);
  source.LeaveNameSpace(&left, ctx);
  QVTStack fresh;
  for (QVTStack* s : {&used, &fresh}) {
    s->EnterNameSpace(u"f");
    s->AddVariable(u"b", new QVTInteger(6));
    s->AddVariable(u"c", new QVTInteger(7));
  }
  EXPECT_EQ(SavedBytes(&used, ctx), SavedBytes(&fresh, ctx));
  int32_t index;
  EXPECT_EQ(IndexOf(used, new QVTString(u"c"), &index), "");
  EXPECT_EQ(index, 1);
  EXPECT_EQ(IndexOf(used, new QVTString(u"a"), &index), kNotFound);

  // A loaded scope name may hold a zero unit; a scope opened again with the text before it is named
  // that text alone.
  QVTStack zero;
  ASSERT_EQ(Text(LoadBytes(&zero, ctx, Words({0, 1, 0, 5}, {'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0}) + Words({0, 0, 0, 0}))),
            "");
  ASSERT_EQ(zero.nameSpaces.Innermost()->scopeName.GetLength(), 5u);
  zero.LeaveNameSpace(&left, ctx);
  zero.EnterNameSpace(u"ab");
  EXPECT_EQ(zero.nameSpaces.Innermost()->scopeName.GetLength(), 2u);
  EXPECT_EQ(Units(zero.nameSpaces.Innermost()->scopeName), u"ab");
}

// Scopes opened by turns from several places (a call, a handler block, a thrown-through frame) each
// find the record their place left, with names other than the others'; a place that gets other names
// than last time, or a record taken from another place, must still look new.
TEST_F(Stack, ScopesOpenedByTurnsFromSeveralPlacesLookAsIfNew) {
  struct Opening {
    uint32_t site;
    const char16_t* scope;
    std::vector<const char16_t*> names;
    bool keepOpen;  // left open under the next openings (a frame that calls on)
  };
  const std::vector<Opening> rounds = {
      {10, u"f", {u"i"}, true},          {20, u"@CATCH", {u"code", u"text"}, false},
      {10, u"f", {u"i"}, false},         {20, u"@CATCH", {u"code", u"text"}, false},
      {10, u"f", {u"j", u"i"}, false},   {20, u"@CATCH", {u"text"}, false},
      {30, u"g", {u"i", u"code"}, true}, {10, u"f", {u"i"}, true},
      {20, u"@CATCH", {u"code", u"text"}, false},
      {40, u"", {u"a", u"a"}, false},    {20, u"f", {u"i"}, false},
      {10, u"@CATCH", {u"code", u"text"}, false},
  };
  QVTStack used;
  QVTWideString left;
  used.EnterNameSpaceAt(1, u"main");
  uint32_t open = 0;
  int32_t value = 0;
  for (size_t r = 0; r < rounds.size(); ++r) {
    const Opening& o = rounds[r];
    used.EnterNameSpaceAt(o.site, o.scope);
    // The same scope on a stack that never had another.
    QVTStack fresh;
    fresh.EnterNameSpace(o.scope);
    for (const char16_t* name : o.names) {
      for (QVTStack* s : {&used, &fresh}) {
        s->Push(new QVTInteger(value));  // an argument, then its parameter
        s->AddVariable(name, new QVTInteger(value + 1));
      }
      value += 2;
    }
    std::string where = "round " + std::to_string(r);
    const QVTNameSpace* a = used.nameSpaces.Innermost();
    const QVTNameSpace* b = fresh.nameSpaces.Innermost();
    ASSERT_EQ(a->GetSize(), o.names.size() * 2) << where;
    EXPECT_EQ(Units(a->scopeName), Units(b->scopeName)) << where;
    ASSERT_EQ(a->GetSortedCount(), b->GetSortedCount()) << where;
    for (uint32_t i = 0; i < a->GetSize(); ++i) {
      const QVTWideString* x = a->GetName(i);
      const QVTWideString* y = b->GetName(i);
      ASSERT_EQ(x == nullptr, y == nullptr) << where << " position " << i;
      if (x != nullptr) {
        EXPECT_EQ(Units(*x), Units(*y)) << where << " position " << i;
      }
    }
    for (uint32_t i = 0; i < a->GetSortedCount(); ++i)
      EXPECT_EQ(a->GetSortedPosition(i), b->GetSortedPosition(i)) << where << " entry " << i;
    EXPECT_EQ(a->endOfVariables - a->base, b->endOfVariables - b->base) << where;
    if (o.keepOpen) {
      ++open;
    } else {
      used.LeaveNameSpace(&left, ctx);
      EXPECT_EQ(Units(left), o.scope) << where;
    }
  }
  for (; open > 0; --open) used.LeaveNameSpace(&left, ctx);
  EXPECT_EQ(used.nameSpaces.GetSize(), 1u);
  EXPECT_EQ(used.elements.GetSize(), 0u);
}

// An opening vouched for by a code generation takes the name its record got from the same place
// under the same generation without looking at it; under another generation, from another place or
// without a voucher the name given counts. Each opening must be named as on a stack that never had
// the earlier ones, with the kept variable names as before.
TEST_F(Stack, VouchedOpeningsTakeTheNameOnlyFromTheirOwnPlaceAndCode) {
  struct Opening {
    uint32_t site;
    uint64_t code;  // 0: no voucher
    const char16_t* scope;
    bool keepOpen;  // left open under the next openings (a frame that calls on)
  };
  const std::vector<Opening> rounds = {
      {10, 5, u"f", false}, {10, 5, u"f", false},  // taken back as it was
      {10, 6, u"g", false}, {10, 6, u"g", false},  // the code changed under the place
      {10, 5, u"f", false},                        // an older number is no voucher for the newer record
      {11, 6, u"", false},  {10, 6, u"g", true},   // another place between
      {10, 6, u"g", true},  {10, 6, u"g", false},  // the same place opened inside itself (recursion)
      {10, 0, u"x", false}, {10, 6, u"g", false},  // no voucher, then one that no record holds
      {12, 6, u"h", false}, {12, 6, u"h", false},
  };
  QVTStack used;
  QVTWideString left;
  used.EnterNameSpaceAt(1, u"main");
  uint32_t open = 0;
  int32_t value = 0;
  for (size_t r = 0; r < rounds.size(); ++r) {
    const Opening& o = rounds[r];
    std::string where = "round " + std::to_string(r);
    ASSERT_EQ(Text(used.EnterNameSpaceAt(o.site, o.scope, o.code)), "") << where;
    QVTStack fresh;
    fresh.EnterNameSpace(o.scope);
    for (QVTStack* s : {&used, &fresh}) {
      s->Push(new QVTInteger(value));  // an argument, then its parameter
      s->AddVariable(u"n", new QVTInteger(value + 1));
    }
    value += 2;
    EXPECT_EQ(Units(used.nameSpaces.Innermost()->scopeName), std::u16string(o.scope)) << where;
    // The dump announces the scope by the same name; its variables keep their names.
    auto scopeLine = [&](QVTStack* s) {
      std::string dump = DumpWith(s, ctx);
      size_t at = dump.rfind("名前空間");
      return dump.substr(at, dump.find("\r\n", at) - at);
    };
    EXPECT_EQ(scopeLine(&used), scopeLine(&fresh)) << where;
    const QVTNameSpace* space = used.nameSpaces.Innermost();
    ASSERT_EQ(space->GetSize(), 2u) << where;
    EXPECT_EQ(space->GetName(0), nullptr) << where;
    ASSERT_NE(space->GetName(1), nullptr) << where;
    EXPECT_EQ(Units(*space->GetName(1)), std::u16string(u"n")) << where;
    int32_t index;
    EXPECT_EQ(IndexOf(used, new QVTString(u"n"), &index), "") << where;
    EXPECT_EQ(index, int32_t(used.elements.GetSize()) - 1) << where;
    ExpectInvariants(used, where);
    if (o.keepOpen) {
      ++open;
      continue;
    }
    ASSERT_EQ(Text(used.LeaveNameSpace(&left, ctx)), "") << where;
    EXPECT_EQ(Units(left), std::u16string(o.scope)) << where;
    for (; open > 0; --open) used.LeaveNameSpace(&left, ctx);
  }
}

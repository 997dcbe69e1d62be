#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ImageTestSupport.h"
#include "ScriptTestSupport.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"

namespace {

class ImageLinkerTest : public ScriptRuntimeTest {
 protected:
  // The target's content lives on the script heap, which goes with the runtime.
  void TearDown() override {
    target.Clear();
    ScriptRuntimeTest::TearDown();
  }
  // Joins a committed module into the target the way the compiler's end step does.
  const char* Join(QVTExecutionImage* module) {
    module->CommitCode();
    uint32_t start = target.GetEmitPosition();
    const char* error = target.LinkImage(module);
    if (error == nullptr) target.moduleEntries.AddPosition(start);
    return error;
  }
  static std::string Text(const char* s) { return s != nullptr ? s : ""; }

  QVTExecutionImage target;
};

TEST_F(ImageLinkerTest, JoinIntoAnEmptyTargetKeepsTheModule) {
  QVTExecutionImage module;
  ImageEmitter e(&module);
  e.Byte(0);
  e.Function(u"main");
  uint32_t name = e.Call(u"print", 1);
  uint32_t pending = e.LoadPendingGlobal(u"g");
  e.Return();
  e.DeclareData(u"d", new QVTInteger(5));

  ASSERT_EQ(Join(&module), nullptr);
  ASSERT_EQ(target.codeSize, module.codeSize);
  EXPECT_EQ(std::memcmp(target.code, module.code, module.codeSize), 0);
  ASSERT_EQ(target.moduleEntries.GetSize(), 1u);
  EXPECT_EQ(target.moduleEntries.GetPosition(0), 0u);
  ASSERT_NE(target.GetFunctionAddress(u"main"), nullptr);
  EXPECT_EQ(*target.GetFunctionAddress(u"main"), 1u);
  ASSERT_EQ(target.constStringTable.GetSize(), 1u);
  EXPECT_EQ(target.constStringTable.GetAt(0)->positions->GetPosition(0), name);
  EXPECT_EQ(NameOf(target.constantStrings.GetAt(0)->text), u"print");
  ASSERT_EQ(target.pendingGlobalReferences.GetSize(), 1u);
  EXPECT_EQ(target.pendingGlobalReferences.GetAt(0)->positions->GetPosition(0), pending);
  // The variables are copies: the module keeps its own.
  ASSERT_EQ(target.dataSpace.elements.GetSize(), 1u);
  EXPECT_NE(target.dataSpace.elements.GetAt(0), module.dataSpace.elements.GetAt(0));
  EXPECT_EQ(static_cast<QVTInteger*>(target.dataSpace.elements.GetAt(0))->value, 5);
}

TEST_F(ImageLinkerTest, TwoModulesResolveGlobalsDataAndConstantStrings) {
  // Module 1 declares a, b and data d1; uses b by index, data by pending name, and texts z and m.
  QVTExecutionImage one;
  ImageEmitter e1(&one);
  e1.DeclareGlobal(u"a", new QVTInteger(1));
  e1.DeclareGlobal(u"b", new QVTString(u"two"));
  e1.DeclareData(u"d1", new QVTInteger(10));
  e1.Function(u"f1");
  uint32_t oneIndexB = e1.LoadGlobalIndex(1);
  uint32_t oneDataD2 = e1.LoadPendingData(u"d2");
  uint32_t oneZ = e1.Call(u"z", 0);
  uint32_t oneM = e1.Call(u"m", 0);
  e1.Return();

  // Module 2 declares c and data d2, uses c by index, a and d1 by pending name, and texts m and a.
  QVTExecutionImage two;
  ImageEmitter e2(&two);
  e2.DeclareGlobal(u"c", new QVTInteger(3));
  e2.DeclareData(u"d2", new QVTInteger(20));
  e2.Function(u"f2");
  uint32_t twoIndexC = e2.LoadGlobalIndex(0);
  uint32_t twoDataD2 = e2.LoadDataIndex(0);
  uint32_t twoPendingA = e2.LoadPendingGlobal(u"a");
  uint32_t twoPendingD1 = e2.LoadPendingData(u"d1");
  uint32_t twoPendingNone = e2.LoadPendingGlobal(u"nowhere");
  uint32_t twoM = e2.Call(u"m", 0);
  uint32_t twoA = e2.Call(u"a", 0);
  e2.Return();

  ASSERT_EQ(Join(&one), nullptr);
  uint32_t base = target.codeSize;
  ASSERT_EQ(Join(&two), nullptr);
  EXPECT_EQ(target.codeSize, base + two.codeSize);
  ASSERT_EQ(target.moduleEntries.GetSize(), 2u);
  EXPECT_EQ(target.moduleEntries.GetPosition(1), base);
  EXPECT_EQ(*target.GetFunctionAddress(u"f1"), 0u);
  EXPECT_EQ(*target.GetFunctionAddress(u"f2"), base);

  // Indices already known were rebased at the join: c is global 2, d2 is data 1.
  EXPECT_EQ(OperandAt(target, oneIndexB), 1u);
  EXPECT_EQ(OperandAt(target, base + twoIndexC), 2u);
  EXPECT_EQ(OperandAt(target, base + twoDataD2), 1u);
  ASSERT_EQ(target.globalReferences.GetSize(), 2u);
  EXPECT_EQ(target.globalReferences.GetPosition(1), base + twoIndexC);

  ASSERT_EQ(target.ResolveLinks(), nullptr);
  EXPECT_EQ(OperandAt(target, base + twoPendingA), 0u);
  EXPECT_EQ(OperandAt(target, oneDataD2), 1u);
  EXPECT_EQ(OperandAt(target, base + twoPendingD1), 0u);
  // One name stays pending and is reported.
  EXPECT_EQ(OperandAt(target, base + twoPendingNone), 0u);
  ASSERT_EQ(target.GetPendingReferenceCount(), 1u);
  std::unique_ptr<QVTWideString> left(target.GetPendingReferenceName(0));
  EXPECT_EQ(NameOf(*left), u"nowhere");
  EXPECT_EQ(target.globalReferences.GetSize(), 3u);
  EXPECT_EQ(target.dataReferences.GetSize(), 3u);

  // Constant strings: a, m, z in table and object order; m carries both modules' positions.
  ASSERT_EQ(target.constStringTable.GetSize(), 3u);
  const std::u16string texts[] = {u"a", u"m", u"z"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(NameOf(target.constStringTable.GetAt(i)->name), texts[i]);
    EXPECT_EQ(NameOf(target.constantStrings.GetAt(i)->text), texts[i]);
  }
  EXPECT_EQ(target.constStringTable.GetAt(1)->positions->GetSize(), 2u);
  EXPECT_EQ(OperandAt(target, base + twoA), 0u);
  EXPECT_EQ(OperandAt(target, oneM), 1u);
  EXPECT_EQ(OperandAt(target, base + twoM), 1u);
  EXPECT_EQ(OperandAt(target, oneZ), 2u);

  // Resolving again writes the same bytes.
  std::vector<uint8_t> before(target.code, target.code + target.codeSize);
  ASSERT_EQ(target.ResolveLinks(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(target.code, target.code + target.codeSize), before);
  EXPECT_EQ(target.globalReferences.GetSize(), 3u);
}

TEST_F(ImageLinkerTest, ConstantIndexFollowsTheObjectOrderWhenTheTablesDiffer) {
  QVTExecutionImage image;
  ImageEmitter e(&image);
  uint32_t x = e.Call(u"x", 0);
  uint32_t y = e.Call(u"y", 0);
  image.CommitCode();
  // The objects in reverse order of the table: each operand gets its text's object index.
  image.constantStrings.Swap(0, 1);
  ASSERT_EQ(image.ResolveLinks(), nullptr);
  EXPECT_EQ(OperandAt(image, x), 1u);
  EXPECT_EQ(OperandAt(image, y), 0u);
}

TEST_F(ImageLinkerTest, DuplicateFunctionsAndVariablesAreRefused) {
  struct Case {
    const char* what;
    void (*fill)(ImageEmitter& module);
    std::string message;
  };
  const Case cases[] = {
      {"function",
       [](ImageEmitter& m) {
         m.Byte(0);
         m.Function(u"main");
         m.Return();
       },
       "関数 'main' が異なるモジュールで二重に定義されています。"},
      {"global", [](ImageEmitter& m) { m.DeclareGlobal(u"変数", new QVTInteger(0)); },
       "変数 '変数' が異なるモジュールで二重に定義されています。"},
      {"data", [](ImageEmitter& m) { m.DeclareData(u"tbl", new QVTInteger(0)); },
       "変数 'tbl' が異なるモジュールで二重に定義されています。"},
      {"unnamed", [](ImageEmitter& m) { m.DeclareGlobal(nullptr, new QVTInteger(0)); }, "不正な大域変数を発見しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target.Clear();
    QVTExecutionImage first;
    ImageEmitter f(&first);
    f.Function(u"main");
    f.Return();
    f.DeclareGlobal(u"変数", new QVTInteger(1));
    f.DeclareData(u"tbl", new QVTInteger(1));
    ASSERT_EQ(Join(&first), nullptr);
    QVTExecutionImage second;
    ImageEmitter s(&second);
    c.fill(s);
    EXPECT_EQ(Text(Join(&second)), c.message);
    EXPECT_EQ(Text(target.GetLinkMessage()), c.message);
    EXPECT_EQ(*target.GetFunctionAddress(u"main"), 0u);
  }
}

TEST_F(ImageLinkerTest, AFunctionKnownOnlyByNameIsCompleted) {
  ASSERT_TRUE(target.functionTable.Define(u"f", 1, false, 0));
  target.EmitByte(0);
  target.CommitCode();
  QVTExecutionImage module;
  ImageEmitter e(&module);
  e.Function(u"f");
  e.Return();
  // A name without an address in the module does not disturb a defined one.
  ASSERT_TRUE(module.functionTable.Define(u"g", 1, false, 0));
  ASSERT_EQ(Join(&module), nullptr);
  ASSERT_NE(target.GetFunctionAddress(u"f"), nullptr);
  EXPECT_EQ(*target.GetFunctionAddress(u"f"), 1u);
  EXPECT_EQ(target.GetFunctionAddress(u"g"), nullptr);
  EXPECT_NE(target.functionTable.Find(u"g", 1), nullptr);
}

TEST_F(ImageLinkerTest, PositionsOutsideTheJoinedCodeAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(QVTExecutionImage& module);
    std::string message;
  };
  // The module's code is 8 bytes; the target holds 4 before it, so the joined code is 12 bytes.
  const Case cases[] = {
      {"function at the end", [](QVTExecutionImage& m) { m.AddFunction(u"f", 8); },
       "f : 不正な関数アドレスが指定されています。"},
      {"global index field past the end", [](QVTExecutionImage& m) { m.globalReferences.AddPosition(8); },
       "不正な変数ポインタがあります"},
      // The field starts inside the code but its last bytes would lie past it.
      {"global index field straddling the end", [](QVTExecutionImage& m) { m.globalReferences.AddPosition(5); },
       "不正な変数ポインタがあります"},
      {"data index field straddling the end", [](QVTExecutionImage& m) { m.dataReferences.AddPosition(7); },
       "不正な変数ポインタがあります"},
      {"pending field straddling the end",
       [](QVTExecutionImage& m) { m.pendingGlobalReferences.FindOrInsert(u"g", 1)->positions->AddPosition(6); },
       "不正な変数ポインタがあります"},
      {"constant string field straddling the end",
       [](QVTExecutionImage& m) { m.constStringTable.GetAt(0)->positions->AddPosition(5); },
       "不正な固定文字列参照があります。"},
      {"wrapping position",
       [](QVTExecutionImage& m) { m.globalReferences.AddPosition(0xFFFFFFFEu); }, "不正な変数ポインタがあります"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target.Clear();
    target.EmitUInt32(0x11111111u);
    target.CommitCode();
    QVTExecutionImage module;
    ImageEmitter e(&module);
    e.Const(u"t");
    c.spoil(module);
    module.CommitCode();
    ASSERT_EQ(module.codeSize, 8u);
    EXPECT_EQ(Text(target.LinkImage(&module)), c.message);
    // Nothing was written past the code.
    EXPECT_EQ(target.codeSize, 12u);
  }
}

TEST_F(ImageLinkerTest, ResolveRefusesFieldsOutsideTheCodeAndKeepsThemPending) {
  target.EmitUInt32(0);
  target.EmitUInt32(0);
  target.CommitCode();
  target.globalDeclarations.AddVariable(u"g", new QVTInteger(0));
  QVTLinkElement* g = target.pendingGlobalReferences.FindOrInsert(u"g", 1);
  g->positions->AddPosition(0);
  g->positions->AddPosition(5);
  EXPECT_EQ(Text(target.ResolveLinks()), "不正な変数ポインタがあります");
  // The good field was not written either, and the name is still pending.
  EXPECT_EQ(target.GetPendingReferenceCount(), 1u);
  EXPECT_EQ(target.globalReferences.GetSize(), 0u);

  target.pendingGlobalReferences.DeleteAll();
  QVTExecutionImage text;
  ImageEmitter e(&text);
  e.Const(u"s");
  text.constStringTable.GetAt(0)->positions->AddPosition(6);
  text.CommitCode();
  EXPECT_EQ(Text(text.ResolveLinks()), "不正な固定文字列参照があります。");
}

TEST_F(ImageLinkerTest, TargetCodeEmittedSinceItsCommitStaysBeforeTheModule) {
  target.EmitUInt32(0xAAAAAAAAu);
  target.CommitCode();
  target.EmitUInt32(0xBBBBBBBBu);  // a function body written straight into the target
  QVTExecutionImage module;
  ImageEmitter e(&module);
  e.Function(u"f");
  uint32_t at = e.LoadGlobalIndex(0);
  e.DeclareGlobal(u"x", new QVTInteger(0));
  target.globalDeclarations.AddVariable(u"w", new QVTInteger(0));
  ASSERT_EQ(Join(&module), nullptr);
  EXPECT_EQ(*target.GetFunctionAddress(u"f"), 8u);
  EXPECT_EQ(OperandAt(target, 4), 0xBBBBBBBBu);
  EXPECT_EQ(OperandAt(target, 8 + at), 1u);
  EXPECT_EQ(target.moduleEntries.GetPosition(0), 8u);
}

}  // namespace

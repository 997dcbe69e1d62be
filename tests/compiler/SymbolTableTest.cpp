/*
 * Checks the tables a compiler looks names up in: types, storage classes, locals of nested blocks,
 * constants, macro variables, and references to global and data names. The fixture binds a fresh
 * compiler to a fresh image, and the tests fill the compiler's tables directly instead of
 * compiling a script. Expected results are mostly indices or slots, so the order in which names
 * are added matters. Two further tests cover the sorted containers themselves: the order they
 * keep, and how entries change tables without being deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"

namespace {

class SymbolTableTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    target = new QVTExecutionImage;
    compiler = new QVTCompiler;
    compiler->Initialize(target, "main.qvs");
  }
  void TearDown() override {
    // The compiler was initialized with the image, so it goes first. The image is deleted
    // separately because the fixture owns it.
    delete compiler;
    delete target;
    ScriptRuntimeTest::TearDown();
  }

  // A block with the given local names (each with an Integer prototype).
  BlockRecord* Block(int32_t kind, std::initializer_list<const char16_t*> locals) {
    // The block stays open on return, so successive calls nest, each inside the one before, until
    // CloseBlock.
    BlockRecord* block = compiler->OpenBlock(kind);
    for (const char16_t* name : locals) {
      // Name and prototype are added in pairs, so the same index in both lists means the same
      // local.
      block->localNames.AddString(new QVTWideString(name));
      block->localPrototypes.Add(new QVTInteger(0));
    }
    return block;
  }

  QVTExecutionImage* target = nullptr;
  QVTCompiler* compiler = nullptr;
};

// The built-in types match in any case, a declared type only as spelled. Initialize leaves seven
// names in the list, so the first one added here gets index 7, the code expected for it.
TEST_F(SymbolTableTest, TypeNamesBuiltInInAnyCaseDeclaredOnlyExactly) {
  compiler->typeNames.AddString(new QVTWideString(u"Sprite"));
  const struct {
    const char16_t* name;
    int32_t code;
  } cases[] = {{u"Reference", 1}, {u"array", 2},  {u"HASH", 3},    {u"integer", 4}, {u"INTEGER", 4},
               {u"Integer", 4},   {u"rEaL", 5},   {u"String", 6},  {u"Sprite", 7},  {u"sprite", -1},
               {u"Integers", -1}, {u"Int", -1},   {u"Structure", -1}};
  for (const auto& c : cases) EXPECT_EQ(compiler->FindTypeName(c.name), c.code) << EString(c.name).GetBuffer();
}

// Here 0 means no match, where the type lookup gives -1. The empty name and a null pointer both
// give 0 too.
TEST_F(SymbolTableTest, StorageClassesInAnyCaseAndNeverTheEmptyName) {
  const struct {
    const char16_t* name;
    int32_t code;
  } cases[] = {{u"STACK", 1}, {u"this", 2}, {u"Global", 3}, {u"static", 4}, {u"auto", 5},
               {u"Auto", 5},  {u"AUTO", 5}, {u"", 0},       {u"AUTOS", 0},  {u"register", 0}};
  for (const auto& c : cases) EXPECT_EQ(compiler->FindStorageClass(c.name), c.code) << EString(c.name).GetBuffer();
  EXPECT_EQ(compiler->FindStorageClass(nullptr), 0);
}

TEST_F(SymbolTableTest, LocalSlotsCountTheEnclosingBlocksOfTheFunctionOnly) {
  Block(qvtBlockBegin, {u"outside"});
  Block(qvtBlockFunction, {u"this", u"a", u"b"});
  Block(qvtBlockIf, {u"c"});
  Block(qvtBlockWhile, {u"d", u"e"});
  // Slots run on from the function's block inwards: this 0, a 1, b 2, c 3, d 4, e 5.
  EXPECT_EQ(compiler->FindLocalVariable(u"a"), 1);
  EXPECT_EQ(compiler->FindLocalVariable(u"c"), 3);
  // Three locals of the function, one of the If block, then index 1 within the While block.
  EXPECT_EQ(compiler->FindLocalVariable(u"e"), 3 + 1 + 1);
  EXPECT_EQ(compiler->FindLocalVariable(u"outside"), -1);  // blocks outside the function are not searched
  EXPECT_EQ(compiler->FindLocalVariable(u"A"), -1);

  // A sibling block after the inner one is closed reuses its slots; an inner name hides an outer one.
  compiler->CloseBlock();
  Block(qvtBlockRepeat, {u"f", u"a"});
  EXPECT_EQ(compiler->FindLocalVariable(u"f"), 4);
  // The innermost block is searched first, so this a gives 5 and not slot 1 of the function's own
  // a.
  EXPECT_EQ(compiler->FindLocalVariable(u"a"), 5);
  EXPECT_EQ(compiler->FindLocalVariable(u"d"), -1);
}

TEST_F(SymbolTableTest, ConstantsMacroLocalsFirstThenSymbolsThenMacroVariables) {
  compiler->SetConstant(u"size", new QVTInteger(10));
  compiler->SetConstant(u"size", new QVTInteger(20));  // the first value is deleted, the entry kept
  ASSERT_EQ(compiler->symbols.GetSize(), 1u);
  auto* found = static_cast<QVTInteger*>(compiler->LookupConstant(u"size"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->value, 20);
  EXPECT_EQ(compiler->LookupConstant(u"Size"), nullptr);

  auto* frame = new MacroFrame;
  frame->locals.SetElement(EWideString(u"size"), new QVTInteger(30));
  // A name present with a null object, to tell an empty entry apart from a missing one.
  frame->locals.SetElement(EWideString(u"hole"), nullptr);
  compiler->macroFrames.Add(frame);
  compiler->SetConstant(u"hole", new QVTString(u"from symbols"));
  // The macro frame's 30 hides the 20 held in the symbols.
  EXPECT_EQ(static_cast<QVTInteger*>(compiler->LookupConstant(u"size"))->value, 30);
  // An entry without an object is passed over.
  QVTObject* hole = compiler->LookupConstant(u"hole");
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(Units(static_cast<QVTString*>(hole)->text), u"from symbols");

  compiler->line = 12;
  QVTObject* lineNumber = compiler->LookupConstant(u"@LineNum");
  // The result is the compiler's own member, not a new object, so a caller must not delete it. It
  // holds the current line once the lookup returns.
  ASSERT_EQ(lineNumber, &compiler->lineNumberValue);
  EXPECT_EQ(compiler->lineNumberValue.value, 12);
  EXPECT_EQ(compiler->LookupConstant(u"@MACROMODE"), &compiler->macroMode);
  QVTObject* fileName = compiler->LookupConstant(u"@filename");
  ASSERT_EQ(fileName, &compiler->fileNameValue);
  EXPECT_EQ(Units(compiler->fileNameValue.text), u"main.qvs");
  EXPECT_EQ(compiler->LookupConstant(u"@other"), nullptr);

  // A constant named like a macro variable is found first.
  compiler->SetConstant(u"@linenum", new QVTInteger(99));
  EXPECT_EQ(static_cast<QVTInteger*>(compiler->LookupConstant(u"@linenum"))->value, 99);
}

// A second Initialize on the same compiler drops what belongs to one compilation, while macros and
// their open frames carry over.
TEST_F(SymbolTableTest, InitializeEmptiesNamesConstantsAndBlocksButKeepsMacros) {
  compiler->SetConstant(u"k", new QVTInteger(1));
  compiler->typeNames.AddString(new QVTWideString(u"Sprite"));
  compiler->externNames.AddString(new QVTWideString(u"ext"));
  Block(qvtBlockFunction, {u"x"});
  compiler->macros.Set(u"m", new MacroRecord);
  compiler->macroFrames.Add(new MacroFrame);

  compiler->Initialize(target, "other.qvs");
  EXPECT_EQ(compiler->symbols.GetSize(), 0u);
  EXPECT_EQ(compiler->blocks.GetSize(), 0u);
  // With no block open the kind is -1.
  EXPECT_EQ(compiler->blockKind, -1);
  EXPECT_EQ(compiler->externNames.GetSize(), 0u);
  // Back to the built-in names alone, so Sprite is no longer found.
  EXPECT_EQ(compiler->typeNames.GetSize(), 7u);
  EXPECT_EQ(compiler->FindTypeName(u"Sprite"), -1);
  EXPECT_EQ(compiler->storageClasses.GetSize(), 6u);
  EXPECT_EQ(compiler->macros.GetSize(), 1u);
  EXPECT_EQ(compiler->macroFrames.GetSize(), 1u);
}

TEST(CompilerEntryTable, KeepsNameOrderReplacesAndMovesEntries) {
  QVTCompilerEntryTable<LabelRecord> table;
  for (const char16_t* name : {u"m", u"b", u"z", u"a", u"B"}) table.Set(name, new LabelRecord);
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < table.GetSize(); ++i) names.push_back(Units(table.GetEntry(i)->name));
  // Order is by code unit, so the capital B comes before a.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"B", u"a", u"b", u"m", u"z"}));

  auto* replacement = new LabelRecord;
  replacement->position = 40;
  // Set returns the entry's index. Replacing m leaves it at 3, after B, a and b.
  EXPECT_EQ(table.Set(u"m", replacement), 3);
  int32_t index = -1;
  EXPECT_EQ(table.Find(u"m", &index), replacement);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(table.Find(u"M"), nullptr);

  QVTCompilerEntryTable<LabelRecord> other;
  other.Set(u"q", new LabelRecord);
  // Two entries from index 2 of the source go in at index 1 of the target, giving q, b, m. Move
  // keeps the position it is told and does not sort.
  ASSERT_TRUE(other.Move(1, table, 2, 2));  // "b" and "m" move, undeleted
  EXPECT_EQ(table.GetSize(), 3u);
  ASSERT_EQ(other.GetSize(), 3u);
  EXPECT_EQ(Units(other.GetEntry(1)->name), u"b");
  EXPECT_EQ(other.Find(u"m"), replacement);

  // A count beyond the end is cut to the three entries left.
  table.Remove(0, 10);
  EXPECT_EQ(table.GetSize(), 0u);
}

TEST_F(SymbolTableTest, MacroLocalsMoveBetweenTagTablesUndeleted) {
  QVTTagArray from, to;
  auto* kept = new QVTInteger(5);
  from.SetElement(EWideString(u"a"), new QVTInteger(1));
  from.SetElement(EWideString(u"b"), kept);
  to.SetElement(EWideString(u"c"), new QVTInteger(3));
  // The count of 5 exceeds the two entries present, so both move. Going in at index 0 puts them
  // before c, which keeps the names in order for the Search below.
  ASSERT_TRUE(MoveEntries(to, 0, from, 0, 5));
  EXPECT_EQ(from.GetSize(), 0u);
  ASSERT_EQ(to.GetSize(), 3u);
  // The same pointer arrives, so the object changed tables without being copied.
  EXPECT_EQ(to.GetAt(1)->object, kept);
  bool found = false;
  EXPECT_EQ(to.Search(EWideString(u"c"), false, &found), 2u);
  EXPECT_TRUE(found);
}

// A declared name returns its index and records the code position in the image's list. A name
// still pending collects the position in its own entry, and an unknown name returns -1.
TEST_F(SymbolTableTest, ReferencesGoToTheDeclaredIndexOrThePendingName) {
  QVTExecutionImage* image = compiler->image;
  image->globalDeclarations.AddVariable(u"first", new QVTInteger(0));
  image->globalDeclarations.AddVariable(u"second", new QVTInteger(0));
  image->pendingGlobalReferences.FindOrInsert(u"later", 5);
  image->dataSpace.AddVariable(u"table", new QVTInteger(0));
  image->pendingDataReferences.FindOrInsert(u"rows", 4);

  EXPECT_EQ(compiler->AddGlobalReference(u"second", 17), 1);
  EXPECT_EQ(compiler->AddGlobalReference(u"later", 23), 0);
  EXPECT_EQ(compiler->AddGlobalReference(u"unknown", 29), -1);
  EXPECT_EQ(compiler->AddGlobalReference(u"table", 31), -1);  // a data name is no global
  // Only the declared name reached this list; the position for the pending one is checked below.
  ASSERT_EQ(image->globalReferences.GetSize(), 1u);
  EXPECT_EQ(image->globalReferences.GetPosition(0), 17u);
  QVTLinkElement* later = image->pendingGlobalReferences.Find(u"later", 5);
  ASSERT_NE(later->positions, nullptr);
  ASSERT_EQ(later->positions->GetSize(), 1u);
  EXPECT_EQ(later->positions->GetPosition(0), 23u);

  EXPECT_EQ(compiler->AddDataReference(u"table", 37), 0);
  EXPECT_EQ(compiler->AddDataReference(u"rows", 41), 0);
  EXPECT_EQ(compiler->AddDataReference(u"first", 43), -1);
  ASSERT_EQ(image->dataReferences.GetSize(), 1u);
  EXPECT_EQ(image->dataReferences.GetPosition(0), 37u);
  EXPECT_EQ(image->pendingDataReferences.Find(u"rows", 4)->positions->GetPosition(0), 41u);
}

}  // namespace

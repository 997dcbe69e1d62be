/*
 * Builds execution images by hand and reads back their bytes and tables, without running any
 * script. Code goes in through ImageEmitter or the image's own Emit calls and shows up in code and
 * codeSize only after CommitCode, so tests that inspect bytes commit first. Operands of constant
 * strings are provisional until ResolveLinks patches them from the positions recorded for each
 * text. Each test makes its own image or table, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ImageTestSupport.h"
#include "ScriptTestSupport.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"

namespace {

class ExecutionImageTest : public ScriptRuntimeTest {};

// Follows the entry without a null check, so callers assert the size of constantStrings first.
std::u16string ConstText(const QVTExecutionImage& image, uint32_t i) { return NameOf(image.constantStrings.GetAt(i)->text); }

TEST_F(ExecutionImageTest, EmitsOperandsLittleEndianAndCommitsThem) {
  QVTExecutionImage image;
  // With nothing emitted there is no code block at all: the commit yields null and a size of 0.
  EXPECT_EQ(image.CommitCode(), nullptr);
  EXPECT_EQ(image.codeSize, 0u);

  ImageEmitter e(&image);
  e.Byte(0xAB).Word(0x01020304u).Inline(u"hi");
  uint8_t raw[2] = {7, 8};
  image.EmitBytes(raw, 2);
  ASSERT_NE(image.CommitCode(), nullptr);
  // One byte, then the word with its low byte first, then the text as a four-byte unit count (2)
  // and two bytes per unit, then the raw pair: 1 + 4 + 4 + 4 + 2 = 15 bytes.
  const std::vector<uint8_t> expected = {0xAB, 4, 3, 2, 1, 2, 0, 0, 0, 'h', 0, 'i', 0, 7, 8};
  ASSERT_EQ(image.codeSize, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(image.code, image.code + image.codeSize), expected);

  // Bytes emitted later count only after the next commit.
  e.Byte(9);
  EXPECT_EQ(image.codeSize, expected.size());
  image.CommitCode();
  EXPECT_EQ(image.codeSize, expected.size() + 1);
  EXPECT_EQ(image.code[expected.size()], 9);
}

TEST_F(ExecutionImageTest, CommitsCodeThatSpansManyStreamBlocks) {
  QVTExecutionImage image;
  for (uint32_t i = 0; i < 5000; ++i) image.EmitUInt32(i);
  ASSERT_NE(image.CommitCode(), nullptr);
  ASSERT_EQ(image.codeSize, 20000u);
  // Word i starts at byte 4 * i, so the word at byte 17284 must be 4321; a stream block lost or
  // copied out of order would put another value there.
  EXPECT_EQ(OperandAt(image, 4 * 4321), 4321u);
}

TEST_F(ExecutionImageTest, ConstantStringsShareOneEntryAndStayInTableOrder) {
  QVTExecutionImage image;
  ImageEmitter e(&image);
  e.Const(u"b");
  e.Const(u"a");
  e.Const(u"b");
  image.CommitCode();
  // Each reference takes 8 bytes, the mark and then the index, which puts the three index operands
  // at 4, 12 and 20.
  ASSERT_EQ(image.codeSize, 24u);
  EXPECT_EQ(OperandAt(image, 0), kConstStringMark);
  // Both first texts were inserted at index 0 when they arrived; the third finds b at 1.
  EXPECT_EQ(OperandAt(image, 4), 0u);
  EXPECT_EQ(OperandAt(image, 12), 0u);
  EXPECT_EQ(OperandAt(image, 20), 1u);

  ASSERT_EQ(image.constStringTable.GetSize(), 2u);
  ASSERT_EQ(image.constantStrings.GetSize(), 2u);
  EXPECT_EQ(NameOf(image.constStringTable.GetAt(0)->name), u"a");
  EXPECT_EQ(NameOf(image.constStringTable.GetAt(1)->name), u"b");
  EXPECT_EQ(ConstText(image, 0), u"a");
  EXPECT_EQ(ConstText(image, 1), u"b");
  EXPECT_EQ(image.constantStrings.GetAt(0)->header.type, qvtObjectString);
  const QVTPositionList* b = image.constStringTable.GetAt(1)->positions;
  ASSERT_EQ(b->GetSize(), 2u);
  // Positions point at the index operand, not at the mark four bytes before it.
  EXPECT_EQ(b->GetPosition(0), 4u);
  EXPECT_EQ(b->GetPosition(1), 20u);

  // Resolving writes the final index into the first operand too.
  EXPECT_EQ(image.ResolveLinks(), nullptr);
  // Inserting a moved b from index 0 to 1, so the 0 written for the first b was stale until now.
  EXPECT_EQ(OperandAt(image, 4), 1u);
  EXPECT_EQ(OperandAt(image, 12), 0u);
  EXPECT_EQ(OperandAt(image, 20), 1u);
}

TEST_F(ExecutionImageTest, FunctionTableIsSortedCaseSensitiveAndKeepsTheFirstAddress) {
  QVTExecutionImage image;
  EXPECT_EQ(image.AddFunction(u"main", 10), nullptr);
  EXPECT_EQ(image.AddFunction(u"Main", 20), nullptr);
  EXPECT_EQ(image.AddFunction(u"alpha", 30), nullptr);
  // The refused call must leave the first address in place, which the lookup of main below
  // confirms.
  EXPECT_STREQ(image.AddFunction(u"main", 99), "既に定義されている関数を追加しようとしました。");

  ASSERT_NE(image.GetFunctionAddress(u"main"), nullptr);
  EXPECT_EQ(*image.GetFunctionAddress(u"main"), 10u);
  EXPECT_EQ(*image.GetFunctionAddress(u"Main"), 20u);
  EXPECT_EQ(image.GetFunctionAddress(u"MAIN"), nullptr);
  EXPECT_EQ(image.GetFunctionAddress(u"mai"), nullptr);
  ASSERT_EQ(image.functionTable.GetSize(), 3u);
  // Names order by code unit, so the capital M comes before every small letter.
  EXPECT_EQ(NameOf(image.functionTable.GetAt(0)->name), u"Main");
  EXPECT_EQ(NameOf(image.functionTable.GetAt(1)->name), u"alpha");
  EXPECT_EQ(NameOf(image.functionTable.GetAt(2)->name), u"main");

  // A name known without an address is completed by AddFunction.
  ASSERT_TRUE(image.functionTable.Define(u"later", 5, false, 0));
  EXPECT_EQ(image.GetFunctionAddress(u"later"), nullptr);
  EXPECT_EQ(image.AddFunction(u"later", 40), nullptr);
  EXPECT_EQ(*image.GetFunctionAddress(u"later"), 40u);
  // The entry made by Define was filled in, not joined by a second one.
  EXPECT_EQ(image.functionTable.GetSize(), 4u);
}

TEST_F(ExecutionImageTest, GlobalVariablesComeBeforeDataOfTheSameName) {
  QVTExecutionImage image;
  image.globalSpace.AddVariable(u"x", new QVTInteger(1));
  image.dataSpace.AddVariable(u"x", new QVTInteger(2));
  image.dataSpace.AddVariable(u"y", new QVTInteger(3));

  auto value = [&](const char16_t* name) {
    QVTObject* o = image.GetGlobalVariable(name);
    // -1 stands for a missing name and cannot be mistaken for a stored value, as those are 1 to 3.
    return o != nullptr ? static_cast<QVTInteger*>(o)->value : -1;
  };
  EXPECT_EQ(value(u"x"), 1);
  EXPECT_EQ(value(u"y"), 3);
  EXPECT_EQ(image.GetGlobalVariable(u"z"), nullptr);
}

TEST_F(ExecutionImageTest, PendingReferenceNamesCountGlobalsFirst) {
  QVTExecutionImage image;
  ImageEmitter e(&image);
  e.LoadPendingGlobal(u"g2");
  e.LoadPendingGlobal(u"g1");
  e.LoadPendingGlobal(u"g1");
  e.LoadPendingData(u"d");
  EXPECT_EQ(image.GetPendingReferenceCount(), 3u);
  // Globals come in name order, not load order, then the data names. Indexes 3 and 4 lie past the
  // count and still give a string object, with empty text.
  const std::u16string expected[] = {u"g1", u"g2", u"d", u"", u""};
  for (uint32_t i = 0; i < 5; ++i) {
    std::unique_ptr<QVTWideString> name(image.GetPendingReferenceName(i));
    EXPECT_EQ(NameOf(*name), expected[i]) << i;
  }
  EXPECT_EQ(image.pendingGlobalReferences.GetAt(0)->positions->GetSize(), 2u);
}

TEST_F(ExecutionImageTest, LinkTableSetElementReplacesTheListOfAnEqualName) {
  QVTLinkTable table;
  auto* first = new QVTPositionList;
  first->AddPosition(1);
  EXPECT_EQ(table.SetElement(new QVTLinkElement(u"n", 1, first)), 0);
  EXPECT_EQ(table.SetElement(new QVTLinkElement(u"m", 1, new QVTPositionList)), 0);
  auto* second = new QVTPositionList;
  second->AddPosition(2);
  // The result is the index of the element: m went in at 0 and pushed n to 1, where the equal name
  // is found.
  EXPECT_EQ(table.SetElement(new QVTLinkElement(u"n", 1, second)), 1);
  ASSERT_EQ(table.GetSize(), 2u);
  EXPECT_EQ(table.GetAt(1)->positions, second);
  EXPECT_EQ(second->GetPosition(0), 2u);
}

TEST_F(ExecutionImageTest, ClearEmptiesEverythingButTheLinkMessage) {
  QVTExecutionImage image;
  ImageEmitter e(&image);
  // The tables are filled first, so that the zero sizes below show they were emptied.
  e.Function(u"f");
  e.Const(u"text");
  e.LoadGlobalIndex(0);
  e.LoadPendingData(u"d");
  e.DeclareGlobal(u"g", new QVTInteger(4));
  image.globalSpace.AddVariable(u"g", new QVTInteger(4));
  image.moduleEntries.AddPosition(0);
  image.CommitCode();
  image.linkMessage = "kept";

  image.Clear();
  EXPECT_EQ(image.code, nullptr);
  EXPECT_EQ(image.codeSize, 0u);
  EXPECT_EQ(image.codeStream.GetLength(), 0u);
  EXPECT_EQ(image.functionTable.GetSize(), 0u);
  EXPECT_EQ(image.constantStrings.GetSize(), 0u);
  EXPECT_EQ(image.constStringTable.GetSize(), 0u);
  EXPECT_EQ(image.globalReferences.GetSize(), 0u);
  EXPECT_EQ(image.pendingDataReferences.GetSize(), 0u);
  EXPECT_EQ(image.globalDeclarations.elements.GetSize(), 0u);
  EXPECT_EQ(image.globalDeclarations.names.GetSize(), 0u);
  EXPECT_EQ(image.globalSpace.elements.GetSize(), 0u);
  EXPECT_EQ(image.moduleEntries.GetSize(), 0u);
  EXPECT_STREQ(image.GetLinkMessage(), "kept");
}

}  // namespace

/*
 * Tests how an execution image is turned into file bytes and read back. FillImage builds a sample
 * image, WriteImageBytes stores it, and ReadImageBytes loads it into another image whose tables
 * are compared with the first. Other tests assemble records by hand with RecordBytes and
 * MakeImageFile, so they can feed the reader layouts and damage that the sample image does not
 * contain. ReadImageBytes returns 0 on success and 1 on failure, while the writer signals refusal
 * with an empty byte vector. The fixture's image is reused for several reads within a test, so
 * each read has to replace what the previous one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "ScriptTestSupport.h"
#include "script/machine/Array.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"

namespace {

class ImageFileTest : public ScriptRuntimeTest {
 protected:
  void TearDown() override {
    // The image's content lives on the script heap, which goes with the runtime, so it has to be
    // released before the base class tears the runtime down.
    image.Clear();
    ScriptRuntimeTest::TearDown();
  }
  QVTExecutionImage image;
};

using Records = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// An image with something in every stored member.
void FillImage(QVTExecutionImage* image) {
  ImageEmitter e(image);
  e.Function(u"main");
  e.LoadGlobalIndex(0);
  // Loads by index are recorded in globalReferences and dataReferences, while the two pending
  // loads below are kept by name. Those two names are the pending count of 2 that the round trip
  // expects.
  e.LoadDataIndex(1);
  e.LoadPendingGlobal(u"later");
  e.LoadPendingData(u"table");
  // The texts are used in the order print, abs, the reverse of their sorted order, so the round
  // trip can tell table order from order of use.
  e.Call(u"print", 1);
  e.Call(u"abs", 1);
  e.Return();
  e.Function(u"helper");
  e.Inline(u"inline");
  e.Return();
  image->CommitCode();
  image->moduleEntries.AddPosition(0);
  // A value other than 0 here keeps this list distinguishable from moduleEntries after reading.
  image->secondAddresses.AddPosition(3);

  // An array within an array makes the writer and reader recurse, with a plain value after the
  // inner one to show that reading resumes at the right byte.
  auto* array = new QVTArray;
  array->elements.Add(new QVTInteger(-7));
  auto* inner = new QVTArray;
  inner->elements.Add(new QVTString(u"deep"));
  array->elements.Add(inner);
  array->elements.Add(new QVTReal(-0.25));
  e.DeclareGlobal(u"count", new QVTInteger(42));
  e.DeclareGlobal(u"ratio", new QVTReal(1.5));
  e.DeclareGlobal(u"title", new QVTString(u"タイトル"));
  e.DeclareGlobal(u"list", array);
  e.DeclareGlobal(u"ref", new QVTReference);
  e.DeclareGlobal(u"map", new QVTHash);
  e.DeclareGlobal(u"obj", new QVTStructure(u"Point"));
  e.DeclareGlobal(u"unnamed", new QVTString());

  e.DeclareData(u"single", new QVTInteger(9));
  // A data entry is either one bare object or a QVTGlobal that groups named variables. The three
  // entries cover a single object, a filled group and an empty group, which must stay distinct in
  // the file.
  auto* group = new QVTGlobal;
  group->AddVariable(u"x", new QVTInteger(1));
  group->AddVariable(u"y", new QVTString(u"two"));
  e.DeclareData(u"group", group);
  e.DeclareData(u"empty", new QVTGlobal);
}

std::u16string TypeNameOf(QVTObject* o) { return o != nullptr ? std::u16string(o->GetTypeName()) : u"(null)"; }

TEST_F(ImageFileTest, WrittenImageReadsBackAndRewritesByteForByte) {
  FillImage(&image);
  std::vector<uint8_t> first = WriteImageBytes(&image);
  ASSERT_FALSE(first.empty());

  QVTExecutionImage read;
  ASSERT_EQ(ReadImageBytes(&read, first), 0) << read.GetLinkMessage();
  // Rewriting the image that was read also covers stored values with no check of their own below,
  // such as the default-constructed string in "unnamed".
  EXPECT_EQ(WriteImageBytes(&read), first);

  // The sizes must match before the memcmp, which would otherwise run past the shorter buffer.
  ASSERT_EQ(read.codeSize, image.codeSize);
  EXPECT_EQ(std::memcmp(read.code, image.code, image.codeSize), 0);
  ASSERT_EQ(read.functionTable.GetSize(), 2u);
  EXPECT_EQ(*read.GetFunctionAddress(u"main"), *image.GetFunctionAddress(u"main"));
  EXPECT_EQ(*read.GetFunctionAddress(u"helper"), *image.GetFunctionAddress(u"helper"));
  EXPECT_EQ(read.moduleEntries.GetPosition(0), 0u);
  EXPECT_EQ(read.secondAddresses.GetPosition(0), 3u);
  EXPECT_EQ(read.globalReferences.GetPosition(0), image.globalReferences.GetPosition(0));
  EXPECT_EQ(read.dataReferences.GetPosition(0), image.dataReferences.GetPosition(0));
  EXPECT_EQ(read.GetPendingReferenceCount(), 2u);

  // Constant strings come back in the table's order.
  ASSERT_EQ(read.constantStrings.GetSize(), 2u);
  EXPECT_EQ(NameOf(read.constantStrings.GetAt(0)->text), u"abs");
  EXPECT_EQ(NameOf(read.constantStrings.GetAt(1)->text), u"print");
  EXPECT_EQ(read.constStringTable.GetAt(1)->positions->GetSize(), 1u);

  // Declarations: values kept, containers and named objects come back empty with their type.
  const QVTGlobal& g = read.globalDeclarations;
  ASSERT_EQ(g.elements.GetSize(), 8u);
  EXPECT_EQ(NameOf(*g.names.GetName(0)), u"count");
  EXPECT_EQ(static_cast<QVTInteger*>(g.elements.GetAt(0))->value, 42);
  EXPECT_EQ(static_cast<QVTReal*>(g.elements.GetAt(1))->value, 1.5);
  EXPECT_EQ(NameOf(static_cast<QVTString*>(g.elements.GetAt(2))->text), u"タイトル");
  auto* list = static_cast<QVTArray*>(g.elements.GetAt(3));
  ASSERT_EQ(list->header.type, qvtObjectArray);
  ASSERT_EQ(list->elements.GetSize(), 3u);
  EXPECT_EQ(static_cast<QVTInteger*>(list->elements.GetAt(0))->value, -7);
  auto* inner = static_cast<QVTArray*>(list->elements.GetAt(1));
  ASSERT_EQ(inner->elements.GetSize(), 1u);
  EXPECT_EQ(NameOf(static_cast<QVTString*>(inner->elements.GetAt(0))->text), u"deep");
  EXPECT_EQ(static_cast<QVTReal*>(list->elements.GetAt(2))->value, -0.25);
  EXPECT_EQ(g.elements.GetAt(4)->header.type, qvtObjectReference);
  EXPECT_EQ(g.elements.GetAt(5)->header.type, qvtObjectHash);
  EXPECT_EQ(g.elements.GetAt(6)->header.type, qvtObjectOther);
  EXPECT_EQ(TypeNameOf(g.elements.GetAt(6)), u"Point");
  // The header says only qvtObjectOther, so the stored type name and this cast are what show that
  // a structure was rebuilt.
  EXPECT_NE(SafeCastToQVTStructure(g.elements.GetAt(6)), nullptr);

  const QVTGlobal& d = read.dataSpace;
  ASSERT_EQ(d.elements.GetSize(), 3u);
  EXPECT_EQ(static_cast<QVTInteger*>(d.elements.GetAt(0))->value, 9);
  QVTGlobal* group = SafeCastToQVTGlobal(d.elements.GetAt(1));
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->elements.GetSize(), 2u);
  EXPECT_EQ(NameOf(*group->names.GetName(1)), u"y");
  EXPECT_EQ(NameOf(static_cast<QVTString*>(group->elements.GetAt(1))->text), u"two");
  QVTGlobal* empty = SafeCastToQVTGlobal(d.elements.GetAt(2));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->elements.GetSize(), 0u);
  // Lookup by name also reaches the data space and returns the stored object itself, not a copy.
  EXPECT_EQ(read.GetGlobalVariable(u"single"), d.elements.GetAt(0));
  read.Clear();
}

TEST_F(ImageFileTest, RecordsAreReadInAnyOrderAndUnknownOnesSkipped) {
  // Six bytes are just enough for the constant's position 2, since its four-byte field covers
  // bytes 2 to 5. The code record comes last, so positions and addresses can be checked only once
  // all records are in.
  std::vector<uint8_t> code = {9, 1, 0, 0, 0, 0};
  Records records = {
      {"function", RecordBytes().List({}).List({}).U32(1).U32(2).Name(u"f").bytes},
      {"comment ", RecordBytes().Name(u"ignored").bytes},
      {"conststr", RecordBytes().U32(1).Name(u"t").List({2}).bytes},
      {"image   ", code},
  };
  ASSERT_EQ(ReadImageBytes(&image, MakeImageFile(records)), 0) << image.GetLinkMessage();
  ASSERT_EQ(image.codeSize, code.size());
  EXPECT_EQ(*image.GetFunctionAddress(u"f"), 2u);
  EXPECT_EQ(NameOf(image.constantStrings.GetAt(0)->text), u"t");

  // No records at all, or only code, or another kind of container.
  ASSERT_EQ(ReadImageBytes(&image, MakeImageFile({})), 0);
  // The image still held the code and function of the previous read, so a size of 0 shows that
  // reading replaces old content.
  EXPECT_EQ(image.codeSize, 0u);
  ASSERT_EQ(ReadImageBytes(&image, MakeImageFile({{"image   ", code}}, "other kind")), 0);
  EXPECT_EQ(image.codeSize, code.size());
  EXPECT_EQ(image.functionTable.GetSize(), 0u);
}

TEST_F(ImageFileTest, DataEntriesAreSingleObjectsOrGroups) {
  // The number after an entry's name selects its form: 0xFFFFFFFF means one object follows, and
  // any other value here is a group's element count. So "one" is the Integer 77 (type 4), "none"
  // is an empty group, and "pair" holds a String (type 6) and a Reference (type 1), which has no
  // bytes after its type.
  Records records = {{"data    ", RecordBytes()
                                      .U32(3)
                                      .Name(u"one").U32(0xFFFFFFFFu).U32(4).U32(77)
                                      .Name(u"none").U32(0)
                                      .Name(u"pair").U32(2).Name(u"a").U32(6).Name(u"s").Name(u"b").U32(1)
                                      .bytes}};
  ASSERT_EQ(ReadImageBytes(&image, MakeImageFile(records)), 0) << image.GetLinkMessage();
  const QVTGlobal& d = image.dataSpace;
  ASSERT_EQ(d.elements.GetSize(), 3u);
  EXPECT_EQ(static_cast<QVTInteger*>(d.elements.GetAt(0))->value, 77);
  ASSERT_NE(SafeCastToQVTGlobal(d.elements.GetAt(1)), nullptr);
  EXPECT_EQ(SafeCastToQVTGlobal(d.elements.GetAt(1))->elements.GetSize(), 0u);
  QVTGlobal* pair = SafeCastToQVTGlobal(d.elements.GetAt(2));
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->elements.GetSize(), 2u);
  EXPECT_EQ(pair->elements.GetAt(1)->header.type, qvtObjectReference);

  // Empty groups with empty names are the smallest entries.
  Records groups = {{"data    ", RecordBytes().U32(2).Name(u"").U32(0).Name(u"").U32(0).bytes}};
  ASSERT_EQ(ReadImageBytes(&image, MakeImageFile(groups)), 0) << image.GetLinkMessage();
  // Both entries must survive the check of the count against the remaining bytes, so that check
  // may not assume an entry larger than an empty name and a zero count.
  EXPECT_EQ(image.dataSpace.elements.GetSize(), 2u);
}

TEST_F(ImageFileTest, ArraysWithANonPositiveCountAreEmpty) {
  // The count is taken as signed: 0xFFFFFFFF is -1 and 0x80000000 is the lowest 32-bit value. Both
  // give an empty array, whereas the positive 0x7FFFFFFF is refused in the corrupt-file cases.
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(count);
    Records records = {{"global  ", RecordBytes().U32(1).Name(u"a").U32(2).U32(count).bytes}};
    ASSERT_EQ(ReadImageBytes(&image, MakeImageFile(records)), 0) << image.GetLinkMessage();
    auto* array = static_cast<QVTArray*>(image.globalDeclarations.elements.GetAt(0));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->header.type, qvtObjectArray);
    EXPECT_EQ(array->elements.GetSize(), 0u);
  }
}

// Each bad file fails with 1, leaves an empty image and says what was wrong.
TEST_F(ImageFileTest, CorruptFilesFailCleanly) {
  const std::vector<uint8_t> code(16, 0);
  // Puts 16 bytes of code ahead of the given records, so that their positions are measured against
  // a known size.
  auto withCode = [&](Records more) {
    more.insert(more.begin(), {"image   ", code});
    return MakeImageFile(more);
  };
  // One global holding Arrays nested 300 deep around an Integer.
  RecordBytes nested;
  nested.U32(1).Name(u"a");
  // Each round adds type 2 (Array) with a count of 1. The bytes are complete and well formed, so
  // only the nesting limit can reject them.
  for (int k = 0; k < 300; ++k) nested.U32(2).U32(1);
  nested.U32(4).U32(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  // Reported when the data ends inside a value. Oversized name lengths and position lists come
  // here too, not under the count message: a name length of 0x7FFFFFFF simply asks for more bytes
  // than are left.
  const std::string cut = "イメージファイルのデータが途中で切れています。";
  // Reported for counts of functions, variables, group members, constants and pending names that
  // the remaining bytes could not hold.
  const std::string count = "イメージファイルの要素数が残りのデータを超えています。";
  // Covers every failure inside an object's value, truncation included. An Array of two whose
  // second element stops after its type code gives this message and not the one for cut data, as
  // does a Real with four of its eight bytes.
  const std::string object = "イメージファイルのオブジェクトが不正です。";
  // A position marks a four-byte field that must lie wholly inside the code. With 16 bytes, 12 is
  // the last valid start, and 13, 14 and 15 straddle the end. Adding 4 to 0xFFFFFFFD in 32 bits
  // wraps to 1, so the range check must not rely on such a sum.
  const std::string position = "イメージファイルのコード位置がコードの範囲外です。";
  // A function address must be below the code size: 16 is refused for 16 bytes of code, and even 0
  // is refused when there is no code.
  const std::string address = "イメージファイルの関数アドレスがコードの範囲外です。";
  // Lists such as {12, 15} and {0, 14} start with a valid position, so checking just the first one
  // would miss the error. The last case puts the code after the constant, where position 40 must
  // still be caught.
  const Case cases[] = {
      {"not a container", std::vector<uint8_t>(64, 'x'), "イメージファイルの形式が正しくありません。"},
      {"function count cut off", withCode({{"function", RecordBytes().List({}).List({}).bytes}}), cut},
      {"function name cut off",
       withCode({{"function", RecordBytes().List({}).List({}).U32(1).U32(0).U32(5).U32(0x00410041u).bytes}}), cut},
      {"huge function count", withCode({{"function", RecordBytes().List({}).List({}).U32(0x40000000u).bytes}}), count},
      {"huge position list", withCode({{"function", RecordBytes().U32(0xFFFFFFFFu).bytes}}), cut},
      {"huge name length", withCode({{"global  ", RecordBytes().U32(1).U32(0x7FFFFFFFu).U32(4).U32(0).bytes}}), cut},
      {"huge global count", withCode({{"global  ", RecordBytes().U32(0x10000000u).bytes}}), count},
      {"huge data count", withCode({{"data    ", RecordBytes().U32(0x10000000u).bytes}}), count},
      {"huge data group", withCode({{"data    ", RecordBytes().U32(1).Name(u"g").U32(0x7FFFFFFFu).bytes}}), count},
      {"huge array", withCode({{"global  ", RecordBytes().U32(1).Name(u"a").U32(2).U32(0x7FFFFFFFu).bytes}}), object},
      {"array element cut off",
       withCode({{"global  ", RecordBytes().U32(1).Name(u"a").U32(2).U32(2).U32(4).U32(1).U32(4).bytes}}), object},
      {"arrays nested too deep", withCode({{"global  ", nested.bytes}}), object},
      {"type code 7", withCode({{"global  ", RecordBytes().U32(1).Name(u"a").U32(7).bytes}}), object},
      {"real cut off", withCode({{"global  ", RecordBytes().U32(1).Name(u"a").U32(5).U32(0).bytes}}), object},
      {"huge const count", withCode({{"conststr", RecordBytes().U32(0x20000000u).bytes}}), count},
      {"huge pending count", withCode({{"linkinf ", RecordBytes().List({}).List({}).U32(0x20000000u).bytes}}), count},
      {"pending list cut off", withCode({{"linkinf ", RecordBytes().List({}).List({}).U32(1).Name(u"n").U32(3).U32(0).bytes}}), cut},
      {"function at the code's end", withCode({{"function", RecordBytes().List({}).List({}).U32(1).U32(16).Name(u"f").bytes}}), address},
      {"function without code", MakeImageFile({{"function", RecordBytes().List({}).List({}).U32(1).U32(0).Name(u"f").bytes}}), address},
      {"module entry past the code", withCode({{"function", RecordBytes().List({17}).List({}).U32(0).bytes}}), address},
      {"global reference straddling the end", withCode({{"linkinf ", RecordBytes().List({13}).List({}).U32(0).U32(0).bytes}}), position},
      {"data reference past the end", withCode({{"linkinf ", RecordBytes().List({}).List({0xFFFFFFFDu}).U32(0).U32(0).bytes}}), position},
      {"pending data straddling the end",
       withCode({{"linkinf ", RecordBytes().List({}).List({}).U32(0).U32(1).Name(u"d").List({0, 14}).bytes}}), position},
      {"constant straddling the end", withCode({{"conststr", RecordBytes().U32(1).Name(u"t").List({12, 15}).bytes}}), position},
      {"constant position before the code arrives",
       MakeImageFile({{"conststr", RecordBytes().U32(1).Name(u"t").List({40}).bytes}, {"image   ", code}}), position},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a message left by the previous case cannot satisfy the comparison.
    image.linkMessage = "";
    EXPECT_EQ(ReadImageBytes(&image, c.file), 1);
    EXPECT_EQ(std::string(image.GetLinkMessage()), c.message);
    // In most cases the code record was read successfully before the bad one, so a failure must
    // also discard what had already been loaded.
    EXPECT_EQ(image.code, nullptr);
    EXPECT_EQ(image.codeSize, 0u);
    EXPECT_EQ(image.functionTable.GetSize(), 0u);
    EXPECT_EQ(image.globalDeclarations.elements.GetSize(), 0u);
    EXPECT_EQ(image.dataSpace.elements.GetSize(), 0u);
    EXPECT_EQ(image.constantStrings.GetSize(), 0u);
    EXPECT_EQ(image.constStringTable.GetSize(), 0u);
    EXPECT_EQ(image.GetPendingReferenceCount(), 0u);
  }
}

TEST_F(ImageFileTest, EveryCutOfAGoodFileFailsUnlessItEndsBetweenRecords) {
  FillImage(&image);
  std::vector<uint8_t> good = WriteImageBytes(&image);
  ASSERT_GT(good.size(), 64u);
  // The ends of the top-level records: 16-byte heads with a 64-bit body length at offset 8.
  std::vector<size_t> ends = {64};
  for (size_t at = 64; at + 16 <= good.size();) {
    uint64_t length = 0;
    // The length is little-endian, so the bytes are gathered from offset 15 down to 8.
    for (int i = 7; i >= 0; --i) length = length << 8 | good[at + 8 + size_t(i)];
    at += 16 + size_t(length);
    ends.push_back(at);
  }
  // If the walk missed the file's end, the boundaries would be wrong and so would the expectations
  // below.
  ASSERT_EQ(ends.back(), good.size());
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    QVTExecutionImage read;
    // A cut at a boundary leaves a shorter but valid file. This holds only while the writer stores
    // the code before the functions, because a function without code is refused.
    bool between = std::find(ends.begin(), ends.end(), n) != ends.end();
    EXPECT_EQ(ReadImageBytes(&read, cut), between ? 0 : 1) << n;
    // Only failed reads must leave nothing behind; a cut between records keeps the complete
    // records before it.
    if (!between) {
      EXPECT_EQ(read.codeSize, 0u) << n;
      EXPECT_EQ(read.functionTable.GetSize(), 0u) << n;
      EXPECT_EQ(read.globalDeclarations.elements.GetSize(), 0u) << n;
    }
    read.Clear();
  }
}

TEST_F(ImageFileTest, WriterRefusesWhatCannotBeReadBack) {
  // An empty Array slot has no stored form.
  auto* array = new QVTArray;
  array->elements.Add(nullptr);
  image.globalDeclarations.AddVariable(u"a", array);
  // An empty vector is the writer's refusal, not an image without content.
  EXPECT_EQ(WriteImageBytes(&image), std::vector<uint8_t>());

  // Arrays nest as deep as the reader takes, and no deeper.
  for (int32_t depth : {kMaxArrayNesting, kMaxArrayNesting + 1}) {
    SCOPED_TRACE(depth);
    // Drops the previous global. The array with the empty slot, if left in place, would make every
    // later write fail.
    image.Clear();
    QVTObject* chain = new QVTInteger(1);
    // Builds from the inside out, so the Integer ends up inside exactly `depth` arrays.
    for (int32_t i = 0; i < depth; ++i) {
      auto* outer = new QVTArray;
      outer->elements.Add(chain);
      chain = outer;
    }
    image.globalDeclarations.AddVariable(u"deep", chain);
    std::vector<uint8_t> bytes = WriteImageBytes(&image);
    EXPECT_EQ(bytes.empty(), depth > kMaxArrayNesting);
    QVTExecutionImage read;
    if (!bytes.empty()) {
      // Reading back at the limit shows that writer and reader count the depth alike; a stricter
      // reader would reject a file the writer had just produced.
      EXPECT_EQ(ReadImageBytes(&read, bytes), 0) << read.GetLinkMessage();
    }
    read.Clear();
  }

  // A function known only by name is not stored.
  image.Clear();
  // One byte of code makes address 0 valid for "f", which the reader would otherwise refuse.
  image.EmitByte(0);
  image.CommitCode();
  image.AddFunction(u"f", 0);
  image.functionTable.Define(u"g", 1, false, 0);
  std::vector<uint8_t> bytes = WriteImageBytes(&image);
  ASSERT_FALSE(bytes.empty());
  QVTExecutionImage read;
  ASSERT_EQ(ReadImageBytes(&read, bytes), 0);
  // The table held both "f" and "g" when written, so a size of 1 means that "g" was left out
  // without failing the write.
  EXPECT_EQ(read.functionTable.GetSize(), 1u);
  read.Clear();
}

}  // namespace

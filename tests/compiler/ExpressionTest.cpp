/*
 * Checks the expression compiler from three sides: the exact bytes it emits, the messages it
 * reports, and the values its code leaves behind when run. The byte tests build the expected
 * instructions with small helpers, compile one source text through the fixture, and compare the
 * two as hex text. The fixture has to be prepared before each compilation, because that step
 * builds a new compiler, declares the names the sources use and notes where the emitted code
 * begins. The message tests send source through the line-driven entry point instead, so that file
 * and line are covered too. The run tests link a whole module and read a global variable
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/HalvetCompiler.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Real.h"

namespace {

// Success becomes an empty string, so a test that compares with "" prints the error's text when it
// fails, not a bare number.
std::string Message(EErrorCode result) { return result == ErrSuccess ? std::string() : GetErrorMessage(result); }

// Expected code: bytes, with the constant-string operands noted so that their index slots (which the
// linker fills) are checked against the image's constant table instead of by value.
struct Code {
  // Offsets in refs count from the start of bytes, not from the start of the image; Emitted adds
  // the image position later.
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, std::u16string>> refs;

  // Keeps the low eight bits of each value. Like the other builders it returns the object itself,
  // so one instruction can be written as a chain.
  Code& B(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(uint8_t(v));
    return *this;
  }
  // Four bytes, lowest first: I(2) appends 02 00 00 00. The cast to unsigned keeps the shifts well
  // defined for negative values, so I(-5) appends FB FF FF FF.
  Code& I(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Code& F(double v) {
    // The bit pattern is copied out with memcpy because reading a double through an integer
    // pointer is undefined; the eight bytes are then written lowest first whatever the host's byte
    // order.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(bits >> (8 * i)));
    return *this;
  }
  // An inline string is its count of UTF-16 units followed by the units, low byte first. "abc"
  // takes 4 + 6 = 10 bytes, and an empty string is just the zero count, which is why the String
  // case below ends in I(0).
  Code& Str(const std::u16string& t) {
    I(int32_t(t.size()));
    for (char16_t u : t) B({u & 0xFF, u >> 8});
    return *this;
  }
  // Where Str has the count, a reference has 0x80000000, followed by a four-byte index slot. The
  // offset must be taken after the marker is appended and before the slot is, so that it names the
  // slot's first byte. The slot is expected as zero because Emitted clears the real one.
  Code& Ref(const std::u16string& t) {
    I(int32_t(0x80000000u));
    refs.push_back({uint32_t(bytes.size()), t});
    return I(0);
  }
  Code& Add(const Code& other) {
    // The other code's offsets are shifted by the current size, so this must come before its bytes
    // are appended. Adding code with a reference at 5 to 7 existing bytes records it at 12.
    for (auto& r : other.refs) refs.push_back({r.first + uint32_t(bytes.size()), r.second});
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }
};

// A load is 2, then a byte for where the value comes from, then a byte for the operand's form.
// With form 4 a four-byte number follows, so Int, Local and Global are 7 bytes each.
Code Int(int32_t v) { return Code().B({2, 0, 4}).I(v); }
Code Local(int32_t slot) { return Code().B({2, 1, 4}).I(slot); }
Code Global(int32_t index) { return Code().B({2, 3, 4}).I(index); }
// Form 6 carries the name itself as an inline string, for members that are looked up by name at
// run time and have no slot number.
Code ThisName(const std::u16string& n) { return Code().B({2, 2, 6}).Str(n); }

// Where the expression is compiled: top level, a plain function, a member function (which declares
// "this" first) or a Catch block inside a plain function.
enum Place { kTop, kFunction, kMember, kCatch };

// Counts warnings and keeps the last, with its file and line; the answer can stop the expression.
class RecordingCompiler : public QVTCompiler {
 public:
  // The counter is inherited, and this override has to advance it itself. A null file is stored as
  // an empty string because a std::string must not be built from a null pointer.
  EErrorCode OnWarning(const char* message, const char* file, int32_t lineNumber) override {
    ++warningCount;
    lastWarning = message;
    warningFile = file != nullptr ? file : "";
    warningLine = lineNumber;
    return warningAnswer;
  }
  // Errors are kept as "file:line: message", so one comparison covers all three. Answering
  // ErrSuccess lets CompileSource go on to the following lines, which the error test relies on.
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    ++errorCount;
    errors.push_back(std::string(file != nullptr ? file : "") + ":" + std::to_string(lineNumber) + ": " + message);
    return ErrSuccess;
  }
  std::string lastWarning;
  std::string warningFile;
  int32_t warningLine = 0;
  EErrorCode warningAnswer = ErrSuccess;
  std::vector<std::string> errors;
};

// The fixture owns both raw pointers. The target image exists for the whole test, while the
// compiler is null until Prepare is called and is replaced by each further call.
class ExpressionTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    target = new QVTExecutionImage;
  }
  void TearDown() override {
    // The compiler was initialised with the target, so it is deleted first. Tests that never call
    // Prepare leave it null, and deleting null does nothing.
    delete compiler;
    delete target;
    ScriptRuntimeTest::TearDown();
  }

  // A compiler with names of every kind: globals g0 g1, data d0, pending global pg and data pd, the
  // ExternDef name ext, the structure type Point, and constants C (7), R (2.5), S ("s") and A {1,{2,3}}.
  void Prepare(Place place) {
    // A new compiler for each call keeps table cases apart: code, link records, warnings and
    // errors from the previous case are gone. The target image is not renewed here.
    delete compiler;
    compiler = new RecordingCompiler;
    compiler->Initialize(target, "expr.qvs");
    compiler->sourceName = "expr.qvs";
    // An arbitrary line that a test can recognise: CompileExpression called directly has no source
    // lines to count, so warnings are expected to carry this 12.
    compiler->line = 12;
    QVTExecutionImage& image = compiler->moduleImage;
    image.globalDeclarations.AddVariable(u"g0", new QVTInteger(0));
    image.globalDeclarations.AddVariable(u"g1", new QVTInteger(0));
    image.dataSpace.AddVariable(u"d0", new QVTInteger(0));
    // Pending names have an entry but no index yet. Loads of them are expected with index 0, and
    // their positions are kept in the entry itself.
    image.pendingGlobalReferences.FindOrInsert(u"pg", 2);
    image.pendingDataReferences.FindOrInsert(u"pd", 2);
    compiler->externNames.AddString(new QVTWideString(u"ext"));
    compiler->typeNames.AddString(new QVTWideString(u"Point"));
    compiler->SetConstant(u"C", new QVTInteger(7));
    compiler->SetConstant(u"R", new QVTReal(2.5));
    compiler->SetConstant(u"S", new QVTString(u"s"));
    // The nested array is filled before it is added to the outer one. Operate with operator 0
    // appends an element, which gives {1, {2, 3}}: A[1][0] is 2, A[1][1] is 3, and A[5] does not
    // exist.
    auto* inner = new QVTArray;
    inner->Operate(nullptr, 0, new QVTInteger(2));
    inner->Operate(nullptr, 0, new QVTInteger(3));
    auto* array = new QVTArray;
    array->Operate(nullptr, 0, new QVTInteger(1));
    array->Operate(nullptr, 0, inner);
    compiler->SetConstant(u"A", array);
    if (place != kTop) {
      BlockRecord* function = compiler->OpenBlock(qvtBlockFunction);
      // "this" has to be declared first so that it takes slot 0. That moves x and y to slots 1 and
      // 2 in a member function, against 0 and 1 in a plain one.
      if (place == kMember) Declare(function, u"this");
      Declare(function, u"x");
      Declare(function, u"y");
      // The Catch block is opened inside the function's block, so x belongs to the outer block and
      // e to the inner. Both are expected to load by name from here, not by slot.
      if (place == kCatch) Declare(compiler->OpenBlock(qvtBlockCatch), u"e");
    }
    // Taken last, so that anything emitted while opening the blocks stays out of the comparison.
    start = image.GetEmitPosition();
  }
  // Name and prototype are added as a pair to keep the two lists in step; a local's index in them
  // is the slot number the tests expect.
  static void Declare(BlockRecord* block, const char16_t* name) {
    block->localNames.AddString(new QVTWideString(name));
    block->localPrototypes.Add(new QVTInteger(0));
  }

  // Calls the expression compiler directly, without the line handling of CompileSource. The stream
  // is local, so its final position is saved for tests that check where reading stopped.
  EErrorCode CompileText(const char16_t* text, const char16_t* terminators = nullptr) {
    QVTSourceStream stream(text);
    EErrorCode result = compiler->CompileExpression(&stream, 0, terminators);
    position = stream.GetPosition();
    return result;
  }

  // The bytes emitted since Prepare, with each constant-string slot checked and zeroed.
  std::vector<uint8_t> Emitted(const Code& expected) {
    QVTExecutionImage& image = compiler->moduleImage;
    // The code has to be committed before image.code and image.codeSize are read, or the copy
    // could lack the latest instructions.
    image.CommitCode();
    std::vector<uint8_t> bytes(image.code + start, image.code + image.codeSize);
    for (const auto& [at, name] : expected.refs) {
      // Looks the name up in the constant table and searches its recorded positions for this slot.
      // A missing name, an entry without positions and a wrong position all end as recorded ==
      // false, which fails the expectation without dereferencing null.
      QVTLinkElement* element = image.constStringTable.Find(name.data(), uint32_t(name.size()));
      bool recorded = false;
      if (element != nullptr && element->positions != nullptr)
        for (uint32_t i = 0; i < element->positions->GetSize(); ++i)
          recorded = recorded || element->positions->GetPosition(i) == start + at;
      EXPECT_TRUE(recorded) << "constant string slot at " << at;
      // Clears the slot so that it equals the zeros written by Ref. The bound on the size matters
      // when the compiler emitted less than expected: the byte comparison should then fail
      // normally, not write past the end.
      for (uint32_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = 0;
    }
    return bytes;
  }

  QVTExecutionImage* target = nullptr;
  RecordingCompiler* compiler = nullptr;
  uint32_t start = 0;
  uint32_t position = 0;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Room for two hex digits, a space and the terminating null.
  char buffer[4];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

// Operands come before their operator: "g0 + g1 * 2" loads g0, g1 and 2, then has 12, 2 for the
// product and 12, 0 for the sum. Assignments group from the right, so "g0 := g1 := 2" ends with
// two stores in a row.
TEST_F(ExpressionTest, EmitsTheInstructionsOfEachForm) {
  const Code a = Local(1), b = Local(2);  // x and y in a member function ("this" is slot 0)
  // In call cases the number before the name is the argument count. An empty argument before a
  // comma counts and loads 2, 0, 1, but nothing is added after a trailing comma: f(,1) has 2
  // arguments, f(1,) has 1. In g0.m(1) the object counts as well, giving 2. Constant expressions
  // are folded, so A[C - 6][1 + 0] becomes a single load of 3.
  const struct {
    Place place;
    const char16_t* source;
    Code code;
  } cases[] = {
      {kTop, u"12", Int(12)},
      {kTop, u"-5", Int(-5)},
      {kTop, u"0FFFFFFFFH", Int(-1)},
      {kTop, u"2.5", Code().B({2, 0, 5}).F(2.5)},
      {kTop, u"2.0", Code().B({2, 0, 5}).F(2.0)},
      {kTop, u"\"abc\"", Code().B({2, 0, 6}).Str(u"abc")},
      {kTop, u"'a\\tb'", Code().B({2, 0, 6}).Str(u"a\tb")},
      {kTop, u"{}", Code().B({2, 0, 2})},
      {kTop, u"{1, 'b'}", Code().B({2, 0, 2}).Add(Int(1)).B({12, 0, 2, 0, 6}).Str(u"b").B({12, 0})},
      {kTop, u"[g0]", Code().B({2, 5, 1}).Add(Global(0)).B({11})},
      {kTop, u"AUTO", Code().B({2, 5, 1})},
      {kTop, u"Integer(3)", Code().B({2, 0, 4}).I(0).Add(Int(3)).B({3, 255})},
      {kTop, u"real", Code().B({2, 0, 5}).F(0.0)},
      {kTop, u"String", Code().B({2, 0, 6}).I(0)},
      {kTop, u"Hash", Code().B({2, 0, 3})},
      {kTop, u"Reference", Code().B({2, 0, 1})},
      {kTop, u"Point(g1)", Code().B({2, 0, 0}).Ref(u"Point").Add(Global(1)).B({3, 255})},
      {kTop, u"C", Int(7)},
      {kTop, u"R", Code().B({2, 0, 5}).F(2.5)},
      {kTop, u"S", Code().B({2, 0, 6}).Str(u"s")},
      {kTop, u"A[1][0]", Int(2)},
      {kTop, u"A[C - 6][1 + 0]", Int(3)},
      {kTop, u"C := 5", Int(7).Add(Int(5)).B({3, 255})},
      {kTop, u"@compile(\"g0 + \" + '1')", Global(0).Add(Int(1)).B({12, 0})},
      {kTop, u"@COMPILE(' ')", Int(0)},
      {kTop, u"g1", Global(1)},
      {kTop, u"pg", Global(0)},
      {kTop, u"d0", Code().B({2, 4, 4}).I(0)},
      {kTop, u"pd", Code().B({2, 4, 4}).I(0)},
      {kTop, u"ext", Code().B({2, 3, 6}).Str(u"ext")},
      {kTop, u"GLOBAL.g1", Global(1)},
      {kTop, u"static.d0", Code().B({2, 4, 4}).I(0)},
      {kTop, u"GLOBAL", Code().B({2, 3, 1})},
      {kTop, u"GLOBAL[g0]", Code().B({2, 3, 1}).Add(Global(0)).B({11})},
      {kTop, u"f(g0, 1)", Global(0).Add(Int(1)).B({8, 5}).I(2).Ref(u"f")},
      {kTop, u"f()", Code().B({8, 5}).I(0).Ref(u"f")},
      {kTop, u"f(,1)", Code().B({2, 0, 1}).Add(Int(1)).B({8, 5}).I(2).Ref(u"f")},
      {kTop, u"f(1,,2)", Int(1).B({2, 0, 1}).Add(Int(2)).B({8, 5}).I(3).Ref(u"f")},
      {kTop, u"f(1,)", Int(1).B({8, 5}).I(1).Ref(u"f")},
      {kTop, u"f(,)", Code().B({2, 0, 1, 8, 5}).I(1).Ref(u"f")},
      {kTop, u"GLOBAL.f(1)", Int(1).B({8, 3}).I(1).Ref(u"f")},
      {kTop, u"g0.m(1)", Global(0).Add(Int(1)).B({8, 2}).I(2).Ref(u"m")},
      {kTop, u"g0.m", Global(0).B({10, 6}).Ref(u"m")},
      {kTop, u"g0.3", Global(0).B({10, 6}).Ref(u"3")},
      {kTop, u"g0[g1]", Global(0).Add(Global(1)).B({11})},
      {kTop, u"g0 + g1 * 2", Global(0).Add(Global(1)).Add(Int(2)).B({12, 2, 12, 0})},
      {kTop, u"(g0 + g1) * 2", Global(0).Add(Global(1)).B({12, 0}).Add(Int(2)).B({12, 2})},
      {kTop, u"g0 - g1 - 2", Global(0).Add(Global(1)).B({12, 1}).Add(Int(2)).B({12, 1})},
      {kTop, u"g0 := g1 := 2", Global(0).Add(Global(1)).Add(Int(2)).B({3, 255, 3, 255})},
      {kTop, u"g0 += 1", Global(0).Add(Int(1)).B({3, 0})},
      {kTop, u"g0 ^= 1", Global(0).Add(Int(1)).B({3, 7})},
      {kTop, u"g0 = 1", Global(0).Add(Int(1)).B({3, 255})},
      {kTop, u"g0 < g1", Global(0).Add(Global(1)).B({14, 2})},
      {kTop, u"g0 < g1 && 1", Global(0).Add(Global(1)).B({14, 2}).Add(Int(1)).B({12, 8})},
      {kTop, u"g0 | g1 ^ 2", Global(0).Add(Global(1)).B({12, 6}).Add(Int(2)).B({12, 7})},
      {kTop, u"-g0", Global(0).B({13, 1})},
      {kTop, u"g0 - -g1", Global(0).Add(Global(1)).B({13, 1, 12, 1})},
      {kTop, u"-g0.m", Global(0).B({10, 6}).Ref(u"m").B({13, 1})},
      {kTop, u"-g0 * 2", Global(0).B({13, 1}).Add(Int(2)).B({12, 2})},
      {kTop, u"not g0 + g1", Global(0).Add(Global(1)).B({12, 0, 13, 2})},
      {kTop, u"not g0 and g1", Global(0).B({13, 2}).Add(Global(1)).B({12, 5})},
      {kTop, u"!g0", Global(0).B({13, 3})},
      {kTop, u"f(a)", Code().B({2, 3, 6}).Str(u"a").B({8, 5}).I(1).Ref(u"f")},
      {kFunction, u"x + y", Local(0).Add(Local(1)).B({12, 0})},
      {kFunction, u"STACK.y", Local(1)},
      {kCatch, u"x", Code().B({2, 1, 6}).Str(u"x")},
      {kCatch, u"e", Code().B({2, 1, 6}).Str(u"e")},
      {kMember, u"x", a},
      {kMember, u"this.x", ThisName(u"x")},
      {kMember, u"THIS", Code().B({2, 2, 1})},
      {kMember, u"parent", ThisName(u"parent")},
      {kMember, u"this.f(y)", Code().B({2, 2, 1}).Add(b).B({8, 2}).I(2).Ref(u"f")},
      {kMember, u"f(y)", Code(b).B({8, 5}).I(1).Ref(u"f")},
      {kMember, u"member", ThisName(u"member")},
  };
  for (const auto& c : cases) {
    Prepare(c.place);
    // At top level an unknown name is an error, so this one case needs "a" as an extra extern
    // name. It is added after Prepare, which would otherwise discard it.
    if (c.source == std::u16string(u"f(a)")) compiler->externNames.AddString(new QVTWideString(u"a"));
    const EErrorCode result = CompileText(c.source);
    // A failed compilation stops the test, since there is no code worth comparing; a byte
    // difference below only marks the case and lets the rest run.
    ASSERT_EQ(Message(result), "") << std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source));
    EXPECT_EQ(Hex(Emitted(c.code)), Hex(c.code.bytes))
        << std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source));
  }
}

TEST_F(ExpressionTest, GlobalAndDataOperandsAreRecordedForTheLinker) {
  Prepare(kTop);
  // Addition groups from the left, so an Operate follows each operand after the first. The four
  // loads begin at offsets 0, 7, 16 and 25 from start, which puts their index operands at 3, 10,
  // 19 and 28.
  ASSERT_EQ(Message(CompileText(u"g1 + pg + d0 + pd")), "");
  QVTExecutionImage& image = compiler->moduleImage;
  // Each index operand lies three bytes after its Load begins; the Loads are 7 bytes, Operate 2.
  const uint32_t g1 = start + 3, pg = start + 10, d0 = start + 19, pd = start + 28;
  // Names that already have an index are recorded in one list per storage kind, while pending
  // names record positions in their own entry. The size of 1 shows that pg did not also land in
  // the global list, nor pd in the data list.
  ASSERT_EQ(image.globalReferences.GetSize(), 1u);
  EXPECT_EQ(image.globalReferences.GetPosition(0), g1);
  ASSERT_EQ(image.dataReferences.GetSize(), 1u);
  EXPECT_EQ(image.dataReferences.GetPosition(0), d0);
  QVTLinkElement* pendingGlobal = image.pendingGlobalReferences.Find(u"pg", 2);
  ASSERT_NE(pendingGlobal->positions, nullptr);
  ASSERT_EQ(pendingGlobal->positions->GetSize(), 1u);
  EXPECT_EQ(pendingGlobal->positions->GetPosition(0), pg);
  QVTLinkElement* pendingData = image.pendingDataReferences.Find(u"pd", 2);
  ASSERT_NE(pendingData->positions, nullptr);
  EXPECT_EQ(pendingData->positions->GetPosition(0), pd);
}

// The expected position is that of the terminator itself, with blanks before it skipped: 3 for the
// comma in "g0 , g1". In "f(g0, g1))" the first parenthesis closes the call, so only the second,
// at 9, ends the expression. Reaching the end of the text without a terminator is also accepted.
TEST_F(ExpressionTest, TerminatorsEndTheExpressionUnread) {
  const struct {
    const char16_t* source;
    const char16_t* terminators;
    uint32_t position;
  } cases[] = {
      {u"g0 , g1", u",)", 3},
      {u"f(g0, g1))", u")", 9},
      {u"g0 + 1]", u"]", 6},
      {u"g0", u")", 2},
  };
  for (const auto& c : cases) {
    Prepare(kTop);
    EXPECT_EQ(Message(CompileText(c.source, c.terminators)), "");
    EXPECT_EQ(position, c.position);
  }
}

// Every message of the expression compiler, with the file and line the driver reports it at.
TEST_F(ExpressionTest, BadExpressionsReportTheirMessagesWithFileAndLine) {
  // The place can change the message for the same text. "{1,}" at top level names '}' as an
  // undefined variable, but in a member function, where unknown names are resolved dynamically,
  // the complaint is about the missing closing brace.
  const struct {
    Place place;
    const char16_t* source;
    const char* message;
  } cases[] = {
      {kTop, u"g0 :=", "式の解析中に行末に到達しました。"},
      {kTop, u"'abc", "文字列がクォーテーションで閉じられていません。"},
      {kTop, u"(g0", "'(' に対応する ')' が見つかりません。"},
      {kTop, u"g0 := Integer(1", "'(' に対応する ')' が見つかりません。"},
      {kTop, u"[g0", "'[' に対応する ']' が見つかりません。"},
      {kTop, u"g0[1", "'[' に対応する ']' が見つかりません。"},
      {kTop, u"GLOBAL[1", "'[' に対応する ']' が見つかりません。"},
      {kTop, u"{1, 2", "'{' に対応する '}' が見つかりません。"},
      {kMember, u"{1,}", "'{' に対応する '}' が見つかりません。"},
      {kTop, u"A[1", "']' 閉じ括弧がありません。"},
      {kTop, u"A[5]", "定数式の参照している配列要素がありません。"},
      {kTop, u"A", "不正な定数型です。"},
      {kTop, u"A[1] + 1", "不正な定数型です。"},
      {kTop, u"g0 := @compile g0", "@compile マクロ関数に引数がありません。"},
      {kTop, u"g0 := @compile('1'", "@compile マクロ関数の引数が ')' 括弧で閉じられていません。"},
      {kTop, u"g0 := @compile(1)", "@compile マクロ関数の引数が文字列型でありません。"},
      {kTop, u"g0 := @compile('(')", "式の解析中に行末に到達しました。"},
      {kTop, u"this.x", "この関数には this オブジェクトは存在しません。"},
      {kFunction, u"THIS", "この関数には this オブジェクトは存在しません。"},
      {kFunction, u"STACK.f(1)", "関数の呼び出しが不正な記憶クラスを伴っています。"},
      {kTop, u"static.f()", "関数の呼び出しが不正な記憶クラスを伴っています。"},
      {kTop, u"nothing", "定義されていない変数名 'nothing' が指定されています。"},
      {kTop, u"()", "定義されていない変数名 ')' が指定されています。"},
      {kTop, u"{1,}", "定義されていない変数名 '}' が指定されています。"},
      {kTop, u"GLOBAL.nothing", "定義されていない変数名 'nothing' が指定されています。"},
      {kFunction, u"STACK.nothing", "定義されていない変数名 'nothing' が指定されています。"},
      {kTop, u"< g0", "定義されていない変数名 '<' が指定されています。"},
      {kTop, u"g0 + g1 g0", "g0は有効な演算子ではありません。"},
      {kTop, u"g0)", ")は有効な演算子ではありません。"},
      {kTop, u"g0 --g1", "--は有効な演算子ではありません。"},
      {kTop, u"g0==-1", "==-は有効な演算子ではありません。"},
      {kTop, u"g0 := Integer(1, 2)", ",は有効な演算子ではありません。"},
      {kTop, u"g0.(g1)", "不正なメンバ名が指定されています。"},
      {kTop, u"g0 not g1", "不正な演算子です。"},
      {kTop, u"f(1, 2", "関数の引数が、, 記号で区切られていません。"},
      {kTop, u"f(1", "関数の引数が、, 記号で区切られていません。"},
      // The constant evaluator's messages, through a constant index.
      {kTop, u"g0 := A[", "定数式の解析中に行末に到達しました。"},
      {kTop, u"g0 := A['1]", "文字列がクォーテーションで閉じられていません。"},
      {kTop, u"g0 := A[(1", "'(' に対応する ')' が見つかりません。"},
      {kTop, u"g0 := A[{1", "'{' に対応する '}' が見つかりません。"},
      {kTop, u"g0 := A[Hash]", "定数式で使用できない型のオブジェクトを構築しようとしています。"},
      {kTop, u"g0 := A[Integer(1", "'(' に対応する ')' が見つかりませんでした。"},
      {kTop, u"g0 := A[nothing]", "定数式の中で使用できないシンボル 'nothing' があります。"},
      {kTop, u"g0 := A[1 2]", "演算子が指定されていません。"},
      {kTop, u"g0 := A[C := 1]", "不正な演算子です。"},
      {kTop, u"g0 := A[1 not 1]", "不正な演算子です。"},
      {kTop, u"g0 := A[A.GetLength]", "メンバ関数の引数が指定されていません。"},
      {kTop, u"g0 := A[A.GetLength(1", "メンバ関数の引数が ')' で閉じられていません。"},
      {kTop, u"g0 := A[A[7]]", "配列の指標が範囲を超えています。"},
      {kTop, u"g0 := A[@isdefined 1]", "@isdefined マクロ関数に引数がありません。"},
      {kTop, u"g0 := A[@compile('1'", "@compile マクロ関数の引数が ')' 括弧で閉じられていません。"},
      {kTop, u"g0 := A[@IsDefined(1)]", "@IsDefined マクロ関数の引数が文字列型でありません。"},
  };
  for (const auto& c : cases) {
    Prepare(c.place);
    QVTSourceStream source((u"; the expression is on line 3\n\n" + std::u16string(c.source) + u"\ng0").c_str());
    ASSERT_EQ(compiler->CompileSource(&source, "expr.qvs"), ErrSuccess);
    // Exactly one error: a bad expression must not cause a second report, and the line after it
    // must compile. The assertion also guards the access to errors[0].
    ASSERT_EQ(compiler->errors.size(), 1u) << c.message;
    EXPECT_EQ(compiler->errors[0], std::string("expr.qvs:3: ") + c.message);
  }
}

// Only a member function turns an unknown name into a lookup on "this" at run time; elsewhere the
// same name is an error. The code is therefore valid, but a warning tells the author.
TEST_F(ExpressionTest, UnresolvedNamesInMemberFunctionsWarnAndResolveByName) {
  Prepare(kMember);
  ASSERT_EQ(Message(CompileText(u"width")), "");
  EXPECT_EQ(compiler->warningCount, 1);
  EXPECT_EQ(compiler->lastWarning,
            "定義されていない変数名 'width' が指定されていますが、動的に名前を解決します。this オブジェクトのメンバであれば明示してください。");
  EXPECT_EQ(compiler->warningFile, "expr.qvs");
  EXPECT_EQ(compiler->warningLine, 12);
  EXPECT_EQ(Hex(Emitted(ThisName(u"width"))), Hex(ThisName(u"width").bytes));

  // A nonzero answer to a warning ends the expression with that answer.
  for (const char16_t* source : {u"width", u"g0 = 1"}) {
    // Both sources compile when the warning is answered with ErrSuccess; "g0 = 1" is the single
    // "=" that is accepted as an assignment. The answer is set after Prepare because a new
    // compiler starts with ErrSuccess.
    Prepare(kMember);
    compiler->warningAnswer = ErrAborted;
    EXPECT_EQ(CompileText(source), ErrAborted);
  }
}

// Expressions compiled into a module and run on the machine; each stores its value into the global r,
// declared with the type of the expected value.
TEST_F(ExpressionTest, CompiledExpressionsRunOnTheMachine) {
  // Some results show grouping or conversion: "1 | 2 ^ 3" is (1 | 2) ^ 3 = 0, "7 mod 4 + (6 and
  // 3)" is 3 + 2 = 5, a true comparison is -1, and Integer(2.7) rounds to 3.
  const struct {
    const char16_t* source;
    int32_t type;
    std::string value;
  } cases[] = {
      {u"r := 1 + 2 * 3", qvtObjectInteger, "7"},
      {u"r := (1 + 2) * 3", qvtObjectInteger, "9"},
      {u"r := 10 - 4 - 3", qvtObjectInteger, "3"},
      {u"r := -2 * -3", qvtObjectInteger, "6"},
      {u"r := 7 mod 4 + (6 and 3)", qvtObjectInteger, "5"},
      {u"r := 1 | 2 ^ 3", qvtObjectInteger, "0"},
      {u"r := 2 < 3", qvtObjectInteger, "-1"},
      {u"r := 'ab' + 'cd'", qvtObjectString, "abcd"},
      {u"r := String(12) + 'x'", qvtObjectString, "12x"},
      {u"r := Integer(2.7)", qvtObjectInteger, "3"},
      {u"r := 'abc'.GetLength()", qvtObjectInteger, "3"},
      {u"r := {5, 6, 7}[1]", qvtObjectInteger, "6"},
      {u"r := {5, {6, 8}}[1][1] + 1", qvtObjectInteger, "9"},
      {u"r := @compile('40 + ' + '2')", qvtObjectInteger, "42"},
      {u"r := 3\nr += 4", qvtObjectInteger, "7"},
      {u"r := 3\nr *= r + 1", qvtObjectInteger, "12"},
      {u"q := r := 5\nr := q + r", qvtObjectInteger, "10"},
  };
  for (const auto& c : cases) {
    // Each case gets its own image, so globals and links do not carry over. The compiler and
    // machine of the previous case were locals of the loop body and are already destroyed when
    // their image is deleted.
    delete target;
    target = new QVTExecutionImage;
    EHalvetCompiler application;
    application.Initialize(target, "run.qvs");
    QVTObject* initial = c.type == qvtObjectString ? static_cast<QVTObject*>(new QVTString) : new QVTInteger(0);
    // Both globals are declared before the source is compiled, since the sources assign to r and q
    // without declaring them.
    application.moduleImage.globalDeclarations.AddVariable(u"r", initial);
    application.moduleImage.globalDeclarations.AddVariable(u"q", new QVTInteger(0));
    QVTSourceStream source(c.source);
    ASSERT_EQ(Message(application.CompileSource(&source, "run.qvs")), "");
    ASSERT_EQ(application.errorCount, 0);
    // The order is fixed: finish the module, resolve the links in the target, then start the
    // machine on it. ResolveLinks and Initialize both report success with a null pointer.
    ASSERT_EQ(Message(application.EndCompile()), "");
    ASSERT_EQ(target->ResolveLinks(), nullptr);
    QVTContext machine;
    const char* error = machine.Initialize(target, true);
    ASSERT_EQ(std::string(error != nullptr ? error : ""), "")
        << std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source));
    QVTObject* r = target->GetGlobalVariable(u"r");
    ASSERT_NE(r, nullptr);
    // The type is checked before the casts below, which depend on it.
    ASSERT_EQ(r->header.type, c.type);
    std::string value;
    if (c.type == qvtObjectInteger) value = std::to_string(static_cast<QVTInteger*>(r)->value);
    if (c.type == qvtObjectReal) value = std::to_string(int(static_cast<QVTReal*>(r)->value));
    if (c.type == qvtObjectString) {
      const std::u16string units = Units(static_cast<QVTString*>(r)->text);
      // Each UTF-16 unit is narrowed to one char, which is enough for the plain ASCII results in
      // the table.
      value.assign(units.begin(), units.end());
    }
    EXPECT_EQ(value, c.value) << std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source));
    machine.Reset(true);
  }
}

// Without Initialize there is no image to emit into, and the call has to report that as an error
// code even for a valid expression.
TEST_F(ExpressionTest, AnUninitialisedCompilerHasNowhereToEmit) {
  QVTCompiler fresh;
  QVTSourceStream stream(u"1 + 2");
  EXPECT_EQ(fresh.CompileExpression(&stream, 0, nullptr), ErrInvalidParameter);
}

// Parentheses and unary operators nest separately, so both must be stopped with a message before
// the nesting exhausts the call stack.
TEST_F(ExpressionTest, ExpressionNestingIsBounded) {
  Prepare(kTop);
  std::u16string deep(100000, u'(');
  EXPECT_EQ(Message(CompileText(deep.c_str())), "式の入れ子が深すぎます。");
  Prepare(kTop);
  std::u16string unary;
  // The blank after each minus is needed: "--" is read as one operator and would fail with a
  // different message before any depth is reached.
  for (int i = 0; i < 50000; ++i) unary += u"- ";
  unary += u"g0";
  EXPECT_EQ(Message(CompileText(unary.c_str())), "式の入れ子が深すぎます。");
  // Moderate nesting compiles.
  Prepare(kTop);
  EXPECT_EQ(Message(CompileText((std::u16string(100, u'(') + u"1" + std::u16string(100, u')')).c_str())), "");
}

}  // namespace

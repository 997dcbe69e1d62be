// Declarations, functions, scopes, Return, Label and Goto: the instruction bytes of single lines, the
// tables they fill, every message with its file and line, and compiled programs run on the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "base/StreamBuffer.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/Structure.h"

namespace {

// A string without a buffer gives an empty std::string, because constructing one from a null
// pointer is not allowed. The tests use the result in their failure messages.
std::string Narrow(const EStringBase<char16_t>& text) {
  EString narrow(text.GetBuffer(), int32_t(text.GetLength()));
  return narrow.GetBuffer() != nullptr ? std::string(narrow.GetBuffer(), narrow.GetLength()) : std::string();
}

// Expected code: bytes, with -1 for a byte that linking fills in (a constant-string index).
struct Code {
  // Held as int rather than uint8_t so that -1 stays distinct from each real byte value, 255
  // included.
  std::vector<int> bytes;
  // Like the other builders, this returns the object itself, so an expected sequence is written as
  // one chain in stream order.
  Code& B(std::initializer_list<int> values) {
    bytes.insert(bytes.end(), values);
    return *this;
  }
  // Lowest byte first: 5 becomes 05 00 00 00. The shift works on the unsigned value, so a negative
  // number also splits into its four two's complement bytes.
  Code& I32(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(int((uint32_t(v) >> (8 * i)) & 0xFF));
    return *this;
  }
  // A string stands in the code as its count of UTF-16 units in four bytes, then each unit low
  // byte first, with no terminator. u"f" becomes 01 00 00 00 66 00, and an empty name is just four
  // zero bytes.
  Code& Str(const std::u16string& s) {
    I32(int32_t(s.size()));
    for (char16_t u : s) bytes.insert(bytes.end(), {u & 0xFF, u >> 8});
    return *this;
  }
  // The mark takes the place of the length that Str writes and is compared exactly; the four index
  // bytes after it are left open. This is how the tables tell a type name kept as a constant
  // string from one spelled out in the code.
  Code& Ref() {
    I32(int32_t(kConstStringMark));
    bytes.insert(bytes.end(), {-1, -1, -1, -1});
    return *this;
  }
  Code& Rel() { return Ref().Drop(8).Any(4); }
  // Wildcards still count towards the length, so a jump offset or a Real's bytes may hold anything
  // but must take up exactly n bytes.
  Code& Any(int n) {
    bytes.insert(bytes.end(), size_t(n), -1);
    return *this;
  }
  Code& Drop(size_t n) {
    bytes.resize(bytes.size() - n);
    return *this;
  }
};
Code C() { return Code(); }

// A compiler that keeps its messages ("text@file:line") and stops at the first error.
class RecordingCompiler : public QVTCompiler {
 public:
  // Answering ErrAborted ends the compilation, so a source with several faults records the first
  // one it meets. The message, file and line are joined into one string to let a test compare all
  // three at once.
  EErrorCode OnError(const char* message, const char* file, int32_t lineNumber) override {
    // A null file name is turned into an empty one, since adding a null pointer to a std::string
    // is undefined.
    errors.push_back(std::string(message) + "@" + (file != nullptr ? file : "") + ":" + std::to_string(lineNumber));
    return ErrAborted;
  }
  // The answer is taken from a field, so a test can let the statement go on or stop it at the
  // warning. File and line are not kept.
  EErrorCode OnWarning(const char* message, const char*, int32_t) override {
    warnings.push_back(message);
    return warningAnswer;
  }
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  EErrorCode warningAnswer = ErrSuccess;
};

class DeclarationTest : public ScriptRuntimeTest {
 protected:
  // The base fixture is set up first and torn down last, so the image and the compiler are created
  // and deleted while its setup is in force.
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    target = new QVTExecutionImage;
    compiler = new RecordingCompiler;
    compiler->Initialize(target, "main.qvs");
  }
  void TearDown() override {
    delete compiler;
    delete target;
    ScriptRuntimeTest::TearDown();
  }

  // The compiler is not initialized again between calls, so declarations, open blocks and scopes
  // carry over. A test can open a function in one call and add lines to it in the next; only the
  // source stream is new each time.
  EErrorCode Compile(const char16_t* text, const char* name = "main.qvs") {
    QVTSourceStream source(text);
    return compiler->CompileSource(&source, name);
  }
  // The bytes one source line writes into either image.
  std::vector<uint8_t> LineCode(const char16_t* text) {
    // Both positions are taken before compiling, because a line may write to the target (inside a
    // function or structure) or to the module image (at top level), and the caller does not say
    // which.
    const uint32_t targetFrom = target->GetEmitPosition();
    const uint32_t moduleFrom = compiler->moduleImage.GetEmitPosition();
    EXPECT_EQ(Compile(text), ErrSuccess) << Narrow(EWideString(text));
    std::vector<uint8_t> out = Bytes(target, targetFrom);
    const std::vector<uint8_t> module = Bytes(&compiler->moduleImage, moduleFrom);
    // The target's bytes come first, then the module's. A match therefore proves what was written
    // but not into which image; tests that care look at compiler->image.
    out.insert(out.end(), module.begin(), module.end());
    return out;
  }
  static std::vector<uint8_t> Bytes(QVTExecutionImage* image, uint32_t from) {
    // The count runs from the remembered position to the current end, so code written by earlier
    // lines is left out.
    const uint32_t n = image->GetEmitPosition() - from;
    std::vector<uint8_t> out(n);
    // A line that writes nothing, such as a plain DeclareType, gives a count of zero, and the
    // buffer is then not asked for at all.
    if (n != 0) std::memcpy(out.data(), image->codeStream.GetBufferAt(from, n), n);
    return out;
  }
  static bool Matches(const std::vector<uint8_t>& actual, const Code& expected) {
    // The length is checked first, so the loop can index both sequences alike and a missing or
    // extra byte at the end fails too.
    if (actual.size() != expected.bytes.size()) return false;
    for (size_t i = 0; i < actual.size(); ++i)
      if (expected.bytes[i] >= 0 && expected.bytes[i] != actual[i]) return false;
    return true;
  }
  static std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Room for two hex digits, a space and the terminating zero.
    char b[4];
    for (uint8_t v : bytes) {
      std::snprintf(b, sizeof b, "%02x ", v);
      s += b;
    }
    return s;
  }
  // Meant for the message of a failed assertion, so it must also work when the compilation failed
  // without recording an error.
  std::string FirstError() const { return compiler->errors.empty() ? std::string() : compiler->errors[0]; }

  QVTExecutionImage* target = nullptr;
  RecordingCompiler* compiler = nullptr;
};

// The order of the table matters, as each line sees the blocks and scopes left by those before it.
// "Label A" only enters a scope, while "Label B" first leaves A's, hence the extra 5 in front.
// "Label Public E" jumps over a second entry named "E@f", which repeats the function's parameters
// and declares its locals x and q again.
TEST_F(DeclarationTest, LinesWriteTheirInstructionSequences) {
  // Lines compiled in order into one compiler; each with the bytes it writes.
  const struct {
    const char16_t* line;
    Code code;
  } cases[] = {
      {u"DeclareType Point", C()},
      {u"Integer g", C()},
      {u"Function f(Integer a, Point p)",
       C().B({4}).Str(u"f").I32(2).B({4}).Str(u"a").B({0}).Ref().Str(u"p")},
      {u"Integer x", C().B({0, 1, 4}).Str(u"x")},
      {u"Point q", C().B({0, 1, 0}).Ref().Str(u"q")},
      {u"Begin", C().B({4}).Str(u"").I32(0)},
      {u"Integer x", C().B({0, 1, 4}).Str(u"x")},
      {u"End", C().B({5})},
      {u"Return", C().B({2, 0, 4}).I32(0).B({9, 0})},
      {u"Return LEAVE", C().B({2, 0, 4}).I32(0).B({9, 2})},
      {u"Label A", C().B({4}).Str(u"").I32(0)},
      {u"Real r", C().B({0, 1, 5}).Str(u"r")},
      {u"Label B", C().B({5, 4}).Str(u"").I32(0)},
      {u"Goto A", C().B({5, 6}).Any(4)},
      {u"Label Public E",
       C().B({5, 6}).Any(4).B({4}).Str(u"E@f").I32(2).B({4}).Str(u"a").B({0}).Str(u"Point").Str(u"p")
           .B({0, 1, 4}).Str(u"x").B({2, 0, 4}).I32(0).B({3, 255})
           .B({0, 1, 0}).Str(u"Point").Str(u"q")
           .B({4}).Str(u"").I32(0)},
      {u"EndFunc", C().B({2, 0, 4}).I32(0).B({9, 0})},
      {u"Function h()", C().B({4}).Str(u"h").I32(0)},
      {u"EndFunc h", C().B({2, 0, 4}).I32(0).B({9, 0})},
      {u"Structure S : Point",
       C().B({4}).Str(u"S::S").I32(1).B({1}).Str(u"this").B({0, 2, 0}).Str(u"Point").Str(u"parent")},
      {u"Integer n", C().B({0, 2, 4}).Str(u"n")},
      {u"Hash h", C().B({0, 2, 3}).Str(u"h")},
      {u"EndStruct S", C().B({2, 0, 4}).I32(0).B({9, 1})},
      {u"Function S::m()", C().B({4}).Str(u"S::m").I32(1).B({1}).Str(u"this")},
      {u"EndFunc S::m", C().B({2, 0, 4}).I32(0).B({9, 0})},
      {u"Structure T", C().B({4}).Str(u"T::T").I32(1).B({1}).Str(u"this")},
      {u"EndStruct", C().B({2, 0, 4}).I32(0).B({9, 1})},
      {u"Data tab", C()},
      {u"EndData tab", C()},
      {u"Begin", C().B({4}).Str(u"").I32(0)},
      {u"End", C().B({5})},
  };
  // LineCode looks only at the bytes a line adds, so one wrong line does not shift the comparison
  // of the following ones.
  for (const auto& c : cases) {
    const std::vector<uint8_t> code = LineCode(c.line);
    EXPECT_TRUE(Matches(code, c.code)) << Narrow(EWideString(c.line)) << ": " << Hex(code);
  }
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
  // -1 means that no block is open: each Function, Structure, Data and Begin of the table has been
  // closed by its own end statement.
  EXPECT_EQ(compiler->blockKind, -1);
  // After the last function and structure, top-level code must go to the module image again.
  EXPECT_EQ(compiler->image, &compiler->moduleImage);
}

// Each 5 before the jump byte 6 leaves one scope, so the number of 5s shows how many scopes the
// compiler believes are open between the Goto and the function.
TEST_F(DeclarationTest, ScopesLeftByGotoAndLocalsOfBranches) {
  ASSERT_EQ(Compile(u"Function f()\nLabel B"), ErrSuccess);
  // A branch whose scope its first local opens, as an If block has.
  BlockRecord* branch = compiler->OpenBlock(qvtBlockIf);
  // With this set, opening the block writes no code; the scope is entered only when a local is
  // declared in it. The first Goto therefore leaves one scope, that of Label B, and the same Goto
  // after "Integer k, j" leaves two.
  branch->scopeOnDemand = 1;
  EXPECT_TRUE(Matches(LineCode(u"Goto B"), C().B({5, 6}).Any(4)));
  // One scope entry stands before both locals: the first declaration opens the scope and the
  // second finds it open.
  EXPECT_TRUE(Matches(LineCode(u"Integer k, j"), C().B({4}).Str(u"").I32(0).B({0, 1, 4}).Str(u"k").B({0, 1, 4}).Str(u"j")));
  EXPECT_TRUE(Matches(LineCode(u"Goto B"), C().B({5, 5, 6}).Any(4)));
  // The slots count the function's, then the name space's, then the branch's locals.
  EXPECT_EQ(compiler->FindLocalVariable(u"j"), 1);
  // A For block leaves its outer scope too.
  compiler->OpenBlock(qvtBlockFor);
  // Four scopes are left: two of the For block, one of the branch and one of the label.
  EXPECT_TRUE(Matches(LineCode(u"Goto B"), C().B({5, 5, 5, 5, 6}).Any(4)));
  // The For block is closed first, then the branch, so that the EndFunc compiled next meets the
  // Function block it belongs to.
  compiler->CloseBlock();
  compiler->CloseBlock();
  // Without a label the function's own scope stays open; a Begin scope is left.
  ASSERT_EQ(Compile(u"EndFunc\nFunction g()\nBegin"), ErrSuccess);
  // Z is not defined anywhere, yet no error is recorded: an unknown label is reported at EndFunc,
  // and this function is not ended.
  EXPECT_TRUE(Matches(LineCode(u"Goto Z"), C().B({5, 6}).Any(4)));
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
}

// The offsets can be read only after EndFunc, since a forward Goto is compiled before its label
// has a position. The test notes where each four-byte offset field lies and checks the place it
// leads to.
TEST_F(DeclarationTest, GotoJumpsArePatchedAtEndFunc) {
  ASSERT_EQ(Compile(u"Function f()\nGoto Later"), ErrSuccess);
  // A Goto ends with its offset field, so the field begins four bytes before the current end.
  const uint32_t forward = target->GetEmitPosition() - 4;
  // Label Back is the function's first label and writes only a scope entry, so its target is the
  // position before it is compiled.
  const uint32_t back = target->GetEmitPosition();
  ASSERT_EQ(Compile(u"Label Back\nGoto Back"), ErrSuccess);
  const uint32_t backward = target->GetEmitPosition() - 4;
  ASSERT_EQ(Compile(u"Label Later"), ErrSuccess);
  // The entry of an unnamed scope takes 9 bytes: one for the instruction, four for the empty
  // name's length and four for a zero count. Label Later first writes a byte leaving Back's scope,
  // and the target lies after that byte, because a Goto has already left the scopes it must leave.
  const uint32_t later = target->GetEmitPosition() - 9;  // the name space's EnterScope
  ASSERT_EQ(Compile(u"EndFunc"), ErrSuccess);
  // An offset counts from the byte after its field. Goto Back has its field 11 bytes after the
  // label (9 for the scope entry, one to leave it, one for the jump), so it must hold -15: 11 + 4
  // - 15 = 0. Goto Later must hold 16, passing those 15 bytes and the one that leaves Back's
  // scope.
  auto landing = [&](uint32_t field) {
    const uint8_t* p = target->codeStream.GetBufferAt(field, 4);
    const int32_t offset = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    // The sum is made in 64 bits and signed, so a negative offset does not wrap round.
    return int64_t(field) + 4 + offset;
  };
  EXPECT_EQ(landing(forward), int64_t(later));
  EXPECT_EQ(landing(backward), int64_t(back));
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
}

TEST_F(DeclarationTest, DeclarationsFillTheTablesAndImages) {
  ASSERT_EQ(Compile(u"DeclareType A, B\nDeclareType A\nExternDef e1, e2\nDeclareDef g1, g2\nDeclareDef Data d1\n"
                    u"Integer g\nReal r\nString s\nArray a\nData T : Integer\nData P : A\nData tab\nEndData\n"
                    u"Structure A\nEndStruct\nStructure C\nEndStruct C\nDeclareType A, E,"),
            ErrSuccess)
      << FirstError();
  // A is the first name added, after the seven that take indexes 0 to 6. Declaring it again, or
  // defining it with Structure, must keep index 7.
  EXPECT_EQ(compiler->FindTypeName(u"A"), 7);
  EXPECT_EQ(compiler->FindTypeName(u"B"), 8);
  // C was not declared beforehand; its Structure statement enters the name by itself.
  EXPECT_EQ(compiler->FindTypeName(u"C"), 9);
  EXPECT_EQ(compiler->FindTypeName(u"E"), 10);
  // Seven names plus A, B, C and E make 11, so none was entered twice and the comma at the end of
  // the last line added no empty name.
  EXPECT_EQ(compiler->typeNames.GetSize(), 11u);
  EXPECT_GE(compiler->externNames.FindString(u"e2"), 0);
  // DeclareDef enters the name as a pending reference in both images, since function code and
  // top-level code are written to different ones.
  for (QVTLinkTable* table : {&target->pendingGlobalReferences, &compiler->moduleImage.pendingGlobalReferences}) {
    QVTLinkElement* element = table->Find(u"g2", 2);
    ASSERT_NE(element, nullptr);
    EXPECT_NE(element->positions, nullptr);
  }
  EXPECT_NE(target->pendingDataReferences.Find(u"d1", 2), nullptr);
  EXPECT_NE(compiler->moduleImage.pendingDataReferences.Find(u"d1", 2), nullptr);
  // A name declared with DeclareDef Data is looked for among the data only and must not also wait
  // for a global variable.
  EXPECT_EQ(target->pendingGlobalReferences.Find(u"d1", 2), nullptr);

  QVTGlobal& globals = target->globalDeclarations;
  const struct {
    const char16_t* name;
    int32_t type;
  } declared[] = {{u"g", qvtObjectInteger}, {u"r", qvtObjectReal}, {u"s", qvtObjectString}, {u"a", qvtObjectArray}};
  for (const auto& d : declared) {
    const int32_t index = globals.names.FindString(d.name);
    ASSERT_GE(index, 0);
    EXPECT_EQ(globals.GetElement(index)->header.type, d.type);
    // The variable itself lives in the target; the module image knows it only by name, through a
    // pending reference.
    EXPECT_NE(compiler->moduleImage.pendingGlobalReferences.Find(d.name, 1), nullptr);
  }
  QVTGlobal& data = target->dataSpace;
  ASSERT_GE(data.names.FindString(u"T"), 0);
  EXPECT_EQ(data.GetElement(data.names.FindString(u"T"))->header.type, qvtObjectInteger);
  // "Data P : A" stands in the source before "Structure A", so a declared type name is enough to
  // create the object.
  QVTStructure* typed = SafeCastToQVTStructure(data.GetElement(data.names.FindString(u"P")));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(std::u16string(typed->GetTypeName()), u"A");
  EXPECT_NE(SafeCastToQVTGlobal(data.GetElement(data.names.FindString(u"tab"))), nullptr);
  EXPECT_NE(compiler->moduleImage.pendingDataReferences.Find(u"tab", 3), nullptr);
  // A structure, even one without members, gets a function named after itself twice, as "A::A".
  EXPECT_NE(target->GetFunctionAddress(u"A::A"), nullptr);
  EXPECT_NE(target->GetFunctionAddress(u"C::C"), nullptr);
}

TEST_F(DeclarationTest, EachBadLineGivesItsMessageWithFileAndLine) {
  const struct {
    const char16_t* source;
    const char* message;
    int line;
  } cases[] = {
      {u"Include", "インクルードするファイル名が指定されていません。", 1},
      {u"\nInclude \"no such file.qvs\"", "'no such file.qvs' ファイルを開けませんでした。", 2},
      {u"Include <no such file.qvs>", "'no such file.qvs' ファイルを開けませんでした。", 1},
      {u"DeclareType +", "型名に不正な文字が使われています。", 1},
      {u"DeclareType A B", "型名が , 記号で区切られていません。", 1},
      {u"ExternDef (", "変数名に不正な文字が使われています。", 1},
      {u"ExternDef a b", "変数名が , 記号で区切られていません。", 1},
      {u"DeclareDef Data *", "変数名に不正な文字が使われています。", 1},
      {u"DeclareDef a;b\nDeclareDef a b", "変数名が , 記号で区切られていません。", 2},
      {u"Variable Foo x", "'Foo' は型名ではありません。", 1},
      {u"Integer(5)", "変数名に不正な文字が使われています。", 1},
      {u"Integer a b", "変数が , 記号で区切られていません。", 1},
      {u"Integer g\nInteger g", "大域変数 'g' は既に定義されています。", 2},
      {u"Integer x := f()", "大域変数の初期値には定数式を指定してください。", 1},
      {u"Structure S\nInteger n := f()", "メンバ変数の初期値には定数式を指定してください。", 2},
      {u"Function f()\nInteger x\nInteger x", "局所変数 'x' は既に定義されています。", 3},
      {u"Function f(Integer x)\nInteger x", "局所変数 'x' は既に定義されています。", 2},
      {u"Function f()\nGoto A\nInteger x", "局所名前空間の中で Goto 文の後に局所変数が定義されています。", 3},
      {u"Function f()\nLabel A\nGoto A\nInteger x", "局所名前空間の中で Goto 文の後に局所変数が定義されています。", 4},
      {u"Data t\nVariable Integer x", "Variable 文が不正な制御ブロックの中で指定されました。", 2},
      {u"Constant + := 1", "定数名に不正な文字が使用されています。", 1},
      {u"Constant C 1", "定数値を := で結び付けてください。", 1},
      {u"Data -", "定数テーブル名に不正な文字が使用されています。", 1},
      {u"Data t\nEndData\nData t", "定数テーブル名 't' は既に定義されています。", 3},
      {u"Function f()\nData t", "Data 構文が他の制御ブロックの中に記述されています。", 2},
      {u"Data t : Foo", "Foo は有効な型名ではありません。", 1},
      {u"Data t =", "Data 文に不正なトークン '=' が記述されています。", 1},
      {u"EndData", "EndData 文が Data 文と対応していません。", 1},
      {u"Data t\nEndData u", "EndData 文の定数テーブル名が Data 文と一致していません。", 2},
      {u"Structure [", "構造体名に不正な文字が使用されています。", 1},
      {u"Structure S\nEndStruct\nStructure S", "構造体 'S' は既に定義されています。", 3},
      {u"Structure S : Q", "'Q' は宣言されていない構造体です。", 1},
      {u"Structure S Q", "構造体の派生構文に誤りがあります。", 1},
      {u"Function f()\nStructure S", "Structure 構文が他の制御ブロックの中に記述されています。", 2},
      {u"EndStruct", "EndStruct 文が Structure 文と対応していません。", 1},
      {u"Structure S\nEndStruct T", "EndStruct 文の構造体名が Structure 文と一致していません。", 2},
      {u"Function (", "関数名に不正な文字が使用されています。", 1},
      {u"Function Q::m()", "宣言されていない構造体のメンバ関数を定義しようとしています。", 1},
      {u"Structure S\nEndStruct\nFunction S::(", "関数名に不正な文字が使用されています。", 3},
      {u"Function f", "関数の引数が指定されていません。", 1},
      {u"Function f(a)", "'a' は不正な型名です。", 1},
      {u"Function f(Integer a,)", "')' は不正な型名です。", 1},
      {u"Function f(Integer &)", "引数名に不正な文字が使用されています。", 1},
      {u"Function f(Integer a Integer b)", "関数の引数が , 記号で区切られていません。", 1},
      {u"Function f()\nEndFunc\nFunction f()", "関数 'f' は既に定義されています。", 3},
      {u"Structure S\nFunction f()", "Function 構文が他の制御ブロックの中に記述されています。", 2},
      {u"EndFunc", "EndFunc 文が Function 文と対応していません。", 1},
      {u"Structure S\nEndStruct\nFunction S::f()\nEndFunc f", "EndFunc 文の関数名が Function 文と一致していません。", 4},
      {u"Function f()\nGoto Nowhere\nEndFunc", "ラベル 'Nowhere' は定義されていないラベルです。", 3},
      {u"Return", "Return 文に対応する Function 文が見つかりません。", 1},
      {u"Data t\nBegin", "Data ブロックの中で Begin 文が記述されています。", 2},
      {u"End", "End 文が Begin 文と対応していません。", 1},
      {u"Label A", "Label 文は Function ブロック内でしか使用できません。", 1},
      {u"Function f()\nBegin\nLabel A", "Label 文が制御ブロックの中に記述されています。", 3},
      {u"Function f()\nLabel Public (", "ラベル名に不正な文字が使用されています。", 2},
      {u"Function f()\nLabel A\nLabel A", "ラベル 'A' は既に定義されています。", 3},
      {u"Goto A", "Goto 文は Function ブロック内でしか使用できません。", 1},
  };
  for (const auto& c : cases) {
    // Each case gets its own compiler and image, so names and open blocks from one bad source
    // cannot change the message of the next.
    RecordingCompiler fresh;
    QVTExecutionImage image;
    fresh.Initialize(&image, "main.qvs");
    QVTSourceStream source(c.source);
    fresh.CompileSource(&source, "main.qvs");
    const std::string expected = std::string(c.message) + "@main.qvs:" + std::to_string(c.line);
    // The element read below needs at least one error. ASSERT leaves the test here, so the cases
    // after this one are then not tried, while a merely wrong message lets the loop go on.
    ASSERT_FALSE(fresh.errors.empty()) << Narrow(EWideString(c.source));
    EXPECT_EQ(fresh.errors[0], expected) << Narrow(EWideString(c.source));
  }
}

TEST_F(DeclarationTest, WhatAFailedStatementEnteredStays) {
  // The global is declared before its initial value is refused; the Data block is open though nested.
  EXPECT_NE(Compile(u"Integer x := f()"), ErrSuccess);
  // FindString gives a negative number for an unknown name, so zero or more means that x is there.
  EXPECT_GE(target->globalDeclarations.names.FindString(u"x"), 0);
  ASSERT_NE(Compile(u"Function g()\nData t"), ErrSuccess);
  // The refused Data statement has already become the innermost block, inside the function that is
  // still open.
  EXPECT_EQ(compiler->blockKind, qvtBlockData);
  EXPECT_NE(target->GetFunctionAddress(u"g"), nullptr);
}

// Unlike the nested Data statement, a refused Function or Structure must not stay open. If it did,
// later top-level code would be written into the target as part of a function.
TEST_F(DeclarationTest, ARefusedFunctionOrStructureLeavesTopLevelCodeToTheModule) {
  for (const char16_t* source : {u"Function f()\nEndFunc\nFunction f()", u"Structure S\nEndStruct\nStructure S",
                                 u"Structure T : Unknown", u"Structure U V"}) {
    RecordingCompiler fresh;
    QVTExecutionImage image;
    fresh.Initialize(&image, "main.qvs");
    QVTSourceStream stream(source);
    fresh.CompileSource(&stream, "main.qvs");
    // Exactly one error shows that the statements before the refused one compiled, and that
    // compilation stopped there.
    EXPECT_EQ(fresh.errors.size(), 1u) << Narrow(EWideString(source));
    EXPECT_EQ(fresh.image, &fresh.moduleImage) << Narrow(EWideString(source));
    EXPECT_EQ(fresh.blockKind, -1);
  }
}

// The default answer lets the statement go on after its warning. With ErrAborted the statement
// ends at the warning, and Compile hands back that answer.
TEST_F(DeclarationTest, EqualsForAssignmentWarnsAndTheWarningsAnswerStops) {
  Compile(u"Integer x = 1");
  ASSERT_EQ(compiler->warnings.size(), 1u);
  EXPECT_EQ(compiler->warnings[0], "変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。");
  compiler->warningAnswer = ErrAborted;
  EXPECT_EQ(Compile(u"Integer y = 1"), ErrAborted);
  // The warning comes before the variable is entered, so y does not exist afterwards. This differs
  // from a refused initial value, which leaves its variable declared.
  EXPECT_LT(target->globalDeclarations.names.FindString(u"y"), 0);
  EXPECT_EQ(Compile(u"Constant C = 1"), ErrAborted);
  // One warning each for x, y and C, so the constant's is at index 2.
  ASSERT_EQ(compiler->warnings.size(), 3u);
  EXPECT_EQ(compiler->warnings[2], "定数値の定義に = が使われています。:= を使用してください（推奨）。");
  EXPECT_EQ(compiler->LookupConstant(u"C"), nullptr);
}

}  // namespace

namespace {

// Initial values of globals are stored in the objects and write no code; those of locals and
// members do. Slots count from 0 with the parameters first: in f, a is 0 and x is 1, so "Return x"
// reads slot 1. "Label Public B" repeats the constant initial values in its second entry, but p,
// whose value came from a call, is only declared there.
TEST_F(DeclarationTest, InitialValuesReturnsAndNamedScopes) {
  const struct {
    const char16_t* line;
    Code code;
  } cases[] = {
      {u"Integer g := 1, k", C()},
      {u"Real q := 1.5", C()},
      {u"Structure S", C().B({4}).Str(u"S::S").I32(1).B({1}).Str(u"this")},
      {u"Integer n := 3", C().B({0, 2, 4}).Str(u"n").B({2, 2, 6}).Str(u"n").B({2, 0, 4}).I32(3).B({3, 255, 1})},
      {u"String t := \"a\"", C().B({0, 2, 6}).Str(u"t").B({2, 2, 6}).Str(u"t").B({2, 0, 6}).Str(u"a").B({3, 255, 1})},
      {u"EndStruct", C().B({2, 0, 4}).I32(0).B({9, 1})},
      {u"Function f(Integer a)", C().B({4}).Str(u"f").I32(1).B({4}).Str(u"a")},
      {u"Integer x := 5", C().B({0, 1, 4}).Str(u"x").B({2, 0, 4}).I32(5).B({3, 255})},
      {u"Real r := 2.0", C().B({0, 1, 5}).Str(u"r").B({2, 0, 5}).Any(8).B({3, 255})},
      {u"Reference p := f(x)", C().B({0, 1, 1}).Str(u"p").B({2, 1, 4}).I32(1).B({8, 5}).I32(1).Ref().B({3, 255})},
      {u"Integer m := 7", C().B({0, 1, 4}).Str(u"m").B({2, 0, 4}).I32(7).B({3, 255})},
      {u"Return x", C().B({2, 1, 4}).I32(1).B({9, 0})},
      {u"Return LEAVE f(x)", C().B({2, 1, 4}).I32(1).B({8, 5}).I32(1).Ref().B({9, 2})},
      {u"Begin \"ns\"", C().B({4}).Str(u"ns").I32(0)},
      {u"End", C().B({5})},
      {u"Label Public B",
       C().B({6}).Any(4).B({4}).Str(u"B@f").I32(1).B({4}).Str(u"a")
           .B({0, 1, 4}).Str(u"x").B({2, 0, 4}).I32(5).B({3, 255})
           .B({0, 1, 5}).Str(u"r").B({2, 0, 5}).Any(8).B({3, 255})
           .B({0, 1, 1}).Str(u"p")
           .B({0, 1, 4}).Str(u"m").B({2, 0, 4}).I32(7).B({3, 255})
           .B({4}).Str(u"").I32(0)},
      {u"EndFunc f", C().B({2, 0, 4}).I32(0).B({9, 0})},
      {u"Function S::m(Integer a)", C().B({4}).Str(u"S::m").I32(2).B({1}).Str(u"this").B({4}).Str(u"a")},
      {u"Return LEAVE g(a)", C().B({2, 1, 4}).I32(1).B({8, 5}).I32(1).Ref().B({9, 2})},
      {u"EndFunc", C().B({2, 0, 4}).I32(0).B({9, 0})},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> code = LineCode(c.line);
    EXPECT_TRUE(Matches(code, c.code)) << Narrow(EWideString(c.line)) << ": " << Hex(code);
  }
  EXPECT_EQ(compiler->errors, std::vector<std::string>());
  QVTGlobal& globals = target->globalDeclarations;
  auto global = [&](const char16_t* name) { return globals.GetElement(globals.names.FindString(name)); };
  // The lambda does not check that a name was found, so g is looked up here before the first use.
  ASSERT_GE(globals.names.FindString(u"g"), 0);
  EXPECT_EQ(static_cast<QVTInteger*>(global(u"g"))->value, 1);
  // k was declared on g's line without a value of its own; it must be zero and not take over g's
  // 1.
  EXPECT_EQ(static_cast<QVTInteger*>(global(u"k"))->value, 0);
  // The type is asserted before the cast, because reading another kind of object as a QVTReal
  // would be undefined.
  ASSERT_EQ(global(u"q")->header.type, qvtObjectReal);
  EXPECT_EQ(static_cast<QVTReal*>(global(u"q"))->value, 1.5);
}

// Inside a Data block an entry may go without a name and still takes a place: ":= 1" is element 0,
// x is 1 and y is 2, with the value 5 + 1 = 6 from the constant C.
TEST_F(DeclarationTest, ConstantsAndDataTables) {
  ASSERT_EQ(Compile(u"Constant C := 5, D := \"d\"\nData tab\n:= 1\nx := 2\nConstant y := C + 1\nEndData tab\n"
                    u"Data T : Integer\nConstant E := 1,"),
            ErrSuccess)
      << FirstError();
  QVTObject* c = compiler->LookupConstant(u"C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<QVTInteger*>(c)->value, 5);
  ASSERT_NE(compiler->LookupConstant(u"D"), nullptr);
  EXPECT_EQ(compiler->LookupConstant(u"D")->header.type, qvtObjectString);
  QVTGlobal& data = target->dataSpace;
  QVTGlobal* tab = SafeCastToQVTGlobal(data.GetElement(data.names.FindString(u"tab")));
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->names.GetSize(), 3u);
  EXPECT_EQ(tab->names.FindString(u"x"), 1);
  EXPECT_EQ(tab->names.FindString(u"y"), 2);
  EXPECT_EQ(static_cast<QVTInteger*>(tab->GetElement(0))->value, 1);
  EXPECT_EQ(static_cast<QVTInteger*>(tab->GetElement(2))->value, 6);
  // "Data T : Integer" opens no block and needs no EndData, so nothing is open at the end.
  EXPECT_EQ(compiler->blockKind, -1);
  // An entry of a Data block belongs to its table and does not become a global constant.
  EXPECT_EQ(compiler->LookupConstant(u"x"), nullptr);
  EXPECT_NE(compiler->LookupConstant(u"E"), nullptr);
}

// An initial value is not converted to the variable's type: the Integer 1 is refused for a Real,
// although 2.0 is accepted. The same check holds for globals and locals.
TEST_F(DeclarationTest, BadValuesGiveTheirMessages) {
  const struct {
    const char16_t* source;
    const char* message;
    int line;
  } cases[] = {
      {u"Real r := 1", "初期値が変数の型と一致しません。", 1},
      {u"Function f()\nString s := 1", "初期値が変数の型と一致しません。", 2},
      {u"Constant C := 5\nConstant C := 6", "大域定数 'C' は既に定義されています。", 2},
      {u"Constant := 5", "Data ブロックの外の Constant 文では、定数名を省略できません。", 1},
      {u"Function f()\nBegin 5", "Begin 名前空間名が文字列ではありません。", 2},
  };
  for (const auto& c : cases) {
    RecordingCompiler fresh;
    QVTExecutionImage image;
    fresh.Initialize(&image, "main.qvs");
    QVTSourceStream source(c.source);
    fresh.CompileSource(&source, "main.qvs");
    ASSERT_FALSE(fresh.errors.empty()) << Narrow(EWideString(c.source));
    EXPECT_EQ(fresh.errors[0], std::string(c.message) + "@main.qvs:" + std::to_string(c.line))
        << Narrow(EWideString(c.source));
  }
}

}  // namespace

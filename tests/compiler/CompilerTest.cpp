/*
 * Tests the script compiler from its line reader down to the finished module. Recorder subclasses
 * override one virtual method each, so a test sees either the logical lines CompileSource produces
 * or the handler index and rest of line CompileStatement picks, without real code generation.
 * Other tests run the whole path: CompileSource on a text, EndCompile to close the module, and
 * then ResolveLinks and a machine started on the image. Compilers share the fixture's image, which
 * must outlive them and any machine using it. The last part checks how file names are looked up on
 * disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TestFolder.h"
#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "base/RawFile.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/HalvetCompiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"

namespace {

// An empty conversion may have a null buffer, from which a std::string must not be built, so that
// case gives an empty string instead.
std::string Narrow(const EStringBase<char16_t>& text) {
  EString narrow(text.GetBuffer(), int32_t(text.GetLength()));
  return narrow.GetBuffer() != nullptr ? std::string(narrow.GetBuffer(), narrow.GetLength()) : std::string();
}

// GetErrorMessage is asked only about failures; success becomes the empty text, so that tests can
// compare one string for both outcomes.
std::string Message(EErrorCode result) { return result == ErrSuccess ? std::string() : GetErrorMessage(result); }

// The logical lines CompileSource hands on, with their first line numbers.
class LineRecorder : public QVTCompiler {
 public:
  // Replaces the whole statement stage, so nothing is compiled. The checks pin what CompileSource
  // passes for a line of its own text: no name, top level set, and a stream standing at its start.
  // Answering ErrSuccess lets it go on to the next line.
  EErrorCode CompileStatement(QVTSourceStream* stream, int32_t lineNumber, const char* name,
                              uint8_t topLevel) override {
    lines.push_back(Narrow(*stream) + "@" + std::to_string(lineNumber));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(topLevel, 1);
    EXPECT_EQ(stream->GetPosition(), 0u);
    return ErrSuccess;
  }
  std::vector<std::string> lines;
};

// Statement handlers that record what they were given. A handler consumes its line unless told to
// leave it; index 10 (Function) opens a Function block.
template <class Base>
class DispatchRecorder : public Base {
 public:
  // Stands where the real handlers would be called, so the surrounding work of CompileStatement
  // (finding the keyword, the macro frames, the check for leftover tokens) still runs. The
  // recorded text begins at the stream's position: for "If a > 1" the keyword is already read and
  // " a > 1" remains.
  EErrorCode CallStatementHandler(int32_t index, QVTSourceStream* stream) override {
    const std::u16string all(stream->GetBuffer() != nullptr ? stream->GetBuffer() : u"", stream->GetLength());
    calls.push_back(std::to_string(index) + ":" + Narrow(EWideString(all.substr(stream->GetPosition()).c_str())));
    // Gives EndCompile an unclosed block to find, although no real Function handler runs. The name
    // comes from a template base, so it needs the this-> to be looked up there.
    if (index == 10) this->OpenBlock(qvtBlockFunction);
    // Moving to the end leaves no token behind; with consume off, CompileStatement finds the words
    // after the keyword and reports them.
    if (consume) stream->SetPosition(stream->GetLength());
    return answer;
  }
  std::vector<std::string> calls;
  bool consume = true;
  // What the handler returns; a test sets a failure here to see how CompileStatement passes it on.
  EErrorCode answer = ErrSuccess;
};

// Owns one image per test. It is created after the base fixture's SetUp and deleted before its
// TearDown; compilers and machines local to a test body are gone by then.
class CompilerTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    target = new QVTExecutionImage;
  }
  void TearDown() override {
    delete target;
    ScriptRuntimeTest::TearDown();
  }

  // Runs CompileSource only. Blocks left open and link errors surface in EndCompile, which a test
  // calls itself.
  EErrorCode Compile(QVTCompiler* compiler, const char16_t* text, const char* name = "main.qvs") {
    QVTSourceStream source(text);
    return compiler->CompileSource(&source, name);
  }

  QVTExecutionImage* target = nullptr;
};

// Each expected entry is the joined text and the number of its first physical line. In "a, ;
// note\nb" the comment and the space before it go first, the line then ends in a comma and takes
// the next one: "a,b@1". A trailing operator, open bracket or backslash continues a line too, and
// the backslash itself is dropped. "\r\n" and "\n\r" each count as one line end, and an empty
// source still yields one empty line.
TEST_F(CompilerTest, JoinsPhysicalLinesIntoLogicalLinesAndCutsComments) {
  const struct {
    const char16_t* source;
    uint32_t macroMode;
    std::vector<std::string> lines;
  } cases[] = {
      {u"", 0, {"@1"}},
      {u"a\n", 0, {"a@1"}},
      {u"a\n\nb", 0, {"a@1", "@2", "b@3"}},
      {u"a\r\nb\n\rc\rd", 0, {"a@1", "b@2", "c@3", "d@4"}},
      {u"a ; note\n  b;c", 0, {"a@1", "  b@2"}},
      {u"s := \"x;y\" ; c", 0, {"s := \"x;y\"@1"}},
      {u"f(a; b) [c;d] {e;f}", 0, {"f(a; b) [c;d] {e;f}@1"}},
      {u"call(1,\n  \"a;b\") ; end\nnext", 0, {"call(1,  \"a;b\")@1", "next@3"}},
      {u"a, ; note\nb", 0, {"a,b@1"}},
      {u"x \\\ny\nz", 0, {"x y@1", "z@3"}},
      {u"a +\n b\n(\nc", 0, {"a + b@1", "(c@3"}},
      {u"a +", 0, {"a +@1"}},
      {u"f(", 0, {"f(@1"}},
      {u"tail \t \n", 0, {"tail@1"}},
      // With the comment cut per statement, a comment ending in a comma continues the line.
      {u"a ; c,\nb", 2, {"a ; c,b@1"}},
  };
  for (const auto& c : cases) {
    LineRecorder compiler;
    compiler.Initialize(target, "main.qvs");
    compiler.macroMode.value = int32_t(c.macroMode);
    EXPECT_EQ(Compile(&compiler, c.source), ErrSuccess);
    EXPECT_EQ(compiler.lines, c.lines) << Narrow(EWideString(c.source));
  }
}

// The source has 20002 physical lines: the heading, 20000 items and the closing 0. Each item loses
// its comment but keeps its comma and two leading spaces, and the changing digit makes a lost or
// repeated piece show up in the comparison. The one logical line carries the number 1.
TEST_F(CompilerTest, ALongContinuedLineIsJoinedWhole) {
  std::u16string source = u"Data table,\n";
  std::string expected = "Data table,";
  for (int i = 0; i < 20000; ++i) {
    source += u"  " + std::u16string(1, char16_t(u'0' + i % 10)) + u", ; item\r\n";
    expected += "  " + std::string(1, char('0' + i % 10)) + ",";
  }
  source += u"  0\n";
  expected += "  0@1";
  LineRecorder compiler;
  compiler.Initialize(target, "main.qvs");
  EXPECT_EQ(Compile(&compiler, source.c_str()), ErrSuccess);
  ASSERT_EQ(compiler.lines.size(), 1u);
  EXPECT_EQ(compiler.lines[0], expected);
}

// Keywords match in any case and after leading blanks, and the handler gets the text behind them.
// A line starting with a type name is handed over whole, as in "4:integer count". Inside a Data
// block a line that opens with neither goes whole to index 5, while "String a, b" still goes to 4.
// A blockKind of -1 means no block is opened. Comparing with a one-element vector also proves that
// just one handler was called.
TEST_F(CompilerTest, DispatchesKeywordsDeclarationsAndDataLines) {
  const struct {
    const char16_t* line;
    int32_t blockKind;
    std::string call;
  } cases[] = {
      {u"If a > 1", -1, "12: a > 1"},
      {u"if a", -1, "12: a"},
      {u"ENDWHILE", -1, "30:"},
      {u"  Until x", -1, "32: x"},
      {u"@let x := 1", -1, "40: x := 1"},
      {u"@UNDEFMACRO m", -1, "47: m"},
      {u"integer count", -1, "4:integer count"},
      {u"Integer", -1, "4:Integer"},
      {u"String a, b", qvtBlockData, "4:String a, b"},
      {u"name, 1, 2", qvtBlockData, "5:name, 1, 2"},
  };
  for (const auto& c : cases) {
    DispatchRecorder<QVTCompiler> compiler;
    compiler.Initialize(target, "main.qvs");
    if (c.blockKind != -1) compiler.OpenBlock(c.blockKind);
    QVTSourceStream stream(c.line);
    EXPECT_EQ(Message(compiler.CompileStatement(&stream, 1, nullptr, 1)), "") << Narrow(EWideString(c.line));
    EXPECT_EQ(compiler.calls, std::vector<std::string>{c.call}) << Narrow(EWideString(c.line));
  }
}

// The handler here leaves its text unread, so CompileStatement finds the leftovers. Its message
// quotes the first remaining token, 'extra', and not the whole rest; a macro statement gets the
// same check.
TEST_F(CompilerTest, StatementResultsAndTokensLeftBehindAStatement) {
  DispatchRecorder<QVTCompiler> compiler;
  compiler.Initialize(target, "main.qvs");
  compiler.consume = false;
  QVTSourceStream trailing(u"EndIf  extra words");
  EXPECT_EQ(Message(compiler.CompileStatement(&trailing, 4, nullptr, 1)),
            "ステートメントの末尾に謎の構文 'extra' を発見しました。");
  QVTSourceStream macroTrailing(u"@EndIf x");
  EXPECT_EQ(Message(compiler.CompileStatement(&macroTrailing, 5, nullptr, 1)),
            "ステートメントの末尾に謎の構文 'x' を発見しました。");

  // With the comment cut per statement, the statement ends at its ';'.
  compiler.consume = true;
  // CompileStatement is called directly, so no line reader has cut the comment beforehand. The
  // handler receives " a " with the blank before the ';' kept, and the quoted text behind it
  // raises no error.
  compiler.macroMode.value = 2;
  compiler.calls.clear();
  QVTSourceStream commented(u"If a ; note \"x\"");
  EXPECT_EQ(compiler.CompileStatement(&commented, 5, nullptr, 1), ErrSuccess);
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"12: a "});
  compiler.macroMode.value = 0;
  compiler.consume = false;

  // A failing handler's answer is passed up without the trailing check.
  compiler.answer = reinterpret_cast<EErrorCode>("ハンドラの失敗");
  QVTSourceStream failing(u"Break later");
  EXPECT_EQ(Message(compiler.CompileStatement(&failing, 6, nullptr, 1)), "ハンドラの失敗");

  // Blank lines reach no handler.
  compiler.calls.clear();
  QVTSourceStream blank(u"   \t");
  EXPECT_EQ(compiler.CompileStatement(&blank, 7, "inc.qvs", 1), ErrSuccess);
  EXPECT_TRUE(compiler.calls.empty());
  // Line and source name are taken over even when the statement is blank, so later errors refer to
  // the right place.
  EXPECT_EQ(compiler.line, 7);
  EXPECT_STREQ(compiler.sourceName.GetBuffer(), "inc.qvs");
}

TEST_F(CompilerTest, StatementMacrosAreTriedOnlyWhenSwitchedOnAndEnabled) {
  DispatchRecorder<QVTCompiler> compiler;
  compiler.Initialize(target, "main.qvs");
  // Every macro's pattern matches the line "If a".
  auto define = [&](const char16_t* name, bool withPattern) {
    auto* record = new MacroRecord;
    if (withPattern) {
      EStreamWideString pattern(u"If");
      EString message;
      // The probe shows that the pattern does match the line used below, so a macro that is passed
      // over there was passed over for its name, its missing pattern or its switch.
      EXPECT_EQ(QVTSourceStream().CompilePattern(&record->pattern, pattern, message), 0);
      QVTSourceStream probe(u"If a");
      EXPECT_EQ(probe.MatchSequence(&record->pattern, 0, nullptr, nullptr), nullptr);
    }
    compiler.macros.Set(name, record);
  };
  define(u"@epilogue", true);
  define(u"bare", false);
  define(u"off", true);
  // A constant with the macro's own name is its switch: 0 turns the macro off, and the 1 set
  // further down turns it on.
  compiler.SetConstant(u"off", new QVTInteger(0));
  // The calls are cleared and the stream built anew for each run, since a statement moves its
  // stream's position.
  auto run = [&](uint8_t topLevel) {
    compiler.calls.clear();
    QVTSourceStream stream(u"If a");
    return compiler.CompileStatement(&stream, 1, nullptr, topLevel);
  };

  EXPECT_EQ(run(1), ErrSuccess);  // macro mode 0: no macro is tried
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"12: a"});
  compiler.macroMode.value = 1;
  EXPECT_EQ(run(1), ErrSuccess);  // the epilogue, a macro without pattern and a switched-off one
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"12: a"});

  compiler.SetConstant(u"off", new QVTInteger(1));
  EXPECT_EQ(run(1), ErrSuccess);  // now the macro (empty body) takes the line, which the statement never sees
  EXPECT_TRUE(compiler.calls.empty());
  EXPECT_EQ(run(0), ErrSuccess);  // lines a macro produced are not offered again
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"12: a"});

  auto* skipping = new MacroFrame;
  skipping->kind = qvtFrameIf;
  skipping->skipState = 1;
  compiler.PushMacroFrame(skipping);
  EXPECT_EQ(run(1), ErrSuccess);  // skipped text is neither matched nor compiled
  EXPECT_TRUE(compiler.calls.empty());
}

TEST_F(CompilerTest, MacroFramesRecordSkipAndRestrictLines) {
  DispatchRecorder<QVTCompiler> compiler;
  compiler.Initialize(target, "main.qvs");
  auto run = [&](const char16_t* text) {
    QVTSourceStream stream(text);
    return Message(compiler.CompileStatement(&stream, 1, nullptr, 1));
  };

  // While this frame is on top, lines are stored in it instead of being dispatched, macro
  // statements such as "@Let" included. Only "@endmacro" reaches its handler, at index 45, and it
  // is not stored.
  auto* recording = new MacroFrame;
  recording->kind = qvtFrameMacroRecording;
  compiler.PushMacroFrame(recording);
  EXPECT_EQ(run(u"If a"), "");
  EXPECT_EQ(run(u"@Let b := 1"), "");
  EXPECT_EQ(run(u"@endmacro"), "");
  ASSERT_EQ(recording->lines.GetSize(), 2u);
  EXPECT_EQ(Narrow(*recording->lines.GetAt(1)), "@Let b := 1");
  // The stored line stands at its start again, although its first word had to be looked at to tell
  // it from the end of the macro.
  EXPECT_EQ(recording->lines.GetAt(1)->GetPosition(), 0u);
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"45:"});
  compiler.macroFrames.DeleteAll();

  // Nested loops are counted: the inner "@For", "x" and the first "@Next" are recorded as three
  // lines, and only the second "@Next", which belongs to the recording loop, is dispatched as 43.
  auto* loop = new MacroFrame;
  loop->kind = qvtFrameForRecording;
  compiler.PushMacroFrame(loop);
  compiler.calls.clear();
  for (const char16_t* line : {u"@For i := 0 To 2", u"x", u"@Next", u"@Next"}) EXPECT_EQ(run(line), "");
  EXPECT_EQ(loop->lines.GetSize(), 3u);
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"43:"});
  compiler.macroFrames.DeleteAll();

  // Skipped text is dropped, "@Let" included, but the statements that can end the skipping must
  // still reach their handlers: "@ElseIf", "@Else" and "@endif" as 37, 38 and 39. The recorder
  // changes no frame, so all of them are met with skipState still 1.
  auto* skipping = new MacroFrame;
  skipping->kind = qvtFrameIf;
  skipping->skipState = 1;
  compiler.PushMacroFrame(skipping);
  compiler.calls.clear();
  for (const char16_t* line : {u"If a", u"@Let x := 1", u"@ElseIf b", u"@Else", u"@endif"}) EXPECT_EQ(run(line), "");
  EXPECT_EQ(compiler.calls, (std::vector<std::string>{"37: b", "38:", "39:"}));
  compiler.macroFrames.DeleteAll();

  // While a macro function runs only macro statements may be used.
  auto* outer = new MacroFrame;
  outer->kind = qvtFrameCall;
  outer->functionCall = 1;
  compiler.PushMacroFrame(outer);
  // The frame on top is not a function call itself; the restriction comes from the frame below it,
  // so looking at the top frame alone would miss it.
  auto* inner = new MacroFrame;
  inner->kind = qvtFrameCall;
  compiler.PushMacroFrame(inner);
  compiler.calls.clear();
  EXPECT_EQ(run(u"If a"), "マクロ関数内では擬似命令以外は使用できません。");
  EXPECT_EQ(run(u"Integer a"), "マクロ関数内では擬似命令以外は使用できません。");
  EXPECT_EQ(run(u"@Let r := 1"), "");
  EXPECT_EQ(compiler.calls, std::vector<std::string>{"40: r := 1"});
  // A popped frame passes to the caller, who deletes it; the outer frame stays on the stack.
  EXPECT_EQ(compiler.PopMacroFrame(), inner);
  delete inner;
  EXPECT_EQ(compiler.TopMacroFrame(), outer);
}

TEST_F(CompilerTest, ErrorsCarryFileAndLineAndTheApplicationStopsAtTheFirst) {
  const char16_t* source = u"; heading\n\nEndIf junk\nEndIf more\n";

  DispatchRecorder<QVTCompiler> counting;
  counting.Initialize(target, "main.qvs");
  counting.consume = false;
  // The base compiler counts an error and goes on, so both lines are reported and CompileSource
  // still succeeds.
  EXPECT_EQ(Compile(&counting, source), ErrSuccess);
  EXPECT_EQ(counting.errorCount, 2);

  // The second name differs from the one given to Initialize, which shows that messages name the
  // source passed to CompileSource. One error and one handler call mean the fourth line was not
  // reached.
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"main.qvs", "main.qvs(3):\nステートメントの末尾に謎の構文 'junk' を発見しました。"},
      {"lib\\inc.qvs", "lib\\inc.qvs(3):\nステートメントの末尾に謎の構文 'junk' を発見しました。"},
  };
  for (const auto& c : cases) {
    DispatchRecorder<EHalvetCompiler> compiler;
    compiler.Initialize(target, "main.qvs");
    compiler.consume = false;
    EXPECT_EQ(Message(Compile(&compiler, source, c.name)), c.expected);
    EXPECT_EQ(compiler.errorCount, 1);
    EXPECT_EQ(compiler.calls.size(), 1u);
  }

  // Without a file the compiler's source name is used.
  EHalvetCompiler compiler;
  compiler.Initialize(target, "main.qvs");
  compiler.sourceName = "named.qvs";
  EXPECT_EQ(Message(compiler.OnError("失敗", nullptr, 42)), "named.qvs(42):\n失敗");
  EXPECT_EQ(Message(compiler.OnError("失敗", "", 1)), "named.qvs(1):\n失敗");
  EXPECT_EQ(compiler.warningCount, 0);
  // A warning is counted apart from errors and answered with success, so compiling goes on.
  EXPECT_EQ(compiler.OnWarning("注意", "x.qvs", 3), ErrSuccess);
  EXPECT_EQ(compiler.warningCount, 1);
}

// A one-line If whose Then and Else parts both fail reports the Then part's message, which the
// Else part's own message must not replace under it.
TEST_F(CompilerTest, AOneLineIfReportsTheFirstOfTwoFailingParts) {
  EHalvetCompiler compiler;
  compiler.Initialize(target, "main.qvs");
  // The Then part is ":" and the Else part is "="; the quoted ':' shows whose message survived.
  EXPECT_EQ(Message(Compile(&compiler, u"If(9)Then:Else=")), "main.qvs(1):\n定義されていない変数名 ':' が指定されています。");
  EXPECT_EQ(compiler.errorCount, 1);
}

// A Function block is opened beneath each tested kind, so a message naming the tested kind proves
// that the innermost block is reported. If, ElseIf and Else share one text, and so do NameSpace,
// Try and Catch.
TEST_F(CompilerTest, EndCompileReportsTheInnermostOpenBlock) {
  const struct {
    int32_t kind;
    const char* message;
  } cases[] = {
      {qvtBlockData, "Data ブロックが閉じられていません。"},
      {qvtBlockStructure, "Structure ブロックが閉じられていません。"},
      {qvtBlockFunction, "Function ブロックが閉じられていません。"},
      {qvtBlockIf, "If ブロックが閉じられていません。"},
      {qvtBlockElseIf, "If ブロックが閉じられていません。"},
      {qvtBlockElse, "If ブロックが閉じられていません。"},
      {qvtBlockBegin, "Begin ブロックが閉じられていません。"},
      {qvtBlockNameSpace, "制御ブロックが閉じられていません。"},
      {qvtBlockTry, "制御ブロックが閉じられていません。"},
      {qvtBlockCatch, "制御ブロックが閉じられていません。"},
      {qvtBlockFor, "For ブロックが閉じられていません。"},
      {qvtBlockWhile, "While ブロックが閉じられていません。"},
      {qvtBlockRepeat, "Repeat ブロックが閉じられていません。"},
  };
  for (const auto& c : cases) {
    EHalvetCompiler compiler;
    compiler.Initialize(target, "main.qvs");
    compiler.OpenBlock(qvtBlockFunction);
    compiler.OpenBlock(c.kind);
    // No source has been compiled here, so the place that the message should name is set by hand.
    compiler.sourceName = "main.qvs";
    compiler.line = 9;
    EXPECT_EQ(Message(compiler.EndCompile()), std::string("main.qvs(9):\n") + c.message);
  }

  // The line is that of the last logical line.
  DispatchRecorder<EHalvetCompiler> compiler;
  compiler.Initialize(target, "main.qvs");
  // The recorder opens the Function block and nothing closes it. CompileSource succeeds all the
  // same; only EndCompile treats the open block as an error. The comment line is the fourth and
  // last, as the final line end adds no further one.
  EXPECT_EQ(Compile(&compiler, u"Function f()\n  Return 1\n\n; end\n"), ErrSuccess);
  EXPECT_EQ(Message(compiler.EndCompile()), "main.qvs(4):\nFunction ブロックが閉じられていません。");
}

TEST_F(CompilerTest, BlockStackKindsSearchAndJumpPatching) {
  QVTCompiler compiler;
  compiler.Initialize(target, "main.qvs");
  EXPECT_EQ(compiler.blockKind, -1);
  BlockRecord* function = compiler.OpenBlock(qvtBlockFunction);
  BlockRecord* loop = compiler.OpenBlock(qvtBlockFor);
  compiler.OpenBlock(qvtBlockIf);
  EXPECT_EQ(compiler.blockKind, qvtBlockIf);
  int32_t depth = -1;
  // The search goes from the innermost block outwards and takes the first whose kind lies between
  // the two bounds. Depth counts the blocks passed over: If is 0, For 1 and Function 2. Without a
  // match the answer is null, and the depth pointer may be null as well.
  EXPECT_EQ(compiler.FindBlock(27, 32, &depth), loop);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(compiler.FindBlock(10, 10, &depth), function);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(compiler.FindBlock(6, 6, nullptr), nullptr);
  compiler.CloseBlock();
  EXPECT_EQ(compiler.blockKind, qvtBlockFor);

  // Two placeholder fields after the prologue, patched to a target behind them.
  QVTExecutionImage* image = compiler.image;
  const uint32_t first = image->GetEmitPosition();
  image->EmitUInt32(0);
  image->EmitByte(6);
  const uint32_t second = image->GetEmitPosition();
  image->EmitUInt32(0);
  loop->jumpList.AddPosition(first);
  loop->jumpList.AddPosition(second);
  // A jump is stored relative to the end of its own 4-byte field. The first field gives (first +
  // 2) - (first + 4) = -2. The second starts 5 bytes after the first, behind its 4 bytes and the
  // single one, and gives (first + 2) - (first + 9) = -7. The target lies inside the first field,
  // which does not matter as this code is not run.
  EXPECT_EQ(compiler.PatchJumpList(loop, first + 2), 2);
  // Puts the value together from its bytes, lowest first, so the check fixes the byte order of the
  // code whatever the host's own order is.
  auto field = [&](uint32_t at) {
    const uint8_t* p = image->codeStream.GetBufferAt(at, 4);
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  };
  EXPECT_EQ(field(first), -2);
  EXPECT_EQ(field(second), int32_t(first + 2) - int32_t(second + 4));
  compiler.CloseBlock();
  compiler.CloseBlock();
  EXPECT_EQ(compiler.blockKind, -1);
}

// The bytes of the module prologue EnterScope "@Initialize" 0.
std::vector<uint8_t> Prologue() {
  // After the opcode comes the name's length in units, 11, as four bytes with the lowest first;
  // the name follows as two bytes per character, then four zero bytes. That makes 5 + 22 + 4 = 31
  // bytes.
  std::vector<uint8_t> bytes = {4, 11, 0, 0, 0};
  for (char c : std::string("@Initialize")) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(0);
  }
  for (int i = 0; i < 4; ++i) bytes.push_back(0);
  return bytes;
}

TEST_F(CompilerTest, SourcesWithoutStatementsCompileToPrologueAndReturn) {
  std::vector<uint8_t> expected;
  std::vector<uint32_t> entries;
  // Each source gets a compiler of its own but the same image, so the second module is appended
  // behind the first.
  for (const char16_t* source : {u"", u"; only a comment\n\n   \n"}) {
    EHalvetCompiler compiler;
    ASSERT_EQ(compiler.Initialize(target, "main.qvs"), ErrSuccess);
    ASSERT_EQ(Compile(&compiler, source), ErrSuccess);
    ASSERT_EQ(Message(compiler.EndCompile()), "");
    EXPECT_EQ(compiler.errorCount, 0);
    // The offset is noted before the module's bytes are added: with 31 bytes of prologue and two
    // closing bytes, the modules start at 0 and 33.
    entries.push_back(uint32_t(expected.size()));
    for (uint8_t b : Prologue()) expected.push_back(b);
    expected.push_back(9);
    expected.push_back(1);
  }
  // The sizes must agree before the code is compared, and the number of entries before they are
  // read by index.
  ASSERT_EQ(target->codeSize, expected.size());
  EXPECT_EQ(std::vector<uint8_t>(target->code, target->code + target->codeSize), expected);
  ASSERT_EQ(target->moduleEntries.GetSize(), 2u);
  EXPECT_EQ(target->moduleEntries.GetPosition(0), entries[0]);
  EXPECT_EQ(target->moduleEntries.GetPosition(1), entries[1]);
}

TEST_F(CompilerTest, CompiledModulesRunOnTheMachine) {
  for (const char16_t* source : {u"; first module\n", u""}) {
    EHalvetCompiler compiler;
    compiler.Initialize(target, "main.qvs");
    ASSERT_EQ(Compile(&compiler, source), ErrSuccess);
    ASSERT_EQ(Message(compiler.EndCompile()), "");
  }
  // Links are resolved once, after both modules are in the image and before the machine starts on
  // it.
  ASSERT_EQ(target->ResolveLinks(), nullptr);
  QVTContext machine;
  const char* error = machine.Initialize(target, true);
  EXPECT_EQ(std::string(error != nullptr ? error : ""), "");
  // The machine is reset while its image still exists; TearDown deletes the image afterwards.
  machine.Reset(true);
}

TEST_F(CompilerTest, EndCompilePassesTheLinkersMessageOn) {
  target->AddFunction(u"main", 0);
  target->EmitByte(9);
  target->EmitByte(1);
  EHalvetCompiler compiler;
  compiler.Initialize(target, "main.qvs");
  ASSERT_EQ(Compile(&compiler, u""), ErrSuccess);
  // The module's own image has no "main" yet and accepts it (null means no error). The clash with
  // the one already in the target appears only when EndCompile joins the two.
  ASSERT_EQ(compiler.moduleImage.AddFunction(u"main", 0), nullptr);
  // The linker's text comes back without file and line, and errorCount stays 0. The failed module
  // leaves no entry in the target.
  EXPECT_EQ(Message(compiler.EndCompile()), "関数 'main' が異なるモジュールで二重に定義されています。");
  EXPECT_EQ(target->moduleEntries.GetSize(), 0u);
  EXPECT_EQ(compiler.errorCount, 0);
}

TEST_F(CompilerTest, ClassNamesOfTheCompilers) {
  EHalvetCompiler application;
  // The questions are asked through a base reference, so the answers must come from the object's
  // real class. IsKindOf accepts each class up to UVOObject and minds upper and lower case;
  // DynamicCast gives null for a class that the object is not.
  QVTCompiler& base = application;
  EXPECT_STREQ(base.GetClassName(), "EHalvetCompiler");
  EXPECT_TRUE(base.IsKindOf("EHalvetCompiler"));
  EXPECT_TRUE(base.IsKindOf("QVTCompiler"));
  EXPECT_TRUE(base.IsKindOf("UVOObject"));
  EXPECT_FALSE(base.IsKindOf("qvtcompiler"));
  EXPECT_EQ(base.DynamicCast("QVTCompiler"), static_cast<void*>(&base));
  EXPECT_EQ(base.DynamicCast("QVTExecutionImage"), nullptr);
  QVTCompiler plain;
  EXPECT_FALSE(plain.IsKindOf("EHalvetCompiler"));
  EXPECT_EQ(plain.DynamicCast("EHalvetCompiler"), nullptr);
}

// Built on the temporary folder instead of the script fixture, so it starts and releases the
// script runtime itself, inside the folder's lifetime.
class IncludeFileTest : public testsupport::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    EQuorvelScript::Initialize(0);
  }
  void TearDown() override {
    EQuorvelScript::Release();
    TempFolderTest::TearDown();
  }
};

TEST_F(IncludeFileTest, RelativeNamesAreTriedInTheBaseDirectoryFirst) {
  testsupport::WriteWholeFile(Disk("src/a.qvs"), "base");
  testsupport::WriteWholeFile(Disk("a.qvs"), "current");
  testsupport::WriteWholeFile(Disk("b.qvs"), "only current");
  EHalvetCompiler compiler;
  // "a.qvs" exists both here and in the current folder with different contents, so the text read
  // tells which one was opened; "b.qvs" is missing here and shows the fallback.
  compiler.baseDirectory = (root_ + "/src/").c_str();
  auto contents = [&](const char* name) {
    ERawFile* file = compiler.OpenFile(name);
    // The caller owns the opened file. The marker keeps a file that was not found apart from an
    // empty one.
    if (file == nullptr) return std::string("<none>");
    std::string text(file->GetLength(), '\0');
    file->Read(text.data(), uint32_t(text.size()));
    delete file;
    return text;
  };
  EXPECT_EQ(contents("a.qvs"), "base");
  EXPECT_EQ(contents("b.qvs"), "only current");
  EXPECT_EQ(contents("missing.qvs"), "<none>");
  // A name with a leading backslash is rooted and bypasses the base directory. The root's own
  // leading slash is dropped for it: "/tmp/x" becomes "\tmp/x/a.qvs", and "current" is read
  // although "src/a.qvs" exists.
  EXPECT_EQ(contents(("\\" + root_.substr(1) + "/a.qvs").c_str()), "current");
  QVTCompiler plain;
  ERawFile* file = plain.OpenFile("src/a.qvs");
  ASSERT_NE(file, nullptr);
  delete file;
  // "a.qvs" is a plain file, so no path can lead through it and opening fails with null.
  EXPECT_EQ(plain.OpenFile("a.qvs/none"), nullptr);
}

}  // namespace

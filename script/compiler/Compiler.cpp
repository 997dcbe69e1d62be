// The compiler's driver: logical lines from a source, statement dispatch, the block stack and the
// error and warning reports. The image side (the module prologue, EndCompile, the emitted bytes) is in
// CompilerImage.cpp.
#include "script/compiler/Compiler.h"

#include "base/RawFile.h"
#include "base/StreamWideString.h"
#include "script/machine/Opcodes.h"

// Turns source text into compiled statements, one logical line at a time. CompileSource joins
// physical lines and hands each result to CompileStatement, which tries statement macros, lets the
// top macro frame record or skip the line, and then dispatches to a macro, keyword, declaration,
// data or expression handler. The block stack is shared by the handlers, and blockKind mirrors the
// kind of its top entry. Failures travel back as result codes to CompileSource, which reports them
// through OnError and carries on unless that returns something other than ErrSuccess.
UVO_IMPLEMENT_CLASS(QVTCompiler, UVOObject)
UVO_IMPLEMENT_CLASS(MacroRecord, UVOObject)
UVO_IMPLEMENT_CLASS(MacroFrame, UVOObject)

namespace {

// The position in this table is the index into kStatementHandlers, so both must keep the same
// order; kVariableStatement and kConstantStatement depend on it too.
constexpr const char16_t* kStatementKeywords[QVTCompiler::kStatementCount] = {
    u"Include", u"DeclareType", u"DeclareDef", u"ExternDef", u"Variable", u"Constant", u"Data",
    u"EndData", u"Structure", u"EndStruct", u"Function", u"EndFunc", u"If", u"ElseIf",
    u"Else", u"EndIf", u"Begin", u"End", u"Break", u"Continue", u"Return",
    u"Goto", u"Label", u"Try", u"Catch", u"EndTry", u"Throw", u"For",
    u"Next", u"While", u"EndWhile", u"Repeat", u"Until",
};

// These follow the statement keywords in the handler table, so @If, at position 3 here, is handler
// kStatementCount + 3. The kMacro constants below must be adjusted if an entry moves.
constexpr const char16_t* kMacroKeywords[QVTCompiler::kMacroStatementCount] = {
    u"@Error", u"@Warning", u"@Compile", u"@If", u"@ElseIf", u"@Else", u"@EndIf", u"@Let",
    u"@Local", u"@For", u"@Next", u"@Macro", u"@EndMacro", u"@ExitMacro", u"@UndefMacro",
};

// Indices of the macro keywords the frames filter on.
constexpr int32_t kMacroIf = 3;
// @If, @ElseIf, @Else and @EndIf must stay adjacent, because a skipped branch tests for them as
// the range kMacroIf to kMacroEndIf.
constexpr int32_t kMacroEndIf = 6;
constexpr int32_t kMacroFor = 9;
constexpr int32_t kMacroNext = 10;
constexpr int32_t kMacroEndMacro = 12;

constexpr int32_t kVariableStatement = 4;
constexpr int32_t kConstantStatement = 5;

constexpr uint32_t kMacroModeEveryLine = 1;
constexpr uint32_t kMacroModeCommentPerStatement = 2;

constexpr char kTrailingTokenHead[] = "ステートメントの末尾に謎の構文 '";
constexpr char kTrailingTokenTail[] = "' を発見しました。";
constexpr char kOnlyMacroStatementsText[] = "マクロ関数内では擬似命令以外は使用できません。";

// The address of the text becomes the result itself, so the text must outlive every use of the
// code; pass static arrays, not temporaries.
EErrorCode TextResult(const char* text) { return reinterpret_cast<EErrorCode>(text); }

int32_t FindKeyword(const char16_t* const* table, int32_t count, const char16_t* word) {
  for (int32_t i = 0; i < count; ++i)
    if (CompareWideTextNoCase(word != nullptr ? word : u"", table[i]) == 0) return i;
  return -1;
}

// Replaces the stream's text by its first n units; the read position returns to 0.
void CutText(QVTSourceStream* stream, uint32_t n) {
  EWideString kept = stream->Left(n);
  stream->EStreamWideString::operator=(kept);
}

// The logical line being joined: its text is shortened in place, so that a line continued over many
// physical lines is not copied again for each of them.
class LogicalLine : public QVTSourceStream {
 public:
  void Append(const char16_t* units, uint32_t n) { AppendUnits(units, n); }
  void Truncate(uint32_t n) {
    // This can only shorten: a length at or past the end leaves the text alone, which also covers
    // a buffer not yet allocated.
    if (n >= length_) return;
    length_ = n;
    buffer_[n] = 0;
  }
};

// The object of an exact tag in a tag array, null when absent.
QVTObject* FindTag(const QVTTagArray& table, const EWideString& name) {
  bool found = false;
  const uint32_t at = table.Search(name, false, &found);
  return found ? table.GetAt(at)->object : nullptr;
}

}  // namespace

QVTCompiler::QVTCompiler() = default;

QVTCompiler::~QVTCompiler() {
  while (blocks.GetSize() != 0) CloseBlock();
  macroFrames.DeleteAll();
  macros.DeleteAll();
  symbols.DeleteAll();
}

void QVTCompiler::ResetTables() {
  externNames.RemoveAll();
  typeNames.RemoveAll();
  storageClasses.RemoveAll();
  symbols.DeleteAll();
  while (blocks.GetSize() != 0) CloseBlock();
  // Needed when the stack was already empty, since CloseBlock, which otherwise updates blockKind,
  // did not run then.
  blockKind = -1;
}

void QVTCompiler::RegisterBuiltInNames() {
  static constexpr const char16_t* kTypeNames[] = {u"", u"Reference", u"Array", u"Hash",
                                                   u"Integer", u"Real", u"String"};
  static constexpr const char16_t* kStorageClasses[] = {u"", u"STACK", u"THIS", u"GLOBAL", u"STATIC", u"AUTO"};
  for (const char16_t* name : kTypeNames) typeNames.AddString(new QVTWideString(name));
  for (const char16_t* name : kStorageClasses) storageClasses.AddString(new QVTWideString(name));
}

// The result is built from messageText, so the message has to be stored there before the call, as
// CheckTrailingToken does.
EErrorCode QVTCompiler::MessageResult() { return ErrorTextCode(messageText.GetBuffer()); }

int32_t QVTCompiler::FindStatementKeyword(const char16_t* word) {
  return FindKeyword(kStatementKeywords, kStatementCount, word);
}

int32_t QVTCompiler::FindMacroKeyword(const char16_t* word) {
  return FindKeyword(kMacroKeywords, kMacroStatementCount, word);
}

// Takes one combined index, statements first and macro statements after them. An empty slot in the
// handler table is reported as not implemented instead of being called.
EErrorCode QVTCompiler::CallStatementHandler(int32_t index, QVTSourceStream* stream) {
  if (index < 0 || index >= kStatementCount + kMacroStatementCount) return ErrInvalidParameter;
  const QVTStatementHandler handler = kStatementHandlers[index];
  if (handler == nullptr) return ErrNotImplemented;
  return (this->*handler)(stream);
}

BlockRecord* QVTCompiler::OpenBlock(int32_t kind) {
  auto* record = new BlockRecord;
  record->kind = kind;
  // The stack holds plain pointers: once added, the record belongs to it until CloseBlock deletes
  // it. On failure the record is freed here and blockKind stays as it was.
  if (blocks.Add(record) < 0) {
    delete record;
    return nullptr;
  }
  blockKind = kind;
  return record;
}

void QVTCompiler::CloseBlock() {
  const uint32_t count = blocks.GetSize();
  if (count == 0) return;
  auto* record = static_cast<BlockRecord*>(blocks.GetAt(count - 1));
  blocks.RemoveBetween(count - 1, 1);
  delete record;
  const BlockRecord* top = TopBlock();
  blockKind = top != nullptr ? top->kind : -1;
}

// Searches from the innermost block outwards for a kind within the inclusive range. Depth 0 is the
// top: with kinds 2, 5, 7 from bottom to top, asking for 5 to 5 gives depth 1. When nothing
// matches, depthOut is not written.
BlockRecord* QVTCompiler::FindBlock(int32_t lowKind, int32_t highKind, int32_t* depthOut) const {
  const uint32_t count = blocks.GetSize();
  for (uint32_t depth = 0; depth < count; ++depth) {
    auto* record = static_cast<BlockRecord*>(blocks.GetAt(count - 1 - depth));
    if (record->kind >= lowKind && record->kind <= highKind) {
      if (depthOut != nullptr) *depthOut = int32_t(depth);
      return record;
    }
  }
  return nullptr;
}

// Points each jump noted in the block at the target and returns how many there were. The list
// itself is not emptied.
int32_t QVTCompiler::PatchJumpList(BlockRecord* record, uint32_t target) {
  const uint32_t count = record->jumpList.GetSize();
  for (uint32_t i = 0; i < count; ++i) PatchJump(record->jumpList.GetPosition(i), target);
  return int32_t(count);
}

// ---- Source and statements ---------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileSource(EStreamWideString* stream, const char* name) {
  sourceName = name != nullptr ? name : "";
  // Only the first name sets the file name value; later sources, such as nested ones, leave it
  // unchanged.
  if (fileNameValue.text.GetLength() == 0) fileNameValue.text = sourceName.GetBuffer();
  int32_t counter = 1;
  LogicalLine logical;  // reused from one logical line to the next
  for (;;) {
    logical.Truncate(0);
    logical.SetPosition(0);
    // Errors are reported at the first physical line of a joined statement, while counter runs on
    // over the continuation lines.
    const int32_t startLine = counter;
    // Marks where the search for a comment resumes, so that text already searched is not scanned
    // again when another physical line is appended.
    uint32_t scanFrom = 0;
    while (!stream->IsAtEnd()) {
      const uint32_t from = stream->GetPosition();
      stream->NextLine();
      const uint32_t to = stream->GetPosition() < stream->GetLength() ? stream->GetPosition() : stream->GetLength();
      if (to > from) logical.Append(stream->GetBuffer() + from, to - from);
      ++counter;
      // Comments are cut before the continuation test, so a line ending in a comma followed by a
      // comment still continues. In the per-statement mode CompileStatement cuts them instead, and
      // the comment's last character is what the test below sees.
      if ((uint32_t(macroMode.value) & kMacroModeCommentPerStatement) == 0) {
        logical.SetPosition(scanFrom);
        logical.SkipToChar(u';', 0);
        scanFrom = logical.GetPosition();
        if (scanFrom < logical.GetLength() && logical.GetAt(scanFrom) == u';') {
          logical.Truncate(scanFrom);
          logical.SetPosition(0);
        }
      }
      uint32_t length = logical.GetLength();
      while (length != 0 && logical.GetAt(length - 1) <= 0x20) --length;
      logical.Truncate(length);
      // Trimming may have removed text already searched, and the resume point must not lie past
      // the end.
      if (scanFrom > length) scanFrom = length;
      if (length == 0) break;
      const char16_t last = logical.GetAt(length - 1);
      // The backslash is dropped, but blanks before it stay: a line "a = 1 \" followed by "+ 2" is
      // compiled as "a = 1 + 2".
      if (last == u'\\') {
        logical.Truncate(length - 1);
        logical.SetPosition(0);
        if (scanFrom > length - 1) scanFrom = length - 1;
        continue;
      }
      // Unlike the backslash, these characters belong to the statement and stay in the text:
      // "Foo(1," followed by "2)" becomes "Foo(1,2)".
      if (last != u',' && last != u'+' && last != u'(') break;
    }
    logical.SetPosition(0);
    const EErrorCode result = CompileStatement(&logical, startLine, nullptr, 1);
    if (result != ErrSuccess) {
      const EErrorCode answer = OnError(GetErrorMessage(result), name, startLine);
      if (answer != ErrSuccess) return answer;
    }
    // Tested after compiling, so the last line is handled even without a line break; an empty
    // source passes through once as an empty statement.
    if (stream->IsAtEnd()) return ErrSuccess;
  }
}

// Called after a handler has succeeded: anything it left unread on the line is turned into an
// error quoting the first leftover token.
EErrorCode QVTCompiler::CheckTrailingToken(QVTSourceStream* stream) {
  const EWideString token = stream->GetToken(nullptr);
  if (token.GetLength() == 0) return ErrSuccess;
  EString text(kTrailingTokenHead);
  text += EString(token.GetBuffer(), int32_t(token.GetLength()));
  text += EString(kTrailingTokenTail);
  messageText = text;
  return MessageResult();
}

// Tries the macros in table order and stops at the first that matches and does not decline. The
// caller continues with normal compilation when consumed is still false.
EErrorCode QVTCompiler::TryStatementMacros(QVTSourceStream* stream, uint32_t start, bool* consumed) {
  *consumed = false;
  for (uint32_t i = 0; i < macros.GetSize(); ++i) {
    const auto* entry = macros.GetEntry(i);
    MacroRecord* record = entry->object;
    if (record == nullptr || record->pattern.GetSize() == 0 || entry->name.Compare(u"@epilogue") == 0) continue;
    // A constant of the macro's name holding Integer 0 switches the macro off.
    const QVTObject* guard = FindTag(symbols, entry->name);
    if (guard != nullptr && guard->header.type == qvtObjectInteger && static_cast<const QVTInteger*>(guard)->value == 0)
      continue;
    // The previous attempt may have moved the read position, so each pattern starts again from the
    // beginning of the statement.
    stream->SetPosition(start < stream->GetLength() ? start : stream->GetLength());
    EWideStringArray captures;
    // A non-null return means the pattern did not match, and the next macro gets its turn.
    if (stream->MatchSequence(&record->pattern, 0, &messageText, &captures) != nullptr) continue;
    if (kExpandMacro == nullptr) return ErrNotImplemented;
    QVTObject* result = nullptr;
    const EErrorCode error = (this->*kExpandMacro)(record, &captures, &result);
    if (error != ErrSuccess) {
      delete result;
      return error;
    }
    // A macro declines a line by returning a nonzero Integer. No result, Integer 0 or an object of
    // another type counts as having handled it.
    const bool declined = result != nullptr && result->header.type == qvtObjectInteger &&
                          static_cast<QVTInteger*>(result)->value != 0;
    delete result;
    if (declined) continue;
    *consumed = true;
    return ErrSuccess;
  }
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileStatement(QVTSourceStream* stream, int32_t lineNumber, const char* name,
                                         uint8_t topLevel) {
  line = lineNumber;
  if (name != nullptr && name[0] != 0) {
    sourceName = name;
    if (fileNameValue.text.GetLength() == 0) fileNameValue.text = sourceName.GetBuffer();
  }
  // The steps below read ahead in the stream, so this position is kept to let restart hand the
  // whole statement to whoever compiles it.
  const uint32_t start = stream->GetPosition();
  auto restart = [&] { stream->SetPosition(start < stream->GetLength() ? start : stream->GetLength()); };
  MacroFrame* frame = TopMacroFrame();
  const int32_t atEnd = stream->SkipSpace();

  // Statement macros run only for top-level lines, and not while the current frame is skipping.
  if (atEnd == 0 && topLevel != 0 && (uint32_t(macroMode.value) & kMacroModeEveryLine) != 0 &&
      (frame == nullptr || frame->skipState == 0)) {
    bool consumed = false;
    const EErrorCode error = TryStatementMacros(stream, start, &consumed);
    if (error != ErrSuccess || consumed) return error;
  }

  if ((uint32_t(macroMode.value) & kMacroModeCommentPerStatement) != 0) {
    stream->SkipToChar(u';', 0);
    const uint32_t at = stream->GetPosition();
    if (at < stream->GetLength() && stream->GetAt(at) == u';') CutText(stream, at);
  }

  restart();
  const EWideString word = stream->GetToken(nullptr);
  const char16_t* wordText = word.GetBuffer() != nullptr ? word.GetBuffer() : u"";
  const int32_t macroIndex = FindMacroKeyword(wordText);

  if (frame != nullptr) {
    // Stores a copy of the whole line for later replay instead of compiling it. Inside a skipped
    // region the line is dropped, but still counts as a success.
    auto record = [&] {
      if (frame->skipState == 0) {
        restart();
        if (QVTSourceStream* copy = stream->Clone()) frame->lines.Add(copy);
      }
      return ErrSuccess;
    };
    if (frame->kind == qvtFrameMacroRecording) {
      // Everything up to @EndMacro is recorded, other macro keywords included; only @EndMacro goes
      // on to its handler.
      if (macroIndex != kMacroEndMacro) return record();
    } else if (frame->kind == qvtFrameForRecording) {
      // Nested loops are recorded whole. From depth 0, an inner @For gives 1 and its @Next 0, both
      // recorded; the next @Next gives -1 and falls through to its handler, ending the recording.
      if (macroIndex == kMacroFor) ++frame->depth;
      if (macroIndex == kMacroNext) --frame->depth;
      if (frame->depth >= 0) return record();
    } else if (frame->IsIfChain() && frame->skipState != 0) {
      // In a skipped branch only the @If family passes, so that the chain can be followed to its
      // end. Ordinary lines have index -1 and are dropped.
      if (macroIndex < kMacroIf || macroIndex > kMacroEndIf) return ErrSuccess;
    }
  }

  // This comes after the frame checks, so blank lines inside a recorded body are recorded as well.
  if (word.GetLength() == 0) return ErrSuccess;

  if (macroIndex >= 0) {
    const EErrorCode error = CallStatementHandler(kStatementCount + macroIndex, stream);
    if (error != ErrSuccess) return error;
    return CheckTrailingToken(stream);
  }

  // Any active frame marked as a function call forbids ordinary statements, not just the top one.
  // Macro keywords were dispatched above and are therefore still allowed.
  for (uint32_t i = 0; i < macroFrames.GetSize(); ++i)
    if (macroFrames.GetAt(i)->functionCall != 0) return TextResult(kOnlyMacroStatementsText);

  const int32_t statement = FindStatementKeyword(wordText);
  if (statement >= 0) {
    const EErrorCode error = CallStatementHandler(statement, stream);
    if (error != ErrSuccess) return error;
    return CheckTrailingToken(stream);
  }

  // A line opening with a type name is a declaration unless an operator follows it. "Integer x" is
  // rewound and goes to the Variable handler, type name included; with an operator next, it is
  // compiled as an expression.
  if (FindTypeName(wordText) >= 0) {
    const EWideString next = stream->GetToken(nullptr);
    OperatorRecord record{};
    if (RecognizeOperator(&record, next.GetBuffer() != nullptr ? next.GetBuffer() : u"", 0) != ErrSuccess) {
      restart();
      return CallStatementHandler(kVariableStatement, stream);
    }
  }

  restart();
  // Inside a data block, a line that starts with no keyword or type declaration is taken as
  // constants rather than as an expression.
  if (blockKind == qvtBlockData) return CallStatementHandler(kConstantStatement, stream);
  if (kCompileExpression == nullptr) return ErrNotImplemented;
  const EErrorCode error = (this->*kCompileExpression)(stream, 0, nullptr);
  if (error != ErrSuccess) return error;
  // Nothing uses the value of an expression standing alone as a statement, so the instruction to
  // free it follows directly.
  EmitByte(opFreeObject);
  return ErrSuccess;
}

// ---- Reports and include files -----------------------------------------------------------------------

EErrorCode QVTCompiler::OnError(const char*, const char*, int32_t) {
  // Returning ErrSuccess lets CompileSource go on to the next line, so one run can count several
  // errors; any other answer would end the compilation with that code.
  ++errorCount;
  return ErrSuccess;
}

EErrorCode QVTCompiler::OnWarning(const char*, const char*, int32_t) {
  ++warningCount;
  return ErrSuccess;
}

ERawFile* QVTCompiler::OpenFile(const char* name) {
  auto* file = new ERawFile;
  // A failed open frees the object and gives null; otherwise the caller receives the new file
  // object and has to delete it.
  if (file->Open(name, 0x12) != ErrSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

// The macro processor's compile-time conditions (@If, @ElseIf, @Else, @EndIf), compile-time
// assignment (@Let), computed lines (@Compile) and user-written errors and warnings (@Error, @Warning).
// Values are script objects computed by the constant evaluator.
#include "base/StreamWideString.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"

namespace {

// Carries out the compile-time lines that choose what gets compiled, change constants or report
// messages. Each one feeds its text to the constant evaluator and must delete the object it gets
// back. An @If chain lives in one macro frame whose skipState drives it: 0 means the current
// branch is taken, 1 that no branch has been taken yet, 2 that no later branch may be. @If pushes
// that frame, @ElseIf and @Else move the state on, and @EndIf pops it. The one-line form of @If
// pushes nothing and needs no @EndIf.
constexpr char kNoErrorText[] = "エラーメッセージが指定されていません。";
constexpr char kErrorNotStringText[] = "エラーメッセージに文字列が指定されていません。";
constexpr char kNoWarningText[] = "警告メッセージが指定されていません。";
constexpr char kWarningNotStringText[] = "警告メッセージに文字列が指定されていません。";
constexpr char kCompileNotStringText[] = "@Compile 文に文字列が指定されていません。";
constexpr char kCompileNestingText[] = "@Compile 文の入れ子が深すぎます。";
constexpr char kIfFormText[] = "@If 文の書式が不正です。";
constexpr char kConditionTypeText[] = "条件式の型が不正です。";
constexpr char kElseIfUnmatchedText[] = "@ElseIf に対応する @If がありません。";
constexpr char kElseUnmatchedText[] = "@Else に対応する @If がありません。";
constexpr char kEndIfUnmatchedText[] = "@EndIf に対応する @If がありません。";

// The condition, then optional then- and else-parts; the last unit anchors the line's end.
constexpr const char16_t* kMacroIfPattern = u" (%x) [(&!then&) (%x)] [(&!else&) (%x)]\\";

EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

bool IsString(const QVTObject* object) { return object != nullptr && object->header.type == qvtObjectString; }

}  // namespace

// Writes *isTrue on success only, so callers set it to false first. The @For loop uses this method
// too, for its while and to tests.
EErrorCode QVTCompiler::EvaluateCondition(QVTSourceStream* stream, bool* isTrue) {
  QVTObject* value = nullptr;
  const EErrorCode error = EvaluateConstant(&value, stream, 0, nullptr, 1);
  if (error != ErrSuccess) return error;
  const int32_t truth = TestObjectTruth(value);
  delete value;
  // The object is already deleted here, so neither way out leaks it; truth is a plain number.
  if (truth == kTruthNoCondition) return TextResult(kConditionTypeText);
  *isTrue = truth == kTruthTrue;
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileMacroMessage(QVTSourceStream* stream, bool warning) {
  QVTObject* value = nullptr;
  if (stream->SkipSpace() == 0) {
    const EErrorCode error = EvaluateConstant(&value, stream, 0, nullptr, 1);
    if (error != ErrSuccess) return error;
  }
  // Covers both an empty line and an expression that gave no object.
  if (value == nullptr) return TextResult(warning ? kNoWarningText : kNoErrorText);
  if (!IsString(value)) {
    delete value;
    return TextResult(warning ? kWarningNotStringText : kErrorNotStringText);
  }
  // The text is copied into a narrow string because value, which owns the wide one, is deleted
  // before the handler runs.
  const EString text(static_cast<QVTString*>(value)->text.GetBuffer(),
                     int32_t(static_cast<QVTString*>(value)->text.GetLength()));
  delete value;
  // The handler's answer is passed on, so it decides whether a warning lets the compilation go on.
  return warning ? OnWarning(text.GetBuffer(), sourceName.GetBuffer(), line)
                 : OnError(text.GetBuffer(), sourceName.GetBuffer(), line);
}

EErrorCode QVTCompiler::CompileMacroError(QVTSourceStream* stream) { return CompileMacroMessage(stream, false); }

EErrorCode QVTCompiler::CompileMacroWarning(QVTSourceStream* stream) { return CompileMacroMessage(stream, true); }

EErrorCode QVTCompiler::CompileMacroCompile(QVTSourceStream* stream) {
  QVTObject* value = nullptr;
  if (stream->SkipSpace() == 0) {
    const EErrorCode error = EvaluateConstant(&value, stream, 0, nullptr, 1);
    if (error != ErrSuccess) return error;
  }
  // Nothing to compile counts as success here, unlike a missing message in @Error.
  if (value == nullptr) return ErrSuccess;
  if (!IsString(value)) {
    delete value;
    return TextResult(kCompileNotStringText);
  }
  QVTSourceStream text(static_cast<QVTString*>(value)->text.GetBuffer() != nullptr
                           ? static_cast<QVTString*>(value)->text.GetBuffer()
                           : u"");
  delete value;
  // Compiled text may contain @Compile again, so the depth bounds the recursion. The test precedes
  // the increment, so a refusal has nothing to undo.
  if (compileDepth >= kMaxCompileDepth) return TextResult(kCompileNestingText);
  ++compileDepth;
  const EErrorCode result = CompileStatement(&text, line, nullptr, 0);
  --compileDepth;
  return result;
}

EErrorCode QVTCompiler::CompileMacroIf(QVTSourceStream* stream) {
  EStreamWideString pattern(kMacroIfPattern);
  EWideStringArray captures;
  if (stream->MatchPattern(pattern, messageText, &captures) != nullptr) return TextResult(kIfFormText);
  // Captures are 0 the condition, 1 the word then, 2 its expression, 3 the word else, 4 its
  // expression. An absent one reads as empty text, so testing its first unit is enough.
  auto capture = [&](uint32_t i) -> const char16_t* {
    const EWideString* text = i < captures.GetSize() ? captures.GetAt(i) : nullptr;
    return text != nullptr && text->GetBuffer() != nullptr ? text->GetBuffer() : u"";
  };
  const MacroFrame* top = TopMacroFrame();
  const bool live = top == nullptr || top->skipState == 0;
  bool isTrue = false;
  // Inside a skipped branch the condition is not evaluated, so an error in it cannot stop the
  // compilation.
  if (live) {
    QVTSourceStream condition(capture(0));
    const EErrorCode error = EvaluateCondition(&condition, &isTrue);
    if (error != ErrSuccess) return error;
  }
  const bool thenWritten = capture(1)[0] != 0, elseWritten = capture(3)[0] != 0;
  if (!thenWritten && !elseWritten) {
    auto* frame = new MacroFrame;
    frame->kind = qvtFrameIf;
    // A block inside skipped text still gets a frame, in state 2, so that its @EndIf pops this
    // frame and not the enclosing one.
    frame->skipState = !live ? 2 : isTrue ? 0 : 1;
    PushMacroFrame(frame);
    return ErrSuccess;
  }
  if (!live) return ErrSuccess;
  const char16_t* part = nullptr;
  if (isTrue && thenWritten) part = capture(2);
  if (!isTrue && elseWritten) part = capture(4);
  if (part == nullptr) return ErrSuccess;
  QVTSourceStream source(part);
  QVTObject* value = nullptr;
  // The closing 0 is the mode @Let uses as well, since the chosen part may be an assignment;
  // conditions pass 1.
  const EErrorCode error = EvaluateConstant(&value, &source, 0, nullptr, 0);
  delete value;
  return error;
}

EErrorCode QVTCompiler::CompileMacroElseIf(QVTSourceStream* stream) {
  MacroFrame* frame = TopMacroFrame();
  // After @Else the kind is qvtFrameIfAfterElse, so a later @ElseIf is refused as unmatched.
  if (frame == nullptr || (frame->kind != qvtFrameIf && frame->kind != qvtFrameIfAlternate))
    return TextResult(kElseIfUnmatchedText);
  if (frame->skipState == 1) {
    bool isTrue = false;
    const EErrorCode error = EvaluateCondition(stream, &isTrue);
    if (error != ErrSuccess) return error;
    if (isTrue) frame->skipState = 0;
  } else if (frame->skipState == 0) {
    // The branch just ended was the taken one. With conditions false, true, true the state goes 1,
    // 0, 2, and the third condition is not evaluated.
    frame->skipState = 2;
  }
  // In states 0 and 2 the condition was not read, so the rest of the line is consumed here.
  stream->SetPosition(stream->GetLength());
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileMacroElse(QVTSourceStream*) {
  MacroFrame* frame = TopMacroFrame();
  if (frame == nullptr || (frame->kind != qvtFrameIf && frame->kind != qvtFrameIfAlternate))
    return TextResult(kElseUnmatchedText);
  // The changed kind makes a second @Else unmatched. State 2 stays as it is, since a branch was
  // taken or the whole chain is being skipped.
  frame->kind = qvtFrameIfAfterElse;
  if (frame->skipState == 1)
    frame->skipState = 0;
  else if (frame->skipState == 0)
    frame->skipState = 2;
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileMacroEndIf(QVTSourceStream*) {
  const MacroFrame* frame = TopMacroFrame();
  if (frame == nullptr || frame->kind < qvtFrameIf || frame->kind > qvtFrameIfAfterElse)
    return TextResult(kEndIfUnmatchedText);
  // Popping hands the frame to the caller, which has to delete it.
  delete PopMacroFrame();
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileMacroLet(QVTSourceStream* stream) {
  QVTObject* value = nullptr;
  // Only the effect of the evaluation counts; its value is dropped, on failure as well.
  const EErrorCode error = EvaluateConstant(&value, stream, 0, nullptr, 0);
  delete value;
  return error;
}

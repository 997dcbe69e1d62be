// Structured control flow: If / ElseIf / Else / EndIf (also the one-line If ... Then ... Else),
// While / EndWhile, Repeat / Until, and Break and Continue with an optional If condition. Each opening
// statement pushes a block; jumps to a target not yet known are written with a placeholder offset whose
// position the block keeps and patches when it closes.
#include "base/StreamWideString.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Opcodes.h"

namespace {

constexpr char kIfInDataText[] = "Data ブロックの中で If 文が記述されています。";
constexpr char kIfFormText[] = "If 文の書式が不正です。";
constexpr char kElseIfUnmatchedText[] = "ElseIf 文が If 文と対応していません。";
constexpr char kElseUnmatchedText[] = "Else 文が If 文と対応していません。";
constexpr char kEndIfUnmatchedText[] = "EndIf 文が If 文と対応していません。";
constexpr char kWhileInDataText[] = "While 文は Data ブロックの中では記述できません。";
constexpr char kEndWhileUnmatchedText[] = "EndWhile 文に対応する While 文がありません。";
constexpr char kRepeatInDataText[] = "Repeat 文は Data ブロックの中では記述できません。";
constexpr char kUntilUnmatchedText[] = "Until 文に対応する Repeat 文がありません。";
constexpr char kBreakNoLoopText[] = "Break 文に対応する反復文が見つかりません。";
constexpr char kBreakSyntaxText[] = "Break 文に不正な構文が指定されています。";
constexpr char kContinueNoLoopText[] = "Continue 文に対応する反復文が見つかりません。";
constexpr char kContinueSyntaxText[] = "Continue 文に不正な構文が指定されています。";

// The condition in brackets, then optional Then and Else parts; the last unit anchors the line's end.
constexpr const char16_t* kIfPattern = u" (%x) [&!Then& (%x)] [&!Else& (%x)]\\";

EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

// The pointer belongs to text and must not be kept longer than text itself.
const char16_t* Units(const EWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

// Relies on the block kinds of the If chain having consecutive values.
bool IsIfChain(int32_t kind) { return kind >= qvtBlockIf && kind <= qvtBlockElse; }

// In a block with scopeOnDemand set this also tells whether a scope was opened: CompileVariable
// emits opEnterScope in front of the first local. The statements below emit opLeaveScope under the
// same test, which keeps the two paired.
bool HasLocals(const BlockRecord* block) { return block->localPrototypes.GetSize() != 0; }

}  // namespace

// ---- Helpers shared by the statements ----------------------------------------------------------------

EErrorCode QVTCompiler::CompileSubExpression(QVTSourceStream* stream, int32_t level, const char16_t* terminators) {
  // The expression compiler is reached through a member pointer; without one the statement ends
  // with ErrNotImplemented.
  if (kCompileExpression == nullptr) return ErrNotImplemented;
  return (this->*kCompileExpression)(stream, level, terminators);
}

EErrorCode QVTCompiler::CompileArguments(QVTSourceStream* stream, int32_t* count) {
  *count = 0;
  return CompileArgumentList(stream, count);
}

EErrorCode QVTCompiler::EvaluateConstant(QVTObject** result, QVTSourceStream* stream, int32_t level,
                                         const char16_t* terminators, uint8_t constantOnly) {
  *result = nullptr;
  return EvaluateConstExpression(result, stream, level, terminators, constantOnly);
}

// Used for the Then and Else parts of a one-line If, each of which is read from a stream of its
// own up to its end.
EErrorCode QVTCompiler::CompileExpressionText(const char16_t* text) {
  QVTSourceStream source(text);
  return CompileSubExpression(&source, 0, nullptr);
}

// Makes the block look fresh for its next branch: the same name may be declared again there, and
// the first local emits a new opEnterScope.
void QVTCompiler::DropLocals(BlockRecord* block) {
  block->localNames.RemoveAll();
  block->localPrototypes.SetSizeDeleting(0);
}

// Finds the innermost loop and counts the scopes that a jump out of the current position has to
// leave, the loop's own included. For a Break in an If with a local, inside a While without
// locals, the If adds 1 and the While 0, so *scopes is 1. A For adds one more when countForScopes
// is set, which Break asks for and Continue does not.
BlockRecord* QVTCompiler::FindLoop(uint8_t countForScopes, int32_t* scopes) const {
  int32_t depth = 0;
  BlockRecord* loop = FindBlock(qvtBlockFor, qvtBlockRepeat + 1, &depth);
  *scopes = 0;
  if (loop == nullptr) return nullptr;
  const uint32_t count = blocks.GetSize();
  for (int32_t d = 0; d <= depth; ++d) {
    const auto* block = static_cast<const BlockRecord*>(blocks.GetAt(count - 1 - uint32_t(d)));
    if (block->scopeOnDemand == 0 || HasLocals(block)) ++*scopes;
    if (countForScopes != 0 && block->kind == qvtBlockFor) ++*scopes;
  }
  return loop;
}

// ---- If ----------------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileIf(QVTSourceStream* stream) {
  if (blockKind == qvtBlockData) return TextResult(kIfInDataText);
  EStreamWideString pattern(kIfPattern);
  EWideStringArray captures;
  if (stream->MatchPattern(pattern, messageText, &captures) != nullptr) return TextResult(kIfFormText);
  // A Then or Else part that was not written reads as an empty string.
  auto capture = [&](uint32_t i) -> EWideString {
    const EWideString* text = i < captures.GetSize() ? captures.GetAt(i) : nullptr;
    return text != nullptr ? *text : EWideString();
  };
  const EWideString thenText = capture(1), elseText = capture(2);

  {
    // The condition is one bracket group; its inside is compiled.
    QVTSourceStream source(Units(capture(0)));
    source.SkipSpace();
    const uint32_t open = source.GetPosition();
    // The capture must be one bracket group and nothing after it. For (a>0) open is 0 and close is
    // 5, so the inside starts at 1 and is 3 units long. Requiring close to be at least open + 2
    // keeps that length from going below zero.
    if (source.GetAt(open) != u'(') return TextResult(kIfFormText);
    source.ScanToken();
    const uint32_t close = source.GetPosition();
    if (source.SkipSpace() == 0 || close < open + 2 || source.GetAt(close - 1) != u')') return TextResult(kIfFormText);
    QVTSourceStream inside(EWideString(source.GetBuffer() + open + 1, int32_t(close - open - 2)).GetBuffer());
    // Compiled before the block is opened, so a bad condition leaves no If block behind.
    const EErrorCode error = CompileSubExpression(&inside, 0, nullptr);
    if (error != ErrSuccess) return error;
  }
  BlockRecord* block = OpenBlock(qvtBlockIf);
  if (block == nullptr) return ErrGeneral;
  block->scopeOnDemand = 1;
  EmitByte(opConditionalJump);
  EmitByte(0);
  // For If and ElseIf, anchor is the position of the offset field of the jump taken when the
  // condition is false. The next ElseIf, Else or EndIf fills it in.
  block->anchor = int32_t(image->GetEmitPosition());
  EmitInt32(0);

  // Without Then and Else parts the block stays open for the lines that follow.
  if (thenText.GetLength() == 0 && elseText.GetLength() == 0) return ErrSuccess;

  // One-line form: the block is closed here whatever the parts give; the first error is reported.
  EErrorCode error = ErrSuccess;
  if (thenText.GetLength() != 0) {
    // Each part is an expression whose value nobody uses, so it is freed from the stack straight
    // away.
    error = CompileExpressionText(Units(thenText));
    if (error == ErrSuccess) EmitByte(opFreeObject);
  }
  if (elseText.GetLength() != 0) {
    // The Then part's message may live in messageText, which the Else part's error would replace.
    const EString thenMessage(error != ErrSuccess ? GetErrorMessage(error) : "");
    QVTSourceStream none(u"");
    CompileElse(&none);
    const EErrorCode elseError = CompileExpressionText(Units(elseText));
    if (elseError == ErrSuccess) EmitByte(opFreeObject);
    if (error == ErrSuccess) {
      error = elseError;
    } else if (elseError != ErrSuccess) {
      // Puts the Then part's message back, since compiling the Else part may have replaced it.
      messageText = thenMessage;
      error = MessageResult();
    }
  }
  QVTSourceStream none(u"");
  // Runs after failures too, so the stack of blocks is balanced when the line is done.
  CompileEndIf(&none);
  return error;
}

EErrorCode QVTCompiler::CompileElseIf(QVTSourceStream* stream) {
  if (blockKind != qvtBlockIf && blockKind != qvtBlockElseIf) return TextResult(kElseIfUnmatchedText);
  BlockRecord* block = TopBlock();
  // The finished branch leaves its scope and jumps to the end of the chain; that offset waits in
  // jumpList for EndIf. The earlier false jump is patched after this jump has been written, so it
  // lands on the new condition and not on the jump.
  if (HasLocals(block)) EmitByte(opLeaveScope);
  EmitByte(opJump);
  block->jumpList.AddPosition(image->GetEmitPosition());
  EmitInt32(0);
  PatchJump(uint32_t(block->anchor), image->GetEmitPosition());
  DropLocals(block);
  const EErrorCode error = CompileSubExpression(stream, 0, nullptr);
  if (error != ErrSuccess) return error;
  block->kind = qvtBlockElseIf;
  // blockKind mirrors the kind of the top block, so both have to change together.
  blockKind = qvtBlockElseIf;
  EmitByte(opConditionalJump);
  EmitByte(0);
  block->anchor = int32_t(image->GetEmitPosition());
  EmitInt32(0);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileElse(QVTSourceStream*) {
  if (blockKind != qvtBlockIf && blockKind != qvtBlockElseIf) return TextResult(kElseUnmatchedText);
  BlockRecord* block = TopBlock();
  if (HasLocals(block)) EmitByte(opLeaveScope);
  EmitByte(opJump);
  block->jumpList.AddPosition(image->GetEmitPosition());
  EmitInt32(0);
  PatchJump(uint32_t(block->anchor), image->GetEmitPosition());
  DropLocals(block);
  // An Else has no condition and hence no false jump left to patch; this kind tells EndIf to leave
  // anchor alone.
  block->kind = qvtBlockElse;
  blockKind = qvtBlockElse;
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileEndIf(QVTSourceStream*) {
  if (!IsIfChain(blockKind)) return TextResult(kEndIfUnmatchedText);
  BlockRecord* block = TopBlock();
  if (HasLocals(block)) EmitByte(opLeaveScope);
  // Taken after opLeaveScope: the jumps patched to this place come from branches that have already
  // left their scope or did not enter this one.
  const uint32_t here = image->GetEmitPosition();
  if (block->kind != qvtBlockElse) PatchJump(uint32_t(block->anchor), here);
  PatchJumpList(block, here);
  CloseBlock();
  return ErrSuccess;
}

// ---- While and Repeat --------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileWhile(QVTSourceStream* stream) {
  if (blockKind == qvtBlockData) return TextResult(kWhileInDataText);
  BlockRecord* block = OpenBlock(qvtBlockWhile);
  if (block == nullptr) return ErrGeneral;
  block->scopeOnDemand = 1;
  // For a loop, anchor is a code position to jump back to, not a field to patch. A While goes back
  // to its condition, and jumpList gathers the exits: the false condition and each Break.
  block->anchor = int32_t(image->GetEmitPosition());
  const EErrorCode error = CompileSubExpression(stream, 0, nullptr);
  if (error != ErrSuccess) return error;
  EmitByte(opConditionalJump);
  EmitByte(0);
  block->jumpList.AddPosition(image->GetEmitPosition());
  EmitInt32(0);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileEndWhile(QVTSourceStream*) {
  if (blockKind != qvtBlockWhile) return TextResult(kEndWhileUnmatchedText);
  BlockRecord* block = TopBlock();
  // The scope is left before jumping back, so the next pass can enter it anew. The target lies
  // behind and is known, so the offset is patched at once.
  if (HasLocals(block)) EmitByte(opLeaveScope);
  EmitByte(opJump);
  const uint32_t field = image->GetEmitPosition();
  EmitInt32(0);
  PatchJump(field, uint32_t(block->anchor));
  PatchJumpList(block, image->GetEmitPosition());
  CloseBlock();
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileRepeat(QVTSourceStream*) {
  if (blockKind == qvtBlockData) return TextResult(kRepeatInDataText);
  BlockRecord* block = OpenBlock(qvtBlockRepeat);
  if (block == nullptr) return ErrGeneral;
  block->scopeOnDemand = 1;
  block->anchor = int32_t(image->GetEmitPosition());
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileUntil(QVTSourceStream* stream) {
  if (blockKind != qvtBlockRepeat) return TextResult(kUntilUnmatchedText);
  BlockRecord* block = TopBlock();
  if (HasLocals(block)) EmitByte(opLeaveScope);
  // The condition lies outside the body's scope: the block leaves the stack before it is compiled.
  blocks.RemoveBetween(blocks.GetSize() - 1, 1);
  const EErrorCode error = CompileSubExpression(stream, 0, nullptr);
  if (error == ErrSuccess) {
    EmitByte(opConditionalJump);
    EmitByte(0);
    const uint32_t field = image->GetEmitPosition();
    EmitInt32(0);
    // The jump is taken when the condition is false and repeats the body from its start; Breaks
    // land just after it.
    PatchJump(field, uint32_t(block->anchor));
    PatchJumpList(block, image->GetEmitPosition());
  }
  // The record was taken off the stack above without CloseBlock, so it is deleted here and
  // blockKind is set from the new top block, or to -1 when none is left.
  delete block;
  const BlockRecord* top = TopBlock();
  blockKind = top != nullptr ? top->kind : -1;
  return error;
}

// ---- Break and Continue ------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileBreak(QVTSourceStream* stream) {
  int32_t scopes = 0;
  BlockRecord* loop = FindLoop(1, &scopes);
  if (loop == nullptr) return TextResult(kBreakNoLoopText);
  const EWideString token = stream->GetToken(nullptr);
  if (token.GetLength() != 0) {
    if (CompareWideTextNoCase(Units(token), u"If") != 0) return TextResult(kBreakSyntaxText);
    const EErrorCode error = CompileSubExpression(stream, 0, nullptr);
    if (error != ErrSuccess) return error;
    EmitByte(opConditionalJump);
    EmitByte(0);
    // A false condition has to skip the whole exit sequence: one byte for each opLeaveScope, one
    // for opJump and four for its offset. With 2 scopes that is 7 bytes.
    EmitInt32(scopes + 5);
  }
  for (int32_t i = 0; i < scopes; ++i) EmitByte(opLeaveScope);
  EmitByte(opJump);
  // The loop's end is not known yet, so the field joins the list that is patched when the loop
  // closes.
  loop->jumpList.AddPosition(image->GetEmitPosition());
  EmitInt32(0);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileContinue(QVTSourceStream* stream) {
  int32_t scopes = 0;
  // Scopes are counted without the extra one of a For, because the loop goes on.
  BlockRecord* loop = FindLoop(0, &scopes);
  if (loop == nullptr) return TextResult(kContinueNoLoopText);
  const EWideString token = stream->GetToken(nullptr);
  if (token.GetLength() != 0) {
    if (CompareWideTextNoCase(Units(token), u"If") != 0) return TextResult(kContinueSyntaxText);
    const EErrorCode error = CompileSubExpression(stream, 0, nullptr);
    if (error != ErrSuccess) return error;
    EmitByte(opConditionalJump);
    EmitByte(0);
    EmitInt32(scopes + 5);
  }
  for (int32_t i = 0; i < scopes; ++i) EmitByte(opLeaveScope);
  EmitByte(opJump);
  const uint32_t field = image->GetEmitPosition();
  EmitInt32(0);
  // anchor was set when the loop was opened, so this offset can be written immediately.
  PatchJump(field, uint32_t(loop->anchor));
  return ErrSuccess;
}

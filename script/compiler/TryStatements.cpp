// Exception handling: Try opens the "@TRY" scope whose operand points at the handler; Catch ends the
// protected body with a jump over the handler and opens the handler as the "@CATCH" scope with its
// parameters; EndTry leaves both. Throw is a call to "@CATCH" followed by the throwing return.
#include "script/compiler/Compiler.h"
#include "script/machine/Opcodes.h"

namespace {

constexpr char kTryInDataText[] = "Try 文は Data ブロックの中では記述できません。";
constexpr char kCatchUnmatchedText[] = "Catch 文に対応する Try 文がありません。";
constexpr char kCatchNoParametersText[] = "Catch 文に引数リストが指定されていません。";
constexpr char kEndTryNoCatchText[] = "EndTry 文に対応する Catch 文がありません。";
constexpr char kEndTryNoTryText[] = "EndTry 文に対応する Try 文がありません。";
constexpr char kThrowNoArgumentsText[] = "Throw 文に引数が指定されています";

EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

}  // namespace

EErrorCode QVTCompiler::CompileTry(QVTSourceStream*) {
  if (blockKind == qvtBlockData) return TextResult(kTryInDataText);
  BlockRecord* block = OpenBlock(qvtBlockTry);
  if (block == nullptr) return ErrGeneral;
  block->anchor = int32_t(image->GetEmitPosition());
  EmitByte(opEnterScope);
  EmitInlineString(u"@TRY");
  EmitInt32(kEnterScopeHandler);
  EmitByte(0);
  block->jumpList.AddPosition(image->GetEmitPosition());
  EmitInt32(0);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileCatch(QVTSourceStream* stream) {
  if (blockKind != qvtBlockTry) return TextResult(kCatchUnmatchedText);
  BlockRecord* tryBlock = TopBlock();
  EmitByte(opJump);
  const uint32_t over = image->GetEmitPosition();
  EmitInt32(0);
  // The handler starts right after the jump over it.
  PatchJumpList(tryBlock, image->GetEmitPosition());
  tryBlock->jumpList.RemoveAll();
  tryBlock->jumpList.AddPosition(over);
  if (stream->IsNextCharIn(u"(") == 0) return TextResult(kCatchNoParametersText);

  QVTCodePositionList typeCodes;
  EWideStringArray names;
  if (const EErrorCode error = CompileParameterList(stream, &typeCodes, &names); error != ErrSuccess) return error;

  BlockRecord* block = OpenBlock(qvtBlockCatch);
  if (block == nullptr) return ErrGeneral;
  block->anchor = int32_t(image->GetEmitPosition());
  EmitByte(opEnterScope);
  EmitInlineString(u"@CATCH");
  EmitInt32(int32_t(names.GetSize()));
  EmitParameterDescriptors(block, typeCodes, names);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileEndTry(QVTSourceStream*) {
  if (blockKind != qvtBlockCatch) return TextResult(kEndTryNoCatchText);
  EmitByte(opLeaveScope);
  CloseBlock();
  if (blockKind != qvtBlockTry) return TextResult(kEndTryNoTryText);
  PatchJumpList(TopBlock(), image->GetEmitPosition());
  EmitByte(opLeaveScope);
  CloseBlock();
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileThrow(QVTSourceStream* stream) {
  if (stream->IsNextCharIn(u"(") == 0) return TextResult(kThrowNoArgumentsText);
  int32_t count = 0;
  const EErrorCode error = CompileArguments(stream, &count);
  if (error != ErrSuccess) return error;
  EmitByte(opCallInstruction);
  EmitByte(callPlain);
  EmitInt32(count);
  EmitInlineString(u"@CATCH");
  EmitByte(opReturnInstruction);
  EmitByte(kReturnThrow);
  return ErrSuccess;
}

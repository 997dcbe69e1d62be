// The compiler's side of the execution image: the module prologue and epilogue, the bytes it emits,
// jump patching, the recording of name references, and the link of the finished module into the
// target image.

#include "script/compiler/Compiler.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Opcodes.h"

namespace {

// One row maps an inclusive range of block kinds to the message for a block of that kind left
// open, so neighbouring kinds can share a text.
struct UnclosedBlockText {
  int32_t lowKind;
  int32_t highKind;
  const char* text;
};

// The first matching row wins. The If row spans every kind from qvtBlockIf to qvtBlockElse, so
// renumbering those kinds changes which blocks it catches.
constexpr UnclosedBlockText kUnclosedBlockTexts[] = {
    {qvtBlockData, qvtBlockData, "Data ブロックが閉じられていません。"},
    {qvtBlockStructure, qvtBlockStructure, "Structure ブロックが閉じられていません。"},
    {qvtBlockFunction, qvtBlockFunction, "Function ブロックが閉じられていません。"},
    {qvtBlockIf, qvtBlockElse, "If ブロックが閉じられていません。"},
    {qvtBlockBegin, qvtBlockBegin, "Begin ブロックが閉じられていません。"},
    {qvtBlockFor, qvtBlockFor, "For ブロックが閉じられていません。"},
    {qvtBlockWhile, qvtBlockWhile, "While ブロックが閉じられていません。"},
    {qvtBlockRepeat, qvtBlockRepeat, "Repeat ブロックが閉じられていません。"},
};
constexpr char kUnclosedControlBlockText[] = "制御ブロックが閉じられていません。";

const char* UnclosedBlockMessage(int32_t kind) {
  for (const UnclosedBlockText& entry : kUnclosedBlockTexts)
    if (kind >= entry.lowKind && kind <= entry.highKind) return entry.text;
  // Reached by kinds that no row covers.
  return kUnclosedControlBlockText;
}

// Appends the position to the reference list when the space declares the name (its index), else to
// the name's pending entry (0); -1 when neither knows the name.
int32_t AddReference(const QVTGlobal& space, QVTPositionList* references, const QVTLinkTable& pending,
                     const char16_t* name, uint32_t position) {
  // A declared name takes priority; its pending entry is not consulted.
  const int32_t index = space.names.FindString(name);
  if (index >= 0) {
    references->AddPosition(position);
    return index;
  }
  QVTLinkElement* element = pending.Find(name, TextLength(name));
  if (element == nullptr) return -1;
  // The position list of a pending name is created on its first recorded use.
  if (element->positions == nullptr) element->ReplacePositions(new QVTPositionList);
  if (element->positions != nullptr) element->positions->AddPosition(position);
  return 0;
}

}  // namespace

void QVTCompiler::EmitByte(uint8_t value) { image->EmitByte(value); }

// The cast keeps the bit pattern, so -1 is emitted as 0xFFFFFFFF.
void QVTCompiler::EmitInt32(int32_t value) { image->EmitUInt32(uint32_t(value)); }

void QVTCompiler::EmitInlineString(const char16_t* text) {
  // A null text is emitted as an empty string, so the operand is still present in the code.
  image->EmitString(EWideString(text != nullptr ? text : u""));
}

void QVTCompiler::PatchJump(uint32_t position, uint32_t target) {
  uint8_t* field = image->codeStream.GetBufferAt(position, 4);
  if (field == nullptr) return;
  // Offsets count from the end of the 4-byte field. A field at 10 with target 30 gets 16; a
  // backward jump from 100 to 20 gives 20 - 104 = -84, which wraps to 0xFFFFFFAC.
  const uint32_t offset = target - (position + 4);
  // Stored low byte first: 0xFFFFFFAC becomes AC FF FF FF.
  for (int32_t i = 0; i < 4; ++i) field[i] = uint8_t(offset >> (8 * i));
}

EErrorCode QVTCompiler::Initialize(QVTExecutionImage* target, const char* name) {
  ResetTables();
  targetImage = target;
  moduleImage.Clear();
  // Must precede the emits below, which write through image.
  image = &moduleImage;
  EmitByte(opEnterScope);
  EmitInlineString(u"@Initialize");
  EmitInt32(0);
  macroMode.value = 0;
  fileNameValue.text = EWideString(name != nullptr ? name : "");
  errorCount = 0;
  warningCount = 0;
  macroRunCount = 0;
  // Has to follow ResetTables, which empties the name tables.
  RegisterBuiltInNames();
  return ErrSuccess;
}

EErrorCode QVTCompiler::EndCompile() {
  // The epilogue runs before the block check and the final return, so its lines still count as
  // part of the module.
  if (MacroRecord* epilogue = macros.Find(u"@epilogue")) {
    EErrorCode error = ErrNotImplemented;
    if (kExpandMacro != nullptr) {
      EWideStringArray arguments;
      error = (this->*kExpandMacro)(epilogue, &arguments, nullptr);
    }
    if (error != ErrSuccess) {
      const EErrorCode answer = OnError(GetErrorMessage(error), sourceName.GetBuffer(), line);
      // When OnError answers 0, the error is only reported and the work goes on, here and for an
      // unclosed block.
      if (answer != ErrSuccess) return answer;
    }
  }
  if (blockKind != -1) {
    const EErrorCode answer = OnError(UnclosedBlockMessage(blockKind), sourceName.GetBuffer(), line);
    if (answer != ErrSuccess) return answer;
  }
  if (targetImage == nullptr) return ErrInvalidParameter;  // never initialised

  moduleImage.EmitByte(opReturnInstruction);
  moduleImage.EmitByte(kReturnNoValue);
  moduleImage.CommitCode();

  // Read before the link adds the module, so it marks where the module's code starts in the
  // target.
  const uint32_t moduleStart = targetImage->GetEmitPosition();
  targetImage->CommitCode();
  if (const char* message = targetImage->LinkImage(&moduleImage)) return ErrorTextCode(message);
  // Recorded only after a successful link; a failed one returns above and leaves no entry.
  targetImage->moduleEntries.AddPosition(moduleStart);
  return ErrSuccess;
}

int32_t QVTCompiler::AddGlobalReference(const char16_t* name, uint32_t position) {
  return AddReference(image->globalDeclarations, &image->globalReferences, image->pendingGlobalReferences,
                      name, position);
}

int32_t QVTCompiler::AddDataReference(const char16_t* name, uint32_t position) {
  return AddReference(image->dataSpace, &image->dataReferences, image->pendingDataReferences, name, position);
}

// The marks of return addresses left by call instructions, by which a Return of no value gives the
// calling expression the Integer 0 it takes off the stack.
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Stack.h"

void QVTContext::GrowCallReturnMarks(uint32_t n) {
  if (callReturnMarks_.size() < n) callReturnMarks_.resize(n < 64 ? 64 : size_t(n) * 2);
}

bool QVTContext::ReturnsToCall(uint32_t slot, int32_t address) const {
  if (address < 0 || image == nullptr || slot >= callReturnMarks_.size()) return false;
  const CallReturnMark& mark = callReturnMarks_[slot];
  return mark.address == uint32_t(address) && mark.generation == image->GetCodeGeneration();
}

bool QVTContext::EndsCallInstruction(uint32_t address) const {
  if (image == nullptr || image->code == nullptr || address == 0 || address > image->codeSize) return false;
  // The instructions follow one another from the start of each function and each module's code:
  // read from the nearest such start below the address, they land on it exactly when an instruction
  // ends there.
  uint32_t from = 0;
  const QVTFunctionTable& functions = image->functionTable;
  for (uint32_t i = 0; i < functions.GetSize(); ++i) {
    const QVTFunctionEntry* entry = functions.GetAt(i);
    if (entry == nullptr || entry->address == nullptr) continue;
    uint32_t start = *entry->address;
    if (start < address && start > from) from = start;
  }
  const QVTPositionList& modules = image->moduleEntries;
  for (uint32_t i = 0; i < modules.GetSize(); ++i) {
    uint32_t start = modules.GetPosition(i);
    if (start < address && start > from) from = start;
  }
  uint32_t at = from, last = from;
  while (at < address) {
    QVTDecodedInstruction decoded;
    if (!QVTDecodeOperands(image->code, image->codeSize, at, &decoded) || decoded.next <= at) return false;
    last = at;
    at = decoded.next;
  }
  return at == address && image->code[last] == opCallInstruction;
}

void QVTContext::NoteLoadedCallReturns() {
  // Each open call left its return address right below the first scope of the function it entered
  // (on top of the stack when that function has opened none yet), the scope below carrying the call
  // boundary. The marks its call made are not stored: they are found again from the code, as the
  // call made them, where the address is the end of a call instruction.
  const QVTNameSpaceArray& spaces = valueStack.nameSpaces;
  const QVTElementArray& elements = valueStack.elements;
  if (image == nullptr) return;
  for (uint32_t i = 0; i < spaces.GetSize(); ++i) {
    const QVTNameSpace* space = spaces.GetAt(i);
    if (space == nullptr || (space->flags & QVTNameSpace::kCallBoundary) == 0) continue;
    const QVTNameSpace* callee = i + 1 < spaces.GetSize() ? spaces.GetAt(i + 1) : nullptr;
    int64_t slot = callee != nullptr ? int64_t(callee->base) - 1 : int64_t(elements.GetSize()) - 1;
    if (slot < 0 || slot >= int64_t(elements.GetSize())) continue;
    int32_t address = 0;
    if (!elements.IntegerAt(uint32_t(slot), &address) || address <= 0 || !EndsCallInstruction(uint32_t(address)))
      continue;
    GrowCallReturnMarks(uint32_t(slot) + 1);
    CallReturnMark& mark = callReturnMarks_[size_t(slot)];
    mark.generation = image->GetCodeGeneration();
    mark.address = uint32_t(address);
  }
}

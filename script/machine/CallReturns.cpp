// The marks of return addresses left by call instructions, by which a Return of no value gives the
// calling expression the Integer 0 it takes off the stack.
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"

void QVTContext::NoteCallReturn(uint32_t returnAddress) {
  const QVTElementArray& elements = valueStack.elements;
  const uint32_t n = elements.GetSize();
  if (n == 0 || image == nullptr) return;
  const QVTObject* top = elements.GetAt(n - 1);
  if (top == nullptr || top->header.type != qvtObjectInteger ||
      static_cast<const QVTInteger*>(top)->value != int32_t(returnAddress))
    return;
  if (callReturnMarks_.size() < n) callReturnMarks_.resize(n < 64 ? 64 : size_t(n) * 2);
  CallReturnMark& mark = callReturnMarks_[n - 1];
  mark.generation = image->GetCodeGeneration();
  mark.address = returnAddress;
}

bool QVTContext::ReturnsToCall(uint32_t slot, int32_t address) const {
  if (address < 0 || image == nullptr || slot >= callReturnMarks_.size()) return false;
  const CallReturnMark& mark = callReturnMarks_[slot];
  return mark.address == uint32_t(address) && mark.generation == image->GetCodeGeneration();
}

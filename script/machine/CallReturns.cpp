// The marks of return addresses left by call instructions, by which a Return of no value gives the
// calling expression the Integer 0 it takes off the stack.
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"

void QVTContext::GrowCallReturnMarks(uint32_t n) {
  if (callReturnMarks_.size() < n) callReturnMarks_.resize(n < 64 ? 64 : size_t(n) * 2);
}

bool QVTContext::ReturnsToCall(uint32_t slot, int32_t address) const {
  if (address < 0 || image == nullptr || slot >= callReturnMarks_.size()) return false;
  const CallReturnMark& mark = callReturnMarks_[slot];
  return mark.address == uint32_t(address) && mark.generation == image->GetCodeGeneration();
}

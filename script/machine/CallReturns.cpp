// The marks of return addresses left by call instructions, by which a Return of no value gives the
// calling expression the Integer 0 it takes off the stack.
#include <algorithm>
#include <vector>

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

void QVTContext::FindCallEnds(std::vector<uint32_t>* ends) const {
  ends->clear();
  if (image == nullptr || image->code == nullptr) return;
  // The instructions follow one another from the start of each function and each module's code: read
  // from each such start up to the next, once, the ends of the call instructions are where the calls
  // return to.
  const uint32_t size = image->codeSize;
  std::vector<uint32_t> starts{0};
  const QVTFunctionTable& functions = image->functionTable;
  for (uint32_t i = 0; i < functions.GetSize(); ++i) {
    const QVTFunctionEntry* entry = functions.GetAt(i);
    if (entry != nullptr && entry->address != nullptr && *entry->address < size) starts.push_back(*entry->address);
  }
  const QVTPositionList& modules = image->moduleEntries;
  for (uint32_t i = 0; i < modules.GetSize(); ++i)
    if (modules.GetPosition(i) < size) starts.push_back(modules.GetPosition(i));
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint32_t limit = k + 1 < starts.size() ? starts[k + 1] : size;
    QVTDecodedInstruction decoded;
    for (uint32_t at = starts[k]; at < limit; at = decoded.next) {
      if (!QVTDecodeOperands(image->code, size, at, &decoded) || decoded.next <= at) break;
      if (decoded.opcode == opCallInstruction) ends->push_back(decoded.next);
    }
  }
  std::sort(ends->begin(), ends->end());
}

void QVTContext::NoteLoadedCallReturns() {
  // Each open call left its return address right below the first scope of the function it entered
  // (on top of the stack when that function has opened none yet), the scope below carrying the call
  // boundary. The marks its call made are not stored: they are found again from the code, as the
  // call made them, where the address is the end of a call instruction.
  const QVTNameSpaceArray& spaces = valueStack.nameSpaces;
  const QVTElementArray& elements = valueStack.elements;
  if (image == nullptr) return;
  std::vector<uint32_t> ends;
  bool found = false;
  for (uint32_t i = 0; i < spaces.GetSize(); ++i) {
    const QVTNameSpace* space = spaces.GetAt(i);
    if (space == nullptr || (space->flags & QVTNameSpace::kCallBoundary) == 0) continue;
    const QVTNameSpace* callee = i + 1 < spaces.GetSize() ? spaces.GetAt(i + 1) : nullptr;
    int64_t slot = callee != nullptr ? int64_t(callee->base) - 1 : int64_t(elements.GetSize()) - 1;
    if (slot < 0 || slot >= int64_t(elements.GetSize())) continue;
    int32_t address = 0;
    if (!elements.IntegerAt(uint32_t(slot), &address) || address <= 0) continue;
    if (!found) {
      FindCallEnds(&ends);
      found = true;
    }
    if (!std::binary_search(ends.begin(), ends.end(), uint32_t(address))) continue;
    GrowCallReturnMarks(uint32_t(slot) + 1);
    CallReturnMark& mark = callReturnMarks_[size_t(slot)];
    mark.generation = image->GetCodeGeneration();
    mark.address = uint32_t(address);
  }
}

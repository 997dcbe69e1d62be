// The fifteen instructions: the run loop, which takes the fast paths first while they are on, and
// the single instruction of Step. The handlers are InstructionSet's (InstructionSet.h).
#include "script/machine/InstructionSet.h"

void QVTContext::DeleteSiteCaches(QVTSiteCaches* caches) { delete caches; }

QVTSiteCaches* QVTContext::MakeSiteCaches() {
  siteCaches_.reset(new QVTSiteCaches);
  return siteCaches_.get();
}

const char* QVTContext::RunSteps() {
  // Step's own checks, in its order, with the handler called in place: one switch over the opcode,
  // the fused forms first (while fastPaths is on), each falling back to the plain handler when it
  // does not fit.
  while (state.load(std::memory_order_relaxed) == qvtStateRunning) {
    const QVTExecutionImage* running = image;
    if (running == nullptr || instructionPointer >= running->codeSize) return Step();
    uint8_t opcode = running->code[instructionPointer];
    if (opcode >= kOpcodeCount) return Step();
    ++instructionPointer;
    InstructionSet set{*this, running->code, running->codeSize};
    operandFault_ = false;
    const char* error = nullptr;
    switch (opcode) {
      case opNewVariable: error = set.NewVariable(); break;
      case opFreeObject: error = set.FreeObject(); break;
      case opLoad:
        if (fastPaths && set.RunFusedIntegers(&error)) {
          if (error == nullptr && !operandFault_) continue;
          break;
        }
        if (fastPaths && set.RunFusedMemberCall()) continue;
        error = set.Load();
        break;
      case opStore:
        if (!fastPaths || !set.StoreAndFree(&error)) error = set.Store();
        break;
      case opEnterScope: error = set.EnterScope(); break;
      case opLeaveScope: error = set.LeaveScope(); break;
      case opJump:
        // A Jump whose offset lies within the code is only its new position.
        if (set.size - instructionPointer >= 4) {
          instructionPointer += 4 + set.CodeU32(instructionPointer);
          continue;
        }
        error = set.Jump();
        break;
      case opConditionalJump: error = set.ConditionalJump(); break;
      case opCallInstruction: error = set.CallInstruction(); break;
      case opReturnInstruction: error = set.ReturnInstruction(); break;
      case opElementReference: error = set.ElementReference(); break;
      case opIndirectElementReference: error = set.IndirectElementReference(); break;
      case opOperate: error = set.Operate(); break;
      case opUnaryOperate: error = set.UnaryOperate(); break;
      case opCompare:
        if (!fastPaths || !set.CompareAndJump(&error)) error = set.Compare();
        break;
      default: break;
    }
    if (operandFault_ || error != nullptr) {
      if (const char* unhandled = FinishStep(error)) return unhandled;
    }
  }
  return nullptr;
}

bool QVTContext::DecodeInstruction(uint32_t at, QVTDecodedInstruction* out) {
  if (image == nullptr || image->code == nullptr || at >= image->codeSize) return false;
  const uint32_t ip = instructionPointer;
  const bool fault = operandFault_;
  InstructionSet set{*this, image->code, image->codeSize, true};
  *out = QVTDecodedInstruction();
  out->opcode = image->code[at];
  out->at = at;
  instructionPointer = at + 1;
  bool decoded = set.Decode(out);
  instructionPointer = ip;
  operandFault_ = fault;
  return decoded;
}

const char* QVTContext::RunInstruction(uint8_t opcode) {
  InstructionSet set{*this, image->code, image->codeSize, true};
  return set.Dispatch(opcode);
}

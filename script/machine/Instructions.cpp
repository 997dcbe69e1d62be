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
        if (fastPaths) {
          // A member-call statement with an Integer literal (c.add(2)) begins no fused sequence: it
          // is made on the translation, or its Loads run as they are.
          if (set.MemberCallWithLiteral()) {
            if (set.RunFusedMemberCall()) continue;
          } else if (set.RunFusedIntegers(&error)) {
            if (error == nullptr && !operandFault_) continue;
            break;
          }
        }
        error = set.Load();
        break;
      case opStore:
        if (!fastPaths || !set.StoreAndFree(&error)) error = set.Store();
        break;
      case opEnterScope: error = set.EnterScope(); break;
      case opLeaveScope: error = set.LeaveScope(); break;
      case opJump:
        // A Jump whose offset lies within the code is only its new position.
        if (set.size - instructionPointer >= kJumpLength - kOpcodeWidth) {
          instructionPointer += kWordWidth + set.CodeU32(instructionPointer + kJumpOffsetPlace);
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
  if (image == nullptr || image->code == nullptr) return false;
  if (!QVTDecodeOperands(image->code, image->codeSize, at, out)) return false;
  auto resolve = [this](QVTDecodedInstruction::Text* text) {
    if (text->constant) text->constantString = ConstantString(text->index);
  };
  resolve(&out->text);
  resolve(&out->typeName);
  for (uint32_t i = 0; i < out->parameterCount; ++i) {
    resolve(&out->parameters[i].typeName);
    resolve(&out->parameters[i].name);
  }
  return true;
}

const char* QVTContext::RunInstruction(uint8_t opcode) {
  InstructionSet set{*this, image->code, image->codeSize, true};
  return set.Dispatch(opcode);
}

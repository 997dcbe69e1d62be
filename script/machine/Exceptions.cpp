// Script exceptions: the thrown values wait in the transfer array while the value stack unwinds to
// the innermost Try name space, whose handler address becomes the instruction pointer.
#include "script/machine/Context.h"

namespace {

const char kUnhandledText[] = "処理されない例外が投げられました。";

}  // namespace

QVTContext::NestedRunFloor::NestedRunFloor(QVTContext* ctx, bool nested) : ctx_(ctx), saved_(ctx->runFloor_) {
  ctx->runFloor_ = nested ? ctx->valueStack.nameSpaces.GetSize() : 0;
}

QVTContext::NestedRunFloor::~NestedRunFloor() { ctx_->runFloor_ = saved_; }

const char* QVTContext::ThrowException() {
  uint32_t n = valueStack.nameSpaces.GetSize();
  // A loaded context may hold fewer name spaces than the floor it replaced.
  uint32_t floor = runFloor_ < n ? runFloor_ : n;
  uint32_t handler = n;
  for (uint32_t i = n; i > floor; --i) {
    QVTNameSpace* space = valueStack.nameSpaces.GetAt(i - 1);
    if (space != nullptr && (space->flags & QVTNameSpace::kHandler) != 0) {
      handler = i - 1;
      break;
    }
  }
  if (handler == n) return kUnhandledText;
  while (valueStack.nameSpaces.GetSize() > handler + 1) {
    if (const char* error = valueStack.LeaveNameSpace(&scopeScratch_, this)) return error;
  }
  if (const char* error = valueStack.CutToVariables(this)) return error;
  QVTNameSpace* space = InnermostNameSpace();
  space->flags &= ~(QVTNameSpace::kHandler | QVTNameSpace::kCallBoundary);
  instructionPointer = uint32_t(space->handlerAddress);
  space->handlerAddress = 0;
  return nullptr;
}

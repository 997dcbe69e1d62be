// Script exceptions: the thrown values wait in the transfer array while the value stack unwinds to
// the innermost Try name space, whose handler address becomes the instruction pointer.
#include <cstring>

#include "script/machine/Context.h"
#include "script/machine/Reference.h"

namespace {

const char kUnhandledText[] = "処理されない例外が投げられました。";
const char kCopyFailedText[] = "演算命令でオペランドの複製に失敗しました。";

}  // namespace

QVTContext::NestedRunFloor::NestedRunFloor(QVTContext* ctx, bool nested)
    : ctx_(ctx), saved_(ctx->runFloor_), nested_(nested) {
  ctx->runFloor_ = nested ? ctx->valueStack.nameSpaces.GetSize() : 0;
  if (nested) ++ctx->nestedRuns_;
}

QVTContext::NestedRunFloor::~NestedRunFloor() {
  ctx_->runFloor_ = saved_;
  if (nested_) --ctx_->nestedRuns_;
}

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
  // A thrown Reference to an object that the unwinding deletes (a local of a frame being left, a
  // temporary of the handler's scope) travels on as a copy of that object.
  const QVTNameSpace* kept = valueStack.nameSpaces.GetAt(handler);
  uint32_t survivors = uint32_t(kept->endOfVariables != 0 ? kept->endOfVariables : kept->base);
  for (uint32_t t = 0; t < transfer.elements.GetSize(); ++t) {
    QVTObject* value = transfer.elements.GetAt(t);
    if (value == nullptr || value->header.type != qvtObjectReference) continue;
    QVTObject* target = static_cast<QVTReference*>(value)->target;
    if (target == nullptr) continue;
    if (!LiesInStackFrom(target, survivors)) continue;
    QVTObject* copy = target->Duplicate();
    if (copy == nullptr) return kCopyFailedText;
    // The old Reference goes with the replacement.
    if (!transfer.elements.SetAt(t, copy)) {
      delete copy;
      return kCopyFailedText;
    }
  }
  // The frames and blocks left give their basic values back to the pools, as returns and block
  // ends do.
  while (valueStack.nameSpaces.GetSize() > handler + 1) {
    // The scratch scope text ends holding the name of the last scope left, as it always has.
    if (valueStack.nameSpaces.GetSize() == handler + 2) {
      if (QVTNameSpace* leaving = InnermostNameSpace()) {
        // Copied into the scratch text's own buffer when it has room, as the assignment would give it.
        const QVTWideString& name = leaving->scopeName;
        uint32_t n = name.GetBuffer() != nullptr ? name.GetLength() : 0;
        char16_t* buffer = scopeScratch_.GetBuffer();
        if (buffer != nullptr && n < scopeScratch_.GetCapacity()) {
          if (n != 0) std::memcpy(buffer, name.GetBuffer(), size_t(n) * sizeof(char16_t));
          scopeScratch_.SetLength(int32_t(n));
        } else {
          scopeScratch_ = name;
        }
      }
    }
    if (const char* error = LeaveNameSpace()) return error;
  }
  QVTNameSpace* space = InnermostNameSpace();
  if (space == nullptr) return valueStack.CutToVariables(this);
  {
    int32_t end = space->endOfVariables != 0 ? space->endOfVariables : space->base;
    uint32_t cut = end > 0 ? uint32_t(end) : 0;
    QVTElementArray& elements = valueStack.elements;
    for (uint32_t i = elements.GetSize(); i > cut; --i) {
      if (QVTObject* object = elements.GetAt(i - 1)) object->DetachAllReference(this);
    }
    while (elements.GetSize() > cut) DeleteObject(elements.TakeLast());
  }
  space->flags &= ~(QVTNameSpace::kHandler | QVTNameSpace::kCallBoundary);
  instructionPointer = uint32_t(space->handlerAddress);
  space->handlerAddress = 0;
  return nullptr;
}

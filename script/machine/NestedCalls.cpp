// Calls from native code back into script code: a plug-in's Call through the machine face, String's
// Call reached from outside an instruction. While the machine runs they are nested runs, as the
// machine's own operator overloads are: the return mark sends the callee back to where the running
// code stands, and the running call's transfer array (the arguments a plug-in method holds the tables
// of) is put aside meanwhile.
#include <typeinfo>

#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"

namespace {

const char kBadEntryText[] = "不正な関数エントリです。";
const char kNoRoomText[] = "メモリが不足しています。";

// The transfer array's elements, set aside for a nested call and given back after it (whatever the
// call left there goes first).
class TransferKeeper {
 public:
  explicit TransferKeeper(QVTContext* ctx) : ctx_(ctx) {
    QVTElementArray& elements = ctx->transfer.elements;
    kept_ = elements.GetSize() == 0 || aside_.InsertArray(0, elements);
    if (kept_) elements.RemoveBetween(0, elements.GetSize());
  }
  TransferKeeper(const TransferKeeper&) = delete;
  TransferKeeper& operator=(const TransferKeeper&) = delete;
  ~TransferKeeper() {
    if (!kept_) return;
    ctx_->ClearTransfer();
    // The buffer keeps the room the elements had, so they go back without growing it.
    if (aside_.GetSize() != 0 && !ctx_->transfer.elements.InsertArray(0, aside_)) {
      for (uint32_t i = 0; i < aside_.GetSize(); ++i) ctx_->DeleteObject(static_cast<QVTObject*>(aside_.GetAt(i)));
    }
    aside_.RemoveAll();
  }
  bool Kept() const { return kept_; }

 private:
  QVTContext* ctx_;
  EPtrArray aside_;
  bool kept_ = false;
};

}  // namespace

const char* QVTContext::CallNested(uint32_t address, EPtrArray* arguments) {
  if (GetState() == qvtStateStopped) return Call(address, arguments);
  const uint32_t back = instructionPointer;
  QVTElementArray& stack = valueStack.elements;
  QVTNameSpace* innermost = valueStack.nameSpaces.Innermost();
  const uint32_t base = innermost != nullptr && innermost->base > 0 ? uint32_t(innermost->base) : 0;
  // A caller of the older protocol pushed the mark itself: the negated instruction pointer, on top.
  QVTObject* top = stack.GetSize() > base ? stack.GetAt(stack.GetSize() - 1) : nullptr;
  const bool marked = top != nullptr && back != 0 && back <= 0x7FFFFFFFu && typeid(*top) == typeid(QVTInteger) &&
                      static_cast<QVTInteger*>(top)->value == -int32_t(back);
  // A mark must read back as a negative address.
  if (!marked && (back == 0 || back > 0x7FFFFFFFu)) return kBadEntryText;
  const uint32_t spaces = valueStack.nameSpaces.GetSize();
  const uint32_t flags = innermost != nullptr ? innermost->flags : 0;
  const uint32_t height = stack.GetSize() - (marked ? 1 : 0);
  TransferKeeper keeper(this);
  if (!keeper.Kept()) return kNoRoomText;
  if (!marked) {
    if (const char* error = PushObject(NewIntegerObject(-int32_t(back)))) return error;
  }
  const char* error = Call(address, arguments);
  // A run that did not come back through its return (an error, a stop inside it) leaves its frames
  // and the mark: they go, and the running frame is as it was.
  if (error != nullptr || valueStack.nameSpaces.GetSize() > spaces) {
    while (valueStack.nameSpaces.GetSize() > spaces) {
      if (LeaveNameSpace() != nullptr) break;
    }
    while (stack.GetSize() > height) DeleteObject(stack.TakeLast());
    if (innermost != nullptr && valueStack.nameSpaces.Innermost() == innermost) innermost->flags = flags;
  }
  instructionPointer = back;
  return error;
}

const char* QVTContext::CallFunctionWith(const char16_t* name, QVTElementArray* arguments) {
  if (name == nullptr) name = u"";
  if (image != nullptr) {
    if (const uint32_t* address = image->GetFunctionAddress(name)) return CallNested(*address, arguments);
  }
  TransferKeeper keeper(this);
  if (!keeper.Kept()) return kNoRoomText;
  if (const char* error = CopyToTransfer(arguments)) return error;
  return CallFunction(name);
}

#include "script/machine/Context.h"

#include <bit>
#include <typeinfo>
#include <utility>

#include "base/ErrorCode.h"
#include "base/GlobalAllocator.h"
#include "base/RawFile.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "script/machine/Array.h"
#include "script/machine/Environment.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Object.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/WideString.h"

namespace {

const char kArgumentCountText[] = "関数の引数の数が一致しません。";
const char kIntegerArgumentText[] = "整数型引数に不正な型のオブジェクトが渡されました。";
const char kRealArgumentText[] = "実数型引数に不正な型のオブジェクトが渡されました。";
const char kStringArgumentText[] = "文字列型引数に不正な型のオブジェクトが渡されました。";
const char kPushFailedText[] = "スタックにオブジェクトを積めませんでした。";
const char kNoImageText[] = "実行イメージが設定されていません。";
const char kBadPointerText[] = "命令ポインタが不正です。";
const char kBadOpcodeText[] = "不正な命令コードです。";
const char kOperandPastEndText[] = "命令のオペランドがコードの終わりを越えています。";

constexpr uint32_t kFlagCallBoundary = 1;
constexpr uint32_t kPauseSliceMs = 100;

// The machine's storage spaces for the index paths of References.
QVTObject* LocateStorageSpace(QVTContext* ctx, int32_t kind) {
  switch (kind) {
    case qvtStorageStack: return &ctx->valueStack;
    case qvtStorageGlobal: return ctx->image != nullptr ? &ctx->image->globalSpace : nullptr;
    case qvtStorageData: return ctx->image != nullptr ? &ctx->image->dataSpace : nullptr;
    default: return nullptr;
  }
}

std::atomic<QVTFileEndTester> g_fileEndTester{nullptr};


// The argument at index with References followed; null when it is missing, null or unbound.
QVTObject* ResolvedArgument(QVTElementArray* arguments, int32_t index) {
  if (arguments == nullptr || index < 0) return nullptr;
  return ResolveReference(arguments->GetAt(uint32_t(index)));
}

// The object's own cast to the type name, when that gives an object of the type code.
QVTObject* CastToBasic(QVTObject* object, const char16_t* typeName, int32_t type) {
  QVTObject* cast = object->CastByTypeName(typeName);
  return cast != nullptr && cast->header.type == type ? cast : nullptr;
}

}  // namespace

const QVTPooledType* PooledTypeOf(int32_t type) {
  switch (type) {
    case qvtObjectReference: return &g_ReferencePooledType;
    case qvtObjectArray: return &g_ArrayPooledType;
    case qvtObjectHash: return &g_HashPooledType;
    case qvtObjectInteger: return &g_IntegerPooledType;
    case qvtObjectReal: return &g_RealPooledType;
    case qvtObjectString: return &g_StringPooledType;
    default: return nullptr;
  }
}

const char* QVTContext::VerifyArgumentCount(QVTElementArray* arguments, int32_t minimum, int32_t maximum) {
  if (maximum == 0) maximum = minimum;
  int64_t count = arguments != nullptr ? int64_t(arguments->GetSize()) : 0;
  return count < minimum || count > maximum ? kArgumentCountText : nullptr;
}

const char* QVTContext::GetIntegerArgument(int32_t* value, QVTElementArray* arguments, int32_t index,
                                           int32_t defaultValue) {
  QVTObject* object = ResolvedArgument(arguments, index);
  if (object == nullptr) {
    *value = defaultValue;
    return nullptr;
  }
  switch (object->header.type) {
    case qvtObjectInteger: *value = static_cast<QVTInteger*>(object)->value; return nullptr;
    case qvtObjectReal: *value = RealToIntegerValue(static_cast<QVTReal*>(object)->value); return nullptr;
    default: break;
  }
  QVTObject* cast = CastToBasic(object, u"Integer", qvtObjectInteger);
  if (cast == nullptr) return kIntegerArgumentText;
  *value = static_cast<QVTInteger*>(cast)->value;
  return nullptr;
}

const char* QVTContext::GetRealArgument(double* value, QVTElementArray* arguments, int32_t index,
                                        double defaultValue) {
  QVTObject* object = ResolvedArgument(arguments, index);
  if (object == nullptr) {
    *value = defaultValue;
    return nullptr;
  }
  switch (object->header.type) {
    case qvtObjectReal: *value = static_cast<QVTReal*>(object)->value; return nullptr;
    case qvtObjectInteger: *value = double(static_cast<QVTInteger*>(object)->value); return nullptr;
    default: break;
  }
  QVTObject* cast = CastToBasic(object, u"Real", qvtObjectReal);
  if (cast == nullptr) return kRealArgumentText;
  *value = static_cast<QVTReal*>(cast)->value;
  return nullptr;
}

const char* QVTContext::GetStringArgument(QVTWideString* text, QVTElementArray* arguments, int32_t index,
                                          const char16_t* defaultText) {
  QVTObject* object = ResolvedArgument(arguments, index);
  if (object == nullptr) {
    *text = QVTWideString(defaultText);
    return nullptr;
  }
  QVTObject* string =
      object->header.type == qvtObjectString ? object : CastToBasic(object, u"String", qvtObjectString);
  if (string == nullptr) return kStringArgumentText;
  *text = GetStringValueText(string);
  return nullptr;
}

QVTObject* QVTContext::GetObjectArgument(QVTElementArray* arguments, int32_t index, const char16_t* typeName) {
  QVTObject* object = ResolvedArgument(arguments, index);
  return object != nullptr ? object->CastByTypeName(typeName) : nullptr;
}

const char* QVTContext::PushFailed(QVTObject* object) {
  delete object;
  return kPushFailedText;
}

QVTObject* QVTContext::NewPoolObject(int32_t type) { return PooledTypeOf(type)->create(); }

void QVTContext::DeleteAnyObject(QVTObject* object) {
  if (object == nullptr) return;
  // A String literal lent from the site cache goes back to it as it is.
  if (object == lentLiteral_) return;
  int32_t type = object->header.type;
  bool basic = type >= qvtObjectReference && type <= qvtObjectString;
  uint32_t free = basic ? ~pools[type].mask & 0xFFu : 0;
  if (free == 0) {
    delete object;
    return;
  }
  QVTObjectPool& pool = pools[type];
  int32_t slot = std::countr_zero(free);
  pool.objects[slot] = object;
  pool.mask |= 1u << slot;
  if (object->header.referrerHead != nullptr) object->QVTObject::DetachReferrer(object);
  // A result left over from an operation must not reappear when the object is reused.
  if (object->header.replacement != nullptr) object->SetReplacement(nullptr);
  // The commonest kinds are cleared here, the rest by their pool entries.
  if (type == qvtObjectInteger) {
    static_cast<QVTInteger*>(object)->value = 0;
  } else if (type == qvtObjectReal) {
    static_cast<QVTReal*>(object)->value = 0.0;
  } else if (type != qvtObjectReference || !static_cast<QVTReference*>(object)->ClearUnowned()) {
    PooledTypeOf(type)->clear(object);
  }
}

QVTObject* QVTContext::NewIntegerObject(int32_t value) {
  // With the pool and the spares empty, what the pool's creation does, written out: a new Integer.
  if ((pools[qvtObjectInteger].mask & 0xFFu) == 0 && spares_[1].count == 0) return new QVTInteger(value);
  QVTObject* object = NewObject(qvtObjectInteger);
  if (object != nullptr) static_cast<QVTInteger*>(object)->value = value;
  return object;
}

UVO_IMPLEMENT_CLASS(QVTContext, UVOObject)

QVTContext::QVTContext() : thisName(u"this") {
  SetStorageSpaceLocator(LocateStorageSpace);
}

QVTContext::~QVTContext() {
  delete finalResult;
  finalResult = nullptr;
  for (platform::Handle* h : {&interruptEvent, &pausedEvent, &stateChangeEvent, &scriptLock}) {
    if (*h != nullptr) platform::CloseHandle(*h);
    *h = nullptr;
  }
  if (pluginFace != nullptr) GlobalFree(pluginFace);
  pluginFace = nullptr;
  for (SpareObjects& spare : spares_) {
    while (spare.count != 0) delete spare.objects[--spare.count];
  }
  while (keptStringCount_ != 0) delete keptStrings_[--keptStringCount_];
}

// Machine state --------------------------------------------------------------------------------

const char* QVTContext::Initialize(QVTExecutionImage* newImage, bool full) {
  moduleHandle = platform::GetExecutableModule();
  image = newImage;
  valueStack.Clear();
  ClearTransfer();
  instructionPointer = 0;
  state.store(qvtStateStopped, std::memory_order_release);
  errorText = "";
  thisName.text = QVTWideString(u"this");
  if (!full) return nullptr;
  if (interruptEvent == nullptr) interruptEvent = platform::CreateEvent(true, false);
  if (pausedEvent == nullptr) pausedEvent = platform::CreateEvent(true, false);
  if (stateChangeEvent == nullptr) stateChangeEvent = platform::CreateEvent(false, false);
  if (scriptLock == nullptr) scriptLock = platform::CreateMutex(false);
  AttachPlugins();
  if (image == nullptr) return nullptr;

  // Data objects of a named type are made afresh, each with its constructor.
  QVTGlobal& data = image->dataSpace;
  for (uint32_t k = 0; k < data.elements.GetSize(); ++k) {
    QVTObject* old = data.elements.GetAt(k);
    if (old == nullptr || old->header.type != qvtObjectOther || SafeCastToQVTGlobal(old) != nullptr) continue;
    uint32_t constructor = kNoConstructor;
    QVTObject* fresh = CreateObject(qvtObjectOther, old->GetTypeName(), &constructor);
    if (fresh == nullptr) continue;
    if (!data.elements.SetAt(k, fresh)) {
      delete fresh;
      continue;
    }
    if (constructor == kNoConstructor) continue;
    bool stop = false;
    const char* error = RunConstructor(constructor, fresh, &stop);
    if (stop) return error;
  }

  // The global space is rebuilt from the declarations, in order.
  QVTGlobal& globals = image->globalSpace;
  QVTGlobal& declarations = image->globalDeclarations;
  globals.RemoveAll();
  for (uint32_t k = 0; k < declarations.elements.GetSize(); ++k) {
    QVTObject* declaration = declarations.elements.GetAt(k);
    uint32_t constructor = kNoConstructor;
    QVTObject* fresh = nullptr;
    if (declaration != nullptr) {
      fresh = declaration->header.type == qvtObjectOther
                  ? CreateObject(qvtObjectOther, declaration->GetTypeName(), &constructor)
                  : declaration->Duplicate();
    }
    QVTWideString* name = declarations.names.GetName(k);
    const char16_t* units = name != nullptr ? (name->GetBuffer() != nullptr ? name->GetBuffer() : u"") : nullptr;
    if (const char* error = globals.AddVariable(units, fresh)) return error;
    if (fresh == nullptr || constructor == kNoConstructor) continue;
    bool stop = false;
    const char* error = RunConstructor(constructor, fresh, &stop);
    if (stop) return error;
  }

  for (uint32_t k = 0; k < image->moduleEntries.GetSize(); ++k) {
    uint32_t address = image->moduleEntries.GetPosition(k);
    EPtrArray none;
    const char* error = Call(address, &none);
    if (error != nullptr || GetState() != qvtStateStopped) return error;
  }
  return nullptr;
}

const char* QVTContext::RunConstructor(uint32_t address, QVTObject* object, bool* stop) {
  QVTReference self;
  self.SetTarget(object, this);
  EPtrArray arguments;
  arguments.Add(&self);
  const char* error = Call(address, &arguments);
  *stop = error != nullptr || GetState() != qvtStateStopped;
  return error;
}

void QVTContext::Reset(bool detach) {
  valueStack.Clear();
  ClearTransfer();
  instructionPointer = 0;
  state.store(qvtStateStopped, std::memory_order_release);
  errorText = "";
  if (!detach) return;
  if (image != nullptr) {
    QVTGlobal& globals = image->globalSpace;
    for (uint32_t k = 0; k < globals.elements.GetSize(); ++k) {
      if (QVTObject* object = globals.elements.GetAt(k)) object->DetachAllReference(this);
    }
    globals.RemoveAll();
  }
  if (interruptEvent != nullptr) platform::CloseHandle(interruptEvent);
  interruptEvent = nullptr;
  DetachPlugins();
}

const char* QVTContext::Call(uint32_t address, EPtrArray* arguments) {
  instructionPointer = address;
  MarkCallBoundary();
  ClearTransfer();
  if (const char* error = CopyToTransfer(arguments)) return error;
  outerCall_ = true;
  return Execute();
}

const char* QVTContext::CopyToTransfer(EPtrArray* arguments) {
  uint32_t count = arguments != nullptr ? arguments->GetSize() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    auto* argument = static_cast<QVTObject*>(arguments->GetAt(i));
    if (argument == nullptr) continue;
    QVTObject* copy;
    if (argument->header.type == qvtObjectReference) {
      auto* reference = new QVTReference;
      if (reference != nullptr) reference->SetTarget(static_cast<QVTReference*>(argument)->target, this);
      copy = reference;
    } else {
      copy = argument->Duplicate();
    }
    if (copy == nullptr || transfer.elements.Add(copy) < 0) {
      delete copy;
      return kPushFailedText;
    }
  }
  return nullptr;
}

const char* QVTContext::Execute() {
  // A run nested too deep ends as a full stack does, before it takes more of the processor stack.
  if (nestedRuns_ >= kMaxNestedRuns && GetState() == qvtStateRunning) return kStackOverflowText;
  if (pausedEvent == nullptr) pausedEvent = platform::CreateEvent(true, false);
  if (stateChangeEvent == nullptr) stateChangeEvent = platform::CreateEvent(false, false);
  platform::ResetEvent(pausedEvent);
  int32_t old = SetState(qvtStateRunning);
  NestedRunFloor floor(this, old == qvtStateRunning);
  // The machine's own Step runs many instructions per call; a derived machine's Step one at a time.
  const bool ownStep = typeid(*this) == typeid(QVTContext);
  // A call from outside may run on the function's translation as a whole; a nested run may not, since
  // its callee must come back through the return mark on the stack.
  if (std::exchange(outerCall_, false) && ownStep && old != qvtStateRunning && CallOuterTranslated()) {
    SetState(old);
    return nullptr;
  }
  for (;;) {
    if (const char* error = ownStep ? RunSteps() : Step()) {
      // A nested run hands its error to the native operation; the outer loop goes on running.
      SetState(old == qvtStateRunning ? qvtStateRunning : qvtStateStopped);
      return error;
    }
    int32_t now = state.load(std::memory_order_acquire);
    if (now == qvtStateRunning) continue;
    // A pause requested again as the last one ends (another thread's Suspend right after a Resume)
    // parks the loop again rather than ending the run.
    while (now == qvtStatePauseRequested) {
      platform::SetEvent(pausedEvent);
      while (state.load(std::memory_order_acquire) == qvtStatePauseRequested) {
        platform::WaitForSingleObject(stateChangeEvent, kPauseSliceMs);
      }
      platform::ResetEvent(pausedEvent);
      now = state.load(std::memory_order_acquire);
    }
    if (now != qvtStateRunning) {
      SetState(old);
      return nullptr;
    }
  }
}

const char* QVTContext::Step() {
  if (state.load(std::memory_order_relaxed) != qvtStateRunning) return nullptr;
  if (image == nullptr) {
    SetState(qvtStateStopped);
    return kNoImageText;
  }
  if (instructionPointer >= image->codeSize) {
    SetState(qvtStateStopped);
    return kBadPointerText;
  }
  uint8_t opcode = image->code[instructionPointer++];
  if (opcode >= 15) return kBadOpcodeText;
  operandFault_ = false;
  const char* error = RunInstruction(opcode);
  if (!operandFault_ && error == nullptr) return nullptr;
  return FinishStep(error);
}

const char* QVTContext::FinishStep(const char* error) {
  // Code that ends inside an operand cannot be trusted further: no handler is offered it.
  if (operandFault_) return kOperandPastEndText;
  if (error == nullptr) return nullptr;
  // The error becomes a script exception: an Integer 0x80000000 and the message as a String.
  ClearTransfer();
  QVTWideString message(GetErrorMessage(EErrorCode(error)), -1);
  QVTObject* code = NewIntegerObject(int32_t(0x80000000u));
  QVTObject* text = NewObject(qvtObjectString);
  if (code == nullptr || text == nullptr || transfer.elements.Add(code) < 0) {
    delete code;
    delete text;
    return error;
  }
  static_cast<QVTString*>(text)->text = message;
  if (transfer.elements.Add(text) < 0) {
    delete text;
    return error;
  }
  return ThrowException() == nullptr ? nullptr : error;
}

int32_t QVTContext::SetState(int32_t newState) {
  int32_t old = state.exchange(newState, std::memory_order_acq_rel);
  if (stateChangeEvent != nullptr) platform::SetEvent(stateChangeEvent);
  return old;
}

int32_t QVTContext::Wait(platform::Handle handle, uint32_t timeoutMs, uint32_t flags) {
  platform::Handle list[2];
  uint32_t n = 0;
  if (handle != nullptr) list[n++] = handle;
  int32_t interruptIndex = -1;
  if ((flags & 1) != 0) {
    if (interruptEvent != nullptr) {
      interruptIndex = int32_t(n);
      list[n++] = interruptEvent;
    }
  } else if (interruptEvent != nullptr) {
    platform::ResetEvent(interruptEvent);
  }
  if (n == 0) {
    platform::Sleep(timeoutMs);
    return kWaitTimeout;
  }
  uint32_t r = platform::WaitForMultipleObjects(n, list, false, timeoutMs);
  if (r == platform::WAIT_TIMEOUT) return kWaitTimeout;
  if (interruptIndex >= 0 && r == platform::WAIT_OBJECT_0 + uint32_t(interruptIndex)) {
    platform::ResetEvent(interruptEvent);
    return kWaitInterrupted;
  }
  return kWaitDone;
}

int32_t QVTContext::Interrupt() {
  if (interruptEvent != nullptr) platform::SetEvent(interruptEvent);
  return 0;
}

int32_t QVTContext::WaitForPause(uint32_t timeoutMs) {
  if (pausedEvent == nullptr) return kWaitTimeout;
  return platform::WaitForSingleObject(pausedEvent, timeoutMs) == platform::WAIT_OBJECT_0 ? 0 : kWaitTimeout;
}

int32_t QVTContext::Lock(uint32_t timeoutMs) {
  if (scriptLock == nullptr) return kWaitTimeout;
  uint32_t r = platform::WaitForSingleObject(scriptLock, timeoutMs);
  return r == platform::WAIT_OBJECT_0 || r == platform::WAIT_ABANDONED_0 ? 0 : kWaitTimeout;
}

int32_t QVTContext::Unlock() {
  if (scriptLock != nullptr) platform::ReleaseMutex(scriptLock);
  return 0;
}

int32_t QVTContext::Suspend(uint32_t timeoutMs) {
  if (GetState() == qvtStateStopped) return 1;
  if (Lock(timeoutMs) != 0) return kWaitTimeout;
  int32_t old = SetState(qvtStatePauseRequested);
  if (WaitForPause(timeoutMs) == 0) {
    suspendCount.fetch_add(1, std::memory_order_acq_rel);
    suspender.store(platform::GetCurrentThreadId(), std::memory_order_release);
    return 0;
  }
  SetState(old);
  platform::ReleaseMutex(scriptLock);
  return kWaitTimeout;
}

int32_t QVTContext::Resume() {
  // Only a thread that holds the lock of a Suspend can end it; anyone else would let the machine
  // run while the suspender still touches script objects.
  if (scriptLock == nullptr) return 0;
  if (suspender.load(std::memory_order_acquire) == platform::GetCurrentThreadId() &&
      suspendCount.load(std::memory_order_acquire) > 0) {
    // The suspender's last Resume lets the machine run before the lock goes: a Suspend of another
    // thread that takes the lock then finds the machine running and parks it again, instead of
    // having its pause overwritten by this Resume while it touches script objects.
    if (suspendCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      suspender.store(0, std::memory_order_release);
      SetState(qvtStateRunning);
    }
    platform::ReleaseMutex(scriptLock);
    return 0;
  }
  if (!platform::ReleaseMutex(scriptLock)) return 0;
  if (suspendCount.fetch_sub(1, std::memory_order_acq_rel) == 1) SetState(qvtStateRunning);
  return 0;
}

UVOFileObject* QVTContext::OpenFile(const char16_t* name, uint32_t flags) {
  EString ansi(name != nullptr ? name : u"", -1);
  if (environment != nullptr) return environment->OpenFile(ansi.GetBuffer(), flags);
  auto* file = new ERawFile;
  if (file == nullptr) return nullptr;
  if (file->Open(ansi.GetBuffer(), flags) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

const char* QVTContext::SaveExtension(PWBFile*) { return nullptr; }
const char* QVTContext::LoadExtension(PWBFile*) { return nullptr; }

// Frames -----------------------------------------------------------------------------------------

QVTNameSpace* QVTContext::InnermostNameSpace() const {
  uint32_t n = valueStack.nameSpaces.GetSize();
  return n != 0 ? valueStack.nameSpaces.GetAt(n - 1) : nullptr;
}

QVTObject* QVTContext::TopObject() {
  uint32_t count = valueStack.elements.GetSize();
  QVTNameSpace* space = InnermostNameSpace();
  uint32_t base = space != nullptr ? uint32_t(space->base) : 0;
  return count > base ? valueStack.elements.GetAt(count - 1) : nullptr;
}

void QVTContext::MarkCallBoundary() {
  if (QVTNameSpace* space = InnermostNameSpace()) space->flags |= kFlagCallBoundary;
}

namespace {

// Whether the object is of exactly the class T: the class records by address first, the full
// comparison (which compares names) only where the addresses differ.
template <typename T>
[[gnu::always_inline]] inline bool IsExactly(const QVTObject* object) {
  const std::type_info& type = typeid(*object);
  return &type == &typeid(T) || type == typeid(T);
}

// For an object nothing refers to, about to leave the stack: true when its DetachAllReference would
// do nothing more than this (an Integer, Real or String has nothing to cut; a plain Reference only
// leaves its target's referrers, which ClearUnowned does). The type code is told first, so a value of
// another type never reaches a class comparison.
[[gnu::always_inline]] inline bool LeavesWithoutDetach(QVTObject* object) {
  switch (object->header.type) {
    case qvtObjectInteger: return IsExactly<QVTInteger>(object);
    case qvtObjectReal: return IsExactly<QVTReal>(object);
    case qvtObjectString: return IsExactly<QVTString>(object);
    case qvtObjectReference:
      return IsExactly<QVTReference>(object) && static_cast<QVTReference*>(object)->ClearUnowned();
    default: return false;
  }
}

}  // namespace

void QVTContext::KeepString(uint32_t slot) {
  // An exact String that nothing refers to (LeavesWithoutDetach); its slot is emptied, which the
  // scope's leaving passes over, as the pool would have taken it.
  void** slots = valueStack.elements.GetData();
  auto* string = static_cast<QVTString*>(slots[slot]);
  const QVTObjectHeader& h = string->header;
  const QVTWideString& text = string->text;
  if (string == lentLiteral_ || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr ||
      text.GetBuffer() == nullptr || text.GetCapacity() > kKeptStringUnits)
    return;
  keptStrings_[keptStringCount_++] = string;
  slots[slot] = nullptr;
}

[[gnu::always_inline]] inline const char* QVTContext::LeaveInnermost() {
  if (valueStack.CloseEmptyNameSpace(nullptr)) return nullptr;
  QVTNameSpace* space = valueStack.nameSpaces.Innermost();
  if (space != nullptr && space->base >= 0) {
    // The scope's objects go as the stack would delete them, but the basic values back to the
    // pools: calls and blocks then make their locals and temporaries without heap traffic. What
    // nothing refers to is cut without the general call where that call would do no more
    // (LeavesWithoutDetach): a plain value has nothing to cut, and a plain Reference (a member
    // function's this, a parameter or a loop variable bound to another variable) only leaves its
    // target's referrers.
    uint32_t base = uint32_t(space->base);
    QVTElementArray& elements = valueStack.elements;
    for (uint32_t i = elements.GetSize(); i > base; --i) {
      QVTObject* object = elements.GetAt(i - 1);
      if (object == nullptr) continue;
      if (object->header.referrerHead == nullptr && LeavesWithoutDetach(object)) {
        if (object->header.type == qvtObjectString && keptStringCount_ < kKeptStrings) KeepString(i - 1);
        continue;
      }
      object->DetachAllReference(this);
    }
    while (elements.GetSize() > base) DeleteObject(elements.TakeLast());
  }
  if (valueStack.CloseTracedNameSpace()) return nullptr;
  return valueStack.LeaveNameSpace(nullptr, this);
}

const char* QVTContext::LeaveNameSpace() { return LeaveInnermost(); }

const char* QVTContext::LeaveFunctionScopes() {
  for (;;) {
    QVTNameSpace* space = valueStack.nameSpaces.Innermost();
    if (space == nullptr) return nullptr;
    if ((space->flags & kFlagCallBoundary) != 0) {
      space->flags &= ~kFlagCallBoundary;
      return nullptr;
    }
    if (const char* error = LeaveInnermost()) return error;
  }
}

bool QVTContext::IsLocalObject(const QVTObject* object) const {
  if (object == nullptr || valueStack.nameSpaces.GetSize() == 0) return false;
  // The frame reaches down to the call that entered it, through every block scope, named or not.
  uint32_t firstScope;
  int32_t frameBase;
  valueStack.FindFrame(&firstScope, &frameBase);
  return LiesInStackFrom(object, frameBase > 0 ? uint32_t(frameBase) : 0);
}

namespace {

// References, Arrays, Hashes and type-0 objects (structures among them) can hold other objects.
bool MayContain(const QVTObject* object) {
  return object->header.type >= qvtObjectOther && object->header.type <= qvtObjectHash;
}

// Whether the object lies inside the container's contents at any depth. Ownership forms a tree, so the
// walk ends; it keeps its own list of containers to visit instead of recursing.
bool ContainsObject(QVTObject* container, const QVTObject* object) {
  EPtrArray pending;
  QVTObject* next = container;
  for (;;) {
    if (next->header.type == qvtObjectReference) {
      if (QVTObject* owned = static_cast<QVTReference*>(next)->ownedObject) {
        if (owned == object) return true;
        if (pending.Add(owned) < 0) return false;
      }
    } else if (next->header.type == qvtObjectArray || next->IsKindOf("QVTArray")) {
      const QVTElementArray& elements = static_cast<QVTArray*>(next)->elements;
      // An inline value is no object and holds none.
      for (uint32_t i = 0; i < elements.GetSize(); ++i) {
        QVTObject* element = elements.ObjectAt(i);
        if (element == nullptr) continue;
        if (element == object) return true;
        if (MayContain(element) && pending.Add(element) < 0) return false;
      }
    } else if (next->header.type == qvtObjectHash || next->IsKindOf("QVTHash")) {
      const QVTHash* hash = static_cast<QVTHash*>(next);
      if (hash->defaultElement == object) return true;
      if (hash->defaultElement != nullptr && MayContain(hash->defaultElement) &&
          pending.Add(hash->defaultElement) < 0)
        return false;
      for (uint32_t i = 0; i < hash->members.GetSize(); ++i) {
        QVTTagElement* member = hash->members.GetAt(i);
        if (member == nullptr || member->object == nullptr) continue;
        if (member->object == object) return true;
        if (MayContain(member->object) && pending.Add(member->object) < 0) return false;
      }
    }
    const uint32_t left = pending.GetSize();
    if (left == 0) return false;
    next = static_cast<QVTObject*>(pending.GetAt(left - 1));
    pending.RemoveBetween(left - 1);
  }
}

}  // namespace

bool QVTContext::LiesInStackFrom(const QVTObject* object, uint32_t from) const {
  if (object == nullptr) return false;
  const uint32_t count = valueStack.elements.GetSize();
  for (uint32_t i = from; i < count; ++i) {
    if (valueStack.elements.GetAt(i) == object) return true;
  }
  // A member or element of a local (`Return c.count`) dies with it just the same.
  for (uint32_t i = from; i < count; ++i) {
    QVTObject* slot = valueStack.elements.GetAt(i);
    if (slot != nullptr && MayContain(slot) && ContainsObject(slot, object)) return true;
  }
  return false;
}

// Messages ---------------------------------------------------------------------------------------

QVTString* QVTContext::ConstantString(uint32_t index) const {
  if (image == nullptr || index >= image->constantStrings.GetSize()) return nullptr;
  return image->constantStrings.GetAt(index);
}

const char* QVTContext::ComposedError() { return reinterpret_cast<const char*>(ErrorTextCode(errorText.GetBuffer())); }

const char* QVTContext::ComposeVariableError(const EStringBase<char16_t>* name, const char* error) {
  QVTWideString empty;
  return ComposeMemberError("変数参照：", name != nullptr ? *name : empty, error);
}

const char* QVTContext::ComposeMemberError(const char* head, const EStringBase<char16_t>& name,
                                           const char* error) {
  // The message is taken first: it may itself live in errorText.
  EString message(GetErrorMessage(EErrorCode(error)));
  errorText = head;
  if (name.GetLength() != 0) errorText += EString(name.GetBuffer(), int32_t(name.GetLength()));
  errorText += EString("\n");
  errorText += message;
  return ComposedError();
}

int32_t TestObjectTruth(QVTObject* object) {
  object = ResolveReference(object);
  if (object == nullptr) return kTruthNoCondition;
  switch (object->header.type) {
    case qvtObjectInteger: return static_cast<QVTInteger*>(object)->value != 0 ? kTruthTrue : kTruthFalse;
    case qvtObjectString: return GetStringValueText(object).GetLength() != 0 ? kTruthTrue : kTruthFalse;
    case qvtObjectOther: {
      QVTFileEndTester tester = g_fileEndTester.load(std::memory_order_acquire);
      int32_t atEnd = tester != nullptr ? tester(object) : -1;
      if (atEnd < 0) return kTruthNoCondition;
      return atEnd != 0 ? kTruthTrue : kTruthFalse;
    }
    default: return kTruthNoCondition;
  }
}

void SetFileEndTester(QVTFileEndTester tester) { g_fileEndTester.store(tester, std::memory_order_release); }

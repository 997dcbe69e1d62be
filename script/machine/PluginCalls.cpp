// The machine's plug-in hooks: attaching and detaching the environment's modules, asking them for
// objects of unknown classes, and calling their plain exports by script function name. An export is
// called through libffi with the System V argument classes: Integer values as int32_t, Real values as
// double, Integer and Real variables passed by reference as pointers to their values, Strings as
// pointers to code page 932 buffers the export may rewrite; other values pass nothing.
#include <ffi.h>

#include <cstdlib>
#include <cstring>

#include "base/ErrorCode.h"
#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "platform/CodePage.h"
#include "platform/Fault.h"
#include "script/machine/Context.h"
#include "script/machine/Environment.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

void InstallStandardObjectEntries();

namespace {

// A string argument's buffer holds at least this many bytes.
constexpr uint32_t kStringBufferSize = 4097;

const char* ModuleName(const QVTEnvironment::EPluginModule* module) {
  return module->fileName.GetBuffer() != nullptr ? module->fileName.GetBuffer() : "";
}

// Attach under the guard; a module that faults there is reported and never used again.
bool AttachModule(QVTEnvironment::EPluginModule* module, QVTContext* ctx) {
  QVTPluginInterface* table = module->interface;
  QVTContextInterface* face = GetPluginInterface(ctx);
  if (platform::Guarded([&] { table->Attach(table, face); })) return true;
  TraceReport("プラグイン %s の Attach 関数呼び出し中にエラーが発生しました。このモジュールは使用されません。\n",
              ModuleName(module));
  module->faulted = 1;
  return false;
}

// Globals of a class that no module knew when the machine made them, their module having come later
// (through AddModule): made once one more module is attached.
void CreateWaitingGlobals(QVTContext* ctx) {
  QVTExecutionImage* image = ctx->image;
  if (image == nullptr) return;
  QVTGlobal& declarations = image->globalDeclarations;
  QVTGlobal& globals = image->globalSpace;
  for (uint32_t k = 0; k < declarations.elements.GetSize(); ++k) {
    QVTObject* declaration = declarations.elements.GetAt(k);
    QVTWideString* name = declarations.names.GetName(k);
    if (declaration == nullptr || declaration->header.type != qvtObjectOther || name == nullptr ||
        name->GetLength() == 0)
      continue;
    int32_t at = globals.names.FindString(name->GetBuffer());
    if (at < 0 || globals.elements.GetAt(uint32_t(at)) != nullptr) continue;
    QVTObject* fresh = ctx->CreateClassObject(qvtObjectOther, declaration->GetTypeName(), nullptr);
    if (fresh != nullptr && !globals.elements.SetAt(uint32_t(at), fresh)) delete fresh;
  }
}

int32_t AttachLoadedModule(QVTEnvironment::EPluginModule* module, QVTContext* ctx) {
  if (!AttachModule(module, ctx)) return 1;
  CreateWaitingGlobals(ctx);
  return 0;
}

void AttachAll(QVTContext* ctx) {
  QVTEnvironment* env = ctx->environment;
  if (env == nullptr) return;
  for (uint32_t i = 0; i < env->GetPluginCount(); ++i) {
    QVTEnvironment::EPluginModule* module = env->GetPlugin(i);
    if (module->interface == nullptr || module->attached != 0 || module->faulted != 0) continue;
    if (AttachModule(module, ctx)) module->attached = 1;
  }
}

void DetachAll(QVTContext* ctx) {
  QVTEnvironment* env = ctx->environment;
  if (env == nullptr) return;
  QVTContextInterface* face = GetPluginInterface(ctx);
  for (uint32_t i = 0; i < env->GetPluginCount(); ++i) {
    QVTEnvironment::EPluginModule* module = env->GetPlugin(i);
    if (module->interface == nullptr || module->attached == 0) continue;
    QVTPluginInterface* table = module->interface;
    if (!platform::Guarded([&] { table->Detach(table, face); })) {
      TraceReport("プラグイン %s の Detach 関数呼び出し中にエラーが発生しました。\n", ModuleName(module));
    }
    module->attached = 0;
  }
}

QVTObject* CreatePluginClassObject(QVTContext* ctx, const char16_t* className) {
  QVTEnvironment* env = ctx->environment;
  if (env == nullptr) return nullptr;
  QVTContextInterface* face = GetPluginInterface(ctx);
  for (uint32_t i = 0; i < env->GetPluginCount(); ++i) {
    QVTEnvironment::EPluginModule* module = env->GetPlugin(i);
    QVTPluginInterface* table = module->interface;
    if (table == nullptr || module->faulted != 0) continue;
    QVTObjectInterface* made = nullptr;
    if (!platform::Guarded([&] { made = table->CreateObject(table, face, className); })) continue;
    if (QVTObject* object = ObjectOfTable(made)) return object;
  }
  return nullptr;
}

// One marshalled argument.
union NativeValue {
  int32_t integer;
  double real;
  void* pointer;
};

// The narrow buffers of String arguments, one per transfer element index, kept for the next call on
// the thread. Each holds the capacity for the export, then a copy of the text it was given, so that
// an unchanged text needs no write-back.
struct StringBufferCache {
  struct Slot {
    char* bytes = nullptr;
    uint32_t size = 0;
  };
  Slot* slots = nullptr;
  uint32_t count = 0;

  ~StringBufferCache() {
    for (uint32_t i = 0; i < count; ++i) std::free(slots[i].bytes);
    std::free(slots);
  }
  // At least size bytes for element index i; null when the memory cannot be had.
  char* Get(uint32_t i, uint32_t size) {
    if (i >= count) {
      auto* grown = static_cast<Slot*>(std::realloc(slots, sizeof(Slot) * (i + 1)));
      if (grown == nullptr) return nullptr;
      for (uint32_t k = count; k <= i; ++k) grown[k] = Slot{};
      slots = grown;
      count = i + 1;
    }
    Slot& slot = slots[i];
    if (slot.size < size) {
      char* bytes = static_cast<char*>(std::malloc(size));
      if (bytes == nullptr) return nullptr;
      std::free(slot.bytes);
      slot.bytes = bytes;
      slot.size = size;
    }
    return slot.bytes;
  }
};
thread_local StringBufferCache t_stringBuffers;

// The memory of one export call: inline for the usual few arguments, else on the global heap.
struct NativeFrame {
  static constexpr uint32_t kInline = 12;
  // Per transfer element that is a String: the object written back, its buffer, capacity and length.
  struct StringBuffer {
    QVTString* string;
    char* bytes;
    uint32_t capacity;
    uint32_t length;
  };
  uint32_t count = 0;
  uint32_t strings = 0;
  ffi_type** types = inlineTypes;
  void** values = inlineValues;
  NativeValue* storage = inlineStorage;
  StringBuffer* buffers = inlineBuffers;
  ffi_type* inlineTypes[kInline];
  void* inlineValues[kInline];
  NativeValue inlineStorage[kInline];
  StringBuffer inlineBuffers[kInline];

  NativeFrame() = default;
  NativeFrame(const NativeFrame&) = delete;
  NativeFrame& operator=(const NativeFrame&) = delete;
  ~NativeFrame() {
    if (types == inlineTypes) return;
    GlobalFree(types);
    GlobalFree(values);
    GlobalFree(storage);
    GlobalFree(buffers);
  }
  bool Allocate(uint32_t n) {
    count = n;
    if (n <= kInline) return true;
    types = static_cast<ffi_type**>(GlobalAllocate(sizeof(ffi_type*) * n, UVO_HEAP_ZERO_FILL));
    values = static_cast<void**>(GlobalAllocate(sizeof(void*) * n, UVO_HEAP_ZERO_FILL));
    storage = static_cast<NativeValue*>(GlobalAllocate(sizeof(NativeValue) * n, UVO_HEAP_ZERO_FILL));
    buffers = static_cast<StringBuffer*>(GlobalAllocate(sizeof(StringBuffer) * n, UVO_HEAP_ZERO_FILL));
    return types != nullptr && values != nullptr && storage != nullptr && buffers != nullptr;
  }
};

const char kOutOfMemoryText[] = "メモリが不足しています。";

}  // namespace

const char* CallPluginFunction(QVTContext* ctx, void* function, const char* name) {
  QVTElementArray& elements = ctx->transfer.elements;
  NativeFrame frame;
  if (!frame.Allocate(elements.GetSize())) {
    ctx->ClearTransfer();
    return kOutOfMemoryText;
  }
  uint32_t argc = 0;
  for (uint32_t i = 0; i < elements.GetSize(); ++i) {
    QVTObject* element = elements.GetAt(i);
    QVTObject* target = ResolveReference(element);
    if (target == nullptr) continue;
    bool byReference = element->header.type == qvtObjectReference;
    NativeValue& value = frame.storage[argc];
    if (target->header.type == qvtObjectInteger) {
      auto* integer = static_cast<QVTInteger*>(target);
      if (byReference) {
        value.pointer = &integer->value;
        frame.types[argc] = &ffi_type_pointer;
      } else {
        value.integer = integer->value;
        frame.types[argc] = &ffi_type_sint32;
      }
    } else if (target->header.type == qvtObjectReal) {
      auto* real = static_cast<QVTReal*>(target);
      if (byReference) {
        value.pointer = &real->value;
        frame.types[argc] = &ffi_type_pointer;
      } else {
        value.real = real->value;
        frame.types[argc] = &ffi_type_double;
      }
    } else if (target->header.type == qvtObjectString) {
      auto* string = static_cast<QVTString*>(target);
      const char16_t* units = string->text.GetBuffer();
      uint32_t count = units != nullptr ? string->text.GetLength() : 0;
      uint64_t length = count != 0 ? platform::WideToAnsi(units, count, nullptr, 0) : 0;
      uint64_t capacity = length + 1 > kStringBufferSize ? length + 1 : kStringBufferSize;
      // The buffer for the export, then the text as given.
      char* buffer = capacity + length + 1 <= UINT32_MAX ? t_stringBuffers.Get(i, uint32_t(capacity + length + 1))
                                                         : nullptr;
      if (buffer == nullptr) {
        ctx->ClearTransfer();
        return kOutOfMemoryText;
      }
      if (length != 0) platform::WideToAnsi(units, count, buffer, size_t(length));
      buffer[length] = 0;
      buffer[capacity - 1] = 0;
      if (length != 0) std::memcpy(buffer + capacity, buffer, size_t(length));
      buffer[capacity + length] = 0;
      frame.buffers[frame.strings++] = {string, buffer, uint32_t(capacity), uint32_t(length)};
      value.pointer = buffer;
      frame.types[argc] = &ffi_type_pointer;
    } else {
      continue;
    }
    frame.values[argc] = &frame.storage[argc];
    ++argc;
  }

  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, argc, &ffi_type_sint32, frame.types) != FFI_OK) {
    ctx->ClearTransfer();
    return kOutOfMemoryText;
  }
  ffi_arg result = 0;
  bool completed = platform::Guarded([&] { ffi_call(&cif, FFI_FN(function), &result, frame.values); });
  if (!completed) {
    ctx->ClearTransfer();
    ctx->errorText = "プラグイン関数 '";
    ctx->errorText += EString(name != nullptr ? name : "");
    ctx->errorText += EString("' の呼び出し中にエラーが発生しました。");
    return reinterpret_cast<const char*>(ErrorTextCode(ctx->errorText.GetBuffer()));
  }
  for (uint32_t k = 0; k < frame.strings; ++k) {
    NativeFrame::StringBuffer& b = frame.buffers[k];
    // The text up to its first zero byte; the buffer's last byte is never taken.
    b.bytes[b.capacity - 1] = 0;
    bool unchanged = std::memcmp(b.bytes, b.bytes + b.capacity, size_t(b.length) + 1) == 0;
    if (!unchanged) b.string->text = b.bytes;
  }
  ctx->ClearTransfer();
  return ctx->PushObject(ctx->NewIntegerObject(int32_t(uint32_t(result))));
}

namespace {

const char* CallExport(QVTContext* ctx, const char16_t* name, bool* found) {
  *found = false;
  QVTEnvironment* env = ctx->environment;
  if (env == nullptr) return nullptr;
  EString ansi(name, -1);
  const char* text = ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "";
  void* function = env->FindPluginFunction(text);
  if (function == nullptr) return nullptr;
  *found = true;
  return CallPluginFunction(ctx, function, text);
}

const QVTPluginHooks kPluginHooks = {AttachAll, DetachAll, CreatePluginClassObject, CallExport};

}  // namespace

void InstallPluginLayer() {
  InstallStandardObjectEntries();
  SetPluginHooks(&kPluginHooks);
  QVTEnvironment::SetPluginAttachHook(AttachLoadedModule);
}

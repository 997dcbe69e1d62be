// Calls by name and object creation: member calls of CallInstruction, plain calls resolved through
// the image, the system functions, the executable's own exports and the plug-ins, and objects made by
// type code, type name or class name.
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "base/ErrorCode.h"
#include "platform/Module.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Reference.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoRoomText[] = "スタックにオブジェクトを積めませんでした。";

std::atomic<const QVTPluginHooks*> g_pluginHooks{nullptr};
std::atomic<const QVTSystemFunction*> g_systemFunctions{nullptr};
std::atomic<uint32_t> g_systemFunctionCount{0};

// The script classes of the runtime in the order they are tried; constructors arrive at start.
struct ScriptClassEntry {
  const char16_t* name;
  std::atomic<QVTClassConstructor> constructor;
};
ScriptClassEntry g_scriptClasses[] = {
    {u"Resource", nullptr},      {u"Sprite", nullptr},        {u"ModelJoint", nullptr},
    {u"PolygonModel", nullptr},  {u"ResourceManager", nullptr}, {u"ToneFilter", nullptr},
    {u"MessageSprite", nullptr}, {u"SuperSprite", nullptr},   {u"MovieSprite", nullptr},
    {u"File", nullptr},          {u"Window", nullptr},        {u"InputFilter", nullptr},
    {u"RenderSprite", nullptr},
};

// The executable's "qvt_CreateExtendedObject", kept once found.
using ExtendedObjectMaker = QVTObject* (*)(QVTContext* ctx, const char16_t* className);
std::atomic<ExtendedObjectMaker> g_extendedObjectMaker{nullptr};
// An executable export "qvt_" + name.
using ExportedFunction = const char* (*)(QVTContext* ctx, QVTElementArray* arguments);

bool SameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// ASCII letters compared without case; every other unit exactly.
bool SameTextNoCase(const char16_t* a, const char16_t* b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  while (*a != 0 && lower(*a) == lower(*b)) ++a, ++b;
  return lower(*a) == lower(*b);
}

}  // namespace

bool RegisterScriptClass(const char16_t* className, QVTClassConstructor constructor) {
  for (ScriptClassEntry& entry : g_scriptClasses) {
    if (SameText(entry.name, className)) {
      entry.constructor.store(constructor, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void SetPluginHooks(const QVTPluginHooks* hooks) { g_pluginHooks.store(hooks, std::memory_order_release); }

void SetSystemFunctionTable(const QVTSystemFunction* handlers, uint32_t count) {
  g_systemFunctionCount.store(0, std::memory_order_release);
  g_systemFunctions.store(handlers, std::memory_order_release);
  g_systemFunctionCount.store(handlers != nullptr ? count : 0, std::memory_order_release);
}

void QVTContext::AttachPlugins() {
  const QVTPluginHooks* hooks = g_pluginHooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->attachAll != nullptr) hooks->attachAll(this);
}

void QVTContext::DetachPlugins() {
  const QVTPluginHooks* hooks = g_pluginHooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->detachAll != nullptr) hooks->detachAll(this);
}

QVTObject* QVTContext::FindThis() {
  int32_t index = 0;
  // The name's units searched directly: the same walk and answer as the String key gives.
  const QVTWideString& name = thisName.text;
  uint32_t n = name.GetBuffer() != nullptr ? name.GetLength() : 0;
  bool direct = n != 0 && thisName.header.type == qvtObjectString;
  for (uint32_t i = 0; direct && i < n; ++i) direct = name.GetBuffer()[i] != 0;
  const char* error = direct ? valueStack.FindVariable(&index, name.GetBuffer(), n)
                             : valueStack.GetElementIndex(&index, &thisName);
  if (error != nullptr) return nullptr;
  return ResolveReference(valueStack.GetElement(index));
}

QVTObject* QVTContext::FindThisAt(uint32_t site) {
  // Only the plain name "this" goes through the site cache; anything else as FindThis finds it.
  const QVTWideString& name = thisName.text;
  const char16_t* units = name.GetBuffer();
  if (thisName.header.type != qvtObjectString || units == nullptr || name.GetLength() != 4 || units[0] != u't' ||
      units[1] != u'h' || units[2] != u'i' || units[3] != u's')
    return FindThis();
  int32_t index = 0;
  // The high bit keeps these sites apart from the stack loads' own, which are code positions.
  if (valueStack.FindVariableAt(site | 0x80000000u, &index, units, 4) != nullptr) return nullptr;
  return ResolveReference(valueStack.GetElement(index));
}

// Member calls ------------------------------------------------------------------------------------

const char* QVTContext::CallByKind(uint8_t kind, const char16_t* name) {
  QVTObject* target = nullptr;
  if (kind == 2) {
    target = transfer.elements.GetSize() != 0 ? transfer.elements.GetAt(0) : nullptr;
    if (target == nullptr) {
      errorText = "メンバ関数 ";
      errorText += EString(name, -1);
      errorText += EString(" の呼び出しで、this オブジェクトが不正です。");
      return ComposedError();
    }
  } else if (kind == 5) {
    target = FindThis();
    if (target == nullptr) return CallFunction(name);
    QVTObject* self = MakeReference(target);
    if (self == nullptr || !transfer.elements.InsertAt(0, self)) {
      delete self;
      return kNoRoomText;
    }
  } else {
    return CallFunction(name);
  }
  int32_t index = -1;
  if (target->GetMemberFunctionIndex(this, &index, name) != nullptr) {
    if (kind == 5) {
      QVTObject* self = transfer.elements.GetAt(0);
      transfer.elements.RemoveBetween(0);
      DeleteObject(self);
      return CallFunction(name);
    }
    QVTObject* named = ResolveReference(target);
    errorText = static_cast<const char16_t*>(named != nullptr ? named->GetTypeName() : u"<unknow>");
    errorText += EString("::");
    errorText += EString(name, -1);
    errorText += EString(" 関数が見つかりません。");
    return ComposedError();
  }
  // The type name for a failure message, taken now: a method that calls a function by name (String's
  // Call) may see the transfer array, and the target with it, emptied.
  QVTObject* named = ResolveReference(target);
  const char16_t* typeName = named != nullptr ? named->GetTypeName() : u"<unknow>";
  bool basicType = named == nullptr || (named->header.type >= qvtObjectReference && named->header.type <= qvtObjectString);
  uint32_t before = instructionPointer;
  const char* error = target->CallMemberFunction(this, index, &transfer.elements);
  if (error != nullptr) {
    bool alive = false;
    for (uint32_t i = 0; i < transfer.elements.GetSize() && !alive; ++i) alive = transfer.elements.GetAt(i) == target;
    // The basic types name themselves by literals, which outlive the object.
    if (!alive && !basicType) typeName = u"<unknow>";
    error = MemberCallError(typeName, name, error);
  }
  // A native method is done with its arguments; a script method takes them in its EnterScope.
  if (instructionPointer == before) ClearTransfer();
  return error;
}

const char* QVTContext::MemberCallError(const char16_t* typeName, const char16_t* name, const char* error) {
  EString message(GetErrorMessage(EErrorCode(error)));
  errorText = typeName;
  errorText += EString("::");
  errorText += EString(name, -1);
  errorText += EString(" の呼び出し\n");
  errorText += message;
  return ComposedError();
}

// Calls through the site cache -------------------------------------------------------------------

namespace {

// The opcode a function's code begins with.
constexpr uint8_t kEnterScopeOpcode = 4;
// Names put together for a look-up on the stack are at most this long.
constexpr uint32_t kShortCallName = 128;

bool HasZeroUnit(const char16_t* units, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (units[i] == 0) return true;
  return false;
}

[[gnu::always_inline]] inline bool SameUnits(const char16_t* a, const char16_t* b, uint32_t n) {
  // Names are short: four units at a time as one word, then two and one, beats a library call.
  for (; n >= 4; a += 4, b += 4, n -= 4) {
    uint64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    if (x != y) return false;
  }
  if (n >= 2) {
    uint32_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    if (x != y) return false;
    a += 2, b += 2, n -= 2;
  }
  return n == 0 || *a == *b;
}

}  // namespace

bool QVTContext::OwnCalls() {
  // Asked only while code runs, when the object is complete and typeid gives its own class.
  if (ownCalls_ < 0) ownCalls_ = typeid(*this) == typeid(QVTContext) ? 1 : 0;
  return ownCalls_ != 0;
}

QVTFunctionEntry* QVTContext::FindEntry(uint32_t site, const char16_t* prefix, uint32_t prefixLength,
                                        const char16_t* infix, uint32_t infixLength, const char16_t* name,
                                        uint32_t n) {
  uint64_t total = uint64_t(prefixLength) + infixLength + n;
  if (total > kShortCallName) return nullptr;
  const uint64_t generation = FunctionTableGeneration();
  CallSite& slot = callSites_[site % kCallSites];
  if (slot.site == site && slot.image == image && slot.generation == generation) {
    // No entry was made or deleted and no holder changed since the slot was filled: the entry is
    // alive, has its address and is the table's only one of its name.
    const QVTWideString& found = slot.entry->name;
    const char16_t* units = found.GetBuffer();
    if (units != nullptr && found.GetLength() == total && SameUnits(units, prefix, prefixLength) &&
        SameUnits(units + prefixLength, infix, infixLength) && SameUnits(units + prefixLength + infixLength, name, n))
      return slot.entry;
  }
  // Parts with a zero unit would be cut short by the general path's terminated texts.
  if (HasZeroUnit(prefix, prefixLength) || HasZeroUnit(infix, infixLength) || HasZeroUnit(name, n)) return nullptr;
  char16_t units[kShortCallName];
  if (prefixLength != 0) std::memcpy(units, prefix, size_t(prefixLength) * sizeof(char16_t));
  if (infixLength != 0) std::memcpy(units + prefixLength, infix, size_t(infixLength) * sizeof(char16_t));
  if (n != 0) std::memcpy(units + prefixLength + infixLength, name, size_t(n) * sizeof(char16_t));
  QVTFunctionEntry* entry = image->functionTable.Find(units, uint32_t(total));
  if (entry == nullptr || entry->address == nullptr) return nullptr;
  slot.site = site;
  slot.image = image;
  slot.generation = generation;
  slot.entry = entry;
  return entry;
}

bool QVTContext::NotReferenceMethod(uint32_t site, const char16_t* name, uint32_t n) {
  const QVTStrTagArray* table = g_ReferenceMethodNameTable;
  const uint64_t generation = MethodNameTablesGeneration();
  MemberNameSite& slot = memberNameSites_[site % kCallSites];
  if (slot.site == site && slot.table == table && slot.namesGeneration == generation && slot.length == n &&
      SameUnits(slot.units, name, n))
    return true;
  if (FindMethodName(table, name) >= 0) return false;
  if (n <= kMemberNameUnits) {
    slot.site = site;
    slot.table = table;
    slot.namesGeneration = generation;
    slot.length = n;
    for (uint32_t i = 0; i < n; ++i) slot.units[i] = name[i];
  }
  return true;
}

const char* QVTContext::EnterFunction(uint32_t address) {
  if (const char* error = PushObject(NewIntegerObject(int32_t(instructionPointer)))) return error;
  instructionPointer = address;
  // MarkCallBoundary.
  if (QVTNameSpace* space = valueStack.nameSpaces.Innermost()) space->flags |= QVTNameSpace::kCallBoundary;
  return nullptr;
}

bool QVTContext::EnterMember(uint32_t address, const char** error) {
  // The member index of a structure is the address, which a Reference offsets by its own methods.
  if (address > 0x7FFFFFFFu - 16 || image->code == nullptr || address >= image->codeSize ||
      image->code[address] != kEnterScopeOpcode)
    return false;
  uint32_t before = instructionPointer;
  QVTObject* back = NewIntegerObject(int32_t(before));
  if (back == nullptr) return false;
  if (const char* pushError = PushObject(back)) {
    *error = pushError;
    return true;
  }
  instructionPointer = address;
  MarkCallBoundary();
  *error = nullptr;
  if (instructionPointer == before) ClearTransfer();
  return true;
}

const char* QVTContext::CallNamed(uint32_t site, uint8_t kind, const char16_t* name, uint32_t n) {
  if (image == nullptr) return CallByKind(kind, name);
  if (kind == 2) {
    // A structure reached through a Reference, when the name is none of the Reference's own methods.
    QVTObject* first = transfer.elements.GetSize() != 0 ? transfer.elements.GetAt(0) : nullptr;
    if (first != nullptr && typeid(*first) == typeid(QVTReference)) {
      QVTObject* object = static_cast<QVTReference*>(first)->target;
      if (object != nullptr && typeid(*object) == typeid(QVTStructure)) {
        const QVTWideString& type = static_cast<QVTStructure*>(object)->typeName;
        const char16_t* typeUnits = type.GetBuffer() != nullptr ? type.GetBuffer() : u"";
        uint32_t typeLength = type.GetBuffer() != nullptr ? type.GetLength() : 0;
        // An entry vouches that the name holds no zero unit, so the table sees the same name.
        QVTFunctionEntry* entry = FindEntry(site, typeUnits, typeLength, u"::", 2, name, n);
        if (entry != nullptr && NotReferenceMethod(site, name, n)) {
          const char* error = nullptr;
          if (EnterMember(*entry->address, &error))
            return error != nullptr ? MemberCallError(typeUnits, name, error) : nullptr;
        }
      }
    }
    return CallByKind(kind, name);
  }
  if (kind == 5) {
    // FindThisAt finds nothing where no scope of the function can hold the plain name "this".
    const QVTWideString& thisText = thisName.text;
    const char16_t* thisUnits = thisText.GetBuffer();
    bool plainThis = thisName.header.type == qvtObjectString && thisUnits != nullptr && thisText.GetLength() == 4 &&
                     thisUnits[0] == u't' && thisUnits[1] == u'h' && thisUnits[2] == u'i' && thisUnits[3] == u's';
    QVTObject* target = plainThis && valueStack.FrameLacksThis() ? nullptr : FindThisAt(site);
    if (target != nullptr) {
      if (typeid(*target) != typeid(QVTStructure)) return CallByKind(kind, name);
      const QVTWideString& type = static_cast<QVTStructure*>(target)->typeName;
      const char16_t* typeUnits = type.GetBuffer() != nullptr ? type.GetBuffer() : u"";
      uint32_t typeLength = type.GetBuffer() != nullptr ? type.GetLength() : 0;
      QVTFunctionEntry* entry = FindEntry(site, typeUnits, typeLength, u"::", 2, name, n);
      uint32_t address = entry != nullptr ? *entry->address : 0;
      if (entry == nullptr || address > 0x7FFFFFFFu - 16 || image->code == nullptr || address >= image->codeSize ||
          image->code[address] != kEnterScopeOpcode)
        return CallByKind(kind, name);
      QVTObject* self = MakeReference(target);
      if (self == nullptr || !transfer.elements.InsertAt(0, self)) {
        delete self;
        return kNoRoomText;
      }
      const char* error = nullptr;
      if (!EnterMember(address, &error)) {
        // Only a pool Integer that cannot be had ends here: the general path from the member look-up.
        QVTObject* inserted = transfer.elements.GetAt(0);
        transfer.elements.RemoveBetween(0);
        DeleteObject(inserted);
        return CallByKind(kind, name);
      }
      // The failure names no type: the object that was called is not among the arguments.
      return error != nullptr ? MemberCallError(u"<unknow>", name, error) : nullptr;
    }
  }
  // A plain call, as CallFunction makes it.
  if (!OwnCallsKnown()) return CallFunction(name);
  // The site's entry when it still names the function (FindEntry's first test, for a plain name).
  const CallSite& slot = callSites_[site % kCallSites];
  if (slot.site == site && slot.image == image && slot.generation == FunctionTableGeneration()) {
    const QVTWideString& found = slot.entry->name;
    if (found.GetLength() == n && (n == 0 || SameUnits(found.GetBuffer(), name, n)))
      return EnterFunction(*slot.entry->address);
  }
  if (QVTFunctionEntry* entry = FindEntry(site, nullptr, 0, nullptr, 0, name, n)) return EnterFunction(*entry->address);
  return CallFunction(name);
}

// Plain calls ------------------------------------------------------------------------------------

const char* QVTContext::CallFunction(const char16_t* name) {
  if (name == nullptr) name = u"";
  if (image != nullptr) {
    if (const uint32_t* address = image->GetFunctionAddress(name)) return EnterFunction(*address);
  }
  uint32_t systemCount = g_systemFunctionCount.load(std::memory_order_acquire);
  const QVTSystemFunction* handlers = g_systemFunctions.load(std::memory_order_acquire);
  if (handlers != nullptr && g_SystemFunctionNameTable != nullptr) {
    int32_t index = g_SystemFunctionNameTable->FindString(name);
    if (index >= 0 && uint32_t(index) < systemCount && handlers[index] != nullptr) {
      const char* error = handlers[index](this);
      ClearTransfer();
      return error;
    }
  }
  EString ansi(name, -1);
  if (moduleHandle != nullptr) {
    EString exportName = EString("qvt_") + ansi;
    if (void* address = platform::GetProcAddress(moduleHandle, exportName.GetBuffer())) {
      const char* error = reinterpret_cast<ExportedFunction>(address)(this, &transfer.elements);
      ClearTransfer();
      return error;
    }
  }
  const QVTPluginHooks* hooks = g_pluginHooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->callExport != nullptr) {
    bool found = false;
    const char* error = hooks->callExport(this, name, &found);
    if (found) return error;
  }
  errorText = "関数 '";
  errorText += ansi;
  errorText += EString("' が見つかりません。");
  return ComposedError();
}

// Object creation --------------------------------------------------------------------------------

QVTObject* QVTContext::CreateObject(int32_t type, const char16_t* typeName, uint32_t* constructorAddress) {
  if (constructorAddress != nullptr) *constructorAddress = kNoConstructor;
  if (type == qvtObjectOther) {
    static const struct {
      const char16_t* name;
      int32_t type;
    } kBasic[] = {{u"Reference", qvtObjectReference}, {u"Integer", qvtObjectInteger},
                  {u"Real", qvtObjectReal},           {u"String", qvtObjectString},
                  {u"Array", qvtObjectArray},         {u"Hash", qvtObjectHash}};
    for (const auto& basic : kBasic) {
      if (SameTextNoCase(typeName, basic.name)) {
        type = basic.type;
        break;
      }
    }
  }
  if (type >= qvtObjectReference && type <= qvtObjectString) return NewObject(type);
  if (QVTObject* object = CreateClassObject(type, typeName, constructorAddress)) return object;
  return CreateStructure(typeName, constructorAddress);
}

QVTObject* QVTContext::CreateStructure(const char16_t* typeName, uint32_t* constructorAddress) {
  if (image == nullptr || typeName == nullptr) return nullptr;
  uint32_t n = TextLength(typeName);
  QVTWideString constructorName;
  char16_t* units = constructorName.ReserveBuffer(2 * n + 2);
  if (units == nullptr) return nullptr;
  std::memcpy(units, typeName, size_t(n) * 2);
  units[n] = u':';
  units[n + 1] = u':';
  std::memcpy(units + n + 2, typeName, size_t(n) * 2);
  constructorName.SetLength(int32_t(2 * n + 2));
  const uint32_t* address = image->GetFunctionAddress(constructorName.GetBuffer());
  if (address == nullptr) return nullptr;
  QVTObject* structure = new QVTStructure(typeName);
  if (structure != nullptr && constructorAddress != nullptr) *constructorAddress = *address;
  return structure;
}

QVTObject* QVTContext::CreateClassObject(int32_t, const char16_t* className, uint32_t*) {
  for (ScriptClassEntry& entry : g_scriptClasses) {
    if (!SameText(entry.name, className)) continue;
    QVTClassConstructor constructor = entry.constructor.load(std::memory_order_acquire);
    if (constructor != nullptr) return constructor(this);
    break;
  }
  if (moduleHandle != nullptr) {
    ExtendedObjectMaker maker = g_extendedObjectMaker.load(std::memory_order_acquire);
    if (maker == nullptr) {
      maker = reinterpret_cast<ExtendedObjectMaker>(platform::GetProcAddress(moduleHandle, "qvt_CreateExtendedObject"));
      if (maker != nullptr) g_extendedObjectMaker.store(maker, std::memory_order_release);
    }
    if (maker != nullptr) {
      if (QVTObject* object = maker(this, className)) return object;
    }
  }
  const QVTPluginHooks* hooks = g_pluginHooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->createObject != nullptr) return hooks->createObject(this, className);
  return nullptr;
}

// Calls by name and object creation: member calls of CallInstruction, plain calls resolved through
// the image, the system functions, the executable's own exports and the plug-ins, and objects made by
// type code, type name or class name.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "base/ErrorCode.h"
#include "platform/Module.h"
#include "script/machine/Context.h"
#include "script/machine/Environment.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/FunctionTier.h"
#include "script/machine/Hash.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/SiteCaches.h"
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
  // Making an object with the constructor and deleting it unused has no effect beyond the object.
  std::atomic<bool> quiet{false};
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
// The module whose export table was searched for it in vain. Modules are loaded local, so no later
// load adds a symbol to a searched table: a structure made by its name does not search it again.
std::atomic<platform::ModuleHandle> g_extendedObjectAbsentIn{nullptr};
// The executable's maker of extended objects, looked up once (null for none).
ExtendedObjectMaker ExtendedMakerOf(platform::ModuleHandle module) {
  if (module == nullptr) return nullptr;
  ExtendedObjectMaker maker = g_extendedObjectMaker.load(std::memory_order_acquire);
  if (maker == nullptr && g_extendedObjectAbsentIn.load(std::memory_order_acquire) != module) {
    maker = reinterpret_cast<ExtendedObjectMaker>(platform::GetProcAddress(module, "qvt_CreateExtendedObject"));
    if (maker != nullptr) {
      g_extendedObjectMaker.store(maker, std::memory_order_release);
    } else {
      g_extendedObjectAbsentIn.store(module, std::memory_order_release);
    }
  }
  return maker;
}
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

bool RegisterScriptClass(const char16_t* className, QVTClassConstructor constructor, bool quiet) {
  for (ScriptClassEntry& entry : g_scriptClasses) {
    if (SameText(entry.name, className)) {
      // Not quiet while the constructor changes.
      entry.quiet.store(false, std::memory_order_release);
      entry.constructor.store(constructor, std::memory_order_release);
      entry.quiet.store(quiet && constructor != nullptr, std::memory_order_release);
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

QVTSystemFunction InstalledSystemFunction(uint32_t index) {
  const uint32_t count = g_systemFunctionCount.load(std::memory_order_acquire);
  const QVTSystemFunction* handlers = g_systemFunctions.load(std::memory_order_acquire);
  return handlers != nullptr && index < count ? handlers[index] : nullptr;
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
  // The search FindVariableAt makes, with its own memory of where "this" was: the name has four
  // units, compared as one word.
  const QVTNameSpaceArray& spaces = valueStack.nameSpaces;
  const uint32_t count = spaces.GetSize();
  ThisSite& cached = thisSites_[site % kCallSites];
  if (cached.site == site && cached.depth < count) {
    uint32_t at = count - 1 - cached.depth;
    const QVTNameSpace* space = spaces.GetAt(at);
    uint32_t sorted = space != nullptr ? space->GetSortedCount() : 0;
    bool valid = cached.sortedSlot < sorted && space->GetSortedPosition(cached.sortedSlot) == cached.position &&
                 IsThisName(space->GetName(cached.position));
    // Alone of its text in the scope, so the scope's search gives this slot.
    if (valid && cached.sortedSlot > 0)
      valid = !IsThisName(space->GetName(space->GetSortedPosition(cached.sortedSlot - 1)));
    if (valid && cached.sortedSlot + 1 < sorted)
      valid = !IsThisName(space->GetName(space->GetSortedPosition(cached.sortedSlot + 1)));
    // The walk reaches the scope (no boundary between) and no scope inside it has the name.
    for (uint32_t i = at + 1; valid && i < count; ++i) {
      const QVTNameSpace* inner = spaces.GetAt(i);
      const QVTNameSpace* outer = spaces.GetAt(i - 1);
      valid = inner != nullptr && (outer->flags & QVTNameSpace::kCallBoundary) == 0 &&
              (inner->GetSortedCount() == 0 || inner->FindUnits(units, 4) < 0);
    }
    if (valid) return ResolveReference(valueStack.GetElement(int32_t(cached.position) + space->base));
  }
  // The walk of GetElementIndex, remembering where the name was found.
  for (uint32_t i = count; i > 0; --i) {
    const QVTNameSpace* space = spaces.GetAt(i - 1);
    if (space == nullptr) return nullptr;
    uint32_t sortedSlot = 0;
    int32_t position = space->FindUnits(units, 4, &sortedSlot);
    if (position >= 0) {
      cached.site = site;
      cached.depth = count - i;
      cached.position = uint32_t(position);
      cached.sortedSlot = sortedSlot;
      return ResolveReference(valueStack.GetElement(position + space->base));
    }
    const QVTNameSpace* outer = i > 1 ? spaces.GetAt(i - 2) : nullptr;
    if (outer != nullptr && (outer->flags & QVTNameSpace::kCallBoundary) != 0) break;
  }
  return nullptr;
}

// Member calls ------------------------------------------------------------------------------------

namespace {

// The type name a message shows; "<unknow>" for no object and for one that gives none (a plug-in
// object whose GetTypeName faulted or answered nothing).
const char16_t* TypeNameForMessage(QVTObject* object) {
  const char16_t* name = object != nullptr ? object->GetTypeName() : nullptr;
  return name != nullptr ? name : u"<unknow>";
}

}  // namespace

const char* QVTContext::CallByKind(uint8_t kind, const char16_t* name) {
  QVTObject* target = nullptr;
  if (kind == callMember) {
    target = transfer.elements.GetSize() != 0 ? transfer.elements.GetAt(0) : nullptr;
    if (target == nullptr) {
      errorText = "メンバ関数 ";
      errorText += EString(name, -1);
      errorText += EString(" の呼び出しで、this オブジェクトが不正です。");
      return ComposedError();
    }
  } else if (kind == callInsideMember) {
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
    if (kind == callInsideMember) {
      QVTObject* self = transfer.elements.GetAt(0);
      transfer.elements.RemoveBetween(0);
      DeleteObject(self);
      return CallFunction(name);
    }
    errorText = TypeNameForMessage(ResolveReference(target));
    errorText += EString("::");
    errorText += EString(name, -1);
    errorText += EString(" 関数が見つかりません。");
    return ComposedError();
  }
  // The type name for a failure message, taken now: a method that calls a function by name (String's
  // Call) may see the transfer array, and the target with it, emptied.
  QVTObject* named = ResolveReference(target);
  const char16_t* typeName = TypeNameForMessage(named);
  bool basicType = named == nullptr || (named->header.type >= qvtObjectReference && named->header.type <= qvtObjectString);
  // The name too: it may lie in the machine's scratch text, which script code that the method runs
  // (a plug-in calling back) fills anew.
  char16_t shortName[kMemberNameUnits + 1];
  QVTWideString longName;
  uint32_t nameLength = TextLength(name);
  if (nameLength <= kMemberNameUnits) {
    std::memcpy(shortName, name, size_t(nameLength) * sizeof(char16_t));
    shortName[nameLength] = 0;
    name = shortName;
  } else {
    longName = QVTWideString(name);
    name = longName.GetBuffer() != nullptr ? longName.GetBuffer() : u"";
  }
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
  if (instructionPointer == before) ReleaseTransfer();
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
  slot.untranslated = 0;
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
  // NewIntegerObject, written out: this runs for every plain call.
  QVTObject* back = NewObject(qvtObjectInteger);
  if (back != nullptr) static_cast<QVTInteger*>(back)->value = int32_t(instructionPointer);
  if (const char* error = PushObject(back)) return error;
  instructionPointer = address;
  // MarkCallBoundary.
  if (QVTNameSpace* space = valueStack.nameSpaces.Innermost()) space->flags |= QVTNameSpace::kCallBoundary;
  return nullptr;
}

bool QVTContext::EnterMember(uint32_t address, const char** error) {
  // The member index of a structure is the address, which a Reference offsets by its own methods.
  if (address > 0x7FFFFFFFu - 16 || image->code == nullptr || address >= image->codeSize ||
      image->code[address] != opEnterScope)
    return false;
  uint32_t before = instructionPointer;
  // NewIntegerObject and MarkCallBoundary, written out: this runs for every member call.
  QVTObject* back = NewObject(qvtObjectInteger);
  if (back == nullptr) return false;
  static_cast<QVTInteger*>(back)->value = int32_t(before);
  if (const char* pushError = PushObject(back)) {
    *error = pushError;
    return true;
  }
  instructionPointer = address;
  if (QVTNameSpace* space = valueStack.nameSpaces.Innermost()) space->flags |= QVTNameSpace::kCallBoundary;
  *error = nullptr;
  if (instructionPointer == before) ClearTransfer();
  return true;
}

const char* QVTContext::CallNamed(uint32_t site, uint8_t kind, const char16_t* name, uint32_t n, bool translatable) {
  if (image == nullptr) return CallByKind(kind, name);
  if (kind == callMember) {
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
          if (const char* result = nullptr;
              translatable && CallTranslatedMember(*entry->address, static_cast<QVTStructure*>(object), &result)) {
            RememberStructureMember(site, entry, typeUnits, typeLength, name, n);
            return result;
          }
          const char* error = nullptr;
          if (EnterMember(*entry->address, &error)) {
            RememberStructureMember(site, entry, typeUnits, typeLength, name, n);
            return error != nullptr ? MemberCallError(typeUnits, name, error) : nullptr;
          }
        }
      }
    }
    const char* result = nullptr;
    if (CallAndRememberNative(site, name, n, &result)) return result;
    return CallByKind(kind, name);
  }
  if (kind == callInsideMember) {
    // FindThisAt finds nothing where no scope of the function can hold the plain name "this".
    // The four units compared as one word.
    bool plainThis = thisName.header.type == qvtObjectString && IsThisName(&thisName.text);
    QVTObject* target = plainThis && valueStack.FrameLacksThis() ? nullptr : FindThisAt(site);
    if (target != nullptr) {
      if (typeid(*target) != typeid(QVTStructure)) return CallByKind(kind, name);
      const QVTWideString& type = static_cast<QVTStructure*>(target)->typeName;
      const char16_t* typeUnits = type.GetBuffer() != nullptr ? type.GetBuffer() : u"";
      uint32_t typeLength = type.GetBuffer() != nullptr ? type.GetLength() : 0;
      QVTFunctionEntry* entry = FindEntry(site, typeUnits, typeLength, u"::", 2, name, n);
      uint32_t address = entry != nullptr ? *entry->address : 0;
      if (entry == nullptr || address > 0x7FFFFFFFu - 16 || image->code == nullptr || address >= image->codeSize ||
          image->code[address] != opEnterScope)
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
  const char* result = nullptr;
  if (CallRememberedPlain(site, name, n, translatable, &result)) return result;
  // (A system function remembered so has no image function of its name: FindEntry finds none.)
  if (CallRememberedSystem(site, name, n, &result)) return result;
  CallSite& slot = callSites_[site % kCallSites];
  if (QVTFunctionEntry* entry = FindEntry(site, nullptr, 0, nullptr, 0, name, n)) {
    // FindEntry has filled the site's slot with the entry.
    if (translatable && slot.entry == entry && CallTranslated(&slot, &result)) return result;
    return EnterFunction(*entry->address);
  }
  return CallFunctionAt(site, name, n);
}

bool QVTContext::CallRememberedSystem(uint32_t site, const char16_t* name, uint32_t n, const char** result) {
  if (image == nullptr || n > QVTSiteCaches::kSystemNameUnits) return false;
  const QVTSiteCaches::SystemCall& slot = SiteCaches()->SystemCallAt(site);
  if (slot.site != site || slot.image != image || slot.functionGeneration != FunctionTableGeneration() ||
      slot.names != g_SystemFunctionNameTable || slot.namesGeneration != MethodNameTablesGeneration() ||
      slot.length != n || (n != 0 && std::memcmp(slot.name, name, size_t(n) * sizeof(char16_t)) != 0))
    return false;
  const uint32_t systemCount = g_systemFunctionCount.load(std::memory_order_acquire);
  const QVTSystemFunction* handlers = g_systemFunctions.load(std::memory_order_acquire);
  if (handlers == nullptr || slot.index >= systemCount || handlers[slot.index] == nullptr) return false;
  *result = handlers[slot.index](this);
  ClearTransfer();
  return true;
}

const char* QVTContext::CallFunctionAt(uint32_t site, const char16_t* name, uint32_t n) {
  // The general call, unless the name is a system function's alone (no image function of the name,
  // and none of the units beyond the name's end) that a later call can be vouched for.
  if (image == nullptr || n > QVTSiteCaches::kSystemNameUnits || HasZeroUnit(name, n) ||
      image->GetFunctionAddress(name) != nullptr)
    return CallFunction(name);
  const uint32_t systemCount = g_systemFunctionCount.load(std::memory_order_acquire);
  const QVTSystemFunction* handlers = g_systemFunctions.load(std::memory_order_acquire);
  const QVTStrTagArray* names = g_SystemFunctionNameTable;
  const int32_t index = handlers != nullptr && names != nullptr ? names->FindString(name) : -1;
  if (index < 0 || uint32_t(index) >= systemCount || handlers[index] == nullptr) return CallFunction(name);
  QVTSiteCaches::SystemCall& slot = SiteCaches()->SystemCallAt(site);
  slot.site = site;
  slot.index = uint32_t(index);
  slot.image = image;
  slot.functionGeneration = FunctionTableGeneration();
  slot.names = names;
  slot.namesGeneration = MethodNameTablesGeneration();
  slot.length = n;
  if (n != 0) std::memcpy(slot.name, name, size_t(n) * sizeof(char16_t));
  const char* error = handlers[index](this);
  ClearTransfer();
  return error;
}

QVTContext::CallSite* QVTContext::RememberedPlainSite(uint32_t site, const char16_t* name, uint32_t n) {
  // The site's entry when it still names the function (FindEntry's first test, for a plain name).
  CallSite& slot = callSites_[site % kCallSites];
  if (slot.site != site || slot.image != image || image == nullptr || slot.generation != FunctionTableGeneration())
    return nullptr;
  const QVTWideString& found = slot.entry->name;
  if (found.GetLength() != n || (n != 0 && !SameUnits(found.GetBuffer(), name, n))) return nullptr;
  return &slot;
}

bool QVTContext::CallRememberedPlain(uint32_t site, const char16_t* name, uint32_t n, bool translatable,
                                     const char** result) {
  // The call of an image function found so may run on the function's translation.
  CallSite* slot = RememberedPlainSite(site, name, n);
  if (slot == nullptr) return false;
  if (!translatable || !CallTranslated(slot, result)) *result = EnterFunction(*slot->entry->address);
  return true;
}

bool QVTContext::TriesTranslation(const CallSite& slot) {
  return slot.untranslated != image->GetCodeGeneration() && TranslationsApply();
}

// Calls on translations -----------------------------------------------------------------------------

void QVTContext::DeleteFunctionTier(QVTFunctionTier* tier) { delete tier; }

QVTFunctionTier* QVTContext::MakeTier() {
  functionTier_.reset(new QVTFunctionTier(this));
  return functionTier_.get();
}

bool QVTContext::IsTranslatedFunction(uint32_t address) { return image != nullptr && Tier()->TranslationOf(address) != 0; }

uint64_t QVTContext::TranslatedRunCount() const {
  return functionTier_ != nullptr ? functionTier_->CompletedRuns() : 0;
}

bool QVTContext::CallTranslated(CallSite* slot, const char** result) {
  const uint64_t code = image->GetCodeGeneration();
  if (slot->untranslated == code || !TranslationsApply()) return false;
  bool untranslated = false;
  if (Tier()->CallInteger(*slot->entry->address, result, &untranslated)) return true;
  if (untranslated) slot->untranslated = code;
  return false;
}

bool QVTContext::CallOuterTranslated() {
  if (image == nullptr || !TranslationsApply()) return false;
  int32_t value = 0;
  double realValue = 0;
  bool real = false;
  uint32_t returnedAt = 0;
  QVTObject* text = nullptr;
  if (!Tier()->CallOuter(instructionPointer, &value, &realValue, &real, &returnedAt, &text)) return false;
  // The translation has no effect but its result: without an object for it, the general path.
  QVTObject* result = text != nullptr ? text : real ? NewObject(qvtObjectReal) : NewIntegerObject(value);
  if (result == nullptr) return false;
  if (real) static_cast<QVTReal*>(result)->value = realValue;
  // What the Return at the outermost frame leaves: the arguments taken, the caller's mark of the
  // call cleared, the result final and the machine stopped after the Return.
  ReleaseTransfer();
  LeaveFunctionScopes();
  DeleteObject(finalResult);
  finalResult = result;
  instructionPointer = returnedAt;
  SetState(qvtStateStopped);
  return true;
}

bool QVTContext::CallRememberedMemberAtOnce(uint32_t site, QVTStructure* object, int32_t argument, const char** result,
                                            QVTMemberCallMemo* memo) {
  if (image == nullptr || !TranslationsApply()) return false;
  // CallRememberedMember's tests, for a first argument that is a Reference bound to the structure.
  const MemberSite& slot = memberSites_[site % kCallSites];
  if (!slot.throughReference || !RememberedStructureSite(slot, site, object)) return false;
  if (!Tier()->CallMemberOn(*slot.entry->address, object, &argument, 1, result, memo)) return false;
  if (memo != nullptr) memo->holder = slot.entry->address;
  return true;
}

bool QVTContext::CallRememberedMemberAgain(const QVTMemberCallMemo& memo, int32_t argument, const char** result) {
  // The site's memory and the structure's type are the caller's to vouch for.
  if (image == nullptr || !TranslationsApply()) return false;
  return Tier()->CallMemberAgain(memo, &argument, result);
}

bool QVTContext::CallTranslatedMember(uint32_t address, QVTStructure* object, const char** result) {
  if (!TranslationsApply()) return false;
  return Tier()->CallMember(address, object, result);
}

// Member calls remembered per site -----------------------------------------------------------------

namespace {

// The native classes whose member look-up is their own method-name table alone: the index a name
// gets there depends on nothing but the class and the tables, and their CallMemberFunction on
// nothing but the index.
bool TableMethodClass(const std::type_info& type) {
  return type == typeid(QVTArray) || type == typeid(QVTHash) || type == typeid(QVTString) ||
         type == typeid(QVTInteger) || type == typeid(QVTReal);
}

// Whether the object is exactly of the class, by the identity of its class record: a quick test
// that can only miss (a class record repeated in another module), never mistake.
bool IsExactly(const QVTObject* object, const std::type_info& type) { return &typeid(*object) == &type; }

}  // namespace

void QVTContext::ReleaseTransfer() {
  QVTElementArray& list = transfer.elements;
  uint32_t size = list.GetSize();
  if (size == 0) return;
  // Last to first, each slot emptied before its object goes, as SetSizeDeleting does.
  for (uint32_t i = size; i > 0; --i) {
    if (i - 1 >= list.GetSize()) continue;
    QVTObject* element = list.GetAt(i - 1);
    if (element == nullptr) continue;
    list.GetData()[i - 1] = nullptr;
    bool plain = element->header.referrerHead == nullptr && element->header.replacement == nullptr;
    if (plain && IsExactly(element, typeid(QVTReference))) {
      const QVTReference* r = static_cast<const QVTReference*>(element);
      plain = r->ownedObject == nullptr && r->indexPath.GetData() == nullptr;
    } else {
      plain = plain && IsExactly(element, typeid(QVTInteger));
    }
    // For these the pool's clearing is what the destructor would do; anything else is deleted.
    if (plain)
      DeleteObject(element);
    else
      delete element;
  }
  // Every slot is empty now: the count goes to 0, the buffer stays.
  list.SetSize(0);
}

const char* QVTContext::CallNativeMember(QVTObject* object, int32_t index, const char16_t* name) {
  // The classes that come here name themselves by literals, which outlive the object.
  const char16_t* typeName = object->GetTypeName();
  // The name (short here) copied for a failure message: a method that runs script code, a plug-in's
  // function called by String's Call that calls back, may fill the place it came from anew.
  char16_t saved[kMemberNameUnits + 1];
  std::memcpy(saved, name, sizeof saved);
  uint32_t before = instructionPointer;
  const char* error = object->CallMemberFunction(this, index, &transfer.elements);
  if (error != nullptr) error = MemberCallError(typeName, saved, error);
  if (instructionPointer == before) ReleaseTransfer();
  return error;
}

bool QVTContext::CallAndRememberNative(uint32_t site, const char16_t* name, uint32_t n, const char** result) {
  if (image == nullptr || n > kMemberNameUnits || HasZeroUnit(name, n)) return false;
  QVTObject* first = transfer.elements.GetSize() != 0 ? transfer.elements.GetAt(0) : nullptr;
  if (first == nullptr) return false;
  QVTObject* object = first;
  bool throughReference = typeid(*first) == typeid(QVTReference);
  if (throughReference) {
    object = static_cast<QVTReference*>(first)->target;
    // The Reference's own methods come first; one of them is the general path's to make.
    if (object == nullptr || FindMethodName(g_ReferenceMethodNameTable, name) >= 0) return false;
  }
  if (!TableMethodClass(typeid(*object))) return false;
  const uint64_t namesGeneration = MethodNameTablesGeneration();
  int32_t index = -1;
  if (object->GetMemberFunctionIndex(this, &index, name) != nullptr) return false;
  MemberSite& slot = memberSites_[site % kCallSites];
  slot.site = site;
  slot.image = image;
  slot.codeGeneration = image->GetCodeGeneration();
  slot.namesGeneration = namesGeneration;
  slot.functionGeneration = 0;
  slot.objectClass = &typeid(*object);
  slot.entry = nullptr;
  slot.index = index;
  slot.throughReference = throughReference;
  slot.arrayLength = IsExactly(object, typeid(QVTArray)) && IsArrayGetLength(index);
  slot.nameLength = n;
  std::memcpy(slot.name, name, size_t(n) * sizeof(char16_t));
  slot.name[n] = 0;
  slot.typeLength = 0;
  // Through a Reference the general path offsets the index by the Reference's own methods and
  // takes it off again on the way to the target: the target's call with the target's index.
  *result = CallNativeMember(object, index, slot.name);
  return true;
}

void QVTContext::RememberStructureMember(uint32_t site, QVTFunctionEntry* entry, const char16_t* typeUnits,
                                         uint32_t typeLength, const char16_t* name, uint32_t n) {
  // FindEntry vouched that neither part holds a zero unit.
  if (n > kMemberNameUnits || typeLength > kMemberNameUnits) return;
  MemberSite& slot = memberSites_[site % kCallSites];
  slot.site = site;
  slot.image = image;
  slot.codeGeneration = image->GetCodeGeneration();
  slot.namesGeneration = MethodNameTablesGeneration();
  slot.functionGeneration = FunctionTableGeneration();
  slot.objectClass = nullptr;
  slot.entry = entry;
  slot.index = -1;
  slot.throughReference = true;
  slot.arrayLength = false;
  slot.nameLength = n;
  std::memcpy(slot.name, name, size_t(n) * sizeof(char16_t));
  slot.name[n] = 0;
  slot.typeLength = typeLength;
  if (typeLength != 0) std::memcpy(slot.typeName, typeUnits, size_t(typeLength) * sizeof(char16_t));
}

bool QVTContext::RememberedStructureSite(const MemberSite& slot, uint32_t site, const QVTStructure* object) {
  if (slot.site != site || slot.image != image || slot.codeGeneration != image->GetCodeGeneration() ||
      slot.namesGeneration != MethodNameTablesGeneration() || slot.entry == nullptr ||
      slot.functionGeneration != FunctionTableGeneration())
    return false;
  // The same type name and function tables find the same entry.
  const QVTWideString& type = object->typeName;
  uint32_t typeLength = type.GetBuffer() != nullptr ? type.GetLength() : 0;
  return typeLength == slot.typeLength && (typeLength == 0 || SameUnits(type.GetBuffer(), slot.typeName, typeLength));
}

bool QVTContext::CallRememberedMember(uint32_t site, uint8_t kind, const char** result, bool translatable) {
  if (kind != callMember || image == nullptr) return false;
  const MemberSite& slot = memberSites_[site % kCallSites];
  if (slot.site != site || slot.image != image || slot.codeGeneration != image->GetCodeGeneration() ||
      slot.namesGeneration != MethodNameTablesGeneration())
    return false;
  QVTObject* first = transfer.elements.GetSize() != 0 ? transfer.elements.GetAt(0) : nullptr;
  if (first == nullptr) return false;
  QVTObject* object = first;
  bool throughReference = IsExactly(first, typeid(QVTReference));
  if (throughReference) {
    object = static_cast<QVTReference*>(first)->target;
    if (object == nullptr) return false;
  }
  if (throughReference != slot.throughReference) return false;
  if (slot.entry != nullptr) {
    // A structure's member function.
    if (!IsExactly(object, typeid(QVTStructure)) || !RememberedStructureSite(slot, site, static_cast<QVTStructure*>(object)))
      return false;
    const QVTWideString& type = static_cast<QVTStructure*>(object)->typeName;
    if (translatable && CallTranslatedMember(*slot.entry->address, static_cast<QVTStructure*>(object), result))
      return true;
    const char* error = nullptr;
    if (!EnterMember(*slot.entry->address, &error)) return false;
    *result = error != nullptr ? MemberCallError(type.GetBuffer() != nullptr ? type.GetBuffer() : u"", slot.name, error)
                               : nullptr;
    return true;
  }
  if (slot.objectClass == nullptr || !IsExactly(object, *slot.objectClass)) return false;
  if (slot.arrayLength && transfer.elements.GetSize() == 1) {
    // Array's GetLength with no arguments but the object: its Integer result pushed here, then the
    // arguments go as after any native method.
    QVTObject* length = NewIntegerObject(int32_t(static_cast<QVTArray*>(object)->elements.GetSize()));
    if (length != nullptr) {
      const char* error = PushObject(length);
      *result = error != nullptr ? MemberCallError(u"Array", slot.name, error) : nullptr;
      ReleaseTransfer();
      return true;
    }
  }
  *result = CallNativeMember(object, slot.index, slot.name);
  return true;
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

namespace {

// The type code of a basic type named by a declaration of a named type, or type itself.
int32_t BasicTypeOf(int32_t type, const char16_t* typeName) {
  if (type != qvtObjectOther) return type;
  static const struct {
    const char16_t* name;
    int32_t type;
  } kBasic[] = {{u"Reference", qvtObjectReference}, {u"Integer", qvtObjectInteger},
                {u"Real", qvtObjectReal},           {u"String", qvtObjectString},
                {u"Array", qvtObjectArray},         {u"Hash", qvtObjectHash}};
  for (const auto& basic : kBasic)
    if (SameTextNoCase(typeName, basic.name)) return basic.type;
  return type;
}

}  // namespace

QVTObject* QVTContext::CreateObject(int32_t type, const char16_t* typeName, uint32_t* constructorAddress) {
  if (constructorAddress != nullptr) *constructorAddress = kNoConstructor;
  if (type == qvtObjectOther) {
    QVTObject* made;
    if (MakeRememberedStructure(typeName, constructorAddress, &made)) return made;
  }
  type = BasicTypeOf(type, typeName);
  if (type >= qvtObjectReference && type <= qvtObjectString) return NewObject(type);
  if (QVTObject* object = CreateClassObject(type, typeName, constructorAddress)) return object;
  return CreateStructure(typeName, constructorAddress);
}

bool QVTContext::MakesStructureAlone(const char16_t* typeName) const {
  if (BasicTypeOf(qvtObjectOther, typeName) != qvtObjectOther) return false;
  for (ScriptClassEntry& entry : g_scriptClasses)
    if (SameText(entry.name, typeName) && entry.constructor.load(std::memory_order_acquire) != nullptr) return false;
  return NobodyElseMakesObjects();
}

bool IsStructureOnlyName(const char16_t* typeName) {
  if (BasicTypeOf(qvtObjectOther, typeName) != qvtObjectOther) return false;
  for (ScriptClassEntry& entry : g_scriptClasses)
    if (SameText(entry.name, typeName)) return false;
  return true;
}

bool QVTContext::NobodyElseMakesObjects() const {
  if (ExtendedMakerOf(moduleHandle) != nullptr) return false;
  // Plug-ins are asked for objects of the names the machine does not know: with none attached,
  // nobody answers.
  const QVTPluginHooks* hooks = g_pluginHooks.load(std::memory_order_acquire);
  return hooks == nullptr || hooks->createObject == nullptr || environment == nullptr ||
         environment->GetPluginCount() == 0;
}

bool IsQuietObjectType(int32_t type, const char16_t* typeName) {
  type = BasicTypeOf(type, typeName);
  if (type >= qvtObjectReference && type <= qvtObjectString) return true;
  if (type != qvtObjectOther) return false;
  // The script class CreateClassObject takes first.
  for (ScriptClassEntry& entry : g_scriptClasses)
    if (SameText(entry.name, typeName))
      return entry.quiet.load(std::memory_order_acquire) && entry.constructor.load(std::memory_order_acquire) != nullptr;
  return false;
}

QVTObject* QVTContext::CreateStructure(const char16_t* typeName, uint32_t* constructorAddress) {
  if (image == nullptr || typeName == nullptr) return nullptr;
  uint32_t n = TextLength(typeName);
  // "Type::Type", put together on the stack when short: every structure made looks it up.
  constexpr uint32_t kShortType = 62;
  char16_t local[2 * kShortType + 2];
  QVTWideString constructorName;
  char16_t* units = n <= kShortType ? local : constructorName.ReserveBuffer(2 * n + 2);
  if (units == nullptr) return nullptr;
  std::memcpy(units, typeName, size_t(n) * 2);
  units[n] = u':';
  units[n + 1] = u':';
  std::memcpy(units + n + 2, typeName, size_t(n) * 2);
  const uint32_t* address = image->GetFunctionAddress(units, 2 * n + 2);
  if (address == nullptr) return nullptr;
  // Found the same way for the same name while the function tables stay, unless someone else may
  // answer for it.
  if (n != 0 && n <= QVTSiteCaches::kStructureNameUnits && IsStructureOnlyName(typeName) && NobodyElseMakesObjects()) {
    if (QVTSiteCaches* caches = SiteCaches()) {
      QVTSiteCaches::StructureType& memo = caches->structureType;
      // What another type's constructor declared sizes nothing of this one's.
      if (memo.image != image || memo.length != n || std::memcmp(memo.name, typeName, size_t(n) * sizeof(char16_t)) != 0)
        memo.memberRoom = memo.recordBytes = 0;
      memo.image = image;
      memo.functionGeneration = FunctionTableGeneration();
      memo.holder = address;
      memo.length = n;
      std::memcpy(memo.name, typeName, size_t(n) * sizeof(char16_t));
    }
  }
  QVTObject* structure = QVTStructure::New(typeName, n);
  if (structure != nullptr && constructorAddress != nullptr) *constructorAddress = *address;
  if (QVTSiteCaches* caches = siteCaches_.get(); caches != nullptr && caches->structureType.holder == address)
    caches->structureType.made = structure;
  return structure;
}

bool QVTContext::MakeRememberedStructure(const char16_t* typeName, uint32_t* constructorAddress, QVTObject** made) {
  // The look-ups would find no basic type, no script class, nobody else to ask, and the same entry
  // of the constructor, whose address is read from its holder now.
  const QVTSiteCaches* caches = siteCaches_.get();
  if (caches == nullptr || image == nullptr || typeName == nullptr) return false;
  const QVTSiteCaches::StructureType& memo = caches->structureType;
  if (memo.holder == nullptr || memo.image != image || memo.functionGeneration != FunctionTableGeneration()) return false;
  // The remembered name holds no zero unit: a terminated name that matches it ends there.
  uint32_t n = 0;
  while (n < memo.length && typeName[n] == memo.name[n]) ++n;
  if (n != memo.length || typeName[n] != 0 || !NobodyElseMakesObjects()) return false;
  QVTStructure* structure = QVTStructure::NewForMembers(typeName, n, memo.memberRoom, memo.recordBytes);
  if (structure != nullptr && constructorAddress != nullptr) *constructorAddress = *memo.holder;
  siteCaches_->structureType.made = structure;
  *made = structure;
  return true;
}

const char* QVTContext::DeclareStructureMember(QVTStructure* structure, const char16_t* name, QVTObject** member) {
  const char* error = structure->DeclareMember(this, name, member);
  if (error != nullptr) return error;
  if (QVTSiteCaches* caches = siteCaches_.get(); caches != nullptr && caches->structureType.made == structure) {
    using Memo = QVTSiteCaches::StructureType;
    Memo& memo = caches->structureType;
    memo.memberRoom = std::min(std::max(memo.memberRoom, structure->members.GetSize()), Memo::kRoomMembers);
    memo.recordBytes = std::min(std::max(memo.recordBytes, structure->DeclaredRecordBytes()), Memo::kRoomBytes);
  }
  return nullptr;
}

QVTObject* QVTContext::CreateClassObject(int32_t, const char16_t* className, uint32_t*) {
  for (ScriptClassEntry& entry : g_scriptClasses) {
    if (!SameText(entry.name, className)) continue;
    QVTClassConstructor constructor = entry.constructor.load(std::memory_order_acquire);
    if (constructor != nullptr) return constructor(this);
    break;
  }
  if (ExtendedObjectMaker maker = ExtendedMakerOf(moduleHandle)) {
    if (QVTObject* object = maker(this, className)) return object;
  }
  const QVTPluginHooks* hooks = g_pluginHooks.load(std::memory_order_acquire);
  if (hooks != nullptr && hooks->createObject != nullptr) return hooks->createObject(this, className);
  return nullptr;
}

// What every script-visible class of the runtime shares besides the machine's method binding
// (script/machine/MethodBinding.h): the results its handlers push, its required-object arguments, the
// message for a method nobody knows, and the C interface block it hands to plug-ins.
//
// A handler checks its argument count first (VerifyArgumentCount, counting element 0, the object
// itself), reads its arguments through the machine's argument routines and, on success, pushes exactly
// one new result object; handlers with no useful result push the Integer 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/GlobalAllocator.h"
#include "script/machine/Context.h"
#include "script/machine/Object.h"

class QVTElementArray;

// The message of a look-up that no class of the chain answers: the type name, then the common tail.
#define QVT_UNDEFINED_MEMBER_TEXT(typeName) typeName " の定義されていないメンバ関数を呼び出そうとしています。"

// A new Integer result; null, or the machine's text when its stack cannot take it.
const char* PushIntegerResult(QVTContext* ctx, int32_t value);
// The script booleans -1 and 0.
inline const char* PushBooleanResult(QVTContext* ctx, bool value) {
  return PushIntegerResult(ctx, value ? kScriptTrue : kScriptFalse);
}
// A new String result holding count units (null units with count 0: the empty text).
const char* PushStringResult(QVTContext* ctx, const char16_t* units, uint32_t count);

// The argument at index with References followed, or null when it is missing, null or unbound: the
// handler decides which text a missing required argument gives.
QVTObject* GetResolvedArgument(QVTElementArray* arguments, int32_t index);

// The block a class hands out for its own C interface name: the owner in the word right before the
// table. Made on the global heap on the first request, kept by the object and freed by its destructor.
template <class Owner, size_t EntryCount>
struct ScriptInterfaceBlock {
  Owner* owner;
  uintptr_t table[EntryCount];
};

// The cached block, made (zero-filled, owner set) when *slot is still null; the table's address, or
// null when memory is short. The class fills the entries it publishes.
template <class Block, class Owner>
void* GetInterfaceBlock(Block** slot, Owner* owner) {
  if (*slot == nullptr) {
    void* memory = GlobalAllocate(sizeof(Block));
    if (memory == nullptr) return nullptr;
    *slot = new (memory) Block{};
    (*slot)->owner = owner;
  }
  return (*slot)->table;
}

template <class Block>
void FreeInterfaceBlock(Block** slot) {
  if (*slot == nullptr) return;
  (*slot)->~Block();
  GlobalFree(*slot);
  *slot = nullptr;
}

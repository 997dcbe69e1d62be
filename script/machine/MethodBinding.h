// How script classes publish their methods: a name list and a handler table in the same order, the
// list made into a sorted QVTStrTagArray at the runtime's start (MethodNames.h), and one of three
// numberings when a class stacks its methods on a base's:
// - own only: 0..n-1 are the own methods;
// - base first: the base keeps 0..b-1 (b = the base's whole numbering), own methods are b..b+n-1;
// - own first: own methods are 0..n-1, the base's follow as base index + n.
// In each an own name hides a base name spelled the same.
#pragma once
#include <cstdint>

#include "script/machine/StrTagArray.h"

class QVTObject;
class QVTContext;
class QVTElementArray;

// A handler: the object, the running machine and the machine's argument list (element 0 is the
// object the method was called on). It pushes exactly one result and returns null or an error text.
using ScriptMethodHandler = const char* (*)(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments);
// The member-function form, for classes whose handlers need their own part under multiple inheritance.
template <class T>
using ScriptMemberMethod = const char* (T::*)(QVTContext* ctx, QVTElementArray* arguments);

// The position of name in the class's table, -1 when absent or when the table is not built.
inline int32_t FindMethodName(const QVTStrTagArray* table, const char16_t* name) {
  return table != nullptr ? table->FindString(name) : -1;
}

// Own only: *index gets the position or -1; null when found, else undefinedText.
inline const char* LookupOwnMethod(const QVTStrTagArray* table, int32_t* index, const char16_t* name,
                                   const char* undefinedText) {
  *index = FindMethodName(table, name);
  return *index >= 0 ? nullptr : undefinedText;
}

// baseLookup(int32_t* index) runs the base class's own look-up for the same name.
template <class BaseLookup>
const char* LookupBaseFirst(const QVTStrTagArray* table, int32_t baseCount, int32_t* index, const char16_t* name,
                            const char* undefinedText, BaseLookup&& baseLookup) {
  *index = FindMethodName(table, name);
  if (*index >= 0) {
    *index += baseCount;
    return nullptr;
  }
  return baseLookup(index) == nullptr ? nullptr : undefinedText;
}

template <class BaseLookup>
const char* LookupOwnFirst(const QVTStrTagArray* table, int32_t ownCount, int32_t* index, const char16_t* name,
                           BaseLookup&& baseLookup) {
  *index = FindMethodName(table, name);
  if (*index >= 0) return nullptr;
  const char* error = baseLookup(index);
  if (error == nullptr) *index += ownCount;
  return error;
}

// Where a dispatch index goes.
struct ScriptMethodRoute {
  enum Kind { kOwn, kBase, kInvalid } kind;
  int32_t index;  // into the own handler table or the base's numbering
};

// Own only; the index is tested as an unsigned number, so a negative index is out of range.
inline ScriptMethodRoute RouteOwnMethod(int32_t index, uint32_t ownCount) {
  if (uint32_t(index) < ownCount) return {ScriptMethodRoute::kOwn, index};
  return {ScriptMethodRoute::kInvalid, index};
}

inline ScriptMethodRoute RouteBaseFirst(int32_t index, int32_t baseCount, int32_t ownCount) {
  if (index >= 0 && index < baseCount) return {ScriptMethodRoute::kBase, index};
  if (index >= baseCount && index - baseCount < ownCount) return {ScriptMethodRoute::kOwn, index - baseCount};
  return {ScriptMethodRoute::kInvalid, index};
}

inline ScriptMethodRoute RouteOwnFirst(int32_t index, int32_t ownCount) {
  if (index < 0) return {ScriptMethodRoute::kInvalid, index};
  if (index < ownCount) return {ScriptMethodRoute::kOwn, index};
  return {ScriptMethodRoute::kBase, index - ownCount};
}

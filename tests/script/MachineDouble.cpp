/*
 * Gathers objects pushed on any context in one shared list, which owns them until
 * ClearPushedObjects deletes them.
 */
#include "MachineDouble.h"

#include "script/machine/Context.h"

std::vector<QVTObject*>& PushedObjects() {
  static std::vector<QVTObject*> pushed;
  return pushed;
}

// An object deleted elsewhere must leave the list first, or it is freed twice here.
void ClearPushedObjects() {
  for (QVTObject* o : PushedObjects()) delete o;
  PushedObjects().clear();
}

const char* QVTContext::PushObject(QVTObject* object) {
  PushedObjects().push_back(object);
  return nullptr;
}

QVTObject* QVTContext::NewIntegerObject(int32_t value) { return new DoubleInteger(value); }

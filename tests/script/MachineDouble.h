// A stand-in for the machine's result stack and Integer pool, for object-model tests that run without
// the machine: QVTContext::PushObject and QVTContext::NewIntegerObject are defined in
// MachineDouble.cpp. Remove both files once the machine's own definitions are in the library.
#pragma once
#include <vector>

#include "script/machine/Object.h"

// An Integer of the double: type code 4 and its value.
class DoubleInteger : public QVTObject {
 public:
  explicit DoubleInteger(int32_t v) : value(v) { header.type = qvtObjectInteger; }
  const char16_t* GetTypeName() const override { return u"Integer"; }
  QVTObject* Duplicate() override { return new DoubleInteger(value); }
  const char* Move(QVTContext*, QVTObject*) override { return nullptr; }
  const char* UnaryOperate(QVTContext*, int32_t) override { return nullptr; }
  const char* Operate(QVTContext*, int32_t, QVTObject*) override { return nullptr; }
  const char* Compare(QVTContext*, int32_t*, int32_t, QVTObject*) override { return nullptr; }
  int32_t value;
};

// What PushObject received, owned by the test.
std::vector<QVTObject*>& PushedObjects();
void ClearPushedObjects();

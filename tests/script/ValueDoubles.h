// Test stand-ins: a bound Reference helper and a value of a basic type code with no behaviour of its
// own, for tests that need an object of some type without that type's behaviour.
#pragma once
#include "script/machine/Object.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"
#include "script/machine/WideString.h"

// A Reference bound to a target (not owned), or unbound.
class DoubleReference : public QVTReference {
 public:
  explicit DoubleReference(QVTObject* t = nullptr) {
    if (t != nullptr) SetTarget(t, nullptr);
  }
};

// A value of a basic type code with no behaviour of its own (the Array and Hash stand-ins).
class DoubleValue : public QVTObject {
 public:
  DoubleValue(int32_t type, const char16_t* typeName) : typeName_(typeName) { header.type = type; }
  const char16_t* GetTypeName() const override { return typeName_; }
  QVTObject* Duplicate() override { return new DoubleValue(header.type, typeName_); }
  const char* Move(QVTContext*, QVTObject*) override { return nullptr; }
  const char* UnaryOperate(QVTContext*, int32_t) override { return nullptr; }
  const char* Operate(QVTContext*, int32_t, QVTObject*) override { return nullptr; }
  const char* Compare(QVTContext*, int32_t*, int32_t, QVTObject*) override { return nullptr; }
  int32_t cleared = 0;  // how often the pool cleared it

 private:
  const char16_t* typeName_;
};

// The tests name the String value by its stand-in's old name.
using DoubleString = QVTString;

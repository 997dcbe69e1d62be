// QVTReal: the script's IEEE 754 double, "Real", type code 5. It takes the four arithmetic operators
// and unary minus; its methods are a small mathematical library that returns new Reals.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Object.h"

class QVTReal : public QVTObject {
  UVO_DECLARE_CLASS(QVTReal)

 public:
  explicit QVTReal(double initial = 0.0) : value(initial) { header.type = qvtObjectReal; }
  ~QVTReal() override = default;

  const char16_t* GetTypeName() const override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // The eight bytes of the double, little-endian.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // Fixed point, up to 9 decimals, trailing zeros dropped.
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_REAL_INTERFACE": entry 0 double get(table), entry 1 void set(table, double).
  void* GetInterface(const char16_t* name) override;

  double value;
};

// A text read by the text stream's real-number reader with automatic radix; 0.0 when it does not
// start with a number.
double TextToRealValue(const char16_t* units, uint32_t count);

// A Real's arithmetic for an operator known to be one of its four (divide for any other), as its
// Operate does it: the fast paths and the translation work on the values with it.
inline double RealArithmetic(double a, uint8_t op, double b) {
  switch (op) {
    case qvtOperatorAdd: return a + b;
    case qvtOperatorSubtract: return a - b;
    case qvtOperatorMultiply: return a * b;
    default: return a / b;
  }
}

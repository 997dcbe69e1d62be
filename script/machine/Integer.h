// QVTInteger: the script's signed 32-bit value, "Integer", type code 4. Arithmetic wraps modulo 2^32;
// an Integer combined with a Real hands the operation to a Real it becomes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Object.h"

class QVTInteger : public QVTObject {
  UVO_DECLARE_CLASS(QVTInteger)

 public:
  explicit QVTInteger(int32_t initial = 0) : value(initial) { header.type = qvtObjectInteger; }
  ~QVTInteger() override = default;

  const char16_t* GetTypeName() const override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // Four bytes, little-endian, two's complement.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // Decimal from -65536 to 65536, otherwise "0", upper-case hexadecimal of the unsigned value, "H".
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_INTEGER_INTERFACE": entry 0 int32_t get(table), entry 1 void set(table, int32_t).
  void* GetInterface(const char16_t* name) override;

  int32_t value;
};

// The error texts of Integer's arithmetic.
extern const char kIntegerZeroDivisionText[];
extern const char kIntegerUndefinedBinaryText[];

// The arithmetic of Operate on two Integer values (truth: whether the operand counts as true): the
// wrapped result in *result and null, or the error text with *result untouched. Inline, for the
// machine's fused forms share it.
inline const char* IntegerOperation(int32_t a, int32_t code, int32_t b, bool truth, int32_t* result) {
  uint32_t v = uint32_t(a);
  switch (code) {
    case qvtOperatorAdd: v += uint32_t(b); break;
    case qvtOperatorSubtract: v -= uint32_t(b); break;
    case qvtOperatorMultiply: v *= uint32_t(b); break;
    case qvtOperatorDivide:
    case qvtOperatorRemainder:
      if (b == 0) return kIntegerZeroDivisionText;
      // -2147483648 / -1 wraps to itself and leaves no remainder, as + - and * wrap modulo 2^32.
      if (b == -1) {
        v = code == qvtOperatorDivide ? 0u - v : 0u;
        break;
      }
      v = uint32_t(code == qvtOperatorDivide ? a / b : a % b);
      break;
    case qvtOperatorBitAnd: v &= uint32_t(b); break;
    case qvtOperatorBitOr: v |= uint32_t(b); break;
    case qvtOperatorBitXor: v ^= uint32_t(b); break;
    case qvtOperatorLogicalAnd: v = uint32_t(a != 0 && truth ? kScriptTrue : kScriptFalse); break;
    case qvtOperatorLogicalOr: v = uint32_t(a != 0 || truth ? kScriptTrue : kScriptFalse); break;
    default: return kIntegerUndefinedBinaryText;
  }
  *result = int32_t(v);
  return nullptr;
}

// The comparison of Compare on two Integer (or Real) values: the script boolean in *result, or false
// (and *result untouched) for a code that is no comparison.
template <typename Value>
inline bool ScriptComparison(Value a, int32_t code, Value b, int32_t* result) {
  bool truth;
  switch (code) {
    case qvtCompareNotEqual: truth = a != b; break;
    case qvtCompareEqual: truth = a == b; break;
    case qvtCompareLess: truth = a < b; break;
    case qvtCompareLessEqual: truth = a <= b; break;
    case qvtCompareGreater: truth = a > b; break;
    case qvtCompareGreaterEqual: truth = a >= b; break;
    default: return false;
  }
  *result = truth ? kScriptTrue : kScriptFalse;
  return true;
}

// A Real as an Integer: rounded to the nearest integer, ties to even, cut to the low 32 bits; a value
// outside the signed 64-bit range (or a NaN) gives 0.
int32_t RealToIntegerValue(double real);
// A text read as a number by the text stream's integer reader with automatic radix (a suffix letter
// such as H gives the radix), cut to 32 bits; 0 when the text does not start with a number.
int32_t TextToIntegerValue(const char16_t* units, uint32_t count);
// The leading decimal digits of a text: units up to the space are skipped anywhere, one sign may
// precede the first digit, anything else stops; modulo 2^32. No digit gives -2147483648.
int32_t LeadingDigitsValue(const char16_t* units, uint32_t count);

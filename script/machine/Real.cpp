/*
 * Holds a script value that is one double and gives it arithmetic, comparison, methods, storage
 * and a get/set table. Operands of Move, Operate and Compare go through OperandValue, which turns
 * Real, Integer and String objects into a double, so the operators need no case per type. A method
 * call is first turned from a name into an index, and that index then selects a handler in
 * kMethods. The handlers, kValueMethods and the name table share one order, so a method must be
 * added to them at the same position.
 */
#include "script/machine/Real.h"

#include <cmath>
#include <cstring>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/String.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ValueMethods.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoSourceText[] = "代入元のオブジェクトが存在しません。";
const char kUndefinedMoveText[] = "定義されていない Real 型への代入操作です。";
const char kUndefinedUnaryText[] = "定義されていない Real 型の単項演算子です。";
const char kUndefinedOperandText[] = "定義されていない Real 型への変換操作です。";
const char kUndefinedBinaryText[] = "定義されていない Real 型の演算です。";
const char kUnknownMethodText[] = "定義されていないメンバ関数を呼び出しています。";
const char kInvalidMethodText[] = "不正なメンバ関数を呼び出そうとしています。";
const char kSaveFailedText[] = "実数値の書き出しに失敗しました。";
const char kLoadFailedText[] = "実数値の読み込みに失敗しました。";
const char kNoResultText[] = "スタックにオブジェクトを積めませんでした。";

// The value of a Real, Integer or String operand; false for any other (or none).
bool OperandValue(const QVTObject* operand, double* y) {
  // A false return leaves *y untouched; Move relies on this when it passes its own value as the
  // target.
  if (operand == nullptr) return false;
  switch (operand->header.type) {
    case qvtObjectReal: *y = static_cast<const QVTReal*>(operand)->value; return true;
    case qvtObjectInteger: *y = double(static_cast<const QVTInteger*>(operand)->value); return true;
    case qvtObjectString: {
      const EStringBase<char16_t>& text = GetStringValueText(operand);
      *y = TextToRealValue(text.GetBuffer(), text.GetLength());
      return true;
    }
    default: return false;
  }
}

// Multiplies by the constant rather than returning it: a Real of 2 gives 6.28318530718.
double Pi(double x) { return x * 3.14159265359; }
double Abs(double x) { return std::fabs(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }

// The methods of one operand: exactly the Real itself.
template <double (*Function)(double)>
void ComputeOf(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  result->real = Function(self.real);
}
// One descriptor per wrapped function. The two zeros mean that no argument is taken, where kPower
// has 1, 1 for a required one and kLog 0, 1 for an optional one.
template <double (*Function)(double)>
constexpr QVTValueMethod kOf = {qvtValueReal, qvtValueReal, 0, 0, {}, {}, {}, ComputeOf<Function>, kNoResultText};

// Log: the natural logarithm, or the one to the base given.
void ComputeLog(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t given, QVTValueResult* result) {
  // The quotient changes the base: 8 with base 2 gives log(8) / log(2), about 3. The argument is
  // read only when one was given.
  result->real = given == 0 ? std::log(self.real) : std::log(self.real) / std::log(arguments[0].real);
}
void ComputePower(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  result->real = std::pow(self.real, arguments[0].real);
}
// ATan: of the value, or of the value over the argument by their signs' quadrant.
void ComputeATan(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t given, QVTValueResult* result) {
  // With an argument the signs of both numbers count: 1 over -1 gives three quarters of pi, while
  // the plain arc tangent of -1 gives minus a quarter of pi.
  result->real = given == 0 ? std::atan(self.real) : std::atan2(self.real, arguments[0].real);
}
constexpr QVTValueMethod kLog = {qvtValueReal, qvtValueReal, 0, 1, {qvtValueReal}, {}, {10.0}, ComputeLog, kNoResultText};
constexpr QVTValueMethod kPower = {qvtValueReal, qvtValueReal, 1, 1, {qvtValueReal}, {}, {1.0}, ComputePower,
                                   kNoResultText};
constexpr QVTValueMethod kATan = {qvtValueReal, qvtValueReal, 0, 1, {qvtValueReal}, {}, {0.0}, ComputeATan,
                                  kNoResultText};

// In the order of g_RealMethodNames: every one only gives a value.
const QVTValueMethod* const kValueMethods[] = {
    &kOf<Pi>,  &kOf<Abs>, &kLog,      &kPower,    &kOf<Sqrt>, &kOf<Sin>,
    &kOf<Cos>, &kOf<Tan>, &kOf<ASin>, &kOf<ACos>, &kATan,
};
const ScriptMethodHandler kMethods[] = {
    ValueMethodHandler<kOf<Pi>>,   ValueMethodHandler<kOf<Abs>>,  ValueMethodHandler<kLog>,
    ValueMethodHandler<kPower>,    ValueMethodHandler<kOf<Sqrt>>, ValueMethodHandler<kOf<Sin>>,
    ValueMethodHandler<kOf<Cos>>,  ValueMethodHandler<kOf<Tan>>,  ValueMethodHandler<kOf<ASin>>,
    ValueMethodHandler<kOf<ACos>>, ValueMethodHandler<kATan>,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// Catches an entry added to one array only. It compares counts, so two swapped entries would still
// compile.
static_assert(sizeof(kValueMethods) / sizeof(kValueMethods[0]) == kMethodCount);

double FaceGet(void* table) {
  return TypeFaceOwner<QVTReal>(table)->value;
}
void FaceSet(void* table, double value) {
  TypeFaceOwner<QVTReal>(table)->value = value;
}

QVTObject* CreatePooled() { return new QVTReal(0.0); }
// Brings a used object back to the 0.0 that CreatePooled starts with, so no earlier value shows
// through.
void ClearPooled(QVTObject* object) { static_cast<QVTReal*>(object)->value = 0.0; }

}  // namespace

const QVTPooledType g_RealPooledType = {CreatePooled, ClearPooled};

const QVTValueMethod* RealValueMethod(int32_t index) {
  // The unsigned cast lets one test cover both ends: -1 becomes 4294967295 and gives null, like an
  // index past the end.
  return uint32_t(index) < kMethodCount ? kValueMethods[index] : nullptr;
}

double TextToRealValue(const char16_t* units, uint32_t count) {
  if (units == nullptr || count == 0) return 0.0;
  // The stream takes a signed length, so a larger count is capped at the greatest int32_t instead
  // of turning negative.
  EStreamWideString stream(units, int32_t(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
  return stream.GetReal(0);
}

UVO_IMPLEMENT_CLASS(QVTReal, QVTObject)

const char16_t* QVTReal::GetTypeName() const { return u"Real"; }

QVTObject* QVTReal::Duplicate() { return new QVTReal(value); }

// Reads through a reference but deletes the object that was passed in, and only after its value is
// copied. On an error text the source is not deleted and the old value stays.
const char* QVTReal::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoSourceText;
  if (!OperandValue(from, &value)) return kUndefinedMoveText;
  ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTReal::UnaryOperate(QVTContext* ctx, int32_t code) {
  switch (code) {
    case qvtUnaryPlus: return nullptr;
    case qvtUnaryMinus: value = -value; return nullptr;
    default: return kUndefinedUnaryText;
  }
}

// The operand is widened to double first, so 7.0 divided by an Integer 2 gives 3.5. An unknown
// code returns before the deletion, leaving both the value and the operand as they were.
const char* QVTReal::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObject* from = ResolveReference(operand);
  if (from == nullptr) return kNoSourceText;
  double y;
  if (!OperandValue(from, &y)) return kUndefinedOperandText;
  switch (code) {
    case qvtOperatorAdd: value += y; break;
    case qvtOperatorSubtract: value -= y; break;
    case qvtOperatorMultiply: value *= y; break;
    case qvtOperatorDivide: value /= y; break;
    default: return kUndefinedBinaryText;
  }
  ctx->DeleteObject(operand);
  return nullptr;
}

const char* QVTReal::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  double y;
  // Unlike Operate, comparing does not delete the operand. A null one fails here with the same
  // text as an unsupported type.
  if (!OperandValue(operand, &y)) return kUndefinedOperandText;
  ScriptComparison(value, code, y, result);
  return nullptr;
}

const char* QVTReal::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_RealMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTReal::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  // Only an index routed as the type's own may reach kMethods; any other route is refused before
  // the array is read.
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

const char* QVTReal::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t bytes[8];
  // Shifting fixes the order at lowest byte first, whatever the host's own order: 1.0 is written
  // as six zero bytes, then F0, 3F. Load must mirror this.
  for (int32_t i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  return stream->Write(bytes, 8) == 8 ? nullptr : kSaveFailedText;
}

const char* QVTReal::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t bytes[8];
  // The bytes go to a local buffer, so a short read leaves the current value unchanged.
  if (stream->Read(bytes, 8) != 8) return kLoadFailedText;
  uint64_t bits = 0;
  // The widening must come before the shift, which reaches 56 bits and would overrun a 32-bit
  // integer.
  for (int32_t i = 0; i < 8; ++i) bits |= uint64_t(bytes[i]) << (8 * i);
  std::memcpy(&value, &bits, 8);
  return nullptr;
}

int32_t QVTReal::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  EString text(value, 0);
  out->Write(text.GetBuffer(), text.GetLength());
  return 0;
}

void* QVTReal::GetInterface(const char16_t* name) {
  // The name is matched without regard to case; null and other names are left to the base class.
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_REAL_INTERFACE") != 0)
    return QVTObject::GetInterface(name);
  return TypeFace(&FaceGet, &FaceSet);
}

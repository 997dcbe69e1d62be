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

// The value of a Real, Integer or String operand; false for any other (or none).
bool OperandValue(const QVTObject* operand, double* y) {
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

double X(QVTObject* self) { return static_cast<QVTReal*>(self)->value; }

// The result from the machine's pool, where the caller's drop of it goes back to.
const char* PushReal(QVTContext* ctx, double value) {
  QVTObject* result = ctx->NewObject(qvtObjectReal);
  if (result != nullptr) static_cast<QVTReal*>(result)->value = value;
  return ctx->PushObject(result);
}

// The methods of one operand: exactly the Real itself.
template <double (*Function)(double)>
const char* MethodOf(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  return PushReal(ctx, Function(X(self)));
}

double Pi(double x) { return x * 3.14159265359; }
double Abs(double x) { return std::fabs(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }

bool HasArgument(QVTElementArray* arguments) { return arguments != nullptr && arguments->GetSize() >= 2; }

const char* MethodLog(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return error;
  if (!HasArgument(arguments)) return PushReal(ctx, std::log(X(self)));
  double base;
  if (const char* error = QVTContext::GetRealArgument(&base, arguments, 1, 10.0)) return error;
  return PushReal(ctx, std::log(X(self)) / std::log(base));
}

const char* MethodPower(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return error;
  double y;
  if (const char* error = QVTContext::GetRealArgument(&y, arguments, 1, 1.0)) return error;
  return PushReal(ctx, std::pow(X(self), y));
}

const char* MethodATan(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return error;
  if (!HasArgument(arguments)) return PushReal(ctx, std::atan(X(self)));
  double y;
  if (const char* error = QVTContext::GetRealArgument(&y, arguments, 1, 0.0)) return error;
  return PushReal(ctx, std::atan2(X(self), y));
}

// In the order of g_RealMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodOf<Pi>,  MethodOf<Abs>, MethodLog,      MethodPower,    MethodOf<Sqrt>, MethodOf<Sin>,
    MethodOf<Cos>, MethodOf<Tan>, MethodOf<ASin>, MethodOf<ACos>, MethodATan,
};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

double FaceGet(void* table) {
  return TypeFaceOwner<QVTReal>(table)->value;
}
void FaceSet(void* table, double value) {
  TypeFaceOwner<QVTReal>(table)->value = value;
}

QVTObject* CreatePooled() { return new QVTReal(0.0); }
void ClearPooled(QVTObject* object) { static_cast<QVTReal*>(object)->value = 0.0; }

}  // namespace

const QVTPooledType g_RealPooledType = {CreatePooled, ClearPooled};

double TextToRealValue(const char16_t* units, uint32_t count) {
  if (units == nullptr || count == 0) return 0.0;
  EStreamWideString stream(units, int32_t(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
  return stream.GetReal(0);
}

UVO_IMPLEMENT_CLASS(QVTReal, QVTObject)

const char16_t* QVTReal::GetTypeName() const { return u"Real"; }

QVTObject* QVTReal::Duplicate() { return new QVTReal(value); }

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
  if (!OperandValue(operand, &y)) return kUndefinedOperandText;
  ScriptComparison(value, code, y, result);
  return nullptr;
}

const char* QVTReal::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_RealMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTReal::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

const char* QVTReal::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t bytes[8];
  for (int32_t i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  return stream->Write(bytes, 8) == 8 ? nullptr : kSaveFailedText;
}

const char* QVTReal::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t bytes[8];
  if (stream->Read(bytes, 8) != 8) return kLoadFailedText;
  uint64_t bits = 0;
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
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_REAL_INTERFACE") != 0)
    return QVTObject::GetInterface(name);
  return TypeFace(&FaceGet, &FaceSet);
}

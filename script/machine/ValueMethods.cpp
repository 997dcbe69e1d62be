#include "script/machine/ValueMethods.h"

#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

const QVTValueMethod* FindValueMethod(int32_t type, int32_t index) {
  switch (type) {
    case qvtObjectInteger: return IntegerValueMethod(index);
    case qvtObjectReal: return RealValueMethod(index);
    case qvtObjectString: return StringValueMethod(index);
    default: return nullptr;
  }
}

void RunValueMethod(const QVTValueMethod& method, const QVTValueOperand& self, QVTValueOperand* arguments,
                    uint32_t given, QVTValueResult* result) {
  for (uint32_t i = given; i < method.most; ++i) {
    arguments[i] = QVTValueOperand::Zero();
    arguments[i].integer = method.integerDefaults[i];
    arguments[i].real = method.realDefaults[i];
  }
  method.compute(self, arguments, given, result);
}

const char* CallValueMethod(const QVTValueMethod& method, QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, method.fewest + 1, method.most + 1)) return error;
  QVTValueOperand receiver = QVTValueOperand::Zero();
  switch (method.receiver) {
    case qvtValueInteger: receiver.integer = static_cast<QVTInteger*>(self)->value; break;
    case qvtValueReal: receiver.real = static_cast<QVTReal*>(self)->value; break;
    default: {
      QVTWideString& text = static_cast<QVTString*>(self)->text;
      receiver.units = text.GetBuffer();
      receiver.writable = text.GetBuffer();
      receiver.length = text.GetLength();
      break;
    }
  }
  // Read in their order, each as the machine reads an argument of its kind (a missing or unbound
  // one taking its default); a text is copied, as the argument may be the receiver itself.
  QVTValueOperand values[QVTValueMethod::kMaxArguments];
  for (QVTValueOperand& value : values) value = QVTValueOperand::Zero();
  QVTWideString texts[QVTValueMethod::kMaxArguments];
  // The count was checked: the receiver's slot and fewest to most arguments.
  const uint32_t given = arguments->GetSize() - 1;
  for (uint32_t i = 0; i < given; ++i) {
    const int32_t at = int32_t(i + 1);
    switch (method.arguments[i]) {
      case qvtValueInteger:
        if (const char* error = QVTContext::GetIntegerArgument(&values[i].integer, arguments, at, method.integerDefaults[i]))
          return error;
        break;
      case qvtValueReal:
        if (const char* error = QVTContext::GetRealArgument(&values[i].real, arguments, at, method.realDefaults[i]))
          return error;
        break;
      default:
        if (const char* error = QVTContext::GetStringArgument(&texts[i], arguments, at, u"")) return error;
        values[i].units = texts[i].GetBuffer();
        values[i].length = texts[i].GetLength();
        break;
    }
  }
  QVTValueResult result;
  RunValueMethod(method, receiver, values, given, &result);
  if (result.failed) return method.noResultText;
  if (method.change == QVTValueMethod::changeToResult) static_cast<QVTInteger*>(self)->value = result.integer;
  if (method.change == QVTValueMethod::changeToTextResult) {
    // Its own units rewritten, or cut at their end, in place; a part further in moved to the start.
    QVTWideString& text = static_cast<QVTString*>(self)->text;
    if (result.units == text.GetBuffer()) {
      if (result.length != text.GetLength()) text.SetLength(int32_t(result.length));
    } else {
      SetStringValueText(self, result.units, result.length);
    }
  }
  switch (method.result) {
    // Numbers from the machine's pools, where the caller's drop of them goes back to.
    case qvtValueInteger: return ctx->PushObject(ctx->NewIntegerObject(result.integer));
    case qvtValueReal: {
      QVTObject* real = ctx->NewObject(qvtObjectReal);
      if (real != nullptr) static_cast<QVTReal*>(real)->value = result.real;
      return ctx->PushObject(real);
    }
    default: {
      auto* text = new QVTString(result.units, result.length);
      if (text == nullptr) return method.noResultText;
      if (result.length != 0 && text->text.GetLength() != result.length) {
        delete text;
        return method.noResultText;
      }
      return ctx->PushObject(text);
    }
  }
}

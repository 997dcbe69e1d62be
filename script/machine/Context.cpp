#include "script/machine/Context.h"

#include <bit>

#include "script/machine/Integer.h"
#include "script/machine/Object.h"
#include "script/machine/Real.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/WideString.h"

namespace {

const char kArgumentCountText[] = "関数の引数の数が一致しません。";
const char kIntegerArgumentText[] = "整数型引数に不正な型のオブジェクトが渡されました。";
const char kRealArgumentText[] = "実数型引数に不正な型のオブジェクトが渡されました。";
const char kStringArgumentText[] = "文字列型引数に不正な型のオブジェクトが渡されました。";
const char kPushFailedText[] = "スタックにオブジェクトを積めませんでした。";

// The pool entry of a basic type code; null for type 0 and codes outside the basic types.
const QVTPooledType* PooledTypeOf(int32_t type) {
  switch (type) {
    case qvtObjectReference: return &g_ReferencePooledType;
    case qvtObjectArray: return &g_ArrayPooledType;
    case qvtObjectHash: return &g_HashPooledType;
    case qvtObjectInteger: return &g_IntegerPooledType;
    case qvtObjectReal: return &g_RealPooledType;
    case qvtObjectString: return &g_StringPooledType;
    default: return nullptr;
  }
}

// The argument at index with References followed; null when it is missing, null or unbound.
QVTObject* ResolvedArgument(QVTElementArray* arguments, int32_t index) {
  if (arguments == nullptr || index < 0) return nullptr;
  return ResolveReference(arguments->GetAt(uint32_t(index)));
}

// The object's own cast to the type name, when that gives an object of the type code.
QVTObject* CastToBasic(QVTObject* object, const char16_t* typeName, int32_t type) {
  QVTObject* cast = object->CastByTypeName(typeName);
  return cast != nullptr && cast->header.type == type ? cast : nullptr;
}

}  // namespace

const char* QVTContext::VerifyArgumentCount(QVTElementArray* arguments, int32_t minimum, int32_t maximum) {
  if (maximum == 0) maximum = minimum;
  int64_t count = arguments != nullptr ? int64_t(arguments->GetSize()) : 0;
  return count < minimum || count > maximum ? kArgumentCountText : nullptr;
}

const char* QVTContext::GetIntegerArgument(int32_t* value, QVTElementArray* arguments, int32_t index,
                                           int32_t defaultValue) {
  QVTObject* object = ResolvedArgument(arguments, index);
  if (object == nullptr) {
    *value = defaultValue;
    return nullptr;
  }
  switch (object->header.type) {
    case qvtObjectInteger: *value = static_cast<QVTInteger*>(object)->value; return nullptr;
    case qvtObjectReal: *value = RealToIntegerValue(static_cast<QVTReal*>(object)->value); return nullptr;
    default: break;
  }
  QVTObject* cast = CastToBasic(object, u"Integer", qvtObjectInteger);
  if (cast == nullptr) return kIntegerArgumentText;
  *value = static_cast<QVTInteger*>(cast)->value;
  return nullptr;
}

const char* QVTContext::GetRealArgument(double* value, QVTElementArray* arguments, int32_t index,
                                        double defaultValue) {
  QVTObject* object = ResolvedArgument(arguments, index);
  if (object == nullptr) {
    *value = defaultValue;
    return nullptr;
  }
  switch (object->header.type) {
    case qvtObjectReal: *value = static_cast<QVTReal*>(object)->value; return nullptr;
    case qvtObjectInteger: *value = double(static_cast<QVTInteger*>(object)->value); return nullptr;
    default: break;
  }
  QVTObject* cast = CastToBasic(object, u"Real", qvtObjectReal);
  if (cast == nullptr) return kRealArgumentText;
  *value = static_cast<QVTReal*>(cast)->value;
  return nullptr;
}

const char* QVTContext::GetStringArgument(QVTWideString* text, QVTElementArray* arguments, int32_t index,
                                          const char16_t* defaultText) {
  QVTObject* object = ResolvedArgument(arguments, index);
  if (object == nullptr) {
    *text = QVTWideString(defaultText);
    return nullptr;
  }
  QVTObject* string =
      object->header.type == qvtObjectString ? object : CastToBasic(object, u"String", qvtObjectString);
  if (string == nullptr) return kStringArgumentText;
  *text = GetStringValueText(string);
  return nullptr;
}

QVTObject* QVTContext::GetObjectArgument(QVTElementArray* arguments, int32_t index, const char16_t* typeName) {
  QVTObject* object = ResolvedArgument(arguments, index);
  return object != nullptr ? object->CastByTypeName(typeName) : nullptr;
}

const char* QVTContext::PushObject(QVTObject* object) {
  if (stackObjects.Add(object) >= 0) return nullptr;
  delete object;
  return kPushFailedText;
}

QVTObject* QVTContext::PopObject() {
  uint32_t count = stackObjects.GetSize();
  if (count == 0) return nullptr;
  QVTObject* top = stackObjects.GetAt(count - 1);
  stackObjects.RemoveBetween(count - 1);
  return top;
}

QVTObject* QVTContext::NewObject(int32_t type) {
  const QVTPooledType* kind = PooledTypeOf(type);
  if (kind == nullptr) return nullptr;
  QVTObjectPool& pool = pools[type];
  uint32_t occupied = pool.mask & 0xFFu;
  if (occupied == 0) return kind->create();
  int32_t slot = std::countr_zero(occupied);
  pool.mask &= ~(1u << slot);
  QVTObject* object = pool.objects[slot];
  pool.objects[slot] = nullptr;
  return object;
}

void QVTContext::DeleteObject(QVTObject* object) {
  if (object == nullptr) return;
  int32_t type = object->header.type;
  const QVTPooledType* kind = PooledTypeOf(type);
  uint32_t free = kind != nullptr ? ~pools[type].mask & 0xFFu : 0;
  if (free == 0) {
    delete object;
    return;
  }
  QVTObjectPool& pool = pools[type];
  int32_t slot = std::countr_zero(free);
  pool.objects[slot] = object;
  pool.mask |= 1u << slot;
  if (object->header.referrerHead != nullptr) object->QVTObject::DetachReferrer(object);
  // A result left over from an operation must not reappear when the object is reused.
  object->SetReplacement(nullptr);
  kind->clear(object);
}

QVTObject* QVTContext::NewIntegerObject(int32_t value) {
  QVTObject* object = NewObject(qvtObjectInteger);
  if (object != nullptr) static_cast<QVTInteger*>(object)->value = value;
  return object;
}

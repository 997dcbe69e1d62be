/*
 * Builds the result objects that script handlers push and resolves their arguments; a failed
 * allocation comes back as a message text.
 */
#include "script/runtime/ScriptClass.h"

#include "script/machine/Containers.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {
const char kNoMemoryText[] = "メモリが不足しています。";
}  // namespace

const char* PushIntegerResult(QVTContext* ctx, int32_t value) {
  QVTObject* result = ctx->NewIntegerObject(value);
  if (result == nullptr) return kNoMemoryText;
  return ctx->PushObject(result);
}

const char* PushStringResult(QVTContext* ctx, const char16_t* units, uint32_t count) {
  QVTObject* result = ctx->NewObject(qvtObjectString);
  if (result == nullptr) return kNoMemoryText;
  // With count 0 the text step is skipped, so null units are allowed. An object whose text could
  // not be set is deleted here, since it has not reached the stack yet.
  if (count != 0 && !SetStringValueText(result, units, count)) {
    ctx->DeleteObject(result);
    return kNoMemoryText;
  }
  return ctx->PushObject(result);
}

QVTObject* GetResolvedArgument(QVTElementArray* arguments, int32_t index) {
  if (arguments == nullptr || index < 0 || uint32_t(index) >= arguments->GetSize()) return nullptr;
  return ResolveReference(arguments->GetAt(uint32_t(index)));
}

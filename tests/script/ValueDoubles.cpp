#include "ValueDoubles.h"

#include "script/machine/ValueTypes.h"

UVO_IMPLEMENT_CLASS(DoubleString, QVTObject)

DoubleString::DoubleString(const char16_t* units, uint32_t count) : DoubleString() {
  SetStringValueText(this, units, count);
}

const EStringBase<char16_t>& GetStringValueText(const QVTObject* string) {
  return static_cast<const DoubleString*>(string)->text;
}

bool SetStringValueText(QVTObject* string, const char16_t* units, uint32_t count) {
  QVTWideString& text = static_cast<DoubleString*>(string)->text;
  char16_t* buffer = text.ReserveBuffer(count);
  if (buffer == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) buffer[i] = units[i];
  text.SetLength(int32_t(count));
  return true;
}

namespace {
void ClearValue(QVTObject* object) { ++static_cast<DoubleValue*>(object)->cleared; }
}  // namespace

const QVTPooledType g_HashPooledType = {
    [] { return static_cast<QVTObject*>(new DoubleValue(qvtObjectHash, u"Hash")); }, ClearValue};
const QVTPooledType g_StringPooledType = {
    [] { return static_cast<QVTObject*>(new DoubleString); },
    [](QVTObject* object) { static_cast<DoubleString*>(object)->text.FreeString(); }};

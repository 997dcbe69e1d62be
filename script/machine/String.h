// QVTString: the script's UTF-16 text, "String", type code 6, its buffer on the script heap. Positions,
// lengths and counts are code units; order is by code unit value, case-sensitive.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Object.h"
#include "script/machine/WideString.h"

class QVTString : public QVTObject {
  UVO_DECLARE_CLASS(QVTString)

 public:
  // A copy of a terminated text; null gives the empty text without buffer.
  explicit QVTString(const char16_t* initial = nullptr) : text(initial) { header.type = qvtObjectString; }
  QVTString(const char16_t* units, uint32_t count);
  ~QVTString() override = default;

  const char16_t* GetTypeName() const override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // u32 length n, then n code units, little-endian, no terminator.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // length = n, "first 32 units" with an ellipsis when longer.
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_STRING_INTERFACE": entry 0 const char16_t* text(table), entry 1 char16_t* buffer(table, n),
  // entry 2 void release(table, n).
  void* GetInterface(const char16_t* name) override;

  QVTWideString text;
};

// What Operate's add does with the text of another String: count units (at any byte position, not
// within the string's own buffer) appended, the buffer grown as that add grows it. False, with the
// text as it was, when the room cannot be had.
bool AppendStringUnits(QVTString* string, const void* units, uint32_t count);

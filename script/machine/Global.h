// QVTGlobal: a space of named variables kept as a script object, "Global", type code 2: the global
// and data spaces of an execution image (and the base of the runtime's ResourceManager). It is an Array
// of the variables' objects with a parallel name table: name i belongs to the object at index i, so a
// variable is reached by its name or by its index. Indexes stay stable while variables are appended;
// RemoveAll is the only removal.
#pragma once
#include <cstdint>

#include "script/machine/Array.h"
#include "script/machine/StrTagArray.h"

class QVTGlobal : public QVTArray {
  UVO_DECLARE_CLASS(QVTGlobal)

 public:
  QVTGlobal() = default;
  // The names, then the objects from the last to the first.
  ~QVTGlobal() override;

  // Appends the object as a new variable under a copy of the name (null: the empty name); the space
  // takes the object in every case. 0, or an error text when the space cannot grow (the object is
  // then deleted and nothing is added).
  const char* AddVariable(const char16_t* name, QVTObject* object);
  // Deletes every object from the last to the first and every name.
  void RemoveAll();

  const char16_t* GetTypeName() const override;
  // A new global space with duplicates of the objects (empty slots stay empty) and copies of the names
  // (absent names stay absent); null when memory is short.
  QVTObject* Duplicate() override;
  // The space itself takes no assignment, operator or comparison.
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  // Integer key: its value (a negative one is refused; one beyond the count passes, the element read
  // then gives null). String key: the index of a variable of that name.
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  // Replaces the element or grows the space to index + 1 (the new slots empty, without names). A
  // negative index, or a space that cannot grow, stores nothing and gives null; the object then
  // stays with the caller.
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  // 0 "GetLength", 1 "GetTagName".
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // The name table (u32 count, per name u32 units and the units), then u32 object count and one
  // object record per slot, little-endian. A short write fails.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  // Appends the stored names to those present and replaces the objects. Bad or cut-off data fails
  // and leaves the space as it was.
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // "要素数 = n\r\n", then per slot "[j] \"name\" = Type : dump\r\n" or "[j] = <nothing>\r\n".
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  QVTStrTagArray names;
};

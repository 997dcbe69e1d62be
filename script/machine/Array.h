// QVTArray: the script's "Array", type code 2: an ordered list of owned script objects indexed from 0;
// a slot may be empty (null). The machine's stack and global spaces derive from it and reuse its
// element storage, element access, reference walks and plug-in table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Containers.h"
#include "script/machine/Object.h"

// The deepest nesting of Arrays inside Arrays that Load reads and DumpObject writes out.
constexpr int32_t kMaxArrayNesting = 256;

class QVTArray : public QVTObject {
  UVO_DECLARE_CLASS(QVTArray)

 public:
  QVTArray() {
    header.type = qvtObjectArray;
    elements.SetOwner(this);
  }
  // The elements go from the last to the first.
  ~QVTArray() override;

  // Appends a duplicate of count slots of source from first (count -1: to its end); an empty slot
  // stays empty. The count is fixed before the first append, so source may be this Array. False when
  // memory ran short (what was appended stays).
  bool CopyElements(QVTArray* source, int32_t first, int32_t count);

  const char16_t* GetTypeName() const override;
  // A new Array (not from a pool) with a duplicate of every element; null when memory is short.
  QVTObject* Duplicate() override;
  // Assignment from an Array: this Array becomes a copy of its slots.
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  // Add appends the operand (a bound Reference as a duplicate of its object); other codes fail.
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  // The key must be an Integer; its value is the index.
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  // Null for an index, taken as unsigned, not below the count.
  QVTObject* GetElement(int32_t index) override;
  // Replaces (deleting) or grows to index + 1; the stored object, or null when the array cannot grow
  // (the object then stays with the caller).
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  // u32 slot count (little-endian), then one object record per slot (255 for an empty one).
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // "要素数 = n\r\n", then per filled slot a tab-indented "[i] = Type : " line with the element's dump.
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_ARRAY_INTERFACE" (exact): the six C entries, owner in the word before the table:
  //   0 uint32_t getLength(table)            1 int32_t isEmpty(table, int32_t index)
  //   2 void swap(table, int32_t, int32_t)   3 void insert(table, int32_t index, void* objectTable)
  //   4 void remove(table, int32_t index, int32_t count)
  //   5 void* detach(table, int32_t index)   (the element's "QVT_OBJECT" table, null for none)
  void* GetInterface(const char16_t* name) override;

  // Operate's add of an Integer, Real or String operand (of exactly that class), or of a Reference
  // bound to one, appending its value to a slot where Operate would append the operand or its
  // duplicate: the operand is consumed (back to the machine's pool; deleted when the Array cannot
  // grow, as Operate drops it). False, with nothing done, for any other operand, a Real outside a
  // slot's range, a text whose copy cannot be had, or where this Array holds no values.
  bool AppendValueOperand(QVTContext* ctx, QVTObject* operand);
  // Whether the element store may hold values in its slots: only for an Array of exactly this
  // class (the machine's stack and spaces hold objects only).
  bool HoldsInlineValues() const;

  // Deletes every element from the last to the first and releases the buffer.
  void DeleteAllElements();

  // The element at index for a Reference the machine binds to it (an element reference reached
  // through a Reference, a loop's variable among them): its object, made first when the slot holds
  // a value; null for an empty slot, an index past the count or when memory ran short. The object
  // last made so for another slot goes back into that slot as its value when nothing can see it
  // any more (ValueSlotOf: a plain Integer, Real or String that no Reference, pending result or
  // plug-in record holds), so that a loop binding each element in turn leaves no object per
  // element behind. Only the machine's element references call it, between instructions, where
  // whatever holds an element holds it through a Reference.
  QVTObject* BindElement(uint32_t index) {
    void* slot = elements.SlotAt(index);
    if (!QVTElementArray::IsInlineSlot(slot)) [[likely]]
      return static_cast<QVTObject*>(slot);
    return BindValueElement(index);
  }

  QVTElementArray elements;

 private:
  static constexpr uint32_t kNoBoundSlot = 0xFFFFFFFFu;
  [[gnu::noinline]] QVTObject* BindValueElement(uint32_t index);
  // The slot whose object BindElement made last (kNoBoundSlot: none).
  uint32_t boundSlot_ = kNoBoundSlot;
};

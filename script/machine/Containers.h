// The machine's containers: the owning element store of Arrays and of the machine's spaces, the
// name-sorted {tag, object} table of Hashes and structures, and the object pools. Buffers live on the
// script heap; every container deletes what it owns from the last element to the first, skipping
// null slots, and answers the class name "EPtrArray".
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Object.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/WideString.h"

// QVTObject pointers (null allowed), owned. A slot may instead hold an Integer value inline (its
// low bit set, the value in the upper half of the word), so that an Array of Integers takes one word
// per element: Arrays store such values where nothing can see an object (appending an Integer,
// storing one into a slot, copying, loading), and every general access (GetAt, TakeLast) makes the
// QVTInteger on first touch and keeps it in the slot, so that whatever holds a pointer to an
// element holds a real object. Only Arrays of exactly that class hold inline values; the
// machine's stack, spaces and transfer array never do.
class QVTElementArray : public QVTOwningPtrArray {
 public:
  QVTElementArray() = default;
  // Inline values need no deleting: they leave before the owning layers delete what is left.
  ~QVTElementArray() override { ForgetInlineValues(); }

  // The container whose elements these are: an object made from an inline value gets it as its
  // parent, with its slot as its index, as the last LinkChildren pass would have linked it.
  void SetOwner(QVTObject* owner) { owner_ = owner; }

  static bool IsInlineSlot(const void* slot) { return (uintptr_t(slot) & 1u) != 0; }
  static int32_t InlineValue(const void* slot) { return int32_t(uint32_t(uint64_t(uintptr_t(slot)) >> 32)); }
  static void* InlineSlot(int32_t value) {
    return reinterpret_cast<void*>(uintptr_t(uint64_t(uint32_t(value)) << 32 | 1u));
  }
  // The slot as it is (an object, null or an inline value); null past the count.
  void* SlotAt(uint32_t index) const { return EPtrArray::GetAt(index); }
  bool IsEmptyAt(uint32_t index) const { return SlotAt(index) == nullptr; }

  // The element, its object made first when the slot holds an inline value; null for an empty slot,
  // an index not below the count, or when memory ran short.
  QVTObject* GetAt(uint32_t index) const {
    void* slot = EPtrArray::GetAt(index);
    if (!IsInlineSlot(slot)) [[likely]]
      return static_cast<QVTObject*>(slot);
    return MakeObjectAt(index);
  }
  // The object a slot holds; null for an empty slot, an inline value or an index past the count.
  QVTObject* ObjectAt(uint32_t index) const {
    void* slot = EPtrArray::GetAt(index);
    return IsInlineSlot(slot) ? nullptr : static_cast<QVTObject*>(slot);
  }
  // The Integer value at index without making an object: an inline value, or the value of a
  // QVTInteger object of exactly that class. False for anything else.
  bool IntegerAt(uint32_t index, int32_t* value) const;
  // Stores object at index, deleting the object it replaces (unless it is the same one) and growing
  // the array to index + 1 when needed. False, with object not taken, when the array cannot grow.
  bool SetAt(uint32_t index, QVTObject* object);
  // SetAt of an inline Integer value.
  bool SetIntegerAt(uint32_t index, int32_t value);
  // Deletes the elements from the last down to index n, then sets the count to n.
  bool SetSizeDeleting(uint32_t n, uint32_t step = 0);
  // Add without the call when the buffer has room; the same result as Add.
  int32_t Append(QVTObject* object) {
    if (data_ != nullptr && count_ < capacity_) {
      data_[count_] = object;
      return int32_t(count_++);
    }
    return EPtrArray::Add(object);
  }
  // Append of an inline Integer value.
  int32_t AppendInteger(int32_t value) {
    void* slot = InlineSlot(value);
    if (data_ != nullptr && count_ < capacity_) {
      data_[count_] = slot;
      return int32_t(count_++);
    }
    return EPtrArray::Add(slot);
  }
  // Removes and returns the last element (the array must not be empty), made an object first when
  // it is an inline value (null when memory ran short).
  QVTObject* TakeLast() {
    void* slot = data_[--count_];
    if (IsInlineSlot(slot)) [[unlikely]]
      return NewIntegerOf(slot);
    return static_cast<QVTObject*>(slot);
  }
  // Empties the slot at index (below the count) and deletes what it held.
  void DeleteAt(uint32_t index) {
    void* slot = data_[index];
    data_[index] = nullptr;
    if (!IsInlineSlot(slot)) delete static_cast<QVTObject*>(slot);
  }
  // Deletes every element, last first, and releases the buffer.
  void DeleteAll();
  // Deletes the elements index + n - 1 down to index (those that exist), then removes their slots.
  void RemoveAt(uint32_t index, uint32_t n = 1);

 private:
  // The object for the inline value at index, stored back into the slot; null (the slot left as it
  // was) when memory ran short.
  [[gnu::noinline]] QVTObject* MakeObjectAt(uint32_t index) const;
  // A new QVTInteger holding the inline value; null when memory ran short.
  static QVTObject* NewIntegerOf(const void* slot);
  void ForgetInlineValues();

  QVTObject* owner_ = nullptr;
};

// The tag of a member record. A record made by QVTTagElement::New keeps the tag's units in its own
// block, right behind the record, so that a member costs one block besides its object: such units
// are never freed on their own, and a tag that has to grow moves to a buffer of its own first (one
// whose record holds its object in place cannot: the units tell where that object lies). The tag
// is the record's first field, so units held in place start where the record ends; a buffer of its
// own is a heap block elsewhere and never starts there.
class QVTMemberTag : public QVTWideString {
 public:
  QVTMemberTag() = default;
  // Units behind the record go with the record's block.
  ~QVTMemberTag() override {
    if (Embedded()) LetGoOfPlace();
  }
  bool AllocString(uint32_t capacity) override;
  void FreeString() override;

 private:
  friend class QVTTagElement;
  // Where units held in place start: the end of the record (QVTTagElement).
  inline const char16_t* PlaceBehind() const;
  // The units held in place with their terminator, in bytes; 0 for none.
  size_t HeldBytes() const { return Embedded() ? (size_t(capacity_) + 1) * sizeof(char16_t) : 0; }
  bool Embedded() const { return buffer_ != nullptr && buffer_ == PlaceBehind(); }
  // The count units behind the record (terminated) become the tag.
  void Embed(char16_t* units, uint32_t count) { HoldInPlace(units, count); }
};

// A member of a tag array: its tag first, so that the record's address is its name's
// (base/NamedEntry.h), and the object it owns. Records live on the script heap. A record made by
// NewCopy may hold its object in its own block, behind the record and its units: a copied Integer
// or Real then costs no block of its own. Such an object is a whole object of its class like any other
// (it is where References, plug-in tables and the element's parent find it); only its memory goes
// with the record, so the record destroys it in place when it is replaced or the record goes.
class QVTTagElement {
 public:
  // A copy of the tag in a buffer of its own.
  QVTTagElement(const EStringBase<char16_t>& tag, QVTObject* object);
  QVTTagElement(const QVTTagElement&) = delete;
  QVTTagElement& operator=(const QVTTagElement&) = delete;
  // The object, then the tag.
  ~QVTTagElement();

  // A record holding a copy of the count units (zeros when units is null, for the caller to fill
  // through tag.GetBuffer()) in the record's own block, and object; null when memory is short (object
  // is not taken).
  static QVTTagElement* New(const char16_t* units, uint32_t count, QVTObject* object);
  // A record holding a copy of the count units and source's Duplicate (nothing for a null source):
  // an Integer or Real of exactly that class is made in the record's own block (the same object
  // its Duplicate makes). Null when memory is short.
  static QVTTagElement* NewCopy(const char16_t* units, uint32_t count, QVTObject* source);

  // Deletes the previous object (unless it is the same one) and stores the new one.
  void SetObject(QVTObject* object);
  // Hands the object out without deleting it. One held in the record's block is handed out as a
  // duplicate of its own (null when memory is short, the record then keeping it) and goes.
  QVTObject* DetachObject();

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}

  QVTMemberTag tag;
  QVTObject* object;

 private:
  friend class QVTMemberTag;
  // The room for an object held in the record's block: one of the largest of the classes held.
  static constexpr size_t kValueRoom = 56;
  explicit QVTTagElement(QVTObject* o) : object(o) {}
  // Where an object held in the block lies: behind the record and the units held in place, 8-aligned.
  // The block of a record that holds none ends less than eight bytes past this place, and the heap
  // starts no other block there, so only an object held in place can lie at it.
  QVTObject* ValuePlace() const {
    const size_t units = (tag.HeldBytes() + 7) & ~size_t(7);
    return reinterpret_cast<QVTObject*>(reinterpret_cast<char*>(const_cast<QVTTagElement*>(this) + 1) + units);
  }
  bool HoldsInPlace(const QVTObject* o) const { return o != nullptr && o == ValuePlace(); }
  // Deletes an object of its own block, or destroys the one held in place (its memory stays).
  void Drop(QVTObject* o);
};

inline const char16_t* QVTMemberTag::PlaceBehind() const {
  return reinterpret_cast<const char16_t*>(reinterpret_cast<const QVTTagElement*>(this) + 1);
}

// QVTTagElement pointers, owned, on a script-heap buffer.
class QVTTagArrayBase : public QVTPtrArray {
 public:
  QVTTagArrayBase() = default;
  ~QVTTagArrayBase() override;

  QVTTagElement* GetAt(uint32_t index) const { return static_cast<QVTTagElement*>(EPtrArray::GetAt(index)); }
  // Destroys every element, last first, and frees the buffer.
  void DeleteAll();
};

// Tag order: UTF-16 code units, unsigned, case-sensitive; a prefix sorts first. Equal tags may occur
// (InsertSorted keeps them in arrival order).
class QVTTagArray : public QVTTagArrayBase {
 public:
  QVTTagArray() = default;

  // Binary search: the index of an element with an equal tag (found true), else the insertion point.
  // With afterEqual the search goes on past equal tags and gives the point behind the last of them.
  uint32_t Search(const EStringBase<char16_t>& tag, bool afterEqual, bool* found) const;
  // An equal tag has its object replaced (the old one deleted); else a new element is inserted at its
  // place. The element's index; -1 when the array cannot grow (the object is then deleted).
  int32_t SetElement(const EStringBase<char16_t>& tag, QVTObject* object);
  // Always a new element, behind any with an equal tag; its index, or -1 as for SetElement.
  int32_t InsertSorted(const EStringBase<char16_t>& tag, QVTObject* object);
  // Destroys count elements from index (cut to the end), last first, and closes the gap.
  void RemoveAtDeleting(uint32_t index, uint32_t count = 1);

 private:
  int32_t InsertElement(uint32_t at, const EStringBase<char16_t>& tag, QVTObject* object);
};

// One of the machine's recycling pools: up to eight objects; a set mask bit marks an occupied slot.
struct QVTObjectPool {
  static constexpr int32_t kSlots = 8;
  QVTObjectPool() = default;
  QVTObjectPool(const QVTObjectPool&) = delete;
  QVTObjectPool& operator=(const QVTObjectPool&) = delete;
  // Deletes the objects of occupied slots.
  ~QVTObjectPool();

  uint32_t mask = 0;
  QVTObject* objects[kSlots] = {};
};

class QVTGlobal;
class QVTString;
class QVTStructure;
class ERawFile;

// DynamicCast with the class name under a catch-all guard: null for null, a mismatch or a fault.
QVTGlobal* SafeCastToQVTGlobal(UVOObject* object);
QVTString* SafeCastToQVTString(UVOObject* object);
QVTStructure* SafeCastToQVTStructure(UVOObject* object);
ERawFile* SafeCastToERawFile(UVOObject* object);

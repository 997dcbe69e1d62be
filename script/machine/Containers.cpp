/*
 * Keeps the machine's elements and named members in owning arrays and moves their values between
 * compact and full-object form. In an element array a word is either an object pointer or a tagged
 * value; reading through the general accessors turns a value into an object once and stores it
 * back, while the typed readers leave it as it is. A member record can carry its tag's units and a
 * copied Integer, Real or String in one block, and it recognises both by their address, so the
 * units must be in place before the object is built behind them. Tag arrays keep such records
 * sorted by binary search. Failed allocations come back as null, false or -1, and each function
 * settles who then owns the object or slot.
 */
#include "script/machine/Containers.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <typeinfo>

#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/ScriptRuntime.h"

namespace {

// A text element's own block on the script heap: its length, then its units (no terminator).
struct QVTCompactText {
  uint32_t length;
  // Declared with one unit but allocated for as many as length says, so the struct's own size is
  // no measure of the block.
  char16_t units[1];
};

inline uintptr_t SlotBits(const void* slot) { return uintptr_t(slot); }
// Clears the four tag bits to get the address back: slot 0x123C gives block 0x1230. Valid for a
// slot tagged as a text block and for no other kind.
inline QVTCompactText* TextBlock(const void* slot) {
  return reinterpret_cast<QVTCompactText*>(SlotBits(slot) & ~uintptr_t(15));
}

// Exactly that class with no referrer, pending result or plug-in record: nothing sees the object
// itself, so its value can stand for it.
inline bool IsPlainValue(const QVTObject* object) {
  return object->header.referrerHead == nullptr && object->header.replacement == nullptr &&
         object->header.pluginRecord == nullptr;
}

}  // namespace

// Tries the word form first and falls back to a heap block. "ab" becomes 0x24 (tag 4, length 2 in
// bits 4-7), plus 0x61 << 8 and 0x62 << 15, which is 0x316124. Eight units end exactly at bit 63.
// The empty text gives the word 4, so it stays distinct from a null slot.
void* QVTElementArray::TextSlot(const char16_t* units, uint32_t count) {
  if (count <= kShortTextRoom) {
    uint64_t word = kShortTextTag | uint64_t(count) << 4;
    uint32_t wide = 0;
    for (uint32_t i = 0; i < count; ++i) {
      wide |= units[i];
      word |= uint64_t(units[i]) << (8 + 7 * i);
    }
    // The OR of the units is below 0x80 exactly when each unit is. A larger unit has spilled into
    // its neighbour's bits by now, so the word is then dropped and the text goes to a block.
    if (wide < 0x80) return reinterpret_cast<void*>(uintptr_t(word));
  }
  // Nine units take 4 + 18 = 22 bytes: the length field, then the units, with no terminator.
  const size_t bytes = offsetof(QVTCompactText, units) + size_t(count) * sizeof(char16_t);
  auto* block = static_cast<QVTCompactText*>(ScriptHeapAllocate(bytes));
  if (block == nullptr) return nullptr;
  // The tag needs the low four bits of the address: a heap that gave less is not used this way.
  if ((uintptr_t(block) & 15u) != 0) {
    ScriptHeapFree(block);
    return nullptr;
  }
  block->length = count;
  if (count != 0) std::memcpy(block->units, units, size_t(count) * sizeof(char16_t));
  return reinterpret_cast<void*>(uintptr_t(block) | kTextBlockTag);
}

// The units stay the block's own, so the pointer handed out is good until the slot is released.
uint32_t QVTElementArray::BlockTextUnits(const void* slot, const char16_t** units) {
  const QVTCompactText* block = TextBlock(slot);
  *units = block->units;
  return block->length;
}

// Text blocks are the one kind of value with memory behind the word. Integer, Real and short text
// slots, and null, fail the tag test and pass through untouched.
void QVTElementArray::ReleaseValue(void* slot) {
  if ((SlotBits(slot) & 15u) == kTextBlockTag) ScriptHeapFree(TextBlock(slot));
}

// A word that owns no memory is its own copy. A block text goes through TextSlot again and lands
// in a new block, since whatever kept it out of the word (its length or a wide unit) still holds.
void* QVTElementArray::CopyValue(const void* slot) {
  if ((SlotBits(slot) & 15u) != kTextBlockTag) return const_cast<void*>(slot);
  const QVTCompactText* block = TextBlock(slot);
  return TextSlot(block->units, block->length);
}

// The type code picks the case and typeid then confirms the exact class, so an object of a derived
// class sharing the code keeps its identity. The source object is read, not taken: the caller
// still owns it.
void* QVTElementArray::ValueSlotOf(const QVTObject* object) {
  if (object == nullptr || !IsPlainValue(object)) return nullptr;
  switch (object->header.type) {
    case qvtObjectInteger:
      if (typeid(*object) != typeid(QVTInteger)) return nullptr;
      return InlineSlot(static_cast<const QVTInteger*>(object)->value);
    case qvtObjectReal: {
      void* slot;
      if (typeid(*object) != typeid(QVTReal) || !RealSlot(static_cast<const QVTReal*>(object)->value, &slot))
        return nullptr;
      return slot;
    }
    case qvtObjectString: {
      if (typeid(*object) != typeid(QVTString)) return nullptr;
      const QVTWideString& text = static_cast<const QVTString*>(object)->text;
      return TextSlot(text.GetBuffer(), text.GetLength());
    }
    default: return nullptr;
  }
}

bool QVTElementArray::SetAt(uint32_t index, QVTObject* object) {
  if (index < GetSize()) {
    void* old = data_[index];
    // The new object is in the slot before the old one is deleted, so a destructor that looks back
    // at the array finds the replacement and not a dying object.
    data_[index] = object;
    if (old == object) return true;
    // A tagged word is not an address and must not reach delete; a null slot takes the delete
    // branch, where it does nothing.
    if (!IsInlineSlot(old))
      delete static_cast<QVTObject*>(old);
    else
      ReleaseValue(old);
    return true;
  }
  return SetAtGrow(index, object);
}

bool QVTElementArray::SetIntegerAt(uint32_t index, int32_t value) { return SetValueAt(index, InlineSlot(value)); }

bool QVTElementArray::SetValueAt(uint32_t index, void* slot) {
  if (index < GetSize()) {
    DeleteAt(index);
    data_[index] = slot;
    return true;
  }
  if (SetAtGrow(index, slot)) return true;
  // The slot was handed over for good, so a failed growth has to free a text block here. SetAt
  // differs: there the caller keeps the object on failure.
  ReleaseValue(slot);
  return false;
}

bool QVTElementArray::IntegerAt(uint32_t index, int32_t* value) const {
  // Reads the raw slot through the base class, since this class's own GetAt would make the value
  // an object.
  void* slot = EPtrArray::GetAt(index);
  if (IsIntegerSlot(slot)) {
    *value = InlineValue(slot);
    return true;
  }
  // Any other kind of value has to be turned away before the cast below, which would treat its
  // bits as an address.
  if (IsInlineSlot(slot)) return false;
  const auto* object = static_cast<const QVTObject*>(slot);
  if (object == nullptr || object->header.type != qvtObjectInteger || typeid(*object) != typeid(QVTInteger))
    return false;
  *value = static_cast<const QVTInteger*>(object)->value;
  return true;
}

bool QVTElementArray::RealAt(uint32_t index, double* value) const {
  void* slot = EPtrArray::GetAt(index);
  if (IsRealSlot(slot)) {
    *value = RealValue(slot);
    return true;
  }
  if (IsInlineSlot(slot)) return false;
  const auto* object = static_cast<const QVTObject*>(slot);
  if (object == nullptr || object->header.type != qvtObjectReal || typeid(*object) != typeid(QVTReal)) return false;
  *value = static_cast<const QVTReal*>(object)->value;
  return true;
}

// Takes a value slot and nothing else: whatever is neither Integer nor Real is read as text, so a
// null or object slot must be filtered out by the caller.
QVTObject* QVTElementArray::NewObjectOf(const void* slot) {
  if (IsIntegerSlot(slot)) return new QVTInteger(InlineValue(slot));
  if (IsRealSlot(slot)) return new QVTReal(RealValue(slot));
  // Receives a text held in the word. The units pointer may point here, so the String has to be
  // built before this function returns.
  char16_t shortUnits[kShortTextRoom];
  const char16_t* units;
  const uint32_t count = TextUnits(slot, shortUnits, &units);
  auto* string = new QVTString(units, count);
  // A text whose units could not be had is no element.
  if (string != nullptr && string->text.GetLength() != count) {
    delete string;
    return nullptr;
  }
  return string;
}

QVTObject* QVTElementArray::TakeObjectOf(void* slot) {
  QVTObject* object = NewObjectOf(slot);
  // Released whether or not the object was made: the slot has already left the array, so nothing
  // else would free its block.
  ReleaseValue(slot);
  return object;
}

// Const because the element's value does not change, yet the slot is rewritten from value to
// object. Later reads then return this same object. Parent and index are set here because no
// linking pass has seen it.
QVTObject* QVTElementArray::MakeObjectAt(uint32_t index) const {
  QVTObject* object = NewObjectOf(data_[index]);
  if (object == nullptr) return nullptr;
  object->header.parent = owner_;
  object->header.indexInParent = int32_t(index);
  // Comes after the object is built, since its text was read from this block.
  ReleaseValue(data_[index]);
  data_[index] = object;
  return object;
}

bool QVTElementArray::TakesText(QVTObject* string, const void* slot) {
  char16_t shortUnits[kShortTextRoom];
  const char16_t* units;
  const uint32_t count = TextUnits(slot, shortUnits, &units);
  QVTWideString& text = static_cast<QVTString*>(string)->text;
  // A buffer far larger than the text is not kept for it.
  if (text.GetCapacity() > 2 * count + 32) return false;
  if (count == 0) {
    text.SetLength(0);
    return true;
  }
  char16_t* buffer = text.ReserveBuffer(count);
  if (buffer == nullptr) return false;
  std::memcpy(buffer, units, size_t(count) * sizeof(char16_t));
  text.SetLength(int32_t(count));
  return true;
}

// The spare is consumed on every path: it either becomes the element or is deleted. Its class is
// judged by type code alone, so the caller must pass an object of exactly that class.
QVTObject* QVTElementArray::MakeObjectWith(uint32_t index, QVTObject* spare) {
  const void* slot = data_[index];
  if (spare->header.type == qvtObjectInteger && IsIntegerSlot(slot)) {
    static_cast<QVTInteger*>(spare)->value = InlineValue(slot);
  } else if (spare->header.type == qvtObjectReal && IsRealSlot(slot)) {
    static_cast<QVTReal*>(spare)->value = RealValue(slot);
  } else if (spare->header.type == qvtObjectString && IsTextSlot(slot) && TakesText(spare, slot)) {
    // The units are in the spare's buffer by now, so the block can go. The Integer and Real
    // branches have nothing to free.
    ReleaseValue(data_[index]);
  } else {
    delete spare;
    return MakeObjectAt(index);
  }
  spare->header.parent = owner_;
  spare->header.indexInParent = int32_t(index);
  data_[index] = spare;
  return spare;
}

// Has to run before the base class deletes the remaining slots, because that pass treats each
// non-null word as an object pointer. Objects are left in place for it.
void QVTElementArray::ReleaseInlineValues() {
  for (uint32_t i = 0; i < count_; ++i) {
    if (!IsInlineSlot(data_[i])) continue;
    ReleaseValue(data_[i]);
    data_[i] = nullptr;
  }
}

bool QVTElementArray::SetSizeDeleting(uint32_t n, uint32_t step) {
  // Each slot is emptied before its object goes, so a destructor that looks back finds no stale entry.
  for (uint32_t i = GetSize(); i > n; --i) {
    // The count is read again each round because a destructor may have shortened the array in the
    // meantime. With n at or above the count the loop does nothing and SetSize alone acts.
    if (i - 1 >= GetSize()) continue;
    DeleteAt(i - 1);
  }
  return SetSize(n, step);
}

void QVTElementArray::DeleteAll() {
  ReleaseInlineValues();
  QVTOwningPtrArray::DeleteAll();
}

void QVTElementArray::RemoveAt(uint32_t index, uint32_t n) {
  if (index >= count_) return;
  // Compares by subtraction so that index + n cannot wrap: with 5 elements, index 3 and n
  // 0xFFFFFFFF, n becomes 2 and elements 4 and 3 go.
  if (n > count_ - index) n = count_ - index;
  for (uint32_t i = index + n; i > index; --i) {
    if (i - 1 < count_) DeleteAt(i - 1);
  }
  RemoveBetween(index, n);
}

bool QVTMemberTag::AllocString(uint32_t capacity) {
  if (!Embedded()) return QVTWideString::AllocString(capacity);
  // The units of a record that holds its object in place stay: they tell where the object lies.
  const auto* record = reinterpret_cast<const QVTTagElement*>(this);
  // Moving the units would shift the place where the object is looked for. With a 3-unit tag the
  // object lies 8 bytes behind the record; without held units it would be expected at 0 bytes, no
  // longer be recognised, and be deleted as a heap block of its own.
  if (record->HoldsInPlace(record->object)) return false;
  // Out of the record's block into a buffer of its own.
  return MoveOutOfPlace(capacity);
}

void QVTMemberTag::FreeString() {
  if (Embedded())
    LetGoOfPlace();
  else
    QVTWideString::FreeString();
}

// Being noexcept, it makes a new expression yield null without running the constructor when memory
// is short; the null checks after each new of a record depend on that.
void* QVTTagElement::operator new(size_t size) noexcept { return ScriptHeapAllocate(size); }
void QVTTagElement::operator delete(void* memory) { ScriptHeapFree(memory); }

// A destroying delete receives the record still alive, so it runs the destructor itself. Whether
// the record is placed is asked first, while the record may still be used.
void QVTTagElement::operator delete(QVTTagElement* record, std::destroying_delete_t) {
  const bool placed = record->IsPlaced();
  record->~QVTTagElement();
  if (!placed) ScriptHeapFree(record);
}

namespace {

// An Integer, Real or String of exactly that class: its copy is made in the record's own block.
bool HeldInRecord(const QVTObject* source) {
  // A null source yields a null type, which matches none of the three; typeid on a null object
  // would throw.
  const std::type_info* type = source != nullptr ? &typeid(*source) : nullptr;
  return type == &typeid(QVTInteger) || type == &typeid(QVTReal) || type == &typeid(QVTString);
}

// The room behind a record's units for the copy of source, one HeldInRecord holds.
size_t HeldValueRoom(const QVTObject* source) {
  return &typeid(*source) == &typeid(QVTString) ? QVTTagElement::kPlacedTextRoom : QVTTagElement::kPlacedValueRoom;
}

// The bytes the units of a tag of count units take behind a record that holds a value after them.
size_t HeldUnitBytes(uint32_t count) {
  // Rounds to 8 so the value behind stays aligned: 3 units plus terminator take 8 bytes, 4 take 10
  // and so 16. ValuePlace does the same rounding, and the two must agree or the object would not
  // be found.
  return count != 0 ? ((size_t(count) + 1) * sizeof(char16_t) + 7) & ~size_t(7) : 0;
}

// The bytes of a record placed in its owner's block, with room for a value held behind its units
// (0 for none).
size_t PlacedRecordBytes(uint32_t count, size_t room) {
  // Rounding to 16 keeps the next record at the same offset from a 16-byte boundary: a sum of 104
  // becomes 112.
  return (sizeof(QVTTagElement) + HeldUnitBytes(count) + room + 15) & ~size_t(15);
}

}  // namespace

// The memory must have room for count + 1 units behind the record. They go exactly where the tag
// looks for units held in place, which is how it later knows not to free them. With count 0 the
// tag has no buffer.
QVTTagElement* QVTTagElement::StartAt(void* memory, const char16_t* units, uint32_t count, QVTObject* object) {
  auto* record = new (memory) QVTTagElement(object);
  if (count != 0) {
    auto* text = reinterpret_cast<char16_t*>(record + 1);
    if (units != nullptr)
      std::memcpy(text, units, size_t(count) * sizeof(char16_t));
    else
      std::memset(text, 0, size_t(count) * sizeof(char16_t));
    text[count] = 0;
    record->tag.Embed(text, count);
  }
  return record;
}

// Needs a source HeldInRecord accepts and a record whose tag is already embedded, because
// ValuePlace counts the tag's units to find the spot.
bool QVTTagElement::HoldValueOf(const QVTObject* source) {
  const std::type_info* type = &typeid(*source);
  if (type == &typeid(QVTInteger)) {
    object = ::new (ValuePlace()) QVTInteger(static_cast<const QVTInteger*>(source)->value);
  } else if (type == &typeid(QVTReal)) {
    object = ::new (ValuePlace()) QVTReal(static_cast<const QVTReal*>(source)->value);
  } else {
    // As QVTString::Duplicate copies it: the text in a buffer of its own, none for the empty text.
    auto* copy = ::new (ValuePlace()) QVTString;
    const QVTWideString& text = static_cast<const QVTString*>(source)->text;
    if (const uint32_t n = text.GetLength(); n != 0) {
      char16_t* units = copy->text.ReserveBuffer(n);
      if (units == nullptr) {
        // The half-made String is destroyed here and object stays null, so the record's own
        // destructor finds nothing to drop.
        copy->~QVTString();
        return false;
      }
      std::memcpy(units, text.GetBuffer(), size_t(n) * sizeof(char16_t));
      copy->text.SetLength(int32_t(n));
    }
    object = copy;
  }
  return true;
}

QVTObject* QVTTagElement::MakeEmptyTextAt(void* place) { return ::new (place) QVTString; }

// Asked after AllHeldWholeIn has failed. A true answer therefore means at least one record holds a
// String, which is what AllHeldIn reports through texts.
bool QVTTagElement::AllHeldInWithTexts(QVTTagElement* const* records, uint32_t n, uintptr_t start, uintptr_t end,
                                       bool quiet) {
  for (uint32_t i = 0; i < n; ++i)
    if (records[i] == nullptr || !records[i]->HeldIn(start, end, quiet)) return false;
  return true;
}

QVTTagElement* QVTTagElement::New(const char16_t* units, uint32_t count, QVTObject* object) {
  size_t bytes = sizeof(QVTTagElement) + (count != 0 ? (size_t(count) + 1) * sizeof(char16_t) : 0);
  void* memory = operator new(bytes);
  if (memory == nullptr) return nullptr;
  return StartAt(memory, units, count, object);
}

QVTTagElement* QVTTagElement::NewCopy(const char16_t* units, uint32_t count, QVTObject* source) {
  static_assert(sizeof(QVTInteger) <= kValueRoom && sizeof(QVTReal) <= kValueRoom && kValueRoom % 8 == 0 &&
                    sizeof(QVTString) <= kPlacedTextRoom && kPlacedTextRoom % 8 == 0 && alignof(QVTString) <= 8 &&
                    alignof(QVTInteger) <= 8 && alignof(QVTReal) <= 8 && sizeof(QVTTagElement) % 8 == 0,
                "the value rooms hold an Integer, a Real or a String, and the units behind them stay aligned");
  // A null source comes this way too and gives a record without an object. Other classes are
  // duplicated into a block of their own.
  if (!HeldInRecord(source)) {
    QVTObject* copy = source != nullptr ? source->Duplicate() : nullptr;
    if (source != nullptr && copy == nullptr) return nullptr;
    QVTTagElement* record = New(units, count, copy);
    // New does not take the object when it fails, so the duplicate is still ours to delete.
    if (record == nullptr) delete copy;
    return record;
  }
  void* memory = operator new(sizeof(QVTTagElement) + HeldUnitBytes(count) + HeldValueRoom(source));
  if (memory == nullptr) return nullptr;
  QVTTagElement* record = StartAt(memory, units, count, nullptr);
  if (!record->HoldValueOf(source)) {
    delete record;
    return nullptr;
  }
  return record;
}

bool QVTTagElement::HoldsCopyOf(const QVTObject* source) { return HeldInRecord(source); }

size_t QVTTagElement::PlacedBytes(uint32_t count, const QVTObject* source) {
  // The same formula PlaceCopy reports in taken, so an owner can add up its block's size before
  // placing anything.
  return PlacedRecordBytes(count, HeldInRecord(source) ? HeldValueRoom(source) : 0);
}

QVTTagElement* QVTTagElement::PlaceCopy(void* place, const char16_t* units, uint32_t count, QVTObject* source,
                                        size_t* taken) {
  const bool held = HeldInRecord(source);
  *taken = PlacedRecordBytes(count, held ? HeldValueRoom(source) : 0);
  // The address is how a record later knows it is placed; at another offset it would be taken for
  // a heap block and freed on its own.
  if ((uintptr_t(place) & 15u) != kPlacedOffset) return nullptr;
  if (held) {
    QVTTagElement* record = StartAt(place, units, count, nullptr);
    if (record->HoldValueOf(source)) return record;
    // Nothing of the record's is freed: its memory is the owner's.
    record->~QVTTagElement();
    return nullptr;
  }
  // Duplicated before anything is written at place, so a failure leaves the owner's bytes
  // untouched.
  QVTObject* copy = source != nullptr ? source->Duplicate() : nullptr;
  if (source != nullptr && copy == nullptr) return nullptr;
  return StartAt(place, units, count, copy);
}

QVTTagElement::QVTTagElement(const EStringBase<char16_t>& source, QVTObject* o) : object(o) {
  // A copy on the script heap; an empty tag keeps no buffer.
  if (source.GetLength() != 0) {
    char16_t* units = tag.ReserveBuffer(source.GetLength());
    if (units != nullptr) {
      for (uint32_t i = 0; i < source.GetLength(); ++i) units[i] = source.GetBuffer()[i];
      tag.SetLength(int32_t(source.GetLength()));
    }
  }
}

// The object has to go before the tag member is destroyed: Drop finds an object held in place by
// the units the tag still holds.
QVTTagElement::~QVTTagElement() { Drop(object); }

void QVTTagElement::Delete(QVTTagElement* record) {
  if (record == nullptr) return;
  QVTObject* o = record->object;
  // A tag with a buffer of its own needs its destructor to free it, so such a record takes the
  // full delete at the end.
  if (record->tag.OwnsNoBuffer()) {
    if (o == nullptr) {
      if (!record->IsPlaced()) operator delete(static_cast<void*>(record));
      return;
    }
    const QVTObjectHeader& header = o->header;
    const std::type_info* type = &typeid(*o);
    // Strings are left out because their text buffer must be freed, and objects something refers
    // to because their destructor has work to do.
    if (header.referrerHead == nullptr && header.replacement == nullptr && header.pluginRecord == nullptr &&
        (type == &typeid(QVTInteger) || type == &typeid(QVTReal))) {
      if (!record->HoldsInPlace(o)) QVTObject::operator delete(o);
      if (!record->IsPlaced()) operator delete(static_cast<void*>(record));
      return;
    }
  }
  delete record;
}

// Plain delete on an object held in place would try to free memory from the middle of the record's
// block.
void QVTTagElement::Drop(QVTObject* o) {
  if (HoldsInPlace(o))
    o->~QVTObject();
  else
    delete o;
}

void QVTTagElement::SetObject(QVTObject* o) {
  QVTObject* old = object;
  // Stored before the old object goes, so a destructor looking back sees the new one. An old
  // object held in place is still recognised, since its place depends on the tag and not on this
  // field.
  object = o;
  if (old != o) Drop(old);
}

// For an object held in place the result is a different address from the one in the field, and
// pointers to the original end with it. Null can mean no object or short memory; in the second
// case the field is still set.
QVTObject* QVTTagElement::DetachObject() {
  QVTObject* o = object;
  if (HoldsInPlace(o)) {
    if ((o = object->Duplicate()) == nullptr) return nullptr;
    Drop(object);
  }
  object = nullptr;
  return o;
}

QVTTagArrayBase::~QVTTagArrayBase() { DeleteAll(); }

void QVTTagArrayBase::DeleteAll() {
  for (uint32_t i = GetSize(); i > 0; --i) {
    if (i - 1 >= GetSize()) continue;
    QVTTagElement* element = GetAt(i - 1);
    // Cleared first so that a destructor reaching back into the array meets null and not a record
    // being destroyed.
    data_[i - 1] = nullptr;
    delete element;
  }
  RemoveAll();
}

// With tags a, c, c, e, a search for c tries index 1 and returns it; with afterEqual it passes
// both and returns 3. Searching b returns 1, the insertion point. Among equal tags the plain
// search returns whichever it hits first, not necessarily the first in order.
uint32_t QVTTagArray::Search(const EStringBase<char16_t>& tag, bool afterEqual, bool* found) const {
  *found = false;
  int64_t low = 0;
  // Signed 64-bit bounds let high reach -1, both for an empty array and when the tag sorts before
  // the first element.
  int64_t high = int64_t(GetSize()) - 1;
  while (low <= high) {
    int64_t mid = (low + high) / 2;
    const QVTTagElement* element = GetAt(uint32_t(mid));
    int32_t order = CompareNames(&tag, element != nullptr ? &element->tag : nullptr);
    if (order < 0) {
      high = mid - 1;
    } else if (order > 0 || afterEqual) {
      low = mid + 1;
    } else {
      *found = true;
      return uint32_t(mid);
    }
  }
  return uint32_t(low);
}

// Takes the object on every path. The position must come from Search on the same tag, as the order
// is not checked again here.
int32_t QVTTagArray::InsertElement(uint32_t at, const EStringBase<char16_t>& tag, QVTObject* object) {
  auto* element = new QVTTagElement(tag, object);
  if (element == nullptr) {
    delete object;
    return -1;
  }
  if (!InsertAt(at, element)) {
    // Deletes the object along with the record that now owns it.
    delete element;
    return -1;
  }
  return int32_t(at);
}

int32_t QVTTagArray::SetElement(const EStringBase<char16_t>& tag, QVTObject* object) {
  bool found;
  uint32_t at = Search(tag, false, &found);
  if (found) {
    // The record and its tag stay where they are, so the sort order is unaffected.
    GetAt(at)->SetObject(object);
    return int32_t(at);
  }
  return InsertElement(at, tag, object);
}

int32_t QVTTagArray::InsertSorted(const EStringBase<char16_t>& tag, QVTObject* object) {
  bool found;
  // The found flag goes unused: with afterEqual the search never sets it.
  return InsertElement(Search(tag, true, &found), tag, object);
}

void QVTTagArray::RemoveAtDeleting(uint32_t index, uint32_t count) {
  if (index >= GetSize()) return;
  // Cut by subtraction, so a huge count cannot wrap index + count.
  if (count > GetSize() - index) count = GetSize() - index;
  for (uint32_t i = index + count; i > index; --i) {
    QVTTagElement* element = GetAt(i - 1);
    data_[i - 1] = nullptr;
    delete element;
  }
  // The gap is closed after the deletions, so the positions of later elements hold still while
  // destructors run.
  RemoveBetween(index, count);
}

QVTObjectPool::~QVTObjectPool() {
  for (int32_t i = 0; i < kSlots; ++i) {
    // The mask decides, not the pointer: mask 5 deletes slots 0 and 2, and a pointer left in a
    // slot whose bit is clear is ignored.
    if ((mask & (1u << i)) == 0) continue;
    QVTObject* object = objects[i];
    objects[i] = nullptr;
    delete object;
  }
  mask = 0;
}

QVTGlobal* SafeCastToQVTGlobal(UVOObject* object) {
  // The cast itself checks nothing; the class is settled by the name string, so in each of these
  // helpers the string and the target type have to change together.
  return static_cast<QVTGlobal*>(SafeDynamicCast(object, "QVTGlobal"));
}
QVTString* SafeCastToQVTString(UVOObject* object) {
  return static_cast<QVTString*>(SafeDynamicCast(object, "QVTString"));
}
QVTStructure* SafeCastToQVTStructure(UVOObject* object) {
  return static_cast<QVTStructure*>(SafeDynamicCast(object, "QVTStructure"));
}
ERawFile* SafeCastToERawFile(UVOObject* object) {
  return static_cast<ERawFile*>(SafeDynamicCast(object, "ERawFile"));
}

// The machine's containers: the owning element store of Arrays and of the machine's spaces, the
// name-sorted {tag, object} table of Hashes and structures, and the object pools. Buffers live on the
// script heap; every container deletes what it owns from the last element to the first, skipping
// null slots, and answers the class name "EPtrArray".
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "script/machine/Object.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/WideString.h"

// QVTObject pointers (null allowed), owned. A slot may instead hold a value, so that an Array of
// Integers, Reals or short Strings takes one word per element and a longer String one small block:
// Arrays store such values where nothing can see an object (appending, storing an Integer into a
// slot, copying, loading), and every general access (GetAt, TakeLast) makes the value's object on
// first touch and keeps it in the slot, so that whatever holds a pointer to an element holds a real
// object. Only Arrays of exactly that class hold values; the machine's stack, spaces and transfer
// array never do.
//
// A slot tells its kind by its low bits (objects are at least 8-aligned, so theirs are clear):
//   ...1  an Integer, its value in the upper half of the word
//   ..10  a Real of magnitude 2^-255 or more and below 2^257 (see RealSlot), folded into the upper bits
//   0100  a text of at most 8 units, each below 0x80: its length in bits 4-7, the units 7 bits each
//         from bit 8 on; the length 15 (no text has it) stands for the Real +0.0
//   1100  a text in a block of its own (QVTCompactText, 16-aligned), the block's address above
class QVTElementArray : public QVTOwningPtrArray {
 public:
  QVTElementArray() = default;
  // Values leave (their blocks freed) before the owning layers delete what is left.
  ~QVTElementArray() override { ReleaseInlineValues(); }

  // The container whose elements these are: an object made from a value gets it as its parent, with
  // its slot as its index, as the last LinkChildren pass would have linked it.
  void SetOwner(QVTObject* owner) { owner_ = owner; }

  static constexpr uint32_t kShortTextRoom = 8;
  // Whether a slot holds a value rather than an object (or nothing).
  static bool IsInlineSlot(const void* slot) { return (uintptr_t(slot) & 7u) != 0; }
  static bool IsIntegerSlot(const void* slot) { return (uintptr_t(slot) & 1u) != 0; }
  static bool IsRealSlot(const void* slot) {
    return (uintptr_t(slot) & 3u) == 2u || uintptr_t(slot) == kZeroRealSlot;
  }
  static bool IsTextSlot(const void* slot) {
    const uintptr_t bits = uintptr_t(slot) & 15u;
    return bits == kTextBlockTag || (bits == kShortTextTag && uintptr_t(slot) != kZeroRealSlot);
  }
  // The value of an Integer slot.
  static int32_t InlineValue(const void* slot) { return int32_t(uint32_t(uint64_t(uintptr_t(slot)) >> 32)); }
  static void* InlineSlot(int32_t value) {
    return reinterpret_cast<void*>(uintptr_t(uint64_t(uint32_t(value)) << 32 | 1u));
  }
  // The slot of a Real, every bit of it kept; false for a value outside the slot's range (0.0 aside:
  // -0.0, tiny and huge values, infinities and NaNs), which stays an object.
  static bool RealSlot(double value, void** slot) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    if (bits == 0) {
      *slot = reinterpret_cast<void*>(kZeroRealSlot);
      return true;
    }
    // The top three bits of the exponent are 011 or 100 within the range: the second and third are
    // then the inverse of the first, so the word keeps the sign, the first and the 60 bits below.
    const uint32_t top = uint32_t(bits >> 60) & 7u;
    if (top != 3u && top != 4u) return false;
    const uint64_t folded = (bits >> 63) << 61 | ((bits >> 62) & 1u) << 60 | (bits & kRealFoldedBits);
    *slot = reinterpret_cast<void*>(uintptr_t(folded << 2 | 2u));
    return true;
  }
  // The value of a Real slot.
  static double RealValue(const void* slot) {
    if (uintptr_t(slot) == kZeroRealSlot) return 0.0;
    const uint64_t folded = uint64_t(uintptr_t(slot)) >> 2;
    const uint64_t first = (folded >> 60) & 1u;
    return std::bit_cast<double>((folded >> 61) << 63 | first << 62 | (first ^ 1u) * (uint64_t(3) << 60) |
                                 (folded & kRealFoldedBits));
  }
  // The slot of a text of count units (units may be null only when count is 0): held in the word
  // when it fits, else copied into a new block; null when memory ran short.
  static void* TextSlot(const char16_t* units, uint32_t count);
  // The units of a text slot: the count, *units pointing into the block or into shortUnits (room
  // for kShortTextRoom), which receives a text held in the word.
  static uint32_t TextUnits(const void* slot, char16_t* shortUnits, const char16_t** units) {
    if ((uintptr_t(slot) & 15u) == kTextBlockTag) return BlockTextUnits(slot, units);
    // All the room is written, whatever the length, so that nothing depends on it. The eight 7-bit
    // units are spread four at a time into 16-bit lanes: the upper pair of each four moved up
    // first, then the second unit of each pair. (Here, as every text element read takes it.)
    static_assert(kShortTextRoom == 8);
    const uint64_t packed = uint64_t(uintptr_t(slot)) >> 8;
    auto spread = [](uint64_t four) {
      const uint64_t pairs = (four & 0x3FFFu) | ((four & 0xFFFC000u) << 18);
      return (pairs & 0x0000007F0000007Full) | ((pairs & 0x00003F8000003F80ull) << 9);
    };
    const uint64_t low = spread(packed & 0xFFFFFFFu), high = spread(packed >> 28);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(shortUnits, &low, 8);
      std::memcpy(shortUnits + 4, &high, 8);
    } else {
      for (uint32_t i = 0; i < 4; ++i) {
        shortUnits[i] = char16_t(low >> (16 * i));
        shortUnits[4 + i] = char16_t(high >> (16 * i));
      }
    }
    *units = shortUnits;
    return uint32_t(uintptr_t(slot) >> 4) & 15u;
  }
  // Frees what a value slot holds beyond the word (a text's block); nothing for any other slot.
  static void ReleaseValue(void* slot);
  // An independent copy of a value slot (a text's block copied); null when memory ran short.
  static void* CopyValue(const void* slot);
  // The value slot for a copy of object, when it is a plain Integer, Real or String (exactly that
  // class, no referrer, pending result or plug-in record, a Real within the slot's range); null for
  // anything else, or when memory ran short.
  static void* ValueSlotOf(const QVTObject* object);

  // The slot as it is (an object, null or a value); null past the count.
  void* SlotAt(uint32_t index) const { return EPtrArray::GetAt(index); }
  bool IsEmptyAt(uint32_t index) const { return SlotAt(index) == nullptr; }

  // The element, its object made first when the slot holds a value; null for an empty slot, an
  // index not below the count, or when memory ran short.
  QVTObject* GetAt(uint32_t index) const {
    void* slot = EPtrArray::GetAt(index);
    if (!IsInlineSlot(slot)) [[likely]]
      return static_cast<QVTObject*>(slot);
    return MakeObjectAt(index);
  }
  // The object a slot holds; null for an empty slot, a value or an index past the count.
  QVTObject* ObjectAt(uint32_t index) const {
    void* slot = EPtrArray::GetAt(index);
    return IsInlineSlot(slot) ? nullptr : static_cast<QVTObject*>(slot);
  }
  // The Integer value at index without making an object: an Integer slot, or the value of a
  // QVTInteger object of exactly that class. False for anything else.
  bool IntegerAt(uint32_t index, int32_t* value) const;
  // The same for a Real: a Real slot, or a QVTReal object of exactly that class.
  bool RealAt(uint32_t index, double* value) const;
  // Stores object at index, deleting what it replaces (unless it is the same one) and growing the
  // array to index + 1 when needed. False, with object not taken, when the array cannot grow.
  bool SetAt(uint32_t index, QVTObject* object);
  // SetAt of an Integer value.
  bool SetIntegerAt(uint32_t index, int32_t value);
  // SetAt of a value slot (taken; released when the array cannot grow, false then).
  bool SetValueAt(uint32_t index, void* slot);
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
  // Append of an Integer value.
  int32_t AppendInteger(int32_t value) { return AppendValue(InlineSlot(value)); }
  // Append of a value slot; -1 when the array cannot grow (the slot is then not taken).
  int32_t AppendValue(void* slot) {
    if (data_ != nullptr && count_ < capacity_) {
      data_[count_] = slot;
      return int32_t(count_++);
    }
    return EPtrArray::Add(slot);
  }
  // Removes and returns the last element (the array must not be empty), made an object first when
  // it is a value (null when memory ran short).
  QVTObject* TakeLast() {
    void* slot = data_[--count_];
    if (IsInlineSlot(slot)) [[unlikely]]
      return TakeObjectOf(slot);
    return static_cast<QVTObject*>(slot);
  }
  // Empties the slot at index (below the count) and deletes what it held.
  void DeleteAt(uint32_t index) {
    void* slot = data_[index];
    data_[index] = nullptr;
    if (!IsInlineSlot(slot))
      delete static_cast<QVTObject*>(slot);
    else
      ReleaseValue(slot);
  }
  // Puts value, a value slot, in place of the object at index (below the count) and hands that
  // object back instead of deleting it.
  QVTObject* ExchangeForValue(uint32_t index, void* value) {
    auto* object = static_cast<QVTObject*>(data_[index]);
    data_[index] = value;
    return object;
  }
  // GetAt of a slot that holds a value (index below the count), with spare, an Integer, Real or
  // String of exactly its class that nothing refers to and no slot holds, taken for the value's
  // object when the value is of its kind (spare is deleted otherwise): the object then costs no
  // allocation (a String's buffer grows only when the text does not fit).
  QVTObject* MakeObjectWith(uint32_t index, QVTObject* spare);
  // Deletes every element, last first, and releases the buffer.
  void DeleteAll();
  // Deletes the elements index + n - 1 down to index (those that exist), then removes their slots.
  void RemoveAt(uint32_t index, uint32_t n = 1);

 private:
  static constexpr uint64_t kRealFoldedBits = (uint64_t(1) << 60) - 1;
  static constexpr uintptr_t kShortTextTag = 4;
  static constexpr uintptr_t kZeroRealSlot = 0xF4;
  static constexpr uintptr_t kTextBlockTag = 12;
  // TextUnits of a text in a block of its own.
  static uint32_t BlockTextUnits(const void* slot, const char16_t** units);

  // The object for the value at index, stored into the slot; null (the slot left as it was) when
  // memory ran short.
  [[gnu::noinline]] QVTObject* MakeObjectAt(uint32_t index) const;
  // A new object holding the value of a slot; null when memory ran short.
  static QVTObject* NewObjectOf(const void* slot);
  // NewObjectOf for a slot that leaves the array: the slot is released once the object holds it.
  static QVTObject* TakeObjectOf(void* slot);
  // Gives string, a String of exactly that class, the text of a text slot in its own buffer (grown
  // only when the text does not fit); false, the String as it was, when its buffer is far larger
  // than the text or cannot grow.
  static bool TakesText(QVTObject* string, const void* slot);
  void ReleaseInlineValues();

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
  // Whether the tag holds no buffer of its own.
  bool OwnsNoBuffer() const { return buffer_ == nullptr || Embedded(); }
  // The count units behind the record (terminated) become the tag.
  void Embed(char16_t* units, uint32_t count) { HoldInPlace(units, count); }
  // The tag of a byte copy of a record delta bytes from its original takes the copied units.
  void MovedBy(ptrdiff_t delta) {
    if (buffer_ != nullptr) buffer_ = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(buffer_) + delta);
  }
};

// A member of a tag array: its tag first, so that the record's address is its name's
// (base/NamedEntry.h), and the object it owns. Records live on the script heap. A record made by
// NewCopy may hold its object in its own block, behind the record and its units: a copied Integer,
// Real or String then costs no block of its own (a String's text keeps a buffer of its own). Such
// an object is a whole object of its class like any other (it is where References, plug-in tables
// and the element's parent find it); only its memory goes with the record, so the record destroys
// it in place when it is replaced or the record goes.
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
  // an Integer, Real or String of exactly that class is made in the record's own block (the same
  // object its Duplicate makes). Null when memory is short.
  static QVTTagElement* NewCopy(const char16_t* units, uint32_t count, QVTObject* source);

  // The bytes PlaceCopy takes for a record of a tag of count units copying source: a multiple of 16,
  // so that records placed one behind the other all start 8 bytes off a 16-byte boundary.
  static size_t PlacedBytes(uint32_t count, const QVTObject* source);
  // Whether a copy of source is held in its record's block (an Integer, Real or String of exactly
  // that class).
  static bool HoldsCopyOf(const QVTObject* source);
  // NewCopy into PlacedBytes(count, source) bytes of an owner's block at place, which starts 8 bytes
  // off a 16-byte boundary (kPlacedOffset): the record then lies in that block and never frees its
  // memory; the owner keeps the block while the record lives and deletes such records before it
  // frees the block. *taken gets the bytes it took, as PlacedBytes gives them. Null when place is not
  // so aligned or memory for a duplicate is short.
  static QVTTagElement* PlaceCopy(void* place, const char16_t* units, uint32_t count, QVTObject* source,
                                  size_t* taken);
  // Whether the record lies in its owner's block: a record of its own block starts where the heap's
  // blocks start, on 16 bytes.
  static constexpr uintptr_t kPlacedOffset = 8;
  // The room a placed record keeps behind its units for an Integer or Real held in place, and for a
  // String.
  static constexpr size_t kPlacedValueRoom = 56;
  static constexpr size_t kPlacedTextRoom = 72;
  bool IsPlaced() const { return (uintptr_t(this) & 15u) == kPlacedOffset; }
  // Whether the record lies whole in its owner's block, the bytes from start to end: placed there,
  // its tag's units (if any) held behind it, and its object an Integer or Real of exactly that
  // class held in place. Such a record's bytes copied into a like block as they lie make a record
  // there once TakeMovedNumber has run on the copy. (Only HoldValueOf and TakeMovedCopy make an
  // object in a record's place, and only an Integer, Real or String of exactly that class: one held
  // there is one of them while its type code says so.) With quiet, also whether nothing refers to
  // the object (no Reference, pending result or plug-in record), so that the record can go with the
  // block unwalked: its destructors would only mark it gone.
  bool HeldWholeIn(uintptr_t start, uintptr_t end, bool quiet = false) const {
    const uintptr_t at = uintptr_t(this);
    const QVTObject* o = object;
    if (!IsPlaced() || at < start || at >= end || !tag.OwnsNoBuffer() || !HoldsInPlace(o) ||
        uintptr_t(o) + kValueRoom > end)
      return false;
    const QVTObjectHeader& h = o->header;
    if (h.type != qvtObjectInteger && h.type != qvtObjectReal) return false;
    return !quiet || (h.referrerHead == nullptr && h.replacement == nullptr && h.pluginRecord == nullptr);
  }
  // Whether each of the n records (none null) HeldWholeIn the block from start to end (quiet as
  // there).
  static bool AllHeldWholeIn(QVTTagElement* const* records, uint32_t n, uintptr_t start, uintptr_t end, bool quiet) {
    for (uint32_t i = 0; i < n; ++i)
      if (records[i] == nullptr || !records[i]->HeldWholeIn(start, end, quiet)) return false;
    return true;
  }
  // HeldWholeIn, except that the object may also be a String of exactly that class held in place,
  // whose text lies apart (in a buffer of its own, or none for the empty text): such a record's
  // bytes copied into a like block make a record there once TakeMovedCopy has run on the copy and
  // given the String its text. With quiet, the record can go with the block once its String is
  // destroyed in place (which frees the text).
  bool HeldIn(uintptr_t start, uintptr_t end, bool quiet = false) const {
    const uintptr_t at = uintptr_t(this);
    const QVTObject* o = object;
    if (!IsPlaced() || at < start || at >= end || !tag.OwnsNoBuffer() || !HoldsInPlace(o)) return false;
    const QVTObjectHeader& h = o->header;
    if (h.type == qvtObjectString) {
      if (uintptr_t(o) + kPlacedTextRoom > end) return false;
    } else if ((h.type != qvtObjectInteger && h.type != qvtObjectReal) || uintptr_t(o) + kValueRoom > end) {
      return false;
    }
    return !quiet || (h.referrerHead == nullptr && h.replacement == nullptr && h.pluginRecord == nullptr);
  }
  // Whether each of the n records (none null) is HeldIn the block from start to end (quiet as
  // there); *texts gets whether any of them holds a String (false when they all HeldWholeIn it,
  // which is asked first: the records of numbers alone are the common case).
  [[gnu::always_inline]] static bool AllHeldIn(QVTTagElement* const* records, uint32_t n, uintptr_t start,
                                               uintptr_t end, bool quiet, bool* texts) {
    *texts = false;
    if (AllHeldWholeIn(records, n, start, end, quiet)) return true;
    return *texts = AllHeldInWithTexts(records, n, start, end, quiet);
  }
  // Run on the byte copy, delta bytes away, of a record source that HeldWholeIn its block: the copy
  // takes its copied units and a new object holding source's value in its own place, as PlaceCopy
  // would have made them. The object's bytes came along with the record's: given a new object's
  // header, they are the object of source's class and value that PlaceCopy makes.
  void TakeMovedNumber(const QVTTagElement& source, ptrdiff_t delta) {
    tag.MovedBy(delta);
    object = reinterpret_cast<QVTObject*>(reinterpret_cast<char*>(source.object) + delta);
    object->header = QVTObjectHeader{source.object->header.type};
  }
  // TakeMovedNumber for a record source that is HeldIn its block: a String is made anew in the
  // copy's place, empty, its text the caller's to give (the copied bytes are the source's String).
  void TakeMovedCopy(const QVTTagElement& source, ptrdiff_t delta) {
    if (source.object->header.type != qvtObjectString) return TakeMovedNumber(source, delta);
    tag.MovedBy(delta);
    object = MakeEmptyTextAt(reinterpret_cast<char*>(source.object) + delta);
  }

  // delete record (null: nothing). A record whose tag lies in its block (or has no units) and whose
  // object is an Integer or Real of exactly that class that nothing refers to (no Reference, pending
  // result or plug-in record), or none, gives its memory back without running its destructors: they
  // would only mark the object gone.
  static void Delete(QVTTagElement* record);

  // Deletes the previous object (unless it is the same one) and stores the new one.
  void SetObject(QVTObject* object);
  // Hands the object out without deleting it. One held in the record's block is handed out as a
  // duplicate of its own (null when memory is short, the record then keeping it) and goes.
  QVTObject* DetachObject();

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  // Every delete of a record: it is destroyed, and its memory freed unless it lies in its owner's
  // block.
  static void operator delete(QVTTagElement* record, std::destroying_delete_t);
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}

  QVTMemberTag tag;
  QVTObject* object;

 private:
  friend class QVTMemberTag;
  // The room for an object held in the record's block: one of the largest of the classes held.
  static constexpr size_t kValueRoom = kPlacedValueRoom;
  explicit QVTTagElement(QVTObject* o) : object(o) {}
  // A record at memory holding object and the count units (zeros when units is null) behind it.
  static QVTTagElement* StartAt(void* memory, const char16_t* units, uint32_t count, QVTObject* object);
  // The copy of source, an Integer, Real or String of exactly that class, made in the record's
  // block; false (nothing held) when memory for a String's text is short.
  bool HoldValueOf(const QVTObject* source);
  // Where an object held in the block lies: behind the record and the units held in place, 8-aligned.
  // The block of a record that holds none ends less than eight bytes past this place, and the heap
  // starts no other block there, so only an object held in place can lie at it. (An object held in
  // place is an Integer, Real or String of exactly that class, and one of them while its type code
  // says so.)
  QVTObject* ValuePlace() const {
    const size_t units = (tag.HeldBytes() + 7) & ~size_t(7);
    return reinterpret_cast<QVTObject*>(reinterpret_cast<char*>(const_cast<QVTTagElement*>(this) + 1) + units);
  }
  bool HoldsInPlace(const QVTObject* o) const { return o != nullptr && o == ValuePlace(); }
  // Deletes an object of its own block, or destroys the one held in place (its memory stays).
  void Drop(QVTObject* o);
  // An empty String made at place.
  static QVTObject* MakeEmptyTextAt(void* place);
  // Whether each of the n records is HeldIn the block (AllHeldIn once not all HeldWholeIn it).
  [[gnu::noinline]] static bool AllHeldInWithTexts(QVTTagElement* const* records, uint32_t n, uintptr_t start,
                                                   uintptr_t end, bool quiet);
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

// Pointer arrays whose buffers live on the script heap, and QVTStrTagArray: a name table that keeps
// names in insertion order (a name's index is its position) and finds them by binary search over a
// second, name-sorted index. Method-name tables, global variable names and compiler tables are these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/PtrArray.h"
#include "script/machine/WideString.h"

class UVOFileObject;

// Non-owning pointer array with its buffer on the script heap.
class QVTPtrArray : public EPtrArray {
 public:
  QVTPtrArray() = default;
  ~QVTPtrArray() override;
  bool AllocBuffer(uint32_t capacity) override;
  void FreeBuffer() override;
  // InsertAt, done in place when the buffer has room for one more.
  bool InsertInRoom(uint32_t index, void* pointer) {
    if (data_ == nullptr || count_ >= capacity_ || index > count_) return InsertAt(index, pointer);
    // A few entries (a scope's names) move one by one, more in one byte copy.
    if (count_ - index <= kShortMove) {
      for (uint32_t i = count_; i > index; --i) data_[i] = data_[i - 1];
    } else {
      std::memmove(data_ + index + 1, data_ + index, size_t(count_ - index) * sizeof(void*));
    }
    data_[index] = pointer;
    ++count_;
    return true;
  }
  static constexpr uint32_t kShortMove = 16;
  // Whether n more entries fit the buffer as it is.
  bool HasRoomFor(uint32_t n) const {
    return data_ != nullptr && capacity_ - count_ >= n && kMaxCount - count_ >= n;
  }
  // Empties the array, keeping its buffer.
  void Empty() { count_ = 0; }
  // Keeps the first n entries (n at most the capacity; entries past the count must have been set).
  void KeepFirst(uint32_t n) { count_ = n; }
};

// Owning array of UVOObjects with its buffer on the script heap; elements are deleted from the last
// to the first.
class QVTOwningPtrArray : public EObjArray<UVOObject> {
 public:
  QVTOwningPtrArray() = default;
  ~QVTOwningPtrArray() override;
  bool AllocBuffer(uint32_t capacity) override;
  void FreeBuffer() override;
  // Gives up the element at i (below the count) without deleting it: its owner is now the caller.
  void ForgetAt(uint32_t i) { data_[i] = nullptr; }
  // Keeps the first n elements (n at most the count), the rest given up without deleting them.
  void KeepFirst(uint32_t n) { count_ = n; }
};

class QVTStrTagArray : public QVTOwningPtrArray {
  UVO_DECLARE_CLASS(QVTStrTagArray)

 public:
  QVTStrTagArray() = default;
  ~QVTStrTagArray() override;

  // Appends a name made with new (or null for an absent name) and takes it over; its position, or -1
  // when the table cannot grow (the name is then deleted). An equal name goes after those present.
  int32_t AddString(QVTWideString* name);
  // The position of a present name equal to the text (null or empty finds an empty name), or -1.
  int32_t FindString(const char16_t* text) const;
  // FindString of the text made of the n units (n > 0, none of them zero), which need no terminator.
  // *sortedSlot (when given) receives the sorted index's entry of the name found.
  int32_t FindUnits(const char16_t* units, uint32_t n, uint32_t* sortedSlot = nullptr) const;
  // Deletes every name, from the last to the first, and empties both arrays.
  void RemoveAll();
  // Empties both arrays, keeping their buffers: the names go to spare[*spareCount...] while there is
  // room (spareRoom in all), the rest are deleted.
  void RecycleNames(QVTWideString** spare, uint32_t* spareCount, uint32_t spareRoom);
  // Moves every name of from, in order, behind the names present; from is left empty. False, with
  // both tables unchanged, when room for them cannot be had.
  bool TakeNames(QVTStrTagArray* from);
  // Exchanges every name and the sorted index with other; allocates nothing.
  void SwapNames(QVTStrTagArray& other) noexcept {
    SwapContents(other);
    index_.SwapContents(other.index_);
  }
  // Null beyond the count and for an absent name.
  QVTWideString* GetName(uint32_t position) const { return static_cast<QVTWideString*>(GetAt(position)); }
  // The position stored at the sorted index's entry i (i below the count of present names).
  uint32_t GetSortedPosition(uint32_t i) const { return uint32_t(uintptr_t(index_.GetAt(i))); }
  uint32_t GetSortedCount() const { return index_.GetSize(); }

  // The sorted index's entry that AddString would give the present name now.
  uint32_t SortedSlotFor(const QVTWideString* name) const;
  // AddString of a present name at the sorted index's entry slot, which must be SortedSlotFor(name)
  // (a slot past the index's end is searched for); its position, or -1 (the name deleted).
  int32_t AddStringAt(QVTWideString* name, uint32_t slot);
  // AddStringAt written out where it is called: a present name at an entry within the index.
  [[gnu::always_inline]] int32_t AddStringAtInline(QVTWideString* name, uint32_t slot) {
    // Add's own room test, so that the append stays here too.
    if (name == nullptr || slot > index_.GetSize() || data_ == nullptr || count_ >= capacity_ || count_ >= kMaxCount)
      return AddStringAt(name, slot);
    int32_t position = int32_t(count_);
    data_[count_++] = name;
    if (!index_.InsertInRoom(slot, reinterpret_cast<void*>(uintptr_t(uint32_t(position))))) {
      RemoveBetween(uint32_t(position), 1);
      delete name;
      return -1;
    }
    return position;
  }
  // Whether n more names, all present, fit the table and its sorted index without growing them.
  bool HasRoomFor(uint32_t n) const {
    return data_ != nullptr && capacity_ - count_ >= n && kMaxCount - count_ >= n && index_.HasRoomFor(n);
  }
  // Moves every name, in order, into out (which must be empty) and empties both arrays; no name is
  // copied or deleted. The sorted index's entries stay in its buffer: their count is given back, for
  // TakeLeadingNames.
  uint32_t HandNamesTo(EPtrArray* out) noexcept {
    SwapContents(*out);
    const uint32_t entries = index_.GetSize();
    index_.Empty();
    return entries;
  }
  // Right after HandNamesTo gave back `entries` (the table still empty), appends the first n names it
  // handed over (all present; HasRoomFor(n) holds), in order, and makes their sorted index in one go:
  // the handed index's entries of positions below n, in their order, are the index that adding the
  // names one by one would give. False, nothing appended, when the entries do not give n of them.
  bool TakeLeadingNames(QVTWideString* const* names, uint32_t n, uint32_t entries) {
    if (count_ != 0 || index_.GetSize() != 0 || !HasRoomFor(n) || entries > index_.GetCapacity()) return false;
    void** sorted = index_.GetData();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < entries; ++i) {
      if (uintptr_t(sorted[i]) < n) sorted[kept++] = sorted[i];
    }
    if (kept != n) return false;
    index_.KeepFirst(n);
    for (uint32_t i = 0; i < n; ++i) data_[i] = names[i];
    count_ = n;
    return true;
  }

  // Stored form: a 32-bit count, then per position a 32-bit unit count (0 for an absent or empty name)
  // and that many UTF-16 units; little-endian. 0 written.
  int32_t Write(UVOFileObject* file) const;
  // Appends the names of the stored form. 0 when the data ends at a count or between entries (what was
  // read stays); 1 when a name's units are cut off or cannot be held (that name is not added).
  int32_t Read(UVOFileObject* file);

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}

 private:
  QVTPtrArray index_;
};

// Pointer arrays whose buffers live on the script heap, and QVTStrTagArray: a name table that keeps
// names in insertion order (a name's index is its position) and finds them by binary search over a
// second, name-sorted index. Method-name tables, global variable names and compiler tables are these.
#pragma once
#include <cstddef>
#include <cstdint>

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
};

// Owning array of UVOObjects with its buffer on the script heap; elements are deleted from the last
// to the first.
class QVTOwningPtrArray : public EObjArray<UVOObject> {
 public:
  QVTOwningPtrArray() = default;
  ~QVTOwningPtrArray() override;
  bool AllocBuffer(uint32_t capacity) override;
  void FreeBuffer() override;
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

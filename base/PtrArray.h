// The system's growable array of untyped pointers, and its owning form EObjArray. Every list of the
// program (children of a node, captures of a match, compiler and machine tables) is one of these or
// derives from them; a subclass places the buffer elsewhere by overriding AllocBuffer and FreeBuffer.
//
// Growth: a request for n entries beyond the capacity reallocates to the next multiple of the growth
// step strictly above n; the automatic step (0) is half the current count, at least 1, so successive
// Add calls from empty give capacities 2, 2, 4, 4, 6, 6, 9, ...
//
// Counts are 32-bit and held to kMaxCount so that every index fits the signed results of Add and Find.
// An operation that would pass it, or whose allocation fails, changes nothing and reports false (-1).
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <type_traits>

#include "base/Object.h"

class EPtrArray : public UVOObject {
  UVO_DECLARE_CLASS(EPtrArray)

 public:
  static constexpr uint32_t kMaxCount = 0x7FFFFFFFu;
  // The count argument meaning "to the source's end".
  static constexpr uint32_t kToEnd = 0xFFFFFFFFu;

  EPtrArray() = default;
  // The entries [start, start + count) of source (count cut to its end; kToEnd: to the end), with the
  // source's growth step and a buffer rounded as SetSize rounds.
  EPtrArray(const EPtrArray& source, uint32_t start, uint32_t count = kToEnd);
  EPtrArray(const EPtrArray&) = delete;
  EPtrArray& operator=(const EPtrArray&) = delete;
  // Frees the buffer on the global heap directly; the elements are not deleted. A subclass with its
  // own buffer placement frees its buffer in its own destructor.
  ~EPtrArray() override;

  // Makes the buffer hold exactly capacity pointers (reallocated with its contents kept, or allocated;
  // new slots undefined) and stores the capacity. False, with nothing changed, when it cannot.
  virtual bool AllocBuffer(uint32_t capacity);
  // Frees the buffer: no buffer, capacity 0; the count is not touched.
  virtual void FreeBuffer();

  uint32_t GetSize() const { return count_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetGrowthStep() const { return growthStep_; }
  void** GetData() const { return data_; }

  // The entry, null when the index is not below the count.
  void* GetAt(uint32_t index) const { return index < count_ ? data_[index] : nullptr; }

  // Sets the count to n; entries from the old count up to n become null. A non-zero step is stored
  // as the growth step first.
  bool SetSize(uint32_t n, uint32_t step = 0) {
    if (step != 0 || data_ == nullptr || n > capacity_ || n > kMaxCount) return SetSizeGrowing(n, step);
    for (uint32_t i = count_; i < n; ++i) data_[i] = nullptr;
    count_ = n;
    return true;
  }
  // When n is not below the count, the buffer becomes exactly n pointers (it may shrink).
  bool SetCapacity(uint32_t n, uint32_t step = 0);
  // Appends; the new index, or -1.
  int32_t Add(void* pointer) {
    if (data_ != nullptr && count_ < capacity_ && count_ < kMaxCount) {
      data_[count_] = pointer;
      return int32_t(count_++);
    }
    return AddGrowing(pointer);
  }
  // Stores at index, growing the array to index + 1 first when needed.
  bool SetAtGrow(uint32_t index, void* pointer);
  // Inserts at index, moving later entries up; past the end the array grows to index + 1 with null
  // entries in the gap.
  bool InsertAt(uint32_t index, void* pointer);
  // Inserts the entries [start, start + count) of other (count cut to its end; kToEnd: to the end) at
  // index, which must not exceed the count. other may be this array.
  bool InsertArray(uint32_t index, const EPtrArray& other, uint32_t start = 0, uint32_t count = kToEnd);
  // Removes n entries from index (n cut to the end) without deleting them.
  void RemoveBetween(uint32_t index, uint32_t n = 1) {
    if (index >= count_) return;
    if (n > count_ - index) n = count_ - index;
    uint32_t after = count_ - index - n;
    if (after != 0) std::memmove(data_ + index, data_ + index + n, size_t(after) * sizeof(void*));
    count_ -= n;
  }
  // Count 0, then FreeBuffer.
  void RemoveAll();
  // Index of the first entry equal to pointer at or after start, or -1.
  int32_t Find(const void* pointer, uint32_t start = 0) const;
  // Exchanges two entries; nothing when either index is not below the count.
  void Swap(uint32_t i, uint32_t j);
  // Exchanges all entries, the buffer and the growth step with other, whose buffer must come from the
  // same heap; allocates nothing.
  void SwapContents(EPtrArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(growthStep_, other.growthStep_);
  }

 protected:
  // The capacity SetSize allocates for n entries with the given step (0: automatic from stepCount),
  // 0 when n passes kMaxCount.
  static uint32_t RoundedCapacity(uint32_t n, uint32_t step, uint32_t stepCount);
  // SetSize and Add where the buffer may have to grow (or a step is given).
  bool SetSizeGrowing(uint32_t n, uint32_t step);
  int32_t AddGrowing(void* pointer);

  void** data_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t growthStep_ = 0;
};

// Owning array over an element class derived from UVOObject: removed and remaining elements are
// deleted through their virtual destructors, from the last to the first. It answers "EPtrArray".
template <class T>
class EObjArray : public EPtrArray {
 public:
  EObjArray() = default;
  ~EObjArray() override { DeleteAll(); }

  T* GetAt(uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
  int32_t Add(T* element) { return EPtrArray::Add(element); }

  // Deletes every element, then RemoveAll.
  void DeleteAll() {
    if (count_ != 0) DeleteRange(0, count_);
    RemoveAll();
  }
  // Deletes the elements index + n - 1 down to index, then removes their entries.
  void RemoveAt(uint32_t index, uint32_t n = 1) {
    if (index >= count_) return;
    if (n > count_ - index) n = count_ - index;
    if (n == 0) return;
    DeleteRange(index, n);
    RemoveBetween(index, n);
  }

 private:
  // From the highest index of the range down. An element's slot is emptied before it is deleted, so
  // a destructor that removes entries of this very array (itself or others) never meets it again;
  // after each deletion the count is read anew and the walk goes on below it.
  void DeleteRange(uint32_t index, uint32_t n) {
    static_assert(std::is_base_of_v<UVOObject, T>, "elements of an owning array are UVOObjects");
    int64_t low = index;
    int64_t i = int64_t(index) + n - 1;
    while (i >= low) {
      if (i < int64_t(count_)) {
        UVOObject* element = static_cast<T*>(data_[i]);
        if (element != nullptr) {
          data_[i] = nullptr;
          delete element;
        }
      }
      if (i >= int64_t(count_))
        i = int64_t(count_) - 1;
      else
        --i;
    }
  }
};

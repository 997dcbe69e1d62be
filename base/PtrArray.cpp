/*
 * Implements the slower paths of the pointer array, where the buffer may have to be allocated,
 * grown or moved; the inline Add and SetSize come here when the present buffer does not suffice.
 * Growth runs from SetSizeGrowing through RoundedCapacity to the virtual AllocBuffer, and count_
 * rises only after that succeeds. Entries are handled as bare pointers, so nothing here deletes an
 * element.
 */
#include "base/PtrArray.h"

#include <cstring>

#include "base/GlobalAllocator.h"

UVO_IMPLEMENT_CLASS(EPtrArray, UVOObject)

// The generic owning array, over any object.
template class EObjArray<UVOObject>;

uint32_t EPtrArray::RoundedCapacity(uint32_t n, uint32_t step, uint32_t stepCount) {
  if (n > kMaxCount) return 0;
  uint64_t effective = step != 0 ? step : (stepCount / 2 != 0 ? stepCount / 2 : 1);
  // An exact multiple still gains a whole step: n 10 with step 10 gives 10 + 10 - 0 = 20, while n
  // 7 with step 3 gives 7 + 3 - 1 = 9.
  uint64_t capacity = uint64_t(n) + effective - n % effective;
  return capacity > kMaxCount ? kMaxCount : uint32_t(capacity);
}

// A failed allocation can be seen only as an empty array, since count_ is set last.
EPtrArray::EPtrArray(const EPtrArray& source, uint32_t start, uint32_t count) {
  growthStep_ = source.growthStep_;
  if (start >= source.count_) return;
  uint32_t left = source.count_ - start;
  if (count > left) count = left;
  if (count == 0) return;
  // The constructor's own buffer placement: a subclass's AllocBuffer is not reachable yet.
  if (!EPtrArray::AllocBuffer(RoundedCapacity(count, growthStep_, count))) return;
  std::memcpy(data_, source.data_ + start, size_t(count) * sizeof(void*));
  count_ = count;
}

EPtrArray::~EPtrArray() {
  // A subclass that frees its own buffer must leave data_ null, or it would be freed again here.
  if (data_ != nullptr) GlobalFree(data_);
}

bool EPtrArray::AllocBuffer(uint32_t capacity) {
  // Capacity 0 still requests one slot, so data_ is non-null after success.
  size_t bytes = capacity != 0 ? size_t(capacity) * sizeof(void*) : sizeof(void*);
  void* memory = data_ != nullptr ? GlobalReallocate(data_, bytes) : GlobalAllocate(bytes);
  if (memory == nullptr) return false;
  data_ = static_cast<void**>(memory);
  capacity_ = capacity;
  if (count_ > capacity_) count_ = capacity_;
  return true;
}

void EPtrArray::FreeBuffer() {
  if (data_ != nullptr) GlobalFree(data_);
  data_ = nullptr;
  capacity_ = 0;
}

bool EPtrArray::SetSizeGrowing(uint32_t n, uint32_t step) {
  if (step != 0) growthStep_ = step;
  if (n > kMaxCount) return false;
  if (data_ == nullptr || capacity_ < n) {
    if (!AllocBuffer(RoundedCapacity(n, growthStep_, count_))) return false;
  }
  // AllocBuffer leaves new slots undefined, hence the nulling; when n is below count_ the loop
  // does not run.
  for (uint32_t i = count_; i < n; ++i) data_[i] = nullptr;
  count_ = n;
  return true;
}

bool EPtrArray::SetCapacity(uint32_t n, uint32_t step) {
  if (step != 0) growthStep_ = step;
  // A request below the count succeeds without touching the buffer, so no entry is cut off.
  if (n < count_) return true;
  if (n > kMaxCount) return false;
  return AllocBuffer(n);
}

int32_t EPtrArray::AddGrowing(void* pointer) {
  if (count_ >= kMaxCount || !SetSize(count_ + 1)) return -1;
  data_[count_ - 1] = pointer;
  return int32_t(count_ - 1);
}

bool EPtrArray::SetAtGrow(uint32_t index, void* pointer) {
  if (index >= count_) {
    if (index >= kMaxCount || !SetSize(index + 1)) return false;
  }
  data_[index] = pointer;
  return true;
}

bool EPtrArray::InsertAt(uint32_t index, void* pointer) {
  uint32_t old = count_;
  // With 3 entries, index 5 gives 6 and leaves slots 3 and 4 null; index 1 gives 4 and moves two
  // entries up.
  uint64_t grown = index >= old ? uint64_t(index) + 1 : uint64_t(old) + 1;
  if (grown > kMaxCount || !SetSize(uint32_t(grown))) return false;
  if (index < old) std::memmove(data_ + index + 1, data_ + index, size_t(old - index) * sizeof(void*));
  data_[index] = pointer;
  return true;
}

bool EPtrArray::InsertArray(uint32_t index, const EPtrArray& other, uint32_t start, uint32_t count) {
  if (start >= other.count_) return true;
  uint32_t left = other.count_ - start;
  if (count > left) count = left;
  if (count == 0) return true;
  // The 64-bit sum cannot wrap, and index <= count_ keeps old - index below from wrapping.
  if (index > count_ || uint64_t(count_) + count > kMaxCount) return false;

  // Inserting a part of this very array: take the pointers out before the buffer moves.
  void** copy = nullptr;
  const void* const* source = other.data_ + start;
  if (&other == this) {
    copy = static_cast<void**>(GlobalAllocate(size_t(count) * sizeof(void*)));
    if (copy == nullptr) return false;
    std::memcpy(copy, source, size_t(count) * sizeof(void*));
    source = copy;
  }
  uint32_t old = count_;
  bool grown = SetSize(old + count);
  if (grown) {
    std::memmove(data_ + index + count, data_ + index, size_t(old - index) * sizeof(void*));
    std::memcpy(data_ + index, source, size_t(count) * sizeof(void*));
  }
  if (copy != nullptr) GlobalFree(copy);
  return grown;
}

void EPtrArray::RemoveAll() {
  // FreeBuffer leaves the count alone, so it must be zeroed here.
  count_ = 0;
  FreeBuffer();
}

int32_t EPtrArray::Find(const void* pointer, uint32_t start) const {
  for (uint32_t i = start; i < count_; ++i) {
    if (data_[i] == pointer) return int32_t(i);
  }
  return -1;
}

void EPtrArray::Swap(uint32_t i, uint32_t j) {
  if (i >= count_ || j >= count_) return;
  void* entry = data_[i];
  data_[i] = data_[j];
  data_[j] = entry;
}

// The heap arrays of the audio codec's buffers.
#pragma once
#include <cstdint>

#include "base/GlobalAllocator.h"

namespace kel {

// An owned array of count elements on the global heap, or null (also when the byte size passes what
// a block may hold).
template <class T>
T* AllocateArray(uint64_t count, bool zero = false) {
  const uint64_t bytes = count * sizeof(T);
  if (count == 0 || bytes / sizeof(T) != count || bytes > (uint64_t(1) << 34)) return nullptr;
  return static_cast<T*>(GlobalAllocate(size_t(bytes), zero ? uint32_t(UVO_HEAP_ZERO_FILL) : 0u));
}

template <class T>
void ReleaseArray(T*& p) {
  GlobalFree(p);
  p = nullptr;
}

}  // namespace kel

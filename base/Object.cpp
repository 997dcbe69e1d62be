/*
 * Answers the root class's name tests through one byte-wise text comparison and sends the creation
 * and release of objects to the global heap.
 */
#include "base/Object.h"

#include "base/GlobalAllocator.h"
#include "platform/Fault.h"

int32_t CompareText(const char* a, const char* b) {
  if (a == nullptr) return (b == nullptr || *b == 0) ? 0 : -1;
  if (b == nullptr) return *a != 0 ? 1 : 0;
  auto ua = reinterpret_cast<const unsigned char*>(a);
  auto ub = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0;
  for (; ua[i] != 0; ++i) {
    if (ua[i] != ub[i]) return int32_t(ua[i]) - int32_t(ub[i]);
  }
  // Reached where a ends: 0 when b ends too, else minus b's next byte, so a prefix sorts first;
  // "ab" against "abc" gives -99.
  return -int32_t(ub[i]);
}

const char* UVOObject::GetClassName() const { return kClassName; }

int32_t UVOObject::IsKindOf(const char* className) const {
  return CompareText(className, kClassName) == 0 ? 1 : 0;
}

void* UVOObject::DynamicCast(const char* className) {
  return CompareText(className, kClassName) == 0 ? this : nullptr;
}

int32_t UVOObject::IsSameClass(const UVOObject* other) const {
  return CompareText(GetClassName(), other->GetClassName()) == 0 ? 1 : 0;
}

void* UVOObject::operator new(size_t size) noexcept { return GlobalAllocate(size, 0); }
void* UVOObject::operator new(size_t size, const char*, int) noexcept { return GlobalAllocate(size, 0); }
void UVOObject::operator delete(void* memory) { GlobalFree(memory); }
void UVOObject::operator delete(void* memory, const char*, int) { GlobalFree(memory); }

void DefaultHeapRelease(void* memory) { UVOObject::operator delete(memory); }

void* SafeDynamicCast(UVOObject* object, const char* className) {
  if (object == nullptr) return nullptr;
  void* result = nullptr;
  // The virtual call already reads the object, so a stale pointer can fault here; a guarded call
  // that fails gives null.
  if (!platform::Guarded([&] { result = object->DynamicCast(className); })) return nullptr;
  return result;
}

// Memory for the platform layer's own long-lived state, straight from the C library.
//
// The program's operator new serves the global heap, whose leak report runs before the process ends;
// the platform lies below that heap, so the tables it keeps for the whole process (handles, threads,
// the registry cache, named mutexes, resources) take their memory here and never show in the report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// Raw memory from malloc; like the program's operator new, exhaustion ends in std::bad_alloc.
inline void* SystemAllocateBytes(size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
inline void SystemFreeBytes(void* memory) noexcept { std::free(memory); }

// An allocator for the standard containers and strings that the platform keeps.
template <class T>
struct SystemAllocator {
  static_assert(alignof(T) <= alignof(std::max_align_t), "malloc does not align this type");
  using value_type = T;

  SystemAllocator() noexcept = default;
  template <class U>
  SystemAllocator(const SystemAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(SystemAllocateBytes(n * sizeof(T)));
  }
  void deallocate(T* memory, size_t) noexcept { SystemFreeBytes(memory); }

  template <class U>
  bool operator==(const SystemAllocator<U>&) const noexcept {
    return true;
  }
};

// A base for objects made with new that belong to the platform's own state.
struct SystemAllocated {
  static void* operator new(size_t size) { return SystemAllocateBytes(size); }
  static void operator delete(void* memory) noexcept { SystemFreeBytes(memory); }
};

using SystemString = std::basic_string<char, std::char_traits<char>, SystemAllocator<char>>;
template <class T>
using SystemVector = std::vector<T, SystemAllocator<T>>;
template <class T>
using SystemDeque = std::deque<T, SystemAllocator<T>>;
template <class K, class V, class Less = std::less<>>
using SystemMap = std::map<K, V, Less, SystemAllocator<std::pair<const K, V>>>;
template <class K, class Less = std::less<>>
using SystemSet = std::set<K, Less, SystemAllocator<K>>;
template <class K, class V, class Hash = std::hash<K>, class Equal = std::equal_to<K>>
using SystemUnorderedMap = std::unordered_map<K, V, Hash, Equal, SystemAllocator<std::pair<const K, V>>>;

}  // namespace platform

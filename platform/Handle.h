// Kernel-style objects shared by the platform layer: threads, events and mutexes are reached through
// a Handle, closed with CloseHandle, and can be waited on (see Sync.h).
#pragma once
#include <cstdint>

namespace platform {

class KernelObject;
using Handle = KernelObject*;

// Wait results and time-outs, with the numeric values the rest of the system stores and compares.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0x000;
constexpr uint32_t WAIT_ABANDONED_0 = 0x080;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Drops one reference to the object; the object goes when no handle, no blocked wait and no running
// thread holds it. Returns false for a null handle or one that names no live object (closed already):
// every call that takes a handle checks it first and fails instead of touching freed memory.
bool CloseHandle(Handle handle);

// A second handle to the same object (released with its own CloseHandle); null for a handle that
// names no live object.
Handle DuplicateHandle(Handle handle);

}  // namespace platform

// The system's memory status in the 32-bit counts that games read: physical memory and the address
// space of the process, each count saturated at 0xFFFFFFFF where the real figure is larger.
#pragma once
#include <cstdint>

namespace platform {

struct MEMORYSTATUS {
  uint32_t dwTotalPhys;     // installed physical memory in bytes
  uint32_t dwAvailPhys;     // physical memory free for use
  uint32_t dwTotalVirtual;  // address space the process may use (its limit, else the user space)
  uint32_t dwAvailVirtual;  // of that, what the process has not mapped yet
};

void GlobalMemoryStatus(MEMORYSTATUS* status);

}  // namespace platform

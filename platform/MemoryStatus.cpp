#include "platform/MemoryStatus.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {

// The user half of the x86-64 address space.
constexpr uint64_t kUserAddressSpace = uint64_t(1) << 47;

uint32_t Saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value); }

uint64_t Pages(int name) {
  long pages = sysconf(name);
  return pages > 0 ? uint64_t(pages) : 0;
}

// The bytes the process has mapped, from its first statm field; 0 when it cannot be read.
uint64_t MappedBytes(uint64_t pageSize) {
  FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  int read = std::fscanf(file, "%llu", &pages);
  std::fclose(file);
  return read == 1 ? uint64_t(pages) * pageSize : 0;
}

}  // namespace

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  long page = sysconf(_SC_PAGESIZE);
  uint64_t pageSize = page > 0 ? uint64_t(page) : 4096;
  status->dwTotalPhys = Saturated(Pages(_SC_PHYS_PAGES) * pageSize);
  status->dwAvailPhys = Saturated(Pages(_SC_AVPHYS_PAGES) * pageSize);
  uint64_t total = kUserAddressSpace;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && uint64_t(limit.rlim_cur) < total) {
    total = uint64_t(limit.rlim_cur);
  }
  uint64_t mapped = MappedBytes(pageSize);
  status->dwTotalVirtual = Saturated(total);
  status->dwAvailVirtual = Saturated(mapped < total ? total - mapped : 0);
}

}  // namespace platform

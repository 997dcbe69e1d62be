// Reading memory that may not be mapped, without a fault: the kernel copies it for us and reports an
// unreadable range as an error. Where a sandbox refuses that system call, a guarded copy stands in.
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Fault.h"

namespace platform {

namespace {

std::atomic<bool> kernelCopyRefused{false};

// Byte by byte through volatile reads, so that no library copy stands between the read and the guard.
bool GuardedCopy(const void* address, void* out, uint64_t count) {
  return Guarded([&] {
    auto* from = static_cast<const volatile uint8_t*>(address);
    auto* to = static_cast<uint8_t*>(out);
    for (uint64_t i = 0; i < count; ++i) to[i] = from[i];
  });
}

}  // namespace

bool ReadMemorySafely(const void* address, void* out, uint64_t count) {
  if (kernelCopyRefused.load(std::memory_order_relaxed)) return GuardedCopy(address, out, count);
  auto* to = static_cast<char*>(out);
  auto from = reinterpret_cast<uintptr_t>(address);
  while (count > 0) {
    iovec local{to, size_t(count)};
    iovec remote{reinterpret_cast<void*>(from), size_t(count)};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
      kernelCopyRefused.store(true, std::memory_order_relaxed);
      return GuardedCopy(reinterpret_cast<const void*>(from), to, count);
    }
    if (got <= 0) return false;
    to += got;
    from += uintptr_t(got);
    count -= uint64_t(got);
  }
  return true;
}

}  // namespace platform

// Reading memory that may not be mapped, without a fault: the kernel copies it for us and reports
// an unreadable range as an error.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Fault.h"

namespace platform {

bool ReadMemorySafely(const void* address, void* out, uint64_t count) {
  auto* to = static_cast<char*>(out);
  auto from = reinterpret_cast<uintptr_t>(address);
  while (count > 0) {
    iovec local{to, size_t(count)};
    iovec remote{reinterpret_cast<void*>(from), size_t(count)};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    from += uintptr_t(got);
    count -= uint64_t(got);
  }
  return true;
}

}  // namespace platform

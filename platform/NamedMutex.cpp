// Named mutexes shared between processes: an in-process recursive mutex that holds an exclusive flock
// on its lock file while a thread of this process owns it.
//
// Lock files live in $XDG_RUNTIME_DIR, else in /tmp/halvet-<uid> (made 0700; refused when it is not a
// private directory of ours). The file name is "halvet-mutex-" + the name percent-encoded (bytes
// other than A-Z, a-z, 0-9, '_' and '-' become %XX), so no name can form a path; a name whose encoding
// would be too long keeps a prefix and adds a hash of the whole name. Lock files are never removed:
// removing one could let two processes lock different files of the same name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Sync.h"
#include "platform/SystemAllocator.h"
#include "platform/detail/Kernel.h"

namespace platform {

namespace detail {

namespace {

constexpr size_t kMaximumEncodedName = 180;
constexpr size_t kKeptEncodedPrefix = 120;

class NamedMutexObject;

struct NameHash {
  size_t operator()(const SystemString& name) const { return std::hash<std::string_view>()(name); }
};
using NameTable = SystemUnorderedMap<SystemString, NamedMutexObject*, NameHash>;

// Named mutexes of this process by name. Kernel lock held. Never destroyed: a mutex may outlive statics.
NameTable& Names() {
  static auto* names = new (SystemAllocateBytes(sizeof(NameTable))) NameTable;
  return *names;
}

class NamedMutexObject : public MutexObject {
 public:
  NamedMutexObject(SystemString name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~NamedMutexObject() override {
    Names().erase(name_);
    close(fd_);  // also drops the file lock
  }
  bool NeedsPolling() const override { return heldElsewhere_; }

  // The file lock without waiting: true when this process now holds it.
  bool TryLockFile() {
    if (fileLocked_) return true;
    heldElsewhere_ = false;
    int result;
    do {
      result = flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      fileLocked_ = true;
      return true;
    }
    heldElsewhere_ = errno == EWOULDBLOCK;
    return false;
  }

 protected:
  bool TakeSystemLock() override { return TryLockFile(); }
  void ReleaseSystemLock() override {
    if (!fileLocked_) return;
    flock(fd_, LOCK_UN);
    fileLocked_ = false;
  }

 private:
  SystemString name_;
  int fd_;
  bool fileLocked_ = false;
  bool heldElsewhere_ = false;
};

std::string LockFileName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain) {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (encoded.size() > kMaximumEncodedName) {
    // Two independent 64-bit FNV-1a hashes of the whole name tell long names apart.
    uint64_t first = 0xCBF29CE484222325u, second = 0x84222325CBF29CE4u;
    for (unsigned char c : name) {
      first = (first ^ c) * 0x100000001B3u;
      second = (second ^ (c ^ 0x5Au)) * 0x100000001B3u;
    }
    size_t keep = kKeptEncodedPrefix;
    // Never cut an escape in two.
    if (encoded[keep - 1] == '%') keep -= 1;
    else if (encoded[keep - 2] == '%') keep -= 2;
    encoded.resize(keep);
    encoded += '~';
    for (uint64_t hash : {first, second}) {
      for (int shift = 60; shift >= 0; shift -= 4) encoded += kHex[(hash >> shift) & 15];
    }
  }
  return "halvet-mutex-" + encoded + ".lock";
}

// The folder of the lock files, opened; -1 when there is no usable one.
int OpenLockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    int fd = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  std::string folder = "/tmp/halvet-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  // Another user could have made the folder first: use it only when it is ours and private.
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenLockFile(const std::string& name) {
  int folder = OpenLockFolder();
  if (folder < 0) return -1;
  int fd = openat(folder, LockFileName(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  close(folder);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

}  // namespace detail

Handle CreateNamedMutex(const char* name, bool initiallyOwned, bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name == nullptr) return nullptr;
  const SystemString key(name);
  {
    detail::KernelGuard guard;
    auto& names = detail::Names();
    auto it = names.find(key);
    if (it != names.end() && it->second->references < UINT32_MAX) {
      ++it->second->references;
      if (alreadyExisted != nullptr) *alreadyExisted = true;
      return it->second;
    }
  }
  int fd = detail::OpenLockFile(name);
  if (fd < 0) return nullptr;

  detail::KernelGuard guard;
  auto& names = detail::Names();
  auto it = names.find(key);
  if (it != names.end()) {
    // Another thread made it while the file was being opened.
    close(fd);
    if (it->second->references == UINT32_MAX) return nullptr;
    ++it->second->references;
    if (alreadyExisted != nullptr) *alreadyExisted = true;
    return it->second;
  }
  auto* mutex = new detail::NamedMutexObject(key, fd);
  bool locked = mutex->TryLockFile();
  if (!locked && !mutex->NeedsPolling()) {
    delete mutex;  // the file cannot be locked at all
    return nullptr;
  }
  names[key] = mutex;
  if (alreadyExisted != nullptr) *alreadyExisted = !locked;
  if (locked) {
    if (initiallyOwned)
      mutex->Acquire(detail::CurrentThread());
    else
      mutex->Settle();
  }
  return detail::Register(mutex);
}

}  // namespace platform

// Files on file descriptors. A handle is the descriptor itself; one opened with neither read nor write
// access is an O_PATH descriptor, which the kernel refuses to read or write.
#include "platform/File.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/PathInternal.h"

namespace platform {

namespace {

// Written by SetFileFaultHook and read by Faulted, possibly on different threads; the release
// store and acquire load let a thread that sees the new pointer also see what was set up before
// it.
std::atomic<FileFaultHook> g_faultHook{nullptr};

// Loads the pointer once, so the null test and the call use the same value even when another
// thread removes the hook in between.
bool Faulted(FileOperation operation) {
  FileFaultHook hook = g_faultHook.load(std::memory_order_acquire);
  return hook != nullptr && hook(operation);
}

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpoch = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

// Inverse of ToFileTime. Clamping to INT64_MAX first keeps the cast from turning a huge value
// negative. Division truncates toward zero, so a negative remainder borrows a second, because
// tv_nsec must not be negative: one tick before 1970 gives seconds 0, rest -1, which becomes -1 s
// and 999999900 ns.
struct timespec FromFileTime(uint64_t fileTime) {
  const int64_t ticks = static_cast<int64_t>(std::min<uint64_t>(fileTime, INT64_MAX)) - kFileTimeEpoch;
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  struct timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(rest * 100);
  return t;
}

// The creation time where the file system keeps one, else the last write time.
uint64_t CreationTime(int dirFd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  // statx can succeed without supplying a birth time; only the bit in stx_mask shows that
  // stx_btime was filled in.
  if (statx(dirFd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    struct timespec t;
    t.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
    t.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    return ToFileTime(t);
  }
  return ToFileTime(st.st_mtim);
}

bool IsStandardHandle(FileHandle file) { return file >= 0 && file <= 2; }

// The range test comes before the narrowing cast: 0x100000001 would otherwise shrink to 1 and
// reach standard output. -1 marks a handle that callers must refuse.
int Fd(FileHandle file) { return file >= 0 && file <= INT32_MAX ? static_cast<int>(file) : -1; }

// The result points into path's own buffer, so the string must outlive it and stay unchanged.
const char* LeafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
}

}  // namespace

uint64_t ToFileTime(const struct timespec& t) {
  const int64_t seconds = static_cast<int64_t>(t.tv_sec);
  // Times before 1601 (or beyond what FILETIME holds) are clamped.
  if (seconds < -kFileTimeEpoch / kTicksPerSecond) return 0;
  // The spare second leaves room for the nanosecond part, so the sum below cannot overflow. For
  // example, 1 s and 500 ns give 10000000 + 5 + 116444736000000000.
  if (seconds > (INT64_MAX - kFileTimeEpoch) / kTicksPerSecond - 1) return static_cast<uint64_t>(INT64_MAX);
  return static_cast<uint64_t>(seconds * kTicksPerSecond + t.tv_nsec / 100 + kFileTimeEpoch);
}

// Judges by the permission bits alone, not by what the calling user may do. The bits add up: a
// file with mode 0444 named ".cfg" gives 0x01 | 0x02 = 0x03; the normal bit appears only when no
// other does.
uint32_t AttributesOf(const struct stat& st, const char* leafName) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttributeReadOnly;
  if (leafName[0] == '.') attributes |= kAttributeHidden;  // the disk's own convention for hidden names
  return attributes == 0 ? kAttributeNormal : attributes;
}

FileHandle OpenFile(const char* name, uint32_t flags) {
  const std::string path = ResolvePath(name);
  if (path.empty()) return INVALID_FILE_HANDLE;
  const bool read = (flags & kFileRead) != 0, write = (flags & kFileWrite) != 0;
  const bool create = (flags & kFileCreate) != 0;
  int fd;
  if (read || write) {
    int mode = read && write ? O_RDWR : read ? O_RDONLY : O_WRONLY;
    if (create) mode |= O_CREAT | O_TRUNC;
    // O_CLOEXEC keeps the descriptor out of programs this process starts, and O_NOCTTY keeps an
    // opened terminal from becoming its controlling terminal. The umask still reduces 0666.
    fd = open(path.c_str(), mode | O_CLOEXEC | O_NOCTTY, 0666);
  } else {
    // No access: the file is still created (or emptied) when asked, then held without access.
    if (create) {
      // O_PATH makes the kernel ignore O_CREAT and O_TRUNC, so a separate writable open has to
      // create or empty the file first.
      const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      if (made < 0) return INVALID_FILE_HANDLE;
      close(made);
    }
    fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  }
  if (fd < 0) return INVALID_FILE_HANDLE;
  struct stat st;
  // Read-only and O_PATH opens succeed on folders, so the kind is checked here, on the descriptor
  // itself, which a rename of the path cannot change.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // folders are not files
    close(fd);
    return INVALID_FILE_HANDLE;
  }
  return fd;
}

FileHandle DuplicateFile(FileHandle file) {
  const int fd = Fd(file);
  if (fd < 0) return INVALID_FILE_HANDLE;
  // The copy gets the lowest free number from 3 up. A copy of a standard stream must not land on 0
  // to 2, since CloseFile would then take it for a standard handle and leave it open.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return copy < 0 ? INVALID_FILE_HANDLE : copy;
}

bool CloseFile(FileHandle file) {
  const int fd = Fd(file);
  if (fd < 0) return false;
  if (IsStandardHandle(file)) return true;  // the process's own streams stay open
  // Linux has already released the descriptor when close reports EINTR. Calling it again could
  // close a file another thread has just opened under the same number.
  return close(fd) == 0 || errno == EINTR;
}

int64_t ReadFile(FileHandle file, void* buffer, uint64_t count) {
  const int fd = Fd(file);
  if (fd < 0 || (buffer == nullptr && count != 0)) return -1;
  // Large counts go in pieces; a short piece (end of file, or a pipe with less waiting) ends the call
  // so that a terminal or pipe returns what it has.
  constexpr uint64_t kPiece = 1u << 30;
  uint64_t done = 0;
  while (done < count) {
    // Linux moves slightly less than 2 GiB per call, so a larger request would come back short and
    // look like the end of the file. Pieces of 1 GiB stay below that limit.
    const size_t piece = static_cast<size_t>(std::min(count - done, kPiece));
    const ssize_t n = read(fd, static_cast<char*>(buffer) + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are reported rather than lost; -1 means that nothing was read before
      // the error.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    done += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < piece) break;
  }
  return static_cast<int64_t>(done);
}

// Unlike in ReadFile, a short piece does not end the loop; the rest is tried again. If an error
// follows some progress, as on a disk that fills up, the partial count is returned, so callers
// must compare the result with count.
int64_t WriteFile(FileHandle file, const void* buffer, uint64_t count) {
  const int fd = Fd(file);
  if (fd < 0 || (buffer == nullptr && count != 0)) return -1;
  if (Faulted(FileOperation::kWrite)) return -1;
  constexpr uint64_t kPiece = 1u << 30;
  uint64_t done = 0;
  while (done < count) {
    const size_t piece = static_cast<size_t>(std::min(count - done, kPiece));
    const ssize_t n = write(fd, static_cast<const char*>(buffer) + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    // A write that accepts nothing without an error would otherwise repeat forever.
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t SeekFile(FileHandle file, int64_t offset, int origin) {
  const int fd = Fd(file);
  if (fd < 0) return -1;
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  // The kernel refuses a negative target and leaves the position alone.
  const off_t position = lseek(fd, static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t GetFileSize(FileHandle file) {
  const int fd = Fd(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  // Pipes, terminals and devices have no meaningful length and report 0, which is not a failure.
  return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

bool SetEndOfFile(FileHandle file) {
  const int fd = Fd(file);
  if (fd < 0) return false;
  // Seeking by 0 only reads the position, and fails on a pipe. With 100 bytes and the position at
  // 40, the file is cut to 40; at 150 it grows to 150 and the new bytes read as zero.
  const off_t position = lseek(fd, 0, SEEK_CUR);
  return position >= 0 && ftruncate(fd, position) == 0;
}

bool FlushFile(FileHandle file) {
  const int fd = Fd(file);
  if (fd < 0 || Faulted(FileOperation::kFlush)) return false;
  if (fsync(fd) == 0) return true;
  // Pipes and terminals have nothing to bring to disk.
  return errno == EINVAL || errno == EROFS;
}

bool GetFileTimes(FileHandle file, uint64_t* creation, uint64_t* lastAccess, uint64_t* lastWrite) {
  const int fd = Fd(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself; st supplies the
  // fallback time.
  if (creation != nullptr) *creation = CreationTime(fd, "", AT_EMPTY_PATH, st);
  if (lastAccess != nullptr) *lastAccess = ToFileTime(st.st_atim);
  if (lastWrite != nullptr) *lastWrite = ToFileTime(st.st_mtim);
  return true;
}

bool SetFileTimes(FileHandle file, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
  const int fd = Fd(file);
  if (fd < 0) return false;
  // The disk keeps no settable creation time; that one is accepted and left as it is.
  struct timespec times[2];
  // futimens takes the access time first and the write time second. UTIME_OMIT in the nanosecond
  // field leaves that time untouched.
  times[0] = lastAccess != nullptr ? FromFileTime(*lastAccess) : timespec{0, UTIME_OMIT};
  times[1] = lastWrite != nullptr ? FromFileTime(*lastWrite) : timespec{0, UTIME_OMIT};
  return futimens(fd, times) == 0;
}

FileHandle GetStandardInput() { return 0; }
FileHandle GetStandardOutput() { return 1; }
FileHandle GetStandardError() { return 2; }

uint32_t GetFileAttributes(const char* name) {
  const std::string path = ResolvePath(name);
  struct stat st;
  // stat follows symbolic links; the lstat fallback lets a link whose target is gone still count
  // as existing, with the link's own attributes.
  if (path.empty() || (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)) return kInvalidAttributes;
  return AttributesOf(st, LeafOf(path));
}

bool DeleteFile(const char* name) {
  const std::string path = ResolvePath(name);
  return !path.empty() && unlink(path.c_str()) == 0;
}

bool MoveFile(const char* from, const char* to) {
  const std::string source = ResolvePath(from);
  std::string target = ResolvePath(to);
  struct stat sourceStat, targetStat;
  if (source.empty() || target.empty() || lstat(source.c_str(), &sourceStat) != 0) return false;
  if (lstat(target.c_str(), &targetStat) == 0) {
    // Only the same entry under another case spelling may be "overwritten": a change of case.
    if (target != source || sourceStat.st_ino != targetStat.st_ino) return false;
    // Recovers the spelling the caller asked for, which ResolvePath replaced. Converting to UTF-8
    // comes before the search, because the second byte of a double-byte character in code page 932
    // can equal "\".
    const std::string given = AnsiToUtf8(to);
    size_t leaf = given.find_last_of("\\/");
    // Without a separator the leaf starts after a drive such as "C:", or else at the beginning.
    leaf = leaf == std::string::npos ? (given.size() >= 2 && given[1] == ':' ? 2 : 0) : leaf + 1;
    target = target.substr(0, target.rfind('/') + 1) + given.substr(leaf);
    if (target == source) return true;
  }
  // With RENAME_NOREPLACE the kernel checks for an existing target and renames in one step. EINVAL
  // or ENOSYS leads to the fallback below; other errors are final.
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace form: check, then rename.
  if (lstat(target.c_str(), &targetStat) == 0) return false;
  return rename(source.c_str(), target.c_str()) == 0;
}

// The target resolves to an existing entry even under another case, so that file is replaced and
// its spelling on disk stays. For the result to survive a power loss, call FlushFile on the new
// file before this and FlushFolderOf after it.
bool ReplaceFile(const char* from, const char* to) {
  if (Faulted(FileOperation::kReplace)) return false;
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  return !source.empty() && !target.empty() && rename(source.c_str(), target.c_str()) == 0;
}

bool FlushFolderOf(const char* name) {
  if (Faulted(FileOperation::kFlushFolder)) return false;
  const std::string path = ResolvePath(name);
  if (path.empty()) return false;
  const size_t slash = path.rfind('/');
  // For a file directly in the root, such as "/a.txt", the part before the slash is empty, so the
  // root is named explicitly.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that cannot sync folders counts as done. The result is settled before close,
  // which may overwrite errno.
  const bool done = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  close(fd);
  return done;
}

// A call on another thread that has already loaded the old hook may still run it after this
// returns.
void SetFileFaultHook(FileFaultHook hook) { g_faultHook.store(hook, std::memory_order_release); }

bool CreateDirectory(const char* name) {
  const std::string path = ResolvePath(name);
  return !path.empty() && mkdir(path.c_str(), 0777) == 0;
}

bool CreateDirectories(const char* name) {
  const std::string path = ResolvePath(name);
  if (path.empty()) return false;
  struct stat st;
  // Every prefix that ends at a "/" and the whole path, outer folders first.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    // The search starts at 1 to skip the leading slash, so no prefix is empty: "/home/u/a" gives
    // "/home", "/home/u", then the whole path.
    const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
    if (stat(prefix.c_str(), &st) != 0) {
      // EEXIST is accepted because another process may create the folder between stat and mkdir.
      // On failure, folders already made stay.
      if (errno != ENOENT || (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    }
    if (end == std::string::npos) break;
  }
  // EEXIST above does not prove that the entry is a folder; a dangling link gives it too. This
  // last look decides.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveDirectory(const char* name) {
  const std::string path = ResolvePath(name);
  // rmdir removes only an empty folder, so contents are never deleted along with it.
  return !path.empty() && rmdir(path.c_str()) == 0;
}

}  // namespace platform

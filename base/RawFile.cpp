#include "base/RawFile.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

UVO_IMPLEMENT_CLASS(ERawFile, UVOFileObject)

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kAccessBits = UVOFileObject::modeRead | UVOFileObject::modeWrite;
constexpr uint32_t kShareBits = UVOFileObject::shareRead | UVOFileObject::shareWrite;

std::atomic<uint64_t> g_writeGeneration{0};
std::atomic<void (*)()> g_openObserver{nullptr};

void RaiseWriteGeneration() { g_writeGeneration.fetch_add(1, std::memory_order_acq_rel); }

// The open flags of the platform layer for a system open-flag word (the same bit values).
uint32_t PlatformFlags(uint32_t flags) {
  uint32_t out = 0;
  if (flags & UVOFileObject::modeCreate) out |= platform::kFileCreate;
  if (flags & UVOFileObject::modeRead) out |= platform::kFileRead;
  if (flags & UVOFileObject::modeWrite) out |= platform::kFileWrite;
  if (flags & UVOFileObject::shareRead) out |= platform::kFileShareRead;
  if (flags & UVOFileObject::shareWrite) out |= platform::kFileShareWrite;
  return out;
}

}  // namespace

ERawFile::~ERawFile() { CloseHandle(); }

void ERawFile::CloseHandle() {
  Guard guard(lock_);
  if (handle_ != platform::INVALID_FILE_HANDLE) platform::CloseFile(handle_);
  handle_ = platform::INVALID_FILE_HANDLE;
}

void ERawFile::Close() { CloseHandle(); }

// The opens hold the lock throughout, so that no other thread sees the handle, the flags and the path
// half changed.
EErrorCode ERawFile::Open(const char* name, uint32_t flags) {
  if (void (*observer)() = g_openObserver.load(std::memory_order_acquire)) observer();
  Guard guard(lock_);
  CloseHandle();
  const platform::FileHandle handle =
      name != nullptr ? platform::OpenFile(name, PlatformFlags(flags)) : platform::INVALID_FILE_HANDLE;
  if (handle == platform::INVALID_FILE_HANDLE) {
    openFlags_ = 0;
    return ErrGeneral;
  }
  handle_ = handle;
  openFlags_ = flags;
  if ((flags & modeCreate) != 0) RaiseWriteGeneration();
  // The full path of any length, and where its last component starts.
  size_t nameOffset = 0;
  const std::string full = platform::GetFullPathName(name, &nameOffset);
  fullPath_ = full.c_str();
  fileNameOffset_ = uint32_t(nameOffset < fullPath_.GetLength() ? nameOffset : fullPath_.GetLength());
  return ErrSuccess;
}

EErrorCode ERawFile::OpenFromHandle(platform::FileHandle handle, uint32_t flags) {
  Guard guard(lock_);
  CloseHandle();
  fullPath_ = "";
  fileNameOffset_ = 0;
  const platform::FileHandle copy =
      handle != platform::INVALID_FILE_HANDLE ? platform::DuplicateFile(handle) : platform::INVALID_FILE_HANDLE;
  if (copy == platform::INVALID_FILE_HANDLE) {
    openFlags_ = 0;
    return ErrGeneral;
  }
  handle_ = copy;
  openFlags_ = flags;
  return ErrSuccess;
}

bool ERawFile::IsRegularFile() {
  Guard guard(lock_);
  struct stat st;
  return handle_ >= 0 && handle_ <= 0x7FFFFFFF && fstat(int(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

const char* ERawFile::GetFileNamePart() const {
  if (fileNameOffset_ == kNoFileName) return nullptr;
  const char* text = fullPath_.GetBuffer();
  if (text == nullptr) return "";
  return text + (fileNameOffset_ < fullPath_.GetLength() ? fileNameOffset_ : fullPath_.GetLength());
}

UVOFileObject* ERawFile::Duplicate() {
  // The copy may open the path anew, as an open by name does.
  if (void (*observer)() = g_openObserver.load(std::memory_order_acquire)) observer();
  Guard guard(lock_);
  auto* copy = new ERawFile;
  if (copy == nullptr) return nullptr;
  copy->fullPath_ = fullPath_;
  copy->fileNameOffset_ = fileNameOffset_;
  // A closed source has nothing to share, and its path may since name another file.
  if (handle_ == platform::INVALID_FILE_HANDLE) return copy;

  platform::FileHandle handle = platform::INVALID_FILE_HANDLE;
  if ((openFlags_ & modeRead) != 0 && fullPath_.GetLength() != 0)
    handle = platform::OpenFile(fullPath_.GetBuffer(), PlatformFlags(openFlags_ & (kAccessBits | kShareBits)));
  if (handle == platform::INVALID_FILE_HANDLE) handle = platform::DuplicateFile(handle_);
  if (handle != platform::INVALID_FILE_HANDLE) {
    copy->handle_ = handle;
    copy->openFlags_ = openFlags_;
  }
  return copy;
}

uint32_t ERawFile::Read(void* buffer, uint32_t count) {
  Guard guard(lock_);
  if ((openFlags_ & modeRead) == 0 || handle_ == platform::INVALID_FILE_HANDLE) return 0;
  // The platform read returns what a pipe or terminal holds (a line typed at the console).
  const int64_t n = platform::ReadFile(handle_, buffer, count);
  return n > 0 ? uint32_t(n) : 0;
}

uint32_t ERawFile::Write(const void* buffer, uint32_t count) {
  Guard guard(lock_);
  if ((openFlags_ & modeWrite) == 0 || handle_ == platform::INVALID_FILE_HANDLE) return 0;
  // The platform write goes on over short system writes until everything is written or it fails.
  const int64_t n = platform::WriteFile(handle_, buffer, count);
  if (n > 0) RaiseWriteGeneration();
  return n > 0 ? uint32_t(n) : 0;
}

uint64_t ERawFile::GetLargeLength() {
  Guard guard(lock_);
  if (handle_ == platform::INVALID_FILE_HANDLE) return 0;
  const int64_t size = platform::GetFileSize(handle_);
  return size < 0 ? 0 : uint64_t(size);
}

uint32_t ERawFile::GetLength() { return uint32_t(GetLargeLength()); }

int64_t ERawFile::Move(int64_t offset, int32_t origin) {
  if (handle_ == platform::INVALID_FILE_HANDLE) return -1;
  return platform::SeekFile(handle_, offset, origin);
}

uint64_t ERawFile::SeekLarge(int64_t offset, int32_t origin) {
  Guard guard(lock_);
  const int64_t position = Move(offset, origin);
  return position < 0 ? 0 : uint64_t(position);
}

uint32_t ERawFile::Seek(int32_t offset, int32_t origin) { return uint32_t(SeekLarge(offset, origin)); }

uint64_t ERawFile::GetLargePointer() { return SeekLarge(0, seekCurrent); }

uint32_t ERawFile::GetPointer() { return uint32_t(GetLargePointer()); }

int32_t ERawFile::SetEndOfFile() {
  // Under the lock, so that a Close on another thread cannot hand the call a reused handle.
  Guard guard(lock_);
  if ((openFlags_ & modeWrite) == 0 || handle_ == platform::INVALID_FILE_HANDLE) return 1;
  if (!platform::SetEndOfFile(handle_)) return 1;
  RaiseWriteGeneration();
  return 0;
}

uint64_t ERawFile::GetWriteGeneration() { return g_writeGeneration.load(std::memory_order_acquire); }

void ERawFile::SetOpenObserver(void (*observer)()) { g_openObserver.store(observer, std::memory_order_release); }

// The file times, like SetEndOfFile, run under the lock for the same reason.
EErrorCode ERawFile::GetFileTime(platform::SYSTEMTIME* creation, platform::SYSTEMTIME* lastAccess,
                                 platform::SYSTEMTIME* lastWrite) {
  Guard guard(lock_);
  if (handle_ == platform::INVALID_FILE_HANDLE) return ErrGeneral;
  uint64_t times[3];
  platform::SYSTEMTIME* const outs[3] = {creation, lastAccess, lastWrite};
  if (!platform::GetFileTimes(handle_, creation != nullptr ? &times[0] : nullptr,
                              lastAccess != nullptr ? &times[1] : nullptr, lastWrite != nullptr ? &times[2] : nullptr))
    return ErrGeneral;
  platform::SYSTEMTIME converted[3];
  for (int i = 0; i < 3; ++i) {
    uint64_t local;
    if (outs[i] != nullptr &&
        (!platform::FileTimeToLocalFileTime(times[i], &local) || !platform::FileTimeToSystemTime(local, &converted[i])))
      return ErrGeneral;
  }
  for (int i = 0; i < 3; ++i)
    if (outs[i] != nullptr) *outs[i] = converted[i];
  return ErrSuccess;
}

EErrorCode ERawFile::SetFileTime(const platform::SYSTEMTIME* creation, const platform::SYSTEMTIME* lastAccess,
                                 const platform::SYSTEMTIME* lastWrite) {
  Guard guard(lock_);
  if (handle_ == platform::INVALID_FILE_HANDLE) return ErrGeneral;
  const platform::SYSTEMTIME* const ins[3] = {creation, lastAccess, lastWrite};
  uint64_t times[3];
  // Every given time must be a valid date before anything is set.
  for (int i = 0; i < 3; ++i) {
    uint64_t local;
    if (ins[i] != nullptr &&
        (!platform::SystemTimeToFileTime(*ins[i], &local) || !platform::LocalFileTimeToFileTime(local, &times[i])))
      return ErrGeneral;
  }
  return platform::SetFileTimes(handle_, creation != nullptr ? &times[0] : nullptr,
                                lastAccess != nullptr ? &times[1] : nullptr, lastWrite != nullptr ? &times[2] : nullptr)
             ? ErrSuccess
             : ErrGeneral;
}

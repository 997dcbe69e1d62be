#include "base/MemoryFile.h"

#include <cstring>
#include <mutex>

#include "base/GlobalAllocator.h"

UVO_IMPLEMENT_CLASS(EMemoryFile, UVOFileObject)

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint64_t kGrowthUnit = 4096;
constexpr uint64_t kMaxCapacity = 0x80000000u;  // room for every position, in whole 4096-byte units

}  // namespace

EMemoryFile::~EMemoryFile() {
  Guard guard(lock_);
  FreeOwnBuffer();
}

void EMemoryFile::FreeOwnBuffer() {
  if (buffer_ != nullptr && !lent_) GlobalFree(buffer_);
  buffer_ = nullptr;
}

EErrorCode EMemoryFile::Create(uint32_t initialSize) {
  Guard guard(lock_);
  FreeOwnBuffer();
  lent_ = false;
  length_ = 0;
  position_ = 0;
  capacity_ = 0;
  buffer_ = static_cast<uint8_t*>(GlobalAllocate(initialSize != 0 ? initialSize : 1));
  if (buffer_ == nullptr) {
    openFlags_ = 0;
    return ErrGeneral;
  }
  capacity_ = initialSize;
  openFlags_ = modeCreate | modeRead | modeWrite;
  return ErrSuccess;
}

EErrorCode EMemoryFile::Open(const void* block, uint32_t length) {
  Guard guard(lock_);
  FreeOwnBuffer();
  position_ = 0;
  if (block == nullptr && length != 0) {
    lent_ = false;
    length_ = capacity_ = 0;
    openFlags_ = 0;
    return ErrInvalidParameter;
  }
  // The block is only read; the cast keeps one buffer field for both kinds.
  buffer_ = static_cast<uint8_t*>(const_cast<void*>(block));
  lent_ = true;
  length_ = capacity_ = length;
  openFlags_ = modeRead;
  return ErrSuccess;
}

void EMemoryFile::Close() {
  Guard guard(lock_);
  FreeOwnBuffer();
  lent_ = false;
  capacity_ = 0;
  openFlags_ = 0;
}

bool EMemoryFile::Reserve(uint32_t end, uint32_t extra) {
  if (buffer_ != nullptr && end <= capacity_) return true;
  // At least half the data again, so that a run of small writes reallocates a logarithmic number of
  // times rather than every 4096 bytes.
  if (extra < end / 2) extra = end / 2;
  uint64_t capacity = (uint64_t(end) + extra + kGrowthUnit - 1) & ~(kGrowthUnit - 1);
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  void* memory =
      buffer_ != nullptr ? GlobalReallocate(buffer_, size_t(capacity)) : GlobalAllocate(size_t(capacity));
  if (memory == nullptr) return false;
  buffer_ = static_cast<uint8_t*>(memory);
  capacity_ = uint32_t(capacity);
  return true;
}

UVOFileObject* EMemoryFile::Duplicate() {
  Guard guard(lock_);
  auto copy = new EMemoryFile;
  if (copy == nullptr) return nullptr;
  uint32_t held = HeldLength() > kMaxLength ? kMaxLength : HeldLength();
  if (copy->Create(held) != ErrSuccess || copy->Write(buffer_, held) != held) {
    delete copy;
    return nullptr;
  }
  copy->Seek(0, seekBegin);
  return copy;
}

uint32_t EMemoryFile::Read(void* buffer, uint32_t count) {
  Guard guard(lock_);
  uint32_t end = HeldLength() > kMaxLength ? kMaxLength : HeldLength();
  uint32_t position = uint32_t(position_);
  if (position >= end || count == 0) return 0;
  // Against what is left, so that no count can wrap the sum.
  if (count > end - position) count = end - position;
  std::memcpy(buffer, buffer_ + position, count);
  position_ = int32_t(position + count);
  return count;
}

uint32_t EMemoryFile::Write(const void* buffer, uint32_t count) {
  Guard guard(lock_);
  if (lent_ || count == 0) return 0;
  uint32_t position = uint32_t(position_);
  if (count > kMaxLength - position) count = kMaxLength - position;
  if (count == 0) return 0;
  uint32_t end = position + count;
  uint32_t held = HeldLength();
  if (end > held) {
    if (!Reserve(end, count)) return 0;
    // Bytes between the old end and a position beyond it are zero, not old heap contents.
    if (position > held) std::memset(buffer_ + held, 0, position - held);
    length_ = end;
  }
  std::memcpy(buffer_ + position, buffer, count);
  position_ = int32_t(end);
  return count;
}

uint32_t EMemoryFile::Seek(int32_t offset, int32_t origin) {
  Guard guard(lock_);
  int64_t base;
  switch (origin) {
    case seekBegin: base = 0; break;
    case seekCurrent: base = position_; break;
    case seekEnd: base = length_; break;
    default: return uint32_t(position_);
  }
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > int64_t(kMaxLength)) target = kMaxLength;
  position_ = int32_t(target);

  uint32_t held = HeldLength();
  if (uint32_t(target) > held && (openFlags_ & modeWrite) != 0 && !lent_) {
    if (Reserve(uint32_t(target), 0)) {
      std::memset(buffer_ + held, 0, uint32_t(target) - held);
      length_ = uint32_t(target);
    }
  }
  return uint32_t(position_);
}

int32_t EMemoryFile::SetEndOfFile() {
  Guard guard(lock_);
  uint32_t position = uint32_t(position_);
  if (position > capacity_) return 0;
  uint32_t held = HeldLength();
  // An own buffer's bytes past the old end are zeroed; a lent block's are the lender's own data.
  if (position > held && !lent_) std::memset(buffer_ + held, 0, position - held);
  length_ = position;
  return 0;
}

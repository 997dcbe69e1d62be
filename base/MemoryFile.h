// A file over one contiguous block: either a buffer of its own on the global heap that grows with
// writing (Create, or the first Write to a memory file without a buffer), or a block the caller lends
// for reading (Open), which is never written, grown or freed here.
//
// Growth: a write of n bytes past the capacity makes it (end + the larger of n and end / 2) rounded up
// to 4096, so a series of writes, small or large, reallocates rarely. Bytes that a write or a lengthening seek exposes past the old end are zero.
// Positions are signed 32-bit: the data ends at 0x7FFFFFFF bytes, and a write passing that writes what
// fits.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/FileObject.h"

class EMemoryFile : public UVOFileObject {
  UVO_DECLARE_CLASS(EMemoryFile)

 public:
  static constexpr uint32_t kMaxLength = 0x7FFFFFFFu;

  EMemoryFile() = default;
  EMemoryFile(const EMemoryFile&) = delete;
  EMemoryFile& operator=(const EMemoryFile&) = delete;
  ~EMemoryFile() override;

  // An own, empty buffer of the given capacity; flags 7. 1 when that memory cannot be had (the file
  // is then empty without a buffer, flags 0).
  EErrorCode Create(uint32_t initialSize);
  // Lends the block for reading: length = capacity = the given length, position 0, flags 2. A null
  // block with a non-zero length is refused with 3, leaving the file empty.
  EErrorCode Open(const void* block, uint32_t length);
  // Frees an own buffer; no buffer, flags 0. The length and position keep their values, but a file
  // without a buffer holds no bytes: reads give nothing and a write starts a new own buffer.
  void Close();

  // The data, null when there is none; valid until the next write, seek or close.
  uint8_t* GetBuffer() const { return buffer_; }
  uint32_t GetCapacity() const { return capacity_; }
  // True for a buffer of its own, false for a lent block or none.
  bool HasOwnBuffer() const { return buffer_ != nullptr && !lent_; }

  // A new memory file with an own copy of the data, flags 7, at position 0; null without memory.
  UVOFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  // Writes at the position, growing an own buffer (or making one). A lent block is read only: a write
  // to it writes nothing and returns 0.
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override { return length_; }
  // Origin 0 sets, 1 adds to the position, 2 adds to the length; other origins leave it. Clamped at 0.
  // With modeWrite a position past the end lengthens the data (with zeros).
  uint32_t Seek(int32_t offset, int32_t origin) override;
  uint32_t GetPointer() override { return uint32_t(position_); }
  // The length becomes the position (bytes of an own buffer exposed by that are zero); a position past
  // the capacity leaves it. 0.
  int32_t SetEndOfFile() override;

 protected:
  // Frees an own buffer; the caller holds the lock.
  void FreeOwnBuffer();
  // Makes the capacity at least end, growing to (end + the larger of extra and end / 2) rounded up to
  // 4096 when it must grow; the buffer becomes an own one. False when the memory cannot be had. Not
  // for a lent block.
  bool Reserve(uint32_t end, uint32_t extra);
  // The number of bytes the file holds: 0 without a buffer.
  uint32_t HeldLength() const { return buffer_ != nullptr ? length_ : 0; }

  uint8_t* buffer_ = nullptr;
  uint32_t length_ = 0;
  int32_t position_ = 0;
  uint32_t capacity_ = 0;
  bool lent_ = false;  // from Open until the next Create or Close
};

// The abstract file: every byte stream of the system (plain files, memory blocks, FIFO buffers,
// container records, archive entries, coded streams, plug-in streams, script files) is reached through
// it. Readers and writers of formats know only this interface.
#pragma once
#include <cstdint>
#include <mutex>

#include "base/Object.h"

class UVOFileObject : public UVOObject {
  UVO_DECLARE_CLASS(UVOFileObject)

 public:
  // Open flags.
  static constexpr uint32_t modeCreate = 0x01;  // create, replacing an existing file
  static constexpr uint32_t modeRead = 0x02;
  static constexpr uint32_t modeWrite = 0x04;
  static constexpr uint32_t shareRead = 0x10;
  static constexpr uint32_t shareWrite = 0x20;

  // Seek origins.
  static constexpr int32_t seekBegin = 0;
  static constexpr int32_t seekCurrent = 1;
  static constexpr int32_t seekEnd = 2;

  UVOFileObject() = default;
  ~UVOFileObject() override = default;

  // A new file object on the same data, owned by the caller.
  virtual UVOFileObject* Duplicate() = 0;
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  virtual uint32_t GetLength() = 0;
  virtual uint32_t Seek(int32_t offset, int32_t origin) = 0;
  virtual uint32_t GetPointer() = 0;
  // 0 done, 1 failure (not supported here).
  virtual int32_t SetEndOfFile() { return 1; }
  virtual uint64_t GetLargeLength() { return GetLength(); }
  // Without an override, only the low 32 bits of the offset count.
  virtual uint64_t SeekLarge(int64_t offset, int32_t origin) {
    return Seek(int32_t(uint32_t(uint64_t(offset))), origin);
  }
  virtual uint64_t GetLargePointer() { return GetPointer(); }

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  uint32_t GetOpenFlags() const { return openFlags_; }

 protected:
  std::recursive_mutex lock_;
  uint32_t openFlags_ = 0;
};

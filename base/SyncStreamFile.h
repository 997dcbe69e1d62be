// A file written by one thread and read by another. Bytes go into blocks of 16 KB that never move, so
// a reader's data stays where it is while the writer goes on; a reader that runs out of bytes waits
// (without the lock) for the writer's data event or the finished event. Idle (flags 0) -> writing
// (flags 7) by Create -> finished (flags 2) by Finish or SetEndOfFile; Create starts over from any state.
//
// The stream holds at most 0x7FFFFFFF bytes, so that its length fits the signed length field; a write
// passing that writes what fits.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/FileObject.h"
#include "base/PtrArray.h"
#include "platform/Handle.h"

class ESyncStreamFile : public UVOFileObject {
  UVO_DECLARE_CLASS(ESyncStreamFile)

 public:
  static constexpr uint32_t kBlockSize = 16384;
  static constexpr int32_t kUnknownLength = -1;
  static constexpr uint32_t kMaxLength = 0x7FFFFFFFu;

  ESyncStreamFile();
  ESyncStreamFile(const ESyncStreamFile&) = delete;
  ESyncStreamFile& operator=(const ESyncStreamFile&) = delete;
  ~ESyncStreamFile() override;

  // Starts a new stream: every block freed, both events reset, flags 7, the length as declared (-1:
  // not known until Finish), read position and written count 0.
  void Create(int32_t declaredLength = kUnknownLength);
  // Ends the stream: the length becomes the written count, flags 2, and waiting readers return.
  void Finish();

  // A memory file holding every byte written so far, positioned at the read position; null without
  // memory.
  UVOFileObject* Duplicate() override;
  // Copies count bytes, waiting for the writer as needed; fewer only when the stream is finished first.
  uint32_t Read(void* buffer, uint32_t count) override;
  // Appends and signals the data event (also for 0 bytes). Writing goes on after Finish.
  uint32_t Write(const void* buffer, uint32_t count) override;
  // The length; 0xFFFFFFFF (-1) while neither declared nor finished.
  uint32_t GetLength() override { return uint32_t(length_.load(std::memory_order_relaxed)); }
  // Origin 1 adds the read position, 2 the length (the written count while it is unknown), others take
  // the offset as it is; the target is unsigned. Waits while the target lies past the written count;
  // when the stream is finished first the read position stays. Returns the read position.
  uint32_t Seek(int32_t offset, int32_t origin) override;
  uint32_t GetPointer() override { return readPosition_.load(std::memory_order_relaxed); }
  // The same as Finish; 0.
  int32_t SetEndOfFile() override;

 private:
  struct Block : UVOObject {
    Block();
    ~Block() override;
    uint8_t* data;
    uint32_t used = 0;
  };

  bool WaitForData(std::unique_lock<std::recursive_mutex>& guard);

  EObjArray<Block> blocks_;
  platform::Handle finished_ = nullptr;  // manual reset
  platform::Handle data_ = nullptr;      // manual reset
  std::atomic<int32_t> length_{kUnknownLength};
  std::atomic<uint32_t> readPosition_{0};
  uint32_t written_ = 0;
};

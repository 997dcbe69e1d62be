// The system's growable byte queue: bytes are appended at the tail in blocks whose buffers are whole
// multiples of 4096 bytes and consumed at the head. GetBuffer and GetBufferAt give the queued bytes in
// place and copy only when a request spans blocks; ReadFromFile and WriteToFile move whole files in
// 8 KB steps. Memory streams, the document writer, the codecs and the code emitter collect their
// output in one.
//
// The queued length is 32-bit: a write that would pass it, or whose memory cannot be had, adds nothing.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/Object.h"

class UVOFileObject;

// One block of the queue, on the global heap. Unread bytes are [readOffset, readOffset + dataLength)
// of the buffer; a block may hold none (after Release) until the next read frees it.
struct EStreamBufferBlock {
  EStreamBufferBlock* next;  // null for the tail
  uint8_t* data;
  uint32_t readOffset;
  uint32_t dataLength;
  uint32_t capacity;         // a multiple of 4096
};

// Contiguous queued bytes, the answer of GetBuffer.
struct EStreamBufferRange {
  uint8_t* pointer;
  uint32_t length;
};

class EStreamBuffer : public UVOObject {
  UVO_DECLARE_CLASS(EStreamBuffer)

 public:
  static constexpr uint32_t kBlockUnit = 4096;
  static constexpr uint32_t kFileStep = 8192;

  EStreamBuffer() = default;
  // A queue holding a copy of the bytes.
  EStreamBuffer(const void* bytes, uint32_t n);
  explicit EStreamBuffer(const EStreamBufferRange& range);
  EStreamBuffer(const EStreamBuffer&) = delete;
  EStreamBuffer& operator=(const EStreamBuffer&) = delete;
  ~EStreamBuffer() override;

  // Frees every block: the queue becomes empty.
  void Clear();
  uint32_t GetLength() const { return length_; }

  // A write pointer with room for n bytes at the tail; they count once committed by Flush. Null when
  // the queue cannot take n more bytes. A later write, read or access may move the room.
  uint8_t* PutBuffer(uint32_t n);
  // Commits n bytes written through the last PutBuffer (at most the room it gave).
  void Flush(uint32_t n);
  // Appends n bytes; n, or 0 when they cannot be taken.
  uint32_t Write(const void* bytes, uint32_t n);

  // The first n queued bytes (0 or more than the length: all of them), contiguous and not consumed;
  // {null, 0} for an empty queue. The length is below n only when the memory for joining blocks cannot
  // be had. Valid until the next operation other than Release.
  EStreamBufferRange GetBuffer(uint32_t n = 0);
  // Consumes n bytes of the head block (those just obtained with GetBuffer); the new length.
  uint32_t Release(uint32_t n);
  // Copies and consumes up to n bytes; the count copied.
  uint32_t Read(void* buffer, uint32_t n);
  // n contiguous queued bytes starting offset bytes after the head, in place for patching; null when
  // they are not all queued.
  uint8_t* GetBufferAt(uint32_t offset, uint32_t n);

  // Appends the rest of a file in 8 KB steps until a read comes back short. 0, or 1 when the queue
  // cannot take more (what was read stays queued).
  EErrorCode ReadFromFile(UVOFileObject* file);
  // Writes and consumes every queued byte in steps of at most 8 KB. 0, or 1 after a short write (the
  // unwritten bytes stay queued).
  EErrorCode WriteToFile(UVOFileObject* file);

 protected:
  // Consumes up to n bytes from the head, copying them to buffer when it is not null; the count.
  uint32_t Consume(void* buffer, uint32_t n);

  EStreamBufferBlock* head_ = nullptr;
  EStreamBufferBlock* tail_ = nullptr;
  uint32_t length_ = 0;

 private:
  EStreamBufferBlock* NewBlock(uint32_t capacity);
  static void FreeBlock(EStreamBufferBlock* block);
  // Frees head blocks that hold no bytes, while a later block does.
  void DropEmptyHead();
};

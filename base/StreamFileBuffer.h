// The file face of the byte queue: writing appends, reading consumes, a seek drops bytes at the head.
// The object is a file first and the queue itself second, answering to both class names; a safe cast
// to "EStreamBuffer" gives the queue face. It takes no lock: one thread at a time.
#pragma once
#include <cstdint>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"

class EStreamFileBuffer : public UVOFileObject, public EStreamBuffer {
  UVO_DECLARE_CLASS(EStreamFileBuffer)

 public:
  // Empty, flags 6 (read and write).
  EStreamFileBuffer();
  ~EStreamFileBuffer() override = default;

  // A new, empty queue file: the queued bytes are not copied.
  UVOFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  // The number of bytes queued.
  uint32_t GetLength() override;
  // Drops bytes at the head: the offset for origins 0 and 1, the queued length plus the offset for
  // origin 2 (so a seek by -k from the end keeps the last k), taken between 0 and the queued length;
  // other origins drop nothing. Returns 0, the position of the new head.
  uint32_t Seek(int32_t offset, int32_t origin) override;
  uint32_t GetPointer() override { return 0; }
};

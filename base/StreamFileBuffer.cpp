/*
 * Presents the byte queue as a file object: Read, Write and GetLength forward to EStreamBuffer,
 * and Seek discards queued bytes, so a seek cannot be undone.
 */
#include "base/StreamFileBuffer.h"

UVO_IMPLEMENT_CLASS2(EStreamFileBuffer, UVOFileObject, EStreamBuffer)

EStreamFileBuffer::EStreamFileBuffer() { openFlags_ = modeRead | modeWrite; }

UVOFileObject* EStreamFileBuffer::Duplicate() { return new EStreamFileBuffer; }

// The qualified name keeps this override from calling itself.
uint32_t EStreamFileBuffer::Read(void* buffer, uint32_t count) { return EStreamBuffer::Read(buffer, count); }

uint32_t EStreamFileBuffer::Write(const void* buffer, uint32_t count) {
  return EStreamBuffer::Write(buffer, count);
}

uint32_t EStreamFileBuffer::GetLength() { return EStreamBuffer::GetLength(); }

uint32_t EStreamFileBuffer::Seek(int32_t offset, int32_t origin) {
  int64_t queued = EStreamBuffer::GetLength();
  int64_t drop;
  switch (origin) {
    case seekBegin:
    case seekCurrent: drop = offset; break;
    // Worked in 64 bits: with 100 bytes queued, offset -20 drops 80 and keeps the last 20.
    case seekEnd: drop = queued + offset; break;
    default: return 0;
  }
  if (drop < 0) drop = 0;
  if (drop > queued) drop = queued;
  Consume(nullptr, uint32_t(drop));
  return 0;
}

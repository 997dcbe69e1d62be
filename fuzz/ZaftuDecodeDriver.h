// Runs the context-model decoder over untrusted bytes: the first byte picks the size of the requests
// and of the input buffer, the rest is the coded stream. Returns the number of bytes decoded, which
// never exceeds the limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/MemoryFile.h"
#include "media/EntropyDecodeContext.h"

inline size_t DecodeUntrustedZaftuStream(const uint8_t* data, size_t size, size_t limit = 1u << 20) {
  static const uint32_t kPieces[] = {1, 2, 3, 7, 64, 4096, 16384, 65536};
  uint32_t piece = size > 0 ? kPieces[data[0] & 7] : 4096;
  uint32_t bufferSize = size > 0 ? 4u << ((data[0] >> 3) & 7) : 64;
  if (size > 0) {
    ++data;
    --size;
  }
  EMemoryFile file;
  if (file.Open(size > 0 ? data : nullptr, uint32_t(size)) != 0) return 0;
  ZAFTUDecodeContext decoder(bufferSize);
  decoder.AttachInputFile(&file);
  if (decoder.PrepareToDecodeZAFTUCode() != 0) return 0;
  std::vector<uint8_t> out(piece);
  size_t produced = 0;
  while (produced < limit) {
    uint32_t want = uint32_t(limit - produced < piece ? limit - produced : piece);
    uint32_t got = decoder.DecodeBytes(out.data(), want);
    if (got > want) __builtin_trap();  // more than was asked for
    produced += got;
    if (got < want) break;
  }
  return produced;
}

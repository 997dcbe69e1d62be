// Helpers shared by the byte-queue and file tests.
#pragma once
#include <cstdint>
#include <vector>

#include "base/FileObject.h"

// n bytes that differ from their neighbours and repeat only after 251, so a shifted or dropped byte
// shows.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((i * 7 + seed) % 251);
  return bytes;
}

// A sink that takes at most `room` bytes in all and records the size of every write.
class LimitedSink : public UVOFileObject {
 public:
  explicit LimitedSink(uint32_t room = 0xFFFFFFFFu) : room_(room) {}
  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    writes.push_back(count);
    uint32_t take = count < room_ ? count : room_;
    auto bytes = static_cast<const uint8_t*>(buffer);
    data.insert(data.end(), bytes, bytes + take);
    room_ -= take;
    return take;
  }
  uint32_t GetLength() override { return uint32_t(data.size()); }
  uint32_t Seek(int32_t, int32_t) override { return 0; }
  uint32_t GetPointer() override { return uint32_t(data.size()); }

  std::vector<uint8_t> data;
  std::vector<uint32_t> writes;

 private:
  uint32_t room_;
};

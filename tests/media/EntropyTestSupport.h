// Sources and sinks of coded bytes for the entropy coder tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/FileObject.h"

// Delivers a byte vector, at most `piece` bytes per read.
class VectorSource : public UVOFileObject {
 public:
  explicit VectorSource(std::vector<uint8_t> data, uint32_t piece = 0xFFFFFFFFu)
      : data_(std::move(data)), piece_(piece) {}
  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void* buffer, uint32_t count) override {
    uint32_t n = uint32_t(std::min<size_t>({size_t(count), size_t(piece_), data_.size() - position_}));
    if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    ++reads_;
    return n;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  uint32_t GetLength() override { return uint32_t(data_.size()); }
  uint32_t Seek(int32_t, int32_t) override { return uint32_t(position_); }
  uint32_t GetPointer() override { return uint32_t(position_); }
  int32_t reads_ = 0;

 private:
  std::vector<uint8_t> data_;
  uint32_t piece_;
  size_t position_ = 0;
};

// Collects what it is handed; accepts at most `limit` bytes in all.
class VectorSink : public UVOFileObject {
 public:
  explicit VectorSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  UVOFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override {
    uint32_t n = uint32_t(std::min<size_t>(count, limit_ - data.size()));
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    data.insert(data.end(), p, p + n);
    handed.push_back(count);
    return n;
  }
  uint32_t GetLength() override { return uint32_t(data.size()); }
  uint32_t Seek(int32_t, int32_t) override { return 0; }
  uint32_t GetPointer() override { return 0; }
  std::vector<uint8_t> data;
  std::vector<uint32_t> handed;  // the size of every hand-over

 private:
  size_t limit_;
};

// Bytes of a bit string such as "0100 11" (spaces ignored), padded with zero bits to whole words.
inline std::vector<uint8_t> BitsToWords(const std::string& bits) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  while (out.size() % 4 != 0 || out.empty()) out.push_back(0);
  return out;
}

// The first `count` bits of the bytes as a string of 0 and 1.
inline std::string WordsToBits(const std::vector<uint8_t>& bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i / 8 < bytes.size(); ++i) s += (bytes[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
  return s;
}

// Test data: random, text, repetitive and binary kinds.
inline std::vector<uint8_t> MakeData(int kind, size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> d(size);
  uint32_t x = seed * 2654435761u + 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* words[] = {"the ", "entropy ", "coder ", "reads ", "words ", "of ", "bits, ",
                                "and ", "models ", "predict ", "each ", "byte.\n", "ゲーム "};
  switch (kind) {
    case 0:  // random
      for (auto& b : d) b = uint8_t(next());
      break;
    case 1: {  // text
      std::string t;
      while (t.size() < size) t += words[next() % 13];
      std::memcpy(d.data(), t.data(), size);
      break;
    }
    case 2:  // repetitive: short runs and repeated phrases
      for (size_t i = 0; i < size; ++i) d[i] = uint8_t((i / 7) % 5 == 0 ? 0 : "abcabcabd"[i % 9]);
      break;
    default:  // binary: little-endian words of a slowly changing signal, with zeros
      for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t v = (next() % 8 == 0) ? 0 : uint32_t(i * 3 + (next() & 15));
        std::memcpy(d.data() + i, &v, 4);
      }
      break;
  }
  return d;
}

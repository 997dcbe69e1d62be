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

#include <functional>

#include "media/EntropyDecodeContext.h"
#include "media/EntropyEncodeContext.h"

// A byte code as its two preparing steps.
struct ByteCode {
  const char* name;
  std::function<int32_t(ZAFTUEncodeContext&)> prepareEncoder;
  std::function<int32_t(ZAFTUDecodeContext&)> prepareDecoder;
};

// Codes the data fed in pieces of the given size and finishes the code.
inline std::vector<uint8_t> EncodeInPieces(const ByteCode& code, const std::vector<uint8_t>& data, size_t piece,
                                           uint32_t bufferSize = 4096) {
  VectorSink sink;
  ZAFTUEncodeContext encoder(bufferSize);
  encoder.AttachOutputFile(&sink);
  if (code.prepareEncoder(encoder) != 0) return {};
  for (size_t at = 0; at < data.size(); at += piece) {
    uint32_t n = uint32_t(std::min(piece, data.size() - at));
    if (encoder.EncodeBytes(data.data() + at, n) != n) return {};
  }
  if (encoder.FinishCode() != 0) return {};
  return sink.data;
}

// Decodes `size` bytes asked for in pieces of the given size; stops at the first short answer.
inline std::vector<uint8_t> DecodeInPieces(const ByteCode& code, const std::vector<uint8_t>& coded, size_t size,
                                           size_t piece, uint32_t bufferSize = 4096) {
  VectorSource source(coded);
  ZAFTUDecodeContext decoder(bufferSize);
  decoder.AttachInputFile(&source);
  code.prepareDecoder(decoder);
  std::vector<uint8_t> out(size);
  size_t at = 0;
  while (at < size) {
    uint32_t n = uint32_t(std::min(piece, size - at));
    uint32_t got = decoder.DecodeBytes(out.data() + at, n);
    at += got;
    if (got != n) break;
  }
  out.resize(at);
  return out;
}

// Round trips of the four kinds of data, fed and asked for in pieces of 1, 2, 3 and 16 K bytes.
inline void ExpectRoundTrips(const ByteCode& code, size_t size = 30000) {
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<uint8_t> data = MakeData(kind, size, uint32_t(kind + 3));
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(16384)}) {
      std::vector<uint8_t> coded = EncodeInPieces(code, data, piece, piece == 1 ? 8 : 4096);
      ASSERT_FALSE(coded.empty()) << code.name << " kind " << kind << " piece " << piece;
      EXPECT_EQ(coded.size() % 4, 0u);
      std::vector<uint8_t> back = DecodeInPieces(code, coded, data.size(), piece, piece == 1 ? 4 : 65536);
      ASSERT_EQ(back.size(), data.size()) << code.name << " kind " << kind << " piece " << piece;
      EXPECT_TRUE(back == data) << code.name << " kind " << kind << " piece " << piece;
    }
  }
}

// Truncated and damaged copies of a valid stream decode to a short or wrong answer, never past the
// buffers (the sanitizer build checks that) and never more than was asked for.
inline void ExpectDamageIsContained(const ByteCode& code, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> coded = EncodeInPieces(code, data, data.size());
  ASSERT_FALSE(coded.empty());
  for (size_t cut : {size_t(0), size_t(3), size_t(4), coded.size() / 3, coded.size() / 2, coded.size() - 4}) {
    std::vector<uint8_t> shortened(coded.begin(), coded.begin() + std::min(cut, coded.size()));
    std::vector<uint8_t> back = DecodeInPieces(code, shortened, data.size() + 1000, 777);
    EXPECT_LT(back.size(), data.size() + 1000) << code.name << " cut " << cut;
  }
  uint32_t x = 99;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> damaged = coded;
    for (int flips = 0; flips <= trial % 4; ++flips) {
      x = x * 1103515245u + 12345u;
      damaged[(x >> 8) % damaged.size()] ^= uint8_t(1u << (x >> 28) % 8);
    }
    std::vector<uint8_t> back = DecodeInPieces(code, damaged, data.size(), 1000);
    EXPECT_LE(back.size(), data.size());
  }
}

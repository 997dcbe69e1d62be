// Fixtures shared by the media tests: byte builders for hand-made containers and a sparse file that
// reaches past 4 GB without holding its bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/FileObject.h"
#include "base/MemoryFile.h"
#include "media/LittleEndian.h"
#include "media/PWBFile.h"

using Bytes = std::vector<uint8_t>;

inline void AppendLE32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

inline void AppendLE64(Bytes& out, uint64_t v) {
  uint8_t b[8];
  StoreLE64(b, v);
  out.insert(out.end(), b, b + 8);
}

inline Bytes ContainerHeader(uint32_t typeId = 0xFFFFFFFFu, const char* text = "test") {
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, typeId, text);
  Bytes out(PWBFile::kHeaderSize);
  PWBFile::EncodeHeader(header, out.data());
  return out;
}

// Copies exactly 8 characters from id, so a shorter literal would be read past its end; the length
// follows as 8 little-endian bytes.
inline void AppendHead(Bytes& out, const char* id, uint64_t length) {
  out.insert(out.end(), id, id + 8);
  AppendLE64(out, length);
}

inline Bytes Contents(EMemoryFile& file) {
  return Bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Repeatable data: each byte is bits 16 to 23 of a 32-bit state that wraps on overflow, so equal
// seeds give equal bytes. With seed 1 the state becomes 0x41C67EA6 and the first byte is 0xC6.
inline Bytes PatternBytes(size_t n, uint32_t seed = 1) {
  Bytes out(n);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

// A readable and writable file of 64-bit length whose unwritten bytes read as zero.
class SparseFile : public UVOFileObject {
 public:
  static constexpr uint64_t kPage = 4096;
  SparseFile() { openFlags_ = modeCreate | modeRead | modeWrite; }
  void SetFlags(uint32_t flags) { openFlags_ = flags; }

  UVOFileObject* Duplicate() override {
    auto* copy = new SparseFile;
    copy->pages_ = pages_;
    copy->length_ = length_;
    copy->position_ = position_;
    copy->openFlags_ = openFlags_;
    return copy;
  }
  // The first check also keeps length_ - position_ from wrapping when a seek has gone past the
  // end. A read across the end is cut to what is left, so the narrowing to 32 bits cannot lose
  // anything.
  uint32_t Read(void* buffer, uint32_t count) override {
    if (position_ >= length_) return 0;
    if (count > length_ - position_) count = uint32_t(length_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) out[i] = ByteAt(position_ + i);
    position_ += count;
    return count;
  }
  uint32_t Write(const void* buffer, uint32_t count) override {
    auto* in = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = position_ + i;
      auto& page = pages_[at / kPage];
      // A new page is filled with zeros, so the bytes around a small write read as zero. One byte
      // written at 4 GB makes only page 1048576, whatever the length becomes.
      if (page.empty()) page.resize(kPage);
      page[at % kPage] = in[i];
    }
    position_ += count;
    if (position_ > length_) length_ = position_;
    return count;
  }
  uint32_t GetLength() override { return uint32_t(length_); }
  uint32_t Seek(int32_t offset, int32_t origin) override { return uint32_t(SeekLarge(offset, origin)); }
  uint32_t GetPointer() override { return uint32_t(position_); }
  int32_t SetEndOfFile() override {
    length_ = position_;
    return 0;
  }
  uint64_t GetLargeLength() override { return length_; }
  // A target before the start is held to 0, while one past the end is kept: the length grows only
  // at the next write or SetEndOfFile. Origins other than current and end count from 0.
  uint64_t SeekLarge(int64_t offset, int32_t origin) override {
    int64_t base = origin == seekCurrent ? int64_t(position_) : origin == seekEnd ? int64_t(length_) : 0;
    int64_t target = base + offset;
    position_ = target < 0 ? 0 : uint64_t(target);
    return position_;
  }
  uint64_t GetLargePointer() override { return position_; }

 private:
  // Uses find, not the index operator, so that reading a gap adds no page to the map.
  uint8_t ByteAt(uint64_t at) const {
    auto it = pages_.find(at / kPage);
    return it == pages_.end() ? 0 : it->second[at % kPage];
  }
  std::map<uint64_t, Bytes> pages_;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
};

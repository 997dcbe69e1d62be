// Helpers for the tests of the machine's spaces: stored forms in memory, a stream that takes only so
// many bytes, dumps made with the machine (so that References show their paths), and a storage-space
// locator the tests point at their own spaces.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "base/StreamBuffer.h"
#include "script/machine/Object.h"
#include "script/machine/Reference.h"

// A memory file that takes at most budget bytes, then writes nothing more.
class CappedFile : public EMemoryFile {
 public:
  explicit CappedFile(uint32_t budget) : budget_(budget) { Create(0); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    uint32_t n = count < budget_ ? count : budget_;
    budget_ -= n;
    return n != 0 ? EMemoryFile::Write(buffer, n) : 0;
  }

 private:
  uint32_t budget_;
};

inline std::vector<uint8_t> SavedBytes(QVTObject* object, QVTContext* ctx) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  const char* error = object->Save(&file, ctx);
  EXPECT_EQ(error, nullptr) << error;
  if (file.GetBuffer() == nullptr) return {};
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

inline const char* LoadBytes(QVTObject* object, QVTContext* ctx, const std::vector<uint8_t>& bytes) {
  EMemoryFile file;
  static const uint8_t none = 0;
  file.Open(bytes.empty() ? &none : bytes.data(), uint32_t(bytes.size()));
  return object->Load(&file, ctx);
}

inline std::string DumpWith(QVTObject* object, QVTContext* ctx, int32_t indent = 0) {
  EStreamBuffer out;
  EXPECT_EQ(object->DumpObject(&out, indent, ctx), 0);
  std::string text(out.GetLength(), '\0');
  out.Read(text.data(), uint32_t(text.size()));
  return text;
}

// Little-endian words followed by raw bytes.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, std::initializer_list<uint8_t> tail = {}) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
  out.insert(out.end(), tail);
  return out;
}

// The spaces the locator hands out, by storage kind (1 stack, 3 globals, 4 data).
struct TestSpaces {
  static QVTObject*& At(int32_t kind) {
    static QVTObject* spaces[5] = {};
    return spaces[kind];
  }
  static QVTObject* Locate(QVTContext*, int32_t kind) { return kind >= 0 && kind < 5 ? At(kind) : nullptr; }
  static void Install() { SetStorageSpaceLocator(Locate); }
  static void Remove() {
    SetStorageSpaceLocator(nullptr);
    for (int32_t k = 0; k < 5; ++k) At(k) = nullptr;
  }
};

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

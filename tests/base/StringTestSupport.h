// Helpers shared by the string tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/String.h"

inline std::string Text(const EString& s) {
  return s.GetBuffer() == nullptr ? std::string() : std::string(s.GetBuffer(), s.GetLength());
}
inline std::u16string Text(const EWideString& s) {
  return s.GetBuffer() == nullptr ? std::u16string() : std::u16string(s.GetBuffer(), s.GetLength());
}

// The length, capacity and buffer presence of a string, for table comparisons.
struct Shape {
  uint32_t length;
  uint32_t capacity;
  bool buffer;
  bool operator==(const Shape&) const = default;
};

template <class T>
Shape ShapeOf(const EStringBase<T>& s) {
  return {s.GetLength(), s.GetCapacity(), s.GetBuffer() != nullptr};
}

inline std::ostream& operator<<(std::ostream& out, const Shape& s) {
  return out << "{length " << s.length << ", capacity " << s.capacity << (s.buffer ? ", buffer}" : ", no buffer}");
}

// A narrow string that records every AllocString request and can be made to refuse them.
class RecordingString : public EString {
 public:
  using EString::EString;
  using EString::operator=;
  bool AllocString(uint32_t capacity) override {
    requests.push_back(capacity);
    return !refuse && EString::AllocString(capacity);
  }
  std::vector<uint32_t> requests;
  bool refuse = false;
};

class RecordingWideString : public EWideString {
 public:
  using EWideString::EWideString;
  using EWideString::operator=;
  bool AllocString(uint32_t capacity) override {
    requests.push_back(capacity);
    return !refuse && EWideString::AllocString(capacity);
  }
  std::vector<uint32_t> requests;
  bool refuse = false;
};

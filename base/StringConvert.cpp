// Conversions between the narrow strings (ANSI code page 932) and the wide strings (UTF-16).
#include <cstring>
#include <string>

#include "base/GlobalAllocator.h"
#include "base/String.h"
#include "platform/CodePage.h"

namespace {

constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

// True when every unit is below 0x80: code page 932 maps that range onto itself.
template <class T>
bool IsAscii(const T* text, size_t count) {
  T any = 0;
  for (size_t i = 0; i < count; ++i) any |= text[i];
  return any < 0x80;
}

template <class T>
size_t CountOf(const T* text, int32_t count) {
  return count < 0 ? std::char_traits<T>::length(text) : size_t(count);
}

}  // namespace

// Narrow from wide: the bytes fit twice the units, so one pass converts into a buffer of that bound
// and the block is then cut to the capacity of the converted length.
void EString::InitConverted(const char16_t* text, int32_t count) {
  size_t units = text == nullptr ? 0 : CountOf(text, count);
  if (units == 0 || units > kMaxLength / 2) {
    InitUnits(nullptr, 0, 1);
    return;
  }
  if (IsAscii(text, units)) {
    InitUnits(nullptr, 0, GrownCapacity(uint32_t(units)));
    if (buffer_ == nullptr) return;
    for (size_t i = 0; i < units; ++i) buffer_[i] = char(text[i]);
    length_ = uint32_t(units);
    buffer_[length_] = 0;
    return;
  }
  uint32_t bound = uint32_t(units * 2);
  InitUnits(nullptr, 0, GrownCapacity(bound));
  if (buffer_ == nullptr) return;
  size_t length = platform::WideToAnsi(text, ptrdiff_t(units), buffer_, bound);
  buffer_[length] = 0;
  length_ = uint32_t(length);
  uint32_t capacity = GrownCapacity(length_);
  if (capacity != capacity_) {
    void* cut = GlobalReallocate(buffer_, size_t(capacity) + 1);
    if (cut != nullptr) buffer_ = static_cast<char*>(cut);
    capacity_ = capacity;
  }
}

void EString::AssignConverted(const char16_t* text, int32_t count) {
  size_t units = text == nullptr ? 0 : CountOf(text, count);
  size_t length = 0;
  if (units != 0 && units <= kMaxLength / 2) {
    length = IsAscii(text, units) ? units : platform::WideToAnsi(text, ptrdiff_t(units), nullptr, 0);
  }
  if (!AllocString(GrownCapacity(uint32_t(length)))) return;
  if (length != 0 && IsAscii(text, units)) {
    for (size_t i = 0; i < units; ++i) buffer_[i] = char(text[i]);
  } else if (length != 0) {
    length = platform::WideToAnsi(text, ptrdiff_t(units), buffer_, length);
  }
  length_ = uint32_t(length);
  buffer_[length_] = 0;
}

EString::EString(const char16_t* text, int32_t count) { InitConverted(text, count); }

EString& EString::operator=(const char16_t* text) {
  AssignConverted(text, -1);
  return *this;
}

// Wide from narrow: never more units than bytes, so one pass converts into a buffer for the byte count
// and the block is then cut to the capacity of the converted length.
void EWideString::InitConverted(const char* text, int32_t count) {
  size_t bytes = text == nullptr ? 0 : CountOf(text, count);
  if (bytes == 0 || bytes > kMaxLength) {
    InitUnits(nullptr, 0, 1);
    return;
  }
  InitUnits(nullptr, 0, GrownCapacity(uint32_t(bytes)));
  if (buffer_ == nullptr) return;
  size_t length;
  if (IsAscii(reinterpret_cast<const unsigned char*>(text), bytes)) {
    for (size_t i = 0; i < bytes; ++i) buffer_[i] = char16_t(text[i]);
    length = bytes;
  } else {
    length = platform::AnsiToWide(text, ptrdiff_t(bytes), buffer_, bytes);
  }
  buffer_[length] = 0;
  length_ = uint32_t(length);
  uint32_t capacity = GrownCapacity(length_);
  if (capacity != capacity_) {
    void* cut = GlobalReallocate(buffer_, (size_t(capacity) + 1) * sizeof(char16_t));
    if (cut != nullptr) buffer_ = static_cast<char16_t*>(cut);
    capacity_ = capacity;
  }
}

void EWideString::AssignConverted(const char* text, int32_t count) {
  size_t bytes = text == nullptr ? 0 : CountOf(text, count);
  bool ascii = bytes != 0 && IsAscii(reinterpret_cast<const unsigned char*>(text), bytes);
  size_t length = 0;
  if (bytes != 0 && bytes <= kMaxLength) {
    length = ascii ? bytes : platform::AnsiToWide(text, ptrdiff_t(bytes), nullptr, 0);
  }
  if (!AllocString(GrownCapacity(uint32_t(length)))) return;
  if (length != 0 && ascii) {
    for (size_t i = 0; i < bytes; ++i) buffer_[i] = char16_t(text[i]);
  } else if (length != 0) {
    length = platform::AnsiToWide(text, ptrdiff_t(bytes), buffer_, length);
  }
  length_ = uint32_t(length);
  buffer_[length_] = 0;
}

EWideString::EWideString(const char* text, int32_t count) { InitConverted(text, count); }

EWideString& EWideString::operator=(const char* text) {
  AssignConverted(text, -1);
  return *this;
}

/*
 * Keeps UTF-16 text in script-heap buffers and orders stored names. Buffer growth and release pass
 * through AllocString and FreeString, which hand the inherited buffer, length and capacity to the
 * script heap together. Constructors and assignments work out a length, get the room, then fill
 * it, set the length and write the terminator one unit past the text. A constructor that cannot
 * get its room leaves the text empty and reports nothing else, so callers learn of it only from
 * the buffer or length. Units held in place belong to another block and must never reach the heap
 * calls.
 */
#include "script/machine/WideString.h"

#include <algorithm>
#include <cstring>

#include "base/StringFormat.h"
#include "platform/CodePage.h"
#include "script/machine/ScriptRuntime.h"

int32_t QVTWideString::IsKindOf(const char* className) const {
  return CompareText(className, kClassName) == 0 || UVOObject::IsKindOf(className);
}

void* QVTWideString::DynamicCast(const char* className) {
  if (CompareText(className, kClassName) == 0) return this;
  return UVOObject::DynamicCast(className);
}

// Being noexcept, a null from the heap makes the new expression give null without running the
// constructor, so callers test the pointer.
void* QVTWideString::operator new(size_t size) noexcept { return ScriptHeapAllocate(size); }
void QVTWideString::operator delete(void* memory) { ScriptHeapFree(memory); }

bool QVTWideString::AllocString(uint32_t capacity) {
  return ScriptHeapResizeText(buffer_, length_, capacity_, capacity);
}

void QVTWideString::FreeString() { ScriptHeapFreeText(buffer_, length_, capacity_); }

bool QVTWideString::MoveOutOfPlace(uint32_t capacity) {
  char16_t* units = buffer_;
  const uint32_t length = length_;
  // The borrowed block is let go of first, otherwise AllocString would resize memory this text
  // does not own. The qualified call keeps a derived class's override from being entered again.
  LetGoOfPlace();
  if (!QVTWideString::AllocString(capacity)) {
    HoldInPlace(units, length);
    return false;
  }
  // Moving 10 units to capacity 4 keeps 4 and puts the terminator at index 4, the extra unit
  // behind the capacity.
  const uint32_t kept = length < capacity ? length : capacity;
  std::memcpy(buffer_, units, size_t(kept) * sizeof(char16_t));
  length_ = kept;
  buffer_[kept] = 0;
  return true;
}

// A derived class's FreeString no longer runs here, so units held in place must have been let go
// of before this point.
QVTWideString::~QVTWideString() { FreeString(); }

QVTWideString::QVTWideString(const char16_t* text) {
  if (text == nullptr) return;
  size_t n = 0;
  while (text[n] != 0) ++n;
  if (n >= 0xFFFFFFFFu) return;
  uint32_t length = uint32_t(n);
  if (!AllocString(GrownCapacity(length))) return;
  std::memcpy(buffer_, text, size_t(length) * sizeof(char16_t));
  length_ = length;
  buffer_[length_] = 0;
}

// The base is default-constructed, not copied, so that the buffer starts out null and comes from
// the script heap.
QVTWideString::QVTWideString(const QVTWideString& source) : EWideString() {
  if (!AllocString(source.capacity_)) return;
  if (source.length_ != 0) std::memcpy(buffer_, source.buffer_, size_t(source.length_) * sizeof(char16_t));
  length_ = source.length_;
  buffer_[length_] = 0;
}

QVTWideString::QVTWideString(const char* text, int32_t count) {
  if (text == nullptr) {
    AllocString(1);
    return;
  }
  size_t units = count == 0 ? 0 : platform::AnsiToWide(text, count, nullptr, 0);
  if (count < 0 && units > 0) --units;  // the terminator is converted but not counted
  // Below this bound length + length/2 + 1 still fits in 32 bits.
  if (units >= 0xFFFFFFFFu / 2) return;
  uint32_t length = uint32_t(units);
  if (!AllocString(GrownCapacity(length))) return;
  if (length != 0) {
    // The second pass gets the byte count without the terminator, matching the room of exactly
    // length units it is given.
    size_t source = count < 0 ? std::strlen(text) : size_t(count);
    platform::AnsiToWide(text, ptrdiff_t(source), buffer_, length);
  }
  length_ = length;
  buffer_[length_] = 0;
}

QVTWideString& QVTWideString::operator=(const char* text) {
  if (text == nullptr) {
    if (AllocString(1)) {
      length_ = 0;
      buffer_[0] = 0;
    }
    return *this;
  }
  size_t bytes = std::strlen(text);
  size_t units = bytes == 0 ? 0 : platform::AnsiToWide(text, ptrdiff_t(bytes), nullptr, 0);
  if (units >= 0xFFFFFFFFu / 2) return *this;
  uint32_t length = uint32_t(units);
  // Convert first: the text may not alias our UTF-16 buffer, but a failed allocation must keep it.
  if (!AllocString(GrownCapacity(length))) return *this;
  if (length != 0) platform::AnsiToWide(text, ptrdiff_t(bytes), buffer_, length);
  length_ = length;
  buffer_[length_] = 0;
  return *this;
}

QVTWideString& QVTWideString::operator=(const QVTWideString& source) {
  if (this != &source) AssignString(source);
  return *this;
}

QVTWideString& QVTWideString::operator=(const EStringBase<char16_t>& source) {
  if (this != &source) AssignString(source);
  return *this;
}

void QVTWideString::InitAscii(const char* text, uint32_t length, uint32_t capacity) {
  if (!AllocString(std::max(capacity, length))) return;
  for (uint32_t i = 0; i < length; ++i) buffer_[i] = char16_t(uint8_t(text[i]));
  length_ = length;
  buffer_[length_] = 0;
}

QVTWideString::QVTWideString(int32_t value, int32_t width) {
  if (width > kShortFieldMax) {
    // A wide field is mostly zeros: write the digits, then pad in place.
    char digits[16];
    uint32_t n = WriteDecimal(digits, value, 0);
    if (!AllocString(uint32_t(width))) return;
    bool negative = value < 0;
    // For -42 in a field of 200, n is 3 and pad 197: the sign, 197 zeros, then 42. A width below n
    // would wrap pad, so kShortFieldMax must stay at 10 or more.
    uint32_t pad = uint32_t(width) - n;
    uint32_t pos = 0;
    if (negative) buffer_[pos++] = u'-';
    for (uint32_t i = 0; i < pad; ++i) buffer_[pos++] = u'0';
    for (uint32_t i = negative ? 1 : 0; i < n; ++i) buffer_[pos++] = char16_t(digits[i]);
    length_ = pos;
    buffer_[length_] = 0;
    return;
  }
  char text[kShortFieldMax + 16];
  uint32_t n = WriteDecimal(text, value, width);
  InitAscii(text, n, uint32_t(std::max(width, 16)));
}

QVTWideString::QVTWideString(uint32_t value, int32_t width) {
  if (width > kShortFieldMax) {
    char digits[16];
    uint32_t n = WriteHex(digits, value, 0);
    if (!AllocString(uint32_t(width))) return;
    uint32_t pad = uint32_t(width) - n;
    for (uint32_t i = 0; i < pad; ++i) buffer_[i] = u'0';
    for (uint32_t i = 0; i < n; ++i) buffer_[pad + i] = char16_t(digits[i]);
    length_ = uint32_t(width);
    buffer_[length_] = 0;
    return;
  }
  char text[kShortFieldMax + 16];
  uint32_t n = WriteHex(text, value, width);
  InitAscii(text, n, uint32_t(std::max(width, 16)));
}

QVTWideString::QVTWideString(double value, int32_t decimals) {
  char text[kFixedPointTextMax];
  uint32_t n = WriteFixedPoint(text, value, decimals);
  InitAscii(text, n, 32);
}

char16_t* QVTWideString::ReserveGrowing(uint32_t n) {
  // Asking for n + 1 makes n lie below the new capacity, as ReserveBuffer requires; the largest n
  // is passed unchanged, as adding 1 would wrap to 0.
  if ((buffer_ == nullptr || n >= capacity_) && !AllocString(n + (n == 0xFFFFFFFFu ? 0 : 1))) return nullptr;
  return buffer_;
}

void QVTWideString::SetLengthScanning(int32_t n) {
  if (buffer_ == nullptr) return;
  if (n >= 0) {
    length_ = std::min(uint32_t(n), capacity_);
  } else {
    // With no zero unit before the capacity, the length becomes the capacity and the terminator
    // goes into the extra unit.
    uint32_t i = 0;
    if (buffer_[0] != 0) {
      i = 1;
      while (i < capacity_ && buffer_[i] != 0) ++i;
    }
    length_ = i;
  }
  buffer_[length_] = 0;
}

int32_t CompareNameWithText(const EStringBase<char16_t>* name, const char16_t* text) {
  const char16_t* units = name != nullptr ? name->GetBuffer() : nullptr;
  uint32_t length = units != nullptr ? name->GetLength() : 0;
  if (text == nullptr) return length != 0 ? 1 : 0;
  for (uint32_t i = 0; i < length; ++i) {
    char16_t t = text[i];
    if (t == 0) return 1;  // the text ends first (also past a zero unit stored in the name)
    if (units[i] != t) return units[i] < t ? -1 : 1;
  }
  // Reached only when the first length units matched and none was zero, so this read stays within
  // the text: "ab" against "abc" finds c here and gives -1.
  return text[length] == 0 ? 0 : -1;
}

// Lengths, not terminators, bound the comparison, so a stored zero unit counts like any other.
// Units compare unsigned: a surrogate such as 0xD83D sorts before 0xFF21.
int32_t CompareNames(const EStringBase<char16_t>* a, const EStringBase<char16_t>* b) {
  const char16_t* ua = a != nullptr ? a->GetBuffer() : nullptr;
  const char16_t* ub = b != nullptr ? b->GetBuffer() : nullptr;
  uint32_t la = ua != nullptr ? a->GetLength() : 0;
  uint32_t lb = ub != nullptr ? b->GetLength() : 0;
  uint32_t n = std::min(la, lb);
  for (uint32_t i = 0; i < n; ++i)
    if (ua[i] != ub[i]) return ua[i] < ub[i] ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

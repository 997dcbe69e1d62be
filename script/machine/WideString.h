// QVTWideString: the UTF-16 string of the base library with its buffer on the script heap, so that the
// script heap's leak report covers every text a script object holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/String.h"

class QVTWideString : public EWideString {
  UVO_DECLARE_CLASS(QVTWideString)

 public:
  QVTWideString() = default;
  // Null: empty, no buffer. Otherwise a copy with capacity length + length/2 + 1.
  QVTWideString(const char16_t* text);
  // The source's length and capacity; a buffer is always allocated.
  QVTWideString(const QVTWideString& source);
  // ANSI text; count -1 converts up to and including the terminator (which is not counted). Null:
  // empty with a buffer of capacity 1.
  QVTWideString(const char* text, int32_t count);
  // Decimal: width > 0 gives exactly width units (a minus sign included, zero-padded, the lowest digits
  // kept); otherwise as many digits as the value needs. Capacity max(width, 16).
  QVTWideString(int32_t value, int32_t width);
  // Upper-case hexadecimal without sign or prefix, width as for decimal. Capacity max(width, 16).
  QVTWideString(uint32_t value, int32_t width);
  // Fixed point with that many decimals (0 or less: up to 9, stopping once the rest is 0, so a whole
  // number ends with the point). Capacity 32, more when the text needs it.
  QVTWideString(double value, int32_t decimals);
  ~QVTWideString() override;

  QVTWideString& operator=(const QVTWideString& source);
  QVTWideString& operator=(const EStringBase<char16_t>& source);
  // ANSI text; always reallocates to length + length/2 + 1. Null: the empty text with capacity 1.
  QVTWideString& operator=(const char* text);

  // Buffers on the script heap: capacity + 1 units, the contents kept as far as they fit.
  bool AllocString(uint32_t capacity) override;
  void FreeString() override;

  // The buffer with room for n units besides the terminator (grown when n is not below the capacity);
  // null when that room cannot be had.
  char16_t* ReserveBuffer(uint32_t n) {
    if (buffer_ != nullptr && n < capacity_) return buffer_;
    return ReserveGrowing(n);
  }
  // n >= 0: the length becomes n (at most the capacity) and is terminated. n < 0: the length becomes
  // the index of the first zero unit before the capacity.
  void SetLength(int32_t n) {
    if (buffer_ == nullptr || n < 0) return SetLengthScanning(n);
    length_ = uint32_t(n) < capacity_ ? uint32_t(n) : capacity_;
    buffer_[length_] = 0;
  }

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}

 protected:
  // Units held in a block that is not this text's own (behind a record, in a structure's block):
  // taken as they are (terminated), let go of without being freed, and moved into a buffer of the
  // text's own, the contents kept as far as they fit, when it must grow (false: nothing changed).
  void HoldInPlace(char16_t* units, uint32_t count) {
    buffer_ = units;
    length_ = count;
    capacity_ = count;
  }
  void LetGoOfPlace() {
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
  }
  bool MoveOutOfPlace(uint32_t capacity);

 private:
  void InitAscii(const char* text, uint32_t length, uint32_t capacity);
  // ReserveBuffer when the buffer must grow (or is missing); SetLength without a buffer, or the scan
  // for the first zero unit (n < 0).
  char16_t* ReserveGrowing(uint32_t n);
  void SetLengthScanning(int32_t n);
};

// Order of a stored name against a terminated text by UTF-16 code units, unsigned; a name that is a
// prefix of the other sorts first; a null name or text is empty. Negative, 0 or positive.
int32_t CompareNameWithText(const EStringBase<char16_t>* name, const char16_t* text);
// The same order between two stored names.
int32_t CompareNames(const EStringBase<char16_t>* a, const EStringBase<char16_t>* b);

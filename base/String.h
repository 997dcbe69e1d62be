// The system's strings: EString holds 8-bit units of the ANSI code page (code page 932, so double-byte
// characters occur), EWideString holds UTF-16 code units. Both are EStringBase over their unit type:
// {buffer, length, capacity}, the buffer always terminated by a zero unit at index length.
//
// Capacities follow one rule: an operation that needs n units grows the buffer to n + n/2 + 1; other
// code relies on the exact capacities each constructor and operation leaves. Buffers live on the global
// heap; a derived class moves them elsewhere by overriding AllocString and FreeString.
//
// Lengths are 32-bit: an operation whose result would pass 0xFFFFFFFF units, or whose allocation fails,
// leaves the string as it was (a constructor leaves it empty without a buffer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/Object.h"

template <class T>
class EStringBase : public UVOObject {
 public:
  using Unit = T;

  EStringBase() = default;
  EStringBase(const EStringBase&) = delete;
  EStringBase& operator=(const EStringBase&) = delete;
  // Frees the buffer directly on the global heap (a derived class with another heap frees its own first).
  ~EStringBase() override;

  // Makes the buffer hold capacity + 1 units: reallocated with its contents kept as far as they fit, or
  // allocated holding the empty string. The length is kept (cut to the capacity when it no longer
  // fits). False, with nothing changed, when the memory cannot be had.
  virtual bool AllocString(uint32_t capacity);
  // Frees the buffer: no buffer, length and capacity 0.
  virtual void FreeString();

  // The buffer, null for a string that never allocated.
  T* GetBuffer() { return buffer_; }
  const T* GetBuffer() const { return buffer_; }
  uint32_t GetLength() const { return length_; }
  uint32_t GetCapacity() const { return capacity_; }

  // The capacity an operation that needs n units grows to: n + n/2 + 1, held at 0xFFFFFFFF.
  static uint32_t GrownCapacity(uint32_t n);

 protected:
  // Constructor form: allocates capacity + 1 units directly on the global heap and copies length units
  // (length <= capacity). Leaves the string without a buffer when the memory cannot be had.
  void InitUnits(const T* units, uint32_t length, uint32_t capacity);
  // Replaces the text with length units through AllocString (capacity); units may lie in the buffer.
  bool AssignUnits(const T* units, uint32_t length, uint32_t capacity);
  // The assignment of another string: its length, and its capacity when it is not empty.
  void AssignString(const EStringBase& source);
  // Appends count units, growing by the growth rule when the new length reaches the capacity; units
  // may lie in the string's own buffer.
  bool AppendUnits(const T* units, uint32_t count) {
    if (uint64_t(length_) + count < capacity_) {
      if (count != 0) std::memmove(buffer_ + length_, units, size_t(count) * sizeof(T));
      length_ += count;
      buffer_[length_] = 0;
      return true;
    }
    return AppendGrowing(units, count);
  }
  bool AppendGrowing(const T* units, uint32_t count);
  // Makes this empty string the units [position, position + count) of source, the range cut to the
  // text, with capacity count + count/2 + 1; no buffer when that leaves no unit.
  void InitSlice(const EStringBase& source, uint32_t position, uint32_t count);
  // The buffer for the file-name parts: a string without one first allocates capacity 16; a pointer to
  // a static empty text when even that fails, so the result is never null.
  T* FileNameBuffer();

  T* buffer_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
};

extern template class EStringBase<char>;
extern template class EStringBase<char16_t>;

class EWideString;

// 8-bit text in the ANSI code page.
class EString : public EStringBase<char> {
  UVO_DECLARE_CLASS(EString)

 public:
  EString() = default;
  // Null: no buffer. Otherwise the text with capacity length + length/2 + 1.
  EString(const char* text);
  // count < 0: the text up to its terminator; 0: no buffer; else count bytes.
  EString(const char* text, int32_t count);
  // The source's length and capacity; always allocates.
  EString(const EString& source);
  // Length 1, capacity 15.
  explicit EString(char unit);
  // UTF-16 converted to the ANSI code page; count < 0: up to the terminator. Null: empty, capacity 1.
  explicit EString(const char16_t* text, int32_t count = -1);
  // Decimal text; width > 0 gives exactly width characters (sign included, zero-padded, lowest digits
  // kept), else as many digits as needed. Capacity max(width, 16).
  EString(int32_t value, int32_t width);
  // Upper-case hexadecimal text; width as for decimal, sign excepted. Capacity max(width, 16).
  EString(uint32_t value, int32_t width);
  // Fixed-point text with that many decimals (0 or less: up to 9, trailing zeros dropped).
  EString(double value, int32_t decimals);

  EString& operator=(const EString& source);
  EString& operator=(const EStringBase<char>& source);
  EString& operator=(const char* text);
  EString& operator=(const char16_t* text);
  EString& operator+=(const EStringBase<char>& source) {
    AppendUnits(source.GetBuffer(), source.GetLength());
    return *this;
  }

  EString operator+(const EStringBase<char>& right) const;
  EString operator+(const char* right) const;

  EString Left(uint32_t count) const;
  EString Right(uint32_t count) const;
  // count 0xFFFFFFFF (-1): to the end.
  EString Middle(uint32_t position, uint32_t count = 0xFFFFFFFFu) const;

  // Order against a text; bytes compare as signed 8-bit values.
  int32_t Compare(const char* text) const;
  // Order with ASCII letters folded to upper case, bytes compared unsigned.
  int32_t CompareNoCase(const char* text) const;

  // First position at or after start of the byte, never matching a double-byte character; -1 if none.
  int32_t Find(char unit, uint32_t start = 0) const;
  // First byte position at or after start where the whole text matches, byte-wise; -1 if none.
  int32_t Find(const char* text, uint32_t start = 0) const;

  // ASCII letters only, in place, double-byte characters untouched; return the length.
  uint32_t MakeUpper();
  uint32_t MakeLower();
  // Remove leading / trailing bytes 0x20 and below (the buffer is kept).
  void TrimLeft();
  void TrimRight();
  // Reverses the characters in place; a double-byte character keeps its byte order.
  void Reverse();
  // This string n times; negative n: the reversed string -n times.
  EString Repeat(int32_t n) const;

  // File-name parts of a path with "\" or "/" separators (double-byte aware). The pointers point into
  // the string and are never null.
  char* GetFileName();
  char* GetFileExtension();
  EString GetFileTitle();
  EString GetFileDirectory();

 private:
  void InitConverted(const char16_t* text, int32_t count);
  void AssignConverted(const char16_t* text, int32_t count);
};

EString operator+(const char* left, const EString& right);

// UTF-16 text.
class EWideString : public EStringBase<char16_t> {
  UVO_DECLARE_CLASS(EWideString)

 public:
  EWideString() = default;
  // Null: no buffer. Otherwise the text with capacity length + length/2 + 1.
  EWideString(const char16_t* text);
  // count < 0: the text up to its terminator; 0: no buffer; else count units.
  EWideString(const char16_t* text, int32_t count);
  // The source's length and capacity; always allocates.
  EWideString(const EWideString& source);
  // Length 1, capacity 15.
  explicit EWideString(char16_t unit);
  // ANSI text converted to UTF-16; count < 0: up to the terminator. Null: empty, capacity 1.
  explicit EWideString(const char* text, int32_t count = -1);
  // The texts of EString's numeric constructors, with capacity length + length/2 + 1.
  EWideString(int32_t value, int32_t width);
  EWideString(uint32_t value, int32_t width);
  EWideString(double value, int32_t decimals);

  EWideString& operator=(const EWideString& source);
  EWideString& operator=(const EStringBase<char16_t>& source);
  // Length 1, capacity 15.
  EWideString& operator=(char16_t unit);
  EWideString& operator=(const char16_t* text);
  EWideString& operator=(const char* text);
  EWideString& operator+=(const EStringBase<char16_t>& source) {
    AppendUnits(source.GetBuffer(), source.GetLength());
    return *this;
  }
  EWideString& operator+=(char16_t unit) {
    AppendUnits(&unit, 1);
    return *this;
  }
  EWideString& AppendText(const char16_t* text);

  EWideString operator+(const EStringBase<char16_t>& right) const;
  EWideString operator+(const char16_t* right) const;

  EWideString Left(uint32_t count) const;
  EWideString Right(uint32_t count) const;
  // count 0xFFFFFFFF (-1): to the end.
  EWideString Middle(uint32_t position, uint32_t count = 0xFFFFFFFFu) const;

  // Order against a text; units compare as unsigned 16-bit values.
  int32_t Compare(const char16_t* text) const;
  // The same order with 'a' to 'z' folded to 'A' to 'Z' on both sides.
  int32_t CompareNoCase(const char16_t* text) const;
  // 'a' to 'z' become 'A' to 'Z' in place; returns the length.
  uint32_t MakeUpper();
  // First position at or after start of the unit, or -1.
  int32_t Find(char16_t unit, uint32_t start = 0) const;
  // The unit at index, 0 out of range or without a buffer.
  char16_t GetAt(uint32_t index) const;
  // Pointer just after the last "\" or "/" (the whole string when there is none); never null.
  char16_t* GetFileNamePart();

 private:
  void InitConverted(const char* text, int32_t count);
  void AssignConverted(const char* text, int32_t count);
  void InitFormatted(const char* text, uint32_t length);
};

EWideString operator+(const char16_t* left, const EWideString& right);

// Orders of texts by the rule of CompareText: the first difference decides, a text that ends first is
// smaller; a null text is equal to an empty one and smaller (-1) than any other.
int32_t CompareTextNoCase(const char* a, const char* b);   // a-z folded to A-Z, unsigned bytes
int32_t CompareWideText(const char16_t* a, const char16_t* b);
int32_t CompareWideTextNoCase(const char16_t* a, const char16_t* b);

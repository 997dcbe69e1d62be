/*
 * Keeps growable, zero-terminated text for narrow and UTF-16 units: the template base owns the
 * memory, and the two string classes add conversion, comparison, searching and path splitting. A
 * new string gets its buffer through InitUnits, assignments go through AssignString or
 * AssignUnits, and whatever changes the size of an existing buffer ends in AllocString. These
 * share one invariant: a buffer has room for capacity_ + 1 units and a zero unit follows the text
 * at length_, while an empty string may have no buffer at all. Failed allocations raise nothing;
 * the string stays empty or keeps its former text. Narrow scans that look for single characters
 * step over double-byte pairs, which the wide class need not do.
 */
#include "base/String.h"

#include <cstring>
#include <string>

#include "base/GlobalAllocator.h"
#include "base/StringFormat.h"

namespace {

// Lengths and capacities are 32-bit, so sums and products are formed in 64 bits and tested against
// this limit before being narrowed.
constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

// Lead bytes of double-byte characters in code page 932; a string scan tests every byte, so the test
// is inline here rather than a call per byte.
inline bool IsLeadByte(char unit) {
  // The cast matters where char is signed, since these bytes would otherwise be negative. 0xA0 to
  // 0xDF are left out because they are single-byte characters. The second byte of a pair can equal
  // an ASCII character, even the backslash 0x5C, which is why scans must skip it.
  auto b = uint8_t(unit);
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

inline bool IsSeparator(char unit) { return unit == '\\' || unit == '/'; }

// Addresses are compared as integers because ordering pointers into unrelated blocks is not
// defined by the language. The end is inclusive, so with the capacity as count a pointer to the
// last possible terminator still counts as inside.
template <class T>
inline bool Within(const T* p, const T* begin, size_t count) {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(begin);
  return begin != nullptr && a >= b && a <= b + count * sizeof(T);
}

// Length of a zero-terminated text; false for one that does not fit 32 bits.
template <class T>
inline bool MeasureText(const T* text, uint32_t* length) {
  size_t n = std::char_traits<T>::length(text);
  if (n > kMaxLength) return false;
  *length = uint32_t(n);
  return true;
}

// Folds ASCII letters only; other values pass unchanged, so the result does not depend on a
// locale.
inline uint32_t FoldUpper(uint32_t unit) { return (unit >= 'a' && unit <= 'z') ? unit - 0x20 : unit; }

}  // namespace

// ---- EStringBase ----------------------------------------------------------------------------------

template <class T>
EStringBase<T>::~EStringBase() {
  if (buffer_ != nullptr) GlobalFree(buffer_);
}

// Room for half as much again, so that repeated appends need not move the text each time: 10 units
// give 10 + 5 + 1 = 16. The sum is 64-bit and saturates at kMaxLength, so the result is never
// below n.
template <class T>
uint32_t EStringBase<T>::GrownCapacity(uint32_t n) {
  uint64_t capacity = uint64_t(n) + n / 2 + 1;
  return capacity > kMaxLength ? kMaxLength : uint32_t(capacity);
}

// Sets the capacity to exactly the value given, growing or shrinking, with one extra unit for the
// terminator. On failure it returns false and the string is unchanged. With no buffer yet, length_
// is not touched here; it must already be 0.
template <class T>
bool EStringBase<T>::AllocString(uint32_t capacity) {
  size_t bytes = (size_t(capacity) + 1) * sizeof(T);
  if (buffer_ != nullptr) {
    T* moved = static_cast<T*>(GlobalReallocate(buffer_, bytes));
    if (moved == nullptr) return false;
    buffer_ = moved;
    // Shrinking below the text drops its tail and the old terminator with it, so the length is cut
    // and a new terminator written.
    if (length_ > capacity) {
      length_ = capacity;
      buffer_[capacity] = 0;
    }
  } else {
    T* fresh = static_cast<T*>(GlobalAllocate(bytes));
    if (fresh == nullptr) return false;
    fresh[0] = 0;
    buffer_ = fresh;
  }
  capacity_ = capacity;
  return true;
}

// Clears all three fields, so a later AllocString takes the path for a string without a buffer.
template <class T>
void EStringBase<T>::FreeString() {
  if (buffer_ != nullptr) GlobalFree(buffer_);
  buffer_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// For strings that have no buffer yet: buffer_ is overwritten without being freed, so a call on a
// filled string would leak. The capacity must be at least the length. Units may be null when
// length is 0, which the number constructors use to get an empty buffer to write into. On failure
// the fields keep their initial values.
template <class T>
void EStringBase<T>::InitUnits(const T* units, uint32_t length, uint32_t capacity) {
  T* fresh = static_cast<T*>(GlobalAllocate((size_t(capacity) + 1) * sizeof(T)));
  if (fresh == nullptr) return;
  if (length != 0) std::memcpy(fresh, units, size_t(length) * sizeof(T));
  fresh[length] = 0;
  buffer_ = fresh;
  length_ = length;
  capacity_ = capacity;
}

// Replaces the text, also when units point into this string's own buffer. The capacity must be at
// least length. False means that memory ran out and the old text is still there.
template <class T>
bool EStringBase<T>::AssignUnits(const T* units, uint32_t length, uint32_t capacity) {
  if (Within(units, buffer_, capacity_)) {
    // A piece of this string's own text: keep it alive across the reallocation.
    size_t offset = size_t(units - buffer_);
    // The piece lies within the new capacity, so it survives the resize and can be moved
    // afterwards, from the offset because the block may have moved. Otherwise the move must come
    // first: 8 units at offset 20 get capacity 13, and shrinking to that would cut off the source
    // before it was copied.
    if (offset + length <= capacity) {
      if (!AllocString(capacity)) return false;
      std::memmove(buffer_, buffer_ + offset, size_t(length) * sizeof(T));
    } else {
      std::memmove(buffer_, buffer_ + offset, size_t(length) * sizeof(T));
      length_ = length;
      buffer_[length] = 0;
      AllocString(capacity);  // shrinking; the text is in place even when that fails
      return true;
    }
  } else {
    if (!AllocString(capacity)) return false;
    if (length != 0) std::memcpy(buffer_, units, size_t(length) * sizeof(T));
  }
  length_ = length;
  buffer_[length] = 0;
  return true;
}

// Takes over the source's capacity as well as its text, so the target can shrink. An empty source
// only clears the length and keeps the target's buffer for reuse. If allocation fails, the old
// text stays.
template <class T>
void EStringBase<T>::AssignString(const EStringBase& source) {
  if (&source == this) return;
  if (source.length_ == 0) {
    if (buffer_ != nullptr) buffer_[0] = 0;
    length_ = 0;
    return;
  }
  if (!AllocString(source.capacity_)) return;
  std::memcpy(buffer_, source.buffer_, size_t(source.length_) * sizeof(T));
  length_ = source.length_;
  buffer_[length_] = 0;
}

// Appends and regrows the buffer: 10 units plus 5 make 15, with capacity 23. False, with the text
// unchanged, when the sum exceeds 32 bits or memory runs out.
template <class T>
bool EStringBase<T>::AppendGrowing(const T* units, uint32_t count) {
  if (count == 0) return true;
  uint64_t n = uint64_t(length_) + count;
  if (n > kMaxLength) return false;
  // Appending a part of the string to itself is allowed. The offset is noted before the
  // reallocation, which may move the block and leave units dangling.
  bool own = Within(units, buffer_, capacity_);
  size_t offset = own ? size_t(units - buffer_) : 0;
  if (!AllocString(GrownCapacity(uint32_t(n)))) return false;
  if (own) units = buffer_ + offset;
  std::memmove(buffer_ + length_, units, size_t(count) * sizeof(T));
  length_ = uint32_t(n);
  buffer_[length_] = 0;
  return true;
}

// Fills a new, bufferless string with part of another, clamped to the source's end: position 4 and
// count 10 of a 6-unit text give 2 units. The clamp subtracts instead of adding position and
// count, so a huge count cannot wrap. An empty slice leaves the string without a buffer.
template <class T>
void EStringBase<T>::InitSlice(const EStringBase& source, uint32_t position, uint32_t count) {
  if (position >= source.length_) return;
  if (count > source.length_ - position) count = source.length_ - position;
  if (count == 0) return;
  InitUnits(source.buffer_ + position, count, GrownCapacity(count));
}

// Gives the path methods a pointer that is never null, so they can return a place in the text even
// for an empty string. This may allocate, so those methods are not const. The static unit is used
// only when that allocation fails; length_ is 0 then, and no scan reads past it.
template <class T>
T* EStringBase<T>::FileNameBuffer() {
  static T empty[1] = {0};
  if (buffer_ == nullptr && !AllocString(16)) return empty;
  return buffer_;
}

// The member bodies are in this source file, so both unit types are instantiated here for other
// translation units to link against.
template class EStringBase<char>;
template class EStringBase<char16_t>;

// ---- shared helpers of both classes ---------------------------------------------------------------

namespace {

// Order of the string's units against a text: the string's length bounds the loop; a text that ends
// inside the string (the string holding a zero unit there) orders first.
template <class Signed, class T>
int32_t CompareUnits(const T* units, uint32_t length, const T* text) {
  // A null text counts as empty. Below, "abc" against "ab" differs at index 2 and gives 99 - 0,
  // while "ab" against "abc" passes the loop and gives -99 from the text's next unit.
  if (length == 0 || text == nullptr) {
    bool textEmpty = text == nullptr || text[0] == 0;
    if (length == 0 && textEmpty) return 0;
    if (length == 0) return -int32_t(Signed(text[0]));
    return int32_t(Signed(units[0]));
  }
  for (uint32_t i = 0; i < length; ++i) {
    int32_t a = Signed(units[i]);
    int32_t b = Signed(text[i]);
    if (a != b) return a - b;
    // Both units are zero here, so the text has ended; going on would read past its terminator.
    if (b == 0) return 1;
  }
  return -int32_t(Signed(text[length]));
}

// Null and empty are equal, and a null against a non-empty text gives a plain -1 or 1. The loop
// needs no check for the end of b: its zero differs from the non-zero unit of a and returns at
// once.
template <class Unsigned, class T>
int32_t CompareTexts(const T* a, const T* b, bool foldCase) {
  if (a == nullptr) return (b == nullptr || *b == 0) ? 0 : -1;
  if (b == nullptr) return *a != 0 ? 1 : 0;
  size_t i = 0;
  for (; a[i] != 0; ++i) {
    uint32_t x = Unsigned(a[i]);
    uint32_t y = Unsigned(b[i]);
    // Equal units fold alike, so folding is tried only on a difference: "a" against "B" becomes 65
    // - 66 = -1.
    if (x != y && foldCase) {
      x = FoldUpper(x);
      y = FoldUpper(y);
    }
    if (x != y) return int32_t(x) - int32_t(y);
  }
  uint32_t y = Unsigned(b[i]);
  return -int32_t(foldCase ? FoldUpper(y) : y);
}

}  // namespace

int32_t CompareTextNoCase(const char* a, const char* b) { return CompareTexts<uint8_t>(a, b, true); }
int32_t CompareWideText(const char16_t* a, const char16_t* b) {
  return CompareTexts<uint16_t>(a, b, false);
}
int32_t CompareWideTextNoCase(const char16_t* a, const char16_t* b) {
  return CompareTexts<uint16_t>(a, b, true);
}

// ---- EString --------------------------------------------------------------------------------------

UVO_IMPLEMENT_CLASS(EString, EStringBase<char>)

EString::EString(const char* text) {
  uint32_t length;
  if (text != nullptr && MeasureText(text, &length)) InitUnits(text, length, GrownCapacity(length));
}

// A positive count is taken as it is, without looking for a terminator, so zero units inside are
// kept and the text must really hold that many units. Null text, or a measured length beyond 32
// bits, leaves the string empty.
EString::EString(const char* text, int32_t count) {
  if (text == nullptr || count == 0) return;
  uint32_t length = uint32_t(count);
  if (count < 0 && !MeasureText(text, &length)) return;
  InitUnits(text, length, GrownCapacity(length));
}

EString::EString(const EString& source) : EStringBase<char>() {
  InitUnits(source.buffer_, source.length_, source.capacity_);
}

EString::EString(char unit) { InitUnits(&unit, 1, 15); }

EString::EString(int32_t value, int32_t width) {
  // The number is formatted straight into the buffer. 16 units are enough for the longest 32-bit
  // decimal, 11 characters with its sign, and a wider field raises the capacity to its width.
  uint32_t capacity = width > 16 ? uint32_t(width) : 16;
  InitUnits(nullptr, 0, capacity);
  if (buffer_ != nullptr) length_ = WriteDecimal(buffer_, value, width);
  if (buffer_ != nullptr) buffer_[length_] = 0;
}

EString::EString(uint32_t value, int32_t width) {
  uint32_t capacity = width > 16 ? uint32_t(width) : 16;
  InitUnits(nullptr, 0, capacity);
  if (buffer_ != nullptr) length_ = WriteHex(buffer_, value, width);
  if (buffer_ != nullptr) buffer_[length_] = 0;
}

EString::EString(double value, int32_t decimals) {
  char text[kFixedPointTextMax];
  uint32_t length = WriteFixedPoint(text, value, decimals);
  // Capacity is at least 32; a text of 40 characters gets 41.
  InitUnits(text, length, length > 31 ? length + 1 : 32);
}

EString& EString::operator=(const EString& source) {
  AssignString(source);
  return *this;
}

EString& EString::operator=(const EStringBase<char>& source) {
  AssignString(source);
  return *this;
}

EString& EString::operator=(const char* text) {
  // Assigning the string's own buffer is a no-op. A pointer further into the text goes on to
  // AssignUnits, which handles the overlap.
  if (text != nullptr && text == buffer_) return *this;
  if (text == nullptr) {
    // A non-zero length proves that a buffer exists, so the write to buffer_[0] is valid even when
    // the shrinking allocation fails.
    if (length_ == 0) return *this;
    AllocString(1);
    length_ = 0;
    buffer_[0] = 0;
    return *this;
  }
  uint32_t length;
  if (MeasureText(text, &length)) AssignUnits(text, length, GrownCapacity(length));
  return *this;
}

EString EString::operator+(const EStringBase<char>& right) const {
  EString result(*this);
  result.AppendUnits(right.GetBuffer(), right.GetLength());
  return result;
}

EString EString::operator+(const char* right) const {
  EString result(*this);
  uint32_t length;
  if (right != nullptr && MeasureText(right, &length)) result.AppendUnits(right, length);
  return result;
}

EString operator+(const char* left, const EString& right) {
  EString result(left);
  result += right;
  return result;
}

EString EString::Left(uint32_t count) const {
  EString result;
  result.InitSlice(*this, 0, count);
  return result;
}

EString EString::Right(uint32_t count) const {
  EString result;
  // The count is clamped before the subtraction, which would wrap otherwise: 8 units of a 5-unit
  // text start at 5 - 5 = 0.
  result.InitSlice(*this, length_ - (count < length_ ? count : length_), count);
  return result;
}

EString EString::Middle(uint32_t position, uint32_t count) const {
  EString result;
  result.InitSlice(*this, position, count);
  return result;
}

// Bytes compare as signed here, so those from 0x80 up order before ASCII.
int32_t EString::Compare(const char* text) const { return CompareUnits<int8_t>(buffer_, length_, text); }

int32_t EString::CompareNoCase(const char* text) const {
  // Without a buffer the answer is only 0 or -1, not a difference of units.
  if (buffer_ == nullptr) return (text == nullptr || *text == 0) ? 0 : -1;
  if (text == nullptr) text = "";
  for (uint32_t i = 0; i < length_; ++i) {
    uint32_t a = FoldUpper(uint8_t(buffer_[i]));
    uint32_t b = FoldUpper(uint8_t(text[i]));
    if (a != b) return int32_t(a) - int32_t(b);
    if (b == 0) return 1;
  }
  return -int32_t(int8_t(text[length_]));
}

// Steps over both bytes of a double-byte character, so a second byte that equals the unit is no
// match; a lead byte itself is never found either. The start must be on a character boundary, or
// the pairing goes wrong from there.
int32_t EString::Find(char unit, uint32_t start) const {
  for (uint32_t i = start; i < length_;) {
    char b = buffer_[i];
    if (IsLeadByte(b)) {
      i += 2;
      continue;
    }
    if (b == unit) return int32_t(i);
    ++i;
  }
  return -1;
}

int32_t EString::Find(const char* text, uint32_t start) const {
  // This test comes first, so even an empty text is not found at or past the end, and the later
  // length_ - start cannot wrap. The search runs by length, so zero bytes inside the string do not
  // stop it.
  if (start >= length_) return -1;
  if (text == nullptr || *text == 0) return int32_t(start);
  size_t count = std::strlen(text);
  if (count > length_ - start) return -1;
  if (count == 1) {
    auto hit = static_cast<const char*>(std::memchr(buffer_ + start, text[0], length_ - start));
    return hit == nullptr ? -1 : int32_t(hit - buffer_);
  }
  auto hit = static_cast<const char*>(memmem(buffer_ + start, length_ - start, text, count));
  return hit == nullptr ? -1 : int32_t(hit - buffer_);
}

// Works in place and leaves the length alone. The second byte of a pair may fall in the range of
// the letters; changing it would make a different character, so it is skipped.
uint32_t EString::MakeUpper() {
  for (uint32_t i = 0; i < length_; ++i) {
    char& b = buffer_[i];
    if (IsLeadByte(b)) {
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      b = char(b - 0x20);
    }
  }
  return length_;
}

uint32_t EString::MakeLower() {
  for (uint32_t i = 0; i < length_; ++i) {
    char& b = buffer_[i];
    if (IsLeadByte(b)) {
      ++i;
    } else if (b >= 'A' && b <= 'Z') {
      b = char(b + 0x20);
    }
  }
  return length_;
}

void EString::TrimLeft() {
  // The unsigned comparison keeps bytes from 0x80 up, negative in a signed char, from passing as
  // white space.
  uint32_t skip = 0;
  while (skip < length_ && uint8_t(buffer_[skip]) <= 0x20) ++skip;
  if (skip == 0) return;
  length_ -= skip;
  std::memmove(buffer_, buffer_ + skip, length_);
  buffer_[length_] = 0;
}

// Only the length and terminator change; the capacity stays. Second bytes of double-byte
// characters start at 0x40, so scanning backwards cannot take one for white space.
void EString::TrimRight() {
  uint32_t keep = length_;
  while (keep > 0 && uint8_t(buffer_[keep - 1]) <= 0x20) --keep;
  if (keep == length_) return;
  length_ = keep;
  buffer_[keep] = 0;
}

void EString::Reverse() {
  if (length_ < 2) return;
  // Swap the bytes of each double-byte character first, so that reversing the whole text restores them.
  for (uint32_t i = 0; i < length_; ++i) {
    // With lead L and second byte T, "A L T B" becomes "A T L B" here and "B L T A" after the full
    // reversal. A lead byte at the very end has no partner and stays single.
    if (IsLeadByte(buffer_[i]) && i + 1 < length_) {
      std::swap(buffer_[i], buffer_[i + 1]);
      ++i;
    }
  }
  for (uint32_t i = 0, j = length_ - 1; i < j; ++i, --j) std::swap(buffer_[i], buffer_[j]);
}

// A negative n repeats the reversed text. The result is empty for n = 0, an empty string, a total
// beyond 32 bits or failed memory.
EString EString::Repeat(int32_t n) const {
  EString result;
  if (n == 0 || length_ == 0) return result;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart.
  uint64_t times = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
  uint64_t total = uint64_t(length_) * times;
  if (total > kMaxLength) return result;
  EString reversed;
  const char* piece = buffer_;
  if (n < 0) {
    reversed = *this;
    reversed.Reverse();
    piece = reversed.buffer_;
    if (piece == nullptr) return result;
  }
  result.InitUnits(nullptr, 0, GrownCapacity(uint32_t(total)));
  if (result.buffer_ == nullptr) return result;
  std::memcpy(result.buffer_, piece, length_);
  // Double what is there until the whole is filled.
  uint64_t done = length_;
  // For 3 bytes repeated 5 times, done runs 3, 6, 12, 15. A step is never larger than what is
  // already filled, so source and destination do not overlap and memcpy is allowed.
  while (done < total) {
    uint64_t step = done < total - done ? done : total - done;
    std::memcpy(result.buffer_ + done, result.buffer_, size_t(step));
    done += step;
  }
  result.length_ = uint32_t(total);
  result.buffer_[total] = 0;
  return result;
}

namespace {

// Index just after the last separator of a narrow path, and of the last dot after it (or -1),
// stepping over double-byte characters.
struct PathParts {
  uint32_t name;
  // 64 bits wide so that -1 stays distinct from every 32-bit index.
  int64_t dot;
};

// Each separator also forgets the dot seen so far, so a dot in a directory name is not taken for
// an extension: "a.b/c" gives name 4 and dot -1. Skipping second bytes matters because one may
// equal the backslash.
PathParts ScanPath(const char* text, uint32_t length) {
  PathParts parts{0, -1};
  for (uint32_t i = 0; i < length; ++i) {
    char b = text[i];
    if (IsLeadByte(b)) {
      ++i;
    } else if (IsSeparator(b)) {
      parts.name = i + 1;
      parts.dot = -1;
    } else if (b == '.') {
      parts.dot = i;
    }
  }
  return parts;
}

}  // namespace

// The result points into the string's own buffer, so it is good only until the text is changed or
// freed. Without a separator it is the whole text.
char* EString::GetFileName() {
  char* text = FileNameBuffer();
  return text + ScanPath(text, length_).name;
}

char* EString::GetFileExtension() {
  char* text = FileNameBuffer();
  PathParts parts = ScanPath(text, length_);
  // With no dot this points at the terminator, an empty text rather than null. "a.tar.gz" gives
  // "gz".
  return parts.dot < 0 ? text + length_ : text + parts.dot + 1;
}

EString EString::GetFileTitle() {
  char* text = FileNameBuffer();
  PathParts parts = ScanPath(text, length_);
  // The title ends at the last dot, so "dir/a.tar.gz" gives "a.tar"; a name that is only ".x"
  // gives an empty title.
  uint32_t end = parts.dot < 0 ? length_ : uint32_t(parts.dot);
  EString result;
  result.InitSlice(*this, parts.name, end - parts.name);
  return result;
}

// The slice ends just after the last separator and so includes it: "a/b" gives "a/", and a bare
// name gives an empty string.
EString EString::GetFileDirectory() {
  char* text = FileNameBuffer();
  EString result;
  result.InitSlice(*this, 0, ScanPath(text, length_).name);
  return result;
}

// ---- EWideString ----------------------------------------------------------------------------------

UVO_IMPLEMENT_CLASS(EWideString, EStringBase<char16_t>)

EWideString::EWideString(const char16_t* text) {
  uint32_t length;
  if (text != nullptr && MeasureText(text, &length)) InitUnits(text, length, GrownCapacity(length));
}

EWideString::EWideString(const char16_t* text, int32_t count) {
  if (text == nullptr || count == 0) return;
  uint32_t length = uint32_t(count);
  if (count < 0 && !MeasureText(text, &length)) return;
  InitUnits(text, length, GrownCapacity(length));
}

EWideString::EWideString(const EWideString& source) : EStringBase<char16_t>() {
  InitUnits(source.buffer_, source.length_, source.capacity_);
}

EWideString::EWideString(char16_t unit) { InitUnits(&unit, 1, 15); }

// Widens the formatter's narrow output unit by unit. Going through uint8_t prevents sign extension
// where char is signed.
void EWideString::InitFormatted(const char* text, uint32_t length) {
  InitUnits(nullptr, 0, GrownCapacity(length));
  if (buffer_ == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) buffer_[i] = char16_t(uint8_t(text[i]));
  buffer_[length] = 0;
  length_ = length;
}

EWideString::EWideString(int32_t value, int32_t width) {
  // Common widths use a stack buffer, whose 16 spare characters leave room for a number longer
  // than its field. Wider fields are formatted in a temporary narrow string, and if that gets no
  // memory, this string stays empty.
  if (width <= kShortFieldMax) {
    char text[kShortFieldMax + 16];
    InitFormatted(text, WriteDecimal(text, value, width));
  } else {
    EString text(value, width);
    if (text.GetBuffer() != nullptr) InitFormatted(text.GetBuffer(), text.GetLength());
  }
}

EWideString::EWideString(uint32_t value, int32_t width) {
  if (width <= kShortFieldMax) {
    char text[kShortFieldMax + 16];
    InitFormatted(text, WriteHex(text, value, width));
  } else {
    EString text(value, width);
    if (text.GetBuffer() != nullptr) InitFormatted(text.GetBuffer(), text.GetLength());
  }
}

EWideString::EWideString(double value, int32_t decimals) {
  char text[kFixedPointTextMax];
  InitFormatted(text, WriteFixedPoint(text, value, decimals));
}

EWideString& EWideString::operator=(const EWideString& source) {
  AssignString(source);
  return *this;
}

EWideString& EWideString::operator=(const EStringBase<char16_t>& source) {
  AssignString(source);
  return *this;
}

// The capacity becomes 15 whatever it was, and the length is 1 even for a zero unit. If allocation
// fails, the old text stays.
EWideString& EWideString::operator=(char16_t unit) {
  if (!AllocString(15)) return *this;
  buffer_[0] = unit;
  buffer_[1] = 0;
  length_ = 1;
  return *this;
}

EWideString& EWideString::operator=(const char16_t* text) {
  if (text != nullptr && text == buffer_) return *this;
  if (text == nullptr) {
    if (length_ == 0) return *this;
    AllocString(1);
    length_ = 0;
    buffer_[0] = 0;
    return *this;
  }
  uint32_t length;
  if (MeasureText(text, &length)) AssignUnits(text, length, GrownCapacity(length));
  return *this;
}

EWideString& EWideString::AppendText(const char16_t* text) {
  uint32_t length;
  if (text != nullptr && MeasureText(text, &length)) AppendUnits(text, length);
  return *this;
}

EWideString EWideString::operator+(const EStringBase<char16_t>& right) const {
  EWideString result(*this);
  result.AppendUnits(right.GetBuffer(), right.GetLength());
  return result;
}

EWideString EWideString::operator+(const char16_t* right) const {
  EWideString result(*this);
  result.AppendText(right);
  return result;
}

EWideString operator+(const char16_t* left, const EWideString& right) {
  EWideString result(left);
  result += right;
  return result;
}

EWideString EWideString::Left(uint32_t count) const {
  EWideString result;
  result.InitSlice(*this, 0, count);
  return result;
}

EWideString EWideString::Right(uint32_t count) const {
  EWideString result;
  result.InitSlice(*this, length_ - (count < length_ ? count : length_), count);
  return result;
}

EWideString EWideString::Middle(uint32_t position, uint32_t count) const {
  EWideString result;
  result.InitSlice(*this, position, count);
  return result;
}

// Units compare as unsigned, so those from 0x8000 up order after ASCII, and any difference fits
// the 32-bit result.
int32_t EWideString::Compare(const char16_t* text) const {
  return CompareUnits<uint16_t>(buffer_, length_, text);
}

int32_t EWideString::CompareNoCase(const char16_t* text) const {
  auto fold = [](uint32_t unit) { return unit >= u'a' && unit <= u'z' ? unit - 0x20 : unit; };
  // Covers the string without a buffer too, so the loop and the final read below can rely on one.
  // "ab" against "ABC" passes the loop and gives -67, from the folded "C".
  if (length_ == 0) return (text == nullptr || text[0] == 0) ? 0 : -int32_t(fold(text[0]));
  if (text == nullptr) text = u"";
  for (uint32_t i = 0; i < length_; ++i) {
    const uint32_t a = fold(buffer_[i]);
    const uint32_t b = fold(text[i]);
    if (a != b) return int32_t(a) - int32_t(b);
    if (b == 0) return 1;
  }
  return -int32_t(fold(text[length_]));
}

// Surrogates lie far outside the range of the letters, so each unit can be tested alone, with no
// pairs to skip.
uint32_t EWideString::MakeUpper() {
  for (uint32_t i = 0; i < length_; ++i)
    if (buffer_[i] >= u'a' && buffer_[i] <= u'z') buffer_[i] = char16_t(buffer_[i] - 0x20);
  return length_;
}

int32_t EWideString::Find(char16_t unit, uint32_t start) const {
  for (uint32_t i = start; i < length_; ++i) {
    if (buffer_[i] == unit) return int32_t(i);
  }
  return -1;
}

// Out of range gives 0, which a caller cannot tell from a zero unit stored in the text.
char16_t EWideString::GetAt(uint32_t index) const {
  return (buffer_ != nullptr && index < length_) ? buffer_[index] : 0;
}

// Neither separator can be half of a surrogate pair, so a plain scan is enough. The pointer is
// into this string's own buffer and ends its life when the text is reallocated.
char16_t* EWideString::GetFileNamePart() {
  char16_t* text = FileNameBuffer();
  uint32_t name = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (text[i] == u'\\' || text[i] == u'/') name = i + 1;
  }
  return text + name;
}

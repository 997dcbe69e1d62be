/*
 * Holds a text that is also read like a stream: position_ marks the next unit, and the scanners,
 * token readers and number readers move it through buffer_ up to length_. A successful load
 * replaces the text from a file and sets position_ to 0. Token readers build on SkipSpace and
 * ScanToken, which sorts units by two character sets; number readers use GetNumberRadix to look
 * ahead. Assigning a plain text rewinds but keeps the sets, while copying another object of this
 * class takes over its position and sets.
 */
#include "base/StreamWideString.h"

#include <bit>
#include <cstring>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "platform/CodePage.h"

static_assert(std::endian::native == std::endian::little, "wide text files are read in place");

UVO_IMPLEMENT_CLASS(EStreamWideString, EWideString)

namespace {

constexpr uint32_t kMaxUnits = 0xFFFFFFFEu;  // a text of this many units still has room for its terminator

inline bool IsDecimalDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// The value of a hexadecimal digit (0-9, A-F, a-f), or -1.
inline int32_t HexDigitValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

inline bool IsSuffixLetter(char16_t unit) {
  switch (unit) {
    case u'B': case u'b': case u'O': case u'o': case u'T': case u't': case u'H': case u'h':
      return true;
    default:
      return false;
  }
}

// A string over units it does not own, so that a slice can be appended without a copy first.
class BorrowedUnits : public EStringBase<char16_t> {
 public:
  BorrowedUnits(const char16_t* units, uint32_t count) {
    buffer_ = const_cast<char16_t*>(units);
    length_ = count;
    capacity_ = count;
  }
  // The base destructor runs after this body and must not find a buffer it would take for its own.
  ~BorrowedUnits() override { buffer_ = nullptr; }
};

}  // namespace

void EStreamWideString::AppendRange(EWideString& to, const char16_t* units, uint32_t count) {
  if (count == 0) return;
  BorrowedUnits borrowed(units, count);
  to += borrowed;
}

// ---- construction -----------------------------------------------------------------------------------

void EStreamWideString::SetDefaultSets() {
  std::memcpy(delimiters_, kDefaultDelimiters, sizeof(delimiters_));
  std::memcpy(singleCharacters_, kDefaultSingleCharacters, sizeof(singleCharacters_));
}

// ScanToken ends a word only at a member of delimiters, so spaces and single characters that are
// to end words must be in that set too.
void EStreamWideString::SetCharacterSets(const uint32_t delimiters[4], const uint32_t singleCharacters[4]) {
  std::memcpy(delimiters_, delimiters, sizeof(delimiters_));
  std::memcpy(singleCharacters_, singleCharacters, sizeof(singleCharacters_));
}

EStreamWideString::EStreamWideString() { SetDefaultSets(); }

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text) { SetDefaultSets(); }

EStreamWideString::EStreamWideString(const char16_t* text) : EWideString(text) { SetDefaultSets(); }

EStreamWideString::EStreamWideString(const char16_t* text, int32_t count) : EWideString(text, count) {
  SetDefaultSets();
}

EStreamWideString::EStreamWideString(const char* text, int32_t count) : EWideString(text, count) {
  SetDefaultSets();
}

EStreamWideString::EStreamWideString(const EStreamWideString& source)
    : EWideString(source), position_(source.position_) {
  SetCharacterSets(source.delimiters_, source.singleCharacters_);
}

EStreamWideString& EStreamWideString::operator=(const EStreamWideString& source) {
  if (&source == this) return *this;
  EWideString::operator=(source);
  position_ = source.position_;
  SetCharacterSets(source.delimiters_, source.singleCharacters_);
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const EWideString& text) {
  EWideString::operator=(text);
  position_ = 0;
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const char16_t* text) {
  EWideString::operator=(text);
  position_ = 0;
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const char* text) {
  EWideString::operator=(text);
  position_ = 0;
  return *this;
}

void EStreamWideString::Reset() {
  position_ = 0;
  if (!AllocString(15)) return;
  buffer_[0] = 0;
  buffer_[1] = 0;
  length_ = 1;
}

// ---- loading ------------------------------------------------------------------------------------------

EErrorCode EStreamWideString::LoadTextFile(UVOFileObject* file) {
  if (file == nullptr) return ErrGeneral;
  uint64_t start = file->GetLargePointer();
  uint8_t mark[2];
  // FF FE marks little-endian UTF-16. On a match the file stands past the mark, so the mark does
  // not enter the text; otherwise the seek gives the bytes back to the ANSI reader.
  if (file->Read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) return LoadWideTextFile(file);
  file->SeekLarge(int64_t(start), UVOFileObject::seekBegin);
  return LoadAnsiTextFile(file);
}

EErrorCode EStreamWideString::LoadAnsiTextFile(UVOFileObject* file) {
  if (file == nullptr) return ErrGeneral;
  uint64_t length = file->GetLargeLength();
  uint64_t position = file->GetLargePointer();
  uint64_t rest = length > position ? length - position : 0;
  if (rest >= kMaxUnits) return ErrGeneral;
  uint32_t count = uint32_t(rest);

  // The bytes go into the write room of a byte queue, terminated, and are converted from there.
  EStreamBuffer block;
  // Flush is not called: the queue serves only as a temporary buffer, which its destructor frees
  // on every return path.
  auto* bytes = reinterpret_cast<char*>(block.PutBuffer(count + 1));
  if (bytes == nullptr) return ErrGeneral;
  // A short read fails before AllocString, so the old text and position stay.
  if (count != 0 && file->Read(bytes, count) != count) return ErrGeneral;
  bytes[count] = 0;

  bool ascii = true;
  for (uint32_t i = 0; i < count && ascii; ++i) ascii = uint8_t(bytes[i]) < 0x80;
  size_t units = count;
  if (!ascii) units = platform::AnsiToWide(bytes, ptrdiff_t(count), nullptr, 0);
  if (units > kMaxUnits) return ErrGeneral;
  if (!AllocString(GrownCapacity(uint32_t(units)))) return ErrGeneral;
  if (ascii) {
    for (uint32_t i = 0; i < count; ++i) buffer_[i] = char16_t(uint8_t(bytes[i]));
  } else if (units != 0) {
    units = platform::AnsiToWide(bytes, ptrdiff_t(count), buffer_, units);
  }
  length_ = uint32_t(units);
  buffer_[length_] = 0;
  position_ = 0;
  return ErrSuccess;
}

EErrorCode EStreamWideString::LoadWideTextFile(UVOFileObject* file) {
  if (file == nullptr) return ErrGeneral;
  uint64_t length = file->GetLargeLength();
  uint64_t position = file->GetLargePointer();
  // An odd last byte is ignored: 7 bytes left give 3 units. No mark is looked for here, so one at
  // this position would become the first unit, 0xFEFF.
  uint64_t units = (length > position ? length - position : 0) / 2;
  // The file API moves at most 0xFFFFFFFF bytes per read.
  if (units >= kMaxUnits / 2) return ErrGeneral;
  // The limit lets count reach 0x7FFFFFFE, so count * 2 is at most 0xFFFFFFFC and fits 32 bits.
  uint32_t count = uint32_t(units);
  if (!AllocString(count + 1)) return ErrGeneral;
  uint32_t got = count == 0 ? 0 : file->Read(buffer_, count * 2);
  position_ = 0;
  // Unlike in LoadAnsiTextFile, a short read replaces the text: the whole units that arrived are
  // kept, and the caller still gets ErrGeneral.
  if (got != count * 2) {
    length_ = got / 2;
    buffer_[length_] = 0;
    return ErrGeneral;
  }
  length_ = count;
  buffer_[count] = 0;
  return ErrSuccess;
}

// ---- scanning -----------------------------------------------------------------------------------------

// The scanners work on local copies of the position: the build allows any store to alias the members.

int32_t EStreamWideString::SkipSpace() {
  const char16_t* units = buffer_;
  const uint32_t length = length_;
  uint32_t at = position_;
  while (at < length && units[at] <= 0x20) ++at;
  // Units up to 0x20 count as space, so line ends and zero units are passed too. A result of 1
  // tells callers that no unit is left to read.
  position_ = at;
  return at >= length ? 1 : 0;
}

int32_t EStreamWideString::NextLine() {
  const char16_t* units = buffer_;
  const uint32_t length = length_;
  uint32_t at = position_;
  while (at < length && units[at] != u'\r' && units[at] != u'\n') ++at;
  if (at < length) {
    char16_t end = units[at++];
    // Two different end characters in a row are one line end, two equal ones are two: CR LF is
    // passed in one call, LF LF takes two, so blank lines are kept.
    char16_t other = end == u'\r' ? u'\n' : u'\r';
    if (at < length && units[at] == other) ++at;
  }
  position_ = at;
  return at >= length ? 1 : 0;
}

void EStreamWideString::SkipToSpace() {
  const char16_t* units = buffer_;
  const uint32_t length = length_;
  uint32_t at = position_;
  while (at < length && units[at] > 0x20) ++at;
  position_ = at;
}

void EStreamWideString::SkipToChar(char16_t unit, int32_t option) {
  const char16_t* units = buffer_;
  const uint32_t length = length_;
  uint32_t at = position_;
  while (at < length && units[at] != unit) ++at;
  position_ = at;
}

// The single set is tested first, so a unit in both sets stands alone: if + and = are delimiters
// and ; is in both sets, the text +=; gives += and then ;. At the end of the text unit stays 0 and
// is still classified, which is why GetToken tests for the end first.
void EStreamWideString::ScanToken(int32_t* type) {
  const char16_t* units = buffer_;
  const uint32_t length = length_;
  const uint32_t* delimiters = delimiters_;
  const uint32_t* singles = singleCharacters_;
  uint32_t at = position_;
  char16_t unit = 0;
  if (at < length) unit = units[at++];
  int32_t kind;
  if (InSet(singles, unit)) {
    kind = tokenSingle;
  } else if (InSet(delimiters, unit)) {
    kind = tokenDelimiter;
    while (at < length) {
      char16_t next = units[at];
      if (next <= 0x20 || !InSet(delimiters, next) || InSet(singles, next)) break;
      ++at;
    }
  } else {
    kind = tokenWord;
    while (at < length && !InSet(delimiters, units[at])) ++at;
  }
  position_ = at;
  if (type != nullptr) *type = kind;
}

void EStreamWideString::ScanToken() { ScanToken(nullptr); }

EWideString EStreamWideString::GetWord() {
  if (SkipSpace()) return EWideString();
  uint32_t start = position_;
  SkipToSpace();
  return Middle(start, position_ - start);
}

// Returns what stands before the unit and leaves the position after it. Without the unit the rest
// of the text is returned; with the unit first the result is empty, but the unit is still passed.
EWideString EStreamWideString::GetUntil(char16_t unit, int32_t option) {
  uint32_t start = position_;
  SkipToChar(unit, option);
  uint32_t end = position_;
  if (position_ < length_ && buffer_[position_] == unit) ++position_;
  return end > start ? Middle(start, end - start) : EWideString();
}

EWideString EStreamWideString::GetToken(int32_t* type) {
  if (type != nullptr) *type = tokenNone;
  if (SkipSpace()) return EWideString();
  uint32_t start = position_;
  ScanToken(type);
  return position_ > start ? Middle(start, position_ - start) : EWideString();
}

char16_t EStreamWideString::IsNextCharIn(const char16_t* set) {
  if (SkipSpace() || set == nullptr) return 0;
  char16_t unit = buffer_[position_];
  for (const char16_t* p = set; *p != 0; ++p) {
    if (*p == unit) {
      ++position_;
      return unit;
    }
  }
  return 0;
}

bool EStreamWideString::IsNextToken(const char16_t* text) {
  uint32_t start = position_;
  EWideString token = GetToken(nullptr);
  if (token.Compare(text) == 0) return true;
  // Goes back to before the leading space as well, so another text can be tried against the same
  // token.
  position_ = start;
  return false;
}

// ---- numbers ------------------------------------------------------------------------------------------

int32_t EStreamWideString::GetNumberRadix() {
  // Looks ahead for a radix: 2, 8, 10 or 16 from a suffix letter, 0 for a decimal number without
  // one, -1 when no number is recognized. Leading space stays skipped, since start is taken after
  // it.
  if (SkipSpace()) return -1;
  uint32_t start = position_;
  char16_t unit = buffer_[position_];
  if (unit == u'+' || unit == u'-') {
    ++position_;
    if (SkipSpace()) {
      position_ = start;
      return -1;
    }
    unit = buffer_[position_];
  }
  // A number has to begin with a decimal digit or a point after its sign, so FFh is refused and
  // 0FFh gives 16.
  if (!IsDecimalDigit(unit) && unit != u'.') {
    position_ = start;
    return -1;
  }

  // m: the largest digit before the last scanned unit; last: that unit; suffix: the unit after the scan.
  int32_t m = -1;
  bool anyDigit = false;
  bool point = false;
  char16_t last = 0;
  bool haveLast = false;
  char16_t suffix = 0;
  while (position_ < length_) {
    char16_t next = buffer_[position_];
    int32_t value = HexDigitValue(next);
    if (value < 0 && (next != u'.' || point)) {
      suffix = next;
      break;
    }
    // The last unit is held back from m because B is both a hexadecimal digit and the binary
    // suffix: in 101b the scan takes the b as well, m stays 1 and last is b.
    if (haveLast) {
      int32_t lastValue = HexDigitValue(last);
      if (lastValue > m) m = lastValue;
    }
    if (value < 0) point = true;
    else anyDigit = true;
    last = next;
    haveLast = true;
    ++position_;
  }
  position_ = start;

  if (!anyDigit) return -1;
  // Suffixes after the scan are tested before a final b: 10bh has suffix h and gives 16, while 10b
  // gives 2. For 25 with no suffix, m is 2 and last is 5, so the result is 0.
  if (m < 8 && (suffix == u'O' || suffix == u'o')) return 8;
  if (m < 10 && (suffix == u'T' || suffix == u't')) return 10;
  if (m < 16 && (suffix == u'H' || suffix == u'h')) return 16;
  if (m < 2 && (last == u'B' || last == u'b')) return 2;
  if ((IsDecimalDigit(last) || last == u'.') && m < 10) return 0;
  return -1;
}

double EStreamWideString::GetReal(int32_t radix) {
  if (radix == 0) {
    radix = GetNumberRadix();
    if (radix < 0) return 0.0;
    if (radix == 0) radix = 10;
  }
  if (SkipSpace()) return 0.0;
  bool negative = false;
  char16_t unit = buffer_[position_];
  if (unit == u'+' || unit == u'-') {
    negative = unit == u'-';
    ++position_;
    if (SkipSpace()) return 0.0;
  }
  double value = 0.0;
  double weight = 1.0;
  bool fraction = false;
  while (position_ < length_) {
    unit = buffer_[position_];
    if (unit == u'.') {
      if (fraction) break;
      fraction = true;
      ++position_;
      continue;
    }
    int32_t digit = HexDigitValue(unit);
    if (digit < 0 || digit >= radix) break;
    if (fraction) {
      // Every further fraction digit weighs one division by the radix less: in 0.8h the weight
      // becomes 1/16 and the digit adds 0.5.
      weight = weight / radix;
      value = value + digit * weight;
    } else {
      value = value * radix + digit;
    }
    ++position_;
  }
  // In 101b the digit loop stops at b, whose value 11 is not below 2; the letter is passed here so
  // the next read starts after the number.
  if (position_ < length_ && IsSuffixLetter(buffer_[position_])) ++position_;
  return negative ? -value : value;
}

int64_t EStreamWideString::GetLargeInteger(int32_t radix) {
  if (radix == 0) {
    radix = GetNumberRadix();
    if (radix < 0) return 0;
    if (radix == 0) radix = 10;
  }
  if (SkipSpace()) return 0;
  bool negative = false;
  char16_t unit = buffer_[position_];
  if (unit == u'+' || unit == u'-') {
    negative = unit == u'-';
    ++position_;
    if (SkipSpace()) return 0;
  }
  // Unsigned arithmetic wraps as the signed 64-bit value is meant to.
  uint64_t value = 0;
  uint64_t base = uint64_t(int64_t(radix));
  while (position_ < length_) {
    int32_t digit = HexDigitValue(buffer_[position_]);
    if (digit < 0 || digit >= radix) break;
    value = value * base + uint64_t(digit);
    ++position_;
  }
  if (position_ < length_ && IsSuffixLetter(buffer_[position_])) ++position_;
  // Negating the unsigned value is defined even for 9223372036854775808, which becomes the lowest
  // int64_t.
  if (negative) value = 0 - value;
  return int64_t(value);
}

int32_t EStreamWideString::GetInteger(int32_t radix) {
  // Keeps the low 32 bits without a range check: 4294967295 gives -1 and 4294967296 gives 0.
  return int32_t(uint32_t(uint64_t(GetLargeInteger(radix))));
}

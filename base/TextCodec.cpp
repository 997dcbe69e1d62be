/*
 * Converts text between UTF-16 and four byte encodings, guesses the encoding of unknown bytes, and
 * reads and writes backslash escapes, character references and Base64. DecodeText and EncodeText
 * check the index and pick a converter; UTF-8 is converted directly, while ISO-2022-JP and EUC-JP
 * go through Shift-JIS and the string classes' code page conversion. Converters that fill a
 * Scratch block size it for the worst case and then write without bounds checks, so a loop and its
 * size formula must change together. The result string is replaced only at the end, so the input
 * may lie in its own buffer.
 */
#include "base/TextCodec.h"

#include <cstring>

#include "base/GlobalAllocator.h"
#include "base/StreamBuffer.h"

// Reads "An invalid character encoding was specified." Its address doubles as the error code that
// BadEncoding returns.
const char kBadEncodingMessage[] = "不正な文字エンコーディングが指定されました。";

namespace {

constexpr uint8_t kEscape = 0x1B;
// A larger count would turn negative as int32_t, which those constructors take as "up to the
// terminator".
constexpr uint32_t kMaxCount = 0x7FFFFFFFu;  // what the counted string constructors take

// A name's position is the index that DecodeText and EncodeText switch on, so the order must match
// the kEncoding constants.
const char* const kEncodingNames[kEncodingCount] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp"};

EErrorCode BadEncoding() { return reinterpret_cast<EErrorCode>(kBadEncodingMessage); }

// A block of units on the global heap with a fixed upper bound, filled front to back.
template <class T>
class Scratch {
 public:
  // One unit more than asked is allocated, so capacity 0 still requests a real block and Ok() is
  // false only for a failed allocation or a capacity above kMaxCount.
  explicit Scratch(uint64_t capacity) {
    if (capacity <= kMaxCount) data_ = static_cast<T*>(GlobalAllocate(size_t(capacity) * sizeof(T) + sizeof(T)));
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (data_ != nullptr) GlobalFree(data_);
  }
  bool Ok() const { return data_ != nullptr; }
  T* Data() const { return data_; }

 private:
  T* data_ = nullptr;
};

// Replaces result with count units; false when the memory cannot be had.
bool StoreWide(EWideString& result, const char16_t* units, uint64_t count) {
  // An empty result still gets a buffer, because a null buffer is the sign of failure here. units
  // is not read in this case, so DecodeAnsi may pass null.
  if (count == 0) {
    result = u"";
    return result.GetBuffer() != nullptr;
  }
  if (count > kMaxCount) return false;
  // Built apart from result, so units may point into result's own buffer and a failed allocation
  // leaves result as it was. The explicit count keeps zero units inside the text.
  EWideString text(units, int32_t(count));
  if (text.GetBuffer() == nullptr) return false;
  result = text;
  return result.GetLength() == count;
}

// The byte counterpart of StoreWide, with the same rules for empty text and failed allocation.
bool StoreBytes(EString& result, const char* bytes, uint64_t count) {
  if (count == 0) {
    result = "";
    return result.GetBuffer() != nullptr;
  }
  if (count > kMaxCount) return false;
  EString text(bytes, int32_t(count));
  if (text.GetBuffer() == nullptr) return false;
  result = text;
  return result.GetLength() == count;
}

// Code page 932 bytes up to the first zero (or the length) into the result.
EErrorCode DecodeAnsi(EWideString& result, const char* bytes, uint64_t length) {
  // The length test comes first because bytes may be null when the length is 0.
  const void* zero = length != 0 ? std::memchr(bytes, 0, size_t(length)) : nullptr;
  if (zero != nullptr) length = uint64_t(static_cast<const char*>(zero) - bytes);
  if (length == 0) return StoreWide(result, nullptr, 0) ? ErrSuccess : ErrGeneral;
  if (length > kMaxCount) return ErrGeneral;
  EWideString text(bytes, int32_t(length));
  if (text.GetBuffer() == nullptr) return ErrGeneral;
  result = text;
  return result.GetBuffer() != nullptr ? ErrSuccess : ErrGeneral;
}

// Count of continuation bytes announced by a UTF-8 lead byte: 1 plus its run of one bits from bit 5 down.
inline uint32_t Utf8Continuations(uint8_t b) {
  // For example 0xE3 (11100011) has bit 5 set and bit 4 clear, giving 2, and 0xF0 gives 3. 0xFF
  // gives 7, the largest result.
  uint32_t n = 1;
  for (uint32_t bit = 0x20; bit != 0 && (b & bit) != 0; bit >>= 1) ++n;
  return n;
}

EErrorCode DecodeUtf8(EWideString& result, const uint8_t* s, uint32_t length) {
  // One unit per input byte is enough: a sequence takes at least one byte for its single unit.
  Scratch<char16_t> out(length);
  if (!out.Ok()) return ErrGeneral;
  char16_t* d = out.Data();
  uint32_t i = 0;
  while (i < length) {
    uint8_t b = s[i++];
    if (b < 0x80) {
      *d++ = b;
      continue;
    }
    uint32_t n = Utf8Continuations(b);
    // The mask keeps the payload bits of the lead byte; n = 7 would make the shift count negative
    // and is kept out. For E3 81 82, n is 2 and the mask 0x0F, so value goes 3, 0xC1, 0x3042.
    uint32_t value = n <= 6 ? b & ((1u << (6 - n)) - 1) : 0;
    // A sequence cut off by the end of the input yields the value gathered so far.
    for (uint32_t k = 0; k < n && i < length; ++k) value = (value << 6) | (s[i++] & 0x3F);
    if (value >= 0x10000 && value <= 0x10FFFF) {
      // A character beyond the basic plane: its surrogate pair (a sequence of at least four bytes, so
      // the pair never outgrows the scratch).
      value -= 0x10000;
      *d++ = char16_t(0xD800 | (value >> 10));
      *d++ = char16_t(0xDC00 | (value & 0x3FF));
    } else {
      *d++ = char16_t(value);
    }
  }
  return StoreWide(result, out.Data(), uint64_t(d - out.Data())) ? ErrSuccess : ErrGeneral;
}

// A JIS X 0208 pair to its Shift-JIS bytes (C integer arithmetic, kept to 8 bits).
inline void JisToShiftJis(int32_t j1, int32_t j2, uint8_t* out) {
  // Two JIS rows share one Shift-JIS lead byte: odd rows take the trail bytes from 0x40, even rows
  // those from 0x9F. 24 22 gives s1 = 1 + 0x81 = 0x82 and s2 = 0x22 + 0x7D = 0x9F, moved on to
  // 0xA0.
  int32_t s1 = (j1 - 0x21) / 2 + 0x81;
  // Lead bytes jump over 0xA0 to 0xDF, the range of the single-byte katakana.
  if (s1 > 0x9F) s1 += 0x40;
  int32_t s2 = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
  // 0x7F is not used as a trail byte, so the values from there on move up by one.
  if (s2 >= 0x7F) ++s2;
  out[0] = uint8_t(s1);
  out[1] = uint8_t(s2);
}

// A Shift-JIS pair to its JIS X 0208 pair.
inline void ShiftJisToJis(int32_t s1, int32_t s2, uint8_t* out) {
  // The inverse of JisToShiftJis. 82 A0 gives j1 = 0x12 * 2 - 1 = 0x23; the trail byte drops to
  // 0x9F to close the gap at 0x7F, and being 0x9E or more it belongs to the even row: j2 = 0x22,
  // j1 = 0x24.
  int32_t j1 = ((s1 <= 0x9F ? s1 - 0x70 : s1 - 0xB0) * 2 - 1) & 0xFF;
  if (s2 > 0x7F) --s2;
  int32_t j2;
  if (s2 >= 0x9E) {
    j2 = s2 - 0x7D;
    ++j1;
  } else {
    j2 = s2 - 0x1F;
  }
  out[0] = uint8_t(j1);
  out[1] = uint8_t(j2);
}

EErrorCode DecodeIso2022Jp(EWideString& result, const uint8_t* s, uint32_t length) {
  // The output never outgrows the input: pairs stay two bytes and escape sequences vanish.
  Scratch<char> out(length);
  if (!out.Ok()) return ErrGeneral;
  auto* d = reinterpret_cast<uint8_t*>(out.Data());
  bool twoByte = false;
  uint32_t i = 0;
  while (i < length) {
    // The length test keeps s[i + 2] inside the input. An escape byte that starts none of the four
    // sequences below is handled like any other byte.
    if (s[i] == kEscape && length - i > 2) {
      uint8_t a = s[i + 1], b = s[i + 2];
      if (a == '$' && (b == 'B' || b == '@')) {
        twoByte = true;
        i += 3;
        continue;
      }
      if (a == '(' && (b == 'B' || b == 'J')) {
        twoByte = false;
        i += 3;
        continue;
      }
    }
    // A single byte left over in two-byte mode is copied as it is.
    if (twoByte && length - i >= 2) {
      JisToShiftJis(s[i], s[i + 1], d);
      d += 2;
      i += 2;
    } else {
      *d++ = s[i++];
    }
  }
  // What is now Shift-JIS takes the code page route, which also ends the text at its first zero
  // byte.
  return DecodeAnsi(result, out.Data(), uint64_t(reinterpret_cast<char*>(d) - out.Data()));
}

EErrorCode DecodeEucJp(EWideString& result, const uint8_t* s, uint32_t length) {
  Scratch<char> out(length);
  if (!out.Ok()) return ErrGeneral;
  auto* d = reinterpret_cast<uint8_t*>(out.Data());
  uint32_t i = 0;
  while (i < length) {
    uint8_t b = s[i];
    // A high byte at the very end has no partner and is copied alone; past this test s[i + 1]
    // exists.
    if (b < 0x80 || i + 1 == length) {
      *d++ = b;
      ++i;
      continue;
    }
    uint8_t c = s[i + 1];
    i += 2;
    // 0x8E announces one half-width katakana whose second byte is already its Shift-JIS code: 8E
    // B1 becomes B1.
    if (b == 0x8E) {
      *d++ = c;
    } else if (c < 0xA0) {
      *d++ = b;
      *d++ = c;
    } else {
      // EUC-JP is the JIS pair with both top bits set: A4 A2 becomes 24 22 and then 82 A0.
      JisToShiftJis(b - 0x80, c - 0x80, d);
      d += 2;
    }
  }
  return DecodeAnsi(result, out.Data(), uint64_t(reinterpret_cast<char*>(d) - out.Data()));
}

// The Shift-JIS form of a text (up to its first zero unit), as the code page gives it.
bool ToAnsi(EString& ansi, const char16_t* text, uint32_t length) {
  const char16_t* end = text + length;
  for (const char16_t* p = text; p != end; ++p) {
    if (*p == 0) {
      length = uint32_t(p - text);
      break;
    }
  }
  // ansi then stays without a buffer and with length 0, so the encoders called by EncodeText read
  // nothing from it.
  if (length == 0) return true;
  if (length > kMaxCount) return false;
  EString converted(text, int32_t(length));
  if (converted.GetBuffer() == nullptr) return false;
  ansi = converted;
  return ansi.GetBuffer() != nullptr;
}

// 0xA0 to 0xDF are left out because they are single-byte characters in Shift-JIS, not the start of
// a pair.
inline bool IsIsoLead(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }
// 0xEF is the last lead byte whose JIS rows (0x7D and 0x7E) stay in the 94-row set; 0xF0 would
// give 0x7F.
inline bool IsEucLead(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

EErrorCode EncodeIso2022Jp(EString& result, const uint8_t* s, uint32_t length) {
  // A run costs its six escape bytes and two per pair; a run needs at least two input bytes.
  Scratch<char> out(uint64_t(length) * 4 + 6);
  if (!out.Ok()) return ErrGeneral;
  auto* d = reinterpret_cast<uint8_t*>(out.Data());
  uint32_t i = 0;
  while (i < length) {
    uint8_t b = s[i];
    if (!IsIsoLead(b)) {
      *d++ = b;
      ++i;
      continue;
    }
    *d++ = kEscape;
    *d++ = '$';
    *d++ = 'B';
    // One escape sequence serves a whole run of pairs. 82 A0 alone comes out as 1B 24 42, 24 22,
    // 1B 28 42.
    while (i + 1 < length && IsIsoLead(s[i])) {
      ShiftJisToJis(s[i], s[i + 1], d);
      d += 2;
      i += 2;
    }
    *d++ = kEscape;
    *d++ = '(';
    *d++ = 'B';
    // Without this step the outer loop would meet the same byte again and never end.
    if (i + 1 == length && IsIsoLead(s[i])) ++i;  // a lead byte with nothing after it
  }
  return StoreBytes(result, out.Data(), uint64_t(reinterpret_cast<char*>(d) - out.Data())) ? ErrSuccess
                                                                                            : ErrGeneral;
}

EErrorCode EncodeEucJp(EString& result, const uint8_t* s, uint32_t length) {
  // The worst case is a single-byte katakana, which grows to two bytes with its 0x8E prefix; pairs
  // keep their size.
  Scratch<char> out(uint64_t(length) * 2);
  if (!out.Ok()) return ErrGeneral;
  auto* d = reinterpret_cast<uint8_t*>(out.Data());
  uint32_t i = 0;
  while (i < length) {
    uint8_t b = s[i];
    if (b < 0x80) {
      *d++ = b;
      ++i;
    } else if (IsEucLead(b)) {
      if (i + 1 < length) {
        ShiftJisToJis(b, s[i + 1], d);
        d[0] = uint8_t(d[0] + 0x80);
        d[1] = uint8_t(d[1] + 0x80);
        d += 2;
      }
      // After a lead byte in last place i stands one past length, which still ends the loop.
      i += 2;  // a lead byte with nothing after it is dropped
    } else {
      *d++ = 0x8E;
      *d++ = b;
      ++i;
    }
  }
  return StoreBytes(result, out.Data(), uint64_t(reinterpret_cast<char*>(d) - out.Data())) ? ErrSuccess
                                                                                            : ErrGeneral;
}

EErrorCode EncodeUtf8(EString& result, const char16_t* text, uint32_t length) {
  // Three bytes per unit is the worst case, so a text of more than 715827882 units exceeds the
  // Scratch limit and gives ErrGeneral.
  Scratch<char> out(uint64_t(length) * 3);
  if (!out.Ok()) return ErrGeneral;
  auto* d = reinterpret_cast<uint8_t*>(out.Data());
  for (uint32_t i = 0; i < length; ++i) {
    // A surrogate without its partner falls through to the last branch and is written as three
    // bytes like other units from 0x800 up.
    uint32_t u = text[i];
    if (u < 0x80) {
      *d++ = uint8_t(u);
    } else if (u < 0x800) {
      *d++ = uint8_t(0xC0 | (u >> 6));
      *d++ = uint8_t(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // A surrogate pair is one character of four bytes (two units gave room for six).
      uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low surrogate, which c already contains. D83D DE00 gives c = 0x10000 + 0xF400 +
      // 0x200 = 0x1F600, written as F0 9F 98 80.
      ++i;
      *d++ = uint8_t(0xF0 | (c >> 18));
      *d++ = uint8_t(0x80 | ((c >> 12) & 0x3F));
      *d++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
      *d++ = uint8_t(0x80 | (c & 0x3F));
    } else {
      *d++ = uint8_t(0xE0 | (u >> 12));
      *d++ = uint8_t(0x80 | ((u >> 6) & 0x3F));
      *d++ = uint8_t(0x80 | (u & 0x3F));
    }
  }
  return StoreBytes(result, out.Data(), uint64_t(reinterpret_cast<char*>(d) - out.Data())) ? ErrSuccess
                                                                                            : ErrGeneral;
}

// The digit's value, or -1 for other characters. UnescapeBackslash also uses it for octal and
// checks the radix itself.
inline int32_t HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline bool IsWhite(char16_t c) { return c <= 0x20; }

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 digit values: 0-63, 64 for the fill "=", 0xFF outside the alphabet.
struct Base64Table {
  // Filled at compile time from kBase64Alphabet, so that encoder and decoder cannot disagree about
  // a digit.
  uint8_t value[256];
  constexpr Base64Table() : value() {
    for (auto& v : value) v = 0xFF;
    for (int i = 0; i < 64; ++i) value[uint8_t(kBase64Alphabet[i])] = uint8_t(i);
    value[uint8_t('=')] = 64;
  }
};
constexpr Base64Table kBase64;

}  // namespace

// Upper and lower case count as equal. A null or unknown name gives 0, the same as "shift_jis", so
// the result does not tell whether the name was known.
int32_t GetEncodingIndex(const char* name) {
  for (int32_t i = 0; i < kEncodingCount; ++i) {
    if (name != nullptr && CompareTextNoCase(name, kEncodingNames[i]) == 0) return i;
  }
  return 0;
}

const char* GetEncodingName(int32_t index) {
  return index >= 0 && index < kEncodingCount ? kEncodingNames[index] : nullptr;
}

EErrorCode DecodeText(EWideString& result, const char* bytes, uint32_t length, int32_t index) {
  if (index < 0 || index >= kEncodingCount) return BadEncoding();
  // A null pointer counts as empty text whatever length says, and the result becomes an empty
  // string.
  if (bytes == nullptr) length = 0;
  auto* s = reinterpret_cast<const uint8_t*>(bytes);
  switch (index) {
    case kEncodingShiftJis:
      return DecodeAnsi(result, bytes, length);
    case kEncodingUtf8:
      return DecodeUtf8(result, s, length);
    case kEncodingIso2022Jp:
      return DecodeIso2022Jp(result, s, length);
    // The range check above leaves only the EUC-JP index for this branch.
    default:
      return DecodeEucJp(result, s, length);
  }
}

EErrorCode DecodeText(EWideString& result, const EString& bytes, int32_t index) {
  return DecodeText(result, bytes.GetBuffer(), bytes.GetLength(), index);
}

EErrorCode EncodeText(EString& result, const char16_t* text, uint32_t length, int32_t index) {
  if (index < 0 || index >= kEncodingCount) return BadEncoding();
  if (text == nullptr) length = 0;
  // UTF-8 must not pass through ToAnsi: characters that code page 932 lacks would be lost, and the
  // text would end at its first zero unit.
  if (index == kEncodingUtf8) return EncodeUtf8(result, text, length);
  EString ansi;
  if (!ToAnsi(ansi, text, length)) return ErrGeneral;
  auto* s = reinterpret_cast<const uint8_t*>(ansi.GetBuffer());
  switch (index) {
    case kEncodingShiftJis:
      return StoreBytes(result, ansi.GetBuffer(), ansi.GetLength()) ? ErrSuccess : ErrGeneral;
    case kEncodingIso2022Jp:
      return EncodeIso2022Jp(result, s, ansi.GetLength());
    default:
      return EncodeEucJp(result, s, ansi.GetLength());
  }
}

EErrorCode EncodeText(EString& result, const EWideString& text, int32_t index) {
  return EncodeText(result, text.GetBuffer(), text.GetLength(), index);
}

// Starts with all four encodings as candidates and strikes out those that a byte rules out. What
// remains at the end is settled by a fixed order of preference, so the answer is a guess, not a
// proof that the bytes are valid.
int32_t DetectEncoding(const char* bytes, uint32_t length) {
  enum { kSjis = 1, kUtf8 = 2, kIso = 4, kEuc = 8 };
  uint32_t candidates = kSjis | kUtf8 | kIso | kEuc;
  bool afterLead = false;  // the previous byte was a Shift-JIS lead byte
  uint32_t due = 0;        // UTF-8 continuation bytes still expected
  bool escapeSeen = false; // ESC $ B
  auto* s = reinterpret_cast<const uint8_t*>(bytes);
  if (s == nullptr) length = 0;
  // x & (x - 1) clears the lowest set bit, so the scan goes on only while at least two candidates
  // are left: 3 & 2 is 2, but 2 & 1 is 0.
  for (uint32_t i = 0; i < length && (candidates & (candidates - 1)) != 0; ++i) {
    uint8_t b = s[i];
    if (b >= 0x80) {
      // ISO-2022-JP uses 7-bit bytes only.
      candidates &= ~uint32_t(kIso);
      if (!(b == 0x8E || b == 0x8F || b >= 0xA0)) candidates &= ~uint32_t(kEuc);
      if (afterLead) {
        // Shift-JIS trail bytes end at 0xFC.
        if (b >= 0xFD) candidates &= ~uint32_t(kSjis);
        afterLead = false;
      } else {
        if (b >= 0xF0) candidates &= ~uint32_t(kSjis);
        // Bytes from 0xA0 to 0xDF are complete characters, so no trail byte is expected after
        // them.
        afterLead = b < 0xA0 || b >= 0xE0;
      }
      if (candidates & kUtf8) {
        if (due != 0)
          --due;
        else
          due = Utf8Continuations(b);
      }
    } else {
      // A Shift-JIS trail byte is at least 0x40.
      if (afterLead && b < 0x40) candidates &= ~uint32_t(kSjis);
      // An ASCII byte arrived while a UTF-8 sequence was still waiting for continuation bytes.
      if (due != 0) candidates &= ~uint32_t(kUtf8);
      afterLead = false;
      if ((candidates & kIso) && b == kEscape && length - i > 2 && s[i + 1] == '$' && s[i + 2] == 'B')
        escapeSeen = true;
    }
    if (candidates == 0) return -1;
  }
  // Several candidates often remain. Plain ASCII or empty input strikes out nothing and gives
  // Shift-JIS; A4 A2 fits Shift-JIS as two katakana as well as EUC-JP, and Shift-JIS wins.
  if ((candidates & kIso) && escapeSeen) return kEncodingIso2022Jp;
  if (candidates & kSjis) return kEncodingShiftJis;
  if (candidates & kEuc) return kEncodingEucJp;
  if (candidates & kUtf8) return kEncodingUtf8;
  return -1;
}

int32_t DetectEncoding(const EString& bytes) { return DetectEncoding(bytes.GetBuffer(), bytes.GetLength()); }

// Replaces the escapes in place. The return value is 0 in every case; when memory runs out the
// text stays as it was.
int32_t UnescapeBackslash(EWideString& text) {
  uint32_t length = text.GetLength();
  const char16_t* s = text.GetBuffer();
  if (length == 0 || text.Find(u'\\') < 0) return 0;
  // An escape takes at least two units and yields one, so the input length is enough.
  Scratch<char16_t> out(length);
  if (!out.Ok()) return 0;
  char16_t* d = out.Data();
  uint32_t i = 0;
  while (i < length) {
    char16_t c = s[i++];
    if (c != u'\\') {
      *d++ = c;
      continue;
    }
    if (i == length) break;  // a trailing backslash is dropped
    char16_t e = s[i++];
    if (e == u'x' || (e >= u'0' && e <= u'7')) {
      uint32_t radix = e == u'x' ? 16 : 8;
      uint32_t value = 0;
      uint32_t digits = 0;
      // For octal, e is already the first digit; for hexadecimal it is the "x" and no digit has
      // been read.
      if (radix == 8) {
        value = e - u'0';
        digits = 1;
      }
      // At most three digits count, in both radixes: \101 gives 65, and in \x0041 the last 1 stays
      // as text. EscapeBackslash relies on this limit.
      while (digits < 3 && i < length) {
        int32_t v = HexValue(s[i]);
        if (v < 0 || uint32_t(v) >= radix) break;
        value = value * radix + uint32_t(v);
        ++digits;
        ++i;
      }
      *d++ = char16_t(value);
      continue;
    }
    switch (e) {
      case u'n': *d++ = u'\n'; break;
      case u'r': *d++ = u'\r'; break;
      case u't': *d++ = u'\t'; break;
      case u'v': *d++ = u'\v'; break;
      case u'b': *d++ = u'\b'; break;
      case u'a': *d++ = u'\a'; break;
      case u'f': *d++ = u'\f'; break;
      default: *d++ = e; break;  // ? \ " ' and every other character stand for themselves
    }
  }
  StoreWide(text, out.Data(), uint64_t(d - out.Data()));
  return 0;
}

int32_t EscapeBackslash(EWideString& text) {
  uint32_t length = text.GetLength();
  const char16_t* s = text.GetBuffer();
  if (length == 0) return 0;
  // The longest replacement is five units: backslash, x, the extra 0 and two digits.
  Scratch<char16_t> out(uint64_t(length) * 5);
  if (!out.Ok()) return 0;
  char16_t* d = out.Data();
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (uint32_t i = 0; i < length; ++i) {
    char16_t c = s[i];
    switch (c) {
      case u'\n': *d++ = u'\\'; *d++ = u'n'; continue;
      case u'\r': *d++ = u'\\'; *d++ = u'r'; continue;
      case u'\t': *d++ = u'\\'; *d++ = u't'; continue;
      case u'\\': *d++ = u'\\'; *d++ = u'\\'; continue;
      default: break;
    }
    // These units are all below 0x28, so two hexadecimal digits hold them.
    if (c < 0x20 || c == u'"' || c == u'\'') {
      *d++ = u'\\';
      *d++ = u'x';
      // The extra 0 uses up the reader's three digits when the next character could pass for one.
      // Unit 1 before "A" is written \x001A; as \x01A it would be read back as 0x1A.
      if (i + 1 < length && HexValue(s[i + 1]) >= 0) *d++ = u'0';
      *d++ = kHex[c >> 4];
      *d++ = kHex[c & 15];
    } else {
      *d++ = c;
    }
  }
  StoreWide(text, out.Data(), uint64_t(d - out.Data()));
  return 0;
}

int32_t DecodeEntities(EWideString& text) {
  uint32_t length = text.GetLength();
  const char16_t* s = text.GetBuffer();
  if (length == 0 || text.Find(u'&') < 0) return 0;
  Scratch<char16_t> out(length);
  if (!out.Ok()) return 0;
  char16_t* d = out.Data();
  // The next ";" after the current "&", found once per stretch so that many "&" stay linear.
  int64_t semicolon = 0;
  uint32_t i = 0;
  while (i < length) {
    char16_t c = s[i];
    if (c != u'&') {
      *d++ = c;
      ++i;
      continue;
    }
    // A position still ahead of i is used again. -1 means that no ";" follows, so the remaining
    // "&" are copied without another search.
    if (semicolon >= 0 && semicolon <= int64_t(i)) {
      semicolon = -1;
      for (uint32_t k = i + 1; k < length; ++k) {
        if (s[k] == u';') {
          semicolon = k;
          break;
        }
      }
    }
    if (semicolon < 0) {
      *d++ = c;
      ++i;
      continue;
    }
    uint32_t begin = i + 1, end = uint32_t(semicolon);
    while (begin < end && IsWhite(s[begin])) ++begin;
    while (end > begin && IsWhite(s[end - 1])) --end;
    const char16_t* name = s + begin;
    uint32_t n = end - begin;
    int32_t value = -1;
    uint64_t code = 0;
    if (n != 0 && name[0] == u'#') {
      // Decimal digits are read up to the first other character: "&#65;" gives 65.
      for (uint32_t k = 1; k < n && name[k] >= u'0' && name[k] <= u'9'; ++k) {
        code = code * 10 + (name[k] - u'0');
        if (code > 0xFFFFFFFFu) code &= 0xFFFFFFFFu;  // long digit runs wrap as 32-bit arithmetic does
      }
      // The mask keeps value from being negative, which below means "not a reference". The full
      // number stays in code for the surrogate test.
      value = int32_t(code & 0xFFFF);
    } else {
      struct Named {
        const char16_t* name;
        uint32_t length;
        char16_t unit;
      };
      static constexpr Named kNames[] = {
          {u"lt", 2, u'<'}, {u"gt", 2, u'>'}, {u"quot", 4, u'"'}, {u"amp", 3, u'&'}, {u"nbsp", 4, u' '}};
      for (const Named& entry : kNames) {
        // The length is compared first so that memcmp stays within the name; case matters, so
        // "&LT;" is not recognised.
        if (entry.length == n && std::memcmp(entry.name, name, n * sizeof(char16_t)) == 0) value = entry.unit;
      }
    }
    if (value < 0) {
      *d++ = c;  // not a reference: the search goes on at the next "&"
      ++i;
      continue;
    }
    if (code >= 0x10000 && code <= 0x10FFFF) {
      // A character beyond the basic plane is its surrogate pair (the reference is longer than two units).
      *d++ = char16_t(0xD800 | ((code - 0x10000) >> 10));
      *d++ = char16_t(0xDC00 | ((code - 0x10000) & 0x3FF));
    } else {
      *d++ = char16_t(value);
    }
    // Goes on after the ";", so decoded text is not decoded again: "&amp;lt;" becomes "&lt;".
    i = uint32_t(semicolon) + 1;
  }
  StoreWide(text, out.Data(), uint64_t(d - out.Data()));
  return 0;
}

int32_t EncodeEntities(EWideString& result, const EWideString& source, int32_t level) {
  uint32_t length = source.GetLength();
  const char16_t* s = source.GetBuffer();
  // Collected in a string of its own, so result and source may be the same object.
  EWideString text;
  text = u"";
  for (uint32_t i = 0; i < length; ++i) {
    char16_t c = s[i];
    switch (c) {
      case u'<': text.AppendText(u"&lt;"); continue;
      case u'>': text.AppendText(u"&gt;"); continue;
      case u'"': text.AppendText(u"&quot;"); continue;
      case u'&': text.AppendText(u"&amp;"); continue;
      default: break;
    }
    // Units up to and including the space become decimal references, a space "&#32;"; the rest is
    // copied.
    if (c > 0x20) {
      text += c;
      continue;
    }
    // The value is at most 32, so two digits are enough. They come lowest first and are appended
    // in reverse.
    char16_t digits[4];
    uint32_t n = 0;
    uint32_t v = c;
    do {
      digits[n++] = char16_t(u'0' + v % 10);
      v /= 10;
    } while (v != 0);
    text += u'&';
    text += u'#';
    while (n != 0) text += digits[--n];
    text += u';';
    // Layout only: the line feed itself is already written as "&#10;". A real line break and level
    // tabs follow unless it was the last unit or level is negative.
    if (c == u'\n' && i + 1 < length && level >= 0) {
      text += u'\r';
      text += u'\n';
      for (int32_t t = 0; t < level; ++t) text += u'\t';
    }
  }
  result = text;
  return 0;
}

// Decodes groups of four digits and returns 0, or 1 at a group with a foreign character or too few
// digits. The bytes decoded before that group still reach fifo. White space may stand between
// groups, not inside one.
int32_t Base64Decode(EStreamBuffer& fifo, const char* text) {
  auto* s = reinterpret_cast<const uint8_t*>(text != nullptr ? text : "");
  uint8_t chunk[3 * 1024];
  uint32_t used = 0;
  int32_t status = 0;
  for (;;) {
    while (*s != 0 && *s <= 0x20) ++s;
    if (*s == 0) break;
    uint32_t group = 0, fills = 0;
    bool bad = false;
    for (int k = 0; k < 4; ++k) {
      // The terminator counts as a foreign character, so the loop stops there and never reads past
      // the end of the text.
      uint8_t v = s[k] == 0 ? 0xFF : kBase64.value[s[k]];
      if (v == 0xFF) {
        bad = true;
        break;
      }
      if (v == 64) {
        ++fills;
        v = 0;
      }
      group = (group << 6) | v;
    }
    if (bad) {
      status = 1;
      break;
    }
    s += 4;
    // Each fill character removes one byte: "TWFu" gives three, "TWE=" two and "TQ==" one.
    uint32_t n = fills == 0 ? 3 : fills == 1 ? 2 : 1;
    if (sizeof(chunk) - used < 3) {
      fifo.Write(chunk, used);
      used = 0;
    }
    chunk[used++] = uint8_t(group >> 16);
    if (n > 1) chunk[used++] = uint8_t(group >> 8);
    if (n > 2) chunk[used++] = uint8_t(group);
    // A group with fill characters is the last; text after it is ignored and the status stays 0.
    if (fills != 0) break;
  }
  if (used != 0) fifo.Write(chunk, used);
  return status;
}

int32_t Base64Encode(EString& result, const void* bytes, uint32_t count) {
  auto* s = static_cast<const uint8_t*>(bytes);
  if (s == nullptr) count = 0;
  // Each started group of three bytes takes four characters: 4 bytes give 6 / 3 * 4 = 8. The
  // 64-bit sum cannot wrap for a count near the 32-bit limit.
  Scratch<char> out((uint64_t(count) + 2) / 3 * 4);
  if (!out.Ok()) return 1;
  char* d = out.Data();
  uint32_t i = 0;
  for (; count - i >= 3; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit digits: 4D 61 6E gives 19, 22, 5, 46, which is
    // "TWFu".
    uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
    *d++ = kBase64Alphabet[v >> 18];
    *d++ = kBase64Alphabet[(v >> 12) & 63];
    *d++ = kBase64Alphabet[(v >> 6) & 63];
    *d++ = kBase64Alphabet[v & 63];
  }
  if (count - i == 1) {
    // The missing bytes count as zero bits: 4D gives 19 and 16, "TQ", and two fill characters
    // complete the group.
    uint32_t v = uint32_t(s[i]) << 16;
    *d++ = kBase64Alphabet[v >> 18];
    *d++ = kBase64Alphabet[(v >> 12) & 63];
    *d++ = '=';
    *d++ = '=';
  } else if (count - i == 2) {
    uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8;
    *d++ = kBase64Alphabet[v >> 18];
    *d++ = kBase64Alphabet[(v >> 12) & 63];
    *d++ = kBase64Alphabet[(v >> 6) & 63];
    *d++ = '=';
  }
  return StoreBytes(result, out.Data(), uint64_t(d - out.Data())) ? 0 : 1;
}

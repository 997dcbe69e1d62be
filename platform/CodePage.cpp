// Code page 932 conversions by table look-up. The tables are generated at build time (see
// platform/generator/GenerateCodePage932.cpp, which also lists where they differ from glibc's CP932).
#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

#include "Cp932Tables.inc"

constexpr char16_t kDefaultUnit = 0x30FB;

inline bool IsTrail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
inline int LeadIndex(uint8_t lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31; }

inline size_t SourceLength(const char* src, ptrdiff_t srcLength) {
  return srcLength < 0 ? std::strlen(src) + 1 : static_cast<size_t>(srcLength);
}

// One character of code page 932 at s[i] (i < n) as a UTF-16 unit; advances i.
inline char16_t DecodeAnsi(const uint8_t* s, size_t n, size_t& i) {
  const uint8_t b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  const char16_t single = kCp932Single[b];
  if (single != 0) {
    ++i;
    return single;
  }
  if (i + 1 < n && IsTrail(s[i + 1])) {
    const char16_t unit = kCp932Double[LeadIndex(b)][s[i + 1] - 0x40];
    i += 2;
    return unit != 0 ? unit : kDefaultUnit;
  }
  ++i;
  return kDefaultUnit;
}

// The code page 932 code of a UTF-16 unit: a byte below 0x100, a double-byte code, or 0 (none; U+0000
// is handled by the callers).
inline uint16_t EncodeUnit(uint32_t unit) {
  if (unit > 0xFFFF) return 0;
  return kCp932Pages[kCp932PageIndex[unit >> 8]][unit & 0xFF];
}

// Encodes count units into out, which has room for two bytes a unit; returns the end of the output.
inline uint8_t* EncodeRun(const char16_t* src, size_t count, uint8_t* out, char defaultChar, bool* used) {
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = src[i];
    if (unit < 0x80) {
      *out++ = static_cast<uint8_t>(unit);
      continue;
    }
    const uint16_t code = EncodeUnit(unit);
    if (code == 0) {
      *used = true;
      *out++ = static_cast<uint8_t>(defaultChar);
    } else if (code < 0x100) {
      *out++ = static_cast<uint8_t>(code);
    } else {
      out[0] = static_cast<uint8_t>(code >> 8);
      out[1] = static_cast<uint8_t>(code);
      out += 2;
    }
  }
  return out;
}

// Writes or counts output bytes; a write past the capacity marks the output as overflowed.
struct ByteSink {
  char* dst;
  size_t capacity;
  size_t count = 0;
  bool overflow = false;

  bool Counting() const { return dst == nullptr || capacity == 0; }
  // Puts n bytes (1 to 4) as one unit that is never split.
  void Put(const char* bytes, size_t n) {
    if (!Counting()) {
      if (overflow || capacity - count < n) {
        overflow = true;
        return;
      }
      std::memcpy(dst + count, bytes, n);
    }
    count += n;
  }
  size_t Result() const { return overflow ? 0 : count; }
};

inline void PutCode(ByteSink& sink, uint16_t code) {
  if (code < 0x100) {
    const char byte = static_cast<char>(code);
    sink.Put(&byte, 1);
  } else {
    const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    sink.Put(pair, 2);
  }
}

inline void PutUtf8(ByteSink& sink, uint32_t cp) {
  char out[4];
  size_t n;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  sink.Put(out, n);
}

// One well-formed UTF-8 character at s[i] (i < n) as a code point, advancing i; -1 (advancing one
// byte) for an ill-formed sequence: overlong forms, surrogates and values above U+10FFFF included.
inline int32_t DecodeUtf8(const uint8_t* s, size_t n, size_t& i) {
  const uint8_t b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t length;
  uint32_t cp, min;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (n - i < length) {
    ++i;
    return -1;
  }
  for (size_t k = 1; k < length; ++k) {
    const uint8_t c = s[i + k];
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += length;
  return static_cast<int32_t>(cp);
}

}  // namespace

bool IsDBCSLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

size_t AnsiToWide(const char* src, ptrdiff_t srcLength, char16_t* dst, size_t dstCapacity) {
  if (src == nullptr || srcLength == 0) return 0;
  const size_t n = SourceLength(src, srcLength);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  size_t i = 0, out = 0;
  if (dst == nullptr || dstCapacity == 0) {
    while (i < n) {
      DecodeAnsi(s, n, i);
      ++out;
    }
    return out;
  }
  if (dstCapacity >= n) {  // a byte never gives more than one unit: no check needed
    while (i < n) dst[out++] = DecodeAnsi(s, n, i);
    return out;
  }
  while (i < n) {
    const char16_t unit = DecodeAnsi(s, n, i);
    if (out == dstCapacity) return 0;
    dst[out++] = unit;
  }
  return out;
}

size_t WideToAnsi(const char16_t* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity, char defaultChar,
                  bool* usedDefault) {
  if (usedDefault != nullptr) *usedDefault = false;
  if (src == nullptr || srcLength == 0) return 0;
  size_t n;
  if (srcLength < 0) {
    n = 0;
    while (src[n] != 0) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(srcLength);
  }
  if (dst != nullptr && dstCapacity != 0) {
    uint8_t* const begin = reinterpret_cast<uint8_t*>(dst);
    uint8_t* out = begin;
    bool used = false;
    size_t i = 0;
    while (i < n) {
      // As many units as surely fit (two bytes each) go without a check; the last few one by one.
      const size_t room = dstCapacity - static_cast<size_t>(out - begin);
      size_t safe = std::min(n - i, room / 2);
      if (safe == 0) {
        const uint16_t code = src[i] < 0x80 ? src[i] : EncodeUnit(src[i]);
        const size_t need = code >= 0x100 ? 2 : 1;
        if (room < need) return 0;
        safe = 1;
      }
      out = EncodeRun(src + i, safe, out, defaultChar, &used);
      i += safe;
    }
    if (usedDefault != nullptr) *usedDefault = used;
    return static_cast<size_t>(out - begin);
  }
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = src[i];
    const uint16_t code = unit < 0x80 ? unit : EncodeUnit(unit);
    if (code == 0 && unit != 0 && usedDefault != nullptr) *usedDefault = true;
    count += code >= 0x100 ? 2 : 1;
  }
  return count;
}

size_t AnsiToUtf8(const char* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity) {
  if (src == nullptr || srcLength == 0) return 0;
  const size_t n = SourceLength(src, srcLength);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  ByteSink sink{dst, dstCapacity};
  size_t i = 0;
  if (!sink.Counting()) {
    // Runs of ASCII are copied as they are while there is room.
    while (i < n) {
      size_t run = i;
      while (run < n && s[run] < 0x80) ++run;
      if (run > i) {
        if (dstCapacity - sink.count < run - i) return 0;
        std::memcpy(dst + sink.count, s + i, run - i);
        sink.count += run - i;
        i = run;
      }
      if (i == n) break;
      PutUtf8(sink, DecodeAnsi(s, n, i));
      if (sink.overflow) return 0;
    }
    return sink.count;
  }
  while (i < n) PutUtf8(sink, DecodeAnsi(s, n, i));
  return sink.Result();
}

size_t Utf8ToAnsi(const char* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity, bool* usedDefault) {
  if (usedDefault != nullptr) *usedDefault = false;
  if (src == nullptr || srcLength == 0) return 0;
  const size_t n = SourceLength(src, srcLength);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  ByteSink sink{dst, dstCapacity};
  for (size_t i = 0; i < n && !sink.overflow;) {
    const int32_t cp = DecodeUtf8(s, n, i);
    const uint16_t code = cp < 0 ? 0 : cp < 0x80 ? static_cast<uint16_t>(cp) : EncodeUnit(static_cast<uint32_t>(cp));
    if (code == 0 && cp != 0) {
      if (usedDefault != nullptr) *usedDefault = true;
      sink.Put("?", 1);
    } else {
      PutCode(sink, code);
    }
  }
  return sink.Result();
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  if (ansi.empty()) return out;
  out.resize(ansi.size() * 3);  // a byte or a pair never takes more than three bytes of UTF-8
  out.resize(AnsiToUtf8(ansi.data(), static_cast<ptrdiff_t>(ansi.size()), out.data(), out.size()));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8, bool* usedDefault) {
  if (usedDefault != nullptr) *usedDefault = false;
  std::string out;
  if (utf8.empty()) return out;
  out.resize(utf8.size());  // never longer than the UTF-8 text
  out.resize(Utf8ToAnsi(utf8.data(), static_cast<ptrdiff_t>(utf8.size()), out.data(), out.size(), usedDefault));
  return out;
}

}  // namespace platform

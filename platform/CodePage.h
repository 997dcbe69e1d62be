// The ANSI code page of the system: 932 (Shift-JIS as Windows defines it), whatever the process locale.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// True for the lead byte of a double-byte character (0x81-0x9F, 0xE0-0xFC).
bool IsDBCSLeadByte(uint8_t byte);

// Code page 932 to UTF-16, as MultiByteToWideChar(932) does. Converts srcLength bytes (srcLength < 0:
// up to and including the terminating zero). Returns the number of UTF-16 units written, or needed
// when dst is null. Bytes with no mapping become U+30FB (the katakana middle dot), as Windows does;
// a lead byte at the end of the input becomes U+30FB as well. Returns 0 when dst is too small.
size_t AnsiToWide(const char* src, ptrdiff_t srcLength, char16_t* dst, size_t dstCapacity);

// UTF-16 to code page 932, as WideCharToMultiByte(932) does. Units with no mapping (and unpaired
// surrogates) become defaultChar and set *usedDefault (optional). Returns the number of bytes written,
// or needed when dst is null; 0 when dst is too small.
size_t WideToAnsi(const char16_t* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity,
                  char defaultChar = '?', bool* usedDefault = nullptr);

// Conversions to and from UTF-8 for names on disk and for diagnostics on a terminal.
size_t AnsiToUtf8(const char* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity);
size_t Utf8ToAnsi(const char* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity);

}  // namespace platform

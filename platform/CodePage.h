// The ANSI code page of the system: 932 (Shift-JIS as Windows defines it), whatever the process locale.
//
// Decoding rules (bytes to UTF-16):
// - 0x00-0x7F are ASCII (0x5C is the backslash, 0x7E the tilde); 0xA1-0xDF the half-width katakana;
//   0x80 -> U+0080, 0xA0 -> U+F8F0, 0xFD-0xFF -> U+F8F1-U+F8F3, as Windows maps them.
// - A lead byte (0x81-0x9F, 0xE0-0xFC) followed by a trail byte (0x40-0x7E, 0x80-0xFC) is one
//   character; a pair with no mapping becomes U+30FB (the katakana middle dot, the default character of
//   this code page). Lead bytes 0xF0-0xF9 are the user-defined area, U+E000-U+E757.
// - A lead byte followed by a byte that cannot be a trail byte, or by the end of the input, becomes
//   U+30FB on its own and the following byte is decoded by itself, so a terminating zero or an ASCII
//   character after a broken lead byte is never swallowed.
// Encoding rules (UTF-16 to bytes): every unit on its own; a character with several double-byte codes
// takes the JIS X 0208 code, else the NEC row 13 code, else the IBM extension code (never the
// NEC-selected IBM extension code); a few characters with no code of their own take their best fit
// (U+00A5 -> 0x5C, U+203E -> 0x7E, U+00A2/U+00A3/U+00AC, U+2014, U+2016, U+2212, U+301C -> their
// JIS X 0208 look-alikes). Anything else, surrogates included, becomes the default character.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True for the lead byte of a double-byte character (0x81-0x9F, 0xE0-0xFC).
bool IsDBCSLeadByte(uint8_t byte);

// Code page 932 to UTF-16, as MultiByteToWideChar(932) does. Converts srcLength bytes (srcLength < 0:
// up to and including the terminating zero, which is counted). Returns the number of UTF-16 units
// written, or needed when dst is null or dstCapacity is 0. Returns 0 when srcLength is 0 or dst is
// too small (the units that fitted are written).
size_t AnsiToWide(const char* src, ptrdiff_t srcLength, char16_t* dst, size_t dstCapacity);

// UTF-16 to code page 932, as WideCharToMultiByte(932) without flags does. Units with no mapping (and
// surrogates, each unit on its own) become defaultChar and set *usedDefault (optional; set to false
// first). Returns the number of bytes written, or needed when dst is null or dstCapacity is 0; 0 when
// srcLength is 0 or dst is too small. A double-byte character is never split at the end of dst.
size_t WideToAnsi(const char16_t* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity,
                  char defaultChar = '?', bool* usedDefault = nullptr);

// Conversions to and from UTF-8 for names on disk and for diagnostics on a terminal, with the same
// length rules. Utf8ToAnsi turns each character with no code page 932 code into '?' and each byte of
// an ill-formed UTF-8 sequence into '?', and sets *usedDefault (optional) when it does.
size_t AnsiToUtf8(const char* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity);
size_t Utf8ToAnsi(const char* src, ptrdiff_t srcLength, char* dst, size_t dstCapacity,
                  bool* usedDefault = nullptr);

// The same conversions of a whole text into a string (no terminator counted).
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8, bool* usedDefault = nullptr);

}  // namespace platform

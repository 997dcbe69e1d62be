// Text codecs of the documents and of the script File class: the four character encodings between
// UTF-16 strings and bytes, a guesser of a byte text's encoding, backslash escapes, character
// references and base64.
//
// Encoding index: 0 "shift_jis" (the ANSI code page 932), 1 "utf-8", 2 "iso-2022-jp", 3 "euc-jp".
// ISO-2022-JP and EUC-JP go through the Shift-JIS form of the text with the JIS X 0208 arithmetic, so
// they carry what code page 932 carries: half-width katakana travel as raw bytes in ISO-2022-JP
// and the user-defined rows take codes outside JIS X 0208; the EUC-JP three-byte form is not read.
// UTF-8 reads a four-byte sequence as a surrogate pair and writes a surrogate pair as one.
#pragma once
#include <cstdint>

#include "base/ErrorCode.h"
#include "base/String.h"

class EStreamBuffer;

constexpr int32_t kEncodingShiftJis = 0;
constexpr int32_t kEncodingUtf8 = 1;
constexpr int32_t kEncodingIso2022Jp = 2;
constexpr int32_t kEncodingEucJp = 3;
constexpr int32_t kEncodingCount = 4;

// The message of an encoding index outside 0 to 3.
extern const char kBadEncodingMessage[];

// Index of an encoding name, compared ASCII case-insensitively; 0 for any other name or null.
int32_t GetEncodingIndex(const char* name);
// The name of an index, null outside 0 to 3.
const char* GetEncodingName(int32_t index);

// Decodes bytes in the encoding into the result: 0, or the bad-encoding message (result untouched), or
// 1 when the memory for the text cannot be had (result untouched).
EErrorCode DecodeText(EWideString& result, const EString& bytes, int32_t index);
EErrorCode DecodeText(EWideString& result, const char* bytes, uint32_t length, int32_t index);
// Encodes the text into the result, which is replaced; results as DecodeText.
EErrorCode EncodeText(EString& result, const EWideString& text, int32_t index);
EErrorCode EncodeText(EString& result, const char16_t* text, uint32_t length, int32_t index);

// The likely encoding of a byte text, or -1 when it fits none. Plain ASCII gives shift_jis, ASCII with
// ESC $ B iso-2022-jp; among several that fit, shift_jis before euc-jp before utf-8.
int32_t DetectEncoding(const EString& bytes);
int32_t DetectEncoding(const char* bytes, uint32_t length);

// C-style backslash escapes, in place: \n \r \t \v \b \a \f \? \\ \" \', octal (up to three digits)
// and \x with up to three hexadecimal digits; any other escaped character stands for itself. 0.
int32_t UnescapeBackslash(EWideString& text);
// The reverse: LF, CR, tab and backslash as \n \r \t \\, other controls and both quotes as \xHH
// (\x0HH before a hexadecimal digit). 0.
int32_t EscapeBackslash(EWideString& text);

// Replaces &lt; &gt; &quot; &amp; &nbsp; (a plain space) and decimal &#N; references in place (N up
// to U+10FFFF as a surrogate pair beyond the basic plane, else its low 16 bits); white space inside the
// reference is ignored, unknown names stay. 0.
int32_t DecodeEntities(EWideString& text);
// The result becomes the source with < > " & as named references and every character up to U+0020
// as a decimal reference; at level 0 or more a line feed reference is followed by CR LF and level
// tabs (not after the last character). 0.
int32_t EncodeEntities(EWideString& result, const EWideString& source, int32_t level);

// Appends the bytes of a base64 text (RFC 4648 alphabet, "=" fill) to the FIFO. Controls and spaces
// between groups of four are skipped; a fill group ends the text. 0, or 1 at a character outside the
// alphabet or a group cut short; the bytes decoded before the fault are appended either way.
int32_t Base64Decode(EStreamBuffer& fifo, const char* text);
// The base64 text of the bytes, without line breaks; the result is replaced. 0.
int32_t Base64Encode(EString& result, const void* bytes, uint32_t count);

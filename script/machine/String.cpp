/*
 * Implements the script machine's String object over a growable text of 16-bit units: assignment,
 * operators, comparison, storage and callable methods. A method name is looked up as an index,
 * CallMemberFunction routes that index into kMethods, and the handler either runs a Compute
 * function through its QVTValueMethod row or works on the argument list itself. Compute functions
 * see plain operands and answer with units and a length, or an integer. Failures travel back as
 * message texts, with null for success. Results are pushed on the context, while operators change
 * the text or set a replacement object.
 */
#include "script/machine/String.h"

#include <cstring>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/NamedEntry.h"
#include "base/String.h"
#include "script/machine/Array.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ValueMethods.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kNoSourceText[] = "代入元オブジェクトが存在しません。";
const char kUndefinedMoveText[] = "定義されていない String 型への代入操作です。";
const char kUndefinedUnaryText[] = "定義されていない String 型の単項演算子です。";
const char kUndefinedBinaryText[] = "定義されていない String 型の演算です。";
const char kNoCompareSourceText[] = "比較元オブジェクトが存在しません。";
const char kUndefinedCompareText[] = "定義されていない String 型の比較です。";
const char kUnknownMethodText[] = "定義されていないメンバ関数を呼び出しています。";
const char kInvalidMethodText[] = "不正なメンバ関数を呼び出そうとしました。";
const char kSaveFailedText[] = "文字列の書き出しに失敗しました。";
const char kLoadFailedText[] = "文字列の読み込みに失敗しました。";
const char kNoArgumentText[] = "引数が指定されていません。";
const char kBadCharacterText[] = "2 番目の引数が整数型でも文字列型でもありません。";
const char kOutOfMemoryText[] = "メモリが不足しています。";
const char kNoArrayText[] = "引数に Array オブジェクトが指定されていません";

// Largest stored length Load accepts: the units and the terminator must fit a 32-bit unit count.
constexpr uint32_t kMaxLoadLength = 0x7FFFFFFEu;

// May be null for a text without a buffer, so callers that hand the pointer to a stream put u"" in
// its place.
const char16_t* Units(const QVTWideString& text) { return text.GetBuffer(); }

// Replaces text with count units (units may not alias text's buffer).
bool Assign(QVTWideString& text, const char16_t* units, uint32_t count) {
  // Reserved even for a count of 0, so a false return means short memory whatever the count.
  char16_t* buffer = text.ReserveBuffer(count);
  if (buffer == nullptr) return false;
  // The guard lets callers pass null units with a count of 0, as ReplaceUnits does to empty its
  // result.
  if (count != 0) std::memmove(buffer, units, size_t(count) * 2);
  text.SetLength(int32_t(count));
  return true;
}

// Appends count units (which may not alias text's buffer), growing to n/2 + n + 1. The units may lie
// at any byte position.
bool Append(QVTWideString& text, const void* units, uint32_t count) {
  // Returning before anything is touched makes null units with a count of 0 acceptable, such as an
  // empty replacement text.
  if (count == 0) return true;
  uint32_t length = text.GetLength();
  // Written as a subtraction because length + count could wrap in 32 bits before it was compared.
  if (count > 0x7FFFFFFEu - length) return false;
  uint32_t total = length + count;
  // Growing by half keeps repeated appends from reallocating each time: length 10 plus 5 units
  // gives 15, and if the capacity is 15 or less, 23 units are asked for. Below 0x55555554 the
  // enlarged size peaks at 0x7FFFFFFD, so it still fits a signed 32-bit count; from there on the
  // exact total is requested.
  if ((text.GetBuffer() == nullptr || total >= text.GetCapacity()) &&
      !text.AllocString(total < 0x55555554u ? total + total / 2 + 1 : total))
    return false;
  // Fetched after the allocation, since growing may have moved the buffer.
  char16_t* buffer = text.GetBuffer();
  std::memcpy(buffer + length, units, size_t(count) * 2);
  text.SetLength(int32_t(length + count));
  return true;
}

// First position at or after start where pattern occurs, -1 for none; an empty pattern matches at start.
int64_t FindUnits(const char16_t* text, uint32_t length, const char16_t* pattern, uint32_t patternLength,
                  uint32_t start) {
  // The first test must come first: it keeps length - start from wrapping in the second. With
  // length 5, start 3 and a pattern of 3 units, 3 > 2 gives -1.
  if (start > length || patternLength > length - start) return -1;
  // Also protects the lines below, which read pattern[0] and subtract 1 from patternLength.
  if (patternLength == 0) return start;
  // Each place holding the pattern's first unit, the rest compared there.
  const char16_t first = pattern[0];
  // A byte count for memcmp, covering the units after the first.
  const size_t rest = size_t(patternLength - 1) * 2;
  // The last candidate is the one where the pattern ends exactly at the text's end: length 7 and
  // pattern 3 stop at i = 4, so memcmp stays inside the text.
  for (uint32_t i = start, last = length - patternLength; i <= last; ++i)
    if (text[i] == first && (rest == 0 || std::memcmp(text + i + 1, pattern + 1, rest) == 0)) return i;
  return -1;
}

// Gives -1, 0 or 1 by comparing unsigned 16-bit units, without regard to locale or case. When one
// text is the beginning of the other the shorter comes first, so "ab" sorts before "abc".
// Surrogate units compare by their own values, which puts a surrogate pair before a unit such as
// U+FF01.
int32_t CompareUnits(const QVTWideString& a, const QVTWideString& b) {
  uint32_t n = a.GetLength() < b.GetLength() ? a.GetLength() : b.GetLength();
  for (uint32_t i = 0; i < n; ++i)
    if (a.GetBuffer()[i] != b.GetBuffer()[i]) return a.GetBuffer()[i] < b.GetBuffer()[i] ? -1 : 1;
  if (a.GetLength() == b.GetLength()) return 0;
  return a.GetLength() < b.GetLength() ? -1 : 1;
}

void ReverseUnits(QVTWideString& text) {
  char16_t* b = text.GetBuffer();
  // Swapping stops at the middle, so an odd text keeps its centre unit, and a text of 0 or 1 units
  // never reaches the buffer.
  for (uint32_t i = 0, n = text.GetLength(); i < n / 2; ++i) {
    char16_t t = b[i];
    b[i] = b[n - 1 - i];
    b[n - 1 - i] = t;
  }
}

// The cast is unchecked: the handlers rely on CallMemberFunction passing its own this.
QVTString* Self(QVTObject* self) { return static_cast<QVTString*>(self); }
QVTWideString& T(QVTObject* self) { return Self(self)->text; }

// The result from the machine's pool, where the caller's drop of it goes back to.
const char* PushInteger(QVTContext* ctx, int32_t value) { return ctx->PushObject(ctx->NewIntegerObject(value)); }

const char* PushString(QVTContext* ctx, const char16_t* units, uint32_t count) {
  QVTString* result = new QVTString(units, count);
  if (result == nullptr) return kOutOfMemoryText;
  // The constructor has no way to report a failed copy, so a length that differs from count is
  // taken as short memory. A count of 0 has nothing to copy and skips the test.
  if (count != 0 && result->text.GetLength() != count) {
    delete result;
    return kOutOfMemoryText;
  }
  return ctx->PushObject(result);
}

const char* MethodGetLength(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  // Element 0 of the list is the String itself and script arguments start at index 1, so a method
  // without parameters asks for a count of 1.
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  return PushInteger(ctx, int32_t(T(self).GetLength()));
}

// Char: the unit at the index, 0 outside the text.
void ComputeChar(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const int32_t index = arguments[0].integer;
  // The unsigned cast lets one comparison reject both ends: in a text of 3 units, index 3 fails,
  // and so does -1, which becomes 0xFFFFFFFF.
  result->integer = uint32_t(index) < self.length && self.units != nullptr ? self.units[index] : 0;
}
// The two numbers are the least and most script arguments, not counting the String itself; the
// kinds of the arguments and the values standing in for omitted ones follow. Char called without
// an argument therefore reads the unit at index 0.
constexpr QVTValueMethod kChar = {qvtValueText, qvtValueInteger, 0, 1, {qvtValueInteger}, {0}, {}, ComputeChar,
                                  kOutOfMemoryText};

// SetChar: the unit at the index replaced in place when the index is inside the text (as an
// unsigned number); nothing otherwise.
void ComputeSetChar(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const int32_t index = arguments[0].integer;
  // The mask keeps the low 16 bits, so a character value of 0x10041 is stored as 0x0041.
  if (uint32_t(index) < self.length && self.writable != nullptr)
    self.writable[index] = char16_t(uint32_t(arguments[1].integer) & 0xFFFFu);
  // Rows marked changeToTextResult describe the whole text after the change in units and length,
  // beside the integer the script receives. Here that is the same buffer at the same length.
  result->units = self.writable;
  result->length = self.length;
  result->integer = 0;
}
constexpr QVTValueMethod kSetChar = {qvtValueText, qvtValueInteger, 2, 2, {qvtValueInteger, qvtValueCharacter}, {0, 0},
                                     {}, ComputeSetChar, kOutOfMemoryText, QVTValueMethod::changeToTextResult};

// Its character is an Integer's low 16 bits or a String's first unit (0 for an empty one).
const char* MethodSetChar(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return error;
  QVTValueOperand values[QVTValueMethod::kMaxArguments];
  // Each slot starts from zero because only the two used ones are filled below, and of those only
  // the integer field.
  for (QVTValueOperand& value : values) value = QVTValueOperand::Zero();
  if (const char* error = QVTContext::GetIntegerArgument(&values[0].integer, arguments, 1, 0)) return error;
  // Resolved by hand because this argument may be of two types; a Reference is followed to its
  // object before the type is read.
  QVTObject* source = ResolveReference(arguments->GetAt(2));
  if (source == nullptr) return kNoArgumentText;
  if (source->header.type == qvtObjectInteger)
    values[1].integer = static_cast<QVTInteger*>(source)->value;
  else if (source->header.type == qvtObjectString)
    values[1].integer = static_cast<QVTString*>(source)->text.GetLength() != 0 ? static_cast<QVTString*>(source)->text.GetBuffer()[0] : 0;
  else
    return kBadCharacterText;
  QVTWideString& text = T(self);
  QVTValueOperand receiver = QVTValueOperand::Zero();
  receiver.units = text.GetBuffer();
  // units and writable name the same buffer, so ComputeSetChar writes straight into this String.
  // The length cannot change, which is why the result of the run is not read afterwards.
  receiver.writable = text.GetBuffer();
  receiver.length = text.GetLength();
  QVTValueResult result;
  RunValueMethod(kSetChar, receiver, values, 2, &result);
  return PushInteger(ctx, 0);
}

// Left and Right: at most n units from the start or the end.
void ComputeLeft(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const int32_t n = arguments[0].integer;
  // A negative n turns into a huge unsigned number and so takes the whole text. For 5 units, n = 2
  // gives 2, while n = 9 and n = -1 give 5. The result points into the receiver's units; nothing
  // is copied here.
  result->length = uint32_t(n) < self.length ? uint32_t(n) : self.length;
  result->units = self.units;
}
void ComputeRight(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const int32_t n = arguments[0].integer;
  const uint32_t count = uint32_t(n) < self.length ? uint32_t(n) : self.length;
  result->length = count;
  // count was limited to the length first, so the offset cannot wrap: 5 units with n = 2 start at
  // offset 3.
  result->units = self.units + (self.length - count);
}
constexpr QVTValueMethod kLeft = {qvtValueText, qvtValueText, 1, 1, {qvtValueInteger}, {0}, {}, ComputeLeft,
                                  kOutOfMemoryText};
constexpr QVTValueMethod kRight = {qvtValueText, qvtValueText, 1, 1, {qvtValueInteger}, {0}, {}, ComputeRight,
                                   kOutOfMemoryText};

// Middle: count units from start (-1, or left out: the rest).
void ComputeMiddle(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const uint32_t length = self.length, start = uint32_t(arguments[0].integer);
  uint32_t count = uint32_t(arguments[1].integer);
  // The answer for the early returns below: an empty result with no units.
  result->units = nullptr;
  result->length = 0;
  // -1 must become the real rest before the sum below, where start + 0xFFFFFFFF would wrap to
  // start - 1 and pass as in range.
  if (count == 0xFFFFFFFFu && start < length) count = length - start;
  // Cuts a count that runs past the end: with 5 units, start 3 and count 10 the sum 13 exceeds 5
  // and count becomes 2. A start of 7 returns the empty result.
  if (uint32_t(start + count) > length) {
    if (start >= length) return;
    count = length - start;
  }
  // A count still negative takes the rest up to the terminator; the start is inside the text here
  // unless start + count wrapped, in which case start is past the end and nothing is left.
  if (int32_t(count) < 0) count = start < length ? length - start : 0;
  if (start >= length) return;
  // After this, start + count is at most length whichever way count was reached, so the result
  // stays inside the receiver.
  if (count > length - start) count = length - start;
  result->units = self.units + start;
  result->length = count;
}
constexpr QVTValueMethod kMiddle = {qvtValueText, qvtValueText, 1, 2, {qvtValueInteger, qvtValueInteger}, {0, -1}, {},
                                    ComputeMiddle, kOutOfMemoryText};

// MakeUpper and MakeLower: the ASCII letters of the one case made the other's, in place.
template <char16_t From, char16_t To>
void ComputeMapCase(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  for (uint32_t i = 0; i < self.length; ++i) {
    char16_t& u = self.writable[i];
    // From + 25 is the last letter of the alphabet in that case. For MakeUpper, 'c' becomes 'c' -
    // 'a' + 'A' = 'C'; digits, accented letters and full-width letters fall outside the range and
    // stay.
    if (u >= From && u <= From + 25) u = char16_t(u - From + To);
  }
  result->units = self.writable;
  result->length = self.length;
  result->integer = 0;
}
template <char16_t From, char16_t To>
constexpr QVTValueMethod kMapCase = {qvtValueText, qvtValueInteger, 0, 0, {}, {}, {}, ComputeMapCase<From, To>,
                                     kOutOfMemoryText, QVTValueMethod::changeToTextResult};

// TrimLeft and TrimRight: the units up to a space (0x20 and below) cut from the start or the end.
void ComputeTrimLeft(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  uint32_t skip = 0;
  while (skip < self.length && self.units[skip] <= 0x20) ++skip;
  // The result starts inside the receiver's own buffer, so storing it back means an overlapping
  // move. "  ab" gives skip 2 and length 2, and a text of nothing but spaces gives length 0. The
  // full-width space U+3000 is above 0x20 and is kept.
  result->units = self.writable + skip;
  result->length = self.length - skip;
  result->integer = 0;
}
void ComputeTrimRight(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  uint32_t n = self.length;
  while (n != 0 && self.units[n - 1] <= 0x20) --n;
  // The start does not move, so cutting at the end needs just the shorter length; n is tested
  // before units[n - 1] is read, which also covers an empty text.
  result->units = self.writable;
  result->length = n;
  result->integer = 0;
}
constexpr QVTValueMethod kTrimLeft = {qvtValueText, qvtValueInteger, 0, 0, {}, {}, {}, ComputeTrimLeft,
                                      kOutOfMemoryText, QVTValueMethod::changeToTextResult};
constexpr QVTValueMethod kTrimRight = {qvtValueText, qvtValueInteger, 0, 0, {}, {}, {}, ComputeTrimRight,
                                       kOutOfMemoryText, QVTValueMethod::changeToTextResult};

// The parts of a file's path: the directory (up to the last "\" or "/"), the name after it, the
// title (the name up to its first "."), the extension (after that ".").
uint32_t FileNameStart(const QVTValueOperand& self) {
  // Stays 0 when there is no separator, making the whole text the name. Each later separator
  // overrides an earlier one, so for "dir\a.b.txt" the result is 4.
  uint32_t start = 0;
  for (uint32_t i = 0; i < self.length; ++i)
    if (self.units[i] == u'\\' || self.units[i] == u'/') start = i + 1;
  return start;
}
uint32_t FirstDot(const QVTValueOperand& self, uint32_t from) {
  // Callers pass the start of the name, so a dot in a directory's name is not taken for the
  // extension's. Without a dot the result is the length, which makes the whole name the title.
  for (uint32_t i = from; i < self.length; ++i)
    if (self.units[i] == u'.') return i;
  return self.length;
}
void ComputeFileDirectory(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  result->units = self.units;
  // The start of the name doubles as the directory's length, so the trailing separator is
  // included: "dir\a.b.txt" gives "dir\", and a bare name gives an empty text.
  result->length = FileNameStart(self);
}
void ComputeFileName(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  const uint32_t start = FileNameStart(self);
  result->units = self.units + start;
  result->length = self.length - start;
}
void ComputeFileTitle(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  const uint32_t start = FileNameStart(self);
  result->units = self.units + start;
  // The first dot ends the title and begins the extension, so "a.b.txt" splits into "a" and
  // "b.txt". A name that starts with a dot has an empty title.
  result->length = FirstDot(self, start) - start;
}
void ComputeFileExtension(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  const uint32_t dot = FirstDot(self, FileNameStart(self));
  result->units = dot >= self.length ? nullptr : self.units + dot + 1;
  // A dot at the very end also gives 0: "a." has length 2 and its dot at 1, so 2 - 1 - 1 = 0.
  result->length = dot >= self.length ? 0 : self.length - dot - 1;
}
constexpr QVTValueMethod kFileDirectory = {qvtValueText, qvtValueText, 0, 0, {}, {}, {}, ComputeFileDirectory,
                                           kOutOfMemoryText};
constexpr QVTValueMethod kFileName = {qvtValueText, qvtValueText, 0, 0, {}, {}, {}, ComputeFileName, kOutOfMemoryText};
constexpr QVTValueMethod kFileTitle = {qvtValueText, qvtValueText, 0, 0, {}, {}, {}, ComputeFileTitle, kOutOfMemoryText};
constexpr QVTValueMethod kFileExtension = {qvtValueText, qvtValueText, 0, 0, {}, {}, {}, ComputeFileExtension,
                                           kOutOfMemoryText};

// Find: the first position of the pattern at or after start, -1 for none.
void ComputeFind(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const int32_t start = arguments[1].integer;
  // A start at or past the end finds nothing, and a negative one counts as past the end after the
  // cast. An empty text therefore gives -1 even for an empty pattern, which FindUnits alone would
  // match at 0.
  if (uint32_t(start) >= self.length) {
    result->integer = -1;
    return;
  }
  result->integer =
      int32_t(FindUnits(self.units, self.length, arguments[0].units, arguments[0].length, uint32_t(start)));
}
constexpr QVTValueMethod kFind = {qvtValueText, qvtValueInteger, 1, 2, {qvtValueText, qvtValueInteger}, {0, 0}, {},
                                  ComputeFind, kOutOfMemoryText};

// Every non-overlapping occurrence of search replaced; an empty search leaves the text as it is.
bool ReplaceUnits(QVTWideString& result, const QVTValueOperand& text, const QVTValueOperand& search,
                  const QVTValueOperand& replacement) {
  const uint32_t length = text.length, n = search.length;
  uint32_t from = 0;
  if (!Assign(result, nullptr, 0)) return false;
  if (n != 0) {
    // from is the end of the previous match, so neither matched units nor inserted replacement
    // text are searched again. Replacing "aa" by "b" in "aaa" matches at 0, goes on from 2, finds
    // nothing more and yields "ba".
    for (int64_t at; (at = FindUnits(text.units, length, search.units, n, from)) >= 0; from = uint32_t(at) + n) {
      if (!Append(result, text.units + from, uint32_t(at) - from)) return false;
      if (!Append(result, replacement.units, replacement.length)) return false;
    }
  }
  // Copies what follows the last match; with no match, or an empty search text, from is still 0
  // and this copies the whole text.
  return Append(result, text.units + from, length - from);
}

// Replace: mode non-zero matches the search text as a pattern, its replacement taking the captures;
// where that fails (a pattern error among others), and with mode 0, every occurrence of the search
// text is replaced. The text itself stays.
void ComputeReplace(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const QVTValueOperand& search = arguments[0];
  const QVTValueOperand& replacement = arguments[1];
  // The stream and string constructors below get a real pointer even for an operand without units.
  auto units = [](const QVTValueOperand& value) { return value.units != nullptr ? value.units : u""; };
  // The result owns the new text, because result->units must stay valid after this function
  // returns.
  result->made.reset(new QVTWideString);
  QVTWideString* made = result->made.get();
  result->failed = made == nullptr;
  if (made == nullptr) return;
  bool done = false;
  if (arguments[2].integer != 0) {
    EStreamWideString stream(units(self), int32_t(self.length));
    EStreamWideString pattern(units(search), int32_t(search.length));
    EWideString replaced;
    EWideString with(units(replacement), int32_t(replacement.length));
    // A null return means the pattern replacement went through; with anything else done stays
    // false and the plain replacement below runs.
    if (stream.ReplacePattern(replaced, pattern, with, EStreamWideString::skipItems) == nullptr) {
      result->failed = !Assign(*made, replaced.GetBuffer(), replaced.GetLength());
      // Set even when Assign failed, so short memory is reported as a failure and not covered up
      // by the plain replacement.
      done = true;
    }
  }
  if (!done) result->failed = !ReplaceUnits(*made, self, search, replacement);
  result->units = Units(*made);
  result->length = made->GetLength();
}
constexpr QVTValueMethod kReplace = {qvtValueText, qvtValueText, 2, 3, {qvtValueText, qvtValueText, qvtValueInteger},
                                     {0, 0, 0}, {}, ComputeReplace, kOutOfMemoryText};

// Appends a new String holding the units to the Array; false when memory is short.
bool AppendPiece(QVTArray* array, const char16_t* units, uint32_t count) {
  QVTString* piece = new QVTString(units, count);
  if (piece == nullptr) return false;
  // The piece belongs to the Array once Add succeeds. Until then it is owned here, so both a
  // failed copy and a failed Add delete it.
  if ((count != 0 && piece->text.GetLength() != count) || array->elements.Add(piece) < 0) {
    delete piece;
    return false;
  }
  return true;
}

// The argument when it is (or casts by type name to) an object of the type code, else null.
QVTObject* TypedArgument(QVTElementArray* arguments, int32_t index, const char16_t* typeName, int32_t type) {
  QVTObject* object = QVTContext::GetObjectArgument(arguments, index, typeName);
  // Checking the type code makes the callers' static_cast valid. A missing argument and one of the
  // wrong type both give null, so an optional output argument that does not fit is treated as left
  // out.
  return object != nullptr && object->header.type == type ? object : nullptr;
}

const char* MethodSeparate(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 3)) return error;
  auto* array = static_cast<QVTArray*>(TypedArgument(arguments, 1, u"Array", qvtObjectArray));
  if (array == nullptr) return kNoArrayText;
  QVTWideString separator;
  if (const char* error = QVTContext::GetStringArgument(&separator, arguments, 2, u"")) return error;
  const QVTWideString& text = T(self);
  uint32_t length = text.GetLength();
  // With a separator, empty pieces are kept: "a,,b" split at "," adds "a", "" and "b", and an
  // empty text adds one empty String. Pieces go after whatever the Array already holds, as it is
  // not emptied first.
  if (separator.GetLength() != 0) {
    uint32_t from = 0;
    for (int64_t at; (at = FindUnits(Units(text), length, Units(separator), separator.GetLength(), from)) >= 0;
         from = uint32_t(at) + separator.GetLength()) {
      if (!AppendPiece(array, Units(text) + from, uint32_t(at) - from)) return kOutOfMemoryText;
    }
    if (!AppendPiece(array, Units(text) + from, length - from)) return kOutOfMemoryText;
    return PushInteger(ctx, 0);
  }
  // Without a separator the text is split into the stream's tokens. The stream is owned here, so
  // after this point errors leave the loop with break and pass the delete below.
  EStreamWideString* stream = NewSourceStream(Units(text) ? Units(text) : u"", length);
  if (stream == nullptr) return kOutOfMemoryText;
  const char* error = nullptr;
  // Spaces are skipped before each end test, so trailing ones do not lead to a further GetToken
  // call.
  stream->SkipSpace();
  while (!stream->IsAtEnd()) {
    uint32_t before = stream->GetPosition();
    int32_t type;
    EWideString token = stream->GetToken(&type);
    // A token that does not move the stream would repeat forever.
    if (type == EStreamWideString::tokenNone || stream->GetPosition() == before) break;
    if (!AppendPiece(array, token.GetBuffer(), token.GetLength())) {
      error = kOutOfMemoryText;
      break;
    }
    stream->SkipSpace();
  }
  delete stream;
  return error != nullptr ? error : PushInteger(ctx, 0);
}

const char* MethodIsMatchUsage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 2, 4)) return error;
  QVTWideString patternText;
  if (const char* error = QVTContext::GetStringArgument(&patternText, arguments, 1, u"")) return error;
  // Both outputs are optional: null here simply means that captures or the end position are not
  // stored.
  auto* captures = static_cast<QVTArray*>(TypedArgument(arguments, 2, u"Array", qvtObjectArray));
  auto* end = static_cast<QVTInteger*>(TypedArgument(arguments, 3, u"Integer", qvtObjectInteger));
  const QVTWideString& text = T(self);
  EStreamWideString stream(Units(text) ? Units(text) : u"", int32_t(text.GetLength()));
  EStreamWideString pattern(Units(patternText) ? Units(patternText) : u"", int32_t(patternText.GetLength()));
  EString message;
  EWideStringArray found;
  // Null stands for a match; otherwise this is the message that becomes the method's String
  // result. A script thus gets an empty String on a match, and on a mismatch both output arguments
  // keep their values.
  const char* mismatch = stream.MatchPattern(pattern, message, &found);
  if (mismatch == nullptr) {
    if (captures != nullptr) {
      // Made aside first, so that memory running short leaves the Array as it was.
      QVTArray pieces;
      for (uint32_t i = 0; i < found.GetSize(); ++i) {
        const EWideString* capture = found.GetAt(i);
        // A capture without text still adds an empty String, so the positions in the Array keep
        // matching the capture numbers.
        if (!AppendPiece(&pieces, capture != nullptr ? capture->GetBuffer() : nullptr,
                         capture != nullptr ? capture->GetLength() : 0))
          return kOutOfMemoryText;
      }
      captures->DeleteAllElements();
      if (!captures->elements.InsertArray(0, pieces.elements)) return kOutOfMemoryText;
      // The objects now belong to captures. Their pointers are taken out of the local Array before
      // it goes out of scope, so that no object is left with two owners.
      pieces.elements.RemoveAll();
    }
    if (end != nullptr) end->value = int32_t(stream.GetPosition());
  }
  QVTWideString result(mismatch != nullptr ? mismatch : "", -1);
  return PushString(ctx, Units(result), result.GetLength());
}

// Call (19): the text names a function; the script's arguments come first, the String after them.
const char* MethodCall(QVTObject* object, QVTContext* ctx, QVTElementArray* arguments) {
  auto* self = static_cast<QVTString*>(object);
  if (self->text.GetLength() == 0) return "不正な関数の呼び出しです。";
  // The name is copied: the call may empty the argument list and the String with it.
  QVTWideString name(self->text);
  // Moves the String from the front to the back: [self, a, b] becomes [a, b, self].
  if (arguments != nullptr && arguments->GetSize() != 0) {
    QVTObject* first = arguments->GetAt(0);
    arguments->RemoveBetween(0);
    // Once removed from the list the String has no other holder here, so a failed Add has to
    // delete it. Only the copied name may be used after this.
    if (arguments->Add(first) < 0) delete first;
  }
  // Reached from outside an instruction (a plug-in calling the method through the object's table),
  // the list is not the transfer array: the callee gets copies of the list's own arguments.
  if (arguments != nullptr && arguments != &ctx->transfer.elements)
    return ctx->CallFunctionWith(name.GetBuffer(), arguments);
  return ctx->CallFunction(name.GetBuffer());
}

// The text as a constant expression, through the compiler's evaluator; a failure gives an unbound
// Reference and its message in the optional String argument.
const char* MethodCalculate(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return error;
  // Null when the argument is omitted or is not a String; the calculation then runs without
  // reporting its message.
  QVTObject* message = TypedArgument(arguments, 1, u"String", qvtObjectString);
  const QVTWideString& text = T(self);
  EWideString errorText;
  QVTObject* result = CalculateConstant(Units(text) ? Units(text) : u"", text.GetLength(), &errorText);
  if (result == nullptr) {
    result = new QVTReference;
    if (result == nullptr) return kOutOfMemoryText;
    if (message != nullptr && !SetStringValueText(message, errorText.GetBuffer(), errorText.GetLength())) {
      // The Reference has not been pushed yet, so it is still owned here.
      delete result;
      return kOutOfMemoryText;
    }
  } else if (message != nullptr) {
    // Clears the message on success, so a script reusing the same String does not read the text of
    // an earlier failure.
    SetStringValueText(message, u"", 0);
  }
  return ctx->PushObject(result);
}

}  // namespace

namespace {

// The methods that only give a value or change the String, by their index; null for the others.
const QVTValueMethod* const kValueMethods[] = {
    nullptr,         &kChar,     &kSetChar,     &kLeft,      &kRight, &kMiddle, &kMapCase<u'a', u'A'>,
    &kMapCase<u'A', u'a'>, &kTrimLeft, &kTrimRight, &kFileDirectory, &kFileName, &kFileTitle, &kFileExtension,
    &kFind,          &kReplace,  nullptr,       nullptr,     nullptr, nullptr,
};
// In the order of g_StringMethodNames.
const ScriptMethodHandler kMethods[] = {
    MethodGetLength,
    ValueMethodHandler<kChar>,
    MethodSetChar,
    ValueMethodHandler<kLeft>,
    ValueMethodHandler<kRight>,
    ValueMethodHandler<kMiddle>,
    ValueMethodHandler<kMapCase<u'a', u'A'>>,
    ValueMethodHandler<kMapCase<u'A', u'a'>>,
    ValueMethodHandler<kTrimLeft>,
    ValueMethodHandler<kTrimRight>,
    ValueMethodHandler<kFileDirectory>,
    ValueMethodHandler<kFileName>,
    ValueMethodHandler<kFileTitle>,
    ValueMethodHandler<kFileExtension>,
    ValueMethodHandler<kFind>,
    ValueMethodHandler<kReplace>,
    MethodSeparate,
    MethodCalculate,
    MethodIsMatchUsage,
    MethodCall,
};
// Bounds both ways in: StringValueMethod tests against it directly and CallMemberFunction passes
// it to RouteOwnMethod.
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// Catches a method added to just one table, but not a different order: an index must mean the same
// method in both, as 1 is Char in each. SetChar has a row in the first table and its own handler
// in the second, since its character may be an Integer or a String.
static_assert(sizeof(kValueMethods) / sizeof(kValueMethods[0]) == kMethodCount);

// The interface functions receive the table pointer, not the String, and find their String through
// it.
QVTString* FaceOwner(void* table) {
  return TypeFaceOwner<QVTString>(table);
}
const char16_t* FaceText(void* table) { return FaceOwner(table)->text.GetBuffer(); }
char16_t* FaceBuffer(void* table, int32_t n) {
  // Negative sizes are refused before the cast would turn them into huge ones. A caller writes
  // into the buffer returned here and then sets the final length with FaceRelease.
  return n < 0 ? nullptr : FaceOwner(table)->text.ReserveBuffer(uint32_t(n));
}
// SetLength keeps the length within the capacity, so a length beyond what was reserved is cut there.
void FaceRelease(void* table, int32_t n) { FaceOwner(table)->text.SetLength(n); }

QVTObject* CreatePooled() { return new QVTString; }
// Frees the text, so that a pooled String does not carry its former content into its next use.
void ClearPooled(QVTObject* object) { static_cast<QVTString*>(object)->text.FreeString(); }

}  // namespace

// Null has two meanings for the caller: an index out of range, with negative ones covered by the
// cast, or a method that has to go through CallMemberFunction because it needs the context or the
// argument list.
const QVTValueMethod* StringValueMethod(int32_t index) {
  return uint32_t(index) < kMethodCount ? kValueMethods[index] : nullptr;
}

const QVTPooledType g_StringPooledType = {CreatePooled, ClearPooled};


// The cast is unchecked, so the caller must have tested the type code. The reference is to the
// String's own text and lasts no longer than that object or its next change.
const EStringBase<char16_t>& GetStringValueText(const QVTObject* string) {
  return static_cast<const QVTString*>(string)->text;
}

bool SetStringValueText(QVTObject* string, const char16_t* units, uint32_t count) {
  // The units must not lie in this String's own text, as Assign may reallocate it while copying.
  return Assign(static_cast<QVTString*>(string)->text, units, count);
}

bool AppendStringUnits(QVTString* string, const void* units, uint32_t count) {
  return Append(string->text, units, count);
}

UVO_IMPLEMENT_CLASS(QVTString, QVTObject)

QVTString::QVTString(const char16_t* units, uint32_t count) : QVTString() {
  // A failed copy cannot be reported from here, so callers that care compare the text's length
  // with count, as PushString and AppendPiece do.
  if (count != 0) Assign(text, units, count);
}

const char16_t* QVTString::GetTypeName() const { return u"String"; }

QVTObject* QVTString::Duplicate() {
  QVTString* copy = new QVTString;
  // An empty text needs no copy, as the new String is already empty. If the copy fails, null is
  // returned and not a String with part of the text.
  if (copy != nullptr && text.GetLength() != 0 && !Assign(copy->text, text.GetBuffer(), text.GetLength())) {
    delete copy;
    return nullptr;
  }
  return copy;
}

const char* QVTString::Move(QVTContext* ctx, QVTObject* source) {
  // The value is read from the resolved object, but it is source itself that is deleted at the
  // end. Each error return leaves source undeleted.
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoSourceText;
  switch (from->header.type) {
    case qvtObjectString: {
      const QVTWideString& other = static_cast<QVTString*>(from)->text;
      // Moving a String onto itself skips the copy, since Assign does not accept units from its
      // own text, but still goes on to delete source.
      if (from != this && !Assign(text, other.GetBuffer(), other.GetLength())) return kOutOfMemoryText;
      break;
    }
    case qvtObjectInteger: {
      QVTWideString number(static_cast<QVTInteger*>(from)->value, 0);
      if (!Assign(text, number.GetBuffer(), number.GetLength())) return kOutOfMemoryText;
      break;
    }
    case qvtObjectReal: {
      QVTWideString number(static_cast<QVTReal*>(from)->value, 0);
      if (!Assign(text, number.GetBuffer(), number.GetLength())) return kOutOfMemoryText;
      break;
    }
    default: {
      // A runtime File gives its next text line; one that is not open for reading leaves the text.
      int32_t read = 1;
      const char* error = nullptr;
      // Two kinds of failure are kept apart: false means the object cannot supply a line at all,
      // while error carries the message of a read that was tried.
      if (!ReadFileLine(from, this, &read, &error)) return kUndefinedMoveText;
      if (error != nullptr) return error;
      break;
    }
  }
  ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTString::UnaryOperate(QVTContext* ctx, int32_t code) {
  switch (code) {
    case qvtUnaryPlus: return nullptr;
    // Reverses this String in place, so minus applied to "abc" leaves "cba".
    case qvtUnaryMinus: ReverseUnits(text); return nullptr;
    case qvtUnaryLogicalNot: {
      QVTObject* result = ctx->NewIntegerObject(text.GetLength() == 0 ? kScriptTrue : kScriptFalse);
      if (result == nullptr) return kOutOfMemoryText;
      // The answer is an Integer, which this String cannot turn into, so it is handed over as the
      // object to take this one's place.
      SetReplacement(result);
      return nullptr;
    }
    default: return kUndefinedUnaryText;
  }
}

const char* QVTString::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObject* from = ResolveReference(operand);
  if (from == nullptr) return kNoSourceText;
  // A text counts as true when it is not empty. right is set in the String and Integer branches;
  // the remaining branch returns before it would be read.
  bool left = text.GetLength() != 0, right;
  if (from->header.type == qvtObjectString) {
    const QVTWideString& other = static_cast<QVTString*>(from)->text;
    right = other.GetLength() != 0;
    if (code == qvtOperatorAdd) {
      if (from == this) {
        // Copied first: growing the text would free the units being appended.
        QVTWideString tail(other);
        if (!Append(text, tail.GetBuffer(), tail.GetLength())) return kOutOfMemoryText;
      } else if (!Append(text, other.GetBuffer(), other.GetLength())) {
        return kOutOfMemoryText;
      }
      ctx->DeleteObject(operand);
      return nullptr;
    }
  } else if (from->header.type == qvtObjectInteger) {
    int32_t n = static_cast<QVTInteger*>(from)->value;
    right = n != 0;
    if (code == qvtOperatorMultiply) {
      // The unit is a copy, so a negative factor can reverse it without touching the text if a
      // later step fails. "ab" times -3 gives "bababa", and times 0 gives an empty text.
      QVTWideString unit(text);
      if (n < 0) ReverseUnits(unit);
      // Widened before negating, because -2147483648 has no positive counterpart in 32 bits.
      uint64_t times = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
      // The 64-bit product cannot wrap: times is at most 2^31 and the length is below 2^32.
      uint64_t total = times * unit.GetLength();
      if (total > 0x7FFFFFFEu) return kOutOfMemoryText;
      QVTWideString result;
      if (result.ReserveBuffer(uint32_t(total)) == nullptr) return kOutOfMemoryText;
      // The test for an empty unit ends the loop at once; without it an empty text times a large
      // number would spin through every round for nothing.
      for (uint64_t i = 0; i < times && unit.GetLength() != 0; ++i)
        Append(result, unit.GetBuffer(), unit.GetLength());
      if (!Assign(text, result.GetBuffer(), result.GetLength())) return kOutOfMemoryText;
      ctx->DeleteObject(operand);
      return nullptr;
    }
  } else {
    // A runtime File: add appends its next text line when it has one.
    if (code != qvtOperatorAdd) return kUndefinedBinaryText;
    QVTString line;
    int32_t read = 1;
    const char* error = nullptr;
    if (!ReadFileLine(from, &line, &read, &error)) return kUndefinedBinaryText;
    if (error != nullptr) return error;
    // read is 0 when a line was delivered. With no line and no error the text stays as it is and
    // the operation still succeeds.
    if (read == 0 && !Append(text, line.text.GetBuffer(), line.text.GetLength())) return kOutOfMemoryText;
    ctx->DeleteObject(operand);
    return nullptr;
  }
  // What arrives here is a String operand with a code other than add, or an Integer with one other
  // than multiply. Only the two logical operators are left, so a String plus an Integer is
  // reported as undefined.
  if (code != qvtOperatorLogicalAnd && code != qvtOperatorLogicalOr) return kUndefinedBinaryText;
  bool truth = code == qvtOperatorLogicalAnd ? (left && right) : (left || right);
  QVTObject* result = ctx->NewIntegerObject(truth ? kScriptTrue : kScriptFalse);
  if (result == nullptr) return kOutOfMemoryText;
  SetReplacement(result);
  ctx->DeleteObject(operand);
  return nullptr;
}

const char* QVTString::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  QVTObject* from = ResolveReference(operand);
  if (from == nullptr) return kNoCompareSourceText;
  // Only two Strings can be compared; numbers are not converted. The operand is not deleted here,
  // unlike in Operate and Move.
  if (from->header.type != qvtObjectString) return kUndefinedCompareText;
  int32_t order = CompareUnits(text, static_cast<QVTString*>(from)->text);
  bool truth;
  switch (code) {
    case qvtCompareNotEqual: truth = order != 0; break;
    case qvtCompareEqual: truth = order == 0; break;
    case qvtCompareLess: truth = order < 0; break;
    case qvtCompareLessEqual: truth = order <= 0; break;
    case qvtCompareGreater: truth = order > 0; break;
    case qvtCompareGreaterEqual: truth = order >= 0; break;
    default: return nullptr;
  }
  *result = truth ? kScriptTrue : kScriptFalse;
  return nullptr;
}

const char* QVTString::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_StringMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTString::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  // This check must come before the table access, since route.index is meant for kMethods only
  // when the route is the type's own.
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

const char* QVTString::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t n = text.GetLength();
  // Stored as a 32-bit count of units, low byte first, then two bytes per unit, low byte first,
  // with no terminator. "A" becomes 01 00 00 00 41 00. Shifting out single bytes makes the format
  // independent of the machine's byte order, and Load mirrors it.
  uint8_t head[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  if (stream->Write(head, 4) != 4) return kSaveFailedText;
  uint8_t chunk[4096];
  for (uint32_t i = 0; i < n;) {
    // 2048 units fill the 4096-byte chunk exactly; a text of 5000 units goes out as 2048, 2048 and
    // 904.
    uint32_t units = n - i < 2048 ? n - i : 2048;
    for (uint32_t k = 0; k < units; ++k) {
      chunk[2 * k] = uint8_t(text.GetBuffer()[i + k]);
      chunk[2 * k + 1] = uint8_t(text.GetBuffer()[i + k] >> 8);
    }
    if (stream->Write(chunk, units * 2) != units * 2) return kSaveFailedText;
    i += units;
  }
  return nullptr;
}

const char* QVTString::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t head[4];
  if (stream->Read(head, 4) != 4) return kLoadFailedText;
  // Each byte is widened to unsigned before the shift, as a high byte of 0x80 or more shifted by
  // 24 would overflow an int.
  uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  // Read in chunks into a new text that grows with what actually arrives, so a stored length larger
  // than the stream reserves no more memory than the stream holds.
  QVTWideString loaded;
  uint8_t chunk[4096];
  char16_t units[2048];
  for (uint32_t i = 0; i < n;) {
    uint32_t count = n - i < 2048 ? n - i : 2048;
    // The oversized length is refused before anything is read. From here on a failure leaves the
    // String empty, whereas a failure to read the count above leaves the old text.
    if (n > kMaxLoadLength || stream->Read(chunk, count * 2) != count * 2) {
      text.SetLength(0);
      return kLoadFailedText;
    }
    for (uint32_t k = 0; k < count; ++k) units[k] = char16_t(chunk[2 * k] | chunk[2 * k + 1] << 8);
    if (!Append(loaded, units, count)) {
      text.SetLength(0);
      return kLoadFailedText;
    }
    i += count;
  }
  // n equals the loaded length here, as the loop ends only once all units have arrived. For a
  // stored length of 0 the loop is skipped and this empties the text.
  if (!Assign(text, loaded.GetBuffer(), n)) {
    text.SetLength(0);
    return kLoadFailedText;
  }
  return nullptr;
}

int32_t QVTString::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  uint32_t n = text.GetLength();
  EString line("length = ");
  line += EString(int32_t(n), 0);
  line += EString(", \"");
  // Shows at most 32 units, with a mark after a text that was cut; the length printed before it is
  // the full one. A text of 40 units prints "length = 40" and its first 32.
  if (n != 0) line += EString(text.GetBuffer(), int32_t(n > 32 ? 32 : n));
  if (n > 32) line += EString("\x81\x63");
  line += EString("\"");
  out->Write(line.GetBuffer(), line.GetLength());
  return 0;
}

void* QVTString::GetInterface(const char16_t* name) {
  // The null test comes first to keep a null name out of the comparison. Such a name, like any
  // other unknown one, is passed to the base class.
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_STRING_INTERFACE") != 0)
    return QVTObject::GetInterface(name);
  // The functions passed here receive the table pointer again, from which FaceOwner gets back to
  // this String, so the table must not be used after the String is gone.
  return TypeFace(&FaceText, &FaceBuffer, &FaceRelease);
}

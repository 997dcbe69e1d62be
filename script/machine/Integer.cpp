/*
 * Gives the script's 32-bit integer its assignment, operators, comparison, methods, storage and
 * dump. An operand arrives as an object, is turned into an int32_t according to its type code, and
 * the result is worked out in uint32_t so that overflow wraps instead of being undefined. A method
 * name becomes an index through the name table, and the index picks a handler from kMethods;
 * kValueMethods gives the matching descriptor by the same index. Move and Operate pass the operand
 * to DeleteObject once they have succeeded, and leave it alone when they report an error of their
 * own.
 */
#include "script/machine/Integer.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/String.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ValueMethods.h"
#include "script/machine/Real.h"
#include "script/machine/ValueTypes.h"

namespace {

// Errors travel as pointers to these static texts and null means success, so a caller has nothing
// to free.
const char kNoSourceText[] = "代入元オブジェクトが存在しません。";
const char kUndefinedMoveText[] = "定義されていない Integer 型への代入操作です。";
const char kUndefinedUnaryText[] = "Integer 型に未定義の単項演算子です。";
const char kUndefinedOperandText[] = "定義されていない Integer 型への変換操作です。";
const char kUndefinedCompareText[] = "定義されていない Integer 型への変換です。";
const char kUnknownMethodText[] = "定義されていないメンバ関数を呼び出しています。";
const char kInvalidMethodText[] = "不正なメンバ関数を呼び出そうとしました。";
const char kSaveFailedText[] = "整数値の保存に失敗しました。";
const char kLoadFailedText[] = "整数値の読み込みに失敗しました。";
const char kNoMemoryText[] = "文字列オブジェクトを作成できませんでした。";

// Null until SetFilePositionReader is called; until then ReadFilePosition refuses whatever object
// it is given.
std::atomic<QVTFilePositionReader> filePositionReader{nullptr};

int32_t Wrap(uint32_t bits) { return int32_t(bits); }

const EStringBase<char16_t>& TextOf(const QVTObject* string) { return GetStringValueText(string); }

// Move and Compare read a String this way, while Operate uses LeadingDigitsValue. The two can
// differ: a text of length 0 is 0 here and -2147483648 there.
int32_t IntegerFromText(const QVTObject* string) {
  const EStringBase<char16_t>& text = TextOf(string);
  return TextToIntegerValue(text.GetBuffer(), text.GetLength());
}

// Char: the text of the one unit the value's low bits give.
void ComputeChar(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  // Bits above the low 16 are dropped, so 65601 (0x10041) gives "A". A value of 0 still gives a
  // text of length 1, holding the unit 0.
  result->own[0] = char16_t(uint32_t(self.integer) & 0xFFFFu);
  result->units = result->own;
  result->length = 1;
}
constexpr QVTValueMethod kChar = {qvtValueInteger, qvtValueText, 0, 0, {}, {}, {}, ComputeChar, kNoMemoryText};

// Digits of 16 and more have no letter, so a radix above 16 shows them as '?'.
char DigitText(uint32_t digit) {
  if (digit < 10) return char('0' + digit);
  if (digit < 16) return char('A' + digit - 10);
  return '?';
}

// Format: the digits in the radix (above 1: the bits unsigned; else a signed decimal, or the
// negated radix), width of them with leading zeros (outside 1 to 256: as many as the value has).
void ComputeFormat(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  // The sign of the radix chooses how a negative value looks: -1 is "FFFFFFFF" with radix 16 and
  // "-1" with radix -16.
  const int32_t radixArgument = arguments[0].integer;
  int32_t width = arguments[1].integer;
  int32_t value = self.integer;
  bool minus = false;
  uint32_t magnitude = uint32_t(value);
  uint32_t radix;
  if (radixArgument > 1) {
    radix = uint32_t(radixArgument);
  } else {
    if (value < 0) {
      minus = true;
      // Negating as unsigned keeps -2147483648 in range: its magnitude is 2147483648.
      magnitude = 0u - uint32_t(value);
    }
    // Negated in 64 bits, because the lowest int32_t has no positive counterpart. Arguments 1, 0
    // and -1 all end as radix 10, so the radix is at least 2 and the divisions below neither fail
    // nor loop forever.
    int64_t negated = -int64_t(radixArgument);
    radix = negated > 1 ? uint32_t(negated) : 10u;
  }
  if (width < 1 || width > 256) {
    // Counts one digit, then one more for each division that leaves something: 255 in radix 16
    // leaves 15, then 0, so the width is 2. Zero keeps its single digit.
    width = 1;
    for (uint32_t rest = magnitude / radix; rest != 0; rest /= radix) ++width;
    if (minus) ++width;
  }
  char16_t* text = result->own;
  uint32_t rest = magnitude;
  // Filled from the right, so a larger width gives leading zeros (7 in width 3 is "007") and a
  // smaller one drops the high digits (1234 in width 2 is "34").
  for (int32_t i = width - 1; i >= 0; --i) {
    text[i] = char16_t(DigitText(rest % radix));
    rest /= radix;
  }
  // The sign takes the leftmost place and counts in the width: -5 in width 3 is "-05".
  if (minus) text[0] = u'-';
  result->units = text;
  result->length = uint32_t(width);
}
// ComputeFormat writes up to 256 units into own without a bounds check, so the buffer must not
// shrink below that.
static_assert(QVTValueResult::kOwnUnits >= 258);
constexpr QVTValueMethod kFormat = {qvtValueInteger, qvtValueText, 0, 2, {qvtValueInteger, qvtValueInteger}, {0, 0}, {},
                                    ComputeFormat, kNoMemoryText};

// The lowest value has no positive counterpart and wraps to itself: -2147483648 stays -2147483648.
void ComputeAbs(const QVTValueOperand& self, const QVTValueOperand*, uint32_t, QVTValueResult* result) {
  const int32_t value = self.integer;
  result->integer = value < 0 ? Wrap(0u - uint32_t(value)) : value;
}
constexpr QVTValueMethod kAbs = {qvtValueInteger, qvtValueInteger, 0, 0, {}, {}, {}, ComputeAbs, kNoMemoryText};

void ComputeTestBit(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  const int32_t n = arguments[0].integer;
  // The range is tested before the shift, since shifting by 32 or more is undefined. Bit 32 or -1
  // is therefore false, unlike in the changing methods, where the number is taken modulo 32.
  const bool set = n >= 0 && n < 32 && (uint32_t(self.integer) >> n & 1u) != 0;
  result->integer = set ? kScriptTrue : kScriptFalse;
}
constexpr QVTValueMethod kTestBit = {qvtValueInteger, qvtValueInteger, 1, 1, {qvtValueInteger}, {0}, {}, ComputeTestBit,
                                     kNoMemoryText};

// These six rely on ComputeChange having brought n into 0 to 31.
uint32_t SetBit(uint32_t v, uint32_t n) { return v | 1u << n; }
uint32_t ResetBit(uint32_t v, uint32_t n) { return v & ~(1u << n); }
uint32_t RotateLeft(uint32_t v, uint32_t n) { return std::rotl(v, int(n)); }
uint32_t RotateRight(uint32_t v, uint32_t n) { return std::rotr(v, int(n)); }
uint32_t ShiftLeft(uint32_t v, uint32_t n) { return v << n; }
// The shift is done on the signed value, so the sign bit is copied in from the left: -8 by 1 gives
// -4.
uint32_t ShiftRight(uint32_t v, uint32_t n) { return uint32_t(int32_t(v) >> n); }

// The methods that change the value in place and give the new value.
template <uint32_t (*Change)(uint32_t value, uint32_t n)>
void ComputeChange(const QVTValueOperand& self, const QVTValueOperand* arguments, uint32_t, QVTValueResult* result) {
  // The mask makes 33 act as 1 and -1 as 31. Only the result is written here; self is const, and
  // the descriptor marks the change with changeToResult.
  result->integer = Wrap(Change(uint32_t(self.integer), uint32_t(arguments[0].integer) & 31u));
}
template <uint32_t (*Change)(uint32_t value, uint32_t n)>
constexpr QVTValueMethod kChange = {qvtValueInteger, qvtValueInteger, 1, 1, {qvtValueInteger}, {0}, {},
                                    ComputeChange<Change>, kNoMemoryText, QVTValueMethod::changeToResult};

// In the order of g_IntegerMethodNames.
const ScriptMethodHandler kMethods[] = {
    ValueMethodHandler<kChar>,
    ValueMethodHandler<kFormat>,
    ValueMethodHandler<kAbs>,
    ValueMethodHandler<kTestBit>,
    ValueMethodHandler<kChange<SetBit>>,
    ValueMethodHandler<kChange<ResetBit>>,
    ValueMethodHandler<kChange<RotateLeft>>,
    ValueMethodHandler<kChange<RotateRight>>,
    ValueMethodHandler<kChange<ShiftLeft>>,
    ValueMethodHandler<kChange<ShiftRight>>,
};
// Bounds the index in both look-ups and sizes the table below. A new method needs its entry at the
// same place in the names, kMethods and kValueMethods; one left out at the end of kValueMethods
// would compile and become null.
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// The same methods, by the same index.
const QVTValueMethod* const kValueMethods[kMethodCount] = {
    &kChar, &kFormat, &kAbs, &kTestBit, &kChange<SetBit>, &kChange<ResetBit>, &kChange<RotateLeft>,
    &kChange<RotateRight>, &kChange<ShiftLeft>, &kChange<ShiftRight>,
};

// Works on the live object found from the interface table, so a caller sees later changes and
// FaceSet alters the script's value directly.
int32_t FaceGet(void* table) {
  return TypeFaceOwner<QVTInteger>(table)->value;
}
void FaceSet(void* table, int32_t value) {
  TypeFaceOwner<QVTInteger>(table)->value = value;
}

QVTObject* CreatePooled() { return new QVTInteger(0); }
// Brings a used object back to the value CreatePooled starts with.
void ClearPooled(QVTObject* object) { static_cast<QVTInteger*>(object)->value = 0; }

}  // namespace

const QVTPooledType g_IntegerPooledType = {CreatePooled, ClearPooled};

// A negative index turns into a large unsigned number and gives null like one past the end.
const QVTValueMethod* IntegerValueMethod(int32_t index) {
  return uint32_t(index) < kMethodCount ? kValueMethods[index] : nullptr;
}

void SetFilePositionReader(QVTFilePositionReader reader) { filePositionReader.store(reader); }

bool ReadFilePosition(QVTObject* object, int32_t* position) {
  // Loaded once, so the pointer tested is the one called even if another thread replaces it in
  // between.
  QVTFilePositionReader reader = filePositionReader.load();
  return reader != nullptr && reader(object, position);
}

int32_t RealToIntegerValue(double real) {
  double whole = std::floor(real);
  // With floor the fraction is never negative, so one rule serves both signs: 2.5 has the even
  // floor 2 and stays 2, while -2.5 has the odd floor -3 and goes up to -2. fmod gives -1 for
  // negative odd numbers, hence the test against zero.
  double fraction = real - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // Both bounds are powers of two, so the comparisons are exact; a NaN fails them.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return 0;
  // Going through 64 bits keeps the low 32 bits of large values: 4294967297.0 gives 1.
  return Wrap(uint32_t(uint64_t(int64_t(whole))));
}

int32_t TextToIntegerValue(const char16_t* units, uint32_t count) {
  if (units == nullptr || count == 0) return 0;
  // A sign and decimal digits alone, the most common text, read at once: the number reader takes
  // them as decimal digits (leading zeros too) and wraps as 32-bit arithmetic does.
  constexpr uint32_t kShortText = 64;
  if (count <= kShortText) {
    const bool sign = units[0] == u'-' || units[0] == u'+';
    uint32_t value = 0, at = sign ? 1 : 0;
    const uint32_t first = at;
    for (; at < count && units[at] >= u'0' && units[at] <= u'9'; ++at) value = value * 10u + uint32_t(units[at] - u'0');
    // Taken only if the digits reach the end and there is at least one, so "12x" or a lone sign
    // goes on to the stream. Wrapping makes "4294967295" give -1.
    if (at == count && at != first) return Wrap(units[0] == u'-' ? 0u - value : value);
  }
  // The stream takes a signed length, so a longer count is cut to the largest one it can hold.
  EStreamWideString stream(units, int32_t(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
  return stream.GetInteger(0);
}

// For example, "- 1 2x9" gives -12: the spaces are passed over and x ends the reading. "1-2" gives
// 1, because a sign after a digit stops it.
int32_t LeadingDigitsValue(const char16_t* units, uint32_t count) {
  uint32_t number = 0;
  bool negative = false;
  bool started = false;  // a sign or a digit was seen
  bool digits = false;
  for (uint32_t i = 0; i < count; ++i) {
    char16_t unit = units[i];
    if (unit <= u' ') continue;
    if (unit >= u'0' && unit <= u'9') {
      number = number * 10u + uint32_t(unit - u'0');
      started = digits = true;
    } else if ((unit == u'+' || unit == u'-') && !started) {
      negative = unit == u'-';
      started = true;
    } else {
      break;
    }
  }
  // A sign alone, or two signs in a row, also ends here. The caller cannot tell this from a text
  // that really spells -2147483648.
  if (!digits) return INT32_MIN;
  return Wrap(negative ? 0u - number : number);
}

// IntegerOperation in the header returns these two wherever it is inlined, so they need external
// linkage, unlike the texts above.
extern const char kIntegerZeroDivisionText[] = "零除算エラー。\n";
extern const char kIntegerUndefinedBinaryText[] = "未定義の二項演算子です。";

UVO_IMPLEMENT_CLASS(QVTInteger, QVTObject)

const char16_t* QVTInteger::GetTypeName() const { return u"Integer"; }

QVTObject* QVTInteger::Duplicate() { return new QVTInteger(value); }

// On either error value is unchanged and source is not deleted.
const char* QVTInteger::Move(QVTContext* ctx, QVTObject* source) {
  QVTObject* from = ResolveReference(source);
  if (from == nullptr) return kNoSourceText;
  int32_t position;
  switch (from->header.type) {
    case qvtObjectInteger: value = static_cast<QVTInteger*>(from)->value; break;
    case qvtObjectReal: value = RealToIntegerValue(static_cast<QVTReal*>(from)->value); break;
    case qvtObjectString: value = IntegerFromText(from); break;
    default:
      if (!ReadFilePosition(from, &position)) return kUndefinedMoveText;
      value = position;
      break;
  }
  // Deleted last, because from may be source itself. When source is a reference, it is source that
  // is passed on, not the object it resolves to.
  ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTInteger::UnaryOperate(QVTContext* ctx, int32_t code) {
  switch (code) {
    case qvtUnaryPlus: return nullptr;
    // -2147483648 negates to itself.
    case qvtUnaryMinus: value = Wrap(0u - uint32_t(value)); return nullptr;
    case qvtUnaryBitNot: value = ~value; return nullptr;
    case qvtUnaryLogicalNot: value = value == 0 ? kScriptTrue : kScriptFalse; return nullptr;
    default: return kUndefinedUnaryText;
  }
}

const char* QVTInteger::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObject* from = ResolveReference(operand);
  if (from == nullptr) return kNoSourceText;
  int32_t b;
  bool truth;
  switch (from->header.type) {
    case qvtObjectInteger:
      b = static_cast<QVTInteger*>(from)->value;
      truth = b != 0;
      break;
    case qvtObjectString: {
      const EStringBase<char16_t>& text = TextOf(from);
      b = LeadingDigitsValue(text.GetBuffer(), text.GetLength());
      // Truth comes from the length, not the number: "0" has b = 0 but counts as true in the
      // logical operators.
      truth = text.GetLength() != 0;
      break;
    }
    case qvtObjectReal: {
      // The Real this Integer becomes does the work and stays as the replacement result.
      QVTObject* real = ctx->NewObject(qvtObjectReal);
      if (real == nullptr) return kUndefinedOperandText;
      // Each int32_t fits a double exactly. The operand now goes to the Real's Operate, so this
      // function does not delete it, and this Integer keeps its own value.
      static_cast<QVTReal*>(real)->value = double(value);
      SetReplacement(real);
      const char* error = real->Operate(ctx, code, operand);
      // A failed operation leaves no result behind for a later one to pick up.
      if (error != nullptr) ctx->DeleteObject(TakeReplacement());
      return error;
    }
    default:
      if (!ReadFilePosition(from, &b)) return kUndefinedOperandText;
      truth = b != 0;
      break;
  }
  int32_t result;
  // The result goes through a local, so a division by zero leaves both value and the operand as
  // they were.
  if (const char* error = IntegerOperation(value, code, b, truth, &result)) return error;
  value = result;
  ctx->DeleteObject(operand);
  return nullptr;
}

// Unlike Operate, this follows no reference, reads no file position and leaves the operand
// undeleted. A Real is rounded first, so 2 compares equal to 2.5.
const char* QVTInteger::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  if (operand == nullptr) return kUndefinedCompareText;
  int32_t b;
  switch (operand->header.type) {
    case qvtObjectInteger: b = static_cast<QVTInteger*>(operand)->value; break;
    case qvtObjectString: b = IntegerFromText(operand); break;
    case qvtObjectReal: b = RealToIntegerValue(static_cast<QVTReal*>(operand)->value); break;
    default: return kUndefinedCompareText;
  }
  ScriptComparison(value, code, b, result);
  return nullptr;
}

// Gives the number CallMemberFunction takes. While the name table is null, before it is built or
// after its release, each name is reported as unknown.
const char* QVTInteger::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_IntegerMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTInteger::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

const char* QVTInteger::Save(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t bits = uint32_t(value);
  // Shifts fix the byte order whatever the host uses: 258 is written as 2, 1, 0, 0.
  uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
  return stream->Write(bytes, 4) == 4 ? nullptr : kSaveFailedText;
}

const char* QVTInteger::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t bytes[4];
  if (stream->Read(bytes, 4) != 4) return kLoadFailedText;
  // Each byte is widened to uint32_t before shifting, since a high byte shifted as int would run
  // into the sign. A short read has already returned, with value untouched.
  value = Wrap(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
  return nullptr;
}

int32_t QVTInteger::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  if (value >= -65536 && value <= 65536) {
    EString text(value, 0);
    out->Write(text.GetBuffer(), text.GetLength());
  } else {
    // The cast selects the hexadecimal form, where the int32_t above gives decimal: -65537 is
    // written as 0FFFEFFFFH.
    EString text(uint32_t(value), 0);
    out->Write("0", 1);
    out->Write(text.GetBuffer(), text.GetLength());
    out->Write("H", 1);
  }
  return 0;
}

void* QVTInteger::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_INTEGER_INTERFACE") != 0)
    return QVTObject::GetInterface(name);
  // The getter must come first, as callers use the entries by position.
  return TypeFace(&FaceGet, &FaceSet);
}

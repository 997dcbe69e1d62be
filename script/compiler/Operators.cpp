// Operator tokens and their precedence. The codes are those the script objects implement, so the
// expression compiler writes them into the instructions unchanged.
#include <cstdint>

#include "script/compiler/Compiler.h"
#include "script/machine/Object.h"

namespace {

// A token of up to four units packed into one word, so that a table search compares words.
constexpr uint64_t Pack(const char16_t* text) {
  // The first unit takes the lowest 16 bits: "+=" packs to 0x003D002B. Units past the fourth are
  // ignored, so longer text would share a key with its first four units.
  uint64_t key = 0;
  for (uint32_t i = 0; i < 4 && text[i] != 0; ++i) key |= uint64_t(text[i]) << (16 * i);
  return key;
}

// The constructor packs the text during compilation, so the constexpr tables hold finished keys.
struct OperatorToken {
  constexpr OperatorToken(const char16_t* text, int32_t tokenCode) : key(Pack(text)), code(tokenCode) {}
  uint64_t key;
  int32_t code;
};

// Searched in this order after an operand.
constexpr OperatorToken kBinaryOperators[] = {
    {u"+", qvtOperatorAdd},          {u"-", qvtOperatorSubtract},    {u"*", qvtOperatorMultiply},
    {u"/", qvtOperatorDivide},       {u"mod", qvtOperatorRemainder}, {u"%", qvtOperatorRemainder},
    {u"and", qvtOperatorBitAnd},     {u"&", qvtOperatorBitAnd},      {u"or", qvtOperatorBitOr},
    {u"|", qvtOperatorBitOr},        {u"xor", qvtOperatorBitXor},    {u"^", qvtOperatorBitXor},
    {u"land", qvtOperatorLogicalAnd}, {u"&&", qvtOperatorLogicalAnd}, {u"lor", qvtOperatorLogicalOr},
    {u"||", qvtOperatorLogicalOr},
};

// A compound assignment's code is that of the binary operator it combines with.
constexpr OperatorToken kCompoundAssignments[] = {
    {u"+=", qvtOperatorAdd},       {u"-=", qvtOperatorSubtract}, {u"*=", qvtOperatorMultiply},
    {u"/=", qvtOperatorDivide},    {u"%=", qvtOperatorRemainder}, {u"&=", qvtOperatorBitAnd},
    {u"|=", qvtOperatorBitOr},     {u"^=", qvtOperatorBitXor},
};

// Plus and minus are in the binary table too; the operand position decides which table answers
// first.
constexpr OperatorToken kUnaryOperators[] = {
    {u"+", qvtUnaryPlus},         {u"-", qvtUnaryMinus},      {u"not", qvtUnaryBitNot},
    {u"~", qvtUnaryBitNot},       {u"lnot", qvtUnaryLogicalNot}, {u"!", qvtUnaryLogicalNot},
};

constexpr OperatorToken kComparisons[] = {
    {u"!=", qvtCompareNotEqual}, {u"==", qvtCompareEqual},   {u"<", qvtCompareLess},
    {u"<=", qvtCompareLessEqual}, {u">", qvtCompareGreater}, {u">=", qvtCompareGreaterEqual},
};

// Code of the Store instruction for plain assignment is 255; the record keeps -1 for it.
constexpr int32_t kPlainAssignment = -1;
// Stored for a binary operator that has no unary reading.
constexpr int32_t kNoUnaryCode = 4;
constexpr uint32_t kLongestOperator = 4;

constexpr char kAssignWithEqualsWarning[] = "代入演算子に = が使用されています。:= を用いてください。（推奨）";
constexpr char kUndefinedOperatorText[] = "定義されていない演算子が指定されました。";

// Takes the table by reference so that its size comes from the type. The first match wins, and a
// miss gives null.
template <size_t N>
const OperatorToken* FindToken(const OperatorToken (&table)[N], uint64_t key) {
  for (const OperatorToken& entry : table)
    if (entry.key == key) return &entry;
  return nullptr;
}

}  // namespace

// Sorts a token into one operator kind and fills only the fields of the record that belong to that
// kind; the others keep their old values. The tables are tried in a fixed order, and the first hit
// decides. A null token is treated as empty text and ends as undefined.
EErrorCode QVTCompiler::RecognizeOperator(OperatorRecord* record, const char16_t* token, uint8_t operandPosition) {
  // No operator is longer than four units, so a longer token is refused at once.
  uint64_t text = 0;
  uint32_t n = 0;
  for (const char16_t* p = token != nullptr ? token : u""; *p != 0; ++p, ++n) {
    // Stopping at the fifth unit also keeps the shift below at 48 bits or less; 64 would be
    // undefined for this type.
    if (n == kLongestOperator) return reinterpret_cast<EErrorCode>(kUndefinedOperatorText);
    // Only A to Z are folded, so "MOD" finds "mod".
    const char16_t unit = *p >= u'A' && *p <= u'Z' ? char16_t(*p + (u'a' - u'A')) : *p;
    text |= uint64_t(unit) << (16 * n);
  }

  // Zero means that an operand came before, so binary and assignment operators are possible. In
  // operand position they are passed over, and "-" reaches the unary table.
  if (operandPosition == 0) {
    if (const OperatorToken* binary = FindToken(kBinaryOperators, text)) {
      record->kind = operatorBinary;
      record->binaryCode = binary->code;
      // Plus and minus keep both readings: "-" stores qvtOperatorSubtract here and qvtUnaryMinus
      // beside it.
      record->unaryCode = binary->code == qvtOperatorAdd       ? qvtUnaryPlus
                          : binary->code == qvtOperatorSubtract ? qvtUnaryMinus
                                                                : kNoUnaryCode;
      return ErrSuccess;
    }
    const bool equals = text == Pack(u"=");
    if (equals || text == Pack(u":=")) {
      if (equals) {
        // "=" is accepted as ":=" after a warning. If the handler answers with an error, the
        // record is left unfilled.
        const EErrorCode answer = OnWarning(kAssignWithEqualsWarning, sourceName.GetBuffer(), line);
        if (answer != ErrSuccess) return answer;
      }
      record->kind = operatorAssignment;
      record->binaryCode = kPlainAssignment;
      return ErrSuccess;
    }
    if (const OperatorToken* compound = FindToken(kCompoundAssignments, text)) {
      record->kind = operatorAssignment;
      record->binaryCode = compound->code;
      return ErrSuccess;
    }
  }
  // Also reached after an operand when no table above matched, as with "!" or "~".
  if (const OperatorToken* unary = FindToken(kUnaryOperators, text)) {
    record->kind = operatorUnary;
    record->unaryCode = unary->code;
    return ErrSuccess;
  }
  // Comparisons, "." and "[" are looked up in either position.
  if (const OperatorToken* comparison = FindToken(kComparisons, text)) {
    record->kind = operatorComparison;
    record->comparisonCode = comparison->code;
    return ErrSuccess;
  }
  if (text == Pack(u".")) {
    record->kind = operatorMemberAccess;
    return ErrSuccess;
  }
  if (text == Pack(u"[")) {
    record->kind = operatorElementAccess;
    return ErrSuccess;
  }
  return reinterpret_cast<EErrorCode>(kUndefinedOperatorText);
}

// A higher number binds tighter. Sign operators rank above multiplication at 10, but the two
// negations at 8 rank below addition at 9, so "!a + b" groups as "!(a + b)".
int32_t GetUnaryOperatorPrecedence(int32_t unaryCode) {
  switch (unaryCode) {
    case qvtUnaryPlus:
    case qvtUnaryMinus: return 11;
    case qvtUnaryBitNot:
    case qvtUnaryLogicalNot: return 8;
    default: return 0;
  }
}

int32_t GetOperatorPrecedence(const OperatorRecord& record) {
  switch (record.kind) {
    case operatorMemberAccess:
    case operatorElementAccess: return 12;
    case operatorUnary: return GetUnaryOperatorPrecedence(record.unaryCode);
    // Comparisons rank below the bit operators, unlike in C: "a & b == c" groups as "(a & b) ==
    // c".
    case operatorComparison: return 4;
    // The lowest rank of a real operator; 0 is left for codes and kinds not listed.
    case operatorAssignment: return 1;
    case operatorBinary:
      switch (record.binaryCode) {
        case qvtOperatorMultiply:
        case qvtOperatorDivide:
        case qvtOperatorRemainder: return 10;
        case qvtOperatorAdd:
        case qvtOperatorSubtract: return 9;
        case qvtOperatorBitAnd: return 7;
        // Bitwise or ranks above xor, the reverse of C, so "a ^ b | c" groups as "a ^ (b | c)".
        case qvtOperatorBitOr: return 6;
        case qvtOperatorBitXor: return 5;
        case qvtOperatorLogicalAnd: return 3;
        case qvtOperatorLogicalOr: return 2;
        default: return 0;
      }
    default: return 0;
  }
}

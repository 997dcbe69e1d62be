// Operator tokens and their precedence. The codes are those the script objects implement, so the
// expression compiler writes them into the instructions unchanged.
#include <cstdint>

#include "script/compiler/Compiler.h"
#include "script/machine/Object.h"

namespace {

struct OperatorToken {
  const char16_t* text;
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
constexpr int32_t kNoUnaryCode = 4;

constexpr char kAssignWithEqualsWarning[] = "代入演算子に = が使用されています。:= を用いてください。（推奨）";
constexpr char kUndefinedOperatorText[] = "定義されていない演算子が指定されました。";

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

template <size_t N>
const OperatorToken* FindToken(const OperatorToken (&table)[N], const char16_t* token) {
  for (const OperatorToken& entry : table)
    if (SameText(entry.text, token)) return &entry;
  return nullptr;
}

}  // namespace

EErrorCode QVTCompiler::RecognizeOperator(OperatorRecord* record, const char16_t* token, uint8_t operandPosition) {
  EWideString lowered(token != nullptr ? token : u"");
  char16_t* units = lowered.GetBuffer();
  const char16_t* text = units != nullptr ? units : u"";
  for (uint32_t i = 0; i < lowered.GetLength(); ++i)
    if (units[i] >= u'A' && units[i] <= u'Z') units[i] = char16_t(units[i] + (u'a' - u'A'));

  if (operandPosition == 0) {
    if (const OperatorToken* binary = FindToken(kBinaryOperators, text)) {
      record->kind = operatorBinary;
      record->binaryCode = binary->code;
      record->unaryCode = binary->code == qvtOperatorAdd       ? qvtUnaryPlus
                          : binary->code == qvtOperatorSubtract ? qvtUnaryMinus
                                                                : kNoUnaryCode;
      return ErrSuccess;
    }
    const bool equals = SameText(text, u"=");
    if (equals || SameText(text, u":=")) {
      if (equals) {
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
  if (const OperatorToken* unary = FindToken(kUnaryOperators, text)) {
    record->kind = operatorUnary;
    record->unaryCode = unary->code;
    return ErrSuccess;
  }
  if (const OperatorToken* comparison = FindToken(kComparisons, text)) {
    record->kind = operatorComparison;
    record->comparisonCode = comparison->code;
    return ErrSuccess;
  }
  if (SameText(text, u".")) {
    record->kind = operatorMemberAccess;
    return ErrSuccess;
  }
  if (SameText(text, u"[")) {
    record->kind = operatorElementAccess;
    return ErrSuccess;
  }
  return reinterpret_cast<EErrorCode>(kUndefinedOperatorText);
}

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
    case operatorComparison: return 4;
    case operatorAssignment: return 1;
    case operatorBinary:
      switch (record.binaryCode) {
        case qvtOperatorMultiply:
        case qvtOperatorDivide:
        case qvtOperatorRemainder: return 10;
        case qvtOperatorAdd:
        case qvtOperatorSubtract: return 9;
        case qvtOperatorBitAnd: return 7;
        case qvtOperatorBitOr: return 6;
        case qvtOperatorBitXor: return 5;
        case qvtOperatorLogicalAnd: return 3;
        case qvtOperatorLogicalOr: return 2;
        default: return 0;
      }
    default: return 0;
  }
}

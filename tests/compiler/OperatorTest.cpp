/*
 * Checks how the compiler turns an operator token into a record of kind and codes, and how tightly
 * the operator in that record binds. A token is passed to RecognizeOperator with a position flag,
 * 0 after an operand and 1 where an operand is still awaited. The filled record then goes to
 * GetOperatorPrecedence, so the level depends on the kind and code just written. Records start out
 * holding a marker value, which shows the fields a call left alone. A compiler subclass captures
 * warnings and picks the answer to them, since "=" is accepted as an assignment only if its
 * warning is let through.
 */
#include <gtest/gtest.h>

#include <string>

#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"

namespace {

constexpr char kUndefinedOperator[] = "定義されていない演算子が指定されました。";
constexpr char kEqualsWarning[] = "代入演算子に = が使用されています。:= を用いてください。（推奨）";

// Records warnings and answers them with a chosen value.
class WarningCompiler : public QVTCompiler {
 public:
  // The base runs first and its answer is dropped, so the test alone decides whether compiling
  // goes on. warningCount is not touched here. A null file is stored as an empty text, because a
  // std::string cannot be assigned a null pointer.
  EErrorCode OnWarning(const char* message, const char* file, int32_t lineNumber) override {
    QVTCompiler::OnWarning(message, file, lineNumber);
    lastWarning = message;
    lastFile = file != nullptr ? file : "";
    lastLine = lineNumber;
    return answer;
  }
  EErrorCode answer = ErrSuccess;
  std::string lastWarning;
  std::string lastFile;
  int32_t lastLine = 0;
};

// Gives each test a fresh compiler, made after the base fixture is set up and deleted before it is
// torn down, so warnings and counts never carry over.
class OperatorTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    compiler = new WarningCompiler;
  }
  void TearDown() override {
    delete compiler;
    ScriptRuntimeTest::TearDown();
  }
  WarningCompiler* compiler = nullptr;
};

// Must differ from the codes the table expects, which run from -1 to 9; otherwise a field written
// with that code would pass for one left alone.
constexpr int32_t kUntouched = 77;

struct OperatorCase {
  const char16_t* token;
  uint8_t operandPosition;
  // For a binary operator, unary holds the code of the same token's unary form, or 4 when it has
  // none: "-" gives 1, "*" gives 4. For an assignment, binary is the operation to apply first, so
  // "+=" gives 0 like "+", and plain ":=" gives -1.
  int32_t kind, binary, unary, comparison;  // kUntouched: the field keeps what the record held
  int32_t precedence;
};

// Every operator token in both positions, with the fields its kind writes and its level.
const OperatorCase kOperatorCases[] = {
    {u"+", 0, operatorBinary, 0, 0, kUntouched, 9},
    {u"-", 0, operatorBinary, 1, 1, kUntouched, 9},
    {u"*", 0, operatorBinary, 2, 4, kUntouched, 10},
    {u"/", 0, operatorBinary, 3, 4, kUntouched, 10},
    {u"mod", 0, operatorBinary, 4, 4, kUntouched, 10},
    {u"MoD", 0, operatorBinary, 4, 4, kUntouched, 10},
    {u"%", 0, operatorBinary, 4, 4, kUntouched, 10},
    {u"and", 0, operatorBinary, 5, 4, kUntouched, 7},
    {u"AND", 0, operatorBinary, 5, 4, kUntouched, 7},
    {u"&", 0, operatorBinary, 5, 4, kUntouched, 7},
    {u"or", 0, operatorBinary, 6, 4, kUntouched, 6},
    {u"|", 0, operatorBinary, 6, 4, kUntouched, 6},
    {u"xor", 0, operatorBinary, 7, 4, kUntouched, 5},
    {u"^", 0, operatorBinary, 7, 4, kUntouched, 5},
    {u"land", 0, operatorBinary, 8, 4, kUntouched, 3},
    {u"&&", 0, operatorBinary, 8, 4, kUntouched, 3},
    {u"lor", 0, operatorBinary, 9, 4, kUntouched, 2},
    {u"||", 0, operatorBinary, 9, 4, kUntouched, 2},
    {u":=", 0, operatorAssignment, -1, kUntouched, kUntouched, 1},
    {u"+=", 0, operatorAssignment, 0, kUntouched, kUntouched, 1},
    {u"-=", 0, operatorAssignment, 1, kUntouched, kUntouched, 1},
    {u"*=", 0, operatorAssignment, 2, kUntouched, kUntouched, 1},
    {u"/=", 0, operatorAssignment, 3, kUntouched, kUntouched, 1},
    {u"%=", 0, operatorAssignment, 4, kUntouched, kUntouched, 1},
    {u"&=", 0, operatorAssignment, 5, kUntouched, kUntouched, 1},
    {u"|=", 0, operatorAssignment, 6, kUntouched, kUntouched, 1},
    {u"^=", 0, operatorAssignment, 7, kUntouched, kUntouched, 1},
    {u"+", 1, operatorUnary, kUntouched, 0, kUntouched, 11},
    {u"-", 1, operatorUnary, kUntouched, 1, kUntouched, 11},
    {u"not", 1, operatorUnary, kUntouched, 2, kUntouched, 8},
    {u"Not", 0, operatorUnary, kUntouched, 2, kUntouched, 8},
    {u"~", 0, operatorUnary, kUntouched, 2, kUntouched, 8},
    {u"lnot", 1, operatorUnary, kUntouched, 3, kUntouched, 8},
    {u"!", 0, operatorUnary, kUntouched, 3, kUntouched, 8},
    {u"!=", 0, operatorComparison, kUntouched, kUntouched, 0, 4},
    {u"==", 1, operatorComparison, kUntouched, kUntouched, 1, 4},
    {u"<", 0, operatorComparison, kUntouched, kUntouched, 2, 4},
    {u"<=", 0, operatorComparison, kUntouched, kUntouched, 3, 4},
    {u">", 1, operatorComparison, kUntouched, kUntouched, 4, 4},
    {u">=", 0, operatorComparison, kUntouched, kUntouched, 5, 4},
    {u".", 0, operatorMemberAccess, kUntouched, kUntouched, kUntouched, 12},
    {u"[", 1, operatorElementAccess, kUntouched, kUntouched, kUntouched, 12},
};

TEST_F(OperatorTest, RecognisesEveryOperatorWithItsCodesAndLevel) {
  for (const OperatorCase& c : kOperatorCases) {
    OperatorRecord record{kUntouched, kUntouched, kUntouched, kUntouched};
    // An assertion rather than an expectation: after a refusal the record still holds markers, and
    // the checks below would only add noise.
    ASSERT_EQ(compiler->RecognizeOperator(&record, c.token, c.operandPosition), ErrSuccess)
        << std::string(EString(c.token).GetBuffer()) << " at " << int(c.operandPosition);
    EXPECT_EQ(record.kind, c.kind) << EString(c.token).GetBuffer();
    EXPECT_EQ(record.binaryCode, c.binary) << EString(c.token).GetBuffer();
    EXPECT_EQ(record.unaryCode, c.unary) << EString(c.token).GetBuffer();
    EXPECT_EQ(record.comparisonCode, c.comparison) << EString(c.token).GetBuffer();
    EXPECT_EQ(GetOperatorPrecedence(record), c.precedence) << EString(c.token).GetBuffer();
  }
  // No row uses "=", the one token here whose acceptance brings a warning.
  EXPECT_EQ(compiler->warningCount, 0);
}

// Words are matched whole, so "modulo" and "lnotx" are refused despite starting with an operator.
// "=" where an operand is awaited is refused before any warning is raised, which the final count
// of 0 shows.
TEST_F(OperatorTest, RefusesTokensThatAreNoOperatorInTheirPosition) {
  // Binary and assignment forms exist only after an operand; a punctuation run is one token.
  const struct {
    const char16_t* token;
    uint8_t operandPosition;
  } refused[] = {{u"*", 1}, {u"mod", 1}, {u":=", 1}, {u"=", 1}, {u"+=", 1}, {u"==-", 0},
                 {u"", 0},  {u"a", 0},   {u"<>", 0}, {u"=>", 0}, {u"(", 0}, {u"lnotx", 1}, {u"modulo", 0}};
  for (const auto& c : refused) {
    OperatorRecord record{kUntouched, kUntouched, kUntouched, kUntouched};
    const EErrorCode result = compiler->RecognizeOperator(&record, c.token, c.operandPosition);
    EXPECT_STREQ(GetErrorMessage(result), kUndefinedOperator) << EString(c.token).GetBuffer();
    EXPECT_EQ(record.kind, kUntouched);
  }
  EXPECT_EQ(compiler->warningCount, 0);
}

TEST_F(OperatorTest, EqualsAssignsAfterAWarningThatCanRefuseIt) {
  compiler->sourceName = "main.qvs";
  compiler->line = 12;
  OperatorRecord record{kUntouched, kUntouched, kUntouched, kUntouched};
  ASSERT_EQ(compiler->RecognizeOperator(&record, u"=", 0), ErrSuccess);
  EXPECT_EQ(record.kind, operatorAssignment);
  EXPECT_EQ(record.binaryCode, -1);
  EXPECT_EQ(compiler->warningCount, 1);
  EXPECT_EQ(compiler->lastWarning, kEqualsWarning);
  EXPECT_EQ(compiler->lastFile, "main.qvs");
  EXPECT_EQ(compiler->lastLine, 12);

  // The warning's answer becomes the call's result, and the record stays unwritten because it is
  // filled only once the warning is accepted. The refused warning still counts, making 2.
  compiler->answer = ErrAborted;
  OperatorRecord refused{kUntouched, kUntouched, kUntouched, kUntouched};
  EXPECT_EQ(compiler->RecognizeOperator(&refused, u"=", 0), ErrAborted);
  EXPECT_EQ(refused.kind, kUntouched);
  EXPECT_EQ(compiler->warningCount, 2);
}

TEST(OperatorPrecedence, UnaryLevelsAndOrderOfTheBitOperators) {
  const int32_t unaryLevels[] = {11, 11, 8, 8};
  for (int32_t code = 0; code < 4; ++code) EXPECT_EQ(GetUnaryOperatorPrecedence(code), unaryLevels[code]);
  // Unary codes run from 0 to 3; others give level 0, including the 4 carried by binary operators
  // without a unary form.
  EXPECT_EQ(GetUnaryOperatorPrecedence(4), 0);
  EXPECT_EQ(GetUnaryOperatorPrecedence(-1), 0);

  // The kind selects which code sets the level, so the 4 and the 0 here are mere filler.
  auto binary = [](int32_t code) { return GetOperatorPrecedence(OperatorRecord{operatorBinary, code, 4, 0}); };
  // and binds tighter than or, which binds tighter than xor; comparisons sit between xor and land.
  EXPECT_GT(binary(qvtOperatorBitAnd), binary(qvtOperatorBitOr));
  EXPECT_GT(binary(qvtOperatorBitOr), binary(qvtOperatorBitXor));
  // Comparison code 2 is "<", at level 4, between xor at 5 and land at 3.
  EXPECT_GT(binary(qvtOperatorBitXor), GetOperatorPrecedence(OperatorRecord{operatorComparison, 0, 0, 2}));
  EXPECT_GT(GetOperatorPrecedence(OperatorRecord{operatorComparison, 0, 0, 2}), binary(qvtOperatorLogicalAnd));
  // Binary codes end at 9, so 10 has no level; the next line shows the same for an unknown kind.
  EXPECT_EQ(binary(10), 0);
  EXPECT_EQ(GetOperatorPrecedence(OperatorRecord{9, 0, 0, 0}), 0);
}

}  // namespace

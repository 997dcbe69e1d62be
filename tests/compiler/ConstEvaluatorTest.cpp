/*
 * Checks the evaluator of constant expressions through two routes: directly on a compiler object,
 * and through the String member Calculate on a machine context. In the first route each row of
 * text goes into a source stream, the compiler evaluates it, and the resulting object is turned
 * into a short text that is compared with the expected one; failures become the error message
 * after "!". The rows of a test share one compiler, so a constant changed by one row would show in
 * later ones. The second route needs the compiler services registered beforehand and reports
 * failures through its result object.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../script/ScriptTestSupport.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/CompilerServices.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ValueTypes.h"

namespace {

// Success becomes the empty text, so a table row can write "" for "no error" and be compared in
// the same way as a failing row.
std::string Message(EErrorCode result) { return result == ErrSuccess ? std::string() : GetErrorMessage(result); }

// Each UTF-16 unit is cut to one char, which keeps ASCII intact but not Japanese text; Calculate's
// messages therefore go through EString instead.
std::string Narrow(const std::u16string& units) { return std::string(units.begin(), units.end()); }

// A short text of a value: I:7, R:2.5, S:text, A{...}, Ref, null.
std::string Describe(QVTObject* object) {
  // The null test has to come before the switch, which reads the type from the object's header.
  if (object == nullptr) return "null";
  switch (object->header.type) {
    case qvtObjectInteger: return "I:" + std::to_string(static_cast<QVTInteger*>(object)->value);
    case qvtObjectReal: {
      char buffer[32];
      // %g drops trailing zeros, so 2.0 is described as "R:2" while 2.5 stays "R:2.5".
      std::snprintf(buffer, sizeof buffer, "R:%g", static_cast<QVTReal*>(object)->value);
      return buffer;
    }
    case qvtObjectString: return "S:" + Narrow(Units(static_cast<QVTString*>(object)->text));
    case qvtObjectArray: {
      std::string out = "A{";
      auto* array = static_cast<QVTArray*>(object);
      // The end of the array is found by the first null element, not by a length, and nested
      // arrays are described by recursion: {1, {3}} gives A{I:1,A{I:3}}.
      for (int32_t i = 0; array->GetElement(i) != nullptr; ++i) out += (i != 0 ? "," : "") + Describe(array->GetElement(i));
      return out + "}";
    }
    // A Reference is not followed, so tests of assignments see "Ref" here and read the changed
    // value through ConstantX.
    case qvtObjectReference: return "Ref";
    default: return "other";
  }
}

class EvaluatorCompiler : public QVTCompiler {
 public:
  // The text is copied into a string, so it can be checked after the evaluation has returned. A
  // later warning replaces it.
  EErrorCode OnWarning(const char* message, const char*, int32_t) override {
    ++warningCount;
    lastWarning = message;
    return ErrSuccess;
  }
  std::string lastWarning;
};

// Gives every test a new compiler that knows two constants, x = 5 and list = {4, 'w'}; changes to
// x made by one test do not reach the next.
class ConstEvaluatorTest : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    compiler = new EvaluatorCompiler;
    compiler->Initialize(&target, "const.qvs");
    compiler->SetConstant(u"x", new QVTInteger(5));
    auto* list = new QVTArray;
    // The order of the two calls fixes the indexes the tests rely on: list[0] is 4 and list[1] is
    // 'w'.
    list->Operate(nullptr, 0, new QVTInteger(4));
    list->Operate(nullptr, 0, new QVTString(u"w"));
    compiler->SetConstant(u"list", list);
  }
  void TearDown() override {
    // The compiler was initialized with the address of target, so it is deleted here, while that
    // member still exists.
    delete compiler;
    ScriptRuntimeTest::TearDown();
  }

  // The value's description, or the error's message after "!".
  std::string Evaluate(const char16_t* text, uint8_t constantOnly = 1, const char16_t* terminators = nullptr) {
    QVTSourceStream stream(text);
    // Starts as a non-null address that must not be dereferenced. The null check on the error path
    // passes only if the evaluator itself cleared the pointer.
    QVTObject* result = reinterpret_cast<QVTObject*>(1);
    const EErrorCode error = compiler->EvaluateConstExpression(&result, &stream, 0, terminators, constantOnly);
    // Stored before the error check, so the stopping place is available for failed evaluations
    // too.
    position = stream.GetPosition();
    if (error != ErrSuccess) {
      EXPECT_EQ(result, nullptr);
      return "!" + Message(error);
    }
    // The result belongs to this helper after a success, and it must be described before it is
    // deleted.
    std::string out = Describe(result);
    delete result;
    return out;
  }
  // The cast is unchecked: x must still be defined and still be an Integer, which holds even after
  // x *= 0.5 in the assignment test.
  int32_t ConstantX() { return static_cast<QVTInteger*>(compiler->LookupConstant(u"x"))->value; }

  QVTExecutionImage target;
  EvaluatorCompiler* compiler = nullptr;
  uint32_t position = 0;
};

// Several rows pin down precedence and truth values. "not 1 + 1" is -3 because the complement is
// taken of the sum 2, and "1 | 2 ^ 3" is 0 because it is computed as (1 | 2) ^ 3. Comparisons give
// -1 for true and 0 for false, Integer(2.7) rounds to 3, and 0FFFFFFFFH fills all 32 bits and so
// reads as -1. In "@compile('x * ' + '2')" the argument is evaluated first, and its text "x * 2"
// is then evaluated to 10.
TEST_F(ConstEvaluatorTest, ComputesLiteralsOperatorsConstructionsAndMembers) {
  const struct {
    const char16_t* text;
    const char* value;
  } cases[] = {
      {u"10", "I:10"},
      {u"1.5", "R:1.5"},
      {u"2.0", "R:2"},
      {u"0FFH", "I:255"},
      {u"0FFFFFFFFH", "I:-1"},
      {u"-7", "I:-7"},
      {u"1 + 2.5", "R:3.5"},
      {u"1 + 2 * 3", "I:7"},
      {u"(1 + 2) * 3", "I:9"},
      {u"10 - 4 - 3", "I:3"},
      {u"- 2 * 3", "I:-6"},
      {u"not 0", "I:-1"},
      {u"!1", "I:0"},
      {u"not 1 + 1", "I:-3"},
      {u"1 | 2 ^ 3", "I:0"},
      {u"3 < 4", "I:-1"},
      {u"3 >= 4", "I:0"},
      {u"'a' == 'a' && 2 > 1", "I:-1"},
      {u"\"ab\" + 'c\\n'", "S:abc\n"},
      {u"{}", "A{}"},
      {u"{1, 'two', {3}}", "A{I:1,S:two,A{I:3}}"},
      {u"Integer", "I:0"},
      {u"Real", "R:0"},
      {u"string", "S:"},
      {u"Array", "A{}"},
      {u"Integer(2.7)", "I:3"},
      {u"Real(2)", "R:2"},
      {u"String(12)", "S:12"},
      {u"x + 1", "I:6"},
      {u"x", "I:5"},
      {u"list", "A{I:4,S:w}"},
      {u"list[1]", "S:w"},
      {u"{5, {6, 7}}[1][0]", "I:6"},
      {u"list.GetLength()", "I:2"},
      {u"'abc'.GetLength() * 2", "I:6"},
      {u"'abcdef'.Middle(1, 2)", "S:bc"},
      {u"@compile('x * ' + '2')", "I:10"},
      {u"@COMPILE('  ')", "I:0"},
      {u"@isdefined('x')", "I:2"},
      {u"@isdefined('@macromode')", "I:1"},
      {u"@isdefined('Integer')", "I:3"},
      {u"@isdefined('g')", "I:5"},
      {u"@isdefined('d')", "I:6"},
      {u"@isdefined('ext')", "I:5"},
      {u"@isdefined('local')", "I:4"},
      {u"@isdefined('nothing')", "I:0"},
  };
  // Prepares the names for the @isdefined rows, whose number tells where a name was found: g and
  // ext give 5, d gives 6, local gives 4, and an unknown name gives 0.
  compiler->moduleImage.globalDeclarations.AddVariable(u"g", new QVTInteger(0));
  compiler->moduleImage.dataSpace.AddVariable(u"d", new QVTInteger(0));
  compiler->externNames.AddString(new QVTWideString(u"ext"));
  // The local name can be added only once a function block is open, because it goes into the
  // record returned here.
  BlockRecord* function = compiler->OpenBlock(qvtBlockFunction);
  function->localNames.AddString(new QVTWideString(u"local"));
  // Names and prototypes are separate lists, so the one local gets an entry in both.
  function->localPrototypes.Add(new QVTInteger(0));
  for (const auto& c : cases) EXPECT_EQ(Evaluate(c.text), c.value) << Narrow(c.text);
  // No row may have altered x, although many of them read it.
  EXPECT_EQ(ConstantX(), 5);
}

// Passing 0 as the last argument permits assignments, and the result is then a Reference. The
// default of 1 refuses them and leaves x as it was.
TEST_F(ConstEvaluatorTest, AssignmentsChangeTheNamedConstantOnlyWhenAllowed) {
  // A binary operator works on a copy of the named value.
  EXPECT_EQ(Evaluate(u"x + 1", 0), "I:6");
  EXPECT_EQ(ConstantX(), 5);
  EXPECT_EQ(Evaluate(u"x := x + 1", 0), "Ref");
  EXPECT_EQ(ConstantX(), 6);
  EXPECT_EQ(Evaluate(u"x += 4", 0), "Ref");
  EXPECT_EQ(ConstantX(), 10);
  EXPECT_EQ(Evaluate(u"x *= 0.5", 0), "Ref");  // the Real product goes back into the Integer
  EXPECT_EQ(ConstantX(), 5);
  EXPECT_EQ(Evaluate(u"x := 3"), "!不正な演算子です。");
  // A single = is taken as an assignment: it is refused like := here, and the warning about its
  // spelling is still given.
  EXPECT_EQ(Evaluate(u"x = 3"), "!不正な演算子です。");
  EXPECT_EQ(compiler->lastWarning, "代入演算子に = が使用されています。:= を用いてください。（推奨）");
  EXPECT_EQ(ConstantX(), 5);
  // Constant-only results never are References: the named value comes as a copy.
  EXPECT_EQ(Evaluate(u"x"), "I:5");
  EXPECT_EQ(Evaluate(u"(x)"), "I:5");
}

// The position shows that the stopping token is left unread: in "1 + 2, 3" the comma is at index
// 5, and in "4 ]" the blank is skipped and the bracket is at index 2.
TEST_F(ConstEvaluatorTest, TerminatorsAndLevelsStopBeforeTheirToken) {
  EXPECT_EQ(Evaluate(u"1 + 2, 3", 1, u","), "I:3");
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(Evaluate(u"4 ]", 1, u"]"), "I:4");
  EXPECT_EQ(position, 2u);
  QVTSourceStream stream(u"2 * 3 + 4");
  QVTObject* result = nullptr;
  // At level 9 the product is computed but the + is not taken, so the value is 6 and the stream
  // stays at index 6, in front of the +.
  ASSERT_EQ(compiler->EvaluateConstExpression(&result, &stream, 9, nullptr, 1), ErrSuccess);
  EXPECT_EQ(Describe(result), "I:6");
  EXPECT_EQ(stream.GetPosition(), 6u);
  delete result;
}

// Messages repeat a macro's name as it was spelled, as in @compile and @IsDefined, and an error
// inside a nested text, such as @compile('1 +'), is passed out unchanged.
TEST_F(ConstEvaluatorTest, BadExpressionsGiveTheirMessages) {
  const struct {
    const char16_t* text;
    const char* message;
  } cases[] = {
      {u"", "定数式の解析中に行末に到達しました。"},
      {u"1 +", "定数式の解析中に行末に到達しました。"},
      {u"'abc", "文字列がクォーテーションで閉じられていません。"},
      {u"(1", "'(' に対応する ')' が見つかりません。"},
      {u"{1, 2", "'{' に対応する '}' が見つかりません。"},
      {u"{1, nothing}", "定数式の中で使用できないシンボル 'nothing' があります。"},
      {u"Integer(1", "'(' に対応する ')' が見つかりませんでした。"},
      {u"Hash()", "定数式で使用できない型のオブジェクトを構築しようとしています。"},
      {u"Reference", "定数式で使用できない型のオブジェクトを構築しようとしています。"},
      {u"nothing", "定数式の中で使用できないシンボル 'nothing' があります。"},
      {u"1 2", "演算子が指定されていません。"},
      {u"1 not 2", "不正な演算子です。"},
      {u"x := 1", "不正な演算子です。"},
      {u"list.GetLength", "メンバ関数の引数が指定されていません。"},
      {u"list.GetLength(", "定数式の解析中に行末に到達しました。"},
      {u"list.GetLength(1", "メンバ関数の引数が ')' で閉じられていません。"},
      {u"'abc'.Middle(1 2)", "演算子が指定されていません。"},
      {u"list[2]", "配列の指標が範囲を超えています。"},
      {u"@compile 1", "@compile マクロ関数に引数がありません。"},
      {u"@IsDefined('x'", "@IsDefined マクロ関数の引数が ')' 括弧で閉じられていません。"},
      {u"@isdefined(1)", "@isdefined マクロ関数の引数が文字列型でありません。"},
      {u"@compile('1 +')", "定数式の解析中に行末に到達しました。"},
  };
  for (const auto& c : cases) EXPECT_EQ(Evaluate(c.text), std::string("!") + c.message) << Narrow(c.text);
  // Errors of the objects' own operations come as they are.
  QVTReal real(1.5);
  QVTInteger* two = new QVTInteger(2);
  // The expected text is taken from the Real object itself, so this check does not depend on its
  // wording. The operand stays with the test after the refusal and is deleted below.
  const char* refusal = real.Operate(nullptr, qvtOperatorRemainder, two);
  // Must stop the test on null, since the pointer is appended to a string further down.
  ASSERT_NE(refusal, nullptr);
  delete two;
  EXPECT_EQ(Evaluate(u"1.5 mod 2"), std::string("!") + refusal);
  EXPECT_EQ(ConstantX(), 5);
}

// With 100000 open brackets the depth bound has to be reached before the end of the text is
// noticed; unbounded recursion could exhaust the stack. Parentheses and braces are both tried.
TEST_F(ConstEvaluatorTest, NestingIsBounded) {
  const std::u16string deep(100000, u'(');
  EXPECT_EQ(Evaluate(deep.c_str()), "!式の入れ子が深すぎます。");
  const std::u16string braces(100000, u'{');
  EXPECT_EQ(Evaluate(braces.c_str()), "!式の入れ子が深すぎます。");
}

// Commas inside quotes or inner parentheses do not cut, and blanks around an argument are dropped.
// When the closing parenthesis is missing, the arguments cut so far are kept, and "(a," yields one
// argument, not an empty second.
TEST_F(ConstEvaluatorTest, MacroArgumentsAreCutAtTopLevelCommas) {
  const struct {
    const char16_t* text;
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {u"()", {}, ""},
      {u"(a)", {"a"}, ""},
      {u"(a + 1, 'x, y', f(1, 2))", {"a + 1", "'x, y'", "f(1, 2)"}, ""},
      {u"a", {}, "マクロ引数が指定されていません。"},
      {u"(a, b", {"a", "b"}, "マクロ引数が丸括弧で閉じられていません。"},
      {u"(a,", {"a"}, "マクロ引数が丸括弧で閉じられていません。"},
  };
  for (const auto& c : cases) {
    QVTSourceStream stream(c.text);
    EWideStringArray arguments;
    // A non-fatal check, so the arguments are compared for failing rows as well.
    EXPECT_EQ(Message(compiler->ParseMacroArguments(&arguments, &stream)), c.message) << Narrow(c.text);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < arguments.GetSize(); ++i) got.push_back(Narrow(Units(*arguments.GetAt(i))));
    EXPECT_EQ(got, c.arguments) << Narrow(c.text);
  }
}

// String's Calculate: the evaluator's value, or an unbound Reference with the message in the String.
class Calculate : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    RegisterCompilerServices();
  }
  void TearDown() override {
    // Both hooks are cleared before the base fixture is torn down, so neither stays set after the
    // test.
    SetConstantCalculator(nullptr);
    SetSourceStreamFactory(nullptr);
    ScriptRuntimeTest::TearDown();
  }
  // The result's description, and the error String's text after "|" when one is passed.
  std::string Run(const char16_t* text, bool withMessage) {
    QVTContext machine;
    auto* self = new QVTString(text);
    QVTElementArray arguments;
    // The String is both the receiver of the call and the first entry of the argument list.
    arguments.Add(self);
    QVTString* message = nullptr;
    if (withMessage) {
      // The old text makes an overwrite visible: after a success the row expects nothing behind
      // the "|", so "old" must have been emptied.
      message = new QVTString(u"old");
      arguments.Add(machine.NewReferenceTo(message));
    }
    int32_t index = -1;
    EXPECT_EQ(self->GetMemberFunctionIndex(&machine, &index, u"Calculate"), nullptr);
    const char* error = self->CallMemberFunction(&machine, index, &arguments);
    // A bad expression is not an error of the call; it appears in the result instead. The
    // conditional keeps a null pointer from being streamed.
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error : "");
    QVTObject* result = machine.PopObject();
    std::string out = Describe(result);
    if (result != nullptr && result->header.type == qvtObjectReference) {
      // On failure the Reference must be unbound, meaning that it resolves to null.
      EXPECT_EQ(ResolveReference(result), nullptr);
    }
    delete result;
    if (message != nullptr) {
      const EString narrow(message->text.GetBuffer(), int32_t(message->text.GetLength()));
      // GetBuffer may give null, and a std::string must not be built from a null pointer.
      out += "|" + std::string(narrow.GetBuffer() != nullptr ? narrow.GetBuffer() : "");
      delete message;
    }
    return out;
  }
};

// In "a := 1" the unknown name is reported before the assignment is considered, whereas "1 := 2"
// fails on the operator. No g is declared in this fixture, so the last row is 3 + 0.
TEST_F(Calculate, EvaluatesTheTextAsAConstantExpression) {
  const struct {
    const char16_t* text;
    bool withMessage;
    const char* result;
  } cases[] = {
      {u"1+2", true, "I:3|"},
      {u"1+2", false, "I:3"},
      {u"(2.5 + 1) * 2", true, "R:7|"},
      {u"'ab' + \"cd\"", true, "S:abcd|"},
      {u"{1, 2}.GetLength() > 1", true, "I:-1|"},
      {u"Integer(\"42\") + @compile('8')", true, "I:50|"},
      {u"(1", true, "Ref|'(' に対応する ')' が見つかりません。"},
      {u"(1", false, "Ref"},
      {u"a := 1", true, "Ref|定数式の中で使用できないシンボル 'a' があります。"},
      {u"1 := 2", true, "Ref|不正な演算子です。"},
      {u"Hash", true, "Ref|定数式で使用できない型のオブジェクトを構築しようとしています。"},
      {u"", true, "Ref|定数式の解析中に行末に到達しました。"},
      {u"@isdefined('Integer') + @isdefined('g')", true, "I:3|"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.text, c.withMessage), c.result) << Narrow(c.text);
}

}  // namespace

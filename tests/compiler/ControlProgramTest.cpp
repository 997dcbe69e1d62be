// Programs of every control form compiled, linked and run on the machine to a known result: If
// chains, loops left by Break and Continue from nested blocks, For in each form, exceptions thrown
// across calls and caught, Goto out of a Try, and code that macros write.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "CompiledProgramTest.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"

namespace {

using ControlProgramTest = CompiledProgramTest;

// The first two branches each declare their own k, so the same name must be usable again in a
// sibling block. The one-line If then adjusts the result: 10 is not above 15 and becomes 9, 20
// becomes 21 and 30 becomes 31.
TEST_F(ControlProgramTest, IfChainsPickOneBranch) {
  // Build is expected to return an empty error text. The fatal check keeps the calls below from
  // running a program that was not built.
  ASSERT_EQ(Build(u"Function pick(Integer n)\n"
                  u"  Integer r := 0\n"
                  u"  If (n == 1)\n    Integer k := 10\n    r := k\n"
                  u"  ElseIf n == 2\n    Integer k := 20\n    r := k\n"
                  u"  Else\n    r := 30\n  EndIf\n"
                  u"  If (r > 15) Then r += 1 Else r -= 1\n"
                  u"  Return r\nEndFunc\n"),
            "");
  const int32_t cases[][2] = {{1, 9}, {2, 21}, {3, 31}};
  for (const auto& c : cases) EXPECT_EQ(Run(u"pick", {c[0]}), c[1]) << c[0];
}

// The Break sits in an If block with a local of its own, inside the inner loop, so it leaves two
// nested blocks at once, while Continue skips the rest of the outer body before j is declared.
TEST_F(ControlProgramTest, LoopsLeftByBreakAndContinueFromNestedBlocks) {
  ASSERT_EQ(Build(u"Function evens()\n"
                  u"  Integer total := 0\n  Integer i := 0\n"
                  u"  While i < 10\n"
                  u"    i += 1\n"
                  u"    Continue If i % 2 == 1\n"
                  u"    Integer j := 0\n"
                  u"    While 1\n"
                  u"      j += 1\n"
                  u"      If (j > i)\n        Integer unused := 0\n        Break\n      EndIf\n"
                  u"      total += 1\n"
                  u"    EndWhile\n"
                  u"  EndWhile\n"
                  u"  Return total\nEndFunc\n"
                  u"Function count(Integer n)\n"
                  u"  Integer i := 0\n"
                  u"  Repeat\n    Integer step := 1\n    i += step\n    Break If i == 100\n  Until i >= n\n"
                  u"  Return i\nEndFunc\n"),
            "");
  // Odd i are skipped, and for an even i the inner loop adds 1 for each j from 1 to i before j = i
  // + 1 breaks it; i = 2 therefore adds 2.
  EXPECT_EQ(Run(u"evens"), 2 + 4 + 6 + 8 + 10);
  EXPECT_EQ(Run(u"count", {5}), 5);
  // Until would stop this loop at 1000, so 100 shows that the Break ended it. With 5 above, the
  // Until condition ends it first.
  EXPECT_EQ(Run(u"count", {1000}), 100);
}

// Each function covers one way to write the loop header: counting up, counting down with Step,
// walking an array, walking it from a start index, no header, While, and Until with By.
TEST_F(ControlProgramTest, ForLoopsInEachForm) {
  ASSERT_EQ(Build(u"Function upTo(Integer n)\n"
                  u"  Integer s := 0\n  For i := 1 To n\n    s += i\n  Next\n  Return s\nEndFunc\n"
                  u"Function down()\n"
                  u"  Integer s := 0\n  For i := 10 To 0 Step -2\n    s += i\n  Next\n  Return s\nEndFunc\n"
                  u"Function elements()\n"
                  u"  Array a := {1, 20, 300}\n  Integer s := 0\n"
                  u"  For x | a[k]\n    s += x\n  Next\n  Return s\nEndFunc\n"
                  u"Function fromOne()\n"
                  u"  Array a := {1, 20, 300}\n  Integer s := 0\n"
                  u"  For x | a[k] From 1\n    s += x\n  Next\n  Return s\nEndFunc\n"
                  u"Function endless()\n"
                  u"  Integer n := 0\n  For\n    n += 1\n    Break If n == 7\n  Next\n  Return n\nEndFunc\n"
                  u"Function skipping()\n"
                  u"  Integer s := 0\n"
                  u"  For i := 0 While i < 10\n    Continue If i % 3 == 0\n    Integer v := i\n    s += v\n  Next\n"
                  u"  Return s\nEndFunc\n"
                  u"Function doubling()\n"
                  u"  Integer last := 0\n  For i := 1 Until i > 100 By i *= 2\n    last := i\n  Next\n"
                  u"  Return last\nEndFunc\n"
                  u"Function nested()\n"
                  u"  Integer s := 0\n"
                  u"  For i := 1 To 3\n    For j := 1 To 3\n      Break If j > i\n      s += 1\n    Next\n  Next\n"
                  u"  Return s\nEndFunc\n"),
            "");
  EXPECT_EQ(Run(u"upTo", {10}), 55);
  // The bound is tested before the first pass, so a loop from 1 to 0 runs no pass at all.
  EXPECT_EQ(Run(u"upTo", {0}), 0);
  // The upper or lower bound itself belongs to the range: the pass with i = 0 is made, though it
  // adds nothing to the sum.
  EXPECT_EQ(Run(u"down"), 10 + 8 + 6 + 4 + 2 + 0);
  EXPECT_EQ(Run(u"elements"), 321);
  // From 1 starts at the second element, as indexes count from 0, which leaves 20 + 300.
  EXPECT_EQ(Run(u"fromOne"), 320);
  EXPECT_EQ(Run(u"endless"), 7);
  // Continue must still advance i. At i = 0 the condition already holds, so a Continue that
  // skipped the step would repeat that pass for ever.
  EXPECT_EQ(Run(u"skipping"), 1 + 2 + 4 + 5 + 7 + 8);
  // The By expression replaces the usual step: i runs through 1, 2, 4 and so on to 64, and 128
  // ends the loop before last is set again.
  EXPECT_EQ(Run(u"doubling"), 64);
  // Break leaves the inner loop alone, so the passes for i = 1, 2 and 3 add 1, 2 and 3.
  EXPECT_EQ(Run(u"nested"), 1 + 2 + 3);
}

// The exception passes through middle, which has a local and an unfinished addition at that time,
// before guarded catches it. A handler may name fewer parameters than were thrown: most of these
// take the code and ignore the text.
TEST_F(ControlProgramTest, ExceptionsThrownAcrossCallsAreCaught) {
  ASSERT_EQ(Build(u"Function thrower(Integer n)\n"
                  u"  If (n > 0)\n    Throw (n, \"bad\")\n  EndIf\n  Return 0\nEndFunc\n"
                  u"Function middle(Integer n)\n  Integer local := 5\n  Return thrower(n) + local\nEndFunc\n"
                  u"Function guarded(Integer n)\n"
                  u"  Integer r := -1\n"
                  u"  Try\n    r := middle(n)\n"
                  u"  Catch (Integer code, String text)\n"
                  u"    If (text == \"bad\")\n      r := code * 100\n    EndIf\n"
                  u"  EndTry\n"
                  u"  Return r\nEndFunc\n"
                  u"Function nestedTry(Integer n)\n"
                  u"  Integer r := 0\n"
                  u"  Try\n"
                  u"    Try\n      thrower(n)\n    Catch (Integer code)\n      r += code\n      thrower(code + 1)\n    EndTry\n"
                  u"  Catch (Integer code)\n    r += code * 10\n  EndTry\n"
                  u"  Return r\nEndFunc\n"
                  u"Function inLoop()\n"
                  u"  Integer caught := 0\n"
                  u"  For i := 1 To 4\n    Try\n      thrower(i % 2)\n    Catch (Integer code)\n      caught += 1\n"
                  u"      Continue\n    EndTry\n  Next\n"
                  u"  Return caught\nEndFunc\n"
                  u"Function leave()\n"
                  u"  Integer r := 0\n"
                  u"  While 1\n    Try\n      r := 4\n      Break\n    Catch ()\n    EndTry\n  EndWhile\n"
                  u"  Try\n    thrower(3)\n  Catch (Integer code)\n    r += code\n  EndTry\n"
                  u"  Return r\nEndFunc\n"),
            "");
  // Nothing is thrown, so thrower's 0 plus middle's local 5 comes back and the handler is skipped.
  EXPECT_EQ(Run(u"guarded", {0}), 5);
  // The assignment from middle never completes. The handler computes 7 * 100, and does so only
  // when the text arrived as "bad".
  EXPECT_EQ(Run(u"guarded", {7}), 700);
  // The inner handler adds 2 and then throws 3 itself. That second exception must go to the outer
  // handler, not back to the inner one, which adds 3 * 10.
  EXPECT_EQ(Run(u"nestedTry", {2}), 2 + 30);
  // i % 2 is 1 for i = 1 and i = 3, so two passes throw, and Continue inside the handler has to go
  // on with the next i.
  EXPECT_EQ(Run(u"inLoop"), 2);
  // A Break out of a Try leaves its scope: a later exception finds the right handler.
  EXPECT_EQ(Run(u"leave"), 7);
}

// The jump skips both the rest of the first Try and its handler. The later exception then has to
// reach the second handler: 1 + 6 gives 7, while r would have been set to 50 if the first one had
// run.
TEST_F(ControlProgramTest, GotoOutOfATry) {
  ASSERT_EQ(Build(u"Function thrower(Integer n)\n  Throw (n)\nEndFunc\n"
                  u"Function jump()\n"
                  u"  Integer r := 0\n"
                  u"  Try\n    r := 1\n    Goto Out\n  Catch (Integer code)\n    r := 50\n  EndTry\n"
                  u"Label Out\n"
                  u"  Try\n    thrower(6)\n  Catch (Integer code)\n    r += code\n  EndTry\n"
                  u"  Return r\nEndFunc\n"),
            "");
  EXPECT_EQ(Run(u"jump"), 7);
}

// Calls the machine directly, because here the returned error text is the expected outcome and not
// a failure of the test.
TEST_F(ControlProgramTest, UncaughtExceptionsEndTheCall) {
  ASSERT_EQ(Build(u"Function thrower()\n  Throw (1)\nEndFunc\n"), "");
  const uint32_t* address = target->GetFunctionAddress(u"thrower");
  // The address is dereferenced in the call below, so a missing function must end the test here.
  ASSERT_NE(address, nullptr);
  EPtrArray none;
  EXPECT_NE(machine->Call(*address, &none), nullptr);
}

// Twice compiles the rest of its line two times, and Square hands back a value that can stand in
// an expression. The @For loop runs while compiling and writes three statements, n += 100, n +=
// 200 and n += 300; @If likewise chooses which statement is compiled.
TEST_F(ControlProgramTest, CodeWrittenByMacrosRuns) {
  ASSERT_EQ(Build(u"@Macro Twice \" twice (%x)\"\n"
                  u"@Compile @arg[0]\n@Compile @arg[0]\n"
                  u"@EndMacro\n"
                  u"@Macro Square(x)\n@ExitMacro x * x\n@EndMacro\n"
                  u"@Let @macromode := 1\n"
                  u"Function f()\n"
                  u"  Integer n := Square(3)\n"
                  u"  twice n += 1\n"
                  u"@For as k := 1 to 3\n"
                  u"  @Compile \"n += \" + String(k * 100)\n"
                  u"@Next\n"
                  u"@If Square(2) == 4\n"
                  u"  n += 1000\n"
                  u"@Else\n"
                  u"  n += 5000\n"
                  u"@EndIf\n"
                  u"  Return n\nEndFunc\n"),
            "");
  // Square(3) gives 9, the doubled n += 1 gives 2, the written statements give 600, and the branch
  // for Square(2) == 4 gives 1000, in all 1611.
  EXPECT_EQ(Run(u"f"), 9 + 2 + 600 + 1000);
}

// A text that compiles itself, directly or through a macro, stops at a bound instead of the stack.
TEST_F(ControlProgramTest, SelfCompilingTextsStop) {
  // In the first text the constant s contains the very statement that compiles s. In the second,
  // the macro's body compiles a line that calls the macro again.
  const char16_t* sources[] = {
      u"Constant s = \"@Compile s\"\n@Compile s\n",
      u"@Macro Again()\n@Compile \"@Let Again()\"\n@EndMacro\n@Let Again()\n",
  };
  for (const char16_t* source : sources) {
    const std::string errors = Build(source);
    // Searches for the message instead of comparing the whole text, as the errors may hold more
    // than this sentence.
    EXPECT_TRUE(errors.find("入れ子が深すぎます。") != std::string::npos) << errors;
    // The loop builds twice within one test, so the image of the first pass is released and the
    // pointer cleared before the next Build.
    delete target;
    target = nullptr;
  }
}

// Bytes of the statements with the real expression compiler: operands are immediates, so each
// sequence can be written out in full.
class Bytes {
 public:
  // Keeps the low eight bits of each value and returns the object itself, so a row can be written
  // as one chain of calls.
  Bytes& B(std::initializer_list<int32_t> values) {
    for (int32_t v : values) bytes.push_back(uint8_t(v));
    return *this;
  }
  // Writes four bytes, lowest first. The conversion to unsigned makes the shifts of negative
  // offsets well defined: -13 becomes F3 FF FF FF.
  Bytes& I(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  // The length in front counts UTF-16 units, not bytes, and each unit follows with its low byte
  // first; "x" takes 4 + 2 = 6 bytes.
  Bytes& S(const std::u16string& text) {
    I(int32_t(text.size()));
    for (char16_t u : text) B({u & 0xFF, u >> 8});
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// Any change to an instruction's length also changes the offsets in these rows, so both have to be
// updated together.
TEST_F(ControlProgramTest, StatementsWriteTheirBytes) {
  // Offsets count from the end of their own four bytes. The Repeat row is 7 + 6 = 13 bytes long
  // and ends in -13, which leads back to its start; in the While row 13 + 23 = 36 gives the final
  // -36 in the same way.
  const struct {
    const char16_t* source;
    Bytes code;
  } cases[] = {
      {u"Throw (1, \"x\")", Bytes().B({2, 0, 4}).I(1).B({2, 0, 6}).S(u"x").B({8, 0}).I(2).S(u"@CATCH").B({9, 3})},
      {u"Throw ()", Bytes().B({8, 0}).I(0).S(u"@CATCH").B({9, 3})},
      {u"If (1) Then 2", Bytes().B({2, 0, 4}).I(1).B({7, 0}).I(8).B({2, 0, 4}).I(2).B({1})},
      {u"Repeat\nUntil 0", Bytes().B({2, 0, 4}).I(0).B({7, 0}).I(-13)},
      {u"While 1\nBreak If 0\nEndWhile",
       Bytes().B({2, 0, 4}).I(1).B({7, 0}).I(23).B({2, 0, 4}).I(0).B({7, 0}).I(5).B({6}).I(5).B({6}).I(-36)},
      {u"Try\nCatch (Integer code, String text)\nEndTry",
       Bytes().B({4}).S(u"@TRY").I(-1).B({0}).I(5).B({6}).I(48).B({4}).S(u"@CATCH").I(2).B({4}).S(u"code").B({6}).S(u"text")
           .B({5, 5})},
      // Inside the handler its parameters are read by name.
      {u"Try\nCatch (Integer code)\ncode\nEndTry",
       Bytes().B({4}).S(u"@TRY").I(-1).B({0}).I(5).B({6}).I(51).B({4}).S(u"@CATCH").I(1).B({4}).S(u"code")
           .B({2, 1, 6}).S(u"code").B({1}).B({5, 5})},
  };
  for (const auto& c : cases) {
    // Every row gets its own image and compiler, so no names or code carry over; the image is
    // declared first and thus outlives the compiler that points to it.
    QVTExecutionImage image;
    StoppingCompiler compiler;
    compiler.Initialize(&image, "prog.qvs");
    // Taken after Initialize, so that anything emitted before the statement is left out of the
    // comparison.
    const uint32_t start = compiler.moduleImage.GetEmitPosition();
    QVTSourceStream stream(c.source);
    compiler.CompileSource(&stream, "prog.qvs");
    EXPECT_EQ(compiler.errors, "");
    const uint32_t end = compiler.moduleImage.GetEmitPosition();
    const uint8_t* code = compiler.moduleImage.codeStream.GetBufferAt(start, end - start);
    std::vector<uint8_t> written;
    // With a null buffer the vector stays empty, and the comparison below reports the mismatch
    // instead of reading through the pointer.
    if (code != nullptr) written.assign(code, code + (end - start));
    EXPECT_EQ(written, c.code.bytes) << std::string(EString(c.source).GetBuffer());
  }
}

}  // namespace

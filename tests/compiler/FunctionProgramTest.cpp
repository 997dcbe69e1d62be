// Whole programs of functions, structures, scopes and jumps compiled, linked and run on the machine,
// and a compiled image through the image file unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../script/ImageTestSupport.h"
#include "CompiledProgramTest.h"
#include "base/ErrorCode.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"

namespace {

using FunctionProgramTest = CompiledProgramTest;

// Covers calls that depend on parameters and locals belonging to one activation: in fact, n must
// still hold its value after the inner call returns.
TEST_F(FunctionProgramTest, RecursionAndTypedParameters) {
  ASSERT_EQ(Build(u"Function fact(Integer n)\n"
                  u"  If (n <= 1)\n    Return 1\n  EndIf\n"
                  u"  Return n * fact(n - 1)\n"
                  u"EndFunc\n"
                  u"Function join(String a, String b)\n"
                  u"  String mid := \"-\"\n"
                  u"  Return a + mid + b\n"
                  u"EndFunc\n"
                  u"Function scale(Real r, Integer n)\n"
                  u"  Real k := 2.0\n"
                  u"  Return r * n * k\n"
                  u"EndFunc\n"
                  u"Function tail(Integer n, Integer acc)\n"
                  u"  If (n == 0)\n    Return acc\n  EndIf\n"
                  u"  Return LEAVE tail(n - 1, acc + n)\n"
                  u"EndFunc\n"
                  u"Function sumTo(Integer n)\n  Return tail(n, 0)\nEndFunc\n"),
            "");
  // 6 * 5 * 4 * 3 * 2 * 1 = 720; the recursion ends at n <= 1.
  ASSERT_EQ(Call(u"fact", {new QVTInteger(6)}), "");
  EXPECT_EQ(IntegerResult(), 720);
  ASSERT_EQ(Call(u"join", {new QVTString(u"a"), new QVTString(u"b")}), "");
  // The null and type checks come first because the cast below is unchecked.
  ASSERT_NE(machine->finalResult, nullptr);
  ASSERT_EQ(machine->finalResult->header.type, qvtObjectString);
  EXPECT_EQ(Units(static_cast<QVTString*>(machine->finalResult)->text), u"a-b");
  ASSERT_EQ(Call(u"scale", {new QVTReal(0.25), new QVTInteger(3)}), "");
  ASSERT_NE(machine->finalResult, nullptr);
  ASSERT_EQ(machine->finalResult->header.type, qvtObjectReal);
  // 0.25 * 3 * 2.0 = 1.5 has an exact binary form in every step, so the doubles can be compared
  // with ==. It also shows an Integer parameter multiplied into a Real.
  EXPECT_EQ(static_cast<QVTReal*>(machine->finalResult)->value, 1.5);
  // tail carries the running sum in acc and returns it when n reaches 0, so 100 + 99 + ... + 1 =
  // 5050 arrives through a hundred nested requests.
  ASSERT_EQ(Call(u"sumTo", {new QVTInteger(100)}), "");
  EXPECT_EQ(IntegerResult(), 5050);
}

// v goes 4, 7, 8. If the parameter were a copy, main would return 4.
TEST_F(FunctionProgramTest, AReferenceParameterWritesTheCallersVariable) {
  ASSERT_EQ(Build(u"Function bump(Reference r, Integer by)\n  r := r + by\nEndFunc\n"
                  u"Function main()\n  Integer v := 4\n  bump(v, 3)\n  bump(v, 1)\n  Return v\nEndFunc\n"),
            "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(IntegerResult(), 8);
}

// x comes from the base and y from Point itself. grow raises y from 2 to 3, so scaled gives (10 +
// 3) * 3 = 39; 36 would mean that the member function changed a copy of p.
TEST_F(FunctionProgramTest, StructuresWithABaseAndMemberFunctions) {
  ASSERT_EQ(Build(u"Structure Base\n  Integer x := 10\nEndStruct\n"
                  u"Structure Point : Base\n  Integer y := 2\n  String name := \"p\"\nEndStruct\n"
                  u"Function Point::scaled(Integer k)\n  Return (this.x + this.y) * k\nEndFunc\n"
                  u"Function Point::grow()\n  this.y := this.y + 1\nEndFunc\n"
                  u"Function main()\n  Point p\n  p.grow()\n  Return p.scaled(3)\nEndFunc\n"),
            "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(IntegerResult(), 39);
}

// Goto Top jumps backwards out of two open scopes, each with its own local, and Goto Done jumps
// forward to a label not yet seen. The locals step and inner have to be dropped on each round,
// while total and n must survive.
TEST_F(FunctionProgramTest, GotoAcrossScopesAndAPublicEntry) {
  ASSERT_EQ(Build(u"Function sum(Integer n)\n"
                  u"  Integer total\n"
                  u"Label Public Top\n"
                  u"  If (n > 0)\n"
                  u"    Integer step := n\n"
                  u"    Begin\n      Integer inner := step\n      total := total + inner\n"
                  u"      n := n - 1\n      Goto Top\n    End\n"
                  u"  EndIf\n"
                  u"  Goto Done\n"
                  u"Label Done\n"
                  u"  Return total\n"
                  u"EndFunc\n"),
            "");
  // 4 + 3 + 2 + 1 = 10, with one backward jump per addend.
  ASSERT_EQ(Call(u"sum", {new QVTInteger(4)}), "");
  EXPECT_EQ(IntegerResult(), 10);
  // The entry rebuilds the parameters and the locals before the first label.
  ASSERT_EQ(Call(u"Top@sum", {new QVTInteger(3)}), "");
  EXPECT_EQ(IntegerResult(), 6);
}

// The source mixes a global, a data table, a base-less structure, a typed parameter and a public
// label, so that the image holds several kinds of records when it is written.
TEST_F(FunctionProgramTest, ACompiledImageGoesThroughTheImageFileUnchanged) {
  ASSERT_EQ(Build(u"Integer g := 3\nData tab\n:= 1\nk := \"v\"\nEndData\n"
                  u"Structure S\n  Integer m := 1\nEndStruct\n"
                  u"Function f(S s)\n  Return s.m + g\nEndFunc\n"
                  u"Function main()\n  S s\nLabel Public A\n  Return f(s)\nEndFunc\n"),
            "");
  // The bytes are taken before anything is called, so they describe the image as compiled and
  // linked.
  const std::vector<uint8_t> written = WriteImageBytes(target);
  ASSERT_FALSE(written.empty());
  QVTExecutionImage copy;
  // A return of 0 means the image was read; otherwise the link message is printed.
  ASSERT_EQ(ReadImageBytes(&copy, written), 0) << copy.GetLinkMessage();
  // Writing the copy again and comparing bytes covers the whole file at once, without a comparison
  // for each table.
  EXPECT_EQ(WriteImageBytes(&copy), written);
  // s.m + g = 1 + 3 = 4.
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(IntegerResult(), 4);
}

}  // namespace

// A member or element of a local goes back to the caller as a copy: the frame it lived in is gone.
TEST_F(FunctionProgramTest, MembersAndElementsOfLocalsOutliveTheirFrame) {
  ASSERT_EQ(Build(u"Structure Counter\n  Integer count := 0\nEndStruct\n"
                  u"Function member()\n  Counter c\n  c.count := 7\n  Return c.count\nEndFunc\n"
                  u"Function element()\n  Array a\n  a[0] := 4\n  a[1] := 5\n  Return a[1]\nEndFunc\n"
                  u"Function nested()\n  Array a\n  Counter c\n  c.count := 9\n  a[0] := c\n"
                  u"  Return a[0].count\nEndFunc\n"
                  u"Function thrower()\n  Counter c\n  c.count := 3\n  Throw (c.count)\nEndFunc\n"
                  u"Function caught()\n  Try\n    thrower()\n  Catch (Integer n)\n    Return n * 10\n"
                  u"  EndTry\n  Return 0\nEndFunc\n"),
            "");
  // The name is repeated as a narrow string so that a failure can print it. For caught, 3 * 10 =
  // 30 comes from the Catch block; 0 would mean that nothing was caught.
  const struct {
    const char16_t* function;
    int32_t result;
    const char* name;
  } cases[] = {{u"member", 7, "member"}, {u"element", 5, "element"}, {u"nested", 9, "nested"},
               {u"caught", 30, "caught"}};
  for (const auto& c : cases) {
    ASSERT_EQ(Call(c.function), "") << c.name;
    EXPECT_EQ(IntegerResult(), c.result) << c.name;
  }
}

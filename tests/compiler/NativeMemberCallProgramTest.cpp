// Member calls of native objects made again and again from the same call site: objects of other
// classes at the same site, Array lengths that change between calls, failures of the first and of
// later calls, method names registered anew and code rewritten under the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CompiledProgramTest.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/MethodNames.h"
#include "script/machine/String.h"

namespace {

class NativeMemberCallProgramTest : public CompiledProgramTest {
 protected:
  // A call that is to fail; the machine's stack emptied after it (an uncaught failure leaves the
  // frames it was in), its remembered call sites kept.
  std::string Failing(const char16_t* name) {
    std::string error = Call(name);
    machine->Reset(false);
    return error;
  }
};

const char16_t kLengths[] =
    u"Structure S\n  Integer n := 7\nEndStruct\n"
    u"Function S::GetLength()\n  Return this.n\nEndFunc\n"
    u"Function len(Reference v)\n  Return v.GetLength()\nEndFunc\n"
    u"Function run()\n"
    u"  Array a\n  String s := \"abcd\"\n  Hash h\n  h[\"x\"] := 1\n  S t\n"
    u"  Integer sum := 0\n"
    u"  For i := 1 To 3\n"
    u"    a += i\n"
    u"    sum += len(a) + len(s) * 10 + len(h) * 100 + len(t) * 1000 + len(a) * 10000\n"
    u"  Next\n"
    u"  Return sum\n"
    u"EndFunc\n"
    u"Function direct()\n"
    u"  Array a\n  Integer sum := 0\n"
    u"  For i := 1 To 4\n    sum += a.GetLength() * 10\n    a += i\n    sum += a.GetLength()\n  Next\n"
    u"  Return sum\n"
    u"EndFunc\n"
    u"Function single()\n  Array a\n  a += 5\n  Return a.GetLength()\nEndFunc\n"
    u"Function bad(Reference v)\n  Return v.GetLength(1)\nEndFunc\n"
    u"Function badArray()\n  Array a\n  Return bad(a)\nEndFunc\n"
    u"Function badInteger()\n  Integer k := 3\n  Return bad(k)\nEndFunc\n"
    u"Function unbound()\n  Reference r\n  Return len(r)\nEndFunc\n"
    u"Function upper()\n  String s := \"ab\"\n  s.MakeUpper()\n  Return s\nEndFunc\n";

TEST_F(NativeMemberCallProgramTest, OneSiteOverObjectsOfEveryKind) {
  ASSERT_EQ(Build(kLengths), "");
  // Array lengths 1, 2, 3 at both calls of each round; String 4, Hash 1, the structure's own 7.
  const int32_t round = 4 * 10 + 1 * 100 + 7 * 1000;
  EXPECT_EQ(Run(u"run"), (1 + 2 + 3) * 10001 + 3 * round);
  EXPECT_EQ(Run(u"run"), (1 + 2 + 3) * 10001 + 3 * round);
  // Before and after each append: 0+1, 1+2, 2+3, 3+4, the first of each pair times 10.
  EXPECT_EQ(Run(u"direct"), (0 + 1 + 2 + 3) * 10 + (1 + 2 + 3 + 4));
}

TEST_F(NativeMemberCallProgramTest, FailuresAreTheSameOnEveryCall) {
  ASSERT_EQ(Build(kLengths), "");
  const struct {
    const char16_t* function;
    const char* error;
  } kCases[] = {
      {u"badArray", "Array::GetLength の呼び出し\n関数の引数の数が一致しません。"},
      {u"badInteger", "Integer::GetLength 関数が見つかりません。"},
      {u"badArray", "Array::GetLength の呼び出し\n関数の引数の数が一致しません。"},
      {u"unbound", "<unknow>::GetLength 関数が見つかりません。"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) EXPECT_EQ(Failing(c.function), c.error) << round;
    // The site that failed still calls what it finds.
    EXPECT_EQ(Run(u"run"), (1 + 2 + 3) * 10001 + 3 * (4 * 10 + 1 * 100 + 7 * 1000)) << round;
  }
}

TEST_F(NativeMemberCallProgramTest, MethodNamesRegisteredAnew) {
  ASSERT_EQ(Build(kLengths), "");
  EXPECT_EQ(Run(u"direct"), 70);
  EXPECT_EQ(Run(u"single"), 1);
  // The first two names trade places: the name GetLength now reaches IsEmpty's handler, which wants
  // an index argument.
  static const char16_t* const kSwapped[] = {u"IsEmpty", u"GetLength", u"Find",   u"Swap",
                                             u"Insert",  u"Remove",    u"Detach", u"Merge", nullptr};
  ASSERT_TRUE(RegisterMethodNames(kMethodSlotArray, &g_ArrayMethodNameTable, kSwapped));
  // Twice: the second call finds the site as the first left it.
  std::string first = Failing(u"single");
  std::string second = Failing(u"single");
  ASSERT_TRUE(RegisterMethodNames(kMethodSlotArray, &g_ArrayMethodNameTable, g_ArrayMethodNames));
  EXPECT_EQ(first, "Array::GetLength の呼び出し\n関数の引数の数が一致しません。");
  EXPECT_EQ(second, first);
  EXPECT_EQ(Run(u"direct"), 70);
  EXPECT_EQ(Run(u"single"), 1);
}

TEST_F(NativeMemberCallProgramTest, NameRewrittenInTheCode) {
  ASSERT_EQ(Build(kLengths), "");
  EXPECT_EQ(Run(u"direct"), 70);
  // The constant-string operands naming GetLength in the code, turned to name MakeUpper.
  int32_t getLength = -1, makeUpper = -1;
  auto is = [](const QVTString* s, const char16_t* text) {
    const QVTWideString& t = s->text;
    return t.GetBuffer() != nullptr && std::u16string(t.GetBuffer(), t.GetLength()) == text;
  };
  for (uint32_t i = 0; i < target->constantStrings.GetSize(); ++i) {
    QVTString* s = target->constantStrings.GetAt(i);
    if (s == nullptr) continue;
    if (is(s, u"GetLength")) getLength = int32_t(i);
    if (is(s, u"MakeUpper")) makeUpper = int32_t(i);
  }
  ASSERT_GE(getLength, 0);
  ASSERT_GE(makeUpper, 0);
  auto retarget = [&](int32_t from, int32_t to) {
    uint32_t changed = 0;
    const uint8_t mark[4] = {0x00, 0x00, 0x00, 0x80};
    uint8_t index[4];
    std::memcpy(index, &from, 4);
    for (uint32_t at = 0; at + 8 <= target->codeSize; ++at) {
      if (std::memcmp(target->code + at, mark, 4) == 0 && std::memcmp(target->code + at + 4, index, 4) == 0) {
        std::memcpy(target->code + at + 4, &to, 4);
        ++changed;
      }
    }
    target->NoteCodeChange();
    return changed;
  };
  ASSERT_GT(retarget(getLength, makeUpper), 0u);
  EXPECT_EQ(Failing(u"direct"), "Array::MakeUpper 関数が見つかりません。");
  ASSERT_GT(retarget(makeUpper, getLength), 0u);
  EXPECT_EQ(Run(u"direct"), 70);
}

}  // namespace

// Calls on the general path made through what their sites remember: recursion, plain calls from
// functions with and without a "this", member calls, String and Reference parameters and native
// methods' results give what the machine gives with its fast paths off, and a site whose name or
// function changed under it follows the change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CompiledProgramTest.h"
#include "script/machine/Opcodes.h"
#include "script/machine/String.h"

namespace {

using CallPathProgramTest = CompiledProgramTest;

// The outcome of run(argument) on a fresh machine: fast paths on with the translations off (the
// general path's calls through their sites), or everything off.
std::string Outcome(const char16_t* source, int32_t argument, bool fast) {
  QVTContext machine;
  machine.fastPaths = fast;
  machine.translatedCalls = false;
  return RunOutcome(&machine, source, argument, true);
}

struct CallCase {
  const char* what;
  const char16_t* source;
  int32_t argument;
  const char* result;  // the dump of run's result
};

const CallCase kCallCases[] = {
    {"recursion",
     u"Function fib(Integer n)\n  If (n < 2)\n    Return n\n  EndIf\n  Return fib(n - 1) + fib(n - 2)\nEndFunc\n"
     u"Function run(Integer n)\n  Return fib(n)\nEndFunc\n",
     15, "610"},
    // A member function's plain call of a name it has as a member goes to the member; one it lacks
    // goes to the plain function; a plain function whose parameter is named this looks there first.
    {"calls beside this",
     u"Structure S\n  Integer v := 3\nEndStruct\n"
     u"Function S::get()\n  Return this.v\nEndFunc\n"
     u"Function get()\n  Return 100\nEndFunc\n"
     u"Function twice(Integer x)\n  Return x * 2\nEndFunc\n"
     u"Function S::sum()\n  Return get() + twice(this.v)\nEndFunc\n"
     u"Function viaThis(Reference this)\n  Return get()\nEndFunc\n"
     u"Function run(Integer n)\n  S s\n  Integer t := 0\n  For i := 1 To n\n"
     u"    t += s.sum() + get() + viaThis(s) + twice(i)\n  Next\n  Return t\nEndFunc\n",
     4, "468"},
    // String parameters copy their arguments; Reference parameters change the caller's variables;
    // native methods' results are taken again and again.
    {"String and Reference parameters",
     u"Function grow(Reference r, String s)\n  s += \"!\"\n  r += s.GetLength()\n  Return s.GetLength()\nEndFunc\n"
     u"Function swap(Reference a, Reference b)\n  Integer t := a\n  a := b\n  b := t\nEndFunc\n"
     u"Function run(Integer n)\n  String word := \"abc\"\n  Integer total := 0\n  Integer other := 7\n"
     u"  Real x := 0.25\n  For i := 1 To n\n    total += grow(total, word) + word.GetLength() + Integer(x.Sqrt() * 4.0)\n"
     u"    swap(total, other)\n  Next\n  Return total * 1000 + other + word.GetLength()\nEndFunc\n",
     5, "33042"},
    // A call made as a tail call, and a Reference returned from a callee's local.
    {"tail calls and returned locals",
     u"Function down(Integer n, Integer acc)\n  If (n == 0)\n    Return acc\n  EndIf\n"
     u"  Return Leave down(n - 1, acc + n)\nEndFunc\n"
     u"Function local(Integer n)\n  Integer v := n * 3\n  Reference r := v\n  Return r\nEndFunc\n"
     u"Function run(Integer n)\n  Return down(n, 0) + local(n)\nEndFunc\n",
     10, "85"},
};

TEST_F(CallPathProgramTest, CallsThroughTheirSitesGiveThePlainResults) {
  for (const CallCase& c : kCallCases) {
    const std::string plain = Outcome(c.source, c.argument, false);
    EXPECT_EQ(plain.substr(0, plain.find(" | ")), std::string(" => ") + c.result) << c.what;
    EXPECT_EQ(Outcome(c.source, c.argument, true), plain) << c.what;
  }
}

// The constant holding the text, or null.
QVTString* ConstantNamed(QVTExecutionImage* image, const char16_t* text) {
  for (uint32_t i = 0; i < image->constantStrings.GetSize(); ++i) {
    QVTString* s = image->constantStrings.GetAt(i);
    if (s != nullptr && s->text.GetBuffer() != nullptr && s->text.Compare(text) == 0) return s;
  }
  return nullptr;
}

TEST_F(CallPathProgramTest, ASiteFollowsItsConstantName) {
  ASSERT_EQ(Build(u"Function one()\n  Return 1\nEndFunc\n"
                  u"Function two()\n  Return 2\nEndFunc\n"
                  u"Function run(Integer n)\n  Integer s := 0\n  For i := 1 To n\n    s += one()\n  Next\n"
                  u"  Return s\nEndFunc\n"),
            "");
  machine->translatedCalls = false;
  EXPECT_EQ(Run(u"run", {3}), 3);
  // The image's constant rewritten under the remembered site: the site finds the new name's function.
  QVTString* name = ConstantNamed(target, u"one");
  ASSERT_NE(name, nullptr);
  name->text = QVTWideString(u"two");
  EXPECT_EQ(Run(u"run", {3}), 6);
  // A name no function has fails as an unknown name does, with that name.
  name->text = QVTWideString(u"three");
  EXPECT_EQ(Call(u"run", {new QVTInteger(3)}), "関数 'three' が見つかりません。");
  // The failed run's frames go before the next.
  machine->Reset(false);
  // The name cut short by a zero unit is the name up to it.
  const char16_t units[] = {u't', u'w', u'o', 0, u'x'};
  name->text = QVTWideString();
  name->text.ReserveBuffer(5);
  for (uint32_t i = 0; i < 5; ++i) name->text.GetBuffer()[i] = units[i];
  name->text.SetLength(5);
  EXPECT_EQ(Run(u"run", {3}), 6);
  // The index of the call's name beyond the constants: the empty name, which nothing has.
  name->text = QVTWideString(u"one");
  EXPECT_EQ(Run(u"run", {2}), 2);
  const uint32_t count = target->constantStrings.GetSize();
  for (uint32_t at = 0; at + 13 <= target->codeSize; ++at) {
    uint8_t* code = target->code;
    uint32_t mark, index;
    std::memcpy(&mark, code + at + 6, 4);
    std::memcpy(&index, code + at + 10, 4);
    if (code[at] == opCallInstruction && mark == kConstantStringMark && index < count &&
        target->constantStrings.GetAt(index) == name) {
      const uint32_t wild = count + 5;
      std::memcpy(code + at + 10, &wild, 4);
    }
  }
  target->NoteCodeChange();
  EXPECT_EQ(Call(u"run", {new QVTInteger(2)}), "関数 '' が見つかりません。");
}

}  // namespace

// Member access through "this" and member calls made again from the same places while what they
// reach changes: objects of one type with different members, a type with a base, "this" bound anew
// by a nested call, and member names that are also the Reference's own method names.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "CompiledProgramTest.h"
#include "script/machine/Context.h"
#include "script/machine/MethodNames.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/machine/Integer.h"
#include "script/machine/ValueTypes.h"

namespace {

using MemberAccessProgramTest = CompiledProgramTest;

// The machine's final result as text; a failure when it is no String.
std::string TextResult(QVTContext* machine) {
  QVTObject* r = machine->finalResult;
  if (r == nullptr || r->header.type != qvtObjectString) {
    ADD_FAILURE() << "not a String";
    return "?";
  }
  const auto& text = GetStringValueText(r);
  std::string out;
  for (uint32_t i = 0; i < text.GetLength(); ++i) out += char(text.GetBuffer()[i]);
  return out;
}

// A structure of type T made here with the given members; a null value makes an empty member.
QVTStructure* MakeT(std::initializer_list<std::pair<const char16_t*, QVTObject*>> members) {
  auto* t = new QVTStructure(u"T");
  for (const auto& [tag, value] : members) {
    uint32_t n = 0;
    while (tag[n] != 0) ++n;
    t->InsertMember(tag, n, value);
  }
  return t;
}

TEST_F(MemberAccessProgramTest, ObjectsOfOneTypeWithDifferentMembers) {
  const char16_t* source =
      u"Structure T\n  Integer b := 0\nEndStruct\n"
      u"Function T::getB()\n  Return this.b\nEndFunc\n"
      u"Function probe(Reference t)\n  Integer sum := 0\n"
      u"  For i := 1 To 2\n    sum += t.getB()\n  Next\n"
      u"  Return sum\nEndFunc\n";
  ASSERT_EQ(Build(source), "");
  struct Case {
    const char* what;
    QVTStructure* object;
    int32_t sum;  // -1: the member is missing or empty, an error
  } cases[] = {
      {"b alone", MakeT({{u"b", new QVTInteger(10)}}), 20},
      // "aa" sorts first: b lies at another position.
      {"a member before b", MakeT({{u"aa", new QVTInteger(5)}, {u"b", new QVTInteger(20)}}), 40},
      {"b alone again", MakeT({{u"b", new QVTInteger(3)}}), 6},
      {"b after others", MakeT({{u"a", new QVTInteger(1)}, {u"ab", new QVTInteger(2)}, {u"b", new QVTInteger(7)}}), 14},
      {"b empty", MakeT({{u"aa", new QVTInteger(5)}, {u"b", nullptr}}), -1},
      {"b once more", MakeT({{u"b", new QVTInteger(11)}}), 22},
      {"no b", MakeT({{u"bb", new QVTInteger(5)}}), -1},
      {"b and bb", MakeT({{u"b", new QVTInteger(4)}, {u"bb", new QVTInteger(5)}}), 8},
      {"no members", MakeT({}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EPtrArray list;
    list.Add(c.object);
    const char* error = machine->Call(*target->GetFunctionAddress(u"probe"), &list);
    if (c.sum < 0) {
      ASSERT_NE(error, nullptr);
      EXPECT_NE(std::string(error).find("未定義のメンバ変数を参照しています。"), std::string::npos) << error;
      // The failed run leaves its frames behind: the next case starts on a fresh machine.
      machine->Reset(true);
      delete machine;
      machine = nullptr;
      delete c.object;
      ASSERT_EQ(Build(source), "");
      continue;
    } else {
      ASSERT_EQ(error, nullptr) << error;
      EXPECT_EQ(IntegerResult(), c.sum);
    }
    delete c.object;
  }
}

TEST_F(MemberAccessProgramTest, MembersOfTheBasePart) {
  ASSERT_EQ(Build(u"Structure Base\n  Integer x := 7\nEndStruct\n"
                  u"Structure Derived : Base\n  Integer y := 3\nEndStruct\n"
                  u"Function Base::getX()\n  Return this.x\nEndFunc\n"
                  u"Function Derived::both()\n  Return this.x * 100 + this.y\nEndFunc\n"
                  u"Function Derived::viaBase()\n  Return getX() * 10\nEndFunc\n"
                  u"Function run()\n"
                  u"  Base b\n  Derived d\n  Integer sum := 0\n"
                  u"  For i := 1 To 2\n"
                  u"    sum += b.getX() + d.getX() * 10 + d.both() * 100 + d.viaBase() * 100000\n"
                  u"  Next\n"
                  u"  Return sum\n"
                  u"EndFunc\n"),
            "");
  EXPECT_EQ(Run(u"run"), 2 * (7 + 70 + 70300 + 7000000));
}

TEST_F(MemberAccessProgramTest, ThisBoundAnewByNestedCalls) {
  ASSERT_EQ(Build(u"Structure T\n  Integer a := 0\nEndStruct\n"
                  u"Function T::set(Integer v)\n  this.a := v\nEndFunc\n"
                  u"Function T::inner()\n  Return this.a\nEndFunc\n"
                  u"Function T::outer(Reference other, Integer depth)\n"
                  u"  Integer r := this.a * 1000\n"
                  u"  If (depth > 0)\n    r += other.outer(this, depth - 1) * 10\n  EndIf\n"
                  u"  r += other.inner() * 100 + this.a\n"
                  u"  Return r\n"
                  u"EndFunc\n"
                  u"Function run()\n"
                  u"  T t1\n  T t2\n  t1.set(1)\n  t2.set(2)\n"
                  u"  Return t1.outer(t2, 2) + t2.outer(t1, 0) * 1000000\n"
                  u"EndFunc\n"),
            "");
  // depth 0 on t1 (other t2): 1000 + 200 + 1 = 1201; on t2 (other t1): 2000 + 100 + 2 = 2102.
  // depth 1 on t2: 2000 + 12010 + 102 = 14112; depth 2 on t1: 1000 + 141120 + 201 = 142321.
  EXPECT_EQ(Run(u"run"), 142321 + 2102 * 1000000);
}

TEST_F(MemberAccessProgramTest, OneCallSiteOverTypesWithNamesOfOneLength) {
  // The full names differ only at one unit each: in the first four, in a later group of four, in
  // the units after the last whole group.
  ASSERT_EQ(Build(u"Structure AbcdEfgh1\n  Integer v := 1\nEndStruct\n"
                  u"Structure AbcdEfgh2\n  Integer v := 2\nEndStruct\n"
                  u"Structure AbcdXfgh1\n  Integer v := 3\nEndStruct\n"
                  u"Structure XbcdEfgh1\n  Integer v := 4\nEndStruct\n"
                  u"Function AbcdEfgh1::f()\n  Return this.v\nEndFunc\n"
                  u"Function AbcdEfgh2::f()\n  Return this.v * 10\nEndFunc\n"
                  u"Function AbcdXfgh1::f()\n  Return this.v * 100\nEndFunc\n"
                  u"Function XbcdEfgh1::f()\n  Return this.v * 1000\nEndFunc\n"
                  u"Function probe(Reference t)\n  Return t.f()\nEndFunc\n"
                  u"Function run()\n"
                  u"  AbcdEfgh1 a\n  AbcdEfgh2 b\n  AbcdXfgh1 c\n  XbcdEfgh1 d\n  Integer sum := 0\n"
                  u"  For i := 1 To 2\n"
                  u"    sum += probe(a) + probe(b) + probe(c) + probe(d) + probe(a)\n"
                  u"  Next\n"
                  u"  Return sum\n"
                  u"EndFunc\n"),
            "");
  EXPECT_EQ(Run(u"run"), 2 * (1 + 20 + 300 + 4000 + 1));
}

const char16_t kReferenceNames[] =
    u"Structure T\n  Integer a := 4\nEndStruct\n"
    u"Function T::GetType()\n  Return \"mine\"\nEndFunc\n"
    u"Function T::same(Reference r)\n  Return 42\nEndFunc\n"
    u"Function T::inside()\n  Return GetType()\nEndFunc\n"
    u"Function outside()\n  T t\n  String s := \"\"\n"
    u"  For i := 1 To 2\n    s += t.GetType() + \"/\" + t.inside() + \";\"\n  Next\n"
    u"  Return s\nEndFunc\n"
    u"Function same()\n  T t\n  Integer sum := 0\n"
    u"  For i := 1 To 2\n    sum += t.same(t)\n  Next\n"
    u"  Return sum\nEndFunc\n";

TEST_F(MemberAccessProgramTest, ReferenceMethodNamesBeforeMemberFunctions) {
  ASSERT_EQ(Build(kReferenceNames), "");
  // Through the Reference its own GetType answers; inside, "this" is the structure itself.
  ASSERT_EQ(Call(u"outside"), "");
  EXPECT_EQ(TextResult(machine), "T/mine;T/mine;");
  EXPECT_EQ(Run(u"same"), 84);
  // The Reference's names given anew, "same" among them in IsIdentity's place: the call that went to
  // the member function now goes to the Reference's own method.
  static const char16_t* const kRenamed[] = {u"GetType", u"SetReference", u"DetachReference", u"same", nullptr};
  ASSERT_TRUE(RegisterMethodNames(kMethodSlotReference, &g_ReferenceMethodNameTable, kRenamed));
  int32_t renamed = Run(u"same");
  ASSERT_TRUE(RegisterMethodNames(kMethodSlotReference, &g_ReferenceMethodNameTable, g_ReferenceMethodNames));
  EXPECT_NE(renamed, 84);
  EXPECT_EQ(Run(u"same"), 84);
}

}  // namespace

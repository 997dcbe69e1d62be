// Calls made again from the same places after the function table changed under the machine, and a
// derived machine whose CallFunction must see every plain call.
#include <gtest/gtest.h>

#include <string>

#include "CompiledProgramTest.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"

namespace {

using CallSiteProgramTest = CompiledProgramTest;

const char16_t kPlainCalls[] =
    u"Function one()\n  Return 1\nEndFunc\n"
    u"Function two()\n  Return 2\nEndFunc\n"
    u"Function pick()\n  Return one()\nEndFunc\n"
    u"Function twice()\n"
    u"  Integer sum := 0\n"
    u"  For i := 1 To 3\n    sum += pick() * 10 + one()\n  Next\n"
    u"  Return sum\n"
    u"EndFunc\n";

TEST_F(CallSiteProgramTest, PlainCallsFollowTheFunctionTable) {
  ASSERT_EQ(Build(kPlainCalls), "");
  const uint32_t one = *target->GetFunctionAddress(u"one");
  const uint32_t two = *target->GetFunctionAddress(u"two");
  EXPECT_EQ(Run(u"twice"), 33);
  // A new address holder for the name.
  ASSERT_TRUE(target->functionTable.Define(u"one", 3, true, two));
  EXPECT_EQ(Run(u"twice"), 66);
  // The address written into the holder the table hands out.
  *target->GetFunctionAddress(u"one") = one;
  EXPECT_EQ(Run(u"twice"), 33);
  // No address any more: the call fails as a call of an unknown function does.
  target->functionTable.Find(u"one", 3)->FreeAddress();
  EXPECT_EQ(Call(u"twice"), "関数 'one' が見つかりません。");
  // Known again, through the image.
  ASSERT_EQ(target->AddFunction(u"one", two), nullptr);
  EXPECT_EQ(Run(u"twice"), 66);
}

TEST_F(CallSiteProgramTest, MemberCallsFollowTheFunctionTable) {
  ASSERT_EQ(Build(u"Structure T\n  Integer base := 5\nEndStruct\n"
                  u"Function T::get()\n  Return this.base\nEndFunc\n"
                  u"Function T::other()\n  Return this.base * 100\nEndFunc\n"
                  u"Function T::viaThis()\n  Return get()\nEndFunc\n"
                  u"Function get()\n  Return -1\nEndFunc\n"
                  u"Function run()\n"
                  u"  T t\n  Integer sum := 0\n"
                  u"  For i := 1 To 2\n    sum += t.get() + t.viaThis()\n  Next\n"
                  u"  Return sum\n"
                  u"EndFunc\n"),
            "");
  EXPECT_EQ(Run(u"run"), 20);
  const uint32_t other = *target->GetFunctionAddress(u"T::other");
  ASSERT_TRUE(target->functionTable.Define(u"T::get", 6, true, other));
  EXPECT_EQ(Run(u"run"), 2000);
  // Without its own address the member is no member: inside T the plain function of the name is
  // called, from outside the call fails.
  target->functionTable.Find(u"T::get", 6)->FreeAddress();
  EXPECT_EQ(Call(u"run"), "T::get 関数が見つかりません。");
}

// A machine that counts the plain calls it is asked to make by name and starts its Integers at 1000.
class CountingMachine : public QVTContext {
 public:
  const char* CallFunction(const char16_t* name) override {
    ++calls;
    return QVTContext::CallFunction(name);
  }
  QVTObject* CreateObject(int32_t type, const char16_t* typeName, uint32_t* constructorAddress) override {
    QVTObject* object = QVTContext::CreateObject(type, typeName, constructorAddress);
    if (object != nullptr && object->header.type == qvtObjectInteger) static_cast<QVTInteger*>(object)->value = 1000;
    return object;
  }
  int32_t calls = 0;
};

TEST_F(CallSiteProgramTest, DerivedMachineSeesEveryPlainCall) {
  ASSERT_EQ(Build(kPlainCalls), "");
  machine->Reset(true);
  delete machine;
  auto* counting = new CountingMachine;
  machine = counting;
  ASSERT_EQ(machine->Initialize(target, true), nullptr);
  EXPECT_EQ(Run(u"twice"), 33);
  // pick() and one() from twice three times each, one() from each pick().
  EXPECT_EQ(counting->calls, 9);
}

TEST_F(CallSiteProgramTest, DerivedMachineMakesTheParameters) {
  ASSERT_EQ(Build(u"Function second(Integer a, Integer b)\n  Return a * 10000 + b\nEndFunc\n"
                  u"Function run()\n  Return second(7)\nEndFunc\n"),
            "");
  EXPECT_EQ(Run(u"run"), 70000);
  machine->Reset(true);
  delete machine;
  machine = new CountingMachine;
  ASSERT_EQ(machine->Initialize(target, true), nullptr);
  // The argument replaces the machine's start value; the missing one keeps it.
  EXPECT_EQ(Run(u"run"), 71000);
}

}  // namespace

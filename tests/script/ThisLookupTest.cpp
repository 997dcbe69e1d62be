// The object bound to "this", looked up again and again from one place in the code: every change of
// the scopes between two lookups must still give what the search of the stack finds.
#include <gtest/gtest.h>

#include <string>

#include "MachineTestSupport.h"
#include "script/machine/Integer.h"
#include "script/machine/Reference.h"
#include "script/machine/Stack.h"
#include "script/machine/String.h"
#include "script/machine/ValueTypes.h"

namespace {

using ThisLookup = MachineTest;

// What the search of the stack finds under "this", References followed; null when nothing.
QVTObject* Searched(QVTStack& s) {
  QVTString key(u"this");
  int32_t index = -1;
  if (s.GetElementIndex(&index, &key) != nullptr) return nullptr;
  return ResolveReference(s.GetElement(index));
}

TEST_F(ThisLookup, FromOnePlaceFollowsEveryChangeOfTheScopes) {
  QVTStack& s = ctx->valueStack;
  QVTWideString name;
  constexpr uint32_t kSite = 11;
  auto expectSame = [&](const std::string& step) {
    // Twice: the first may fill the place's memory, the second is answered from it.
    for (int round = 0; round < 2; ++round) {
      QVTObject* found = ctx->FindThisAt(kSite);
      EXPECT_EQ(found, Searched(s)) << step << " round " << round;
    }
  };
  auto add = [&](const char16_t* variable, int32_t value) { s.AddVariable(variable, new QVTInteger(value)); };

  s.EnterNameSpace(u"T::f");
  add(u"this", 1);
  add(u"k", 2);
  expectSame("the function's own this");
  s.EnterNameSpace(nullptr);
  expectSame("from an empty block");
  add(u"a", 3);
  expectSame("from a block with another name");
  add(u"this", 4);
  expectSame("shadowed by the block");
  add(u"this", 5);
  expectSame("a second this in the block");
  s.LeaveNameSpace(&name, ctx);
  expectSame("the block left");
  // Names that sort before and after it, then a second one beside it in the same scope.
  add(u"thir", 6);
  add(u"thiz", 7);
  expectSame("neighbours in sorted order");
  add(u"this", 8);
  expectSame("a second this in the function's scope");
  s.LeaveNameSpace(&name, ctx);
  expectSame("no scope at all");

  // A scope of the same depth made anew, its this at another position and sorted slot.
  s.EnterNameSpace(u"T::g");
  add(u"b", 9);
  add(u"c", 10);
  add(u"this", 11);
  expectSame("another function, this third");
  s.LeaveNameSpace(&name, ctx);
  s.EnterNameSpace(u"T::h");
  add(u"this", 12);
  add(u"a", 13);
  expectSame("another function, this first of two");
  s.LeaveNameSpace(&name, ctx);
  s.EnterNameSpace(u"T::i");
  add(u"z", 14);
  add(u"this", 15);
  add(u"a", 16);
  expectSame("another function, this in the middle");
  s.LeaveNameSpace(&name, ctx);
  s.EnterNameSpace(u"T::j");
  add(u"a", 17);
  add(u"this", 18);
  expectSame("another function, this second");
  s.LeaveNameSpace(&name, ctx);
  // Where the last this was, now the second of two: the search finds the first.
  s.EnterNameSpace(u"T::k");
  add(u"this", 19);
  add(u"this", 20);
  expectSame("another function with two");
  s.LeaveNameSpace(&name, ctx);
  s.EnterNameSpace(u"T::m");
  add(u"this", 21);
  s.EnterNameSpace(nullptr);
  expectSame("found one scope out");
  s.LeaveNameSpace(&name, ctx);

  // A call: the caller's this is out of sight, then the callee has its own, bound by a Reference.
  s.nameSpaces.Innermost()->flags |= QVTNameSpace::kCallBoundary;
  s.EnterNameSpace(u"plain");
  expectSame("a called function without this");
  QVTInteger bound(22);
  QVTObject* r = ctx->MakeReference(&bound);
  s.AddVariable(u"this", r);
  expectSame("a called function with a Reference as this");
  s.EnterNameSpace(nullptr);
  expectSame("a block of the callee");
  s.LeaveNameSpace(&name, ctx);
  s.LeaveNameSpace(&name, ctx);
  s.nameSpaces.Innermost()->flags &= ~QVTNameSpace::kCallBoundary;
  expectSame("back in the caller");
  s.LeaveNameSpace(&name, ctx);
}

}  // namespace

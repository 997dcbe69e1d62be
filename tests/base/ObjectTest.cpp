/*
 * Checks the run-time class information that the UVO_ macros add, on a class with two bases that
 * each carry their own UVOObject. Names are looked up by text, and a cast has to return the
 * address of the matching sub-object, which for the second base is not the start of the object.
 */
#include "base/Object.h"

#include <gtest/gtest.h>

namespace {

class Left : public UVOObject {
  UVO_DECLARE_CLASS(Left)
 public:
  int left = 1;
};
UVO_IMPLEMENT_CLASS(Left, UVOObject)

class Right : public UVOObject {
  UVO_DECLARE_CLASS(Right)
 public:
  int right = 2;
};
UVO_IMPLEMENT_CLASS(Right, UVOObject)

class Both : public Left, public Right {
  UVO_DECLARE_CLASS(Both)
};
UVO_IMPLEMENT_CLASS2(Both, Left, Right)

// A class that names no class of its own answers as its nearest named base.
class Unnamed : public Left {};

// The result is the difference of the first unequal bytes, with the terminator as 0. Taken
// unsigned, 0xE0 against 'a' is 224 - 97 = 127; signed bytes would make it negative. A null
// against a text gives just -1 or 1.
TEST(CompareText, OrdersAsUnsignedBytesAndTreatsNullAsEmpty) {
  struct Case {
    const char* a;
    const char* b;
    int32_t expected;
  } cases[] = {
      {"ab", "abc", -'c'}, {"abc", "ab", 'c'},     {"", nullptr, 0},  {nullptr, "", 0},
      {nullptr, nullptr, 0}, {nullptr, "x", -1},   {"x", nullptr, 1}, {"\xE0", "a", 0xE0 - 'a'},
      {"same", "same", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareText(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(UVOObject, NamesAndKinds) {
  Both both;
  // The step through Left is needed because Both holds two UVOObject parts and a direct conversion
  // would be ambiguous.
  UVOObject* asLeft = static_cast<Left*>(&both);
  EXPECT_STREQ(asLeft->GetClassName(), "Both");
  for (const char* name : {"Both", "Left", "Right", "UVOObject"}) EXPECT_EQ(asLeft->IsKindOf(name), 1) << name;
  // Names are compared with case, and a null name matches no class.
  for (const char* name : {"both", "UVOobject", "Other", static_cast<const char*>(nullptr)})
    EXPECT_EQ(asLeft->IsKindOf(name), 0);
  Unnamed unnamed;
  EXPECT_STREQ(unnamed.GetClassName(), "Left");
  UVOObject plain;
  EXPECT_STREQ(plain.GetClassName(), "UVOObject");
  EXPECT_EQ(plain.IsSameClass(&plain), 1);
  EXPECT_EQ(plain.IsSameClass(asLeft), 0);
}

TEST(UVOObject, DynamicCastFindsTheSubObjectOfASecondBase) {
  Both both;
  UVOObject* object = static_cast<Left*>(&both);
  EXPECT_EQ(object->DynamicCast("Both"), static_cast<void*>(&both));
  EXPECT_EQ(object->DynamicCast("Left"), static_cast<void*>(static_cast<Left*>(&both)));
  EXPECT_EQ(object->DynamicCast("Right"), static_cast<void*>(static_cast<Right*>(&both)));
  EXPECT_NE(object->DynamicCast("Right"), static_cast<void*>(&both));
  EXPECT_EQ(object->DynamicCast(nullptr), nullptr);
  // Reading the field proves the address: a pointer to the Left part would show 1.
  EXPECT_EQ(SafeCast<Right>(object)->right, 2);
  Right right;
  EXPECT_EQ(SafeCast<Both>(&right), nullptr);
  EXPECT_EQ(SafeCast<Left>(nullptr), nullptr);
}

TEST(UVOObject, SafeCastOfAnUnreadablePointerIsNull) {
  // A pointer into an unmapped page: the guarded cast must not bring the process down.
  auto* bogus = reinterpret_cast<UVOObject*>(uintptr_t(0x10));
  EXPECT_EQ(SafeCast<Left>(bogus), nullptr);
}

}  // namespace

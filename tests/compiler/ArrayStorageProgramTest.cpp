// What an Integer element of an Array costs, measured as the script heap's segments grow under an
// Array a program builds and keeps: a value appended by the machine's fast path is held in its slot,
// with no object of its own.
#include "CompiledProgramTest.h"
#include "base/Heap.h"

namespace {

constexpr char16_t kBuild[] =
    u"Array kept\n"
    u"Function build(Integer n)\n  For i := 0 To n - 1\n    kept += i * 7 - n\n  Next\n"
    u"  Return kept.GetLength()\nEndFunc\n"
    u"Function sum()\n  Integer total := 0\n  For x | kept[k]\n    total += x % 1000\n  Next\n"
    u"  Return total\nEndFunc\n";

class ArrayStorageProgramTest : public CompiledProgramTest {
 protected:
  // The bytes per element the segments grew by while build(n) ran, fast paths on or off.
  double BytesPerElement(bool fast, int32_t n) {
    machine->fastPaths = fast;
    const uint64_t start = uvoHeapGetSegmentBytes();
    EXPECT_EQ(Run(u"build", {n}), n);
    return double(uvoHeapGetSegmentBytes() - start) / n;
  }
};

TEST_F(ArrayStorageProgramTest, AnIntegerElementTakesAtMost24Bytes) {
  constexpr int32_t n = 200000;
  int64_t expected = 0;
  for (int32_t i = 0; i < n; ++i) expected += (int64_t(i) * 7 - n) % 1000;
  {
    ASSERT_EQ(Build(kBuild), "");
    // The same Array of objects shows that the growth measured is the elements'.
    const double objects = BytesPerElement(false, n);
    EXPECT_GE(objects, 48.0);
    EXPECT_EQ(Run(u"sum"), int32_t(expected));
  }
  ASSERT_EQ(Build(kBuild), "");
  const double inlined = BytesPerElement(true, n);
  EXPECT_LE(inlined, 24.0);
  // Walking the elements (each bound to x in turn) gives the same values.
  EXPECT_EQ(Run(u"sum"), int32_t(expected));
}

}  // namespace

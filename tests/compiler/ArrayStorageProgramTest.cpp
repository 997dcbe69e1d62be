// What an Integer element of an Array costs, measured as the script heap's segments grow under an
// Array a program builds and keeps: a value appended by the machine's fast path is held in its slot,
// with no object of its own, and stays so while a sort reads and moves it.
#include "CompiledProgramTest.h"
#include "base/GlobalAllocator.h"
#include "base/Heap.h"

namespace {

constexpr char16_t kBuild[] =
    u"Array kept\n"
    u"Function build(Integer n)\n  For i := 0 To n - 1\n    kept += i * 7 - n\n  Next\n"
    u"  Return kept.GetLength()\nEndFunc\n"
    u"Function sum()\n  Integer total := 0\n  For x | kept[k]\n    total += x % 1000\n  Next\n"
    u"  Return total\nEndFunc\n"
    // Elements compared, copied between slots and read into Integers through a Reference parameter.
    u"Function order(Reference a, Integer low, Integer high)\n  If (low >= high)\n    Return 0\n  EndIf\n"
    u"  Integer pivot := a[(low + high) / 2]\n  Integer i := low\n  Integer j := high\n  While i <= j\n"
    u"    While a[i] < pivot\n      i += 1\n    EndWhile\n    While pivot < a[j]\n      j -= 1\n    EndWhile\n"
    u"    If (i <= j)\n      Integer t := a[i]\n      a[i] := a[j]\n      a[j] := t\n      i += 1\n      j -= 1\n"
    u"    EndIf\n  EndWhile\n  order(a, low, j)\n  order(a, i, high)\n  Return 0\nEndFunc\n"
    u"Function sorted()\n  order(kept, 0, kept.GetLength() - 1)\n  Integer good := 0\n"
    u"  For k := 1 To kept.GetLength() - 1\n    If (kept[k - 1] <= kept[k])\n      good += 1\n    EndIf\n  Next\n"
    u"  Return good\nEndFunc\n"
    // Each element given a value computed from its neighbours.
    u"Function smooth()\n  For k := 1 To kept.GetLength() - 2\n    kept[k] := (kept[k - 1] + kept[k + 1] * 3) % 1009\n"
    u"  Next\n  Integer middle := kept[kept.GetLength() / 2]\n  Return middle\nEndFunc\n";

class ArrayStorageProgramTest : public CompiledProgramTest {
 protected:
  // The bytes per element the segments grew by while build(n) ran, fast paths (and the
  // translation, which keeps a global Array's values in its slots too) on or off.
  double BytesPerElement(bool fast, int32_t n) {
    machine->fastPaths = fast;
    machine->translatedCalls = fast;
    const uint64_t start = uvoHeapGetSegmentBytes();
    EXPECT_EQ(Run(u"build", {n}), n);
    return double(uvoHeapGetSegmentBytes() - start) / n;
  }
  // The machine of the last Build goes.
  void EndMachine() {
    machine->Reset(true);
    delete machine;
    machine = nullptr;
  }
};

TEST_F(ArrayStorageProgramTest, AnIntegerElementTakesAtMost24Bytes) {
  constexpr int32_t n = 200000;
  int64_t expected = 0;
  for (int32_t i = 0; i < n; ++i) expected += (int64_t(i) * 7 - n) % 1000;
  int32_t smoothed, smoothedSum;
  {
    ASSERT_EQ(Build(kBuild), "");
    // The same Array of objects shows that the growth measured is the elements'.
    const double objects = BytesPerElement(false, n);
    if (!kSystemAllocator) {
      EXPECT_GE(objects, 48.0);
    }
    EXPECT_EQ(Run(u"sum"), int32_t(expected));
    EXPECT_EQ(Run(u"sorted"), n - 1);
    smoothed = Run(u"smooth");
    smoothedSum = Run(u"sum");
    EndMachine();
  }
  ASSERT_EQ(Build(kBuild), "");
  const double inlined = BytesPerElement(true, n);
  // The system allocator's build keeps no segments to measure.
  if (!kSystemAllocator) {
    EXPECT_LE(inlined, 24.0);
  }
  // Sorting reads and writes the elements where only their values are seen: they stay inline.
  const uint64_t start = uvoHeapGetSegmentBytes();
  EXPECT_EQ(Run(u"sorted"), n - 1);
  if (!kSystemAllocator) {
    EXPECT_LE(double(uvoHeapGetSegmentBytes() - start) / n, 24.0);
  }
  // ... and so does giving each a value computed from others.
  EXPECT_EQ(Run(u"smooth"), smoothed);
  if (!kSystemAllocator) {
    EXPECT_LE(double(uvoHeapGetSegmentBytes() - start) / n, 24.0);
  }
  // Walking the elements (each bound to x in turn) gives the same values.
  EXPECT_EQ(Run(u"sum"), smoothedSum);
}

}  // namespace

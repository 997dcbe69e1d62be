/*
 * Checks processor feature detection, the rounding set-up of the floating-point units, and the
 * byte fill and move routines. The dispatching routines run under a pinned ProcessorFlags word, a
 * global shared by the whole process, so tests that change it derive from a fixture that puts it
 * back. Fills and moves are compared with memset and memmove on an identical copy of a random
 * buffer. The random generators have fixed seeds, so a failure repeats with the same data.
 */
#include "base/Processor.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Keeps the flag word of the process as it was before the test.
class ProcessorFlagsGuard : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ProcessorFlags; }
  void TearDown() override { ProcessorFlags = saved_; }
  uint32_t saved_ = 0;
};

// A pure function of two CPUID values, so the cases need no particular processor. A highest leaf
// of 0 means the feature leaf cannot be asked, so its bits count for nothing even when all three
// are set.
TEST(ProcessorDetection, FlagsFromCpuidFeatureBits) {
  constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
  struct Case {
    uint32_t highestLeaf, edx, expected;
  } cases[] = {
      {0, kMmx | kSse | kSse2, 0},  // no feature leaf: nothing
      {1, 0, 0},
      {1, kMmx, PROCESSOR_MMX},
      {1, kMmx | kSse, PROCESSOR_MMX | PROCESSOR_SSE},
      {1, kMmx | kSse | kSse2, 0x1A},
      {1, kMmx | kSse2, PROCESSOR_MMX},  // SSE2 without SSE is not reported
      {13, kSse | kSse2, PROCESSOR_SSE | PROCESSOR_SSE2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessorFlagsFromCpuid(c.highestLeaf, c.edx), c.expected)
        << "leaf " << c.highestLeaf << " edx " << std::hex << c.edx;
  }
}

using ProcessorTypeTest = ProcessorFlagsGuard;

TEST_F(ProcessorTypeTest, ExplicitWordIsStoredAsGivenAndZeroDetectsAgain) {
  DetectProcessorType(0x10);
  EXPECT_EQ(ProcessorFlags, 0x10u);
  // Bit 31 and bit 0 lie outside the three feature flags (0x1A together), which shows that an
  // explicit word is neither masked nor checked.
  DetectProcessorType(0x80000001u);
  EXPECT_EQ(ProcessorFlags, 0x80000001u);
  DetectProcessorType(0);
  // Every x86-64 processor has MMX, SSE and SSE2.
  EXPECT_EQ(ProcessorFlags, PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2);
}

// Rounds by the mode in MXCSR, unlike a C++ cast, which truncates whatever the mode.
int32_t ConvertWithSse(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }

int64_t ConvertWithX87(double x) {
  long double v = x;
  int64_t out;
  // fistp rounds by the x87 control word and pops the register stack. The "st" clobber tells the
  // compiler that the input register is gone; without it the compiler's idea of the stack would be
  // off by one.
  __asm__ volatile("fistpll %0" : "=m"(out) : "t"(v) : "st");
  return out;
}

TEST(FpuState, ConversionsRoundToNearestEvenAfterSetUp) {
  uint32_t savedCsr = _mm_getcsr();
  uint16_t savedCw;
  __asm__ volatile("fnstcw %0" : "=m"(savedCw));

  // Start from rounding upward in both units, with an exception unmasked.
  _mm_setcsr((savedCsr & ~0x6000u & ~0x0200u) | 0x4000u);
  // Bits 10 and 11 hold the x87 rounding mode; 0x0800 selects upward.
  uint16_t upward = uint16_t((savedCw & ~0x0C00) | 0x0800);
  __asm__ volatile("fldcw %0" : : "m"(upward));
  // Proves that the upward mode took hold. Otherwise the checks below could pass with an
  // InitializeFpuState that does nothing.
  ASSERT_EQ(ConvertWithSse(2.5), 3);

  InitializeFpuState();
  uint32_t csr = _mm_getcsr();
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));

  // Ties tell the modes apart: 2.5 goes to 2 but 3.5 to 4, where rounding halves away from zero
  // would give 3 and 4.
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4999, 2}, {0.5, 0}, {1.5, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertWithSse(c.in), c.out) << c.in;
    EXPECT_EQ(ConvertWithX87(c.in), c.out) << c.in;
    EXPECT_EQ(std::lrint(c.in), c.out) << c.in;
  }
  EXPECT_EQ(csr & 0x6000u, 0u);
  EXPECT_EQ(csr & 0x1F80u, 0x1F80u);  // every SSE exception masked
  EXPECT_EQ(cw & 0x0F3Fu, 0x033Fu);   // x87: all masked, 64-bit precision, to nearest

  _mm_setcsr(savedCsr);
  __asm__ volatile("fldcw %0" : : "m"(savedCw));
}

using FillFunction = void (*)(void*, uint8_t, size_t);
using MoveFunction = void (*)(void*, const void*, size_t);

// The dispatchers under a pinned flag word, beside the two variants called directly.
struct Pinned {
  const char* name;
  uint32_t flags;
  FillFunction fill;
  MoveFunction move;
};
// Each row must give the same bytes; the flag word may change the route taken, not the result.
const Pinned kVariants[] = {
    {"plain", 0, FillBytesPlain, MoveBytesPlain},
    {"sse", 0, FillBytesSse, MoveBytesSse},
    {"dispatch-0", 0, FillBytes, MoveBytes},
    {"dispatch-sse2-alone", PROCESSOR_SSE2, FillBytes, MoveBytes},
    {"dispatch-sse", PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2, FillBytes, MoveBytes},
};

// Lengths just below, at and above 8, 16, 128 and 512, where block loops and their tails meet, and
// some odd larger ones.
const size_t kCounts[] = {0, 1, 3, 7, 8, 15, 16, 31, 127, 128, 129, 143, 255, 511, 512, 513, 1000, 4099};

using BytePrimitives = ProcessorFlagsGuard;

TEST_F(BytePrimitives, FillMatchesReferenceAtEveryAlignment) {
  std::mt19937 rng(12345);
  constexpr size_t kPad = 64;
  for (const Pinned& v : kVariants) {
    ProcessorFlags = v.flags;
    for (size_t count : kCounts) {
      for (size_t offset = 0; offset < 17; ++offset) {
        // The largest case ends at 64 + 16 + 4099 = 4179 of 4328 bytes, so random bytes remain on
        // both sides of the filled range.
        std::vector<uint8_t> buffer(kPad + 4200 + kPad);
        for (auto& b : buffer) b = uint8_t(rng());
        std::vector<uint8_t> expected = buffer;
        uint8_t value = uint8_t(rng());
        std::memset(expected.data() + kPad + offset, value, count);
        v.fill(buffer.data() + kPad + offset, value, count);
        // Comparing the whole buffer also catches a write before or after the range.
        ASSERT_EQ(buffer, expected) << v.name << " count " << count << " offset " << offset;
      }
    }
  }
}

TEST_F(BytePrimitives, MoveMatchesMemmoveForOverlapsAndAlignments) {
  std::mt19937 rng(777);
  constexpr size_t kSize = 16000;  // room for the largest base + shift + count
  // Distances between destination and source: overlapping both ways, apart, and equal.
  const int64_t kShifts[] = {0, 1, -1, 2, -3, 4, -5, 15, -16, 17, 31, -32, 33, 600, -600, 5000, -5000};
  for (const Pinned& v : kVariants) {
    ProcessorFlags = v.flags;
    for (size_t count : kCounts) {
      for (int64_t shift : kShifts) {
        // These starts lie 12, 15 and 8 bytes past a multiple of 16, counted from the start of the
        // buffer. The lowest destination is 5100 - 5000 = 100, so no shift leaves the buffer.
        for (size_t base : {size_t(5100), size_t(5103), size_t(5112)}) {
          std::vector<uint8_t> buffer(kSize);
          for (auto& b : buffer) b = uint8_t(rng());
          std::vector<uint8_t> expected = buffer;
          uint8_t* src = buffer.data() + base;
          uint8_t* dst = src + shift;
          std::memmove(expected.data() + base + shift, expected.data() + base, count);
          v.move(dst, src, count);
          ASSERT_EQ(buffer, expected)
              << v.name << " count " << count << " shift " << shift << " base " << base;
        }
      }
    }
  }
}

TEST_F(BytePrimitives, LargeRandomMovesAgreeBetweenVariants) {
  std::mt19937 rng(4242);
  constexpr size_t kSize = 1 << 16;
  std::vector<uint8_t> original(kSize);
  for (auto& b : original) b = uint8_t(rng());
  for (int round = 0; round < 200; ++round) {
    size_t count = rng() % (kSize / 2);
    // Both ranges stay inside: with a count of 30000 the offsets reach at most 35535, which ends
    // at 65535 of 65536.
    size_t from = rng() % (kSize - count), to = rng() % (kSize - count);
    std::vector<uint8_t> plain = original, sse = original;
    MoveBytesPlain(plain.data() + to, plain.data() + from, count);
    MoveBytesSse(sse.data() + to, sse.data() + from, count);
    ASSERT_EQ(plain, sse) << "count " << count << " from " << from << " to " << to;
    std::vector<uint8_t> expected = original;
    std::memmove(expected.data() + to, expected.data() + from, count);
    ASSERT_EQ(sse, expected);
  }
}

}  // namespace

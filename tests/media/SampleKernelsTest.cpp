/*
 * Checks the sample kernels against values worked out by hand, then against each other. Functions
 * without a suffix are the ones callers use, and the byte conversions among them run with
 * ProcessorFlags both cleared and set; the Plain and Sse forms are called by name on the same
 * input and must agree exactly. ProcessorFlags is global, so FlagWord changes it for one scope
 * only.
 */
#include "media/SampleKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/Processor.h"

namespace {

// Pins the flag word for one test and puts it back.
class FlagWord {
 public:
  // The initialiser saves the old word before the body overwrites it.
  explicit FlagWord(uint32_t flags) : saved_(ProcessorFlags) { ProcessorFlags = flags; }
  ~FlagWord() { ProcessorFlags = saved_; }

 private:
  uint32_t saved_;
};

TEST(SampleKernels, Rounding) {
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 2147483520 is the largest float
  // below 2^31; from 2^31 on, and for NaN, infinity or a value too far below zero, the result is
  // INT32_MIN.
  struct Case {
    float x;
    int32_t expected;
  } cases[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {-3.5f, -4}, {0.5f, 0}, {1.5f, 2}, {-0.4f, 0},
               {2147483520.0f, 2147483520}, {2147483648.0f, INT32_MIN}, {-3e9f, INT32_MIN},
               {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}, {std::numeric_limits<float>::infinity(), INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(RoundFloatToInt(c.x), c.expected) << c.x;
  EXPECT_EQ(RoundDoubleToInt64(2.5), 2);
  EXPECT_EQ(RoundDoubleToInt64(-4096.5), -4096);
  // 2^53 + 1 has no double of its own, so the literal is already 2^53 before the call.
  EXPECT_EQ(RoundDoubleToInt64(9007199254740993.0), 9007199254740992);
  EXPECT_EQ(RoundDoubleToInt64(9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(RoundDoubleToInt64(std::nan("")), INT64_MIN);
}

TEST(SampleKernels, Int16Samples) {
  const float in[] = {32767.6f, -40000.0f, 0.5f, 1.5f, -1.5f, 5e9f};
  int16_t out[12];
  // Fills the gaps with a marker, since a stride of 2 must write only every other slot.
  for (int16_t& v : out) v = 77;
  FloatToInt16Samples(out, 2, in, 6);
  // 32767.6 stops at the upper limit, but 5e9 comes out as -32768: beyond the 32-bit range
  // rounding gives INT32_MIN, which then saturates downwards.
  const int16_t expected[] = {32767, 77, -32768, 77, 0, 77, 2, 77, -2, 77, -32768, 77};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(SampleKernels, ByteSamplesOnBothPaths) {
  for (uint32_t flags : {0u, PROCESSOR_MMX | PROCESSOR_SSE | PROCESSOR_SSE2}) {
    FlagWord pin(flags);
    // Eleven values are one group of eight and three left over. 255.6 rounds to 256 and is held at
    // 255. 1e10 falls to the lower limit, 0 or -128, for the same reason as 5e9 in the 16-bit
    // test.
    const float in[] = {-3.2f, 255.4f, 255.6f, 130.0f, -130.0f, 2.5f, -2.5f, 1e10f, 127.5f, -128.5f, 0.0f};
    uint8_t u[11];
    int8_t s[11];
    FloatToUInt8Samples(u, in, 11);
    FloatToInt8Samples(s, in, 11);
    const uint8_t eu[] = {0, 255, 255, 130, 0, 2, 0, 0, 128, 0, 0};
    const int8_t es[] = {-3, 127, 127, 127, -128, 2, -2, -128, 127, -128, 0};
    for (int i = 0; i < 11; ++i) {
      EXPECT_EQ(u[i], eu[i]) << flags << " " << i;
      EXPECT_EQ(s[i], es[i]) << flags << " " << i;
    }
    for (uint32_t n : {0u, 8u, 9u, 17u}) {
      std::vector<uint8_t> bytes(n);
      // Seventeen bytes run from 255 down to 47, so the signed reading sees negative and positive
      // values.
      for (uint32_t i = 0; i < n; ++i) bytes[i] = uint8_t(0xFF - i * 13);
      // One float more than needed, holding a marker to catch a write past the count.
      std::vector<float> a(n + 1, -7.0f), b(n + 1, -7.0f);
      UInt8ToFloatSamples(a.data(), bytes.data(), n);
      Int8ToFloatSamples(b.data(), reinterpret_cast<const int8_t*>(bytes.data()), n);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(a[i], float(bytes[i]));
        EXPECT_EQ(b[i], float(int8_t(bytes[i])));
      }
      EXPECT_EQ(a[n], -7.0f);  // nothing past the count
      EXPECT_EQ(b[n], -7.0f);
    }
  }
}

TEST(SampleKernels, PathsAgreeOnRandomValues) {
  uint32_t seed = 12345;
  // A fixed seed and unsigned wrap-around give the same values on each run, so a failure can be
  // repeated.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  // Counts below, at and between multiples of eight, so that whole groups and leftovers both
  // occur.
  for (uint32_t n : {1u, 7u, 8u, 15u, 64u, 101u}) {
    std::vector<float> f(n + 1), g(n + 1);
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n + 1; ++i) {
      f[i] = float(int32_t(next())) / 4194304.0f;  // -512..512 with fractions, ties included
      // 24 random bits fit a float exactly and give factors from 0 up to just under 256.
      g[i] = float(int32_t(next() >> 8)) / 65536.0f;
    }
    for (uint8_t& b : bytes) b = uint8_t(next() >> 24);
    std::vector<uint8_t> u1(n), u2(n);
    std::vector<int8_t> s1(n), s2(n);
    FloatToUInt8SamplesPlain(u1.data(), f.data(), n);
    FloatToUInt8SamplesSse(u2.data(), f.data(), n);
    FloatToInt8SamplesPlain(s1.data(), f.data(), n);
    FloatToInt8SamplesSse(s2.data(), f.data(), n);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(s1, s2);
    std::vector<float> a1(n), a2(n);
    UInt8ToFloatSamplesPlain(a1.data(), bytes.data(), n);
    UInt8ToFloatSamplesSse(a2.data(), bytes.data(), n);
    EXPECT_EQ(a1, a2);
    Int8ToFloatSamplesPlain(a1.data(), reinterpret_cast<const int8_t*>(bytes.data()), n);
    Int8ToFloatSamplesSse(a2.data(), reinterpret_cast<const int8_t*>(bytes.data()), n);
    EXPECT_EQ(a1, a2);
    // Scaling and products, on a misaligned destination too.
    for (uint32_t offset : {0u, 1u}) {
      std::vector<float> p1(f.begin() + offset, f.begin() + offset + n - offset), p2 = p1;
      ScaleFloatsPlain(p1.data(), 0.37f, uint32_t(p1.size()));
      ScaleFloatsSse(p2.data(), 0.37f, uint32_t(p2.size()));
      EXPECT_EQ(p1, p2);
      // The arrays are 16-byte aligned, so an offset of 1 puts the destination 4 bytes off such a
      // boundary. 128 floats hold the largest count, 101.
      alignas(16) float m1[128], m2[128];
      for (uint32_t i = 0; i < n; ++i) m1[i] = m2[i] = f[i];
      MultiplyFloatsPlain(m1 + offset, g.data(), n - offset);
      MultiplyFloatsSse(m2 + offset, g.data(), n - offset);
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(m1[i], m2[i]);
    }
  }
}

TEST(SampleKernels, ColourTransform) {
  // The second triple (1, 0, 0) becomes (1/8, 1/2, -1/12). Put into the inverse below it comes
  // back: 1/8 + 7/8 = 1, 1/8 - 3/16 + 1/16 = 0 and 1/8 - 1/8 = 0.
  float a[3] = {1, 1, 0.25f}, b[3] = {1, 0, 0.5f}, c[3] = {1, 0, 0.75f};
  ColourTransformForward(a, b, c, 3);
  EXPECT_FLOAT_EQ(a[0], 1.0f);
  EXPECT_NEAR(b[0], 0.0f, 1e-7);
  EXPECT_NEAR(c[0], 0.0f, 1e-7);
  EXPECT_FLOAT_EQ(a[1], 0.125f);
  EXPECT_FLOAT_EQ(b[1], 0.5f);
  EXPECT_FLOAT_EQ(c[1], float(-1.0 / 12));
  // The inverse brings the values back.
  const double y = a[2], u = b[2], v = c[2];
  EXPECT_NEAR(y + 7 * u / 4, 0.25, 1e-6);
  EXPECT_NEAR(y - 3 * u / 8 - 3 * v / 4, 0.5, 1e-6);
  EXPECT_NEAR(y + 3 * v / 2, 0.75, 1e-6);
  // With a count of 0 the null pointers must not be touched.
  ColourTransformForward(nullptr, nullptr, nullptr, 0);
}

// The byte forms give exactly what the float form gives for every triple of unsigned and of signed
// bytes (the SSE form computes them from integers, not as the float form does), and skip a null
// output.
TEST(SampleKernels, ColourTransformOfBytesIsExactForEveryTriple) {
  std::vector<uint8_t> x(256), y(256), z(256);
  std::vector<float> a(256), b(256), c(256), fa(256), fb(256), fc(256), pa(256);
  // z holds all 256 byte values, so one call covers each third value for a given u and v, and the
  // two loops reach all 2^24 triples for either sign.
  for (uint32_t i = 0; i < 256; ++i) z[i] = uint8_t(i);
  // Differences are counted and checked once at the end; a check per array would run hundreds of
  // thousands of times.
  uint32_t wrong = 0;
  for (int32_t sign = 0; sign < 2; ++sign)
    for (uint32_t u = 0; u < 256; ++u)
      for (uint32_t v = 0; v < 256; ++v) {
        std::fill(x.begin(), x.end(), uint8_t(u));
        std::fill(y.begin(), y.end(), uint8_t(v));
        for (uint32_t i = 0; i < 256; ++i) {
          fa[i] = sign != 0 ? float(int8_t(x[i])) : float(x[i]);
          fb[i] = sign != 0 ? float(int8_t(y[i])) : float(y[i]);
          fc[i] = sign != 0 ? float(int8_t(z[i])) : float(z[i]);
        }
        ColourTransformForward(fa.data(), fb.data(), fc.data(), 256);
        if (sign != 0) {
          const int8_t* sx = reinterpret_cast<const int8_t*>(x.data());
          const int8_t* sy = reinterpret_cast<const int8_t*>(y.data());
          const int8_t* sz = reinterpret_cast<const int8_t*>(z.data());
          ColourTransformForwardInt8Sse(a.data(), b.data(), c.data(), sx, sy, sz, 256);
          // The plain form runs for 7 of the 256 values of u only (0, 37, up to 222), here with
          // two null outputs.
          if (u % 37 == 0) ColourTransformForwardInt8Plain(pa.data(), nullptr, nullptr, sx, sy, sz, 256);
        } else {
          ColourTransformForwardUInt8Sse(a.data(), b.data(), c.data(), x.data(), y.data(), z.data(), 256);
          if (u % 37 == 0) ColourTransformForwardUInt8Plain(pa.data(), nullptr, nullptr, x.data(), y.data(), z.data(), 256);
        }
        // 1024 bytes are 256 floats. Comparing bits is stricter than ==: a -0 in place of 0 counts
        // as wrong.
        wrong += std::memcmp(a.data(), fa.data(), 1024) != 0;
        wrong += std::memcmp(b.data(), fb.data(), 1024) != 0;
        wrong += std::memcmp(c.data(), fc.data(), 1024) != 0;
        if (u % 37 == 0) wrong += std::memcmp(pa.data(), fa.data(), 1024) != 0;
      }
  EXPECT_EQ(wrong, 0u);
  // Counts that are not a multiple of eight, and a skipped output.
  float one[13] = {}, two[13] = {};
  const uint8_t p[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // 12 is a group of eight and four more. p + 1 then ends exactly at the last element, and one[12]
  // must stay 0.
  ColourTransformForwardUInt8(nullptr, one, nullptr, p, p + 1, p, 12);
  ColourTransformForwardUInt8Plain(nullptr, two, nullptr, p, p + 1, p, 12);
  EXPECT_EQ(std::memcmp(one, two, sizeof one), 0);
  EXPECT_EQ(one[12], 0.0f);
}

}  // namespace

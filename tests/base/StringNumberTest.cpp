// Number texts: decimal and hexadecimal against printf, fixed point against its examples and against
// the value it must read back as.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "StringTestSupport.h"

namespace {

std::u16string Widen(const std::string& s) {
  std::u16string wide;
  for (char c : s) wide += char16_t(uint8_t(c));
  return wide;
}

// printf's text, cut to the lowest digits when a positive width is too small for it.
std::string PrintfField(const char* format, const char* plainFormat, int64_t value, int32_t width) {
  char text[160];
  if (width > 0) {
    std::snprintf(text, sizeof text, format, width, value);
  } else {
    std::snprintf(text, sizeof text, plainFormat, value);
  }
  std::string s = text;
  if (width > 0 && s.size() > size_t(width)) {
    size_t sign = s[0] == '-' ? 1 : 0;
    size_t keep = size_t(width) > sign ? size_t(width) - sign : 0;
    s = s.substr(0, sign) + s.substr(s.size() - keep);
  }
  return s;
}

TEST(EString, DecimalAndHexMatchPrintf) {
  const int32_t values[] = {0, 1, -1, 7, -5, 10, 123, -123, 99999, 1000000000, INT32_MAX, INT32_MIN, -2147483647};
  const uint32_t hexValues[] = {0, 1, 9, 10, 15, 16, 255, 0xABCDu, 0x12345678u, 0x80000000u, 0xFFFFFFFFu};
  const int32_t widths[] = {-5, 0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 16, 17, 40, 100};
  for (int32_t width : widths) {
    for (int32_t value : values) {
      std::string expected = PrintfField("%0*lld", "%lld", value, width);
      EXPECT_EQ(Text(EString(value, width)), expected) << value << " width " << width;
      EXPECT_EQ(Text(EWideString(value, width)), Widen(expected)) << value << " width " << width;
    }
    for (uint32_t value : hexValues) {
      std::string expected = PrintfField("%0*llX", "%llX", value, width);
      EXPECT_EQ(Text(EString(value, width)), expected) << value << " width " << width;
      EXPECT_EQ(Text(EWideString(value, width)), Widen(expected)) << value << " width " << width;
    }
  }
  // The cases spelled out: sign inside the width, lowest digits kept.
  EXPECT_EQ(Text(EString(int32_t(-5), 4)), "-005");
  EXPECT_EQ(Text(EString(int32_t(123), 2)), "23");
  EXPECT_EQ(Text(EString(int32_t(-123), 1)), "-");
  EXPECT_EQ(Text(EString(INT32_MIN, 0)), "-2147483648");
  EXPECT_EQ(Text(EString(0x12345678u, 2)), "78");
}

TEST(EString, FixedPointTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int32_t decimals;
    std::string text;
  };
  const Case cases[] = {
      {2.5, 0, "2.5"},
      {5.0, 0, "5."},
      {1.25, 1, "1.3"},  // half up
      {-0.5, 2, "-0.50"},
      {0.0, 0, "0."},
      {0.0, 3, "0.000"},
      {-0.0, 0, "0."},
      {0.1, 0, "0.1"},
      {1.0 / 3, 0, "0.333333333"},
      {2.0 / 3, 4, "0.6667"},
      {0.125, 2, "0.13"},
      {123.456, 2, "123.46"},
      {1e-10, 0, "0."},
      {0.9999999999, 0, "1."},
      {-7.0, 1, "-7.0"},
      {9.2e9, 0, "9200000000."},
      {9.2e9 + 0.25, 0, "9200000000.25"},
      // Scaled values past 64 bits keep their digits with fewer decimals.
      {9.3e9, 0, "9300000000."},
      {12345678901.5, 0, "12345678901.5"},
      {-98765432109.25, 0, "-98765432109.25"},
      {1e10, 9, "10000000000.00000000"},
      {16733276789383406.0, 1, "16733276789383406.0"},  // the scaled product has lost its low digits
      {1e17, 3, "100000000000000000.0"},
      {-1e20, 3, "-100000000000000000000."},
      {9223372036854775808.0, 0, "9223372036854775808."},
      {1e300, 0,
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
       "0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
       "5323497079994508111903896764088007465274278014249457925878882005684283811566947219638686545940054016"
       "0."},
      // At most 18 decimals.
      {0.5, 25, "0.500000000000000000"},
      // Not a finite number.
      {nan, 0, "0.0"},
      {inf, 2, "0.0"},
      {-inf, 0, "-0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(EString(c.value, c.decimals)), c.text) << c.value << " decimals " << c.decimals;
    EXPECT_EQ(Text(EWideString(c.value, c.decimals)), Widen(c.text)) << c.value << " decimals " << c.decimals;
  }
}

// Every fixed-point text is a plain decimal number that lies within half a unit of its last decimal
// place of the value; with decimals given, it has all of them unless the scaled value could not fit.
TEST(EString, FixedPointTextReadsBackAsTheValue) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> exponent(-12.0, 24.0);
  for (int i = 0; i < 4000; ++i) {
    double magnitude = std::pow(10.0, exponent(random));
    if (i % 4 == 0) magnitude = std::round(magnitude * 1000) / 1000 + 0.0005;  // ties in the decimals
    double value = (random() & 1) ? -magnitude : magnitude;
    for (int32_t decimals : {0, 1, 2, 3, 6, 9, 12, 18}) {
      std::string text = Text(EString(value, decimals));
      SCOPED_TRACE(testing::Message() << std::hexfloat << value << " decimals " << decimals << ": " << text);
      size_t point = text.find('.');
      ASSERT_NE(point, std::string::npos);
      size_t digitsFrom = text[0] == '-' ? 1 : 0;
      ASSERT_GT(point, digitsFrom);
      for (size_t k = digitsFrom; k < text.size(); ++k) {
        if (k != point) {
          ASSERT_TRUE(text[k] >= '0' && text[k] <= '9');
        }
      }
      int32_t fits = decimals > 0 ? decimals : 9;
      while (fits > 0 && std::fabs(value) * std::pow(10.0, fits) + 0.5 >= 9223372036854775808.0) --fits;
      size_t fraction = text.size() - point - 1;
      if (decimals > 0) {
        EXPECT_EQ(fraction, size_t(fits));
      } else {
        EXPECT_LE(fraction, size_t(fits));
      }
      double back = std::strtod(text.c_str(), nullptr);
      double tolerance = 0.5 * std::pow(10.0, -fits) * (1 + 1e-9) + 4 * std::ldexp(std::fabs(value), -52);
      EXPECT_LE(std::fabs(back - value), tolerance);
    }
  }
}

}  // namespace

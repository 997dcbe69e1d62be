#include "base/StringFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// Writes the decimal digits of value, at least one, and returns their count.
uint32_t WriteDigits(char* out, uint64_t value) {
  char reversed[20];
  uint32_t count = 0;
  do {
    reversed[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

// Writes exactly room characters: the digits zero-padded on the left, or their lowest room digits.
uint32_t WriteField(char* out, const char* digits, uint32_t count, uint32_t room) {
  if (room > count) {
    std::memset(out, '0', room - count);
    std::memcpy(out + (room - count), digits, count);
  } else {
    std::memcpy(out, digits + (count - room), room);
  }
  return room;
}

// The truncation of x toward zero when it lies in the range of int64_t; false otherwise (NaN too).
bool TruncateToInt64(double x, int64_t* result) {
  if (!(x >= -kTwoTo63 && x < kTwoTo63)) return false;
  *result = static_cast<int64_t>(x);
  return true;
}

constexpr int32_t kMaxDecimals = 18;  // 10^18 is the largest power of ten in 64 bits

}  // namespace

uint32_t WriteDecimal(char* out, int32_t value, int32_t width) {
  uint32_t pos = 0;
  uint64_t magnitude = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
  if (value < 0) out[pos++] = '-';
  char digits[20];
  uint32_t count = WriteDigits(digits, magnitude);
  if (width <= 0) {
    std::memcpy(out + pos, digits, count);
    return pos + count;
  }
  uint32_t room = uint32_t(width) > pos ? uint32_t(width) - pos : 0;
  return pos + WriteField(out + pos, digits, count, room);
}

uint32_t WriteHex(char* out, uint32_t value, int32_t width) {
  static const char kHex[] = "0123456789ABCDEF";
  char digits[8];
  uint32_t count = 0;
  for (int shift = 28; shift >= 0; shift -= 4) {
    uint32_t nibble = (value >> shift) & 15;
    if (nibble != 0 || count != 0 || shift == 0) digits[count++] = kHex[nibble];
  }
  if (width <= 0) {
    std::memcpy(out, digits, count);
    return count;
  }
  return WriteField(out, digits, count, uint32_t(width));
}

uint32_t WriteFixedPoint(char* out, double value, int32_t decimals) {
  static const int64_t kPowers[kMaxDecimals + 1] = {
      1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL, 10000000LL, 100000000LL,
      1000000000LL, 10000000000LL, 100000000000LL, 1000000000000LL, 10000000000000LL,
      100000000000000LL, 1000000000000000LL, 10000000000000000LL, 100000000000000000LL,
      1000000000000000000LL};
  uint32_t pos = 0;
  if (value < 0) {
    out[pos++] = '-';
    value = -value;
  }
  if (!std::isfinite(value)) {
    std::memcpy(out + pos, "0.0", 3);
    return pos + 3;
  }
  bool automatic = decimals <= 0;
  int32_t d = automatic ? 9 : (decimals < kMaxDecimals ? decimals : kMaxDecimals);

  // The most decimals (up to d) for which the scaled value fits 64 bits.
  int64_t scaled = 0;
  while (!TruncateToInt64(value * double(kPowers[d]) + 0.5, &scaled)) {
    if (d == 0) {
      // 2^63 or more: an integer; its exact digits, then the point.
      char digits[kFixedPointTextMax];
      int count = std::snprintf(digits, sizeof digits, "%.0f", value);
      if (count <= 0 || uint32_t(count) + pos + 1 > kFixedPointTextMax) count = 0;
      std::memcpy(out + pos, digits, size_t(count));
      pos += uint32_t(count);
      out[pos++] = '.';
      return pos;
    }
    --d;
  }
  int64_t scale = kPowers[d];
  int64_t integer = scaled / scale;
  int64_t fraction = -1;
  TruncateToInt64((value - double(integer)) * double(scale) + 0.5, &fraction);
  if (fraction < 0 || fraction >= scale) {
    // The scaled product lost the low digits (past 2^53), so its integer part is off: take the integer
    // part from floor(value), which is exact, and round the fraction alone.
    double whole = std::floor(value);
    TruncateToInt64(whole, &integer);
    TruncateToInt64((value - whole) * double(scale) + 0.5, &fraction);
    if (fraction >= scale) {
      integer += 1;
      fraction -= scale;
    }
  }
  pos += WriteDigits(out + pos, uint64_t(integer));
  out[pos++] = '.';
  for (int32_t k = 0; k < d; ++k) {
    if (automatic && fraction == 0) break;
    scale /= 10;
    out[pos++] = char('0' + fraction / scale);
    fraction %= scale;
  }
  return pos;
}

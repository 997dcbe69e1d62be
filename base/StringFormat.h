// Number texts shared by the narrow and wide strings (ASCII, written into caller buffers).
#pragma once
#include <cstdint>

// Fields up to this width are formatted on the stack.
constexpr int32_t kShortFieldMax = 64;
// Room for any fixed-point text: sign, 309 integer digits, the point, 18 decimals.
constexpr uint32_t kFixedPointTextMax = 352;

// Decimal: width > 0 gives exactly width characters, the sign included (zero-padded, lowest digits
// kept); otherwise as many digits as the value needs. out holds max(width, 11) characters. Returns the
// length; writes no terminator.
uint32_t WriteDecimal(char* out, int32_t value, int32_t width);
// Upper-case hexadecimal: width > 0 gives exactly width digits, otherwise 1 to 8. out holds
// max(width, 8) characters.
uint32_t WriteHex(char* out, uint32_t value, int32_t width);
// Fixed point with decimals digits after the point (0 or less: up to 9, stopping once the rest is 0).
// A value whose scaled form does not fit 64 bits gets fewer decimals, and one of 2^63 or more its
// exact integer digits and the point; a value that is not a finite number gives "0.0" after its sign.
// out holds kFixedPointTextMax characters.
uint32_t WriteFixedPoint(char* out, double value, int32_t decimals);

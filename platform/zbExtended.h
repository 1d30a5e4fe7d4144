#pragma once
// The 80-bit extended float in its 10-byte stored form, converted to and
// from double by hand so that the bytes are the same on every platform and
// compiler (long double is not 80 bits everywhere). Stored values, tagged
// streams and index keys carry this form.
//
//   bytes 0-7  the significand, little-endian, integer bit (bit 63) explicit
//   bytes 8-9  sign (bit 15) and exponent biased by 16383, little-endian
//
// A finite value is significand * 2^(max(exponent, 1) - 16383 - 63).

#include <cstdint>

inline constexpr int zbExtendedSize = 10;

// Exact: every double, denormals included, is a normal extended. NaNs keep
// their payload and come out quiet, as the hardware load does.
void zbDoubleToExtended(double aValue, uint8_t aOut[zbExtendedSize]) noexcept;
// Rounds to nearest, ties to even; values beyond the double range become
// infinities or zero. Unnormals and pseudo-denormals are taken at their value.
double zbExtendedToDouble(const uint8_t aIn[zbExtendedSize]) noexcept;

/*
 * Converts on integer bit patterns alone, so the processor's rounding mode has no influence.
 * Widening shifts the fraction and re-biases the exponent; narrowing normalises the significand
 * first, then rounds on one of two paths, for a normal or a denormal result.
 */
#include "platform/zbExtended.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the stored form is little-endian and copied as is");

namespace {

// The explicit integer bit of a significand, and equally the sign bit of a double.
constexpr uint64_t kTop = uint64_t{1} << 63;

}  // namespace

void zbDoubleToExtended(double aValue, uint8_t aOut[zbExtendedSize]) noexcept {
  const uint64_t bits = std::bit_cast<uint64_t>(aValue);
  const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t significand;
  int biased;
  if (exponent == 0x7FF) {
    biased = 0x7FFF;
    significand = kTop | (fraction << 11);
    // Loading a signalling NaN quiets it, as the hardware conversion does.
    if (fraction != 0) significand |= uint64_t{1} << 62;
  } else if (exponent != 0) {
    biased = exponent - 1023 + 16383;
    significand = kTop | (fraction << 11);
  } else if (fraction != 0) {
    // A double denormal is a normal number in the wider exponent range.
    const int lead = 63 - std::countl_zero(fraction);
    // The smallest denormal has fraction 1: lead is 0, biased becomes 15309 and the significand is
    // kTop alone.
    biased = lead - 1074 + 16383;
    significand = fraction << (63 - lead);
  } else {
    biased = 0;
    significand = 0;
  }
  const auto top = static_cast<uint16_t>(sign | biased);
  std::memcpy(aOut, &significand, 8);
  std::memcpy(aOut + 8, &top, 2);
}

double zbExtendedToDouble(const uint8_t aIn[zbExtendedSize]) noexcept {
  uint64_t significand;
  uint16_t top;
  std::memcpy(&significand, aIn, 8);
  std::memcpy(&top, aIn + 8, 2);
  const uint64_t sign = (top & 0x8000) ? kTop : 0;
  const int biased = top & 0x7FFF;
  constexpr uint64_t kInfinity = uint64_t{0x7FF} << 52;
  if (biased == 0x7FFF) {
    const uint64_t fraction = significand & ~kTop;
    if (fraction == 0) return std::bit_cast<double>(sign | kInfinity);
    // Bit 51 makes the NaN quiet and keeps the fraction nonzero; a payload held only in the 11
    // dropped bits would otherwise turn into infinity.
    return std::bit_cast<double>(sign | kInfinity | (uint64_t{1} << 51) | (fraction >> 11));
  }
  if (significand == 0) return std::bit_cast<double>(sign);
  // Normalise; unnormals and pseudo-denormals are taken at their value.
  int exponent = std::max(biased, 1) - 16383 - 63;
  // The significand is nonzero here, so the count is at most 63 and the shift is defined.
  const int shiftUp = std::countl_zero(significand);
  significand <<= shiftUp;
  exponent -= shiftUp;
  int lead = exponent + 63;  // the exponent of the leading bit
  if (lead > 1023) return std::bit_cast<double>(sign | kInfinity);
  if (lead >= -1022) {
    uint64_t mantissa = significand >> 11;
    const uint64_t rest = significand & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (mantissa & 1))) {
      // A mantissa of 53 ones carries to 2^53; halving it and raising the exponent keeps the
      // value.
      if (++mantissa == uint64_t{1} << 53) {
        mantissa >>= 1;
        if (++lead > 1023) return std::bit_cast<double>(sign | kInfinity);
      }
    }
    return std::bit_cast<double>(sign | (uint64_t(lead + 1023) << 52) |
                                 (mantissa & ((uint64_t{1} << 52) - 1)));
  }
  // Denormal result: units of 2^-1074. Rounding up to 2^52 units gives the
  // smallest normal, whose bits are exactly that number.
  const int shift = -1074 - exponent;
  // Beyond 64 the value is under half a unit and rounds to a signed zero.
  if (shift > 64) return std::bit_cast<double>(sign);
  uint64_t mantissa, rest, half;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. Exactly half a unit ties
  // to the even 0; anything above gives one unit.
  if (shift == 64) {
    mantissa = 0;
    rest = significand;
    half = kTop;
  } else {
    mantissa = significand >> shift;
    rest = significand & ((uint64_t{1} << shift) - 1);
    half = uint64_t{1} << (shift - 1);
  }
  if (rest > half || (rest == half && (mantissa & 1))) ++mantissa;
  return std::bit_cast<double>(sign | mantissa);
}

/*
 * Pins the text zbFormatArgs makes from format strings with optional argument index, width and
 * precision. The tests are tables of FormatCase rows which Apply feeds to the formatter, and a
 * failing row is reported by its format string. The last test turns to bad input, where
 * EConvertError must be raised.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/zbFormat.h"
#include "platform/zbRtl.h"

namespace {

// One table row. The mismatch table leaves expected null, since its rows must throw before there
// is a text to compare.
struct FormatCase {
  const char* format;
  std::vector<TzbFormatArg> args;
  const char* expected;
};

std::string Apply(const FormatCase& c) { return zbFormatArgs(c.format, c.args); }

}  // namespace

TEST(Format, Integers) {
  // The argument's own width decides how a negative number reads as unsigned: -1 as an int gives
  // 4294967295, as an int64_t the full 64-bit value. Precision is a minimum number of digits, sign
  // not counted, so %.5d of -12 is -00012.
  const FormatCase cases[] = {
      {"%d", {42}, "42"},
      {"%5d|%-5d|", {-12, 7}, "  -12|7    |"},
      {"%.5d", {-12}, "-00012"},
      {"%5.3d", {-7}, " -007"},
      {"%d", {INT64_MIN}, "-9223372036854775808"},
      {"%d", {UINT64_MAX}, "18446744073709551615"},
      {"%u", {-1}, "4294967295"},
      {"%u", {int64_t{-1}}, "18446744073709551615"},
      {"%x %X", {255, 255}, "FF FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"[$%x/%d]", {9729u, 9729u}, "[$2601/9729]"},
      {"%d", {true}, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

TEST(Format, Floats) {
  const double kInf = std::numeric_limits<double>::infinity();
  // Precision counts decimals for %f, %n and %m but significant digits for %e and %g, so %.3e of
  // -0.00123456 is -1.23E-003. A value that rounds to zero loses its minus sign.
  const FormatCase cases[] = {
      {"%e", {1000.0}, "1.00000000000000E+003"},
      {"%.3e", {-0.00123456}, "-1.23E-003"},
      {"%f", {3.14159}, "3.14"},
      {"%.0f|%.2f", {2.5, 0.125}, "3|0.13"},  // half away from zero
      {"%.3f", {-0.0004}, "0.000"},
      {"%5.4f", {4.1201}, "4.1201"},
      {"%8.1f|", {-2.25}, "    -2.3|"},
      {"%g", {0.1}, "0.1"},
      {"%g", {123456.0}, "123456"},
      {"%g", {1e20}, "1E+20"},
      {"%g", {1.5e-7}, "1.5E-07"},
      {"%.3g", {1234.0}, "1.23E+03"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n|%n", {1234567.0, -1234.5}, "1,234,567|-1,234.50"},
      {"%n", {999.999}, "1,000.00"},
      {"%m|%m", {1234.5, -5.0}, "$1,234.50|($5.00)"},
      {"%.0m", {2.5}, "$3"},
      {"%f %e", {kInf, -kInf}, "INF -INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

TEST(Format, StringsPointersAndLiterals) {
  // Some literals are split after a hex escape because the next letter, b or e, is itself a hex
  // digit and would be taken into the escape.
  const FormatCase cases[] = {
      {"<%s>", {"abc"}, "<abc>"},
      {"%5s|%-5s|", {"abc", "abc"}, "  abc|abc  |"},
      {"%.2s", {"abc"}, "ab"},
      // Widths and precisions count characters, not UTF-8 bytes.
      {"%.1s|%3s|", {"\xC3\xA4" "b", "\xC3\xA4"}, "\xC3\xA4|  \xC3\xA4|"},
      {"%s", {std::u16string(u"Gr\u00FC\u00DFe")}, "Gr\xC3\xBC\xC3\x9F" "e"},
      {"%s%s", {'x', std::string("y")}, "xy"},
      {"%p", {reinterpret_cast<const void*>(0x1234)}, "0000000000001234"},
      {"100%% %s%%", {"x"}, "100% x%"},
      {"no items", {}, "no items"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

TEST(Format, IndexAndStarSpecifiers) {
  // An index also moves the position for the items after it: in "%1:s %0:s %s" the last item
  // follows argument 0 and takes argument 1, "b". A star uses up an argument of its own before the
  // value.
  const FormatCase cases[] = {
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%d %d %0:d %d", {1, 2}, "1 2 1 2"},
      {"%0:2.2d:%1:2.2d", {5, 30}, "05:30"},
      {"%4:8d|", {0, 0, 0, 0, 77}, "      77|"},
      {"%*d|%-*d|", {5, 42, 4, 7}, "   42|7   |"},
      {"%*d|", {-4, 7}, "7   |"},  // a negative width from the arguments justifies left
      {"%.*f|%*.*f", {3, 1.0, 6, 1, 2.25}, "1.000|   2.3"},
      {"%.*s", {2, "abcdef"}, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

TEST(Format, MismatchesRaiseConvertError) {
  // Integers and floats are not converted into each other. An index past the last argument, an
  // unfinished item and a huge width, written out or passed for a star, are refused too.
  const FormatCase cases[] = {
      {"%d", {"x"}, nullptr},        {"%s", {1}, nullptr},          {"%d", {}, nullptr},
      {"%d %d", {1}, nullptr},       {"%f", {1}, nullptr},          {"%d", {1.5}, nullptr},
      {"%p", {1}, nullptr},          {"%x", {1.0}, nullptr},        {"%y", {1}, nullptr},
      {"abc%", {}, nullptr},         {"%5", {1}, nullptr},          {"%2:d", {1, 2}, nullptr},
      {"%*d", {"x", 1}, nullptr},    {"%99999999d", {1}, nullptr},  {"%*d", {1 << 30, 1}, nullptr},
  };
  for (const auto& c : cases) EXPECT_THROW(Apply(c), EConvertError) << c.format;

  try {
    Format("%d", {"x"});
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

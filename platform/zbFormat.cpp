/*
 * Expands a format string in a single pass. zbFormatArgs copies the plain text up to each percent
 * sign, parses index, width, precision and type in that order, and takes arguments through one
 * cursor that values and "*" share and an index moves. Each item is built first and padded last,
 * so the width sees its final length. Whatever does not fit goes to RaiseBadFormat, which throws,
 * so a caller gets no partial text.
 */
#include "platform/zbFormat.h"

#include "platform/zbDateTime.h"
#include "platform/zbRtl.h"
#include "platform/zbUnicode.h"

TzbFormatArg::TzbFormatArg(const std::u16string& s) : fKind(Kind::String), fStr(zbUtf16ToUtf8(s)) {}

namespace {

// Widths and precisions beyond this are taken for a broken format rather
// than allocated.
constexpr int kMaxFieldSize = 1 << 20;

[[noreturn]] void RaiseBadFormat(std::string_view aFormat) {
  throw EConvertError("Format '" + std::string(aFormat) + "' invalid or incompatible with argument");
}

// UTF-8 bytes of the form 10xxxxxx continue a character, so counting the other bytes counts the
// characters.
bool IsContinuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Widths and precisions count characters, not bytes.
size_t CharCount(const std::string& s) noexcept {
  size_t count = 0;
  for (char c : s) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// Cuts only where a new character starts, so a multi-byte character is never split. For "aéb" and
// 2 characters the cut falls at byte 3, before the "b", and leaves "aé".
void TruncateChars(std::string& s, size_t aChars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsContinuationByte(s[i])) continue;
    if (chars == aChars) {
      s.resize(i);
      return;
    }
    ++chars;
  }
}

// Negates in unsigned arithmetic, because -v would overflow for the lowest int64_t. -5 gives 5,
// and the lowest value gives 9223372036854775808.
uint64_t Magnitude(int64_t v) noexcept { return v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v); }

// The argument as the unsigned value %u and %x show.
uint64_t UnsignedOf(const TzbFormatArg& a) noexcept {
  if (a.GetKind() == TzbFormatArg::Kind::UInt) return a.AsUInt();
  const int64_t v = a.AsInt();
  // Narrow values are cut to 32 bits: an int -1 shows as 4294967295 under %u, an int64_t -1 as
  // 18446744073709551615.
  return a.IsWide() ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
}

// A precision of -1, meaning none was given, adds nothing. "42" with precision 5 becomes "00042".
void PadZeros(std::string& aDigits, int aPrecision) {
  if (aPrecision > static_cast<int>(aDigits.size())) aDigits.insert(0, aPrecision - aDigits.size(), '0');
}

// %g writes its exponent with a sign and at least two digits.
std::string GeneralWithSignedExponent(long double aValue, int aPrecision) {
  // "1E5" gets a plus sign and then a zero, giving "1E+05"; "1E-5" keeps its sign and becomes
  // "1E-05". Text without an "E" is returned as it is.
  std::string s = FloatToStrF(aValue, ffGeneral, aPrecision, 0);
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  size_t d = e + 1;
  if (s[d] == '-')
    ++d;
  else
    s.insert(d++, 1, '+');
  if (s.size() - d < 2) s.insert(d, 2 - (s.size() - d), '0');
  return s;
}

bool IsInteger(const TzbFormatArg& a) noexcept {
  return a.GetKind() == TzbFormatArg::Kind::Int || a.GetKind() == TzbFormatArg::Kind::UInt;
}

}  // namespace

std::string zbFormatArgs(std::string_view aFormat, std::span<const TzbFormatArg> aArgs) {
  std::string out;
  out.reserve(aFormat.size() + 16 * aArgs.size());
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = aFormat.size();

  // The bounds are tested only when an argument is taken, so an index beyond the list raises here
  // and not where it is parsed.
  auto nextArg = [&]() -> const TzbFormatArg& {
    if (argIndex >= aArgs.size()) RaiseBadFormat(aFormat);
    return aArgs[argIndex++];
  };
  // A number written out or "*" for the next argument; false when neither.
  auto scanNumber = [&](int& aValue) {
    if (i < n && aFormat[i] == '*') {
      ++i;
      const TzbFormatArg& a = nextArg();
      if (!IsInteger(a)) RaiseBadFormat(aFormat);
      const bool negative = a.GetKind() == TzbFormatArg::Kind::Int && a.AsInt() < 0;
      // A negative value is kept because callers give it a meaning: left alignment for a width,
      // "not given" for a precision. An index refuses it.
      const uint64_t m = negative ? Magnitude(a.AsInt()) : a.AsUInt();
      if (m > static_cast<uint64_t>(kMaxFieldSize)) RaiseBadFormat(aFormat);
      aValue = negative ? -static_cast<int>(m) : static_cast<int>(m);
      return true;
    }
    if (i >= n || aFormat[i] < '0' || aFormat[i] > '9') return false;
    int v = 0;
    while (i < n && aFormat[i] >= '0' && aFormat[i] <= '9') {
      v = v * 10 + (aFormat[i++] - '0');
      // Testing after each digit keeps v small enough that the next multiplication by 10 cannot
      // overflow an int.
      if (v > kMaxFieldSize) RaiseBadFormat(aFormat);
    }
    aValue = v;
    return true;
  };

  while (i < n) {
    const size_t percent = aFormat.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(aFormat.substr(i));
      break;
    }
    out.append(aFormat.substr(i, percent - i));
    i = percent + 1;
    if (i < n && aFormat[i] == '%') {
      out += '%';
      ++i;
      continue;
    }

    int value = 0;
    // The first number may be an index or a width, and only a following ":" tells which. In
    // "%1:5d" the 1 moves the cursor and scanning starts again for the width 5; in "%5d" the 5 is
    // the width itself.
    bool have = scanNumber(value);
    if (i < n && aFormat[i] == ':') {
      // An index re-positions the argument list for this and later items.
      if (value < 0) RaiseBadFormat(aFormat);
      argIndex = static_cast<size_t>(value);
      ++i;
      value = 0;
      have = false;
    }
    bool left = false;
    if (!have && i < n && aFormat[i] == '-') {
      left = true;
      ++i;
    }
    if (!have) have = scanNumber(value);
    int width = have ? value : 0;
    // Only "*" can bring a negative width: "%*d" with -5 aligns left in 5 places. The limit in
    // scanNumber keeps the negation in range.
    if (width < 0) {
      left = true;
      width = -width;
    }
    int precision = -1;
    if (i < n && aFormat[i] == '.') {
      ++i;
      int p = 0;
      // A "." without a number leaves p at 0, so "%.s" yields an empty item, whereas leaving out
      // the "." gives -1 and the default of the type.
      scanNumber(p);
      precision = p < 0 ? -1 : p;
    }
    if (i >= n) RaiseBadFormat(aFormat);
    char type = aFormat[i++];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 32);

    // The value is taken after any "*" arguments, so "%*.*f" consumes width, precision and value
    // in that order.
    const TzbFormatArg& arg = nextArg();
    const TzbFormatArg::Kind kind = arg.GetKind();
    std::string item;
    switch (type) {
      case 'D': {
        if (!IsInteger(arg)) RaiseBadFormat(aFormat);
        const bool negative = kind == TzbFormatArg::Kind::Int && arg.AsInt() < 0;
        item = std::to_string(kind == TzbFormatArg::Kind::Int ? Magnitude(arg.AsInt()) : arg.AsUInt());
        // Zeros go in before the sign, so -42 with precision 5 becomes "-00042" and the sign does
        // not count towards the precision.
        PadZeros(item, precision);
        if (negative) item.insert(0, 1, '-');
        break;
      }
      case 'U':
        if (!IsInteger(arg)) RaiseBadFormat(aFormat);
        item = std::to_string(UnsignedOf(arg));
        PadZeros(item, precision);
        break;
      case 'X':
        if (!IsInteger(arg)) RaiseBadFormat(aFormat);
        item = zbIntToHexBits(UnsignedOf(arg), precision);
        break;
      case 'P':
        if (kind != TzbFormatArg::Kind::Pointer) RaiseBadFormat(aFormat);
        item = zbIntToHexBits(arg.AsUInt(), 16);
        break;
      case 'S':
        if (kind != TzbFormatArg::Kind::String) RaiseBadFormat(aFormat);
        item = arg.AsString();
        if (precision >= 0) TruncateChars(item, static_cast<size_t>(precision));
        break;
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        // Kinds are not converted: an integer given to %f raises, as does a floating value given
        // to %d.
        if (kind != TzbFormatArg::Kind::Float) RaiseBadFormat(aFormat);
        const long double v = arg.AsFloat();
        switch (type) {
          case 'E':
            item = FloatToStrF(v, ffExponent, precision < 0 ? 15 : precision, 3);
            break;
          case 'F':
            item = FloatToStrF(v, ffFixed, 18, precision < 0 ? 2 : precision);
            break;
          case 'G':
            item = GeneralWithSignedExponent(v, precision < 0 ? 15 : precision);
            break;
          case 'N':
            item = FloatToStrF(v, ffNumber, 18, precision < 0 ? 2 : precision);
            break;
          default:
            item = FloatToStrF(v, ffCurrency, 18,
                               precision < 0 ? zbDefaultFormatSettings().CurrencyDecimals : precision);
        }
        break;
      }
      default:
        RaiseBadFormat(aFormat);
    }

    const size_t chars = CharCount(item);
    // An item longer than the width is kept whole. "é" with width 3 gets two spaces, although it
    // is two bytes long.
    if (static_cast<size_t>(width) > chars) {
      const size_t pad = static_cast<size_t>(width) - chars;
      if (left)
        item.append(pad, ' ');
      else
        item.insert(0, pad, ' ');
    }
    out += item;
  }
  return out;
}

/*
 * Converts the stored text of a short, null-terminated or UTF-16 field into one value of another
 * field type. TryCreateMapper tests the field pair, builds an instance holding the lengths, code
 * pages and format settings, and binds the one routine that RoutineFor picks for the target type
 * and the action. On each mapping that routine gets the instance back as aData, fetches the text
 * through NumberText, DecodedText or the raw source views, parses it and stores the result. The
 * Check parameter separates the two actions: with it, a refusal returns an error code before the
 * target is written; without it, the routine stores a substitute or the part that was read.
 */
#include "dictionary/zbsdStringToOtherMapper.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "dictionary/zbsdFieldMapperInternal.h"
#include "dictionary/zbsdFmtBcd.h"
#include "platform/zbExtended.h"
#include "platform/zbInterface.h"
#include "platform/zbUnicode.h"

using namespace zbFieldMapperDetail;

namespace {

constexpr int64_t kMsPerDay = 86400000;
// The day number of TDateTime 0, counted with 1 January of year 1 as day 1. TDateTime 2, 1 January
// 1900, thus becomes day 693596.
constexpr int32_t kDayOf18991230 = 693594;
// Exact as a double, which the largest int64_t is not: that one would round up to this value.
// Range tests therefore compare with "below 2^63".
constexpr double kTwoTo63 = 9223372036854775808.0;
// The work areas of the decoding and encoding routines.
constexpr int32_t kWorkUnits = 255;

// The class part of the action text when a conversion raises.
template <TzbTextSource S>
constexpr const char* ClassNameOf() {
  if constexpr (S == TzbTextSource::Short) return "TzbShortStringMapper";
  if constexpr (S == TzbTextSource::Null) return "TzbNullStringMapper";
  return "TzbWideStringMapper";
}

// The source text, as a routine reads it: 8-bit bytes as they are stored, or
// the stored UTF-16 units.
template <TzbTextSource S>
std::string_view AnsiSource(int32_t aLength, const void* aSource) noexcept {
  return AnsiText(S == TzbTextSource::Short, aSource, aLength);
}

// aLength is a byte count, so a stored length of 10 bounds the text at 5 units. The view points
// into the source record and copies nothing.
std::u16string_view WideSource(int32_t aLength, const void* aSource) noexcept {
  return {static_cast<const char16_t*>(aSource), static_cast<size_t>(WideUnits(aSource, std::max(aLength / 2, 0)))};
}

[[noreturn]] void RaiseWorkArea(const char* aClass, const char* aRoutine, const char* aCall) {
  // No conversion call has run when a text exceeds the work area, so errno is set by hand before
  // the raise.
  errno = ENOBUFS;
  RaiseConversion(aClass, aRoutine, aCall);
}

// The text of a number, Boolean or GUID reader: 8-bit sources as stored;
// UTF-16 sources unit by unit, a unit beyond ASCII standing as a byte that
// no reader accepts. aLimited: the routine has a 255-unit work area.
template <TzbTextSource S>
std::string_view NumberText(int32_t aLength, const void* aSource, std::string& aWork, bool aLimited,
                            const char* aRoutine) {
  if constexpr (S == TzbTextSource::Wide) {
    const std::u16string_view units = WideSource(aLength, aSource);
    // 255 units still pass here, while a null string below already raises at 255 bytes and so
    // reads at most 254. A short string needs no test, since its length byte cannot count beyond
    // 255.
    if (aLimited && static_cast<int32_t>(units.size()) > kWorkUnits)
      RaiseWorkArea(ClassNameOf<S>(), aRoutine, kEncodeCall);
    // The returned view points into aWork for a wide source, so the caller's string must outlive
    // it. One unit gives one byte, which keeps positions and length the same as in the source.
    aWork.resize(units.size());
    for (size_t i = 0; i < units.size(); ++i) aWork[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '\x80';
    return aWork;
  } else {
    const std::string_view bytes = AnsiSource<S>(aLength, aSource);
    if (S == TzbTextSource::Null && aLimited && static_cast<int32_t>(bytes.size()) >= kWorkUnits)
      RaiseWorkArea(ClassNameOf<S>(), aRoutine, kDecodeCall);
    return bytes;
  }
}

// The source text decoded to UTF-16 (8-bit sources with their code page).
template <TzbTextSource S>
std::u16string DecodedText(int32_t aLength, uint16_t aCodePage, const void* aSource, const char* aRoutine) {
  if constexpr (S == TzbTextSource::Wide) {
    // Stored UTF-16 is taken as it is; aCodePage plays no part for a wide source.
    return std::u16string(WideSource(aLength, aSource));
  } else {
    const std::string_view bytes = AnsiSource<S>(aLength, aSource);
    // The limit holds for each decoded null string, with no switch as in NumberText, even where
    // the caller needs just the first character.
    if (S == TzbTextSource::Null && static_cast<int32_t>(bytes.size()) >= kWorkUnits)
      RaiseWorkArea(ClassNameOf<S>(), aRoutine, kDecodeCall);
    std::u16string text;
    if (!zbCodePageToUtf16(aCodePage, bytes, text)) RaiseConversion(ClassNameOf<S>(), aRoutine, kDecodeCall);
    return text;
  }
}

// Only the space counts: a tab before a number makes the text unreadable.
bool IsBlank(char c) noexcept { return c == ' '; }

// Folds aText alone and only in ASCII, so aWord must be given in capitals. "yes" equals "YES"
// whatever the process locale.
bool EqualsWord(std::string_view aText, std::string_view aWord) noexcept {
  if (aText.size() != aWord.size()) return false;
  for (size_t i = 0; i < aText.size(); ++i) {
    char c = aText[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != aWord[i]) return false;
  }
  return true;
}

// 1 true, 0 false, -1 no Boolean word.
int BooleanWord(std::string_view aText) noexcept {
  // The whole text has to match a word. " Y" or "Y " is no Boolean word, because nothing is
  // trimmed on the way here.
  for (std::string_view word : {"1", "Y", "YES", "T", "TRUE"})
    if (EqualsWord(aText, word)) return 1;
  for (std::string_view word : {"0", "N", "NO", "F", "FALSE"})
    if (EqualsWord(aText, word)) return 0;
  return -1;
}

// ---------------------------------------------------------------------------
// Routines. M is the mapper's shared base, S its source form.

template <class M, TzbTextSource S, bool Check>
uint32_t ToBoolean(const void* aData, const void* aSource, void* aTarget) {
  std::string work;
  const int word =
      BooleanWord(NumberText<S>(M::Of(aData).SourceLength(), aSource, work, S == TzbTextSource::Wide,
                                Check ? "ToBooleanCheck" : "ToBoolean"));
  if (Check && word < 0) return zbErr::InvalidFieldTransformation;
  // An unknown word (-1) ends up as false here; the checking form has already returned.
  Store<uint8_t>(aTarget, word == 1 ? kTrue : 0);
  return 0;
}

// T is the stored integer type and also selects the width of the reader.
template <class M, TzbTextSource S, class T, bool Check>
uint32_t ToInteger(const void* aData, const void* aSource, void* aTarget) {
  std::string work;
  // The byte routine of a null string reads its bytes in place; that of a
  // wide string encodes into the work area, as the other integer routines
  // of a null string decode into it.
  constexpr bool kByte = std::is_same_v<T, uint8_t>;
  const bool limited = kByte ? S == TzbTextSource::Wide : S == TzbTextSource::Null;
  const std::string_view text =
      NumberText<S>(M::Of(aData).SourceLength(), aSource, work, limited, Check ? "ToIntegerCheck" : "ToInteger");
  int64_t v = 0;
  // Of the types used here, int64_t and uint32_t get the 64-bit reader. The unsigned one needs it
  // for hexadecimal: "$FFFFFFFF" must arrive as 4294967295, while the 32-bit reader would give -1,
  // which is out of range for uint32_t.
  const bool read = zbReadIntegerText(text, sizeof(T) > 2 && !std::is_same_v<T, int32_t>, v);
  // The range test is needed beside the reader's own result: "300" reads well, yet does not fit a
  // byte.
  if (Check && (!read || !std::in_range<T>(v))) return zbErr::InvalidFieldTransformation;
  // Byte text that is no number reads as 0, not as its leading digits.
  if (kByte && !read) v = 0;
  Store<T>(aTarget, ClampTo<T>(v));
  return 0;
}

template <class M, TzbTextSource S, bool Check>
bool ReadFloat(const void* aData, const void* aSource, double& aValue) {
  std::string work;
  return zbReadFloatText(NumberText<S>(M::Of(aData).SourceLength(), aSource, work, S == TzbTextSource::Null,
                                       Check ? "ToDoubleCheck" : "ToDouble"),
                         aValue);
}

// F names the stored form: float, double, or uint8_t as the tag for an extended value, which is
// written as bytes.
template <class M, TzbTextSource S, class F, bool Check>
uint32_t ToFloat(const void* aData, const void* aSource, void* aTarget) {
  double x = 0;
  if (!ReadFloat<M, S, Check>(aData, aSource, x) && Check) return zbErr::InvalidFieldTransformation;
  if constexpr (std::is_same_v<F, float>) {
    // Beyond the single range: the largest single of that sign.
    if (std::fabs(x) > std::numeric_limits<float>::max()) {
      // The limit is tested on the double, before narrowing, because converting a double outside
      // the range of float is undefined.
      if (Check) return zbErr::InvalidFieldTransformation;
      x = std::copysign(std::numeric_limits<float>::max(), x);
    }
    Store<float>(aTarget, static_cast<float>(x));
  } else if constexpr (std::is_same_v<F, double>) {
    Store<double>(aTarget, x);
  } else {
    uint8_t bytes[zbExtendedSize];
    // The text was read as a double, so the extended value carries no more than a double's
    // precision.
    zbDoubleToExtended(x, bytes);
    std::memcpy(aTarget, bytes, sizeof bytes);
  }
  return 0;
}

// Stores the number times kzbCurrencyScale as an integer. The scaling runs in double, so values
// too large for 53 bits lose their lowest digits.
template <class M, TzbTextSource S, bool Check>
uint32_t ToCurrency(const void* aData, const void* aSource, void* aTarget) {
  double x = 0;
  if (!ReadFloat<M, S, Check>(aData, aSource, x)) {
    if (Check) return zbErr::InvalidFieldTransformation;
    if (std::isnan(x)) x = 0;
  }
  const double y = x * kzbCurrencyScale;
  int64_t result;
  // Written as a negated "inside" test so that a NaN would also count as outside. Both bounds are
  // strict, which sends exactly -2^63 to the clamp or the refusal too.
  if (!(y > -kTwoTo63 && y < kTwoTo63)) {
    if (Check) return zbErr::InvalidFieldTransformation;
    // The lower clamp is the negated maximum, one above the lowest int64_t, so both ends have the
    // same magnitude.
    result = y < 0 ? -std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::max();
  } else {
    // Rounds in the current floating-point mode; in the default one ties go to the even neighbour,
    // 2.5 to 2 and 3.5 to 4.
    const double rounded = std::nearbyint(y);
    result = rounded >= kTwoTo63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(rounded);
  }
  Store<int64_t>(aTarget, result);
  return 0;
}

// Works in decimal throughout instead of passing through a double: the text becomes a TzbBcd, is
// fitted to the target's units and decimals, and is then stored as a 64-bit currency value.
template <class M, TzbTextSource S, bool Check>
uint32_t ToBcd(const void* aData, const void* aSource, void* aTarget) {
  const M& self = M::Of(aData);
  std::string work;
  const std::string_view text =
      NumberText<S>(self.SourceLength(), aSource, work, S == TzbTextSource::Wide, Check ? "ToBcdCheck" : "ToBcd");
  TzbBcd read;
  TzbBcd fitted;
  if (!zbTryStrToBcdProc(text, read)) {
    if (Check) return zbErr::InvalidFieldTransformation;
    Store<int64_t>(aTarget, 0);
    return 0;
  }
  const TzbBcdLosses losses = zbNormalizeBcd(read, fitted, self.TargetUnits(), self.TargetDecPl());
  // Whatever the fitting had to give up is reported in losses. The checking form refuses any loss;
  // best fit goes on with the fitted value.
  if (Check && losses != 0) return zbErr::InvalidFieldTransformation;
  TzbCurrency value = 0;
  // A fitted decimal may still exceed what the currency form holds. Best fit then reports
  // zbMapStoreNull and leaves the target unwritten, unlike unreadable text, which stores 0.
  if (!zbBcdToCurrencyProc(fitted, value)) return Check ? zbErr::InvalidFieldTransformation : zbMapStoreNull;
  Store<int64_t>(aTarget, value);
  return 0;
}

// The day number and the milliseconds of the day of a date-time value.
void SplitDateTime(TDateTime aValue, int64_t& aDay, int64_t& aMs) noexcept {
  // The whole part selects the day and the size of the fraction the time, also below zero, as
  // TDateTime defines it. 2.25 gives day 693596 and 21600000 ms (06:00); -1.25 gives day 693593
  // and the same 06:00.
  const double whole = std::trunc(aValue);
  aMs = std::llround(std::fabs(aValue - whole) * kMsPerDay);
  aDay = static_cast<int64_t>(whole) + kDayOf18991230;
  if (aMs >= kMsPerDay) {  // rounding reached the next day
    aMs -= kMsPerDay;
    aDay += aValue < 0 ? -1 : 1;
  }
}

// The parsers take UTF-8, so the text goes through UTF-16 first, whatever its code page.
template <class M, TzbTextSource S>
std::string DateText(const void* aData, const void* aSource, const char* aRoutine) {
  const M& self = M::Of(aData);
  return zbUtf16ToUtf8(DecodedText<S>(self.SourceLength(), self.SourceCodepage(), aSource, aRoutine));
}

template <class M, TzbTextSource S, bool Check>
uint32_t ToDate(const void* aData, const void* aSource, void* aTarget) {
  TDateTime value;
  // Day 1 serves both as the best-fit result and as the mark of a failed read. It must be set
  // before the parse, because a failure leaves it alone and the checking form tests for it.
  int64_t day = 1, ms = 0;
  if (TryStrToDate(DateText<M, S>(aData, aSource, Check ? "ToDateCheck" : "ToDate"), value,
                   M::Of(aData).FormatSettings()))
    SplitDateTime(value, day, ms);
  if (Check && day == 1) return zbErr::InvalidFieldTransformation;
  Store<int32_t>(aTarget, static_cast<int32_t>(day));
  return 0;
}

template <class M, TzbTextSource S, bool Check>
uint32_t ToTime(const void* aData, const void* aSource, void* aTarget) {
  TDateTime value;
  int64_t day = 0, ms = 0;
  const bool read =
      TryStrToTime(DateText<M, S>(aData, aSource, Check ? "ToTimeCheck" : "ToTime"), value, M::Of(aData).FormatSettings());
  // The day from the split is dropped; only the milliseconds since midnight are stored.
  if (read) SplitDateTime(value, day, ms);
  if (Check && (!read || ms < 0 || ms >= kMsPerDay)) return zbErr::InvalidFieldTransformation;
  Store<int32_t>(aTarget, static_cast<int32_t>(read ? ms : 0));
  return 0;
}

// The stored value is one count of milliseconds, kept in a double: day times 86400000 plus the
// time. 30 December 1899, 06:00, is 693594 * 86400000 + 21600000 = 59926543200000, far below 2^53
// and therefore exact.
template <class M, TzbTextSource S, bool Check>
uint32_t ToDateTime(const void* aData, const void* aSource, void* aTarget) {
  TDateTime value;
  int64_t day = 1, ms = 0;
  if (TryStrToDateTime(DateText<M, S>(aData, aSource, Check ? "ToDateTimeCheck" : "ToDateTime"), value,
                       M::Of(aData).FormatSettings()))
    SplitDateTime(value, day, ms);
  // The failure mark is day 1 at midnight, so both parts must match before the text is refused.
  if (Check && day == 1 && ms == 0) return zbErr::InvalidFieldTransformation;
  Store<double>(aTarget, static_cast<double>(day * kMsPerDay + ms));
  return 0;
}

template <class M, TzbTextSource S, bool Check>
uint32_t ToGuid(const void* aData, const void* aSource, void* aTarget) {
  std::string work;
  // With aLimited false the work area limit does not apply here, so a long text fails in the parse
  // and not with a raise.
  const std::string_view text = NumberText<S>(M::Of(aData).SourceLength(), aSource, work, false, "ToGuid");
  TGUID guid;
  try {
    // The constructor reports bad text by throwing. The exception is caught here and turned into a
    // return code or the substitute, so it does not leave the routine.
    guid = TGUID(text);
  } catch (const EConvertError&) {
    if (Check) return zbErr::InvalidFieldTransformation;
    guid = TGUID();
  }
  std::memcpy(aTarget, &guid, sizeof guid);
  return 0;
}

// Copies the stored bytes without any conversion. A wide source gives its UTF-16 units as they lie
// in memory, so "AB" counts as 4 bytes against the target's length.
template <class M, TzbTextSource S, bool Check>
uint32_t ToByteArray(const void* aData, const void* aSource, void* aTarget) {
  const M& self = M::Of(aData);
  const char* bytes;
  size_t count;
  if constexpr (S == TzbTextSource::Wide) {
    const std::u16string_view units = WideSource(self.SourceLength(), aSource);
    bytes = reinterpret_cast<const char*>(units.data());
    count = 2 * units.size();
  } else {
    const std::string_view text = AnsiSource<S>(self.SourceLength(), aSource);
    bytes = text.data();
    count = text.size();
  }
  const auto room = static_cast<size_t>(std::max(self.TargetLength(), 0));
  if (Check && count > room) return zbErr::InvalidFieldTransformation;
  // The smaller count bounds the copy on both sides. A shorter text writes just its own bytes and
  // leaves the rest of the target as it was.
  std::memcpy(aTarget, bytes, std::min(count, room));
  return 0;
}

// There is no Check parameter: both actions share this routine, and a longer text simply gives its
// first character.
template <class M, TzbTextSource S>
uint32_t ToAnsiChar(const void* aData, const void* aSource, void* aTarget) {
  const M& self = M::Of(aData);
  if constexpr (S == TzbTextSource::Wide) {
    const std::u16string_view units = WideSource(self.SourceLength(), aSource);
    char work[256];
    int32_t written = 0;
    if (!units.empty()) {
      // The first character alone decides the byte: encode it, not the rest.
      const int32_t count = CutUnits(units.data(), static_cast<int32_t>(units.size()),
                                     IsHighSurrogate(units[0]) && units.size() > 1 ? 2 : 1);
      written = zbWideCharToMultiByte(self.TargetCodepage(), units.data(), count, work, sizeof work);
      if (written <= 0) RaiseConversion(ClassNameOf<S>(), "ToAnsiChar", kEncodeCall);
    }
    // Empty text stores a 0 byte. For a nonempty text, written is positive here, because a failed
    // encoding has raised.
    Store<char>(aTarget, written > 0 ? work[0] : '\0');
  } else {
    const std::string_view text = AnsiSource<S>(self.SourceLength(), aSource);
    // The byte is taken over unchanged, which is right only when RoutineFor was told that no
    // conversion is needed.
    Store<char>(aTarget, text.empty() ? '\0' : text[0]);
  }
  return 0;
}

// Across code pages the first character is re-encoded into the target's.
template <class M, TzbTextSource S>
uint32_t ToAnsiCharConvert(const void* aData, const void* aSource, void* aTarget) {
  const M& self = M::Of(aData);
  // The whole text is decoded first, because in a multi-byte code page the first byte need not be
  // a full character.
  const std::u16string text = DecodedText<S>(self.SourceLength(), self.SourceCodepage(), aSource, "ToAnsiCharConvert");
  char work[8];
  int32_t written = 0;
  if (!text.empty()) {
    // A surrogate pair is one character in two units; encoding the first half alone would not give
    // that character.
    const int32_t count = IsHighSurrogate(text[0]) && text.size() > 1 ? 2 : 1;
    written = zbWideCharToMultiByte(self.TargetCodepage(), text.data(), count, work, sizeof work);
    if (written <= 0) RaiseConversion(ClassNameOf<S>(), "ToAnsiCharConvert", kEncodeCall);
  }
  Store<char>(aTarget, written > 0 ? work[0] : '\0');
  return 0;
}

template <class M, TzbTextSource S, bool Check>
uint32_t ToWideChar(const void* aData, const void* aSource, void* aTarget) {
  const M& self = M::Of(aData);
  const std::u16string text =
      DecodedText<S>(self.SourceLength(), self.SourceCodepage(), aSource, Check ? "ToWideCharCheck" : "ToWideChar");
  // Under the checking action only a wide source is refused for its length. A character stored as
  // a surrogate pair counts as two units and is refused as well.
  if (Check && S == TzbTextSource::Wide && text.size() > 1) return zbErr::InvalidFieldTransformation;
  Store<char16_t>(aTarget, text.empty() ? u'\0' : text[0]);
  return 0;
}

// Doubles as the list of supported targets: TryCreateMapper takes nullptr as "no mapper for this
// pair", so a new case here also opens that type. aConvertChar matters for zbtChar alone.
template <class M, TzbTextSource S, bool Check>
TzbMappingRoutine RoutineFor(TzbFieldType aTarget, bool aConvertChar) {
  switch (aTarget) {
    case zbtBoolean:
      return ToBoolean<M, S, Check>;
    case zbtByte:
      return ToInteger<M, S, uint8_t, Check>;
    case zbtInt8:
      return ToInteger<M, S, int8_t, Check>;
    case zbtInt16:
      return ToInteger<M, S, int16_t, Check>;
    case zbtInt32:
      return ToInteger<M, S, int32_t, Check>;
    case zbtInt64:
      return ToInteger<M, S, int64_t, Check>;
    case zbtWord16:
      return ToInteger<M, S, uint16_t, Check>;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return ToInteger<M, S, uint32_t, Check>;
    case zbtSingle:
      return ToFloat<M, S, float, Check>;
    case zbtDouble:
      return ToFloat<M, S, double, Check>;
    case zbtExtended:
      return ToFloat<M, S, uint8_t, Check>;
    case zbtCurrency:
      return ToCurrency<M, S, Check>;
    case zbtBCD:
      return ToBcd<M, S, Check>;
    case zbtDate:
      return ToDate<M, S, Check>;
    case zbtTime:
      return ToTime<M, S, Check>;
    case zbtDateTime:
      return ToDateTime<M, S, Check>;
    case zbtGuid:
      return ToGuid<M, S, Check>;
    case zbtByteArray:
      return ToByteArray<M, S, Check>;
    case zbtChar:
      return aConvertChar ? ToAnsiCharConvert<M, S> : ToAnsiChar<M, S>;
    case zbtWideChar:
      return ToWideChar<M, S, Check>;
    default:
      return nullptr;
  }
}

}  // namespace

// Parses as far as the syntax goes and sets aValue in each case, so best fit can use a partial
// result: "12ab" gives 12 and false.
bool zbReadIntegerText(std::string_view aText, bool a64Bit, int64_t& aValue) noexcept {
  size_t i = 0;
  while (i < aText.size() && IsBlank(aText[i])) ++i;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) negative = aText[i++] == '-';
  bool hex = false;
  // A bare prefix such as "$" passes this step but has no digits, so it gives 0 and false.
  if (i < aText.size() && (aText[i] == '$' || aText[i] == 'x' || aText[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < aText.size() && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  uint64_t magnitude = 0;
  bool overflow = false;
  int digits = 0;
  for (; i < aText.size(); ++i, ++digits) {
    const char c = aText[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    const uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a further 5 just reaches the 64-bit maximum and a 6
    // overflows.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) overflow = true;
    // Once overflowed, the magnitude stays at the maximum while the loop goes on, so that later
    // characters are still checked against the syntax.
    magnitude = overflow ? std::numeric_limits<uint64_t>::max() : magnitude * base + static_cast<uint64_t>(d);
  }
  const bool complete = digits > 0 && i == aText.size();
  int64_t value;
  if (hex) {
    // Hexadecimal fills the reader's width.
    const int maxDigits = a64Bit ? 16 : 8;
    // The width is judged by the number of digits, leading zeros included: at most 8 for the
    // 32-bit reader and 16 for the 64-bit one.
    if (digits > maxDigits) overflow = true;
    value = a64Bit ? static_cast<int64_t>(magnitude) : static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    // Negated as unsigned, because negating the lowest int64_t as a signed value is undefined.
    if (negative) value = static_cast<int64_t>(0 - static_cast<uint64_t>(value));
  } else {
    // a64Bit plays no part for decimal text: "3000000000" is read in full by the 32-bit reader,
    // and ToInteger's own range step deals with it. The negative side reaches one further, so
    // "-9223372036854775808" is accepted while the same digits without the sign saturate to
    // 9223372036854775807 and return false.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) {
      overflow = true;
      magnitude = limit;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  aValue = value;
  return complete && !overflow;
}

// Scans the syntax by hand to find where the number ends, then lets std::from_chars convert just
// that stretch, which keeps the process locale out of it.
bool zbReadFloatText(std::string_view aText, double& aValue) noexcept {
  size_t i = 0;
  while (i < aText.size() && IsBlank(aText[i])) ++i;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) negative = aText[i++] == '-';
  // The sign is left out of the converted stretch, because std::from_chars does not accept a
  // leading "+".
  const size_t numberStart = i;
  // Counts the digits on both sides of the point together, so ".5" and "5." are numbers and "." is
  // not.
  size_t digits = 0;
  while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') ++i, ++digits;
  if (i < aText.size() && aText[i] == '.') {
    ++i;
    while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') ++i, ++digits;
  }
  size_t end = i;
  if (digits > 0 && i < aText.size() && (aText[i] == 'e' || aText[i] == 'E')) {
    size_t j = i + 1;
    if (j < aText.size() && (aText[j] == '+' || aText[j] == '-')) ++j;
    const size_t expStart = j;
    while (j < aText.size() && aText[j] >= '0' && aText[j] <= '9') ++j;
    // The exponent joins the number only if it has a digit. "1e" and "1e+" therefore end before
    // the "e", leaving 1 and false.
    if (j > expStart) end = i = j;
  }
  double value = 0;
  // Requiring a digit also keeps words like "inf" and "nan", which std::from_chars would accept,
  // from being read as values.
  if (digits > 0) {
    if (std::from_chars(aText.data() + numberStart, aText.data() + end, value).ec == std::errc::result_out_of_range)
      value = std::numeric_limits<double>::infinity();
  }
  aValue = negative ? -value : value;
  // Text after the number, a trailing blank included, makes the result false although aValue holds
  // the number.
  return digits > 0 && end == aText.size() && std::isfinite(value);
}

template <class TSelf, TzbTextSource Source>
TzbStringToOtherMapperOf<TSelf, Source>::TzbStringToOtherMapperOf(const TzbFieldMapperRequest& aRequest)
    : smFormatSettings(FormatSettingsOf(aRequest.SourceField)),
      smSourceLength(aRequest.SourceField->Length()),
      smTargetLength(aRequest.TargetField->Length()),
      smSourceCodepage(Source == TzbTextSource::Wide ? 0 : CodePageOf(aRequest.SourceField)),
      smTargetCodepage(CodePageOf(aRequest.TargetField)),
      smMaxCharSize(0),
      smTargetUnits(aRequest.TargetField->Units()),
      smTargetDecPl(aRequest.TargetField->DecPl()) {
  // Only a wide source asks for the character size. The 8-bit sources keep 0 even when the target
  // has a code page.
  if (Source == TzbTextSource::Wide && smTargetCodepage != 0)
    smMaxCharSize = MaxCharSizeOf(smTargetCodepage, ClassNameOf<Source>());
}

// Returns nullptr with an empty aMapper for a pair that this class does not serve, which includes
// a target without a positive length.
template <class TSelf, TzbTextSource Source>
std::unique_ptr<TzbBaseFieldMapper> TzbStringToOtherMapperOf<TSelf, Source>::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  const TzbFieldType source = aRequest.SourceField->FieldType();
  if (source != (Source == TzbTextSource::Short  ? zbtShortString
                 : Source == TzbTextSource::Null ? zbtNullString
                                                 : zbtWideString))
    return nullptr;
  const TzbFieldType target = aRequest.TargetField->FieldType();
  using M = TzbStringToOtherMapperOf;
  // Set B: every target but the text types, zbtInterval, the BLOBs and zbtFmtBCD.
  if (!RoutineFor<M, Source, false>(target, false) || aRequest.TargetField->Length() <= 0) return nullptr;
  // Built before the routine is chosen, because the choice for zbtChar depends on the code pages
  // that the constructor reads.
  auto instance = std::make_unique<TSelf>(aRequest);
  if (Source != TzbTextSource::Wide && instance->smSourceCodepage != 0)
    MaxCharSizeOf(instance->smSourceCodepage, ClassNameOf<Source>());
  // Re-encoding needs two known and different code pages: 1252 to 1251 converts, while 1252 to
  // 1252, or 0 on either side, copies the byte.
  const bool convertChar = Source != TzbTextSource::Wide && target == zbtChar && instance->smSourceCodepage != 0 &&
                           instance->smTargetCodepage != 0 &&
                           instance->smSourceCodepage != instance->smTargetCodepage;
  const TzbMappingRoutine routine = aRequest.BestFit() ? RoutineFor<M, Source, false>(target, convertChar)
                                                       : RoutineFor<M, Source, true>(target, convertChar);
  // M::Of casts aData back to TSelf, so the routine must be bound to an instance of exactly that
  // class and instantiated with the same M and Source.
  return BindInstance(aMapper, std::move(instance), routine);
}

// The header declares these three as extern templates and the member bodies are defined only here,
// so each mapper class needs its line or it will not link.
template class TzbStringToOtherMapperOf<TzbShortStringMapper, TzbTextSource::Short>;
template class TzbStringToOtherMapperOf<TzbNullStringMapper, TzbTextSource::Null>;
template class TzbStringToOtherMapperOf<TzbWideStringMapper, TzbTextSource::Wide>;

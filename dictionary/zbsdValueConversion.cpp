/*
 * Converts single column values between their stored little-endian bytes and Variants, and checks
 * integers against the ranges of the narrower integer types. Reading checks the buffer and then
 * picks a decoder by field type. Writing into a caller's buffer makes the same check, then runs
 * StoreValue under handlers that turn runtime exceptions into EzbBaseException. The byte form
 * builds a vector of the size the value needs and hands a few fixed-width types on to StoreValue.
 * Text is parsed with format settings given by the caller or taken from the thread's locale, and
 * nothing is kept between calls.
 */
#include "dictionary/zbsdValueConversion.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "dictionary/zbsdFmtBcd.h"
#include "dictionary/zbsdIsoLiterals.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "platform/zbBcd.h"
#include "platform/zbCodePage.h"
#include "platform/zbDateTime.h"
#include "platform/zbExtended.h"
#include "platform/zbFormat.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

static_assert(std::endian::native == std::endian::little,
              "stored values are little-endian and copied as they are");

namespace {

// Added to the whole days of a TDateTime it gives the stored day number, and subtracted it leads
// back: 1900-01-01 is TDateTime 2 and is stored as 693596.
constexpr int64_t kDateDelta = 693594;  // day number of 1899-12-30, where TDateTime counts from
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kFirstDay = 1;        // 0001-01-01
constexpr int64_t kLastDay = 3652059;   // 9999-12-31
// Doubles below this magnitude convert to int64 without overflow.
constexpr double kInt64Limit = 9223372036854775808.0;

// These texts name the failing step in decode errors. The two for longer text differ in their last
// digit, which tells the measuring call from the converting call.
constexpr const char* kCharAction = "VariantFromPAnsiChar/MultiByteToWideChar";
constexpr const char* kTextAction1 = "VariantFromNullStringPtr/MultiByteToWideChar/1";
constexpr const char* kTextAction2 = "VariantFromNullStringPtr/MultiByteToWideChar/2";

std::string TypeName(TzbFieldType aType) {
  // The bound is tested first because the type is the index into the name table; a value past its
  // end is shown as a number.
  if (aType < zbFieldTypeCount) return zbFieldTypeMemberNames[aType];
  return Format("%d", {static_cast<int>(aType)});
}

[[noreturn]] void RaiseBufferTooSmall(TzbFieldType aType, int32_t aLength) {
  throw EzbBaseException(zbErr::InvalidParameter, "A buffer of %d bytes cannot hold a %s value",
                         {aLength, TypeName(aType)});
}

[[noreturn]] void RaiseNoConversion(TzbFieldType aType) {
  throw EzbBaseException(zbErr::InvalidFieldType, "Field type %s has no Variant conversion", {TypeName(aType)});
}

[[noreturn]] void RaiseBcdOverflow() { throw EzbBaseException(zbErr::NumberOutOfRange, "BCD overflow"); }

// Takes the value already turned into text, so integers, doubles and Variants can share one
// message.
[[noreturn]] void RaiseOutOfRange(const std::string& aValueText) {
  throw EzbBaseException("Value out of range for the target column type: %s", {aValueText});
}

// Both sizes are bytes, also for UTF-16 text, where the caller passes twice the number of units.
[[noreturn]] void RaiseTooWide(int64_t aSize, int64_t aCapacity) {
  throw EzbBaseException("Source string data is too wide (%d) for the target field (%d)",
                         {aSize, aCapacity});
}

[[noreturn]] void RaiseCharFormat() {
  throw EzbBaseException("Invalid char format (length must be exactly 1)");
}

// The stored width of the fixed-width types; -1 for the others.
int32_t FixedWidth(TzbFieldType aType) {
  // Every width listed here is above zero, which lets MinLength treat any positive result as the
  // answer. A type added to the fixed-width group must have the size that its Load and Store calls
  // use.
  switch (aType) {
    case zbtBoolean:
    case zbtChar:
    case zbtByte:
    case zbtInt8:
      return 1;
    case zbtWideChar:
    case zbtWord16:
    case zbtInt16:
      return 2;
    case zbtWord32:
    case zbtInt32:
    case zbtAutoInc:
    case zbtRecRev:
    case zbtSingle:
    case zbtDate:
    case zbtTime:
      return 4;
    case zbtInt64:
    case zbtCurrency:
    case zbtBCD:
    case zbtDouble:
    case zbtDateTime:
      return 8;
    case zbtExtended:
      return zbExtendedSize;
    case zbtGuid:
      return 16;
    default:
      return -1;
  }
}

// The fewest bytes a stored value of aType can occupy; when writing, text
// needs room for its length byte or terminator.
int32_t MinLength(TzbFieldType aType, bool aWriting) {
  // Fixed-width types need their full width in both directions, because Load and Store copy it
  // without looking at the length.
  const int32_t width = FixedWidth(aType);
  if (width > 0) return width;
  switch (aType) {
    case zbtShortString:
      return 1;
    case zbtNullString:
    case zbtBlobMemo:
      // Reading also accepts text that fills its buffer without a terminator, so zero bytes are a
      // valid empty text.
      return aWriting ? 1 : 0;
    case zbtWideString:
    case zbtBlobWideMemo:
      return aWriting ? 2 : 0;
    case zbtFmtBCD:
      return 2;  // precision and sign-and-places bytes
    case zbtByteArray:
    case zbtBlob:
    case zbtBlobGraphic:
      return 0;
    default:
      RaiseNoConversion(aType);
  }
}

// A null buffer is refused even when the length is 0, and before the type is looked at. A negative
// length fails as well, since no minimum is below 0.
void CheckBuffer(TzbFieldType aType, const void* aBuffer, int32_t aLength, bool aWriting) {
  if (aBuffer == nullptr || aLength < MinLength(aType, aWriting))
    RaiseBufferTooSmall(aType, aLength);
}

// Copying with memcpy works at any address, so a field need not be aligned inside its record.
template <class T>
T Load(const uint8_t* aBytes) noexcept {
  T value;
  std::memcpy(&value, aBytes, sizeof value);
  return value;
}

// The number of bytes written follows the argument's type, which is why callers cast to the exact
// stored type first: a uint16_t writes two bytes, an int64_t eight.
template <class T>
void Store(uint8_t* aBytes, T aValue) noexcept {
  std::memcpy(aBytes, &aValue, sizeof aValue);
}

// ---------------------------------------------------------------------------
// Stored value -> Variant

// errno must survive building the action text.
[[noreturn]] void RaiseDecodeError(const char* aAction) {
  const int error = errno;
  const std::string action = aAction;
  errno = error;
  zbRaiseLastOSError(action, 0);
}

std::u16string Decode(const uint8_t* aBytes, int32_t aCount, uint16_t aCodePage,
                      const char* aMeasureAction, const char* aConvertAction) {
  // Text is converted in two passes: the first has no output buffer and only measures, the second
  // fills a string of that size. An empty input returns before either call.
  if (aCount <= 0) return {};
  // The ANSI code page is looked up once, so both passes are sure to use the same one.
  const uint16_t codePage = aCodePage == zbCP_ACP ? zbGetAnsiCodePage() : aCodePage;
  const auto* src = reinterpret_cast<const char*>(aBytes);
  // A measured size of 0 can mean an empty result or a failure. Clearing errno first is what lets
  // the next test tell them apart.
  errno = 0;
  const int32_t measured = zbMultiByteToWideChar(codePage, src, aCount, nullptr, 0);
  if (measured == 0 && errno == 0) return {};  // UTF-7 can decode to nothing
  if (measured == 0) RaiseDecodeError(aMeasureAction);
  std::u16string text(static_cast<size_t>(measured), u'\0');
  const int32_t converted = zbMultiByteToWideChar(codePage, src, aCount, text.data(), measured);
  if (converted == 0) RaiseDecodeError(aConvertAction);
  text.resize(static_cast<size_t>(converted));
  return text;
}

// Fixed-length text comes back blank-filled; aMaxChars keeps a bad aDecPl
// from asking for more than the stored bytes could hold.
Variant Padded(std::u16string aText, int32_t aDecPl, int64_t aMaxChars) {
  // Here aDecPl is the fixed width in characters, and 0 means the text has none. "ab" with aDecPl
  // 5 gains three blanks, but only one if aMaxChars is 3. Text longer than the target is never
  // cut.
  const int64_t target = std::min<int64_t>(aDecPl, aMaxChars);
  if (target > static_cast<int64_t>(aText.size())) aText.resize(static_cast<size_t>(target), u' ');
  return Variant(std::move(aText));
}

std::u16string LoadWide(const uint8_t* aBytes, int32_t aLength) {
  std::u16string text;
  // An odd last byte is ignored: 5 bytes give 2 units. The text ends at the first zero unit or,
  // without one, at the end of the buffer.
  const int32_t units = aLength / 2;
  for (int32_t i = 0; i < units; ++i) {
    const auto unit = Load<char16_t>(aBytes + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

TGUID LoadGuid(const uint8_t* aBytes) noexcept {
  // The first three fields are little-endian integers and the last eight bytes are copied in
  // order. StoreGuid must keep the same offsets.
  TGUID guid;
  guid.D1 = Load<uint32_t>(aBytes);
  guid.D2 = Load<uint16_t>(aBytes + 4);
  guid.D3 = Load<uint16_t>(aBytes + 6);
  std::memcpy(guid.D4, aBytes + 8, 8);
  return guid;
}

// Milliseconds since the start of day 1 back to a TDateTime, whose fraction
// stays the positive time of day also before 1899-12-30.
TDateTime TimeStampToDateTime(int64_t aDay, int64_t aMSecOfDay) {
  // Before 1899-12-30 the time is subtracted, so that the fraction grows away from zero. Day
  // 693593 at 06:00 gives date -1 and time 0.25, hence -1.25 and not -0.75.
  const auto date = static_cast<double>(aDay - kDateDelta);
  const double time = static_cast<double>(aMSecOfDay) / kMSecsPerDay;
  return date < 0 ? date - time : date + time;
}

Variant StoredDateTime(double aStored) {
  // Casting a NaN, an infinity or a double outside int64 is undefined, so these are refused before
  // the cast.
  if (!std::isfinite(aStored) || std::fabs(aStored) >= kInt64Limit)
    throw EzbBaseException(zbErr::NumberOutOfRange, "Stored date-time value is not valid");
  // The stored double counts milliseconds, with whole days in the quotient. 59926737600000 splits
  // into day 693596 and 43200000 ms, which is TDateTime 2.5, noon on 1900-01-01.
  const auto msecs = static_cast<int64_t>(std::nearbyint(aStored));
  return Variant::FromDate(TimeStampToDateTime(msecs / kMSecsPerDay, msecs % kMSecsPerDay));
}

Variant StoredFmtBcd(const uint8_t* aBytes, int32_t aLength) {
  TzbBcd bcd;
  bcd.Precision = 0;  // bytes that were not stored read as zero
  std::memcpy(&bcd, aBytes, static_cast<size_t>(std::min<int32_t>(aLength, sizeof bcd)));
  // A field made non-null without a value, or left zero-filled by a failed store.
  if (zbIsZeroFilledBcd(bcd)) return Variant(TzbBcd{});
  try {
    // The reading path has no outer handler like the one in zbVariantToNativeEx, so a malformed
    // BCD is turned into the engine's error right here.
    zbCheckBcd(bcd);
  } catch (const EBcdOverflowException&) {
    RaiseBcdOverflow();
  }
  return Variant(bcd);
}

// ---------------------------------------------------------------------------
// Variant -> stored value

bool IsText(const Variant& aValue) noexcept {
  // Text has to go through a parser that knows the format settings, while other kinds are asked
  // for their number directly. Most conversions below branch on this test.
  const TzbVarType type = aValue.VarType();
  return type == varOleStr || type == varString || type == varUString;
}

bool IsIntegerKind(TzbVarType aType) noexcept { return zbVarIsInt64Kind(aType); }

const TzbFormatSettings& ThreadFormatSettings() { return zbGetFormatSettings(zbGetThreadLocale()); }

// How one conversion reads text and what it does with text that is too wide.
struct TStoreOptions {
  // Only a reference, so the settings must outlive the StoreValue call that uses them.
  const TzbFormatSettings& Settings;
  // When set, text and byte arrays that are too long are cut to the field; otherwise they raise
  // the too-wide error.
  bool Truncate;
};

double Number(const Variant& aValue, const TzbFormatSettings& aSettings) {
  if (IsText(aValue)) return static_cast<double>(StrToFloat(aValue.AsString(), aSettings));
  return aValue.AsDouble();
}

// Exact for integer kinds and integer texts; other values are numbers
// truncated toward zero. Out of aLow..aHigh raises the range error.
int64_t IntegerInRange(const Variant& aValue, int64_t aLow, int64_t aHigh, const TzbFormatSettings& aSettings) {
  // Each branch avoids going through a double where it can, because a double holds integers
  // exactly only up to 2^53: 9007199254740993 would come back as 9007199254740992.
  const TzbVarType type = aValue.VarType();
  int64_t result = 0;
  if (IsIntegerKind(type)) {
    result = aValue.AsInt64();
  } else if (type == varUInt64) {
    // Going through text makes a value above the int64 maximum fail to parse and raise the range
    // error, where a plain cast would turn it negative.
    const std::string text = aValue.AsString();
    if (!TryStrToInt64(text, result)) RaiseOutOfRange(text);
  } else if (type == varCurrency) {
    // The currency is a scaled integer, so integer division drops the decimals without rounding:
    // 2.75 gives 2 and -2.75 gives -2.
    result = aValue.AsCurrency() / kzbCurrencyScale;
  } else if (!IsText(aValue) || !TryStrToInt64(aValue.AsString(), result)) {
    // Reached by values of other kinds and by text that is not a plain integer. "42" has already
    // been parsed exactly, while "42.9" arrives here and becomes 42.
    const double number = Number(aValue, aSettings);
    // This test must come before the cast, which is undefined for NaN, infinities and magnitudes
    // from 2^63 upwards.
    if (!std::isfinite(number) || std::fabs(number) >= kInt64Limit)
      RaiseOutOfRange(FloatToStr(number));
    result = static_cast<int64_t>(std::trunc(number));
  }
  // The range is tested after truncation and for every branch. For zbtByte, 255.9 is stored as 255
  // and -0.5 as 0, while 256 raises.
  if (result < aLow || result > aHigh) RaiseOutOfRange(IntToStr(result));
  return result;
}

TzbCurrency CurrencyOf(const Variant& aValue, const TzbFormatSettings& aSettings) {
  if (IsText(aValue)) return StrToCurr(aValue.AsString(), aSettings);
  return aValue.AsCurrency();
}

struct TTimeStamp {
  // Counts from 1 for 0001-01-01, like the stored date types.
  int64_t Day;
  // Runs from 0 to 86399999, also for days before 1899-12-30.
  int64_t MSecOfDay;
};

// A date-time value as day number and milliseconds of the day.
TTimeStamp TimeStampOfValue(TDateTime value) {
  // A NaN or infinity is passed through unrounded so that the next line rejects it. That line also
  // catches a finite value whose product overflows to infinity.
  const double msecs = std::isfinite(value) ? std::nearbyint(value * kMSecsPerDay) : value;
  if (!std::isfinite(msecs) || std::fabs(msecs) >= kInt64Limit) RaiseOutOfRange(FloatToStr(value));
  const auto whole = static_cast<int64_t>(msecs);
  // Undoes TimeStampToDateTime: -1.25 is -108000000 ms, whose quotient -1 gives day 693593 and
  // whose absolute remainder 21600000 is 06:00. Without the absolute value the time of day would
  // be negative.
  return {kDateDelta + whole / kMSecsPerDay, std::abs(whole) % kMSecsPerDay};
}

TTimeStamp TimeStampOf(const Variant& aValue, const TzbFormatSettings& aSettings) {
  return TimeStampOfValue(IsText(aValue) ? StrToDateTime(aValue.AsString(), aSettings) : aValue.AsDouble());
}

TTimeStamp CheckedDate(const TTimeStamp& aStamp, const Variant& aValue) {
  // Only types that store a day go through this check; zbtTime uses the time of day alone and
  // skips it. aValue serves just for the message.
  if (aStamp.Day < kFirstDay || aStamp.Day > kLastDay) RaiseOutOfRange(aValue.AsString());
  return aStamp;
}

TTimeStamp DateOf(const Variant& aValue, const TzbFormatSettings& aSettings) {
  return CheckedDate(TimeStampOf(aValue, aSettings), aValue);
}

// A number of 0 is no date-time: it would be the day before day 1.
void CheckNotZeroTimeStamp(const Variant& aValue) {
  // Text and varDate are not among the kinds tested, so a real date value of 0 still stands for
  // 1899-12-30.
  if (!IsText(aValue) && (IsIntegerKind(aValue.VarType()) || aValue.VarType() == varSingle ||
                          aValue.VarType() == varDouble || aValue.VarType() == varCurrency) &&
      aValue.AsDouble() == 0)
    throw EzbBaseException("0 (zero) is not a valid timestamp");
}

void TrimTrailingBlanks(std::u16string& aText) {
  while (!aText.empty() && aText.back() == u' ') aText.pop_back();
}

// The value's text up to its first zero unit (stored text ends there).
std::u16string TextOf(const Variant& aValue, bool aCutAtZero) {
  // Terminated forms cut here, because a reader would stop at the zero anyway: "ab", a zero and
  // "cd" become "ab". Forms with a length byte keep zeros inside the text.
  std::u16string text = aValue.AsWideString();
  if (aCutAtZero) {
    const size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
  }
  return text;
}

// 8-bit text for a field that holds aCapacity bytes.
std::string EncodeFitting(const Variant& aValue, uint16_t aCodePage, int32_t aDecPl,
                          int64_t aCapacity, bool aCutAtZero, bool aTruncate) {
  std::u16string text = TextOf(aValue, aCutAtZero);
  // A positive aDecPl marks fixed-length text. Its trailing blanks need not be stored, because
  // Padded restores them on reading.
  if (aDecPl > 0) TrimTrailingBlanks(text);
  std::string bytes = zbWideStringToString(text, aCodePage);
  // A blank is one byte in every storage code page and never the tail of a
  // multi-byte character.
  while (static_cast<int64_t>(bytes.size()) > aCapacity && !bytes.empty() && bytes.back() == ' ')
    bytes.pop_back();
  // Blanks beyond the capacity are already gone at this point, even without aTruncate: "ab" with
  // three blanks fits 3 bytes as "ab" and one blank. Only other characters can still be too wide.
  if (static_cast<int64_t>(bytes.size()) > aCapacity) {
    if (!aTruncate) RaiseTooWide(bytes.size(), aCapacity);
    // Whole characters only: drop units until the rest fits.
    while (!text.empty() && static_cast<int64_t>(bytes.size()) > aCapacity) {
      // The UTF-16 text is shortened and encoded again, since cutting the bytes could split a
      // character. In UTF-8 "aé" takes 3 bytes; for a capacity of 2 the whole "é" goes and "a"
      // remains.
      text.pop_back();
      // If the dropped unit was the second half of a surrogate pair, its first half is now last
      // and must go too.
      if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
      bytes = zbWideStringToString(text, aCodePage);
    }
  }
  return bytes;
}

void StoreWideText(const Variant& aValue, int32_t aDecPl, uint8_t* aBuffer, int32_t aLength, bool aTruncate) {
  std::u16string text = TextOf(aValue, true);
  // Two bytes are kept for the terminator, and the buffer check guarantees that they exist. A
  // field of 10 bytes holds 4 units.
  const int64_t capacityBytes = aLength - 2;
  if (aDecPl > 0) TrimTrailingBlanks(text);
  while (2 * static_cast<int64_t>(text.size()) > capacityBytes && !text.empty() &&
         text.back() == u' ')
    text.pop_back();
  if (aTruncate && 2 * static_cast<int64_t>(text.size()) > capacityBytes) {
    size_t units = static_cast<size_t>(capacityBytes / 2);
    // If the cut falls between the halves of a surrogate pair, the first half is left out as well:
    // with room for 4 units and a pair at units 4 and 5, only 3 are kept.
    if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    text.resize(units);
  }
  const int64_t size = 2 * static_cast<int64_t>(text.size());
  if (size > capacityBytes) RaiseTooWide(size, capacityBytes);
  // Clearing the whole field supplies the terminator and leaves nothing of an earlier, longer
  // value behind it.
  std::memset(aBuffer, 0, static_cast<size_t>(aLength));
  std::memcpy(aBuffer, text.data(), static_cast<size_t>(size));
}

void StoreGuid(uint8_t* aBuffer, const TGUID& aGuid) noexcept {
  Store(aBuffer, aGuid.D1);
  Store(aBuffer + 4, aGuid.D2);
  Store(aBuffer + 6, aGuid.D3);
  std::memcpy(aBuffer + 8, aGuid.D4, 8);
}

// Expects a buffer of at least MinLength bytes and does not check again: zbVariantToNativeEx tests
// it beforehand, and BytesOfValue passes a vector of the type's exact width. Runtime exceptions
// leave from here unchanged and are translated by the public functions.
void StoreValue(const TStoreOptions& aOptions, TzbFieldType aType, uint16_t aCodePage, int32_t aUnits,
                int32_t aDecPl, const Variant& aValue, uint8_t* p, int32_t aLength) {
  const TzbFormatSettings& settings = aOptions.Settings;
  switch (aType) {
    case zbtBoolean:
      p[0] = aValue.AsBoolean() ? 1 : 0;
      return;
    case zbtChar: {
      // Without a code page of its own an integer is the character's code.
      if (aCodePage == 0 && (aValue.VarType() == varInteger || aValue.VarType() == varSmallint ||
                             aValue.VarType() == varShortInt || aValue.VarType() == varByte)) {
        // With aCodePage 0 the integer 65 stores byte 65. With any other code page it is converted
        // to text first, and "65" is then refused for having two characters.
        const int32_t code = aValue.AsInteger();
        if (code < 0 || code > 255) RaiseCharFormat();
        p[0] = static_cast<uint8_t>(code);
        return;
      }
      const std::u16string text = aValue.AsWideString();
      if (text.size() != 1) RaiseCharFormat();
      const std::string bytes = zbWideStringToString(text, aCodePage);
      // One UTF-16 unit can take several bytes, as "é" does in UTF-8, and a one-byte field cannot
      // hold those.
      if (bytes.size() != 1) RaiseCharFormat();
      p[0] = static_cast<uint8_t>(bytes[0]);
      return;
    }
    case zbtWideChar: {
      const std::u16string text = aValue.AsWideString();
      // A character outside the basic plane takes two units and is refused here.
      if (text.size() != 1) RaiseCharFormat();
      Store(p, text[0]);
      return;
    }
    case zbtByte:
      Store(p, static_cast<uint8_t>(IntegerInRange(aValue, 0, UINT8_MAX, settings)));
      return;
    case zbtWord16:
      Store(p, static_cast<uint16_t>(IntegerInRange(aValue, 0, UINT16_MAX, settings)));
      return;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      Store(p, static_cast<uint32_t>(IntegerInRange(aValue, 0, UINT32_MAX, settings)));
      return;
    case zbtInt8:
      Store(p, static_cast<int8_t>(IntegerInRange(aValue, INT8_MIN, INT8_MAX, settings)));
      return;
    case zbtInt16:
      Store(p, static_cast<int16_t>(IntegerInRange(aValue, INT16_MIN, INT16_MAX, settings)));
      return;
    case zbtInt32:
      Store(p, static_cast<int32_t>(IntegerInRange(aValue, INT32_MIN, INT32_MAX, settings)));
      return;
    case zbtInt64:
      Store(p, IntegerInRange(aValue, INT64_MIN, INT64_MAX, settings));
      return;
    case zbtSingle: {
      const double number = Number(aValue, settings);
      // Infinities and NaN are let through, as a float can represent them. A finite number such as
      // 1e39 raises, because its cast to float would be undefined.
      if (std::isfinite(number) && std::fabs(number) > FLT_MAX) RaiseOutOfRange(FloatToStr(number));
      Store(p, static_cast<float>(number));
      return;
    }
    case zbtDouble:
      Store(p, Number(aValue, settings));
      return;
    case zbtExtended:
      zbDoubleToExtended(Number(aValue, settings), p);
      return;
    case zbtCurrency:
      Store(p, CurrencyOf(aValue, settings));
      return;
    case zbtBCD:
      Store(p, zbVariantToBcdCurrency(Variant::FromCurrency(CurrencyOf(aValue, settings)), aUnits, aDecPl));
      return;
    case zbtFmtBCD:
      // Text is read with the thread's settings, unlike the BCD service's own.
      zbVariantToStoredFmtBcd(
          IsText(aValue) ? Variant(StrToBcd(aValue.AsString(), settings)) : aValue,
          aUnits, aDecPl, aLength, p);
      return;
    case zbtDate:
      // The time of day is dropped. The day fits 32 bits, since DateOf allows at most 3652059.
      Store(p, static_cast<int32_t>(DateOf(aValue, settings).Day));
      return;
    case zbtTime:
      // Only the time of day counts, so 2.5 and 0.5 both store 43200000.
      Store(p, static_cast<int32_t>(TimeStampOf(aValue, settings).MSecOfDay));
      return;
    case zbtDateTime: {
      // Has to run before DateOf, which would accept a 0 as 1899-12-30, a day inside the allowed
      // range.
      CheckNotZeroTimeStamp(aValue);
      const TTimeStamp stamp = DateOf(aValue, settings);
      // The largest sum is about 3.2e14, well below 2^53, so the double holds each millisecond
      // exactly.
      Store(p, static_cast<double>(stamp.Day * kMSecsPerDay + stamp.MSecOfDay));
      return;
    }
    case zbtShortString: {
      // One byte goes to the length, which itself cannot exceed 255, and a positive aUnits lowers
      // the limit further. With aLength 21 the capacity is 20, or 10 if aUnits is 10.
      int64_t capacity = std::min(aLength - 1, 255);
      if (aUnits > 0) capacity = std::min<int64_t>(capacity, aUnits);
      const std::string bytes = EncodeFitting(aValue, aCodePage, aDecPl, capacity, false, aOptions.Truncate);
      std::memset(p, 0, static_cast<size_t>(aLength));
      p[0] = static_cast<uint8_t>(bytes.size());
      std::memcpy(p + 1, bytes.data(), bytes.size());
      return;
    }
    case zbtNullString:
    case zbtBlobMemo: {
      // The text is encoded before the buffer is cleared, so a value that is too wide raises with
      // the old contents still in place. The zero fill then supplies the terminator.
      const std::string bytes = EncodeFitting(aValue, aCodePage, aDecPl, aLength - 1, true, aOptions.Truncate);
      std::memset(p, 0, static_cast<size_t>(aLength));
      std::memcpy(p, bytes.data(), bytes.size());
      return;
    }
    case zbtWideString:
    case zbtBlobWideMemo:
      StoreWideText(aValue, aDecPl, p, aLength, aOptions.Truncate);
      return;
    case zbtByteArray: {
      const std::vector<uint8_t> bytes = aValue.AsBytes();
      if (static_cast<int64_t>(bytes.size()) > aLength && !aOptions.Truncate) RaiseTooWide(bytes.size(), aLength);
      // A shorter array is filled up with zeros, so its original length cannot be told from the
      // field afterwards.
      std::memset(p, 0, static_cast<size_t>(aLength));
      if (!bytes.empty()) std::memcpy(p, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(aLength)));
      return;
    }
    case zbtGuid:
      StoreGuid(p, aValue.AsGuid());
      return;
    // zbtBlob and zbtBlobGraphic pass the buffer check but end up here: they can be read from a
    // buffer, not written to one.
    default:
      RaiseNoConversion(aType);
  }
}

}  // namespace

Variant zbNativeToVariant(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits,
                          int32_t aDecPl, const void* aBuffer, int32_t aLength) {
  // Everything below relies on this check: the fixed-width loads have their full width, and the
  // short string has its length byte.
  CheckBuffer(aType, aBuffer, aLength, false);
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  switch (aType) {
    case zbtBoolean:
      return Variant(p[0] != 0);
    case zbtChar:
      return Variant(Decode(p, 1, aCodePage, kCharAction, kCharAction));
    case zbtWideChar:
      return Variant(std::u16string(1, Load<char16_t>(p)));
    case zbtByte:
      return Variant(p[0]);
    case zbtWord16:
      return Variant(Load<uint16_t>(p));
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return Variant(Load<uint32_t>(p));
    case zbtInt8:
      return Variant(Load<int8_t>(p));
    case zbtInt16:
      return Variant(Load<int16_t>(p));
    case zbtInt32:
      return Variant(Load<int32_t>(p));
    case zbtInt64:
      return Variant(Load<int64_t>(p));
    case zbtSingle:
      return Variant(static_cast<double>(Load<float>(p)));
    case zbtDouble:
      return Variant(Load<double>(p));
    case zbtExtended:
      return Variant(zbExtendedToDouble(p));
    case zbtCurrency:
    case zbtBCD:
      // Both types are stored as the same scaled 64-bit integer, so they share one way back.
      return Variant::FromCurrency(Load<int64_t>(p));
    case zbtDate:
      return Variant::FromDate(static_cast<double>(Load<int32_t>(p) - kDateDelta));
    case zbtTime:
      return Variant::FromDate(static_cast<double>(Load<int32_t>(p)) / kMSecsPerDay);
    case zbtDateTime:
      return StoredDateTime(Load<double>(p));
    case zbtShortString: {
      // A length byte of 200 in a 21-byte buffer reads 20 bytes, never past the end.
      const int32_t count = std::min<int32_t>(p[0], aLength - 1);
      // The length byte is clamped, not refused, so a damaged record stays readable.
      const int32_t clamped = (aUnits > 0) ? std::min(count, aUnits) : count;
      return Padded(Decode(p + 1, clamped, aCodePage, kTextAction1, kTextAction2), aDecPl,
                    aLength - 1);
    }
    case zbtNullString:
    case zbtBlobMemo: {
      // The search is bounded by aLength, so text without a terminator is read up to the end of
      // the buffer.
      const void* zero = std::memchr(p, 0, static_cast<size_t>(aLength));
      const auto count =
          zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - p) : aLength;
      return Padded(Decode(p, count, aCodePage, kTextAction1, kTextAction2), aDecPl, aLength);
    }
    case zbtWideString:
    case zbtBlobWideMemo:
      return Padded(LoadWide(p, aLength), aDecPl, aLength / 2);
    case zbtGuid:
      return Variant(LoadGuid(p));
    case zbtByteArray:
    case zbtBlob:
    case zbtBlobGraphic:
      return Variant::FromBytes(std::span<const uint8_t>(p, static_cast<size_t>(aLength)));
    case zbtFmtBCD:
      return StoredFmtBcd(p, aLength);
    default:
      RaiseNoConversion(aType);
  }
}

void zbVariantToNativeEx(const TzbFormatSettings& aFormatSettings, TzbFieldType aType, uint16_t aCodePage,
                         int32_t aUnits, int32_t aDecPl, const Variant& aValue, void* aBuffer, int32_t aLength,
                         bool aTruncate) {
  CheckBuffer(aType, aBuffer, aLength, true);
  try {
    StoreValue({aFormatSettings, aTruncate}, aType, aCodePage, aUnits, aDecPl, aValue,
               static_cast<uint8_t*>(aBuffer), aLength);
  } catch (const EzbBaseException&) {
    // Engine errors go out as they are and keep their codes. This handler must stay ahead of the
    // general one, which would carry over only the message.
    throw;
  } catch (const EBcdOverflowException&) {
    RaiseBcdOverflow();
  } catch (const Exception& e) {
    // Variant, number, date and GUID conversions speak the runtime's
    // exceptions; callers expect the engine's.
    throw EzbBaseException(e.Message());
  }
}

void zbVariantToNative(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits, int32_t aDecPl,
                       const Variant& aValue, void* aBuffer, int32_t aLength) {
  // This form never truncates: text or bytes that are too wide raise.
  zbVariantToNativeEx(ThreadFormatSettings(), aType, aCodePage, aUnits, aDecPl, aValue, aBuffer, aLength, false);
}

bool zbVarIsNullOrEmpty(const Variant& aValue) noexcept {
  return aValue.IsNull() || aValue.IsEmpty();
}

// Only a real boolean counts, so an integer 1 gives false and nothing is converted.
bool zbVarIsTrue(const Variant& aValue) noexcept { return aValue.VarType() == varBoolean && aValue.AsBoolean(); }

std::string zbVarArrayToRawString(const Variant& aValue) {
  // The bytes become characters one for one, without a code page, and zeros among them are kept.
  const std::vector<uint8_t> bytes = aValue.AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

namespace {

// Both bounds belong to the range. For 0 to 255 the value 255 passes, while 256 returns false or,
// with aRaise, raises the range error.
bool CheckRange(int64_t aValue, int64_t aLow, int64_t aHigh, bool aRaise) {
  if (aValue >= aLow && aValue <= aHigh) return true;
  if (aRaise) RaiseOutOfRange(IntToStr(aValue));
  return false;
}

std::vector<uint8_t> BytesOf(const void* aValue, size_t aSize) {
  const auto* p = static_cast<const uint8_t*>(aValue);
  return std::vector<uint8_t>(p, p + aSize);
}

// The vector's length follows the argument's type, so callers cast to the stored type before the
// call.
template <class T>
std::vector<uint8_t> BytesOf(T aValue) {
  return BytesOf(&aValue, sizeof aValue);
}

// 8-bit text of a value for the byte form, trailing blanks gone when fixed.
std::string AnsiBytesOf(const Variant& aValue, uint16_t aCodePage, int32_t aDecPl) {
  // Unlike EncodeFitting there is no capacity to respect, because the vector is sized from the
  // result; zeros inside the text stay.
  std::u16string text = TextOf(aValue, false);
  if (aDecPl > 0) TrimTrailingBlanks(text);
  return zbWideStringToString(text, aCodePage);
}

// Text through the ISO parsers, other values by their number.
TDateTime IsoOrNumber(const Variant& aValue, TDateTime (*aParse)(const Variant&)) {
  return IsText(aValue) ? aParse(aValue) : aValue.AsDouble();
}

std::vector<uint8_t> BytesOfValue(const TzbFormatSettings& aSettings, TzbFieldType aType, uint16_t aCodePage,
                                  int32_t aUnits, int32_t aDecPl, const Variant& aValue) {
  // The settings reach only the types handed on to StoreValue. Date and time text goes through the
  // ISO parsers instead, whatever the locale.
  switch (aType) {
    case zbtBoolean:
      // True is 0xFF in this form, while StoreValue writes 1. Reading takes any nonzero byte as
      // true.
      return {static_cast<uint8_t>(aValue.AsBoolean() ? 0xFF : 0)};
    case zbtByte:
    case zbtInt8:
      // The cast keeps the low 8 bits without a range error, so 300 becomes 44. The zbCheck
      // functions below offer the range test separately.
      return {static_cast<uint8_t>(aValue.AsInteger())};
    case zbtWord16:
    case zbtInt16:
      return BytesOf(static_cast<uint16_t>(aValue.AsInteger()));
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return BytesOf(static_cast<uint32_t>(aValue.AsInt64()));
    case zbtInt32:
      // An unsigned 32-bit value can exceed the signed range, so it is fetched as int64 and keeps
      // its bit pattern: 4294967295 becomes -1.
      return BytesOf(static_cast<int32_t>(aValue.VarType() == varLongWord ? aValue.AsInt64() : aValue.AsInteger()));
    case zbtSingle:
      return BytesOf(static_cast<float>(aValue.AsDouble()));
    case zbtDouble:
      return BytesOf(aValue.AsDouble());
    case zbtExtended: {
      uint8_t bytes[zbExtendedSize];
      zbDoubleToExtended(aValue.AsDouble(), bytes);
      return BytesOf(bytes, sizeof bytes);
    }
    case zbtDate:
      return BytesOf(static_cast<int32_t>(
          CheckedDate(TimeStampOfValue(IsoOrNumber(aValue, zbIsoVarToDate)), aValue).Day));
    case zbtTime:
      return BytesOf(static_cast<int32_t>(TimeStampOfValue(IsoOrNumber(aValue, zbIsoVarToTime)).MSecOfDay));
    case zbtDateTime: {
      CheckNotZeroTimeStamp(aValue);
      const TTimeStamp stamp = CheckedDate(TimeStampOfValue(IsoOrNumber(aValue, zbIsoVarToDateTime)), aValue);
      return BytesOf(static_cast<double>(stamp.Day * kMSecsPerDay + stamp.MSecOfDay));
    }
    case zbtBCD:
      return BytesOf(zbVariantToBcdCurrency(aValue, aUnits, aDecPl));
    case zbtFmtBCD: {
      // The length depends on aUnits alone and not on the value, and the same size is passed on as
      // the room available.
      std::vector<uint8_t> bytes(static_cast<size_t>(zbFmtBcdStoredLength(aUnits)));
      zbVariantToStoredFmtBcd(aValue, aUnits, aDecPl, static_cast<int32_t>(bytes.size()), bytes.data());
      return bytes;
    }
    case zbtShortString: {
      const std::string text = AnsiBytesOf(aValue, aCodePage, aDecPl);
      // The length byte cannot count beyond 255, so longer text raises instead of being cut.
      if (text.size() > 255) RaiseTooWide(text.size(), 255);
      std::vector<uint8_t> bytes(text.size() + 1);
      bytes[0] = static_cast<uint8_t>(text.size());
      std::memcpy(bytes.data() + 1, text.data(), text.size());
      return bytes;
    }
    case zbtNullString:
    case zbtBlobMemo: {
      const std::string text = AnsiBytesOf(aValue, aCodePage, aDecPl);
      // The extra byte stays zero and ends the text, so an empty text gives one byte, not none.
      std::vector<uint8_t> bytes(text.size() + 1, 0);
      std::memcpy(bytes.data(), text.data(), text.size());
      return bytes;
    }
    case zbtWideString:
    case zbtBlobWideMemo: {
      std::u16string text = TextOf(aValue, false);
      if (aDecPl > 0) TrimTrailingBlanks(text);
      std::vector<uint8_t> bytes(2 * text.size() + 2, 0);
      std::memcpy(bytes.data(), text.data(), 2 * text.size());
      return bytes;
    }
    case zbtByteArray:
      // Only a Variant that already holds a byte array gives bytes; any other kind gives an empty
      // vector without an error.
      return aValue.VarType() == (varArray | varByte) ? aValue.AsBytes() : std::vector<uint8_t>();
    case zbtBlob:
      return {};
    case zbtChar:
    case zbtWideChar:
    case zbtInt64:
    case zbtCurrency:
    case zbtGuid: {
      // The vector has exactly the type's width, which meets StoreValue's precondition without a
      // buffer check. Each type in this group must therefore have a positive FixedWidth.
      std::vector<uint8_t> bytes(static_cast<size_t>(FixedWidth(aType)));
      StoreValue({aSettings, false}, aType, aCodePage, aUnits, aDecPl, aValue, bytes.data(),
                 static_cast<int32_t>(bytes.size()));
      return bytes;
    }
    default:
      RaiseNoConversion(aType);
  }
}

}  // namespace

bool zbCheckByteRange(int64_t aValue, bool aRaise) { return CheckRange(aValue, 0, UINT8_MAX, aRaise); }
bool zbCheckWord16Range(int64_t aValue, bool aRaise) { return CheckRange(aValue, 0, UINT16_MAX, aRaise); }
bool zbCheckWord32Range(int64_t aValue, bool aRaise) { return CheckRange(aValue, 0, UINT32_MAX, aRaise); }
bool zbCheckInt8Range(int64_t aValue, bool aRaise) { return CheckRange(aValue, INT8_MIN, INT8_MAX, aRaise); }
bool zbCheckInt16Range(int64_t aValue, bool aRaise) { return CheckRange(aValue, INT16_MIN, INT16_MAX, aRaise); }
bool zbCheckInt32Range(int64_t aValue, bool aRaise) { return CheckRange(aValue, INT32_MIN, INT32_MAX, aRaise); }

void zbVariantToBytesEx(const TzbFormatSettings& aFormatSettings, TzbFieldType aType, uint16_t aCodePage,
                        int32_t aUnits, int32_t aDecPl, const Variant& aValue, std::vector<uint8_t>& aBytes) {
  // Clearing first means that a null value and a failed conversion both leave the vector empty,
  // never holding bytes of an earlier value.
  aBytes.clear();
  if (aValue.IsNull()) return;
  try {
    aBytes = BytesOfValue(aFormatSettings, aType, aCodePage, aUnits, aDecPl, aValue);
  } catch (const EzbBaseException&) {
    throw;
  } catch (const EBcdOverflowException&) {
    RaiseBcdOverflow();
  } catch (const Exception& e) {
    // Same translation as in zbVariantToNativeEx: callers see only engine exceptions for
    // conversion failures, with the runtime's message text.
    throw EzbBaseException(e.Message());
  }
}

void zbVariantToBytes(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits, int32_t aDecPl, const Variant& aValue,
                      std::vector<uint8_t>& aBytes) {
  zbVariantToBytesEx(ThreadFormatSettings(), aType, aCodePage, aUnits, aDecPl, aValue, aBytes);
}

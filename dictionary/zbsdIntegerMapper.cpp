/*
 * Chooses a conversion routine for a Boolean or integer source field and a given target field. The
 * two TryCreateMapper functions settle everything that depends on field types, sizes and best fit,
 * so a routine only has to load one stored value, convert it and store the result. Routines answer
 * 0 on success; a checking routine that refuses returns its error code before anything is stored,
 * so the target keeps its bytes. The text routines and the packed BCD routine reach the target's
 * sizes through aData, which must then be the mapper instance; the other routines ignore aData.
 */
#include "dictionary/zbsdIntegerMapper.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>
#include <utility>

#include "dictionary/zbsdFieldMapperInternal.h"
#include "dictionary/zbsdFmtBcd.h"
#include "platform/zbExtended.h"

using namespace zbFieldMapperDetail;

namespace {

// The currency form holds the values of +-922337203685477.5807.
constexpr int64_t kCurrencyWholeLimit = 922337203685477;

// The longest decimal text of the source type's values.
template <class S>
constexpr int32_t LongestText() {
  // digits10 counts only the digits that every value can have, one fewer than the widest value
  // needs. For int8_t it is 2, so 2 + 2 = 4 covers "-128"; for int64_t it is 18, and 20 covers
  // "-9223372036854775808".
  if constexpr (std::is_signed_v<S>) return std::numeric_limits<S>::digits10 + 2;  // sign and all digits
  return std::numeric_limits<S>::digits10 + 1;
}
static_assert(LongestText<int8_t>() == 4 && LongestText<int64_t>() == 20 && LongestText<uint32_t>() == 10);

// The decimal digits of the source type's widest value.
template <class S>
constexpr int32_t DigitCount() {
  // Without the sign, unlike LongestText: 3 for int8_t (128), 5 for int16_t (32768), 10 for
  // uint32_t (4294967295). TryCreateMapper compares it with the integer digits of a zbtBCD target.
  return std::numeric_limits<S>::digits10 + 1;
}

// The text is not terminated, so Length must go with Chars wherever it is used. The 24 bytes
// exceed the longest text of the served types, which is 20 characters.
struct TDecimalText {
  char Chars[24];
  int32_t Length;
};

template <class S>
TDecimalText DecimalText(S aValue) noexcept {
  TDecimalText text;
  // std::to_chars writes no terminator and ignores the locale; the end pointer it returns gives
  // the length. Its error code needs no test because the buffer holds every value of the served
  // types. An int8_t or uint8_t is written as a number, not as a character.
  text.Length = static_cast<int32_t>(std::to_chars(text.Chars, text.Chars + sizeof text.Chars, aValue).ptr - text.Chars);
  return text;
}

// ---------------------------------------------------------------------------
// Numeric routines, all on the class.

template <class S, class T>
uint32_t NumCopy(const void*, const void* aSource, void* aTarget) {
  // IntegerRoutine picks this only when T holds both ends of S, so the cast cannot change a value.
  Store<T>(aTarget, static_cast<T>(Load<S>(aSource)));
  return 0;
}

// Best fit for a target that cannot hold every source value. An int32_t 300 becomes 255 in a
// uint8_t target, and -5 becomes 0.
template <class S, class T>
uint32_t NumClamp(const void*, const void* aSource, void* aTarget) {
  const S v = Load<S>(aSource);
  Store<T>(aTarget, ClampTo<T>(v));
  return 0;
}

template <class S, class T>
uint32_t NumCheck(const void*, const void* aSource, void* aTarget) {
  const S v = Load<S>(aSource);
  // std::in_range compares by value whatever the signedness. An int32_t -1 is refused for a
  // uint32_t target; a plain comparison would convert it to 4294967295 and let it through.
  if (!std::in_range<T>(v)) return zbErr::InvalidFieldTransformation;
  Store<T>(aTarget, static_cast<T>(v));
  return 0;
}

template <class S>
uint32_t ToBooleanBestFit(const void*, const void* aSource, void* aTarget) {
  // Any value but 0 counts as true, so 2 and -1 both store kTrue.
  Store<uint8_t>(aTarget, Load<S>(aSource) == 0 ? 0 : kTrue);
  return 0;
}

template <class S>
uint32_t ToBooleanCheck(const void*, const void* aSource, void* aTarget) {
  const S v = Load<S>(aSource);
  // Only 0 and 1 turn into a Boolean without loss. A 2 is refused here, while best fit stores it
  // as true.
  if (v != 0 && v != 1) return zbErr::InvalidFieldTransformation;
  Store<uint8_t>(aTarget, v == 0 ? 0 : kTrue);
  return 0;
}

template <class S, class F>
uint32_t ToFloat(const void*, const void* aSource, void* aTarget) {
  // Serves best fit and check alike, so rounding is not reported. A float has 24 significant bits:
  // 16777217 is stored as 16777216. A double holds every source of up to 32 bits exactly.
  Store<F>(aTarget, static_cast<F>(Load<S>(aSource)));
  return 0;
}

// Through a double, as the 80-bit form is made everywhere.
template <class S>
uint32_t ToExtended(const void*, const void* aSource, void* aTarget) {
  // A double has 53 significant bits, so large 64-bit sources are rounded here although the 80-bit
  // form has room for them: 9007199254740993 arrives as 9007199254740992.
  uint8_t bytes[zbExtendedSize];
  zbDoubleToExtended(static_cast<double>(Load<S>(aSource)), bytes);
  std::memcpy(aTarget, bytes, sizeof bytes);
  return 0;
}

template <class S>
uint32_t ToCurrency(const void*, const void* aSource, void* aTarget) {
  // Widened before the multiplication, so the product is formed in 64 bits. NumericRoutine returns
  // this for sources of up to 32 bits, where even 4294967295 gives only 42949672950000.
  Store<int64_t>(aTarget, static_cast<int64_t>(Load<S>(aSource)) * kzbCurrencyScale);
  return 0;
}

// The 64-bit source may exceed the currency form: best fit clamps, the check
// refuses rather than alter the value.
template <bool Check>
uint32_t Int64ToCurrency(const void*, const void* aSource, void* aTarget) {
  int64_t v = Load<int64_t>(aSource);
  // The range is tested before scaling, since the product of a larger value would overflow
  // int64_t. 922337203685478 is refused by the check; best fit lowers it to 922337203685477 and
  // stores 9223372036854770000, which still fits.
  if (v < -kCurrencyWholeLimit || v > kCurrencyWholeLimit) {
    if (Check) return zbErr::InvalidFieldTransformation;
    v = v < 0 ? -kCurrencyWholeLimit : kCurrencyWholeLimit;
  }
  Store<int64_t>(aTarget, v * kzbCurrencyScale);
  return 0;
}

template <class S>
uint32_t ToByteArray(const void*, const void* aSource, void* aTarget) {
  // Copies the source's bytes in memory order and writes exactly sizeof(S) of them; the rest of a
  // longer array is not touched. TryCreateMapper has already refused arrays shorter than that.
  std::memcpy(aTarget, aSource, sizeof(S));
  return 0;
}

// The stored type of an integer target; void for the others.
template <TzbFieldType T>
struct TIntegerOf {
  using Type = void;
};
template <> struct TIntegerOf<zbtInt8> { using Type = int8_t; };
template <> struct TIntegerOf<zbtInt16> { using Type = int16_t; };
template <> struct TIntegerOf<zbtInt32> { using Type = int32_t; };
template <> struct TIntegerOf<zbtInt64> { using Type = int64_t; };
template <> struct TIntegerOf<zbtByte> { using Type = uint8_t; };
template <> struct TIntegerOf<zbtWord16> { using Type = uint16_t; };
template <> struct TIntegerOf<zbtWord32> { using Type = uint32_t; };

template <class S, class T>
TzbMappingRoutine IntegerRoutine(bool aBestFit) {
  // Both ends of S must fit for the plain copy. uint8_t into int16_t qualifies (0 and 255 fit);
  // int8_t into uint8_t does not, because -128 fails, although the types are equally wide.
  constexpr bool kHoldsAll = std::in_range<T>(std::numeric_limits<S>::min()) &&
                             std::in_range<T>(std::numeric_limits<S>::max());
  if constexpr (kHoldsAll) return NumCopy<S, T>;
  return aBestFit ? NumClamp<S, T> : NumCheck<S, T>;
}

// The class routine for a numeric, Boolean or byte-array target; nil for the
// others.
template <class S>
TzbMappingRoutine NumericRoutine(TzbFieldType aTarget, bool aBestFit) {
  // Text and zbtBCD targets never get here: TryCreateMapper handles them first because they need
  // an instance.
  switch (aTarget) {
    case zbtBoolean:
      return aBestFit ? ToBooleanBestFit<S> : ToBooleanCheck<S>;
    case zbtInt8:
      return IntegerRoutine<S, int8_t>(aBestFit);
    case zbtInt16:
      return IntegerRoutine<S, int16_t>(aBestFit);
    case zbtInt32:
      return IntegerRoutine<S, int32_t>(aBestFit);
    case zbtInt64:
      return IntegerRoutine<S, int64_t>(aBestFit);
    case zbtByte:
      return IntegerRoutine<S, uint8_t>(aBestFit);
    case zbtWord16:
      return IntegerRoutine<S, uint16_t>(aBestFit);
    // These three types share one stored form, uint32_t, and so one routine.
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return IntegerRoutine<S, uint32_t>(aBestFit);
    case zbtSingle:
      return ToFloat<S, float>;
    case zbtDouble:
      return ToFloat<S, double>;
    case zbtExtended:
      return ToExtended<S>;
    case zbtCurrency:
      // Only the 64-bit source can leave the currency range, so it alone needs the clamping or
      // checking form.
      if constexpr (std::is_same_v<S, int64_t>) return aBestFit ? Int64ToCurrency<false> : Int64ToCurrency<true>;
      return ToCurrency<S>;
    case zbtByteArray:
      return ToByteArray<S>;
    default:
      return nullptr;
  }
}

bool IsTextTarget(TzbFieldType aType) {
  switch (aType) {
    case zbtChar:
    case zbtWideChar:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Boolean routines (byte b), all on the class.

uint32_t BoolCopy(const void*, const void* aSource, void* aTarget) {
  // The byte goes over as it is, so true stored as 0xFF reads as -1 in an int8 target and as 255
  // in a byte target.
  Store<uint8_t>(aTarget, Load<uint8_t>(aSource));
  return 0;
}

// Reads the byte as unsigned, so 0xFF becomes 255 in the wider integer. BoolSigned turns the same
// byte into -1; which of the two applies is fixed per target type in BooleanRoutine.
template <class T>
uint32_t BoolZeroExtended(const void*, const void* aSource, void* aTarget) {
  Store<T>(aTarget, static_cast<T>(Load<uint8_t>(aSource)));
  return 0;
}

// Reads the byte as signed: 0xFF gives -1, or -1.0 in a floating-point target, while 0x01 gives 1.
template <class T>
uint32_t BoolSigned(const void*, const void* aSource, void* aTarget) {
  Store<T>(aTarget, static_cast<T>(Load<int8_t>(aSource)));
  return 0;
}

template <class T>
uint32_t BoolMagnitude(const void*, const void* aSource, void* aTarget) {
  // Held in an int so that negating -128 cannot overflow. 0xFF gives 1 and 0x80 gives 128, so an
  // unsigned target never receives a wrapped negative.
  const int v = Load<int8_t>(aSource);
  Store<T>(aTarget, static_cast<T>(v < 0 ? -v : v));
  return 0;
}

uint32_t BoolExtended(const void*, const void* aSource, void* aTarget) {
  uint8_t bytes[zbExtendedSize];
  zbDoubleToExtended(static_cast<double>(Load<int8_t>(aSource)), bytes);
  std::memcpy(aTarget, bytes, sizeof bytes);
  return 0;
}

uint32_t BoolScaled(const void*, const void* aSource, void* aTarget) {
  // Signed as in BoolSigned, then scaled: 0xFF is stored as -10000, which is -1 in currency form.
  // BooleanRoutine uses it for zbtBCD too, whose stored value has the same scaled form.
  Store<int64_t>(aTarget, int64_t{Load<int8_t>(aSource)} * kzbCurrencyScale);
  return 0;
}

uint32_t BoolByteArray(const void*, const void* aSource, void* aTarget) {
  // Unlike BoolCopy, this brings every nonzero byte to kTrue. One byte is written, whatever the
  // length of the array.
  Store<uint8_t>(aTarget, Load<uint8_t>(aSource) == 0 ? 0 : kTrue);
  return 0;
}

// Any nonzero byte counts as true, so 0x01 and 0xFF both give '1'.
char BoolDigit(const void* aSource) { return Load<uint8_t>(aSource) == 0 ? '0' : '1'; }

uint32_t BoolChar(const void*, const void* aSource, void* aTarget) {
  Store<char>(aTarget, BoolDigit(aSource));
  return 0;
}

uint32_t BoolWideChar(const void*, const void* aSource, void* aTarget) {
  Store<char16_t>(aTarget, static_cast<char16_t>(BoolDigit(aSource)));
  return 0;
}

uint32_t BoolNullString(const void*, const void* aSource, void* aTarget) {
  const char text[2] = {BoolDigit(aSource), 0};
  std::memcpy(aTarget, text, 2);
  return 0;
}

uint32_t BoolShortString(const void*, const void* aSource, void* aTarget) {
  // The first byte is the length, here 1, and the digit follows; there is no terminator.
  const char text[2] = {1, BoolDigit(aSource)};
  std::memcpy(aTarget, text, 2);
  return 0;
}

uint32_t BoolWideString(const void*, const void* aSource, void* aTarget) {
  const char16_t text[2] = {static_cast<char16_t>(BoolDigit(aSource)), 0};
  std::memcpy(aTarget, text, sizeof text);
  return 0;
}

// Takes no best-fit flag: each Boolean routine gives a result for every byte, so there is no
// checking form. A null result means that the target type is not served.
TzbMappingRoutine BooleanRoutine(TzbFieldType aTarget) {
  switch (aTarget) {
    case zbtBoolean:
    case zbtInt8:
    case zbtByte:
      return BoolCopy;
    case zbtInt16:
      return BoolZeroExtended<int16_t>;
    case zbtInt32:
      return BoolZeroExtended<int32_t>;
    case zbtInt64:
      return BoolSigned<int64_t>;
    case zbtWord16:
      return BoolMagnitude<uint16_t>;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return BoolMagnitude<uint32_t>;
    case zbtSingle:
      return BoolSigned<float>;
    case zbtDouble:
      return BoolSigned<double>;
    case zbtExtended:
      return BoolExtended;
    case zbtCurrency:
    case zbtBCD:
      return BoolScaled;
    case zbtByteArray:
      return BoolByteArray;
    case zbtChar:
      return BoolChar;
    case zbtWideChar:
      return BoolWideChar;
    case zbtNullString:
      return BoolNullString;
    case zbtShortString:
      return BoolShortString;
    case zbtWideString:
      return BoolWideString;
    default:
      return nullptr;
  }
}

// The bytes a target needs to hold the Boolean's one-character text.
int32_t BooleanTextLength(TzbFieldType aTarget) {
  // Targets that are not strings get 1, which the test for a positive length has already ensured;
  // only the string types raise the limit.
  switch (aTarget) {
    case zbtNullString:
    case zbtShortString:
      return 2;
    case zbtWideString:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBooleanMapper

std::unique_ptr<TzbBaseFieldMapper> TzbBooleanMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                      TzbMappingMethod& aMapper) {
  // Cleared first, so every refusal below leaves the caller with an empty mapping method.
  aMapper = {};
  const TzbFieldType target = aRequest.TargetField->FieldType();
  if (aRequest.SourceField->FieldType() != zbtBoolean || aRequest.TargetField->Length() <= 0) return nullptr;
  // A text target too small for one character would be written past its end.
  if (aRequest.TargetField->Length() < BooleanTextLength(target)) return nullptr;
  const TzbMappingRoutine routine = BooleanRoutine(target);
  return routine ? BindClass(aMapper, routine) : nullptr;
}

// ---------------------------------------------------------------------------
// TzbIntegerMapperOf

template <class TSelf, class TSource>
TzbIntegerMapperOf<TSelf, TSource>::TzbIntegerMapperOf(const TzbFieldDescriptor& aTarget)
    : imTargetLength(aTarget.Length()), imTargetUnits(aTarget.Units()), imTargetDecPl(aTarget.DecPl()) {}

// Tests the source type, then handles text targets, then zbtBCD, and leaves the rest to
// NumericRoutine. A null result means that this class does not serve the pair or that the target
// is too small.
template <class TSelf, class TSource>
std::unique_ptr<TzbBaseFieldMapper> TzbIntegerMapperOf<TSelf, TSource>::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  const TzbFieldType source = aRequest.SourceField->FieldType();
  // uint32_t serves three field types, every other TSource exactly one. The last arm takes
  // whatever type is left as zbtWord16, so a new source type needs an arm of its own.
  const bool served = std::is_same_v<TSource, uint32_t>
                          ? source == zbtWord32 || source == zbtAutoInc || source == zbtRecRev
                          : source == (std::is_same_v<TSource, int8_t>     ? zbtInt8
                                       : std::is_same_v<TSource, int16_t>  ? zbtInt16
                                       : std::is_same_v<TSource, int32_t>  ? zbtInt32
                                       : std::is_same_v<TSource, int64_t>  ? zbtInt64
                                       : std::is_same_v<TSource, uint8_t>  ? zbtByte
                                                                           : zbtWord16);
  if (!served) return nullptr;
  TzbFieldDescriptor& targetField = *aRequest.TargetField;
  const TzbFieldType target = targetField.FieldType();
  const bool bestFit = aRequest.BestFit();

  if (IsTextTarget(target)) {
    auto instance = std::make_unique<TSelf>(targetField);
    const int32_t length = instance->imTargetLength;
    TzbMappingRoutine routine = nullptr;
    switch (target) {
      case zbtChar:
        routine = bestFit ? ToChar : ToCharCheck;
        break;
      case zbtWideChar:
        routine = bestFit ? ToWideChar : ToWideCharCheck;
        break;
      case zbtNullString:
      case zbtShortString: {
        // Room for the terminator or length byte is the least a value needs.
        if (length < 1) return nullptr;
        // The checking form is needed only if some value might not fit. An int8_t text has at most
        // 4 characters; with a length of 5 there is room for it and the extra byte, so 4 < 5 picks
        // the form without the check even when best fit is off.
        const bool truncate = bestFit || LongestText<TSource>() < length;
        routine = target == zbtShortString ? (truncate ? ToAnsiText<true, false> : ToAnsiText<true, true>)
                                           : (truncate ? ToAnsiText<false, false> : ToAnsiText<false, true>);
        break;
      }
      default:  // zbtWideString
        // The length is in bytes, and the terminator of a wide string alone takes two.
        if (length < 2) return nullptr;
        routine = bestFit || LongestText<TSource>() < length / 2 ? ToWideText<false> : ToWideText<true>;
        break;
    }
    return BindInstance(aMapper, std::move(instance), routine);
  }
  if (target == zbtBCD) {
    auto instance = std::make_unique<TSelf>(targetField);
    // Plain scaling is enough when the target's integer digits cover the widest source value. An
    // int16_t needs 5: 10 units with 4 decimals leave 6, so it is scaled; 8 units leave 4, so each
    // value goes through ToBcdPacked. The 64-bit source is left out because scaling it could
    // overflow.
    const bool scaled = !std::is_same_v<TSource, int64_t> &&
                        instance->imTargetUnits - instance->imTargetDecPl >= DigitCount<TSource>();
    const TzbMappingRoutine routine = scaled ? ToBcdScaled : bestFit ? ToBcdPacked<false> : ToBcdPacked<true>;
    return BindInstance(aMapper, std::move(instance), routine);
  }
  // ToByteArray always copies sizeof(TSource) bytes, so a 3-byte array for a 4-byte source would
  // be overrun.
  if (target == zbtByteArray && targetField.Units() < static_cast<int32_t>(sizeof(TSource))) return nullptr;
  const TzbMappingRoutine routine = NumericRoutine<TSource>(target, bestFit);
  return routine ? BindClass(aMapper, routine) : nullptr;
}

template <class TSelf, class TSource>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToChar(const void*, const void* aSource, void* aTarget) {
  // Best fit keeps the first character of the decimal text: 123 gives '1' and -5 gives '-'.
  Store<char>(aTarget, DecimalText(Load<TSource>(aSource)).Chars[0]);
  return 0;
}

template <class TSelf, class TSource>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToCharCheck(const void*, const void* aSource, void* aTarget) {
  const TSource v = Load<TSource>(aSource);
  // Only 0 to 9 have a one-character text that says it all. The std::cmp functions compare by
  // value, so the same test works for signed and unsigned sources.
  if (std::cmp_less(v, 0) || std::cmp_greater(v, 9)) return zbErr::InvalidFieldTransformation;
  Store<char>(aTarget, static_cast<char>('0' + v));
  return 0;
}

template <class TSelf, class TSource>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToWideChar(const void*, const void* aSource, void* aTarget) {
  Store<char16_t>(aTarget, static_cast<char16_t>(DecimalText(Load<TSource>(aSource)).Chars[0]));
  return 0;
}

template <class TSelf, class TSource>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToWideCharCheck(const void*, const void* aSource, void* aTarget) {
  const TSource v = Load<TSource>(aSource);
  if (std::cmp_less(v, 0) || std::cmp_greater(v, 9)) return zbErr::InvalidFieldTransformation;
  Store<char16_t>(aTarget, static_cast<char16_t>(u'0' + v));
  return 0;
}

template <class TSelf, class TSource>
template <bool Short, bool Check>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToAnsiText(const void* aData, const void* aSource, void* aTarget) {
  // One byte goes to the terminator or length byte; the factory ensures a length of at least 1, so
  // the capacity is never negative. With a length of 5, -12345 is cut to "-123" by best fit and
  // refused by the check, as 6 > 4.
  const int32_t capacity = Of(aData).imTargetLength - 1;
  const TDecimalText text = DecimalText(Load<TSource>(aSource));
  if (Check && text.Length > capacity) return zbErr::InvalidFieldTransformation;
  const int32_t n = std::min(text.Length, capacity);
  auto* out = static_cast<char*>(aTarget);
  if (Short) {
    out[0] = static_cast<char>(n);
    std::memcpy(out + 1, text.Chars, static_cast<size_t>(n));
  } else {
    std::memcpy(out, text.Chars, static_cast<size_t>(n));
    out[n] = 0;
  }
  return 0;
}

template <class TSelf, class TSource>
template <bool Check>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToWideText(const void* aData, const void* aSource, void* aTarget) {
  // Bytes to characters, less one for the terminator: 10 bytes hold 4 characters, and an odd
  // eleventh byte is dropped by the division.
  const int32_t capacity = Of(aData).imTargetLength / 2 - 1;
  const TDecimalText text = DecimalText(Load<TSource>(aSource));
  if (Check && text.Length > capacity) return zbErr::InvalidFieldTransformation;
  const int32_t n = std::min(text.Length, capacity);
  auto* out = static_cast<uint8_t*>(aTarget);
  // Each character is widened on its own; that is enough because the text holds only ASCII digits
  // and a minus sign.
  for (int32_t i = 0; i < n; ++i) Store<char16_t>(out + 2 * i, static_cast<char16_t>(text.Chars[i]));
  Store<char16_t>(out + 2 * n, 0);
  return 0;
}

template <class TSelf, class TSource>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToBcdScaled(const void*, const void* aSource, void* aTarget) {
  Store<int64_t>(aTarget, static_cast<int64_t>(Load<TSource>(aSource)) * kzbCurrencyScale);
  return 0;
}

// Fits the value to the target's units and decimals through a packed BCD and stores it back in the
// scaled 64-bit form. The check refuses as soon as the fitting reports a loss; best fit stores
// what is left.
template <class TSelf, class TSource>
template <bool Check>
uint32_t TzbIntegerMapperOf<TSelf, TSource>::ToBcdPacked(const void* aData, const void* aSource, void* aTarget) {
  const TzbIntegerMapperOf& self = Of(aData);
  const TSource v = Load<TSource>(aSource);
  TzbBcd work;
  TzbBcdLosses losses;
  // Scaling such a value would overflow int64_t, so it reaches the BCD through its decimal text
  // instead. Only 64-bit sources can take this branch.
  if (std::cmp_less(v, -kCurrencyWholeLimit) || std::cmp_greater(v, kCurrencyWholeLimit)) {
    const TDecimalText text = DecimalText(v);
    losses = zbNormalizeBcd(zbStrToBcdProc(std::string_view(text.Chars, static_cast<size_t>(text.Length))), work,
                            self.imTargetUnits, self.imTargetDecPl);
  } else {
    losses = zbCurrencyToBcdChecked(static_cast<int64_t>(v) * kzbCurrencyScale, work, self.imTargetUnits,
                                    self.imTargetDecPl);
  }
  if (Check && losses != 0) return zbErr::InvalidFieldTransformation;
  TzbCurrency value = 0;
  // Digits beyond the currency form: the value cannot be held at all.
  if (!zbBcdToCurrencyProc(work, value)) return Check ? zbErr::InvalidFieldTransformation : zbMapStoreNull;
  Store<int64_t>(aTarget, value);
  return 0;
}

// The member templates are defined in this source file only, and the header declares these
// instantiations extern. A further mapper class needs a line in both places, or its users do not
// link.
template class TzbIntegerMapperOf<TzbInt8Mapper, int8_t>;
template class TzbIntegerMapperOf<TzbInt16Mapper, int16_t>;
template class TzbIntegerMapperOf<TzbInt32Mapper, int32_t>;
template class TzbIntegerMapperOf<TzbInt64Mapper, int64_t>;
template class TzbIntegerMapperOf<TzbByte8Mapper, uint8_t>;
template class TzbIntegerMapperOf<TzbWord16Mapper, uint16_t>;
template class TzbIntegerMapperOf<TzbWord32Mapper, uint32_t>;

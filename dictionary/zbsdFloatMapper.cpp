#include "dictionary/zbsdFloatMapper.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "dictionary/zbsdFmtBcd.h"
#include "platform/zbExtended.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"

using namespace zbFieldMapperDetail;

namespace {

constexpr double kSingleTolerance = 1e-4;
constexpr double kDoubleTolerance = 1e-12;
constexpr double kLargestSingle = 3.4028234663852886e38;
constexpr double kSmallestSingle = 1.401298464324817e-45;
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr int64_t kScaledMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMsPerDay = 86400000;
constexpr int32_t kDayOf18991230 = 693594;

bool Near(double a, double b, double r) noexcept {
  return std::fabs(a - b) <= std::max(std::min(std::fabs(a), std::fabs(b)) * r, r);
}

double Fraction(double x) noexcept { return x - std::trunc(x); }
bool Whole(double x) noexcept { return std::fabs(Fraction(x)) <= kDoubleTolerance; }

// Nearest integer, halves to even (the default rounding mode).
double RoundEven(double x) noexcept { return std::nearbyint(x); }

// c / 10,000 rounded, halves to even.
int64_t RoundScaled(int64_t c) noexcept {
  int64_t q = c / kzbCurrencyScale;
  const int64_t r = c % kzbCurrencyScale;
  const int64_t sign = c < 0 ? -1 : 1;
  const int64_t half = kzbCurrencyScale / 2;
  if (std::abs(r) > half || (std::abs(r) == half && (q & 1) != 0)) q += sign;
  return q;
}

template <TzbFloatSource S>
double LoadNumber(const void* aSource) noexcept {
  if constexpr (S == TzbFloatSource::Single) return Load<float>(aSource);
  if constexpr (S == TzbFloatSource::Double) return Load<double>(aSource);
  if constexpr (S == TzbFloatSource::Extended) {
    uint8_t bytes[zbExtendedSize];
    std::memcpy(bytes, aSource, sizeof bytes);
    return zbExtendedToDouble(bytes);
  }
  return static_cast<double>(Load<int64_t>(aSource)) / kzbCurrencyScale;
}

constexpr int32_t StoredSize(TzbFloatSource S) {
  return S == TzbFloatSource::Single ? 4 : S == TzbFloatSource::Extended ? zbExtendedSize : 8;
}

// ---------------------------------------------------------------------------
// Floating-point sources

template <TzbFloatSource S, bool Check>
uint32_t FloatToBoolean(const void*, const void* aSource, void* aTarget) {
  double x = LoadNumber<S>(aSource);
  double r = kDoubleTolerance;
  if constexpr (S != TzbFloatSource::Double) {
    x = static_cast<float>(x);
    r = kSingleTolerance;
  }
  if (Near(x, 0, r)) {
    Store<uint8_t>(aTarget, 0);
    return 0;
  }
  if (Check && !Near(x, 1, r)) return zbErr::InvalidFieldTransformation;
  Store<uint8_t>(aTarget, kTrue);
  return 0;
}

template <TzbFloatSource S, class T, bool Check>
uint32_t FloatToInteger(const void*, const void* aSource, void* aTarget) {
  const double x = LoadNumber<S>(aSource);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // 2^63 itself is out of reach of a 64-bit integer.
  constexpr double hi = sizeof(T) == 8 ? kTwoTo63 : static_cast<double>(std::numeric_limits<T>::max());
  if (std::isnan(x)) return Check ? zbErr::InvalidFieldTransformation : zbMapStoreNull;
  T result;
  if (x < lo || (sizeof(T) == 8 ? x >= hi : x > hi)) {
    if (Check) return zbErr::InvalidFieldTransformation;
    result = x < lo ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    if (Check && !Whole(x)) return zbErr::InvalidFieldTransformation;
    const double rounded = RoundEven(x);
    result = rounded > hi || (sizeof(T) == 8 && rounded >= hi) ? std::numeric_limits<T>::max()
                                                              : static_cast<T>(rounded);
  }
  Store<T>(aTarget, result);
  return 0;
}

template <TzbFloatSource S, bool Check>
uint32_t FloatToCurrency(const void*, const void* aSource, void* aTarget) {
  const double y = LoadNumber<S>(aSource) * kzbCurrencyScale;
  if (std::isnan(y)) return Check ? zbErr::InvalidFieldTransformation : zbMapStoreNull;
  int64_t result;
  if (y < -kTwoTo63 || y >= kTwoTo63) {
    if (Check) return zbErr::InvalidFieldTransformation;
    result = y < 0 ? -kScaledMax : kScaledMax;
  } else {
    if (Check && !Near(Fraction(y), 0, kDoubleTolerance)) return zbErr::InvalidFieldTransformation;
    const double rounded = RoundEven(y);
    result = rounded >= kTwoTo63 ? kScaledMax : rounded <= -kTwoTo63 ? -kScaledMax : static_cast<int64_t>(rounded);
  }
  Store<int64_t>(aTarget, result);
  return 0;
}

template <TzbFloatSource S, bool Check>
uint32_t FloatToSingle(const void*, const void* aSource, void* aTarget) {
  const double x = LoadNumber<S>(aSource);
  const double magnitude = std::fabs(x);
  if (Check && ((x != 0 && magnitude < kSmallestSingle) || magnitude > kLargestSingle))
    return zbErr::InvalidFieldTransformation;
  Store<float>(aTarget, magnitude > kLargestSingle ? std::copysign(FLT_MAX, static_cast<float>(x))
                                                   : static_cast<float>(x));
  return 0;
}

template <TzbFloatSource S, bool Check>
uint32_t FloatToDouble(const void*, const void* aSource, void* aTarget) {
  double x = LoadNumber<S>(aSource);
  if constexpr (S == TzbFloatSource::Extended) {
    // Read through a double: an extended beyond its range arrives infinite.
    if (std::isinf(x)) {
      if (Check) return zbErr::InvalidFieldTransformation;
      x = std::copysign(DBL_MAX, x);
    }
  }
  Store<double>(aTarget, x);
  return 0;
}

template <TzbFloatSource S>
uint32_t NumberToExtended(const void*, const void* aSource, void* aTarget) {
  uint8_t bytes[zbExtendedSize];
  zbDoubleToExtended(LoadNumber<S>(aSource), bytes);
  std::memcpy(aTarget, bytes, sizeof bytes);
  return 0;
}

template <TzbFloatSource S>
uint32_t StoredCopy(const void*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, static_cast<size_t>(StoredSize(S)));
  return 0;
}

uint32_t DoubleToDateTime(const void*, const void* aSource, void* aTarget) {
  Store<double>(aTarget, zbDayFractionToStoredDateTime(Load<double>(aSource)));
  return 0;
}

template <TzbFloatSource S>
TzbMappingRoutine FloatRoutine(TzbFieldType aTarget, bool aBestFit) {
  auto pick = [aBestFit](TzbMappingRoutine aBest, TzbMappingRoutine aCheck) { return aBestFit ? aBest : aCheck; };
  switch (aTarget) {
    case zbtBoolean:
      return pick(FloatToBoolean<S, false>, FloatToBoolean<S, true>);
    case zbtByte:
      return pick(FloatToInteger<S, uint8_t, false>, FloatToInteger<S, uint8_t, true>);
    case zbtInt8:
      return pick(FloatToInteger<S, int8_t, false>, FloatToInteger<S, int8_t, true>);
    case zbtInt16:
      return pick(FloatToInteger<S, int16_t, false>, FloatToInteger<S, int16_t, true>);
    case zbtInt32:
      return pick(FloatToInteger<S, int32_t, false>, FloatToInteger<S, int32_t, true>);
    case zbtInt64:
      return pick(FloatToInteger<S, int64_t, false>, FloatToInteger<S, int64_t, true>);
    case zbtWord16:
      return pick(FloatToInteger<S, uint16_t, false>, FloatToInteger<S, uint16_t, true>);
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return pick(FloatToInteger<S, uint32_t, false>, FloatToInteger<S, uint32_t, true>);
    case zbtCurrency:
      return pick(FloatToCurrency<S, false>, FloatToCurrency<S, true>);
    case zbtSingle:
      if constexpr (S == TzbFloatSource::Single) return StoredCopy<S>;
      return pick(FloatToSingle<S, false>, FloatToSingle<S, true>);
    case zbtDouble:
      return pick(FloatToDouble<S, false>, FloatToDouble<S, true>);
    case zbtExtended:
      return NumberToExtended<S>;
    case zbtByteArray:
      if constexpr (S == TzbFloatSource::Extended) return NumberToExtended<S>;
      return StoredCopy<S>;
    case zbtDateTime:
      if constexpr (S == TzbFloatSource::Double) return DoubleToDateTime;
      return nullptr;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Scaled sources (c, the value times 10,000)

template <bool Check>
uint32_t ScaledToBoolean(const void*, const void* aSource, void* aTarget) {
  const int64_t c = Load<int64_t>(aSource);
  if (Check && c != 0 && c != kzbCurrencyScale) return zbErr::InvalidFieldTransformation;
  Store<uint8_t>(aTarget, c == 0 ? 0 : kTrue);
  return 0;
}

template <class T, bool Check>
uint32_t ScaledToInteger(const void*, const void* aSource, void* aTarget) {
  const int64_t c = Load<int64_t>(aSource);
  T result;
  if constexpr (sizeof(T) == 8) {
    if (Check && c % kzbCurrencyScale != 0) return zbErr::InvalidFieldTransformation;
    result = RoundScaled(c);
  } else {
    constexpr int64_t lo = int64_t{std::numeric_limits<T>::min()} * kzbCurrencyScale;
    constexpr int64_t hi = int64_t{std::numeric_limits<T>::max()} * kzbCurrencyScale;
    if (c < lo || c > hi) {
      if (Check) return zbErr::InvalidFieldTransformation;
      result = c < lo ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
      if (Check && c % kzbCurrencyScale != 0) return zbErr::InvalidFieldTransformation;
      result = static_cast<T>(RoundScaled(c));
    }
  }
  Store<T>(aTarget, result);
  return 0;
}

uint32_t ScaledToSingle(const void*, const void* aSource, void* aTarget) {
  Store<float>(aTarget, static_cast<float>(Load<int64_t>(aSource)) / 10000.0f);
  return 0;
}

uint32_t ScaledToDouble(const void*, const void* aSource, void* aTarget) {
  Store<double>(aTarget, LoadNumber<TzbFloatSource::Scaled>(aSource));
  return 0;
}

// The one value the scaled form holds beyond -922337203685477.5807 moves to it.
uint32_t ScaledLimited(const void*, const void* aSource, void* aTarget) {
  Store<int64_t>(aTarget, std::max(Load<int64_t>(aSource), -kScaledMax));
  return 0;
}

TzbMappingRoutine ScaledRoutine(TzbFieldType aTarget, bool aBestFit) {
  auto pick = [aBestFit](TzbMappingRoutine aBest, TzbMappingRoutine aCheck) { return aBestFit ? aBest : aCheck; };
  switch (aTarget) {
    case zbtBoolean:
      return pick(ScaledToBoolean<false>, ScaledToBoolean<true>);
    case zbtByte:
      return pick(ScaledToInteger<uint8_t, false>, ScaledToInteger<uint8_t, true>);
    case zbtInt8:
      return pick(ScaledToInteger<int8_t, false>, ScaledToInteger<int8_t, true>);
    case zbtInt16:
      return pick(ScaledToInteger<int16_t, false>, ScaledToInteger<int16_t, true>);
    case zbtInt32:
      return pick(ScaledToInteger<int32_t, false>, ScaledToInteger<int32_t, true>);
    case zbtInt64:
      return pick(ScaledToInteger<int64_t, false>, ScaledToInteger<int64_t, true>);
    case zbtWord16:
      return pick(ScaledToInteger<uint16_t, false>, ScaledToInteger<uint16_t, true>);
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return pick(ScaledToInteger<uint32_t, false>, ScaledToInteger<uint32_t, true>);
    case zbtSingle:
      return ScaledToSingle;
    case zbtDouble:
      return ScaledToDouble;
    case zbtExtended:
      return NumberToExtended<TzbFloatSource::Scaled>;
    case zbtCurrency:
      return ScaledLimited;
    case zbtByteArray:
      return StoredCopy<TzbFloatSource::Scaled>;
    default:
      return nullptr;
  }
}

bool IsTextTarget(TzbFieldType aType) {
  return aType == zbtChar || aType == zbtWideChar || aType == zbtShortString || aType == zbtNullString ||
         aType == zbtWideString;
}

// The value whose text is the longest the source can give.
template <TzbFloatSource S>
constexpr double ReferenceValue() {
  if constexpr (S == TzbFloatSource::Single) return -3.4e38;
  if constexpr (S == TzbFloatSource::Scaled) return -922337203685477.5807;
  return -1.7e308;
}

template <TzbFloatSource S>
std::u16string NumberText(double aValue, const TzbFormatSettings& aSettings) {
  return zbUtf8ToUtf16(FloatToStr(aValue, aSettings));
}

template <TzbFloatSource S>
const char* ClassNameOf() {
  if constexpr (S == TzbFloatSource::Single) return "TzbSingleMapper";
  if constexpr (S == TzbFloatSource::Double) return "TzbDoubleMapper";
  if constexpr (S == TzbFloatSource::Extended) return "TzbExtendedMapper";
  return "TzbCurrencyMapper";
}

}  // namespace

double zbDayFractionToStoredDateTime(double aDays) {
  const double ms = RoundEven(aDays * static_cast<double>(kMsPerDay));
  const double day = std::trunc(ms / static_cast<double>(kMsPerDay)) + kDayOf18991230;
  const double time = std::fmod(std::fabs(ms), static_cast<double>(kMsPerDay));
  if (!(day >= 1) || day > std::numeric_limits<int32_t>::max())
    throw EConvertError(Format("'%d.%d' is not a valid timestamp",
                               {static_cast<int64_t>(std::isfinite(day) ? day : 0),
                                static_cast<int64_t>(std::isfinite(time) ? time : 0)}));
  return day * static_cast<double>(kMsPerDay) + time;
}

template <class TSelf, TzbFloatSource Source>
TzbFloatMapperOf<TSelf, Source>::TzbFloatMapperOf(TzbFieldDescriptor& aTarget)
    : fmTargetLength(aTarget.Length()),
      fmFormatSettings(FormatSettingsOf(&aTarget)),
      fmTargetUnits(aTarget.Units()),
      fmTargetDecPl(aTarget.DecPl()) {
  const TzbFieldType type = aTarget.FieldType();
  if (type == zbtShortString || type == zbtNullString || type == zbtWideString)
    fmText = TzbTextTarget::Of(&aTarget, ClassNameOf<Source>());
  else
    fmText.Type = type;
}

template <class TSelf, TzbFloatSource Source>
std::unique_ptr<TzbBaseFieldMapper> TzbFloatMapperOf<TSelf, Source>::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  const TzbFieldType source = aRequest.SourceField->FieldType();
  const bool served = Source == TzbFloatSource::Single     ? source == zbtSingle
                      : Source == TzbFloatSource::Double   ? source == zbtDouble
                      : Source == TzbFloatSource::Extended ? source == zbtExtended
                                                           : source == zbtCurrency || source == zbtBCD;
  if (!served) return nullptr;
  TzbFieldDescriptor& targetField = *aRequest.TargetField;
  const TzbFieldType target = targetField.FieldType();
  const bool bestFit = aRequest.BestFit();

  if (IsTextTarget(target)) {
    if (targetField.Length() <= 0) return nullptr;
    auto instance = std::make_unique<TSelf>(targetField);
    TzbMappingRoutine routine;
    if (target == zbtChar || target == zbtWideChar) {
      routine = bestFit ? ToChar<false> : ToChar<true>;
    } else {
      if (instance->fmText.Capacity() < 0) return nullptr;
      const auto reference =
          static_cast<int32_t>(NumberText<Source>(ReferenceValue<Source>(), instance->fmFormatSettings).size());
      routine = bestFit || reference < instance->fmText.Room() ? ToText<false> : ToText<true>;
    }
    return BindInstance(aMapper, std::move(instance), routine);
  }
  if (target == zbtBCD) {
    auto instance = std::make_unique<TSelf>(targetField);
    TzbMappingRoutine routine = bestFit ? ToBcd<false> : ToBcd<true>;
    // The widest zbtBCD field holds every scaled value.
    if (Source == TzbFloatSource::Scaled && instance->fmTargetUnits >= 20) routine = ScaledLimited;
    return BindInstance(aMapper, std::move(instance), routine);
  }
  if (target == zbtByteArray && targetField.Units() < StoredSize(Source)) return nullptr;
  TzbMappingRoutine routine;
  if constexpr (Source == TzbFloatSource::Scaled)
    routine = ScaledRoutine(target, bestFit);
  else
    routine = FloatRoutine<Source>(target, bestFit);
  return routine ? BindClass(aMapper, routine) : nullptr;
}

template <class TSelf, TzbFloatSource Source>
template <bool Check>
uint32_t TzbFloatMapperOf<TSelf, Source>::ToChar(const void* aData, const void* aSource, void* aTarget) {
  const TzbFloatMapperOf& self = Of(aData);
  double x = LoadNumber<Source>(aSource);
  if (Check) {
    if constexpr (Source == TzbFloatSource::Scaled) {
      const int64_t c = Load<int64_t>(aSource);
      if (c < 0 || c > 9 * kzbCurrencyScale || c % kzbCurrencyScale != 0) return zbErr::InvalidFieldTransformation;
    } else if (!(x >= 0 && x <= 9 && Fraction(x) == 0)) {
      return zbErr::InvalidFieldTransformation;
    }
    x = std::trunc(x);
  }
  const std::u16string text = NumberText<Source>(x, self.fmFormatSettings);
  const char16_t first = text.empty() ? u'\0' : text[0];
  if (self.fmText.Type == zbtWideChar)
    Store<char16_t>(aTarget, first);
  else
    Store<char>(aTarget, static_cast<char>(first));
  return 0;
}

template <class TSelf, TzbFloatSource Source>
template <bool Check>
uint32_t TzbFloatMapperOf<TSelf, Source>::ToText(const void* aData, const void* aSource, void* aTarget) {
  const TzbFloatMapperOf& self = Of(aData);
  return WriteText(self.fmText, NumberText<Source>(LoadNumber<Source>(aSource), self.fmFormatSettings), Check,
                   aTarget, ClassNameOf<Source>(), Check ? "ToStringCheck" : "ToString");
}

template <class TSelf, TzbFloatSource Source>
template <bool Check>
uint32_t TzbFloatMapperOf<TSelf, Source>::ToBcd(const void* aData, const void* aSource, void* aTarget) {
  const TzbFloatMapperOf& self = Of(aData);
  TzbBcd work;
  TzbBcdLosses losses;
  if constexpr (Source == TzbFloatSource::Scaled) {
    losses = zbCurrencyToBcdChecked(Load<int64_t>(aSource), work, self.fmTargetUnits, self.fmTargetDecPl);
  } else {
    const double x = LoadNumber<Source>(aSource);
    if (!std::isfinite(x)) return Check ? zbErr::InvalidFieldTransformation : zbMapStoreNull;
    losses = zbNormalizeBcd(zbDoubleToBcdProc(x), work, self.fmTargetUnits, self.fmTargetDecPl);
  }
  if (Check && losses != 0) return zbErr::InvalidFieldTransformation;
  TzbCurrency value = 0;
  if (!zbBcdToCurrencyProc(work, value)) return Check ? zbErr::InvalidFieldTransformation : zbMapStoreNull;
  Store<int64_t>(aTarget, value);
  return 0;
}

template class TzbFloatMapperOf<TzbSingleMapper, TzbFloatSource::Single>;
template class TzbFloatMapperOf<TzbDoubleMapper, TzbFloatSource::Double>;
template class TzbFloatMapperOf<TzbExtendedMapper, TzbFloatSource::Extended>;
template class TzbFloatMapperOf<TzbCurrencyMapper, TzbFloatSource::Scaled>;

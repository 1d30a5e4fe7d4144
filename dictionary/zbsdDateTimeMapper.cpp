#include "dictionary/zbsdDateTimeMapper.h"

#include <cmath>
#include <utility>

#include "platform/zbFormat.h"
#include "platform/zbInterface.h"
#include "platform/zbUnicode.h"

using namespace zbFieldMapperDetail;

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int32_t kDayOf18991230 = 693594;
constexpr int32_t kGuidTextLength = 38;

template <TzbDateSource S>
constexpr const char* ClassNameOf() {
  if constexpr (S == TzbDateSource::Time) return "TzbTimeMapper";
  if constexpr (S == TzbDateSource::Date) return "TzbDateMapper";
  return "TzbDateTimeMapper";
}

template <TzbDateSource S>
constexpr TzbFieldType SourceTypeOf() {
  if constexpr (S == TzbDateSource::Time) return zbtTime;
  if constexpr (S == TzbDateSource::Date) return zbtDate;
  return zbtDateTime;
}

// The stored value as day number and milliseconds of the day.
template <TzbDateSource S>
void Split(const void* aSource, int64_t& aDay, int64_t& aMs) noexcept {
  if constexpr (S == TzbDateSource::Time) {
    aDay = kDayOf18991230;
    aMs = Load<int32_t>(aSource);
  } else if constexpr (S == TzbDateSource::Date) {
    aDay = Load<int32_t>(aSource);
    aMs = 0;
  } else {
    const double m = Load<double>(aSource);
    const double day = std::trunc(m / kMsPerDay);
    aDay = std::isfinite(day) ? static_cast<int64_t>(day) : 0;
    aMs = std::isfinite(m) ? static_cast<int64_t>(std::trunc(m - day * kMsPerDay)) : -1;
  }
}

template <TzbDateSource S>
std::string TextOf(TDateTime aValue, const TzbFormatSettings& aSettings) {
  if constexpr (S == TzbDateSource::Time) return TimeToStr(aValue, aSettings);
  if constexpr (S == TzbDateSource::Date) return DateToStr(aValue, aSettings);
  return DateTimeToStr(aValue, aSettings);
}

// The longest text the source's format makes in these settings: every month,
// every weekday, a morning and an afternoon, two-digit fields.
template <TzbDateSource S>
int32_t LongestText(const TzbFormatSettings& aSettings) {
  size_t longest = 0;
  for (int month = 1; month <= 12; ++month)
    for (int day = 10; day <= 16; ++day)
      for (int hour : {10, 22}) {
        const TDateTime value = EncodeDate(2000, month, day) + EncodeTime(hour, 10, 10, 100);
        longest = std::max(longest, zbUtf8ToUtf16(TextOf<S>(value, aSettings)).size());
        if (S == TzbDateSource::Time) break;
      }
  return static_cast<int32_t>(longest);
}

uint32_t Copy4(const void*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, 4);
  return 0;
}

uint32_t Copy8(const void*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, 8);
  return 0;
}

// A time has no date: the target is stored as null.
uint32_t TimeToDate(const void*, const void*, void*) { return zbMapStoreNull; }

uint32_t TimeToDateTime(const void*, const void* aSource, void* aTarget) {
  Store<double>(aTarget, static_cast<double>(kDayOf18991230 * kMsPerDay + Load<int32_t>(aSource)));
  return 0;
}

// A date's time of day is midnight.
uint32_t DateToTime(const void*, const void*, void* aTarget) {
  Store<int32_t>(aTarget, 0);
  return 0;
}

uint32_t DateToDateTime(const void*, const void* aSource, void* aTarget) {
  Store<double>(aTarget, static_cast<double>(Load<int32_t>(aSource)) * kMsPerDay);
  return 0;
}

uint32_t DateTimeToDouble(const void*, const void* aSource, void* aTarget) {
  int64_t day, ms;
  Split<TzbDateSource::DateTime>(aSource, day, ms);
  Store<double>(aTarget, zbDayAndTimeToDateTime(day, ms));
  return 0;
}

template <bool Check>
uint32_t DateTimeToDate(const void*, const void* aSource, void* aTarget) {
  const double v = Load<double>(aSource) / kMsPerDay;
  const double fraction = v - std::trunc(v);
  if (Check && std::fabs(fraction) > 1e-12) return zbErr::InvalidFieldTransformation;
  Store<int32_t>(aTarget, static_cast<int32_t>(std::trunc(v)));
  return 0;
}

template <bool Check>
uint32_t DateTimeToTime(const void*, const void* aSource, void* aTarget) {
  const double v = Load<double>(aSource) / kMsPerDay;
  const double fraction = v - std::trunc(v);
  if (Check && std::fabs(std::fabs(v) - std::fabs(fraction)) > 1e-12) return zbErr::InvalidFieldTransformation;
  // The milliseconds of the day from the stored count itself: through the
  // fraction they would come out a millisecond short.
  const double m = Load<double>(aSource);
  Store<int32_t>(aTarget, static_cast<int32_t>(std::trunc(m - std::trunc(v) * kMsPerDay)));
  return 0;
}

}  // namespace

TDateTime zbDayAndTimeToDateTime(int64_t aDay, int64_t aMs) {
  if (aDay < 1 || aMs < 0 || aMs >= kMsPerDay)
    throw EConvertError(Format("'%d.%d' is not a valid timestamp", {aDay, aMs}));
  const double s = static_cast<double>(aDay - kDayOf18991230) * kMsPerDay;
  return (s >= 0 ? s + static_cast<double>(aMs) : s - static_cast<double>(aMs)) / kMsPerDay;
}

template <class TSelf, TzbDateSource Source>
TzbDateMapperOf<TSelf, Source>::TzbDateMapperOf(const TzbFieldMapperRequest& aRequest)
    : dtSourceType(aRequest.SourceField->FieldType()),
      dtTargetLength(aRequest.TargetField->Length()),
      dtFormatSettings(FormatSettingsOf(aRequest.TargetField)),
      dtText(TzbTextTarget::Of(aRequest.TargetField, ClassNameOf<Source>())) {}

template <class TSelf, TzbDateSource Source>
std::unique_ptr<TzbBaseFieldMapper> TzbDateMapperOf<TSelf, Source>::TryCreateMapper(
    const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != SourceTypeOf<Source>()) return nullptr;
  TzbFieldDescriptor& targetField = *aRequest.TargetField;
  const TzbFieldType target = targetField.FieldType();
  const bool bestFit = aRequest.BestFit();
  constexpr bool kTime = Source == TzbDateSource::Time;
  constexpr bool kDate = Source == TzbDateSource::Date;
  switch (target) {
    case zbtTime:
      if (kTime) return BindClass(aMapper, Copy4);
      if (kDate) return bestFit ? BindClass(aMapper, DateToTime) : nullptr;
      return BindClass(aMapper, bestFit ? DateTimeToTime<false> : DateTimeToTime<true>);
    case zbtDate:
      if (kDate) return BindClass(aMapper, Copy4);
      if (kTime) return bestFit ? BindClass(aMapper, TimeToDate) : nullptr;
      return BindClass(aMapper, bestFit ? DateTimeToDate<false> : DateTimeToDate<true>);
    case zbtDateTime:
      if (kTime) return bestFit ? BindClass(aMapper, TimeToDateTime) : nullptr;
      if (kDate) return BindClass(aMapper, DateToDateTime);
      return BindClass(aMapper, Copy8);
    case zbtDouble:
      return Source == TzbDateSource::DateTime ? BindClass(aMapper, DateTimeToDouble) : nullptr;
    case zbtByteArray:
      if (targetField.Units() < 8) return nullptr;
      return BindClass(aMapper, Source == TzbDateSource::DateTime ? Copy8 : Copy4);
    case zbtNullString:
    case zbtShortString:
    case zbtWideString: {
      auto instance = std::make_unique<TSelf>(aRequest);
      if (instance->dtText.Capacity() < 0) return nullptr;
      const bool truncate = bestFit || LongestText<Source>(instance->dtFormatSettings) < instance->dtText.Room();
      return BindInstance(aMapper, std::move(instance), truncate ? ToText<false> : ToText<true>);
    }
    default:
      return nullptr;
  }
}

template <class TSelf, TzbDateSource Source>
template <bool Check>
uint32_t TzbDateMapperOf<TSelf, Source>::ToText(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TSelf>(aData);
  int64_t day, ms;
  Split<Source>(aSource, day, ms);
  const std::u16string text =
      zbUtf8ToUtf16(TextOf<Source>(zbDayAndTimeToDateTime(day, ms), self.dtFormatSettings));
  return WriteText(self.dtText, text, Check, aTarget, ClassNameOf<Source>(), Check ? "ToStringCheck" : "ToString");
}

template class TzbDateMapperOf<TzbTimeMapper, TzbDateSource::Time>;
template class TzbDateMapperOf<TzbDateMapper, TzbDateSource::Date>;
template class TzbDateMapperOf<TzbDateTimeMapper, TzbDateSource::DateTime>;

// ---------------------------------------------------------------------------
// TzbGuidMapper

namespace {

uint32_t GuidCopy(const void*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, sizeof(TGUID));
  return 0;
}

std::string GuidText(const void* aSource) { return Load<TGUID>(aSource).ToString(); }

uint32_t GuidToNullString(const void*, const void* aSource, void* aTarget) {
  const std::string text = GuidText(aSource);
  std::memcpy(aTarget, text.c_str(), text.size() + 1);
  return 0;
}

uint32_t GuidToShortString(const void*, const void* aSource, void* aTarget) {
  const std::string text = GuidText(aSource);
  auto* out = static_cast<char*>(aTarget);
  out[0] = static_cast<char>(text.size());
  std::memcpy(out + 1, text.data(), text.size());
  return 0;
}

uint32_t GuidToWideString(const void*, const void* aSource, void* aTarget) {
  const std::string text = GuidText(aSource);
  auto* out = static_cast<uint8_t*>(aTarget);
  for (size_t i = 0; i < text.size(); ++i) Store<char16_t>(out + 2 * i, static_cast<char16_t>(text[i]));
  Store<char16_t>(out + 2 * text.size(), 0);
  return 0;
}

}  // namespace

std::unique_ptr<TzbBaseFieldMapper> TzbGuidMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                   TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != zbtGuid) return nullptr;
  const TzbFieldDescriptor& target = *aRequest.TargetField;
  switch (target.FieldType()) {
    case zbtGuid:
      return BindClass(aMapper, GuidCopy);
    case zbtByteArray:
      return target.Units() >= 16 ? BindClass(aMapper, GuidCopy) : nullptr;
    case zbtNullString:
      return kGuidTextLength < target.Length() ? BindClass(aMapper, GuidToNullString) : nullptr;
    case zbtShortString:
      return kGuidTextLength < target.Length() ? BindClass(aMapper, GuidToShortString) : nullptr;
    case zbtWideString:
      return kGuidTextLength < target.Length() / 2 ? BindClass(aMapper, GuidToWideString) : nullptr;
    default:
      return nullptr;
  }
}

#pragma once
// Field mappers from date, time, date-time and GUID fields.
//
// Stored forms: zbtDate a day number with 0001-01-01 as day 1 (1899-12-30
// is day 693594); zbtTime milliseconds since midnight; zbtDateTime day
// number times 86,400,000 plus milliseconds; zbtGuid 16 bytes.
//
// Between the three date and time types best fit never writes an invalid
// value: a date gives the time 0, a time gives no date (null) and, as a
// date-time, the time of day on 1899-12-30. Without best fit those pairs
// have no mapper. Text is made in the target field's locale: long time,
// short date, or short date and long time; the checking text routine is
// taken only when the longest text the format can make does not fit, so a
// mapping behaves the same on every day. GUID text is the braced form.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdFieldMapperInternal.h"
#include "platform/zbDateTime.h"

enum class TzbDateSource { Time, Date, DateTime };

// The three date and time mappers: the source type, the target's length and
// field, and the format settings of the target's locale. The fields stand for
//   TzbTimeMapper      tmSourceType, tmTargetLength, tmTargetField, tmFormatSettings
//   TzbDateMapper      dmSourceType, dmTargetLength, dmTargetField, dmFormatSettings
//   TzbDateTimeMapper  dtmSourceType, dtmTargetLength, dtmFormatSettings
template <class TSelf, TzbDateSource Source>
class TzbDateMapperOf : public TzbBaseFieldMapper {
 public:
  explicit TzbDateMapperOf(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  TzbFieldType SourceType() const noexcept { return dtSourceType; }
  int32_t TargetLength() const noexcept { return dtTargetLength; }
  const TzbFormatSettings& FormatSettings() const noexcept { return dtFormatSettings; }

 private:
  template <bool Check>
  static uint32_t ToText(const void* aData, const void* aSource, void* aTarget);

  TzbFieldType dtSourceType;
  int32_t dtTargetLength;
  TzbFormatSettings dtFormatSettings;
  zbFieldMapperDetail::TzbTextTarget dtText;
};

#define ZB_DETAIL_DATE_MAPPER(Name, Source)                      \
  class Name : public TzbDateMapperOf<Name, Source> {            \
    ZB_CLASS(Name, TzbBaseFieldMapper)                           \
                                                                 \
   public:                                                       \
    using TzbDateMapperOf<Name, Source>::TzbDateMapperOf;        \
    using TzbDateMapperOf<Name, Source>::TryCreateMapper;        \
  }

ZB_DETAIL_DATE_MAPPER(TzbTimeMapper, TzbDateSource::Time);
ZB_DETAIL_DATE_MAPPER(TzbDateMapper, TzbDateSource::Date);
ZB_DETAIL_DATE_MAPPER(TzbDateTimeMapper, TzbDateSource::DateTime);

#undef ZB_DETAIL_DATE_MAPPER

extern template class TzbDateMapperOf<TzbTimeMapper, TzbDateSource::Time>;
extern template class TzbDateMapperOf<TzbDateMapper, TzbDateSource::Date>;
extern template class TzbDateMapperOf<TzbDateTimeMapper, TzbDateSource::DateTime>;

// Its routines all run on the class.
class TzbGuidMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbGuidMapper, TzbBaseFieldMapper)

 public:
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);
};

// The day-fraction form (days since 1899-12-30, time of day as fraction,
// 1899-12-29 06:00 being -1.25) of a day number and milliseconds; raises
// EConvertError "'%d.%d' is not a valid timestamp" for a day below 1 or
// milliseconds outside one day.
TDateTime zbDayAndTimeToDateTime(int64_t aDay, int64_t aMs);

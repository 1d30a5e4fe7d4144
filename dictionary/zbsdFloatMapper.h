#pragma once
// Field mappers from floating-point fields (zbtSingle, zbtDouble,
// zbtExtended) and scaled decimal fields (zbtCurrency and zbtBCD, both the
// value times 10,000) into the numeric, Boolean, character, text, byte-array
// and zbtBCD fields; zbtDouble also into zbtDateTime (a day count since
// 1899-12-30).
//
// Integers are rounded to the nearest value, halves to even. Best fit clamps
// to the target's range; the checking routine refuses (10002) a value out of
// range or one that is not whole (within a relative 1e-12). An extended
// source is read as the nearest double. Text is the general number form with
// 15 digits in the conventions of the target field's locale, captured once.
//
// Character, text and zbtBCD targets get an instance; every other routine
// runs on the class.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdFieldMapperInternal.h"
#include "platform/zbDateTime.h"

// The stored source forms.
enum class TzbFloatSource { Single, Double, Extended, Scaled };

// What the four mappers share: the target's length, units and decimals and
// the locale's format settings, copied when an instance is made. The fields
// stand for each class's own:
//
//   class               length           settings          units            decimals
//   TzbSingleMapper     smTargetLength   smFormatSettings  smTargetUnits    smTargetDecPl
//   TzbDoubleMapper     dmTargetLength   dmFormatSettings  dmTargetUnits    dmTargetDecPl
//   TzbExtendedMapper   emTargetLength   emFormatSettings  emTargetUnits    emTargetDecPl
//   TzbCurrencyMapper   cmTargetLength   cmFormatSettings  cmTargetUnits    cmTargetDecPl
template <class TSelf, TzbFloatSource Source>
class TzbFloatMapperOf : public TzbBaseFieldMapper {
 public:
  explicit TzbFloatMapperOf(TzbFieldDescriptor& aTarget);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return fmTargetLength; }
  int32_t TargetUnits() const noexcept { return fmTargetUnits; }
  int32_t TargetDecPl() const noexcept { return fmTargetDecPl; }
  const TzbFormatSettings& FormatSettings() const noexcept { return fmFormatSettings; }

 private:
  static const TzbFloatMapperOf& Of(const void* aData) noexcept { return *static_cast<const TSelf*>(aData); }
  template <bool Check>
  static uint32_t ToChar(const void* aData, const void* aSource, void* aTarget);
  template <bool Check>
  static uint32_t ToText(const void* aData, const void* aSource, void* aTarget);
  template <bool Check>
  static uint32_t ToBcd(const void* aData, const void* aSource, void* aTarget);

  int32_t fmTargetLength;
  TzbFormatSettings fmFormatSettings;
  int32_t fmTargetUnits;
  int32_t fmTargetDecPl;
  zbFieldMapperDetail::TzbTextTarget fmText;
};

#define ZB_DETAIL_FLOAT_MAPPER(Name, Source)                       \
  class Name : public TzbFloatMapperOf<Name, Source> {             \
    ZB_CLASS(Name, TzbBaseFieldMapper)                             \
                                                                   \
   public:                                                         \
    using TzbFloatMapperOf<Name, Source>::TzbFloatMapperOf;        \
    using TzbFloatMapperOf<Name, Source>::TryCreateMapper;         \
  }

ZB_DETAIL_FLOAT_MAPPER(TzbSingleMapper, TzbFloatSource::Single);
ZB_DETAIL_FLOAT_MAPPER(TzbDoubleMapper, TzbFloatSource::Double);
ZB_DETAIL_FLOAT_MAPPER(TzbExtendedMapper, TzbFloatSource::Extended);
// Serves zbtCurrency and zbtBCD.
ZB_DETAIL_FLOAT_MAPPER(TzbCurrencyMapper, TzbFloatSource::Scaled);

#undef ZB_DETAIL_FLOAT_MAPPER

extern template class TzbFloatMapperOf<TzbSingleMapper, TzbFloatSource::Single>;
extern template class TzbFloatMapperOf<TzbDoubleMapper, TzbFloatSource::Double>;
extern template class TzbFloatMapperOf<TzbExtendedMapper, TzbFloatSource::Extended>;
extern template class TzbFloatMapperOf<TzbCurrencyMapper, TzbFloatSource::Scaled>;

// The stored zbtDateTime (day number times 86,400,000 plus milliseconds) of
// a day count since 1899-12-30; raises EConvertError "'%d.%d' is not a
// valid timestamp" for a day before day 1.
double zbDayFractionToStoredDateTime(double aDays);

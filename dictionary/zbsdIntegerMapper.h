#pragma once
// Field mappers from Boolean and integer fields into the numeric, Boolean,
// single-character, text, byte-array and zbtBCD fields.
//
// The routine of a pair is a plain copy where the target's range holds every
// source value; otherwise best fit clamps to the nearest end of the range
// and the checking routine returns 10002. Text targets get the plain decimal
// text (cut by best fit, refused by the check when it is too long); zbtBCD
// targets get the scaled value, packed through the BCD services when the
// target's integer digits may not suffice. True is written as 0xFF.
//
// Only the targets that need the target's size (character, text and zbtBCD)
// get an instance; every other routine runs on the class.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"

// Its routines all run on the class.
class TzbBooleanMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbBooleanMapper, TzbBaseFieldMapper)

 public:
  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);
};

// What the integer mappers share: the target's stored length, units and
// decimals, copied when an instance is made and never changed. TSelf is the
// concrete class, TSource the stored source type. The three fields stand for
// each class's own:
//
//   class            length              units              decimals
//   TzbInt8Mapper    i8mTargetLength     i8mTargetUnits     i8mTargetDecPl
//   TzbInt16Mapper   i16mTargetLength    i16mTargetUnits    i16mTargetDecPl
//   TzbInt32Mapper   i32mTargetLength    i32mTargetUnits    i32mTargetDecPl
//   TzbInt64Mapper   i64mTargetLength    i64mTargetUnits    i64mTargetDecPl
//   TzbByte8Mapper   b8mTargetLength     b8mTargetUnits     b8mTargetDecPl
//   TzbWord16Mapper  w16mTargetLength    w16mTargetUnits    w16mTargetDecPl
//   TzbWord32Mapper  w32mTargetLength    w32mTargetUnits    w32mTargetDecPl
template <class TSelf, class TSource>
class TzbIntegerMapperOf : public TzbBaseFieldMapper {
 public:
  explicit TzbIntegerMapperOf(const TzbFieldDescriptor& aTarget);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return imTargetLength; }
  int32_t TargetUnits() const noexcept { return imTargetUnits; }
  int32_t TargetDecPl() const noexcept { return imTargetDecPl; }

 private:
  static const TzbIntegerMapperOf& Of(const void* aData) noexcept { return *static_cast<const TSelf*>(aData); }
  static uint32_t ToChar(const void* aData, const void* aSource, void* aTarget);
  static uint32_t ToCharCheck(const void* aData, const void* aSource, void* aTarget);
  static uint32_t ToWideChar(const void* aData, const void* aSource, void* aTarget);
  static uint32_t ToWideCharCheck(const void* aData, const void* aSource, void* aTarget);
  template <bool Short, bool Check>
  static uint32_t ToAnsiText(const void* aData, const void* aSource, void* aTarget);
  template <bool Check>
  static uint32_t ToWideText(const void* aData, const void* aSource, void* aTarget);
  static uint32_t ToBcdScaled(const void* aData, const void* aSource, void* aTarget);
  template <bool Check>
  static uint32_t ToBcdPacked(const void* aData, const void* aSource, void* aTarget);

  int32_t imTargetLength;
  int32_t imTargetUnits;
  int32_t imTargetDecPl;
};

#define ZB_DETAIL_INTEGER_MAPPER(Name, Source)                        \
  class Name : public TzbIntegerMapperOf<Name, Source> {              \
    ZB_CLASS(Name, TzbBaseFieldMapper)                                \
                                                                      \
   public:                                                            \
    using TzbIntegerMapperOf<Name, Source>::TzbIntegerMapperOf;       \
    using TzbIntegerMapperOf<Name, Source>::TryCreateMapper;          \
  }

ZB_DETAIL_INTEGER_MAPPER(TzbInt8Mapper, int8_t);
ZB_DETAIL_INTEGER_MAPPER(TzbInt16Mapper, int16_t);
ZB_DETAIL_INTEGER_MAPPER(TzbInt32Mapper, int32_t);
ZB_DETAIL_INTEGER_MAPPER(TzbInt64Mapper, int64_t);
ZB_DETAIL_INTEGER_MAPPER(TzbByte8Mapper, uint8_t);
ZB_DETAIL_INTEGER_MAPPER(TzbWord16Mapper, uint16_t);
// Serves zbtWord32, zbtAutoInc and zbtRecRev.
ZB_DETAIL_INTEGER_MAPPER(TzbWord32Mapper, uint32_t);

#undef ZB_DETAIL_INTEGER_MAPPER

extern template class TzbIntegerMapperOf<TzbInt8Mapper, int8_t>;
extern template class TzbIntegerMapperOf<TzbInt16Mapper, int16_t>;
extern template class TzbIntegerMapperOf<TzbInt32Mapper, int32_t>;
extern template class TzbIntegerMapperOf<TzbInt64Mapper, int64_t>;
extern template class TzbIntegerMapperOf<TzbByte8Mapper, uint8_t>;
extern template class TzbIntegerMapperOf<TzbWord16Mapper, uint16_t>;
extern template class TzbIntegerMapperOf<TzbWord32Mapper, uint32_t>;

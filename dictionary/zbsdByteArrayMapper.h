#pragma once
// Field mappers from byte arrays (into byte arrays, GUIDs and text) and from
// formatted BCD values into formatted BCD values of another precision and
// scale.
//
// A byte array is copied as it is, or taken as text of its field's code page
// and converted where the two fields' code pages differ (or the target's is
// multi-byte and shorter). Best fit cuts what does not fit; without it a
// pair whose lengths could lose bytes has no routine, and the converting
// checking routines refuse (10002) a text that does not fit.
//
// A formatted BCD value is copied when both fields have the same shape and
// otherwise normalised: surplus decimals are cut, not rounded; best fit also
// drops integer digits that do not fit, the check refuses any lost digit.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"

// Makes an instance for every served target, even where no routine is bound.
class TzbByteArrayMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbByteArrayMapper, TzbBaseFieldMapper)

 public:
  explicit TzbByteArrayMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t SourceLength() const noexcept { return bamSourceLength; }
  int32_t TargetLength() const noexcept { return bamTargetLength; }
  uint16_t SourceCodepage() const noexcept { return bamSourceCodepage; }
  uint16_t TargetCodepage() const noexcept { return bamTargetCodepage; }

 private:
  static uint32_t Copy(const void* aData, const void* aSource, void* aTarget);
  template <bool Short>
  static uint32_t ToAnsiString(const void* aData, const void* aSource, void* aTarget);
  template <bool Short, bool Check>
  static uint32_t ToAnsiStringConvert(const void* aData, const void* aSource, void* aTarget);
  template <bool Check>
  static uint32_t ToWideString(const void* aData, const void* aSource, void* aTarget);

  int32_t bamSourceLength;
  int32_t bamTargetLength;
  uint16_t bamSourceCodepage;
  uint16_t bamTargetCodepage;
  int32_t bamTargetMaxCharSize;
};

class TzbFmtBCDMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbFmtBCDMapper, TzbBaseFieldMapper)

 public:
  explicit TzbFmtBCDMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

 private:
  static uint32_t Copy(const void* aData, const void* aSource, void* aTarget);
  template <bool Check>
  static uint32_t Normalize(const void* aData, const void* aSource, void* aTarget);

  int32_t fbmSourceLength;
  int32_t fbmSourceUnits;
  int32_t fbmSourceDecPl;
  int32_t fbmTargetLength;
  int32_t fbmTargetUnits;
  int32_t fbmTargetDecPl;
};

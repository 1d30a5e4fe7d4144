#pragma once
// Field mappers between the three text types: zbtShortString (length byte,
// then the bytes), zbtNullString (bytes, then a 0 byte) and zbtWideString
// (UTF-16 units, then a 0 unit).
//
// 8-bit text carries the code page of its field's locale (0 without one: the
// process's ANSI code page). Text crosses code pages only through UTF-16 and
// the one code-page layer. A text that must be cut to a target in a
// multi-byte code page also goes through UTF-16, whatever the two code pages
// (the ANSI code page included), so that no cut leaves half a character; no
// cut splits a surrogate pair either. A locale-less field paired with another
// code page is copied byte for byte.
//
// Best fit cuts at the target's capacity and lets the code page's default
// character stand in for what it lacks. The checking routine returns 10002
// instead, for a text that is too long and for one the target code page
// cannot hold. Where the sizes prove that every text fits, a plain copy runs
// whatever the action. Trailing blanks of a variable-length source are
// dropped for a fixed-length target (decimals above 0).
//
// A conversion call that fails for another reason than a small room raises
// 11047 with the action "<class>.<routine>/<call>".

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"

// The four 8-bit pairs. Fields, constant after construction: the target's
// stored length and the two code pages, beside what the choice of routine
// derived from them. They stand for each class's own:
//
//   class                               length           source CP           target CP
//   TzbShortStringToShortStringMapper   stsTargetLength  stsSourceCodepage   stsTargetCodepage
//   TzbShortStringToNullStringMapper    stnTargetLength  stnSourceCodepage   stnTargetCodepage
//   TzbNullStringToNullStringMapper     ntnTargetLength  ntnSourceCodepage   ntnTargetCodepage
//   TzbNullStringToShortStringMapper    ntsTargetLength  ntsSourceCodepage   ntsTargetCodepage
template <class TSelf, TzbFieldType Source, TzbFieldType Target>
class TzbAnsiStringMapperOf : public TzbBaseFieldMapper {
 public:
  explicit TzbAnsiStringMapperOf(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return asTargetLength; }
  uint16_t SourceCodepage() const noexcept { return asSourceCodepage; }
  uint16_t TargetCodepage() const noexcept { return asTargetCodepage; }

 private:
  static const TzbAnsiStringMapperOf& Of(const void* aData) noexcept {
    return *static_cast<const TSelf*>(aData);
  }
  template <bool Trim, bool Check>
  static uint32_t CopyText(const void* aData, const void* aSource, void* aTarget);
  template <bool Trim, bool Check>
  static uint32_t ConvertText(const void* aData, const void* aSource, void* aTarget);

  int32_t asTargetLength;
  uint16_t asSourceCodepage;
  uint16_t asTargetCodepage;
  int32_t asSourceLength;  // the bounds of the source's stored text
  uint16_t asDecodeCodepage;
  uint16_t asEncodeCodepage;
  int32_t asEncodeMaxCharSize;
};

#define ZB_DETAIL_ANSI_STRING_MAPPER(Name, Source, Target)                    \
  class Name : public TzbAnsiStringMapperOf<Name, Source, Target> {           \
    ZB_CLASS(Name, TzbBaseFieldMapper)                                        \
                                                                              \
   public:                                                                    \
    using TzbAnsiStringMapperOf<Name, Source, Target>::TzbAnsiStringMapperOf; \
    using TzbAnsiStringMapperOf<Name, Source, Target>::TryCreateMapper;       \
  }

ZB_DETAIL_ANSI_STRING_MAPPER(TzbShortStringToShortStringMapper, zbtShortString, zbtShortString);
ZB_DETAIL_ANSI_STRING_MAPPER(TzbShortStringToNullStringMapper, zbtShortString, zbtNullString);
ZB_DETAIL_ANSI_STRING_MAPPER(TzbNullStringToNullStringMapper, zbtNullString, zbtNullString);
ZB_DETAIL_ANSI_STRING_MAPPER(TzbNullStringToShortStringMapper, zbtNullString, zbtShortString);

#undef ZB_DETAIL_ANSI_STRING_MAPPER

// UTF-16 to either 8-bit form: every value goes through the encoder.
class TzbWideStringToAnsiStringMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbWideStringToAnsiStringMapper, TzbBaseFieldMapper)

 public:
  explicit TzbWideStringToAnsiStringMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return wtaTargetLength; }
  uint16_t TargetCodepage() const noexcept { return wtaTargetCodepage; }

 private:
  template <bool Short, bool Trim, bool Check>
  static uint32_t Convert(const void* aData, const void* aSource, void* aTarget);

  int32_t wtaTargetLength;
  uint16_t wtaTargetCodepage;
  int32_t wtaSourceLength;
  int32_t wtaMaxCharSize;
};

// Either 8-bit form to UTF-16: the decoder writes into the target.
class TzbAnsiStringToWideStringMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbAnsiStringToWideStringMapper, TzbBaseFieldMapper)

 public:
  explicit TzbAnsiStringToWideStringMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return atwTargetLength; }
  uint16_t SourceCodepage() const noexcept { return atwSourceCodepage; }

 private:
  template <bool Short, bool Trim, bool Check>
  static uint32_t Convert(const void* aData, const void* aSource, void* aTarget);

  int32_t atwTargetLength;
  uint16_t atwSourceCodepage;
  int32_t atwSourceLength;
};

// UTF-16 to UTF-16: an instance only for a shorter target.
class TzbWideStringToWideStringMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbWideStringToWideStringMapper, TzbBaseFieldMapper)

 public:
  explicit TzbWideStringToWideStringMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return wtwTargetLength; }
  int32_t TargetUnits() const noexcept { return wtwTargetUnits; }

 private:
  template <bool Trim>
  static uint32_t PlainCopy(const void* aData, const void* aSource, void* aTarget);
  template <bool Trim, bool Check>
  static uint32_t Cut(const void* aData, const void* aSource, void* aTarget);

  int32_t wtwTargetLength;
  int32_t wtwTargetUnits;
  int32_t wtwSourceUnits;
};

extern template class TzbAnsiStringMapperOf<TzbShortStringToShortStringMapper, zbtShortString, zbtShortString>;
extern template class TzbAnsiStringMapperOf<TzbShortStringToNullStringMapper, zbtShortString, zbtNullString>;
extern template class TzbAnsiStringMapperOf<TzbNullStringToNullStringMapper, zbtNullString, zbtNullString>;
extern template class TzbAnsiStringMapperOf<TzbNullStringToShortStringMapper, zbtNullString, zbtShortString>;

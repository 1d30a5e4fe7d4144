#pragma once
// Field mappers from text fields (zbtShortString, zbtNullString,
// zbtWideString) into the numeric, Boolean, date, time, GUID, decimal,
// byte-array and single-character fields.
//
// Numbers are read without a locale: integers in decimal or in hexadecimal
// after "$", "x" or "0x"; floating and currency values with "." as the
// decimal point; decimal (zbtBCD) values with the process's decimal
// separator. Booleans are the words 1, Y, Yes, T, True and 0, N, No, F,
// False in any case. Dates and times are read in the conventions of the
// source field's locale, captured once. Nothing is trimmed but leading
// blanks before a number.
//
// The checking routine refuses (10002) text that is not a value of the
// target or a value out of the target's range. Best fit never refuses: a
// number out of range is clamped, unreadable text gives the number read so
// far (0 when none), false, midnight, day 1 or the zero GUID.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"
#include "platform/zbDateTime.h"

enum class TzbTextSource { Short, Null, Wide };

// What the three mappers share, set at construction. The fields stand for
// each class's own:
//
//   class                  settings           source length     target length     codepages / max size
//   TzbShortStringMapper   ssmFormatSettings  ssmSourceLength   ssmTargetLength   ssmSourceCodepage, ssmTargetCodepage
//   TzbNullStringMapper    nsmFormatSettings  nsmSourceLength   nsmTargetLength   nsmSourceCodepage, nsmTargetCodepage
//   TzbWideStringMapper    wsmFormatSettings  wsmSourceLength   wsmTargetLength   wsmTargetCodepage, wsmMaxCharSize
//
// and the target's units and decimals (xxmTargetUnits, xxmTargetDecPl).
template <class TSelf, TzbTextSource Source>
class TzbStringToOtherMapperOf : public TzbBaseFieldMapper {
 public:
  explicit TzbStringToOtherMapperOf(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  const TzbFormatSettings& FormatSettings() const noexcept { return smFormatSettings; }
  int32_t SourceLength() const noexcept { return smSourceLength; }
  int32_t TargetLength() const noexcept { return smTargetLength; }
  uint16_t SourceCodepage() const noexcept { return smSourceCodepage; }
  uint16_t TargetCodepage() const noexcept { return smTargetCodepage; }
  int32_t MaxCharSize() const noexcept { return smMaxCharSize; }
  int32_t TargetUnits() const noexcept { return smTargetUnits; }
  int32_t TargetDecPl() const noexcept { return smTargetDecPl; }

  // Used by the routines.
  static const TzbStringToOtherMapperOf& Of(const void* aData) noexcept {
    return *static_cast<const TSelf*>(aData);
  }

 private:
  TzbFormatSettings smFormatSettings;
  int32_t smSourceLength;
  int32_t smTargetLength;
  uint16_t smSourceCodepage;
  uint16_t smTargetCodepage;
  int32_t smMaxCharSize;  // of the target code page; 0 when the target has none
  int32_t smTargetUnits;
  int32_t smTargetDecPl;
};

#define ZB_DETAIL_TEXT_MAPPER(Name, Source)                            \
  class Name : public TzbStringToOtherMapperOf<Name, Source> {         \
    ZB_CLASS(Name, TzbBaseFieldMapper)                                 \
                                                                       \
   public:                                                             \
    using TzbStringToOtherMapperOf<Name, Source>::TzbStringToOtherMapperOf; \
    using TzbStringToOtherMapperOf<Name, Source>::TryCreateMapper;     \
  }

ZB_DETAIL_TEXT_MAPPER(TzbShortStringMapper, TzbTextSource::Short);
ZB_DETAIL_TEXT_MAPPER(TzbNullStringMapper, TzbTextSource::Null);
ZB_DETAIL_TEXT_MAPPER(TzbWideStringMapper, TzbTextSource::Wide);

#undef ZB_DETAIL_TEXT_MAPPER

extern template class TzbStringToOtherMapperOf<TzbShortStringMapper, TzbTextSource::Short>;
extern template class TzbStringToOtherMapperOf<TzbNullStringMapper, TzbTextSource::Null>;
extern template class TzbStringToOtherMapperOf<TzbWideStringMapper, TzbTextSource::Wide>;

// The integer text readers: optional blanks, an optional sign, then decimal
// digits or hexadecimal ones after "$", "x", "X", "0x" or "0X", and nothing
// else. aValue gets the number (hexadecimal fills the reader's 32 or 64 bits,
// so "$FFFFFFFF" is -1 for the 32-bit reader; decimal beyond 64 bits
// saturates); for text that does not fit the syntax, the number of the
// characters before the first that does not fit. False for such text and
// for a number beyond the reader's width.
bool zbReadIntegerText(std::string_view aText, bool a64Bit, int64_t& aValue) noexcept;
// Optional blanks, sign, digits, "." and digits, "e" with an optional sign
// and digits, and nothing else; otherwise false and the value read so far.
bool zbReadFloatText(std::string_view aText, double& aValue) noexcept;

#pragma once
// Field mappers from single-character fields (zbtChar: one byte of the
// field's code page; zbtWideChar: one UTF-16 unit) into the numeric, Boolean,
// character, text and byte-array fields.
//
// A character is a number only when it is one of the ASCII digits, worth 0
// to 9: best fit writes 0 for any other character, the check returns 10002.
// Text targets receive the character, re-encoded through UTF-16 where the
// two fields name different code pages. The checking text routines refuse
// (10002) a character the target code page lacks rather than store its
// default character; best fit stores that.
//
// Numeric, Boolean and byte-array routines run on the class; text targets
// get an instance with the target's length and the two code pages.

#include <cstdint>
#include <memory>

#include "dictionary/zbsdFieldMapper.h"

class TzbCharMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbCharMapper, TzbBaseFieldMapper)

 public:
  explicit TzbCharMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return ccTargetLength; }
  uint16_t SourceCodepage() const noexcept { return ccSourceCodepage; }
  uint16_t TargetCodepage() const noexcept { return ccTargetCodepage; }

 private:
  template <bool Check>
  static uint32_t ToCharConvert(const void* aData, const void* aSource, void* aTarget);
  template <bool Short, bool Check>
  static uint32_t ToAnsiStringConvert(const void* aData, const void* aSource, void* aTarget);
  template <bool Wide, bool Check>
  static uint32_t ToWideConvert(const void* aData, const void* aSource, void* aTarget);

  int32_t ccTargetLength;
  uint16_t ccSourceCodepage;
  uint16_t ccTargetCodepage;
};

class TzbWideCharMapper : public TzbBaseFieldMapper {
  ZB_CLASS(TzbWideCharMapper, TzbBaseFieldMapper)

 public:
  explicit TzbWideCharMapper(const TzbFieldMapperRequest& aRequest);

  static std::unique_ptr<TzbBaseFieldMapper> TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                             TzbMappingMethod& aMapper);

  int32_t TargetLength() const noexcept { return wccTargetLength; }
  uint16_t SourceCodepage() const noexcept { return wccSourceCodepage; }
  uint16_t TargetCodepage() const noexcept { return wccTargetCodepage; }

 private:
  template <bool Check>
  static uint32_t ToChar(const void* aData, const void* aSource, void* aTarget);
  template <bool Short, bool Check>
  static uint32_t ToAnsiString(const void* aData, const void* aSource, void* aTarget);

  int32_t wccTargetLength;
  uint16_t wccSourceCodepage;  // read by no routine
  uint16_t wccTargetCodepage;
};

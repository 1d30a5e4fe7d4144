/*
 * Binds one conversion routine per pair of fields, so that the choice by type, length and code
 * page is made once and not for each value. TryCreateMapper builds an instance that records both
 * fields' properties, picks a routine and hands out the two together in aMapper. The routine gets
 * the instance back as aData and only reads it, so nothing carries over from one value to the
 * next. Checking variants answer an unfit value with an error code, while a failed decoding is
 * raised. The byte array factory can return an instance with no routine bound, so a non-null
 * result alone does not mean the pair can be mapped.
 */
#include "dictionary/zbsdByteArrayMapper.h"

#include <string>
#include <utility>

#include "dictionary/zbsdFieldMapperInternal.h"
#include "dictionary/zbsdFmtBcd.h"

using namespace zbFieldMapperDetail;

namespace {

constexpr const char* kByteArrayMapper = "TzbByteArrayMapper";
// The converting routines' work area, in UTF-16 units.
constexpr size_t kWorkUnits = 256;

// A negative length counts as 0; cast to size_t unclamped it would become a huge size and the view
// would run far past the field.
std::string_view SourceBytes(const void* aSource, int32_t aLength) noexcept {
  return {static_cast<const char*>(aSource), static_cast<size_t>(std::max(aLength, 0))};
}

// The bytes up to the first zero byte.
std::string_view TextBytes(const void* aSource, int32_t aLength) noexcept {
  // Without a zero byte find yields npos, and min falls back to the whole view: A, B, 0, C gives 2
  // bytes, A, B, C gives 3.
  const std::string_view bytes = SourceBytes(aSource, aLength);
  return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

std::u16string Decode(uint16_t aCodePage, std::string_view aBytes, const char* aRoutine) {
  std::u16string text;
  if (!zbCodePageToUtf16(aCodePage, aBytes, text)) RaiseConversion(kByteArrayMapper, aRoutine, kDecodeCall);
  return text;
}

}  // namespace

// The last initialiser reads bamTargetCodepage, so that member has to stay declared before
// bamTargetMaxCharSize. Code page 0 skips the lookup and counts one byte per character.
TzbByteArrayMapper::TzbByteArrayMapper(const TzbFieldMapperRequest& aRequest)
    : bamSourceLength(aRequest.SourceField->Length()),
      bamTargetLength(aRequest.TargetField->Length()),
      bamSourceCodepage(CodePageOf(aRequest.SourceField)),
      bamTargetCodepage(CodePageOf(aRequest.TargetField)),
      bamTargetMaxCharSize(bamTargetCodepage != 0 ? MaxCharSizeOf(bamTargetCodepage, kByteArrayMapper) : 1) {}

std::unique_ptr<TzbBaseFieldMapper> TzbByteArrayMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                        TzbMappingMethod& aMapper) {
  aMapper = {};
  const TzbFieldType target = aRequest.TargetField->FieldType();
  if (target != zbtByteArray && target != zbtGuid && target != zbtShortString && target != zbtNullString &&
      target != zbtWideString)
    return nullptr;
  auto instance = std::make_unique<TzbByteArrayMapper>(aRequest);
  const TzbByteArrayMapper& self = *instance;
  const bool bestFit = aRequest.BestFit();
  const int32_t sourceLength = self.bamSourceLength;
  const int32_t targetLength = self.bamTargetLength;
  // Equal code pages still convert when a multi-byte target is shorter, because cutting raw bytes
  // could split a character. Code page 0 on either side rules conversion out.
  const bool convert = self.bamSourceCodepage != 0 && self.bamTargetCodepage != 0 &&
                       (self.bamSourceCodepage != self.bamTargetCodepage ||
                        (self.bamTargetMaxCharSize > 1 && targetLength < sourceLength));
  TzbMappingRoutine routine = nullptr;
  switch (target) {
    case zbtByteArray:
      if (bestFit || targetLength >= sourceLength) routine = Copy;
      break;
    case zbtGuid:
      // Only the source is measured here: 20 bytes are accepted even without best fit, and Copy
      // then stops at the target's length.
      if (bestFit || sourceLength >= 16) routine = Copy;
      break;
    case zbtWideString:
      if (targetLength < 2) break;
      // The strict comparison keeps one unit for the terminator, reckoning one unit per source
      // byte: a target of 20 bytes holds 10 units and takes sources of up to 9 bytes.
      if (bestFit)
        routine = ToWideString<false>;
      else if (sourceLength < targetLength / 2)
        routine = ToWideString<true>;
      break;
    default: {
      if (targetLength < 1) break;
      const bool isShort = target == zbtShortString;
      // Converted length is known only per value, so the checking variant is bound whatever the
      // field lengths are. The plain copy is decided here instead: a 10-byte source needs a target
      // of 11, one byte going to the length byte or terminator.
      if (convert)
        routine = isShort ? (bestFit ? ToAnsiStringConvert<true, false> : ToAnsiStringConvert<true, true>)
                          : (bestFit ? ToAnsiStringConvert<false, false> : ToAnsiStringConvert<false, true>);
      else if (bestFit || sourceLength < targetLength)
        routine = isShort ? ToAnsiString<true> : ToAnsiString<false>;
      break;
    }
  }
  // aMapper holds a bare pointer to the instance, so the returned owner must live as long as
  // aMapper is used.
  if (routine) aMapper = {routine, instance.get()};
  return instance;
}

uint32_t TzbByteArrayMapper::Copy(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbByteArrayMapper>(aData);
  const int32_t targetLength = self.bamTargetLength;
  // The shorter length wins: 6 bytes into a field of 10 write 6, and the remaining 4 are not
  // touched here.
  std::memcpy(aTarget, aSource, static_cast<size_t>(std::max(std::min(self.bamSourceLength, targetLength), 0)));
  return 0;
}

template <bool Short>
uint32_t TzbByteArrayMapper::ToAnsiString(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbByteArrayMapper>(aData);
  const int32_t n = std::max(std::min(self.bamSourceLength, self.bamTargetLength - 1), 0);
  std::memcpy(AnsiChars(Short, aTarget), aSource, static_cast<size_t>(n));
  EndAnsi(Short, aTarget, n);
  return 0;
}

template <bool Short, bool Check>
uint32_t TzbByteArrayMapper::ToAnsiStringConvert(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbByteArrayMapper>(aData);
  const char* routine = Short ? (Check ? "ToShortStringConvertCheck" : "ToShortStringConvert")
                              : (Check ? "ToNullStringConvertCheck" : "ToNullStringConvert");
  const std::string_view bytes = TextBytes(aSource, self.bamSourceLength);
  int32_t written = 0;
  if (!bytes.empty()) {
    const std::u16string text = Decode(self.bamSourceCodepage, bytes, routine);
    // The limit counts decoded units, not bytes, and holds for best fit too: 257 units raise
    // instead of being cut. errno is set first because the raising call is passed no reason.
    if (text.size() > kWorkUnits) {
      errno = ENOBUFS;
      RaiseConversion(kByteArrayMapper, routine, kDecodeCall);
    }
    // A short string's length byte cannot count beyond 255, so a target length of 300 gives room
    // for 255 bytes there but 299 in a null-terminated string.
    const int32_t room = std::min(self.bamTargetLength - 1, Short ? 255 : self.bamTargetLength - 1);
    const auto count = static_cast<int32_t>(text.size());
    char* out = AnsiChars(Short, aTarget);
    if (Check) {
      written = EncodeChecked(self.bamTargetCodepage, text.data(), count, out, room, kByteArrayMapper, routine);
      // A negative count means refusal; the target is ended as empty text first, so no partly
      // written text remains readable.
      if (written < 0) {
        EndAnsi(Short, aTarget, 0);
        return zbErr::InvalidFieldTransformation;
      }
    } else {
      written = EncodeFitting(self.bamTargetCodepage, self.bamTargetMaxCharSize, text.data(), count, count, out, room,
                              kByteArrayMapper, routine);
    }
  }
  EndAnsi(Short, aTarget, written);
  return 0;
}

template <bool Check>
uint32_t TzbByteArrayMapper::ToWideString(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbByteArrayMapper>(aData);
  const char* routine = Check ? "ToWideStringCheck" : "ToWideString";
  const int32_t capacity = self.bamTargetLength / 2 - 1;
  auto* out = static_cast<uint8_t*>(aTarget);
  const std::string_view all = SourceBytes(aSource, self.bamSourceLength);
  int32_t n = 0;
  // A leading zero byte means empty text: n stays 0 and just the terminator is written.
  if (!all.empty() && all[0] != 0) {
    std::u16string text = Decode(self.bamSourceCodepage, all, routine);
    if (static_cast<int32_t>(text.size()) > capacity) {
      if (Check) {
        Store<char16_t>(out, 0);
        return zbErr::InvalidFieldTransformation;
      }
      // Bytes after the first zero counted in the first decoding, so best fit decodes again
      // without them before it cuts anything.
      text = Decode(self.bamSourceCodepage, TextBytes(aSource, self.bamSourceLength), routine);
    }
    n = CutUnits(text.data(), static_cast<int32_t>(text.size()), std::min(static_cast<int32_t>(text.size()), capacity));
    std::memcpy(out, text.data(), 2 * static_cast<size_t>(n));
  }
  Store<char16_t>(out + 2 * n, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// TzbFmtBCDMapper

TzbFmtBCDMapper::TzbFmtBCDMapper(const TzbFieldMapperRequest& aRequest)
    : fbmSourceLength(aRequest.SourceField->Length()),
      fbmSourceUnits(aRequest.SourceField->Units()),
      fbmSourceDecPl(aRequest.SourceField->DecPl()),
      fbmTargetLength(aRequest.TargetField->Length()),
      fbmTargetUnits(aRequest.TargetField->Units()),
      fbmTargetDecPl(aRequest.TargetField->DecPl()) {}

std::unique_ptr<TzbBaseFieldMapper> TzbFmtBCDMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                     TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != zbtFmtBCD || aRequest.TargetField->FieldType() != zbtFmtBCD)
    return nullptr;
  auto instance = std::make_unique<TzbFmtBCDMapper>(aRequest);
  const TzbFmtBCDMapper& self = *instance;
  // Lengths beyond the working record are no stored value.
  const auto limit = static_cast<int32_t>(sizeof(TzbBcd));
  // Normalize copies these lengths into and out of TzbBcd locals, so a longer field would overrun
  // them.
  if (self.fbmSourceLength <= 0 || self.fbmSourceLength > limit || self.fbmTargetLength <= 0 ||
      self.fbmTargetLength > limit)
    return nullptr;
  const bool same = self.fbmSourceLength == self.fbmTargetLength && self.fbmSourceUnits == self.fbmTargetUnits &&
                    self.fbmSourceDecPl == self.fbmTargetDecPl;
  const TzbMappingRoutine routine = same ? Copy : aRequest.BestFit() ? Normalize<false> : Normalize<true>;
  aMapper = {routine, instance.get()};
  return instance;
}

// Bound only when both fields have the same length, which is why the target's length also bounds
// the read from the source.
uint32_t TzbFmtBCDMapper::Copy(const void* aData, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, static_cast<size_t>(Self<TzbFmtBCDMapper>(aData).fbmTargetLength));
  return 0;
}

template <bool Check>
uint32_t TzbFmtBCDMapper::Normalize(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbFmtBCDMapper>(aData);
  // Starts zeroed because a source field shorter than the record fills only its leading bytes.
  TzbBcd source{};
  std::memcpy(&source, aSource, static_cast<size_t>(self.fbmSourceLength));
  TzbBcd target;
  const TzbBcdLosses losses = zbNormalizeBcd(source, target, self.fbmTargetUnits, self.fbmTargetDecPl);
  // Tested before the copy, so a refused value leaves aTarget unchanged. With 2 decimal places
  // 12.349 is refused here, while best fit stores 12.34.
  if (Check && losses != 0) return zbErr::InvalidFieldTransformation;
  std::memcpy(aTarget, &target, static_cast<size_t>(self.fbmTargetLength));
  return 0;
}

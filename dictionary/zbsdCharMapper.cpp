/*
 * Maps one stored character, narrow or wide, to a number, a boolean, raw bytes or text. Each
 * TryCreateMapper clears aMapper, turns away other source types and then splits by target: text
 * targets get an instance with the target length and code pages, the rest go through
 * NumericMapper, whose routines ignore aData. Best fit or checking is a template argument fixed at
 * binding, so no routine asks for the mode per value. Checking answers an unsuitable character
 * with an error code or raises a failed conversion; best fit mostly stores a substitute such as 0
 * or empty text.
 */
#include "dictionary/zbsdCharMapper.h"

#include "dictionary/zbsdFieldMapperInternal.h"
#include "platform/zbDateTime.h"
#include "platform/zbExtended.h"

using namespace zbFieldMapperDetail;

namespace {

constexpr const char* kCharMapper = "TzbCharMapper";
constexpr const char* kWideCharMapper = "TzbWideCharMapper";

// The stored character as a code unit: a zbtChar byte in any code page the
// fields use holds the ASCII digits at their ASCII places.
template <class C>
char16_t UnitOf(const void* aSource) noexcept {
  // Loading as uint8_t prevents sign extension: with a signed char the byte 0xE9 would become the
  // unit 0xFFE9 instead of 0x00E9.
  if constexpr (sizeof(C) == 1) return static_cast<char16_t>(Load<uint8_t>(aSource));
  return Load<char16_t>(aSource);
}

// 0 to 9, or -1 when the character is no ASCII digit.
template <class C>
int DigitOf(const void* aSource) noexcept {
  const char16_t c = UnitOf<C>(aSource);
  // The digits are consecutive, so '7' (0x37) minus '0' (0x30) gives 7. Digits of other scripts
  // fall outside the range and give -1.
  return c >= u'0' && c <= u'9' ? c - u'0' : -1;
}

// Also serves float and double, which hold 0 to 9 exactly. The check comes before the store, so a
// refused character leaves the target unchanged; best fit stores 0 for anything that is no digit.
template <class C, class T, bool Check>
uint32_t ToInteger(const void*, const void* aSource, void* aTarget) {
  const int v = DigitOf<C>(aSource);
  if (Check && v < 0) return zbErr::InvalidFieldTransformation;
  Store<T>(aTarget, static_cast<T>(v < 0 ? 0 : v));
  return 0;
}

template <class C, bool Check>
uint32_t ToExtended(const void*, const void* aSource, void* aTarget) {
  const int v = DigitOf<C>(aSource);
  if (Check && v < 0) return zbErr::InvalidFieldTransformation;
  uint8_t bytes[zbExtendedSize];
  // The value is built in a local buffer and copied bytewise, so aTarget needs no particular
  // alignment.
  zbDoubleToExtended(v < 0 ? 0.0 : v, bytes);
  std::memcpy(aTarget, bytes, sizeof bytes);
  return 0;
}

template <class C, bool Check>
uint32_t ToScaled(const void*, const void* aSource, void* aTarget) {
  const int v = DigitOf<C>(aSource);
  if (Check && v < 0) return zbErr::InvalidFieldTransformation;
  // The target is a 64-bit integer counting fractions of a unit, so '7' is stored as 7 *
  // kzbCurrencyScale and a non-digit under best fit as 0.
  Store<int64_t>(aTarget, (v < 0 ? 0 : v) * kzbCurrencyScale);
  return 0;
}

template <class C>
uint32_t ToByteArray(const void*, const void* aSource, void* aTarget) {
  // The character is copied raw, one byte for char and two for char16_t, with no code page
  // involved. NumericMapper has already turned away arrays too narrow for it; further bytes of a
  // wider array are not written.
  std::memcpy(aTarget, aSource, sizeof(C));
  return 0;
}

template <bool Check>
uint32_t CharToBoolean(const void*, const void* aSource, void* aTarget) {
  const char c = Load<char>(aSource);
  // Only capitals are recognised. With best fit everything except 0, F and N is true, so 'f' and a
  // zero byte give true, whereas the check refuses both.
  const bool isFalse = c == '0' || c == 'F' || c == 'N';
  if (Check && !isFalse && c != '1' && c != 'T' && c != 'Y') return zbErr::InvalidFieldTransformation;
  Store<uint8_t>(aTarget, isFalse ? 0 : kTrue);
  return 0;
}

template <bool Check>
uint32_t WideCharToBoolean(const void*, const void* aSource, void* aTarget) {
  // Works on digits alone, unlike the narrow variant: 'T' yields -1, which best fit stores as
  // false and the check refuses. '7' is true with best fit and refused by the check.
  const int v = DigitOf<char16_t>(aSource);
  if (Check && v != 0 && v != 1) return zbErr::InvalidFieldTransformation;
  Store<uint8_t>(aTarget, v > 0 ? kTrue : 0);
  return 0;
}

// Turns the run-time target type into a template instantiation. A type not listed gives nullptr,
// which NumericMapper passes on as an unserved pair.
template <class C, bool Check>
TzbMappingRoutine NumericRoutine(TzbFieldType aTarget) {
  switch (aTarget) {
    case zbtByte:
      return ToInteger<C, uint8_t, Check>;
    case zbtInt8:
      return ToInteger<C, int8_t, Check>;
    case zbtWord16:
      return ToInteger<C, uint16_t, Check>;
    case zbtInt16:
      return ToInteger<C, int16_t, Check>;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return ToInteger<C, uint32_t, Check>;
    case zbtInt32:
      return ToInteger<C, int32_t, Check>;
    case zbtInt64:
      return ToInteger<C, int64_t, Check>;
    case zbtSingle:
      return ToInteger<C, float, Check>;
    case zbtDouble:
      return ToInteger<C, double, Check>;
    case zbtExtended:
      return ToExtended<C, Check>;
    case zbtCurrency:
    case zbtBCD:
      return ToScaled<C, Check>;
    case zbtByteArray:
      return ToByteArray<C>;
    case zbtBoolean:
      if constexpr (sizeof(C) == 1) return CharToBoolean<Check>;
      return WideCharToBoolean<Check>;
    default:
      return nullptr;
  }
}

// The bytes a text target needs for the longest value a routine writes.
int32_t TextRoom(TzbFieldType aTarget) {
  // A one-character short string takes its length byte plus the character, a null-terminated one
  // the character plus its terminator. A wide character is one 2-byte unit, and a wide string adds
  // a 2-byte terminator to make 4.
  switch (aTarget) {
    case zbtShortString:
    case zbtNullString:
    case zbtWideChar:
      return 2;
    case zbtWideString:
      return 4;
    default:
      return 1;
  }
}

template <class C>
std::unique_ptr<TzbBaseFieldMapper> NumericMapper(const TzbFieldMapperRequest& aRequest, TzbMappingMethod& aMapper) {
  const TzbFieldType target = aRequest.TargetField->FieldType();
  // A narrower byte array would be written past its end.
  if (target == zbtByteArray && aRequest.TargetField->Units() < static_cast<int32_t>(sizeof(C))) return nullptr;
  const TzbMappingRoutine routine =
      aRequest.BestFit() ? NumericRoutine<C, false>(target) : NumericRoutine<C, true>(target);
  // These routines never read aData, so the class is bound without field data. On nullptr aMapper
  // stays empty, as TryCreateMapper cleared it beforehand.
  return routine ? BindClass(aMapper, routine) : nullptr;
}

bool IsTextTarget(TzbFieldType aType) {
  return aType == zbtChar || aType == zbtWideChar || aType == zbtShortString || aType == zbtNullString ||
         aType == zbtWideString;
}

uint32_t CopyChar(const void*, const void* aSource, void* aTarget) {
  Store<char>(aTarget, Load<char>(aSource));
  return 0;
}

uint32_t CharToShortString(const void*, const void* aSource, void* aTarget) {
  // The leading 1 is the length byte: 'A' is stored as the bytes 1, 0x41.
  const char text[2] = {1, Load<char>(aSource)};
  std::memcpy(aTarget, text, 2);
  return 0;
}

uint32_t CharToNullString(const void*, const void* aSource, void* aTarget) {
  // A zero character puts the terminator first and so reads back as empty text.
  const char text[2] = {Load<char>(aSource), 0};
  std::memcpy(aTarget, text, 2);
  return 0;
}

uint32_t CopyWideChar(const void*, const void* aSource, void* aTarget) {
  Store<char16_t>(aTarget, Load<char16_t>(aSource));
  return 0;
}

uint32_t WideCharToWideString(const void*, const void* aSource, void* aTarget) {
  const char16_t text[2] = {Load<char16_t>(aSource), 0};
  std::memcpy(aTarget, text, sizeof text);
  return 0;
}

// One byte of aCodePage as one code unit; false when it does not decode to
// exactly one.
bool DecodeChar(uint16_t aCodePage, char aByte, char16_t& aUnit) {
  // Room for two units lets a byte that decodes to a pair be told from one that gives a single
  // unit. On false aUnit is not set, so callers must test the result before reading it.
  char16_t units[2];
  if (zbMultiByteToWideChar(aCodePage, &aByte, 1, units, 2) != 1) return false;
  aUnit = units[0];
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbCharMapper

TzbCharMapper::TzbCharMapper(const TzbFieldMapperRequest& aRequest)
    : ccTargetLength(aRequest.TargetField->Length()),
      ccSourceCodepage(CodePageOf(aRequest.SourceField)),
      ccTargetCodepage(CodePageOf(aRequest.TargetField)) {}

std::unique_ptr<TzbBaseFieldMapper> TzbCharMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                   TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != zbtChar) return nullptr;
  const TzbFieldType target = aRequest.TargetField->FieldType();
  if (!IsTextTarget(target)) return NumericMapper<char>(aRequest, aMapper);
  // The copying routines write a fixed number of bytes without looking at the target length, so
  // this test is what keeps them inside the field.
  if (aRequest.TargetField->Length() < TextRoom(target)) return nullptr;
  auto instance = std::make_unique<TzbCharMapper>(aRequest);
  // Affects only the narrow targets; wide ones always decode. Code page 0 on either side, or equal
  // code pages, means the byte is copied as it is.
  const bool convert = instance->ccSourceCodepage != 0 && instance->ccTargetCodepage != 0 &&
                       instance->ccSourceCodepage != instance->ccTargetCodepage;
  const bool check = !aRequest.BestFit();
  TzbMappingRoutine routine = nullptr;
  switch (target) {
    case zbtChar:
      routine = !convert ? CopyChar : check ? ToCharConvert<true> : ToCharConvert<false>;
      break;
    case zbtShortString:
      routine = !convert ? CharToShortString : check ? ToAnsiStringConvert<true, true> : ToAnsiStringConvert<true, false>;
      break;
    case zbtNullString:
      routine = !convert ? CharToNullString : check ? ToAnsiStringConvert<false, true> : ToAnsiStringConvert<false, false>;
      break;
    case zbtWideChar:
      routine = check ? ToWideConvert<false, true> : ToWideConvert<false, false>;
      break;
    default:  // zbtWideString
      routine = check ? ToWideConvert<true, true> : ToWideConvert<true, false>;
      break;
  }
  return BindInstance(aMapper, std::move(instance), routine);
}

template <bool Check>
uint32_t TzbCharMapper::ToCharConvert(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbCharMapper>(aData);
  const char c = Load<char>(aSource);
  if (c == 0) {
    Store<char>(aTarget, 0);
    return 0;
  }
  char16_t unit;
  if (!DecodeChar(self.ccSourceCodepage, c, unit)) return zbErr::InvalidFieldTransformation;
  char out[1];
  bool usedDefault = false;
  // Exactly one byte must result in both modes, as the target holds no more. The modes differ only
  // over the code page's default character: best fit stores it, the check refuses it.
  if (zbWideCharToMultiByteEx(self.ccTargetCodepage, &unit, 1, out, 1, &usedDefault) != 1 || (Check && usedDefault))
    return zbErr::InvalidFieldTransformation;
  Store<char>(aTarget, out[0]);
  return 0;
}

template <bool Short, bool Check>
uint32_t TzbCharMapper::ToAnsiStringConvert(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbCharMapper>(aData);
  const char c = Load<char>(aSource);
  // Zero means no character, so it becomes empty text and never reaches the converter.
  if (c == 0) {
    EndAnsi(Short, aTarget, 0);
    return 0;
  }
  // Only the checking variant raises, so the names need no form for best fit.
  const char* routine = Short ? "ToShortStringConvertCheck" : "ToNullStringConvertCheck";
  char16_t unit;
  if (!DecodeChar(self.ccSourceCodepage, c, unit)) {
    if (Check) RaiseConversion(kCharMapper, routine, kDecodeCall);
    EndAnsi(Short, aTarget, 0);
    return 0;
  }
  // One byte goes to the length byte or terminator. 'é' takes two bytes in UTF-8, so it needs a
  // target length of at least 3.
  const int32_t room = self.ccTargetLength - 1;
  char* out = AnsiChars(Short, aTarget);
  bool usedDefault = false;
  const int32_t written = room > 0 ? zbWideCharToMultiByteEx(self.ccTargetCodepage, &unit, 1, out, room, &usedDefault) : 0;
  if (Check) {
    if (written == 0) {
      // Without room no encoding call was made and errno could hold an older error, so it is set
      // before raising.
      if (room <= 0) errno = ENOBUFS;
      RaiseConversion(kCharMapper, routine, kEncodeCall);
    }
    if (usedDefault) return zbErr::InvalidFieldTransformation;
  }
  EndAnsi(Short, aTarget, written);
  return 0;
}

template <bool Wide, bool Check>
uint32_t TzbCharMapper::ToWideConvert(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbCharMapper>(aData);
  const char c = Load<char>(aSource);
  auto* out = static_cast<uint8_t*>(aTarget);
  // One zero unit serves both targets: it is the zero wide character and also the terminator of an
  // empty wide string.
  if (c == 0) {
    Store<char16_t>(out, 0);
    return 0;
  }
  char16_t unit;
  if (!DecodeChar(self.ccSourceCodepage, c, unit)) {
    if (Check) RaiseConversion(kCharMapper, Wide ? "ToWideStringConvertCheck" : "ToWideCharConvertCheck", kDecodeCall);
    return 0;  // best fit leaves the target as it was
  }
  Store<char16_t>(out, unit);
  // TextRoom demanded 4 bytes for a wide string, which leaves room for this second unit.
  if (Wide) Store<char16_t>(out + 2, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// TzbWideCharMapper

TzbWideCharMapper::TzbWideCharMapper(const TzbFieldMapperRequest& aRequest)
    : wccTargetLength(aRequest.TargetField->Length()),
      wccSourceCodepage(CodePageOf(aRequest.SourceField)),
      wccTargetCodepage(CodePageOf(aRequest.TargetField)) {}

std::unique_ptr<TzbBaseFieldMapper> TzbWideCharMapper::TryCreateMapper(const TzbFieldMapperRequest& aRequest,
                                                                       TzbMappingMethod& aMapper) {
  aMapper = {};
  if (aRequest.SourceField->FieldType() != zbtWideChar) return nullptr;
  const TzbFieldType target = aRequest.TargetField->FieldType();
  if (!IsTextTarget(target)) return NumericMapper<char16_t>(aRequest, aMapper);
  // The empty text needs its length byte or terminator at least.
  const int32_t room = target == zbtShortString || target == zbtNullString ? 1 : TextRoom(target);
  // A target of length 1 is accepted for the narrow strings, although it can hold only empty text.
  // Whether a character fits depends on its encoded size and is settled per value.
  if (aRequest.TargetField->Length() < room) return nullptr;
  const bool check = !aRequest.BestFit();
  TzbMappingRoutine routine = nullptr;
  switch (target) {
    case zbtChar:
      routine = check ? ToChar<true> : ToChar<false>;
      break;
    case zbtWideChar:
      routine = CopyWideChar;
      break;
    case zbtWideString:
      routine = WideCharToWideString;
      break;
    case zbtShortString:
      routine = check ? ToAnsiString<true, true> : ToAnsiString<true, false>;
      break;
    default:  // zbtNullString
      routine = check ? ToAnsiString<false, true> : ToAnsiString<false, false>;
      break;
  }
  return BindInstance(aMapper, std::make_unique<TzbWideCharMapper>(aRequest), routine);
}

template <bool Check>
uint32_t TzbWideCharMapper::ToChar(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbWideCharMapper>(aData);
  const char16_t w = Load<char16_t>(aSource);
  char out[1] = {0};
  if (w != 0) {
    // Passed to the converter to learn whether a default character was substituted, since that
    // still counts as one byte written and would otherwise look like success.
    bool usedDefault = false;
    // A character of two bytes, or none the code page holds, does not fit.
    if (zbWideCharToMultiByteEx(self.wccTargetCodepage, &w, 1, out, 1, &usedDefault) != 1) {
      if (Check) return zbErr::InvalidFieldTransformation;
      // Cleared again because the failed call may have written to the buffer; best fit then stores
      // a zero character.
      out[0] = 0;
    } else if (Check && usedDefault) {
      return zbErr::InvalidFieldTransformation;
    }
  }
  Store<char>(aTarget, out[0]);
  return 0;
}

template <bool Short, bool Check>
uint32_t TzbWideCharMapper::ToAnsiString(const void* aData, const void* aSource, void* aTarget) {
  const auto& self = Self<TzbWideCharMapper>(aData);
  const char16_t w = Load<char16_t>(aSource);
  if (w == 0) {
    EndAnsi(Short, aTarget, 0);
    return 0;
  }
  const int32_t room = self.wccTargetLength - 1;
  char* out = AnsiChars(Short, aTarget);
  if (Check) {
    const char* routine = Short ? "ToShortStringConvertCheck" : "ToNullStringConvertCheck";
    // Written aside, so that a refusal leaves the target as it was.
    char work[8];
    // Bounded by both the field and the work buffer: a target length of 3 allows 2 bytes, and one
    // of 20 allows 8 rather than 19.
    const int32_t written = EncodeChecked(self.wccTargetCodepage, &w, 1, work, std::min<int32_t>(room, sizeof work),
                                          kWideCharMapper, routine);
    if (written < 0) return zbErr::InvalidFieldTransformation;
    std::memcpy(out, work, static_cast<size_t>(written));
    EndAnsi(Short, aTarget, written);
    return 0;
  }
  // Best fit encodes straight into the target. With no room, or when nothing could be encoded,
  // written is 0 and the result is empty text.
  const int32_t written = room > 0 ? zbWideCharToMultiByte(self.wccTargetCodepage, &w, 1, out, room) : 0;
  EndAnsi(Short, aTarget, written);
  return 0;
}

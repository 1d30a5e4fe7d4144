#pragma once
// What the mapper units share: loads and stores of stored values, the
// descriptor reads every TryCreateMapper makes, and method binding.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "dictionary/zbsdFieldMapper.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "foundation/zbllException.h"
#include "platform/zbCodePage.h"

static_assert(std::endian::native == std::endian::little,
              "stored values are little-endian and copied as they are");

namespace zbFieldMapperDetail {

template <class T>
T Load(const void* aBytes) noexcept {
  T value;
  std::memcpy(&value, aBytes, sizeof value);
  return value;
}

template <class T>
void Store(void* aBytes, T aValue) noexcept {
  std::memcpy(aBytes, &aValue, sizeof aValue);
}

// aValue brought into T's range: below it gives T's minimum, above it T's maximum.
template <class T, class S>
T ClampTo(S aValue) noexcept {
  if (std::cmp_less(aValue, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(aValue, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(aValue);
}

inline constexpr uint8_t kTrue = 0xFF;

// The code page of a field's 8-bit text: the StorageCodepage of its
// UsedLocaleDescriptor, 0 when the field has none.
inline uint16_t CodePageOf(TzbFieldDescriptor* aField) { return aField->ldiOuterGetUsedStorageCodePage(); }

// The number and date conventions of a field's locale, or of the system
// default locale for a field without one; the caller keeps a copy.
inline const TzbFormatSettings& FormatSettingsOf(TzbFieldDescriptor* aField) {
  TzbLocaleDescriptor* locale = aField->ldiOuterGetUsedLocaleDescriptor();
  return zbGetFormatSettings(locale ? locale->Locale() : zbGetSystemDefaultLocale());
}

// Variable-length source, fixed-length target: trailing blanks go.
inline bool TrimFor(const TzbFieldMapperRequest& aRequest) {
  return aRequest.SourceField->DecPl() == 0 && aRequest.TargetField->DecPl() > 0;
}

// Binds aCode to the class (no state).
inline std::unique_ptr<TzbBaseFieldMapper> BindClass(TzbMappingMethod& aMapper, TzbMappingRoutine aCode) {
  aMapper = {aCode, nullptr};
  return nullptr;
}

// Binds aCode to aMapper's new instance, which it hands to the caller.
template <class T>
std::unique_ptr<TzbBaseFieldMapper> BindInstance(TzbMappingMethod& aMapper, std::unique_ptr<T> aInstance,
                                                 TzbMappingRoutine aCode) {
  aMapper = {aCode, aInstance.get()};
  return aInstance;
}

template <class T>
const T& Self(const void* aData) noexcept {
  return *static_cast<const T*>(aData);
}

// ---------------------------------------------------------------------------
// Text

// The stored text of an 8-bit value within aLength stored bytes: a length
// byte beyond them, or a missing terminator, is cut to them.
inline std::string_view AnsiText(bool aShort, const void* aValue, int32_t aLength) noexcept {
  const auto* p = static_cast<const char*>(aValue);
  if (aShort) return {p + 1, static_cast<size_t>(std::clamp<int32_t>(static_cast<uint8_t>(p[0]), 0, aLength - 1))};
  const void* zero = std::memchr(p, 0, static_cast<size_t>(std::max(aLength, 0)));
  return {p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : static_cast<size_t>(std::max(aLength, 0))};
}

// Writes the length byte or the terminator for n bytes already in place at
// AnsiChars(aShort, aTarget).
inline char* AnsiChars(bool aShort, void* aTarget) noexcept { return static_cast<char*>(aTarget) + (aShort ? 1 : 0); }
inline void EndAnsi(bool aShort, void* aTarget, int32_t aCount) noexcept {
  auto* p = static_cast<char*>(aTarget);
  if (aShort)
    p[0] = static_cast<char>(aCount);
  else
    p[aCount] = 0;
}

// The units of a UTF-16 value before its 0 unit, at most aMaxUnits (-1: no
// bound).
inline int32_t WideUnits(const void* aValue, int32_t aMaxUnits) noexcept {
  const auto* p = static_cast<const uint8_t*>(aValue);
  int32_t n = 0;
  while ((aMaxUnits < 0 || n < aMaxUnits) && Load<char16_t>(p + 2 * n) != 0) ++n;
  return n;
}

inline bool IsHighSurrogate(char16_t aUnit) noexcept { return aUnit >= 0xD800 && aUnit <= 0xDBFF; }

// A cut of aText to aCount units that keeps a surrogate pair whole.
inline int32_t CutUnits(const char16_t* aText, int32_t aLength, int32_t aCount) noexcept {
  if (aCount <= 0) return 0;
  if (aCount < aLength && IsHighSurrogate(aText[aCount - 1])) --aCount;
  return aCount;
}

inline int32_t TrimBytes(const char* aText, int32_t aCount) noexcept {
  while (aCount > 0 && aText[aCount - 1] == ' ') --aCount;
  return aCount;
}

inline int32_t TrimUnits(const char16_t* aText, int32_t aCount) noexcept {
  while (aCount > 0 && aText[aCount - 1] == u' ') --aCount;
  return aCount;
}

// Raises 11047 for the failed conversion call, with the action
// "<class>.<routine>/<call>"; errno survives building the text.
[[noreturn]] inline void RaiseConversion(const char* aClass, const char* aRoutine, const char* aCall) {
  const int error = errno;
  std::string action = std::string(aClass) + "." + aRoutine + "/" + aCall;
  errno = error;
  zbRaiseLastOSError(action, 0);
}

inline constexpr const char* kDecodeCall = "MultiByteToWideChar";
inline constexpr const char* kEncodeCall = "WideCharToMultiByte";

// The most bytes one character takes in aCodePage (0 = ANSI); a code page
// the layer does not know raises the operating-system error.
inline int32_t MaxCharSizeOf(uint16_t aCodePage, const char* aClass) {
  const int32_t size = zbCodePageMaxCharSize(aCodePage);
  if (size <= 0) RaiseConversion(aClass, "Create", "GetCPInfo");
  return size;
}

// The best-fit encoding of aText's first aCount units (aCount within the
// text) into aRoom bytes: whole units go while they fit, never half a
// character or half a surrogate pair; the bytes written (0: empty).
inline int32_t EncodeFitting(uint16_t aCodePage, int32_t aMaxCharSize, const char16_t* aText, int32_t aLength,
                             int32_t aCount, char* aOut, int32_t aRoom, const char* aClass, const char* aRoutine) {
  aCount = CutUnits(aText, aLength, std::min(aCount, aRoom));
  while (aCount > 0) {
    const int32_t written = zbWideCharToMultiByte(aCodePage, aText, aCount, aOut, aRoom);
    if (written > 0) return written;
    if (errno != ENOBUFS) RaiseConversion(aClass, aRoutine, kEncodeCall);
    // Each unit gives at most aMaxCharSize bytes: drop at least one, and no
    // more than the excess proves must go.
    const int32_t needed = zbWideCharToMultiByte(aCodePage, aText, aCount, nullptr, 0);
    const int32_t drop = needed > aRoom ? std::max(1, (needed - aRoom) / std::max(aMaxCharSize, 1)) : 1;
    aCount = CutUnits(aText, aLength, aCount - drop);
  }
  return 0;
}

// The checking encoding of all aCount units into aRoom bytes: the bytes
// written, or -1 when they do not fit or the code page lacks a character.
inline int32_t EncodeChecked(uint16_t aCodePage, const char16_t* aText, int32_t aCount, char* aOut, int32_t aRoom,
                             const char* aClass, const char* aRoutine) {
  if (aCount == 0) return 0;
  if (aRoom <= 0) return -1;  // a room of 0 would only measure
  bool usedDefault = false;
  const int32_t written = zbWideCharToMultiByteEx(aCodePage, aText, aCount, aOut, aRoom, &usedDefault);
  if (written == 0) {
    if (errno == ENOBUFS) return -1;
    RaiseConversion(aClass, aRoutine, kEncodeCall);
  }
  return usedDefault ? -1 : written;
}

// ---------------------------------------------------------------------------
// Text made by a routine (a number or a date as text) into a text target

// What a routine needs of a text target, copied once at selection.
struct TzbTextTarget {
  TzbFieldType Type = zbtNullString;
  int32_t Length = 0;  // fdLength, in bytes
  uint16_t CodePage = 0;
  int32_t MaxCharSize = 1;

  static TzbTextTarget Of(TzbFieldDescriptor* aField, const char* aClass) {
    TzbTextTarget t;
    t.Type = aField->FieldType();
    t.Length = aField->Length();
    if (t.Type != zbtWideString) {
      t.CodePage = CodePageOf(aField);
      t.MaxCharSize = MaxCharSizeOf(t.CodePage, aClass);
    }
    return t;
  }
  // The characters the target holds.
  int32_t Capacity() const noexcept { return Type == zbtWideString ? Length / 2 - 1 : Length - 1; }
  // The bytes a text of aUnits characters must stay below to fit for sure.
  int32_t Room() const noexcept { return Type == zbtWideString ? Length / 2 : Length; }
};

// Writes aText into the target: best fit keeps the leading characters that
// fit; the check returns 10002 for a text longer than the capacity (or one
// the code page cannot hold) and writes nothing.
inline uint32_t WriteText(const TzbTextTarget& aTarget, std::u16string_view aText, bool aCheck, void* aOut,
                          const char* aClass, const char* aRoutine) {
  const int32_t capacity = std::max(aTarget.Capacity(), 0);
  const auto length = static_cast<int32_t>(aText.size());
  if (aCheck && length > capacity) return zbErr::InvalidFieldTransformation;
  if (aTarget.Type == zbtWideString) {
    const int32_t n = CutUnits(aText.data(), length, std::min(length, capacity));
    auto* out = static_cast<uint8_t*>(aOut);
    std::memcpy(out, aText.data(), 2 * static_cast<size_t>(n));
    Store<char16_t>(out + 2 * n, 0);
    return 0;
  }
  const bool isShort = aTarget.Type == zbtShortString;
  char* chars = AnsiChars(isShort, aOut);
  int32_t written;
  if (aCheck) {
    char work[256];
    written = EncodeChecked(aTarget.CodePage, aText.data(), length, work, std::min(capacity, 255), aClass, aRoutine);
    if (written < 0) return zbErr::InvalidFieldTransformation;
    std::memcpy(chars, work, static_cast<size_t>(written));
  } else {
    written = EncodeFitting(aTarget.CodePage, aTarget.MaxCharSize, aText.data(), length, length, chars,
                            std::min(capacity, 255), aClass, aRoutine);
  }
  EndAnsi(isShort, aOut, written);
  return 0;
}

}  // namespace zbFieldMapperDetail

#include "platform/zbCodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <mutex>

namespace {

constexpr TzbCodePageEntry kCodePages[] = {
    {437, "437   (OEM - United States)", "ibm-437"},
    {850, "850   (OEM - Multilingual Latin I)", "ibm-850"},
    {852, "852   (OEM - Latin II)", "ibm-852"},
    {866, "866   (OEM - Russian)", "ibm-866"},
    {874, "874   (ANSI/OEM - Thai)", "windows-874"},
    {932, "932   (ANSI/OEM - Japanese Shift-JIS)", "windows-932"},
    {936, "936   (ANSI/OEM - Simplified Chinese GBK)", "windows-936"},
    {949, "949   (ANSI/OEM - Korean)", "windows-949"},
    {950, "950   (ANSI/OEM - Traditional Chinese Big5)", "windows-950"},
    {1200, "1200  (Unicode UTF-16, little endian)", "UTF-16LE"},
    {1201, "1201  (Unicode UTF-16, big endian)", "UTF-16BE"},
    {1250, "1250  (ANSI - Central Europe)", "windows-1250"},
    {1251, "1251  (ANSI - Cyrillic)", "windows-1251"},
    {1252, "1252  (ANSI - Latin I)", "windows-1252"},
    {1253, "1253  (ANSI - Greek)", "windows-1253"},
    {1254, "1254  (ANSI - Turkish)", "windows-1254"},
    {1255, "1255  (ANSI - Hebrew)", "windows-1255"},
    {1256, "1256  (ANSI - Arabic)", "windows-1256"},
    {1257, "1257  (ANSI - Baltic)", "windows-1257"},
    {1258, "1258  (ANSI/OEM - Viet Nam)", "windows-1258"},
    {20127, "20127 (US-ASCII)", "US-ASCII"},
    {28591, "28591 (ISO 8859-1 Latin I)", "ISO-8859-1"},
    {28592, "28592 (ISO 8859-2 Central Europe)", "ISO-8859-2"},
    {28593, "28593 (ISO 8859-3 Latin 3)", "ISO-8859-3"},
    {28594, "28594 (ISO 8859-4 Baltic)", "ISO-8859-4"},
    {28595, "28595 (ISO 8859-5 Cyrillic)", "ISO-8859-5"},
    {28596, "28596 (ISO 8859-6 Arabic)", "ISO-8859-6"},
    {28597, "28597 (ISO 8859-7 Greek)", "ISO-8859-7"},
    {28598, "28598 (ISO 8859-8 Hebrew: Visual Ordering)", "ISO-8859-8"},
    {28599, "28599 (ISO 8859-9 Latin 5)", "ISO-8859-9"},
    {28603, "28603 (ISO 8859-13 Estonian)", "ISO-8859-13"},
    {28605, "28605 (ISO 8859-15 Latin 9)", "ISO-8859-15"},
    {65000, "65000 (UTF-7)", "UTF-7"},
    {65001, "65001 (UTF-8)", "UTF-8"},
};
constexpr size_t kCodePageCount = std::size(kCodePages);

constexpr bool IsAscending() {
  for (size_t i = 1; i < kCodePageCount; ++i)
    if (kCodePages[i - 1].CodePage >= kCodePages[i].CodePage) return false;
  return true;
}
static_assert(IsAscending(), "the lookups search the table by number");

constexpr uint16_t kInitialAnsiCodePage = 1252;
std::atomic<uint16_t> gAnsiCodePage{kInitialAnsiCodePage};

// Output above this many bytes or code units is measured before it is
// converted, so that a large text does not leave a large unused reserve.
constexpr int32_t kOnePassLimit = 1 << 16;

int32_t Fail(int aErrno) noexcept {
  errno = aErrno;
  return 0;
}

int IndexOf(uint16_t aCodePage) noexcept {
  const auto* end = std::end(kCodePages);
  const auto* it = std::lower_bound(
      std::begin(kCodePages), end, aCodePage,
      [](const TzbCodePageEntry& aEntry, uint16_t aValue) { return aEntry.CodePage < aValue; });
  return it != end && it->CodePage == aCodePage ? static_cast<int>(it - std::begin(kCodePages))
                                                : -1;
}

int ResolvedIndexOf(uint16_t aCodePage) noexcept {
  return IndexOf(aCodePage == zbCP_ACP ? zbGetAnsiCodePage() : aCodePage);
}

// ICU's table behind the name windows-932 is another vendor's: it rotates
// the controls 1A, 1C and 7F (1A decodes to U+001C, 1C to U+007F, 7F to
// U+001A) and leaves five single bytes undefined that the system's code page
// maps. The layer puts the system's mappings around the ICU table, both ways.
struct TzbByteMapping {
  uint8_t Byte;
  char16_t Unit;
};
struct TzbTableRepair {
  std::span<const TzbByteMapping> Undefined;  // bytes ICU leaves undefined
  bool RotatedControls;
};
constexpr TzbByteMapping kWindows932Undefined[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
constexpr TzbTableRepair kWindows932Repair{kWindows932Undefined, true};

const TzbTableRepair* RepairOf(int aIndex) noexcept {
  return kCodePages[aIndex].CodePage == 932 ? &kWindows932Repair : nullptr;
}

bool RotatesControls(int aIndex) noexcept {
  const TzbTableRepair* repair = RepairOf(aIndex);
  return repair && repair->RotatedControls;
}

// Only single bytes decode to these controls and only these controls encode
// to these bytes (trail bytes start at 40 and skip 7F), so the rotation is
// undone on the output alone.
void UnrotateControls(char16_t* aText, int32_t aLength) noexcept {
  for (int32_t i = 0; i < aLength; ++i) {
    switch (aText[i]) {
      case 0x1C: aText[i] = 0x1A; break;
      case 0x7F: aText[i] = 0x1C; break;
      case 0x1A: aText[i] = 0x7F; break;
      default: break;
    }
  }
}

void UnrotateControls(char* aBytes, int32_t aLength) noexcept {
  for (int32_t i = 0; i < aLength; ++i) {
    switch (static_cast<uint8_t>(aBytes[i])) {
      case 0x7F: aBytes[i] = 0x1A; break;
      case 0x1A: aBytes[i] = 0x1C; break;
      case 0x1C: aBytes[i] = 0x7F; break;
      default: break;
    }
  }
}

// ICU substitutes U+001A for some undecodable bytes and U+FFFD for others;
// the system gives U+FFFD for all of them.
void ToUnicodeReplacement(const void* aRepair, UConverterToUnicodeArgs* aArgs, const char* aBytes,
                          int32_t aLength, UConverterCallbackReason aReason, UErrorCode* aStatus) {
  if (aReason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  UChar unit = 0xFFFD;
  if (const auto* repair = static_cast<const TzbTableRepair*>(aRepair); repair && aLength == 1) {
    for (const TzbByteMapping& m : repair->Undefined)
      if (m.Byte == static_cast<uint8_t>(aBytes[0])) unit = m.Unit;
  }
  *aStatus = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(aArgs, &unit, 1, 0, aStatus);
}

// Every character a page cannot hold becomes its default character, one for
// each. ICU's own substitution drops the default-ignorable ones (U+200B,
// U+FEFF and the like) instead, which loses them from the text silently and
// turns a text of nothing else into an empty result.
void FromUnicodeSubstitute(const void* aRepair, UConverterFromUnicodeArgs* aArgs, const UChar*,
                           int32_t, UChar32 aCodePoint, UConverterCallbackReason aReason,
                           UErrorCode* aStatus) {
  if (aReason > UCNV_IRREGULAR) return;
  *aStatus = U_ZERO_ERROR;
  if (const auto* repair = static_cast<const TzbTableRepair*>(aRepair)) {
    for (const TzbByteMapping& m : repair->Undefined) {
      if (static_cast<UChar32>(m.Unit) == aCodePoint) {
        const char byte = static_cast<char>(m.Byte);
        ucnv_cbFromUWriteBytes(aArgs, &byte, 1, 0, aStatus);
        return;
      }
    }
  }
  ucnv_cbFromUWriteSub(aArgs, 0, aStatus);
}

UConverter* OpenConverter(int aIndex) noexcept {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(kCodePages[aIndex].IcuName, &status);
  if (U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    return nullptr;
  }
  status = U_ZERO_ERROR;
  const TzbTableRepair* repair = RepairOf(aIndex);
  ucnv_setToUCallBack(converter, ToUnicodeReplacement, repair, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter, FromUnicodeSubstitute, repair, nullptr, nullptr, &status);
  // The default character is "?" wherever a page can write one byte; the
  // Unicode pages keep U+FFFD, the system's choice for a lone surrogate.
  if (U_SUCCESS(status) && ucnv_getType(converter) != UCNV_UTF8 &&
      ucnv_getMinCharSize(converter) == 1)
    ucnv_setSubstChars(converter, "?", 1, &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

// One converter per code page and thread, opened on first use and closed
// when the thread ends.
class TzbConverterCache {
 public:
  TzbConverterCache() = default;
  TzbConverterCache(const TzbConverterCache&) = delete;
  TzbConverterCache& operator=(const TzbConverterCache&) = delete;
  ~TzbConverterCache() {
    for (UConverter* converter : fConverters)
      if (converter) ucnv_close(converter);
  }

  // nullptr when ICU lacks the converter.
  UConverter* Get(int aIndex) noexcept {
    UConverter*& converter = fConverters[static_cast<size_t>(aIndex)];
    if (!converter) converter = OpenConverter(aIndex);
    return converter;
  }

 private:
  std::array<UConverter*, kCodePageCount> fConverters{};
};

thread_local TzbConverterCache tConverters;

// Decoding a single-byte page is a table lookup: stored 8-bit values are
// decoded on every key build and filter test. A table is used only when
// every byte decodes on its own to exactly one code unit, the same alone as
// in a run, so that the table and ICU cannot disagree.
struct TzbSingleByteTable {
  std::once_flag Once;
  bool Usable = false;
  char16_t Map[256] = {};
};
TzbSingleByteTable gSingleByteTables[kCodePageCount];

bool BuildSingleByteMap(int aIndex, char16_t (&aMap)[256]) noexcept {
  UConverter* converter = tConverters.Get(aIndex);
  if (!converter || ucnv_getMaxCharSize(converter) != 1) return false;
  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  UErrorCode status = U_ZERO_ERROR;
  if (ucnv_toUChars(converter, aMap, 256, all, 256, &status) != 256 || U_FAILURE(status))
    return false;
  for (int i = 0; i < 256; ++i) {
    UChar one[4];
    status = U_ZERO_ERROR;
    if (ucnv_toUChars(converter, one, 4, &all[i], 1, &status) != 1 || U_FAILURE(status) ||
        one[0] != aMap[i])
      return false;
  }
  return true;
}

const char16_t* SingleByteMap(int aIndex) noexcept {
  TzbSingleByteTable& table = gSingleByteTables[aIndex];
  std::call_once(table.Once, [&] { table.Usable = BuildSingleByteMap(aIndex, table.Map); });
  return table.Usable ? table.Map : nullptr;
}

// The length ICU reports, or 0 with errno for a failure or a short buffer.
// An empty result is no failure (errno 0): UTF-7 gives one for a shift into
// base64 that ends before a character.
int32_t IcuResult(int32_t aLength, UErrorCode aStatus, int32_t aDestCount) noexcept {
  if (aStatus == U_BUFFER_OVERFLOW_ERROR) return aDestCount == 0 ? aLength : Fail(ENOBUFS);
  if (U_FAILURE(aStatus)) return Fail(EINVAL);
  if (aLength == 0) errno = 0;
  return aLength;
}

bool BadBuffers(const void* aSrc, int32_t aSrcLen, const void* aDest, int32_t aDestCount) {
  return aSrc == nullptr || aSrcLen < 1 || aDestCount < 0 || (aDestCount > 0 && aDest == nullptr);
}

int32_t DecodeCodePage(int aIndex, const char* aSrc, int32_t aSrcLen, char16_t* aDest,
               int32_t aDestCount) noexcept {
  if (const char16_t* map = SingleByteMap(aIndex)) {
    if (aDestCount == 0) return aSrcLen;
    if (aDestCount < aSrcLen) return Fail(ENOBUFS);
    for (int32_t i = 0; i < aSrcLen; ++i) aDest[i] = map[static_cast<uint8_t>(aSrc[i])];
    return aSrcLen;
  }
  UConverter* converter = tConverters.Get(aIndex);
  if (!converter) return Fail(EINVAL);
  // No page here gives more than two code units per byte; beyond this the
  // count could pass 32 bits unnoticed.
  if (aSrcLen > INT32_MAX / 2) return Fail(EOVERFLOW);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, aDest, aDestCount, aSrc, aSrcLen, &status);
  const int32_t result = IcuResult(length, status, aDestCount);
  if (result > 0 && aDestCount > 0 && RotatesControls(aIndex)) UnrotateControls(aDest, result);
  return result;
}

int32_t EncodeCodePage(int aIndex, const char16_t* aSrc, int32_t aSrcLen, char* aDest,
               int32_t aDestCount) noexcept {
  UConverter* converter = tConverters.Get(aIndex);
  if (!converter) return Fail(EINVAL);
  if (aSrcLen > INT32_MAX / ucnv_getMaxCharSize(converter)) return Fail(EOVERFLOW);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, aDest, aDestCount, aSrc, aSrcLen, &status);
  const int32_t result = IcuResult(length, status, aDestCount);
  if (result > 0 && aDestCount > 0 && RotatesControls(aIndex)) UnrotateControls(aDest, result);
  return result;
}

// Converts in one pass into a buffer of aGuess elements when that is small
// enough and suffices; otherwise measures first. A call that gives 0 failed
// unless it left errno 0 (an empty result).
template <class TString, class TConvert>
bool ConvertWhole(int32_t aGuess, TString& aOut, TConvert aConvert) {
  if (aGuess <= kOnePassLimit) {
    aOut.resize(static_cast<size_t>(aGuess));
    const int32_t length = aConvert(aOut.data(), aGuess);
    if (length > 0 || errno != ENOBUFS) {
      aOut.resize(static_cast<size_t>(length));
      return length > 0 || errno == 0;
    }
  }
  const int32_t needed = aConvert(nullptr, 0);
  aOut.resize(static_cast<size_t>(needed));
  if (needed == 0) return errno == 0;
  const int32_t length = aConvert(aOut.data(), needed);
  aOut.resize(static_cast<size_t>(length));
  return length > 0;
}

}  // namespace

std::span<const TzbCodePageEntry> zbCodePageTable() noexcept { return kCodePages; }

const char* zbCodePageIcuName(uint16_t aCodePage) noexcept {
  const int index = IndexOf(aCodePage);
  return index < 0 ? "" : kCodePages[index].IcuName;
}

bool zbIsValidCodePage(uint16_t aCodePage) noexcept {
  const int index = IndexOf(aCodePage);
  return index >= 0 && tConverters.Get(index) != nullptr;
}

uint16_t zbGetAnsiCodePage() noexcept { return gAnsiCodePage.load(std::memory_order_relaxed); }

bool zbSetAnsiCodePage(uint16_t aCodePage) noexcept {
  if (aCodePage == zbCP_ACP) aCodePage = kInitialAnsiCodePage;
  if (!zbIsValidCodePage(aCodePage)) return false;
  gAnsiCodePage.store(aCodePage, std::memory_order_relaxed);
  return true;
}

int32_t zbMultiByteToWideChar(uint16_t aCodePage, const char* aSrc, int32_t aSrcLen,
                              char16_t* aDest, int32_t aDestCount) noexcept {
  const int index = ResolvedIndexOf(aCodePage);
  if (index < 0 || BadBuffers(aSrc, aSrcLen, aDest, aDestCount)) return Fail(EINVAL);
  return DecodeCodePage(index, aSrc, aSrcLen, aDest, aDestCount);
}

int32_t zbWideCharToMultiByte(uint16_t aCodePage, const char16_t* aSrc, int32_t aSrcLen,
                              char* aDest, int32_t aDestCount) noexcept {
  const int index = ResolvedIndexOf(aCodePage);
  if (index < 0 || BadBuffers(aSrc, aSrcLen, aDest, aDestCount)) return Fail(EINVAL);
  return EncodeCodePage(index, aSrc, aSrcLen, aDest, aDestCount);
}

bool zbCodePageToUtf16(uint16_t aCodePage, std::string_view aBytes, std::u16string& aOut) {
  aOut.clear();
  if (aBytes.empty()) return true;
  const int index = ResolvedIndexOf(aCodePage);
  if (index < 0) return Fail(EINVAL);
  if (aBytes.size() > static_cast<size_t>(INT32_MAX)) return Fail(EOVERFLOW);
  const auto length = static_cast<int32_t>(aBytes.size());
  // No page here gives more code units than bytes, apart from odd cases that
  // the measuring pass catches.
  return ConvertWhole(length, aOut, [&](char16_t* aDest, int32_t aCount) {
    return DecodeCodePage(index, aBytes.data(), length, aDest, aCount);
  });
}

bool zbUtf16ToCodePage(uint16_t aCodePage, std::u16string_view aText, std::string& aOut) {
  aOut.clear();
  if (aText.empty()) return true;
  const int index = ResolvedIndexOf(aCodePage);
  if (index < 0) return Fail(EINVAL);
  UConverter* converter = tConverters.Get(index);
  if (!converter) return Fail(EINVAL);
  if (aText.size() > static_cast<size_t>(INT32_MAX / ucnv_getMaxCharSize(converter)))
    return Fail(EOVERFLOW);
  const auto length = static_cast<int32_t>(aText.size());
  return ConvertWhole(length * ucnv_getMaxCharSize(converter), aOut,
                      [&](char* aDest, int32_t aCount) {
                        return EncodeCodePage(index, aText.data(), length, aDest, aCount);
                      });
}

int32_t zbCodePageMaxCharSize(uint16_t aCodePage) noexcept {
  const int index = ResolvedIndexOf(aCodePage);
  if (index < 0) return Fail(EINVAL);
  UConverter* converter = tConverters.Get(index);
  if (!converter) return Fail(EINVAL);
  return ucnv_getMaxCharSize(converter);
}

namespace {

// Wraps the converter's own from-Unicode callback for one conversion and
// notes whether it wrote a substitute.
struct TzbSubstitutionWatch {
  UConverterFromUCallback Inner = nullptr;
  const void* InnerContext = nullptr;
  bool Substituted = false;
};

void WatchSubstitution(const void* aContext, UConverterFromUnicodeArgs* aArgs,
                       const UChar* aCodeUnits, int32_t aLength, UChar32 aCodePoint,
                       UConverterCallbackReason aReason, UErrorCode* aStatus) {
  auto* watch = static_cast<TzbSubstitutionWatch*>(const_cast<void*>(aContext));
  const char* before = aArgs->target;
  if (watch->Inner)
    watch->Inner(watch->InnerContext, aArgs, aCodeUnits, aLength, aCodePoint, aReason, aStatus);
  // A substitute lands in the output or, when that is full, in the
  // converter's overflow buffer.
  if (aReason <= UCNV_IRREGULAR && (aArgs->target != before || *aStatus == U_BUFFER_OVERFLOW_ERROR))
    watch->Substituted = true;
}

}  // namespace

int32_t zbWideCharToMultiByteEx(uint16_t aCodePage, const char16_t* aSrc, int32_t aSrcLen,
                                char* aDest, int32_t aDestCount, bool* aUsedDefaultChar) noexcept {
  if (aUsedDefaultChar) *aUsedDefaultChar = false;
  if (!aUsedDefaultChar) return zbWideCharToMultiByte(aCodePage, aSrc, aSrcLen, aDest, aDestCount);
  const int index = ResolvedIndexOf(aCodePage);
  if (index < 0 || BadBuffers(aSrc, aSrcLen, aDest, aDestCount)) return Fail(EINVAL);
  UConverter* converter = tConverters.Get(index);
  if (!converter) return Fail(EINVAL);
  TzbSubstitutionWatch watch;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, WatchSubstitution, &watch, &watch.Inner, &watch.InnerContext,
                        &status);
  if (U_FAILURE(status)) return Fail(EINVAL);
  const int32_t length = EncodeCodePage(index, aSrc, aSrcLen, aDest, aDestCount);
  const int error = errno;
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, watch.Inner, watch.InnerContext, nullptr, nullptr, &status);
  errno = error;
  *aUsedDefaultChar = length > 0 && watch.Substituted;
  return length;
}

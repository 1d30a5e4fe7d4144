/*
 * Converts text between 8-bit code pages and UTF-16, and maps the case, width, kana and Chinese
 * script of UTF-16 text. The public conversions are thin wrappers that hand a routine name for
 * error texts to Decode or Encode; both call the platform twice, first to measure and then to
 * fill, and report failures through errno. Locale mapping is reached through the variable
 * zbWideLCMapString, which starts as IcuLCMapString: it checks the flags, resolves the locale,
 * then applies the requested steps in a fixed order, each on the result of the one before. The ICU
 * transliterators and the last locale looked up are kept per thread, so mapping takes no lock
 * here.
 */
#include "foundation/zbllWideString.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbCodePage.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"

namespace {

// ---------------------------------------------------------------------------
// Code-page conversions

// errno must survive building the action text, which may allocate.
[[noreturn]] void RaiseConversionError(const char* aRoutine, const char* aCall, int aPass) {
  const int error = errno;
  // aPass is 1 for the length check and the measuring call, 2 for the call that fills the buffer.
  const std::string action = Format("%s/%s/%d", {aRoutine, aCall, aPass});
  errno = error;
  zbRaiseLastOSError(action, 0);
}

// The result buffer is sized by the measuring pass, so a smaller second count would leave zero
// units at its end. A difference is raised instead of returning such text.
void CheckMeasured(int32_t aMeasured, int32_t aConverted) {
  if (aMeasured != aConverted)
    throw EzbBaseException("zbllWideString: the conversion gave %d code units after measuring %d",
                           {aConverted, aMeasured});
}

// Only zbCP_ACP is replaced. Any other number passes through unchecked, so an unknown code page
// first shows up as a failure of the platform call.
uint16_t ResolveCodePage(uint16_t aCodePage) noexcept {
  return aCodePage == zbCP_ACP ? zbGetAnsiCodePage() : aCodePage;
}

// aLength is 64 bits wide so that a string size can be compared with the int32 limit before it is
// narrowed. With a length of zero or less aBytes is not read, so it may then be null.
TzbWideString Decode(const char* aRoutine, const char* aBytes, int64_t aLength,
                     uint16_t aCodePage) {
  static constexpr const char* kCall = "MultiByteToWideChar";
  const uint16_t codePage = ResolveCodePage(aCodePage);
  if (aLength <= 0) return {};
  if (aLength > INT32_MAX) {
    // No system call has failed here, so errno is set by hand: RaiseConversionError takes its
    // error from there.
    errno = EOVERFLOW;
    RaiseConversionError(aRoutine, kCall, 1);
  }
  const auto length = static_cast<int32_t>(aLength);
  const int32_t measured = zbMultiByteToWideChar(codePage, aBytes, length, nullptr, 0);
  // A count of 0 has two meanings and errno tells them apart: clear means an empty result, set
  // means a failure. This test has to stay ahead of the raise.
  if (measured == 0 && errno == 0) return {};  // UTF-7 can decode to nothing
  if (measured == 0) RaiseConversionError(aRoutine, kCall, 1);
  TzbWideString result(static_cast<size_t>(measured), u'\0');
  const int32_t converted =
      zbMultiByteToWideChar(codePage, aBytes, length, result.data(), measured);
  if (converted == 0) RaiseConversionError(aRoutine, kCall, 2);
  CheckMeasured(measured, converted);
  return result;
}

// The counterpart of Decode, with TBytes as std::string or std::vector<uint8_t>. aCount is in
// UTF-16 code units, while the measured size is in bytes.
template <class TBytes>
TBytes Encode(const char* aRoutine, const char16_t* aText, int64_t aCount, uint16_t aCodePage) {
  static constexpr const char* kCall = "WideCharToMultiByte";
  const uint16_t codePage = ResolveCodePage(aCodePage);
  if (aCount <= 0) return {};
  if (aCount > INT32_MAX) {
    errno = EOVERFLOW;
    RaiseConversionError(aRoutine, kCall, 1);
  }
  const auto count = static_cast<int32_t>(aCount);
  const int32_t measured = zbWideCharToMultiByte(codePage, aText, count, nullptr, 0);
  // Unlike in Decode, a count of 0 is a failure whatever errno holds.
  if (measured == 0) RaiseConversionError(aRoutine, kCall, 1);
  // The parentheses matter: braces would pick the initializer-list constructor and take the size
  // and the fill value as two elements.
  TBytes result(static_cast<size_t>(measured), 0);
  const int32_t converted = zbWideCharToMultiByte(
      codePage, aText, count, reinterpret_cast<char*>(result.data()), measured);
  if (converted == 0) RaiseConversionError(aRoutine, kCall, 2);
  CheckMeasured(measured, converted);
  return result;
}

// ---------------------------------------------------------------------------
// Locale mapping

constexpr uint32_t kCaseFlags = LCMAP_LOWERCASE | LCMAP_UPPERCASE;
// LCMAP_BYTEREV and LCMAP_LINGUISTIC_CASING are left out on purpose of the checks below: the first
// may accompany any mapping or removal, and the second is tested against kCaseFlags.
constexpr uint32_t kMappingFlags = kCaseFlags | LCMAP_HIRAGANA | LCMAP_KATAKANA |
                                   LCMAP_HALFWIDTH | LCMAP_FULLWIDTH |
                                   LCMAP_SIMPLIFIED_CHINESE | LCMAP_TRADITIONAL_CHINESE;
constexpr uint32_t kRemovalFlags = NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS;
constexpr uint32_t kSortKeyOnlyFlags = NORM_IGNORECASE | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH;
// Includes flags that are refused anyway, so that CheckFlags can name them instead of reporting
// them as unknown bits.
constexpr uint32_t kKnownFlags = kMappingFlags | kRemovalFlags | kSortKeyOnlyFlags |
                                 LCMAP_LINGUISTIC_CASING | LCMAP_SORTKEY | LCMAP_BYTEREV;

struct TzbFlagName {
  uint32_t Flag;
  const char* Name;
};
// Sorted by ascending value, because FlagName returns the first match: $300 gives LCMAP_LOWERCASE.
// A new flag must go in at its place by value.
constexpr TzbFlagName kFlagNames[] = {
    {NORM_IGNORECASE, "NORM_IGNORECASE"},
    {NORM_IGNORENONSPACE, "NORM_IGNORENONSPACE"},
    {NORM_IGNORESYMBOLS, "NORM_IGNORESYMBOLS"},
    {LCMAP_LOWERCASE, "LCMAP_LOWERCASE"},
    {LCMAP_UPPERCASE, "LCMAP_UPPERCASE"},
    {LCMAP_SORTKEY, "LCMAP_SORTKEY"},
    {LCMAP_BYTEREV, "LCMAP_BYTEREV"},
    {NORM_IGNOREKANATYPE, "NORM_IGNOREKANATYPE"},
    {NORM_IGNOREWIDTH, "NORM_IGNOREWIDTH"},
    {LCMAP_HIRAGANA, "LCMAP_HIRAGANA"},
    {LCMAP_KATAKANA, "LCMAP_KATAKANA"},
    {LCMAP_HALFWIDTH, "LCMAP_HALFWIDTH"},
    {LCMAP_FULLWIDTH, "LCMAP_FULLWIDTH"},
    {LCMAP_LINGUISTIC_CASING, "LCMAP_LINGUISTIC_CASING"},
    {LCMAP_SIMPLIFIED_CHINESE, "LCMAP_SIMPLIFIED_CHINESE"},
    {LCMAP_TRADITIONAL_CHINESE, "LCMAP_TRADITIONAL_CHINESE"},
};

// The name of the lowest flag set in aFlags.
std::string FlagName(uint32_t aFlags) {
  for (const TzbFlagName& f : kFlagNames)
    if (aFlags & f.Flag) return f.Name;
  return Format("$%x", {aFlags});
}

[[noreturn]] void RefuseFlags(const std::string& aReason) {
  throw EzbBaseException(zbErr::NotSupported, zbStandardTextMarker() + " " + aReason + ".");
}

// Returns only for a combination that IcuLCMapString can carry out in full, with at most one flag
// of each opposite pair. The order of the tests decides which message appears: $401 is reported as
// LCMAP_SORTKEY, while $1 alone is reported as a flag that needs it.
void CheckFlags(uint32_t aFlags) {
  if (aFlags == 0) RefuseFlags("zbWideLCMapString needs a mapping flag");
  if (aFlags & ~kKnownFlags)
    RefuseFlags(Format("The mapping flags $%x are not supported by zbWideLCMapString",
                       {aFlags & ~kKnownFlags}));
  if (aFlags & LCMAP_SORTKEY) RefuseFlags("LCMAP_SORTKEY is not supported by zbWideLCMapString");
  if (aFlags & kSortKeyOnlyFlags)
    RefuseFlags(FlagName(aFlags & kSortKeyOnlyFlags) +
                " goes only with LCMAP_SORTKEY, which zbWideLCMapString does not support");
  static constexpr uint32_t kOpposites[][2] = {
      {LCMAP_LOWERCASE, LCMAP_UPPERCASE},
      {LCMAP_HIRAGANA, LCMAP_KATAKANA},
      {LCMAP_HALFWIDTH, LCMAP_FULLWIDTH},
      {LCMAP_SIMPLIFIED_CHINESE, LCMAP_TRADITIONAL_CHINESE},
  };
  for (const auto& pair : kOpposites)
    if ((aFlags & pair[0]) && (aFlags & pair[1]))
      RefuseFlags(FlagName(pair[0]) + " and " + FlagName(pair[1]) + " cannot be combined");
  if ((aFlags & LCMAP_LINGUISTIC_CASING) && !(aFlags & kCaseFlags))
    RefuseFlags("LCMAP_LINGUISTIC_CASING needs LCMAP_LOWERCASE or LCMAP_UPPERCASE");
  // $102 (lowercase and nonspacing removal) is refused, while $802 (nonspacing removal and byte
  // reversal) and $6 (both removals) pass.
  if ((aFlags & kRemovalFlags) && (aFlags & kMappingFlags))
    RefuseFlags(FlagName(aFlags & kRemovalFlags) + " cannot be combined with " +
                FlagName(aFlags & kMappingFlags));
}

// The values index both kTransformIds and tTransliterators, so a new entry goes before trCount,
// with its ID at the same position in the table.
enum TzbTransform : uint8_t {
  trToKatakana,
  trToHiragana,
  trToHalfwidth,
  trToFullwidth,
  trToTraditional,
  trToSimplified,
  trRemoveNonSpacing,
  trRemoveSymbols,
  trCount
};
// The NFD step lets a precomposed letter lose its accent: U+00E9 becomes e and U+0301, the mark is
// removed, and e remains. Without it U+00E9 would pass unchanged.
constexpr const char* kTransformIds[trCount] = {
    "Hiragana-Katakana",      "Katakana-Hiragana",      "Fullwidth-Halfwidth",
    "Halfwidth-Fullwidth",    "Simplified-Traditional", "Traditional-Simplified",
    "NFD; [:Mn:] Remove; NFC", "[[:P:][:S:][:Z:]] Remove",
};

// Transliterators keep state while they work: one set per thread, made on
// first use (ICU shares the compiled rules between instances).
thread_local std::array<std::unique_ptr<icu::Transliterator>, trCount> tTransliterators;

// Rewrites aText in place, possibly with another length. aFlag serves only to name the flag in the
// error message.
void Transliterate(std::u16string& aText, TzbTransform aTransform, uint32_t aFlag) {
  std::unique_ptr<icu::Transliterator>& t = tTransliterators[aTransform];
  if (!t) {
    UErrorCode status = U_ZERO_ERROR;
    t.reset(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(kTransformIds[aTransform]), UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !t) {
      // Leaves the slot empty, so that the next call on this thread tries to create the
      // transliterator again.
      t.reset();
      RefuseFlags(FlagName(aFlag) + " is not available: the transliterator \"" +
                  kTransformIds[aTransform] + "\" is missing");
    }
  }
  icu::UnicodeString text(aText.data(), static_cast<int32_t>(aText.size()));
  t->transliterate(text);
  aText.assign(text.getBuffer(), static_cast<size_t>(text.length()));
}

// The case mapping of one code point: the simple mapping, or with a locale
// the locale's mapping where that gives one code point, so that the text
// keeps its length as the system's mapping does.
UChar32 MapCase(UChar32 aChar, bool aUpper, const char* aLocale) {
  // The simple mapping is the fallback for each case below where the locale gives no single code
  // point.
  UChar32 mapped = aUpper ? u_toupper(aChar) : u_tolower(aChar);
  if (aLocale == nullptr) return mapped;
  UChar source[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, aChar);
  // A longer mapping makes ICU report a buffer overflow, which counts as a failure and falls back
  // to the simple mapping.
  UChar target[8];
  UErrorCode status = U_ZERO_ERROR;
  // ICU sees one code point without its neighbours, so rules that depend on context, such as the
  // Greek final sigma, do not apply.
  const int32_t n = aUpper ? u_strToUpper(target, 8, source, length, aLocale, &status)
                           : u_strToLower(target, 8, source, length, aLocale, &status);
  if (U_FAILURE(status) || n <= 0) return mapped;
  UChar32 first;
  int32_t at = 0;
  U16_NEXT(target, at, n, first);
  // True when the first code point uses up the whole result. Uppercase U+00DF gives "SS", so at is
  // 1 and n is 2 and the simple mapping is returned; Turkish i gives U+0130 alone, which is taken.
  return at == n ? first : mapped;
}

// Walks by code point, so a surrogate pair is mapped as one character: D801 DC00 (U+10400) in
// lowercase becomes D801 DC28. An unpaired surrogate comes through as a single unit.
void MapCase(std::u16string& aText, bool aUpper, const char* aLocale) {
  std::u16string result;
  result.reserve(aText.size());
  const auto length = static_cast<int32_t>(aText.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(aText.data(), i, length, c);
    const UChar32 mapped = MapCase(c, aUpper, aLocale);
    if (U16_LENGTH(mapped) == 1) {
      result.push_back(static_cast<char16_t>(mapped));
    } else {
      result.push_back(U16_LEAD(mapped));
      result.push_back(U16_TRAIL(mapped));
    }
  }
  aText = std::move(result);
}

constexpr uint32_t kLocaleInvariant = 0x007F;
constexpr uint32_t kLocaleUserDefault = 0x0400;
constexpr uint32_t kLocaleSystemDefault = 0x0800;

// The ICU locale of an LCID; nothing for an identifier that is not known.
// The last answer is kept per thread: a token filter asks for every token.
std::optional<std::string> IcuLocaleOf(uint32_t aLocale) {
  // Answered before the thread's locale and the cache come into play. The optional holds a value
  // here, unlike the nullopt for an unknown identifier.
  if (aLocale == kLocaleInvariant) return std::string();
  // Resolved before the cache is consulted, so that the entry is keyed by the real locale and a
  // change of the thread's locale is noticed.
  if (aLocale == 0 || aLocale == kLocaleUserDefault || aLocale == kLocaleSystemDefault)
    aLocale = zbGetThreadLocale();
  struct TzbLastLocale {
    bool Valid = false;
    uint32_t Id = 0;
    std::string IcuName;
  };
  thread_local TzbLastLocale tLast;
  if (!tLast.Valid || tLast.Id != aLocale) {
    // The name is assigned first: if the lookup throws, the old name and Id still belong together.
    // An unknown identifier is cached too, as an empty name.
    tLast.IcuName = zbLocaleIcuName(aLocale);
    tLast.Id = aLocale;
    tLast.Valid = true;
  }
  if (tLast.IcuName.empty()) return std::nullopt;
  return tLast.IcuName;
}

[[noreturn]] void RaiseLCMapError(int aErrno) {
  errno = aErrno;
  zbRaiseLastOSError("zbWideLCMapString", 0);
}

// The flags are checked even for empty text, but the locale only for text that is not empty. An
// unknown locale is then an error for every mapping, although only linguistic casing uses its
// name.
TzbWideString IcuLCMapString(std::u16string_view aText, uint32_t aLocale, uint32_t aFlags) {
  CheckFlags(aFlags);
  if (aText.empty()) return {};
  const std::optional<std::string> locale = IcuLocaleOf(aLocale);
  if (!locale) RaiseLCMapError(EINVAL);
  if (aText.size() > static_cast<size_t>(INT32_MAX)) RaiseLCMapError(EOVERFLOW);

  TzbWideString text(aText);
  if (aFlags & LCMAP_SIMPLIFIED_CHINESE) Transliterate(text, trToSimplified, LCMAP_SIMPLIFIED_CHINESE);
  if (aFlags & LCMAP_TRADITIONAL_CHINESE)
    Transliterate(text, trToTraditional, LCMAP_TRADITIONAL_CHINESE);
  if (aFlags & LCMAP_HIRAGANA) Transliterate(text, trToHiragana, LCMAP_HIRAGANA);
  if (aFlags & LCMAP_KATAKANA) Transliterate(text, trToKatakana, LCMAP_KATAKANA);
  // Width follows kana because the narrow kana forms are katakana: with LCMAP_KATAKANA, U+3042
  // becomes U+30A2 and then U+FF71.
  if (aFlags & LCMAP_HALFWIDTH) Transliterate(text, trToHalfwidth, LCMAP_HALFWIDTH);
  if (aFlags & LCMAP_FULLWIDTH) Transliterate(text, trToFullwidth, LCMAP_FULLWIDTH);
  if (aFlags & NORM_IGNORENONSPACE) Transliterate(text, trRemoveNonSpacing, NORM_IGNORENONSPACE);
  if (aFlags & NORM_IGNORESYMBOLS) Transliterate(text, trRemoveSymbols, NORM_IGNORESYMBOLS);
  if (aFlags & kCaseFlags) {
    const bool linguistic = (aFlags & LCMAP_LINGUISTIC_CASING) != 0;
    // A null locale tells MapCase to use the simple mapping only.
    MapCase(text, (aFlags & LCMAP_UPPERCASE) != 0, linguistic ? locale->c_str() : nullptr);
  }
  // Comes last, since swapped units no longer read as text for the other steps: 0x1234 becomes
  // 0x3412. The cast drops the bits that the shift moved above 16.
  if (aFlags & LCMAP_BYTEREV)
    for (char16_t& unit : text) unit = static_cast<char16_t>(unit << 8 | unit >> 8);
  return text;
}

}  // namespace

// constinit sets the pointer at compile time, so initializers of other static objects can already
// call through it.
constinit TzbWideLCMapStringProc zbWideLCMapString = IcuLCMapString;

// ---------------------------------------------------------------------------
// Code-page conversions

TzbWideString zbStringToWideString(std::string_view aText, uint16_t aCodePage) {
  return Decode("zbStringToWideString", aText.data(), static_cast<int64_t>(aText.size()),
                aCodePage);
}

// aLength counts bytes; zero or a negative value gives an empty result without reading aBuffer.
TzbWideString zbBytesToWideString(const void* aBuffer, int32_t aLength, uint16_t aCodePage) {
  return Decode("zbBytesToWideString", static_cast<const char*>(aBuffer), aLength, aCodePage);
}

std::string zbWideStringToString(std::u16string_view aText, uint16_t aCodePage) {
  return Encode<std::string>("zbWideStringToString", aText.data(),
                             static_cast<int64_t>(aText.size()), aCodePage);
}

std::vector<uint8_t> zbWideStringToBytes(std::u16string_view aText, uint16_t aCodePage) {
  return Encode<std::vector<uint8_t>>("zbWideStringToString", aText.data(),
                                      static_cast<int64_t>(aText.size()), aCodePage);
}

// aCount is in code units, not bytes, and no terminator is looked for.
std::vector<uint8_t> zbWideStringBufferToBytes(const char16_t* aBuffer, int32_t aCount,
                                               uint16_t aCodePage) {
  return Encode<std::vector<uint8_t>>("zbWideStringBufferToBytes", aBuffer, aCount, aCodePage);
}

std::string zbWideStringBufferToString(const char16_t* aBuffer, int32_t aCount,
                                       uint16_t aCodePage) {
  return Encode<std::string>("zbWideStringBufferToString", aBuffer, aCount, aCodePage);
}

// ---------------------------------------------------------------------------
// Copies without code page

TzbWideString zbStringToWideStringArray(std::string_view aText) { return zbUtf8ToUtf16(aText); }

TzbWideString zbUnicodeStringToWideStringArray(std::string_view aText) {
  return zbUtf8ToUtf16(aText);
}

std::string zbWideStringArrayToString(const TzbWideString& aText) { return zbUtf16ToUtf8(aText); }

// ---------------------------------------------------------------------------
// Other routines

uint16_t zbLocaleCodePage(uint32_t aLocaleID) {
  const int32_t codePage = zbLocaleAnsiCodePage(aLocaleID);
  return codePage > 0 ? static_cast<uint16_t>(codePage) : zbDefaultCodePage();
}

std::u16string zbQuotedWideStr(std::u16string_view aText, char16_t aQuote) {
  std::u16string result;
  // Room for the text and its two quotes; doubled quotes inside may make the string grow.
  result.reserve(aText.size() + 2);
  result.push_back(aQuote);
  for (char16_t c : aText) {
    result.push_back(c);
    // With an apostrophe as aQuote, a'b becomes 'a''b', and empty text becomes two apostrophes.
    if (c == aQuote) result.push_back(aQuote);
  }
  result.push_back(aQuote);
  return result;
}

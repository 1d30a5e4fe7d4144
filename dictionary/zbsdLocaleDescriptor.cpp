/*
 * Holds a locale with its comparison options and storage code page, and moves them to and from a
 * stream. SetLocale makes placeholder identifiers concrete through zbConvertDefaultLocale, while
 * LoadFromReader takes the stored number as it stands. CheckValid(true) records the collation
 * version at build time; GetCurrentLocaleVersionEqualToBuildVersion later compares it with the
 * version found here, which is cached in an atomic pointer and dropped when the locale changes.
 * The system default locale is one process-wide atomic, read when a descriptor is constructed or a
 * placeholder is resolved.
 */
#include "dictionary/zbsdLocaleDescriptor.h"

#include <unicode/uloc.h>

#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"

namespace {

constexpr uint32_t kDefaultSystemLocale = 0x0409;  // English (United States)
constexpr uint32_t kLocaleInvariant = 0x007F;

// The two layouts differ only at the end: version 2 adds a presence flag and, when that is true,
// three integers and a GUID.
constexpr int32_t kSectionVersionPlain = 1;
constexpr int32_t kSectionVersionWithNLS = 2;

std::atomic<uint32_t> gSystemDefaultLocale{kDefaultSystemLocale};

// -1 until set or read from the command line.

const TzbRegistration<TzbLocaleDescriptor> sLocaleDescriptorRegistration;

// SaveToWriter and LoadFromReader copy the GUID bytewise by the size of TGUID, so a field of
// another size would be overrun or partly filled.
static_assert(sizeof(TGUID) == sizeof(TzbNLSVersionInfo::guidCustomVersion));

// The region ICU deems likeliest for a language-only identifier, when that
// region's identifier is a known locale.
uint32_t DefaultRegionLocale(uint32_t aLocaleID) {
  const std::string language = zbLocaleIcuName(aLocaleID);
  if (language.empty()) return aLocaleID;
  char full[ULOC_FULLNAME_CAPACITY];
  char lang[ULOC_LANG_CAPACITY];
  char country[ULOC_COUNTRY_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(language.c_str(), full, sizeof full, &status);
  // The warning counts as success for U_FAILURE, yet it means the name filled the buffer without a
  // closing zero, and uloc_getLCID needs one.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return aLocaleID;
  uint32_t id = uloc_getLCID(full);
  if (id == 0 || !zbIsKnownLocale(id)) {
    // Without the script: "sr_Cyrl_RS" has an identifier, "de_Latn_DE" not.
    uloc_getLanguage(full, lang, sizeof lang, &status);
    uloc_getCountry(full, country, sizeof country, &status);
    // One check covers both calls, because ICU functions return at once when status already holds
    // a failure. For "de" the retry asks for "de_DE", which is 0x0407.
    if (U_FAILURE(status)) return aLocaleID;
    id = uloc_getLCID((std::string(lang) + "_" + country).c_str());
  }
  return id != 0 && zbIsKnownLocale(id) ? id : aLocaleID;
}

}  // namespace

uint32_t zbGetSystemDefaultLocale() noexcept { return gSystemDefaultLocale.load(); }

bool zbSetSystemDefaultLocale(uint32_t aLocaleID) {
  if (!zbIsKnownLocale(aLocaleID)) return false;
  gSystemDefaultLocale.store(aLocaleID);
  return true;
}

// The mask keeps the bits above the ten of the primary language. 0x0407 leaves 0x0400 and is
// returned unchanged; 0x0007 leaves 0 and gets a region. The invariant locale 0x007F also leaves
// 0, so it has to be excluded by value.
uint32_t zbConvertDefaultLocale(uint32_t aLocaleID) {
  if (aLocaleID == zbLocaleSystemDefault) return zbGetSystemDefaultLocale();
  if (aLocaleID == zbLocaleUserDefault) return zbGetThreadLocale();
  // Language only: no sublanguage and no sort.
  if (aLocaleID != 0 && aLocaleID != kLocaleInvariant && (aLocaleID & ~0x3FFu) == 0)
    return DefaultRegionLocale(aLocaleID);
  return aLocaleID;
}


// ---------------------------------------------------------------------------
// TzbLocaleDescriptor

TzbLocaleDescriptor::TzbLocaleDescriptor(TPersistent* aParent)
    : TzbDictionaryItem(aParent), ldLocale(zbConvertDefaultLocale(zbLocaleSystemDefault)) {}

// The cached record hangs on a raw pointer inside the atomic and must be deleted by hand; the
// build version frees itself.
TzbLocaleDescriptor::~TzbLocaleDescriptor() { ForgetCurrentVersion(); }

void TzbLocaleDescriptor::SetLocale(uint32_t aValue) {
  CheckReadOnly();
  // A placeholder is resolved now, so a later change of the system default does not reach this
  // descriptor. Setting $0800 while the default equals the stored locale keeps the cached version.
  const uint32_t locale = aValue != 0 ? zbConvertDefaultLocale(aValue) : 0;
  if (locale != ldLocale) ForgetCurrentVersion();
  ldLocale = locale;
}

// The current version belongs to the locale it was computed for. Only a
// writable descriptor changes its locale, so no reader holds the record.
void TzbLocaleDescriptor::ForgetCurrentVersion() noexcept {
  delete ldNLSVersionInfoCurrent.exchange(nullptr);
}

uint32_t TzbLocaleDescriptor::GetFlags() const noexcept {
  uint32_t flags = 0;
  if (ldIgnoreKanaType) flags |= NORM_IGNOREKANATYPE;
  if (ldIgnoreNonSpace) flags |= NORM_IGNORENONSPACE;
  if (ldIgnoreSymbols) flags |= NORM_IGNORESYMBOLS;
  if (ldIgnoreWidth) flags |= NORM_IGNOREWIDTH;
  if (ldUseStringSort) flags |= SORT_STRINGSORT;
  return flags;
}

void TzbLocaleDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  // The check runs before an option changes, so refused flags leave all five as they were. The
  // error is raised again through RaiseError with its code and text.
  try {
    zbCheckCollationFlags(aValue);
  } catch (const EzbBaseException& e) {
    RaiseError(e.GetErrorCode(), e.GetErrorString());
  }
  ldIgnoreKanaType = (aValue & NORM_IGNOREKANATYPE) != 0;
  ldIgnoreNonSpace = (aValue & NORM_IGNORENONSPACE) != 0;
  ldIgnoreSymbols = (aValue & NORM_IGNORESYMBOLS) != 0;
  ldIgnoreWidth = (aValue & NORM_IGNOREWIDTH) != 0;
  ldUseStringSort = (aValue & SORT_STRINGSORT) != 0;
}

void TzbLocaleDescriptor::SetIgnoreKanaType(bool aValue) {
  CheckReadOnly();
  ldIgnoreKanaType = aValue;
}

void TzbLocaleDescriptor::SetIgnoreNonSpace(bool aValue) {
  CheckReadOnly();
  ldIgnoreNonSpace = aValue;
}

void TzbLocaleDescriptor::SetIgnoreSymbols(bool aValue) {
  CheckReadOnly();
  ldIgnoreSymbols = aValue;
}

void TzbLocaleDescriptor::SetIgnoreWidth(bool aValue) {
  CheckReadOnly();
  ldIgnoreWidth = aValue;
}

void TzbLocaleDescriptor::SetUseStringSort(bool aValue) {
  CheckReadOnly();
  ldUseStringSort = aValue;
}

void TzbLocaleDescriptor::SetOverrideStorageCodepage(uint16_t aValue) {
  CheckReadOnly();
  ldOverrideStorageCodepage = aValue;
}

uint16_t TzbLocaleDescriptor::GetCompareCodepage() const {
  if (ldLocale == 0) return 0;
  const int32_t codePage = zbLocaleAnsiCodePage(ldLocale);
  // Tested before the narrowing cast, which would turn 65537 into 1.
  if (codePage < 0 || codePage > 0xFFFF)
    RaiseError(zbErr::InvalidLanguageDriver, "Locale not supported/installed: %d", {ldLocale});
  return static_cast<uint16_t>(codePage);
}

uint16_t TzbLocaleDescriptor::GetStorageCodepage() const {
  return ldOverrideStorageCodepage != 0 ? ldOverrideStorageCodepage : GetCompareCodepage();
}

bool TzbLocaleDescriptor::GetCurrentLocaleVersionEqualToBuildVersion() const {
  if (ldLocale == 0 || !ldNLSVersionInfoBuild) return true;
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the filled record.
  TzbNLSVersionInfo* current = ldNLSVersionInfoCurrent.load(std::memory_order_acquire);
  if (!current) {
    auto own = std::make_unique<TzbNLSVersionInfo>();
    zbGetNLSVersion(ldLocale, *own);
    TzbNLSVersionInfo* expected = nullptr;
    // Several threads may compute the version at once, but one record is installed. A losing
    // thread finds the winner's pointer in expected and its own record is freed with own.
    if (ldNLSVersionInfoCurrent.compare_exchange_strong(expected, own.get(),
                                                        std::memory_order_acq_rel)) {
      current = own.release();
    } else {
      current = expected;
    }
  }
  const TzbNLSVersionInfo& build = *ldNLSVersionInfoBuild;
  // The record's size field takes no part in the comparison.
  return build.dwNLSVersion == current->dwNLSVersion &&
         build.dwDefinedVersion == current->dwDefinedVersion &&
         build.dwEffectiveId == current->dwEffectiveId &&
         std::memcmp(build.guidCustomVersion, current->guidCustomVersion,
                     sizeof build.guidCustomVersion) == 0;
}

void TzbLocaleDescriptor::CheckValid(bool aForBuild) {
  TzbDictionaryItem::CheckValid(aForBuild);
  if (ldLocale != 0 && !zbIsKnownLocale(ldLocale))
    RaiseError(zbErr::InvalidLanguageDriver, "Locale not supported/installed: %d", {ldLocale});
  if (ldOverrideStorageCodepage != 0 && !zbIsKnownCodePage(ldOverrideStorageCodepage))
    RaiseError(zbErr::InvalidLanguageDriver, "Invalid codepage: %d", {ldOverrideStorageCodepage});
  // A plain check leaves an already recorded build version alone.
  if (!aForBuild) return;
  // Without a build version the comparison above reports equality, so such a table is not taken
  // for one sorted under another collation.
  if (zbDisable30900LocaleFixes() || ldLocale == 0) {
    ldNLSVersionInfoBuild.reset();
    return;
  }
  auto info = std::make_unique<TzbNLSVersionInfo>();
  zbGetNLSVersion(ldLocale, *info);
  ldNLSVersionInfoBuild = std::move(info);
}

bool TzbLocaleDescriptor::IsEqual(const TzbDictionaryItem* aItem) const {
  // The class test must precede the cast below. Build versions are not compared, so descriptors
  // recorded under different collations can still be equal.
  if (!TzbDictionaryItem::IsEqual(aItem) || !aItem->InheritsFrom(TzbLocaleDescriptor::StaticClass()))
    return false;
  const auto* other = static_cast<const TzbLocaleDescriptor*>(aItem);
  return ldLocale == other->ldLocale && ldIgnoreKanaType == other->ldIgnoreKanaType &&
         ldIgnoreNonSpace == other->ldIgnoreNonSpace &&
         ldIgnoreSymbols == other->ldIgnoreSymbols && ldIgnoreWidth == other->ldIgnoreWidth &&
         ldUseStringSort == other->ldUseStringSort &&
         ldOverrideStorageCodepage == other->ldOverrideStorageCodepage;
}

void TzbLocaleDescriptor::SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) {
  // Refused before anything is written, so no half section is left behind.
  if (aClientVersion < zbVersionThresholds::DataDictionary) RaiseError(zbErr::IncompatibleVersion);
  const int32_t version =
      aClientVersion >= zbVersionThresholds::Locale && !zbDisable30900LocaleFixes()
          ? kSectionVersionWithNLS
          : kSectionVersionPlain;
  // The order from here on is the one LoadFromReader expects, starting with the inherited part.
  TzbDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  aWriter.WriteInteger(static_cast<int32_t>(ldLocale));
  aWriter.WriteBoolean(ldIgnoreKanaType);
  aWriter.WriteBoolean(ldIgnoreNonSpace);
  aWriter.WriteBoolean(ldIgnoreSymbols);
  aWriter.WriteBoolean(ldIgnoreWidth);
  aWriter.WriteBoolean(ldUseStringSort);
  aWriter.WriteInteger(ldOverrideStorageCodepage);
  if (version != kSectionVersionWithNLS) return;
  aWriter.WriteBoolean(ldNLSVersionInfoBuild != nullptr);
  if (!ldNLSVersionInfoBuild) return;
  const TzbNLSVersionInfo& info = *ldNLSVersionInfoBuild;
  aWriter.WriteInteger(static_cast<int32_t>(info.dwNLSVersion));
  aWriter.WriteInteger(static_cast<int32_t>(info.dwDefinedVersion));
  aWriter.WriteInteger(static_cast<int32_t>(info.dwEffectiveId));
  TGUID guid;
  std::memcpy(&guid, info.guidCustomVersion, sizeof guid);
  aWriter.WriteGuid(guid);
}

void TzbLocaleDescriptor::LoadFromReader(TzbReader& aReader) {
  TzbDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != kSectionVersionPlain && version != kSectionVersionWithNLS)
    RaiseError(zbErr::IncompatibleStream);
  ldVersion = version;
  const auto locale = static_cast<uint32_t>(aReader.ReadInteger());
  if (locale != ldLocale) ForgetCurrentVersion();
  ldLocale = locale;
  ldIgnoreKanaType = aReader.ReadBoolean();
  ldIgnoreNonSpace = aReader.ReadBoolean();
  ldIgnoreSymbols = aReader.ReadBoolean();
  ldIgnoreWidth = aReader.ReadBoolean();
  ldUseStringSort = aReader.ReadBoolean();
  const int32_t codePage = aReader.ReadInteger();
  if (codePage < 0 || codePage > 0xFFFF)
    RaiseError(zbErr::IncompatibleStream, "Invalid codepage: %d", {codePage});
  ldOverrideStorageCodepage = static_cast<uint16_t>(codePage);
  // The flag is read for version 2 only; in a version 1 stream the next value already belongs to
  // whatever follows this section.
  if (version == kSectionVersionWithNLS && aReader.ReadBoolean()) {
    auto info = std::make_unique<TzbNLSVersionInfo>();
    // The size is not in the stream and is filled in here.
    info->dwNLSVersionInfoSize = sizeof(TzbNLSVersionInfo);
    info->dwNLSVersion = static_cast<uint32_t>(aReader.ReadInteger());
    info->dwDefinedVersion = static_cast<uint32_t>(aReader.ReadInteger());
    info->dwEffectiveId = static_cast<uint32_t>(aReader.ReadInteger());
    const TGUID guid = aReader.ReadGuid();
    std::memcpy(info->guidCustomVersion, &guid, sizeof guid);
    ldNLSVersionInfoBuild = std::move(info);
  } else {
    // Drops a build version left from before the load.
    ldNLSVersionInfoBuild.reset();
  }
}

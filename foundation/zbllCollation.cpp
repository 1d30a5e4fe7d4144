/*
 * Orders UTF-16 texts by locale with ICU collators, either directly (Compare) or through byte keys
 * (SortKey). Flags that ignore case, width, kana type or nonspacing marks are applied by mapping
 * the texts in Prepare; the symbol and string-sort flags configure the collator instead. A locale
 * without an ICU name leaves cCollator empty, and both methods then fall back to the order of the
 * bytes in memory. zbSharedCollation keeps one instance per concrete locale and flag set for the
 * whole process.
 */
#include "foundation/zbllCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <map>
#include <mutex>
#include <string>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "foundation/zbllWideString.h"
#include "platform/zbFormat.h"

namespace {

constexpr uint32_t kLocaleInvariant = 0x007F;
constexpr uint32_t kLocaleUserDefault = 0x0400;
constexpr uint32_t kLocaleSystemDefault = 0x0800;

// Refused flags worth naming; any other bit is named by its value.
struct TzbFlagName {
  uint32_t Flag;
  const char* Name;
};
constexpr TzbFlagName kRefusedNames[] = {
    {0x00000008, "SORT_DIGITSASNUMBERS"},
    {0x00000010, "LINGUISTIC_IGNORECASE"},
    {0x00000020, "LINGUISTIC_IGNOREDIACRITIC"},
    {0x08000000, "NORM_LINGUISTIC_CASING"},
};

// The same texts mapped the same way: what the flags ignore is gone. Width
// goes first, so that half-width katakana become kana the kana mapping knows.
std::u16string Prepare(std::u16string_view aText, uint32_t aFlags) {
  // The mappings use the invariant locale, so the result does not depend on the collation's own
  // locale.
  std::u16string text(aText);
  if (aFlags & NORM_IGNOREWIDTH) text = zbWideLCMapString(text, kLocaleInvariant, LCMAP_FULLWIDTH);
  uint32_t mapping = 0;
  if (aFlags & NORM_IGNOREKANATYPE) mapping |= LCMAP_HIRAGANA;
  if (aFlags & NORM_IGNORECASE) mapping |= LCMAP_LOWERCASE;
  if (mapping) text = zbWideLCMapString(text, kLocaleInvariant, mapping);
  if (aFlags & NORM_IGNORENONSPACE)
    text = zbWideLCMapString(text, kLocaleInvariant, NORM_IGNORENONSPACE);
  return text;
}

// The common length decides first; the sizes count only when those bytes are equal.
int8_t CompareBytes(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 0)
    if (const int8_t c = zbCompareMem(a.data(), b.data(), n * sizeof(char16_t))) return c;
  return zbCompareUInt64(a.size(), b.size());
}

// The key of the byte order: the code units' bytes in memory order, 0 and 1
// written as 1 1 and 1 2. The escape is prefix-free and keeps the order of
// the bytes, so the keys order as the texts do, and no key holds a 0.
std::string ByteOrderKey(std::u16string_view aText) {
  // On a little-endian machine U+0100 is 00 01 and gives the key 01 01 01 02, while U+0001 is 01
  // 00 and gives 01 02 01 01. U+0100 therefore sorts first, which is not code point order.
  const auto* bytes = reinterpret_cast<const uint8_t*>(aText.data());
  const size_t count = aText.size() * sizeof(char16_t);
  std::string key;
  // Only a first guess: ASCII text needs more, as the little-endian bytes 41 00 become 41 01 01.
  key.reserve(count + count / 4);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b <= 1) {
      key += '\x01';
      key += static_cast<char>(b + 1);
    } else {
      key += static_cast<char>(b);
    }
  }
  return key;
}

// Zero and the two default locales stand for the calling thread's locale at the time of the call.
uint32_t ConcreteLocale(uint32_t aLocale) noexcept {
  if (aLocale == 0 || aLocale == kLocaleUserDefault || aLocale == kLocaleSystemDefault)
    return zbGetThreadLocale();
  return aLocale;
}

void Check(UErrorCode aStatus, const char* aWhat) {
  // ICU warnings, such as a fallback to another locale's data, do not count as failures.
  if (U_FAILURE(aStatus))
    throw EzbBaseException(zbErr::NotSupported, "%s: %s", {aWhat, u_errorName(aStatus)});
}

}  // namespace

// A flag added here passes zbCheckCollationFlags, so Prepare or the TzbCollation constructor must
// also give it an effect.
constinit const uint32_t zbCollationFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE |
                                            NORM_IGNORESYMBOLS | NORM_IGNOREKANATYPE |
                                            NORM_IGNOREWIDTH | SORT_STRINGSORT;

void zbCheckCollationFlags(uint32_t aFlags) {
  const uint32_t refused = aFlags & ~zbCollationFlags;
  if (refused == 0) return;
  std::string name;
  for (const TzbFlagName& f : kRefusedNames)
    if (refused & f.Flag) {
      name = f.Name;
      break;
    }
  // Isolates the lowest refused bit: $300 is reported as $100. Named flags come first, whatever
  // their position.
  if (name.empty()) name = Format("$%x", {refused & (~refused + 1)});
  throw EzbBaseException(zbErr::NotSupported, zbStandardTextMarker() +
                                                  " The comparison flag " + name +
                                                  " is not supported by the locale comparison.");
}

struct TzbCollation::TzbCollator {
  std::unique_ptr<icu::Collator> Collator;
};

TzbCollation::TzbCollation(uint32_t aLocale, uint32_t aFlags) : cLocale(aLocale), cFlags(aFlags) {
  zbCheckCollationFlags(aFlags);
  std::string name;
  if (aLocale != kLocaleInvariant) {
    name = zbLocaleIcuName(ConcreteLocale(aLocale));
    // Not an error: without a collator, SortKey and Compare use byte order.
    if (name.empty()) return;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(aLocale == kLocaleInvariant ? icu::Locale::getRoot()
                                                                : icu::Locale(name.c_str()),
                                    status));
  Check(status, "Collator::createInstance");
  const bool ignoreSymbols = (aFlags & NORM_IGNORESYMBOLS) != 0;
  const bool stringSort = (aFlags & SORT_STRINGSORT) != 0;
  // Makes canonically equivalent texts, such as a letter with its marks in another order, compare
  // equal. ICU setters do nothing once status holds a failure, so one Check after the last of them
  // is enough.
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  // Takes precedence over SORT_STRINGSORT. Spaces, punctuation, symbols and currency signs become
  // variable, and at tertiary strength shifted characters do not count at all.
  if (ignoreSymbols) {
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, status);
    collator->setMaxVariable(UCOL_REORDER_CODE_CURRENCY, status);
    collator->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
  } else if (stringSort) {
    // Punctuation and symbols weigh like other characters, from the first level on.
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    collator->setAttribute(UCOL_STRENGTH, UCOL_QUATERNARY, status);
  } else {
    // Spaces and punctuation count only on the fourth level: "co-op" and "coop" tie on the first
    // three and are told apart there. Tertiary strength would make them equal.
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, status);
    collator->setMaxVariable(UCOL_REORDER_CODE_PUNCTUATION, status);
    collator->setAttribute(UCOL_STRENGTH, UCOL_QUATERNARY, status);
  }
  Check(status, "Collator::setAttribute");
  cCollator = std::make_unique<TzbCollator>();
  cCollator->Collator = std::move(collator);
}

TzbCollation::~TzbCollation() = default;

namespace {

// Key comparisons call Compare per key: texts are only copied when a flag
// maps them.
constexpr uint32_t kMapping = NORM_IGNOREWIDTH | NORM_IGNOREKANATYPE | NORM_IGNORECASE |
                              NORM_IGNORENONSPACE;

}  // namespace

// Keys compared byte by byte order as Compare orders the texts, provided both come from the same
// locale and flags.
std::string TzbCollation::SortKey(std::u16string_view aText) const {
  if (!cCollator) return ByteOrderKey(aText);
  std::u16string mapped;
  if (cFlags & kMapping) {
    mapped = Prepare(aText, cFlags);
    // aText now points into mapped, which must live until the key is made.
    aText = mapped;
  }
  const icu::Collator& collator = *cCollator->Collator;
  const auto length = static_cast<int32_t>(aText.size());
  // ICU's key ends in its only zero byte; the first try fits most texts.
  std::string key(aText.size() * 4 + 16, '\0');
  // getSortKey returns the length it needs even when the buffer is too small. A text of 10 units
  // starts with 56 bytes; a longer key is fetched by a second call with the exact size.
  int32_t size = collator.getSortKey(aText.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                                     static_cast<int32_t>(key.size()));
  if (size > static_cast<int32_t>(key.size())) {
    key.assign(static_cast<size_t>(size), '\0');
    size = collator.getSortKey(aText.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                               static_cast<int32_t>(key.size()));
  }
  if (size <= 0 || size > static_cast<int32_t>(key.size()))
    throw EzbBaseException(zbErr::NotSupported, "%s: %s",
                           {"Collator::getSortKey", "no sort key"});
  // Drops the closing zero, which the returned size includes.
  key.resize(static_cast<size_t>(size) - 1);
  return key;
}

int8_t TzbCollation::Compare(std::u16string_view a, std::u16string_view b) const {
  if (!cCollator) return CompareBytes(a, b);
  // These hold the mapped texts that a and b are redirected to, so they must outlive the ICU call.
  std::u16string x;
  std::u16string y;
  if (cFlags & kMapping) {
    x = Prepare(a, cFlags);
    y = Prepare(b, cFlags);
    a = x;
    b = y;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      cCollator->Collator->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                   static_cast<int32_t>(b.size()), status);
  Check(status, "Collator::compare");
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// The reference stays valid while the process runs normally, since a finished collation is never
// removed from the map; the per-thread pointer relies on that.
const TzbCollation& zbSharedCollation(uint32_t aLocale, uint32_t aFlags) {
  // Locale in the upper half, flags in the lower: $409 with flags 1 gives $0000040900000001.
  // Resolving the locale first keeps threads with different default locales apart.
  const uint64_t key = (static_cast<uint64_t>(ConcreteLocale(aLocale)) << 32) | aFlags;
  // Callers tend to ask for one collation many times in a row.
  thread_local uint64_t lastKey = 0;
  thread_local const TzbCollation* last = nullptr;
  // last is tested too, because lastKey starts at 0 without a collation behind it.
  if (last && lastKey == key) return *last;
  static std::mutex lock;
  static std::map<uint64_t, std::unique_ptr<TzbCollation>> collations;
  const TzbCollation* found;
  {
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<TzbCollation>& slot = collations[key];
    if (!slot) {
      try {
        // Built under the lock, so threads asking for the same new key get one instance. The
        // locale comes from the key, already resolved, not from aLocale.
        slot = std::make_unique<TzbCollation>(static_cast<uint32_t>(key >> 32), aFlags);
      } catch (...) {
        // Removes the empty slot that collations[key] inserted; the next call for this key tries
        // again.
        collations.erase(key);
        throw;
      }
    }
    found = slot.get();
  }
  // Reached only on success, so an exception leaves the thread's previous pair intact.
  lastKey = key;
  last = found;
  return *found;
}

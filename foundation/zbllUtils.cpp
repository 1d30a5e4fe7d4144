/*
 * Gives the rest of the program its low-level helpers, from comparisons, bit arrays and hashes to
 * identifier checks, locale lookups, descriptor closing and a registry of live objects. The
 * command-line parameters, the home subfolder and the state-change hook sit behind gSettingsLock
 * and are copied out before use, while the locale and its cached code page belong to the thread.
 * The locale and code-page lists are built on first use and then read without a lock. Command-line
 * parameters must be stored before zbGetAppHomeDirectory runs, because its switches choose the
 * folder.
 */
#include "foundation/zbllUtils.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>

#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"
#include "platform/zbCodePage.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbInterface.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

// A 32-bit word copied from a bit array must hold bit n where zbTestBit finds it, in byte n / 8.
// That is true on little-endian machines alone, and zbFindFirstClearBit depends on it.
static_assert(std::endian::native == std::endian::little,
              "bit arrays and hashes assume little-endian words");

namespace {

// ---------------------------------------------------------------------------
// Process-wide values

std::mutex gSettingsLock;
// Kept here for callers to fetch; zbGetAppHomeDirectory does not read it but takes the subfolder
// as an argument.
std::string gAppHomeSubDir;                            // guarded by gSettingsLock
// Null while no hook is installed. The shared pointer lets a running call keep its hook alive
// after another thread has replaced it.
std::shared_ptr<TzbStateChangeHook> gStateChangeHook;  // guarded by gSettingsLock
// Holds the parameters without the program name, so index 0 is the first real parameter when
// zbSetCommandLine filled it.
std::vector<std::string> gCommandLineParams;           // guarded by gSettingsLock

// Atomic rather than guarded by the lock, since a plain function pointer can be swapped and read
// in one step.
std::atomic<TzbDisconnectObjectHook> gDisconnectObjectHook{nullptr};

// What zbDisconnectObject answers while no hook is installed.
constexpr uint32_t kNotImplemented = 0x80004001;

// Touches a to z alone and ignores the C locale, so the bytes of a multi-byte UTF-8 sequence pass
// through unchanged.
char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char16_t AsciiUpper16(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

// Equal apart from the case of ASCII letters; accented letters must match byte for byte. Names in
// the locale and code-page lists are matched by FoldCase instead, which folds all of Unicode.
bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// The text must be pure ASCII: each char becomes one code unit on its own, so a UTF-8 sequence
// would not be decoded. The callers pass digits and GUID text.
std::u16string WidenAscii(std::string_view aText) {
  return std::u16string(aText.begin(), aText.end());
}

// ---------------------------------------------------------------------------
// ICU helpers

std::string FromUChars(const UChar* aText, int32_t aLength) {
  return zbUtf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(aText),
                                           static_cast<size_t>(aLength)));
}

// Case-folded UTF-8: the key by which names are sorted and looked up.
std::string FoldCase(std::string_view aText) {
  // If ICU cannot open the map or fold the text, the text itself serves as the key, so lookups
  // then still work for names spelled exactly alike.
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open(nullptr, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return std::string(aText);
  // Folding can lengthen text: U+0390 takes two bytes and folds to three code points of two bytes
  // each. Sixteen spare bytes cover short growth, and the overflow branch covers the rest.
  std::string out(aText.size() + 16, '\0');
  int32_t n = ucasemap_utf8FoldCase(map, out.data(), static_cast<int32_t>(out.size()),
                                    aText.data(), static_cast<int32_t>(aText.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    // On overflow n is the length ICU needs, so the second call fits exactly. The missing
    // terminator then yields a warning, which U_FAILURE does not count as an error.
    out.resize(static_cast<size_t>(n));
    n = ucasemap_utf8FoldCase(map, out.data(), n, aText.data(),
                              static_cast<int32_t>(aText.size()), &status);
  }
  ucasemap_close(map);
  if (U_FAILURE(status)) return std::string(aText);
  out.resize(static_cast<size_t>(n));
  return out;
}

uint32_t PackVersion(const UVersionInfo aVersion) noexcept {
  return uint32_t(aVersion[0]) << 24 | uint32_t(aVersion[1]) << 16 | uint32_t(aVersion[2]) << 8 |
         aVersion[3];
}

// The system default locale's collators, shared read-only by all threads
// (ICU's comparison on a collator is const).
class TzbDefaultCollators {
 public:
  // Both collators are opened for en_US whatever locale the host or the thread uses. A collator
  // that fails to open stays null, and Compare then falls back to byte order.
  TzbDefaultCollators() {
    UErrorCode status = U_ZERO_ERROR;
    fCaseSensitive = ucol_open("en_US", &status);
    if (U_FAILURE(status)) fCaseSensitive = nullptr;
    status = U_ZERO_ERROR;
    fCaseInsensitive = ucol_open("en_US", &status);
    if (U_FAILURE(status)) {
      fCaseInsensitive = nullptr;
    } else {
      // Secondary strength drops the differences of the third level, among them upper and lower
      // case, but keeps accents: "a" equals "A" and still differs from "á".
      ucol_setStrength(fCaseInsensitive, UCOL_SECONDARY);
    }
  }
  ~TzbDefaultCollators() {
    if (fCaseSensitive) ucol_close(fCaseSensitive);
    if (fCaseInsensitive) ucol_close(fCaseInsensitive);
  }
  // The object owns its ICU handles; a copy would close them a second time.
  TzbDefaultCollators(const TzbDefaultCollators&) = delete;
  TzbDefaultCollators& operator=(const TzbDefaultCollators&) = delete;

  // Returns -1, 0 or 1. A result of 0 means equal for the collator, which need not mean equal
  // bytes.
  int8_t Compare(bool aIgnoreCase, std::string_view a, std::string_view b) const {
    const UCollator* collator = aIgnoreCase ? fCaseInsensitive : fCaseSensitive;
    if (collator) {
      UErrorCode status = U_ZERO_ERROR;
      UCollationResult r =
          ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size()), &status);
      if (U_SUCCESS(status)) return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }
    // Reached when the collator is missing or the comparison failed. This order is by bytes and
    // respects case even when aIgnoreCase is set.
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }

 private:
  UCollator* fCaseSensitive = nullptr;
  UCollator* fCaseInsensitive = nullptr;
};

// The local static is built by the first caller, with other threads waiting, and is not changed
// afterwards, which is why no lock is needed to compare.
const TzbDefaultCollators& DefaultCollators() {
  static const TzbDefaultCollators collators;
  return collators;
}

// UTF-16 in the default code page; should the conversion be impossible, the
// text stays readable as UTF-8.
std::string Utf16ToDefaultCodePage(std::u16string_view aText) {
  std::string bytes;
  // The conversion reports failure instead of giving partial text, so callers get either code-page
  // bytes or UTF-8 and are not told which.
  if (!zbUtf16ToCodePage(zbGetAnsiCodePage(), aText, bytes)) return zbUtf16ToUtf8(aText);
  return bytes;
}

// ---------------------------------------------------------------------------
// Locale and code-page tables

struct TzbBuiltInLocale {
  const char* Name;
  uint32_t Id;
};

// The names SQL and the catalogue accept and show, with the Windows locale
// identifier of each (sort in bits 16 to 19).
constexpr TzbBuiltInLocale kBuiltInLocales[] = {
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Qatar)", 0x4001},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (U.A.E.)", 0x3801},
    {"Arabic (Yemen)", 0x2401},
    {"Armenian", 0x042B},
    {"Azeri (Cyrillic)", 0x082C},
    {"Azeri (Latin)", 0x042C},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Chinese (Hong Kong S.A.R.) Stroke Count", 0x0C04},
    {"Chinese (Macau S.A.R.) Pronunciation", 0x1404},
    {"Chinese (Macau S.A.R.) Stroke Count", 0x21404},
    {"Chinese (PRC) Pronunciation", 0x0804},
    {"Chinese (PRC) Stroke Count", 0x20804},
    {"Chinese (Singapore) Pronunciation", 0x1004},
    {"Chinese (Singapore) Stroke Count", 0x21004},
    {"Chinese (Taiwan) Bopomofo", 0x30404},
    {"Chinese (Taiwan) Stroke Count", 0x0404},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Divehi", 0x0465},
    {"Dutch (Belgium)", 0x0813},
    {"Dutch (Netherlands)", 0x0413},
    {"English (Australia)", 0x0C09},
    {"English (Belize)", 0x2809},
    {"English (Canada)", 0x1009},
    {"English (Caribbean)", 0x2409},
    {"English (Ireland)", 0x1809},
    {"English (Jamaica)", 0x2009},
    {"English (New Zealand)", 0x1409},
    {"English (Philippines)", 0x3409},
    {"English (South Africa)", 0x1C09},
    {"English (Trinidad)", 0x2C09},
    {"English (United Kingdom)", 0x0809},
    {"English (United States)", 0x0409},
    {"English (Zimbabwe)", 0x3009},
    {"Estonian", 0x0425},
    {"Faroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Belgium)", 0x080C},
    {"French (Canada)", 0x0C0C},
    {"French (France)", 0x040C},
    {"French (Luxembourg)", 0x140C},
    {"French (Monaco)", 0x180C},
    {"French (Switzerland)", 0x100C},
    {"FYRO Macedonian", 0x042F},
    {"Galician", 0x0456},
    {"Georgian Modern", 0x10437},
    {"Georgian Traditional", 0x0437},
    {"German (Austria)", 0x0C07},
    {"German (Germany) Dictionary", 0x0407},
    {"German (Germany) Phone Book (DIN)", 0x10407},
    {"German (Liechtenstein)", 0x1407},
    {"German (Luxembourg)", 0x1007},
    {"German (Switzerland)", 0x0807},
    {"Greek", 0x0408},
    {"Gujarati", 0x0447},
    {"Hebrew", 0x040D},
    {"Hindi", 0x0439},
    {"Hungarian", 0x040E},
    {"Hungarian Technical", 0x1040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Italy)", 0x0410},
    {"Italian (Switzerland)", 0x0810},
    {"Japanese XJIS", 0x0411},
    {"Kannada", 0x044B},
    {"Kazakh", 0x043F},
    {"Konkani", 0x0457},
    {"Korean Dictionary", 0x0412},
    {"Kyrgyz (Cyrillic)", 0x0440},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Malay (Brunei Darussalam)", 0x083E},
    {"Malay (Malaysia)", 0x043E},
    {"Marathi", 0x044E},
    {"Mongolian (Cyrillic)", 0x0450},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Brazil)", 0x0416},
    {"Portuguese (Portugal)", 0x0816},
    {"Punjabi", 0x0446},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Sanskrit", 0x044F},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Serbian (Latin)", 0x081A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (International Sort) International", 0x0C0A},
    {"Spanish (Mexico)", 0x080A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Spanish (Traditional Sort) Traditional", 0x040A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Venezuela)", 0x200A},
    {"Swahili", 0x0441},
    {"Swedish", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Syriac", 0x045A},
    {"Tamil", 0x0449},
    {"Tatar", 0x0444},
    {"Telugu", 0x044A},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukrainian", 0x0422},
    {"Urdu", 0x0420},
    {"Uzbek (Cyrillic)", 0x0843},
    {"Uzbek (Latin)", 0x0443},
    {"Vietnamese", 0x042A},
};
// Adding or removing a row must change this count too, or the build stops.
static_assert(std::size(kBuiltInLocales) == 142);

// Alternate sorts whose LCID ICU resolves without (or with another)
// collation, and sorts ICU has no tailoring for (nearest locale instead).
constexpr TzbBuiltInLocale kIcuLocaleOverrides[] = {
    {"zh_Hant_MO@collation=pinyin", 0x1404},  // ICU's zh_Hant sorts by stroke
    {"zh_Hant_MO", 0x21404},
    {"zh_Hans_SG@collation=stroke", 0x21004},
    {"zh_Hant_TW@collation=zhuyin", 0x30404},
    {"hu_HU", 0x1040E},
    {"ka_GE", 0x10437},
};

// A sorted name list with its lookups, built once.
class TzbNamedIdList {
 public:
  // Adds in order; a name equal to an earlier one (ignoring case) is dropped.
  void Add(const std::string& aName, uint32_t aId) {
    // All calls of Add must come before the single call of Finish. Finish empties fKeys, so a name
    // added later would no longer be checked against the earlier ones, and the lookups would not
    // see it until another Finish appended it out of order.
    std::string key = FoldCase(aName);
    if (!fKeys.insert(key).second) return;
    fPending.push_back({std::move(key), TzbNamedId{aName, aId}});
  }

  // Turns the collected names into the three read-only forms: the sorted list, the sorted keys for
  // binary search and the map from identifier to name.
  void Finish() {
    std::sort(fPending.begin(), fPending.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, entry] : fPending) {
      // The name and identifier are read here and in the next line before the entry is moved into
      // fEntries; moving first would leave the map with an emptied name.
      fByKey.emplace_back(key, entry.Id);
      // The entries are visited in key order, so where two names share an identifier, the one that
      // sorts first is kept, not the one added first.
      fById.emplace(entry.Id, entry.Name);  // keeps the first name of an id
      fEntries.push_back(std::move(entry));
    }
    fPending.clear();
    fKeys.clear();
  }

  const std::vector<TzbNamedId>& Entries() const noexcept { return fEntries; }

  // Returns -1 when no name matches. The search key is folded exactly as in Add, because fByKey is
  // sorted by folded keys and a binary search with a raw name would miss.
  int32_t IdFromName(std::string_view aName) const {
    std::string key = FoldCase(aName);
    auto it = std::lower_bound(fByKey.begin(), fByKey.end(), key,
                               [](const auto& e, const std::string& k) { return e.first < k; });
    if (it == fByKey.end() || it->first != key) return -1;
    return static_cast<int32_t>(it->second);
  }

  // The pointer refers into fById and stays valid as long as the list, which for the two static
  // lists means until the process ends. Null means the identifier is unknown.
  const std::string* NameFromId(uint32_t aId) const {
    auto it = fById.find(aId);
    return it == fById.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_set<std::string> fKeys;
  std::vector<std::pair<std::string, TzbNamedId>> fPending;
  std::vector<TzbNamedId> fEntries;
  std::vector<std::pair<std::string, uint32_t>> fByKey;
  std::unordered_map<uint32_t, std::string> fById;
};

std::string IcuDisplayName(const char* aLocale) {
  UChar buf[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getDisplayName(aLocale, "en", buf, 256, &status);
  // A name of exactly 256 units fills the buffer without a terminator, so the text is taken by its
  // length. A longer name is an error and gives an empty string, which LocaleList skips.
  return U_SUCCESS(status) ? FromUChars(buf, std::min(n, 256)) : std::string();
}

std::string IcuSortName(const char* aLocale) {
  UChar buf[256];
  UErrorCode status = U_ZERO_ERROR;
  // Gives the readable name of the locale's collation keyword, or an empty string when the locale
  // carries none.
  int32_t n = uloc_getDisplayKeywordValue(aLocale, "collation", "en", buf, 256, &status);
  return U_SUCCESS(status) ? FromUChars(buf, std::min(n, 256)) : std::string();
}

std::string Trim(std::string aText) {
  // Removes blanks alone, not tabs or line breaks; text made up of blanks becomes empty.
  size_t b = aText.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = aText.find_last_not_of(' ');
  return aText.substr(b, e - b + 1);
}

const TzbBuiltInLocale* FindBuiltInLocale(uint32_t aId) noexcept {
  for (const auto& b : kBuiltInLocales)
    if (b.Id == aId) return &b;
  return nullptr;
}

// A neutral LCID names a language without a region: not a system locale.
bool IsNeutralLocale(uint32_t aId) noexcept { return (aId & 0xFFFF) >> 10 == 0; }

// Built-in names go in first, then the locales ICU offers beyond them. The building code must not
// call anything that asks for LocaleList again, such as zbIsKnownLocale, because it would re-enter
// the initialisation of the static.
const TzbNamedIdList& LocaleList() {
  static const TzbNamedIdList list = [] {
    TzbNamedIdList l;
    // A built-in locale is listed only if ICU can stand for it, so each built-in name shown also
    // has an ICU locale to collate with.
    for (const auto& b : kBuiltInLocales)
      if (!zbLocaleIcuName(b.Id).empty()) l.Add(b.Name, b.Id);
    int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
      // ICU answers 0 for a locale without a Windows identifier. Of the rest, language-only ones
      // are dropped (0x0009 has nothing above bit 9, while 0x0409 has), and so are identifiers
      // that the built-in table already names.
      uint32_t id = uloc_getLCID(uloc_getAvailable(i));
      if (id == 0 || IsNeutralLocale(id) || FindBuiltInLocale(id)) continue;
      // Named after the locale the identifier stands for, so that every
      // locale ICU folds into one identifier gives the same name; a locale
      // without a region is a neutral one, which is no system locale.
      std::string locale = zbLocaleIcuName(id);
      char base[ULOC_FULLNAME_CAPACITY];
      char country[ULOC_COUNTRY_CAPACITY];
      UErrorCode status = U_ZERO_ERROR;
      // ICU calls do nothing when status already holds an error, so one check after both calls is
      // enough. The base name leaves out the keywords; the collation is appended in readable form
      // below.
      uloc_getBaseName(locale.c_str(), base, sizeof base, &status);
      uloc_getCountry(locale.c_str(), country, sizeof country, &status);
      if (locale.empty() || U_FAILURE(status) || country[0] == 0) continue;
      std::string name = IcuDisplayName(base);
      std::string sort = IcuSortName(locale.c_str());
      if (!sort.empty() && !SameTextAscii(sort, "Default")) name += " " + sort;
      name = Trim(std::move(name));
      // Several ICU locales can share an identifier and thus produce the same name; Add drops the
      // repeats.
      if (!name.empty()) l.Add(name, id);
    }
    l.Finish();
    return l;
  }();
  return list;
}

std::string CodePageNameFromDescription(std::string_view aDescription) {
  // Takes the text from the first opening to the last closing parenthesis, so "x (y (z))" gives "y
  // (z)". A description without such a pair is used whole.
  size_t open = aDescription.find('(');
  size_t close = aDescription.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::string(aDescription);
  return std::string(aDescription.substr(open + 1, close - open - 1));
}

// Lists just the pages that zbIsValidCodePage accepts, which also makes this list the gate for
// zbSetDefaultCodePage.
const TzbNamedIdList& CodePageList() {
  static const TzbNamedIdList list = [] {
    TzbNamedIdList l;
    for (const TzbCodePageEntry& cp : zbCodePageTable())
      if (zbIsValidCodePage(cp.CodePage))
        l.Add(CodePageNameFromDescription(cp.Description), cp.CodePage);
    l.Finish();
    return l;
  }();
  return list;
}

// ---------------------------------------------------------------------------
// Per-thread locale

thread_local uint32_t tThreadLocale = 1033;
// Remembers the code page of the locale last asked for on this thread. Valid tells an empty cache
// from a stored answer for locale 0, and a stored CodePage may itself be -1 or 0.
struct TzbThreadCodePageCache {
  bool Valid = false;
  uint32_t LocaleID = 0;
  int32_t CodePage = 0;
};
thread_local TzbThreadCodePageCache tCodePageCache;

// ---------------------------------------------------------------------------
// Live objects

class TzbLiveObjectRegistry {
 public:
  // Adding an address twice keeps a single entry, so one Remove is enough to forget it.
  void Add(const void* aObject) {
    Shard& s = ShardOf(aObject);
    std::lock_guard guard(s.Lock);
    s.Objects.insert(aObject);
  }
  void Remove(const void* aObject) noexcept {
    Shard& s = ShardOf(aObject);
    std::lock_guard guard(s.Lock);
    s.Objects.erase(aObject);
  }
  bool Contains(const void* aObject) noexcept {
    Shard& s = ShardOf(aObject);
    std::lock_guard guard(s.Lock);
    return s.Objects.count(aObject) != 0;
  }

 private:
  // Objects are spread over 64 independently locked sets, so threads that create and destroy
  // different objects seldom wait for each other.
  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex Lock;
    std::unordered_set<const void*> Objects;  // guarded by Lock
  };
  Shard& ShardOf(const void* aObject) noexcept {
    // Example: address 0x1000 gives 512 ^ 4 = 516, which is shard 4, and its neighbour 0x1008
    // gives 513 ^ 4 = 517, shard 5. Add, Remove and Contains must all choose the shard here, or an
    // object would be sought in the wrong set.
    uintptr_t a = reinterpret_cast<uintptr_t>(aObject);
    // Objects are at least 8-byte aligned: the low bits tell nothing.
    return fShards[(a >> 3 ^ a >> 10) % kShards];
  }
  std::array<Shard, kShards> fShards;
};

// Built on first use, so objects created during static initialisation can already register.
TzbLiveObjectRegistry& LiveObjects() {
  static TzbLiveObjectRegistry registry;
  return registry;
}

[[noreturn]] void RaiseCreateFolderError(const std::string& aPath) {
  throw Exception("Could not create App Home Directory: " + aPath);
}

void CreateFolder(const std::string& aPath, const std::string& aShownPath) {
  std::error_code ec;
  // An existing folder is no error here. The second check catches what the first may not report,
  // such as a path that names something other than a folder.
  std::filesystem::create_directories(aPath, ec);
  if (ec || !std::filesystem::is_directory(aPath, ec)) RaiseCreateFolderError(aShownPath);
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide values

// One setting for the whole process, kept by the code-page layer.
uint16_t zbDefaultCodePage() noexcept { return zbGetAnsiCodePage(); }

// The page must be in CodePageList and be accepted by the code-page layer. The list is asked
// first, so an unlisted page is refused before the current setting is touched.
void zbSetDefaultCodePage(uint16_t aCodePage) {
  if (!zbIsKnownCodePage(aCodePage) || !zbSetAnsiCodePage(aCodePage))
    throw EzbBaseException(zbErr::InvalidParameter, "Unknown code page: %d", {aCodePage});
}

std::string zbAppHomeSubDir() {
  std::lock_guard guard(gSettingsLock);
  return gAppHomeSubDir;
}

void zbSetAppHomeSubDir(const std::string& aSubDir) {
  std::lock_guard guard(gSettingsLock);
  gAppHomeSubDir = aSubDir;
}

// An empty function removes the hook. A thread that has already fetched the old hook may still be
// running it after this returns, so whatever the old hook uses must live on for a while.
void zbSetStateChangeHook(TzbStateChangeHook aHook) {
  auto hook = aHook ? std::make_shared<TzbStateChangeHook>(std::move(aHook)) : nullptr;
  std::lock_guard guard(gSettingsLock);
  gStateChangeHook = std::move(hook);
}

// Copies the shared pointer under the lock and calls the hook through the copy. Does nothing when
// no hook is installed.
void zbCallStateChangeHook() {
  std::shared_ptr<TzbStateChangeHook> hook;
  {
    std::lock_guard guard(gSettingsLock);
    hook = gStateChangeHook;
  }
  // Called outside the lock: the hook may take its time or reinstall itself.
  if (hook) (*hook)();
}

void zbSetDisconnectObjectHook(TzbDisconnectObjectHook aHook) noexcept {
  gDisconnectObjectHook.store(aHook);
}

TzbDisconnectObjectHook zbGetDisconnectObjectHook() noexcept {
  return gDisconnectObjectHook.load();
}

uint32_t zbDisconnectObject(TObject* aObject) {
  // The pointer is loaded once: testing and calling through two loads could meet a hook that was
  // removed in between.
  TzbDisconnectObjectHook hook = gDisconnectObjectHook.load();
  return hook ? hook(aObject) : kNotImplemented;
}

// ---------------------------------------------------------------------------
// Comparisons

int8_t zbCompareMem(const void* a, const void* b, size_t aLen) noexcept {
  // With a length of 0 the pointers are not looked at, so they may be null.
  if (aLen == 0) return 0;
  int c = std::memcmp(a, b, aLen);
  // The result of memcmp can be any int, and narrowing it directly could lose the sign or turn 256
  // into 0.
  return c < 0 ? -1 : c > 0;
}

// Bytes decide first and length breaks the tie: {1,2} sorts before {1,2,3}, but {2} sorts after
// {1,9}.
int8_t zbCompareByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
  if (!a.empty() && !b.empty()) {
    int8_t c = zbCompareMem(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
  }
  return zbCompareUInt64(a.size(), b.size());
}

namespace {
template <bool IgnoreCase>
int8_t CompareShortString(const uint8_t* a, const uint8_t* b, uint32_t aMaxLen) noexcept {
  // Byte 0 holds the length and the text starts at byte 1, hence the loop from 1 to n. The length
  // is capped by aMaxLen, so a length byte larger than the field does not lead the loop past it:
  // "ab" and "abc" are equal with aMaxLen 2.
  uint32_t la = std::min<uint32_t>(a[0], aMaxLen);
  uint32_t lb = std::min<uint32_t>(b[0], aMaxLen);
  uint32_t n = std::min(la, lb);
  for (uint32_t i = 1; i <= n; ++i) {
    uint8_t ca = a[i], cb = b[i];
    if constexpr (IgnoreCase) {
      ca = static_cast<uint8_t>(AsciiUpper(static_cast<char>(ca)));
      cb = static_cast<uint8_t>(AsciiUpper(static_cast<char>(cb)));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return zbCompareCardinal(la, lb);
}

template <bool IgnoreCase>
int8_t CompareStrLW(const char16_t* a, const char16_t* b, size_t aCount) noexcept {
  // Stops at the first difference, at a common terminator or after aCount units, so "abc" and
  // "abd" are equal for a count of 2. The strings need no terminator if aCount units are readable.
  // The order is by code unit, which puts surrogate pairs before U+E000 to U+FFFF.
  for (size_t i = 0; i < aCount; ++i) {
    char16_t ca = a[i], cb = b[i];
    if constexpr (IgnoreCase) {
      ca = AsciiUpper16(ca);
      cb = AsciiUpper16(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both units are equal at this point, so a zero means that both strings end here; going on
    // would read beyond them.
    if (ca == 0) return 0;
  }
  return 0;
}
}  // namespace

int8_t zbCompareShortString(const uint8_t* a, const uint8_t* b, uint32_t aMaxLen) noexcept {
  return CompareShortString<false>(a, b, aMaxLen);
}

int8_t zbCompareShortStringCI(const uint8_t* a, const uint8_t* b, uint32_t aMaxLen) noexcept {
  return CompareShortString<true>(a, b, aMaxLen);
}

int8_t zbCompareStrLocale(std::string_view a, std::string_view b) {
  return DefaultCollators().Compare(false, a, b);
}

int8_t zbCompareTextLocale(std::string_view a, std::string_view b) {
  return DefaultCollators().Compare(true, a, b);
}

int8_t zbCompareStrLW(const char16_t* a, const char16_t* b, size_t aCount) noexcept {
  return CompareStrLW<false>(a, b, aCount);
}

int8_t zbCompareTextLW(const char16_t* a, const char16_t* b, size_t aCount) noexcept {
  return CompareStrLW<true>(a, b, aCount);
}

// ---------------------------------------------------------------------------
// Equality

bool zbSameByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool zbSameGuid(const TGUID& a, const TGUID& b) noexcept { return a == b; }

bool zbStartsWith(std::string_view aText, std::string_view aPrefix) noexcept {
  // substr shortens itself to the text available, so a text shorter than the prefix compares
  // unequal, and an empty prefix matches every text.
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

// ---------------------------------------------------------------------------
// Bit arrays

void zbClearAllBits(void* aBits, uint32_t aCount) noexcept {
  // Rounds up to whole bytes: 10 bits clear 2 bytes, including the 6 bits past the count. The sum
  // is 64-bit because a count near the top of uint32_t would wrap and clear almost nothing.
  std::memset(aBits, 0, (uint64_t{aCount} + 7) / 8);
}

void zbSetAllBits(void* aBits, uint32_t aCount) noexcept {
  // The spare bits of the last byte are set as well, so code that looks at whole bytes must not
  // take them for entries.
  std::memset(aBits, 0xFF, (uint64_t{aCount} + 7) / 8);
}

void zbClearBit(void* aBits, uint32_t aIndex) noexcept {
  // Bit 10 is bit 2 of byte 1: 10 >> 3 is 1, 10 & 7 is 2, and the mask is the inverse of 4. The
  // index is not checked against the array.
  static_cast<uint8_t*>(aBits)[aIndex >> 3] &= static_cast<uint8_t>(~(1u << (aIndex & 7)));
}

void zbSetBit(void* aBits, uint32_t aIndex) noexcept {
  static_cast<uint8_t*>(aBits)[aIndex >> 3] |= static_cast<uint8_t>(1u << (aIndex & 7));
}

bool zbTestBit(const void* aBits, uint32_t aIndex) noexcept {
  return (static_cast<const uint8_t*>(aBits)[aIndex >> 3] >> (aIndex & 7)) & 1;
}

// Reads whole 32-bit words, so the memory must extend to the next multiple of 4 bytes even if
// aCount ends earlier. Returns -1 when all aCount bits are set or aCount is 0.
int32_t zbFindFirstClearBit(const void* aBits, uint32_t aCount) noexcept {
  const auto* bytes = static_cast<const uint8_t*>(aBits);
  for (uint64_t first = 0; first < aCount; first += 32) {
    uint32_t word;
    std::memcpy(&word, bytes + first / 8, sizeof word);
    if (word == 0xFFFFFFFFu) continue;
    uint64_t index = first + static_cast<uint32_t>(std::countr_one(word));
    // The last word may hold bits beyond the count. With 10 bits all set, the word 0x000003FF has
    // 10 trailing ones, index 10 is not below 10, and the answer is -1.
    return index < aCount ? static_cast<int32_t>(index) : -1;
  }
  return -1;
}

void zbOrBits(void* aDest, const void* aSrc, uint32_t aCount) noexcept {
  auto* dst = static_cast<uint8_t*>(aDest);
  const auto* src = static_cast<const uint8_t*>(aSrc);
  // 40 bits make 5 bytes: one round of the word loop and one single byte. Unlike
  // zbFindFirstClearBit, this stays within the rounded-up byte count of both arrays.
  size_t bytes = (uint64_t{aCount} + 7) / 8;
  size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    // Copying through memcpy lets the arrays start at any address; a cast to uint32_t* would
    // require alignment.
    uint32_t d, s;
    std::memcpy(&d, dst + i, 4);
    std::memcpy(&s, src + i, 4);
    d |= s;
    std::memcpy(dst + i, &d, 4);
  }
  for (; i < bytes; ++i) dst[i] |= src[i];
}

// ---------------------------------------------------------------------------
// Text

void zbCharLowerW(char16_t* aText) noexcept {
  // Works in place and keeps the length, so a mapping is applied only when it needs as many code
  // units as the original. Unpaired surrogates are left as they are.
  if (!aText) return;
  for (size_t i = 0; aText[i] != 0;) {
    char16_t c = aText[i];
    // Reading the next unit is allowed because the current one is not the terminator; at the end
    // of the text the next unit is 0, which is no trail surrogate.
    if (U16_IS_LEAD(c) && U16_IS_TRAIL(aText[i + 1])) {
      UChar32 lower = u_tolower(U16_GET_SUPPLEMENTARY(c, aText[i + 1]));
      if (U16_LENGTH(lower) == 2) {
        aText[i] = static_cast<char16_t>(U16_LEAD(lower));
        aText[i + 1] = static_cast<char16_t>(U16_TRAIL(lower));
      }
      i += 2;
      continue;
    }
    if (!U16_IS_SURROGATE(c)) {
      UChar32 lower = u_tolower(c);
      if (U16_LENGTH(lower) == 1) aText[i] = static_cast<char16_t>(lower);
    }
    ++i;
  }
}

const char16_t* zbStrPosW(const char16_t* aText, const char16_t* aSub) noexcept {
  // An empty search text counts as not found, unlike in the standard strstr, which would return
  // the start.
  if (!aText || !aSub || *aText == 0 || *aSub == 0) return nullptr;
  for (const char16_t* p = aText; *p != 0; ++p) {
    // The comparison cannot run past the text: at its terminator p[k] is 0, which differs from the
    // nonzero aSub[k].
    size_t k = 0;
    while (aSub[k] != 0 && p[k] == aSub[k]) ++k;
    if (aSub[k] == 0) return p;
  }
  return nullptr;
}

int32_t zbStrContainsW(const char16_t* aText, const char16_t* aSub) noexcept {
  // Not a truth value: 0 means found and -1 means not found.
  return zbStrPosW(aText, aSub) ? 0 : -1;
}

char16_t* zbStrPLCopyW(std::u16string_view aSource, char16_t* aDest, size_t aMaxLen) noexcept {
  if (!aDest) return aDest;
  // aDest needs room for aMaxLen + 1 units, because the terminator comes on top of the copied
  // text. A longer source is cut without notice.
  size_t n = std::min(aSource.size(), aMaxLen);
  std::memcpy(aDest, aSource.data(), n * sizeof(char16_t));
  aDest[n] = 0;
  return aDest;
}

void zbSplitAtChar(std::string_view aText, const TzbAnsiCharSet& aChars, std::string& aBefore,
                   std::string& aAfter) {
  // Only code points up to 255 can match: an ASCII byte, or a two-byte
  // sequence with lead byte C2 or C3.
  for (size_t i = 0; i < aText.size();) {
    uint8_t lead = static_cast<uint8_t>(aText[i]);
    // Starts as a value no set member can have. Bytes that are neither ASCII nor the start of a
    // matching two-byte sequence keep it and are stepped over one at a time.
    uint32_t cp = 0x100;
    size_t len = 1;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < aText.size() &&
               (static_cast<uint8_t>(aText[i + 1]) & 0xC0) == 0x80) {
      // For é, bytes C3 A9, this gives 3 << 6 | 0x29 = 0xE9.
      cp = (lead & 0x1Fu) << 6 | (static_cast<uint8_t>(aText[i + 1]) & 0x3Fu);
      len = 2;
    }
    if (cp < 0x100 && aChars.test(cp)) {
      // The separator itself goes into neither part. aText must not view aBefore, which is
      // overwritten here before aAfter is cut from aText.
      aBefore = std::string(aText.substr(0, i));
      aAfter = std::string(aText.substr(i + len));
      return;
    }
    i += len;
  }
  // Without a separator the whole text counts as the part before it.
  aBefore = std::string(aText);
  aAfter.clear();
}

void zbWidenBytes(const uint8_t* aSrc, char16_t* aDst, size_t aLen) noexcept {
  // Each byte becomes the code unit of the same value; no code page takes part, so bytes from 0x80
  // up are read as Latin-1.
  for (size_t i = 0; i < aLen; ++i) aDst[i] = aSrc[i];
}

// aCount counts 16-bit words, so 2 * aCount bytes are changed: 0x1234 becomes 0x3412. Calling it
// twice restores the buffer.
void zbSwapWordBytes(void* aBuf, size_t aCount) noexcept {
  auto* b = static_cast<uint8_t*>(aBuf);
  for (size_t i = 0; i < aCount; ++i) std::swap(b[2 * i], b[2 * i + 1]);
}

// An argument of another kind gives an empty string; it is not converted.
std::string zbVarRecToStr(const TzbFormatArg& aArg) {
  return aArg.GetKind() == TzbFormatArg::Kind::String ? aArg.AsString() : std::string();
}

std::u16string zbIntToStrW(int32_t aValue) { return WidenAscii(std::to_string(aValue)); }
std::u16string zbInt64ToStrW(int64_t aValue) { return WidenAscii(std::to_string(aValue)); }

// Goes through zbFormatCount, whereas zbIntToAnsiStr and zbInt64ToAnsiStr give the bare digits of
// std::to_string.
std::string zbIntToStr(int64_t aValue) { return zbFormatCount(aValue); }

std::u16string zbFloatToStrW(long double aValue, const TzbFormatSettings& aSettings) {
  return zbUtf8ToUtf16(FloatToStr(aValue, aSettings));
}

std::u16string zbTimeToStrW(TDateTime aValue) {
  return zbUtf8ToUtf16(TimeToStr(aValue, zbDefaultFormatSettings()));
}

std::u16string zbDateToStrW(TDateTime aValue) {
  return zbUtf8ToUtf16(DateToStr(aValue, zbDefaultFormatSettings()));
}

std::u16string zbDateTimeToStrW(TDateTime aValue) {
  return zbUtf8ToUtf16(DateTimeToStr(aValue, zbDefaultFormatSettings()));
}

std::u16string zbGuidToStrW(const TGUID& aGuid) { return WidenAscii(zbGuidToAnsiStr(aGuid)); }

std::string zbIntToAnsiStr(int32_t aValue) { return std::to_string(aValue); }
std::string zbInt64ToAnsiStr(int64_t aValue) { return std::to_string(aValue); }

std::string zbFloatToAnsiStr(long double aValue, const TzbFormatSettings& aSettings) {
  // The Ansi forms are made from the wide ones, so both show the same text; the bytes depend on
  // the default code page at the time of the call.
  return Utf16ToDefaultCodePage(zbFloatToStrW(aValue, aSettings));
}

std::string zbTimeToAnsiStr(TDateTime aValue) {
  return Utf16ToDefaultCodePage(zbTimeToStrW(aValue));
}

std::string zbDateToAnsiStr(TDateTime aValue) {
  return Utf16ToDefaultCodePage(zbDateToStrW(aValue));
}

std::string zbDateTimeToAnsiStr(TDateTime aValue) {
  return Utf16ToDefaultCodePage(zbDateTimeToStrW(aValue));
}

std::string zbGuidToAnsiStr(const TGUID& aGuid) { return aGuid.ToString(); }

int32_t zbAnsiStrToIntDef(std::string_view aText, int32_t aDefault) {
  try {
    return StrToInt(std::string(aText));
  } catch (const EConvertError&) {
    return aDefault;
  } catch (const ERangeError&) {
    return aDefault;
  }
}

TzbUnicodeStrings zbUnicodeStringsFromString(const std::string& aText) {
  // Empty text gives a list without entries, not a list with one empty string.
  return aText.empty() ? TzbUnicodeStrings() : TzbUnicodeStrings{aText};
}

void zbUnicodeStringsAdd(TzbUnicodeStrings& aStrings, const std::string& aText) {
  aStrings.push_back(aText);
}

std::string zbUnicodeStringsExtract(TzbUnicodeStrings& aStrings, size_t aIndex) {
  // Checked before anything moves, so the list is unchanged when this throws. On success the later
  // entries move down by one and keep their order.
  if (aIndex >= aStrings.size())
    throw ERangeError(Format("List index out of bounds (%d)", {static_cast<int64_t>(aIndex)}));
  std::string result = std::move(aStrings[aIndex]);
  aStrings.erase(aStrings.begin() + static_cast<std::ptrdiff_t>(aIndex));
  return result;
}

void zbStringsFromArray(const std::vector<std::string>& aArray, TStringList& aStrings) {
  struct UpdateBracket {
    TStringList& List;
    explicit UpdateBracket(TStringList& aList) : List(aList) { List.BeginUpdate(); }
    // As a destructor this also runs when Clear or Add throws, so BeginUpdate does not stay
    // without its EndUpdate.
    ~UpdateBracket() { List.EndUpdate(); }
  } bracket(aStrings);
  aStrings.Clear();
  for (const auto& s : aArray) aStrings.Add(s);
}

std::vector<std::string> zbStringsToArray(const TStringList* aStrings) {
  return aStrings ? aStrings->ToVector() : std::vector<std::string>();
}

int32_t zbVarArrayLength(const Variant& aVariantArray) {
  // Looks at the first dimension only: bounds 0 to 4 give 5, and bounds 0 to -1 give 0.
  return VarArrayHighBound(aVariantArray, 1) - VarArrayLowBound(aVariantArray, 1) + 1;
}

// ---------------------------------------------------------------------------
// Hashes

uint32_t zbHashBytes(const void* aData, size_t aLen) noexcept {
  // Each byte is added after a shift by 4. Whatever reaches the top four bits is folded back into
  // bits 4 to 7 and then cleared, so the result stays below 0x10000000. The bytes 61 62 give 0x61,
  // then 0x610 + 0x62 = 0x672; no bytes give 0.
  const auto* p = static_cast<const uint8_t*>(aData);
  uint32_t h = 0;
  for (size_t i = 0; i < aLen; ++i) {
    h = (h << 4) + p[i];
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t zbHashString(std::u16string_view aText) noexcept {
  uint32_t h = 0;
  for (char16_t unit : aText) {
    // Low byte first, so the hash equals zbHashBytes over the same UTF-16 text in memory. "A"
    // feeds 41 and 00 and gives 0x410. The step must stay the same as in zbHashBytes.
    for (uint8_t b : {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)}) {
      h = (h << 4) + b;
      uint32_t g = h & 0xF0000000u;
      if (g != 0) h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}

// Converts first, so both overloads agree for the same text. The result generally differs from
// zbHashBytes over the UTF-8 bytes.
uint32_t zbHashString(std::string_view aUtf8Text) { return zbHashString(zbUtf8ToUtf16(aUtf8Text)); }

// ---------------------------------------------------------------------------
// Names

const TzbAnsiCharSet& zbIdentifierChars() noexcept {
  static const TzbAnsiCharSet chars = [] {
    TzbAnsiCharSet s;
    // The blank belongs to the set because it may stand inside a name; zbCheckValidIdentifier
    // refuses it at either end by a separate test.
    for (char c : std::string_view(" !#$%&()+-.@[]^_{}~")) s.set(static_cast<uint8_t>(c));
    for (int c = '0'; c <= '9'; ++c) s.set(c);
    for (int c = 'A'; c <= 'Z'; ++c) s.set(c);
    for (int c = 'a'; c <= 'z'; ++c) s.set(c);
    return s;
  }();
  return chars;
}

bool zbIsPlainName(std::string_view aName) noexcept {
  // Stricter than the identifier set in one respect: a dot is refused here, so "a.b" can be a
  // valid identifier without being a plain name.
  return !aName.empty() && aName.find_first_of("\"*./:<>?\\|") == std::string_view::npos;
}

bool zbIsRootTableName(std::string_view aName) noexcept { return zbIsPlainName(aName); }

// The prefix must match in upper case; "$sql$" is not recognised.
bool zbIsSqlSystemName(std::string_view aName) noexcept { return zbStartsWith(aName, "$SQL$"); }

// Returns 0 for a valid name, otherwise the result of zbSetMessage for aErrorCode with the reason
// as its text. The first rule broken decides the message.
uint32_t zbCheckValidIdentifier(std::string_view aName, uint32_t aErrorCode, bool aAllowEmpty,
                                bool aAllowReserved) {
  constexpr size_t kMaxLength = 128;
  auto fail = [aErrorCode](const std::string& aReason) {
    return EzbBaseException::zbSetMessage(aErrorCode, zbStandardTextMarker() + aReason);
  };
  std::u16string name = zbUtf8ToUtf16(aName);
  // Must come first, because the tests below read the first and last character.
  if (name.empty()) return aAllowEmpty ? 0 : fail(" Empty string is not allowed.");
  if (name.front() == u' ' || name.back() == u' ')
    return fail(" Leading/trailing spaces are not allowed.");
  // Counts UTF-16 code units, so a character outside the basic plane counts twice.
  if (name.size() > kMaxLength) return fail(" Maximum length of 128 characters has been exceeded.");
  const TzbAnsiCharSet& valid = zbIdentifierChars();
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    // The range test has to precede the lookup, since the set covers character values up to 255.
    if (c <= 0xFF && valid.test(c)) continue;
    // Takes both halves of a surrogate pair, so the message shows the whole character rather than
    // half of it.
    size_t len = U16_IS_LEAD(c) && i + 1 < name.size() && U16_IS_TRAIL(name[i + 1]) ? 2 : 1;
    return fail(" \"" + zbUtf16ToUtf8(std::u16string_view(name).substr(i, len)) +
                "\" is not a valid character.");
  }
  if (name.front() == u'$' && !aAllowReserved) return fail(" Reserved Identifier not allowed.");
  return 0;
}

std::string zbMakeValidIdentifier(std::string_view aName) {
  return zbMakeValidIdentifierEx(aName, zbIdentifierChars());
}

std::string zbMakeValidIdentifierEx(std::string_view aName, const TzbAnsiCharSet& aChars) {
  std::u16string name = zbUtf8ToUtf16(aName);
  // Shortened before the outer blanks are located: a blank that the cut moves to the end is then
  // seen as trailing and replaced.
  if (name.size() > 128) name.resize(128);
  size_t first = name.find_first_not_of(u' ');
  size_t last = name.find_last_not_of(u' ');
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    // Only blanks outside the first and last nonblank count as outer: with the standard set " a b
    // " becomes "_a b_". A name of blanks alone becomes all underscores. An empty name stays empty
    // and a leading $ is kept, and zbCheckValidIdentifier may still refuse either.
    bool outerBlank = first == std::u16string::npos || i < first || i > last;
    if ((c == u' ' && outerBlank) || c > 0xFF || !aChars.test(c)) name[i] = u'_';
  }
  return zbUtf16ToUtf8(name);
}

// ---------------------------------------------------------------------------
// Command line

void zbSetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> params;
  // Skips argv[0], the program itself. A null entry becomes an empty string, so the later
  // parameters keep their positions.
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  zbSetCommandLineParams(std::move(params));
}

void zbSetCommandLineParams(std::vector<std::string> aParams) {
  std::lock_guard guard(gSettingsLock);
  gCommandLineParams = std::move(aParams);
}

std::vector<std::string> zbGetCommandLineParams() {
  std::lock_guard guard(gSettingsLock);
  // Returns a copy, so callers can walk the parameters without holding the lock.
  return gCommandLineParams;
}

bool zbFindSwitch(std::string_view aName) {
  for (const auto& p : zbGetCommandLineParams()) {
    // The parameter must consist of the prefix and the name alone: "-NAME" is found, "-NAME:x" is
    // not and belongs to zbGetSwitchValue.
    if (p.size() == aName.size() + 1 && (p[0] == '-' || p[0] == '/') &&
        SameTextAscii(std::string_view(p).substr(1), aName))
      return true;
  }
  return false;
}

// Expects one prefix character, the name, a colon and the value. For "-CONFIG:/data" the name part
// is characters 1 to 6, the colon is at 7, and the value is "/data". aValue is empty whenever the
// result is false.
bool zbGetSwitchValueEx(std::string_view aName, std::string_view aPrefixes, bool aIgnoreCase,
                        std::string& aValue) {
  aValue.clear();
  for (const auto& param : zbGetCommandLineParams()) {
    if (param.empty()) continue;
    // With no prefixes given, any first character is accepted, yet it is still skipped as if it
    // were one.
    if (!aPrefixes.empty() && aPrefixes.find(param[0]) == std::string_view::npos) continue;
    std::string_view namePart = std::string_view(param).substr(1, aName.size());
    if (aIgnoreCase ? !SameTextAscii(namePart, aName) : namePart != aName) continue;
    size_t colon = 1 + aName.size();
    // The first parameter whose name part matches settles the answer; later ones are not looked
    // at.
    if (colon >= param.size() || param[colon] != ':') return false;
    // An empty value is refused when case is ignored and accepted otherwise. zbGetSwitchValue
    // ignores case, so its callers get a nonempty value with true, and zbGetAppHomeDirectory
    // relies on that for config.front().
    if (aIgnoreCase && colon + 1 >= param.size()) return false;
    aValue = param.substr(colon + 1);
    return true;
  }
  return false;
}

bool zbGetSwitchValue(std::string_view aName, std::string& aValue) {
  return zbGetSwitchValueEx(aName, "-/", true, aValue);
}

// ---------------------------------------------------------------------------
// Home folder

std::string zbEncodeFolderName(std::string_view aFolder) {
  constexpr std::u16string_view kEncoded = u" #%*+/:<>[\\]";
  std::u16string folder = zbUtf8ToUtf16(aFolder);
  std::string out;
  out.reserve(folder.size());
  for (char16_t c : folder) {
    // The slash is encoded too, which turns a whole path into a single folder name: "a b" becomes
    // "a%20b". Surrogates lie above 0x20AC and are encoded here, so the branch below converts
    // complete characters only.
    if (c < 0x20 || c >= 0x20AC || kEncoded.find(c) != std::u16string_view::npos) {
      out += Format("%%%.2x", {static_cast<uint32_t>(c)});
    } else {
      out += zbUtf16ToUtf8(std::u16string_view(&c, 1));
    }
  }
  return out;
}

// The result ends with a slash on every path. A CONFIG switch replaces the usual location
// entirely, and aSubDir and SERVICENAME then play no part.
std::string zbGetAppHomeDirectory(const std::string& aSubDir) {
  std::string h;
  std::string config;
  if (zbGetSwitchValue("CONFIG", config)) {
    // Decided before the trailing slashes go, because "/" itself is stripped to an empty string
    // and would otherwise look relative. "/srv/data/" ends up as "/srv/data/" again, and a
    // relative value is placed behind the program folder.
    bool absolute = config.front() == '/';
    h = config;
    while (!h.empty() && h.back() == '/') h.pop_back();
    if (!absolute) h = zbProgramFolder() + h;
    // "/" itself is the root folder, which always exists.
    if (!h.empty()) CreateFolder(h, h);
    return h + "/";
  }

  h = zbAppDataFolder() + aSubDir;
  if (h.empty() || h.back() != '/') h += '/';
  // The encoded program folder is part of the path, so programs in different folders get different
  // homes.
  h += zbEncodeFolderName(zbProgramFolder());
  CreateFolder(h, h);
  h += '/';

  std::string serviceName;
  // The default service name, in any ASCII case, shares the folder of a run without the switch;
  // another name gets a subfolder of its own.
  if (zbGetSwitchValue("SERVICENAME", serviceName) &&
      !SameTextAscii(serviceName, zbDefaultServiceName)) {
    h += serviceName + "/";
    CreateFolder(h, h);
  }
  return h;
}

// ---------------------------------------------------------------------------
// Locales and code pages

const std::vector<TzbNamedId>& zbGetLocaleList() { return LocaleList().Entries(); }
const std::vector<TzbNamedId>& zbGetCodePageList() { return CodePageList().Entries(); }

int32_t zbLocaleIdFromName(std::string_view aName) { return LocaleList().IdFromName(aName); }

// An unknown identifier gives the text "<Unknown>", so use zbIsKnownLocale to test for one.
std::string zbLocaleNameFromId(uint32_t aId) {
  const std::string* name = LocaleList().NameFromId(aId);
  return name ? *name : std::string("<Unknown>");
}

bool zbIsKnownLocale(uint32_t aId) { return LocaleList().NameFromId(aId) != nullptr; }

int32_t zbCodePageFromName(std::string_view aName) { return CodePageList().IdFromName(aName); }

std::string zbCodePageNameFromId(uint32_t aId) {
  const std::string* name = CodePageList().NameFromId(aId);
  return name ? *name : std::string("<Unknown>");
}

bool zbIsKnownCodePage(uint32_t aId) { return CodePageList().NameFromId(aId) != nullptr; }

// Returns an empty string for an identifier ICU cannot stand for. It must not consult LocaleList,
// which calls this function while it is being built. The overrides come first and skip the check
// back to the identifier, which some of them could not pass.
std::string zbLocaleIcuName(uint32_t aLocaleID) {
  for (const auto& o : kIcuLocaleOverrides)
    if (o.Id == aLocaleID) return o.Name;
  char buf[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(aLocaleID, buf, sizeof buf, &status);
  // A name that fills the buffer lacks its terminator and is refused, because the check below
  // reads buf as a C string.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n <= 0) return {};
  // ICU answers some unknown identifiers with a related locale: only a
  // locale that maps back to the same identifier stands for it.
  if (uloc_getLCID(buf) != aLocaleID) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Returns -1 for an unknown locale and 0 for one whose script has no ANSI page here, so callers
// must tell the two apart.
int32_t zbLocaleAnsiCodePage(uint32_t aLocaleID) {
  std::string icuName = zbLocaleIcuName(aLocaleID);
  if (icuName.empty()) return -1;
  char full[ULOC_FULLNAME_CAPACITY];
  char language[ULOC_LANG_CAPACITY];
  char script[ULOC_SCRIPT_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  // Adds the script that the name leaves out: ru_RU becomes ru_Cyrl_RU and leads to 1251. Working
  // by script also separates Serbian in Latin letters (1250) from Serbian in Cyrillic (1251).
  uloc_addLikelySubtags(icuName.c_str(), full, sizeof full, &status);
  if (U_FAILURE(status)) return -1;
  uloc_getLanguage(full, language, sizeof language, &status);
  uloc_getScript(full, script, sizeof script, &status);
  if (U_FAILURE(status)) return -1;
  std::string_view lang(language), scr(script);

  // The system's ANSI code pages: by script, with the Latin languages of
  // Central Europe, Turkey and the Baltics on their own pages.
  if (scr == "Latn") {
    for (std::string_view l : {"sq", "hr", "cs", "hu", "pl", "ro", "sk", "sl", "bs", "sr"})
      if (lang == l) return 1250;
    for (std::string_view l : {"tr", "az", "uz"})
      if (lang == l) return 1254;
    for (std::string_view l : {"et", "lv", "lt"})
      if (lang == l) return 1257;
    if (lang == "vi") return 1258;
    return 1252;
  }
  static constexpr std::pair<std::string_view, int32_t> kByScript[] = {
      {"Cyrl", 1251}, {"Grek", 1253}, {"Hebr", 1255}, {"Arab", 1256}, {"Thai", 874},
      {"Jpan", 932},  {"Hans", 936},  {"Kore", 949},  {"Hant", 950},
  };
  // Scripts missing from the table, such as Devanagari for Hindi, fall through to 0.
  for (const auto& [s, cp] : kByScript)
    if (scr == s) return cp;
  return 0;  // written in Unicode only
}

// The reference stays valid for the life of the process, since entries are neither removed nor
// replaced and the settings live behind a pointer of their own.
const TzbFormatSettings& zbGetFormatSettings(uint32_t aLocaleID) {
  static std::mutex lock;
  static std::map<uint32_t, std::unique_ptr<TzbFormatSettings>> cache;  // guarded by lock
  std::string icuName = zbLocaleIcuName(aLocaleID);
  // Unknown identifiers come from files and peers: they get no entry, so
  // they cannot grow the cache.
  if (icuName.empty()) return zbDefaultFormatSettings();
  std::lock_guard guard(lock);
  auto& entry = cache[aLocaleID];
  // Filled under the lock, so two threads asking for the same locale share one object. If building
  // it throws, the entry stays null and the next call tries again.
  if (!entry) entry = std::make_unique<TzbFormatSettings>(zbFormatSettingsForLocale(icuName));
  return *entry;
}

uint32_t zbGetThreadLocale() noexcept { return tThreadLocale; }

void zbSetThreadLocale(uint32_t aLocaleID) noexcept { tThreadLocale = aLocaleID; }

// The cache is checked against the locale it was filled for, so zbSetThreadLocale can simply store
// the new locale. A failed lookup is cached as well.
int32_t zbGetThreadCodePage() {
  uint32_t locale = tThreadLocale;
  if (!tCodePageCache.Valid || tCodePageCache.LocaleID != locale) {
    tCodePageCache.CodePage = zbLocaleAnsiCodePage(locale);
    tCodePageCache.LocaleID = locale;
    tCodePageCache.Valid = true;
  }
  return tCodePageCache.CodePage;
}

bool zbGetNLSVersion(uint32_t aLocaleID, TzbNLSVersionInfo& aInfo) {
  // Cleared first, so the version fields are 0 when ICU has no locale or no collator for the
  // identifier.
  aInfo = TzbNLSVersionInfo{};
  aInfo.dwNLSVersionInfoSize = sizeof(TzbNLSVersionInfo);
  aInfo.dwEffectiveId = aLocaleID;
  std::string icuName = zbLocaleIcuName(aLocaleID);
  if (!icuName.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuName.c_str(), &status);
    if (U_SUCCESS(status)) {
      UVersionInfo version;
      ucol_getVersion(collator, version);
      aInfo.dwNLSVersion = PackVersion(version);
      ucol_getUCAVersion(collator, version);
      aInfo.dwDefinedVersion = PackVersion(version);
      ucol_close(collator);
    }
  }
  // The result depends on the locale list, not on whether a collator opened. When it is false,
  // dwEffectiveId is 0, but the versions found above remain.
  if (zbIsKnownLocale(aLocaleID)) return true;
  aInfo.dwEffectiveId = 0;
  return false;
}

// ---------------------------------------------------------------------------
// Descriptors and mappings

namespace {
void CloseDescriptor(int aHandle) {
  // Linux releases the descriptor even when close reports EINTR.
  if (aHandle != 0 && aHandle != -1 && close(aHandle) != 0 && errno != EINTR)
    zbRaiseLastOSErrorUnknown();
}
}  // namespace

// Taking the value and clearing the variable is one atomic step, so of two threads closing the
// same variable one gets the descriptor and the other gets 0, which CloseDescriptor ignores.
// Descriptor 0 therefore counts as none.
void zbCloseHandleAndNil(int& aHandle) { CloseDescriptor(std::atomic_ref<int>(aHandle).exchange(0)); }

void zbCloseHandleAndInvalidate(int& aHandle) {
  // Leaves -1 instead of 0 behind, for variables whose empty value is -1; CloseDescriptor skips
  // both.
  CloseDescriptor(std::atomic_ref<int>(aHandle).exchange(-1));
}

void zbSetEventCloseAndNil(int& aEvent) {
  int fd = std::atomic_ref<int>(aEvent).exchange(0);
  if (fd == 0 || fd == -1) return;
  // An eventfd takes exactly eight bytes, which it adds to its counter; that wakes the waiters.
  uint64_t one = 1;
  bool signalled = write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  // Saved at once, because closing the descriptor may overwrite errno before the failure is
  // reported.
  int signalError = errno;
  // Closed even when the signal failed: the variable no longer holds it.
  CloseDescriptor(fd);
  if (!signalled) {
    errno = signalError;
    zbRaiseLastOSErrorUnknown();
  }
}

void zbUnmapViewAndNil(void*& aView, size_t aLength) {
  // The variable is cleared before unmapping, so a second call finds null and does nothing.
  // aLength must be the length of the mapping, as munmap works on a range.
  void* view = std::atomic_ref<void*>(aView).exchange(nullptr);
  if (view && munmap(view, aLength) != 0) zbRaiseLastOSErrorUnknown();
}

// ---------------------------------------------------------------------------
// System

bool zbEnablePrivilege(std::string_view, bool) noexcept { return false; }

void zbGlobalMemoryStatusEx(TzbMemoryStatusEx& aStatus) { zbQueryMemoryStatus(aStatus); }

void zbRegisterLiveObject(TObject* aObject) {
  // The parameter type matters: the address kept is that of the TObject part, which can differ
  // from other base addresses of the same object.
  if (aObject) LiveObjects().Add(aObject);
}

void zbUnregisterLiveObject(TObject* aObject) noexcept {
  // Must happen before the object's memory is released; otherwise zbIsValidObject would go on
  // accepting the address.
  if (aObject) LiveObjects().Remove(aObject);
}

bool zbIsValidObject(const void* aPointer, TObject*& aObject) noexcept {
  aObject = nullptr;
  // The address must be that of the TObject part. True tells that it was registered at the moment
  // of the lookup; a caller that goes on to use the object must see to it that no other thread
  // destroys it meanwhile.
  if (!aPointer || !LiveObjects().Contains(aPointer)) return false;
  // Registered as a TObject*, so the address is one: no memory is read.
  aObject = static_cast<TObject*>(const_cast<void*>(aPointer));
  return true;
}

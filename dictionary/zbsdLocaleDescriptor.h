#pragma once
// How the text of a table, a field or a key field is stored and compared: a
// Windows locale identifier (LCID) whose collation orders the strings, five
// comparison options, and the code page 8-bit text is stored in. It also
// keeps the version of the locale's collation when the table was built, so
// that an index sorted under another collation is known to need a rebuild.
//
// Collation versions are the 32-byte records of zbGetNLSVersion: the ICU
// collator's version and the Unicode collation version it builds on, each
// packed big-endian into 32 bits, the LCID as the effective id and a zero
// GUID. A record written by another collation engine (every table built on
// Windows among them) never equals one made here, so its indices are rebuilt.

#include <atomic>
#include <cstdint>
#include <memory>

#include "dictionary/zbsdDictionaryItem.h"

struct TzbNLSVersionInfo;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbLocaleDescriptorException, EzbDictionaryItemException);

inline constexpr uint32_t zbLocaleUserDefault = 0x0400;
inline constexpr uint32_t zbLocaleSystemDefault = 0x0800;

// The locale the system default identifier ($0800) stands for: English
// (United States), 1033, until set. Setting an identifier that is not in the
// locale list is refused (false) and changes nothing.
uint32_t zbGetSystemDefaultLocale() noexcept;
bool zbSetSystemDefaultLocale(uint32_t aLocaleID);
// The concrete locale of an identifier: the system default for $0800, the
// calling thread's locale for $0400, the default region of a language for a
// language-only identifier; any other identifier as it is. 0 stays 0.
uint32_t zbConvertDefaultLocale(uint32_t aLocaleID);

class TzbLocaleDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbLocaleDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbLocaleDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbLocaleDescriptor, TPersistent*)

 public:
  // The system default locale, all options off, no override code page.
  explicit TzbLocaleDescriptor(TPersistent* aParent);
  ~TzbLocaleDescriptor() override;

  int32_t Version() const noexcept { return ldVersion; }
  uint32_t Locale() const noexcept { return ldLocale; }
  // Stores the concrete locale of aValue (zbConvertDefaultLocale).
  void SetLocale(uint32_t aValue);

  // The CompareString flags of the five options (foundation/zbllCollation.h).
  uint32_t GetFlags() const noexcept;
  // Sets the five options from their bits. Flags the collation cannot honour
  // are refused with 12289; honoured flags that are no option are ignored.
  void SetFlags(uint32_t aValue);

  bool IgnoreKanaType() const noexcept { return ldIgnoreKanaType; }
  bool IgnoreNonSpace() const noexcept { return ldIgnoreNonSpace; }
  bool IgnoreSymbols() const noexcept { return ldIgnoreSymbols; }
  bool IgnoreWidth() const noexcept { return ldIgnoreWidth; }
  bool UseStringSort() const noexcept { return ldUseStringSort; }
  uint16_t OverrideStorageCodepage() const noexcept { return ldOverrideStorageCodepage; }
  void SetIgnoreKanaType(bool aValue);
  void SetIgnoreNonSpace(bool aValue);
  void SetIgnoreSymbols(bool aValue);
  void SetIgnoreWidth(bool aValue);
  void SetUseStringSort(bool aValue);
  void SetOverrideStorageCodepage(uint16_t aValue);

  // Not part of the table's description: neither stored nor compared.
  bool IsDefaultStringLiteralLocale() const noexcept { return ldIsDefaultStringLiteralLocale; }
  void SetIsDefaultStringLiteralLocale(bool aValue) noexcept {
    ldIsDefaultStringLiteralLocale = aValue;
  }

  // The locale's ANSI code page; 0 without a locale or for a locale written
  // only in Unicode. 10043 for a locale that is not known.
  uint16_t GetCompareCodepage() const;
  // The override code page, else GetCompareCodepage.
  uint16_t GetStorageCodepage() const;

  // True without a locale or a recorded build version; otherwise whether the
  // collation here is the one the table was built under. The current version
  // is computed once per descriptor; safe from several threads.
  bool GetCurrentLocaleVersionEqualToBuildVersion() const;
  // The recorded build version; nil when none.
  const TzbNLSVersionInfo* NLSVersionInfoBuild() const noexcept { return ldNLSVersionInfoBuild.get(); }

  // 10043 for a locale or override code page that is not installed.
  // aForBuild records the locale's current collation version as the build
  // version.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer before 20000.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  void ForgetCurrentVersion() noexcept;

  int32_t ldVersion = 0;
  uint32_t ldLocale = 0;
  bool ldIgnoreKanaType = false;
  bool ldIgnoreNonSpace = false;
  bool ldIgnoreSymbols = false;
  bool ldIgnoreWidth = false;
  bool ldUseStringSort = false;
  uint16_t ldOverrideStorageCodepage = 0;
  bool ldIsDefaultStringLiteralLocale = false;
  // Installed once by compare-exchange against nil; owned.
  mutable std::atomic<TzbNLSVersionInfo*> ldNLSVersionInfoCurrent{nullptr};
  std::unique_ptr<TzbNLSVersionInfo> ldNLSVersionInfoBuild;
};

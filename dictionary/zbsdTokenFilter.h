#pragma once
// Token filters: what the tokens of a full-text index pass before they are
// stored and searched. Filters sit in filter hubs (one per full-text index,
// extractor and token index); a hub applies its filters in order, each on
// the output of the one before, and is itself a filter, so hubs nest.
//
// The descriptors carry the settings; FilterTokens gives the effect that
// the full-text engines build on: splitting at separators, locale mapping
// and string folding through the wide-string transformers (the one ICU
// mapping of locales and flags), and pattern replacing.

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "foundation/zbllTypes.h"
#include "foundation/zbllWideStringCategories.h"

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTokenFilterDescriptorException,
                                EzbBaseTokenSourceDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTokenFilterHubDescriptorException,
                                EzbBaseTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseSeparatorTokenFilterDescriptorException,
                                EzbBaseTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbWideCharSeparatorTokenFilterDescriptorException,
                                EzbBaseSeparatorTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCategorySeparatorTokenFilterDescriptorException,
                                EzbBaseSeparatorTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseLocaleMappingTokenFilterDescriptorException,
                                EzbBaseTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCustomLocaleMappingTokenFilterDescriptorException,
                                EzbBaseLocaleMappingTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseFoldStringTokenFilterDescriptorException,
                                EzbBaseTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbCustomFoldStringTokenFilterDescriptorException,
                                EzbBaseFoldStringTokenFilterDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbStringReplaceTokenFilterDescriptorException,
                                EzbBaseTokenFilterDescriptorException);

// A token and its distance: its position step from the token before.
struct TzbFulltextToken {
  TzbWideString Text;
  int32_t Distance = 1;

  bool operator==(const TzbFulltextToken&) const = default;
};
using TzbFulltextTokens = std::vector<TzbFulltextToken>;

// ---------------------------------------------------------------------------

class TzbBaseTokenFilterDescriptor : public TzbBaseTokenSourceDescriptor {
  ZB_CLASS(TzbBaseTokenFilterDescriptor, TzbBaseTokenSourceDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTokenFilterDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseTokenFilterDescriptor, TPersistent*)

 public:
  explicit TzbBaseTokenFilterDescriptor(TPersistent* aParent);

  // The tokens this filter makes of aTokens; the base passes them on.
  virtual TzbFulltextTokens FilterTokens(const TzbFulltextTokens& aTokens);

  // Settings are not compared: a filter compares as a localized item.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

// The filters in order. An empty name is "Default"; adding, removing and
// clearing refuse a read-only dictionary (15500) like every other change.
class TzbTokenFilterHubDescriptor : public TzbBaseTokenFilterDescriptor {
  ZB_CLASS(TzbTokenFilterHubDescriptor, TzbBaseTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTokenFilterHubDescriptorException)

 public:
  using TzbTokenFilterClass = TzbBaseTokenFilterDescriptor::TzbFamilyClass;

  explicit TzbTokenFilterHubDescriptor(TPersistent* aParent);
  ~TzbTokenFilterHubDescriptor() override;

  int32_t TokenFilterCount() const noexcept { return tfhdTokenFilters.Count(); }

  // 10068 for a name that is no identifier, 10009 for one taken (ignoring
  // case); a wide-character separator when aTokenFilterClass is nil.
  TzbBaseTokenFilterDescriptor* AddTokenFilter(
      const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass = nullptr);
  // No match does nothing.
  void RemoveTokenFilter(int32_t aIndex);
  void RemoveTokenFilter(const std::string& aName);
  void RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor);
  void Clear();

  // 9999 "Index out of bounds: %d" outside the list.
  TzbBaseTokenFilterDescriptor* tfhdGetTokenFilter(int32_t aInx) const;
  const std::string& tfhdGetTokenFilterName(int32_t aInx) const;

  // Each filter in order on the output of the one before.
  TzbFulltextTokens FilterTokens(const TzbFulltextTokens& aTokens) override;

  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the filters.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  TzbFulltextHubEntries<TzbBaseTokenFilterDescriptor> tfhdTokenFilters;
};

// ---------------------------------------------------------------------------
// Separators: a token is split at runs of separators, which are dropped.
// The first fragment keeps the token's distance (raised to SeparatorDistance
// when the token begins with separators); every later fragment has the
// distance SeparatorDistance, at least 1.

class TzbBaseSeparatorTokenFilterDescriptor : public TzbBaseTokenFilterDescriptor {
  ZB_CLASS(TzbBaseSeparatorTokenFilterDescriptor, TzbBaseTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseSeparatorTokenFilterDescriptorException)

 public:
  explicit TzbBaseSeparatorTokenFilterDescriptor(TPersistent* aParent);

  int32_t SeparatorDistance() const noexcept { return bstfdSeparatorDistance; }
  void SetSeparatorDistance(int32_t aValue);

  virtual bool IsSeparator(char16_t aChar) const = 0;
  TzbFulltextTokens FilterTokens(const TzbFulltextTokens& aTokens) override;

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  int32_t bstfdSeparatorDistance = 1;
};

class TzbWideCharSeparatorTokenFilterDescriptor : public TzbBaseSeparatorTokenFilterDescriptor {
  ZB_CLASS(TzbWideCharSeparatorTokenFilterDescriptor, TzbBaseSeparatorTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbWideCharSeparatorTokenFilterDescriptorException)

 public:
  explicit TzbWideCharSeparatorTokenFilterDescriptor(TPersistent* aParent);

  char16_t SeparatorChar() const noexcept { return wcstfdSeparatorChar; }
  void SetSeparatorChar(char16_t aValue);

  bool IsSeparator(char16_t aChar) const override { return aChar == wcstfdSeparatorChar; }

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 15498 for a value that is no UTF-16 code unit.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  char16_t wcstfdSeparatorChar = u' ';
};

// Blanks, line and paragraph separators, brackets, quotes and other
// punctuation; not dashes.
inline constexpr TzbCharacterCategories zbDefaultSeparatorCategories = 0x20300003E00E00ull;

class TzbCategorySeparatorTokenFilterDescriptor : public TzbBaseSeparatorTokenFilterDescriptor {
  ZB_CLASS(TzbCategorySeparatorTokenFilterDescriptor, TzbBaseSeparatorTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbCategorySeparatorTokenFilterDescriptorException)

 public:
  explicit TzbCategorySeparatorTokenFilterDescriptor(TPersistent* aParent);

  TzbCharacterCategories SeparatorCategories() const noexcept { return cstfdSeparatorCategories; }
  void SetSeparatorCategories(TzbCharacterCategories aValue);

  bool IsSeparator(char16_t aChar) const override;

  // The set as 7 raw bytes, bit n of the little-endian value for member n.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Bits that stand for no category are dropped.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  TzbCharacterCategories cstfdSeparatorCategories = zbDefaultSeparatorCategories;
};

// ---------------------------------------------------------------------------
// Locale mapping in the locale of the used locale descriptor (0 without
// one) with Flags. Flags the mapping cannot honour raise 12289 when tokens
// are filtered.

class TzbBaseLocaleMappingTokenFilterDescriptor : public TzbBaseTokenFilterDescriptor {
  ZB_CLASS(TzbBaseLocaleMappingTokenFilterDescriptor, TzbBaseTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseLocaleMappingTokenFilterDescriptorException)

 public:
  explicit TzbBaseLocaleMappingTokenFilterDescriptor(TPersistent* aParent);

  virtual uint32_t Flags() const = 0;
  TzbFulltextTokens FilterTokens(const TzbFulltextTokens& aTokens) override;

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

class TzbLowercaseLocaleMappingTokenFilterDescriptor
    : public TzbBaseLocaleMappingTokenFilterDescriptor {
  ZB_CLASS(TzbLowercaseLocaleMappingTokenFilterDescriptor,
           TzbBaseLocaleMappingTokenFilterDescriptor)

 public:
  using TzbBaseLocaleMappingTokenFilterDescriptor::TzbBaseLocaleMappingTokenFilterDescriptor;
  uint32_t Flags() const override;
};

class TzbUppercaseLocaleMappingTokenFilterDescriptor
    : public TzbBaseLocaleMappingTokenFilterDescriptor {
  ZB_CLASS(TzbUppercaseLocaleMappingTokenFilterDescriptor,
           TzbBaseLocaleMappingTokenFilterDescriptor)

 public:
  using TzbBaseLocaleMappingTokenFilterDescriptor::TzbBaseLocaleMappingTokenFilterDescriptor;
  uint32_t Flags() const override;
};

class TzbCustomLocaleMappingTokenFilterDescriptor
    : public TzbBaseLocaleMappingTokenFilterDescriptor {
  ZB_CLASS(TzbCustomLocaleMappingTokenFilterDescriptor, TzbBaseLocaleMappingTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbCustomLocaleMappingTokenFilterDescriptorException)

 public:
  using TzbBaseLocaleMappingTokenFilterDescriptor::TzbBaseLocaleMappingTokenFilterDescriptor;

  uint32_t Flags() const override { return clmtfdFlags; }
  void SetFlags(uint32_t aValue);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 15498 for flags outside 32 unsigned bits.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  uint32_t clmtfdFlags = 0;
};

// ---------------------------------------------------------------------------
// String folding with Flags.

class TzbBaseFoldStringTokenFilterDescriptor : public TzbBaseTokenFilterDescriptor {
  ZB_CLASS(TzbBaseFoldStringTokenFilterDescriptor, TzbBaseTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseFoldStringTokenFilterDescriptorException)

 public:
  explicit TzbBaseFoldStringTokenFilterDescriptor(TPersistent* aParent);

  virtual uint32_t Flags() const = 0;
  TzbFulltextTokens FilterTokens(const TzbFulltextTokens& aTokens) override;

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

class TzbPreComposeFoldStringTokenFilterDescriptor : public TzbBaseFoldStringTokenFilterDescriptor {
  ZB_CLASS(TzbPreComposeFoldStringTokenFilterDescriptor, TzbBaseFoldStringTokenFilterDescriptor)

 public:
  using TzbBaseFoldStringTokenFilterDescriptor::TzbBaseFoldStringTokenFilterDescriptor;
  uint32_t Flags() const override;
};

class TzbDecomposeFoldStringTokenFilterDescriptor : public TzbBaseFoldStringTokenFilterDescriptor {
  ZB_CLASS(TzbDecomposeFoldStringTokenFilterDescriptor, TzbBaseFoldStringTokenFilterDescriptor)

 public:
  using TzbBaseFoldStringTokenFilterDescriptor::TzbBaseFoldStringTokenFilterDescriptor;
  uint32_t Flags() const override;
};

class TzbCustomFoldStringTokenFilterDescriptor : public TzbBaseFoldStringTokenFilterDescriptor {
  ZB_CLASS(TzbCustomFoldStringTokenFilterDescriptor, TzbBaseFoldStringTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbCustomFoldStringTokenFilterDescriptorException)

 public:
  using TzbBaseFoldStringTokenFilterDescriptor::TzbBaseFoldStringTokenFilterDescriptor;

  uint32_t Flags() const override { return cfstfdFlags; }
  void SetFlags(uint32_t aValue);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 15498 for flags outside 32 unsigned bits.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  uint32_t cfstfdFlags = 0;
};

// ---------------------------------------------------------------------------
// Pattern replacing, item by item in order.

enum TzbStringReplaceKind : uint8_t {
  srkWhole,  // the whole token, when it equals OldPattern
  srkOne,    // the first occurrence
  srkAll,    // every occurrence
};

struct TzbStringReplaceTokenFilterItem {
  std::string OldPattern;
  std::string NewPattern;
  TzbStringReplaceKind ReplaceKind = srkWhole;
  bool IgnoreCase = false;
};

// Every change to the items refuses a read-only dictionary (15500).
class TzbStringReplaceTokenFilterDescriptor : public TzbBaseTokenFilterDescriptor {
  ZB_CLASS(TzbStringReplaceTokenFilterDescriptor, TzbBaseTokenFilterDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbStringReplaceTokenFilterDescriptorException)

 public:
  explicit TzbStringReplaceTokenFilterDescriptor(TPersistent* aParent);

  int32_t ItemCount() const noexcept { return static_cast<int32_t>(srtfdItems.size()); }
  const std::vector<TzbStringReplaceTokenFilterItem>& Items() const noexcept { return srtfdItems; }

  // Positions outside the items raise "Index out of bounds: %d" (no code).
  int32_t AddItem(const std::string& aOldPattern, const std::string& aNewPattern,
                  TzbStringReplaceKind aReplaceKind, bool aIgnoreCase);
  void RemoveItem(int32_t aIndex);
  // Exchanges the two items.
  void MoveItem(int32_t aFrom, int32_t aTo);
  const std::string& srtfdGetOldPattern(int32_t aIndex) const;
  const std::string& srtfdGetNewPattern(int32_t aIndex) const;
  TzbStringReplaceKind srtfdGetReplaceKind(int32_t aIndex) const;
  bool srtfdGetIgnoreCase(int32_t aIndex) const;
  void srtfdSetOldPattern(int32_t aIndex, const std::string& aValue);
  void srtfdSetNewPattern(int32_t aIndex, const std::string& aValue);
  void srtfdSetReplaceKind(int32_t aIndex, TzbStringReplaceKind aValue);
  void srtfdSetIgnoreCase(int32_t aIndex, bool aValue);

  TzbFulltextTokens FilterTokens(const TzbFulltextTokens& aTokens) override;

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the items; 15498 for a count that does not match the list or a
  // kind that is none.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  void CheckIndex(int32_t aIndex) const;

  std::vector<TzbStringReplaceTokenFilterItem> srtfdItems;
};

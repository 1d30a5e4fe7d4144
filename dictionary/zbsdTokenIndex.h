#pragma once
// Token indices: where the filtered tokens of a full-text index are kept.
// Every full-text index owns a token-index hub of named token indices; hubs
// nest. Every token index owns a filter hub that its tokens pass last.
//
// A bit-array token index keeps a B*-tree of its own ("<full-text index>$<name>",
// and "...$Reverse" for searches by word ending) in the full-text
// descriptor's token indices; each key (segment, token, optional field
// number) refers to a bit array in the full-text BLOB, one bit per location
// within a segment of 524,288 locations. A main-index token index stores its
// tokens in one of the table's own main indices instead. The keys of both
// are built and compared by the token key engines (zbsdTokenKeyEngine.h).

#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTokenIndexDescriptorException,
                                EzbNumberedFulltextIndexDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTokenIndexHubDescriptorException,
                                EzbBaseTokenIndexDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBitArrayTokenIndexDescriptorException,
                                EzbBaseTokenIndexDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbMainIndexTokenIndexDescriptorException,
                                EzbBaseTokenIndexDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseBitArrayStorageHandlerDescriptorException,
                                EzbBaseFulltextIndexDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbSimpleBitArrayStorageHandlerDescriptorException,
                                EzbBaseBitArrayStorageHandlerDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBitArrayTokenKeyDescriptorException,
                                EzbBaseKeyDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbMainIndexTokenKeyDescriptorException,
                                EzbBaseKeyDescriptorException);

// The default and the bounds of a bit-array token index's MaxTokenSize.
inline constexpr int32_t zbDefaultMaxTokenSize = 20;
inline constexpr int32_t zbMaxTokenSizeLimit = 1024;

class TzbBaseTokenIndexDescriptor : public TzbNumberedFulltextIndexDictionaryItem {
  ZB_CLASS(TzbBaseTokenIndexDescriptor, TzbNumberedFulltextIndexDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTokenIndexDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseTokenIndexDescriptor, TPersistent*)

 public:
  using TzbTokenFilterClass = TzbFulltextIndexDescriptor::TzbTokenFilterClass;

  explicit TzbBaseTokenIndexDescriptor(TPersistent* aParent);
  ~TzbBaseTokenIndexDescriptor() override;

  TzbTokenFilterHubDescriptor* TokenFilterHub() const noexcept { return btidTokenFilterHub.get(); }
  int32_t TokenFilterCount() const;

  // Each checks that the dictionary is not frozen, then asks the filter hub.
  TzbBaseTokenFilterDescriptor* AddTokenFilter(
      const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass = nullptr);
  void RemoveTokenFilter(int32_t aIndex);
  void RemoveTokenFilter(const std::string& aName);
  void RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor);
  void ClearTokenFilter();
  // -1 is the filter hub itself.
  TzbBaseTokenFilterDescriptor* btidGetTokenFilter(int32_t aInx) const;
  const std::string& btidGetTokenFilterName(int32_t aInx) const;

  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  std::unique_ptr<TzbTokenFilterHubDescriptor> btidTokenFilterHub;
};

// The token indices in order. An empty name is "Default"; adding, removing
// and clearing refuse a read-only dictionary (15500) like every other change.
class TzbTokenIndexHubDescriptor : public TzbBaseTokenIndexDescriptor {
  ZB_CLASS(TzbTokenIndexHubDescriptor, TzbBaseTokenIndexDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTokenIndexHubDescriptorException)

 public:
  using TzbTokenIndexClass = TzbBaseTokenIndexDescriptor::TzbFamilyClass;

  // The class a nil class stands for; it is found by this name in the
  // token-index family.
  static constexpr const char* DefaultTokenIndexClassName = "TzbBitArrayTokenIndexDescriptor";

  explicit TzbTokenIndexHubDescriptor(TPersistent* aParent);
  ~TzbTokenIndexHubDescriptor() override;

  int32_t TokenIndexCount() const noexcept { return tihdTokenIndexes.Count(); }

  // 10068 for a name that is no identifier, 10009 for one taken (ignoring
  // case); 15499 when aTokenIndexClass is nil and the default class is not
  // registered.
  TzbBaseTokenIndexDescriptor* AddTokenIndex(const std::string& aName,
                                             const TzbTokenIndexClass* aTokenIndexClass = nullptr);
  // No match does nothing.
  void RemoveTokenIndex(int32_t aIndex);
  void RemoveTokenIndex(const std::string& aName);
  void RemoveTokenIndex(TzbBaseTokenIndexDescriptor* aDescriptor);
  void Clear();

  // 9999 "Index out of bounds: %d" outside the list.
  TzbBaseTokenIndexDescriptor* tihdGetTokenIndex(int32_t aInx) const;
  const std::string& tihdGetTokenIndexName(int32_t aInx) const;

  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the token indices.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  TzbFulltextHubEntries<TzbBaseTokenIndexDescriptor> tihdTokenIndexes;
};

// ---------------------------------------------------------------------------
// Bit-array storage: where the bit arrays of a bit-array token index live.
// Not part of the dictionary stream: the token index's check creates it.

class TzbBaseBitArrayStorageHandlerDescriptor : public TzbBaseFulltextIndexDictionaryItem {
  ZB_CLASS(TzbBaseBitArrayStorageHandlerDescriptor, TzbBaseFulltextIndexDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseBitArrayStorageHandlerDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseBitArrayStorageHandlerDescriptor, TPersistent*)

 public:
  explicit TzbBaseBitArrayStorageHandlerDescriptor(TPersistent* aParent);
};

// Keeps the bit arrays in the full-text BLOB.
class TzbSimpleBitArrayStorageHandlerDescriptor : public TzbBaseBitArrayStorageHandlerDescriptor {
  ZB_CLASS(TzbSimpleBitArrayStorageHandlerDescriptor, TzbBaseBitArrayStorageHandlerDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbSimpleBitArrayStorageHandlerDescriptorException)

 public:
  using TzbBaseBitArrayStorageHandlerDescriptor::TzbBaseBitArrayStorageHandlerDescriptor;

  // Gives the full-text descriptor a BLOB (a heap BLOB) when it has none.
  void CheckValid(bool aForBuild) override;
};

// ---------------------------------------------------------------------------
// Token indices

class TzbBitArrayTokenIndexDescriptor : public TzbBaseTokenIndexDescriptor {
  ZB_CLASS(TzbBitArrayTokenIndexDescriptor, TzbBaseTokenIndexDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBitArrayTokenIndexDescriptorException)

 public:
  using TzbKeyClass = TzbBaseKeyDescriptor::TzbFamilyClass;
  using TzbIndexClass = TzbIndexDescriptor::TzbFamilyClass;
  using TzbStorageHandlerClass = TzbBaseBitArrayStorageHandlerDescriptor::TzbFamilyClass;

  explicit TzbBitArrayTokenIndexDescriptor(TPersistent* aParent);
  // Takes its indices out of the token indices descriptor.
  ~TzbBitArrayTokenIndexDescriptor() override;

  // The setters refuse to change a frozen dictionary (15500).
  int32_t MaxTokenSize() const noexcept { return batidMaxTokenSize; }
  // Stores the value brought into 1 .. zbMaxTokenSizeLimit.
  void SetMaxTokenSize(int32_t aValue);
  bool PerFieldIndex() const noexcept { return batidPerFieldIndex; }
  void SetPerFieldIndex(bool aValue);
  bool PerLocationIndex() const noexcept { return batidPerLocationIndex; }
  void SetPerLocationIndex(bool aValue);
  bool SegmentIndex() const noexcept { return batidSegmentIndex; }
  void SetSegmentIndex(bool aValue);

  // "<full-text index name>$<token index name>".
  std::string IndexName() const;
  std::string ReverseIndexName() const { return IndexName() + "$Reverse"; }
  // The indices of those names in the token indices descriptor; nil when
  // absent.
  TzbIndexDescriptor* IndexDescriptor();
  TzbIndexDescriptor* ReverseIndexDescriptor();

  // Replaces the index (reverse index) in the token indices descriptor,
  // which is created when absent. The key is a TzbBitArrayTokenKeyDescriptor
  // when aKeyClass is nil and takes this index's settings and locale; a key
  // class of another kind fails with EInvalidCast and leaves no index.
  TzbIndexDescriptor* AddIndex(int32_t aFileNumber, const TzbKeyClass* aKeyClass = nullptr,
                               const TzbIndexClass* aIndexClass = nullptr);
  TzbIndexDescriptor* AddReverseIndex(int32_t aFileNumber, const TzbKeyClass* aKeyClass = nullptr,
                                      const TzbIndexClass* aIndexClass = nullptr);
  // Nothing when there is none. A token indices descriptor left without
  // indices is removed: it could not pass the dictionary's check.
  void RemoveIndex();
  void RemoveReverseIndex();

  // Nil when there is none.
  TzbBaseBitArrayStorageHandlerDescriptor* BitArrayStorageHandler() const noexcept {
    return batidBitArrayStorageHandler.get();
  }
  // Replaces the handler (a simple one when aHandlerClass is nil).
  TzbBaseBitArrayStorageHandlerDescriptor* AddBitArrayStorageHandler(
      const TzbStorageHandlerClass* aHandlerClass = nullptr);
  void RemoveBitArrayStorageHandler();

  // Brings the keys of both indices in step with this index's settings and
  // locale (10004 for a key of another class) and gives an index a storage
  // handler.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 15498 for a size below 1 or one whose key would not fit 65535 bytes.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  TzbTokenIndicesDescriptor* TokenIndices();
  TzbIndexDescriptor* AddNamedIndex(const std::string& aName, bool aReverse, int32_t aFileNumber,
                                    const TzbKeyClass* aKeyClass, const TzbIndexClass* aIndexClass);
  // aDropEmpty: also the token indices descriptor when it is left empty.
  void RemoveNamedIndex(const std::string& aName, bool aDropEmpty);
  void SyncKey(TzbIndexDescriptor* aIndex, bool aReverse, uint32_t aLocale, uint32_t aFlags);

  int32_t batidMaxTokenSize = zbDefaultMaxTokenSize;
  bool batidPerFieldIndex = false;
  bool batidPerLocationIndex = true;
  bool batidSegmentIndex = false;
  std::unique_ptr<TzbBaseBitArrayStorageHandlerDescriptor> batidBitArrayStorageHandler;
};

// Stores its tokens into one of the table's main indices, whose key is a
// TzbMainIndexTokenKeyDescriptor.
class TzbMainIndexTokenIndexDescriptor : public TzbBaseTokenIndexDescriptor {
  ZB_CLASS(TzbMainIndexTokenIndexDescriptor, TzbBaseTokenIndexDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbMainIndexTokenIndexDescriptorException)

 public:
  // Listens to the main indices.
  explicit TzbMainIndexTokenIndexDescriptor(TPersistent* aParent);
  ~TzbMainIndexTokenIndexDescriptor() override;

  int32_t MainIndexNumber() const noexcept { return mitidMainIndexNumber; }
  // A value of 0 or more is checked with CheckMainIndex; 15500 on a frozen
  // dictionary.
  void SetMainIndexNumber(int32_t aValue);
  bool IgnoreCase() const noexcept { return mitidIgnoreCase; }
  void SetIgnoreCase(bool aValue);
  // CheckMainIndex(MainIndexNumber), then that index; nil without main
  // indices.
  TzbIndexDescriptor* MainIndex();
  // Without main indices nothing is checked; 9997 for a number outside
  // them, 10004 for an index whose key is no TzbMainIndexTokenKeyDescriptor.
  void CheckMainIndex(int32_t aNumber);

  // Follows the main index; refuses its removal with 15502.
  void IndexNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  // Gives the main index's key the table's locale and flags (with
  // NORM_IGNORECASE when IgnoreCase).
  void CheckValid(bool aForBuild) override;
  // IgnoreCase is not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  TzbMainIndicesDescriptor* MainIndices();

  int32_t mitidMainIndexNumber = -1;
  bool mitidIgnoreCase = true;
  bool mitidRegistered = false;
};

// ---------------------------------------------------------------------------
// Token key descriptors. Their setters refuse to change a frozen dictionary
// (15500) and check no range: a token index's check sets them. Their own
// settings take no part in equality.

class TzbBitArrayTokenKeyDescriptor : public TzbBaseKeyDescriptor {
  ZB_CLASS(TzbBitArrayTokenKeyDescriptor, TzbBaseKeyDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBitArrayTokenKeyDescriptorException)

 public:
  using TzbBaseKeyDescriptor::TzbBaseKeyDescriptor;

  int32_t MaxTokenSize() const noexcept { return batkdMaxTokenSize; }
  void SetMaxTokenSize(int32_t aValue);
  bool PerFieldIndex() const noexcept { return batkdPerFieldIndex; }
  void SetPerFieldIndex(bool aValue);
  bool Reverse() const noexcept { return batkdReverse; }
  void SetReverse(bool aValue);
  // A Windows locale identifier; 0 compares tokens by their bytes.
  uint32_t Locale() const noexcept { return batkdLocale; }
  void SetLocale(uint32_t aValue);
  // CompareString flags.
  uint32_t Flags() const noexcept { return batkdFlags; }
  void SetFlags(uint32_t aValue);

  // 2 * MaxTokenSize + 4, plus 2 with PerFieldIndex.
  uint32_t GetKeyLen() override;
  bool CanContainNulls() override { return false; }
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 15498 for a size below 1 or a key longer than 65535 bytes; nothing is
  // taken then.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  int32_t batkdMaxTokenSize = zbDefaultMaxTokenSize;
  bool batkdPerFieldIndex = false;
  bool batkdReverse = false;
  uint32_t batkdLocale = 0;
  uint32_t batkdFlags = 0;
};

class TzbMainIndexTokenKeyDescriptor : public TzbBaseKeyDescriptor {
  ZB_CLASS(TzbMainIndexTokenKeyDescriptor, TzbBaseKeyDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbMainIndexTokenKeyDescriptorException)

 public:
  using TzbBaseKeyDescriptor::TzbBaseKeyDescriptor;

  int32_t MaxTokenSize() const noexcept { return mitkdMaxTokenSize; }
  void SetMaxTokenSize(int32_t aValue);
  bool IncludeLocation() const noexcept { return mitkdIncludeLocation; }
  void SetIncludeLocation(bool aValue);
  uint32_t Locale() const noexcept { return mitkdLocale; }
  void SetLocale(uint32_t aValue);
  uint32_t Flags() const noexcept { return mitkdFlags; }
  void SetFlags(uint32_t aValue);

  // 2 * MaxTokenSize + 2, plus 4 with IncludeLocation.
  uint32_t GetKeyLen() override;
  bool CanContainNulls() override { return false; }
  // Section version 2 with IncludeLocation: 12039 for a peer before 20700.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // As the bit-array key's; a version-1 section has no location.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  int32_t mitkdMaxTokenSize = zbDefaultMaxTokenSize;
  bool mitkdIncludeLocation = false;
  uint32_t mitkdLocale = 0;
  uint32_t mitkdFlags = 0;
};

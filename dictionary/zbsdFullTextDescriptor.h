#pragma once
// Full-text indexing of a table. The custom descriptor "Fulltext" holds the
// table's full-text indices, the BLOB in which their bit arrays live and the
// indices descriptor of their token indices' B*-trees. Each full-text index
// is a pipeline of three hubs: token extractors (where tokens come from),
// token filters (what every token passes) and token indices (where the
// filtered tokens are kept). Every full-text index names a location index: a
// unique main index over one unsigned 32-bit or auto-increment field, whose
// value identifies a record to the token indices.
//
// The three hubs share one model: named items (identifiers, unique ignoring
// case) whose Number is their position in the hub; a hub is itself an item
// of its kind, so hubs nest.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdTypes.h"

class TzbBaseBlobDescriptor;
class TzbTokenExtractorHubDescriptor;
class TzbTokenFilterHubDescriptor;
class TzbTokenIndexHubDescriptor;
class TzbBaseTokenExtractorDescriptor;
class TzbBaseTokenFilterDescriptor;
class TzbBaseTokenIndexDescriptor;
class TzbFieldTokenExtractorDescriptor;
class TzbBaseTableDescriptor;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFulltextDescriptorException, EzbBaseCustomDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTokenIndicesDescriptorException,
                                EzbBaseIndicesDescriptorException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseFulltextDictionaryItemException,
                                EzbLocaleizedDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbFulltextIndexDescriptorException,
                                EzbBaseFulltextDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseFulltextIndexDictionaryItemException,
                                EzbBaseFulltextDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbNumberedFulltextIndexDictionaryItemException,
                                EzbBaseFulltextIndexDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTokenSourceDescriptorException,
                                EzbNumberedFulltextIndexDictionaryItemException);

// The B*-tree indices of the token indices; a class of its own so that the
// items of a full-text descriptor find it rather than the table's.
class TzbTokenIndicesDescriptor : public TzbBaseIndicesDescriptor {
  ZB_CLASS(TzbTokenIndicesDescriptor, TzbBaseIndicesDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTokenIndicesDescriptorException)

 public:
  using TzbBaseIndicesDescriptor::TzbBaseIndicesDescriptor;
};

// ---------------------------------------------------------------------------
// Item bases. Full-text items write no locale section: they use the locale
// they inherit.

class TzbBaseFulltextDictionaryItem : public TzbLocalizedDictionaryItem {
  ZB_CLASS(TzbBaseFulltextDictionaryItem, TzbLocalizedDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseFulltextDictionaryItemException)

 public:
  explicit TzbBaseFulltextDictionaryItem(TPersistent* aParent);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 protected:
  // 15498 unless the next integer is 1.
  void ReadSectionVersion(TzbReader& aReader) const;
};

class TzbBaseFulltextIndexDictionaryItem : public TzbBaseFulltextDictionaryItem {
  ZB_CLASS(TzbBaseFulltextIndexDictionaryItem, TzbBaseFulltextDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseFulltextIndexDictionaryItemException)

 public:
  explicit TzbBaseFulltextIndexDictionaryItem(TPersistent* aParent);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

template <class Item>
class TzbFulltextHubEntries;

// An item with a position in the hub that holds it: 0 for an item that no
// hub holds. Its Name is the one the hub holds it under, '' otherwise.
class TzbNumberedFulltextIndexDictionaryItem : public TzbBaseFulltextIndexDictionaryItem {
  ZB_CLASS(TzbNumberedFulltextIndexDictionaryItem, TzbBaseFulltextIndexDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbNumberedFulltextIndexDictionaryItemException)

 public:
  explicit TzbNumberedFulltextIndexDictionaryItem(TPersistent* aParent);

  int32_t Number() const noexcept { return nfidNumber; }
  const std::string& Name() const noexcept { return nfidName; }

  // Number is not compared.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 15498 when the number read is not the one the item holds.
  void LoadFromReader(TzbReader& aReader) override;

 protected:
  // The entries' part of a hub's check, alike for every hub: each entry's
  // name must be an identifier, then the entry checks itself.
  template <class Item>
  void CheckHubEntries(const TzbFulltextHubEntries<Item>& aEntries, bool aForBuild);
  // Reads what TzbFulltextHubEntries::Save wrote; aAdd(name, class) adds each
  // entry, which then loads its own section. 15499 for a class of aKind that
  // is not registered.
  template <class Item, class Add>
  void LoadHubEntries(TzbReader& aReader, const std::string& aKind, Add aAdd);
  // For an entry about to be added: 10068 for a name that is no identifier,
  // 10009 for one taken (ignoring case).
  template <class Item>
  void CheckNewHubEntryName(const TzbFulltextHubEntries<Item>& aEntries,
                            const std::string& aName) const;
  // 9999 "Index out of bounds: %d" outside the entries.
  template <class Item>
  void CheckHubIndex(const TzbFulltextHubEntries<Item>& aEntries, int32_t aInx) const;

 private:
  template <class Item>
  friend class TzbFulltextHubEntries;

  void CheckHubEntryName(const std::string& aName) const;
  [[noreturn]] void RaiseHubEntryNameTaken() const;
  [[noreturn]] void RaiseHubIndexOutOfBounds(int32_t aInx) const;

  int32_t nfidNumber = 0;
  std::string nfidName;
};

// Things that deliver tokens: extractors and filters.
class TzbBaseTokenSourceDescriptor : public TzbNumberedFulltextIndexDictionaryItem {
  ZB_CLASS(TzbBaseTokenSourceDescriptor, TzbNumberedFulltextIndexDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTokenSourceDescriptorException)

 public:
  explicit TzbBaseTokenSourceDescriptor(TPersistent* aParent);

  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
};

// ---------------------------------------------------------------------------
// The entries of a hub: (name, owned item) in order, each item's Number its
// position. The hub does its own checks and raising; this keeps the list.

template <class Item>
class TzbFulltextHubEntries {
 public:
  TzbFulltextHubEntries() = default;
  TzbFulltextHubEntries(const TzbFulltextHubEntries&) = delete;
  TzbFulltextHubEntries& operator=(const TzbFulltextHubEntries&) = delete;
  ~TzbFulltextHubEntries() { Clear(); }

  int32_t Count() const noexcept { return static_cast<int32_t>(fheItems.size()); }
  bool InRange(int32_t aInx) const noexcept { return aInx >= 0 && aInx < Count(); }
  // No range check.
  Item* Get(int32_t aInx) const noexcept { return fheItems[static_cast<size_t>(aInx)].get(); }
  const std::string& NameAt(int32_t aInx) const noexcept {
    return fheItems[static_cast<size_t>(aInx)]->nfidName;
  }
  // Ignoring case; -1 when none.
  int32_t IndexOfName(const std::string& aName) const {
    for (int32_t i = 0; i < Count(); ++i)
      if (zbSameTextAscii(NameAt(i), aName)) return i;
    return -1;
  }
  int32_t IndexOf(const TzbDictionaryItem* aItem) const noexcept {
    for (int32_t i = 0; i < Count(); ++i)
      if (Get(i) == aItem) return i;
    return -1;
  }

  Item* Append(const std::string& aName, std::unique_ptr<Item> aItem) {
    fheItems.push_back(std::move(aItem));
    Item* item = fheItems.back().get();
    item->nfidNumber = Count() - 1;
    item->nfidName = aName;
    return item;
  }
  // Frees the item and renumbers the ones behind it; false outside the list.
  bool Remove(int32_t aInx) noexcept {
    if (!InRange(aInx)) return false;
    std::unique_ptr<Item> item = std::move(fheItems[static_cast<size_t>(aInx)]);
    fheItems.erase(fheItems.begin() + aInx);
    for (int32_t i = aInx; i < Count(); ++i) Get(i)->nfidNumber = i;
    return true;
  }
  // Last first.
  void Clear() noexcept {
    while (!fheItems.empty()) Remove(Count() - 1);
  }

  // Same count, equal pairwise in order; names are not compared.
  bool IsEqual(const TzbFulltextHubEntries& aOther) const {
    if (Count() != aOther.Count()) return false;
    for (int32_t i = 0; i < Count(); ++i)
      if (!Get(i)->IsEqual(aOther.Get(i))) return false;
    return true;
  }

  // The hub's part of the section: version 1, then per entry name, class
  // name and the item's section in a list.
  void Save(TzbWriter& aWriter, int32_t aClientVersion) {
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (int32_t i = 0; i < Count(); ++i) {
      aWriter.WriteString(NameAt(i));
      aWriter.WriteString(Get(i)->ClassName());
      Get(i)->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteListEnd();
  }

 private:
  std::vector<std::unique_ptr<Item>> fheItems;
};

template <class Item>
void TzbNumberedFulltextIndexDictionaryItem::CheckHubEntries(
    const TzbFulltextHubEntries<Item>& aEntries, bool aForBuild) {
  for (int32_t i = 0; i < aEntries.Count(); ++i) {
    CheckHubEntryName(aEntries.NameAt(i));
    aEntries.Get(i)->CheckValid(aForBuild);
  }
}

template <class Item>
void TzbNumberedFulltextIndexDictionaryItem::CheckNewHubEntryName(
    const TzbFulltextHubEntries<Item>& aEntries, const std::string& aName) const {
  CheckHubEntryName(aName);
  if (aEntries.IndexOfName(aName) >= 0) RaiseHubEntryNameTaken();
}

template <class Item>
void TzbNumberedFulltextIndexDictionaryItem::CheckHubIndex(
    const TzbFulltextHubEntries<Item>& aEntries, int32_t aInx) const {
  if (!aEntries.InRange(aInx)) RaiseHubIndexOutOfBounds(aInx);
}

template <class Item, class Add>
void TzbNumberedFulltextIndexDictionaryItem::LoadHubEntries(TzbReader& aReader,
                                                            const std::string& aKind, Add aAdd) {
  ReadSectionVersion(aReader);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::string name = aReader.ReadString();
    const auto* cls = ReadDescriptorClass<Item>(aReader, aKind);
    aAdd(name, cls)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

// ---------------------------------------------------------------------------
// One full-text index.

class TzbFulltextIndexDescriptor : public TzbBaseFulltextDictionaryItem {
  ZB_CLASS(TzbFulltextIndexDescriptor, TzbBaseFulltextDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFulltextIndexDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbFulltextIndexDescriptor, TPersistent*, const std::string&,
                                    int32_t)

 public:
  using TzbTokenExtractorClass =
      TzbRegisteredClassOf<TzbBaseTokenExtractorDescriptor, TPersistent*>;
  using TzbTokenFilterClass = TzbRegisteredClassOf<TzbBaseTokenFilterDescriptor, TPersistent*>;
  using TzbTokenIndexClass = TzbRegisteredClassOf<TzbBaseTokenIndexDescriptor, TPersistent*>;

  // 10068 for a name that is no identifier; a negative location index
  // number takes the default one; 10004 for an invalid location index.
  TzbFulltextIndexDescriptor(TPersistent* aParent, const std::string& aName,
                             int32_t aLocationIndexNumber);
  ~TzbFulltextIndexDescriptor() override;

  const std::string& Name() const noexcept { return fidName; }

  int32_t LocationIndexNumber() const noexcept { return fidLocationIndexNumber; }
  // A negative value takes the default location index.
  void SetLocationIndexNumber(int32_t aValue);
  // 10004 when the number is no valid location index; nil without a main
  // indices descriptor.
  TzbIndexDescriptor* LocationIndex();
  // The main indices' default index when it is a valid location index,
  // else the first valid one, else -1.
  int32_t DefaultLocationIndex();
  // 10004 "Invalid location index (%d)".
  void CheckLocationIndex(int32_t aNumber);

  TzbTokenExtractorHubDescriptor* TokenExtractorHub() const noexcept {
    return fidTokenExtractorHub.get();
  }
  TzbTokenFilterHubDescriptor* TokenFilterHub() const noexcept { return fidTokenFilterHub.get(); }
  TzbTokenIndexHubDescriptor* TokenIndexHub() const noexcept { return fidTokenIndexHub.get(); }
  int32_t TokenExtractorCount() const;
  int32_t TokenFilterCount() const;
  int32_t TokenIndexCount() const;

  // Each checks that the dictionary is not frozen, then asks the hub.
  TzbBaseTokenExtractorDescriptor* AddTokenExtractor(
      const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass = nullptr);
  TzbTokenExtractorHubDescriptor* AddTokenExtractorHub(
      const std::string& aName, const TzbTokenExtractorClass* aTokenExtractorClass = nullptr);
  TzbFieldTokenExtractorDescriptor* AddFieldTokenExtractor(
      int32_t aFieldNumber, const std::string& aName = {},
      const TzbTokenExtractorClass* aTokenExtractorClass = nullptr);
  TzbBaseTokenFilterDescriptor* AddTokenFilter(
      const std::string& aName, const TzbTokenFilterClass* aTokenFilterClass = nullptr);
  TzbBaseTokenIndexDescriptor* AddTokenIndex(const std::string& aName,
                                             const TzbTokenIndexClass* aTokenIndexClass = nullptr);
  void RemoveTokenExtractor(int32_t aIndex);
  void RemoveTokenExtractor(const std::string& aName);
  void RemoveTokenExtractor(TzbBaseTokenExtractorDescriptor* aDescriptor);
  void RemoveTokenFilter(int32_t aIndex);
  void RemoveTokenFilter(const std::string& aName);
  void RemoveTokenFilter(TzbBaseTokenFilterDescriptor* aDescriptor);
  void RemoveTokenIndex(int32_t aIndex);
  void RemoveTokenIndex(const std::string& aName);
  void RemoveTokenIndex(TzbBaseTokenIndexDescriptor* aDescriptor);
  void ClearTokenExtractor();
  void ClearTokenFilter();
  void ClearTokenIndex();

  // The item at aInx of the hub; -1 is the hub itself.
  TzbBaseTokenExtractorDescriptor* fidGetTokenExtractor(int32_t aInx) const;
  TzbBaseTokenFilterDescriptor* fidGetTokenFilter(int32_t aInx) const;
  TzbBaseTokenIndexDescriptor* fidGetTokenIndex(int32_t aInx) const;
  const std::string& fidGetTokenExtractorName(int32_t aInx) const;
  const std::string& fidGetTokenFilterName(int32_t aInx) const;
  const std::string& fidGetTokenIndexName(int32_t aInx) const;

  // Follows the location index; refuses its removal with 15502.
  void IndexNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  void CheckValid(bool aForBuild) override;
  // The name is not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // Name and location index are written by the full-text descriptor.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;

 private:
  bool IsValidLocationIndex(int32_t aNumber);
  TzbMainIndicesDescriptor* MainIndices();

  std::string fidName;
  int32_t fidLocationIndexNumber = -1;
  std::unique_ptr<TzbTokenExtractorHubDescriptor> fidTokenExtractorHub;
  std::unique_ptr<TzbTokenFilterHubDescriptor> fidTokenFilterHub;
  std::unique_ptr<TzbTokenIndexHubDescriptor> fidTokenIndexHub;
  bool fidRegistered = false;
};

// ---------------------------------------------------------------------------
// The "Fulltext" custom descriptor.

class TzbFulltextDescriptor : public TzbBaseCustomDescriptor {
  ZB_CLASS(TzbFulltextDescriptor, TzbBaseCustomDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbFulltextDescriptorException)

 public:
  using TzbFulltextIndexClass = TzbFulltextIndexDescriptor::TzbFamilyClass;
  using TzbBlobClass =
      TzbRegisteredClassOf<TzbBaseBlobDescriptor, TPersistent*, const std::string&>;
  using TzbIndicesClass = TzbBaseIndicesDescriptor::TzbFamilyClass;

  TzbFulltextDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbFulltextDescriptor() override;

  int32_t FulltextIndexCount() const noexcept { return static_cast<int32_t>(fdIndices.size()); }
  // No range check.
  TzbFulltextIndexDescriptor* FulltextIndex(int32_t aInx) const noexcept {
    return fdIndices[static_cast<size_t>(aInx)].get();
  }
  // Position ignoring case; -1 when none.
  int32_t GetFulltextIndexFromName(const std::string& aName) const;

  // An empty name is "Default"; 10009 for a name taken ignoring case. Adding
  // and removing refuse a read-only dictionary (15500).
  TzbFulltextIndexDescriptor* AddFulltextIndex(
      const std::string& aName, const TzbFulltextIndexClass* aFulltextIndexClass = nullptr,
      int32_t aLocationIndexNumber = -1);
  // No match does nothing.
  void RemoveFulltextIndex(TzbFulltextIndexDescriptor* aDescriptor);
  void RemoveFulltextIndex(int32_t aInx);
  void RemoveFulltextIndex(const std::string& aName);

  TzbBaseBlobDescriptor* BlobDescriptor() const noexcept { return fdBlobDescriptor.get(); }
  // Replaces the BLOB (a heap BLOB when nil), header section "Fulltext$Blob".
  TzbBaseBlobDescriptor* AddBlobDescriptor(const TzbBlobClass* aBlobClass = nullptr);
  void RemoveBlobDescriptor();

  TzbTokenIndicesDescriptor* IndicesDescriptor() const noexcept {
    return fdIndicesDescriptor.get();
  }
  // Replaces the token indices descriptor, header section "Fulltext$Indices".
  // A class outside TzbTokenIndicesDescriptor is refused with 10004.
  TzbTokenIndicesDescriptor* AddIndicesDescriptor(const TzbIndicesClass* aIndicesClass = nullptr);
  void RemoveIndicesDescriptor();
  // The token indices descriptor, created first when absent.
  TzbTokenIndicesDescriptor* ForceIndicesDescriptor();

  // The full-text BLOB and token indices answer for their classes, so that
  // the items inside find them rather than the table's.
  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom = nullptr) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the indices, BLOB and token indices. Needs the table's main
  // indices in place.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  void FreeAll() noexcept;

  std::vector<std::unique_ptr<TzbFulltextIndexDescriptor>> fdIndices;
  std::unique_ptr<TzbBaseBlobDescriptor> fdBlobDescriptor;
  std::unique_ptr<TzbTokenIndicesDescriptor> fdIndicesDescriptor;
};

// The table's custom descriptor "Fulltext" as aClass (TzbFulltextDescriptor
// when nil; EInvalidCast for another class); nil when there is none.
TzbFulltextDescriptor* zbFindFulltextDescriptor(TzbBaseTableDescriptor* aTable,
                                                const TMetaClass* aClass = nullptr);

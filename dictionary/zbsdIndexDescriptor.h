#pragma once
// The indices of a table. Each index descriptor names its index, the file
// that holds it, its duplicates mode, its index engine and owns its key
// descriptor. The indices descriptor keeps them in number order: an index's
// position is the number cursors, bookmarks and requests name it by. Items
// that keep an index number listen to the table's main list, which tells
// them of every renumbering and lets them refuse the removal of an index
// they use.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdKeyDescriptor.h"

class TzbBaseTableDescriptor;
class TzbFileDescriptor;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbIndexDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseIndicesDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbMainIndicesDescriptorException,
                                EzbBaseIndicesDescriptorException);

enum TzbIndexDups : uint8_t {
  idNone,  // no duplicate keys
  idNull,  // duplicates only among keys that contain a null
  idAll,
};

// The most indices a table may have.
inline constexpr int32_t zbMaxIndexCount = 256;

class TzbBaseIndicesDescriptor;

// ---------------------------------------------------------------------------

class TzbIndexDescriptor : public TzbDictionaryItem {
 public:
  using TzbKeyClass = TzbBaseKeyDescriptor::TzbFamilyClass;

 private:
  ZB_CLASS(TzbIndexDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbIndexDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbIndexDescriptor, TPersistent*, const std::string&, int32_t,
                                    const TzbKeyClass*)

 public:
  // 10022 for a name that is no identifier (a leading "$" allowed). The key
  // is of aKeyClass, the composite key when nil. Listens to the related
  // files descriptor.
  TzbIndexDescriptor(TPersistent* aParent, const std::string& aName, int32_t aFileNumber,
                     const TzbKeyClass* aKeyClass = nullptr);
  ~TzbIndexDescriptor() override;

  // Without a parent: no files descriptor is related.
  template <class T = TzbIndexDescriptor>
  static std::unique_ptr<TzbIndexDescriptor> CreateStandalone(int32_t aNumber,
                                                              const std::string& aName,
                                                              int32_t aFileNumber,
                                                              const TzbKeyClass* aKeyClass) {
    return CreateStandalone(TzbFamilyClass::For<T>(), aNumber, aName, aFileNumber, aKeyClass);
  }
  static std::unique_ptr<TzbIndexDescriptor> CreateStandalone(const TzbFamilyClass* aClass,
                                                              int32_t aNumber,
                                                              const std::string& aName,
                                                              int32_t aFileNumber,
                                                              const TzbKeyClass* aKeyClass);
  // The standalone form: index and key class names, number, name, file
  // number and the index section. 15499 for an unregistered class.
  static std::unique_ptr<TzbIndexDescriptor> CreateStandaloneFromReader(TzbReader& aReader);
  void SaveStandalone(TzbWriter& aWriter, int32_t aVersion);

  const std::string& Name() const noexcept { return idName; }
  int32_t Number() const noexcept { return idNumber; }
  TzbBaseKeyDescriptor* KeyDescriptor() const noexcept { return idKeyDescriptor.get(); }
  // Nil when there is no files descriptor or no file of that number.
  TzbFileDescriptor* GetIndexFile();

  // The setters refuse to change a frozen dictionary (15500).
  int32_t FileNumber() const noexcept { return idFileNumber; }
  void SetFileNumber(int32_t aValue);
  const std::string& Desc() const noexcept { return idDesc; }
  void SetDesc(const std::string& aValue);
  const std::string& IndexEngine() const noexcept { return idIndexEngine; }
  void SetIndexEngine(const std::string& aValue);
  TzbIndexDups Dups() const noexcept { return idDups; }
  void SetDups(TzbIndexDups aValue);

  // False for a file number outside aTable's files (8712 when aTable has no
  // files descriptor), else the key's answer.
  virtual bool IsValidForTable(TzbBaseTableDescriptor* aTable);

  // Refuses the removal of the index's file with 15502.
  void FileNumberChanged(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  void CheckValid(bool aForBuild) override;
  // The number is not compared.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // Section version 1, or 2 for idNull duplicates (12039 for a peer before
  // 20400). Name, file number and classes are written by the holder.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Takes nothing but the item header unless the whole section is sound.
  void LoadFromReader(TzbReader& aReader) override;
  // The 12039 checks of aClientVersion's form, made before anything is
  // written.
  virtual void CheckWritableFor(int32_t aClientVersion);

 private:
  friend class TzbBaseIndicesDescriptor;

  std::string idName;
  std::string idIndexEngine;
  std::string idDesc;
  int32_t idFileNumber;
  const TzbKeyClass* idKeyClass;
  std::unique_ptr<TzbBaseKeyDescriptor> idKeyDescriptor;
  TzbIndexDups idDups = idNone;
  int32_t idNumber = 0;
};

// ---------------------------------------------------------------------------

class TzbBaseIndicesDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbBaseIndicesDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseIndicesDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbBaseIndicesDescriptor, TPersistent*, const std::string&)

 public:
  using TzbKeyClass = TzbIndexDescriptor::TzbKeyClass;
  using TzbIndexClass = TzbIndexDescriptor::TzbFamilyClass;

  TzbBaseIndicesDescriptor(TPersistent* aParent, const std::string& aHeaderSection);
  // Frees the indices without the read-only check nor notices.
  ~TzbBaseIndicesDescriptor() override;

  const std::string& HeaderSection() const noexcept { return bidHeaderSection; }
  const std::string& IndicesEngine() const noexcept { return bidIndicesEngine; }
  void SetIndicesEngine(const std::string& aValue);
  int32_t IndexCount() const noexcept { return static_cast<int32_t>(bidIndices.size()); }
  // No range check.
  TzbIndexDescriptor* IndexDescriptor(int32_t aInx) const noexcept {
    return bidIndices[static_cast<size_t>(aInx)].get();
  }

  virtual const TzbKeyClass* GetDefaultKeyClass() const;
  virtual const TzbIndexClass* GetDefaultIndexClass() const;

  // Appends an index: 10022 for an invalid name, 10027 for a name taken
  // (ignoring case), 9999 for a file number outside the related files.
  // Listeners hear only after the change. The index limit is CheckValid's.
  virtual TzbIndexDescriptor* AddIndex(const std::string& aName, int32_t aFileNumber,
                                       TzbIndexDups aDups, const std::string& aDesc,
                                       const TzbKeyClass* aKeyClass = nullptr,
                                       const TzbIndexClass* aIndexClass = nullptr);
  // False is idNone, true idAll.
  TzbIndexDescriptor* AddIndex(const std::string& aName, int32_t aFileNumber, bool aDups,
                               const std::string& aDesc, const TzbKeyClass* aKeyClass = nullptr,
                               const TzbIndexClass* aIndexClass = nullptr);
  // A copy of aIndexDescriptor under a new ID of its own; the source is
  // only read. A failure leaves no copy behind.
  TzbIndexDescriptor* AddIndex(TzbIndexDescriptor* aIndexDescriptor);
  // 9999 for aInx outside 0..IndexCount.
  TzbIndexDescriptor* InsertIndexAt(int32_t aInx, const std::string& aName, int32_t aFileNumber,
                                    TzbIndexDups aDups, const std::string& aDesc,
                                    const TzbKeyClass* aKeyClass = nullptr,
                                    const TzbIndexClass* aIndexClass = nullptr);
  TzbIndexDescriptor* InsertIndexAt(int32_t aInx, const std::string& aName, int32_t aFileNumber,
                                    bool aDups, const std::string& aDesc,
                                    const TzbKeyClass* aKeyClass = nullptr,
                                    const TzbIndexClass* aIndexClass = nullptr);
  // 9999 for a position outside the list.
  void MoveIndex(int32_t aFrom, int32_t aTo);
  // Positions outside the list and unknown names do nothing.
  void RemoveIndex(int32_t aInx);
  void RemoveIndex(const std::string& aName);
  // With aNotify the listeners hear of each removal, last index first.
  virtual void Clear(bool aNotify);

  // The first index whose name equals aIndexName ignoring ASCII case; -1 or
  // nil when none.
  int32_t GetIndexFromName(const std::string& aIndexName) const;
  TzbIndexDescriptor* GetDescriptorFromName(const std::string& aIndexName) const;

  void AddIndexChangeNotify(TzbDictionaryItem* aItem);
  void RemoveIndexChangeNotify(TzbDictionaryItem* aItem);
  virtual void DoIndexChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber);

  // 10005 without an index, 9487 above zbMaxIndexCount, 10009 for a name
  // used twice, then each index's own check; numbers the indices.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer below 20000, or one that cannot read an index, before
  // anything is written.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the indices, without notices, once the whole section is sound.
  void LoadFromReader(TzbReader& aReader) override;

 protected:
  // Reads what a descendant appends to the section, after the indices and
  // before any of them is taken; aIndexCount is the count read.
  virtual void LoadTrailerFromReader(TzbReader& aReader, int32_t aIndexCount);
  // The index entries: per index its class, key class, name, file number
  // and section. Reading builds them aside; TakeIndexList replaces the
  // indices without notices.
  void WriteIndexList(TzbWriter& aWriter, int32_t aClientVersion);
  std::vector<std::unique_ptr<TzbIndexDescriptor>> ReadIndexList(TzbReader& aReader, int32_t aCount);
  void TakeIndexList(std::vector<std::unique_ptr<TzbIndexDescriptor>>&& aIndices) noexcept;

 private:
  void CheckIndexName(const std::string& aName) const;
  void Renumber(int32_t aFrom) noexcept;
  void FreeIndices() noexcept;

  std::string bidHeaderSection;
  std::string bidIndicesEngine;
  std::unique_ptr<std::set<TzbDictionaryItem*>> bidIndexChangeNotifies;  // exists while not empty
  std::vector<std::unique_ptr<TzbIndexDescriptor>> bidIndices;
};

// ---------------------------------------------------------------------------
// A table's own list, with its default index.

class TzbMainIndicesDescriptor : public TzbBaseIndicesDescriptor {
  ZB_CLASS(TzbMainIndicesDescriptor, TzbBaseIndicesDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbMainIndicesDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbMainIndicesDescriptor, TPersistent*, const std::string&)

 public:
  explicit TzbMainIndicesDescriptor(TPersistent* aParent,
                                    const std::string& aHeaderSection = "Indices");

  // -1 exactly when there is no index.
  int32_t DefaultIndex() const noexcept { return midDefaultIndex; }
  // -1 without indices; a negative value is 0; 9999 above IndexCount - 1.
  void SetDefaultIndex(int32_t aValue);

  // The default index follows the renumbering; removing it makes index 0
  // the default.
  void DoIndexChange(bool aBefore, int32_t aOldNumber, int32_t aNewNumber) override;
  void Clear(bool aNotify) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer below 20000.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // 9999 for a default index outside the indices read; nothing is taken then.
  void LoadFromReader(TzbReader& aReader) override;

  // The index list of the legacy dictionary layout: the count, the entries
  // and the default index.
  void SaveLegacyToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  void LoadLegacyFromReader(TzbReader& aReader);

 protected:
  void LoadTrailerFromReader(TzbReader& aReader, int32_t aIndexCount) override;

 private:
  // A stored default index brought into range for aIndexCount indices.
  int32_t LoadedDefaultIndex(int32_t aValue, int32_t aIndexCount) const;

  int32_t midDefaultIndex = -1;
  int32_t midLoadedDefaultIndex = -1;  // read, not yet taken
};

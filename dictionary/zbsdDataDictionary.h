#pragma once
// The description of one table. TzbBaseTableDescriptor is what the whole
// table and each nested table share: the tree of sub-descriptors (fields,
// record, BLOB, indices, auto-increment, custom descriptors, nested tables),
// the registry of the constraint names of its items, navigation by
// nested-table path and the table section of the dictionary stream.
// TzbDataDictionary is the root of the item tree: it hands out item IDs,
// carries the dictionary version, holds the switch that freezes the whole
// tree, owns the files and stream descriptors and reads and writes the
// dictionary stream in the form each peer version reads.

#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/zbsdDictionaryItem.h"
#include "foundation/zbllTypes.h"

class TStream;
class TStringList;
class TzbFastStringList;
class TzbFieldsDescriptor;
class TzbFilesDescriptor;
class TzbBaseRecordDescriptor;
class TzbBaseBlobDescriptor;
class TzbBaseAutoIncDescriptor;
class TzbBaseStreamDescriptor;
class TzbMainIndicesDescriptor;
class TzbIndexDescriptor;
class TzbCustomDescsDescriptor;
class TzbTablesDescriptor;
template <class Root, class... Args>
class TzbRegisteredClassOf;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbBaseTableDescriptorException, EzbLocaleizedDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbDataDictionaryException, EzbBaseTableDescriptorException);

// Set by the command-line switch "Disable30900LocaleFixes": dictionaries
// stay at version 3 without the byte-order flag and locale sections keep
// their first form. Read once from the command line on first use.
bool zbDisable30900LocaleFixes();
// For tests and the host: overrides the command line.
void zbSetDisable30900LocaleFixes(bool aValue);

// The table's own locale (TzbLocalizedDictionaryItem) is the default of its
// fields.
class TzbBaseTableDescriptor : public TzbLocalizedDictionaryItem {
  ZB_CLASS(TzbBaseTableDescriptor, TzbLocalizedDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbBaseTableDescriptorException)

 public:
  using TzbRecordClass = TzbRegisteredClassOf<TzbBaseRecordDescriptor, TPersistent*, const std::string&>;
  using TzbBlobClass = TzbRegisteredClassOf<TzbBaseBlobDescriptor, TPersistent*, const std::string&>;
  using TzbAutoIncClass = TzbRegisteredClassOf<TzbBaseAutoIncDescriptor, TPersistent*, const std::string&>;
  using TzbIndicesClass = TzbRegisteredClassOf<TzbMainIndicesDescriptor, TPersistent*, const std::string&>;

  // Creates the fields descriptor, the custom-descriptors list and the
  // tables descriptor.
  explicit TzbBaseTableDescriptor(TPersistent* aParent);
  ~TzbBaseTableDescriptor() override;

  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return tdFieldsDescriptor.get(); }
  TzbBaseBlobDescriptor* BlobDescriptor() const noexcept { return tdBlobDescriptor.get(); }
  TzbBaseRecordDescriptor* RecordDescriptor() const noexcept { return tdRecordDescriptor.get(); }
  TzbMainIndicesDescriptor* IndicesDescriptor() const noexcept { return tdIndicesDescriptor.get(); }
  TzbBaseAutoIncDescriptor* AutoIncDescriptor() const noexcept { return tdAutoIncDescriptor.get(); }
  TzbCustomDescsDescriptor* CustomDescsDescriptor() const noexcept { return tdCustomDescsDescriptor.get(); }
  TzbTablesDescriptor* TablesDescriptor() const noexcept { return tdTablesDescriptor.get(); }

  // Read-only check, then the reset without leaving the table empty.
  void Clear();

  // Each replaces the descriptor in its place by a new one of the class (the
  // default class when nil) and returns it.
  TzbBaseRecordDescriptor* AddRecordDescriptor(const TzbRecordClass* aRecordClass = nullptr);
  TzbBaseBlobDescriptor* AddBlobDescriptor(const TzbBlobClass* aBlobClass = nullptr);
  TzbMainIndicesDescriptor* AddIndicesDescriptor(const TzbIndicesClass* aIndicesClass = nullptr);
  TzbBaseAutoIncDescriptor* AddAutoIncDescriptor(const TzbAutoIncClass* aAutoIncClass = nullptr);
  void RemoveRecordDescriptor();
  void RemoveBlobDescriptor();
  // Clears the indices first so that their listeners are told.
  void RemoveIndicesDescriptor();
  void RemoveAutoIncDescriptor();
  TzbMainIndicesDescriptor* EnsureIndicesDescriptor();

  // -1 when there is no such field or index (or no descriptor for them).
  int32_t GetFieldFromName(const std::string& aFieldName);
  int32_t GetIndexFromName(const std::string& aIndexName);
  // The table a path of nested-table names joined with ":" leads to from
  // here: "" is this table, "." stays, ".." goes to the table above. 10024
  // when a step names no table.
  TzbBaseTableDescriptor* GetChild(const std::string& aChildName);

  // The item registered under aName (ignoring case), nil when none.
  TzbDictionaryItem* GetConstraintByName(const std::string& aName) const;
  // Replaces aStrings' lines by the registered names, each with its item.
  void GetConstraints(TStringList& aStrings) const;

  // False when the index's constraint name is taken here already, else the
  // index's own check against this table.
  virtual bool IsIndexDescValid(TzbIndexDescriptor* aIndexDesc);
  // 24 plus the key length of index aInx (24 without indices); 9999 "Index
  // out of bounds: %d" for an index that does not exist.
  int32_t BookmarkSize(int32_t aInx);
  int32_t KeyLen(int32_t aInx);

  // The table's name as the owner of the dictionary knows it; a nested
  // table adds ":" and its own name to its parent's.
  virtual std::string btdFullName() = 0;
  // Resets the table to its fields alone (never required), its own and its
  // fields' locales and its nested tables, with a variable-length record
  // descriptor compressing with "Smart".
  virtual void AssignOnlyFields(TzbBaseTableDescriptor* aSource);

  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom = nullptr) override;
  // The table section; 12039 for a peer below 20000.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  void LoadFromReader(TzbReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 protected:
  // For the dictionary, which creates the children from its own constructor
  // so that they take their IDs from it.
  TzbBaseTableDescriptor(TPersistent* aParent, bool aDeferChildren);
  void CreateTableChildren();
  void FreeTableChildren() noexcept;

  // Empties the table; the dictionary adds its defaults unless aLeaveEmpty.
  virtual void InternalClear(bool aLeaveEmpty);
  // 10009 when the name is taken in this table.
  void ConstraintNameAdded(TzbDictionaryItem* aItem, const std::string& aName) override;
  // Forgets aName when it is registered for aItem.
  void ConstraintNameRemoved(TzbDictionaryItem* aItem, const std::string& aName) override;

 private:
  friend class TzbDataDictionary;

  std::unique_ptr<TzbFieldsDescriptor> tdFieldsDescriptor;
  std::unique_ptr<TzbBaseBlobDescriptor> tdBlobDescriptor;
  std::unique_ptr<TzbBaseRecordDescriptor> tdRecordDescriptor;
  std::unique_ptr<TzbMainIndicesDescriptor> tdIndicesDescriptor;
  std::unique_ptr<TzbBaseAutoIncDescriptor> tdAutoIncDescriptor;
  std::unique_ptr<TzbCustomDescsDescriptor> tdCustomDescsDescriptor;
  std::unique_ptr<TzbTablesDescriptor> tdTablesDescriptor;
  std::unique_ptr<TzbFastStringList> tdConstraints;  // exists only while not empty
};

class TzbDataDictionary : public TzbBaseTableDescriptor {
  ZB_CLASS(TzbDataDictionary, TzbBaseTableDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbDataDictionaryException)

 public:
  using TzbStreamClass = TzbRegisteredClassOf<TzbBaseStreamDescriptor, TPersistent*, const std::string&>;

  // The default dictionary.
  TzbDataDictionary();
  // A dictionary about to be read from a stream (ReadFromStream): without
  // the default items that the reading would drop again at once.
  struct TzbForReading {};
  explicit TzbDataDictionary(TzbForReading);
  ~TzbDataDictionary() override;

  int32_t Version() const noexcept { return ddVersion; }
  // The last item ID handed out; it keeps counting over the dictionary's life.
  int32_t CurrentID() const noexcept { return ddCurrentID; }
  // Hands out the next item ID.
  int32_t NextID() noexcept;
  const std::string& BaseName() const noexcept { return ddBaseName; }
  // Stores the name without further action.
  void _BaseName(const std::string& aValue) { ddBaseName = aValue; }
  // Key fields of the wide text types without a locale compare in code-unit
  // order when set.
  bool UseByteOrderForWideString() const noexcept { return ddUseByteOrderForWideString; }
  TzbFilesDescriptor* FilesDescriptor() const noexcept { return ddFilesDescriptor.get(); }
  TzbBaseStreamDescriptor* StreamDescriptor() const noexcept { return ddStreamDescriptor.get(); }
  bool ReadOnly() const noexcept { return ddReadOnly; }

  TzbBaseStreamDescriptor* AddStreamDescriptor(const TzbStreamClass* aStreamClass = nullptr);
  void RemoveStreamDescriptor();
  // -1 when no file has the extension.
  int32_t GetFileFromExt(const std::string& aFileExt) const;
  // What a block of the size leaves for data; a server dictionary may keep
  // part of each block for itself.
  virtual uint32_t UsableBlockSize(TzbBlockSize aBlockSize);

  // 15500 "The data dictionary is read only" while frozen.
  void CheckReadOnly() override;
  // Freezes the dictionary and lets every item cache its derived values.
  void MakeReadOnly();

  // The dictionary stream for a peer of aClientVersion: the dictionary's
  // version lowered to what the peer reads (legacy layout below 20000).
  // aForClient leaves secrets (table passwords) empty in the same format.
  void WriteToStream(TStream& aStream, int32_t aClientVersion, bool aForClient = false);
  void WriteToWriter(TzbWriter& aWriter, int32_t aClientVersion);
  // Resets the dictionary, reads a dictionary stream and checks it; on any
  // failure the dictionary holds the default dictionary.
  void ReadFromStream(TStream& aStream, const std::string& aBaseName);
  // The reading steps alone, without reset and check.
  void ReadFromReader(TzbReader& aReader);

  // A dictionary is copied whole through its stream, IDs included.
  void Assign(TPersistent* aSource) override;
  // The same copy without the check that ends the reading, for a caller
  // that checks the copy for a build at once (CheckValid(true) walks every
  // item the reading's check does); on failure the default dictionary. A
  // source that offered its items (OfferItems) hands them over instead,
  // without a stream, and is left with what this dictionary held.
  void AssignUnchecked(TzbDataDictionary* aSource);
  // For a dictionary made only to be copied once: that copy may take its
  // items as they are, IDs, names and descriptors, instead of copying them.
  void OfferItems() noexcept { ddOffered = true; }
  void AssignOnlyFields(TzbBaseTableDescriptor* aSource) override;
  std::string btdFullName() override { return ddBaseName; }
  bool ItemRequiresPack() override;
  bool FindRelatedDescriptorOfType(const TMetaClass* aType, TzbDictionaryItem*& aDescriptor,
                                   TzbDictionaryItem* aFrom = nullptr) override;
  // With aForBuild brings the version and header signature up to date
  // first.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

  // The table file's header layout: "ZB!2" (current) or "ZB!1" (legacy).
  std::string HeaderSignature = "ZB!2";
  // The engine that enciphers the table's blocks; empty for none.
  std::string EncryptionEngine;

 protected:
  void InternalClear(bool aLeaveEmpty) override;
  // Lifts the freeze of MakeReadOnly; the holder releases the cached values.
  void ClearReadOnly() noexcept { ddReadOnly = false; }

 private:
  void WriteLegacy(TzbWriter& aWriter, int32_t aClientVersion, int32_t aVersion);
  void ReadLegacy(TzbReader& aReader);

  int32_t ddVersion = 3;
  int32_t ddCurrentID = 0;
  std::string ddBaseName;
  bool ddReadOnly = false;
  bool ddUseByteOrderForWideString = true;
  bool ddOffered = false;
  std::unique_ptr<TzbFilesDescriptor> ddFilesDescriptor;
  std::unique_ptr<TzbBaseStreamDescriptor> ddStreamDescriptor;
};

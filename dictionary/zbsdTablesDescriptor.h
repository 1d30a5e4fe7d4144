#pragma once
// Nested tables: complete table descriptions that live inside a table, held
// by its tables descriptor and addressed by a path of names joined with ":"
// from the data dictionary down.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"

class TStringList;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbTablesDescriptorException, EzbDictionaryItemException);
ZB_DECLARE_DICTIONARY_EXCEPTION(EzbNestedTableDescriptorException, EzbBaseTableDescriptorException);

// ---------------------------------------------------------------------------
// A table inside a table. Its section, checks and everything else are those
// of every table descriptor.

class TzbNestedTableDescriptor : public TzbBaseTableDescriptor {
  ZB_CLASS(TzbNestedTableDescriptor, TzbBaseTableDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbNestedTableDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbNestedTableDescriptor, TPersistent*, const std::string&)

 public:
  // 10039 when aName is no identifier (a leading "$" allowed); nothing is
  // created then.
  TzbNestedTableDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbNestedTableDescriptor() override;

  const std::string& Name() const noexcept { return ntdName; }

  // The full name of the table above, ":" and the own name; the own name
  // alone when there is no table above.
  std::string btdFullName() override;

  // The table comparison and names equal ignoring case.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;

 private:
  friend class TzbTablesDescriptor;

  std::string ntdName;
};

// ---------------------------------------------------------------------------
// The nested tables of a table, in the order added; names unique ignoring
// case.

class TzbTablesDescriptor : public TzbDictionaryItem {
  ZB_CLASS(TzbTablesDescriptor, TzbDictionaryItem)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbTablesDescriptorException)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TzbTablesDescriptor, TPersistent*)

 public:
  using TzbNestedTableClass = TzbNestedTableDescriptor::TzbFamilyClass;

  explicit TzbTablesDescriptor(TPersistent* aParent);
  ~TzbTablesDescriptor() override;

  int32_t TableCount() const noexcept { return static_cast<int32_t>(tsdTables.size()); }
  // No range check.
  TzbNestedTableDescriptor* TableDescriptor(int32_t aIndex) const noexcept {
    return tsdTables[static_cast<size_t>(aIndex)].get();
  }

  // Appends a table of aClass (TzbNestedTableDescriptor when nil): 10039 for
  // a name that is no identifier, 10009 for one taken ignoring case.
  TzbNestedTableDescriptor* AddTable(const std::string& aName,
                                     const TzbNestedTableClass* aClass = nullptr);
  // A position out of range or an unknown name does nothing.
  void RemoveTable(int32_t aInx);
  void RemoveTable(const std::string& aName);
  // Nothing for equal names; 10039 for a new name that is no identifier,
  // 10009 for one taken ignoring case (the table's own name in other case
  // included), 10024 for an unknown old name. No one else is told.
  void RenameTable(const std::string& aOldName, const std::string& aNewName);
  // Position ignoring case; -1 when none.
  int32_t GetTableIndexFromName(const std::string& aName) const;
  // 10024 when there is no such table.
  TzbNestedTableDescriptor* GetTableDescriptorFromName(const std::string& aName) const;
  // Replaces aStrings' lines by the table names, each with its table.
  void GetTables(TStringList& aStrings) const;
  // Frees every table, without the read-only check: the table's reset uses
  // it.
  void Clear() noexcept;

  // 10009 for a name used twice, then each table's full check.
  void CheckValid(bool aForBuild) override;
  // Order matters.
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // 12039 for a peer below 20000, before anything is written.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Replaces the tables; on any failure the list is left empty. 15498 for
  // tables nested deeper than a stored dictionary may hold.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  std::vector<std::unique_ptr<TzbNestedTableDescriptor>> tsdTables;
};

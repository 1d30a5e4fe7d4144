#pragma once
// Auditing of a table. The custom descriptor "Auditing" holds the switches
// the server's audit component reads; when the dictionary is checked for
// building, it makes sure that the table has a nested table "Audit Log"
// whose records hold a copy of every field of the table plus four audit
// fields, and moves an audit table that no longer fits out of the way under
// the name "Audit Log Old_<n>".

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "dictionary/zbsdCustomDescsDescriptor.h"

class TzbBaseTableDescriptor;
class TzbFieldsDescriptor;
class TzbNestedTableDescriptor;

ZB_DECLARE_DICTIONARY_EXCEPTION(EzbAuditDescriptorException, EzbBaseCustomDescriptorException);

// The name under which a table holds its audit descriptor.
inline constexpr const char* zbAuditDescriptorName = "Auditing";
// The nested table that receives the audit records.
inline constexpr const char* zbAuditTableName = "Audit Log";
// Audit tables that no longer fit are renamed to this prefix and a number.
inline constexpr const char* zbOldAuditTablePrefix = "Audit Log Old_";

using TzbAuditOnChildtableCreated = std::function<void(const std::string& aChildname)>;
using TzbAuditOnChildtableRenamed =
    std::function<void(const std::string& aOldChildname, const std::string& aNewChildname)>;
using TzbAuditOnCanDiscardAuditTable = std::function<void(bool& aCanDiscard)>;

class TzbAuditDescriptor : public TzbBaseCustomDescriptor {
  ZB_CLASS(TzbAuditDescriptor, TzbBaseCustomDescriptor)
  ZB_DICTIONARY_EXCEPTION_CLASS(EzbAuditDescriptorException)

 public:
  TzbAuditDescriptor(TPersistent* aParent, const std::string& aName);
  ~TzbAuditDescriptor() override;

  // Plain switches: set without the read-only check.
  bool UseAudit() const noexcept { return adUseAudit; }
  void SetUseAudit(bool aValue) noexcept { adUseAudit = aValue; }
  bool IncludeBlobFields() const noexcept { return adIncludeBlobFields; }
  void SetIncludeBlobFields(bool aValue) noexcept { adIncludeBlobFields = aValue; }

  // Events; neither stored nor compared.
  const TzbAuditOnChildtableCreated& OnChildtableCreated() const noexcept { return adOnChildtableCreated; }
  void SetOnChildtableCreated(TzbAuditOnChildtableCreated aValue) { adOnChildtableCreated = std::move(aValue); }
  const TzbAuditOnChildtableRenamed& OnChildtableRenamed() const noexcept { return adOnChildtableRenamed; }
  void SetOnChildtableRenamed(TzbAuditOnChildtableRenamed aValue) { adOnChildtableRenamed = std::move(aValue); }
  const TzbAuditOnCanDiscardAuditTable& OnCanDiscardAuditTable() const noexcept {
    return aOnCanDiscardAuditTable;
  }
  void SetOnCanDiscardAuditTable(TzbAuditOnCanDiscardAuditTable aValue) {
    aOnCanDiscardAuditTable = std::move(aValue);
  }

  // Whether an audit table's fields still fit the table's: more fields than
  // the table, each table field at the same position with the same name,
  // stored type, units, decimals, offset, length and own locale, and the
  // four audit fields present by name.
  static bool FieldsDescriptorContainsAllFields(TzbFieldsDescriptor* aAuditFieldsDescriptor,
                                                TzbFieldsDescriptor* aOriginalFieldsDescriptor);

  // With aForBuild and UseAudit, lays out or renews the audit table of the
  // table holding this descriptor; then the name check.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzbDictionaryItem* aItem) const override;
  // Always section version 2.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override;
  // Versions 1 and 2; version 1 leaves IncludeBlobFields as it is.
  void LoadFromReader(TzbReader& aReader) override;

 private:
  TzbBaseTableDescriptor* AuditedTable();
  void CreateAuditTable(TzbBaseTableDescriptor& aTable, TzbFieldsDescriptor& aFields);
  std::string NextOldAuditTableName(TzbBaseTableDescriptor& aTable) const;

  bool adUseAudit = false;
  bool adIncludeBlobFields = false;
  TzbAuditOnChildtableCreated adOnChildtableCreated;
  TzbAuditOnChildtableRenamed adOnChildtableRenamed;
  TzbAuditOnCanDiscardAuditTable aOnCanDiscardAuditTable;
};

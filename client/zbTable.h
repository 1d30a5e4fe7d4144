#pragma once
// The table component: the indexed dataset over one table of a database,
// named by TableName. It opens the table with the modes its properties ask
// for, falls back to read-only when the server refuses writing, and passes
// the table maintenance to the database component with the table's name and
// password. Maintenance that needs only the database activates the cursor
// component for the call and puts it back as it was.
//
// For descendants that create their table on the fly: OpenServerCursor,
// CreateTableEx (with OnCreateTable to change the dictionary) and
// DeleteTable are the whole road; TableName and Password name the table.

#include <functional>
#include <string>

#include "client/zbIndexDataSet.h"

class TzbBaseTableMapperDescriptor;
class TzbIndexDescriptor;

class TzbTable;
using TzbCreateTableEvent = std::function<void(TzbDataset* aSender, TzbDataDictionary* aDictionary)>;

class TzbTable : public TzbIndexDataSet {
  ZB_CLASS(TzbTable, TzbIndexDataSet)

 public:
  explicit TzbTable(TComponent* aOwner = nullptr) : TzbIndexDataSet(aOwner) {}
  ~TzbTable() override;

  TzbCursorDataSetKind CursorDataSetKind() override { return TzbCursorDataSetKind::Table; }
  std::string CursorTableName() override { return tbTableName; }

  const std::string& TableName() const noexcept { return tbTableName; }
  virtual void SetTableName(const std::string& aValue);
  const std::string& Password() const noexcept { return tbPassword; }
  virtual void SetPassword(const std::string& aValue);
  bool ReadOnly() const noexcept { return tbReadOnly; }
  void SetReadOnly(bool aValue);
  bool Exclusive() const noexcept { return tbExclusive; }
  void SetExclusive(bool aValue);
  bool WriteOnly() const noexcept { return tbWriteOnly; }
  void SetWriteOnly(bool aValue);
  bool StoreDefs() const noexcept { return tbStoreDefs; }
  void SetStoreDefs(bool aValue) noexcept { tbStoreDefs = aValue; }
  TzbCreateTableEvent OnCreateTable;

  // --- maintenance ---
  void CreateTable(TzbTableScope aTableScope = tsPersistent, bool aNoIndices = false) {
    CreateTableEx(zbbs4k, aTableScope, aNoIndices);
  }
  void CreateTableEx(TzbBlockSize aBlockSize, TzbTableScope aTableScope = tsPersistent, bool aNoIndices = false) {
    CreateTableEx(aBlockSize, aTableScope, aNoIndices, true);
  }
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& aNewTableName);
  void ChangePassword(const std::string& aNewPassword);
  TzbAbstractTaskInfo* PackTable();
  uint32_t PackTableEx(TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* ReIndexTable(int32_t aIndexNum);
  TzbAbstractTaskInfo* ReIndexTable(const std::string& aIndexName);
  uint32_t ReIndexTableEx(int32_t aIndexNum, TzbAbstractTaskInfo*& aTaskInfo);
  uint32_t ReIndexTableEx(const std::string& aIndexName, TzbAbstractTaskInfo*& aTaskInfo);
  TzbAbstractTaskInfo* RestructureTable(TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc);
  uint32_t RestructureTableEx(TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                              TzbAbstractTaskInfo*& aTaskInfo);
  void AddIndex(const std::string& aName, const std::string& aFields, TIndexOptions aOptions,
                const std::string& aCaseInsFields = {}, const std::string& aDescFields = {}, bool aNewPrimary = false);
  uint32_t AddIndexEx(TzbIndexDescriptor* aIndexDesc, bool aNewPrimary, TzbAbstractTaskInfo*& aTaskInfo);
  void DeleteIndex(const std::string& aIndexName);
  // True while open; else whether the database has the table (false on any
  // failure on the way).
  bool Exists();

  std::string PSGetTableName() const { return tbTableName; }
  void PSSetCommandText(const std::string& aText) {
    if (!aText.empty()) SetTableName(aText);
  }

 protected:
  // aOverWrite false refuses a table of the name that exists already.
  void CreateTableEx(TzbBlockSize aBlockSize, TzbTableScope aTableScope, bool aNoIndices, bool aOverWrite);
  void OpenServerCursor() override;
  bool GetCanModify() override;
  bool IsFieldDefsStored() override { return tbStoreDefs && FieldDefs().Count() > 0; }
  bool IsIndexDefsStored() override { return tbStoreDefs && IndexDefs().Count() > 0; }

 private:
  // Runs aCall with the cursor component active, restoring its state after.
  template <typename F>
  auto WithCursor(F&& aCall) -> decltype(aCall());
  TzbDatabase& CheckedDatabase();
  void WaitForTask(TzbAbstractTaskInfo* aTaskInfo);

  std::string tbTableName;
  std::string tbPassword;
  bool tbStoreDefs = false;
  bool tbReadOnly = false;
  bool tbExclusive = false;
  bool tbWriteOnly = false;
};

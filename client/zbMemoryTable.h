#pragma once
// The memory table: an indexed dataset over a temporary table that it
// builds from its own field and index definitions (or its persistent
// fields) when it opens and deletes when it closes. The table lives in the
// database component's server database with the temporary-database scope,
// so no other database sees it and it goes with the database.

#include <string>

#include "client/zbTable.h"

class TzbMemTable : public TzbTable {
  ZB_CLASS(TzbMemTable, TzbTable)

 public:
  explicit TzbMemTable(TComponent* aOwner = nullptr) : TzbTable(aOwner) {}
  ~TzbMemTable() override;

  // The name asked for; empty makes one from the component's identity.
  const std::string& TableName() const noexcept { return mtTableName; }
  void SetTableName(const std::string& aValue) override;
  // The temporary table's name while open, empty while closed.
  const std::string& UsedTableName() const noexcept { return mtUsedTableName; }

 protected:
  void OpenServerCursor() override;
  void FreeServerCursor() override;
  bool GetCanModify() override;

 private:
  std::string mtUsedTableName;
  std::string mtTableName;
};

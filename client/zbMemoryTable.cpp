/*
 * Ties a temporary table to the server cursor: the table is created just before the cursor opens
 * and deleted after it is freed. A non-empty mtUsedTableName marks a table that still has to be
 * deleted.
 */
#include "client/zbMemoryTable.h"

#include <cstdint>

// Closing here still reaches this class's FreeServerCursor; in a base destructor the virtual call
// would miss it.
TzbMemTable::~TzbMemTable() { Close(); }

void TzbMemTable::SetTableName(const std::string& aValue) {
  CheckInactive();
  mtTableName = aValue;
}

bool TzbMemTable::GetCanModify() {
  return Active() && Cursor().Database() && !Cursor().Database()->ReadOnly();
}

void TzbMemTable::OpenServerCursor() {
  const std::string name =
      !mtTableName.empty() ? mtTableName : "MemoryTable_" + std::to_string(reinterpret_cast<uintptr_t>(this));
  TzbTable::SetTableName(name);
  // A name of an existing temporary table is refused, not taken over.
  CreateTableEx(zbbs4k, tsTempDatabase, false, false);
  mtUsedTableName = name;
  try {
    TzbTable::OpenServerCursor();
  } catch (...) {
    // Cleanup errors are swallowed so that the caller sees the one that stopped the open.
    try {
      TzbDataset::FreeServerCursor();
    } catch (...) {
    }
    try {
      Cursor().Database()->DeleteTable(name);
    } catch (...) {
    }
    mtUsedTableName.clear();
    throw;
  }
}

void TzbMemTable::FreeServerCursor() {
  TzbTable::FreeServerCursor();
  if (mtUsedTableName.empty()) return;
  const std::string name = mtUsedTableName;
  // Cleared before the delete, so a failed delete is not tried again.
  mtUsedTableName.clear();
  if (TzbDatabase* database = Cursor().Database()) database->DeleteTable(name);
}

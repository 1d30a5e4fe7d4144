#pragma once
// What the dataset benchmarks share: a table dataset, a table cursor
// opened through its database, and rows of table K (ID, Name) inserted
// through a prepared query.

#include <cstdint>
#include <string>
#include <utility>

#include "client/zbDataset.h"
#include "client/zbQuery.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"

namespace zbBench {

class TTable : public TzbDataset {
 public:
  TTable(TzbDatabase* aDatabase, std::string aTable) : fTable(std::move(aTable)) { SetDatabase(aDatabase); }
  ~TTable() override { Close(); }

 protected:
  void OpenServerCursor() override {
    TzbAbstractCursor* cursor = nullptr;
    CheckError(Cursor().Database()->AbstractDatabase()->CursorOpen(cursor, fTable, "", omReadWrite, smShared,
                                                                    GetEffectiveTimeout(), false));
    dsAbstractCursor = cursor;
    ds_Dictionary = cursor->_Dictionary();
    dsTableDescriptor = cursor->TableDescriptor();
    dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
  }
  bool GetCanModify() override { return true; }

 private:
  std::string fTable;
};

// Rows (i, "n" + i) for i 1 .. aRows into table K of aDatabase through one
// prepared INSERT, in one transaction.
inline void InsertKeyNames(TzbDatabase& aDatabase, int32_t aRows) {
  TzbQuery insert;
  insert.SetDatabase(&aDatabase);
  insert.SetSQLText("INSERT INTO K VALUES (:id, :name)");
  insert.Prepare();
  aDatabase.StartTransaction();
  for (int32_t i = 1; i <= aRows; ++i) {
    insert.ParamByName("id")->SetValue(Variant(i));
    insert.ParamByName("name")->SetValue(Variant("n" + std::to_string(i)));
    insert.ExecSQL();
  }
  aDatabase.Commit();
}

}  // namespace zbBench

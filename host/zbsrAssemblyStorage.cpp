#include "host/zbsrAssemblyStorage.h"

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbUnicode.h"

namespace {

std::string TextOf(const Variant& aValue) { return aValue.IsNull() ? std::string() : VarToStr(aValue); }

class TSystemAssemblyStorage final : public TzbAssemblyStorage {
 public:
  explicit TSystemAssemblyStorage(std::unique_ptr<TzbSystemDatabase> aDatabase) : fDatabase(std::move(aDatabase)) {}

  bool TableExists() override { return fDatabase->TableExists(zbSqlAssembliesTableName); }

  bool EnsureTable(TzbDataDictionary& aDict) override {
    return fDatabase->EnsureTable(zbSqlAssembliesTableName, aDict);
  }

  std::vector<TzbAssemblyRow> ReadRows() override {
    std::vector<TzbAssemblyRow> rows;
    TzbIntf<TzbsdCursorWrapper> table = fDatabase->GetTable(zbSqlAssembliesTableName);
    for (; !table->_Eof(); table->_Next()) {
      TzbAssemblyRow row;
      row.Assembly = TextOf(table->_GetFieldByName("Assembly"));
      row.SQLName = TextOf(table->_GetFieldByName("SQLName"));
      const Variant load = table->_GetFieldByName("Load");
      row.Load = !load.IsNull() && load.AsBoolean();
      row.Functions = table->GetBlob("Functions");
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Every row is checked before the table changes, and a write that fails
  // part way puts the old rows back: the table is emptied first, and a
  // half-written table would lose the assemblies after the failing row.
  void WriteRows(const std::vector<TzbAssemblyRow>& aRows) override {
    for (const TzbAssemblyRow& row : aRows)
      for (const std::string* text : {&row.Assembly, &row.SQLName})
        if (zbUtf8ToUtf16(*text).size() > kNameLength)
          throw EzbBaseException(zbErr::InvalidParameter,
                                 "The assembly \"%s\" cannot be stored: names hold at most 100 characters",
                                 {row.Assembly});
    const std::vector<TzbAssemblyRow> old = ReadRows();
    try {
      Replace(aRows);
    } catch (...) {
      try {
        Replace(old);
      } catch (...) {
        // The first error is the one to report.
      }
      throw;
    }
  }

 private:
  void Replace(const std::vector<TzbAssemblyRow>& aRows) {
    TzbIntf<TzbsdCursorWrapper> table = fDatabase->GetTable(zbSqlAssembliesTableName);
    table->_EmptyTable();
    for (const TzbAssemblyRow& row : aRows) {
      table->_Insert();
      try {
        table->_SetFieldByName("Assembly", Variant(row.Assembly));
        table->_SetFieldByName("SQLName", Variant(row.SQLName));
        table->_SetFieldByName("Load", Variant(row.Load));
        // The field is required and an empty text would null it; a bare
        // line break reads as the same empty map.
        table->SetBlobValue("Functions", row.Functions.empty() ? std::string("\r\n") : row.Functions);
        table->_Post();
      } catch (...) {
        table->_Cancel();
        throw;
      }
    }
  }

  static constexpr size_t kNameLength = 100;

  std::unique_ptr<TzbSystemDatabase> fDatabase;
};

}  // namespace

std::unique_ptr<TzbAssemblyStorage> zbOpenSystemAssemblyStorage() {
  std::unique_ptr<TzbSystemDatabase> database;
  if (!zbOpenSystemDatabase(database)) return nullptr;
  return std::make_unique<TSystemAssemblyStorage>(std::move(database));
}

namespace {

struct TAssemblyStorageUnit {
  TAssemblyStorageUnit() { zbSetAssemblyStorageMaker(&zbOpenSystemAssemblyStorage); }
};
const TAssemblyStorageUnit gAssemblyStorageUnit;

}  // namespace

// CREATE INDEX and DROP INDEX run: each opens the table exclusively, so no
// other session reads or writes it while its indices change, and lets it go
// on every path.
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdIndexDescriptor.h"
#include "foundation/zbllList.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/access/zbsqlProxies.h"

using namespace zbDataDefDetail;

namespace {

// The text every reserved foreign-key index name holds; such an index goes
// only with its constraint.
constexpr const char* kForeignKeyIndex = "$SQL$FOREIGNKEY$DETAIL$INDEX#";
constexpr const char* kSequentialIndex = "Sequential Access Index";

bool ContainsText(const std::string& aText, const char* aPart) { return aText.find(aPart) != std::string::npos; }

// The table of a CREATE or DROP INDEX, held exclusively by this statement.
std::unique_ptr<TzbSqlTableProxy> OpenExclusive(TzbSqlDatabaseProxy& aDatabase, const std::string& aName) {
  std::unique_ptr<TzbSqlTableProxy> table(
      aDatabase.TableByName(nullptr, std::string(), aName, std::string(), somWriteExclusive, false));
  if (!table) TzbSqlNode::TableOpenError(aName, std::string());
  return table;
}

TzbSqlDatabaseProxy& TargetDatabase(TzbSqlRootNode& aNode, const std::string& aDatabaseName) {
  TzbSqlDatabaseProxy* own = aNode.Database();
  if (!own) TzbSqlNode::NotImplementedError(aNode.ClassName() + ".Execute without a database");
  return *own->GetDatabase(aDatabaseName);
}

}  // namespace

uint32_t TzbSqlCREATEINDEX::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE INDEX not supported in no processing mode"));
  CheckDDLAllowed();
  TzbSqlDatabaseProxy& target = TargetDatabase(*this, DatabaseNameStr());
  const std::string tableName = FTableName.Str();
  std::unique_ptr<TzbSqlTableProxy> table = OpenExclusive(target, tableName);
  // A "#" table lives in memory beside the statement's proxy; its rows
  // would not be keyed by an index added later.
  if (table->IsTemp() && table->GetRecordCount() > 0)
    throw EzbInternalSQLException(
        std::string("You cannot add an index to a non-empty # table. Use a ## or ### table instead"));
  std::vector<TzbIndexFieldDef> segments;
  TzbFastStringListIC columns;
  for (const auto& element : fElements) {
    const std::string column = element->FCol ? element->FCol->ColumnNameStr() : std::string();
    TzbSqlFieldProxy* field = table->FieldByName(column);
    columns.Add(column);
    if (!field)
      throw EzbInternalSQLException(std::string("Column %s referenced in CREATE INDEX not found in table %s"),
                                    {column, tableName});
    const TzbSqlCompareFlags* flags = element->FCompareFlags.get();
    segments.emplace_back(field->Index(), element->FDescending, element->FIgnoreCase,
                          flags && flags->FIgnoreKanaType, flags && flags->FIgnoreNonSpace,
                          flags && flags->FIgnoreSymbols, flags && flags->FIgnoreWidth, element->Locale(),
                          flags && flags->FUseStringSort, element->FNullBehaviour);
  }
  table->AddIndex(FIndexName.Str(), FUnique || FPrimary ? idNull : idAll, FPrimary, segments, std::string());
  if (FPrimary) table->EnsureRequired(columns);
  return 0;
}

uint32_t TzbSqlDROPINDEX::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("DROP INDEX not supported in no processing mode"));
  CheckDDLAllowed();
  TzbSqlDatabaseProxy& target = TargetDatabase(*this, DatabaseNameStr());
  const std::string indexName = FIndexName.Str();
  const std::string tableName = FTableName.Str();
  if (ContainsText(indexName, kForeignKeyIndex))
    throw EzbInternalSQLException(std::string(
        "Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE ... DROP CONSTRAINT instead"));
  std::unique_ptr<TzbSqlTableProxy> table = OpenExclusive(target, tableName);
  if (FCheckExists && !table->IndexExists(indexName)) return 0;
  std::string referrer;
  if (table->IndexHasReferences(indexName, referrer))
    throw EzbInternalSQLException(
        std::string("Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\""),
        {tableName, indexName, referrer});
  const bool wasDefault = SameName(table->DefaultIndex(), indexName);
  table->DeleteIndex(indexName);
  if (wasDefault) table->SetDefaultIndex(kSequentialIndex);
  return 0;
}

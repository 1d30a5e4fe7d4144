// The catalogue framework: the name table, the calculated column, the
// table list with its dictionaries and name filter, the cache and the null
// row.
#include "sql/catalog/zbsqlDicTable.h"

#include <algorithm>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// Only the bytes 'a' to 'z' are folded: 'a' is 97 and 97 - 32 = 65 is 'A'. Other bytes, such as
// those of accented letters, pass through unchanged whatever the locale.
std::string Upper(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return aText;
}

bool SameText(const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) == 0; }

}  // namespace

// An entry's position is the index zbSystemCatalogTableIndex returns. The lookup upper-cases only
// the name it is given, so an entry holding a lower-case letter could not be found. Two names may
// share one factory, as #INDICES and #INDEXES do; the table learns which entry it was opened under
// from SetCatalogName.
const std::array<TzbSqlCatalogEntry, 25> SystemCatalogTables{{
    {"#META", "This table", zbNewSqlDicTableMeta},
    {"#TABLES", "Base tables", zbNewSqlDicTableTables},
    {"#FIELDS", "Fields", zbNewSqlDicTableFields},
    {"#INDICES", "Indices", zbNewSqlDicTableIndices},
    {"#INDEXES", "Indexes", zbNewSqlDicTableIndices},
    {"#INDEXFIELDS", "Index segments", zbNewSqlDicTableIndexFields},
    {"#FILES", "Physical files", zbNewSqlDicTableFiles},
    {"#DUMMY", "Virtual test table with NULL as only row/column", zbNewSqlDicTableNull},
    {"#FUNCTIONS", "User-defined functions", zbNewSqlDicTableFunctions},
    {"#PROCEDURES", "Stored procedures", zbNewSqlDicTableProcedures},
    {"#PROCEDURE_ARGUMENTS", "Stored procedure arguments", zbNewSqlDicTableProcedureArgs},
    {"#TRIGGERS", "Triggers", zbNewSqlDicTableTriggers},
    {"#VIEWS", "Views", zbNewSqlDicTableViews},
    {"#COLLATIONS", "Supported collations", zbNewSqlDicTableCollations},
    {"#CODEPAGES", "Supported code pages", zbNewSqlDicTableCodePages},
    {"#CHECK_CONSTRAINTS", "Check constraints", zbNewSqlDicTableChecks},
    {"#REFERENCES", "Referential constraints", zbNewSqlDicTableReferences},
    {"#FUNCTION_ARGUMENTS", "Stored function arguments", zbNewSqlDicTableFunctionArgs},
    {"#SCHEMAS", "Known database aliases", zbNewSqlDicTableSchemas},
    {"#FOREIGNKEY_CONSTRAINTS", "Foreign Key Constraints", zbNewSqlDicTableForeignKeys},
    {"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS", "Foreign Key Constraints Referencing Columns",
     zbNewSqlDicTableForeignKeysReferencingColumns},
    {"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS", "Foreign Key Constraints Referenced Columns",
     zbNewSqlDicTableForeignKeysReferencedColumns},
    {"#ASSEMBLIES", "Known assemblies", zbNewSqlDicTableAssemblies},
    {"#ASSEMBLYFUNCTIONS", "Functions of an Assembly", zbNewSqlDicTableAssemblyFunctions},
    {"#SERVER_SETTINGS", "ServerSettings", zbNewSqlDicServerSettings},
}};

int32_t zbSystemCatalogTableIndex(const std::string& aName) {
  // Rejects a lone "#" and names starting with "##" before the scan. "#tables" passes, becomes
  // "#TABLES" and yields 1.
  if (aName.size() < 2 || aName[0] != '#' || aName[1] == '#') return -1;
  const std::string upper = Upper(aName);
  for (size_t i = 0; i < SystemCatalogTables.size(); ++i)
    if (upper == SystemCatalogTables[i].Name) return static_cast<int32_t>(i);
  return -1;
}

// Yields null for a name that is not in the catalogue, which zbOpenSystemCatalogTable passes on as
// its own null result.
std::unique_ptr<TzbSqlDicTable> zbCreateSystemCatalogTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase,
                                                           const std::string& aName) {
  const int32_t index = zbSystemCatalogTableIndex(aName);
  if (index < 0) return nullptr;
  std::unique_ptr<TzbSqlDicTable> table(SystemCatalogTables[static_cast<size_t>(index)].Class(aOwner, aDataBase));
  // Takes the entry's spelling rather than aName. It has to be set before TryToLimit runs, which
  // finds the table's reference in the statement by this name.
  table->SetCatalogName(SystemCatalogTables[static_cast<size_t>(index)].Name);
  table->SetIsMetaTable(true);
  table->SetIsReadOnly(true);
  return table;
}

TzbSqlTableProxy* zbOpenSystemCatalogTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase,
                                           const std::string& aName) {
  std::unique_ptr<TzbSqlDicTable> table = zbCreateSystemCatalogTable(aOwner, aDataBase, aName);
  if (!table) return nullptr;
  // The filter has to be offered before TakeRows, because filling the cache is what applies it to
  // the table list. An owner that is no TzbObject simply gets the unfiltered rows.
  if (auto* select = dynamic_cast<TzbObject*>(aOwner)) table->TryToLimit(select);
  // The catalogue table is destroyed on return. The rows outlive it because TakeRows detaches them
  // first.
  return table->TakeRows(aOwner);
}

// --- TzbSqlDicField -----------------------------------------------------------

TzbSqlDicField::TzbSqlDicField(TzbSqlDicTable* aOwnerTable, int32_t aIndex, TzbFieldType aType, int32_t aSize,
                               const std::string& aName)
    : TzbSqlFieldProxy(aType), fName(aName) {
  FOwnerTable = aOwnerTable;
  // The selector that comes back to the owner's ColumnValue. It need not equal the column's
  // position, since AddColumn accepts any number.
  FIndex = aIndex;
  fFieldBufferLength = aSize;
  sfpUnits = aSize;
  sfpDecPl = 0;
  FCalculatedField = true;
  FIsBlob = aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

Variant TzbSqlDicField::GetValue(bool aPadded) {
  auto* owner = static_cast<TzbSqlDicTable*>(FOwnerTable);
  // The cache's column is found by name, not by selector. Without a column of that name the value
  // is computed as if the table were uncached.
  if (owner->Cached())
    if (TzbSqlFieldProxy* field = owner->Cache()->FieldByName(fName)) return field->GetValue(aPadded);
  return InnerGetValue();
}

Variant TzbSqlDicField::GetValue(TzbSqlContext* aContext, bool aCast, TzbFieldType asType, bool aPad) {
  auto* owner = static_cast<TzbSqlDicTable*>(FOwnerTable);
  if (owner->Cached())
    if (TzbSqlFieldProxy* field = owner->Cache()->FieldByName(fName))
      return field->GetValue(aContext, aCast, asType, aPad);
  // A computed value is returned just as ColumnValue made it; the cast and padding arguments reach
  // only the cache's column.
  return InnerGetValue();
}

Variant TzbSqlDicField::InnerGetValue() {
  auto* owner = static_cast<TzbSqlDicTable*>(FOwnerTable);
  // The null row takes precedence over the source's position, so ColumnValue is not asked while
  // Nulled is set.
  if (owner->Nulled) return Variant::Null();
  return owner->ColumnValue(FIndex);
}

// --- TzbSqlDicTable -----------------------------------------------------------

TzbSqlDicTable::TzbSqlDicTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : fDicDatabase(aDataBase) {
  if (!aOwner && !aDataBase) zbAssertionFailure("zbsqlDicTable", __LINE__);
  SetOwner(aOwner);
  // Paired with ReleaseDictCache in the destructor, which fHoldsDictCache guards so that only a
  // use really taken is given back.
  fDicDatabase->AddRefDictCache();
  fHoldsDictCache = true;
  TStringList names;
  // Without a database the list stays empty. FullIndex counts the kept names only: from "A",
  // "X$SQL$1", "B" the entries are A with 0 and B with 1.
  if (TzbSqlAbstractDatabase* database = fDicDatabase->SqlDatabase()) database->TableGetList(names);
  // The routine dictionary's own tables are no part of the catalogue.
  for (int i = 0; i < names.Count(); ++i)
    if (names.Strings(i).find("$SQL$") == std::string::npos)
      dtFullTableList.push_back({names.Strings(i), static_cast<int32_t>(dtFullTableList.size()), names.Strings(i)});
  dtTableList = dtFullTableList;
}

TzbSqlDicTable::~TzbSqlDicTable() {
  // ForceCache leaves the cache without an owner, so this is the one place that frees it. After
  // TakeRows the pointer is null and the delete does nothing.
  delete fCache;
  fCache = nullptr;
  if (fHoldsDictCache) fDicDatabase->ReleaseDictCache();
}

void TzbSqlDicTable::AddColumn(int32_t aSelector, TzbFieldType aType, int32_t aSize, const std::string& aName) {
  AdoptField(zbNew<TzbSqlDicField>(this, aSelector, aType, aSize, aName));
}

void TzbSqlDicTable::AddColumns(std::initializer_list<TColumn> aColumns) {
  // Selectors restart at 0 on each call: three columns get 0, 1 and 2. A table that adds more
  // columns by a second call would give them selectors already in use, and ColumnValue could not
  // tell them apart.
  int32_t selector = 0;
  for (const TColumn& column : aColumns) AddColumn(selector++, column.Type, column.Size, column.Name);
}

Variant TzbSqlDicTable::ColumnValue(int32_t) { return Variant::Null(); }

void TzbSqlDicTable::NullRecord() {
  // Once cached, the columns read from the cache, so it needs a null row of its own; Nulled covers
  // only computed values.
  if (fCached) fCache->NullRecord();
  Nulled = true;
}

int32_t TzbSqlDicTable::IndexCount() { return fCache ? fCache->IndexCount() : 0; }

void TzbSqlDicTable::GetRecordByIDUnsupported() {
  throw EzbInternalSQLException("GetRecordByID is not supported on virtual meta-tables");
}

std::string TzbSqlDicTable::DatabaseAlias() {
  TzbSqlAbstractDatabase* database = fDicDatabase->SqlDatabase();
  return database ? database->GetAlias() : std::string();
}

TzbDataDictionary* TzbSqlDicTable::DictionaryAt(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= TableCount()) return nullptr;
  // aIndex counts in the filtered list. The lookup uses Stored because Name may carry the filter's
  // spelling instead of the database's.
  return fDicDatabase->GetDictionary(dtTableList[static_cast<size_t>(aIndex)].Stored);
}

TzbDataDictionary* TzbSqlDicTable::CurrentDictionary() {
  // Read once per table, also when the read fails: a dictionary that turns
  // readable between two columns of one row would tear the row.
  if (dtTableIndex != dtLastTableIndex) {
    // A null result is remembered like any other. It is kept until the position changes or
    // SetTableList resets the memory.
    dtDictionary = DictionaryAt(dtTableIndex);
    dtLastTableIndex = dtTableIndex;
  }
  return dtDictionary;
}

int32_t TzbSqlDicTable::GetTableIndex() {
  // A position outside the list is returned unchanged, so -1 stays -1. Inside it, the filtered
  // position is translated: if only the third table passed the filter, position 0 gives 2.
  if (dtTableIndex < 0 || dtTableIndex >= TableCount()) return dtTableIndex;
  return dtTableList[static_cast<size_t>(dtTableIndex)].FullIndex;
}

const std::string& TzbSqlDicTable::CurrentTableName() const {
  // Gives the out-of-range case something lasting to refer to. A reference into the list, by
  // contrast, is valid only until SetTableList rebuilds it.
  static const std::string none;
  if (dtTableIndex < 0 || dtTableIndex >= TableCount()) return none;
  return dtTableList[static_cast<size_t>(dtTableIndex)].Name;
}

const std::string& TzbSqlDicTable::CurrentStoredName() const {
  static const std::string none;
  if (dtTableIndex < 0 || dtTableIndex >= TableCount()) return none;
  return dtTableList[static_cast<size_t>(dtTableIndex)].Stored;
}

namespace {

// Whether aSide is exactly this table's TABLE_NAME column, or UPPER or
// LOWER of it. A qualifier must name the table (its alias when it has
// one); an unqualified name counts only when the SELECT reads no other
// table, where it could mean another table's column.
bool IsTableNameColumn(TzbSqlSimpleExpression* aSide, const std::string& aTableName, bool aOnlyTable,
                       bool aCallAllowed) {
  auto* factor = aSide ? dynamic_cast<TzbSqlFacColumn*>(aSide->SingleFactor()) : nullptr;
  if (!factor || factor->UnaryMinus() || !factor->FieldRef()) return false;
  TzbSqlFieldRef& ref = *factor->FieldRef();
  // A function call arrives as a field reference with arguments, the function's name standing in
  // the field name. It must have one argument and no qualifier.
  if (ref.HasArgs()) {
    if (!aCallAllowed || ref.ArgCount() != 1 || !ref.DatabaseName.Str().empty() || !ref.TableNameStr().empty())
      return false;
    if (!SameText(ref.FieldNameStr(), "UPPER") && !SameText(ref.FieldNameStr(), "LOWER")) return false;
    // Passing false allows one call only: UPPER(TABLE_NAME) is accepted, UPPER(LOWER(TABLE_NAME))
    // is not.
    return IsTableNameColumn(dynamic_cast<TzbSqlSimpleExpression*>(ref.GetArg(0)), aTableName, aOnlyTable, false);
  }
  if (!SameText(ref.FieldNameStr(), "TABLE_NAME")) return false;
  if (ref.TableNameStr().empty()) return aOnlyTable;
  return SameText(ref.TableNameStr(), aTableName);
}

// The text of a literal side; false for anything else.
bool LiteralText(TzbSqlSimpleExpression* aSide, std::string& aText) {
  TzbSqlFac* factor = aSide ? aSide->SingleFactor() : nullptr;
  // The literal check has to precede GetValue, which is called without a context. A NULL literal
  // is turned down because it names no table.
  if (!factor || !dynamic_cast<TzbSqlFacLit*>(factor) || factor->IsNullLiteral()) return false;
  const Variant value = factor->GetValue(nullptr);
  if (value.IsNull() || value.IsEmpty()) return false;
  aText = value.AsString();
  return true;
}

}  // namespace

void TzbSqlDicTable::TryToLimit(TzbObject* aSQLSelect) {
  auto* select = dynamic_cast<TzbSqlSELECT*>(aSQLSelect);
  // Without a WHERE, or in a table that has no TABLE_NAME column, there is nothing to filter by.
  if (!select || !select->FCondExpWhere || !FieldByName("TABLE_NAME")) return;
  // The reference this table was opened for; with two references to the
  // same catalogue table a condition could not tell them apart.
  int32_t references = 0, named = 0;
  std::string refName = fCatalogName;
  if (TzbInternalTableRefList* list = select->TablesReferencedByOrder.get()) {
    references = list->Count();
    for (int32_t i = 0; i < list->Count(); ++i) {
      TzbSqlTableRef* ref = list->GetItem(i)->TableRef2;
      if (!ref || !SameText(ref->TablenameStr(), fCatalogName)) continue;
      ++named;
      // An alias replaces the catalogue name as the accepted qualifier: after FROM #TABLES T,
      // T.TABLE_NAME counts and #TABLES.TABLE_NAME does not.
      if (!ref->AliasStr().empty()) refName = ref->AliasStr();
    }
  }
  if (named > 1) return;
  const TzbSqlCondExp& where = *select->FCondExpWhere;
  // With alternatives joined by OR, a row could qualify through another term, so no single
  // equality may narrow the list.
  if (where.CondTermCount() != 1) return;
  for (TzbSqlCondFactor* factor : where.GetCondTerm(0)->CondFactorList()) {
    auto* compare = dynamic_cast<TzbSqlCPSimple*>(factor->CondPrimary());
    // An unsuitable factor is skipped without giving up the rest: the factors are joined by AND,
    // so any one equality still limits the rows.
    if (factor->UnaryNot() || !compare || compare->RelOp() != roEQ || compare->NotFold() != nfNone || compare->AllOrAnyClause())
      continue;
    std::string value;
    const bool onlyTable = references <= 1;
    // The literal may stand on either side; 'A' = TABLE_NAME is handled by the second branch.
    if (LiteralText(compare->SimpleExp2(), value)) {
      if (IsTableNameColumn(compare->SimpleExp1(), refName, onlyTable, true)) OfferTableFilter(value);
    } else if (LiteralText(compare->SimpleExp1(), value)) {
      if (IsTableNameColumn(compare->SimpleExp2(), refName, onlyTable, true)) OfferTableFilter(value);
    }
  }
}

void TzbSqlDicTable::OfferTableFilter(const std::string& aName) {
  // Repeating the current name does not raise the count. TABLE_NAME = 'A' AND TABLE_NAME = 'B'
  // raises it to 2, and SetTableList then applies no filter.
  if (dtTableFilterCount > 0 && SameText(aName, dtTableFilter)) return;
  dtTableFilter = aName;
  ++dtTableFilterCount;
}

void TzbSqlDicTable::SetTableList() {
  // Positions change meaning when the list is rebuilt. With A, B, C filtered down to C, position 0
  // was A and is now C; without the reset CurrentDictionary would still return A's dictionary.
  dtLastTableIndex = -1;
  dtDictionary = nullptr;
  // Exactly one offered name filters. Conflicting names, or a name containing '%', leave the full
  // list in place.
  if (dtTableFilterCount == 1 && dtTableFilter.find('%') == std::string::npos) {
    // Ends with one entry at most; a name that matches no table leaves the list empty, and a walk
    // over it finds no tables.
    dtTableList.clear();
    for (const TTableEntry& entry : dtFullTableList)
      if (SameText(entry.Name, dtTableFilter)) {
        // Name shows the text the statement asked for, while Stored keeps the database's spelling
        // for dictionary lookups and FullIndex the original position.
        dtTableList.push_back({dtTableFilter, entry.FullIndex, entry.Name});
        break;
      }
    return;
  }
  dtTableList = dtFullTableList;
}

void TzbSqlDicTable::ForceCache() {
  if (fCache || !fCanCache) return;
  std::unique_ptr<TzbSqlFieldDefList> defs(ExtractFieldDef());
  fCache = fDicDatabase->CreateTemporaryTableWithoutIndex(OwnerObject(), defs.get());
  // Drops the owner given at creation, so that the destructor alone frees the cache and it cannot
  // be deleted twice.
  fCache->SetOwner(nullptr);
  SetIsTemp(true);
}

void TzbSqlDicTable::FillCache() {
  if (!fCache || fCached) return;
  // The filter is fixed here: names offered after the fill do not change the cached rows.
  SetTableList();
  fDicDatabase->StartTransaction({}, false, true, false, false);
  try {
    for (bool more = First(); more; more = Next()) {
      fCache->Insert();
      for (int32_t i = 0; i < FieldCount(); ++i) {
        // Source and cache columns are matched by position, so the field definitions must keep the
        // order of the table's columns. The cast requires every column to be a TzbSqlDicField, as
        // AddColumn makes them.
        const Variant value = static_cast<TzbSqlDicField*>(FieldC(i))->InnerGetValue();
        // Missing values are not written, so the inserted row keeps whatever the cache gives an
        // unset column.
        if (!value.IsNull() && !value.IsEmpty()) fCache->FieldC(i)->SetValue(value, true, false);
      }
      fCache->Post();
    }
    fDicDatabase->Commit();
  } catch (...) {
    // A failed walk or insert ends the transaction before the error goes on. fCached stays false,
    // so the partly filled cache is not read as the table's rows.
    fDicDatabase->AbortTransaction();
    throw;
  }
  // Set only after the commit. Set earlier, GetValue would read from the cache while it is still
  // being filled.
  fCached = true;
}

TzbSqlTableProxy* TzbSqlDicTable::TakeRows(TObject* aOwner) {
  ForceCache();
  FillCache();
  TzbSqlTableProxy* rows = fCache;
  // Gives up ownership before the rows go to aOwner; otherwise the destructor would delete them
  // under the caller.
  fCache = nullptr;
  fCached = false;
  rows->SetOwner(aOwner);
  rows->SetIsMetaTable(true);
  rows->SetIsReadOnly(true);
  rows->SetIsTemp(true);
  return rows;
}

uint32_t TzbSqlDicTable::RowCount() {
  if (fCached) return fCache->GetRecordCount();
  uint32_t count = 0;
  // Counting uncached rows moves the table's position to the end, so a caller in the middle of its
  // own walk loses its place.
  for (bool more = First(); more; more = Next()) ++count;
  return count;
}

void TzbSqlDicTable::Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward, bool CopyData) {
  if (aBackward)
    throw EzbSqlTableProxyException(zbErr::NotSupported, "TzbSqlDicTable.Iterate does not support reverse iteration");
  // Any offered name, even when several cancel the filter, keeps this on the direct walk below
  // instead of the cache.
  if (dtTableFilterCount == 0) {
    ForceCache();
    FillCache();
  }
  if (fCached && dtTableFilterCount == 0) {
    fCache->Iterate(aIterator, aCookie, aBackward, CopyData);
    return;
  }
  SetTableList();
  // The callback sees each row while it is current. When it returns false the walk stops before
  // Next, leaving the table on that row.
  for (bool more = First(); more && aIterator(aCookie); more = Next()) {
  }
}

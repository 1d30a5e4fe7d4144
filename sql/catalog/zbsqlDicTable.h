#pragma once
// The system catalogue: read-only "#" tables that show a database's
// metadata as rows. A catalogue table is a table proxy without a cursor of
// its own: it walks its source (the database's tables and dictionaries,
// the routine dictionary, the aliases, the locale lists, the server's
// settings) with First and Next, and its columns compute their values from
// the current position. Where rows must come from a cursor (a statement's
// reading of the table, an index, a range) the table copies its rows once
// into an index-less temporary table, its cache.
//
// A catalogue table belongs to one statement and runs on the thread of the
// session that executes it; it takes no lock of its own.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlTableProxy.h"

class TzbDataDictionary;
class TzbSqlDicTable;

// One calculated column of a catalogue table. The value selector (the
// proxy's index) decides what the column computes; the owner answers it
// for the current row.
class TzbSqlDicField : public TzbSqlFieldProxy {
  ZB_CLASS(TzbSqlDicField, TzbSqlFieldProxy)

 public:
  TzbSqlDicField(TzbSqlDicTable* aOwnerTable, int32_t aIndex, TzbFieldType aType, int32_t aSize,
                 const std::string& aName);

  std::string Name() override { return fName; }
  std::string Description() override { return {}; }
  // A missing value comes as a Null value from GetValue.
  bool IsNull() override { return false; }
  int32_t GetSize() override { return sfpUnits; }
  int32_t GetDecimals() override { return 0; }
  bool InMetaTable() override { return true; }
  // From the cache's column of the same name once the table is cached,
  // else computed for the current row (Null on the null row).
  Variant GetValue(bool aPadded) override;
  Variant GetValue(TzbSqlContext* aContext, bool aCast, TzbFieldType asType, bool aPad) override;
  // The row's value; the base yields Null.
  virtual Variant InnerGetValue();

 private:
  std::string fName;
};

class TzbSqlDicTable : public TzbSqlTableProxy {
  ZB_CLASS(TzbSqlDicTable, TzbSqlTableProxy)

 public:
  // Takes a use of aDataBase's dictionary cache and loads the table list.
  TzbSqlDicTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase);
  ~TzbSqlDicTable() override;

  // The walk of the source; each table overrides both.
  bool First() override = 0;
  bool Next() override = 0;
  bool Last() override { return false; }
  // Every column reads Null until the table is positioned again.
  void NullRecord() override;
  // Forward only ("TzbSqlDicTable.Iterate does not support reverse
  // iteration", 12289). Without a name filter the rows come from the cache.
  void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aBackward, bool CopyData) override;
  int32_t IndexCount() override;
  // The value of column aSelector on the current row; Null by default.
  virtual Variant ColumnValue(int32_t aSelector);

  // Rows counted by walking (uncached) or the cache's count.
  uint32_t RowCount();
  // "GetRecordByID is not supported on virtual meta-tables".
  [[noreturn]] void GetRecordByIDUnsupported();
  void ForceCache();
  void FillCache();
  TzbSqlTableProxy* Cache() const noexcept { return fCache; }
  bool Cached() const noexcept { return fCached; }
  // Hands the filled cache to the caller, owned by aOwner: the rows of the
  // table as a read-only temporary table flagged as a catalogue table.
  TzbSqlTableProxy* TakeRows(TObject* aOwner);

  TzbSqlDatabaseProxy* DicDatabase() const noexcept { return fDicDatabase; }
  // The database's alias as the tables show it.
  std::string DatabaseAlias();
  // The dictionary of the table at dtTableIndex; nil when it cannot be read.
  TzbDataDictionary* CurrentDictionary();
  // The dictionary of the table at a position of dtTableList; nil likewise.
  TzbDataDictionary* DictionaryAt(int32_t aIndex);
  // The position of the current table in the full table list.
  int32_t GetTableIndex();
  const std::string& CurrentTableName() const;
  int32_t TableCount() const noexcept { return static_cast<int32_t>(dtTableList.size()); }
  // Applies the name filter to dtTableList.
  void SetTableList();
  const std::string& TableFilter() const noexcept { return dtTableFilter; }
  int32_t TableFilterCount() const noexcept { return dtTableFilterCount; }
  // Offers a name to the filter, as a TABLE_NAME = value condition does.
  void OfferTableFilter(const std::string& aName);
  // Offers the filter every name that aSQLSelect's WHERE compares this
  // table's TABLE_NAME with: only a single conjunction of equalities
  // between the column (or UPPER or LOWER of it) and a literal counts.
  void TryToLimit(TzbObject* aSQLSelect) override;
  // The catalogue name the table was opened under, upper-case.
  const std::string& CatalogName() const noexcept { return fCatalogName; }
  void SetCatalogName(const std::string& aName) { fCatalogName = aName; }

  int64_t RecID = 0;
  bool Nulled = false;

 protected:
  // Appends a column; its selector is aSelector.
  void AddColumn(int32_t aSelector, TzbFieldType aType, int32_t aSize, const std::string& aName);
  struct TColumn {
    const char* Name;
    TzbFieldType Type;
    int32_t Size;
  };
  // Appends aColumns in order, with the selectors 0, 1, ...
  void AddColumns(std::initializer_list<TColumn> aColumns);

  struct TTableEntry {
    std::string Name;       // as shown: the filter's text when filtered
    int32_t FullIndex = 0;  // position in the full list
    std::string Stored;     // as the database lists it, for lookups
  };
  // The current table's name as the database lists it.
  const std::string& CurrentStoredName() const;
  std::vector<TTableEntry> dtFullTableList;
  std::vector<TTableEntry> dtTableList;
  int32_t dtTableIndex = 0;
  std::vector<std::string> FunctionList, ProcedureList, ViewList, TriggerList;

 private:
  TzbSqlDatabaseProxy* fDicDatabase = nullptr;  // not owned
  TzbSqlTableProxy* fCache = nullptr;  // owned
  bool fCanCache = true;
  bool fCached = false;
  int32_t dtLastTableIndex = -1;
  std::string dtTableFilter;
  int32_t dtTableFilterCount = 0;
  TzbDataDictionary* dtDictionary = nullptr;  // not owned
  bool fHoldsDictCache = false;
  std::string fCatalogName;
};

// A catalogue class's virtual constructor.
using TzbSqlDicTableClass = TzbSqlDicTable* (*)(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase);

struct TzbSqlCatalogEntry {
  const char* Name;         // upper-case
  const char* Description;
  TzbSqlDicTableClass Class;
};

// The 25 catalogue tables in the order #META lists them.
extern const std::array<TzbSqlCatalogEntry, 25> SystemCatalogTables;

// The catalogue entry for a statement-temporary name in any letter case;
// -1 when the name is no catalogue name.
int32_t zbSystemCatalogTableIndex(const std::string& aName);

// zbOpenSystemCatalogTable, which the database proxy opens "#" names with,
// is declared in access/zbsqlDatabaseProxy.h.
// The catalogue table itself, uncached, owned by the caller.
std::unique_ptr<TzbSqlDicTable> zbCreateSystemCatalogTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase,
                                                           const std::string& aName);

// The classes of the catalogue's tables (one file each group).
TzbSqlDicTable* zbNewSqlDicTableMeta(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableNull(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableSchemas(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableCollations(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableCodePages(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicServerSettings(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableTables(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableFields(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableIndices(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableIndexFields(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableFiles(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableChecks(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableReferences(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableForeignKeys(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableForeignKeysReferencingColumns(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableForeignKeysReferencedColumns(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableProcedures(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableFunctions(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableViews(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableTriggers(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableProcedureArgs(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableFunctionArgs(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableAssemblies(TObject*, TzbSqlDatabaseProxy*);
TzbSqlDicTable* zbNewSqlDicTableAssemblyFunctions(TObject*, TzbSqlDatabaseProxy*);

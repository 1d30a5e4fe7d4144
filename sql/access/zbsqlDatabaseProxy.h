#pragma once
// The SQL layer's view of one server database while one statement runs:
// its tables by name (catalogue tables, the statement's local temporary
// tables, tables of other databases through secondary proxies, and server
// tables), temporary result tables, transactions, the passwords with which
// it opens encrypted tables, and the format settings with which the SQL
// layer turns text into numbers and dates. Tests stand in with recording
// fakes (the protected default constructor) that override what they answer.
//
// A proxy belongs to one server statement at a time and is used by the
// thread that prepares or runs it; a statement's own proxy is kept between
// the statements of its database (zbAcquireStatementSqlDatabaseProxy).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllTypes.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "sql/access/zbsqlTableProxy.h"
#include "sql/tree/zbsqlBatchTransactions.h"

class TStringList;
class TTokenList;
class TzbFastStringListIC;
class TzbAbstractCursor;
class TzbAbstractDatabase;
class TzbBaseSqlFunctionResolver;
class TzbDataDictionary;
class TzbSqlAbstractCursor;
class TzbSqlAbstractDatabase;
class TzbSqlBlock;
class TzbSqlFieldDefList;
class TzbSqlPSMDictionary;
class TzbSQLDatabaseDestroyListener;
class TzbSqlDatabaseProxy;
enum TzbTableScope : uint8_t;

// What a foreign key does to the referring rows when the referenced row
// changes or goes.
enum TzbSqlReferenceAction : uint8_t { raCascade, raRestrict, raSetNull, raSetDefault };

// A foreign key of a table definition: its name, the referenced table and
// the unique index it points to, the referring columns (field number and
// type, in key order), the referenced column names (none for an implicit
// reference to the primary key) and the update and delete actions. It
// lives for one CREATE TABLE or ALTER TABLE statement.
class TzbSqlForeignKeyConstraint : public TzbObject {
  ZB_CLASS(TzbSqlForeignKeyConstraint, TzbObject)

 public:
  TzbSqlForeignKeyConstraint();
  ~TzbSqlForeignKeyConstraint() override;
  // A copy with lists of its own.
  TzbSqlForeignKeyConstraint(const TzbSqlForeignKeyConstraint& aOther);
  TzbSqlForeignKeyConstraint& operator=(const TzbSqlForeignKeyConstraint& aOther);

  void AddColumn(int32_t aColumn, TzbFieldType aType);
  void AddForeignColumnName(const std::string& aName);
  // ERangeError for a position outside 0..ColumnCount-1.
  int32_t GetColumn(int32_t aIndex) const;
  TzbFieldType GetColumnType(int32_t aIndex) const;
  int32_t ColumnCount() const noexcept { return static_cast<int32_t>(FColumns.size()); }
  int32_t GetColumnCount() const noexcept { return ColumnCount(); }
  // The referenced column names, in key order.
  const TzbFastStringListIC& ForeignColumns() const noexcept { return *FForeignColumns; }

  const std::string& Name() const noexcept { return FName; }
  const std::string& TableName() const noexcept { return FTableName; }
  const std::string& IndexName() const noexcept { return FIndexName; }
  TzbSqlReferenceAction UpdateAction() const noexcept { return FUpdateAction; }
  TzbSqlReferenceAction DeleteAction() const noexcept { return FDeleteAction; }

  std::string FName;
  std::string FTableName;
  std::string FIndexName;
  std::vector<int32_t> FColumns;
  std::vector<TzbFieldType> FColumnTypes;
  std::unique_ptr<TzbFastStringListIC> FForeignColumns;
  TzbSqlReferenceAction FUpdateAction{};
  TzbSqlReferenceAction FDeleteAction{};
};

// Where the routine tables of a database live; dmDisabled: there are none
// (a proxy made inside a snapshot transaction reads no routines).
enum TzbSqlPSMDictionaryMode : uint8_t { dmPersistant, dmTemporaryGlobal, dmTemporaryDatabase, dmDisabled };

// The routine dictionary a proxy makes for a database of its own, and what
// the proxy asks of a dictionary: implemented with the dictionary
// (routines/zbsqlPSMDictionaryTables.cpp), so that the proxy compiles
// without the routines stage.
TzbSqlPSMDictionary* zbSqlMakePSMDictionary(TzbSqlDatabaseProxy* aDatabase, TzbSqlPSMDictionaryMode aMode);
void zbSqlFreePSMDictionary(TzbSqlPSMDictionary* aDictionary) noexcept;
int32_t zbSqlPSMDictionaryLockDepth(const TzbSqlPSMDictionary& aDictionary) noexcept;
TzbBaseSqlFunctionResolver* zbSqlPSMDictionaryResolverHub(TzbSqlPSMDictionary& aDictionary) noexcept;

// The table dictionaries of one server database, each read once and kept
// while the cache lives.
class TzbSqlDictionaryCache {
 public:
  explicit TzbSqlDictionaryCache(TzbSqlAbstractDatabase* aDatabase) : fDatabase(aDatabase) {}
  ~TzbSqlDictionaryCache();
  TzbSqlDictionaryCache(const TzbSqlDictionaryCache&) = delete;
  TzbSqlDictionaryCache& operator=(const TzbSqlDictionaryCache&) = delete;

  // Owned by the cache; nil when the table's dictionary cannot be read.
  TzbDataDictionary* GetDictionary(const std::string& aTableName);

 private:
  TzbSqlAbstractDatabase* fDatabase;  // not owned
  std::vector<std::pair<std::string, TzbDataDictionary*>> fDictionaries;  // owned
};

// A database that a proxy opened for a statement by its alias: the proxy
// over it (owned), that proxy's lifetime monitor and the alias.
class TzbSqlSecondaryDatabase {
 public:
  TzbSqlSecondaryDatabase(TzbSqlDatabaseProxy* aDatabase, const std::string& aAlias);
  // Frees the proxy unless it is already gone.
  ~TzbSqlSecondaryDatabase();
  TzbSqlSecondaryDatabase(const TzbSqlSecondaryDatabase&) = delete;
  TzbSqlSecondaryDatabase& operator=(const TzbSqlSecondaryDatabase&) = delete;

  TzbSqlDatabaseProxy* Database() const noexcept { return fDatabase; }
  const std::string& Alias() const noexcept { return fAlias; }

 private:
  TzbSqlDatabaseProxy* fDatabase;
  TzbIntf<IzbLifetimeMonitorRef> fMonitor;
  std::string fAlias;
};

class TzbSqlDatabaseProxy : public TzbLifetimeTrackedObject, public TzbSqlBatchTransactions {
  ZB_CLASS(TzbSqlDatabaseProxy, TzbLifetimeTrackedObject)

 public:
  // A proxy of aDatabase under aAliasName; aPrimary is the proxy that
  // opened this one as a secondary database (nil for a statement's own).
  // aMode says where the database's routine tables live; inside a snapshot
  // transaction there are none.
  TzbSqlDatabaseProxy(const std::string& aAliasName, TzbSqlDatabaseProxy* aPrimary,
                      TzbSqlAbstractDatabase* aDatabase, int32_t aLCID,
                      TzbSqlPSMDictionaryMode aMode = dmPersistant);
  ~TzbSqlDatabaseProxy() override;
  void BeforeDestruction() override;

  // The server database the proxy works on; nil when none (or gone).
  virtual TzbAbstractDatabase* ServerDatabase() const;
  TzbSqlAbstractDatabase* SqlDatabase() const;
  const std::string& AliasName() const noexcept { return sdpAliasName; }
  TzbSqlPSMDictionaryMode Mode() const noexcept { return sdpMode; }
  int32_t LCID() const noexcept { return sdpLCID; }
  // Text conversions of the SQL layer: the locale's settings with ISO
  // dates ("-", "yyyy-mm-dd") and "." and "," as decimal and thousands
  // separators.
  const TzbFormatSettings& FormatSettings() const noexcept { return sdpFormatSettings; }
  bool IsSecondary() const noexcept { return sdpIsSecondary; }

  // --- Transactions -------------------------------------------------------
  // The result code of starting a server transaction; aNoMoreNested is
  // dropped while the running one has a force-nested count above 0.
  virtual uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested);
  // Over the tables' cursors; 10763 "Table is read only." for a table that
  // is not temporary while a snapshot transaction runs. Without tables a
  // snapshot transaction unless aForceWrite. Unless aChecked a failure
  // raises EzbSqlDatabaseProxyException.
  uint32_t StartTransaction(const std::vector<TzbSqlTableProxy*>& aTables, bool aChecked, bool aNoMoreNested,
                            bool aForceNested, bool aForceWrite);
  // Both raise a failure code as an error; AbortTransaction does nothing
  // without a running transaction.
  virtual void Commit();
  virtual void AbortTransaction();

  // --- Tables -------------------------------------------------------------
  // The table proxy for a name (owned by aOwner), or nil; with aFail a
  // server table that cannot be opened raises "Unable to open cursor on
  // table ...".
  TzbSqlTableProxy* TableByName(TObject* aOwner, const std::string& aDatabaseAlias, const std::string& aName,
                                const std::string& aAlias, TzbSqlOpenmode aOpenMode, bool aFail,
                                const std::string& aKey = {});
  bool TableExists(const std::string& aName, const std::string& aKey = {});
  void DeleteTable(const std::string& aTableName);
  // 10024 for a statement table that does not exist.
  uint32_t DeleteTableEx(const std::string& aTableName);
  TzbSqlTableProxy* OpenCatalogTable(TObject* aOwner, const std::string& aName);
  TzbSqlTableProxy* OpenLocalTempTable(TObject* aOwner, const std::string& aName);
  // Registers aCursor (then owned) as local temporary table aName,
  // replacing one of that name.
  void MakeTempFromCursor(const std::string& aName, TzbAbstractCursor* aCursor);
  // Frees every temporary table opened through the proxy.
  virtual void ClearTempTables();
  bool HasLocalTempTable(const std::string& aName);
  // Drops the entry that holds aCursor (a table proxy that frees it).
  void ForgetTempCursor(TzbAbstractCursor* aCursor);
  // Temporary result tables from column definitions, owned by aOwner,
  // opened write-shared; with an index over the first aIndexFields columns
  // of aIndexColumns (duplicates allowed).
  TzbSqlTableProxy* CreateTemporaryTableWithIndex(TObject* aOwner, TzbSqlFieldDefList* FieldDef,
                                                  int32_t IndexFields, const std::vector<int32_t>& IndexColumns,
                                                  const std::string& aIndexName);
  TzbSqlTableProxy* CreateTemporaryTableWithoutIndex(TObject* aOwner, TzbSqlFieldDefList* FieldDef);
  // A table from the definitions a CREATE TABLE collected: fields with
  // their defaults and auto-increment, the indices of aIndexes (groups of
  // kind, primary flag, constraint-name position, (field, descending)
  // pairs, -1), CHECK constraints ("name@condition"), built by the server
  // or kept as a local temporary table. Everything is checked before the
  // table is built; a refusal builds nothing.
  void CreateTable(TObject* aOwner, const std::string& aTableName, TzbSqlFieldDefList* aFieldDef,
                   const std::vector<int32_t>& aIndexes, TzbBlockSize aBlockSize, int32_t aInitialSize,
                   int32_t aGrowSize, const std::string& aDescription, const std::string& aStorageEngine,
                   const std::string& aEncryptionEngine, const std::string& aEncryptionKey,
                   const std::vector<TzbSqlForeignKeyConstraint*>& ForeignKeyConstraints, int32_t aDefaultLocale,
                   int32_t aDefaultCodepage, const std::string& aTableKey, const TStringList& CheckConstraints,
                   const TStringList& ConstraintNames, TzbTableScope aTableScope, bool AIgnoreSymbols,
                   bool AIgnoreNonSpace, bool AIgnoreWidth, bool aIgnoreKanaType, bool AUseStringSort);
  // The unique index of TableName that a foreign key of RefTableName (FC,
  // referring columns SrcCols) points to: the one over ColumnList, or for
  // an implicit reference (ColumnList empty, then filled with its columns)
  // the primary key. aRefTable is the referring table when it refers to
  // itself; Position is appended to the name in "could not be opened".
  std::string IndexNameFromColumnList(const std::string& TableName, const std::string& RefTableName,
                                      TzbFastStringListIC& ColumnList, int32_t aColumnCount,
                                      TzbSqlTableProxy* aRefTable, TzbSqlForeignKeyConstraint* FC,
                                      const TzbFastStringListIC& SrcCols, const std::string& Position);
  // Records on table aName the foreign key of aDetailTableName (whose proxy
  // aDetailTable is used when the two are one table), restructuring aName.
  void AddMasterConstraint(const std::string& aName, const std::string& aDetailTableName,
                           const std::string& aDetailIndexName, const TzbFastStringListIC& aFieldList,
                           bool aListHasMasterFields, TzbSqlReferenceAction aUpdateAction,
                           TzbSqlReferenceAction aDeleteAction, TzbSqlTableProxy* aDetailTable);
  // Rebuilds the index on the calling thread; a statement table must be a
  // local temporary table ("Can't open temporary table "%s""), an unknown
  // index is 9997. A failure raises EzbSqlTableProxyException.
  void RebuildIndex(const std::string& aTableName, const std::string& aIndexName);
  // Whether a table of the database other than aTableName (routine tables
  // left out) refers to it, by a foreign key or a CHECK constraint (with a
  // column name: to that column); the first such table's name goes to
  // RefTableName.
  bool AnyTableRefersTo(const std::string& aTableName, std::string& RefTableName);
  bool AnyTableRefersTo(const std::string& aTableName, const std::string& aColumnName, std::string& RefTableName);

  // --- Databases, passwords, values ---------------------------------------
  // Name resolution. The proxy for the database aName names (empty or the
  // proxy's own alias: this one), opened as a secondary database when it is
  // another; EzbSqlDatabaseProxyException when it cannot be opened.
  virtual TzbSqlDatabaseProxy* GetDatabase(const std::string& aName);
  bool IsKnownDatabaseName(const std::string& aName);
  void ClearSecondaryDatabases();
  // The database USE made current; empty when none.
  virtual std::string DefaultDatabaseName() const { return fDefaultDatabaseStr; }
  void SetDefaultDatabaseName(const std::string& aValue) { fDefaultDatabaseStr = aValue; }
  const std::string& DefaultDatabaseStr() const noexcept { return fDefaultDatabaseStr; }
  // The database's function resolver hub; nil sends lookups to the
  // process-wide hub.
  virtual TzbBaseSqlFunctionResolver* FunctionResolverHub();
  // The database's routine dictionary: the proxy's own, or for a database
  // with a master database the master's; nil for none.
  TzbSqlPSMDictionary* PsmDictionary() const noexcept { return FPsmDictionary; }
  virtual void AddPasswords(const TStringList& aList);
  virtual void RemovePasswords(const TStringList& aList);
  virtual void RemoveAllPasswords();
  // The last auto-increment value through this proxy, else the server
  // database's; Null when neither has one.
  Variant LastAutoincValue();
  // The dictionary cache, made on the first reference and freed with the
  // last; GetDictionary needs one held.
  void AddRefDictCache();
  TzbDataDictionary* GetDictionary(const std::string& aTableName);
  void ReleaseDictCache();
  // Frees the temporary tables and secondary databases between runs.
  void CleanUp();
  // Runs once: frees the temporary tables and secondary databases.
  void PrepareDestroy();
  bool DestroyPrepared() const noexcept { return sdpDestroyPrepared; }
  bool IsDestroying() const noexcept { return sdpIsDestroying; }

  // True while a transaction opened by a transaction statement or an ATOMIC
  // block runs. A proxy that joined its session's transaction keeps this on
  // its server database, where it lasts across the statements run there;
  // any other proxy (a trigger's, a filter's) keeps its own.
  bool ExplicitTransInProgress() const noexcept { return ExplicitTransaction() != 0; }
  void SetExplicitTransInProgress(bool aValue) noexcept;
  // The explicit transaction: 0 for none, and each start gets a new number.
  uint32_t ExplicitTransaction() const noexcept;
  // For a server statement's own proxy: its explicit transaction is the one
  // of the statements run on the same server database.
  void JoinSessionTransaction() noexcept { sdpJoinsSession = true; }

  // What an execution finds when it begins, and the end of what it leaves
  // after a failure: the explicit transaction, with every level above it,
  // when the execution began it, or when it can no longer commit
  // (deadlocked or failed) and the execution ran right in it (not inside a
  // level of a server operation that runs the statement). An explicit
  // transaction the session had open before stays open otherwise: the
  // failed statement undid its own changes. True when it rolled one back.
  TTransactionMark MarkTransaction() const;
  bool RollbackAfterFailure(const TTransactionMark& aMark) noexcept;
  // The level of the server transaction the explicit transaction began as;
  // -1 without one.
  int32_t ExplicitLevel() const noexcept;

  // --- Kept between statements (zbsqlProxiesAcquire.cpp) -----------------
  // Whether a statement's proxy, given back, may serve the next statement of
  // its database: it holds nothing of the one that used it (no temporary
  // table, secondary database, dictionary cache or held routine lock) and
  // is its database's own. What a statement leaves on it (USE, the last
  // auto-increment value) is reset.
  bool ReadyToKeep();
  // Whether a kept proxy serves a statement that would be given a new one of
  // aLCID and aMode now: same locale and routine mode (none inside a
  // snapshot transaction) and no structure change of the database or its
  // folder since NoteStructureGeneration. Both read the database's
  // generations, so they run under its session's lock.
  bool KeptServes(int32_t aLCID, TzbSqlPSMDictionaryMode aMode);
  void NoteStructureGeneration();

  // The last auto-increment value a statement through this proxy produced;
  // 0 when none (IDENTITY then asks the server database).
  uint32_t LastAutoInc() const noexcept { return sdpLastAutoInc; }
  void SetLastAutoInc(uint32_t aValue) noexcept { sdpLastAutoInc = aValue; }

 protected:
  TzbSqlDatabaseProxy() = default;

 private:
  // The last step of CreateTable: the server builds the table, or it is
  // kept as a local temporary table.
  void BuildCreatedTable(bool aLocal, const std::string& aTableName, const std::string& aTableKey,
                         TzbDataDictionary& aDictionary, TzbTableScope aTableScope);
  struct TTempTable {
    std::string Name;
    TzbAbstractCursor* Cursor;  // owned
  };
  friend class TzbSQLDatabaseDestroyListener;
  TTempTable* FindTemp(const std::string& aName);
  // Not virtual: destruction frees the proxy's own tables, whatever a
  // subclass does with ClearTempTables.
  void FreeTempTables();
  TzbSqlTableProxy* WrapResultSet(TObject* aOwner, TzbDataDictionary* aDictionary);
  uint32_t OpenSameSession(const std::string& aName, TzbAbstractDatabase*& aDatabase);
  void CreatePsmDictionary();
  bool AnyTableRefersTo(const std::string& aTableName, const std::string* aColumnName, std::string& RefTableName);

  std::string fDefaultDatabaseStr;
  bool sdpDestroyPrepared = false;
  std::string sdpAliasName;
  TzbSqlPSMDictionaryMode sdpMode = dmPersistant;
  TzbSqlAbstractDatabase* sdpDatabase = nullptr;
  TzbIntf<IzbLifetimeMonitorRef> sdpDatabaseMonitor;
  std::vector<TTempTable> sdpTempTables;
  uint32_t sdpLastAutoInc = 0;
  int32_t sdpLCID = 0;
  TzbFormatSettings sdpFormatSettings;
  uint32_t FExplicitTransaction = 0;
  int32_t FExplicitLevel = -1;  // the server level the explicit transaction began as
  bool sdpJoinsSession = false;
  std::vector<std::unique_ptr<TzbSqlSecondaryDatabase>> SecondaryDatabaseList;
  bool MustCloseHandle = false;
  TzbSqlPSMDictionary* FPsmDictionary = nullptr;
  TzbSqlPSMDictionary* FCreatedPsmDictionary = nullptr;  // owned
  // The proxy whose routine dictionary this one uses (a master database's),
  // released with this one.
  TzbSqlDatabaseProxy* sdpMasterProxy = nullptr;
  TzbSqlDictionaryCache* FDictionaryCache = nullptr;  // owned
  int32_t FDictCacheUseCount = 0;
  bool sdpIsDestroying = false;
  bool sdpIsSecondary = false;
  TzbSqlDatabaseProxy* sdpPrimary = nullptr;
  TzbSQLDatabaseDestroyListener* sdpExtender = nullptr;  // owned while the database lives
  // The structure generation of the server database when a statement took
  // the proxy; -1 for none (not a statement's, or no server database).
  int32_t sdpStructureGeneration = -1;
};

// A database proxy for a server database, and its release: for the
// statements' own proxies and for table proxies that own their database.
// Every acquisition makes a new proxy, owned by the caller.
TzbSqlDatabaseProxy* zbAcquireSqlDatabaseProxy(TzbSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                               TzbSqlPSMDictionaryMode aMode);
// The same for the database of aCursor, which must be a SQL database.
TzbSqlDatabaseProxy* zbAcquireSqlDatabaseProxy(TzbAbstractCursor* aCursor, int32_t aLCID,
                                               TzbSqlPSMDictionaryMode aMode);
// Frees the proxy a variable holds and clears the variable; nil does nothing.
void zbReleaseSqlDatabaseProxy(TzbSqlDatabaseProxy*& aDatabase);
// A server statement's own proxy: the one its database kept from an earlier
// statement when that one still serves (KeptServes), else a new one. The
// release keeps it for the next statement of the database (one per
// database) when it is ready to (ReadyToKeep), else frees it; either way the
// variable is cleared. A kept proxy goes with its database.
TzbSqlDatabaseProxy* zbAcquireStatementSqlDatabaseProxy(TzbSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                                        TzbSqlPSMDictionaryMode aMode);
void zbReleaseStatementSqlDatabaseProxy(TzbSqlDatabaseProxy*& aDatabase);
// Takes aDatabase out of the kept proxies; false when it is not kept.
bool zbSqlForgetKeptProxy(TzbSqlDatabaseProxy* aDatabase) noexcept;

// A stored condition (the text of a CHECK constraint) compiled as the WHERE
// clause of "SELECT * FROM x WHERE <text>;": the wrapped text, its tokens
// (which point into it) and the compiled block. Errors name lines and
// positions in the wrapped text.
struct TzbSqlCompiledCondition {
  std::unique_ptr<std::u16string> Text;  // stays where the tokens point
  std::unique_ptr<TTokenList> Tokens;
  std::unique_ptr<TzbSqlBlock> RootNode;
  TzbSqlCompiledCondition();
  TzbSqlCompiledCondition(TzbSqlCompiledCondition&&) noexcept;
  ~TzbSqlCompiledCondition();
};
TzbSqlCompiledCondition zbCompileConditionText(const std::u16string& aCondition);

// Puts table aName back to aDictionary (a dictionary it had) by a
// restructure; a failure to do so is swallowed.
void zbSqlRestoreTableDictionary(TzbSqlDatabaseProxy* aDatabase, const std::string& aName,
                                 const TzbDataDictionary& aDictionary);

// Names of the system catalogue: at least two characters, "#" first, not
// "##", and one of the catalogue's table names in any letter case.
bool zbIsSystemCatalogTable(const std::string& aName);
// Opens the catalogue table of that name on aDataBase: the rows a
// statement reads, as a read-only temporary table owned by aOwner; nil for
// a name that is no catalogue name. A SELECT as owner offers its WHERE
// condition to the table's name filter first (catalog/zbsqlDicTable.cpp).
TzbSqlTableProxy* zbOpenSystemCatalogTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase,
                                           const std::string& aName);
// One name is a nested-table name ("root:path") whose root is the other.
bool zbIsRelativeTableName(const std::string& aName1, const std::string& aName2);

// Whether the effective value of the session option aName on aDatabase's
// server database is exactly "1"; false without a database.
bool zbSqlOptionSet(TzbSqlDatabaseProxy* aDatabase, const std::string& aName);

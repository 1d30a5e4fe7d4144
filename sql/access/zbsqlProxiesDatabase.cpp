// The database proxy: the statement's view of one server database, its
// tables by name, temporary results, transactions and secondary databases.
#include <algorithm>
#include <array>
#include <atomic>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTaskRebuildIndex.h"
#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/tree/zbsqlStatementMemory.h"

namespace {

[[noreturn]] void ProxiesDatabaseAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

std::string Upper(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return aText;
}

bool ProxiesDatabaseSameText(const std::string& a, const std::string& b) { return zbCompareTextAscii(a, b) == 0; }

// The system catalogue's table names, stored upper-case.
constexpr std::array<const char*, 25> kCatalogTables{
    "#META",        "#TABLES",         "#FIELDS",
    "#INDICES",     "#INDEXES",        "#INDEXFIELDS",
    "#FILES",       "#DUMMY",          "#FUNCTIONS",
    "#PROCEDURES",  "#PROCEDURE_ARGUMENTS", "#TRIGGERS",
    "#VIEWS",       "#COLLATIONS",     "#CODEPAGES",
    "#CHECK_CONSTRAINTS", "#REFERENCES", "#FUNCTION_ARGUMENTS",
    "#SCHEMAS",     "#FOREIGNKEY_CONSTRAINTS", "#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS",
    "#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS", "#ASSEMBLIES", "#ASSEMBLYFUNCTIONS",
    "#SERVER_SETTINGS"};

// The running server transaction of aDatabase's context; nil when none or
// when the context is no server context.
TzbServerTransaction* RunningTransaction(TzbAbstractDatabase* aDatabase) {
  auto* context = aDatabase ? dynamic_cast<TzbServerTransContext*>(aDatabase->TransContext()) : nullptr;
  return context ? context->Transaction() : nullptr;
}

bool IsSnapshot(TzbServerTransaction* aTrans) { return aTrans && aTrans->btSnapshotID >= 0; }

// The level of aDatabase's running transaction; -1 when none runs.
int32_t ProxiesDatabaseLevel(TzbAbstractDatabase* aDatabase) {
  int32_t level = 0;
  if (!aDatabase || aDatabase->TransactionGetLevel(level) != 0) return -1;
  return level;
}

// Whether aDatabase's running transaction can no longer commit: deadlocked,
// corrupted or failed, it only awaits its rollback.
bool ProxiesDatabaseDoomed(TzbAbstractDatabase* aDatabase) {
  auto* context = aDatabase ? dynamic_cast<TzbServerTransContext*>(aDatabase->TransContext()) : nullptr;
  if (!context) return false;
  TzbPadlockHold hold(context->stcTransactionPadlock);
  TzbServerTransaction* running = context->Transaction();
  return running && (context->IsFailed() || running->CheckState() != 0);
}

}  // namespace

bool zbIsSystemCatalogTable(const std::string& aName) {
  if (aName.empty() || !zbTableNameIsTempStatement(aName)) return false;
  const std::string upper = Upper(aName);
  return std::any_of(kCatalogTables.begin(), kCatalogTables.end(), [&](const char* aTable) { return upper == aTable; });
}

bool zbIsRelativeTableName(const std::string& aName1, const std::string& aName2) {
  if (const size_t colon = aName1.find(':'); colon != std::string::npos)
    return ProxiesDatabaseSameText(aName1.substr(0, colon), aName2);
  if (const size_t colon = aName2.find(':'); colon != std::string::npos)
    return ProxiesDatabaseSameText(aName1, aName2.substr(0, colon));
  return false;
}

// --- Life ---------------------------------------------------------------------

// --- Neighbours ---------------------------------------------------------------

// Attached to a server database for a proxy: a database the proxy must close
// that goes first is forgotten by the proxy.
class TzbSQLDatabaseDestroyListener : public TzbBaseEngineExtender {
  ZB_CLASS(TzbSQLDatabaseDestroyListener, TzbBaseEngineExtender)

 public:
  TzbSQLDatabaseDestroyListener(TzbSqlDatabaseProxy* aProxy, TzbSqlAbstractDatabase* aDatabase)
      : TzbBaseEngineExtender(nullptr, aDatabase, zbEngineActionBit(eaDestroy)), fProxy(aProxy) {}

  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
    // A kept proxy goes with its database (which is destroying, so the
    // proxy leaves this listener attached and forgets it).
    if (aAction == eaDestroy && aBefore && fProxy && zbSqlForgetKeptProxy(fProxy)) {
      delete fProxy;
      fProxy = nullptr;
      return 0;
    }
    if (aAction == eaDestroy && aBefore && fProxy && fProxy->MustCloseHandle &&
        fProxy->sdpDatabase == ExtendableObject())
      fProxy->sdpDatabase = nullptr;
    return 0;
  }
  // The proxy goes first; the database frees the listener with itself.
  void ForgetProxy() noexcept { fProxy = nullptr; }

 private:
  TzbSqlDatabaseProxy* fProxy;  // not owned
};

TzbSqlDictionaryCache::~TzbSqlDictionaryCache() {
  for (auto& entry : fDictionaries) delete entry.second;
}

TzbDataDictionary* TzbSqlDictionaryCache::GetDictionary(const std::string& aTableName) {
  for (auto& [name, dictionary] : fDictionaries)
    if (ProxiesDatabaseSameText(name, aTableName)) return dictionary;
  if (!fDatabase) ProxiesDatabaseAssertionFailure(__LINE__);
  auto dictionary = std::make_unique<TzbDataDictionary>();
  // A table that cannot be read is not cached: the next call asks again.
  if (fDatabase->TableGetDictionary(aTableName, "", dictionary.get()) != 0) return nullptr;
  fDictionaries.emplace_back(aTableName, dictionary.get());
  return dictionary.release();
}

TzbSqlSecondaryDatabase::TzbSqlSecondaryDatabase(TzbSqlDatabaseProxy* aDatabase, const std::string& aAlias)
    : fDatabase(aDatabase), fMonitor(aDatabase ? aDatabase->GetLifetimeMontior() : nullptr), fAlias(aAlias) {}

TzbSqlSecondaryDatabase::~TzbSqlSecondaryDatabase() {
  if (fMonitor && fMonitor->IsAlive()) delete fDatabase;
}

TzbSqlCompiledCondition::TzbSqlCompiledCondition() = default;
TzbSqlCompiledCondition::TzbSqlCompiledCondition(TzbSqlCompiledCondition&&) noexcept = default;
TzbSqlCompiledCondition::~TzbSqlCompiledCondition() = default;

TzbSqlCompiledCondition zbCompileConditionText(const std::u16string& aCondition) {
  TzbSqlCompiledCondition result;
  result.Text = std::make_unique<std::u16string>(u"SELECT * FROM x WHERE " + aCondition + u";");
  TzbSqlParseResult parsed = zbSqlParseText(*result.Text, TzbSqlParseCaller::Condition);
  parsed.Parser->Compile();
  result.RootNode = parsed.Parser->TakeRootNode();
  parsed.Parser.reset();
  result.Tokens = std::move(parsed.Tokens);
  return result;
}

// --- Life ---------------------------------------------------------------------

TzbSqlDatabaseProxy::TzbSqlDatabaseProxy(const std::string& aAliasName, TzbSqlDatabaseProxy* aPrimary,
                                         TzbSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                         TzbSqlPSMDictionaryMode aMode)
    : sdpAliasName(aAliasName), sdpMode(aMode), sdpDatabase(aDatabase), sdpLCID(aLCID), sdpPrimary(aPrimary) {
  sdpFormatSettings = zbGetFormatSettings(static_cast<uint32_t>(aLCID));
  sdpFormatSettings.DateSeparator = "-";
  sdpFormatSettings.ShortDateFormat = "yyyy-mm-dd";
  sdpFormatSettings.DecimalSeparator = ".";
  sdpFormatSettings.ThousandSeparator = ",";
  if (IsSnapshot(RunningTransaction(aDatabase))) sdpMode = dmDisabled;
  CreatePsmDictionary();
  if (aDatabase) {
    sdpDatabaseMonitor = aDatabase->GetLifetimeMontior();
    try {
      sdpExtender = new TzbSQLDatabaseDestroyListener(this, aDatabase);
      sdpExtender->Attach();
    } catch (...) {
      delete sdpExtender;
      sdpExtender = nullptr;
      zbSqlFreePSMDictionary(FCreatedPsmDictionary);
      FCreatedPsmDictionary = nullptr;
      if (sdpMasterProxy) zbReleaseSqlDatabaseProxy(sdpMasterProxy);
      throw;
    }
  }
}

void TzbSqlDatabaseProxy::CreatePsmDictionary() {
  if (TzbSqlAbstractDatabase* master = sdpDatabase ? sdpDatabase->MasterDatabase() : nullptr) {
    // The master database keeps the routines; its proxy lives as long as
    // this one, so its dictionary does too.
    sdpMasterProxy = zbAcquireSqlDatabaseProxy(master, sdpLCID, sdpMode);
    FPsmDictionary = sdpMasterProxy->PsmDictionary();
    return;
  }
  FCreatedPsmDictionary = zbSqlMakePSMDictionary(this, sdpMode);
  FPsmDictionary = FCreatedPsmDictionary;
}

TzbSqlDatabaseProxy::~TzbSqlDatabaseProxy() = default;

void TzbSqlDatabaseProxy::BeforeDestruction() {
  TzbLifetimeTrackedObject::BeforeDestruction();
  if (sdpDatabase && (!sdpDatabaseMonitor || !sdpDatabaseMonitor->IsAlive())) sdpDatabase = nullptr;
  sdpIsDestroying = true;
  PrepareDestroy();
  // A database being destroyed frees its extenders itself.
  if (sdpExtender) {
    if (sdpDatabase && !sdpDatabase->Destroying())
      delete sdpExtender;
    else if (sdpDatabase)
      sdpExtender->ForgetProxy();
  }
  sdpExtender = nullptr;
  if (MustCloseHandle && sdpDatabase && !sdpDatabase->Destroying()) {
    bool resultSets = false;
    sdpDatabase->ForEachCursor([&](TzbAbstractCursor* aCursor) { resultSets = resultSets || aCursor->IsResultSet; });
    if (resultSets)
      sdpDatabase->SetCursorAutoFree(true);
    else
      TzbAbstractServerObject::FreeObject(sdpDatabase);
  }
  sdpDatabase = nullptr;
  if (sdpMasterProxy) {
    TzbSqlDatabaseProxy* master = sdpMasterProxy;
    sdpMasterProxy = nullptr;
    zbReleaseSqlDatabaseProxy(master);
  }
}

void TzbSqlDatabaseProxy::PrepareDestroy() {
  if (sdpDestroyPrepared) return;
  sdpDestroyPrepared = true;
  while (FDictCacheUseCount > 0) ReleaseDictCache();
  if (FDictionaryCache) ProxiesDatabaseAssertionFailure(__LINE__);
  if (FCreatedPsmDictionary) {
    if (FPsmDictionary == FCreatedPsmDictionary) FPsmDictionary = nullptr;
    zbSqlFreePSMDictionary(FCreatedPsmDictionary);
    FCreatedPsmDictionary = nullptr;
  }
  FreeTempTables();
  ClearSecondaryDatabases();
}

void TzbSqlDatabaseProxy::CleanUp() {
  ClearTempTables();
  ClearSecondaryDatabases();
  // The session's transaction outlives the statement.
  FExplicitTransaction = 0;
}

bool TzbSqlDatabaseProxy::ReadyToKeep() {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (!database || database->Destroying() || sdpIsDestroying || sdpDestroyPrepared || sdpIsSecondary ||
      sdpPrimary || MustCloseHandle || sdpMasterProxy || sdpStructureGeneration < 0)
    return false;
  if (!sdpTempTables.empty() || !SecondaryDatabaseList.empty() || FDictCacheUseCount != 0 || FDictionaryCache)
    return false;
  if (FPsmDictionary && zbSqlPSMDictionaryLockDepth(*FPsmDictionary) != 0) return false;
  fDefaultDatabaseStr.clear();
  sdpLastAutoInc = 0;
  FExplicitTransaction = 0;
  return true;
}

bool TzbSqlDatabaseProxy::KeptServes(int32_t aLCID, TzbSqlPSMDictionaryMode aMode) {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  auto* server = dynamic_cast<TzbServerDatabase*>(database);
  if (!server || server->Destroying() || aLCID != sdpLCID) return false;
  if (IsSnapshot(RunningTransaction(database))) aMode = dmDisabled;
  if (aMode != sdpMode) return false;
  // A table or index of the database or its folder was built, dropped,
  // renamed or restructured since: what the proxy opened may be gone.
  const int32_t generation = server->StructureGeneration();
  return generation == sdpStructureGeneration;
}

void TzbSqlDatabaseProxy::NoteStructureGeneration() {
  auto* server = dynamic_cast<TzbServerDatabase*>(SqlDatabase());
  sdpStructureGeneration = server ? server->StructureGeneration() : -1;
}

TzbAbstractDatabase* TzbSqlDatabaseProxy::ServerDatabase() const { return SqlDatabase(); }

TzbSqlBatchTransactions* zbSqlBatchTransactions(TzbSqlDatabaseProxy* aProxy) noexcept { return aProxy; }

TzbBaseSqlFunctionResolver* TzbSqlDatabaseProxy::FunctionResolverHub() {
  return FPsmDictionary ? zbSqlPSMDictionaryResolverHub(*FPsmDictionary) : nullptr;
}

void TzbSqlDatabaseProxy::AddRefDictCache() {
  if (FDictCacheUseCount == 0) FDictionaryCache = new TzbSqlDictionaryCache(SqlDatabase());
  ++FDictCacheUseCount;
}

TzbDataDictionary* TzbSqlDatabaseProxy::GetDictionary(const std::string& aTableName) {
  if (!FDictionaryCache) ProxiesDatabaseAssertionFailure(__LINE__);
  return FDictionaryCache->GetDictionary(aTableName);
}

void TzbSqlDatabaseProxy::ReleaseDictCache() {
  if (FDictCacheUseCount == 0) return;
  if (--FDictCacheUseCount == 0) {
    delete FDictionaryCache;
    FDictionaryCache = nullptr;
  }
}

TzbSqlAbstractDatabase* TzbSqlDatabaseProxy::SqlDatabase() const {
  if (sdpDatabase && sdpDatabaseMonitor && !sdpDatabaseMonitor->IsAlive()) return nullptr;
  return sdpDatabase;
}

// --- Transactions -------------------------------------------------------------

uint32_t TzbSqlDatabaseProxy::StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (!database) ProxiesDatabaseAssertionFailure(__LINE__);
  TzbServerTransaction* running = RunningTransaction(database);
  if (running && running->stForceNested > 0) aNoMoreNested = false;
  if (auto* context = dynamic_cast<TzbServerTransContext*>(database->TransContext()))
    return context->stcTransactionStart(false, aSnapShot, false, aNoMoreNested, aForceNested);
  return database->TransactionStart(false, aSnapShot);
}

uint32_t TzbSqlDatabaseProxy::StartTransaction(const std::vector<TzbSqlTableProxy*>& aTables, bool aChecked,
                                               bool aNoMoreNested, bool aForceNested, bool aForceWrite) {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (!database) ProxiesDatabaseAssertionFailure(__LINE__);
  const bool noTables = aTables.empty() || !aTables.front();
  bool allTemp = true;
  std::vector<TzbAbstractCursor*> cursors;
  if (!noTables)
    for (TzbSqlTableProxy* table : aTables) {
      if (!table) continue;
      allTemp = allTemp && table->IsTemp();
      if (table->IsForceNested()) aNoMoreNested = false;
      cursors.push_back(table->Cursor());
    }
  uint32_t result = 0;
  TzbServerTransaction* running = RunningTransaction(database);
  if (running) {
    if (IsSnapshot(running) && !allTemp) result = zbErr::TableReadOnly;
    if (running->stForceNested > 0) aNoMoreNested = false;
  }
  if (result == 0) {
    auto* context = dynamic_cast<TzbServerTransContext*>(database->TransContext());
    if (noTables)
      result = context ? context->stcTransactionStart(false, !aForceWrite, false, aNoMoreNested, aForceNested)
                       : database->TransactionStart(false, !aForceWrite);
    else
      result = context ? context->stcTransactionStartWith(false, false, cursors, false, aNoMoreNested, aForceNested)
                       : database->TransactionStartWith(false, false, cursors);
  }
  if (result != 0 && !aChecked) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(result));
  return result;
}

void TzbSqlDatabaseProxy::Commit() {
  // A snapshot transaction writes no stored table (each record it could
  // change is checked on its own): it holds only the query's result rows,
  // so its end needs no right to write, which a commit asks for.
  TzbSqlAbstractDatabase* database = SqlDatabase();
  TzbAbstractTransContext* context = database ? database->TransContext() : nullptr;
  if (context && IsSnapshot(RunningTransaction(database))) {
    context->BeginIgnoreSecurity();
    const uint32_t code = database->TransactionCommit();
    context->EndIgnoreSecurity();
    if (code) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
    return;
  }
  if (const uint32_t code = SqlDatabase()->TransactionCommit())
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

void TzbSqlDatabaseProxy::AbortTransaction() {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (!database) return;
  int32_t level = 0;
  if (database->TransactionGetLevel(level) != 0) return;  // no transaction
  if (const uint32_t code = database->TransactionRollback())
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

uint32_t TzbSqlDatabaseProxy::ExplicitTransaction() const noexcept {
  if (sdpJoinsSession)
    if (TzbSqlAbstractDatabase* database = SqlDatabase()) return database->SqlTransaction();
  return FExplicitTransaction;
}

int32_t TzbSqlDatabaseProxy::ExplicitLevel() const noexcept {
  if (sdpJoinsSession)
    if (TzbSqlAbstractDatabase* database = SqlDatabase()) return database->SqlTransactionLevel();
  return FExplicitLevel;
}

void TzbSqlDatabaseProxy::SetExplicitTransInProgress(bool aValue) noexcept {
  // Numbers tell one transaction from the next; 0 is none.
  static std::atomic<uint32_t> sLastTransaction{0};
  if (aValue && ExplicitTransaction() != 0) return;
  uint32_t number = 0;
  int32_t level = -1;
  if (aValue) {
    while (number == 0) number = sLastTransaction.fetch_add(1) + 1;
    try {
      level = ProxiesDatabaseLevel(ServerDatabase());
    } catch (...) {
    }
  }
  FExplicitTransaction = number;
  FExplicitLevel = level;
  if (sdpJoinsSession)
    if (TzbSqlAbstractDatabase* database = SqlDatabase()) database->SetSqlTransaction(number, level);
}

TzbSqlDatabaseProxy::TTransactionMark TzbSqlDatabaseProxy::MarkTransaction() const {
  return {ExplicitTransaction(), ProxiesDatabaseLevel(ServerDatabase())};
}

bool TzbSqlDatabaseProxy::RollbackAfterFailure(const TTransactionMark& aMark) noexcept {
  // A transaction of no explicit start (a client's own, or one a server
  // operation runs the statement in) is its owner's to end.
  const uint32_t explicitNow = ExplicitTransaction();
  if (explicitNow == 0) return false;
  const bool begun = explicitNow != aMark.Explicit;
  // The failure's text is what the caller reports, not the rollback's.
  const TzbKeepLastConvertedException kept;
  bool ended = false;
  try {
    if (!begun && (aMark.Level > ExplicitLevel() || !ProxiesDatabaseDoomed(ServerDatabase()))) return false;
    // Level after level, while each rollback ends one.
    const int32_t keep = ExplicitLevel() - 1;
    int32_t level = ProxiesDatabaseLevel(ServerDatabase());
    while (level > keep) {
      AbortTransaction();
      const int32_t after = ProxiesDatabaseLevel(ServerDatabase());
      if (after >= level) break;
      level = after;
    }
    ended = level <= keep;
  } catch (...) {
    // The first error is the one the caller reports.
  }
  // A transaction that could not be rolled back stays the session's, for
  // its ROLLBACK.
  if (!ended) return false;
  SetExplicitTransInProgress(false);
  return true;
}

// --- Tables -------------------------------------------------------------------

TzbSqlDatabaseProxy::TTempTable* TzbSqlDatabaseProxy::FindTemp(const std::string& aName) {
  for (TTempTable& table : sdpTempTables)
    if (ProxiesDatabaseSameText(table.Name, aName)) return &table;
  return nullptr;
}

bool TzbSqlDatabaseProxy::HasLocalTempTable(const std::string& aName) { return FindTemp(aName) != nullptr; }

void TzbSqlDatabaseProxy::ForgetTempCursor(TzbAbstractCursor* aCursor) {
  std::erase_if(sdpTempTables, [&](const TTempTable& aTable) { return aTable.Cursor == aCursor; });
}

void TzbSqlDatabaseProxy::MakeTempFromCursor(const std::string& aName, TzbAbstractCursor* aCursor) {
  if (TTempTable* existing = FindTemp(aName)) {
    TzbAbstractCursor* old = existing->Cursor;
    ForgetTempCursor(old);
    TzbAbstractServerObject::FreeObject(old);
  }
  sdpTempTables.push_back({aName, aCursor});
}

void TzbSqlDatabaseProxy::ClearTempTables() { FreeTempTables(); }

void TzbSqlDatabaseProxy::FreeTempTables() {
  std::vector<TTempTable> tables;
  tables.swap(sdpTempTables);
  for (TTempTable& table : tables) TzbAbstractServerObject::FreeObject(table.Cursor);
}

uint32_t TzbSqlDatabaseProxy::DeleteTableEx(const std::string& aTableName) {
  if (zbTableNameIsTempStatement(aTableName)) {
    TTempTable* table = FindTemp(aTableName);
    if (!table) return zbErr::TableDoesNotExist;
    TzbAbstractCursor* cursor = table->Cursor;
    ForgetTempCursor(cursor);
    TzbAbstractServerObject::FreeObject(cursor);
    return 0;
  }
  return SqlDatabase()->TableDelete(aTableName, "");
}

void TzbSqlDatabaseProxy::DeleteTable(const std::string& aTableName) {
  if (const uint32_t code = DeleteTableEx(aTableName)) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
}

bool TzbSqlDatabaseProxy::TableExists(const std::string& aName, const std::string& aKey) {
  if (zbTableNameIsTempStatement(aName)) return zbIsSystemCatalogTable(aName) || HasLocalTempTable(aName);
  bool exists = false;
  return SqlDatabase()->TableExists(aName, aKey, exists, true) == 0 && exists;
}

TzbSqlTableProxy* TzbSqlDatabaseProxy::WrapResultSet(TObject* aOwner, TzbDataDictionary* aDictionary) {
  // The result's blocks spill to temporary storage past the statement
  // memory budget, as the operators that fill it do.
  TzbSqlAbstractCursor* cursor =
      SqlDatabase()->sadCreateResultSet(aDictionary, zbGetRemainingTime(), zbSqlStatementMemoryLimit());
  if (!cursor) ProxiesDatabaseAssertionFailure(__LINE__);
  TzbSqlTableProxy* table = nullptr;
  try {
    table = zbNew<TzbSqlTableProxy>(aOwner, this, cursor, std::string(), std::string(), somWriteShared, false);
  } catch (...) {
    TzbAbstractServerObject::FreeObject(cursor);
    throw;
  }
  table->SetIsTemp(true);
  return table;
}

TzbSqlTableProxy* TzbSqlDatabaseProxy::OpenCatalogTable(TObject* aOwner, const std::string& aName) {
  return zbOpenSystemCatalogTable(aOwner, this, aName);
}

TzbSqlTableProxy* TzbSqlDatabaseProxy::OpenLocalTempTable(TObject* aOwner, const std::string& aName) {
  TTempTable* temp = FindTemp(aName);
  if (!temp) return nullptr;
  TzbAbstractCursor* copy = nullptr;
  auto* source = dynamic_cast<TzbSqlAbstractCursor*>(temp->Cursor);
  if (!source) ProxiesDatabaseAssertionFailure(__LINE__);
  if (source->sbcDuplicate(source->sacGetOpenMode(), copy, false) != 0 &&
      source->sbcDuplicate(source->sacGetOpenMode(), copy, false) != 0)
    throw EzbInternalSQLException(std::string("Can't open temporary table \"%s\""), {aName});
  auto* cursor = dynamic_cast<TzbSqlAbstractCursor*>(copy);
  if (!cursor) ProxiesDatabaseAssertionFailure(__LINE__);
  TzbSqlTableProxy* table = nullptr;
  try {
    table = zbNew<TzbSqlTableProxy>(aOwner, this, cursor, aName, std::string(), somWriteShared, false);
  } catch (...) {
    TzbAbstractServerObject::FreeObject(copy);
    throw;
  }
  table->SetIsTemp(true);
  return table;
}

TzbSqlTableProxy* TzbSqlDatabaseProxy::TableByName(TObject* aOwner, const std::string& aDatabaseAlias,
                                                   const std::string& aName, const std::string& aAlias,
                                                   TzbSqlOpenmode aOpenMode, bool aFail, const std::string& aKey) {
  if (!aDatabaseAlias.empty())
    return GetDatabase(aDatabaseAlias)->TableByName(aOwner, std::string(), aName, aAlias, aOpenMode, aFail, aKey);
  if (zbTableNameIsTempStatement(aName)) {
    TzbSqlTableProxy* table = OpenCatalogTable(aOwner, aName);
    if (!table) table = OpenLocalTempTable(aOwner, aName);
    if (table) table->SetAlias(aAlias);
    return table;
  }
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (!database) ProxiesDatabaseAssertionFailure(__LINE__);
  TzbAbstractCursor* cursor = nullptr;
  const uint32_t code =
      database->CursorOpen(cursor, aName, aKey, aOpenMode == somReadOnly ? omReadOnly : omReadWrite,
                           aOpenMode == somWriteExclusive ? smExclusive : smShared, zbGetRemainingTime(), true);
  if (code != 0) {
    if (!aFail) return nullptr;
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code), "Unable to open cursor on table \"" + aName +
                                                                       "\". Reason: " + zbOriginalMessageMarker());
  }
  auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
  if (!sqlCursor) {
    TzbAbstractServerObject::FreeObject(cursor);
    ProxiesDatabaseAssertionFailure(__LINE__);
  }
  try {
    return zbNew<TzbSqlTableProxy>(aOwner, this, sqlCursor, aName, aAlias, aOpenMode, false);
  } catch (...) {
    TzbAbstractServerObject::FreeObject(cursor);
    throw;
  }
}

namespace {

void AddDefinedFields(TzbDataDictionary& aDictionary, TzbSqlFieldDefList& aFieldDef, bool aKeepRequired) {
  TzbFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  for (int32_t i = 0; i < aFieldDef.GetCount(); ++i) {
    TzbSqlFieldDefProxyRec* def = aFieldDef.GetField(i);
    TzbFieldDescriptor* field =
        fields->AddField(def->Name, "", def->FieldType, def->Size, def->Decimals, aKeepRequired && def->Required);
    field->SetNoClientAccess(def->Hidden);
    if (def->Locale) field->AddLocaleDescriptor()->Assign(def->Locale.get());
    if (zbcBlobTypes.Contains(def->FieldType) && !aDictionary.BlobDescriptor()) aDictionary.AddBlobDescriptor();
  }
}

}  // namespace

TzbSqlTableProxy* TzbSqlDatabaseProxy::CreateTemporaryTableWithIndex(TObject* aOwner, TzbSqlFieldDefList* aFieldDef,
                                                                     int32_t aIndexFields,
                                                                     const std::vector<int32_t>& aIndexColumns,
                                                                     const std::string& aIndexName) {
  if (!aFieldDef || aIndexFields < 0 || aIndexFields > static_cast<int32_t>(aIndexColumns.size()))
    ProxiesDatabaseAssertionFailure(__LINE__);
  TzbDataDictionary dictionary;
  AddDefinedFields(dictionary, *aFieldDef, true);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dictionary.EnsureIndicesDescriptor()
          ->AddIndex(aIndexName, 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  for (int32_t i = 0; i < aIndexFields; ++i) key->Add(aIndexColumns[static_cast<size_t>(i)]);
  // Made for the result alone: its table takes the items as they are.
  dictionary.OfferItems();
  return WrapResultSet(aOwner, &dictionary);
}

TzbSqlTableProxy* TzbSqlDatabaseProxy::CreateTemporaryTableWithoutIndex(TObject* aOwner,
                                                                        TzbSqlFieldDefList* aFieldDef) {
  if (!aFieldDef) ProxiesDatabaseAssertionFailure(__LINE__);
  TzbDataDictionary dictionary;
  AddDefinedFields(dictionary, *aFieldDef, false);
  dictionary.RemoveIndicesDescriptor();
  dictionary.OfferItems();
  return WrapResultSet(aOwner, &dictionary);
}

// --- Databases, passwords, values ---------------------------------------------

uint32_t TzbSqlDatabaseProxy::OpenSameSession(const std::string& aName, TzbAbstractDatabase*& aDatabase) {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  TzbAbstractSession* session = database->Session();
  aDatabase = nullptr;
  uint32_t code = session->DatabaseOpen(aDatabase, "Name", aName, database->TransContext(), database->OpenMode(),
                                        database->ShareMode(), database->Timeout());
  if (code != 0)
    code = session->DatabaseOpen(aDatabase, "Path", aName, database->TransContext(), database->OpenMode(),
                                 database->ShareMode(), database->Timeout());
  return code;
}

TzbSqlDatabaseProxy* TzbSqlDatabaseProxy::GetDatabase(const std::string& aName) {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (aName.empty() || (database && ProxiesDatabaseSameText(aName, database->Alias())) || ProxiesDatabaseSameText(aName, sdpAliasName))
    return this;
  if (sdpPrimary) return sdpPrimary->GetDatabase(aName);
  for (const auto& secondary : SecondaryDatabaseList)
    if (ProxiesDatabaseSameText(secondary->Alias(), aName)) return secondary->Database();
  TzbAbstractDatabase* opened = nullptr;
  if (const uint32_t code = OpenSameSession(aName, opened)) throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
  auto* sqlDatabase = dynamic_cast<TzbSqlAbstractDatabase*>(opened);
  if (!sqlDatabase) {
    TzbAbstractServerObject::FreeObject(opened);
    ProxiesDatabaseAssertionFailure(__LINE__);
  }
  TzbSqlDatabaseProxy* proxy = nullptr;
  try {
    proxy = zbNew<TzbSqlDatabaseProxy>(aName, this, sqlDatabase, sdpLCID, sdpMode);
  } catch (...) {
    TzbAbstractServerObject::FreeObject(opened);
    throw;
  }
  proxy->sdpIsSecondary = true;
  proxy->MustCloseHandle = true;
  SecondaryDatabaseList.push_back(std::make_unique<TzbSqlSecondaryDatabase>(proxy, aName));
  return proxy;
}

bool TzbSqlDatabaseProxy::IsKnownDatabaseName(const std::string& aName) {
  TzbSqlAbstractDatabase* database = SqlDatabase();
  if (aName.empty() || (database && ProxiesDatabaseSameText(aName, database->Alias())) || ProxiesDatabaseSameText(aName, sdpAliasName))
    return true;
  if (sdpPrimary) return sdpPrimary->IsKnownDatabaseName(aName);
  for (const auto& secondary : SecondaryDatabaseList)
    if (ProxiesDatabaseSameText(secondary->Alias(), aName)) return true;
  TzbAbstractDatabase* opened = nullptr;
  if (OpenSameSession(aName, opened) != 0) return false;
  TzbAbstractServerObject::FreeObject(opened);
  return true;
}

void TzbSqlDatabaseProxy::ClearSecondaryDatabases() {
  std::vector<std::unique_ptr<TzbSqlSecondaryDatabase>> secondaries;
  secondaries.swap(SecondaryDatabaseList);
  secondaries.clear();
}

void TzbSqlDatabaseProxy::AddPasswords(const TStringList& aList) {
  TzbAbstractSession* session = SqlDatabase()->Session();
  for (int i = 0; i < aList.Count(); ++i) session->PasswordAdd(aList.Strings(i));
}

void TzbSqlDatabaseProxy::RemovePasswords(const TStringList& aList) {
  TzbAbstractSession* session = SqlDatabase()->Session();
  for (int i = 0; i < aList.Count(); ++i) session->PasswordRemove(aList.Strings(i));
}

void TzbSqlDatabaseProxy::RemoveAllPasswords() { SqlDatabase()->Session()->PasswordRemoveAll(); }

Variant TzbSqlDatabaseProxy::LastAutoincValue() {
  if (sdpLastAutoInc != 0) return Variant(sdpLastAutoInc);
  TzbSqlAbstractDatabase* database = SqlDatabase();
  const uint32_t value = database ? database->LastAutoInc() : 0;
  return value != 0 ? Variant(value) : Variant::Null();
}

// --- Indices and references -----------------------------------------------------

namespace {

// Runs a rebuild task on the calling thread and frees it; its error.
uint32_t RunRebuild(TzbAbstractTaskInfo* aTask) {
  auto* task = dynamic_cast<TzbSqlAbstractTaskInfo*>(aTask);
  if (!task) ProxiesDatabaseAssertionFailure(__LINE__);
  uint32_t result = 0;
  try {
    task->Execute();
    bool completed = false;
    TzbTaskStatus status;
    result = task->GetStatus(completed, status);
    if (result == 0) result = status.tsErrorCode;
    if (result == 0 && !completed) ProxiesDatabaseAssertionFailure(__LINE__);
  } catch (...) {
    TzbAbstractServerObject::FreeObject(task);
    throw;
  }
  TzbAbstractServerObject::FreeObject(task);
  return result;
}

}  // namespace

void TzbSqlDatabaseProxy::RebuildIndex(const std::string& aTableName, const std::string& aIndexName) {
  uint32_t result = 0;
  if (zbTableNameIsTempStatement(aTableName)) {
    TTempTable* temp = FindTemp(aTableName);
    auto* cursor = temp ? dynamic_cast<TzbServerTableCursor*>(temp->Cursor) : nullptr;
    if (!cursor) throw EzbInternalSQLException(std::string("Can't open temporary table \"%s\""), {aTableName});
    TzbBaseTableDescriptor* table = cursor->TableDescriptor();
    TzbMainIndicesDescriptor* indices = table ? table->IndicesDescriptor() : nullptr;
    const int32_t index = indices ? indices->GetIndexFromName(aIndexName) : -1;
    if (index < 0 || index >= indices->IndexCount()) {
      result = zbErr::IndexDoesNotExist;
    } else {
      result = RunRebuild(
          zbCreateServerObject<TzbBaseServerRebuildIndexTaskInfo>(cursor, static_cast<uint32_t>(index)));
    }
  } else {
    TzbAbstractTaskInfo* task = nullptr;
    result = SqlDatabase()->sdTableRebuildIndex(aTableName, "", aIndexName, 0, task);
    if (result == 0) result = RunRebuild(task);
  }
  if (result != 0) throw EzbSqlTableProxyException(static_cast<int64_t>(result));
}

bool TzbSqlDatabaseProxy::AnyTableRefersTo(const std::string& aTableName, std::string& RefTableName) {
  return AnyTableRefersTo(aTableName, nullptr, RefTableName);
}

bool TzbSqlDatabaseProxy::AnyTableRefersTo(const std::string& aTableName, const std::string& aColumnName,
                                           std::string& RefTableName) {
  return AnyTableRefersTo(aTableName, &aColumnName, RefTableName);
}

bool TzbSqlDatabaseProxy::AnyTableRefersTo(const std::string& aTableName, const std::string* aColumnName,
                                           std::string& RefTableName) {
  TStringList names;
  if (const uint32_t code = SqlDatabase()->TableGetList(names))
    throw EzbSqlDatabaseProxyException(static_cast<int64_t>(code));
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = names.Strings(i);
    if (name.find("$SQL$") != std::string::npos || ProxiesDatabaseSameText(name, aTableName)) continue;
    std::unique_ptr<TzbSqlTableProxy> table(TableByName(nullptr, std::string(), name, std::string(), somReadOnly, true));
    const bool refers = aColumnName ? table->RefersTo(aTableName, *aColumnName) : table->RefersTo(aTableName);
    if (refers) {
      RefTableName = name;
      return true;
    }
  }
  return false;
}

std::string TzbSqlDatabaseProxy::IndexNameFromColumnList(const std::string& TableName, const std::string& RefTableName,
                                                         TzbFastStringListIC& ColumnList, int32_t aColumnCount,
                                                         TzbSqlTableProxy* aRefTable, TzbSqlForeignKeyConstraint* FC,
                                                         const TzbFastStringListIC& SrcCols,
                                                         const std::string& Position) {
  if (!FC) ProxiesDatabaseAssertionFailure(__LINE__);
  std::unique_ptr<TzbSqlTableProxy> opened;
  TzbSqlTableProxy* table = aRefTable;
  const std::string notOpened = Format("Table \"%s\" could not be opened", {TableName + Position});
  if (!ProxiesDatabaseSameText(TableName, RefTableName)) {
    // The engine's code goes with the error, so that a client can tell a
    // table another session has open from one that is not there.
    try {
      opened.reset(TableByName(nullptr, std::string(), TableName, std::string(), somWriteExclusive, true));
    } catch (const EzbSqlDatabaseProxyException& e) {
      throw EzbInternalSQLException(e.GetErrorCode(), notOpened);
    }
    table = opened.get();
  }
  if (!table) throw EzbInternalSQLException(notOpened);
  TzbSqlAbstractCursor* cursor = table->Cursor();
  TzbMainIndicesDescriptor* indices = cursor && cursor->TableDescriptor() ? cursor->TableDescriptor()->IndicesDescriptor() : nullptr;
  // The fields of index i in key order; nil when its key is not composite.
  auto keyOf = [&](int32_t i) { return dynamic_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(i)->KeyDescriptor()); };
  auto filtered = [&](int32_t i) {
    TzbBaseKeyDescriptor* key = indices->IndexDescriptor(i)->KeyDescriptor();
    return key && key->Filter() != nullptr;
  };
  auto referringType = [&](int32_t aPosition) {
    return aPosition < FC->GetColumnCount() ? FC->GetColumnType(aPosition) : zbtBoolean;
  };
  if (ColumnList.Count() > 0) {
    for (int i = 0; i < ColumnList.Count(); ++i)
      if (!table->FieldByName(ColumnList.Strings(i)))
        throw EzbInternalSQLException(std::string("Error: Table \"%s\" does not contain a column named \"%s\""),
                                      {TableName, ColumnList.Strings(i)});
    for (int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
      TzbIndexDescriptor* index = indices->IndexDescriptor(i);
      TzbCompKeyDescriptor* key = keyOf(i);
      if ((index->Dups() != idNone && index->Dups() != idNull) || filtered(i) || !key ||
          key->GetKeyFieldCount() != ColumnList.Count())
        continue;
      bool matches = true;
      for (int32_t f = 0; f < key->GetKeyFieldCount() && matches; ++f) {
        TzbSqlFieldProxy* field = table->FieldNC(key->KeyFields(f)->FieldNumber());
        matches = ProxiesDatabaseSameText(field->Name(), ColumnList.Strings(f)) &&
                  zbFieldTypesCompatible[field->GetType()][referringType(f)];
      }
      if (matches) return index->Name();
    }
    std::string columns;
    for (int i = 0; i < SrcCols.Count(); ++i) columns += (i ? ", " : "") + SrcCols.Strings(i);
    throw EzbInternalSQLException(
        std::string("Table \"%s\" does not have a unique key, which matches the constraint column list. Referring "
                    "table:%s. Column(s):%s. Constraint name:%s"),
        {TableName, RefTableName, columns, FC->FName});
  }
  for (int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    TzbCompKeyDescriptor* key = keyOf(i);
    if (index->Dups() != idNull || filtered(i) || i != indices->DefaultIndex() || !key ||
        key->GetKeyFieldCount() != aColumnCount)
      continue;
    ColumnList.Clear();
    for (int32_t f = 0; f < key->GetKeyFieldCount(); ++f) {
      TzbSqlFieldProxy* field = table->FieldNC(key->KeyFields(f)->FieldNumber());
      if (!zbFieldTypesCompatible[field->GetType()][referringType(f)])
        throw EzbInternalSQLException(
            std::string("Type mismatch on foreign reference key. Column:\"%s\" (Column type: %s - referring type: %s)"),
            {field->Name(), std::string(zbFieldTypeSqlNames[field->GetType()].SqlName),
             std::string(zbFieldTypeSqlNames[referringType(f)].SqlName)});
      ColumnList.Add(field->Name());
    }
    return index->Name();
  }
  throw EzbInternalSQLException(
      std::string("Error: Table %s does not have a primary key, which matches the requested implicit foreign key "
                  "reference. Referring table:%s. Constraint name:%s"),
      {TableName, RefTableName, FC->FName});
}

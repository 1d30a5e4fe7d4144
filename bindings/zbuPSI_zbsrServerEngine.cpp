#include "bindings/zbuPSI_zbsrServerEngine.h"

#include <functional>
#include <string>
#include <vector>

#include "engine/zbsrAliasHandler.h"
#include "engine/zbsrBlobLinkHandler.h"
#include "engine/zbsrServerBaseCursor.h"
#include "engine/zbsrServerCursorSources.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerStatement.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrSqlEngineBase.h"
#include "engine/zbsrServerTaskRebuildIndex.h"
#include "engine/zbsrServerTaskRecover.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "engine/zbsrServerTasks.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "platform/zbStringList.h"
#include "script/zbscrBridge.h"
#include "storage/zbsrIndexEngineBase.h"
#include "bindings/zbscrBaseScriptingEngine.h"
#include "bindings/zbscrStdDataSets.h"
#include "bindings/zbuPSI_zbdb.h"
#include "bindings/zbuPSI_zbdbBackupController.h"
#include "bindings/zbuPSI_zbsdServerEngine.h"

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }
#define ZBB_X(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.AddException<T>(#T); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

template <class T>
T& Ref(T* aObject) {
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// A member the engine's class does not have, or a constructor of an object
// only the engine makes: the script gets an error and nothing is called.
TzbScriptEntry Refused(const char* aWhat) {
  TzbScriptEntry e;
  e.Fn = [aWhat](TzbScriptCall&) { zbScriptRaise(TzbScriptRunMsg::NoBinding, aWhat); };
  return e;
}
#define ZBB_NOCREATE(T) +[]() -> TzbScriptEntry { return Refused(#T ".Create"); }
#define ZBB_PENDING(T, N) +[]() -> TzbScriptEntry { return Refused(#T "." #N); }

// The password operations are the session's own, reached without widening
// the class.
struct TzbSessionAccess : TzbServerSession {
  using TzbServerSession::ssPasswordAdd;
  using TzbServerSession::ssPasswordRemove;
  using TzbServerSession::ssPasswordRemoveAll;
};

// The session's constructor, with the engine's after-construction step.
TzbScriptEntry NewServerSession() {
  return zbScriptRoutine([](TzbServerEngine* aEngine, uint32_t aTimeout, std::string aUserName,
                            std::string aPassword, std::string aConnectedFrom, int32_t aClientVersion) {
    return zbCreateServerObject<TzbServerSession>(aEngine, aTimeout, aUserName, aPassword, aConnectedFrom,
                                                  aClientVersion);
  });
}

// The close-request event stays the engine's: its helpers neither read nor
// write it.
TzbScriptEntry RequestCloseRead() {
  return zbScriptHelper([](TzbServerBaseCursor*) { return std::function<void(TObject*)>(); });
}
TzbScriptEntry RequestCloseWrite() {
  return zbScriptHelper([](TzbServerBaseCursor*, std::function<void(TObject*)>) {});
}

TzbScriptEntry CurrentLSNEntry() { return zbScriptHelper(&zbsrScriptCurrentLSN); }
// The range start has no script form (no unit declares its type).
TzbScriptEntry RangeStartEntry() { return Refused("TzbServerTableCursor.RangeStart"); }

TzbScriptEntry OptionsRead() {
  return zbScriptHelper([](TzbServerEngine* aSelf) {
    TzbScriptSet s;
    for (size_t i = 0; i < 8; ++i)
      if (aSelf->Options() & (1u << i)) s.set(i);
    return s;
  });
}
TzbScriptEntry OptionsWrite() {
  return zbScriptHelper([](TzbServerEngine* aSelf, const TzbScriptSet& aValue) {
    TzbServerEngineOptions o = 0;
    for (size_t i = 0; i < 8; ++i)
      if (aValue.test(i)) o = static_cast<TzbServerEngineOptions>(o | (1u << i));
    aSelf->SetOptions(o);
  });
}

constexpr TzbBindingRow kServerEngineBindingRows[] = {
    zbbType("TzbInsertOption", "( ioSetDefault, ioSetAutoInc, ioValidate )"),
    zbbType("TzbInsertOptions", "set of TzbInsertOption"),
    zbbConst("zbc_NumBlobBytesToCopy", "integer", 1048576),
    zbbConstStr("zbcPackBaseName", "_PACK"),
    zbbConstStr("zbcRestBaseName", "_REST"),
    zbbClass("EzbServerEngineException", "TObject", ZBB_X(EzbServerEngineException)),
    zbbForward("TzbServerEngine", ZBB_C(TzbServerEngine)),
    zbbForward("TzbServerSession", ZBB_C(TzbServerSession)),
    zbbForward("TzbServerFolder", ZBB_C(TzbServerFolder)),
    zbbForward("TzbServerDatabase", ZBB_C(TzbServerDatabase)),
    zbbForward("TzbServerTransContext", ZBB_C(TzbServerTransContext)),
    zbbForward("TzbServerBaseTable", ZBB_C(TzbServerBaseTable)),
    zbbType("TzbServerBaseTables", "array of TzbServerBaseTable"),
    zbbForward("TzbServerRootTable", ZBB_C(TzbServerRootTable)),
    zbbForward("TzbServerBaseCursor", ZBB_C(TzbServerBaseCursor)),
    zbbForward("TzbServerTableCursor", ZBB_C(TzbServerTableCursor)),
    zbbForward("TzbServerStatement", ZBB_C(TzbServerStatement)),
    zbbForward("TzbServerTransactionLevelTableLink", ZBB_C(TzbServerTransactionLevelTableLink)),
    zbbClass("TzbServerTaskInfo", "TzbAbstractTaskInfo", ZBB_C(TzbServerTaskInfo)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aSession : TzbServerSession; aTotalRecords : TzbWord32; aThreadPriority : TThreadPriority)", RK::Constructor, ZBB_NOCREATE(TzbServerTaskInfo))),
    zbbMethod("Init", "Procedure Init", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbServerTaskInfo::Init))),
    zbbMethod("Execute", "Procedure Execute", RK::DeclaredOnly),
    zbbMethod("MakeSnapshot", "Function MakeSnapshot( aRecordsRead : TzbWord32; aRecordsWritten : TzbWord32; aErrorCode : TzbResult) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTaskInfo::MakeSnapshot))),
    zbbMethod("MarkFinished", "Procedure MarkFinished", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTaskInfo::MarkFinished))),
    zbbClass("TzbServerSession", "TzbAbstractSession", ZBB_C(TzbServerSession)),
    zbbMethod("ssPasswordAdd", "Function ssPasswordAdd( const aPassword : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbSessionAccess::ssPasswordAdd))),
    zbbMethod("ssPasswordRemove", "Function ssPasswordRemove( const aPassword : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbSessionAccess::ssPasswordRemove))),
    zbbMethod("ssPasswordRemoveAll", "Function ssPasswordRemoveAll : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbSessionAccess::ssPasswordRemoveAll))),
    zbbMethod("Create", "Constructor Create( aServerEngine : TzbServerEngine; aTimeout : TzbWord32; const aUserName : string; const aPassword : string; const aConnectedFrom : string; aClientVersion : Integer)", RK::VirtualConstructor, &NewServerSession),
    zbbMethod("Kick", "Procedure Kick", RK::Method, ZBB_E(zbScriptMethod(&TzbServerSession::Kick))),
    zbbDropped(zbbProp("ClientDefaultLocale", "TzbLocaleDescriptor", A::ReadOnly, nullptr, nullptr)),
    zbbClass("TzbServerTransactionMgr", "TzbBaseTransactionMgr", ZBB_C(TzbServerTransactionMgr)),
    zbbMethod("Create", "Constructor Create( aFolder : TzbServerFolder)", RK::Constructor, ZBB_NOCREATE(TzbServerTransactionMgr)),
    zbbClass("TzbServerFolder", "TzbLockedOptionsExtendableServerObject", ZBB_C(TzbServerFolder)),
    zbbMethod("sfIsInactive", "Function sfIsInactive( aIgnoreKeepInMemory : Boolean; aRequestClose : Boolean) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbServerFolder::sfIsInactive))),
    zbbMethod("sfCloseInactiveTables", "Function sfCloseInactiveTables : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerFolder::sfCloseInactiveTables))),
    zbbDropped(zbbMethod("sfTableBuild", "Function sfTableBuild( aOverWrite : Boolean; const aTableName : string; const aKey : string; aForServer : Boolean; aDictionary : TzbDataDictionary; aTableScope : TzbTableScope) : TzbResult", RK::Method)),
    zbbMethod("sfTableExists", "Function sfTableExists( const aTableName : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerFolder::sfTableExists))),
    zbbMethod("sfTableMakeUniqueName", "Function sfTableMakeUniqueName( const aBaseName : string; out aTableName : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerFolder::sfTableMakeUniqueName))),
    zbbDropped(zbbMethod("sfTableGetDictionary", "Function sfTableGetDictionary( const aTableName : string; aPasswords : TzbUnicodeStrings; aForServer : Boolean; aDict : TzbDataDictionary; aFileIsLink : PBoolean; aPassword : PUnicodeString) : TzbResult", RK::Method)),
    zbbMethod("sfTableGetList", "Function sfTableGetList( aList : TStrings) : TzbResult", RK::Method, ZBB_E(zbScriptHelper([](TzbServerFolder* aSelf, TStringList* aList) { return aSelf->sfTableGetList(Ref(aList)); }))),
    zbbDropped(zbbMethod("sfTableDelete", "Function sfTableDelete( const aTableName : string; aPasswords : TzbUnicodeStrings; aForServer : Boolean) : TzbResult", RK::Method)),
    zbbDropped(zbbMethod("sfTableEmpty", "Function sfTableEmpty( const aTableName : string; aPasswords : TzbUnicodeStrings; aForServer : Boolean) : TzbResult", RK::Method)),
    zbbDropped(zbbMethod("sfTableRename", "Function sfTableRename( const aOldName : string; const aNewName : string; aPasswords : TzbUnicodeStrings; aForServer : Boolean) : TzbResult", RK::Method)),
    zbbMethod("Create", "Constructor Create( aServerEngine : TzbServerEngine; const aPath : string)", RK::Constructor, ZBB_NOCREATE(TzbServerFolder)),
    zbbMethod("LockTables", "Procedure LockTables", RK::Method, ZBB_E(zbScriptMethod(&TzbServerFolder::LockTables))),
    zbbMethod("UnlockTables", "Procedure UnlockTables", RK::Method, ZBB_E(zbScriptMethod(&TzbServerFolder::UnlockTables))),
    zbbProp("Path", "String", A::ReadOnly, ZBB_E(zbScriptHelper([](TzbServerFolder* aSelf) { return aSelf->Path(); })), nullptr),
    zbbClass("TzbServerTransaction", "TzbBaseTransaction", ZBB_C(TzbServerTransaction)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aBufferManager : TzbBufferManager; aOwningSession : TObject; aSnapshot : Boolean; aFailSafe : Boolean; aOverrideForceFailsafe : Boolean)", RK::Constructor, ZBB_NOCREATE(TzbServerTransaction))),
    zbbClass("TzbServerTransContextOwnedTransaction", "TzbServerTransaction", ZBB_C(TzbServerTransContextOwnedTransaction)),
    zbbMethod("Create", "Constructor Create( aTransContext : TzbServerTransContext; aSnapshot : Boolean; aFailSafe : Boolean; aOverrideForceFailsafe : Boolean)", RK::Constructor, ZBB_NOCREATE(TzbServerTransContextOwnedTransaction)),
    zbbClass("TzbServerTransactionLevel", "TzbBaseTransactionLevel", ZBB_C(TzbServerTransactionLevel)),
    zbbType("TzbServerTransactionLevelTableLinkState", "( ttlsPending, ttlsPendingUpgrade, ttlsGranted, ttlsFailed )"),
    zbbClass("TzbServerTransactionLevelTableLink", "TzbObject", ZBB_C(TzbServerTransactionLevelTableLink)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aTransactionLevel : TzbServerTransactionLevel; aTable : TzbServerRootTable; aExclusive : Boolean; aConvertFrom : TzbServerTransactionLevelTableLink; aReason : TzbLockFailureReason)", RK::Constructor, ZBB_NOCREATE(TzbServerTransactionLevelTableLink))),
    zbbMethod("WaitFor", "Function WaitFor : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTransactionLevelTableLink::WaitFor))),
    zbbForward("TzbBlobLinkHandler", ZBB_C(TzbBlobLinkHandler)),
    zbbIntf("IzbTableMapper", "IzbInterface", "{C3BF5477-9EEF-4BD2-B279-A0C6B4C162A3}"),
    zbbIntfMethod("Lock", "Function Lock : TStringList"),
    zbbIntfMethod("Unlock", "Procedure Unlock"),
    zbbIntfMethod("Contains", "Function Contains( const aTableName : string) : Boolean"),
    zbbIntfMethod("GetMappings", "Function GetMappings : TStringList"),
    zbbClass("TzbServerDatabase", "TzbAbstractDatabase", ZBB_C(TzbServerDatabase)),
    zbbMethod("sdGetTable", "Function sdGetTable( out aTable : TzbServerBaseTable; const aTableName : string; const aPassword : string; aForServer : Boolean; out aIsReadOnly : Boolean; aInternal : Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerDatabase::sdGetTable))),
    zbbDropped(zbbMethod("sdIterateDictionaries", "Function sdIterateDictionaries( aIterator : TzbDictionaryIterator; aAllowSystem : Boolean; aIgnoreError : Boolean; aCookie : Pointer) : TzbIteratorResult", RK::Method)),
    zbbDropped(zbbMethod("sdCursorOpen", "Function sdCursorOpen( out aCursor : TzbAbstractCursor; const aTableName : string; const aPassword : string; aForServer : Boolean; aOpenMode : TzbOpenMode; aShareMode : TzbShareMode; aIgnoreExcl : Boolean; aTimeout : TzbWord32; aInternal : Boolean) : TzbResult", RK::Method)),
    zbbMethod("sdStatementAlloc", "Function sdStatementAlloc( out aStatement : TzbAbstractStatement; aTimeout : TzbWord32) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerDatabase::sdStatementAlloc))),
    zbbDropped(zbbMethod("sdTableBuild", "Function sdTableBuild( aOverWrite : Boolean; const aTableName : string; const aKey : string; aDictionary : TzbDataDictionary; aTableScope : TzbTableScope) : TzbResult", RK::Method)),
    zbbMethod("sdTableRebuildIndex", "Function sdTableRebuildIndex( const aTableName : string; const aKey : string; const aIndexName : string; aIndexID : Integer; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerDatabase::sdTableRebuildIndex))),
    zbbDropped(zbbMethod("sdTableRestructure", "Function sdTableRestructure( const aTableName : string; const aKey : string; aDictionary : TzbDataDictionary; aMapperDesc : TzbBaseTableMapperDescriptor; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method)),
    zbbMethod("sdTableRecover", "Function sdTableRecover( const aTableName : string; const aKey : string; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerDatabase::sdTableRecover))),
    zbbMethod("sdTableRename", "Function sdTableRename( const aOldName : string; const aNewName : string; const aKey : string) : TzbResult", RK::Method, ZBB_E(zbScriptHelper([](TzbServerDatabase* aSelf, const std::string& aOldName, const std::string& aNewName, const std::string& aKey) { return aSelf->sdTableRename(aOldName, aNewName, aKey); }))),
    zbbMethod("sdTableDelete", "Function sdTableDelete( const aTableName : string; const aKey : string) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerDatabase::sdTableDelete))),
    zbbMethod("sdTableExists", "Function sdTableExists( const aTableName : string; const aKey : string; aForServer : Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerDatabase::sdTableExists))),
    zbbDropped(zbbMethod("sdTableGetDictionary", "Function sdTableGetDictionary( const aTableName : string; const aKey : string; aDictionary : TzbDataDictionary) : TzbResult", RK::Method)),
    zbbMethod("sdTableGetList", "Function sdTableGetList( aList : TStrings; aAllowSystem : Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptHelper([](TzbServerDatabase* aSelf, TStringList* aList, bool aAllowSystem) { return aSelf->sdTableGetList(Ref(aList), aAllowSystem); }))),
    zbbMethod("sdGetChangedTables", "Function sdGetChangedTables( aTables : TStrings) : TzbResult", RK::Method, ZBB_E(zbScriptHelper([](TzbServerDatabase* aSelf, TStringList* aList) { return aSelf->sdGetChangedTables(Ref(aList)); }))),
    zbbDropped(zbbMethod("Create", "Constructor Create( aSession : TzbServerSession; aTransContext : TzbServerTransContext; aAlias : string; aFolder : TzbServerFolder; aTimeout : TzbWord32; aOpenMode : TzbOpenMode; aShareMode : TzbShareMode)", RK::Constructor, ZBB_NOCREATE(TzbServerDatabase))),
    zbbProp("Alias", "string", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerDatabase::GetAlias)), nullptr),
    zbbProp("Folder", "TzbServerFolder", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerDatabase::Folder)), nullptr),
    zbbDropped(zbbProp("OpenMode", "TzbOpenMode", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("ShareMode", "TzbShareMode", A::ReadOnly, nullptr, nullptr)),
    zbbProp("LastAutoInc", "TzbWord32", A::ReadWrite, ZBB_PENDING(TzbServerDatabase, LastAutoInc), ZBB_PENDING(TzbServerDatabase, LastAutoInc)),
    zbbClass("TzbServerTransContext", "TzbAbstractTransContext", ZBB_C(TzbServerTransContext)),
    zbbMethod("stcTransactionStart", "Function stcTransactionStart( aFailSafe : Boolean; aSnapShot : Boolean; aOverrideForceFailsafe : Boolean; aNoMoreNested : Boolean; aForceNested : Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTransContext::stcTransactionStart))),
    zbbMethod("stcTransactionStartWith", "Function stcTransactionStartWith( aFailSafe : Boolean; aSnapShot : Boolean; const aCursors : array of TzbAbstractCursor; aOverrideForceFailsafe : Boolean; aNoMoreNested : Boolean; aForceNested : Boolean) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTransContext::stcTransactionStartWith))),
    zbbMethod("stcTransactionCommit", "Function stcTransactionCommit : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTransContext::stcTransactionCommit))),
    zbbMethod("stcTransactionRollback", "Function stcTransactionRollback : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTransContext::stcTransactionRollback))),
    zbbMethod("stcTransactionMarkCorrupted", "Function stcTransactionMarkCorrupted : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTransContext::stcTransactionMarkCorrupted))),
    zbbMethod("Create", "Constructor Create( aSession : TzbAbstractSession; aTimeout : TzbWord32)", RK::Constructor, ZBB_NOCREATE(TzbServerTransContext)),
    zbbType("TzbServerTableState", "( stsDummy )"),
    zbbType("TzbServerTableStates", "set of TzbServerTableState"),
    zbbClass("TzbServerBaseTable", "TzbLockedOptionsExtendableServerObject", ZBB_C(TzbServerBaseTable)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aParent : TzbExtendableServerObject; const aName : string; aTableDescriptor : TzbBaseTableDescriptor)", RK::Constructor, ZBB_NOCREATE(TzbServerBaseTable))),
    zbbMethod("GetChild", "Function GetChild( const aChildName : string; out aTable : TzbServerBaseTable) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerBaseTable::GetChild))),
    zbbMethod("FullName", "Function FullName : string", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbServerBaseTable::FullName))),
    zbbProp("Root", "TzbServerRootTable", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerBaseTable::Root)), nullptr),
    zbbProp("Parent", "TzbServerBaseTable", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerBaseTable::ParentTable)), nullptr),
    zbbProp("Name", "string", A::ReadOnly, ZBB_E(zbScriptHelper([](TzbServerBaseTable* aSelf) { return aSelf->NameInScope(); })), nullptr),
    zbbDropped(zbbProp("TableDescriptor", "TzbBaseTableDescriptor", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("RecordAllocator", "TzbMemoryPool", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("AutoIncEngine", "TzbBaseAutoIncEngine", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("RecordEngine", "TzbBaseRecordEngine", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("BlobEngine", "TzbBaseBlobEngine", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("IndicesEngine", "TzbBaseIndicesEngine", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("FulltextEngine", "TzbBaseFulltextTableEngine", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("CurrentLSN", "TzbLSN TzbBaseTransaction", A::ReadOnly, &CurrentLSNEntry, nullptr)),
    zbbClass("TzbServerRootTable", "TzbServerBaseTable", ZBB_C(TzbServerRootTable)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aFolder : TzbServerFolder; const aName : string; aOpenMode : TzbOpenMode; aShareMode : TzbShareMode; aTableScope : TzbTableScope)", RK::Constructor, ZBB_NOCREATE(TzbServerRootTable))),
    zbbDropped(zbbProp("Dictionary", "TzbServerDataDict", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("StreamEngine", "TzbBaseStreamEngine", A::ReadOnly, nullptr, nullptr)),
    zbbProp("ExtractKey", "string", A::ReadOnly, nullptr, nullptr),
    zbbProp("TableScope", "TzbTableScope", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerRootTable::TableScope)), nullptr),
    zbbClass("TzbBlobLinkHandler", "TzbBaseBlobLinkHandler", ZBB_C(TzbBlobLinkHandler)),
    zbbMethod("Create", "Constructor Create( aDatabase : TzbServerDatabase)", RK::Constructor, ZBB_NOCREATE(TzbBlobLinkHandler)),
    zbbClass("TzbBaseResultSetCacheHandle", "TzbObject", ZBB_C(TzbBaseResultSetCacheHandle)),
    zbbMethod("OpenCursor", "Function OpenCursor : TzbServerBaseCursor", RK::DeclaredOnly),
    zbbType("TzbCacheHandleNotify", "Procedure ( aSender : TzbBaseResultSetCacheHandle)"),
    zbbClass("TzbKeyFieldsSource", "TzbInterfacedObject", +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TObject>("TzbKeyFieldsSource"); }),
    zbbMethod("Create", "Constructor Create( aOwner : TzbServerTableCursor)", RK::Constructor, ZBB_NOCREATE(TzbKeyFieldsSource)),
    zbbClass("TzbServerBaseCursor", "TzbAbstractCursor", ZBB_C(TzbServerBaseCursor)),
    zbbMethod("sbcMarkReadonly", "Procedure sbcMarkReadonly", RK::Method, ZBB_E(zbScriptHelper([](TzbServerBaseCursor* aSelf) { aSelf->sbcMarkReadonly(); }))),
    zbbMethod("sbcRenameField", "Function sbcRenameField( aFieldNo : Integer; const aNewName : string) : TzbResult", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcRenameField))),
    zbbMethod("sbcBeginContentLock", "Function sbcBeginContentLock( aExclusive : Boolean; aConditional : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcEndContentLock", "Procedure sbcEndContentLock", RK::DeclaredOnly),
    zbbMethod("sbcCheckTransactionState", "Function sbcCheckTransactionState : TzbResult", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcCheckTransactionState))),
    zbbMethod("sbcFilterBeginTimeout", "Procedure sbcFilterBeginTimeout", RK::Method, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcFilterBeginTimeout))),
    zbbMethod("sbcFilterCheckTimeout", "Function sbcFilterCheckTimeout( var aResult : TzbResult) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcFilterCheckTimeout))),
    zbbMethod("sbcRequestClose", "Procedure sbcRequestClose", RK::Method, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcRequestClose))),
    zbbMethod("sbcSetToBegin", "Procedure sbcSetToBegin", RK::DeclaredOnly),
    zbbMethod("sbcSetToCursor", "Function sbcSetToCursor( aCursor : TzbAbstractCursor) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcSetToEnd", "Procedure sbcSetToEnd", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcSetToFilter", "Function sbcSetToFilter( aFilter : TzbBaseFilterEngine; aKeyFilter : TzbBaseFilterEngine; aForward : TzbBoolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcSetToFilterRecIterator", "Function sbcSetToFilterRecIterator( aCookie : Pointer; aRefNr : TzbInt64; aRecord : PzbByteArray) : TzbRecordIteratorResult", RK::Method)),
    zbbDropped(zbbMethod("sbcSetToFilterKeyIterator", "Function sbcSetToFilterKeyIterator( aCookie : Pointer; aRefNr : TzbInt64; aKey : PzbByteArray) : TzbKeyIteratorResult", RK::Method)),
    zbbMethod("sbcGetBookmarkSize", "Function sbcGetBookmarkSize( out aSize : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcGetBookmark", "Function sbcGetBookmark( aBookmark : PzbByteArray; aSize : TzbWord32) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcCompareBookmarks", "Function sbcCompareBookmarks( aBookmark1 : PzbByteArray; aBookmark2 : PzbByteArray; aSize : TzbWord32; out aCompResult : TzbValueRelationship) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcSetToBookmark", "Function sbcSetToBookmark( aBookmark : PzbByteArray; aSize : TzbWord32) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcBookmarkAsVariant", "Function sbcBookmarkAsVariant( aBookmark : PzbByteArray; aSize : TzbWord32; out aVariant : Variant) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("sbcRecNoGet", "Function sbcRecNoGet( out aRecNo : TzbWord32; aFlipOrder : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcRecNoSet", "Function sbcRecNoSet( aRecNo : TzbWord32; aFlipOrder : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcRecordGet", "Function sbcRecordGet( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordGetNext", "Function sbcRecordGetNext( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordGetPrior", "Function sbcRecordGetPrior( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordInsert", "Function sbcRecordInsert( aLockType : TzbLockType; aInsertOptions : TzbInsertOptions; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordModify", "Function sbcRecordModify( aData : PzbByteArray; aReleaseLock : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordDelete", "Function sbcRecordDelete( aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordIsLocked", "Function sbcRecordIsLocked( aLockType : TzbLockType; out aLockPresent : TzbLockPresent) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("sbcRecordLockRelease", "Function sbcRecordLockRelease( aAllLocks : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcAutoIncGet", "Function sbcAutoIncGet : TzbWord32", RK::DeclaredOnly),
    zbbMethod("sbcAutoIncSet", "Function sbcAutoIncSet( aAutoInc : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcAutoIncSetDirect", "Procedure sbcAutoIncSetDirect( aAutoInc : TzbWord32)", RK::DeclaredOnly),
    zbbMethod("sbcDisableFilterTimeout", "Procedure sbcDisableFilterTimeout", RK::Method, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcDisableFilterTimeout))),
    zbbMethod("sbcEnableFilterTimeout", "Procedure sbcEnableFilterTimeout", RK::Method, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcEnableFilterTimeout))),
    zbbDropped(zbbMethod("sbcFilterAddCustom", "Procedure sbcFilterAddCustom( aFilter : TzbBaseFilterEngine; out aFilterID : TzbFilterID)", RK::Method)),
    zbbDropped(zbbMethod("sbcGetKeyFieldsSource", "Function sbcGetKeyFieldsSource : IzbFieldsSource", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcKeyFilterAddCustom", "Function sbcKeyFilterAddCustom( aKeyFilter : TzbBaseFilterDescriptor; out aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::VirtualMethod)),
    zbbDropped(zbbMethod("sbcKeyFilterAddCustomEngine", "Procedure sbcKeyFilterAddCustomEngine( aKeyFilter : TzbBaseFilterEngine; out aKeyFilterID : TzbKeyFilterID)", RK::Method)),
    zbbDropped(zbbMethod("sbcKeyFilterDeactivate", "Function sbcKeyFilterDeactivate( aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::Method)),
    zbbMethod("sbcSwitchToIndex", "Function sbcSwitchToIndex( const aIndexName : string; aIndexID : Integer; aPosnOnRec : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcGetIndexID", "Function sbcGetIndexID( out aIndexID : Integer) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcSetToKey", "Function sbcSetToKey( aSearchAction : TzbSearchKeyAction; aFieldCount : Integer; aPartialLen : Integer; aDirectKey : Boolean; aKeyData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordGetForKey", "Function sbcRecordGetForKey( aFieldCount : integer; aPartialLen : integer; aDirectKey : Boolean; aKeyData : PzbByteArray; aData : PzbByteArray; aMatchFirst : Boolean; aFirstCall : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("sbcRangeReset", "Procedure sbcRangeReset", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcCompareKeys", "Function sbcCompareKeys( aFieldCount : Integer; aPartialLen : Integer; aDirectKey1 : Boolean; aKeyData1 : PzbByteArray; aDirectKey2 : Boolean; aKeyData2 : PzbByteArray; out aResult : TzbValueRelationship) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcRecordInsertBatch", "Function sbcRecordInsertBatch( aStream : TzbCustomMemoryStream) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcCopyRecords", "Function sbcCopyRecords( aDestCursor : TzbAbstractCursor; aBlobCopyMode : TzbBlobCopyMode; aMaxTransSize : Integer; aCheckValFields : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("sbcDeleteRecords", "Function sbcDeleteRecords : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobCreate", "Function sbcBlobCreate( aFieldNo : TzbInt32; out aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobCreateFile", "Function sbcBlobCreateFile( aFieldNo : TzbInt32; const aFileName : string; out aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobCreateLink", "Function sbcBlobCreateLink( aFieldNo : TzbInt32; const aTableName : string; const aTableBlobNr : TzbInt64; out aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobDelete", "Function sbcBlobDelete( aFieldNo : TzbInt32; const aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobFree", "Function sbcBlobFree( aFieldNo : TzbInt32; const aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobRead", "Function sbcBlobRead( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; aOffset : TzbWord32; aLen : TzbWord32; aStream : TStream; aReadOrg : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobTruncate", "Function sbcBlobTruncate( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; aBlobLength : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobGetLength", "Function sbcBlobGetLength( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; out aLength : TzbWord32; aReadOrg : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobModified", "Function sbcBlobModified( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; out aModified : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobCopyContentPrim", "Function sbcBlobCopyContentPrim( aSrcCursor : TzbServerBaseCursor; aSrcFieldNo : TzbInt32; const aBlobNr : TzbInt64; aDestFieldNo : TzbInt32; const aDestBlobNr : TzbInt64; aMaxLength : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcBlobIsLink", "Function sbcBlobIsLink( aFieldNo : TzbInt32; aBlobNr : TzbInt64; out aSrcTableName : string; out aSrcTableBlobNr : TzbInt64) : Boolean", RK::DeclaredOnly),
    zbbMethod("sbcTableStreamGetList", "Function sbcTableStreamGetList( aStreams : TStrings) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcTableStreamWrite", "Function sbcTableStreamWrite( const aName : string; aStream : TStream) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcTableStreamRead", "Function sbcTableStreamRead( const aName : string; aStream : TStream) : TzbResult", RK::DeclaredOnly),
    zbbMethod("sbcTableStreamDelete", "Function sbcTableStreamDelete( const aName : string) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcTableIsLocked", "Function sbcTableIsLocked( aLockType : TzbLockType) : TzbLockPresent", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcTableLockAcquire", "Function sbcTableLockAcquire( aLockType : TzbLockType) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcTableLockRelease", "Function sbcTableLockRelease( aLockType : TzbLockType; aAllLocks : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcDuplicate", "Function sbcDuplicate( aOpenMode : TzbOpenMode; out aNewCursorID : TzbAbstractCursor; aForceWrite : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("sbcChangePassword", "Function sbcChangePassword( const aNewKey : string) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("sbcGetRecordCount", "Function sbcGetRecordCount( aOption : TzbRecordCountOption; out aRecCount : TzbWord32; aEstimate : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("sbcIterate", "Procedure sbcIterate( aData : PPzbByteArray; aKeyIterator : TzbKeyIterator; aRecIterator : TzbRecordIterator; aBackward : Boolean; aCookie : TzbWord32)", RK::DeclaredOnly)),
    zbbMethod("sbcRegisterInResultSetCache", "Function sbcRegisterInResultSetCache( const aSourceCursors : array of TzbServerBaseCursor; const aOnEvict : TzbCacheHandleNotify) : TzbBaseResultSetCacheHandle", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::sbcRegisterInResultSetCache))),
    zbbDropped(zbbMethod("Create", "Constructor Create( aDatabase : TzbServerDatabase; aTimeout : TzbWord32; aOpenMode : TzbOpenMode)", RK::Constructor, ZBB_NOCREATE(TzbServerBaseCursor))),
    zbbDropped(zbbProp("OpenMode", "TzbOpenMode", A::ReadOnly, nullptr, nullptr)),
    zbbProp("OnRequestClose", "TNotifyEvent", A::ReadWrite, &RequestCloseRead, &RequestCloseWrite),
    zbbDropped(zbbProp("DefaultValueHandler", "TzbDefaultValueHandler", A::ReadOnly, nullptr, nullptr)),
    zbbDropped(zbbProp("ValidationsHandler", "TzbValidationsHandler", A::ReadOnly, nullptr, nullptr)),
    zbbProp("RootName", "string", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerBaseCursor::RootName)), nullptr),
    zbbDropped(zbbProp("Position", "TzbIndexPathPosition", A::ReadOnly, nullptr, nullptr)),
    zbbProp("IsResultSet", "Boolean", A::ReadOnly, ZBB_E(zbScriptFieldRead(&TzbAbstractCursor::IsResultSet)), nullptr),
    zbbDropped(zbbProp("_Trans", "PzbServerTransaction", A::ReadOnly, nullptr, nullptr)),
    zbbClass("TzbServerTableCursor", "TzbServerBaseCursor", ZBB_C(TzbServerTableCursor)),
    zbbDropped(zbbMethod("stcCreateBulkBuilder", "Function stcCreateBulkBuilder( out aBulkBuilder : TzbBaseBulkBuilder) : TzbResult", RK::Method)),
    zbbDropped(zbbMethod("stcAddIndex", "Function stcAddIndex( aIndexDesc : TzbIndexDescriptor; aIsNewDefault : Boolean) : TzbResult", RK::Method)),
    zbbMethod("stcDropIndex", "Function stcDropIndex( const aIndexName : string; aIndexID : Integer) : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerTableCursor::stcDropIndex))),
    zbbDropped(zbbMethod("stcSortRecords", "Function stcSortRecords( aIndexDesc : TzbIndexDescriptor) : TzbResult", RK::Method)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aDatabase : TzbServerDatabase; aTable : TzbServerBaseTable; aTimeout : TzbWord32; aOpenMode : TzbOpenMode; aShareMode : TzbShareMode; aBlobCache : Boolean)", RK::Constructor, ZBB_NOCREATE(TzbServerTableCursor))),
    zbbDropped(zbbMethod("CreateResultSet", "Constructor CreateResultSet( aDatabase : TzbServerDatabase; aDictionary : TzbDataDictionary; aTimeout : TzbWord32)", RK::Constructor, ZBB_NOCREATE(TzbServerTableCursor))),
    zbbDropped(zbbProp("RangeStart", "TzbRangeInfo", A::ReadOnly, &RangeStartEntry, nullptr)),
    zbbProp("Table", "TzbServerBaseTable", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerTableCursor::Table)), nullptr),
    zbbDropped(zbbProp("IndexPath", "TzbBaseIndexPath", A::ReadOnly, nullptr, nullptr)),
    zbbClass("TzbServerStatement", "TzbAbstractStatement", ZBB_C(TzbServerStatement)),
    zbbMethod("Create", "Constructor Create( aDatabase : TzbServerDatabase; aTimeout : TzbWord32)", RK::Constructor, ZBB_NOCREATE(TzbServerStatement)),
    zbbClass("TzbBaseAliasHandler", "TzbComponent", ZBB_C(TzbBaseAliasHandler)),
    zbbMethod("Clear", "Procedure Clear", RK::DeclaredOnly),
    zbbMethod("Add", "Function Add( const aAlias : string; const aPath : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("Delete", "Function Delete( const aAlias : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("Modify", "Function Modify( const aAlias : string; const aNewName : string; const aNewPath : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("GetList", "Function GetList( aList : TObjectList) : TzbResult", RK::DeclaredOnly),
    zbbMethod("GetPath", "Function GetPath( const aAlias : string; var aPath : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("IsAlias", "Function IsAlias( const aAlias : string) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbBaseAliasHandler::IsAlias))),
    zbbClass("TzbSimpleAliasHandler", "TzbBaseAliasHandler", ZBB_C(TzbSimpleAliasHandler)),
    zbbType("TzbServerEngineOption", "( seoReadOnly, seoForceFailSafe, seoCloseInactiveFolders, seoCloseInactiveTables, seoInMemOnly, seoIsSecure, seoVerifyTableNames, seoCloseAllWhenInactive )"),
    zbbType("TzbServerEngineOptions", "set of TzbServerEngineOption"),
    zbbClass("TzbServerEngine", "TzbBaseServerEngine", ZBB_C(TzbServerEngine)),
    zbbMethod("seCloseInactiveFolders", "Function seCloseInactiveFolders : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerEngine::seCloseInactiveFolders))),
    zbbMethod("seCloseInactiveTables", "Function seCloseInactiveTables : TzbResult", RK::Method, ZBB_E(zbScriptMethod(&TzbServerEngine::seCloseInactiveTables))),
    zbbDropped(zbbProp("BufferManager", "TzbBufferManager", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerEngine::BufferManager)), nullptr)),
    zbbProp("FolderCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerEngine::FolderCount)), nullptr),
    zbbProp("TableCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerEngine::TableCount)), nullptr),
    zbbProp("MaxRAM", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbServerEngine::MaxRAM)), ZBB_E(zbScriptMethod(&TzbServerEngine::SetMaxRAM))),
    zbbProp("TempStorePath", "string", A::ReadWrite, ZBB_E(zbScriptHelper([](TzbServerEngine* aSelf) { return aSelf->TempStorePath(); })), ZBB_E(zbScriptMethod(&TzbServerEngine::SetTempStorePath))),
    zbbProp("TempStoreSize", "Integer", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbServerEngine::TempStoreSize)), ZBB_E(zbScriptMethod(&TzbServerEngine::SetTempStoreSize))),
    zbbProp("AliasHandler", "TzbBaseAliasHandler", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbServerEngine::AliasHandler)), nullptr),
    zbbDropped(zbbProp("SqlEngine", "TzbBaseSqlEngine", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbServerEngine::SqlEngine)), ZBB_E(zbScriptMethod(&TzbServerEngine::SetSqlEngine)))),
    zbbProp("ServerName", "string", A::ReadWrite, ZBB_E(zbScriptHelper([](TzbServerEngine* aSelf) { return aSelf->TzbServerEngine::ServerName(); })), ZBB_E(zbScriptMethod(&TzbServerEngine::SetServerName))),
    zbbProp("Options", "TzbServerEngineOptions", A::ReadWrite, &OptionsRead, &OptionsWrite),
    zbbProp("TableExtension", "string", A::ReadWrite, ZBB_E(zbScriptHelper([](TzbServerEngine* aSelf) { return aSelf->TableExtension(); })), ZBB_E(zbScriptMethod(&TzbServerEngine::SetTableExtension))),
    zbbClass("TzbServerTaskThread", "TzbInitThread", ZBB_C(TzbServerTaskThread)),
    zbbMethod("Create", "Constructor Create( aTaskInfo : TzbServerTaskInfo)", RK::Constructor, ZBB_NOCREATE(TzbServerTaskThread)),
    zbbForward("TzbServerRestructureContainer", ZBB_C(TzbServerRestructureContainer)),
    zbbClass("TzbServerRestructureTaskInfo", "TzbServerTaskInfo", ZBB_C(TzbServerRestructureTaskInfo)),
    zbbMethod("Create", "Constructor Create( aContainer : TzbServerRestructureContainer)", RK::Constructor, ZBB_NOCREATE(TzbServerRestructureTaskInfo)),
    zbbClass("TzbServerRestructureNode", "TzbObject", ZBB_C(TzbServerRestructureNode)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aOwner : TzbServerRestructureContainer; aSourceCursor : TzbServerTableCursor; aTargetCursor : TzbServerTableCursor; aMapperDesc : TzbBaseRecordMapperDescriptor)", RK::Constructor, ZBB_NOCREATE(TzbServerRestructureNode))),
    zbbMethod("MakeSnapshot", "Function MakeSnapshot( aRecordsRead : TzbWord32; aRecordsWritten : TzbWord32; aErrorCode : TzbResult) : Boolean", RK::Method, ZBB_PENDING(TzbServerRestructureNode, MakeSnapshot)),
    zbbMethod("Execute", "Procedure Execute", RK::Method, ZBB_E(zbScriptHelper([](TzbServerRestructureNode* aSelf) { aSelf->Execute(); }))),
    zbbClass("TzbServerRestructureContainer", "TzbObject", ZBB_C(TzbServerRestructureContainer)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aSourceCursor : TzbServerTableCursor; aTargetCursor : TzbServerTableCursor; aMapperDesc : TzbBaseTableMapperDescriptor)", RK::Constructor, ZBB_NOCREATE(TzbServerRestructureContainer))),
    zbbMethod("Execute", "Procedure Execute", RK::Method, ZBB_E(zbScriptHelper([](TzbServerRestructureContainer* aSelf) { aSelf->Execute(); }))),
    zbbMethod("MakeSnapshot", "Function MakeSnapshot( aRecordsRead : TzbWord32; aRecordsWritten : TzbWord32; aErrorCode : TzbResult) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbServerRestructureContainer::MakeSnapshot))),
    zbbMethod("GetSession", "Function GetSession : TzbServerSession", RK::Method, ZBB_E(zbScriptHelper([](TzbServerRestructureContainer* aSelf) { return dynamic_cast<TzbServerSession*>(aSelf->GetSession()); }))),
    zbbMethod("GetRecordCount", "Function GetRecordCount : TzbWord32", RK::Method, ZBB_E(zbScriptMethod(&TzbServerRestructureContainer::GetRecordCount))),
    zbbClass("TzbBaseServerRebuildIndexTaskInfo", "TzbServerTaskInfo", ZBB_C(TzbBaseServerRebuildIndexTaskInfo)),
    zbbMethod("Create", "Constructor Create( aCursor : TzbServerTableCursor; aIndexID : Integer)", RK::Constructor, ZBB_NOCREATE(TzbBaseServerRebuildIndexTaskInfo)),
    zbbClass("TzbServerRebuildIndexTaskInfo", "TzbBaseServerRebuildIndexTaskInfo", ZBB_C(TzbServerRebuildIndexTaskInfo)),
    zbbClass("TzbServerGetRecCountTaskInfo", "TzbServerTaskInfo", ZBB_C(TzbServerGetRecCountTaskInfo)),
    zbbDropped(zbbMethod("Create", "Constructor Create( aOption : TzbRecordCountOption; aRecordCount : TzbWord32; aCursor : TzbServerBaseCursor)", RK::Constructor, ZBB_NOCREATE(TzbServerGetRecCountTaskInfo))),
    zbbForward("TzbServerRecoverContainer", ZBB_C(TzbServerRecoverContainer)),
    zbbClass("TzbServerRecoverTaskInfo", "TzbServerTaskInfo", ZBB_C(TzbServerRecoverTaskInfo)),
    zbbMethod("Create", "Constructor Create( aContainer : TzbServerRecoverContainer)", RK::Constructor, ZBB_NOCREATE(TzbServerRecoverTaskInfo)),
    zbbClass("TzbServerRecoverNode", "TzbObject", ZBB_C(TzbServerRecoverNode)),
    zbbMethod("Create", "Constructor Create( aOwner : TzbServerRecoverContainer; aSourceCursor : TzbServerTableCursor; aTargetCursor : TzbServerTableCursor; aFailedCursor : TzbServerTableCursor)", RK::Constructor, ZBB_NOCREATE(TzbServerRecoverNode)),
    zbbDropped(zbbMethod("IterateBlock", "Function IterateBlock( aCookie : Pointer; aBlockNr : TzbBlockNumber; aBlock : PzbBlock) : TzbBlockIteratorResult", RK::Method)),
    zbbClass("TzbServerRecoverContainer", "TzbObject", ZBB_C(TzbServerRecoverContainer)),
    zbbMethod("Create", "Constructor Create( aSourceCursor : TzbServerTableCursor; aTargetCursor : TzbServerTableCursor; aFailedCursor : TzbServerTableCursor)", RK::Constructor, ZBB_NOCREATE(TzbServerRecoverContainer)),
    zbbMethod("Execute", "Procedure Execute", RK::Method, ZBB_E(zbScriptHelper([](TzbServerRecoverContainer* aSelf) { aSelf->Execute(); }))),
    zbbMethod("MakeSnapshot", "Function MakeSnapshot( aBlocksRead : TzbWord32; aBlocksWritten : TzbWord32; aErrorCode : TzbResult) : Boolean", RK::Method, ZBB_E(zbScriptMethod(&TzbServerRecoverContainer::MakeSnapshot))),
    zbbMethod("GetSession", "Function GetSession : TzbServerSession", RK::Method, ZBB_E(zbScriptHelper([](TzbServerRecoverContainer* aSelf) { TzbServerDatabase* db = aSelf->SourceDatabase(); return db ? dynamic_cast<TzbServerSession*>(db->Session()) : nullptr; }))),
    zbbMethod("GetTotalBlockCount", "Function GetTotalBlockCount : TzbWord32", RK::Method, ZBB_E(zbScriptMethod(&TzbServerRecoverContainer::GetTotalBlockCount))),
};

#undef ZBB_E
#undef ZBB_C
#undef ZBB_X
#undef ZBB_NOCREATE
#undef ZBB_PENDING

}  // namespace

const TzbBindingUnit kzbuPSI_zbsrServerEngineUnit{"zbuPSI_zbsrServerEngine", kServerEngineBindingRows};

TzbBindingCatalogue zbServerScriptEngineUnits() noexcept {
  static const std::vector<const TzbBindingUnit*> kUnits = [] {
    TzbBindingCatalogue base = zbScriptEngineUnits();
    std::vector<const TzbBindingUnit*> all(base.begin(), base.end());
    all.push_back(&kzbuPSI_zbsdServerEngineUnit);
    all.push_back(&kzbuPSI_zbsrServerEngineUnit);
    all.push_back(&kzbStdDataSetsUnit);
    all.push_back(&kzbuPSI_zbdbUnit);
    all.push_back(&kzbuPSI_zbdbBackupControllerUnit);
    return all;
  }();
  return kUnits;
}

int64_t zbsrScriptCurrentLSN(TzbServerBaseTable* aTable, TzbBaseTransaction* aTransaction) {
  return Ref(aTable).sbtCurrentLSN(aTransaction);
}

TzbRangeInfo zbsrScriptRangeStart(TzbServerTableCursor* aCursor) { return Ref(aCursor).RangeStart(); }

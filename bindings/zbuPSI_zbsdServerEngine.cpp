#include "bindings/zbuPSI_zbsdServerEngine.h"

#include <exception>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdServerEngine.h"
#include "foundation/zbllException.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "script/zbscrBridge.h"
#include "script/zbscrStdClasses.h"

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;

template <class T>
T& ServerEngineRef(T* aObject) {
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// The constructor of a class the engine alone makes (its own constructor is
// not open, or the class is abstract): the script gets an error, nothing is made.
TzbScriptEntry Unmakeable(const char* aWhat) {
  TzbScriptEntry e;
  e.Fn = [aWhat](TzbScriptCall&) { zbScriptRaise(TzbScriptRunMsg::NoBinding, aWhat); };
  return e;
}
#define ZBB_NOCREATE(T) +[]() -> TzbScriptEntry { return Unmakeable(#T ".Create"); }

// Free of a server object: the engine's own freeing, safe on one already
// being destroyed.
TzbScriptEntry FreeServerObject() {
  TzbScriptEntry e = zbScriptHelper([](TzbAbstractServerObject* aSelf) { TzbAbstractServerObject::FreeObject(aSelf); });
  e.Frees = true;
  return e;
}

// A script's exception as the native one the engine converts: its code
// and text.
uint32_t ConvertException(TzbAbstractServerObject* aSelf, TzbScriptExceptionObject* aException) {
  std::exception_ptr p;
  if (aException) p = std::make_exception_ptr(EzbBaseException(aException->ErrorCode, aException->Message));
  return aSelf->asoConvertException(p);
}

TzbActionArg ActionArg(const Variant& aValue) {
  switch (aValue.VarType()) {
    case varBoolean:
      return TzbActionArg::Bool(aValue.AsBoolean());
    case varOleStr:
    case varString:
    case varUString:
      return TzbActionArg::Str(aValue.AsString());
    case varEmpty:
    case varNull:
      return TzbActionArg::Ptr(nullptr);
    default:
      return TzbActionArg::Int(aValue.AsInt64());
  }
}

// The engine takes the arguments as a list literal, so the open array is
// passed by its length.
uint32_t NotifyExtenders(TzbExtendableServerObject* aSelf, TzbEngineAction aAction, bool aBefore,
                         const std::vector<Variant>& aArgs) {
  std::vector<TzbActionArg> a;
  for (const Variant& v : aArgs) a.push_back(ActionArg(v));
  switch (a.size()) {
    case 0: return aSelf->NotifyExtenders(aAction, aBefore, {});
    case 1: return aSelf->NotifyExtenders(aAction, aBefore, {a[0]});
    case 2: return aSelf->NotifyExtenders(aAction, aBefore, {a[0], a[1]});
    case 3: return aSelf->NotifyExtenders(aAction, aBefore, {a[0], a[1], a[2]});
    case 4: return aSelf->NotifyExtenders(aAction, aBefore, {a[0], a[1], a[2], a[3]});
    default: zbScriptRaise(TzbScriptRunMsg::OutOfRange, std::to_string(a.size()), "array of const");
  }
}

// Interfaced objects come from the engine's allocator, never from a script:
// their run-time class stands on TObject, and each member checks its class.
#define ZBB_CI(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<TObject>(#T); }

constexpr TzbBindingRow kServerEngineRows[] = {
    zbbConstStr("zbatAliasName", "Name"),
    zbbConstStr("zbatAliasPath", "Path"),
    zbbConst("zbcl_FailedTimeout", "LongInt", 60000),

    zbbClass("TzbAliasDescriptor", "TzbObject", ZBB_C(TzbAliasDescriptor)),
    zbbProp("adAlias", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbAliasDescriptor::adAlias)),
            ZBB_E(zbScriptFieldWrite(&TzbAliasDescriptor::adAlias))),
    zbbProp("adPath", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbAliasDescriptor::adPath)),
            ZBB_E(zbScriptFieldWrite(&TzbAliasDescriptor::adPath))),
    zbbClass("TzbTableDescriptor", "TzbObject", ZBB_C(TzbTableDescriptor)),
    zbbProp("tdTableName", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbTableDescriptor::tdTableName)),
            ZBB_E(zbScriptFieldWrite(&TzbTableDescriptor::tdTableName))),
    zbbProp("tdExt", "string", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbTableDescriptor::tdExt)),
            ZBB_E(zbScriptFieldWrite(&TzbTableDescriptor::tdExt))),
    zbbProp("tdSize", "TzbInt64", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbTableDescriptor::tdSize)),
            ZBB_E(zbScriptFieldWrite(&TzbTableDescriptor::tdSize))),
    zbbProp("tdTimeStamp", "TzbWord32", A::ReadWrite, ZBB_E(zbScriptFieldRead(&TzbTableDescriptor::tdTimeStamp)),
            ZBB_E(zbScriptFieldWrite(&TzbTableDescriptor::tdTimeStamp))),

    zbbForward("TzbBaseServerEngine", ZBB_C(TzbBaseServerEngine)),
    zbbForward("TzbBaseEngineMonitor", ZBB_C(TzbBaseEngineMonitor)),
    zbbForward("TzbBaseEngineExtender", ZBB_C(TzbBaseEngineExtender)),
    zbbForward("TzbAbstractSession", ZBB_C(TzbAbstractSession)),
    zbbForward("TzbAbstractDatabase", ZBB_C(TzbAbstractDatabase)),
    zbbForward("TzbAbstractTransContext", ZBB_C(TzbAbstractTransContext)),
    zbbForward("TzbAbstractCursor", ZBB_C(TzbAbstractCursor)),
    zbbForward("TzbAbstractStatement", ZBB_C(TzbAbstractStatement)),

    zbbClass("TzbAbstractServerObject", "TzbPersistent", ZBB_C(TzbAbstractServerObject)),
    zbbMethod("asoConvertException", "Function asoConvertException( aException : Exception) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptHelper(&ConvertException))),
    zbbMethod("Create", "Constructor Create( aSession : TzbAbstractSession)", RK::Constructor,
              ZBB_NOCREATE(TzbAbstractServerObject)),
    zbbMethod("Free", "Procedure Free", RK::Method, &FreeServerObject),
    zbbMethod("PrepareDestroy", "Procedure PrepareDestroy", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbAbstractServerObject::PrepareDestroy))),
    zbbDropped(zbbProp("RemoteThreadPriority", "TzbThreadPriority", A::ReadWrite,
                       ZBB_E(zbScriptMethod(&TzbAbstractServerObject::GetRemoteThreadPriority)),
                       ZBB_E(zbScriptMethod(&TzbAbstractServerObject::SetRemoteThreadPriority)))),
    zbbProp("Session", "TzbAbstractSession", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractServerObject::Session)),
            nullptr),

    zbbType("TzbEngineAction",
            "( eaCreate, eaDestroy, eaChildCreate, eaChildDestroy, eaAliasAdd, eaAliasDelete, eaAliasModify, "
            "eaAliasGetList, eaAliasGetPath, eaCloseInactiveFolders, eaCloseInactiveTables, eaBuildPasswords, "
            "eaGetRegisteredClassList, eaTransactionStart, eaTransactionCommit, eaTransactionRollback, eaTableBuild, "
            "eaTablePack, eaTableBackup, eaTableRebuildIndex, eaTableRestructure, eaTableAddIndex, eaTableDropIndex, "
            "eaTableRename, eaTableRecover, eaTableVerifyChecksum, eaTableDelete, eaTableEmpty, eaTableExists, "
            "eaTableGetDictionary, eaTableGetList, eaGetChangedTables, eaOpenFile, eaOpenFiles, eaRecordGet, "
            "eaRecordInsert, eaRecordModify, eaRecordDelete, eaStatementPrepare, eaStatementExec, "
            "eaStatementSetParams, eaStatementGetParams, eaOptionSet )"),
    zbbType("TzbEngineActions", "set of TzbEngineAction"),

    zbbClass("TzbExtendableServerObject", "TzbAbstractServerObject", ZBB_C(TzbExtendableServerObject)),
    zbbMethod("esoOptionClear", "Function esoOptionClear( const aName : string) : TzbResult", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbExtendableServerObject::esoOptionClear))),
    zbbMethod("esoOptionSet", "Function esoOptionSet( const aName : string; const aValue : string) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbExtendableServerObject::esoOptionSet))),
    zbbMethod("esoOptionChanged", "Procedure esoOptionChanged( const aName : string; const aValue : string)",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbExtendableServerObject::esoOptionChanged))),
    zbbMethod("esoOptionGetEffective",
              "Function esoOptionGetEffective( const aName : string; out aValue : string) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbExtendableServerObject::esoOptionGetEffective))),
    zbbMethod("Create", "Constructor Create( aParent : TzbExtendableServerObject)", RK::Constructor,
              ZBB_NOCREATE(TzbExtendableServerObject)),
    zbbMethod("BeginIgnoreSecurity", "Procedure BeginIgnoreSecurity", RK::Method,
              ZBB_E(zbScriptMethod(&TzbExtendableServerObject::BeginIgnoreSecurity))),
    zbbMethod("EndIgnoreSecurity", "Procedure EndIgnoreSecurity", RK::Method,
              ZBB_E(zbScriptMethod(&TzbExtendableServerObject::EndIgnoreSecurity))),
    zbbMethod("OptionClear", "Function OptionClear( const aName : string) : TzbResult", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbExtendableServerObject::OptionClear))),
    zbbMethod("OptionSet", "Function OptionSet( const aName : string; const aValue : string) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbExtendableServerObject::OptionSet))),
    zbbMethod("OptionGet", "Function OptionGet( const aName : string; out aValue : string) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbExtendableServerObject::OptionGet))),
    zbbMethod("OptionGetEffective",
              "Function OptionGetEffective( const aName : string; out aValue : string) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbExtendableServerObject::OptionGetEffective))),
    zbbMethod("OptionList", "Function OptionList( aList : TStrings) : TzbResult", RK::VirtualMethod,
              ZBB_E(zbScriptHelper(
                  [](TzbExtendableServerObject* aSelf, TStringList* aList) { return aSelf->OptionList(ServerEngineRef(aList)); }))),
    zbbMethod("OptionListEffective", "Function OptionListEffective( aList : TStrings) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptHelper([](TzbExtendableServerObject* aSelf, TStringList* aList) {
                return aSelf->OptionListEffective(ServerEngineRef(aList));
              }))),
    zbbMethod("NotifyExtenders",
              "Function NotifyExtenders( aAction : TzbEngineAction; aBefore : Boolean; const aArgs : array of "
              "const) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptHelper(&NotifyExtenders))),
    zbbDropped(zbbMethod("GetExtenderOfType",
                         "Function GetExtenderOfType( aExtenderClass : TzbBaseEngineExtenderClass) : "
                         "TzbBaseEngineExtender",
                         RK::Method)),
    zbbProp("IgnoreSecurity", "Boolean", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbExtendableServerObject::IgnoreSecurity)), nullptr),

    zbbClass("TzbLockedOptionsExtendableServerObject", "TzbExtendableServerObject",
             ZBB_C(TzbLockedOptionsExtendableServerObject)),

    zbbClass("TzbAbstractTaskInfo", "TzbExtendableServerObject", ZBB_C(TzbAbstractTaskInfo)),
    zbbMethod("Create", "Constructor Create( aSession : TzbAbstractSession)", RK::Constructor,
              ZBB_NOCREATE(TzbAbstractTaskInfo)),
    zbbDropped(zbbMethod("GetStatus",
                         "Function GetStatus( out aCompleted : Boolean; out aStatus : TzbTaskStatus) : TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("Cancel", "Function Cancel : TzbResult", RK::DeclaredOnly),

    zbbClass("TzbSimpleLock", "TzbObject", ZBB_CI(TzbSimpleLock)),
    zbbMethod("Create", "Constructor Create( aFailedCleanup : TNotifyEvent)", RK::Constructor,
              ZBB_NOCREATE(TzbSimpleLock)),
    zbbMethod("Lock", "Procedure Lock", RK::Method, ZBB_E(zbScriptMethod(&TzbSimpleLock::Lock))),
    zbbMethod("Unlock", "Procedure Unlock( var aResult : TzbResult)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleLock::Unlock))),
    zbbMethod("Failed", "Procedure Failed( aPermanent, aWait : Boolean)", RK::Method,
              ZBB_E(zbScriptMethod(&TzbSimpleLock::Failed))),
    zbbProp("slUserName", "string", A::ReadWrite, nullptr, nullptr),
    zbbProp("slConnectedFrom", "string", A::ReadWrite, nullptr, nullptr),
    zbbProp("slSessionID", "integer", A::ReadWrite, nullptr, nullptr),
    zbbProp("slClientInfo", "string", A::ReadWrite, nullptr, nullptr),

    zbbClass("TzbAbstractTimeoutObject", "TzbExtendableServerObject", ZBB_C(TzbAbstractTimeoutObject)),
    zbbMethod("Create", "Constructor Create( aParent : TzbExtendableServerObject; aTimeout : TzbWord32)",
              RK::Constructor, ZBB_NOCREATE(TzbAbstractTimeoutObject)),
    zbbProp("Timeout", "TzbWord32", A::ReadWrite, ZBB_E(zbScriptMethod(&TzbAbstractTimeoutObject::Timeout)),
            ZBB_E(zbScriptMethod(&TzbAbstractTimeoutObject::SetTimeout))),

    zbbClass("TzbAbstractSession", "TzbAbstractTimeoutObject", ZBB_C(TzbAbstractSession)),
    zbbMethod("Create",
              "Constructor Create( aServerEngine : TzbBaseServerEngine; aTimeout : TzbWord32; const aUserName : "
              "string; const aPassword : string; const aConnectedFrom : string)",
              RK::Constructor, ZBB_NOCREATE(TzbAbstractSession)),
    zbbMethod("Failed", "Procedure Failed( aPermanent : Boolean)", RK::Method,
              ZBB_E(zbScriptHelper(
                  [](TzbAbstractSession* aSelf, bool aPermanent) { TzbAbstractSession::Failed(aSelf, aPermanent); }))),
    zbbMethod("AliasAdd", "Function AliasAdd( const aAlias : string; const aPath : string; aEnforce: Boolean) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("AliasDelete", "Function AliasDelete( const aAlias : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("AliasModify",
              "Function AliasModify( const aAlias : string; const aNewName : string; const aNewPath : string; "
              "aEnforce: Boolean) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("AliasGetList", "Function AliasGetList( aList : TObjectList) : TzbResult", RK::DeclaredOnly),
    zbbMethod("AliasGetPath", "Function AliasGetPath( const aAlias : string; out aPath : string) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("PasswordAdd", "Function PasswordAdd( const aPassword : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("PasswordRemove", "Function PasswordRemove( const aPassword : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("PasswordRemoveAll", "Function PasswordRemoveAll : TzbResult", RK::DeclaredOnly),
    zbbMethod("CloseInactiveFolders", "Function CloseInactiveFolders : TzbResult", RK::DeclaredOnly),
    zbbMethod("CloseInactiveTables", "Function CloseInactiveTables : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("DatabaseOpen",
                         "Function DatabaseOpen( out aDatabase : TzbAbstractDatabase; const aAliasType : string; "
                         "const aAlias : string; aTransContext : TzbAbstractTransContext; aOpenMode : TzbOpenMode; "
                         "aShareMode : TzbShareMode; aTimeout : TzbWord32) : TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("TransContextCreate",
              "Function TransContextCreate( out aTransContext : TzbAbstractTransContext; aTimeout : TzbWord32) : "
              "TzbResult",
              RK::DeclaredOnly),
    zbbDropped(zbbMethod("GetRegisteredClassList",
                         "Function GetRegisteredClassList( const aClassListType : TzbClassListType; aList : TStrings) "
                         ": TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("GetUserInfo", "Procedure GetUserInfo( aStrings : TStrings)", RK::VirtualMethod,
              ZBB_E(zbScriptHelper(
                  [](TzbAbstractSession* aSelf, TStringList* aStrings) { aSelf->GetUserInfo(ServerEngineRef(aStrings)); }))),
    zbbProp("ServerEngine", "TzbBaseServerEngine", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbAbstractSession::ServerEngine)), nullptr),
    zbbProp("ClientVersion", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractSession::ClientVersion)),
            nullptr),
    zbbProp("ServerVersion", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractSession::ServerVersion)),
            nullptr),
    zbbProp("UserName", "string", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbAbstractSession* aSelf) { return aSelf->UserName(); })), nullptr),
    // Declared so that scripts written for it compile; never bound, so the
    // session's password does not reach a script.
    zbbProp("Password", "string", A::ReadOnly, nullptr, nullptr),
    zbbProp("ConnectedFrom", "string", A::ReadOnly,
            ZBB_E(zbScriptHelper([](TzbAbstractSession* aSelf) { return aSelf->ConnectedFrom(); })), nullptr),
    zbbProp("Authenticated", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractSession::Authenticated)),
            nullptr),
    zbbProp("CleanedUp", "Boolean", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractSession::CleanedUp)), nullptr),

    zbbType("TzbStatementExecDirectPhase", "( sedAlloc, sedPrepare, sedSetParams, sedExec, sedGetParams, sedFree )"),
    zbbType("TzbTableScope", "( tsPersistent, tsTempGlobal, tsTempDatabase, tsTempUnnamed )"),

    zbbClass("TzbBaseTransContext", "TzbAbstractTimeoutObject", ZBB_C(TzbBaseTransContext)),
    zbbMethod("TransactionStart", "Function TransactionStart( aFailSafe : Boolean; aSnapShot : Boolean) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TransactionStartWith",
              "Function TransactionStartWith( aFailSafe : Boolean; aSnapShot : Boolean; const aCursors : array of "
              "TzbAbstractCursor) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TransactionCommit", "Function TransactionCommit : TzbResult", RK::DeclaredOnly),
    zbbMethod("TransactionRollback", "Function TransactionRollback : TzbResult", RK::DeclaredOnly),
    zbbMethod("TransactionCorrupted", "Function TransactionCorrupted : TzbResult", RK::DeclaredOnly),
    zbbMethod("TransactionGetLevel", "Function TransactionGetLevel( out aTransLevel : Integer) : TzbResult",
              RK::DeclaredOnly),

    zbbClass("TzbAbstractDatabase", "TzbBaseTransContext", ZBB_C(TzbAbstractDatabase)),
    zbbMethod("Create",
              "Constructor Create( aSession : TzbAbstractSession; aTransContext : TzbAbstractTransContext; aTimeout "
              ": TzbWord32)",
              RK::Constructor, ZBB_NOCREATE(TzbAbstractDatabase)),
    zbbDropped(zbbMethod("TableBuild",
                         "Function TableBuild( aOverWrite : Boolean; const aTableName : string; const aKey : string; "
                         "aDictionary : TzbDataDictionary; aTableScope : TzbTableScope; aAllowSystem : Boolean) : "
                         "TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("TablePack",
              "Function TablePack( const aTableName : string; const aKey : string; out aTaskInfo : "
              "TzbAbstractTaskInfo) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableBackup",
              "Function TableBackup( const aTableName : string; const aKey : string; aTargetDatabase : "
              "TzbAbstractDataBase; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableRebuildIndex",
              "Function TableRebuildIndex( const aTableName : string; const aKey : string; const aIndexName : "
              "string; aIndexID : Integer; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult",
              RK::DeclaredOnly),
    zbbDropped(zbbMethod("TableRestructure",
                         "Function TableRestructure( const aTableName : string; const aKey : string; aDictionary : "
                         "TzbDataDictionary; aMapperDesc : TzbBaseTableMapperDescriptor; out aTaskInfo : "
                         "TzbAbstractTaskInfo) : TzbResult",
                         RK::DeclaredOnly)),
    zbbDropped(zbbMethod("TableAddIndex",
                         "Function TableAddIndex( const aTableName : string; const aKey : string; aIndexDesc : "
                         "TzbIndexDescriptor; aNewDefault : Boolean) : TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("TableDropIndex",
              "Function TableDropIndex( const aTableName : string; const aKey : string; const aIndexName : string; "
              "aIndexID : Integer) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableRename",
              "Function TableRename( const aOldName : string; const aNewName : string; const aKey : string) : "
              "TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableRecover",
              "Function TableRecover( const aTableName : string; const aKey : string; out aTaskInfo : "
              "TzbAbstractTaskInfo) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableDelete", "Function TableDelete( const aTableName : string; const aKey : string) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableEmpty", "Function TableEmpty( const aTableName : string; const aKey : string) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableChangePassword",
              "Function TableChangePassword( const aTableName : string; const aOldKey : string; const aNewKey : "
              "string) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("TableExists",
              "Function TableExists( const aTableName : string; const aKey : string; out aExists : Boolean; "
              "aAllowSystem : Boolean) : TzbResult",
              RK::DeclaredOnly),
    zbbDropped(zbbMethod("TableGetDictionary",
                         "Function TableGetDictionary( const aTableName : string; const aKey : string; aDictionary : "
                         "TzbDataDictionary) : TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("TableGetList", "Function TableGetList( aList : TStrings) : TzbResult", RK::DeclaredOnly),
    zbbMethod("TableAutoIncGet",
              "Function TableAutoIncGet( const aTableName : string; const aKey : string; out aValue : TzbWord32) : "
              "TzbResult",
              RK::DeclaredOnly),
    zbbMethod("GetChangedTables", "Function GetChangedTables( aTables : TStrings) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("CursorOpen",
                         "Function CursorOpen( out aCursor : TzbAbstractCursor; const aTableName : string; const aKey "
                         ": string; aOpenMode : TzbOpenMode; aShareMode : TzbShareMode; aTimeout : TzbWord32; "
                         "aAllowSystem : Boolean) : TzbResult",
                         RK::DeclaredOnly)),
    zbbMethod("StatementAlloc",
              "Function StatementAlloc( out aStatement : TzbAbstractStatement; aTimeout : TzbWord32) : TzbResult",
              RK::DeclaredOnly),
    zbbMethod("GetFreespace", "Function GetFreespace( out aFreeSpace : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("GetPath", "Function GetPath( out aPath : string) : TzbResult", RK::DeclaredOnly),
    zbbProp("TransContext", "TzbAbstractTransContext", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbAbstractDatabase::TransContext)), nullptr),

    zbbClass("TzbAbstractTransContext", "TzbBaseTransContext", ZBB_C(TzbAbstractTransContext)),
    zbbMethod("Create", "Constructor Create( aSession : TzbAbstractSession; aTimeout : TzbWord32)", RK::Constructor,
              ZBB_NOCREATE(TzbAbstractTransContext)),
    zbbMethod("Failed", "Procedure Failed", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbAbstractTransContext::Failed))),
    zbbProp("SessionPrev", "TzbAbstractTransContext", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbAbstractTransContext::SessionPrev)), nullptr),
    zbbProp("SessionNext", "TzbAbstractTransContext", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbAbstractTransContext::SessionNext)), nullptr),

    zbbClass("TzbAbstractCursor", "TzbAbstractTimeoutObject", ZBB_C(TzbAbstractCursor)),
    zbbMethod("Create", "Constructor Create( aDatabase : TzbAbstractDatabase; aTimeout : TzbWord32)",
              RK::Constructor, ZBB_NOCREATE(TzbAbstractCursor)),
    zbbMethod("RequestNestedTransactions", "Procedure RequestNestedTransactions", RK::VirtualMethod,
              ZBB_E(zbScriptHelper([](TzbAbstractCursor* aSelf) { aSelf->RequestNestedTransactions(); }))),
    zbbMethod("SetToBegin", "Function SetToBegin : TzbResult", RK::DeclaredOnly),
    zbbMethod("SetToCursor", "Function SetToCursor( aCursor : TzbAbstractCursor) : TzbResult", RK::DeclaredOnly),
    zbbMethod("SetToEnd", "Function SetToEnd : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("SetToFilter", "Function SetToFilter( aFilter : TzbBaseFilterDescriptor; aKeyFilter : TzbBaseFilterDescriptor; aForward : TzbBoolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("GetBookmark", "Function GetBookmark( aBookmark : PzbByteArray; aSize : TzbWord32) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("CompareBookmarks", "Function CompareBookmarks( aBookmark1 : PzbByteArray; aBookmark2 : PzbByteArray; aSize : TzbWord32; out aCompResult : TzbValueRelationship) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("SetToBookmark", "Function SetToBookmark( aBookmark : PzbByteArray; aSize : TzbWord32) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("BookmarkAsVariant", "Function BookmarkAsVariant( aBookmark : PzbByteArray; aSize : TzbWord32; out aVariant : Variant) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("RecNoSupported", "Function RecNoSupported : TzbResult", RK::DeclaredOnly),
    zbbMethod("RecNoGet", "Function RecNoGet( out aRecNo : TzbWord32; aFlipOrder : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("RecNoSet", "Function RecNoSet( aRecNo : TzbWord32; aFlipOrder : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("RecordGet", "Function RecordGet( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordGetNext", "Function RecordGetNext( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordGetPrior", "Function RecordGetPrior( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordInsert", "Function RecordInsert( aLockType : TzbLockType; aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordModify", "Function RecordModify( aData : PzbByteArray; aReleaseLock : boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordDelete", "Function RecordDelete( aData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordIsLocked", "Function RecordIsLocked( aLockType : TzbLockType; out aLockPresent : TzbLockPresent) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("RecordLockRelease", "Function RecordLockRelease( aAllLocks : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("AutoIncGet", "Function AutoIncGet( out aValue : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbMethod("AutoIncSet", "Function AutoIncSet( aValue : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("FilterAddExpression", "Function FilterAddExpression( aExpression : pCANExpr; out aFilterID : TzbFilterID) : TzbResult", RK::VirtualMethod)),
    zbbDropped(zbbMethod("FilterAddCallback", "Function FilterAddCallback( aCookie : Pointer; aCallback : TzbFilterCallback; out aFilterID : TzbFilterID) : TzbResult", RK::VirtualMethod)),
    zbbDropped(zbbMethod("FilterAddCustom", "Function FilterAddCustom( aFilter : TzbBaseFilterDescriptor; out aFilterID : TzbFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("FilterSetTimeout", "Function FilterSetTimeout( aTimeout : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("FilterActivate", "Function FilterActivate( aFilterID : TzbFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("FilterDeactivate", "Function FilterDeactivate( aFilterID : TzbFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("FilterRemove", "Function FilterRemove( aFilterID : TzbFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("SwitchToIndex", "Function SwitchToIndex( const aIndexName : string; aIndexID : Integer; aPosnOnRec : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("GetIndexID", "Function GetIndexID( out aIndexID : Integer) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("SetToKey", "Function SetToKey( aSearchAction : TzbSearchKeyAction; aFieldCount : Integer; aPartialLen : Integer; aDirectKey : Boolean; aKeyData : PzbByteArray) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordGetForKey", "Function RecordGetForKey( aFieldCount : Integer; aPartialLen : Integer; aDirectKey : Boolean; aKeyData : PzbByteArray; aData : PzbByteArray; aMatchFirst : Boolean; aFirstCall : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("RangeReset", "Function RangeReset : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("CompareKeys", "Function CompareKeys( aFieldCount : Integer; aPartialLen : Integer; aDirectKey1 : Boolean; aKeyData1 : PzbByteArray; aDirectKey2 : Boolean; aKeyData2 : PzbByteArray; out aResult : TzbValueRelationship) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("KeyFilterAddExpression", "Function KeyFilterAddExpression( aExpression : pCANExpr; out aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::VirtualMethod)),
    zbbDropped(zbbMethod("KeyFilterAddCallback", "Function KeyFilterAddCallback( aCookie : Pointer; aCallback : TzbFilterCallback; out aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::VirtualMethod)),
    zbbDropped(zbbMethod("KeyFilterAddCustom", "Function KeyFilterAddCustom( aKeyFilter : TzbBaseFilterDescriptor; out aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("KeyFilterActivate", "Function KeyFilterActivate( aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("KeyFilterDeactivate", "Function KeyFilterDeactivate( aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("KeyFilterRemove", "Function KeyFilterRemove( aKeyFilterID : TzbKeyFilterID) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordGetBatch", "Function RecordGetBatch( aCutoffSize : Integer; aOptions : TzbRecordGetBatchExOptions; aStream : TzbMemoryStream; aMaxRecords : Integer; aForward : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("RecordInsertBatch", "Function RecordInsertBatch( aStream : TzbCustomMemoryStream) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("CopyRecords", "Function CopyRecords( aDestCursor : TzbAbstractCursor; aBlobCopyMode : TzbBlobCopyMode; aMaxTransSize : Integer) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("CopyRecordsEx", "Function CopyRecordsEx( aDestCursor : TzbAbstractCursor; aBlobCopyMode : TzbBlobCopyMode; aMaxTransSize : Integer; aCheckValFields : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("DeleteRecords", "Function DeleteRecords : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobCreate", "Function BlobCreate( aFieldNo : TzbInt32; out aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobCreateFile", "Function BlobCreateFile( aFieldNo : TzbInt32; const aFileName : string; out aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobDelete", "Function BlobDelete( aFieldNo : TzbInt32; const aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobFree", "Function BlobFree( aFieldNo : TzbInt32; const aBlobNr : TzbInt64) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobRead", "Function BlobRead( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; aOffset : TzbWord32; aLen : TzbWord32; aStream : TStream; aReadOrg : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobTruncate", "Function BlobTruncate( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; aBlobLength : TzbWord32) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobGetLength", "Function BlobGetLength( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; out aLength : TzbWord32; aReadOrg : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("BlobModified", "Function BlobModified( aFieldNo : TzbInt32; const aBlobNr : TzbInt64; out aModified : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("TableStreamGetList", "Function TableStreamGetList( aStreams : TStrings) : TzbResult", RK::DeclaredOnly),
    zbbMethod("TableStreamWrite", "Function TableStreamWrite( const aName : string; aStream : TStream) : TzbResult", RK::DeclaredOnly),
    zbbMethod("TableStreamRead", "Function TableStreamRead( const aName : string; aStream : TStream) : TzbResult", RK::DeclaredOnly),
    zbbMethod("TableStreamDelete", "Function TableStreamDelete( const aName : string) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("TableIsLocked", "Function TableIsLocked( aLockType : TzbLockType; out aLockPresent : TzbLockPresent) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("TableLockAcquire", "Function TableLockAcquire( aLockType : TzbLockType) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("TableLockRelease", "Function TableLockRelease( aLockType : TzbLockType; aAllLocks : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("Duplicate", "Function Duplicate( aOpenMode : TzbOpenMode; out aNewCursor : TzbAbstractCursor) : TzbResult", RK::DeclaredOnly)),
    zbbMethod("ChangePassword", "Function ChangePassword( const aNewKey : string) : TzbResult", RK::DeclaredOnly),
    zbbMethod("GetRecordCount", "Function GetRecordCount( out aRecCount : TzbWord32; aEstimate : Boolean) : TzbResult", RK::DeclaredOnly),
    zbbMethod("GetRecordCountAsync", "Function GetRecordCountAsync( out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::DeclaredOnly),
    zbbDropped(zbbMethod("GetRecordCountEx", "Function GetRecordCountEx( aOption : TzbRecordCountOption; out aRecCount : TzbWord32; aEstimate : Boolean) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbMethod("GetRecordCountExAsync", "Function GetRecordCountExAsync( aOption : TzbRecordCountOption; out aTaskInfo : TzbAbstractTaskInfo) : TzbResult", RK::DeclaredOnly)),
    zbbDropped(zbbProp("_Dictionary", "TzbDataDictionary", A::ReadOnly,
                       nullptr, nullptr)),
    zbbDropped(zbbProp("TableDescriptor", "TzbBaseTableDescriptor", A::ReadOnly,
                       nullptr, nullptr)),
    zbbProp("FullName", "string", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractCursor::acGetFullName)), nullptr),
    zbbProp("Database", "TzbAbstractDatabase", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractCursor::Database)),
            nullptr),
    zbbProp("DatabasePrev", "TzbAbstractCursor", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbAbstractCursor::DatabasePrev)), nullptr),
    zbbProp("DatabaseNext", "TzbAbstractCursor", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbAbstractCursor::DatabaseNext)), nullptr),

    zbbClass("TzbAbstractStatement", "TzbAbstractTimeoutObject", ZBB_C(TzbAbstractStatement)),
    zbbMethod("Create", "Constructor Create( aDatabase : TzbAbstractDatabase; aTimeout : TzbWord32)",
              RK::Constructor, ZBB_NOCREATE(TzbAbstractStatement)),
    zbbDropped(zbbMethod("Prepare",
                         "Function Prepare( aStatementType : TzbStatementType; const aQueryText : WideString; aStream "
                         ": TStream) : TzbResult",
                         RK::DeclaredOnly)),
    zbbDropped(zbbMethod("Exec",
                         "Function Exec( out aCursor : TzbAbstractCursor; aOpenMode : TzbOpenMode; aStream : TStream) "
                         ": TzbResult",
                         RK::DeclaredOnly)),
    zbbDropped(zbbMethod("SetParams",
                         "Function SetParams( const aParams : TzbSqlParamList; aStream : TStream) : TzbResult",
                         RK::DeclaredOnly)),
    zbbDropped(zbbMethod("GetParams",
                         "Function GetParams( const aParams : TzbSqlParamList; aStream : TStream) : TzbResult",
                         RK::DeclaredOnly)),
    zbbProp("Database", "TzbAbstractDatabase", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbAbstractStatement::Database)),
            nullptr),

    zbbClass("TzbBaseServerEngine", "TzbStateComponent", ZBB_C(TzbBaseServerEngine)),
    zbbMethod("SessionOpen",
              "Function SessionOpen( out aSession : TzbAbstractSession; const aUserName : string; const aPassword : "
              "string; const aConnectedFrom : string; aTimeout : TzbWord32) : TzbResult",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbBaseServerEngine::SessionOpen))),
    zbbMethod("SessionOpenEx",
              "Function SessionOpenEx( out aSession : TzbAbstractSession; const aUserName : string; const aPassword "
              ": string; const aConnectedFrom : string; aTimeout : TzbWord32; aClientVersion : Integer) : TzbResult",
              RK::DeclaredOnly),
    zbbProp("SessionCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseServerEngine::SessionCount)),
            nullptr),
    zbbProp("DatabaseCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseServerEngine::DatabaseCount)),
            nullptr),
    zbbProp("TransContextCount", "Integer", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbBaseServerEngine::TransContextCount)), nullptr),
    zbbProp("CursorCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseServerEngine::CursorCount)),
            nullptr),
    zbbProp("StatementCount", "Integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseServerEngine::StatementCount)),
            nullptr),
    zbbDropped(zbbProp("ServerGuid", "TzbGuid", A::ReadOnly, nullptr, nullptr)),

    zbbClass("TzbBaseEngineExtender", "TzbObject", ZBB_C(TzbBaseEngineExtender)),
    zbbMethod("Create",
              "Constructor Create( aMonitor : TzbBaseEngineMonitor; aExtendableObject : TzbExtendableServerObject)",
              RK::Constructor, ZBB_NOCREATE(TzbBaseEngineExtender)),
    zbbMethod("Notify",
              "Function Notify( aAction : TzbEngineAction; aBefore : Boolean; const aArgs : array of const) : "
              "TzbResult",
              RK::DeclaredOnly),
    zbbMethod("PrepareDestroy", "Procedure PrepareDestroy", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbBaseEngineExtender::PrepareDestroy))),
    zbbProp("Monitor", "TzbBaseEngineMonitor", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbBaseEngineExtender::Monitor)),
            nullptr),
    zbbProp("ExtendableObject", "TzbExtendableServerObject", A::ReadOnly,
            ZBB_E(zbScriptMethod(&TzbBaseEngineExtender::ExtendableObject)), nullptr),

    zbbClass("TzbBaseEngineMonitor", "TzbStateComponent", ZBB_C(TzbBaseEngineMonitor)),
    zbbMethod("ExtendableObjectCreated", "Procedure ExtendableObjectCreated( aExtendableObject : TzbExtendableServerObject)",
              RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbBaseEngineMonitor::ExtendableObjectCreated))),
    zbbMethod("ExtendableObjectDestroyed",
              "Procedure ExtendableObjectDestroyed( aExtendableObject : TzbExtendableServerObject)", RK::VirtualMethod,
              ZBB_E(zbScriptMethod(&TzbBaseEngineMonitor::ExtendableObjectDestroyed))),
    zbbProp("ServerEngine", "TzbBaseServerEngine", A::ReadWrite,
            ZBB_E(zbScriptMethod(&TzbBaseEngineMonitor::ServerEngine)),
            ZBB_E(zbScriptMethod(&TzbBaseEngineMonitor::SetServerEngine))),

    zbbClass("TzbAbstractSecurityMonitor", "TzbBaseEngineMonitor", ZBB_C(TzbAbstractSecurityMonitor)),
    zbbMethod("IsAdmin", "Function IsAdmin( const aUserName, aPassword : String) : boolean", RK::DeclaredOnly),
    zbbMethod("HasUsers", "Function HasUsers : Boolean", RK::DeclaredOnly),
    zbbMethod("HasAdmins", "Function HasAdmins : Boolean", RK::DeclaredOnly),

    zbbRoutine("_DoNothingStub", "Procedure _DoNothingStub", ZBB_E(zbScriptRoutine(+[] { _DoNothingStub(); }))),
    zbbRoutine("zbTableNameIsTempGlobal", "Function zbTableNameIsTempGlobal( const aTableName : string) : Boolean",
               ZBB_E(zbScriptRoutine(+[](std::string aName) { return zbTableNameIsTempGlobal(aName); }))),
    zbbRoutine("zbTableNameIsTempDatabase",
               "Function zbTableNameIsTempDatabase( const aTableName : string) : Boolean",
               ZBB_E(zbScriptRoutine(+[](std::string aName) { return zbTableNameIsTempDatabase(aName); }))),
    zbbRoutine("zbTableNameIsTempStatement",
               "Function zbTableNameIsTempStatement( const aTableName : string) : Boolean",
               ZBB_E(zbScriptRoutine(+[](std::string aName) { return zbTableNameIsTempStatement(aName); }))),
    zbbRoutine("zbCheckValidRootTableName",
               "Function zbCheckValidRootTableName( const aTableName : string; aEmptyAsUnknown : Boolean; "
               "aAllowSystem : Boolean) : TzbResult",
               ZBB_E(zbScriptRoutine(+[](std::string aName, bool aEmptyAsUnknown, bool aAllowSystem) {
                 return zbCheckValidRootTableName(aName, aEmptyAsUnknown, aAllowSystem);
               }))),
    zbbRoutine("zbCheckValidRelativeTableName",
               "Function zbCheckValidRelativeTableName( const aTableName : string) : TzbResult",
               ZBB_E(zbScriptRoutine(+[](std::string aName) { return zbCheckValidRelativeTableName(aName); }))),
    zbbRoutine("zbCheckValidTableName",
               "Function zbCheckValidTableName( const aTableName : string; aEmptyAsUnknown : Boolean; aAllowSystem : "
               "Boolean) : TzbResult",
               ZBB_E(zbScriptRoutine(+[](std::string aName, bool aEmptyAsUnknown, bool aAllowSystem) {
                 return zbCheckValidTableName(aName, aEmptyAsUnknown, aAllowSystem);
               }))),
    zbbRoutine("zbCheckValidAliasName",
               "Function zbCheckValidAliasName( const aAliasName : string; aEmptyAsUnknown : Boolean) : TzbResult",
               ZBB_E(zbScriptRoutine(+[](std::string aName, bool aEmptyAsUnknown) {
                 return zbCheckValidAliasName(aName, aEmptyAsUnknown);
               }))),
    zbbRoutine("zbCheckValidStoredProcName",
               "Function zbCheckValidStoredProcName( const aStoredProcName : string; aEmptyAsUnknown : Boolean) : "
               "TzbResult",
               ZBB_E(zbScriptRoutine(+[](std::string aName, bool aEmptyAsUnknown) {
                 return zbCheckValidStoredProcName(aName, aEmptyAsUnknown);
               }))),
};

#undef ZBB_E
#undef ZBB_C
#undef ZBB_NOCREATE
#undef ZBB_CI

}  // namespace

const TzbBindingUnit kzbuPSI_zbsdServerEngineUnit{"zbuPSI_zbsdServerEngine", kServerEngineRows};

#include "bindings/uPSI_zbsrSystemStorage.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsdServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllException.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbUnicode.h"
#include "script/zbscrBridge.h"

namespace {

#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(#T); }

using A = TzbScriptAccess;
using RK = TzbBindingRun;
using TWrapper = TzbsdCursorWrapper;

template <class T>
T& SystemStorageRef(T* aObject) {
  if (!aObject) zbScriptRaise(TzbScriptRunMsg::NilObject);
  return *aObject;
}

// The references of the runs, by executor.
struct TzbScriptWrapperRefs {
  std::mutex Lock;
  std::map<const TzbScriptExec*, std::vector<TzbIntf<TWrapper>>> Held;
};
TzbScriptWrapperRefs& Refs() {
  static TzbScriptWrapperRefs sRefs;
  return sRefs;
}

// The executor of the call in progress on this thread.
thread_local const TzbScriptExec* tCallExec = nullptr;

TWrapper* Hold(TzbIntf<TWrapper> aWrapper) {
  TWrapper* w = aWrapper.Get();
  if (!w) return nullptr;
  TzbScriptWrapperRefs& refs = Refs();
  std::lock_guard<std::mutex> guard(refs.Lock);
  refs.Held[tCallExec].push_back(std::move(aWrapper));
  return w;
}

// An entry that knows its executor while it runs.
TzbScriptEntry InRun(TzbScriptEntry aEntry) {
  aEntry.Fn = [inner = std::move(aEntry.Fn)](TzbScriptCall& aCall) {
    const TzbScriptExec* outer = tCallExec;
    tCallExec = aCall.Exec;
    try {
      inner(aCall);
    } catch (...) {
      tCallExec = outer;
      throw;
    }
    tCallExec = outer;
  };
  return aEntry;
}

TzbScriptEntry NewWrapper() {
  return InRun(zbScriptRoutine([](TzbAbstractCursor* aCursor, std::string aTableName, bool aDoFirst) {
    return Hold(TzbIntf<TWrapper>(zbNew<TWrapper>(&SystemStorageRef(aCursor), aTableName, aDoFirst)));
  }));
}

TzbScriptEntry GetTableEntry() {
  return InRun(zbScriptHelper([](TzbDatabaseWrapper* aSelf, const std::string& aTableName) {
    return Hold(aSelf->GetTable(aTableName));
  }));
}

// A failing interface form raises with the text the wrapper kept.
void CheckCall(TWrapper* aSelf, HRESULT aResult) {
  if (aResult == 0) return;
  std::string text = zbUtf16ToUtf8(aSelf->LastError());
  if (text.empty()) text = "The cursor operation failed";
  throw EzbBaseException(static_cast<int64_t>(static_cast<uint32_t>(aResult)), text);
}

bool EofRead(TWrapper* aSelf) {
  TzbInterOpBool b = 0;
  CheckCall(aSelf, aSelf->Eof(b));
  return b != 0;
}
bool BofRead(TWrapper* aSelf) {
  TzbInterOpBool b = 0;
  CheckCall(aSelf, aSelf->Bof(b));
  return b != 0;
}
int32_t FieldCountRead(TWrapper* aSelf) {
  int32_t count = 0;
  CheckCall(aSelf, aSelf->GetFieldCount(count));
  return count;
}

constexpr TzbBindingRow kSystemStorageRows[] = {
    zbbType("TzbsdCursorWrapperState", "( zbdsBrowse, zbdsInsert, zbdsEdit )"),

    zbbClass("TzbsdCursorWrapper", "TOBJECT", ZBB_C(TzbsdCursorWrapper)),
    zbbMethod("Create", "Constructor Create( aCursor : TzbAbstractCursor; aTableName : string; DoFirst : Boolean)",
              RK::Constructor, &NewWrapper),
    zbbMethod("cwCheck", "Procedure cwCheck( const aErrorCode : TzbResult)", RK::Method,
              ZBB_E(zbScriptHelper([](TWrapper*, uint32_t aErrorCode) { zbCheck(aErrorCode); }))),
    zbbMethod("GetFieldByName", "Function GetFieldByName( const aFieldName : string) : Variant", RK::Method,
              ZBB_E(zbScriptMethod(&TWrapper::_GetFieldByName))),
    zbbMethod("SetFieldByName", "Procedure SetFieldByName( const aFieldName : string; const aValue : Variant)",
              RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_SetFieldByName))),
    zbbMethod("GetBlob", "Function GetBlob( aFieldName : string) : string", RK::Method,
              ZBB_E(zbScriptMethod(&TWrapper::GetBlob))),
    zbbMethod("SetBlobValue", "Procedure SetBlobValue( aFieldName : string; const Value : string)", RK::Method,
              ZBB_E(zbScriptMethod(&TWrapper::SetBlobValue))),
    zbbMethod("First", "Procedure First", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_First))),
    zbbMethod("Last", "Procedure Last", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Last))),
    zbbMethod("Next", "Procedure Next", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Next))),
    zbbMethod("Prior", "Procedure Prior", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Prior))),
    zbbMethod("Edit", "Procedure Edit", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Edit))),
    zbbMethod("Insert", "Procedure Insert", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Insert))),
    zbbMethod("Post", "Procedure Post", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Post))),
    zbbMethod("Cancel", "Procedure Cancel", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Cancel))),
    zbbMethod("Delete", "Procedure Delete", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_Delete))),
    zbbMethod("RecordCount", "Function RecordCount : Cardinal", RK::Method,
              ZBB_E(zbScriptMethod(&TWrapper::_RecordCount))),
    zbbMethod("EmptyTable", "Procedure EmptyTable", RK::Method, ZBB_E(zbScriptMethod(&TWrapper::_EmptyTable))),
    zbbProp("OwnCursor", "Boolean", A::ReadWrite, ZBB_E(zbScriptMethod(&TWrapper::OwnCursor)),
            ZBB_E(zbScriptMethod(&TWrapper::SetOwnCursor))),
    zbbProp("Eof", "Boolean", A::ReadOnly, ZBB_E(zbScriptHelper(&EofRead)), nullptr),
    zbbProp("Bof", "Boolean", A::ReadOnly, ZBB_E(zbScriptHelper(&BofRead)), nullptr),
    zbbProp("Cursor", "TzbAbstractCursor", A::ReadOnly, ZBB_E(zbScriptMethod(&TWrapper::Cursor)), nullptr),
    zbbProp("FieldName", "String integer", A::ReadOnly, ZBB_E(zbScriptMethod(&TWrapper::_GetFieldName)), nullptr),
    zbbProp("FieldCount", "integer", A::ReadOnly, ZBB_E(zbScriptHelper(&FieldCountRead)), nullptr),
    zbbProp("FieldByName", "Variant string", A::ReadWrite, ZBB_E(zbScriptMethod(&TWrapper::_GetFieldByName)),
            ZBB_E(zbScriptMethod(&TWrapper::_SetFieldByName))),

    zbbClass("TzbDatabaseWrapper", "TOBJECT", ZBB_C(TzbDatabaseWrapper)),
    zbbMethod("Create", "Constructor Create( aDatabase : TzbAbstractDatabase)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](TzbAbstractDatabase* aDatabase) { return new TzbDatabaseWrapper(aDatabase); }))),
    zbbMethod("Open", "Procedure Open", RK::VirtualMethod, ZBB_E(zbScriptMethod(&TzbDatabaseWrapper::Open))),
    zbbMethod("EnsureTable", "Procedure EnsureTable( aTableName : string; aDict : TzbDataDictionary)", RK::Method,
              ZBB_E(zbScriptHelper([](TzbDatabaseWrapper* aSelf, const std::string& aTableName,
                                      TzbDataDictionary* aDict) { aSelf->EnsureTable(aTableName, SystemStorageRef(aDict)); }))),
    zbbMethod("GetTable", "Function GetTable( const aTableName : string) : TzbsdCursorWrapper", RK::VirtualMethod,
              &GetTableEntry),
    zbbMethod("TableExists", "Function TableExists( const aTableName : string) : Boolean", RK::Method,
              ZBB_E(zbScriptMethod(&TzbDatabaseWrapper::TableExists))),
    zbbProp("Database", "TzbAbstractDatabase", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbDatabaseWrapper::Database)),
            nullptr),

    zbbClass("TzbSystemDatabase", "TzbDatabaseWrapper", ZBB_C(TzbSystemDatabase)),
    zbbMethod("Close", "Procedure Close", RK::Method, ZBB_E(zbScriptMethod(&TzbSystemDatabase::Close))),
    zbbMethod("Create", "Constructor Create( aPath : string)", RK::Constructor,
              ZBB_E(zbScriptRoutine([](std::string aPath) { return new TzbSystemDatabase(aPath); }))),
    zbbProp("Path", "string", A::ReadOnly, ZBB_E(zbScriptMethod(&TzbSystemDatabase::Path)), nullptr),
};

#undef ZBB_E
#undef ZBB_C

}  // namespace

const TzbBindingUnit kuPSI_zbsrSystemStorageUnit{"uPSI_zbsrSystemStorage", kSystemStorageRows};

void zbReleaseScriptCursorWrappers(const TzbScriptExec* aExec) {
  std::vector<TzbIntf<TWrapper>> released;
  {
    TzbScriptWrapperRefs& refs = Refs();
    std::lock_guard<std::mutex> guard(refs.Lock);
    auto it = refs.Held.find(aExec);
    if (it == refs.Held.end()) return;
    released = std::move(it->second);
    refs.Held.erase(it);
  }
  // Wrappers that leave their cursor go first, while every cursor is still
  // open (a wrapper frees its record buffer through its cursor); then the
  // owners, last made first.
  for (TzbIntf<TWrapper>& w : released)
    if (w && !w->OwnCursor()) w = TzbIntf<TWrapper>();
  while (!released.empty()) released.pop_back();
}

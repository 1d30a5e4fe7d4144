/*
 * Turns calls from hosted applications into calls on the abstract engine, session and database,
 * and turns their outcomes back into result codes and interfaces. Control runs down a chain: the
 * engine wrapper gives a session, the session gives a database, and the database gives cursor
 * wrappers already placed on the first record. Sessions and databases reach the engine object
 * through Live(), which raises once the server has freed it. The catch blocks stop exceptions at
 * the interface and keep their message as the wrapper's last error. An engine code from an open or
 * a query travels in aResult beside S_OK.
 */
#include "engine/zbsdInterOpInterfaceImpl.h"

#include <memory>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

TzbADOProviderProc zbADOProvider = nullptr;

namespace {

// Any nonzero value counts as true, so a host that passes 1 gets the same mode as one that passes
// -1.
TzbOpenMode OpenModeOf(TzbInterOpBool aReadOnly) noexcept { return aReadOnly ? omReadOnly : omReadWrite; }
TzbShareMode ShareModeOf(TzbInterOpBool aExclusive) noexcept { return aExclusive ? smExclusive : smShared; }

// An engine code goes back in aResult, its standard text as the last error.
void ReportCode(TzbBasewrapper& aWrapper, uint32_t aCode, int32_t& aResult) {
  // The bits are kept, so codes above 2147483647 reach the host as negative numbers. The method
  // itself still answers S_OK, so a host has to look at aResult as well.
  aResult = static_cast<int32_t>(aCode);
  aWrapper.SetLastError(zbErrorCodeToText(aCode));
}

// Never returns, which lets both Live() methods dereference their pointer right after the check.
// The message becomes the last error in the caller's catch block.
[[noreturn]] void RaiseGone(const char* aWhat) {
  throw EzbServerException(zbErr::InvalidHandle,
                           std::string("The ") + aWhat + " of this wrapper was closed by the server");
}

// Hands aCursor to a new cursor wrapper, positioned on the first record.
TzbIntf<IInterface> WrapCursor(TzbAbstractCursor* aCursor, const std::string& aTableName) {
  // The wrapper owns the cursor from its constructor on, also when it fails.
  return TzbIntf<IInterface>(zbNew<TzbsdCursorWrapper>(aCursor, aTableName, true));
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerEngineWrapper

HRESULT TzbServerEngineWrapper::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbServerEngine>(this, aIID, aObj)) return S_OK;
  return TzbBasewrapper::QueryInterface(aIID, aObj);
}

// Three outcomes are possible: S_OK with a session and aResult 0, S_OK with no session and the
// engine's code in aResult, or zbInterOpFailed when something raised. In the last case aResult
// stays 0 and only the last error tells why.
HRESULT TzbServerEngineWrapper::GetSession(const std::u16string& aUserName, const std::u16string& aPassword,
                                           int32_t aTimeout, TzbIntf<IzbSession>& aSession, int32_t& aResult) {
  // The out parameters are reset before anything can fail, so an early exit never leaves a stale
  // interface with the caller.
  aSession = nullptr;
  aResult = 0;
  TzbAbstractSession* session = nullptr;
  try {
    // The timeout changes from signed to unsigned without a range check: -1 arrives at the engine
    // as 4294967295.
    const uint32_t code = fServerEngine->SessionOpenEx(session, zbUtf16ToUtf8(aUserName), zbUtf16ToUtf8(aPassword),
                                                       std::string(), static_cast<uint32_t>(aTimeout), 0);
    if (code != 0) {
      TzbAbstractServerObject::FreeObject(session);
      ReportCode(*this, code, aResult);
      return S_OK;
    }
    // The local pointer is emptied as the session is handed over. From then on the wrapper closes
    // it, and the catch block below can't free it a second time.
    aSession = TzbIntf<IzbSession>(zbNew<TzbInterfacedSession>(std::exchange(session, nullptr)));
    return S_OK;
  } catch (...) {
    // Saved before the cleanup, so that the original failure is reported and not one raised while
    // freeing the session.
    SetLastError(std::current_exception());
    // An exception from the cleanup is dropped here, because it would otherwise leave through the
    // interface method.
    try {
      TzbAbstractServerObject::FreeObject(session);
    } catch (...) {
    }
    return zbInterOpFailed;
  }
}

HRESULT TzbServerEngineWrapper::GetADOInterface(TzbIntf<IInterface>& aInterface, int32_t& aResult) {
  aInterface = nullptr;
  aResult = 0;
  const TzbADOProviderProc provider = zbADOProvider;
  // Without a provider this is not an error: the caller gets S_OK, a nil interface and aResult 0.
  // A provider's own HRESULT is passed on unchanged, and aResult stays 0 then too.
  if (!provider) return S_OK;
  try {
    return provider(aInterface);
  } catch (...) {
    SetLastError(std::current_exception());
    return zbInterOpFailed;
  }
}

// ---------------------------------------------------------------------------
// TzbInterfacedSession

TzbInterfacedSession::TzbInterfacedSession(TzbAbstractSession* aSession) noexcept : fSession(aSession) {
  // The engine frees its sessions when it stops; the wrapper must notice.
  fSession->SetDestroyFlag(&fSessionGone);
}

TzbInterfacedSession::~TzbInterfacedSession() {
  // Once the flag is set, fSession points to a freed object and must not be touched.
  if (fSessionGone.load()) return;
  // The session holds the address of a member of this wrapper, so that address is taken back
  // before the wrapper's memory goes.
  fSession->SetDestroyFlag(nullptr);
  fSession->Close();
}

HRESULT TzbInterfacedSession::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSession>(this, aIID, aObj)) return S_OK;
  return TzbBasewrapper::QueryInterface(aIID, aObj);
}

// Call this inside the try block of an interface method, since it raises when the session is gone.
TzbAbstractSession& TzbInterfacedSession::Live() {
  if (fSessionGone.load()) RaiseGone("session");
  return *fSession;
}

// Unlike GetSession, a raised exception also answers S_OK here, with aResult -1. The two alias
// methods below do the same.
HRESULT TzbInterfacedSession::DatabaseByName(const std::u16string& aAliasName, TzbInterOpBool aReadOnly,
                                             TzbInterOpBool aExclusive, int32_t aTimeout,
                                             TzbIntf<IzbDatabase>& aDatabase, int32_t& aResult) {
  aDatabase = nullptr;
  aResult = 0;
  TzbAbstractDatabase* database = nullptr;
  try {
    const uint32_t code = Live().DatabaseOpen(database, "Name", zbUtf16ToUtf8(aAliasName), nullptr,
                                              OpenModeOf(aReadOnly), ShareModeOf(aExclusive),
                                              static_cast<uint32_t>(aTimeout));
    if (code != 0) {
      TzbAbstractServerObject::FreeObject(database);
      ReportCode(*this, code, aResult);
      return S_OK;
    }
    aDatabase = TzbIntf<IzbDatabase>(zbNew<TzbInterfacedDatabase>(std::exchange(database, nullptr), aAliasName));
  } catch (...) {
    SetLastError(std::current_exception());
    try {
      TzbAbstractServerObject::FreeObject(database);
    } catch (...) {
    }
    aResult = -1;
  }
  return S_OK;
}

HRESULT TzbInterfacedSession::AliasCount(int32_t& aCount, int32_t& aResult) {
  aCount = 0;
  aResult = 0;
  try {
    std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
    zbCheck(Live().AliasGetList(aliases));
    aCount = static_cast<int32_t>(aliases.size());
  } catch (...) {
    SetLastError(std::current_exception());
    aResult = -1;
  }
  return S_OK;
}

HRESULT TzbInterfacedSession::AliasName(int32_t aIndex, std::u16string& aName, int32_t& aResult) {
  aName.clear();
  aResult = 0;
  try {
    std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
    // The list is read afresh on each call, so an index is valid only for the aliases present now,
    // not for those an earlier AliasCount saw.
    zbCheck(Live().AliasGetList(aliases));
    // With three aliases, 0 to 2 pass, while 3 and -1 raise and end as aResult -1 with an empty
    // name.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= aliases.size())
      throw EzbServerException(zbErr::InvalidParameter,
                               Format("List index out of bounds (%d)", {static_cast<int64_t>(aIndex)}));
    aName = zbUtf8ToUtf16(aliases[static_cast<size_t>(aIndex)]->adAlias);
  } catch (...) {
    SetLastError(std::current_exception());
    aResult = -1;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// TzbInterfacedDatabase

TzbInterfacedDatabase::TzbInterfacedDatabase(TzbAbstractDatabase* aDatabase,
                                             const std::u16string& aDatabaseName) noexcept
    : fDatabase(aDatabase), fDatabaseName(aDatabaseName) {
  // The database goes with its session, which may be closed first.
  fDatabase->SetDestroyFlag(&fDatabaseGone);
}

// Same order as for the session: check the flag, withdraw its address, then close.
TzbInterfacedDatabase::~TzbInterfacedDatabase() {
  if (fDatabaseGone.load()) return;
  fDatabase->SetDestroyFlag(nullptr);
  fDatabase->Close();
}

HRESULT TzbInterfacedDatabase::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbDatabase>(this, aIID, aObj)) return S_OK;
  return TzbBasewrapper::QueryInterface(aIID, aObj);
}

TzbAbstractDatabase& TzbInterfacedDatabase::Live() {
  if (fDatabaseGone.load()) RaiseGone("database");
  return *fDatabase;
}

// Answers from the stored alias and not through Live(), so it still works after the database is
// gone.
HRESULT TzbInterfacedDatabase::DatabaseName(std::u16string& aName) {
  aName = fDatabaseName;
  return S_OK;
}

HRESULT TzbInterfacedDatabase::TableCount(int32_t& aCount) {
  aCount = 0;
  try {
    TStringList tables;
    // There is no aResult here, so an engine code is raised by zbCheck and reaches the host as
    // zbInterOpFailed plus the last error.
    zbCheck(Live().TableGetList(tables));
    aCount = tables.Count();
    return S_OK;
  } catch (...) {
    SetLastError(std::current_exception());
    return zbInterOpFailed;
  }
}

HRESULT TzbInterfacedDatabase::TableName(int32_t aIndex, std::u16string& aName) {
  aName.clear();
  try {
    TStringList tables;
    zbCheck(Live().TableGetList(tables));
    aName = zbUtf8ToUtf16(tables.Strings(aIndex));
    return S_OK;
  } catch (...) {
    SetLastError(std::current_exception());
    return zbInterOpFailed;
  }
}

HRESULT TzbInterfacedDatabase::GetTable(const std::u16string& aTableName, const std::u16string& aPassword,
                                        TzbInterOpBool aReadOnly, TzbInterOpBool aExclusive, int32_t aTimeout,
                                        TzbIntf<IInterface>& aCursor, int32_t& aResult) {
  aCursor = nullptr;
  aResult = 0;
  try {
    const std::string tableName = zbUtf16ToUtf8(aTableName);
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t code = Live().CursorOpen(cursor, tableName, zbUtf16ToUtf8(aPassword), OpenModeOf(aReadOnly),
                                            ShareModeOf(aExclusive), static_cast<uint32_t>(aTimeout), false);
    if (code != 0) {
      TzbAbstractServerObject::FreeObject(cursor);
      ReportCode(*this, code, aResult);
      return S_OK;
    }
    // The cursor needs no cleanup in the catch block, because its wrapper closes it even when
    // moving to the first record fails. aCursor then stays nil.
    aCursor = WrapCursor(cursor, tableName);
    return S_OK;
  } catch (...) {
    SetLastError(std::current_exception());
    return zbInterOpFailed;
  }
}

HRESULT TzbInterfacedDatabase::ExecuteQuery(const std::u16string& aQueryText, int32_t aTimeout,
                                            TzbIntf<IInterface>& aCursor, int32_t& aResult) {
  aCursor = nullptr;
  aResult = 0;
  try {
    TzbAbstractCursor* cursor = nullptr;
    TzbStatementExecDirectPhase phase = sedAlloc;
    const uint32_t code = Live().StatementExecDirect(static_cast<uint32_t>(aTimeout), stQuery, aQueryText, nullptr,
                                                     nullptr, nullptr, cursor, omReadWrite, nullptr, nullptr, phase);
    if (code != 0) {
      ReportCode(*this, code, aResult);
      return S_OK;
    }
    // A statement may succeed without giving a cursor. The host then sees S_OK, aResult 0 and a
    // nil aCursor, so it must test the interface before use.
    if (cursor) aCursor = WrapCursor(cursor, std::string());
    return S_OK;
  } catch (...) {
    SetLastError(std::current_exception());
    return zbInterOpFailed;
  }
}

// ---------------------------------------------------------------------------
// TzbDummyDebug

HRESULT TzbDummyDebug::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInterOpDebug>(this, aIID, aObj)) return S_OK;
  // Falls back to the plain counted object and not to TzbBasewrapper, since this sink keeps no
  // last error.
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

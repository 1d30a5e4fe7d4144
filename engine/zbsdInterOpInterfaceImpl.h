#pragma once
// The interop interfaces over the abstract engine, session and database. The
// host of hosted applications creates the engine wrapper and the debug sink
// and hands them over; everything else comes from the wrappers' operations.
// A session or database wrapper owns what it wraps and closes it when the
// last reference goes (unless the engine freed it first).

#include <atomic>
#include <cstdint>
#include <string>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsdInterOpInterfaces.h"

// An ADO provider: answers its interface in aInterface. Nothing in the
// server fills zbADOProvider; it is empty when the process starts.
using TzbADOProviderProc = HRESULT (*)(TzbIntf<IInterface>& aInterface);
extern TzbADOProviderProc zbADOProvider;

class TzbServerEngineWrapper : public TzbBasewrapper, public IzbServerEngine {
  ZB_CLASS(TzbServerEngineWrapper, TzbBasewrapper)

 public:
  // Create with zbNew; aServerEngine outlives the wrapper.
  explicit TzbServerEngineWrapper(TzbBaseServerEngine* aServerEngine) noexcept : fServerEngine(aServerEngine) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbBasewrapper::_AddRef(); }
  int32_t _Release() override { return TzbBasewrapper::_Release(); }

  // A session with no client address and client version 0.
  HRESULT GetSession(const std::u16string& aUserName, const std::u16string& aPassword, int32_t aTimeout,
                     TzbIntf<IzbSession>& aSession, int32_t& aResult) override;
  HRESULT GetADOInterface(TzbIntf<IInterface>& aInterface, int32_t& aResult) override;

 private:
  TzbBaseServerEngine* fServerEngine;
};

class TzbInterfacedSession : public TzbBasewrapper, public IzbSession {
  ZB_CLASS(TzbInterfacedSession, TzbBasewrapper)

 public:
  // Create with zbNew; takes aSession over.
  explicit TzbInterfacedSession(TzbAbstractSession* aSession) noexcept;
  ~TzbInterfacedSession() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbBasewrapper::_AddRef(); }
  int32_t _Release() override { return TzbBasewrapper::_Release(); }

  // By alias name, with a transaction context of its own.
  HRESULT DatabaseByName(const std::u16string& aAliasName, TzbInterOpBool aReadOnly, TzbInterOpBool aExclusive,
                         int32_t aTimeout, TzbIntf<IzbDatabase>& aDatabase, int32_t& aResult) override;
  HRESULT AliasCount(int32_t& aCount, int32_t& aResult) override;
  HRESULT AliasName(int32_t aIndex, std::u16string& aName, int32_t& aResult) override;

  // Nil once the engine freed the session.
  TzbAbstractSession* Session() const noexcept { return fSessionGone.load() ? nullptr : fSession; }

 private:
  // The session, or an exception when it is gone.
  TzbAbstractSession& Live();

  TzbAbstractSession* fSession;
  std::atomic<bool> fSessionGone{false};
};

class TzbInterfacedDatabase : public TzbBasewrapper, public IzbDatabase {
  ZB_CLASS(TzbInterfacedDatabase, TzbBasewrapper)

 public:
  // Create with zbNew; takes aDatabase over, named by the alias it was
  // opened by.
  TzbInterfacedDatabase(TzbAbstractDatabase* aDatabase, const std::u16string& aDatabaseName) noexcept;
  ~TzbInterfacedDatabase() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbBasewrapper::_AddRef(); }
  int32_t _Release() override { return TzbBasewrapper::_Release(); }

  HRESULT DatabaseName(std::u16string& aName) override;
  HRESULT TableCount(int32_t& aCount) override;
  HRESULT TableName(int32_t aIndex, std::u16string& aName) override;
  HRESULT GetTable(const std::u16string& aTableName, const std::u16string& aPassword, TzbInterOpBool aReadOnly,
                   TzbInterOpBool aExclusive, int32_t aTimeout, TzbIntf<IInterface>& aCursor,
                   int32_t& aResult) override;
  HRESULT ExecuteQuery(const std::u16string& aQueryText, int32_t aTimeout, TzbIntf<IInterface>& aCursor,
                       int32_t& aResult) override;
  // The database is open while the wrapper lives.
  HRESULT Open() override { return S_OK; }
  HRESULT Close() override { return S_OK; }

  // Nil once the database went with its session.
  TzbAbstractDatabase* Database() const noexcept { return fDatabaseGone.load() ? nullptr : fDatabase; }

 private:
  TzbAbstractDatabase& Live();

  TzbAbstractDatabase* fDatabase;
  std::atomic<bool> fDatabaseGone{false};
  std::u16string fDatabaseName;
};

// The debug sink handed to hosted applications: it ignores what it is told.
class TzbDummyDebug : public TzbInterfacedObject, public IzbInterOpDebug {
  ZB_CLASS(TzbDummyDebug, TzbInterfacedObject)

 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  HRESULT AddDebug(const std::u16string&) override { return S_OK; }
};

#pragma once
// A fake engine behind the abstract server objects for the command handler's
// tests. Every object records the calls the handler makes on it into the
// engine's call list ("Cursor.RecordGet(1)"), so a test can show that a
// request called nothing (a failed lookup, a short record) or exactly what
// it should. Operations the fakes do not override answer as the abstract
// classes do (12289 "... is not supported by ...").
//
// Ownership: the engine owns its sessions (freed with it); a session owns its
// databases, transaction contexts and tasks, a database its cursors and
// statements, as in the real engine. Build objects with the New... helpers.
//
// The request tests add overrides only inside the marked blocks at the end
// of each class.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllTypes.h"
#include "platform/zbStringList.h"

namespace zbCommandFake {

// The calls made on a fake engine's objects, in order; safe for several
// threads.
class TCallList {
 public:
  void Add(std::string aCall) {
    std::lock_guard guard(fLock);
    fCalls.push_back(std::move(aCall));
  }
  std::vector<std::string> Get() const {
    std::lock_guard guard(fLock);
    return fCalls;
  }
  void Clear() {
    std::lock_guard guard(fLock);
    fCalls.clear();
  }
  bool Empty() const {
    std::lock_guard guard(fLock);
    return fCalls.empty();
  }

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fCalls;
};

class TFakeEngine;
class TFakeSession;
class TFakeDatabase;
class TFakeCursor;
class TFakeStatement;

class TFakeTransContext : public TzbAbstractTransContext {
  ZB_CLASS(TFakeTransContext, TzbAbstractTransContext)

 public:
  TFakeTransContext(TzbAbstractSession* aSession, uint32_t aTimeout, TCallList& aCalls)
      : TzbAbstractTransContext(aSession, aTimeout), Calls(aCalls) {}
  uint32_t TransactionStart(bool, bool) override { return Record("TransactionStart"); }
  uint32_t TransactionStartWith(bool, bool, const std::vector<TzbAbstractCursor*>&) override {
    return Record("TransactionStartWith");
  }
  uint32_t TransactionCommit() override { return Record("TransactionCommit"); }
  uint32_t TransactionRollback() override { return Record("TransactionRollback"); }
  uint32_t TransactionCorrupted() override { return Record("TransactionCorrupted"); }
  uint32_t TransactionGetLevel(int32_t& aLevel) override {
    aLevel = 0;
    return Record("TransactionGetLevel");
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("TransContext.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

 private:
  uint32_t Record(const char* aOperation) {
    Calls.Add(std::string("TransContext.") + aOperation);
    return 0;
  }

 public:
  // --- overrides for the request tests
};

class TFakeTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TFakeTaskInfo, TzbAbstractTaskInfo)

 public:
  TFakeTaskInfo(TzbAbstractSession* aSession, TCallList& aCalls) : TzbAbstractTaskInfo(aSession), Calls(aCalls) {}
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus&) override {
    aCompleted = true;
    Calls.Add("Task.GetStatus");
    return 0;
  }
  uint32_t Cancel() override {
    Calls.Add("Task.Cancel");
    return 0;
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Task.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

  // --- overrides for the request tests
};

class TFakeCursor : public TzbAbstractCursor {
  ZB_CLASS(TFakeCursor, TzbAbstractCursor)

 public:
  TFakeCursor(TzbAbstractDatabase* aDatabase, TCallList& aCalls) : TzbAbstractCursor(aDatabase, 1000), Calls(aCalls) {}
  ~TFakeCursor() override {
    if (Destroyed) Destroyed->store(true);
  }

  // The table's dictionary, when a test gives the cursor one (not owned).
  TzbDataDictionary* GetDictionary() override { return Dictionary; }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Cursor.CreateInstanceFor(" + aName + ")");
    return CreateInstanceResult;
  }

  // Looks like a cursor in the middle of its destruction (set it back
  // before the cursor is freed).
  void SetDestroying(bool aValue) { asoDestroying.store(aValue); }

  TCallList& Calls;
  TzbDataDictionary* Dictionary = nullptr;
  HRESULT CreateInstanceResult = E_NOINTERFACE;
  // Set when the cursor is freed.
  std::atomic<bool>* Destroyed = nullptr;

  // --- overrides for the request tests
};

class TFakeStatement : public TzbAbstractStatement {
  ZB_CLASS(TFakeStatement, TzbAbstractStatement)

 public:
  TFakeStatement(TzbAbstractDatabase* aDatabase, TCallList& aCalls) : TzbAbstractStatement(aDatabase, 1000), Calls(aCalls) {}
  uint32_t Prepare(TzbStatementType, const std::u16string&, TStream*) override {
    Calls.Add("Statement.Prepare");
    return 0;
  }
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode, TStream*) override {
    aCursor = nullptr;
    Calls.Add("Statement.Exec");
    return 0;
  }
  uint32_t SetParams(const TzbSqlParamList&, TStream*) override {
    Calls.Add("Statement.SetParams");
    return 0;
  }
  uint32_t GetParams(TzbSqlParamList&, TStream*) override {
    Calls.Add("Statement.GetParams");
    return 0;
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Statement.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

  // --- overrides for the request tests
};

class TFakeDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TFakeDatabase, TzbAbstractDatabase)

 public:
  TFakeDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aContext, TCallList& aCalls)
      : TzbAbstractDatabase(aSession, aContext, 1000), Calls(aCalls) {}

  TFakeCursor* NewCursor() { return zbCreateServerObject<TFakeCursor>(this, Calls); }
  TFakeStatement* NewStatement() { return zbCreateServerObject<TFakeStatement>(this, Calls); }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Database.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  TCallList& Calls;

  // --- overrides for the request tests
};

class TFakeSession : public TzbAbstractSession {
  ZB_CLASS(TFakeSession, TzbAbstractSession)

 public:
  TFakeSession(TzbBaseServerEngine* aEngine, uint32_t aTimeout, std::string aUser, std::string aPassword,
               std::string aFrom, int32_t aClientVersion, TCallList& aCalls)
      : TzbAbstractSession(aEngine, aTimeout, std::move(aUser), std::move(aPassword), std::move(aFrom)),
        Calls(aCalls),
        FakeClientVersion(aClientVersion) {}

  int32_t GetClientVersion() override { return FakeClientVersion; }
  int32_t GetServerVersion() override { return FakeServerVersion; }
  void asLockFailed(bool aPermanent, bool aWait) override {
    Calls.Add(std::string("Session.Failed(") + (aPermanent ? "True" : "False") + ")");
    TzbAbstractSession::asLockFailed(aPermanent, aWait);
  }
  uint32_t Close() override {
    Calls.Add("Session.Close");
    return TzbAbstractSession::Close();
  }
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID&, IInterface*, const TGUID&, void**) override {
    Calls.Add("Session.CreateInstanceFor(" + aName + ")");
    return E_NOINTERFACE;
  }

  // A database of the session on its own transaction context.
  TFakeDatabase* NewDatabase() {
    auto* context = zbCreateServerObject<TFakeTransContext>(this, 1000u, Calls);
    return zbCreateServerObject<TFakeDatabase>(this, context, Calls);
  }
  TFakeTransContext* NewTransContext() { return zbCreateServerObject<TFakeTransContext>(this, 1000u, Calls); }
  TFakeTaskInfo* NewTask() { return zbCreateServerObject<TFakeTaskInfo>(this, Calls); }

  TCallList& Calls;
  int32_t FakeClientVersion;
  int32_t FakeServerVersion = zbVersionNumber;

  // --- overrides for the request tests
};

class TFakeEngine : public TzbBaseServerEngine {
  ZB_CLASS(TFakeEngine, TzbBaseServerEngine)

 public:
  TFakeEngine() : TzbBaseServerEngine(nullptr) {}
  ~TFakeEngine() override { FreeAllSessions(); }

  TGUID GetServerGuid() override { return TGUID("{0C0FFEE0-1234-4321-ABCD-00000000CAFE}"); }
  std::string GetServerName() override { return "FakeServer"; }
  const TzbServerExceptionClass* bseExceptionClass() override {
    return zbServerExceptionClassOf<EzbServerEngineException>();
  }
  // Never records the password.
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override {
    Calls.Add("Engine.SessionOpenEx(" + aUserName + "," + aConnectedFrom + "," + std::to_string(aTimeout) + "," +
              std::to_string(aClientVersion) + ")");
    aSession = nullptr;
    if (SessionOpenResult != 0) return SessionOpenResult;
    auto* session = zbCreateServerObject<TFakeSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom,
                                                       aClientVersion, Calls);
    session->FakeServerVersion = SessionServerVersion;
    aSession = session;
    return 0;
  }

  // A session as a logon would open it, without recording the call.
  TFakeSession* Open(const std::string& aUser = "alice", int32_t aClientVersion = zbVersionNumber) {
    auto* session = zbCreateServerObject<TFakeSession>(this, 1000u, aUser, std::string("secret"),
                                                       std::string("10.0.0.1"), aClientVersion, Calls);
    session->FakeServerVersion = SessionServerVersion;
    return session;
  }

  TCallList Calls;
  uint32_t SessionOpenResult = 0;
  int32_t SessionServerVersion = zbVersionNumber;

  // --- overrides for the request tests
};

}  // namespace zbCommandFake

/*
 * Gives tests concrete subclasses whose overrides mostly report success (0) at once, while a few
 * counters and switches record calls or force a failure. The engine's Open goes through
 * SessionOpen to SessionOpenEx, which creates the session; databases are then created on a
 * session, and cursors and statements on a database. A database without a context gets one through
 * the session's TransContextCreate. Tests receive plain pointers, which they delete, close or
 * leave to the engine's stop.
 */
#pragma once
// A minimal engine over the abstract server objects: sessions, transaction
// contexts, databases, cursors, statements and tasks that do nothing but
// exist, so that the abstract classes' own behaviour can be watched.

#include <atomic>
#include <memory>
#include <string>

#include "dictionary/zbsdServerServices.h"

class TTestTransContext : public TzbAbstractTransContext {
  ZB_CLASS(TTestTransContext, TzbAbstractTransContext)

 public:
  TTestTransContext(TzbAbstractSession* aSession, uint32_t aTimeout) : TzbAbstractTransContext(aSession, aTimeout) {}
  void atcForceRollback() override { ++Rollbacks; }
  // One level at a time, enough for the databases' forwarding to show.
  uint32_t TransactionStart(bool, bool) override {
    ++Level;
    return 0;
  }
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot, const std::vector<TzbAbstractCursor*>&) override {
    return TransactionStart(aFailSafe, aSnapShot);
  }
  // At level 0 the answer is 10257 and Level stays as it is, so it never turns negative. Start,
  // commit, commit gives 0, 0, 10257.
  uint32_t TransactionCommit() override { return Level > 0 ? (--Level, 0u) : 10257u; }
  // Takes the commit path, so with no level open it gives 10257 too. Rollbacks is left alone,
  // since it counts forced rollbacks only.
  uint32_t TransactionRollback() override { return TransactionCommit(); }
  uint32_t TransactionCorrupted() override { return 0; }
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override {
    aTransLevel = Level;
    return 0;
  }
  int Rollbacks = 0;
  int32_t Level = 0;
};

class TTestSession : public TzbAbstractSession {
  ZB_CLASS(TTestSession, TzbAbstractSession)

 public:
  TTestSession(TzbBaseServerEngine* aEngine, uint32_t aTimeout, std::string aUser, std::string aPassword,
               std::string aFrom)
      : TzbAbstractSession(aEngine, aTimeout, std::move(aUser), std::move(aPassword), std::move(aFrom)) {}
  uint32_t TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout) override {
    // Raises instead of returning a code, so a database that needs a context of its own fails
    // while it is being created.
    if (FailTransContextCreate) throw EzbBaseException(12289, "No transaction context");
    aTransContext = zbCreateServerObject<TTestTransContext>(this, aTimeout);
    return 0;
  }
  // Counts first and then runs the inherited clean-up, so a test can tell one run from two.
  void asFailedCleanup() override {
    ++Cleanups;
    TzbAbstractSession::asFailedCleanup();
  }
  // Atomic because the clean-up may run on the failing thread or on the thread whose call is just
  // ending.
  std::atomic<int> Cleanups{0};
  bool FailTransContextCreate = false;
  // Runs aWork inside the session lock, as a concrete operation would.
  uint32_t Call(const std::function<uint32_t()>& aWork) { return RunLocked(aWork); }
};

class TTestDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TTestDatabase, TzbAbstractDatabase)

 public:
  TTestDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aContext, uint32_t aTimeout = 1000)
      : TzbAbstractDatabase(aSession, aContext, aTimeout) {}
};

class TTestCursor : public TzbAbstractCursor {
  ZB_CLASS(TTestCursor, TzbAbstractCursor)

 public:
  explicit TTestCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase, 1000) {}
  ~TTestCursor() override {
    // The flag belongs to the test and must outlive the cursor; null means nobody is watching.
    if (Destroyed) Destroyed->store(true);
  }
  // Set when the cursor's memory is about to go.
  std::atomic<bool>* Destroyed = nullptr;
};

class TTestStatement : public TzbAbstractStatement {
  ZB_CLASS(TTestStatement, TzbAbstractStatement)

 public:
  explicit TTestStatement(TzbAbstractDatabase* aDatabase) : TzbAbstractStatement(aDatabase, 1000) {}
  uint32_t Prepare(TzbStatementType, const std::u16string&, TStream*) override { return 0; }
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode, TStream*) override {
    // There is no result set, so the caller's pointer is cleared rather than left with an old
    // value.
    aCursor = nullptr;
    return 0;
  }
  uint32_t SetParams(const TzbSqlParamList&, TStream*) override { return 0; }
  uint32_t GetParams(TzbSqlParamList&, TStream*) override { return 0; }
};

// A task that ignores cancellation.
class TTestTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TTestTaskInfo, TzbAbstractTaskInfo)

 public:
  explicit TTestTaskInfo(TzbAbstractSession* aSession) : TzbAbstractTaskInfo(aSession) {}
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus&) override {
    aCompleted = false;
    return 0;
  }
  // Cancelling does not end the task: it stays in its session's list.
  uint32_t Cancel() override {
    ++Cancels;
    return 0;
  }
  std::atomic<int> Cancels{0};
};

class TTestEngine : public TzbBaseServerEngine {
  ZB_CLASS(TTestEngine, TzbBaseServerEngine)

 public:
  TTestEngine() : TzbBaseServerEngine(nullptr) {}
  TGUID GetServerGuid() override { return TGUID("{11111111-2222-3333-4444-555555555555}"); }
  std::string GetServerName() override { return "Test"; }
  const TzbServerExceptionClass* bseExceptionClass() override {
    return zbServerExceptionClassOf<EzbServerEngineException>();
  }
  // Name and password are stored with the session but not checked here, so every combination opens
  // one.
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t) override {
    aSession = zbCreateServerObject<TTestSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom);
    return 0;
  }
  void bseAllSessionsClosed() override { ++AllClosedCalls; }
  int AllClosedCalls = 0;

  // The fixed password matters: a test searches the exception data for this very word. The
  // downcast holds because SessionOpenEx creates no other session class.
  TTestSession* Open(const std::string& aUser = "alice", const std::string& aFrom = "10.0.0.1") {
    TzbAbstractSession* session = nullptr;
    SessionOpen(session, aUser, "secret", aFrom, 1000);
    return static_cast<TTestSession*>(session);
  }
};

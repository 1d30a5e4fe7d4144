/*
 * Exercises lookup by identifier, ownership, options, transaction contexts, the session lock and
 * permanent failure against the small test engine. Tests build a tree of session, databases and
 * cursors, free it from different levels, and TearDown then checks that the engine's counts are
 * back at zero. Outcomes are mostly codes: 0 for success, 9990 for an object that is not found or
 * whose session has failed for good, 8455 for a lock that is busy or not held, and 15461 for a
 * cancelled call. The threaded tests cover failures and frees that arrive while another thread is
 * using the session.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllExceptionData.h"
#include "platform/zbStringList.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/zbTestSupport.h"

namespace {

// Reads the text kept for the last exception that was turned into a code, so call it straight
// after the call under test, before another conversion replaces it.
std::string LastMessage() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

class ServerObjects : public ::testing::Test {
 protected:
  void SetUp() override { fEngine->SetActive(true); }
  void TearDown() override {
    // The stop frees whatever a test left open, so it has to come before the counts are read. An
    // object that escapes its parent's list shows up below as a count above zero.
    fEngine->SetActive(false);
    EXPECT_EQ(fEngine->SessionCount(), 0);
    EXPECT_EQ(fEngine->DatabaseCount(), 0);
    EXPECT_EQ(fEngine->TransContextCount(), 0);
    EXPECT_EQ(fEngine->CursorCount(), 0);
    EXPECT_EQ(fEngine->StatementCount(), 0);
  }

  // The test framework builds a new fixture for each test, so counts and AllClosedCalls start at
  // zero every time.
  std::unique_ptr<TTestEngine> fEngine = std::make_unique<TTestEngine>();
};

TEST_F(ServerObjects, IdentifiersResolveOnlyToLiveObjectsOfTheClassAndSession) {
  TTestSession* a = fEngine->Open("a");
  TTestSession* b = fEngine->Open("b");
  auto* db = zbCreateServerObject<TTestDatabase>(a, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  auto* freed = zbCreateServerObject<TTestCursor>(db);
  // Read before the delete, because the object cannot be asked afterwards.
  const TzbBaseID freedID = freed->RemoteID();
  delete freed;

  EXPECT_NE(cursor->RemoteID(), 0u);
  // This value and 0 are looked up below and must find nothing, so no live object may carry them.
  EXPECT_NE(cursor->RemoteID(), 0xFFFFFFFFu);
  EXPECT_NE(cursor->RemoteID(), db->RemoteID());

  struct TCase {
    const char* What;
    const TMetaClass* Class;
    TzbSessionID Session;
    TzbBaseID ID;
    TzbAbstractServerObject* Expected;
  };
  // Class, owning session and identifier must all match. A base class matches as well, as the
  // second row shows. Sessions themselves are found under owner 0, so asking for one under its own
  // identifier finds nothing.
  const TCase cases[] = {
      {"cursor in its session", TzbAbstractCursor::StaticClass(), a->RemoteID(), cursor->RemoteID(), cursor},
      {"cursor as a server object", TzbAbstractServerObject::StaticClass(), a->RemoteID(), cursor->RemoteID(), cursor},
      {"never issued", TzbAbstractCursor::StaticClass(), a->RemoteID(), 0x1234, nullptr},
      {"zero", TzbAbstractCursor::StaticClass(), a->RemoteID(), 0, nullptr},
      {"all ones", TzbAbstractCursor::StaticClass(), a->RemoteID(), 0xFFFFFFFF, nullptr},
      {"freed", TzbAbstractCursor::StaticClass(), a->RemoteID(), freedID, nullptr},
      {"cursor as database", TzbAbstractDatabase::StaticClass(), a->RemoteID(), cursor->RemoteID(), nullptr},
      {"other session", TzbAbstractCursor::StaticClass(), b->RemoteID(), cursor->RemoteID(), nullptr},
      {"no session", TzbAbstractCursor::StaticClass(), 0, cursor->RemoteID(), nullptr},
      {"session by owner 0", TzbAbstractSession::StaticClass(), 0, a->RemoteID(), a},
      {"session with an owner", TzbAbstractSession::StaticClass(), a->RemoteID(), a->RemoteID(), nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzbServerObjectHold found;
    // Where the class fits, this fills found with the live cursor. The failing lookup that follows
    // must then empty the reference, not merely leave it untouched.
    TzbAbstractServerObject::LookupByID(c.Class, a->RemoteID(), cursor->RemoteID(), found);
    EXPECT_EQ(TzbAbstractServerObject::LookupByID(c.Class, c.Session, c.ID, found), c.Expected ? 0u : 9990u);
    EXPECT_EQ(found.Get(), c.Expected);
  }
  TzbServerObjectRef<TzbAbstractSession> session;
  EXPECT_EQ(TzbAbstractSession::LookupByID(b->RemoteID(), session), 0u);
  EXPECT_EQ(session.Get(), b);
  // A database's identifier does not name a session, and the reference that still held b must come
  // back empty.
  EXPECT_EQ(TzbAbstractSession::LookupByID(db->RemoteID(), session), 9990u);
  EXPECT_EQ(session.Get(), nullptr);
}

TEST_F(ServerObjects, CloseFreesAndRefusesWhileDestroying) {
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  // Close frees the object, so cursor is dead from here on and only the engine's and the
  // database's counts can be asked.
  EXPECT_EQ(cursor->Close(), 0u);
  EXPECT_EQ(fEngine->CursorCount(), 0);
  EXPECT_EQ(db->CursorCount(), 0);
  // Freeing null has to be harmless.
  TzbAbstractServerObject::FreeObject(nullptr);
  const TzbBaseID sessionID = s->RemoteID();
  EXPECT_EQ(s->Close(), 0u);  // takes its database along
  TzbServerObjectRef<TzbAbstractSession> found;
  EXPECT_EQ(TzbAbstractSession::LookupByID(sessionID, found), 9990u);
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
  // The engine is told each time its last open session goes. One session opened and closed gives
  // 1, and doing it again gives 2.
  EXPECT_EQ(fEngine->AllClosedCalls, 1);
  fEngine->Open()->Close();
  EXPECT_EQ(fEngine->AllClosedCalls, 2);
}

TEST_F(ServerObjects, StoppingTheEngineFreesOpenSessionsAndEveryCount) {
  for (int i = 0; i < 3; ++i) {
    TTestSession* s = fEngine->Open();
    auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
    zbCreateServerObject<TTestCursor>(db);
    zbCreateServerObject<TTestStatement>(db);
  }
  EXPECT_EQ(fEngine->SessionCount(), 3);
  EXPECT_EQ(fEngine->DatabaseCount(), 3);
  // No context is created by name here: each of the three databases was passed null and so made
  // its own.
  EXPECT_EQ(fEngine->TransContextCount(), 3);
  EXPECT_EQ(fEngine->CursorCount(), 3);
  EXPECT_EQ(fEngine->StatementCount(), 3);
  fEngine->SetActive(false);  // counts are checked in TearDown
  // One call for three sessions: the report comes when all are gone, not once per session.
  EXPECT_EQ(fEngine->AllClosedCalls, 1);
}

TEST_F(ServerObjects, OptionsClimbToTheSessionWhileListsShowOwnAndParentEntries) {
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  std::string value;
  // Each name is set at exactly one level, so the level a value was found at can be read from the
  // value itself.
  EXPECT_EQ(s->OptionSet("OnSession", "s"), 0u);
  EXPECT_EQ(db->TransContext()->OptionSet("OnContext", "t"), 0u);
  EXPECT_EQ(db->OptionSet("OnDatabase", "d"), 0u);
  EXPECT_EQ(cursor->OptionSet("OnCursor", "c"), 0u);

  struct TCase {
    TzbExtendableServerObject* Object;
    const char* Name;
    // Own is the code of OptionGet, which looks at the object alone. Effective is the code of
    // OptionGetEffective, which goes on from cursor to database, context and session.
    uint32_t Own;
    uint32_t Effective;
    const char* Value;
  };
  // The first row asks in lower case because names match regardless of case. For OnSession, the
  // cursor itself answers 8712, and the climb then finds "s" three levels up.
  const TCase cases[] = {
      {cursor, "oncursor", 0, 0, "c"},       {cursor, "OnDatabase", 8712, 0, "d"},
      {cursor, "OnContext", 8712, 0, "t"},   {cursor, "OnSession", 8712, 0, "s"},
      {cursor, "Missing", 8712, 8712, ""},   {db, "OnSession", 8712, 0, "s"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Object->OptionGet(c.Name, value), c.Own);
    EXPECT_EQ(c.Object->OptionGetEffective(c.Name, value), c.Effective);
    // Checked after the effective call, so this is the result of the climb. In the "Missing" row
    // it must be empty, although the row before left "s" in the same variable.
    EXPECT_EQ(value, c.Value);
  }
  TStringList list;
  EXPECT_EQ(cursor->OptionListEffective(list), 0u);
  // The list stops at the parent: the context's and the session's entries are absent, although the
  // effective lookup of a single name does reach them.
  EXPECT_EQ(list.Text(), "OnCursor=c\r\nOnDatabase=d\r\n");
  EXPECT_EQ(cursor->OptionSet("OnDatabase", "mine"), 0u);
  EXPECT_EQ(cursor->OptionListEffective(list), 0u);
  // The cursor's own entry hides the database's entry of the same name, which is therefore listed
  // once.
  EXPECT_EQ(list.Text(), "OnCursor=c\r\nOnDatabase=mine\r\n");

  // An empty value removes; clearing the absent gives 8712; the last clear
  // leaves an empty list.
  EXPECT_EQ(cursor->OptionSet("OnDatabase", ""), 0u);
  EXPECT_EQ(cursor->OptionGet("OnDatabase", value), 8712u);
  EXPECT_EQ(cursor->OptionClear("OnDatabase"), 8712u);
  EXPECT_EQ(cursor->OptionClear("ONCURSOR"), 0u);
  EXPECT_EQ(cursor->OptionList(list), 0u);
  EXPECT_EQ(list.Count(), 0);

  // Only the database's own "1" allows system tables.
  EXPECT_EQ(s->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), 0u);
  EXPECT_FALSE(db->ExplicitAllowSystem());
  EXPECT_EQ(db->OptionSet("ALLOWSYSTEMTABLEACCESS", "true"), 0u);
  EXPECT_FALSE(db->ExplicitAllowSystem());
  EXPECT_EQ(db->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), 0u);
  EXPECT_TRUE(db->ExplicitAllowSystem());
}

TEST_F(ServerObjects, DatabasesOwnOrShareTheirTransactionContexts) {
  TTestSession* s = fEngine->Open();
  auto* owning = zbCreateServerObject<TTestDatabase>(s, nullptr);
  ASSERT_NE(owning->OwnedTransContext(), nullptr);
  // Passing null as the context makes the database create and own one.
  EXPECT_EQ(owning->TransContext(), owning->OwnedTransContext());

  TzbAbstractTransContext* shared = nullptr;
  // This context is made on the session directly, so neither database that uses it owns it, and
  // OwnedTransContext stays null for both.
  ASSERT_EQ(s->TransContextCreate(shared, 500), 0u);
  auto* first = zbCreateServerObject<TTestDatabase>(s, shared);
  auto* second = zbCreateServerObject<TTestDatabase>(s, shared);
  EXPECT_EQ(first->OwnedTransContext(), nullptr);
  EXPECT_EQ(shared->AttachedDatabaseCount(), 2);
  EXPECT_EQ(fEngine->TransContextCount(), 2);
  // A transaction started through one database is the other's too.
  EXPECT_EQ(first->TransactionStart(false, false), 0u);
  int32_t level = 0;
  EXPECT_EQ(second->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(second->TransactionCommit(), 0u);
  // The commit through the other database already took the shared level from 1 to 0, so nothing is
  // left to commit here.
  EXPECT_EQ(first->TransactionCommit(), 10257u);

  // Freeing a context that databases still use must not leave them without one: each attached
  // database gets a new context of its own.
  delete shared;
  ASSERT_NE(first->TransContext(), nullptr);
  ASSERT_NE(second->TransContext(), nullptr);
  EXPECT_NE(first->TransContext(), second->TransContext());
  EXPECT_EQ(first->TransContext(), first->OwnedTransContext());
  // Two contexts less the shared one, plus one replacement for each of the two databases, makes
  // three.
  EXPECT_EQ(fEngine->TransContextCount(), 3);

  delete owning;  // its owned context goes with it
  EXPECT_EQ(fEngine->TransContextCount(), 2);
  delete s;
}

TEST_F(ServerObjects, ADatabaseWhoseContextCannotBeMadeLeavesNothingInItsSession) {
  TTestSession* s = fEngine->Open();
  s->FailTransContextCreate = true;
  // The exception has to reach the caller, and the half-made database must already be out of the
  // session's list by then.
  EXPECT_THROW(zbCreateServerObject<TTestDatabase>(s, nullptr), EzbBaseException);
  s->FailTransContextCreate = false;
  auto* database = zbCreateServerObject<TTestDatabase>(s, nullptr);
  delete database;
  delete s;  // walks the session's databases: none may be left from the failed one
}

TEST_F(ServerObjects, AnAutoFreeDatabaseGoesWithItsLastCursor) {
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  db->SetCursorAutoFree(true);
  auto* c1 = zbCreateServerObject<TTestCursor>(db);
  auto* c2 = zbCreateServerObject<TTestCursor>(db);
  const TzbBaseID dbID = db->RemoteID();
  delete c1;
  {
    // The inner block ends this hold before the last cursor goes, so the database is not held when
    // it is freed.
    TzbServerObjectRef<TzbAbstractDatabase> found;
    EXPECT_EQ(TzbAbstractServerObject::LookupByID(s->RemoteID(), dbID, found), 0u);
  }
  // Nothing deletes the database directly. Its last cursor takes it along, so db must not be used
  // after this line.
  delete c2;
  TzbServerObjectRef<TzbAbstractDatabase> found;
  EXPECT_EQ(TzbAbstractServerObject::LookupByID(s->RemoteID(), dbID, found), 9990u);
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
  delete s;
}

TEST_F(ServerObjects, UserInfoAndExceptionDataNeverShowThePassword) {
  TzbAbstractSession* anonymous = nullptr;
  // Without an address there is no "Connected from" line, so two lines are expected here and three
  // for the named user below.
  fEngine->SessionOpen(anonymous, "", "pw", "", 0);
  TStringList lines;
  anonymous->GetUserInfo(lines);
  EXPECT_EQ(lines.Count(), 2);
  EXPECT_TRUE(zbContains(lines.Strings(1), "anonymous User"));

  TTestSession* s = fEngine->Open("bob", "host");
  // Cleared first, so that the count of three holds whether or not GetUserInfo empties the list
  // itself.
  lines.Clear();
  s->GetUserInfo(lines);
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_TRUE(zbContains(lines.Strings(1), "Username: bob [not authenticated]"));
  EXPECT_TRUE(zbContains(lines.Strings(2), "Connected from: host"));
  zbCreateServerObject<TTestDatabase>(s, nullptr);
  // Decoded to plain text before the search, because a password could go unnoticed in the encoded
  // form.
  const std::string data = zbExceptionDataFromString(s->GetEncodedExceptionData(true))->ToString();
  EXPECT_TRUE(zbContains(data, "bob"));
  EXPECT_TRUE(zbContains(data, "Databases"));
  EXPECT_FALSE(zbContains(data, "secret"));
}

TEST_F(ServerObjects, FailedCleanupFreesTasksThatIgnoreCancellationAfterTwentyPasses) {
  TTestSession* s = fEngine->Open();
  zbCreateServerObject<TTestTaskInfo>(s);
  zbCreateServerObject<TTestTaskInfo>(s);
  zbCreateServerObject<TTestDatabase>(s, nullptr);
  // The test task does not leave the list when cancelled: all 20 passes run.
  const auto start = std::chrono::steady_clock::now();
  TzbAbstractSession::Failed(s, true);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound corresponds to 19 waits of 100 ms between 20 passes. A clean-up that gave up
  // on the tasks early would finish sooner.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  // The session object outlives its permanent failure. Its children are freed and its calls answer
  // 9990, but whoever holds the pointer must still free it.
  EXPECT_TRUE(s->CleanedUp());
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
  EXPECT_EQ(s->OptionSet("x", "y"), 9990u);
  EXPECT_EQ(LastMessage(), "This session has been marked as permanently failed");
  delete s;
}

// --- the session lock ---------------------------------------------------------

TEST_F(ServerObjects, SessionLockAdmitsOneThreadAndNests) {
  TTestSession* s = fEngine->Open();
  // Both start with values other than the expected ones, so work that never ran cannot pass as a
  // correct result.
  uint32_t inner = 1, other = 0;
  EXPECT_EQ(s->Call([&] {
    inner = s->Call([] { return 0u; });
    // Joined inside the outer call, so the lock is certainly held when the second thread tries.
    // The refusal must come at once: if that thread waited for the lock, the join would never
    // return.
    std::thread([&] { other = s->Call([] { return 0u; }); }).join();
    return 0u;
  }),
            0u);
  EXPECT_EQ(inner, 0u);
  EXPECT_EQ(other, 8455u);
  uint32_t result = 0;
  // Unlocking a lock this thread does not hold raises the code instead of returning it, hence the
  // helper that catches it.
  EXPECT_EQ(zbErrorCodeOf([&] { s->SharedLock()->Unlock(result); }), 8455u);
  delete s;
}

TEST_F(ServerObjects, AFailureWhileIdleCancelsTheNextCallOnly) {
  TTestSession* s = fEngine->Open();
  TzbAbstractSession::Failed(s, false);
  // With no call running, the failure is kept for the next one, which reports it and uses it up.
  // The call after that runs normally.
  EXPECT_EQ(s->Call([] { return 0u; }), 15461u);
  EXPECT_EQ(LastMessage(), "Processing cancelled");
  EXPECT_EQ(s->Call([] { return 0u; }), 0u);
  delete s;
}

TEST_F(ServerObjects, AFailureWhileBusyStopsAtTheNextCheckOrTurnsSuccessInto15461) {
  TTestSession* s = fEngine->Open();
  // Reaches the running operation through its deadline check.
  EXPECT_EQ(s->Call([&] {
    // Failing the session from inside its own work puts the failure at a known point, which a
    // second thread could not promise.
    TzbAbstractSession::Failed(s, false);
    // Raises because the failure has set the cancel flag, so the return of 0 below is not reached.
    zbCheckDeadline();
    return 0u;
  }),
            15461u);
  EXPECT_EQ(LastMessage(), "Processing cancelled");
  EXPECT_EQ(s->Call([] { return 0u; }), 0u);
  // Finished first: the success becomes the cancellation.
  EXPECT_EQ(s->Call([&] {
    TzbAbstractSession::Failed(s, false);
    return 0u;
  }),
            15461u);
  // The work had already returned 0, so the text warns that its effects may stand. The shorter
  // text above belongs to work that was stopped at a check.
  EXPECT_EQ(LastMessage(), "Processing cancelled. Operation may have partially or fully succeeded");
  EXPECT_EQ(s->Call([] { return 0u; }), 0u);
  // The thread's cancel flag is its own again outside the call.
  EXPECT_EQ(zbThreadCancelFlag()->load(), 0);
  delete s;
}

TEST_F(ServerObjects, APermanentFailureWhileBusyCleansUpAtTheEndOfTheCall) {
  TTestSession* s = fEngine->Open();
  zbCreateServerObject<TTestDatabase>(s, nullptr);
  EXPECT_EQ(s->Call([&] {
    TzbAbstractSession::Failed(s, true);
    // The clean-up is put off while a call is running, because the work may still be using the
    // objects it would free.
    EXPECT_FALSE(s->CleanedUp());
    return 0u;
  }),
            0u);
  // Unlike a passing failure, the permanent one leaves this call's 0 as it is. The clean-up has
  // run by the time Call returns, and later calls get 9990.
  EXPECT_TRUE(s->CleanedUp());
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
  EXPECT_EQ(s->Call([] { return 0u; }), 9990u);
  delete s;
}

// Failures from another thread at random points while calls run: every call
// ends with 0 or the lock's own codes, and the clean-up runs exactly once. A
// call that meets the failing thread running the clean-up under the lock gets
// the busy code at once.
TEST_F(ServerObjects, FailuresArrivingAtRandomPointsLeaveTheLockConsistent) {
  for (int round = 0; round < 20; ++round) {
    TTestSession* s = fEngine->Open();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop.load()) {
        const uint32_t r = s->Call([&] {
          // Many checks in a row give a failure many places to arrive in the middle of the work.
          for (int i = 0; i < 50; ++i) zbCheckDeadline();
          return 0u;
        });
        EXPECT_TRUE(r == 0 || r == 15461 || r == 9990 || r == 8455) << r;
        // 9990 is final for a session, so further calls would show nothing new.
        if (r == 9990) break;
      }
    });
    // Seeded with the round number, so the delays are the same in every run, though the threads
    // may still interleave differently.
    std::mt19937 random(round);
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      TzbAbstractSession::Failed(s, false);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    s->SharedLock()->Failed(true, true);
    stop.store(true);
    // The worker uses s until it ends, so it must be joined before the checks and the delete.
    worker.join();
    EXPECT_TRUE(s->CleanedUp());
    // The failing thread or the worker's ending call may do the clean-up, but never both.
    EXPECT_EQ(s->Cleanups.load(), 1);
    delete s;
  }
}

}  // namespace

namespace {

// Objects found by identifier are held while the call that found them runs.
class ServerObjectsHold : public ServerObjects {};

TEST_F(ServerObjectsHold, AHeldCursorOutlivesAPermanentFailureUntilItsCallEnds) {
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  std::atomic<bool> destroyed{false};
  // The flag lives in the test, so it can still be read after the cursor's memory is gone.
  cursor->Destroyed = &destroyed;
  TzbServerObjectRef<TzbAbstractCursor> held;
  ASSERT_EQ(TzbAbstractServerObject::LookupByID(s->RemoteID(), cursor->RemoteID(), held), 0u);

  // The failure comes between the lookup and the session lock: its clean-up
  // frees the database and waits for the cursor.
  std::thread failing([&] { TzbAbstractSession::Failed(s, true); });
  // Gives the other thread time to get as far as the held cursor, where it has to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed.load());
  // The hold keeps the memory valid, so the call itself is allowed, but the failed session refuses
  // it with 9990.
  EXPECT_EQ(held->OptionSet("a", "1"), 9990u);
  // Must come before the join: the failing thread is waiting for this hold, and joining first
  // would block both threads for good.
  held.Release();
  failing.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(fEngine->CursorCount(), 0);
  delete s;
}

TEST_F(ServerObjectsHold, AThreadMayCloseWhatItHolds) {
  TTestSession* s = fEngine->Open();
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  const TzbSessionID sessionID = s->RemoteID();
  const TzbBaseID cursorID = cursor->RemoteID();
  TzbServerObjectRef<TzbAbstractSession> session;
  TzbServerObjectRef<TzbAbstractCursor> held;
  ASSERT_EQ(TzbAbstractSession::LookupByID(sessionID, session), 0u);
  ASSERT_EQ(TzbAbstractServerObject::LookupByID(sessionID, cursorID, held), 0u);
  // The wait for holders must not count the freeing thread's own hold, or this call would wait for
  // itself.
  EXPECT_EQ(held->Close(), 0u);
  // Reuses a handle whose object is already freed. The lookup must let go of the old one without
  // touching it and leave the handle empty.
  EXPECT_EQ(TzbAbstractServerObject::LookupByID(sessionID, cursorID, held), 9990u);
  EXPECT_FALSE(held);
  EXPECT_EQ(session->Close(), 0u);
  // Both handles let go of objects this thread freed.
}

// A worker resolves the session and a cursor by identifier and calls into
// them, as the command handler does, while another thread fails the session
// for good and frees it at a random point: the worker only ever sees a live
// object or 9990, and nothing is freed under it (ASan and TSan watch).
TEST_F(ServerObjectsHold, LookupsRacingAPermanentFailureAndTheFreeNeverReachAFreedObject) {
  for (int round = 0; round < 40; ++round) {
    TTestSession* s = fEngine->Open();
    auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
    auto* cursor = zbCreateServerObject<TTestCursor>(db);
    const TzbSessionID sessionID = s->RemoteID();
    const TzbBaseID cursorID = cursor->RemoteID();
    std::atomic<bool> started{false};
    std::thread worker([&] {
      for (;;) {
        // Declared inside the loop so that both holds end with each turn. Kept across turns, they
        // would make the freeing thread wait for ever. The cursor's hold is dropped first, being
        // declared last.
        TzbServerObjectRef<TzbAbstractSession> session;
        TzbServerObjectRef<TzbAbstractCursor> held;
        if (TzbAbstractSession::LookupByID(sessionID, session) != 0) break;
        // The cursor can disappear before its session does. The worker then tries again, and the
        // loop ends only when the session itself is no longer found.
        if (TzbAbstractServerObject::LookupByID(sessionID, cursorID, held) != 0) continue;
        // Set only once both objects are held, so the main thread begins the race while the worker
        // is really using them.
        started.store(true);
        const uint32_t r = held->OptionSet("n", std::to_string(round));
        // 8455 while the failing thread holds the lock for the clean-up.
        EXPECT_TRUE(r == 0 || r == 8455 || r == 9990 || r == 15461) << r;
        std::string value;
        const uint32_t g = static_cast<TTestSession*>(session.Get())->Call([&] {
          for (int i = 0; i < 20; ++i) zbCheckDeadline();
          return held->esoOptionGet("n", value);
        });
        // 8712 is possible because the OptionSet above may have been refused, for instance with
        // 8455, so that "n" was never stored.
        EXPECT_TRUE(g == 0 || g == 8455 || g == 8712 || g == 9990 || g == 15461) << g;
      }
    });
    while (!started.load()) std::this_thread::yield();
    std::mt19937 random(round);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    // Even rounds fail the session first and then close it. Odd rounds free it with no failure
    // beforehand, so holders are met on both routes.
    if (round % 2 == 0) {
      TzbAbstractSession::Failed(s, true);
      EXPECT_EQ(s->Close(), 0u);
    } else {
      TzbAbstractServerObject::FreeObject(s);  // as the engine's stop does
    }
    // The session is freed by now and s must not be used, so only the engine's count is checked.
    worker.join();
    EXPECT_EQ(fEngine->SessionCount(), 0);
  }
}

}  // namespace

namespace {

TEST_F(ServerObjects, PathsReachTheSessionsOwnInterfaceFromAnyOfItsObjects) {
  TTestSession* s = fEngine->Open("carol");
  auto* db = zbCreateServerObject<TTestDatabase>(s, nullptr);
  auto* cursor = zbCreateServerObject<TTestCursor>(db);
  const TGUID self("{762A2DA1-44B8-447A-8CCA-74EBEAA4E9F1}");
  void* raw = nullptr;
  // The path starts at the cursor and leads up to its session, whose interface comes back in raw.
  ASSERT_EQ(cursor->CreateInstanceFor("<Session>.<Self>", self, nullptr, IzbAbstractServerObject41100::IID, &raw),
            S_OK);
  auto* peer = static_cast<IzbAbstractServerObject41100*>(raw);
  // Both sides are cast to the same base before comparing, since one object's interfaces may lie
  // at different addresses.
  EXPECT_EQ(static_cast<IInterface*>(peer), static_cast<IInterface*>(static_cast<TzbAbstractServerObject*>(s)));
  EXPECT_NE(zbExceptionDataFromString(peer->GetEncodedExceptionData(false))->ToString().find("carol"),
            std::string::npos);
  EXPECT_EQ(cursor->CreateInstanceFor("<Database>", self, nullptr, IzbAbstractServerObject41100::IID, &raw), S_OK);
  EXPECT_EQ(raw, static_cast<IzbAbstractServerObject41100*>(db));
  // This path yields no such interface, and raw, which still pointed to the database, must be
  // reset to null.
  EXPECT_EQ(cursor->CreateInstanceFor("<Extenders>", self, nullptr, IzbAbstractServerObject41100::IID, &raw),
            E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  delete s;
}

}  // namespace

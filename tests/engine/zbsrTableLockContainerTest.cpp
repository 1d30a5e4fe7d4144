/*
 * Checks which table, record and transaction locks one TzbTableLockContainer grants or refuses,
 * with what reason, and how its waiting requests are queued and woken. Three styles share the
 * helpers at the top: a table of single-threaded steps for the rules, scripted tests that park
 * calls on other threads, and a random run of sixteen threads checked against a model. The state
 * of a container is read through its exception data, which lists held locks and waiting requests
 * by name. Tests with waiters follow one order: take the blocking lock, start the waiter, see it
 * in the queue, then release, cancel or end the transaction.
 */
#include "engine/zbsrTableLockContainer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrTimeoutHandling.h"
#include "engine/zbsrTypes.h"
#include "foundation/zbllExceptionData.h"
#include "storage/zbsrBufferManager.h"
#include "tests/engine/zbsdServerEngineDouble.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A transaction that only exists, owned by a session (or by nothing).
class TLockTrans : public TzbBaseTransaction {
 public:
  // The owner is what ties the transaction to a session. In the cases below a transaction owned by
  // the caller's session is reported as a same-session conflict, and one with a null owner as an
  // unknown session.
  TLockTrans(TzbBufferManager* aBufMgr, TObject* aOwner) : TzbBaseTransaction(aBufMgr, aOwner, false, false) {}
  // Commit and Rollback do nothing, so a table bound to this transaction stays bound until a test
  // calls EndTransaction on the container itself.
  void Commit() override {}
  void Rollback() override {}
};

// The lock container's exception data, and what the tests read from it.
TzbIntf<IzbExceptionDataContainer> DataOf(TzbTableLockContainer& aLocks) {
  // A new tree is filled at each call, so the result shows the container at that moment and does
  // not follow later changes. Code that polls has to call this again.
  TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("Locks", nullptr, {});
  aLocks.GetExceptionData(data.Get());
  return data;
}

// Looks a child up by name, front to back. A missing name fails the test without stopping it: a
// function that returns a value cannot use ASSERT, so an empty container is handed back and a
// chained lookup still has an object to work on.
TzbIntf<IzbExceptionDataContainer> Child(const TzbIntf<IzbExceptionDataContainer>& aContainer,
                                         const std::string& aName) {
  for (int32_t i = 0; i < aContainer->GetCount(); ++i)
    if (aContainer->GetValue(i)->GetName() == aName) return aContainer->GetValue(i)->AsContainer();
  ADD_FAILURE() << "no " << aName;
  return zbCreateExceptionDataContainer(aName, nullptr, {});
}

// The container lists one child for each request that waits, so the number of children is the
// length of the queue. A request that was granted, timed out or was cancelled must no longer be
// counted here.
int32_t WaitingCount(TzbTableLockContainer& aLocks) { return Child(DataOf(aLocks), "WaitingLockRequest")->GetCount(); }

// The record references locked, in array order: "3,9".
std::string RecordLocks(TzbTableLockContainer& aLocks) {
  auto records = Child(Child(DataOf(aLocks), "ActiveLocks"), "RecordLocks");
  std::string text;
  for (int32_t i = 0; i < records->GetCount(); ++i) {
    if (i) text += ",";
    // Each record lock is a child named by its position, "[0]", "[1]" and so on, and its first
    // value is the record reference. Walking by position keeps the container's own order, which
    // the sorting case depends on.
    text += std::to_string(Child(records, "[" + std::to_string(i) + "]")->GetValue(0)->AsInteger());
  }
  return text;
}

// Until aCount requests wait in the FIFO (the waiters run on other threads).
void AwaitWaiting(TzbTableLockContainer& aLocks, int32_t aCount) {
  // Polls, because a waiter gives no signal when it has entered the queue. The ten seconds only
  // bound a failing run; normally the loop ends as soon as the count matches.
  const auto until = TClock::now() + 10s;
  while (WaitingCount(aLocks) != aCount && TClock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(WaitingCount(aLocks), aCount);
}

// A call on a thread of its own with a deadline of aDeadlineMs (0: none).
template <class F>
std::future<TzbLockResult> Async(uint32_t aDeadlineMs, F aCall) {
  // The launch policy forces a new thread, and the deadline is set on that thread, as it applies
  // to the thread that makes the call. The destructor of such a future blocks until the call has
  // returned. Whatever aCall captures by reference, such as a reason or a container, must
  // therefore be declared before the future, so that it is destroyed after the thread is done.
  return std::async(std::launch::async, [aDeadlineMs, aCall] {
    zbSetDeadline(aDeadlineMs, true);
    return aCall();
  });
}

// Sessions 1 to 3 ("alice", "bob", "carol"); cursors A1 and A2 of session 1,
// B1 and B2 of session 2, C1 of session 3; transactions T1 (session 1), T2
// (session 2) and T0 (no session).
class TableLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine->SetActive(true);
    const char* users[] = {"alice", "bob", "carol"};
    for (const char* user : users) {
      TTestSession* session = fEngine->Open(user, std::string("host-") + user);
      fSessions.push_back(session);
      fDatabases.push_back(zbCreateServerObject<TTestDatabase>(session, nullptr));
    }
    // The numbers are database indexes, one database per session, so 0,0,1,1,2 makes two cursors
    // for alice, two for bob and one for carol. The order must match the enum kA1 to kC1, which
    // indexes this vector.
    for (int s : {0, 0, 1, 1, 2}) fCursors.push_back(zbCreateServerObject<TTestCursor>(fDatabases[s]));
    // An empty pointer fills slot 0, so that Trans(kNoTrans) yields null and the slots after it
    // line up with kT1, kT2 and kT0.
    fTrans.emplace_back(nullptr);
    fTrans.emplace_back(zbNew<TLockTrans>(fBufMgr.get(), fSessions[0]));
    fTrans.emplace_back(zbNew<TLockTrans>(fBufMgr.get(), fSessions[1]));
    fTrans.emplace_back(zbNew<TLockTrans>(fBufMgr.get(), nullptr));
  }
  void TearDown() override {
    // The transactions go first, while the sessions that own them and the buffer manager they were
    // made with are still there. Sessions, databases and cursors are plain pointers that the
    // fixture does not delete itself.
    fTrans.clear();
    fEngine->SetActive(false);
  }

  // The lines session aIndex writes about its user.
  std::vector<std::string> UserInfo(int aIndex) {
    // The expected lines come from the session itself, so the reason tests compare against
    // whatever it writes and do not fix the wording or the number of its lines.
    TStringList lines;
    fSessions[static_cast<size_t>(aIndex)]->GetUserInfo(lines);
    std::vector<std::string> result;
    for (int i = 0; i < lines.Count(); ++i) result.push_back(lines.Strings(i));
    return result;
  }

  enum { kA1, kA2, kB1, kB2, kC1 };
  enum { kNoTrans, kT1, kT2, kT0 };
  TzbAbstractCursor* Cursor(int aIndex) const { return fCursors[static_cast<size_t>(aIndex)]; }
  TzbBaseTransaction* Trans(int aIndex) const { return fTrans[static_cast<size_t>(aIndex)].get(); }

  std::unique_ptr<TTestEngine> fEngine = std::make_unique<TTestEngine>();
  std::unique_ptr<TzbBufferManager> fBufMgr{zbNew<TzbBufferManager>("/tmp")};
  std::vector<TTestSession*> fSessions;
  std::vector<TTestDatabase*> fDatabases;
  std::vector<TzbAbstractCursor*> fCursors;
  std::vector<std::unique_ptr<TLockTrans>> fTrans;
  TzbTableLockContainer fLocks;
};

// ---------------------------------------------------------------------------
// The rules, one table: each case runs its steps on one container from one
// thread without a deadline, so no request waits.

enum TOp {
  opRead, opWrite, opRecord,                    // Get..., conditional: Expect is the result
  opReleaseRead, opReleaseWrite, opReleaseRecord,  // Expect: 1 when it held the lock
  opIsRead, opIsWrite, opIsRecord,              // Expect: the TzbLockPresent
  opClearCursor, opClearRecords, opClearAll, opEnd, opCorrupt,
  opRecords,                                     // Text: the locked references in order
};

// One call on the container, written by position. {opRecord, A1, 7, 0, lrGrantedNew} asks for
// record 7 with cursor A1 and no transaction, and expects a new grant. Expect is a plain int
// because its meaning changes with Op: a lock result, a lock presence, or 0 and 1 for a release.
// Fields an operation does not use are ignored.
struct TStep {
  TOp Op;
  int Cursor = 0;
  int64_t RefNr = 0;
  int Trans = 0;
  int Expect = 0;
  const char* Text = "";
};

// Last line of a reason when the caller's own session is in the way. A full reason is the head
// line, an empty line, and then this line, kUnknown, or kFollowing with the user lines of the
// session that holds the lock.
constexpr const char* kSame = "<[--!LockError.SameSession=1!--]>";
constexpr const char* kUnknown =
    "The conflict occurred with an unknown session.<[--!LockError.UnknownSession=1!--]>";
constexpr const char* kFollowing = "The conflict occurred with the following session:";

// Steps run in order and stop for nothing but a crash, so after one wrong result the later steps
// may fail as well. An empty Reason skips the comparison of the lines and of SameSession too.
struct TCase {
  const char* Name;
  std::vector<TStep> Steps;
  // The reason of the last refused request; "@n": session n's user lines.
  std::vector<std::string> Reason;
  bool SameSession = false;
};

// Builds the first line of a reason, which says the same thing twice: in words for a reader and in
// tags with the enum names. "read lock" therefore has to be paired with "lrtReadLock", and the
// conflict sentence with the matching lrConflict name.
std::string Head(const char* aRequest, const char* aConflict, const char* aRequestName, const char* aResultName) {
  return std::string("The requested content ") + aRequest + " could not be granted due to " + aConflict +
         "<[--!LockError.Type=content!--]><[--!LockError.Request=" + aRequestName +
         "!--]><[--!LockError.Result=" + aResultName + "!--]>";
}

// The cases fix an asymmetry that is easy to break. A cursor's own read lock or record locks do
// not stop its write lock, but its own read lock does refuse its record lock, and its own record
// lock refuses its read lock. Table locks are counted, so two grants need two releases, while a
// record lock ends with the first release however often it was granted.
TEST_F(TableLocks, RequestsAreGrantedOrRefusedWithTheirReasonAsTheRulesSay) {
  // ReleaseRecordLock with a transaction binds the table to it even when the cursor held no such
  // lock: releasing record 8 for A1 under T1 answers 0, yet B1 under T2 is then refused record 4.
  // Ending T2 changes nothing, as the table is bound to T1; ending T1 lets the same request
  // through. A record already locked is answered first, so B1 still gets lrGrantedExisting for
  // record 3 and C1 a record conflict, not a transaction conflict.
  enum { A1 = kA1, A2 = kA2, B1 = kB1, B2 = kB2, C1 = kC1 };
  const std::vector<TCase> cases = {
      {"a record lock holder asking for the read lock is refused by its own record lock",
       {{opRecord, A1, 7, 0, lrGrantedNew}, {opRead, A1, 0, 0, lrConflictCursorRecordLockSingle}},
       {Head("read lock", "a record lock conflict.", "lrtReadLock", "lrConflictCursorRecordLockSingle"), "", kSame},
       true},
      {"the only read lock holder gets the write lock and holds both",
       {{opRead, A1, 0, 0, lrGrantedNew},
        {opWrite, A1, 0, 0, lrGrantedNew},
        {opIsRead, A1, 0, 0, lpYesByUs},
        {opIsWrite, A1, 0, 0, lpYesByUs},
        {opIsWrite, B1, 0, 0, lpYesByAnother},
        {opRead, A1, 0, 0, lrGrantedExisting},
        {opRead, B1, 0, 0, lrConflictCursorWriteLock}},
       {Head("read lock", "a write lock conflict.", "lrtReadLock", "lrConflictCursorWriteLock"), "", kFollowing, "@0"}},
      {"the write lock taken twice and released once stays held",
       {{opWrite, A1, 0, 0, lrGrantedNew},
        {opWrite, A1, 0, 0, lrGrantedExisting},
        {opReleaseWrite, A1, 0, 0, 1},
        {opIsWrite, A1, 0, 0, lpYesByUs},
        {opWrite, B1, 0, 0, lrConflictCursorWriteLock},
        {opReleaseWrite, B1, 0, 0, 0},
        {opReleaseWrite, A1, 0, 0, 1},
        {opIsWrite, A1, 0, 0, lpNotAtAll},
        {opReleaseWrite, A1, 0, 0, 0},
        {opWrite, B1, 0, 0, lrGrantedNew},
        {opRecord, B1, 4, 0, lrGrantedNew},
        {opRecord, A1, 4, 0, lrConflictCursorWriteLock}},
       {Head("record lock", "a write lock conflict.", "lrtRecordLock", "lrConflictCursorWriteLock"), "", kFollowing,
        "@1"}},
      {"a second cursor of the session is refused at once",
       {{opRead, A1, 0, 0, lrGrantedNew}, {opWrite, A2, 0, 0, lrConflictCursorReadLockSingle}},
       {Head("write lock", "a read lock conflict.", "lrtWriteLock", "lrConflictCursorReadLockSingle"), "", kSame},
       true},
      {"another session's single read lock refuses a write lock",
       {{opRead, B1, 0, 0, lrGrantedNew},
        {opRead, B1, 0, 0, lrGrantedExisting},
        {opReleaseRead, B1, 0, 0, 1},
        {opIsRead, B1, 0, 0, lpYesByUs},
        {opIsRead, A1, 0, 0, lpYesByAnother},
        {opWrite, A1, 0, 0, lrConflictCursorReadLockSingle}},
       {Head("write lock", "a read lock conflict.", "lrtWriteLock", "lrConflictCursorReadLockSingle"), "", kFollowing,
        "@1"}},
      {"read locks of two other cursors refuse a write lock as multiple",
       {{opRead, B1, 0, 0, lrGrantedNew},
        {opRead, B2, 0, 0, lrGrantedNew},
        {opRead, A1, 0, 0, lrGrantedNew},
        {opWrite, A1, 0, 0, lrConflictCursorReadLockMultiple}},
       {Head("write lock", "multiple read lock conflicts.", "lrtWriteLock", "lrConflictCursorReadLockMultiple"), "",
        kFollowing, "@1"}},
      {"record locks of two other cursors refuse a write lock as multiple, naming the lower record's holder",
       {{opRecord, B1, 1, 0, lrGrantedNew},
        {opRecord, C1, 2, 0, lrGrantedNew},
        {opRecord, A1, 3, 0, lrGrantedNew},
        {opWrite, A1, 0, 0, lrConflictCursorRecordLockMultiple}},
       {Head("write lock", "multiple record lock conflicts.", "lrtWriteLock", "lrConflictCursorRecordLockMultiple"),
        "", kFollowing, "@1"}},
      {"the own record locks do not refuse the write lock; another's single one does",
       {{opRecord, A1, 1, 0, lrGrantedNew},
        {opRecord, C1, 2, 0, lrGrantedNew},
        {opRecord, C1, 5, 0, lrGrantedNew},
        {opWrite, A1, 0, 0, lrConflictCursorRecordLockSingle},
        {opReleaseRecord, C1, 2, 0, 1},
        {opReleaseRecord, C1, 5, 0, 1},
        {opWrite, A1, 0, 0, lrGrantedNew},
        {opRecord, A1, 2, 0, lrGrantedNew},
        {opRead, B1, 0, 0, lrConflictCursorRecordLockMultiple}},
       {Head("read lock", "multiple record lock conflicts.", "lrtReadLock", "lrConflictCursorRecordLockMultiple"), "",
        kFollowing, "@0"}},
      {"a record locked by another cursor is refused; others are not",
       {{opRecord, A1, 5, 0, lrGrantedNew},
        {opRecord, A1, 5, 0, lrGrantedExisting},
        {opIsRecord, A1, 5, 0, lpYesByUs},
        {opIsRecord, B1, 5, 0, lpYesByAnother},
        {opIsRecord, B1, 6, 0, lpNotAtAll},
        {opRecord, B1, 6, 0, lrGrantedNew},
        {opReleaseRecord, B1, 5, 0, 0},
        {opIsRecord, A1, 5, 0, lpYesByUs},
        {opRecord, B1, 5, 0, lrConflictCursorRecordLockSingle}},
       {Head("record lock", "a record lock conflict.", "lrtRecordLock", "lrConflictCursorRecordLockSingle"), "",
        kFollowing, "@0"}},
      {"any read lock refuses a record lock, the caller's own included",
       {{opRead, A1, 0, 0, lrGrantedNew},
        {opRead, B1, 0, 0, lrGrantedNew},
        {opRecord, A1, 1, 0, lrConflictCursorReadLockMultiple},
        {opReleaseRead, B1, 0, 0, 1},
        {opRecord, A1, 1, 0, lrConflictCursorReadLockSingle}},
       {Head("record lock", "a read lock conflict.", "lrtRecordLock", "lrConflictCursorReadLockSingle"), "", kSame},
       true},
      {"record locks stay sorted by reference",
       {{opRecord, A1, 5, 0, lrGrantedNew},
        {opRecord, B1, 3, 0, lrGrantedNew},
        {opRecord, A1, 9, 0, lrGrantedNew},
        {opRecords, 0, 0, 0, 0, "3,5,9"},
        {opReleaseRecord, A1, 5, 0, 1},
        {opRecords, 0, 0, 0, 0, "3,9"},
        {opRecord, C1, 4, 0, lrGrantedNew},
        {opRecords, 0, 0, 0, 0, "3,4,9"},
        {opClearRecords, A1},
        {opRecords, 0, 0, 0, 0, "3,4"}},
       {}},
      {"a changed table refuses every lock of another transaction until the change ends",
       {{opRecord, A1, 1, kT1, lrGrantedNew},
        {opReleaseRecord, A1, 1, kT1, 1},
        {opRead, A2, 0, kT1, lrGrantedNew},
        {opReleaseRead, A2, 0, 0, 1},
        {opRead, C1, 0, kT2, lrConflictTransaction},
        {opWrite, C1, 0, kNoTrans, lrConflictTransaction},
        {opRecord, C1, 2, kT2, lrConflictTransaction},
        {opRecord, B1, 2, kT2, lrConflictTransaction}},
       {Head("record lock", "a transaction conflict.", "lrtRecordLock", "lrConflictTransaction"), "", kFollowing,
        "@0"}},
      {"a locked record answers its holder before the transaction",
       {{opRecord, B1, 3, kT2, lrGrantedNew},
        {opReleaseRecord, A1, 8, kT1, 0},
        {opRecord, B1, 3, kT2, lrGrantedExisting},
        {opRecord, C1, 3, kNoTrans, lrConflictCursorRecordLockSingle},
        {opEnd, 0, 0, kT2},
        {opRecord, B1, 4, kT2, lrConflictTransaction},
        {opEnd, 0, 0, kT1},
        {opRecord, B1, 4, kT2, lrGrantedNew},
        {opRead, C1, 0, kNoTrans, lrConflictCursorRecordLockMultiple}},
       {Head("read lock", "multiple record lock conflicts.", "lrtReadLock", "lrConflictCursorRecordLockMultiple"), "",
        kFollowing, "@1"}},
      {"the transaction's own session is refused at once",
       {{opReleaseRecord, A1, 1, kT1, 0}, {opWrite, A2, 0, kNoTrans, lrConflictTransaction}},
       {Head("write lock", "a transaction conflict.", "lrtWriteLock", "lrConflictTransaction"), "", kSame},
       true},
      {"a transaction of no session is an unknown session",
       {{opReleaseRecord, B1, 1, kT0, 0}, {opRead, A1, 0, kT1, lrConflictTransaction}},
       {Head("read lock", "a transaction conflict.", "lrtReadLock", "lrConflictTransaction"), "", kUnknown}},
      {"a corrupted transaction does not bind the table",
       {{opCorrupt, 0, 0, kT1}, {opReleaseRecord, A1, 1, kT1, 0}, {opRead, B1, 0, kT2, lrGrantedNew}},
       {}},
      {"clearing a cursor's table locks ends them whatever their counts",
       {{opRead, A1, 0, 0, lrGrantedNew},
        {opRead, A1, 0, 0, lrGrantedExisting},
        {opWrite, A1, 0, 0, lrGrantedNew},
        {opWrite, A1, 0, 0, lrGrantedExisting},
        {opClearCursor, A1},
        {opIsRead, A1, 0, 0, lpNotAtAll},
        {opIsWrite, A1, 0, 0, lpNotAtAll},
        {opRecord, A1, 1, 0, lrGrantedNew},
        {opRead, B1, 0, 0, lrConflictCursorRecordLockSingle},
        {opClearAll, A1},
        {opRecords, 0, 0, 0, 0, ""},
        {opRead, B1, 0, 0, lrGrantedNew}},
       {Head("read lock", "a record lock conflict.", "lrtReadLock", "lrConflictCursorRecordLockSingle"), "", kFollowing,
        "@0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts with no locks and no bound transaction. The cursors and transactions come
    // from the fixture and are shared by all cases.
    TzbTableLockContainer locks;
    TzbLockFailureReason reason;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& s = c.Steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      TzbAbstractCursor* cursor = Cursor(s.Cursor);
      TzbBaseTransaction* trans = Trans(s.Trans);
      TzbLockFailureReason stepReason;
      switch (s.Op) {
        // The argument true makes the request conditional. The thread has no deadline either, so a
        // refusal comes back at once and the whole table can run on one thread.
        case opRead: EXPECT_EQ(locks.GetReadLock(trans, cursor, true, &stepReason), s.Expect); break;
        case opWrite: EXPECT_EQ(locks.GetWriteLock(trans, cursor, true, &stepReason), s.Expect); break;
        case opRecord: EXPECT_EQ(locks.GetRecordLock(trans, cursor, s.RefNr, true, &stepReason), s.Expect); break;
        case opReleaseRead: EXPECT_EQ(locks.ReleaseReadLock(cursor), s.Expect != 0); break;
        case opReleaseWrite: EXPECT_EQ(locks.ReleaseWriteLock(cursor), s.Expect != 0); break;
        case opReleaseRecord: EXPECT_EQ(locks.ReleaseRecordLock(cursor, s.RefNr, trans), s.Expect != 0); break;
        case opIsRead: EXPECT_EQ(locks.IsReadLocked(cursor), s.Expect); break;
        case opIsWrite: EXPECT_EQ(locks.IsWriteLocked(cursor), s.Expect); break;
        case opIsRecord: EXPECT_EQ(locks.IsRecordLocked(cursor, s.RefNr), s.Expect); break;
        case opClearCursor: locks.ClearCursorLocks(cursor); break;
        case opClearRecords: locks.ClearRecordLocks(cursor); break;
        case opClearAll: locks.ClearAllLocks(cursor); break;
        case opEnd: locks.EndTransaction(trans); break;
        // The mark is set on the fixture's transaction, not on this case's container, and no step
        // takes it back. A case that needs T1 to bind the table has to stand above the one that
        // corrupts it.
        case opCorrupt: trans->MarkCorrupted(); break;
        case opRecords: EXPECT_EQ(RecordLocks(locks), s.Text); break;
      }
      // Only a refused step writes lines, so a later grant or release does not wipe the reason
      // kept for the final comparison. With two refusals in one case the last one wins.
      // SameSession is copied by hand next to the lines.
      if (stepReason.Count() > 0) {
        reason.Assign(stepReason);
        reason.SameSession = stepReason.SameSession;
      }
    }
    if (c.Reason.empty()) continue;
    std::vector<std::string> expected;
    for (const std::string& line : c.Reason) {
      // "@1" becomes all user lines of session index 1, that is bob, so one entry may grow into
      // several lines. The size test comes first, so the empty separator line is never indexed and
      // is compared as it stands. Only one digit is read.
      if (line.size() == 2 && line[0] == '@') {
        for (const std::string& info : UserInfo(line[1] - '0')) expected.push_back(info);
      } else {
        expected.push_back(line);
      }
    }
    std::vector<std::string> actual;
    for (int i = 0; i < reason.Count(); ++i) actual.push_back(reason.Strings(i));
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(reason.SameSession, c.SameSession);
  }
}

// ---------------------------------------------------------------------------
// Waiting

TEST_F(TableLocks, AConflictWithTheOwnSessionFailsAtOnceEvenWithTimeLeft) {
  ASSERT_EQ(fLocks.GetWriteLock(nullptr, Cursor(kA1), false, nullptr), lrGrantedNew);
  TzbLockFailureReason reason;
  // The request may wait and has a minute left, so an answer within ten seconds shows that it did
  // not queue. Waiting is refused here because the lock belongs to another cursor of the same
  // session.
  auto call = Async(60000, [&] { return fLocks.GetReadLock(nullptr, Cursor(kA2), false, &reason); });
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get(), lrConflictCursorWriteLock);
  EXPECT_TRUE(reason.SameSession);
  EXPECT_EQ(WaitingCount(fLocks), 0);
}

// Bob runs into alice's write lock three times. Each run must give the same conflict and the same
// full explanation, whether or not it waited first, and must leave no entry behind in the queue.
TEST_F(TableLocks, AnotherSessionWaitsOnlyWithMoreThanFiveMillisecondsLeftAndUntilItsDeadline) {
  ASSERT_EQ(fLocks.GetWriteLock(nullptr, Cursor(kA1), false, nullptr), lrGrantedNew);
  // Without a deadline, with 5 ms and with 200 ms: the conflict is answered
  // and explained; only the last waits, and for its deadline.
  for (uint32_t deadline : {0u, 5u, 200u}) {
    SCOPED_TRACE(deadline);
    TzbLockFailureReason reason;
    const auto start = TClock::now();
    auto call = Async(deadline, [&] { return fLocks.GetWriteLock(nullptr, Cursor(kB1), false, &reason); });
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    const auto waited = TClock::now() - start;
    EXPECT_EQ(call.get(), lrConflictCursorWriteLock);
    // The count is the head line and the empty line, the line that announces the session, and one
    // line for each line of alice's user information. If she writes four lines, the reason has
    // seven.
    EXPECT_EQ(reason.Count(), 2 + static_cast<int>(UserInfo(0).size()) + 1);
    EXPECT_FALSE(reason.SameSession);
    if (deadline == 200) {
      // The bound is 20 ms below the deadline to leave room for timer differences. It shows that
      // the call really slept instead of answering its conflict early.
      EXPECT_GE(waited, 180ms);
    }
    EXPECT_EQ(WaitingCount(fLocks), 0);
  }
}

TEST_F(TableLocks, ACancelledWaiterStopsWaitingAndAnswersItsConflict) {
  ASSERT_EQ(fLocks.GetReadLock(nullptr, Cursor(kA1), false, nullptr), lrGrantedNew);
  std::promise<std::atomic<uint8_t>*> flag;
  TzbLockFailureReason reason;
  auto call = Async(60000, [&] {
    // The cancel flag belongs to the thread that asks for it, so the waiter has to fetch its own
    // and pass the pointer out before it blocks in the lock call.
    flag.set_value(zbThreadCancelFlag());
    return fLocks.GetWriteLock(nullptr, Cursor(kB1), false, &reason);
  });
  std::atomic<uint8_t>* cancel = flag.get_future().get();
  AwaitWaiting(fLocks, 1);
  // Set only after the request was seen in the queue, so the test covers ending a wait and not a
  // cancel that came before it. The waiter answers the conflict it was waiting on, here alice's
  // single read lock, with its reason filled, and takes itself out of the queue.
  cancel->store(1);
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get(), lrConflictCursorReadLockSingle);
  EXPECT_GT(reason.Count(), 2);
  EXPECT_EQ(WaitingCount(fLocks), 0);
}

// Waiting for a count of one before the second call starts is what fixes the order of arrival; two
// threads started together could queue either way round. A1 takes the lock twice, so the first
// release must wake nobody.
TEST_F(TableLocks, WaitersAreWokenInTheOrderTheyCameWhenTheLockEnds) {
  ASSERT_EQ(fLocks.GetWriteLock(nullptr, Cursor(kA1), false, nullptr), lrGrantedNew);
  ASSERT_EQ(fLocks.GetWriteLock(nullptr, Cursor(kA1), false, nullptr), lrGrantedExisting);
  auto first = Async(60000, [&] { return fLocks.GetWriteLock(nullptr, Cursor(kB1), false, nullptr); });
  AwaitWaiting(fLocks, 1);
  auto second = Async(60000, [&] { return fLocks.GetWriteLock(nullptr, Cursor(kC1), false, nullptr); });
  AwaitWaiting(fLocks, 2);
  // A snapshot taken while both calls wait. Position "[0]" is the head of the queue, and the first
  // value of an entry is the name of the requested lock type.
  auto waiting = Child(DataOf(fLocks), "WaitingLockRequest");
  EXPECT_EQ(Child(waiting, "[0]")->GetValue(0)->AsString(), "lrtWriteLock");

  // The first release leaves the lock held; the second ends it and wakes the
  // first waiter; the second waiter goes on waiting behind its lock.
  EXPECT_TRUE(fLocks.ReleaseWriteLock(Cursor(kA1)));
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(WaitingCount(fLocks), 2);
  EXPECT_TRUE(fLocks.ReleaseWriteLock(Cursor(kA1)));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), lrGrantedNew);
  EXPECT_EQ(fLocks.IsWriteLocked(Cursor(kB1)), lpYesByUs);
  AwaitWaiting(fLocks, 1);
  // The second waiter is now blocked by B1's new lock instead of A1's. A timeout of zero only asks
  // whether the call has returned and does not give it time to do so.
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  EXPECT_TRUE(fLocks.ReleaseWriteLock(Cursor(kB1)));
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), lrGrantedNew);
  EXPECT_EQ(fLocks.IsWriteLocked(Cursor(kC1)), lpYesByUs);
}

// Releasing record 6 frees nothing for the head of the queue, which wants record 5. The head must
// hand the wake-up on, or the request for record 6 would sleep until its deadline beside a free
// record.
TEST_F(TableLocks, AWaitingRecordRequestStillBlockedPassesTheWakeUpToRequestsForOtherRecords) {
  ASSERT_EQ(fLocks.GetRecordLock(nullptr, Cursor(kA1), 5, false, nullptr), lrGrantedNew);
  ASSERT_EQ(fLocks.GetRecordLock(nullptr, Cursor(kA1), 6, false, nullptr), lrGrantedNew);
  auto five = Async(60000, [&] { return fLocks.GetRecordLock(nullptr, Cursor(kB1), 5, false, nullptr); });
  AwaitWaiting(fLocks, 1);
  auto six = Async(60000, [&] { return fLocks.GetRecordLock(nullptr, Cursor(kC1), 6, false, nullptr); });
  AwaitWaiting(fLocks, 2);
  auto behind = Child(Child(DataOf(fLocks), "WaitingLockRequest"), "[1]");
  ASSERT_EQ(behind->GetCount(), 3);  // Type, Cursor, RefNr
  EXPECT_EQ(behind->GetValue(0)->AsString(), "lrtRecordLock");
  EXPECT_EQ(behind->GetValue(2)->GetName(), "RefNr");
  EXPECT_EQ(behind->GetValue(2)->AsInteger(), 6);
  EXPECT_TRUE(fLocks.ReleaseRecordLock(Cursor(kA1), 6, nullptr));
  ASSERT_EQ(six.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(six.get(), lrGrantedNew);
  EXPECT_EQ(five.wait_for(0s), std::future_status::timeout);
  // Clearing a cursor's locks has to wake waiters just as a single release does. Record 5 is the
  // one lock A1 has left, and the request for it is the only one still waiting.
  fLocks.ClearAllLocks(Cursor(kA1));
  ASSERT_EQ(five.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(five.get(), lrGrantedNew);
  EXPECT_EQ(RecordLocks(fLocks), "5,6");
}

// The end of the transaction wakes only the head of the FIFO. The head then
// leaves without a grant of its own making the lock free for the next one:
// it already held the read lock, or its own session's read lock stops its
// write lock. The next waiter, compatible with what is held, must still be
// woken, and long before its deadline.
TEST_F(TableLocks, AWaiterThatLeavesWithoutANewGrantWakesTheNextOne) {
  // The two ways a woken head leaves without taking a new lock: as a reader it is told
  // lrGrantedExisting, and as a writer it is refused because of its own session. Both must end
  // with the next waiter granted.
  struct TWay {
    const char* Name;
    TzbLockRequestType Head;
  };
  for (const TWay& way : {TWay{"already held", lrtReadLock}, TWay{"own session in the way", lrtWriteLock}}) {
    SCOPED_TRACE(way.Name);
    TzbTableLockContainer locks;
    if (way.Head == lrtReadLock) {
      // Has to come before T1 is bound to the table, because after that a request under T2 waits,
      // even one for a read lock that B1 already holds.
      ASSERT_EQ(locks.GetReadLock(Trans(kT2), Cursor(kB1), false, nullptr), lrGrantedNew);
    }
    ASSERT_FALSE(locks.ReleaseRecordLock(Cursor(kA1), 99, Trans(kT1)));  // binds T1
    auto head = Async(60000, [&] {
      return way.Head == lrtReadLock ? locks.GetReadLock(Trans(kT2), Cursor(kB1), false, nullptr)
                                     : locks.GetWriteLock(Trans(kT2), Cursor(kB1), false, nullptr);
    });
    AwaitWaiting(locks, 1);
    // The deadline of 20 seconds is longer than the 10 seconds the test later waits for this call.
    // A missed wake-up therefore shows as a timeout there, and cannot be hidden by the call trying
    // again when its own deadline ends.
    auto next = Async(20000, [&] { return locks.GetReadLock(Trans(kT0), Cursor(kC1), false, nullptr); });
    AwaitWaiting(locks, 2);
    // B2 of the head's session works inside T1 and is not held up by it.
    if (way.Head == lrtWriteLock) {
      // Taken after the head has queued, so the head meets this lock only when it wakes. It then
      // finds a cursor of its own session in the way and fails at once, while C1's read lock is
      // compatible with B2's.
      ASSERT_EQ(locks.GetReadLock(Trans(kT1), Cursor(kB2), false, nullptr), lrGrantedNew);
    }

    locks.EndTransaction(Trans(kT1));
    ASSERT_EQ(head.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(head.get(), way.Head == lrtReadLock ? lrGrantedExisting : lrConflictCursorReadLockSingle);
    // A plain EXPECT, so that after a failure the test still collects the call, which returns at
    // its own deadline at the latest.
    EXPECT_EQ(next.wait_for(10s), std::future_status::ready) << "the next waiter sleeps beside a free lock";
    EXPECT_EQ(next.get(), lrGrantedNew);
    EXPECT_EQ(WaitingCount(locks), 0);
  }
}

// ---------------------------------------------------------------------------
// Stress: 16 threads, each with a cursor of its own (two per session), lock
// and release at random on three tables with short deadlines. What the
// threads hold is kept beside the containers under a mutex of the test: it
// is added after a grant and removed before a release, so it never holds
// more than the containers do, and a grant that conflicts with it is a grant
// that conflicts with a held lock.

struct TModelTable {
  // Read locks held by each cursor, with their count. An entry is erased when its count reaches
  // zero, so the size of the map is the number of cursors that read, which the check for other
  // readers relies on.
  std::map<TzbAbstractCursor*, int> Readers;
  TzbAbstractCursor* Writer = nullptr;
  int WriteCount = 0;
  std::map<int64_t, TzbAbstractCursor*> Records;
};

// One release that a thread still owes. A cursor that got the same table lock twice has two
// entries. RefNr has a meaning only for a record lock.
struct THeld {
  int Table;
  TzbLockRequestType Type;
  int64_t RefNr;
};

TEST(TableLockStress, SixteenThreadsGetOnlyCompatibleLocksAndNoneSleepsPastItsDeadline) {
  constexpr int kThreads = 16;
  constexpr int kTables = 3;
  constexpr int kIterations = 400;
  auto engine = std::make_unique<TTestEngine>();
  engine->SetActive(true);
  std::vector<TzbAbstractCursor*> cursors;
  // Cursors 0 and 1 share a session, 2 and 3 the next, and so on. The threads thus meet both kinds
  // of conflict: with the own session, which is refused at once, and with another one, which may
  // wait.
  for (int s = 0; s < kThreads / 2; ++s) {
    TTestSession* session = engine->Open("user" + std::to_string(s));
    auto* db = zbCreateServerObject<TTestDatabase>(session, nullptr);
    cursors.push_back(zbCreateServerObject<TTestCursor>(db));
    cursors.push_back(zbCreateServerObject<TTestCursor>(db));
  }
  std::vector<std::unique_ptr<TzbTableLockContainer>> tables;
  for (int t = 0; t < kTables; ++t) tables.emplace_back(zbNew<TzbTableLockContainer>());

  std::mutex modelLock;
  TModelTable model[kTables];
  std::atomic<int> violations{0}, late{0}, grants{0}, conflicts{0};

  auto worker = [&](int aIndex) {
    TzbAbstractCursor* me = cursors[static_cast<size_t>(aIndex)];
    // Each thread has a fixed seed, 1 for thread 0 and 7920 for thread 1, so the random draws
    // repeat from run to run. How the threads interleave does not, so two runs need not take the
    // same locks.
    std::mt19937 random(static_cast<uint32_t>(aIndex) * 7919u + 1u);
    std::vector<THeld> held;
    auto release = [&](const THeld& h) {
      {
        // The guard ends with the inner block, before the container is called. The mutex of the
        // test thus never covers a lock or release call, and the containers meet real concurrency.
        std::lock_guard guard(modelLock);
        TModelTable& m = model[h.Table];
        // The count drops only when the type matches, as the left side of the condition is
        // evaluated first. With two read locks the first release leaves 1 and the entry stays; the
        // second reaches 0 and erases it.
        if (h.Type == lrtReadLock && --m.Readers[me] == 0) m.Readers.erase(me);
        if (h.Type == lrtWriteLock && --m.WriteCount == 0) m.Writer = nullptr;
        if (h.Type == lrtRecordLock) m.Records.erase(h.RefNr);
      }
      TzbTableLockContainer& locks = *tables[static_cast<size_t>(h.Table)];
      bool released = h.Type == lrtReadLock    ? locks.ReleaseReadLock(me)
                      : h.Type == lrtWriteLock ? locks.ReleaseWriteLock(me)
                                               : locks.ReleaseRecordLock(me, h.RefNr, nullptr);
      if (!released) ++violations;
    };
    for (int i = 0; i < kIterations; ++i) {
      // With nothing held the thread has to request; with one or two entries it releases about
      // half the time, and with three it must release. No thread holds more than three entries,
      // which keeps the tables moving.
      if (!held.empty() && (held.size() >= 3 || random() % 2 == 0)) {
        const size_t which = random() % held.size();
        // The entry is passed by reference, so it may be erased from the vector only after the
        // release has finished with it.
        release(held[which]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
        continue;
      }
      const int table = static_cast<int>(random() % kTables);
      // Relies on the three lock types having the values 0, 1 and 2. The branches below treat
      // whatever is neither a read nor a write lock as a record lock.
      const auto type = static_cast<TzbLockRequestType>(random() % 3);
      const int64_t refNr = static_cast<int64_t>(random() % 8);
      // Gives 6 to 30 ms. The lower end lies just above the five milliseconds at which a request
      // no longer waits, so a conflict with another session can really enter the queue.
      const uint32_t deadline = 6 + random() % 25;
      TzbTableLockContainer& locks = *tables[static_cast<size_t>(table)];
      TzbLockFailureReason reason;
      zbSetDeadline(deadline, true);
      const auto start = TClock::now();
      const TzbLockResult result = type == lrtReadLock    ? locks.GetReadLock(nullptr, me, false, &reason)
                                   : type == lrtWriteLock ? locks.GetWriteLock(nullptr, me, false, &reason)
                                                          : locks.GetRecordLock(nullptr, me, refNr, false, &reason);
      // Generous, so that only a deadline not kept makes a call this late.
      if (TClock::now() - start > std::chrono::milliseconds(deadline) + 30s) ++late;
      zbSetDeadline(0, true);
      if (!zbLockGranted(result)) {
        ++conflicts;
        // Three lines are the least a refusal can explain itself with: the head, the empty line
        // and the line about the session, as when the own session is in the way.
        if (reason.Count() < 3) ++violations;
        continue;
      }
      ++grants;
      std::lock_guard guard(modelLock);
      TModelTable& m = model[table];
      const bool otherWriter = m.Writer && m.Writer != me;
      // The own entry is discounted. If this cursor reads, two entries mean another reader and one
      // does not; if it does not read, a single entry is already another's.
      const bool otherReader = m.Readers.size() > (m.Readers.count(me) ? 1u : 0u);
      bool otherRecord = false;
      for (auto& [ref, cursor] : m.Records) otherRecord |= cursor != me;
      if (type == lrtReadLock) {
        // A record lock counts against a read lock even when it is the caller's own, so the check
        // is for an empty map and not for otherRecord. The caller's own write lock is allowed.
        if (otherWriter || !m.Records.empty()) ++violations;
        ++m.Readers[me];
      } else if (type == lrtWriteLock) {
        // Only other cursors count here: a write lock may be granted on top of the caller's own
        // read, write and record locks.
        if (otherWriter || otherReader || otherRecord) ++violations;
        m.Writer = me;
        ++m.WriteCount;
      } else {
        auto it = m.Records.find(refNr);
        // A reader of any kind, the caller included, rules out a record lock. Of the record locks,
        // only one on this very reference held by another cursor does.
        if (otherWriter || !m.Readers.empty() || (it != m.Records.end() && it->second != me)) ++violations;
        // The entry must not be added a second time. One release ends the record lock, so a second
        // owed release would find nothing held and be counted as a violation.
        if (it != m.Records.end()) continue;  // already held: record locks are not counted
        m.Records[refNr] = me;
      }
      held.push_back({table, type, refNr});
    }
    // Each thread gives back what it still holds, so that the containers have to be empty once all
    // threads are joined.
    for (const THeld& h : held) release(h);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(late.load(), 0);
  // Without grants and conflicts a count of zero violations would mean nothing, so both paths must
  // have been taken at least once.
  EXPECT_GT(grants.load(), 0);
  EXPECT_GT(conflicts.load(), 0);
  for (auto& locks : tables) {
    auto data = DataOf(*locks);
    auto active = Child(data, "ActiveLocks");
    auto tableLocks = Child(active, "TableLocks");
    // Read after the join, when nobody uses the containers any more. A write count above zero, a
    // lock left in either list or a request left in the queue would mean that a release or a
    // finished wait did not clean up.
    EXPECT_EQ(Child(tableLocks, "WriteLock")->GetValue(0)->AsInteger(), 0);
    EXPECT_EQ(Child(tableLocks, "ReadLocks")->GetCount(), 0);
    EXPECT_EQ(Child(active, "RecordLocks")->GetCount(), 0);
    EXPECT_EQ(Child(data, "WaitingLockRequest")->GetCount(), 0);
  }
  engine->SetActive(false);
}

}  // namespace

/*
 * Runs server transactions against a started engine and checks table locks, nested levels, commit
 * order, fail-safe journals and recovery after a process that ends in mid-commit. Queue puts a
 * lock request on a table and Finish waits for it, so a test can look at the table's link lists
 * between the two steps. A transaction frees itself when its outermost level is committed or
 * rolled back. A commit that throws leaves it alive, and a Rollback must follow. The crash tests
 * run the commit in a child process, learn from the text it sends what was acknowledged, then
 * recover the folder and count the records.
 */
#include "engine/zbsrServerTransaction.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "engine/zbsrTypes.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSyncPortal.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrRecordEngineBase.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/storage/zbJournalTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using TLink = TzbServerTransactionLevelTableLink;

constexpr uint32_t kRecordBuffer = 512;  // more than a record of the test tables

// Key must stay the first field: AddRecords and the crash fixture's Commit write it at offset 1 of
// the record buffer. The sizes matter too. A record carries 4 + 92 = 96 bytes of field data, so 45
// records carry 4320, which the tests count on to fill more than one data block.
void Describe(TzbDataDictionary& aDict) {
  aDict.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
  aDict.FieldsDescriptor()->AddField("Data", "", zbtByteArray, 92, 0, false);
}

// A cursor that only stands under transaction links.
class TCursorStandIn : public TzbServerTableCursor {
  ZB_CLASS(TCursorStandIn, TzbServerTableCursor)

 public:
  TCursorStandIn() : TzbServerTableCursor(nullptr, 1000) {}
  // Runs before the base destructor, which then finds stcTransLink null. In tests that run to
  // their end the transaction goes first and has already cleared the pointer.
  ~TCursorStandIn() override {
    stcUnlinkFromTransLink();
    stcTransLink = nullptr;
  }
  // As the content lock puts a cursor under a link, out of the one it
  // worked under.
  void WorkUnder(TLink* aLink) {
    // Both helpers take the link from stcTransLink, so the unlink has to run while it still names
    // the old link and the relink after it names the new one.
    if (stcTransLink) stcUnlinkFromTransLink();
    stcTransLink = aLink;
    stcLinkToTransLink();
  }
};

// --- Requests as a table cursor makes them ------------------------------------

// Creates the request under the table's padlock; a request that must wait
// gets its event. An exclusive request of a transaction that reads the
// table already is an upgrade of that link.
TLink* Queue(TzbServerTransaction* aTrans, TzbServerRootTable* aTable, bool aExclusive,
             TzbLockFailureReason* aReason = nullptr) {
  // One hold spans the lookup, the creation and the event, so no thread that takes the padlock can
  // see a waiting link that has no event yet.
  TzbPadlockHold hold(aTable->srtTransLinksPadlock);
  TLink* current = aTrans->FindTableLink(aTable);
  // Null for a shared request, for a first request and for a transaction that is exclusive
  // already. Only a shared link of the same transaction is handed on: with a shared link on Alpha,
  // an exclusive request gets that link here.
  TLink* from = aExclusive && current && !current->ttlExclusive ? current : nullptr;
  // The constructor settles the outcome: afterwards the link is granted, failed or in one of the
  // two pending states, and on a conflict aReason is already filled. Only the pending states need
  // an event to wait on.
  TLink* link = zbNew<TLink>(aTrans->InnermostLevel(), aTable, aExclusive, from, aReason);
  if (link->ttlState == ttlsPending || link->ttlState == ttlsPendingUpgrade) link->CreateEvent();
  return link;
}

// Waits with a deadline of aTimeout ms (0: none) in the calling thread; a
// request that failed is freed. The result code.
uint32_t Finish(TLink* aLink, uint32_t aTimeout) {
  zbSetDeadline(aTimeout, true);
  const uint32_t result = aLink->WaitFor();
  // Taken after the wait, not around it: other transactions queue under this padlock and would be
  // shut out for as long as the wait lasts. The padlock belongs to the table, so it outlives the
  // link deleted under it.
  TzbPadlockHold hold(aLink->ttlTable->srtTransLinksPadlock);
  // After a failure the caller's pointer is dead and must not be used again. After a grant the
  // link lives on with its level, while the reason object usually sits in the caller's frame, so
  // the link must not keep a pointer to it.
  if (result != 0)
    delete aLink;
  else
    aLink->ttlReason = nullptr;
  return result;
}

// With the default timeout of 0 a conflict comes back as zbErr::LockTimeOut at once. The link
// itself is not returned; callers that need it ask FindTableLink.
uint32_t Request(TzbServerTransaction* aTrans, TzbServerRootTable* aTable, bool aExclusive,
                 TzbLockFailureReason* aReason = nullptr, uint32_t aTimeout = 0) {
  return Finish(Queue(aTrans, aTable, aExclusive, aReason), aTimeout);
}

// The wait of a queued request in a thread of its own.
std::future<uint32_t> FinishAsync(TLink* aLink, uint32_t aTimeout = 20000) {
  // Finish sets the deadline in the thread that waits, so the whole call has to run inside the
  // lambda. The future of std::async blocks in its destructor until the thread ends; the 20 second
  // default bounds that for a test that leaves early.
  return std::async(std::launch::async, [aLink, aTimeout] { return Finish(aLink, aTimeout); });
}

// Other threads grant links while a test looks on, hence the padlock. The link must still exist,
// so this is for requests whose Finish has not failed.
TzbServerTransactionLevelTableLinkState StateOf(TLink* aLink) {
  TzbPadlockHold hold(aLink->ttlTable->srtTransLinksPadlock);
  return aLink->ttlState;
}

// Whether another thread finds the padlock taken.
bool HeldElsewhere(TzbPadlock& aPadlock) {
  // The try is made on a new thread because the caller may own the padlock itself, as the
  // committing thread does in the commit tests, and a try by the owner would not show what others
  // meet. The join makes the result readable here.
  bool held = false;
  std::thread([&] {
    held = !aPadlock.TryLock();
    if (!held) aPadlock.Unlock();
  }).join();
  return held;
}

// Serves the granted, pending and snapshot lists alike, as all three are chained through
// ttlTableNext. It takes no padlock, so call it when no other thread can change the list.
std::vector<TLink*> ListOf(TLink* aHead) {
  std::vector<TLink*> links;
  for (TLink* l = aHead; l; l = l->ttlTableNext) links.push_back(l);
  return links;
}

// --- Journals -------------------------------------------------------------------

// A commit journal class that records the names of the journals it makes.
std::vector<std::string> gJournalNames;
// Hands the name on to the real journal class, so the commit under test writes a working journal
// and the recording changes nothing for it. The list has no lock of its own: tests that use it
// commit on one thread.
std::unique_ptr<TzbBaseJournalEngine> CreateRecordedJournal(const std::string& aFileName) {
  gJournalNames.push_back(aFileName);
  return Tzb1xCommitJournalEngine::JournalClass()->Create(aFileName);
}
void CheckRecordedJournals(const std::string& aAlias, const std::string& aPath) {
  Tzb1xCommitJournalEngine::JournalClass()->Check(aAlias, aPath);
}
const TzbJournalEngineClassRec kRecordedJournalClass{"TRecordedJournal", 1, &CreateRecordedJournal,
                                                     &CheckRecordedJournals};

// Sets the process-wide journal class for a scope.
class TJournalClassScope {
 public:
  // Clearing the names here lets a test open one scope per case and compare the list with that
  // case's journals alone.
  explicit TJournalClassScope(TzbJournalEngineClass aClass) : fSaved(JournalEngineClass) {
    JournalEngineClass = aClass;
    gJournalNames.clear();
  }
  ~TJournalClassScope() { JournalEngineClass = fSaved; }

 private:
  TzbJournalEngineClass fSaved;
};

struct TLogEntry {
  std::string Msg;
  TzbLogPriority Priority;
};

// Keeps plain messages with their priority; blocks and string lists are dropped.
class TRecordingLog : public TzbBaseLog {
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  TRecordingLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string&, TDateTime,
                   int32_t) override {
    Entries.push_back({aMsg, aPriority});
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    // Formats first and then goes through the plain overload, so Entries holds the finished text
    // that a test can search.
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>&, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {}
  std::vector<TLogEntry> Entries;
};

// --- The fixture -------------------------------------------------------------------

// Two sessions of a started engine, a database on its temporary folder and
// two tables of static records there.
class ServerTransactionTest : public TEngineTest {
 protected:
  // The order matters: the base class provides the engine and fSession, opening the database on
  // the path is what gives the engine a folder to find, and both tables are created in that
  // folder.
  void SetUp() override {
    TEngineTest::SetUp();
    ASSERT_EQ(OpenSession(fOther, "bob", "secret"), 0u);
    ASSERT_EQ(OpenPath(fDatabase, fTemp.Path()), 0u);
    fFolder = FolderOf(fTemp.Key());
    ASSERT_NE(fFolder, nullptr);
    fA = NewTable(fFolder, "Alpha");
    fB = NewTable(fFolder, "Beta");
  }
  // Goes from the inside out: tables first, each under its folder's padlock, then the databases
  // that keep the folders open, then the engine in the base class. The padlock is the folder's, so
  // it is still there when the table has gone.
  void TearDown() override {
    for (TzbServerRootTable* table : fTables) {
      TzbTablesPadlockHold hold(table->Folder()->sfTablesPadlock);
      TzbAbstractServerObject::FreeObject(table);
    }
    for (TzbServerDatabase* db : fDatabases) TzbAbstractServerObject::FreeObject(db);
    TzbAbstractServerObject::FreeObject(fDatabase);
    TEngineTest::TearDown();
  }

  TzbServerRootTable* NewTable(TzbServerFolder* aFolder, const std::string& aName,
                               TzbTableScope aScope = tsPersistent) {
    TzbTablesPadlockHold hold(aFolder->sfTablesPadlock);
    TzbServerRootTable* table =
        zbCreateServerObject<TzbServerRootTable>(aFolder, aName, omReadWrite, smExclusive, aScope);
    // Entered before its files exist, so TearDown also frees a table whose creation fails below.
    fTables.push_back(table);
    TzbDataDictionary dict;
    Describe(dict);
    TzbFileAttributes attributes = aScope == tsPersistent ? 0 : zbfaTemporary | zbfaMemTable;
    // Creation runs in a transaction without a session. Either branch below ends it and thereby
    // frees it.
    auto* trans = NewTrans(nullptr);
    if (table->srtCreateFiles(trans, {}, false, &dict, attributes, nullptr, {}) == 0) {
      trans->Commit();
    } else {
      trans->Rollback();
      // ASSERT macros return without a value and so cannot be used in a function that returns a
      // pointer; the failure is recorded and the table is still returned.
      ADD_FAILURE() << "cannot create " << aName;
    }
    return table;
  }
  // A second folder on disk, kept open by a database of its own.
  TzbServerFolder* OpenSecondFolder() {
    TzbServerDatabase* db = nullptr;
    EXPECT_EQ(OpenPath(db, fTemp2.Path()), 0u);
    // TearDown frees this database after all tables, which keeps the second folder open as long as
    // a table in it lives.
    fDatabases.push_back(db);
    return FolderOf(fTemp2.Key());
  }

  // Returns a bare pointer that nobody else owns. Each test has to end it with Commit or Rollback,
  // once per open level, and must not touch it after the outermost one. aSession may be null for a
  // transaction that belongs to no session.
  TzbServerTransaction* NewTrans(TzbServerSession* aSession, bool aSnapshot = false, bool aFailSafe = false,
                                 bool aOverride = false) {
    return new TzbServerTransaction(fEngine->BufferManager(), aSession, aSnapshot, aFailSafe, aOverride);
  }
  // Adds aCount records from aFirstKey on to aTable in aTrans.
  static void AddRecords(TzbServerTransaction* aTrans, TzbServerRootTable* aTable, uint32_t aFirstKey,
                         uint32_t aCount) {
    // One zeroed buffer serves all records, and only the key changes between them. First key 100
    // with count 1 adds just the record 100; a count of 0 adds nothing.
    std::vector<uint8_t> record(kRecordBuffer, 0);
    for (uint32_t k = aFirstKey; k < aFirstKey + aCount; ++k) {
      std::memcpy(record.data() + 1, &k, 4);
      int64_t ref = 0;
      aTable->RecordEngine()->AddRecord(aTrans, ref, record.data());
    }
  }
  // Without a transaction this gives the committed count. With one it gives that transaction's
  // view, which for a snapshot can differ from what others see.
  static uint32_t CountOf(TzbServerRootTable* aTable, TzbBaseTransaction* aTrans = nullptr) {
    uint32_t count = 0;
    aTable->RecordEngine()->GetRecordCount(aTrans, count);
    return count;
  }
  // The records a scan finds.
  static uint32_t Scanned(TzbServerRootTable* aTable, TzbBaseTransaction* aTrans = nullptr) {
    // Counts by visiting the records instead of asking for the stored count. Comparing it with
    // CountOf shows a table whose count and records do not belong to the same state.
    uint32_t count = 0;
    int64_t ref = 0;
    aTable->RecordEngine()->Iterate(
        aTrans, ref, nullptr,
        [](void* aCookie, int64_t, PzbByteArray) {
          // The callback captures nothing, so the counter reaches it through the cookie pointer.
          ++*static_cast<uint32_t*>(aCookie);
          return rirContinue;
        },
        &count, nullptr);
    return count;
  }

  // A second session next to fSession. It matters which one a test uses, as a conflict within one
  // session is treated differently from a conflict between two.
  TzbServerSession* fOther = nullptr;
  TzbServerDatabase* fDatabase = nullptr;
  TzbServerFolder* fFolder = nullptr;
  TzbServerRootTable* fA = nullptr;
  TzbServerRootTable* fB = nullptr;
  // Everything NewTable and OpenSecondFolder made, for TearDown to free.
  std::vector<TzbServerRootTable*> fTables;
  std::vector<TzbServerDatabase*> fDatabases;
  TTempFolder fTemp2;
};

// --- Table transaction locks ------------------------------------------------------

TEST_F(ServerTransactionTest, TwoReadersShareATableAndAWriterQueuesInArrivalOrder) {
  auto* r1 = NewTrans(fSession);
  auto* r2 = NewTrans(fOther);
  ASSERT_EQ(Request(r1, fA, false), 0u);
  ASSERT_EQ(Request(r2, fA, false), 0u);
  EXPECT_EQ(ListOf(fA->srtTransLinksGrantedHead).size(), 2u);

  // The two writers need sessions of their own: an exclusive request that meets a link of its own
  // session fails at once and would not queue.
  TzbServerSession* third = nullptr;
  TzbServerSession* fourth = nullptr;
  ASSERT_EQ(OpenSession(third, "carol", "secret"), 0u);
  ASSERT_EQ(OpenSession(fourth, "dave", "secret"), 0u);
  auto* w1 = NewTrans(third);
  auto* w2 = NewTrans(fourth);
  TLink* l1 = Queue(w1, fA, true);
  TLink* l2 = Queue(w2, fA, true);
  // Both requests are queued from this thread before any wait starts, which fixes the arrival
  // order whatever the scheduling of the two waiting threads.
  ASSERT_EQ(ListOf(fA->srtTransLinksPendingHead), (std::vector<TLink*>{l1, l2}));
  auto f1 = FinishAsync(l1);
  auto f2 = FinishAsync(l2);

  r1->Commit();  // one reader left: both writers still wait
  EXPECT_EQ(StateOf(l1), ttlsPending);
  r2->Rollback();  // the first writer gets the table, the second waits on
  EXPECT_EQ(f1.get(), 0u);
  EXPECT_EQ(StateOf(l2), ttlsPending);
  EXPECT_EQ(w1->FindTableLink(fA), l1);
  w1->Commit();
  EXPECT_EQ(f2.get(), 0u);
  w2->Commit();
  // Ending a transaction takes its links off the table, so with all four ended both lists must be
  // empty.
  EXPECT_EQ(fA->srtTransLinksGrantedHead, nullptr);
  EXPECT_EQ(fA->srtTransLinksPendingHead, nullptr);
}

TEST_F(ServerTransactionTest, AWriterGets10249AtItsDeadlineWithTheReason) {
  auto* reader = NewTrans(fOther);
  ASSERT_EQ(Request(reader, fA, false), 0u);
  auto* writer = NewTrans(fSession);
  TzbLockFailureReason reason;
  // The reader holds on throughout, so the 200 ms run out. The reason object is filled through the
  // link; get() below ends the other thread's work before the test reads it.
  auto waited = FinishAsync(Queue(writer, fA, true, &reason), 200);
  EXPECT_EQ(waited.get(), zbErr::LockTimeOut);
  // A timed-out request leaves nothing behind, neither in the table's queue nor in the
  // transaction. That is why the same writer can ask again further down.
  EXPECT_EQ(fA->srtTransLinksPendingHead, nullptr);
  EXPECT_EQ(writer->FindTableLink(fA), nullptr);

  // The reason ends with the lines the holder's session gives about itself, so the expected list
  // is the three fixed lines followed by whatever GetUserInfo returns.
  TStringList user;
  fOther->GetUserInfo(user);
  std::vector<std::string> expected{
      "The requested exclusive transaction lock for table \"Alpha\" could not be granted due to a conflicting "
      "shared transaction lock." +
          zbExceptionDataMarker("LockError.Type", "transaction") +
          zbExceptionDataMarker("LockError.RequestExclusive", "1") +
          zbExceptionDataMarker("LockError.ConflictExclusive", "0") +
          zbExceptionDataMarker("LockError.ConflictMultiple", "0"),
      "", "The conflict occurred with the following session:"};
  for (int i = 0; i < user.Count(); ++i) expected.push_back(user.Strings(i));
  ASSERT_EQ(reason.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < reason.Count(); ++i) EXPECT_EQ(reason.Strings(i), expected[i]) << "line " << i;
  EXPECT_FALSE(reason.SameSession);
  // Without a deadline nothing waits.
  EXPECT_EQ(Request(writer, fA, true), zbErr::LockTimeOut);
  writer->Rollback();
  reader->Rollback();
}

// The first line of the reason for each kind of conflict.
TEST_F(ServerTransactionTest, TheReasonNamesTheConflict) {
  struct TCase {
    const char* Name;
    bool HolderExclusive;
    int Holders;         // granted links of other sessions (or of none)
    bool HolderSession;  // the holders' transactions belong to sessions
    bool Upgrade;        // the request upgrades a shared link of its own
    std::string First;
    std::string Third;
  };
  // Builds the markers in the order the reason appends them. tags(true, false, true) is an
  // exclusive request that meets several shared links: RequestExclusive 1, ConflictExclusive 0,
  // ConflictMultiple 1.
  auto tags = [](bool aReqEx, bool aConfEx, bool aMultiple) {
    return zbExceptionDataMarker("LockError.Type", "transaction") +
           zbExceptionDataMarker("LockError.RequestExclusive", aReqEx ? "1" : "0") +
           zbExceptionDataMarker("LockError.ConflictExclusive", aConfEx ? "1" : "0") +
           zbExceptionDataMarker("LockError.ConflictMultiple", aMultiple ? "1" : "0");
  };
  const std::string start = "The requested ";
  const std::vector<TCase> cases{
      {"shared behind exclusive", true, 1, true, false,
       start + "shared transaction lock for table \"Alpha\" could not be granted due to a conflicting exclusive "
               "transaction lock." + tags(false, true, false),
       "The conflict occurred with the following session:"},
      {"exclusive behind two readers", false, 2, true, false,
       start + "exclusive transaction lock for table \"Alpha\" could not be granted due to multiple conflicting "
               "shared locks." + tags(true, false, true),
       "One of the conflicting Sessions is:"},
      {"upgrade beside one other reader", false, 1, true, true,
       start + "exclusive transaction lock upgrade for table \"Alpha\" could not be granted due to a conflicting "
               "shared transaction lock." + tags(true, false, false),
       "The conflict occurred with the following session:"},
      {"shared behind a holder without session", true, 1, false, false,
       start + "shared transaction lock for table \"Alpha\" could not be granted due to a conflicting exclusive "
               "transaction lock." + tags(false, true, false),
       "The conflict occurred with an unknown session." + zbExceptionDataMarker("LockError.UnknownSession", "1")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TzbServerTransaction*> holders;
    for (int i = 0; i < c.Holders; ++i) {
      // Stays null when the case has a holder without a session, which is what leads to the
      // "unknown session" line.
      TzbServerSession* session = nullptr;
      if (c.HolderSession) {
        ASSERT_EQ(OpenSession(session, "holder" + std::to_string(i), "secret"), 0u);
      }
      holders.push_back(NewTrans(session));
      ASSERT_EQ(Request(holders.back(), fA, c.HolderExclusive), 0u);
    }
    auto* requester = NewTrans(fSession);
    if (c.Upgrade) {
      ASSERT_EQ(Request(requester, fA, false), 0u);
    }
    TzbLockFailureReason reason;
    // Picks a request that is bound to conflict: shared against an exclusive holder, exclusive
    // against shared ones. The first case gives !true || false, a shared request; the two-reader
    // case gives !false, an exclusive one.
    TLink* link = Queue(requester, fA, !c.HolderExclusive || c.Upgrade, &reason);
    EXPECT_EQ(link->ttlReason, nullptr) << "the first conflict is the one reported";
    EXPECT_EQ(Finish(link, 0), zbErr::LockTimeOut);
    // Must be an ASSERT, as the three lookups below index these lines. Details of the holder's
    // session, where there is one, come after them.
    ASSERT_GE(reason.Count(), 3);
    EXPECT_EQ(reason.Strings(0), c.First);
    EXPECT_EQ(reason.Strings(1), "");
    EXPECT_EQ(reason.Strings(2), c.Third);
    // Leaves Alpha without links, so the next case meets only its own holders.
    requester->Rollback();
    for (auto* h : holders) h->Rollback();
  }
}

TEST_F(ServerTransactionTest, AnExclusiveRequestMeetingItsOwnSessionFailsAtOnceAndASharedOneWaits) {
  auto* reading = NewTrans(fSession);
  ASSERT_EQ(Request(reading, fA, false), 0u);
  auto* writing = NewTrans(fSession);
  TzbLockFailureReason reason;
  TLink* link = Queue(writing, fA, true, &reason);
  // The request failed inside Queue: it never entered the pending list and has no event. Waiting
  // would be pointless, since the session would be waiting for itself.
  EXPECT_EQ(StateOf(link), ttlsFailed);
  EXPECT_EQ(fA->srtTransLinksPendingHead, nullptr);
  EXPECT_EQ(Finish(link, 5000), zbErr::LockTimeOut);
  EXPECT_TRUE(reason.SameSession);
  // A conflict within the session adds no session details. Where another session would be
  // introduced, the third line holds just the marker.
  ASSERT_EQ(reason.Count(), 3);
  EXPECT_EQ(reason.Strings(2), zbExceptionDataMarker("LockError.SameSession", "1"));
  reading->Rollback();

  // A shared request behind its own session's writer waits until its time is up.
  ASSERT_EQ(Request(writing, fA, true), 0u);
  auto* reader = NewTrans(fSession);
  // The shared request does queue although the holder is of the same session. Only the exclusive
  // one is refused on the spot.
  TLink* shared = Queue(reader, fA, false, &reason);
  EXPECT_EQ(StateOf(shared), ttlsPending);
  EXPECT_EQ(FinishAsync(shared, 100).get(), zbErr::LockTimeOut);
  EXPECT_TRUE(reason.SameSession);
  reader->Rollback();
  writing->Rollback();
}

TEST_F(ServerTransactionTest, TheOnlyReaderUpgradesInPlaceWithItsCursors) {
  auto* trans = NewTrans(fSession);
  ASSERT_EQ(Request(trans, fA, false), 0u);
  TLink* shared = trans->FindTableLink(fA);
  TCursorStandIn cursor;
  cursor.WorkUnder(shared);
  // No other reader is on the table, so the constructor grants the upgrade at once. Both links are
  // in the same level, so the shared one is freed and "shared" must not be used from here on.
  TLink* upgrade = Queue(trans, fA, true);
  EXPECT_EQ(StateOf(upgrade), ttlsGranted);
  EXPECT_EQ(upgrade->ttlConvertFrom, nullptr) << "the shared link of the same level is gone";
  EXPECT_EQ(trans->FindTableLink(fA), upgrade);
  EXPECT_EQ(cursor.stcTransLink, upgrade);
  EXPECT_EQ(ListOf(fA->srtTransLinksGrantedHead), std::vector<TLink*>{upgrade});
  // Head and tail both name the upgrade: it took the place of the shared link in the level's list
  // and did not join it there.
  EXPECT_EQ(trans->InnermostLevel()->stlTableLinksHead, upgrade);
  EXPECT_EQ(trans->InnermostLevel()->stlTableLinksTail, upgrade);
  EXPECT_EQ(Finish(upgrade, 0), 0u);
  trans->Rollback();
  // Ending the transaction takes its links away from under the cursors, so a cursor that outlives
  // it is left with a null link.
  EXPECT_EQ(cursor.stcTransLink, nullptr);
  EXPECT_EQ(fA->srtTransLinksGrantedHead, nullptr);
}

TEST_F(ServerTransactionTest, AnUpgradeWaitsAheadOfEveryQueuedRequest) {
  auto* upgrader = NewTrans(fSession);
  auto* reader = NewTrans(fOther);
  ASSERT_EQ(Request(upgrader, fA, false), 0u);
  ASSERT_EQ(Request(reader, fA, false), 0u);
  TzbServerSession* third = nullptr;
  ASSERT_EQ(OpenSession(third, "carol", "secret"), 0u);
  auto* writer = NewTrans(third);
  // Queued first on purpose. Served in arrival order, this writer would wait for the upgrader's
  // shared link while the upgrade waited behind the writer, and neither could go on.
  TLink* queued = Queue(writer, fA, true);
  auto writerDone = FinishAsync(queued);
  TLink* upgrade = Queue(upgrader, fA, true);
  // An upgrade waits in a slot of its own on the table and not in the pending list. The slot holds
  // one link, so a second transaction that wants to upgrade cannot wait beside it.
  EXPECT_EQ(fA->srtTransLinksPendingUpgrade, upgrade);
  auto upgraded = FinishAsync(upgrade);
  reader->Commit();
  EXPECT_EQ(upgraded.get(), 0u);
  EXPECT_EQ(StateOf(queued), ttlsPending);
  // The three records prove the order: the writer finds them only if the upgrade was granted and
  // committed before it got the table.
  AddRecords(upgrader, fA, 1, 3);
  upgrader->Commit();
  EXPECT_EQ(writerDone.get(), 0u);
  EXPECT_EQ(CountOf(fA, writer), 3u);
  writer->Commit();
}

// What a table cursor does when it needs the table exclusively while another
// transaction's upgrade is pending.
uint32_t UpgradeOrDeadlock(TzbServerTransaction* aTrans, TzbServerRootTable* aTable) {
  TLink* shared = aTrans->FindTableLink(aTable);
  {
    // The hold ends with the inner block, before the rollback, which releases links on this table
    // and on others. The value ~0u means that no upgrade of another transaction is pending, so
    // there is no deadlock to resolve.
    TzbPadlockHold hold(aTable->srtTransLinksPadlock);
    TLink* pending = aTable->srtTransLinksPendingUpgrade;
    if (!pending || pending->Transaction() == aTrans) return ~0u;
  }
  // Both transactions read the table and each needs the other's shared link gone, so one has to
  // give way. The rollback starts at the level that owns the shared link and takes the levels
  // nested in it along, as the caller's test shows with a link on a second table.
  shared->ttlTransactionLevel->stlRollbackDeadlocked();
  return 10255;
}

TEST_F(ServerTransactionTest, ASecondUpgraderGets10255AndItsLevelsAreRolledBack) {
  auto* first = NewTrans(fSession);
  auto* second = NewTrans(fOther);
  ASSERT_EQ(Request(first, fA, false), 0u);
  ASSERT_EQ(Request(second, fA, false), 0u);
  // The second works on in a nested level: a change to another table.
  second->StartNested(false);
  // This link and its five records belong to the nested level, while the shared link on Alpha
  // belongs to the outer one. The deadlock rollback has to reach both.
  ASSERT_EQ(Request(second, fB, true), 0u);
  AddRecords(second, fB, 1, 5);
  TLink* upgrade = Queue(first, fA, true);
  auto upgraded = FinishAsync(upgrade);

  EXPECT_EQ(UpgradeOrDeadlock(second, fA), 10255u);
  // Its shared link went with its levels: the first upgrade gets the table.
  EXPECT_EQ(upgraded.get(), 0u);
  EXPECT_EQ(second->FindTableLink(fA), nullptr);
  EXPECT_EQ(second->FindTableLink(fB), nullptr);
  EXPECT_EQ(fB->srtTransLinksGrantedHead, nullptr);
  // The changed blocks are dropped together with the links, although both levels still exist.
  EXPECT_EQ(second->BlockCount(), 0u);
  EXPECT_EQ(second->CheckState(), 10255u);
  EXPECT_TRUE(second->Nested()) << "the levels stay until the client rolls back";
  // Two levels are open, so two rollbacks are needed. The first ends the nested level and the
  // outer one still reports 10255; the second frees the transaction.
  second->Rollback();
  EXPECT_EQ(second->CheckState(), 10255u);
  second->Rollback();
  auto* next = NewTrans(fOther);
  ASSERT_EQ(Request(next, fB, true), 0u);
  // None of the five records added in the nested level reached the table.
  EXPECT_EQ(CountOf(fB, next), 0u);
  next->Rollback();
  first->Rollback();
}

TEST_F(ServerTransactionTest, SnapshotLinksNeitherWaitNorBlock) {
  auto* writer = NewTrans(fOther);
  ASSERT_EQ(Request(writer, fA, true), 0u);
  AddRecords(writer, fA, 1, 2);
  auto* snapshot = NewTrans(fSession, true);
  ASSERT_EQ(Request(snapshot, fA, false), 0u);
  TLink* link = snapshot->FindTableLink(fA);
  EXPECT_TRUE(link->ttlSnapshot);
  // Snapshot links have a list of their own on the table, apart from the granted list that holds
  // the other links.
  EXPECT_EQ(ListOf(fA->srtTransLinksSnapshotGrantedHead), std::vector<TLink*>{link});
  // The writer's two records are not committed yet, so the snapshot counts 0. It still counts 0
  // after that commit, as its view was fixed when it first used the table.
  EXPECT_EQ(CountOf(fA, snapshot), 0u);
  writer->Commit();
  auto* next = NewTrans(fOther);
  EXPECT_EQ(Request(next, fA, true), 0u) << "the snapshot link blocks nobody";
  next->Rollback();
  EXPECT_EQ(CountOf(fA, snapshot), 0u) << "the snapshot reads the table as it first saw it";
  snapshot->Commit();
  EXPECT_EQ(fA->srtTransLinksSnapshotGrantedHead, nullptr);
}

// --- Commit -------------------------------------------------------------------------

// The two block-cache steps of the outermost commit: what the tables look
// like at each, and faults injected before or after either.
class TRecordingTransaction : public TzbServerTransaction {
 public:
  enum TFault { fNone, fBeforeCommit, fAfterCommit, fBeforeFlush, fAfterFlush };
  // The destructor reports through aFreed, because a transaction that has freed itself can no
  // longer be asked. The flag must outlive the transaction.
  TRecordingTransaction(TzbBufferManager* aBufferManager, TzbAbstractSession* aSession, bool* aFreed)
      : TzbServerTransaction(aBufferManager, aSession, false, false, false), fFreed(aFreed) {}
  ~TRecordingTransaction() override { *fFreed = true; }

  // Must be set before the outermost commit: both steps call it without a check, and calling an
  // empty std::function throws.
  std::function<void(const std::string&)> Observe;
  TFault Fault = fNone;

 protected:
  // Observes first and may then throw either before or after the real step. A test can so stop the
  // commit with the step undone or with it done.
  void stCommitBlocks(TzbFlushList& aFlushList) override {
    Observe("commit");
    Raise(fBeforeCommit);
    TzbServerTransaction::stCommitBlocks(aFlushList);
    Raise(fAfterCommit);
  }
  void stFlush(TzbFlushList& aFlushList) override {
    Observe("flush");
    Raise(fBeforeFlush);
    TzbServerTransaction::stFlush(aFlushList);
    Raise(fAfterFlush);
  }

 private:
  void Raise(TFault aAt) {
    if (Fault == aAt) throw EzbServerException(15521, "injected");
  }
  bool* fFreed;
};

TEST_F(ServerTransactionTest, TheOutermostCommitLocksAppliesReleasesThenWrites) {
  bool freed = false;
  auto* trans = new TRecordingTransaction(fEngine->BufferManager(), fSession, &freed);
  ASSERT_EQ(Request(trans, fA, true), 0u);
  // The shared link on Beta is there to show that read links are released at a different time from
  // the exclusive one on Alpha.
  ASSERT_EQ(Request(trans, fB, false), 0u);
  AddRecords(trans, fA, 1, 50);
  // Kept only to compare addresses. The link is freed between the two steps, so the observer must
  // not look into it.
  TLink* link = trans->FindTableLink(fA);
  auto* waiter = NewTrans(fOther);
  TLink* waiting = Queue(waiter, fA, true);
  auto waited = FinishAsync(waiting);

  std::vector<std::string> seen;
  // Runs on the committing thread and adds five entries per step. The waiter's link may be read at
  // both steps, since a granted request is not freed by Finish.
  trans->Observe = [&](const std::string& aStep) {
    seen.push_back(aStep);
    seen.push_back(std::string("padlock ") + (HeldElsewhere(fA->srtCommitPadlock) ? "held" : "free"));
    TzbPadlockHold hold(fA->srtTransLinksPadlock);
    seen.push_back(std::string("link ") + (fA->srtTransLinksGrantedHead == link ? "on table" : "released"));
    seen.push_back(std::string("waiter ") + (waiting->ttlState == ttlsGranted ? "granted" : "waiting"));
    seen.push_back(std::string("reader ") + (fB->srtTransLinksGrantedHead ? "on table" : "released"));
  };
  trans->Commit();
  // At "commit" the read link has gone already, but the exclusive link stays until the blocks are
  // in place, or the waiter would get the table without them. At "flush" the waiter has the table
  // while the commit padlock is still held, so it can work during the writes but its own commit
  // has to come after them.
  const std::vector<std::string> expected{
      "commit", "padlock held", "link on table", "waiter waiting", "reader released",
      "flush",  "padlock held", "link released", "waiter granted", "reader released"};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(freed);
  EXPECT_FALSE(HeldElsewhere(fA->srtCommitPadlock));
  EXPECT_EQ(waited.get(), 0u);
  EXPECT_EQ(CountOf(fA, waiter), 50u);
  waiter->Rollback();
}

TEST_F(ServerTransactionTest, AFaultAtEachCommitStepStillReleasesEverything) {
  for (auto fault : {TRecordingTransaction::fBeforeCommit, TRecordingTransaction::fAfterCommit,
                     TRecordingTransaction::fBeforeFlush, TRecordingTransaction::fAfterFlush}) {
    SCOPED_TRACE(static_cast<int>(fault));
    bool freed = false;
    auto* trans = new TRecordingTransaction(fEngine->BufferManager(), fSession, &freed);
    trans->Observe = [](const std::string&) {};
    trans->Fault = fault;
    // The exclusive link, the read link and a waiter give the failing commit one of each kind of
    // thing to release.
    ASSERT_EQ(Request(trans, fA, true), 0u);
    ASSERT_EQ(Request(trans, fB, false), 0u);
    AddRecords(trans, fA, 1, 3);
    auto* waiter = NewTrans(fOther);
    TLink* waiting = Queue(waiter, fA, true);
    auto waited = FinishAsync(waiting);
    EXPECT_THROW(trans->Commit(), EzbServerException);
    EXPECT_FALSE(freed) << "the level and the transaction stay";
    EXPECT_EQ(waited.get(), 0u) << "the next transaction gets the table";
    EXPECT_FALSE(HeldElsewhere(fA->srtCommitPadlock));
    // BeginRead would not return if the failed commit had kept the write side of the portal.
    fA->ContentPortal().BeginRead();  // the write side was left
    fA->ContentPortal().EndRead();
    EXPECT_EQ(trans->InnermostLevel()->stlTableLinksHead, nullptr);
    EXPECT_TRUE(trans->stTableLinks.empty());
    EXPECT_EQ(ListOf(fA->srtTransLinksGrantedHead), std::vector<TLink*>{waiting});
    EXPECT_EQ(fB->srtTransLinksGrantedHead, nullptr);
    // The failed commit gave up its links but kept its level, so this Rollback is still needed to
    // free the transaction.
    trans->Rollback();
    EXPECT_TRUE(freed);
    waiter->Rollback();
  }
  // After a commit that failed in its flush the files may hold part of it;
  // what the cache holds is the buffer manager's. The tables serve on.
  auto* next = NewTrans(fOther);
  ASSERT_EQ(Request(next, fA, true), 0u);
  AddRecords(next, fA, 100, 1);
  next->Commit();
}

TEST_F(ServerTransactionTest, AReaderOutsideTransactionsSeesAllOfACommitOrNone) {
  // A commit spread over several blocks is what a reader could catch half applied; one that fits a
  // single block would prove less.
  constexpr uint32_t kPerCommit = 60;  // more than one data block
  constexpr int kCommits = 30;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    // The second condition keeps the loop going until one read is done, even if all commits finish
    // before this thread gets to run.
    while (!done.load() || reads.load() == 0) {
      // Count and scan sit inside one read, so they must agree. Taken in two reads, a commit could
      // fall between them and make a sound table look torn.
      fA->ContentPortal().BeginRead();
      const uint32_t count = CountOf(fA);
      const uint32_t scanned = Scanned(fA);
      fA->ContentPortal().EndRead();
      // Commits add 60 records at a time, so 60 or 120 is a whole number of commits, while 90
      // would be half of one.
      if (count != scanned || count % kPerCommit != 0) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < kCommits; ++i) {
    auto* trans = NewTrans(fSession);
    ASSERT_EQ(Request(trans, fA, true), 0u);
    // Gives each commit its own key range: for i = 2 the keys run from 120 to 179.
    AddRecords(trans, fA, i * kPerCommit, kPerCommit);
    trans->Commit();
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(CountOf(fA), kPerCommit * kCommits);
}

TEST_F(ServerTransactionTest, ANestedCommitHandsItsLinksToTheOuterLevel) {
  auto* trans = NewTrans(fSession);
  ASSERT_EQ(Request(trans, fA, false), 0u);
  TLink* shared = trans->FindTableLink(fA);
  TCursorStandIn reading;
  reading.WorkUnder(shared);
  auto* level0 = trans->InnermostLevel();
  trans->StartNested(false);
  ASSERT_EQ(Request(trans, fB, true), 0u);
  TLink* upgrade = Queue(trans, fA, true);  // the only reader: granted, the outer link stays
  ASSERT_EQ(Finish(upgrade, 0), 0u);
  // The links are in different levels, so the shared one is not freed as it would be within one
  // level. The upgrade remembers it, because a rollback of the nested level has to go back to it.
  EXPECT_EQ(upgrade->ttlConvertFrom, shared);
  EXPECT_EQ(level0->stlTableLinksHead, shared);
  TLink* exclusiveB = trans->FindTableLink(fB);
  AddRecords(trans, fB, 1, 2);

  // Ends only the nested level. Its links move to the outer level, where upgrade and shared link
  // now meet; the shared one is freed and its cursor moves to the upgrade, so "shared" is dead
  // from here on.
  trans->Commit();
  EXPECT_EQ(trans->InnermostLevel(), level0);
  EXPECT_EQ(exclusiveB->ttlTransactionLevel, level0);
  EXPECT_EQ(upgrade->ttlTransactionLevel, level0);
  EXPECT_EQ(upgrade->ttlConvertFrom, nullptr) << "the shared link of the same level is freed";
  EXPECT_EQ(reading.stcTransLink, upgrade);
  std::vector<TLink*> links;
  for (TLink* l = level0->stlTableLinksHead; l; l = l->ttlTransactionLevelNext) links.push_back(l);
  // The nested level's links arrive in the order they were requested, and the freed shared link no
  // longer stands before them.
  EXPECT_EQ(links, (std::vector<TLink*>{exclusiveB, upgrade}));

  // Even a shared request has to wait now: the exclusive link on Beta survived the nested commit
  // and is held until the outer one.
  auto* waiter = NewTrans(fOther);
  TLink* waiting = Queue(waiter, fB, false);
  auto waited = FinishAsync(waiting);
  trans->Commit();
  EXPECT_EQ(reading.stcTransLink, nullptr);
  EXPECT_EQ(waited.get(), 0u) << "a table freed from its last link serves its queue";
  EXPECT_EQ(CountOf(fB, waiter), 2u);
  waiter->Commit();
}

TEST_F(ServerTransactionTest, RollingBackANestedUpgradeRestoresTheSharedLinkWithItsCursors) {
  auto* trans = NewTrans(fSession);
  ASSERT_EQ(Request(trans, fA, false), 0u);
  TLink* shared = trans->FindTableLink(fA);
  TCursorStandIn first, second;
  // The first cursor worked under the shared link before the upgrade and the second will have
  // known only the upgrade. After the rollback both have to hang under the shared link.
  first.WorkUnder(shared);
  trans->StartNested(false);
  TLink* upgrade = Queue(trans, fA, true);
  ASSERT_EQ(Finish(upgrade, 0), 0u);
  first.WorkUnder(upgrade);  // the cursor that asked works under the upgrade
  second.WorkUnder(upgrade);
  AddRecords(trans, fA, 1, 4);
  // On the table the upgrade stands in for the shared link, which remains only with its level.
  EXPECT_EQ(ListOf(fA->srtTransLinksGrantedHead), std::vector<TLink*>{upgrade});

  auto* waiter = NewTrans(fOther);
  TLink* waiting = Queue(waiter, fA, true);
  // Undoes the nested level alone. The shared link returns to the table and still blocks the
  // waiter, the four records vanish, and "upgrade" is freed.
  trans->Rollback();
  EXPECT_EQ(trans->FindTableLink(fA), shared);
  EXPECT_EQ(shared->ttlConvertTo, nullptr);
  EXPECT_EQ(ListOf(fA->srtTransLinksGrantedHead), std::vector<TLink*>{shared});
  EXPECT_EQ(first.stcTransLink, shared);
  EXPECT_EQ(second.stcTransLink, shared);
  EXPECT_EQ(StateOf(waiting), ttlsPending);
  EXPECT_EQ(CountOf(fA, trans), 0u);
  // The request has been in the queue since before the rollback; only the wait for it starts here,
  // once the checks on its state are done.
  auto waited = FinishAsync(waiting);
  trans->Rollback();
  EXPECT_EQ(waited.get(), 0u);
  waiter->Rollback();
}

TEST_F(ServerTransactionTest, RollingBackAnAbsorbedNestedStartCorruptsTheRealLevel) {
  auto* trans = NewTrans(fSession);
  // From here on StartNested opens no level of its own, so the rollback below has nothing separate
  // to undo.
  trans->MarkNoMoreNested();
  trans->StartNested(false);
  EXPECT_EQ(trans->InnermostLevel()->Level(), 1);
  // Answers the absorbed start. The changes of that part cannot be told from the rest, so the
  // transaction lives on marked with 15443, and the second Rollback ends it.
  trans->Rollback();
  EXPECT_EQ(trans->CheckState(), 15443u);
  trans->Rollback();
}

// --- Fail-safe commits -------------------------------------------------------------

TEST_F(ServerTransactionTest, AFailSafeCommitGetsTheJournalOfTheFolderItWrites) {
  struct TCase {
    const char* Name;
    bool FailSafe;
    bool Override;
    bool ForceFolder;
    bool JournalClass;
    bool Temporary;
    bool Journal;
  };
  // A journal needs a journal class, a table that is not temporary, and a wish for fail-safety,
  // which comes from the transaction's own start or from the folder. The override cancels only the
  // folder's demand: "fail-safe start, override" still writes a journal, "forced folder, override"
  // does not.
  const std::vector<TCase> cases{
      {"plain", false, false, false, true, false, false},
      {"fail-safe start", true, false, false, true, false, true},
      {"fail-safe start, override", true, true, false, true, false, true},
      {"forced folder", false, false, true, true, false, true},
      {"forced folder, override", false, true, true, true, false, false},
      {"fail-safe without journal class", true, false, false, false, false, false},
      {"forced folder, temporary table", false, false, true, true, true, false},
  };
  TzbServerRootTable* temp = NewTable(fFolder, "Scratch", tsTempGlobal);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJournalClassScope scope(c.JournalClass ? &kRecordedJournalClass : nullptr);
    fFolder->sfForceFailSafe = c.ForceFolder;
    TzbServerRootTable* table = c.Temporary ? temp : fA;
    auto* trans = NewTrans(fSession, false, c.FailSafe, c.Override);
    ASSERT_EQ(Request(trans, table, true), 0u);
    AddRecords(trans, table, 1, 2);
    // Read before the commit, which frees the transaction. The number goes into the journal's file
    // name.
    const TzbLSN lsn = trans->LSN();
    trans->Commit();
    const std::vector<std::string> expected =
        c.Journal ? std::vector<std::string>{zbJournalFileName(fFolder->Path(), lsn)} : std::vector<std::string>{};
    EXPECT_EQ(gJournalNames, expected);
    // A journal is only wanted while its commit is under way, so after a commit that succeeded its
    // file must be gone from the folder.
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      EXPECT_NE(entry.path().extension().string(), ".n$2") << "a journal stayed";
  }
  fFolder->sfForceFailSafe = false;
  // A transaction that holds a table but changed nothing writes no journal.
  TJournalClassScope scope(&kRecordedJournalClass);
  // Fail-safe and holding an exclusive link, but without a changed block there is nothing for a
  // journal to protect.
  auto* idle = NewTrans(fSession, false, true, false);
  ASSERT_EQ(Request(idle, fA, true), 0u);
  idle->Commit();
  EXPECT_TRUE(gJournalNames.empty());
}

TEST_F(ServerTransactionTest, AFailSafeCommitOverTwoFoldersJournalsEachAndWarnsOnce) {
  TzbServerFolder* second = OpenSecondFolder();
  ASSERT_NE(second, nullptr);
  TzbServerRootTable* far = NewTable(second, "Far");
  // Lives in this frame, so the engine has to be told to let go of it before the test returns.
  TRecordingLog log;
  fEngine->SetEventLog(&log);
  fEngine->SetEventLogEnabled(true);
  TJournalClassScope scope(&kRecordedJournalClass);
  auto* trans = NewTrans(fSession, false, true, false);
  ASSERT_EQ(Request(trans, fA, true), 0u);
  ASSERT_EQ(Request(trans, far, true), 0u);
  AddRecords(trans, fA, 1, 45);
  AddRecords(trans, far, 1, 45);
  const TzbLSN lsn = trans->LSN();
  trans->Commit();
  fEngine->SetEventLogEnabled(false);
  fEngine->SetEventLog(nullptr);
  // One journal per folder, both named after the same transaction number and created in the order
  // in which the folders' tables were locked.
  EXPECT_EQ(gJournalNames, (std::vector<std::string>{zbJournalFileName(fFolder->Path(), lsn),
                                                     zbJournalFileName(second->Path(), lsn)}));
  int warnings = 0;
  // Two folders were written, yet the whole commit is to warn a single time.
  for (const TLogEntry& e : log.Entries)
    if (e.Priority == lpWarn && zbContains(e.Msg, "fail-safe")) ++warnings;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(CountOf(fA), 45u);
  EXPECT_EQ(CountOf(far), 45u);
}

// The journal whose writes the file layer refuses as a full disk would.
std::string gRefusedJournal;

// Tells which file a write goes to, as the write hook gets only a descriptor. It relies on the
// /proc file system of Linux.
std::string PathOfFd(int aFd) {
  std::string path(4096, '\0');
  // readlink adds no terminating zero, so its result sets the length. On failure the path becomes
  // empty and matches no journal.
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(aFd)).c_str(), path.data(), path.size());
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return path;
}

// Two sessions' fail-safe commits on one table in turn: the second gets the
// table while the first flushes and commits after it, and the disk refuses
// its journal. The first stays whole and the second is rolled back alone;
// the table serves on.
TEST_F(ServerTransactionTest, TheSecondOfTwoCommitsOnATableFailingLeavesTheFirstAndRollsBackItself) {
  constexpr uint32_t kFirst = 45;  // more than one data block
  constexpr uint32_t kSecond = 3;
  auto* first = NewTrans(fSession, false, true, false);
  auto* second = NewTrans(fOther, false, true, false);
  ASSERT_EQ(Request(first, fA, true), 0u);
  AddRecords(first, fA, 1, kFirst);
  TLink* waiting = Queue(second, fA, true);
  // The name follows from the transaction's number, so it is known before the journal exists. Both
  // sides of the comparison are normalised, as the same path may be spelled in different ways.
  gRefusedJournal = std::filesystem::path(zbJournalFileName(fFolder->Path(), second->LSN())).lexically_normal();
  // Replaces the write routine for the whole process. Writes to other files, the first commit's
  // journal among them, go through to the system routine.
  zbFileRoutines.WriteAt = [](int aFd, const void* aBuf, size_t aCount, int64_t aOffset) {
    if (std::filesystem::path(PathOfFd(aFd)).lexically_normal() == gRefusedJournal)
      throw EOSError("pwrite: no space left on device", ENOSPC);
    zbSystemFileRoutines.WriteAt(aFd, aBuf, aCount, aOffset);
  };
  // Puts the routines back on each way out, a failed ASSERT included, so later tests do not
  // inherit the refusal.
  struct TRestore {
    ~TRestore() { zbFileRoutines = zbSystemFileRoutines; }
  } restore;
  std::atomic<bool> secondFailed{false};
  auto secondDone = std::async(std::launch::async, [&] {
    // A lock that is not granted leaves secondFailed false, and the check for it further down then
    // fails the test.
    if (Finish(waiting, 20000) != 0) return;
    AddRecords(second, fA, 1000, kSecond);
    try {
      second->Commit();
    } catch (...) {
      secondFailed = true;
      // A commit that threw leaves the transaction alive, so this is what frees it.
      second->Rollback();
    }
  });
  first->Commit();
  // Longer than the 20 second lock wait inside the thread, so an overdue lock ends that wait
  // before this one gives up.
  ASSERT_EQ(secondDone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  secondDone.get();
  EXPECT_TRUE(secondFailed.load()) << "a commit whose journal was refused was acknowledged";
  // The second transaction worked on blocks that the first had committed but was still flushing.
  // Undoing it must take away its 3 records and leave the first one's 45.
  EXPECT_EQ(CountOf(fA), kFirst);
  EXPECT_EQ(Scanned(fA), kFirst);
  EXPECT_EQ(fA->srtTransLinksGrantedHead, nullptr);
  EXPECT_FALSE(HeldElsewhere(fA->srtCommitPadlock));
  for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
    EXPECT_NE(entry.path().extension().string(), ".n$2") << "a journal stayed";
  zbFileRoutines = zbSystemFileRoutines;
  auto* next = NewTrans(fOther, false, true, false);
  ASSERT_EQ(Request(next, fA, true), 0u);
  AddRecords(next, fA, 2000, kSecond);
  next->Commit();
  EXPECT_EQ(CountOf(fA), kFirst + kSecond);
  EXPECT_EQ(Scanned(fA), kFirst + kSecond);
}

// --- Crashes during fail-safe commits ----------------------------------------------

// A fail-safe commit of a server transaction in a child process that ends
// at a chosen file event; the parent recovers the folder and finds the table
// as it was before the commit or after it, never between.
class ServerTransactionCrashTest : public ::testing::TestWithParam<zbJournalTest::TFileLayer::TCrash> {
 protected:
  // With 40 records before the commit and 40 + 41 = 81 after it, the count alone tells which state
  // the recovery produced.
  static constexpr uint32_t kBase = 40;
  static constexpr uint32_t kAdded = 41;
  static constexpr const char* kTable = "Crash";
  static constexpr const char* kOtherTable = "Other";

  void SetUp() override {
    fSavedClass = JournalEngineClass;
    JournalEngineClass = Tzb1xCommitJournalEngine::JournalClass();
    RunEngine([&](TzbServerFolder* aFolder) {
      TzbTablesPadlockHold hold(aFolder->sfTablesPadlock);
      for (const char* name : {kTable, kOtherTable}) {
        TzbServerRootTable* table =
            zbCreateServerObject<TzbServerRootTable>(aFolder, name, omReadWrite, smExclusive, tsPersistent);
        TzbDataDictionary dict;
        Describe(dict);
        auto* trans =
            new TzbServerTransaction(aFolder->ServerEngine()->BufferManager(), nullptr, false, false, false);
        // Throws because an ASSERT would leave only this lambda and let the set-up go on without a
        // table.
        if (table->srtCreateFiles(trans, {}, false, &dict, 0, nullptr, {}) != 0) throw Exception("create");
        trans->Commit();
        // The base records go in with an ordinary commit, so no journal is part of the starting
        // state.
        Commit(table, 1, kBase, false);
        TzbAbstractServerObject::FreeObject(table);
      }
    });
    // Read after RunEngine has stopped the engine, so the copy holds the files as a stopped engine
    // leaves them.
    fPristine = ReadFiles();
  }
  void TearDown() override { JournalEngineClass = fSavedClass; }

  // A started engine over the folder, aBody with the folder, then stopped.
  void RunEngine(const std::function<void(TzbServerFolder*)>& aBody) {
    zbRunEngineOver(fDir.Path(),
                    [&](TzbServerEngine& aEngine, TzbServerDatabase*) { aBody(aEngine.seFolders.at(fDir.Key())); });
  }
  static TzbServerRootTable* OpenTable(TzbServerFolder* aFolder, const char* aName = kTable) {
    TzbTablesPadlockHold hold(aFolder->sfTablesPadlock);
    TzbServerRootTable* table =
        zbCreateServerObject<TzbServerRootTable>(aFolder, aName, omReadWrite, smExclusive, tsPersistent);
    bool readOnly = false;
    if (table->srtOpen(nullptr, {}, false, 0, readOnly) != 0) throw Exception("open");
    return table;
  }
  static void Commit(TzbServerRootTable* aTable, uint32_t aFirst, uint32_t aCount, bool aFailSafe) {
    auto* trans =
        new TzbServerTransaction(aTable->Folder()->ServerEngine()->BufferManager(), nullptr, false, aFailSafe, false);
    TLink* link = Queue(trans, aTable, true);
    // With a deadline of 0 the table must be free right away. The test that commits twice on one
    // table depends on this: its second commit can get through only if the first has released its
    // link by the time it syncs the table.
    if (Finish(link, 0) != 0) throw Exception("link");
    std::vector<uint8_t> record(kRecordBuffer, 0);
    for (uint32_t k = aFirst; k < aFirst + aCount; ++k) {
      std::memcpy(record.data() + 1, &k, 4);
      int64_t ref = 0;
      aTable->RecordEngine()->AddRecord(trans, ref, record.data());
    }
    trans->Commit();
  }
  std::map<std::string, std::vector<uint8_t>> ReadFiles() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path()))
      files[entry.path().string()] = zbJournalTest::ReadWholeFile(entry.path().string());
    return files;
  }
  // Removes all files first, so a journal left by the previous run cannot act on the next one,
  // then writes the saved ones back. Each crash point so starts from the same bytes.
  void Restore() const {
    for (const auto& entry : std::filesystem::directory_iterator(fDir.Path())) std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : fPristine) zbJournalTest::WriteWholeFile(name, bytes);
  }

  struct TRun {
    bool Ended = false;
    bool Acknowledged = false;
    int Events = 0;
  };
  // The fail-safe commit in a child ending at event aCrashAt (0: none).
  TRun RunChild(int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          int code = 0;
          RunEngine([&](TzbServerFolder* aFolder) {
            TzbServerRootTable* table = OpenTable(aFolder);
            // Set up after the table is open, so the events counted, and with them the crash
            // points, are those of the commit and not of starting the engine.
            zbJournalTest::TFileLayer layer(fDir.Path(), aCrashAt ? GetParam() : zbJournalTest::TFileLayer::crNone,
                                            aCrashAt);
            Commit(table, 1000, kAdded, true);
            // Sent as soon as Commit has returned, since from then on the records must survive.
            // The text is "A", the number of events and a dot, for example "A17.".
            if (!zbWriteAll(aOut, "A" + std::to_string(layer.Events()) + ".")) code = 4;
            TzbAbstractServerObject::FreeObject(table);
          });
          return code;
        },
        status);
    // The exit code counts only if the child left by exiting; a child ended by a signal has none.
    // Code 4 stands for a report that could not be written.
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "child failed at crash point " << aCrashAt;
    }
    TRun run;
    // "A17." gives Acknowledged, Events 17 and, through the dot, Ended. Empty text means the child
    // ended before its commit returned.
    if (!out.empty() && out[0] == 'A') {
      run.Acknowledged = true;
      run.Ended = out.back() == '.';
      run.Events = std::atoi(out.c_str() + 1);
    }
    return run;
  }
  // The records of table aName as its count and a scan find them.
  static std::pair<uint32_t, uint32_t> CountAndScan(TzbServerFolder* aFolder, const char* aName) {
    uint32_t count = 0;
    uint32_t scanned = 0;
    TzbServerRootTable* table = OpenTable(aFolder, aName);
    table->RecordEngine()->GetRecordCount(nullptr, count);
    int64_t ref = 0;
    table->RecordEngine()->Iterate(
        nullptr, ref, nullptr,
        [](void* aCookie, int64_t, PzbByteArray) {
          ++*static_cast<uint32_t*>(aCookie);
          return rirContinue;
        },
        &scanned, nullptr);
    // Freed before RunEngine stops the engine.
    TzbAbstractServerObject::FreeObject(table);
    return {count, scanned};
  }
  // After the check each table holds its records before its commit or after
  // it, the latter when the commit was acknowledged.
  void CheckTables(const std::vector<std::pair<const char*, bool>>& aAcknowledged) {
    // Comes before any engine opens the folder, as this is the step that deals with a journal the
    // child left behind.
    ASSERT_NO_THROW(JournalEngineClass->Check("alias", fDir.Path()));
    std::vector<std::pair<uint32_t, uint32_t>> found;
    ASSERT_NO_THROW(RunEngine([&](TzbServerFolder* aFolder) {
      for (const auto& [name, acknowledged] : aAcknowledged) found.push_back(CountAndScan(aFolder, name));
    }));
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(aAcknowledged[i].first);
      const auto [count, scanned] = found[i];
      EXPECT_EQ(count, scanned);
      // A commit that was not acknowledged may end either way: the child may have ended before the
      // commit was secured or just before it could report. For an acknowledged one only the 81
      // records are right.
      EXPECT_TRUE(count == kBase || count == kBase + kAdded) << "torn: " << count;
      if (aAcknowledged[i].second) {
        EXPECT_EQ(count, kBase + kAdded) << "an acknowledged commit was lost";
      }
    }
  }
  void CheckRecovered(const TRun& aRun, const std::string& aWhere) {
    SCOPED_TRACE(aWhere);
    CheckTables({{kTable, aRun.Acknowledged}});
  }

  TTempFolder fDir{"zbsrTransCrash"};
  std::map<std::string, std::vector<uint8_t>> fPristine;
  TzbJournalEngineClass fSavedClass = nullptr;
};

TEST_P(ServerTransactionCrashTest, AFailSafeCommitSurvivesAnEndAtEachFileEvent) {
  // The run without a crash gives the number of events, and thereby the range of crash points for
  // the loop below.
  const TRun dry = RunChild(0);
  ASSERT_TRUE(dry.Ended);
  ASSERT_GT(dry.Events, 0);
  CheckRecovered(dry, "no crash");
  for (int at = 1; at <= dry.Events; ++at) {
    Restore();
    const TRun run = RunChild(at);
    // The child must have been stopped at this event. Had it come to its end, this crash point
    // would have tested nothing.
    ASSERT_FALSE(run.Ended) << "no crash at event " << at;
    CheckRecovered(run, "crash at event " + std::to_string(at));
    // An ASSERT in a helper returns only from the helper, so the loop has to look for it and stop.
    if (HasFatalFailure()) return;
  }
}

// Two fail-safe commits of two tables of one folder, interleaved: while the
// first syncs its journal, the second commits whole on a thread of its own
// (it must not wait for that sync), then the first goes on. An end at any
// file event of the two leaves each table before or after its commit, and
// keeps each commit that was acknowledged.
TEST_P(ServerTransactionCrashTest, TwoTablesCommitsInterleavedSurviveAnEndAtEachFileEvent) {
  struct TRun2 {
    bool Ended = false;
    bool First = false;   // acknowledged
    bool Second = false;  // acknowledged
    bool Waited = false;  // the second commit waited for the first one's sync
    int Events = 0;
  };
  auto runChild = [&](int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          int code = 0;
          RunEngine([&](TzbServerFolder* aFolder) {
            // The layer first: it follows the syncs of the files opened after it.
            zbJournalTest::TFileLayer layer(fDir.Path(), aCrashAt ? GetParam() : zbJournalTest::TFileLayer::crNone,
                                            aCrashAt);
            TzbServerRootTable* first = OpenTable(aFolder, kTable);
            TzbServerRootTable* second = OpenTable(aFolder, kOtherTable);
            bool interleaved = false;
            layer.OnEvent = [&](const std::string& aEvent) {
              // An event that starts with "sync:" and names a ".n$2" file is the sync of a
              // journal.
              const bool journalSync = aEvent.rfind("sync:", 0) == 0 && aEvent.find(".n$2") != std::string::npos;
              if (interleaved || !journalSync) return;
              // Set before the second commit starts, because that commit syncs a journal too and
              // comes back into this callback, where it must be let through.
              interleaved = true;
              // The first commit stays inside its journal sync until this thread is done, so the
              // second commit falls wholly within it.
              auto other = std::async(std::launch::async, [&] {
                Commit(second, 2000, kAdded, true);
                if (!zbWriteAll(aOut, "B")) code = 4;
              });
              if (other.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                zbWriteAll(aOut, "W");
                // Leaves without running destructors: the future's would wait for the blocked
                // thread, which in turn waits for the first commit held up here.
                _exit(5);
              }
              other.get();
            };
            Commit(first, 1000, kAdded, true);
            if (!zbWriteAll(aOut, "A")) code = 4;
            layer.OnEvent = nullptr;
            // A full run sends "B" from the thread, then "A", then the count, for example
            // "BAE23.". The order shows the second commit ending inside the first.
            if (!zbWriteAll(aOut, "E" + std::to_string(layer.Events()) + ".")) code = 4;
            TzbAbstractServerObject::FreeObject(second);
            TzbAbstractServerObject::FreeObject(first);
          });
          return code;
        },
        status);
    TRun2 run;
    run.Waited = out.find('W') != std::string::npos;
    // A child that reported "W" left with code 5 on purpose; the ASSERT on Waited after the dry
    // run speaks for that case.
    if (WIFEXITED(status) && !run.Waited) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "child failed at crash point " << aCrashAt;
    }
    run.First = out.find('A') != std::string::npos;
    run.Second = out.find('B') != std::string::npos;
    const size_t e = out.find('E');
    if (e != std::string::npos && out.back() == '.') {
      run.Ended = true;
      run.Events = std::atoi(out.c_str() + e + 1);
    }
    return run;
  };
  const TRun2 dry = runChild(0);
  ASSERT_FALSE(dry.Waited) << "the second table's commit waited for the first one's journal sync";
  ASSERT_TRUE(dry.Ended);
  ASSERT_TRUE(dry.First && dry.Second);
  {
    SCOPED_TRACE("no crash");
    CheckTables({{kTable, true}, {kOtherTable, true}});
  }
  for (int at = 1; at <= dry.Events; ++at) {
    Restore();
    const TRun2 run = runChild(at);
    ASSERT_FALSE(run.Ended) << "no crash at event " << at;
    SCOPED_TRACE("crash at event " + std::to_string(at));
    // Each table is held to its own acknowledgement, so one may be found before its commit and the
    // other after it.
    CheckTables({{kTable, run.First}, {kOtherTable, run.Second}});
    if (HasFatalFailure()) return;
  }
}

// Two fail-safe commits of one table, the second made while the first
// flushes: it gets the table as soon as the first has committed in memory,
// adds its records on a thread of its own and commits after the first. An
// end at any file event of the two leaves the table before both, after the
// first or after both, and keeps each commit that was acknowledged.
TEST_P(ServerTransactionCrashTest, OneTableCommitsInTurnSurviveAnEndAtEachFileEvent) {
  // Makes the three permitted counts distinct: 40, 81 and 88. A count of 47, the second commit
  // without the first, is not among them.
  constexpr uint32_t kSecond = 7;
  struct TRun2 {
    bool Ended = false;
    bool First = false;   // acknowledged
    bool Second = false;  // acknowledged
    bool Started = false;  // the second was made while the first flushed
    int Events = 0;
  };
  auto runChild = [&](int aCrashAt) {
    int status = 0;
    const std::string out = zbRunInChild(
        [&](int aOut) {
          int code = 0;
          RunEngine([&](TzbServerFolder* aFolder) {
            zbJournalTest::TFileLayer layer(fDir.Path(), aCrashAt ? GetParam() : zbJournalTest::TFileLayer::crNone,
                                            aCrashAt);
            TzbServerRootTable* table = OpenTable(aFolder, kTable);
            std::future<void> second;
            layer.OnEvent = [&](const std::string& aEvent) {
              // Here the trigger is the sync of a file that is not a journal, which puts the first
              // commit in its flush, after it has released the table.
              const bool tableSync = aEvent.rfind("sync:", 0) == 0 && aEvent.find(".n$2") == std::string::npos;
              if (second.valid() || !tableSync) return;
              if (!zbWriteAll(aOut, "S")) code = 4;
              // Started but not waited for here. The second commit has to come after the first, so
              // waiting inside the first one's flush would leave each of them waiting for the
              // other.
              second = std::async(std::launch::async, [&] {
                Commit(table, 3000, kSecond, true);
                if (!zbWriteAll(aOut, "B")) code = 4;
              });
            };
            Commit(table, 1000, kAdded, true);
            if (!zbWriteAll(aOut, "A")) code = 4;
            if (second.valid()) {
              // Waited for only after the first commit has returned. On a timeout _exit avoids the
              // future's destructor, which would block on the same thread.
              if (second.wait_for(std::chrono::seconds(30)) != std::future_status::ready) _exit(5);
              second.get();
            }
            layer.OnEvent = nullptr;
            // Written after both commits, so the count covers the events of the two and the loop
            // below ends the child in either one.
            if (!zbWriteAll(aOut, "E" + std::to_string(layer.Events()) + ".")) code = 4;
            TzbAbstractServerObject::FreeObject(table);
          });
          return code;
        },
        status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status)) << "child failed at crash point " << aCrashAt;
    }
    TRun2 run;
    run.Started = out.find('S') != std::string::npos;
    run.First = out.find('A') != std::string::npos;
    run.Second = out.find('B') != std::string::npos;
    const size_t e = out.find('E');
    if (e != std::string::npos && out.back() == '.') {
      run.Ended = true;
      run.Events = std::atoi(out.c_str() + e + 1);
    }
    return run;
  };
  auto check = [&](const TRun2& aRun) {
    ASSERT_NO_THROW(JournalEngineClass->Check("alias", fDir.Path()));
    std::pair<uint32_t, uint32_t> found;
    ASSERT_NO_THROW(RunEngine([&](TzbServerFolder* aFolder) { found = CountAndScan(aFolder, kTable); }));
    const auto [count, scanned] = found;
    EXPECT_EQ(count, scanned);
    EXPECT_TRUE(count == kBase || count == kBase + kAdded || count == kBase + kAdded + kSecond) << "torn: " << count;
    if (aRun.First) {
      // At least 81 and not exactly 81, since the second commit may have been secured too before
      // the child ended.
      EXPECT_GE(count, kBase + kAdded) << "the first acknowledged commit was lost";
    }
    if (aRun.Second) {
      EXPECT_EQ(count, kBase + kAdded + kSecond) << "the second acknowledged commit was lost";
    }
  };
  const TRun2 dry = runChild(0);
  ASSERT_TRUE(dry.Ended);
  // Started must be set as well: without it the second commit never ran beside the flush and the
  // crash points would cover the first one alone.
  ASSERT_TRUE(dry.Started && dry.First && dry.Second);
  {
    SCOPED_TRACE("no crash");
    check(dry);
  }
  for (int at = 1; at <= dry.Events; ++at) {
    Restore();
    const TRun2 run = runChild(at);
    ASSERT_FALSE(run.Ended) << "no crash at event " << at;
    SCOPED_TRACE("crash at event " + std::to_string(at));
    check(run);
    if (HasFatalFailure()) return;
  }
}

// Runs each of the three crash tests twice, once with the child killed and once with a simulated
// power loss, so a change to the fixture affects six test runs.
INSTANTIATE_TEST_SUITE_P(Ends, ServerTransactionCrashTest,
                         ::testing::Values(zbJournalTest::TFileLayer::crKill,
                                           zbJournalTest::TFileLayer::crPowerLoss),
                         [](const auto& aInfo) {
                           // Test name suffixes must be unique and consist of letters, digits or
                           // underscores, hence these plain words in place of the parameter value.
                           return std::string(aInfo.param == zbJournalTest::TFileLayer::crKill ? "Kill"
                                                                                               : "PowerLoss");
                         });

}  // namespace

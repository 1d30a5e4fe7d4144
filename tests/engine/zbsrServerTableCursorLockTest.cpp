/*
 * Drives the content lock of table cursors from two sessions and looks straight into the table's
 * link lists to see who holds it and who waits. Two cursors of one database and one of another
 * share table T, so a transaction on either database competes for the same root table. Outside a
 * transaction a shared lock is a read hold on the content portal; inside one it is a link that
 * belongs to the transaction and outlives sbcEndContentLock. Requests that may block run in
 * std::async tasks while the test's own thread checks the queue and then ends the holder.
 */
#include "engine/zbsrServerTableCursor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllSyncPortal.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;
using namespace std::chrono_literals;

class TableCursorLockTest : public TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the code below would go on with a database that may not be open.
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenSession(fOtherSession, "bob", "secret"), 0u);
    ASSERT_EQ(OpenPath(fOtherDb, fTemp.Path(), omReadWrite, smShared, fOtherSession), 0u);
    ASSERT_EQ(BuildTable("T", {}), 0u) << LastConvertedText();
    ASSERT_EQ(OpenCursor(fMine, "T"), 0u);
    ASSERT_EQ(OpenCursor(fMineToo, "T"), 0u);
    ASSERT_EQ(OpenCursor(fTheirs, "T", omReadWrite, smShared, fOtherDb), 0u);
    fRoot = fMine->Table()->Root();
  }
  void TearDown() override {
    // Some tests set a deadline on this thread; it is cleared first so that it does not carry over
    // into the clean-up or the next test.
    zbSetDeadline(0, true);
    // Transactions nest and a rollback may end a single level, so a test that stopped early can
    // leave several open. The loop repeats until no transaction is left, gives up after 8 tries,
    // and skips a database that SetUp never opened.
    for (TzbServerDatabase* db : {fDb, fOtherDb})
      for (int i = 0; i < 8 && db && Trans(db); ++i) db->TransactionRollback();
    FreeCursor(fMine);
    FreeCursor(fMineToo);
    FreeCursor(fTheirs);
    TTableCursorTest::TearDown();
  }
  static TzbServerTransaction* Trans(TzbServerDatabase* aDb) {
    // The cast is unchecked and relies on the engine's databases using this context class. A null
    // result means that no transaction is open, which is what ends the loop in TearDown.
    return static_cast<TzbServerTransContext*>(aDb->TransContext())->Transaction();
  }
  // Whether a commit's write phase gets into the table's content portal
  // while the readers stay as they are (it is let go at once when it did).
  bool WriterGetsIn(std::future<void>& aWriter) {
    TzbInternalReadWritePortal& portal = fRoot->ContentPortal();
    // The task gets its own thread because BeginWrite blocks while a reader is inside. When the
    // answer is false the task is still blocked and aWriter owns it: the caller must end the read
    // hold before that future is destroyed or assigned again, since both wait for the task.
    aWriter = std::async(std::launch::async, [&portal] {
      portal.BeginWrite();
      portal.EndWrite();
    });
    return aWriter.wait_for(200ms) == std::future_status::ready;
  }

  TzbServerSession* fOtherSession = nullptr;
  TzbServerDatabase* fOtherDb = nullptr;
  TzbServerTableCursor* fMine = nullptr;
  TzbServerTableCursor* fMineToo = nullptr;
  TzbServerTableCursor* fTheirs = nullptr;
  TzbServerRootTable* fRoot = nullptr;
};

TEST_F(TableCursorLockTest, OutsideTransactionsAReaderHoldsOnlyThePortal) {
  // An exclusive lock needs a transaction to belong to, so it is refused here and leaves no link
  // behind.
  EXPECT_EQ(fMine->sbcBeginContentLock(true, false), zbErr::NoTransactionInProgress);
  EXPECT_NE(LastConvertedText().find("No user transaction is currently in progress."), std::string::npos);
  EXPECT_EQ(fRoot->srtTransLinksGrantedHead, nullptr);

  ASSERT_EQ(fMine->sbcBeginContentLock(false, false), 0u);
  EXPECT_EQ(fMine->stcTransLink, nullptr);
  EXPECT_EQ(fRoot->srtTransLinksGrantedHead, nullptr) << "no transaction link";
  std::future<void> writer;
  EXPECT_FALSE(WriterGetsIn(writer)) << "a commit waits for the reader";
  fMine->sbcEndContentLock();
  // The writer that was stuck in BeginWrite goes through as soon as the read hold ends. Waiting
  // for it here also leaves the future finished before WriterGetsIn assigns it again.
  EXPECT_EQ(writer.wait_for(10s), std::future_status::ready);

  // A cursor that holds the table exclusively takes nothing.
  FreeCursor(fMine);
  FreeCursor(fMineToo);
  FreeCursor(fTheirs);
  ASSERT_EQ(OpenCursor(fMine, "T", omReadWrite, smExclusive), 0u);
  // The call succeeds without entering the portal, which the writer shows by getting through while
  // this lock is still in force.
  ASSERT_EQ(fMine->sbcBeginContentLock(false, false), 0u);
  EXPECT_TRUE(WriterGetsIn(writer));
  fMine->sbcEndContentLock();
  EXPECT_TRUE(WriterGetsIn(writer)) << "and ending it gives nothing back";
}

TEST_F(TableCursorLockTest, TheOnlyHolderUpgradesInPlaceForAllItsCursors) {
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(fMine->sbcBeginContentLock(false, false), 0u);
  TzbServerTransactionLevelTableLink* link = fMine->stcTransLink;
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->ttlExclusive);
  EXPECT_EQ(link->ttlState, ttlsGranted);
  ASSERT_EQ(fMineToo->sbcBeginContentLock(false, false), 0u);
  EXPECT_EQ(fMineToo->stcTransLink, link) << "the transaction's link on the table";
  std::future<void> writer;
  EXPECT_TRUE(WriterGetsIn(writer)) << "inside a transaction the portal is not held";
  fMine->sbcEndContentLock();

  // No other transaction has a link on the table, so nothing has to be waited for: the existing
  // link turns exclusive. It stays the same object, at once head and tail of the granted list, so
  // fMine sees the stronger lock without a call of its own.
  ASSERT_EQ(fMineToo->sbcBeginContentLock(true, true), 0u);
  EXPECT_EQ(fMineToo->stcTransLink, link);
  EXPECT_TRUE(link->ttlExclusive);
  EXPECT_EQ(fMine->stcTransLink, link);
  EXPECT_EQ(fRoot->srtTransLinksGrantedHead, link);
  EXPECT_EQ(fRoot->srtTransLinksGrantedTail, link);
  EXPECT_EQ(fMine->sbcBeginContentLock(true, false), 0u) << "already exclusive";

  // Another transaction now waits for the table; a conditional request
  // gives up at once.
  ASSERT_EQ(fOtherDb->TransactionStart(false, false), 0u);
  zbSetDeadline(60000, true);
  auto conditional = std::async(std::launch::async, [&] {
    // The deadline belongs to a thread, so the task has to set its own; the one set on the test's
    // thread does not reach it.
    zbSetDeadline(60000, true);
    return fTheirs->sbcBeginContentLock(false, true);
  });
  // The 20 seconds are well below the task's deadline of 60, so a conditional request that queued
  // up by mistake would fail here instead of passing as a late time-out.
  ASSERT_EQ(conditional.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(conditional.get(), zbErr::LockTimeOut);
  EXPECT_EQ(fTheirs->stcTransLink, nullptr);
  EXPECT_EQ(fRoot->srtTransLinksPendingHead, nullptr) << "the refused request is gone";

  // A waiting one is granted when the holder ends.
  auto waiting = std::async(std::launch::async, [&] {
    zbSetDeadline(60000, true);
    return fTheirs->sbcBeginContentLock(false, false);
  });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // Ending the transaction drops its link, clears it from the cursor and hands the table to the
  // queued request, so the get() below returns 0.
  ASSERT_EQ(fDb->TransactionCommit(), 0u);
  EXPECT_EQ(fMine->stcTransLink, nullptr);
  EXPECT_EQ(waiting.get(), 0u);
  EXPECT_NE(fTheirs->stcTransLink, nullptr);
}

TEST_F(TableCursorLockTest, OfTwoSharedHoldersTheFirstToWriteWaitsAndTheSecondIsADeadlockVictim) {
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(fOtherDb->TransactionStart(false, false), 0u);
  ASSERT_EQ(fMine->sbcBeginContentLock(false, false), 0u);
  ASSERT_EQ(fTheirs->sbcBeginContentLock(false, false), 0u);
  TzbServerTransactionLevelTableLink* shared = fMine->stcTransLink;

  // fTheirs still holds a shared link, so this upgrade cannot be granted and would block the
  // test's own thread.
  auto upgrade = std::async(std::launch::async, [&] {
    zbSetDeadline(60000, true);
    return fMine->sbcBeginContentLock(true, false);
  });
  // Polls for up to 2000 times 5 ms, about 10 seconds, until the upgrade is queued. The padlock is
  // taken for each look because the other thread writes the field, and is let go before the sleep
  // so that the thread can get on.
  for (int i = 0; i < 2000; ++i) {
    {
      TzbPadlockHold hold(fRoot->srtTransLinksPadlock);
      if (fRoot->srtTransLinksPendingUpgrade) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    TzbPadlockHold hold(fRoot->srtTransLinksPadlock);
    ASSERT_NE(fRoot->srtTransLinksPendingUpgrade, nullptr);
  }
  EXPECT_EQ(upgrade.wait_for(0ms), std::future_status::timeout);

  // Waiting would close a circle: fMine's upgrade waits for this transaction's shared link, and
  // this request would wait for fMine's. The second request is therefore the one refused, without
  // a wait.
  EXPECT_EQ(fTheirs->sbcBeginContentLock(true, false), zbErr::Deadlock);
  EXPECT_EQ(Trans(fOtherDb)->CheckState(), zbErr::Deadlock) << "the victim must roll back";
  EXPECT_EQ(fTheirs->stcTransLink, nullptr) << "its hold on the table is gone";
  // The transaction stays marked, so even a shared request is refused until it is rolled back.
  EXPECT_EQ(fTheirs->sbcBeginContentLock(false, false), zbErr::Deadlock);

  // Granted before the victim rolls back, because the victim's link went away with the refusal.
  ASSERT_EQ(upgrade.get(), 0u);
  ASSERT_NE(fMine->stcTransLink, nullptr);
  EXPECT_TRUE(fMine->stcTransLink->ttlExclusive);
  EXPECT_EQ(fMine->stcTransLink->ttlConvertFrom, nullptr) << "the shared link of the same level was replaced";
  // Unlike the sole holder's upgrade, one that had to queue ends up with a new link in place of
  // the shared one.
  EXPECT_NE(fMine->stcTransLink, shared);
  EXPECT_EQ(fOtherDb->TransactionRollback(), 0u);
}

// A transaction that holds the table goes on at once while another one
// waits for it: a new cursor, opened at an inner level, works under the
// link it holds, and the waiting request stays queued until the holder
// ends. The other transaction opens its cursor at once, holding no lock
// for the open (a change that opens its table then asks for the exclusive
// lock first), and waits at its first read; or it waits to write through a
// cursor it has.
TEST_F(TableCursorLockTest, AHolderOpensAndLocksAgainAtOnceWhileAnotherTransactionWaits) {
  struct TCase {
    const char* Name;
    bool HolderWrites;    // the holder holds the table exclusively
    bool TheyOpen;        // the other one's request comes from reading through a cursor it opens
  } cases[] = {{"a writer, another one opening and reading", true, true}, {"a reader, another one writing", false, false}};
  // The list is changed by the other thread, so it is read under the padlock. The hold ends with
  // the lambda, which keeps the polling loop from blocking the request it waits for.
  auto pending = [this] {
    TzbPadlockHold hold(fRoot->srtTransLinksPadlock);
    return fRoot->srtTransLinksPendingHead != nullptr;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
    ASSERT_EQ(fMine->sbcBeginContentLock(c.HolderWrites, false), 0u);
    TzbServerTransactionLevelTableLink* held = fMine->stcTransLink;
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(fOtherDb->TransactionStart(false, false), 0u);

    TzbServerTableCursor* opened = nullptr;
    auto theirs = std::async(std::launch::async, [&] {
      zbSetDeadline(30000, true);
      uint32_t result = 0;
      if (c.TheyOpen) {
        result = OpenCursor(opened, "T", omReadWrite, smShared, fOtherDb);
        // The value 1 is a marker of this test: it reaches the check on theirs.get() and fails it
        // if the open alone already took a link.
        if (result == 0 && opened->stcTransLink) result = 1;  // the open took a lock
        if (result == 0) result = opened->sbcBeginContentLock(false, false);
        if (result == 0) opened->sbcEndContentLock();
      } else {
        result = fTheirs->sbcBeginContentLock(true, false);
      }
      zbSetDeadline(0, true);
      return result;
    });
    bool waits = false;
    for (const auto until = std::chrono::steady_clock::now() + 30s; !waits && std::chrono::steady_clock::now() < until;
         std::this_thread::yield())
      waits = pending();
    ASSERT_TRUE(waits) << "the other transaction does not wait for the table";

    // This start nests inside the holder's transaction, which is why two commits follow below. The
    // waiting request can be granted after the outer one.
    ASSERT_EQ(fDb->TransactionStart(false, false), 0u) << "an inner level";
    TzbServerTableCursor* again = nullptr;
    ASSERT_EQ(OpenCursor(again, "T"), 0u) << LastConvertedText();
    EXPECT_EQ(again->stcTransLink, held) << "the new cursor works under the transaction's link";
    EXPECT_EQ(again->sbcBeginContentLock(false, false), 0u);
    again->sbcEndContentLock();
    // Asked just where the link is exclusive already. In the reader's case the same call would be
    // an upgrade, which is a different matter from going on under the lock held.
    if (c.HolderWrites) { EXPECT_EQ(again->sbcBeginContentLock(true, false), 0u); }
    EXPECT_TRUE(pending()) << "the other transaction still waits behind the holder";
    EXPECT_EQ(theirs.wait_for(0ms), std::future_status::timeout);
    FreeCursor(again);
    ASSERT_EQ(fDb->TransactionCommit(), 0u);
    ASSERT_EQ(fDb->TransactionCommit(), 0u);

    EXPECT_EQ(theirs.get(), 0u) << "granted when the holder ended";
    EXPECT_EQ(fOtherDb->TransactionCommit(), 0u);
    FreeCursor(opened);
  }
}

TEST_F(TableCursorLockTest, ASnapshotTransactionWritesOnlyTemporaryTablesOnDisk) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  // The result set stands for the temporary table. Its class is not checked by the cast, so
  // sadCreateResultSet must return a table cursor here.
  auto* result = static_cast<TzbServerTableCursor*>(fDb->sadCreateResultSet(&dict, 1000));
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(fDb->TransactionStart(false, true), 0u);

  struct TCase {
    TzbServerTableCursor* Cursor;
    uint32_t Check;      // the write check
    uint32_t Exclusive;  // an exclusive content lock
  } cases[] = {{fMine, zbErr::TableReadOnly, zbErr::TableReadOnly}, {result, 0, 0}};
  // For fMine the shared lock is granted and the exclusive one then refused, which leaves its link
  // shared and marked as a snapshot. The result set gets 0 for all three calls.
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Cursor->sbcCheckTransactionState(), c.Check) << c.Cursor->FullName();
    EXPECT_EQ(c.Cursor->sbcBeginContentLock(false, false), 0u) << c.Cursor->FullName();
    EXPECT_EQ(c.Cursor->sbcBeginContentLock(true, false), c.Exclusive) << c.Cursor->FullName();
  }
  EXPECT_TRUE(fMine->stcTransLink->ttlSnapshot);
  EXPECT_FALSE(fMine->stcTransLink->ttlExclusive);
  EXPECT_EQ(fDb->TransactionRollback(), 0u);
  // Outside the snapshot the table may be written again.
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  EXPECT_EQ(fMine->sbcCheckTransactionState(), 0u);
  EXPECT_EQ(fMine->sbcBeginContentLock(true, false), 0u);
  EXPECT_EQ(fDb->TransactionRollback(), 0u);
  FreeCursor(result);
}

}  // namespace

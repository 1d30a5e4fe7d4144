// An UPDATE or DELETE walking a table while a second session, on its own
// thread, inserts, changes and deletes rows of it: the second session's
// changes wait for the statement's transaction, so the statement changes
// every row its WHERE took at the start once, and no other row. A SELECT's
// key range read meets such changes ahead of it too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using zbQueryTest::Sorted;

constexpr auto kPatience = std::chrono::seconds(30);

struct TWalkOutcome {
  uint32_t Code = 0;
  int32_t Affected = -1;
};

TWalkOutcome ExecOn(TzbSqlDatabaseProxy& aProxy, TzbSqlContext& aContext, const std::string& aText) {
  TzbSqlCompiled compiled(aText);
  compiled.Block->SetDatabase(&aProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0;
  TWalkOutcome outcome;
  outcome.Code = compiled.Statement().Execute(&aContext, live, cursor, read, outcome.Affected);
  delete cursor;
  return outcome;
}

// Set once and seen by a waiter on another thread.
class TSignal {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> hold(fLock);
      fRaised = true;
    }
    fChanged.notify_all();
  }
  bool Await() {
    std::unique_lock<std::mutex> hold(fLock);
    return fChanged.wait_for(hold, kPatience, [this] { return fRaised; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fRaised = false;
};

class SqlDataChangeWalks : public zbQueryTest::TQueryTest {
 protected:
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    Table("t", {"k", "n", "c"}, {});
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "bob"), 0u);
    ASSERT_EQ(OpenPath(fOtherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
    fOther.reset(zbNew<TzbSqlDatabaseProxy>("", nullptr, fOtherDb, 0));
    fOtherContext = std::make_unique<TzbSqlContext>(fOther.get(), 0, nullptr);
  }
  void TearDown() override {
    TzbSqlTableProxy::PostHook = nullptr;
    fOtherContext.reset();
    fOther.reset();
    zbQueryTest::TQueryTest::TearDown();
  }
  // Whether a transaction waits for t, asked until one does or patience
  // runs out.
  bool SomeoneWaitsForT() {
    TzbAbstractCursor* plain = nullptr;
    EXPECT_EQ(0u, fDb->CursorOpen(plain, "t", "", omReadWrite, smShared, 10000, false));
    if (!plain) return false;
    TzbServerRootTable* root = static_cast<TzbServerTableCursor*>(plain)->Table()->Root();
    bool waiting = false;
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         !waiting && std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
      TzbPadlockHold hold(root->srtTransLinksPadlock);
      waiting = root->srtTransLinksPendingHead != nullptr;
    }
    TzbAbstractServerObject::FreeObject(plain);
    return waiting;
  }

  // Whether a transaction waits for t, asked until one does, aDone turns
  // true or patience runs out.
  bool WaitsForTUnless(const std::atomic<bool>& aDone) {
    TzbAbstractCursor* plain = nullptr;
    EXPECT_EQ(0u, fDb->CursorOpen(plain, "t", "", omReadWrite, smShared, 10000, false));
    if (!plain) return false;
    TzbServerRootTable* root = static_cast<TzbServerTableCursor*>(plain)->Table()->Root();
    bool waiting = false;
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         !waiting && !aDone && std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
      TzbPadlockHold hold(root->srtTransLinksPadlock);
      waiting = root->srtTransLinksPendingHead != nullptr;
    }
    TzbAbstractServerObject::FreeObject(plain);
    return waiting;
  }

  TzbServerDatabase* fOtherDb = nullptr;  // freed with its session
  std::unique_ptr<TzbSqlDatabaseProxy> fOther;
  std::unique_ptr<TzbSqlContext> fOtherContext;
};

TEST_F(SqlDataChangeWalks, AWalkChangesEachRowItsWhereTookOnceWhileAnotherSessionChangesTheTable) {
  // Rows move into and out of the WHERE, new ones arrive inside and outside
  // it, and rows inside and outside it go.
  const char* const theirs[] = {
      "INSERT INTO t VALUES (20, 3, 0), (21, 30, 0)",
      "UPDATE t SET n = 2 WHERE k = 9",
      "UPDATE t SET n = 50 WHERE k = 2",
      "DELETE FROM t WHERE k IN (4, 10)",
      "UPDATE t SET c = c + 10 WHERE n <= 6",
  };
  const char* const walks[] = {
      "UPDATE t SET c = c + 1 WHERE n <= 6",
      "UPDATE t SET c = c + 1, n = n - 1 WHERE n <= 6",
      "UPDATE t SET c = c + 1, n = n + 100 WHERE n <= 6 OR k = 11",
      "DELETE FROM t WHERE n <= 6",
  };
  for (const char* walk : walks) {
    SCOPED_TRACE(walk);
    Lite("DELETE FROM t");
    ASSERT_EQ(ExecOn(*fProxy, *Context, "DELETE FROM t").Code, 0u);
    std::vector<zbQueryTest::TRow> rows;
    for (int32_t k = 1; k <= 12; ++k) rows.push_back({k, k, 0});
    Insert("t", rows);

    // The walk's first change lets the other session start and goes on
    // only once that session waits for the table.
    TSignal start;
    std::atomic<bool> walked{false}, waited{false};
    const std::thread::id walker = std::this_thread::get_id();
    TzbSqlTableProxy::PostHook = [&](TzbSqlTableProxy&) -> uint32_t {
      if (std::this_thread::get_id() != walker || walked.exchange(true)) return 0;
      start.Raise();
      waited = SomeoneWaitsForT();
      return 0;
    };
    std::vector<TWalkOutcome> outcomes;
    std::string theirFailure;
    std::thread other([&] {
      zbSetDeadline(60000, true);
      if (!start.Await()) {
        theirFailure = "the walk never began";
      } else {
        theirFailure = zbSqlErrorText([&] {
          for (const char* text : theirs) outcomes.push_back(ExecOn(*fOther, *fOtherContext, text));
        });
      }
      zbSetDeadline(0, true);
    });
    TWalkOutcome mine;
    const std::string mineFailure = zbSqlErrorText([&] { mine = ExecOn(*fProxy, *Context, walk); });
    // The other thread is joined whatever this one met.
    start.Raise();
    other.join();
    TzbSqlTableProxy::PostHook = nullptr;
    ASSERT_EQ(mineFailure, "");
    EXPECT_TRUE(waited) << "the other session's change did not wait for the walk";
    EXPECT_EQ(theirFailure, "") << theirFailure;

    Lite(walk);
    EXPECT_EQ(mine.Code, 0u);
    EXPECT_EQ(mine.Affected, sqlite3_changes(fLite));
    ASSERT_EQ(outcomes.size(), std::size(theirs));
    for (size_t i = 0; i < std::size(theirs); ++i) {
      SCOPED_TRACE(theirs[i]);
      Lite(theirs[i]);
      EXPECT_EQ(outcomes[i].Code, 0u);
      EXPECT_EQ(outcomes[i].Affected, sqlite3_changes(fLite));
    }
    EXPECT_EQ(Sorted(Rows("SELECT k, n, c FROM t")), Sorted(LiteRows("SELECT k, n, c FROM t")));
  }
}

// A SELECT reading t through a key range while a second session, on its own
// thread, changes and deletes rows ahead of the read in the same block,
// committed at once or left in its open transaction: the read hands each of
// its rows once, as its transaction sees it (never a change still
// uncommitted, a committed one only when the writer did not wait for the
// read), and the writer's changes stand afterwards as it left them.
TEST_F(SqlDataChangeWalks, ARangeReadHandsEachRowAsItsTransactionSeesItWhileAnotherSessionChangesRowsAhead) {
  ASSERT_EQ(ExecOn(*fProxy, *Context, "CREATE INDEX tk ON t (k)").Code, 0u);
  const char* const theirs[] = {"UPDATE t SET n = n + 100 WHERE k IN (5, 6)", "DELETE FROM t WHERE k = 7"};
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "uncommitted");
    ASSERT_EQ(ExecOn(*fProxy, *Context, "DELETE FROM t").Code, 0u);
    std::vector<zbQueryTest::TRow> rows;
    for (int32_t k = 1; k <= 12; ++k) rows.push_back({k, k, 0});
    Insert("t", rows);

    // The read's first row lets the other session start and goes on once
    // that session waits for the table or has done its changes.
    TSignal start, readDone;
    std::atomic<bool> read{false}, changed{false};
    bool waited = false;
    const std::thread::id reader = std::this_thread::get_id();
    TzbSqlTableProxy::PostHook = [&](TzbSqlTableProxy&) -> uint32_t {
      if (std::this_thread::get_id() != reader || read.exchange(true)) return 0;
      start.Raise();
      waited = WaitsForTUnless(changed);
      return 0;
    };
    std::vector<uint32_t> codes;
    std::string theirFailure;
    std::thread other([&] {
      zbSetDeadline(60000, true);
      if (!start.Await()) {
        theirFailure = "the read never began";
      } else {
        theirFailure = zbSqlErrorText([&] {
          if (!commit) codes.push_back(ExecOn(*fOther, *fOtherContext, "START TRANSACTION").Code);
          for (const char* text : theirs) codes.push_back(ExecOn(*fOther, *fOtherContext, text).Code);
          changed = true;
          if (!commit) {
            readDone.Await();
            codes.push_back(ExecOn(*fOther, *fOtherContext, "COMMIT").Code);
          }
        });
      }
      changed = true;
      zbSetDeadline(0, true);
    });
    std::vector<std::string> seen;
    const std::string mineFailure = zbSqlErrorText([&] { seen = Rows("SELECT k, n FROM t WHERE k BETWEEN 2 AND 11"); });
    readDone.Raise();
    start.Raise();
    other.join();
    TzbSqlTableProxy::PostHook = nullptr;
    ASSERT_EQ(mineFailure, "");
    EXPECT_EQ(theirFailure, "") << theirFailure;
    for (uint32_t code : codes) EXPECT_EQ(code, 0u);

    // Each row of the range once, never with a change still uncommitted: a
    // committed one may show (the writer did not wait for the read), row by
    // row, or not (the read holds what it took).
    std::map<int32_t, std::vector<int32_t>> byKey;
    for (const std::string& row : seen) {
      const size_t bar = row.find('|');
      ASSERT_NE(bar, std::string::npos) << row;
      byKey[std::stoi(row.substr(0, bar))].push_back(std::stoi(row.substr(bar + 1)));
    }
    for (int32_t k = 2; k <= 11; ++k) {
      SCOPED_TRACE(k);
      const std::vector<int32_t>& ns = byKey[k];
      const bool changes = commit && !waited;
      if (k == 7 && changes) {
        EXPECT_LE(ns.size(), 1u);
      } else {
        EXPECT_EQ(ns.size(), 1u);
      }
      for (int32_t n : ns) EXPECT_TRUE(n == k || (changes && (k == 5 || k == 6) && n == k + 100)) << n;
    }
    EXPECT_EQ(byKey.size(), 10u);
    // Afterwards the writer's changes stand.
    EXPECT_EQ(Sorted(Rows("SELECT k, n FROM t WHERE k BETWEEN 5 AND 7")),
              Sorted({Rows("SELECT 5, 105 FROM t WHERE k = 1")[0], Rows("SELECT 6, 106 FROM t WHERE k = 1")[0]}));
  }
}

}  // namespace

// An UPDATE or DELETE walking a table while a second session, on its own
// thread, inserts, changes and deletes rows of it: the second session's
// changes wait for the statement's transaction, so the statement changes
// every row its WHERE took at the start once, and no other row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

}  // namespace

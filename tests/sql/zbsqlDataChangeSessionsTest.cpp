// Two sessions, each with a database and an SQL context of its own,
// changing and reading one table: the second one's change waits for the
// first one's explicit transaction and then works on what it committed.
// A snapshot transaction of one reads the tables as they were when it
// first read, whatever the other commits between its statements.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "tests/sql/zbsqlQueryTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using zbQueryTest::Sorted;

constexpr auto kPatience = std::chrono::seconds(30);

struct TOutcome {
  uint32_t Code = 0;
  int32_t Affected = -1;
};

TOutcome ExecOn(TzbSqlDatabaseProxy& aProxy, TzbSqlContext& aContext, const std::string& aText) {
  TzbSqlCompiled compiled(aText);
  compiled.Block->SetDatabase(&aProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0;
  TOutcome outcome;
  outcome.Code = compiled.Statement().Execute(&aContext, live, cursor, read, outcome.Affected);
  delete cursor;
  return outcome;
}

std::vector<std::string> ReadOn(TzbSqlDatabaseProxy& aProxy, TzbSqlContext& aContext,
                                const std::string& aText = "SELECT k, n FROM t") {
  TzbSqlCompiled compiled(aText);
  compiled.Block->SetDatabase(&aProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  EXPECT_EQ(compiled.Statement().Execute(&aContext, live, cursor, read, affected), 0u);
  auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
  if (!result) throw EInvalidCast("no result cursor");
  std::unique_ptr<TzbSqlTableProxy> reader(
      zbNew<TzbSqlTableProxy>(nullptr, &aProxy, result, "result", "", somReadOnly, false));
  return Sorted(zbQueryTest::ReadAll(*reader).Rows);
}

class SqlDataChangeSessions : public zbQueryTest::TQueryTest {
 protected:
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<zbQueryTest::TRow> rows;
    for (int32_t k = 1; k <= 12; ++k) rows.push_back({k, k});
    Table("t", {"k", "n"}, rows);
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "bob"), 0u);
    ASSERT_EQ(OpenPath(fOtherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
    fOther.reset(zbNew<TzbSqlDatabaseProxy>("", nullptr, fOtherDb, 0));
    fOtherContext = std::make_unique<TzbSqlContext>(fOther.get(), 0, nullptr);
  }
  void TearDown() override {
    fOtherContext.reset();
    for (int i = 0; i < 8 && fOtherDb && fOther && fOther->ExplicitTransInProgress(); ++i) fOther->AbortTransaction();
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

TEST_F(SqlDataChangeSessions, TheSecondSessionsChangesWaitForTheFirstsTransactionAndSeeWhatItCommitted) {
  const char* const mine[] = {
      "UPDATE t SET n = n + 100 WHERE k <= 6",
      "INSERT INTO t VALUES (50, 50), (51, 51)",
      "DELETE FROM t WHERE k = 12",
  };
  const char* const theirs[] = {
      "UPDATE t SET n = n * 2 WHERE k >= 5",
      "DELETE FROM t WHERE n > 200",
      "INSERT INTO t VALUES (60, 60)",
      "UPDATE t SET k = k + 1000 WHERE n = 102",
  };

  ASSERT_EQ(ExecOn(*fProxy, *Context, "START TRANSACTION").Code, 0u);
  for (const char* text : mine) {
    SCOPED_TRACE(text);
    const TOutcome outcome = ExecOn(*fProxy, *Context, text);
    Lite(text);
    EXPECT_EQ(outcome.Code, 0u);
    EXPECT_EQ(outcome.Affected, sqlite3_changes(fLite));
  }
  const std::vector<std::string> afterMine = Sorted(LiteRows("SELECT k, n FROM t"));
  EXPECT_EQ(ReadOn(*fProxy, *Context), afterMine);

  std::vector<TOutcome> outcomes;
  std::vector<std::string> theirReadInside, theirReadAfter;
  std::string theirFailure;
  std::thread other([&] {
    zbSetDeadline(60000, true);
    theirFailure = zbSqlErrorText([&] {
      if (ExecOn(*fOther, *fOtherContext, "START TRANSACTION").Code != 0) return;
      for (const char* text : theirs) outcomes.push_back(ExecOn(*fOther, *fOtherContext, text));
      theirReadInside = ReadOn(*fOther, *fOtherContext);
      if (ExecOn(*fOther, *fOtherContext, "COMMIT").Code != 0) return;
      theirReadAfter = ReadOn(*fOther, *fOtherContext);
    });
    zbSetDeadline(0, true);
  });
  bool waited = false;
  // The other thread is joined whatever this one meets.
  const std::string mineFailure = zbSqlErrorText([&] {
    waited = SomeoneWaitsForT();
    // What this session holds it reads at once, the other one's change
    // waiting or not.
    EXPECT_EQ(ReadOn(*fProxy, *Context), afterMine);
    EXPECT_EQ(ExecOn(*fProxy, *Context, "COMMIT").Code, 0u);
  });
  if (!mineFailure.empty()) ExecOn(*fProxy, *Context, "ROLLBACK");
  other.join();
  ASSERT_EQ(mineFailure, "");
  EXPECT_TRUE(waited) << "the other session's change did not wait for this session's transaction";
  EXPECT_EQ(theirFailure, "") << theirFailure;

  ASSERT_EQ(outcomes.size(), std::size(theirs));
  for (size_t i = 0; i < std::size(theirs); ++i) {
    SCOPED_TRACE(theirs[i]);
    Lite(theirs[i]);
    EXPECT_EQ(outcomes[i].Code, 0u);
    EXPECT_EQ(outcomes[i].Affected, sqlite3_changes(fLite));
  }
  const std::vector<std::string> afterBoth = Sorted(LiteRows("SELECT k, n FROM t"));
  EXPECT_EQ(theirReadInside, afterBoth);
  EXPECT_EQ(theirReadAfter, afterBoth);
  EXPECT_EQ(ReadOn(*fProxy, *Context), afterBoth);
}

// The code and text a statement answers, raised or returned.
zbProxyTest::TFailure AnswerOn(TzbSqlDatabaseProxy& aProxy, TzbSqlContext& aContext, const std::string& aText) {
  uint32_t code = 0;
  zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
    TzbSqlCompiled compiled(aText);
    compiled.Block->SetDatabase(&aProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    code = compiled.Statement().Execute(&aContext, live, cursor, read, affected);
    // A result is read to its end.
    if (auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor)) {
      std::unique_ptr<TzbSqlTableProxy> reader(
          zbNew<TzbSqlTableProxy>(nullptr, &aProxy, result, "result", "", somReadOnly, false));
      zbQueryTest::ReadAll(*reader);
    } else {
      delete cursor;
    }
  });
  if (code != 0) {
    failure.Code = code;
    EzbBaseException::GetLastConvertedException(code, failure.Text);
  }
  return failure;
}

// The other session holds t in its transaction. A statement of this
// session that must wait for it answers the lock time-out naming the other
// session, whether it runs in a transaction of its own, in one the client
// started with the wire's request, or in one SQL started. (A read outside
// any transaction reads the committed rows and waits for nothing.)
TEST_F(SqlDataChangeSessions, ALockWaitAnswersTheLockTimeOutNamingTheOtherSessionInAndOutOfTransactions) {
  ASSERT_EQ(ExecOn(*fOther, *fOtherContext, "START TRANSACTION").Code, 0u);
  ASSERT_EQ(ExecOn(*fOther, *fOtherContext, "UPDATE t SET n = n + 1 WHERE k = 1").Code, 0u);
  const char* const statements[] = {
      "SELECT k, n FROM t",
      "UPDATE t SET n = 0 WHERE k = 2",
      "DELETE FROM t WHERE k = 3",
      "INSERT INTO t VALUES (70, 70)",
  };
  // Each wait lasts the database's time-out.
  const uint32_t timeout = fDb->Timeout();
  fDb->SetTimeout(300);
  enum TWhere { wNone, wWire, wSql };
  for (const TWhere where : {wNone, wWire, wSql}) {
    for (const char* text : statements) {
      SCOPED_TRACE(std::string(text) + (where == wNone   ? ""
                                        : where == wWire ? " in a wire transaction"
                                                         : " in START TRANSACTION"));
      if (where == wWire) {
        ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
      }
      if (where == wSql) {
        ASSERT_EQ(ExecOn(*fProxy, *Context, "START TRANSACTION").Code, 0u);
      }
      const zbProxyTest::TFailure answer = AnswerOn(*fProxy, *Context, text);
      if (where == wNone && text == statements[0]) {
        EXPECT_EQ(answer.Text, "<no failure>");
        continue;
      }
      EXPECT_EQ(answer.Code, 10249u) << answer.Text;
      EXPECT_TRUE(zbContains(answer.Text, "bob")) << answer.Text;
      if (where == wWire) {
        EXPECT_EQ(fDb->TransactionRollback(), 0u);
      }
      if (where == wSql) {
        EXPECT_EQ(ExecOn(*fProxy, *Context, "ROLLBACK").Code, 0u);
      }
    }
  }
  fDb->SetTimeout(timeout);
  ASSERT_EQ(ExecOn(*fOther, *fOtherContext, "COMMIT").Code, 0u);
  EXPECT_EQ(ReadOn(*fProxy, *Context, "SELECT n FROM t WHERE k <= 3"), (std::vector<std::string>{"2", "2", "3"}));
}

// Both sessions bind a change of t inside their transactions, as a client
// prepares its statement there, before either runs it. Binding opens the
// table but asks for no lock of it, so the first change to run gets the
// exclusive lock and the second one waits for its commit, rather than both
// holding the shared lock and the second failing the upgrade with 10255.
TEST_F(SqlDataChangeSessions, TwoWritersBoundInTheirTransactionsQueueInsteadOfDeadlocking) {
  const char* const texts[] = {
      "UPDATE t SET n = n + 1 WHERE k = 1",
      "DELETE FROM t WHERE k = 2",
      "INSERT INTO t SELECT k + 100, n FROM t WHERE k = 3",
  };
  // The table is watched through a session of its own: the two that run
  // the changes are each used by one thread at a time.
  TzbServerSession* watcher = nullptr;
  ASSERT_EQ(OpenSession(watcher, "carol"), 0u);
  TzbServerDatabase* watchDb = nullptr;
  ASSERT_EQ(OpenPath(watchDb, fTemp.Path(), omReadOnly, smShared, watcher), 0u);
  TzbAbstractCursor* watch = nullptr;
  ASSERT_EQ(0u, watchDb->CursorOpen(watch, "t", "", omReadOnly, smShared, 10000, false));
  TzbServerRootTable* root = static_cast<TzbServerTableCursor*>(watch)->Table()->Root();
  // Until aDone or a transaction waits for t.
  const auto doneOrWaiting = [&](const std::atomic<bool>& aDone) {
    for (const auto until = std::chrono::steady_clock::now() + kPatience;
         !aDone.load() && std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
      TzbPadlockHold hold(root->srtTransLinksPadlock);
      if (root->srtTransLinksPendingHead || root->srtTransLinksPendingUpgrade) break;
    }
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_EQ(ExecOn(*fProxy, *Context, "START TRANSACTION").Code, 0u);
    ASSERT_EQ(ExecOn(*fOther, *fOtherContext, "START TRANSACTION").Code, 0u);
    TzbSqlCompiled mine(text);
    TzbSqlCompiled theirs(text);
    mine.Block->SetDatabase(fProxy);
    theirs.Block->SetDatabase(fOther.get());
    mine.Statement().Bind(false, Context.get());
    theirs.Statement().Bind(false, fOtherContext.get());
    const auto run = [](TzbSqlCompiled& aCompiled, TzbSqlContext& aContext, uint32_t& aCode, std::atomic<bool>& aDone) {
      zbSetDeadline(60000, true);
      const std::string error = zbSqlErrorText([&] {
        bool live = false;
        TzbAbstractCursor* cursor = nullptr;
        int32_t read = 0, affected = 0;
        aCode = aCompiled.Statement().Execute(&aContext, live, cursor, read, affected);
        delete cursor;
      });
      if (!error.empty() && aCode == 0) aCode = 1;
      zbSetDeadline(0, true);
      aDone = true;
    };
    uint32_t mineCode = 0, theirCode = 0;
    std::atomic<bool> mineDone{false}, theirDone{false};
    std::thread first([&] { run(mine, *Context, mineCode, mineDone); });
    doneOrWaiting(mineDone);
    std::thread second([&] { run(theirs, *fOtherContext, theirCode, theirDone); });
    doneOrWaiting(theirDone);
    first.join();
    EXPECT_EQ(mineCode, 0u);
    EXPECT_EQ(ExecOn(*fProxy, *Context, mineCode == 0 ? "COMMIT" : "ROLLBACK").Code, 0u);
    second.join();
    EXPECT_EQ(theirCode, 0u) << "the second change did not wait for the first one's commit";
    EXPECT_EQ(ExecOn(*fOther, *fOtherContext, theirCode == 0 ? "COMMIT" : "ROLLBACK").Code, 0u);
  }
  TzbAbstractServerObject::FreeObject(watch);
  EXPECT_EQ(ReadOn(*fProxy, *Context, "SELECT k, n FROM t WHERE k <= 3 OR k > 100"),
            (std::vector<std::string>{"103|3", "103|3", "1|3", "3|3"}));
}

TEST_F(SqlDataChangeSessions, ASnapshotReadsEveryTableAsAtItsFirstReadWhileTheOtherSessionCommits) {
  Table("u", {"k", "n"}, {{1, 1}, {2, 2}});
  // Commits of the other session between the snapshot's first statement and
  // its next, each on one table or on both.
  const std::vector<std::vector<const char*>> cases = {
      {"INSERT INTO t VALUES (40, 40)", "INSERT INTO u VALUES (41, 41)"},
      {"DELETE FROM t WHERE k <= 3", "UPDATE u SET n = n + 10"},
      {"INSERT INTO u VALUES (42, 42)", "DELETE FROM t WHERE k = 12"},
      {"UPDATE t SET n = n + 1; UPDATE u SET n = n + 1"},
  };
  const char* const reads[] = {"SELECT k, n FROM t", "SELECT k, n FROM u",
                               "SELECT t.k, u.n FROM t JOIN u ON t.k = u.k"};
  const auto liteRows = [&] {
    std::vector<std::vector<std::string>> rows;
    for (const char* read : reads) rows.push_back(Sorted(LiteRows(read)));
    return rows;
  };
  const auto readAll = [&] {
    std::vector<std::vector<std::string>> rows;
    for (const char* read : reads) rows.push_back(ReadOn(*fProxy, *Context, read));
    return rows;
  };
  for (const std::vector<const char*>& commits : cases) {
    SCOPED_TRACE(commits.front());
    const std::vector<std::vector<std::string>> before = liteRows();
    ASSERT_EQ(fProxy->StartTransaction(true, false, false), 0u);
    std::vector<std::vector<std::string>> first, second;
    const std::string failure = zbSqlErrorText([&] {
      first.push_back(ReadOn(*fProxy, *Context, reads[0]));
      for (const char* commit : commits) {
        const std::string text = commit;
        // One commit may hold several statements.
        ASSERT_EQ(ExecOn(*fOther, *fOtherContext, "START TRANSACTION").Code, 0u);
        for (size_t start = 0; start < text.size();) {
          const size_t end = std::min(text.find(';', start), text.size());
          const std::string statement = text.substr(start, end - start);
          EXPECT_EQ(ExecOn(*fOther, *fOtherContext, statement).Code, 0u) << statement;
          Lite(statement);
          start = end + 1;
        }
        ASSERT_EQ(ExecOn(*fOther, *fOtherContext, "COMMIT").Code, 0u);
      }
      second = readAll();
    });
    fProxy->Commit();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(first.front(), before.front());
    EXPECT_EQ(second, before);
    EXPECT_EQ(readAll(), liteRows());
  }
}

}  // namespace

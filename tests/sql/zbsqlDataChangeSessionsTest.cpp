// Two sessions, each with a database and an SQL context of its own,
// changing and reading one table: the second one's change waits for the
// first one's explicit transaction and then works on what it committed.
// A snapshot transaction of one reads the tables as they were when it
// first read, whatever the other commits between its statements.
#include <gtest/gtest.h>

#include <chrono>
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

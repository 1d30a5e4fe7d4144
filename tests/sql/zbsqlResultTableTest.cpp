// The temporary tables that hold a statement's result: they live in the
// engine's memory (no file in the database's folder, whatever their size),
// a result larger than the statement's memory budget goes to the temporary
// store, whatever the cache's size, and reads back as it was written, BLOBs
// included, and two sessions fill and read results of their own at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrTemporaryStorageBase.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

// The rows of a result read to the end as text, one line a row.
std::vector<std::string> ResultTableRows(TzbSqlTableProxy& aTable) {
  std::vector<std::string> rows;
  for (bool more = aTable.First(); more; more = aTable.Next()) {
    std::string row;
    for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
      const Variant value = aTable.FieldC(i)->GetValue(false);
      row += (i ? "|" : "") + (value.IsNull() || value.IsEmpty() ? std::string("<null>") : value.AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

// The BLOB text of row aKey: long enough that a few thousand rows pass a
// budget of one megabyte, and different in every row.
std::string ResultTableMemo(int32_t aKey) {
  std::string text;
  while (text.size() < 1500) text += "m" + std::to_string(aKey * 7 + static_cast<int32_t>(text.size())) + ";";
  return text;
}

class SqlResultTable : public zbQueryTest::TQueryTest {
 protected:
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    fKeptMB = zbSqlStatementMemoryMB();
    // Results past their budget spill and read back thousands of blocks,
    // which under the sanitizers on a loaded machine can pass the fixture's
    // ten-second operation limit.
    GenerousLimits({fDb});
    ASSERT_EQ(0u, BuildTable("b", {{"k", zbtInt32}, {"s", zbtNullString, 20}, {"m", zbtBlobMemo}}));
  }
  void TearDown() override {
    zbSqlSetStatementMemoryMB(fKeptMB);
    zbQueryTest::TQueryTest::TearDown();
  }

  // Rows 1..aCount of b, each with its key's text and BLOB; the expected
  // result lines of SELECT k, s, m FROM b ORDER BY k.
  std::vector<std::string> FillB(int32_t aCount) {
    std::vector<std::string> expected;
    std::unique_ptr<TzbSqlTableProxy> table(Open("b"));
    table->BeginBatchPostMode();
    for (int32_t k = 1; k <= aCount; ++k) {
      const std::string text = "s" + std::to_string(k);
      table->Insert();
      table->FieldC(0)->SetValue(Variant(k), false, false);
      table->FieldC(1)->SetValue(Variant(text), false, false);
      table->FieldC(2)->SetValue(Variant(ResultTableMemo(k)), false, false);
      EXPECT_EQ(table->Post(), 0u);
      expected.push_back(std::to_string(k) + "|" + text + "|" + ResultTableMemo(k));
    }
    table->EndBatchPostMode(false);
    return expected;
  }

  // The names in the database's folder.
  std::set<std::string> FolderFiles() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Runs aText on aProxy and hands its result's proxy to aRead.
  template <class F>
  void WithResult(TzbSqlDatabaseProxy* aProxy, TzbSqlContext* aContext, const std::string& aText, F&& aRead) {
    TzbSqlCompiled compiled(aText);
    compiled.Block->SetDatabase(aProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    ASSERT_EQ(compiled.Statement().Execute(aContext, live, cursor, read, affected), 0u) << aText;
    ASSERT_FALSE(live);
    auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    ASSERT_NE(result, nullptr);
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, aProxy, result, "result", "", somReadOnly, false));
    aRead(*reader);
  }

  int32_t fKeptMB = 0;
};

TEST_F(SqlResultTable, AResultWhileItIsReadAndAfterItIsClosedLeavesNoFileInTheFolder) {
  FillB(800);
  const std::set<std::string> before = FolderFiles();
  // One row, and a result of about 1.2 MB past a budget of 1 MB.
  for (const char* text : {"SELECT k, s FROM b WHERE k = 17", "SELECT k, s, m FROM b ORDER BY k DESC"}) {
    SCOPED_TRACE(text);
    zbSqlSetStatementMemoryMB(1);
    WithResult(fProxy, Context.get(), text, [&](TzbSqlTableProxy& aResult) {
      EXPECT_GE(aResult.GetRecordCount(), 1);
      EXPECT_EQ(FolderFiles(), before);
    });
    EXPECT_EQ(FolderFiles(), before);
  }
}

TEST_F(SqlResultTable, AResultPastTheBudgetReadsBackAsItWasWrittenBlobsIncluded) {
  // A cache smaller than the result: its blocks go to the temporary store.
  fEngine->BufferManager()->SetTempStoreSize(64);
  fEngine->BufferManager()->SetMaxRAM(1);
  const std::vector<std::string> expected = FillB(800);
  std::vector<std::string> small, large;
  zbSqlSetStatementMemoryMB(1);
  WithResult(fProxy, Context.get(), "SELECT k, s, m FROM b ORDER BY k", [&](TzbSqlTableProxy& aResult) {
    small = ResultTableRows(aResult);
    EXPECT_GT(fEngine->BufferManager()->TempStore()->InUse(), 0) << "the result is not all in memory";
  });
  zbSqlSetStatementMemoryMB(256);
  WithResult(fProxy, Context.get(), "SELECT k, s, m FROM b ORDER BY k",
             [&](TzbSqlTableProxy& aResult) { large = ResultTableRows(aResult); });
  ASSERT_EQ(small.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(small[i], expected[i]) << "row " << i;
  EXPECT_EQ(large, small);
}

// What a result may hold past its budget: the blocks the operation at hand
// holds and the headers made with its files.
constexpr int64_t kResultTableSlack = 64 * 1024;

// What the result table behind aResult holds in memory under its budget.
const TzbMemoryCharge* ResultTableCharge(TzbSqlTableProxy& aResult) {
  auto* cursor = dynamic_cast<TzbServerTableCursor*>(aResult.Cursor());
  if (!cursor || !cursor->Table()) return nullptr;
  return cursor->Table()->Root()->MemoryCharge();
}

// A result of about 1.4 MB from 200 rows of b: each row from key aFromKey
// on with each key up to 64, and its expected lines.
std::string ResultTableWideQuery(int32_t aFromKey) {
  return "SELECT x.k, x.s, x.m, y.k FROM b x, b y WHERE x.k >= " + std::to_string(aFromKey) +
         " AND y.k <= 64 ORDER BY x.k, y.k";
}
std::vector<std::string> ResultTableWideRows(const std::vector<std::string>& aRowsOfB, int32_t aFromKey) {
  std::vector<std::string> rows;
  for (size_t i = static_cast<size_t>(aFromKey - 1); i < aRowsOfB.size(); ++i)
    for (int32_t k = 1; k <= 64; ++k) rows.push_back(aRowsOfB[i] + "|" + std::to_string(k));
  return rows;
}

TEST_F(SqlResultTable, AResultPastTheBudgetSpillsInALargeCacheAndGivesItsMemoryBackWhenClosed) {
  // The cache could hold the whole result: only the statement's budget
  // sends its blocks, versions of the filling transaction included, to the
  // temporary store.
  fEngine->BufferManager()->SetTempStoreSize(64);
  fEngine->BufferManager()->SetMaxRAM(256);
  const std::vector<std::string> expected = ResultTableWideRows(FillB(200), 1);
  TzbBufferManager& cache = *fEngine->BufferManager();
  zbSqlSetStatementMemoryMB(1);
  std::vector<std::string> rows;
  WithResult(fProxy, Context.get(), ResultTableWideQuery(1), [&](TzbSqlTableProxy& aResult) {
    const TzbMemoryCharge* charge = ResultTableCharge(aResult);
    ASSERT_NE(charge, nullptr);
    EXPECT_EQ(charge->Budget(), int64_t{1} << 20);
    EXPECT_GT(cache.TempStore()->InUse(), 0) << "the result is all in memory";
    EXPECT_GT(charge->Peak(), charge->Budget() - charge->Budget() / 4) << "the result is smaller than its budget";
    EXPECT_LE(charge->Peak(), charge->Budget() + kResultTableSlack);
    rows = ResultTableRows(aResult);
    EXPECT_LE(charge->Held(), charge->Budget() + kResultTableSlack) << "read back past the budget";
  });
  EXPECT_EQ(cache.ChargedMemory(), 0) << "a closed result still holds memory";
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << "row " << i;
}

// Without room in the temporary store (none, or one at its limit) and with
// a small cache, a result past its budget fails with a coded error, gives
// back all it held, memory and store, and the next statements, of the same
// session and of another, run.
TEST_F(SqlResultTable, AResultPastTheBudgetWithoutRoomInTheTemporaryStoreFailsAndGivesItsMemoryBack) {
  struct TCase {
    const char* Name;
    int32_t StoreMB;
    std::string Query;
  };
  // About 1.4 MB, and about 11 MB: past the budget and a store of one 4 MB chunk.
  const std::vector<TCase> cases = {
      {"no store", 0, ResultTableWideQuery(1)},
      {"store at its limit", 4,
       "SELECT x.k, x.s, x.m, y.k, z.k FROM b x, b y, b z WHERE y.k <= 64 AND z.k <= 8 ORDER BY x.k, y.k, z.k"},
  };
  fEngine->BufferManager()->SetMaxRAM(1);
  FillB(200);
  TzbBufferManager& cache = *fEngine->BufferManager();
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
  GenerousLimits({fDb, otherDb});
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0));
  TzbSqlContext otherContext(other.get(), 0, nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    cache.SetTempStoreSize(c.StoreMB);
    zbSqlSetStatementMemoryMB(1);
    {
      TzbSqlCompiled compiled(c.Query);
      compiled.Block->SetDatabase(fProxy);
      bool live = false;
      TzbAbstractCursor* cursor = nullptr;
      int32_t read = 0, affected = 0;
      const zbProxyTest::TFailure failure = zbProxyTest::FailureOf(
          [&] { compiled.Statement().Execute(Context.get(), live, cursor, read, affected); });
      EXPECT_EQ(failure.Code, static_cast<uint32_t>(zbErr::StatementMemoryExceeded)) << failure.Text;
      EXPECT_NE(failure.Text.find(zbErrorCodeToText(zbErr::StatementMemoryExceeded)), std::string::npos)
          << failure.Text;
      EXPECT_EQ(cursor, nullptr) << "a failed statement hands out a result";
    }
    EXPECT_EQ(cache.ChargedMemory(), 0) << "a failed statement still holds memory";
    EXPECT_EQ(cache.TempStore()->InUse(), 0) << "a failed statement still holds blocks in the store";
    WithResult(fProxy, Context.get(), "SELECT k FROM b WHERE k = 17",
               [&](TzbSqlTableProxy& aResult) { EXPECT_EQ(ResultTableRows(aResult), std::vector<std::string>{"17"}); });
    WithResult(other.get(), &otherContext, "SELECT k FROM b WHERE k = 18",
               [&](TzbSqlTableProxy& aResult) { EXPECT_EQ(ResultTableRows(aResult), std::vector<std::string>{"18"}); });
  }
}

// The sessions' suite, of its own for the thread sanitizer.
class SqlResultTableSessions : public SqlResultTable {};

TEST_F(SqlResultTableSessions, TwoSessionsReadResultsOfTheirOwnAtOnce) {
  const std::vector<std::string> expected = FillB(200);
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
  GenerousLimits({fDb, otherDb});
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0));
  TzbSqlContext otherContext(other.get(), 0, nullptr);

  // Each session holds a result open while the other builds and reads its
  // own, then both read to the end.
  WithResult(fProxy, Context.get(), "SELECT k, s, m FROM b ORDER BY k", [&](TzbSqlTableProxy& aFirst) {
    ASSERT_TRUE(aFirst.First());
    WithResult(other.get(), &otherContext, "SELECT k, s, m FROM b ORDER BY k DESC", [&](TzbSqlTableProxy& aSecond) {
      std::vector<std::string> reversed(expected.rbegin(), expected.rend());
      EXPECT_EQ(ResultTableRows(aSecond), reversed);
    });
    EXPECT_EQ(ResultTableRows(aFirst), expected);
  });

  // And from two threads, each its own session, many results in turn.
  auto reader = [&](TzbSqlDatabaseProxy* aProxy, TzbSqlContext* aContext, std::vector<std::string>* aFailures) {
    for (int32_t i = 0; i < 20; ++i) {
      const int32_t key = 1 + (i * 37) % 200;
      WithResult(aProxy, aContext, "SELECT k, s, m FROM b WHERE k >= " + std::to_string(key) + " ORDER BY k",
                 [&](TzbSqlTableProxy& aResult) {
                   const std::vector<std::string> rows = ResultTableRows(aResult);
                   if (rows != std::vector<std::string>(expected.begin() + (key - 1), expected.end()))
                     aFailures->push_back("from key " + std::to_string(key));
                 });
    }
  };
  std::vector<std::string> failures[2];
  std::thread first(reader, fProxy, Context.get(), &failures[0]);
  std::thread second(reader, other.get(), &otherContext, &failures[1]);
  first.join();
  second.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
}

TEST_F(SqlResultTableSessions, TwoSessionsFillResultsPastTheirBudgetsAtOnce) {
  // Both results spill while the other session's fill and reads, and the
  // cache's trims from either thread, meet their blocks.
  fEngine->BufferManager()->SetTempStoreSize(64);
  fEngine->BufferManager()->SetMaxRAM(256);
  const std::vector<std::string> rowsOfB = FillB(200);
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
  GenerousLimits({fDb, otherDb});
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0));
  TzbSqlContext otherContext(other.get(), 0, nullptr);
  zbSqlSetStatementMemoryMB(1);
  auto reader = [&](TzbSqlDatabaseProxy* aProxy, TzbSqlContext* aContext, int32_t aFirstKey,
                    std::vector<std::string>* aFailures) {
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t key = aFirstKey + i * 10;
      WithResult(aProxy, aContext, ResultTableWideQuery(key), [&](TzbSqlTableProxy& aResult) {
        if (ResultTableRows(aResult) != ResultTableWideRows(rowsOfB, key))
          aFailures->push_back("rows from key " + std::to_string(key));
        // Larger than the budget: held within it only by spilling.
        const TzbMemoryCharge* charge = ResultTableCharge(aResult);
        if (!charge || charge->Peak() > charge->Budget() + kResultTableSlack ||
            charge->Peak() <= charge->Budget() - charge->Budget() / 4)
          aFailures->push_back("memory from key " + std::to_string(key));
      });
    }
  };
  std::vector<std::string> failures[2];
  std::thread first(reader, fProxy, Context.get(), 1, &failures[0]);
  std::thread second(reader, other.get(), &otherContext, 5, &failures[1]);
  first.join();
  second.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  EXPECT_EQ(fEngine->BufferManager()->ChargedMemory(), 0);
}


TEST_F(SqlResultTableSessions, EightSessionsMakeAndReadResultsWhileAWriterCommits) {
  // Each statement of a session makes, fills, reads and drops a result table
  // of its own, starts a snapshot reader and takes transaction numbers while
  // the other sessions do the same and a writer's commits freeze the files
  // those readers read.
  constexpr int kSessions = 8;
  constexpr int32_t kRows = 100;
  const std::vector<std::string> expected = FillB(kRows);
  ASSERT_EQ(0u, BuildTable("w", {{"k", zbtInt32}}));
  TzbBufferManager* cache = fEngine->BufferManager();
  const TzbLSN lsnBefore = cache->CurrentLSN();
  struct TSession {
    TzbServerDatabase* Db = nullptr;
    std::unique_ptr<TzbSqlDatabaseProxy> Proxy;
    std::unique_ptr<TzbSqlContext> Context;
    std::vector<std::string> Failures;
  };
  std::vector<TSession> sessions(kSessions);
  std::vector<TzbServerDatabase*> dbs{fDb};
  for (int i = 0; i < kSessions; ++i) {
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "reader" + std::to_string(i)), 0u);
    ASSERT_EQ(OpenPath(sessions[i].Db, fTemp.Path(), omReadWrite, smShared, session), 0u);
    dbs.push_back(sessions[i].Db);
    sessions[i].Proxy.reset(zbNew<TzbSqlDatabaseProxy>("", nullptr, sessions[i].Db, 0));
    sessions[i].Context = std::make_unique<TzbSqlContext>(sessions[i].Proxy.get(), 0, nullptr);
  }
  for (TzbServerDatabase* db : dbs) GenerousLimits({db});
  const std::set<std::string> filesBefore = FolderFiles();
  auto reader = [&](TSession* aSession, int aIndex) {
    for (int32_t i = 0; i < 40; ++i) {
      const int32_t key = 1 + (i * 13 + aIndex * 7) % kRows;
      WithResult(aSession->Proxy.get(), aSession->Context.get(),
                 "SELECT k, s, m FROM b WHERE k = " + std::to_string(key),
                 [&](TzbSqlTableProxy& aResult) {
                   if (ResultTableRows(aResult) != std::vector<std::string>{expected[key - 1]})
                     aSession->Failures.push_back("key " + std::to_string(key));
                 });
      if (i % 8 == 0)
        WithResult(aSession->Proxy.get(), aSession->Context.get(),
                   "SELECT k, s, m FROM b WHERE k >= " + std::to_string(key) + " ORDER BY k",
                   [&](TzbSqlTableProxy& aResult) {
                     if (ResultTableRows(aResult) !=
                         std::vector<std::string>(expected.begin() + (key - 1), expected.end()))
                       aSession->Failures.push_back("from key " + std::to_string(key));
                   });
    }
  };
  std::atomic<bool> readersDone{false};
  int32_t written = 0;
  std::thread writer([&] {
    std::unique_ptr<TzbSqlTableProxy> table(Open("w"));
    while (!readersDone.load() || written < 20) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(++written), false, false);
      if (table->Post() != 0) break;
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) threads.emplace_back(reader, &sessions[i], i);
  for (std::thread& thread : threads) thread.join();
  readersDone.store(true);
  writer.join();
  for (int i = 0; i < kSessions; ++i)
    EXPECT_TRUE(sessions[i].Failures.empty()) << i << ": " << sessions[i].Failures.front();
  std::unique_ptr<TzbSqlTableProxy> table(Open("w"));
  int32_t rows = 0;
  for (bool more = table->First(); more; more = table->Next()) ++rows;
  EXPECT_EQ(rows, written);
  // Every transaction took a number of its own, and no result's blocks stay
  // charged or in the folder.
  EXPECT_GT(cache->CurrentLSN(), lsnBefore + kSessions * 40);
  EXPECT_EQ(cache->ChargedMemory(), 0);
  EXPECT_EQ(FolderFiles(), filesBefore);
}

}  // namespace

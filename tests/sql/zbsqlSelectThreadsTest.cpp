// SELECT statements meeting other threads: another session changing the
// table while the row build reads it, and another session's exclusive open
// asking the SELECT's table to close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/access/zbsqlTableProxy.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

TzbSqlSELECT& SelectOf(TzbSqlRootNode& aStatement) {
  auto* expression = dynamic_cast<TzbSqlTableExp*>(&aStatement);
  TzbSqlSELECT* select = expression ? expression->PlainSelect() : nullptr;
  if (!select) throw EInvalidCast("no plain SELECT");
  return *select;
}

// The first column of every row, in the table's order.
std::vector<int32_t> FirstColumn(TzbSqlTableProxy& aTable) {
  std::vector<int32_t> values;
  for (bool more = aTable.First(); more; more = aTable.Next())
    values.push_back(aTable.FieldC(0)->GetValue(false).AsInteger());
  return values;
}

void InsertValue(TzbSqlTableProxy& aTable, int32_t aValue) {
  aTable.Insert();
  aTable.FieldC(0)->SetValue(Variant(aValue), false, false);
  ASSERT_EQ(aTable.Post(), 0u);
}

bool DeleteValue(TzbSqlTableProxy& aTable, int32_t aValue) {
  for (bool more = aTable.First(); more; more = aTable.Next())
    if (aTable.FieldC(0)->GetValue(false).AsInteger() == aValue) return aTable.Delete() == 0u;
  return false;
}

// A table t of the values 0 to 199, a context of our own session whose
// external column PACE calls back for every row the build evaluates, and
// two more sessions on the same database.
class SqlSelectThreads : public zbProxyTest::TProxyTest {
 protected:
  static constexpr int32_t kRows = 200;

  void SetUp() override {
    zbProxyTest::TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("t", {{"v", zbtInt32}}));
    {
      std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
      // One batch: a post of its own each would write the file each time.
      table->BeginBatchPostMode();
      for (int32_t value = 0; value < kRows; ++value) InsertValue(*table, value);
      table->EndBatchPostMode(false);
    }
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
    Context->ExternalColumnResolver = [](const std::string& aName, TzbFieldType& aType, int32_t& aSize, int32_t&,
                                         TzbLocaleDescriptor*&) {
      if (zbCompareTextAscii(aName, "PACE") != 0) return -1;
      aType = zbtInt32;
      aSize = 4;
      return 0;
    };
    Context->ExternalColumnGetter = [this](int32_t) {
      if (OnRow) OnRow(++RowsEvaluated);
      return Variant(int32_t{0});
    };
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "bob"), 0u);
    ASSERT_EQ(OpenPath(fOtherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
    fOther.reset(zbNew<TzbSqlDatabaseProxy>("", nullptr, fOtherDb, 0));
    TzbServerSession* third = nullptr;
    ASSERT_EQ(OpenSession(third, "carol"), 0u);
    TzbServerDatabase* thirdDb = nullptr;
    ASSERT_EQ(OpenPath(thirdDb, fTemp.Path(), omReadWrite, smShared, third), 0u);
    fThird.reset(zbNew<TzbSqlDatabaseProxy>("", nullptr, thirdDb, 0));
  }
  void TearDown() override {
    Context.reset();
    fOther.reset();
    fThird.reset();
    zbProxyTest::TProxyTest::TearDown();
  }

  std::unique_ptr<TzbSqlCompiled> Compile(const std::string& aText) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(fProxy);
    return compiled;
  }
  // The statement run as a client runs it, its cursor read through a proxy
  // of its own.
  std::vector<int32_t> Run(TzbSqlRootNode& aStatement) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(aStatement.Execute(Context.get(), live, cursor, read, affected), 0u);
    auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!result) throw EInvalidCast("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, result, "result", "", somReadOnly, false));
    return FirstColumn(*reader);
  }
  // The other session's attempt to open t exclusively, on a thread of its
  // own; the open cursor is closed again.
  uint32_t OpenExclusivelyElsewhere() {
    uint32_t result = 0;
    std::thread other([&] {
      TzbAbstractCursor* cursor = nullptr;
      result = fOtherDb->CursorOpen(cursor, "t", "", omReadWrite, smExclusive, 0, false);
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    });
    other.join();
    return result;
  }

  std::unique_ptr<TzbSqlContext> Context;
  std::function<void(int32_t)> OnRow;
  int32_t RowsEvaluated = 0;
  TzbServerDatabase* fOtherDb = nullptr;
  std::unique_ptr<TzbSqlDatabaseProxy> fOther;
  std::unique_ptr<TzbSqlDatabaseProxy> fThird;
};

// The other session starts once the build has begun and runs on while it
// reads; halfway through the build waits until half of the changes are
// made. Each change inserts a new value and deletes an original one, from
// the front (already read) and the back (not reached yet) by turns; at
// the halfway row a third session deletes that very row. A row there
// throughout is read once, and no row is read twice.
TEST_F(SqlSelectThreads, ARowBuildWhileAnotherSessionInsertsAndDeletesLosesAndDoublesNoRow) {
  constexpr int32_t kChanges = 20;
  const char* const statements[] = {"SELECT v, pace FROM t", "SELECT v, pace FROM t WHERE v >= 0 ORDER BY v DESC"};
  int32_t round = 0;
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    const std::vector<int32_t> before = [&] {
      std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
      return FirstColumn(*table);
    }();
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    int32_t changes = 0;
    std::vector<int32_t> deleted;
    bool deletesFailed = false;
    const int32_t base = 1000 * ++round;
    // Earlier rounds took the ends of the original values.
    const int32_t taken = (round - 1) * kChanges / 2;
    std::thread writer([&] {
      std::unique_ptr<TzbSqlTableProxy> table(fOther->TableByName(nullptr, "", "t", "", somWriteShared, true));
      {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, kPatience, [&] { return started; })) return;
      }
      for (int32_t k = 0; k < kChanges; ++k) {
        InsertValue(*table, base + k);
        const int32_t victim = k % 2 ? taken + k / 2 : kRows - 1 - taken - k / 2;
        const bool done = DeleteValue(*table, victim);
        std::lock_guard<std::mutex> hold(lock);
        if (done) deleted.push_back(victim);
        else deletesFailed = true;
        ++changes;
        changed.notify_all();
      }
    });
    RowsEvaluated = 0;
    bool waited = false;
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    TzbSqlSELECT& select = SelectOf(compiled->Statement());
    // A third session deletes the row the build stands on, once.
    std::optional<int32_t> underfoot;
    OnRow = [&](int32_t aRow) {
      std::unique_lock<std::mutex> hold(lock);
      if (aRow == 1) {
        started = true;
        changed.notify_all();
      } else if (aRow == kRows / 2) {
        waited = changed.wait_for(hold, kPatience, [&] { return changes >= kChanges / 2; });
        hold.unlock();
        const int32_t value =
            select.TablesReferencedByOrder->GetItem(0)->Table()->FieldC(0)->GetValue(false).AsInteger();
        bool done = false;
        std::thread third([&] {
          std::unique_ptr<TzbSqlTableProxy> table(fThird->TableByName(nullptr, "", "t", "", somWriteShared, true));
          done = DeleteValue(*table, value);
        });
        third.join();
        if (done) underfoot = value;
      }
    };
    const std::vector<int32_t> rows = Run(compiled->Statement());
    OnRow = nullptr;
    writer.join();
    EXPECT_TRUE(waited) << "the other session made no change during the build";
    EXPECT_FALSE(deletesFailed);
    ASSERT_EQ(changes, kChanges);
    ASSERT_TRUE(underfoot.has_value());
    deleted.push_back(*underfoot);

    std::vector<int32_t> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << testing::PrintToString(rows);
    for (int32_t value : before) {
      if (std::find(deleted.begin(), deleted.end(), value) == deleted.end()) {
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), value)) << value;
      }
    }
    for (int32_t value : sorted) {
      const bool present = std::find(before.begin(), before.end(), value) != before.end();
      const bool inserted = value >= base && value < base + kChanges;
      EXPECT_TRUE(present || inserted) << value;
    }
    if (std::string(text).find("ORDER BY") != std::string::npos) {
      EXPECT_TRUE(std::is_sorted(rows.rbegin(), rows.rend())) << testing::PrintToString(rows);
    }
    // Run again afterwards, the statement reads the table as it now is.
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
    std::vector<int32_t> now = FirstColumn(*table);
    table.reset();
    std::vector<int32_t> again = Run(compiled->Statement());
    std::sort(now.begin(), now.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, now);
  }
}

// Another session that wants t to itself asks every cursor of t to close;
// the SELECT's request handler takes its lock container's padlock on that
// session's thread. An idle bound SELECT lets go of its tables and its
// kept result and binds again at its next run; a SELECT that is running
// keeps them, and the open is refused.
TEST_F(SqlSelectThreads, AnotherSessionsExclusiveOpenClosesTheTablesOfAnIdleSelectOnly) {
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v, pace FROM t WHERE v < 5");
  TzbSqlSELECT& select = SelectOf(compiled->Statement());
  ASSERT_NE(select.GetResultTable(Context.get(), true), nullptr);
  ASSERT_TRUE(select.Bound);

  EXPECT_EQ(OpenExclusivelyElsewhere(), 0u);
  EXPECT_FALSE(select.Bound);
  EXPECT_EQ(select.ResultTable(), nullptr);
  {
    std::unique_ptr<TzbSqlTableProxy> table(fOther->TableByName(nullptr, "", "t", "", somWriteShared, true));
    InsertValue(*table, -1);
  }
  EXPECT_EQ(Run(compiled->Statement()), (std::vector<int32_t>{0, 1, 2, 3, 4, -1}));

  // Busy: the request comes while the build evaluates its first row.
  uint32_t busyOpen = 0;
  bool asked = false;
  OnRow = [&](int32_t aRow) {
    if (aRow != 1) return;
    asked = true;
    busyOpen = OpenExclusivelyElsewhere();
  };
  TzbSqlTableProxy* result = select.GetResultTable(Context.get(), true);
  OnRow = nullptr;
  ASSERT_TRUE(asked);
  EXPECT_NE(busyOpen, 0u);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(select.Bound);
  EXPECT_EQ(FirstColumn(*result), (std::vector<int32_t>{0, 1, 2, 3, 4, -1}));
  // Idle again, it gives way once more.
  EXPECT_EQ(OpenExclusivelyElsewhere(), 0u);
  EXPECT_FALSE(select.Bound);
  EXPECT_EQ(Run(compiled->Statement()), (std::vector<int32_t>{0, 1, 2, 3, 4, -1}));
}

// The other session opens t exclusively again and again, on its own
// thread, while this one runs a bound SELECT again and again: each close
// request lands before, between or during the runs. A run then gives all
// its rows, or, when the other session holds t at that moment, is refused
// at opening the table; no run gives part of its rows.
TEST_F(SqlSelectThreads, ExclusiveOpensRacingTheRunsOfASelectLeaveEachRunWholeOrRefused) {
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v FROM t WHERE v < 5 ORDER BY v DESC");
  const std::vector<int32_t> expected{4, 3, 2, 1, 0};
  ASSERT_EQ(Run(compiled->Statement()), expected);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> opened{0};
  std::thread other([&] {
    while (!stop.load()) {
      TzbAbstractCursor* cursor = nullptr;
      if (fOtherDb->CursorOpen(cursor, "t", "", omReadWrite, smExclusive, 0, false) == 0) opened.fetch_add(1);
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    }
  });
  // The first open finds the SELECT idle and bound, and succeeds.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (opened.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GT(opened.load(), 0);
  for (int32_t run = 0; run < 30; ++run) {
    std::vector<int32_t> rows;
    const std::string error = zbSqlErrorText([&] { rows = Run(compiled->Statement()); });
    if (error.empty()) {
      EXPECT_EQ(rows, expected) << run;
    } else {
      EXPECT_NE(error.find("Unable to open table"), std::string::npos) << run << ": " << error;
      EXPECT_TRUE(rows.empty());
    }
  }
  stop.store(true);
  other.join();
  // Once the other session is gone every run is whole.
  EXPECT_EQ(Run(compiled->Statement()), expected);
}

}  // namespace

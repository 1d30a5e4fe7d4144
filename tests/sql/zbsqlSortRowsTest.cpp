// Sorting results without an index: ORDER BY (with TOP and START AT kept in a
// bounded heap), the grouping table's order and DISTINCT give the rows, and
// their order, that the index gave, in memory and spilled past a small
// statement budget; what a sort held stays within the budget and is given
// back.
#include "sql/exec/zbsqlTableExpSorter.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using namespace zbQueryTest;

class SqlSortRows : public TQueryTest {
 protected:
  void TearDown() override {
    zbSqlSetSortRowsInMemory(true);
    zbSqlSetStatementMemoryMB(zbSqlDefaultStatementMemoryMB);
    TQueryTest::TearDown();
  }
  // A new context takes the budget the setting holds now.
  void Budget(int32_t aMegabytes) {
    zbSqlSetStatementMemoryMB(aMegabytes);
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }
  // id 1..aCount in record order; a few values repeat often, with NULLs;
  // the texts differ in case and trailing blanks only. The wide text column
  // makes a few thousand rows pass a megabyte.
  void Mixed(const std::string& aName, int32_t aCount) {
    ASSERT_EQ(0u, BuildTable(aName, {{"id", zbtInt32}, {"a", zbtInt32}, {"s", zbtShortString, 120}}));
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aName, "", somWriteShared, true));
    static const char* const kTexts[] = {"abc", "ABC", "abc ", "b", nullptr, "Abc", "b  ", ""};
    uint32_t seed = 12345;
    table->BeginBatchPostMode();
    for (int32_t id = 1; id <= aCount; ++id) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = seed >> 8;
      table->Insert();
      table->FieldC(0)->SetValue(Variant(id), false, false);
      table->FieldC(1)->SetValue(r % 13 == 0 ? Variant::Null() : Variant(static_cast<int32_t>(r % 97) - 40), false,
                                 false);
      const char* text = kTexts[(r >> 7) % 8];
      table->FieldC(2)->SetValue(text ? Variant(std::string(text)) : Variant::Null(), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
    table->EndBatchPostMode(false);
  }
  // Rows as the client reads them, texts bracketed so that blanks show.
  std::vector<std::string> Exact(const std::string& aText) { return BracketedRows(aText, "|"); }
};

// Each statement where the order of equal keys, NULLs, case and trailing
// blanks could tell a sort from the index it replaces.
const char* const kSortRowsStatements[] = {
    "SELECT id, a FROM t ORDER BY a",
    "SELECT id, a FROM t ORDER BY a DESC",
    "SELECT TOP 7 id, a FROM t ORDER BY a DESC",
    "SELECT TOP 5, 9 id, a FROM t ORDER BY a",
    "SELECT TOP 4, 7990 id FROM t ORDER BY a",
    "SELECT TOP 4, 9000 id FROM t ORDER BY a",
    "SELECT TOP 0 id FROM t ORDER BY a",
    "SELECT TOP 10 PERCENT id, s FROM t ORDER BY s DESC",
    "SELECT id, s FROM t ORDER BY s, a DESC",
    "SELECT TOP 20 id, s FROM t ORDER BY s IGNORE CASE DESC",
    "SELECT a, COUNT(*), SUM(id), MIN(s) FROM t GROUP BY a",
    "SELECT s, COUNT(*), MAX(id) FROM t GROUP BY s",
    "SELECT a * 2 + 1, s, COUNT(a) FROM t GROUP BY a, s",
    "SELECT a, MAX(id) FROM t GROUP BY a HAVING COUNT(*) > 40",
    "SELECT TOP 3 a, COUNT(*) FROM t GROUP BY a ORDER BY 2 DESC, 1",
    "SELECT DISTINCT a, s FROM t ORDER BY a DESC, s",
    "SELECT DISTINCT s FROM t",
    "SELECT COUNT(*) FROM t WHERE id IN (SELECT a FROM t GROUP BY a)",
};

TEST_F(SqlSortRows, InMemoryAndSpilledSortsGiveTheIndexOrder) {
  GenerousLimits({fDb});
  Mixed("t", 8000);
  std::vector<std::vector<std::string>> byIndex;
  zbSqlSetSortRowsInMemory(false);
  for (const char* text : kSortRowsStatements) byIndex.push_back(Exact(text));
  zbSqlSetSortRowsInMemory(true);
  const int64_t runsBefore = zbSqlSortRunsWritten();
  for (size_t i = 0; i < std::size(kSortRowsStatements); ++i)
    EXPECT_EQ(Exact(kSortRowsStatements[i]), byIndex[i]) << "in memory: " << kSortRowsStatements[i];
  EXPECT_EQ(zbSqlSortRunsWritten(), runsBefore) << "the default budget holds these sorts";
  Budget(1);
  for (size_t i = 0; i < std::size(kSortRowsStatements); ++i)
    EXPECT_EQ(Exact(kSortRowsStatements[i]), byIndex[i]) << "spilled: " << kSortRowsStatements[i];
  EXPECT_GT(zbSqlSortRunsWritten(), runsBefore) << "a full sort of the rows passes one megabyte";
  // The fixture's rows: ties by record order, NULLs first ascending.
  EXPECT_EQ(byIndex[2].size(), 7u);
  EXPECT_EQ(byIndex[4].size(), 4u);
  EXPECT_EQ(byIndex[5].size(), 0u);
  EXPECT_EQ(byIndex[6].size(), 0u);
}

// Rows the row builder hands to the sort as it makes them: over joins
// (hash and nested loop), an outer join's unmatched rows, OR terms,
// expressions, columns not selected, grouping and a sub-query, with ties,
// NULLs, DESC, several keys, TOP past the row count, TOP 0 and START AT past
// the end.
const char* const kSortWhileBuiltStatements[] = {
    "SELECT t.id, u.id FROM t JOIN u ON t.a = u.a ORDER BY u.id DESC, t.s",
    "SELECT TOP 9 t.id, u.s FROM t JOIN u ON t.id = u.id ORDER BY u.s DESC",
    "SELECT TOP 4, 6 t.id, u.a FROM t, u WHERE t.a = u.a AND u.id < 40 ORDER BY u.a, t.id DESC",
    "SELECT TOP 50000 t.id, u.id FROM t LEFT OUTER JOIN u ON t.id = u.a ORDER BY u.id, t.a DESC",
    "SELECT TOP 0 t.id FROM t JOIN u ON t.id = u.id ORDER BY t.a",
    "SELECT TOP 5, 90000 t.id FROM t JOIN u ON t.id = u.id ORDER BY t.a",
    "SELECT TOP 6 id, a * 3 - id FROM t WHERE a > 10 OR s = 'b' ORDER BY 2 DESC",
    "SELECT TOP 8 s FROM t ORDER BY a DESC, id",
    "SELECT TOP 7, 3 id, s FROM t ORDER BY s IGNORE CASE, a DESC",
    "SELECT TOP 3, 2 a, COUNT(*) FROM t GROUP BY a ORDER BY 2 DESC, 1",
    "SELECT TOP 5 id FROM t WHERE a IN (SELECT TOP 3 a FROM u ORDER BY s DESC, id) ORDER BY id DESC",
};

TEST_F(SqlSortRows, RowsSortedWhileTheyAreBuiltGiveTheIndexOrder) {
  GenerousLimits({fDb});
  Mixed("t", 8000);
  Mixed("u", 400);
  std::vector<std::vector<std::string>> byIndex;
  zbSqlSetSortRowsInMemory(false);
  for (const char* text : kSortWhileBuiltStatements) byIndex.push_back(Exact(text));
  zbSqlSetSortRowsInMemory(true);
  for (size_t i = 0; i < std::size(kSortWhileBuiltStatements); ++i)
    EXPECT_EQ(Exact(kSortWhileBuiltStatements[i]), byIndex[i]) << "in memory: " << kSortWhileBuiltStatements[i];
  Budget(1);
  for (size_t i = 0; i < std::size(kSortWhileBuiltStatements); ++i)
    EXPECT_EQ(Exact(kSortWhileBuiltStatements[i]), byIndex[i]) << "spilled: " << kSortWhileBuiltStatements[i];
  // The fixture's rows: the cuts fall where the statements say.
  EXPECT_EQ(byIndex[1].size(), 9u);
  EXPECT_EQ(byIndex[2].size(), 4u);
  EXPECT_EQ(byIndex[3].size(), 8158u);  // every joined row, under the TOP
  EXPECT_EQ(byIndex[4].size(), 0u);
  EXPECT_EQ(byIndex[5].size(), 0u);
  EXPECT_EQ(byIndex[8].size(), 7u);
}

TEST_F(SqlSortRows, AStatementFailingWhileItsRowsAreSortedGivesItsMemoryBack) {
  GenerousLimits({fDb});
  Mixed("t", 8000);
  Budget(1);
  const int64_t held = zbSqlStatementMemoryHeld();
  // The division fails at row 7000: past the first runs of a full sort, and
  // inside a bounded heap's reading.
  for (const char* text : {"SELECT id, s, 10 / (id - 7000) FROM t ORDER BY s, a",
                           "SELECT TOP 5, 3 id, 10 / (id - 7000) FROM t ORDER BY a DESC"}) {
    EXPECT_NE(Failure(text), "") << text;
    EXPECT_EQ(zbSqlStatementMemoryHeld(), held) << text;
  }
  EXPECT_EQ(Exact("SELECT TOP 2 id FROM t ORDER BY a DESC, id DESC").size(), 2u);
  EXPECT_EQ(Exact("SELECT TOP 3 id FROM t WHERE id > 7990 ORDER BY s, id DESC").size(), 3u);
  EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
}

TEST_F(SqlSortRows, ASortPastTheBudgetHoldsNoMoreThanTheBudgetAndGivesItBack) {
  GenerousLimits({fDb});
  ASSERT_EQ(0u, BuildTable("n", {{"v", zbtInt32}}));
  // Some 32 bytes a row in the sort: twice the budget.
  constexpr int32_t kRows = 65536;
  {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "n", "", somWriteShared, true));
    table->BeginBatchPostMode();
    for (int32_t i = 0; i < kRows; ++i) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(static_cast<int32_t>((int64_t{i} * 7919) % kRows)), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
    table->EndBatchPostMode(false);
  }
  Budget(1);
  const int64_t held = zbSqlStatementMemoryHeld();
  const int64_t runsBefore = zbSqlSortRunsWritten();
  zbSqlResetStatementMemoryPeak();
  const std::vector<std::string> rows = Rows("SELECT v FROM n ORDER BY v DESC");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(rows.front(), std::to_string(kRows - 1));
  EXPECT_EQ(rows.back(), "0");
  EXPECT_GT(zbSqlSortRunsWritten(), runsBefore);
  // The budget, plus the one block a sort always takes to go on.
  EXPECT_LE(zbSqlStatementMemoryPeak() - held, (int64_t{1} << 20) + (int64_t{256} << 10));
  EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
  // A TOP keeps its rows in a heap and writes no run.
  const int64_t runsTop = zbSqlSortRunsWritten();
  EXPECT_EQ(Rows("SELECT TOP 3, 2 v FROM n ORDER BY v"), Texts({"1", "2", "3"}));
  EXPECT_EQ(zbSqlSortRunsWritten(), runsTop);
  EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
}

}  // namespace

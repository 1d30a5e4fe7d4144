// The statement's memory budget over the hash join, EXCEPT and INTERSECT
// and an IN over a sub-query read as key ranges: at a large budget and at
// a small one the same rows (SQLite's), the high-water mark within the budget and
// every byte given back, also by statements failing midway; a set operation
// whose single row passes the budget fails with the budget's code; the
// DISTINCT aggregates of the sorted grouping pass charge their values.
#include "sql/tree/zbsqlStatementMemory.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using namespace zbQueryTest;

constexpr int64_t kStatementBudgetSmall = int64_t{1} << 20;
// A budget below a megabyte, so that a few thousand rows pass it.
constexpr int64_t kStatementBudgetSlim = int64_t{160} << 10;
constexpr int64_t kStatementBudgetLarge = int64_t{256} << 20;
// What the high-water mark may pass the budget by: a row an operator must
// keep to go on, and the bookkeeping of a spill.
constexpr int64_t kStatementBudgetSlack = int64_t{64} << 10;

class SqlStatementBudget : public TQueryTest {
 protected:
  void SetUp() override {
    TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    fKeptMB = zbSqlStatementMemoryMB();
    // Statements over some thousand rows, some read through the loop or key
    // by key, may take long on a loaded machine under the sanitizers.
    GenerousLimits({fDb});
  }
  void TearDown() override {
    zbSqlSetStatementMemoryMB(fKeptMB);
    TQueryTest::TearDown();
  }

  // l: 2,400 rows over 1,800 keys k, r: 2,800 over 2,100, both with an
  // index on k. A row is (k, v, w) and two columns made of k and w, which
  // widen its key; rows repeat in both tables, and about a third of l's
  // rows are also r's. A text column that stays Null widens the records
  // the hash join copies.
  void TwoTables() {
    const std::vector<std::string> columns{"k", "v", "w", "a", "b"};
    std::vector<zbProxyTest::TFieldDef> fields;
    for (const std::string& column : columns) fields.push_back({column, zbtInt32});
    fields.push_back({"pad", zbtShortString, 250});
    auto row = [](int32_t aK, int32_t aV, int32_t aW) { return TRow{aK, aV, aW, aK * 7 + aW, aK * 13 - aW}; };
    std::vector<TRow> left, right;
    for (int32_t i = 0; i < 2400; ++i) left.push_back(row(i % 1800, i % 3, i % 100));
    for (int32_t i = 0; i < 2800; ++i) right.push_back(row(i % 2100, (i / 2) % 3, i % 100));
    ASSERT_EQ(0u, BuildTable("l", fields, {{"l_k", {"k"}, idAll}}));
    ASSERT_EQ(0u, BuildTable("r", fields, {{"r_k", {"k"}, idAll}}));
    Lite("CREATE TABLE l(k INTEGER, v INTEGER, w INTEGER, a INTEGER, b INTEGER)");
    Lite("CREATE TABLE r(k INTEGER, v INTEGER, w INTEGER, a INTEGER, b INTEGER)");
    Lite("BEGIN");
    InsertBatch("l", left);
    InsertBatch("r", right);
    Lite("COMMIT");
  }

  // A fresh context, under a budget of aBytes.
  void Budget(int64_t aBytes) {
    zbSqlSetStatementMemoryBytes(aBytes);
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }

  struct TRun {
    std::vector<std::string> Rows;
    int64_t Peak = 0;  // above what was held before
    bool Logged = false;
  };
  // aText at a budget of aBytes; whether the plan log shows aLine.
  TRun RunAt(const std::string& aText, int64_t aBytes, const std::string& aLine) {
    Budget(aBytes);
    const int64_t held = zbSqlStatementMemoryHeld();
    zbSqlResetStatementMemoryPeak();
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    compiled->Block->SetVerboseLogging(true);
    TRun run;
    run.Rows = RunStatement(compiled->Statement()).Rows;
    run.Peak = zbSqlStatementMemoryPeak() - held;
    TzbSqlLogList* log = compiled->Block->LogList();
    for (int32_t i = 0; log && i < log->Count(); ++i)
      if (!aLine.empty() && log->Strings(i).find(aLine) != std::string::npos) run.Logged = true;
    EXPECT_EQ(Context->StatementMemory.Used(), 0);
    EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
    return run;
  }

  // The failure of aText, which leaves no result and holds nothing after.
  zbProxyTest::TFailure FailureAt(const std::string& aText, int64_t aBytes) {
    Budget(aBytes);
    const int64_t held = zbSqlStatementMemoryHeld();
    std::unique_ptr<TzbSqlCompiled> compiled;
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
      compiled = Compile(aText);
      compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    });
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Context->StatementMemory.Used(), 0);
    EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
    return failure;
  }

  // l's rows as EXCEPT ALL r keeps them (aExcept) or INTERSECT ALL r
  // (otherwise), from SQLite's counts per row: the difference, the smaller.
  std::vector<std::string> AllRows(bool aExcept) {
    const std::string counts =
        "SELECT x.k, x.v, x.w, x.a, x.b, x.n, COALESCE(y.n, 0) FROM "
        "(SELECT k, v, w, a, b, COUNT(*) AS n FROM l GROUP BY k, v, w, a, b) x LEFT JOIN "
        "(SELECT k, v, w, a, b, COUNT(*) AS n FROM r GROUP BY k, v, w, a, b) y "
        "ON x.k = y.k AND x.v = y.v AND x.w = y.w AND x.a = y.a AND x.b = y.b";
    std::vector<std::string> rows;
    for (const std::string& line : LiteRows(counts)) {
      const size_t last = line.rfind('|'), before = line.rfind('|', last - 1);
      const int32_t mine = std::stoi(line.substr(before + 1, last - before - 1));
      const int32_t theirs = std::stoi(line.substr(last + 1));
      const int32_t times = aExcept ? mine - theirs : std::min(mine, theirs);
      for (int32_t i = 0; i < times; ++i) rows.push_back(line.substr(0, before));
    }
    return Sorted(rows);
  }

  int32_t fKeptMB = zbSqlDefaultStatementMemoryMB;
};

TEST_F(SqlStatementBudget, OperatorsPastOneMegabyteGiveTheSameRowsWithinItAndGiveBackWhatTheyHeld) {
  TwoTables();
  const std::string hashed = "Hash join. Driving (outer) table:";
  const std::string past = "Hash join past the statement's memory budget";
  const std::vector<std::string> exceptAll = AllRows(true), intersectAll = AllRows(false);
  ASSERT_FALSE(exceptAll.empty());
  ASSERT_FALSE(intersectAll.empty());
  // The statement; the rows expected when SQLite does not run it; whether
  // both budgets give the rows in one order (the join and the key ranges
  // may read in another); whether it is a hash join, which the plan shows.
  struct TCase {
    const char* Text;
    const std::vector<std::string>* Expected;
    bool Ordered;
    bool Join;
  };
  const TCase cases[] = {
      {"SELECT l.k, l.w, r.w FROM l JOIN r ON l.k = r.k AND l.v = r.v WHERE l.k < 600", nullptr, false, true},
      {"SELECT l.k, l.w, r.w FROM l LEFT OUTER JOIN r ON l.k = r.k AND l.w = r.w WHERE l.k < 600", nullptr, false,
       true},
      {"SELECT k, v, w, a, b FROM l EXCEPT SELECT k, v, w, a, b FROM r", nullptr, true, false},
      {"SELECT k, v, w, a, b FROM l EXCEPT ALL SELECT k, v, w, a, b FROM r", &exceptAll, true, false},
      {"SELECT k, v, w, a, b FROM l INTERSECT SELECT k, v, w, a, b FROM r", nullptr, true, false},
      {"SELECT k, v, w, a, b FROM l INTERSECT ALL SELECT k, v, w, a, b FROM r", &intersectAll, true, false},
      {"SELECT l.k, l.w FROM l WHERE l.k IN (SELECT r.k FROM r WHERE r.k < 900)", nullptr, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRun large = RunAt(c.Text, kStatementBudgetLarge, hashed);
    const TRun small = RunAt(c.Text, kStatementBudgetSlim, past);
    // The operator needs more than the small budget, and keeps within it.
    EXPECT_GT(large.Peak, kStatementBudgetSlim);
    EXPECT_LE(small.Peak, kStatementBudgetSlim + kStatementBudgetSlack);
    EXPECT_EQ(large.Logged, c.Join);
    EXPECT_EQ(small.Logged, c.Join);
    EXPECT_FALSE(large.Rows.empty());
    if (c.Ordered) {
      EXPECT_EQ(small.Rows, large.Rows);
    } else {
      EXPECT_EQ(Sorted(small.Rows), Sorted(large.Rows));
    }
    EXPECT_EQ(Sorted(large.Rows), c.Expected ? *c.Expected : Sorted(LiteRows(c.Text)));
  }

  // w = 99 comes in a later row: the join's table, the set's keys or the
  // IN's values are held when the division fails.
  const char* failing[] = {
      "SELECT l.k, 1 / (l.w - 99) FROM l JOIN r ON l.k = r.k AND l.v = r.v WHERE l.k < 600",
      "SELECT x.k, 1 / (x.w - 99) FROM (SELECT k, v, w FROM l EXCEPT SELECT k, v, w FROM r) x",
      "SELECT l.k FROM l WHERE l.k IN (SELECT r.k FROM r WHERE r.k < 900) AND 1 / (l.w - 99) > 0",
  };
  for (const char* text : failing)
    for (int64_t bytes : {kStatementBudgetLarge, kStatementBudgetSlim}) {
      SCOPED_TRACE(text);
      SCOPED_TRACE(bytes);
      const zbProxyTest::TFailure failure = FailureAt(text, bytes);
      EXPECT_NE(failure.Text.find("Division by 0"), std::string::npos) << failure.Text;
    }
}

TEST_F(SqlStatementBudget, DistinctAggregatesOnTheSortedGroupingPassChargeTheirValuesAndFailPastTheBudget) {
  // d: 6,000 rows, x distinct in each, g in 20 groups and h in 2.
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 6000; ++i) rows.push_back({i % 20, i % 2, i});
  ASSERT_EQ(0u, BuildTable("d", {{"g", zbtInt32}, {"h", zbtInt32}, {"x", zbtInt32}}));
  Lite("CREATE TABLE d(g INTEGER, h INTEGER, x INTEGER)");
  InsertBatch("d", rows);
  const std::string past = "Groups past the statement's memory";
  // The value sets of all groups pass the small budget, which sends the
  // grouping to the sorted pass; one group's set at a time fits in it.
  for (const char* text : {"SELECT g, COUNT(DISTINCT x), SUM(DISTINCT x), COUNT(*) FROM d GROUP BY g",
                           "SELECT g, SUM(DISTINCT x) FROM d GROUP BY g HAVING COUNT(DISTINCT x) > 1"}) {
    SCOPED_TRACE(text);
    const TRun large = RunAt(text, kStatementBudgetLarge, past);
    const TRun small = RunAt(text, kStatementBudgetSlim, past);
    EXPECT_GT(large.Peak, kStatementBudgetSlim);
    EXPECT_LE(small.Peak, kStatementBudgetSlim + kStatementBudgetSlack);
    EXPECT_FALSE(large.Logged);
    EXPECT_TRUE(small.Logged);
    EXPECT_EQ(small.Rows, large.Rows);
    EXPECT_EQ(large.Rows, LiteRows(std::string(text) + " ORDER BY g"));
  }
  // One group's set passes it: the sorted pass fails with the budget's code
  // and gives back what it held, and at a budget that holds the set the
  // statement runs. So does the one set of an aggregate with no GROUP BY,
  // alone in the select list or inside an expression.
  for (const char* text : {"SELECT h, COUNT(DISTINCT x) FROM d GROUP BY h ORDER BY h",
                           "SELECT h, SUM(DISTINCT x) FROM d GROUP BY h ORDER BY h", "SELECT COUNT(DISTINCT x) FROM d",
                           "SELECT SUM(DISTINCT x) + COUNT(*) FROM d"}) {
    SCOPED_TRACE(text);
    const zbProxyTest::TFailure failure = FailureAt(text, kStatementBudgetSlim);
    EXPECT_EQ(failure.Code, zbErr::StatementMemoryExceeded) << failure.Text;
    EXPECT_NE(failure.Text.find(zbErrorCodeToText(zbErr::StatementMemoryExceeded)), std::string::npos) << failure.Text;
    EXPECT_EQ(RunAt(text, kStatementBudgetLarge, past).Rows, LiteRows(text));
  }
}

TEST_F(SqlStatementBudget, ASetRowPastTheBudgetFailsWithItsCodeAndTheNextStatementRuns) {
  ASSERT_EQ(0u, BuildTable("m", {{"id", zbtInt32}, {"t", zbtBlobMemo}}));
  const std::string text(kStatementBudgetSmall + 4096, 'x');
  {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "m", "", somWriteShared, true));
    for (int32_t id : {1, 2}) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(id), false, false);
      // One text longer than the whole budget.
      table->FieldC(1)->SetValue(Variant(text), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
  const zbProxyTest::TFailure failure = FailureAt("SELECT t FROM m WHERE id = 1 INTERSECT SELECT t FROM m", kStatementBudgetSmall);
  EXPECT_EQ(failure.Code, zbErr::StatementMemoryExceeded) << failure.Text;
  EXPECT_NE(failure.Text.find(zbErrorCodeToText(zbErr::StatementMemoryExceeded)), std::string::npos) << failure.Text;
  EXPECT_EQ(Rows("SELECT id FROM m WHERE id = 2 INTERSECT SELECT id FROM m"), Texts({"2"}));
  // At a budget that holds the row, the same statement runs.
  Budget(int64_t{16} << 20);
  EXPECT_EQ(BracketedRows("SELECT t FROM m WHERE id = 1 INTERSECT SELECT t FROM m"),
            std::vector<std::string>{"[" + text + "]"});
}

TEST_F(SqlStatementBudget, AnotherStatementHoldingItsWholeBudgetLeavesThisOnesAlone) {
  TwoTables();
  const std::string text = "SELECT l.k, l.w, r.w FROM l JOIN r ON l.k = r.k AND l.v = r.v WHERE l.k < 600";
  Budget(int64_t{8} << 20);
  TzbSqlContext other(fProxy, 0, nullptr);
  other.StatementMemory.Charge(other.StatementMemory.Limit());
  const TRun run = RunAt(text, int64_t{8} << 20, "Hash join. Driving (outer) table:");
  EXPECT_TRUE(run.Logged);
  EXPECT_GT(run.Peak, kStatementBudgetSlim);
  EXPECT_EQ(Sorted(run.Rows), Sorted(LiteRows(text)));
  EXPECT_EQ(other.StatementMemory.Used(), other.StatementMemory.Limit());
}

}  // namespace

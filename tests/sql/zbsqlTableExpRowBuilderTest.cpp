// The row builder over stored tables: join results against SQLite on the
// same rows, the order of outer-join rows, limits, records read, a cancel
// midway, a target refusing a batch, and the plan log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "engine/zbsrTimeoutHandling.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"
#include "tests/sql/zbsqlRowRangeTestSupport.h"

namespace {

using TRow = std::vector<std::optional<int32_t>>;

// Both sides of each comparison go through this text form: {2, Null} becomes "2|N", so a Null
// can't be mistaken for 0.
std::string RowText(const TRow& aRow) {
  std::string text;
  for (const auto& value : aRow) text += (text.empty() ? "" : "|") + (value ? std::to_string(*value) : "N");
  return text;
}

// A proxy test's world, started and stopped around each test.
class TWorld : public zbProxyTest::TProxyTest {
 public:
  // These forward to the base's fixture steps, so that another fixture can hold a world as a plain
  // member and choose when it starts and stops.
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  // googletest's Test leaves TestBody abstract; the empty body makes it possible to create an
  // object of this class outside a TEST.
  void TestBody() override {}
  TzbServerDatabase* Database() const { return fDb; }
  TzbSqlDatabaseProxy* Proxy() const { return fProxy; }
  uint32_t Build(const std::string& aName, const std::vector<zbProxyTest::TFieldDef>& aFields,
                 const std::vector<zbProxyTest::TIndexDef>& aIndices = {}) {
    return BuildTable(aName, aFields, aIndices);
  }
  // A second session's proxy of the same database; freed by the caller
  // before the world stops.
  TzbSqlDatabaseProxy* OtherSessionProxy() {
    // The second session opens the same path read-write and shared, so its proxies change the very
    // tables the first session has open.
    TzbServerSession* session = nullptr;
    EXPECT_EQ(OpenSession(session, "bob"), 0u);
    TzbServerDatabase* database = nullptr;
    EXPECT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
    return zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0);
  }
  // aCursor receives the cursor under the opened table, through which a test sets which batch is
  // to fail.
  TzbSqlTableProxy* OpenFailingTable(const std::string& aName, zbProxyTest::TFailingBlobCursor*& aCursor) {
    return OpenFailing(aName, aCursor);
  }
};

// Tables l (lk, lv) and r (rk, rw), with Null and duplicate keys, the same
// rows in SQLite, and the target out (lk, lv, rk, rw).
class SqlRowBuilder : public TzbRowRangeTest {
 protected:
  void SetUp() override {
    TzbRowRangeTest::SetUp();
    fWorld.Start();
    ASSERT_EQ(sqlite3_open(":memory:", &fLite), SQLITE_OK);
  }
  // The order matters: the builder holds plain pointers to the tables, so it goes first, and the
  // tables go before the world whose database they were opened in.
  void TearDown() override {
    fBuilder.reset();
    for (TzbSqlTableProxy* table : fOpen) delete table;
    fWorld.Stop();
    sqlite3_close(fLite);
    // Cancel flag, deadline and tick source live outside the fixture. Resetting them here keeps a
    // test that ended early from stopping or misdating the next one.
    zbThreadCancelFlag()->store(0);
    zbSetDeadline(0, true);
    zbSqlSetLogTickSource(nullptr);
    TzbRowRangeTest::TearDown();
  }

  // Makes the same table twice, in the engine and in SQLite, with all columns 32-bit integers, and
  // posts the same rows in the same order to both. Indices are made on the engine side only. The
  // returned table belongs to fOpen, so a test must not delete it.
  TzbSqlTableProxy* Table(const std::string& aName, const std::vector<std::string>& aColumns,
                          const std::vector<TRow>& aRows, const std::vector<zbProxyTest::TIndexDef>& aIndices = {}) {
    std::vector<zbProxyTest::TFieldDef> fields;
    for (const std::string& column : aColumns) fields.push_back({column, zbtInt32});
    EXPECT_EQ(0u, fWorld.Build(aName, fields, aIndices));
    TzbSqlTableProxy* table = fWorld.Proxy()->TableByName(nullptr, "", aName, "", somWriteShared, true);
    fOpen.push_back(table);
    // Condition texts such as "lk = rk" name columns without a table, so column names must differ
    // between the tables used together. A later table with the same column name takes the entry
    // over, as "out2" does with olk.
    for (const std::string& column : aColumns) Statement.ProxyColumns[column] = table->FieldByName(column);
    std::string create = "CREATE TABLE " + aName + "(";
    for (size_t i = 0; i < aColumns.size(); ++i) create += (i ? ", " : "") + aColumns[i] + " INTEGER";
    Lite(create + ")");
    for (const TRow& row : aRows) {
      table->Insert();
      std::string values;
      for (size_t c = 0; c < row.size(); ++c) {
        table->FieldC(static_cast<int32_t>(c))->SetValue(row[c] ? Variant(*row[c]) : Variant::Null(), false, false);
        values += (c ? ", " : "") + (row[c] ? std::to_string(*row[c]) : std::string("NULL"));
      }
      table->Post();
      Lite("INSERT INTO " + aName + " VALUES(" + values + ")");
    }
    return table;
  }

  // The assertion ends this helper only; the calling test runs on after a failed statement and
  // reports it as a failure.
  void Lite(const std::string& aSql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(fLite, aSql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << ": " << aSql;
  }
  std::vector<std::string> LiteRows(const std::string& aSql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    // A function returning a value can't use ASSERT, so a failed prepare leaves the statement
    // null. The loop tests for that, and sqlite3_finalize accepts null.
    EXPECT_EQ(sqlite3_prepare_v2(fLite, aSql.c_str(), -1, &statement, nullptr), SQLITE_OK) << aSql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      TRow row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL
                          ? std::nullopt
                          : std::optional<int32_t>(sqlite3_column_int(statement, c)));
      rows.push_back(RowText(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // Key 2 stands twice on both sides and key 1 once, which gives 2 * 2 + 1 = 5 matches on lk = rk.
  // Keys 4 and Null of l and keys 3 and Null of r stay unmatched, because Null equals nothing, not
  // even another Null.
  void Standard(bool aEmptyRight = false) {
    fL = Table("l", {"lk", "lv"}, {{1, 10}, {2, 20}, {2, 21}, {std::nullopt, 30}, {4, 40}}, {{"ilk", {"lk"}}});
    fR = Table("r", {"rk", "rw"},
               aEmptyRight ? std::vector<TRow>{}
                           : std::vector<TRow>{{2, 200}, {2, 201}, {3, 300}, {std::nullopt, 400}, {1, 100}});
    fOut = Table("out", {"olk", "olv", "ork", "orw"}, {});
  }

  // A row builder over the given sources (the first innermost) writing
  // every source column into out.
  TzbSqlRowBuilder& Builder(const std::vector<TzbSqlTableProxy*>& aSources, TzbSqlCondExp* aCondition,
                            TzbSqlBlock* aBlock = nullptr, bool aLogFirstPassOnly = false) {
    // The new builder replaces the one of an earlier call. It receives the condition as a plain
    // pointer, so the condition has to live at least as long as the runs.
    fBuilder = std::make_unique<TzbSqlRowBuilder>(&Context, nullptr, nullptr, fWorld.Proxy(), aBlock, aCondition,
                                                  false, aLogFirstPassOnly);
    // The target position runs on across the sources: with {l, r} the columns lk, lv, rk, rw go to
    // out's fields 0, 1, 2, 3. fOut must therefore be set, with enough columns, before Builder is
    // called.
    int32_t target = 0;
    for (TzbSqlTableProxy* source : aSources) {
      fBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(source));
      for (int32_t c = 0; c < source->FieldCount(); ++c)
        fBuilder->AddColumnField(source->FieldC(c), fOut->FieldC(target++));
    }
    fBuilder->SetTargetTable(fOut);
    return *fBuilder;
  }

  // aRecordsRead is a copy that Execute counts up and Run hands back, so runs don't add up unless
  // a test passes the sum in. The empty loop procedure lets the rows go to the target table.
  int32_t Run(TzbSqlOuterJoinMode aMode = jmNone, int32_t aRecordsRead = 0, bool aUseIndex = false) {
    fBuilder->Execute(&Context, aUseIndex, {}, aMode, nullptr, aRecordsRead);
    return aRecordsRead;
  }

  // The rows of out in record order, the columns of the sources given.
  std::vector<std::string> Written() {
    // Reads whatever table fOut points to at the moment, with as many columns as it has. Rows of
    // earlier runs into the same table are included.
    std::vector<std::string> rows;
    fOut->SetIndex("");
    for (bool more = fOut->First(); more; more = fOut->Next()) {
      TRow row;
      for (int32_t c = 0; c < fOut->FieldCount(); ++c) {
        const Variant value = fOut->FieldC(c)->GetValue(false);
        row.push_back(value.IsNull() ? std::nullopt : std::optional<int32_t>(value.AsInteger()));
      }
      rows.push_back(RowText(row));
    }
    return rows;
  }

  // Sorts as text, not by number, so "10" comes before "2". That is enough here, since both lists
  // compared are sorted alike.
  static std::vector<std::string> Sorted(std::vector<std::string> aRows) {
    std::sort(aRows.begin(), aRows.end());
    return aRows;
  }

  TWorld fWorld;
  sqlite3* fLite = nullptr;
  // Owns the tables opened by the test; TearDown deletes them. A table opened by another way must
  // be added by hand or deleted by the test.
  std::vector<TzbSqlTableProxy*> fOpen;
  TzbSqlTableProxy* fL = nullptr;
  TzbSqlTableProxy* fR = nullptr;
  // fL, fR and fOut only point into what fOpen owns. Pointing fOut at a new table leaves the
  // previous one open until TearDown.
  TzbSqlTableProxy* fOut = nullptr;
  std::unique_ptr<TzbSqlRowBuilder> fBuilder;
};

// Name becomes part of the test's name, so it must be unique in the list and made of letters and
// digits. Sqlite is the text that follows FROM in the query giving the expected rows.
struct TJoinCase {
  const char* Name;
  TzbSqlOuterJoinMode Mode;
  const char* On;  // nullptr: no condition
  bool EmptyRight;
  const char* Sqlite;
};

class SqlRowBuilderJoin : public SqlRowBuilder, public ::testing::WithParamInterface<TJoinCase> {};

// With indices allowed (l has one on lk) the rows are the same: whatever
// plan is made must give what the plain loop gives.
TEST_P(SqlRowBuilderJoin, GivesTheRowsSqliteGives) {
  const TJoinCase& join = GetParam();
  Standard(join.EmptyRight);
  TzbSqlCondExp condition(&Statement);
  if (join.On) AddFactorText(condition, join.On);
  // The expected rows are worked out once and serve both runs. They are sorted because SQL
  // promises no order without ORDER BY and the builder's order depends on its plan.
  const std::vector<std::string> expected =
      Sorted(LiteRows(std::string("SELECT lk, lv, rk, rw FROM ") + join.Sqlite));
  for (const bool useIndex : {false, true}) {
    SCOPED_TRACE(useIndex ? "indices allowed" : "plain loop");
    // The first run's rows are still in "out" and a run adds to its target, so the second run gets
    // a table of its own. It must be in place before Builder maps the columns to it.
    if (useIndex) fOut = Table("out2", {"olk", "olv", "ork", "orw"}, {});
    Builder({fL, fR}, join.On ? &condition : nullptr);
    Run(join.Mode, 0, useIndex);
    EXPECT_EQ(Sorted(Written()), expected);
    EXPECT_EQ(fBuilder->RecordsWritten(), static_cast<int64_t>(expected.size()));
  }
}

// On the standard rows the cases give 25 rows for the cross join, 5 for each inner join, 7 for
// left and for right, and 9 for full; with r empty, left and full both give l's 5 rows. The SQLite
// library must know RIGHT and FULL JOIN, or there is nothing to compare with.
INSTANTIATE_TEST_SUITE_P(
    Joins, SqlRowBuilderJoin,
    ::testing::Values(TJoinCase{"Cross", jmNone, nullptr, false, "l CROSS JOIN r"},
                      TJoinCase{"Inner", jmNone, "lk = rk", false, "l JOIN r ON lk = rk"},
                      TJoinCase{"InnerInequality", jmNone, "lk < rk", false, "l JOIN r ON lk < rk"},
                      TJoinCase{"Left", jmLeft, "lk = rk", false, "l LEFT JOIN r ON lk = rk"},
                      TJoinCase{"LeftEmptyRight", jmLeft, "lk = rk", true, "l LEFT JOIN r ON lk = rk"},
                      TJoinCase{"Right", jmRight, "lk = rk", false, "l RIGHT JOIN r ON lk = rk"},
                      TJoinCase{"Full", jmFull, "lk = rk", false, "l FULL JOIN r ON lk = rk"},
                      TJoinCase{"FullEmptyRight", jmFull, "lk = rk", true, "l FULL JOIN r ON lk = rk"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Compared without sorting, since the order is what is tested. The rows N|30 of l and N|400 of r
// both have a Null key and still come out as two separate unmatched rows.
TEST_F(SqlRowBuilder, AFullJoinWritesMatchedThenUnmatchedLeftThenUnmatchedRightRowsInForwardOrder) {
  Standard();
  TzbSqlCondExp condition(&Statement);
  AddFactorText(condition, "lk = rk");
  Builder({fL, fR}, &condition);
  Run(jmFull);
  // The outer level is r, so matched rows come in r's order.
  EXPECT_EQ(Written(), (std::vector<std::string>{"2|20|2|200", "2|21|2|200", "2|20|2|201", "2|21|2|201",
                                                 "1|10|1|100", "N|30|N|N", "4|40|N|N", "N|N|3|300", "N|N|N|400"}));
}

// The rows 2|20 and 2|21 satisfy both terms and must not appear twice. N|30 is accepted by the
// second term alone, though the first is unknown for it; 1|10 satisfies neither, so four rows
// remain.
TEST_F(SqlRowBuilder, ARowTwoOrTermsAcceptIsWrittenOnce) {
  Standard();
  TzbSqlCondExp condition(&Statement);
  AddFactorText(condition, "lk = 2");
  // AddFactorText is given a whole condition, not a term. To get a factor into a second OR term it
  // is made in a scratch condition, taken out of that one's first term and handed to the new term.
  TzbSqlCondExp scratch(&Statement);
  TzbSqlCondFactor* factor = AddFactorText(scratch, "lv >= 20");
  TzbSqlCondTerm* second = zbTestAddCondTerm(condition);
  std::unique_ptr<TzbSqlCondFactor> moved = scratch.GetCondTerm(0)->RemoveFactor(factor);
  // Taking the factor out moves its ownership; its parent has to be set separately to the term
  // that now holds it.
  moved->SetParent(second);
  second->AddCondFactor(std::move(moved));
  fOut = Table("out1", {"olk", "olv"}, {});
  Builder({fL}, &condition);
  Run();
  EXPECT_EQ(Written(), LiteRows("SELECT lk, lv FROM l WHERE lk = 2 OR lv >= 20"));
}

// Cross product order: r outer, l inner; row n is (l[n % 5], r[n / 5]).
TEST_F(SqlRowBuilder, LimitsCountSkipAndStopAndARunAfterTheLimitWritesAgain) {
  Standard();
  // Rows is the number of rows expected and First the index in the unlimited result where they
  // begin.
  struct TCase {
    int64_t Limit, Start;
    size_t Rows, First;
  };
  // The unlimited result, taken from the builder itself, is what the slices below are cut from;
  // the assertion on its size guards the iterators.
  const std::vector<std::string> all = [&] {
    Builder({fL, fR}, nullptr);
    Run();
    return Written();
  }();
  ASSERT_EQ(all.size(), 25u);
  // Limit 0 writes nothing whatever the start, and with -1 the start is ignored and all 25 rows
  // come. Otherwise the start is a count of rows to skip: 3 from 4 gives rows 4, 5 and 6, which
  // are 4|40|2|200, 1|10|2|201 and 2|20|2|201. 10 from 20 finds 5 rows left, and 1 from 30 finds
  // none.
  for (const TCase& c : {TCase{0, 0, 0, 0}, TCase{0, 3, 0, 0}, TCase{-1, 7, 25, 0}, TCase{3, 0, 3, 0},
                         TCase{3, 4, 3, 4}, TCase{10, 20, 5, 20}, TCase{1, 30, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.Limit) + " from " + std::to_string(c.Start));
    // fOpen grows with each table, so its size gives a name not used before: "out3" for the first
    // case, then "out4".
    fOut = Table("out" + std::to_string(fOpen.size()), {"olk", "olv", "ork", "orw"}, {});
    Builder({fL, fR}, nullptr);
    fBuilder->Limit = c.Limit;
    fBuilder->LimitStart = c.Start;
    // The second pass uses the same builder, whose skip and row counts must begin anew. The target
    // then holds the same slice twice.
    for (int pass = 0; pass < 2; ++pass) {
      Run();
      std::vector<std::string> expected;
      for (int p = 0; p <= pass; ++p)
        expected.insert(expected.end(), all.begin() + static_cast<long>(c.First),
                        all.begin() + static_cast<long>(c.First + c.Rows));
      EXPECT_EQ(Written(), expected) << "pass " << pass;
    }
  }
}

TEST_F(SqlRowBuilder, RecordsReadCountEveryVisitedRowAndStopAtTheLargestInteger) {
  Standard();
  Builder({fL, fR}, nullptr);
  // Five rows of r, and five of l under each.
  EXPECT_EQ(Run(jmNone, 0), 30);
  // Counting goes on from the caller's value: 2147483600 + 30.
  EXPECT_EQ(Run(jmNone, 2147483600), 2147483630);
  // 2147483620 + 30 would be 2147483650, beyond the largest int32_t, so the count stays at
  // 2147483647 instead of wrapping to a negative number.
  EXPECT_EQ(Run(jmNone, 2147483620), 2147483647);
  EXPECT_EQ(Run(jmNone, 2147483647), 2147483647);
}

// With a loop procedure given, the rows go to it and none to the target, even though Builder has
// set one.
TEST_F(SqlRowBuilder, ALoopProcedureGetsEveryRowWithTheBuilderAsCookieAndCannotStopTheLoop) {
  Standard();
  Builder({fL, fR}, nullptr);
  struct TCount {
    int32_t Rows = 0;
    void* Cookie = nullptr;
    static bool Call(void* aObject, void* aCookie) {
      auto& self = *static_cast<TCount*>(aObject);
      ++self.Rows;
      self.Cookie = aCookie;
      // False on each call: the count of 25 shows that the builder goes on regardless.
      return false;
    }
  } count;
  int32_t read = 0;
  fBuilder->Execute(&Context, false, {&TCount::Call, &count}, jmNone, nullptr, read);
  EXPECT_EQ(count.Rows, 25);
  EXPECT_EQ(count.Cookie, fBuilder.get());
  EXPECT_TRUE(Written().empty());
}

TEST_F(SqlRowBuilder, AnExpressionColumnWithoutExpressionReceivesOne) {
  Standard();
  fOut = Table("out1", {"olk", "one"}, {});
  // Built by hand, because Builder would map both columns of l and leave no target field for the
  // expression column.
  fBuilder = std::make_unique<TzbSqlRowBuilder>(&Context, nullptr, nullptr, fWorld.Proxy(), nullptr, nullptr,
                                                false, false);
  fBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(fL));
  fBuilder->AddColumnField(fL->FieldByName("lk"), fOut->FieldByName("olk"));
  fBuilder->AddColumnExpression(nullptr, fOut->FieldByName("one"));
  fBuilder->SetTargetTable(fOut);
  Run();
  EXPECT_EQ(Written(), (std::vector<std::string>{"1|1", "2|1", "2|1", "N|1", "4|1"}));
}

// A cancel or a passed deadline during a long pass raises through the row
// builder, which leaves the context and the tables as they were before it
// ran.
TEST_F(SqlRowBuilder, ACancelOrTimeOutMidwayRestoresTheContextClearsTheFiltersAndTheRanges) {
  std::vector<TRow> rows;
  // 40 rows on both sides make 1,600 pairs, enough for the stop to fall in the middle of the pass.
  for (int32_t i = 0; i < 40; ++i) rows.push_back({i, i});
  fL = Table("l", {"lk", "lv"}, rows, {{"ilk", {"lk"}}});
  fR = Table("r", {"rk", "rw"}, rows);
  fOut = Table("out", {"olk", "olv", "ork", "orw"}, {});
  TzbSqlCondExp condition(&Statement);
  // True for every row of l, so the condition takes nothing away from the number of rows handed
  // on.
  AddFactorText(condition, "lk >= 0");
  struct TTrigger {
    const char* Name;
    const char* Text;
    std::function<void()> Raise;
  };
  const std::vector<TTrigger> triggers = {
      {"cancel", "Processing cancelled", [] { zbThreadCancelFlag()->store(1); }},
      // Less time than the check keeps in hand: the deadline has passed for it.
      {"time-out", "allotted time", [] { zbSetDeadline(1, true); }}};
  for (const TTrigger& trigger : triggers) {
    SCOPED_TRACE(trigger.Name);
    Builder({fL, fR}, &condition);
    // The caller's index and range on l, and filters on the range.
    fL->SetIndex("ilk");
    // The range spans all 40 keys and so doesn't change the count either. It is there to be seen
    // cleared afterwards.
    fL->SetRange({Variant(int32_t(0))}, {Variant(int32_t(100))}, 1, 1, true, true, 0);
    auto filters = std::make_unique<std::vector<std::unique_ptr<TzbSqlCondFactor>>>();
    // The range takes ownership of its filters, so it gets a clone; the original factor still
    // belongs to the condition, which the next trigger uses again.
    filters->emplace_back(
        static_cast<TzbSqlCondFactor*>(condition.GetCondTerm(0)->GetCondFactor(0)->Clone(&Statement).release()));
    fBuilder->Sources().GetItem(0)->SetGlobalFilters(std::move(filters));
    // Moves the generation on before it is noted, so that a builder that reset it, rather than
    // restoring it, would be more likely to show.
    Context.IncGeneration();
    const int32_t generation = Context.Generation();
    Context.RecordsRead = 77;
    std::vector<TzbSqlNode*> contextFilters;
    // The vector lives for one trigger only. Unlike the generation and the records read, this
    // pointer is expected to be null afterwards, not put back.
    Context.GlobalFilters = &contextFilters;
    struct TCount {
      int32_t Rows = 0;
      static bool Call(void* aObject, void*) {
        ++static_cast<TCount*>(aObject)->Rows;
        return true;
      }
    } count;
    // Raised before the run starts and yet noticed only after many rows, because the check comes
    // with a certain number of reads and not with each.
    trigger.Raise();
    int32_t read = 5;
    try {
      fBuilder->Execute(&Context, false, {&TCount::Call, &count}, jmNone, nullptr, read);
      ADD_FAILURE() << "not stopped";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), 15461u);
      EXPECT_NE(std::string(e.what()).find(trigger.Text), std::string::npos) << e.what();
    }
    // Taken back before the tables are read again below and before the next trigger, so that one
    // cause at a time is in force.
    zbThreadCancelFlag()->store(0);
    zbSetDeadline(0, true);
    // The caller's count keeps its value when the run raises; it doesn't receive the reads done so
    // far.
    EXPECT_EQ(read, 5);
    EXPECT_EQ(Context.Generation(), generation);
    EXPECT_EQ(Context.RecordsRead, 77);
    EXPECT_EQ(Context.GlobalFilters, nullptr);
    EXPECT_EQ(fBuilder->Sources().GetItem(0)->GlobalFilters(), nullptr);
    for (TzbSqlTableProxy* table : {fL, fR}) {
      // No index and all 40 rows again: the caller's index and range on l are gone, not restored.
      EXPECT_EQ(table->CurrentIndexName(), "");
      int32_t seen = 0;
      for (bool more = table->First(); more; more = table->Next()) ++seen;
      EXPECT_EQ(seen, 40);
    }
    // Each outer row is read with its 40 inner ones; the 1024th read is the
    // 39th inner row of the 25th outer row, which is not handed on.
    EXPECT_EQ(count.Rows, 24 * 40 + 38);
  }
}

// The caller runs the build in a transaction with the target in batch
// mode and aborts both when it raises: nothing of it stays in the target.
TEST_F(SqlRowBuilder, ABuildWhoseTargetRefusesABatchLeavesTheTargetUnchanged) {
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 40; ++i) rows.push_back({i, i});
  fL = Table("l", {"lk", "lv"}, rows);
  fR = Table("r", {"rk", "rw"}, rows);
  // The row of -1 is there beforehand, so the final check tells an unchanged table from an emptied
  // one. The table is then opened a second time through the failing cursor.
  Table("out", {"olk", "olv", "ork", "orw"}, {{-1, -1, -1, -1}});
  zbProxyTest::TFailingBlobCursor* cursor = nullptr;
  fOut = fWorld.OpenFailingTable("out", cursor);
  fOpen.push_back(fOut);
  // 1,600 rows make three full batches and 64 rows more. Failing the second means that the first
  // was already accepted, so there is something to undo.
  cursor->FailBatch = 2;  // the second batch of 512 rows
  Builder({fL, fR}, nullptr);
  ASSERT_EQ(fWorld.Database()->TransactionStart(false, false), 0u);
  fOut->BeginBatchPostMode();
  int32_t read = 0;
  EXPECT_THROW(fBuilder->Execute(&Context, false, {}, jmNone, nullptr, read), EzbBaseException);
  // Batch mode was begun inside the transaction and is ended before the rollback, the reverse of
  // the order in which they were started.
  fOut->EndBatchPostMode(true);
  fWorld.Database()->TransactionRollback();
  EXPECT_EQ(Written(), (std::vector<std::string>{"-1|-1|-1|-1"}));
}

// Another session changes the table while the build reads it: every row
// that was there before and was not deleted is read exactly once, and no
// row is read twice.
TEST_F(SqlRowBuilder, ABuildReadingATableWhileAnotherSessionInsertsAndDeletesLosesAndDoublesNoRow) {
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 40; ++i) rows.push_back({i, i});
  fL = Table("l", {"lk", "lv"}, rows);
  fOut = Table("out", {"olk", "olv"}, {});
  TzbSqlDatabaseProxy* other = fWorld.OtherSessionProxy();
  TzbSqlTableProxy* writer = other->TableByName(nullptr, "", "l", "", somWriteShared, true);
  // Runs inside the build as its loop procedure. At each fifth row the other session adds one row
  // and deletes one original; the first time, after 5 rows, it adds key 1000 and deletes key 39.
  struct TWatch {
    TzbSqlTableProxy* Source;
    TzbSqlTableProxy* Writer;
    std::vector<int32_t> Seen;
    std::vector<int32_t> Deleted;
    // New keys start at 1000, well clear of the originals 0 to 39, so a key alone tells which kind
    // a row is.
    int32_t Next = 1000;
    static bool Call(void* aObject, void*) {
      auto& self = *static_cast<TWatch*>(aObject);
      self.Seen.push_back(self.Source->FieldByName("lk")->GetValue(false).AsInteger());
      if (self.Seen.size() % 5 == 0) {
        self.Writer->Insert();
        self.Writer->FieldByName("lk")->SetValue(Variant(self.Next), false, false);
        self.Writer->FieldByName("lv")->SetValue(Variant(self.Next++), false, false);
        self.Writer->Post();
        // The last original row not deleted yet, which the build has not reached.
        self.Writer->SetIndex("");
        for (bool more = self.Writer->Last(); more; more = self.Writer->Prior()) {
          const int32_t key = self.Writer->FieldByName("lk")->GetValue(false).AsInteger();
          if (key < 1000) {
            self.Deleted.push_back(key);
            EXPECT_EQ(self.Writer->Delete(), 0u);
            break;
          }
        }
      }
      return true;
    }
  } watch{fL, writer, {}, {}};
  Builder({fL}, nullptr);
  int32_t read = 0;
  fBuilder->Execute(&Context, false, {&TWatch::Call, &watch}, jmNone, nullptr, read);
  // The table goes before the proxy it was opened from, and both before TearDown stops the world.
  delete writer;
  delete other;
  std::vector<int32_t> seen = watch.Seen;
  std::sort(seen.begin(), seen.end());
  // In a sorted list equal keys stand side by side, so this finds a row read twice, be it an
  // original or an inserted one. Whether inserted or deleted rows were seen at all is left open.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << testing::PrintToString(watch.Seen);
  for (int32_t key = 0; key < 40; ++key) {
    const bool deleted = std::find(watch.Deleted.begin(), watch.Deleted.end(), key) != watch.Deleted.end();
    if (!deleted) {
      EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), key)) << key;
    }
  }
  // Guards against an empty success: without a deletion the run would have met no change by the
  // other session.
  EXPECT_FALSE(watch.Deleted.empty());
}

// The single-table filters a pass puts on its ranges come from the WHERE
// of the owning SELECT: factors every OR term has, each for the table it
// filters, and through a join column a copy for the other table.
TEST_F(SqlRowBuilder, GlobalJoinFiltersAreTheWheresSingleTableFactorsThatEveryTermHas) {
  Standard();
  // WHERE (lk = 2 AND rw > 100 AND lk = rk AND lv > 0) OR (rw > 100 AND lk = 2 AND lv < 9).
  TzbSqlSELECT select(nullptr);
  select.FCondExpWhere = std::make_unique<TzbSqlCondExp>(&Statement);
  TzbSqlCondExp& where = *select.FCondExpWhere;
  // The common factors stand in a different order in the two terms, so a match can't depend on
  // position. lv > 0 and lv < 9 each stand in one term only and must not be collected, nor may lk
  // = rk, which needs both tables.
  for (const std::vector<std::string>& factors :
       {std::vector<std::string>{"lk = 2", "rw > 100", "lk = rk", "lv > 0"}, std::vector<std::string>{"rw > 100", "lk = 2", "lv < 9"}}) {
    TzbSqlCondTerm* term = zbTestAddCondTerm(where);
    for (const std::string& text : factors) {
      TzbSqlCondExp scratch(&Statement);
      TzbSqlCondFactor* made = AddFactorText(scratch, text);
      std::unique_ptr<TzbSqlCondFactor> factor = scratch.GetCondTerm(0)->RemoveFactor(made);
      // The scratch condition ends with this pass of the loop, so the factor must be given its new
      // parent and owner before then.
      factor->SetParent(term);
      term->AddCondFactor(std::move(factor));
    }
  }
  TzbSqlCondExp join(&Statement);
  TzbSqlCondFactor* on = AddFactorText(join, "lk = rk");
  // Drops the blanks that may lead a factor's text, so that the plain texts below can be compared.
  auto texts = [](const std::vector<std::unique_ptr<TzbSqlCondFactor>>& aList) {
    std::vector<std::string> result;
    for (const auto& factor : aList) {
      const std::string text = factor->ToString();
      result.push_back(text.substr(text.find_first_not_of(' ')));
    }
    return result;
  };
  struct TCase {
    const char* Name;
    TzbSqlTableProxy* Table2;
    std::vector<TzbSqlCondFactor*> Join;
    std::vector<std::string> Left, Right;
  };
  // Without a second table rw > 100 is left out, as it filters r. With the join factor lk = rk
  // passed in, lk = 2 also yields r.rk = 2 for r, placed before r's own filter.
  for (const TCase& c : {TCase{"left table only", nullptr, {}, {"lk = 2"}, {}},
                         TCase{"both tables", fR, {}, {"lk = 2"}, {"rw > 100"}},
                         TCase{"both tables joined", fR, {on}, {"lk = 2"}, {"r.rk = 2", "rw > 100"}}}) {
    SCOPED_TRACE(c.Name);
    fBuilder = std::make_unique<TzbSqlRowBuilder>(&Context, &select, nullptr, fWorld.Proxy(), nullptr, nullptr,
                                                  false, false);
    std::vector<std::unique_ptr<TzbSqlCondFactor>> left, right;
    fBuilder->CollectGlobalJoinFilters(fL, c.Table2, &left, c.Table2 ? &right : nullptr, c.Join);
    EXPECT_EQ(texts(left), c.Left);
    EXPECT_EQ(texts(right), c.Right);
    // The copy for r reads r's column.
    if (right.size() == 2) {
      struct TCount {
        std::unique_ptr<TzbSqlCondFactor>* Filter;
        TzbSqlContext* Context;
        int32_t Rows = 0;
        static bool Call(void* aObject, void*) {
          auto& self = *static_cast<TCount*>(aObject);
          if ((*self.Filter)->AsBoolean(self.Context) == tsbTrue) ++self.Rows;
          return true;
        }
      } count{&right[0], &Context};
      // Two rows of r have key 2, those with 200 and 201. A copy still bound to l.lk would not
      // change from row to row of r and would count none or all five.
      fR->Iterate({&TCount::Call, &count}, nullptr, false, false);
      EXPECT_EQ(count.Rows, 2);
    }
  }
  // Without an owning SELECT there is nothing to collect.
  Builder({fL}, nullptr);
  std::vector<std::unique_ptr<TzbSqlCondFactor>> none;
  fBuilder->CollectGlobalJoinFilters(fL, nullptr, &none, nullptr, {});
  EXPECT_TRUE(none.empty());
}

uint64_t sTick = 0;
// Time advances by 5 with each call, not with the clock. The running value doesn't matter, as
// Lines cuts the stamps off.
uint64_t FakeTick() { return sTick += 5; }

// The log lines without their elapsed-time stamps.
std::vector<std::string> Lines(TzbSqlBlock& aBlock) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < aBlock.LogList()->Count(); ++i) {
    const std::string line = aBlock.LogList()->Strings(i);
    lines.push_back(line.substr(line.find("] ") + 2));
  }
  return lines;
}

TEST_F(SqlRowBuilder, ThePlanLogNamesTheTablesTheJoinAndTheRowsWritten) {
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 40; ++i) rows.push_back({i, i});
  fL = Table("l", {"lk", "lv"}, rows);
  fR = Table("r", {"rk", "rw"}, rows);
  fOut = Table("out", {"olk", "olv", "ork", "orw"}, {});
  fL->SetAlias("x");
  zbSqlSetLogTickSource(&FakeTick);
  TzbSqlBlock block(nullptr);
  block.SetLogging(true);
  // The log may already hold lines from before the build; they are counted here and cut off below,
  // so that the indexes start at the build's first line.
  const int32_t before = block.LogList()->Count();
  Builder({fL, fR}, nullptr, &block);
  fOut->BeginBatchPostMode();
  Run();
  std::vector<std::string> lines = Lines(block);
  lines.erase(lines.begin(), lines.begin() + before);
  ASSERT_EQ(lines.size(), 10u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[1], "Processing row build on behalf of");
  EXPECT_EQ(lines[2], " ");
  EXPECT_EQ(lines[3], "  Participating tables:");
  EXPECT_EQ(lines[4], "  l (x), r, ");
  EXPECT_EQ(lines[5], " ");
  // Run passes false for the use of indices, which leaves the standard join as the plan.
  EXPECT_EQ(lines[6], "Using standard join");
  // 40 * 40 rows, written with a thousands separator.
  EXPECT_EQ(lines[7], "Rows written: 1,600");
  // Only the start is compared, because the figure after it depends on how often the tick source
  // is asked.
  EXPECT_EQ(lines[8].rfind("Elapsed in rowbuilder: ", 0), 0u) << lines[8];
  EXPECT_EQ(lines[9], " ");
  EXPECT_EQ(block.Indentation(), 0);

  // Verbose adds the row counts; a block without logging hears nothing.
  block.SetVerboseLogging(true);
  const int32_t verboseFrom = block.LogList()->Count();
  Run();
  lines = Lines(block);
  lines.erase(lines.begin(), lines.begin() + verboseFrom);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  l (x) - Rows in table: 40"), lines.end())
      << testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Was not optimized"), lines.end());
  TzbSqlBlock quiet(nullptr);
  Builder({fL, fR}, nullptr, &quiet);
  Run();
  EXPECT_EQ(quiet.LogList(), nullptr);
  Builder({fL, fR}, nullptr, nullptr);
  Run();
  // The four runs all write into the one batch opened above; it is ended here with the same
  // argument as after a failed build.
  fOut->EndBatchPostMode(true);
}

TEST_F(SqlRowBuilder, AColumnSubqueryLogsOnlyItsFirstPass) {
  Standard();
  TzbSqlBlock block(nullptr);
  // Verbose logging alone is enough for the block to have a list, without SetLogging.
  block.SetVerboseLogging(true);
  fOut = Table("out1", {"olk", "olv"}, {});
  Builder({fL}, nullptr, &block, true);
  const int32_t from = block.LogList()->Count();
  Run();
  std::vector<std::string> lines = Lines(block);
  lines.erase(lines.begin(), lines.begin() + from);
  // Without two lines the index size() - 2 would wrap round, as it is unsigned, so this has to
  // stop the test.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Rowset used as column sub-query - only this first pass is logged");
  EXPECT_EQ(lines.back(), " ");
  const int32_t second = block.LogList()->Count();
  Run();
  EXPECT_EQ(block.LogList()->Count(), second);
  // Five rows from each of two passes: the second is silent in the log but still writes.
  EXPECT_EQ(Written().size(), 10u);
}

TEST(SqlRowBuilderNames, DisplayNamesAndQualifiedNames) {
  TzbMemTable unnamed;
  char hex[32];
  // A table without a name is shown by its address in upper-case hexadecimal. The cast gives the
  // type that %llX requires, and 32 characters hold the 16 digits of a 64-bit address.
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&unnamed)));
  EXPECT_EQ(zbSqlTableDisplayName(&unnamed), std::string("#INTERNAL_") + hex);
  EXPECT_EQ(zbAliasSuffix("a"), " (a)");
  EXPECT_EQ(zbAliasSuffix(""), "");
  struct TCase {
    const char* Text;
    const char* Left;
    const char* Right;
  };
  // The cut is at the first separator, so "d.t.c" gives "D" and "T.C". Without a separator the
  // whole name is the right part, which makes the left part empty for "col" just as for ".c".
  for (const TCase& c : {TCase{"col", "", "COL"}, TCase{"t.col", "T", "COL"}, TCase{"d.t.c", "D", "T.C"},
                         TCase{".c", "", "C"}}) {
    std::string right;
    EXPECT_EQ(zbSplitQualifiedNameUpper(c.Text, '.', right), c.Left) << c.Text;
    EXPECT_EQ(right, c.Right) << c.Text;
  }
}

}  // namespace

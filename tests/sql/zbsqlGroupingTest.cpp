// GROUP BY, HAVING and aggregates from text over stored tables: the groups
// and their counts, the refusals with their texts, the COUNT(*) shortcut,
// TOP and START AT on the single row of an ungrouped query, results against
// SQLite on generated tables, groups held in memory and past the
// statement's memory budget, a grouping failing midway, and a grouped
// query while another session changes its table.
#include <random>

#include "sql/exec/zbsqlTableExpSorter.h"
#include "sql/tree/zbsqlStatementMemory.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using namespace zbQueryTest;

class SqlGrouping : public TQueryTest {
 protected:
  struct TPlanned {
    std::vector<std::string> Rows;
    std::vector<std::string> Log;
    bool Logged(const std::string& aLine) const {
      return std::any_of(Log.begin(), Log.end(),
                         [&](const std::string& aText) { return aText.find(aLine) != std::string::npos; });
    }
  };
  // The rows in the order given, with the plan's verbose log.
  TPlanned Planned(const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    compiled->Block->SetVerboseLogging(true);
    TPlanned run;
    run.Rows = RunStatement(compiled->Statement()).Rows;
    TzbSqlLogList* log = compiled->Block->LogList();
    for (int32_t i = 0; log && i < log->Count(); ++i) run.Log.push_back(log->Strings(i));
    return run;
  }
  // The same with every value as text, in brackets so that blanks show.
  TPlanned PlannedText(const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    compiled->Block->SetVerboseLogging(true);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << aText;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) throw EInvalidCast("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    TPlanned run;
    for (bool more = reader->First(); more; more = reader->Next()) {
      std::string row;
      for (int32_t i = 0; i < reader->FieldCount(); ++i) {
        const Variant value = reader->FieldC(i)->GetValue(false);
        row += value.IsNull() ? std::string("N") : "[" + value.AsString() + "]";
      }
      run.Rows.push_back(row);
    }
    TzbSqlLogList* log = compiled->Block->LogList();
    for (int32_t i = 0; log && i < log->Count(); ++i) run.Log.push_back(log->Strings(i));
    return run;
  }
  void TextTable(const std::string& aName, const std::vector<std::pair<int32_t, const char*>>& aRows) {
    ASSERT_EQ(0u, BuildTable(aName, {{"id", zbtInt32}, {"s", zbtShortString, 10}}));
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aName, "", somWriteShared, true));
    for (const auto& [id, text] : aRows) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(id), false, false);
      table->FieldC(1)->SetValue(text ? Variant(std::string(text)) : Variant::Null(), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
};

TEST_F(SqlGrouping, NullsFormOneGroupAndCountsOfTheGroupColumnSkipThem) {
  Numbers("t", {1, 1, 2, std::nullopt});
  EXPECT_EQ(Sorted(Rows("SELECT v, COUNT(*) FROM t GROUP BY v")), Sorted(Texts({"1|2", "2|1", "N|1"})));
  // The NULL group counts no values, and DISTINCT counts each value once.
  EXPECT_EQ(Sorted(Rows("SELECT v, COUNT(v), COUNT(DISTINCT v) FROM t GROUP BY v")),
            Sorted(Texts({"1|2|1", "2|1|1", "N|0|0"})));
  EXPECT_EQ(Sorted(Rows("SELECT COUNT(*), v FROM t GROUP BY v")), Sorted(Texts({"2|1", "1|2", "1|N"})));
}

TEST_F(SqlGrouping, GroupsOverTwoIntegerKeysWithNullsEqualSQLite) {
  Table("g", {"a", "b"},
        {{1, std::nullopt}, {1, std::nullopt}, {1, 2}, {std::nullopt, 2}, {std::nullopt, std::nullopt},
         {-1, 2}, {1, 2}, {0, 0}, {std::nullopt, 0}, {0, std::nullopt}});
  for (const char* text : {"SELECT a, b, COUNT(*) FROM g GROUP BY a, b", "SELECT b, a, COUNT(*) FROM g GROUP BY b, a"})
    EXPECT_EQ(Sorted(Rows(text)), Sorted(LiteRows(text))) << text;
}

TEST_F(SqlGrouping, TextGroupsAreCaseSensitive) {
  TextTable("names", {{1, "abc"}, {2, "ABC"}, {3, "abc"}, {4, nullptr}});
  EXPECT_EQ(Sorted(Rows("SELECT COUNT(*), MIN(id) FROM names GROUP BY s")), Sorted(Texts({"2|1", "1|2", "1|4"})));
}

TEST_F(SqlGrouping, BadQueriesAreRefusedWithTheirTextsBeforeAnyResult) {
  Table("t", {"a", "b"}, {{1, 2}, {3, 4}});
  TextTable("names", {{1, "x"}});
  ASSERT_EQ(0u, BuildTable("blobs", {{"id", zbtInt32}, {"b", zbtBlob}}));
  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"SELECT a, b FROM t GROUP BY a",
       "Column references must either be in aggregate functions or grouped on: \"b\""},
      {"SELECT a FROM t HAVING a > 1", "Column references must either be in aggregate functions or grouped on: \"a\""},
      {"SELECT a, COUNT(*) FROM t", "Column references must either be in aggregate functions or grouped on: \"a\""},
      {"SELECT a, COUNT(*) FROM t GROUP BY a, a", "Duplicate Group by item: a"},
      {"SELECT SUM(s) FROM names", "The SUM aggregate function requires a numeric expression as its argument."},
      {"SELECT id, AVG(s) FROM names GROUP BY id",
       "The AVG aggregate function requires a numeric expression as its argument."},
      {"SELECT b, COUNT(*) FROM blobs GROUP BY b", "Not all columns specified in GROUP BY clause are sortable"},
      {"SELECT a FROM t GROUP BY a HAVING b > 0",
       "The column reference \"b\" must either appear in the grouping list or in an aggregate expression"},
      {"SELECT COUNT(*) FROM t HAVING b > 0",
       "The column reference \"b\" must either appear in the grouping list or in an aggregate expression"},
      {"SELECT COUNT(*) FROM t GROUP BY x.a",
       "Grouping field \"x.a\" references a table that is not valid in this context."},
  };
  for (const TCase& c : cases) {
    const std::string text = Failure(c.Text);
    EXPECT_NE(text.find(c.Error), std::string::npos) << c.Text << ": " << text;
  }
}

TEST_F(SqlGrouping, CountStarIsNamedAndCountsWhatWhereAndHavingLeave) {
  Numbers("t", {4, 5, 6});
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t").Columns, std::vector<std::string>{"COUNT()"});
  const TResult named = Run("SELECT COUNT(*) AS n FROM t");
  EXPECT_EQ(named.Columns, std::vector<std::string>{"n"});
  EXPECT_EQ(named.Rows, Texts({"3"}));
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT COUNT(*) FROM t WHERE 1 = 0", Texts({"0"})},
      {"SELECT v, COUNT(*) FROM t WHERE 1 = 0 GROUP BY v", {}},
      {"SELECT COUNT(*) FROM t WHERE v > 4", Texts({"2"})},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 5", {}},
      {"SELECT COUNT(*) + 1 FROM t HAVING COUNT(*) > 5", {}},
      {"SELECT COUNT(*) + 1, SUM(v) FROM t", Texts({"4|15"})},
      {"SELECT SUM(v), MIN(v), MAX(v) FROM t WHERE v < 0", Texts({"N|N|N"})},
      {"SELECT v, COUNT(*) FROM t GROUP BY v HAVING COUNT(*) > 5", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.Text), c.Rows) << c.Text;
  Insert("t", {{1}, {2}, {3}, {7}, {8}, {9}, {10}});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t HAVING COUNT(*) > 5"), Texts({"10"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) + 1 FROM t HAVING COUNT(*) > 5"), Texts({"11"}));
}

TEST_F(SqlGrouping, TopAndStartCutTheSingleAggregateRowOnEveryRoad) {
  Numbers("t", {4, 5, 6});
  // The record count, the one-pass accumulation and the aggregate table.
  for (const char* list : {"COUNT(*)", "SUM(v)", "SUM(v) + 1"}) {
    const std::string tail = std::string(" ") + list + " FROM t";
    EXPECT_EQ(Rows("SELECT TOP 0" + tail).size(), 0u) << list;
    EXPECT_EQ(Rows("SELECT TOP 1, 2" + tail).size(), 0u) << list;
    EXPECT_EQ(Rows("SELECT TOP 1" + tail).size(), 1u) << list;
    EXPECT_EQ(Rows("SELECT TOP 1, 1" + tail).size(), 1u) << list;
  }
  // A grouped query is sorted before it is cut.
  Insert("t", {{5}, {5}, {6}});
  EXPECT_EQ(Rows("SELECT TOP 1 v, COUNT(*) FROM t GROUP BY v ORDER BY 2 DESC"), Texts({"5|3"}));
  EXPECT_EQ(Rows("SELECT TOP 2, 2 v, COUNT(*) FROM t GROUP BY v ORDER BY v"), Texts({"5|3", "6|2"}));
}

TEST_F(SqlGrouping, MinAndMaxThroughAnIndexEqualTheFullScan) {
  ASSERT_EQ(0u, BuildTable("keyed", {{"v", zbtInt32}}, {{"iv", {"v"}}}));
  Lite("CREATE TABLE keyed(v INTEGER)");
  Numbers("plain", {7, std::nullopt, -3, 12, 5});
  Insert("keyed", {{7}, {std::nullopt}, {-3}, {12}, {5}});
  for (const char* list : {"MAX(v)", "MIN(v)", "MAX(v), MIN(v)"})
    EXPECT_EQ(Rows(std::string("SELECT ") + list + " FROM keyed"), Rows(std::string("SELECT ") + list + " FROM plain"))
        << list;
  EXPECT_EQ(Rows("SELECT MAX(v) FROM keyed"), Texts({"12"}));
}

TEST_F(SqlGrouping, MinAndMaxReadFromAnIndexStopAtTheirAnswerAndEqualSqlite) {
  // v under an ascending index, w under a descending one, x under none.
  TzbDataDictionary dict;
  for (const char* name : {"v", "w", "x"}) dict.FieldsDescriptor()->AddField(name, "", zbtInt32, 0, 0, false);
  auto index = [&](const char* aName, const char* aField, bool aAscend) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex(aName, 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add(aField)->SetAscend(aAscend);
  };
  index("iv", "v", true);
  index("iw", "w", false);
  Lite("CREATE TABLE m(v INTEGER, w INTEGER, x INTEGER)");
  Lite("CREATE TABLE none(v INTEGER, w INTEGER, x INTEGER)");
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "m", "", false, &dict, tsPersistent));
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "none", "", false, &dict, tsPersistent));
  std::vector<TRow> rows;
  std::mt19937 random(13);
  for (int i = 0; i < 200; ++i) {
    auto cell = [&]() -> TCell {
      if (random() % 7 == 0) return std::nullopt;
      return static_cast<int64_t>(random() % 50) - 20;
    };
    rows.push_back({cell(), cell(), cell()});
  }
  Insert("m", rows);
  const char* queries[] = {
      "SELECT MIN(v) FROM m", "SELECT MAX(v) FROM m", "SELECT MIN(w) FROM m", "SELECT MAX(w) FROM m",
      "SELECT MAX(x) FROM m", "SELECT MIN(DISTINCT v) FROM m",
      // A WHERE the index cannot serve, one it can, one nothing passes.
      "SELECT MIN(v) FROM m WHERE x > 10", "SELECT MAX(w) FROM m WHERE x < 0 OR x > 25",
      "SELECT MAX(v) FROM m WHERE v < 3", "SELECT MIN(w) FROM m WHERE w > 4",
      "SELECT MIN(v) FROM m WHERE x > 1000", "SELECT MAX(v) FROM m WHERE v IS NULL",
      "SELECT MIN(v) FROM none", "SELECT MAX(w) FROM none",
  };
  for (const char* query : queries) EXPECT_EQ(Rows(query), LiteRows(query)) << query;

  // Through an index the read ends at the first value: the NULLs before it
  // and that row, against every row without one.
  auto read = [&](const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t records = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, records, affected), 0u);
    return records;
  };
  auto nulls = [&](size_t aColumn) {
    return static_cast<int32_t>(std::count_if(rows.begin(), rows.end(), [&](const TRow& r) { return !r[aColumn]; }));
  };
  // NULLs are the smallest keys.
  EXPECT_EQ(read("SELECT MIN(v) FROM m"), nulls(0) + 1);
  EXPECT_EQ(read("SELECT MAX(v) FROM m"), 1);
  EXPECT_EQ(read("SELECT MIN(w) FROM m"), 1);
  EXPECT_EQ(read("SELECT MAX(w) FROM m"), nulls(1) + 1);
  EXPECT_EQ(read("SELECT MAX(x) FROM m"), 200);
}

TEST_F(SqlGrouping, GroupedQueriesGiveTheRowsSqliteGives) {
  std::mt19937 random(74);
  auto cell = [&](int aRange) -> TCell {
    const int value = static_cast<int>(random() % static_cast<unsigned>(aRange + 1));
    return value == aRange ? TCell() : TCell(value);
  };
  std::vector<TRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({cell(5), cell(4), cell(50)});
  Table("g", {"a", "b", "c"}, rows);
  Table("e", {"a", "b", "c"}, {});
  const char* queries[] = {
      "SELECT a, COUNT(*), COUNT(c), SUM(c), MIN(c), MAX(c) FROM g GROUP BY a",
      "SELECT a, b, COUNT(*), SUM(c) FROM g GROUP BY a, b",
      "SELECT b, AVG(c) FROM g WHERE c > 10 GROUP BY b",
      "SELECT a, COUNT(DISTINCT b) FROM g GROUP BY a",
      "SELECT a, SUM(c) FROM g GROUP BY a HAVING SUM(c) > 500",
      "SELECT a, COUNT(*) FROM g GROUP BY a HAVING MIN(c) < 3 AND COUNT(*) > 2",
      "SELECT a, MAX(c) - MIN(c) FROM g GROUP BY a",
      "SELECT COUNT(*), COUNT(a), SUM(c), MIN(b), MAX(b) FROM g",
      "SELECT COUNT(*), SUM(c), MAX(c) FROM g WHERE b = 2",
      "SELECT COUNT(*), SUM(c), MIN(c) FROM e",
      "SELECT a, COUNT(*) FROM e GROUP BY a",
  };
  for (const char* query : queries) EXPECT_EQ(Sorted(Rows(query)), Sorted(LiteRows(query))) << query;
}

TEST_F(SqlGrouping, CountsOfGroupsWalkAnIndexsKeysAndEqualTheGroupingTableAndSqlite) {
  // k under an ascending index on (a, b), d under a descending one on (a);
  // p holds the same rows under no index and groups through its table.
  TzbDataDictionary dict, plain, descending;
  for (TzbDataDictionary* shape : {&dict, &plain, &descending})
    for (const char* name : {"a", "b", "c"}) shape->FieldsDescriptor()->AddField(name, "", zbtInt32, 0, 0, false);
  auto index = [&](TzbDataDictionary& aDict, const char* aName, std::vector<const char*> aFields, bool aAscend) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        aDict.EnsureIndicesDescriptor()
            ->AddIndex(aName, 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    for (const char* field : aFields) key->Add(field)->SetAscend(aAscend);
  };
  index(dict, "iab", {"a", "b"}, true);
  index(descending, "ia", {"a"}, false);
  for (const char* name : {"k", "d", "p", "e"}) {
    Lite(std::string("CREATE TABLE ") + name + "(a INTEGER, b INTEGER, c INTEGER)");
    TzbDataDictionary& shape = std::string(name) == "p" ? plain : std::string(name) == "d" ? descending : dict;
    ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, name, "", false, &shape, tsPersistent));
  }
  std::vector<TRow> rows;
  std::mt19937 random(741);
  auto cell = [&](int aRange) -> TCell {
    const int value = static_cast<int>(random() % static_cast<unsigned>(aRange + 1));
    return value == aRange ? TCell() : TCell(value - 2);
  };
  for (int i = 0; i < 300; ++i) rows.push_back({cell(6), cell(3), cell(40)});
  for (const char* name : {"k", "d", "p"}) InsertBatch(name, rows);

  auto read = [&](const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t records = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, records, affected), 0u);
    return records;
  };
  auto on = [](std::string aText, const std::string& aTable) {
    aText.replace(aText.find("{T}"), 3, aTable);
    return aText;
  };
  const int32_t all = static_cast<int32_t>(rows.size());
  // The query, the keyed table, and whether its index's keys answer it.
  struct TCase {
    const char* Text;
    const char* Keyed;
    bool Keys;
  };
  const TCase cases[] = {
      {"SELECT a, COUNT(*) FROM {T} GROUP BY a", "k", true},
      {"SELECT a, COUNT(*) FROM {T} GROUP BY a", "d", true},
      {"SELECT a, COUNT(a), COUNT(DISTINCT a), COUNT(*) FROM {T} GROUP BY a", "k", true},
      {"SELECT a, COUNT(DISTINCT a) FROM {T} GROUP BY a", "d", true},
      {"SELECT a, b, COUNT(*) FROM {T} GROUP BY a, b", "k", true},
      {"SELECT COUNT(*), b, a FROM {T} GROUP BY a, b", "k", true},
      {"SELECT COUNT(*) FROM {T} GROUP BY a", "k", true},
      {"SELECT a, COUNT(*) FROM {T} GROUP BY a ORDER BY 2 DESC, 1", "k", true},
      {"SELECT a, COUNT(*) FROM {T} GROUP BY a ORDER BY 2 DESC, 1", "d", true},
      // No index leads with b, and COUNT(b) is not a count of the first
      // grouping column: the grouping table answers.
      {"SELECT b, COUNT(*) FROM {T} GROUP BY b", "k", false},
      {"SELECT a, COUNT(b) FROM {T} GROUP BY a", "k", false},
      {"SELECT a, COUNT(DISTINCT b) FROM {T} GROUP BY a", "k", false},
      {"SELECT a, SUM(c), COUNT(*) FROM {T} GROUP BY a", "k", false},
      {"SELECT b, a, COUNT(*) FROM {T} GROUP BY b, a", "k", false},
      // A WHERE the index could serve and one it cannot, and HAVING.
      {"SELECT a, COUNT(*) FROM {T} WHERE a > 1 GROUP BY a", "k", false},
      {"SELECT a, COUNT(*) FROM {T} WHERE c < 10 GROUP BY a", "k", false},
      {"SELECT a, COUNT(*) FROM {T} GROUP BY a HAVING COUNT(*) > 40", "k", false},
      {"SELECT a + 1, COUNT(*) FROM {T} GROUP BY a", "k", false},
      {"SELECT a, COUNT(*) FROM {T} GROUP BY a", "e", true},
  };
  for (const TCase& c : cases) {
    const bool ordered = std::string(c.Text).find("ORDER BY") != std::string::npos;
    for (const char* table : {c.Keyed, "p"}) {
      const std::string text = on(c.Text, table);
      EXPECT_EQ(ordered ? Rows(text) : Sorted(Rows(text)), ordered ? LiteRows(text) : Sorted(LiteRows(text)))
          << text;
    }
    // The key walk reads no record; the grouping table reads the rows.
    const std::string keyed = on(c.Text, c.Keyed);
    if (c.Keys)
      EXPECT_EQ(read(keyed), 0) << keyed;
    else
      EXPECT_GT(read(keyed), 0) << keyed;
  }
  EXPECT_EQ(read("SELECT a, COUNT(*) FROM p GROUP BY a"), all);
  // A row written after a first run is counted by the next.
  Insert("k", {{TCell(), 1, 1}, {4, 1, 1}});
  for (const char* text : {"SELECT a, COUNT(*), COUNT(a) FROM k GROUP BY a", "SELECT a, b, COUNT(*) FROM k GROUP BY a, b"})
    EXPECT_EQ(Sorted(Rows(text)), Sorted(LiteRows(text))) << text;
}

TEST_F(SqlGrouping, GroupsReadInAnIndexsOrderEqualTheSortedGroupsAndSqlite) {
  // k under an ascending index on (a, b), d under a descending one on a,
  // p under none: p's grouping table is always sorted.
  TzbDataDictionary ascending, descending, plain;
  for (TzbDataDictionary* shape : {&ascending, &descending, &plain})
    for (const char* name : {"a", "b", "c"}) shape->FieldsDescriptor()->AddField(name, "", zbtInt32, 0, 0, false);
  auto index = [](TzbDataDictionary& aDict, std::vector<const char*> aFields, bool aAscend) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        aDict.EnsureIndicesDescriptor()
            ->AddIndex("i", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    for (const char* field : aFields) key->Add(field)->SetAscend(aAscend);
  };
  index(ascending, {"a", "b"}, true);
  index(descending, {"a"}, false);
  plain.RemoveIndicesDescriptor();
  const std::pair<const char*, TzbDataDictionary*> shapes[] = {{"k", &ascending}, {"d", &descending}, {"p", &plain}};
  for (const auto& [name, shape] : shapes) {
    Lite(std::string("CREATE TABLE ") + name + "(a INTEGER, b INTEGER, c INTEGER)");
    ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, name, "", false, shape, tsPersistent));
  }
  std::vector<TRow> rows;
  std::mt19937 random(7413);
  auto cell = [&](int aRange) -> TCell {
    const int value = static_cast<int>(random() % static_cast<unsigned>(aRange + 1));
    return value == aRange ? TCell() : TCell(value - 2);
  };
  for (int i = 0; i < 300; ++i) rows.push_back({cell(6), cell(3), cell(40)});
  for (const char* name : {"k", "d", "p"}) InsertBatch(name, rows);

  // The query, its keyed table, its SQLite form (empty: the same text), and
  // the plan's word that the rows came in group order (nil: they did not).
  struct TCase {
    const char* Text;
    const char* Keyed;
    const char* Lite;
    const char* Line;
  };
  const TCase cases[] = {
      {"SELECT a, SUM(c), COUNT(*) FROM {T} GROUP BY a", "k", "", "Match! :"},
      {"SELECT a, b, SUM(c), MIN(c), COUNT(b) FROM {T} GROUP BY a, b", "k", "", "Match! :"},
      {"SELECT b, MAX(c), a FROM {T} GROUP BY a, b", "k", "", "Match! :"},
      {"SELECT a, SUM(c), COUNT(DISTINCT b) FROM {T} GROUP BY a", "d", "", "Reverse match! :"},
      // No index leads with b, and d's holds a alone.
      {"SELECT b, a, MAX(c) FROM {T} GROUP BY b, a", "k", "", nullptr},
      {"SELECT b, SUM(c) FROM {T} GROUP BY b", "k", "", nullptr},
      {"SELECT a, b, SUM(c) FROM {T} GROUP BY a, b", "d", "", nullptr},
      // A WHERE the index serves, one it cannot, and one of two terms.
      {"SELECT a, b, SUM(c) FROM {T} WHERE a > 1 GROUP BY a, b", "k", "", "Output will already be sorted correctly"},
      {"SELECT a, SUM(c) FROM {T} WHERE a >= 0 GROUP BY a", "d", "", "Output will already be sorted correctly"},
      {"SELECT a, SUM(c) FROM {T} WHERE c < 10 GROUP BY a", "k", "", "Match! :"},
      {"SELECT a, SUM(c) FROM {T} WHERE a = 1 OR a = 3 OR b IS NULL GROUP BY a", "k", "", nullptr},
      {"SELECT a, SUM(c) FROM {T} WHERE a > 100 GROUP BY a", "k", "", "Output will already be sorted correctly"},
      // HAVING, ORDER BY and TOP act on the groups either way.
      {"SELECT a, b, SUM(c) FROM {T} GROUP BY a, b HAVING SUM(c) > 60 AND COUNT(*) > 3", "k", "", "Match! :"},
      {"SELECT a, SUM(c) FROM {T} GROUP BY a ORDER BY 2 DESC, 1", "k", "", "Match! :"},
      // SQLite puts NULLs last in a descending order, this system first.
      {"SELECT a, b, MIN(c) FROM {T} GROUP BY a, b ORDER BY a DESC, b DESC", "d", nullptr, nullptr},
      {"SELECT TOP 4 a, b, SUM(c) FROM {T} GROUP BY a, b ORDER BY 3, 1, 2", "k",
       "SELECT a, b, SUM(c) FROM {T} GROUP BY a, b ORDER BY 3, 1, 2 LIMIT 4", "Match! :"},
      {"SELECT TOP 3, 2 a, SUM(c) FROM {T} GROUP BY a", "k", nullptr, "Match! :"},
  };
  auto on = [](std::string aText, const std::string& aTable) {
    aText.replace(aText.find("{T}"), 3, aTable);
    return aText;
  };
  for (const TCase& c : cases) {
    const std::string keyed = on(c.Text, c.Keyed);
    const TPlanned run = Planned(keyed);
    // The same rows in the same order as the sorted grouping table.
    EXPECT_EQ(run.Rows, Rows(on(c.Text, "p"))) << keyed;
    if (c.Lite) {
      const std::string lite = on(*c.Lite ? c.Lite : c.Text, c.Keyed);
      const bool ordered = lite.find("ORDER BY") != std::string::npos;
      EXPECT_EQ(ordered ? run.Rows : Sorted(run.Rows), ordered ? LiteRows(lite) : Sorted(LiteRows(lite))) << keyed;
    }
    // Rows that came in group order are ordered by the grouping table's
    // own index, any others sorted.
    EXPECT_EQ(run.Logged("Grouping table ordered by index \"TempGroupByIndex\""), c.Line != nullptr) << keyed;
    if (c.Line)
      EXPECT_TRUE(run.Logged(c.Line)) << keyed;
    else
      for (const char* line : {"Match! :", "Reverse match! :", "Output will already be sorted correctly"})
        EXPECT_FALSE(run.Logged(line)) << keyed;
  }
  // A GROUP BY qualified by the table's name or an alias reads in order too.
  for (const char* text : {"SELECT k.a, SUM(k.c) FROM k GROUP BY k.a", "SELECT x.a, SUM(c) FROM k x GROUP BY x.a"}) {
    const TPlanned run = Planned(text);
    EXPECT_TRUE(run.Logged("Match! :")) << text;
    EXPECT_TRUE(run.Logged("TempGroupByIndex")) << text;
    EXPECT_EQ(Sorted(run.Rows), Sorted(LiteRows(text))) << text;
  }
}

TEST_F(SqlGrouping, TextGroupsFollowOnlyACaseSensitiveIndex) {
  // The same rows under a case-sensitive index, a case-insensitive one and
  // none; SQLite groups text case-sensitively too.
  TzbDataDictionary sensitive, insensitive, plain;
  for (TzbDataDictionary* shape : {&sensitive, &insensitive, &plain}) {
    shape->FieldsDescriptor()->AddField("id", "", zbtInt32, 0, 0, false);
    shape->FieldsDescriptor()->AddField("s", "", zbtShortString, 10, 0, false);
  }
  for (auto [shape, ignoreCase] : {std::pair{&sensitive, false}, std::pair{&insensitive, true}}) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        shape->EnsureIndicesDescriptor()
            ->AddIndex("is", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    static_cast<TzbTextKeyFieldDescriptor*>(
        key->Add("s", TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbTextKeyFieldDescriptor>()))
        ->SetIgnoreCase(ignoreCase);
  }
  plain.RemoveIndicesDescriptor();
  const char* texts[] = {"abc", "ABC", "Abc", "b", "B", "abc", nullptr, "b", "aBc", nullptr, "ab", "AB"};
  const std::pair<const char*, TzbDataDictionary*> shapes[] = {
      {"cs", &sensitive}, {"ci", &insensitive}, {"pt", &plain}};
  for (const auto& [name, shape] : shapes) {
    ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, name, "", false, shape, tsPersistent));
    Lite(std::string("CREATE TABLE ") + name + "(id INTEGER, s TEXT)");
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", name, "", somWriteShared, true));
    for (int32_t id = 0; id < 36; ++id) {
      const char* text = texts[id % 12];
      table->Insert();
      table->FieldC(0)->SetValue(Variant(id), false, false);
      table->FieldC(1)->SetValue(text ? Variant(std::string(text)) : Variant::Null(), false, false);
      ASSERT_EQ(table->Post(), 0u);
      Lite(std::string("INSERT INTO ") + name + " VALUES(" + std::to_string(id) + ", " +
           (text ? "'" + std::string(text) + "'" : std::string("NULL")) + ")");
    }
  }
  for (const char* query : {"SELECT COUNT(*), MIN(id), SUM(id) FROM {T} GROUP BY s",
                            "SELECT COUNT(*), MAX(id) FROM {T} WHERE id < 20 GROUP BY s"}) {
    for (const char* table : {"cs", "ci"}) {
      std::string text = query;
      text.replace(text.find("{T}"), 3, table);
      std::string sorted = query;
      sorted.replace(sorted.find("{T}"), 3, "pt");
      const TPlanned run = Planned(text);
      EXPECT_EQ(run.Rows, Rows(sorted)) << text;
      EXPECT_EQ(Sorted(run.Rows), Sorted(LiteRows(text))) << text;
      EXPECT_EQ(run.Logged("Match! :"), std::string(table) == "cs") << text;
      EXPECT_EQ(run.Logged("TempGroupByIndex"), std::string(table) == "cs") << text;
    }
  }
}

TEST_F(SqlGrouping, GroupsHeldInMemoryAndPastTheBudgetGiveTheSameRowsInTheSameOrder) {
  // g: 6,000 rows in 3,700 groups of (a, b) and 101 of a, NULLs in every
  // column; h: one row per a.
  std::vector<TRow> rows, keyed;
  for (int32_t i = 0; i < 6000; ++i)
    rows.push_back({i % 101 == 100 ? TCell() : TCell(i % 101 - 50), i % 37 == 36 ? TCell() : TCell(i % 37),
                    i % 7 == 0 || i % 101 == 3 ? TCell() : TCell(i % 53)});
  for (int32_t a = -50; a < 50; a += 3) keyed.push_back({a, a * 2});
  Lite("CREATE TABLE g(a INTEGER, b INTEGER, c INTEGER)");
  ASSERT_EQ(0u, BuildTable("g", {{"a", zbtInt32}, {"b", zbtInt32}, {"c", zbtInt32}}));
  InsertBatch("g", rows);
  Table("h", {"a", "w"}, keyed);
  const int64_t held = zbSqlStatementMemoryHeld();
  struct TSetBack {
    ~TSetBack() { zbSqlSetStatementMemoryMB(zbSqlDefaultStatementMemoryMB); }
  } setBack;
  // The query, its SQLite form in the order expected (nil: SQLite orders
  // NULLs otherwise), and whether its groups pass a budget of 1 MB.
  struct TCase {
    const char* Text;
    const char* Lite;
    bool Past;
  };
  const TCase cases[] = {
      {"SELECT a, b, COUNT(*), COUNT(c), SUM(c), MIN(c), MAX(c) FROM g GROUP BY a, b",
       "SELECT a, b, COUNT(*), COUNT(c), SUM(c), MIN(c), MAX(c) FROM g GROUP BY a, b ORDER BY a, b", true},
      {"SELECT b, a, MAX(c) - MIN(c) FROM g GROUP BY a, b ORDER BY 3 DESC, 1, 2", nullptr, true},
      {"SELECT a, b, SUM(c) FROM g GROUP BY a, b HAVING COUNT(*) > 1 AND SUM(c) > 40",
       "SELECT a, b, SUM(c) FROM g GROUP BY a, b HAVING COUNT(*) > 1 AND SUM(c) > 40 ORDER BY a, b", true},
      {"SELECT TOP 5 a, b, SUM(c), MIN(c), COUNT(*) FROM g GROUP BY a, b ORDER BY 3, 1, 2",
       "SELECT a, b, SUM(c), MIN(c), COUNT(*) FROM g GROUP BY a, b ORDER BY 3, 1, 2 LIMIT 5", true},
      // A DISTINCT value set per group is large.
      {"SELECT a, COUNT(DISTINCT b), COUNT(DISTINCT c), SUM(DISTINCT c) FROM g GROUP BY a",
       "SELECT a, COUNT(DISTINCT b), COUNT(DISTINCT c), SUM(DISTINCT c) FROM g GROUP BY a ORDER BY a", true},
      {"SELECT a, COUNT(*), SUM(c), MIN(b) FROM g GROUP BY a",
       "SELECT a, COUNT(*), SUM(c), MIN(b) FROM g GROUP BY a ORDER BY a", false},
      {"SELECT a, SUM(c) FROM g WHERE b < 3 GROUP BY a HAVING MAX(c) > 20",
       "SELECT a, SUM(c) FROM g WHERE b < 3 GROUP BY a HAVING MAX(c) > 20 ORDER BY a", false},
      {"SELECT g.a, COUNT(*), SUM(h.w) FROM g JOIN h ON g.a = h.a GROUP BY g.a",
       "SELECT g.a, COUNT(*), SUM(h.w) FROM g JOIN h ON g.a = h.a GROUP BY g.a ORDER BY g.a", false},
      {"SELECT a, (SELECT MAX(w) FROM h WHERE h.a = g.a), COUNT(*) FROM g GROUP BY a",
       "SELECT a, (SELECT MAX(w) FROM h WHERE h.a = g.a), COUNT(*) FROM g GROUP BY a ORDER BY a", false},
  };
  auto each = [&](const char* aText, bool aPast, auto&& aCheck) {
    SCOPED_TRACE(aText);
    std::vector<std::string> got[2];
    for (int small = 0; small < 2; ++small) {
      zbSqlSetStatementMemoryMB(small ? 1 : zbSqlDefaultStatementMemoryMB);
      Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
      const TPlanned run = Planned(aText);
      got[small] = run.Rows;
      const bool spilled = small && aPast;
      EXPECT_EQ(run.Logged("Groups hashed:"), !spilled) << "small budget " << small;
      EXPECT_EQ(run.Logged("Groups past the statement's memory"), spilled) << "small budget " << small;
      EXPECT_EQ(Context->StatementMemory.Used(), 0);
      EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
    }
    // The same rows in the same order on both roads.
    EXPECT_EQ(got[0], got[1]);
    aCheck(got[0]);
  };
  for (const TCase& c : cases)
    each(c.Text, c.Past, [&](const std::vector<std::string>& aRows) {
      if (c.Lite) {
        EXPECT_EQ(aRows, LiteRows(c.Lite));
      }
    });
  // Groups whose every value is NULL: no sum, minimum or maximum, and the
  // integer average of no values is 0.
  std::vector<std::string> expected;
  for (int32_t b = 0; b < 37; ++b) {
    int32_t count = 0;
    for (const TRow& row : rows) count += row[1] == TCell(b) && !row[2];
    if (count) expected.push_back(std::to_string(b) + "|" + std::to_string(count) + "|0|N|0|N|N");
  }
  each("SELECT b, COUNT(*), COUNT(c), SUM(c), AVG(c), MIN(c), MAX(c) FROM g WHERE c IS NULL AND b IS NOT NULL "
       "GROUP BY b",
       false, [&](const std::vector<std::string>& aRows) { EXPECT_EQ(aRows, expected); });
}

TEST_F(SqlGrouping, GroupsAndDistinctRowsOfEveryKeyTypeHashedAndSortedGiveTheSameRowsInTheSameOrder) {
  // Some thousand rows sorted through an index take long on a loaded machine
  // under the sanitizers.
  GenerousLimits({fDb});
  // k: 2,400 rows. v (VARCHAR) and c (CHAR) hold the same texts in four
  // spellings, "k<n>", "K<n>", "k<n> " and "k<n>  ", each twice, their
  // rows far apart; l the same under a locale; d dates, f doubles with 0
  // and -0; NULLs in every column. v has a case-insensitive index, c a
  // case-sensitive one. The small budget, 352 KB, is passed by the groups
  // or rows of some statements and not by those of others.
  for (const char* text : {"CREATE TABLE k (id INTEGER, v VARCHAR(12), c CHAR(12), l VARCHAR(12) LOCALE 1033, "
                           "d DATE, f DOUBLE PRECISION)",
                           "CREATE INDEX kv ON k (v IGNORE CASE)", "CREATE INDEX kc ON k (c)"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    ASSERT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << text;
  }
  {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "k", "", somWriteShared, true));
    ASSERT_TRUE(table);
    const char* const spellings[] = {"k%d", "K%d", "k%d ", "k%d  "};
    table->BeginBatchPostMode();
    for (int32_t i = 0; i < 2400; ++i) {
      const int32_t n = i % 300;
      char text[32];
      std::snprintf(text, sizeof(text), spellings[(i / 300) % 4], n);
      const Variant value = i % 97 == 5 ? Variant::Null() : Variant(std::string(text));
      double number = (i % 1200 - 600) * 0.5;
      if (i % 1200 == 600) number = i % 2 ? 0.0 : -0.0;
      table->Insert();
      table->FieldC(0)->SetValue(Variant(i), false, false);
      table->FieldC(1)->SetValue(value, false, false);
      table->FieldC(2)->SetValue(value, false, false);
      table->FieldC(3)->SetValue(value, false, false);
      table->FieldC(4)->SetValue(i % 89 == 7 ? Variant::Null() : Variant::FromDate(40000.0 + i % 720), false, false);
      table->FieldC(5)->SetValue(i % 101 == 9 ? Variant::Null() : Variant(number), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
    table->EndBatchPostMode(false);
  }
  const int64_t held = zbSqlStatementMemoryHeld();
  struct TSetBack {
    ~TSetBack() { zbSqlSetStatementMemoryMB(zbSqlDefaultStatementMemoryMB); }
  } setBack;
  // Each statement runs with the default budget, with the small one, and
  // with every
  // sort through an index as before rows were sorted in memory (nothing
  // hashed then): the same rows in the same order each time. The road it
  // takes with each budget: hashed, past the budget, or to the sorted pass
  // because the sort keeps apart rows the hash holds the same (no case
  // here takes that road since CHAR values are stored trimmed).
  enum TRoad { rHashed, rPast, rApart };
  struct TCase {
    const char* Text;
    TRoad Default;
    TRoad Small;
  };
  const TCase cases[] = {
      {"SELECT v, COUNT(*), MIN(id), MAX(c), MIN(d), MAX(l) FROM k GROUP BY v", rHashed, rPast},
      {"SELECT c, COUNT(*), MIN(v), MAX(v), SUM(f), MIN(f) FROM k GROUP BY c", rHashed, rPast},
      {"SELECT l, COUNT(*), MAX(id), COUNT(DISTINCT v) FROM k GROUP BY l", rHashed, rPast},
      {"SELECT d, COUNT(*), MIN(f), MAX(v), AVG(id) FROM k GROUP BY d", rHashed, rPast},
      {"SELECT f, COUNT(*), SUM(id), MAX(d) FROM k GROUP BY f", rHashed, rPast},
      {"SELECT v, d, COUNT(*) FROM k GROUP BY v, d HAVING COUNT(*) > 0", rHashed, rPast},
      {"SELECT c, f, COUNT(*), MIN(l) FROM k GROUP BY c, f", rHashed, rPast},
      {"SELECT TOP 30 c, COUNT(*) FROM k GROUP BY c ORDER BY 2 DESC, 1", rHashed, rHashed},
      {"SELECT DISTINCT v FROM k", rHashed, rHashed},
      {"SELECT DISTINCT c FROM k", rHashed, rHashed},
      {"SELECT DISTINCT l FROM k", rHashed, rHashed},
      {"SELECT DISTINCT d, f FROM k", rHashed, rHashed},
      {"SELECT DISTINCT v, c, d FROM k", rHashed, rPast},
      {"SELECT DISTINCT v, l, d, f FROM k", rHashed, rPast},
      {"SELECT DISTINCT l, f, v, id / 2 FROM k", rHashed, rPast},
      {"SELECT DISTINCT f, c FROM k ORDER BY 1 DESC", rHashed, rHashed},
  };
  struct TSortBack {
    ~TSortBack() { zbSqlSetSortRowsInMemory(true); }
  } sortBack;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const bool grouped = std::string(c.Text).find("GROUP BY") != std::string::npos;
    const char* const lines[] = {grouped ? "Groups hashed:" : "Distinct rows hashed:",
                                 grouped ? "Groups past the statement's memory" : "Distinct rows past the statement's memory",
                                 grouped ? "Groups the sort keeps apart" : "Distinct rows the sort keeps apart"};
    std::vector<std::string> got[3];
    for (int run = 0; run < 3; ++run) {
      if (run == 1)
        zbSqlSetStatementMemoryBytes(int64_t{352} << 10);
      else
        zbSqlSetStatementMemoryMB(zbSqlDefaultStatementMemoryMB);
      zbSqlSetSortRowsInMemory(run != 2);
      Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
      const TPlanned planned = PlannedText(c.Text);
      got[run] = planned.Rows;
      for (int road = rHashed; road <= rApart; ++road)
        EXPECT_EQ(planned.Logged(lines[road]), run < 2 && road == (run ? c.Small : c.Default))
            << "run " << run << ": " << lines[road];
      EXPECT_EQ(Context->StatementMemory.Used(), 0);
      EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
    }
    EXPECT_FALSE(got[0].empty());
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
  }
}

TEST_F(SqlGrouping, AGroupingFailingMidwayLeavesNoResultAndTheNextRunSucceeds) {
  Numbers("t", {1, 2, 3, 4});
  const int64_t held = zbSqlStatementMemoryHeld();
  const std::string text = Failure("SELECT v, SUM(10 / (v - 3)) FROM t GROUP BY v");
  EXPECT_FALSE(text.empty());
  EXPECT_NE(Failure("SELECT SUM(10 / (v - 3)) + 1 FROM t"), "");
  // Rows hashed before the failure give their memory back.
  EXPECT_NE(Failure("SELECT DISTINCT 10 / (v - 3) FROM t"), "");
  EXPECT_EQ(Context->StatementMemory.Used(), 0);
  EXPECT_EQ(zbSqlStatementMemoryHeld(), held);
  EXPECT_EQ(Sorted(Rows("SELECT v, SUM(10 / (v + 1)) FROM t GROUP BY v")), Sorted(Texts({"1|5", "2|3", "3|2", "4|2"})));
}

TEST_F(SqlGrouping, AGroupedResultKeepsItsRowsWhileAnotherSessionChangesTheTable) {
  Numbers("t", {1, 1, 2});
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v, COUNT(*) FROM t GROUP BY v ORDER BY v");
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  ASSERT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u);
  Insert("t", {{2}, {3}}, other.get());
  auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
  ASSERT_NE(sqlCursor, nullptr);
  std::unique_ptr<TzbSqlTableProxy> reader(
      zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
  EXPECT_EQ(ReadAll(*reader).Rows, Texts({"1|2", "2|1"}));
  // The same statement run again groups the table as it is now.
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({"1|2", "2|2", "3|1"}));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), Texts({"5"}));
}

TEST_F(SqlGrouping, CharValuesEqualUpToTrailingBlanksFormOneGroupAndOneDistinctRow) {
  // c holds 'a' and 'a ' apart as stored; read padded both are 'a    '. The
  // rows of each (c, f) group lie between the other spelling's rows in the
  // stored order.
  for (const char* text : {"CREATE TABLE p (id INTEGER, c CHAR(5), f INTEGER)"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    ASSERT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << text;
  }
  {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "p", "", somWriteShared, true));
    ASSERT_TRUE(table);
    const std::pair<const char*, int32_t> rows[] = {{"a", 1}, {"a ", 2}, {"b", 1}, {"a ", 1},
                                                    {"a", 2}, {"a", 1},  {"b ", 1}, {"a  ", 2}};
    int32_t id = 0;
    for (const auto& [c, f] : rows) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(++id), false, false);
      table->FieldC(1)->SetValue(Variant(std::string(c)), false, false);
      table->FieldC(2)->SetValue(Variant(f), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT c, f, COUNT(*), MIN(id) FROM p GROUP BY c, f",
       Texts({"[a][1][3][1]", "[a][2][3][2]", "[b][1][2][3]"})},
      {"SELECT c, COUNT(*) FROM p GROUP BY c", Texts({"[a][6]", "[b][2]"})},
      {"SELECT f, c, COUNT(*) FROM p GROUP BY f, c",
       Texts({"[1][a][3]", "[1][b][2]", "[2][a][3]"})},
      {"SELECT DISTINCT c, f FROM p", Texts({"[a][1]", "[a][2]", "[b][1]"})},
      {"SELECT DISTINCT c FROM p", Texts({"[a]", "[b]"})},
      {"SELECT COUNT(DISTINCT c), COUNT(DISTINCT f) FROM p", Texts({"[2][2]"})},
      {"SELECT f, COUNT(DISTINCT c) FROM p GROUP BY f", Texts({"[1][2]", "[2][1]"})},
  };
  struct TSortBack {
    ~TSortBack() { zbSqlSetSortRowsInMemory(true); }
  } sortBack;
  // The rows as read, each value's trailing blanks aside (the road decides
  // whether a CHAR value is read padded).
  const auto trimmed = [&](const std::string& aText) {
    std::vector<std::string> rows = PlannedText(aText).Rows;
    for (std::string& row : rows)
      for (size_t at; (at = row.find(" ]")) != std::string::npos;) row.erase(at, 1);
    return rows;
  };
  // Sorted in memory, and through an index as before.
  for (const bool inMemory : {true, false}) {
    zbSqlSetSortRowsInMemory(inMemory);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Text);
      EXPECT_EQ(Sorted(trimmed(c.Text)), c.Rows) << "in memory " << inMemory;
      // Ordered by the output: the same rows in that order.
      const bool one = std::string(c.Text).find(", ") > std::string(c.Text).find(" FROM");
      EXPECT_EQ(trimmed(std::string(c.Text) + (one ? " ORDER BY 1" : " ORDER BY 1, 2")), c.Rows)
          << "in memory " << inMemory;
    }
  }
}

}  // namespace

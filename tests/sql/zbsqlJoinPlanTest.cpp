// Join planning: key relations and the order of the tables, over indexed
// tables, giving SQLite's rows while reading far fewer than the product.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExpMergeJoin.h"
#include "sql/exec/zbsqlTableExpPlan.h"
#include "sql/expr/zbsqlCondExpCondition.h"

namespace {

using namespace zbQueryTest;

class SqlJoinPlan : public TQueryTest {
 protected:
  void Indexed(const std::string& aName, const std::vector<std::string>& aColumns,
               const std::vector<zbProxyTest::TIndexDef>& aIndices, const std::vector<TRow>& aRows) {
    std::vector<zbProxyTest::TFieldDef> fields;
    for (const std::string& column : aColumns) fields.push_back({column, zbtInt32});
    ASSERT_EQ(0u, BuildTable(aName, fields, aIndices));
    std::string create = "CREATE TABLE " + aName + "(";
    for (size_t i = 0; i < aColumns.size(); ++i) create += (i ? ", " : "") + aColumns[i] + " INTEGER";
    Lite(create + ")");
    Insert(aName, aRows);
  }
  void Switch(const char* aName, bool aOn) {
    TzbFastStringListIC none;
    if (Context->LookUpLocalIndex(aName) < 0) Context->DefineLocals(none);
    Context->SetValue(aName, aOn ? Variant(true) : Variant::Null(), nullptr);
  }
  struct TRun {
    std::vector<std::string> Rows;
    std::vector<std::string> Log;
    int32_t Read = 0;
    bool Logged(const std::string& aLine) const {
      return std::any_of(Log.begin(), Log.end(),
                         [&](const std::string& aText) { return aText.find(aLine) != std::string::npos; });
    }
  };
  TRun Planned(const std::string& aText, bool aKeepOrder = false) {
    TRun run;
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    compiled->Block->SetVerboseLogging(true);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, run.Read, affected), 0u) << aText;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) throw EInvalidCast("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    run.Rows = ReadAll(*reader).Rows;
    if (!aKeepOrder) run.Rows = Sorted(run.Rows);
    TzbSqlLogList* log = compiled->Block->LogList();
    for (int32_t i = 0; log && i < log->Count(); ++i) run.Log.push_back(log->Strings(i));
    return run;
  }
};

TEST_F(SqlJoinPlan, IndexedJoinsReadThroughKeysAndGiveSQLitesRows) {
  std::vector<TRow> a, b, c;
  for (int i = 0; i < 40; ++i) a.push_back({i, i % 5});
  a.push_back({std::nullopt, 1});
  for (int i = 0; i < 60; ++i) b.push_back({i % 45, i});
  b.push_back({std::nullopt, 99});
  for (int i = 0; i < 30; ++i) c.push_back({i % 35, i, i % 3});
  Indexed("a", {"id", "g"}, {{"a_id", {"id"}, idAll}}, a);
  Indexed("b", {"aid", "v"}, {{"b_aid", {"aid"}, idAll}}, b);
  Indexed("c", {"aid", "w", "k"}, {{"c_aid_k", {"aid", "k"}, idAll}}, c);
  struct TCase {
    std::string Text;
    bool ReadsFew;
  };
  const TCase cases[] = {
      {"SELECT a.id, b.v, c.w FROM a, b, c WHERE a.id = b.aid AND c.aid = a.id", true},
      {"SELECT a.id, b.v, c.w FROM a, b, c WHERE b.aid = a.id AND c.aid = b.aid AND c.k = 1", true},
      {"SELECT a.id, b.v FROM a, b WHERE a.id = b.aid AND b.v > 10 AND b.v < 50", false},
      {"SELECT a.id, b.v FROM a, b WHERE a.id = b.aid OR b.v = a.g", false},
      {"SELECT a.id, b.v FROM a LEFT OUTER JOIN b ON a.id = b.aid", false},
      {"SELECT a.id, b.v FROM b RIGHT OUTER JOIN a ON a.id = b.aid WHERE a.g = 2", false},
      {"SELECT a.id, b.v FROM a LEFT OUTER JOIN b ON a.id = b.aid WHERE b.aid IS NULL", false},
      {"SELECT a.id FROM a WHERE a.id >= 7 AND a.id < 12", false},
  };
  for (const TCase& c : cases) {
    std::string lite = c.Text;
    const size_t right = lite.find("b RIGHT OUTER JOIN a");
    if (right != std::string::npos) lite.replace(right, 20, "a LEFT OUTER JOIN b");
    const std::vector<std::string> expected = Sorted(LiteRows(lite));
    for (bool noHash : {false, true}) {
      Switch("$SQL$NO_HASH_JOIN", noHash);
      const TRun run = Planned(c.Text);
      EXPECT_EQ(run.Rows, expected) << c.Text << noHash;
      if (noHash || c.ReadsFew) {
        EXPECT_TRUE(run.Logged("Using access path:")) << c.Text;
      }
      // The product of the three tables is 41 x 61 x 31 rows.
      if (c.ReadsFew) {
        EXPECT_LT(run.Read, 41 * 61 * 31 / 10) << c.Text;
      }
    }
  }
}

// An indexed look-up reads only the inner rows of its key: an unbounded
// look-up would read every inner row once per outer row.
TEST_F(SqlJoinPlan, EachOuterRowReadsOnlyItsMatchingInnerRows) {
  std::vector<TRow> outer, inner, fact;
  for (int i = 0; i < 50; ++i) outer.push_back({i % 20, i});
  outer.push_back({std::nullopt, 50});
  for (int i = 0; i < 200; ++i) inner.push_back({i % 40, i});
  inner.push_back({std::nullopt, 200});
  for (int i = 0; i < 60; ++i) fact.push_back({i, i % 10, (i * 3) % 10, (i * 7 + 1) % 10});
  std::vector<TRow> dimension;
  for (int i = 0; i < 10; ++i) dimension.push_back({i, 100 + i});
  Indexed("o", {"k", "x"}, {}, outer);
  Indexed("n", {"k", "y"}, {{"n_k", {"k"}, idAll}}, inner);
  Indexed("f", {"id", "a", "b", "c"}, {}, fact);
  for (const char* name : {"d1", "d2", "d3"})
    Indexed(name, {"id", "v"}, {{std::string(name) + "_id", {"id"}, idAll}}, dimension);
  struct TCase {
    std::string Text;
    int32_t Read;  // at most: the outer rows, then the matching rows of each look-up
  };
  const TCase cases[] = {
      {"SELECT o.x, n.y FROM o, n WHERE o.k = n.k", 51 + 50 * 5},
      {"SELECT o.x, n.y FROM o JOIN n ON n.k = o.k", 51 + 50 * 5},
      {"SELECT f.id, d1.v, d2.v, d3.v FROM f, d1, d2, d3 WHERE f.a = d1.id AND f.b = d2.id AND f.c = d3.id",
       60 + 3 * 60},
  };
  Switch("$SQL$NO_HASH_JOIN", true);
  for (const TCase& c : cases) {
    const TRun run = Planned(c.Text);
    EXPECT_EQ(run.Rows, Sorted(LiteRows(c.Text))) << c.Text;
    EXPECT_TRUE(run.Logged("Using access path:")) << c.Text;
    EXPECT_LE(run.Read, c.Read) << c.Text;
  }
}

TEST_F(SqlJoinPlan, OuterJoinsAndMutualDependenciesKeepTheirKeysToThemselves) {
  Indexed("l", {"k", "x"}, {{"l_k", {"k"}, idAll}}, {{1, 10}, {2, 20}, {3, 30}});
  Indexed("r", {"k", "y"}, {{"r_k", {"k"}, idAll}, {"r_y", {"y"}, idAll}}, {{1, 100}, {3, 300}, {4, 400}});
  Switch("$SQL$NO_HASH_JOIN", true);
  const TRun left = Planned("SELECT l.k, r.y FROM l LEFT OUTER JOIN r ON l.k = r.k");
  EXPECT_EQ(left.Rows, Sorted(LiteRows("SELECT 1, 100 UNION ALL SELECT 2, NULL UNION ALL SELECT 3, 300")));
  EXPECT_TRUE(left.Logged("but using would violate the outer join, so we can't use it. Skipped.")) ;
  const TRun mutual = Planned("SELECT l.k, r.y FROM l, r WHERE l.k = r.k AND r.y = l.x * 10");
  EXPECT_TRUE(mutual.Logged("Can't use this - something else depends on it"));
  EXPECT_EQ(mutual.Rows, Texts({"1|100", "3|300"}));
}

TEST_F(SqlJoinPlan, AutomaticJoinIndicesTakeTheNextFreeNumberAndSkipTinyTables) {
  Table("p", {"k", "j"}, {{1, 1}, {2, 2}, {3, 3}});
  Table("q", {"k", "j"}, {{1, 1}, {3, 3}, {3, 4}});
  Table("one", {"k"}, {{1}});
  {
    std::unique_ptr<TzbSqlTableProxy> q(Open("q"));
    EXPECT_EQ(zbAutoJoinIndexName(q.get()), "$AUTO_JOIN_INDEX#1");
    ASSERT_TRUE(q->AddExternalIndex("$AUTO_JOIN_INDEX#1", {"j"}));
    ASSERT_TRUE(q->AddExternalIndex("$AUTO_JOIN_INDEX#2", {"k"}));
    EXPECT_EQ(zbAutoJoinIndexName(q.get()), "$AUTO_JOIN_INDEX#3");
  }
  Switch("$SQL$NO_HASH_JOIN", true);
  const TRun run = Planned("SELECT p.k, q.j FROM p, q WHERE p.k = q.k AND p.j = q.j");
  EXPECT_EQ(run.Rows, Sorted(LiteRows("SELECT p.k, q.j FROM p, q WHERE p.k = q.k AND p.j = q.j")));
  EXPECT_TRUE(run.Logged("Adding index to table"));
  const TRun tiny = Planned("SELECT one.k, p.j FROM one, p WHERE one.k = p.k");
  EXPECT_TRUE(tiny.Logged("Table too small"));
  EXPECT_EQ(tiny.Rows, Texts({"1|1"}));
}

// An index that delivers the ORDER BY spares the sort, so TOP stops the
// read early; one that does not leaves the sort to give the order.
TEST_F(SqlJoinPlan, AnIndexDeliveringTheOrderEndsTheReadAtTheLimit) {
  std::vector<TRow> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({(i * 37) % 200, (i * 71) % 200});
  Indexed("t", {"id", "g"}, {{"t_g", {"g"}, idAll}}, rows);
  struct TCase {
    std::string Text;
    const char* Line;  // the plan's word that the order came from the index
  };
  const TCase cases[] = {
      {"SELECT TOP 3 id, g FROM t ORDER BY g", "Match! :"},
      // Read backwards the index gives its nulls last: it serves a descending
      // order that wants them there, not one that wants them first.
      {"SELECT TOP 3 id, g FROM t ORDER BY g DESC NULLS LAST", "Reverse match! :"},
      {"SELECT TOP 3 id, g FROM t ORDER BY g DESC", nullptr},
      {"SELECT TOP 3 id, g FROM t WHERE g >= 150 ORDER BY g", "Output already sorted correctly"},
      {"SELECT TOP 3 id, g FROM t WHERE g > 150 ORDER BY g DESC NULLS LAST", "Output already sorted correctly"},
      {"SELECT TOP 3 id, g FROM t WHERE g >= 20 AND g < 190 ORDER BY g DESC NULLS LAST",
       "Output already sorted correctly"},
      {"SELECT TOP 3 id, g FROM t WHERE g > 150 ORDER BY g DESC", nullptr},
      {"SELECT TOP 3 id, g FROM t ORDER BY id", nullptr},
      {"SELECT TOP 3 id, g FROM t WHERE g > 150 ORDER BY g, id", nullptr},
      {"SELECT TOP 2 id, g FROM t WHERE g IN (199, 150, 180, 7) ORDER BY g", "Output already sorted correctly"},
      {"SELECT TOP 2 id, g FROM t WHERE g IN (199, 150, 180, 7) ORDER BY g DESC NULLS LAST",
       "Output already sorted correctly"},
  };
  for (const TCase& c : cases) {
    std::string lite = c.Text;
    const std::string top = lite.substr(lite.find("TOP ") + 4, 1);
    lite.replace(lite.find("TOP "), 6, "");
    const std::vector<std::string> expected = LiteRows(lite + " LIMIT " + top);
    const TRun run = Planned(c.Text, true);
    EXPECT_EQ(run.Rows, expected) << c.Text;
    if (c.Line) {
      EXPECT_TRUE(run.Logged(c.Line)) << c.Text;
      // The same query without TOP reads every qualifying row.
      EXPECT_LT(run.Read, Planned(lite).Read) << c.Text;
    } else {
      EXPECT_FALSE(run.Logged("Output already sorted correctly")) << c.Text;
    }
  }
}


// Seventeen ten-row tables joined by equalities in WHERE: each joined row
// meets one row of every table, so a plan that joins each table with the
// tables outside it reads each table's ten rows at most once per row that
// reaches it. A plan that reads tables joined only through a table inside
// them reads their product (10^16 rows for the star).
TEST_F(SqlJoinPlan, ManyWayEquiJoinsReadEachTableOncePerJoinedRow) {
  constexpr int kTables = 17;
  for (int t = 1; t <= kTables; ++t) {
    std::vector<TRow> rows;
    // a is 1 .. 10 and b a permutation of it.
    for (int r = 0; r < 10; ++r) rows.push_back({r + 1, (r * 7 + t) % 10 + 1});
    const std::string n = std::to_string(t);
    Indexed("t" + n, {"a" + n, "b" + n}, {}, rows);
  }
  std::string from, chain, star, tree, joined = "SELECT COUNT(*), MIN(a17) FROM t1";
  for (int t = 1; t <= kTables; ++t) {
    const std::string n = std::to_string(t);
    from += (t > 1 ? ", t" : "t") + n;
    if (t == 1) continue;
    // Written as JOIN ... ON, every table on one column: the WHERE is then
    // the closure of the equalities, a factor for each pair of tables.
    joined += " JOIN t" + n + " ON a" + n + " = a" + std::to_string(t - 1);
    const std::string and_ = t > 2 ? " AND " : "";
    chain += and_ + "a" + std::to_string(t - 1) + " = b" + n;
    // Sixteen tables joined to one column of t1 only.
    star += and_ + "b" + n + " = a1";
    // A binary tree: t(i / 2) is the parent of t(i), a column shared by two.
    tree += and_ + "a" + std::to_string(t / 2) + " = b" + n;
  }
  const std::string select = "SELECT a1, b9, a17, b17 FROM " + from + " WHERE ";
  const std::string cases[] = {select + chain, select + star, select + tree, select + tree + " AND a5 < 6",
                               select + chain + " AND b13 = a2", joined};
  for (const std::string& text : cases) {
    const std::vector<std::string> expected = Sorted(LiteRows(text));
    const int64_t examined = zbSqlPlanRelationsExamined();
    const TRun run = Planned(text);
    EXPECT_EQ(run.Rows, expected) << text;
    EXPECT_LE(run.Read, kTables * 10 * 10) << text;
    // Planning asks, per table placed, each factor about each table left:
    // at most the square of the tables times the factors.
    EXPECT_LE(zbSqlPlanRelationsExamined() - examined, kTables * kTables * kTables) << text;
  }
}

// The big shapes of a statement, of aCount joins or terms: joins of t(a, b)
// with itself through a.
std::string LargeChainJoin(int aCount) {
  std::string text = "SELECT t0.a, t" + std::to_string(aCount) + ".b FROM t t0";
  for (int i = 1; i <= aCount; ++i)
    text += " JOIN t t" + std::to_string(i) + " ON t" + std::to_string(i - 1) + ".a = t" + std::to_string(i) + ".a";
  return text;
}

std::string LargeCommaJoin(int aCount) {
  std::string from = "t t0", where;
  for (int i = 1; i <= aCount; ++i) {
    from += ", t t" + std::to_string(i);
    where += (i > 1 ? " AND t" : "t") + std::to_string(i - 1) + ".a = t" + std::to_string(i) + ".a";
  }
  return "SELECT t0.a, t" + std::to_string(aCount) + ".b FROM " + from + " WHERE " + where;
}

// Over u(a, b): a = 2, and neither b nor a + b is any of the numbers from
// 6 to aCount + 1 of one parity each: (2, 20) fails at a + b = 22.
std::string LargeAnd(int aCount) {
  std::string text = "SELECT a, b FROM u WHERE a >= 1 AND (a = 2 OR a = 1)";
  for (int i = 4; i < aCount; ++i) text += std::string(i % 2 ? " AND b <> " : " AND a + b <> ") + std::to_string(i + 2);
  return text + " AND a > 1";
}

// Planning a statement of many joins or ANDs asks each condition about the
// tables it names, not about every table: the questions double, not
// quadruple, when the statement doubles (the sizes stay small enough for
// the sanitizer build; the benchmark prepares the thousand joins and the
// hundred thousand ANDs).
TEST_F(SqlJoinPlan, LargeStatementsPlanInTimeAboutTheirSize) {
  // Under the sanitizers the largest statements take seconds.
  GenerousLimits({fDb});
  Indexed("t", {"a", "b"}, {}, {{1, 10}, {2, 20}, {3, 30}});
  Indexed("u", {"a", "b"}, {}, {{1, 10}, {2, 20}, {3, 30}, {2, 5}});
  struct TCase {
    const char* Shape;
    std::string (*Text)(int);
    int Small;
    std::vector<std::string> Rows;  // of both sizes
  };
  const TCase cases[] = {
      {"chain", LargeChainJoin, 60, {"1|10", "2|20", "3|30"}},
      {"comma", LargeCommaJoin, 60, {"1|10", "2|20", "3|30"}},
      {"and", LargeAnd, 2500, {"2|5"}},
  };
  for (const TCase& c : cases) {
    // The small statement's rows match SQLite's where it accepts them.
    if (c.Text == LargeAnd) {
      EXPECT_EQ(Planned(c.Text(50)).Rows, Sorted(LiteRows(c.Text(50))));
    }
    int64_t checks[2] = {0, 0}, examined[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int count = k ? 2 * c.Small : c.Small;
      const int64_t checksBefore = zbSqlConditionTableChecks();
      const int64_t examinedBefore = zbSqlPlanRelationsExamined();
      const TRun run = Planned(c.Text(count));
      checks[k] = zbSqlConditionTableChecks() - checksBefore;
      examined[k] = zbSqlPlanRelationsExamined() - examinedBefore;
      EXPECT_EQ(run.Rows, c.Rows) << c.Shape << count;
    }
    EXPECT_GT(checks[0], 0) << c.Shape;
    EXPECT_LT(checks[1], checks[0] * 5 / 2) << c.Shape << ": " << checks[0] << " then " << checks[1];
    EXPECT_LE(examined[1], examined[0] * 5 / 2 + 10) << c.Shape;
  }
}

}  // namespace

namespace {

// References survive the list's growth, and a cleared list refills the
// buffer it already has.
TEST(SqlRecPosList, KeepsItsReferencesAcrossGrowthAndItsBufferAcrossClear) {
  TzbSqlRecPosList list;
  for (int64_t ref = 1; ref <= 1300; ++ref) list.Add(ref * 7);
  ASSERT_EQ(list.Count(), 1300);
  for (int32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Buffer()[i], (i + 1) * 7);
  int64_t* buffer = list.Buffer();
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  for (int64_t ref = 1; ref <= 1300; ++ref) list.Add(-ref);
  EXPECT_EQ(list.Buffer(), buffer);
  EXPECT_EQ(list.Buffer()[1299], -1300);
}

}  // namespace

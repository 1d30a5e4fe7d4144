// Sub-queries of real SELECTs over stored tables: the shared answers of
// ALL, ANY, IN, EXISTS and MATCH in every order of their rows, IN and
// EXISTS against SQLite on generated tables with NULLs, the scalar
// sub-query with its texts, how often a sub-query is built, and a kept
// sub-query result while another session changes its table.
#include <cctype>
#include <random>
#include <thread>

#include "foundation/zbllErrorCodes.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlQueryTestSupport.h"
#include "tests/sql/zbsqlStackTestSupport.h"
#include "tests/sql/zbsqlSubqueryCases.h"

namespace {

using namespace zbQueryTest;

class SqlSubquery : public TQueryTest {
 protected:
  static TzbSqlSELECT& SelectOf(TzbSqlRootNode& aStatement) {
    auto* expression = dynamic_cast<TzbSqlTableExp*>(&aStatement);
    TzbSqlSELECT* select = expression ? expression->PlainSelect() : nullptr;
    if (!select) throw EInvalidCast("no plain SELECT");
    return *select;
  }
  // The SELECT below the statement that reads aTable.
  static TzbSqlSELECT* InnerSelect(TzbSqlCompiled& aCompiled, const std::string& aTable) {
    TzbSqlSELECT* found = nullptr;
    aCompiled.Block->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          auto* select = dynamic_cast<TzbSqlSELECT*>(aNode);
          std::string database, table;
          if (select && select->SingleTableRef(database, table) && zbSqlSameName(table, aTable)) found = select;
        },
        nullptr, true);
    return found;
  }

  // Whether the statement still holds an EXISTS.
  static bool HasExists(TzbSqlCompiled& aCompiled) {
    bool found = false;
    aCompiled.Block->Traverse(
        [&](TzbSqlNode* aNode, TObject*) { found = found || dynamic_cast<TzbSqlCPExists*>(aNode); }, nullptr,
        true);
    return found;
  }

  // s(g, o, v): the rows of one group g in the order o.
  void AddRows(TzbSqlTableProxy& aTable, int32_t aGroup, const std::vector<Variant>& aRows) {
    for (size_t o = 0; o < aRows.size(); ++o) {
      aTable.Insert();
      aTable.FieldC(0)->SetValue(Variant(aGroup), false, false);
      aTable.FieldC(1)->SetValue(Variant(static_cast<int32_t>(o)), false, false);
      aTable.FieldC(2)->SetValue(aRows[o], false, false);
      ASSERT_EQ(aTable.Post(), 0u);
    }
  }

};

TEST_F(SqlSubquery, TheSharedAnswersHoldForARealSelectInEveryOrderOfItsRows) {
  ASSERT_EQ(0u, BuildTable("si", {{"g", zbtInt32}, {"o", zbtInt32}, {"v", zbtInt32}}));
  ASSERT_EQ(0u, BuildTable("st", {{"g", zbtInt32}, {"o", zbtInt32}, {"v", zbtShortString, 10}}));
  struct TAsked {
    const TzbSubqueryCase* Case;
    std::string Table;
    int32_t Group;
  };
  std::vector<TAsked> asked;
  {
    std::unique_ptr<TzbSqlTableProxy> ints(fProxy->TableByName(nullptr, "", "si", "", somWriteShared, true));
    std::unique_ptr<TzbSqlTableProxy> texts(fProxy->TableByName(nullptr, "", "st", "", somWriteShared, true));
    int32_t group = 0;
    for (const TzbSubqueryCase& c : zbSubqueryCases()) {
      const bool text = std::any_of(c.Rows.begin(), c.Rows.end(), [](const Variant& v) { return v.OleStr(); });
      for (const std::vector<Variant>& order : zbRowOrders(c.Rows)) {
        AddRows(text ? *texts : *ints, ++group, order);
        asked.push_back({&c, text ? "st" : "si", group});
      }
    }
  }
  for (const TAsked& a : asked) {
    const std::string sub = "(SELECT v FROM " + a.Table + " WHERE g = " + std::to_string(a.Group) + " ORDER BY o)";
    std::string predicate;
    switch (a.Case->Question) {
      case sqAll: predicate = "1 > ALL " + sub; break;
      case sqAny: predicate = "1 > ANY " + sub; break;
      case sqIn: predicate = "1 IN " + sub; break;
      case sqExists: predicate = "EXISTS " + sub; break;
      case sqMatch: predicate = "1 MATCH " + sub; break;
      case sqMatchUnique: predicate = "1 MATCH UNIQUE " + sub; break;
    }
    std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT g FROM si WHERE " + predicate);
    TzbSqlSELECT* select = InnerSelect(*compiled, a.Table);
    ASSERT_NE(select, nullptr) << predicate;
    if (!select->Database()) select->SetDatabase(fProxy);
    Variant answer;
    const std::string error = zbSqlErrorText([&] { answer = zbAskSubquery(*select, Context.get(), *a.Case); });
    EXPECT_EQ(error, "") << a.Case->Text << " group " << a.Group;
    EXPECT_EQ(zbTruthText(answer), zbTruthText(a.Case->Expected)) << a.Case->Text << " group " << a.Group;
  }
}

TEST_F(SqlSubquery, InAndExistsGiveTheRowsSqliteGivesWithNulls) {
  std::mt19937 random(104);
  auto cell = [&](int aRange) -> TCell {
    const int value = static_cast<int>(random() % static_cast<unsigned>(aRange + 1));
    return value == aRange ? TCell() : TCell(value);
  };
  std::vector<TRow> outer, inner, clean;
  for (int i = 0; i < 60; ++i) outer.push_back({i, cell(8), cell(4)});
  for (int i = 0; i < 40; ++i) inner.push_back({cell(8), cell(4)});
  for (int i = 0; i < 5; ++i) clean.push_back({i * 2, i});
  Table("o", {"id", "a", "b"}, outer);
  Table("i", {"x", "y"}, inner);
  Table("c", {"x", "y"}, clean);
  Table("e", {"x", "y"}, {});
  const char* queries[] = {
      "SELECT id FROM o WHERE a IN (SELECT x FROM i)",
      "SELECT id FROM o WHERE a NOT IN (SELECT x FROM i)",
      "SELECT id FROM o WHERE a NOT IN (SELECT x FROM c)",
      "SELECT id FROM o WHERE a NOT IN (SELECT x FROM e)",
      "SELECT id FROM o WHERE a IN (SELECT x FROM e)",
      "SELECT id FROM o WHERE a IN (SELECT x FROM i WHERE y = 2)",
      "SELECT id FROM o WHERE a IN (SELECT x FROM i WHERE i.y = o.b)",
      "SELECT id FROM o WHERE a NOT IN (SELECT x FROM i WHERE i.y = o.b)",
      "SELECT id FROM o WHERE EXISTS (SELECT x FROM i WHERE i.x = o.a)",
      "SELECT id FROM o WHERE NOT EXISTS (SELECT x FROM i WHERE i.x = o.a)",
      "SELECT id FROM o WHERE NOT EXISTS (SELECT x FROM e)",
      "SELECT id FROM o WHERE b IN (SELECT y FROM c) AND a NOT IN (SELECT x FROM c)",
      "SELECT id, (SELECT MAX(x) FROM i WHERE i.y = o.b) FROM o",
      "SELECT id FROM o WHERE a = (SELECT MIN(x) FROM i)",
  };
  for (const char* query : queries) EXPECT_EQ(Sorted(Rows(query)), Sorted(LiteRows(query))) << query;
  // NULL IN (...) is false over no rows and unknown over some.
  EXPECT_EQ(Sorted(Rows("SELECT id FROM o WHERE a IS NULL AND NOT (a IN (SELECT x FROM e))")),
            Sorted(LiteRows("SELECT id FROM o WHERE a IS NULL")));
  EXPECT_EQ(Rows("SELECT id FROM o WHERE a IS NULL AND NOT (a IN (SELECT x FROM c))"), std::vector<std::string>{});
}

TEST_F(SqlSubquery, AScalarSubqueryIsOneValueOrRefusedWithItsText) {
  Table("t", {"a", "b"}, {{1, 10}, {2, 20}, {3, std::nullopt}});
  Numbers("one", {7});
  EXPECT_EQ(Rows("SELECT (SELECT a FROM t WHERE a > 5) FROM one"), Texts({"N"}));
  EXPECT_EQ(Rows("SELECT (SELECT b FROM t WHERE a = 2) + 1 FROM one"), Texts({"21"}));
  EXPECT_EQ(Rows("SELECT -(SELECT b FROM t WHERE a = 1) FROM one"), Texts({"-10"}));
  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"SELECT (SELECT b FROM t WHERE a > 1 ORDER BY a) FROM one",
       "Scalar sub-query expected:\"", },
      {"SELECT (SELECT a, b FROM t WHERE a = 1) FROM one", "Single-value query expected:\""},
      {"SELECT v FROM one WHERE v IN (SELECT a, b FROM t)", "Error in IN clause: Single-column query expected"},
  };
  for (const TCase& c : cases) {
    const std::string text = Failure(c.Text);
    EXPECT_NE(text.find(c.Error), std::string::npos) << c.Text << ": " << text;
  }
  // Both values are shown, a Null as <null>.
  const std::string two = Failure("SELECT (SELECT b FROM t WHERE a > 1 ORDER BY a) FROM one");
  EXPECT_NE(two.find("First two row values in sub-query result were: (20),(<null>)"), std::string::npos) << two;
}

// Parentheses and the queries in them nest as deep as joins (1,000) on the
// stack the transports give the threads that run clients' statements:
// parentheses, CASE and NOT run there at that depth, and queries nested that
// deep in conditions and values compile (they run here at 100: preparing
// each level still costs time in proportion to the levels below it). One level more, or far more, is
// refused with the coded error, never as a syntax error and never with the
// stack overflowing. On a small stack, such as an in-process caller may
// have, the deepest statements end in the same coded error and the thread
// goes on.
TEST_F(SqlSubquery, ExpressionsAndQueriesNestToTheLimitOnAWorkersStackAndNoFurther) {
  Table("t", {"a", "b"}, {{1, 10}, {2, std::nullopt}});
  Numbers("one", {1});
  const auto repeat = [](const std::string& aText, int aCount) {
    std::string result;
    result.reserve(aText.size() * static_cast<size_t>(aCount));
    for (int i = 0; i < aCount; ++i) result += aText;
    return result;
  };
  const auto parens = [&](int aCount) {
    return "SELECT " + repeat("(", aCount) + "t.a" + repeat(")", aCount) + " FROM t";
  };
  const auto where = [&](int aCount) {
    return "SELECT a FROM t WHERE " + repeat("(", aCount) + "a + 0 = 1" + repeat(")", aCount);
  };
  // n queries in parentheses each.
  const auto in = [&](int aCount) {
    return "SELECT a FROM t WHERE a IN (" + repeat("SELECT a FROM t WHERE a IN (", aCount - 1) + "SELECT v FROM one" +
           repeat(")", aCount);
  };
  const auto exists = [&](int aCount) {
    return "SELECT a FROM t WHERE EXISTS (" + repeat("SELECT v FROM one WHERE EXISTS (", aCount - 1) +
           "SELECT v FROM one WHERE t.a = 1" + repeat(")", aCount);
  };
  const auto scalar = [&](int aCount) {
    return "SELECT " + repeat("(SELECT ", aCount) + "v" + repeat(" FROM one)", aCount) + " FROM one";
  };
  const auto derived = [&](int aCount) {
    std::string text = "SELECT d1.v FROM ";
    for (int i = 1; i <= aCount; ++i) text += "(SELECT d" + std::to_string(i + 1) + ".v FROM ";
    text += "one d" + std::to_string(aCount + 1);
    for (int i = aCount; i > 0; --i) text += ") d" + std::to_string(i);
    return text;
  };
  // CASE in the THEN of CASE, and NOT of NOT: an even count keeps a = 1.
  const auto cases = [&](int aCount) {
    return "SELECT a FROM t WHERE " + repeat("CASE WHEN a > 0 THEN ", aCount) + "a" + repeat(" ELSE 0 END", aCount) +
           " = 1";
  };
  const auto nots = [&](int aCount) {
    return "SELECT a FROM t WHERE " + repeat("NOT (", aCount) + "a = 1" + repeat(")", aCount);
  };
  constexpr int kParens = TzbSQLParser::kMaxBracketNesting;
  constexpr int kQueries = TzbSQLParser::kMaxQueryNesting;
  static_assert(kParens >= 1000 && kQueries >= 1000);
  // The queries nested in one another that run here: each level builds a
  // result of its own, which takes its time in the sanitizer build.
  constexpr int kRun = 200;
  constexpr int kFar = 100000;
  struct TCase {
    std::string Text;
    std::vector<std::string> Rows;
    std::string Deepest;              // compiles, empty when Text is the deepest
    std::vector<std::string> Beyond;  // each refused as nested too deeply
  };
  const TCase shapes[] = {
      {parens(kParens), {"1", "2"}, "", {parens(kParens + 1), parens(kFar)}},
      {where(kParens), {"1"}, "", {where(kParens + 1), where(kFar)}},
      {in(kRun), {"1"}, in(kQueries), {in(kQueries + 1), in(kFar)}},
      {exists(kRun), {"1"}, exists(kQueries), {exists(kQueries + 1), exists(kFar)}},
      {scalar(kRun), {"1"}, scalar(kQueries), {scalar(kQueries + 1), scalar(kFar)}},
      {derived(kRun), {"1"}, "", {derived(kQueries + 1), derived(kFar)}},
      {cases(1000), {"1"}, "", {cases(kFar)}},
      {nots(kParens), {"1"}, "", {nots(kParens + 1), nots(kFar)}},
  };
  const auto outcome = [&](const std::string& aText) {
    try {
      return Sorted(Rows(aText));
    } catch (const EzbBaseException& e) {
      return std::vector<std::string>{std::to_string(e.GetErrorCode()) + " " + e.GetErrorString()};
    } catch (const Exception& e) {
      return std::vector<std::string>{e.Message()};
    }
  };
  const auto tooDeep = [](const std::vector<std::string>& aOutcome) {
    return aOutcome.size() == 1 &&
           aOutcome[0].rfind(std::to_string(zbErr::NotSupported) + " Statement too deeply nested", 0) == 0;
  };
  for (const TCase& c : shapes) {
    SCOPED_TRACE(c.Text.substr(0, 60));
    std::vector<std::string> rows;
    zbProxyTest::TFailure deepest;
    std::vector<zbProxyTest::TFailure> beyond;
    zbStackTest::OnStatementThread([&] {
      rows = outcome(c.Text);
      if (!c.Deepest.empty()) deepest = zbProxyTest::FailureOf([&] { Compile(c.Deepest); });
      for (const std::string& text : c.Beyond) beyond.push_back(zbProxyTest::FailureOf([&] { Compile(text); }));
    });
    EXPECT_EQ(rows, c.Rows);
    EXPECT_EQ(deepest.Class, "") << deepest.Text;
    for (const zbProxyTest::TFailure& failure : beyond) {
      EXPECT_EQ(failure.Code, zbErr::NotSupported) << failure.Text;
      EXPECT_NE(failure.Text.find("Statement too deeply nested"), std::string::npos) << failure.Text;
    }
    // A small stack (256 KiB; four times as much in the sanitizer build,
    // whose frames are the largest): the coded error, and the thread still
    // runs statements afterwards.
    std::vector<std::string> small, after;
    zbStackTest::OnStackOf(4 * kZbStackSafetyMargin, [&] {
      small = outcome(c.Deepest.empty() ? c.Text : c.Deepest);
      after = outcome("SELECT v FROM one");
    });
    EXPECT_TRUE(tooDeep(small)) << (small.empty() ? "" : small[0]);
    EXPECT_EQ(after, std::vector<std::string>{"1"});
  }
}

// Derived tables nested in one another run to the query limit (1,000) on a
// worker's stack: each level is recognised once, not once more per level
// around it. One level more, or far more, is the coded error.
TEST_F(SqlSubquery, DerivedTablesNestToTheQueryLimitAndNoFurther) {
  Table("t", {"a", "b"}, {{1, 10}, {2, std::nullopt}});
  const auto derived = [](int aCount) {
    std::string text;
    for (int i = 0; i < aCount; ++i) text += "SELECT * FROM (";
    text += "SELECT a FROM t";
    for (int i = 0; i < aCount; ++i) text += ") x";
    return text;
  };
  constexpr int kQueries = TzbSQLParser::kMaxQueryNesting;
  std::vector<std::string> rows;
  std::vector<zbProxyTest::TFailure> beyond;
  zbStackTest::OnStatementThread([&] {
    rows = Sorted(Rows(derived(kQueries)));
    for (const int count : {kQueries + 1, 100000})
      beyond.push_back(zbProxyTest::FailureOf([&] { Compile(derived(count)); }));
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2"}));
  for (const zbProxyTest::TFailure& failure : beyond) {
    EXPECT_EQ(failure.Code, zbErr::NotSupported) << failure.Text;
    EXPECT_NE(failure.Text.find("Statement too deeply nested"), std::string::npos) << failure.Text;
  }
}

TEST_F(SqlSubquery, ACorrelatedSubqueryIsBuiltPerOuterRowAndAnUncorrelatedOneOnce) {
  std::vector<TCell> many;
  for (int i = 0; i < 50; ++i) many.push_back(i);
  Numbers("outer_t", {1, 2, 3, 4, 5, 6, 7, 8});
  Numbers("inner_t", many);
  struct TCase {
    const char* Text;
    int64_t Read;  // rows the sub-query's builds read
  };
  const TCase cases[] = {
      {"SELECT v FROM outer_t WHERE v IN (SELECT v FROM inner_t)", 50},
      // EXISTS stops after its second row, 47.
      {"SELECT v FROM outer_t WHERE EXISTS (SELECT v FROM inner_t WHERE v > 45)", 48},
      {"SELECT v FROM outer_t WHERE v IN (SELECT v FROM inner_t WHERE inner_t.v >= outer_t.v)", 8 * 50},
      {"SELECT v FROM outer_t WHERE v = (SELECT MAX(v) FROM inner_t WHERE inner_t.v <= outer_t.v)", 8 * 50},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    EXPECT_EQ(RunStatement(compiled->Statement()).Rows.size(), 8u) << c.Text;
    TzbSqlSELECT* inner = InnerSelect(*compiled, "inner_t");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->RowsReadByBuilds, c.Read) << c.Text;
    // A second run builds the uncorrelated result once more.
    RunStatement(compiled->Statement());
    EXPECT_EQ(inner->RowsReadByBuilds, 2 * c.Read) << c.Text;
  }
}

TEST_F(SqlSubquery, AnEqualityCorrelatedSubqueryIsReadOncePerRunAndNarrowedPerOuterRow) {
  std::mt19937 random(113);
  auto cell = [&](int aRange) -> TCell {
    const int value = static_cast<int>(random() % static_cast<unsigned>(aRange + 1));
    return value == aRange ? TCell() : TCell(value);
  };
  std::vector<TRow> outer, inner;
  for (int i = 0; i < 50; ++i) outer.push_back({i, cell(6), cell(3)});
  for (int i = 0; i < 30; ++i) inner.push_back({cell(6), cell(3), cell(9)});
  Table("o", {"id", "a", "b"}, outer);
  Table("i", {"x", "y", "z"}, inner);
  struct TCase {
    const char* Text;
    bool Keyed;  // read once per run rather than per outer row
    const char* Lite = nullptr;  // SQLite's form when it differs
  };
  const TCase cases[] = {
      {"SELECT id FROM o WHERE EXISTS (SELECT z FROM i WHERE i.x = o.a AND i.z > 2)", true},
      {"SELECT id FROM o WHERE NOT EXISTS (SELECT z FROM i WHERE i.x = o.a AND i.z > 2)", true},
      {"SELECT id FROM o WHERE EXISTS (SELECT * FROM i WHERE i.x = o.a AND o.b = i.y)", true},
      {"SELECT id FROM o WHERE NOT EXISTS (SELECT * FROM i WHERE i.x = o.a AND o.b = i.y)", true},
      {"SELECT id FROM o WHERE b IN (SELECT y FROM i WHERE i.x = o.a)", true},
      {"SELECT id FROM o WHERE b NOT IN (SELECT y FROM i WHERE i.x = o.a)", true},
      {"SELECT id FROM o WHERE id NOT IN (SELECT z FROM i WHERE i.x = o.a AND i.y = o.b)", true},
      {"SELECT id, (SELECT z FROM i WHERE i.x = o.a AND i.y = o.b AND i.z < 5) FROM o WHERE a < 2", true},
      {"SELECT id FROM o WHERE b >= ALL (SELECT y FROM i WHERE i.x = o.a)", true,
       "SELECT id FROM o WHERE NOT EXISTS (SELECT 1 FROM i WHERE i.x = o.a AND "
       "(i.y IS NULL OR o.b IS NULL OR o.b < i.y))"},
      {"SELECT id FROM o WHERE b < ANY (SELECT y FROM i WHERE i.x = o.a)", true,
       "SELECT id FROM o WHERE EXISTS (SELECT 1 FROM i WHERE i.x = o.a AND o.b < i.y)"},
      // Other ties, and results a limit or an aggregate makes, keep the
      // per-row road.
      {"SELECT id FROM o WHERE EXISTS (SELECT z FROM i WHERE i.x > o.a AND i.y = o.b)", false},
      {"SELECT id FROM o WHERE EXISTS (SELECT z FROM i WHERE i.x = o.a OR i.y = o.b)", false},
      {"SELECT id, (SELECT MAX(z) FROM i WHERE i.x = o.a) FROM o", false},
      {"SELECT id FROM o WHERE b IN (SELECT TOP 1 y FROM i WHERE i.x = o.a ORDER BY y)", false},
  };
  for (const TCase& c : cases) {
    std::string lite = c.Lite ? c.Lite : c.Text;
    if (const size_t top = lite.find("TOP 1 "); top != std::string::npos) {
      lite.erase(top, 6);
      lite.insert(lite.find(')'), " LIMIT 1");
    }
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(LiteRows(lite))) << c.Text;
    TzbSqlSELECT* select = InnerSelect(*compiled, "i");
    if (!select) continue;  // rewritten into a join
    const int64_t read = select->RowsReadByBuilds;
    if (c.Keyed) EXPECT_EQ(read, 30) << c.Text;
    else EXPECT_GT(read, 30) << c.Text;
  }
  // A second session's row is seen by the next run, not by the one before.
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  const char* text = "SELECT id FROM o WHERE EXISTS (SELECT z FROM i WHERE i.x = o.a AND i.z = 77)";
  std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, std::vector<std::string>{});
  Insert("i", {{1, 0, 77}}, other.get());
  EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(Rows("SELECT id FROM o WHERE a = 1")));
  EXPECT_EQ(InnerSelect(*compiled, "i")->RowsReadByBuilds, 30 + 31);
}

TEST_F(SqlSubquery, AKeptSubqueryResultServesTheWholeRunWhileAnotherSessionChangesItsTable) {
  Numbers("outer_t", {1, 2, 3});
  Numbers("inner_t", {2, 3});
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  std::unique_ptr<TzbSqlCompiled> compiled =
      Compile("SELECT v FROM outer_t WHERE v IN (SELECT v FROM inner_t) ORDER BY v");
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({"2", "3"}));
  Insert("inner_t", {{1}}, other.get());
  // The statement run again sees the other session's row.
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({"1", "2", "3"}));
}

TEST_F(SqlSubquery, SimplificationReadsTheDummyTableAndMakesARejectedOuterJoinInner) {
  {
    // The grammar asks for FROM; a SELECT built without one reads #dummy.
    std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT 1 + 1 FROM nowhere");
    SelectOf(compiled->Statement()).FTableRefList.reset();
    EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({"2"}));
  }
  Table("a", {"x", "z"}, {{1, 2}, {2, 3}, {3, std::nullopt}});
  Table("b", {"x", "y"}, {{1, 1}, {2, std::nullopt}, {4, 1}});
  struct TCase {
    const char* Text;
    TzbSqlJoinType Join;
  };
  const TCase cases[] = {
      {"SELECT a.x, b.y FROM a LEFT JOIN b ON a.x = b.x WHERE b.y = 1", jtInner},
      {"SELECT a.x, b.y FROM a LEFT JOIN b ON a.x = b.x WHERE b.y = 1 OR a.z = 2", jtLeftOuter},
      {"SELECT a.x, b.y FROM a LEFT JOIN b ON a.x = b.x WHERE a.z = 3", jtLeftOuter},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(LiteRows(c.Text))) << c.Text;
    TzbSqlTableRef* ref = SelectOf(compiled->Statement()).FTableRefList->GetTableRef(0);
    TzbSqlJoinTableExp* join = ref->FTableExp ? ref->FTableExp->FJoinTableExp.get() : nullptr;
    // An inner join goes on to become two FROM entries.
    if (c.Join == jtInner)
      EXPECT_TRUE(!join || join->FJoinType == jtInner) << c.Text;
    else
      EXPECT_TRUE(join && join->FJoinType == c.Join) << c.Text;
    // The rewrites have reached their fixed point.
    EXPECT_FALSE(SelectOf(compiled->Statement()).Simplify()) << c.Text;
  }
  // NOT IN and NOT EXISTS keep their sub-queries.
  for (const char* text : {"SELECT x FROM a WHERE x NOT IN (SELECT x FROM b)",
                           "SELECT x FROM a WHERE NOT EXISTS (SELECT x FROM b WHERE b.x = a.x)"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(LiteRows(text))) << text;
    EXPECT_NE(InnerSelect(*compiled, "b"), nullptr) << text;
  }
}

TEST_F(SqlSubquery, ExistsBecomesInOnlyWhereBothKeepTheSameRows) {
  // Duplicates and NULLs on both sides.
  Table("o", {"id", "a", "b"},
        {{1, 1, 1}, {2, 1, 2}, {3, 2, std::nullopt}, {4, std::nullopt, 1}, {5, 7, 1}, {6, 3, 2}});
  Table("i", {"x", "y"}, {{1, 1}, {1, 2}, {2, std::nullopt}, {std::nullopt, 1}, {5, 2}});
  Table("c", {"x"}, {{1}, {2}});
  struct TCase {
    const char* Text;
    bool Rewritten;
  };
  const TCase cases[] = {
      {"SELECT id FROM o WHERE EXISTS (SELECT y FROM i WHERE i.x = o.a)", true},
      {"SELECT id FROM o WHERE b = 1 AND EXISTS (SELECT * FROM i WHERE o.a = x)", true},
      {"SELECT id FROM o p WHERE EXISTS (SELECT y FROM i WHERE i.x = p.a)", true},
      // An aggregate's one row exists whatever the table holds.
      {"SELECT id FROM o WHERE EXISTS (SELECT COUNT(*) FROM i WHERE i.x = o.a)", false},
      {"SELECT id FROM o WHERE EXISTS (SELECT x FROM i WHERE i.x = o.a GROUP BY x)", false},
      {"SELECT id FROM o WHERE EXISTS (SELECT x FROM i WHERE i.x = o.a AND i.y = 2)", false},
      {"SELECT id FROM o WHERE EXISTS (SELECT x FROM i WHERE i.x = o.a) OR b = 2", false},
      {"SELECT o.id FROM o, c WHERE c.x = o.b AND EXISTS (SELECT y FROM i WHERE i.x = o.a)", false},
      {"SELECT id FROM o WHERE NOT EXISTS (SELECT y FROM i WHERE i.x = o.a)", false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(LiteRows(c.Text))) << c.Text;
    EXPECT_EQ(HasExists(*compiled), !c.Rewritten) << c.Text;
    EXPECT_FALSE(SelectOf(compiled->Statement()).Simplify()) << c.Text;
  }
  // A limited sub-query keeps its EXISTS: TOP 0 has no row to find.
  std::unique_ptr<TzbSqlCompiled> top = Compile("SELECT id FROM o WHERE EXISTS (SELECT TOP 0 y FROM i WHERE i.x = o.a)");
  EXPECT_EQ(RunStatement(top->Statement()).Rows, std::vector<std::string>{});
  EXPECT_TRUE(HasExists(*top));
}

}  // namespace

namespace {

TEST_F(SqlSubquery, InBecomesAJoinOnlyWhereBothKeepTheSameRows) {
  // Duplicates and NULLs on both sides.
  Table("o", {"id", "a", "b"},
        {{1, 1, 1}, {2, 1, 2}, {3, 2, std::nullopt}, {4, std::nullopt, 1}, {5, 7, 1}, {6, 5, 2}});
  Table("i", {"x", "y"}, {{1, 1}, {1, 2}, {2, std::nullopt}, {std::nullopt, 1}, {5, 2}, {7, 7}});
  Table("c", {"x"}, {{1}, {2}});
  struct TCase {
    const char* Text;
    bool Rewritten;
  };
  const TCase cases[] = {
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT x FROM i)", true},
      // The sub-query's WHERE and its own column go into the derived table.
      {"SELECT p.id FROM o p WHERE p.b = 1 AND p.a IN (SELECT i.x FROM i WHERE i.y = 2)", true},
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT y FROM i)", true},
      {"SELECT p.id, p.a FROM o p WHERE p.a IN (SELECT i.x FROM i WHERE i.x > 1) ORDER BY p.id", true},
      // Tied by its WHERE to the column it selects: the join is that tie.
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT x FROM i WHERE i.x = p.a)", true},
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT y FROM i WHERE i.x = p.a)", false},
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT x FROM i WHERE i.y = p.b)", false},
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT MAX(x) FROM i)", false},
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT x FROM i GROUP BY x)", false},
      {"SELECT id FROM o p WHERE p.a IN (SELECT x FROM i)", false},
      {"SELECT p.id FROM o p WHERE p.a NOT IN (SELECT x FROM i)", false},
      {"SELECT p.id FROM o p WHERE p.a IN (SELECT x FROM i) OR p.b = 2", false},
      {"SELECT p.id FROM o p, c WHERE c.x = p.b AND p.a IN (SELECT x FROM i)", false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    const std::vector<std::string> rows = RunStatement(compiled->Statement()).Rows;
    if (std::string(c.Text).find("ORDER BY") != std::string::npos)
      EXPECT_EQ(rows, LiteRows(c.Text)) << c.Text;
    else
      EXPECT_EQ(Sorted(rows), Sorted(LiteRows(c.Text))) << c.Text;
    TzbSqlSELECT& select = SelectOf(compiled->Statement());
    const bool joined = select.FTableRefList->Count() == 2 &&
                        select.FTableRefList->GetTableRef(1)->AliasStr() == "flattened_in_table_1";
    EXPECT_EQ(joined, c.Rewritten) << c.Text;
    EXPECT_FALSE(select.Simplify()) << c.Text;
  }
  // A limited sub-query keeps its IN: TOP 1 picks one of its rows.
  std::unique_ptr<TzbSqlCompiled> top =
      Compile("SELECT p.id FROM o p WHERE p.a IN (SELECT TOP 1 x FROM i ORDER BY x DESC)");
  RunStatement(top->Statement());
  EXPECT_EQ(SelectOf(top->Statement()).FTableRefList->Count(), 1);
}

}  // namespace

namespace {

// aText in SQLite's words: each "SELECT TOP n[, m] " loses its TOP and its
// sub-query ends in LIMIT n OFFSET m - 1; = ANY is IN there.
std::string LiteLimits(std::string aText) {
  for (size_t at; (at = aText.find("= ANY")) != std::string::npos;) aText.replace(at, 5, "IN");
  for (size_t at; (at = aText.find("TOP ")) != std::string::npos;) {
    size_t end = at + 4;
    const int count = std::stoi(aText.substr(end));
    while (std::isdigit(static_cast<unsigned char>(aText[end]))) ++end;
    int start = 1;
    if (aText[end] == ',') {
      end += 2;
      start = std::stoi(aText.substr(end));
      while (std::isdigit(static_cast<unsigned char>(aText[end]))) ++end;
    }
    aText.erase(at, end + 1 - at);
    size_t close = at;
    for (int depth = 0; close < aText.size() && !(aText[close] == ')' && depth == 0); ++close)
      depth += aText[close] == '(' ? 1 : aText[close] == ')' ? -1 : 0;
    aText.insert(close, " LIMIT " + std::to_string(count) + " OFFSET " + std::to_string(start - 1));
  }
  return aText;
}

TEST_F(SqlSubquery, TopAndStartCutTheSubqueryRowsInTheirOrderBeforeTheyAreSearched) {
  // Duplicates and NULLs in both; where NULLs sort differs from SQLite, so
  // the ordered cuts leave them out and the unordered ones keep them. k holds o's rows under an index on a, so
  // an IN over it reads one key per sub-query value.
  const std::vector<TRow> outer = {{1, 1, 1}, {2, 7, 2}, {3, 2, std::nullopt}, {4, std::nullopt, 1},
                                   {5, 7, 1}, {6, 5, 2}, {7, 3, 3},            {8, 9, 3}};
  Table("o", {"id", "a", "b"}, outer);
  ASSERT_EQ(0u, BuildTable("k", {{"id", zbtInt32}, {"a", zbtInt32}, {"b", zbtInt32}}, {{"ka", {"a"}}}));
  Lite("CREATE TABLE k(id INTEGER, a INTEGER, b INTEGER)");
  Insert("k", outer);
  Table("i", {"x", "y"},
        {{5, 1}, {3, 2}, {5, 3}, {std::nullopt, 1}, {1, 2}, {7, 1}, {3, std::nullopt}, {7, 2}, {2, 3}});
  const char* conditions[] = {
      "p.a IN (SELECT TOP 1 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      // The two largest are both 7: a cut after dropping duplicates would
      // let 5 in.
      "p.a IN (SELECT TOP 2 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a IN (SELECT TOP 3 x FROM i WHERE x IS NOT NULL ORDER BY x)",
      "p.a IN (SELECT TOP 3 x FROM i)",
      "p.a IN (SELECT TOP 2, 3 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a IN (SELECT TOP 2, 4 x FROM i)",
      "p.a IN (SELECT DISTINCT TOP 2 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a IN (SELECT TOP 1 x FROM i WHERE i.y = p.b AND x IS NOT NULL ORDER BY x)",
      "p.a NOT IN (SELECT TOP 2 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a NOT IN (SELECT TOP 4 x FROM i)",
      "p.a NOT IN (SELECT TOP 2, 2 x FROM i WHERE x IS NOT NULL ORDER BY x)",
      "p.a = ANY (SELECT TOP 2 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a = ANY (SELECT TOP 1, 2 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "EXISTS (SELECT TOP 1 x FROM i WHERE i.x = p.a)",
      // Rows that match twice, three times.
      "EXISTS (SELECT TOP 1, 2 x FROM i WHERE i.x = p.a)",
      "EXISTS (SELECT TOP 1, 3 x FROM i WHERE i.x = p.a)",
      "NOT EXISTS (SELECT TOP 1, 2 x FROM i WHERE i.x = p.a)",
      "p.a = (SELECT TOP 1 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a = (SELECT TOP 1, 3 x FROM i WHERE x IS NOT NULL ORDER BY x DESC)",
      "p.a = (SELECT TOP 1, 3 x FROM i)",
      // A grouped sub-query cuts its groups after its ORDER BY.
      "p.a IN (SELECT TOP 2 x FROM i WHERE x IS NOT NULL GROUP BY x ORDER BY x DESC)",
      "p.a IN (SELECT TOP 2 x FROM i WHERE x IS NOT NULL GROUP BY x ORDER BY x)",
      "p.a IN (SELECT TOP 2, 2 x FROM i WHERE x IS NOT NULL GROUP BY x ORDER BY x DESC)",
      "p.a NOT IN (SELECT TOP 2 x FROM i WHERE x IS NOT NULL GROUP BY x ORDER BY x DESC)",
      "p.a = ANY (SELECT TOP 1, 2 x FROM i WHERE x IS NOT NULL GROUP BY x ORDER BY x)",
      "p.a = (SELECT TOP 1, 2 x FROM i WHERE x IS NOT NULL GROUP BY x ORDER BY x DESC)",
  };
  for (const char* table : {"o", "k"})
    for (const char* condition : conditions) {
      const std::string text = std::string("SELECT p.id FROM ") + table + " p WHERE " + condition;
      EXPECT_EQ(Sorted(Rows(text)), Sorted(LiteRows(LiteLimits(text)))) << text;
    }
  // A scalar sub-query in the selection, per outer row.
  const std::string scalar =
      "SELECT id, (SELECT TOP 1, 2 x FROM i WHERE i.y = o.b AND x IS NOT NULL ORDER BY x DESC) FROM o";
  EXPECT_EQ(Sorted(Rows(scalar)), Sorted(LiteRows(LiteLimits(scalar)))) << scalar;
}

}  // namespace

namespace {

TEST_F(SqlSubquery, ASubqueryTiedToItsOwnTableUnderTheOuterNameAnswersAsSqliteOnEveryRun) {
  // Duplicates and NULLs in the tied and the compared columns.
  Table("t", {"id", "g", "v"},
        {{1, 1, 5}, {2, 1, 5}, {3, 1, 7}, {4, 2, std::nullopt}, {5, 2, 3}, {6, std::nullopt, 4},
         {7, std::nullopt, std::nullopt}, {8, 3, 9}});
  const char* queries[] = {
      "SELECT id FROM t WHERE v > (SELECT MIN(v) FROM t s WHERE s.g = t.g)",
      "SELECT id FROM t WHERE v = (SELECT MAX(v) FROM t AS s WHERE t.g = s.g AND s.v < 9)",
      "SELECT id FROM t WHERE v IN (SELECT v FROM t s WHERE s.g = t.g AND s.id <> t.id)",
      "SELECT id FROM t WHERE v NOT IN (SELECT v FROM t s WHERE s.g = t.g AND s.id < t.id)",
      "SELECT id FROM t WHERE id IN (SELECT id FROM t s WHERE s.v = t.g)",
      "SELECT id, (SELECT COUNT(*) FROM t s WHERE s.g = t.g) FROM t",
      "SELECT id FROM t WHERE EXISTS (SELECT * FROM t s WHERE s.g = t.g AND s.id > t.id)",
      "SELECT id FROM t p WHERE p.v > (SELECT MIN(v) FROM t WHERE t.g = p.g)",
      "SELECT id FROM t WHERE v > (SELECT MIN(v) FROM t s WHERE s.g = t.g OR s.v = 5)",
  };
  std::vector<std::unique_ptr<TzbSqlCompiled>> compiled;
  for (const char* query : queries) {
    compiled.push_back(Compile(query));
    EXPECT_EQ(Sorted(RunStatement(compiled.back()->Statement()).Rows), Sorted(LiteRows(query))) << query;
  }
  // The next run of each sees the rows added since.
  Insert("t", {{9, 1, 1}, {10, 4, 2}, {11, 3, 9}});
  for (size_t i = 0; i < compiled.size(); ++i)
    EXPECT_EQ(Sorted(RunStatement(compiled[i]->Statement()).Rows), Sorted(LiteRows(queries[i]))) << queries[i];

  // Stored and reloaded, a SELECT with such a sub-query answers as the original.
  const char* text = queries[2];
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(SelectOf(compiled[2]->Statement()));
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  std::unique_ptr<TzbSqlNode> copy = reader.ReadNode(nullptr);
  auto& reloaded = zbSqlCheckedCast<TzbSqlSELECT>(copy.get());
  reloaded.SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  ASSERT_EQ(reloaded.Execute(Context.get(), live, cursor, read, affected), 0u);
  auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
  ASSERT_NE(result, nullptr);
  std::unique_ptr<TzbSqlTableProxy> client(
      zbNew<TzbSqlTableProxy>(nullptr, fProxy, result, "result", "", somReadOnly, false));
  EXPECT_EQ(Sorted(ReadAll(*client).Rows), Sorted(LiteRows(text)));
}

}  // namespace

namespace {

// Each level of queries nested in one another is bound and unbound again
// while the levels around it are planned and run: a level left unbound is
// not walked again, so a run after the rows changed must bind every level
// afresh and answer as SQLite does.
TEST_F(SqlSubquery, QueriesNestedInOneAnotherAnswerAsSqliteOnEveryRun) {
  Table("a", {"id", "v"}, {{1, 1}, {2, 2}, {3, 3}, {4, std::nullopt}});
  Table("b", {"id", "v"}, {{1, 2}, {2, 3}, {3, 5}});
  Table("c", {"id", "v"}, {{1, 3}, {2, 5}});
  const char* queries[] = {
      "SELECT id FROM a WHERE v IN (SELECT v FROM b WHERE v IN (SELECT v FROM c WHERE v IN "
      "(SELECT v FROM b WHERE id > 1)))",
      "SELECT id FROM a WHERE v IN (SELECT v FROM b WHERE v IN (SELECT v FROM c WHERE c.v = a.v + 1 OR c.v = b.v))",
      "SELECT id FROM a WHERE v NOT IN (SELECT v FROM b WHERE id IN (SELECT id FROM c WHERE v IN "
      "(SELECT v FROM b)))",
      "SELECT id FROM a WHERE EXISTS (SELECT v FROM b WHERE b.v = a.v AND v IN (SELECT v FROM c WHERE "
      "v > (SELECT MIN(v) FROM b)))",
      "SELECT id, (SELECT MAX(v) FROM b WHERE v IN (SELECT v FROM c WHERE c.id <= a.id)) FROM a",
  };
  std::vector<std::unique_ptr<TzbSqlCompiled>> compiled;
  for (const char* query : queries) {
    compiled.push_back(Compile(query));
    EXPECT_EQ(Sorted(RunStatement(compiled.back()->Statement()).Rows), Sorted(LiteRows(query))) << query;
  }
  // Rows at every level change between the runs.
  Insert("a", {{5, 5}});
  Insert("b", {{4, 1}});
  Insert("c", {{3, 2}, {4, 1}});
  for (size_t i = 0; i < compiled.size(); ++i)
    EXPECT_EQ(Sorted(RunStatement(compiled[i]->Statement()).Rows), Sorted(LiteRows(queries[i]))) << queries[i];
}

}  // namespace

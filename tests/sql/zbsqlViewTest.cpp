// CREATE VIEW and DROP VIEW run from text over a real database: views read
// like tables, also in joins and after a restart; UPDATE and DELETE on a
// view are refused; the refusals that store or drop nothing; the verbose log of an opening; a record that cannot be
// written stores no view; and the statements' stream forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllList.h"
#include "foundation/zbllStreams.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/exec/zbsqlTableExp.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

class TSqlViewTest : public zbDataDefTest::TDataDefTest {
 protected:
  void SetUp() override {
    zbDataDefTest::TDataDefTest::SetUp();
    if (HasFatalFailure()) return;
    Table("t", {"a", "b"}, {{1, 10}, {2, 20}, {3, 30}});
    Table("u", {"a"}, {{2}, {3}, {4}});
  }
  std::vector<std::string> Views() {
    TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
    std::unique_ptr<TzbFastStringListIC> list = fProxy->PsmDictionary()->ViewList();
    std::vector<std::string> names;
    for (int32_t i = 0; i < list->Count(); ++i) names.push_back(list->Strings(i));
    return names;
  }
};

TEST_F(TSqlViewTest, AViewReadsLikeATableAlsoInJoinsAndAfterARestart) {
  Exec("CREATE VIEW v (x, y) AS SELECT a, b FROM t WHERE a > 1");
  Exec("CREATE VIEW w AS SELECT x FROM v");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after restart" : "as created");
    const zbQueryTest::TResult all = Run("SELECT * FROM v");
    EXPECT_EQ(all.Columns, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(zbQueryTest::Sorted(all.Rows), (std::vector<std::string>{"2|20", "3|30"}));
    EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT v.y, u.a FROM u JOIN v ON v.x = u.a")),
              (std::vector<std::string>{"20|2", "30|3"}));
    EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT u.a, v.y FROM u LEFT JOIN v ON v.x = u.a")),
              (std::vector<std::string>{"2|20", "3|30", "4|N"}));
    EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT x FROM w")), (std::vector<std::string>{"2", "3"}));
    if (pass == 0) Restart();
  }
  // The view reads the table as it is now.
  Insert("t", {{5, 50}});
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT y FROM v")), (std::vector<std::string>{"20", "30", "50"}));
}

TEST_F(TSqlViewTest, UpdateAndDeleteOnAViewAreRefusedWithTheirCodeAndChangeNothing) {
  Exec("CREATE VIEW v (x, y) AS SELECT a, b FROM t WHERE a > 1");
  for (const char* text : {"UPDATE v SET y = 0", "UPDATE v SET y = 0 WHERE x = 2", "DELETE FROM v",
                           "DELETE FROM v WHERE x = 3"}) {
    const zbProxyTest::TFailure failure = FailureOf(text);
    EXPECT_EQ(failure.Code, zbErr::ViewNotUpdatable) << text << ": " << failure.Text;
    EXPECT_NE(failure.Text.find("\"v\""), std::string::npos) << failure.Text;
  }
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT * FROM v")), (std::vector<std::string>{"2|20", "3|30"}));
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT * FROM t")), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
}

TEST_F(TSqlViewTest, RefusedDefinitionsAndDropsChangeNothing) {
  Exec("CREATE VIEW v AS SELECT a FROM t");
  Exec("CREATE VIEW w2 AS SELECT a FROM v");
  Exec("CREATE TABLE #tmp (a INT)");
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"CREATE VIEW t AS SELECT a FROM u", "Error at line 1, pos 13: A table named \"t\" already exists in this database"},
      {"CREATE VIEW v AS SELECT a FROM u", "Error in ViewAddBegin: View already exists: v"},
      {"CREATE VIEW x AS SELECT a FROM #tmp", "Views on temporary tables are not supported"},
      {"CREATE VIEW x AS SELECT a FROM t WHERE a = ?", "View definition cannot have parameters."},
      {"DROP VIEW nosuch", "Unknown view:\"nosuch\""},
      {"DROP VIEW v", "The view \"v\" cannot be dropped. It is referred to from the view \"w2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Fails(c.Text), c.Error);
    EXPECT_EQ(Views(), (std::vector<std::string>{"v", "w2"}));
  }
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT a FROM w2")), (std::vector<std::string>{"1", "2", "3"}));

  Exec("DROP VIEW IF EXISTS nosuch");
  Exec("DROP VIEW w2");
  Exec("DROP VIEW v");
  EXPECT_TRUE(Views().empty());
  EXPECT_NE(Fails("SELECT a FROM v"), "");
}

// A view that reads itself, by its name or through other views, is refused
// at CREATE with a coded error and nothing is stored; one stored before
// that check stops at the call depth when it opens.
TEST_F(TSqlViewTest, AViewThatReadsItselfIsRefusedAndAStoredOneStopsAtTheCallDepth) {
  Exec("CREATE VIEW v1 AS SELECT a FROM v2");
  const std::string reads = "\" reads itself, directly or through another view";
  const struct {
    const char* Text;
    const char* Name;
  } cases[] = {
      {"CREATE VIEW vr AS SELECT x FROM vr", "vr"},
      {"CREATE VIEW VR AS SELECT t.a FROM t JOIN vr ON t.a = vr.a", "VR"},
      {"CREATE VIEW vr AS SELECT a FROM t WHERE a IN (SELECT a FROM vr)", "vr"},
      {"CREATE VIEW v2 AS SELECT a FROM v1", "v2"},
      {"CREATE VIEW v2 AS SELECT u.a FROM u LEFT JOIN (SELECT a FROM v1) d ON d.a = u.a", "v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const zbProxyTest::TFailure failure = FailureOf(c.Text);
    EXPECT_EQ(failure.Code, zbErr::NotSupported) << failure.Text;
    EXPECT_NE(failure.Text.find(std::string("The view \"") + c.Name + reads), std::string::npos) << failure.Text;
    EXPECT_EQ(Views(), (std::vector<std::string>{"v1"}));
  }
  Exec("CREATE VIEW v2 AS SELECT a FROM t");
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT a FROM v1")), (std::vector<std::string>{"1", "2", "3"}));

  TzbSqlCompiled stored("CREATE VIEW vz AS SELECT a FROM vz");
  auto& view = dynamic_cast<TzbSqlCREATEVIEW&>(stored.Statement());
  zbSqlStoreView(fProxy, "vz", "", view.FSource, view);
  const zbProxyTest::TFailure opened = FailureOf("SELECT a FROM vz");
  EXPECT_EQ(opened.Code, zbErr::NotSupported) << opened.Text;
  EXPECT_NE(opened.Text.find("Routine calls and views nested more than " + std::to_string(zbSqlMaxCallDepth()) +
                             " levels deep (view vz)"),
            std::string::npos)
      << opened.Text;
}

// A function the view's query calls keeps the function, under each way of
// naming it, until NORESTRICT drops it; the view stays, and then fails
// when it opens.
TEST_F(TSqlViewTest, AFunctionAViewCallsIsDroppedOnlyWithNoRestrict) {
  Exec("CREATE FUNCTION twice (n INT) RETURNS INT RETURN n * 2");
  Exec("CREATE VIEW v AS SELECT twice(a) AS d FROM t");
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT d FROM v")), (std::vector<std::string>{"2", "4", "6"}));
  for (const char* text : {"DROP FUNCTION twice", "DROP ROUTINE twice", "DROP FUNCTION twice RESTRICT"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Fails(text), "The routine \"twice\" cannot be dropped. It is referred to from the view \"v\"");
  }
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT d FROM v")), (std::vector<std::string>{"2", "4", "6"}));
  Exec("DROP FUNCTION twice NORESTRICT");
  EXPECT_EQ(Fails("DROP FUNCTION twice"), "No function found with the name \"twice\"");
  EXPECT_EQ(Views(), (std::vector<std::string>{"v"}));
  EXPECT_NE(Fails("SELECT d FROM v"), "<no failure>");
  Exec("DROP VIEW v");
}

TEST_F(TSqlViewTest, ColumnsThatDoNotMatchTheQueryAreFoundWhenTheViewOpens) {
  Exec("CREATE VIEW v (a, b) AS SELECT a FROM t");
  EXPECT_EQ(Views(), (std::vector<std::string>{"v"}));
  EXPECT_EQ(Failure("SELECT * FROM v"),
            "Mismatch between the number of column in the view definition and in the source table expression");
  // The failed opening left the dictionary usable.
  Exec("DROP VIEW v");
}

TEST_F(TSqlViewTest, EachOpeningLogsTheDefinitionOnceWithVerboseLogging) {
  Exec("CREATE VIEW v (x) AS SELECT a FROM t");
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT p.x FROM v p JOIN v q ON p.x = q.x");
  compiled->Block->SetVerboseLogging(true);
  RunStatement(compiled->Statement());
  std::vector<std::string> definitions;
  TzbSqlLogList* log = compiled->Block->LogList();
  ASSERT_NE(log, nullptr);
  for (int32_t i = 0; i < log->Count(); ++i)
    if (log->Strings(i).find("View definition:") != std::string::npos) definitions.push_back(log->Strings(i));
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_NE(definitions[0].find("View definition:VIEW v(x) AS SELECT"), std::string::npos) << definitions[0];

  // Without verbose logging nothing is kept.
  std::unique_ptr<TzbSqlCompiled> quiet = Compile("SELECT x FROM v");
  RunStatement(quiet->Statement());
  EXPECT_EQ(quiet->Block->LogList(), nullptr);
}

// A query whose record fails midway.
class TUnwritableQuery : public TzbSqlTableExp {
 public:
  using TzbSqlTableExp::TzbSqlTableExp;
  void SaveToStream(TzbSqlPSMWriter&) const override {
    throw EzbInternalSQLException(std::string("This query cannot be written"));
  }
};

TEST_F(TSqlViewTest, ANodeWhoseRecordCannotBeWrittenStoresNoView) {
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("CREATE VIEW v AS SELECT a FROM t");
  auto& view = static_cast<TzbSqlCREATEVIEW&>(compiled->Statement());
  std::unique_ptr<TzbSqlRootNode> query = std::move(view.FTableExp);
  view.FTableExp = std::make_unique<TUnwritableQuery>(&view);
  EXPECT_EQ(zbProxyTest::FailureOf([&] { zbSqlStoreView(fProxy, "v", "", view.FSource, view); }).Text,
            "This query cannot be written");
  EXPECT_TRUE(Views().empty());
  // Nothing half-added stands in the way of the name.
  Exec("CREATE VIEW v AS SELECT a FROM t");
  EXPECT_EQ(Views(), (std::vector<std::string>{"v"}));
  EXPECT_EQ(zbQueryTest::Sorted(Rows("SELECT a FROM v")), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(SqlViewStreams, TheStatementsRoundTripAndPrintAsWritten) {
  const struct {
    const char* Text;
    const char* Printed;
  } cases[] = {
      {"CREATE VIEW d.v (x, y) DESCRIPTION 'two' AS SELECT a, b FROM t", nullptr},
      {"CREATE VIEW v AS SELECT a FROM t", nullptr},
      {"DROP VIEW IF EXISTS v", "DROP VIEW v IF EXISTS"},
      {"DROP VIEW d.v RESTRICT", "DROP VIEW v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlCompiled compiled(c.Text);
    TzbMemoryStream stream;
    {
      TzbSqlPSMWriter writer(stream);
      writer.WriteNode(compiled.Statement());
    }
    stream.SetPosition(0);
    TzbSqlPSMReader reader(stream);
    std::unique_ptr<TzbSqlRootNode> read = reader.ReadChild<TzbSqlRootNode>(nullptr);
    EXPECT_TRUE(read->Equals(&compiled.Statement()));
    EXPECT_EQ(read->ToString(), compiled.Statement().ToString());
    if (c.Printed) EXPECT_EQ(read->ToString(), c.Printed);
  }
}

}  // namespace

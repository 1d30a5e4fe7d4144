// Live results: the refusals that need sub-queries, grouping, INTO, a table
// of another database or special columns, a refusal after the duplicate was
// made, the filter left out when WHERE is empty, text-key prefix ranges,
// computed column names and the column calculator's BLOB errors.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpLive.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlLiveTestSupport.h"

namespace {

using namespace zbLiveTest;

// The stand-in filter statement, counting the filters made and failing on
// request.
class TCountingFilterClass final : public TzbSqlFilterStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlFilterStatement> Create(IzbFieldsSource* aSource,
                                                    const std::u16string& aText) const override {
    ++Created;
    if (Fail) throw EzbInternalSQLException("filter refused");
    return sFilterClass.Create(aSource, aText);
  }
  mutable std::atomic<int32_t> Created{0};
  std::atomic<bool> Fail{false};
};

class SqlLiveRefusal : public SqlLive {
 protected:
  void SetUp() override {
    SqlLive::SetUp();
    if (HasFatalFailure()) return;
    fSaved = SqlFilterStatementClass.exchange(&fFilters);
  }
  void TearDown() override {
    SqlFilterStatementClass.store(fSaved);
    SqlLive::TearDown();
  }

  TCountingFilterClass fFilters;
  const TzbSqlFilterStatementClass* fSaved = nullptr;
};

TEST_F(SqlLiveRefusal, EachRefusalGivesTheOrdinaryResult) {
  Table("u", {"a"}, {{1}, {2}});
  ASSERT_EQ(0u, BuildTable("m", {{"n", zbtInt32}, {"memo", zbtBlobMemo}}));
  {
    std::unique_ptr<TzbSqlTableProxy> table(Open("m"));
    for (int32_t n = 7; n <= 8; ++n) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(n), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
  // Another database of the session, named in SQL by its alias.
  ASSERT_EQ(fSession->AliasAdd("Other", fTemp.MakeDir("other"), false), 0u);
  {
    auto* database = dynamic_cast<TzbServerDatabase*>(fProxy->GetDatabase("Other")->SqlDatabase());
    ASSERT_TRUE(database);
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("a", "", zbtInt32, 0, 0, false);
    dict.RemoveIndicesDescriptor();
    ASSERT_EQ(0u, database->Folder()->sfTableBuild(false, "o", "", false, &dict, tsPersistent));
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "Other", "o", "", somWriteShared, true));
    for (int32_t a : {40, 50}) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(a), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
  ASSERT_EQ(Sorted(Rows("SELECT a FROM Other.o")), (std::vector<std::string>{"40", "50"}));
  struct TCase {
    std::string Query;
    std::string Reason;
  };
  const TCase cases[] = {
      {"SELECT a FROM Other.o", "Table is not part of the current default database"},
      {"SELECT x.a FROM other.o x WHERE x.a > 45", "Table is not part of the current default database"},
      {"SELECT a FROM t GROUP BY a", "Query is grouped"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", "Query is grouped"},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1", "Query is grouped"},
      {"SELECT a, b INTO w FROM t WHERE a = 2", "Query has INTO clause"},
      {"SELECT * FROM #DUMMY", "Request is for a system table"},
      {"SELECT CAST(a AS INTEGER), b FROM t",
       "Column expression \" CAST( a AS  INT )\" is a function expression"},
      {"SELECT n, memo AS note FROM m", "Column expression \" memo\" is a BLOB expression"},
      {"SELECT a, b FROM t WHERE a IN (SELECT a FROM u)", "Query has sub query"},
      {"SELECT b FROM t WHERE c > 20 OR a NOT IN (SELECT a FROM u)", "Query has sub query"},
      {"SELECT (SELECT MAX(a) FROM u), b FROM t", "Query has sub query"},
      {"SELECT a, b + (SELECT MAX(u.a) FROM u WHERE u.a = t.a) AS d FROM t",
       "Column expression \" b +  (SELECT ( MAX( ALL u.a)) FROM u WHERE u.a = t.a)\" contains a correlated subquery"},
  };
  const int32_t before = OpenCursors();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    const TLive live = RunLive(c.Query);
    EXPECT_FALSE(live.Live) << c.Query;
    EXPECT_FALSE(live.Mapped) << c.Query;
    EXPECT_TRUE(Logged(live, c.Reason + ", live request cannot be satisfied"))
        << ::testing::PrintToString(live.Log);
    EXPECT_EQ(Sorted(live.Result.Rows), Sorted(Rows(c.Query)));
    EXPECT_TRUE(RunLive(c.Query, false).Log.empty());
    EXPECT_EQ(OpenCursors(), before);
  }
}

}  // namespace

namespace {

TEST_F(SqlLiveRefusal, AFilterThatCannotBeBuiltReleasesTheDuplicate) {
  const char* const query = "SELECT b, c FROM t WHERE a = 2";
  const int32_t before = OpenCursors();
  fFilters.Fail = true;
  const TLive live = RunLive(query);
  fFilters.Fail = false;
  EXPECT_GT(fFilters.Created.load(), 0);
  EXPECT_FALSE(live.Live);
  EXPECT_FALSE(live.Mapped);
  EXPECT_TRUE(Logged(live, "Not able to build valid SQL filter, live request cannot be satisfied"));
  EXPECT_EQ(Sorted(live.Result.Rows), Sorted(LiteRows(query)));
  EXPECT_EQ(OpenCursors(), before);
}

TEST_F(SqlLiveRefusal, AWhereThatIsAlwaysTrueInstallsNoFilter) {
  for (const char* query : {"SELECT c, a FROM t ORDER BY c", "SELECT a, b FROM t WHERE 1 = 1"}) {
    fFilters.Created = 0;
    const TLive live = RunLive(query);
    EXPECT_TRUE(live.Live) << query;
    EXPECT_TRUE(live.Mapped) << query;
    EXPECT_EQ(fFilters.Created.load(), 0) << query;
    EXPECT_EQ(Sorted(live.Result.Rows), Sorted(LiteRows(query))) << query;
  }
}

TEST_F(SqlLiveRefusal, AComputedColumnsNameIsMadeSafe) {
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT a*b, a + c FROM t");
  TzbSqlSELECT* select = dynamic_cast<TzbSqlTableExp&>(compiled->Statement()).PlainSelect();
  ASSERT_TRUE(select);
  select->Bind(false, Context.get());
  TzbFastStringListIC fields;
  fields.AddObject("a*b", select->Columns().GetColumn(0)->Info());
  fields.AddObject("a+c$", select->Columns().GetColumn(1)->Info());
  fields.Add("c");
  std::unique_ptr<TzbSqlTableProxy> live(select->TablesReferencedByOrder->GetItem(0)->Table()->Duplicate(nullptr));
  live->SetMappingCursor(Context.get(), u"", &fields);
  TzbFieldsDescriptor* view = live->MappingCursor()->TableDescriptor()->FieldsDescriptor();
  std::vector<std::string> names;
  for (int32_t i = 0; i < view->FieldCount(); ++i) names.push_back(view->FieldDescriptor(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"a_b", "a+c$", "c"}));
}

TEST_F(SqlLiveRefusal, ABeginsWithConditionGivesAPartialRangeOfItsPrefix) {
  ASSERT_EQ(0u, BuildTable("p", {{"name", zbtNullString, 20}, {"n", zbtInt32}}, {{"name", {"name"}}}));
  {
    std::unique_ptr<TzbSqlTableProxy> table(Open("p"));
    int32_t n = 0;
    for (const char* name : {"Smith", "Smyth", "Sm", "Snow", "Adams", "smith", "Sa"}) {
      table->Insert();
      table->FieldByName("name")->SetValue(Variant(std::string(name)), false, false);
      table->FieldByName("n")->SetValue(Variant(++n), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
  const char* const query = "SELECT n FROM p WHERE name LIKE 'Sm%'";
  std::unique_ptr<TzbSqlCompiled> compiled = Compile(query);
  TzbSqlSELECT* select = dynamic_cast<TzbSqlTableExp&>(compiled->Statement()).PlainSelect();
  ASSERT_TRUE(select);
  select->Bind(false, Context.get());
  const TzbSqlLiveRange range = zbSqlLiveRange(Context.get(), select->TablesReferencedByOrder->GetItem(0)->Table(),
                                               select->FCondExpWhere->GetCondTerm(0), "name");
  EXPECT_EQ(range.Depth, 0);
  EXPECT_EQ(range.PartialLength, 2);
  EXPECT_EQ(range.Low[0].AsString(), "Sm");
  const TLive live = RunLive(query);
  EXPECT_TRUE(live.Live);
  EXPECT_EQ(Sorted(live.Result.Rows), Sorted({"1", "2", "3"}));
}

TEST_F(SqlLiveRefusal, ABlobThatCannotBeReadRaisesTheEnginesCode) {
  ASSERT_EQ(0u, BuildTable("m", {{"n", zbtInt32}, {"memo", zbtBlobMemo}}));
  std::unique_ptr<TzbSqlTableProxy> table(Open("m"));
  TzbSqlAbstractCursor* cursor = table->Cursor();
  TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  TzbSqlColumnCalculator calculator(fields, cursor, u"memo");
  // A record naming a BLOB the table does not have.
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  fields->InitRecord(record.data());
  const int64_t missing = 987654;
  fields->SetRecordField(1, record.data(), &missing);
  uint32_t length = 0;
  const uint32_t code = cursor->sbcBlobGetLength(1, missing, length, false);
  ASSERT_NE(code, 0u);
  const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { calculator.GetValue(record.data()); });
  EXPECT_EQ(failure.Code, code) << failure.Text;
}

}  // namespace

// The SQL engine's filter and check statements behind the record engines'
// hooks: which records a filter passes, which writes a CHECK lets through,
// what a text that is no single search condition gets, and a filtered
// cursor reading while another session writes the same table.
#include "sql/engine/zbsqlEngineFilters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdSqlFilter.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllStreams.h"
#include "sql/tree/zbsqlBase.h"
#include "tests/sql/zbsqlQueryTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using zbQueryTest::TCell;
using zbQueryTest::TRow;

class SqlFilterStatements : public zbQueryTest::TQueryTest {
 protected:
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(&zbSqlFilterStatementClass(), SqlFilterStatementClass.load());
    ASSERT_EQ(&zbSqlCheckStatementClass(), SqlCheckStatementClass.load());
  }

  uint32_t Code(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr, TzbSqlContext* aContext = nullptr) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(aProxy ? aProxy : fProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const uint32_t code = compiled->Statement().Execute(aContext ? aContext : Context.get(), live, cursor, read, affected);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    return code;
  }
  void Exec(const std::string& aText) { EXPECT_EQ(Code(aText), 0u) << aText; }
  // "code N" for a failure reported by its code, else the error's text.
  std::string Fails(const std::string& aText) {
    uint32_t code = 0;
    const std::string text = zbProxyTest::FailureOf([&] { code = Code(aText); }).Text;
    return code ? "code " + std::to_string(code) : text;
  }

  // Table p (id, Price) with the prices given, id counting from 1.
  void Prices(const std::vector<TCell>& aPrices) {
    std::vector<TRow> rows;
    for (size_t i = 0; i < aPrices.size(); ++i) rows.push_back({static_cast<int32_t>(i + 1), aPrices[i]});
    Table("p", {"id", "Price"}, rows);
  }
  // Sets aFilter on the cursor behind aTable; the code of the first failing step.
  static uint32_t Filter(TzbSqlTableProxy& aTable, const std::u16string& aFilter) {
    TzbSqlFilterDescriptor descriptor(aFilter);
    TzbFilterID filter = 0;
    if (const uint32_t code = aTable.Cursor()->FilterAddCustom(&descriptor, filter)) return code;
    return aTable.Cursor()->FilterActivate(filter);
  }
  static std::vector<int32_t> Ids(TzbSqlTableProxy& aTable) {
    std::vector<int32_t> ids;
    for (bool more = aTable.First(); more; more = aTable.Next()) ids.push_back(aTable.FieldC(0)->GetValue(false).AsInteger());
    return ids;
  }
  std::vector<int32_t> FilteredIds(const std::u16string& aFilter) {
    std::unique_ptr<TzbSqlTableProxy> table(Open("p", somReadOnly));
    EXPECT_EQ(Filter(*table, aFilter), 0u) << zbUtf16ToUtf8(aFilter);
    return Ids(*table);
  }
};

TEST_F(SqlFilterStatements, AFilterPassesOnlyRecordsForWhichItsConditionIsTrue) {
  Prices({11, 5, TCell(), 10, 20});
  const struct {
    const char16_t* Filter;
    std::vector<int32_t> Ids;
  } cases[] = {
      {u"Price > 10", {1, 5}},
      {u"NOT (Price > 10)", {2, 4}},  // unknown for Null stays out
      {u"Price IS NULL", {3}},
      {u"Price BETWEEN 5 AND 10 OR id = 5", {2, 4, 5}},
      {u"price * 2 = 40", {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(FilteredIds(c.Filter), c.Ids) << zbUtf16ToUtf8(c.Filter);
}

TEST_F(SqlFilterStatements, TextsThatAreNoSingleSearchConditionFailForFiltersAndChecksAlike) {
  Prices({11});
  std::unique_ptr<TzbSqlTableProxy> table(Open("p"));
  TzbAbstractCursor* cursor = table->Cursor();
  TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  const struct {
    const char16_t* Text;
    const char* Error;  // how the message starts
  } cases[] = {
      // Positions count in "SELECT * FROM x WHERE <text>;".
      {u"", "Syntax error at line 1 pos 23: "},
      {u"Price > 10; DELETE FROM p", "Syntax error at line 1 pos 33: "},
      {u"Price > 10 UNION SELECT * FROM p", "Syntax error at line 1 pos 34: "},
      {u"Price > 10) OR (1 = 1", "Syntax error at line 1 pos 33: "},
      {u"Price >", "Syntax error at line 1 pos 30: "},
      {u"Price > 1 AND\n  ]", "Invalid token: error at line 1 pos 37"},
      {u"Price > 1\n  AND AND", "Syntax error at line 2 pos 7: "},
  };
  for (const auto& c : cases) {
    const std::string text = zbUtf16ToUtf8(c.Text);
    const std::string filter = zbProxyTest::FailureOf([&] { zbSqlFilterStatementClass().Create(cursor, c.Text); }).Text;
    EXPECT_EQ(filter.rfind(c.Error, 0), 0u) << "filter " << text << ": " << filter;
    const std::string check =
        zbProxyTest::FailureOf([&] { zbSqlCheckStatementClass().Create(fields, nullptr, cursor, c.Text); }).Text;
    EXPECT_EQ(check, filter) << "check " << text;
  }
  // A condition that compiles but cannot stand alone as a filter.
  EXPECT_EQ(zbProxyTest::FailureOf([&] { zbSqlFilterStatementClass().Create(cursor, u"CONTAINS(Price, 'x')"); }).Text,
            "The statement \"CONTAINS(Price, 'x')\" cannot be used as a stand-alone SQL filter statement");
}

TEST_F(SqlFilterStatements, WithTheHookEmptyAnSqlFilterCannotBeSet) {
  Prices({11});
  std::unique_ptr<TzbSqlTableProxy> table(Open("p", somReadOnly));
  const TzbSqlFilterStatementClass* saved = SqlFilterStatementClass.exchange(nullptr);
  TzbSqlFilterDescriptor descriptor(u"Price > 10");
  TzbFilterID filter = 0;
  const uint32_t code = table->Cursor()->FilterAddCustom(&descriptor, filter);
  uint32_t kept = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(kept, text);
  SqlFilterStatementClass.store(saved);
  EXPECT_EQ(code, 12289u);
  EXPECT_TRUE(zbContains(text, "SQL Filters require SqlFilterStatementClass to be assigned")) << text;
}

TEST_F(SqlFilterStatements, ACheckRejectsOnlyFalseAndSeesWhetherItInsertsOrUpdates) {
  Exec("CREATE TABLE c (id INT, Price INT, CHECK (Price > 10), CHECK (NOT UPDATING() OR Price < 100), "
       "CHECK (INSERTING() OR UPDATING()))");
  Exec("INSERT INTO c VALUES (1, NULL)");
  Exec("INSERT INTO c VALUES (2, 11)");
  EXPECT_EQ(Fails("INSERT INTO c VALUES (3, 5)"), "code 9751");
  Exec("INSERT INTO c VALUES (4, 500)");  // inserting: the update rule does not apply
  EXPECT_EQ(Fails("UPDATE c SET Price = 200 WHERE id = 2"), "code 9751");
  Exec("UPDATE c SET Price = 50 WHERE id = 2");
  EXPECT_EQ(Rows("SELECT id, Price FROM c"), (std::vector<std::string>{"1|N", "2|50", "4|500"}));
}

TEST_F(SqlFilterStatements, ACheckReadsAMemoAsItWasBeforeTheChange) {
  Exec("CREATE TABLE m (id INT, Notes CLOB, CHECK (OLD$Notes IS NULL OR OLD$Notes <> 'locked'))");
  Exec("INSERT INTO m VALUES (1, 'free')");
  Exec("UPDATE m SET Notes = 'locked' WHERE id = 1");  // the old text is 'free'
  EXPECT_EQ(Fails("UPDATE m SET Notes = 'free' WHERE id = 1"), "code 9751");
  EXPECT_EQ(Rows("SELECT id FROM m WHERE Notes = 'locked'"), (std::vector<std::string>{"1"}));
}

TEST_F(SqlFilterStatements, ACheckTheConditionNodesRefuseOpensButFailsEveryWrite) {
  // A dictionary built by a client, not by CREATE TABLE, which would refuse it.
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("id", "", zbtInt32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("s", "", zbtWideString, 10, 0, false);
  dict.RemoveIndicesDescriptor();
  auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(dict.FieldsDescriptor()->EnsureValidations()->AddValidation(
      "c", TzbFieldsValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()));
  check->SetConstraint(u"CONTAINS(s, 'x')");
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "g", "", false, &dict, tsPersistent), 0u);
  EXPECT_EQ(Rows("SELECT id FROM g"), std::vector<std::string>{});
  EXPECT_EQ(Fails("INSERT INTO g VALUES (1, 'x')"), "code 9751");
  EXPECT_EQ(RowCount("g"), 0);
}

TEST_F(SqlFilterStatements, ACheckWhoseStoredTextNoLongerCompilesFailsTheOpenWithACodeNamingIt) {
  const struct {
    const char16_t* Text;
    bool OnField;        // a column's own check rather than the record's
    const char* Reason;  // how the compile error starts
  } cases[] = {
      {u"id > (", false, "Syntax error at line 1 pos 29: "},
      {u"id > 1 ]", false, "Invalid token: error at line 1 pos "},
      {u"id > 0 AND", true, "Syntax error at line 1 pos 33: "},
  };
  for (const auto& c : cases) {
    const std::string text = zbUtf16ToUtf8(c.Text);
    SCOPED_TRACE(text);
    TzbDataDictionary dict;
    TzbFieldDescriptor* id = dict.FieldsDescriptor()->AddField("id", "", zbtInt32, 0, 0, false);
    dict.RemoveIndicesDescriptor();
    TzbFieldValidationsDescriptor* validations =
        c.OnField ? id->EnsureValidations() : dict.FieldsDescriptor()->EnsureValidations();
    auto* check = static_cast<TzbSqlCheckValidationDescriptor*>(validations->AddValidation(
        "c1", TzbFieldValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()));
    check->SetConstraint(c.Text);
    ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "g", "", false, &dict, tsPersistent), 0u);
    TzbDataDictionary before;
    ASSERT_EQ(fDb->TableGetDictionary("g", "", &before), 0u);

    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(fDb->CursorOpen(cursor, "g", "", omReadWrite, smShared, 10000, false), 10004u);
    EXPECT_EQ(cursor, nullptr);
    uint32_t code = 0;
    std::string message;
    EzbBaseException::GetLastConvertedException(code, message);
    EXPECT_EQ(code, 10004u);
    const std::string named = "CHECK constraint \"c1\" of table \"g\" does not compile: " + std::string(c.Reason);
    EXPECT_TRUE(zbContains(message, named)) << message;
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { delete Open("g"); });
    EXPECT_EQ(failure.Code, 10004u);
    EXPECT_EQ(failure.Text, "Unable to open cursor on table \"g\". Reason: Invalid descriptor.");

    // The table stays as it was and nothing holds it open.
    TzbDataDictionary after;
    ASSERT_EQ(fDb->TableGetDictionary("g", "", &after), 0u);
    EXPECT_TRUE(before.IsEqual(&after));
    EXPECT_EQ(fDb->Folder()->sfTableDelete("g", {}, false), 0u);
  }
  // A check naming a column that is not there compiles: the table opens and
  // every write fails the check.
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("id", "", zbtInt32, 0, 0, false);
  dict.RemoveIndicesDescriptor();
  static_cast<TzbSqlCheckValidationDescriptor*>(dict.FieldsDescriptor()->EnsureValidations()->AddValidation(
      "c1", TzbFieldsValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()))
      ->SetConstraint(u"gone > 0");
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "g", "", false, &dict, tsPersistent), 0u);
  EXPECT_EQ(Rows("SELECT id FROM g"), std::vector<std::string>{});
  EXPECT_EQ(Fails("INSERT INTO g VALUES (1)"), "code 9751");
}

// A dictionary stream from outside, kept byte for byte in the test's data
// folder: a table whose fields hold a CHECK ("positive", Qty > 0), read
// without a cursor, so that the check has no SQL database to run in. Its
// validations fail with the dictionary's damage code, never an assertion;
// a check built for no cursor directly answers the same.
TEST_F(SqlFilterStatements, ACheckReadWithoutACursorGetsTheDictionarysDamageCode) {
  const std::string path =
      (std::filesystem::path(__FILE__).parent_path() / "data" / "dict-sql-check-without-cursor").string();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 5008u) << path;
  TzbMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TzbDataDictionary dict;
  ASSERT_NO_THROW(dict.ReadFromStream(stream, "t"));
  ASSERT_NE(dict.FieldsDescriptor()->Validations(), nullptr);
  const zbProxyTest::TFailure failure =
      zbProxyTest::FailureOf([&] { TzbValidationsHandler::CreateFor(dict.FieldsDescriptor(), aaServer, nullptr); });
  EXPECT_EQ(failure.Code, 8962u) << failure.Text;
  EXPECT_TRUE(zbContains(failure.Text, "CHECK")) << failure.Text;
  EXPECT_EQ(zbProxyTest::FailureOf([&] {
              zbSqlCheckStatementClass().Create(dict.FieldsDescriptor(), nullptr, nullptr, u"Qty > 0");
            }).Code,
            8962u);
}

TEST_F(SqlFilterStatements, AFilteredCursorReadsWhileAnotherSessionChangesTheTable) {
  Prices({11, 5, 20, 30});
  TzbServerSession* other = nullptr;
  ASSERT_EQ(OpenSession(other, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other), 0u);
  auto* otherProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  TzbSqlContext otherContext(otherProxy, 0, nullptr);

  std::unique_ptr<TzbSqlTableProxy> table(Open("p", somReadOnly));
  ASSERT_EQ(Filter(*table, u"Price > 10"), 0u);
  ASSERT_TRUE(table->First());
  EXPECT_EQ(table->FieldC(0)->GetValue(false).AsInteger(), 1);
  // Past the cursor's position the other session lowers a matching row
  // below the line, lifts a refused one above it and adds one of each.
  EXPECT_EQ(Code("UPDATE p SET Price = 1 WHERE id = 3", otherProxy, &otherContext), 0u);
  EXPECT_EQ(Code("UPDATE p SET Price = 15 WHERE id = 2", otherProxy, &otherContext), 0u);
  Insert("p", {{5, 50}, {6, 6}}, otherProxy);
  std::vector<int32_t> rest;
  while (table->Next()) rest.push_back(table->FieldC(0)->GetValue(false).AsInteger());
  EXPECT_EQ(rest, (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 4, 5}));
  table.reset();
  delete otherProxy;
  TzbAbstractServerObject::FreeObject(other);
}

}  // namespace

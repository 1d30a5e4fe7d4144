// The "#" catalogue tables read by statements over a small database: the
// name table, the rows of the structure and server tables, the name
// filter and the null row of the uncached walk, and refused changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/zbsqlDicTable.h"
#include "sql/zbsqlEngine.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

std::string CellText(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return "N";
  return aValue.AsString();
}

class TSqlCatalogTest : public zbQueryTest::TQueryTest {
 protected:
  uint32_t Exec(const std::string& aText) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(fProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const uint32_t code = compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    return code;
  }
  // Rows as "a|b|c", the chosen columns of a SELECT's result.
  std::vector<std::string> Texts(const std::string& aText) {
    auto compiled = Compile(aText);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << aText;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) return {"no result"};
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    std::vector<std::string> rows;
    for (bool more = reader->First(); more; more = reader->Next()) {
      std::string row;
      for (int32_t i = 0; i < reader->FieldCount(); ++i)
        row += (i ? "|" : "") + CellText(reader->FieldC(i)->GetValue(false));
      rows.push_back(row);
    }
    return rows;
  }
  void Fixture() {
    ASSERT_EQ(Exec("CREATE TABLE Customers (Id INTEGER NOT NULL PRIMARY KEY, Name NVARCHAR(20) DEFAULT 'O''Brien', "
                   "Code NCHAR(4), Born DATE DEFAULT DATE'2020-03-01', Stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
                   "G GUID DEFAULT NEWGUID, Who VARCHAR(20) DEFAULT CURRENT_USER, F1 DOUBLE PRECISION DEFAULT 1.5, F2 DOUBLE PRECISION DEFAULT 100, "
                   "F3 DOUBLE PRECISION DEFAULT 0.001, F4 DOUBLE PRECISION DEFAULT 0, B BOOLEAN DEFAULT TRUE, UNIQUE (Name, Code))"),
              0u);
  }
};

TEST_F(TSqlCatalogTest, MetaListsTheCatalogueInItsOrderAndDummyHasOneRow) {
  const std::vector<std::string> meta = Texts("SELECT * FROM #META");
  ASSERT_EQ(meta.size(), SystemCatalogTables.size());
  EXPECT_EQ(meta[0], "0|#META|This table");
  EXPECT_EQ(meta[3], "3|#INDICES|Indices");
  EXPECT_EQ(meta[4], "4|#INDEXES|Indexes");
  EXPECT_EQ(meta[24], "24|#SERVER_SETTINGS|ServerSettings");
  EXPECT_EQ(Texts("SELECT 1+1 FROM #DUMMY"), std::vector<std::string>{"2"});
  EXPECT_EQ(Texts("SELECT * FROM #dummy"), std::vector<std::string>{"N"});
}

TEST_F(TSqlCatalogTest, OnlyTheCatalogueNamesInAnyCaseOpenACatalogueTable) {
  const struct {
    const char* Name;
    bool Meta;
  } cases[] = {{"#tables", true}, {"#TABLES", true}, {"#Indexes", true}, {"##TABLES", false}, {"#TABLE", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", c.Name, "", somReadOnly, false));
    EXPECT_EQ(table && table->IsMetaTable(), c.Meta);
  }
}

TEST_F(TSqlCatalogTest, StructureTablesShowTheFixtureTable) {
  Fixture();
  EXPECT_EQ(Texts("SELECT TABLE_NAME, COLUMNS, INDICES, STREAM_ENGINE, RECORD_ENGINE, TABLE_TYPE, IS_INSERTABLE_INTO, "
                  "COMMIT_ACTION, DEFAULT_LOCALE, DEFAULT_COLLATION, DEFAULT_CODEPAGE, DEFAULT_CHARACTERSET, "
                  "IGNORE_KANA_TYPE, USE_STRING_SORT, FILE_VERSION IS NULL FROM #TABLES WHERE TABLE_NAME = 'Customers'"),
            std::vector<std::string>{"Customers|12|3|zb1xDefault|Static|BASE TABLE|YES|N|0|<Default>|0|<Default>|N|N|"
                                     "False"});
  const std::vector<std::string> expected{
      "Id|INTEGER|False|N",
      "Name|NATIONAL CHARACTER VARYING|True|'O''Brien'",
      "Code|NATIONAL CHARACTER|False|N",
      "Born|DATE|True|DATE'2020-03-01'",
      "Stamp|TIMESTAMP|True|CURRENT_TIMESTAMP",
      "G|GUID|True|NEWGUID",
      "Who|CHARACTER VARYING|True|CURRENT_USER",
      "F1|DOUBLE PRECISION|True|1.5E0",
      "F2|DOUBLE PRECISION|True|1E2",
      "F3|DOUBLE PRECISION|True|1E-3",
      "F4|DOUBLE PRECISION|True|0E0",
      "B|BOOLEAN|True|TRUE"};
  EXPECT_EQ(Texts("SELECT FIELD_NAME, FIELD_TYPE_SQL, FIELD_HASDEFAULT, FIELD_DEFAULTVALUE FROM #FIELDS"), expected);
  EXPECT_EQ(Texts("SELECT * FROM #INDICES"), Texts("SELECT * FROM #INDEXES"));
  EXPECT_EQ(Texts("SELECT TABLE_NAME, FILE_INDEX, FILE_EXTENSION FROM #FILES"),
            std::vector<std::string>{"Customers|0|zb1"});
}

TEST_F(TSqlCatalogTest, TheNameFilterWalksOneTableWithItsOwnPosition) {
  ASSERT_EQ(Exec("CREATE TABLE A1 (x INTEGER)"), 0u);
  ASSERT_EQ(Exec("CREATE TABLE B2 (y INTEGER, z INTEGER)"), 0u);
  const struct {
    std::vector<const char*> Offered;
    std::vector<std::string> Rows;
  } cases[] = {
      {{}, {"0|A1", "1|B2"}},
      {{"b2"}, {"1|b2"}},
      {{"missing"}, {}},
      {{"A1", "B2"}, {"0|A1", "1|B2"}},
      {{"A%"}, {"0|A1", "1|B2"}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TzbSqlDicTable> table = zbCreateSystemCatalogTable(nullptr, fProxy, "#TABLES");
    for (const char* name : c.Offered) table->OfferTableFilter(name);
    table->SetTableList();
    std::vector<std::string> rows;
    for (bool more = table->First(); more; more = table->Next())
      rows.push_back(CellText(table->FieldC(0)->GetValue(false)) + "|" +
                     CellText(table->FieldC(1)->GetValue(false)));
    EXPECT_EQ(rows, c.Rows);
  }
  // The null row reads Null in every column until the table moves again.
  std::unique_ptr<TzbSqlDicTable> fields = zbCreateSystemCatalogTable(nullptr, fProxy, "#FIELDS");
  ASSERT_TRUE(fields->First());
  fields->NullRecord();
  for (int32_t i = 0; i < fields->FieldCount(); ++i) EXPECT_TRUE(fields->FieldC(i)->GetValue(false).IsNull()) << i;
  ASSERT_TRUE(fields->First());
  EXPECT_FALSE(fields->FieldC(1)->GetValue(false).IsNull());
  EXPECT_EQ(fields->RowCount(), 3u);
}

TEST_F(TSqlCatalogTest, CataloguesCannotBeChanged) {
  Fixture();
  for (const char* statement : {"INSERT INTO #TABLES (TABLE_NAME) VALUES ('x')", "DELETE FROM #TABLES",
                                "UPDATE #META SET METATABLE_NAME = 'x'"}) {
    SCOPED_TRACE(statement);
    uint32_t code = 0;
    const std::string text = zbProxyTest::FailureOf([&] { code = Exec(statement); }).Text;
    EXPECT_TRUE(code != 0 || !text.empty());
  }
  EXPECT_EQ(Texts("SELECT TABLE_NAME FROM #TABLES"), std::vector<std::string>{"Customers"});
  EXPECT_EQ(Texts("SELECT METATABLE_NAME FROM #META").front(), "#META");
}

}  // namespace

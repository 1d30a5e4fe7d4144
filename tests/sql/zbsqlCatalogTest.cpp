// The "#" catalogue tables read by statements over a small database: the
// name table, the rows of the structure and server tables, the name
// filter and the null row of the uncached walk, and refused changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "sql/catalog/zbsqlDicTable.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

// Null and unassigned values both read as "N", so an expected row can hold them as plain text. A
// column whose text really is "N" would look the same, which matters when new expectations are
// written.
std::string CellText(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return "N";
  return aValue.AsString();
}

// Rows as "a|b|c" of a SELECT run on aProxy.
std::vector<std::string> ReadRows(TzbSqlDatabaseProxy* aProxy, TzbSqlContext* aContext, const std::string& aText) {
  // The compiled statement is declared before the reader, so at the return the reader is destroyed
  // first and the statement is still alive while the reader lets go of its cursor.
  auto compiled = std::make_unique<TzbSqlCompiled>(aText);
  compiled->Block->SetDatabase(aProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  // An EXPECT, since gtest's ASSERT macros need a function returning void. After a failure the
  // code goes on, and the test of the cursor below turns a missing result into a row that can be
  // compared.
  EXPECT_EQ(compiled->Statement().Execute(aContext, live, cursor, read, affected), 0u) << aText;
  // The cast gives null both for no cursor at all and for a cursor of another kind. Only the
  // second case leaves an object to free, which is why the branch asks again before freeing; its
  // single row "no result" then makes the caller's comparison fail with a readable text.
  auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
  if (!sqlCursor) {
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    return {"no result"};
  }
  // The cursor is handed to a read-only table proxy, and from here on the rows are reached through
  // that proxy; this path makes no FreeObject call of its own.
  std::unique_ptr<TzbSqlTableProxy> reader(
      zbNew<TzbSqlTableProxy>(nullptr, aProxy, sqlCursor, "result", "", somReadOnly, false));
  std::vector<std::string> rows;
  for (bool more = reader->First(); more; more = reader->Next()) {
    std::string row;
    // The separator goes before every column but the first, so three columns give "a|b|c" and a
    // single column gives its bare text. A "|" inside a value is not escaped.
    for (int32_t i = 0; i < reader->FieldCount(); ++i)
      row += (i ? "|" : "") + CellText(reader->FieldC(i)->GetValue(false));
    rows.push_back(row);
  }
  return rows;
}

class TSqlCatalogTest : public zbQueryTest::TQueryTest {
 protected:
  // Runs a statement for its result code alone: a cursor it may produce is freed unread. An
  // exception from compiling or executing is not caught here and reaches the caller, so a caller
  // that expects a failure has to be ready for both forms.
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
  std::vector<std::string> Texts(const std::string& aText) { return ReadRows(fProxy, Context.get(), aText); }
  // Builds the one table that several tests describe in detail: 12 columns whose defaults cover
  // text, date, number, boolean and computed values, plus a primary key and a two-column unique
  // constraint. Changing a column here changes the expected rows of those tests. The ASSERT inside
  // leaves only this helper, so the calling test would still run on after a failed CREATE.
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
  // The size is asserted first because the fixed positions read below, up to 24, would run past
  // the end of a shorter list.
  ASSERT_EQ(meta.size(), SystemCatalogTables.size());
  EXPECT_EQ(meta[0], "0|#META|This table");
  // The first column equals the row's own position, so these checks pin the order of the catalogue
  // as well as its names. #INDICES and #INDEXES are two entries of their own, at 3 and 4.
  EXPECT_EQ(meta[3], "3|#INDICES|Indices");
  EXPECT_EQ(meta[4], "4|#INDEXES|Indexes");
  EXPECT_EQ(meta[24], "24|#SERVER_SETTINGS|ServerSettings");
  // One source row gives one result row, so an expression can be evaluated without a real table.
  // The second query shows that the single row holds a single Null column and that the name is
  // found in lower case.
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
    // The proxy is asked directly, without SQL, so the lookup of names is tested apart from the
    // parser.
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", c.Name, "", somReadOnly, false));
    // A null result and a table that is not a catalogue table both count as false. The names with
    // a doubled "#" or a missing final letter must end there, which shows that the whole name is
    // compared and not a part of it.
    EXPECT_EQ(table && table->IsMetaTable(), c.Meta);
  }
}

TEST_F(TSqlCatalogTest, StructureTablesShowTheFixtureTable) {
  Fixture();
  // The 12 columns are those of the fixture. The 3 indices are the sequential index at position 0,
  // the primary key and the unique constraint. FILE_VERSION is only tested for being set, hence
  // the closing "False", and the locale columns show 0 and "<Default>" because the table declares
  // no locale.
  EXPECT_EQ(Texts("SELECT TABLE_NAME, COLUMNS, INDICES, STREAM_ENGINE, RECORD_ENGINE, TABLE_TYPE, IS_INSERTABLE_INTO, "
                  "COMMIT_ACTION, DEFAULT_LOCALE, DEFAULT_COLLATION, DEFAULT_CODEPAGE, DEFAULT_CHARACTERSET, "
                  "IGNORE_KANA_TYPE, USE_STRING_SORT, FILE_VERSION IS NULL FROM #TABLES WHERE TABLE_NAME = 'Customers'"),
            std::vector<std::string>{"Customers|12|3|zb1xDefault|Static|BASE TABLE|YES|N|0|<Default>|0|<Default>|N|N|"
                                     "False"});
  // Defaults are shown as SQL text and not as the words of the CREATE statement: floating-point
  // values come back in exponent form, so 100 reads 1E2, 0.001 reads 1E-3 and 0 reads 0E0. The
  // quote inside O'Brien is doubled again, so the text remains a valid literal. A column without a
  // default gives False and Null.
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
  // Both spellings must give the same rows, so the two results are compared with each other
  // instead of with a fixed list.
  EXPECT_EQ(Texts("SELECT * FROM #INDICES"), Texts("SELECT * FROM #INDEXES"));
  EXPECT_EQ(Texts("SELECT TABLE_NAME, FILE_INDEX, FILE_EXTENSION FROM #FILES"),
            std::vector<std::string>{"Customers|0|zb1"});
}

TEST_F(TSqlCatalogTest, TheNameFilterWalksOneTableWithItsOwnPosition) {
  ASSERT_EQ(Exec("CREATE TABLE A1 (x INTEGER)"), 0u);
  ASSERT_EQ(Exec("CREATE TABLE B2 (y INTEGER, z INTEGER)"), 0u);
  const struct {
    // The names offered to the walk before it starts. Exactly one plain name limits the walk to
    // that table: "b2" gives the single row "1|b2", with the position B2 has in the full list and
    // the name as it was offered. One unknown name gives no rows. No name, two different names, or
    // a name with "%" leave the walk whole, so its rows must then be filtered by the statement's
    // own condition.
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
    // The names have to be offered before SetTableList, which fixes the tables that First and Next
    // then go through.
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
  // The walk must stand on a real row before NullRecord, otherwise Nulls read afterwards would
  // prove nothing.
  ASSERT_TRUE(fields->First());
  fields->NullRecord();
  for (int32_t i = 0; i < fields->FieldCount(); ++i) EXPECT_TRUE(fields->FieldC(i)->GetValue(false).IsNull()) << i;
  // Moving the table ends the null row, so column 1 has a value again.
  ASSERT_TRUE(fields->First());
  EXPECT_FALSE(fields->FieldC(1)->GetValue(false).IsNull());
  // A1 has one column and B2 has two, so #FIELDS counts 1 + 2 = 3 rows.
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
  // Reading back afterwards shows the contents as they were: Customers is still the only table
  // listed, and the first entry of #META still carries its own name.
  EXPECT_EQ(Texts("SELECT TABLE_NAME FROM #TABLES"), std::vector<std::string>{"Customers"});
  EXPECT_EQ(Texts("SELECT METATABLE_NAME FROM #META").front(), "#META");
}

TEST_F(TSqlCatalogTest, AStatementsTableNameEqualityWalksOnlyThatTable) {
  // A1 and B2 take the positions 0 and 1, which the conditions on TABLE_INDEX below rely on. The
  // different column counts, 1 and 2, tell their rows apart.
  ASSERT_EQ(Exec("CREATE TABLE A1 (x INTEGER)"), 0u);
  ASSERT_EQ(Exec("CREATE TABLE B2 (y INTEGER, z INTEGER)"), 0u);
  // A walk limited to one table shows the name as the condition wrote it;
  // a full walk shows the stored name.
  const struct {
    const char* Query;
    // The spelling of the name tells which walk took place. LOWER(TABLE_NAME) = 'b2' yields "b2"
    // from a limited walk, while the same equality under OR yields the stored "A1" and "B2", as
    // the other branch may accept further tables. NOT leaves A1 only. Two equalities that
    // contradict each other, joined by AND, give no rows.
    std::vector<std::string> Rows;
  } cases[] = {
      {"SELECT TABLE_INDEX, TABLE_NAME, COLUMNS FROM #TABLES WHERE LOWER(TABLE_NAME) = 'b2'", {"1|b2|2"}},
      {"SELECT TABLE_INDEX, TABLE_NAME FROM #TABLES WHERE 'b2' = LOWER(TABLE_NAME) AND TABLE_INDEX = 1", {"1|b2"}},
      {"SELECT TABLE_NAME FROM #TABLES t WHERE UPPER(t.TABLE_NAME) = 'B2'", {"B2"}},
      {"SELECT TABLE_NAME FROM #TABLES WHERE TABLE_NAME = 'missing'", {}},
      {"SELECT TABLE_NAME FROM #TABLES WHERE LOWER(TABLE_NAME) = 'b2' AND LOWER(TABLE_NAME) = 'a1'", {}},
      {"SELECT TABLE_NAME FROM #TABLES WHERE LOWER(TABLE_NAME) = 'b2' OR TABLE_INDEX = 0", {"A1", "B2"}},
      {"SELECT TABLE_NAME FROM #TABLES WHERE NOT LOWER(TABLE_NAME) = 'b2'", {"A1"}},
      {"SELECT TABLE_NAME FROM #TABLES WHERE TABLE_NAME = 'B%' OR TABLE_INDEX = 1", {"B2"}},
      {"SELECT TABLE_INDEX, TABLE_NAME, FIELD_NAME FROM #FIELDS WHERE LOWER(TABLE_NAME) = 'b2'",
       {"1|b2|y", "1|b2|z"}},
      {"SELECT TABLE_NAME, FILE_INDEX FROM #FILES WHERE LOWER(TABLE_NAME) = 'a1'", {"a1|0"}},
      // A condition on another table's column leaves this one whole.
      {"SELECT t.TABLE_NAME, f.FIELD_NAME FROM #TABLES t, #FIELDS f WHERE f.TABLE_NAME = 'B2' "
       "ORDER BY t.TABLE_NAME, f.FIELD_NAME",
       {"A1|y", "A1|z", "B2|y", "B2|z"}},
      {"SELECT COUNT(*) FROM #TABLES t JOIN #FIELDS f ON t.TABLE_NAME = f.TABLE_NAME WHERE t.TABLE_NAME = 'B2'",
       {"2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    // The join cases follow by counting: two tables crossed with the two fields of B2 give four
    // rows, and joining on the name leaves the two fields of B2, hence the count of 2.
    EXPECT_EQ(Texts(c.Query), c.Rows);
  }
}

TEST_F(TSqlCatalogTest, LocalesAutoIncrementsAndIndexSegmentsAreShown) {
  Fixture();
  // Each column tests one source of a locale: "a" brings its own, while b, n and e take that of
  // the table. AUTOINC(10, 5) supplies a starting value and an increment, and DEFAULT EMPTY a
  // default that is neither Null nor a quoted text.
  ASSERT_EQ(Exec("CREATE TABLE L DEFAULT LOCALE 1031 IGNORE SYMBOLS (a NVARCHAR(5) LOCALE 1033 IGNORE WIDTH, "
                 "b NVARCHAR(5), n AUTOINC(10, 5), e NVARCHAR(4) DEFAULT EMPTY)"),
            0u);
  // Segment "a" names no locale and falls back on that of its column; segment "b" sets its own,
  // together with IGNORE CASE and DESC. The segment rows at the end of this test tell the two
  // apart.
  ASSERT_EQ(Exec("CREATE INDEX li ON L (a, b LOCALE 1031 IGNORE CASE DESC)"), 0u);
  // The names are fetched from the same library functions by id, so the expected rows do not
  // depend on how the names are spelled.
  const std::string german = zbLocaleNameFromId(1031), english = zbLocaleNameFromId(1033);
  const std::string latin = "1252|" + zbCodePageNameFromId(1252);
  // Customers has no locale, so its ignore flags are Null and not False. L has one, so each flag
  // has a value, and only IGNORE_SYMBOLS, which its CREATE statement asks for, is True. The
  // auto-increment columns are likewise Null for a table without such a column.
  EXPECT_EQ(Texts("SELECT DEFAULT_LOCALE, DEFAULT_COLLATION, DEFAULT_CODEPAGE, DEFAULT_CHARACTERSET, "
                  "AUTOINC_STARTING_VALUE, AUTOINC_INCREMENT_VALUE, IGNORE_KANA_TYPE, IGNORE_NONSPACE, "
                  "IGNORE_SYMBOLS, IGNORE_WIDTH, USE_STRING_SORT FROM #TABLES"),
            (std::vector<std::string>{"0|<Default>|0|<Default>|N|N|N|N|N|N|N",
                                      "1031|" + german + "|" + latin + "|10|5|False|False|True|False|False"}));
  // A column's own locale replaces that of the table as a whole: "a" has IGNORE_WIDTH but not the
  // IGNORE_SYMBOLS of the table. The others show TABLE as the place of definition, even the
  // integer column n.
  EXPECT_EQ(Texts("SELECT FIELD_NAME, FIELD_LOCALE, FIELD_COLLATION, FIELD_CODEPAGE, FIELD_CHARACTERSET, "
                  "IGNORE_SYMBOLS, IGNORE_WIDTH, LOCALE_DEFINED_AT, FIELD_DEFAULTVALUE FROM #FIELDS "
                  "WHERE TABLE_NAME = 'L'"),
            (std::vector<std::string>{"a|1033|" + english + "|" + latin + "|False|True|COLUMN|N",
                                      "b|1031|" + german + "|" + latin + "|True|False|TABLE|N",
                                      "n|1031|" + german + "|" + latin + "|True|False|TABLE|N",
                                      "e|1031|" + german + "|" + latin + "|True|False|TABLE|EMPTY"}));
  // The sequential index's reference key has no segments.
  EXPECT_EQ(Texts("SELECT TABLE_NAME, INDEX_INDEX, INDEX_KEYDESCRIPTOR FROM #INDICES WHERE INDEX_INDEX = 0"),
            (std::vector<std::string>{"Customers|0|TzbRefKeyDescriptor", "L|0|TzbRefKeyDescriptor"}));
  // Index 0 adds no rows here, so numbering starts at 1. LOCALE is quoted because it is also a
  // keyword of the grammar. Segment "a" of L reports OTHER and keeps IGNORE_WIDTH from its column;
  // segment "b" reports INDEXSEGMENT, is descending and ignores case.
  EXPECT_EQ(Texts("SELECT TABLE_NAME, INDEX_INDEX, SEGMENT_INDEX, SEGMENT_FIELD, SEGMENT_ASCENDING, "
                  "SEGMENT_NULLBEHAVIOR, SEGMENT_IGNORECASE, \"LOCALE\", COLLATION, IGNORE_WIDTH, LOCALE_DEFINED_AT "
                  "FROM #INDEXFIELDS"),
            (std::vector<std::string>{"Customers|1|0|Id|True|NULLS AT TOP|False|N|N|N|N",
                                      "Customers|2|0|Name|True|NULLS AT TOP|False|N|N|N|N",
                                      "Customers|2|1|Code|True|NULLS AT TOP|False|N|N|N|N",
                                      "L|1|0|a|True|NULLS AT TOP|False|1033|" + english + "|True|OTHER",
                                      "L|1|1|b|False|NULLS AT TOP|True|1031|" + german + "|False|INDEXSEGMENT"}));
}

TEST_F(TSqlCatalogTest, AnUnreadableDictionaryGivesANullRowAndIsSkippedElsewhere) {
  Fixture();
  {
    // Sorts before Customers, so the walks meet it first.
    std::ofstream out(fTemp.Path() + "/Broken.zb1", std::ios::binary);
    // A block of one repeated byte has the extension of a table file but no readable dictionary,
    // so the name can be listed while nothing else is known about it.
    out << std::string(8192, '\xAB');
  }
  // The damaged file still takes position 0, which moves Customers to 1. Besides its position and
  // name, the selected columns of its row are Null.
  EXPECT_EQ(Texts("SELECT TABLE_INDEX, TABLE_NAME, COLUMNS, INDICES, TABLE_TYPE, RECORD_COUNT, FILE_VERSION "
                  "FROM #TABLES"),
            (std::vector<std::string>{"0|Broken|N|N|N|N|N", "1|Customers|12|3|BASE TABLE|0|41201"}));
  // Limiting the walk to the damaged table must keep its null row, so the full and the limited
  // walk agree.
  EXPECT_EQ(Texts("SELECT * FROM #TABLES WHERE TABLE_NAME = 'Broken'").size(), 1u);
  for (const char* table : {"#FIELDS", "#INDICES", "#INDEXFIELDS", "#FILES"}) {
    SCOPED_TRACE(table);
    // Skipping the damaged table does not renumber the others: Customers keeps position 1, so
    // TABLE_INDEX still matches the row in #TABLES.
    const std::vector<std::string> names = Texts(std::string("SELECT DISTINCT TABLE_INDEX, TABLE_NAME FROM ") + table);
    EXPECT_EQ(names, std::vector<std::string>{"1|Customers"});
    // Asked for by name, the damaged table gives an empty result here, not a null row and not an
    // error.
    EXPECT_EQ(Texts(std::string("SELECT * FROM ") + table + " WHERE TABLE_NAME = 'Broken'"),
              std::vector<std::string>{});
  }
}

// A component that saves a password-typed setting beside a plain one, and
// one as the settings store marks a value that is not set.
class TSettingsOwner : public TzbComponent {
  ZB_CLASS(TSettingsOwner, TzbComponent)

 public:
  TSettingsOwner() : TzbComponent(nullptr) {}
  void GetConfigSettings(TzbBaseSettings& aSettings) override {
    // The inherited settings are registered first, and SaveConfig follows the same pattern, so
    // this class adds to what its base saves.
    TzbComponent::GetConfigSettings(aSettings);
    // The setting's type, not its value, is what hides it: the text saved below is not empty, yet
    // the catalogue must show Null.
    aSettings.AddSetting(std::make_unique<TzbSetting>("Secret", zbstPasswordMemo, Variant(std::string())));
    aSettings.AddSetting(std::make_unique<TzbSetting>("Plain", zbstString, Variant(std::string())));
    aSettings.AddSetting(std::make_unique<TzbSetting>("Unset", zbstString, Variant(std::string())));
  }
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override {
    TzbComponent::SaveConfig(aConfig);
    aConfig.SetValue("Secret", Variant(std::string("hunter2")));
    aConfig.SetValue("Plain", Variant(std::string("shown")));
    // The marker is saved as an ordinary string, so the walk has to recognise it by its value and
    // show Null in place of the marker text.
    aConfig.SetValue("Unset", Variant(std::string(zbMissingSettingValue)));
  }
};

// Its class name is one the settings walk does not enter.
class TzbSession : public TSettingsOwner {
  ZB_CLASS(TzbSession, TSettingsOwner)
};

TEST_F(TSqlCatalogTest, ServerSettingsListEachReachableComponentWithPasswordsAndUnsetValuesAsNull) {
  // One component gets a name and the other stays unnamed: the first is listed as "Vault", the
  // second under its class name. The session is linked in the same way as both, yet none of its
  // settings may appear.
  TSettingsOwner named, unnamed;
  TzbSession session;
  named.SetName("Vault");
  for (TzbComponent* component : std::initializer_list<TzbComponent*>{&named, &unnamed, &session})
    fEngine->zbcLinkComponent(component);
  std::vector<std::string> rows;
  // The engine and its alias handler bring settings of their own. rfind with position 0 matches
  // only at the start of a row, so just the rows of those two components are dropped.
  for (const std::string& row : Texts("SELECT * FROM #SERVER_SETTINGS"))
    if (row.rfind("TzbServerEngine|", 0) != 0 && row.rfind("TzbSimpleAliasHandler|", 0) != 0) rows.push_back(row);
  // Sorting makes the comparison independent of the order in which the components are reached.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"TSettingsOwner|Plain|shown", "TSettingsOwner|Secret|N",
                                            "TSettingsOwner|Unset|N", "Vault|Plain|shown", "Vault|Secret|N",
                                            "Vault|Unset|N"}));
  // Shows that the engine's own rows, filtered out above, do exist.
  EXPECT_FALSE(Texts("SELECT * FROM #SERVER_SETTINGS WHERE Component = 'TzbServerEngine'").empty());
  // The components are locals and the engine outlives them, so they have to be unlinked before the
  // test returns. The checks above are EXPECTs, which do not leave the test early and skip this
  // step.
  for (TzbComponent* component : std::initializer_list<TzbComponent*>{&named, &unnamed, &session})
    fEngine->zbcUnlinkComponent(component);
}

TEST_F(TSqlCatalogTest, SchemasAndTheLocaleListsAreShownInTheirOrder) {
  // Added in reverse alphabetical order, so a list that sorts and one that keeps the order of
  // adding would differ.
  ASSERT_EQ(fSession->AliasAdd("Zeta", fTemp.MakeDir("zeta"), false), 0u);
  ASSERT_EQ(fSession->AliasAdd("Alpha", fTemp.MakeDir("alpha"), false), 0u);
  std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
  // The session's own list serves as the reference for rows and order, and also covers aliases
  // that existed before this test.
  fSession->AliasGetList(aliases);
  std::vector<std::string> expected;
  for (const auto& alias : aliases) expected.push_back(alias->adAlias + "|" + alias->adPath);
  EXPECT_EQ(Texts("SELECT * FROM #SCHEMAS"), expected);
  EXPECT_EQ(Texts("SELECT COUNT(*) FROM #SCHEMAS WHERE SCHEMA_NAME IN ('Zeta', 'Alpha')"),
            std::vector<std::string>{"2"});

  const struct {
    const char* Table;
    const std::vector<TzbNamedId>& List;
  } lists[] = {{"#COLLATIONS", zbGetLocaleList()}, {"#CODEPAGES", zbGetCodePageList()}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.Table);
    const std::vector<std::string> rows = Texts(std::string("SELECT * FROM ") + l.Table);
    // Equal sizes are asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(rows.size(), l.List.size());
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Only the first 128 bytes of a name are expected, so a longer name must arrive cut and not
      // fail the query.
      EXPECT_EQ(rows[i], std::to_string(l.List[i].Id) + "|" + l.List[i].Name.substr(0, 128));
      // Neighbours may compare equal, so two entries with the same name are allowed; the first
      // entry has no predecessor to compare with.
      if (i) EXPECT_LE(zbCompareTextAscii(l.List[i - 1].Name, l.List[i].Name), 0) << l.List[i].Name;
    }
  }
  EXPECT_EQ(Texts("SELECT CODEPAGE_NAME FROM #CODEPAGES WHERE CODEPAGE_ID = 65001"),
            std::vector<std::string>{"UTF-8"});
}

// While another session creates, restructures and drops tables, every
// row this session reads from #TABLES and #FIELDS is whole: a table is
// listed with its old or its new shape, or (dropped between the list and
// its dictionary) with the Nulls of an unreadable dictionary.
class TSqlCatalogSessions : public zbDataDefTest::TDataDefTest {
 protected:
  // The other session runs kRounds of create, (aAlter) add a column, and
  // drop, while this one reads #FIELDS and (aTables) #TABLES.
  void Race(bool aAlter, bool aTables) {
    // The second session is fetched before the thread starts; the writer then works on its proxy
    // and context, while the loop below uses those of this session.
    auto& other = Other();
    constexpr int kRounds = 12;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      // A step refused while this session has the table open is tried again.
      auto run = [&](const std::string& aWhat, const std::function<uint32_t()>& aStep) {
        std::string last;
        // Each step has 30 seconds of its own, measured on the steady clock so that a change of
        // the system time cannot shorten or stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          uint32_t code = 0;
          const std::string text = zbProxyTest::FailureOf([&] { code = aStep(); }).Text;
          // A step can fail by a result code or by an exception, and either one leads to another
          // try. Only code 0 together with the text for no failure ends the loop.
          if (code == 0 && text == "<no failure>") return;
          last = code ? "code " + std::to_string(code) : text;
          std::this_thread::yield();
        }
        // The failure is recorded but the writer goes on with its next step, so it still reaches
        // the line that sets the flag and the reading loop can end.
        ADD_FAILURE() << aWhat << " never ran: " << last;
      };
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = "T" + std::to_string(i);
        const std::string create = "CREATE TABLE " + name + " (a INT, b INT)";
        run(create, [&] { return Execute(create, other.Proxy, other.Context.get()); });
        const std::string alter = "ALTER TABLE " + name + " ADD COLUMN c INT";
        if (aAlter) run(alter, [&] { return Execute(alter, other.Proxy, other.Context.get()); });
        // The drop closes each round, so no T table is left behind and the next race can use the
        // names T0 to T11 again.
        run("drop " + name, [&] { return other.Proxy->DeleteTableEx(name); });
      }
      done = true;
    });
    const std::set<std::string> columns{"a", "b", "c"};
    int reads = 0;
    // At least two reads take place even if the writer is done before the first one starts.
    while (!done.load() || reads < 2) {
      ++reads;
      // Without the read of #TABLES there is nothing to find, so the flag starts as true and the
      // check below passes.
      bool keep = !aTables;
      if (aTables)
        for (const std::string& row : ReadRows(fProxy, Context.get(), "SELECT TABLE_NAME, COLUMNS, RECORD_LENGTH FROM #TABLES")) {
          // The table that is not touched by the writer must appear in each read. Its shape also
          // gives the scale for the others: one INT makes a record of 8 bytes, two make 12 and
          // three 16.
          if (row == "Keep|1|8") {
            keep = true;
            continue;
          }
          // The row is judged by everything after the name. Two columns with 16 bytes, for
          // example, would mix the old and the new dictionary and fail; a Null pair stands for a
          // table that was dropped in between.
          const std::string shape = row.substr(row.find('|') + 1);
          EXPECT_TRUE(shape == "2|12" || shape == "3|16" || shape == "N|N") << row;
        }
      EXPECT_TRUE(keep);
      keep = false;
      for (const std::string& row : ReadRows(fProxy, Context.get(), "SELECT TABLE_NAME, FIELD_NAME FROM #FIELDS")) {
        if (row == "Keep|k") {
          keep = true;
          continue;
        }
        // #FIELDS gives one row per column, so only the column name can be checked. A half-read
        // dictionary would show up as a name outside a, b and c.
        EXPECT_TRUE(columns.count(row.substr(row.find('|') + 1))) << row;
      }
      EXPECT_TRUE(keep);
    }
    // The thread uses locals of this method by reference, so it has to be joined before they go.
    // An ASSERT in the loop above could return with the thread still running, which ends the
    // program. After the join the last drop is done and only Keep may be left.
    writer.join();
    EXPECT_EQ(ReadRows(fProxy, Context.get(), "SELECT TABLE_NAME FROM #TABLES"), std::vector<std::string>{"Keep"});
  }
};

TEST_F(TSqlCatalogSessions, ReadsDuringCreateAlterAndDropAreWholeAndNeverFail) {
  Exec("CREATE TABLE Keep (k INT)");
  // The three runs read #FIELDS alone with the added column, #TABLES alone in effect for a fixed
  // two-column shape, and then both with all three steps; #FIELDS is read in each of them.
  Race(true, false);
  Race(false, true);
  Race(true, true);
}

}  // namespace

// Database proxies over a real server database: table look-up by name
// (catalogue, local temporary and server tables), temporary results,
// transactions, other databases by alias, and the name rules.
#include <gtest/gtest.h>

#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

class SqlDatabaseProxyTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Base", {{"A", zbtInt32}}));
  }
  // A result of one Int32 column A holding aValues, registered as aName.
  void MakeTemp(const std::string& aName, const std::vector<int32_t>& aValues) {
    TzbSqlFieldDefList defs;
    defs.AddField("A", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    TzbSqlTableProxy* table = fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs);
    for (int32_t value : aValues) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(value), false, false);
      table->Post();
    }
    TzbSqlAbstractCursor* cursor = table->Cursor();
    table->ReleaseCursor();
    delete table;
    fProxy->MakeTempFromCursor(aName, cursor);
  }
  bool InSnapshot() {
    auto* context = dynamic_cast<TzbServerTransContext*>(fDb->TransContext());
    return context && context->Transaction() && context->Transaction()->btSnapshotID >= 0;
  }
};

TEST_F(SqlDatabaseProxyTest, StatementTableNamesReachTheCatalogueOrTheLocalTemporaryTables) {
  MakeTemp("#t", {1, 2});
  struct TCase {
    const char* Name;
    bool Found;
    bool Meta;
  } const cases[] = {
      {"#TABLES", true, true}, {"#tables", true, true}, {"#Tables", true, true},
      {"#t", true, false},     {"#T", true, false},     {"#missing", false, false},
      {"##x", false, false},   {"#", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbSqlTableProxy* table = fProxy->TableByName(nullptr, "", c.Name, "al", somReadOnly, false);
    EXPECT_EQ(table != nullptr, c.Found);
    if (!table) continue;
    EXPECT_EQ(table->IsMetaTable(), c.Meta);
    EXPECT_TRUE(table->IsTemp());
    EXPECT_EQ(table->Alias(), "al");
    delete table;
  }
  // The stand-in catalogue lists the database's tables.
  TzbSqlTableProxy* tables = fProxy->TableByName(nullptr, "", "#TABLES", "", somReadOnly, true);
  ASSERT_TRUE(tables->First());
  EXPECT_EQ(tables->FieldNC(0)->GetValue(false).AsString(), "Base");
  EXPECT_TRUE(tables->FieldNC(0)->InMetaTable());
  EXPECT_FALSE(tables->Next());
  delete tables;
}

TEST_F(SqlDatabaseProxyTest, AMissingTableGivesNilOrWithFailTheOpenError) {
  EXPECT_EQ(fProxy->TableByName(nullptr, "", "Nope", "", somReadOnly, false), nullptr);
  const TFailure failure = FailureOf([&] { fProxy->TableByName(nullptr, "", "Nope", "", somReadOnly, true); });
  EXPECT_EQ(failure.Class, "EzbSqlDatabaseProxyException");
  EXPECT_NE(failure.Code, 0u);
  EXPECT_EQ(failure.Text.rfind("Unable to open cursor on table \"Nope\". Reason: ", 0), 0u) << failure.Text;
  // A name of two number signs is a server table name like any other.
  EXPECT_EQ(FailureOf([&] { fProxy->TableByName(nullptr, "", "##x", "", somReadOnly, true); }).Class,
            "EzbSqlDatabaseProxyException");
}

TEST_F(SqlDatabaseProxyTest, TwoOpensOfOneTemporaryTableAreIndependent) {
  MakeTemp("#t", {1, 2, 3});
  TzbSqlTableProxy* first = fProxy->TableByName(nullptr, "", "#t", "", somReadOnly, true);
  TzbSqlTableProxy* second = fProxy->TableByName(nullptr, "", "#t", "", somReadOnly, true);
  ASSERT_NE(first->Cursor(), second->Cursor());
  ASSERT_TRUE(first->First());
  ASSERT_TRUE(first->Next());
  ASSERT_TRUE(second->First());
  EXPECT_EQ(first->FieldNC(0)->GetValue(false).AsInteger(), 2);
  EXPECT_EQ(second->FieldNC(0)->GetValue(false).AsInteger(), 1);
  delete first;
  delete second;
  // The registered table outlives its opens.
  TzbSqlTableProxy* third = fProxy->TableByName(nullptr, "", "#T", "", somReadOnly, true);
  EXPECT_EQ(third->GetRecordCount(), 3u);
  delete third;
  EXPECT_TRUE(fProxy->TableExists("#t"));
  EXPECT_EQ(fProxy->DeleteTableEx("#t"), 0u);
  EXPECT_FALSE(fProxy->TableExists("#t"));
  EXPECT_EQ(fProxy->DeleteTableEx("#t"), 10024u);
  EXPECT_TRUE(fProxy->TableExists("#META"));
  EXPECT_TRUE(fProxy->TableExists("Base"));
  EXPECT_FALSE(fProxy->TableExists("Nope"));
}

TEST_F(SqlDatabaseProxyTest, ATemporaryResultWithAnIndexReadsInIndexOrder) {
  TzbSqlFieldDefList defs;
  defs.AddField("K", "", zbtInt32, 0, 0, 0, 0, true, dtNull, Variant(), false, nullptr, nullptr);
  defs.AddField("H", "", zbtNullString, 0, 0, 0, 0, false, dtNull, Variant(), true, nullptr, nullptr);
  TzbSqlTableProxy* table = fProxy->CreateTemporaryTableWithIndex(nullptr, &defs, 1, {0}, "ByK");
  EXPECT_TRUE(table->IsTemp());
  EXPECT_EQ(table->VisibleFieldCount(), 1);
  EXPECT_EQ(table->FieldNC(1)->GetSize(), 255);
  for (int32_t k : {3, 1, 2}) {
    table->Insert();
    table->FieldNC(0)->SetValue(Variant(k), false, false);
    table->Post();
  }
  table->SetIndex("ByK");
  std::vector<int32_t> keys;
  for (bool more = table->First(); more; more = table->Next()) keys.push_back(table->FieldNC(0)->GetValue(false).AsInteger());
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
  delete table;
}

TEST_F(SqlDatabaseProxyTest, TransactionsOverTablesRespectARunningSnapshot) {
  MakeTemp("#t", {1});
  TzbSqlTableProxy* base = fProxy->TableByName(nullptr, "", "Base", "", somWriteShared, true);
  TzbSqlTableProxy* temp = fProxy->TableByName(nullptr, "", "#t", "", somWriteShared, true);
  ASSERT_EQ(fProxy->StartTransaction(true, false, false), 0u);
  ASSERT_TRUE(InSnapshot());
  EXPECT_EQ(fProxy->StartTransaction({base, temp}, true, false, false, false), 10763u);
  const TFailure failure = FailureOf([&] { fProxy->StartTransaction({base}, false, false, false, false); });
  EXPECT_EQ(failure.Code, 10763u);
  EXPECT_EQ(failure.Text, "Table is read only.");
  EXPECT_EQ(fProxy->StartTransaction({temp}, true, false, false, false), 0u);
  fProxy->AbortTransaction();
  fProxy->AbortTransaction();
  EXPECT_FALSE(InSnapshot());
  // Without tables: a snapshot unless writing is forced.
  ASSERT_EQ(fProxy->StartTransaction({}, false, false, false, false), 0u);
  EXPECT_TRUE(InSnapshot());
  fProxy->Commit();
  ASSERT_EQ(fProxy->StartTransaction({nullptr}, false, false, false, true), 0u);
  EXPECT_FALSE(InSnapshot());
  fProxy->Commit();
  // Nothing running: abort is no error.
  fProxy->AbortTransaction();
  delete base;
  delete temp;
}

TEST_F(SqlDatabaseProxyTest, TheLastAutoIncrementValueFallsBackToTheServerDatabase) {
  EXPECT_TRUE(fProxy->LastAutoincValue().IsNull());
  fDb->SetLastAutoInc(17);
  EXPECT_EQ(fProxy->LastAutoincValue().AsInteger(), 17);
  fProxy->SetLastAutoInc(4);
  EXPECT_EQ(fProxy->LastAutoincValue().AsInteger(), 4);
}

TEST_F(SqlDatabaseProxyTest, OtherDatabasesOpenOnceAsSecondaryProxies) {
  const std::string other = fTemp.MakeDir("other");
  EXPECT_EQ(fProxy->GetDatabase(""), fProxy);
  TzbSqlDatabaseProxy* secondary = fProxy->GetDatabase(other);
  ASSERT_NE(secondary, fProxy);
  EXPECT_TRUE(secondary->IsSecondary());
  EXPECT_EQ(fProxy->GetDatabase(other), secondary);
  // A secondary answers names as its primary does.
  EXPECT_EQ(secondary->GetDatabase(other), secondary);
  EXPECT_EQ(secondary->IsKnownDatabaseName(other), fProxy->IsKnownDatabaseName(other));
  EXPECT_FALSE(fProxy->IsKnownDatabaseName(fTemp.Path() + "/missing"));
  EXPECT_EQ(FailureOf([&] { fProxy->GetDatabase(fTemp.Path() + "/missing"); }).Class,
            "EzbSqlDatabaseProxyException");
  // Tables of the other database are reached through its alias.
  TzbSqlTableProxy* table = fProxy->TableByName(nullptr, other, "Base", "", somReadOnly, false);
  EXPECT_EQ(table, nullptr);
  fProxy->ClearSecondaryDatabases();
}

TEST(SqlProxyNamesTest, CatalogueAndRelativeTableNames) {
  struct TCase {
    const char* Name;
    bool Catalogue;
  } const names[] = {{"#META", true},  {"#server_settings", true}, {"#Tables", true}, {"#nope", false},
                     {"##TABLES", false}, {"#", false},          {"", false},        {"TABLES", false}};
  for (const TCase& c : names) EXPECT_EQ(zbIsSystemCatalogTable(c.Name), c.Catalogue) << c.Name;
  struct TRelative {
    const char* A;
    const char* B;
    bool Relative;
  } const relatives[] = {{"Orders:Lines", "orders", true}, {"orders", "Orders:Lines", true},
                         {"Orders:Lines", "Lines", false}, {"Orders", "Orders", false}};
  for (const TRelative& c : relatives) EXPECT_EQ(zbIsRelativeTableName(c.A, c.B), c.Relative) << c.A << " " << c.B;
}

}  // namespace

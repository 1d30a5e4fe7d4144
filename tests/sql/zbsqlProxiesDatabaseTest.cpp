// Database proxies over a real server database: table look-up by name
// (catalogue, local temporary and server tables), temporary results,
// transactions, other databases by alias, and the name rules.
#include <gtest/gtest.h>

#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllList.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

// Runs a database proxy, fProxy, over the server database fDb and checks what its calls return,
// raise or leave behind. The fixture builds a persistent table Base with one Int32 column before a
// test body starts, MakeTemp registers a filled temporary table beside it, and InSnapshot looks
// past the proxy at the server's own transaction. Table proxies handed out by TableByName are
// deleted by the test that asked for them. Calls expected to raise go through FailureOf, whose
// result carries the exception's class, code and text. The condition and name tests at the end use
// no database.
class SqlDatabaseProxyTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so without this check BuildTable
    // would run on a fixture that is not ready.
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
    // The cursor must outlive its proxy. The pointer is fetched first, ReleaseCursor then detaches
    // it so that deleting the proxy does not take it along, and MakeTempFromCursor registers it
    // under the name.
    TzbSqlAbstractCursor* cursor = table->Cursor();
    table->ReleaseCursor();
    delete table;
    fProxy->MakeTempFromCursor(aName, cursor);
  }
  // A snapshot shows as a btSnapshotID of 0 or more. False therefore has two readings: no
  // transaction is running, or the running one is not a snapshot.
  bool InSnapshot() {
    auto* context = dynamic_cast<TzbServerTransContext*>(fDb->TransContext());
    return context && context->Transaction() && context->Transaction()->btSnapshotID >= 0;
  }
};

// Names are matched without regard to case. Both kinds of table report IsTemp, so IsMetaTable is
// what tells the catalogue from a registered temporary table.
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
    // The last argument false turns a miss into nil instead of an exception, which lets found and
    // missing names share one loop.
    TzbSqlTableProxy* table = fProxy->TableByName(nullptr, "", c.Name, "al", somReadOnly, false);
    EXPECT_EQ(table != nullptr, c.Found);
    if (!table) continue;
    EXPECT_EQ(table->IsMetaTable(), c.Meta);
    EXPECT_TRUE(table->IsTemp());
    EXPECT_EQ(table->Alias(), "al");
    delete table;
  }
  // The catalogue lists the database's tables.
  TzbSqlTableProxy* tables = fProxy->TableByName(nullptr, "", "#TABLES", "", somReadOnly, true);
  ASSERT_TRUE(tables->First());
  EXPECT_EQ(tables->FieldByName("TABLE_NAME")->GetValue(false).AsString(), "Base");
  EXPECT_TRUE(tables->FieldNC(0)->InMetaTable());
  // The registered #t is still there, yet Base is the single row: local temporary tables are not
  // listed in the catalogue.
  EXPECT_FALSE(tables->Next());
  delete tables;
}

TEST_F(SqlDatabaseProxyTest, AMissingTableGivesNilOrWithFailTheOpenError) {
  EXPECT_EQ(fProxy->TableByName(nullptr, "", "Nope", "", somReadOnly, false), nullptr);
  const TFailure failure = FailureOf([&] { fProxy->TableByName(nullptr, "", "Nope", "", somReadOnly, true); });
  EXPECT_EQ(failure.Class, "EzbSqlDatabaseProxyException");
  EXPECT_NE(failure.Code, 0u);
  // A search with rfind from position 0 can match only at the start, so this is a prefix test. The
  // reason that follows the prefix is left open.
  EXPECT_EQ(failure.Text.rfind("Unable to open cursor on table \"Nope\". Reason: ", 0), 0u) << failure.Text;
  // A name of two number signs is a server table name like any other.
  EXPECT_EQ(FailureOf([&] { fProxy->TableByName(nullptr, "", "##x", "", somReadOnly, true); }).Class,
            "EzbSqlDatabaseProxyException");
}

TEST_F(SqlDatabaseProxyTest, TwoOpensOfOneTemporaryTableAreIndependent) {
  MakeTemp("#t", {1, 2, 3});
  TzbSqlTableProxy* first = fProxy->TableByName(nullptr, "", "#t", "", somReadOnly, true);
  TzbSqlTableProxy* second = fProxy->TableByName(nullptr, "", "#t", "", somReadOnly, true);
  // With a cursor of its own, each open keeps its own position: first moves on to the row holding
  // 2 while second still stands on the row holding 1.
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
  // Both earlier opens are gone by now and the name is written in the other case, yet the three
  // rows are still found.
  EXPECT_EQ(third->GetRecordCount(), 3u);
  delete third;
  EXPECT_TRUE(fProxy->TableExists("#t"));
  // DeleteTableEx reports through its return code: 0 when the registered table was dropped, 10024
  // on the second call, when the name is no longer known.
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
  // H is declared as text of size 0 and as hidden. It gets the default size of 255, is left out of
  // VisibleFieldCount, and can still be reached as field 1.
  defs.AddField("H", "", zbtNullString, 0, 0, 0, 0, false, dtNull, Variant(), true, nullptr, nullptr);
  // The key is given by field position: one key field, number 0, which is K.
  TzbSqlTableProxy* table = fProxy->CreateTemporaryTableWithIndex(nullptr, &defs, 1, {0}, "ByK");
  EXPECT_TRUE(table->IsTemp());
  EXPECT_EQ(table->VisibleFieldCount(), 1);
  EXPECT_EQ(table->FieldNC(1)->GetSize(), 255);
  // The keys go in as 3, 1, 2, so reading them back as 1, 2, 3 can come only from the index and
  // not from the order of insertion.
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
  // This form starts the transaction without naming tables; its first argument true asks for a
  // snapshot, as the next line confirms.
  ASSERT_EQ(fProxy->StartTransaction(true, false, false), 0u);
  ASSERT_TRUE(InSnapshot());
  // The flag after the table list chooses how a refusal is reported. Set, it gives 10763 as the
  // return value; clear, as in the next call, the same code is raised as an exception. Base is
  // what causes the refusal, since the temporary table alone is accepted further down.
  EXPECT_EQ(fProxy->StartTransaction({base, temp}, true, false, false, false), 10763u);
  const TFailure failure = FailureOf([&] { fProxy->StartTransaction({base}, false, false, false, false); });
  EXPECT_EQ(failure.Code, 10763u);
  EXPECT_EQ(failure.Text, "Table is read only.");
  // A temporary table may be written while the snapshot runs. This start succeeds inside the first
  // one, so two aborts follow, one for each successful start.
  EXPECT_EQ(fProxy->StartTransaction({temp}, true, false, false, false), 0u);
  fProxy->AbortTransaction();
  fProxy->AbortTransaction();
  EXPECT_FALSE(InSnapshot());
  // Without tables: a snapshot unless writing is forced.
  ASSERT_EQ(fProxy->StartTransaction({}, false, false, false, false), 0u);
  EXPECT_TRUE(InSnapshot());
  fProxy->Commit();
  // The list holds a single nil entry, which is accepted like an empty list. The last flag forces
  // writing, so no snapshot is started.
  ASSERT_EQ(fProxy->StartTransaction({nullptr}, false, false, false, true), 0u);
  EXPECT_FALSE(InSnapshot());
  fProxy->Commit();
  // Nothing running: abort is no error.
  fProxy->AbortTransaction();
  delete base;
  delete temp;
}

// The three steps depend on their order. With no value set anywhere the answer is Null, then the
// server database's 17 shows through, and once the proxy has its own value 4, that one hides the
// 17.
TEST_F(SqlDatabaseProxyTest, TheLastAutoIncrementValueFallsBackToTheServerDatabase) {
  EXPECT_TRUE(fProxy->LastAutoincValue().IsNull());
  fDb->SetLastAutoInc(17);
  EXPECT_EQ(fProxy->LastAutoincValue().AsInteger(), 17);
  fProxy->SetLastAutoInc(4);
  EXPECT_EQ(fProxy->LastAutoincValue().AsInteger(), 4);
}

TEST_F(SqlDatabaseProxyTest, OtherDatabasesOpenOnceAsSecondaryProxies) {
  const std::string other = fTemp.MakeDir("other");
  // An empty name means the proxy's own database, so no secondary proxy is made for it.
  EXPECT_EQ(fProxy->GetDatabase(""), fProxy);
  TzbSqlDatabaseProxy* secondary = fProxy->GetDatabase(other);
  ASSERT_NE(secondary, fProxy);
  EXPECT_TRUE(secondary->IsSecondary());
  // The second request gives the same pointer, so the other database is opened once and its proxy
  // is kept by the primary.
  EXPECT_EQ(fProxy->GetDatabase(other), secondary);
  // A secondary answers names as its primary does.
  EXPECT_EQ(secondary->GetDatabase(other), secondary);
  EXPECT_EQ(secondary->IsKnownDatabaseName(other), fProxy->IsKnownDatabaseName(other));
  EXPECT_FALSE(fProxy->IsKnownDatabaseName(fTemp.Path() + "/missing"));
  EXPECT_EQ(FailureOf([&] { fProxy->GetDatabase(fTemp.Path() + "/missing"); }).Class,
            "EzbSqlDatabaseProxyException");
  // Tables of the other database are reached through its alias.
  TzbSqlTableProxy* table = fProxy->TableByName(nullptr, other, "Base", "", somReadOnly, false);
  // Base exists in the main database, so nil here shows that the look-up went to the other one and
  // did not fall back.
  EXPECT_EQ(table, nullptr);
  fProxy->ClearSecondaryDatabases();
}

TEST_F(SqlDatabaseProxyTest, ASecondaryDatabaseFreedElsewhereIsForgottenByItsProxy) {
  const std::string other = fTemp.MakeDir("other");
  TzbSqlDatabaseProxy* secondary = fProxy->GetDatabase(other);
  // The pointer is fetched before the free, because afterwards the proxy has nothing left to give.
  TzbSqlAbstractDatabase* database = secondary->SqlDatabase();
  ASSERT_NE(database, nullptr);
  // The session frees the database (as when it closes); the proxy must not
  // close it again nor tell its listener anything.
  TzbAbstractServerObject::FreeObject(database);
  EXPECT_EQ(secondary->SqlDatabase(), nullptr);
  // Clearing must cope with a secondary proxy whose database is already gone.
  fProxy->ClearSecondaryDatabases();
  // A statement's proxy that goes first leaves its database working.
  auto* first = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  delete first;
  EXPECT_EQ(fProxy->StartTransaction({}, false, false, false, true), 0u);
  fProxy->AbortTransaction();
}

TEST_F(SqlDatabaseProxyTest, TheRoutineDictionaryAndTheDictionaryCacheLiveWithTheProxy) {
  ASSERT_NE(fProxy->PsmDictionary(), nullptr);
  // The hub is cast to the resolver base class so that two pointers of the same type are compared;
  // with multiple bases the addresses of the object and its base part may differ.
  EXPECT_EQ(fProxy->FunctionResolverHub(),
            static_cast<TzbBaseSqlFunctionResolver*>(&fProxy->PsmDictionary()->FunctionResolverHub()));
  EXPECT_EQ(fProxy->Mode(), dmPersistant);
  {
    // The block ends the hold before the transaction below begins.
    TzbSqlPSMDictionaryHold hold(*fProxy->PsmDictionary());
    EXPECT_FALSE(fProxy->PsmDictionary()->FunctionExists("f"));
  }
  // Made inside a snapshot transaction, a proxy reads no routine tables.
  ASSERT_EQ(fProxy->StartTransaction(true, false, false), 0u);
  // The proxy is asked for dmPersistant, the mode fProxy has, but the snapshot running at this
  // moment turns it into dmDisabled.
  auto* snapshot = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmPersistant);
  EXPECT_EQ(snapshot->Mode(), dmDisabled);
  delete snapshot;
  fProxy->AbortTransaction();

  fProxy->AddRefDictCache();
  // Two references are taken, so the cache has to survive the first release and go with the
  // second.
  fProxy->AddRefDictCache();
  TzbDataDictionary* base = fProxy->GetDictionary("base");
  EXPECT_EQ(base->FieldsDescriptor()->FieldDescriptor(0)->Name(), "A");
  // The look-up ignores case, and the same pointer comes back rather than a second copy of the
  // dictionary.
  EXPECT_EQ(fProxy->GetDictionary("BASE"), base);
  // A miss is nil and not kept: once the table exists, it is found.
  EXPECT_EQ(fProxy->GetDictionary("Nope"), nullptr);
  ASSERT_EQ(0u, BuildTable("Nope", {{"N", zbtInt32}}));
  TzbDataDictionary* nope = fProxy->GetDictionary("Nope");
  ASSERT_NE(nope, nullptr);
  EXPECT_EQ(nope->FieldsDescriptor()->FieldDescriptor(0)->Name(), "N");
  fProxy->ReleaseDictCache();
  // One of the two references is left, so the cached dictionary is still the same object.
  EXPECT_EQ(fProxy->GetDictionary("Base"), base);
  fProxy->ReleaseDictCache();
  fProxy->ReleaseDictCache();  // never below 0
  // With the count at 0 there is no cache to ask, and GetDictionary fails its assertion instead of
  // opening the table by itself.
  EXPECT_EQ(FailureOf([&] { fProxy->GetDictionary("Base"); }).Text.find("Assertion failure"), 0u);
  // A cache still referenced when the proxy goes is released with it.
  auto* other = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  other->AddRefDictCache();
  other->GetDictionary("Base");
  delete other;
}

TEST_F(SqlDatabaseProxyTest, IndicesRebuildOnTheCallingThread) {
  ASSERT_EQ(0u, BuildTable("Keyed", {{"K", zbtInt32}}, {{"ByK", {"K"}}}));
  TzbSqlTableProxy* keyed = fProxy->TableByName(nullptr, "", "Keyed", "", somWriteShared, true);
  for (int32_t k : {3, 1, 2}) {
    keyed->Insert();
    keyed->FieldNC(0)->SetValue(Variant(k), false, false);
    keyed->Post();
  }
  // The writing proxy is closed before the rebuild, so the test does not hold the table open while
  // its index is rebuilt.
  delete keyed;
  // The call returns when the index is ready, so the table can be opened and read through ByK
  // straight away, without waiting.
  fProxy->RebuildIndex("Keyed", "ByK");
  keyed = fProxy->TableByName(nullptr, "", "Keyed", "", somReadOnly, true);
  keyed->SetIndex("ByK");
  std::vector<int32_t> keys;
  for (bool more = keyed->First(); more; more = keyed->Next()) keys.push_back(keyed->FieldNC(0)->GetValue(false).AsInteger());
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
  delete keyed;

  TzbSqlFieldDefList defs;
  defs.AddField("K", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
  TzbSqlTableProxy* temp = fProxy->CreateTemporaryTableWithIndex(nullptr, &defs, 1, {0}, "ByK");
  TzbSqlAbstractCursor* cursor = temp->Cursor();
  temp->ReleaseCursor();
  delete temp;
  fProxy->MakeTempFromCursor("#k", cursor);
  // The temporary table goes through the same call, by its registered name. Success here means
  // that nothing is raised.
  fProxy->RebuildIndex("#k", "ByK");

  struct TCase {
    const char* Table;
    const char* Index;
    uint32_t Code;
    // A nil Text leaves the message unchecked. A Code of 0 stands for an error that carries no
    // code, as for the unknown temporary table, and then the exception class is not checked
    // either.
    const char* Text;
  } const cases[] = {{"Keyed", "Nope", 9997, nullptr},
                     {"#k", "Nope", 9997, nullptr},
                     {"#none", "ByK", 0, "Can't open temporary table \"#none\""}};
  for (const TCase& c : cases) {
    const TFailure failure = FailureOf([&] { fProxy->RebuildIndex(c.Table, c.Index); });
    EXPECT_EQ(failure.Code, c.Code) << c.Table << " " << failure.Text;
    if (c.Text) { EXPECT_EQ(failure.Text, c.Text); }
    if (c.Code) { EXPECT_EQ(failure.Class, "EzbSqlTableProxyException"); }
  }
}

TEST_F(SqlDatabaseProxyTest, ATableWithAForeignKeyTowardsAnotherRefersToIt) {
  ASSERT_EQ(0u, BuildTable("Master", {{"A", zbtInt32}}, {{"ByA", {"A"}}}));
  TzbDataDictionary detail;
  detail.FieldsDescriptor()->AddField("M", "", zbtInt32, 0, 0, false);
  detail.RemoveIndicesDescriptor();
  TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&detail)->AddReference();
  // The cast to the table target has to come before SetTableName, as the reference hands out its
  // target through a more general type.
  static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName("Master");
  reference->SetTargetIndex("ByA");
  // Source field 0 is M, the only column of Detail; it points to the index ByA of Master.
  static_cast<TzbFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(0);
  reference->AddAction(TzbReferenceDescriptor::TzbActionClass::For<TzbTargetRequiredActionDescriptor>());
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "Detail", "", false, &detail, tsPersistent));
  std::string referring;
  // The name is matched without regard to case, and the out parameter receives the name of the
  // table that holds the key.
  EXPECT_TRUE(fProxy->AnyTableRefersTo("master", referring));
  EXPECT_EQ(referring, "Detail");
  // The string is emptied so that the last check can show that a search without a match leaves it
  // untouched.
  referring.clear();
  EXPECT_FALSE(fProxy->AnyTableRefersTo("Detail", referring));
  EXPECT_FALSE(fProxy->AnyTableRefersTo("Base", referring));
  EXPECT_EQ(referring, "");

  // The CHECK constraints are compiled to be asked: a broken one says where.
  TzbDataDictionary broken;
  broken.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  broken.RemoveIndicesDescriptor();
  static_cast<TzbSqlCheckValidationDescriptor*>(
      broken.FieldsDescriptor()->AddValidations()->AddValidation(
          "Bad", TzbFieldValidationsDescriptor::TzbValidationClass::For<TzbSqlCheckValidationDescriptor>()))
      ->SetConstraint(u"A = = 1");
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "Broken", "", false, &broken, tsPersistent));
  // With the SQL engine's check statement in place the table does not even
  // open; without it the search compiles the text itself.
  EXPECT_EQ(FailureOf([&] { fProxy->AnyTableRefersTo("Base", referring); }).Text.rfind(
                "Unable to open cursor on table \"Broken\"", 0),
            0u);
  // The check statement class is a global, so it is put back before anything is asserted.
  // FailureOf catches the expected exception, which makes sure that the restoring line is reached;
  // otherwise later tests would run without the class.
  const TzbSqlCheckStatementClass* checks = SqlCheckStatementClass.exchange(nullptr);
  const std::string brokenText = FailureOf([&] { fProxy->AnyTableRefersTo("Base", referring); }).Text;
  SqlCheckStatementClass.store(checks);
  // The wrapper puts 22 characters, "SELECT * FROM x WHERE ", in front of the condition. The
  // second equals sign is the fifth character of "A = = 1", hence position 27.
  EXPECT_EQ(brokenText.rfind("Syntax error at line 1 pos 27: ", 0), 0u) << brokenText;
}

TEST_F(SqlDatabaseProxyTest, AForeignKeyFindsTheUniqueIndexItPointsTo) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("K", "", zbtInt32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("L", "", zbtInt32, 0, 0, false);
  auto addIndex = [&](const char* aName, TzbIndexDups aDups, std::vector<const char*> aFields) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex(aName, 0, aDups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    for (const char* field : aFields) key->Add(field);
  };
  // ByKL covers the same columns as Uk and is added first, but it allows duplicates. The search
  // has to pass over it and give Uk.
  addIndex("ByKL", idAll, {"K", "L"});
  addIndex("Pk", idNull, {"K"});
  addIndex("Uk", idNone, {"K", "L"});
  // Making Pk the default index is what lets an empty column list resolve to it as the primary
  // key.
  dict.IndicesDescriptor()->SetDefaultIndex(dict.IndicesDescriptor()->GetIndexFromName("Pk"));
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "Parent", "", false, &dict, tsPersistent));

  struct TCase {
    // The names may differ in case from the table's. The list {"L"} finds nothing although Uk
    // contains L, because a match needs the whole column list of a unique index.
    std::vector<std::string> Columns;  // referenced; empty: the primary key
    TzbFieldType Referring;
    const char* Table;
    const char* Result;  // the index, or the start of the error
  } const cases[] = {
      {{"k", "L"}, zbtInt32, "Parent", "Uk"},
      {{"K"}, zbtInt64, "Parent", "Pk"},
      {{}, zbtInt32, "Parent", "Pk"},
      {{"L"}, zbtInt32, "Parent",
       "Table \"Parent\" does not have a unique key, which matches the constraint column list. Referring "
       "table:Child. Column(s):C1. Constraint name:FK1"},
      {{"Z"}, zbtInt32, "Parent", "Error: Table \"Parent\" does not contain a column named \"Z\""},
      {{}, zbtDate, "Parent", "Type mismatch on foreign reference key. Column:\"K\" (Column type: INTEGER - referring type: DATE)"},
      {{}, zbtInt32, "Nope", "Table \"Nope at line 3\" could not be opened"},
  };
  for (const TCase& c : cases) {
    TzbSqlForeignKeyConstraint fk;
    fk.FName = "FK1";
    fk.AddColumn(0, c.Referring);
    // The constraint has one referring column unless two are referenced, so an empty list still
    // goes with a column count of 1, which fits the single column of Pk.
    if (c.Columns.size() > 1) fk.AddColumn(1, c.Referring);
    TzbFastStringListIC columns;
    for (const std::string& column : c.Columns) columns.Add(column);
    TzbFastStringListIC sources;
    sources.Add("C1");
    std::string result;
    // The string takes either the index name or the error text, so one expected value serves both
    // outcomes.
    try {
      result = fProxy->IndexNameFromColumnList(c.Table, "Child", columns, fk.GetColumnCount(), nullptr, &fk, sources,
                                               " at line 3");
    } catch (const EzbBaseException& e) {
      result = e.GetProcessedErrorString();
    }
    EXPECT_EQ(result, c.Result) << c.Table << " " << c.Columns.size();
    // When no columns were named, the call also fills the list it was given with those of the
    // primary key.
    if (c.Columns.empty() && std::string(c.Result) == "Pk") {
      ASSERT_EQ(columns.Count(), 1);
      EXPECT_EQ(columns.Strings(0), "K");
    }
  }
}

TEST(SqlCompileConditionTest, ErrorsCountPositionsInTheWrappedText) {
  TzbSqlCompiledCondition compiled = zbCompileConditionText(u"A > 1 AND B = 'x'");
  ASSERT_NE(compiled.RootNode, nullptr);
  EXPECT_NE(compiled.Tokens, nullptr);
  // The second "=" stands at position 27 of "SELECT * FROM x WHERE A = = 1;".
  EXPECT_EQ(FailureOf([] { zbCompileConditionText(u"A = = 1"); }).Text.rfind("Syntax error at line 1 pos 27: ", 0),
            0u);
}

TEST(SqlProxyNamesTest, CatalogueAndRelativeTableNames) {
  struct TCase {
    const char* Name;
    bool Catalogue;
  } const names[] = {{"#META", true},  {"#server_settings", true}, {"#Tables", true}, {"#nope", false},
                     {"##TABLES", false}, {"#", false},          {"", false},        {"TABLES", false}};
  // Case does not matter, but exactly one number sign must stand in front: "TABLES" and "##TABLES"
  // are both refused.
  for (const TCase& c : names) EXPECT_EQ(zbIsSystemCatalogTable(c.Name), c.Catalogue) << c.Name;
  struct TRelative {
    const char* A;
    const char* B;
    bool Relative;
  } const relatives[] = {{"Orders:Lines", "orders", true}, {"orders", "Orders:Lines", true},
                         {"Orders:Lines", "Lines", false}, {"Orders", "Orders", false}};
  // Two names are relatives when one is the part before the other's colon, in either order. The
  // part after the colon does not count, and a name is not a relative of itself.
  for (const TRelative& c : relatives) EXPECT_EQ(zbIsRelativeTableName(c.A, c.B), c.Relative) << c.A << " " << c.B;
}

}  // namespace

// The cached dataset: a temporary copy of a source dataset, edited there
// and written back to the source through SQL update statements.

#include "client/zbCachedDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/zbTable.h"
#include "tests/client/zbQueryTestSupport.h"
#include "tests/client/zbreRemoteComponentsSupport.h"

namespace {

using zbQueryTesting::QueryTest;

// The update statements of a cache over table U of aDatabase, as a table of
// cases: statements that take old values (prefixed, or a delete's bare
// field) change the source rows they name, and a statement that fails
// fails the change and leaves source and cache as they were. Run in process
// and over TCP alike.
void CheckUpdateStatements(TzbDatabase& aDatabase) {
  // The query lives for just one statement, so no result set or prepared state carries over from
  // one call to the next.
  auto exec = [&](const std::string& aSql) {
    TzbQuery query;
    query.SetDatabase(&aDatabase);
    query.SetSQLText(aSql);
    query.ExecSQL();
  };
  // Reads the table through SQL and not through the source dataset, so it shows what reached the
  // database. A Note that was never set reads as an empty string, which is why an untouched row
  // comes out as "1:a:".
  auto sourceRows = [&] {
    TzbQuery query;
    query.SetDatabase(&aDatabase);
    query.SetSQLText("SELECT ID, Name, Note FROM U ORDER BY ID");
    query.Open();
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next())
      rows.push_back(query.Fields(0)->AsString() + ":" + query.Fields(1)->AsString() + ":" +
                     query.Fields(2)->AsString());
    return rows;
  };
  // Walks the cache itself and so moves its position, leaving it at the end. Take it after the
  // change under test is posted or cancelled.
  auto cacheRows = [](TzbDataset& aCache) {
    std::vector<std::string> rows;
    for (aCache.First(); !aCache.Eof(); aCache.Next())
      rows.push_back(aCache.FieldByName("ID")->AsString() + ":" + aCache.FieldByName("Name")->AsString());
    // The cache's order is its table's: the rows are what counts.
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  enum TAction { acEdit, acDelete, acAppend };
  // Row is the ID the cache is placed on before the action, and Source and Cache are the rows
  // expected afterwards. An append needs no row of its own; there the Locate just shows that the
  // copy is in place.
  struct TCase {
    const char* Name;
    TUpdateKind Kind;
    const char* Sql;
    TAction Action;
    int32_t Row;
    bool Fails;
    std::vector<std::string> Source;
    std::vector<std::string> Cache;
  };
  const std::vector<std::string> unchanged{"1:a:", "2:b:", "3:c:"};
  const std::vector<std::string> cacheUnchanged{"1:a", "2:b", "3:c"};
  // In the first case row 2 goes from "b" to "bee": :Name gives the new value and :OLD$Name the
  // old one, which the statement puts into Note, so the source reads "2:bee:b". The cache lists
  // just ID and Name and shows "2:bee".
  const TCase cases[] = {
      {"modify with old values", ukModify, "UPDATE U SET Name = :Name, Note = :OLD$Name WHERE ID = :OLD$ID", acEdit,
       2, false, {"1:a:", "2:bee:b", "3:c:"}, {"1:a", "2:bee", "3:c"}},
      {"delete by a bare field", ukDelete, "DELETE FROM U WHERE ID = :ID", acDelete, 1, false, {"2:b:", "3:c:"},
       {"2:b", "3:c"}},
      {"insert", ukInsert, "INSERT INTO U (ID, Name) VALUES (:ID, :Name)", acAppend, 3, false,
       {"1:a:", "2:b:", "3:c:", "9:bee:"}, {"1:a", "2:b", "3:c", "9:bee"}},
      {"a failing modify", ukModify, "UPDATE NoSuchTable SET X = 1", acEdit, 2, true, unchanged, cacheUnchanged},
      {"a failing delete", ukDelete, "DELETE FROM NoSuchTable", acDelete, 3, true, unchanged, cacheUnchanged},
      {"a failing insert", ukInsert, "INSERT INTO NoSuchTable (X) VALUES (1)", acAppend, 1, true, unchanged,
       cacheUnchanged},
  };
  // Created once for the whole run; the cases share it and refill it, so a case must not drop it
  // or change its columns.
  exec("CREATE TABLE U (ID INTEGER, Name VARCHAR(20), Note VARCHAR(20))");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An earlier case may have changed the rows, so every case starts again from 1:a, 2:b and 3:c.
    exec("DELETE FROM U");
    exec("INSERT INTO U (ID, Name) VALUES (1, 'a')");
    exec("INSERT INTO U (ID, Name) VALUES (2, 'b')");
    exec("INSERT INTO U (ID, Name) VALUES (3, 'c')");
    // The cache is handed the addresses of source and update, so both are declared before it:
    // locals are destroyed in reverse order and the cache goes first.
    TzbTable source;
    source.SetDatabase(&aDatabase);
    source.SetTableName("U");
    TzbSqlUpdateObject update;
    // Just the statement of this case's kind is set, so Kind and Action have to match: an edit
    // needs ukModify, a delete ukDelete and an append ukInsert.
    update.suoSetSql(c.Kind, c.Sql);
    TzbCachedDataSet cache;
    cache.SetDatabase(&aDatabase);
    cache.SetSourceDataSet(&source);
    cache.SetUpdateObject(&update);
    cache.Open();
    // A failed ASSERT returns from this function, so the remaining cases do not run either.
    ASSERT_TRUE(cache.Locate("ID", Variant(c.Row), {}));
    std::string failure;
    try {
      switch (c.Action) {
        case acEdit:
          cache.Edit();
          cache.FieldByName("Name")->SetAsString("bee");
          cache.Post();
          break;
        case acDelete:
          // A delete has no Post: its statement runs, and may fail, within this call.
          cache.Delete();
          break;
        case acAppend:
          cache.Append();
          cache.FieldByName("ID")->SetAsInteger(9);
          cache.FieldByName("Name")->SetAsString("bee");
          cache.Post();
          break;
      }
    } catch (const Exception& e) {
      failure = e.Message();
    }
    // An empty text stands for success, so a change that fails has to raise an error with a
    // message to count as failed.
    EXPECT_EQ(failure.empty(), !c.Fails) << failure;
    // A Post that threw leaves the row in edit or insert state. Cancel drops the pending values,
    // so that cacheRows sees stored rows and not the refused "bee". After a failed delete there is
    // nothing to cancel.
    if (cache.State() == dsEdit || cache.State() == dsInsert) cache.Cancel();
    EXPECT_EQ(sourceRows(), c.Source);
    EXPECT_EQ(cacheRows(cache), c.Cache);
  }
}

// Gives every test a source table S with three rows, closed again after filling, so that a test
// decides whether the cache finds its source open or has to open it.
class CachedDataSetTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone; without this check the
    // code below would go on with a database that may not be there.
    if (HasFatalFailure()) return;
    // S: ID (auto-increment), Name, Data (BLOB), 1..3 as a, b, c.
    fSource = NewTable("S");
    fSource->FieldDefs().Add("ID", ftAutoInc);
    fSource->FieldDefs().Add("Name", ftString, 20);
    fSource->FieldDefs().Add("Data", ftMemo);
    fSource->IndexDefs().Add("ByID", "ID", ixPrimary | ixUnique);
    // The ID column takes its numbers from the dictionary's auto-increment descriptor, so one is
    // added before the table is created if none is there. The loop below sets no ID and relies on
    // getting 1, 2 and 3.
    fSource->OnCreateTable = [](TzbDataset*, TzbDataDictionary* aDictionary) {
      if (!aDictionary->AutoIncDescriptor()) aDictionary->AddAutoIncDescriptor();
    };
    fSource->CreateTable();
    fSource->Open();
    for (const char* name : {"a", "b", "c"}) {
      fSource->Append();
      fSource->FieldByName("Name")->SetAsString(name);
      fSource->FieldByName("Data")->SetAsString(std::string("blob-") + name);
      fSource->Post();
    }
    fSource->Close();
  }
  // The cache points to the source, so it goes first, and both go before the base class takes down
  // the database they use.
  void TearDown() override {
    fCache.reset();
    fSource.reset();
    QueryTest::TearDown();
  }
  std::unique_ptr<TzbTable> NewTable(const std::string& aName) {
    auto table = std::make_unique<TzbTable>();
    table->SetDatabase(fDatabase.get());
    table->SetTableName(aName);
    return table;
  }
  // The cache gets plain pointers to the source and the update object and owns neither here. With
  // no update object, changes stay in the cache and S keeps its rows.
  std::unique_ptr<TzbCachedDataSet> NewCache(TzbBaseUpdateObject* aUpdate = nullptr) {
    auto cache = std::make_unique<TzbCachedDataSet>();
    cache->SetDatabase(fDatabase.get());
    cache->SetSourceDataSet(fSource.get());
    cache->SetUpdateObject(aUpdate);
    return cache;
  }
  // "ID:Name" of every row of S, read by SQL.
  std::vector<std::string> SourceRows() {
    std::unique_ptr<TzbQuery> query = Query("SELECT ID, Name FROM S ORDER BY ID");
    query->Open();
    std::vector<std::string> rows;
    for (; !query->Eof(); query->Next())
      rows.push_back(query->Fields(0)->AsString() + ":" + query->Fields(1)->AsString());
    return rows;
  }
  // Unlike cacheRows above, this does not sort, so the comparisons also check that the cache gives
  // its rows in ID order.
  static std::vector<std::string> Rows(TzbDataset& aData) {
    std::vector<std::string> rows;
    for (aData.First(); !aData.Eof(); aData.Next())
      rows.push_back(aData.FieldByName("ID")->AsString() + ":" + aData.FieldByName("Name")->AsString());
    return rows;
  }
  std::unique_ptr<TzbTable> fSource;
  std::unique_ptr<TzbCachedDataSet> fCache;
};

TEST_F(CachedDataSetTest, CopiesNumbersBlobsAndAddedFieldsInAnyBatchSize) {
  struct Case {
    const char* Name;
    int32_t BatchSize;
    bool AddField;
    bool SourceOpen;
  };
  // 524288 is 512 * 1024, ample for three small rows. A size of 1 is less than a record takes, and
  // the copy must still get through, one record at a time.
  const Case cases[] = {
      {"default batch", 524288, false, false},
      {"below one record", 1, false, true},
      {"added field", 524288, true, false},
      {"added field, one a batch", 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A gap in the numbers shows they are copied, not made anew.
    if (c.SourceOpen) fSource->Open();
    auto cache = NewCache();
    cache->SetBatchSize(c.BatchSize);
    if (c.AddField) cache->AddFieldDefs().Add("Note", ftString, 10);
    cache->Open();
    EXPECT_EQ(Rows(*cache), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
    // Rows left the cache at its end, so go back and step to the second row, whose BLOB is
    // "blob-b".
    cache->First();
    cache->Next();
    EXPECT_EQ(cache->FieldByName("Data")->AsString(), "blob-b");
    // The source has no Note column, so the copy has nothing to put there.
    if (c.AddField) { EXPECT_TRUE(cache->FieldByName("Note")->IsNull()); }
    // A source the cache had to open is closed again after the fill, and one that was open stays
    // open.
    EXPECT_EQ(fSource->Active(), c.SourceOpen);
    // New cache rows are not numbered.
    cache->Append();
    cache->FieldByName("Name")->SetAsString("new");
    cache->Post();
    cache->Last();
    EXPECT_TRUE(cache->FieldByName("ID")->IsNull() || cache->FieldByName("ID")->AsInteger() == 0);
    // Taken before Close, which clears the name and deletes the table; afterwards there would be
    // no name to look for.
    const std::string used = cache->UsedTableName();
    cache->Close();
    EXPECT_EQ(cache->UsedTableName(), "");
    EXPECT_FALSE(fDatabase->TableExists(used));
    fSource->Close();
  }
  // The caches had no update object, so none of the "new" rows appended above reached S.
  EXPECT_EQ(SourceRows(), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
}

TEST_F(CachedDataSetTest, TwoUnnamedCachesUseDifferentTablesAndSelfIsRefused) {
  auto one = NewCache();
  auto two = NewCache();
  one->Open();
  two->Open();
  EXPECT_NE(one->UsedTableName(), two->UsedTableName());
  // rfind with position 0 can match at the start alone, so this is a test for the prefix; what
  // follows it differs from cache to cache.
  EXPECT_EQ(one->UsedTableName().rfind("CachedDataSet_", 0), 0u);
  try {
    one->SetSourceDataSet(one.get());
    ADD_FAILURE() << "took itself";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TzbCachedDataSet cant reference itself"), std::string::npos);
  }
  // Built by hand because NewCache would set a source.
  auto none = std::make_unique<TzbCachedDataSet>();
  none->SetDatabase(fDatabase.get());
  try {
    none->Open();
    ADD_FAILURE() << "opened without a source";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("SourceDataSet is not assigned"), std::string::npos);
  }
}

TEST_F(CachedDataSetTest, ChangesRunTheUpdateStatementsWithOldAndNewValues) {
  TzbSqlUpdateObject update;
  // The prefixes are written in different case on purpose of coverage: OLD$, new$ and Old$ are all
  // taken. A bare :Name in a modify or insert is the new value.
  update.suoSetSql(ukModify, "UPDATE S SET Name = :Name WHERE ID = :OLD$ID");
  update.suoSetSql(ukInsert, "INSERT INTO S (ID, Name) VALUES (:new$ID, :Name)");
  update.suoSetSql(ukDelete, "DELETE FROM S WHERE ID = :Old$ID");
  fCache = NewCache(&update);
  fCache->Open();
  auto* handler = dynamic_cast<TzbSqlUpdateHandler*>(fCache->UpdateHandler());
  ASSERT_NE(handler, nullptr);
  // Opening the cache has prepared the three statements, before any row changes.
  for (const TUpdateKind kind : {ukModify, ukInsert, ukDelete}) EXPECT_TRUE(handler->Prepared(kind));
  // Named parameters become question marks in the order they appear. Just the start of the text is
  // compared, so it may go on after that.
  EXPECT_EQ(handler->SqlText(ukModify).rfind("UPDATE S SET Name = ? WHERE ID = ?", 0), 0u);

  // From 1:a, 2:b and 3:c, the edit makes 2:bee, the append adds 9:nine and the delete takes 1,
  // while row 3 is never touched.
  ASSERT_TRUE(fCache->Locate("ID", Variant(2), {}));
  fCache->Edit();
  fCache->FieldByName("Name")->SetAsString("bee");
  fCache->Post();
  fCache->Append();
  fCache->FieldByName("ID")->SetAsInteger(9);
  fCache->FieldByName("Name")->SetAsString("nine");
  fCache->Post();
  ASSERT_TRUE(fCache->Locate("ID", Variant(1), {}));
  fCache->Delete();
  EXPECT_EQ(SourceRows(), (std::vector<std::string>{"2:bee", "3:c", "9:nine"}));
}

// A bad statement has to be refused by Open, not by the first change that would run it. The
// refused Open must leave the cache inactive, without a table name, and the source closed.
TEST_F(CachedDataSetTest, UpdateParametersAreCheckedWhenTheHandlerIsMade) {
  struct Case {
    TUpdateKind Kind;
    const char* Sql;
    const char* Text;  // empty: accepted
  };
  // Text is a part of the expected message. The PARAM$ names are looked up in the update object's
  // own Params, where the loop puts Tag but not Missing, so one is accepted and the other refused.
  const Case cases[] = {
      {ukDelete, "DELETE FROM S WHERE ID = :NEW$ID", "No new field values available in delete statement (NEW$ID)"},
      {ukDelete, "DELETE FROM S WHERE Name = :Name", ""},  // a bare field is the old value
      {ukInsert, "INSERT INTO S (Name) VALUES (:old$Name)", "No old field values available in insert statement"},
      {ukModify, "UPDATE S SET Name = :Nope", "Unknown Field \"Nope\""},
      {ukModify, "UPDATE S SET Name = :param$Tag WHERE ID = :old$ID", ""},
      {ukModify, "UPDATE S SET Name = :PARAM$Missing", "Unknown Param \"Missing\""},
      {ukModify, "UPDATE S SET Name = :sourceparam$X", "SourceParams are only available"},
      {ukModify, "SELEKT nothing", "Query preparation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TzbSqlUpdateObject update;
    update.Params().CreateParam(ftString, "Tag", ptInput)->SetValue(Variant("t"));
    update.suoSetSql(c.Kind, c.Sql);
    auto cache = NewCache(&update);
    std::string message;
    try {
      cache->Open();
    } catch (const Exception& e) {
      message = e.Message();
    }
    if (*c.Text == 0) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(cache->Active());
    } else {
      EXPECT_NE(message.find(c.Text), std::string::npos) << message;
      EXPECT_FALSE(cache->Active());
      EXPECT_EQ(cache->UsedTableName(), "");
    }
    EXPECT_FALSE(fSource->Active());
  }
}

TEST_F(CachedDataSetTest, FailingUpdateFailsThePostAndLeavesTheSourceRow) {
  TzbSqlUpdateObject update;
  // ID is the primary key: moving row 2 onto 1 fails on the server.
  update.suoSetSql(ukModify, "UPDATE S SET ID = :ID, Name = :Name WHERE ID = :old$ID");
  fCache = NewCache(&update);
  fCache->Open();
  ASSERT_TRUE(fCache->Locate("ID", Variant(2), {}));
  fCache->Edit();
  // The new ID is 1 and the old one 2, so the statement tries to set ID = 1 on the row where ID =
  // 2, and the primary key already holds a 1.
  fCache->FieldByName("ID")->SetAsInteger(1);
  fCache->FieldByName("Name")->SetAsString("clash");
  std::string message;
  try {
    fCache->Post();
  } catch (const Exception& e) {
    message = e.Message();
  }
  // The server's own text of the failing statement on S.
  EXPECT_NE(message.find("Key violation"), std::string::npos) << message;
  // The message names the source table's file, which shows that the error comes from the update
  // statement and not from the cache's own table.
  EXPECT_NE(message.find("S.zb1"), std::string::npos) << message;
  // The failed Post leaves the edit pending; once it is dropped, row 2 of the cache must read "b"
  // under ID 2 again.
  fCache->Cancel();
  EXPECT_EQ(SourceRows(), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
  EXPECT_EQ(Rows(*fCache), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
}

// Fails the read of the second record the source cursor reads.
bool FailSecondRead(void* aCookie, PzbByteArray) {
  // The counter belongs to the caller and must live as long as the filter is in use.
  int& reads = *static_cast<int*>(aCookie);
  // Throws on the second call alone; earlier and later records are accepted, so the first one is
  // read before the failure.
  if (++reads == 2) throw EzbBaseException(9729);
  return true;
}

TEST_F(CachedDataSetTest, FillFailingMidwayDeletesTheCacheAndRestoresTheSource) {
  for (const bool sourceOpen : {false, true}) {
    SCOPED_TRACE(sourceOpen ? "source open" : "source closed");
    int reads = 0;
    // The filter is set on the source's cursor once it is open, by the
    // cache's own opening when the source is closed.
    fSource->AfterOpen = [&](TDataSet*) {
      TzbFilterID id = 0;
      ASSERT_EQ(fSource->AbstractCursor()->FilterAddCallback(&reads, FailSecondRead, id), 0u);
      ASSERT_EQ(fSource->AbstractCursor()->FilterActivate(id), 0u);
    };
    // AfterOpen runs within this call, so the filter is already active when the cache starts to
    // read.
    if (sourceOpen) fSource->Open();
    auto cache = NewCache();
    // A fixed name, because UsedTableName is empty after the failure and the test still has to
    // look for the table.
    cache->SetTableName("Cache");
    // Keeps the first record and the failing second one in separate batches, so that the fill
    // breaks off midway.
    cache->SetBatchSize(1);
    EXPECT_ANY_THROW(cache->Open());
    EXPECT_GE(reads, 2);
    EXPECT_FALSE(cache->Active());
    EXPECT_EQ(cache->UsedTableName(), "");
    EXPECT_FALSE(fDatabase->TableExists("Cache"));
    EXPECT_EQ(fSource->Active(), sourceOpen);
    EXPECT_FALSE(fSource->WriteOnlyFlag());
    // The handler refers to reads, which ends with this pass of the loop, so it is taken off
    // before the source can be opened again.
    fSource->AfterOpen = nullptr;
    fSource->Close();
  }
  EXPECT_EQ(SourceRows(), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
}

TEST_F(CachedDataSetTest, UpdateStatementsTakeOldValuesAndAFailingOneFailsTheChange) {
  CheckUpdateStatements(*fDatabase);
}

// The same over the remote engine: its cursor gives the notifications the
// old record and takes their answer.
class CachedDataSetRemoteTest : public zbreTest::TRemoteComponentsTest {};

// Runs the same table of cases as the in-process test, so a difference between the engines shows
// up as a failure under the same case name.
TEST_F(CachedDataSetRemoteTest, UpdateStatementsTakeOldValuesAndAFailingOneFailsTheChange) {
  CheckUpdateStatements(NewDatabase(NewSession(), fTemp.Path()));
}

}  // namespace

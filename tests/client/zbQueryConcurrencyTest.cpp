// Queries where they meet other sessions: an UPDATE against another
// session's record lock, a result read while another session inserts, an
// UPDATE that fails midway, and two threads preparing the same text at once.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/zbQueryTestSupport.h"

namespace {

using namespace zbQueryTesting;

class QuerySessionsTest : public QueryTest {};

TEST_F(QuerySessionsTest, AnUpdateMeetingAnotherSessionsEditFailsWholeWithTheLockCode) {
  Fill(4);
  auto session2 = NewSession("S2");
  auto database2 = NewDatabase(*session2, "D2");
  zbDatasetTesting::TTestTable editor(database2.get(), "T");
  editor.Modifiable = true;
  editor.Open();
  GoTo(editor, 3);
  editor.Edit();  // holds row 3's lock

  std::unique_ptr<TzbQuery> update = Query("UPDATE T SET Name = 'u'");
  update->SetTimeout(0);
  uint32_t code = 0;
  try {
    update->ExecSQL();
  } catch (const EzbDatabaseError& e) {
    code = e.ErrorCode();
  }
  EXPECT_TRUE(code == zbErr::RecordLocked || code == zbErr::LockTimeOut) << code;
  EXPECT_EQ(update->RowsAffected(), -1);
  editor.Cancel();
  EXPECT_EQ(Column("SELECT COUNT(*) FROM T WHERE Name = 'u'"), std::vector<std::string>{"0"});
  // Once the lock is gone the same query changes every row.
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 4);
}

TEST_F(QuerySessionsTest, AnUpdateFailingOnItsThirdRowChangesNone) {
  Exec("CREATE TABLE U (ID INTEGER, K INTEGER, UNIQUE (K))");
  Exec("INSERT INTO U VALUES (1, 10), (2, 20), (3, 30), (4, 31)");
  std::unique_ptr<TzbQuery> update = Query("UPDATE U SET K = K + 1 WHERE ID >= :from");
  update->Prepare();
  // A run that succeeds first: the failed one must not show its count.
  update->ParamByName("from")->SetValue(Variant(4));
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 1);
  Exec("UPDATE U SET K = 31 WHERE ID = 4");
  update->ParamByName("from")->SetValue(Variant(1));
  EXPECT_ANY_THROW(update->ExecSQL());
  EXPECT_EQ(update->RowsAffected(), -1);
  EXPECT_EQ(Column("SELECT K FROM U ORDER BY ID"), (std::vector<std::string>{"10", "20", "30", "31"}));
}

TEST_F(QuerySessionsTest, AResultReadWhileAnotherSessionInsertsIsWhole) {
  Fill(3);
  auto session2 = NewSession("S2");
  auto database2 = NewDatabase(*session2, "D2");
  std::unique_ptr<TzbQuery> query = Query("SELECT ID, Name FROM T ORDER BY ID");
  query->Open();
  database2->Open();
  database2->StartTransaction();
  for (int id = 4; id <= 8; ++id)
    Exec("INSERT INTO T (ID, Name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')",
         database2.get());
  database2->Commit();
  std::vector<int32_t> ids;
  for (query->First(); !query->Eof(); query->Next()) {
    ids.push_back(query->FieldByName("ID")->AsInteger());
    EXPECT_EQ(query->FieldByName("Name")->AsString(), "n" + std::to_string(ids.back()));
  }
  EXPECT_TRUE(ids == (std::vector<int32_t>{1, 2, 3}) || ids == (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}))
      << ids.size();
}

class QueryThreadsTest : public QueryTest {};

TEST_F(QueryThreadsTest, TwoSessionsPrepareAndRunTheSameTextAtOnce) {
  Fill(20);
  constexpr int kRounds = 20;
  std::latch start(2);
  auto work = [&](const std::string& aName, int32_t aFrom, std::vector<int32_t>& aCounts) {
    auto session = NewSession(aName);
    auto database = NewDatabase(*session, "D" + aName);
    TzbQuery query;
    query.SetDatabase(database.get());
    query.SetSQLText("SELECT COUNT(*) FROM T WHERE ID >= :from");
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      query.SetPrepared(false);
      query.Prepare();
      query.ParamByName("from")->SetValue(Variant(aFrom));
      query.Open();
      aCounts.push_back(query.Fields(0)->AsInteger());
      query.Close();
    }
  };
  std::vector<int32_t> first, second;
  std::thread a([&] { work("A", 1, first); });
  std::thread b([&] { work("B", 11, second); });
  a.join();
  b.join();
  EXPECT_EQ(first, std::vector<int32_t>(kRounds, 20));
  EXPECT_EQ(second, std::vector<int32_t>(kRounds, 10));
}

}  // namespace

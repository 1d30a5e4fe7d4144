// Edits through a live result: updates, inserts and deletes reach the base
// table and another session sees them, another session's changes show in
// the live cursor within WHERE only, and an edit that fails midway leaves
// the base row as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/sql/zbsqlLiveTestSupport.h"

namespace {

using namespace zbLiveTest;

class SqlLiveEdit : public SqlLive {
 protected:
  void SetUp() override {
    SqlLive::SetUp();
    if (HasFatalFailure()) return;
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "bob"), 0u);
    ASSERT_EQ(OpenPath(fOtherDb, fTemp.Path(), omReadWrite, smShared, session), 0u);
    fOther.reset(zbNew<TzbSqlDatabaseProxy>("", nullptr, fOtherDb, 0));
  }
  void TearDown() override {
    fOther.reset();
    SqlLive::TearDown();
  }

  // The live cursor of aText behind a writable proxy that frees it.
  std::unique_ptr<TzbSqlTableProxy> OpenLive(const std::string& aText) {
    TzbAbstractCursor* cursor = nullptr;
    const TLive live = RunLive(aText, false, &cursor);
    EXPECT_TRUE(live.Live) << aText;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) return nullptr;
    return std::unique_ptr<TzbSqlTableProxy>(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "live", "", somWriteShared, false));
  }
  // Table t's rows (a|b|c) as the other session reads them.
  std::vector<std::string> OtherRows() {
    std::unique_ptr<TzbSqlTableProxy> table(fOther->TableByName(nullptr, "", "t", "", somReadOnly, true));
    return Sorted(ReadAll(*table).Rows);
  }
  // The rows the fixture stored, each passed through aChange (which may
  // drop a row by returning an empty text).
  static std::vector<std::string> Stored(const std::function<std::string(int32_t, int32_t, int32_t)>& aChange) {
    std::vector<std::string> rows;
    for (int32_t a = 1; a <= 6; ++a)
      for (int32_t b = 1; b <= 3; ++b)
        if (std::string row = aChange(a, b, a * 10 + b); !row.empty()) rows.push_back(row);
    rows.push_back("N|1|0");
    return Sorted(rows);
  }
  static std::string Row(int32_t aA, int32_t aB, int32_t aC) { return RowText({aA, aB, aC}); }
  static int32_t Int(TzbSqlTableProxy& aTable, const char* aField) {
    return static_cast<int32_t>(aTable.FieldByName(aField)->GetValue(false).AsInteger());
  }
  static void Set(TzbSqlTableProxy& aTable, const char* aField, int32_t aValue) {
    aTable.FieldByName(aField)->SetValue(Variant(aValue), false, false);
  }

  TzbServerDatabase* fOtherDb = nullptr;  // freed with its session
  std::unique_ptr<TzbSqlDatabaseProxy> fOther;
};

TEST_F(SqlLiveEdit, UpdatesInsertsAndDeletesReachTheBaseTableForAnotherSession) {
  // The key column a is not selected: the view keeps it hidden, and the
  // plain columns go back into the base record.
  {
    std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT b, c FROM t WHERE a = 2");
    ASSERT_TRUE(live);
    for (bool more = live->First(); more; more = live->Next()) {
      Set(*live, "c", Int(*live, "c") + 100);
      EXPECT_EQ(live->Update(), 0u);
    }
  }
  std::vector<std::string> expected =
      Stored([](int32_t a, int32_t b, int32_t c) { return Row(a, b, a == 2 ? c + 100 : c); });
  EXPECT_EQ(OtherRows(), expected);

  // A computed column is left alone; the plain one beside it is written.
  {
    std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT a + 1, c FROM t WHERE a = 3 AND b = 1");
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->First());
    live->FieldC(0)->SetValue(Variant(int32_t(500)), false, false);
    Set(*live, "c", 7);
    EXPECT_EQ(live->Update(), 0u);
  }
  expected = Stored([](int32_t a, int32_t b, int32_t c) {
    return Row(a, b, a == 2 ? c + 100 : a == 3 && b == 1 ? 7 : c);
  });
  EXPECT_EQ(OtherRows(), expected);

  {
    std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT a, b, c FROM t WHERE a = 4");
    ASSERT_TRUE(live);
    live->Insert();
    Set(*live, "a", 4);
    Set(*live, "b", 9);
    Set(*live, "c", 49);
    EXPECT_EQ(live->Post(), 0u);
    EXPECT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({Row(4, 1, 41), Row(4, 2, 42), Row(4, 3, 43), Row(4, 9, 49)}));
  }
  expected.push_back(Row(4, 9, 49));
  EXPECT_EQ(OtherRows(), Sorted(expected));

  {
    std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT b FROM t WHERE a = 5 AND b >= 2");
    ASSERT_TRUE(live);
    while (live->First()) ASSERT_EQ(live->Delete(), 0u);
  }
  expected.erase(std::remove_if(expected.begin(), expected.end(),
                                [](const std::string& aRow) { return aRow == Row(5, 2, 52) || aRow == Row(5, 3, 53); }),
                 expected.end());
  EXPECT_EQ(OtherRows(), Sorted(expected));
}

TEST_F(SqlLiveEdit, AnotherSessionsChangesShowWithinWhereAndEditsLandOnlyOnTheRowsShown) {
  std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT b, c FROM t WHERE a = 2");
  ASSERT_TRUE(live);
  ASSERT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({"1|21", "2|22", "3|23"}));
  // The other session moves one row out of WHERE, one into it, and adds a
  // row on either side.
  {
    std::unique_ptr<TzbSqlTableProxy> other(fOther->TableByName(nullptr, "", "t", "", somWriteShared, true));
    for (bool more = other->First(); more; more = other->Next()) {
      const Variant a = other->FieldByName("a")->GetValue(false);
      if (a.IsNull()) continue;
      const int32_t b = Int(*other, "b");
      if (a.AsInteger() == 2 && b == 1) Set(*other, "a", 7);
      else if (a.AsInteger() == 3 && b == 3) Set(*other, "a", 2);
      else continue;
      ASSERT_EQ(other->Update(), 0u);
    }
    Insert("t", {{2, 8, 28}, {1, 8, 18}}, fOther.get());
  }
  EXPECT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({"2|22", "3|23", "3|33", "8|28"}));
  EXPECT_EQ(Sorted(ReadVisible(*live).Rows), Sorted(Rows("SELECT b, c FROM t WHERE a = 2")));

  for (bool more = live->First(); more; more = live->Next()) {
    Set(*live, "c", -Int(*live, "c"));
    ASSERT_EQ(live->Update(), 0u);
  }
  live.reset();
  std::vector<std::string> expected = Stored([](int32_t a, int32_t b, int32_t c) {
    if (a == 2 && b == 1) return Row(7, 1, 21);
    if (a == 3 && b == 3) return Row(2, 3, -33);
    return Row(a, b, a == 2 ? -c : c);
  });
  expected.push_back(Row(2, 8, -28));
  expected.push_back(Row(1, 8, 18));
  EXPECT_EQ(OtherRows(), Sorted(expected));
}

TEST_F(SqlLiveEdit, AnEditThatFailsMidwayLeavesTheBaseRowAsItWas) {
  // A unique index over (a, b): the record is written before its keys,
  // which then collide.
  ASSERT_EQ(0u, BuildTable("k", {{"a", zbtInt32}, {"b", zbtInt32}, {"c", zbtInt32}},
                           {{"ab", {"a", "b"}, idNone}}));
  Lite("CREATE TABLE k(a INTEGER, b INTEGER, c INTEGER)");
  Insert("k", {{1, 1, 11}, {1, 2, 12}, {2, 1, 21}});
  auto kRows = [&] {
    std::unique_ptr<TzbSqlTableProxy> table(fOther->TableByName(nullptr, "", "k", "", somReadOnly, true));
    return Sorted(ReadAll(*table).Rows);
  };
  const std::vector<std::string> before = kRows();
  std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT a, b, c FROM k WHERE a = 1");
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->First());
  ASSERT_EQ(Int(*live, "b"), 1);
  Set(*live, "b", 2);
  Set(*live, "c", 99);
  EXPECT_NE(live->Update(), 0u);
  live->Insert();
  Set(*live, "a", 1);
  Set(*live, "b", 1);
  Set(*live, "c", 98);
  EXPECT_NE(live->Post(true), 0u);
  EXPECT_EQ(kRows(), before);
  // The live cursor goes on working after the failures.
  EXPECT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({"1|1|11", "1|2|12"}));
  ASSERT_TRUE(live->First());
  Set(*live, "c", 10);
  EXPECT_EQ(live->Update(), 0u);
  EXPECT_EQ(kRows(), Sorted({"1|1|10", "1|2|12", "2|1|21"}));
}

TEST_F(SqlLiveEdit, AnEditThroughTheLiveCursorMeetsAnotherSessionsChangesToTheSameTable) {
  std::unique_ptr<TzbSqlTableProxy> live = OpenLive("SELECT c, c * 2 FROM t WHERE a = 2");
  ASSERT_TRUE(live);
  ASSERT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({"21|42", "22|44", "23|46"}));
  // The other session changes a shown column of one row and a column the
  // live cursor does not show of another.
  {
    std::unique_ptr<TzbSqlTableProxy> other(fOther->TableByName(nullptr, "", "t", "", somWriteShared, true));
    for (bool more = other->First(); more; more = other->Next()) {
      const Variant a = other->FieldByName("a")->GetValue(false);
      if (a.IsNull() || a.AsInteger() != 2) continue;
      const int32_t b = Int(*other, "b");
      if (b == 2) Set(*other, "c", 200);
      else if (b == 3) Set(*other, "b", 30);
      else continue;
      ASSERT_EQ(other->Update(), 0u);
    }
  }
  // The computed column follows the base row as it is now.
  EXPECT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({"21|42", "200|400", "23|46"}));

  // Writing the row goes back with its shown column only: the computed
  // value typed over is dropped, and b keeps what the other session wrote.
  bool found = false;
  for (bool more = live->First(); more; more = live->Next()) {
    if (Int(*live, "c") != 23) continue;
    found = true;
    live->FieldC(1)->SetValue(Variant(int32_t(999)), false, false);
    Set(*live, "c", -23);
    ASSERT_EQ(live->Update(), 0u);
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(Sorted(ReadVisible(*live).Rows), Sorted({"21|42", "200|400", "-23|-46"}));
  live.reset();
  std::vector<std::string> expected = Stored([](int32_t a, int32_t b, int32_t c) {
    if (a == 2 && b == 2) return Row(2, 2, 200);
    if (a == 2 && b == 3) return Row(2, 30, -23);
    return Row(a, b, c);
  });
  EXPECT_EQ(OtherRows(), expected);
}

}  // namespace

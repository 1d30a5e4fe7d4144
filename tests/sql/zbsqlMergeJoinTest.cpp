// The merge join: inner equijoins over duplicate and NULL keys, through an
// indirection table or a join index, give SQLite's rows with the merge join
// and without it; outer joins are left to the other methods.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrTimeoutHandling.h"
#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExpMergeJoin.h"

namespace {

using namespace zbQueryTest;

TEST(SqlMergeJoinRules, TableSizesWithinFiftyTimesEachOther) {
  struct TCase {
    uint32_t Count1, Count2;
    bool Fits;
  };
  const TCase cases[] = {{100, 5000, true}, {100, 5001, false}, {5001, 100, false}, {0, 0, true}, {0, 1, false}};
  for (const TCase& c : cases) EXPECT_EQ(zbSqlMergeSizesFit(c.Count1, c.Count2), c.Fits) << c.Count1 << " " << c.Count2;
}

class SqlMergeJoin : public TQueryTest {
 protected:
  // The rows, and whether the plan log shows aLine.
  std::vector<std::string> Logged(const std::string& aText, const std::string& aLine, bool& aShown) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    compiled->Block->SetVerboseLogging(true);
    std::vector<std::string> rows = RunStatement(compiled->Statement()).Rows;
    aShown = false;
    TzbSqlLogList* log = compiled->Block->LogList();
    for (int32_t i = 0; log && i < log->Count(); ++i)
      if (log->Strings(i).find(aLine) != std::string::npos) aShown = true;
    return rows;
  }
  void Switch(const char* aName, bool aOff) {
    TzbFastStringListIC none;
    if (Context->LookUpLocalIndex(aName) < 0) Context->DefineLocals(none);
    Context->SetValue(aName, aOff ? Variant(true) : Variant::Null(), nullptr);
  }
  void JoinIndex(const std::string& aTable, const std::vector<std::string>& aColumns) {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aTable, "", somWriteShared, true));
    table->AddIndex(aTable + "_join", aColumns, idAll, false, false);
    ASSERT_TRUE(table->IndexExists(aTable + "_join"));
  }
  // Each text with the merge join on (the hash join off, so the merge is
  // what runs) and off, against SQLite; aMerges tells whether it merged.
  void Check(const std::vector<std::string>& aTexts, bool aMerges) {
    Switch("$SQL$NO_HASH_JOIN", true);
    for (const std::string& text : aTexts) {
      const std::vector<std::string> expected = Sorted(LiteRows(text));
      for (bool off : {false, true}) {
        Switch("$SQL$NO_MERGE_JOIN", off);
        bool merged = false;
        EXPECT_EQ(Sorted(Logged(text, "Prep-time:", merged)), expected) << text << off;
        EXPECT_EQ(merged, aMerges && !off) << text << off;
      }
    }
  }
};

const std::vector<TRow> kLeft = {{1, 1, 10}, {1, 1, 11}, {1, 2, 12}, {2, 1, 20}, {std::nullopt, 1, 30},
                                 {4, 1, 40}, {1, 1, 13}, {std::nullopt, 2, 31}, {7, 1, 70}};
const std::vector<TRow> kRight = {{1, 1, 100}, {2, 1, 200}, {2, 1, 201}, {std::nullopt, 1, 300},
                                  {5, 1, 500}, {1, 2, 101}, {1, 1, 102}, {7, std::nullopt, 700}};
const std::string kCols = "SELECT l.k, l.x, r.k, r.y, z.v FROM ";
// An inner join at the top of FROM is read as a WHERE of its own SELECT; as
// the left operand of an outer join it stays a join of its own.
const std::string kZ = " LEFT OUTER JOIN z ON z.v = l.x";

TEST_F(SqlMergeJoin, InnerJoinsEqualSQLiteThroughIndirectionTables) {
  Table("l", {"k", "j", "x"}, kLeft);
  Table("r", {"k", "j", "y"}, kRight);
  Numbers("z", {10, 12, 40});
  Check({kCols + "l INNER JOIN r ON l.k = r.k" + kZ, kCols + "l JOIN r ON l.k = r.k AND l.j = r.j" + kZ,
         kCols + "l JOIN r ON r.k = l.k AND r.y > 100 AND l.x < 13" + kZ,
         kCols + "l JOIN r ON l.k = r.k" + kZ + " WHERE l.x > 10 AND r.y < 500"},
        true);
}

TEST_F(SqlMergeJoin, InnerJoinsEqualSQLiteThroughJoinIndices) {
  Table("l", {"k", "j", "x"}, kLeft);
  Table("r", {"k", "j", "y"}, kRight);
  JoinIndex("l", {"k", "j"});
  JoinIndex("r", {"k"});
  Numbers("z", {10, 12, 40});
  Check({kCols + "l INNER JOIN r ON l.k = r.k" + kZ, kCols + "l JOIN r ON l.k = r.k AND l.j = r.j" + kZ}, true);
}

TEST_F(SqlMergeJoin, GroupsOfTwoAndThreeEqualKeysGiveSixRows) {
  Table("l", {"k", "x"}, {{3, 1}, {3, 2}, {std::nullopt, 3}, {std::nullopt, 4}});
  Table("r", {"k", "y"}, {{3, 1}, {3, 2}, {3, 3}, {std::nullopt, 4}});
  Numbers("z", {});
  Switch("$SQL$NO_HASH_JOIN", true);
  bool merged = false;
  EXPECT_EQ(Logged("SELECT l.x, r.y FROM l JOIN r ON l.k = r.k" + kZ, "Records written:6", merged).size(), 6u);
  EXPECT_TRUE(merged);
}

// Groups of one to four equal keys on both sides, keys on one side only,
// Null keys on both, and a group of 300 wide rows (a long text column that
// the query does not read), more than a group's record images are kept
// for, so that its rows are written by position: through indirection
// tables and then through join indices.
TEST_F(SqlMergeJoin, RepeatedGroupsNullKeysAndALargeGroupEqualSQLite) {
  std::vector<TRow> left, right;
  for (int g = 0; g < 40; ++g)
    for (int i = 0; i <= g % 4; ++i) left.push_back({g, g * 10 + i});
  for (int g = 20; g < 60; ++g)
    for (int i = 0; i <= g % 3; ++i) right.push_back({g, g * 100 + i});
  for (int i = 0; i < 300; ++i) left.push_back({100, i});
  right.push_back({100, 1});
  right.push_back({100, 2});
  for (int i = 0; i < 3; ++i) {
    left.push_back({std::nullopt, 900 + i});
    right.push_back({std::nullopt, 900 + i});
  }
  ASSERT_EQ(0u, BuildTable("l", {{"k", zbtInt32}, {"x", zbtInt32}, {"pad", zbtWideString, 1000}}));
  Lite("CREATE TABLE l(k INTEGER, x INTEGER)");
  Insert("l", left);
  Table("r", {"k", "y"}, right);
  Numbers("z", {});
  const std::string text = "SELECT l.k, l.x, r.y FROM l JOIN r ON l.k = r.k LEFT OUTER JOIN z ON z.v = l.x";
  Check({text}, true);
  JoinIndex("l", {"k"});
  JoinIndex("r", {"k"});
  Check({text}, true);
}

TEST_F(SqlMergeJoin, OuterJoinsAreLeftToTheLoopAndEqualSQLite) {
  Table("l", {"k", "j", "x"}, kLeft);
  Table("r", {"k", "j", "y"}, kRight);
  Numbers("z", {10, 12, 40});
  const std::string cols = "SELECT l.k, l.x, r.k, r.y FROM ";
  const std::string mirror = cols + "r LEFT OUTER JOIN l ON l.k = r.k";
  Check({cols + "l LEFT OUTER JOIN r ON l.k = r.k", cols + "l LEFT OUTER JOIN r ON l.k = r.k AND r.y > 200",
         cols + "l LEFT OUTER JOIN r ON l.k = r.k WHERE r.k IS NULL"},
        false);
  Switch("$SQL$NO_HASH_JOIN", true);
  Switch("$SQL$NO_MERGE_JOIN", false);
  bool refused = false;
  EXPECT_EQ(Sorted(Logged(cols + "l RIGHT OUTER JOIN r ON l.k = r.k", "Mergejoin not possible with outer join.",
                          refused)),
            Sorted(LiteRows(mirror)));
  EXPECT_TRUE(refused);
}

// Tables whose dictionaries store text under different code pages are
// left to the loop, however their join columns are typed.
TEST_F(SqlMergeJoin, DifferentStorageCodePagesAreRefused) {
  auto build = [&](const std::string& aName, uint32_t aLocale) {
    TzbDataDictionary dict;
    dict.AddLocaleDescriptor()->SetLocale(aLocale);
    dict.FieldsDescriptor()->AddField("k", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("x", "", zbtInt32, 0, 0, false);
    dict.RemoveIndicesDescriptor();
    ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent));
    Lite("CREATE TABLE " + aName + "(k INTEGER, x INTEGER)");
  };
  build("l", 1033);  // stored as 1252
  build("r", 1049);  // stored as 1251
  build("s", 1033);
  const std::vector<TRow> rows = {{1, 10}, {1, 11}, {2, 20}, {std::nullopt, 30}};
  Insert("l", rows);
  Insert("r", rows);
  Insert("s", rows);
  Numbers("z", {10, 20});
  struct TCase {
    std::string Text;
    bool Refused;
  };
  const TCase cases[] = {
      {"SELECT l.k, l.x, r.x, z.v FROM l JOIN r ON l.k = r.k" + kZ, true},
      {"SELECT l.k, l.x, r.x, z.v FROM l JOIN s r ON l.k = r.k" + kZ, false},
  };
  Switch("$SQL$NO_HASH_JOIN", true);
  Switch("$SQL$NO_MERGE_JOIN", false);
  for (const TCase& c : cases) {
    std::string lite = c.Text;
    if (!c.Refused) lite.replace(lite.find("JOIN s r"), 8, "JOIN s AS r");
    bool refused = false, merged = false;
    EXPECT_EQ(Sorted(Logged(c.Text, "Codepages of tables don't match. Can't merge join.", refused)),
              Sorted(LiteRows(lite)))
        << c.Text;
    Logged(c.Text, "Prep-time:", merged);
    EXPECT_EQ(refused, c.Refused) << c.Text;
    EXPECT_EQ(merged, !c.Refused) << c.Text;
  }
}

// A cancel while the merge copies a table into its indirection table ends
// the statement with the cancel and leaves no result and no table open.
TEST_F(SqlMergeJoin, ACancelWhileAnInputIsCopiedLeavesNoResultOrTableBehind) {
  std::vector<TRow> left, right;
  for (int32_t i = 0; i < 1500; ++i) left.push_back({i % 700, i});
  for (int32_t i = 0; i < 1500; ++i) right.push_back({i % 650, i});
  ASSERT_EQ(0u, StartTransaction());
  Table("l", {"k", "x"}, left);
  Table("r", {"k", "y"}, right);
  ASSERT_EQ(0u, fDb->TransactionCommit());
  Numbers("z", {10});
  const std::string text = "SELECT l.k, l.x, r.y, z.v FROM l JOIN r ON l.k = r.k" + kZ;
  Switch("$SQL$NO_HASH_JOIN", true);
  Switch("$SQL$NO_MERGE_JOIN", false);
  bool merged = false;
  EXPECT_EQ(Logged(text, "Prep-time:", merged).size(), LiteRows(text).size());
  ASSERT_TRUE(merged);
  const int32_t tables = fEngine->TableCount();
  // Past the first rows copied, so the check after them sees the cancel.
  static int32_t posts = 0;
  posts = 0;
  TzbSqlTableProxy::PostHook = [](TzbSqlTableProxy&) -> uint32_t {
    if (++posts == 500) zbThreadCancelFlag()->store(1);
    return 0;
  };
  std::string error;
  try {
    error = Failure(text);
  } catch (...) {
    TzbSqlTableProxy::PostHook = nullptr;
    zbThreadCancelFlag()->store(0);
    throw;
  }
  TzbSqlTableProxy::PostHook = nullptr;
  zbThreadCancelFlag()->store(0);
  EXPECT_NE(error.find("Processing cancelled"), std::string::npos) << error;
  EXPECT_GE(posts, 500);
  EXPECT_EQ(fEngine->TableCount(), tables);
  EXPECT_EQ(Sorted(Rows(text)), Sorted(LiteRows(text)));
}

// The deadline passes once the sort index of the copied input is added, so
// that its build fails and leaves the statement's transaction corrupted
// while the other input stands on its join index: the statement ends with
// the time-out, both tables back in natural order, and the session goes on.
// The ticks are the test's, moved only by the hook.
TEST_F(SqlMergeJoin, ATimeOutWhileAnInputIsSortedEndsTheStatementWithItsError) {
  static uint64_t ticks = 0;
  static int32_t moves = 0;
  ticks = 1000;
  moves = 0;
  zbSetDeadlineTickSource([]() -> uint64_t { return ticks; });
  struct TRestore {
    ~TRestore() {
      TzbServerTableCursor::stcIndexChangeStepHook = nullptr;
      zbSetDeadline(0, true);
      zbSetDeadlineTickSource(nullptr);
    }
  } restore;
  std::vector<TRow> left, right;
  for (int32_t i = 0; i < 300; ++i) left.push_back({i % 40, i});
  for (int32_t i = 0; i < 200; ++i) right.push_back({i % 50, 1000 + i});
  Table("l", {"k", "x"}, left);
  Table("r", {"k", "y"}, right);
  // The left input goes through its join index, the right one is copied.
  JoinIndex("l", {"k"});
  Numbers("z", {10});
  const std::string text = "SELECT l.k, l.x, r.y, z.v FROM l JOIN r ON l.k = r.k" + kZ;
  Switch("$SQL$NO_HASH_JOIN", true);
  Switch("$SQL$NO_MERGE_JOIN", false);
  bool merged = false;
  const std::vector<std::string> expected = Sorted(LiteRows(text));
  EXPECT_EQ(Sorted(Logged(text, "Prep-time:", merged)), expected);
  ASSERT_TRUE(merged);
  const int32_t tables = fEngine->TableCount();
  // Past the index change's last step: its build runs late.
  TzbServerTableCursor::stcIndexChangeStepHook = [](int32_t aStep) {
    if (aStep == 3 && moves++ == 0) ticks += 3600000;
  };
  const std::string error = Failure(text);
  TzbServerTableCursor::stcIndexChangeStepHook = nullptr;
  EXPECT_EQ(moves, 1);
  EXPECT_NE(error.find("allotted time"), std::string::npos) << error;
  int32_t level = 0;
  EXPECT_NE(fDb->TransactionGetLevel(level), 0u) << "a transaction is left open at level " << level;
  EXPECT_EQ(fEngine->TableCount(), tables);
  EXPECT_EQ(Sorted(Logged(text, "Prep-time:", merged)), expected);
  EXPECT_TRUE(merged);
}

// Another session adds rows to the inner table one committed post at a
// time while joins run by merge and by the planned loop: each run gives
// the rows of one state, the original rows and a prefix of the added ones.
class SqlMergeJoinThreads : public SqlMergeJoin {};

TEST_F(SqlMergeJoinThreads, JoinsWhileAnotherSessionInsertsEachSeeOneCommittedState) {
  std::vector<TRow> left, right;
  for (int32_t i = 0; i < 300; ++i) left.push_back({i % 40, i});
  for (int32_t i = 0; i < 200; ++i) right.push_back({i % 50, 1000 + i});
  Table("l", {"k", "x"}, left);
  Table("r", {"k", "y"}, right);
  JoinIndex("r", {"k"});
  Numbers("z", {10});
  std::map<int32_t, int32_t> leftPerKey;
  for (const TRow& row : left) ++leftPerKey[*row[0]];
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  GenerousLimits({fDb, database});
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  const std::string text = "SELECT l.k, l.x, r.y, z.v FROM l JOIN r ON l.k = r.k" + kZ;
  std::vector<std::string> base = Sorted(LiteRows(text));
  constexpr int32_t kAdded = 300;
  auto addedKey = [](int32_t aIndex) { return aIndex % 60; };
  struct TRoad {
    bool NoMerge;
    const char* Line;  // shown in the plan log of this road
  };
  const TRoad roads[] = {{false, "Prep-time:"}, {true, "Using access path:"}};
  Switch("$SQL$NO_HASH_JOIN", true);
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.Line);
    std::unique_ptr<TzbSqlTableProxy> table(other->TableByName(nullptr, "", "r", "", somWriteShared, true));
    std::atomic<bool> done{false};
    std::atomic<uint32_t> failures{0};
    const int32_t offset = road.NoMerge ? kAdded : 0;
    std::thread writer([&] {
      for (int32_t i = offset; i < offset + kAdded; ++i) {
        table->Insert();
        table->FieldC(0)->SetValue(Variant(addedKey(i)), false, false);
        table->FieldC(1)->SetValue(Variant(5000 + i), false, false);
        if (table->Post() != 0) failures.fetch_add(1);
      }
      done = true;
    });
    std::vector<std::vector<std::string>> runs;
    do {
      Switch("$SQL$NO_MERGE_JOIN", road.NoMerge);
      bool shown = false;
      runs.push_back(Logged(text, road.Line, shown));
      EXPECT_TRUE(shown);
    } while (!done);
    writer.join();
    EXPECT_EQ(failures.load(), 0u);
    for (const std::vector<std::string>& rows : runs) {
      // The original rows (and the first road's additions) once each, and
      // every added row up to the latest one seen with all its pairs.
      std::vector<std::string> old;
      std::map<int32_t, int32_t> pairs;
      int32_t latest = -1;
      for (const std::string& row : rows) {
        const size_t bar = row.find('|', row.find('|') + 1);
        const int32_t y = std::stoi(row.substr(bar + 1));
        if (y < 5000 + offset) {
          old.push_back(row);
        } else {
          ++pairs[y - 5000];
          latest = std::max(latest, y - 5000);
        }
      }
      EXPECT_EQ(Sorted(old), base);
      for (int32_t i = offset; i <= latest; ++i) {
        const auto found = leftPerKey.find(addedKey(i));
        EXPECT_EQ(pairs[i], found == leftPerKey.end() ? 0 : found->second) << "added row " << i;
      }
    }
    table.reset();
    Lite("DELETE FROM r");
    std::vector<TRow> all = right;
    for (int32_t i = 0; i < offset + kAdded; ++i) all.push_back({addedKey(i), 5000 + i});
    for (const TRow& row : all)
      Lite("INSERT INTO r VALUES(" + std::to_string(*row[0]) + ", " + std::to_string(*row[1]) + ")");
    base = Sorted(LiteRows(text));
    EXPECT_EQ(Sorted(Rows(text)), base);
  }
}

}  // namespace

// The merge join: inner equijoins over duplicate and NULL keys, through an
// indirection table or a join index, give SQLite's rows with the merge join
// and without it; outer joins are left to the other methods.
#include <gtest/gtest.h>

#include "dictionary/zbsdIndexDescriptor.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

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

}  // namespace

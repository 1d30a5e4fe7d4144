#include "engine/zbsrServerTableCursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

class TableCursorReadTest : public TTableCursorTest {};

TEST_F(TableCursorReadTest, TheFixtureFillsAndChangesATableInCommits) {
  ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}, {"ByA", {"A"}, idNone}}), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u) << LastConvertedText();
  TzbServerBaseTable* table = cursor->Table();
  const std::vector<int64_t> refs = Fill(table, {{"A", 1}, {"B", 2}, {std::nullopt, 3, 7}});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(StoredRows(table), (std::vector<TRow>{{"A", 1}, {"B", 2}, {std::nullopt, 3, 7}}));
  // A duplicate in the unique index is refused and nothing of the change stays.
  EXPECT_EQ(Change(fEngine.get(), table,
                   [&](TzbBaseTransaction* aTrans) {
                     std::vector<int64_t> added;
                     return InsertRows(aTrans, table, {{"C", 4}, {"D", 1}}, added);
                   }),
            9729u);
  EXPECT_EQ(StoredRows(table).size(), 3u);
  EXPECT_EQ(Change(fEngine.get(), table,
                   [&](TzbBaseTransaction* aTrans) {
                     uint32_t result = UpdateRow(aTrans, table, refs[0], {"Z", 9});
                     return result != 0 ? result : DeleteRow(aTrans, table, refs[1]);
                   }),
            0u);
  EXPECT_EQ(StoredRows(table), (std::vector<TRow>{{"Z", 9}, {std::nullopt, 3, 7}}));
  FreeCursor(cursor);
}

}  // namespace

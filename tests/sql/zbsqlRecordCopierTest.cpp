// The record copier over real tables: when whole records move as a block and
// when field by field (the rows equal either way), BLOBs linked or copied by
// value, and the record-ID hash.
#include <gtest/gtest.h>

#include <memory>

#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

// One column of a temporary table as Temp builds it. The tests give a Size for strings and 0 for
// the other types.
struct TColumn {
  const char* Name;
  TzbFieldType Type;
  int32_t Size;
};

// Src and Src2 have the same layout and four rows each, and differ in the text of S. Row 2 of Src
// is 2, 20, "Src2"; row 3 is 3, Null, "Src3".
class SqlRecordCopierTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"Src", "Src2"}) {
      ASSERT_EQ(0u, BuildTable(name, {{"A", zbtInt32}, {"B", zbtInt32}, {"S", zbtNullString, 12}}));
      std::unique_ptr<TzbSqlTableProxy> table(Open(name));
      for (int32_t i = 1; i <= 4; ++i) {
        table->Insert();
        table->FieldNC(0)->SetValue(Variant(i), false, false);
        // Every third row holds a Null, which must travel as a Null.
        if (i % 3 != 0) table->FieldNC(1)->SetValue(Variant(i * 10), false, false);
        table->FieldNC(2)->SetValue(Variant(std::string(name) + std::to_string(i)), false, false);
        table->Post();
      }
    }
  }

  // The caller owns the new table, and each call makes another one, so no rows carry over from an
  // earlier copy.
  std::unique_ptr<TzbSqlTableProxy> Temp(const std::vector<TColumn>& aColumns) {
    TzbSqlFieldDefList defs;
    for (const TColumn& c : aColumns)
      defs.AddField(c.Name, "", c.Type, c.Size, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    return std::unique_ptr<TzbSqlTableProxy>(fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs));
  }

  // A Null gets a mark of its own, so that it cannot compare equal to an empty string.
  static std::string Text(const Variant& aValue) { return aValue.IsNull() ? "<null>" : aValue.AsString(); }
};

// Each case differs from a full copy in one respect, and its four rows are compared with the
// source values as well as the way they moved.
TEST_F(SqlRecordCopierTest, WholeRecordsMoveAsABlockOnlyBetweenIdenticalLayouts) {
  // The names, types and sizes of Src and Src2 as SetUp builds them.
  const std::vector<TColumn> same{{"A", zbtInt32, 0}, {"B", zbtInt32, 0}, {"S", zbtNullString, 12}};
  struct TCase {
    const char* What;
    std::vector<TColumn> Target;
    // Source table (0 Src, 1 Src2) and column of each target column.
    std::vector<std::pair<int, int>> Pairs;
    bool Block;
  } const cases[] = {
      {"all columns in order", same, {{0, 0}, {0, 1}, {0, 2}}, true},
      {"the last column left out", same, {{0, 0}, {0, 1}}, false},
      {"two columns swapped", {{"B", zbtInt32, 0}, {"A", zbtInt32, 0}, {"S", zbtNullString, 12}},
       {{0, 1}, {0, 0}, {0, 2}}, false},
      {"one column resized", {{"A", zbtInt32, 0}, {"B", zbtInt32, 0}, {"S", zbtNullString, 20}},
       {{0, 0}, {0, 1}, {0, 2}}, false},
      {"sources from two tables", same, {{0, 0}, {0, 1}, {1, 2}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::unique_ptr<TzbSqlTableProxy> sources[2] = {std::unique_ptr<TzbSqlTableProxy>(Open("Src")),
                                                    std::unique_ptr<TzbSqlTableProxy>(Open("Src2"))};
    std::unique_ptr<TzbSqlTableProxy> target = Temp(c.Target);
    TzbSqlRecordCopier copier(false, false);
    // Pair i feeds target column i. In the case with two pairs, the target's S therefore has no
    // source and is left out of the comparison too.
    for (size_t i = 0; i < c.Pairs.size(); ++i)
      copier.Add(sources[c.Pairs[i].first]->FieldNC(c.Pairs[i].second), target->FieldNC(static_cast<int32_t>(i)));
    std::vector<std::vector<std::string>> expected;
    // Both sources advance in step, even where a case reads just Src, so that the case with two
    // sources combines rows of equal number.
    bool more = sources[0]->First() && sources[1]->First();
    while (more) {
      target->Insert();
      copier.Execute();
      target->Post();
      std::vector<std::string> row;
      // The expected values are taken while the sources still stand on the row just copied.
      for (const auto& pair : c.Pairs) row.push_back(Text(sources[pair.first]->FieldNC(pair.second)->GetValue(false)));
      expected.push_back(row);
      more = sources[0]->Next() && sources[1]->Next();
    }
    EXPECT_EQ(copier.BlockCopy(), c.Block);
    std::vector<std::vector<std::string>> read;
    for (bool row = target->First(); row; row = target->Next()) {
      std::vector<std::string> values;
      for (size_t i = 0; i < c.Pairs.size(); ++i)
        values.push_back(Text(target->FieldNC(static_cast<int32_t>(i))->GetValue(false)));
      read.push_back(values);
    }
    EXPECT_EQ(read, expected);
    // Two empty lists would also be equal, so the count proves that rows were copied at all.
    ASSERT_EQ(read.size(), 4u);
  }
}

// Docs holds the single row 1, "doc"; Copies has the same layout and starts empty, as the
// permanent target.
class SqlRecordCopierBlobTest : public SqlRecordCopierTest {
 protected:
  void SetUp() override {
    SqlRecordCopierTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Docs", {{"K", zbtInt32}, {"D", zbtBlob}}));
    ASSERT_EQ(0u, BuildTable("Copies", {{"K", zbtInt32}, {"D", zbtBlob}}));
    std::unique_ptr<TzbSqlTableProxy> docs(Open("Docs"));
    docs->Insert();
    docs->FieldNC(0)->SetValue(Variant(1), false, false);
    docs->FieldNC(1)->SetValue(Variant(std::vector<uint8_t>{'d', 'o', 'c'}), false, false);
    docs->Post();
  }

  // Copies every row of aSource into aTarget in one transaction.
  void CopyAll(TzbSqlTableProxy* aSource, TzbSqlTableProxy* aTarget, bool aCopyBlobs, bool aInTransaction = true) {
    TzbSqlRecordCopier copier(aCopyBlobs, false);
    // Fields are paired by position, so the target needs at least as many fields as the source, in
    // the same order.
    for (int32_t i = 0; i < aSource->FieldCount(); ++i) copier.Add(aSource->FieldNC(i), aTarget->FieldNC(i));
    // Without the transaction the copier cannot link a BLOB; the fallback test passes false to
    // bring that about.
    if (aInTransaction) {
      ASSERT_EQ(0u, StartTransaction());
    }
    for (bool row = aSource->First(); row; row = aSource->Next()) {
      aTarget->Insert();
      copier.Execute();
      aTarget->Post();
    }
    if (aInTransaction) {
      ASSERT_EQ(0u, fDb->TransactionCommit());
    }
  }
  // Gives the name stored in the link for the BLOB in column 1 of the first row, or "" when the
  // BLOB is the row's own. An empty table has its own answer, so it cannot pass for a table with a
  // BLOB of its own.
  static std::string Link(TzbSqlTableProxy* aTable) {
    std::string name;
    int64_t number = 0;
    // The BLOB number is read from the current record, so the table has to stand on a row first.
    if (!aTable->First()) return "<no row>";
    TzbSqlFieldProxy* field = aTable->FieldNC(1);
    if (!aTable->Cursor()->sbcBlobIsLink(1, field->GetBLOBNo(), name, number)) return "";
    return name;
  }
  // Reads through the field's value, so a linked BLOB and an own one must give the same bytes.
  static std::string Content(TzbSqlTableProxy* aTable) {
    if (!aTable->First()) return "<no row>";
    const std::vector<uint8_t> bytes = aTable->FieldNC(1)->GetValue(false).AsBytes();
    return std::string(bytes.begin(), bytes.end());
  }
};

// The link depends on the target and the flag: temporary tables get one with the flag off, while
// the permanent table and the copy with the flag on get their own BLOB. The content must be "doc"
// in all four.
TEST_F(SqlRecordCopierBlobTest, BlobsBecomeLinksOnlyInResultsOfTheSameDatabase) {
  std::unique_ptr<TzbSqlTableProxy> docs(Open("Docs"));
  const std::vector<TColumn> layout{{"K", zbtInt32, 0}, {"D", zbtBlob, 0}};

  std::unique_ptr<TzbSqlTableProxy> result = Temp(layout);
  CopyAll(docs.get(), result.get(), false);
  EXPECT_NE(Link(result.get()), "") << "a result of the same database links";
  EXPECT_EQ(Content(result.get()), "doc");

  // The link of a link names the original table, not the intermediate one.
  std::unique_ptr<TzbSqlTableProxy> second = Temp(layout);
  CopyAll(result.get(), second.get(), false);
  EXPECT_EQ(Link(second.get()), Link(result.get()));
  EXPECT_EQ(Content(second.get()), "doc");

  std::unique_ptr<TzbSqlTableProxy> copies(Open("Copies"));
  CopyAll(result.get(), copies.get(), false);
  EXPECT_EQ(Link(copies.get()), "") << "a permanent table gets a BLOB of its own";
  EXPECT_EQ(Content(copies.get()), "doc");

  std::unique_ptr<TzbSqlTableProxy> byValue = Temp(layout);
  CopyAll(docs.get(), byValue.get(), true);
  EXPECT_EQ(Link(byValue.get()), "") << "the copy flag copies by value";
  EXPECT_EQ(Content(byValue.get()), "doc");
}

// The rows of a join that read a catalogue table: their BLOBs are copied by
// value where the rows of any other join would be linked.
TEST_F(SqlRecordCopierBlobTest, AJoinOverACatalogueTableHasItsBlobsCopiedByValue) {
  const std::vector<TColumn> layout{{"K", zbtInt32, 0}, {"D", zbtBlob, 0}};
  std::unique_ptr<TzbSqlTableProxy> docs(Open("Docs"));
  std::unique_ptr<TzbSqlTableProxy> joined = Temp(layout);
  CopyAll(docs.get(), joined.get(), false);
  // The source must itself hold a link, so that the loop below starts from a row that can be
  // linked on.
  ASSERT_NE(Link(joined.get()), "");
  TzbSqlJoinTableExp join(nullptr);
  // The join is never executed; it serves as the owner of the source table, and its flag is the
  // one thing that changes between the two passes.
  joined->SetOwner(&join);
  for (const bool catalogue : {false, true}) {
    SCOPED_TRACE(catalogue ? "over a catalogue table" : "over base tables");
    join.FHasMetaTableBase = catalogue;
    std::unique_ptr<TzbSqlTableProxy> result = Temp(layout);
    CopyAll(joined.get(), result.get(), false);
    // Over base tables the name is not empty and the comparison gives false; over a catalogue
    // table it is empty and gives true. Both then equal the flag.
    EXPECT_EQ(Link(result.get()) == "", catalogue);
    EXPECT_EQ(Content(result.get()), "doc");
  }
  // Locals are destroyed in reverse order, so the join goes before the table. The owner is cleared
  // while the join still exists.
  joined->SetOwner(nullptr);
}

TEST_F(SqlRecordCopierBlobTest, ALinkThatCannotBeMadeFallsBackToACopyAndThatFailingRaises) {
  const std::vector<TColumn> layout{{"K", zbtInt32, 0}, {"D", zbtBlob, 0}};
  // Without a transaction the engine refuses the link.
  std::unique_ptr<TzbSqlTableProxy> docs(Open("Docs"));
  std::unique_ptr<TzbSqlTableProxy> result = Temp(layout);
  // The copy flag is off, so linking is what is asked for; the missing link with the right content
  // shows that the value was copied instead.
  CopyAll(docs.get(), result.get(), false, false);
  EXPECT_EQ(Link(result.get()), "");
  EXPECT_EQ(Content(result.get()), "doc");

  TFailingBlobCursor* cursor = nullptr;
  std::unique_ptr<TzbSqlTableProxy> failing(OpenFailing("Docs", cursor));
  // OpenFailing hands out the cursor, so the failing call is chosen once the table is open.
  // Copying by value has to read the BLOB, and that read now fails.
  cursor->FailCall = bcRead;
  std::unique_ptr<TzbSqlTableProxy> target = Temp(layout);
  // Again without a transaction: the link is refused, the copier turns to the copy, and the read
  // error must reach the caller with its code unchanged.
  const TFailure failure = FailureOf([&] { CopyAll(failing.get(), target.get(), false, false); });
  EXPECT_EQ(failure.Code, cursor->FailCode) << failure.Text;
}

TEST_F(SqlRecordCopierTest, TheRecordIdHashKeepsEachCombinationOnceAndGrowsThroughItsPrimes) {
  // Two tables of 260 rows give enough distinct combinations.
  for (const char* name : {"L", "R"}) {
    ASSERT_EQ(0u, BuildTable(name, {{"A", zbtInt32}}));
    std::unique_ptr<TzbSqlTableProxy> table(Open(name));
    table->BeginBatchPostMode();
    // 260 rows on each side give 260 x 260 = 67600 combinations, just above the 67373 the test
    // needs.
    for (int32_t i = 0; i < 260; ++i) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(i), false, false);
      table->Post();
    }
    table->EndBatchPostMode(false);
  }
  std::unique_ptr<TzbSqlTableProxy> left(Open("L"));
  std::unique_ptr<TzbSqlTableProxy> right(Open("R"));
  TzbNRecordHash hash;
  hash.AddTable(left.get());
  hash.AddTable(right.get());
  ASSERT_TRUE(left->First() && right->First());
  // The hash takes its key from the records on which both tables stand, so moving either table
  // changes what Exists and Add refer to.
  EXPECT_FALSE(hash.Exists());
  hash.Add();
  // The second Add of the same combination must leave the count at 1.
  hash.Add();
  EXPECT_EQ(hash.Count(), 1);
  EXPECT_TRUE(hash.Exists());
  ASSERT_TRUE(right->Next());
  EXPECT_FALSE(hash.Exists()) << "the second table's ID is part of the key";

  // The combination of the two first rows is already in the hash, so the count starts at 1 and the
  // loop skips that pair when it meets it.
  int32_t added = 1;
  for (bool l = left->First(); l && added < 67373; l = left->Next())
    for (bool r = right->First(); r && added < 67373; r = right->Next()) {
      if (hash.Exists()) continue;
      hash.Add();
      ++added;
      // 67372 is 4 x 16843, an average of four entries per bucket, and the bucket count is still
      // the old one. The next combination takes it to 33703.
      if (added == 67372) {
        EXPECT_EQ(hash.BucketCount(), 16843);
      }
    }
  EXPECT_EQ(hash.Count(), 67373);
  EXPECT_EQ(hash.BucketCount(), 33703);
  // Every combination is still found after the move into the new buckets.
  ASSERT_TRUE(left->First() && right->First());
  // The pair of first rows was added before any other, so it has been through each growth of the
  // buckets.
  EXPECT_TRUE(hash.Exists());
}

}  // namespace

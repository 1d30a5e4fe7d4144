// Table proxies over real tables: names, ranges and index choice, record
// counts, batch posting (sizes, the stream, cancelling, BLOB tables, a
// failing send), cursor hand-overs, duplicates and notifications, and a
// proxy at work while another session changes its table.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdTokenIndex.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllStreams.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

// Gives each test a fresh, empty Items table with two composite indexes, both led by A. Tests
// address columns by number: 0 is A, 1 is B, 2 is S. Neither index sets Dups, so both take the
// idAll default and accept repeated keys.
class SqlTableProxyTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before BuildTable uses fDb.
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Items", {{"A", zbtInt32}, {"B", zbtInt32}, {"S", zbtNullString, 12, 0}},
                             {{"ByAB", {"A", "B"}}, {"ByAS", {"A", "S"}}}));
  }

  // Posts rows (A, B, S) into aTable, one insert each.
  static void Fill(TzbSqlTableProxy* aTable, int32_t aFrom, int32_t aTo) {
    // Both ends are included, and B and S follow from A: i = 3 posts (3, 30, "s3"). Several tests
    // rely on B being ten times A, so changing the factor breaks their sums and row checks.
    for (int32_t i = aFrom; i <= aTo; ++i) {
      aTable->Insert();
      aTable->FieldNC(0)->SetValue(Variant(i), false, false);
      aTable->FieldNC(1)->SetValue(Variant(i * 10), false, false);
      aTable->FieldNC(2)->SetValue(Variant("s" + std::to_string(i)), false, false);
      aTable->Post();
    }
  }
  // Restarts at the first record, so the values come in the order of the current index and within
  // the current range. Any earlier position of the proxy is lost, and afterwards it stands past
  // the last record.
  static std::vector<int32_t> ColumnA(TzbSqlTableProxy* aTable) {
    std::vector<int32_t> values;
    for (bool more = aTable->First(); more; more = aTable->Next()) values.push_back(aTable->FieldNC(0)->GetValue(false).AsInteger());
    return values;
  }
  uint32_t Count(const std::string& aTable) {
    TzbSqlTableProxy* table = Open(aTable, somReadOnly);
    const uint32_t count = table->GetRecordCount();
    delete table;
    return count;
  }
};

// The lookup ignores case, but the proxy must report the name as the table was built, not as the
// caller typed it.
TEST_F(SqlTableProxyTest, ANameThatDiffersOnlyInCaseTakesTheTablesSpelling) {
  struct TCase {
    const char* Given;
    const char* Name;
  } const cases[] = {{"items", "Items"}, {"ITEMS", "Items"}, {"Items", "Items"}};
  for (const TCase& c : cases) {
    TzbSqlTableProxy* table = Open(c.Given);
    EXPECT_EQ(table->Name(), c.Name);
    delete table;
  }
}

// What SetRange tells the cursor, and what the low key holds.
struct TRangeCase {
  // The index made current before the range is set; it also decides which columns the key values
  // are read back from.
  const char* Index;
  // An unassigned Variant() marks an open end, while Variant::Null() is a real key value. The
  // cases depend on keeping the two apart.
  TzbSqlVariantArray Low;
  // How many entries of Low count. It can be smaller than the array: the ByAS case passes two
  // values with a count of 1.
  int32_t LowCount;
  // Number of leading characters to compare in the text field that follows the counted fields; 0
  // means whole values only. In the ByAS case, count 1 and partial 3 match A = 5 and the first
  // three characters of "abcdef".
  int32_t Partial;
  int32_t ToldFields;
  // False when the first value is unassigned, even if a Null follows it: with no leading value
  // there is no key to hand over.
  bool HasKey;
  std::vector<Variant> KeyValues;  // per key field of the index; Null for a null field
};

// SetRange is called on a recording cursor, and the key bytes that reach it are decoded again
// through the proxy's own fields. This checks both the counts passed down and the contents of the
// key record.
TEST_F(SqlTableProxyTest, RangeKeysHoldTheGivenValuesAndOpenEndsStayOpen) {
  const TRangeCase cases[] = {
      {"ByAB", {Variant(5), Variant::Null()}, 2, 0, 2, true, {Variant(5), Variant::Null()}},
      {"ByAB", {Variant::Null()}, 1, 0, 1, true, {Variant::Null(), Variant::Null()}},
      {"ByAB", {Variant()}, 1, 0, 1, false, {}},
      {"ByAB", {Variant(), Variant::Null()}, 2, 0, 2, false, {}},
      {"ByAS", {Variant(5), Variant("abcdef")}, 1, 3, 1, true, {Variant(5), Variant(u"abcdef")}},
  };
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("Items", cursor);
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " count " + std::to_string(c.LowCount));
    table->SetIndex(c.Index);
    // Emptied so that entry 0 belongs to this case. The size check that follows also proves that
    // one SetRange makes exactly one call to the cursor.
    cursor->Ranges.clear();
    // The high end gets no values and a count of 0, so the cursor must see no high key in any of
    // the cases.
    table->SetRange(c.Low, {}, c.LowCount, 0, true, true, c.Partial);
    ASSERT_EQ(cursor->Ranges.size(), 1u);
    const auto& told = cursor->Ranges[0];
    EXPECT_EQ(told.LowFields, c.ToldFields);
    EXPECT_EQ(told.LowPartial, c.Partial);
    EXPECT_EQ(told.HasLow, c.HasKey);
    EXPECT_FALSE(told.HasHigh);
    // An open low end has no key bytes, so there is nothing to decode for this case.
    if (!told.HasLow) continue;
    // The key record keeps every stored value.
    std::vector<uint8_t> own(told.Low);
    // The recorded key is one record long. It is copied because the recording is const here while
    // the proxy takes a writable buffer, and it is enlarged past the record length before the
    // swap.
    own.resize(static_cast<size_t>(table->RecordLen()) + 8);
    // With the key record in place of the proxy's own buffer, FieldNC reads the key as if it were
    // the current record. The old pointer must be kept for the swap back.
    uint8_t* previous = table->SwapRecordBuffer(own.data());
    // Maps key positions to table columns: ByAB is columns 0 and 1, ByAS is columns 0 and 2.
    const int32_t columns[2] = {0, std::string(c.Index) == "ByAB" ? 1 : 2};
    // Null gets a text of its own, so a null field cannot pass for an empty string. Comparing as
    // text also lets narrow and wide strings match.
    auto text = [](const Variant& aValue) { return aValue.IsNull() ? std::string("<null>") : aValue.AsString(); };
    for (size_t k = 0; k < c.KeyValues.size(); ++k)
      EXPECT_EQ(text(table->FieldNC(columns[k])->GetValue(false)), text(c.KeyValues[k])) << k;
    // The buffer must be put back before own goes out of scope, or the proxy would be left
    // pointing at freed memory.
    table->SwapRecordBuffer(previous);
  }
  delete table;
}

// Ranges here give a value for A only, though the index also has B; the missing field leaves every
// B within the range.
TEST_F(SqlTableProxyTest, ARangeLimitsIterationToItsKeys) {
  TzbSqlTableProxy* table = Open("Items");
  Fill(table, 1, 9);
  table->SetIndex("ByAB");
  // One field counts at each end and both ends are included, so 3 to 5 yields three rows of the
  // nine.
  table->SetRange({Variant(3)}, {Variant(5)}, 1, 1, true, true, 0);
  EXPECT_EQ(ColumnA(table), (std::vector<int32_t>{3, 4, 5}));
  // One value serves as both ends and replaces the earlier range; it does not narrow it, since 7
  // lies outside 3 to 5.
  table->SetRange1(Variant(7));
  EXPECT_EQ(ColumnA(table), (std::vector<int32_t>{7}));
  table->ClearRange();
  EXPECT_EQ(ColumnA(table).size(), 9u);
  // Iteration without copying reads each record where the cursor holds it.
  struct TSum {
    // The callback is a plain function pointer and cannot capture, so the proxy and the running
    // sum travel through the object pointer.
    TzbSqlTableProxy* Table;
    int32_t Sum = 0;
  } sum{table};
  table->Iterate({[](void* aObject, void*) {
                    auto* s = static_cast<TSum*>(aObject);
                    s->Sum += s->Table->FieldNC(1)->GetValue(false).AsInteger();
                    return true;
                  },
                  &sum},
                 nullptr, true, false);
  // B runs from 10 to 90 in tens, which adds up to 450 when each of the nine rows is visited once.
  EXPECT_EQ(sum.Sum, 450);
  // The records were read in place and not copied into the proxy, so no record is current once the
  // walk ends.
  EXPECT_EQ(table->GetCurrentRecordID(), 0);
  delete table;
}

// Three calls lead to two switches: the repeated "ByAB" is skipped as already current, while
// "byab" differs in case and goes to the cursor, which accepts it.
TEST_F(SqlTableProxyTest, SetIndexComparesTheCurrentNameExactly) {
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("Items", cursor);
  table->SetIndex("ByAB");
  table->SetIndex("ByAB");
  table->SetIndex("byab");
  EXPECT_EQ(cursor->IndexSwitches, (std::vector<std::string>{"ByAB", "byab"}));
  EXPECT_EQ(table->CurrentIndexName(), "byab");
  const TFailure failure = FailureOf([&] { table->SetIndex("Missing"); });
  EXPECT_EQ(failure.Class, "EzbSqlDatabaseProxyException");
  // rfind with position 0 tests for a prefix. The reason after it comes from the engine and is
  // left open.
  EXPECT_EQ(failure.Text.rfind("Unable to set active index to \"Missing\" on table \"Items\". Reason: ", 0), 0u)
      << failure.Text;
  // A refused switch must leave the earlier name standing, or the next SetIndex("byab") would be
  // judged against an index the cursor is not on.
  EXPECT_EQ(table->CurrentIndexName(), "byab");
  delete table;
}

TEST_F(SqlTableProxyTest, IndexPropertiesDescribeTheKeyFields) {
  TzbSqlTableProxy* table = Open("Items");
  // The position of an index is looked up and not assumed; -1 is the answer for an unknown name,
  // so any value from 0 up is good.
  const int32_t byAS = table->GetIndexIndex("ByAS");
  ASSERT_GE(byAS, 0);
  EXPECT_EQ(table->IndexName(byAS), "ByAS");
  EXPECT_EQ(table->GetIndexIndex("Missing"), -1);
  // The outputs start with values opposite to the expected ones, the constraint included, so a
  // call that left one unwritten would fail the test.
  bool dups = false, filtered = true;
  int32_t count = 0;
  std::vector<TzbSqlIndexSegmentInfo> segments;
  std::string constraint = "x";
  table->GetIndexProperties("ByAS", dups, filtered, count, segments, constraint);
  EXPECT_TRUE(dups);
  EXPECT_FALSE(filtered);
  ASSERT_EQ(count, 2);
  // Segment field numbers count table columns from 0, not key positions: S is the second key field
  // but column 2.
  EXPECT_EQ(segments[0].FieldNo, 0);
  EXPECT_EQ(segments[1].FieldNo, 2);
  EXPECT_TRUE(constraint.empty());
  EXPECT_TRUE(table->FieldNC(0)->IsIndexed());
  // B is the second field of ByAB, yet it does not count as indexed; A, which leads both indexes,
  // does.
  EXPECT_FALSE(table->FieldNC(1)->IsIndexed());
  delete table;
}

TEST_F(SqlTableProxyTest, ACountTheCursorCannotMakeRaisesWithItsCode) {
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("Items", cursor);
  Fill(table, 1, 3);
  EXPECT_EQ(table->GetRecordCount(), 3u);
  // The count before this line succeeded on the same proxy, so the failure can come only from this
  // setting. The same code must arrive in the exception unchanged.
  cursor->CountFailsWith = 10257;
  const TFailure failure = FailureOf([&] { table->GetRecordCount(); });
  EXPECT_EQ(failure.Class, "EzbSqlTableProxyException");
  EXPECT_EQ(failure.Code, 10257u);
  delete table;
}

// --- Batch posting ------------------------------------------------------------

TEST_F(SqlTableProxyTest, BatchesGoOutEvery512RecordsAndAtTheEnd) {
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("Items", cursor);
  ASSERT_EQ(0u, StartTransaction());
  table->BeginBatchPostMode();
  // A full batch is sent when the next record arrives, not when it fills up: record 513 sends the
  // first batch and record 1025 the second, which leaves one record waiting.
  Fill(table, 1, 1025);
  EXPECT_EQ(cursor->Batches.size(), 2u);
  EXPECT_EQ(table->WaitingBatchRecords(), 1);
  table->EndBatchPostMode(false);
  ASSERT_EQ(cursor->Batches.size(), 3u);
  const int32_t expected[] = {512, 512, 1};
  const auto recordLength = static_cast<size_t>(table->RecordLen());
  for (size_t b = 0; b < 3; ++b) {
    const std::vector<uint8_t>& batch = cursor->Batches[b];
    // A batch starts with two 32-bit integers, 0 and the record count. Each record follows as a
    // 32-bit length and its bytes, so the last batch, with one record, takes 8 + 4 + recordLength
    // bytes.
    int32_t header[2] = {};
    std::memcpy(header, batch.data(), sizeof(header));
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], expected[b]);
    ASSERT_EQ(batch.size(), 8 + static_cast<size_t>(expected[b]) * (4 + recordLength));
    int32_t length = 0;
    std::memcpy(&length, batch.data() + 8, sizeof(length));
    EXPECT_EQ(length, table->RecordLen());
    // The engine's own check accepts the stream as it stands.
    EXPECT_EQ(0u, TzbServerTableCursor::stcCheckInsertBatch(batch.data(), batch.size(),
                                                           *cursor->Table()->FieldsDescriptor(),
                                                           cursor->Table()->BlobFields()));
  }
  ASSERT_EQ(0u, fDb->TransactionCommit());
  EXPECT_EQ(table->GetRecordCount(), 1025u);
  std::vector<int32_t> a = ColumnA(table);
  EXPECT_EQ(a.front(), 1);
  EXPECT_EQ(a.back(), 1025);
  delete table;
}

TEST_F(SqlTableProxyTest, CancellingDropsTheWaitingRecords) {
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("Items", cursor);
  table->BeginBatchPostMode();
  Fill(table, 1, 100);
  // True cancels. A hundred records do not fill a batch, so none has reached the cursor yet and no
  // rollback is needed to get rid of them.
  table->EndBatchPostMode(true);
  EXPECT_TRUE(cursor->Batches.empty());
  EXPECT_EQ(table->GetRecordCount(), 0u);
  EXPECT_FALSE(table->InBatchPostMode());
  delete table;
}

// Batch mode may be switched on for such a table but must have no effect: the count grows after
// each Post, and the cursor receives no batch at all.
TEST_F(SqlTableProxyTest, ATableWithABlobColumnPostsEachRecordAtOnce) {
  ASSERT_EQ(0u, BuildTable("WithBlob", {{"A", zbtInt32}, {"B", zbtBlob}}));
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("WithBlob", cursor);
  ASSERT_EQ(0u, StartTransaction());
  table->BeginBatchPostMode();
  for (int32_t i = 0; i < 3; ++i) {
    table->Insert();
    table->FieldNC(0)->SetValue(Variant(i), false, false);
    table->FieldNC(1)->SetValue(Variant(std::vector<uint8_t>{1, 2}), false, false);
    table->Post();
    EXPECT_EQ(table->GetRecordCount(), static_cast<uint32_t>(i + 1));
  }
  table->EndBatchPostMode(false);
  EXPECT_TRUE(cursor->Batches.empty());
  ASSERT_EQ(0u, fDb->TransactionCommit());
  delete table;
}

TEST_F(SqlTableProxyTest, ABatchFailingMidwayLeavesNothingAfterTheRollback) {
  // The seed rows are posted before the transaction starts, so they must survive both rollbacks
  // and show that only the batch rows vanish.
  TzbSqlTableProxy* seed = Open("Items");
  Fill(seed, 1, 3);
  delete seed;
  // 1101 records: two full batches while posting, the rest at the end; the
  // end's failing send leaves the clean-up's cancel nothing to do.
  for (const int32_t failing : {2, 3}) {
    SCOPED_TRACE("batch " + std::to_string(failing) + " fails");
    TFailingBlobCursor* cursor = nullptr;
    TzbSqlTableProxy* table = OpenFailing("Items", cursor);
    cursor->FailBatch = failing;
    fProxy->StartTransaction({}, false, false, false, true);
    table->BeginBatchPostMode();
    // The rows 100 to 1200 make batches of 512, 512 and 77. Batch 2 goes out inside Fill, when the
    // 1025th record (A = 1124) arrives; batch 3 goes out inside EndBatchPostMode(false). The two
    // rounds thus fail at different places.
    const TFailure failure = FailureOf([&] {
      try {
        Fill(table, 100, 1200);
        table->EndBatchPostMode(false);
      } catch (...) {
        // Batch mode has to be ended on the failure path as well, and the first exception must
        // still reach FailureOf, hence the rethrow.
        table->EndBatchPostMode(true);
        throw;
      }
    });
    EXPECT_EQ(failure.Class, "EzbSqlDatabaseProxyException") << failure.Text;
    EXPECT_EQ(failure.Code, cursor->FailCode);
    // The cursor notes a batch before it refuses it, so the failing one is counted too.
    EXPECT_EQ(cursor->Batches.size(), static_cast<size_t>(failing));
    EXPECT_FALSE(table->InBatchPostMode());
    fProxy->AbortTransaction();
    // The batches before the failing one did reach the table; only AbortTransaction takes them out
    // again.
    EXPECT_EQ(ColumnA(table), (std::vector<int32_t>{1, 2, 3}));
    delete table;
  }
}

TEST_F(SqlTableProxyTest, ACancelledStatementStopsBatchPostingAtTheNextFullBatch) {
  TFailingBlobCursor* cursor = nullptr;
  TzbSqlTableProxy* table = OpenFailing("Items", cursor);
  fProxy->StartTransaction({}, false, false, false, true);
  table->BeginBatchPostMode();
  // Exactly one batch is filled but not yet sent. It goes out when record 513 arrives, by which
  // time CancelDuringBatch is set.
  Fill(table, 1, 512);
  cursor->CancelDuringBatch = true;
  const TFailure failure = FailureOf([&] { Fill(table, 513, 600); });
  // The cancel flag stays set after the failure. It has to be cleared before the thread calls on
  // the engine again for the clean-up and the count.
  zbThreadCancelFlag()->store(0);
  cursor->CancelDuringBatch = false;
  // The full batch went out; the statement stopped before taking another
  // record.
  EXPECT_NE(failure.Text, "<no failure>");
  // A cancelled statement must stay distinguishable from a failed send, which raises this class.
  EXPECT_NE(failure.Class, "EzbSqlDatabaseProxyException") << failure.Text;
  EXPECT_EQ(cursor->Batches.size(), 1u);
  // The 512 records have left and record 513 was not taken, so nothing waits.
  EXPECT_EQ(table->WaitingBatchRecords(), 0);
  table->EndBatchPostMode(true);
  fProxy->AbortTransaction();
  EXPECT_EQ(table->GetRecordCount(), 0u);
  delete table;
}

TEST_F(SqlTableProxyTest, PostingHandsBackTheNewAutoIncrementValue) {
  ASSERT_EQ(0u, BuildTable("Auto", {{"ID", zbtAutoInc}, {"A", zbtInt32}}));
  TzbSqlTableProxy* table = Open("Auto");
  // Before the first insert the value is Null, not 0, so a caller can tell that none was handed
  // out.
  EXPECT_TRUE(fProxy->LastAutoincValue().IsNull());
  for (int32_t i = 1; i <= 2; ++i) {
    table->Insert();
    table->FieldNC(1)->SetValue(Variant(i), false, false);
    table->Post();
    // ID is never set by the test. The value given to the new record must show up both at the
    // proxy and at the database behind it.
    EXPECT_EQ(fProxy->LastAutoInc(), static_cast<uint32_t>(i));
    EXPECT_EQ(fDb->LastAutoInc(), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(fProxy->LastAutoincValue().AsInteger(), 2);
  delete table;
}

// --- Hand-overs and life ------------------------------------------------------

TEST_F(SqlTableProxyTest, ATransplantedCursorKeepsTheFieldsValidAndTakesTheSourcesIndex) {
  // Other has the same columns as Items but another index, so the field proxies of the target fit
  // its records while the index name shows whose cursor is in use.
  ASSERT_EQ(0u, BuildTable("Other", {{"A", zbtInt32}, {"B", zbtInt32}, {"S", zbtNullString, 12, 0}},
                           {{"ByB", {"B"}}}));
  TzbSqlTableProxy* target = Open("Items");
  Fill(target, 1, 2);
  TzbSqlTableProxy* source = Open("Other");
  Fill(source, 7, 9);
  source->SetIndex("ByB");
  TzbSqlFieldProxy* field = target->FieldNC(0);
  // The monitor is fetched beforehand because the transplant destroys the source; after that call
  // the source pointer must be neither used nor deleted.
  TzbIntf<IzbLifetimeMonitorRef> sourceAlive = source->GetLifetimeMontior();
  target->TransplantCursorFrom(source);
  EXPECT_FALSE(sourceAlive->IsAlive());
  // Callers may hold field pointers across the hand-over, so the same object must come back and
  // read from the new cursor.
  EXPECT_EQ(target->FieldNC(0), field);
  EXPECT_EQ(target->CurrentIndexName(), "ByB");
  EXPECT_EQ(ColumnA(target), (std::vector<int32_t>{7, 8, 9}));
  delete target;
  // The old cursor went with the source: Items is free to be opened
  // exclusively.
  TzbSqlTableProxy* exclusive = Open("Items", somWriteExclusive);
  ASSERT_NE(exclusive, nullptr);
  // Items still has its own two rows: the transplant moved the cursor, not any data.
  EXPECT_EQ(exclusive->GetRecordCount(), 2u);
  delete exclusive;
}

TEST_F(SqlTableProxyTest, ADuplicateOfAReadOnlyProxyIsATemporaryReadOnlyProxyWithItsOwnPosition) {
  TzbSqlTableProxy* writer = Open("Items");
  Fill(writer, 1, 3);
  delete writer;
  // Opened in lower case on purpose: the copy must carry the table's own spelling along with the
  // alias.
  TzbSqlTableProxy* reader = Open("items", somReadOnly);
  reader->SetAlias("r");
  ASSERT_TRUE(reader->First());
  TzbSqlTableProxy* copy = reader->Duplicate(nullptr);
  EXPECT_TRUE(copy->IsTemp());
  EXPECT_TRUE(copy->IsReadOnly());
  EXPECT_EQ(copy->Name(), "Items");
  EXPECT_EQ(copy->Alias(), "r");
  ASSERT_TRUE(copy->Last());
  EXPECT_EQ(copy->FieldNC(0)->GetValue(false).AsInteger(), 3);
  // Moving the copy to the last row must not disturb the reader, which still holds row 1 and steps
  // on to row 2 from there.
  EXPECT_EQ(reader->FieldNC(0)->GetValue(false).AsInteger(), 1);
  ASSERT_TRUE(reader->Next());
  EXPECT_EQ(reader->FieldNC(0)->GetValue(false).AsInteger(), 2);
  delete copy;
  delete reader;
}

TEST_F(SqlTableProxyTest, DestroyNotificationsRunInOrderAndAreRemovedByTheirKey) {
  TzbSqlTableProxy* table = Open("Items");
  std::vector<std::string> log;
  // Only the addresses matter, as keys for adding and removing; the values are not read.
  int first = 0, second = 0, third = 0;
  table->AddDestroyNotifification(&first, [&](TzbSqlTableProxy* aSender) {
    log.push_back(aSender == table ? "first" : "?");
  });
  table->AddDestroyNotifification(&second, [&](TzbSqlTableProxy*) { log.push_back("second"); });
  table->AddDestroyNotifification(&third, [&](TzbSqlTableProxy*) { log.push_back("third"); });
  table->RemoveDestroyNotifification(&second);
  int other = 0;
  // Removing a key that was not added has no effect on the remaining notifications.
  table->RemoveDestroyNotifification(&other);
  delete table;
  EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
}

TEST_F(SqlTableProxyTest, AFailedReadLeavesNoCurrentRecord) {
  TzbSqlTableProxy* table = Open("Items");
  Fill(table, 1, 1);
  ASSERT_TRUE(table->First());
  EXPECT_NE(table->GetCurrentRecordID(), 0);
  // The table has one row, so this step runs off the end; the record ID must then drop to 0 and
  // not keep the last row's.
  EXPECT_FALSE(table->Next());
  EXPECT_EQ(table->GetCurrentRecordID(), 0);
  ASSERT_TRUE(table->First());
  const int64_t id = table->GetCurrentRecordID();
  EXPECT_NE(id, 0);
  EXPECT_EQ(table->GetRecordByID(id, zbltNoLock), 0u);
  // Blanking the record also gives up the position, so a record ID cannot outlast the values it
  // belonged to.
  table->NullRecord();
  EXPECT_TRUE(table->FieldNC(0)->IsNull());
  EXPECT_EQ(table->GetCurrentRecordID(), 0);
  delete table;
}

// --- The full-text side ---------------------------------------------------------

TEST_F(SqlTableProxyTest, AFullTextIndexIsSearchedThroughTheFullTextSide) {
  TzbDataDictionary dict;
  // The location index of a full-text index is over one unsigned 32-bit field.
  dict.FieldsDescriptor()->AddField("ID", "", zbtWord32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 40, 0, false);
  auto* byId = static_cast<TzbCompKeyDescriptor*>(
      dict.EnsureIndicesDescriptor()
          ->AddIndex("ById", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  // ById must exist before the full-text index is added, which refers to it by number. The same
  // holds for Tokens and the token index further down.
  byId->Add("ID");
  dict.EnsureIndicesDescriptor()->AddIndex(
      "Tokens", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbMainIndexTokenKeyDescriptor>());
  auto* fulltext = static_cast<TzbFulltextDescriptor*>(dict.CustomDescsDescriptor()->AddCustom(
      "Fulltext", TzbCustomDescsDescriptor::TzbCustomClass::For<TzbFulltextDescriptor>()));
  fulltext->RemoveBlobDescriptor();
  TzbFulltextIndexDescriptor* docs =
      fulltext->AddFulltextIndex("Docs", nullptr, dict.IndicesDescriptor()->GetIndexFromName("ById"));
  // Field 1 is S, so the words come from the text column.
  docs->AddFieldTokenExtractor(1);
  docs->AddTokenFilter("Blanks");
  static_cast<TzbMainIndexTokenIndexDescriptor*>(
      docs->AddTokenIndex("Main", TzbTokenIndexHubDescriptor::TzbTokenIndexClass::For<TzbMainIndexTokenIndexDescriptor>()))
      ->SetMainIndexNumber(dict.IndicesDescriptor()->GetIndexFromName("Tokens"));
  ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "Docs", "", false, &dict, tsPersistent));

  TzbSqlTableProxy* table = Open("Docs");
  const char* const texts[] = {"red apple", "green apple", "red car", "blue sky"};
  std::vector<int64_t> refs;
  for (int32_t i = 0; i < 4; ++i) {
    table->Insert();
    table->FieldNC(0)->SetValue(Variant(i), false, false);
    table->FieldNC(1)->SetValue(Variant(texts[i]), false, false);
    table->Post();
  }
  table->SetIndex("ById");
  // Read in ID order, these references are the yardstick for the unlimited full-text walk at the
  // end.
  for (bool more = table->First(); more; more = table->Next()) refs.push_back(table->GetCurrentRecordID());
  ASSERT_EQ(refs.size(), 4u);

  // The index was built as "Docs"; a full-text name is found without regard to case as well.
  table->SetIndex("docs");
  EXPECT_TRUE(table->CurrentIndexIsFulltext());
  // The visitor reads each record through the cursor while the walk runs.
  auto search = [&](const char* aWord, int32_t aPartial) {
    // The word is both ends of a one-field range. With a partial length of 2, "bl" finds "blue" in
    // row 3; with 0 the whole word must match.
    const TzbSqlVariantArray word{Variant(aWord)};
    table->SetRange(word, word, 1, 1, true, true, aPartial);
    std::vector<int32_t> ids;
    table->IterateIndex([&](int64_t aRef) {
      // The walk supplies references only, so the record has to be read before its ID field can
      // be.
      EXPECT_EQ(table->GetRecordByIDDirect(aRef), 0u);
      ids.push_back(table->FieldNC(0)->GetValue(false).AsInteger());
      return true;
    });
    return ids;
  };
  EXPECT_EQ(search("red", 0), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(search("apple", 0), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(search("bl", 2), (std::vector<int32_t>{3}));
  EXPECT_TRUE(search("plum", 0).empty());
  // Ranges over several fields mean nothing to a full-text index.
  const TzbSqlVariantArray two{Variant("red"), Variant("car")};
  // A full-text range takes a single word, so two counted fields must be refused with this code.
  EXPECT_EQ(FailureOf([&] { table->SetRange(two, two, 2, 2, true, true, 0); }).Code, 12289u);
  table->ClearRange();
  std::vector<int64_t> all;
  table->IterateIndex([&](int64_t aRef) {
    all.push_back(aRef);
    return true;
  });
  // The four texts hold eight words, yet without a range each record is reported once, in the
  // order of the ID walk.
  EXPECT_EQ(all, refs);

  // Back on an ordinary index, the cursor switches to it and ranges work again.
  table->SetIndex("ById");
  EXPECT_FALSE(table->CurrentIndexIsFulltext());
  table->SetRange1(Variant(2));
  std::vector<int32_t> ids;
  for (bool more = table->First(); more; more = table->Next()) ids.push_back(table->FieldNC(0)->GetValue(false).AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{2}));
  delete table;
}

// A cursor that cannot be closed: clearing its request-close handler for the
// second time (destruction clears it once, then the close does) raises.
class TUnclosableCursor : public TzbServerTableCursor {
  ZB_CLASS(TUnclosableCursor, TzbServerTableCursor)

 public:
  using TzbServerTableCursor::TzbServerTableCursor;
  void sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler) override {
    // Only calls with a null handler are counted. The second one raises before the base is
    // reached; a later one passes through again, since the test is for exactly 2.
    if (!aHandler && ++Clears == 2) throw EzbSqlTableProxyException(static_cast<int64_t>(10200));
    TzbServerTableCursor::sbcSetOnRequestClose(aHandler);
  }
  int32_t Clears = 0;
};

TEST_F(SqlTableProxyTest, ACloseThatFailsDuringDestructionIsLoggedAndTheProxyGoes) {
  TWarningLog log;
  fEngine->SetEventLog(&log);
  fEngine->SetEventLogEnabled(true);
  TzbAbstractCursor* plain = nullptr;
  // The database opens only its own kind of cursor. It supplies the table for the derived one and
  // is freed after that cursor has been created on it.
  ASSERT_EQ(0u, fDb->CursorOpen(plain, "Items", "", omReadWrite, smShared, 10000, false));
  auto* cursor = zbCreateServerObject<TUnclosableCursor>(fDb, static_cast<TzbServerTableCursor*>(plain)->Table(),
                                                         10000u, omReadWrite, smShared, false);
  TzbAbstractServerObject::FreeObject(plain);
  auto* table = zbNew<TzbSqlTableProxy>(nullptr, fProxy, cursor, "Items", "", somWriteShared, false);
  TzbIntf<IzbLifetimeMonitorRef> monitor = table->GetLifetimeMontior();
  delete table;
  EXPECT_FALSE(monitor->IsAlive());
  // The log is a local object while the engine belongs to the fixture, so it is detached before a
  // failing assertion could leave the function.
  fEngine->SetEventLog(nullptr);
  ASSERT_EQ(log.Warnings.size(), 1u);
  EXPECT_EQ(log.Warnings[0].rfind("Exception when closing TzbSqlTableProxy: ", 0), 0u) << log.Warnings[0];
  // The close failed, so the cursor outlived its proxy and the test has to free it.
  TzbAbstractServerObject::FreeObject(cursor);
}

// --- Where proxies meet other sessions ----------------------------------------

// Two threads, each with its session, on one table.
class SqlTableProxyThreads : public SqlTableProxyTest {};

// The writer posts single rows while this thread reads and then posts a batch in a transaction.
// The key ranges 1 to 50, 1001 to 1100 and 2001 to 2600 do not overlap, so the final count is
// exact.
TEST_F(SqlTableProxyThreads, AProxyReadsAndBatchPostsWhileAnotherSessionChangesTheTable) {
  TzbSqlTableProxy* seed = Open("Items");
  Fill(seed, 1, 50);
  delete seed;
  TzbServerSession* otherSession = nullptr;
  ASSERT_EQ(OpenSession(otherSession, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, otherSession), 0u);
  // The second proxy is created and deleted on this thread, but between those points only the
  // writer uses it.
  auto* otherProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  std::thread writer([&] {
    TzbSqlTableProxy* table = otherProxy->TableByName(nullptr, "", "Items", "", somWriteShared, true);
    Fill(table, 1001, 1100);
    delete table;
  });
  TzbSqlTableProxy* table = Open("Items");
  // Reads see whole records, whichever of the other session's are there.
  for (bool more = table->First(); more; more = table->Next()) {
    const int32_t a = table->FieldNC(0)->GetValue(false).AsInteger();
    // A row caught half written would break the tenfold relation between A and B. How many rows
    // the loop sees depends on timing and is not checked.
    EXPECT_EQ(table->FieldNC(1)->GetValue(false).AsInteger(), a * 10);
  }
  fProxy->StartTransaction({table}, false, false, false, true);
  table->BeginBatchPostMode();
  // The 600 rows go out as a batch of 512 and a rest of 88.
  Fill(table, 2001, 2600);
  table->EndBatchPostMode(false);
  fProxy->Commit();
  // The writer must be done before the rows are counted and before its proxy is deleted.
  writer.join();
  EXPECT_EQ(table->GetRecordCount(), 50u + 100u + 600u);
  delete table;
  delete otherProxy;
}

}  // namespace

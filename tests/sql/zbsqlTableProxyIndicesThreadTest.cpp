// Copies, sorted copies, external indices and index builds of a base table
// that another session changes meanwhile, each on its own thread with its
// own session: every copy shows the rows of one committed state. And copies
// and statements that fail midway: their transaction is rolled back and no
// table keeps any of their work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sql/access/zbsqlRecordCopier.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

constexpr int32_t kBaseRows = 40;
constexpr int32_t kAddedFrom = 1000;  // A of the row commit g adds: 1000 + g

struct TThreadRow {
  int32_t A = 0;
  int32_t B = 0;
  bool operator<(const TThreadRow& aOther) const { return A != aOther.A ? A < aOther.A : B < aOther.B; }
  bool operator==(const TThreadRow& aOther) const = default;
};

// What one committed state holds: commit g sets B of every base row to g and
// adds the row (1000 + g, g). An empty text: the rows are such a state.
std::string Judge(const std::vector<TThreadRow>& aRows, int32_t& aGeneration) {
  aGeneration = -1;
  int32_t base = 0;
  std::set<int32_t> added;
  for (const TThreadRow& row : aRows) {
    if (row.A >= kAddedFrom) {
      if (row.B != row.A - kAddedFrom) return "added row " + std::to_string(row.A) + " has B " + std::to_string(row.B);
      added.insert(row.B);
      continue;
    }
    ++base;
    if (aGeneration < 0) aGeneration = row.B;
    if (row.B != aGeneration) return "B " + std::to_string(row.B) + " beside " + std::to_string(aGeneration);
  }
  if (base != kBaseRows) return std::to_string(base) + " base rows";
  if (static_cast<int32_t>(added.size()) != aGeneration ||
      (!added.empty() && (*added.begin() != 1 || *added.rbegin() != aGeneration)))
    return std::to_string(added.size()) + " added rows in generation " + std::to_string(aGeneration);
  return {};
}

std::vector<TThreadRow> Rows(TzbSqlTableProxy* aTable, int32_t aA = 0, int32_t aB = 1) {
  std::vector<TThreadRow> rows;
  for (bool more = aTable->First(); more; more = aTable->Next())
    rows.push_back(
        {aTable->FieldNC(aA)->GetValue(false).AsInteger(), aTable->FieldNC(aB)->GetValue(false).AsInteger()});
  return rows;
}

class SqlTableProxyIndicesThreadsTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("Items", {{"A", zbtInt32}, {"B", zbtInt32}}, {{"ByA", {"A"}, idNone}}));
    std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
    for (int32_t i = 1; i <= kBaseRows; ++i) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(i), false, false);
      table->FieldNC(1)->SetValue(Variant(0), false, false);
      table->Post();
    }
  }

  // Another session commits generation after generation until aDone says
  // stop; a failure ends it with its text in aFailure. aOpened is called
  // once its table is open (or it failed).
  void Write(const std::function<bool(int32_t aGeneration)>& aDone, const std::function<void()>& aOpened,
             std::atomic<int32_t>& aCommitted, std::string& aFailure) {
    TzbServerSession* session = nullptr;
    TzbServerDatabase* db = nullptr;
    if (OpenSession(session, "writer") != 0 || OpenPath(db, fTemp.Path(), omReadWrite, smShared, session) != 0) {
      aFailure = "no writer session";
      aOpened();
      return;
    }
    auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
    bool opened = false;
    try {
      std::unique_ptr<TzbSqlTableProxy> table(proxy->TableByName(nullptr, "", "Items", "", somWriteShared, true));
      table->SetIndex("ByA");
      opened = true;
      aOpened();
      for (int32_t g = aCommitted + 1; !aDone(g); ++g) {
        proxy->StartTransaction({}, false, false, false, true);
        try {
          for (bool more = table->First(); more; more = table->Next()) {
            if (table->FieldNC(0)->GetValue(false).AsInteger() >= kAddedFrom) break;
            table->FieldNC(1)->SetValue(Variant(g), false, false);
            if (const uint32_t code = table->Update()) throw EzbSqlTableProxyException(static_cast<int64_t>(code));
          }
          table->Insert();
          table->FieldNC(0)->SetValue(Variant(kAddedFrom + g), false, false);
          table->FieldNC(1)->SetValue(Variant(g), false, false);
          table->Post();
          proxy->Commit();
        } catch (...) {
          proxy->AbortTransaction();
          throw;
        }
        aCommitted = g;
      }
    } catch (const Exception& e) {
      aFailure = "writer: " + e.Message();
    }
    if (!opened) aOpened();
    delete proxy;
    TzbAbstractServerObject::FreeObject(session);
  }

  // Runs aRead on this thread while another session commits: at least
  // three generations and at least three reads overlap, and every read
  // judges the rows of one committed state.
  void WhileWriting(const std::function<std::vector<TThreadRow>()>& aRead) {
    std::atomic<int32_t> reads{0};
    std::atomic<int32_t> committed{fCommitted};
    std::atomic<bool> readerDone{false};
    std::atomic<bool> writerEnded{false};
    std::string writerFailure;
    std::mutex mutex;
    std::condition_variable openedSignal;
    bool opened = false;
    // The writer's table is open before the reads begin: opening a table
    // reads its shared dictionary, which an index change rewrites.
    std::thread writer([&] {
      Write([&](int32_t g) { return readerDone || (g > fCommitted + 3 && reads >= 3); },
            [&] {
              std::lock_guard<std::mutex> lock(mutex);
              opened = true;
              openedSignal.notify_all();
            },
            committed, writerFailure);
      writerEnded = true;
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(openedSignal.wait_for(lock, std::chrono::seconds(30), [&] { return opened; }));
    }
    std::vector<std::string> failures;
    int32_t last = -1;
    while (failures.empty() && !writerEnded && (committed < fCommitted + 3 || reads < 3)) {
      int32_t generation = -1;
      const std::string why = Judge(aRead(), generation);
      if (!why.empty()) failures.push_back(why);
      if (generation < last)
        failures.push_back("generation " + std::to_string(generation) + " after " + std::to_string(last));
      last = generation;
      ++reads;
    }
    readerDone = true;
    writer.join();
    EXPECT_EQ(writerFailure, "");
    EXPECT_EQ(failures, std::vector<std::string>{});
    // The table itself ends in the last committed state.
    std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
    int32_t generation = -1;
    EXPECT_EQ(Judge(Rows(table.get()), generation), "");
    EXPECT_EQ(generation, committed.load());
    fCommitted = committed;
  }

  int32_t fCommitted = 0;  // the generation the table holds
};

TEST_F(SqlTableProxyIndicesThreadsTest, CopiesHoldTheRowsOfOneCommittedState) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  WhileWriting([&] {
    std::unique_ptr<TzbSqlTableProxy> copy(table->CopyLimited(nullptr, INT64_MAX, 0, false, false));
    return Rows(copy.get());
  });
  // DISTINCT over the copy keeps every row: none repeats.
  WhileWriting([&] {
    std::unique_ptr<TzbSqlTableProxy> copy(table->CopyLimited(nullptr, INT64_MAX, 0, false, false));
    std::unique_ptr<TzbSqlTableProxy> unique(copy->CopyUnique(nullptr, true, false, false, false, false));
    return Rows(unique.get());
  });
}

TEST_F(SqlTableProxyIndicesThreadsTest, ASortedCopyHoldsOneCommittedStateInOrder) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  std::string disorder;
  WhileWriting([&] {
    std::unique_ptr<TzbSqlTableProxy> sorted(table->CopySortedOnAllFields(nullptr));
    std::vector<TThreadRow> rows = Rows(sorted.get());
    if (!std::is_sorted(rows.begin(), rows.end()) && disorder.empty()) disorder = "a sorted copy out of order";
    return rows;
  });
  EXPECT_EQ(disorder, "");
}

TEST_F(SqlTableProxyIndicesThreadsTest, AnExternalIndexHoldsOneCommittedState) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  std::string wrong;
  WhileWriting([&] {
    // A is unique: an index over B leads the external one.
    if (!table->AddExternalIndex("ByB", {"B", "A"}) && wrong.empty()) wrong = "no external index";
    std::vector<TThreadRow> rows;
    if (table->HasExternalIndices()) {
      TzbSqlTableProxy* index = table->ExternalIndices.front().second;
      for (bool more = index->First(); more; more = index->Next()) {
        const int32_t b = index->FieldNC(0)->GetValue(false).AsInteger();
        if (!rows.empty() && b < rows.back().B && wrong.empty()) wrong = "an external index out of order";
        rows.push_back({index->FieldNC(1)->GetValue(false).AsInteger(), b});
      }
    }
    table->RemoveExternalIndices();
    return rows;
  });
  EXPECT_EQ(wrong, "");
}

TEST_F(SqlTableProxyIndicesThreadsTest, AnIndexBuiltMeanwhileHoldsEveryRowOfTheTable) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("Items"));
  std::string wrong;
  WhileWriting([&] {
    const std::string name = "ByB";
    table->AddIndex(name, {"B", "A"}, idAll, false, false);
    std::vector<TThreadRow> byIndex;
    std::vector<TThreadRow> natural;
    if (table->IndexExists(name)) {
      // One snapshot reads both orders: the new index holds exactly the
      // table's rows.
      fProxy->StartTransaction(true, false, false);
      table->SetIndex(name);
      for (bool more = table->First(); more; more = table->Next())
        byIndex.push_back(
            {table->FieldNC(0)->GetValue(false).AsInteger(), table->FieldNC(1)->GetValue(false).AsInteger()});
      table->SetIndex("ByA");
      natural = Rows(table.get());
      fProxy->AbortTransaction();
      table->DeleteIndex(name);
      table->SetIndex("ByA");
    } else {
      natural = Rows(table.get());
      byIndex = natural;
    }
    std::sort(byIndex.begin(), byIndex.end());
    std::sort(natural.begin(), natural.end());
    if (byIndex != natural && wrong.empty())
      wrong = std::to_string(byIndex.size()) + " rows through the index, " + std::to_string(natural.size()) +
              " in the table";
    return natural;
  });
  EXPECT_EQ(wrong, "");
}

// --- Failing midway -------------------------------------------------------------

// A table cursor that refuses its n-th post or its n-th BLOB read (counted
// from 1; 0 for never).
class TNthFailingCursor : public TFailingBlobCursor {
  ZB_CLASS(TNthFailingCursor, TFailingBlobCursor)

 public:
  using TFailingBlobCursor::TFailingBlobCursor;
  int32_t FailPost = 0;
  int32_t FailRead = 0;
  int32_t Posts = 0;
  int32_t Reads = 0;

  uint32_t sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions, uint8_t* aData) override {
    if (++Posts == FailPost) return FailCode;
    return TFailingBlobCursor::sbcRecordInsert(aLockType, aInsertOptions, aData);
  }
  uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                    bool aReadOrg) override {
    if (++Reads == FailRead) return FailCode;
    return TFailingBlobCursor::BlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg);
  }
};

class SqlTableProxyCopyFailureTest : public TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"Source", "Target"})
      ASSERT_EQ(0u, BuildTable(name, {{"A", zbtInt32}, {"Doc", zbtBlob}}, {{"ByA", {"A"}, idNone}}));
    Fill("Source", 1, 6);
    Fill("Target", 100, 101);
  }
  void Fill(const std::string& aTable, int32_t aFrom, int32_t aTo) {
    std::unique_ptr<TzbSqlTableProxy> table(Open(aTable));
    fProxy->StartTransaction({}, false, false, false, true);
    for (int32_t i = aFrom; i <= aTo; ++i) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(i), false, false);
      table->FieldNC(1)->SetValue(Variant(Doc(i)), false, false);
      table->Post();
    }
    fProxy->Commit();
  }
  static std::vector<uint8_t> Doc(int32_t aRow) {
    return std::vector<uint8_t>(static_cast<size_t>(100 + aRow), static_cast<uint8_t>(aRow));
  }
  TzbSqlTableProxy* OpenNth(const std::string& aName, TNthFailingCursor*& aCursor) {
    TzbAbstractCursor* plain = nullptr;
    EXPECT_EQ(0u, fDb->CursorOpen(plain, aName, "", omReadWrite, smShared, 10000, false));
    auto* table = static_cast<TzbServerTableCursor*>(plain)->Table();
    aCursor = zbCreateServerObject<TNthFailingCursor>(fDb, table, 10000u, omReadWrite, smShared, false);
    TzbAbstractServerObject::FreeObject(plain);
    return zbNew<TzbSqlTableProxy>(nullptr, fProxy, aCursor, aName, "", somWriteShared, false);
  }
  // Each row's A with the check that its BLOB holds that row's content.
  std::vector<int32_t> Contents(const std::string& aTable) {
    std::unique_ptr<TzbSqlTableProxy> table(Open(aTable));
    table->SetIndex("ByA");
    std::vector<int32_t> rows;
    for (bool more = table->First(); more; more = table->Next()) {
      const int32_t a = table->FieldNC(0)->GetValue(false).AsInteger();
      const Variant doc = table->FieldNC(1)->GetBLOBValue();
      rows.push_back(doc.AsBytes() == Doc(a) ? a : -a);
    }
    return rows;
  }
  bool InTransaction() {
    int32_t level = 0;
    return fDb->TransactionGetLevel(level) == 0;
  }
};

TEST_F(SqlTableProxyCopyFailureTest, ACopyFailingMidwayLeavesNoTransactionAndNoCopy) {
  TNthFailingCursor* cursor = nullptr;
  std::unique_ptr<TzbSqlTableProxy> source(OpenNth("Source", cursor));
  source->SetIndex("ByA");
  cursor->FailRead = 4;
  const TFailure failure = FailureOf([&] { source->CopyLimited(nullptr, 10, 0, true, false); });
  EXPECT_EQ(failure.Code, cursor->FailCode) << failure.Text;
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Contents("Source"), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  // The proxy goes on: the next copy is whole.
  cursor->FailRead = 0;
  std::unique_ptr<TzbSqlTableProxy> copy(source->CopyLimited(nullptr, 10, 0, true, false));
  EXPECT_EQ(copy->GetRecordCount(), 6u);
}

// An INSERT ... SELECT: the rows move through a record copier in a
// transaction of the statement, and the target refuses its fourth post.
TEST_F(SqlTableProxyCopyFailureTest, AStatementFailingMidwayLeavesBothTablesAsTheyWere) {
  std::unique_ptr<TzbSqlTableProxy> source(Open("Source"));
  source->SetIndex("ByA");
  TNthFailingCursor* cursor = nullptr;
  std::unique_ptr<TzbSqlTableProxy> target(OpenNth("Target", cursor));
  cursor->FailPost = 4;
  for (const bool copyBlobs : {false, true}) {
    SCOPED_TRACE(copyBlobs ? "BLOBs by value" : "BLOBs as the copier chooses");
    cursor->Posts = 0;
    TzbSqlRecordCopier copier(copyBlobs, false);
    for (int32_t i = 0; i < source->FieldCount(); ++i) copier.Add(source->FieldNC(i), target->FieldNC(i));
    const TFailure failure = FailureOf([&] {
      fProxy->StartTransaction({target.get()}, false, false, false, true);
      try {
        for (bool more = source->First(); more; more = source->Next()) {
          target->Insert();
          copier.Execute();
          target->FieldNC(0)->SetValue(Variant(source->FieldNC(0)->GetValue(false).AsInteger() + 10), false, false);
          target->Post();
        }
        fProxy->Commit();
      } catch (...) {
        fProxy->AbortTransaction();
        throw;
      }
    });
    EXPECT_EQ(failure.Code, cursor->FailCode) << failure.Text;
    EXPECT_EQ(cursor->Posts, 4);
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(Contents("Target"), (std::vector<int32_t>{100, 101}));
    EXPECT_EQ(Contents("Source"), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  }
}

}  // namespace

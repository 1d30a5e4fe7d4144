#include "engine/zbsrServerTableCursor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdFilterEngineBase.h"
#include "engine/zbsrTimeoutHandling.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

constexpr int32_t kBaseRows = 40;
constexpr int32_t kAddedFrom = 1000;  // A of the records each commit adds

// What one consistent read of the table shows: commit g sets B of every base
// record to g and adds the record A = 1000 + g.
struct TState {
  int32_t Generation = -1;
  bool Consistent = true;
  std::string Why;
};

TState Judge(const std::vector<TRow>& aRows) {
  TState state;
  int32_t added = 0;
  int32_t base = 0;
  for (const TRow& row : aRows) {
    if (!row.A || !row.B) return {-1, false, "a null field"};
    if (*row.A >= kAddedFrom) {
      ++added;
      continue;
    }
    ++base;
    if (state.Generation < 0) state.Generation = *row.B;
    if (*row.B != state.Generation)
      return {-1, false, "B " + std::to_string(*row.B) + " beside " + std::to_string(state.Generation)};
  }
  if (base != kBaseRows) return {-1, false, std::to_string(base) + " base records"};
  if (added != state.Generation)
    return {-1, false, std::to_string(added) + " added records in generation " + std::to_string(state.Generation)};
  return state;
}

bool RejectAll(void* aCookie, PzbByteArray) {
  static_cast<std::atomic<int>*>(aCookie)->fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return false;
}

class TableCursorThreadTest : public TTableCursorTest {
 protected:
  void RunEightThreads(bool aSnapshot);

  // A session of its own for each reader, with a database and a cursor on
  // T through index ByA.
  struct TReader {
    TzbServerSession* Session = nullptr;
    TzbServerDatabase* Db = nullptr;
    TzbServerTableCursor* Cursor = nullptr;
  };
  void OpenReader(TReader& aReader, const std::string& aUser) {
    ASSERT_EQ(OpenSession(aReader.Session, aUser), 0u);
    ASSERT_EQ(OpenPath(aReader.Db, fTemp.Path(), omReadWrite, smShared, aReader.Session), 0u);
    ASSERT_EQ(OpenCursor(aReader.Cursor, "T", omReadOnly, smShared, aReader.Db), 0u) << LastConvertedText();
    ASSERT_EQ(aReader.Cursor->sbcSwitchToIndex("ByA", 0, false), 0u) << LastConvertedText();
  }
  void CloseReader(TReader& aReader) { TzbAbstractServerObject::FreeObject(aReader.Session); }

  // Every record through one iteration (one content lock). The iteration is
  // not a public operation, so nothing sets the thread's deadline for it: the
  // one an earlier call left would otherwise end a walk made long after it.
  static std::vector<TRow> IterateAll(TzbServerTableCursor* aCursor) {
    zbSetDeadline(0, true);
    struct TCollect {
      TzbServerBaseTable* Table;
      std::vector<TRow> Rows;
    } collect{aCursor->Table(), {}};
    uint8_t* data = nullptr;
    aCursor->sbcIterate(
        &data, nullptr,
        [](void* aCookie, uint8_t* aRecord) -> TzbIteratorResult {
          auto* c = static_cast<TCollect*>(aCookie);
          c->Rows.push_back(RowOf(c->Table, aRecord));
          return irContinue;
        },
        false, &collect);
    return collect.Rows;
  }
  // Every record in one batch (one content lock), through the session's
  // envelope; aStatus is the status the batch ended with.
  static std::vector<TRow> BatchAll(TzbServerTableCursor* aCursor, uint32_t& aStatus) {
    std::vector<TRow> rows;
    TzbMemoryStream stream;
    aCursor->SetToBegin();
    aStatus = aCursor->RecordGetBatch(INT32_MAX, {}, &stream, 0, true);
    if (aStatus != 0) return rows;
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    uint32_t count = 0;
    std::memcpy(&aStatus, p, 4);
    std::memcpy(&count, p + 4, 4);
    size_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t size = 0;
      std::memcpy(&size, p + at, 4);
      rows.push_back(RowOf(aCursor->Table(), p + at + 4));
      at += 4 + size;
    }
    return rows;
  }
  // Every record, one step per call through the session's envelope;
  // aResult is the code that ended the walk.
  static std::vector<TRow> StepAll(TzbServerTableCursor* aCursor, uint32_t& aResult,
                                   const std::function<void()>& aBetween = {}) {
    std::vector<TRow> rows;
    std::vector<uint8_t> buffer = Buffer(aCursor->Table());
    aCursor->SetToBegin();
    while ((aResult = aCursor->RecordGetNext(zbltNoLock, buffer.data())) == 0) {
      rows.push_back(RowOf(aCursor->Table(), buffer.data()));
      if (aBetween) aBetween();
    }
    return rows;
  }
};

// Eight threads: a writer committing generations, two readers that see the
// table in one read each (an iteration, a batch), three that step record by
// record, a snapshot reader (or, without aSnapshot, a fourth stepping
// reader) and a filtered reader that runs out of time.
void TableCursorThreadTest::RunEightThreads(bool aSnapshot) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}, idNone}}), 0u) << LastConvertedText();
  TzbServerTableCursor* owner = nullptr;
  ASSERT_EQ(OpenCursor(owner, "T"), 0u);
  TzbServerBaseTable* table = owner->Table();
  std::vector<TRow> rows;
  for (int32_t i = 0; i < kBaseRows; ++i) rows.push_back({"base", i, 0});
  const std::vector<int64_t> refs = Fill(table, rows);

  constexpr int kReaders = 7;
  std::vector<TReader> readers(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    OpenReader(readers[static_cast<size_t>(i)], "reader" + std::to_string(i));
    if (HasFatalFailure()) return;
  }

  std::atomic<bool> stop{false};
  std::atomic<int32_t> committed{0};
  std::vector<std::string> failures(kReaders + 1);
  std::vector<int> reads(kReaders + 1, 0);
  TzbServerEngine* engine = fEngine.get();

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int32_t g = 1; g <= 60 && failures[0].empty(); ++g) {
      const uint32_t result = Change(engine, table, [&](TzbBaseTransaction* aTrans) -> uint32_t {
        for (int32_t i = 0; i < kBaseRows; ++i)
          if (const uint32_t r = UpdateRow(aTrans, table, refs[static_cast<size_t>(i)], {"base", i, g})) return r;
        std::vector<int64_t> added;
        return InsertRows(aTrans, table, {{"added", kAddedFrom + g, g}}, added);
      });
      if (result != 0) failures[0] = "commit " + std::to_string(g) + " gave " + std::to_string(result);
      committed = g;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
  });
  // One iteration or batch is one read: one generation, whole.
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      TzbServerTableCursor* cursor = readers[static_cast<size_t>(i)].Cursor;
      int32_t last = -1;
      while (!stop && failures[static_cast<size_t>(i + 1)].empty()) {
        uint32_t status = 8706;
        const TState state = Judge(i == 0 ? IterateAll(cursor) : BatchAll(cursor, status));
        if (status != 8706) failures[static_cast<size_t>(i + 1)] = "a batch ended with " + std::to_string(status);
        ++reads[static_cast<size_t>(i + 1)];
        if (!state.Consistent) failures[static_cast<size_t>(i + 1)] = "iteration: " + state.Why;
        if (state.Generation < last) failures[static_cast<size_t>(i + 1)] = "an older generation came back";
        last = state.Generation;
      }
    });
  }
  // Step by step: each record is whole, and no commit once seen is undone.
  for (int i = 2; i < (aSnapshot ? 5 : 6); ++i) {
    threads.emplace_back([&, i] {
      TzbServerTableCursor* cursor = readers[static_cast<size_t>(i)].Cursor;
      std::string& failure = failures[static_cast<size_t>(i + 1)];
      while (!stop && failure.empty()) {
        uint32_t result = 0;
        int32_t seen = -1;
        for (const TRow& row : StepAll(cursor, result)) {
          if (!row.A || !row.B || (*row.A >= kAddedFrom && *row.B != *row.A - kAddedFrom)) failure = "a torn record";
          if (*row.A < kAddedFrom) {
            if (*row.B < seen) failure = "B went back from " + std::to_string(seen) + " to " + std::to_string(*row.B);
            seen = *row.B;
          }
        }
        if (result != 8706) failure = "a walk ended with " + std::to_string(result);
        ++reads[static_cast<size_t>(i + 1)];
      }
    });
  }
  // A snapshot transaction sees one frozen state, however slowly it reads.
  if (aSnapshot) threads.emplace_back([&] {
    TReader& reader = readers[5];
    std::string& failure = failures[6];
    while (!stop && failure.empty()) {
      if (const uint32_t r = reader.Db->TransactionStart(false, true)) {
        failure = "snapshot start gave " + std::to_string(r);
        break;
      }
      uint32_t result = 0;
      const std::vector<TRow> first =
          StepAll(reader.Cursor, result, [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
      const TState state = Judge(first);
      if (!state.Consistent) failure = "snapshot: " + state.Why;
      if (StepAll(reader.Cursor, result) != first || Judge(IterateAll(reader.Cursor)).Generation != state.Generation)
        failure = "the snapshot changed";
      reader.Db->TransactionRollback();
      ++reads[6];
    }
  });
  // Filtered steps end at the filter's or the thread's time limit.
  threads.emplace_back([&] {
    TReader& reader = readers[6];
    std::atomic<int> calls{0};
    const TzbCallbackFilterDescriptor descriptor(&calls, &RejectAll);
    auto engine = std::make_unique<TzbCallbackFilterEngine>(&descriptor, nullptr);
    engine->SetActive(true);
    TzbFilterID id = 0;
    if (reader.Cursor->sbcFilterAddCustom(std::move(engine), id) != 0) {
      failures[7] = "no filter";
      return;
    }
    std::vector<uint8_t> buffer = Buffer(table);
    while (!stop && failures[7].empty()) {
      reader.Cursor->sbcSetToBegin();
      zbSetDeadline(15, true);
      const uint32_t result = reader.Cursor->sbcRecordGetNext(zbltNoLock, buffer.data());
      zbSetDeadline(0, true);
      if (result != 15444 && result != 15461) failures[7] = "a filtered step gave " + std::to_string(result);
      ++reads[7];
    }
  });
  for (std::thread& t : threads) t.join();

  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GT(reads[i], 0) << "thread " << i;
  EXPECT_EQ(committed.load(), 60);
  uint32_t result = 0;
  const TState final = Judge(StepAll(readers[2].Cursor, result));
  EXPECT_TRUE(final.Consistent) << final.Why;
  EXPECT_EQ(final.Generation, 60);
  for (TReader& reader : readers) CloseReader(reader);
  FreeCursor(owner);
}

TEST_F(TableCursorThreadTest, ReadersOutsideTransactionsSeeAllOrNoneOfEveryCommit) { RunEightThreads(false); }

// Each commit moves every key of a duplicates index (B) and so changes the
// same leaves many times in one transaction, which the tree then does in the
// transaction's own copies; readers through that index see each commit
// whole or not at all.
TEST_F(TableCursorThreadTest, ReadersOfAnIndexWhoseKeysACommitMovesSeeItWhole) {
  constexpr int32_t kRows = 600;  // several leaves of the index on B
  constexpr int32_t kGenerations = 20;
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}, idNone}, {"ByB", {"B"}, idAll}}), 0u) << LastConvertedText();
  TzbServerTableCursor* owner = nullptr;
  ASSERT_EQ(OpenCursor(owner, "T"), 0u);
  TzbServerBaseTable* table = owner->Table();
  std::vector<TRow> rows;
  for (int32_t i = 0; i < kRows; ++i) rows.push_back({"base", i, 0});
  const std::vector<int64_t> refs = Fill(table, rows);

  // Generation g: every base record has B = g, and the records A = 1000 + h
  // (B = h) for h = 1..g were added.
  auto judge = [&](const std::vector<TRow>& aRows, int32_t& aGeneration) -> std::string {
    int32_t base = 0, added = 0;
    aGeneration = -1;
    for (const TRow& row : aRows) {
      if (!row.A || !row.B) return "a null field";
      if (*row.A >= kAddedFrom) {
        if (*row.B != *row.A - kAddedFrom) return "a torn added record";
        ++added;
        continue;
      }
      ++base;
      if (aGeneration < 0) aGeneration = *row.B;
      if (*row.B != aGeneration) return "B " + std::to_string(*row.B) + " beside " + std::to_string(aGeneration);
    }
    if (base != kRows) return std::to_string(base) + " base records";
    if (added != aGeneration) return std::to_string(added) + " added records in generation " + std::to_string(aGeneration);
    return {};
  };

  constexpr int kReaders = 3;
  std::vector<TReader> readers(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    OpenReader(readers[static_cast<size_t>(i)], "reader" + std::to_string(i));
    if (HasFatalFailure()) return;
    ASSERT_EQ(readers[static_cast<size_t>(i)].Cursor->sbcSwitchToIndex("ByB", 0, false), 0u) << LastConvertedText();
  }
  std::atomic<bool> stop{false};
  std::vector<std::string> failures(kReaders + 1);
  std::vector<int> reads(kReaders + 1, 0);
  TzbServerEngine* engine = fEngine.get();
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int32_t g = 1; g <= kGenerations && failures[0].empty(); ++g) {
      const uint32_t result = Change(engine, table, [&](TzbBaseTransaction* aTrans) -> uint32_t {
        for (int32_t i = 0; i < kRows; ++i)
          if (const uint32_t r = UpdateRow(aTrans, table, refs[static_cast<size_t>(i)], {"base", i, g})) return r;
        std::vector<int64_t> added;
        return InsertRows(aTrans, table, {{"added", kAddedFrom + g, g}}, added);
      });
      if (result != 0) failures[0] = "commit " + std::to_string(g) + " gave " + std::to_string(result);
    }
    stop = true;
  });
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      TzbServerTableCursor* cursor = readers[static_cast<size_t>(i)].Cursor;
      std::string& failure = failures[static_cast<size_t>(i + 1)];
      int32_t last = -1;
      while (!stop && failure.empty()) {
        uint32_t status = 8706;
        int32_t generation = -1;
        const std::string why = judge(i == 0 ? IterateAll(cursor) : BatchAll(cursor, status), generation);
        if (status != 8706) failure = "a batch ended with " + std::to_string(status);
        if (!why.empty()) failure = why;
        if (generation < last) failure = "an older generation came back";
        last = generation;
        ++reads[static_cast<size_t>(i + 1)];
      }
    });
  }
  for (std::thread& t : threads) t.join();

  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GT(reads[i], 0) << "thread " << i;
  int32_t generation = -1;
  EXPECT_EQ(judge(IterateAll(readers[0].Cursor), generation), "");
  EXPECT_EQ(generation, kGenerations);
  for (TReader& reader : readers) CloseReader(reader);
  FreeCursor(owner);
}

// The same with a snapshot reader among them.
using TableCursorSnapshotThreadsTest = TableCursorThreadTest;
TEST_F(TableCursorSnapshotThreadsTest, ReadersAndASnapshotReaderSeeAllOrNoneOfEveryCommit) {
  RunEightThreads(true);
}

}  // namespace

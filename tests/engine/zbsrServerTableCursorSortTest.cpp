/*
 * Exercises stcSortRecords, which rewrites the records of a cursor's table in the order of an
 * index descriptor handed to it. The helpers build tables without indices and a separate sort
 * index; Fill puts rows in, the sort runs, and the stored rows are compared with an ordering
 * computed in the test. Refusals come from a monitor whose handler throws at a chosen transaction
 * commit, so those tests call Monitor first and only then open a second database, whose context
 * the handler can see. After a refused sort the rows must be found unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsdSimpleMonitor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "storage/zbseSortEngineMerge.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbCursorTest;

// Expected back as the result of stcSortRecords, which shows that the handler's exception, and no
// other failure, ended the sort.
constexpr uint32_t kVeto = 12345;

class TableCursorSort : public TTableCursorTest {
 protected:
  // The sort index over aFields of a dictionary like the test tables'
  // (S of aTextLength characters, A, B); a field named with a leading "-"
  // sorts descending.
  TzbIndexDescriptor* SortIndex(const std::vector<std::string>& aFields, int32_t aTextLength = 8) {
    // Replaces the dictionary of the previous call, so an index returned earlier is gone once
    // SortIndex runs again.
    fIndexDict = std::make_unique<TzbDataDictionary>();
    TzbFieldsDescriptor* fields = fIndexDict->FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, aTextLength, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    TzbIndexDescriptor* index = fIndexDict->EnsureIndicesDescriptor()->AddIndex("Sort", 0, idAll, "");
    auto* key = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    for (const std::string& f : aFields) {
      // The first character decides: "-S" adds field S descending, "A" adds field A ascending.
      const bool descending = f[0] == '-';
      key->Add(descending ? f.substr(1) : f)->SetAscend(!descending);
    }
    return index;
  }
  // The test tables' fields without any index, not even the default
  // dictionary's sequential one.
  static void IndexlessDictionary(TzbDataDictionary& aDict, int32_t aTextLength) {
    aDict.FieldsDescriptor()->AddField("S", "", zbtNullString, aTextLength, 0, false);
    aDict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    aDict.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
    aDict.RemoveIndicesDescriptor();
  }
  TzbServerTableCursor* ResultSet(int32_t aTextLength = 8) {
    TzbDataDictionary dict;
    IndexlessDictionary(dict, aTextLength);
    return static_cast<TzbServerTableCursor*>(fDb->sadCreateResultSet(&dict, 10000));
  }
  uint32_t BuildIndexlessTable(const std::string& aName, int32_t aTextLength = 8) {
    TzbDataDictionary dict;
    IndexlessDictionary(dict, aTextLength);
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }
  static std::vector<TRow> Sorted(std::vector<TRow> aRows) {
    // For fRows this gives B in the order 5, 6, 2, 4, 7, 3, 1: the null A first, then A = 1 with
    // "e" before "a", A = 2 with the null S before "a", and A = 3 with "c" before "b".
    std::stable_sort(aRows.begin(), aRows.end(), [](const TRow& aL, const TRow& aR) {
      // Nulls come first whatever the direction.
      if (aL.A != aR.A) return aL.A < aR.A;
      // Two null S compare as equal here, which keeps the ordering strict and avoids reading an
      // empty optional below.
      if (!aL.S || !aR.S) return !aL.S && aR.S;
      return *aL.S > *aR.S;
    });
    return aRows;
  }
  // The first record the cursor reads.
  TRow First(TzbServerTableCursor* aCursor) {
    // Does not position the cursor first, so the row returned also tells where the preceding sort
    // left it.
    std::vector<uint8_t> r = Buffer(aCursor->Table());
    EXPECT_EQ(aCursor->RecordGetNext(zbltNoLock, r.data()), 0u);
    return RowOf(aCursor->Table(), r.data());
  }
  // A monitor whose handler sees every transaction report of the contexts
  // created from now on; a handler that raises vetoes.
  void Monitor(TzbExtenderAction aHandler) {
    fMonitor = std::make_unique<TzbSimpleMonitor>();
    fMonitor->SetAttachTo(natTransContext);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetActive(true);
    fMonitor->OnAction = std::move(aHandler);
  }
  void TearDown() override {
    // Handlers capture locals of the test body by reference, and those are gone when TearDown
    // runs, so the monitor is switched off before the base class takes anything down.
    if (fMonitor) fMonitor->SetActive(false);
    TTableCursorTest::TearDown();
  }

  // A has duplicates, so S has to break ties, and both key fields have a null. B is no part of the
  // sort keys and differs in each row, so it identifies a row after sorting.
  const std::vector<TRow> fRows = {{"b", 3, 1}, {"a", 1, 2}, {"c", 3, 3}, {std::nullopt, 2, 4},
                                   {"d", std::nullopt, 5}, {"e", 1, 6}, {"a", 2, 7}};
  std::unique_ptr<TzbDataDictionary> fIndexDict;
  std::unique_ptr<TzbSimpleMonitor> fMonitor;
};

TEST_F(TableCursorSort, RewritesTheRecordsInKeyOrderAndStartsAtTheBeginning) {
  for (const bool resultSet : {false, true}) {
    SCOPED_TRACE(resultSet ? "result set" : "persistent table");
    TzbServerTableCursor* cursor = nullptr;
    if (resultSet) {
      cursor = ResultSet();
    } else {
      ASSERT_EQ(BuildIndexlessTable("T"), 0u);
      ASSERT_EQ(OpenCursor(cursor, "T"), 0u);
    }
    ASSERT_NE(cursor, nullptr);
    Fill(cursor->Table(), fRows);
    // Moves away from the beginning, so that reading the first record below can only succeed if
    // the sort itself repositions the cursor.
    ASSERT_EQ(cursor->sbcSetToEnd(), 0u);

    ASSERT_EQ(cursor->stcSortRecords(SortIndex({"A", "-S"})), 0u) << LastConvertedText();
    const std::vector<TRow> expected = Sorted(fRows);
    EXPECT_EQ(StoredRows(cursor->Table()), expected);
    EXPECT_EQ(First(cursor), expected.front());
    // The sort's levels are gone with it.
    int32_t level = 0;
    EXPECT_EQ(fDb->TransactionGetLevel(level), zbErr::NoTransactionInProgress);
    FreeCursor(cursor);
  }
}

// More records than the sort buffer holds: six runs in temporary tables of
// the cursor's database, one intermediate merge pass, and every run table
// gone afterwards; also when the rewrite's level is refused, which leaves
// the records as they were.
TEST_F(TableCursorSort, ATableBeyondTheSortBufferIsSortedThroughRuns) {
  constexpr int32_t kText = 4000;
  bool veto = true;
  int commits = 0;
  Monitor([&](TzbBaseEngineExtender*, TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
    // The second commit of the sort's own levels; run inserts commit none.
    if (aAction == eaTransactionCommit && aBefore && veto && ++commits == 2) throw EzbServerException(kVeto, "vetoed");
  });
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  TzbDataDictionary dict;
  IndexlessDictionary(dict, kText);
  auto* cursor = static_cast<TzbServerTableCursor*>(db->sadCreateResultSet(&dict, 10000));
  ASSERT_NE(cursor, nullptr);
  // Rounds the record length up to a multiple of 16, for example 4010 to 4016. It has to agree
  // with the slot size the sort engine uses, or the number of runs below would be a different one.
  const uint32_t slotLength = (static_cast<uint32_t>(cursor->Table()->FieldsDescriptor()->RecordLength()) + 15) & ~15u;
  // Five full buffers and one record more, which leaves a single record for the sixth run.
  const int32_t count = static_cast<int32_t>(5 * (TzbMergeSortEngine::kBufferSize / slotLength) + 1);
  // The fixed seed gives the same rows in each execution.
  std::mt19937 random(7);
  std::vector<TRow> rows;
  // B holds the row's position in rows, so a stored record can be traced back to its source. With
  // A below 500, equal keys may occur.
  for (int32_t k = 0; k < count; ++k)
    rows.push_back({std::string(1, static_cast<char>('a' + k % 26)), static_cast<int32_t>(random() % 500), k});
  Fill(cursor->Table(), rows);
  // Taken before the sort, so that an equal count afterwards shows the cursors on the run tables
  // are closed.
  const int cursors = db->CursorCount();

  EXPECT_EQ(cursor->stcSortRecords(SortIndex({"A"}, kText)), kVeto);
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(db->CursorCount(), cursors);
  EXPECT_EQ(StoredRows(cursor->Table()), rows);

  veto = false;
  ASSERT_EQ(cursor->stcSortRecords(SortIndex({"A"}, kText)), 0u) << LastConvertedText();
  EXPECT_EQ(db->CursorCount(), cursors);
  const std::vector<TRow> stored = StoredRows(cursor->Table());
  ASSERT_EQ(stored.size(), rows.size());
  // Ascending A alone would not reveal a lost or doubled record. Equal sizes, each stored row
  // equal to the source row its B names, and no B seen twice together prove a permutation. The
  // order among equal A is left open.
  std::vector<bool> seen(rows.size());
  for (size_t k = 0; k < stored.size(); ++k) {
    if (k > 0) {
      ASSERT_LE(*stored[k - 1].A, *stored[k].A) << k;
    }
    ASSERT_EQ(stored[k], rows[static_cast<size_t>(*stored[k].B)]);
    ASSERT_FALSE(seen[static_cast<size_t>(*stored[k].B)]);
    seen[static_cast<size_t>(*stored[k].B)] = true;
  }
  FreeCursor(cursor);
}

TEST_F(TableCursorSort, InTheCallersTransactionTheSortGoesWithIt) {
  ASSERT_EQ(BuildIndexlessTable("T"), 0u);
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u);
  Fill(cursor->Table(), fRows);
  // The rollback comes first: it restores the unsorted rows, so the commit pass starts from the
  // same state.
  for (const bool commit : {false, true}) {
    ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
    ASSERT_EQ(cursor->stcSortRecords(SortIndex({"A", "-S"})), 0u) << LastConvertedText();
    // Starts at -1 so that the 0 expected below must have been written by the call. Level 0 is the
    // caller's own transaction, still open after the sort has closed its levels.
    int32_t level = -1;
    EXPECT_EQ(fDb->TransactionGetLevel(level), 0u);
    EXPECT_EQ(level, 0);
    if (commit) {
      ASSERT_EQ(fDb->TransactionCommit(), 0u);
      EXPECT_EQ(StoredRows(cursor->Table()), Sorted(fRows));
    } else {
      ASSERT_EQ(fDb->TransactionRollback(), 0u);
      EXPECT_EQ(StoredRows(cursor->Table()), fRows);
    }
  }
  FreeCursor(cursor);
}

// Either level's commit refused: the records stay as they were and no
// level is left open.
TEST_F(TableCursorSort, AFailedLevelLeavesTheRecordsAsTheyWere) {
  int commits = 0;
  int vetoAt = 0;
  Monitor([&](TzbBaseEngineExtender*, TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
    if (aAction == eaTransactionCommit && aBefore && ++commits == vetoAt) throw EzbServerException(kVeto, "vetoed");
  });
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  ASSERT_EQ(BuildIndexlessTable("T"), 0u);
  TzbServerTableCursor* cursor = nullptr;
  // Opened through db and not fDb, because db came after the monitor and its transactions are
  // therefore reported.
  ASSERT_EQ(OpenCursor(cursor, "T", omReadWrite, smShared, db), 0u);
  Fill(cursor->Table(), fRows);
  for (const int veto : {1, 2}) {
    SCOPED_TRACE(veto);
    commits = 0;
    vetoAt = veto;
    EXPECT_EQ(cursor->stcSortRecords(SortIndex({"A"})), kVeto);
    // The sort stops at the refused commit: with veto 1 the handler sees one commit, with veto 2
    // it sees two.
    EXPECT_EQ(commits, veto);
    EXPECT_EQ(StoredRows(cursor->Table()), fRows);
    int32_t level = 0;
    EXPECT_EQ(db->TransactionGetLevel(level), zbErr::NoTransactionInProgress);
  }
  // The counter is incremented before it is compared, so it is at least 1 and 0 refuses nothing.
  vetoAt = 0;
  EXPECT_EQ(cursor->stcSortRecords(SortIndex({"A", "-S"})), 0u);
  EXPECT_EQ(StoredRows(cursor->Table()), Sorted(fRows));
  FreeCursor(cursor);
}

TEST_F(TableCursorSort, AnEmptyTableStaysEmpty) {
  TzbServerTableCursor* cursor = ResultSet();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->stcSortRecords(SortIndex({"A"})), 0u) << LastConvertedText();
  EXPECT_TRUE(StoredRows(cursor->Table()).empty());
  std::vector<uint8_t> r = Buffer(cursor->Table());
  // The buffer is only there to satisfy the call; 8706 instead of 0 shows that no record was read.
  EXPECT_EQ(cursor->RecordGetNext(zbltNoLock, r.data()), 8706u);
  FreeCursor(cursor);
}

TEST_F(TableCursorSort, ACursorOnAnIndexIsRefused) {
  // The last argument is the default index, so the cursor opens on index 0 and the refusal covers
  // even that one, not just ByB.
  ASSERT_EQ(BuildTable("T", {{"ByB", {"B"}}}, 0), 0u);
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u);
  Fill(cursor->Table(), fRows);
  EXPECT_NE(cursor->stcSortRecords(SortIndex({"A"})), 0u);
  EXPECT_EQ(StoredRows(cursor->Table()), fRows);
  FreeCursor(cursor);
}

}  // namespace

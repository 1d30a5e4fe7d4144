/*
 * Checks how a table cursor reads: stepping, key searches, filters, record locks, bookmarks,
 * record numbers and iteration. The fixture builds one table with three indexes and most tests
 * fill it with the same four rows, whose A values tell which record was reached in which order.
 * Small helpers switch the index, set a range, walk to an end or take a bookmark, and the tests
 * compare the A values, the position and the result code. Switching the index comes before setting
 * a range or taking a bookmark, since both are made of keys of the current index. Filters are real
 * callback engines that ask a function of the test.
 */
#include "engine/zbsrServerTableCursor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "engine/zbsrTableLockContainer.h"
#include "foundation/zbllUtils.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

// A filter engine that asks a function; counts the buffers it is shown.
struct TFilterProbe {
  // Looked up anew at every call, so a test may replace it while the engine is already installed
  // in a cursor.
  std::function<bool(const TRow&)> Accept;
  TzbServerBaseTable* Table = nullptr;
  bool OnKeys = false;  // the buffers are keys of index 1 (S)
  int Calls = 0;
};

bool ProbeCallback(void* aCookie, PzbByteArray aBuffer) {
  auto* probe = static_cast<TFilterProbe*>(aCookie);
  // Counted before the row is judged, so rejected buffers count too.
  ++probe->Calls;
  TRow row;
  if (probe->OnKeys) {
    // A key of this index carries S alone. A and B stay unset in the row, so an Accept function
    // used on keys must not read them; a null key leaves S unset as well.
    const Variant s = probe->Table->IndicesEngine()->Index(1)->KeyEngine()->KeyAsVariant(aBuffer, -1);
    if (!s.IsNull()) row.S = s.AsString();
  } else {
    row = TTableCursorTest::RowOf(probe->Table, aBuffer);
  }
  return probe->Accept(row);
}

std::unique_ptr<TzbBaseFilterEngine> ProbeEngine(TFilterProbe& aProbe) {
  // The engine hands the probe's address back to the callback, so the probe must stay alive and in
  // place for as long as the engine may filter.
  const TzbCallbackFilterDescriptor descriptor(&aProbe, &ProbeCallback);
  auto engine = std::make_unique<TzbCallbackFilterEngine>(&descriptor, nullptr);
  engine->SetActive(true);
  return engine;
}

// A cursor of another class.
class TForeignCursor : public TzbAbstractCursor {
  ZB_CLASS(TForeignCursor, TzbAbstractCursor)

 public:
  // Needed just to hand sbcSetToCursor a cursor that is not a table cursor; the answer to it is
  // 9990.
  explicit TForeignCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase, 1000) {}
};

// Index 0 of the test tables is the record reference index, 1 "ByS" (S,
// duplicates), 2 "ByAB" (A, B, unique), 3 "ByB" (B).
class TableCursorReadTest : public TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    // ByAB is made unique by idNone, so a test's rows must differ in A and B taken together. The
    // order of the list fixes the index numbers used by SKey and KeyOf.
    ASSERT_EQ(BuildTable("T", {{"ByS", {"S"}}, {"ByAB", {"A", "B"}, idNone}, {"ByB", {"B"}}}), 0u) << LastConvertedText();
    ASSERT_EQ(OpenCursor(fCursor, "T"), 0u) << LastConvertedText();
    fTable = fCursor->Table();
    fBuffer = Buffer(fTable);
  }
  void TearDown() override {
    if (fCursor) FreeCursor(fCursor);
    TTableCursorTest::TearDown();
  }

  // Keys A, B, B, C (A 1..4, B 40..10) on index ByS.
  std::vector<int64_t> FillABBC() {
    // Physical order is the order of insertion, so the A values read 2, 1, 4, 3 there, 1, 2, 3, 4
    // on ByS and 4, 3, 2, 1 on ByB. The references come back in insertion order: refs[3] belongs
    // to the row with A 3.
    return Fill(fTable, {{"B", 2, 30}, {"A", 1, 40}, {"C", 4, 10}, {"B", 3, 20}});
  }
  // "" is the physical order.
  static void Switch(TzbServerTableCursor* aCursor, const std::string& aIndex) {
    // An empty name needs -1 to mean physical order, because an empty name with 0 selects the
    // record reference index. The ASSERT leaves this helper alone; the calling test goes on after
    // a failure.
    ASSERT_EQ(aCursor->sbcSwitchToIndex(aIndex, aIndex.empty() ? -1 : 0, false), 0u) << LastConvertedText();
  }
  // Steps until a step fails; the rows read and that step's code.
  std::vector<TRow> Walk(TzbServerTableCursor* aCursor, bool aForward, uint32_t& aEnd, int aMax = 100) {
    // aEnd holds the code of the last step made. It is 8706 or 8705 after a full walk, and stays 0
    // if aMax rows were read before any step failed. The rows pass through fBuffer, which is
    // overwritten.
    std::vector<TRow> rows;
    for (int i = 0; i < aMax; ++i) {
      aEnd = aForward ? aCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data())
                      : aCursor->sbcRecordGetPrior(zbltNoLock, fBuffer.data());
      if (aEnd != 0) break;
      rows.push_back(RowOf(fTable, fBuffer.data()));
    }
    return rows;
  }
  std::vector<int32_t> WalkA(TzbServerTableCursor* aCursor, bool aForward, uint32_t& aEnd) {
    std::vector<int32_t> as;
    // A null A shows up as -1, so it cannot pass for one of the fixture's values.
    for (const TRow& row : Walk(aCursor, aForward, aEnd)) as.push_back(row.A.value_or(-1));
    return as;
  }
  TRow Current(TzbServerTableCursor* aCursor, uint32_t& aResult) {
    // Uses a buffer of its own so that fBuffer keeps what the last step read. On failure the row
    // is empty, which looks like a row of nulls; aResult tells the two apart.
    std::vector<uint8_t> buffer = Buffer(fTable);
    aResult = aCursor->sbcRecordGet(zbltNoLock, buffer.data());
    return aResult == 0 ? RowOf(fTable, buffer.data()) : TRow{};
  }
  std::vector<uint8_t> SKey(const std::string& aS) { return KeyOf(fTable, 1, {aS}); }
  uint32_t Range(TzbServerTableCursor* aCursor, const std::vector<uint8_t>* aStart, bool aStartIncl,
                 const std::vector<uint8_t>* aEnd, bool aEndIncl) {
    // Both bounds are passed as finished keys, not as record buffers. A null bound leaves its side
    // open.
    return aCursor->sbcRangeSet(0, 0, true, aStart ? aStart->data() : nullptr, aStartIncl, 0, 0, true,
                                aEnd ? aEnd->data() : nullptr, aEndIncl);
  }
  std::vector<uint8_t> Bookmark(TzbServerTableCursor* aCursor) {
    // The size has to be asked for first because a bookmark holds a key of the current index
    // behind its header. It is good for that index alone: on another one sbcSetToBookmark answers
    // 10021.
    uint32_t size = 0;
    EXPECT_EQ(aCursor->sbcGetBookmarkSize(size), 0u);
    std::vector<uint8_t> bookmark(size);
    EXPECT_EQ(aCursor->sbcGetBookmark(bookmark.data(), size), 0u);
    return bookmark;
  }

  TzbServerTableCursor* fCursor = nullptr;
  TzbServerBaseTable* fTable = nullptr;
  std::vector<uint8_t> fBuffer;
};

TEST_F(TableCursorReadTest, TheFixtureFillsAndChangesATableInCommits) {
  const std::vector<int64_t> refs = Fill(fTable, {{"A", 1}, {"B", 2}, {std::nullopt, 3, 7}});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(StoredRows(fTable), (std::vector<TRow>{{"A", 1}, {"B", 2}, {std::nullopt, 3, 7}}));
  // A duplicate in a unique index is refused and nothing of the change stays.
  EXPECT_EQ(Change(fEngine.get(), fTable,
                   [&](TzbBaseTransaction* aTrans) {
                     std::vector<int64_t> added;
                     // C with A 4 fits, but D repeats the pair A 1, B null of the first row, so
                     // nulls count as equal in the unique index. The failure takes C back out as
                     // well, which leaves the three rows checked below.
                     return InsertRows(aTrans, fTable, {{"C", 4}, {"D", 1}}, added);
                   }),
            9729u);
  EXPECT_EQ(StoredRows(fTable).size(), 3u);
  EXPECT_EQ(Change(fEngine.get(), fTable,
                   [&](TzbBaseTransaction* aTrans) {
                     const uint32_t result = UpdateRow(aTrans, fTable, refs[0], {"Z", 9});
                     // The delete runs only if the update worked, so the first error is the one
                     // that the change reports. Both belong to one commit.
                     return result != 0 ? result : DeleteRow(aTrans, fTable, refs[1]);
                   }),
            0u);
  EXPECT_EQ(StoredRows(fTable), (std::vector<TRow>{{"Z", 9}, {std::nullopt, 3, 7}}));
}

TEST_F(TableCursorReadTest, StepsKeepToTheRangeInBothDirections) {
  FillABBC();
  Switch(fCursor, "ByS");
  const std::vector<uint8_t> a = SKey("A"), b = SKey("B"), c = SKey("C"), z = SKey("Z");
  struct TCase {
    const char* Name;
    const std::vector<uint8_t>* Start;
    bool StartIncl;
    const std::vector<uint8_t>* End;
    bool EndIncl;
    std::vector<int32_t> Forward;  // the A values, in index order
  };
  // The keys in index order are A, B, B, C with A values 1 to 4. An excluded bound drops every
  // duplicate of its key: "(B, open" starts at 4, and "(A, B]" gives 2 and 3. BB and the like do
  // not occur, so "[Z, open" is empty.
  const std::vector<TCase> cases = {
      {"no range", nullptr, true, nullptr, true, {1, 2, 3, 4}},
      {"[B, C)", &b, true, &c, false, {2, 3}},
      {"(B, open", &b, false, nullptr, true, {4}},
      {"[B, C]", &b, true, &c, true, {2, 3, 4}},
      {"open, B)", nullptr, true, &b, false, {1}},
      {"(A, B]", &a, false, &b, true, {2, 3}},
      {"[Z, open", &z, true, nullptr, true, {}},
      {"(C, C]", &c, false, &c, true, {}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    ASSERT_EQ(Range(fCursor, t.Start, t.StartIncl, t.End, t.EndIncl), 0u);
    uint32_t end = 0;
    // Starts at the beginning: setting the range puts the cursor there, and the step that fails
    // with 8706 leaves it at the end, ready for the walk back.
    EXPECT_EQ(WalkA(fCursor, true, end), t.Forward);
    EXPECT_EQ(end, 8706u);
    EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);
    // Back from the end: the same records in reverse.
    std::vector<int32_t> backward = WalkA(fCursor, false, end);
    EXPECT_EQ(std::vector<int32_t>(backward.rbegin(), backward.rend()), t.Forward);
    EXPECT_EQ(end, 8705u);
    EXPECT_EQ(fCursor->sbcGetPosition(), ippBof);
    // Without a buffer the steps still stop at the range's end.
    uint32_t steps = 0;
    while (fCursor->sbcRecordGetNext(zbltNoLock, nullptr) == 0) ++steps;
    // The backward walk has left the cursor in front of the range, so these steps cross all of it.
    // With no buffer the range must be checked from the index key and not from a record that was
    // read.
    EXPECT_EQ(steps, t.Forward.size());
    fCursor->sbcSetToBegin();
  }
}

TEST_F(TableCursorReadTest, StepsInPhysicalOrderVisitEveryRecord) {
  FillABBC();
  Switch(fCursor, "");
  uint32_t end = 0;
  EXPECT_EQ(WalkA(fCursor, true, end), (std::vector<int32_t>{2, 1, 4, 3}));
  EXPECT_EQ(end, 8706u);
  EXPECT_EQ(WalkA(fCursor, false, end), (std::vector<int32_t>{3, 4, 1, 2}));
  EXPECT_EQ(end, 8705u);
  // Stepping back again from the beginning repeats 8705 and does not move; reading the current
  // record there gives the same code.
  EXPECT_EQ(fCursor->sbcRecordGetPrior(zbltNoLock, fBuffer.data()), 8705u);
  uint32_t result = 0;
  Current(fCursor, result);
  EXPECT_EQ(result, 8705u);
  // Key operations need an index.
  const std::vector<uint8_t> record = Record(fTable, {"B"});
  // In physical order there is no key to build or compare, so both key calls answer 10764 before
  // they search.
  EXPECT_EQ(fCursor->sbcSetToKey(skaEqualFirst, 1, 0, false, record.data()), 10764u);
  EXPECT_EQ(fCursor->sbcRecordGetForKey(1, 0, false, record.data(), fBuffer.data(), true, true), 10764u);
}

TEST_F(TableCursorReadTest, SetToKeyLeavesTheCursorNextToTheKey) {
  FillABBC();
  Switch(fCursor, "ByS");
  const std::vector<uint8_t> b = SKey("B"), bb = SKey("BB"), z = SKey("Z");
  uint32_t result = 0;
  // Beyond the last key: at the end, 0 for a relative search, 8710 for an equal one.
  EXPECT_EQ(fCursor->sbcSetToKey(skaGreaterEqual, 0, 0, true, z.data()), 0u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);
  // The relative search above met its condition by stopping at the end, while an equal search has
  // missed its key. The position depends on the direction: skaEqualFirst stops at the end,
  // skaEqualLast at the beginning.
  EXPECT_EQ(fCursor->sbcSetToKey(skaEqualFirst, 0, 0, true, z.data()), 8710u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);
  EXPECT_EQ(fCursor->sbcSetToKey(skaEqualLast, 0, 0, true, z.data()), 8710u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippBof);
  // The next step in the search's direction returns the record found.
  struct TCase {
    TzbSearchKeyAction Action;
    const std::vector<uint8_t>* Key;
    bool Forward;
    int32_t A;
  };
  // BB is not stored and lies between B and C. So skaGreaterEqual stops in front of C, A 4, and
  // skaSmallerEqual behind the second B, A 3. With B itself, skaEqualFirst stops in front of the
  // first duplicate and skaEqualLast behind the last one.
  for (const TCase& t : std::vector<TCase>{{skaEqualFirst, &b, true, 2},
                                           {skaEqualLast, &b, false, 3},
                                           {skaGreater, &b, true, 4},
                                           {skaGreaterEqual, &bb, true, 4},
                                           {skaSmaller, &b, false, 1},
                                           {skaSmallerEqual, &bb, false, 3}}) {
    SCOPED_TRACE(t.Action);
    ASSERT_EQ(fCursor->sbcSetToKey(t.Action, 0, 0, true, t.Key->data()), 0u);
    Current(fCursor, result);
    // A successful search stops on the crack beside the record and not on it, so there is no
    // current record until the next step.
    EXPECT_EQ(result, 8709u);
    ASSERT_EQ(t.Forward ? fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data())
                        : fCursor->sbcRecordGetPrior(zbltNoLock, fBuffer.data()),
              0u);
    EXPECT_EQ(RowOf(fTable, fBuffer.data()).A, t.A);
  }
  // A key built from a record buffer; one outside the range leaves the cursor at an end.
  const std::vector<uint8_t> record = Record(fTable, {"C"});
  ASSERT_EQ(Range(fCursor, &b, true, &b, true), 0u);
  // C is in the table but beyond the range [B, B], so it counts as missing. The search for A below
  // ends in front of the range with 0, where a step forward would give the first B.
  EXPECT_EQ(fCursor->sbcSetToKey(skaEqualFirst, 0, 0, false, record.data()), 8710u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);
  EXPECT_EQ(fCursor->sbcSetToKey(skaGreaterEqual, 0, 0, true, SKey("A").data()), 0u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippBof);
  EXPECT_EQ(fCursor->sbcSetToKey(skaEqualFirst, 0, 0, true, nullptr), 9986u);
}

TEST_F(TableCursorReadTest, RecordGetForKeyFindsEveryRecordOfAKeyWithinTheRange) {
  Fill(fTable, {{"B", 1}, {"BA", 2}, {"B", 3}, {"C", 4}, {"B", 5}});
  Switch(fCursor, "ByS");
  const std::vector<uint8_t> b = SKey("B");
  // Collects the A values of the matches. The last argument is true for the first call, which
  // starts the search, and false for the calls that carry it on; aMatchFirst chooses whether it
  // runs forward from the first match or backward from the last.
  auto all = [&](bool aMatchFirst, int32_t aPartialLen) {
    std::vector<int32_t> as;
    uint32_t result = fCursor->sbcRecordGetForKey(1, aPartialLen, true, b.data(), fBuffer.data(), aMatchFirst, true);
    while (result == 0) {
      as.push_back(*RowOf(fTable, fBuffer.data()).A);
      result = fCursor->sbcRecordGetForKey(1, aPartialLen, true, b.data(), fBuffer.data(), aMatchFirst, false);
    }
    EXPECT_EQ(result, 8710u);
    return as;
  };
  // Records of the same key come in the order they were inserted, and in reverse when the search
  // runs backward.
  EXPECT_EQ(all(true, 0), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);
  EXPECT_EQ(all(false, 0), (std::vector<int32_t>{5, 3, 1}));
  EXPECT_EQ(fCursor->sbcGetPosition(), ippBof);
  EXPECT_EQ(all(true, 1), (std::vector<int32_t>{1, 3, 5, 2}));  // "B" as a prefix
  // A key outside the range counts as not found, and ends the search.
  ASSERT_EQ(Range(fCursor, &b, true, &b, true), 0u);
  EXPECT_EQ(all(true, 1), (std::vector<int32_t>{1, 3, 5}));
  // Backward the prefix search begins at BA, the last key that starts with B. That key is outside
  // [B, B], so the search ends there although three records inside the range would match.
  EXPECT_EQ(all(false, 1), std::vector<int32_t>{});
  const std::vector<uint8_t> ba = SKey("BA");
  ASSERT_EQ(Range(fCursor, &ba, true, nullptr, true), 0u);
  EXPECT_EQ(all(true, 1), std::vector<int32_t>{});
  // BA is inside the range and is returned; the next key backward is B, which is outside and ends
  // the search. Forward, the first match is already outside, so the call above finds nothing.
  EXPECT_EQ(all(false, 1), (std::vector<int32_t>{2}));
  // The record filter skips records that fail it.
  ASSERT_EQ(fCursor->sbcRangeReset(), 0u);
  // The range was lifted first, so the gap at A 3 comes from this filter. A rejected record is
  // passed over and does not end the search.
  TFilterProbe probe{[](const TRow& aRow) { return *aRow.A != 3; }, fTable};
  TzbFilterID id = 0;
  ASSERT_EQ(fCursor->sbcFilterAddCustom(ProbeEngine(probe), id), 0u);
  EXPECT_EQ(all(true, 0), (std::vector<int32_t>{1, 5}));
}

TEST_F(TableCursorReadTest, FiltersApplyWhileSteppingAndToTheCurrentRecord) {
  FillABBC();
  Switch(fCursor, "ByS");
  TFilterProbe records{[](const TRow& aRow) { return *aRow.A % 2 == 0; }, fTable};
  TzbFilterID id = 0;
  ASSERT_EQ(fCursor->sbcFilterAddCustom(ProbeEngine(records), id), 0u);
  uint32_t end = 0;
  EXPECT_EQ(WalkA(fCursor, true, end), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(end, 8706u);
  EXPECT_EQ(WalkA(fCursor, false, end), (std::vector<int32_t>{4, 2}));

  // A key filter that rejects the current record: 8709, and the record is not read.
  TFilterProbe keys{[](const TRow& aRow) { return aRow.S != "A"; }, fTable, true};
  TzbKeyFilterID keyId = 0;
  ASSERT_EQ(fCursor->sbcKeyFilterAddCustomEngine(ProbeEngine(keys), keyId), 0u);
  // The record filter stays installed but lets everything through, so what is missing from the
  // next walk was rejected by the key filter. Its call count is still needed below.
  records.Accept = [](const TRow&) { return true; };
  fCursor->sbcSetToBegin();
  EXPECT_EQ(WalkA(fCursor, true, end), (std::vector<int32_t>{2, 3, 4}));
  // Place the path on A through a bookmark of a cursor without the key filter.
  TzbServerTableCursor* plain = nullptr;
  ASSERT_EQ(OpenCursor(plain, "T"), 0u);
  Switch(plain, "ByS");
  ASSERT_EQ(plain->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  const std::vector<uint8_t> onA = Bookmark(plain);
  // Stepping would pass over A, so the bookmark is the way to get there. Setting it succeeds
  // although the key filter rejects the record; the refusal comes when the record is read.
  ASSERT_EQ(fCursor->sbcSetToBookmark(onA.data(), static_cast<uint32_t>(onA.size())), 0u);
  // The fill pattern shows whether sbcRecordGet wrote into the buffer before it refused.
  std::vector<uint8_t> untouched(fBuffer.size(), 0xA5);
  const int recordCalls = records.Calls;
  EXPECT_EQ(fCursor->sbcRecordGet(zbltNoLock, untouched.data()), 8709u);
  // No new call means that the key filter is asked first and its refusal spares the record filter.
  EXPECT_EQ(records.Calls, recordCalls);
  EXPECT_EQ(untouched, std::vector<uint8_t>(fBuffer.size(), 0xA5));
  FreeCursor(plain);
}

TEST_F(TableCursorReadTest, FilteredStepsEndWhenTheFilterTimeIsUp) {
  std::vector<TRow> rows;
  // 400 records at 2 ms or more each take at least 800 ms to reject. The step has to end before
  // that, so its code can only come from the time limit and not from reaching the end of the
  // table.
  for (int32_t i = 0; i < 400; ++i) rows.push_back({"R", i});
  Fill(fTable, rows);
  Switch(fCursor, "ByS");
  TFilterProbe slow{[](const TRow&) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                      return false;
                    },
                    fTable};
  TzbFilterID id = 0;
  ASSERT_EQ(fCursor->sbcFilterAddCustom(ProbeEngine(slow), id), 0u);
  const uint32_t result = fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data());
  EXPECT_EQ(result, 15444u);
  // Fewer calls than records prove that the step gave up on the way.
  EXPECT_LT(slow.Calls, 400);
  // The thread's deadline ends the run too.
  zbSetDeadline(20, true);
  const uint32_t late = fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data());
  zbSetDeadline(0, true);
  // Two limits run at once, the filter's and the thread's deadline. Which is noticed first depends
  // on the timing, so either code is right.
  EXPECT_TRUE(late == 15461u || late == 15444u) << late;
}

TEST_F(TableCursorReadTest, ALockedRecordIsRefusedAndReturnedAfterItsRelease) {
  const std::vector<int64_t> refs = FillABBC();
  for (const char* index : {"ByS", ""}) {
    SCOPED_TRACE(*index ? index : "physical order");
    // The holder works in another session.
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "bob"), 0u);
    TzbServerDatabase* db = nullptr;
    ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
    TzbServerTableCursor* holder = nullptr;
    ASSERT_EQ(OpenCursor(holder, "T", omReadWrite, smShared, db), 0u);
    Switch(holder, index);
    Switch(fCursor, index);
    fCursor->sbcSetToBegin();
    // The holder locks the second record of the order.
    ASSERT_EQ(holder->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
    ASSERT_EQ(holder->sbcRecordGetNext(zbltWriteLock, fBuffer.data()), 0u);
    const TRow locked = RowOf(fTable, fBuffer.data());
    // Takes the first record and locks it, which is allowed as the holder merely read that one.
    // The next step then meets the locked record.
    ASSERT_EQ(fCursor->sbcRecordGetNext(zbltWriteLock, fBuffer.data()), 0u);
    // The request waits within the thread's deadline.
    zbSetDeadline(50, true);
    EXPECT_EQ(fCursor->sbcRecordGetNext(zbltWriteLock, fBuffer.data()), 10241u);
    zbSetDeadline(0, true);
    // The refused step did not move past the record: the same step meets the same lock again, this
    // time with the deadline cleared.
    EXPECT_EQ(fCursor->sbcRecordGetNext(zbltWriteLock, fBuffer.data()), 10241u);
    uint32_t result = 0;
    Current(fCursor, result);
    EXPECT_EQ(result, 8709u);  // on the crack in front of the locked record
    // The holder has not moved since it took the lock, so its current reference is that of the
    // locked record.
    ASSERT_TRUE(fTable->Locks()->ReleaseRecordLock(holder, holder->sacGetRefNr(), nullptr));
    ASSERT_EQ(fCursor->sbcRecordGetNext(zbltWriteLock, fBuffer.data()), 0u);
    EXPECT_EQ(RowOf(fTable, fBuffer.data()), locked);
    EXPECT_EQ(fTable->Locks()->IsRecordLocked(fCursor, fCursor->sacGetRefNr()), lpYesByUs);
    // The roles are now reversed: the holder still stands on the record, but the lock belongs to
    // fCursor.
    EXPECT_EQ(holder->sbcRecordGet(zbltWriteLock, fBuffer.data()), 10241u);
    // The second round needs this. In physical order its holder locks the row with A 1, which
    // fCursor locked as the first record of ByS in the first round.
    fTable->Locks()->ClearAllLocks(fCursor);
    FreeCursor(holder);
    TzbAbstractServerObject::FreeObject(db);
    TzbAbstractServerObject::FreeObject(session);
  }
  (void)refs;
}

TEST_F(TableCursorReadTest, ALockOfTheSameSessionIsAConflictInTheSession) {
  FillABBC();
  TzbServerTableCursor* holder = nullptr;
  ASSERT_EQ(OpenCursor(holder, "T"), 0u);
  Switch(holder, "ByS");
  Switch(fCursor, "ByS");
  ASSERT_EQ(holder->sbcRecordGetNext(zbltWriteLock, fBuffer.data()), 0u);
  // The code differs from the 10241 given for a holder in another session. The step did not move
  // either, so the unlocked read below reaches the same record.
  EXPECT_EQ(fCursor->sbcRecordGetNext(zbltReadLock, fBuffer.data()), 10254u);
  EXPECT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  FreeCursor(holder);
}

TEST_F(TableCursorReadTest, SetToCursorTakesTheOtherCursorsRecord) {
  FillABBC();
  ASSERT_EQ(BuildTable("Other", {{"ByS", {"S"}}}), 0u);
  TzbServerTableCursor* other = nullptr;
  ASSERT_EQ(OpenCursor(other, "T"), 0u);
  Switch(other, "ByS");
  ASSERT_EQ(other->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  ASSERT_EQ(other->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);  // B, A 2
  uint32_t result = 0;
  // The other cursor stays on ByS while this one changes. The record is found through whatever
  // order this cursor uses, physical order included.
  for (const char* index : {"ByS", "ByB", ""}) {
    SCOPED_TRACE(*index ? index : "physical order");
    Switch(fCursor, index);
    ASSERT_EQ(fCursor->sbcSetToCursor(other), 0u);
    EXPECT_EQ(Current(fCursor, result).A, 2);
    EXPECT_EQ(result, 0u);
  }
  // Through another index the range still applies: B 30 lies beyond [10, 20].
  Switch(fCursor, "ByB");
  // KeyOf takes values in the order of the fields S, A, B, and index 3 uses B alone, so the first
  // two stay empty.
  const std::vector<uint8_t> from = KeyOf(fTable, 3, {std::nullopt, std::nullopt, 10});
  const std::vector<uint8_t> to = KeyOf(fTable, 3, {std::nullopt, std::nullopt, 20});
  ASSERT_EQ(Range(fCursor, &from, true, &to, true), 0u);
  // The call succeeds although the record cannot be reached: with B 30 it lies behind the range,
  // so the cursor goes to the end instead.
  ASSERT_EQ(fCursor->sbcSetToCursor(other), 0u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);

  TForeignCursor* foreign = zbCreateServerObject<TForeignCursor>(fDb);
  EXPECT_EQ(fCursor->sbcSetToCursor(foreign), 9990u);
  TzbAbstractServerObject::FreeObject(foreign);
  TzbServerTableCursor* otherTable = nullptr;
  ASSERT_EQ(OpenCursor(otherTable, "Other"), 0u);
  // A table cursor of the same session, but on another table.
  EXPECT_EQ(fCursor->sbcSetToCursor(otherTable), 10020u);
  FreeCursor(otherTable);
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  TzbServerTableCursor* stranger = nullptr;
  ASSERT_EQ(OpenCursor(stranger, "T", omReadWrite, smShared, db), 0u);
  // The table is the same, but the cursor belongs to another session, and that alone is enough for
  // the refusal.
  EXPECT_EQ(fCursor->sbcSetToCursor(stranger), 10760u);
  TzbAbstractServerObject::FreeObject(session);
  FreeCursor(other);
}

TEST_F(TableCursorReadTest, BookmarksReturnToTheirRecordAndKeepToTheRange) {
  FillABBC();
  Switch(fCursor, "ByS");
  ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  const std::vector<uint8_t> first = Bookmark(fCursor);  // A
  ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  const std::vector<uint8_t> third = Bookmark(fCursor);  // the second B
  const uint32_t size = static_cast<uint32_t>(first.size());
  int32_t comp = 9;
  // The first argument is A and the second is B, so the result is -1. One size serves both because
  // bookmarks taken on the same index are equally long.
  EXPECT_EQ(fCursor->sbcCompareBookmarks(first.data(), third.data(), size, comp), 0u);
  EXPECT_EQ(comp, -1);
  fCursor->sbcSetToEnd();
  ASSERT_EQ(fCursor->sbcSetToBookmark(third.data(), size), 0u);
  uint32_t result = 0;
  EXPECT_EQ(Current(fCursor, result).A, 3);
  // The bookmark restores a full position in the index, so stepping goes on from the second B to
  // C, A 4.
  ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, fBuffer.data()).A, 4);
  Variant value;
  ASSERT_EQ(fCursor->sbcBookmarkAsVariant(first.data(), size, value), 0u);
  EXPECT_EQ(value.AsString(), "A");

  // Outside the range: at the beginning or the end, with 0.
  const std::vector<uint8_t> b = SKey("B");
  ASSERT_EQ(Range(fCursor, &b, true, &b, true), 0u);
  // The side on which the record misses the range decides the position: A lies before [B, B] and
  // gives the beginning, while the second B lies behind [A, A] below and gives the end.
  ASSERT_EQ(fCursor->sbcSetToBookmark(first.data(), size), 0u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippBof);
  ASSERT_EQ(fCursor->sbcSetToBookmark(third.data(), size), 0u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippOnKey);
  const std::vector<uint8_t> a = SKey("A");
  ASSERT_EQ(Range(fCursor, &a, true, &a, true), 0u);
  ASSERT_EQ(fCursor->sbcSetToBookmark(third.data(), size), 0u);
  EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);

  // A bookmark of another index is refused.
  Switch(fCursor, "ByB");
  EXPECT_EQ(fCursor->sbcSetToBookmark(first.data(), size), 10021u);
  // On an index of several fields the value is an array of the key's values.
  Switch(fCursor, "ByAB");
  ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  const std::vector<uint8_t> twoFields = Bookmark(fCursor);
  ASSERT_EQ(fCursor->sbcBookmarkAsVariant(twoFields.data(), static_cast<uint32_t>(twoFields.size()), value), 0u);
  // Two key fields, A and B, make an array with the bounds 0 and 1.
  EXPECT_EQ(VarArrayHighBound(value, 1), 1);
}

// Bookmarks with a valid checksum but any reference, key and position: the
// cursor answers an error or stands inside its own table.
TEST_F(TableCursorReadTest, ForgedBookmarksNeverLeaveTheTable) {
  std::vector<TRow> rows;
  // In every row B is 1000 plus A, with A from 0 to 59. The check in the loop uses this to tell a
  // whole row of this table from any other bytes.
  for (int32_t i = 0; i < 60; ++i) rows.push_back({std::string(1, static_cast<char>('A' + i % 26)), i, 1000 + i});
  const std::vector<int64_t> refs = Fill(fTable, rows);
  ASSERT_EQ(BuildTable("Other", {{"ByS", {"S"}}}), 0u);
  TzbServerTableCursor* other = nullptr;
  ASSERT_EQ(OpenCursor(other, "Other"), 0u);
  std::vector<TRow> foreignRows;
  // These values lie outside the range used by T, so a row read from the wrong table cannot pass
  // the check.
  for (int32_t i = 0; i < 60; ++i) foreignRows.push_back({"F", 5000 + i, 5000 + i});
  const std::vector<int64_t> foreignRefs = Fill(other->Table(), foreignRows);

  // The fixed seed repeats the same sequence in every run, so the round number in a failure
  // message is enough to find the case again.
  std::mt19937 random(42);
  for (const char* index : {"ByS", "ByAB", ""}) {
    SCOPED_TRACE(*index ? index : "physical order");
    Switch(fCursor, index);
    ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
    const std::vector<uint8_t> genuine = Bookmark(fCursor);
    const uint32_t size = static_cast<uint32_t>(genuine.size());
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> forged = genuine;
      int64_t refNr = 0;
      // The kinds take turns: a real reference or a direct neighbour, one of the other table, a
      // large upper half, a small upper half with a low number, and zero or a negative value.
      switch (round % 5) {
        case 0: refNr = refs[random() % refs.size()] + static_cast<int64_t>(random() % 3) - 1; break;
        case 1: refNr = foreignRefs[random() % foreignRefs.size()]; break;
        case 2: refNr = static_cast<int64_t>(random()) << 32 | random() % 300; break;
        case 3: refNr = static_cast<int64_t>(random() % 8) << 32 | random() % 70; break;
        default: refNr = -static_cast<int64_t>(random()); break;
      }
      // The reference takes the 8 bytes from offset 12, in front of the key, which starts at
      // zbBookmarkHeaderSize. memcpy is used because the vector's bytes need not be aligned for a
      // 64-bit value.
      std::memcpy(forged.data() + 12, &refNr, 8);
      // Stays within 0 to ippEof, so the position is always one of the known values, though it
      // need not suit the reference or the key.
      forged[8] = static_cast<uint8_t>(random() % (ippEof + 1));
      forged[9] = static_cast<uint8_t>(random() % 2);
      forged[10] = static_cast<uint8_t>(random() % 2);
      for (uint32_t i = zbBookmarkHeaderSize; i < size; ++i)
        if (random() % 4 == 0) forged[i] = static_cast<uint8_t>(random());
      // Must come after all the other edits, since the checksum covers everything behind its own 4
      // bytes. With a stale one the bookmark would be refused at once and the reference and key
      // would not be tried.
      const uint32_t hash = zbHashBytes(forged.data() + 4, size - 4);
      std::memcpy(forged.data(), &hash, 4);
      if (fCursor->sbcSetToBookmark(forged.data(), size) != 0) continue;
      std::vector<uint8_t> buffer = Buffer(fTable);
      for (int step = 0; step < 3; ++step) {
        // Reads the current record first and then steps both ways, as a wrong position may show up
        // only when the cursor moves. An error is accepted; a row that was read must belong to T.
        const uint32_t result = step == 0   ? fCursor->sbcRecordGet(zbltNoLock, buffer.data())
                                : step == 1 ? fCursor->sbcRecordGetNext(zbltNoLock, buffer.data())
                                            : fCursor->sbcRecordGetPrior(zbltNoLock, buffer.data());
        if (result == 0) {
          const TRow row = RowOf(fTable, buffer.data());
          ASSERT_TRUE(row.A && *row.A >= 0 && *row.A < 60 && row.B == 1000 + *row.A)
              << "round " << round << " read " << row;
        }
      }
      uint32_t recNo = 0;
      // The codes of these calls are not looked at: either outcome is allowed, as long as the
      // calls return. The bookmark is set again so that the filter search starts from it and not
      // from where the steps ended.
      fCursor->sbcRecNoGet(recNo, false);
      fCursor->sbcSetToBookmark(forged.data(), size);
      fCursor->sbcSetToFilter(nullptr, nullptr, true);
    }
  }
  FreeCursor(other);
}

TEST_F(TableCursorReadTest, RecordNumbersCountWithinRangeAndFilters) {
  FillABBC();
  for (const char* index : {"ByS", ""}) {
    SCOPED_TRACE(*index ? index : "physical order");
    Switch(fCursor, index);
    ASSERT_EQ(fCursor->sbcRecNoSet(3, false), 0u);
    uint32_t result = 0;
    const TRow third = Current(fCursor, result);
    ASSERT_EQ(result, 0u);
    uint32_t recNo = 0;
    // Setting and getting are inverse: number 3 of the four records is number 2 when counted from
    // the end, which is what true asks for.
    EXPECT_EQ(fCursor->sbcRecNoGet(recNo, false), 0u);
    EXPECT_EQ(recNo, 3u);
    EXPECT_EQ(fCursor->sbcRecNoGet(recNo, true), 0u);
    EXPECT_EQ(recNo, 2u);
    // Only four records exist, so 9 runs off the end and leaves the cursor there.
    EXPECT_EQ(fCursor->sbcRecNoSet(9, false), 8706u);
    EXPECT_EQ(fCursor->sbcGetPosition(), ippEof);
    ASSERT_EQ(fCursor->sbcRecNoSet(2, true), 0u);
    EXPECT_EQ(Current(fCursor, result), third);
  }
  Switch(fCursor, "ByS");
  const std::vector<uint8_t> b = SKey("B");
  ASSERT_EQ(Range(fCursor, &b, true, nullptr, true), 0u);
  ASSERT_EQ(fCursor->sbcRecNoSet(1, false), 0u);
  uint32_t result = 0;
  // Counting starts at the range's first record. Number 1 is the first B, A 2, and not A, which is
  // number 1 of the whole index.
  EXPECT_EQ(Current(fCursor, result).A, 2);
}

TEST_F(TableCursorReadTest, SetToFilterFindsTheNextMatchWithoutChangingTheCursorsFilters) {
  FillABBC();
  TFilterProbe even{[](const TRow& aRow) { return *aRow.A % 2 == 0; }, fTable};
  // The test keeps the engine and passes a bare pointer, so it must outlive the searches. It is
  // not added to the cursor's own filters.
  std::unique_ptr<TzbBaseFilterEngine> engine = ProbeEngine(even);
  uint32_t result = 0;
  // In physical order from the start of the table, wherever the cursor stands.
  Switch(fCursor, "");
  // Puts the cursor at the far end to show that true as the last argument starts over, whatever
  // the position. False goes on behind the current record: the physical order 2, 1, 4, 3 gives 2
  // and then 4.
  fCursor->sbcSetToEnd();
  ASSERT_EQ(fCursor->sbcSetToFilter(engine.get(), nullptr, true), 0u);
  EXPECT_EQ(Current(fCursor, result).A, 2);
  ASSERT_EQ(fCursor->sbcSetToFilter(engine.get(), nullptr, false), 0u);
  EXPECT_EQ(Current(fCursor, result).A, 4);
  even.Accept = [](const TRow&) { return false; };
  EXPECT_EQ(fCursor->sbcSetToFilter(engine.get(), nullptr, true), 8709u);
  // On an index, with its range: the first match in index order.
  even.Accept = [](const TRow& aRow) { return *aRow.A % 2 == 1; };
  Switch(fCursor, "ByS");
  const std::vector<uint8_t> b = SKey("B");
  ASSERT_EQ(Range(fCursor, &b, true, nullptr, true), 0u);
  ASSERT_EQ(fCursor->sbcSetToFilter(engine.get(), nullptr, true), 0u);
  // The odd values are 1 and 3, but A 1 has the key A, which lies before the range.
  EXPECT_EQ(Current(fCursor, result).A, 3);
  ASSERT_EQ(fCursor->sbcRecordGetNext(zbltNoLock, fBuffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, fBuffer.data()).A, 4);  // stepping is unfiltered
  // The record reference index iterates through the record engine.
  Switch(fCursor, "");
  // An empty name with 0 selects the record reference index. Its records come here in the order of
  // insertion, so the first odd A is 1.
  ASSERT_EQ(fCursor->sbcSwitchToIndex("", 0, false), 0u);
  ASSERT_EQ(fCursor->sbcSetToFilter(engine.get(), nullptr, true), 0u);
  EXPECT_EQ(Current(fCursor, result).A, 1);
}

TEST_F(TableCursorReadTest, HasKeyCompareKeysAndRecordReferences) {
  const std::vector<int64_t> refs = FillABBC();
  Switch(fCursor, "ByB");  // its first key field is field 2
  EXPECT_TRUE(fCursor->sacHasKey(2, Variant(20)));
  // B 20 belongs to the row inserted last, so finding the key has also moved the cursor onto that
  // record.
  EXPECT_EQ(fCursor->sacGetRefNr(), refs[3]);
  // 25 lies between the stored 20 and 30: the next greater key does not count as a hit.
  EXPECT_FALSE(fCursor->sacHasKey(2, Variant(25)));

  Switch(fCursor, "ByS");
  const std::vector<uint8_t> b = Record(fTable, {"B"}), c = Record(fTable, {"C"});
  const std::vector<uint8_t> bKey = SKey("B");
  int32_t comp = 9;
  // The flag in front of each buffer tells whether it is a finished key or a record from which the
  // key is built first. Here a record is compared with a key, below two records.
  EXPECT_EQ(fCursor->sbcCompareKeys(0, 0, false, b.data(), true, bKey.data(), comp), 0u);
  EXPECT_EQ(comp, 0);
  EXPECT_EQ(fCursor->sbcCompareKeys(0, 0, false, c.data(), false, b.data(), comp), 0u);
  EXPECT_EQ(comp, 1);
  Switch(fCursor, "");
  EXPECT_EQ(fCursor->sbcCompareKeys(0, 0, false, c.data(), false, b.data(), comp), 10764u);

  fCursor->sacSetRefNr(refs[2]);
  uint32_t result = 0;
  EXPECT_EQ(Current(fCursor, result).A, 4);
  std::vector<uint8_t> buffer = Buffer(fTable);
  fCursor->sacGetRecordByID(refs[1], buffer.data());
  EXPECT_EQ(RowOf(fTable, buffer.data()).A, 1);
  // Fetching a record by its reference moves the cursor onto it, so a caller that needs its old
  // position has to save it first.
  EXPECT_EQ(fCursor->sacGetRefNr(), refs[1]);
}

TEST_F(TableCursorReadTest, IterateVisitsTheRangeInOrderAndStopsWhenAsked) {
  FillABBC();
  struct TSeen {
    TzbServerBaseTable* Table;
    std::vector<int32_t> As;
    // More than the table holds, so an iteration runs to its end unless a test lowers it.
    size_t StopAfter = 99;
    int Keys = 0;
  } seen{fTable, {}};
  // Captures nothing, so it can be passed as a plain function pointer; its state travels through
  // the cookie. The record is counted before the limit is checked, so the one that stops the run
  // is among those seen.
  auto onRecord = [](void* aCookie, uint8_t* aRecord) -> TzbIteratorResult {
    auto* s = static_cast<TSeen*>(aCookie);
    s->As.push_back(*RowOf(s->Table, aRecord).A);
    return s->As.size() >= s->StopAfter ? irStop : irContinue;
  };
  auto onKey = [](void* aCookie, const uint8_t*) -> TzbIteratorResult {
    ++static_cast<TSeen*>(aCookie)->Keys;
    return irContinue;
  };
  uint8_t* data = nullptr;
  Switch(fCursor, "ByS");
  const std::vector<uint8_t> b = SKey("B");
  ASSERT_EQ(Range(fCursor, &b, true, nullptr, true), 0u);
  EXPECT_EQ(fCursor->sbcIterate(&data, onKey, onRecord, false, &seen), 0u);
  EXPECT_EQ(seen.As, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(seen.Keys, 3);
  seen.As.clear();
  // The key callback may be left out, and true reverses the order. The collected values were
  // cleared first because the same state serves all three runs.
  EXPECT_EQ(fCursor->sbcIterate(&data, nullptr, onRecord, true, &seen), 0u);
  EXPECT_EQ(seen.As, (std::vector<int32_t>{4, 3, 2}));
  Switch(fCursor, "");
  seen.As.clear();
  seen.StopAfter = 2;
  EXPECT_EQ(fCursor->sbcIterate(&data, onKey, onRecord, false, &seen), 0u);
  EXPECT_EQ(seen.As, (std::vector<int32_t>{2, 1}));
  uint32_t result = 0;
  EXPECT_EQ(Current(fCursor, result).A, 1);  // the cursor stands where the iteration stopped
  // Back at zero after complete runs and after one that the callback stopped, so an early end also
  // gives up the use of the cursor.
  EXPECT_EQ(fCursor->stcInUseCount, 0);
}

}  // namespace

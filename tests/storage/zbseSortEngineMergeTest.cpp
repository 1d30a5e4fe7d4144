/*
 * Tests an external merge sort: records are put into a buffer, sorted runs go to result sets when
 * it overflows, and reading merges them back in key order. TFakeDatabase and TFakeRunCursor stand
 * in for the server's storage, keep runs in memory, count what is created, read and inserted, and
 * can fail at a chosen call. The fixture builds a dictionary with Make, feeds keys through PutKeys
 * and collects results with Drain. Putting has to be finished before the first Get or Iterate.
 */
#include "storage/zbseSortEngineMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "platform/zbVariant.h"
#include "storage/zbsrServerServices.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/zbTestSupport.h"

namespace {

constexpr uint32_t kDiskFull = 8458;

// Declared ahead because cursor and database refer to each other. The cursor methods that touch
// the database's counters are defined after both classes.
class TFakeDatabase;

// A result set in memory: records in insertion order, read forwards.
class TFakeRunCursor : public TzbSqlAbstractCursor {
  ZB_CLASS(TFakeRunCursor, TzbSqlAbstractCursor)

 public:
  TFakeRunCursor(TFakeDatabase* aDatabase, uint32_t aRecLen);
  ~TFakeRunCursor() override;

  uint32_t sbcSetToBegin() override {
    // -1 is the place before the first record; sbcRecordGetNext steps forward first and then
    // reads.
    fPos = -1;
    return 0;
  }
  uint32_t sbcRecordGet(TzbLockType, uint8_t* aData) override {
    if (fPos < 0 || fPos >= static_cast<int64_t>(Records.size())) return 8709;
    std::memcpy(aData, Records[static_cast<size_t>(fPos)].data(), fRecLen);
    return 0;
  }
  uint32_t sbcRecordGetNext(TzbLockType aLock, uint8_t* aData) override;
  uint32_t sbcRecordInsert(TzbLockType, TzbInsertOptions aOptions, uint8_t* aData) override;

  std::vector<std::vector<uint8_t>> Records;
  // Starts out non-empty, so an empty value can only come from an insert that got through.
  TzbInsertOptions LastOptions{ioSetDefault};

  // What a run never needs.
  uint32_t sbcMarkReadonly() override { return No(); }
  std::string sbcGetRootName() override { return {}; }
  TzbIndexPathPosition sbcGetPosition() override { return TzbIndexPathPosition{}; }
  uint32_t sbcSwitchToIndex(const std::string&, int32_t, bool) override { return No(); }
  uint32_t sbcGetIndexID(int32_t&) override { return No(); }
  uint32_t sbcRangeReset() override { return No(); }
  uint32_t sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*, bool) override {
    return No();
  }
  uint32_t sbcSetToEnd() override { return No(); }
  uint32_t sbcRecordInsertBatch(TzbMemoryStream*) override { return No(); }
  uint32_t sbcCopyRecords(TzbAbstractCursor*, TzbBlobCopyMode, int32_t, bool) override { return No(); }
  uint32_t sbcDeleteRecords() override { return No(); }
  uint32_t sbcBlobCreateLink(int32_t, const std::string&, int64_t, int64_t&) override { return No(); }
  uint32_t sbcBlobGetLength(int32_t, int64_t, uint32_t&, bool) override { return No(); }
  uint32_t sbcBlobRead(int32_t, int64_t, uint32_t, uint32_t, TStream*, bool) override { return No(); }
  uint32_t sbcBlobDelete(int32_t, int64_t) override { return No(); }
  uint32_t sbcBlobTruncate(int32_t, int64_t, uint32_t) override { return No(); }
  uint32_t sbcBlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) override { return No(); }
  bool sbcBlobIsLink(int32_t, int64_t, std::string&, int64_t&) override { return false; }
  uint32_t sbcRecordGetPrior(TzbLockType, uint8_t*) override { return No(); }
  uint32_t sbcRecordModify(uint8_t*, bool) override { return No(); }
  uint32_t sbcRecordDelete(uint8_t*) override { return No(); }
  uint32_t sbcAutoIncGet() override { return 0; }
  uint32_t sbcGetRecordCount(TzbRecordCountOption, uint32_t&, bool) override { return No(); }
  uint32_t sbcChangePassword(const std::string&) override { return No(); }
  uint32_t sbcDuplicate(TzbOpenMode, TzbAbstractCursor*&, bool) override { return No(); }
  uint32_t sbcIterate(uint8_t**, TzbKeyIterator, TzbRecIterator, bool, void*) override { return No(); }
  bool sacHasKey(int32_t, const Variant&) override { return false; }
  int64_t sacGetRefNr() override { return 0; }
  void sacSetRefNr(int64_t) override {}
  void sacSetDefault(uint8_t*, int32_t) override {}
  void sacSetDefaultsInsert(uint8_t*) override {}
  void sacGetRecordByID(int64_t, uint8_t*) override {}

 private:
  // The error code makes an unexpected call visible as a failed sort instead of letting it pass as
  // a success.
  static uint32_t No() { return 12289; }
  TFakeDatabase* fDatabase;
  uint32_t fRecLen;
  int64_t fPos = -1;
};

// Hands out in-memory result sets and counts them; a write or read can be
// made to fail after a number of calls.
class TFakeDatabase : public TzbSqlAbstractDatabase {
  ZB_CLASS(TFakeDatabase, TzbSqlAbstractDatabase)

 public:
  explicit TFakeDatabase(TzbAbstractSession* aSession) : TzbSqlAbstractDatabase(aSession, nullptr, 1000) {}

  TzbSqlAbstractCursor* sadCreateResultSet(TzbDataDictionary* aDictionary, uint32_t, int64_t) override {
    // Runs hold records only: no index is maintained for them.
    EXPECT_EQ(aDictionary->IndicesDescriptor(), nullptr);
    ++Created;
    return zbCreateServerObject<TFakeRunCursor>(
        this, static_cast<uint32_t>(aDictionary->FieldsDescriptor()->RecordLength()));
  }
  uint32_t sdTableRebuildIndex(const std::string&, const std::string&, const std::string&, int32_t,
                               TzbAbstractTaskInfo*& aTaskInfo) override {
    aTaskInfo = nullptr;
    return 12289;
  }
  uint32_t sdTableRestructure(const std::string&, const std::string&, TzbDataDictionary*,
                              TzbBaseTableMapperDescriptor*, TzbAbstractTaskInfo*& aTaskInfo) override {
    aTaskInfo = nullptr;
    return 12289;
  }
  TzbIteratorResult sdIterateDictionaries(TzbDictionaryIterator, bool, bool, void*) override { return irContinue; }
  uint32_t sadLockTables() override { return 0; }
  uint32_t sadUnlockTables() override { return 0; }

  // Created counts the result sets made since the last reset, Live the ones that exist now.
  // Created shows how many runs and merge outputs were needed, Live whether they were freed.
  int Created = 0;
  int Live = 0;
  int64_t Inserts = 0;
  int64_t Reads = 0;
  // The insert (counted from 1) that answers FailCode; 0: none fails.
  int64_t FailInsertAt = 0;
  int64_t FailReadAt = 0;
  uint32_t FailCode = kDiskFull;
};

TFakeRunCursor::TFakeRunCursor(TFakeDatabase* aDatabase, uint32_t aRecLen)
    : TzbSqlAbstractCursor(aDatabase, 1000), fDatabase(aDatabase), fRecLen(aRecLen) {
  // The destructor takes this back through fDatabase, so the database must outlive its cursors.
  ++fDatabase->Live;
}

TFakeRunCursor::~TFakeRunCursor() { --fDatabase->Live; }

uint32_t TFakeRunCursor::sbcRecordGetNext(TzbLockType, uint8_t* aData) {
  // The read is counted before anything else, also the one that finds the end. An injected failure
  // leaves the position where it was.
  if (++fDatabase->Reads == fDatabase->FailReadAt) return fDatabase->FailCode;
  if (fPos + 1 >= static_cast<int64_t>(Records.size())) return zbErr::AtEndOfTable;
  ++fPos;
  std::memcpy(aData, Records[static_cast<size_t>(fPos)].data(), fRecLen);
  return 0;
}

uint32_t TFakeRunCursor::sbcRecordInsert(TzbLockType, TzbInsertOptions aOptions, uint8_t* aData) {
  // The counter moves even if the insert fails, so the failure strikes once and a retry gets
  // through. Nothing is stored in that case.
  if (++fDatabase->Inserts == fDatabase->FailInsertAt) return fDatabase->FailCode;
  LastOptions = aOptions;
  EXPECT_TRUE(aOptions.IsEmpty());
  Records.emplace_back(aData, aData + fRecLen);
  return 0;
}

// One record as the tests read it back.
struct TItem {
  int32_t Key;
  int32_t Seq;
};

// Records of a key K, a sequence number Seq (the order of putting) and a
// padding field whose size sets how many records fill the buffer; sorted by
// K.
class SortEngineMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine->SetActive(true);
    fSession = fEngine->Open();
    fDb = zbCreateServerObject<TFakeDatabase>(fSession);
  }
  void TearDown() override {
    // The sort goes first: freeing its runs decrements Live in fDb, and fDb is freed with the
    // session.
    fSort.reset();
    fEngine->SetActive(false);
  }

  // aPad: bytes of padding per record; aPadFields such fields.
  void Make(int32_t aPad, int32_t aPadFields = 1) {
    fDict.FieldsDescriptor()->AddField("K", "", zbtInt32, 0, 0, false);
    fDict.FieldsDescriptor()->AddField("Seq", "", zbtInt32, 0, 0, false);
    for (int32_t f = 0; aPad > 0 && f < aPadFields; ++f)
      fDict.FieldsDescriptor()->AddField("Pad" + std::to_string(f), "", zbtByteArray, aPad, 0, false);
    fSort = std::make_unique<TzbMergeSortEngine>(fDb, &fDict, ByK());
  }
  // The sort index, in the table's dictionary as the caller would have it.
  TzbIndexDescriptor* ByK() {
    // An index left by an earlier Make is dropped, so the new one is again the first of the
    // dictionary.
    fDict.RemoveIndicesDescriptor();
    TzbIndexDescriptor* index = fDict.EnsureIndicesDescriptor()->AddIndex("ByK", 0, idAll, "");
    static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add("K");
    return index;
  }
  std::vector<uint8_t> Record(int32_t aKey, int32_t aSeq) {
    // The record length comes from the engine, so Make must have run before.
    std::vector<uint8_t> r(fSort->RecLen() + 8);
    fDict.FieldsDescriptor()->InitRecord(r.data());
    fDict.FieldsDescriptor()->fsdSetFieldByNameAsVariant(r.data(), "K", Variant(aKey));
    fDict.FieldsDescriptor()->fsdSetFieldByNameAsVariant(r.data(), "Seq", Variant(aSeq));
    return r;
  }

 public:
  // Public because the iterator callbacks call it through a SortEngineMerge pointer, which C++
  // does not allow for a protected member from within a derived test class.
  TItem ItemOf(const uint8_t* aRecord) {
    return {fDict.FieldsDescriptor()->fsdGetFieldByNameAsVariant(aRecord, "K").AsInteger(),
            fDict.FieldsDescriptor()->fsdGetFieldByNameAsVariant(aRecord, "Seq").AsInteger()};
  }

 protected:
  // Puts the keys in order, numbering them from 0.
  void PutKeys(const std::vector<int32_t>& aKeys) {
    for (size_t s = 0; s < aKeys.size(); ++s)
      ASSERT_EQ(fSort->Put(Record(aKeys[s], static_cast<int32_t>(s)).data()), 0u) << s;
  }
  // Every record Get still gives.
  std::vector<TItem> Drain() {
    std::vector<TItem> items;
    std::vector<uint8_t> r(fSort->RecLen() + 8);
    uint32_t result;
    while ((result = fSort->Get(r.data())) == 0) items.push_back(ItemOf(r.data()));
    // The loop ends on any non-zero code, so an error halfway would look like a short result
    // without this check.
    EXPECT_EQ(result, zbErr::AtEndOfTable);
    return items;
  }
  static std::vector<int32_t> RandomKeys(size_t aCount, int32_t aRange, uint32_t aSeed) {
    std::mt19937 random(aSeed);
    std::vector<int32_t> keys(aCount);
    // The keys lie from 0 to aRange - 1. A small range gives many duplicates, and the same seed
    // gives the same keys everywhere, as std::mt19937 is fully specified.
    for (int32_t& k : keys) k = static_cast<int32_t>(random() % static_cast<uint32_t>(aRange));
    return keys;
  }

  std::unique_ptr<TTestEngine> fEngine = std::make_unique<TTestEngine>();
  TTestSession* fSession = nullptr;
  TFakeDatabase* fDb = nullptr;  // freed with the session
  TzbDataDictionary fDict;
  std::unique_ptr<TzbMergeSortEngine> fSort;
};

TEST_F(SortEngineMerge, NothingPutReadsAtEndAtOnce) {
  Make(8);
  bool called = false;
  const auto iterator = [](void* aCookie, int64_t, PzbByteArray) {
    *static_cast<bool*>(aCookie) = true;
    return rirContinue;
  };
  // With nothing to hand out, both calls return false and leave the iterator alone. Get accepts a
  // null buffer, and an empty sort creates no table.
  EXPECT_FALSE(fSort->Iterate(nullptr, nullptr, iterator, &called));
  EXPECT_FALSE(fSort->IterateSameKey(nullptr, iterator, &called));
  EXPECT_FALSE(called);
  EXPECT_EQ(fSort->Get(nullptr), zbErr::AtEndOfTable);
  EXPECT_EQ(fDb->Created, 0);
}

// Record counts around the buffer's size: how many runs are written, how
// many tables the merge makes in all, and every record back in key order.
TEST_F(SortEngineMerge, RunsAndMergePassesByRecordCount) {
  struct {
    const char* Name;
    int32_t Pad;
    int64_t Slots;  // multiples of the slot count ...
    int64_t Extra;  // ... plus these records
    int Runs;       // written before the final merge
    int Tables;     // created in all (runs and merge outputs)
  } const cases[] = {
      {"one record", 4000, 0, 1, 0, 0},
      {"exactly a full buffer", 4000, 1, 0, 0, 0},
      {"a full buffer of small records", 0, 1, 0, 0, 0},
      {"one more than fits", 4000, 1, 1, 2, 2},
      {"six runs, one intermediate pass", 4000, 5, 1, 6, 7},
      {"eleven runs, two passes", 4000, 10, 1, 11, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fDict.FieldsDescriptor()->Clear(false);
    Make(c.Pad);
    const int64_t count = c.Slots * fSort->SlotCount() + c.Extra;
    const std::vector<int32_t> keys = RandomKeys(static_cast<size_t>(count), 1000, static_cast<uint32_t>(count));
    PutKeys(keys);
    // The last part of the records is still in the buffer and becomes a run at the first read, so
    // one run is missing here: 5 of 6, or 10 of 11.
    EXPECT_EQ(static_cast<int>(fSort->RunCount()), c.Runs > 0 ? c.Runs - 1 : 0);

    const std::vector<TItem> items = Drain();
    EXPECT_EQ(fDb->Created, c.Tables);
    ASSERT_EQ(static_cast<int64_t>(items.size()), count);
    std::vector<bool> seen(static_cast<size_t>(count));
    for (size_t k = 0; k < items.size(); ++k) {
      if (k > 0) {
        ASSERT_LE(items[k - 1].Key, items[k].Key) << k;
      }
      // Together with the seen list and the count, this shows that the output is the input
      // reordered, with nothing lost, doubled or mixed up between records.
      ASSERT_EQ(items[k].Key, keys[static_cast<size_t>(items[k].Seq)]);
      ASSERT_FALSE(seen[static_cast<size_t>(items[k].Seq)]);
      seen[static_cast<size_t>(items[k].Seq)] = true;
    }
    // Exhausted runs are freed as the merge goes.
    EXPECT_EQ(fSort->RunCount(), 0u);
    EXPECT_EQ(fDb->Live, 0);
    EXPECT_EQ(fSort->Get(nullptr), zbErr::AtEndOfTable);
    fSort.reset();
    // The database serves all the cases, so its count has to start over for each.
    fDb->Created = 0;
  }
}

TEST_F(SortEngineMerge, EqualKeysOfTwoRunsComeFromTheEarlierRunFirst) {
  Make(4000);
  const int32_t slots = static_cast<int32_t>(fSort->SlotCount());
  std::vector<int32_t> keys;
  // The first run gets the sequence numbers below slots, the second the rest. If slots were 10,
  // key 3 would have 3 in the first run and 10 and 17 in the second.
  for (int32_t s = 0; s < 2 * slots; ++s) keys.push_back(s % 7);
  PutKeys(keys);
  const std::vector<TItem> items = Drain();
  ASSERT_EQ(static_cast<int32_t>(items.size()), 2 * slots);
  EXPECT_EQ(fDb->Created, 2);
  for (size_t k = 1; k < items.size(); ++k) {
    if (items[k - 1].Key == items[k].Key) {
      // Rejects a record of the second run directly before an equal key of the first. The order
      // within one run is left open, as the in-memory sort need not keep it: in the example 17
      // before 10 passes, but 10 before 3 does not.
      ASSERT_FALSE(items[k - 1].Seq >= slots && items[k].Seq < slots) << k;
    }
  }
}

// Keys a, a, b, then further keys: in memory, and with the same keys first
// in a merge of two runs.
TEST_F(SortEngineMerge, IterateSameKeyStopsBeforeTheNextKey) {
  for (const bool merging : {false, true}) {
    SCOPED_TRACE(merging ? "merging" : "in memory");
    fDict.FieldsDescriptor()->Clear(false);
    Make(4000);
    std::vector<int32_t> keys = {1, 2, 1};
    if (merging)
      for (uint32_t s = 0; s < fSort->SlotCount(); ++s) keys.push_back(5);
    PutKeys(keys);
    struct TCookie {
      SortEngineMerge* Test;
      std::vector<int32_t> Seqs;
    } cookie{this, {}};
    const auto collect = [](void* aCookie, int64_t aRefNr, PzbByteArray aRecord) {
      EXPECT_EQ(aRefNr, 0);
      auto& c = *static_cast<TCookie*>(aCookie);
      c.Seqs.push_back(c.Test->ItemOf(aRecord).Seq);
      return rirContinue;
    };
    EXPECT_TRUE(fSort->IterateSameKey(nullptr, collect, &cookie));
    // The order of equal keys within a run is not fixed, so the sequence numbers are sorted before
    // they are compared.
    std::sort(cookie.Seqs.begin(), cookie.Seqs.end());
    EXPECT_EQ(cookie.Seqs, (std::vector<int32_t>{0, 2}));
    std::vector<uint8_t> r(fSort->RecLen());
    // Finding the end of a key means looking at the record behind it. That record, key 2, must not
    // be lost and comes with the next Get.
    ASSERT_EQ(fSort->Get(r.data()), 0u);
    EXPECT_EQ(ItemOf(r.data()).Key, 2);
    EXPECT_EQ(ItemOf(r.data()).Seq, 1);
    fSort.reset();
  }
}

// The key-changed flag, the three ways of handing out a record and a stop
// by the iterator (the record it stopped on is consumed).
TEST_F(SortEngineMerge, IterateFlagsKeyChangesAndHandsRecordsOut) {
  // mNoData passes no buffer address at all, mNilBuffer the address of a null pointer, which the
  // engine sets to the record, and mOwnBuffer a buffer into which the engine copies the records.
  enum TMode { mNoData, mNilBuffer, mOwnBuffer };
  for (const bool merging : {false, true}) {
    for (const TMode mode : {mNoData, mNilBuffer, mOwnBuffer}) {
      SCOPED_TRACE(std::to_string(merging) + "/" + std::to_string(mode));
      fDict.FieldsDescriptor()->Clear(false);
      Make(4000);
      std::vector<int32_t> keys = {1, 1, 2};
      if (merging)
        for (uint32_t s = 0; s < fSort->SlotCount(); ++s) keys.push_back(3);
      PutKeys(keys);
      struct TCookie {
        SortEngineMerge* Test;
        bool* KeyChanged;
        std::vector<uint8_t> Own;
        std::vector<std::pair<int32_t, bool>> Seen;
        std::vector<const uint8_t*> Pointers;
      } cookie{this, nullptr, std::vector<uint8_t>(fSort->RecLen() + 8), {}, {}};
      bool keyChanged = false;
      cookie.KeyChanged = &keyChanged;
      PzbByteArray data = mode == mOwnBuffer ? cookie.Own.data() : nullptr;
      const auto iterator = [](void* aCookie, int64_t, PzbByteArray aRecord) {
        auto& c = *static_cast<TCookie*>(aCookie);
        // The callback has no parameter for the flag, so it reads it through the cookie. The
        // engine must have set it before the call.
        c.Seen.emplace_back(c.Test->ItemOf(aRecord).Key, *c.KeyChanged);
        c.Pointers.push_back(aRecord);
        return c.Seen.size() == 4 ? rirStop : rirContinue;
      };
      // Only the merge has a fourth record to stop on.
      EXPECT_EQ(fSort->Iterate(mode == mNoData ? nullptr : &data, &keyChanged, iterator, &cookie), !merging);
      ASSERT_GE(cookie.Seen.size(), 3u);
      // The first record counts as a key change, so for the keys 1, 1, 2 the flags are true,
      // false, true.
      EXPECT_EQ(cookie.Seen[0], std::make_pair(1, true));
      EXPECT_EQ(cookie.Seen[1], std::make_pair(1, false));
      EXPECT_EQ(cookie.Seen[2], std::make_pair(2, true));
      if (mode == mOwnBuffer) {
        for (const uint8_t* p : cookie.Pointers) EXPECT_EQ(p, cookie.Own.data());
      } else if (mode == mNilBuffer) {
        // After the scan the pointer still shows the record handed out last.
        EXPECT_EQ(data, cookie.Pointers.back());
      }
      if (merging) {
        // Stopped on the fourth record, which is gone: what is left are the
        // other 3s.
        EXPECT_EQ(cookie.Seen.size(), 4u);
        // Of the SlotCount() records with key 3, the iterator took one before it stopped.
        EXPECT_EQ(Drain().size(), fSort->SlotCount() - 1);
      } else {
        EXPECT_EQ(cookie.Seen.size(), 3u);
        EXPECT_EQ(fSort->Get(nullptr), zbErr::AtEndOfTable);
      }
      fSort.reset();
    }
  }
}

// A record longer than half the buffer still leaves two slots, so three
// such records make two runs.
TEST_F(SortEngineMerge, TheBufferHoldsAtLeastTwoRecords) {
  // Ten padding fields of 65000 bytes make a record of over 650000 bytes, several fields being
  // used to reach that length.
  Make(65000, 10);
  ASSERT_GT(fSort->RecLen(), TzbMergeSortEngine::kBufferSize / 2);
  EXPECT_EQ(fSort->SlotCount(), 2u);
  PutKeys({3, 1, 2});
  const std::vector<TItem> items = Drain();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Key, 1);
  EXPECT_EQ(items[1].Key, 2);
  EXPECT_EQ(items[2].Key, 3);
  EXPECT_EQ(fDb->Created, 2);
}

TEST_F(SortEngineMerge, ARunThatCannotBeWrittenIsReported) {
  Make(4000);
  const int32_t slots = static_cast<int32_t>(fSort->SlotCount());
  // The buffer's flush fails on its third insert: the record is not added,
  // the half-written run is dropped, and the next put writes the run anew.
  PutKeys(RandomKeys(static_cast<size_t>(slots), 50, 1));
  // Nothing has been inserted yet, because a buffer that is just full is not written. Insert 3 is
  // therefore the third record of the first run.
  fDb->FailInsertAt = 3;
  EXPECT_EQ(fSort->Put(Record(7, slots).data()), kDiskFull);
  EXPECT_EQ(fSort->TotalCount(), slots);
  EXPECT_EQ(fDb->Live, 0);
  // The same record can be put again: the sorted buffer is intact, and the insert counter is
  // already past 3. Now the run is written and the record goes into the emptied buffer.
  EXPECT_EQ(fSort->Put(Record(7, slots).data()), 0u);
  EXPECT_EQ(fSort->RunCount(), 1u);
  EXPECT_EQ(fSort->Put(Record(7, slots + 1).data()), 0u);

  // The flush of the first read fails: that read and every later one say so.
  fDb->FailInsertAt = fDb->Inserts + 1;
  // Unlike a failed Put, a failed read cannot be repeated. The engine keeps the code and gives it
  // again, although the injected failure itself struck once.
  EXPECT_EQ(fSort->Get(nullptr), kDiskFull);
  EXPECT_EQ(fSort->Get(nullptr), kDiskFull);
  // Iterate has no error code to return, so false stands for the failure here as it does for a
  // stop by the iterator.
  EXPECT_FALSE(fSort->Iterate(nullptr, nullptr, [](void*, int64_t, PzbByteArray) { return rirContinue; }, nullptr));
  fSort.reset();
  EXPECT_EQ(fDb->Live, 0);
}

TEST_F(SortEngineMerge, FailuresWhileMergingRaise) {
  struct {
    const char* Name;
    bool FailInsert;  // else a read fails
  } const cases[] = {{"the output of a pass", true}, {"a run read", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fDict.FieldsDescriptor()->Clear(false);
    Make(4000);
    // Six full buffers and one record make seven runs, more than the final merge takes at once, so
    // an intermediate pass is certain.
    PutKeys(RandomKeys(fSort->SlotCount() * 6 + 1, 100, 2));
    if (c.FailInsert)
      fDb->FailInsertAt = fDb->Inserts + fSort->SlotCount() + 10;  // within the intermediate pass
    else
      fDb->FailReadAt = fDb->Reads + 10;
    // A failure during the merge leaves the first Get as an exception, while a failed flush was
    // returned as a code. Later calls return the stored code in both cases.
    EXPECT_EQ(zbErrorCodeOf([&] { fSort->Get(nullptr); }), kDiskFull);
    EXPECT_EQ(fSort->Get(nullptr), kDiskFull);
    fSort.reset();
    EXPECT_EQ(fDb->Live, 0);
    // The counters of the database run on across the cases, so a left-over limit could strike in
    // the next one.
    fDb->FailInsertAt = fDb->FailReadAt = 0;
  }
}

TEST_F(SortEngineMerge, PutAfterReadingIsACallerError) {
  Make(8);
  PutKeys({1});
  EXPECT_EQ(fSort->Get(nullptr), 0u);
  EXPECT_THROW(fSort->Put(Record(2, 1).data()), EAssertionFailed);
}

// The in-memory sort checks the thread's deadline as it partitions.
TEST_F(SortEngineMerge, AnExpiredDeadlineEndsTheSort) {
  Make(8);
  PutKeys(RandomKeys(20000, 1000000, 3));
  // Set after the records are put, so that the exception arises within Get.
  zbSetCheckDeadline([] { throw EzbServerException(15461); });
  const uint32_t code = zbErrorCodeOf([&] { fSort->Get(nullptr); });
  // The hook is removed before the checks, so the second Get shows the remembered code and not a
  // new exception. It would otherwise also stay in force for later tests.
  zbSetCheckDeadline(nullptr);
  EXPECT_EQ(code, 15461u);
  EXPECT_EQ(fSort->Get(nullptr), 15461u);
}

TEST_F(SortEngineMerge, TheMergeSortIsTheDefaultClass) {
  EXPECT_EQ(zbDefaultSortEngineClass.load(), TzbSortEngineClass::For<TzbMergeSortEngine>());
  Make(8);
  static_cast<TzbCompKeyDescriptor*>(fDict.EnsureIndicesDescriptor()->AddIndex("BySeq", 0, idAll, "")->KeyDescriptor())
      ->Add("Seq");
  // Make added ByK first, so index 0 is the sort index and BySeq is the one the engine's copy must
  // leave out.
  TzbIndexDescriptor* index = fDict.IndicesDescriptor()->IndexDescriptor(0);
  const std::unique_ptr<TzbBaseSortEngine> sort = zbDefaultSortEngineClass.load()->Create(fDb, &fDict, index);
  EXPECT_EQ(sort->ClassType(), TzbMergeSortEngine::StaticClass());
  // The caller's dictionary is only read; the engine's copy holds the sort
  // index alone.
  EXPECT_EQ(fDict.IndicesDescriptor()->IndexCount(), 2);
  ASSERT_NE(sort->Dict()->IndicesDescriptor(), nullptr);
  EXPECT_EQ(sort->Dict()->IndicesDescriptor()->IndexCount(), 1);
  // This is the form of dictionary that sadCreateResultSet expects for runs.
  EXPECT_EQ(sort->DictNoIdx()->IndicesDescriptor(), nullptr);
}

}  // namespace

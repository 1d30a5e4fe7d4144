#include "storage/zbseRecordEngineStatic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseHeaderAccess.h"
#include "tests/storage/zbEngineTableFixture.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

constexpr uint32_t kLength = 100;  // record length of the fixture's table
constexpr uint32_t kSlots = 40;    // slots of a 4 KB block for it

int64_t Ref(uint32_t aBlock, uint32_t aSlot) { return TzbStaticRecordEngine::MakeRefNr(aBlock, aSlot); }

// Records carry their key in the first 4 bytes and a marker in the last.
std::vector<uint8_t> RecordOf(uint32_t aKey) {
  std::vector<uint8_t> r(kLength, 0);
  std::memcpy(r.data(), &aKey, 4);
  r[kLength - 1] = 0xEE;
  return r;
}

TzbRecordIteratorResult CollectKeys(void* aCookie, int64_t aRefNr, PzbByteArray aRecord) {
  auto& out = *static_cast<std::vector<std::pair<int64_t, uint32_t>>*>(aCookie);
  out.emplace_back(aRefNr, U32(aRecord));
  return rirContinue;
}

bool EvenKey(void*, PzbByteArray aBuffer) { return U32(aBuffer) % 2 == 0; }

// A "ZB!2" table file on disk whose records are 100 bytes, with the static
// engine; each test works in one open transaction.
class StaticRecordEngineTest : public ::testing::Test, protected TEngineTable {
 protected:
  StaticRecordEngineTest() : TEngineTable("zbseStaticTest") {}

  void SetUp() override {
    fDict->FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
    fDict->FieldsDescriptor()->AddField("Data", "", zbtByteArray, 92, 0, false);
    ASSERT_EQ(int32_t{kLength}, fDict->FieldsDescriptor()->RecordLength());
    Open(true);
  }
  void TearDown() override { Close(); }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fEngine = TzbBaseRecordEngine::CreateEngine(*fDict, {fAccess.get()}, aTrans);
  }
  void DropEngines() override { fEngine.reset(); }

  void Open(bool aCreate) {
    OpenEngines(aCreate);
    fStatic = dynamic_cast<TzbStaticRecordEngine*>(fEngine.get());
    ASSERT_NE(nullptr, fStatic);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
  }

  void Close() {
    fTrans.reset();
    CloseEngines();
  }
  void Reopen() {
    Close();
    Open(false);
  }

  void CommitAll() { Commit(*fTrans); }

  int64_t Add(uint32_t aKey) {
    std::vector<uint8_t> r = RecordOf(aKey);
    int64_t ref = 0;
    fEngine->AddRecord(fTrans.get(), ref, r.data());
    return ref;
  }
  uint32_t KeyAt(int64_t aRef) {
    std::vector<uint8_t> r(kLength);
    fEngine->ReadRecord(fTrans.get(), aRef, r.data());
    return U32(r.data());
  }
  uint32_t Count() {
    uint32_t n = 0;
    fEngine->GetRecordCount(fTrans.get(), n);
    return n;
  }
  std::vector<uint8_t> SectionBytes() {
    std::unique_ptr<TzbBaseFileHeaderAccess> h(fAccess->HeaderAccess(fTrans.get(), false));
    const uint8_t* at = h->Header + fStatic->HeaderSection();
    return {at, at + 20};
  }
  // The transaction's image of a block, writable when aWritable.
  std::vector<uint8_t> BlockBytes(TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock b = fBufMgr->GetBlock(fFile.get(), fTrans.get(), aBlock, false, release);
    std::vector<uint8_t> bytes(b, b + zbUsableBlockSize(*fFile));
    release(b);
    return bytes;
  }
  void EditBlock(TzbBlockNumber aBlock, const std::function<void(TzbStaticDataBlockHeader&, PzbBlock)>& aEdit) {
    TzbReleaseMethod release;
    PzbBlock b = fBufMgr->GetBlock(fFile.get(), fTrans.get(), aBlock, true, release);
    aEdit(*reinterpret_cast<TzbStaticDataBlockHeader*>(b), b);
    release(b);
  }
  uint8_t* SlotOf(PzbBlock aBlock, uint32_t aSlot) {
    return aBlock + fStatic->FirstRecordOffset() + (aSlot - 1) * fStatic->SlotLength();
  }

  std::vector<std::pair<int64_t, uint32_t>> Iterated(bool aBackward, TzbBaseFilterEngine* aFilter) {
    std::vector<std::pair<int64_t, uint32_t>> out;
    int64_t ref = -1;
    if (aBackward)
      fEngine->IterateBackward(fTrans.get(), ref, nullptr, &CollectKeys, &out, aFilter);
    else
      fEngine->Iterate(fTrans.get(), ref, nullptr, &CollectKeys, &out, aFilter);
    EXPECT_EQ(0, ref);
    return out;
  }

  std::unique_ptr<TzbDataDictionary> fDict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbBaseRecordEngine> fEngine;
  TzbStaticRecordEngine* fStatic = nullptr;
  std::unique_ptr<TTrans> fTrans;
};

TEST(StaticRecordGeometry, FollowsUsableSizeAndRecordLength) {
  struct TCase {
    uint32_t Usable;
    uint16_t Length;
    TzbStaticRecordGeometry Expected;
  };
  const TCase cases[] = {
      {4092, 100, {40, 5, 100, 92}},
      {4092, 8, {499, 63, 8, 100}},
      {4092, 2, {984, 123, 4, 156}},  // slots carry the 4-byte free link
      {4092, 97, {41, 6, 98, 74}},  // 98 keeps bit 1: without it 96 < 97
      {8188, 5000, {1, 1, 6144, 2044}},
      {4092, 4060, {}},  // no record fits
      {65532, 65500, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Usable << "/" << c.Length);
    const TzbStaticRecordGeometry g = TzbStaticRecordEngine::CalcGeometry(c.Usable, c.Length);
    EXPECT_EQ(c.Expected.RecsPerBlock, g.RecsPerBlock);
    EXPECT_EQ(c.Expected.InUseArraySize, g.InUseArraySize);
    EXPECT_EQ(c.Expected.RecordLength, g.RecordLength);
    EXPECT_EQ(c.Expected.FirstRecordOffset, g.FirstRecordOffset);
  }
}

TEST(StaticRecordGeometry, IsRegisteredUnderBothNames) {
  EXPECT_EQ(TzbStaticRecordEngine::StaticClass(), TzbBaseRecordEngine::FindEngineClass("ZB1XDEFAULT")->MetaClass());
  EXPECT_EQ(TzbStaticRecordEngine::StaticClass(), TzbBaseRecordEngine::FindEngineClass("static")->MetaClass());
}

TEST(StaticRecordGeometry, CheckDescriptorRaisesTheBlockSize) {
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("Big", "", zbtByteArray, 4996, 0, false);
  TzbBaseRecordEngine::CheckValidDictionary(dict);
  EXPECT_EQ(zbbs8k, dict.FilesDescriptor()->FileDescriptor(0)->BlockSize());

  TzbDataDictionary huge;
  huge.FieldsDescriptor()->AddField("Huge", "", zbtByteArray, 65530, 0, false);
  EXPECT_EQ(15495u, zbErrorCodeOf([&] { TzbBaseRecordEngine::CheckValidDictionary(huge); }));
}

TEST_F(StaticRecordEngineTest, GeometryOfTheFile) {
  EXPECT_EQ(40, fStatic->RecsPerBlock());
  EXPECT_EQ(5, fStatic->InUseArraySize());
  EXPECT_EQ(100, fStatic->SlotLength());
  EXPECT_EQ(92, fStatic->FirstRecordOffset());
  EXPECT_FALSE(fStatic->FileIsV1());
  EXPECT_EQ(fDict->RecordDescriptor()->ID(), fEngine->GetRecoverID());
}

TEST_F(StaticRecordEngineTest, GoldenImagesAfterInsertsAndDeletes) {
  int64_t refs[6];
  for (uint32_t k = 1; k <= 5; ++k) refs[k] = Add(k);
  const uint32_t block = static_cast<uint32_t>(refs[1] >> 32);
  for (uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(Ref(block, k), refs[k]);
  fEngine->DeleteRecord(fTrans.get(), refs[2]);
  fEngine->DeleteRecord(fTrans.get(), refs[4]);
  EXPECT_EQ(Ref(block, 4), Add(6));  // the last freed slot is reused first

  // records 4, first and last block, 36 free slots, free-slot chain head
  const std::vector<uint8_t> section = {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 36, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_EQ(1u, block);
  EXPECT_EQ(section, SectionBytes());

  std::vector<uint8_t> golden(4092, 0);
  auto put = [&](size_t aAt, std::initializer_list<uint8_t> aBytes) {
    std::copy(aBytes.begin(), aBytes.end(), golden.begin() + static_cast<std::ptrdiff_t>(aAt));
  };
  put(0, {'Z', 'B', 'D', 'H', 1, 0, 0, 0});
  put(16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 4, 0});  // next, prev, next free, first free 2, 4 records
  put(32, {0x1D, 0, 0, 0, 0});                                // slots 1, 3, 4, 5 in use
  put(92, {1, 0, 0, 0});                                      // slot 1: record 1
  put(191, {0xEE});
  put(192, {6, 0, 0, 0});  // slot 2: free, links to 6, keeps the rest of record 2
  put(291, {0xEE});
  put(292, {3, 0, 0, 0});  // slot 3: record 3
  put(391, {0xEE});
  put(392, {6, 0, 0, 0});  // slot 4: record 6
  put(491, {0xEE});
  put(492, {5, 0, 0, 0});  // slot 5: record 5
  put(591, {0xEE});
  // Slots 6 .. 40 were never used: each links to the next, the last to none.
  for (uint32_t s = 6; s < 40; ++s) put(92 + (s - 1) * 100, {static_cast<uint8_t>(s + 1)});
  std::vector<uint8_t> image = BlockBytes(block);
  std::fill(image.begin() + 8, image.begin() + 16, 0);  // the LSN is the commit's
  EXPECT_EQ(golden, image);
}

TEST_F(StaticRecordEngineTest, FullBlockWithAFreedSlotIsFilledFirst) {
  EXPECT_EQ(Ref(1, 1), Add(0));
  std::vector<uint8_t> s = SectionBytes();
  EXPECT_EQ(kSlots - 1, U32(&s[12]));
  for (uint32_t k = 1; k <= kSlots; ++k) Add(k);  // fills block 1, starts block 2
  EXPECT_EQ(Ref(2, 2), Add(99));
  fEngine->DeleteRecord(fTrans.get(), Ref(1, 7));
  const std::vector<uint8_t> section = {41, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 39, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(section, SectionBytes());
  std::vector<uint8_t> b1 = BlockBytes(1);
  EXPECT_EQ(2u, U32(&b1[24]));  // block 1 heads the free-slot chain, block 2 follows
  EXPECT_EQ(Ref(1, 7), Add(100));
  EXPECT_EQ(Ref(2, 3), Add(101));

  // Deleting everything keeps the blocks.
  for (int64_t ref = 0;;) {
    fEngine->ReadNextRecord(fTrans.get(), 0, ref, nullptr);
    if (ref == 0) break;
    fEngine->DeleteRecord(fTrans.get(), ref);
  }
  s = SectionBytes();
  EXPECT_EQ(0u, U32(&s[0]));
  EXPECT_EQ(2 * kSlots, U32(&s[12]));
  EXPECT_EQ(Ref(1, kSlots), Add(7));  // block 1 heads the chain, its last freed slot first
}

TEST_F(StaticRecordEngineTest, ReadUpdateAndErrors) {
  const int64_t a = Add(1);
  const int64_t b = Add(2);
  std::vector<uint8_t> old(kLength), fresh = RecordOf(22);
  fEngine->UpdateRecord(fTrans.get(), b, fresh.data(), old.data());
  EXPECT_EQ(RecordOf(2), old);
  EXPECT_EQ(22u, KeyAt(b));
  fEngine->DeleteRecord(fTrans.get(), a);

  EXPECT_EQ(8708u, zbErrorCodeOf([&] { KeyAt(a); }));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { KeyAt(a); }),
                         "Record has been deleted, cannot read/delete/update it ["));
  EXPECT_EQ(8708u, zbErrorCodeOf([&] { fEngine->DeleteRecord(fTrans.get(), a); }));
  EXPECT_EQ(8708u, zbErrorCodeOf([&] { fEngine->UpdateRecord(fTrans.get(), a, fresh.data(), nullptr); }));

  struct TCase {
    int64_t Ref;
    uint32_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {Ref(1, 0), 15412, "Number is not a valid ZorbeDB record reference number ["},
      {Ref(1, kSlots + 1), 15412, "Number is not a valid ZorbeDB record reference number ["},
      {Ref(0, 1), 15409, "Block number is either < 0, or >= number of blocks in file ["},
      {Ref(500, 1), 15409, "Block number is either < 0, or >= number of blocks in file ["},
      {-1, 15409, "Block number is either < 0, or >= number of blocks in file ["},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ref);
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] { KeyAt(c.Ref); }));
    EXPECT_TRUE(zbContains(zbMessageOf([&] { KeyAt(c.Ref); }), c.Text));
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] { fEngine->DeleteRecord(fTrans.get(), c.Ref); }));
  }
  EXPECT_EQ(1u, Count());
}

TEST_F(StaticRecordEngineTest, BadValuesInBlocksAreRefused) {
  for (uint32_t k = 0; k < kSlots + 3; ++k) Add(k);  // block 1 full, block 2 with 3 records
  CommitAll();
  auto add = [&] { Add(1000); };
  auto iterate = [&] { Iterated(false, nullptr); };
  auto iterateBack = [&] { Iterated(true, nullptr); };
  auto read = [&] { KeyAt(Ref(2, 1)); };
  auto del = [&] { fEngine->DeleteRecord(fTrans.get(), Ref(1, 5)); };
  const struct {
    const char* Name;
    TzbBlockNumber Block;
    std::function<void(TzbStaticDataBlockHeader&, PzbBlock)> Edit;
    std::function<void()> Op;
    uint32_t Code;
  } cases[] = {
      {"signature", 2, [](auto& h, auto) { h.dbhCommon.bchSignature[0] = 'X'; }, read, 15413},
      {"record count", 2, [](auto& h, auto) { h.dbhRecordCount = kSlots + 1; }, read, 8962},
      {"first free slot", 2, [](auto& h, auto) { h.dbhFirstFree = kSlots + 1; }, add, 8962},
      {"free slot in use", 2, [](auto& h, auto) { h.dbhFirstFree = 1; }, add, 8962},
      {"free slot link", 2, [&](auto&, auto b) { std::memset(SlotOf(b, 4), 0xFF, 4); }, add, 8962},
      {"next link", 1, [](auto& h, auto) { h.dbhNext = 9999; }, iterate, 15409},
      {"chain circle", 2, [](auto& h, auto) { h.dbhNext = 1; }, iterate, 8962},
      {"backward circle", 1, [](auto& h, auto) { h.dbhPrev = 2; }, iterateBack, 8962},
      {"full block on chain", 1, [](auto& h, auto) { h.dbhNextFree = 2; }, del, 8962},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EditBlock(c.Block, c.Edit);
    EXPECT_EQ(c.Code, zbErrorCodeOf(c.Op));
    fTrans->Rollback();
  }
  // A full block at the head of the free-slot chain: neither handed out nor
  // pushed onto the chain a second time.
  EditBlock(2, [](auto& h, auto) { h.dbhFirstFree = 0; });
  EXPECT_EQ(8962u, zbErrorCodeOf(add));
  EXPECT_EQ(8962u, zbErrorCodeOf([&] { fEngine->DeleteRecord(fTrans.get(), Ref(2, 1)); }));
}

TEST_F(StaticRecordEngineTest, ManyRecordsSurviveReopen) {
  constexpr uint32_t kCount = 100000;
  std::vector<int64_t> refs(kCount);
  for (uint32_t k = 0; k < kCount; ++k) refs[k] = Add(k);
  std::set<uint32_t> live;
  for (uint32_t k = 0; k < kCount; ++k) {
    if (k % 7 == 3)
      fEngine->DeleteRecord(fTrans.get(), refs[k]);
    else
      live.insert(k);
  }
  CommitAll();
  Reopen();
  EXPECT_EQ(live.size(), Count());
  std::vector<std::pair<int64_t, uint32_t>> seen = Iterated(false, nullptr);
  ASSERT_EQ(live.size(), seen.size());
  uint32_t i = 0;
  for (uint32_t key : live) {
    EXPECT_EQ(refs[key], seen[i].first);
    EXPECT_EQ(key, seen[i++].second);
  }
  for (uint32_t k = 0; k < kCount; k += 997) {
    if (live.count(k))
      EXPECT_EQ(k, KeyAt(refs[k]));
    else
      EXPECT_EQ(8708u, zbErrorCodeOf([&] { KeyAt(refs[k]); }));
  }
}

TEST_F(StaticRecordEngineTest, IterationAgreesWithRecordNumbers) {
  // Block 1 ends up empty, block 3 too; blocks 2 and 4 keep a mix.
  std::vector<int64_t> refs;
  for (uint32_t k = 0; k < 4 * kSlots; ++k) refs.push_back(Add(k));
  for (uint32_t k = 0; k < 4 * kSlots; ++k) {
    const uint32_t block = k / kSlots;
    if (block == 0 || block == 2 || k % 3 == 0) fEngine->DeleteRecord(fTrans.get(), refs[k]);
  }
  TzbCallbackFilterDescriptor evenDesc(nullptr, &EvenKey);
  std::unique_ptr<TzbBaseFilterEngine> even(new TzbCallbackFilterEngine(&evenDesc, nullptr));
  even->SetActive(true);
  std::unique_ptr<TzbBaseFilterEngine> inactive(new TzbCallbackFilterEngine(&evenDesc, nullptr));

  for (TzbBaseFilterEngine* filter : {static_cast<TzbBaseFilterEngine*>(nullptr), inactive.get(), even.get()}) {
    SCOPED_TRACE(filter == even.get() ? "even keys" : "all records");
    const auto forward = Iterated(false, filter);
    auto backward = Iterated(true, filter);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    ASSERT_FALSE(forward.empty());
    EXPECT_EQ(Ref(2, 1), forward.front().first);  // block 1 is empty
    const uint32_t n = static_cast<uint32_t>(forward.size());
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t recNo = 0;
      int64_t ref = 0;
      EXPECT_EQ(0u, fEngine->RecNoGet(fTrans.get(), forward[i].first, filter, recNo, false));
      EXPECT_EQ(i + 1, recNo);
      EXPECT_EQ(0u, fEngine->RecNoGet(fTrans.get(), forward[i].first, filter, recNo, true));
      EXPECT_EQ(n - i, recNo);
      EXPECT_EQ(0u, fEngine->RecNoSet(fTrans.get(), i + 1, ref, filter, false));
      EXPECT_EQ(forward[i].first, ref);
      EXPECT_EQ(0u, fEngine->RecNoSet(fTrans.get(), n - i, ref, filter, true));
      EXPECT_EQ(forward[i].first, ref);
    }
    int64_t ref = 1;
    EXPECT_EQ(8706u, fEngine->RecNoSet(fTrans.get(), n + 1, ref, filter, false));
    EXPECT_EQ(0, ref);
    EXPECT_EQ(8706u, fEngine->RecNoSet(fTrans.get(), 0, ref, filter, false));
    uint32_t recNo = 0;
    EXPECT_EQ(8709u, fEngine->RecNoGet(fTrans.get(), refs[0], filter, recNo, false));  // deleted
  }
  uint32_t recNo = 0;
  EXPECT_EQ(8709u, fEngine->RecNoGet(fTrans.get(), refs[kSlots + 1], even.get(), recNo, false));  // odd key
  EXPECT_EQ(8706u, fEngine->RecNoGet(fTrans.get(), Ref(77, 1), nullptr, recNo, false));       // no such block

  // Next and previous walk the same records as the iteration.
  const auto all = Iterated(false, nullptr);
  std::vector<std::pair<int64_t, uint32_t>> next, prev;
  std::vector<uint8_t> buf(kLength);
  for (int64_t ref = 0;;) {
    fEngine->ReadNextRecord(fTrans.get(), ref, ref, buf.data());
    if (ref == 0) break;
    next.emplace_back(ref, U32(buf.data()));
  }
  for (int64_t ref = 0;;) {
    fEngine->ReadPrevRecord(fTrans.get(), ref, ref, buf.data());
    if (ref == 0) break;
    prev.emplace_back(ref, U32(buf.data()));
  }
  std::reverse(prev.begin(), prev.end());
  EXPECT_EQ(all, next);
  EXPECT_EQ(all, prev);
}

TEST_F(StaticRecordEngineTest, IterationHandsOverCopiesOrAddresses) {
  for (uint32_t k = 1; k <= 3; ++k) Add(k);
  struct TSeen {
    std::vector<PzbByteArray> Records;
    int StopAt;
  } seen{{}, 2};
  auto iterator = [](void* aCookie, int64_t, PzbByteArray aRecord) {
    auto& s = *static_cast<TSeen*>(aCookie);
    s.Records.push_back(aRecord);
    return static_cast<int>(s.Records.size()) == s.StopAt ? rirStop : rirContinue;
  };
  std::vector<uint8_t> buf(kLength);
  PzbByteArray data = buf.data();
  int64_t ref = 0;
  fEngine->Iterate(fTrans.get(), ref, &data, iterator, &seen, nullptr);
  EXPECT_EQ(Ref(1, 2), ref);  // stopped on the second record
  EXPECT_EQ(buf.data(), seen.Records[1]);
  EXPECT_EQ(RecordOf(2), buf);

  seen = {{}, 0};
  data = nullptr;
  fEngine->Iterate(fTrans.get(), ref, &data, iterator, &seen, nullptr);
  ASSERT_EQ(3u, seen.Records.size());
  EXPECT_EQ(100, seen.Records[1] - seen.Records[0]);  // slot addresses, not one reused buffer
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(RecordOf(2), buf);  // untouched by the second pass

  seen = {{}, 1};
  EXPECT_EQ(rirStop, fEngine->ReadRecordForIterate(fTrans.get(), Ref(1, 3), &data, iterator, &seen, nullptr));
  EXPECT_EQ(8708u, zbErrorCodeOf([&] {
              fEngine->ReadRecordForIterate(fTrans.get(), Ref(1, 4), &data, iterator, &seen, nullptr);
            }));
}

TEST_F(StaticRecordEngineTest, RecoveryFindsEveryLiveRecord) {
  std::set<uint32_t> live;
  for (uint32_t k = 0; k < 3 * kSlots; ++k) {
    const int64_t ref = Add(k);
    if (k % 4 == 1)
      fEngine->DeleteRecord(fTrans.get(), ref);
    else
      live.insert(k);
  }
  CommitAll();
  std::vector<std::pair<int64_t, uint32_t>> found;
  std::vector<uint8_t> buf(kLength);
  for (TzbBlockNumber n = 0; n < fFile->fiUsedBlocks; ++n) {
    std::vector<uint8_t> image = BlockBytes(n);
    PzbByteArray data = buf.data();
    const size_t before = found.size();
    const TzbRecordIteratorResult r = fEngine->RecoverIterate(image.data(), n, &data, &CollectKeys, &found);
    EXPECT_EQ(rirContinue, r);
    if (n == 0) {
      EXPECT_EQ(before, found.size());  // the header block holds no records
    }
    // An image filed under another number is not taken.
    EXPECT_EQ(rirContinue, fEngine->RecoverIterate(image.data(), n + 1, nullptr, &CollectKeys, nullptr));
  }
  std::set<uint32_t> keys;
  for (const auto& f : found) {
    EXPECT_EQ(0, f.first);
    keys.insert(f.second);
  }
  EXPECT_EQ(live, keys);
  EXPECT_EQ(live.size(), found.size());
  EXPECT_EQ(rirContinue, fEngine->RecoverIterate(nullptr, 1, nullptr, &CollectKeys, nullptr));
}

TEST_F(StaticRecordEngineTest, RollbackRestoresCountAndFreeSlotChain) {
  std::vector<int64_t> refs;
  for (uint32_t k = 0; k < kSlots + 5; ++k) refs.push_back(Add(k));
  fEngine->DeleteRecord(fTrans.get(), refs[3]);
  CommitAll();
  const std::vector<uint8_t> section = SectionBytes();
  const std::vector<uint8_t> block1 = BlockBytes(1);

  for (uint32_t k = 0; k < 2 * kSlots; ++k) Add(1000 + k);
  fEngine->DeleteRecord(fTrans.get(), refs[10]);
  fEngine->DeleteRecord(fTrans.get(), refs[kSlots + 1]);
  fTrans->Rollback();

  EXPECT_EQ(section, SectionBytes());
  EXPECT_EQ(block1, BlockBytes(1));
  EXPECT_EQ(kSlots + 4, Count());
  EXPECT_EQ(Ref(1, 4), Add(5000));  // block 1 heads the chain again
  EXPECT_EQ(Ref(2, 6), Add(5001));
}

// Appends of one run, which keep the header and the block being filled from
// one record to the next, leave the file as single appends do: the freed
// slots of full blocks first, then the rest of the last block, then new
// blocks; and a rollback takes them back alike.
TEST_F(StaticRecordEngineTest, AppendsOfARunPlaceRecordsAsSingleAppendsDo) {
  std::vector<int64_t> refs;
  for (uint32_t k = 0; k < kSlots + 5; ++k) refs.push_back(Add(k));
  fEngine->DeleteRecord(fTrans.get(), refs[3]);
  fEngine->DeleteRecord(fTrans.get(), refs[kSlots + 1]);
  CommitAll();
  const std::vector<uint8_t> committed = SectionBytes();
  struct TState {
    std::vector<int64_t> Refs;
    std::vector<uint8_t> Section;
    std::vector<std::vector<uint8_t>> Blocks;
    uint32_t Count = 0;
  };
  const uint32_t appends = 2 * kSlots + 3;
  auto appendAll = [&](bool aInRun) {
    TState state;
    TzbRecordAddRun run;
    for (uint32_t k = 0; k < appends; ++k) {
      std::vector<uint8_t> r = RecordOf(1000 + k);
      int64_t ref = 0;
      if (aInRun)
        fEngine->AddRecordInRun(fTrans.get(), ref, r.data(), run);
      else
        fEngine->AddRecord(fTrans.get(), ref, r.data());
      state.Refs.push_back(ref);
    }
    run.Drop();
    for (uint32_t k = 0; k < appends; ++k) EXPECT_EQ(1000 + k, KeyAt(state.Refs[k]));
    state.Section = SectionBytes();
    for (uint32_t b = 1; b <= 4; ++b) state.Blocks.push_back(BlockBytes(b));
    state.Count = Count();
    return state;
  };
  const TState single = appendAll(false);
  fTrans->Rollback();
  EXPECT_EQ(committed, SectionBytes());
  const TState inRun = appendAll(true);
  EXPECT_EQ(single.Refs, inRun.Refs);
  EXPECT_EQ(Ref(1, 4), inRun.Refs[0]);
  EXPECT_EQ(Ref(2, 2), inRun.Refs[1]);
  EXPECT_EQ(single.Section, inRun.Section);
  EXPECT_EQ(single.Count, inRun.Count);
  ASSERT_EQ(single.Blocks.size(), inRun.Blocks.size());
  for (size_t b = 0; b < single.Blocks.size(); ++b) {
    // The LSN is the commit's.
    std::vector<uint8_t> left = single.Blocks[b], right = inRun.Blocks[b];
    std::fill(left.begin() + 8, left.begin() + 16, 0);
    std::fill(right.begin() + 8, right.begin() + 16, 0);
    EXPECT_EQ(left, right) << "block " << b + 1;
  }
  fTrans->Rollback();
  EXPECT_EQ(committed, SectionBytes());
  EXPECT_EQ(kSlots + 3, Count());
  // A run survives to be committed and read again after a reopen.
  TzbRecordAddRun run;
  std::vector<int64_t> kept;
  for (uint32_t k = 0; k < kSlots; ++k) {
    std::vector<uint8_t> r = RecordOf(5000 + k);
    int64_t ref = 0;
    fEngine->AddRecordInRun(fTrans.get(), ref, r.data(), run);
    kept.push_back(ref);
  }
  run.Drop();
  CommitAll();
  Reopen();
  EXPECT_EQ(2 * kSlots + 3, Count());
  for (uint32_t k = 0; k < kSlots; ++k) EXPECT_EQ(5000 + k, KeyAt(kept[k]));
}

TEST_F(StaticRecordEngineTest, ReplaceAllRecordsChangesInPlace) {
  for (uint32_t k = 0; k < kSlots + 2; ++k) Add(k);
  fEngine->DeleteRecord(fTrans.get(), Ref(1, 1));
  fEngine->ReplaceAllRecords(fTrans.get(), [](PzbByteArray aRecord) {
    const uint32_t key = U32(aRecord) + 500;
    std::memcpy(aRecord, &key, 4);
    return 0u;
  });
  const auto all = Iterated(false, nullptr);
  ASSERT_EQ(size_t{kSlots + 1}, all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(501 + i, all[i].second);
  int calls = 0;
  EXPECT_EQ(12345u, zbErrorCodeOf([&] {
              fEngine->ReplaceAllRecords(fTrans.get(), [&](PzbByteArray) { return ++calls == 2 ? 12345u : 0u; });
            }));
  EXPECT_EQ(2, calls);
}

TEST_F(StaticRecordEngineTest, EmptyTable) {
  int64_t ref = 5;
  fEngine->ReadNextRecord(fTrans.get(), 0, ref, nullptr);
  EXPECT_EQ(0, ref);
  fEngine->ReadPrevRecord(fTrans.get(), 0, ref, nullptr);
  EXPECT_EQ(0, ref);
  uint32_t recNo = 0;
  EXPECT_EQ(8706u, fEngine->RecNoSet(fTrans.get(), 1, ref, nullptr, false));
  EXPECT_EQ(8706u, fEngine->RecNoGet(fTrans.get(), Ref(1, 1), nullptr, recNo, false));
  EXPECT_TRUE(Iterated(false, nullptr).empty());
  EXPECT_EQ(0u, Count());
  const int64_t last = Add(1);
  fEngine->ReadNextRecord(fTrans.get(), last, ref, nullptr);
  EXPECT_EQ(0, ref);
}

}  // namespace

/*
 * These tests drive the heap engine through real blocks and check that its heap map, the list of
 * data blocks with their free space, agrees with the blocks themselves. The fixture builds an
 * engine over a file header section that holds the number of the first map block, and a handler
 * counts the data blocks as they come and go. A segment is named by a 64-bit reference with the
 * block number in the high half and the handle inside that block in the low half. The tests
 * allocate, resize and free through such references, then compare map, blocks and counter, also
 * after a reopen, a rollback and deliberate damage.
 */
#include "storage/zbseHeapEngineCached.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseBlockHeapEngineNonfragmenting.h"
#include "storage/zbsrHeldBlock.h"
#include "tests/storage/zbEngineTableFixture.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

// Copying with memcpy lets a value be written at an offset that is not aligned for its type.
void PutCachedU32(uint8_t* aAt, uint32_t aValue) { std::memcpy(aAt, &aValue, 4); }
void PutCachedU16(uint8_t* aAt, uint16_t aValue) { std::memcpy(aAt, &aValue, 2); }

// Keeps the first heap map block in a 4-byte header section and counts the
// data blocks it is told of.
class TTestHandler : public TzbHeapHeaderHandler {
 public:
  // The counter belongs to the fixture, not to the handler, so the count carries on when the
  // engine is dropped and built again.
  explicit TTestHandler(uint16_t aSection, int* aLiveBlocks) : fSection(aSection), fLiveBlocks(aLiveBlocks) {}
  void DataBlockCreated(TzbBaseTransaction*, TzbBaseFileHeaderAccess*, PzbBlock) override { ++*fLiveBlocks; }
  void DataBlockDeleting(TzbBaseTransaction*, TzbBaseFileHeaderAccess*, PzbBlock) override { --*fLiveBlocks; }
  uint32_t GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeader) override {
    return U32(aHeader->Header + fSection);
  }
  void SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeader, uint32_t aBlock) override {
    PutCachedU32(aHeader->Header + fSection, aBlock);
  }

 private:
  uint16_t fSection;
  int* fLiveBlocks;
};

class HeapEngineTest : public TEngineTableTest {
 protected:
  HeapEngineTest() { fDescriptor.AddBlockHeapDescriptor(); }

  // With a transaction the file is new: the section is registered for creation and set to 0, which
  // stands for no map block. Without one the section is only looked up and its stored block number
  // is kept.
  void CreateEngines(TzbBaseTransaction* aTrans) override {
    std::unique_ptr<TzbBaseFileHeaderAccess> header(fAccess->HeaderAccess(aTrans, aTrans != nullptr));
    fSection = header->RegisterHeaderSection("HeapTest", 4, aTrans != nullptr, false);
    if (aTrans) PutCachedU32(header->Header + fSection, 0);
    // Header access ends here, before the engine is created.
    header.reset();
    fEngine = TzbBaseHeapEngine::CreateEngine(&fDescriptor, fAccess.get(),
                                              std::make_unique<TTestHandler>(fSection, &fLiveBlocks));
    // The cast is unchecked and relies on this descriptor yielding a cached engine. fHeap does not
    // own anything and is usable only while fEngine lives.
    fHeap = static_cast<TzbCachedHeapEngine*>(fEngine.get());
  }
  void DropEngines() override { fEngine.reset(); }

  int64_t Alloc(const std::string& aBytes) {
    return fHeap->AllocSegment(fTrans.get(), {aBytes.data()}, {static_cast<uint32_t>(aBytes.size())});
  }
  // The pointer from GetSegment leads into the held block, so the bytes are copied out before the
  // block is released.
  std::string Get(int64_t aRef) {
    uint16_t size = 0;
    PzbBlock block = nullptr;
    TzbReleaseMethod release;
    uint8_t* p = fHeap->GetSegment(fTrans.get(), aRef, false, size, block, release);
    std::string bytes(reinterpret_cast<char*>(p), size);
    release(block);
    return bytes;
  }
  // The segment is freed in the block itself, with the low half of the reference as its handle.
  // Nothing else is called on fHeap, so the tests count on the map entry and an emptied block
  // being dealt with by the time held is released.
  void Free(int64_t aRef) {
    uint16_t size = 0;
    TzbHeldBlock held;
    fHeap->GetSegment(fTrans.get(), aRef, true, size, held.Block, held.Release);
    fHeap->BlockHeapEngine()->FreeSegment(held.Block, static_cast<uint32_t>(aRef));
  }
  uint32_t FirstMapBlock() { return U32(Header()->Header + fSection); }
  // Asks the block rather than the map, which gives the tests a second source to compare the
  // listed value with.
  uint16_t FreeSpaceOf(uint32_t aBlock) {
    TzbHeldBlock held;
    held.Block = fHeap->ReadBlockHeap(fTrans.get(), aBlock, false, held.Release);
    return fHeap->BlockHeapEngine()->GetFreespace(held.Block);
  }
  // Data block -> listed free space, as the engine holds the map.
  std::map<uint32_t, uint16_t> Listed() {
    // A block listed twice makes emplace report false and fails the test, even across different
    // map blocks.
    std::map<uint32_t, uint16_t> listed;
    for (const auto& m : fHeap->HeapMap(fTrans.get()))
      for (const auto& e : m.hmpiBlockInfos) EXPECT_TRUE(listed.emplace(e.hdbiBlockNumber, e.hdbiFreeSpace).second);
    return listed;
  }

  // Declared before fEngine and so destroyed after it, as the engine is created with a pointer to
  // this descriptor.
  TzbBaseHeapDescriptor fDescriptor{nullptr};
  std::unique_ptr<TzbBaseHeapEngine> fEngine;
  TzbCachedHeapEngine* fHeap = nullptr;
  uint16_t fSection = 0;
  int fLiveBlocks = 0;
};

TEST_F(HeapEngineTest, TheFirstSegmentMakesADataBlockAndTheHeapMapThatListsIt) {
  EXPECT_EQ(0u, FirstMapBlock());
  const int64_t ref = Alloc("first");
  const uint32_t data = static_cast<uint32_t>(ref >> 32);
  EXPECT_EQ(1u, static_cast<uint32_t>(ref));
  EXPECT_EQ(1, fLiveBlocks);
  EXPECT_EQ("ZBHD", SignatureOf(data));
  const uint32_t map = FirstMapBlock();
  ASSERT_NE(0u, map);
  EXPECT_EQ("ZBHM", SignatureOf(map));
  const auto listed = Listed();
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(FreeSpaceOf(data), listed.at(data));
  EXPECT_EQ("first", Get(ref));
  // A map block spends 22 bytes on its header and 6 on each entry, 4 for the block number and 2
  // for the free space. With 4000 usable bytes that would be 3978 / 6 = 663 entries.
  EXPECT_EQ(static_cast<uint16_t>((Usable() - 22) / 6), fHeap->MaxEntries());

  // Nothing to store, or more than one block holds: no segment.
  EXPECT_EQ(0, fHeap->AllocSegment(fTrans.get(), {nullptr}, {0}));
  const std::string huge(fHeap->BlockHeapEngine()->MaxSegmentSize() + 1, 'h');
  // The unchanged block count shows that a refused allocation leaves no new block behind.
  const uint32_t used = UsedBlocks();
  EXPECT_EQ(0, Alloc(huge));
  EXPECT_EQ(used, UsedBlocks());
}

TEST_F(HeapEngineTest, ASegmentGoesToTheMostFreeBlockOrToANewOne) {
  const uint32_t max = fHeap->BlockHeapEngine()->MaxSegmentSize();
  // Equal lengths leave a and b with equal free space, about 1000 bytes each, while c leaves about
  // 500. None of the three fits in what another leaves, so each takes its own block.
  const int64_t a = Alloc(std::string(max - 1000, 'a'));
  const int64_t b = Alloc(std::string(max - 1000, 'b'));
  const int64_t c = Alloc(std::string(max - 500, 'c'));
  const uint32_t ba = static_cast<uint32_t>(a >> 32), bb = static_cast<uint32_t>(b >> 32),
                 bc = static_cast<uint32_t>(c >> 32);
  EXPECT_EQ(3u, std::set<uint32_t>({ba, bb, bc}).size());
  // Blocks a and b tie on free space: the higher number wins.
  const int64_t small = Alloc(std::string(50, 's'));
  EXPECT_EQ(std::max(ba, bb), static_cast<uint32_t>(small >> 32));
  // Too big for the most free block, though it would fit nowhere else either: a new block.
  const uint32_t before = UsedBlocks();
  // 1200 bytes exceed the roughly 1000 left in the best block. The block number test is just a
  // lower bound; the live count of 4 is what proves that a block was added.
  const int64_t big = Alloc(std::string(1200, 'B'));
  EXPECT_GE(static_cast<uint32_t>(big >> 32), before - 1);
  EXPECT_EQ(4, fLiveBlocks);
}

TEST_F(HeapEngineTest, AnExtendedAllocationSplitsUnlessToldNotTo) {
  const uint32_t max = fHeap->BlockHeapEngine()->MaxSegmentSize();
  Alloc(std::string(max - 700, 'x'));
  const uint16_t most = Listed().begin()->second;
  const std::string bytes(3000, 'y');
  uint32_t size = 0;
  // Here 17 is the least acceptable size, 16 bytes of header plus one item of 1 byte. The last
  // argument, false, allows a shorter segment that fills the space left in a listed block.
  int64_t ref = fHeap->AllocSegmentEx(fTrans.get(), {bytes.data()}, {3000}, 17, size, 16, 1, false);
  // The grant equals the listed free space exactly, so that figure is already net of what a new
  // segment costs in the block.
  EXPECT_EQ(most, size);
  EXPECT_EQ(bytes.substr(0, size), Get(ref));
  ref = fHeap->AllocSegmentEx(fTrans.get(), {bytes.data()}, {3000}, 17, size, 16, 1, true);
  EXPECT_EQ(3000u, size);
  // Above the largest segment the map is not asked: a new block gives the largest.
  const std::string more(5000, 'z');
  ref = fHeap->AllocSegmentEx(fTrans.get(), {more.data()}, {5000}, 17, size, 16, 1, false);
  EXPECT_EQ(max, size);
  EXPECT_EQ(more.substr(0, max), Get(ref));
  // Items: the header plus whole items.
  ref = fHeap->AllocSegmentEx(fTrans.get(), {nullptr, more.data()}, {1, 30}, 13, size, 1, 12, true);
  EXPECT_EQ(25u, size);
  // A minimum above the largest segment can't be met even by a new block, so the result is 0.
  EXPECT_EQ(0, fHeap->AllocSegmentEx(fTrans.get(), {nullptr}, {1}, max + 1, size, 0, 1, false));
}

// A random run of allocations, resizes and frees, checked against a model
// and against the blocks after every step, then across a reopen.
TEST_F(HeapEngineTest, ARandomRunKeepsTheHeapMapTrueAndFreesEmptyBlocks) {
  // The fixed seed makes each run take the same steps, so a failing step number can be reproduced.
  std::mt19937 rng(7);
  std::map<int64_t, std::string> model;
  auto check = [&](int step) {
    std::set<uint32_t> dataBlocks;
    for (const auto& [ref, bytes] : model) {
      ASSERT_EQ(bytes, Get(ref)) << step;
      dataBlocks.insert(static_cast<uint32_t>(ref >> 32));
    }
    // Blocks are counted from the live references alone, so a block that lost its last segment but
    // was not deleted shows up as a difference.
    ASSERT_EQ(static_cast<int>(dataBlocks.size()), fLiveBlocks) << step;
    const auto listed = Listed();
    for (uint32_t block : dataBlocks) {
      TzbHeldBlock held;
      held.Block = fHeap->ReadBlockHeap(fTrans.get(), block, false, held.Release);
      auto* heap = static_cast<TzbNonfragmentingBlockHeapEngine*>(fHeap->BlockHeapEngine());
      ASSERT_NO_THROW(heap->VerifyBlock(held.Block, false)) << step;
      const uint16_t free = heap->GetFreespace(held.Block);
      // Blocks with less free space than the cutoff must be absent from the map; the others must
      // be listed with their exact free space.
      if (free >= fHeap->CutoffSize()) {
        ASSERT_EQ(1u, listed.count(block)) << step;
        ASSERT_EQ(free, listed.at(block)) << step;
      } else {
        ASSERT_EQ(0u, listed.count(block)) << step;
      }
    }
    // Subtracting the listed blocks that hold a live segment must leave 0, so no entry points to a
    // block that is gone.
    ASSERT_EQ(0u, listed.size() - std::count_if(listed.begin(), listed.end(), [&](auto& e) {
                       return dataBlocks.count(e.first) != 0;
                     }))
        << step;
  };
  for (int step = 0; step < 1500; ++step) {
    // Values 0 to 4 allocate, 5 to 7 free and 8 or 9 resize. An empty model forces an allocation.
    const int op = static_cast<int>(rng() % 10);
    if (op < 5 || model.empty()) {
      // About a third of the segments may reach 3000 bytes and the rest stay within 200, which
      // mixes nearly full blocks with crowded ones. The length is at least 1, since an empty
      // segment gets no reference.
      std::string bytes(rng() % 3 == 0 ? 1 + rng() % 3000 : 1 + rng() % 200, '\0');
      for (auto& ch : bytes) ch = static_cast<char>(rng());
      const int64_t ref = Alloc(bytes);
      ASSERT_NE(0, ref);
      ASSERT_EQ(0u, model.count(ref));
      model[ref] = bytes;
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      if (op < 8) {
        Free(it->first);
        model.erase(it);
      } else {
        const std::string& old = it->second;
        std::string extra(rng() % 1500, '\0');
        for (auto& ch : extra) ch = static_cast<char>(rng());
        const uint32_t keep = static_cast<uint32_t>(std::min<size_t>(old.size(), rng() % (old.size() + 1)));
        TzbHeldBlock held;
        uint16_t size;
        fHeap->GetSegment(fTrans.get(), it->first, true, size, held.Block, held.Release);
        uint32_t granted = 0;
        // A null pointer with length keep stands for the first keep bytes already in the segment;
        // extra follows them. Splitting is allowed, so granted may fall short of the sum. With
        // keep 100, extra 900 and granted 600, the model holds 100 old and 500 new bytes.
        const int64_t ref =
            fHeap->ReAllocSegmentEx(fTrans.get(), held.Block, static_cast<uint32_t>(it->first), {nullptr, extra.data()},
                                    {keep, static_cast<uint32_t>(extra.size())}, 1, granted, 0, 1, false);
        held.Reset();
        ASSERT_NE(0, ref);
        // Built before the erase below, because old refers to the string inside that map entry.
        // The resized segment may have a new reference, so it is stored under a new key.
        std::string now = old.substr(0, keep) + extra;
        now.resize(granted);
        model.erase(it);
        model[ref] = now;
      }
    }
    // The full comparison runs at steps 0, 25, 50 and so on up to 1475, and once more after the
    // loop.
    if (step % 25 == 0) check(step);
    // A failed ASSERT inside check leaves only the lambda, so the loop has to stop the test
    // itself.
    if (HasFatalFailure()) return;
  }
  check(-1);
  const auto before = Listed();
  // The new engine has to get its map from the file, so equal lists show that the stored map was
  // complete.
  Reopen();
  EXPECT_EQ(before, Listed());
  for (const auto& [ref, bytes] : model) ASSERT_EQ(bytes, Get(ref));
  // Freeing everything gives back every data and heap map block.
  for (const auto& entry : model) Free(entry.first);
  EXPECT_EQ(0, fLiveBlocks);
  EXPECT_EQ(0u, FirstMapBlock());
  EXPECT_TRUE(Listed().empty());
}

TEST_F(HeapEngineTest, ARolledBackChangeIsForgottenByTheHeapMap) {
  const int64_t kept = Alloc("kept");
  Commit(*fTrans);
  const auto committed = Listed();
  Alloc(std::string(2000, 'r'));
  EXPECT_NE(committed, Listed());
  // Another transaction's rollback keeps the map.
  TTrans other(fBufMgr.get());
  fHeap->Rollback(&other);
  EXPECT_NE(committed, Listed());
  // Two calls are needed: the first undoes the transaction's block changes, the second makes the
  // engine drop the map it holds for that transaction.
  fTrans->Rollback();
  fHeap->Rollback(fTrans.get());
  EXPECT_EQ(committed, Listed());
  EXPECT_EQ("kept", Get(kept));
}

TEST_F(HeapEngineTest, DamagedReferencesAndHeapMapsRaiseErrors) {
  const int64_t ref = Alloc("data");
  const uint32_t map = FirstMapBlock();
  const uint32_t data = static_cast<uint32_t>(ref >> 32);
  // The four references fail in different ways: a block past the end of the file, block 0, a block
  // that is a heap map rather than data, and a handle that does not exist in a proper data block.
  EXPECT_EQ(15409u, zbErrorCodeOf([&] { Get(int64_t{UsedBlocks() + 5} << 32 | 1); }));
  EXPECT_EQ(15409u, zbErrorCodeOf([&] { Get(1); }));
  EXPECT_EQ(15416u, zbErrorCodeOf([&] { Get(int64_t{map} << 32 | 1); }));
  EXPECT_EQ(15492u, zbErrorCodeOf([&] { Get(ref + 1); }));
  // Committing first gives every damage case below the same state to roll back to.
  Commit(*fTrans);

  struct TCase {
    const char* Name;
    std::function<void(PzbBlock)> Change;
    uint32_t Block;
    uint32_t Code;
  };
  // In a map block the next block number is at offset 16, the entry count at 20 and the first
  // entry at 22. The free space of that entry is therefore at 22 + 4 = 26, and a second entry
  // starts at 22 + 6 = 28.
  const TCase cases[] = {
      {"entry count beyond the block", [](PzbBlock p) { PutCachedU16(p + 20, 0xFFFF); }, map, 8962},
      {"chain runs in a circle", [&](PzbBlock p) { PutCachedU32(p + 16, map); }, map, 8962},
      {"chain leaves the file", [](PzbBlock p) { PutCachedU32(p + 16, 0x7FFFFFF0); }, map, 15409},
      {"chain reaches a data block", [&](PzbBlock p) { PutCachedU32(p + 16, data); }, map, 15416},
      {"a data block listed twice",
       [&](PzbBlock p) {
         PutCachedU16(p + 20, 2);
         std::memcpy(p + 28, p + 22, 6);
       },
       map, 8962},
      {"listed free space is a lie", [](PzbBlock p) { PutCachedU16(p + 26, 4000); }, map, 8962},
  };
  for (const TCase& c : cases) {
    Patch(c.Block, c.Change);
    // Without this the engine could go on using the map it already holds and never read the
    // patched block.
    fHeap->Rollback(fTrans.get());
    EXPECT_EQ(c.Code, zbErrorCodeOf([&] { Alloc("more"); })) << c.Name;
    fTrans->Rollback();
    fHeap->Rollback(fTrans.get());
  }
  // Success here shows that the rollbacks removed the damage from both the blocks and the engine.
  EXPECT_NE(0, Alloc("fine again"));
}

TEST_F(HeapEngineTest, DescriptorsWithoutABlockHeapOrWithUnknownEnginesAreRefused) {
  TzbBaseHeapDescriptor bare(nullptr);
  // A descriptor with no block heap added fails this check, which is why the fixture's constructor
  // adds one.
  EXPECT_EQ(10004u, zbErrorCodeOf([&] { TzbCachedHeapEngine::CheckDescriptor(&bare); }));
  bare.SetHeapEngine("Nope");
  const std::string message = zbMessageOf([&] { TzbBaseHeapEngine::CheckValidBaseFromDescriptor(&bare); });
  EXPECT_TRUE(zbContains(message, "Unknown Heap engine: \"Nope\"")) << message;
  EXPECT_NO_THROW(TzbBaseHeapEngine::CheckValidBaseFromDescriptor(&fDescriptor));
}

}  // namespace

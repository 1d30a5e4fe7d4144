/*
 * Checks the statistics listing of the block cache, which is a list of captions and a separate
 * list of values matched purely by position. The cache's own 14 lines come first and those of the
 * temporary store follow, so the expected lists are put together in the same way. Values are
 * tested without a manager, then with counters planted in a live one, and finally with a replaced
 * clock for the address space warning.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "platform/zbDateTime.h"
#include "platform/zbStringList.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrTemporaryStorageBase.h"

namespace {

std::vector<std::string> Lines(const TStringList& aList) {
  std::vector<std::string> lines;
  for (int i = 0; i < aList.Count(); ++i) lines.push_back(aList.Strings(i));
  return lines;
}

// The temporary store's lines, which follow the cache's.
std::vector<std::string> StoreCaptions() {
  // Asks the registered store class, or the null store if none is registered, so the expected
  // lines follow whichever store is linked in.
  TStringList list;
  (TempStorageClass ? TempStorageClass : TzbNullTempStorage::StorageClass())->GetStatsCaptions(list);
  return Lines(list);
}

// aHead is taken by value, so the caller's list stays as it was.
std::vector<std::string> Concat(std::vector<std::string> aHead, const std::vector<std::string>& aTail) {
  aHead.insert(aHead.end(), aTail.begin(), aTail.end());
  return aHead;
}

class CacheStatisticsTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the lists below can assume that
  // AWE is not in use.
  void SetUp() override { ASSERT_FALSE(zbMemoryManagerUsesAWE()); }
};

TEST_F(CacheStatisticsTest, CaptionsWithoutAWE) {
  TStringList captions;
  TzbBufferManager::GetStatsCaptions(captions);
  const std::vector<std::string> cache = {
      "AWE Edition",
      "Block Cache Available (Recently / Frequently)",
      "Block Cache Used (Recently / Frequently)",
      "Block Cache Miss Recently Used",
      "Block Cache Hit  Recently Used",
      "Block Cache Eviction  Recently Used",
      "Transactions Commited",
      "Transactions Commited Nested",
      "Transactions Rolledback",
      "Transactions Rolledback Nested",
      "Transactions Deadlocked",
      "Transactions Corrupted",
      "Blocks Read",
      "Blocks Written",
  };
  EXPECT_EQ(Concat(cache, StoreCaptions()), Lines(captions));
}

TEST_F(CacheStatisticsTest, ValuesWhileNotRunningNeedNoCache) {
  TStringList values;
  // A static call with no manager in existence: it must still give one value per caption, with
  // zeros for the counters.
  TzbBufferManager::GetStatsValuesStatic(values);
  TStringList store;
  (TempStorageClass ? TempStorageClass : TzbNullTempStorage::StorageClass())->GetStatsValuesStatic(store);
  // SetUp has ruled out active use, so support alone decides between these two texts.
  const std::string awe = zbMemoryManagerSupportsAWE() ? "Yes, Inactive" : "No";
  const std::vector<std::string> cache = {awe, "0 ( 0 / 0 ) kbyte", "0 ( 0 / 0 ) kbyte", "0", "0", "0", "0",
                                          "0", "0", "0", "0", "0", "0", "0"};
  EXPECT_EQ(Concat(cache, Lines(store)), Lines(values));
}

TEST_F(CacheStatisticsTest, LiveValuesFollowTheCaptions) {
  std::unique_ptr<TzbBufferManager> bm(zbNew<TzbBufferManager>("/tmp"));
  // Taken from the same settings at run time, because the thousand separator may differ between
  // machines.
  const std::string sep = zbDefaultFormatSettings().ThousandSeparator;
  // Pages are shown in KB at 4 KB each: 1000 and 280 pages become 4000 and 1120, together 5120.
  // The counts 3 and 1 below give 12 + 4 = 16 in the same way.
  bm->bmMaxPages[cbsMapped][0] = 1000;
  bm->bmMaxPages[cbsMapped][1] = 280;
  bm->bmBlockListCount[cbsMapped][0][1] = 3;
  bm->bmBlockListCount[cbsMapped][1][1] = 1;
  // A hit on a block that is stored but not mapped is what the listing shows as a miss, hence the
  // 5 in the fourth line.
  bm->bmBlockCacheHit[cbsStored][0][0] = 5;
  bm->bmBlockCacheHit[cbsStored][1][0] = 500;  // frequently used pool: not shown
  bm->bmBlockCacheHit[cbsMapped][0][0] = 6;
  bm->bmBlockCacheEvict[cbsMapped][0][0] = 7;
  bm->bmTransCommitCount = 1234567;
  bm->bmTransNestedCommitCount = 11;
  bm->bmTransRollbackCount = 12;
  bm->bmTransNestedRollbackCount = 13;
  bm->bmTransDeadlockCount = 14;
  bm->bmTransCorruptedCount = 15;
  bm->bmBlocksRead = 8;
  bm->bmBlocksWritten = 9;

  TStringList values;
  bm->GetStatsValues(values);
  // The planted counts have no blocks behind them, so they go back to zero to match the empty
  // lists before the manager is destroyed.
  bm->bmBlockListCount[cbsMapped][0][1] = bm->bmBlockListCount[cbsMapped][1][1] = 0;
  const std::vector<std::string> lines = Lines(values);
  const std::vector<std::string> cache = {
      zbMemoryManagerSupportsAWE() ? "Yes, Inactive" : "No",
      "5" + sep + "120 ( 4" + sep + "000 / 1" + sep + "120 ) kbyte",
      "16 ( 12 / 4 ) kbyte",
      "5", "6", "7",
      "1" + sep + "234" + sep + "567", "11", "12", "13", "14", "15",
      "8", "9",
  };
  // Fatal on a mismatch, because the range and the index below would reach past the end of a
  // shorter list.
  ASSERT_EQ(cache.size() + StoreCaptions().size(), lines.size());  // parallel to the captions
  EXPECT_EQ(cache, std::vector<std::string>(lines.begin(), lines.begin() + cache.size()));
  // The null store stands in while no size is set: no room, nothing held.
  EXPECT_EQ("0 kbyte", lines[cache.size()]);
}

// The statistics read the emergency stamps against this tick while it lives.
class TFixedTick {
 public:
  // Keeps the tick source it replaces, so that the destructor can put it back even when an ASSERT
  // leaves the test early.
  explicit TFixedTick(uint32_t aTick) noexcept : fPrevious(TzbBufferManager::SetStatsTickSource(&Tick)) {
    sTick = aTick;
  }
  ~TFixedTick() { TzbBufferManager::SetStatsTickSource(fPrevious); }
  // A copy would restore the previous source a second time, possibly while another instance is
  // still in use.
  TFixedTick(const TFixedTick&) = delete;
  TFixedTick& operator=(const TFixedTick&) = delete;

 private:
  static uint32_t Tick() { return sTick; }
  // Static because the source is a plain function without an object to read from. Two instances
  // alive at once would therefore share one tick.
  static inline uint32_t sTick = 0;
  TzbBufferManager::TStatsTickSource fPrevious;
};

TEST_F(CacheStatisticsTest, AddressSpaceEmergencyIsShownForFiveSeconds) {
  std::unique_ptr<TzbBufferManager> bm(zbNew<TzbBufferManager>("/tmp"));
  const std::string suffix = " <address space limit reached>";
  auto usedLine = [&] {
    TStringList values;
    bm->GetStatsValues(values);
    return values.Strings(2);
  };
  EXPECT_EQ(std::string::npos, usedLine().find(suffix));
  // The warning lasts while now minus stamp is below 5000, so 4999 shows it and 5000 does not. The
  // difference is taken in unsigned 32 bits: 100u - 4999u is 4294962397, and subtracting that from
  // 100 gives 4999 again, so a wrapped tick still works.
  struct TCase {
    uint32_t Now;
    uint32_t Stamp;
    bool Shown;
  } const cases[] = {
      {100000, 100000, true},
      {100000, 100000 - 4999, true},
      {100000, 100000 - 5000, false},
      {100000, 100000 - 5100, false},
      {100000, 0, false},  // never set
      {100, 100u - 4999u, true},  // the tick wrapped since the stamp
      {100, 100u - 5000u, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "now " << c.Now << ", stamp " << c.Stamp);
    // Declared inside the loop, so the previous source is back before the next case installs its
    // own.
    const TFixedTick tick(c.Now);
    bm->bmChunkEmergency = c.Stamp;
    const std::string line = usedLine();
    if (c.Shown) {
      // Must stop the test here: with a line shorter than the suffix, the subtraction below would
      // wrap and substr would throw.
      ASSERT_GE(line.size(), suffix.size());
      EXPECT_EQ(suffix, line.substr(line.size() - suffix.size()));
    } else {
      EXPECT_EQ(std::string::npos, line.find(suffix)) << line;
    }
  }
}

}  // namespace

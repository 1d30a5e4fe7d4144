// The cache's statistics lines, followed by the temporary store's.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllComponent.h"
#include "platform/zbStringList.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrTemporaryStorageBase.h"

namespace {

const char* const kPools = " (Recently / Frequently)";
const char* const kRecently = " Recently Used";
const char* const kBulk = " (Bulk Loaded)";
const char* const kNoSize = "0 ( 0 / 0 ) kbyte";

// Null selects the steady clock in TickCount; a source set here replaces it for every cache in the
// process.
std::atomic<TzbBufferManager::TStatsTickSource> gTickSource{nullptr};

// The tick source of the cache's emergency stamps.
uint32_t TickCount() noexcept {
  // The pointer is loaded once into a local, so a concurrent change to null cannot fall between
  // the test and the call.
  if (const TzbBufferManager::TStatsTickSource source = gTickSource.load(std::memory_order_acquire)) return source();
  using namespace std::chrono;
  // Narrowing to 32 bits wraps about every 49.7 days. Recent subtracts unsigned, so a stamp of
  // 4294967290 and a tick of 10 are still 16 apart.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A stamp of 0 was never set.
bool Recent(uint32_t aTick) noexcept { return aTick != 0 && TickCount() - aTick <= 4999; }

std::string Mapped(bool aAWE) { return aAWE ? " Mapped " : " "; }

// Tells three states apart: in use, supported but not in use, and not supported.
std::string AWEEdition(bool aAWE) {
  if (aAWE) return "Yes, Active";
  return zbMemoryManagerSupportsAWE() ? "Yes, Inactive" : "No";
}

// Pages of the recently and the frequently used pool, in KB.
std::string SizeLine(int32_t aRecently, int32_t aFrequently) {
  // Widened before multiplying, since 600,000,000 pages of 4 KB already exceed an int32_t. Counts
  // of 100 and 50 give "600 ( 400 / 200 ) kbyte".
  const int64_t recently = int64_t{aRecently} * 4;
  const int64_t frequently = int64_t{aFrequently} * 4;
  return zbFormatCount(recently + frequently) + " ( " + zbFormatCount(recently) + " / " +
         zbFormatCount(frequently) + " )" + " kbyte";
}

// Falls back to the null store's class while none is set, so callers use the result without a null
// check.
TzbTempStorageClass StoreClass() noexcept {
  return TempStorageClass ? TempStorageClass : TzbNullTempStorage::StorageClass();
}

}  // namespace

// Returns the previous source so that a caller can put it back; null restores the steady clock.
TzbBufferManager::TStatsTickSource TzbBufferManager::SetStatsTickSource(TStatsTickSource aSource) noexcept {
  return gTickSource.exchange(aSource);
}

// Captions pair with values by position alone: a line added, dropped or moved here needs the same
// change in GetStatsValues and GetStatsValuesStatic, under the same AWE condition. The cache
// contributes 22 lines with AWE and 14 without; the store class's follow.
void TzbBufferManager::GetStatsCaptions(TStringList& aList) {
  const bool awe = zbMemoryManagerUsesAWE();
  const std::string m = Mapped(awe);
  aList.Add("AWE Edition");
  if (awe) {
    aList.Add(std::string("Block Cache Allocated Available") + kPools);
    aList.Add(std::string("Block Cache Allocated Used") + kPools);
  }
  aList.Add("Block Cache" + m + "Available" + kPools);
  aList.Add("Block Cache" + m + "Used" + kPools);
  aList.Add(std::string("Block Cache Miss") + kRecently);
  if (awe) {
    aList.Add(std::string("Block Cache Hit Allocated") + kRecently);
    aList.Add(std::string("Block Cache Hit Allocated") + kRecently + kBulk);
  }
  aList.Add("Block Cache Hit" + m + kRecently);
  aList.Add("Block Cache Eviction" + m + kRecently);
  if (awe) {
    aList.Add(std::string("Block Cache Eviction Allocated") + kRecently);
    aList.Add(std::string("Block Cache Eviction Allocated") + kRecently + kBulk);
  }
  aList.Add("Transactions Commited");
  aList.Add("Transactions Commited Nested");
  aList.Add("Transactions Rolledback");
  aList.Add("Transactions Rolledback Nested");
  aList.Add("Transactions Deadlocked");
  aList.Add("Transactions Corrupted");
  if (awe) {
    aList.Add("Bulk Block Loading");
    aList.Add("Bulk Block Loads");
  }
  aList.Add("Blocks Read");
  aList.Add("Blocks Written");
  StoreClass()->GetStatsCaptions(aList);
}

void TzbBufferManager::GetStatsValues(TStringList& aList) {
  // The figures change under the cache lock; it is held briefly here, as a
  // page of figures is asked for seldom.
  const bool awe = zbMemoryManagerUsesAWE();
  struct TCacheHold {
    TzbBufferManager& Cache;
    explicit TCacheHold(TzbBufferManager& aCache) : Cache(aCache) { Cache.Lock(); }
    ~TCacheHold() { Cache.Unlock(); }
  };
  // Built in place because a temporary hold would unlock the cache when destroyed. The optional
  // lets the lock go before the end of the function, and still releases it if an Add throws.
  std::optional<TCacheHold> hold(std::in_place, *this);
  aList.Add(AWEEdition(awe));
  if (awe) {
    aList.Add(SizeLine(bmMaxPages[cbsAllocated][0], bmMaxPages[cbsAllocated][1]));
    std::string used = SizeLine(bmBlockListCount[cbsAllocated][0][1], bmBlockListCount[cbsAllocated][1][1]);
    // The warning extends the same line rather than adding one, so the positions stay put.
    if (Recent(bmPhysicalEmergency)) used += " <physical memory limit reached>";
    aList.Add(used);
  }
  aList.Add(SizeLine(bmMaxPages[cbsMapped][0], bmMaxPages[cbsMapped][1]));
  std::string used = SizeLine(bmBlockListCount[cbsMapped][0][1], bmBlockListCount[cbsMapped][1][1]);
  if (Recent(bmChunkEmergency)) used += " <address space limit reached>";
  aList.Add(used);
  // The miss line: a hit counted under cbsStored is what the caption calls a miss.
  aList.Add(zbFormatCount(bmBlockCacheHit[cbsStored][0][0]));
  if (awe) {
    aList.Add(zbFormatCount(bmBlockCacheHit[cbsAllocated][0][0]));
    aList.Add(zbFormatCount(bmBlockCacheHit[cbsAllocated][0][1]));
  }
  aList.Add(zbFormatCount(BlockCacheHits(cbsMapped, 0, 0)));
  aList.Add(zbFormatCount(bmBlockCacheEvict[cbsMapped][0][0]));
  if (awe) {
    aList.Add(zbFormatCount(bmBlockCacheEvict[cbsAllocated][0][0]));
    aList.Add(zbFormatCount(bmBlockCacheEvict[cbsAllocated][0][1]));
  }
  // The order must follow the six transaction captions.
  for (int64_t count : {bmTransCommitCount, bmTransNestedCommitCount, bmTransRollbackCount,
                        bmTransNestedRollbackCount, bmTransDeadlockCount, bmTransCorruptedCount})
    aList.Add(zbFormatCount(count));
  if (awe) {
    aList.Add(bmCacheIsCold ? "Active" : "Inactive");
    aList.Add(zbFormatCount(bmBulkBlockLoad));
  }
  aList.Add(zbFormatCount(bmBlocksRead.load()));
  aList.Add(zbFormatCount(bmBlocksWritten.load()));
  // The store is queried after this hold on the cache lock has ended.
  hold.reset();
  // Counted from here because aList already holds the cache's lines and possibly the caller's.
  const int first = aList.Count();
  bmTempStore->GetStatsValues(aList);
  // The captions are the registered store class's; while the null store
  // stands in for it, its further lines show their idle values, so that
  // captions and values stay parallel.
  TStringList captions, idle;
  StoreClass()->GetStatsCaptions(captions);
  StoreClass()->GetStatsValuesStatic(idle);
  for (int i = aList.Count() - first; i < captions.Count() && i < idle.Count(); ++i) aList.Add(idle.Strings(i));
}

// Needs no buffer manager: it gives idle figures in the line order of GetStatsValues, so the same
// captions fit.
void TzbBufferManager::GetStatsValuesStatic(TStringList& aList) {
  const bool awe = zbMemoryManagerUsesAWE();
  aList.Add(AWEEdition(awe));
  if (awe) {
    aList.Add(kNoSize);
    aList.Add(kNoSize);
  }
  aList.Add(kNoSize);
  aList.Add(kNoSize);
  // With AWE that is one miss, three hit and three eviction lines; without it, one of each.
  const int counts = awe ? 7 : 3;  // miss, hits, evictions
  for (int i = 0; i < counts; ++i) aList.Add("0");
  for (int i = 0; i < 6; ++i) aList.Add("0");  // transactions
  if (awe) {
    aList.Add("Inactive");
    aList.Add("0");
  }
  aList.Add("0");
  aList.Add("0");
  StoreClass()->GetStatsValuesStatic(aList);
}

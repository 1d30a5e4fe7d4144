/*
 * Hands out and takes back 4 MB chunks by moving bits between per-region bitmaps; a TFamily value
 * tells the shared routines which bitmaps and lists to use. An allocation looks for a cached chunk
 * first, then takes a free one and commits it, and a low request falls back on the reserve at the
 * end. Freeing a low chunk refills the reserve while a node is in use; other chunks are cached,
 * still committed, until the release pass decommits them and marks them free.
 * zbChunkManagerInitialize has to run first: with gRegions null, allocation and free refuse.
 */
#include "foundation/memory/zbmmChunkManager.h"

#include "foundation/memory/zbmmRegionManager.h"
#include "foundation/memory/zbmmVirtualMemory.h"

namespace {

TzbRegionChunks* gRegions = nullptr;  // one record per region
TzbChunkReserve* gReserve = nullptr;

// Bit r of these four says that region r has a chunk of that sort. Region 0 is left out of them,
// because low requests go straight to its record.
constinit TzbBitmap1024 gRegionsWithFreeNormal{};
constinit TzbBitmap1024 gRegionsWithCachedCommitted{};
constinit TzbBitmap1024 gRegionsWithFreePhysical{};
constinit TzbBitmap1024 gRegionsWithCachedPhysical{};
// Region 0 chunks whose 4 MB we have reserved.
constinit TzbBitmap1024 gLowHeld{};

// What tells the two kinds of chunks apart.
struct TFamily {
  // Both families use the same rcFree field; the region bitmap a new region is entered in decides
  // which family draws from it.
  TzbBitmap1024 TzbRegionChunks::*Cached;
  TzbBitmap1024* RegionsWithFree;
  TzbBitmap1024* RegionsWithCached;
  TzbListHead TzbChunkReserve::*InUse;
  TzbListHead TzbChunkReserve::*LowReserve;
  bool Physical;
};

constexpr TFamily kCommitted{&TzbRegionChunks::rcCachedCommitted, &gRegionsWithFreeNormal,
                             &gRegionsWithCachedCommitted,        &TzbChunkReserve::crInUse,
                             &TzbChunkReserve::crLowReserve,      false};
constexpr TFamily kPhysical{&TzbRegionChunks::rcCachedPhysical,
                            &gRegionsWithFreePhysical,
                            &gRegionsWithCachedPhysical,
                            &TzbChunkReserve::crPhysicalInUse,
                            &TzbChunkReserve::crPhysicalLowReserve,
                            true};

uintptr_t ChunkAddress(int aRegion, int aChunk) noexcept {
  return zbRegionBase(aRegion) + (static_cast<uintptr_t>(aChunk) << zbChunkShift);
}

// Inverse of ChunkAddress. The offset within the chunk is dropped, so 0x00C12345 gives chunk 3, as
// 0x00C00000 does.
int ChunkOf(uintptr_t aAddress) noexcept {
  return static_cast<int>((aAddress >> zbChunkShift) & (zbChunksPerRegion - 1));
}

void* AsPointer(uintptr_t aAddress) noexcept { return reinterpret_cast<void*>(aAddress); }

// Sets a chunk bit of region aRegion and keeps the region bitmap above it.
void PutChunk(TzbBitmap1024& aChunks, int aRegion, int aChunk, TzbBitmap1024& aRegionBits) noexcept {
  bool changed;
  // The region bit is toggled, not set, when the chunk bitmap reports a change: two racing
  // transitions then leave the right value in whichever order they arrive.
  if (zbBitmapPutEx(aChunks, aChunk, changed) && changed && aRegion > 0) zbBitmapToggle(aRegionBits, aRegion);
}

// A cached chunk is still committed, so it can be returned without a commit.
void* TakeCached(const TFamily& aFamily, bool aLow) noexcept {
  if (aLow) {
    const int chunk = zbBitmapTakeHighest(gRegions[0].*aFamily.Cached);
    return chunk >= 0 ? AsPointer(ChunkAddress(0, chunk)) : nullptr;
  }
  TzbBitmap1024& regions = *aFamily.RegionsWithCached;
  // Ending at r > 0 keeps region 0 out of normal requests. A region emptied by another thread
  // yields no chunk, and the walk goes on below it.
  for (int r = zbBitmapFindHighest(regions); r > 0; r = zbBitmapFindPrevious(regions, r - 1)) {
    bool changed;
    const int chunk = zbBitmapTakeHighestEx(gRegions[r].*aFamily.Cached, changed);
    if (changed) zbBitmapToggle(regions, r);
    if (chunk >= 0) return AsPointer(ChunkAddress(r, chunk));
  }
  return nullptr;
}

// A free chunk of a region above 0 (from a new region when needed); false
// when no region can be had.
bool TakeFreeNormal(const TFamily& aFamily, int& aRegion, int& aChunk) noexcept {
  TzbBitmap1024& regions = *aFamily.RegionsWithFree;
  for (;;) {
    for (int r = zbBitmapFindHighest(regions); r > 0; r = zbBitmapFindPrevious(regions, r - 1)) {
      bool changed;
      const int chunk = zbBitmapTakeHighestEx(gRegions[r].rcFree, changed);
      if (changed) zbBitmapToggle(regions, r);
      if (chunk >= 0) {
        aRegion = r;
        aChunk = chunk;
        return true;
      }
    }
    const uintptr_t base = zbRegionAcquire(aFamily.Physical);
    if (!base) return false;
    const int r = zbRegionOf(base);
    // Nobody finds this region until its bit is toggled below, so the record can be reset and
    // filled with plain writes. The loop then searches afresh, as other threads may take the new
    // chunks first.
    TzbRegionChunks& chunks = gRegions[r];
    chunks = TzbRegionChunks{};
    for (uint32_t& word : chunks.rcFree.bmpWords) word = 0xFFFFFFFFu;
    // The words were written directly, so what the bitmap derives from them has to be recomputed.
    zbBitmapRecalc(chunks.rcFree);
    zbBitmapToggle(regions, r);  // publishes the region's bitmaps
  }
}

void* TakeReserve(const TFamily& aFamily) noexcept {
  // Nodes in use are interchangeable: FreeChunk pops whichever comes first and writes its own
  // chunk into it.
  while (auto* node = reinterpret_cast<TzbChunkReserveNode*>(zbListHeadPop(gReserve->*aFamily.LowReserve))) {
    zbListHeadPush(gReserve->*aFamily.InUse, &node->crnLink);
    if (zbVirtualMemory.Commit(node->crnChunk, zbChunkBytes)) return node->crnChunk;
  }
  return nullptr;
}

void* AllocChunk(const TFamily& aFamily, bool aLow) noexcept {
  if (!gRegions) return nullptr;
  if (void* cached = TakeCached(aFamily, aLow)) return cached;
  // step rises once per fruitless search, so a low request searches three times (at the start,
  // after the failed chunks are retried, after the address space callback) and then turns to the
  // reserve. A normal request gets null at that point.
  for (int step = 0;;) {
    int region = 0;
    int chunk = -1;
    if (aLow)
      chunk = zbBitmapTakeHighest(gRegions[0].rcFree);
    else if (!TakeFreeNormal(aFamily, region, chunk))
      chunk = -1;
    if (chunk >= 0) {
      const uintptr_t address = ChunkAddress(region, chunk);
      if (region == 0 && !zbBitmapTest(gLowHeld, chunk)) {
        if (!zbVirtualMemory.ReserveAt(address, zbChunkBytes, false)) {
          // Moved out of rcFree, the chunk is not picked again by this loop, which makes the
          // continue below end. Step 1 gives such chunks one more try.
          zbBitmapPut(gRegions[0].rcFailed, chunk);
          continue;
        }
        // Recorded before the commit: if that is refused, the chunk goes back to rcFree still
        // reserved, and the next taker must not reserve it again.
        zbBitmapPut(gLowHeld, chunk);
        zbLeakRootAdd(AsPointer(address), zbChunkBytes);
      }
      if (zbVirtualMemory.Commit(AsPointer(address), zbChunkBytes)) return AsPointer(address);
      // A refused commit means memory is short, not that this chunk is bad:
      // the chunk stays free and the search moves down the ladder.
      PutChunk(gRegions[region].rcFree, region, chunk, *aFamily.RegionsWithFree);
    }
    switch (++step) {
      case 1:
        if (aLow) zbBitmapMoveAll(gRegions[0].rcFailed, gRegions[0].rcFree);
        break;
      case 2:
        if (zbRegionOutOfAddressSpace) zbRegionOutOfAddressSpace();
        break;
      default:
        return aLow ? TakeReserve(aFamily) : nullptr;
    }
  }
}

bool FreeChunk(const TFamily& aFamily, void* aAddress) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aAddress);
  if (!address || (address & (zbChunkBytes - 1)) || !gRegions) return false;
  const int region = zbRegionOf(address);
  if (region < 0) return false;
  const int chunk = ChunkOf(address);
  if (region == 0 && !zbListHeadIsEmpty(gReserve->*aFamily.InUse)) {
    // The list may have been emptied since the test above; the chunk is then cached like others.
    if (auto* node = reinterpret_cast<TzbChunkReserveNode*>(zbListHeadPop(gReserve->*aFamily.InUse))) {
      // The reserve is refilled with this chunk.
      if (aFamily.Physical || zbVirtualMemory.Decommit(aAddress, zbChunkBytes)) {
        node->crnChunk = aAddress;
        zbListHeadPush(gReserve->*aFamily.LowReserve, &node->crnLink);
        return true;
      }
      // The decommit failed, so the node stays in use and the chunk's reservation is dropped.
      zbListHeadPush(gReserve->*aFamily.InUse, &node->crnLink);
      zbLeakRootRemove(aAddress, zbChunkBytes);
      zbVirtualMemory.Release(aAddress, zbChunkBytes);
      zbBitmapTake(gLowHeld, chunk);
      // Comes after gLowHeld is cleared: once the bit is in rcFailed another thread may retry the
      // chunk, and it has to see that the address needs reserving.
      zbBitmapPut(gRegions[0].rcFailed, chunk);
      return true;
    }
  }
  bool changed;
  // The put fails when the bit is already set, which is how a second free of a cached chunk is
  // refused.
  if (!zbBitmapPutEx(gRegions[region].*aFamily.Cached, chunk, changed)) return false;
  if (changed && region > 0) zbBitmapToggle(*aFamily.RegionsWithCached, region);
  return true;
}

// Decommits the region's cached chunks but the first of them that aKeep
// still counts, which go back to the cache (aKeep drops by each).
void ReleaseCachedRegion(const TFamily& aFamily, int aRegion, int32_t& aKeep) noexcept {
  TzbRegionChunks& chunks = gRegions[aRegion];
  // Kept chunks are collected here and put back after the loop; put back at once, they would be
  // taken again by the next round. With aKeep 2 and chunks 9, 7 and 4 cached, 9 and 7 are kept and
  // 4 is decommitted.
  TzbBitmap1024 kept{};
  bool anyKept = false;
  for (;;) {
    bool changed;
    const int chunk = zbBitmapTakeHighestEx(chunks.*aFamily.Cached, changed);
    if (changed && aRegion > 0) zbBitmapToggle(*aFamily.RegionsWithCached, aRegion);
    if (chunk < 0) break;
    if (aKeep > 0) {
      // Contents given up, pages kept while the system can spare them: a
      // 4 MB block comes back here without the sweep's reset.
      --aKeep;
      zbVirtualMemory.Reset(AsPointer(ChunkAddress(aRegion, chunk)), zbChunkBytes);
      zbBitmapPut(kept, chunk);
      anyKept = true;
      continue;
    }
    void* address = AsPointer(ChunkAddress(aRegion, chunk));
    if (!zbVirtualMemory.Decommit(address, zbChunkBytes)) {
      PutChunk(chunks.*aFamily.Cached, aRegion, chunk, *aFamily.RegionsWithCached);
      break;  // left for the next round
    }
    // Marked free after the decommit, since whoever takes it from rcFree commits it at once.
    PutChunk(chunks.rcFree, aRegion, chunk, *aFamily.RegionsWithFree);
  }
  if (!anyKept) return;
  for (int chunk = zbBitmapFindNext(kept, 0); chunk >= 0; chunk = zbBitmapFindNext(kept, chunk + 1))
    PutChunk(chunks.*aFamily.Cached, aRegion, chunk, *aFamily.RegionsWithCached);
}

// One budget runs through the regions from the highest down, so region 0 keeps chunks only with
// what the others left over.
void ReleaseCached(const TFamily& aFamily, int32_t aKeep) noexcept {
  TzbBitmap1024& regions = *aFamily.RegionsWithCached;
  for (int r = zbBitmapFindHighest(regions); r > 0; r = zbBitmapFindPrevious(regions, r - 1))
    ReleaseCachedRegion(aFamily, r, aKeep);
  ReleaseCachedRegion(aFamily, 0, aKeep);
}

void* CommittedRange(size_t aBytes) noexcept {
  void* p = zbVirtualMemory.ReserveAligned(aBytes, zbPageBytes);
  if (p && !zbVirtualMemory.Commit(p, aBytes)) {
    zbVirtualMemory.Release(p, aBytes);
    return nullptr;
  }
  return p;
}

}  // namespace

void zbChunkManagerInitialize() noexcept {
  gRegions = static_cast<TzbRegionChunks*>(CommittedRange(sizeof(TzbRegionChunks) * zbRegionCount));
  gReserve = static_cast<TzbChunkReserve*>(CommittedRange(zbPageBytes));
  if (!gRegions || !gReserve) {
    // A null gRegions is the sign of a failed start that the other routines test.
    gRegions = nullptr;
    return;
  }
  zbBitmapClear(gRegionsWithFreeNormal);
  zbBitmapClear(gRegionsWithCachedCommitted);
  zbBitmapClear(gRegionsWithFreePhysical);
  zbBitmapClear(gRegionsWithCachedPhysical);
  zbBitmapClear(gLowHeld);
  // Low chunks are probed lazily, like regions. Chunk 0, the first 4 MB, is
  // never used.
  TzbBitmap1024& lowFree = gRegions[0].rcFree;
  // Chunk 37 is bit 5 of word 1. The or relies on the new range reading as zeros.
  for (int n = 1; n < zbChunksPerRegion; ++n) lowFree.bmpWords[n >> 5] |= 1u << (n & 31);
  zbBitmapRecalc(lowFree);

  TzbChunkReserveNode* nodes = gReserve->crNodes;
  int kept = 0;
  for (; kept < zbChunkReserveCount; ++kept) {
    // Goes through the normal low path, so the bitmaps above must be ready. The chunk stays
    // reserved and out of rcFree, which keeps later requests away from it.
    void* chunk = zbChunkAllocCommitted(true);
    // A shorter reserve is accepted.
    if (!chunk) break;
    zbVirtualMemory.Decommit(chunk, zbChunkBytes);
    nodes[kept].crnChunk = chunk;
  }
  // Linked in order, node 0 first.
  for (int i = 0; i + 1 < kept; ++i) nodes[i].crnLink.leNext = &nodes[i + 1].crnLink;
  if (kept > 0) {
    nodes[kept - 1].crnLink.leNext = nullptr;
    zbListHeadPushChain(gReserve->crLowReserve, &nodes[0].crnLink, &nodes[kept - 1].crnLink);
  }
}

void* zbChunkAllocCommitted(bool aLow) noexcept { return AllocChunk(kCommitted, aLow); }
bool zbChunkFreeCommitted(void* aAddress) noexcept { return FreeChunk(kCommitted, aAddress); }
void* zbChunkAllocPhysical(bool aLow) noexcept { return AllocChunk(kPhysical, aLow); }
bool zbChunkFreePhysical(void* aAddress) noexcept { return FreeChunk(kPhysical, aAddress); }

void zbChunkReleaseCached(int32_t aKeep) noexcept {
  if (!gRegions) return;
  ReleaseCached(kCommitted, aKeep);
  ReleaseCached(kPhysical, 0);
}

int32_t* zbChunkReserveInUse() noexcept { return reinterpret_cast<int32_t*>(&gReserve->crInUse); }
int32_t* zbChunkPhysicalReserveInUse() noexcept { return reinterpret_cast<int32_t*>(&gReserve->crPhysicalInUse); }

// An address inside a chunk answers for the whole chunk, and the answer may be out of date once
// other threads run.
bool zbChunkIsCached(const void* aChunk, bool aPhysical) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aChunk);
  const int region = zbRegionOf(address);
  if (region < 0 || !gRegions) return false;
  const TFamily& family = aPhysical ? kPhysical : kCommitted;
  return zbBitmapTest(gRegions[region].*family.Cached, ChunkOf(address));
}

// False also for a chunk waiting in the reserve or marked as failed, as neither has its bit in
// rcFree.
bool zbChunkIsFree(const void* aChunk) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aChunk);
  const int region = zbRegionOf(address);
  return region >= 0 && gRegions && zbBitmapTest(gRegions[region].rcFree, ChunkOf(address));
}

const TzbChunkReserve& zbChunkReserveState() noexcept { return *gReserve; }

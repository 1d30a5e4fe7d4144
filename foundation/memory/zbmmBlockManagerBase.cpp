/*
 * Hands out, takes back and sweeps blocks through three levels of bitmaps: regions, the chunks of
 * a region, and the free blocks of a chunk. An allocation walks down from region to block, and a
 * free sets the block's bit and carries any emptiness change back up through
 * ChunkEmptinessChanged. No lock is held, so a bit found on the way down is only a hint; taking
 * the block's bit and then reading the chunk's owner settles who has the block. 4 MB blocks skip
 * the block bitmap, since the chunk itself is the block and its owner field alone marks it as
 * live.
 */
#include "foundation/memory/zbmmBlockManagerBase.h"

#include "foundation/memory/zbmmMappingManager.h"
#include "foundation/memory/zbmmVirtualMemory.h"

namespace {

// Looks for a chunk through bits that may be briefly ahead of their bitmap
// before falling back on a new chunk.
constexpr int kStaleLookLimit = 64;

uintptr_t ChunkAddress(int aRegion, int aChunk) noexcept {
  return zbRegionBase(aRegion) + (static_cast<uintptr_t>(aChunk) << zbChunkShift);
}

// Must be called once for each reported change of a chunk's free bitmap, in either direction: a
// lost or doubled call would leave the chunk's bit inverted.
void ChunkEmptinessChanged(TzbBlockManager& aManager, int aRegion, int aChunk) noexcept {
  if (zbBitmapToggleEx(aManager.blmChunks[aRegion], aChunk) && aRegion > 0)
    zbBitmapToggle(aManager.blmRegions, aRegion);
}

// A chunk from the chunk layer, owned by aManager with every block free.
TzbChunkDescriptor* NewChunk(TzbBlockManager& aManager, bool aLow) noexcept {
  void* chunk = aManager.blmFamily->AllocChunk(aLow);
  if (!chunk) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(chunk);
  TzbChunkDescriptor* descriptor = zbChunkDescriptorMake(address);
  if (!descriptor) {
    aManager.blmFamily->FreeChunk(chunk);
    return nullptr;
  }
  const int region = zbRegionOf(address);
  // The chunk's place within its region, which ChunkAddress turns back into the address.
  const int number = static_cast<int>((address >> zbChunkShift) & (zbChunksPerRegion - 1));
  descriptor->cdRegion = static_cast<uint32_t>(region);
  descriptor->cdChunk = static_cast<uint32_t>(number);
  // The owner is set before any block bit, so that whoever takes a bit then
  // reads the owner the bit belongs to.
  zbChunkSetOwner(*descriptor, &aManager);
  if (aManager.blmWordCount == 0) return descriptor;
  TzbBitmap1024 all{};
  for (uint32_t w = 0; w < aManager.blmWordCount; ++w) all.bmpWords[w] = 0xFFFFFFFFu;
  zbBitmapRecalc(all);
  // For 64 KB blocks words 0 and 1 arrive as all ones. From this toggle on, other threads can find
  // the chunk and may take its blocks before the caller does.
  if (zbBitmapMoveAll(all, descriptor->cdFreeBlocks).DestChanged) ChunkEmptinessChanged(aManager, region, number);
  return descriptor;
}

}  // namespace

void zbBlockManagerSetup(TzbBlockManager& aManager, int aSizeClass, const TzbBlockManagerFamily& aFamily) noexcept {
  aManager.blmShift = zbBlockShifts[aSizeClass];
  aManager.blmSizeClass = static_cast<uint8_t>(aSizeClass);
  aManager.blmFamily = &aFamily;
  aManager.blmBlockSize = uintptr_t(1) << aManager.blmShift;
  aManager.blmOffsetMask = aManager.blmBlockSize - 1;
  aManager.blmBlockMask = ~aManager.blmOffsetMask;
  // 4 KB blocks give 1024 bits or 32 words, 64 KB blocks 64 bits or 2 words, and a 4 MB block 1
  // bit, which rounds down to 0 words.
  aManager.blmWordCount = static_cast<uint32_t>((zbChunkBytes >> aManager.blmShift) >> 5);
  // 2 words give the mask 3. The case of 32 is apart because shifting a 32-bit value by 32 is
  // undefined.
  aManager.blmFullMask = aManager.blmWordCount >= 32 ? 0xFFFFFFFFu : (1u << aManager.blmWordCount) - 1;
  zbBitmapClear(aManager.blmRegions);
  for (TzbBitmap1024& chunks : aManager.blmChunks) zbBitmapClear(chunks);
}

void* zbBlockManagerAlloc(TzbBlockManager& aManager, bool aLow) noexcept {
  for (int staleLooks = 0;;) {
    // Low requests look in region 0 alone; others go by the region bitmap and get -1 when it is
    // empty, which leads to a new chunk.
    int region = aLow ? 0 : zbBitmapFindHighest(aManager.blmRegions);
    int chunk = region >= 0 ? zbBitmapFindHighest(aManager.blmChunks[region]) : -1;
    // The region's bit promised a chunk that its bitmap does not show, so the search starts over
    // until the limit is reached and a new chunk is made.
    if (chunk < 0 && region > 0 && ++staleLooks < kStaleLookLimit) continue;
    TzbChunkDescriptor* descriptor;
    if (chunk < 0) {
      descriptor = NewChunk(aManager, aLow);
      if (!descriptor) return nullptr;
      region = static_cast<int>(descriptor->cdRegion);
      chunk = static_cast<int>(descriptor->cdChunk);
      if (aManager.blmWordCount == 0) return reinterpret_cast<void*>(ChunkAddress(region, chunk));
    } else {
      descriptor = zbChunkDescriptorOf(ChunkAddress(region, chunk));
      if (!descriptor) continue;
    }
    bool tookLast;
    const int block = zbBitmapTakeHighestEx(descriptor->cdFreeBlocks, tookLast);
    // Other threads took the last blocks first, which can happen even to a chunk just made here.
    if (block < 0) {
      ++staleLooks;
      continue;
    }
    TzbBlockManager* owner = zbChunkOwner(*descriptor);
    if (owner == &aManager) {
      if (tookLast) ChunkEmptinessChanged(aManager, region, chunk);
      return reinterpret_cast<void*>(ChunkAddress(region, chunk) +
                                     (static_cast<uintptr_t>(block) << aManager.blmShift));
    }
    bool putFirst;
    zbBitmapPutEx(descriptor->cdFreeBlocks, block, putFirst);
    // If this thread both emptied the bitmap and filled it again, its two changes cancel and no
    // toggle is due. If only one happened, another thread's put or take came in between, and this
    // one change must still be booked.
    if (owner && tookLast != putFirst) ChunkEmptinessChanged(*owner, region, chunk);
  }
}

bool zbBlockManagerFree(TzbBlockManager& aManager, void* aBlock) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aBlock);
  if (!address || (address & aManager.blmOffsetMask)) return false;
  TzbChunkDescriptor* descriptor = zbChunkDescriptorOf(address);
  if (!descriptor || zbChunkOwner(*descriptor) != &aManager) return false;
  if (aManager.blmWordCount == 0) {
    TzbBlockManager* expected = &aManager;
    // Of two threads freeing the same 4 MB block, only the one that swaps the owner for null
    // passes the chunk on.
    if (!std::atomic_ref<TzbBlockManager*>(descriptor->cdOwner)
             .compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
      return false;
    return aManager.blmFamily->FreeChunk(aBlock);
  }
  // With 64 KB blocks, offset 0x30000 in the chunk is block 3.
  const int block = static_cast<int>((address & (zbChunkBytes - 1)) >> aManager.blmShift);
  bool wasEmpty;
  if (!zbBitmapPutEx(descriptor->cdFreeBlocks, block, wasEmpty)) return false;  // already free
  if (wasEmpty)
    ChunkEmptinessChanged(aManager, static_cast<int>(descriptor->cdRegion), static_cast<int>(descriptor->cdChunk));
  return true;
}

bool zbBlockFree(void* aBlock) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aBlock);
  // Tests only the page alignment that all block sizes share; the owner then tests against its own
  // block size.
  if (!address || (address & (zbPageBytes - 1))) return false;
  TzbChunkDescriptor* descriptor = zbChunkDescriptorOf(address);
  if (!descriptor) return false;
  TzbBlockManager* owner = zbChunkOwner(*descriptor);
  return owner && zbBlockManagerFree(*owner, aBlock);
}

void zbBlockManagerSweep(TzbBlockManager& aManager) noexcept {
  if (aManager.blmWordCount == 0) return;  // 4 MB blocks go straight back to the chunk layer
  // Region 0 first: it is never in the region bitmap.
  for (int region = 0; region >= 0; region = zbBitmapFindNext(aManager.blmRegions, region + 1)) {
    TzbBitmap1024& chunks = aManager.blmChunks[region];
    for (int chunk = zbBitmapFindNext(chunks, 0); chunk >= 0; chunk = zbBitmapFindNext(chunks, chunk + 1)) {
      const uintptr_t address = ChunkAddress(region, chunk);
      TzbChunkDescriptor* descriptor = zbChunkDescriptorOf(address);
      if (!descriptor || zbChunkOwner(*descriptor) != &aManager) continue;
      // A cheap look that leaves chunks with blocks in use untouched. It proves nothing yet, as a
      // block may be taken right after it.
      if (std::atomic_ref<uint32_t>(descriptor->cdFreeBlocks.bmpFull).load(std::memory_order_acquire) !=
          aManager.blmFullMask)
        continue;
      // Allocators now see the chunk as full.
      TzbBitmap1024 taken{};
      if (zbBitmapMoveAll(descriptor->cdFreeBlocks, taken).SourceChanged)
        ChunkEmptinessChanged(aManager, region, chunk);
      // Another thread emptied the bitmap first, so there is nothing to give back or restore.
      if (zbBitmapIsEmpty(taken)) continue;
      // The bits now held here decide: with 64 KB blocks, one block allocated meanwhile leaves its
      // word short of all ones, so bmpFull is not 3 and the bits go back.
      if (zbChunkOwner(*descriptor) == &aManager && taken.bmpFull == aManager.blmFullMask) {
        // The owner is cleared and the memory reset before the chunk is freed, because a freed
        // chunk may at once get a new owner and new contents.
        zbChunkSetOwner(*descriptor, nullptr);
        if (aManager.blmFamily->ResetOnSweep) zbVirtualMemory.Reset(reinterpret_cast<void*>(address), zbChunkBytes);
        aManager.blmFamily->FreeChunk(reinterpret_cast<void*>(address));
      } else if (zbBitmapMoveAll(taken, descriptor->cdFreeBlocks).DestChanged) {
        ChunkEmptinessChanged(aManager, region, chunk);
      }
    }
  }
}

void TzbBlockManagerSet::Initialize() noexcept {
  constexpr size_t kBytes = sizeof(TzbBlockManager) * zbBlockSizeClasses;
  void* p = zbVirtualMemory.ReserveAligned(kBytes, zbPageBytes);
  if (!p) return;
  if (!zbVirtualMemory.Commit(p, kBytes)) {
    zbVirtualMemory.Release(p, kBytes);
    return;
  }
  // Stored before the managers are set up, so no other thread may use the set until this method
  // returns.
  fManagers = static_cast<TzbBlockManager*>(p);
  for (int sizeClass = 0; sizeClass < zbBlockSizeClasses; ++sizeClass)
    zbBlockManagerSetup(fManagers[sizeClass], sizeClass, fFamily);
}

TzbBlockManager* TzbBlockManagerSet::Get(int aSizeClass) const noexcept {
  // Also null before Initialize or after it failed, so callers must test the result even for a
  // valid size class.
  return fManagers && aSizeClass >= 0 && aSizeClass < zbBlockSizeClasses ? &fManagers[aSizeClass]
                                                                           : nullptr;
}

bool TzbBlockManagerSet::Contains(const void* aManager) const noexcept {
  // Only addresses are compared and aManager is never read through, so it may be a pointer of any
  // kind.
  for (int sizeClass = 0; fManagers && sizeClass < zbBlockSizeClasses; ++sizeClass)
    if (aManager == &fManagers[sizeClass]) return true;
  return false;
}

void TzbBlockManagerSet::Sweep() noexcept {
  for (int sizeClass = zbBlockSizeClasses - 1; fManagers && sizeClass >= 0; --sizeClass)
    zbBlockManagerSweep(fManagers[sizeClass]);
}

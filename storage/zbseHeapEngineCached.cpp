/*
 * Keeps segments in heap data blocks and finds room for new ones through a chain of heap map
 * blocks that list data blocks with their free space. The chain is copied into heManagmentBlocks
 * on first use, and two sorted lists of ids index that copy by block number and by free space.
 * Allocations pick the block with the most free space or make a new one; BlockHeapChanged then
 * carries the block's new free space into the map block, the copy and the lists together. It has
 * no transaction parameter and takes heCurrentTrans, so the allocating methods set that first.
 * Rollback of that transaction drops the copy, and the next use reads the chain again.
 */
#include "storage/zbseHeapEngineCached.h"

#include <algorithm>
#include <cstring>

#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrHeldBlock.h"
#include "storage/zbsrStoredWords.h"

// Active in every build. As a single expression it can stand wherever a statement ending in a
// semicolon can.
#define ZB_CACHED_HEAP_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbseHeapEngineCached", __LINE__))

namespace {

// Layout of a map block behind the 16-byte common header: u32 number of the next map block (0 =
// last), u16 entry count, then the entries.
constexpr uint32_t kNextOffset = 16;
constexpr uint32_t kCountOffset = 20;
constexpr uint32_t kEntriesOffset = 22;
// A u32 data block number and its u16 free space. With 4092 usable bytes a map block holds (4092 -
// 22) / 6 = 678 entries.
constexpr uint32_t kEntrySize = 6;
// Value of heFirstNonFullIndex when every map block is full. Map indexes must stay below it, which
// also lets a plain "less than" treat it as past every real index.
constexpr uint16_t kNone = 0xFFFF;

const TzbBlockSignature kDataSig = zbBlockSignatures[bkHeapData];
const TzbBlockSignature kMapSig = zbBlockSignatures[bkHeapMap];

const TzbSubEngineRegistration<TzbCachedHeapEngine> sRegistration({"zb1xDefault"});

TzbBlockNumber ThisBlock(PzbBlock aBlock) noexcept {
  return reinterpret_cast<const TzbBlockCommonHeader*>(aBlock)->bchThisBlock;
}

// Address of entry aIndex without a range check; callers compare with the count or heMaxEntries
// first. Entry 2 starts at 22 + 6 * 2 = 34.
uint8_t* EntryAt(PzbBlock aMapBlock, uint32_t aIndex) noexcept {
  return aMapBlock + kEntriesOffset + kEntrySize * aIndex;
}

// Summed in 64 bits so that several large u32 sizes can't wrap round to a total that looks small
// enough to allocate.
uint64_t SumOf(const TzbHeapSizes& aSizes) noexcept {
  uint64_t total = 0;
  for (uint32_t size : aSizes) total += size;
  return total;
}

// Packs a position in heManagmentBlocks: map 2, entry 5 gives 0x00020005. The id names a slot, not
// a data block, so moving an entry to another slot means taking the old id out of both lists and
// adding the new one.
HeapMapEntryId IdOf(uint32_t aMapIndex, uint32_t aEntryIndex) noexcept { return (aMapIndex << 16) | aEntryIndex; }

// Copies the pieces into a segment of aSize bytes, each as far as it fits.
void CopyPieces(uint8_t* aTarget, uint32_t aSize, const TzbHeapPointers& aPointers, const TzbHeapSizes& aSizes) {
  uint32_t remaining = aSize;
  for (size_t i = 0; i < aSizes.size() && remaining > 0; ++i) {
    const uint32_t size = aSizes[i];
    if (size == 0) continue;
    // A null piece still takes up its size but its bytes aren't written. With sizes {4, 10},
    // pointers {null, p} and aSize 12, bytes 0..3 stay as they are and 8 bytes of p go to offset
    // 4.
    if (aPointers[i]) std::memcpy(aTarget, aPointers[i], std::min(size, remaining));
    if (size >= remaining) break;
    aTarget += size;
    remaining -= size;
  }
}

}  // namespace

// --- lists ------------------------------------------------------------------

void TzbHeapBlockList::Sort() {
  std::sort(fItems.begin(), fItems.end(), [this](HeapMapEntryId a, HeapMapEntryId b) { return Less(a, b); });
}

// Keeps the order by inserting at the sorted place. The comparison reads the entry through its id,
// so the entry's values must be final before this call.
void TzbHeapBlockList::Add(HeapMapEntryId aId) {
  const auto at =
      std::upper_bound(fItems.begin(), fItems.end(), aId, [this](HeapMapEntryId a, HeapMapEntryId b) { return Less(a, b); });
  fItems.insert(at, aId);
}

// Finds the id by its current sort values, so it must run before the entry behind it is changed or
// moved; afterwards the search would look in the wrong place. Several ids may compare equal, hence
// the exact match within the equal range.
void TzbHeapBlockList::Remove(HeapMapEntryId aId) {
  auto range =
      std::equal_range(fItems.begin(), fItems.end(), aId, [this](HeapMapEntryId a, HeapMapEntryId b) { return Less(a, b); });
  const auto at = std::find(range.first, range.second, aId);
  ZB_CACHED_HEAP_CHECK(at != range.second);
  fItems.erase(at);
}

// Ascending free space, so Last() is the block with the most room; equal sizes are ordered by
// block number.
bool TzbHeapBlockFreeSpaceList::Less(HeapMapEntryId aLeft, HeapMapEntryId aRight) const {
  const TzbHeapDataBlockInfo& l = Info(aLeft);
  const TzbHeapDataBlockInfo& r = Info(aRight);
  if (l.hdbiFreeSpace != r.hdbiFreeSpace) return l.hdbiFreeSpace < r.hdbiFreeSpace;
  return l.hdbiBlockNumber < r.hdbiBlockNumber;
}

bool TzbHeapBlockBlockNumberList::Less(HeapMapEntryId aLeft, HeapMapEntryId aRight) const {
  return Info(aLeft).hdbiBlockNumber < Info(aRight).hdbiBlockNumber;
}

// Binary search that depends on the list being sorted. On false aId is left unchanged.
bool TzbHeapBlockBlockNumberList::FindBlockNumber(uint32_t aBlockNumber, HeapMapEntryId& aId) const {
  const auto at = std::lower_bound(fItems.begin(), fItems.end(), aBlockNumber,
                                   [this](HeapMapEntryId a, uint32_t n) { return Info(a).hdbiBlockNumber < n; });
  if (at == fItems.end() || Info(*at).hdbiBlockNumber != aBlockNumber) return false;
  aId = *at;
  return true;
}

// Compares neighbours only, which finds every duplicate provided the list has been sorted.
bool TzbHeapBlockBlockNumberList::HasDuplicates() const {
  for (size_t i = 1; i < fItems.size(); ++i)
    if (Info(fItems[i - 1]).hdbiBlockNumber == Info(fItems[i]).hdbiBlockNumber) return true;
  return false;
}

// --- engine -----------------------------------------------------------------

TzbCachedHeapEngine::TzbCachedHeapEngine(TzbBaseHeapDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
                                         std::unique_ptr<TzbHeapHeaderHandler> aHeaderHandler)
    : TzbBaseHeapEngine(aDescriptor, aDataFile, std::move(aHeaderHandler)),
      heMaxEntries(static_cast<uint16_t>(
          std::min<uint32_t>((zbUsableBlockSize(*aDataFile->_File()) - kEntriesOffset) / kEntrySize, 0xFFFF))),
      heByBlockNumber(std::make_unique<TzbHeapBlockBlockNumberList>(&heManagmentBlocks)),
      heByFreeSpace(std::make_unique<TzbHeapBlockFreeSpaceList>(&heManagmentBlocks)) {}

TzbCachedHeapEngine::~TzbCachedHeapEngine() = default;

TzbBlockSignature TzbCachedHeapEngine::SigDataBlock() { return kDataSig; }

// aBlockNumber is 0 where the damage can't be tied to one block.
void TzbCachedHeapEngine::RaiseDamaged(const char* aWhat, uint32_t aBlockNumber) const {
  throw EzbCachedHeapEngineException(zbErr::CorruptFile, "Heap is damaged: %s [%s, block %d]",
                                     {aWhat, bheDataFile->fiName(), aBlockNumber});
}

// Hands out a block only after its number is in range, its signature is the wanted one and the
// number stored in it matches the one asked for. This stops a wrong reference or map entry from
// being used as a heap block of the other type.
PzbBlock TzbCachedHeapEngine::ReadBlock(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                                        const TzbBlockSignature& aSignature, bool aMarkDirty,
                                        TzbReleaseMethod& aReleaseMethod) {
  if (!bheDataFile->ValidBlock(aBlockNumber, aTrans))
    throw EzbCachedHeapEngineException(zbErr::BlockNumberOutOfRange,
                                       "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                       {bheDataFile->fiName(), aBlockNumber});
  PzbBlock block = bheDataFile->GetBlock(aTrans, aBlockNumber, bseID, aMarkDirty, aReleaseMethod);
  if (std::memcmp(block, aSignature.data(), 4) != 0 || ThisBlock(block) != aBlockNumber) {
    // The caller never receives the block when this throws, so the hold has to be given back here.
    aReleaseMethod(block);
    throw EzbCachedHeapEngineException(zbErr::NotAHeapBlock,
                                       "Block just read from file is not a valid heap block [%s, block %d]",
                                       {bheDataFile->fiName(), aBlockNumber});
  }
  return block;
}

PzbBlock TzbCachedHeapEngine::ReadBlockHeap(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                                            bool aMarkDirty, TzbReleaseMethod& aReleaseMethod) {
  return ReadBlock(aTrans, aBlockNumber, kDataSig, aMarkDirty, aReleaseMethod);
}

// Clears the copy and everything derived from it in one go, since the ids in the lists mean
// nothing without the entries they point at.
void TzbCachedHeapEngine::ForgetManagmentBlocks() noexcept {
  heByBlockNumber->Clear();
  heByFreeSpace->Clear();
  heManagmentBlocks.clear();
  heManagmentBlocksLoaded = false;
  heFirstNonFullIndex = kNone;
}

// Rebuilds the copy from the file in two passes: first the whole chain is read, then the ids are
// appended and sorted once. The loaded flag is set last, so a failure on the way leaves an empty,
// unloaded state instead of half a map.
void TzbCachedHeapEngine::LoadManagmentBlocks(TzbBaseTransaction* aTrans) {
  ForgetManagmentBlocks();
  try {
    std::unique_ptr<TzbBaseFileHeaderAccess> header(bheDataFile->HeaderAccess(aTrans, false));
    // A chain longer than the file runs in a circle.
    const uint32_t limit = header->UsedBlocks();
    // 0 means no map block yet; block 0 is the file header, so it can't be a map block and serves
    // as the end mark.
    uint32_t n = GetFirstManagmentBlock(header.get());
    header.reset();
    while (n != 0) {
      if (heManagmentBlocks.size() >= limit || heManagmentBlocks.size() >= kNone)
        RaiseDamaged("the heap map chain runs in a circle", n);
      TzbHeldBlock held;
      held.Block = ReadBlock(aTrans, n, kMapSig, false, held.Release);
      const uint32_t count = GetU16(held.Block + kCountOffset);
      // Checked before the entries are read, as a larger count would lead beyond the usable part
      // of the block.
      if (count > heMaxEntries) RaiseDamaged("heap map entry count", n);
      TzbHeapManagmentBlockInfo info;
      info.hmpiBlockNumber = n;
      info.hmpiBlockInfos.reserve(count);
      for (uint32_t i = 0; i < count; ++i)
        info.hmpiBlockInfos.push_back({GetU32(EntryAt(held.Block, i)), GetU16(EntryAt(held.Block, i) + 4)});
      n = GetU32(held.Block + kNextOffset);
      heManagmentBlocks.push_back(std::move(info));
    }
    for (uint32_t m = 0; m < heManagmentBlocks.size(); ++m)
      for (uint32_t e = 0; e < heManagmentBlocks[m].hmpiBlockInfos.size(); ++e) {
        heByBlockNumber->Append(IdOf(m, e));
        heByFreeSpace->Append(IdOf(m, e));
      }
    heByBlockNumber->Sort();
    heByFreeSpace->Sort();
    // A block number must lead to exactly one entry, because BlockHeapChanged looks entries up by
    // it and updates just the one it finds.
    if (heByBlockNumber->HasDuplicates()) RaiseDamaged("a data block is listed twice in the heap map", 0);
  } catch (...) {
    ForgetManagmentBlocks();
    throw;
  }
  FindFirstNonFull();
  heManagmentBlocksLoaded = true;
}

// Records the transaction when it loads the map, so that rolling that transaction back discards
// what was read under it.
const TzbHeapManagmentBlockInfos& TzbCachedHeapEngine::HeapMap(TzbBaseTransaction* aTrans) {
  if (!heManagmentBlocksLoaded) {
    heCurrentTrans = aTrans;
    LoadManagmentBlocks(aTrans);
  }
  return heManagmentBlocks;
}

// Sets the lowest index with a free entry. The other methods rely on all map blocks below
// heFirstNonFullIndex being full.
void TzbCachedHeapEngine::FindFirstNonFull() noexcept {
  heFirstNonFullIndex = kNone;
  for (size_t m = 0; m < heManagmentBlocks.size(); ++m)
    if (heManagmentBlocks[m].hmpiBlockInfos.size() < heMaxEntries) {
      heFirstNonFullIndex = static_cast<uint16_t>(m);
      return;
    }
}

void TzbCachedHeapEngine::AddToLists(uint32_t aMapIndex, uint32_t aEntryIndex) {
  heByBlockNumber->Add(IdOf(aMapIndex, aEntryIndex));
  heByFreeSpace->Add(IdOf(aMapIndex, aEntryIndex));
}

void TzbCachedHeapEngine::RemoveFromLists(uint32_t aMapIndex, uint32_t aEntryIndex) {
  heByBlockNumber->Remove(IdOf(aMapIndex, aEntryIndex));
  heByFreeSpace->Remove(IdOf(aMapIndex, aEntryIndex));
}

// Returns the listed block with the most free space, opened for writing, or nullptr if even that
// one has less than aMinSize. Looking at the last list entry is enough, as no other block can have
// more.
PzbBlock TzbCachedHeapEngine::MostFreeBlock(TzbBaseTransaction* aTrans, uint32_t aMinSize,
                                            TzbReleaseMethod& aReleaseMethod) {
  if (heByFreeSpace->Empty()) return nullptr;
  const TzbHeapDataBlockInfo& e = heByFreeSpace->Info(heByFreeSpace->Last());
  if (e.hdbiFreeSpace < aMinSize) return nullptr;
  const uint16_t listed = e.hdbiFreeSpace;
  PzbBlock block = ReadBlock(aTrans, e.hdbiBlockNumber, kDataSig, true, aReleaseMethod);
  // The map must tell the truth, or an allocation it promised would fail.
  if (bheBlockHeapEngine->GetFreespace(block) != listed) {
    const TzbBlockNumber n = ThisBlock(block);
    aReleaseMethod(block);
    RaiseDamaged("the heap map does not match a data block", n);
  }
  return block;
}

// Makes an empty data block without entering it in the map. BlockHeapChanged does that when it is
// first told of the block with live segments and at least heCutoffSize bytes free.
PzbBlock TzbCachedHeapEngine::NewDataBlock(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bheDataFile->HeaderAccess(aTrans, true));
  PzbBlock block = header->GetNewBlock(aTrans, bseID, aReleaseMethod);
  try {
    // Starts behind the common header, because the block's own number in it is read later by
    // ThisBlock and checked by ReadBlock.
    std::memset(block + sizeof(TzbBlockCommonHeader), 0,
                zbUsableBlockSize(*bheDataFile->_File()) - sizeof(TzbBlockCommonHeader));
    std::memcpy(block, kDataSig.data(), 4);
    bheBlockHeapEngine->InitBlock(block);
    DataBlockCreated(aTrans, header.get(), block);
  } catch (...) {
    // Gives the block back to the file before letting go of it, otherwise it would stay in use
    // with nothing referring to it.
    header->DeleteBlock(aTrans, block);
    aReleaseMethod(block);
    throw;
  }
  return block;
}

// Appends an empty map block to the chain, first in the file and then in heManagmentBlocks, so an
// error while linking leaves the copy as it was. Zeroing the block sets both its entry count and
// its next number to 0.
PzbBlock TzbCachedHeapEngine::NewManagmentBlock(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod) {
  if (heManagmentBlocks.size() >= kNone) RaiseDamaged("the heap map is full", 0);
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bheDataFile->HeaderAccess(aTrans, true));
  PzbBlock block = header->GetNewBlock(aTrans, bseID, aReleaseMethod);
  const TzbBlockNumber n = ThisBlock(block);
  try {
    std::memset(block + sizeof(TzbBlockCommonHeader), 0,
                zbUsableBlockSize(*bheDataFile->_File()) - sizeof(TzbBlockCommonHeader));
    std::memcpy(block, kMapSig.data(), 4);
    if (!heManagmentBlocks.empty()) {
      TzbHeldBlock last;
      last.Block = ReadBlock(aTrans, heManagmentBlocks.back().hmpiBlockNumber, kMapSig, true, last.Release);
      // The last block of the copy must also be the last in the file; overwriting a non-zero link
      // would cut off the map blocks behind it.
      if (GetU32(last.Block + kNextOffset) != 0) RaiseDamaged("the heap map chain", ThisBlock(last.Block));
      SetU32(last.Block + kNextOffset, n);
    } else {
      if (GetFirstManagmentBlock(header.get()) != 0) RaiseDamaged("the heap map chain", 0);
      SetFirstManagmentBlock(header.get(), n);
    }
  } catch (...) {
    header->DeleteBlock(aTrans, block);
    aReleaseMethod(block);
    throw;
  }
  TzbHeapManagmentBlockInfo info;
  info.hmpiBlockNumber = n;
  heManagmentBlocks.push_back(std::move(info));
  const auto index = static_cast<uint16_t>(heManagmentBlocks.size() - 1);
  // Also true when the index is kNone, so after this call a caller that found no room can use
  // heFirstNonFullIndex directly.
  if (index < heFirstNonFullIndex) heFirstNonFullIndex = index;
  return block;
}

// DataBlockDeleting runs first, while the block still has its contents as a data block.
void TzbCachedHeapEngine::DeleteDataBlock(TzbBaseTransaction* aTrans, PzbBlock aBlock) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bheDataFile->HeaderAccess(aTrans, true));
  DataBlockDeleting(aTrans, header.get(), aBlock);
  header->DeleteBlock(aTrans, aBlock);
}

// Removes empty map blocks from the end of the chain only. An empty one in the middle stays, since
// taking it out would shift the indexes of those behind it and make their ids in both lists wrong;
// it is filled again or goes once it is last.
void TzbCachedHeapEngine::DropEmptyManagmentBlocks(TzbBaseTransaction* aTrans) {
  std::unique_ptr<TzbBaseFileHeaderAccess> header(bheDataFile->HeaderAccess(aTrans, true));
  bool dropped = false;
  while (!heManagmentBlocks.empty() && heManagmentBlocks.back().hmpiBlockInfos.empty()) {
    TzbHeldBlock held;
    held.Block = ReadBlock(aTrans, heManagmentBlocks.back().hmpiBlockNumber, kMapSig, true, held.Release);
    header->DeleteBlock(aTrans, held.Block);
    held.Reset();
    heManagmentBlocks.pop_back();
    dropped = true;
  }
  if (dropped) {
    // Only the new end of the chain needs its link cleared; the links between the dropped blocks
    // go with them.
    if (!heManagmentBlocks.empty()) {
      TzbHeldBlock last;
      last.Block = ReadBlock(aTrans, heManagmentBlocks.back().hmpiBlockNumber, kMapSig, true, last.Release);
      if (GetU32(last.Block + kNextOffset) == 0) RaiseDamaged("the heap map chain", ThisBlock(last.Block));
      SetU32(last.Block + kNextOffset, 0);
    } else {
      if (GetFirstManagmentBlock(header.get()) == 0) RaiseDamaged("the heap map chain", 0);
      SetFirstManagmentBlock(header.get(), 0);
    }
  }
  // Everything below the first non-full map block is full, so if that one was dropped none with
  // room is left.
  if (heFirstNonFullIndex != kNone && heFirstNonFullIndex >= heManagmentBlocks.size()) heFirstNonFullIndex = kNone;
}

// Brings the map in line with a data block whose contents changed. A block without live segments
// is deleted, one with less than heCutoffSize bytes free is left out of the map, and any other is
// listed with its current free space. The block heap engine's own figure must agree with the one
// passed in.
void TzbCachedHeapEngine::BlockHeapChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength,
                                           uint16_t aRecoverable) {
  TzbBaseTransaction* trans = heCurrentTrans;
  const uint32_t f = uint32_t{aFreeAreaLength} + aRecoverable;
  ZB_CACHED_HEAP_CHECK(f == bheBlockHeapEngine->GetFreespace(aBlock));
  if (!heManagmentBlocksLoaded) LoadManagmentBlocks(trans);
  const TzbBlockNumber blockNumber = ThisBlock(aBlock);
  HeapMapEntryId id;
  if (!heByBlockNumber->FindBlockNumber(blockNumber, id)) {
    // An unlisted block had too little space to be listed or is new, so there is no entry to
    // remove before deleting it.
    if (aLiveSegments == 0) {
      DeleteDataBlock(trans, aBlock);
      return;
    }
    if (f < heCutoffSize) return;
    TzbHeldBlock map;
    uint32_t m = heFirstNonFullIndex;
    if (m == kNone) {
      map.Block = NewManagmentBlock(trans, map.Release);
      // NewManagmentBlock has moved heFirstNonFullIndex from kNone to the block it appended.
      m = heFirstNonFullIndex;
    } else {
      map.Block = ReadBlock(trans, heManagmentBlocks[m].hmpiBlockNumber, kMapSig, true, map.Release);
    }
    // Taken only now, because NewManagmentBlock may grow heManagmentBlocks, which would invalidate
    // an earlier reference.
    TzbHeapManagmentBlockInfo& info = heManagmentBlocks[m];
    const uint32_t count = GetU16(map.Block + kCountOffset);
    if (ThisBlock(map.Block) != info.hmpiBlockNumber || count != info.hmpiBlockInfos.size() || count >= heMaxEntries)
      RaiseDamaged("a heap map block does not match its copy", info.hmpiBlockNumber);
    SetU32(EntryAt(map.Block, count), blockNumber);
    SetU16(EntryAt(map.Block, count) + 4, f);
    SetU16(map.Block + kCountOffset, count + 1);
    // The copy gets the entry before the lists do, as inserting the id compares it through the
    // copy.
    info.hmpiBlockInfos.push_back({blockNumber, static_cast<uint16_t>(f)});
    AddToLists(m, count);
    // This map block is now full; the search finds a later one with room or sets kNone.
    if (count + 1 >= heMaxEntries) FindFirstNonFull();
    return;
  }
  const uint32_t m = id >> 16;
  const uint32_t e = id & 0xFFFF;
  TzbHeapManagmentBlockInfo& info = heManagmentBlocks[m];
  ZB_CACHED_HEAP_CHECK(info.hmpiBlockInfos[e].hdbiBlockNumber == blockNumber);
  // An emptied block must go even when its free space reads as listed.
  if (info.hmpiBlockInfos[e].hdbiFreeSpace == f && aLiveSegments != 0) return;
  TzbHeldBlock map;
  map.Block = ReadBlock(trans, info.hmpiBlockNumber, kMapSig, true, map.Release);
  const uint32_t count = GetU16(map.Block + kCountOffset);
  // The copy and the file must agree before an entry is overwritten by position, or another data
  // block's entry would be changed.
  if (count != info.hmpiBlockInfos.size() || GetU32(EntryAt(map.Block, e)) != blockNumber)
    RaiseDamaged("a heap map block does not match its copy", info.hmpiBlockNumber);
  if (aLiveSegments == 0 || f < heCutoffSize) {
    RemoveFromLists(m, e);
    // The gap is closed with the last entry, so entries stay contiguous. Removing entry 1 of 5
    // copies entry 4 to slot 1, replaces id (m, 4) by (m, 1) in the lists and leaves a count of 4.
    const uint32_t last = count - 1;
    if (e != last) {
      if (GetU32(EntryAt(map.Block, last)) != info.hmpiBlockInfos[last].hdbiBlockNumber)
        RaiseDamaged("a heap map block does not match its copy", info.hmpiBlockNumber);
      // Must come before slot e is overwritten and the last one popped, while the id still leads
      // to the values it was sorted by.
      RemoveFromLists(m, last);
      std::memcpy(EntryAt(map.Block, e), EntryAt(map.Block, last), kEntrySize);
      info.hmpiBlockInfos[e] = info.hmpiBlockInfos[last];
      AddToLists(m, e);
    }
    std::memset(EntryAt(map.Block, last), 0, kEntrySize);
    info.hmpiBlockInfos.pop_back();
    SetU16(map.Block + kCountOffset, last);
    if (aLiveSegments == 0) DeleteDataBlock(trans, aBlock);
    if (last == 0 && m + 1 == heManagmentBlocks.size()) {
      // DropEmptyManagmentBlocks reads and deletes this same map block, so the hold on it ends
      // first.
      map.Reset();
      DropEmptyManagmentBlocks(trans);
    } else if (m < heFirstNonFullIndex) {
      // A slot has become free in a map block below the first non-full one, so this one takes its
      // place.
      heFirstNonFullIndex = static_cast<uint16_t>(m);
    }
    return;
  }
  // The id leaves the list under the old free space and returns under the new one. The block
  // number list isn't touched, as its sort value stays the same.
  heByFreeSpace->Remove(id);
  SetU16(EntryAt(map.Block, e) + 4, f);
  info.hmpiBlockInfos[e].hdbiFreeSpace = static_cast<uint16_t>(f);
  heByFreeSpace->Add(id);
}

// Stores the pieces as one segment and returns its reference, block number in the high 32 bits and
// segment in the low ones: block 5, segment 3 gives 0x0000000500000003. Returns 0 for an empty
// request or one larger than a segment can be; a real reference is never 0, since block 0 is the
// file header.
int64_t TzbCachedHeapEngine::AllocSegment(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers,
                                          const TzbHeapSizes& aSizes) {
  ZB_CACHED_HEAP_CHECK(aPointers.size() == aSizes.size());
  const uint64_t total = SumOf(aSizes);
  if (total == 0 || total > bheBlockHeapEngine->MaxSegmentSize()) return 0;
  heCurrentTrans = aTrans;
  if (!heManagmentBlocksLoaded) LoadManagmentBlocks(aTrans);
  TzbHeldBlock held;
  held.Block = MostFreeBlock(aTrans, static_cast<uint32_t>(total), held.Release);
  if (!held) held.Block = NewDataBlock(aTrans, held.Release);
  uint32_t segment = 0;
  uint8_t* p = bheBlockHeapEngine->AllocSegment(held.Block, static_cast<uint16_t>(total), segment);
  if (!p) RaiseDamaged("the heap map does not match a data block", ThisBlock(held.Block));
  const int64_t result = (int64_t{ThisBlock(held.Block)} << 32) | segment;
  CopyPieces(p, static_cast<uint32_t>(total), aPointers, aSizes);
  return result;
}

// Allocates as much of the request as one segment can take, but at least one whole item behind the
// header, and reports the length in aSize. The caller has to store whatever didn't fit. Returns 0
// with aSize 0 when even aMinSize exceeds the largest segment.
int64_t TzbCachedHeapEngine::AllocSegmentEx(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers,
                                            const TzbHeapSizes& aSizes, uint32_t aMinSize, uint32_t& aSize,
                                            uint32_t aHeaderSize, uint32_t aItemSize, bool aNoSplit) {
  ZB_CACHED_HEAP_CHECK(aItemSize > 0 && aMinSize >= aHeaderSize + aItemSize && aPointers.size() == aSizes.size());
  aSize = 0;
  uint64_t total = std::max<uint64_t>(SumOf(aSizes), aMinSize);
  if (total == 0) return 0;
  heCurrentTrans = aTrans;
  if (!heManagmentBlocksLoaded) LoadManagmentBlocks(aTrans);
  const uint32_t maxSize = bheBlockHeapEngine->MaxSegmentSize();
  TzbHeldBlock held;
  if (!heByFreeSpace->Empty() && total <= maxSize) {
    const uint16_t free = heByFreeSpace->Info(heByFreeSpace->Last()).hdbiFreeSpace;
    // With 300 bytes free, aMinSize 100 and a total of 500, the block is used for a first part of
    // up to 300 bytes; with aNoSplit it is passed over for a new block.
    if (free >= aMinSize && (free >= total || !aNoSplit)) {
      held.Block = MostFreeBlock(aTrans, aMinSize, held.Release);
      total = std::min<uint64_t>(total, free);
    }
  }
  if (!held) {
    if (aMinSize > maxSize) return 0;
    held.Block = NewDataBlock(aTrans, held.Release);
    // Applies even with aNoSplit: a request above the largest segment is cut to what a new block
    // can take.
    total = std::min<uint64_t>(total, maxSize);
  }
  // Cuts the length to the header plus whole items, so no item is split: header 8, item 12 and
  // total 100 give 8 + 12 * 7 = 92.
  aSize = aHeaderSize + aItemSize * ((static_cast<uint32_t>(total) - aHeaderSize) / aItemSize);
  uint32_t segment = 0;
  uint8_t* p = bheBlockHeapEngine->GetFreespace(held.Block) >= aSize
                   ? bheBlockHeapEngine->AllocSegment(held.Block, static_cast<uint16_t>(aSize), segment)
                   : nullptr;
  if (!p) RaiseDamaged("the heap map does not match a data block", ThisBlock(held.Block));
  const int64_t result = (int64_t{ThisBlock(held.Block)} << 32) | segment;
  CopyPieces(p, aSize, aPointers, aSizes);
  return result;
}

// Resizes a segment, in place if its block allows it, otherwise by allocating a new one, copying
// and freeing the old. A null piece here means "keep the old bytes at this offset". The reference
// may change, so the caller must use the returned one.
int64_t TzbCachedHeapEngine::ReAllocSegmentEx(TzbBaseTransaction* aTrans, PzbBlock aBlock, uint32_t aSegment,
                                              const TzbHeapPointers& aPointers, const TzbHeapSizes& aSizes,
                                              uint32_t aMinSize, uint32_t& aSize, uint32_t aHeaderSize,
                                              uint32_t aItemSize, bool aNoSplit) {
  ZB_CACHED_HEAP_CHECK(aItemSize > 0 && aMinSize >= aHeaderSize + aItemSize && aPointers.size() == aSizes.size());
  aSize = 0;
  uint64_t total = std::max<uint64_t>(SumOf(aSizes), aMinSize);
  if (total == 0) return 0;
  heCurrentTrans = aTrans;
  if (!heManagmentBlocksLoaded) LoadManagmentBlocks(aTrans);
  // The requested length must already be the header plus whole items; only the cuts to the
  // available space below are rounded.
  ZB_CACHED_HEAP_CHECK((total - aHeaderSize) % aItemSize == 0);
  const uint32_t maxSize = bheBlockHeapEngine->MaxSegmentSize();
  const uint32_t inPlace = static_cast<uint32_t>(std::min<uint64_t>(total, maxSize));
  TzbHeldBlock held;
  PzbBlock target = nullptr;
  uint8_t* p = bheBlockHeapEngine->ReAllocSegment(aBlock, static_cast<uint16_t>(inPlace), aSegment);
  if (p) {
    target = aBlock;
    total = inPlace;
  } else {
    if (total <= maxSize && !heByFreeSpace->Empty()) {
      const uint16_t free = heByFreeSpace->Info(heByFreeSpace->Last()).hdbiFreeSpace;
      if (free >= aMinSize && (free >= total || !aNoSplit)) {
        held.Block = MostFreeBlock(aTrans, aMinSize, held.Release);
        total = std::min<uint64_t>(total, free);
      }
    }
    if (!held) {
      // Leaves before the old segment is freed.
      if (aMinSize > maxSize) return 0;
      held.Block = NewDataBlock(aTrans, held.Release);
      total = std::min<uint64_t>(total, maxSize);
    }
    target = held.Block;
  }
  aSize = aHeaderSize + aItemSize * ((static_cast<uint32_t>(total) - aHeaderSize) / aItemSize);
  // Stays the old segment number when the resize worked in place; AllocSegment replaces it on a
  // move.
  uint32_t segment = aSegment;
  const uint8_t* old = nullptr;
  uint16_t oldLength = 0;
  if (!p) {
    p = bheBlockHeapEngine->GetFreespace(target) >= aSize
            ? bheBlockHeapEngine->AllocSegment(target, static_cast<uint16_t>(aSize), segment)
            : nullptr;
    if (!p) RaiseDamaged("the heap map does not match a data block", ThisBlock(target));
    // The allocation may have compacted aBlock when both are one block.
    old = bheBlockHeapEngine->GetSegment(aBlock, aSegment, oldLength);
  }
  const int64_t result = (int64_t{ThisBlock(target)} << 32) | segment;
  uint32_t remaining = aSize;
  uint32_t offset = 0;
  for (size_t i = 0; i < aSizes.size() && remaining > 0; ++i) {
    const uint32_t size = aSizes[i];
    if (size == 0) continue;
    const uint32_t n = std::min(size, remaining);
    if (aPointers[i]) {
      std::memcpy(p + offset, aPointers[i], n);
    } else if (old && offset < oldLength) {
      std::memcpy(p + offset, old + offset, std::min<uint32_t>(n, oldLength - offset));
    }
    if (size >= remaining) break;
    offset += size;
    remaining -= size;
  }
  // Freed last, because its bytes are the source of the copy above. Freeing can also leave aBlock
  // without live segments, and BlockHeapChanged deletes such a block.
  if (old) bheBlockHeapEngine->FreeSegment(aBlock, aSegment);
  return result;
}

// Splits the reference into block and segment. The result points into aBlock, so it is usable only
// while the caller keeps the block held, and the caller gives it back with aReleaseMethod.
PzbByteArray TzbCachedHeapEngine::GetSegment(TzbBaseTransaction* aTrans, int64_t aHeapRef, bool aMarkDirty,
                                             uint16_t& aSegmentSize, PzbBlock& aBlock,
                                             TzbReleaseMethod& aReleaseMethod) {
  aSegmentSize = 0;
  aBlock = ReadBlock(aTrans, static_cast<TzbBlockNumber>(static_cast<uint64_t>(aHeapRef) >> 32), kDataSig,
                     aMarkDirty, aReleaseMethod);
  // A caller that asks for a writable block may change it later, and BlockHeapChanged then needs
  // this transaction.
  if (aMarkDirty) heCurrentTrans = aTrans;
  try {
    return bheBlockHeapEngine->GetSegment(aBlock, static_cast<uint32_t>(aHeapRef), aSegmentSize);
  } catch (...) {
    // Releases the block and clears both outputs, so that a caller cleaning up after the exception
    // doesn't release it a second time.
    aReleaseMethod(aBlock);
    aBlock = nullptr;
    aReleaseMethod = {};
    throw;
  }
}

// The copy may contain changes that the rollback undoes in the file, so it is dropped as a whole.
// Rolling back another transaction leaves it in place.
void TzbCachedHeapEngine::Rollback(TzbBaseTransaction* aTrans) {
  if (aTrans == heCurrentTrans) ForgetManagmentBlocks();
}

#pragma once
// The default heap ("zb1xDefault"). Data blocks ("ZBHD") hold segments laid
// out by the block heap; a chain of heap map blocks ("ZBHM") lists every
// data block with at least heCutoffSize bytes free and how many:
//   16 next heap map block (0 ends the chain), 20 entry count (16-bit),
//   22 entries of 6 bytes: data block number, free bytes (16-bit).
// A removed entry is replaced by the block's last entry. The first heap map
// block's number lies in the owner's header section.
//
// The heap map is read once and then kept in memory ("cached"), sorted by
// data block number and by free space; a new segment goes to the block with
// the most free space (worst fit) or to a new block.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/zbsrHeapEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbCachedHeapEngineException, EzbBaseHeapEngineException);

struct TzbHeapDataBlockInfo {
  uint32_t hdbiBlockNumber;
  uint16_t hdbiFreeSpace;
};

struct TzbHeapManagmentBlockInfo {
  uint32_t hmpiBlockNumber = 0;
  std::vector<TzbHeapDataBlockInfo> hmpiBlockInfos;  // in on-disk order
};
using TzbHeapManagmentBlockInfos = std::vector<TzbHeapManagmentBlockInfo>;
using PzbHeapManagmentBlockInfos = const TzbHeapManagmentBlockInfos*;

// heap map block index << 16 | entry index
using HeapMapEntryId = uint32_t;

// The listed entries, sorted by the subclass's order over the current heap map.
class TzbHeapBlockList {
 public:
  explicit TzbHeapBlockList(PzbHeapManagmentBlockInfos aInfos) : hblHeapManagmentBlockInfos(aInfos) {
    fItems.reserve(64);
  }
  virtual ~TzbHeapBlockList() = default;

  void Clear() noexcept { fItems.clear(); }
  // Appends without sorting; Sort puts the list in order.
  void Append(HeapMapEntryId aId) { fItems.push_back(aId); }
  void Sort();
  void Add(HeapMapEntryId aId);
  // aId must be listed with its entry's current values.
  void Remove(HeapMapEntryId aId);
  bool Empty() const noexcept { return fItems.empty(); }
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  HeapMapEntryId Item(int32_t aIndex) const { return fItems[static_cast<size_t>(aIndex)]; }
  HeapMapEntryId Last() const { return fItems.back(); }

  const TzbHeapDataBlockInfo& Info(HeapMapEntryId aId) const {
    return (*hblHeapManagmentBlockInfos)[aId >> 16].hmpiBlockInfos[aId & 0xFFFF];
  }

 protected:
  virtual bool Less(HeapMapEntryId aLeft, HeapMapEntryId aRight) const = 0;

  PzbHeapManagmentBlockInfos hblHeapManagmentBlockInfos;
  std::vector<HeapMapEntryId> fItems;
};

// Free space ascending, then block number: the last item is the most free block.
class TzbHeapBlockFreeSpaceList : public TzbHeapBlockList {
 public:
  using TzbHeapBlockList::TzbHeapBlockList;

 protected:
  bool Less(HeapMapEntryId aLeft, HeapMapEntryId aRight) const override;
};

class TzbHeapBlockBlockNumberList : public TzbHeapBlockList {
 public:
  using TzbHeapBlockList::TzbHeapBlockList;

  // The id of data block aBlockNumber's entry.
  bool FindBlockNumber(uint32_t aBlockNumber, HeapMapEntryId& aId) const;
  // True when two entries name one data block.
  bool HasDuplicates() const;

 protected:
  bool Less(HeapMapEntryId aLeft, HeapMapEntryId aRight) const override;
};

class TzbCachedHeapEngine : public TzbBaseHeapEngine {
  ZB_CLASS(TzbCachedHeapEngine, TzbBaseHeapEngine)

 public:
  TzbCachedHeapEngine(TzbBaseHeapDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
                      std::unique_ptr<TzbHeapHeaderHandler> aHeaderHandler);
  ~TzbCachedHeapEngine() override;

  int64_t AllocSegment(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers,
                       const TzbHeapSizes& aSizes) override;
  int64_t AllocSegmentEx(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers, const TzbHeapSizes& aSizes,
                         uint32_t aMinSize, uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize,
                         bool aNoSplit) override;
  int64_t ReAllocSegmentEx(TzbBaseTransaction* aTrans, PzbBlock aBlock, uint32_t aSegment,
                           const TzbHeapPointers& aPointers, const TzbHeapSizes& aSizes, uint32_t aMinSize,
                           uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize, bool aNoSplit) override;
  PzbByteArray GetSegment(TzbBaseTransaction* aTrans, int64_t aHeapRef, bool aMarkDirty, uint16_t& aSegmentSize,
                          PzbBlock& aBlock, TzbReleaseMethod& aReleaseMethod) override;
  PzbBlock ReadBlockHeap(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, bool aMarkDirty,
                         TzbReleaseMethod& aReleaseMethod) override;
  void Rollback(TzbBaseTransaction* aTrans) override;
  TzbBlockSignature SigDataBlock() override;

  // The heap map as the engine holds it (loaded on first use).
  const TzbHeapManagmentBlockInfos& HeapMap(TzbBaseTransaction* aTrans);
  uint16_t MaxEntries() const noexcept { return heMaxEntries; }
  uint16_t CutoffSize() const noexcept { return heCutoffSize; }
  uint16_t FirstNonFullIndex() const noexcept { return heFirstNonFullIndex; }

 protected:
  void BlockHeapChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength,
                        uint16_t aRecoverable) override;

 private:
  PzbBlock ReadBlock(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, const TzbBlockSignature& aSignature,
                     bool aMarkDirty, TzbReleaseMethod& aReleaseMethod);
  void LoadManagmentBlocks(TzbBaseTransaction* aTrans);
  void ForgetManagmentBlocks() noexcept;
  void FindFirstNonFull() noexcept;
  void AddToLists(uint32_t aMapIndex, uint32_t aEntryIndex);
  void RemoveFromLists(uint32_t aMapIndex, uint32_t aEntryIndex);
  // The held data block with the most free space when it has at least
  // aMinSize; nil otherwise.
  PzbBlock MostFreeBlock(TzbBaseTransaction* aTrans, uint32_t aMinSize, TzbReleaseMethod& aReleaseMethod);
  PzbBlock NewDataBlock(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod);
  PzbBlock NewManagmentBlock(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod);
  void DeleteDataBlock(TzbBaseTransaction* aTrans, PzbBlock aBlock);
  void DropEmptyManagmentBlocks(TzbBaseTransaction* aTrans);
  [[noreturn]] void RaiseDamaged(const char* aWhat, uint32_t aBlockNumber) const;

  uint16_t heMaxEntries;
  uint16_t heCutoffSize = 40;
  bool heManagmentBlocksLoaded = false;
  TzbHeapManagmentBlockInfos heManagmentBlocks;
  uint16_t heFirstNonFullIndex = 0xFFFF;
  std::unique_ptr<TzbHeapBlockBlockNumberList> heByBlockNumber;
  std::unique_ptr<TzbHeapBlockFreeSpaceList> heByFreeSpace;
  TzbBaseTransaction* heCurrentTrans = nullptr;
};

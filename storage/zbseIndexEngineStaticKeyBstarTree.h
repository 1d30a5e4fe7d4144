#pragma once
// The default index engine ("zb1xDefault"): a B*-tree of fixed-length keys in
// index blocks of the index file. Root, page count and key count live in the
// indices header (storage/zbseIndicesEngineSimple.h).
//
// Node (all integers little-endian):
//
//   offset  size  content
//   0       4     "ZBIH"
//   4       4     the block's own number
//   8       8     LSN, kept by the storage layer
//   16      8     identity counter: bits 48-63 random, 32-47 the creating
//                 transaction's LSN, 0-31 raised by every change
//   24      4     previous leaf, $FFFFFFFF for none (leaves only)
//   28      4     next leaf, $FFFFFFFF for none (leaves only)
//   32      2     first slot (leaf slot of the smallest entry; 0 in internal nodes)
//   34      2     key count
//   36      1     kind: 1 internal, 2 leaf (0 is the indices header)
//   37      1     index number, low 8 bits
//   38      2     not written
//   40            entries
//
// Internal node: pointer 0, key 0, pointer 1, ..., key n-1, pointer n; a key
// is the key bytes (rounded up to 4 bytes above 32), followed by the record
// reference when duplicates are allowed. Key i is the largest entry under
// pointer i. Leaf: slots of key + 8-byte reference (the key alone when the
// key is the reference); the entries float in the contiguous slots from the
// first slot on.
//
// Invariants: entries ascend by key, then reference; all leaves lie at one
// depth and are chained both ways; a non-root leaf holds at least
// (M + 1) shr 1 entries, a non-root internal node at most one fewer than its
// own such limit.
//
// Damage never crashes: a node fetch checks the block number (15409), the
// owner (8962 in "ZB!2" files), signature and number (15424), then kind,
// index number, first slot and count (internal error); descents stop after
// 32 levels and leaf-chain walks after as many steps as the file has blocks.
//
// Searches and walks keep their state in the path and the operation, so any
// number of threads may read one engine; writers are serialised by the table.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dictionary/zbsdKeyEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbStaticKeyBstarTreeIndexEngineException, EzbBaseIndexEngineException);

inline constexpr uint32_t zbNodeEntriesOffset = 40;
inline constexpr uint8_t zbNodeKindInternal = 1;
inline constexpr uint8_t zbNodeKindLeaf = 2;
inline constexpr uint32_t zbMaxTreeLevels = 32;

class TzbStaticKeyBstarTreeIndexPath : public TzbBaseIndexPath {
  ZB_CLASS(TzbStaticKeyBstarTreeIndexPath, TzbBaseIndexPath)

 public:
  using TzbBaseIndexPath::TzbBaseIndexPath;

  void Assign(TPersistent* aSource) override;
  void Clear() override;

  uint32_t bpipPage = 0;
  int32_t bpipItem = 0;
  int64_t bpipIdentCounter = 0;
  TzbLSN bpipLSN = 0;
};

// Node capacities of one key length, duplicates policy and usable block size.
struct TzbBstarTreeLayout {
  uint16_t DescKeyLength = 0;
  uint16_t NodeKeyLength = 0;
  uint16_t SizeOfLeafNodeKeyPair = 0;
  uint16_t SizeOfInternalNodeKeyPair = 0;
  uint16_t MaxLeafNodeKeyCount = 0;
  uint16_t MaxInternalNodeKeyCount = 0;
  bool AddKeyRefsToKeys = false;

  static TzbBstarTreeLayout For(uint32_t aKeyLength, bool aDupsWithRefs, bool aKeysAreRefs, uint32_t aUsable) noexcept;
};

class TzbStaticKeyBstarTreeIndexEngine : public TzbBaseIndexEngine {
  ZB_CLASS(TzbStaticKeyBstarTreeIndexEngine, TzbBaseIndexEngine)

 public:
  TzbStaticKeyBstarTreeIndexEngine(TzbBaseIndicesEngine* aIndicesEngine,
                                   std::unique_ptr<TzbBaseKeyEngine>&& aKeyEngine,
                                   TzbIndexDescriptor* aIndexDescriptor);
  ~TzbStaticKeyBstarTreeIndexEngine() override;

  // The key check, then raises the index file's block size until three
  // leaf entries and four internal keys fit; 15494 when not even 64 KB
  // blocks do.
  static void CheckDescriptor(TzbIndexDescriptor* aIndexDescriptor);

  const TzbBstarTreeLayout& Layout() const noexcept { return ieLayout; }
  uint16_t MaxLeafNodeKeyCount() const noexcept { return ieLayout.MaxLeafNodeKeyCount; }
  uint16_t MaxInternalNodeKeyCount() const noexcept { return ieLayout.MaxInternalNodeKeyCount; }
  TzbBaseRecordEngine* RecordEngine() const noexcept { return ieRecordEngine; }

  std::unique_ptr<TzbBaseIndexPath> CreateIndexPath() override;
  std::unique_ptr<TzbBaseBulkBuilder> CreateBulkBuilder(TzbBaseTransaction* aTrans) override;

  void ValidateIndexPath(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath) override;
  void DeleteAllKeys(TzbBaseTransaction* aTrans) override;
  bool DeleteKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int64_t aRefNr, TzbBaseIndexPath* aPath) override;
  bool InsertKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int64_t aRefNr, TzbBaseIndexPath* aPath) override;
  bool FindKey(TzbBaseTransaction* aTrans, const uint8_t* aKey, int32_t aFieldCount, int32_t aPartialLen,
               int64_t aRefNr, TzbBaseIndexPath* aPath, TzbSearchKeyAction aAction,
               TzbBaseFilterEngine* aKeyFilter) override;
  bool NextKey(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, TzbBaseFilterEngine* aKeyFilter) override;
  bool PrevKey(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, TzbBaseFilterEngine* aKeyFilter) override;
  void GetKeyCount(TzbBaseTransaction* aTrans, uint32_t& aCount) override;
  void Iterate(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, PPzbByteArray aData, TzbKeyIterator aKeyIterator,
               TzbRecordIterator aRecIterator, void* aCookie, const TzbRangeInfo& aRangeStart,
               const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter) override;
  void IterateBackward(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, PPzbByteArray aData,
                       TzbKeyIterator aKeyIterator, TzbRecordIterator aRecIterator, void* aCookie,
                       const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                       TzbBaseFilterEngine* aKeyFilter) override;
  uint32_t RecNoGet(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, const TzbRangeInfo& aRangeStart,
                    const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                    uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, TzbBaseIndexPath* aPath,
                    const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                    TzbBaseFilterEngine* aKeyFilter, bool aFlipOrder) override;
  // Always 0; never more than the index's key count.
  uint32_t EstimateRecordCount(TzbBaseTransaction* aTrans, const TzbRangeInfo& aRangeStart,
                               const TzbRangeInfo& aRangeEnd, uint32_t& aRecordCount, bool aFlipOrder) override;

  // The leaf fill ratio the counters suggest for a tree of aDepth internal
  // levels whose root has aRootFanOut pointers; in (0, 1].
  double EstimateFillRatio(uint32_t aPages, uint32_t aKeys, uint32_t aDepth, uint32_t aRootFanOut) const noexcept;

 private:
  class TOp;
  struct TLevel;
  friend class TzbStaticKeyBstarTreeIndexBulkBuilder;
  friend class TzbTreeBuilder;

  TzbStaticKeyBstarTreeIndexPath& PathOf(TzbBaseIndexPath* aPath) const;
  // A fetched node of this index with its slots inside the capacity; an
  // internal error otherwise.
  void CheckNode(PzbBlock aNode) const;

  // Node searches over the slots of one node; aLeaf chooses the offsets.
  void PrefetchProbes(PzbBlock aNode, bool aLeaf, int32_t aLo, int32_t aHi) const noexcept;
  bool SearchNodeKeyRef(PzbBlock aNode, bool aLeaf, const uint8_t* aKey, int64_t aRefNr, int32_t& aSlot) const;
  bool SearchNodeKey(PzbBlock aNode, bool aLeaf, const uint8_t* aKey, int32_t& aSlot) const;
  bool SearchNodeByAction(PzbBlock aNode, bool aLeaf, const uint8_t* aKey, int32_t aFieldCount, int32_t aPartialLen,
                          TzbSearchKeyAction aAction, int32_t& aSlot) const;
  bool SearchNodeNullDups(PzbBlock aNode, const uint8_t* aKey, int64_t aRefNr, int32_t& aSlot) const;

  bool LocateKey(TOp& aOp, const uint8_t* aKey, int64_t aRefNr, TzbStaticKeyBstarTreeIndexPath& aPath,
                 TzbSearchKeyAction aAction, TzbBaseFilterEngine* aKeyFilter);
  // One entry on from the path (aBackward: back), past entries the key
  // filter refuses; false at the end, with the path on EOF (BOF).
  template <bool aBackward>
  bool Step(TOp& aOp, TzbStaticKeyBstarTreeIndexPath& aPath, TzbBaseFilterEngine* aKeyFilter);
  bool StepNext(TOp& aOp, TzbStaticKeyBstarTreeIndexPath& aPath, TzbBaseFilterEngine* aKeyFilter) {
    return Step<false>(aOp, aPath, aKeyFilter);
  }
  bool StepPrev(TOp& aOp, TzbStaticKeyBstarTreeIndexPath& aPath, TzbBaseFilterEngine* aKeyFilter) {
    return Step<true>(aOp, aPath, aKeyFilter);
  }
  void Validate(TOp* aOp, TzbBaseTransaction* aTrans, TzbStaticKeyBstarTreeIndexPath& aPath);
  void StandOn(PzbBlock aLeaf, int32_t aSlot, TzbStaticKeyBstarTreeIndexPath& aPath) const;
  // Descends to the leftmost (aLast: rightmost) leaf; its block number.
  uint32_t EdgeLeaf(TOp& aOp, bool aLast);

  bool InsertIntoTree(TOp& aOp, const uint8_t* aKey, int64_t aRefNr, TzbStaticKeyBstarTreeIndexPath* aPath);
  void InsertIntoLeaf(PzbBlock aLeaf, const uint8_t* aKey, int64_t aRefNr, int32_t& aSlot,
                      TzbStaticKeyBstarTreeIndexPath* aPath) const;
  void DeleteFromNode(TOp& aOp, uint32_t aBlockNumber, int32_t aSlot, TzbStaticKeyBstarTreeIndexPath* aPath);
  // The descent from the root to aBlockNumber by aEntry (node-key form),
  // one (block, pointer index) per level above it.
  std::vector<std::pair<uint32_t, int32_t>> FindParentNode(TOp& aOp, uint32_t aBlockNumber, const uint8_t* aEntry);
  void FreeSubtree(TOp& aOp, uint32_t aBlockNumber, uint32_t aLevel);

  // Range helpers.
  bool LocateEnd(TOp& aOp, const TzbRangeInfo& aEnd, bool aStart, TzbStaticKeyBstarTreeIndexPath& aPath);
  int8_t CompareToPath(const TzbRangeInfo& aEnd, const TzbStaticKeyBstarTreeIndexPath& aPath) const;
  uint32_t DoRecNoGet(TzbBaseTransaction* aTrans, TzbStaticKeyBstarTreeIndexPath& aPath,
                      const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                      TzbBaseFilterEngine* aKeyFilter, uint32_t& aRecNo, bool aBackward);
  uint32_t DoRecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, TzbStaticKeyBstarTreeIndexPath& aPath,
                      const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                      TzbBaseFilterEngine* aKeyFilter, bool aBackward);
  // Iterate and IterateBackward: one walk, mirrored by aBackward.
  void DoIterate(TzbBaseTransaction* aTrans, TzbBaseIndexPath* aPath, PPzbByteArray aData,
                 TzbKeyIterator aKeyIterator, TzbRecordIterator aRecIterator, void* aCookie,
                 const TzbRangeInfo& aRangeStart, const TzbRangeInfo& aRangeEnd, TzbBaseFilterEngine* aFilter,
                 TzbBaseFilterEngine* aKeyFilter, bool aBackward);
  void TraceDescent(TOp& aOp, const TzbStaticKeyBstarTreeIndexPath& aPath, std::vector<TLevel>& aLevels);

  // Entry access.
  uint32_t LeafOffset(int32_t aSlot) const noexcept {
    return zbNodeEntriesOffset + static_cast<uint32_t>(aSlot) * ieLayout.SizeOfLeafNodeKeyPair;
  }
  uint32_t KeyOffset(int32_t aSlot) const noexcept {
    return zbNodeEntriesOffset + 4 + static_cast<uint32_t>(aSlot) * ieLayout.SizeOfInternalNodeKeyPair;
  }
  uint32_t PointerOffset(int32_t aSlot) const noexcept {
    return zbNodeEntriesOffset + static_cast<uint32_t>(aSlot) * ieLayout.SizeOfInternalNodeKeyPair;
  }
  const uint8_t* EntryKey(PzbBlock aNode, bool aLeaf, int32_t aSlot) const noexcept {
    return aNode + (aLeaf ? LeafOffset(aSlot) : KeyOffset(aSlot));
  }
  size_t EntryStride(bool aLeaf) const noexcept {
    return aLeaf ? ieLayout.SizeOfLeafNodeKeyPair : ieLayout.SizeOfInternalNodeKeyPair;
  }
  int64_t EntryRef(PzbBlock aNode, bool aLeaf, int32_t aSlot) const noexcept;
  // Entry (key, reference) against a node's entry: the key over all fields,
  // then the reference when the entries carry one.
  int8_t CompareEntry(const uint8_t* aKey, int64_t aRefNr, PzbBlock aNode, bool aLeaf, int32_t aSlot) const;

  TzbBaseRecordEngine* ieRecordEngine;  // not owned, may be nil
  TzbBstarTreeLayout ieLayout;
  // Whole-key comparison of the node searches, picked once by the key engine.
  TzbBaseKeyEngine::TzbKeyComparer ieCompareKey;
  // The root of the committed state a read last found, by the file's commit
  // sequence then: a read of the same state needs no indices header. Filled
  // and read like a sequence lock (TOp::Root).
  struct TCommittedRoot {
    std::atomic<uint64_t> Version{0};  // odd while a reader fills it in
    std::atomic<uint64_t> Seq{1};      // odd: none, as no committed state has one
    std::atomic<uint32_t> Root{0};
  };
  TCommittedRoot ieCommittedRoot;
};

// Collects the keys of every record in sorted runs of 4 MB containers and
// writes the tree bottom-up in Finalize: leaves about 80 percent full.
class TzbStaticKeyBstarTreeIndexBulkBuilder : public TzbBaseIndexBulkBuilder {
 public:
  TzbStaticKeyBstarTreeIndexBulkBuilder(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine);
  ~TzbStaticKeyBstarTreeIndexBulkBuilder() override;

  uint32_t InsertKey(const int64_t* aRefNr, const uint8_t* aRecord, TzbBaseTransaction* aTrans) override;
  // Raises EzbBaseBulkBuilder 9729 ("BulkCreate") for a forbidden duplicate.
  uint32_t Finalize(TzbBaseTransaction* aTrans) override;

  uint32_t EntrySize() const noexcept { return bsibbKeyLength; }
  uint32_t KeysPerContainer() const noexcept { return bsibbKeysPerContainer; }
  // Sorted runs found by the last Finalize (for tests of the run cutting).
  uint32_t RunCount() const noexcept { return bsibbRunCount; }
  // Leaf target of the tree builder, settable for tests of small trees.
  void SetLeafTarget(uint16_t aTarget) noexcept { bsibbLeafTarget = aTarget; }
  void SetKeysPerContainer(uint32_t aCount) noexcept { bsibbKeysPerContainer = aCount; }

 private:
  struct TContainer;
  int8_t CompareEntries(const uint8_t* aEntry1, const uint8_t* aEntry2) const;
  void CloseContainer();

  TzbStaticKeyBstarTreeIndexEngine* bsibbIndexEngine;
  std::vector<std::unique_ptr<TContainer>> bsibbContainers;
  uint32_t bsibbKeyLength;
  uint32_t bsibbKeysPerContainer;
  uint32_t bsibbTotalKeyCount = 0;
  uint32_t bsibbRunCount = 0;
  uint16_t bsibbLeafTarget = 0;  // 0: from the leaf capacity
};

extern const int zbseIndexEngineStaticKeyBstarTreeUnit;
[[maybe_unused]] __attribute__((used)) static const int* const zbseIndexEngineStaticKeyBstarTreeUnitLink =
    &zbseIndexEngineStaticKeyBstarTreeUnit;

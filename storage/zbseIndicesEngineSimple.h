#pragma once
// The default indices engine ("zb1xDefault"): the root, key count, page count
// and key length of every index live in one indices header block per index
// file, found through a 4-byte header section of the file (zbNoBlock while
// the file has none).
//
// Indices header block (an index block, node kind 0; integers little-endian):
//
//   offset  size     content
//   0       16       common block header, "ZBIH"
//   16      20       as the new block came from the storage layer
//   36      1        node kind 0
//   40      256 x 2  bihIndexKeyLen: key length of index i, 0 for a free slot
//   552     256 x 4  bihIndexKeyCount: entries of index i
//   1576    256 x 4  bihIndexRoot: root block of index i, $FFFFFFFF when empty or free
//   2600    256 x 4  bihIndexPageCount: node blocks of index i
//
// Slot i belongs to index number i in every file; only the file that holds
// index i uses it, the others keep the free-slot values (0, 0, $FFFFFFFF, 0).

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/zbsrIndexEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbSimpleIndicesEngineException, EzbBaseIndicesEngineException);

inline constexpr uint32_t zbIndicesHeaderSlots = 256;
inline constexpr uint32_t zbIndicesHeaderOffset = 40;
inline constexpr uint32_t zbIndicesKeyLenOffset = 40;
inline constexpr uint32_t zbIndicesKeyCountOffset = 552;
inline constexpr uint32_t zbIndicesRootOffset = 1576;
inline constexpr uint32_t zbIndicesPageCountOffset = 2600;
inline constexpr uint32_t zbIndicesHeaderSize = 3584;

class TzbSimpleIndicesEngine : public TzbBaseIndicesEngine {
  ZB_CLASS(TzbSimpleIndicesEngine, TzbBaseIndicesEngine)

 public:
  // With aTrans registers the header section in every file and prepares the
  // slot of every index (making a file's indices header block with its first
  // index); without it checks every slot of an existing table (8961).
  TzbSimpleIndicesEngine(TzbBaseIndicesDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                         TzbBaseRecordEngine* aRecordEngine, TzbBaseTransaction* aTrans, bool aAddToExisting);

  std::unique_ptr<TzbBaseIndexHeaderAccess> CreateHeaderAccess(TzbBaseTransaction* aTrans,
                                                               TzbBaseIndexEngine* aIndexEngine, bool aFileMarkDirty,
                                                               bool aIndexMarkDirty, uint32_t aFieldCount,
                                                               uint32_t aPartialLen) override;
  TzbBaseIndexHeaderAccess* PlaceHeaderAccess(void* aSpace, size_t aSize, TzbBaseTransaction* aTrans,
                                              TzbBaseIndexEngine* aIndexEngine, bool aFileMarkDirty,
                                              bool aIndexMarkDirty, uint32_t aFieldCount,
                                              uint32_t aPartialLen) override;
  uint16_t HeaderSection(int32_t aIndex) const noexcept { return ineHeaderSection[static_cast<size_t>(aIndex)]; }

 protected:
  void DoAddIndex(TzbBaseTransaction* aTrans, int32_t aIndex) override;
  void DoRemoveIndex(TzbBaseTransaction* aTrans, int32_t aIndex) override;

 private:
  void CreateIndicesBlock(int32_t aIndex, TzbBaseTransaction* aTrans);
  void CheckIndexSlot(int32_t aIndex);
  // The section of aHeader as registered for this engine, checked to lie in the header.
  uint16_t RegisterSection(TzbBaseFileHeaderAccess& aHeader, bool aCreate, bool aOverwrite) const;

  std::vector<uint16_t> ineHeaderSection;
};

// One index's counters in its file's indices header block, fetched on first
// use and held until the access is freed.
class TzbSimpleIndicesHeaderAccess : public TzbBaseIndexHeaderAccess {
 public:
  TzbSimpleIndicesHeaderAccess(TzbBaseTransaction* aTrans, TzbBaseIndexEngine* aIndexEngine, bool aFileMarkDirty,
                               bool aIndexMarkDirty, uint32_t aFieldCount, uint32_t aPartialLen);
  ~TzbSimpleIndicesHeaderAccess() override;

  PzbBlock InxBlock();

 protected:
  uint32_t GetIndexRoot() override;
  void DoSetIndexRoot(uint32_t aValue) override;
  uint32_t GetIndexPageCount() override;
  void DoSetIndexPageCount(uint32_t aValue) override;
  uint32_t GetIndexKeyCount() override;
  void DoSetIndexKeyCount(uint32_t aValue) override;
  TzbLSN GetIndexLSN() override;

 private:
  uint8_t* Slot(uint32_t aArrayOffset, uint32_t aWidth);
  // The block the index engine's hint names when it is this file's indices
  // header; nil otherwise (the file header tells then). aWritable as for
  // TzbBufferManager::GetBlock.
  PzbBlock HintedInxBlock(bool* aWritable) noexcept;
  // For change: the hinted block when a fetch for change of it and of the
  // file header would change nothing but its identity counter, which is
  // raised; nil otherwise.
  PzbBlock HintedOwnInxBlock() noexcept;

  uint16_t haHeaderSection;
  PzbBlock haInxBlock = nullptr;
  TzbReleaseMethod haInxRelease;
};

extern const int zbseIndicesEngineSimpleUnit;
[[maybe_unused]] __attribute__((used)) static const int* const zbseIndicesEngineSimpleUnitLink =
    &zbseIndicesEngineSimpleUnit;

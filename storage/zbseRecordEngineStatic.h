#pragma once
// The default record engine ("zb1xDefault", "Static"): fixed-length records
// in "ZBDH" data blocks of equal slots. A record reference is the data block
// number (high 32 bits) and the 1-based slot (low 32 bits).
//
// Data blocks form a doubly linked chain in allocation order; those with a
// free slot also form the free-slot chain, whose head takes the next insert.
// A free slot holds in its first 4 bytes the next free slot of its block.
// Data blocks are never given back to the file.
//
// Everything read from a block or the header section is checked before use:
// a bad value raises 8962 (block content) or 15409 (block number), and chain
// walks end after as many steps as the file has blocks.

#include <cstdint>
#include <memory>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrRecordEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbStaticRecordEngineException, EzbBaseRecordEngineException);

#pragma pack(push, 1)
// Opens every data block; the in-use bitmap follows.
struct TzbStaticDataBlockHeader {
  TzbBlockCommonHeader dbhCommon;  // "ZBDH"
  uint32_t dbhNext;                // next data block, 0 = last
  uint32_t dbhPrev;                // previous data block, 0 = first
  uint32_t dbhNextFree;            // next block on the free-slot chain, 0 = last or not on it
  uint16_t dbhFirstFree;           // first free slot, 0 = block full
  uint16_t dbhRecordCount;
};
static_assert(sizeof(TzbStaticDataBlockHeader) == 32);

// The engine's header section.
struct TzbStaticRecordSection {
  uint32_t rsRecordCount;
  uint32_t rsFirstBlock;  // 0 = no data block
  uint32_t rsLastBlock;
  uint32_t rsFreeSlots;
  uint32_t rsFreeHead;  // first block of the free-slot chain, 0 = none
};
static_assert(sizeof(TzbStaticRecordSection) == 20);
#pragma pack(pop)

// How records of one length lie in blocks of one usable size.
struct TzbStaticRecordGeometry {
  uint16_t RecsPerBlock = 0;
  uint16_t InUseArraySize = 0;
  uint16_t RecordLength = 0;  // slot length
  uint16_t FirstRecordOffset = 0;
};

class TzbStaticRecordEngine : public TzbBaseRecordEngine {
  ZB_CLASS(TzbStaticRecordEngine, TzbBaseRecordEngine)

 public:
  // With aTrans creates and zeroes the header section (a new table), else
  // finds it. 15495 when not one record fits a block of the data file.
  TzbStaticRecordEngine(TzbBaseRecordDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                        TzbBaseTransaction* aTrans);
  ~TzbStaticRecordEngine() override;

  // Raises the block size of the records' file until a record fits; 15495
  // when none does.
  static void CheckDescriptor(TzbBaseTableDescriptor& aTableDescriptor);
  // Slots are at least 4 bytes, to carry the free-slot link. RecsPerBlock 0:
  // no record fits.
  static TzbStaticRecordGeometry CalcGeometry(uint32_t aUsable, uint16_t aRecordLength) noexcept;

  uint16_t HeaderSection() const noexcept { return reHeaderSection; }
  uint16_t RecsPerBlock() const noexcept { return reRecsPerBlock; }
  uint16_t InUseArraySize() const noexcept { return reInUseArraySize; }
  uint16_t SlotLength() const noexcept { return reRecordLength; }
  uint16_t FirstRecordOffset() const noexcept { return reFirstRecordOffset; }
  bool FileIsV1() const noexcept { return reFileIsV1; }

  static int64_t MakeRefNr(TzbBlockNumber aBlock, uint32_t aSlot) noexcept {
    return static_cast<int64_t>((uint64_t{aBlock} << 32) | aSlot);
  }

  void AddRecord(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData) override;
  // Keeps the header and the block on the free-slot chain's head in aRun,
  // so that the next append of the run takes neither again.
  void AddRecordInRun(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData,
                      TzbRecordAddRun& aRun) override;
  void DeleteRecord(TzbBaseTransaction* aTrans, int64_t aRefNr) override;
  void ReadNextRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                      PzbByteArray aRecData) override;
  void ReadPrevRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                      PzbByteArray aRecData) override;
  void ReadRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aRecData) override;
  void UpdateRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aNewRecord,
                    PzbByteArray aOldRecord) override;
  void GetRecordCount(TzbBaseTransaction* aTrans, uint32_t& aCount) override;
  void Iterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData, TzbRecordIterator aIterator,
               void* aCookie, TzbBaseFilterEngine* aFilter) override;
  void IterateBackward(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                       TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter) override;
  uint32_t RecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter, uint32_t& aRecNo,
                    bool aFlipOrder) override;
  uint32_t RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr, TzbBaseFilterEngine* aFilter,
                    bool aFlipOrder) override;
  // 0 in a "ZB!1" file, whose blocks carry no owner.
  int32_t GetRecoverID() override;
  TzbRecordIteratorResult RecoverIterate(PzbBlock aBlock, TzbBlockNumber aBlockNumber, PPzbByteArray aData,
                                         TzbRecordIterator aIterator, void* aCookie) override;
  TzbRecordIteratorResult ReadRecordForIterate(TzbBaseTransaction* aTrans, int64_t aRefNr, PPzbByteArray aData,
                                               TzbRecordIterator aIterator, void* aCookie,
                                               TzbBaseFilterEngine* aFilter) override;
  // Keeps the record's block in aRun for the next read of the walk; takes
  // it from there again while no commit made images of the file visible
  // and aTrans writes nothing of it (its own versions are not the kept
  // image). A temporary file's blocks are never kept.
  TzbRecordIteratorResult ReadRecordInRun(TzbBaseTransaction* aTrans, int64_t aRefNr, PPzbByteArray aData,
                                          TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter,
                                          TzbRecordReadRun& aRun) override;
  void ReplaceAllRecords(TzbBaseTransaction* aTrans, const TzbGetRecordCallback& aCallback) override;

 private:
  struct THeld;
  class TWalk;
  struct THeaderPool;
  class THeaderAccess;
  struct TAddRunState;

  TzbStaticRecordSection& Section(TzbBaseFileHeaderAccess& aHeader) const noexcept;
  void CheckInvariant(const TzbStaticRecordSection& aSection) const;
  // The data block, checked; aHeader (may be nil) answers which blocks exist.
  void GetDataBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeader, TzbBlockNumber aBlockNumber,
                    bool aWritable, THeld& aHeld) const;
  // Block and slot of a reference: 15409, 15412.
  void SplitRefNr(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeader, int64_t aRefNr,
                  TzbBlockNumber& aBlock, uint16_t& aSlot) const;
  // aRefNr's block with the slot in use (8708).
  void GetRecordBlock(TzbBaseTransaction* aTrans, int64_t aRefNr, bool aWritable, THeld& aHeld,
                      uint16_t& aSlot) const;
  void NewDataBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess& aHeader, THeld& aHeld);
  // One record into the free-slot chain's head, which aHeld holds already
  // or is made to hold.
  void Append(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess& aHeader, THeld& aHeld, int64_t& aRefNr,
              PzbByteArray aRecData);
  // The section's first (aFromLast: last) data block, 0 for none.
  TzbBlockNumber EndBlock(TzbBaseTransaction* aTrans, bool aFromLast) const;
  void ScanNeighbour(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr, PzbByteArray aRecData,
                     bool aBackward);
  void DoIterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData, TzbRecordIterator aIterator,
                 void* aCookie, TzbBaseFilterEngine* aFilter, bool aBackward);
  uint32_t DoRecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter, uint32_t& aRecNo,
                      bool aBackward);
  uint32_t DoRecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr, TzbBaseFilterEngine* aFilter,
                      bool aBackward);
  // Whether a block aTrans fetched at the file's commit sequence aSeq is
  // still what a fetch would give it (see ReadRecordInRun).
  bool StillCurrent(TzbBaseTransaction* aTrans, uint64_t aSeq) const noexcept;
  TzbRecordIteratorResult HandRecord(PzbByteArray aRecord, int64_t aRefNr, PPzbByteArray aData,
                                     TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter);
  [[noreturn]] void RaiseCorrupt(TzbBlockNumber aBlockNumber, const char* aWhat) const;

  // Header-access objects kept between operations, so that an insert makes none.
  std::unique_ptr<THeaderPool> reHeaderPool;
  uint16_t reHeaderSection = 0;
  uint16_t reRecsPerBlock = 0;
  uint16_t reInUseArraySize = 0;
  uint16_t reRecordLength = 0;
  uint16_t reFirstRecordOffset = 0;
  bool reFileIsV1 = false;
};

extern const int zbseRecordEngineStaticUnit;
[[maybe_unused]] __attribute__((used)) static const int* const zbseRecordEngineStaticUnitLink =
    &zbseRecordEngineStaticUnit;

#pragma once
// The "Variable" record engine: every record is one segment of a heap in the
// table's record file, usually in the form the table's record compression
// engine makes. A record reference is the heap reference of the record's
// home segment; it stays valid for the record's life. A record that grows
// out of its block moves to another block, and its home segment becomes a
// forward reference to it (one level at most).
//
// Header section (24 bytes, little-endian):
//   0  record count (32-bit)       8  LastDataBlock, 0 = none
//   4  FirstDataBlock, 0 = none   12  first heap map block    16  unused (8)
// Data block ("ZBHD", owned by the record heap):
//   0  common block header        20  PrevDataBlock (towards FirstDataBlock)
//   16 NextDataBlock (towards LastDataBlock)
//   24 live segment count, then the block heap's segments and directory
// Record segment: one RecordFlags byte, then the payload:
//   0      compressed record, at least 9 bytes
//   8      compressed record shorter than 9 bytes, padded to 9; the last
//          byte is the number of pad bytes
//   2      the record buffer as it is     2 + 8  the same, padded to 9 bytes
//   4      forward reference: the 8-byte heap reference of the record's
//          segment (9 bytes in all)
//   1 + any but 4: forward target, the record of the segment pointing here
//
// Invariants: all data blocks of the heap form one doubly linked chain in
// the order they were made, which is the scan order; a scan reports every
// record once, at its home segment; no segment is stored for reference 0.
// What is read from the file is checked before use: a bad segment, chain
// link or stored record raises 8962, a bad header section 8961, a block
// number outside the file 15409.

#include <cstdint>
#include <memory>

#include "foundation/memory/zbllMemoryManager.h"
#include "storage/zbsrHeapEngineBase.h"
#include "storage/zbsrRecordCompressionEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"

class TzbVariableRecordEngine;

ZB_DECLARE_EXCEPTION(EzbVariableRecordEngineException, EzbBaseRecordEngineException);

// Keeps the record heap's data blocks in the engine's chain and its first
// heap map block in the engine's header section.
class TzbVariableRecordHeapHeaderHandler : public TzbHeapHeaderHandler {
 public:
  explicit TzbVariableRecordHeapHeaderHandler(TzbVariableRecordEngine* aEngine);

  // Appends aBlock to the chain.
  void DataBlockCreated(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess, PzbBlock aBlock) override;
  // Takes aBlock out of the chain.
  void DataBlockDeleting(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess, PzbBlock aBlock) override;
  uint16_t HeaderSize() override { return 24; }
  uint32_t GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess) override;
  void SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess, uint32_t aBlockNumber) override;

  uint16_t rhhhHeaderSection;

 private:
  [[noreturn]] void RaiseBrokenChain(TzbBlockNumber aBlockNumber) const;

  TzbVariableRecordEngine* rhhhEngine;
};

class TzbVariableRecordEngine : public TzbBaseRecordEngine {
  ZB_CLASS(TzbVariableRecordEngine, TzbBaseRecordEngine)

 public:
  // 10004 unless aDescriptor is a heap record descriptor with a heap
  // descriptor. With aTrans creates and zeroes the header section.
  TzbVariableRecordEngine(TzbBaseRecordDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                          TzbBaseTransaction* aTrans);
  ~TzbVariableRecordEngine() override;

  // 10004 for a record descriptor that is no heap record descriptor or has
  // no heap descriptor; checks the heap and compression engines; raises the
  // records' file to the smallest block size whose usable size holds the
  // record length + 25 (15495 when none does).
  static void CheckDescriptor(TzbBaseTableDescriptor& aTableDescriptor);

  using TzbHeaderHandlerClass = std::unique_ptr<TzbHeapHeaderHandler> (*)(TzbVariableRecordEngine* aEngine);
  // How the engine makes its heap's header handler.
  static TzbHeaderHandlerClass HeaderHandlerClass();

  uint16_t HeaderSection() const noexcept { return reHeaderSection; }
  TzbBaseHeapEngine* HeapEngine() const noexcept { return reHeapEngine.get(); }
  TzbBaseRecordCompressionEngine* CompressionEngine() const noexcept { return reCompressionEngine.get(); }

  // 15495 when the stored record does not fit a heap segment.
  void AddRecord(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData) override;
  // Frees the home segment and the forward target. 15412 for the reference
  // of a forward target.
  void DeleteRecord(TzbBaseTransaction* aTrans, int64_t aRefNr) override;
  // Starts after aFromRefNr's segment (which may be gone) in its block.
  void ReadNextRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr, PzbByteArray aRecData) override;
  void ReadPrevRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr, PzbByteArray aRecData) override;
  void ReadRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aRecData) override;
  // Keeps aRefNr: a record that no longer fits its block is forwarded.
  // 15412 for the reference of a forward target, 15495 for a record too
  // large for a segment.
  void UpdateRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aNewRecord,
                    PzbByteArray aOldRecord) override;
  void GetRecordCount(TzbBaseTransaction* aTrans, uint32_t& aCount) override;
  // A buffer the engine takes from its pool (stored in *aData when aData is
  // given) is good during the iterator's call only; *aData is nil again
  // afterwards.
  void Iterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData, TzbRecordIterator aIterator,
               void* aCookie, TzbBaseFilterEngine* aFilter) override;
  void IterateBackward(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData, TzbRecordIterator aIterator,
                       void* aCookie, TzbBaseFilterEngine* aFilter) override;
  uint32_t RecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter, uint32_t& aRecNo,
                    bool aFlipOrder) override;
  uint32_t RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr, TzbBaseFilterEngine* aFilter,
                    bool aFlipOrder) override;
  // The id that owns the record heap's blocks.
  int32_t GetRecoverID() override;
  // The records of one data block read without a transaction, forward
  // targets included, each with reference 0. A segment that cannot be
  // decoded is passed over.
  TzbRecordIteratorResult RecoverIterate(PzbBlock aBlock, TzbBlockNumber aBlockNumber, PPzbByteArray aData,
                                         TzbRecordIterator aIterator, void* aCookie) override;
  TzbRecordIteratorResult ReadRecordForIterate(TzbBaseTransaction* aTrans, int64_t aRefNr, PPzbByteArray aData,
                                               TzbRecordIterator aIterator, void* aCookie,
                                               TzbBaseFilterEngine* aFilter) override;
  // 12289.
  void ReplaceAllRecords(TzbBaseTransaction* aTrans, const TzbGetRecordCallback& aCallback) override;
  void Rollback(TzbBaseTransaction* aTrans) override;

 protected:
  virtual std::unique_ptr<TzbHeapHeaderHandler> CreateHeaderHandler();

 private:
  friend class TzbVariableRecordHeapHeaderHandler;
  struct TSegment;
  struct TEncoded;
  class TPoolBuffer;
  class TWalk;

  [[noreturn]] void RaiseCorrupt(int64_t aRefNr, const char* aWhat) const;
  [[noreturn]] void RaiseCorruptBlock(TzbBlockNumber aBlockNumber, const char* aWhat) const;
  TzbBaseFileHeaderAccess* NewHeaderAccess(TzbBaseTransaction* aTrans, bool aWritable) const;
  // A flag byte this engine writes, and 9 bytes for a forward reference.
  void CheckShape(const uint8_t* aSegment, uint16_t aSize, int64_t aRefNr) const;
  // The checked segment of aRefNr, held.
  void GetSegment(TzbBaseTransaction* aTrans, int64_t aRefNr, bool aWritable, TSegment& aSegment) const;
  // The forward target of the forward reference aHome, checked.
  void GetTarget(TzbBaseTransaction* aTrans, const TSegment& aHome, TSegment& aTarget) const;
  // The record of a segment that is not a forward reference.
  void Decode(const uint8_t* aSegment, uint16_t aSize, PzbByteArray aRecord, int64_t aRefNr);
  // The record of a home segment, following its forward reference.
  void DecodeHome(TzbBaseTransaction* aTrans, const uint8_t* aSegment, uint16_t aSize, int64_t aRefNr,
                  PzbByteArray aRecord);
  // The stored form of aRecord; with aCopyRaw a record kept as it is is
  // copied into reRecordBuffer first.
  void Encode(const uint8_t* aRecord, bool aCopyRaw, TEncoded& aEncoded);
  void DeleteRecordSegments(TzbBaseTransaction* aTrans, int64_t aRefNr, bool aIsTarget);
  void ChangeRecordCount(TzbBaseTransaction* aTrans, int32_t aDelta);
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

  uint16_t reHeaderSection = 0;
  TzbMemoryPool reRecordAllocator;
  uint8_t* reRecordBuffer = nullptr;
  uint8_t* reRawPadding = nullptr;
  uint16_t reRawPaddingSize = 0;
  std::unique_ptr<TzbBaseHeapEngine> reHeapEngine;
  std::unique_ptr<TzbBaseRecordCompressionEngine> reCompressionEngine;
};

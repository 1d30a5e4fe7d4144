#pragma once
// The heap kind: engines that store variable-sized segments anywhere in the
// blocks of one table file and name each by a 64-bit heap reference (data
// block number << 32 | segment number; 0 names no segment). The work inside
// a data block is the block heap's. The owner of the heap (the variable
// record engine, the segmented BLOB engine) supplies a header handler: the
// bytes of each data block's header that are its own, the place of the
// first heap map block number in its header section, and word when data
// blocks come and go.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/zbllTypes.h"
#include "storage/zbsrBlockHeapEngineBase.h"
#include "storage/zbsrBufferManager.h"

class TzbBaseHeapDescriptor;
class TzbBaseHeapEngine;

ZB_DECLARE_EXCEPTION(EzbBaseHeapEngineException, EzbBaseSubEngineException);

class TzbHeapHeaderHandler : public TzbObject {
 public:
  virtual void DataBlockCreated(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                                PzbBlock aBlock) = 0;
  virtual void DataBlockDeleting(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                                 PzbBlock aBlock) = 0;
  // Bytes at the start of each data block that are not the heap's.
  virtual uint16_t HeaderSize() { return 16; }
  virtual uint32_t GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess) = 0;
  virtual void SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess, uint32_t aBlockNumber) = 0;

  TzbBaseHeapEngine* hhhEngine = nullptr;
};

// The pieces that make up one segment, in order: a source pointer (nil:
// nothing to copy for that piece) and a size.
using TzbHeapPointers = std::vector<const void*>;
using TzbHeapSizes = std::vector<uint32_t>;

class TzbBaseHeapEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseHeapEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseHeapEngine, TzbBaseHeapDescriptor*, TzbBaseHeapDescriptor*, TzbBlockAccess*,
                     std::unique_ptr<TzbHeapHeaderHandler>)

 public:
  // Takes over aHeaderHandler; the block heap comes from the descriptor's
  // block heap descriptor, over the usable bytes of aDataFile's blocks.
  TzbBaseHeapEngine(TzbBaseHeapDescriptor* aDescriptor, TzbBlockAccess* aDataFile,
                    std::unique_ptr<TzbHeapHeaderHandler> aHeaderHandler);
  ~TzbBaseHeapEngine() override;

  // 10004 without a block heap descriptor; then the block heap's check.
  static void CheckDescriptor(TzbBaseHeapDescriptor* aDescriptor);
  // Nothing for nil; 15503 when the engine is not registered.
  static void CheckValidBaseFromDescriptor(TzbBaseHeapDescriptor* aDescriptor);
  // Nil for nil; 15503 when the engine is not registered.
  static std::unique_ptr<TzbBaseHeapEngine> CreateEngine(TzbBaseHeapDescriptor* aDescriptor,
                                                         TzbBlockAccess* aDataFile,
                                                         std::unique_ptr<TzbHeapHeaderHandler> aHeaderHandler);

  TzbBaseBlockHeapEngine* BlockHeapEngine() const noexcept { return bheBlockHeapEngine.get(); }
  TzbBlockAccess* DataFile() const noexcept { return bheDataFile; }
  TzbHeapHeaderHandler* HeaderHandler() const noexcept { return bheHeaderHandler.get(); }
  uint16_t DataBlockHeaderSize() const { return bheHeaderHandler->HeaderSize(); }

  // One new segment holding the pieces one after another; 0 when the total
  // is 0 or above the block heap's largest segment.
  virtual int64_t AllocSegment(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers,
                               const TzbHeapSizes& aSizes) = 0;
  // A segment of aHeaderSize plus whole aItemSize items, at most the larger
  // of the pieces' total and aMinSize, from a block with at least aMinSize
  // free (without aNoSplit a smaller block than the total will do); its
  // length in aSize. 0 when aMinSize is above the largest segment.
  virtual int64_t AllocSegmentEx(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers,
                                 const TzbHeapSizes& aSizes, uint32_t aMinSize, uint32_t& aSize,
                                 uint32_t aHeaderSize, uint32_t aItemSize, bool aNoSplit) = 0;
  // Resizes segment aSegment of the held, changeable data block aBlock like
  // AllocSegmentEx, in place when the block has room, else elsewhere (the
  // old segment is then freed); pieces with a nil pointer keep the old
  // bytes at the same offset. 0, nothing changed, when it cannot.
  virtual int64_t ReAllocSegmentEx(TzbBaseTransaction* aTrans, PzbBlock aBlock, uint32_t aSegment,
                                   const TzbHeapPointers& aPointers, const TzbHeapSizes& aSizes, uint32_t aMinSize,
                                   uint32_t& aSize, uint32_t aHeaderSize, uint32_t aItemSize, bool aNoSplit) = 0;
  // The segment's bytes and length; the caller releases aBlock with
  // aReleaseMethod. 15409 / 15416 for a reference that names no data block.
  virtual PzbByteArray GetSegment(TzbBaseTransaction* aTrans, int64_t aHeapRef, bool aMarkDirty,
                                  uint16_t& aSegmentSize, PzbBlock& aBlock, TzbReleaseMethod& aReleaseMethod) = 0;
  // A checked data block of this heap, held until the caller releases it.
  virtual PzbBlock ReadBlockHeap(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, bool aMarkDirty,
                                 TzbReleaseMethod& aReleaseMethod) = 0;
  // Forgets what the engine keeps of a rolled-back transaction.
  virtual void Rollback(TzbBaseTransaction* aTrans) = 0;
  virtual TzbBlockSignature SigDataBlock() = 0;

 protected:
  virtual void BlockHeapChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength,
                                uint16_t aRecoverable) = 0;
  virtual void DataBlockCreated(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess, PzbBlock aBlock);
  virtual void DataBlockDeleting(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                                 PzbBlock aBlock);
  virtual uint32_t GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess);
  virtual void SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess, uint32_t aBlockNumber);

  std::unique_ptr<TzbBaseBlockHeapEngine> bheBlockHeapEngine;
  TzbBlockAccess* bheDataFile;
  std::unique_ptr<TzbHeapHeaderHandler> bheHeaderHandler;
};

#pragma once
// The block heap kind: engines that keep variable-sized segments inside one
// block whose bytes the caller has already fetched (and made changeable for
// a change). They know nothing of files or transactions; the heap engines
// spread segments over many blocks and use one block heap for the work
// inside each block.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/zbllTypes.h"
#include "storage/zbsrSubEngineBase.h"

class TzbBaseBlockHeapDescriptor;

using PzbBlock = uint8_t*;

ZB_DECLARE_EXCEPTION(EzbBaseBlockHeapEngineException, EzbBaseSubEngineException);

// Told after every change of a block's occupancy: live segments, free area
// length, recoverable bytes (the last two add up to GetFreespace).
using TzbBlockHeapChanged =
    std::function<void(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength, uint16_t aRecoverable)>;

class TzbBaseBlockHeapEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseBlockHeapEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseBlockHeapEngine, TzbBaseBlockHeapDescriptor*, TzbBaseBlockHeapDescriptor*, uint32_t,
                     uint16_t, int32_t)

 public:
  // aBlockSize: the bytes of a block the heap may use; aHeaderSize: the
  // bytes at its start that belong to the caller.
  TzbBaseBlockHeapEngine(TzbBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize, uint16_t aHeaderSize,
                         int32_t aTableVersion);

  static void CheckDescriptor(TzbBaseBlockHeapDescriptor* /*aDescriptor*/) {}
  // Nothing for nil; 15503 when the engine is not registered, else that
  // class's CheckDescriptor.
  static void CheckValidBaseFromDescriptor(TzbBaseBlockHeapDescriptor* aDescriptor);
  // Nil for nil; 15503 when the descriptor's engine is not registered.
  static std::unique_ptr<TzbBaseBlockHeapEngine> CreateEngine(TzbBaseBlockHeapDescriptor* aDescriptor,
                                                              uint32_t aBlockSize, uint16_t aHeaderSize,
                                                              int32_t aTableVersion);

  uint32_t BlockSize() const noexcept { return bbheBlockSize; }
  uint16_t HeaderSize() const noexcept { return bbheHeaderSize; }
  // The largest segment a block can hold.
  uint32_t MaxSegmentSize() const noexcept { return bbheMaxSegmentSize; }
  void SetOnChanged(TzbBlockHeapChanged aOnChanged) { bbheOnChanged = std::move(aOnChanged); }

  virtual void InitBlock(PzbBlock aBlock) = 0;
  // Nil (aSegment 0) when the block cannot hold the segment.
  virtual PzbByteArray AllocSegment(PzbBlock aBlock, uint16_t aSegmentSize, uint32_t& aSegment) = 0;
  // Nil, the block unchanged, when it cannot hold the new length. The
  // segment may move: pointers into the block are stale afterwards.
  virtual PzbByteArray ReAllocSegment(PzbBlock aBlock, uint16_t aNewSegmentSize, uint32_t aSegment) = 0;
  virtual void FreeSegment(PzbBlock aBlock, uint32_t aSegment) = 0;
  virtual PzbByteArray GetSegment(PzbBlock aBlock, uint32_t aSegment, uint16_t& aSegmentSize) = 0;
  // The next live segment above aSegment (0 starts at the first); nil at the end.
  virtual PzbByteArray GetNextSegment(PzbBlock aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) = 0;
  // The previous live segment below aSegment (0xFFFFFFFF starts at the last).
  virtual PzbByteArray GetPrevSegment(PzbBlock aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) = 0;
  // Bytes a caller may count on for a new segment or growth.
  virtual uint16_t GetFreespace(PzbBlock aBlock) = 0;

 protected:
  virtual void DoChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength, uint16_t aRecoverable);

  uint32_t bbheBlockSize;
  uint16_t bbheHeaderSize;
  uint32_t bbheMaxSegmentSize = 0;
  TzbBlockHeapChanged bbheOnChanged;
};

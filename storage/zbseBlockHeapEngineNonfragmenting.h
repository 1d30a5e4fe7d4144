#pragma once
// The default block heap ("zb1xDefault"). Segments are addressed by a
// 1-based number, a slot of a directory kept at the block end, so a segment
// can move inside its block (compaction) and keep its number.
//
// Layout (B = block size, H = heap start: the caller's header plus 4,
// rounded up to 4; all words 16-bit little-endian):
//   H-4      live segment count
//   H ..     segments (length word, data; extents rounded to 4), gaps and
//            the free area (its length L = bytes to the directory - 4)
//   B-8-2n   offset of the free area, 0 for none
//   B-6-2i   directory entry i (i = n .. 1): low bits 00 live (the offset),
//            01 deleted, 10 free slot (value >> 2 = next free), 11 invalid
//   B-6      recoverable bytes, B-4 first free slot, B-2 entry count n
//
// Every operation first checks the words it relies on, so a damaged block
// raises 8962 instead of reading or writing outside the block.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/zbsrBlockHeapEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbNonfragmentingBlockHeapEngineException, EzbBaseBlockHeapEngineException);

class TzbNonfragmentingBlockHeapEngine : public TzbBaseBlockHeapEngine {
  ZB_CLASS(TzbNonfragmentingBlockHeapEngine, TzbBaseBlockHeapEngine)

 public:
  TzbNonfragmentingBlockHeapEngine(TzbBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize,
                                   uint16_t aHeaderSize, int32_t aTableVersion);

  void InitBlock(PzbBlock aBlock) override;
  PzbByteArray AllocSegment(PzbBlock aBlock, uint16_t aSegmentSize, uint32_t& aSegment) override;
  PzbByteArray ReAllocSegment(PzbBlock aBlock, uint16_t aNewSegmentSize, uint32_t aSegment) override;
  // 15492 for a number that names no segment, 15493 for a deleted one.
  void FreeSegment(PzbBlock aBlock, uint32_t aSegment) override;
  PzbByteArray GetSegment(PzbBlock aBlock, uint32_t aSegment, uint16_t& aSegmentSize) override;
  PzbByteArray GetNextSegment(PzbBlock aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) override;
  PzbByteArray GetPrevSegment(PzbBlock aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) override;
  uint16_t GetFreespace(PzbBlock aBlock) override;

  // Packs the block; with a segment number, gives that segment the new
  // length at the same time. Numbers stay, offsets change.
  void CompactBlock(PzbBlock aBlock, uint32_t aResizeSegment, uint16_t aNewSegmentSize);
  // Diagnostic check of every invariant; raises EAssertionFailed with the
  // broken one.
  void VerifyBlock(PzbBlock aBlock, bool aBefore);

  uint16_t HeapStart() const noexcept { return bheHeaderSize; }

 protected:
  // Passes the recoverable bytes less what a compaction may not return.
  void DoChanged(PzbBlock aBlock, uint16_t aLiveSegments, uint16_t aFreeAreaLength, uint16_t aRecoverable) override;

 private:
  struct TView;
  void Notify(const TView& aView);

  uint16_t bheHeaderSize;
  std::vector<uint8_t> bheTempBlock;  // compaction's scratch block, made on first use
};

#pragma once
// The merge sort: records are sorted in a memory buffer; when they do not fit,
// each full buffer is written, sorted, to a temporary table (a run), and the
// runs are merged five at a time. Starting this unit makes it the default
// sort engine class.
//
// Buffer layout: slot k starts at k * RecLenBuf; a slot holds one record's
// RecLen bytes. Sorting permutes msBufferRefs (slot numbers), never the
// records.
//
// Invariants:
//   1. msRecCount <= SlotCount, and SlotCount >= 2.
//   2. A run is a non-empty temporary table of DictNoIdx whose records are in
//      key order in insertion order.
//   3. While merging, each merge place stands on the current record of its
//      run, held in the place's buffer; an exhausted run leaves the list.
//   4. Every record put is in exactly one of: the buffer (from msRunIndex on,
//      while reading from memory), a run, or already handed out.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/zbsrSortEngineBase.h"

class TzbSqlAbstractCursor;

ZB_DECLARE_EXCEPTION(EzbMergeSortEngineException, EzbBaseSortEngineException);

enum TzbSortState : uint8_t { zbspEmpty, zbspPutting, zbspGetting };

class TzbMergeSortEngine : public TzbBaseSortEngine {
  ZB_CLASS(TzbMergeSortEngine, TzbBaseSortEngine)

 public:
  static constexpr uint32_t kBufferSize = 1048576;
  static constexpr uint16_t kFanIn = 5;

  TzbMergeSortEngine(TzbSqlAbstractDatabase* aDB, TzbDataDictionary* aDict, TzbIndexDescriptor* aIndexDesc);
  // Frees the buffers and every run left (their tables go with them).
  ~TzbMergeSortEngine() override;

  uint32_t Put(const uint8_t* aRecord) override;
  uint32_t Get(uint8_t* aRecord) override;
  bool Iterate(PzbByteArray* aData, bool* aKeyChanged, TzbSortRecordIterator aIterator, void* aCookie) override;
  bool IterateSameKey(PzbByteArray* aData, TzbSortRecordIterator aIterator, void* aCookie) override;

  // The records the buffer holds: 1 MiB of slots, at least two.
  uint32_t SlotCount() const noexcept { return msSlotCount; }
  TzbSortState State() const noexcept { return msState; }
  int32_t TotalCount() const noexcept { return msTotalCount; }
  // Runs written and not yet exhausted.
  size_t RunCount() const noexcept { return msCursorList.size(); }

 private:
  struct TRunFree {
    void operator()(TzbSqlAbstractCursor* aCursor) const noexcept;
  };
  using TRun = std::unique_ptr<TzbSqlAbstractCursor, TRunFree>;
  struct TMergePlace {
    TzbSqlAbstractCursor* Cursor = nullptr;  // owned by msCursorList
    std::unique_ptr<uint8_t[]> Record;      // the run's current record
  };

  uint8_t* Slot(uint32_t aSlot) const noexcept { return msBuffer.get() + size_t{aSlot} * bsRecLenBuf; }
  // Sorts the buffer; with aWrite writes it as a new run and empties it.
  uint32_t FlushBuffer(bool aWrite);
  void SortBuffer();
  // The first read's preparation; its result again on every later read.
  uint32_t PrepareRead();
  TRun NewRun();
  // Puts the first runs (up to five) on the merge places.
  void OpenMerge();
  // Frees the run of place aPlace and puts the last place in its place.
  void CloseMergePlace(uint16_t aPlace);
  // The next record in key order, inside the engine; nil at the end.
  const uint8_t* Peek();
  // Consumes the record Peek gave.
  void Consume();
  // The body of Iterate and IterateSameKey.
  bool IterateRecords(PzbByteArray* aData, bool* aKeyChanged, bool aSameKey, TzbSortRecordIterator aIterator,
                      void* aCookie);

  uint32_t msSlotCount = 0;
  std::unique_ptr<uint8_t[]> msBuffer;
  std::vector<uint32_t> msBufferRefs;
  uint32_t msBufferOffset = 0;
  std::vector<TRun> msCursorList;
  std::array<TMergePlace, kFanIn> msMergeCursor;
  uint16_t msMergeCursorCount = 0;
  // The run an intermediate pass writes, during the pass; owned by
  // msCursorList.
  TzbSqlAbstractCursor* msOutputCursor = nullptr;
  // The place Peek chose while merging.
  uint16_t msMergeChosen = 0;
  // Where an iteration keeps the records it handed out while merging: the
  // previous one stays for the key comparison.
  std::array<std::unique_ptr<uint8_t[]>, 2> msRecBuffers;
  uint32_t msRecCount = 0;
  uint32_t msRunIndex = 0;
  TzbSortState msState = zbspEmpty;
  bool msMerging = false;
  uint32_t msPrepareResult = 0;
  int32_t msTotalCount = 0;
};

/*
 * Takes records one at a time and hands them back in key order, from memory alone while they fit
 * one buffer, otherwise through sorted runs in temporary tables. Put fills the slots; the first
 * read, through PrepareRead, ends the putting, sorts what is left and merges runs until at most
 * five remain. Get and the iterations then share two steps: Peek chooses the next record and
 * Consume moves past it, with msMerging telling both whether it lies in a slot or a run.
 */
#include "storage/zbseSortEngineMerge.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "dictionary/zbsdTypes.h"
#include "foundation/zbllException.h"
#include "storage/zbsrServerServices.h"

namespace {

constexpr uint32_t kDeadlineEveryStep = 100;
constexpr uint32_t kDeadlineEveryRecord = 1000;
constexpr int kSortStackDepth = 32;

}  // namespace

// A macro rather than a function, so that __LINE__ names the line of the failed check.
#define ZB_SORT_ASSERT(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbseSortEngineMerge", __LINE__))

void TzbMergeSortEngine::TRunFree::operator()(TzbSqlAbstractCursor* aCursor) const noexcept {
  // An exception leaving this noexcept deleter would end the process, so a failure to free a run
  // is dropped.
  try {
    TzbAbstractServerObject::FreeObject(aCursor);
  } catch (...) {
  }
}

TzbMergeSortEngine::TzbMergeSortEngine(TzbSqlAbstractDatabase* aDB, TzbDataDictionary* aDict,
                                       TzbIndexDescriptor* aIndexDesc)
    : TzbBaseSortEngine(aDB, aDict, aIndexDesc) {
  // A record longer than half the buffer would leave fewer than two slots;
  // the buffer grows to hold two, so every run is a real step of the merge.
  const size_t size = std::max<size_t>(kBufferSize, size_t{2} * bsRecLenBuf);
  // With 100-byte slots the buffer holds 1048576 / 100 = 10485 records; with 600000-byte slots
  // size is 1200000 and it holds 2.
  msSlotCount = static_cast<uint32_t>(size / std::max<uint32_t>(bsRecLenBuf, 1));
  msBuffer = std::make_unique<uint8_t[]>(size);
  msBufferRefs.resize(msSlotCount);
  for (TMergePlace& place : msMergeCursor) place.Record = std::make_unique<uint8_t[]>(bsRecLenBuf);
  for (auto& buffer : msRecBuffers) buffer = std::make_unique<uint8_t[]>(bsRecLenBuf);
}

TzbMergeSortEngine::~TzbMergeSortEngine() {
  msMergeCursorCount = 0;
  msCursorList.clear();
}

// --- Putting ------------------------------------------------------------------

uint32_t TzbMergeSortEngine::Put(const uint8_t* aRecord) {
  ZB_SORT_ASSERT(msState != zbspGetting);
  msState = zbspPutting;
  // A full buffer is written only when one more record arrives, so a set that exactly fills it is
  // still read from memory.
  if (msRecCount == msSlotCount) {
    if (const uint32_t result = FlushBuffer(true)) return result;
    msBufferOffset = 0;
  }
  std::memcpy(msBuffer.get() + msBufferOffset, aRecord, bsRecLen);
  msBufferOffset += bsRecLenBuf;
  ++msRecCount;
  ++msTotalCount;
  return 0;
}

TzbMergeSortEngine::TRun TzbMergeSortEngine::NewRun() {
  // The run's own timeout never applies: its operations are called here
  // directly, under the caller's deadline.
  return TRun(bsDB->sadCreateResultSet(bsDictNoIdx.get(), bsDB->Timeout()));
}

uint32_t TzbMergeSortEngine::FlushBuffer(bool aWrite) {
  SortBuffer();
  if (!aWrite) return 0;
  TRun run = NewRun();
  // Records keep their values: no defaults, no counter, no validation.
  for (uint32_t k = 0; k < msRecCount; ++k)
    if (const uint32_t result = run->sbcRecordInsert(zbltNoLock, {}, Slot(msBufferRefs[k]))) return result;
  // Only a complete run joins the list. After a failed insert the local TRun frees the partial
  // one, and msRecCount still counts the buffered records.
  msCursorList.push_back(std::move(run));
  msRecCount = 0;
  return 0;
}

// An iterative quicksort of the slot numbers with the median of three; the
// larger part waits on the stack, so its depth stays below 32. Not stable.
void TzbMergeSortEngine::SortBuffer() {
  for (uint32_t k = 0; k < msRecCount; ++k) msBufferRefs[k] = k;
  if (msRecCount < 2) return;
  uint32_t* refs = msBufferRefs.data();
  const auto record = [&](int64_t aIndex) { return Slot(refs[aIndex]); };
  const auto less = [&](int64_t aA, int64_t aB) { return bsLess(record(aA), record(aB)); };
  struct TPart {
    int64_t L, R;
  } stack[kSortStackDepth];
  int sp = 0;
  stack[sp++] = {0, int64_t{msRecCount} - 1};
  while (sp > 0) {
    int64_t l = stack[--sp].L;
    int64_t r = stack[sp].R;
    while (l < r) {
      const int64_t n = r - l + 1;
      const int64_t m = l + n / 2;
      int64_t i, j;
      const uint8_t* pivot;
      // Ordering the left, middle and right records turns the ends into stops for the scans: l is
      // not above the pivot, r not below it, and the pivot waits at r - 1. That leaves l + 1 to r
      // - 2 to scan. Parts of up to 15 records just take the middle one and scan everything.
      if (n > 15) {
        if (less(m, l)) std::swap(refs[m], refs[l]);
        if (less(r, l)) std::swap(refs[r], refs[l]);
        if (less(r, m)) std::swap(refs[r], refs[m]);
        std::swap(refs[m], refs[r - 1]);
        i = l + 1;
        j = r - 2;
        // This points at the record's bytes, which never move, so it stays right when the swaps
        // change refs.
        pivot = record(r - 1);
      } else {
        i = l;
        j = r;
        pivot = record(m);
      }
      uint32_t steps = 0;
      do {
        while (bsLess(record(i), pivot)) ++i;
        while (bsLess(pivot, record(j))) --j;
        // Records equal to the pivot stop both scans and are swapped as well, so i and j advance
        // even when all keys are equal.
        if (i <= j) {
          std::swap(refs[i], refs[j]);
          ++i;
          --j;
        }
        if (++steps % kDeadlineEveryStep == 0) zbCheckDeadline();
      } while (i <= j);
      // Going on with the smaller part at least halves the range for each part stacked, which
      // bounds the stack.
      if (j - l < r - i) {
        if (r - i >= 1) stack[sp++] = {i, r};
        r = j;
      } else {
        if (j - l >= 1) stack[sp++] = {l, j};
        l = i;
      }
      ZB_SORT_ASSERT(sp < kSortStackDepth);
    }
  }
}

// --- Reading ------------------------------------------------------------------

uint32_t TzbMergeSortEngine::PrepareRead() {
  if (msState == zbspGetting) return msPrepareResult;
  // Until the slots are sorted, memory counts as read to its end; the index goes back to 0 below.
  msRunIndex = msRecCount;
  msState = zbspGetting;
  if (msRecCount == 0 && msCursorList.empty()) return msPrepareResult = msTotalCount == 0 ? zbErr::AtEndOfTable : 0;
  // A failure here stays the answer of every later read: what the engine
  // held is no longer complete.
  try {
    if (msRecCount > 0) {
      // Without runs the buffer is only sorted and then read in place; with runs the rest of it
      // becomes the last run.
      msPrepareResult = FlushBuffer(!msCursorList.empty());
      if (msPrepareResult != 0) return msPrepareResult;
    }
    if (msCursorList.empty()) {
      msRunIndex = 0;
      return 0;
    }
    // Each pass merges the first five runs into one new run at the end.
    while (msCursorList.size() > kFanIn) {
      // Five runs leave the list and one joins it, so 12 runs become 8, then 4, and those four are
      // merged while being read.
      OpenMerge();
      TRun output = NewRun();
      msOutputCursor = output.get();
      // The list owns the output from the start. msOutputCursor stays valid when exhausted runs
      // are erased, as only the owning pointers move.
      msCursorList.push_back(std::move(output));
      msMerging = true;
      uint32_t count = 0;
      while (msMergeCursorCount > 0) {
        if (const uint32_t result = msOutputCursor->sbcRecordInsert(zbltNoLock, {}, const_cast<uint8_t*>(Peek())))
          throw EzbMergeSortEngineException(result);
        Consume();
        if (++count % kDeadlineEveryRecord == 0) zbCheckDeadline();
      }
      msMerging = false;
      msOutputCursor = nullptr;
    }
    OpenMerge();
    msMerging = true;
  } catch (...) {
    msOutputCursor = nullptr;
    // The first reader gets the exception itself, later ones the code kept here.
    msPrepareResult = zbConvertException(std::current_exception());
    throw;
  }
  return 0;
}

void TzbMergeSortEngine::OpenMerge() {
  msMergeCursorCount = 0;
  std::vector<TzbSqlAbstractCursor*> first;
  // The pointers are copied first because closing an empty run erases it from msCursorList and
  // shifts the indexes.
  for (size_t k = 0; k < std::min<size_t>(kFanIn, msCursorList.size()); ++k) first.push_back(msCursorList[k].get());
  for (TzbSqlAbstractCursor* cursor : first) {
    TMergePlace& place = msMergeCursor[msMergeCursorCount];
    place.Cursor = cursor;
    ++msMergeCursorCount;
    if (const uint32_t result = cursor->sbcSetToBegin()) throw EzbMergeSortEngineException(result);
    if (const uint32_t result = cursor->sbcRecordGetNext(zbltNoLock, place.Record.get())) {
      if (result != zbErr::AtEndOfTable) throw EzbMergeSortEngineException(result);
      // An empty run has nothing to give.
      CloseMergePlace(static_cast<uint16_t>(msMergeCursorCount - 1));
    }
  }
}

void TzbMergeSortEngine::CloseMergePlace(uint16_t aPlace) {
  TzbSqlAbstractCursor* cursor = msMergeCursor[aPlace].Cursor;
  const uint16_t last = static_cast<uint16_t>(msMergeCursorCount - 1);
  // The whole place is swapped, buffer included: the moved run keeps its current record, and the
  // vacated place keeps a buffer for a later merge.
  if (aPlace != last) std::swap(msMergeCursor[aPlace], msMergeCursor[last]);
  msMergeCursor[last].Cursor = nullptr;
  --msMergeCursorCount;
  const auto it = std::find_if(msCursorList.begin(), msCursorList.end(),
                               [cursor](const TRun& aRun) { return aRun.get() == cursor; });
  if (it != msCursorList.end()) msCursorList.erase(it);
}

const uint8_t* TzbMergeSortEngine::Peek() {
  if (!msMerging) return msRunIndex < msRecCount ? Slot(msBufferRefs[msRunIndex]) : nullptr;
  if (msMergeCursorCount == 0) return nullptr;
  // Ties keep the earlier place.
  msMergeChosen = 0;
  // With five places this costs at most four comparisons a record.
  for (uint16_t p = 1; p < msMergeCursorCount; ++p)
    if (bsLess(msMergeCursor[p].Record.get(), msMergeCursor[msMergeChosen].Record.get())) msMergeChosen = p;
  return msMergeCursor[msMergeChosen].Record.get();
}

void TzbMergeSortEngine::Consume() {
  if (!msMerging) {
    ++msRunIndex;
    return;
  }
  // Needs a Peek before it: msMergeChosen is that call's choice, and closing a place can put
  // another run under the same number.
  TMergePlace& place = msMergeCursor[msMergeChosen];
  const uint32_t result = place.Cursor->sbcRecordGetNext(zbltNoLock, place.Record.get());
  if (result == zbErr::AtEndOfTable)
    CloseMergePlace(msMergeChosen);
  else if (result != 0)
    throw EzbMergeSortEngineException(result);
}

uint32_t TzbMergeSortEngine::Get(uint8_t* aRecord) {
  if (const uint32_t result = PrepareRead()) return result;
  const uint8_t* next = Peek();
  if (!next) return zbErr::AtEndOfTable;
  // The copy comes before Consume, which in a merge reads the run's next record over these bytes.
  // A null aRecord skips the record.
  if (aRecord) std::memcpy(aRecord, next, bsRecLen);
  Consume();
  return 0;
}

bool TzbMergeSortEngine::Iterate(PzbByteArray* aData, bool* aKeyChanged, TzbSortRecordIterator aIterator,
                                 void* aCookie) {
  return IterateRecords(aData, aKeyChanged, false, aIterator, aCookie);
}

bool TzbMergeSortEngine::IterateSameKey(PzbByteArray* aData, TzbSortRecordIterator aIterator, void* aCookie) {
  return IterateRecords(aData, nullptr, true, aIterator, aCookie);
}

bool TzbMergeSortEngine::IterateRecords(PzbByteArray* aData, bool* aKeyChanged, bool aSameKey,
                                        TzbSortRecordIterator aIterator, void* aCookie) {
  if (PrepareRead() != 0) return false;
  PzbByteArray local = nullptr;
  PzbByteArray& target = aData ? *aData : local;
  // Settled once, before the loop, because target becomes non-null with the first record handed
  // out by pointer.
  const bool copy = target != nullptr;
  // The previous record handed out, inside the engine: a slot, or while
  // merging the one of the two record buffers not used next.
  const uint8_t* previous = nullptr;
  int nextBuffer = 0;
  for (;;) {
    const uint8_t* next = Peek();
    // At the end of the records the result tells whether this call handed out any.
    if (!next) return previous != nullptr;
    const bool changed = !previous || bsCompare(next, previous) != 0;
    // The first record of the next key has been peeked but not consumed, so it opens the next
    // call. With keys 1, 1, 2 one call hands out both 1s and returns true; the next starts at 2.
    if (aSameKey && previous && changed) return true;
    if (msMerging) {
      // The run's buffer is overwritten by the step below.
      uint8_t* kept = msRecBuffers[static_cast<size_t>(nextBuffer)].get();
      std::memcpy(kept, next, bsRecLen);
      next = kept;
      nextBuffer ^= 1;
    }
    Consume();
    previous = next;
    if (aKeyChanged) *aKeyChanged = changed;
    if (copy)
      std::memcpy(target, next, bsRecLen);
    else
      target = const_cast<PzbByteArray>(next);
    if (aIterator(aCookie, 0, target) == rirStop) return false;
  }
}

// --- Unit start ---------------------------------------------------------------

const int zbseSortEngineMergeUnit = 0;

namespace {

struct TUnit {
  TUnit() {
    const TzbSortEngineClass* unset = nullptr;
    // Becomes the default only if no class is set yet; the destructor likewise clears it only if
    // it is still this one.
    zbDefaultSortEngineClass.compare_exchange_strong(unset, TzbSortEngineClass::For<TzbMergeSortEngine>());
  }
  ~TUnit() {
    const TzbSortEngineClass* mine = TzbSortEngineClass::For<TzbMergeSortEngine>();
    zbDefaultSortEngineClass.compare_exchange_strong(mine, nullptr);
  }
} sUnit;

}  // namespace

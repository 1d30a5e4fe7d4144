#include "storage/zbsrBufferManager.h"
#include "storage/zbsrBufferManagerInternal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrTemporaryStorageBase.h"


namespace {

using zbBufferManagerDetail::TLockGuard;

// 32-bit milliseconds that wrap, as the cache's back-off times expect.
uint32_t zbTickCount() noexcept {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t zbTicksSince(uint32_t aTick) noexcept { return zbTickCount() - aTick; }

bool zbAddressSpaceShortage() noexcept {
  const TzbAllocatorEntryTable& t = zbAllocatorEntryTable;
  return (t.ReserveInUse && *t.ReserveInUse != 0) ||
         (t.PhysicalReserveInUse && *t.PhysicalReserveInUse != 0);
}

void zbSaturatingInc(uint32_t& aCounter) noexcept {
  if (aCounter != 0xFFFFFFFFu) ++aCounter;
}

const TzbMemoryPool& ContainerPool() {
  static const TzbMemoryPool pool = zbGetMemoryPool(sizeof(TzbBlockContainer));
  return pool;
}

// Lets the cache lock go for a wait and takes it back, also on an exception.
// The caller must hold it exactly once (checked).
class TUnlockGuard {
 public:
  explicit TUnlockGuard(TzbBufferManager& aBufMgr) : fBufMgr(aBufMgr) {
    fBufMgr.CheckCanWait();
    fBufMgr.Unlock();
  }
  ~TUnlockGuard() { fBufMgr.Lock(); }
  TUnlockGuard(const TUnlockGuard&) = delete;
  TUnlockGuard& operator=(const TUnlockGuard&) = delete;

 private:
  TzbBufferManager& fBufMgr;
};

// A buffer of a block size from the committed pool; of the largest table
// block unless told otherwise.
class TPoolBuffer {
 public:
  explicit TPoolBuffer(TzbBlockSize aSize = zbbs64k)
      : fSize(aSize),
        fBlock(static_cast<uint8_t*>(
            zbBlockPoolCommittedAlloc(zbAllocatorEntryTable.CommittedBlockPools[aSize], false))) {}
  ~TPoolBuffer() { zbBlockPoolCommittedDisposeAndNil(zbAllocatorEntryTable.CommittedBlockPools[fSize], fBlock); }
  TPoolBuffer(const TPoolBuffer&) = delete;
  TPoolBuffer& operator=(const TPoolBuffer&) = delete;
  uint8_t* Data() const noexcept { return fBlock; }

 private:
  TzbBlockSize fSize;
  uint8_t* fBlock;
};

TzbBlockSignature SignatureOf(const void* aHeader) noexcept {
  TzbBlockSignature s;
  std::memcpy(s.data(), aHeader, 4);
  return s;
}

bool IsZeroSignature(const TzbBlockSignature& aSignature) noexcept {
  return aSignature[0] == 0 && aSignature[1] == 0 && aSignature[2] == 0 && aSignature[3] == 0;
}

// --- Readers without the lock -----------------------------------------------
//
// A thread that looks a block up without the cache lock first publishes, in
// a slot of its own, the epoch it started in. Whatever the lock holder
// unlinks from a directory (blocks, containers) is tagged with the epoch of
// the moment and freed only once every published epoch is later: a reader
// that started later cannot find it any more. Threads beyond the slots
// always take the lock.

constexpr int kReaderSlots = 256;
constexpr int kHeldPerReader = 16;

// A hit without the lock holds its block through an entry of the reader's
// slot instead of the block's reference count: readers of one hot block (a
// tree's root) then write nothing they share. An entry holds the block's
// address; bit 0 set, the lock holder has moved the hold into the block's
// count (TakeInFastHolders), and letting go goes through the count.
// 128 bytes apart, so that no two slots share a cache line.
struct alignas(128) TReaderSlot {
  std::atomic<uint64_t> Epoch{0};  // 0: not reading
  std::atomic<bool> Taken{false};
  alignas(128) std::atomic<uintptr_t> Held[kHeldPerReader] = {};
};

TReaderSlot gReaderSlots[kReaderSlots];
std::atomic<int> gReaderSlotsUsed{0};  // every taken slot lies below
std::atomic<uint64_t> gEpoch{1};

// The calling thread's slot, taken at its first lockless read and given
// back when the thread ends.
struct TThreadReaderSlot {
  int Index = -1;
  TThreadReaderSlot() noexcept {
    for (int i = 0; i < kReaderSlots; ++i) {
      bool free = false;
      if (!gReaderSlots[i].Taken.load() && gReaderSlots[i].Taken.compare_exchange_strong(free, true)) {
        Index = i;
        int used = gReaderSlotsUsed.load();
        while (used < i + 1 && !gReaderSlotsUsed.compare_exchange_weak(used, i + 1)) {
        }
        return;
      }
    }
  }
  ~TThreadReaderSlot();
};

// The slot's index once taken (-1: none to be had), read without the
// guard check of the slot object, which every lockless hit would make.
thread_local int tReaderSlotIndex = -2;

TThreadReaderSlot::~TThreadReaderSlot() {
  // A later read on this thread (another thread-local's end) takes the lock.
  tReaderSlotIndex = -1;
  if (Index < 0) return;
  gReaderSlots[Index].Epoch.store(0);
  gReaderSlots[Index].Taken.store(false);
}

int ThreadReaderSlot() noexcept {
  if (tReaderSlotIndex >= -1) return tReaderSlotIndex;
  thread_local TThreadReaderSlot slot;
  tReaderSlotIndex = slot.Index;
  return slot.Index;
}

// How many lockless reads of the calling thread are open; only the
// outermost publishes and withdraws the epoch. A later read inside an open
// one is covered by the older epoch: what was unlinked before that epoch
// began stays unreachable, and what is unlinked after it is kept.
thread_local int32_t tLocklessDepth = 0;

// Opens a lockless read of the calling thread: its slot, nil when it has
// none.
TReaderSlot* OpenLocklessRead() noexcept {
  const int index = ThreadReaderSlot();
  if (index < 0) return nullptr;
  TReaderSlot* slot = &gReaderSlots[index];
  if (tLocklessDepth++ > 0) return slot;
  slot->Epoch.store(gEpoch.load(), std::memory_order_relaxed);
  // The slot is seen by a reclaimer before this thread reads a directory.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return slot;
}

void CloseLocklessRead(TReaderSlot* aSlot) noexcept {
  if (aSlot && --tLocklessDepth == 0) aSlot->Epoch.store(0, std::memory_order_release);
}

// The calling thread reads without the lock for the guard's life; false
// when it has no slot.
class TLocklessRead {
 public:
  TLocklessRead() noexcept : fSlot(OpenLocklessRead()) {}
  ~TLocklessRead() { CloseLocklessRead(fSlot); }
  TLocklessRead(const TLocklessRead&) = delete;
  TLocklessRead& operator=(const TLocklessRead&) = delete;
  explicit operator bool() const noexcept { return fSlot != nullptr; }

 private:
  TReaderSlot* fSlot = nullptr;
};

// A free entry of the calling thread's slot, nil when there is none. Only
// the slot's thread fills entries; any thread may empty them.
std::atomic<uintptr_t>* FreeHeldEntry() noexcept {
  const int index = ThreadReaderSlot();
  if (index < 0) return nullptr;
  for (std::atomic<uintptr_t>& e : gReaderSlots[index].Held)
    if (e.load(std::memory_order_relaxed) == 0) return &e;
  return nullptr;
}

// The release method of a hold by an entry.
void ReleaseHeld(void* aEntry, PzbBlock& aBlock) noexcept {
  const uintptr_t held = static_cast<std::atomic<uintptr_t>*>(aEntry)->exchange(0, std::memory_order_acq_rel);
  if (held & 1)
    TzbReadOnlyBlock::Release(reinterpret_cast<void*>(held & ~uintptr_t{1}), aBlock);
  else
    aBlock = nullptr;
}

// Hits a thread made without the lock; every 256th counts 256 on the block
// it lands on, so that the few blocks every reader passes (a root) are
// seldom written and stay in the readers' caches.
thread_local uint32_t tFastHitSample = 0;
constexpr uint32_t kFastHitSample = 256;

// The oldest epoch a lockless reader still runs in (UINT64_MAX: none). The
// caller has unlinked what it frees before.
uint64_t OldestReader() noexcept {
  gEpoch.fetch_add(1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint64_t oldest = UINT64_MAX;
  const int used = gReaderSlotsUsed.load();
  for (int i = 0; i < used; ++i) {
    const uint64_t e = gReaderSlots[i].Epoch.load();
    if (e != 0 && e < oldest) oldest = e;
  }
  return oldest;
}

// Directory entries are written under the lock and read also without it.
template <class T>
T* LoadEntry(T* const& aEntry) noexcept {
  return std::atomic_ref<T*>(const_cast<T*&>(aEntry)).load(std::memory_order_acquire);
}

template <class T>
void StoreEntry(T*& aEntry, T* aValue) noexcept {
  std::atomic_ref<T*>(aEntry).store(aValue, std::memory_order_release);
}

}  // namespace

// --- TzbLocklessReadScope ---------------------------------------------------

TzbLocklessReadScope::TzbLocklessReadScope() noexcept : fSlot(OpenLocklessRead()) {}

TzbLocklessReadScope::~TzbLocklessReadScope() { CloseLocklessRead(static_cast<TReaderSlot*>(fSlot)); }

// --- TzbCacheBlock ----------------------------------------------------------

TzbCacheBlock::TzbCacheBlock(TzbBaseTempStorage* aTempStore, TzbBlockSizeAll aSize)
    : cbTempStore(aTempStore), cbSize(aSize) {
  ZB_CHECK(aTempStore != nullptr);
  cbHandle = reinterpret_cast<TzbMapableBlockHandle>(zbAllocBlock(aSize));
  cbState = cbsAllocated;
  SetState(cbsMapped);
}

TzbCacheBlock::TzbCacheBlock(TzbCacheBlock& aSource, TzbBlockObject* aOwner)
    : TzbCacheBlock(aSource.cbTempStore, aSource.cbSize) {
  cbValidate = aOwner;
  if (aSource.cbState == cbsStored)
    aSource.LoadImage(cbBlock, true);
  else
    std::memcpy(cbBlock, aSource.Block(), zbBlockSizeBytes[cbSize]);
}

TzbCacheBlock::~TzbCacheBlock() {
  if (cbHandle != 0) {
    if (cbBlock) zbUnmapBlock(cbHandle, cbBlock);
    zbFreeBlock(reinterpret_cast<void*>(cbHandle));
  } else if (cbState == cbsStored && cbTempNum != zbNoTempNum) {
    try {
      cbTempStore->ReleaseBlock(cbTempNum, cbSize);
    } catch (...) {
      // The slot is lost for this store's life; the image is gone either way.
    }
  }
}

void TzbCacheBlock::SetState(TzbCacheBlockState aState) {
  if (aState == cbState) return;
  switch (aState) {
    case cbsMapped:
      if (cbState == cbsStored) {
        void* mem = zbAllocBlock(cbSize);
        try {
          LoadImage(mem, false);
        } catch (...) {
          zbFreeBlock(mem);
          throw;
        }
        cbHandle = reinterpret_cast<TzbMapableBlockHandle>(mem);
        cbBlock = static_cast<PzbBlock>(zbMapBlock(cbHandle));
        cbTempNum = zbNoTempNum;
      } else {
        cbBlock = static_cast<PzbBlock>(zbMapBlock(cbHandle));
      }
      break;
    case cbsAllocated:
      if (cbState == cbsStored) SetState(cbsMapped);
      zbUnmapBlock(cbHandle, cbBlock);
      cbBlock = nullptr;
      break;
    case cbsStored:
      if (cbState == cbsAllocated) SetState(cbsMapped);
      cbTempNum = StoreImage();
      zbUnmapBlock(cbHandle, cbBlock);
      zbFreeBlock(reinterpret_cast<void*>(cbHandle));
      cbHandle = 0;
      cbBlock = nullptr;
      break;
  }
  cbState = aState;
}

PzbBlock TzbCacheBlock::Block() {
  SetState(cbsMapped);
  return cbBlock;
}

bool TzbCacheBlock::Evict(bool aUseAllocated, bool aForce) {
  if (cbState == cbsMapped && aUseAllocated && !(aForce && zbMemoryManagerIsExtended())) {
    SetState(cbsAllocated);
    return true;
  }
  if (cbState != cbsStored && cbTempStore->HasSpaceFor(cbSize)) {
    SetState(cbsStored);
    return true;
  }
  return false;
}

// --- TzbBlockObject ---------------------------------------------------------

namespace {

void ListAppend(TzbBufferManager& aBm, TzbBlockObject* aObj, int aTier, int aPool, int aList) noexcept {
  TzbBlockObject*& tail = aBm.bmBlockListTail[aTier][aPool][aList];
  aObj->boBlockPrev[aTier] = tail;
  aObj->boBlockNext[aTier] = nullptr;
  if (tail)
    tail->boBlockNext[aTier] = aObj;
  else
    aBm.bmBlockListHead[aTier][aPool][aList] = aObj;
  tail = aObj;
}

void ListUnlink(TzbBufferManager& aBm, TzbBlockObject* aObj, int aTier, int aPool, int aList) {
  TzbBlockObject* next = aObj->boBlockNext[aTier];
  TzbBlockObject* prev = aObj->boBlockPrev[aTier];
  if (prev) {
    ZB_CHECK(prev->boBlockNext[aTier] == aObj);
    prev->boBlockNext[aTier] = next;
  } else {
    ZB_CHECK(aBm.bmBlockListHead[aTier][aPool][aList] == aObj);
    aBm.bmBlockListHead[aTier][aPool][aList] = next;
  }
  if (next) {
    ZB_CHECK(next->boBlockPrev[aTier] == aObj);
    next->boBlockPrev[aTier] = prev;
  } else {
    ZB_CHECK(aBm.bmBlockListTail[aTier][aPool][aList] == aObj);
    aBm.bmBlockListTail[aTier][aPool][aList] = prev;
  }
  aObj->boBlockNext[aTier] = nullptr;
  aObj->boBlockPrev[aTier] = nullptr;
}

}  // namespace

TzbBlockObject::~TzbBlockObject() { LeaveCache(); }

void TzbBlockObject::LeaveCache() noexcept {
  CloseFastHits();
  delete boCacheBlock;
  boCacheBlock = nullptr;
  try {
    UpdateBlockList(false);
    for (int t = 0; t < zbCacheTierCount; ++t) StopTracking(static_cast<TzbCacheBlockState>(t));
  } catch (...) {
    // Broken links were reported where they were made; nothing to undo here.
  }
}

void TzbBlockObject::boValidate(PzbBlock) {}

void TzbBlockObject::SetCacheBlock(TzbCacheBlock* aCacheBlock) {
  CloseFastHits();
  if (aCacheBlock != boCacheBlock) delete boCacheBlock;
  boCacheBlock = aCacheBlock;
  if (aCacheBlock) aCacheBlock->cbValidate = this;
  UpdateBlockList(false);
}

TzbCacheBlock* TzbBlockObject::ReleaseCacheBlock(bool aCountIt) {
  CloseFastHits();
  TzbCacheBlock* cb = boCacheBlock;
  boCacheBlock = nullptr;
  UpdateBlockList(aCountIt);
  return cb;
}

void TzbBlockObject::CopyFrom(TzbBlockObject& aBlockObject) {
  if (!aBlockObject.boCacheBlock) aBlockObject.CacheBlockNeeded();
  ZB_CHECK(aBlockObject.boCacheBlock != nullptr);
  SetCacheBlock(zbNew<TzbCacheBlock>(*aBlockObject.boCacheBlock, this));
  aBlockObject.UpdateBlockList(true);
}

void TzbBlockObject::MoveFrom(TzbBlockObject& aBlockObject) {
  if (!aBlockObject.boCacheBlock) aBlockObject.CacheBlockNeeded();
  SetCacheBlock(aBlockObject.ReleaseCacheBlock(false));
}

void TzbBlockObject::ChargeMemory(bool aIn) noexcept {
  TzbMemoryCharge& charge = *boCharge;
  TzbBufferManager& bm = *boBufferManager;
  const int64_t bytes = int64_t{zbBlockSizePages[boBlockSize]} << 12;
  if (aIn) {
    boChargeNext = nullptr;
    boChargePrev = charge.mcTail;
    if (charge.mcTail)
      charge.mcTail->boChargeNext = this;
    else
      charge.mcHead = this;
    charge.mcTail = this;
    const int64_t held = charge.mcHeld.load(std::memory_order_relaxed) + bytes;
    charge.mcHeld.store(held, std::memory_order_relaxed);
    if (held > charge.mcPeak.load(std::memory_order_relaxed)) charge.mcPeak.store(held, std::memory_order_relaxed);
    bm.bmChargedMemory.fetch_add(bytes, std::memory_order_relaxed);
  } else {
    if (boChargePrev)
      boChargePrev->boChargeNext = boChargeNext;
    else
      charge.mcHead = boChargeNext;
    if (boChargeNext)
      boChargeNext->boChargePrev = boChargePrev;
    else
      charge.mcTail = boChargePrev;
    boChargeNext = boChargePrev = nullptr;
    charge.mcHeld.store(charge.mcHeld.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
    bm.bmChargedMemory.fetch_sub(bytes, std::memory_order_relaxed);
  }
}

bool TzbBlockObject::SpillImage() {
  TzbCacheBlock* image = boCacheBlock;
  if (!image || image->cbState == cbsStored || !image->cbTempStore->HasSpaceFor(image->cbSize)) return false;
  CloseFastHits();
  image->cbStoreEnciphered = boEnciphered();
  image->SetState(cbsStored);
  UpdateBlockList(false);
  return true;
}

bool TzbBlockObject::Evict(bool aForce) {
  CloseFastHits();
  if (boCacheBlock && boCacheBlock->cbState != cbsStored) boCacheBlock->cbStoreEnciphered = boEnciphered();
  if (!boCacheBlock || !boCacheBlock->Evict(boBufferManager->bmUseAllocated, aForce)) return false;
  UpdateBlockList(true);
  return true;
}

void TzbBlockObject::StopTracking(TzbCacheBlockState aState) {
  const uint8_t bit = static_cast<uint8_t>(1u << aState);
  if (!(boBlockTracked & bit)) return;
  const int pool = (boTrackedPool & bit) ? 1 : 0;
  ListUnlink(*boBufferManager, this, aState, pool, 0);
  boBufferManager->bmBlockListCount[aState][pool][0] -= zbBlockSizePages[boBlockSize];
  boBlockTracked &= static_cast<uint8_t>(~bit);
  boTrackedPool &= static_cast<uint8_t>(~bit);
}

void TzbBlockObject::UpdateBlockList(bool aCountIt) {
  TzbBufferManager& bm = *boBufferManager;
  // Hits without the lock are made only while the object is mapped.
  if (boFastHits.load(std::memory_order_relaxed) != 0) {
    const uint64_t hits = uint64_t{boBlockCacheHit[cbsMapped]} + boFastHits.exchange(0);
    boBlockCacheHit[cbsMapped] = static_cast<uint32_t>(std::min<uint64_t>(hits, 0xFFFFFFFFu));
  }
  // A version's writer's hits: their limit was reckoned from the count they
  // now join, so they stop until the next read under the lock opens again.
  if (boOwnHits && boOwnHits->load(std::memory_order_relaxed) != 0) {
    boOwnImage->store(0);
    const uint64_t hits = uint64_t{boBlockCacheHit[cbsMapped]} + boOwnHits->exchange(0);
    boBlockCacheHit[cbsMapped] = static_cast<uint32_t>(std::min<uint64_t>(hits, 0xFFFFFFFFu));
  }
  // Bounded for the compiler: a state is never above cbsMapped.
  const int s = boCacheBlock ? std::min<int>(boCacheBlock->cbState, cbsMapped) : cbsStored;
  const uint32_t h = boBlockCacheHit[s];
  const bool f = h >= 0xFFFFFFFEu;
  const int g = h == 0xFFFFFFFFu ? 1 : 0;
  const int old = std::min<int>(boBlockState, cbsMapped);
  const bool oldFreq = boBlockFreqUse;
  if (s != old || f != oldFreq) CloseFastHits();
  if (s == old && f == oldFreq && old != cbsStored && bm.bmBlockListTail[old][f][1] == this) return;

  if (old != cbsStored) ListUnlink(bm, this, old, oldFreq, 1);
  StopTracking(static_cast<TzbCacheBlockState>(s));
  if (s != old || f != oldFreq) {
    if (old != cbsStored) bm.bmBlockListCount[old][oldFreq][1] -= zbBlockSizePages[boBlockSize];
    if (boCharge && s == cbsStored) ChargeMemory(false);
    if (s != cbsStored) {
      boBlockSize = boCacheBlock->cbSize;
      bm.bmBlockListCount[s][f][1] += zbBlockSizePages[boBlockSize];
      if (boCharge && old == cbsStored) ChargeMemory(true);
    }
  }
  if (aCountIt) {
    const int bulk = boWasBulkLoaded == wblYes ? 1 : 0;
    if (old < s) {
      int32_t& from = bm.bmMaxPages[s][1 - g];
      const int32_t d = from / 500;
      if (d < from) {
        from -= d;
        bm.bmMaxPages[s][g] += d;
      }
    }
    if (s < cbsMapped && s < old) {
      zbSaturatingInc(boBlockCacheEvict[old]);
      if (boWasBulkLoaded != wblYesTrigger) ++bm.bmBlockCacheEvict[old][oldFreq][bulk];
      boWasBulkLoaded = wblNo;
    }
    if (s == cbsMapped) {
      zbSaturatingInc(boBlockCacheHit[old]);
      if (boWasBulkLoaded != wblYesTrigger) ++bm.bmBlockCacheHit[old][oldFreq][bulk];
      boWasBulkLoaded = wblNo;
    }
  }
  if (s < old && boBlockCacheHit[old] > 0) {
    const int pool = boBlockCacheHit[old] == 0xFFFFFFFFu ? 1 : 0;
    ListAppend(bm, this, old, pool, 0);
    bm.bmBlockListCount[old][pool][0] += zbBlockSizePages[boBlockSize];
    boBlockTracked |= static_cast<uint8_t>(1u << old);
    if (pool) boTrackedPool |= static_cast<uint8_t>(1u << old);
  }
  boBlockState = static_cast<TzbCacheBlockState>(s);
  boBlockFreqUse = f;
  if (s != cbsStored) ListAppend(bm, this, s, f, 1);
}

// --- TzbReadOnlyBlock -------------------------------------------------------

TzbReadOnlyBlock::TzbReadOnlyBlock(TzbBufferManager* aBufferManager, TzbBaseFile* aFile,
                                   TzbBlockNumber aBlockNum, bool aNew) noexcept
    : TzbBlockObject(aBufferManager), robFile(aFile), robBlockNum(aBlockNum), robNew(aNew) {
  boOwnImage = &robOwnImage;
  boCharge = aFile->fiMemoryCharge;
}

namespace {

void FreeImageChain(TzbCacheBlock* aImage, TzbBufferManager& aBufMgr) noexcept {
  while (aImage) {
    TzbCacheBlock* next = aImage->cbDetachedNext;
    delete aImage;
    aBufMgr.bmDetachedImages.fetch_sub(1, std::memory_order_relaxed);
    aImage = next;
  }
}

void PushImageChain(std::atomic<TzbCacheBlock*>& aHead, TzbCacheBlock* aFirst) noexcept {
  if (!aFirst) return;
  TzbCacheBlock* last = aFirst;
  while (last->cbDetachedNext) last = last->cbDetachedNext;
  TzbCacheBlock* head = aHead.load();
  do
    last->cbDetachedNext = head;
  while (!aHead.compare_exchange_weak(head, aFirst));
}

}  // namespace

// Nobody holds a block that is freed, so neither do they its detached images.
TzbReadOnlyBlock::~TzbReadOnlyBlock() { FreeImageChain(robDetachedImages.exchange(nullptr), *boBufferManager); }

void TzbReadOnlyBlock::FreeDetachedImages() noexcept {
  // New references are taken under the cache lock and never to a detached
  // image: with no reference left, every image in the list is free.
  if (robDetachedImages.load() && robRefCount.load() == 0)
    FreeImageChain(robDetachedImages.exchange(nullptr), *boBufferManager);
}

void TzbReadOnlyBlock::DetachImage() {
  TzbCacheBlock* image = ReleaseCacheBlock(false);
  if (!image->cbGivenOut) {
    // None of the holders reads it: the block's memory does not grow with
    // the commits made while it is held.
    delete image;
    return;
  }
  image->cbValidate = nullptr;
  image->cbDetachedNext = nullptr;
  boBufferManager->bmDetachedImages.fetch_add(1, std::memory_order_relaxed);
  PushImageChain(robDetachedImages, image);
  // The last holder may have let go meanwhile without seeing the image.
  FreeDetachedImages();
}

void TzbReadOnlyBlock::boValidate(PzbBlock aBlock) {
  if (TzbBaseFileHeaderAccessFactory* f = robFile->HeaderAccessFactory()) f->ValidateBlock(aBlock, robBlockNum);
}

TzbEvictResult TzbReadOnlyBlock::CheckedEvict(bool aForce) {
  if (HeldRefs() > 0 || robWaiting > 0 || robLoading) return erNone;
  // The commit of a file's transaction stamps its header, and an early
  // commit from inside a trim cannot read it in: it stays while the file
  // belongs to a transaction.
  if (robBlockNum == 0 && robFile->fiTrans) return erNone;
  TzbBufferManager& bm = *boBufferManager;
  const TzbCacheBlockState state = boCacheBlock ? boCacheBlock->cbState : cbsStored;
  if (Unwritten()) {
    if (bm.bmUseAllocated && state == cbsMapped) return Evict(aForce) ? erThis : erNone;
    return erNone;
  }
  if (robFile->IsTemporary() && !robNew) return Evict(aForce) ? erThis : erNone;
  if (boCacheBlock && (state == cbsAllocated || (state == cbsMapped && !bm.bmUseAllocated) ||
                       (aForce && zbMemoryManagerIsExtended()))) {
    SetCacheBlock(nullptr);
    if (!robTrans && !robBlockListTail && !HasSnapShots()) bm.UnlinkAndFree(this);
    return erThis;
  }
  if (state == cbsMapped) return Evict(aForce) ? erThis : erNone;
  return erNone;
}

bool TzbReadOnlyBlock::boSpill() {
  // The header stays: a commit stamps it.
  if (robBlockNum == 0 || robNew || InUse()) return false;
  return SpillImage();
}

void TzbReadOnlyBlock::CacheBlockNeeded() {
  if (boCacheBlock || robNew || robLoading) return;
  TzbBufferManager& bm = *boBufferManager;
  bm.CheckCanWait();  // before anything changes
  TzbBaseTempStorage* store = robFile->fiTempStore ? robFile->fiTempStore : bm.bmTempStore;
  boCacheBlock = zbNew<TzbCacheBlock>(store, robFile->fiBlockSize);
  boCacheBlock->cbValidate = this;
  UpdateBlockList(true);
  TzbIntf<IzbManualEvent> loading = zbCreateManualEvent();
  robLoading = loading;
  robLoadError = nullptr;
  ++robLoadCount;
  boCacheBlock->SetWriteProtected(false);
  std::exception_ptr error;
  {
    TUnlockGuard unlocked(bm);
    try {
      robFile->ReadBlock(*this);
    } catch (...) {
      error = std::current_exception();
    }
  }
  robLoading = nullptr;
  if (error) {
    // A half-read image must not be served: the next reader reads the file again.
    SetCacheBlock(nullptr);
    robLoadError = error;
    loading->Signal();
    std::rethrow_exception(error);
  }
  boCacheBlock->SetWriteProtected(true);
  robLastLSN = reinterpret_cast<const TzbBlockCommonHeader*>(boCacheBlock->cbBlock)->bchLSN;
  loading->Signal();
}

PzbBlock TzbReadOnlyBlock::Block(TzbBaseTransaction* aTrans, bool aMarkDirty, TzbReleaseMethod& aReleaseMethod) {
  TzbBufferManager& bm = *boBufferManager;
  FreeDetachedImages();
  if (aMarkDirty) {
    if (aTrans)
      MakeDirty(aTrans);
    else
      bm.MakeDirtyInPlace(*this);
  }
  PzbBlock result = nullptr;
  if (aTrans && aTrans == robTrans) {
    aTrans->btWriterThread.store(zbGetCurrentThreadId(), std::memory_order_relaxed);
    // The version, its image record and the image would otherwise come from
    // memory one after the other.
    __builtin_prefetch(robVersionImageHint);
    TzbModifiedBlock* version = robBlockListTail;
    result = version->mbGetBlock(aMarkDirty);
    robVersionImageHint = version->CacheBlock();
    SetImageHint(result);
    OpenOwnHits(aTrans, result);
    robOwnHolds.fetch_add(1);
    robRefCount.fetch_add(1);
    aReleaseMethod.Code = &TzbReadOnlyBlock::ReleaseOwn;
    aReleaseMethod.Data = this;
    return result;
  }
  const bool snapShotReader = aTrans && (aTrans->btState & tsSnapshot);
  for (;;) {
    // Checked again after every wait: a commit may have kept this reader an
    // image meanwhile.
    if (snapShotReader && (result = SnapShotBlock(aTrans))) break;
    if (robLoading) {
      bm.WaitForLoad(*this);
      continue;
    }
    if (boCacheBlock) {
      PrefetchListNeighbours();
      boCacheBlock->cbGivenOut = true;
      result = boCacheBlock->Block();
      UpdateBlockList(true);
      if (!aMarkDirty) OpenFastHits();
      SetImageHint(result);
      break;
    }
    if (robNew) {
      result = static_cast<PzbBlock>(const_cast<void*>(zbAllocatorEntryTable.ZeroBlock));
      break;
    }
    CacheBlockNeeded();
    if (boCacheBlock) {
      boCacheBlock->cbGivenOut = true;
      result = boCacheBlock->cbBlock;
      break;
    }
  }
  robRefCount.fetch_add(1);
  aReleaseMethod.Code = &TzbReadOnlyBlock::Release;
  aReleaseMethod.Data = this;
  return result;
}

int32_t TzbReadOnlyBlock::HeldRefs() noexcept {
  // Both sequentially consistent: a hit takes its reference, then looks at
  // the image again; this closes first, then counts.
  CloseFastHits();
  if (robFastHeld) {
    TakeInFastHolders();
    robFastHeld = false;
  }
  return robRefCount.load();
}

void TzbReadOnlyBlock::TakeInFastHolders() noexcept {
  // Closed: no new hold by an entry succeeds, and a hit still under way
  // either is moved here or sees the stop and lets go again.
  const auto self = reinterpret_cast<uintptr_t>(this);
  const int used = gReaderSlotsUsed.load();
  for (int i = 0; i < used; ++i)
    for (std::atomic<uintptr_t>& e : gReaderSlots[i].Held) {
      uintptr_t held = e.load();
      if (held != self) continue;
      robRefCount.fetch_add(1);
      // Let go meanwhile: the count is raised for nothing.
      if (!e.compare_exchange_strong(held, self | 1)) robRefCount.fetch_sub(1);
    }
  // A holder that let go while the count was raised for nothing did not
  // free the detached images.
  FreeDetachedImages();
}

int32_t TzbReadOnlyBlock::RefCount() const noexcept {
  int32_t refs = robRefCount.load();
  const auto self = reinterpret_cast<uintptr_t>(this);
  const int used = gReaderSlotsUsed.load();
  for (int i = 0; i < used; ++i)
    for (const std::atomic<uintptr_t>& e : gReaderSlots[i].Held)
      if (e.load() == self) ++refs;
  return refs;
}

namespace {

// How many hits may be counted without the lock, from aHits counted, before
// the count that moves an object to the frequently used pool.
uint32_t HitLimit(uint32_t aHits) noexcept {
  if (aHits == 0xFFFFFFFFu) return 1u << 30;
  if (aHits < 0xFFFFFFFDu) return std::min<uint32_t>(0xFFFFFFFDu - aHits, 1u << 30);
  return 0;
}

}  // namespace

void TzbReadOnlyBlock::OpenFastHits() noexcept {
  if (!boCacheBlock || boCacheBlock->cbState != cbsMapped || boBlockState != cbsMapped || robTrans ||
      robBlockListTail || robLoading || HasSnapShots() || boWasBulkLoaded != wblNo || !boCacheBlock->cbBlock)
    return;
  // Up to the count at which the object would change pools; a block already
  // at the top stays there.
  const uint32_t limit = HitLimit(boBlockCacheHit[cbsMapped]);
  if (limit == 0) return;
  const auto image = reinterpret_cast<uintptr_t>(boCacheBlock->cbBlock);
  ZB_CHECK((image & 1) == 0);
  boCacheBlock->cbGivenOut = true;
  boFastLimit.store(limit, std::memory_order_relaxed);
  robFastHeld = true;
  boFastImage.store(image | (boBlockFreqUse ? 1 : 0), std::memory_order_release);
}

bool TzbReadOnlyBlock::HoldWhileOpen(const std::atomic<uintptr_t>& aOpen, uintptr_t aImage,
                                     TzbReleaseMethod& aReleaseMethod) noexcept {
  // A lock holder that closed meanwhile may have counted the holders
  // without this hold: let go again without touching the image.
  PzbBlock ignored = nullptr;
  if (std::atomic<uintptr_t>* entry = FreeHeldEntry()) {
    entry->store(reinterpret_cast<uintptr_t>(this));
    if (aOpen.load() != aImage) {
      ReleaseHeld(entry, ignored);
      return false;
    }
    aReleaseMethod.Code = &ReleaseHeld;
    aReleaseMethod.Data = entry;
    return true;
  }
  robRefCount.fetch_add(1);
  if (aOpen.load() != aImage) {
    Release(this, ignored);
    return false;
  }
  aReleaseMethod.Code = &TzbReadOnlyBlock::Release;
  aReleaseMethod.Data = this;
  return true;
}

PzbBlock TzbReadOnlyBlock::TryFastHit(TzbReleaseMethod& aReleaseMethod) noexcept {
  const uintptr_t image = boFastImage.load(std::memory_order_acquire);
  if (image == 0) return nullptr;
  const uint32_t hits = boFastHits.load(std::memory_order_relaxed);
  const uint32_t limit = boFastLimit.load(std::memory_order_relaxed);
  if (hits >= limit) return nullptr;
  PzbBlock result = reinterpret_cast<PzbBlock>(image & ~uintptr_t{1});
  // The caller's first look is the block header: its fetch from memory
  // overlaps the hold below.
  __builtin_prefetch(result);
  if (!HoldWhileOpen(boFastImage, image, aReleaseMethod)) return nullptr;
  // The first hit and those near the limit count exactly; the others by
  // sample (see tFastHitSample).
  if (hits == 0 || limit - hits <= 64 * kFastHitSample)
    boFastHits.fetch_add(1, std::memory_order_relaxed);
  else if (++tFastHitSample % kFastHitSample == 0)
    boFastHits.fetch_add(kFastHitSample, std::memory_order_relaxed);
  boBufferManager->CountFastHit(static_cast<int>(image & 1));
  return result;
}

void TzbReadOnlyBlock::OpenOwnHits(TzbBaseTransaction* aTrans, PzbBlock aImage) noexcept {
  // Exactly when a read under the lock would find the version writable
  // (TzbBufferManager::GetBlock's aWritable).
  const TzbModifiedBlock* version = robBlockListTail;
  if (!version || version->mbDiscarded || (aTrans->btState & tsSnapshot) ||
      version->mbTransLevel != aTrans->btTransLevelsTail || version->boWasBulkLoaded != wblNo)
    return;
  const TzbCacheBlock* cb = version->CacheBlock();
  if (!cb || cb->cbState != cbsMapped || version->boBlockState != cbsMapped || cb->cbBlock != aImage || !aImage)
    return;
  const uint32_t limit = HitLimit(version->boBlockCacheHit[cbsMapped]);
  if (limit == 0) return;
  const auto image = reinterpret_cast<uintptr_t>(aImage);
  ZB_CHECK((image & 1) == 0);
  robOwnLimit.store(limit, std::memory_order_relaxed);
  robOwnLevel.store(version->mbTransLevel, std::memory_order_relaxed);
  robFastHeld = true;
  robOwnImage.store(image | (version->boBlockFreqUse ? 1 : 0), std::memory_order_release);
}

PzbBlock TzbReadOnlyBlock::TryOwnHit(TzbBaseTransaction* aTrans, TzbReleaseMethod& aReleaseMethod) noexcept {
  const uintptr_t image = robOwnImage.load(std::memory_order_acquire);
  if (image == 0) return nullptr;
  // The level is the transaction's own: only its thread moves it, and a
  // level object lives as long as the versions on it.
  if (robOwnLevel.load(std::memory_order_relaxed) != aTrans->btTransLevelsTail) return nullptr;
  if (robOwnHits.load(std::memory_order_relaxed) >= robOwnLimit.load(std::memory_order_relaxed)) return nullptr;
  // Before the hold: a trim that closes the hits after it sees which thread
  // may be changing the version (TzbBufferManager::WriteThroughCommit).
  const uint32_t thread = zbGetCurrentThreadId();
  if (aTrans->btWriterThread.load(std::memory_order_relaxed) != thread) aTrans->btWriterThread.store(thread);
  PzbBlock result = reinterpret_cast<PzbBlock>(image & ~uintptr_t{1});
  __builtin_prefetch(result);
  // Counted as a hold of the version, and on the block itself: a commit that
  // closed meanwhile may have counted the holders without this hold.
  robOwnHolds.fetch_add(1);
  robRefCount.fetch_add(1);
  if (robOwnImage.load() != image) {
    PzbBlock ignored = nullptr;
    ReleaseOwn(this, ignored);
    return nullptr;
  }
  aReleaseMethod.Code = &TzbReadOnlyBlock::ReleaseOwn;
  aReleaseMethod.Data = this;
  robOwnHits.fetch_add(1, std::memory_order_relaxed);
  boBufferManager->CountFastHit(static_cast<int>(image & 1));
  return result;
}

void TzbReadOnlyBlock::Release(void* aData, PzbBlock& aBlock) noexcept {
  aBlock = nullptr;
  auto* block = static_cast<TzbReadOnlyBlock*>(aData);
  std::atomic<int32_t>& refs = block->robRefCount;
  TzbBufferManager& bm = *block->boBufferManager;  // outlives the block
  int32_t n = refs.load();
  for (;;) {
    if (n == 1 && block->robDetachedImages.load()) {
      // Taken while this reference still holds the block, and freed only
      // when it was the last: an image detached after the count reached 0
      // could already have a new holder. The block may be freed as soon as
      // the count is 0, so it is not touched after that.
      TzbCacheBlock* images = block->robDetachedImages.exchange(nullptr);
      if (refs.compare_exchange_strong(n, 0)) {
        FreeImageChain(images, bm);
        return;
      }
      PushImageChain(block->robDetachedImages, images);  // for the new last holder
      continue;
    }
    if (refs.compare_exchange_weak(n, n - 1)) return;
  }
}

void TzbReadOnlyBlock::ReleaseOwn(void* aData, PzbBlock& aBlock) noexcept {
  // Before the reference goes: the block may be freed once it has.
  static_cast<TzbReadOnlyBlock*>(aData)->robOwnHolds.fetch_sub(1);
  Release(aData, aBlock);
}

void TzbReadOnlyBlock::RollbackUnwritten() {
  SetUnwritten(false);
  if (RestoreSnapShotImage()) return;
  // The read under way fills the image from the file, as the rollback wants,
  // and its reader still writes into it.
  if (robLoading) return;
  if (HeldRefs() > 0 || robWaiting > 0 || robTrans || robBlockListTail || HasSnapShots()) {
    // Still in use: only its image goes, so that the next load reads the
    // file. A held image is mapped and stays so for its holders.
    if (HeldRefs() > 0 && boCacheBlock && boCacheBlock->cbState == cbsMapped)
      DetachImage();
    else
      SetCacheBlock(nullptr);
    robNew = false;
    return;
  }
  boBufferManager->UnlinkAndFree(this);
}

// --- TzbScratchBlock --------------------------------------------------------

TzbScratchBlock::~TzbScratchBlock() = default;

TzbEvictResult TzbScratchBlock::CheckedEvict(bool aForce) {
  if (sbRefCount > 0) return erNone;
  return Evict(aForce) ? erThis : erNone;
}

// --- TzbBaseFile ------------------------------------------------------------

std::atomic<TzbBaseFile::TzbFileClass> TzbBaseFile::DefaultFileInfoClass{nullptr};
std::atomic<TzbBaseFile::TzbFileClass> TzbBaseFile::TableFileInfoClass{nullptr};

TzbBaseFile::TzbBaseFile() = default;

TzbBaseFile::~TzbBaseFile() {
  if (fiSnapShotLinkHead && fiBufMgr) {
    fiBufMgr->Lock();
    while (fiSnapShotLinkHead) fiSnapShotLinkHead->Dispose();
    fiBufMgr->Unlock();
  }
  FreeEncryptionEngine();
  FreeFactory();
}

void TzbBaseFile::FreeFactory() noexcept {
  delete fiHeaderAccessFactory;
  fiHeaderAccessFactory = nullptr;
}

TzbBaseFile* TzbBaseFile::Alloc(bool aForTable, const std::string& aName, TzbBufferManager* aBufMgr) {
  TzbFileClass cls = aForTable ? TableFileInfoClass.load() : nullptr;
  if (!cls) cls = DefaultFileInfoClass.load();
  if (!cls) throw EAssertionFailed("DefaultFileInfoClass not defined");
  std::unique_ptr<TzbBaseFile> file(cls());
  file->fiName = aName;
  std::filesystem::path folder = std::filesystem::path(aName).parent_path();
  // A bare name (a table of an in-memory folder) lies in the current folder.
  std::string path = std::filesystem::absolute(folder.empty() ? std::filesystem::path(".") : folder)
                         .lexically_normal()
                         .string();
  if (path.empty() || path.back() != '/') path += '/';
  file->fiPath = path;
  file->fiBufMgr = aBufMgr;
  return file.release();
}

void TzbBaseFile::SetBlockSize(TzbBlockSize aBlockSize) noexcept {
  fiBlockSize = aBlockSize;
  fiBlockSizeBytes = zbBlockSizeBytes[aBlockSize];
}

std::string TzbBaseFile::FileName() const {
  if (IsTemporary()) return "(memory)";
  return fiPath + std::filesystem::path(fiName).filename().string();
}

std::string TzbBaseFile::ExpandRelativeFileName(const std::string& aFileName) {
  const auto first = aFileName.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return fiPath;
  const auto last = aFileName.find_last_not_of(" \t\r\n");
  std::string name = aFileName.substr(first, last - first + 1);
  if (name.front() == '/') return name;
  std::string folder = std::filesystem::absolute(fiPath).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

uint32_t TzbBaseFile::ReadHeader(const TzbUnicodeStrings& aPasswords, bool& aIsReadOnly) {
  aIsReadOnly = false;
  FreeFactory();
  FreeEncryptionEngine();
  TPoolBuffer buffer;
  ReadFileExactAt(0, 4096, buffer.Data());
  fiHeaderSignature = SignatureOf(buffer.Data());
  uint32_t result = 0;
  try {
    fiHeaderAccessFactory = TzbBaseFileHeaderAccessFactory::CreateFactory(TzbBlockSignature{}, buffer.Data(), this);
    if (fiBlockSize > zbbsLastPage)
      throw EzbFileHeaderAccessException(
          zbErr::CannotOpenFile, "\"%s\" is not a ZorbeDB formatted file, or its file header is corrupt", {fiName});
    if (fiBlockSize != zbbs4k) ReadFileExactAt(0, fiBlockSizeBytes, buffer.Data());
    if (zbVersionNumber < fiZorbeVersion) {
      result = EzbBaseException::zbSetMessage(
          zbErr::TableFromNewerVersion,
          "Table \"%s\" was created with version %5.4f of ZorbeDB, which is newer than this server's version (%5.4f).",
          {fiName, fiZorbeVersion / 10000.0, zbVersionNumber / 10000.0});
    }
    if (result == 0) {
      const int64_t maxBlocks = CalcMaxFileSize() >> zbBlockSizeShift[fiBlockSize];
      fiMaxBlocks = static_cast<uint32_t>(std::clamp<int64_t>(maxBlocks, 0, 4294967295));
      result = CreateEncryptionEngine(aPasswords, buffer.Data(), false);
      if (result == zbErr::TableReadOnly) {
        aIsReadOnly = true;
        result = 0;
      }
      if (result == 0 && fiEncryptionEngine) fiEncryptionEngine->VerifyHeaderChecksum(buffer.Data(), fiBlockSizeBytes);
    }
  } catch (...) {
    FreeEncryptionEngine();
    FreeFactory();
    throw;
  }
  if (result != 0) {
    FreeEncryptionEngine();
    FreeFactory();
  }
  return result;
}

uint32_t TzbBaseFile::CreateEncryptionEngine(const TzbUnicodeStrings& aPasswords, PzbBlock aHeader, bool aCreating) {
  FreeEncryptionEngine();
  if (fiEncryptionEngineName.empty()) return 0;
  // The area is looked up first: a header whose area cannot hold the engine's is corrupt.
  PzbByteArray area = fiHeaderAccessFactory->GetEncryptionEngineHeader(aHeader);
  TzbBaseEncryptionEngine* engine = nullptr;
  const uint32_t result = TzbBaseEncryptionEngine::CreateEngine(fiEncryptionEngineName, aPasswords, area, aCreating,
                                                                fiForServer, engine);
  fiEncryptionEngine = engine;
  if (result != 0 && result != zbErr::TableReadOnly) return result;
  if (fiEncryptionEngine) {
    fiCheckSumSize = TzbBaseEncryptionEngine::FindEngineClass(fiEncryptionEngineName, fiForServer)->beeChecksumSize();
    fiHeaderAccessFactory->LoadTableChecksum(aHeader, aCreating);
  }
  return result;
}

void TzbBaseFile::FreeEncryptionEngine() noexcept {
  delete fiEncryptionEngine;
  fiEncryptionEngine = nullptr;
  fiCheckSumSize = 0;
  fiChecksum.clear();
}

void TzbBaseFile::fiUpdateTableChecksum(PzbBlock aHeader) {
  ZB_CHECK(fiEncryptionEngine != nullptr && fiChecksum.size() == fiCheckSumSize);
  if (fiCheckSumSize == 0) return;
  PzbByteArray area = fiHeaderAccessFactory ? fiHeaderAccessFactory->GetTableChecksum(aHeader) : nullptr;
  ZB_CHECK(area != nullptr);
  std::memcpy(area, fiChecksum.data(), fiCheckSumSize);
}

uint32_t TzbBaseFile::AddHeader(TzbBaseTransaction* aTrans, const TzbUnicodeStrings& aPasswords,
                                const TzbBlockSignature& aSignature) {
  TzbReleaseMethod release;
  PzbBlock header = fiBufMgr->AddBlock(this, aTrans, 0, release);
  struct TRelease {
    TzbReleaseMethod& Method;
    PzbBlock& Block;
    ~TRelease() { Method(Block); }
  } releaseAtEnd{release, header};
  FreeFactory();
  fiHeaderSignature = aSignature;
  fiHeaderAccessFactory = TzbBaseFileHeaderAccessFactory::CreateFactory(aSignature, header, this);
  return CreateEncryptionEngine(aPasswords, header, true);
}

uint32_t TzbBaseFile::fiCachedBlockCount() const noexcept {
  uint32_t count = 0;
  for (TzbBlockContainer* c3 : fiBlocks) {
    if (!c3) continue;
    for (void* p2 : c3->bcBlocks) {
      if (!p2) continue;
      for (void* p1 : static_cast<TzbBlockContainer*>(p2)->bcBlocks)
        if (p1) count += static_cast<TzbBlockContainer*>(p1)->bcCount;
    }
  }
  return count;
}

namespace {

// Reads each block into one buffer and calls aCall(block number, image or
// nil, cookie) until it answers birStop.
template <class F>
TzbBlockIteratorResult WalkBlocks(TzbBaseFile& aFile, bool aRaw, F&& aCall) {
  TzbBlockIteratorResult result = birContinue;
  const uint32_t count = aFile.PhysicalBlockCount();
  if (count == 0) return result;
  const uint32_t bytes = aFile.fiBlockSizeBytes;
  TPoolBuffer buffer(aFile.BlockSize());
  std::vector<uint8_t> cookie;
  for (uint32_t n = 0; n < count; ++n) {
    PzbBlock image = buffer.Data();
    cookie.clear();
    try {
      const int64_t offset = static_cast<int64_t>(n) << zbBlockSizeShift[aFile.BlockSize()];
      if (aRaw)
        aFile.ReadFileExactAt(offset, bytes, image);
      else
        aFile.ReadDecryptFileExactAt(offset, bytes, image, cookie);
    } catch (const Exception&) {
      // Damage is what the walk is for: the caller learns of it as nil.
      image = nullptr;
      cookie.clear();
    }
    result = aCall(n, image, cookie);
    if (result == birStop) break;
  }
  return result;
}

}  // namespace

TzbBlockIteratorResult TzbBaseFile::IterateBlocks(void* aCookie, TzbBlockIterator aIterator) {
  return WalkBlocks(*this, false, [&](uint32_t aBlock, PzbBlock aImage, const std::vector<uint8_t>&) {
    return aIterator(aCookie, aBlock, aImage);
  });
}

TzbBlockIteratorResult TzbBaseFile::IterateBlockCookies(void* aCookie, TzbBlockCookieIterator aIterator) {
  return WalkBlocks(*this, false, [&](uint32_t aBlock, PzbBlock aImage, const std::vector<uint8_t>& aBlockCookie) {
    return aIterator(aCookie, aBlock, aImage, aBlockCookie);
  });
}

TzbBlockIteratorResult TzbBaseFile::IterateBlocksRaw(void* aCookie, TzbBlockIterator aIterator) {
  return WalkBlocks(*this, true, [&](uint32_t aBlock, PzbBlock aImage, const std::vector<uint8_t>&) {
    return aIterator(aCookie, aBlock, aImage);
  });
}

int64_t TzbBaseFile::MemoryFileSize() const noexcept {
  return (static_cast<int64_t>(fiCachedBlockCount()) + 1) * fiBlockSizeBytes;
}

uint32_t TzbBaseFile::PhysicalBlockCount() {
  if (IsTemporary()) {
    // Never through FileSize: the file layer computes a memory-only file's size from this count.
    if (!fiBufMgr) return fiCachedBlockCount() + 1;
    TLockGuard lock(*fiBufMgr);
    return fiCachedBlockCount() + 1;
  }
  return static_cast<uint32_t>(std::min<int64_t>(FileSize() / fiBlockSizeBytes, 4294967295));
}

// --- TzbBlockAccess ---------------------------------------------------------

TzbBlockAccess::TzbBlockAccess(TzbBaseFile* aFile, TzbBlockAccess* aMain, const std::string& aBaseName,
                               int32_t aID) noexcept
    : baFile(aFile), baID(aID), baMain(aMain), baBaseName(aBaseName) {}

const std::string& TzbBlockAccess::fiName() const noexcept { return baFile->fiName; }

uint32_t TzbBlockAccess::fiBlockSizeBytes() const noexcept { return baFile->fiBlockSizeBytes; }

PzbBlock TzbBlockAccess::GetBlock(TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber, int32_t aID,
                                  bool aMarkDirty, TzbReleaseMethod& aReleaseMethod, bool* aWritable) {
  PzbBlock block = baFile->fiBufMgr->GetBlock(baFile, aTrans, aBlockNumber, aMarkDirty, aReleaseMethod, aWritable);
  try {
    ZB_CHECK(baFile->HeaderAccessFactory() != nullptr);
    baFile->HeaderAccessFactory()->VerifyID(block, aBlockNumber, aID);
  } catch (...) {
    aReleaseMethod(block);
    aReleaseMethod = {};
    throw;
  }
  return block;
}

void TzbBlockAccess::DirtyBlock(TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans,
                                PzbBlock& aModifiableBlock) {
  baFile->fiBufMgr->DirtyBlock(baFile, aBlockNumber, aTrans, aModifiableBlock);
}

bool TzbBlockAccess::ValidBlock(TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans) {
  if (aBlockNumber == 0) return false;
  // Readers outside the writing transaction ask without the cache lock while
  // the writer's commit changes these.
  if (aTrans && aTrans == std::atomic_ref(baFile->fiTrans).load(std::memory_order_relaxed))
    return aBlockNumber < std::atomic_ref(baFile->fiTransUsedBlocks).load(std::memory_order_relaxed);
  // A snapshot reader that froze no file yet reads the file as it is now,
  // as any reader does: others add freezes only to a reader that has one,
  // and the first is its own, so its thread asks without the lock.
  if (aTrans && (aTrans->btState & tsSnapshot) &&
      std::atomic_ref(aTrans->btFileSnapShotLinksHead).load(std::memory_order_relaxed)) {
    TLockGuard lock(*baFile->fiBufMgr);
    const auto slot = static_cast<uint32_t>(aTrans->btSnapshotID);
    if (slot < baFile->fiSnapShotLinks.size())
      if (TzbFileSnapShotLink* freeze = baFile->fiSnapShotLinks[slot]) return aBlockNumber < freeze->fsslUsedBlocks;
    return aBlockNumber < baFile->fiUsedBlocks;
  }
  return aBlockNumber < std::atomic_ref(baFile->fiUsedBlocks).load(std::memory_order_relaxed);
}

bool TzbBlockAccess::ValidBlock(TzbBlockNumber aBlockNumber, TzbBaseFileHeaderAccess* aHeaderAccess) {
  if (aBlockNumber == 0) return false;
  if (aHeaderAccess) return aBlockNumber < aHeaderAccess->UsedBlocks();
  return aBlockNumber < std::atomic_ref(baFile->fiUsedBlocks).load(std::memory_order_relaxed);
}

TzbBaseFileHeaderAccess* TzbBlockAccess::HeaderAccess(TzbBaseTransaction* aTrans, bool aMarkDirty) {
  ZB_CHECK(baFile->HeaderAccessFactory() != nullptr);
  return baFile->HeaderAccessFactory()->CreateFileHeaderAccess(aTrans, aMarkDirty, this);
}

TzbLSN TzbBlockAccess::baGetCurrentLSN(TzbBaseTransaction* aTrans) {
  std::unique_ptr<TzbBaseFileHeaderAccess> access(HeaderAccess(aTrans, false));
  return access->CurrentLSN();
}

void TzbBlockAccess::ChangePassword(TzbBaseTransaction* aTrans, const std::string& aNewPassword) {
  if (baID != 0)
    throw EzbBaseFileException(zbErr::NotSupported, "ChangePassword is only allowed for the root table");
  if (!baFile->fiEncryptionEngine)
    throw EzbBaseFileException(zbErr::NotSupported,
                               "ChangePassword is only supported for tables with an encryption engine");
  std::unique_ptr<TzbBaseFileHeaderAccess> access(HeaderAccess(aTrans, true));
  access->ChangePassword(aNewPassword);
}

// --- TzbBaseFileHeaderAccess ------------------------------------------------

TzbBaseFileHeaderAccess::~TzbBaseFileHeaderAccess() {
  if (Header && bfhaRelease) bfhaRelease(Header);
  delete bfhaMainHeader;
}

void TzbBaseFileHeaderAccess::Init(TzbBaseTransaction* aTrans, TzbBlockAccess* aBlockAccess, bool aMarkDirty) {
  bfhaIsDirty = aMarkDirty;
  bfhaBlockAccess = aBlockAccess;
  bfhaHeaderFile = aBlockAccess->_File();
  if (aBlockAccess->Main()) {
    if (!bfhaMainHeader) bfhaMainHeader = NewSameClass();
    bfhaMainHeader->Init(aTrans, aBlockAccess->Main(), aMarkDirty);
  } else {
    delete bfhaMainHeader;
    bfhaMainHeader = nullptr;
  }
  LoadHeaderBlock(aTrans);
}

void TzbBaseFileHeaderAccess::Reset() noexcept {
  if (Header && bfhaRelease) bfhaRelease(Header);
  Header = nullptr;
  bfhaRelease = {};
  bfhaIsDirty = false;
  if (bfhaMainHeader) bfhaMainHeader->Reset();
}

void TzbBaseFileHeaderAccess::LoadHeaderBlock(TzbBaseTransaction* aTrans) {
  Header = bfhaBlockAccess->GetBlock(aTrans, bfhaBlockAccess->HeaderBlock(), bfhaBlockAccess->ID(),
                                     bfhaIsDirty, bfhaRelease);
}

void TzbBaseFileHeaderAccess::MarkDirty(TzbBaseTransaction* aTrans) {
  if (bfhaIsDirty) return;
  if (Header && bfhaRelease) bfhaRelease(Header);
  bfhaRelease = {};
  bfhaIsDirty = true;
  LoadHeaderBlock(aTrans);
}

TzbLSN TzbBaseFileHeaderAccess::CurrentLSN() const noexcept {
  return reinterpret_cast<const TzbBlockCommonHeader*>(Header)->bchLSN;
}

void TzbBaseFileHeaderAccess::ChangePassword(const std::string&) {
  throw EzbFileHeaderAccessException(zbErr::NotSupported, "%s not supported by %s",
                                     {"ChangePassword", ClassName()});
}

// --- TzbBaseFileHeaderAccessFactory -----------------------------------------

namespace {

using TFactoryRegistry = std::map<std::string, TzbBaseFileHeaderAccessFactory::TzbFactoryClass>;

TFactoryRegistry& FactoryRegistry() {
  static TFactoryRegistry registry;
  return registry;
}

const TzbBaseFileHeaderAccessFactory::TzbFactoryClass& LookupFactoryClass(const TzbBlockSignature& aSignature) {
  TFactoryRegistry& registry = FactoryRegistry();
  if (registry.empty()) throw EzbFileHeaderAccessException(zbErr::NoFileHeaderAccess);
  auto it = registry.find(std::string(aSignature.data(), 4));
  if (it == registry.end()) throw EzbFileHeaderAccessException(zbErr::UnsupportedHeaderAccess);
  return it->second;
}

}  // namespace

void TzbBaseFileHeaderAccessFactory::Register(const TzbBlockSignature& aSignature, const TzbFactoryClass& aClass) {
  if (!FactoryRegistry().emplace(std::string(aSignature.data(), 4), aClass).second)
    throw EStringListError("String list does not allow duplicates");
}

void TzbBaseFileHeaderAccessFactory::UnRegister(TzbCreateProc aCreate) {
  std::erase_if(FactoryRegistry(), [aCreate](const auto& aEntry) { return aEntry.second.Create == aCreate; });
}

TzbBaseFileHeaderAccessFactory* TzbBaseFileHeaderAccessFactory::CreateFactory(const TzbBlockSignature& aSignature,
                                                                              PzbBlock aHeader, TzbBaseFile* aFile) {
  TFactoryRegistry& registry = FactoryRegistry();
  if (registry.empty()) throw EzbFileHeaderAccessException(zbErr::NoFileHeaderAccess);
  const TzbBlockSignature key = IsZeroSignature(aSignature) ? SignatureOf(aHeader) : aSignature;
  auto it = registry.find(std::string(key.data(), 4));
  if (it == registry.end())
    throw EzbFileHeaderAccessException(zbErr::CannotOpenFile,
                                       "\"%s\" is not a ZorbeDB formatted file, or its file header is corrupt",
                                       {aFile->fiName});
  return it->second.Create(aSignature, aHeader, aFile);
}

void TzbBaseFileHeaderAccessFactory::CheckValid(TzbDataDictionary& aDataDictionary, bool aForBuild) {
  TzbBlockSignature signature{};
  const std::string& text = aDataDictionary.HeaderSignature;
  std::memcpy(signature.data(), text.data(), std::min<size_t>(text.size(), 4));
  const TzbFactoryClass& cls = LookupFactoryClass(signature);
  if (cls.CheckDictionary) cls.CheckDictionary(aDataDictionary, aForBuild);
}

int32_t TzbBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(const TzbBlockSignature& aSignature) {
  return LookupFactoryClass(aSignature).AdditionalReservedSpace;
}

void TzbBaseFileHeaderAccessFactory::LoadTableChecksum(PzbBlock, bool) {}

TzbBaseFileHeaderAccess* TzbBaseFileHeaderAccessFactory::CreateFileHeaderAccess(TzbBaseTransaction* aTrans,
                                                                                 bool aMarkDirty,
                                                                                 TzbBlockAccess* aBlockAccess) {
  ZB_CHECK(aBlockAccess->_File() == bfhafFile);
  std::unique_ptr<TzbBaseFileHeaderAccess> access(NewHeaderAccess());
  access->Init(aTrans, aBlockAccess, aMarkDirty);
  return access.release();
}

void TzbBaseFileHeaderAccessFactory::VerifyID(PzbBlock aBlock, TzbBlockNumber aBlockNum, int32_t aID) {
  const TzbBlockNumber own = reinterpret_cast<const TzbBlockCommonHeader*>(aBlock)->bchThisBlock;
  if (own == aBlockNum || (aID == 0 && own == 0)) return;
  throw EzbFileHeaderAccessException(zbErr::CorruptFile,
                                     "Block %d is identified as block %d in the block header in file \"%s\"",
                                     {aBlockNum, own, bfhafFile->fiName});
}

void TzbBaseFileHeaderAccessFactory::ValidateBlock(PzbBlock aBlock, TzbBlockNumber aBlockNum) {
  const TzbBlockNumber own = reinterpret_cast<const TzbBlockCommonHeader*>(aBlock)->bchThisBlock;
  if (own == aBlockNum) return;
  throw EzbFileHeaderAccessException(zbErr::CorruptFile,
                                     "Block %d is identified as block %d in the block header in file \"%s\"",
                                     {aBlockNum, own, bfhafFile->fiName});
}

int32_t TzbBaseFileHeaderAccessFactory::GetID(PzbBlock) { return 0; }

PzbByteArray TzbBaseFileHeaderAccessFactory::GetEncryptionEngineHeader(PzbBlock) { return nullptr; }

PzbByteArray TzbBaseFileHeaderAccessFactory::GetTableChecksum(PzbBlock) { return nullptr; }

// --- TzbBufferManager -------------------------------------------------------

TzbBufferManager::TzbBufferManager(const std::string& aTempDir) : bmTempDir(aTempDir) {
  SetMaxRAM(10);
  SetTempStoreSize(0);
  bmCacheIsColdCheckState = cbsAllocated;
  bmCacheIsCold = true;
}

TzbBufferManager::~TzbBufferManager() {
  Lock();
  // Blocks of files never removed are a caller's fault; free what is left all the same.
  for (TzbScratchBlock* sb : bmScratchBlocks) delete sb;
  bmScratchBlocks.clear();
  // Nobody reads a cache that is being destroyed.
  Reclaim(true);
  Unlock();
  delete bmTempStore;
  for (TzbBaseTempStorage* store : bmRetiredTempStores) delete store;
}

void TzbBufferManager::SetMaxRAM(int32_t aValue) {
  TLockGuard lock(*this);
  TzbMemoryStatusEx status;
  zbGlobalMemoryStatusEx(status);
  const int64_t totalPhysMB = static_cast<int64_t>(status.ullTotalPhys >> 20);
  const int64_t totalVirtMB = static_cast<int64_t>(status.ullTotalVirtual >> 20);
  const bool awe = zbMemoryManagerUsesAWE();
  int64_t maxRAM = aValue;
  if (!awe) {
    maxRAM = std::min<int64_t>(maxRAM, totalPhysMB * 8 / 10);
  } else {
    maxRAM = std::min<int64_t>(maxRAM, (totalPhysMB - 512) * 9 / 10);
    if (maxRAM <= 0) throw EzbBaseException("Not enough memory for AWE support.");
  }
  bmMaxRAM = static_cast<int32_t>(maxRAM);
  const int64_t v = totalVirtMB < 1040 ? 16 : totalVirtMB - 1024;
  const int64_t m = awe ? std::min<int64_t>(bmMaxRAM, v / 6) : std::min<int64_t>(bmMaxRAM, v);
  bmMaxPages[cbsMapped][0] = bmMaxPages[cbsMapped][1] = static_cast<int32_t>(m * 128);
  const int64_t a = awe ? bmMaxRAM - m : 0;
  bmMaxPages[cbsAllocated][0] = bmMaxPages[cbsAllocated][1] = static_cast<int32_t>(a * 128);
  bmUseAllocated = a > 0;
  bmCacheIsColdCheckState = a > 0 ? cbsAllocated : cbsMapped;
}

int64_t TzbBufferManager::AvailableRAM() {
  TLockGuard lock(*this);
  TzbMemoryStatusEx status;
  zbGlobalMemoryStatusEx(status);
  const int64_t r = (int64_t{bmMaxPages[2][0]} + bmMaxPages[2][1] - bmBlockListCount[2][0][1] -
                     bmBlockListCount[2][1][1]) * 4096;
  int64_t a = 0, u = 0;
  if (bmUseAllocated) {
    a = (int64_t{bmMaxPages[1][0]} + bmMaxPages[1][1]) * 4096;
    u = (int64_t{bmBlockListCount[1][0][1]} + bmBlockListCount[1][1][1]) * 4096;
  }
  const int64_t availVirtual = static_cast<int64_t>(status.ullAvailVirtual);
  const int64_t availPhys = static_cast<int64_t>(status.ullAvailPhys);
  return std::min(std::max<int64_t>(0, availVirtual - r - 268435456),
                  std::max<int64_t>(0, availPhys + u - r - a - 33554432));
}

int32_t TzbBufferManager::TempStoreSize() {
  TLockGuard lock(*this);
  return bmTempStore ? static_cast<int32_t>(bmTempStore->Size() / 1048576) : 0;
}

void TzbBufferManager::SetTempStoreSize(int32_t aValue) {
  TLockGuard lock(*this);
  // Images already stored stay in the old store, so it lives as long as the cache.
  if (bmTempStore) bmRetiredTempStores.push_back(bmTempStore);
  bmTempStore = nullptr;
  if (aValue > 0 && TempStorageClass) {
    try {
      // The size, in MB, is the most the store may grow to.
      bmTempStore = TempStorageClass->Create(bmTempDir, int64_t{aValue} * 1048576).release();
    } catch (...) {
      bmTempStore = zbNew<TzbNullTempStorage>();
      throw;
    }
  }
  if (!bmTempStore) bmTempStore = zbNew<TzbNullTempStorage>();
}

// The counter is an atomic of its own: every transaction takes a number at
// its start, and none of that needs the cache lock.
TzbLSN TzbBufferManager::NextLSN() { return std::atomic_ref(bmCurrentLSN).fetch_add(1) + 1; }

void TzbBufferManager::SetNextLSN(TzbLSN aValue) {
  std::atomic_ref<TzbLSN> current(bmCurrentLSN);
  TzbLSN seen = current.load();
  while (aValue > seen && !current.compare_exchange_weak(seen, aValue)) {
  }
}

TzbLSN TzbBufferManager::CurrentLSN() { return std::atomic_ref(bmCurrentLSN).load(); }

thread_local int32_t TzbBufferManager::bmThreadLocks = 0;

void TzbBufferManager::Lock() noexcept {
  bmPadlock.Lock();
  if (bmLockDepth++ == 0) bmLockOwner.store(zbGetCurrentThreadId(), std::memory_order_relaxed);
  ++bmThreadLocks;
}

void TzbBufferManager::Unlock() noexcept {
  --bmThreadLocks;
  if (--bmLockDepth == 0) bmLockOwner.store(0, std::memory_order_relaxed);
  bmPadlock.Unlock();
}

void TzbBufferManager::CheckCanSync() { ZB_CHECK(bmThreadLocks == 0); }

int32_t TzbBufferManager::LockDepth() const noexcept {
  // Only the holder finds its own id there, and only the holder changes the depth.
  return bmLockOwner.load(std::memory_order_relaxed) == zbGetCurrentThreadId() ? bmLockDepth : 0;
}

void TzbBufferManager::CheckCanWait() const { ZB_CHECK(LockDepth() == 1); }

PzbBlock TzbBufferManager::HoldForWrite(TzbReadOnlyBlock& aBlock, TzbReleaseMethod& aReleaseMethod) {
  TLockGuard lock(*this);
  ZB_CHECK(aBlock.boCacheBlock != nullptr);
  const bool mapped = aBlock.boCacheBlock->State() == cbsMapped;
  aBlock.boCacheBlock->cbGivenOut = true;
  PzbBlock image = aBlock.boCacheBlock->Block();
  aBlock.robRefCount.fetch_add(1);
  aReleaseMethod.Code = &TzbReadOnlyBlock::Release;
  aReleaseMethod.Data = &aBlock;
  if (!mapped) {
    aBlock.UpdateBlockList(false);
    try {
      bmRemoveExcessBlocks(false, false);
    } catch (...) {
      aReleaseMethod(image);
      aReleaseMethod = {};
      throw;
    }
  }
  return image;
}

bool TzbBufferManager::Pressure() const noexcept {
  return zbAddressSpaceShortage() || zbMemoryManagerIsExtended();
}

void TzbBufferManager::Trim() { bmRemoveExcessBlocks(zbAddressSpaceShortage(), zbMemoryManagerIsExtended()); }

void TzbBufferManager::GiveTempStore(TzbBaseFile* aFile) noexcept {
  if (!aFile->fiTempStore) aFile->fiTempStore = bmTempStore;
}

namespace {

// The lowest directory container of a block other than 0, or nil. Also used
// without the lock (TryFastGetBlock), hence the atomic loads.
TzbBlockContainer* LowestContainer(const TzbBaseFile* aFile, TzbBlockNumber aBlockNumber) noexcept {
  TzbBlockContainer* c = LoadEntry(aFile->fiBlocks[aBlockNumber >> 24]);
  if (!c) return nullptr;
  c = static_cast<TzbBlockContainer*>(LoadEntry(c->bcBlocks[(aBlockNumber >> 16) & 0xFF]));
  if (!c) return nullptr;
  return static_cast<TzbBlockContainer*>(LoadEntry(c->bcBlocks[(aBlockNumber >> 8) & 0xFF]));
}

}  // namespace

TzbReadOnlyBlock* TzbBufferManager::FindBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber) const noexcept {
  if (aBlockNumber == 0) return LoadEntry(aFile->fiBlockZero);
  TzbBlockContainer* c = LowestContainer(aFile, aBlockNumber);
  return c ? static_cast<TzbReadOnlyBlock*>(LoadEntry(c->bcBlocks[aBlockNumber & 0xFF])) : nullptr;
}

TzbReadOnlyBlock* TzbBufferManager::FindBlockToFetch(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber) const noexcept {
  if (aBlockNumber == 0) return LoadEntry(aFile->fiBlockZero);
  TzbBlockContainer* c = LowestContainer(aFile, aBlockNumber);
  if (!c) return nullptr;
  // The object, then its image, would otherwise come from memory one after
  // the other: the image's header and end (where the owner is) are asked
  // for now. A prefetch of a stale address does no harm.
  if (const PzbBlock hint = LoadEntry(c->bcImageHints[aBlockNumber & 0xFF])) {
    __builtin_prefetch(hint);
    __builtin_prefetch(hint + aFile->fiBlockSizeBytes - 64);
    // A sorted node keeps its entries about the middle: a search's first
    // probes land there.
    __builtin_prefetch(hint + aFile->fiBlockSizeBytes / 2);
  }
  return static_cast<TzbReadOnlyBlock*>(LoadEntry(c->bcBlocks[aBlockNumber & 0xFF]));
}

void TzbReadOnlyBlock::SetImageHint(PzbBlock aImage) noexcept {
  // Written only when it changes: readers of a hot block share its line.
  if (robImageHint && LoadEntry(*robImageHint) != aImage) StoreEntry(*robImageHint, aImage);
}

PzbBlock TzbBufferManager::TryFastGetBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans,
                                           TzbBlockNumber aBlockNumber, bool aOwn, bool aCommitted,
                                           TzbReleaseMethod& aReleaseMethod, bool& aWasOwn) noexcept {
  aWasOwn = false;
  // A snapshot reader may need a kept image and changes nothing; the rest
  // read the committed image unless they write the block, which keeps it
  // closed, or their own version.
  if (aTrans && (aTrans->btState & tsSnapshot)) return nullptr;
  TLocklessRead reading;
  if (!reading) return nullptr;
  TzbReadOnlyBlock* block = FindBlockToFetch(aFile, aBlockNumber);
  if (!block) return nullptr;
  if (aOwn)
    if (PzbBlock own = block->TryOwnHit(aTrans, aReleaseMethod)) {
      aWasOwn = true;
      return own;
    }
  return aCommitted ? block->TryFastHit(aReleaseMethod) : nullptr;
}

void TzbBufferManager::CountFastHit(int aPool) noexcept {
  // Only a slot's thread reads without the lock, and only it writes the
  // slot's stripe: a plain add, read by others with atomic loads.
  static_assert(kReaderSlots == kFastHitStripes);
  const int slot = ThreadReaderSlot();
  if (slot < 0) return;
  std::atomic<int64_t>& hits = bmFastHits[slot].Hits[aPool];
  hits.store(hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int64_t TzbBufferManager::BlockCacheHits(int aTier, int aPool, int aBulk) const noexcept {
  int64_t hits = bmBlockCacheHit[aTier][aPool][aBulk];
  if (aTier == cbsMapped && aBulk == 0)
    for (int i = 0; i < kFastHitStripes; ++i) hits += bmFastHits[i].Hits[aPool].load(std::memory_order_relaxed);
  return hits;
}

void TzbBufferManager::Retire(TzbReadOnlyBlock* aBlock) noexcept {
  aBlock->robRetiredEpoch = gEpoch.load();
  aBlock->robRetiredNext = bmRetiredBlocks;
  bmRetiredBlocks = aBlock;
  if (++bmRetiredCount >= bmReclaimAt) Reclaim(false);
}

void TzbBufferManager::RetireContainer(TzbBlockContainer* aContainer) noexcept {
  // A retired container is out of its file's list: its links carry the
  // retired list and the epoch. Readers only look at bcBlocks.
  aContainer->bcPrev = reinterpret_cast<TzbBlockContainer*>(static_cast<uintptr_t>(gEpoch.load()));
  aContainer->bcNext = bmRetiredContainers;
  bmRetiredContainers = aContainer;
  if (++bmRetiredCount >= bmReclaimAt) Reclaim(false);
}

void TzbBufferManager::Reclaim(bool aAll) noexcept {
  const uint64_t oldest = aAll ? UINT64_MAX : OldestReader();
  int32_t kept = 0;
  TzbReadOnlyBlock** link = &bmRetiredBlocks;
  while (TzbReadOnlyBlock* b = *link) {
    if (b->robRetiredEpoch < oldest) {
      *link = b->robRetiredNext;
      delete b;
    } else {
      link = &b->robRetiredNext;
      ++kept;
    }
  }
  TzbBlockContainer** clink = &bmRetiredContainers;
  while (TzbBlockContainer* c = *clink) {
    if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c->bcPrev)) < oldest) {
      *clink = c->bcNext;
      ContainerPool().DisposeDirect(c);
    } else {
      clink = &c->bcNext;
      ++kept;
    }
  }
  bmRetiredCount = kept;
  // While readers without the lock run all the time, much of what was
  // retired is kept: the next walk waits until as much again has come, so
  // that a walk under the lock costs each retired object a bounded share.
  bmReclaimAt = std::max(kReclaimBatch, 2 * kept);
}

void TzbBufferManager::DirectoryAdd(TzbReadOnlyBlock* aBlock) {
  TzbBaseFile* file = aBlock->robFile;
  const TzbBlockNumber n = aBlock->robBlockNum;
  if (n == 0) {
    ZB_CHECK(file->fiBlockZero == nullptr);
    StoreEntry(file->fiBlockZero, aBlock);
    return;
  }
  // Every missing container is made before any is linked in, so that a
  // failed allocation leaves nothing behind; the path is then published
  // from the leaf up, so that a reader without the lock finds a whole path
  // or none.
  TzbBlockContainer*& top = file->fiBlocks[n >> 24];
  TzbBlockContainer* path[3] = {top, nullptr, nullptr};
  const uint8_t idx[3] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  if (path[0]) path[1] = static_cast<TzbBlockContainer*>(path[0]->bcBlocks[idx[0]]);
  if (path[1]) path[2] = static_cast<TzbBlockContainer*>(path[1]->bcBlocks[idx[1]]);
  if (path[2]) ZB_CHECK(path[2]->bcBlocks[idx[2]] == nullptr);
  TzbBlockContainer* made[3] = {};
  try {
    for (int level = 0; level < 3; ++level) {
      if (path[level]) continue;
      made[level] = static_cast<TzbBlockContainer*>(ContainerPool().Alloc());
      std::memset(made[level], 0, sizeof(TzbBlockContainer));
      path[level] = made[level];
    }
  } catch (...) {
    for (TzbBlockContainer* c : made)
      if (c) ContainerPool().DisposeDirect(c);
    throw;
  }
  for (TzbBlockContainer* c : made) {
    if (!c) continue;
    c->bcNext = file->fiBlockContainerList;
    if (c->bcNext) c->bcNext->bcPrev = c;
    file->fiBlockContainerList = c;
  }
  StoreEntry(path[2]->bcImageHints[idx[2]], static_cast<PzbBlock>(nullptr));
  aBlock->robImageHint = &path[2]->bcImageHints[idx[2]];
  StoreEntry(path[2]->bcBlocks[idx[2]], static_cast<void*>(aBlock));
  ++path[2]->bcCount;
  if (made[2]) {
    StoreEntry(path[1]->bcBlocks[idx[1]], static_cast<void*>(path[2]));
    ++path[1]->bcCount;
  }
  if (made[1]) {
    StoreEntry(path[0]->bcBlocks[idx[0]], static_cast<void*>(path[1]));
    ++path[0]->bcCount;
  }
  if (made[0]) StoreEntry(top, path[0]);
}

void TzbBufferManager::DirectoryRemove(TzbReadOnlyBlock* aBlock) noexcept {
  TzbBaseFile* file = aBlock->robFile;
  const TzbBlockNumber n = aBlock->robBlockNum;
  if (n == 0) {
    if (file->fiBlockZero == aBlock) StoreEntry(file->fiBlockZero, static_cast<TzbReadOnlyBlock*>(nullptr));
    return;
  }
  TzbBlockContainer*& top = file->fiBlocks[n >> 24];
  TzbBlockContainer* path[3] = {top, nullptr, nullptr};
  const uint8_t idx[3] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  if (!path[0]) return;
  path[1] = static_cast<TzbBlockContainer*>(path[0]->bcBlocks[idx[0]]);
  if (!path[1]) return;
  path[2] = static_cast<TzbBlockContainer*>(path[1]->bcBlocks[idx[1]]);
  if (!path[2] || path[2]->bcBlocks[idx[2]] != aBlock) return;
  auto freeContainer = [this, file](TzbBlockContainer* c) {
    if (c->bcPrev)
      c->bcPrev->bcNext = c->bcNext;
    else
      file->fiBlockContainerList = c->bcNext;
    if (c->bcNext) c->bcNext->bcPrev = c->bcPrev;
    RetireContainer(c);
  };
  aBlock->robImageHint = nullptr;
  StoreEntry(path[2]->bcBlocks[idx[2]], static_cast<void*>(nullptr));
  StoreEntry(path[2]->bcImageHints[idx[2]], static_cast<PzbBlock>(nullptr));
  if (--path[2]->bcCount > 0) return;
  StoreEntry(path[1]->bcBlocks[idx[1]], static_cast<void*>(nullptr));
  freeContainer(path[2]);
  if (--path[1]->bcCount > 0) return;
  StoreEntry(path[0]->bcBlocks[idx[0]], static_cast<void*>(nullptr));
  freeContainer(path[1]);
  if (--path[0]->bcCount > 0) return;
  StoreEntry(top, static_cast<TzbBlockContainer*>(nullptr));
  freeContainer(path[0]);
}

TzbReadOnlyBlock* TzbBufferManager::CreateReadOnlyBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, bool aNew) {
  Trim();
  std::unique_ptr<TzbReadOnlyBlock> block(zbNew<TzbReadOnlyBlock>(this, aFile, aBlockNumber, aNew));
  DirectoryAdd(block.get());
  TzbReadOnlyBlock* b = block.release();
  b->robInUsePrev = bmInUseListTail;
  if (bmInUseListTail)
    bmInUseListTail->robInUseNext = b;
  else
    bmInUseListHead = b;
  bmInUseListTail = b;
  b->robFilePrev = aFile->fiBlockListTail;
  if (aFile->fiBlockListTail)
    aFile->fiBlockListTail->robFileNext = b;
  else
    aFile->fiBlockListHead = b;
  aFile->fiBlockListTail = b;
  return b;
}

TzbReadOnlyBlock* TzbBufferManager::FindOrCreate(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, bool aNew) {
  if (TzbReadOnlyBlock* b = FindBlock(aFile, aBlockNumber)) return b;
  return CreateReadOnlyBlock(aFile, aBlockNumber, aNew);
}

void TzbBufferManager::UnlinkAndFree(TzbReadOnlyBlock* aBlock) noexcept {
  aBlock->CloseFastHits();
  DirectoryRemove(aBlock);
  if (aBlock->robInUsePrev)
    aBlock->robInUsePrev->robInUseNext = aBlock->robInUseNext;
  else if (bmInUseListHead == aBlock)
    bmInUseListHead = aBlock->robInUseNext;
  if (aBlock->robInUseNext)
    aBlock->robInUseNext->robInUsePrev = aBlock->robInUsePrev;
  else if (bmInUseListTail == aBlock)
    bmInUseListTail = aBlock->robInUsePrev;
  TzbBaseFile* file = aBlock->robFile;
  if (aBlock->robFilePrev)
    aBlock->robFilePrev->robFileNext = aBlock->robFileNext;
  else if (file->fiBlockListHead == aBlock)
    file->fiBlockListHead = aBlock->robFileNext;
  if (aBlock->robFileNext)
    aBlock->robFileNext->robFilePrev = aBlock->robFilePrev;
  else if (file->fiBlockListTail == aBlock)
    file->fiBlockListTail = aBlock->robFilePrev;
  // A reader without the lock may still look at the object (not at its
  // image): only its memory waits.
  aBlock->LeaveCache();
  Retire(aBlock);
}

void TzbBufferManager::WaitForLoad(TzbReadOnlyBlock& aBlock, bool aRaiseLoadError) {
  CheckCanWait();
  TzbIntf<IzbManualEvent> loading = aBlock.robLoading;
  const uint32_t load = aBlock.robLoadCount;
  ++aBlock.robWaiting;
  {
    TUnlockGuard unlocked(*this);
    loading->WaitFor();
  }
  --aBlock.robWaiting;
  if (aRaiseLoadError && aBlock.robLoadCount == load && aBlock.robLoadError)
    std::rethrow_exception(aBlock.robLoadError);
}

void TzbBufferManager::MakeDirtyInPlace(TzbReadOnlyBlock& aBlock) {
  if (!aBlock.robFile->IsTemporary()) throw EAssertionFailed("Must have a transaction in order to modify a Block.");
  for (;;) {
    if (aBlock.robLoading) {
      WaitForLoad(aBlock);
      continue;
    }
    if (aBlock.CacheBlock()) break;
    if (aBlock.robNew) {
      TzbBaseFile* file = aBlock.robFile;
      GiveTempStore(file);
      auto* cb = zbNew<TzbCacheBlock>(file->fiTempStore, file->fiBlockSize);
      std::memset(cb->cbBlock, 0, file->fiBlockSizeBytes);
      aBlock.SetCacheBlock(cb);
      aBlock.robNew = false;
      break;
    }
    aBlock.CacheBlockNeeded();
  }
  aBlock.CacheBlock()->Block();
  aBlock.CacheBlock()->SetWriteProtected(false);
}

void TzbBufferManager::ReadTrimState(TTrimState& aState) const noexcept {
  std::memcpy(aState.Count, bmBlockListCount, sizeof aState.Count);
  std::memcpy(aState.Max, bmMaxPages, sizeof aState.Max);
}

namespace {

// A writer's fetches of the file it writes mostly land on blocks it changed,
// whose committed images' hits are closed: after this many misses in a row
// it looks only for its own versions without the lock, trying the committed
// images again every kRetryFastAfter fetches in case it has moved on to
// blocks it only reads.
constexpr uint8_t kSkipFastAfter = 4;
constexpr uint8_t kRetryFastAfter = 32;

}  // namespace

PzbBlock TzbBufferManager::GetBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                                    bool aMarkDirty, TzbReleaseMethod& aReleaseMethod, bool* aWritable) {
  if (aWritable) *aWritable = false;
  // A hit adds no memory: only under pressure does it go through the trim.
  if (!aMarkDirty && !Pressure()) {
    const bool writer = aTrans && aTrans == std::atomic_ref(aFile->fiTrans).load(std::memory_order_relaxed);
    const uint8_t misses = writer ? aTrans->btFastMisses.load(std::memory_order_relaxed) : 0;
    const bool committed = misses < kSkipFastAfter || misses == kSkipFastAfter + kRetryFastAfter;
    bool own = false;
    if (writer || committed)
      if (PzbBlock hit = TryFastGetBlock(aFile, aTrans, aBlockNumber, writer, committed, aReleaseMethod, own)) {
        if (own) {
          if (aWritable) *aWritable = true;
        } else if (misses != 0) {
          aTrans->btFastMisses.store(0, std::memory_order_relaxed);
        }
        return hit;
      }
    if (!committed)
      aTrans->btFastMisses.store(misses + 1, std::memory_order_relaxed);
    else if (writer)
      aTrans->btFastMisses.store(misses == kSkipFastAfter + kRetryFastAfter ? kSkipFastAfter : misses + 1,
                                 std::memory_order_relaxed);
  }
  TLockGuard lock(*this);
  if (aMarkDirty && Pressure()) Trim();
  // A fetch that changed no tier's pages or budget leaves the trim nothing
  // it did not already decide at the last fetch.
  TTrimState before;
  ReadTrimState(before);
  PzbBlock result = BlockOf(aFile, aTrans, aBlockNumber, aFile->IsTemporary(), aMarkDirty, aReleaseMethod);
  try {
    TTrimState after;
    ReadTrimState(after);
    if (Pressure() || std::memcmp(&before, &after, sizeof before) != 0) Trim();
  } catch (...) {
    aReleaseMethod(result);
    aReleaseMethod = {};
    throw;
  }
  // Asked after the trim, which may have committed the transaction early.
  // The block is held, so it is still in the directory.
  if (aWritable && !aMarkDirty && aTrans) {
    const TzbReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
    *aWritable = block && block->DirtiedForTrans(aTrans) && !block->robBlockListTail->mbDiscarded &&
                 block->robBlockListTail->CacheBlock() && block->robBlockListTail->CacheBlock()->cbBlock == result;
  }
  return result;
}

bool TzbBufferManager::InTransaction(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber,
                                     TzbBaseTransaction* aTrans) noexcept {
  if (!aTrans) return false;
  TLockGuard lock(*this);
  const TzbReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
  return block && block->robTrans == aTrans && block->robBlockListTail && !block->robBlockListTail->mbDiscarded;
}

PzbBlock TzbBufferManager::AddBlock(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                                    TzbReleaseMethod& aReleaseMethod) {
  TLockGuard lock(*this);
  if (Pressure()) Trim();
  GiveTempStore(aFile);
  return BlockOf(aFile, aTrans, aBlockNumber, true, true, aReleaseMethod);
}

PzbBlock TzbBufferManager::BlockOf(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlockNumber,
                                   bool aNew, bool aMarkDirty, TzbReleaseMethod& aReleaseMethod) {
  TzbReadOnlyBlock* block = FindBlockToFetch(aFile, aBlockNumber);
  if (aFile->fiMemoryCharge) ReserveCharge(*aFile, block, aTrans, aNew, aMarkDirty);
  PzbBlock result;
  if (block) {
    result = block->Block(aTrans, aMarkDirty, aReleaseMethod);
  } else {
    block = CreateReadOnlyBlock(aFile, aBlockNumber, aNew);
    try {
      result = block->Block(aTrans, aMarkDirty, aReleaseMethod);
    } catch (...) {
      // A new block whose change was refused (another transaction writes the
      // file) is not left behind empty.
      if (block->robNew && !block->InUse() && !block->Dirty() && !block->HasSnapShots()) UnlinkAndFree(block);
      throw;
    }
  }
  // May let the lock go for the header's read; the block stays held.
  if (aMarkDirty && aTrans) HeaderForEarlyCommit(aFile, aTrans);
  if (aFile->fiMemoryCharge) SpillCharge(*aFile->fiMemoryCharge);
  return result;
}

void TzbBufferManager::SetMemoryCharge(TzbBaseFile* aFile, TzbMemoryCharge* aCharge) {
  TLockGuard lock(*this);
  // Only memory-only files: their blocks never need to be read from a file.
  aFile->fiMemoryCharge = aFile->IsTemporary() && aCharge && aCharge->mcBudget > 0 ? aCharge : nullptr;
}

void TzbBufferManager::ReserveCharge(TzbBaseFile& aFile, const TzbReadOnlyBlock* aBlock, TzbBaseTransaction* aTrans,
                                     bool aNew, bool aMarkDirty) {
  TzbMemoryCharge& charge = *aFile.fiMemoryCharge;
  if (charge.mcBudget <= 0) return;
  // Only a fetch that makes an image counts: a block new to the cache that
  // is written (or read from the file), a first version in the innermost
  // level, or a new block changed in place.
  bool adds;
  if (!aBlock)
    adds = aMarkDirty || !aNew;
  else if (!aMarkDirty)
    adds = false;
  else if (aTrans)
    adds = !aBlock->robBlockListTail || !aTrans->btTransLevelsTail ||
           aBlock->robBlockListTail->mbTransLevel->tlLevel < aTrans->btTransLevelsTail->tlLevel;
  else
    adds = aBlock->robNew && !aBlock->CacheBlock();
  if (!adds) return;
  const int64_t bytes = int64_t{zbBlockSizePages[aFile.fiBlockSize]} << 12;
  if (charge.Held() + bytes <= charge.mcBudget) return;
  SpillCharge(charge);
  if (charge.Held() + bytes <= charge.mcBudget) return;
  // Images still held stay past the budget only while a store can take
  // them once they are let go.
  TzbBaseTempStorage* store = aFile.fiTempStore ? aFile.fiTempStore : bmTempStore;
  if (store && store->HasSpaceFor(aFile.fiBlockSize)) return;
  throw EzbServerException(zbErr::StatementMemoryExceeded,
                           zbErrorCodeToText(zbErr::StatementMemoryExceeded) +
                               " (a result of more than %d KB and no room in the temporary store [%s])",
                           {static_cast<int32_t>(charge.mcBudget / 1024), aFile.fiName});
}

void TzbBufferManager::SpillCharge(TzbMemoryCharge& aCharge) noexcept {
  if (aCharge.mcBudget <= 0 || aCharge.Held() <= aCharge.mcBudget) return;
  // A quarter below, so that a growing table spills once per quarter of its
  // budget rather than at every block.
  const int64_t target = aCharge.mcBudget - aCharge.mcBudget / 4;
  TzbBlockObject* object = aCharge.mcHead;
  try {
    while (object && aCharge.Held() > target) {
      // A spilled object leaves the list; its neighbours stay where they are.
      TzbBlockObject* next = object->boChargeNext;
      object->boSpill();
      object = next;
    }
  } catch (...) {
    // A store that fails to take an image leaves it in memory, whole: the
    // cache's own trim decides about it then.
  }
}

void TzbBufferManager::DirtyBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans,
                                  PzbBlock& aModifiableBlock) {
  TLockGuard lock(*this);
  if (Pressure()) Trim();
  TzbReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
  if (!block) return;
  TzbReleaseMethod release;
  PzbBlock p = block->Block(aTrans, true, release);
  aModifiableBlock = p;
  release(p);
}

uint32_t TzbBufferManager::AddFile(TzbBaseFile* aFile, TzbBaseTransaction* aTrans,
                                   const TzbUnicodeStrings& aPasswords, bool aMarkHeaderDirty,
                                   TzbReleaseMethod& aReleaseMethod, PzbBlock& aBlock, bool& aIsReadOnly) {
  TLockGuard lock(*this);
  aReleaseMethod = {};
  aBlock = nullptr;
  aIsReadOnly = false;
  aFile->fiBufMgr = this;
  GiveTempStore(aFile);
  uint32_t result = 0;
  if (aFile->fiBlockZero) {
    // Open elsewhere: only the password is checked again.
    if (aFile->fiEncryptionEngine) {
      result = aFile->fiEncryptionEngine->AuthenticatePassword(aPasswords);
      if (result == zbErr::TableReadOnly) {
        aIsReadOnly = true;
        result = 0;
      }
    }
  } else if (aFile->IsTemporary()) {
    CreateReadOnlyBlock(aFile, 0, true);
  } else {
    result = aFile->ReadHeader(aPasswords, aIsReadOnly);
    if (result == 0) {
      TzbReadOnlyBlock* zero = CreateReadOnlyBlock(aFile, 0, false);
      try {
        zero->CacheBlockNeeded();
      } catch (...) {
        if (!zero->InUse()) UnlinkAndFree(zero);
        throw;
      }
    }
  }
  if (result != 0) return result;
  TzbReadOnlyBlock* zero = aFile->fiBlockZero;
  aBlock = zero->Block(aTrans, aMarkHeaderDirty, aReleaseMethod);
  const TzbLSN lsn = reinterpret_cast<const TzbBlockCommonHeader*>(aBlock)->bchLSN;
  SetNextLSN(lsn);
  return 0;
}

void TzbBufferManager::RemoveFile(TzbBaseFile* aFile) {
  TLockGuard lock(*this);
  // A block still held or being read would be freed under its user.
  for (TzbReadOnlyBlock* b = aFile->fiBlockListHead; b; b = b->robFileNext)
    ZB_CHECK(!b->InUse() && !b->HasSnapShots());
  while (TzbReadOnlyBlock* b = aFile->fiBlockListHead) {
    if (b->Dirty() && !b->DropVersions()) continue;  // a new block is gone already
    UnlinkAndFree(b);
  }
  ZB_CHECK(aFile->fiBlockContainerList == nullptr);
  StoreEntry(aFile->fiBlockZero, static_cast<TzbReadOnlyBlock*>(nullptr));
  for (TzbBlockContainer*& top : aFile->fiBlocks) StoreEntry(top, static_cast<TzbBlockContainer*>(nullptr));
  aFile->fiReleaseTrans();
}

void TzbBufferManager::DiscardBlock(TzbBaseFile* aFile, TzbBlockNumber aBlockNumber, TzbBaseTransaction* aTrans) {
  TLockGuard lock(*this);
  TzbReadOnlyBlock* block = FindBlock(aFile, aBlockNumber);
  if (!block) return;
  block->MakeDirty(aTrans);
  block->robBlockListTail->Discard();
}

TzbScratchBlock* TzbBufferManager::LookupScratch(const TzbScratchBlockHandle& aHandle) const {
  ZB_CHECK(bmScratchBlocks.count(aHandle.sbhScratchBlock) != 0 && aHandle.sbhScratchBlock->sbID == aHandle.sbhID);
  return aHandle.sbhScratchBlock;
}

TzbScratchBlockHandle TzbBufferManager::CreateScratchBlock(TzbBlockSizeAll aSize) {
  TLockGuard lock(*this);
  Trim();
  std::unique_ptr<TzbScratchBlock> sb(zbNew<TzbScratchBlock>(this, zbTickCount()));
  sb->SetCacheBlock(zbNew<TzbCacheBlock>(bmTempStore, aSize));
  bmScratchBlocks.insert(sb.get());
  TzbScratchBlockHandle handle{sb.get(), sb->sbID};
  sb.release();
  return handle;
}

void* TzbBufferManager::LockScratchBlock(const TzbScratchBlockHandle& aHandle) {
  TLockGuard lock(*this);
  if (Pressure()) Trim();
  TzbScratchBlock* sb = LookupScratch(aHandle);
  void* p = sb->CacheBlock()->Block();
  sb->UpdateBlockList(true);
  ++sb->sbRefCount;
  return p;
}

void TzbBufferManager::UnlockScratchBlock(const TzbScratchBlockHandle& aHandle, void* aPointer) {
  TLockGuard lock(*this);
  TzbScratchBlock* sb = LookupScratch(aHandle);
  ZB_CHECK(sb->sbRefCount > 0 && sb->CacheBlock()->State() == cbsMapped && sb->CacheBlock()->cbBlock == aPointer);
  --sb->sbRefCount;
  if (Pressure()) Trim();
}

void TzbBufferManager::FreeScratchBlock(const TzbScratchBlockHandle& aHandle) {
  TLockGuard lock(*this);
  TzbScratchBlock* sb = LookupScratch(aHandle);
  ZB_CHECK(sb->sbRefCount == 0);
  bmScratchBlocks.erase(sb);
  delete sb;
  if (Pressure()) Trim();
}

// --- Trimming ---------------------------------------------------------------

void TzbBufferManager::bmRemoveExcessBlocks(bool aForceMapped, bool aForceAllocated) {
  TLockGuard lock(*this);
  // Every fetch under the lock comes here: the clock is read only for an emergency.
  if (aForceMapped && zbAddressSpaceShortage()) bmChunkEmergency = zbTickCount();
  if (aForceAllocated && zbMemoryManagerIsExtended()) bmPhysicalEmergency = zbTickCount();
  RemoveExcessUsedBlocks(aForceMapped, aForceAllocated);
  RemoveExcessTrackedBlocks();
}

void TzbBufferManager::RemoveExcessUsedBlocks(bool aForceMapped, bool aForce) {
  if (aForce && zbMemoryManagerIsExtended()) {
    TrimTier(cbsAllocated, true);
    if (zbMemoryManagerIsExtended())
      aForceMapped = true;
    else
      aForce = false;
  }
  TrimTier(cbsMapped, aForceMapped);
  TrimTier(cbsAllocated, aForce);
}

void TzbBufferManager::RemoveExcessTrackedBlocks() noexcept {
  for (int t : {int{cbsMapped}, int{cbsAllocated}}) {
    for (int pool = 0; pool < 2; ++pool) {
      while (bmBlockListHead[t][pool][0] && bmBlockListCount[t][pool][0] > bmMaxPages[t][1 - pool]) {
        TzbBlockObject* obj = bmBlockListHead[t][pool][0];
        try {
          obj->StopTracking(static_cast<TzbCacheBlockState>(t));
        } catch (...) {
          return;
        }
        obj->boBlockCacheHit[t] = 0;
      }
    }
  }
}

void TzbBufferManager::TrimTier(TzbCacheBlockState aTier, bool aForce) {
  const int t = aTier;
  int pressureCountdown = 64;
  auto pressure = [&]() {
    const bool p = (t == cbsMapped && zbAddressSpaceShortage()) || zbMemoryManagerIsExtended();
    if (p && --pressureCountdown < 1) {
      zbMemoryManagerFlush();
      pressureCountdown = 64;
    }
    return p;
  };
  auto overBudget = [&]() {
    return bmMaxPages[t][0] + bmMaxPages[t][1] < bmBlockListCount[t][0][1] + bmBlockListCount[t][1][1];
  };
  auto poolOver = [&](int aPool) { return bmMaxPages[t][aPool] < bmBlockListCount[t][aPool][1] || pressure(); };

  if (!aForce && bmLastCheckFailed[t] != 0 && zbTicksSince(bmLastCheckFailed[t]) <= 1000) return;
  if (!(overBudget() || pressure())) {
    if (zbMemoryManagerUsesAWE() && aTier == bmCacheIsColdCheckState && !bmCacheIsCold &&
        !zbAddressSpaceShortage() && !zbMemoryManagerIsExtended() && zbTicksSince(bmChunkEmergency) > 5000 &&
        zbTicksSince(bmPhysicalEmergency) > 5000 &&
        bmBlockListCount[t][0][1] + bmBlockListCount[t][1][1] < bmMaxPages[t][0] + bmMaxPages[t][1])
      bmCacheIsCold = true;
    return;
  }
  if (zbMemoryManagerUsesAWE() && aTier == bmCacheIsColdCheckState) bmCacheIsCold = false;
  for (;;) {
    const uint32_t start = zbTickCount();
    // A tick of 0 would read as "freed something"; 1 ms later means the same.
    bmLastCheckFailed[t] = start != 0 ? start : 1;
    for (int pool = 0; pool < 2; ++pool) {
      TzbBlockObject* obj = bmBlockListHead[t][pool][1];
      // Objects hit without the lock since they were placed get a second
      // chance at the tail, each once per pass: the pass ends.
      TzbBlockObject* const last = bmBlockListTail[t][pool][1];
      bool secondChances = true;
      while (obj && poolOver(pool)) {
        TzbBlockObject* next = obj->boBlockNext[t];
        if (obj == last) secondChances = false;
        if (secondChances && (obj->boFastHits.load(std::memory_order_relaxed) != 0 ||
                              (obj->boOwnHits && obj->boOwnHits->load(std::memory_order_relaxed) != 0))) {
          obj->UpdateBlockList(false);
          obj = next;
          continue;
        }
        const TzbEvictResult r = obj->CheckedEvict(aForce);
        if (r == erThis) {
          bmLastCheckFailed[t] = 0;
          if (!aForce && zbTicksSince(start) > 150) return;
          if (!overBudget()) return;
        } else if (r == erMany) {
          bmLastCheckFailed[t] = 0;
          if (!aForce) return;
          break;
        }
        obj = next;
      }
    }
    if (!overBudget()) return;
    if (bmLastCheckFailed[t] != 0) return;
  }
}

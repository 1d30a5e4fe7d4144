// Snapshot reading: a snapshot reader freezes each file at its first read of
// it, or, once it froze any file, when a commit changes that file, so that
// all it reads is as at its first read; every later commit of a block of a
// frozen file keeps the replaced image for the readers that froze the file
// before. A file with no older state to keep is never frozen. All of it runs
// under the cache lock.

#include <algorithm>
#include <atomic>
#include <bit>

#include "foundation/zbllUtils.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrBufferManagerInternal.h"


namespace {

using zbBufferManagerDetail::TLockGuard;

bool TestBit(const std::vector<uint8_t>& aBits, uint32_t aIndex) noexcept {
  return aIndex / 8 < aBits.size() && zbTestBit(aBits.data(), aIndex);
}

void AddToCount(int32_t* aCounter, int32_t aDelta) noexcept {
  if (aCounter) std::atomic_ref<int32_t>(*aCounter).fetch_add(aDelta);
}

// Memory is the only copy of a temporary file: no reader can be given an
// older image of it, and a freeze would only cut it to a size its blocks have
// outgrown. A reader reads it as it is now.
bool KeepsImages(const TzbBaseFile& aFile) noexcept {
  if ((aFile.fiAttributes & zbfaPrivate) != 0) return false;
  return !aFile.IsTemporary() || (aFile.fiAttributes & zbfaMemTable) != 0;
}

// aTrans writes the first header of aFile: the file has no older state, and
// a reader (only the session that made it knows of it) reads it as it is now.
bool MadeBy(TzbBufferManager& aBufferManager, TzbBaseFile* aFile, const TzbBaseTransaction* aTrans) noexcept {
  const TzbReadOnlyBlock* zero = aBufferManager.FindBlock(aFile, 0);
  return zero && zero->robNew && zero->robTrans == aTrans;
}

// A commit over aBlock keeps the image it replaces for readers that froze the
// file since the block's last commit.
bool NeedsKeptImage(const TzbReadOnlyBlock& aBlock) noexcept {
  const TzbBaseFile* file = aBlock.robFile;
  if (aBlock.robSnapShotCounter >= file->fiSnapShotCounter) return false;
  return KeepsImages(*file) && file->fiSnapShotLinkTail &&
         file->fiSnapShotLinkTail->fsslFileCounter > aBlock.robSnapShotCounter;
}

uint32_t SlotOf(const TzbBaseTransaction* aTrans) {
  ZB_CHECK(aTrans->btSnapshotID >= 0);
  return static_cast<uint32_t>(aTrans->btSnapshotID);
}

}  // namespace

// --- Slot registry -------------------------------------------------------------

int32_t TzbBufferManager::bmAddSnapShot(TzbBaseTransaction* aTrans) {
  TzbPadlockHold lock(bmSnapShotPadlock);
  const uint32_t m = static_cast<uint32_t>(bmSnapShotFlags.size()) * 8;
  const int32_t count = bmActiveSnapShotCount + 1;
  int32_t slot = -1;
  if (static_cast<int64_t>(m) < count) {
    slot = static_cast<int32_t>(m);
  } else {
    for (size_t i = 0; i < bmSnapShotFlags.size() && slot < 0; ++i)
      if (bmSnapShotFlags[i] != 0xFF) slot = static_cast<int32_t>(i * 8 + std::countr_one(bmSnapShotFlags[i]));
    ZB_CHECK(slot >= 0);
  }
  // Room first, so that a failed allocation leaves the registry as it was.
  if (static_cast<uint32_t>(slot) / 8 >= bmSnapShotFlags.size()) bmSnapShotFlags.push_back(0);
  if (bmSnapShotTrans.size() < static_cast<size_t>(slot) + 1) bmSnapShotTrans.resize(static_cast<size_t>(slot) + 1);
  ZB_CHECK(bmSnapShotTrans[slot] == nullptr);
  zbSetBit(bmSnapShotFlags.data(), static_cast<uint32_t>(slot));
  bmSnapShotTrans[slot] = aTrans;
  std::atomic_ref(bmActiveSnapShotCount).store(count, std::memory_order_relaxed);
  return slot;
}

void TzbBufferManager::bmRemoveSnapShot(TzbBaseTransaction* aTrans) {
  // The reader's freezes are gone by now (its end disposes of them under the
  // cache lock first): a new reader in the slot finds none of them.
  TzbPadlockHold lock(bmSnapShotPadlock);
  const uint32_t slot = SlotOf(aTrans);
  ZB_CHECK(TestBit(bmSnapShotFlags, slot) && slot < bmSnapShotTrans.size() && bmSnapShotTrans[slot] == aTrans);
  bmSnapShotTrans[slot] = nullptr;
  std::atomic_ref(bmActiveSnapShotCount).store(bmActiveSnapShotCount - 1, std::memory_order_relaxed);
  zbClearBit(bmSnapShotFlags.data(), slot);
  while (!bmSnapShotFlags.empty() && bmSnapShotFlags.back() == 0) bmSnapShotFlags.pop_back();
}

void TzbBufferManager::bmFreezeCommitFiles(TzbBaseTransaction* aTrans) {
  // A reader that froze nothing yet sees the commit whole at its first read.
  // Its first freeze is its own, under the cache lock held here: only the
  // slots need their lock.
  TzbPadlockHold slots(bmSnapShotPadlock);
  for (uint32_t i = 0; i < bmSnapShotTrans.size(); ++i) {
    TzbBaseTransaction* reader = bmSnapShotTrans[i];
    if (!reader || reader == aTrans || !reader->btFileSnapShotLinksHead) continue;
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) {
      if (!KeepsImages(*f) || MadeBy(*this, f, aTrans)) continue;
      if (f->fiSnapShotFlags.size() < i / 8 + 1) f->fiSnapShotFlags.resize(i / 8 + 1, 0);
      if (!zbTestBit(f->fiSnapShotFlags.data(), i)) zbNew<TzbFileSnapShotLink>(f, reader);
    }
  }
}

// --- Freezes -------------------------------------------------------------------

TzbFileSnapShotLink::TzbFileSnapShotLink(TzbBaseFile* aFile, TzbBaseTransaction* aTrans)
    : fsslFile(aFile), fsslTrans(aTrans) {
  const uint32_t slot = SlotOf(aTrans);
  ZB_CHECK(slot / 8 < aFile->fiSnapShotFlags.size() && !zbTestBit(aFile->fiSnapShotFlags.data(), slot));
  if (aFile->fiSnapShotLinks.size() < size_t{slot} + 1) aFile->fiSnapShotLinks.resize(size_t{slot} + 1);
  ZB_CHECK(aFile->fiSnapShotLinks[slot] == nullptr);
  fsslFileCounter = ++aFile->fiSnapShotCounter;
  fsslFilePrev = aFile->fiSnapShotLinkTail;
  if (fsslFilePrev)
    fsslFilePrev->fsslFileNext = this;
  else
    aFile->fiSnapShotLinkHead = this;
  aFile->fiSnapShotLinkTail = this;
  zbSetBit(aFile->fiSnapShotFlags.data(), slot);
  aFile->fiSnapShotLinks[slot] = this;
  fsslUsedBlocks = aFile->fiUsedBlocks;
  fsslTransPrev = aTrans->btFileSnapShotLinksTail;
  if (fsslTransPrev)
    fsslTransPrev->fsslTransNext = this;
  else
    std::atomic_ref(aTrans->btFileSnapShotLinksHead).store(this, std::memory_order_relaxed);
  aTrans->btFileSnapShotLinksTail = this;
}

TzbFileSnapShotLink::~TzbFileSnapShotLink() = default;

void TzbFileSnapShotLink::Dispose() {
  TzbBaseFile* file = fsslFile;
  const uint32_t slot = SlotOf(fsslTrans);
  ZB_CHECK(TestBit(file->fiSnapShotFlags, slot) && slot < file->fiSnapShotLinks.size() &&
           file->fiSnapShotLinks[slot] == this);
  if (fsslTransPrev)
    fsslTransPrev->fsslTransNext = fsslTransNext;
  else
    std::atomic_ref(fsslTrans->btFileSnapShotLinksHead).store(fsslTransNext, std::memory_order_relaxed);
  if (fsslTransNext)
    fsslTransNext->fsslTransPrev = fsslTransPrev;
  else
    fsslTrans->btFileSnapShotLinksTail = fsslTransPrev;
  ++file->fiSnapShotCounter;
  zbClearBit(file->fiSnapShotFlags.data(), slot);
  file->fiSnapShotLinks[slot] = nullptr;
  if (fsslFilePrev)
    fsslFilePrev->fsslFileNext = fsslFileNext;
  else
    file->fiSnapShotLinkHead = fsslFileNext;
  if (fsslFileNext)
    fsslFileNext->fsslFilePrev = fsslFilePrev;
  else
    file->fiSnapShotLinkTail = fsslFilePrev;
  delete this;
}

// --- Kept images ---------------------------------------------------------------

TzbBlockSnapShot::TzbBlockSnapShot(TzbReadOnlyBlock* aBlock, TzbLSN aLSN)
    : TzbBlockObject(aBlock->boBufferManager), bssReadOnlyBlock(aBlock), bssLSN(aLSN) {
  ZB_CHECK(aBlock->CacheBlock() != nullptr);
  // A holder keeps reading the block's memory, and a pending write still
  // needs it: those get a copy, the rest the image itself.
  if (aBlock->HeldRefs() > 0 || aBlock->robUnwritten)
    CopyFrom(*aBlock);
  else
    MoveFrom(*aBlock);
  boCacheBlock->SetWriteProtected(true);
  AddToCount(aBlock->robFile->fiSnapshotBlockCount, 1);
  bssBlockPrev = aBlock->robSnapShotBlockTail;
  if (bssBlockPrev)
    bssBlockPrev->bssBlockNext = this;
  else
    aBlock->robSnapShotBlockHead = this;
  aBlock->robSnapShotBlockTail = this;
}

TzbBlockSnapShot::~TzbBlockSnapShot() = default;

void TzbBlockSnapShot::Dispose() {
  ZB_CHECK(bssLinkRefCount <= 0);
  TzbReadOnlyBlock* block = bssReadOnlyBlock;
  if (bssBlockPrev)
    bssBlockPrev->bssBlockNext = bssBlockNext;
  else
    block->robSnapShotBlockHead = bssBlockNext;
  if (bssBlockNext)
    bssBlockNext->bssBlockPrev = bssBlockPrev;
  else
    block->robSnapShotBlockTail = bssBlockPrev;
  AddToCount(block->robFile->fiSnapshotBlockCount, -1);
  delete this;
}

void TzbBlockSnapShot::boValidate(PzbBlock aBlock) { bssReadOnlyBlock->boValidate(aBlock); }

TzbEvictResult TzbBlockSnapShot::CheckedEvict(bool aForce) {
  if (bssReadOnlyBlock->HeldRefs() > 0) return erNone;
  return Evict(aForce) ? erThis : erNone;
}

PzbBlock TzbBlockSnapShot::Block() {
  ZB_CHECK(boCacheBlock != nullptr);
  PzbBlock result = boCacheBlock->Block();
  UpdateBlockList(true);
  return result;
}

TzbBlockSnapShotLink::TzbBlockSnapShotLink(TzbBlockSnapShot* aBlockSnapShot, TzbBaseTransaction* aSnapShotTrans)
    : bsslBlockSnapShot(aBlockSnapShot), bsslBlock(aBlockSnapShot->bssReadOnlyBlock), bsslTrans(aSnapShotTrans) {
  const uint32_t slot = SlotOf(aSnapShotTrans);
  std::vector<TzbBlockSnapShotLink*>& links = bsslBlock->robSnapShotLinks;
  if (links.size() < size_t{slot} + 1) links.resize(size_t{slot} + 1);
  ZB_CHECK(links[slot] == nullptr);
  bsslBlockPrev = bsslBlock->robSnapShotLinkTail;
  if (bsslBlockPrev)
    bsslBlockPrev->bsslBlockNext = this;
  else
    bsslBlock->robSnapShotLinkHead = this;
  bsslBlock->robSnapShotLinkTail = this;
  links[slot] = this;
  bsslTransPrev = aSnapShotTrans->btBlockSnapShotLinksTail;
  if (bsslTransPrev)
    bsslTransPrev->bsslTransNext = this;
  else
    aSnapShotTrans->btBlockSnapShotLinksHead = this;
  aSnapShotTrans->btBlockSnapShotLinksTail = this;
  ++aBlockSnapShot->bssLinkRefCount;
}

TzbBlockSnapShotLink::~TzbBlockSnapShotLink() = default;

void TzbBlockSnapShotLink::Dispose() {
  TzbReadOnlyBlock* block = bsslBlock;
  const uint32_t slot = SlotOf(bsslTrans);
  ZB_CHECK(slot < block->robSnapShotLinks.size() && block->robSnapShotLinks[slot] == this);
  if (--bsslBlockSnapShot->bssLinkRefCount <= 0) bsslBlockSnapShot->Dispose();
  bsslBlockSnapShot = nullptr;
  if (bsslTransPrev)
    bsslTransPrev->bsslTransNext = bsslTransNext;
  else
    bsslTrans->btBlockSnapShotLinksHead = bsslTransNext;
  if (bsslTransNext)
    bsslTransNext->bsslTransPrev = bsslTransPrev;
  else
    bsslTrans->btBlockSnapShotLinksTail = bsslTransPrev;
  if (bsslBlockPrev)
    bsslBlockPrev->bsslBlockNext = bsslBlockNext;
  else
    block->robSnapShotLinkHead = bsslBlockNext;
  if (bsslBlockNext)
    bsslBlockNext->bsslBlockPrev = bsslBlockPrev;
  else
    block->robSnapShotLinkTail = bsslBlockPrev;
  block->robSnapShotLinks[slot] = nullptr;
  delete this;
}

// --- The block's side ----------------------------------------------------------

PzbBlock TzbReadOnlyBlock::SnapShotBlock(TzbBaseTransaction* aTrans) {
  const uint32_t slot = SlotOf(aTrans);
  if (slot < robSnapShotLinks.size())
    if (TzbBlockSnapShotLink* link = robSnapShotLinks[slot]) return link->bsslBlockSnapShot->Block();
  std::vector<uint8_t>& flags = robFile->fiSnapShotFlags;
  if (TestBit(flags, slot) || !KeepsImages(*robFile)) return nullptr;
  if (flags.size() < slot / 8 + 1) flags.resize(slot / 8 + 1, 0);
  zbNew<TzbFileSnapShotLink>(robFile, aTrans);
  return nullptr;
}

void TzbReadOnlyBlock::KeepSnapShotImages(TzbLSN aLSN) {
  TzbBaseFile* file = robFile;
  if (robSnapShotCounter >= file->fiSnapShotCounter) {
    robLastLSN = 0;
    return;
  }
  if (NeedsKeptImage(*this)) {
    // Loading lets the cache lock go; the freezes are walked after it.
    while (!boCacheBlock || robLoading) {
      if (robLoading)
        boBufferManager->WaitForLoad(*this);
      else
        CacheBlockNeeded();
    }
    TzbBlockSnapShot* image = zbNew<TzbBlockSnapShot>(this, aLSN);
    try {
      for (TzbFileSnapShotLink* l = file->fiSnapShotLinkTail; l && l->fsslFileCounter > robSnapShotCounter;
           l = l->fsslFilePrev)
        zbNew<TzbBlockSnapShotLink>(image, l->fsslTrans);
    } catch (...) {
      if (image->bssLinkRefCount == 0) {
        // The block takes its image back.
        if (!boCacheBlock) MoveFrom(*image);
        image->Dispose();
      }
      throw;
    }
  }
  robSnapShotCounter = file->fiSnapShotCounter;
}

bool TzbReadOnlyBlock::CommitNeedsRead() const noexcept {
  return robLoading || (!robNew && !boCacheBlock && NeedsKeptImage(*this));
}

bool TzbReadOnlyBlock::RestoreSnapShotImage() {
  TzbBlockSnapShot* newest = robSnapShotBlockTail;
  if (!newest || !boCacheBlock) return false;
  // Only an image this very commit replaced is the one the file still holds;
  // an older one would undo commits that did reach the file.
  const TzbLSN lsn = reinterpret_cast<const TzbBlockCommonHeader*>(boCacheBlock->Block())->bchLSN;
  if (newest->bssLSN != lsn) return false;
  if (HeldRefs() > 0) {
    // Holders keep the image they were given, as at a commit (InstallImage).
    TzbCacheBlock* image = zbNew<TzbCacheBlock>(*newest->CacheBlock(), this);
    newest->UpdateBlockList(true);
    DetachImage();
    SetCacheBlock(image);
  } else {
    CopyFrom(*newest);
  }
  boCacheBlock->SetWriteProtected(true);
  return true;
}

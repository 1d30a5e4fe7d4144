// Block transactions: the versions a transaction keeps of the blocks it
// changes, commit with journal and flush, and rollback.

#include <atomic>
#include <algorithm>
#include <cstring>
#include <memory>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrBufferManagerInternal.h"


namespace {

using zbBufferManagerDetail::TLockGuard;

TzbBlockCommonHeader* CommonHeader(PzbBlock aBlock) noexcept {
  return reinterpret_cast<TzbBlockCommonHeader*>(aBlock);
}

TzbBaseTempStorage* StoreOf(TzbBaseFile* aFile) noexcept {
  return aFile->fiTempStore ? aFile->fiTempStore : aFile->fiBufMgr->TempStore();
}

// The block layer has no wait for a file that another transaction changes:
// the server's table locks order writers, so a second one is the caller's
// fault, refused before anything changes.
[[noreturn]] void RaiseOtherWriter(const TzbBaseFile& aFile, const TzbBlockNumber* aBlock) {
  if (aBlock)
    throw EzbServerException(zbErr::FileLocked, "File is locked: another transaction is changing it [%s, block %d]",
                             {aFile.FileName(), *aBlock});
  throw EzbServerException(zbErr::FileLocked, "File is locked: another transaction is changing it [%s]",
                           {aFile.FileName()});
}

// The transaction's disk files, in address order: the order every commit
// takes their flush locks in, so that two commits never wait for each other.
std::vector<TzbBaseFile*> FlushFilesOf(TzbBaseTransaction* aTrans) {
  std::vector<TzbBaseFile*> files;
  for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext)
    if (!f->IsTemporary()) files.push_back(f);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// --- TzbModifiedBlock -------------------------------------------------------

TzbModifiedBlock::TzbModifiedBlock(TzbReadOnlyBlock* aReadOnlyBlock, TzbBaseTransactionLevel* aTransLevel)
    : TzbBlockObject(aReadOnlyBlock->boBufferManager),
      mbReadOnlyBlock(aReadOnlyBlock),
      mbPrev(aReadOnlyBlock->robBlockListTail) {
  // Before the image comes: whatever changes a version closes its block's
  // lockless reads of the newest one.
  boOwnImage = &aReadOnlyBlock->robOwnImage;
  boOwnHits = &aReadOnlyBlock->robOwnHits;
  TzbBaseFile* file = aReadOnlyBlock->robFile;
  boCharge = file->fiMemoryCharge;
  if (mbPrev) {
    mbDiscarded = mbPrev->mbDiscarded;
    if (!mbDiscarded) CopyFrom(*mbPrev);
  } else {
    mbDiscarded = aReadOnlyBlock->robNew;
    if (!mbDiscarded) {
      // Moving the committed image out saves a copy, but not while somebody
      // holds it or the file has yet to write it.
      if (file->fiAttributes == zbfaTransWriteThrough && aReadOnlyBlock->HeldRefs() == 0 &&
          !aReadOnlyBlock->robUnwritten)
        MoveFrom(*aReadOnlyBlock);
      else
        CopyFrom(*aReadOnlyBlock);
    }
  }
  aReadOnlyBlock->robBlockListTail = this;
  LinkToLevel(aTransLevel);
}

TzbModifiedBlock::~TzbModifiedBlock() { UnlinkFromLevel(); }

void TzbModifiedBlock::LinkToLevel(TzbBaseTransactionLevel* aTransLevel) noexcept {
  mbTransLevel = aTransLevel;
  mbTransLevelNext = nullptr;
  mbTransLevelPrev = aTransLevel->tlModifiedBlocksTail;
  if (mbTransLevelPrev)
    mbTransLevelPrev->mbTransLevelNext = this;
  else
    aTransLevel->tlModifiedBlocksHead = this;
  aTransLevel->tlModifiedBlocksTail = this;
  ++aTransLevel->tlBlockCount;
}

void TzbModifiedBlock::UnlinkFromLevel() noexcept {
  TzbBaseTransactionLevel* level = mbTransLevel;
  if (!level) return;
  if (mbTransLevelPrev)
    mbTransLevelPrev->mbTransLevelNext = mbTransLevelNext;
  else
    level->tlModifiedBlocksHead = mbTransLevelNext;
  if (mbTransLevelNext)
    mbTransLevelNext->mbTransLevelPrev = mbTransLevelPrev;
  else
    level->tlModifiedBlocksTail = mbTransLevelPrev;
  --level->tlBlockCount;
  mbTransLevel = nullptr;
  mbTransLevelPrev = mbTransLevelNext = nullptr;
}

void TzbModifiedBlock::boValidate(PzbBlock aBlock) { mbReadOnlyBlock->boValidate(aBlock); }

PzbBlock TzbModifiedBlock::mbGetBlock(bool aMarkDirty) {
  if (mbDiscarded) {
    if (!aMarkDirty) return static_cast<PzbBlock>(const_cast<void*>(zbAllocatorEntryTable.ZeroBlock));
    TzbBaseFile* file = mbReadOnlyBlock->robFile;
    auto* cb = zbNew<TzbCacheBlock>(StoreOf(file), file->fiBlockSize);
    std::memset(cb->cbBlock, 0, file->fiBlockSizeBytes);
    SetCacheBlock(cb);
    mbDiscarded = false;
    return cb->cbBlock;
  }
  ZB_CHECK(boCacheBlock != nullptr);
  PrefetchListNeighbours();
  boCacheBlock->SetWriteProtected(false);
  PzbBlock result = boCacheBlock->Block();
  UpdateBlockList(true);
  return result;
}

void TzbModifiedBlock::Discard() {
  if (mbDiscarded) return;
  CloseFastHits();
  mbDiscarded = true;
  if (mbReadOnlyBlock->robFile->IsTemporary()) SetCacheBlock(nullptr);
}

void TzbModifiedBlock::DecreaseTransLevel() {
  TzbBaseTransactionLevel* outer = mbTransLevel->tlPrev;
  ZB_CHECK(outer != nullptr);
  CloseFastHits();
  UnlinkFromLevel();
  LinkToLevel(outer);
}

// --- TzbReadOnlyBlock: versions ----------------------------------------------

void TzbReadOnlyBlock::MakeDirty(TzbBaseTransaction* aTrans) {
  if (!aTrans) throw EAssertionFailed("Must have a transaction in order to modify a Block.");
  auto checkWriter = [&] {
    if ((robTrans && robTrans != aTrans) || (robFile->fiTrans && robFile->fiTrans != aTrans))
      RaiseOtherWriter(*robFile, &robBlockNum);
  };
  checkWriter();
  aTrans->btWriterThread.store(zbGetCurrentThreadId(), std::memory_order_relaxed);
  // The writer's own reads must find its version, not the committed image.
  CloseFastHits();
  TzbBufferManager& bm = *boBufferManager;
  TzbBaseTransactionLevel* inner = aTrans->btTransLevelsTail;
  ZB_CHECK(inner != nullptr);
  if (!robBlockListTail) {
    // The version copies the image: it must be whole, and reading it lets
    // the cache lock go.
    while (!robNew && (!boCacheBlock || robLoading)) {
      if (robLoading)
        bm.WaitForLoad(*this);
      else
        CacheBlockNeeded();
    }
    checkWriter();  // the lock was let go for the read
  }
  if (robBlockListTail) {
    // Level objects, not Level(): an absorbed nested start adds no level.
    if (robBlockListTail->mbTransLevel->tlLevel < inner->tlLevel) zbNew<TzbModifiedBlock>(this, inner);
    return;
  }
  const bool joined = robFile->fiTrans != aTrans;
  if (joined) robFile->fiMakeDirty(aTrans);
  TzbModifiedBlock* version;
  try {
    version = zbNew<TzbModifiedBlock>(this, inner);
  } catch (...) {
    if (joined) robFile->fiReleaseTrans();
    throw;
  }
  robTrans = aTrans;
  robTransNext = nullptr;
  robTransPrev = aTrans->btTransBlockListTail;
  if (robTransPrev)
    robTransPrev->robTransNext = this;
  else
    aTrans->btTransBlockListHead = this;
  aTrans->btTransBlockListTail = this;
  ++aTrans->btBlockCount;
  CommonHeader(version->mbGetBlock(true))->bchLSN = aTrans->btLSN;
}

bool TzbReadOnlyBlock::DirtiedForTrans(TzbBaseTransaction* aTrans) const noexcept {
  return aTrans && aTrans == robTrans && robBlockListTail &&
         robBlockListTail->mbTransLevel == aTrans->btTransLevelsTail;
}

TzbLSN TzbReadOnlyBlock::LSN() {
  for (;;) {
    if (robTrans) return robTrans->btLSN;
    if (robNew) return 0;
    // An image being read holds its LSN only once the read is done.
    if (robLoading)
      boBufferManager->WaitForLoad(*this);
    else if (boCacheBlock)
      return CommonHeader(boCacheBlock->Block())->bchLSN;
    else
      CacheBlockNeeded();
  }
}

void TzbReadOnlyBlock::LeaveTransBlockList() noexcept {
  TzbBaseTransaction* trans = robTrans;
  if (!trans) return;
  if (robTransPrev)
    robTransPrev->robTransNext = robTransNext;
  else if (trans->btTransBlockListHead == this)
    trans->btTransBlockListHead = robTransNext;
  if (robTransNext)
    robTransNext->robTransPrev = robTransPrev;
  else if (trans->btTransBlockListTail == this)
    trans->btTransBlockListTail = robTransPrev;
  robTransNext = robTransPrev = nullptr;
  --trans->btBlockCount;
  MakeClean();
}

bool TzbReadOnlyBlock::DropVersions() {
  while (TzbModifiedBlock* n = robBlockListTail) {
    robBlockListTail = n->mbPrev;
    delete n;
  }
  LeaveTransBlockList();
  if (robNew && !HasSnapShots() && !InUse()) {
    boBufferManager->UnlinkAndFree(this);
    return false;
  }
  return true;
}

void TzbReadOnlyBlock::InstallImage(TzbCacheBlock* aSource, bool aKeepSource) {
  // The copy first: a failed allocation leaves the committed image as it was.
  TzbCacheBlock* image = aKeepSource ? zbNew<TzbCacheBlock>(*aSource, this) : aSource;
  // Holders go on reading the image they were given, whole and unchanged
  // (a snapshot reader's is its frozen state); it is freed with the last of them.
  if (boCacheBlock && HeldRefs() > 0) DetachImage();
  SetCacheBlock(image);
  boCacheBlock->SetWriteProtected(true);
  boValidate(boCacheBlock->Block());
}

bool TzbReadOnlyBlock::Commit(bool aForce, bool aIsWTCommit) {
  ZB_CHECK(robBlockListTail != nullptr);
  TzbModifiedBlock* n = robBlockListTail;
  TzbBaseTransactionLevel* level = n->mbTransLevel;
  if (level != robTrans->btTransLevelsTail && !aForce) return false;
  if (TzbModifiedBlock* p = n->mbPrev) {
    if (p->mbTransLevel == level->tlPrev) {
      p->SetCacheBlock(n->ReleaseCacheBlock(false));
      p->mbDiscarded = n->mbDiscarded;
      robBlockListTail = p;
      delete n;
    } else {
      n->DecreaseTransLevel();
    }
    return false;
  }
  if (level->tlLevel > 0) {
    n->DecreaseTransLevel();
    return false;
  }
  // The real commit replaces or drops the committed image: a read into it
  // must end first. The reader's error is the reader's, not the commit's.
  while (robLoading) boBufferManager->WaitForLoad(*this, false);
  // The readers that froze the file before keep the old image.
  if (!robNew) KeepSnapShotImages(robTrans->btLSN);
  const bool discarded = n->mbDiscarded;
  const bool writeThroughHeld = aIsWTCommit && HeldRefs() > 0;
  // A discarded version's content does not matter, whatever memory it holds.
  const bool hasImage = !discarded && n->CacheBlock() != nullptr;
  if (hasImage) {
    // A held block keeps its version: its holder may be writing it.
    InstallImage(writeThroughHeld ? n->CacheBlock() : n->ReleaseCacheBlock(false), writeThroughHeld);
    // The version's image was given only to its writer, who may hold it
    // still (the hits are closed: the count is final).
    if (!writeThroughHeld) {
      CloseFastHits();
      boCacheBlock->cbGivenOut = robOwnHolds.load() > 0;
    }
  } else {
    ZB_CHECK(discarded);
    robNew = true;
    if (HeldRefs() == 0) SetCacheBlock(nullptr);
  }
  // A block without content is not written: whatever the file holds serves.
  if (hasImage && !robFile->IsTemporary()) robFile->WriteBlock(*this);
  if (!writeThroughHeld) {
    robBlockListTail = nullptr;
    delete n;
    LeaveTransBlockList();
  }
  if (!discarded) robNew = false;
  if (robBlockNum == 0 && !robNew && boCacheBlock)
    if (TzbBaseFileHeaderAccessFactory* f = robFile->HeaderAccessFactory())
      std::atomic_ref(robFile->fiUsedBlocks).store(f->GetUsedBlocks(boCacheBlock->Block()), std::memory_order_relaxed);
  return true;
}

void TzbReadOnlyBlock::Rollback() {
  ZB_CHECK(robBlockListTail != nullptr);
  RollbackTransLevel(robTrans->btTransLevelsTail);
}

void TzbReadOnlyBlock::RollbackTransLevel(TzbBaseTransactionLevel* aTransLevel) {
  ZB_CHECK(robBlockListTail != nullptr);
  TzbModifiedBlock* n = robBlockListTail;
  if (n->mbTransLevel != aTransLevel) return;
  TzbBaseTransaction* trans = robTrans;
  TzbBaseFile* file = robFile;
  robBlockListTail = n->mbPrev;
  delete n;
  if (!robBlockListTail) {
    LeaveTransBlockList();
    if (robNew && !HasSnapShots() && !InUse()) {
      boBufferManager->UnlinkAndFree(this);
      return;
    }
  }
  // The used-block count the transaction sees comes from the header it now sees.
  if (robBlockNum == 0 && file->fiTrans == trans && !(trans->btState & tsSnapshot))
    if (TzbBaseFileHeaderAccessFactory* f = file->HeaderAccessFactory()) {
      PzbBlock header = robBlockListTail ? robBlockListTail->mbGetBlock(false) : nullptr;
      if (!header && !robNew) {
        if (!boCacheBlock) CacheBlockNeeded();
        if (boCacheBlock) header = boCacheBlock->Block();
      }
      if (header && header != zbAllocatorEntryTable.ZeroBlock) std::atomic_ref(file->fiTransUsedBlocks).store(f->GetUsedBlocks(header), std::memory_order_relaxed);
    }
}

// --- TzbBaseFile: transaction membership -------------------------------------

void TzbBaseFile::fiMakeDirty(TzbBaseTransaction* aTrans) {
  if (!aTrans) throw EAssertionFailed("Must have a transaction in order to modify a File.");
  if (fiTrans && fiTrans != aTrans) RaiseOtherWriter(*this, nullptr);
  fiTransLevel = aTrans->btTransLevelsTail;
  if (fiTrans == aTrans) return;
  std::atomic_ref(fiTrans).store(aTrans, std::memory_order_relaxed);
  fiTransNext = nullptr;
  fiTransPrev = aTrans->btTransFileListTail;
  if (fiTransPrev)
    fiTransPrev->fiTransNext = this;
  else
    aTrans->btTransFileListHead = this;
  aTrans->btTransFileListTail = this;
  std::atomic_ref(fiTransUsedBlocks).store(fiUsedBlocks, std::memory_order_relaxed);
}

void TzbBaseFile::fiReleaseTrans() noexcept {
  if (TzbBaseTransaction* trans = fiTrans) {
    if (fiTransPrev)
      fiTransPrev->fiTransNext = fiTransNext;
    else if (trans->btTransFileListHead == this)
      trans->btTransFileListHead = fiTransNext;
    if (fiTransNext)
      fiTransNext->fiTransPrev = fiTransPrev;
    else if (trans->btTransFileListTail == this)
      trans->btTransFileListTail = fiTransPrev;
  }
  std::atomic_ref(fiTrans).store(nullptr, std::memory_order_relaxed);
  fiTransLevel = nullptr;
  fiTransNext = fiTransPrev = nullptr;
}

// --- Transactions and levels -------------------------------------------------

TzbBaseTransactionLevel::TzbBaseTransactionLevel(TzbBaseTransaction* aTrans) noexcept
    : tlPrev(aTrans->btTransLevelsTail), tlLevel(tlPrev ? tlPrev->tlLevel + 1 : 0), tlTransaction(aTrans) {
  aTrans->btTransLevelsTail = this;
}

TzbBaseTransactionLevel::~TzbBaseTransactionLevel() {
  if (tlTransaction->btTransLevelsTail == this) tlTransaction->btTransLevelsTail = tlPrev;
}

void TzbBaseTransactionLevel::CheckedFree() {
  ZB_CHECK(tlTransaction->btTransLevelsTail == this && tlModifiedBlocksHead == nullptr && tlBlockCount == 0 &&
           tlLockCount == 0);
  delete this;
}

bool TzbBaseTransactionLevel::StopNested() noexcept {
  if (tlNestingCount > 0) {
    --tlNestingCount;
    return false;
  }
  return true;
}

namespace {

TzbBaseTransactionLevel* BaseLevelClass(TzbBaseTransaction* aTrans) { return zbNew<TzbBaseTransactionLevel>(aTrans); }

}  // namespace

TzbBaseTransaction::TzbBaseTransaction(TzbBufferManager* aBufferManager, TObject* aOwningSession,
                                       bool aIsSnapshot, bool aFailSafe)
    : TzbBaseTransaction(aBufferManager, aOwningSession, aIsSnapshot, aFailSafe, &BaseLevelClass) {}

TzbBaseTransaction::TzbBaseTransaction(TzbBufferManager* aBufferManager, TObject* aOwningSession,
                                       bool aIsSnapshot, bool /*aFailSafe*/, TzbTransactionLevelClass aLevelClass)
    : btBufferManager(aBufferManager), btOwningSession(aOwningSession), btTransactionLevelClass(aLevelClass) {
  if (aIsSnapshot) {
    btSnapshotID = aBufferManager->bmAddSnapShot(this);
    btState |= tsSnapshot;
  }
  try {
    StartNested(false);
    btLSN = aBufferManager->NextLSN();
  } catch (...) {
    while (btTransLevelsTail) delete btTransLevelsTail;
    if (aIsSnapshot) aBufferManager->bmRemoveSnapShot(this);
    throw;
  }
}

TzbBaseTransaction::~TzbBaseTransaction() {
  {
    TLockGuard lock(*btBufferManager);
    while (TzbReadOnlyBlock* b = btTransBlockListHead) b->DropVersions();
    while (btTransFileListHead) btTransFileListHead->fiReleaseTrans();
    // Links to kept images first: freeing the last one frees the image.
    while (btBlockSnapShotLinksHead) btBlockSnapShotLinksHead->Dispose();
    while (btFileSnapShotLinksHead) btFileSnapShotLinksHead->Dispose();
    if (btState & tsSnapshot) btBufferManager->bmRemoveSnapShot(this);
  }
  while (btTransLevelsTail) delete btTransLevelsTail;
}

void TzbBaseTransaction::StartNested(bool aForce) {
  if (!aForce && btTransLevelsTail && (btTransLevelsTail->tlState & tlsNoMoreNested)) {
    ++btTransLevelsTail->tlNestingCount;
    return;
  }
  btTransactionLevelClass(this);
}

bool TzbBaseTransaction::Nested() const noexcept {
  return btTransLevelsTail && (btTransLevelsTail->Level() > 0 || btTransLevelsTail->tlNestingCount > 0);
}

bool TzbBaseTransaction::IsLocked() const noexcept {
  return btTransLevelsTail && btTransLevelsTail->tlLockCount > 0 && btTransLevelsTail->tlNestingCount == 0;
}

void TzbBaseTransaction::Lock() noexcept { ++btTransLevelsTail->tlLockCount; }

void TzbBaseTransaction::Unlock() {
  ZB_CHECK(btTransLevelsTail->tlLockCount > 0);
  --btTransLevelsTail->tlLockCount;
}

namespace {

// Sets aFlag on the innermost level and every level inside it; true when the
// level did not carry it yet.
bool MarkLevels(TzbBaseTransactionLevel* aLevel, TzbTransactionLevelState aFlag) noexcept {
  if (!aLevel) return false;
  const bool first = (aLevel->tlState & aFlag) == 0;
  aLevel->tlState |= aFlag;
  return first;
}

}  // namespace

void TzbBaseTransaction::MarkCorrupted() {
  if (!MarkLevels(btTransLevelsTail, tlsCorrupted)) return;
  TLockGuard lock(*btBufferManager);
  ++btBufferManager->bmTransCorruptedCount;
}

void TzbBaseTransaction::MarkDeadlock() {
  if (!MarkLevels(btTransLevelsTail, tlsDeadlocked)) return;
  TLockGuard lock(*btBufferManager);
  ++btBufferManager->bmTransDeadlockCount;
}

void TzbBaseTransaction::MarkNoMoreNested() noexcept { btTransLevelsTail->tlState |= tlsNoMoreNested; }

uint32_t TzbBaseTransaction::CheckState() const noexcept {
  if (btFailed) return zbErr::TransactionCorrupt;
  if (!btTransLevelsTail) return 0;
  if (btTransLevelsTail->tlState & tlsDeadlocked) return zbErr::Deadlock;
  if (btTransLevelsTail->tlState & tlsCorrupted) return zbErr::TransactionCorrupt;
  return 0;
}

// --- Flush and release lists ---------------------------------------------------

TzbFlushList::~TzbFlushList() {
  ReleaseFlushLocks();
}

void TzbFlushList::ReleaseFlushLocks() noexcept {
  for (TzbBaseFile* f : flLockedFiles) f->fiFlushLock.unlock();
  flThreadFlushLocks -= static_cast<int32_t>(flLockedFiles.size());
  flLockedFiles.clear();
}

void TzbFlushList::Prepare(TzbBaseTransaction* aTrans, bool aIsWTCommit) {
  TzbBufferManager& bm = *aTrans->btBufferManager;
  // Runs inside the commit, under its lock: taking the lock once more here
  // would make the header's read below wait with the lock still held.
  ZB_CHECK(bm.LockDepth() > 0);
  flLSN = aTrans->btLSN;
  try {
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) {
      if (f->IsTemporary()) continue;
      bm.StampHeader(f, aTrans);
      f->PrepareFlushFile();
      flList.push_back(f);
    }
  } catch (...) {
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) f->RollbackUnwritten();
    throw;
  }
  if (!aIsWTCommit)
    while (aTrans->btTransFileListHead) aTrans->btTransFileListHead->fiReleaseTrans();
}

void TzbFlushList::Flush(bool aForceFailSafe) {
  const bool failSafe = aForceFailSafe || flJournal != nullptr;
  if (flReplicationLog) flReplicationLog->BeginTrans(flLSN);
  try {
    for (TzbBaseFile* f : flList) f->FlushFile(failSafe, flReplicationLog);
    if (flJournal) flJournal->RemoveJournal();
  } catch (...) {
    if (flJournal) flJournal->bjeKeepFile = true;
    if (flReplicationLog) flReplicationLog->EndTrans();
    ReleaseFlushLocks();
    throw;
  }
  if (flReplicationLog) flReplicationLog->EndTrans();
  flJournal.reset();
  ReleaseFlushLocks();
}

void TzbReleaseList::Release() noexcept {
  for (TItem& item : flItems) item.Method(item.Block);
  flItems.clear();
}

// --- Commit and rollback -------------------------------------------------------

void TzbBufferManager::StampHeader(TzbBaseFile* aFile, TzbBaseTransaction* aTrans) {
  // Every flushed file's header carries this commit's LSN or a later one.
  // An early commit from inside a trim holds the lock more than once and
  // makes sure beforehand that nothing here needs a read.
  const bool cached = FindBlock(aFile, 0) != nullptr;
  TzbReadOnlyBlock* zero = FindOrCreate(aFile, 0, false);
  if (cached && zero->LSN() >= aTrans->btLSN) return;
  zero->MakeDirty(aTrans);
  ZB_CHECK(zero->LSN() == aTrans->btLSN);
  zero->Commit(false, false);
}

void TzbBufferManager::CommitTransaction(TzbBaseTransaction* aTrans, TzbFlushList* aFlushList, bool aIsWTCommit) {
  if (!aTrans) return;
  std::vector<TzbBaseFile*> files;
  bool level0;
  {
    TLockGuard lock(*this);
    ZB_CHECK(aTrans->btTransLevelsTail != nullptr);
    level0 = aTrans->btTransLevelsTail->Level() == 0;
    if (!level0) {
      if (!aIsWTCommit) {
        TzbBaseTransactionLevel* level = aTrans->btTransLevelsTail;
        ZB_CHECK(level->tlPrev != nullptr);
        ++bmTransNestedCommitCount;
        while (TzbModifiedBlock* v = level->tlModifiedBlocksHead) v->mbReadOnlyBlock->Commit(false, false);
        for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext)
          if (f->fiTransLevel == level) f->fiTransLevel = level->tlPrev;
      }
      return;
    }
    files = FlushFilesOf(aTrans);
  }
  // Flush locks before the cache lock: a flush in progress takes the cache
  // lock while it holds its file's flush lock.
  ZB_CHECK(LockDepth() == 0);
  std::unique_ptr<TzbFlushList> own;
  TzbFlushList* list = aFlushList;
  if (!list) {
    own.reset(zbNew<TzbFlushList>());
    list = own.get();
  }
  // Room first: a lock taken must be recorded, or nothing would let it go.
  list->flLockedFiles.reserve(list->flLockedFiles.size() + files.size());
  for (TzbBaseFile* f : files) {
    f->fiFlushLock.lock();
    list->flLockedFiles.push_back(f);
    ++TzbFlushList::flThreadFlushLocks;
  }
  std::vector<uint32_t> usedBlocks;
  {
    TLockGuard lock(*this);
    // The transaction's own thread is the only one that adds files to it.
    ZB_CHECK(FlushFilesOf(aTrans) == files);
    for (TzbBaseFile* f : files) usedBlocks.push_back(f->fiUsedBlocks);
    ValidateVersions(aTrans);
  }
  // The journal's file is made, written and synced without the cache lock,
  // the blocks gathered into it with it.
  if (TzbBaseJournalEngine* journal = aTrans->btJournal.get()) {
    journal->PrepareJournal();
    {
      TLockGuard lock(*this);
      JournalBlocks(aTrans, journal);
    }
    journal->FinalizeJournal();
  }
  {
    TLockGuard lock(*this);
    try {
      CommitLevel0(aTrans, list, aIsWTCommit);
    } catch (...) {
      // The headers committed in memory are undone with the other unwritten blocks.
      for (size_t i = 0; i < files.size(); ++i) std::atomic_ref(files[i]->fiUsedBlocks).store(usedBlocks[i], std::memory_order_relaxed);
      throw;
    }
    if (!own) bmRemoveExcessBlocks(true, true);
  }
  if (!own) return;
  own->Flush(false);
  TLockGuard lock(*this);
  bmRemoveExcessBlocks(true, true);
}

void TzbBufferManager::ValidateVersions(TzbBaseTransaction* aTrans) {
  // So that a bad image fails the commit with nothing changed.
  for (TzbReadOnlyBlock* b = aTrans->btTransBlockListHead; b; b = b->robTransNext) {
    TzbModifiedBlock* n = b->robBlockListTail;
    if (!n->mbDiscarded && n->CacheBlock()) b->boValidate(n->CacheBlock()->Block());
  }
}

void TzbBufferManager::JournalBlocks(TzbBaseTransaction* aTrans, TzbBaseJournalEngine* aJournal) {
  // The flush writes each file's header with this commit's LSN: the header
  // joins the transaction now, so the journal holds it like every other
  // block the flush writes.
  for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext)
    if (!f->IsTemporary()) {
      TzbReadOnlyBlock* zero = FindOrCreate(f, 0, false);
      if (!zero->robTrans) zero->MakeDirty(aTrans);
    }
  for (TzbReadOnlyBlock* b = aTrans->btTransBlockListHead; b; b = b->robTransNext)
    if (!b->robFile->IsTemporary()) aJournal->AddBlock(aTrans, b);
}

void TzbBufferManager::CommitLevel0(TzbBaseTransaction* aTrans, TzbFlushList* aFlushList, bool aIsWTCommit) {
  if (!(aTrans->btState & tsSnapshot)) ++bmTransCommitCount;
  // Before any block of the commit becomes visible, and so are all the reads
  // it needs: a reader's first read of a file while a read lets the lock go
  // would freeze it half committed. A reader may freeze its first file during
  // such a read, and its freezes make more images to keep: again until a
  // round reads nothing.
  do
    if (ActiveSnapShots() > 0) bmFreezeCommitFiles(aTrans);
  while (ReadForCommit(aTrans));
  aFlushList->flReplicationLog = bmReplicationLog.get();
  // From here on the cache lock stays held: readers under it see all of the
  // commit or nothing, readers without it tell by the commit sequence.
  const zbBufferManagerDetail::TCommitSeqGuard visible(aTrans);
  try {
    TzbReadOnlyBlock* b = aTrans->btTransBlockListHead;
    while (b) {
      TzbReadOnlyBlock* next = b->robTransNext;
      if (b->Commit(false, aIsWTCommit) && b->robFile->IsTemporary() && b->robNew) b->CheckedEvict(false);
      b = next;
    }
  } catch (...) {
    // Nothing of this commit may reach the disk.
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) f->RollbackUnwritten();
    throw;
  }
  aFlushList->flJournal = std::move(aTrans->btJournal);
  aFlushList->Prepare(aTrans, aIsWTCommit);
}

bool TzbBufferManager::ReadForCommit(TzbBaseTransaction* aTrans) {
  bool read = false;
  auto readIn = [&](TzbReadOnlyBlock& aBlock) {
    read = true;
    // Another session's read error is its own, not the commit's.
    if (aBlock.robLoading)
      WaitForLoad(aBlock, false);
    else
      aBlock.CacheBlockNeeded();
  };
  for (TzbReadOnlyBlock* b = aTrans->btTransBlockListHead; b; b = b->robTransNext)
    if (b->CommitNeedsRead()) readIn(*b);
  // The header the flush list stamps, when the transaction did not change it.
  for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) {
    if (f->IsTemporary()) continue;
    TzbReadOnlyBlock* zero = FindOrCreate(f, 0, false);
    if (!zero->robTrans && (zero->robLoading || (!zero->robNew && !zero->CacheBlock()))) readIn(*zero);
  }
  return read;
}

void TzbBufferManager::RollbackAll(TzbBaseTransaction* aTrans) {
  aTrans->btJournal.reset();
  while (TzbReadOnlyBlock* b = aTrans->btTransBlockListHead) b->DropVersions();
  while (aTrans->btTransFileListHead) aTrans->btTransFileListHead->fiReleaseTrans();
  bmRemoveExcessBlocks(true, true);
}

void TzbBufferManager::RollbackTransaction(TzbBaseTransaction* aTrans) {
  if (!aTrans) return;
  TLockGuard lock(*this);
  TzbBaseTransactionLevel* level = aTrans->btTransLevelsTail;
  ZB_CHECK(level != nullptr);
  if (level->Level() == 0) {
    if (!(aTrans->btState & tsSnapshot)) ++bmTransRollbackCount;
    RollbackAll(aTrans);
  } else {
    ZB_CHECK(level->tlPrev != nullptr);
    ++bmTransNestedRollbackCount;
    while (TzbModifiedBlock* v = level->tlModifiedBlocksHead) v->mbReadOnlyBlock->Rollback();
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f;) {
      TzbBaseFile* next = f->fiTransNext;
      if (f->fiTransLevel == level) f->fiReleaseTrans();
      f = next;
    }
  }
  if (Pressure()) Trim();
}

void TzbBufferManager::RollbackTransactionLevel(TzbBaseTransactionLevel* aTransLevel) {
  if (!aTransLevel) return;
  TLockGuard lock(*this);
  TzbBaseTransaction* trans = aTransLevel->tlTransaction;
  if (aTransLevel->Level() == 0) {
    RollbackAll(trans);
    return;
  }
  // Inner levels hold newer versions on top of this level's: they go first
  // (a deadlock rolls several back and keeps the levels themselves).
  ZB_CHECK(aTransLevel->tlPrev != nullptr);
  for (TzbBaseTransactionLevel* inner = trans->btTransLevelsTail; inner != aTransLevel; inner = inner->tlPrev)
    ZB_CHECK(inner != nullptr && inner->tlBlockCount == 0);
  while (TzbModifiedBlock* v = aTransLevel->tlModifiedBlocksHead) v->mbReadOnlyBlock->RollbackTransLevel(aTransLevel);
  for (TzbBaseFile* f = trans->btTransFileListHead; f;) {
    TzbBaseFile* next = f->fiTransNext;
    if (f->fiTransLevel == aTransLevel) f->fiReleaseTrans();
    f = next;
  }
}

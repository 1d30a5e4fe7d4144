// Which cached versions leave memory, and the early commit of write-through
// files that frees a transaction's versions all at once.

#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/zbllCipher.h"
#include "platform/zbCriticalSection.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrBufferManagerInternal.h"
#include "storage/zbsrTemporaryStorageBase.h"

thread_local int32_t TzbFlushList::flThreadFlushLocks = 0;

// Images of enciphered tables pass through the temporary store enciphered
// with the process's own random key (the cipher's alternative mode): the
// store's file never holds what the table file holds only enciphered, and
// nothing in it outlives the process.

TzbBlockTmpNum TzbCacheBlock::StoreImage() {
  if (!cbStoreEnciphered) return cbTempStore->WriteBlock(cbBlock, cbSize);
  const size_t bytes = zbBlockSizeBytes[cbSize];
  void* copy = zbAllocBlock(cbSize);
  TzbBlockTmpNum result;
  try {
    std::memcpy(copy, cbBlock, bytes);
    TzbBlowFishRC4::Class().DoEncodeAlt(copy, bytes);
    result = cbTempStore->WriteBlock(copy, cbSize);
  } catch (...) {
    std::memset(copy, 0, bytes);
    zbFreeBlock(copy);
    throw;
  }
  zbFreeBlock(copy);
  return result;
}

void TzbCacheBlock::LoadImage(void* aDest, bool aKeep) {
  if (aKeep)
    cbTempStore->PeekBlock(cbTempNum, cbSize, aDest);
  else
    cbTempStore->ReadBlock(cbTempNum, cbSize, aDest);
  if (cbStoreEnciphered) TzbBlowFishRC4::Class().DoDecodeAlt(aDest, zbBlockSizeBytes[cbSize]);
}

bool TzbReadOnlyBlock::boEnciphered() const noexcept { return robFile->fiEncryptionEngine != nullptr; }

bool TzbModifiedBlock::boEnciphered() const noexcept { return mbReadOnlyBlock->boEnciphered(); }

bool TzbBlockSnapShot::boEnciphered() const noexcept { return bssReadOnlyBlock->boEnciphered(); }

bool TzbModifiedBlock::boSpill() {
  // The header stays: a commit stamps it.
  if (mbDiscarded || mbReadOnlyBlock->robBlockNum == 0 || mbReadOnlyBlock->HeldRefs() > 0) return false;
  return SpillImage();
}

TzbEvictResult TzbModifiedBlock::CheckedEvict(bool aForce) {
  TzbReadOnlyBlock* block = mbReadOnlyBlock;
  if (block->HeldRefs() > 0) return erNone;
  TzbBufferManager& bm = *boBufferManager;
  // Only the newest version carries what the commit would write; below the
  // mapped tier (or without one below it) the version is as cold as it gets.
  if ((block->robFile->fiAttributes & zbfaTransWriteThrough) && block->robBlockListTail == this && boCacheBlock &&
      (boCacheBlock->cbState == cbsAllocated || !bm.bmUseAllocated || (aForce && zbMemoryManagerIsExtended()))) {
    TzbBaseTransaction* trans = mbTransLevel->tlTransaction;
    if (trans->Nested())
      trans->btWriteThroughCommit = true;  // the server commits once the transaction is back at level 0
    else if (!trans->btFailed && bm.WriteThroughCommit(trans))
      return erMany;
  }
  return Evict(aForce) ? erThis : erNone;
}

namespace {

// Flush locks taken without waiting, let go at scope end.
class TFlushLocks {
 public:
  TFlushLocks() = default;
  ~TFlushLocks() {
    for (TzbBaseFile* f : fFiles) f->fiFlushLock.unlock();
    TzbFlushList::flThreadFlushLocks -= static_cast<int32_t>(fFiles.size());
  }
  TFlushLocks(const TFlushLocks&) = delete;
  TFlushLocks& operator=(const TFlushLocks&) = delete;

  bool TryLockAll(const std::vector<TzbBaseFile*>& aFiles) {
    fFiles.reserve(aFiles.size());
    for (TzbBaseFile* f : aFiles) {
      if (!f->fiFlushLock.try_lock()) return false;
      fFiles.push_back(f);
      ++TzbFlushList::flThreadFlushLocks;
    }
    return true;
  }

 private:
  std::vector<TzbBaseFile*> fFiles;
};

}  // namespace

void TzbBufferManager::HeaderForEarlyCommit(TzbBaseFile* aFile, TzbBaseTransaction* aTrans) noexcept {
  // A file keeps its header cached while it belongs to a transaction
  // (TzbReadOnlyBlock::CheckedEvict), but nothing else on the writer's way
  // reads it again before the real commit: without it every trim would
  // refuse the early commit, and the versions would grow past the budget.
  if (!(aFile->fiAttributes & zbfaTransWriteThrough) || aFile->IsTemporary() || LockDepth() != 1) return;
  try {
    // Each read lets the lock go: the file may have left the transaction.
    while (aFile->fiTrans == aTrans) {
      TzbReadOnlyBlock* zero = FindOrCreate(aFile, 0, false);
      if (zero->robLoading)
        WaitForLoad(*zero, false);
      else if (!zero->robTrans && !zero->robNew && !zero->CacheBlock())
        zero->CacheBlockNeeded();
      else
        return;
    }
  } catch (...) {
    // The transaction's own commit reads the header again and reports.
  }
}

bool TzbBufferManager::WriteThroughCommit(TzbBaseTransaction* aTrans) {
  // Flush locks are taken before the cache lock, which this thread holds:
  // waiting here could deadlock with a commit, so a busy file means no early
  // commit this time. A lock this thread holds itself belongs to a flush
  // further up the stack.
  if (TzbFlushList::flThreadFlushLocks > 0) return false;
  // A journal is synced, never under the cache lock: its commit is the
  // session's own.
  if (aTrans->btJournal) return false;
  std::vector<TzbBaseFile*> files;
  for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext)
    if (!f->IsTemporary()) files.push_back(f);
  // The commit waits for a read under way into a block it replaces, but a
  // trim holds the cache lock more than once, so the reader could never
  // take it back to finish. The freezes come first, as the images they make
  // the commit keep may need reads too; made while none of the commit is
  // visible, they freeze what the readers would see anyway.
  if (ActiveSnapShots() > 0) bmFreezeCommitFiles(aTrans);
  for (TzbReadOnlyBlock* b = aTrans->btTransBlockListHead; b; b = b->robTransNext)
    if (b->CommitNeedsRead()) return false;
  // The commit copies a held version, which its holder may be changing: from
  // a trim on another thread than the writer's, no early commit while the
  // writer holds one. Its own trims commit it, as do later ones here. The
  // counts are read after the block's lockless hits are closed.
  const uint32_t thread = zbGetCurrentThreadId();
  for (TzbReadOnlyBlock* b = aTrans->btTransBlockListHead; b; b = b->robTransNext)
    if (b->HeldRefs() > 0 && b->robOwnHolds.load() > 0 && aTrans->btWriterThread.load() != thread) return false;
  // Nor a header that the flush list's stamp would have to read.
  for (TzbBaseFile* f : files) {
    TzbReadOnlyBlock* zero = FindBlock(f, 0);
    if (!zero || zero->robLoading || (!zero->robTrans && !zero->robNew && !zero->CacheBlock())) return false;
  }
  // Held past the flush list's own release, so that a failed flush is undone
  // before another commit may write these files.
  TFlushLocks held;
  if (!held.TryLockAll(files)) return false;
  TzbFlushList list;
  list.flLockedFiles.reserve(files.size());
  for (TzbBaseFile* f : files) {
    f->fiFlushLock.lock();  // this thread holds it already: no wait
    list.flLockedFiles.push_back(f);
    ++TzbFlushList::flThreadFlushLocks;
  }
  std::vector<uint32_t> usedBlocks;
  usedBlocks.reserve(files.size());
  for (TzbBaseFile* f : files) usedBlocks.push_back(f->fiUsedBlocks);
  try {
    ValidateVersions(aTrans);
    CommitLevel0(aTrans, &list, true);
    list.Flush(false);
  } catch (...) {
    // Some of the transaction's blocks left their versions without reaching
    // the file: those images must not be written by a later commit, and the
    // transaction must not commit as if whole. The error is the
    // transaction's session's, not that of whichever thread is trimming.
    const zbBufferManagerDetail::TCommitSeqGuard undone(aTrans);
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) f->RollbackUnwritten();
    for (size_t i = 0; i < files.size(); ++i) std::atomic_ref(files[i]->fiUsedBlocks).store(usedBlocks[i], std::memory_order_relaxed);
    aTrans->Failed();
  }
  // Also after a failure: blocks may have left the cache lists meanwhile.
  return true;
}

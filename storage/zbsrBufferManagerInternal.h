#pragma once
// What the buffer manager's own source files share; not for other units.

#include <atomic>
#include <vector>

#include "platform/zbRtl.h"
#include "storage/zbsrBufferManager.h"

#define ZB_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbsrBufferManager", __LINE__))

namespace zbBufferManagerDetail {

// Holds the cache lock for a scope.
class TLockGuard {
 public:
  explicit TLockGuard(TzbBufferManager& aBufMgr) noexcept : fBufMgr(aBufMgr) { fBufMgr.Lock(); }
  ~TLockGuard() { fBufMgr.Unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TzbBufferManager& fBufMgr;
};

// Under the cache lock, around a change of the committed images of
// aTrans's files (a commit, or the undoing of one that failed): each file's
// commit sequence is odd for the guard's life (TzbBaseFile::fiCommitSeq).
class TCommitSeqGuard {
 public:
  explicit TCommitSeqGuard(TzbBaseTransaction* aTrans) {
    for (TzbBaseFile* f = aTrans->btTransFileListHead; f; f = f->fiTransNext) fFiles.push_back(f);
    for (TzbBaseFile* f : fFiles) f->fiCommitSeq.fetch_add(1, std::memory_order_relaxed);
    // A reader that sees any image changed after this sees the odd value.
    std::atomic_thread_fence(std::memory_order_release);
  }
  ~TCommitSeqGuard() {
    for (TzbBaseFile* f : fFiles) f->fiCommitSeq.fetch_add(1, std::memory_order_release);
  }
  TCommitSeqGuard(const TCommitSeqGuard&) = delete;
  TCommitSeqGuard& operator=(const TCommitSeqGuard&) = delete;

 private:
  // Taken first: the commit lets its files leave the transaction.
  std::vector<TzbBaseFile*> fFiles;
};

}  // namespace zbBufferManagerDetail

#pragma once
// What the buffer manager's own source files share; not for other units.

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

}  // namespace zbBufferManagerDetail

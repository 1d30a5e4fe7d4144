/*
 * Blocks and wakes threads over counted wait objects and per-thread queues, and maps thread
 * priorities to nice values. A sent call travels from Send through the owner's ProcessSent back to
 * the sender by way of the call's Done object, and zbMsgWaitFor lets the sender serve its own
 * queue in the meantime. Where both locks are needed, the wait object's is taken before the
 * queue's, never the other way round. Priority changes are made by kernel thread id, with the old
 * nice value kept by the caller.
 */
#include "platform/zbThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/zbEvent.h"
#include "platform/zbRtl.h"

// --- TzbWaitObject -----------------------------------------------------------

bool TzbWaitObject::Release() {
  std::lock_guard guard(fLock);
  if (fCount >= fMaximum) return false;
  ++fCount;
  if (fManualReset)
    fWake.notify_all();
  else
    fWake.notify_one();
  // Under our lock, so that a watcher that has just found us unsignalled is
  // woken rather than left to sleep.
  for (TzbThreadMessageQueue* queue : fWatchers) queue->Wake();
  return true;
}

bool TzbWaitObject::TryWaitLocked() noexcept {
  if (fCount <= 0) return false;
  if (!fManualReset) --fCount;
  return true;
}

bool TzbWaitObject::TryWait() {
  std::lock_guard guard(fLock);
  return TryWaitLocked();
}

uint32_t TzbWaitObject::Wait(uint32_t aTimeoutMs) {
  std::unique_lock guard(fLock);
  if (aTimeoutMs == zbInfinite) {
    fWake.wait(guard, [this] { return fCount > 0; });
  } else if (!fWake.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), [this] { return fCount > 0; })) {
    return zbWaitTimeout;
  }
  // The lock has been held since the predicate saw a count, so this take cannot fail.
  TryWaitLocked();
  return zbWaitObject0;
}

void TzbWaitObject::AddWatcher(TzbThreadMessageQueue* aQueue) {
  std::lock_guard guard(fLock);
  fWatchers.push_back(aQueue);
}

void TzbWaitObject::RemoveWatcher(TzbThreadMessageQueue* aQueue) noexcept {
  std::lock_guard guard(fLock);
  // Removes a single entry. A call served during a wait may itself wait on the same object with
  // the same queue, and the outer wait's entry must survive the inner one.
  auto it = std::find(fWatchers.begin(), fWatchers.end(), aQueue);
  if (it != fWatchers.end()) fWatchers.erase(it);
}

// --- TzbThreadMessageQueue ---------------------------------------------------

TzbThreadMessageQueue::~TzbThreadMessageQueue() { Close(); }

bool TzbThreadMessageQueue::Post(const TzbQueuedMessage& aMessage) {
  // Notified under the lock: the owner may take the message without waiting,
  // end and free the queue as soon as the lock is free.
  std::lock_guard guard(fLock);
  if (fClosed) return false;
  fPosted.push_back(aMessage);
  fWake.notify_all();
  return true;
}

bool TzbThreadMessageQueue::Get(TzbQueuedMessage& aMessage) {
  std::lock_guard guard(fLock);
  if (fPosted.empty()) return false;
  aMessage = fPosted.front();
  fPosted.pop_front();
  return true;
}

bool TzbThreadMessageQueue::Send(std::function<void()> aCall, TzbThreadMessageQueue* aSenderQueue) {
  if (aSenderQueue == this) {
    aCall();
    return true;
  }
  // Shared ownership keeps Done alive while the owner is still inside Release, even if the sender
  // has already woken and returned.
  auto call = std::make_shared<TSentCall>();
  call->Call = std::move(aCall);
  {
    std::lock_guard guard(fLock);
    if (fClosed) return false;
    fSent.push_back(call);
    fWake.notify_all();
  }
  // Waits with the queue's lock free, since the owner needs it to fetch the call.
  zbMsgWaitFor(call->Done, zbInfinite, aSenderQueue);
  if (call->Error) std::rethrow_exception(call->Error);
  // Still false when Close released Done without running the call.
  return call->Ran;
}

bool TzbThreadMessageQueue::ProcessSent() {
  bool any = false;
  for (;;) {
    std::shared_ptr<TSentCall> call;
    {
      // The lock covers the removal only, so the running call may post or send to this same queue.
      std::lock_guard guard(fLock);
      if (fSent.empty()) return any;
      call = std::move(fSent.front());
      fSent.pop_front();
    }
    try {
      call->Call();
    } catch (...) {
      call->Error = std::current_exception();
    }
    // Ran and Error are written before Release; the lock inside Done makes them visible to the
    // woken sender.
    call->Ran = true;
    call->Done.Release();
    any = true;
  }
}

bool TzbThreadMessageQueue::WaitForSent(uint32_t aTimeoutMs) {
  std::unique_lock guard(fLock);
  auto ready = [this] { return !fSent.empty(); };
  if (aTimeoutMs == zbInfinite) {
    fWake.wait(guard, ready);
    return true;
  }
  return fWake.wait_for(guard, std::chrono::milliseconds(aTimeoutMs), ready);
}

void TzbThreadMessageQueue::WaitMessage() {
  std::unique_lock guard(fLock);
  fWake.wait(guard, [this] { return !fPosted.empty() || !fSent.empty() || fWoken || fClosed; });
  fWoken = false;
}

void TzbThreadMessageQueue::Wake() {
  std::lock_guard guard(fLock);
  fWoken = true;
  fWake.notify_all();
}

void TzbThreadMessageQueue::Close() {
  std::deque<std::shared_ptr<TSentCall>> pending;
  {
    std::lock_guard guard(fLock);
    fClosed = true;
    fPosted.clear();
    // The calls are taken out under the lock but released after it. Release wakes the senders'
    // queues and so takes their locks, which must not happen while this one is held.
    pending.swap(fSent);
  }
  fWake.notify_all();
  for (auto& call : pending) call->Done.Release();
}

bool TzbThreadMessageQueue::Closed() {
  std::lock_guard guard(fLock);
  return fClosed;
}

uint32_t zbMsgWaitFor(TzbWaitObject& aObject, uint32_t aTimeoutMs, TzbThreadMessageQueue* aQueue) {
  if (!aQueue) return aObject.Wait(aTimeoutMs);
  // Registered before the first look at the object: a release between that look and the sleep then
  // leaves fWoken set, and the wait ends at once.
  aObject.AddWatcher(aQueue);
  struct TUnwatch {
    TzbWaitObject& Object;
    TzbThreadMessageQueue* Queue;
    ~TUnwatch() { Object.RemoveWatcher(Queue); }
  } unwatch{aObject, aQueue};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    if (aObject.TryWait()) return zbWaitObject0;
    // After serving calls the object is looked at again before any sleep, as one of those calls
    // may have released it.
    if (aQueue->ProcessSent()) continue;
    std::unique_lock guard(aQueue->fLock);
    // A sent call or a release wakes us; either way we look again with the
    // full time-out still counted from the start.
    auto ready = [aQueue] { return aQueue->fWoken || !aQueue->fSent.empty(); };
    if (aTimeoutMs == zbInfinite) {
      aQueue->fWake.wait(guard, ready);
    } else if (!aQueue->fWake.wait_until(guard, deadline, ready)) {
      // Release holds the object's lock while it takes the queue's, so the queue's must be dropped
      // before TryWait. This last look catches a release that arrived together with the time-out.
      guard.unlock();
      return aObject.TryWait() ? zbWaitObject0 : zbWaitTimeout;
    }
    aQueue->fWoken = false;
  }
}

// --- Priorities ----------------------------------------------------------------

int zbThreadPriorityToNice(int32_t aPriority) noexcept {
  // The named levels: idle 19, lowest 10, below normal 5, normal 0, above
  // normal -5, highest -10, time-critical -20; values between are spread
  // evenly.
  if (aPriority <= -15) return 19;
  // Integer division spreads 10 to 18: priority -3 gives 10 + 9 / 13 = 10, and -14 gives 10 + 108
  // / 13 = 18.
  if (aPriority < -2) return 10 + (-2 - aPriority) * 9 / 13;
  if (aPriority <= 2) return -5 * aPriority;
  // The mirror of the low side: priority 3 gives -10, and 14 gives -10 - 120 / 13 = -19.
  if (aPriority < 15) return -10 - (aPriority - 2) * 10 / 13;
  return -20;
}

bool zbApplyThreadPriority(uint32_t aThreadId, int32_t aPriority) {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(aThreadId), zbThreadPriorityToNice(aPriority)) == 0)
    return true;
  // Kept at once, because building the message below may change errno.
  const int error = errno;
  // No privilege to raise, or the thread has just ended: nothing to mend.
  if (error == EPERM || error == EACCES || error == ESRCH) return false;
  throw EOSError("setpriority: " + zbSysErrorMessage(static_cast<uint32_t>(error)),
                 static_cast<uint32_t>(error));
}

namespace {

// True when the process could set a thread's nice value to aNice.
bool CanSetNice(int aNice) noexcept {
  if (geteuid() == 0) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  // RLIMIT_NICE r allows nice values down to 20 - r.
  const rlim_t ceiling = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 40 ? 40 : limit.rlim_cur;
  // A limit of 25 gives 20 - 25 = -5, so nice values from -5 upwards can be set.
  return 20 - static_cast<int>(ceiling) <= aNice;
}

}  // namespace

bool zbLowerThreadPriority(uint32_t aThreadId, int32_t aPriority, int& aSavedNice) {
  // getpriority may return -1 as a genuine nice value, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(aThreadId));
  // The way back is tested with the present nice value before anything is lowered.
  if (errno != 0 || !CanSetNice(nice)) return false;
  if (!zbApplyThreadPriority(aThreadId, aPriority)) return false;
  aSavedNice = nice;
  return true;
}

void zbRestoreThreadNice(uint32_t aThreadId, int aSavedNice) noexcept {
  setpriority(PRIO_PROCESS, static_cast<id_t>(aThreadId), aSavedNice);
}

#pragma once
// What the engine's thread classes need from the system beyond plain thread
// creation: counted wait objects that a thread can wait on while it keeps
// serving calls sent to it, a per-thread message queue (posted messages and
// synchronous calls from other threads), and thread priorities in the
// engine's numbers mapped to nice values.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TzbThreadMessageQueue;

// A semaphore (count up to a maximum, each wait takes one) or, made with
// aManualReset, an event that stays set once set. Wait results are those of
// platform/zbEvent.h (0 when the object was signalled, 258 on time-out).
class TzbWaitObject {
 public:
  TzbWaitObject(int32_t aInitialCount, int32_t aMaximumCount, bool aManualReset = false) noexcept
      : fCount(aInitialCount), fMaximum(aMaximumCount), fManualReset(aManualReset) {}
  TzbWaitObject(const TzbWaitObject&) = delete;
  TzbWaitObject& operator=(const TzbWaitObject&) = delete;

  // False, and no change, when the count is already at its maximum.
  bool Release();
  // Takes one count (a manual object keeps it) when there is one.
  bool TryWait();
  uint32_t Wait(uint32_t aTimeoutMs);

 private:
  friend uint32_t zbMsgWaitFor(TzbWaitObject&, uint32_t, TzbThreadMessageQueue*);
  bool TryWaitLocked() noexcept;
  void AddWatcher(TzbThreadMessageQueue* aQueue);
  void RemoveWatcher(TzbThreadMessageQueue* aQueue) noexcept;

  std::mutex fLock;
  std::condition_variable fWake;
  int32_t fCount;
  const int32_t fMaximum;
  const bool fManualReset;
  // Queues whose threads wait here while serving their calls: a release
  // must wake them too.
  std::vector<TzbThreadMessageQueue*> fWatchers;
};

// A message posted to a thread; Window 0 for a message to the thread itself.
struct TzbQueuedMessage {
  uintptr_t Window = 0;
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
};

// One thread reads it (its owner); any thread posts and sends. A sent call
// runs on the owner, the sender waiting meanwhile. Once closed, posts and
// sends are refused and waiting senders are let go.
class TzbThreadMessageQueue {
 public:
  TzbThreadMessageQueue() = default;
  TzbThreadMessageQueue(const TzbThreadMessageQueue&) = delete;
  TzbThreadMessageQueue& operator=(const TzbThreadMessageQueue&) = delete;
  ~TzbThreadMessageQueue();

  bool Post(const TzbQueuedMessage& aMessage);
  // Removes the next posted message; false when there is none.
  bool Get(TzbQueuedMessage& aMessage);
  // Runs aCall on the owner and returns when it has run (true) or the queue
  // was closed before it ran (false). An exception aCall raises is raised
  // here. While it waits, the sender serves aSenderQueue (its own queue, if
  // it has one), so two threads that send to each other do not deadlock.
  // Called on the owner itself (aSenderQueue == this), aCall runs at once.
  bool Send(std::function<void()> aCall, TzbThreadMessageQueue* aSenderQueue);
  // Owner only: runs the calls sent so far; true when any ran.
  bool ProcessSent();
  // Owner only: waits up to aTimeoutMs for a sent call; true when one is there.
  bool WaitForSent(uint32_t aTimeoutMs);
  // Owner only: sleeps until a message is posted, a call is sent, or Wake.
  void WaitMessage();
  void Wake();
  void Close();
  bool Closed();

 private:
  friend uint32_t zbMsgWaitFor(TzbWaitObject&, uint32_t, TzbThreadMessageQueue*);
  struct TSentCall {
    std::function<void()> Call;
    std::exception_ptr Error;
    bool Ran = false;
    TzbWaitObject Done{0, 1, true};
  };

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<TzbQueuedMessage> fPosted;
  std::deque<std::shared_ptr<TSentCall>> fSent;
  bool fWoken = false;
  bool fClosed = false;
};

// Waits for aObject while running the calls sent to aQueue (the waiting
// thread's own queue; nil: a plain wait).
uint32_t zbMsgWaitFor(TzbWaitObject& aObject, uint32_t aTimeoutMs, TzbThreadMessageQueue* aQueue);

// The engine's thread priorities run from -15 (idle) to 15 (time-critical);
// each maps to a nice value from 19 down to -20.
int zbThreadPriorityToNice(int32_t aPriority) noexcept;
// Applies aPriority to the thread with kernel id aThreadId. Best effort: a
// priority the process may not raise to (no privilege, nice limit) leaves the
// thread as it was and returns false; any other failure raises EOSError.
bool zbApplyThreadPriority(uint32_t aThreadId, int32_t aPriority);

// A thread may raise its priority back only with privilege (CAP_SYS_NICE, or
// RLIMIT_NICE reaching that far), so a temporary lowering is made only when
// it can be undone: sets the thread aThreadId to aPriority and answers true,
// with the nice value it had in aSavedNice, when the process could set that
// value again later; else leaves the thread as it was and answers false.
bool zbLowerThreadPriority(uint32_t aThreadId, int32_t aPriority, int& aSavedNice);
// Sets the thread back to the nice value zbLowerThreadPriority saved.
void zbRestoreThreadNice(uint32_t aThreadId, int aSavedNice) noexcept;

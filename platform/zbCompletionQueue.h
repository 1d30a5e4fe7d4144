#pragma once
// The completion queue that stands in for an I/O completion port, and the
// epoll reactor that feeds it with finished reads.
//
// Completion queue: a FIFO of (key, count or pointer, error) under a mutex
// with a condition variable; a waiter that finds it empty takes no lock.
// Waiting() counts the threads inside Wait; a thread uncounts itself in the
// same step as it takes an entry, so a pool can tell "the last waiting
// thread just took an entry".
//
// Reactor: one thread on an epoll set plus an eventfd for stopping. Its
// registrations are spread over shards, each under a lock of its own: the
// reads of different connections never wait for each other.
//
// A queue tied to a reactor (SetReactor) lets all its waiters wait on the
// epoll set themselves: readiness reaches a thread that serves it at once
// instead of passing through the reactor thread and a second wake-up, and
// an entry posted meanwhile wakes one of them through an eventfd in the
// set. While any queue is tied, the reactor thread steps aside: the tied
// queue's waiters read for every registration (a read for another queue is
// posted there), and the reactor thread reads again once none is tied.
//
// A stream socket's registration keeps a small read-ahead, so one read
// takes a header and the body behind it.
//
//   Add(fd) --> registered, not armed
//   Receive(reg, buffer, n, ...) --> takes what was read ahead or is there;
//                 else armed (EPOLLIN | EPOLLONESHOT)
//   readiness --> reads what is missing; complete, end of stream or error:
//                 posts (key, bytes read, error) and is registered again;
//                 else re-arms
//   Remove(reg) --> gone; returns only once the reactor no longer reads
//                 for it, and answers whether an armed receive was dropped
//
// Registrations are named by number, never by address, so an event that
// epoll reported for a registration removed meanwhile is simply ignored and
// no read can reach a descriptor that its owner closed (and the system gave
// to somebody else) after Remove.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

// The "infinite" wait of the completion queue.
inline constexpr uint32_t zbCompletionWaitInfinite = 0xFFFFFFFFu;

struct TzbCompletion {
  uintptr_t Key = 0;
  uintptr_t Count = 0;  // bytes transferred, or a pointer the poster chose
  uint32_t Error = 0;   // errno of a failed transfer, 0 when none
};

class TzbEpollReactor;

class TzbCompletionQueue {
 public:
  // aConcurrency is advisory (0: as many as processors); every entry wakes
  // one waiting thread.
  explicit TzbCompletionQueue(uint32_t aConcurrency = 0) noexcept : cqConcurrency(aConcurrency) {}
  TzbCompletionQueue(const TzbCompletionQueue&) = delete;
  TzbCompletionQueue& operator=(const TzbCompletionQueue&) = delete;

  void Post(uintptr_t aKey, uintptr_t aCount, uint32_t aError = 0);
  // Takes the oldest entry, waiting up to aTimeoutMs; false on a time-out.
  bool Wait(TzbCompletion& aOut, uint32_t aTimeoutMs = zbCompletionWaitInfinite);
  // Threads inside Wait that have not taken an entry yet.
  int32_t Waiting();
  size_t Pending();
  uint32_t Concurrency() const noexcept { return cqConcurrency; }
  // Ties the queue to the reactor that completes its receives, or unties
  // it (nullptr: returns once no waiter polls the old one any more).
  void SetReactor(TzbEpollReactor* aReactor);

 private:
  // The oldest entry, uncounting the waiter with it; false when empty.
  bool TryTake(TzbCompletion& aOut);

  std::mutex cqLock;
  std::condition_variable cqReady;
  std::condition_variable cqPollEnded;  // for SetReactor
  std::deque<TzbCompletion> cqEntries;  // under cqLock
  int32_t cqSleeping = 0;               // waiters on cqReady, under cqLock
  // Entries queued (changed under cqLock, read without it).
  std::atomic<size_t> cqCount{0};
  std::atomic<int32_t> cqWaiting{0};
  std::atomic<int32_t> cqPollers{0};  // waiters on the reactor's epoll set
  std::atomic<int32_t> cqUntying{0};  // SetReactor calls waiting for the poll to end
  std::atomic<TzbEpollReactor*> cqReactor{nullptr};
  const uint32_t cqConcurrency;
};

class TzbEpollReactor {
 public:
  // Starts the reactor thread; a failing epoll or eventfd raises the system
  // error.
  TzbEpollReactor();
  // Stops the thread (through the eventfd: never hangs on a blocked read).
  // Registrations left are dropped; their descriptors stay open.
  ~TzbEpollReactor();
  TzbEpollReactor(const TzbEpollReactor&) = delete;
  TzbEpollReactor& operator=(const TzbEpollReactor&) = delete;

  // Registers aHandle (made non-blocking); the caller keeps owning it.
  // Answers the registration's number (never 0). Failure raises the system
  // error.
  uint64_t Add(int aHandle);
  // Arms a one-shot receive of exactly aLength bytes into aBuffer (which
  // must stay valid until the completion is posted or Remove answered true).
  // Completion: aQueue.Post(aKey, bytes read, error); bytes below aLength
  // with error 0 means end of stream. False when the registration is gone
  // or a receive is already armed. aOneMessage (packet sockets): the
  // receive ends with the first packet, whatever its size; a packet longer
  // than aLength completes with EMSGSIZE instead of being cut silently.
  bool Receive(uint64_t aRegistration, void* aBuffer, size_t aLength, TzbCompletionQueue& aQueue, uintptr_t aKey,
               bool aOneMessage = false);
  // As Receive, but a receive that the bytes already there complete is not
  // posted: it comes back in aDone (answering Completed), for the caller to
  // serve itself instead of waking another waiter of aQueue.
  enum class TReceive { Gone, Armed, Completed };
  TReceive ReceiveNow(uint64_t aRegistration, void* aBuffer, size_t aLength, TzbCompletionQueue& aQueue,
                      uintptr_t aKey, TzbCompletion& aDone, bool aOneMessage = false);
  // As ReceiveNow, but what neither the read-ahead nor the socket holds yet
  // is first awaited by the calling thread, up to aWaitUs microseconds, on
  // the socket itself (bytes, end of stream or an error); only then does
  // the receive read or arm. A worker that stays with a peer which sends
  // its next request right after each reply takes that request without
  // re-arming and without a wake-up through the epoll set, which every
  // waiter shares. Whether it reads before it waits follows the last such
  // receive: a read that finds nothing costs a call for nothing.
  TReceive ReceiveAwaiting(uint64_t aRegistration, void* aBuffer, size_t aLength, TzbCompletionQueue& aQueue,
                           uintptr_t aKey, TzbCompletion& aDone, int aWaitUs);
  // Unregisters; waits while the reactor handles it. True when an armed
  // receive was dropped without a completion.
  bool Remove(uint64_t aRegistration);
  // Moves into aBuffer up to aLength bytes a stream registration read ahead
  // that no receive took yet, for a caller that goes on reading the socket
  // itself while no receive is armed; the count moved.
  size_t TakeAhead(uint64_t aRegistration, void* aBuffer, size_t aLength);
  size_t Registrations();
  // For a waiter of aQueue: waits up to aTimeoutMs for one readiness event
  // and handles it as the reactor thread would, except that a completion
  // for aQueue comes back in aOut instead of being posted. False when none
  // came (time-out, WakePoller, an event for another queue or nothing).
  bool PollFor(TzbCompletionQueue& aQueue, TzbCompletion& aOut, int aTimeoutMs);
  // Ends one PollFor early.
  void WakePoller();

 private:
  friend class TzbCompletionQueue;

  // What a stream socket's read takes in at most beyond the receive.
  static constexpr size_t kReadAhead = 4096;

  struct TRegistration {
    int Handle = -1;
    bool Armed = false;
    bool OneMessage = false;
    bool Stream = false;  // a stream socket: reads ahead
    // The last ReceiveAwaiting found its bytes there at once.
    bool Ready = true;
    // A ReceiveAwaiting waits on the socket: no other receive starts.
    bool Awaiting = false;
    uint8_t* Buffer = nullptr;
    size_t Length = 0;
    size_t Done = 0;
    TzbCompletionQueue* Queue = nullptr;
    uintptr_t Key = 0;
    // Read ahead and not yet taken: [AheadAt, AheadEnd) of Ahead.
    std::unique_ptr<uint8_t[]> Ahead;
    size_t AheadAt = 0;
    size_t AheadEnd = 0;
  };

  // Registrations by number modulo the shard count (numbers are handed out
  // in turn, so neighbours land in different shards).
  struct alignas(64) TShard {
    std::mutex Lock;
    std::unordered_map<uint64_t, TRegistration> Registrations;
  };
  static constexpr size_t kShards = 64;
  TShard& ShardOf(uint64_t aRegistration) noexcept { return erShards[aRegistration % kShards]; }

  void Run();
  // One readiness event of registration aId: true with the completion to
  // post when its receive ended.
  bool Handle(uint64_t aId, TzbCompletionQueue*& aQueue, TzbCompletion& aDone);
  // Under its shard's lock: reads what is missing; true when the receive
  // ended.
  static bool ReadMissing(TRegistration& aReg, uint32_t& aError);
  static bool ReadStream(TRegistration& aReg, uint32_t& aError);
  void Arm(uint64_t aRegistration, const TRegistration& aReg);
  // Under its shard's lock: starts a receive on aReg and reads what is
  // there; the rest is armed for, unless nothing came and aArmIdle is
  // false (then Gone: not started).
  TReceive Start(uint64_t aRegistration, TRegistration& aReg, void* aBuffer, size_t aLength,
                 TzbCompletionQueue& aQueue, uintptr_t aKey, TzbCompletion& aDone, bool aOneMessage, bool aArmIdle);
  // A queue is tied (+1) or untied (-1): the reactor thread steps aside
  // while any is.
  void Tie(int32_t aDelta);

  int erEpoll = -1;
  int erWake = -1;      // eventfd: stop
  int erPollWake = -1;  // eventfd, edge-triggered: ends a PollFor
  std::array<TShard, kShards> erShards;
  std::atomic<uint64_t> erNext{0};
  // Queues tied to this reactor (changed under erAsideLock).
  std::atomic<int32_t> erTied{0};
  std::mutex erAsideLock;
  std::condition_variable erAsideEnded;
  bool erStopping = false;  // under erAsideLock
  std::thread erThread;
};

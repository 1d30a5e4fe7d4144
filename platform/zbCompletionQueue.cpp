#include "platform/zbCompletionQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/zbRtl.h"
#include "platform/zbSystem.h"

namespace {

[[noreturn]] void RaiseSystemError(const std::string& aAction, int aError) {
  throw EOSError(aAction + ": " + zbSysErrorMessage(static_cast<uint32_t>(aError)) + " (error " +
                     std::to_string(aError) + ")",
                 static_cast<uint32_t>(aError));
}

}  // namespace

// --- TzbCompletionQueue ---------------------------------------------------------

namespace {

// How long a polling waiter waits on the epoll set before it looks at the
// queue again: the bound on an entry's delay when the reactor thread took
// the wake-up meant for a poller (an idle poller wakes this often).
constexpr int kPollSliceMs = 100;
// A wait on a socket that ends within this found it readable already (a
// wait for a peer takes a sleep and a wake-up, many times longer).
constexpr auto kAtOnce = std::chrono::microseconds(3);
// The poll wake-up's place in the epoll set (registrations count from 1,
// the stop eventfd is 0).
constexpr uint64_t kPollWakeID = UINT64_MAX;

}  // namespace

void TzbCompletionQueue::Post(uintptr_t aKey, uintptr_t aCount, uint32_t aError) {
  bool sleeper = false;
  {
    std::lock_guard<std::mutex> hold(cqLock);
    cqEntries.push_back(TzbCompletion{aKey, aCount, aError});
    cqCount.fetch_add(1);
    sleeper = cqSleeping > 0;
  }
  if (sleeper) {
    cqReady.notify_one();
    return;
  }
  // A poller counted itself before it looked at the count: either it sees
  // the entry or this sees it.
  if (cqPollers.load() > 0)
    if (TzbEpollReactor* reactor = cqReactor.load()) reactor->WakePoller();
}

bool TzbCompletionQueue::TryTake(TzbCompletion& aOut) {
  if (cqCount.load() == 0) return false;
  bool more = false;
  {
    std::lock_guard<std::mutex> hold(cqLock);
    if (cqEntries.empty()) return false;
    aOut = cqEntries.front();
    cqEntries.pop_front();
    cqCount.fetch_sub(1);
    // Uncounted in the same step as the entry is taken: a pool reading
    // Waiting() never sees a thread that is about to work as waiting.
    cqWaiting.fetch_sub(1);
    more = !cqEntries.empty() && cqSleeping == 0;
  }
  // Posts that came together may have woken one poller for all of them.
  if (more && cqPollers.load() > 0)
    if (TzbEpollReactor* reactor = cqReactor.load()) reactor->WakePoller();
  return true;
}

bool TzbCompletionQueue::Wait(TzbCompletion& aOut, uint32_t aTimeoutMs) {
  using TClock = std::chrono::steady_clock;
  const bool infinite = aTimeoutMs == zbCompletionWaitInfinite;
  const TClock::time_point deadline = infinite ? TClock::time_point::max()
                                               : TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  cqWaiting.fetch_add(1);
  for (;;) {
    if (TryTake(aOut)) return true;
    const TClock::time_point now = TClock::now();
    if (now >= deadline) {
      cqWaiting.fetch_sub(1);
      return false;
    }
    // Every waiter of a tied queue polls: the reactor thread, or a few
    // pollers, would make the reads wait for them in turn (a cap at the
    // processors' count halved the rate at 8 and 64 clients).
    cqPollers.fetch_add(1);
    if (TzbEpollReactor* reactor = cqReactor.load()) {
      TzbCompletion done;
      bool got = TryTake(aOut);
      if (!got) {
        int slice = kPollSliceMs;
        if (!infinite)
          slice = static_cast<int>(std::min<int64_t>(
              slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        got = reactor->PollFor(*this, done, slice);
        if (got) {
          aOut = done;
          cqWaiting.fetch_sub(1);
        }
      }
      if (cqPollers.fetch_sub(1) == 1 && cqUntying.load() > 0) {
        std::lock_guard<std::mutex> hold(cqLock);
        cqPollEnded.notify_all();
      }
      if (got) return true;
      continue;
    }
    cqPollers.fetch_sub(1);
    std::unique_lock<std::mutex> hold(cqLock);
    if (!cqEntries.empty() || cqReactor.load()) continue;
    ++cqSleeping;
    if (infinite)
      cqReady.wait(hold);
    else
      cqReady.wait_until(hold, deadline);
    --cqSleeping;
  }
}

void TzbCompletionQueue::SetReactor(TzbEpollReactor* aReactor) {
  std::unique_lock<std::mutex> hold(cqLock);
  TzbEpollReactor* old = cqReactor.exchange(aReactor);
  if (old == aReactor) return;
  if (aReactor) {
    aReactor->Tie(1);
    // Sleepers poll from now on.
    cqReady.notify_all();
  }
  if (!old) return;
  old->Tie(-1);
  cqUntying.fetch_add(1);
  // One poller wakes at once; the others end their polls at their slice.
  if (cqPollers.load() > 0) old->WakePoller();
  cqPollEnded.wait(hold, [this] { return cqPollers.load() == 0; });
  cqUntying.fetch_sub(1);
}

int32_t TzbCompletionQueue::Waiting() { return cqWaiting.load(); }

size_t TzbCompletionQueue::Pending() {
  std::lock_guard<std::mutex> hold(cqLock);
  return cqEntries.size();
}

// --- TzbEpollReactor ------------------------------------------------------------

TzbEpollReactor::TzbEpollReactor() {
  erEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (erEpoll < 0) RaiseSystemError("epoll_create1", errno);
  erWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (erWake < 0) {
    const int error = errno;
    close(erEpoll);
    RaiseSystemError("eventfd", error);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // registration numbers start at 1
  if (epoll_ctl(erEpoll, EPOLL_CTL_ADD, erWake, &ev) != 0) {
    const int error = errno;
    close(erWake);
    close(erEpoll);
    RaiseSystemError("epoll_ctl", error);
  }
  erPollWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u64 = kPollWakeID;
  if (erPollWake < 0 || epoll_ctl(erEpoll, EPOLL_CTL_ADD, erPollWake, &ev) != 0) {
    const int error = errno;
    if (erPollWake >= 0) close(erPollWake);
    close(erWake);
    close(erEpoll);
    RaiseSystemError("eventfd", error);
  }
  erThread = std::thread([this] { Run(); });
}

TzbEpollReactor::~TzbEpollReactor() {
  {
    std::lock_guard<std::mutex> hold(erAsideLock);
    erStopping = true;
  }
  erAsideEnded.notify_all();
  const uint64_t one = 1;
  // The eventfd is in the set: the reactor wakes whatever its descriptors do.
  while (write(erWake, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  if (erThread.joinable()) erThread.join();
  close(erPollWake);
  close(erWake);
  close(erEpoll);
}

uint64_t TzbEpollReactor::Add(int aHandle) {
  const int flags = fcntl(aHandle, F_GETFL);
  if (flags < 0 || fcntl(aHandle, F_SETFL, flags | O_NONBLOCK) != 0) RaiseSystemError("fcntl", errno);
  int type = 0;
  socklen_t typeLength = sizeof(type);
  const bool stream = getsockopt(aHandle, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
  const uint64_t id = erNext.fetch_add(1, std::memory_order_relaxed) + 1;
  TRegistration reg;
  reg.Handle = aHandle;
  reg.Stream = stream;
  if (stream) reg.Ahead = std::make_unique<uint8_t[]>(kReadAhead);
  TShard& shard = ShardOf(id);
  std::lock_guard<std::mutex> hold(shard.Lock);
  // Registered disarmed: one-shot with no events until a receive arms it.
  // (Left armed between receives, every request that arrives while its
  // worker is still busy with the reply would wake a second worker for
  // nothing: that costs more than the re-arming call.)
  epoll_event ev{};
  ev.events = EPOLLONESHOT;
  ev.data.u64 = id;
  if (epoll_ctl(erEpoll, EPOLL_CTL_ADD, aHandle, &ev) != 0) RaiseSystemError("epoll_ctl", errno);
  shard.Registrations.emplace(id, std::move(reg));
  return id;
}

void TzbEpollReactor::Arm(uint64_t aRegistration, const TRegistration& aReg) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = aRegistration;
  // A descriptor shut down or broken still reports readiness, so the
  // failing read posts the completion; a failing re-arm can only mean the
  // descriptor is no longer usable, which the read reports as well.
  (void)epoll_ctl(erEpoll, EPOLL_CTL_MOD, aReg.Handle, &ev);
}

void TzbEpollReactor::Tie(int32_t aDelta) {
  {
    std::lock_guard<std::mutex> hold(erAsideLock);
    erTied.fetch_add(aDelta);
  }
  erAsideEnded.notify_all();
  // The reactor thread may wait on the set: it steps aside at its next
  // event, this one.
  if (aDelta > 0) WakePoller();
}

bool TzbEpollReactor::Receive(uint64_t aRegistration, void* aBuffer, size_t aLength, TzbCompletionQueue& aQueue,
                              uintptr_t aKey, bool aOneMessage) {
  TzbCompletion done;
  const TReceive result = ReceiveNow(aRegistration, aBuffer, aLength, aQueue, aKey, done, aOneMessage);
  if (result == TReceive::Completed) aQueue.Post(done.Key, done.Count, done.Error);
  return result != TReceive::Gone;
}

TzbEpollReactor::TReceive TzbEpollReactor::ReceiveNow(uint64_t aRegistration, void* aBuffer, size_t aLength,
                                                      TzbCompletionQueue& aQueue, uintptr_t aKey,
                                                      TzbCompletion& aDone, bool aOneMessage) {
  TShard& shard = ShardOf(aRegistration);
  std::lock_guard<std::mutex> hold(shard.Lock);
  auto it = shard.Registrations.find(aRegistration);
  if (it == shard.Registrations.end() || it->second.Armed || it->second.Awaiting) return TReceive::Gone;
  return Start(aRegistration, it->second, aBuffer, aLength, aQueue, aKey, aDone, aOneMessage, true);
}

TzbEpollReactor::TReceive TzbEpollReactor::Start(uint64_t aRegistration, TRegistration& aReg, void* aBuffer,
                                                 size_t aLength, TzbCompletionQueue& aQueue, uintptr_t aKey,
                                                 TzbCompletion& aDone, bool aOneMessage, bool aArmIdle) {
  aReg.Armed = true;
  aReg.OneMessage = aOneMessage;
  aReg.Buffer = static_cast<uint8_t*>(aBuffer);
  aReg.Length = aLength;
  aReg.Done = 0;
  aReg.Queue = &aQueue;
  aReg.Key = aKey;
  // What is there already is taken at once; only the rest waits for
  // readiness. Under the shard's lock, so readiness that comes meanwhile
  // is handled once this receive is armed.
  uint32_t error = 0;
  if (ReadMissing(aReg, error)) {
    aReg.Armed = false;
    aDone = TzbCompletion{aKey, aReg.Done, error};
    return TReceive::Completed;
  }
  // Nothing came and the caller waits itself: not started.
  if (!aArmIdle && aReg.Done == 0) {
    aReg.Armed = false;
    return TReceive::Gone;
  }
  Arm(aRegistration, aReg);
  return TReceive::Armed;
}

TzbEpollReactor::TReceive TzbEpollReactor::ReceiveAwaiting(uint64_t aRegistration, void* aBuffer, size_t aLength,
                                                           TzbCompletionQueue& aQueue, uintptr_t aKey,
                                                           TzbCompletion& aDone, int aWaitUs) {
  TShard& shard = ShardOf(aRegistration);
  int handle = -1;
  {
    std::lock_guard<std::mutex> hold(shard.Lock);
    auto it = shard.Registrations.find(aRegistration);
    if (it == shard.Registrations.end() || it->second.Armed || it->second.Awaiting) return TReceive::Gone;
    TRegistration& reg = it->second;
    if (reg.Ready || reg.AheadEnd != reg.AheadAt || aWaitUs <= 0) {
      // A part that came arms the receive: the rest is near, and the set
      // reports it.
      const TReceive started = Start(aRegistration, reg, aBuffer, aLength, aQueue, aKey, aDone, false, aWaitUs <= 0);
      if (started != TReceive::Gone) return started;
      reg.Ready = false;
    }
    reg.Awaiting = true;
    handle = reg.Handle;
  }
  // The caller keeps the descriptor open while it receives, so it is
  // still the registration's; a close or shutdown meanwhile ends the wait.
  pollfd fd{handle, static_cast<short>(POLLIN | POLLRDHUP), 0};
  const timespec wait{aWaitUs / 1000000, static_cast<long>(aWaitUs % 1000000) * 1000};
  const auto begun = std::chrono::steady_clock::now();
  const bool readable = ppoll(&fd, 1, &wait, nullptr) > 0;
  // Readable as the wait began: the next receive reads first.
  const bool atOnce = readable && std::chrono::steady_clock::now() - begun < kAtOnce;
  std::lock_guard<std::mutex> hold(shard.Lock);
  auto it = shard.Registrations.find(aRegistration);
  if (it == shard.Registrations.end()) return TReceive::Gone;
  it->second.Awaiting = false;
  it->second.Ready = atOnce;
  return Start(aRegistration, it->second, aBuffer, aLength, aQueue, aKey, aDone, false, true);
}

bool TzbEpollReactor::Remove(uint64_t aRegistration) {
  TShard& shard = ShardOf(aRegistration);
  std::lock_guard<std::mutex> hold(shard.Lock);
  auto it = shard.Registrations.find(aRegistration);
  if (it == shard.Registrations.end()) return false;
  (void)epoll_ctl(erEpoll, EPOLL_CTL_DEL, it->second.Handle, nullptr);
  const bool armed = it->second.Armed;
  shard.Registrations.erase(it);
  return armed;
}

size_t TzbEpollReactor::TakeAhead(uint64_t aRegistration, void* aBuffer, size_t aLength) {
  TShard& shard = ShardOf(aRegistration);
  std::lock_guard<std::mutex> hold(shard.Lock);
  auto it = shard.Registrations.find(aRegistration);
  if (it == shard.Registrations.end()) return 0;
  TRegistration& reg = it->second;
  const size_t taken = std::min(reg.AheadEnd - reg.AheadAt, aLength);
  if (taken > 0) std::memcpy(aBuffer, reg.Ahead.get() + reg.AheadAt, taken);
  reg.AheadAt += taken;
  return taken;
}

size_t TzbEpollReactor::Registrations() {
  size_t count = 0;
  for (TShard& shard : erShards) {
    std::lock_guard<std::mutex> hold(shard.Lock);
    count += shard.Registrations.size();
  }
  return count;
}

bool TzbEpollReactor::ReadStream(TRegistration& aReg, uint32_t& aError) {
  const size_t kept = std::min(aReg.AheadEnd - aReg.AheadAt, aReg.Length - aReg.Done);
  std::memcpy(aReg.Buffer + aReg.Done, aReg.Ahead.get() + aReg.AheadAt, kept);
  aReg.AheadAt += kept;
  aReg.Done += kept;
  while (aReg.Done < aReg.Length) {
    // What is read ahead was all taken above: the buffer is free. A long
    // rest goes straight to its place.
    const size_t missing = aReg.Length - aReg.Done;
    const bool ahead = missing < kReadAhead;
    uint8_t* into = ahead ? aReg.Ahead.get() : aReg.Buffer + aReg.Done;
    const size_t room = ahead ? kReadAhead : missing;
    const ssize_t got = recv(aReg.Handle, into, room, MSG_DONTWAIT);
    if (got > 0) {
      size_t taken = static_cast<size_t>(got);
      if (ahead) {
        taken = std::min(taken, missing);
        std::memcpy(aReg.Buffer + aReg.Done, aReg.Ahead.get(), taken);
        aReg.AheadAt = taken;
        aReg.AheadEnd = static_cast<size_t>(got);
      }
      aReg.Done += taken;
      continue;
    }
    if (got == 0) return true;  // end of stream
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    aError = static_cast<uint32_t>(errno);
    return true;
  }
  return true;
}

bool TzbEpollReactor::ReadMissing(TRegistration& aReg, uint32_t& aError) {
  aError = 0;
  if (aReg.Stream && !aReg.OneMessage) return ReadStream(aReg, aError);
  if (aReg.OneMessage) {
    for (;;) {
      // MSG_TRUNC answers the packet's real length.
      const size_t room = aReg.Length - aReg.Done;
      const ssize_t got = recv(aReg.Handle, aReg.Buffer + aReg.Done, room, MSG_DONTWAIT | MSG_TRUNC);
      if (got >= 0) {
        if (static_cast<size_t>(got) > room) {
          aReg.Done = aReg.Length;
          aError = EMSGSIZE;
        } else {
          aReg.Done += static_cast<size_t>(got);
        }
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      aError = static_cast<uint32_t>(errno);
      return true;
    }
  }
  while (aReg.Done < aReg.Length) {
    const ssize_t got = recv(aReg.Handle, aReg.Buffer + aReg.Done, aReg.Length - aReg.Done, MSG_DONTWAIT);
    if (got > 0) {
      aReg.Done += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return true;  // end of stream
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (errno == ENOTSOCK) {
      // A pipe or other descriptor: plain read.
      const ssize_t r = read(aReg.Handle, aReg.Buffer + aReg.Done, aReg.Length - aReg.Done);
      if (r > 0) {
        aReg.Done += static_cast<size_t>(r);
        continue;
      }
      if (r == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    }
    aError = static_cast<uint32_t>(errno);
    return true;
  }
  return true;
}

bool TzbEpollReactor::Handle(uint64_t aId, TzbCompletionQueue*& aQueue, TzbCompletion& aDone) {
  TShard& shard = ShardOf(aId);
  std::lock_guard<std::mutex> hold(shard.Lock);
  auto it = shard.Registrations.find(aId);
  // Removed meanwhile: its descriptor may already belong to somebody
  // else, so it is not touched.
  if (it == shard.Registrations.end()) return false;
  TRegistration& reg = it->second;
  if (!reg.Armed) return false;
  uint32_t error = 0;
  if (!ReadMissing(reg, error)) {
    Arm(aId, reg);
    return false;
  }
  reg.Armed = false;
  aQueue = reg.Queue;
  aDone = TzbCompletion{reg.Key, reg.Done, error};
  return true;
}

void TzbEpollReactor::WakePoller() {
  const uint64_t one = 1;
  while (write(erPollWake, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

bool TzbEpollReactor::PollFor(TzbCompletionQueue& aQueue, TzbCompletion& aOut, int aTimeoutMs) {
  epoll_event event;
  const int n = epoll_wait(erEpoll, &event, 1, aTimeoutMs);
  if (n <= 0) return false;
  const uint64_t id = event.data.u64;
  if (id == 0) {
    // Stopping: the stop stays readable for the reactor thread.
    return false;
  }
  if (id == kPollWakeID) {
    uint64_t count = 0;
    (void)!read(erPollWake, &count, sizeof(count));
    return false;
  }
  TzbCompletionQueue* queue = nullptr;
  TzbCompletion done;
  if (!Handle(id, queue, done)) return false;
  if (queue == &aQueue) {
    aOut = done;
    return true;
  }
  queue->Post(done.Key, done.Count, done.Error);
  return false;
}

void TzbEpollReactor::Run() {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  for (;;) {
    if (erTied.load() > 0) {
      std::unique_lock<std::mutex> hold(erAsideLock);
      erAsideEnded.wait(hold, [this] { return erStopping || erTied.load() == 0; });
      if (erStopping) return;
    }
    const int n = epoll_wait(erEpoll, events, kBatch, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the set itself broke: nothing can be served any more
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == 0) return;  // the eventfd: stop
      if (id == kPollWakeID) {
        // Meant for a polling waiter: passed on, for this thread steps
        // aside before it waits again.
        if (erTied.load() > 0) WakePoller();
        continue;
      }
      TzbCompletionQueue* queue = nullptr;
      TzbCompletion done;
      if (Handle(id, queue, done)) queue->Post(done.Key, done.Count, done.Error);
    }
  }
}

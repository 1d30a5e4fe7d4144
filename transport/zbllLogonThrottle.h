#pragma once
// Failed logons: their security warning and the delay that slows them.
// Every component that takes logons (the pooled transports over TCP, pipes
// and shared memory, the secured tunnel, the web server's Basic
// authentication) keeps a throttle of its own:
//
// - Each failed logon of a user from an address is counted. A security
//   warning names the user and the address at most once a minute for that
//   pair, with the failures counted since its previous line.
// - An address whose failures repeat (more than kFreeFailures since it last
//   had kForgetAfter without one) waits before its next logon is checked:
//   kFirstDelay, doubled with every further failure up to kMaxDelay. The
//   waits of one address follow one another, so that parallel connections
//   gain nothing; a logon that would wait beyond kMaxQueue is refused at
//   once without being checked. Honest clients, who mistype a password now
//   and then, never wait.
// - A wait is spent on the throttle's own timer thread (Defer), never by a
//   worker that sleeps. With delays switched off (the components' setting
//   FailedLogonDelay) failures are still counted and warned of.
//
// The clock is injectable: tests drive it and call Wake after moving it.
// Threads: every member may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Whether a logon's answer tells of a failed login: it was refused with
// 10036, or (aError 0) the engine opened aEngineSession for it without a user,
// as a server without the secure option does for a wrong password. A logon
// without a user name is no failed one.
bool zbLogonFailed(uint32_t aError, uint32_t aEngineSession, const std::string& aUserName);

class TzbLogonThrottle {
 public:
  // Milliseconds, never going back.
  using TClock = std::function<uint64_t()>;
  using TWarning = std::function<void(const std::string& aText)>;
  // aRun is false when the throttle stops before the wait is over: the work
  // only lets go of what it holds.
  using TWork = std::function<void(bool aRun)>;

  static constexpr int32_t kFreeFailures = 4;
  static constexpr uint64_t kFirstDelay = 250;
  static constexpr uint64_t kMaxDelay = 4000;
  static constexpr uint64_t kMaxQueue = 30000;
  static constexpr uint64_t kForgetAfter = 15 * 60 * 1000;
  static constexpr uint64_t kWarningInterval = 60 * 1000;
  // Reserve's answer for a logon to refuse unchecked.
  static constexpr uint64_t kRefuse = UINT64_MAX;

  // Without aClock the system's tick count.
  explicit TzbLogonThrottle(TClock aClock = {});
  // Stop.
  ~TzbLogonThrottle();
  TzbLogonThrottle(const TzbLogonThrottle&) = delete;
  TzbLogonThrottle& operator=(const TzbLogonThrottle&) = delete;

  bool Delays() const;
  void SetDelays(bool aValue);
  // Only while nothing waits.
  void SetClock(TClock aClock);
  // The throttle's clock.
  uint64_t Now() const;

  // The address of a peer's text: "a.b.c.d:port" without its port.
  static std::string AddressOf(const std::string& aPeer);
  // The milliseconds a logon from aAddress waits before it is checked (0
  // for most), its place in the address's queue taken; kRefuse when the
  // queue is full.
  uint64_t Reserve(const std::string& aAddress);
  // For a logon whose answer cannot wait: true when aAddress may be checked
  // now (which takes its turn), false while its turn has not come.
  bool TakeTurn(const std::string& aAddress);
  // Counts a failed logon of aUser from aAddress; aWarning gets the text of
  // the security warning when one is due.
  void Failed(const std::string& aAddress, const std::string& aUser, const TWarning& aWarning);
  // Runs aWork(true) on the timer thread aWait milliseconds from now.
  void Defer(uint64_t aWait, TWork aWork);
  // The works deferred and not yet run.
  size_t Pending() const;
  // Looks at the clock again (after a test moved it).
  void Wake();
  // Ends the timer thread; works still waiting get false, on the thread
  // that stops. Deferred works run at once with false until Start.
  void Stop();
  // Takes works again after a Stop (a component that starts anew).
  void Start();

 private:
  struct TAddress {
    int32_t Failures = 0;
    uint64_t LastFailure = 0;
    uint64_t NextSlot = 0;  // when the address's queue is free again
  };
  struct TWarned {
    uint64_t At = 0;
    int64_t Count = 0;  // failures since the last line
    bool Any = false;
  };
  struct TDeferred {
    uint64_t Due;
    uint64_t Order;
    TWork Work;
  };

  // Under fLock.
  uint64_t NowLocked() const;
  uint64_t DelayFor(int32_t aFailures) const noexcept;
  void Forget(uint64_t aNow);
  void TimerLoop();

  mutable std::mutex fLock;
  std::condition_variable fWake;
  TClock fClock;
  bool fDelays = true;
  bool fStopping = false;
  std::map<std::string, TAddress> fAddresses;
  std::map<std::pair<std::string, std::string>, TWarned> fWarned;
  std::vector<TDeferred> fDeferred;
  uint64_t fOrder = 0;
  std::thread fTimer;
};

#pragma once
// The main thread's loop of the administration window: it fires the window's
// timers, serves the calls other threads hand to the main thread
// (zbCallInMainThread) and, in interactive mode, reads the terminal's keys.
// Its clock is injectable so that tests move time by hand: idle locks and
// update timers are then exact and instant.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Milliseconds since an arbitrary start.
class TzbUiClock {
 public:
  virtual ~TzbUiClock() = default;
  virtual uint64_t NowMs() = 0;
};

// The machine's monotonic clock.
class TzbUiSystemClock : public TzbUiClock {
 public:
  uint64_t NowMs() override;
};

// A clock that moves only when told.
class TzbUiFakeClock : public TzbUiClock {
 public:
  uint64_t NowMs() override { return fNow; }
  void Advance(uint64_t aMs) noexcept { fNow += aMs; }

 private:
  uint64_t fNow = 1000;
};

class TzbUiMainLoop;

// A window timer: fires OnTimer on the loop's thread every Interval ms while
// enabled. Enabling or changing the interval starts the period anew.
class TzbUiTimer {
 public:
  TzbUiTimer(const TzbUiTimer&) = delete;
  TzbUiTimer& operator=(const TzbUiTimer&) = delete;
  ~TzbUiTimer();

  bool Enabled() const noexcept { return fEnabled; }
  void SetEnabled(bool aValue);
  uint32_t Interval() const noexcept { return fInterval; }
  void SetInterval(uint32_t aMs);
  std::function<void()> OnTimer;

 private:
  friend class TzbUiMainLoop;
  TzbUiTimer(TzbUiMainLoop& aLoop, uint32_t aInterval) : fLoop(&aLoop), fInterval(aInterval) {}
  void Restart();

  TzbUiMainLoop* fLoop;
  bool fEnabled = false;
  uint32_t fInterval;
  uint64_t fDue = 0;
};

class TzbUiMainLoop {
 public:
  // aClock: nil for the system clock.
  explicit TzbUiMainLoop(std::shared_ptr<TzbUiClock> aClock = nullptr);
  TzbUiMainLoop(const TzbUiMainLoop&) = delete;
  TzbUiMainLoop& operator=(const TzbUiMainLoop&) = delete;
  ~TzbUiMainLoop();

  TzbUiClock& Clock() noexcept { return *fClock; }
  uint64_t NowMs() { return fClock->NowMs(); }

  // A disabled timer of aInterval ms; the loop does not own it, and a timer
  // leaves the loop when it is freed (also from its own OnTimer).
  std::unique_ptr<TzbUiTimer> CreateTimer(uint32_t aInterval = 1000);

  // One turn: serves pending main-thread calls and fires every timer that
  // is due (each at most once per turn). Answers whether anything ran.
  bool ProcessPending();
  // The milliseconds until the next timer is due (aMax when none is sooner).
  uint32_t MsUntilNextTimer(uint32_t aMax);
  // Runs turns until Terminate, waiting on aWait between them (the terminal
  // UI's key reader; nil sleeps) for at most the time to the next timer.
  void Run(const std::function<void(uint32_t aTimeoutMs)>& aWait = {});
  void Terminate() noexcept { fTerminated = true; }
  bool Terminated() const noexcept { return fTerminated; }

 private:
  friend class TzbUiTimer;
  void Remove(TzbUiTimer* aTimer);

  std::shared_ptr<TzbUiClock> fClock;
  std::vector<TzbUiTimer*> fTimers;
  bool fTerminated = false;
};

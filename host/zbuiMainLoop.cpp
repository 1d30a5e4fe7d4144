#include "host/zbuiMainLoop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/zbllThread.h"

uint64_t TzbUiSystemClock::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// --- TzbUiTimer ---------------------------------------------------------------

TzbUiTimer::~TzbUiTimer() {
  if (fLoop) fLoop->Remove(this);
}

void TzbUiTimer::Restart() {
  if (fLoop) fDue = fLoop->NowMs() + fInterval;
}

void TzbUiTimer::SetEnabled(bool aValue) {
  fEnabled = aValue;
  if (fEnabled) Restart();
}

void TzbUiTimer::SetInterval(uint32_t aMs) {
  fInterval = aMs;
  if (fEnabled) Restart();
}

// --- TzbUiMainLoop ------------------------------------------------------------

TzbUiMainLoop::TzbUiMainLoop(std::shared_ptr<TzbUiClock> aClock)
    : fClock(aClock ? std::move(aClock) : std::make_shared<TzbUiSystemClock>()) {}

TzbUiMainLoop::~TzbUiMainLoop() {
  for (TzbUiTimer* timer : fTimers) timer->fLoop = nullptr;
}

std::unique_ptr<TzbUiTimer> TzbUiMainLoop::CreateTimer(uint32_t aInterval) {
  std::unique_ptr<TzbUiTimer> timer(new TzbUiTimer(*this, aInterval));
  fTimers.push_back(timer.get());
  return timer;
}

void TzbUiMainLoop::Remove(TzbUiTimer* aTimer) {
  fTimers.erase(std::remove(fTimers.begin(), fTimers.end(), aTimer), fTimers.end());
}

bool TzbUiMainLoop::ProcessPending() {
  bool ran = zbCheckSynchronize(0);
  // A timer's handler may free timers or create new ones: walk a copy and
  // fire only those still registered.
  const std::vector<TzbUiTimer*> timers = fTimers;
  for (TzbUiTimer* timer : timers) {
    if (std::find(fTimers.begin(), fTimers.end(), timer) == fTimers.end()) continue;
    if (!timer->fEnabled || fClock->NowMs() < timer->fDue) continue;
    timer->fDue = fClock->NowMs() + std::max<uint32_t>(timer->fInterval, 1);
    ran = true;
    if (timer->OnTimer) timer->OnTimer();
  }
  return ran;
}

uint32_t TzbUiMainLoop::MsUntilNextTimer(uint32_t aMax) {
  const uint64_t now = fClock->NowMs();
  uint64_t wait = aMax;
  for (const TzbUiTimer* timer : fTimers)
    if (timer->fEnabled) wait = std::min<uint64_t>(wait, timer->fDue > now ? timer->fDue - now : 0);
  return static_cast<uint32_t>(wait);
}

void TzbUiMainLoop::Run(const std::function<void(uint32_t)>& aWait) {
  while (!fTerminated) {
    ProcessPending();
    if (fTerminated) break;
    const uint32_t timeout = MsUntilNextTimer(50);
    if (aWait)
      aWait(timeout);
    else if (timeout > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
  }
}

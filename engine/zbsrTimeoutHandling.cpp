/*
 * Keeps a deadline, a cancel flag and a delayed priority drop for each thread. Nothing here
 * interrupts a thread; it learns of them when it calls in. CheckDeadline, installed as a hook for
 * the lower layers, raises on cancellation or when too little time is left, while
 * zbGetRemainingTime answers a number instead. Both also carry out a priority drop that has come
 * due. Apart from the cancel flag, whose address is handed out, the state is reached only by its
 * own thread.
 */
#include "engine/zbsrTimeoutHandling.h"

#include <climits>

#include "foundation/zbllSync.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbThread.h"

namespace {

constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr uint64_t kPeriodicMs = 1000;
constexpr uint64_t kMinimumLeftMs = 10;
constexpr int32_t kNoPriority = INT32_MIN;

struct TzbThreadDeadline {
  uint64_t Deadline = 0;  // 0 (never set) and kNoDeadline both mean none
  int32_t HoldCount = 0;
  uint64_t LastPeriodic = 0;
  std::atomic<uint8_t> Cancel{0};
  int32_t SectionCount = 0;
  bool PriorityPending = false;
  uint64_t PriorityDue = 0;
  int32_t SavedNice = kNoPriority;  // the nice value before the change
  TzbThreadPriority TargetPriority = 0;
};

thread_local TzbThreadDeadline zbThreadDeadline;
// A test's clock for the thread; nil: the system's ticks.
thread_local uint64_t (*tTickSource)() = nullptr;

uint64_t Now() noexcept { return tTickSource ? tTickSource() : zbGetTickCount64(); }
// For the check made at every step of a loop: a deadline or a breath a few
// milliseconds late costs nothing, a precise reading at every step does.
uint64_t CoarseNow() noexcept { return tTickSource ? tTickSource() : zbGetCoarseTickCount64(); }

bool HasDeadline(const TzbThreadDeadline& aState) noexcept {
  return aState.Deadline != 0 && aState.Deadline != kNoDeadline;
}

void ApplyPendingPriority(TzbThreadDeadline& aState, uint64_t aNow) noexcept {
  if (!aState.PriorityPending || aNow < aState.PriorityDue) return;
  // Cleared before the attempt, so a failed drop is not retried; SavedNice then stays kNoPriority
  // and leaving the section restores nothing.
  aState.PriorityPending = false;
  int saved = 0;
  try {
    if (zbLowerThreadPriority(zbGetCurrentThreadId(), aState.TargetPriority, saved)) aState.SavedNice = saved;
  } catch (...) {
  }
}

[[noreturn]] void RaiseCancelled() { throw EzbServerException(zbErr::TimedOut, "Processing cancelled"); }

[[noreturn]] void RaiseTimedOut() {
  throw EzbServerException(zbErr::TimedOut, "The operation could not be completed in the allotted time.");
}

void CheckDeadline() {
  TzbThreadDeadline& state = zbThreadDeadline;
  uint64_t now = CoarseNow();
  // The second test catches a clock behind LastPeriodic, where the unsigned difference would wrap
  // to a huge value; the branch below then restarts the interval from the new time.
  if (now - state.LastPeriodic > kPeriodicMs && now >= state.LastPeriodic) {
    zbBreath();
    // Read again because the breath itself may take time, which must count against the deadline.
    now = CoarseNow();
    state.LastPeriodic = now;
  } else if (now < state.LastPeriodic) {
    state.LastPeriodic = now;
  }
  if (state.Cancel.load(std::memory_order_relaxed)) RaiseCancelled();
  // Raises slightly early: with a deadline of 5000, a reading of 4990 still passes and 4991
  // raises.
  if (HasDeadline(state) && state.Deadline < now + kMinimumLeftMs) RaiseTimedOut();
  if (state.PriorityPending) ApplyPendingPriority(state, now);
}

void HoldDeadlineStub() { zbHoldDeadline(); }
void ReleaseDeadlineStub() { zbReleaseDeadline(); }
std::atomic<uint8_t>* CancelFlagStub() { return zbThreadCancelFlag(); }

// Installs the routines into the seams of the lower layers while the unit is
// part of the program.
struct TzbTimeoutHandlingUnit {
  TzbTimeoutHandlingUnit() noexcept {
    zbSetCheckDeadline(&CheckDeadline);
    zbSetDeadlineRoutines({&HoldDeadlineStub, &ReleaseDeadlineStub, &CancelFlagStub});
  }
  ~TzbTimeoutHandlingUnit() {
    zbSetCheckDeadline(nullptr);
    zbSetDeadlineRoutines({nullptr, nullptr, nullptr});
  }
} gTimeoutHandlingUnit;

}  // namespace

void zbSetDeadlineTickSource(uint64_t (*aSource)()) noexcept { tTickSource = aSource; }

void zbSetDeadline(uint32_t aTimeout, bool aForce) noexcept {
  TzbThreadDeadline& state = zbThreadDeadline;
  if (state.HoldCount > 0 && !aForce) return;
  // The sum is 64 bits wide, so even the largest timeout does not wrap at 32 bits.
  state.Deadline = aTimeout == 0 ? kNoDeadline : Now() + aTimeout;
}

uint32_t zbGetRemainingTime() noexcept {
  TzbThreadDeadline& state = zbThreadDeadline;
  // Cancelled and expired both answer 1, because 0 already means that there is no deadline.
  if (state.Cancel.load(std::memory_order_relaxed)) return 1;
  if (!HasDeadline(state)) return 0;
  const uint64_t now = Now();
  if (state.Deadline <= now) return 1;
  const uint64_t left = state.Deadline - now;
  if (left > 1 && state.PriorityPending) ApplyPendingPriority(state, now);
  // Capped one below UINT32_MAX, so a long remainder is neither truncated nor equal to that value.
  return left > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(left);
}

uint32_t zbGetDeadline() noexcept {
  const TzbThreadDeadline& state = zbThreadDeadline;
  return HasDeadline(state) ? static_cast<uint32_t>(state.Deadline) : UINT32_MAX;
}

void zbHoldDeadline() noexcept { ++zbThreadDeadline.HoldCount; }

void zbReleaseDeadline() noexcept {
  TzbThreadDeadline& state = zbThreadDeadline;
  if (state.HoldCount > 0) --state.HoldCount;
}

// The flag lives in thread-local storage, so the pointer must not be used after the calling thread
// ends.
std::atomic<uint8_t>* zbThreadCancelFlag() noexcept { return &zbThreadDeadline.Cancel; }

void zbEnterPrioritySection(uint32_t aDelay, TzbThreadPriority aPriority) noexcept {
  TzbThreadDeadline& state = zbThreadDeadline;
  // Only the outermost section sets the delay and target; nested calls just count.
  if (++state.SectionCount > 1) return;
  state.SavedNice = kNoPriority;
  if (aDelay != 0 && aDelay != UINT32_MAX) {
    state.PriorityPending = true;
    state.PriorityDue = Now() + aDelay;
    state.TargetPriority = aPriority;
  } else {
    state.PriorityPending = false;
    state.PriorityDue = 0;
    state.TargetPriority = 0;
  }
}

void zbLeavePrioritySection() noexcept {
  TzbThreadDeadline& state = zbThreadDeadline;
  if (--state.SectionCount > 0) return;
  // Restores only if the drop really happened; a section left before its due time changed nothing.
  if (!state.PriorityPending && state.SavedNice != kNoPriority)
    zbRestoreThreadNice(zbGetCurrentThreadId(), state.SavedNice);
  state.SectionCount = 0;
  state.PriorityPending = false;
  state.PriorityDue = 0;
  state.SavedNice = kNoPriority;
  state.TargetPriority = 0;
}

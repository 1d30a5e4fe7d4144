#pragma once
// Operation deadlines and cancellation, per thread. Each public operation of
// a server object sets the calling thread's deadline from the object's
// timeout; long loops call zbCheckDeadline (storage/zbsrServerServices.h),
// which this unit answers once it is linked in; waits ask how much time is
// left. Background tasks hold the deadline so nested calls do not shorten it,
// and a priority section may lower the thread's priority once an operation
// has run for a while. Ticks are those of zbGetTickCount64 (platform/zbSystem.h);
// the check of every step reads its coarse view, a few milliseconds behind.

#include <atomic>
#include <cstdint>

#include "foundation/zbllTypes.h"
#include "platform/zbSystem.h"
#include "storage/zbsrServerServices.h"

// Deadline at now + aTimeout ms, or none for 0; ignored while held unless aForce.
void zbSetDeadline(uint32_t aTimeout, bool aForce = false) noexcept;
// 0: no deadline; 1: cancelled, or deadline reached or passed; else ms left.
uint32_t zbGetRemainingTime() noexcept;
// The deadline tick's low 32 bits; $FFFFFFFF for none.
uint32_t zbGetDeadline() noexcept;
void zbHoldDeadline() noexcept;
void zbReleaseDeadline() noexcept;
// The calling thread's cancel flag, set by another thread to end its operation.
std::atomic<uint8_t>* zbThreadCancelFlag() noexcept;

// A priority section: after aDelay ms (0 or $FFFFFFFF: never) the next check
// lowers the thread to aPriority until the outermost section is left; only
// when it can be restored (zbLowerThreadPriority), so a pooled worker never
// stays lowered.
void zbEnterPrioritySection(uint32_t aDelay, TzbThreadPriority aPriority) noexcept;
void zbLeavePrioritySection() noexcept;

// For tests: the calling thread's deadlines and priority sections count the
// ticks aSource gives (nil: zbGetTickCount64 again).
void zbSetDeadlineTickSource(uint64_t (*aSource)()) noexcept;

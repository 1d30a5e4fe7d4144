#include "platform/zbEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Generous: only bounds a wait that fails the test when it runs out.
constexpr uint32_t cLongWait = 20000;

// The waiter frees the event the moment its wait returns, while the setter
// may still be inside Set; the Set comes before the wait on some rounds (the
// waiter's fast path) and after it on others. One long-lived setter thread,
// so that the rounds race rather than start threads.
TEST(PlatformEvent, WaiterMayFreeTheEventAsSoonAsItsWaitReturns) {
  constexpr int kRounds = 3000;
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    std::atomic<TzbPlatformEvent*> handed{nullptr};
    std::atomic<bool> stop{false};
    std::thread setter([&] {
      while (!stop.load(std::memory_order_acquire)) {
        if (TzbPlatformEvent* event = handed.exchange(nullptr, std::memory_order_acq_rel))
          event->Set();
        else
          std::this_thread::yield();
      }
    });
    for (int r = 0; r < kRounds; ++r) {
      auto event = std::make_unique<TzbPlatformEvent>(manual, false);
      handed.store(event.get(), std::memory_order_release);
      if (r % 2 == 0) std::this_thread::yield();
      const uint32_t result = event->Wait(cLongWait);
      event.reset();
      if (result != zbWaitObject0) {
        ADD_FAILURE() << "round " << r << ": wait result " << result;
        break;
      }
    }
    stop.store(true, std::memory_order_release);
    setter.join();
  }
}

TEST(PlatformEvent, AutoResetReleasesOneWaitManualResetStaysSet) {
  TzbPlatformEvent autoReset(false, true);
  EXPECT_EQ(autoReset.Wait(0), zbWaitObject0);
  EXPECT_EQ(autoReset.Wait(1), zbWaitTimeout);
  TzbPlatformEvent manualReset(true, true);
  EXPECT_EQ(manualReset.Wait(0), zbWaitObject0);
  EXPECT_EQ(manualReset.Wait(0), zbWaitObject0);
  manualReset.Reset();
  EXPECT_EQ(manualReset.Wait(1), zbWaitTimeout);
}

}  // namespace

/*
 * Tests the synchronization primitives: a re-entrant padlock, pooled auto-reset events, a
 * lock-free-looking stack interface used by many threads, cached manual events and a per-thread
 * callback. Each primitive is first driven through a fixed sequence, and those shared by threads
 * are then raced from a barrier and checked by totals. The event pool and the manual event cache
 * outlive a single test, so tests that look at them compare with a count taken beforehand or empty
 * the cache first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "foundation/zbllSync.h"
#include "platform/zbEvent.h"

namespace {

// Runs the body on a new thread and returns its result after the join. Ownership goes by thread,
// so a TryLock meant to fail cannot be tried on the holder's own thread, where it would succeed.
template <class F>
auto OnOtherThread(F aBody) {
  decltype(aBody()) result{};
  std::thread([&] { result = aBody(); }).join();
  return result;
}

// --- TzbPadlock ---------------------------------------------------------------

TEST(Padlock, IsReentrantPerThreadAndTryLockNeverWaits) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    std::unique_ptr<TzbPadlock> padlock(zbNew<TzbPadlock>(fast));
    EXPECT_EQ(padlock->FastLock(), fast);
    padlock->Lock();
    padlock->Lock();
    // The third level of the hold. Two Unlocks bring it down to one, which still shuts others out;
    // only the third frees the padlock.
    EXPECT_TRUE(padlock->TryLock());
    EXPECT_FALSE(OnOtherThread([&] { return padlock->TryLock(); }));
    padlock->Unlock();
    padlock->Unlock();
    EXPECT_FALSE(OnOtherThread([&] { return padlock->TryLock(); }));
    padlock->Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
      const bool got = padlock->TryLock();
      // Released on the thread that took it, before that thread ends, or the padlock would stay
      // held.
      if (got) padlock->Unlock();
      return got;
    }));
  }
}

TEST(Padlock, KeepsThreadsOutOfEachOther) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    std::unique_ptr<TzbPadlock> padlock(zbNew<TzbPadlock>(fast));
    int64_t counter = 0;  // guarded by the padlock alone
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) {
          padlock->Lock();
          padlock->Lock();
          ++counter;
          // Ends only the inner level. If it let another thread in, the unguarded second increment
          // could lose an update and the total would fall short of 2 * 8 * 20000 = 320000.
          padlock->Unlock();
          ++counter;
          padlock->Unlock();
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, int64_t{2} * kThreads * kRounds);
  }
}

TEST(Padlock, CreateAndLockPublishesOnePadlockUnderARace) {
  constexpr int kThreads = 8;
  TzbPadlock* shared = nullptr;
  std::vector<TzbPadlock*> seen(kThreads);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Half of the threads ask for a fast padlock. Which kind gets published depends on who wins,
      // so the test does not check it.
      TzbPadlock::CreateAndLock(shared, t % 2 == 0);
      if (inside.fetch_add(1) != 0) overlap = true;
      // Other creators publish into the variable meanwhile.
      TzbPadlock* held = std::atomic_ref<TzbPadlock*>(shared).load(std::memory_order_acquire);
      seen[t] = held;
      // Lowered while the padlock is still held; after Unlock the next holder could find 1 and
      // report a false overlap.
      inside.fetch_sub(1);
      held->Unlock();
    });
  for (auto& th : threads) th.join();
  ASSERT_NE(shared, nullptr);
  for (TzbPadlock* p : seen) EXPECT_EQ(p, shared);
  EXPECT_FALSE(overlap.load());
  // Each thread held it exactly once: nobody holds it now.
  EXPECT_TRUE(OnOtherThread([&] {
    const bool got = shared->TryLock();
    if (got) shared->Unlock();
    return got;
  }));
  zbFreeAndNil(shared);
}

TEST(Padlock, CreateAndLockOnAnExistingPadlockLocksIt) {
  TzbPadlock* shared = nullptr;
  TzbPadlock::CreateAndLock(shared, false);
  TzbPadlock* first = shared;
  TzbPadlock::CreateAndLock(shared, false);  // re-entrant
  EXPECT_EQ(shared, first);
  EXPECT_FALSE(OnOtherThread([&] { return shared->TryLock(); }));
  // Two calls of CreateAndLock made two levels of hold, so two Unlocks are due before the padlock
  // is freed.
  shared->Unlock();
  shared->Unlock();
  zbFreeAndNil(shared);
}

// --- TzbEvent and TzbEventPool ------------------------------------------------

TEST(Event, WaitForRaisesTheTimeOutErrorWhenNeverSignalled) {
  std::unique_ptr<TzbEvent> event(zbNew<TzbEvent>());
  // Caught by hand instead of with EXPECT_THROW, because both the error code and the message are
  // checked.
  try {
    event->WaitFor(10);
    FAIL() << "no time-out";
  } catch (const EzbSyncException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15461u);
    EXPECT_NE(e.Message().find("The operation could not be completed in the allotted time."),
              std::string::npos)
        << e.Message();
  }
}

TEST(Event, IsAutoResetAndZeroMeansNoLimit) {
  std::unique_ptr<TzbEvent> event(zbNew<TzbEvent>());
  event->SignalEvent();
  event->SignalEvent();  // still one signal
  // Uses up the one stored signal. The short wait after it then times out, which shows that the
  // second SignalEvent was not counted.
  event->WaitFor(0);
  EXPECT_EQ(event->WaitForQuietly(1), zbWaitTimeout);

  std::latch waiting(1);
  std::thread waiter([&] {
    waiting.count_down();
    event->WaitFor(0);
  });
  // The waiter may not have reached WaitFor yet. That does no harm, since the signal stays set
  // until one wait takes it.
  waiting.wait();
  event->SignalEvent();
  waiter.join();
  EXPECT_EQ(event->WaitForQuietly(1), zbWaitTimeout);
}

TEST(Event, BorrowsItsHandleFromThePoolAndResetsIt) {
  TzbEventHandle handle;
  {
    std::unique_ptr<TzbEvent> first(zbNew<TzbEvent>());
    handle = first->Handle();
    // Left signalled on purpose: without a reset, the next borrower's first wait would return at
    // once.
    first->SignalEvent();  // goes back to the pool set
  }
  std::unique_ptr<TzbEvent> second(zbNew<TzbEvent>());
  EXPECT_EQ(second->Handle(), handle);  // the pool is a stack
  EXPECT_EQ(second->WaitForQuietly(1), zbWaitTimeout);
}

TEST(EventPool, HandsOutStoredHandlesThenNewOnesAndFlushesToTheRetainCount) {
  // Starts with 3 handles and retains 1. Five Gets use up the 3 stored ones and make 2 more, and
  // after all 5 are put back Flush cuts the count to 1.
  std::unique_ptr<TzbEventPool> pool(zbNew<TzbEventPool>(3, 1));
  EXPECT_EQ(pool->Count(), 3);
  std::set<TzbEventHandle> handles;
  for (int i = 0; i < 5; ++i) {
    TzbEventHandle h = pool->Get();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->ManualReset());
    handles.insert(h);
  }
  // The set drops duplicates, so a size of 5 proves that no handle was given out twice.
  EXPECT_EQ(handles.size(), 5u);
  EXPECT_EQ(pool->Count(), 0);
  for (TzbEventHandle h : handles) pool->Put(h);
  EXPECT_EQ(pool->Count(), 5);
  pool->Flush();
  EXPECT_EQ(pool->Count(), 1);
}

// --- TzbThreadSafeStack -------------------------------------------------------

TEST(ThreadSafeStack, PopsLastInFirstOutAcrossPages) {
  std::unique_ptr<TzbThreadSafeStack> stack(zbNew<TzbThreadSafeStack>());
  EXPECT_EQ(stack->Pop(), nullptr);
  constexpr uintptr_t kItems = 600;  // a page holds 255 nodes
  // The numbers serve as pointers and are never dereferenced. They start at 1 because Pop answers
  // null for an empty stack. 600 items take 255 + 255 + 90 nodes, so pops cross page borders
  // twice.
  for (uintptr_t i = 1; i <= kItems; ++i) stack->Push(reinterpret_cast<void*>(i));
  EXPECT_EQ(stack->Count(), static_cast<int32_t>(kItems));
  for (uintptr_t i = kItems; i >= 1; --i) ASSERT_EQ(stack->Pop(), reinterpret_cast<void*>(i));
  EXPECT_EQ(stack->Pop(), nullptr);
  EXPECT_EQ(stack->Count(), 0);
  stack->Push(nullptr);  // nil is stored like any pointer
  // Checked by Count, as a Pop could not tell a stored null from an empty stack.
  EXPECT_EQ(stack->Count(), 1);
}

TEST(ThreadSafeStack, SurvivesManyThreadsPushingAndPopping) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  std::unique_ptr<TzbThreadSafeStack> stack(zbNew<TzbThreadSafeStack>());
  std::barrier start(kThreads);
  std::vector<std::vector<uintptr_t>> popped(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        // Each value is pushed once: thread 2 pushes 40001 to 60000, and all threads together
        // cover 1 to 160000.
        stack->Push(reinterpret_cast<void*>(uintptr_t(t) * kPerThread + i + 1));
        if (i % 3 != 0)
          if (void* p = stack->Pop()) popped[t].push_back(reinterpret_cast<uintptr_t>(p));
      }
    });
  for (auto& th : threads) th.join();
  std::vector<int> seen(size_t(kThreads) * kPerThread + 1);
  while (void* p = stack->Pop()) ++seen[reinterpret_cast<uintptr_t>(p)];
  for (const auto& list : popped)
    for (uintptr_t v : list) ++seen[v];
  // A 0 here is an item that got lost, a 2 one that was popped twice. Index 0 is skipped because
  // no thread pushes it.
  for (size_t v = 1; v < seen.size(); ++v) ASSERT_EQ(seen[v], 1) << v;
  EXPECT_EQ(stack->Count(), 0);
}

// --- Manual events ------------------------------------------------------------

TEST(ManualEvent, StaysSetForEveryWaiterUntilReused) {
  TzbIntf<IzbManualEvent> event = zbCreateManualEvent();
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->Handle()->ManualReset());
  EXPECT_EQ(event->Handle()->Wait(1), zbWaitTimeout);  // created not set

  constexpr int kWaiters = 4;
  std::latch waiting(kWaiters);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&, copy = event] {
      waiting.count_down();
      // Each waiter waits through its own reference, copied when its thread was created.
      copy->WaitFor();
    });
  waiting.wait();
  // One Signal has to release all four waiters, including any that call WaitFor only afterwards.
  event->Signal();
  for (auto& th : waiters) th.join();
  event->WaitFor();  // still set
}

TEST(ManualEvent, ReleasedEventsAreCachedAndComeBackReset) {
  TzbIntf<IzbManualEvent> event = zbCreateManualEvent();
  TzbEventHandle handle = event->Handle();
  event->Signal();
  // Counted after the event was taken, so there is room for it to come back and the count must
  // rise by exactly one.
  const uint32_t cached = zbManualEventCacheCount();
  event.Reset();
  EXPECT_EQ(zbManualEventCacheCount(), cached + 1);
  TzbIntf<IzbManualEvent> reused = zbCreateManualEvent();
  EXPECT_EQ(reused->Handle(), handle);
  EXPECT_EQ(zbManualEventCacheCount(), cached);
  // The event was signalled before its release, so a time-out here proves that it was reset on the
  // way.
  EXPECT_EQ(reused->Handle()->Wait(1), zbWaitTimeout);
}

TEST(ManualEvent, TheCacheKeepsAtMost128) {
  // Drain the cache first, so that every release below is counted.
  const size_t count = 129 + zbManualEventCacheCount();
  std::vector<TzbIntf<IzbManualEvent>> events;
  // With 5 events cached, 134 are taken: 5 empty the cache and 129 are new. Releasing them all
  // offers the cache more than 128, so the limit is put to use.
  for (size_t i = 0; i < count; ++i) events.push_back(zbCreateManualEvent());
  EXPECT_EQ(zbManualEventCacheCount(), 0u);
  events.clear();
  EXPECT_EQ(zbManualEventCacheCount(), 128u);
}

TEST(ManualEvent, CacheSurvivesManyThreadsTakingAndReleasing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        TzbIntf<IzbManualEvent> a = zbCreateManualEvent();
        TzbIntf<IzbManualEvent> b = zbCreateManualEvent();
        // Both are held at the same time, so getting one event twice would mean that the cache
        // handed out an entry that was in use.
        EXPECT_NE(a.Get(), b.Get());
        b->Signal();
        b->WaitFor();
      }
    });
  for (auto& th : threads) th.join();
  // Only the limit can be checked, since how many events are new and how many reused depends on
  // timing.
  EXPECT_LE(zbManualEventCacheCount(), 128u);
}

// --- Breath method -------------------------------------------------------------

TEST(Breath, CallsTheMethodOfTheCallingThreadOnly) {
  int calls = 0;
  zbBreath();  // none installed: nothing happens
  zbSetThreadBreath([&] { ++calls; });
  zbBreath();
  zbBreath();
  // This thread has no method of its own, so its call must leave the counter alone.
  std::thread([] { zbBreath(); }).join();
  EXPECT_EQ(calls, 2);
  // The method captures a local by reference, so it must not stay installed on this thread beyond
  // the test.
  zbClearThreadBreath();
  zbBreath();
  EXPECT_EQ(calls, 2);
}

TEST(BreathDeathTest, MisuseIsAProgrammingError) {
  // Runs each death statement in a freshly started process instead of a bare fork, which is the
  // sturdier choice in a program that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEBUG_DEATH(zbClearThreadBreath(), "without a breath method");
  EXPECT_DEBUG_DEATH(zbSetThreadBreath(nullptr), "nil method");
  EXPECT_DEBUG_DEATH(
      {
        zbSetThreadBreath([] {});
        zbSetThreadBreath([] {});
      },
      "while a breath method is installed");
}

}  // namespace

#include "remoting/zbllThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zbEvent.h"
#include "remoting/zbllKeepAliveService.h"

namespace {

class TNumbered : public TzbThreadSafeQueueItem {
 public:
  TNumbered(int aProducer, int aNumber) noexcept : Producer(aProducer), Number(aNumber) { ++sLive; }
  ~TNumbered() override { --sLive; }
  int Producer;
  int Number;
  static std::atomic<int> sLive;
};
std::atomic<int> TNumbered::sLive{0};

// Takes the item and gives its number, -1 for nil.
int Take(TzbThreadSafeQueue& aQueue, uint32_t aTimeout = 0) {
  std::unique_ptr<TzbThreadSafeQueueItem> item(aQueue.Dequeue(aTimeout));
  return item ? static_cast<TNumbered*>(item.get())->Number : -1;
}

TEST(ThreadSafeQueue, ItemsAndListsComeOutInTheOrderTheyWentIn) {
  std::unique_ptr<TzbThreadSafeQueue> queue(zbNew<TzbThreadSafeQueue>());
  EXPECT_EQ(Take(*queue), -1);  // empty, at once
  queue->Enqueue(zbNew<TNumbered>(0, 1));
  auto* list = zbNew<TzbQueueItemList>();
  for (int n = 2; n <= 4; ++n) list->Add(zbNew<TNumbered>(0, n));
  queue->Enqueue(list);
  EXPECT_EQ(Take(*queue), 1);  // the rest moves to the lock-free list
  queue->Enqueue(zbNew<TNumbered>(0, 5));
  queue->Enqueue(zbNew<TzbQueueItemList>());  // an empty list adds nothing
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(Take(*queue), n);
  EXPECT_EQ(Take(*queue), -1);
  EXPECT_EQ(TNumbered::sLive.load(), 0);
}

TEST(ThreadSafeQueue, DestroyingAQueueFreesTheItemsInBothLists) {
  {
    std::unique_ptr<TzbThreadSafeQueue> queue(zbNew<TzbThreadSafeQueue>());
    for (int n = 0; n < 4; ++n) queue->Enqueue(zbNew<TNumbered>(0, n));
    EXPECT_EQ(Take(*queue), 0);  // 1..3 now wait in the lock-free list
    queue->Enqueue(zbNew<TNumbered>(0, 4));
    EXPECT_EQ(TNumbered::sLive.load(), 4);
  }
  EXPECT_EQ(TNumbered::sLive.load(), 0);
}

TEST(ThreadSafeQueue, TerminateWakesEveryWaiterWithNil) {
  std::unique_ptr<TzbThreadSafeQueue> queue(zbNew<TzbThreadSafeQueue>());
  std::vector<std::thread> waiters;
  std::atomic<int> nils{0};
  for (int t = 0; t < 4; ++t)
    waiters.emplace_back([&] {
      if (Take(*queue, zbInfinite) == -1) ++nils;
    });
  queue->Terminate();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(nils.load(), 4);
  queue->Enqueue(zbNew<TNumbered>(0, 1));
  EXPECT_EQ(Take(*queue, zbInfinite), -1);  // terminated: nothing comes out
}

// A platform wait that fails.
class TFailingQueue : public TzbThreadSafeQueue {
 protected:
  uint32_t WaitForEvents(uint32_t) override {
    zbSetLastOSError(EINVAL);
    return zbWaitFailed;
  }
};

TEST(ThreadSafeQueue, AFailedWaitRaisesTheOSErrorWithItsAction) {
  std::unique_ptr<TzbThreadSafeQueue> queue(zbNew<TFailingQueue>());
  try {
    queue->Dequeue(0);
    FAIL() << "no error";
  } catch (const EzbBaseException& e) {
    EXPECT_NE(e.Message().find("TzbThreadSafeQueue.Dequeue/WaitForMultipleObjects"), std::string::npos)
        << e.Message();
  }
}

TEST(ThreadSafeQueueThreads, ProducersAndConsumersKeepEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kItems = 3000;  // per producer
  std::unique_ptr<TzbThreadSafeQueue> queue(zbNew<TzbThreadSafeQueue>());
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int n = 0; n < kItems; ++n) {
        if (n % 7 == 3) {  // now and then a list of three
          auto* list = zbNew<TzbQueueItemList>();
          for (int k = 0; k < 3 && n < kItems; ++k, ++n) list->Add(zbNew<TNumbered>(p, n));
          --n;
          queue->Enqueue(list);
        } else {
          queue->Enqueue(zbNew<TNumbered>(p, n));
        }
      }
    });
  }
  std::atomic<int> taken{0};
  std::vector<std::vector<int>> received(kConsumers * kProducers);
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      std::vector<int> last(kProducers, -1);
      while (taken.load() < kProducers * kItems) {
        // A generous limit only: the producers always finish.
        std::unique_ptr<TzbThreadSafeQueueItem> item(queue->Dequeue(100));
        if (!item) continue;
        ++taken;
        const auto* numbered = static_cast<TNumbered*>(item.get());
        received[c * kProducers + numbered->Producer].push_back(numbered->Number);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> seen(kProducers, 0);
  for (int c = 0; c < kConsumers; ++c) {
    for (int p = 0; p < kProducers; ++p) {
      const std::vector<int>& got = received[c * kProducers + p];
      for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "consumer " << c << " producer " << p;
      seen[p] += static_cast<int>(got.size());
    }
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(seen[p], kItems);
  EXPECT_EQ(TNumbered::sLive.load(), 0);
}

// --- Keep-alive -------------------------------------------------------------------

TEST(KeepAliveService, TimeLeftKeepsDeadlinesAcrossTheWrap) {
  struct TCase {
    uint32_t Since;
    uint32_t Now;
    uint32_t Left;
  };
  const TCase cases[] = {
      {1000, 1000, 30000},              // just handed over
      {1000, 21000, 10000},             //
      {1000, 31000, 0},                 // the deadline
      {1000, 500, 0},                   // the tick wrapped after since: long past
      {0xFFFFF000u, 0xFFFFF000u, 30000},  // the deadline lies past the wrap
      {0xFFFFF000u, 0xFFFFFFFFu, 30000 - 0xFFF},
      {0xFFFFF000u, 0x100u, 30000 - 0x1100},
      {0xFFFFF000u, 0xFFFFF000u + 30000, 0},
      {0xFFFFF000u, 0x80000000u, 0},
  };
  uint32_t fakeNow = 0;
  static std::atomic<uint32_t>* sNow;
  std::atomic<uint32_t> now{0};
  sNow = &now;
  zbSetKeepAliveClock([] { return sNow->load(); }, nullptr);
  std::unique_ptr<TzbKeepAliveQueue> queue(zbNew<TzbKeepAliveQueue>(30000));
  for (const TCase& c : cases) {
    now = c.Since;
    TzbKeepAliveItem item(queue.get(), nullptr);
    fakeNow = c.Now;
    EXPECT_EQ(item.TimeLeft(fakeNow), c.Left) << std::hex << c.Since << " " << c.Now;
  }
  queue.reset();
  zbSetKeepAliveClock(nullptr, nullptr);
}

// The fake clock: a wait on the die event passes the time it was asked for,
// unless the queue ended.
std::atomic<uint32_t> gFakeTick{0};
std::atomic<uint32_t> gAskedWait{0};

uint32_t FakeTick() { return gFakeTick.load(); }

uint32_t FakeWait(TzbPlatformEvent& aDieEvent, uint32_t aTimeout) {
  if (aDieEvent.Wait(0) == zbWaitObject0) return zbWaitObject0;
  gAskedWait = aTimeout;
  gFakeTick += aTimeout;
  return zbWaitTimeout;
}

// Tells when its last reference went, and the fake tick then.
class TWatched : public TzbInterfacedObject {
 public:
  struct TSeen {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Released = false;
    uint32_t Tick = 0;
  };
  explicit TWatched(TSeen& aSeen) : fSeen(aSeen) {}
  ~TWatched() override {
    std::lock_guard guard(fSeen.Lock);
    fSeen.Released = true;
    fSeen.Tick = gFakeTick.load();
    fSeen.Changed.notify_all();
  }

 private:
  TSeen& fSeen;
};

bool WaitReleased(TWatched::TSeen& aSeen) {
  std::unique_lock guard(aSeen.Lock);
  return aSeen.Changed.wait_for(guard, std::chrono::seconds(30), [&] { return aSeen.Released; });
}

TEST(KeepAliveService, AReferenceIsReleasedThirtySecondsLaterOnTheFakeClock) {
  for (uint32_t start : {5000u, 0xFFFFFFFFu - 1000u}) {  // the second crosses the wrap
    gFakeTick = start;
    gAskedWait = 0;
    zbSetKeepAliveClock(&FakeTick, &FakeWait);
    TWatched::TSeen seen;
    {
      TzbIntf<IInterface> watched(zbNew<TWatched>(seen));
      zbKeepAlive(watched.Get());
    }
    ASSERT_TRUE(WaitReleased(seen));
    EXPECT_EQ(gAskedWait.load(), zbKeepAliveTime);
    EXPECT_EQ(seen.Tick, start + zbKeepAliveTime);
    zbSetKeepAliveClock(nullptr, nullptr);
  }
}

TEST(KeepAliveService, TerminatingTheQueueReleasesAtOnce) {
  TWatched::TSeen current;
  TWatched::TSeen waiting;
  std::unique_ptr<TzbKeepAliveQueue> queue(zbNew<TzbKeepAliveQueue>(0x7FFFFFFF));  // the real clock
  {
    TzbIntf<IInterface> first(zbNew<TWatched>(current));
    TzbIntf<IInterface> second(zbNew<TWatched>(waiting));
    queue->KeepAlive(first.Get());
    queue->KeepAlive(second.Get());
  }
  EXPECT_FALSE(current.Released);
  queue->Terminate();
  queue.reset();
  EXPECT_TRUE(current.Released);
  EXPECT_TRUE(waiting.Released);
}

}  // namespace

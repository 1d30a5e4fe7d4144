// The thread-safe queue against a std::deque under a std::mutex with a
// std::condition_variable: enqueue-dequeue pairs per second with four
// producers and four consumers, each run checking that every item came out
// once. And the cost of entering and leaving a call context (a root context
// made current and put away again, with one outgoing call counted) against
// an empty function call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zbEvent.h"
#include "remoting/zbllThreadSafeQueue.h"
#include "remoting/zbrbCallContext.h"

namespace {

// Measures queue throughput and call context overhead, each beside a plain counterpart. In both
// queue benchmarks, every iteration starts its own producers and consumers, so thread start and
// join are part of the time. Consumers share an atomic count, and the one that takes the last item
// ends the run for the others. Count and sum are then compared with the known totals, and a
// mismatch aborts the process.
constexpr int kProducers = 4;
constexpr int kConsumers = 4;
constexpr int64_t kItemsPerProducer = 25000;

void ThreadSafeQueueCheck(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "benchmark result wrong: %s\n", aWhat);
    std::abort();
  }
}

class TValueItem : public TzbThreadSafeQueueItem {
 public:
  explicit TValueItem(int64_t aValue) noexcept : Value(aValue) {}
  int64_t Value;
};

// The sum of every value the producers send.
constexpr int64_t ThreadSafeQueueExpectedSum() {
  // Each producer sends 0 to 24999, which adds up to 312487500; four of them give 1249950000.
  return kProducers * (kItemsPerProducer * (kItemsPerProducer - 1) / 2);
}

void BM_ThreadSafeQueuePairs(benchmark::State& aState) {
  for (auto _ : aState) {
    std::unique_ptr<TzbThreadSafeQueue> queue(zbNew<TzbThreadSafeQueue>());
    std::atomic<int64_t> sum{0};
    std::atomic<int64_t> count{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
      threads.emplace_back([&] {
        for (int64_t n = 0; n < kItemsPerProducer; ++n) queue->Enqueue(zbNew<TValueItem>(n));
      });
    for (int c = 0; c < kConsumers; ++c)
      threads.emplace_back([&] {
        int64_t own = 0;
        for (;;) {
          // The consumer owns what it dequeues, so each item is deleted at the end of its pass.
          std::unique_ptr<TzbThreadSafeQueueItem> item(queue->Dequeue(zbInfinite));
          if (!item) break;  // terminated
          own += static_cast<TValueItem*>(item.get())->Value;
          // The increment is atomic, so exactly one consumer sees 100000. By then every item has
          // been taken out, and ending the queue loses none while it releases consumers in their
          // endless wait.
          if (++count == kProducers * kItemsPerProducer) queue->Terminate();
        }
        sum += own;
      });
    // The threads hold references to this iteration's locals, so all must end before the totals
    // are read and the queue goes away.
    for (std::thread& t : threads) t.join();
    ThreadSafeQueueCheck(count.load() == kProducers * kItemsPerProducer && sum.load() == ThreadSafeQueueExpectedSum(), "queue lost items");
  }
  aState.SetItemsProcessed(aState.iterations() * kProducers * kItemsPerProducer);
}
// Real time is used because the work runs in threads started here, which the main thread's CPU
// time would not show.
BENCHMARK(BM_ThreadSafeQueuePairs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StdDequeMutexPairs(benchmark::State& aState) {
  for (auto _ : aState) {
    // Holds plain values, so unlike the queue above it needs no item object for each number.
    std::deque<int64_t> queue;
    std::mutex lock;
    std::condition_variable available;
    bool done = false;
    std::atomic<int64_t> sum{0};
    std::atomic<int64_t> count{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
      threads.emplace_back([&] {
        for (int64_t n = 0; n < kItemsPerProducer; ++n) {
          {
            std::lock_guard guard(lock);
            queue.push_back(n);
          }
          available.notify_one();
        }
      });
    for (int c = 0; c < kConsumers; ++c)
      threads.emplace_back([&] {
        int64_t own = 0;
        for (;;) {
          std::unique_lock guard(lock);
          available.wait(guard, [&] { return done || !queue.empty(); });
          // The wait ends on done or on an item, so an empty deque here means done.
          if (queue.empty()) break;
          own += queue.front();
          queue.pop_front();
          // Must come before the count: the last consumer locks the same mutex again below, and it
          // is not recursive.
          guard.unlock();
          if (++count == kProducers * kItemsPerProducer) {
            // Setting done under the lock keeps a consumer from missing it between testing the
            // condition and going to sleep.
            std::lock_guard end(lock);
            done = true;
            available.notify_all();
          }
        }
        sum += own;
      });
    for (std::thread& t : threads) t.join();
    ThreadSafeQueueCheck(count.load() == kProducers * kItemsPerProducer && sum.load() == ThreadSafeQueueExpectedSum(), "deque lost items");
  }
  aState.SetItemsProcessed(aState.iterations() * kProducers * kItemsPerProducer);
}
BENCHMARK(BM_StdDequeMutexPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Call context -----------------------------------------------------------------

void BM_CallContextEnterLeave(benchmark::State& aState) {
  for (auto _ : aState) {
    TzbIntf<IzbCallContext> context;
    zbGetCallContext(context);
    context->Enter();
    benchmark::DoNotOptimize(context.Get());
    context->Leave();
  }
  ThreadSafeQueueCheck(!zbHasCallContext(), "a context stayed current");
}
BENCHMARK(BM_CallContextEnterLeave);

// Kept out of line so that the loop pays for a real call.
__attribute__((noinline)) void EmptyCall(void* aArg) { benchmark::DoNotOptimize(aArg); }

void BM_EmptyFunctionCall(benchmark::State& aState) {
  int value = 0;
  for (auto _ : aState) EmptyCall(&value);
}
BENCHMARK(BM_EmptyFunctionCall);

}  // namespace

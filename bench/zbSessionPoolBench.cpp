// Handing out and taking back a pooled session under contention: eight
// threads, each kRounds times taking one and giving it back at once.
//
// Ours: TzbSessionPool over the started in-process engine, AcquireSession
// and the session's Release (owner checks, the default flag, the release
// notification to its databases, the pool's padlock around the idle stack).
// The pool holds eight logged-on sessions before the run.
//
// Theirs, as floors: a bare free list of eight pointers in a std::vector
// behind a std::mutex (pop_back, push_back), and the lock-free
// TzbThreadSafeStack alone (Pop, Push). "vs_mutex_list" and "vs_stack" are
// our hand-outs per second over theirs.
//
// Each benchmark runs once; the floors run first.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "client/zbdbSessionPool.h"
#include "foundation/zbllSync.h"

namespace {

using zbBench::Fail;

constexpr int kThreads = 8;
constexpr int kRounds = 100000;
constexpr int64_t kHandOuts = int64_t{kThreads} * kRounds;

double gMutexRate = 0;
double gStackRate = 0;

// Runs aRound kRounds times on each of kThreads threads started together;
// the seconds from the start to the last one's end.
template <class F>
double Contended(F &&aRound) {
  std::latch ready(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) aRound();
    });
  ready.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  for (std::thread &thread : threads) thread.join();
  return zbBench::Since(start);
}

// One timed contended run per iteration of aState; the mean seconds.
template <class F>
double TimedRuns(benchmark::State &aState, F &&aRound) {
  double seconds = 0;
  for (auto _ : aState) seconds += Contended(aRound);
  aState.SetItemsProcessed(aState.iterations() * kHandOuts);
  return seconds / static_cast<double>(aState.iterations());
}

void Report(benchmark::State &aState, double aSeconds) {
  aState.counters["handouts_per_s"] = static_cast<double>(kHandOuts) / aSeconds;
}

void BM_MutexFreeList(benchmark::State &aState) {
  std::mutex lock;
  std::vector<void *> free;
  std::vector<int> items(kThreads);
  for (int &item : items) free.push_back(&item);
  std::atomic<int> empty{0};
  const double seconds = TimedRuns(aState, [&] {
    void *item;
    {
      std::lock_guard guard(lock);
      if (free.empty()) {
        ++empty;
        return;
      }
      item = free.back();
      free.pop_back();
    }
    benchmark::DoNotOptimize(item);
    std::lock_guard guard(lock);
    free.push_back(item);
  });
  if (empty != 0 || free.size() != items.size()) Fail("the free list lost an item");
  gMutexRate = static_cast<double>(kHandOuts) / seconds;
  Report(aState, seconds);
}

void BM_ThreadSafeStackAlone(benchmark::State &aState) {
  TzbThreadSafeStack stack;
  std::vector<int> items(kThreads);
  for (int &item : items) stack.Push(&item);
  std::atomic<int> empty{0};
  const double seconds = TimedRuns(aState, [&] {
    void *item = stack.Pop();
    if (!item) {
      ++empty;
      return;
    }
    benchmark::DoNotOptimize(item);
    stack.Push(item);
  });
  if (empty != 0 || stack.Count() != kThreads) Fail("the stack lost an item");
  gStackRate = static_cast<double>(kHandOuts) / seconds;
  Report(aState, seconds);
}

void BM_SessionPoolAcquireRelease(benchmark::State &aState) {
  const std::string dir = zbBench::TempDir("zbSessionPoolBench");
  {
    std::unique_ptr<TzbServerEngine> engine = zbBench::StartEngine(dir, 64);
    TzbSessionPool pool;
    pool.SetName("BenchPool");
    pool.SetServerEngine(engine.get());
    pool.SetUserName("bench");
    pool.SetPassword("bench");
    pool.Open();
    std::vector<TzbPooledSession *> warm;
    for (int i = 0; i < kThreads; ++i) warm.push_back(pool.AcquireSession());
    for (TzbPooledSession *session : warm) session->Release();
    const int32_t sessions = engine->SessionCount();

    const double seconds = TimedRuns(aState, [&] { pool.AcquireSession()->Release(); });
    if (pool.OutstandingSessions() != 0) Fail("a session stayed out");
    if (engine->SessionCount() != sessions) Fail("the pool logged on again");
    Report(aState, seconds);
    const double rate = static_cast<double>(kHandOuts) / seconds;
    if (gMutexRate > 0) aState.counters["vs_mutex_list"] = rate / gMutexRate;
    if (gStackRate > 0) aState.counters["vs_stack"] = rate / gStackRate;
    pool.Close();
    pool.SetServerEngine(nullptr);
    engine->SetActive(false);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_MutexFreeList)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadSafeStackAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionPoolAcquireRelease)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

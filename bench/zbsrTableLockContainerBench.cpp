// A record lock taken and released on one table's lock container, against a
// std::set<int64_t> of locked references under a std::mutex, on 1 and 8
// threads. Each thread has a cursor and a session of its own and locks
// records no other thread locks, so nothing waits; 64 records stay locked by
// another cursor throughout, on both sides, so the searches are not trivial.
// After the figures the run prints the container's throughput as a ratio of
// the set's, per thread count.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbBenchServerObjects.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrTableLockContainer.h"

namespace {

constexpr int kMaxThreads = 8;
constexpr int64_t kBackgroundLocks = 64;
// Each thread cycles through its own references, between the background ones.
constexpr int64_t kOwnRecords = 16;

// The reference thread aThread locks in its iteration aI.
int64_t RefNr(int aThread, int64_t aI) {
  return (aI % kOwnRecords) * 1000 * (kMaxThreads + 1) + (aThread + 1) * 1000 + 1;
}

struct TWorld {
  std::vector<TzbAbstractCursor*> Cursors;  // one per thread, the last holds the background locks
  TzbTableLockContainer Locks;
  std::mutex SetLock;
  std::set<int64_t> Set;

  TWorld() {
    for (int i = 0; i <= kMaxThreads; ++i) {
      auto* session = zbCreateServerObject<TBenchSession>();
      Cursors.push_back(zbCreateServerObject<TBenchCursor>(zbCreateServerObject<TBenchDatabase>(session)));
    }
    for (int64_t r = 0; r < kBackgroundLocks; ++r) {
      const int64_t refNr = r * 1000 * (kMaxThreads + 1) / 4;
      if (Locks.GetRecordLock(nullptr, Cursors[kMaxThreads], refNr, true, nullptr) != lrGrantedNew)
        zbBench::Fail("background lock");
      Set.insert(refNr);
    }
  }
};

TWorld& World() {
  static TWorld* world = new TWorld();  // lives for the process
  return *world;
}

// Only the background locks are left.
void CheckBackgroundOnly(const benchmark::State&) {
  TWorld& world = World();
  if (world.Set.size() != kBackgroundLocks) zbBench::Fail("the set kept a lock");
  for (int t = 0; t < kMaxThreads; ++t)
    for (int64_t i = 0; i < kOwnRecords; ++i)
      if (world.Locks.IsRecordLocked(world.Cursors[static_cast<size_t>(t)], RefNr(t, i)) != lpNotAtAll)
        zbBench::Fail("the container kept a lock");
}

void BM_TableLockContainer_RecordLock(benchmark::State& aState) {
  TWorld& world = World();
  const int thread = aState.thread_index();
  TzbAbstractCursor* cursor = world.Cursors[static_cast<size_t>(thread)];
  int64_t i = 0;
  for (auto _ : aState) {
    const int64_t refNr = RefNr(thread, i++);
    if (world.Locks.GetRecordLock(nullptr, cursor, refNr, false, nullptr) != lrGrantedNew) zbBench::Fail("lock");
    if (!world.Locks.ReleaseRecordLock(cursor, refNr, nullptr)) zbBench::Fail("release");
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_TableLockContainer_RecordLock)
    ->Threads(1)
    ->Threads(kMaxThreads)
    ->UseRealTime()
    ->Teardown(CheckBackgroundOnly);

void BM_MutexSet_RecordLock(benchmark::State& aState) {
  TWorld& world = World();
  const int thread = aState.thread_index();
  int64_t i = 0;
  for (auto _ : aState) {
    const int64_t refNr = RefNr(thread, i++);
    {
      std::lock_guard guard(world.SetLock);
      if (!world.Set.insert(refNr).second) zbBench::Fail("set lock");
    }
    std::lock_guard guard(world.SetLock);
    if (world.Set.erase(refNr) != 1) zbBench::Fail("set release");
  }
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_MutexSet_RecordLock)->Threads(1)->Threads(kMaxThreads)->UseRealTime()->Teardown(CheckBackgroundOnly);

// The console report, and the throughput of each run kept for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aReports) override {
    ConsoleReporter::ReportRuns(aReports);
    for (const Run& run : aReports) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) fRates[{run.run_name.function_name, run.threads}] = it->second.value;
    }
  }

  void PrintRatios() const {
    std::printf("\nrecord lock + release, container throughput / mutex-guarded set throughput:\n");
    for (int64_t threads : {int64_t{1}, int64_t{kMaxThreads}}) {
      auto zb = fRates.find({"BM_TableLockContainer_RecordLock", threads});
      auto set = fRates.find({"BM_MutexSet_RecordLock", threads});
      if (zb == fRates.end() || set == fRates.end() || set->second <= 0) continue;
      std::printf("  %2lld thread(s): %.2f (%.3g vs %.3g per second)\n", static_cast<long long>(threads),
                  zb->second / set->second, zb->second, set->second);
    }
  }

 private:
  std::map<std::pair<std::string, int64_t>, double> fRates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

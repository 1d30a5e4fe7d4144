// The per-call envelope of the server objects against the standard library:
// resolving a client's cursor identifier and taking and releasing its
// session's lock, on 1 and 16 threads (each with a session of its own),
// against a std::unordered_map under a std::mutex and a std::mutex per
// session; and the deadline check against a bare clock_gettime.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bench/zbBenchFail.h"
#include "bench/zbBenchServerObjects.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrTimeoutHandling.h"

namespace {

constexpr int kSessions = 16;

using zbBench::Fail;

struct TServerEngineWorld {
  struct TEntry {
    TzbAbstractSession* Session;
    TzbAbstractCursor* Cursor;
  };
  std::vector<TEntry> Entries;
  // The standard-library pair: identifier to object under one mutex, and a
  // mutex per session.
  std::mutex MapLock;
  std::unordered_map<uint32_t, TzbAbstractCursor*> Map;
  std::vector<std::unique_ptr<std::mutex>> SessionLocks;

  TServerEngineWorld() {
    for (int i = 0; i < kSessions; ++i) {
      auto* session = zbCreateServerObject<TBenchSession>();
      auto* db = zbCreateServerObject<TBenchDatabase>(session);
      auto* cursor = zbCreateServerObject<TBenchCursor>(db);
      Entries.push_back({session, cursor});
      Map.emplace(cursor->RemoteID(), cursor);
      SessionLocks.push_back(std::make_unique<std::mutex>());
    }
  }
};

TServerEngineWorld& ServerEngineWorld() {
  static TServerEngineWorld* world = new TServerEngineWorld();  // lives for the process
  return *world;
}

void BM_LookupAndSessionLock(benchmark::State& aState) {
  const TServerEngineWorld::TEntry& entry = ServerEngineWorld().Entries[static_cast<size_t>(aState.thread_index())];
  const TzbSessionID sessionID = entry.Session->RemoteID();
  const TzbBaseID cursorID = entry.Cursor->RemoteID();
  for (auto _ : aState) {
    TzbServerObjectRef<TzbAbstractCursor> found;
    if (TzbAbstractServerObject::LookupByID(sessionID, cursorID, found) != 0) Fail("lookup");
    IzbSimpleLock* lock = found->SharedLock();
    lock->Lock();
    uint32_t result = 0;
    lock->Unlock(result);
    if (result != 0) Fail("unlock");
  }
}
BENCHMARK(BM_LookupAndSessionLock)->Threads(1)->Threads(16)->UseRealTime();

void BM_UnorderedMapAndMutex(benchmark::State& aState) {
  TServerEngineWorld& world = ServerEngineWorld();
  const size_t index = static_cast<size_t>(aState.thread_index());
  const uint32_t cursorID = world.Entries[index].Cursor->RemoteID();
  std::mutex& sessionLock = *world.SessionLocks[index];
  for (auto _ : aState) {
    TzbAbstractCursor* found;
    {
      std::lock_guard guard(world.MapLock);
      auto it = world.Map.find(cursorID);
      found = it == world.Map.end() ? nullptr : it->second;
    }
    if (!found) Fail("map lookup");
    sessionLock.lock();
    benchmark::DoNotOptimize(found);
    sessionLock.unlock();
  }
}
BENCHMARK(BM_UnorderedMapAndMutex)->Threads(1)->Threads(16)->UseRealTime();

void BM_CheckDeadline(benchmark::State& aState) {
  zbSetDeadline(3600000, true);
  for (auto _ : aState) zbCheckDeadline();
  zbSetDeadline(0, true);
}
BENCHMARK(BM_CheckDeadline);

void BM_ClockGetTime(benchmark::State& aState) {
  for (auto _ : aState) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGetTime);

}  // namespace

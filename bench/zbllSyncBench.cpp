// The engine's locks against the standard library's: the padlock against
// std::recursive_mutex, the reader/writer portal against std::shared_mutex,
// the lock-free pointer stack against a vector under a mutex. Each pair does
// the same work on the same data; every run checks what it guarded.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "bench/zbBenchFail.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllSyncPortal.h"

namespace {

// What every run counts: iterations done by all threads and what the locked
// sections saw or changed.
std::atomic<int64_t> gIterations{0};
int64_t gGuarded = 0;  // changed only under the lock being measured
std::atomic<int64_t> gPushed{0};
std::atomic<int64_t> gPopped{0};

using zbBench::Fail;

void ResetCounts(const benchmark::State&) {
  gIterations = 0;
  gGuarded = 0;
  gPushed = 0;
  gPopped = 0;
}

void CheckGuardedEqualsIterations(const benchmark::State&) {
  if (gGuarded != gIterations.load()) Fail("a locked counter lost increments");
}

// Writers add 16 per write, one write in 16 iterations.
void CheckMixed(const benchmark::State&) {
  if (gGuarded % 16 != 0) Fail("a write was torn");
}

void CheckStack(const benchmark::State&) {
  if (gPushed.load() != gPopped.load()) Fail("the stack lost or invented pointers");
}

// --- Padlock against std::recursive_mutex ---------------------------------------

TzbPadlock* gPadlock = nullptr;
std::recursive_mutex gRecursiveMutex;

// Argument 1: the fast lock that spins before it sleeps; 0: the plain one.
void MakePadlock(const benchmark::State& aState) {
  ResetCounts(aState);
  gPadlock = zbNew<TzbPadlock>(aState.range(0) != 0);
}

void FreePadlock(const benchmark::State& aState) {
  CheckGuardedEqualsIterations(aState);
  zbFreeAndNil(gPadlock);
}

void BM_Padlock(benchmark::State& aState) {
  for (auto _ : aState) {
    gPadlock->Lock();
    ++gGuarded;
    gPadlock->Unlock();
  }
  gIterations += static_cast<int64_t>(aState.iterations());
}
BENCHMARK(BM_Padlock)
    ->Setup(MakePadlock)
    ->Teardown(FreePadlock)
    ->Arg(1)
    ->Arg(0)
    ->ThreadRange(1, 8)
    ->UseRealTime();

void BM_RecursiveMutex(benchmark::State& aState) {
  for (auto _ : aState) {
    gRecursiveMutex.lock();
    ++gGuarded;
    gRecursiveMutex.unlock();
  }
  gIterations += static_cast<int64_t>(aState.iterations());
}
BENCHMARK(BM_RecursiveMutex)
    ->Setup(ResetCounts)
    ->Teardown(CheckGuardedEqualsIterations)
    ->ThreadRange(1, 8)
    ->UseRealTime();

// --- Portal against std::shared_mutex --------------------------------------------

TzbInternalReadWritePortal* gPortal = nullptr;
std::shared_mutex gSharedMutex;

void MakePortal(const benchmark::State& aState) {
  ResetCounts(aState);
  gPortal = zbNew<TzbInternalReadWritePortal>();
}

void FreePortal(const benchmark::State& aState) {
  CheckMixed(aState);
  zbFreeAndNil(gPortal);
}

void BM_PortalRead(benchmark::State& aState) {
  int64_t sum = 0;
  for (auto _ : aState) {
    gPortal->BeginRead();
    sum += gGuarded;
    gPortal->EndRead();
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 0) Fail("a reader saw a write that never happened");
}
BENCHMARK(BM_PortalRead)->Setup(MakePortal)->Teardown(FreePortal)->ThreadRange(1, 8)->UseRealTime();

void BM_SharedMutexRead(benchmark::State& aState) {
  int64_t sum = 0;
  for (auto _ : aState) {
    gSharedMutex.lock_shared();
    sum += gGuarded;
    gSharedMutex.unlock_shared();
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 0) Fail("a reader saw a write that never happened");
}
BENCHMARK(BM_SharedMutexRead)->Setup(ResetCounts)->Teardown(CheckMixed)->ThreadRange(1, 8)->UseRealTime();

// One write in 16 iterations; a write adds 1 sixteen times, so a reader that
// sees a value that is not a multiple of 16 saw a write half done.
void BM_PortalMixed(benchmark::State& aState) {
  int64_t n = 0;
  for (auto _ : aState) {
    if (++n % 16 == 0) {
      gPortal->BeginWrite();
      for (int i = 0; i < 16; ++i) ++gGuarded;
      gPortal->EndWrite();
    } else {
      gPortal->BeginRead();
      if (gGuarded % 16 != 0) Fail("a reader saw a write half done");
      gPortal->EndRead();
    }
  }
}
BENCHMARK(BM_PortalMixed)->Setup(MakePortal)->Teardown(FreePortal)->ThreadRange(1, 8)->UseRealTime();

void BM_SharedMutexMixed(benchmark::State& aState) {
  int64_t n = 0;
  for (auto _ : aState) {
    if (++n % 16 == 0) {
      std::unique_lock lock(gSharedMutex);
      for (int i = 0; i < 16; ++i) ++gGuarded;
    } else {
      std::shared_lock lock(gSharedMutex);
      if (gGuarded % 16 != 0) Fail("a reader saw a write half done");
    }
  }
}
BENCHMARK(BM_SharedMutexMixed)->Setup(ResetCounts)->Teardown(CheckMixed)->ThreadRange(1, 8)->UseRealTime();

// --- Lock-free stack against a vector under a mutex ---------------------------------

TzbThreadSafeStack* gStack = nullptr;
std::mutex gVectorMutex;
std::vector<void*> gVector;

void MakeStack(const benchmark::State& aState) {
  ResetCounts(aState);
  gStack = zbNew<TzbThreadSafeStack>();
}

void FreeStack(const benchmark::State& aState) {
  CheckStack(aState);
  if (gStack->Pop() != nullptr) Fail("the stack is not empty");
  zbFreeAndNil(gStack);
}

void ClearVector(const benchmark::State& aState) {
  CheckStack(aState);
  if (!gVector.empty()) Fail("the vector is not empty");
}

// Each iteration pushes one pointer and pops one; a thread's pop always
// finds something, as its own push came first.
void BM_ThreadSafeStack(benchmark::State& aState) {
  const auto base = static_cast<uintptr_t>(aState.thread_index() + 1) << 32;
  uintptr_t n = 0;
  int64_t pushed = 0, popped = 0;
  for (auto _ : aState) {
    const uintptr_t value = base + (++n);
    gStack->Push(reinterpret_cast<void*>(value));
    pushed += static_cast<int64_t>(value);
    popped += static_cast<int64_t>(reinterpret_cast<uintptr_t>(gStack->Pop()));
  }
  gPushed += pushed;
  gPopped += popped;
}
BENCHMARK(BM_ThreadSafeStack)->Setup(MakeStack)->Teardown(FreeStack)->ThreadRange(1, 8)->UseRealTime();

void BM_MutexVector(benchmark::State& aState) {
  const auto base = static_cast<uintptr_t>(aState.thread_index() + 1) << 32;
  uintptr_t n = 0;
  int64_t pushed = 0, popped = 0;
  for (auto _ : aState) {
    const uintptr_t value = base + (++n);
    {
      std::lock_guard lock(gVectorMutex);
      gVector.push_back(reinterpret_cast<void*>(value));
    }
    pushed += static_cast<int64_t>(value);
    void* p;
    {
      std::lock_guard lock(gVectorMutex);
      p = gVector.back();
      gVector.pop_back();
    }
    popped += static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
  }
  gPushed += pushed;
  gPopped += popped;
}
BENCHMARK(BM_MutexVector)->Setup(ResetCounts)->Teardown(ClearVector)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

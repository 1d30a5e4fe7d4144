// The engine allocator against the platform heap (glibc malloc, realloc,
// free) at 1, 8 and 16 threads: small items (the engine's objects and
// buffers), medium items, large blocks, and buffers grown by reallocation.
// Each iteration allocates a batch, writes every block, and frees the batch
// in another order than it was allocated. In the remote pattern each thread
// frees batches that other threads allocated, as a server frees a request's
// objects on another worker than the one that read it. Throughput is
// items_per_second: allocations and frees in pairs, all threads together.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"

namespace {

constexpr int kBatch = 64;

struct TEngine {
  static void* Get(size_t aSize) { return zbGetMemPtr(static_cast<int64_t>(aSize)); }
  static void Free(void* aP) { zbFreeMem(aP); }
  static void* Realloc(void* aP, size_t aSize) {
    zbReallocMem(aP, static_cast<int64_t>(aSize));
    return aP;
  }
};

struct TPlatform {
  static void* Get(size_t aSize) { return std::malloc(aSize); }
  static void Free(void* aP) { std::free(aP); }
  static void* Realloc(void* aP, size_t aSize) { return std::realloc(aP, aSize); }
};

// Sizes spread over [aLow, aHigh], the same sequence for both allocators.
std::vector<size_t> Sizes(size_t aLow, size_t aHigh, int aThread) {
  std::vector<size_t> sizes(kBatch);
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(aThread + 1);
  for (size_t& size : sizes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    size = aLow + x % (aHigh - aLow + 1);
  }
  return sizes;
}

template <class TAllocator>
void AllocFree(benchmark::State& aState, size_t aLow, size_t aHigh) {
  const std::vector<size_t> sizes = Sizes(aLow, aHigh, aState.thread_index());
  std::vector<unsigned char*> blocks(kBatch);
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) {
      auto* p = static_cast<unsigned char*>(TAllocator::Get(sizes[i]));
      if (!p) {
        aState.SkipWithError("allocation failed");
        return;
      }
      p[0] = static_cast<unsigned char>(i);
      p[sizes[i] - 1] = static_cast<unsigned char>(i);
      blocks[i] = p;
    }
    for (int i = 0; i < kBatch; ++i) {
      // Every other block first, then the rest: not the order of allocation.
      const int j = i < kBatch / 2 ? 2 * i : 2 * (i - kBatch / 2) + 1;
      if (blocks[j][0] != static_cast<unsigned char>(j) || blocks[j][sizes[j] - 1] != static_cast<unsigned char>(j)) {
        aState.SkipWithError("block contents lost");
        return;
      }
      TAllocator::Free(blocks[j]);
    }
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
}

// Batches travel between threads through a row of mailboxes: a thread
// allocates a batch, swaps it into a mailbox for one that another thread
// left there, and frees what it got. The swap is one exchange per batch; the
// mailbox moves on every iteration, so batches reach other threads.
struct TBatch {
  unsigned char* Blocks[kBatch];
  size_t Sizes[kBatch];
  int Seed;
};

struct alignas(64) TMailbox {
  std::atomic<TBatch*> Batch{nullptr};
};

constexpr int kMailboxes = 64;
TMailbox gMailboxes[kMailboxes];

template <class TAllocator>
bool FreeBatch(TBatch& aBatch) {
  for (int i = 0; i < kBatch; ++i) {
    unsigned char* p = aBatch.Blocks[i];
    if (p[0] != static_cast<unsigned char>(aBatch.Seed + i) ||
        p[aBatch.Sizes[i] - 1] != static_cast<unsigned char>(aBatch.Seed + i))
      return false;
    TAllocator::Free(p);
  }
  return true;
}

template <class TAllocator>
void AllocFreeRemote(benchmark::State& aState, size_t aLow, size_t aHigh) {
  const std::vector<size_t> sizes = Sizes(aLow, aHigh, aState.thread_index());
  auto* batch = new TBatch;
  const auto thread = static_cast<uint64_t>(aState.thread_index());
  uint64_t turn = 0;
  for (auto _ : aState) {
    batch->Seed = static_cast<int>(thread * 31 + turn);
    for (int i = 0; i < kBatch; ++i) {
      auto* p = static_cast<unsigned char*>(TAllocator::Get(sizes[i]));
      if (!p) {
        aState.SkipWithError("allocation failed");
        return;
      }
      p[0] = p[sizes[i] - 1] = static_cast<unsigned char>(batch->Seed + i);
      batch->Blocks[i] = p;
      batch->Sizes[i] = sizes[i];
    }
    // Thread t takes mailbox t + k at its k-th turn, where thread t + 1 left
    // a batch at its turn before.
    TBatch* got = gMailboxes[(thread + turn++) % kMailboxes].Batch.exchange(batch, std::memory_order_acq_rel);
    if (got) {
      if (!FreeBatch<TAllocator>(*got)) {
        aState.SkipWithError("block contents lost");
        return;
      }
      batch = got;
    } else {
      batch = new TBatch;
    }
  }
  delete batch;
  // The run's threads have all left the loop; the first empties the mailboxes.
  if (aState.thread_index() == 0)
    for (TMailbox& mailbox : gMailboxes)
      if (TBatch* left = mailbox.Batch.exchange(nullptr)) {
        FreeBatch<TAllocator>(*left);
        delete left;
      }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
}

// A buffer grown by small appends to 64 KB, then freed: what a memory
// stream does.
template <class TAllocator>
void GrowByRealloc(benchmark::State& aState) {
  constexpr size_t kStep = 100;
  constexpr size_t kEnd = 65536;
  for (auto _ : aState) {
    unsigned char* p = nullptr;
    for (size_t size = kStep; size <= kEnd; size += kStep) {
      p = static_cast<unsigned char*>(TAllocator::Realloc(p, size));
      if (!p) {
        aState.SkipWithError("reallocation failed");
        return;
      }
      p[size - 1] = static_cast<unsigned char>(size);
    }
    if (p[kStep - 1] != static_cast<unsigned char>(kStep)) {
      aState.SkipWithError("buffer contents lost");
      return;
    }
    TAllocator::Free(p);
  }
  aState.SetItemsProcessed(aState.iterations() * (kEnd / kStep));
}

template <class TAllocator>
void BM_Small(benchmark::State& aState) {
  AllocFree<TAllocator>(aState, 16, 512);
}
template <class TAllocator>
void BM_SmallRemote(benchmark::State& aState) {
  AllocFreeRemote<TAllocator>(aState, 16, 512);
}
template <class TAllocator>
void BM_Medium(benchmark::State& aState) {
  AllocFree<TAllocator>(aState, 1024, 32000);
}
template <class TAllocator>
void BM_Large(benchmark::State& aState) {
  AllocFree<TAllocator>(aState, 65536, 1 << 20);
}
template <class TAllocator>
void BM_Grow(benchmark::State& aState) {
  GrowByRealloc<TAllocator>(aState);
}

// Each figure is the median of three runs.
#define ZB_ALLOCATOR_BENCH(aBench)                                                                  \
  BENCHMARK_TEMPLATE(aBench, TEngine)                                                               \
      ->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()  \
      ->Name("Engine/" #aBench);                                                                    \
  BENCHMARK_TEMPLATE(aBench, TPlatform)                                                             \
      ->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()  \
      ->Name("Glibc/" #aBench)

ZB_ALLOCATOR_BENCH(BM_Small);
ZB_ALLOCATOR_BENCH(BM_SmallRemote);
ZB_ALLOCATOR_BENCH(BM_Medium);
ZB_ALLOCATOR_BENCH(BM_Large);
ZB_ALLOCATOR_BENCH(BM_Grow);

}  // namespace

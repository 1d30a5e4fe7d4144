/*
 * Connects the entry table to the allocator layers and runs the background cleanup. The first
 * AddRef brings the layers up once and fills the table; each rise of the count from 0 to 1 starts
 * the cleanup thread, and each fall back to 0 stops it. Flush and the stop path talk to that
 * thread through flags in gCleanup, guarded by its lock and signalled through one shared
 * condition. gLifecycleLock is taken before gCleanup.Lock and keeps starts and stops from
 * overlapping.
 */
#include "foundation/memory/zbmmProvider.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/memory/zbmmBlockManagerCommitted.h"
#include "foundation/memory/zbmmBlockManagerPhysical.h"
#include "foundation/memory/zbmmChunkManager.h"
#include "foundation/memory/zbmmItemManager.h"
#include "foundation/memory/zbmmMappingManager.h"
#include "foundation/memory/zbmmRegionManager.h"
#include "foundation/memory/zbmmSanitizerHeap.h"
#include "foundation/memory/zbmmVirtualMemory.h"

namespace {

constexpr int64_t kMaxPoolHandle = int64_t(1) << 46;
constexpr size_t kZeroBlockBytes = 65536;
constexpr long kTickMs = 500;
constexpr long kFlushWaitMs = 10000;
constexpr long kStopWaitMs = 1000;

// --- slots -------------------------------------------------------------------

TzbPoolHandle GetPool(int32_t aItemSize) {
  // The handle is the item size itself, rounded up to a multiple of 8: 1 gives 8, 13 gives 16, 16
  // stays 16. MemoryPoolAlloc turns it back into a size.
  return aItemSize < 1 ? 0 : (static_cast<TzbPoolHandle>(aItemSize) + 7) & ~TzbPoolHandle(7);
}

int64_t GetAllocSize(void*) { return 0; }

TzbHeapStatus* GetHeapStatus(TzbHeapStatus& aStatus) {
  const int64_t addressSpace = zbAllocatorCounters.AddressSpace.load();
  const int64_t committed = zbAllocatorCounters.Committed.load();
  aStatus = TzbHeapStatus{};
  aStatus.TotalAddrSpace = static_cast<uint64_t>(addressSpace);
  aStatus.TotalCommitted = static_cast<uint64_t>(committed);
  // The counters are read one after the other while other threads change them, so committed can
  // come out larger than the address space; the difference is then reported as 0 and does not
  // wrap.
  aStatus.TotalUncommitted = addressSpace > committed ? static_cast<uint64_t>(addressSpace - committed) : 0;
  aStatus.TotalAllocated = static_cast<uint64_t>(zbAllocatorCounters.Allocated.load());
  aStatus.Overhead = static_cast<uint64_t>(zbAllocatorCounters.Overhead.load());
  return &aStatus;
}

// A block pool handle is the address of its manager. It is checked against the known committed
// managers before use, so a zero or foreign handle, or one of a physical pool, gives nil.
TzbBlockManager* CommittedManager(TzbPoolHandle aPool) noexcept {
  auto* manager = reinterpret_cast<TzbBlockManager*>(aPool);
  return zbIsCommittedBlockManager(manager) ? manager : nullptr;
}

TzbBlockManager* PhysicalManager(TzbPoolHandle aPool) noexcept {
  auto* manager = reinterpret_cast<TzbBlockManager*>(aPool);
  return zbIsPhysicalBlockManager(manager) ? manager : nullptr;
}

void* BlockPoolCommittedAlloc(TzbPoolHandle aPool, bool aLow) {
  TzbBlockManager* manager = CommittedManager(aPool);
  return manager ? zbBlockManagerAlloc(*manager, aLow) : nullptr;
}

bool BlockPoolCommittedDispose(TzbPoolHandle aPool, void* aBlock) {
  TzbBlockManager* manager = CommittedManager(aPool);
  return manager && zbBlockManagerFree(*manager, aBlock);
}

TzbMapableBlockHandle BlockPoolPhysicalAlloc(TzbPoolHandle aPool, bool aLow) {
  TzbBlockManager* manager = PhysicalManager(aPool);
  return manager ? reinterpret_cast<TzbMapableBlockHandle>(zbBlockManagerAlloc(*manager, aLow)) : 0;
}

bool BlockPoolPhysicalDispose(TzbPoolHandle aPool, TzbMapableBlockHandle aHandle) {
  TzbBlockManager* manager = PhysicalManager(aPool);
  return manager && zbBlockManagerFree(*manager, reinterpret_cast<void*>(aHandle));
}

void* MemoryPoolAlloc(TzbPoolHandle aPool) {
  // The handle is the byte count to allocate. The bound of 2^46 is tested before the conversion to
  // a signed size.
  return aPool > static_cast<TzbPoolHandle>(kMaxPoolHandle) ? nullptr : zbItemGetMem(static_cast<int64_t>(aPool));
}

int32_t MemoryPoolDispose(TzbPoolHandle, void* aP) { return zbItemFreeMem(aP); }

void* AllocBlock(TzbBlockSizeAll aSizeClass, bool aLow) {
  TzbBlockManager* manager = zbCommittedBlockManager(static_cast<int>(aSizeClass));
  return manager ? zbBlockManagerAlloc(*manager, aLow) : nullptr;
}

bool FreeBlock(void* aBlock) { return zbBlockFree(aBlock); }

// A mapable handle is already the address of its block, so mapping changes nothing and unmapping
// only confirms that handle and address belong together.
void* MapBlock(TzbMapableBlockHandle aHandle) { return reinterpret_cast<void*>(aHandle); }

bool UnmapBlock(TzbMapableBlockHandle aHandle, void* aAddress) { return aAddress == reinterpret_cast<void*>(aHandle); }

// --- cleanup thread ----------------------------------------------------------

// Plain POSIX objects: they must work before any static constructor has run
// and must not allocate through the allocator they serve.
struct TCleanup {
  // Guards the other fields except Stage, which is atomic because zbProviderCleanupStage reads it
  // without the lock.
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Wake{};  // made with the monotonic clock on first start
  bool WakeMade = false;
  bool Running = false;  // a thread was started and not yet stopped
  bool StopRequested = false;
  // Set by the thread itself on its way out; both StopCleanupThread and Flush end their waits on
  // it.
  bool Stopped = false;
  bool FlushRequested = false;
  bool FlushInProgress = false;
  // Only ever grows, also across restarts of the thread, so a waiter can compare it with a target.
  uint64_t FlushesDone = 0;
  pthread_t Thread{};
  std::atomic<int> Stage{0};
};
constinit TCleanup gCleanup;
constinit pthread_mutex_t gLifecycleLock = PTHREAD_MUTEX_INITIALIZER;

// The result is an absolute time for pthread_cond_timedwait, whose nanoseconds must stay below one
// second. At 10 s 700000000 ns, 500 ms more gives 1200000000 ns, carried over to 11 s 200000000
// ns.
timespec DeadlineIn(long aMs) noexcept {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += aMs / 1000;
  at.tv_nsec += (aMs % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

bool Before(const timespec& aNow, const timespec& aDeadline) noexcept {
  return aNow.tv_sec < aDeadline.tv_sec || (aNow.tv_sec == aDeadline.tv_sec && aNow.tv_nsec < aDeadline.tv_nsec);
}

// Goes from items to blocks to chunks, so that what one layer gives up can be picked up by the
// next in the same round.
void FullRound() noexcept {
  zbmmItemManager::TzbMemoryPool::CleanupAll();
  zbCommittedBlockManagersSweep();
  zbPhysicalBlockManagersSweep();
  zbChunkReleaseCached();
}

// Stages 1 and 3 sweep the committed block managers, 2 and 4 the physical
// ones, 5 returns cached chunks; one stage per tick.
void TimedStage() noexcept {
  // Stage 0, set at start and after a flush, does no sweep and only moves on to 1. From then on
  // the stages run 1 to 5 and back to 1, a cycle of five ticks or about 2.5 s.
  int stage = gCleanup.Stage.load();
  switch (stage) {
    case 1:
    case 3:
      zbCommittedBlockManagersSweep();
      break;
    case 2:
    case 4:
      zbPhysicalBlockManagersSweep();
      break;
    case 5:
      zbChunkReleaseCached(zbChunkCachedReserve);
      stage = 0;  // physical-memory support is off, so the stages go round
      break;
    default:
      break;
  }
  gCleanup.Stage.store(stage + 1);
}

void* CleanupThread(void*) {
  pthread_setname_np(pthread_self(), "zbmm-cleanup");
  pthread_mutex_lock(&gCleanup.Lock);
  for (;;) {
    // Fixed once per pass, so wake-ups without a request do not lengthen the tick.
    const timespec deadline = DeadlineIn(kTickMs);
    bool timedOut = false;
    while (!gCleanup.StopRequested && !gCleanup.FlushRequested) {
      const int rc = pthread_cond_timedwait(&gCleanup.Wake, &gCleanup.Lock, &deadline);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The clock is checked as well as the return code, because a wait may end for another reason
      // just as the deadline passes.
      if (rc == ETIMEDOUT || !Before(now, deadline)) {
        timedOut = true;
        break;
      }
    }
    // A stop wins over a pending flush; callers waiting in Flush are released by Stopped.
    if (gCleanup.StopRequested) break;
    const bool flush = gCleanup.FlushRequested;
    // Cleared before the work starts, so a request made during the work stays set and gets a pass
    // of its own.
    gCleanup.FlushRequested = false;
    gCleanup.FlushInProgress = flush;
    // The sweeps run without the lock, so other threads can post requests meanwhile.
    pthread_mutex_unlock(&gCleanup.Lock);

    zbmmItemManager::TzbMemoryPool::CleanupAll();
    if (flush) {
      FullRound();
      FullRound();
      gCleanup.Stage.store(0);
    } else if (timedOut) {
      TimedStage();
    }

    pthread_mutex_lock(&gCleanup.Lock);
    if (flush) {
      gCleanup.FlushInProgress = false;
      ++gCleanup.FlushesDone;
      // Several flushing threads, and a stopping one, may wait on the same condition, so all are
      // woken and each tests its own state.
      pthread_cond_broadcast(&gCleanup.Wake);
    }
  }
  gCleanup.Stopped = true;
  pthread_cond_broadcast(&gCleanup.Wake);
  pthread_mutex_unlock(&gCleanup.Lock);
  return nullptr;
}

// A child process has no cleanup thread, and its copy of the lock must not
// stay held by a thread that did not come along.
void BeforeFork() { pthread_mutex_lock(&gCleanup.Lock); }
void AfterForkInParent() { pthread_mutex_unlock(&gCleanup.Lock); }
void AfterForkInChild() {
  // With Running false, Flush and StopCleanupThread return at once in the child and do not wait
  // for a thread that does not exist there.
  gCleanup.Running = false;
  pthread_mutex_unlock(&gCleanup.Lock);
}

void StartCleanupThread() noexcept {
  pthread_mutex_lock(&gCleanup.Lock);
  // Done once per process. Registering the fork handlers again would make BeforeFork lock the same
  // mutex twice and hang the fork.
  if (!gCleanup.WakeMade) {
    pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&gCleanup.Wake, &attributes);
    pthread_condattr_destroy(&attributes);
    gCleanup.WakeMade = true;
  }
  // Clears what an earlier run left behind; a Stopped still true would make Flush return without
  // waiting.
  gCleanup.StopRequested = gCleanup.Stopped = gCleanup.FlushRequested = gCleanup.FlushInProgress = false;
  gCleanup.Stage.store(0);
  // The new thread first takes the lock held here, so Running and Thread are set before it does
  // any work. If creation fails, Running stays false and Flush only empties the caller's cache.
  gCleanup.Running = pthread_create(&gCleanup.Thread, nullptr, &CleanupThread, nullptr) == 0;
  pthread_mutex_unlock(&gCleanup.Lock);
}

// Asks the thread to stop and waits up to a second; a thread that does not
// stop in time is left to end on its own.
void StopCleanupThread() noexcept {
  pthread_mutex_lock(&gCleanup.Lock);
  if (!gCleanup.Running) {
    pthread_mutex_unlock(&gCleanup.Lock);
    return;
  }
  gCleanup.Running = false;
  gCleanup.StopRequested = true;
  pthread_cond_broadcast(&gCleanup.Wake);
  const timespec deadline = DeadlineIn(kStopWaitMs);
  // The condition also signals finished flushes, so Stopped is tested again after each wake-up.
  while (!gCleanup.Stopped && pthread_cond_timedwait(&gCleanup.Wake, &gCleanup.Lock, &deadline) != ETIMEDOUT) {
  }
  const bool stopped = gCleanup.Stopped;
  pthread_mutex_unlock(&gCleanup.Lock);
  if (stopped)
    pthread_join(gCleanup.Thread, nullptr);
  else
    pthread_detach(gCleanup.Thread);
}

// Returns the caller's cached items, then has the cleanup thread run two
// full rounds; gives up after 10 s.
void Flush() {
  zbItemThreadCacheFlush();
  pthread_mutex_lock(&gCleanup.Lock);
  // The cleanup thread must not wait for itself: it could never finish the flush it asks for.
  if (!gCleanup.Running || pthread_equal(gCleanup.Thread, pthread_self())) {
    pthread_mutex_unlock(&gCleanup.Lock);
    return;
  }
  // A flush already under way may have passed what the caller freed.
  const uint64_t target = gCleanup.FlushesDone + (gCleanup.FlushInProgress ? 2 : 1);
  // With FlushesDone at 7, an idle thread gives a target of 8; with a flush in progress the target
  // is 9, as that one only brings the count to 8. Callers that ask before the thread picks up the
  // request share one pass.
  gCleanup.FlushRequested = true;
  pthread_cond_broadcast(&gCleanup.Wake);
  const timespec deadline = DeadlineIn(kFlushWaitMs);
  while (gCleanup.FlushesDone < target && !gCleanup.Stopped &&
         pthread_cond_timedwait(&gCleanup.Wake, &gCleanup.Lock, &deadline) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&gCleanup.Lock);
}

// --- provider ------------------------------------------------------------------

void AddRef(void (*)());
void Release();

struct TzbProvider {
  TzbAllocatorEntryTable Table;
  std::atomic<int32_t> RefCount;
};
// The count must follow the table directly, with no padding between them.
static_assert(offsetof(TzbProvider, RefCount) == sizeof(TzbAllocatorEntryTable));

constexpr TzbAllocatorEntryTable InitialTable() {
  TzbAllocatorEntryTable table{};
  table.AddRef = &AddRef;
  table.Release = &Release;
  return table;
}

// Initialized at compile time, so AddRef and Release can be called before any static constructor
// has run.
constinit TzbProvider gProvider{InitialTable(), 0};
pthread_once_t gLayersOnce = PTHREAD_ONCE_INIT;
// Stays false when the layers fail to come up; AddRef then counts references but starts no thread.
bool gLayersUp = false;

void InitializeLayers() {
  zbRegionManagerInitialize();
  zbMappingManagerInitialize();
  zbChunkManagerInitialize();
  zbCommittedBlockManagersInitialize();
  zbPhysicalBlockManagersInitialize();
  if (!zbItemManagerInitialize()) return;  // every slot stays empty: allocations fail
  // Private anonymous pages read as zeros, and the mapping is read-only, so a stray write faults
  // instead of spoiling the shared zeros.
  void* zeroBlock = mmap(nullptr, kZeroBlockBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // No slot has been filled yet, so a failure leaves just AddRef and Release. pthread_once does
  // not run this again, so the failure is final.
  if (zeroBlock == MAP_FAILED) return;

  TzbAllocatorEntryTable& t = gProvider.Table;
  t.GetMem = &zbItemGetMem;
  t.FreeMem = &zbItemFreeMem;
  t.ReallocMem = &zbItemReallocMem;
  t.GetPool = &GetPool;
  t.GetAllocSize = &GetAllocSize;
  t.GetHeapStatus = &GetHeapStatus;
  for (int i = 0; i < zbBlockSizeClassCount; ++i) {
    // The manager addresses become the pool handles that CommittedManager and PhysicalManager turn
    // back into pointers.
    t.CommittedBlockPools[i] = reinterpret_cast<TzbPoolHandle>(zbCommittedBlockManager(i));
    t.PhysicalBlockPools[i] = reinterpret_cast<TzbPoolHandle>(zbPhysicalBlockManager(i));
  }
  t.ZeroBlock = zeroBlock;
  t.BlockPoolCommittedAlloc = &BlockPoolCommittedAlloc;
  t.BlockPoolCommittedDispose = &BlockPoolCommittedDispose;
  t.BlockPoolPhysicalAlloc = &BlockPoolPhysicalAlloc;
  t.BlockPoolPhysicalDispose = &BlockPoolPhysicalDispose;
  t.MemoryPoolAlloc = &MemoryPoolAlloc;
  t.MemoryPoolDispose = &MemoryPoolDispose;
  t.SupportsAWE = 0;
  t.UsesAWE = 0;
  t.AllocBlock = &AllocBlock;
  t.FreeBlock = &FreeBlock;
  t.MapBlock = &MapBlock;
  t.UnmapBlock = &UnmapBlock;
  t.Flush = &Flush;
  t.ReserveInUse = zbChunkReserveInUse();
  t.PhysicalReserveInUse = zbChunkPhysicalReserveInUse();
  t.ClearFreedMemory = zbItemClearFreedMemory();
  t.Name = "kServer engine allocator (4 GB regions, 4 MB chunks, item pools, large blocks)";
  t.GetMemLow = &zbItemGetMemLow;
#if defined(ZB_SANITIZER_HEAP)
  // The sanitizers see engine memory only as platform heap blocks; the
  // layers stay up behind the slots.
  zbSanitizerHeapInstall(t);
#endif
  gLayersUp = true;
}

void AddRef(void (*)()) {
  // Runs before the lifecycle lock is taken; threads that arrive during the first call wait here
  // until the table is filled.
  pthread_once(&gLayersOnce, &InitializeLayers);
  pthread_mutex_lock(&gLifecycleLock);
  if (gProvider.RefCount.fetch_add(1) == 0 && gLayersUp) StartCleanupThread();
  pthread_mutex_unlock(&gLifecycleLock);
}

// The last reference goes when the program ends: the ending thread's cache
// goes back too (no thread-end handler runs for the program's first thread).
void Release() {
  pthread_mutex_lock(&gLifecycleLock);
  // fetch_sub gives the count before the subtraction, so 1 means this was the last reference.
  if (gProvider.RefCount.fetch_sub(1) == 1) {
    StopCleanupThread();
    if (gLayersUp) zbItemThreadCacheFlush();
  }
  pthread_mutex_unlock(&gLifecycleLock);
}

}  // namespace

TzbAllocatorEntryTable* zbProviderTable() noexcept { return &gProvider.Table; }

int32_t zbProviderRefCount() noexcept { return gProvider.RefCount.load(); }

bool zbProviderCleanupThreadRunning() noexcept {
  pthread_mutex_lock(&gCleanup.Lock);
  const bool running = gCleanup.Running && !gCleanup.Stopped;
  pthread_mutex_unlock(&gCleanup.Lock);
  return running;
}

int zbProviderCleanupStage() noexcept { return gCleanup.Stage.load(); }

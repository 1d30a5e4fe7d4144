#pragma once
// The engine allocator interface. Engine code never calls the platform heap:
// it calls the consumer routines below, which call through this module's copy
// of the process's single allocator entry table. Allocation failures raise
// EOutOfMemory; freeing what is not a live block raises EInvalidPointer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/memory/zbmmFillMove.h"

// Block size classes: 4 KB, 8 KB, 16 KB, 32 KB, 64 KB and 4 MB. The
// enumerators are defined with the foundation's shared types; this layer only
// passes the class through.
enum TzbBlockSizeAll : uint8_t;
inline constexpr int zbBlockSizeClassCount = 6;

// A block that must be mapped (zbMapBlock) before use; with the engine's own
// providers the handle is the block's address.
using TzbMapableBlockHandle = uint64_t;
using TzbMapableBlockHandles = TzbMapableBlockHandle[256];
// A pool handle as the table hands it out (block managers, item pools).
using TzbPoolHandle = uintptr_t;

struct TzbHeapStatus {
  uint64_t TotalAddrSpace;
  uint64_t TotalUncommitted;
  uint64_t TotalCommitted;
  uint64_t TotalAllocated;
  uint64_t TotalFree;
  uint64_t FreeSmall;
  uint64_t FreeBig;
  uint64_t Unused;
  uint64_t Overhead;
  uint32_t HeapErrorCode;
};

// The allocator entry table. Every slot is 8 bytes at a fixed offset: the
// layout is the binary contract between the modules of one process. An empty
// slot is nil.
struct TzbAllocatorEntryTable {
  void* (*GetMem)(int64_t aSize);                // nil on failure
  int32_t (*FreeMem)(void* aP);                  // 0 when freed
  void* (*ReallocMem)(void* aP, int64_t aSize);  // nil on failure, aP then stays allocated
  TzbPoolHandle (*GetPool)(int32_t aItemSize);
  int64_t (*GetAllocSize)(void* aP);
  TzbHeapStatus* (*GetHeapStatus)(TzbHeapStatus& aStatus);
  TzbPoolHandle CommittedBlockPools[zbBlockSizeClassCount];
  const void* ZeroBlock;  // 65,536 read-only zero bytes
  TzbPoolHandle PhysicalBlockPools[zbBlockSizeClassCount];
  void* (*BlockPoolCommittedAlloc)(TzbPoolHandle aPool, bool aLow);
  bool (*BlockPoolCommittedDispose)(TzbPoolHandle aPool, void* aBlock);
  TzbMapableBlockHandle (*BlockPoolPhysicalAlloc)(TzbPoolHandle aPool, bool aLow);
  bool (*BlockPoolPhysicalDispose)(TzbPoolHandle aPool, TzbMapableBlockHandle aHandle);
  void* (*MemoryPoolAlloc)(TzbPoolHandle aPool);
  int32_t (*MemoryPoolDispose)(TzbPoolHandle aPool, void* aP);
  int32_t SupportsAWE;  // -1 true, 0 false
  int32_t UsesAWE;
  void* (*AllocBlock)(TzbBlockSizeAll aSizeClass, bool aLow);
  bool (*FreeBlock)(void* aBlock);
  void* (*MapBlock)(TzbMapableBlockHandle aHandle);
  bool (*UnmapBlock)(TzbMapableBlockHandle aHandle, void* aAddress);
  uint8_t Reserved1[32];
  void (*AddRef)(void (*aFlushProc)());
  void (*Release)();
  void* (*MapBlocks)(const TzbMapableBlockHandles& aHandles);
  bool (*UnmapBlocks)(const TzbMapableBlockHandles& aHandles, void* aAddress);
  void (*Flush)();
  int32_t* ReserveInUse;
  int32_t* PhysicalReserveInUse;
  bool (*IsExtended)();
  int32_t* ClearFreedMemory;  // freed memory is zero-filled while above 0
  const char* Name;
  void* (*GetMemLow)(int64_t aSize);  // below 4 GB; nil above 32,735 bytes
  uint8_t Reserved2[8];
};
static_assert(sizeof(TzbAllocatorEntryTable) == 368);

// This module's copy of the process's table.
extern const TzbAllocatorEntryTable& zbAllocatorEntryTable;

// A process-wide counter of the provider, changed only by atomic addition.
// Additions land on one of several cache lines, picked per thread, so that
// threads allocating at the same time do not pull one line from each other;
// a read adds the lines up.
inline thread_local uint32_t zbAllocatorCounterStripe = 0;  // 0 until the thread's first addition

//
// A thread that changes a counter on every call (the item cache of a thread)
// keeps a share of its own instead: only that thread changes the share, with
// a plain store, and a read adds up the attached shares too.
class TzbAllocatorCounter {
 public:
  class TShare {
   public:
    void Add(int64_t aDelta) noexcept {
      fValue.store(fValue.load(std::memory_order_relaxed) + aDelta, std::memory_order_relaxed);
    }

   private:
    friend class TzbAllocatorCounter;
    std::atomic<int64_t> fValue{0};
    TShare* fNext = nullptr;
  };

  void operator+=(int64_t aDelta) noexcept {
    uint32_t stripe = zbAllocatorCounterStripe;
    if (__builtin_expect(stripe == 0, 0)) stripe = AssignStripe();
    fStripes[stripe & (kStripes - 1)].Value.fetch_add(aDelta, std::memory_order_relaxed);
  }
  void operator-=(int64_t aDelta) noexcept { *this += -aDelta; }
  int64_t load() const noexcept;

  // aShare starts counting with the counter; it must be detached before its
  // memory goes. Detaching folds its value into the counter.
  void Attach(TShare& aShare) noexcept;
  void Detach(TShare& aShare) noexcept;

 private:
  static constexpr uint32_t kStripes = 32;
  struct alignas(64) TStripe {
    std::atomic<int64_t> Value{0};
  };
  static uint32_t AssignStripe() noexcept;

  TStripe fStripes[kStripes];
  TShare* fShares = nullptr;  // under the counters' share lock
};

struct TzbAllocatorCounters {
  TzbAllocatorCounter AddressSpace;  // reserved for items and large blocks
  TzbAllocatorCounter Committed;     // committed for them
  TzbAllocatorCounter Allocated;     // handed out to callers
  TzbAllocatorCounter Overhead;      // pool headers
};
extern TzbAllocatorCounters zbAllocatorCounters;

// "__ZorbeMM6__" and the process id's four bytes, least significant first,
// each as two upper-case hex digits.
std::string zbAllocatorMappingName(uint32_t aProcessId);

void* zbGetMemPtr(int64_t aSize);  // nil for aSize < 1
void* zbGetMemLow(int64_t aSize);  // below 4 GB; nil for aSize < 1
void* zbAllocMem(int64_t aSize);   // zbGetMemPtr, zero-filled
void zbFreeMem(void* aP);          // nil is ignored
std::string zbMemoryManagerName();

void* zbAllocBlock(TzbBlockSizeAll aSizeClass);
void zbAllocBlocks(void* (&aBlocks)[256], TzbBlockSizeAll aSizeClass);
void zbFreeBlock(void* aBlock);
void* zbMapBlock(TzbMapableBlockHandle aHandle);
void* zbMapBlocks(const TzbMapableBlockHandles& aHandles);
void zbUnmapBlock(TzbMapableBlockHandle aHandle, void* aAddress);
void zbUnmapBlocks(const TzbMapableBlockHandles& aHandles, void* aAddress);
bool zbMemoryManagerSupportsAWE() noexcept;
bool zbMemoryManagerUsesAWE() noexcept;
void zbMemoryManagerFlush();
bool zbMemoryManagerIsExtended();
void* zbBlockPoolCommittedAlloc(TzbPoolHandle aPool, bool aLow);

namespace zbmmDetail {
// zbReallocMem on a set variable with a positive size; raises with aP still
// allocated when the table has no room.
void* ReallocExisting(void* aP, int64_t aSize);
// Returns aBlock to aPool; raises EInvalidPointer when it is not a live block of aPool.
void BlockPoolCommittedDispose(TzbPoolHandle aPool, void* aBlock);
}  // namespace zbmmDetail

// aSize > 0: aP := a new block; otherwise aP := nil.
template <class T>
void zbGetMem(T*& aP, int64_t aSize) {
  aP = nullptr;
  aP = static_cast<T*>(zbGetMemPtr(aSize));
}

// Exchanges aP with nil atomically, so racing callers free the block once.
template <class T>
void zbFreeMemAndNil(T*& aP) {
  zbFreeMem(const_cast<void*>(static_cast<const void*>(std::atomic_ref<T*>(aP).exchange(nullptr))));
}

// nil and aSize > 0: allocates; set and aSize <= 0: frees and sets nil; set
// and aSize > 0: resizes. When resizing fails aP keeps its block and data.
template <class T>
void zbReallocMem(T*& aP, int64_t aSize) {
  if (!aP) {
    if (aSize > 0) zbGetMem(aP, aSize);
  } else if (aSize <= 0) {
    zbFreeMemAndNil(aP);
  } else {
    aP = static_cast<T*>(zbmmDetail::ReallocExisting(aP, aSize));
  }
}

// Exchanges aBlock with nil atomically; a block that was set goes back to aPool.
template <class T>
void zbBlockPoolCommittedDisposeAndNil(TzbPoolHandle aPool, T*& aBlock) {
  if (T* old = std::atomic_ref<T*>(aBlock).exchange(nullptr))
    zbmmDetail::BlockPoolCommittedDispose(aPool, const_cast<void*>(static_cast<const void*>(old)));
}

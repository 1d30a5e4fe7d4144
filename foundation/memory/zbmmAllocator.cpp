#include "foundation/memory/zbmmAllocator.h"

#include <pthread.h>

#include <cstring>

#include "foundation/memory/zbmmAllocatorInternal.h"
#include "foundation/memory/zbmmProvider.h"
#include "foundation/memory/zbmmRegionManager.h"
#include "platform/zbRtl.h"

// The offsets are the binary contract between modules of one process.
static_assert(offsetof(TzbAllocatorEntryTable, GetMem) == 0);
static_assert(offsetof(TzbAllocatorEntryTable, FreeMem) == 8);
static_assert(offsetof(TzbAllocatorEntryTable, ReallocMem) == 16);
static_assert(offsetof(TzbAllocatorEntryTable, GetPool) == 24);
static_assert(offsetof(TzbAllocatorEntryTable, GetAllocSize) == 32);
static_assert(offsetof(TzbAllocatorEntryTable, GetHeapStatus) == 40);
static_assert(offsetof(TzbAllocatorEntryTable, CommittedBlockPools) == 48);
static_assert(offsetof(TzbAllocatorEntryTable, ZeroBlock) == 96);
static_assert(offsetof(TzbAllocatorEntryTable, PhysicalBlockPools) == 104);
static_assert(offsetof(TzbAllocatorEntryTable, BlockPoolCommittedAlloc) == 152);
static_assert(offsetof(TzbAllocatorEntryTable, BlockPoolCommittedDispose) == 160);
static_assert(offsetof(TzbAllocatorEntryTable, BlockPoolPhysicalAlloc) == 168);
static_assert(offsetof(TzbAllocatorEntryTable, BlockPoolPhysicalDispose) == 176);
static_assert(offsetof(TzbAllocatorEntryTable, MemoryPoolAlloc) == 184);
static_assert(offsetof(TzbAllocatorEntryTable, MemoryPoolDispose) == 192);
static_assert(offsetof(TzbAllocatorEntryTable, SupportsAWE) == 200);
static_assert(offsetof(TzbAllocatorEntryTable, UsesAWE) == 204);
static_assert(offsetof(TzbAllocatorEntryTable, AllocBlock) == 208);
static_assert(offsetof(TzbAllocatorEntryTable, FreeBlock) == 216);
static_assert(offsetof(TzbAllocatorEntryTable, MapBlock) == 224);
static_assert(offsetof(TzbAllocatorEntryTable, UnmapBlock) == 232);
static_assert(offsetof(TzbAllocatorEntryTable, Reserved1) == 240);
static_assert(offsetof(TzbAllocatorEntryTable, AddRef) == 272);
static_assert(offsetof(TzbAllocatorEntryTable, Release) == 280);
static_assert(offsetof(TzbAllocatorEntryTable, MapBlocks) == 288);
static_assert(offsetof(TzbAllocatorEntryTable, UnmapBlocks) == 296);
static_assert(offsetof(TzbAllocatorEntryTable, Flush) == 304);
static_assert(offsetof(TzbAllocatorEntryTable, ReserveInUse) == 312);
static_assert(offsetof(TzbAllocatorEntryTable, PhysicalReserveInUse) == 320);
static_assert(offsetof(TzbAllocatorEntryTable, IsExtended) == 328);
static_assert(offsetof(TzbAllocatorEntryTable, ClearFreedMemory) == 336);
static_assert(offsetof(TzbAllocatorEntryTable, Name) == 344);
static_assert(offsetof(TzbAllocatorEntryTable, GetMemLow) == 352);
static_assert(offsetof(TzbAllocatorEntryTable, Reserved2) == 360);

constinit TzbAllocatorCounters zbAllocatorCounters{};

namespace {
// Guards the share lists of every counter; taken only to read a counter and
// when a thread starts or ends its share.
constinit pthread_mutex_t gShareLock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

int64_t TzbAllocatorCounter::load() const noexcept {
  int64_t sum = 0;
  pthread_mutex_lock(&gShareLock);
  for (const TStripe& stripe : fStripes) sum += stripe.Value.load(std::memory_order_relaxed);
  for (const TShare* share = fShares; share; share = share->fNext) sum += share->fValue.load(std::memory_order_relaxed);
  pthread_mutex_unlock(&gShareLock);
  return sum;
}

void TzbAllocatorCounter::Attach(TShare& aShare) noexcept {
  pthread_mutex_lock(&gShareLock);
  aShare.fNext = fShares;
  fShares = &aShare;
  pthread_mutex_unlock(&gShareLock);
}

void TzbAllocatorCounter::Detach(TShare& aShare) noexcept {
  pthread_mutex_lock(&gShareLock);
  for (TShare** link = &fShares; *link; link = &(*link)->fNext)
    if (*link == &aShare) {
      *link = aShare.fNext;
      break;
    }
  aShare.fNext = nullptr;
  // Under the lock, so that a read sees the value either in the share or in
  // the stripes, never in both or neither.
  *this += aShare.fValue.exchange(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&gShareLock);
}

uint32_t TzbAllocatorCounter::AssignStripe() noexcept {
  static std::atomic<uint32_t> next{0};
  zbAllocatorCounterStripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes + 1;
  return zbAllocatorCounterStripe;
}

#if defined(ZB_PROCESS_ALLOCATOR)
// Pulls the global operator new and delete in wherever the allocator is linked.
extern const int zbProcessAllocatorLinked;
[[gnu::used]] static const int* const gProcessAllocatorLink = &zbProcessAllocatorLinked;
#endif

namespace {

constinit TzbAllocatorEntryTable gModuleTable{};
// The process-wide table. Engine code is linked into one program, so the
// table is published here rather than in a named shared mapping.
TzbAllocatorEntryTable* gSharedTable = nullptr;
pthread_once_t gShareOnce = PTHREAD_ONCE_INIT;

// What an empty slot does in this module's copy: fail as its contract says,
// so that a provider that could not start gives out-of-memory and
// invalid-pointer errors instead of calls through nil.
void* NoGetMem(int64_t) { return nullptr; }
int32_t NoFreeMem(void*) { return 1; }
void* NoReallocMem(void*, int64_t) { return nullptr; }
TzbPoolHandle NoGetPool(int32_t) { return 0; }
int64_t NoGetAllocSize(void*) { return 0; }
TzbHeapStatus* NoGetHeapStatus(TzbHeapStatus& aStatus) {
  aStatus = TzbHeapStatus{};
  return &aStatus;
}
void* NoBlockPoolCommittedAlloc(TzbPoolHandle, bool) { return nullptr; }
bool NoBlockPoolCommittedDispose(TzbPoolHandle, void*) { return false; }
TzbMapableBlockHandle NoBlockPoolPhysicalAlloc(TzbPoolHandle, bool) { return 0; }
bool NoBlockPoolPhysicalDispose(TzbPoolHandle, TzbMapableBlockHandle) { return false; }
void* NoMemoryPoolAlloc(TzbPoolHandle) { return nullptr; }
int32_t NoMemoryPoolDispose(TzbPoolHandle, void*) { return 1; }
void* NoAllocBlock(TzbBlockSizeAll, bool) { return nullptr; }
bool NoFreeBlock(void*) { return false; }
void* NoMapBlock(TzbMapableBlockHandle) { return nullptr; }
bool NoUnmapBlock(TzbMapableBlockHandle, void*) { return false; }

template <class TSlot>
void FillEmpty(TSlot& aSlot, TSlot aFailing) noexcept {
  if (!aSlot) aSlot = aFailing;
}

void AllocatorShare() {
  TzbAllocatorEntryTable* shared = zbProviderTable();
  shared->AddRef(nullptr);  // the publishing reference; the first one brings the provider up
  gSharedTable = shared;
  zbAllocatorAdoptTable(*shared);
  zbRegionOutOfAddressSpace = &zbMemoryManagerFlush;
  gModuleTable.AddRef(&zbMemoryManagerFlush);
  gModuleTable.Release();  // so that this module holds exactly one reference
}

void AllocatorUnshare() {
  if (gModuleTable.Release) gModuleTable.Release();
}

struct TzbAllocatorUnit {
  TzbAllocatorUnit() { zbAllocatorEnsureShared(); }
  ~TzbAllocatorUnit() { AllocatorUnshare(); }
};

// Runs before every static initializer of default priority and ends after
// them: engine memory may be used from the first of them to the last.
TzbAllocatorUnit gAllocatorUnit __attribute__((init_priority(101)));

}  // namespace

const TzbAllocatorEntryTable& zbAllocatorEntryTable = gModuleTable;

void zbAllocatorEnsureShared() noexcept { pthread_once(&gShareOnce, &AllocatorShare); }

// The slots the consumer routines call without a test for nil get a failing
// routine; the others (GetMemLow, MapBlocks, Flush, ...) are tested where
// they are called and stay as the provider left them.
void zbAllocatorAdoptTable(const TzbAllocatorEntryTable& aShared) noexcept {
  TzbAllocatorEntryTable t;
  std::memcpy(&t, &aShared, sizeof t);
  FillEmpty(t.GetMem, &NoGetMem);
  FillEmpty(t.FreeMem, &NoFreeMem);
  FillEmpty(t.ReallocMem, &NoReallocMem);
  FillEmpty(t.GetPool, &NoGetPool);
  FillEmpty(t.GetAllocSize, &NoGetAllocSize);
  FillEmpty(t.GetHeapStatus, &NoGetHeapStatus);
  FillEmpty(t.BlockPoolCommittedAlloc, &NoBlockPoolCommittedAlloc);
  FillEmpty(t.BlockPoolCommittedDispose, &NoBlockPoolCommittedDispose);
  FillEmpty(t.BlockPoolPhysicalAlloc, &NoBlockPoolPhysicalAlloc);
  FillEmpty(t.BlockPoolPhysicalDispose, &NoBlockPoolPhysicalDispose);
  FillEmpty(t.MemoryPoolAlloc, &NoMemoryPoolAlloc);
  FillEmpty(t.MemoryPoolDispose, &NoMemoryPoolDispose);
  FillEmpty(t.AllocBlock, &NoAllocBlock);
  FillEmpty(t.FreeBlock, &NoFreeBlock);
  FillEmpty(t.MapBlock, &NoMapBlock);
  FillEmpty(t.UnmapBlock, &NoUnmapBlock);
  std::memcpy(&gModuleTable, &t, sizeof t);
}

TzbAllocatorEntryTable& zbAllocatorModuleTable() noexcept { return gModuleTable; }
const TzbAllocatorEntryTable* zbAllocatorSharedTable() noexcept { return gSharedTable; }

std::string zbAllocatorMappingName(uint32_t aProcessId) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name = "__ZorbeMM6__";
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = (aProcessId >> (8 * i)) & 0xFF;
    name += kDigits[byte >> 4];
    name += kDigits[byte & 0xF];
  }
  return name;
}

// zbGetMemPtr and zbFreeMem are defined with the item manager, which they
// call inline.

void* zbGetMemLow(int64_t aSize) {
  if (aSize < 1) return nullptr;
  void* p = gModuleTable.GetMemLow ? gModuleTable.GetMemLow(aSize) : nullptr;
  if (!p) zbRaiseOutOfMemory();
  return p;
}

void* zbAllocMem(int64_t aSize) {
  void* p = zbGetMemPtr(aSize);
  if (p) zbFill(p, static_cast<size_t>(aSize), 0);
  return p;
}

std::string zbMemoryManagerName() { return gModuleTable.Name ? gModuleTable.Name : ""; }

void* zbAllocBlock(TzbBlockSizeAll aSizeClass) {
  void* block = gModuleTable.AllocBlock(aSizeClass, false);
  if (!block) zbRaiseOutOfMemory();
  return block;
}

void zbAllocBlocks(void* (&aBlocks)[256], TzbBlockSizeAll aSizeClass) {
  size_t taken = 0;
  try {
    for (; taken < 256; ++taken) aBlocks[taken] = zbAllocBlock(aSizeClass);
  } catch (...) {
    for (size_t i = 0; i < taken; ++i) {
      try {
        zbFreeBlock(aBlocks[i]);
      } catch (...) {
        // The first error is the one the caller gets.
      }
      aBlocks[i] = nullptr;
    }
    throw;
  }
}

void zbFreeBlock(void* aBlock) {
  if (!gModuleTable.FreeBlock(aBlock)) zbRaiseInvalidPointer();
}

void* zbMapBlock(TzbMapableBlockHandle aHandle) {
  void* address = gModuleTable.MapBlock(aHandle);
  if (!address) zbRaiseOutOfMemory();
  return address;
}

void* zbMapBlocks(const TzbMapableBlockHandles& aHandles) {
  TzbMapableBlockHandles copy;
  std::memcpy(copy, aHandles, sizeof copy);
  void* address = gModuleTable.MapBlocks ? gModuleTable.MapBlocks(copy) : nullptr;
  if (!address) zbRaiseOutOfMemory();
  return address;
}

void zbUnmapBlock(TzbMapableBlockHandle aHandle, void* aAddress) {
  if (!gModuleTable.UnmapBlock(aHandle, aAddress)) zbRaiseInvalidPointer();
}

void zbUnmapBlocks(const TzbMapableBlockHandles& aHandles, void* aAddress) {
  TzbMapableBlockHandles copy;
  std::memcpy(copy, aHandles, sizeof copy);
  if (!gModuleTable.UnmapBlocks || !gModuleTable.UnmapBlocks(copy, aAddress)) zbRaiseInvalidPointer();
}

bool zbMemoryManagerSupportsAWE() noexcept { return gModuleTable.SupportsAWE != 0; }
bool zbMemoryManagerUsesAWE() noexcept { return gModuleTable.UsesAWE != 0; }

void zbMemoryManagerFlush() {
  if (gModuleTable.Flush) gModuleTable.Flush();
}

bool zbMemoryManagerIsExtended() { return gModuleTable.IsExtended ? gModuleTable.IsExtended() : false; }

void* zbBlockPoolCommittedAlloc(TzbPoolHandle aPool, bool aLow) {
  void* block = gModuleTable.BlockPoolCommittedAlloc(aPool, aLow);
  if (!block) zbRaiseOutOfMemory();
  return block;
}

namespace zbmmDetail {

void* ReallocExisting(void* aP, int64_t aSize) {
  void* p = gModuleTable.ReallocMem(aP, aSize);
  if (!p) zbRaiseOutOfMemory();
  return p;
}

void BlockPoolCommittedDispose(TzbPoolHandle aPool, void* aBlock) {
  if (!gModuleTable.BlockPoolCommittedDispose(aPool, aBlock)) zbRaiseInvalidPointer();
}

}  // namespace zbmmDetail

#include "foundation/zbllSync.h"

#include <cassert>
#include <utility>

#include "foundation/zbllTypes.h"
#include "platform/zbEvent.h"

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kInitialPoolEvents = 250;
constexpr uint32_t kRetainedPoolEvents = 2500;
constexpr uint32_t kManualEventCacheLimit = 128;

// A stack node: its list link and the stored pointer.
struct TNode {
  TzbListEntry Link;
  void* Value;
};
static_assert(sizeof(TNode) == 16);
// The first node slot of a page links the page itself.
constexpr uint32_t kNodesPerPage = kPageBytes / sizeof(TNode) - 1;

TzbPoolHandle PagePool() noexcept { return zbAllocatorEntryTable.CommittedBlockPools[zbbs4k]; }

std::atomic<TzbEventPool*> gEventPool{nullptr};
// Counted list of released manual events.
constinit TzbListHead gManualEventCache{};
std::atomic<bool> gManualEventCacheOpen{false};

thread_local TzbThreadBreathMethod tBreath;

}  // namespace

// --- TzbPadlock --------------------------------------------------------------

void TzbPadlock::CreateAndLock(TzbPadlock*& aPadlock, bool aFastLock) {
  std::atomic_ref<TzbPadlock*> variable(aPadlock);
  TzbPadlock* padlock = variable.load(std::memory_order_acquire);
  if (!padlock) {
    TzbPadlock* created = zbNew<TzbPadlock>(aFastLock);
    created->Lock();
    if (variable.compare_exchange_strong(padlock, created, std::memory_order_acq_rel)) return;
    created->Unlock();
    delete created;
  }
  padlock->Lock();
}

// --- TzbThreadSafeStack ------------------------------------------------------

TzbThreadSafeStack::~TzbThreadSafeStack() {
  zbListHeadPopAll(tssStackHead);
  zbListHeadPopAll(tssFreeHead);
  TzbListEntry* page = zbListHeadPopAll(tssPagesHead);
  while (page) {
    TzbListEntry* next = page->leNext;
    zbBlockPoolCommittedDisposeAndNil(PagePool(), page);
    page = next;
  }
}

void TzbThreadSafeStack::Grow() {
  auto* page = static_cast<TNode*>(zbBlockPoolCommittedAlloc(PagePool(), false));
  zbListHeadPush(tssPagesHead, &page[0].Link);
  TNode* first = &page[1];
  TNode* last = &page[kNodesPerPage];
  for (TNode* node = first; node < last; ++node) node->Link.leNext = &node[1].Link;
  zbListHeadPushChain(tssFreeHead, &first->Link, &last->Link);
}

void TzbThreadSafeStack::Push(void* p) {
  TzbListEntry* entry;
  while (!(entry = zbListHeadPop(tssFreeHead))) Grow();
  reinterpret_cast<TNode*>(entry)->Value = p;
  zbListHeadPush(tssStackHead, entry);
  tssCount.fetch_add(1, std::memory_order_relaxed);
}

void* TzbThreadSafeStack::Pop() noexcept {
  TzbListEntry* entry = zbListHeadPop(tssStackHead);
  if (!entry) return nullptr;
  void* p = reinterpret_cast<TNode*>(entry)->Value;
  zbListHeadPush(tssFreeHead, entry);
  tssCount.fetch_sub(1, std::memory_order_relaxed);
  return p;
}

// --- TzbEventPool ------------------------------------------------------------

TzbEventPool::TzbEventPool(uint32_t aInitialCount, uint32_t aRetainCount)
    : epList(zbNew<TzbThreadSafeStack>()), epRetainCount(aRetainCount) {
  try {
    for (uint32_t i = 0; i < aInitialCount; ++i) Put(new TzbPlatformEvent(false, false));
  } catch (...) {
    epRetainCount = 0;
    Flush();
    throw;
  }
}

TzbEventPool::~TzbEventPool() {
  epRetainCount = 0;
  Flush();
}

TzbEventHandle TzbEventPool::Get() {
  if (void* handle = epList->Pop()) return static_cast<TzbEventHandle>(handle);
  return new TzbPlatformEvent(false, false);
}

void TzbEventPool::Put(TzbEventHandle aHandle) {
  if (aHandle) epList->Push(aHandle);
}

void TzbEventPool::Flush() noexcept {
  while (epList->Count() > static_cast<int64_t>(epRetainCount)) {
    void* handle = epList->Pop();
    if (!handle) break;
    delete static_cast<TzbEventHandle>(handle);
  }
}

// --- TzbEvent ----------------------------------------------------------------

TzbEvent::TzbEvent() {
  if (TzbEventPool* pool = gEventPool.load(std::memory_order_acquire)) {
    zbeEvent = pool->Get();
    zbeEvent->Reset();
  } else {
    zbeEvent = new TzbPlatformEvent(false, false);
  }
}

TzbEvent::~TzbEvent() {
  TzbEventHandle handle = std::exchange(zbeEvent, nullptr);
  TzbEventPool* pool = gEventPool.load(std::memory_order_acquire);
  try {
    if (pool) {
      pool->Put(handle);
      return;
    }
  } catch (...) {
    // No room to keep it: close it instead.
  }
  delete handle;
}

void TzbEvent::WaitFor(uint32_t aTimeOut) {
  const uint32_t result = WaitForQuietly(aTimeOut);
  if (result == zbWaitObject0) return;
  if (result == zbWaitTimeout) throw EzbSyncException(zbErr::TimedOut);
  throw EzbBaseException::CreateOSError<EzbSyncException>(zbErr::UnknownOSError,
                                                          "calling WaitForSingleObject");
}

uint32_t TzbEvent::WaitForQuietly(uint32_t aTimeOut) {
  return zbeEvent->Wait(aTimeOut == 0 ? zbInfinite : aTimeOut);
}

void TzbEvent::SignalEvent() { zbeEvent->Set(); }

// --- TzbManualEvent ----------------------------------------------------------

namespace {

// Counted like TzbInterfacedObject, but the last release parks the object in
// the cache (keeping its event) instead of freeing it, while there is room.
class TzbManualEvent final : public TzbObject, public IzbManualEvent {
 public:
  // The cache link, with the way back to its object.
  struct TLink {
    TzbListEntry Entry;
    TzbManualEvent* Owner;
  };

  TzbManualEvent() : meEvent(std::make_unique<TzbPlatformEvent>(true, false)) { meNext.Owner = this; }

  static TzbManualEvent* FromEntry(TzbListEntry* aEntry) noexcept {
    return reinterpret_cast<TLink*>(aEntry)->Owner;
  }

  // Takes the object out of the cache: not set, no references yet.
  void Reuse() noexcept {
    meEvent->Reset();
    meCached.store(0, std::memory_order_release);
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbManualEvent, IInterface>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return meRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() override {
    const int32_t count = meRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    int32_t notCached = 0;
    if (count == 0 && meCached.compare_exchange_strong(notCached, 1, std::memory_order_acq_rel)) {
      if (!gManualEventCacheOpen.load(std::memory_order_acquire) ||
          zbListHeadPushLimited(gManualEventCache, &meNext.Entry, kManualEventCacheLimit) == 0)
        Destroy();
    }
    return count;
  }

  void AfterConstruction() override { meRefCount.fetch_sub(1, std::memory_order_relaxed); }
  void BeforeDestruction() override {
    if (meRefCount.load() != 0) zbRaiseInvalidPointer();
  }

  void Signal() override { meEvent->Set(); }
  void WaitFor() override {
    // Keeps the object out of the cache until the wait ends.
    TzbIntf<IzbManualEvent> self(this);
    meEvent->Wait(zbInfinite);
  }
  TzbEventHandle Handle() override { return meEvent.get(); }

 private:
  TLink meNext{};
  std::atomic<int32_t> meRefCount{1};
  std::atomic<int32_t> meCached{0};
  std::unique_ptr<TzbPlatformEvent> meEvent;
};

}  // namespace

TzbIntf<IzbManualEvent> zbCreateManualEvent() {
  if (TzbListEntry* entry = zbListHeadPopLimited(gManualEventCache, 0)) {
    TzbManualEvent* event = TzbManualEvent::FromEntry(entry);
    event->Reuse();
    return TzbIntf<IzbManualEvent>(event);
  }
  return TzbIntf<IzbManualEvent>(zbNew<TzbManualEvent>());
}

uint32_t zbManualEventCacheCount() noexcept {
  return static_cast<uint32_t>(__atomic_load_n(&gManualEventCache.lhSequence, __ATOMIC_ACQUIRE) >> 32);
}

// --- Breath method -----------------------------------------------------------

void zbSetThreadBreath(TzbThreadBreathMethod aMethod) {
  if (!aMethod) {
    assert(!"zbSetThreadBreath with a nil method");
    return;
  }
  assert(!tBreath && "zbSetThreadBreath while a breath method is installed");
  tBreath = std::move(aMethod);
}

void zbClearThreadBreath() {
  assert(tBreath && "zbClearThreadBreath without a breath method");
  tBreath = nullptr;
}

void zbBreath() {
  if (!tBreath) return;
  // A copy, so that the method may clear or replace itself.
  TzbThreadBreathMethod method = tBreath;
  method();
}

// --- Unit lifetime -----------------------------------------------------------

namespace {

struct TzbSyncUnit {
  TzbSyncUnit() {
    gEventPool.store(zbNew<TzbEventPool>(kInitialPoolEvents, kRetainedPoolEvents), std::memory_order_release);
    gManualEventCacheOpen.store(true, std::memory_order_release);
  }
  ~TzbSyncUnit() {
    delete gEventPool.exchange(nullptr, std::memory_order_acq_rel);
    gManualEventCacheOpen.store(false, std::memory_order_release);
    while (TzbListEntry* entry = zbListHeadPopLimited(gManualEventCache, 0))
      TzbManualEvent::FromEntry(entry)->Destroy();
  }
};

TzbSyncUnit gSyncUnit;

}  // namespace

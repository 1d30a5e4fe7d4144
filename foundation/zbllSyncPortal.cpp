#include "foundation/zbllSyncPortal.h"

#include <cassert>
#include <thread>

#include "platform/zbCriticalSection.h"
#include "platform/zbEvent.h"

namespace {

constexpr int32_t kPortalEmpty = 0xFFFF;

const TzbMemoryPool& ThreadStatePool() {
  static const TzbMemoryPool pool = zbGetMemoryPool(sizeof(TzbThreadState));
  return pool;
}

std::atomic_ref<uint32_t> IDOf(TzbThreadState* aState) noexcept {
  return std::atomic_ref<uint32_t>(aState->tsID);
}
std::atomic_ref<int32_t> InUseOf(TzbThreadState* aState) noexcept {
  return std::atomic_ref<int32_t>(aState->tsInUse);
}

// Marks a thread that opens slots in the portal and then still signals its
// events. Taken before the slots open, so a writer that sees them open also
// sees the mark.
class TLeaving {
 public:
  explicit TLeaving(std::atomic<int32_t>& aCount) noexcept : fCount(aCount) {
    fCount.fetch_add(1, std::memory_order_relaxed);
  }
  ~TLeaving() { fCount.fetch_sub(1, std::memory_order_release); }
  TLeaving(const TLeaving&) = delete;
  TLeaving& operator=(const TLeaving&) = delete;

 private:
  std::atomic<int32_t>& fCount;
};

}  // namespace

// --- TzbThreadStates ---------------------------------------------------------

TzbThreadStates::TzbThreadStates() noexcept {
  for (auto& bucket : tlcHashTable) bucket.store(nullptr, std::memory_order_relaxed);
}

TzbThreadStates::~TzbThreadStates() {
  for (auto& bucket : tlcHashTable) {
    TzbThreadState* state = bucket.exchange(nullptr);
    while (state) {
      TzbThreadState* next = state->tsNext;
      ThreadStatePool().DisposeDirect(state);
      state = next;
    }
  }
}

void TzbThreadStates::Acquire(uint32_t aThreadID, PzbThreadState& aThreadState) {
  std::atomic<TzbThreadState*>& bucket = tlcHashTable[BucketOf(aThreadID)];
  // tsNext is set before a record is published and never changes after.
  for (TzbThreadState* s = bucket.load(std::memory_order_acquire); s; s = s->tsNext)
    if (IDOf(s).load(std::memory_order_acquire) == aThreadID) {
      aThreadState = s;
      return;
    }

  TzbThreadState* state = nullptr;
  for (TzbThreadState* s = bucket.load(std::memory_order_acquire); s && !state; s = s->tsNext)
    if (InUseOf(s).exchange(-1, std::memory_order_acq_rel) != -1) state = s;

  if (!state) {
    state = static_cast<TzbThreadState*>(ThreadStatePool().Alloc());
    state->tsInUse = -1;
    state->tsCount = 0;
    state->tsID = 0;
    // The link is set before the record becomes visible, so a thread walking
    // the chain meanwhile never sees it cut short.
    TzbThreadState* head = bucket.load(std::memory_order_relaxed);
    do {
      state->tsNext = head;
    } while (
        !bucket.compare_exchange_weak(head, state, std::memory_order_release, std::memory_order_relaxed));
  }

  // The claim makes the record this thread's alone, and a released record
  // has no id: a plain store binds it.
  assert(IDOf(state).load() == 0 && "thread state record could not be bound");
  IDOf(state).store(aThreadID, std::memory_order_release);
  aThreadState = state;
}

void TzbThreadStates::Release(PzbThreadState aThreadState) noexcept {
  IDOf(aThreadState).store(0, std::memory_order_release);
  InUseOf(aThreadState).store(0, std::memory_order_release);
}

// --- TzbInternalReadWritePortal ---------------------------------------------

TzbInternalReadWritePortal::TzbInternalReadWritePortal()
    : rwpThreadStates(zbNew<TzbThreadStates>()),
      rwpReadEvent(std::make_unique<TzbPlatformEvent>(true, true)),
      rwpWriteEvent(std::make_unique<TzbPlatformEvent>(false, false)) {}

TzbInternalReadWritePortal::~TzbInternalReadWritePortal() {
  BeginWrite();
  // The last thread out opens the portal before it sets the events; those
  // few steps are all that is left to wait for.
  while (rwpLeaving.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void TzbInternalReadWritePortal::BeginRead() {
  const uint32_t self = zbGetCurrentThreadId();
  PzbThreadState state;
  rwpThreadStates->Acquire(self, state);
  if (++state->tsCount >= 2 || rwpWriterID.load(std::memory_order_relaxed) == self) return;
  for (;;) {
    rwpReadEvent->Wait(zbInfinite);
    if (rwpPortal.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) return;
    // A writer is in or on its way: give the slot back and wait again.
    {
      TLeaving leaving(rwpLeaving);
      if (rwpPortal.fetch_add(1, std::memory_order_acq_rel) + 1 == kPortalEmpty) rwpWriteEvent->Set();
    }
    std::this_thread::yield();
  }
}

void TzbInternalReadWritePortal::EndRead() {
  const uint32_t self = zbGetCurrentThreadId();
  PzbThreadState state;
  rwpThreadStates->Acquire(self, state);
  if (state->tsCount <= 0) {
    assert(!"EndRead without BeginRead");
    rwpThreadStates->Release(state);
    return;
  }
  if (--state->tsCount > 0) return;
  rwpThreadStates->Release(state);
  if (rwpWriterID.load(std::memory_order_relaxed) == self) return;  // the writer took no slot
  TLeaving leaving(rwpLeaving);
  const int32_t portal = rwpPortal.fetch_add(1, std::memory_order_acq_rel) + 1;
  // 0 or a negative multiple: writers are subtracting and will find the
  // portal empty once they add back.
  if (portal == kPortalEmpty || (portal <= 0 && portal % kPortalEmpty == 0)) rwpWriteEvent->Set();
}

bool TzbInternalReadWritePortal::BeginWrite() {
  const uint32_t self = zbGetCurrentThreadId();
  if (rwpWriterID.load(std::memory_order_relaxed) == self) {
    ++rwpWriterCount;
    return true;
  }
  rwpReadEvent->Reset();
  const uint32_t generation = rwpGeneration.load(std::memory_order_acquire);
  PzbThreadState state;
  rwpThreadStates->Acquire(self, state);
  // A reader gives its slot back while it waits, or two readers that both
  // want to write would wait for each other.
  const bool gaveSlot = state->tsCount > 0;
  if (gaveSlot) rwpPortal.fetch_add(1, std::memory_order_acq_rel);
  for (;;) {
    if (rwpPortal.fetch_sub(kPortalEmpty, std::memory_order_acq_rel) == kPortalEmpty) break;
    if (rwpPortal.fetch_add(kPortalEmpty, std::memory_order_acq_rel) + kPortalEmpty != kPortalEmpty)
      rwpWriteEvent->Wait(zbInfinite);
  }
  rwpReadEvent->Reset();
  if (gaveSlot) rwpPortal.fetch_sub(1, std::memory_order_acq_rel);
  rwpWriterID.store(self, std::memory_order_relaxed);
  const bool unchanged = rwpGeneration.fetch_add(1, std::memory_order_acq_rel) == generation;
  ++rwpWriterCount;
  return unchanged;
}

void TzbInternalReadWritePortal::EndWrite() {
  const uint32_t self = zbGetCurrentThreadId();
  if (rwpWriterID.load(std::memory_order_relaxed) != self) {
    assert(!"EndWrite by a thread that is not the writer");
    return;
  }
  PzbThreadState state;
  rwpThreadStates->Acquire(self, state);
  TLeaving leaving(rwpLeaving);
  if (--rwpWriterCount == 0) {
    rwpWriterID.store(0, std::memory_order_relaxed);
    rwpPortal.fetch_add(kPortalEmpty, std::memory_order_acq_rel);
    rwpWriteEvent->Set();
    rwpReadEvent->Set();
  }
  if (state->tsCount == 0) rwpThreadStates->Release(state);
}

template <bool kWrite>
void TzbInternalReadWritePortal::CreateAndEnter(TzbInternalReadWritePortal*& aPortal) {
  std::atomic_ref<TzbInternalReadWritePortal*> variable(aPortal);
  TzbInternalReadWritePortal* portal = variable.load(std::memory_order_acquire);
  if (!portal) {
    TzbInternalReadWritePortal* created = zbNew<TzbInternalReadWritePortal>();
    if constexpr (kWrite)
      created->BeginWrite();
    else
      created->BeginRead();
    if (variable.compare_exchange_strong(portal, created, std::memory_order_acq_rel)) return;
    if constexpr (kWrite)
      created->EndWrite();
    else
      created->EndRead();
    delete created;
  }
  if constexpr (kWrite)
    portal->BeginWrite();
  else
    portal->BeginRead();
}

void TzbInternalReadWritePortal::CreateAndRead(TzbInternalReadWritePortal*& aPortal) {
  CreateAndEnter<false>(aPortal);
}

void TzbInternalReadWritePortal::CreateAndWrite(TzbInternalReadWritePortal*& aPortal) {
  CreateAndEnter<true>(aPortal);
}

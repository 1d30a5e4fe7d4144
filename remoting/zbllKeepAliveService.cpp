#include "remoting/zbllKeepAliveService.h"

#include <atomic>

#include "platform/zbEvent.h"
#include "platform/zbSystem.h"

namespace {

uint32_t PlatformTickCount() { return static_cast<uint32_t>(zbGetTickCount64()); }

uint32_t PlatformWait(TzbPlatformEvent& aDieEvent, uint32_t aTimeout) { return aDieEvent.Wait(aTimeout); }

std::atomic<TzbKeepAliveTickSource> gTickSource{&PlatformTickCount};
std::atomic<TzbKeepAliveWait> gWait{&PlatformWait};

// The process's queue, made on first use; freed when the module stops.
std::atomic<TzbKeepAliveQueue*> gQueue{nullptr};

struct TQueueRelease {
  ~TQueueRelease() {
    if (TzbKeepAliveQueue* queue = gQueue.exchange(nullptr)) delete queue;
  }
} gQueueRelease;

TzbKeepAliveQueue& ProcessQueue() {
  TzbKeepAliveQueue* queue = gQueue.load(std::memory_order_acquire);
  if (queue) return *queue;
  auto* created = zbNew<TzbKeepAliveQueue>(zbKeepAliveTime);
  if (gQueue.compare_exchange_strong(queue, created, std::memory_order_acq_rel)) return *created;
  delete created;  // another thread's queue won
  return *queue;
}

}  // namespace

void zbSetKeepAliveClock(TzbKeepAliveTickSource aTickSource, TzbKeepAliveWait aWait) noexcept {
  gTickSource.store(aTickSource ? aTickSource : &PlatformTickCount);
  gWait.store(aWait ? aWait : &PlatformWait);
}

uint32_t zbKeepAliveTickCount() noexcept { return gTickSource.load()(); }

// --- TzbKeepAliveItem ---------------------------------------------------------

TzbKeepAliveItem::TzbKeepAliveItem(TzbKeepAliveQueue* aQueue, IInterface* aKeepAlive) noexcept
    : kaiQueue(aQueue),
      kaiKeepAlive(aKeepAlive),
      kaiKeepAliveSince(zbKeepAliveTickCount()),
      kaiKeepAliveUntil(kaiKeepAliveSince + aQueue->KeepAliveTime()) {}

uint32_t TzbKeepAliveItem::TimeLeft(uint32_t aNow) const noexcept {
  const uint32_t since = kaiKeepAliveSince;
  const uint32_t until = kaiKeepAliveUntil;
  bool before;
  if (until >= since)
    before = aNow >= since && aNow < until;
  else  // the deadline lies past the wrap: counts from since up still come before it
    before = aNow >= since || aNow < until;
  return before ? until - aNow : 0;
}

void TzbKeepAliveItem::Wait() {
  const uint32_t left = TimeLeft(zbKeepAliveTickCount());
  if (left >= zbKeepAliveMinWait) gWait.load()(kaiQueue->DieEvent(), left);
}

// --- TzbKeepAliveThread -------------------------------------------------------

TzbKeepAliveThread::TzbKeepAliveThread(TzbKeepAliveQueue* aQueue)
    : TzbThread(false, zbThreadPriorityNormal), katQueue(aQueue) {
  zbtName = "TzbKeepAliveThread";
}

// The items share one keep-alive time and come in creation order: waiting
// for each in turn keeps every reference for its full time.
void TzbKeepAliveThread::DoExecute() {
  while (!Terminated()) {
    TzbThreadSafeQueueItem* item = katQueue->Dequeue(zbInfinite);
    if (!item) continue;
    static_cast<TzbKeepAliveItem*>(item)->Wait();
    delete item;  // drops the reference
  }
}

// --- TzbKeepAliveQueue --------------------------------------------------------

TzbKeepAliveQueue::TzbKeepAliveQueue(uint32_t aKeepAliveTime) : kaqKeepAliveTime(aKeepAliveTime) {
  kaqThread = zbNew<TzbKeepAliveThread>(this);
}

TzbKeepAliveQueue::~TzbKeepAliveQueue() {
  TzbKeepAliveQueue::Terminate();
  delete kaqThread;
}

void TzbKeepAliveQueue::KeepAlive(IInterface* aInterface) {
  if (!aInterface) return;
  Enqueue(zbNew<TzbKeepAliveItem>(this, aInterface));
}

void TzbKeepAliveQueue::Terminate() {
  if (kaqThread) kaqThread->Terminate();
  TzbThreadSafeQueue::Terminate();  // also ends the thread's current wait
  if (kaqThread) kaqThread->WaitFor();
}

void zbKeepAlive(IInterface* aInterface) { ProcessQueue().KeepAlive(aInterface); }

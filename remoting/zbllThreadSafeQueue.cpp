#include "remoting/zbllThreadSafeQueue.h"

#include <cstddef>
#include <new>

#include "platform/zbEvent.h"

namespace {

// The wait's results, in the order of the events waited for.
constexpr uint32_t kDieSignalled = zbWaitObject0;
constexpr uint32_t kItemsSignalled = zbWaitObject0 + 1;

TzbPlatformEvent* CreateManualEvent() {
  try {
    return new TzbPlatformEvent(true, false);
  } catch (const std::bad_alloc&) {
    zbRaiseLastOSError("TzbThreadSafeQueue.Create/CreateEvent");
  }
}

void FreeChain(TzbListEntry* aEntry) noexcept {
  while (aEntry) {
    TzbListEntry* next = aEntry->leNext;
    delete TzbThreadSafeQueueItem::FromEntry(aEntry);
    aEntry = next;
  }
}

}  // namespace

// --- TzbThreadSafeQueueItem ---------------------------------------------------

TzbThreadSafeQueueItem* TzbThreadSafeQueueItem::FromEntry(TzbListEntry* aEntry) noexcept {
  // The entry's place in the item: an item is no standard-layout class, but
  // it has no virtual base, so the place is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr size_t kEntryOffset = offsetof(TzbThreadSafeQueueItem, tqiListEntry);
#pragma GCC diagnostic pop
  return reinterpret_cast<TzbThreadSafeQueueItem*>(reinterpret_cast<char*>(aEntry) - kEntryOffset);
}

// --- TzbQueueItemList ---------------------------------------------------------

TzbQueueItemList::~TzbQueueItemList() { FreeChain(qilHead); }

void TzbQueueItemList::Add(TzbThreadSafeQueueItem* aItem) noexcept {
  TzbListEntry* entry = &aItem->tqiListEntry;
  entry->leNext = nullptr;
  if (qilTail) qilTail->leNext = entry;
  else qilHead = entry;
  qilTail = entry;
}

void TzbQueueItemList::Add(TzbQueueItemList* aList) noexcept {
  if (!aList) return;
  if (aList->qilHead) {
    if (qilTail) qilTail->leNext = aList->qilHead;
    else qilHead = aList->qilHead;
    qilTail = aList->qilTail;
    aList->qilHead = nullptr;
    aList->qilTail = nullptr;
  }
  delete aList;
}

TzbThreadSafeQueueItem* TzbQueueItemList::TakeFirst() noexcept {
  TzbListEntry* first = qilHead;
  if (!first) return nullptr;
  qilHead = first->leNext;
  if (!qilHead) qilTail = nullptr;
  first->leNext = nullptr;
  return TzbThreadSafeQueueItem::FromEntry(first);
}

// --- TzbThreadSafeQueue -------------------------------------------------------

TzbThreadSafeQueue::TzbThreadSafeQueue() : tsqList(zbNew<TzbQueueItemList>()) {
  zbListHeadInit(tsqHead);
  try {
    tsqDieEvent = CreateManualEvent();
    tsqItemsAvailableEvent = CreateManualEvent();
  } catch (...) {
    delete tsqDieEvent;
    delete tsqList;
    throw;
  }
}

TzbThreadSafeQueue::~TzbThreadSafeQueue() {
  TzbThreadSafeQueue::Terminate();
  FreeChain(zbListHeadPopAll(tsqHead));
  delete tsqList;
  delete tsqItemsAvailableEvent;
  delete tsqDieEvent;
}

void TzbThreadSafeQueue::Enqueue(TzbThreadSafeQueueItem* aItem) {
  if (!aItem) return;
  TzbPadlockHold hold(tsqListPadlock);
  tsqList->Add(aItem);
  tsqItemsAvailableEvent->Set();
}

void TzbThreadSafeQueue::Enqueue(TzbQueueItemList* aList) {
  if (!aList) return;
  TzbPadlockHold hold(tsqListPadlock);
  tsqList->Add(aList);
  if (!tsqList->IsEmpty()) tsqItemsAvailableEvent->Set();
}

TzbThreadSafeQueueItem* TzbThreadSafeQueue::Dequeue(uint32_t aTimeout) {
  if (Terminated()) return nullptr;
  for (;;) {
    if (TzbListEntry* entry = zbListHeadPop(tsqHead)) return TzbThreadSafeQueueItem::FromEntry(entry);
    TzbThreadSafeQueueItem* found = nullptr;
    {
      TzbPadlockHold hold(tsqListPadlock);
      // Another consumer may have refilled the lock-free list meanwhile: its
      // items are older than any still in the entry list.
      if (TzbListEntry* entry = zbListHeadPop(tsqHead)) {
        found = TzbThreadSafeQueueItem::FromEntry(entry);
      } else if ((found = tsqList->TakeFirst())) {
        // The lock-free list is empty and only consumers holding the padlock
        // fill it: the rest goes over in order, first item on top.
        if (tsqList->qilHead) {
          zbListHeadPushChain(tsqHead, tsqList->qilHead, tsqList->qilTail);
          tsqList->qilHead = nullptr;
          tsqList->qilTail = nullptr;
          tsqItemsAvailableEvent->Set();
        }
      } else if (!Terminated()) {
        // Under the padlock, so that a producer's set cannot be lost; not
        // once terminated, so that Terminate's wake-up stays.
        tsqItemsAvailableEvent->Reset();
      }
    }
    if (found) return found;
    switch (WaitForEvents(aTimeout)) {
      case kItemsSignalled:
        continue;
      case kDieSignalled:
      case zbWaitTimeout:
        return nullptr;
      default:
        zbRaiseLastOSError("TzbThreadSafeQueue.Dequeue/WaitForMultipleObjects");
    }
  }
}

uint32_t TzbThreadSafeQueue::WaitForEvents(uint32_t aTimeout) {
  // Terminate sets the items event too, so one wait sees both.
  const uint32_t result = tsqItemsAvailableEvent->Wait(aTimeout);
  if (result != zbWaitObject0) return result;
  return Terminated() ? kDieSignalled : kItemsSignalled;
}

void TzbThreadSafeQueue::Terminate() {
  tsqTerminated.store(true, std::memory_order_release);
  tsqDieEvent->Set();
  TzbPadlockHold hold(tsqListPadlock);
  tsqItemsAvailableEvent->Set();
}

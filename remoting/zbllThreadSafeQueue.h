#pragma once
// A first-in first-out queue of intrusively linked items for any number of
// producers and consumers.
//
// Producers append to an entry list under a padlock. Consumers pop from a
// lock-free list and take the padlock only to refill it: the first waiting
// item is theirs, the rest moves over as one chain in order. Producers never
// touch the lock-free list, and it is refilled only when it is empty, so the
// oldest items always come out first.
//
//   running ──Terminate──► terminated (Dequeue answers nil, waits end)
//
// Two manual-reset events let consumers wait: the items event is set while
// items wait in the entry list (it is reset only under the padlock, so a
// producer's set cannot be lost), the die event once the queue is
// terminated. Destroying a queue terminates it and frees the items left.

#include <atomic>
#include <cstdint>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/memory/zbmmLockFree.h"
#include "foundation/zbllSync.h"

class TzbPlatformEvent;

// The base of queued items; an item belongs to one queue or list at a time.
class TzbThreadSafeQueueItem : public TzbObject {
  ZB_CLASS(TzbThreadSafeQueueItem, TzbObject)

 public:
  TzbListEntry tqiListEntry{nullptr};

  static TzbThreadSafeQueueItem* FromEntry(TzbListEntry* aEntry) noexcept;
};

// A chain of items linked through their entries. Destroying it frees the
// items still on it. One thread at a time.
class TzbQueueItemList : public TzbObject {
  ZB_CLASS(TzbQueueItemList, TzbObject)

 public:
  ~TzbQueueItemList() override;

  void Add(TzbThreadSafeQueueItem* aItem) noexcept;
  // Appends aList's items, leaves aList empty and frees it.
  void Add(TzbQueueItemList* aList) noexcept;
  // The first item, taken off the chain; nil when empty.
  TzbThreadSafeQueueItem* TakeFirst() noexcept;
  bool IsEmpty() const noexcept { return qilHead == nullptr; }

  TzbListEntry* qilHead = nullptr;
  TzbListEntry* qilTail = nullptr;
};

class TzbThreadSafeQueue : public TzbObject {
  ZB_CLASS(TzbThreadSafeQueue, TzbObject)

 public:
  // Raises the OS error "TzbThreadSafeQueue.Create/CreateEvent" when an event
  // cannot be made.
  TzbThreadSafeQueue();
  ~TzbThreadSafeQueue() override;

  // The queue owns the item from here on.
  void Enqueue(TzbThreadSafeQueueItem* aItem);
  // Appends aList's items in order and frees aList.
  void Enqueue(TzbQueueItemList* aList);
  // The next item (the caller owns it), or nil once terminated or when
  // aTimeout milliseconds (zbInfinite: no limit) pass without one.
  TzbThreadSafeQueueItem* Dequeue(uint32_t aTimeout);
  // Consumers get nil from now on; every wait ends.
  virtual void Terminate();
  bool Terminated() const noexcept { return tsqTerminated.load(std::memory_order_acquire); }

  // Set once terminated; others may wait on it.
  TzbPlatformEvent& DieEvent() const noexcept { return *tsqDieEvent; }

 protected:
  // The wait of a consumer for items or the end: the platform's wait result,
  // with the thread's last OS error set when it failed.
  virtual uint32_t WaitForEvents(uint32_t aTimeout);

 private:
  std::atomic<bool> tsqTerminated{false};
  // 16-byte aligned by its type, as the double-width exchange needs: no
  // tsqPadding filler is needed before it.
  TzbListHead tsqHead;
  TzbPadlock tsqListPadlock;
  TzbQueueItemList* tsqList;  // GUARDED_BY(tsqListPadlock)
  TzbPlatformEvent* tsqDieEvent = nullptr;
  TzbPlatformEvent* tsqItemsAvailableEvent = nullptr;
};

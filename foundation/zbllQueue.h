#pragma once
// A doubly linked FIFO of items that know their queue: an item joins the
// tail when it is made and leaves when it is destroyed. Not thread-safe:
// users guard a queue with a lock of their own.

#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbRtl.h"

class TzbQueueItem;

class TzbQueue : public TzbObject {
  ZB_CLASS(TzbQueue, TzbObject)

 public:
  TzbQueue() noexcept = default;
  // Frees the items still queued, from the head.
  ~TzbQueue() override;

  // The head item, unlinked and owned by the caller; nil when empty.
  TzbQueueItem* Dequeue() noexcept;

  TzbQueueItem* Head() const noexcept { return tsqItemsHead; }
  TzbQueueItem* Tail() const noexcept { return tsqItemsTail; }

 private:
  friend class TzbQueueItem;
  TzbQueueItem* tsqItemsHead = nullptr;
  TzbQueueItem* tsqItemsTail = nullptr;
};

// Create on the heap (the queue frees what is left in it with Free).
class TzbQueueItem : public TObject {
  ZB_CLASS(TzbQueueItem, TObject)

 public:
  // Appends the item at the tail of aQueue; a nil queue leaves it unqueued.
  explicit TzbQueueItem(TzbQueue* aQueue) noexcept;
  TzbQueueItem(const TzbQueueItem&) = delete;
  TzbQueueItem& operator=(const TzbQueueItem&) = delete;
  // Unlinks the item from its queue.
  ~TzbQueueItem() override;

  TzbQueue* Queue() const noexcept { return qiQueue; }
  TzbQueueItem* QueuePrev() const noexcept { return qiQueuePrev; }
  TzbQueueItem* QueueNext() const noexcept { return qiQueueNext; }

 private:
  friend class TzbQueue;
  void Unlink() noexcept;

  TzbQueue* qiQueue = nullptr;
  TzbQueueItem* qiQueuePrev = nullptr;
  TzbQueueItem* qiQueueNext = nullptr;
};

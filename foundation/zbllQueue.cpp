/*
 * Keeps the links inside the items: the constructor appends at the tail, Unlink takes an item out
 * from any place, and Dequeue and both destructors rely on it.
 */
#include "foundation/zbllQueue.h"

TzbQueue::~TzbQueue() {
  while (TzbQueueItem* item = Dequeue()) item->Free();
}

TzbQueueItem* TzbQueue::Dequeue() noexcept {
  TzbQueueItem* item = tsqItemsHead;
  if (item) item->Unlink();
  return item;
}

TzbQueueItem::TzbQueueItem(TzbQueue* aQueue) noexcept : qiQueue(aQueue) {
  if (!aQueue) return;
  qiQueuePrev = aQueue->tsqItemsTail;
  if (qiQueuePrev)
    qiQueuePrev->qiQueueNext = this;
  else
    aQueue->tsqItemsHead = this;
  aQueue->tsqItemsTail = this;
}

TzbQueueItem::~TzbQueueItem() { Unlink(); }

void TzbQueueItem::Unlink() noexcept {
  // A dequeued item has no queue, so the Unlink in its destructor stops here.
  if (!qiQueue) return;
  if (qiQueuePrev)
    qiQueuePrev->qiQueueNext = qiQueueNext;
  else
    qiQueue->tsqItemsHead = qiQueueNext;
  if (qiQueueNext)
    qiQueueNext->qiQueuePrev = qiQueuePrev;
  else
    qiQueue->tsqItemsTail = qiQueuePrev;
  qiQueue = nullptr;
  qiQueuePrev = nullptr;
  qiQueueNext = nullptr;
}

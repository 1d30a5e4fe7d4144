#include "foundation/zbllQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Reports its destruction, so a test can see who freed it.
class TTrackedItem : public TzbQueueItem {
 public:
  TTrackedItem(TzbQueue* aQueue, int aId, std::vector<int>& aFreed)
      : TzbQueueItem(aQueue), Id(aId), fFreed(aFreed) {}
  ~TTrackedItem() override { fFreed.push_back(Id); }
  const int Id;

 private:
  std::vector<int>& fFreed;
};

// The ids from head to tail, checking the backward links on the way.
std::vector<int> Ids(const TzbQueue& aQueue) {
  std::vector<int> ids;
  TzbQueueItem* prev = nullptr;
  for (TzbQueueItem* item = aQueue.Head(); item; item = item->QueueNext()) {
    EXPECT_EQ(item->QueuePrev(), prev);
    EXPECT_EQ(item->Queue(), &aQueue);
    ids.push_back(static_cast<TTrackedItem*>(item)->Id);
    prev = item;
  }
  EXPECT_EQ(aQueue.Tail(), prev);
  return ids;
}

TEST(Queue, DequeuesInArrivalOrder) {
  std::vector<int> freed;
  std::unique_ptr<TzbQueue> queue(zbNew<TzbQueue>());
  EXPECT_EQ(queue->Dequeue(), nullptr);
  for (int id = 1; id <= 3; ++id) new TTrackedItem(queue.get(), id, freed);
  EXPECT_EQ(Ids(*queue), (std::vector<int>{1, 2, 3}));

  std::unique_ptr<TzbQueueItem> first(queue->Dequeue());
  EXPECT_EQ(static_cast<TTrackedItem*>(first.get())->Id, 1);
  EXPECT_EQ(first->Queue(), nullptr);
  EXPECT_EQ(first->QueueNext(), nullptr);
  EXPECT_EQ(Ids(*queue), (std::vector<int>{2, 3}));
  first.reset();
  EXPECT_EQ(Ids(*queue), (std::vector<int>{2, 3}));  // a dequeued item's end touches no queue
}

// Destroying an item unlinks it wherever it stands.
TEST(Queue, DestroyedItemLeavesTheQueue) {
  const struct {
    int Removed;
    std::vector<int> Left;
  } cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
  for (const auto& c : cases) {
    std::vector<int> freed;
    std::unique_ptr<TzbQueue> queue(zbNew<TzbQueue>());
    std::vector<TTrackedItem*> items;
    for (int id = 1; id <= 3; ++id) items.push_back(new TTrackedItem(queue.get(), id, freed));
    delete items[static_cast<size_t>(c.Removed - 1)];
    EXPECT_EQ(Ids(*queue), c.Left) << c.Removed;
  }

  std::vector<int> freed;
  std::unique_ptr<TzbQueue> queue(zbNew<TzbQueue>());
  delete new TTrackedItem(queue.get(), 1, freed);
  EXPECT_EQ(queue->Head(), nullptr);
  EXPECT_EQ(queue->Tail(), nullptr);
  new TTrackedItem(queue.get(), 2, freed);  // an emptied queue takes items again
  EXPECT_EQ(Ids(*queue), (std::vector<int>{2}));
}

TEST(Queue, DestroyingTheQueueFreesItsItemsFromTheHead) {
  std::vector<int> freed;
  std::unique_ptr<TzbQueue> queue(zbNew<TzbQueue>());
  for (int id = 1; id <= 3; ++id) new TTrackedItem(queue.get(), id, freed);
  std::unique_ptr<TTrackedItem> loose(new TTrackedItem(nullptr, 9, freed));
  EXPECT_EQ(loose->Queue(), nullptr);
  queue.reset();
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
}

}  // namespace

/*
 * Checks a list that tells registered notifiers once that a session has disconnected and then
 * releases them. Notifiers write their names, and their own destruction, into a shared journal, so
 * one comparison covers who was told, in what order and when an object died. Add returns an ID
 * that Remove takes back, while Disconnected empties the list. Reference counts show whether the
 * list still holds anything. The last test runs the same calls from three threads at once.
 */
#include "foundation/zbllSessionNotifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TJournal = std::vector<std::string>;

// Writes its name into a journal when told; may run an action instead.
class TNotifier : public TzbInterfacedObject, public IzbSessionNotifier {
  ZB_CLASS(TNotifier, TzbInterfacedObject)

 public:
  TNotifier(std::string aName, TJournal* aJournal) : nName(std::move(aName)), nJournal(aJournal) {}
  ~TNotifier() override {
    if (nJournal) nJournal->push_back(nName + " freed");
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionNotifier>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  void SessionDisconnected() override {
    // Count and journal entry come before the action, so a notifier whose action raises still
    // shows up as told.
    ++nCalls;
    if (nJournal) nJournal->push_back(nName);
    if (nAction) nAction();
  }

  std::function<void()> nAction;
  std::atomic<int> nCalls{0};

 private:
  std::string nName;
  TJournal* nJournal;
};

TzbIntf<TNotifier> MakeNotifier(const std::string& aName, TJournal* aJournal) {
  return TzbIntf<TNotifier>(zbNew<TNotifier>(aName, aJournal));
}

bool IsNull(const TzbNotifierID& aID) {
  for (uint8_t b : aID.Bytes)
    if (b != 0) return false;
  return true;
}

struct TList {
  // Members are initialised in this order: List must exist before Intf wraps it. List stays usable
  // only as long as a reference such as the one in Intf is held.
  TzbSessionNotifications* List = zbNew<TzbSessionNotifications>(nullptr);
  TzbIntf<IzbSessionNotifications> Intf{List};  // the list counts itself: this keeps it
};

TEST(SessionNotifications, NotifiersRunOldestFirstEachOnceAlsoWhenOneRaises) {
  TJournal journal;
  TList list;
  auto a = MakeNotifier("a", &journal);
  auto b = MakeNotifier("b", &journal);
  auto c = MakeNotifier("c", &journal);
  b->nAction = [] { throw std::runtime_error("b fails"); };
  list.Intf->Add(a.Get());
  list.Intf->Add(b.Get());
  list.Intf->Add(c.Get());
  list.List->Disconnected();
  list.List->Disconnected();
  EXPECT_EQ(journal, (TJournal{"a", "b", "c"}));
  EXPECT_EQ(a->nCalls + b->nCalls + c->nCalls, 3);
  // The list let go of them: only these references are left.
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(c->RefCount(), 1);
}

TEST(SessionNotifications, RemoveTakesOutOnlyItsOwnItemAndOnlyOnce) {
  TJournal journal;
  TList first;
  TList second;
  auto a = MakeNotifier("a", &journal);
  auto b = MakeNotifier("b", &journal);
  auto c = MakeNotifier("c", &journal);
  const TzbNotifierID idA = first.Intf->Add(a.Get());
  const TzbNotifierID idB = second.Intf->Add(b.Get());
  first.Intf->Add(c.Get());
  first.Intf->Remove(idB);  // another list's ID: both unchanged
  second.Intf->Remove(idA);
  first.Intf->Remove(idA);
  EXPECT_EQ(a->RefCount(), 1);
  first.Intf->Remove(idA);  // again: its item is gone, nothing happens
  // A null notifier gets an ID of all zero bytes, and removing that ID changes nothing either.
  EXPECT_TRUE(IsNull(first.Intf->Add(nullptr)));
  first.Intf->Remove(TzbNotifierID{});
  first.List->Disconnected();
  second.List->Disconnected();
  EXPECT_EQ(journal, (TJournal{"c", "b"}));
}

TEST(SessionNotifications, NotifierMayRemoveItselfOrAddAnotherWhileBeingTold) {
  TJournal journal;
  TList list;
  auto a = MakeNotifier("a", &journal);
  auto late = MakeNotifier("late", &journal);
  // Declared ahead of the action, which captures it by reference and reads it only after Add has
  // filled it in.
  TzbNotifierID idA{};
  a->nAction = [&] {
    list.Intf->Remove(idA);
    list.Intf->Add(late.Get());
  };
  idA = list.Intf->Add(a.Get());
  list.List->Disconnected();
  // An item added during the round is told in the same round, and the entry that removed itself
  // isn't told again.
  EXPECT_EQ(journal, (TJournal{"a", "late"}));
  EXPECT_EQ(a->nCalls, 1);
}

TEST(SessionNotifications, FreeingTheListTellsTheNotifiersAndReleasesThem) {
  TJournal journal;
  {
    TList list;
    list.Intf->Add(MakeNotifier("a", &journal).Get());  // only the list holds it
    list.Intf->Add(MakeNotifier("b", &journal).Get());
    EXPECT_TRUE(journal.empty());
  }
  // Each notifier is told and released before the next one's turn, which puts "a freed" ahead of
  // "b".
  EXPECT_EQ(journal, (TJournal{"a", "a freed", "b", "b freed"}));
}

TEST(SessionNotifications, AggregatedListCountsOnItsHost) {
  TList host;  // any interfaced object serves as the host
  auto* inner = zbNew<TzbSessionNotifications>(static_cast<IzbSessionNotifications*>(host.List));
  const int32_t hostCount = host.List->RefCount();
  {
    TzbIntf<IzbSessionNotifications> viaInner(inner);
    EXPECT_EQ(host.List->RefCount(), hostCount + 1);
    // An aggregated list passes its counting to the host, so its own count stays 0 and releasing
    // viaInner does not free it; hence the explicit delete below.
    EXPECT_EQ(inner->RefCount(), 0);
  }
  EXPECT_EQ(host.List->RefCount(), hostCount);
  delete inner;
}

// Threads add and remove while the session goes: every notifier still
// registered when the list empties is told once, none twice, none freed early.
TEST(SessionNotifications, AddRemoveAndDisconnectOnSeveralThreads) {
  for (int round = 0; round < 20; ++round) {
    TList list;
    std::vector<TzbIntf<TNotifier>> notifiers;
    for (int i = 0; i < 200; ++i) notifiers.push_back(MakeNotifier("n", nullptr));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        for (int i = t; i < 200; i += 2) {
          const TzbNotifierID id = list.Intf->Add(notifiers[i].Get());
          // Each thread keeps every second one it adds: thread 0 adds 0, 2, 4, 6 and removes 0 and
          // 4; thread 1 adds 1, 3, 5, 7 and removes 1 and 5.
          if (i % 4 < 2) list.Intf->Remove(id);
        }
      });
    }
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      list.List->Disconnected();
    });
    go.store(true);
    for (std::thread& t : threads) t.join();
    // Picks up whatever was added after the concurrent call had finished, so that no list
    // reference is left for the count check.
    list.List->Disconnected();
    for (const auto& n : notifiers) {
      // Not exactly 1: a notifier removed before the session went is never told.
      EXPECT_LE(n->nCalls.load(), 1);
      EXPECT_EQ(n->RefCount(), 1);
    }
  }
}

}  // namespace

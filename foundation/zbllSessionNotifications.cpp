#include "foundation/zbllSessionNotifications.h"

#include <atomic>
#include <cstring>

#include "foundation/zbllSync.h"
#include "platform/zbSystem.h"

namespace {

static_assert(sizeof(TzbNotifierID) == 2 * sizeof(void*), "an ID holds the list and the item");

TzbNotifierID MakeID(const TzbSessionNotifications* aList, const TzbSessionNotifierItem* aItem) noexcept {
  TzbNotifierID id;
  std::memcpy(id.Bytes, &aList, sizeof aList);
  std::memcpy(id.Bytes + sizeof aList, &aItem, sizeof aItem);
  return id;
}

}  // namespace

TzbSessionNotifierItem::TzbSessionNotifierItem(TzbSessionNotifications* aParent,
                                               IzbSessionNotifier* aNotifier) noexcept
    : sniTickCount(static_cast<uint32_t>(zbGetTickCount64())), sniParent(aParent), sniNotifier(aNotifier) {
  if (sniTickCount == 0) sniTickCount = 1;  // 0 means detached
}

TzbSessionNotifications::~TzbSessionNotifications() {
  Disconnected();
  delete snPadlock;
}

HRESULT TzbSessionNotifications::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionNotifications>(this, aIID, aObj)) return S_OK;
  return TzbAggregatableObject::InnerQueryInterface(aIID, aObj);
}

void TzbSessionNotifications::Lock() { TzbPadlock::CreateAndLock(snPadlock, false); }

// The padlock was published by another thread's CreateAndLock: read it as
// that published it.
void TzbSessionNotifications::Unlock() noexcept {
  std::atomic_ref<TzbPadlock*>(snPadlock).load(std::memory_order_acquire)->Unlock();
}

TzbNotifierID TzbSessionNotifications::Add(IzbSessionNotifier* aNotifier) {
  if (!aNotifier) return TzbNotifierID{};
  auto* item = zbNew<TzbSessionNotifierItem>(this, aNotifier);
  Lock();
  item->sniPrev = snTail;
  if (snTail) snTail->sniNext = item;
  else snHead = item;
  snTail = item;
  Unlock();
  return MakeID(this, item);
}

void TzbSessionNotifications::Remove(const TzbNotifierID& aID) {
  TzbSessionNotifications* list = nullptr;
  TzbSessionNotifierItem* wanted = nullptr;
  std::memcpy(&list, aID.Bytes, sizeof list);
  std::memcpy(&wanted, aID.Bytes + sizeof list, sizeof wanted);
  if (list != this || !wanted) return;
  // The ID may name an item freed long ago: it is compared, never followed,
  // until it is found in the chain.
  TzbSessionNotifierItem* found = nullptr;
  Lock();
  for (TzbSessionNotifierItem* item = snHead; item; item = item->sniNext) {
    if (item == wanted) {
      found = item;
      Unlink(found);
      break;
    }
  }
  Unlock();
  if (found) FreeItem(found);
}

void TzbSessionNotifications::Disconnected() noexcept {
  for (;;) {
    // The item leaves the chain before its notifier runs, so that a Remove
    // meanwhile (the notifier's own among them) cannot free it a second time.
    TzbSessionNotifierItem* item = nullptr;
    try {
      Lock();
    } catch (...) {
      return;  // no padlock could be made: nothing was ever added
    }
    item = snHead;
    if (item) {
      item->sniTickCount = 0;
      Unlink(item);
    }
    Unlock();
    if (!item) return;
    try {
      if (item->sniNotifier) item->sniNotifier->SessionDisconnected();
    } catch (...) {
      // one notifier's failure does not keep the others from hearing
    }
    FreeItem(item);
  }
}

void TzbSessionNotifications::Unlink(TzbSessionNotifierItem* aItem) noexcept {
  if (aItem->sniNext) aItem->sniNext->sniPrev = aItem->sniPrev;
  else if (snTail == aItem) snTail = aItem->sniPrev;
  if (aItem->sniPrev) aItem->sniPrev->sniNext = aItem->sniNext;
  else if (snHead == aItem) snHead = aItem->sniNext;
  aItem->sniNext = nullptr;
  aItem->sniPrev = nullptr;
}

void TzbSessionNotifications::FreeItem(TzbSessionNotifierItem* aItem) noexcept {
  aItem->sniTickCount = 0;
  if (IzbSessionNotifier* notifier = aItem->sniNotifier.Detach()) {
    try {
      notifier->_Release();
    } catch (...) {
    }
  }
  try {
    delete aItem;
  } catch (...) {
  }
}

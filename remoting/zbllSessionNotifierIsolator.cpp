#include "remoting/zbllSessionNotifierIsolator.h"

#include <atomic>
#include <utility>

#include "foundation/zbllSync.h"

TzbSessionNotifierIsolator::TzbSessionNotifierIsolator(IzbSessionNotifier* aOwner,
                                                       IzbSessionNotifications* aSessionNotifications)
    : sniOwner(aOwner), sniSessionNotifications(aSessionNotifications) {
  // The list counts the isolator; the construction reference keeps it whole
  // meanwhile.
  if (aSessionNotifications) sniNotifierID = aSessionNotifications->Add(this);
}

TzbSessionNotifierIsolator::~TzbSessionNotifierIsolator() { delete sniPadlock; }

HRESULT TzbSessionNotifierIsolator::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionNotifierIsolator, IzbSessionNotifier>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

void TzbSessionNotifierIsolator::Lock() { TzbPadlock::CreateAndLock(sniPadlock, false); }

// Published by CreateAndLock, perhaps on another thread: read it as published.
void TzbSessionNotifierIsolator::Unlock() noexcept {
  std::atomic_ref<TzbPadlock*>(sniPadlock).load(std::memory_order_acquire)->Unlock();
}

void TzbSessionNotifierIsolator::SessionDisconnected() {
  TzbIntf<IzbSessionNotifierIsolator> self(this);
  TzbIntf<IzbSessionNotifications> list;
  Lock();
  IzbSessionNotifier* owner = std::exchange(sniOwner, nullptr);
  list = std::move(sniSessionNotifications);
  try {
    if (owner) owner->SessionDisconnected();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  // The list goes outside the padlock: it may be its last reference.
}

void TzbSessionNotifierIsolator::Detach() {
  TzbIntf<IzbSessionNotifierIsolator> self(this);
  TzbIntf<IzbSessionNotifications> list;
  Lock();
  list = std::move(sniSessionNotifications);
  sniOwner = nullptr;
  try {
    if (list) list->Remove(sniNotifierID);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

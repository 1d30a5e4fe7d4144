#include "remoting/zbrbRegistries.h"

#include <atomic>

#include "foundation/zbllUtils.h"
#include "remoting/zbrbClassFactoryRegistry.h"
#include "remoting/zbrbClassProxyFactoryRegistry.h"
#include "remoting/zbrbClassStubFactoryRegistry.h"
#include "remoting/zbrbInterfaceProxyFactoryRegistry.h"
#include "remoting/zbrbInterfaceStubFactoryRegistry.h"

namespace {

std::atomic<IzbClassFactoryRegistry*> gClassFactoryRegistry{nullptr};
std::atomic<IzbClassStubFactoryRegistry*> gClassStubFactoryRegistry{nullptr};
std::atomic<IzbInterfaceStubFactoryRegistry*> gInterfaceStubFactoryRegistry{nullptr};
std::atomic<IzbClassProxyFactoryRegistry*> gClassProxyFactoryRegistry{nullptr};
std::atomic<IzbInterfaceProxyFactoryRegistry*> gInterfaceProxyFactoryRegistry{nullptr};

// The installed registry, or a new one installed with one compare-and-swap.
template <class TRegistry, class TIntf>
TzbIntf<TIntf> Installed(std::atomic<TIntf*>& aSlot) {
  if (TIntf* installed = aSlot.load(std::memory_order_acquire)) return TzbIntf<TIntf>(installed);
  TzbIntf<TIntf> made(static_cast<TIntf*>(zbNew<TRegistry>()));
  TIntf* expected = nullptr;
  if (aSlot.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
    TzbIntf<TIntf> result = made;
    made.Detach();  // the slot keeps this reference
    return result;
  }
  return TzbIntf<TIntf>(expected);  // made drops the loser
}

template <class TIntf>
void Drop(std::atomic<TIntf*>& aSlot) {
  if (TIntf* installed = aSlot.exchange(nullptr)) installed->_Release();
}

uint32_t DisconnectHook(TObject* aObject) { return static_cast<uint32_t>(zbDisconnectRemoteObject(aObject)); }

// Installs the hooks when the program starts and clears them, and the
// registries, when it ends.
struct THooks {
  THooks() {
    zbSetClassActivatorHook(&zbGetClassActivator);
    zbSetDisconnectObjectHook(&DisconnectHook);
  }
  ~THooks() {
    zbSetClassActivatorHook(nullptr);
    if (zbGetDisconnectObjectHook() == &DisconnectHook) zbSetDisconnectObjectHook(nullptr);
    Drop(gClassFactoryRegistry);
    Drop(gClassStubFactoryRegistry);
    Drop(gInterfaceStubFactoryRegistry);
    Drop(gClassProxyFactoryRegistry);
    Drop(gInterfaceProxyFactoryRegistry);
  }
} gHooks;

}  // namespace

TzbIntf<IzbClassFactoryRegistry> zbGetClassFactoryRegistry() {
  return Installed<TzbClassFactoryRegistry>(gClassFactoryRegistry);
}

TzbIntf<IzbClassStubFactoryRegistry> zbGetClassStubFactoryRegistry() {
  return Installed<TzbClassStubFactoryRegistry>(gClassStubFactoryRegistry);
}

TzbIntf<IzbInterfaceStubFactoryRegistry> zbGetInterfaceStubFactoryRegistry() {
  return Installed<TzbInterfaceStubFactoryRegistry>(gInterfaceStubFactoryRegistry);
}

TzbIntf<IzbClassProxyFactoryRegistry> zbGetClassProxyFactoryRegistry() {
  return Installed<TzbClassProxyFactoryRegistry>(gClassProxyFactoryRegistry);
}

TzbIntf<IzbInterfaceProxyFactoryRegistry> zbGetInterfaceProxyFactoryRegistry() {
  return Installed<TzbInterfaceProxyFactoryRegistry>(gInterfaceProxyFactoryRegistry);
}

TzbIntf<IzbClassActivator> zbGetClassActivator() { return zbGetClassFactoryRegistry(); }

uint32_t zbDisconnectRemoteObject(TObject* aObject) {
  auto* intf = dynamic_cast<IInterface*>(aObject);
  TzbIntf<IzbClassStub> stub;
  const HRESULT found = zbGetClassStubFactoryRegistry()->FindClassStub(intf, stub);
  if (zbFailed(found)) return static_cast<uint32_t>(found);
  return static_cast<uint32_t>(stub->Disconnect());
}

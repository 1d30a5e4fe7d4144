/*
 * Hands out the engine's class activator through an isolator made on first request, and drops that
 * isolator at destruction before the base class takes the engine down.
 */
#include "remoting/zbrpBase.h"

#include "remoting/zbrbClassActivatorIsolator.h"

HRESULT TzbRemotingBase::QueryInterface(const TGUID& aIID, void** aObj) {
  *aObj = nullptr;
  if (aIID == IzbClassActivator::IID) {
    std::lock_guard guard(rbLock);
    if (!rbClassActivatorIsolator) {
      TzbIntf<IzbClassActivator> made(
          static_cast<IzbClassActivator*>(zbNew<TzbClassActivatorIsolator>(static_cast<IzbClassActivator*>(this))));
      rbClassActivatorIsolator = TzbIntf<IInterface>(static_cast<TzbClassActivatorIsolator*>(made.Get())->HostLink());
    }
    return rbClassActivatorIsolator->QueryInterface(aIID, aObj);
  }
  if (aIID == IInterface::IID) {
    *aObj = static_cast<IzbClassActivator*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

void TzbRemotingBase::BeforeDestruction() {
  TzbIntf<IInterface> isolator;
  {
    std::lock_guard guard(rbLock);
    // The reference is moved out under rbLock but released after it, so the wait below does not
    // hold up a thread in QueryInterface.
    isolator = std::move(rbClassActivatorIsolator);
  }
  isolator = nullptr;  // waits for calls through the isolator still running
  TzbBasePluginEngine::BeforeDestruction();
}

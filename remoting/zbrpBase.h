#pragma once
// The remoting plugin's engines: the server side creates instances of the
// classes registered in its process, the client side asks a server for them
// through a session (message 4608) and calls them through channels. Both
// offer IzbClassActivator, through an isolator that outlives the engine: a
// reference taken from an engine answers RPC_E_DISCONNECTED once the engine
// is gone.
//
// Threads: CreateInstance from any thread; the isolator is made once,
// under rbLock.

#include <mutex>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllPlugin.h"
#include "platform/zbInterface.h"

class TzbRemotingBase : public TzbBasePluginEngine, public IzbClassActivator {
  ZB_CLASS(TzbRemotingBase, TzbBasePluginEngine)

 public:
  using TzbBasePluginEngine::TzbBasePluginEngine;

  // IzbClassActivator: the isolator's, made on first demand; IInterface:
  // the engine itself, not counted.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override = 0;

  // Lets go of the isolator while the engine is whole.
  void BeforeDestruction() override;

 private:
  std::mutex rbLock;
  TzbIntf<IInterface> rbClassActivatorIsolator;  // GUARDED_BY(rbLock): the isolator's host link
};

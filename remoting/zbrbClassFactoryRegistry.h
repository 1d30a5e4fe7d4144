#pragma once
// The class factories by class ID; the registry is also the process's class
// activator.

#include <cstdint>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSyncPortal.h"
#include "remoting/zbrbTypes.h"

class TzbClassFactoryRegistry;

class TzbClassFactoryControl : public TzbInterfacedObject, public IzbClassFactoryControl {
 public:
  TzbClassFactoryControl(TzbClassFactoryRegistry* aRegistry, const TGUID& aClassID, IzbClassFactory* aClassFactory);
  // Unregisters while still whole.
  void BeforeDestruction() override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // S_OK, S_FALSE when already unregistered, E_UNEXPECTED when its key is
  // missing.
  HRESULT Unregister() override;
  HRESULT ReleaseSingleton() override;

  TzbIntf<IzbClassFactory> ClassFactory() const { return cfcClassFactory; }

 private:
  friend class TzbClassFactoryRegistry;
  TzbClassFactoryRegistry* cfcRegistry;  // not counted
  TzbIntf<IInterface> cfcRegistryRef;    // the registry outlives its controls
  TGUID cfcClassID;
  TzbIntf<IzbClassFactory> cfcClassFactory;
  bool cfcRegistered = false;
};

class TzbClassFactoryRegistry : public TzbInterfacedObject, public IzbClassFactoryRegistry {
 public:
  TzbClassFactoryRegistry();
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // CO_E_OBJNOTREG when no factory is registered for aClassID.
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override;
  HRESULT RegisterClassFactory(const TGUID& aClassID, IzbClassFactory* aClassFactory,
                               TzbIntf<IzbClassFactoryControl>& aControl) override;
  HRESULT ReleaseSingletons() override;

 private:
  friend class TzbClassFactoryControl;
  TzbInternalReadWritePortal phrPortal;
  TzbFastStringListCS phrFactories;  // class ID key -> control
};

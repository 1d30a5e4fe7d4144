#pragma once
// The class activator kind of interface handler: carries IzbClassActivator
// across a channel. Method 4 is CreateInstance: class ID, whether an outer
// object follows, the outer object as a new-object block (so the creating
// side reaches it back through the channel), the interface ID; the reply
// holds the new object as a new-object block.

#include "remoting/zbrdInterfaceProxy.h"
#include "remoting/zbrdInterfaceStub.h"

inline constexpr TGUID zbClassActivatorHandlerID{"{EEFAEBEB-124E-4B84-9F0E-3A1388ED9A2A}"};
inline constexpr int32_t zbClassActivatorCreateInstance = 4;

class TzbClassActivatorInterfaceProxy : public TzbInterfaceProxy, public IzbClassActivator {
 public:
  using TzbInterfaceProxy::TzbInterfaceProxy;
  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbInterfaceProxy::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbInterfaceProxy::_AddRef(); }
  int32_t _Release() override { return TzbInterfaceProxy::_Release(); }

  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override;
};

class TzbClassActivatorInterfaceStub : public TzbInterfaceStub {
 public:
  using TzbInterfaceStub::TzbInterfaceStub;

 protected:
  HRESULT InvokeMethod(int32_t aVersion, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) override;
};

#pragma once
// The invokable kind of interface handler: carries any interface the invoke
// registry describes. On the calling side a generated implementation of the
// interface hands every call to the proxy, which writes the method's
// in-parameters by name and type; on the owning side the stub reads them
// into a call frame and calls the object through it. Both sides speak
// version 3 and refuse less.
//
// Request after the method number (the method's slot): method name,
// parameter count, then name and value of each in-parameter, in declaration
// order after a safecall function's result. Reply after the result, when
// the call succeeded: name and value of each var or out parameter in that
// order, the register result's name and value, and for a safecall method
// the error object.

#include <cstdint>

#include "remoting/zbivRegistry.h"
#include "remoting/zbrdInterfaceProxy.h"
#include "remoting/zbrdInterfaceStub.h"

inline constexpr TGUID zbInvokableHandlerID{"{03D2E708-2A4C-477D-8EAD-214F46C7178F}"};

class TzbInvokableInterfaceProxy : public TzbInterfaceProxy, public IzbInvokeDispatcher {
 public:
  using TzbInterfaceProxy::TzbInterfaceProxy;

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbInterfaceProxy::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbInterfaceProxy::_AddRef(); }
  int32_t _Release() override { return TzbInterfaceProxy::_Release(); }

  static HRESULT CanCreateProxy(const TGUID& aClassID, const TGUID& aInterfaceID);
  int32_t ProxyVersion() override { return 3; }
  int32_t MinStubVersion() override { return 3; }
  HRESULT Initialize() override;

  // Failures raise EOleSysError, except for a method declared to return an
  // HRESULT, which gets the code in its result slot.
  void Dispatch(const TzbIntfMethEntry* aMethod, void** aParams) override;

 private:
  TzbIntf<IzbInvokeStub> ipInvokeStub;
};

class TzbInvokableInterfaceStub : public TzbInterfaceStub {
 public:
  using TzbInterfaceStub::TzbInterfaceStub;

  static HRESULT CanCreateStub(const TGUID& aClassID, const TGUID& aInterfaceID);
  int32_t StubVersion() override { return 3; }
  int32_t MinProxyVersion() override { return 3; }
  HRESULT Initialize() override;

 protected:
  HRESULT InvokeMethod(int32_t aVersion, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) override;

 private:
  TzbIntf<IzbInvokeProxy> isInvokeProxy;
};

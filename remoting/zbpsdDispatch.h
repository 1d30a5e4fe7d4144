#pragma once
// The dispatch kind of interface handler: carries the automation interface
// IDispatch across a channel as two methods, 6 (GetIDsOfNames) and 7
// (Invoke), with the arguments as variants. It keeps the base versions.
//
// GetIDsOfNames request: interface ID, name count, locale, the names as a
// list; reply after the result: the IDs as a list, whatever the result.
// Invoke request: dispatch ID, interface ID, locale, flags, argument count,
// the arguments as a list, named argument count, their IDs as a list,
// whether a result and whether exception information are wanted. Reply
// after the result: the exception record (as a list) when the result is
// DISP_E_EXCEPTION and it was wanted, the new value of each by-reference
// argument, then the result when it was wanted.

#include <cstdint>

#include "remoting/zbrbAutomation.h"
#include "remoting/zbrdInterfaceProxy.h"
#include "remoting/zbrdInterfaceStub.h"

inline constexpr TGUID zbDispatchHandlerID{"{2B569DD5-8F81-478E-BF08-ECACCBE4DDA3}"};
inline constexpr int32_t zbDispatchGetIDsOfNames = 6;
inline constexpr int32_t zbDispatchInvoke = 7;

class TzbDispatchInterfaceProxy : public TzbInterfaceProxy, public IDispatch {
 public:
  using TzbInterfaceProxy::TzbInterfaceProxy;
  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbInterfaceProxy::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbInterfaceProxy::_AddRef(); }
  int32_t _Release() override { return TzbInterfaceProxy::_Release(); }

  HRESULT GetTypeInfoCount(uint32_t& aCount) override;
  HRESULT GetTypeInfo(uint32_t aIndex, LCID aLocale, void** aTypeInfo) override;
  HRESULT GetIDsOfNames(const TGUID& aIID, const std::u16string* aNames, uint32_t aCount, LCID aLocale,
                        DISPID* aDispIDs) override;
  // A variant that cannot be written fails the call before anything is
  // sent; by-reference arguments receive their new values through their
  // references.
  HRESULT Invoke(DISPID aDispID, const TGUID& aIID, LCID aLocale, uint16_t aFlags, DISPPARAMS* aParams,
                 Variant* aResult, EXCEPINFO* aExcepInfo, uint32_t* aArgErr) override;
};

class TzbDispatchInterfaceStub : public TzbInterfaceStub {
 public:
  using TzbInterfaceStub::TzbInterfaceStub;

 protected:
  // Every count read is checked against the bytes left before anything is
  // sized by it (RPC_E_INVALID_PARAMETER); the storage behind by-reference
  // arguments lives for the one call.
  HRESULT InvokeMethod(int32_t aVersion, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) override;

 private:
  HRESULT GetIDsOfNamesMethod(IDispatch& aTarget, IzbReader& aReader, IzbWriter& aWriter);
  HRESULT InvokeDispatchMethod(IDispatch& aTarget, IzbReader& aReader, IzbWriter& aWriter);
};

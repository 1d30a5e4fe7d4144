#pragma once
// The late-bound automation interface: a caller looks methods up by name
// (GetIDsOfNames gives their dispatch IDs) and calls them by ID with an
// array of variant arguments, some of them named. A failing method may fill
// an exception record; a server that defers the texts leaves a fill-in
// routine in the record, which whoever reads the record runs first.
//
// Arguments: rgvarg holds cArgs variants; a by-reference argument is a
// Variant::FromReference into storage the caller keeps alive for the call,
// which the method may write through. rgdispidNamedArgs holds the IDs of
// the cNamedArgs arguments that are named.

#include <cstdint>
#include <string>

#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "remoting/zbrbTypes.h"

using DISPID = int32_t;
using LCID = uint32_t;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Invoke's flags.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
  Variant* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

struct EXCEPINFO;
// Completes a record whose texts were deferred; S_OK when it did.
using TzbDeferredFillIn = HRESULT (*)(EXCEPINFO* aExcepInfo);

struct EXCEPINFO {
  uint16_t wCode = 0;
  uint16_t wReserved = 0;
  std::u16string bstrSource;
  std::u16string bstrDescription;
  std::u16string bstrHelpFile;
  uint32_t dwHelpContext = 0;
  void* pvReserved = nullptr;
  TzbDeferredFillIn pfnDeferredFillIn = nullptr;
  HRESULT scode = S_OK;
};

class IDispatch : public virtual IInterface {
 public:
  static constexpr TGUID IID = zbIID_IDispatch;
  virtual HRESULT GetTypeInfoCount(uint32_t& aCount) = 0;
  // No type information is carried here: aTypeInfo is an opaque slot.
  virtual HRESULT GetTypeInfo(uint32_t aIndex, LCID aLocale, void** aTypeInfo) = 0;
  // aDispIDs has aCount entries; an unknown name gets DISPID_UNKNOWN and
  // the result DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(const TGUID& aIID, const std::u16string* aNames, uint32_t aCount, LCID aLocale,
                                DISPID* aDispIDs) = 0;
  // aResult, aExcepInfo and aArgErr may be nil when the caller does not
  // want them.
  virtual HRESULT Invoke(DISPID aDispID, const TGUID& aIID, LCID aLocale, uint16_t aFlags, DISPPARAMS* aParams,
                         Variant* aResult, EXCEPINFO* aExcepInfo, uint32_t* aArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

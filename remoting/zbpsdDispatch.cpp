#include "remoting/zbpsdDispatch.h"

#include <array>
#include <vector>

#include "remoting/zbrbRegistries.h"
#include "remoting/zbrbVariantFiler.h"

namespace {

// A count a peer sent: each entry takes at least one byte of what is left.
bool CountFits(int32_t aCount, IzbReader& aReader) {
  if (aCount < 0) return false;
  const int64_t left = zbReaderBytesLeft(aReader);
  return left < 0 || aCount <= left;
}

bool IsByRef(const Variant& aValue) noexcept { return (aValue.VarType() & varByRef) != 0; }

void WriteExcepInfo(IzbWriter& aWriter, const EXCEPINFO& aInfo) {
  aWriter.WriteListBegin();
  aWriter.WriteInteger(static_cast<int32_t>(aInfo.wCode));
  aWriter.WriteInteger(static_cast<int32_t>(aInfo.wReserved));
  aWriter.WriteWideString(aInfo.bstrSource);
  aWriter.WriteWideString(aInfo.bstrDescription);
  aWriter.WriteWideString(aInfo.bstrHelpFile);
  aWriter.WriteInteger(static_cast<int32_t>(aInfo.dwHelpContext));
  aWriter.WriteInteger(aInfo.scode);
  aWriter.WriteListEnd();
}

void ReadExcepInfo(IzbReader& aReader, EXCEPINFO& aInfo) {
  aReader.ReadListBegin();
  aInfo.wCode = static_cast<uint16_t>(aReader.ReadInteger());
  aInfo.wReserved = static_cast<uint16_t>(aReader.ReadInteger());
  aInfo.bstrSource = aReader.ReadWideString();
  aInfo.bstrDescription = aReader.ReadWideString();
  aInfo.bstrHelpFile = aReader.ReadWideString();
  aInfo.dwHelpContext = static_cast<uint32_t>(aReader.ReadInteger());
  aInfo.scode = aReader.ReadInteger();
  aReader.ReadListEnd();
  aInfo.pvReserved = nullptr;
  aInfo.pfnDeferredFillIn = nullptr;
}

// The arguments of one served Invoke and the storage their references
// point into; it ends with the call.
struct TInvokeFrame {
  std::vector<Variant> Values;                    // as read
  std::vector<std::array<uint8_t, 16>> Raw;       // raw storage of by-reference values kept wider
  std::vector<Variant> Args;                      // what the served object gets
  std::vector<uint8_t> ByRef;
  std::vector<DISPID> Named;
};

// Makes argument aIndex of aFrame from its read value and flags.
HRESULT MakeArgument(TInvokeFrame& aFrame, size_t aIndex, uint8_t aFlags) {
  Variant& value = aFrame.Values[aIndex];
  Variant& arg = aFrame.Args[aIndex];
  if ((aFlags & zbVariantSentByReference) == 0) {
    arg = value;
    return S_OK;
  }
  aFrame.ByRef[aIndex] = 1;
  try {
    if ((aFlags & zbVariantReferredToVariant) != 0 || value.IsEmpty() || value.IsNull() || value.IsArray()) {
      arg = Variant::FromReference(varVariant, &value);
      return S_OK;
    }
    const TzbVarType type = value.VarType() & varTypeMask;
    if (void* address = zbVariantDataAddress(value)) {
      arg = Variant::FromReference(type, address);
      return S_OK;
    }
    if (zbVarRawSize(type) == 0) return RPC_E_INVALID_PARAMETER;
    value.GetRaw(aFrame.Raw[aIndex].data());
    arg = Variant::FromReference(type, aFrame.Raw[aIndex].data());
    return S_OK;
  } catch (const EVariantError&) {
    return RPC_E_INVALID_PARAMETER;
  }
}

}  // namespace

// --- TzbDispatchInterfaceProxy ----------------------------------------------

HRESULT TzbDispatchInterfaceProxy::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IDispatch>(this, aIID, aObj)) return S_OK;
  return TzbInterfaceProxy::InnerQueryInterface(aIID, aObj);
}

HRESULT TzbDispatchInterfaceProxy::GetTypeInfoCount(uint32_t& aCount) {
  aCount = 0;
  return S_OK;
}

HRESULT TzbDispatchInterfaceProxy::GetTypeInfo(uint32_t, LCID, void** aTypeInfo) {
  if (aTypeInfo) *aTypeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT TzbDispatchInterfaceProxy::GetIDsOfNames(const TGUID& aIID, const std::u16string* aNames, uint32_t aCount,
                                                 LCID aLocale, DISPID* aDispIDs) {
  int32_t version = 0;
  TzbIntf<IzbWriter> writer;
  HRESULT result = CreateRequest(0, version, writer);
  if (result != S_OK) return result;
  writer->WriteInteger(zbDispatchGetIDsOfNames);
  writer->WriteGuid(aIID);
  writer->WriteInteger(static_cast<int32_t>(aCount));
  writer->WriteInteger(static_cast<int32_t>(aLocale));
  writer->WriteListBegin();
  for (uint32_t i = 0; i < aCount; ++i) writer->WriteWideString(aNames[i]);
  writer->WriteListEnd();
  TzbIntf<IzbReader> reader;
  result = Send(writer.Get(), reader);
  if (!reader) return result;
  reader->ReadListBegin();
  for (uint32_t i = 0; i < aCount; ++i) aDispIDs[i] = reader->ReadInteger();
  reader->ReadListEnd();
  return result;
}

HRESULT TzbDispatchInterfaceProxy::Invoke(DISPID aDispID, const TGUID& aIID, LCID aLocale, uint16_t aFlags,
                                          DISPPARAMS* aParams, Variant* aResult, EXCEPINFO* aExcepInfo, uint32_t*) {
  static DISPPARAMS sNone;
  DISPPARAMS& params = aParams ? *aParams : sNone;
  int32_t version = 0;
  TzbIntf<IzbWriter> writer;
  HRESULT result = CreateRequest(0, version, writer);
  if (result != S_OK) return result;
  writer->WriteInteger(zbDispatchInvoke);
  writer->WriteInteger(aDispID);
  writer->WriteGuid(aIID);
  writer->WriteInteger(static_cast<int32_t>(aLocale));
  writer->WriteInteger(static_cast<int32_t>(aFlags));
  writer->WriteInteger(static_cast<int32_t>(params.cArgs));
  writer->WriteListBegin();
  for (uint32_t i = 0; i < params.cArgs; ++i) {
    result = zbWriteVariant(params.rgvarg[i], *writer.Get());
    if (result != S_OK) return result;  // the request is dropped unsent
  }
  writer->WriteListEnd();
  writer->WriteInteger(static_cast<int32_t>(params.cNamedArgs));
  writer->WriteListBegin();
  for (uint32_t i = 0; i < params.cNamedArgs; ++i) writer->WriteInteger(params.rgdispidNamedArgs[i]);
  writer->WriteListEnd();
  writer->WriteBoolean(aResult != nullptr);
  writer->WriteBoolean(aExcepInfo != nullptr);
  TzbIntf<IzbReader> reader;
  result = Send(writer.Get(), reader);
  if (!reader) return result;
  if (result == DISP_E_EXCEPTION && aExcepInfo) ReadExcepInfo(*reader.Get(), *aExcepInfo);
  for (uint32_t i = 0; i < params.cArgs; ++i) {
    if (!IsByRef(params.rgvarg[i])) continue;
    uint8_t flags = 0;
    Variant value;
    const HRESULT read = zbReadVariant(flags, value, *reader.Get());
    if (read != S_OK) return read;
    zbAssignVariant(value, params.rgvarg[i]);
  }
  if (aResult) {
    uint8_t flags = 0;
    const HRESULT read = zbReadVariant(flags, *aResult, *reader.Get());
    if (read != S_OK) return read;
  }
  return result;
}

// --- TzbDispatchInterfaceStub -----------------------------------------------

HRESULT TzbDispatchInterfaceStub::InvokeMethod(int32_t, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) {
  if (aMethod != zbDispatchGetIDsOfNames && aMethod != zbDispatchInvoke) return RPC_E_INVALIDMETHOD;
  TzbIntf<IDispatch> target;
  if (!Supports(stInterface.Get(), target)) return E_NOINTERFACE;
  if (aMethod == zbDispatchGetIDsOfNames) return GetIDsOfNamesMethod(*target.Get(), *aReader, *aWriter);
  return InvokeDispatchMethod(*target.Get(), *aReader, *aWriter);
}

HRESULT TzbDispatchInterfaceStub::GetIDsOfNamesMethod(IDispatch& aTarget, IzbReader& aReader, IzbWriter& aWriter) {
  const TGUID iid = aReader.ReadGuid();
  const int32_t count = aReader.ReadInteger();
  const LCID locale = static_cast<LCID>(aReader.ReadInteger());
  if (!CountFits(count, aReader)) return RPC_E_INVALID_PARAMETER;
  std::vector<std::u16string> names(static_cast<size_t>(count));
  aReader.ReadListBegin();
  for (std::u16string& name : names) name = aReader.ReadWideString();
  aReader.ReadListEnd();
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  const HRESULT result =
      aTarget.GetIDsOfNames(iid, names.data(), static_cast<uint32_t>(names.size()), locale, ids.data());
  aWriter.WriteListBegin();
  for (DISPID id : ids) aWriter.WriteInteger(id);
  aWriter.WriteListEnd();
  return result;
}

HRESULT TzbDispatchInterfaceStub::InvokeDispatchMethod(IDispatch& aTarget, IzbReader& aReader, IzbWriter& aWriter) {
  const DISPID dispID = aReader.ReadInteger();
  const TGUID iid = aReader.ReadGuid();
  const LCID locale = static_cast<LCID>(aReader.ReadInteger());
  const auto flags = static_cast<uint16_t>(aReader.ReadInteger());
  const int32_t argCount = aReader.ReadInteger();
  if (!CountFits(argCount, aReader)) return RPC_E_INVALID_PARAMETER;
  TInvokeFrame frame;
  const auto args = static_cast<size_t>(argCount);
  frame.Values.resize(args);
  frame.Raw.resize(args);
  frame.Args.resize(args);
  frame.ByRef.assign(args, 0);
  aReader.ReadListBegin();
  for (size_t i = 0; i < args; ++i) {
    uint8_t sent = 0;
    HRESULT result = zbReadVariant(sent, frame.Values[i], aReader);
    if (result != S_OK) return result;
    result = MakeArgument(frame, i, sent);
    if (result != S_OK) return result;
  }
  aReader.ReadListEnd();
  const int32_t namedCount = aReader.ReadInteger();
  if (!CountFits(namedCount, aReader)) return RPC_E_INVALID_PARAMETER;
  frame.Named.resize(static_cast<size_t>(namedCount));
  aReader.ReadListBegin();
  for (DISPID& id : frame.Named) id = aReader.ReadInteger();
  aReader.ReadListEnd();
  const bool wantResult = aReader.ReadBoolean();
  const bool wantExcepInfo = aReader.ReadBoolean();

  DISPPARAMS params;
  params.rgvarg = frame.Args.empty() ? nullptr : frame.Args.data();
  params.cArgs = static_cast<uint32_t>(frame.Args.size());
  params.rgdispidNamedArgs = frame.Named.empty() ? nullptr : frame.Named.data();
  params.cNamedArgs = static_cast<uint32_t>(frame.Named.size());
  Variant callResult;
  EXCEPINFO excepInfo;
  uint32_t argErr = 0;
  const HRESULT result = aTarget.Invoke(dispID, iid, locale, flags, &params, wantResult ? &callResult : nullptr,
                                        wantExcepInfo ? &excepInfo : nullptr, &argErr);
  if (result == DISP_E_EXCEPTION && wantExcepInfo) {
    if (excepInfo.pfnDeferredFillIn) excepInfo.pfnDeferredFillIn(&excepInfo);
    WriteExcepInfo(aWriter, excepInfo);
  }
  for (size_t i = 0; i < args; ++i) {
    if (!frame.ByRef[i]) continue;
    const HRESULT written = zbWriteVariant(frame.Args[i], aWriter);
    if (written != S_OK) return written;
  }
  if (wantResult) {
    const HRESULT written = zbWriteVariant(callResult, aWriter);
    if (written != S_OK) return written;
  }
  return result;
}

namespace {

// Registers the kind for IDispatch with both registries at start; the
// controls withdraw it when the program ends.
struct TDispatchUnit {
  TDispatchUnit() {
    zbGetInterfaceProxyFactoryRegistry()->RegisterInterfaceProxyFactory(
        zbDispatchHandlerID,
        TzbIntf<IzbInterfaceProxyFactory>(zbNew<TzbInterfaceProxyFactory<TzbDispatchInterfaceProxy>>()).Get(),
        ProxyControl);
    if (ProxyControl) ProxyControl->RegisterForInterface(0, IDispatch::IID);
    zbGetInterfaceStubFactoryRegistry()->RegisterInterfaceStubFactory(
        zbDispatchHandlerID,
        TzbIntf<IzbInterfaceStubFactory>(zbNew<TzbInterfaceStubFactory<TzbDispatchInterfaceStub>>()).Get(),
        StubControl);
    if (StubControl) StubControl->RegisterForInterface(0, IDispatch::IID);
    zbRegisterInterfaceType<IDispatch>();
  }
  TzbIntf<IzbInterfaceProxyFactoryControl> ProxyControl;
  TzbIntf<IzbInterfaceStubFactoryControl> StubControl;
} sDispatchUnit;

}  // namespace

#include "remoting/zbpsiInvokable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "remoting/zbrbErrorInfo.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrbTypeFiler.h"
#include "remoting/zbrdClass.h"

namespace {

// The parameters that travel, in declaration order after a function result
// carried as a parameter; Self stays behind.
std::vector<const TzbIntfParamEntry*> Transferred(const TzbIntfMethEntry& aMethod) {
  std::vector<const TzbIntfParamEntry*> params;
  params.reserve(aMethod.imeParams.size());
  for (const TzbIntfParamEntry& param : aMethod.imeParams)
    if (param.ipeOrgPos != -1) params.push_back(&param);
  std::stable_sort(params.begin(), params.end(),
                   [](const TzbIntfParamEntry* aLeft, const TzbIntfParamEntry* aRight) {
                     return aLeft->ipeOrgPos < aRight->ipeOrgPos;
                   });
  return params;
}

bool IsIn(const TzbIntfParamEntry& aParam) noexcept { return (aParam.ipeFlags & pfOut) == 0; }
bool ComesBack(const TzbIntfParamEntry& aParam) noexcept { return (aParam.ipeFlags & (pfVar | pfOut)) != 0; }

bool HasRegisterResult(const TzbIntfMethEntry& aMethod) noexcept {
  switch (aMethod.imeResultIn) {
    case riEAX:
    case riEAXHRESULT:
    case riEAXEDX:
    case riST0:
      return aMethod.imeResult.ipeInfo != nullptr;
    default:
      return false;
  }
}

bool SameName(const std::string& aLeft, const std::string& aRight) noexcept {
  return zbCompareTextAscii(aLeft, aRight) == 0;
}

// What a safecall target's exception leaves: its code, and an error object
// with its message unless the target installed one of its own.
HRESULT SafeCallFailure(std::exception_ptr aFailure) {
  HRESULT code = E_UNEXPECTED;
  std::string message;
  try {
    std::rethrow_exception(aFailure);
  } catch (const EOleSysError& e) {
    code = zbFailed(e.ErrorCode) ? e.ErrorCode : E_UNEXPECTED;
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  TzbIntf<IzbErrorInfo> installed;
  if (zbGetErrorInfo(installed) == S_OK) {
    zbSetErrorInfo(installed.Get());
    return code;
  }
  TzbIntf<IzbCreateErrorInfo> made;
  if (zbCreateErrorInfo(made) == S_OK) {
    made->SetDescription(zbUtf8ToUtf16(message));
    zbSetErrorInfo(made.Query<IzbErrorInfo>().Get());
  }
  return code;
}

}  // namespace

// --- TzbInvokableInterfaceProxy ---------------------------------------------

HRESULT TzbInvokableInterfaceProxy::CanCreateProxy(const TGUID&, const TGUID& aInterfaceID) {
  return zbGetInvokeRegistry()->HasInterfaceRTTI(aInterfaceID) == S_OK ? S_OK : S_FALSE;
}

HRESULT TzbInvokableInterfaceProxy::Initialize() {
  return zbGetInvokeRegistry()->CreateInvokeStub(InterfaceID(), static_cast<IzbInvokeDispatcher*>(this),
                                                 ipInvokeStub);
}

HRESULT TzbInvokableInterfaceProxy::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (aIID == InterfaceID() && ipInvokeStub) return ipInvokeStub->QueryInterface(aIID, aObj);
  if (zbQueryInterfaces<IzbInvokeDispatcher>(this, aIID, aObj)) return S_OK;
  return TzbInterfaceProxy::InnerQueryInterface(aIID, aObj);
}

void TzbInvokableInterfaceProxy::Dispatch(const TzbIntfMethEntry* aMethod, void** aParams) {
  const TzbIntfMethEntry& method = *aMethod;
  const bool safeCall = method.imeCC == ccSafeCall;
  if (safeCall) zbSetErrorInfo(nullptr);
  TzbIntf<IzbErrorInfo> errorInfo;
  HRESULT result = S_OK;
  {
    int32_t version = 0;
    TzbIntf<IzbWriter> writer;
    result = CreateRequest(0, version, writer);
    TzbIntf<IzbReader> reader;
    if (result == S_OK) {
      const std::vector<const TzbIntfParamEntry*> params = Transferred(method);
      writer->WriteInteger(static_cast<int64_t>(method.imePos));
      writer->WriteIdent(method.imeName);
      writer->WriteInteger(static_cast<int64_t>(method.imeParamCount));
      for (const TzbIntfParamEntry* param : params) {
        if (!IsIn(*param)) continue;
        writer->WriteIdent(param->ipeName);
        result = zbWriteTypedValue(*writer.Get(), *param->ipeInfo, aParams[param->ipePos]);
        if (result != S_OK) break;
      }
      if (result == S_OK) result = Send(writer.Get(), reader);
      if (result == S_OK) {
        for (const TzbIntfParamEntry* param : params) {
          if (!ComesBack(*param)) continue;
          reader->ReadIdent();
          result = zbReadTypedValue(*reader.Get(), *param->ipeInfo, aParams[param->ipePos]);
          if (result != S_OK) break;
        }
        if (result == S_OK && HasRegisterResult(method)) {
          reader->ReadIdent();
          result = zbReadTypedValue(*reader.Get(), *method.imeResult.ipeInfo, aParams[method.imeParamCount]);
        }
        if (result == S_OK && safeCall) result = zbReadErrorInfo(*reader.Get(), errorInfo);
      }
    }
  }
  if (safeCall) zbSetErrorInfo(errorInfo.Get());
  if (result == S_OK || !zbFailed(result)) return;
  if (method.imeResultIn == riEAXHRESULT) {
    std::memcpy(aParams[method.imeParamCount], &result, sizeof result);
    return;
  }
  throw EOleSysError("Call of \"" + method.imeName + "\" failed", result);
}

// --- TzbInvokableInterfaceStub ----------------------------------------------

HRESULT TzbInvokableInterfaceStub::CanCreateStub(const TGUID&, const TGUID& aInterfaceID) {
  return zbGetInvokeRegistry()->HasInterfaceRTTI(aInterfaceID) == S_OK ? S_OK : S_FALSE;
}

HRESULT TzbInvokableInterfaceStub::Initialize() {
  return zbGetInvokeRegistry()->CreateInvokeProxy(stInterfaceID, stInterface.Get(), isInvokeProxy);
}

HRESULT TzbInvokableInterfaceStub::InvokeMethod(int32_t, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) {
  if (aMethod < 0) return RPC_E_INVALIDMETHOD;
  const TzbIntfMethEntry* entry = nullptr;
  void** slots = nullptr;
  TzbIntf<IzbCallFrame> frame;
  HRESULT result = isInvokeProxy->CreateCallFrame(static_cast<uint32_t>(aMethod), entry, slots, frame);
  if (result != S_OK) return result;
  const TzbIntfMethEntry& method = *entry;
  const std::string name = aReader->ReadIdent();
  const int32_t count = aReader->ReadInteger();
  if (!SameName(name, method.imeName) || count < 0 || static_cast<uint32_t>(count) != method.imeParamCount)
    return RPC_E_INVALID_DATAPACKET;
  const std::vector<const TzbIntfParamEntry*> params = Transferred(method);
  for (const TzbIntfParamEntry* param : params) {
    if (!IsIn(*param)) continue;
    if (!SameName(aReader->ReadIdent(), param->ipeName)) return RPC_E_INVALID_PARAMETER;
    result = zbReadTypedValue(*aReader, *param->ipeInfo, slots[param->ipePos]);
    if (result != S_OK) return result;
  }
  const bool safeCall = method.imeCC == ccSafeCall;
  TzbIntf<IzbErrorInfo> errorInfo;
  if (safeCall) {
    zbSetErrorInfo(nullptr);
    HRESULT status = S_OK;
    try {
      result = frame->Invoke();
    } catch (...) {
      status = SafeCallFailure(std::current_exception());
      result = S_OK;
    }
    if (zbFailed(status) && method.imeResult.ipeInfo)
      std::memcpy(slots[method.imeParamCount], &status, sizeof status);
    zbGetErrorInfo(errorInfo);
  } else {
    result = frame->Invoke();
  }
  if (result != S_OK) return result;
  for (const TzbIntfParamEntry* param : params) {
    if (!ComesBack(*param)) continue;
    aWriter->WriteIdent(param->ipeName);
    result = zbWriteTypedValue(*aWriter, *param->ipeInfo, slots[param->ipePos]);
    if (result != S_OK) return result;
  }
  if (HasRegisterResult(method)) {
    aWriter->WriteIdent(method.imeResult.ipeName);
    result = zbWriteTypedValue(*aWriter, *method.imeResult.ipeInfo, slots[method.imeParamCount]);
    if (result != S_OK) return result;
  }
  if (safeCall) return zbWriteErrorInfo(*aWriter, errorInfo.Get());
  return S_OK;
}

namespace {

// Registers the kind for every interface with both registries at start;
// the controls withdraw it when the program ends.
struct TInvokableUnit {
  TInvokableUnit() {
    zbGetInterfaceProxyFactoryRegistry()->RegisterInterfaceProxyFactory(
        zbInvokableHandlerID,
        TzbIntf<IzbInterfaceProxyFactory>(zbNew<TzbInterfaceProxyFactory<TzbInvokableInterfaceProxy>>()).Get(),
        ProxyControl);
    if (ProxyControl) ProxyControl->RegisterGeneric(0);
    zbGetInterfaceStubFactoryRegistry()->RegisterInterfaceStubFactory(
        zbInvokableHandlerID,
        TzbIntf<IzbInterfaceStubFactory>(zbNew<TzbInterfaceStubFactory<TzbInvokableInterfaceStub>>()).Get(),
        StubControl);
    if (StubControl) StubControl->RegisterGeneric(0);
  }
  TzbIntf<IzbInterfaceProxyFactoryControl> ProxyControl;
  TzbIntf<IzbInterfaceStubFactoryControl> StubControl;
} sInvokableUnit;

}  // namespace

#include "remoting/zbivRegistry.h"

#include <atomic>
#include <cstring>

#include "foundation/zbllList.h"
#include "platform/zbDateTime.h"
#include "platform/zbRtl.h"
#include "zbiv/zbllComponentInvoke.h"
#include "zbiv/zbllStateComponentInvoke.h"
#include "zbiv/zbsdServerEngineInvoke.h"
#include "zbiv/zbsdServerServicesInvoke.h"

namespace {

// The registry's key of an interface: its identifier's text, or, without
// one, its unit name and name.
std::string KeyOf(const TzbIntfTypeInfo& aTypeInfo) {
  if (aTypeInfo.itInfo.tiInterfaceID == GUID_NULL) return aTypeInfo.itUnitName + "." + aTypeInfo.itName;
  return aTypeInfo.itInfo.tiInterfaceID.ToString();
}

std::string KeyOf(const TzbIntfMetaData& aMetaData) {
  if (aMetaData.imdInterfaceID == GUID_NULL) return aMetaData.imdUnitName + "." + aMetaData.imdName;
  return aMetaData.imdInterfaceID.ToString();
}

TObject* AsObject(intptr_t aValue) { return reinterpret_cast<TObject*>(aValue); }
intptr_t AsIndex(TObject* aObject) { return reinterpret_cast<intptr_t>(aObject); }

class TReadSection {
 public:
  explicit TReadSection(TzbInternalReadWritePortal& aPortal) : fPortal(aPortal) { fPortal.BeginRead(); }
  ~TReadSection() { fPortal.EndRead(); }

 private:
  TzbInternalReadWritePortal& fPortal;
};

class TWriteSection {
 public:
  // Callers look again under it for what they looked up before.
  explicit TWriteSection(TzbInternalReadWritePortal& aPortal) : fPortal(aPortal) { fPortal.BeginWrite(); }
  ~TWriteSection() { fPortal.EndWrite(); }

 private:
  TzbInternalReadWritePortal& fPortal;
};

// The value pointers of one call, on the stack for the usual counts.
class TPointerArray {
 public:
  explicit TPointerArray(size_t aCount) {
    if (aCount > kInline) fHeap.resize(aCount);
    fData = aCount > kInline ? fHeap.data() : fInline;
  }
  void** Data() noexcept { return fData; }

 private:
  static constexpr size_t kInline = 16;
  void* fInline[kInline] = {};
  std::vector<void*> fHeap;
  void** fData;
};

[[noreturn]] void RaiseFailed(const TzbIntfMethEntry& aMethod, HRESULT aResult) {
  throw EzbInvokeException("Call of \"" + aMethod.imeName + "\" failed: $" +
                           IntToHex(static_cast<uint32_t>(aResult), 8));
}

}  // namespace

TzbIntfMetaData::TzbIntfMetaData() = default;
TzbIntfMetaData::TzbIntfMetaData(const TzbIntfMetaData& aOther) = default;
TzbIntfMetaData& TzbIntfMetaData::operator=(const TzbIntfMetaData& aOther) = default;
TzbIntfMetaData::~TzbIntfMetaData() = default;

// ---------------------------------------------------------------------------
// The registry

TzbInvokeRegistry::TzbInvokeRegistry() : irInterfaceIDs(std::make_unique<TzbFastStringListCS>(dupError)) {}

TzbInvokeRegistry::~TzbInvokeRegistry() = default;

HRESULT TzbInvokeRegistry::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInvokeRegistry>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

int32_t TzbInvokeRegistry::RegisterInterface(const TzbIntfTypeInfo* aTypeInfo) {
  if (!aTypeInfo) throw Exception("no type info");
  if (aTypeInfo->itInfo.tiKind != tkInterface) throw Exception("type info not an interface");
  TWriteSection section(irPortal);
  return RegisterLocked(*aTypeInfo);
}

int32_t TzbInvokeRegistry::RegisterLocked(const TzbIntfTypeInfo& aTypeInfo) {
  const std::string key = KeyOf(aTypeInfo);
  int found = 0;
  if (irInterfaceIDs->Find(key, found)) return static_cast<int32_t>(AsIndex(irInterfaceIDs->Objects(found)));
  if (aTypeInfo.itParent) RegisterLocked(*aTypeInfo.itParent);
  auto metaData = std::make_unique<TzbIntfMetaData>();
  zbBuildIntfMetaData(aTypeInfo, *metaData);  // raises before anything is entered
  if (metaData->imdHasRTTI && !metaData->imdContainsSafeCall) {
    metaData->imdInvokeStubFactory = TzbIntf<IzbInvokeStubFactory>(zbNew<TzbRTTIInvokeStubFactory>(metaData.get()));
    metaData->imdInvokeProxyFactory =
        TzbIntf<IzbInvokeProxyFactory>(zbNew<TzbDynamicInvokeProxyFactory>(metaData.get()));
  }
  const auto index = static_cast<int32_t>(irIntfMetaData.size());
  irIntfMetaData.push_back(std::move(metaData));
  irInterfaceIDs->AddObject(key, AsObject(index));
  return index;
}

void TzbInvokeRegistry::RegisterFactory(IzbInvokeHasIntfMetaData* aFactory, bool aStub) {
  TzbIntfMetaData* source = aFactory->GetMetaData();
  if (!source) throw Exception("no type info");
  TWriteSection section(irPortal);
  const std::string key = KeyOf(*source);
  int found = 0;
  TzbIntfMetaData* entry = nullptr;
  if (irInterfaceIDs->Find(key, found)) {
    entry = irIntfMetaData[static_cast<size_t>(AsIndex(irInterfaceIDs->Objects(found)))].get();
  } else {
    auto copy = std::make_unique<TzbIntfMetaData>(*source);
    copy->imdInvokeStubFactory.Reset();
    copy->imdInvokeProxyFactory.Reset();
    entry = copy.get();
    const auto index = static_cast<intptr_t>(irIntfMetaData.size());
    irIntfMetaData.push_back(std::move(copy));
    irInterfaceIDs->AddObject(key, AsObject(index));
  }
  if (aStub) {
    TzbIntf<IzbInvokeStubFactory> factory;
    Supports(aFactory, factory);
    entry->imdInvokeStubFactory = factory;
  } else {
    TzbIntf<IzbInvokeProxyFactory> factory;
    Supports(aFactory, factory);
    entry->imdInvokeProxyFactory = factory;
  }
}

void TzbInvokeRegistry::RegisterInvokeStubFactory(IzbInvokeStubFactory* aFactory) { RegisterFactory(aFactory, true); }

void TzbInvokeRegistry::RegisterInvokeProxyFactory(IzbInvokeProxyFactory* aFactory) {
  RegisterFactory(aFactory, false);
}

TzbIntfMetaData* TzbInvokeRegistry::FindLocked(const TGUID& aInterfaceID) {
  if (aInterfaceID == GUID_NULL) return nullptr;  // such interfaces are keyed by name
  int found = 0;
  if (!irInterfaceIDs->Find(aInterfaceID.ToString(), found)) return nullptr;
  return irIntfMetaData[static_cast<size_t>(AsIndex(irInterfaceIDs->Objects(found)))].get();
}

HRESULT TzbInvokeRegistry::HasInterfaceRTTI(const TGUID& aInterfaceID) {
  TReadSection section(irPortal);
  const TzbIntfMetaData* entry = FindLocked(aInterfaceID);
  return entry && entry->imdHasRTTI ? S_OK : S_FALSE;
}

HRESULT TzbInvokeRegistry::CreateInvokeStub(const TGUID& aInterfaceID, IzbInvokeDispatcher* aDispatcher,
                                            TzbIntf<IzbInvokeStub>& aStub) {
  aStub.Reset();
  TzbIntf<IzbInvokeStubFactory> factory;
  {
    TReadSection section(irPortal);
    if (const TzbIntfMetaData* entry = FindLocked(aInterfaceID)) factory = entry->imdInvokeStubFactory;
  }
  if (!factory) return E_NOINTERFACE;
  return factory->CreateInvokeStub(aDispatcher, aStub);
}

HRESULT TzbInvokeRegistry::CreateInvokeProxy(const TGUID& aInterfaceID, IInterface* aInterface,
                                             TzbIntf<IzbInvokeProxy>& aProxy) {
  aProxy.Reset();
  TzbIntf<IzbInvokeProxyFactory> factory;
  {
    TReadSection section(irPortal);
    if (const TzbIntfMetaData* entry = FindLocked(aInterfaceID)) factory = entry->imdInvokeProxyFactory;
  }
  if (!factory) return E_NOINTERFACE;
  return factory->CreateInvokeProxy(aInterface, aProxy);
}

HRESULT TzbInvokeRegistry::CreateInvokeWrapper(IInterface* aInterface, IzbInvokeInterceptor* aInterceptor,
                                               TzbIntf<IInterface>& aWrapper) {
  aWrapper = TzbIntf<IInterface>(static_cast<IInterface*>(zbNew<TzbInvokeWrapper>(aInterface, aInterceptor)));
  return S_OK;
}

HRESULT TzbInvokeRegistry::IterateMetaData(const TzbIterateMetaDataCallback& aCallback) {
  TReadSection section(irPortal);
  HRESULT result = S_OK;
  for (const auto& entry : irIntfMetaData) {
    result = aCallback(*entry);
    if (zbFailed(result)) return result;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Factories

HRESULT TzbRTTIInvokeStubFactory::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInvokeStubFactory, IzbInvokeHasIntfMetaData>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbRTTIInvokeStubFactory::CreateInvokeStub(IzbInvokeDispatcher* aDispatcher, TzbIntf<IzbInvokeStub>& aStub) {
  aStub.Reset();
  const TzbIntfRtti* rtti = risfMetaData->imdRtti;
  if (!rtti || !rtti->irCreateStub) return E_NOINTERFACE;
  TzbRTTIInvokeStub* stub = rtti->irCreateStub(risfMetaData, aDispatcher);
  aStub = TzbIntf<IzbInvokeStub>(stub->StubFace());
  return S_OK;
}

HRESULT TzbDynamicInvokeProxyFactory::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInvokeProxyFactory, IzbInvokeHasIntfMetaData>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbDynamicInvokeProxyFactory::CreateInvokeProxy(IInterface* aInterface, TzbIntf<IzbInvokeProxy>& aProxy) {
  aProxy.Reset();
  const TzbIntfRtti* rtti = dipfMetaData->imdRtti;
  if (!aInterface || !rtti || !rtti->irUpcast) return E_NOINTERFACE;
  void* target = nullptr;
  const HRESULT found = aInterface->QueryInterface(dipfMetaData->imdInterfaceID, &target);
  if (found != S_OK || !target) return E_NOINTERFACE;
  auto counted = TzbIntf<IInterface>::Attach(rtti->irUpcast(target));
  aProxy = TzbIntf<IzbInvokeProxy>(zbNew<TzbDynamicInvokeProxy>(dipfMetaData, std::move(counted), target));
  return S_OK;
}

// ---------------------------------------------------------------------------
// Invoke stubs

TzbRTTIInvokeStub_::TzbRTTIInvokeStub_(TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) noexcept
    : risMetaData(aMetaData), risDispatcher(aDispatcher) {}

HRESULT TzbRTTIInvokeStub_::QueryInterface(const TGUID& aIID, void** aObj) {
  if (aIID == risMetaData->imdInterfaceID) {
    *aObj = DescribedInterface();
    _AddRef();
    return S_OK;
  }
  if (!risDispatcher) return TzbInterfacedObject::QueryInterface(aIID, aObj);
  if (aIID == IzbInvokeDispatcher::IID) {
    *aObj = risDispatcher;
    risDispatcher->_AddRef();
    return S_OK;
  }
  return risDispatcher->QueryInterface(aIID, aObj);
}

int32_t TzbRTTIInvokeStub_::_AddRef() {
  return risDispatcher ? risDispatcher->_AddRef() : TzbInterfacedObject::_AddRef();
}

int32_t TzbRTTIInvokeStub_::_Release() {
  return risDispatcher ? risDispatcher->_Release() : TzbInterfacedObject::_Release();
}

void TzbRTTIInvokeStub_::risCall(uint32_t aSlot, void* const* aArgs, void* aResult) {
  if (!risDispatcher) return;  // a plain object: nobody to hand the call to
  const TzbIntfMethEntry& method = risMetaData->imdMethods[aSlot];
  TPointerArray pointers(method.imeParamCount + 1);
  void** params = pointers.Data();
  for (const TzbIntfParamEntry& param : method.imeParams) {
    void*& slot = params[param.ipePos];
    if (param.ipeOrgPos >= 0) slot = aArgs[param.ipeOrgPos + 1];
    else if (param.ipeOrgPos == -1) slot = aArgs[0];
    else slot = aResult;  // the function result carried as a parameter
  }
  if (method.imeResult.ipeInfo) params[method.imeResult.ipePos] = aResult;
  risDispatcher->Dispatch(&method, params);
}

TzbRTTIInvokeStub::TzbRTTIInvokeStub(TzbIntfMetaData* aMetaData, IzbInvokeDispatcher* aDispatcher) noexcept
    : TzbRTTIInvokeStub_(aMetaData, aDispatcher), risFace(*this) {}

HRESULT TzbRTTIInvokeStub::OwnQueryInterface(const TGUID& aIID, void** aObj) {
  if (aIID == IzbInvokeStub::IID || aIID == IzbInvokeHasIntfMetaData::IID) {
    *aObj = static_cast<IzbInvokeStub*>(&risFace);
    OwnAddRef();
    return S_OK;
  }
  return QueryInterface(aIID, aObj);
}

// ---------------------------------------------------------------------------
// Invoke proxies and call frames

TzbDynamicInvokeProxy::TzbDynamicInvokeProxy(TzbIntfMetaData* aMetaData, TzbIntf<IInterface> aInterface,
                                             void* aTarget)
    : ipMetaData(aMetaData), ipInterface(std::move(aInterface)), ipTarget(aTarget) {
  Supports(ipInterface.Get(), ipDispatcher);
}

HRESULT TzbDynamicInvokeProxy::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInvokeProxy, IzbInvokeHasIntfMetaData>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

bool TzbDynamicInvokeProxy::IsOwnMethod(const TzbIntfMethEntry* aMethod) const noexcept {
  if (!aMethod || aMethod->imePos < 3 || aMethod->imePos >= ipMetaData->imdMethods.size()) return false;
  return &ipMetaData->imdMethods[aMethod->imePos] == aMethod;
}

HRESULT TzbDynamicInvokeProxy::CreateCallFrame(uint32_t aMethodIndex, const TzbIntfMethEntry*& aMethod,
                                               void**& aParams, TzbIntf<IzbCallFrame>& aFrame) {
  aFrame.Reset();
  aMethod = nullptr;
  aParams = nullptr;
  if (aMethodIndex < 3 || aMethodIndex >= ipMetaData->imdMethods.size()) return RPC_E_INVALIDMETHOD;
  const TzbIntfMethEntry* method = &ipMetaData->imdMethods[aMethodIndex];
  TzbAllocatedCallFrame* frame =
      ipDispatcher ? zbNew<TzbAllocatedDispatchedCallFrame>(ipMetaData, method, ipDispatcher.Get())
                   : zbNew<TzbAllocatedCallFrame>(ipMetaData, method, ipInterface, ipTarget);
  aFrame = TzbIntf<IzbCallFrame>(frame);
  aMethod = method;
  aParams = frame->Params();
  return S_OK;
}

HRESULT TzbDynamicInvokeProxy::CreateCallFrameFor(const TzbIntfMethEntry* aMethod, void** aParams,
                                                  TzbIntf<IzbCallFrame>& aFrame) {
  aFrame.Reset();
  if (!IsOwnMethod(aMethod)) return RPC_E_INVALIDMETHOD;
  if (ipDispatcher)
    aFrame = TzbIntf<IzbCallFrame>(zbNew<TzbDispatchedCallFrame>(ipMetaData, aMethod, ipDispatcher.Get(), aParams));
  else
    aFrame = TzbIntf<IzbCallFrame>(zbNew<TzbBaseCallFrame>(ipMetaData, aMethod, ipInterface, ipTarget, aParams));
  return S_OK;
}

HRESULT TzbDynamicInvokeProxy::CreateCopiedCallFrame(const TzbIntfMethEntry* aMethod, void* const* aSourceParams,
                                                     void**& aParams, TzbIntf<IzbCallFrame>& aFrame) {
  aFrame.Reset();
  aParams = nullptr;
  if (!IsOwnMethod(aMethod)) return RPC_E_INVALIDMETHOD;
  const TzbIntfMethEntry* method = nullptr;
  void** params = nullptr;
  TzbIntf<IzbCallFrame> frame;
  HRESULT result = CreateCallFrame(aMethod->imePos, method, params, frame);
  if (result != S_OK) return result;
  result = frame->CopyParams(aSourceParams);
  if (result != S_OK) return result;
  aParams = params;
  aFrame = std::move(frame);
  return S_OK;
}

TzbBaseCallFrame::TzbBaseCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod,
                                   TzbIntf<IInterface> aInterface, void* aTarget, void** aParams) noexcept
    : bcfMetaData(aMetaData),
      bcfMethod(aMethod),
      bcfParams(aParams),
      bcfInterface(std::move(aInterface)),
      bcfCode(aTarget),
      bcfSelfParam(aParams && !aMethod->imeParams.empty() ? aParams[aMethod->imeSelfParam] : nullptr) {}

HRESULT TzbBaseCallFrame::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbCallFrame, IzbInvokeHasIntfMethEntry, IzbInvokeHasIntfMetaData>(this, aIID, aObj))
    return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbBaseCallFrame::CopyParams(void* const* aSourceParams) {
  for (const TzbIntfParamEntry& param : bcfMethod->imeParams) {
    const void* source = aSourceParams[param.ipePos];
    void* dest = bcfParams[param.ipePos];
    if (param.ipeOrgPos == -1) {
      std::memcpy(dest, source, sizeof(void*));  // Self is never counted
      continue;
    }
    const HRESULT result = zbCopyTypedValue(*param.ipeInfo, source, dest);
    if (result != S_OK) return result;
  }
  if (bcfMethod->imeResultIn >= riEAX && bcfMethod->imeResult.ipeInfo)
    return zbCopyTypedValue(*bcfMethod->imeResult.ipeInfo, aSourceParams[bcfMethod->imeParamCount],
                            bcfParams[bcfMethod->imeParamCount]);
  return S_OK;
}

HRESULT TzbBaseCallFrame::Invoke() {
  const TzbIntfMethEntry& method = *bcfMethod;
  if (!method.imeRtti || !method.imeRtti->mrInvoke || !bcfCode) zbAssertionFailure("zbivRegistry", __LINE__);
  TPointerArray args(method.imeDeclaredCount);
  void* result = nullptr;
  for (const TzbIntfParamEntry& param : method.imeParams) {
    if (param.ipeOrgPos >= 0) args.Data()[param.ipeOrgPos] = bcfParams[param.ipePos];
    else if (param.ipeOrgPos == -2) result = bcfParams[param.ipePos];
  }
  if (!result && method.imeResult.ipeInfo && method.imeResult.ipeOrgPos == -2)
    result = bcfParams[method.imeResult.ipePos];
  method.imeRtti->mrInvoke(bcfCode, args.Data(), result);
  if (method.imeResult.ipeOrgPos == -3) {  // the call did not raise: its status is success
    const int32_t ok = S_OK;
    std::memcpy(bcfParams[method.imeResult.ipePos], &ok, sizeof ok);
  }
  return S_OK;
}

TzbAllocatedCallFrame::TzbAllocatedCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod,
                                             TzbIntf<IInterface> aInterface, void* aTarget)
    : TzbBaseCallFrame(aMetaData, aMethod, std::move(aInterface), aTarget, nullptr),
      acfParams(aMethod->imeParamCount + 1),
      acfBuffer(new uint8_t[aMethod->imeStorageSize]()) {
  uint8_t* buffer = acfBuffer.get();
  for (const TzbIntfParamEntry& param : aMethod->imeParams) {
    void* value = buffer + param.ipeStorageOffset;
    acfParams[param.ipePos] = value;
    if (param.ipeOrgPos != -1) zbivInitValue(*param.ipeInfo, value);
  }
  void* result = buffer + aMethod->imeResult.ipeStorageOffset;
  acfParams[aMethod->imeParamCount] = result;
  if (aMethod->imeResult.ipeInfo) zbivInitValue(*aMethod->imeResult.ipeInfo, result);
  bcfParams = acfParams.data();
  if (!aMethod->imeParams.empty()) bcfSelfParam = bcfParams[aMethod->imeSelfParam];
}

TzbAllocatedCallFrame::~TzbAllocatedCallFrame() {
  uint8_t* buffer = acfBuffer.get();
  for (const TzbIntfParamEntry& param : bcfMethod->imeParams)
    if (param.ipeOrgPos != -1) zbivFinalizeValue(*param.ipeInfo, buffer + param.ipeStorageOffset);
  if (bcfMethod->imeResult.ipeInfo)
    zbivFinalizeValue(*bcfMethod->imeResult.ipeInfo, buffer + bcfMethod->imeResult.ipeStorageOffset);
}

TzbDispatchedCallFrame::TzbDispatchedCallFrame(TzbIntfMetaData* aMetaData, const TzbIntfMethEntry* aMethod,
                                               IzbInvokeDispatcher* aDispatcher, void** aParams) noexcept
    : TzbBaseCallFrame(aMetaData, aMethod, nullptr, nullptr, aParams), dcfDispatcher(aDispatcher) {}

HRESULT TzbDispatchedCallFrame::Invoke() {
  dcfDispatcher->Dispatch(bcfMethod, bcfParams);
  return S_OK;
}

TzbAllocatedDispatchedCallFrame::TzbAllocatedDispatchedCallFrame(TzbIntfMetaData* aMetaData,
                                                                 const TzbIntfMethEntry* aMethod,
                                                                 IzbInvokeDispatcher* aDispatcher)
    : TzbAllocatedCallFrame(aMetaData, aMethod, nullptr, nullptr), adcfDispatcher(aDispatcher) {}

HRESULT TzbAllocatedDispatchedCallFrame::Invoke() {
  adcfDispatcher->Dispatch(bcfMethod, bcfParams);
  return S_OK;
}

// ---------------------------------------------------------------------------
// The invoke wrapper

TzbInvokeWrapper::TzbInvokeWrapper(IInterface* aInterface, IzbInvokeInterceptor* aInterceptor) noexcept
    : iwInterface(aInterface), iwInterceptor(aInterceptor), iwStubs(std::make_unique<TzbFastStringListCS>(dupError)) {}

TzbInvokeWrapper::~TzbInvokeWrapper() {
  iwStubRefs.clear();  // before the dispatchers their calls go to
  for (TzbInvokeWrapperDispatcher* dispatcher : iwDispRefs) dispatcher->OwnRelease();
}

HRESULT TzbInvokeWrapper::QueryInterface(const TGUID& aIID, void** aObj) {
  *aObj = nullptr;
  if (aIID == IInterface::IID) return TzbInterfacedObject::QueryInterface(aIID, aObj);
  const std::string key = aIID.ToString();
  {
    TReadSection section(iwPortal);
    int found = 0;
    if (iwStubs->Find(key, found)) *aObj = reinterpret_cast<void*>(iwStubs->Objects(found));
  }
  if (*aObj) {
    _AddRef();  // every interface it hands out counts on the wrapper
    return S_OK;
  }
  return MakeInterface(aIID, aObj);
}

HRESULT TzbInvokeWrapper::MakeInterface(const TGUID& aIID, void** aObj) {
  const std::string key = aIID.ToString();
  TWriteSection section(iwPortal);
  // Another thread may have made it since this one looked.
  int found = 0;
  if (iwStubs->Find(key, found)) {
    *aObj = reinterpret_cast<void*>(iwStubs->Objects(found));
    _AddRef();
    return S_OK;
  }
  // The proxy asks the object for the interface (E_NOINTERFACE when it has
  // none or it is not registered) and holds what it answers.
  const TzbIntf<IzbInvokeRegistry> registry = zbGetInvokeRegistry();
  TzbIntf<IzbInvokeProxy> proxy;
  HRESULT result = registry->CreateInvokeProxy(aIID, iwInterface.Get(), proxy);
  if (result != S_OK) return result;
  auto* dispatcher = zbNew<TzbInvokeWrapperDispatcher>(this, iwInterceptor.Get(), proxy.Get());
  dispatcher->OwnAddRef();
  TzbIntf<IzbInvokeStub> stub;
  result = registry->CreateInvokeStub(aIID, dispatcher, stub);
  void* made = nullptr;
  if (result == S_OK) result = stub->QueryInterface(aIID, &made);  // counts on this wrapper
  if (result != S_OK || !made) {
    stub.Reset();
    dispatcher->OwnRelease();
    return result != S_OK ? result : E_NOINTERFACE;
  }
  iwStubRefs.push_back(std::move(stub));
  iwDispRefs.push_back(dispatcher);
  iwStubs->AddObject(key, reinterpret_cast<TObject*>(made));
  *aObj = made;
  return S_OK;
}

TzbInvokeWrapperDispatcher::TzbInvokeWrapperDispatcher(TzbInvokeWrapper* aWrapper, IzbInvokeInterceptor* aInterceptor,
                                                       IzbInvokeProxy* aProxy) noexcept
    : iwdWrapper(aWrapper), iwdInterceptor(aInterceptor), iwdProxy(aProxy) {}

HRESULT TzbInvokeWrapperDispatcher::QueryInterface(const TGUID& aIID, void** aObj) {
  if (aIID == IzbInvokeDispatcher::IID) {
    *aObj = static_cast<IzbInvokeDispatcher*>(this);
    _AddRef();
    return S_OK;
  }
  return iwdWrapper->QueryInterface(aIID, aObj);
}

int32_t TzbInvokeWrapperDispatcher::_AddRef() { return iwdWrapper->_AddRef(); }

int32_t TzbInvokeWrapperDispatcher::_Release() { return iwdWrapper->_Release(); }

void TzbInvokeWrapperDispatcher::Dispatch(const TzbIntfMethEntry* aMethod, void** aParams) {
  TzbIntf<IzbCallFrame> frame;
  HRESULT result = iwdProxy->CreateCallFrameFor(aMethod, aParams, frame);
  if (result != S_OK) RaiseFailed(*aMethod, result);
  result = iwdInterceptor ? iwdInterceptor->Intercept(aMethod, aParams, frame.Get()) : frame->Invoke();
  if (result == S_OK) return;
  if (aMethod->imeResultIn == riEAXHRESULT) {
    std::memcpy(aParams[aMethod->imeResult.ipePos], &result, sizeof result);
    return;
  }
  RaiseFailed(*aMethod, result);
}

// ---------------------------------------------------------------------------
// The process's registry

namespace {

std::atomic<IzbInvokeRegistry*> gInvokeRegistry{nullptr};

// The remote administration interfaces, registered when the program starts.
struct TStartUp {
  TStartUp() {
    const TzbIntf<IzbInvokeRegistry> registry = zbGetInvokeRegistry();
    for (const TzbIntfTypeInfo* info :
         {&zbivTypeInfo_IzbComponentInfo31000(), &zbivTypeInfo_IzbLoggableComponentInfo31000(),
          &zbivTypeInfo_IzbStateComponentInfo31000(), &zbivTypeInfo_IzbLoggedInUser31000(),
          &zbivTypeInfo_IzbModifyUser31000(), &zbivTypeInfo_IzbLoggedInAdministrator31000(),
          &zbivTypeInfo_IzbAbstractSecurityMonitorComponentInfo31000(), &zbivTypeInfo_IzbSecurityExtender31000(),
          &zbivTypeInfo_IzbAbstractDatabase31000(), &zbivTypeInfo_IzbAbstractServerObject41100()})
      registry->RegisterInterface(info);
  }
  ~TStartUp() {
    if (IzbInvokeRegistry* installed = gInvokeRegistry.exchange(nullptr)) installed->_Release();
  }
} gStartUp;

}  // namespace

TzbIntf<IzbInvokeRegistry> zbGetInvokeRegistry() {
  if (IzbInvokeRegistry* installed = gInvokeRegistry.load(std::memory_order_acquire))
    return TzbIntf<IzbInvokeRegistry>(installed);
  TzbIntf<IzbInvokeRegistry> made(static_cast<IzbInvokeRegistry*>(zbNew<TzbInvokeRegistry>()));
  IzbInvokeRegistry* expected = nullptr;
  if (gInvokeRegistry.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
    TzbIntf<IzbInvokeRegistry> result = made;
    made.Detach();  // the slot keeps this reference
    return result;
  }
  return TzbIntf<IzbInvokeRegistry>(expected);  // made drops the loser
}

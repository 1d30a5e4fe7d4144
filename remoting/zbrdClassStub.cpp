#include "remoting/zbrdClassStub.h"

#include <algorithm>

#include "remoting/zbllKeepAliveService.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdInterfaceStub.h"
#include "remoting/zbrpChannel.h"

bool zbChannelExitOpenOn(IzbChannelExit* aExit, IzbSessionNotifications* aNotifications);
// A counted reference to a listed exit unless it is in its last release.
bool zbTakeChannelExit(IzbChannelExit* aExit, TzbIntf<IzbChannelExit>& aRef);

namespace {

uint32_t PointerWord(const void* aPointer) noexcept {
  const auto value = reinterpret_cast<uintptr_t>(aPointer);
  return static_cast<uint32_t>(value) ^ static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
}

std::string StubKey(const TGUID& aInterfaceID, const TGUID& aKind) { return aInterfaceID.ToString() + aKind.ToString(); }

// Reads a candidate count and the candidates; a count that does not fit
// what the reader has left is refused before anything is sized by it.
HRESULT ReadCandidates(IzbReader* aReader, std::vector<TGUID>& aCandidates) {
  const int32_t count = aReader->ReadInteger();
  if (count <= 0) return E_NOINTERFACE;
  const int64_t left = zbReaderBytesLeft(*aReader);
  if (count > zbMaxInterfaceCandidates || (left >= 0 && int64_t{count} * 16 > left)) return RPC_E_INVALID_DATAPACKET;
  aCandidates.resize(static_cast<size_t>(count));
  aReader->ReadBinary(aCandidates.data(), count * 16);
  return S_OK;
}

}  // namespace

// --- TzbClassStub -----------------------------------------------------------

TzbClassStub::TzbClassStub(TzbClassStubFactory* aFactory, const TGUID& aClassID, IInterface* aObject)
    : csFactory(aFactory),
      csFactoryRef(static_cast<IzbClassStubFactory*>(aFactory)),
      csClassID(aClassID),
      csInterface(aObject),
      csIntfId(PointerWord(aObject)),
      csIntfPtr(aObject),
      csTickCount(zbKeepAliveTickCount()) {
  TzbIntf<IzbRoutingPath> routed;
  if (Supports(aObject, routed)) csPath = routed->GetPath();
}

TzbClassStub::~TzbClassStub() {
  try {
    DisconnectAll();
  } catch (...) {
  }
}

void TzbClassStub::AfterConstruction() {
  TzbLowInterfacedObject::AfterConstruction();
  --csRefs;
}

HRESULT TzbClassStub::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassStub, IzbChannelSink, IzbRoutingPath>(this, aIID, aObj)) return S_OK;
  return TzbLowInterfacedObject::QueryInterface(aIID, aObj);
}

int32_t TzbClassStub::_Release() {
  const int32_t count = --csRefs;
  if (count != 0) return count;
  bool destroy = false;
  {
    std::lock_guard guard(csFactory->shfPadlock);
    if (csRefs.load() == 0 && !csReleased) {
      csReleased = true;
      csTickCount = 0;  // no instance ID finds it any more
      auto it = csFactory->shfMapping.find(csIntfPtr);
      if (it != csFactory->shfMapping.end() && it->second == this) csFactory->shfMapping.erase(it);
      auto handle = csFactory->shfHandles.find(csHandle);
      if (handle != csFactory->shfHandles.end() && handle->second == this) csFactory->shfHandles.erase(handle);
      destroy = true;
    }
  }
  if (destroy) Destroy();
  return 0;
}

void TzbClassStub::AddChannel(IzbChannelExit* aExit) {
  std::unique_lock guard(csPortal);
  if (std::find(csChannels.begin(), csChannels.end(), aExit) == csChannels.end()) csChannels.push_back(aExit);
}

void TzbClassStub::RemoveChannel(IzbChannelExit* aExit) {
  std::unique_lock guard(csPortal);
  csChannels.erase(std::remove(csChannels.begin(), csChannels.end(), aExit), csChannels.end());
}

bool TzbClassStub::HasChannelOn(IzbSessionNotifications* aNotifications) {
  if (!aNotifications) return false;
  std::shared_lock guard(csPortal);
  for (IzbChannelExit* exit : csChannels)
    if (zbChannelExitOpenOn(exit, aNotifications)) return true;
  return false;
}

HRESULT TzbClassStub::DisconnectAll() {
  HRESULT result = S_OK;
  for (;;) {
    TzbIntf<IzbChannelExit> last;
    {
      std::unique_lock guard(csPortal);
      if (csChannels.empty()) break;
      // An exit in its last release removes itself under this portal
      // before it dies: it is only dropped from the list here.
      IzbChannelExit* listed = csChannels.back();
      csChannels.pop_back();
      if (!zbTakeChannelExit(listed, last)) continue;
    }
    result = last->Close();  // its RemoveChannel finds nothing left
  }
  return result;
}

void TzbClassStub::ReleaseObject() {
  TzbIntf<IInterface> object;
  {
    std::lock_guard guard(csInterfaceLock);
    object = std::move(csInterface);
  }
  if (!object) return;
  DisconnectAll();
  std::map<std::string, TzbIntf<IzbInterfaceStub>> stubs;
  {
    std::unique_lock guard(csPortal);
    stubs.swap(csStubs);
  }
}

void TzbClassStub::LeaveCall() {
  if (--csInCallCount == 0 && csDisconnected.load()) ReleaseObject();
}

HRESULT TzbClassStub::Disconnect() {
  ++csInCallCount;
  csDisconnected.store(true);
  LeaveCall();
  return S_OK;
}

HRESULT TzbClassStub::WriteVersion(IzbWriter* aWriter) {
  aWriter->WriteInteger(StubVersion());
  return S_OK;
}

HRESULT TzbClassStub::QueryObject(const TGUID& aInterfaceID, void** aObj) {
  *aObj = nullptr;
  TzbIntf<IInterface> object;
  {
    std::lock_guard guard(csInterfaceLock);
    object = csInterface;
  }
  if (!object || csDisconnected.load()) return CO_E_OBJNOTCONNECTED;
  return object->QueryInterface(aInterfaceID, aObj);
}

HRESULT TzbClassStub::Process(IzbChannelExit* aExit, IzbReader* aReader, IzbWriter* aWriter) {
  TzbIntf<IzbClassStub> self(static_cast<IzbClassStub*>(this));
  ++csInCallCount;
  struct TLeave {
    TzbClassStub* Stub;
    ~TLeave() { Stub->LeaveCall(); }
  } leave{this};
  if (csDisconnected.load()) return CO_E_OBJNOTCONNECTED;
  if (aReader->ReadInteger() > StubVersion()) return RPC_E_INVALID_DATAPACKET;
  TzbObjectIdentity identity;
  zbReadObjectIdentity(*aReader, identity);
  const TzbObjectIdentity& own = csPath.back();
  if (!(identity.oiInstanceID == own.oiInstanceID) || !(own.oiServerID == zbThreadServerID()))
    return RPC_E_INVALID_DATAPACKET;
  switch (aReader->ReadInteger() & 0xFF) {
    case 0:
      return HandleQueryInterface(aExit, aReader, aWriter);
    case 1:
      return HandleCall(aExit, aReader, aWriter);
    case 2:
      return HandleMultiQuery(aExit, aReader, aWriter);
    default:
      return RPC_E_INVALID_DATAPACKET;
  }
}

HRESULT TzbClassStub::FindOrCreateInterfaceStub(IzbReader* aReader, const TGUID& aInterfaceID, TGUID& aKind,
                                                TzbIntf<IzbInterfaceStub>& aStub) {
  std::vector<TGUID> candidates;
  HRESULT result = ReadCandidates(aReader, candidates);
  if (result != S_OK) return result;
  TzbIntf<IzbInterfaceStubFactoryRegistry> registry = zbGetInterfaceStubFactoryRegistry();
  result = registry->SelectInterfaceStub(csClassID, aInterfaceID, candidates.data(),
                                         static_cast<int32_t>(candidates.size()), aKind);
  if (zbFailed(result)) return result;
  TzbIntf<IInterface> intf;
  result = zbQueryAsInterface(
      aInterfaceID, [&](const TGUID& aIID, void** aObj) { return QueryObject(aIID, aObj); }, intf);
  if (result != S_OK) return result;
  const std::string key = StubKey(aInterfaceID, aKind);
  std::unique_lock guard(csPortal);
  auto it = csStubs.find(key);
  if (it != csStubs.end()) {
    aStub = it->second;
    return S_OK;
  }
  result = registry->CreateInterfaceStub(aKind, csClassID, aInterfaceID, intf.Get(), aStub);
  if (zbFailed(result)) return result;
  csStubs.emplace(key, aStub);
  return S_OK;
}

HRESULT TzbClassStub::HandleQueryInterface(IzbChannelExit*, IzbReader* aReader, IzbWriter* aWriter) {
  const TGUID interfaceID = aReader->ReadGuid();
  TGUID kind;
  TzbIntf<IzbInterfaceStub> stub;
  const HRESULT result = FindOrCreateInterfaceStub(aReader, interfaceID, kind, stub);
  if (zbFailed(result)) return result;
  aWriter->WriteGuid(kind);
  return stub->WriteInit(aWriter);
}

HRESULT TzbClassStub::HandleCall(IzbChannelExit*, IzbReader* aReader, IzbWriter* aWriter) {
  const TGUID interfaceID = aReader->ReadGuid();
  const TGUID kind = aReader->ReadGuid();
  TzbIntf<IzbInterfaceStub> stub;
  {
    std::shared_lock guard(csPortal);
    auto it = csStubs.find(StubKey(interfaceID, kind));
    if (it != csStubs.end()) stub = it->second;
  }
  if (!stub) return RPC_E_INVALID_DATAPACKET;
  return stub->Invoke(aReader, aWriter);
}

HRESULT TzbClassStub::HandleMultiQuery(IzbChannelExit*, IzbReader* aReader, IzbWriter* aWriter) {
  aReader->ReadListBegin();
  int succeeded = 0, failed = 0;
  while (!aReader->EndOfList()) {
    const TGUID interfaceID = aReader->ReadGuid();
    TGUID kind;
    TzbIntf<IzbInterfaceStub> stub;
    const HRESULT result = FindOrCreateInterfaceStub(aReader, interfaceID, kind, stub);
    // A damaged item leaves the rest of the request unreadable.
    if (result == RPC_E_INVALID_DATAPACKET) return result;
    aWriter->WriteInteger(result);
    if (zbFailed(result)) {
      ++failed;
      continue;
    }
    aWriter->WriteGuid(kind);
    const HRESULT announced = stub->WriteInit(aWriter);
    if (zbFailed(announced)) return announced;
    ++succeeded;
  }
  aReader->ReadListEnd();
  if (failed == 0) return S_OK;
  return succeeded > 0 ? S_FALSE : E_NOINTERFACE;
}

// --- TzbClassStubFactory ----------------------------------------------------

HRESULT TzbClassStubFactory::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassStubFactory>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassStubFactory::SupportsClass(const TGUID&) { return S_OK; }

HRESULT TzbClassStubFactory::CreateClassStub(const TGUID& aClassID, IInterface* aObject, TzbIntf<IzbClassStub>& aStub) {
  aStub.Reset();
  if (!aObject) return E_INVALIDARG;
  TzbIntf<IInterface> unknown;
  if (!Supports(aObject, unknown)) return E_NOINTERFACE;
  std::lock_guard guard(shfPadlock);
  auto it = shfMapping.find(unknown.Get());
  if (it != shfMapping.end() && !it->second->csReleased) {
    aStub = TzbIntf<IzbClassStub>(static_cast<IzbClassStub*>(it->second));
    return S_OK;
  }
  auto* stub = zbNew<TzbClassStub>(this, aClassID, unknown.Get());
  do {
    stub->csHandle = ++shfNextHandle;
  } while (stub->csHandle == 0 || shfHandles.count(stub->csHandle));
  stub->csPath.push_back(
      TzbObjectIdentity{zbThreadServerID(), zbMakeHandleID(stub->csHandle, stub->csIntfId, stub->csTickCount)});
  shfMapping[unknown.Get()] = stub;
  shfHandles[stub->csHandle] = stub;
  aStub = TzbIntf<IzbClassStub>(static_cast<IzbClassStub*>(stub));
  return S_OK;
}

HRESULT TzbClassStubFactory::FindClassStubByReference(const TGUID& aInstanceID, TzbIntf<IzbClassStub>& aStub) {
  aStub.Reset();
  uint32_t handle, intfId, tick;
  if (!zbSplitHandleID(aInstanceID, handle, intfId, tick)) return RPC_E_INVALID_OBJREF;
  std::lock_guard guard(shfPadlock);
  auto it = shfHandles.find(handle);
  if (it == shfHandles.end() || it->second->csReleased || it->second->csIntfId != intfId ||
      it->second->csTickCount != tick)
    return RPC_E_INVALID_OBJREF;
  aStub = TzbIntf<IzbClassStub>(static_cast<IzbClassStub*>(it->second));
  return S_OK;
}

HRESULT TzbClassStubFactory::FindClassStub(IInterface* aObject, TzbIntf<IzbClassStub>& aStub) {
  aStub.Reset();
  TzbIntf<IInterface> unknown;
  if (!Supports(aObject, unknown)) return CO_E_OBJNOTREG;
  std::lock_guard guard(shfPadlock);
  auto it = shfMapping.find(unknown.Get());
  if (it == shfMapping.end() || it->second->csReleased) return CO_E_OBJNOTREG;
  aStub = TzbIntf<IzbClassStub>(static_cast<IzbClassStub*>(it->second));
  return S_OK;
}

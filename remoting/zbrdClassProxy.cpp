#include "remoting/zbrdClassProxy.h"

#include <cstdint>
#include <string>
#include <vector>

#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrdInterfaceStub.h"

// The session a channel entrance of this process was opened on; nil for
// any other channel.
const void* zbChannelEntranceSession(IzbChannelEntrance* aEntrance);

// --- TzbClassProxy ----------------------------------------------------------

TzbClassProxy::TzbClassProxy(TzbClassProxyFactory* aFactory, IInterface* aOuter, IzbChannelEntrance* aChannel,
                             const TGUID& aClassID, const TzbRoutingPath& aPath, IzbReader* aReader,
                             const std::string& aRegString)
    : TzbClass(&cpClassID, nullptr, aOuter, false),
      cpClassStubVersion(aReader->ReadInteger()),
      cpFactory(aFactory),
      cpFactoryRef(static_cast<IzbClassProxyFactory*>(aFactory)),
      cpRegString(aRegString),
      cpChannel(aChannel),
      cpClassID(aClassID),
      cpPath(aPath) {}

HRESULT TzbClassProxy::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  *aObj = nullptr;
  if (zbQueryInterfaces<IzbClassProxy, IzbRoutingPath, IMultiQI>(this, aIID, aObj)) return S_OK;
  const HRESULT inherited = TzbClass::InnerQueryInterface(aIID, aObj);
  if (inherited != E_NOINTERFACE) return inherited;
  {
    std::shared_lock guard(cpPortal);
    if (FromList(aIID, aObj) == S_OK) return S_OK;
  }
  std::unique_lock guard(cpPortal);
  // Another writer may have made it meanwhile.
  if (FromList(aIID, aObj) == S_OK) return S_OK;
  TzbIntf<IzbWriter> writer;
  HRESULT result = OpenRequest(0, writer);
  if (result != S_OK) return result;
  writer->WriteGuid(aIID);
  result = WriteCandidates(writer.Get(), aIID);
  if (zbFailed(result)) return result;
  TzbIntf<IzbReader> reader;
  result = Send(writer.Get(), reader);
  if (result != S_OK) return zbFailed(result) ? result : E_UNEXPECTED;
  return MakeInterfaceProxy(reader.Get(), aIID, aObj);
}

HRESULT TzbClassProxy::FromList(const TGUID& aIID, void** aObj) {
  auto it = cpProxies.find(aIID.ToString());
  if (it == cpProxies.end()) return E_NOINTERFACE;
  return it->second->QueryInterface(aIID, aObj);
}

HRESULT TzbClassProxy::WriteCandidates(IzbWriter* aWriter, const TGUID& aIID) {
  TGUID candidates[zbMaxInterfaceCandidates];
  int32_t count = 0;
  const HRESULT result = zbGetInterfaceProxyFactoryRegistry()->GetInterfaceProxyIDs(
      cpClassID, aIID, candidates, zbMaxInterfaceCandidates, count);
  if (zbFailed(result)) return result;
  if (count <= 0) return E_NOINTERFACE;
  aWriter->WriteInteger(count);
  aWriter->WriteBinary(candidates, count * 16);
  return S_OK;
}

HRESULT TzbClassProxy::MakeInterfaceProxy(IzbReader* aReader, const TGUID& aIID, void** aObj) {
  const TGUID kind = aReader->ReadGuid();
  TzbIntf<IInterface> proxy;
  HRESULT result = zbGetInterfaceProxyFactoryRegistry()->CreateInterfaceProxy(
      kind, cpClassID, aIID, static_cast<IzbClassProxy*>(this), aReader, proxy);
  if (zbFailed(result)) return result;
  result = proxy->QueryInterface(aIID, aObj);
  if (result == S_OK) cpProxies.emplace(aIID.ToString(), proxy);
  return result;
}

HRESULT TzbClassProxy::OpenRequest(int32_t aCommand, TzbIntf<IzbWriter>& aWriter) {
  const HRESULT result = cpChannel->CreateRequest(aWriter);
  if (result != S_OK) return result;
  aWriter->WriteInteger(std::min(ClassProxyVersion(), cpClassStubVersion));
  zbWriteObjectIdentity(*aWriter.Get(), cpPath.back());
  aWriter->WriteInteger(aCommand);
  return S_OK;
}

HRESULT TzbClassProxy::CreateRequest(TzbIntf<IzbWriter>& aWriter) { return OpenRequest(1, aWriter); }

HRESULT TzbClassProxy::Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader) { return cpChannel->Send(aWriter, aReader); }

HRESULT TzbClassProxy::QueryMultipleInterfaces(uint32_t aCount, MULTI_QI* aItems) {
  std::vector<MULTI_QI*> open;
  int succeeded = 0, failed = 0;
  const auto settle = [&](MULTI_QI& aItem, HRESULT aResult) {
    aItem.hr = aResult;
    (zbFailed(aResult) ? failed : succeeded)++;
  };
  for (uint32_t i = 0; i < aCount; ++i) {
    MULTI_QI& item = aItems[i];
    if (item.pItf) continue;
    if (!item.pIID) {
      settle(item, E_INVALIDARG);
      continue;
    }
    // The item holds the object as IInterface: an interface of no known type
    // could not be converted.
    if (!zbCanAdoptInterface(*item.pIID)) {
      settle(item, E_NOINTERFACE);
      continue;
    }
    void* raw = nullptr;
    HRESULT result = zbQueryInterfaces<IzbClassProxy, IzbRoutingPath, IMultiQI>(this, *item.pIID, &raw)
                         ? S_OK
                         : TzbClass::InnerQueryInterface(*item.pIID, &raw);
    if (result == E_NOINTERFACE) {
      std::shared_lock guard(cpPortal);
      result = FromList(*item.pIID, &raw);
    }
    if (result == E_NOINTERFACE) {
      open.push_back(&item);
      continue;
    }
    item.pItf = zbAdoptInterface(*item.pIID, raw).Detach();
    settle(item, result);
  }
  if (!open.empty()) {
    std::unique_lock guard(cpPortal);
    std::vector<MULTI_QI*> written;
    TzbIntf<IzbWriter> writer;
    for (MULTI_QI* item : open) {
      void* raw = nullptr;
      if (FromList(*item->pIID, &raw) == S_OK) {
        item->pItf = zbAdoptInterface(*item->pIID, raw).Detach();
        settle(*item, S_OK);
        continue;
      }
      if (!writer) {
        const HRESULT opened = OpenRequest(2, writer);
        if (opened != S_OK) {
          for (MULTI_QI* rest : open)
            if (!rest->pItf && rest != item) settle(*rest, opened);
          settle(*item, opened);
          return succeeded > 0 ? S_FALSE : opened;
        }
        writer->WriteListBegin();
      }
      writer->WriteGuid(*item->pIID);
      const HRESULT listed = WriteCandidates(writer.Get(), *item->pIID);
      if (zbFailed(listed)) {
        // Nothing of it is written when it has no candidate.
        settle(*item, listed);
        writer.Reset();
        return succeeded > 0 ? S_FALSE : listed;
      }
      written.push_back(item);
    }
    if (!written.empty()) {
      writer->WriteListEnd();
      TzbIntf<IzbReader> reader;
      const HRESULT sent = Send(writer.Get(), reader);
      if (zbFailed(sent) && !reader) {
        for (MULTI_QI* item : written) settle(*item, sent);
      } else {
        for (size_t i = 0; i < written.size(); ++i) {
          MULTI_QI* item = written[i];
          const HRESULT result = reader->ReadInteger();
          if (zbFailed(result)) {
            settle(*item, result);
            continue;
          }
          void* raw = nullptr;
          const HRESULT made = MakeInterfaceProxy(reader.Get(), *item->pIID, &raw);
          if (zbFailed(made)) {
            // The rest of the reply cannot be read.
            for (size_t j = i; j < written.size(); ++j) settle(*written[j], made);
            return succeeded > 0 ? S_FALSE : made;
          }
          item->pItf = zbAdoptInterface(*item->pIID, raw).Detach();
          settle(*item, S_OK);
        }
      }
    }
  }
  if (failed == 0) return S_OK;
  return succeeded > 0 ? S_FALSE : E_NOINTERFACE;
}

int32_t TzbClassProxy::InnerRelease() {
  if (cpRegString.empty()) return TzbClass::InnerRelease();
  // The factory hands the proxy out under the same padlock: a release that
  // would reach 0 first takes it out of the map. Every release of a listed
  // proxy passes the padlock, so one that leaves a count cannot reach 0.
  {
    std::lock_guard guard(cpFactory->cpfPadlock);
    if (RefCount() != 1) return TzbClass::InnerRelease();
    auto it = cpFactory->cpfMapping.find(cpRegString);
    if (it != cpFactory->cpfMapping.end() && it->second == this) cpFactory->cpfMapping.erase(it);
    cpRegString.clear();
  }
  // Out of the map, nobody can hand it out again. Its end closes its
  // channel, a call to its server, which may meanwhile need the padlock
  // (releasing a proxy of its own): it comes after the padlock.
  return TzbClass::InnerRelease();
}

// --- TzbClassProxyFactory ---------------------------------------------------

HRESULT TzbClassProxyFactory::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassProxyFactory>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassProxyFactory::CreateClassProxy(IInterface* aOuter, IzbChannelEntrance* aChannel, const TGUID& aClassID,
                                               const TzbRoutingPath& aPath, IzbReader* aReader,
                                               TzbIntf<IInterface>& aProxy) {
  aProxy.Reset();
  if (aPath.empty()) return RPC_E_INVALID_OBJREF;
  // One proxy per object and session: a proxy's calls, and what they pass,
  // go through the session it came over, and end with that session.
  std::string key;
  if (!aOuter) {
    key = aPath.front().oiInstanceID.ToString() + aPath.front().oiServerID.ToString();
    key += std::to_string(reinterpret_cast<uintptr_t>(zbChannelEntranceSession(aChannel)));
  }
  std::lock_guard guard(cpfPadlock);
  if (!key.empty()) {
    auto it = cpfMapping.find(key);
    // A proxy whose session ended is not handed out again, even to a new
    // session at the same address.
    if (it != cpfMapping.end() && it->second->cpChannel->IsConnected()) {
      TzbClassProxy* proxy = it->second;
      (void)aReader->ReadInteger();  // the stub version of the block
      void* raw = nullptr;
      proxy->InnerQueryInterface(IInterface::IID, &raw);
      aProxy = TzbIntf<IInterface>::Attach(static_cast<IInterface*>(raw));
      return proxy->Reuse(aChannel, aPath);
    }
  }
  auto* proxy = zbNew<TzbClassProxy>(this, aOuter, aChannel, aClassID, aPath, aReader, key);
  void* raw = nullptr;
  proxy->InnerQueryInterface(IInterface::IID, &raw);  // the inner entry: counts the proxy itself
  aProxy = TzbIntf<IInterface>::Attach(static_cast<IInterface*>(raw));
  if (!key.empty()) cpfMapping[key] = proxy;
  return S_OK;
}

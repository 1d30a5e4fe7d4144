/*
 * Turns a CreateInstance call into one request and one reply over the Session, then builds a proxy
 * for the remote object. The proxy registry supplies the kinds this side can build, the server
 * picks one of them, and an entrance made from the IDs in the reply carries the proxy's calls. The
 * order of the fields written and read here has to match
 * TzbRemotingCommandHandler::CreateInstanceMessage, which handles the other end.
 */
#include "remoting/zbrpClient.h"

#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrpChannel.h"

namespace {

struct TRemotingClientUnit {
  TRemotingClientUnit() { TzbRegisterableComponent::zbcRegister<TzbRemotingClient>(); }
  ~TRemotingClientUnit() { TzbRegisterableComponent::zbcUnregister<TzbRemotingClient>(); }
} gRemotingClientUnit;

}  // namespace

void TzbRemotingClient::GetSessionRequests(TzbIntf<IzbSessionRequests>& aSessionRequests) {
  aSessionRequests = TzbIntf<IzbSessionRequests>(dynamic_cast<IzbSessionRequests*>(Session()));
}

HRESULT TzbRemotingClient::CreateChannelEntrance(const TGUID& aServerID, const TGUID& aChannelID,
                                                 TzbIntf<IzbChannelEntrance>& aEntrance) {
  TzbIntf<IzbSessionRequests> requests;
  GetSessionRequests(requests);
  return zbCreateChannelEntrance(requests.Get(), aServerID, aChannelID, aEntrance);
}

HRESULT TzbRemotingClient::CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                          void** aInterface) {
  scCheckStarted();
  *aInterface = nullptr;
  // With an outer object the caller needs the proxy's own IInterface to control its lifetime, as
  // COM aggregation demands.
  if (aOuter && !(aInterfaceID == IInterface::IID)) return E_INVALIDARG;
  TzbIntf<IzbClassProxyFactoryRegistry> proxies = zbGetClassProxyFactoryRegistry();
  TGUID kinds[zbMaxInterfaceCandidates];
  int32_t count = 0;
  HRESULT result = proxies->GetClassProxyIDs(aClassID, kinds, zbMaxInterfaceCandidates, count);
  if (result != S_OK) return result;
  TzbIntf<IzbSessionRequests> requests;
  GetSessionRequests(requests);
  if (!requests) return E_INVALIDARG;
  TzbIntf<IzbRequestWriter> writer;
  result = zbCreateRequestWriter(requests.Get(), writer);
  if (result != S_OK) return result;
  writer->WriteInteger(count);
  // 16 bytes per kind, so 3 kinds make a 48-byte binary; the handler computes that size from the
  // count written just before.
  writer->WriteBinary(kinds, count * 16);
  writer->WriteGuid(aClassID);
  writer->WriteGuid(aInterfaceID);
  writer->WriteGuid(zbThreadServerID());
  TzbIntf<IzbReader> reader;
  result = writer->Send(zbRemotingCreateInstanceMsgID, reader);
  if (result != S_OK) return result;
  const TGUID serverID = reader->ReadGuid();
  const TGUID channelID = reader->ReadGuid();
  const TGUID kind = reader->ReadGuid();
  TzbRoutingPath path;
  zbReadRoutingPath(*reader.Get(), path);
  TzbIntf<IzbChannelEntrance> entrance;
  result = CreateChannelEntrance(serverID, channelID, entrance);
  if (result != S_OK) return result;
  TzbIntf<IInterface> proxy;
  // The reader now stands at what the stub's WriteVersion put after the path, so nothing else may
  // be read from it before this call.
  result = proxies->CreateClassProxy(aOuter, kind, entrance.Get(), aClassID, path, reader.Get(), proxy);
  if (result != S_OK) return result;
  return proxy->QueryInterface(aInterfaceID, aInterface);
}

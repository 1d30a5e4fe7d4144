#include "remoting/zbmrServer.h"

#include "platform/zbInterface.h"


namespace {

struct TRelayServerUnit {
  TRelayServerUnit() {
    TzbSingletonClassFactory::RegisterClass(zbMessageRelayServerClassID, TzbClassClass::Of<TzbMessageRelayServer>(),
                                            Control);
  }
  ~TRelayServerUnit() {
    if (Control) Control->Unregister();
  }
  TzbIntf<IzbClassFactoryControl> Control;
} gRelayServerUnit;

// Who gets a message, taken under the read side and called outside it.
struct TReceiver {
  TGUID ID;
  TzbIntf<IzbMessageRelayClient> Client;
};

class TReadHold {
 public:
  explicit TReadHold(TzbInternalReadWritePortal& aPortal) : fPortal(aPortal) { fPortal.BeginRead(); }
  ~TReadHold() { fPortal.EndRead(); }

 private:
  TzbInternalReadWritePortal& fPortal;
};

class TWriteHold {
 public:
  explicit TWriteHold(TzbInternalReadWritePortal& aPortal) : fPortal(aPortal) { fPortal.BeginWrite(); }
  ~TWriteHold() { fPortal.EndWrite(); }

 private:
  TzbInternalReadWritePortal& fPortal;
};

}  // namespace

// --- TzbMessageRelayServer ---------------------------------------------------

HRESULT TzbMessageRelayServer::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbMessageRelayServer>(this, aIID, aObj)) return S_OK;
  return TzbClass::InnerQueryInterface(aIID, aObj);
}

TzbIntf<IzbMessageRelayRegisteredClient> TzbMessageRelayServer::RegisterClient(IzbMessageRelayClient* aClient,
                                                                               const std::u16string& aDescription,
                                                                               bool aPromiscuous) {
  return TzbIntf<IzbMessageRelayRegisteredClient>(static_cast<IzbMessageRelayRegisteredClient*>(
      zbNew<TzbMessageRelayRegisteredClient>(this, aClient, aDescription, aPromiscuous)));
}

void TzbMessageRelayServer::DeliverMessage(const TGUID& aFrom, const TGUID& aTo, const TGUID& aMsgID,
                                           const std::u16string& aMsg, const std::vector<uint8_t>& aData,
                                           IInterface* aIntf) {
  const bool broadcast = aTo == zbMessageRelayBroadcastID;
  std::vector<TReceiver> receivers;
  {
    TReadHold hold(mrsClientsPortal);
    for (TzbMessageRelayRegisteredClient* at = mrsClientsHead; at; at = at->rmrcServerNext) {
      if (at->rmrcID == aFrom) continue;  // a sender never receives its own
      if (!at->rmrcPromiscuous && !broadcast && !(aTo == at->rmrcID)) continue;
      TzbIntf<IzbMessageRelayClient> client = at->Callback();
      if (client) receivers.push_back({at->rmrcID, std::move(client)});
    }
  }
  for (TReceiver& receiver : receivers) {
    try {
      receiver.Client->ReceivedMessage(aFrom, aTo, aMsgID, aMsg, aData, aIntf);
    } catch (...) {
      // The receiver is cut off, if it is still registered.
      TReadHold hold(mrsClientsPortal);
      for (TzbMessageRelayRegisteredClient* at = mrsClientsHead; at; at = at->rmrcServerNext)
        if (at->rmrcID == receiver.ID) at->CutOff(receiver.Client.Get());
    }
  }
}

// --- TzbMessageRelayRegisteredClient -----------------------------------------

TzbMessageRelayRegisteredClient::TzbMessageRelayRegisteredClient(TzbMessageRelayServer* aServer,
                                                                 IzbMessageRelayClient* aClient,
                                                                 std::u16string aDescription, bool aPromiscuous)
    : TzbClass(&zbMessageRelayRegisteredClientClassID, nullptr, nullptr, false),
      rmrcID(zbCreateGUID()),
      rmrcServer(aServer),
      rmrcServerIntf(static_cast<IzbMessageRelayServer*>(aServer)),
      rmrcClient(aClient),
      rmrcDescription(std::move(aDescription)),
      rmrcPromiscuous(aPromiscuous) {}

void TzbMessageRelayRegisteredClient::Initialize() {
  TWriteHold hold(rmrcServer->mrsClientsPortal);
  rmrcServerPrev = rmrcServer->mrsClientsTail;
  if (rmrcServerPrev) rmrcServerPrev->rmrcServerNext = this;
  else rmrcServer->mrsClientsHead = this;
  rmrcServer->mrsClientsTail = this;
}

TzbMessageRelayRegisteredClient::~TzbMessageRelayRegisteredClient() {
  if (rmrcServer) {
    TWriteHold hold(rmrcServer->mrsClientsPortal);
    if (rmrcServerPrev) rmrcServerPrev->rmrcServerNext = rmrcServerNext;
    else if (rmrcServer->mrsClientsHead == this) rmrcServer->mrsClientsHead = rmrcServerNext;
    if (rmrcServerNext) rmrcServerNext->rmrcServerPrev = rmrcServerPrev;
    else if (rmrcServer->mrsClientsTail == this) rmrcServer->mrsClientsTail = rmrcServerPrev;
  }
  rmrcServer = nullptr;
  {
    std::lock_guard guard(rmrcClientLock);
    rmrcClient = nullptr;
  }
  rmrcServerIntf = nullptr;  // the last registration may end the shared server
}

HRESULT TzbMessageRelayRegisteredClient::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbMessageRelayRegisteredClient>(this, aIID, aObj)) return S_OK;
  return TzbClass::InnerQueryInterface(aIID, aObj);
}

TzbIntf<IzbMessageRelayClient> TzbMessageRelayRegisteredClient::Callback() {
  std::lock_guard guard(rmrcClientLock);
  return rmrcClient;
}

void TzbMessageRelayRegisteredClient::CutOff(IzbMessageRelayClient* aFailed) {
  TzbIntf<IzbMessageRelayClient> cleared;
  {
    std::lock_guard guard(rmrcClientLock);
    if (rmrcClient.Get() == aFailed) cleared = std::move(rmrcClient);
  }
  // released here, outside the lock
}

void TzbMessageRelayRegisteredClient::SendMessage(const TGUID& aTo, const TGUID& aMsgID, const std::u16string& aMsg,
                                                  const std::vector<uint8_t>& aData, IInterface* aIntf) {
  if (rmrcServer) rmrcServer->DeliverMessage(rmrcID, aTo, aMsgID, aMsg, aData, aIntf);
}

TzbIntf<IzbMessageRelayClientList> TzbMessageRelayRegisteredClient::GetClientList() {
  if (!rmrcServer) return nullptr;
  return TzbIntf<IzbMessageRelayClientList>(
      static_cast<IzbMessageRelayClientList*>(zbNew<TzbServerMessageRelayClientList>(rmrcServer, this)));
}

// --- TzbServerMessageRelayClientList -----------------------------------------

TzbServerMessageRelayClientList::TzbServerMessageRelayClientList(TzbMessageRelayServer* aServer,
                                                                 TzbMessageRelayRegisteredClient* aExclude)
    : TzbMessageRelayClientList(&zbMessageRelayClientListClassID, nullptr, nullptr, false) {
  TReadHold hold(aServer->mrsClientsPortal);
  for (TzbMessageRelayRegisteredClient* at = aServer->mrsClientsHead; at; at = at->rmrcServerNext)
    if (at != aExclude) mrclInfos.push_back({at->rmrcID, at->rmrcDescription, at->rmrcPromiscuous});
}

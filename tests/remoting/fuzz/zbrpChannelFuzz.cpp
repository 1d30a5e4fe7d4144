// The coverage-guided fuzzer of the channel's request handling (libFuzzer,
// built only with clang): message 4609 through zbHandleChannelCallMessage and
// the create-instance requests through the installed seam, over a fake
// transport whose replies go nowhere. One activator is served on one exit of
// the fake session, so that mutated requests can reach a class stub.
//
// The first byte chooses the path; the rest is the message body.
//
// Run: zb_fuzz_remoting_channel CORPUS_DIR

#include <cstddef>
#include <cstdint>
#include <string>

#include "command/zbRemotingRegistry.h"
#include "foundation/zbllSessionNotifications.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrpChannel.h"
#include "transport/zbllTransport.h"

namespace {

class TFuzzSession : public TzbInterfacedObject, public IzbSessionRequests {
 public:
  TFuzzSession() : fList(zbNew<TzbSessionNotifications>(nullptr)) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    if (aIID == IzbSessionNotifications::IID) return fList->QueryInterface(aIID, aObj);
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Calls back to the peer fail: nothing answers them.
  uint32_t ProcessRequest(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t, void*, uint32_t*,
                          TzbNetMsgDataType) override {
    return 10756u;
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t, void*, uint32_t*,
                                       TzbNetMsgDataType) override {
    return 10756u;
  }
  void ProcessPost(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t) override {}
  IzbSessionNotifications* Notifications() { return static_cast<IzbSessionNotifications*>(fList.Get()); }

 private:
  TzbIntf<TzbSessionNotifications> fList;
};

class TFuzzTransport : public TzbBaseDirectTransport {
 public:
  explicit TFuzzTransport(TFuzzSession* aSession) : TzbBaseDirectTransport(nullptr), fSession(aSession) {
    SetName("Fuzz");
  }
  std::string GetName() override { return "Fuzz"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t, int32_t&,
                               TzbSessionID&) override {
    return 1;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback, void*) override {}
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}
  void btReply(TzbMsgID, uint32_t, const void*, int32_t) override {}
  TzbIntf<IInterface> btGetSessionCallback() override {
    return TzbIntf<IInterface>(static_cast<IzbSessionRequests*>(fSession));
  }

 private:
  TFuzzSession* fSession;  // not counted: both live as long as the program
};

class TActivator : public TzbInterfacedObject, public IzbClassActivator {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT CreateInstance(const TGUID&, IInterface*, const TGUID& aInterfaceID, void** aObj) override {
    return QueryInterface(aInterfaceID, aObj);
  }
};

struct TWorld {
  TWorld() {
    Session = TzbIntf<TFuzzSession>(zbNew<TFuzzSession>());
    Transport = new TFuzzTransport(Session.Get());
    Object = TzbIntf<IInterface>(static_cast<IzbClassActivator*>(zbNew<TActivator>()));
    zbGetClassStubFactoryRegistry()->CreateClassStub(zbStandardClassStubID, GUID_NULL, Object.Get(), Stub);
    zbCreateChannelExit(zbLocalServerID(), Session->Notifications(), Stub.Get(), Exit);
  }
  TzbIntf<TFuzzSession> Session;
  TFuzzTransport* Transport;  // never freed: worker state may name it
  TzbIntf<IInterface> Object;
  TzbIntf<IzbClassStub> Stub;
  TzbIntf<IzbTransportChannelExit> Exit;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static TWorld world;
  if (aSize < 1) return 0;
  world.Transport->btSetCurrentTransport();
  TzbDataMessage msg;
  msg.dmData = aSize > 1 ? const_cast<uint8_t*>(aData + 1) : nullptr;
  msg.dmDataLen = static_cast<intptr_t>(aSize - 1);
  if (aData[0] % 2 == 0) {
    msg.dmMsg = zbRemotingChannelCallMsgID;
    zbHandleChannelCallMessage(msg);
    return 0;
  }
  msg.dmMsg = 353;
  try {
    std::unique_ptr<TzbCreateInstanceRequest> request = zbGetCreateInstanceSeam()->OpenRequest(msg);
    request->ReadObjectID();
    request->SendReply(request->CreateInstance(
        [](const std::string&, const TGUID&, const TGUID& aIID, void** aObj) {
          return world.Object->QueryInterface(aIID, aObj);
        },
        world.Session->Notifications()));
  } catch (...) {
    // The command handler turns what the reading raises into an error reply.
  }
  return 0;
}

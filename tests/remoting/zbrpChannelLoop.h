#pragma once
// Two fake sessions in one process, each the other's peer, carry every
// remoting request to the other side's handler on the calling thread: the
// loop the channel, proxy and stub tests run over.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClassProxy.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrdInterfaceHandlerClassActivator.h"
#include "remoting/zbrpChannel.h"
#include "transport/zbllTransport.h"

namespace zbrpLoop {

using Bytes = std::vector<uint8_t>;

class TLoopSession;
inline thread_local TLoopSession* tServing = nullptr;  // the peer the request being served came over

struct TReplied {
  TzbMsgID MsgID = 0;
  uint32_t ErrorCode = 0;
  Bytes Body;
  bool Got = false;
};
inline thread_local TReplied* tReply = nullptr;

class TLoopTransport : public TzbBaseDirectTransport {
 public:
  TLoopTransport() : TzbBaseDirectTransport(nullptr) { SetName("Loop"); }
  std::string GetName() override { return "Loop"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t, int32_t&,
                               TzbSessionID&) override {
    return zbErr::NotSupported;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback, void*) override {}
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}
  void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    *tReply = {aMsgID, aErrorCode, bytes && aLength > 0 ? Bytes(bytes, bytes + aLength) : Bytes(), true};
  }
  TzbIntf<IInterface> btGetSessionCallback() override;
};

// One end of the loop: what a side sends through; its peer stands for the
// sender on the other side.
class TLoopSession : public TzbInterfacedObject, public IzbSessionRequests {
 public:
  TLoopSession() : fList(zbNew<TzbSessionNotifications>(nullptr)) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    if (aIID == IzbSessionNotifications::IID && fList) return fList->QueryInterface(aIID, aObj);
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  uint32_t ProcessRequest(TObject*, TzbThreadPriority p, TzbMsgID m, uint32_t t, const void* d, uint32_t l, void* r,
                          uint32_t* rl, TzbNetMsgDataType k) override {
    return ProcessRequestWithoutSender(p, m, t, d, l, r, rl, k);
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority, TzbMsgID aMsgID, uint32_t, const void* aData,
                                       uint32_t aLength, void* aReply, uint32_t*, TzbNetMsgDataType) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    {
      std::lock_guard guard(Lock);
      Sent.push_back(Bytes(bytes, bytes + aLength));
    }
    if (Ended) return 11276u;
    Bytes body(bytes, bytes + aLength);
    TzbDataMessage msg;
    msg.dmMsg = aMsgID;
    msg.dmData = body.empty() ? nullptr : body.data();
    msg.dmDataLen = static_cast<intptr_t>(body.size());
    TReplied reply;
    TLoopSession* servedBefore = tServing;
    TReplied* replyBefore = tReply;
    tServing = Peer;
    tReply = &reply;
    Transport->btProcessMessage(msg);
    tServing = servedBefore;
    tReply = replyBefore;
    {
      std::lock_guard guard(Lock);
      Replies.push_back(reply);
    }
    if (!reply.Got) return 10756u;
    if (reply.ErrorCode != 0) return reply.ErrorCode;
    TStream* stream = *static_cast<TStream**>(aReply);
    if (stream && !reply.Body.empty()) stream->WriteBuffer(reply.Body.data(), static_cast<int32_t>(reply.Body.size()));
    return 0;
  }
  void ProcessPost(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t) override {}

  // The session ends: its notifiers hear of it.
  void End() {
    Ended = true;
    fList->Disconnected();
  }
  IzbSessionNotifications* Notifications() { return static_cast<IzbSessionNotifications*>(fList.Get()); }

  TLoopSession* Peer = nullptr;
  TLoopTransport* Transport = nullptr;
  std::atomic<bool> Ended{false};
  std::mutex Lock;  // threads of one test send at once
  std::vector<Bytes> Sent;
  std::vector<TReplied> Replies;

 private:
  TzbIntf<TzbSessionNotifications> fList;
};

inline TzbIntf<IInterface> TLoopTransport::btGetSessionCallback() {
  return tServing ? TzbIntf<IInterface>(static_cast<IzbSessionRequests*>(tServing)) : nullptr;
}

// The object served: creates instances of itself and counts them.
class TActivator : public TzbInterfacedObject, public IzbClassActivator {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID, void** aObj) override {
    *aObj = nullptr;
    ++Created;
    SawOuter = aOuter != nullptr;
    if (aClassID == GUID_NULL) throw EzbBaseException(zbErr::NotSupported);
    return QueryInterface(aInterfaceID, aObj);
  }
  std::atomic<int> Created{0};
  std::atomic<bool> SawOuter{false};
};

struct ChannelLoop : ::testing::Test {
  void SetUp() override {
    Transport = new TLoopTransport;
    Transport->btSetCurrentTransport();
    Client = TzbIntf<TLoopSession>(zbNew<TLoopSession>());
    Server = TzbIntf<TLoopSession>(zbNew<TLoopSession>());
    Client->Peer = Server.Get();
    Server->Peer = Client.Get();
    Client->Transport = Server->Transport = Transport;
  }
  void TearDown() override {
    Client->End();
    Server->End();
  }

  // Serves aObject on the server's session: the exit's channel ID, and the
  // stub in aStub.
  TGUID Serve(IInterface* aObject, TzbIntf<IzbClassStub>& aStub, TLoopSession* aOn = nullptr) {
    EXPECT_EQ(zbGetClassStubFactoryRegistry()->CreateClassStub(zbStandardClassStubID, GUID_NULL, aObject, aStub), S_OK);
    TzbIntf<IzbTransportChannelExit> exit;
    EXPECT_EQ(zbCreateChannelExit(zbLocalServerID(), (aOn ? aOn : Server.Get())->Notifications(), aStub.Get(), exit),
              S_OK);
    return exit->GetChannelID();
  }
  // A class proxy on the client for a served stub.
  TzbIntf<IInterface> ProxyFor(IzbClassStub* aStub, const TGUID& aChannelID) {
    EXPECT_NE(aStub, nullptr) << "serve the stub before asking for its proxy";
    if (!aStub) return nullptr;
    TzbIntf<IzbChannelEntrance> entrance;
    EXPECT_EQ(zbCreateChannelEntrance(Client.Get(), zbLocalServerID(), aChannelID, entrance), S_OK);
    TzbMemoryStream version;
    {
      TzbWriter w(version);
      w.WriteInteger(int32_t{1});
      w.FlushBuffer();
    }
    version.SetPosition(0);
    TzbIntf<TzbTaggedReader> reader(zbNew<TzbTaggedReader>(version));
    TzbIntf<IInterface> proxy;
    EXPECT_EQ(zbGetClassProxyFactoryRegistry()->CreateClassProxy(nullptr, zbStandardClassStubID, entrance.Get(),
                                                                  GUID_NULL, aStub->GetPath(), reader.Get(), proxy),
              S_OK);
    return proxy;
  }
  // A raw 4609 request from the client: the channel header and aRest.
  HRESULT Call(const TGUID& aServerID, const TGUID& aChannelID, int32_t aCommand,
               const std::function<void(IzbWriter&)>& aRest = {}) {
    TzbIntf<IzbRequestWriter> writer;
    zbCreateRequestWriter(Client.Get(), writer);
    writer->WriteGuid(aServerID);
    writer->WriteGuid(aChannelID);
    writer->WriteInteger(aCommand);
    if (aRest) aRest(*writer.Get());
    TzbIntf<IzbReader> reader;
    return writer->Send(zbRemotingChannelCallMsgID, reader);
  }

  TLoopTransport* Transport = nullptr;  // lives on: threads keep it as current
  TzbIntf<TLoopSession> Client, Server;
};

}  // namespace zbrpLoop

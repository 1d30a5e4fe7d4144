/*
 * Runs both plugins behind a real TCP connection, so that tests see requests, replies and posts as
 * separate programs would. A request leaves through TClient, either directly by its Request method
 * or from a client plugin by way of TSessionComponent, and both ways end in the same remote
 * session. Posts from the server arrive on a callback thread and are collected in TDeliveryHandler
 * under a lock. TPluginServerTest starts the plugins before it listens, and takes clients down
 * before the server. The two body builders serve tests that send raw requests without a client
 * plugin.
 */
#pragma once
// The plugins over TCP on 127.0.0.1: a listening Winsock transport with the
// command handler over the real engine and both plugins plugged into it,
// and clients that each have their own sending transport (with a callback
// thread and a handler that keeps what the server posts), remote engine and
// session, and a state component that offers the session's requests to a
// client plugin.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/zbreRemoteServerEngine.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "remoting/kvzbMessagingPlugin.h"
#include "remoting/zbsiServerInfoPluginCommandHandler.h"
#include "remoting/zbsiServerInfoPluginServer.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "tests/zbTestWaits.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbsiTest {

using Bytes = std::vector<uint8_t>;

// A 5356 body.
inline Bytes RegisterBody(const std::string& aDescription, bool aPromiscuous) {
  TzbMemoryStream stream;
  {
    // The writer's scope ends before the stream's memory is read, so nothing it might still hold
    // back is missing from the copy.
    TzbWriter writer(stream);
    writer.WriteString(aDescription);
    writer.WriteBoolean(aPromiscuous);
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  // The memory belongs to the local stream, so the bytes are copied out before it goes.
  return Bytes(bytes, bytes + stream.Size());
}

// A 5358 body.
inline Bytes SendBody(int32_t aMsgID, uint32_t aRecipient, const std::string& aData) {
  // Three 32-bit fields followed by the data: message ID at 0, recipient at 4, data length at 8.
  // Sending "abc" gives 15 bytes with 3 at offset 8; empty data gives just the 12 bytes.
  Bytes body(12 + aData.size());
  zbPutUInt32(body.data(), static_cast<uint32_t>(aMsgID));
  zbPutUInt32(body.data() + 4, aRecipient);
  zbPutUInt32(body.data() + 8, static_cast<uint32_t>(aData.size()));
  std::memcpy(body.data() + 12, aData.data(), aData.size());
  return body;
}

// A client plugin's Session: a state component that passes the requests on
// to a remote session.
class TSessionComponent : public TzbStateComponent, public IzbSessionRequests {
  ZB_CLASS(TSessionComponent, TzbStateComponent)

 public:
  explicit TSessionComponent(TzbRemoteSession* aSession) : TzbStateComponent(nullptr), fSession(aSession) {
    SetName("Session");
  }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  // References do not keep this component alive; the TClient that made it owns it.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                          const void* aData, uint32_t aLen, void* aReply, uint32_t* aReplyLen,
                          TzbNetMsgDataType aReplyType) override {
    return fSession->ProcessRequest(aSource, aPriority, aMsgID, aTimeout, aData, aLen, aReply, aReplyLen,
                                    aReplyType);
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aData, uint32_t aLen, void* aReply, uint32_t* aReplyLen,
                                       TzbNetMsgDataType aReplyType) override {
    return fSession->ProcessRequestWithoutSender(aPriority, aMsgID, aTimeout, aData, aLen, aReply, aReplyLen,
                                                 aReplyType);
  }
  void ProcessPost(TObject* aSource, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aData, uint32_t aLen) override {
    fSession->ProcessPost(aSource, aPriority, aMsgID, aTimeout, aData, aLen);
  }

 private:
  // Borrowed from TClient, which deletes it in Close, so the component must not be used for
  // requests after that.
  TzbRemoteSession* fSession;
};

// What a client heard from the server.
struct TDelivery {
  TzbMsgID MsgID;
  Bytes Body;
};

class TDeliveryHandler : public zbTestMedium::TTestHandler {
 public:
  explicit TDeliveryHandler(const std::string& aName) : TTestHandler(aName) {
    OnProcess = [this](TzbDataMessage& aMsg) {
      // Runs on the transport's callback thread. The body is copied because the message's data is
      // only borrowed for this call; null data gives an empty body.
      const auto* data = static_cast<const uint8_t*>(aMsg.dmData);
      std::lock_guard guard(fLock);
      fDeliveries.push_back({aMsg.dmMsg, data ? Bytes(data, data + aMsg.dmDataLen) : Bytes()});
    };
  }
  // Returns a copy made under the lock, so a test can walk through it while further posts arrive.
  std::vector<TDelivery> Deliveries() {
    std::lock_guard guard(fLock);
    return fDeliveries;
  }

 private:
  std::mutex fLock;
  std::vector<TDelivery> fDeliveries;
};

// One client program, logged on to the server aServerName.
class TClient {
 public:
  TClient(uint16_t aPort, const std::string& aName, const std::string& aServerName = "Plugins")
      : fHandler(new TDeliveryHandler(aName + "Handler")) {
    fTransport = std::make_unique<TzbWinsockTransport>(nullptr);
    fTransport->SetName(aName + "Transport");
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName(aServerName + "@127.0.0.1");
    fTransport->SetPort(aPort);
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCallbackThreadCount(1);
    // The handler is linked before the engine is activated, so it is in place before any
    // connection can bring in a post.
    fTransport->SetCommandHandler(fHandler.get());
    fEngine = std::make_unique<TzbRemoteServerEngine>(nullptr);
    fEngine->SetName(aName + "Engine");
    fEngine->SetTransport(fTransport.get());
    fEngine->SetActive(true);
    TzbAbstractSession* session = nullptr;
    // The checks are EXPECT because ASSERT cannot be used in a constructor. After a failed logon
    // the constructor therefore carries on, and fSession may be null.
    EXPECT_EQ(fEngine->SessionOpen(session, aName, "secret", "", 10000), 0u);
    fSession = dynamic_cast<TzbRemoteSession*>(session);
    EXPECT_NE(fSession, nullptr);
    // Checked before the constructor returns, so that a test can count on the server's posts
    // reaching this client from the start.
    EXPECT_TRUE(zbTestMedium::zbTestCallbacksReady(*fTransport));
    fComponent = std::make_unique<TSessionComponent>(fSession);
  }
  ~TClient() {
    // The component goes first because it points to the session, and the session is closed while
    // engine and transport still work. The engine is stopped and destroyed before the transport it
    // sends through.
    fComponent.reset();
    Close();
    if (fEngine) fEngine->SetActive(false);
    fEngine.reset();
    fTransport.reset();
  }
  void Close() {
    // Clearing the pointer makes a second call harmless, so a test may close the session itself
    // and the destructor can still call this.
    delete fSession;
    fSession = nullptr;
  }

  TzbRemoteSession& Session() { return *fSession; }
  TSessionComponent& Component() { return *fComponent; }
  // The engine session the server knows this client by; set once the
  // client has found itself in the messaging list.
  TzbSessionID ID() const { return fServerID; }
  void SetID(TzbSessionID aValue) { fServerID = aValue; }
  TDeliveryHandler& Handler() { return *fHandler; }

  // A request through the session; the reply body in aReply.
  uint32_t Request(TzbMsgID aMsgID, const Bytes& aBody, Bytes* aReply = nullptr) {
    // The session allocates the reply and this method has to free it, so the bytes are copied to
    // aReply first. An empty body is sent as null with length 0, and aReply is emptied when no
    // reply data came.
    void* reply = nullptr;
    uint32_t length = 0;
    const uint32_t result = fSession->ProcessRequest(nullptr, 0, aMsgID, 10000, aBody.empty() ? nullptr : aBody.data(),
                                                     static_cast<uint32_t>(aBody.size()), &reply, &length,
                                                     nmdByteArray);
    const auto* bytes = static_cast<const uint8_t*>(reply);
    if (aReply) *aReply = bytes ? Bytes(bytes, bytes + length) : Bytes();
    zbFreeMem(reply);
    return result;
  }

 private:
  // Declared before the transport, which keeps only a plain pointer to it, so the handler is
  // destroyed after the transport.
  std::unique_ptr<TDeliveryHandler> fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
  std::unique_ptr<TzbRemoteServerEngine> fEngine;
  TzbRemoteSession* fSession = nullptr;
  TzbSessionID fServerID = 0;
  std::unique_ptr<TSessionComponent> fComponent;
};

// The server with both plugins started.
class TPluginServerTest : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    // A failed ASSERT in the base only leaves the base's own SetUp, so it has to be asked for here
    // before its objects are used.
    if (HasFatalFailure()) return;
    fInfo = std::make_unique<TzbServerInfoPlugin>(nullptr);
    fInfo->SetName("ServerInfoPlugin");
    fInfo->SetDisplayName("Server Info Plugin");
    fInfoHandler = std::make_unique<TzbServerInfoPluginCommandHandler>(nullptr);
    fInfoHandler->SetName("ServerInfoPluginCommandHandler");
    // Both plugin handlers hang on the base fixture's one command handler, which is how requests
    // from the same connection reach either plugin.
    fInfoHandler->SetCommandHandler(fHandler.get());
    fInfoHandler->SetPluginEngine(fInfo.get());
    fMessaging = std::make_unique<TkvzbServerMessagingPlugin>(nullptr);
    fMessaging->SetName("kvzbServerMessagingPlugin1");
    fMessaging->SetDisplayName("Server Messaging Plugin");
    fMessagingHandler = std::make_unique<TkvzbMessagingPluginCmdHandler>(nullptr);
    fMessagingHandler->SetName("kvzbMessagingPluginCmdHandler1");
    fMessagingHandler->SetCommandHandler(fHandler.get());
    fMessagingHandler->SetPluginEngine(fMessaging.get());
    fInfoHandler->SetActive(true);
    fMessagingHandler->SetActive(true);
    ASSERT_EQ(fInfoHandler->State(), zbsStarted);
    ASSERT_EQ(fMessagingHandler->State(), zbsStarted);

    // Comes last, so no client can log on before both plugins are ready to answer.
    ListenOnTcp("Plugins", fPort);
  }
  void TearDown() override {
    // Clients log off while the server still runs, and the server stops before the handlers it
    // calls. Each plugin handler goes before the engine it points to, and the base comes last
    // because it holds the command handler they were linked to.
    fClients.clear();
    fServer.reset();
    fInfoHandler.reset();
    fInfo.reset();
    fMessagingHandler.reset();
    fMessaging.reset();
    TCommandEngineTest::TearDown();
  }

  TClient& AddClient(const std::string& aName) {
    // Each client is held by pointer, so the reference returned stays valid when the vector grows
    // with later clients.
    fClients.push_back(std::make_unique<TClient>(fPort, aName));
    return *fClients.back();
  }

  // Chosen when the fixture is constructed, so the server and all clients of one test use the same
  // port.
  uint16_t fPort = zbCommandEngine::FreePort();
  std::unique_ptr<TzbServerInfoPlugin> fInfo;
  std::unique_ptr<TzbServerInfoPluginCommandHandler> fInfoHandler;
  std::unique_ptr<TkvzbServerMessagingPlugin> fMessaging;
  std::unique_ptr<TkvzbMessagingPluginCmdHandler> fMessagingHandler;
  std::vector<std::unique_ptr<TClient>> fClients;
};

}  // namespace zbsiTest

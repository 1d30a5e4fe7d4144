// The message relay over TCP on 127.0.0.1: three sessions of the remote
// engine create the relay through the remoting plugin, register callbacks of
// their own, and the server calls them back through the channels. Client and
// server share this process, so the server's side speaks for a server ID of
// its own. Each client has a session of its own, and a registration made
// over it ends with it.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "remoting/zbmrServer.h"
#include "remoting/zbrpChannel.h"
#include "remoting/zbrpClient.h"
#include "remoting/zbrpCommandHandler.h"
#include "remoting/zbrpServer.h"
#include "tests/client/zbreRemoteEndToEnd.h"

namespace {

// Runs the relay with both ends in one process: the fixture starts the server with the remoting
// plugin, and Open gives a client its session, plugin, relay proxy and registration. A SendMessage
// goes from a proxy to the server, which calls the receivers back over their own sessions. Code on
// the server's side runs under gServerSideID, set by the command handler for requests and by the
// message hook for channel calls. Clients must be closed before the base fixture tears the server
// down, and Close takes a client apart in the reverse order of Open.
const TGUID gServerSideID = zbCreateGUID();
// The server's transport, by which the hook tells the two ends apart. It is set once the base
// SetUp has run and cleared at the end of TearDown.
TzbBaseTransport* gServerSide = nullptr;

// Both ends share one hook in this process, so the current transport decides whose message this
// is. A message on the server's transport is handled under the server's ID, and another one keeps
// the process's own ID.
void ServerSideChannelCall(TzbDataMessage& aMsg) {
  if (TzbBaseTransport::CurrentTransport() == gServerSide) {
    // The scope has to live until the handler returns, so it is a named local and not a temporary.
    TzbServerIDScope scope(gServerSideID);
    zbHandleChannelCallMessage(aMsg);
  } else {
    zbHandleChannelCallMessage(aMsg);
  }
}

class TServerSideHandler : public TzbRemotingCommandHandler {
  ZB_CLASS(TServerSideHandler, TzbRemotingCommandHandler)

 public:
  using TzbRemotingCommandHandler::TzbRemotingCommandHandler;
  // Covers the whole processing of a request with the server's ID, so that objects created or
  // called by it run under that ID too.
  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override {
    TzbServerIDScope scope(gServerSideID);
    TzbRemotingCommandHandler::bpchProcess(aMsg, aHandled);
  }
};

// Records who sent what reached it; may raise.
class TReceiver : public TzbInterfacedObject, public IzbMessageRelayClient {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbMessageRelayClient>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Callbacks arrive on other threads than the test's, hence the lock. The message is recorded
  // before the raise, so a receiver that fails still shows the one message that made it fail.
  void ReceivedMessage(const TGUID& aFrom, const TGUID&, const TGUID&, const std::u16string& aMsg,
                       const std::vector<uint8_t>& aData, IInterface*) override {
    {
      std::lock_guard guard(Lock);
      Got.push_back({aFrom, aMsg, aData});
    }
    if (Raise) throw Exception("the receiver failed");
  }
  struct TGot {
    TGUID From;
    std::u16string Msg;
    std::vector<uint8_t> Data;
  };
  // Moves the records out and leaves Got empty, so each check sees just what came since the one
  // before. The result is built while the guard still holds the lock.
  std::vector<TGot> Taken() {
    std::lock_guard guard(Lock);
    return std::move(Got);
  }
  std::mutex Lock;
  std::vector<TGot> Got;
  bool Raise = false;
};

// The remote session as the component a client plugin is linked to: its
// requests and its session's notifier list, which callbacks are handed over.
class TSessionLink : public TzbStateComponent, public IzbSessionRequests {
  ZB_CLASS(TSessionLink, TzbStateComponent)

 public:
  // fRequests is a plain pointer into the session, so the session has to outlive the link. Close
  // therefore deletes the session after the link.
  explicit TSessionLink(TzbAbstractSession* aSession)
      : TzbStateComponent(nullptr),
        fRequests(dynamic_cast<IzbSessionRequests*>(aSession)),
        fNotifications(zbSessionNotificationsOf(aSession)) {
    SetName("SessionLink");
  }
  // A query for the notifier list is passed on to the session's own object, so callbacks are
  // registered with the session and not with this link. Other interfaces are refused without
  // asking the base class.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    if (aIID == IzbSessionNotifications::IID && fNotifications) return fNotifications->QueryInterface(aIID, aObj);
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  // No counting: the unique_ptr in TRelayClient owns the link, and interface references neither
  // prolong nor end its life.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  uint32_t ProcessRequest(TObject* s, TzbThreadPriority p, TzbMsgID m, uint32_t t, const void* d, uint32_t l, void* r,
                          uint32_t* rl, TzbNetMsgDataType k) override {
    return fRequests->ProcessRequest(s, p, m, t, d, l, r, rl, k);
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority p, TzbMsgID m, uint32_t t, const void* d, uint32_t l,
                                       void* r, uint32_t* rl, TzbNetMsgDataType k) override {
    return fRequests->ProcessRequestWithoutSender(p, m, t, d, l, r, rl, k);
  }
  void ProcessPost(TObject* s, TzbThreadPriority p, TzbMsgID m, uint32_t t, const void* d, uint32_t l) override {
    fRequests->ProcessPost(s, p, m, t, d, l);
  }

 private:
  IzbSessionRequests* fRequests;
  TzbIntf<IzbSessionNotifications> fNotifications;
};

// One client's chain from session to registration. Session is a plain pointer that the struct does
// not delete, so a client has to go through Close.
struct TRelayClient {
  TzbAbstractSession* Session = nullptr;
  std::unique_ptr<TSessionLink> Link;
  std::unique_ptr<TzbRemotingClient> Plugin;
  TzbIntf<IzbMessageRelayServer> Server;
  TzbIntf<TReceiver> Receiver{zbNew<TReceiver>()};
  TzbIntf<IzbMessageRelayRegisteredClient> Reg;
};

class MessageRelayEndToEnd : public zbreTest::TRemoteEndToEndTest {
 protected:
  // The handler gets its plugin and command handler before it is switched on, and the plugin is
  // active before the handler that passes requests to it.
  void BeforeServerStarts() override {
    fPluginHandler.SetPluginEngine(&fPlugin);
    fPluginHandler.SetCommandHandler(fHandler.get());
    fPlugin.SetActive(true);
    fPluginHandler.SetActive(true);
    zbRemotingMessageHook = &ServerSideChannelCall;
  }
  void SetUp() override {
    TRemoteEndToEndTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before fServer and fRemote are used.
    if (HasFatalFailure()) return;
    gServerSide = fServer.get();
    // The callback thread count is set while both fRemote and fClient are inactive. The state
    // check afterwards confirms that fRemote came up again.
    fRemote->SetActive(false);
    fClient->SetActive(false);
    fClient->SetCallbackThreadCount(4);
    fRemote->SetActive(true);
    ASSERT_EQ(fRemote->State(), zbsStarted);
    // The order matters to the tests: lists follow the order of registration, so A finds B at
    // index 0 and C at index 1.
    for (auto [client, name] : {std::pair{&A, "alice"}, {&B, "bob"}, {&C, "carol"}}) Open(*client, name);
  }
  // Clients go first, while engine and server still run and can take the releases. The hook goes
  // back to the plain handler after the server side is down.
  void TearDown() override {
    for (TRelayClient* client : {&C, &B, &A}) Close(*client);
    TRemoteEndToEndTest::TearDown();
    fPluginHandler.SetActive(false);
    fPlugin.SetActive(false);
    zbRemotingMessageHook = &zbHandleChannelCallMessage;
    gServerSide = nullptr;
  }

  // Builds the chain from the bottom up: session, plugin, link, relay proxy, registration. The
  // plugin needs an active link before it is activated itself, and the proxy can be created when
  // the plugin has started.
  void Open(TRelayClient& aClient, const char* aUser, bool aPromiscuous = false) {
    ASSERT_EQ(fRemote->SessionOpen(aClient.Session, aUser, "secret", "", 10000), 0u);
    aClient.Plugin = std::make_unique<TzbRemotingClient>(nullptr);
    aClient.Link = std::make_unique<TSessionLink>(aClient.Session);
    aClient.Link->SetActive(true);
    aClient.Plugin->SetSession(aClient.Link.get());
    aClient.Plugin->SetActive(true);
    ASSERT_EQ(aClient.Plugin->State(), zbsStarted);
    void* raw = nullptr;
    ASSERT_EQ(aClient.Plugin->CreateInstance(zbMessageRelayServerClassID, nullptr, IzbMessageRelayServer::IID, &raw),
              S_OK);
    aClient.Server = TzbIntf<IzbMessageRelayServer>::Attach(static_cast<IzbMessageRelayServer*>(raw));
    // The description is the first letter of the user name: "carol" registers as u"c", which the
    // list test checks.
    aClient.Reg = aClient.Server->RegisterClient(aClient.Receiver.Get(), std::u16string(aUser, aUser + 1),
                                                 aPromiscuous);
    ASSERT_TRUE(aClient.Reg);
  }
  // The proxies are dropped while plugin and session can still carry the release to the server.
  // Closing twice does no harm, since each step accepts what is already empty; TearDown relies on
  // this when a test has closed a client itself.
  void Close(TRelayClient& aClient) {
    aClient.Reg = nullptr;
    aClient.Server = nullptr;
    if (aClient.Plugin) aClient.Plugin->SetActive(false);
    aClient.Plugin.reset();
    aClient.Link.reset();
    delete aClient.Session;
    aClient.Session = nullptr;
  }
  // Empties the receiver as it reads, so a second call without a new message returns an empty
  // vector.
  static std::vector<TGUID> Senders(TRelayClient& aClient) {
    std::vector<TGUID> ids;
    for (auto& got : aClient.Receiver->Taken()) ids.push_back(got.From);
    return ids;
  }
  // An empty result stands for an empty list as well as for no list at all.
  static std::vector<TGUID> Listed(TRelayClient& aClient) {
    TzbIntf<IzbMessageRelayClientList> list = aClient.Reg->GetClientList();
    std::vector<TGUID> ids;
    if (!list) return ids;
    for (int32_t i = 0; i < list->GetClientCount(); ++i) ids.push_back(list->GetClientID(i));
    return ids;
  }
  // The server learns of a session's end when the transport does: waits for
  // it, for at most 30 s.
  static std::vector<TGUID> ListedOnce(TRelayClient& aClient, size_t aCount) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<TGUID> ids = Listed(aClient);
    // On a timeout the last list read is returned, so the caller's comparison fails and shows the
    // IDs that were left.
    while (ids.size() != aCount && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ids = Listed(aClient);
    }
    return ids;
  }

  TzbRemotingServer fPlugin{nullptr};
  TServerSideHandler fPluginHandler{nullptr};
  TRelayClient A, B, C;
};

// Receivers are read right after SendMessage with no wait, so the callbacks have to be finished
// when it returns.
TEST_F(MessageRelayEndToEnd, MessagesReachTheOtherClientsWithTheSendersID) {
  TRelayClient P;
  Open(P, "peter", true);
  const TGUID a = A.Reg->OwnID();
  A.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"all", {1, 2, 255}, nullptr);
  const std::vector<TReceiver::TGot> atB = B.Receiver->Taken();
  ASSERT_EQ(atB.size(), 1u);
  EXPECT_EQ(atB[0].From, a);
  EXPECT_EQ(atB[0].Msg, u"all");
  EXPECT_EQ(atB[0].Data, (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_EQ(Senders(C), std::vector<TGUID>{a});
  EXPECT_EQ(Senders(P), std::vector<TGUID>{a});
  EXPECT_TRUE(Senders(A).empty());
  // A message to one client also reaches the promiscuous P, while C stays empty.
  A.Reg->SendMessage(B.Reg->OwnID(), zbCreateGUID(), u"to B", {}, nullptr);
  EXPECT_EQ(Senders(B), std::vector<TGUID>{a});
  EXPECT_EQ(Senders(P), std::vector<TGUID>{a});
  EXPECT_TRUE(Senders(C).empty());
  P.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"from P", {}, nullptr);
  EXPECT_TRUE(Senders(P).empty());
  EXPECT_EQ(Senders(A), std::vector<TGUID>{P.Reg->OwnID()});
  // P is a local that TearDown does not know, so the test closes it.
  Close(P);
}

// B records "one" and raises. "two" then passes it by, while C gets both and A's list still names
// B and C in their old order.
TEST_F(MessageRelayEndToEnd, ARaisingCallbackIsCutOffButStaysListed) {
  B.Receiver->Raise = true;
  A.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"one", {}, nullptr);
  EXPECT_EQ(Senders(B).size(), 1u);
  EXPECT_EQ(Senders(C).size(), 1u);
  A.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"two", {}, nullptr);
  EXPECT_TRUE(Senders(B).empty());
  EXPECT_EQ(Senders(C).size(), 1u);
  EXPECT_EQ(Listed(A), (std::vector<TGUID>{B.Reg->OwnID(), C.Reg->OwnID()}));
}

TEST_F(MessageRelayEndToEnd, TheClientListArrivesAsACopyAndLosesAReleasedOrEndedRegistration) {
  TzbIntf<IzbMessageRelayClientList> list = A.Reg->GetClientList();
  ASSERT_TRUE(list);
  // A copy: the plain list class, read from the state, not a proxy.
  EXPECT_NE(dynamic_cast<TzbMessageRelayClientList*>(list.Get()), nullptr);
  ASSERT_EQ(list->GetClientCount(), 2);
  EXPECT_EQ(list->GetClientID(0), B.Reg->OwnID());
  EXPECT_EQ(list->GetClientDescription(1), u"c");
  // Taken now because C's registration is gone when the last step compares.
  const TGUID c = C.Reg->OwnID();
  struct TCase {
    const char* Name;
    TRelayClient* Gone;
  };
  for (const TCase& step : {TCase{"released", &B}, TCase{"session ended", &C}}) {
    SCOPED_TRACE(step.Name);
    if (step.Gone == &B) {
      B.Reg = nullptr;
    } else {
      // Only the session goes: the remoting layer releases what it held.
      // The proxy left over goes after its session, with nothing to tell.
      TzbIntf<IzbMessageRelayRegisteredClient> left = std::move(C.Reg);
      Close(C);
      left = nullptr;
    }
    // The first step leaves C alone in A's list, the second leaves it empty. Polling is needed
    // because the end of a session reaches the server later than Close returns.
    const std::vector<TGUID> after = ListedOnce(A, step.Gone == &B ? 1 : 0);
    EXPECT_EQ(after, step.Gone == &B ? std::vector<TGUID>{c} : std::vector<TGUID>{});
  }
  // The list fetched at the start still holds two entries, as later releases do not touch a copy.
  EXPECT_EQ(list->GetClientCount(), 2);
}

TEST_F(MessageRelayEndToEnd, ClientsShareOneServerAndANewOneStartsEmpty) {
  // B and C see A: the same server.
  EXPECT_EQ(Listed(B).size(), 2u);
  // Registrations and proxies go, but sessions and plugins stay open, so the old server can end
  // while A is still able to create another.
  for (TRelayClient* client : {&A, &B, &C}) {
    client->Reg = nullptr;
    client->Server = nullptr;
  }
  void* raw = nullptr;
  ASSERT_EQ(A.Plugin->CreateInstance(zbMessageRelayServerClassID, nullptr, IzbMessageRelayServer::IID, &raw), S_OK);
  A.Server = TzbIntf<IzbMessageRelayServer>::Attach(static_cast<IzbMessageRelayServer*>(raw));
  A.Reg = A.Server->RegisterClient(A.Receiver.Get(), u"again", false);
  // A's own entry is left out of its list, so an empty list means that nothing of B and C was
  // carried over.
  EXPECT_TRUE(ListedOnce(A, 0).empty());
}

}  // namespace

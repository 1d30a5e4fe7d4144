// The remoting plugin over a loop in one process: the client engine's
// session hands every request to the server's remoting command handler on
// the calling thread, which speaks for a server ID of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/zbdb.h"
#include "client/zbreRemoteServerEngine.h"
#include "foundation/zbllSessionNotifications.h"
#include "foundation/zbllStreams.h"
#include "remoting/zbrbClassActivatorIsolator.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdClass.h"
#include "remoting/zbrdClassProxy.h"
#include "remoting/zbrdClassStub.h"
#include "remoting/zbrpChannel.h"
#include "remoting/zbrpClient.h"
#include "remoting/zbrpCommandHandler.h"
#include "remoting/zbrpServer.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "transport/zbllTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The four IDs differ only in their last byte, but each is known to a different side. The fixture
// registers kServedClass with the class factories, and kUnknownClass is never registered anywhere.
// kManyKindsClass exists only in the client's proxy registry. kRefused is no registered class at
// all, just an argument that TServedActivator turns down.
constexpr TGUID kServedClass{"{8E0F4B1C-3D2A-4C6E-9B7F-1A2D3C4E5F60}"};
constexpr TGUID kUnknownClass{"{8E0F4B1C-3D2A-4C6E-9B7F-1A2D3C4E5F61}"};
constexpr TGUID kManyKindsClass{"{8E0F4B1C-3D2A-4C6E-9B7F-1A2D3C4E5F62}"};
constexpr TGUID kRefused{"{8E0F4B1C-3D2A-4C6E-9B7F-1A2D3C4E5F63}"};
// Made once per process. The loop session puts it in force around every handler call, so the
// server's side never runs under the ID that zbThreadServerID() gives the client.
const TGUID gServerID = zbCreateGUID();

// Served by kServedClass: answers kRefused with E_ABORT, anything else with
// itself.
class TServedActivator : public TzbClass, public IzbClassActivator {
 public:
  using TzbClass::TzbClass;
  // Only the activator interface is added here; every other ID, identity included, is left to
  // TzbClass.
  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
    return TzbClass::InnerQueryInterface(aIID, aObj);
  }
  // Both bases declare these three methods. Sending them all to TzbClass keeps one reference count
  // and one identity, whichever base a caller holds.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbClass::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbClass::_AddRef(); }
  int32_t _Release() override { return TzbClass::_Release(); }
  // The result is cleared first, so a refusal leaves null behind. Apart from kRefused the class ID
  // is not looked at, and the reference handed out is the one QueryInterface takes.
  HRESULT CreateInstance(const TGUID& aClassID, IInterface*, const TGUID& aInterfaceID, void** aObj) override {
    *aObj = nullptr;
    if (aClassID == kRefused) return E_ABORT;
    return QueryInterface(aInterfaceID, aObj);
  }
};

struct TReplied {
  // Got tells a reply with code 0 and an empty body from no reply at all; the other two fields
  // look the same in both cases.
  uint32_t ErrorCode = 0;
  Bytes Body;
  bool Got = false;
};
// btReply gets no pointer to the request it answers, so the slot is passed through this variable.
// It points at a local of ProcessRequestWithoutSender and is null outside a request, so a reply
// may only be given on the requesting thread while that call is running.
thread_local TReplied* tReply = nullptr;

// The server's side: what it answers through, and the session callback of
// the request it serves.
class TLoopTransport : public TzbBaseDirectTransport {
 public:
  TLoopTransport() : TzbBaseDirectTransport(nullptr) { SetName("Loop"); }
  std::string GetName() override { return "Loop"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t, int32_t&,
                               TzbSessionID&) override {
    // The same code that TLoopSession returns for a request nobody answered: this transport serves
    // replies only and opens no connection.
    return 10756u;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback, void*) override {}
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}
  // The bytes are copied because the handler's buffer need not outlive this call. Null data or a
  // length of zero or less becomes an empty body, and Got is set in every case.
  void btReply(TzbMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    *tReply = {aErrorCode, bytes && aLength > 0 ? Bytes(bytes, bytes + aLength) : Bytes(), true};
  }
  TzbIntf<IInterface> btGetSessionCallback() override { return Callback; }
  using TzbBaseDirectTransport::btSetCurrentTransport;

  // Read anew for each request, so a test can swap or clear it between two requests to change what
  // the handler finds.
  TzbIntf<IInterface> Callback;
};

// The client's session: each request goes to the handler on this thread.
class TLoopSession : public TzbStateComponent, public IzbSessionRequests {
  ZB_CLASS(TLoopSession, TzbStateComponent)

 public:
  TLoopSession() : TzbStateComponent(nullptr) { SetName("LoopSession"); }
  // Offers the request interface and clears the pointer for an ID that is not answered, so that a
  // caller never keeps an old value.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  // The session is not counted: the fixture owns it and deletes it in TearDown, after the client
  // that uses it.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  uint32_t ProcessRequest(TObject*, TzbThreadPriority p, TzbMsgID m, uint32_t t, const void* d, uint32_t l, void* r,
                          uint32_t* rl, TzbNetMsgDataType k) override {
    return ProcessRequestWithoutSender(p, m, t, d, l, r, rl, k);
  }
  // Runs the whole round trip before it returns: the handler replies through btReply into a local
  // slot, and the slot's body is then written to the caller's stream. Whatever the data type
  // argument says, aReply is taken as the address of a TStream pointer, so callers must pass
  // exactly that; the reply length is left untouched.
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority, TzbMsgID aMsgID, uint32_t, const void* aData,
                                       uint32_t aLength, void* aReply, uint32_t*, TzbNetMsgDataType) override {
    const auto* bytes = static_cast<const uint8_t*>(aData);
    Bytes body(bytes, bytes + aLength);
    // Noted before the handler runs, so requests that end in an error are listed as well.
    Sent.push_back(aMsgID);
    TzbDataMessage msg;
    msg.dmMsg = aMsgID;
    msg.dmData = body.empty() ? nullptr : body.data();
    msg.dmDataLen = static_cast<intptr_t>(body.size());
    TReplied reply;
    // The previous slot is kept and put back afterwards. A request made on this thread while
    // another is being served would otherwise leave the outer one without its own slot.
    TReplied* before = tReply;
    tReply = &reply;
    bool handled = false;
    {
      // The block ends the scope before control goes back to the client, whose code must again run
      // under its own server ID.
      TzbServerIDScope scope(gServerID);
      Handler->bpchProcess(msg, handled);
    }
    tReply = before;
    // Both conditions count: a handler may leave a message alone, or take it and give no answer.
    // An error code in the reply is returned next without touching the stream, so the stream holds
    // data only when the result is 0.
    if (!handled || !reply.Got) return 10756u;
    if (reply.ErrorCode != 0) return reply.ErrorCode;
    TStream* stream = *static_cast<TStream**>(aReply);
    if (stream && !reply.Body.empty()) stream->WriteBuffer(reply.Body.data(), static_cast<int32_t>(reply.Body.size()));
    return 0;
  }
  void ProcessPost(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*, uint32_t) override {}

  // Must be set before the first request, since it is used unchecked; SetUp does so before it
  // activates the session.
  TzbRemotingCommandHandler* Handler = nullptr;
  // Message IDs in the order they were sent. The tests compare the whole list, so one extra or
  // missing round trip fails them.
  std::vector<TzbMsgID> Sent;
};

// The client transport of a remote engine whose requests reach the loop
// session's handler: a session component over that engine sends what the
// plain link sends.
class TLoopClientTransport : public TzbBaseDirectTransport {
 public:
  explicit TLoopClientTransport(TLoopSession& aLink) : TzbBaseDirectTransport(nullptr), fLink(aLink) {
    SetName("LoopClient");
    SetServerName("Loop");
  }
  std::string GetName() override { return "LoopClient"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return true; }
  int32_t ConnectionCount() override { return 1; }
  // Accepts any user name and password. Reporting this build's own version number keeps client and
  // server at the same version, and the session ID is an arbitrary fixed value.
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t,
                               int32_t& aServerVersion, TzbSessionID& aSessionID) override {
    aServerVersion = zbVersionNumber;
    aSessionID = 7;
    return 0;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
               const void* aData, int32_t aLength, TzbReplyCallback aCallback, void* aCookie) override {
    // Only the two remoting messages go to the loop. Anything else the engine sends is answered at
    // once with success and no data, and therefore does not show up in Sent.
    if (aMsgID != zbRemotingCreateInstanceMsgID && aMsgID != zbRemotingChannelCallMsgID) {
      aCallback(aMsgID, 0, nullptr, 0, aCookie);
      return;
    }
    // The stream lives on this stack frame, so the bytes given to the callback are valid only
    // while the callback runs. The call below is complete before the callback is made.
    TzbMemoryStream reply;
    // The loop session expects the address of a stream pointer, not the stream itself, hence this
    // extra variable.
    TStream* target = &reply;
    const uint32_t result = fLink.ProcessRequestWithoutSender(aPriority, aMsgID, aTimeout, aData,
                                                              static_cast<uint32_t>(aLength), &target, nullptr,
                                                              nmdStream);
    // The callback is made for failures too, with the error as its result; an empty reply is
    // passed as null with size 0.
    aCallback(aMsgID, result, reply.Size() > 0 ? reply.Memory() : nullptr, reply.Size(), aCookie);
  }
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}

 private:
  // Not owned: the session must outlive this transport.
  TLoopSession& fLink;
};

// A session callback without IzbSessionNotifications.
class TBareCallback : public TzbInterfacedObject {};

struct RemotingPlugin : ::testing::Test {
  void SetUp() override {
    // The registration lasts beyond this object unless it is undone, so its control is kept for
    // TearDown.
    TzbClassFactory::RegisterClass(kServedClass, TzbClassClass::Of<TServedActivator>(), fServedControl);
    // The handler answers through the thread's current transport, and the loop never leaves this
    // thread, so setting it once here covers every request of the test.
    Transport.btSetCurrentTransport();
    Notifications = TzbIntf<TzbSessionNotifications>(zbNew<TzbSessionNotifications>(nullptr));
    Transport.Callback = TzbIntf<IInterface>(static_cast<IzbSessionNotifications*>(Notifications.Get()));
    Handler.SetPluginEngine(Server);
    Session.Handler = &Handler;
    // The session is linked and active before the client starts; the assertion below confirms that
    // the client came up with it.
    Client->SetSession(&Session);
    Session.SetActive(true);
    Client->SetActive(true);
    ASSERT_EQ(Client->State(), zbsStarted);
  }
  void TearDown() override {
    // The order matters. The client stops while its session and the server can still answer, then
    // the notification list is disconnected while the server still exists. The handler lets go of
    // the engine before that engine is deleted, and the session goes after the client that points
    // to it.
    Client->SetActive(false);
    Notifications->Disconnected();
    Handler.SetPluginEngine(nullptr);
    delete Client;
    delete Server;
    delete fHandler;
    delete fSession;
    delete fTransport;
    if (fServedControl) fServedControl->Unregister();
  }

  // A raw 4608 with the given candidates for aClassID: the result and what
  // the reply holds after it.
  HRESULT RawCreate(const std::vector<TGUID>& aKinds, const TGUID& aClassID, int64_t& aLeft) {
    // The request is written by hand, bypassing the client, so that candidate lists the client
    // would never send can be tried.
    TzbIntf<IzbRequestWriter> writer;
    EXPECT_EQ(zbCreateRequestWriter(&Session, writer), S_OK);
    // The body is a count, that many GUIDs of 16 bytes each, the class ID, the interface ID and
    // the sender's server ID. One candidate gives a count of 1 and 16 bytes; an empty list gives 0
    // and no GUID bytes, which is the E_INVALIDARG case.
    writer->WriteInteger(static_cast<int32_t>(aKinds.size()));
    writer->WriteBinary(aKinds.data(), static_cast<int32_t>(aKinds.size() * 16));
    writer->WriteGuid(aClassID);
    writer->WriteGuid(IzbClassActivator::IID);
    // Evaluated outside the loop session's scope, so this is the client's ID and differs from
    // gServerID.
    writer->WriteGuid(zbThreadServerID());
    TzbIntf<IzbReader> reader;
    const HRESULT result = writer->Send(zbRemotingCreateInstanceMsgID, reader);
    // -1 stands for no reader at all, so it cannot be mistaken for a reply that was read to its
    // end, which gives 0.
    aLeft = reader ? zbReaderBytesLeft(*reader.Get()) : -1;
    return result;
  }

  HRESULT Create(const TGUID& aClassID, IInterface* aOuter, const TGUID& aIID, TzbIntf<IzbClassActivator>& aMade) {
    // Starts as null, so a failed call yields an empty aMade. Attach takes over the reference the
    // call returned and adds none.
    void* raw = nullptr;
    const HRESULT result = Client->CreateInstance(aClassID, aOuter, aIID, &raw);
    aMade = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
    return result;
  }

  // The pointers come before the references because members are initialized in this order and the
  // references are bound through them. TearDown deletes the objects itself to control the
  // sequence.
  TLoopTransport* fTransport = new TLoopTransport;
  TLoopSession* fSession = new TLoopSession;
  TzbRemotingCommandHandler* fHandler = new TzbRemotingCommandHandler(nullptr);
  TLoopTransport& Transport = *fTransport;
  TLoopSession& Session = *fSession;
  TzbRemotingCommandHandler& Handler = *fHandler;
  TzbRemotingServer* Server = new TzbRemotingServer(nullptr);
  TzbRemotingClient* Client = new TzbRemotingClient(nullptr);
  TzbIntf<TzbSessionNotifications> Notifications;
  TzbIntf<IzbClassFactoryControl> fServedControl;
};

TEST_F(RemotingPlugin, AClientCreatesARegisteredClassAndCallsItThroughTheChannel) {
  TzbIntf<IzbClassActivator> made;
  ASSERT_EQ(Create(kServedClass, nullptr, IzbClassActivator::IID, made), S_OK);
  ASSERT_TRUE(made);
  void* raw = nullptr;
  // The refusal is decided by TServedActivator on the server's side and has to come back through
  // the channel unchanged.
  EXPECT_EQ(made->CreateInstance(kRefused, nullptr, IzbClassActivator::IID, &raw), E_ABORT);
  EXPECT_EQ(Session.Sent, (std::vector<TzbMsgID>{zbRemotingCreateInstanceMsgID, zbRemotingChannelCallMsgID,
                                                 zbRemotingChannelCallMsgID}));
}

// The same calls with a session component over a remote engine as the
// client's Session: the component answers its notification list through its
// aggregate, which must not ask the component back.
TEST_F(RemotingPlugin, ASessionComponentCarriesTheCallsAsThePlainLinkDoes) {
  // SetUp already started the client on the plain link; it is stopped before its session is
  // exchanged.
  Client->SetActive(false);
  // Transport, engine and component are declared in the order they depend on each other, so they
  // are destroyed in reverse and none outlives what it points to.
  TLoopClientTransport transport(Session);
  TzbRemoteServerEngine engine(nullptr);
  engine.SetTransport(&transport);
  TzbSession component;
  component.SetServerEngine(&engine);
  component.SetUserName("alice");
  component.SetPassword("secret");
  component.SetActive(true);
  ASSERT_EQ(component.State(), zbsStarted);
  void* raw = nullptr;
  // This query goes through the component's aggregate; if the aggregate asked the component back,
  // the two would call each other without end.
  ASSERT_EQ(component.QueryInterface(IzbSessionNotifications::IID, &raw), S_OK);
  TzbIntf<IzbSessionNotifications> list = TzbIntf<IzbSessionNotifications>::Attach(
      static_cast<IzbSessionNotifications*>(raw));
  EXPECT_TRUE(list);
  Client->SetSession(&component);
  Client->SetActive(true);
  {
    // The inner block releases the proxies while the client is still active and linked to the
    // component.
    TzbIntf<IzbClassActivator> made;
    ASSERT_EQ(Create(kServedClass, nullptr, IzbClassActivator::IID, made), S_OK);
    ASSERT_TRUE(made);
    void* again = nullptr;
    EXPECT_EQ(made->CreateInstance(kRefused, nullptr, IzbClassActivator::IID, &again), E_ABORT);
    TzbIntf<IzbClassActivator> unknown;
    EXPECT_EQ(Create(kUnknownClass, nullptr, IzbClassActivator::IID, unknown), CO_E_OBJNOTREG);
    // The first three entries match the plain link test. The unknown class adds a single create
    // message and no channel call, since no object came of it.
    EXPECT_EQ(Session.Sent, (std::vector<TzbMsgID>{zbRemotingCreateInstanceMsgID, zbRemotingChannelCallMsgID,
                                                   zbRemotingChannelCallMsgID, zbRemotingCreateInstanceMsgID}));
  }
  // The client must let go of the component here, because the component ends with this function
  // while the fixture's client lives on until TearDown.
  Client->SetActive(false);
  Client->SetSession(nullptr);
  list.Reset();
  component.SetActive(false);
  engine.SetActive(false);
}

// A session of the in-process engine makes "<Registry>" instances through
// the class factory registry: a registered class answers its interface, an
// unknown one CO_E_OBJNOTREG; a session component asks the same.
TEST_F(RemotingPlugin, RegistryInstancesOfASessionComeFromTheClassFactoryRegistry) {
  // Declared before the engine, so the folder is still there when the engine is destroyed.
  TTempFolder temp;
  TzbServerEngine engine(nullptr);
  engine.SetMaxRAM(16);
  engine.SetTempStoreSize(0);
  engine.SetTempStorePath(temp.Path());
  engine.SetActive(true);
  TzbSession component;
  component.SetServerEngine(&engine);
  component.SetUserName("alice");
  component.SetPassword("secret");
  component.SetActive(true);
  ASSERT_EQ(component.State(), zbsStarted);
  void* raw = nullptr;
  // No loop or remoting handler takes part here: the class is found because SetUp registered it in
  // this same process.
  ASSERT_EQ(component.AbstractSession()->CreateInstanceFor("<Registry>", kServedClass, nullptr,
                                                            IzbClassActivator::IID, &raw),
            S_OK);
  TzbIntf<IzbClassActivator> made = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  EXPECT_TRUE(made);
  raw = nullptr;
  EXPECT_EQ(component.CreateInstance(kServedClass, nullptr, IzbClassActivator::IID, &raw), S_OK);
  TzbIntf<IzbClassActivator> again = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
  EXPECT_TRUE(again);
  EXPECT_EQ(component.CreateInstance(kUnknownClass, nullptr, IzbClassActivator::IID, &raw), CO_E_OBJNOTREG);
  // The instances are released before the session and then the engine are stopped.
  made.Reset();
  again.Reset();
  component.SetActive(false);
  engine.SetActive(false);
}

TEST_F(RemotingPlugin, ARefusedCreateInstanceIsAnsweredWithItsResultAndNothingElse) {
  // A fresh GUID, so no factory can have been registered for this kind.
  const TGUID unknownKind = zbCreateGUID();
  struct TCase {
    const char* Name;
    std::vector<TGUID> Kinds;
    TGUID ClassID;
    int Setup;  // 0 as set up, 1 no engine, 2 no callback, 3 a callback without notifications
    HRESULT Expected;
  };
  const std::vector<TCase> cases = {
      {"no factory serves the class", {zbStandardClassStubID}, kUnknownClass, 0, CO_E_OBJNOTREG},
      {"no offered kind is known", {unknownKind}, kServedClass, 0, E_NOINTERFACE},
      {"no linked engine", {zbStandardClassStubID}, kServedClass, 1, E_NOTIMPL},
      {"no session callback", {zbStandardClassStubID}, kServedClass, 2, E_NOTIMPL},
      {"a callback without notifications", {zbStandardClassStubID}, kServedClass, 3, E_NOTIMPL},
      {"no kinds offered", {}, kServedClass, 0, E_INVALIDARG},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Kept so that each case starts from the fixture's normal state; the engine and the callback
    // are put back after every round, changed or not.
    TzbIntf<IInterface> callback = Transport.Callback;
    if (c.Setup == 1) Handler.SetPluginEngine(nullptr);
    if (c.Setup == 2) Transport.Callback = nullptr;
    if (c.Setup == 3) Transport.Callback = TzbIntf<IInterface>(zbNew<TBareCallback>());
    int64_t left = -1;
    EXPECT_EQ(RawCreate(c.Kinds, c.ClassID, left), c.Expected);
    // Zero means that a reply came and held nothing behind the result. A missing reader would give
    // -1 and fail here.
    EXPECT_EQ(left, 0);
    Handler.SetPluginEngine(Server);
    Transport.Callback = callback;
  }
}

TEST_F(RemotingPlugin, OnlyTheRemotingMessagesAreHandled) {
  // 4607 lies directly below the create message 4608, and 4610 is the first number above the
  // remoting messages. The flag starts as true, so the handler has to clear it itself for a
  // message it does not take.
  for (TzbMsgID id : {TzbMsgID(4607), TzbMsgID(4610), TzbMsgID(0)}) {
    TzbDataMessage msg;
    msg.dmMsg = id;
    bool handled = true;
    Handler.bpchProcess(msg, handled);
    EXPECT_FALSE(handled) << id;
  }
}

TEST_F(RemotingPlugin, TheClientRefusesWhatItCannotAskBeforeSendingAnything) {
  // More kinds than a request carries.
  std::vector<TzbIntf<IzbClassProxyFactoryControl>> controls;
  // The bound is inclusive on purpose: with a limit of 128 the loop runs from 0 to 128 and
  // registers 129 kinds, one more than fits. Each gets a new GUID, so they count as separate
  // kinds.
  for (int i = 0; i <= zbMaxInterfaceCandidates; ++i) {
    TzbIntf<IzbClassProxyFactoryControl> control;
    ASSERT_EQ(zbGetClassProxyFactoryRegistry()->RegisterClassProxyFactory(
                  zbCreateGUID(), TzbIntf<IzbClassProxyFactory>(zbNew<TzbClassProxyFactory>()).Get(), control),
              S_OK);
    control->RegisterForClass(0, kManyKindsClass);
    controls.push_back(control);
  }
  TzbIntf<IInterface> outer(static_cast<IInterface*>(zbNew<TBareCallback>()));
  struct TCase {
    const char* Name;
    TGUID ClassID;
    IInterface* Outer;
    TGUID IID;
    HRESULT Expected;
  };
  // An outer object may only be combined with a request for IInterface itself, so asking for the
  // activator interface is refused. The served class is used there to rule out a failed lookup as
  // the cause.
  const TCase cases[] = {
      {"an outer object with another interface", kServedClass, outer.Get(), IzbClassActivator::IID, E_INVALIDARG},
      {"more than 128 proxy kinds", kManyKindsClass, nullptr, IzbClassActivator::IID, S_FALSE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbIntf<IzbClassActivator> made;
    // S_FALSE counts as a success code, so the result alone does not prove there is an object; the
    // pointer is checked separately.
    EXPECT_EQ(Create(c.ClassID, c.Outer, c.IID, made), c.Expected);
    EXPECT_FALSE(made);
    EXPECT_TRUE(Session.Sent.empty());
  }
  // The proxy registry is shared by the process, so the extra kinds are removed before other tests
  // run.
  for (auto& control : controls) control->Unregister();
}

TEST_F(RemotingPlugin, AnActivatorTakenFromAnEngineIsDisconnectedOnceTheEngineIsGone) {
  for (bool client : {false, true}) {
    SCOPED_TRACE(client ? "client" : "server");
    TzbRemotingBase* engine = client ? static_cast<TzbRemotingBase*>(new TzbRemotingClient(nullptr))
                                     : static_cast<TzbRemotingBase*>(new TzbRemotingServer(nullptr));
    void* raw = nullptr;
    // The engine is neither started nor linked to a session; the activator can be taken from it
    // all the same.
    ASSERT_EQ(engine->QueryInterface(IzbClassActivator::IID, &raw), S_OK);
    TzbIntf<IzbClassActivator> activator = TzbIntf<IzbClassActivator>::Attach(static_cast<IzbClassActivator*>(raw));
    void* made = nullptr;
    // While the engine lives, the isolator reaches it.
    if (!client) EXPECT_EQ(activator->CreateInstance(kUnknownClass, nullptr, IzbClassActivator::IID, &made),
                           CO_E_OBJNOTREG);
    delete engine;
    // The class asked for is registered, so this result can only come from the lost engine and not
    // from a failed lookup.
    EXPECT_EQ(activator->CreateInstance(kServedClass, nullptr, IzbClassActivator::IID, &made), RPC_E_DISCONNECTED);
    EXPECT_EQ(made, nullptr);
    void* other = nullptr;
    EXPECT_EQ(activator->QueryInterface(IzbSessionNotifications::IID, &other), RPC_E_DISCONNECTED);
    // Identity is still answered after the engine is gone, while other interfaces are refused. The
    // extra reference from this query is given back below.
    EXPECT_EQ(activator->QueryInterface(IInterface::IID, &other), S_OK);
    if (other) static_cast<IInterface*>(other)->_Release();
  }
}

}  // namespace

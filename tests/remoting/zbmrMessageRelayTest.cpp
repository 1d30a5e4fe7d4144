// The message relay server called directly: delivery rules, client lists,
// the shared instance's lifetime and the list's state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllStreams.h"
#include "platform/zbStream.h"
#include "remoting/zbivRegistry.h"
#include "remoting/zbmrServer.h"
#include "remoting/zbrbRegistries.h"

namespace {

// Records what reaches it; may raise, or run something from inside.
class TRelayReceiver : public TzbInterfacedObject, public IzbMessageRelayClient {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbMessageRelayClient>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Records under the lock but calls Inside and raises without it. Inside may block or start other
  // threads, and a lock held across it would stop a test that reads Got meanwhile. Recording comes
  // first, so a message that makes the receiver raise is still counted.
  void ReceivedMessage(const TGUID& aFrom, const TGUID&, const TGUID&, const std::u16string& aMsg,
                       const std::vector<uint8_t>&, IInterface*) override {
    {
      std::lock_guard guard(Lock);
      Got.push_back({aFrom, aMsg});
    }
    if (Inside) Inside();
    if (Raise) throw Exception("the receiver failed");
  }
  // Hands out the records and leaves none behind, so successive checks do not see the same message
  // twice.
  std::vector<std::pair<TGUID, std::u16string>> Taken() {
    std::lock_guard guard(Lock);
    return std::move(Got);
  }
  std::mutex Lock;
  std::vector<std::pair<TGUID, std::u16string>> Got;
  bool Raise = false;
  // Run during a delivery, on the thread that delivers. Tests set it before sending and clear it
  // afterwards, because it captures their locals by reference.
  std::function<void()> Inside;
};

// Goes through the class factory registry as a remote request would, which is what makes repeated
// calls return the shared server. The check is an EXPECT because a gtest ASSERT cannot be used in
// a function that returns a value.
TzbIntf<IzbMessageRelayServer> CreateServer() {
  void* raw = nullptr;
  EXPECT_EQ(zbGetClassFactoryRegistry()->CreateInstance(zbMessageRelayServerClassID, nullptr,
                                                        IzbMessageRelayServer::IID, &raw),
            S_OK);
  return TzbIntf<IzbMessageRelayServer>::Attach(static_cast<IzbMessageRelayServer*>(raw));
}

// Members are destroyed in reverse order, so the registration ends before the struct lets go of
// its receiver.
struct TClient {
  TzbIntf<TRelayReceiver> Receiver{zbNew<TRelayReceiver>()};
  TzbIntf<IzbMessageRelayRegisteredClient> Reg;
};

struct MessageRelay : ::testing::Test {
  void SetUp() override {
    Server = CreateServer();
    // The order of registration fixes the indices the tests use: in A's list B is 0, C is 1 and P
    // is 2. P is the promiscuous one.
    for (auto [client, name, promiscuous] :
         {std::tuple{&A, u"A", false}, {&B, u"B", false}, {&C, u"C", false}, {&P, u"P", true}})
      client->Reg = Server->RegisterClient(client->Receiver.Get(), name, promiscuous);
  }
  // Drains the receiver, which lets the cases of a loop follow each other without clearing
  // anything by hand.
  std::vector<TGUID> Senders(TClient& aClient) {
    std::vector<TGUID> ids;
    for (auto& got : aClient.Receiver->Taken()) ids.push_back(got.first);
    return ids;
  }
  // Declared before the clients and so destroyed after them, which lets the registrations end
  // while the fixture still holds the server.
  TzbIntf<IzbMessageRelayServer> Server;
  TClient A, B, C, P;
};

TEST_F(MessageRelay, MessagesReachTheirAddresseesAndPromiscuousReceiversButNeverTheSender) {
  const TGUID a = A.Reg->OwnID();
  struct TCase {
    const char* Name;
    TClient* From;
    TGUID To;
    std::vector<TClient*> Reached;
  };
  // P takes both roles: it overhears A's message to B, but gets nothing back when it is the
  // sender, not even from its own broadcast.
  const std::vector<TCase> cases = {
      {"broadcast", &A, zbMessageRelayBroadcastID, {&B, &C, &P}},
      {"to B", &A, B.Reg->OwnID(), {&B, &P}},
      {"P to A", &P, a, {&A}},
      {"P broadcasts", &P, zbMessageRelayBroadcastID, {&A, &B, &C}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.From->Reg->SendMessage(c.To, zbCreateGUID(), u"hello", {1, 2, 3}, nullptr);
    // All four receivers are drained in each case, the ones expected to be empty too, so a stray
    // delivery fails in the case that caused it.
    for (TClient* client : {&A, &B, &C, &P}) {
      const bool reached = std::find(c.Reached.begin(), c.Reached.end(), client) != c.Reached.end();
      // Comparing whole vectors also catches a double delivery: a promiscuous addressee of a
      // broadcast must show the sender once, not twice.
      EXPECT_EQ(Senders(*client), reached ? std::vector<TGUID>{c.From->Reg->OwnID()} : std::vector<TGUID>{});
    }
  }
}

// B gets "one", records it and raises. The broadcast goes on to C in spite of that, and "two" is
// no longer offered to B. Being cut off does not unregister B, so the count stays at 3 with B
// still first.
TEST_F(MessageRelay, AFailingReceiverIsCutOffButStaysListed) {
  B.Receiver->Raise = true;
  A.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"one", {}, nullptr);
  EXPECT_EQ(Senders(B).size(), 1u);
  EXPECT_EQ(Senders(C).size(), 1u);
  A.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"two", {}, nullptr);
  EXPECT_TRUE(Senders(B).empty());
  EXPECT_EQ(Senders(C).size(), 1u);
  TzbIntf<IzbMessageRelayClientList> list = A.Reg->GetClientList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetClientCount(), 3);
  EXPECT_EQ(list->GetClientID(0), B.Reg->OwnID());
}

TEST_F(MessageRelay, AClientListLeavesTheAskerOutAndLosesAReleasedRegistration) {
  TzbIntf<IzbMessageRelayClientList> list = A.Reg->GetClientList();
  ASSERT_EQ(list->GetClientCount(), 3);
  EXPECT_EQ(list->GetClientID(0), B.Reg->OwnID());
  EXPECT_EQ(list->GetClientDescription(1), u"C");
  EXPECT_TRUE(list->GetClientPromiscuous(2));
  // With three entries the valid indices are 0 to 2. One below, one past the end and a very large
  // index yield a null GUID, an empty text and false instead of an exception.
  for (int32_t index : {-1, 3, 1 << 30}) {
    EXPECT_EQ(list->GetClientID(index), TGUID{}) << index;
    EXPECT_EQ(list->GetClientDescription(index), u"") << index;
    EXPECT_FALSE(list->GetClientPromiscuous(index)) << index;
  }
  // The ID is saved because it can no longer be asked for once the registration is released.
  const TGUID b = B.Reg->OwnID();
  B.Reg = nullptr;
  TzbIntf<IzbMessageRelayClientList> after = A.Reg->GetClientList();
  ASSERT_EQ(after->GetClientCount(), 2);
  // With B gone the entries move up, so index 0 now holds another client.
  EXPECT_NE(after->GetClientID(0), b);
  EXPECT_EQ(list->GetClientCount(), 3);  // a copy
}

TEST_F(MessageRelay, ClientsShareOneServerAndANewOneStartsEmpty) {
  TzbIntf<IzbMessageRelayServer> again = CreateServer();
  EXPECT_EQ(again.Get(), Server.Get());
  // Kept for comparing addresses and never dereferenced, since it does not hold a reference.
  IzbMessageRelayServer* shared = Server.Get();
  Server = again = nullptr;
  // The registrations keep it.
  EXPECT_EQ(CreateServer().Get(), shared);
  // The last registrations go, and with them the server. The next one is told by its empty list
  // and not by its address, because an allocator may reuse the address of the old one.
  A.Reg = B.Reg = C.Reg = P.Reg = nullptr;
  TzbIntf<IzbMessageRelayServer> fresh = CreateServer();
  TClient d;
  d.Reg = fresh->RegisterClient(d.Receiver.Get(), u"D", false);
  // D is registered, but a list leaves out the client that asks, so a fresh server gives 0.
  EXPECT_EQ(d.Reg->GetClientList()->GetClientCount(), 0);
}

TEST_F(MessageRelay, AReceiverRegistersAndReleasesFromInsideADeliveryOnAnotherThread) {
  // Lives outside the callback so that E's registration outlasts the delivery. The local TClient e
  // ends inside the callback and takes just its own reference to the receiver along.
  TzbIntf<IzbMessageRelayRegisteredClient> made;
  // The delivery waits here for the other thread. Were the server to hold its lock while calling a
  // receiver, RegisterClient on that thread would wait for the delivery and the delivery for it,
  // and the test would hang.
  B.Receiver->Inside = [&] {
    // The request that arrives on another worker while the delivery runs.
    std::async(std::launch::async, [&] {
      TClient e;
      made = Server->RegisterClient(e.Receiver.Get(), u"E", false);
      C.Reg = nullptr;
    }).get();
  };
  A.Reg->SendMessage(B.Reg->OwnID(), zbCreateGUID(), u"go", {}, nullptr);
  B.Receiver->Inside = nullptr;
  ASSERT_TRUE(made);
  // Of A, B, C and P the asker A is left out and C was released; E came in, which makes 3.
  EXPECT_EQ(A.Reg->GetClientList()->GetClientCount(), 3);  // B, P, E
}

TEST_F(MessageRelay, AReceiverThatWaitsHoldsUpNoRegistration) {
  // "inside" reports that the delivery has reached B, and "goOn" lets it finish. B gets one
  // message in this test, so set_value runs once; a second call on the same promise would throw.
  std::promise<void> inside, goOn;
  std::shared_future<void> released = goOn.get_future().share();
  B.Receiver->Inside = [&] {
    inside.set_value();
    released.wait();
  };
  auto send = std::async(std::launch::async,
                         [&] { A.Reg->SendMessage(B.Reg->OwnID(), zbCreateGUID(), u"wait", {}, nullptr); });
  // Without this wait the registration below could run before the delivery began and prove
  // nothing.
  inside.get_future().wait();
  auto other = std::async(std::launch::async, [&] {
    TClient e;
    e.Reg = Server->RegisterClient(e.Receiver.Get(), u"E", false);
    C.Reg = nullptr;
    // The count is taken before e is destroyed, so E is still in it.
    return A.Reg->GetClientList()->GetClientCount();
  });
  // The verdict is stored and not asserted yet. A return at this point would leave the delivery
  // blocked, and the futures from std::async wait in their destructors for their threads, so the
  // test would never end.
  const bool done = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  goOn.set_value();
  send.get();
  B.Receiver->Inside = nullptr;
  ASSERT_TRUE(done) << "a registration waited for the delivery";
  EXPECT_EQ(other.get(), 3);  // B, P and E until E's end
}

// Registrations and releases on eight threads while three senders
// broadcast: each receiver is kept alive by the delivery that calls it, no
// registration goes missing, and the list ends with those still held.
TEST(MessageRelayThreads, RegistrationsAndReleasesOnEightThreadsWhileThreeSendersBroadcast) {
  TzbIntf<IzbMessageRelayServer> server = CreateServer();
  // Each thread registers 150 clients and keeps those of rounds 148 and 149; the others are
  // released at the end of their round, while broadcasts may be calling them.
  constexpr int kRounds = 150;
  constexpr int kKept = 2;
  TClient watcher;
  watcher.Reg = server->RegisterClient(watcher.Receiver.Get(), u"watcher", true);
  std::vector<TClient> senders(3);
  for (TClient& sender : senders) sender.Reg = server->RegisterClient(sender.Receiver.Get(), u"sender", false);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> sending;
  for (TClient& sender : senders)
    sending.emplace_back([&] {
      while (!stop.load()) {
        sender.Reg->SendMessage(zbMessageRelayBroadcastID, zbCreateGUID(), u"all", {7}, nullptr);
        ++sent;
      }
    });
  // One vector for each thread, sized before the threads start, so no two threads share a vector
  // and none is moved while in use.
  std::vector<std::vector<TClient>> kept(8);
  std::vector<std::thread> registering;
  for (std::vector<TClient>& mine : kept)
    registering.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        TClient client;
        client.Reg = server->RegisterClient(client.Receiver.Get(), u"r", round % 3 == 0);
        TzbIntf<IzbMessageRelayClientList> list = client.Reg->GetClientList();
        // The watcher and three senders stay registered throughout, so a client's list has at
        // least 4 entries. Clients of other threads may add to that, hence no exact number.
        if (!list || list->GetClientCount() < 4) ADD_FAILURE() << "the watcher or a sender went missing";
        if (round >= kRounds - kKept) mine.push_back(std::move(client));
      }
    });
  // The registering threads are joined first so that broadcasts run alongside all of their work;
  // the senders are stopped after that.
  for (std::thread& thread : registering) thread.join();
  stop = true;
  for (std::thread& thread : sending) thread.join();
  EXPECT_GT(sent.load(), 0);
  TzbIntf<IzbMessageRelayClientList> list = watcher.Reg->GetClientList();
  ASSERT_TRUE(list);
  // The watcher leaves itself out: 3 senders and 8 times 2 kept clients make 19.
  EXPECT_EQ(list->GetClientCount(), 3 + 8 * kKept);
  std::vector<TGUID> listed;
  for (int32_t i = 0; i < list->GetClientCount(); ++i) listed.push_back(list->GetClientID(i));
  for (std::vector<TClient>& mine : kept)
    for (TClient& client : mine)
      EXPECT_NE(std::find(listed.begin(), listed.end(), client.Reg->OwnID()), listed.end());
  // The promiscuous watcher saw every broadcast.
  EXPECT_EQ(static_cast<int>(watcher.Receiver->Taken().size()), sent.load());
}

TEST(MessageRelayInterfaces, AreDescribedWithMethodInformationInTheirOrder) {
  std::vector<std::string> names;
  zbGetInvokeRegistry()->IterateMetaData([&](TzbIntfMetaData& aMeta) {
    // rfind with position 0 can match just at the start, which makes it a prefix test that does
    // not search the whole name.
    if (aMeta.imdName.rfind("IzbMessageRelay", 0) == 0) names.push_back(aMeta.imdName);
    return S_OK;
  });
  // The vector keeps the order of iteration, so the check covers the order of registration as well
  // as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"IzbMessageRelayClient", "IzbMessageRelayRegisteredClient",
                                             "IzbMessageRelayClientList", "IzbMessageRelayServer"}));
  for (const TGUID& iid : {IzbMessageRelayClient::IID, IzbMessageRelayRegisteredClient::IID,
                           IzbMessageRelayClientList::IID, IzbMessageRelayServer::IID})
    EXPECT_EQ(zbGetInvokeRegistry()->HasInterfaceRTTI(iid), S_OK);
}

TEST(MessageRelayClientList, TheStateRoundTripsAndAnotherIdentifierOrVersionIsRefused) {
  // Created without a server, as the receiving side would have it: its content comes from
  // ReadState.
  TzbIntf<TzbMessageRelayClientList> list(zbNew<TzbMessageRelayClientList>(&zbMessageRelayClientListClassID,
                                                                          nullptr, nullptr, false));
  TzbIntf<IzbMessageRelayServer> server = CreateServer();
  TClient a, b, c;
  a.Reg = server->RegisterClient(a.Receiver.Get(), u"a", false);
  // A promiscuous client with a character beyond ASCII and one with an empty description, so the
  // round trip covers both flag values and both kinds of text.
  b.Reg = server->RegisterClient(b.Receiver.Get(), u"\u00e9b", true);
  c.Reg = server->RegisterClient(c.Receiver.Get(), u"", false);
  TzbIntf<IzbMessageRelayClientList> sent = a.Reg->GetClientList();
  TzbMemoryStream stream;
  {
    TzbIntf<IzbWriter> writer(static_cast<IzbWriter*>(zbNew<TzbTaggedWriter>(stream)));
    TzbIntf<IzbRemoteableClass> state = sent.Query<IzbRemoteableClass>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->WriteState(writer.Get()), S_OK);
  }
  auto readBack = [&](TzbMemoryStream& aStream) {
    // Writing leaves the stream at its end, so it has to be rewound before reading.
    aStream.SetPosition(0);
    TzbIntf<IzbReader> reader(static_cast<IzbReader*>(zbNew<TzbTaggedReader>(aStream)));
    return list->ReadState(reader.Get());
  };
  ASSERT_EQ(readBack(stream), S_OK);
  ASSERT_EQ(list->GetClientCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list->GetClientID(i), sent->GetClientID(i));
    EXPECT_EQ(list->GetClientDescription(i), sent->GetClientDescription(i));
    EXPECT_EQ(list->GetClientPromiscuous(i), sent->GetClientPromiscuous(i));
  }
  struct TCase {
    const char* Ident;
    int32_t Version;
  };
  // One case differs just in the identifier, by a trailing "s", and the other just in the version.
  // The rest of the state is well formed, so the refusal can come from nothing else.
  for (const TCase& c : {TCase{"MessageRelayClientLists", 1}, TCase{"MessageRelayClientList", 2}}) {
    SCOPED_TRACE(c.Ident);
    TzbMemoryStream other;
    {
      TzbIntf<IzbWriter> writer(static_cast<IzbWriter*>(zbNew<TzbTaggedWriter>(other)));
      writer->WriteIdent(c.Ident);
      writer->WriteInteger(c.Version);
      writer->WriteInteger(int32_t{0});
      writer->WriteListBegin();
      writer->WriteListEnd();
    }
    EXPECT_EQ(readBack(other), zbMessageRelayBadState);
    // The list held two clients from the round trip, so 0 shows that a refused state clears the
    // old content instead of leaving it in place.
    EXPECT_EQ(list->GetClientCount(), 0);
  }
  // A count the state cannot hold is refused before anything is sized.
  TzbMemoryStream huge;
  {
    TzbIntf<IzbWriter> writer(static_cast<IzbWriter*>(zbNew<TzbTaggedWriter>(huge)));
    writer->WriteIdent("MessageRelayClientList");
    writer->WriteInteger(int32_t{1});
    writer->WriteInteger(int32_t{1 << 30});
    // The stream ends after the list's beginning, with 1 << 30 entries announced and none present.
    writer->WriteListBegin();
  }
  EXPECT_THROW(readBack(huge), Exception);
  EXPECT_EQ(list->GetClientCount(), 0);
}

}  // namespace

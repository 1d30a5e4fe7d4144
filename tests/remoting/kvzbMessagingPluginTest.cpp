// The messaging plugin: three clients over loopback TCP, and the plugin on
// a transport of the test's own, which can hold a post or refuse it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/remoting/kvzbMessagingTestSupport.h"
#include "tests/remoting/zbsiPluginTestSupport.h"

namespace {

using zbsiTest::Bytes;
using zbsiTest::RegisterBody;
using zbsiTest::SendBody;
using zbsiTest::TClient;

// A 5360 body as sent: MsgID, sender, length, data, 0.
Bytes Delivery(int32_t aMsgID, uint32_t aSender, const std::string& aData) {
  // A delivery has the 12-byte header of a send body, with the sender's session where a send names
  // the addressee. The closing 0 is not counted in the length field, so "hello" makes 12 + 5 + 1 =
  // 18 bytes.
  Bytes body = SendBody(aMsgID, aSender, aData);
  body.push_back(0);
  return body;
}

// The defaulted comparison lets one EXPECT_EQ check a whole list, the order of its items included.
struct TListed {
  uint32_t Session;
  std::string Description;
  bool Promiscuous;
  bool operator==(const TListed&) const = default;
};

std::vector<TListed> ReadList(const Bytes& aBody) {
  // The stream takes a writable pointer, hence the const_cast; the bytes are only read here.
  TzbStaticMemoryStream stream(const_cast<uint8_t*>(aBody.data()), static_cast<int32_t>(aBody.size()));
  TkvzbRegisteredClientList list;
  list.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), stream.Size()) << "the whole body is the list";
  std::vector<TListed> items;
  for (int32_t i = 0; i < list.Count(); ++i) {
    // An item in the stream is a session, a text and a flag, so one that was loaded has no
    // transport to post through.
    EXPECT_EQ(list.GetItem(i)->Transport(), nullptr);
    items.push_back({list.GetItem(i)->SessionID(), list.GetItem(i)->Description(), list.GetItem(i)->PromiscuousMode()});
  }
  return items;
}

class MessagingPlugin : public zbsiTest::TPluginServerTest {
 protected:
  void Register(TClient& aClient, const std::string& aDescription, bool aPromiscuous) {
    // The reply starts with a byte in it so that the check for an empty one proves something. An
    // ASSERT leaves this helper only, and the calling test goes on. Descriptions must differ
    // between clients, since the last item that matches sets the ID.
    Bytes reply{1};
    ASSERT_EQ(aClient.Request(nmMessagingRegister, RegisterBody(aDescription, aPromiscuous), &reply), 0u);
    EXPECT_TRUE(reply.empty());
    // The client learns its server-side session from its own description.
    for (const TListed& item : List(aClient))
      if (item.Description == aDescription) aClient.SetID(item.Session);
    EXPECT_NE(aClient.ID(), 0u);
  }
  std::vector<TListed> List(TClient& aClient) {
    Bytes reply;
    EXPECT_EQ(aClient.Request(nmMessagingList, {}, &reply), 0u);
    return ReadList(reply);
  }
  // The bodies of the 5360 messages aClient has heard, once it heard aCount.
  static std::vector<Bytes> Heard(TClient& aClient, size_t aCount) {
    // Waits for at least aCount deliveries but returns whatever has arrived, so a comparison with
    // an exact list also catches surplus messages that are already there.
    EXPECT_TRUE(zbEventually([&] { return aClient.Handler().Deliveries().size() >= aCount; }));
    std::vector<Bytes> bodies;
    for (const zbsiTest::TDelivery& d : aClient.Handler().Deliveries()) {
      EXPECT_EQ(d.MsgID, nmMessagingDeliver);
      bodies.push_back(d.Body);
    }
    return bodies;
  }
};

TEST_F(MessagingPlugin, MessagesReachTheAddressedSessionsAndEveryPromiscuousOne) {
  TClient& a = AddClient("a");
  TClient& b = AddClient("b");
  TClient& c = AddClient("c");
  Register(a, "A", false);
  Register(b, "B", false);
  Register(c, "C", true);

  ASSERT_EQ(a.Request(nmMessagingSend, SendBody(1, 0, "all")), 0u);
  ASSERT_EQ(a.Request(nmMessagingSend, SendBody(2, b.ID(), "to b")), 0u);
  ASSERT_EQ(c.Request(nmMessagingSend, SendBody(3, a.ID(), "to a")), 0u);
  // Here c is both the addressee and promiscuous, and must still get the message once.
  ASSERT_EQ(a.Request(nmMessagingSend, SendBody(4, c.ID(), "")), 0u);

  EXPECT_EQ(Heard(b, 2), (std::vector<Bytes>{Delivery(1, a.ID(), "all"), Delivery(2, a.ID(), "to b")}));
  // A promiscuous session hears what goes to others and what it sends.
  EXPECT_EQ(Heard(c, 4), (std::vector<Bytes>{Delivery(1, a.ID(), "all"), Delivery(2, a.ID(), "to b"),
                                              Delivery(3, c.ID(), "to a"), Delivery(4, a.ID(), "")}));
  // The sender never hears its own message (the one to it came later on the
  // same connection).
  EXPECT_EQ(Heard(a, 1), (std::vector<Bytes>{Delivery(3, c.ID(), "to a")}));
  // Asked again after the others have heard theirs, b still has two: messages 3 and 4 went to
  // other sessions.
  EXPECT_EQ(Heard(b, 2).size(), 2u);

  // The empty message is 13 bytes ending in 0, counted per receiver.
  const Bytes empty = Heard(c, 4)[3];
  EXPECT_EQ(empty.size(), 13u);
  EXPECT_EQ(empty.back(), 0);
  // The counters go by receiver: messages 1, 2 and 3 reach two sessions each and message 4 reaches
  // c alone, which makes 2 + 2 + 2 + 1 = 7 posts and 32 + 34 + 34 + 13 = 113 bytes.
  EXPECT_EQ(fMessaging->MessagesSent(), 7);
  EXPECT_EQ(fMessaging->BytesSent(), (13 + 3) * 2 + (13 + 4) * 2 + (13 + 4) * 2 + 13);
}

TEST_F(MessagingPlugin, TheListKeepsOneItemPerSessionAndLosesSessionsThatEnd) {
  TClient& a = AddClient("a");
  TClient& b = AddClient("b");
  EXPECT_EQ(List(a), std::vector<TListed>{});
  Bytes empty;
  ASSERT_EQ(a.Request(nmMessagingList, {}, &empty), 0u);
  EXPECT_EQ(empty, (Bytes{2, 0})) << "the single integer 0";

  Register(a, "first", false);
  Register(b, "B", true);
  Register(a, "second", true);
  // Registering a second time replaced a's item and put the new one at the end, so b comes first
  // and a shows its second description and mode.
  EXPECT_EQ(List(b), (std::vector<TListed>{{b.ID(), "B", true}, {a.ID(), "second", true}}));
  // Unregistering twice answers 0 both times.
  Bytes reply{1};
  EXPECT_EQ(a.Request(nmMessagingUnregister, {}, &reply), 0u);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(a.Request(nmMessagingUnregister, {}), 0u);
  EXPECT_EQ(List(a), (std::vector<TListed>{{b.ID(), "B", true}}));

  // A session that ends leaves the list without unregistering.
  Register(a, "again", false);
  // The ID is noted before the close. The count is then polled, because the server notices the end
  // of a connection some time after the client closes it.
  const TzbSessionID gone = b.ID();
  b.Close();
  EXPECT_TRUE(zbEventually([&] { return fMessaging->ClientCount() == 1; }));
  const std::vector<TListed> left = List(a);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].Session, gone);
  EXPECT_EQ(left[0].Description, "again");
}

TEST_F(MessagingPlugin, ServerCodeBroadcastsAndTheStatisticsReset) {
  TClient& a = AddClient("a");
  TClient& b = AddClient("b");
  Register(a, "A", false);
  Register(b, "B", false);
  // The plugin is called directly and not by a client's request, so the sender is 0 and neither
  // registered session is passed over as the sender.
  ASSERT_EQ(fMessaging->BroadcastTextMessage("hello"), 0u);
  for (TClient* client : {&a, &b}) {
    const std::vector<Bytes> heard = Heard(*client, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].size(), 18u);
    EXPECT_EQ(heard[0], Delivery(0, 0, "hello"));
  }

  TStringList captions;
  TStringList values;
  fMessaging->GetStatsCaptions(captions);
  fMessaging->GetStatsValues(values);
  ASSERT_EQ(captions.Count(), 4);
  ASSERT_EQ(values.Count(), 4);
  EXPECT_EQ(captions.Strings(0), "Uptime");
  EXPECT_EQ(captions.Strings(1), "Active Clients");
  EXPECT_EQ(captions.Strings(2), "Messages Sent");
  EXPECT_EQ(captions.Strings(3), "Bytes Sent");
  // The uptime is left out as it changes with time. Two posts of 18 bytes give the 36.
  EXPECT_EQ(values.Strings(1), "2");
  EXPECT_EQ(values.Strings(2), "2");
  EXPECT_EQ(values.Strings(3), "36");

  fMessaging->ClearStats();
  TStringList cleared;
  fMessaging->GetStatsValues(cleared);
  ASSERT_EQ(cleared.Count(), 4);
  // Clearing resets the traffic counters alone; the number of active clients describes the list
  // and stays 2.
  EXPECT_EQ(cleared.Strings(1), "2");
  EXPECT_EQ(cleared.Strings(2), "0");
  EXPECT_EQ(cleared.Strings(3), "0");
}

TEST_F(MessagingPlugin, MalformedBodiesForwardAndRegisterNothing) {
  TClient& a = AddClient("a");
  TClient& b = AddClient("b");
  Register(a, "A", false);
  // Being promiscuous, b would hear anything forwarded, so the single delivery found at the end
  // also shows that none of the refused bodies got through.
  Register(b, "B", true);
  Bytes negative = SendBody(1, 0, "xy");
  // The length field is at offset 8, after the message ID and the session. 0xFFFFFFFF is -1 when
  // read as signed, 3 claims one byte more than "xy" has, and 0x7FFFFFFF plus the 12-byte header
  // overflows a signed 32-bit sum.
  zbPutUInt32(negative.data() + 8, 0xFFFFFFFF);
  Bytes beyond = SendBody(1, 0, "xy");
  zbPutUInt32(beyond.data() + 8, 3);
  Bytes huge = SendBody(1, 0, "xy");
  zbPutUInt32(huge.data() + 8, 0x7FFFFFFF);
  const struct {
    TzbMsgID MsgID;
    Bytes Body;
  } cases[] = {
      {nmMessagingSend, {}},
      {nmMessagingSend, Bytes(11, 0)},
      {nmMessagingSend, negative},
      {nmMessagingSend, beyond},
      {nmMessagingSend, huge},
  };
  // All five get the same code, the empty body and the one of 11 bytes because they are shorter
  // than the header.
  for (const auto& c : cases)
    EXPECT_EQ(a.Request(c.MsgID, c.Body), zbErr::InvalidParameter) << c.Body.size();
  // The register body is the reader's: its error, and nothing registered.
  TClient& c = AddClient("c");
  for (const Bytes& body : {Bytes{}, Bytes{2, 5}, Bytes{6, 1, 'x'}, Bytes{6, 9, 'x', 9}})
    EXPECT_NE(c.Request(nmMessagingRegister, body), 0u) << body.size();
  EXPECT_EQ(fMessaging->MessagesSent(), 0);
  // These are a and b; the failed registrations of c left no item behind.
  EXPECT_EQ(fMessaging->ClientCount(), 2);
  // A message with bytes after its data passes just its DataLength bytes.
  Bytes trailing = SendBody(5, 0, "ab");
  trailing.push_back('!');
  // With a length of 1 in a body of 12 + 3 bytes, 'b' and '!' must be dropped. The 0 after 'a' in
  // the delivery is added by the plugin.
  zbPutUInt32(trailing.data() + 8, 1);
  ASSERT_EQ(a.Request(nmMessagingSend, trailing), 0u);
  EXPECT_EQ(Heard(b, 1), (std::vector<Bytes>{Delivery(5, a.ID(), "a")}));
}

// --- The list and its stream ---------------------------------------------------

TEST(MessagingList, StreamsItsItemsWithoutListTags) {
  TkvzbRegisteredClientList list;
  list.Add(new TkvzbRegisteredClientItem(7, "seven", true, nullptr));
  // This session is too large for a signed 32-bit integer, so it has to be written wider and must
  // not come back negative.
  list.Add(new TkvzbRegisteredClientItem(0x80000000u, "", false, nullptr));
  TzbMemoryStream stream;
  list.SaveToStream(stream);
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  const Bytes body(bytes, bytes + stream.Size());
  const Bytes expected{2, 2,                                          // two items
                       2, 7, 6, 5, 's', 'e', 'v', 'e', 'n', 9,        // 7, "seven", true
                       19, 0, 0, 0, 0x80, 0, 0, 0, 0, 18, 0, 0, 0, 0, 8};  // 2^31 in 8 bytes, "", false
  EXPECT_EQ(body, expected);
  EXPECT_EQ(ReadList(body), (std::vector<TListed>{{7, "seven", true}, {0x80000000u, "", false}}));

  EXPECT_EQ(list.IndexOfSessionId(0x80000000u), 1);
  // Deleting a session that is not in the list changes nothing; deleting 7 leaves one item, and
  // looking 7 up then gives -1.
  list.DeleteSession(99);
  list.DeleteSession(7);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOfSessionId(7), -1);

  // A count the stream cannot hold fails at the stream's end.
  TkvzbRegisteredClientList loaded;
  const Bytes lying{4, 0xFF, 0xFF, 0xFF, 0x7F, 2, 1, 6, 0, 8};
  TzbStaticMemoryStream lyingStream(const_cast<uint8_t*>(lying.data()), static_cast<int32_t>(lying.size()));
  EXPECT_THROW(loaded.LoadFromStream(lyingStream), EReadError);
  // The item read before the stream ran out stays, so a list whose load has failed may be partly
  // filled.
  EXPECT_EQ(loaded.Count(), 1);
}

// --- Forwarding against a held receiver ---------------------------------------

TEST(MessagingForward, HoldsTheListWhileItPostsAndCountsNothingWhenAPostFails) {
  zbkvTest::TPostTransport transport;
  TkvzbServerMessagingPlugin plugin(nullptr);
  plugin.SetName("Messaging");
  transport.OnThread([&] {
    ASSERT_EQ(plugin.AddMsgSession(1, "sender", false), 0u);
    ASSERT_EQ(plugin.AddMsgSession(2, "quick", false), 0u);
    ASSERT_EQ(plugin.AddMsgSession(3, "stalled", false), 0u);
  });
  // Set after the registrations and before the sender starts. Session 2 was registered before 3,
  // so its post goes through before the held one.
  transport.HoldSession = 3;

  std::atomic<bool> failed{false};
  // The error is caught inside the thread, as an exception that leaves a thread's function ends
  // the process. Another error code leaves failed at false.
  std::thread sender([&] {
    try {
      plugin.SendDataMessage("hi", 2, 1, 1, 0);
    } catch (const EzbBaseException& e) {
      failed = e.GetErrorCode() == zbErr::TimedOut;
    }
  });
  // From here on the sender is known to be inside its post to session 3, so the registration below
  // starts while the list is held.
  ASSERT_TRUE(transport.WaitUntilHeld());
  std::atomic<bool> registered{false};
  std::thread registrar([&] {
    // The current transport belongs to a thread, so this one has to set it before it registers a
    // session.
    transport.btSetCurrentTransport();
    plugin.AddMsgSession(4, "late", false);
    registered = true;
  });
  // The post to the stalled receiver runs out (as its 1000 ms would) and
  // raises; the registration that waited for the list goes on then.
  EXPECT_FALSE(registered.load());
  // The release makes the held post raise, and that lets the list go for the registrar. Joining
  // first would sit out the transport's own limit of 30 s.
  transport.Release();
  sender.join();
  registrar.join();
  EXPECT_TRUE(failed.load());
  EXPECT_TRUE(registered.load());
  // Session 2 did get its message and session 1 was skipped as the sender. The counters are still
  // 0, so one failed post leaves the whole message uncounted.
  EXPECT_EQ(transport.Posted(), (std::vector<TzbSessionID>{2}));
  EXPECT_EQ(transport.LastTimeout(), 1000u);
  EXPECT_EQ(plugin.MessagesSent(), 0);
  EXPECT_EQ(plugin.BytesSent(), 0);
  // The receiver that timed out stays registered, and the late one has joined: sessions 1 to 4.
  EXPECT_EQ(plugin.ClientCount(), 4);
}

}  // namespace

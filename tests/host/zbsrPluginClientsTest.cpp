// Client programs against the whole data module over TCP: one reads the
// server's statistics through the information client plugin, two exchange
// messages through the messaging plugin, and their disconnects empty its
// list.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "remoting/kvzbMessagingPlugin.h"
#include "remoting/zbsiServerInfoPluginClient.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/remoting/zbsiPluginTestSupport.h"
#include "tests/zbTestWaits.h"

namespace {

using zbsiTest::Bytes;
using zbsiTest::TClient;

std::vector<std::string> Lines(const TStringList& aList) {
  std::vector<std::string> lines;
  for (int i = 0; i < aList.Count(); ++i) lines.push_back(aList.Strings(i));
  return lines;
}

// The last three values of the messaging plugin's statistics, read by the
// client plugin: clients, messages, bytes.
std::vector<std::string> MessagingStats(TzbRemoteServerInfoPlugin& aInfo) {
  // EXPECT and not ASSERT, because an ASSERT can only leave a function that returns nothing.
  TStringList values;
  EXPECT_EQ(aInfo.GetServerStatsComponentValues("Server Messaging Plugin", values), 0u);
  std::vector<std::string> lines = Lines(values);
  // A shorter list goes back as it is, so the caller's comparison fails instead of the iterators
  // running out of range.
  if (lines.size() < 3) return lines;
  return std::vector<std::string>(lines.end() - 3, lines.end());
}

}  // namespace

class PluginClientsTest : public TDataModuleTest {};

TEST_F(PluginClientsTest, ClientsReadStatisticsAndExchangeMessagesThroughTheDataModule) {
  Server().ActivateAll();
  // The clients below connect to this transport's port, so there is no point in going on without
  // it.
  ASSERT_EQ(fModule->TCPIPv4Transport->State(), zbsStarted);
  auto* messaging = dynamic_cast<TkvzbServerMessagingPlugin*>(fModule->kvzbServerMessagingPlugin1);
  ASSERT_NE(messaging, nullptr);

  // Held by pointer, so that the test can end each session before the fixture takes the server
  // down.
  auto alice = std::make_unique<TClient>(fTcpPort, "alice", "ZorbeDB");
  auto bob = std::make_unique<TClient>(fTcpPort, "bob", "ZorbeDB");
  TzbRemoteServerInfoPlugin info(nullptr);
  info.SetName("RemoteInfo");
  info.SetTimeout(10000);
  // The statistics travel over alice's session, so the plugin has to be made inactive before she
  // is freed.
  info.SetSession(&alice->Component());
  info.SetActive(true);
  ASSERT_EQ(info.State(), zbsStarted);

  TStringList components;
  ASSERT_EQ(info.GetServerStatsComponents(components), 0u);
  const std::vector<std::string> names = Lines(components);
  for (const char* name : {"Server Info Plugin", "Server Messaging Plugin", "TCP/IPv4 Transport"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  TStringList captions;
  ASSERT_EQ(info.GetServerStatsComponentCaptions("Server Messaging Plugin", captions), 0u);
  ASSERT_GE(captions.Count(), 3);
  EXPECT_EQ(captions.Strings(captions.Count() - 1), "Bytes Sent");

  ASSERT_EQ(alice->Request(nmMessagingRegister, zbsiTest::RegisterBody("Alice", false)), 0u);
  ASSERT_EQ(bob->Request(nmMessagingRegister, zbsiTest::RegisterBody("Bob", false)), 0u);
  // Two clients are registered and nothing has been sent yet.
  EXPECT_EQ(MessagingStats(info), (std::vector<std::string>{"2", "0", "0"}));

  // Each learns the other's session from the list.
  Bytes listed;
  ASSERT_EQ(alice->Request(nmMessagingList, {}, &listed), 0u);
  TzbStaticMemoryStream stream(listed.data(), static_cast<int32_t>(listed.size()));
  TkvzbRegisteredClientList list;
  list.LoadFromStream(stream);
  // The list keeps the order of registration, so Alice is item 0 and Bob item 1; their session IDs
  // are taken by that position.
  ASSERT_EQ(list.Count(), 2);
  ASSERT_EQ(list.GetItem(0)->Description(), "Alice");
  ASSERT_EQ(list.GetItem(1)->Description(), "Bob");
  const uint32_t aliceID = list.GetItem(0)->SessionID();
  const uint32_t bobID = list.GetItem(1)->SessionID();

  ASSERT_EQ(alice->Request(nmMessagingSend, zbsiTest::SendBody(7, bobID, "hello")), 0u);
  // Session 0 addresses the other registered clients: Alice hears this message, and Bob, who sent
  // it, does not.
  ASSERT_EQ(bob->Request(nmMessagingSend, zbsiTest::SendBody(8, 0, "hi")), 0u);
  // What arrives is the body as sent, with the receiver's session ID replaced by the sender's and
  // one zero byte added at the end.
  Bytes toBob = zbsiTest::SendBody(7, aliceID, "hello");
  toBob.push_back(0);
  Bytes toAlice = zbsiTest::SendBody(8, bobID, "hi");
  toAlice.push_back(0);
  // Deliveries come in on their own time after the request has been answered, so they are waited
  // for.
  ASSERT_TRUE(zbEventually([&] { return !bob->Handler().Deliveries().empty(); }));
  ASSERT_TRUE(zbEventually([&] { return !alice->Handler().Deliveries().empty(); }));
  for (const auto& [client, expected] : {std::pair{bob.get(), toBob}, std::pair{alice.get(), toAlice}}) {
    const std::vector<zbsiTest::TDelivery> heard = client->Handler().Deliveries();
    // Exactly one each, which also shows that Bob's message did not come back to him.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].MsgID, nmMessagingDeliver);
    EXPECT_EQ(heard[0].Body, expected);
  }
  // The bytes are those of the delivered bodies, added zero bytes included, so the sum is two more
  // than the bodies sent.
  EXPECT_EQ(MessagingStats(info), (std::vector<std::string>{"2", "2", std::to_string(toBob.size() + toAlice.size())}));

  // Neither unregisters: the ends of their sessions empty the list.
  info.SetActive(false);
  // Freeing a client ends its session. The server notices this a little later, hence the wait
  // below.
  alice.reset();
  bob.reset();
  EXPECT_TRUE(zbEventually([&] { return messaging->ClientCount() == 0; }));
}

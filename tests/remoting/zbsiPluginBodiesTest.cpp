// Request bodies from the wire: mutated bodies of every plugin request go
// straight to the command handlers through the fuzz entry (each body in a
// block of its exact size, so the address checker sees any read outside
// it; a failed check aborts), and the messaging plugin under
// registrations, sends and removals on eight threads.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "remoting/kvzbMessagingPlugin.h"
#include "remoting/zbsiServerInfoPluginCommandHandler.h"
#include "remoting/zbsiServerInfoPluginMessages.h"
#include "remoting/zbsiServerInfoPluginServer.h"
#include "tests/remoting/fuzz/zbsiPluginBodyFuzzEntries.h"
#include "tests/remoting/kvzbMessagingTestSupport.h"

namespace {

using zbkvTest::Bytes;

// Gives the well-formed body that mutation starts from. Requests without a case of their own start
// empty, and for those only the appending change has any effect.
Bytes Seed(TzbMsgID aMsgID) {
  switch (aMsgID) {
    case nmGetServerStatsComponentCaptions:
    case nmGetServerStatsComponentValues: {
      // A short string block has a fixed size: one length byte and room for 255 characters.
      Bytes block(256);
      zbsi::TextToShortString("Server Info Plugin", block.data());
      return block;
    }
    case nmMessagingRegister:
      return {6, 4, 'n', 'a', 'm', 'e', 9};
    case nmMessagingSend:
      // Three 32-bit fields and the data, as SendBody lays them out: message ID 1, recipient 0,
      // length 3, then the three bytes of "abc".
      return {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    default:
      return {};
  }
}

// Applies one to four changes, each to the outcome of the one before; the seed itself stays as it
// was.
Bytes Mutate(const Bytes& aSeed, std::mt19937& aRandom) {
  Bytes body = aSeed;
  const int changes = 1 + static_cast<int>(aRandom() % 4);
  for (int i = 0; i < changes; ++i) {
    switch (aRandom() % 4) {
      case 0:
        // The emptiness checks here and below also keep the modulo from dividing by zero.
        if (!body.empty()) body[aRandom() % body.size()] = static_cast<uint8_t>(aRandom());
        break;
      case 1:
        if (!body.empty()) body.resize(aRandom() % body.size());
        // The new size is at most one less than the old, so this always shortens and may leave
        // nothing.
        break;
      case 2:
        body.push_back(static_cast<uint8_t>(aRandom()));
        break;
      default:
        // Lengths are where bodies lie: a large or negative one in place.
        if (body.size() >= 12) {
          // Offset 8 is the length field of a send body. 0x7FFFFFF3 plus the 12 bytes before the
          // data is exactly 0x7FFFFFFF, while 0x7FFFFFFF plus 12 leaves the signed range. The last
          // value is the whole body's size, too large by those 12 bytes.
          const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFF3u, 0x80000000u,
                                     static_cast<uint32_t>(body.size())};
          zbPutUInt32(body.data() + 8, values[aRandom() % 5]);
        } else if (!body.empty()) {
          // Bodies of 1 to 11 bytes have no full field at offset 8, so their first byte is raised
          // instead.
          body[0] = 0xFF;
        }
    }
  }
  return body;
}

TEST(PluginBodies, MutatedRequestsAreAnsweredWithoutReadingOutsideTheirBodies) {
  zbsiFuzz::TWorld& world = zbsiFuzz::World();
  // A fixed seed repeats the same bodies in every run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  world.Transport.OnThread([&] {
    for (uint8_t request = 0; request < zbsiFuzz::kRequestCount; ++request) {
      const Bytes seed = Seed(zbsiFuzz::kRequests[request]);
      for (int round = 0; round < 300; ++round) {
        // The first byte selects the request by its index in kRequests; the rest is the body.
        // Round 0 sends the seed unchanged, which the final check relies on.
        Bytes input = {request};
        const Bytes body = round == 0 ? seed : Mutate(seed, random);
        input.insert(input.end(), body.begin(), body.end());
        zbsiFuzz::Body(input.data(), input.size());
      }
    }
  });
  // The intact send reached the receiver.
  EXPECT_GT(world.Messaging.MessagesSent(), 0);
}

TEST(MessagingThreads, RegistrationsSendsAndRemovalsKeepListAndCountersConsistent) {
  zbkvTest::TPostTransport transport;
  TkvzbServerMessagingPlugin messaging(nullptr);
  messaging.SetName("Messaging");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Made on every thread, since the current transport is set for the calling thread.
      transport.btSetCurrentTransport();
      const auto session = static_cast<uint32_t>(100 + t);
      for (int round = 0; round < 200; ++round) {
        messaging.AddMsgSession(session, "thread " + std::to_string(t), round % 3 == 0);
        // Odd rounds address 0, even rounds one of the sessions 100, 102, 104 or 106; round 10
        // gives 102. That session may be removed by its own thread at the same moment.
        messaging.SendDataMessage("payload", 7, round, session, round % 2 ? 0 : 100 + (round % kThreads));
        if (round % 5 == 0) messaging.RemoveMsgSession(session);
        if (round % 7 == 0) {
          TStringList values;
          messaging.GetStatsValues(values);
          TzbMemoryStream stream;
          messaging.GetMsgSessionsAsStream(stream);
        }
      }
      // Leaves every session registered with one known description, whatever the rounds did
      // before.
      messaging.AddMsgSession(session, "done", false);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(messaging.ClientCount(), kThreads);
  TzbMemoryStream stream;
  ASSERT_EQ(messaging.GetMsgSessionsAsStream(stream), 0u);
  stream.SetPosition(0);
  TkvzbRegisteredClientList list;
  list.LoadFromStream(stream);
  std::set<uint32_t> sessions;
  for (int32_t i = 0; i < list.Count(); ++i) {
    // The set drops duplicates, so eight distinct IDs together with a client count of eight mean
    // that no session is listed twice.
    sessions.insert(list.GetItem(i)->SessionID());
    EXPECT_EQ(list.GetItem(i)->Description(), "done");
  }
  EXPECT_EQ(sessions.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(messaging.MessagesSent(), static_cast<int64_t>(transport.Posted().size()));
  EXPECT_EQ(messaging.BytesSent(), transport.PostedBytes());
  EXPECT_EQ(transport.BadPosts(), 0);
}

}  // namespace

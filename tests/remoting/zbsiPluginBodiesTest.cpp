// Request bodies from the wire: mutated bodies of every plugin request go
// straight to the command handlers (each body in a block of its exact size,
// so the address checker sees any read outside it), and the messaging
// plugin under registrations, sends and removals on eight threads.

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
#include "tests/remoting/kvzbMessagingTestSupport.h"

namespace {

using zbkvTest::Bytes;

Bytes Seed(TzbMsgID aMsgID) {
  switch (aMsgID) {
    case nmGetServerStatsComponentCaptions:
    case nmGetServerStatsComponentValues: {
      Bytes block(256);
      zbsi::TextToShortString("Server Info Plugin", block.data());
      return block;
    }
    case nmMessagingRegister:
      return {6, 4, 'n', 'a', 'm', 'e', 9};
    case nmMessagingSend:
      return {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    default:
      return {};
  }
}

Bytes Mutate(const Bytes& aSeed, std::mt19937& aRandom) {
  Bytes body = aSeed;
  const int changes = 1 + static_cast<int>(aRandom() % 4);
  for (int i = 0; i < changes; ++i) {
    switch (aRandom() % 4) {
      case 0:
        if (!body.empty()) body[aRandom() % body.size()] = static_cast<uint8_t>(aRandom());
        break;
      case 1:
        if (!body.empty()) body.resize(aRandom() % body.size());
        break;
      case 2:
        body.push_back(static_cast<uint8_t>(aRandom()));
        break;
      default:
        // Lengths are where bodies lie: a large or negative one in place.
        if (body.size() >= 12) {
          const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFF3u, 0x80000000u,
                                     static_cast<uint32_t>(body.size())};
          zbPutUInt32(body.data() + 8, values[aRandom() % 5]);
        } else if (!body.empty()) {
          body[0] = 0xFF;
        }
    }
  }
  return body;
}

TEST(PluginBodies, MutatedRequestsAreAnsweredWithoutReadingOutsideTheirBodies) {
  zbkvTest::TPostTransport transport;
  TzbServerInfoPlugin info(nullptr);
  info.SetName("ServerInfoPlugin");
  TzbServerInfoPluginCommandHandler infoHandler(nullptr);
  infoHandler.SetName("ServerInfoPluginCommandHandler");
  infoHandler.SetPluginEngine(&info);
  TkvzbServerMessagingPlugin messaging(nullptr);
  messaging.SetName("Messaging");
  TkvzbMessagingPluginCmdHandler messagingHandler(nullptr);
  messagingHandler.SetName("MessagingHandler");
  messagingHandler.SetPluginEngine(&messaging);

  std::mt19937 random(20240611);
  const TzbMsgID ids[] = {416,  417,  418,  419,  420,  421,  422,
                          423,  424,  425,  5356, 5357, 5358, 5359};
  transport.OnThread([&] {
    ASSERT_EQ(messaging.AddMsgSession(77, "receiver", true), 0u);
    for (TzbMsgID id : ids) {
      const Bytes seed = Seed(id);
      for (int round = 0; round < 300; ++round) {
        const Bytes body = round == 0 ? seed : Mutate(seed, random);
        // An exact-size block: one byte past it is outside the allocation.
        std::unique_ptr<uint8_t[]> block(body.empty() ? nullptr : new uint8_t[body.size()]);
        if (!body.empty()) std::memcpy(block.get(), body.data(), body.size());
        TzbDataMessage msg;
        msg.dmMsg = id;
        msg.dmSessionID = 5;
        msg.dmData = block.get();
        msg.dmDataLen = static_cast<intptr_t>(body.size());
        bool handled = false;
        TzbBasePluginCommandHandler& handler =
            id < 5000 ? static_cast<TzbBasePluginCommandHandler&>(infoHandler) : messagingHandler;
        try {
          handler.bpchProcess(msg, handled);
        } catch (const Exception&) {
          // The reader's error: the transport answers it with its code.
          EXPECT_EQ(id, nmMessagingRegister) << "only tagged bodies fail to read";
          continue;
        }
        EXPECT_TRUE(handled) << id;
        const std::vector<zbkvTest::TReplied> replies = transport.TakeReplies();
        ASSERT_EQ(replies.size(), 1u) << id;
        EXPECT_EQ(replies[0].MsgID, id);
      }
    }
  });
  EXPECT_EQ(transport.BadPosts(), 0);
  // Every forwarded message went to the one receiver and was counted.
  EXPECT_EQ(messaging.MessagesSent(), static_cast<int64_t>(transport.Posted().size()));
  EXPECT_EQ(messaging.BytesSent(), transport.PostedBytes());
}

TEST(MessagingThreads, RegistrationsSendsAndRemovalsKeepListAndCountersConsistent) {
  zbkvTest::TPostTransport transport;
  TkvzbServerMessagingPlugin messaging(nullptr);
  messaging.SetName("Messaging");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      transport.btSetCurrentTransport();
      const auto session = static_cast<uint32_t>(100 + t);
      for (int round = 0; round < 200; ++round) {
        messaging.AddMsgSession(session, "thread " + std::to_string(t), round % 3 == 0);
        messaging.SendDataMessage("payload", 7, round, session, round % 2 ? 0 : 100 + (round % kThreads));
        if (round % 5 == 0) messaging.RemoveMsgSession(session);
        if (round % 7 == 0) {
          TStringList values;
          messaging.GetStatsValues(values);
          TzbMemoryStream stream;
          messaging.GetMsgSessionsAsStream(stream);
        }
      }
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
    sessions.insert(list.GetItem(i)->SessionID());
    EXPECT_EQ(list.GetItem(i)->Description(), "done");
  }
  EXPECT_EQ(sessions.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(messaging.MessagesSent(), static_cast<int64_t>(transport.Posted().size()));
  EXPECT_EQ(messaging.BytesSent(), transport.PostedBytes());
  EXPECT_EQ(transport.BadPosts(), 0);
}

}  // namespace

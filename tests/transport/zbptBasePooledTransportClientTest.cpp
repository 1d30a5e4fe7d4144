#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/zbTestSupport.h"
#include "transport/zbptBasePooledTransport.h"
#include "tests/zbTestWaits.h"

using namespace zbTestMedium;

namespace {

std::vector<uint8_t> Bytes(const std::string& aText) { return std::vector<uint8_t>(aText.begin(), aText.end()); }

// A client whose server is played by the test.
struct TScripted {
  TTestPair Pair;
  TTestScriptedServer Script;

  TScripted() {
    Script.Install(*Pair.Server);
    Pair.StartServer();
  }
  TTestPooledTransport& Client() { return *Pair.Client; }
};

// --- Whole conversations with a listening transport ---------------------------------

TEST(PooledClientThreads, AClientRegistersLogsOnRequestsAndTerminatesItsSessionWithAListeningTransport) {
  TTestPair pair;
  pair.Client->SetCompressType(1);
  pair.Start();
  EXPECT_NE(pair.Client->TransportID(), 0u);
  EXPECT_EQ(pair.Server->RemoteTransportCount(), 1);

  TzbSessionID session = 0;
  int32_t serverVersion = 0;
  ASSERT_EQ(pair.Client->EstablishConnection(0, "alice", "pw", 1000, 41201, serverVersion, session), 0u);
  EXPECT_NE(session, 0u);
  EXPECT_EQ(serverVersion, pair.ServerHandler->ServerVersion);
  EXPECT_EQ(pair.Server->RemoteSessionCount(), 1);

  // Two threads at once: each gets its own connection, both attached.
  std::vector<uint8_t> big(70000, 'b');
  TTestReply replies[2];
  std::thread other([&] { replies[1] = zbTestRequest(*pair.Client, 401, big, session); });
  replies[0] = zbTestRequest(*pair.Client, 400, Bytes("small"), session);
  other.join();
  EXPECT_EQ(replies[0].Data, Bytes("small"));
  EXPECT_EQ(replies[1].Data, big);
  EXPECT_EQ(replies[0].ErrorCode, 0u);
  EXPECT_EQ(replies[1].ErrorCode, 0u);
  EXPECT_GE(pair.Client->ClientConnectionCount(), 1);
  EXPECT_EQ(pair.Server->RemoteTransportCount(), 1);

  // An unknown session is the server's 9990.
  EXPECT_EQ(zbTestRequest(*pair.Client, 402, Bytes("x"), session + 1).ErrorCode, zbErr::InvalidHandle);

  pair.Client->TerminateConnection(0, session, 0);
  // The record leaves the list first and closes its engine session when its
  // last holder lets go, so both are waited for.
  EXPECT_TRUE(zbEventually([&] {
    return pair.Server->RemoteSessionCount() == 0 && !pair.ServerHandler->RemovedSessions().empty();
  }));
  // The engine session behind the record's identifier went once.
  EXPECT_EQ(pair.ServerHandler->RemovedSessions().size(), 1u);
  EXPECT_TRUE(pair.ServerHandler->FailedSessionIDs().empty());
  // The client's stop closes its connections; the record goes with them.
  pair.Client->SetActive(false);
  EXPECT_TRUE(zbEventually([&] { return pair.Server->RemoteTransportCount() == 0; }));
}

// --- Registration and connections ----------------------------------------------------

TEST(PooledClientThreads, StartRegistersOnceAndRequestsAttachFurtherConnections) {
  TScripted t;
  t.Pair.StartClient();
  EXPECT_EQ(t.Client().TransportID(), t.Script.ID.load());
  EXPECT_EQ(t.Script.Registrations, 1);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 1);
  EXPECT_TRUE(t.Client().IsConnected());
  EXPECT_EQ(t.Client().ConnectionCount(), 1);

  // The idle connection serves a request; a second one held at the same
  // time is attached with the marker.
  TzbBaseClientConnection* held = t.Client().btGetConnection();
  const TTestReply reply = zbTestRequest(t.Client(), 300, Bytes("hello"));
  held->Deactivate();
  EXPECT_EQ(reply.Calls, 1);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.MsgID, 300u);
  EXPECT_EQ(reply.Data, Bytes("hello"));
  EXPECT_EQ(t.Script.Attaches, 1);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 2);
  EXPECT_EQ(t.Script.Registrations, 1);
}

TEST(PooledClientThreads, TwoFirstConnectionsAtOnceRegisterOnceAndAttachTheOther) {
  TScripted t;
  // The registration is answered only once a second connection waits for
  // it, so both first connections race for it.
  t.Script.SetBeforeRegisterAnswer([&] { zbEventually([&] { return t.Pair.Network.Connects.load() >= 2; }); });
  std::thread starter([&] { t.Pair.StartClient(); });
  ASSERT_TRUE(zbEventually([&] { return t.Pair.Network.Connects.load() >= 1; }));
  const TTestReply reply = zbTestRequest(t.Client(), 301, Bytes("x"));
  starter.join();
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(t.Script.Registrations, 1);
  EXPECT_EQ(t.Script.Attaches, 1);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 2);
  EXPECT_EQ(t.Client().TransportID(), t.Script.ID.load());
}

TEST(PooledClientThreads, ARestartRegistersAnewWithANewTransportID) {
  TScripted t;
  t.Pair.StartClient();
  const TzbTransportID first = t.Client().TransportID();
  t.Client().SetState(zbsStopped);
  EXPECT_EQ(t.Client().TransportID(), 0u);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 0);
  t.Pair.StartClient();
  EXPECT_NE(t.Client().TransportID(), 0u);
  EXPECT_NE(t.Client().TransportID(), first);
  EXPECT_EQ(t.Script.Registrations, 2);
}

// What a start, or a later connection, makes of a server that will not
// have it.
TEST(PooledClientThreads, ConnectAndRegistrationFailuresFailTheTransport) {
  struct TCase {
    const char* Name;
    bool Refuse;
    uint32_t RegisterError;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {"refused connect before registration", true, 0, zbErr::CannotConnect},
      {"registration refused", false, zbErr::InvalidHandle, zbErr::CannotConnect},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScripted t;
    t.Pair.Network.Refuse = c.Refuse;
    t.Script.RegisterError = c.RegisterError;
    EXPECT_EQ(zbErrorCodeOf([&] { t.Pair.StartClient(); }), c.Expected);
    EXPECT_NE(t.Client().State(), zbsStarted);
    EXPECT_EQ(t.Client().TransportID(), 0u);
    EXPECT_EQ(t.Client().ClientConnectionCount(), 0);
  }
}

TEST(PooledClientThreads, ARefusedConnectAfterRegistrationGives11276AndFailedTransportsStayOffTheMedium) {
  TScripted t;
  t.Pair.StartClient();
  TzbBaseClientConnection* held = t.Client().btGetConnection();
  t.Pair.Network.Refuse = true;
  // A connect is tried again once within Timeout, then the transport fails.
  const int connects = t.Pair.Network.Connects;
  const TTestReply first = zbTestRequest(t.Client(), 302, Bytes("a"));
  EXPECT_EQ(first.Calls, 1);
  EXPECT_EQ(first.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(t.Pair.Network.Connects, connects + 2);
  EXPECT_TRUE(t.Client().Failed());
  EXPECT_FALSE(t.Client().IsConnected());

  // Failed: nothing goes near the network any more.
  held->Deactivate();
  const int writes = t.Client().ClientWrites;
  const TTestReply second = zbTestRequest(t.Client(), 303, Bytes("b"));
  EXPECT_EQ(second.Calls, 1);
  EXPECT_EQ(second.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(second.MsgID, 303u);
  t.Client().Post(0, 0, 0, 304, "c", 1, 0);
  t.Client().TerminateConnection(0, 5, 0);
  TzbSessionID session = 1;
  int32_t serverVersion = 0;
  EXPECT_EQ(t.Client().EstablishConnection(0, "u", "p", 0, 41201, serverVersion, session), zbErr::LostCommunication);
  EXPECT_EQ(t.Client().ClientWrites, writes);
  EXPECT_EQ(t.Pair.Network.Connects, connects + 2);

  // A stop clears the failure.
  t.Pair.Network.Refuse = false;
  t.Client().SetState(zbsStopped);
  EXPECT_FALSE(t.Client().Failed());
  t.Pair.StartClient();
  EXPECT_EQ(zbTestRequest(t.Client(), 305, Bytes("d")).ErrorCode, 0u);
}

TEST(PooledClientThreads, ARefusedAttachFailsTheTransportWith11276) {
  TScripted t;
  t.Pair.StartClient();
  TzbBaseClientConnection* held = t.Client().btGetConnection();
  t.Script.Marker = 1;  // the client's marker no longer matches
  EXPECT_EQ(zbErrorCodeOf([&] { t.Client().btGetConnection(); }), zbErr::LostCommunication);
  EXPECT_TRUE(t.Client().Failed());
  EXPECT_EQ(t.Client().ClientConnectionCount(), 1);
  held->Deactivate();
}

// --- Requests and posts ----------------------------------------------------------------

TEST(PooledClientThreads, RequestsCarryTheirBodiesCompressedOrNot) {
  TScripted t;
  t.Client().SetCompressType(1);
  t.Pair.StartClient();
  std::vector<uint8_t> repetitive(100000, 'z');
  std::vector<uint8_t> small(512, 'y');
  std::atomic<int> compressed{0};
  t.Script.SetOnOther([&](TzbBaseConnection*, const TzbBaseHeader& aHeader, const uint8_t*, uint64_t) {
    // Every request names the client's compress type; only bodies above
    // the limit that shrink travel compressed.
    EXPECT_EQ(aHeader.bhCompressType, 1);
    if (aHeader.bhUncompressedSize != 0) ++compressed;
    return false;
  });
  for (const auto& body : {repetitive, small, std::vector<uint8_t>{}}) {
    const TTestReply reply = zbTestRequest(t.Client(), 310, body);
    EXPECT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(reply.Data, body);
  }
  EXPECT_EQ(compressed, 1);
}

TEST(PooledClientThreads, AnswersOtherThanRepliesAndBrokenConnectionsReachTheCallbackAs11276) {
  TScripted t;
  t.Pair.StartClient();
  t.Script.SetOnOther([&](TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t*, uint64_t) {
    if (aHeader.bhMsgID == 320) {
      t.Pair.Server->Write(aConnection, aHeader.bhTransportID, aHeader.bhSessionID, 0, aHeader.bhMsgID, zbmtError,
                           zbErr::InvalidHandle, 0, 0, nullptr, 0);
      return true;
    }
    if (aHeader.bhMsgID == 321) {
      aConnection->ForceDisconnect();
      return true;
    }
    return false;
  });
  const TTestReply wrongType = zbTestRequest(t.Client(), 320, Bytes("a"));
  EXPECT_EQ(wrongType.Calls, 1);
  EXPECT_EQ(wrongType.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 1);

  const TTestReply broken = zbTestRequest(t.Client(), 321, Bytes("b"));
  EXPECT_EQ(broken.Calls, 1);
  EXPECT_EQ(broken.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(broken.MsgID, 321u);
  // The broken connection was freed, not given back; the next request
  // opens another.
  EXPECT_EQ(t.Client().ClientConnectionCount(), 0);
  EXPECT_EQ(zbTestRequest(t.Client(), 322, Bytes("c")).Data, Bytes("c"));
}

TEST(PooledClientThreads, ACallbackThatRaisesHearsItsAnswerOnce) {
  TScripted t;
  t.Pair.StartClient();
  int calls = 0;
  struct TCookie {
    int* Calls;
  } cookie{&calls};
  auto raising = [](TzbMsgID, uint32_t, const void*, int32_t, void* aCookie) {
    ++*static_cast<TCookie*>(aCookie)->Calls;
    throw std::runtime_error("caller's own failure");
  };
  EXPECT_THROW(t.Client().Request(0, 0, 0, 330, 0, "a", 1, raising, &cookie), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

TEST(PooledClientThreads, OtherTransportIDsAreRefusedWith9990) {
  TScripted t;
  t.Pair.StartClient();
  EXPECT_EQ(zbErrorCodeOf([&] { t.Client().Post(5, 0, 0, 340, "a", 1, 0); }), zbErr::InvalidHandle);
  const TTestReply reply = zbTestRequest(t.Client(), 341, Bytes("a"), 0, 5);
  EXPECT_EQ(reply.Calls, 1);
  EXPECT_EQ(reply.ErrorCode, zbErr::InvalidHandle);
  EXPECT_EQ(t.Script.Requests, 0);
}

TEST(PooledClientThreads, PostsAndTerminationsReachTheServerUnanswered) {
  TScripted t;
  t.Pair.StartClient();
  std::atomic<int> terminations{0};
  t.Script.SetOnOther([&](TzbBaseConnection*, const TzbBaseHeader& aHeader, const uint8_t*, uint64_t) {
    if (aHeader.bhMsgType != zbmtTerminateSession) return false;
    EXPECT_EQ(aHeader.bhSessionID, 77u);
    EXPECT_EQ(aHeader.bhTransportID, t.Client().TransportID());
    ++terminations;
    return true;
  });
  t.Client().Post(0, 77, 3, 350, "post", 4, 0);
  t.Client().TerminateConnection(0, 77, 0);
  EXPECT_TRUE(zbEventually([&] { return t.Script.Posts == 1 && terminations == 1; }));
  // Both went over the one pooled connection and gave it back.
  EXPECT_EQ(t.Client().ClientConnectionCount(), 1);
}

// --- Logon -------------------------------------------------------------------------------

TEST(PooledClientThreads, LogonAnswersDecideTheResult) {
  struct TCase {
    const char* Name;
    uint8_t Type;
    TzbMsgID MsgID;
    uint32_t Error;
    bool Body;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {"success", zbmtLogonReply, 1, 0, true, 0},
      {"refused by the server", zbmtLogonReply, 1, 10036, false, 10036},
      {"error answer", zbmtError, 1, 10036, false, zbErr::LostCommunication},
      {"another message id", zbmtLogonReply, 2, 0, true, zbErr::LostCommunication},
      {"short body", zbmtLogonReply, 1, 0, false, zbErr::LostCommunication},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScripted t;
    std::mutex seenLock;  // written on a worker
    TzbLogonRequest seen;
    t.Script.SetOnOther([&](TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aBuffer,
                           uint64_t aBufferSize) {
      if (aHeader.bhMsgType != zbmtLogon) return false;
      std::lock_guard guard(seenLock);
      EXPECT_EQ(zbReadLogonRequest(t.Pair.Server->LogonCipher(), aHeader, true, aBuffer, aBufferSize, seen), 0u);
      const auto reply = zbWriteLogonReply(4242, 41300);
      t.Pair.Server->Write(aConnection, aHeader.bhTransportID, 4242, 0, c.MsgID, c.Type, c.Error, 0, 0,
                           c.Body ? reply.data() : nullptr, c.Body ? 8 : 0);
      return true;
    });
    t.Pair.StartClient();
    TzbSessionID session = 9;
    int32_t serverVersion = 0;
    EXPECT_EQ(t.Client().EstablishConnection(0, "alice", "secret", 5000, 41201, serverVersion, session), c.Expected);
    std::lock_guard guard(seenLock);
    EXPECT_EQ(seen.UserName, "alice");
    EXPECT_EQ(seen.Password, "secret");
    EXPECT_EQ(seen.Timeout, 5000);
    EXPECT_EQ(seen.ClientVersion, 41201);
    EXPECT_EQ(session, c.Expected == 0 ? 4242u : 0u);
    EXPECT_EQ(serverVersion, c.Expected == 0 ? 41300 : 41201);
    // The connection goes back to the pool after every answer.
    EXPECT_EQ(t.Client().ClientConnectionCount(), 1);
  }
}

// --- Callback and heartbeat threads ----------------------------------------------------

TEST(PooledClientThreads, CallbackThreadsServeTheServersRequests) {
  TScripted t;
  t.Client().SetCallbackThreadCount(3);
  t.Pair.StartClient();
  // All three were answered 31 before the start ended.
  EXPECT_EQ(t.Script.Callbacks, 3);
  EXPECT_EQ(t.Client().CallbackThreadCountRunning(), 3);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 4);

  std::vector<TzbBaseConnection*> callbacks;
  {
    std::lock_guard guard(t.Script.Lock);
    callbacks = t.Script.CallbackConnections;
  }
  ASSERT_EQ(callbacks.size(), 3u);
  TzbMsgID id = 360;
  for (TzbBaseConnection* connection : callbacks) {
    // A request for the client's own session (transport id 0) is served by
    // the client's command handler, answered on the same connection.
    TTestReply reply;
    const std::vector<uint8_t> body = Bytes("from the server " + std::to_string(id));
    connection->Transact(0, 7, 0, id, zbmtRequest, 0, 0, 0, body.data(), static_cast<uint32_t>(body.size()),
                         zbTestReplyInto, &reply);
    EXPECT_EQ(reply.Calls, 1);
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(reply.Data, body);
    ++id;
  }
  EXPECT_EQ(t.Pair.ClientHandler->Processed, 3);
  // The stop ends the threads blocked on their reads.
  t.Client().SetState(zbsStopped);
  EXPECT_EQ(t.Client().CallbackThreadCountRunning(), 0);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 0);
  t.Script.ReleaseCallbacks();
}

TEST(PooledClientThreads, ARefusedCallbackConnectionFailsTheStart) {
  TScripted t;
  t.Client().SetCallbackThreadCount(2);
  t.Script.CallbackError = zbErr::InvalidParameter;
  EXPECT_EQ(zbErrorCodeOf([&] { t.Pair.StartClient(); }), zbErr::InvalidParameter);
  EXPECT_NE(t.Client().State(), zbsStarted);
  EXPECT_EQ(t.Client().CallbackThreadCountRunning(), 0);
  EXPECT_EQ(t.Client().ClientConnectionCount(), 0);
}

// Threads that wrote a heartbeat, and those of them that have ended.
std::atomic<int> gBeatingThreads{0};
std::atomic<int> gEndedBeatingThreads{0};

// Counts the calling thread among the beating ones once, and among the ended
// ones as it ends.
void NoteBeatingThread() {
  struct TNote {
    TNote() { gBeatingThreads.fetch_add(1, std::memory_order_acq_rel); }
    ~TNote() { gEndedBeatingThreads.fetch_add(1, std::memory_order_acq_rel); }
  };
  thread_local TNote note;
  (void)note;
}

TEST(PooledClientThreads, TheHeartbeatThreadBeatsUntilTheStop) {
  gBeatingThreads = 0;
  gEndedBeatingThreads = 0;
  TScripted t;
  t.Client().SetHeartbeatInterval(5);
  t.Client().OnClientWrite = [](uint8_t aMsgType) {
    if (aMsgType == zbmtHeartbeat) NoteBeatingThread();
  };
  t.Pair.StartClient();
  // One beat during the thread's start, then one per interval.
  EXPECT_TRUE(zbEventually([&] { return t.Script.Heartbeats >= 3; }));
  t.Client().SetState(zbsStopped);
  // The stop joins the heartbeat thread: no beat can follow it.
  EXPECT_EQ(gBeatingThreads.load(), 1);
  EXPECT_EQ(gEndedBeatingThreads.load(), 1);
}

TEST(PooledClientThreads, NetIdleStateIsPerThread) {
  TzbNetIdleEvent handler;
  uint32_t interval = 0;
  uint32_t mask = 0;
  EXPECT_FALSE(TzbBasePooledTransport::GetNetIdle(handler, interval, mask));
  TzbBasePooledTransport::SetNetIdle([](TObject*, TzbEventHandle) {}, 50, 7);
  ASSERT_TRUE(TzbBasePooledTransport::GetNetIdle(handler, interval, mask));
  EXPECT_EQ(interval, 50u);
  EXPECT_EQ(mask, 7u);
  std::thread([] {
    TzbNetIdleEvent other;
    uint32_t i = 0;
    uint32_t m = 0;
    EXPECT_FALSE(TzbBasePooledTransport::GetNetIdle(other, i, m));
  }).join();
  TzbBasePooledTransport::SetNetIdle(nullptr, 0, 0);
  EXPECT_FALSE(TzbBasePooledTransport::GetNetIdle(handler, interval, mask));
}

}  // namespace

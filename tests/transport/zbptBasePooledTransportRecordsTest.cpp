#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/zbTestSupport.h"
#include "transport/zbptBasePooledTransport.h"
#include "tests/zbTestWaits.h"

using namespace zbTestMedium;

namespace {

constexpr int32_t kClientVersion = 41201;

std::vector<uint8_t> TextBytes(const std::string& aText) { return std::vector<uint8_t>(aText.begin(), aText.end()); }

// A record found by its identifier, or nil; the hold goes with the scope.
struct TFoundTransport {
  TzbBaseRemoteTransport* Record = nullptr;
  uint32_t Error;
  explicit TFoundTransport(TzbTransportID aID) : Error(TzbBaseRemoteTransport::LookupByID(aID, Record)) {}
  ~TFoundTransport() {
    if (Record) Record->Unlock();
  }
};

// A client of the listening transport played byte by byte: one stream,
// the messages the test writes, the answers it reads.
class TRawClient {
 public:
  explicit TRawClient(TTestNetwork& aNetwork) : fHandle(aNetwork.Connect()) {}
  ~TRawClient() { Close(); }

  void Send(uint8_t aMsgType, TzbTransportID aTransportID, TzbSessionID aSessionID, TzbMsgID aMsgID,
            const void* aBody = nullptr, uint32_t aBodyLength = 0) {
    ASSERT_EQ(SendMessage(fHandle, zbHeaderVersion, aTransportID, aSessionID, 0, aMsgID, aMsgType, 0, 0, 0, aBody,
                          aBodyLength),
              0);
  }
  TzbBaseHeader Answer(std::vector<uint8_t>* aBody = nullptr) {
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    const uint64_t rest = ReadMessage(fHandle, zbDefaultMaxMessageSize, false, header, buffer);
    TzbMessageRest split;
    EXPECT_EQ(zbSplitMessage(header, buffer.Data(), rest, split), 0u);
    if (aBody) aBody->assign(split.Body, split.Body + split.BodyLength);
    return header;
  }

  // Registration: the new identity.
  void Register(uint32_t aHeartbeatInterval) {
    uint8_t body[4];
    zbPutUInt32(body, aHeartbeatInterval);
    Send(zbmtRegisterTransport, 0, 0, 0, body, 4);
    std::vector<uint8_t> marker;
    const TzbBaseHeader answer = Answer(&marker);
    ASSERT_EQ(answer.bhMsgType, zbmtTransportRegistered);
    ASSERT_EQ(answer.bhErrorCode, 0);
    ASSERT_EQ(marker.size(), 4u);
    ID = answer.bhTransportID;
    Marker = zbGetUInt32(marker.data());
  }
  // The error of an attach with aBody.
  uint16_t Attach(TzbTransportID aID, const std::vector<uint8_t>& aBody) {
    Send(zbmtAttachConnection, aID, 0, 0, aBody.empty() ? nullptr : aBody.data(),
         static_cast<uint32_t>(aBody.size()));
    const TzbBaseHeader answer = Answer();
    EXPECT_EQ(answer.bhMsgType, zbmtTransportRegistered);
    return answer.bhErrorCode;
  }
  // A logon through aCipher: the session identifier.
  TzbSessionID Logon(TzbLogonCipher& aCipher) {
    TzbLogonRequest request;
    request.UserName = "raw";
    request.Password = "client";
    request.ClientVersion = kClientVersion;
    const TzbLogonBody body = zbWriteLogonRequest(aCipher, request);
    Send(zbmtLogon, ID, 0, zbLogonMsgID, body.data(), static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> reply;
    const TzbBaseHeader answer = Answer(&reply);
    TzbSessionID session = 0;
    int32_t serverVersion = 0;
    EXPECT_EQ(zbReadLogonReply(answer, reply.data(), reply.size(), session, serverVersion), 0u);
    return session;
  }
  void Close() {
    if (fHandle >= 0) ::close(fHandle);
    fHandle = -1;
  }

  TzbTransportID ID = 0;
  uint32_t Marker = 0;

 private:
  int fHandle;
};

// A listening transport on the fake clock, and a sending one that reaches it.
struct TRecordsPair {
  TTestPair Pair;
  TTestClock Clock;

  TRecordsPair() { Pair.Server->UseClock(Clock); }
  TTestPooledTransport& Server() { return *Pair.Server; }
  TTestPooledTransport& Client() { return *Pair.Client; }
  TTestHandler& ServerHandler() { return *Pair.ServerHandler; }

  // A logon of the client: the engine session the server opened.
  TzbSessionID Logon(TzbSessionID* aRecordID = nullptr) {
    TzbSessionID record = 0;
    int32_t serverVersion = 0;
    EXPECT_EQ(Client().EstablishConnection(0, "alice", "secret", 5000, kClientVersion, serverVersion, record), 0u);
    if (aRecordID) *aRecordID = record;
    return LastEngineSession();
  }
  void AwaitCallbacks() { EXPECT_TRUE(zbTestCallbacksReady(Client())); }
  // The test handler numbers its sessions from 1001.
  TzbSessionID LastEngineSession() { return 1000 + static_cast<TzbSessionID>(Server().RemoteSessionCount()); }
  // The client's heartbeat thread beats once as it starts; that beat touches
  // the record, so a test moving the clock waits for it first.
  void AwaitFirstHeartbeat() {
    EXPECT_TRUE(zbEventually([&] { return Server().HeartbeatsServed.load() >= 1; }));
  }
  // One tick of the watchdog aMilliseconds later.
  void WatchdogAfter(uint32_t aMilliseconds) {
    Clock.Advance(aMilliseconds);
    Server().btWatchdog();
  }
};

// A counted interface for the data store.
class TValue : public TzbInterfacedObject {
  ZB_CLASS(TValue, TzbInterfacedObject)
};

// --- Identifiers -----------------------------------------------------------------------

TEST(PooledIdentifiers, AreRandomNeitherReservedNorLive) {
  TTestNetwork network;
  TTestHandler handler("Handler");
  TTestPooledTransport server(network, zbtmListen, "Server");
  server.SetCommandHandler(&handler);
  std::vector<TzbBaseRemoteTransport*> records;
  std::vector<TzbBaseRemoteSession*> sessions;
  std::set<uint32_t> transportIDs;
  std::set<uint32_t> sessionIDs;
  std::set<uint32_t> markers;
  for (int i = 0; i < 2000; ++i) {
    auto* record = zbNew<TzbBaseRemoteTransport>(&server, "127.0.0.1", zbHeaderVersion, 0);
    records.push_back(record);
    sessions.push_back(zbNew<TzbBaseRemoteSession>(&server, record, 5000 + i, kClientVersion, kClientVersion));
    transportIDs.insert(record->ID());
    sessionIDs.insert(sessions.back()->ID());
    markers.insert(record->Marker());
  }
  for (const auto* ids : {&transportIDs, &sessionIDs}) {
    EXPECT_EQ(ids->size(), 2000u);  // none named twice while live
    EXPECT_EQ(ids->count(0), 0u);
    EXPECT_EQ(ids->count(0xFFFFFFFFu), 0u);
  }
  EXPECT_EQ(markers.count(0), 0u);
  // Not handed out in order: few neighbours are consecutive numbers.
  int consecutive = 0;
  for (size_t i = 1; i < records.size(); ++i) consecutive += records[i]->ID() == records[i - 1]->ID() + 1;
  EXPECT_LT(consecutive, 10);
  EXPECT_GT(markers.size(), 1990u);
  EXPECT_EQ(server.RemoteTransportCount(), 2000);
  EXPECT_EQ(server.RemoteSessionCount(), 2000);

  for (TzbBaseRemoteSession* session : sessions) session->Free();
  for (TzbBaseRemoteTransport* record : records) record->Free();
  EXPECT_EQ(server.RemoteTransportCount(), 0);
  EXPECT_EQ(server.RemoteSessionCount(), 0);
  EXPECT_EQ(handler.RemovedSessions().size(), 2000u);
}

TEST(PooledIdentifiers, ReservedUnknownDestroyingAndFailedRecordsGive9990) {
  TTestNetwork network;
  TTestHandler handler("Handler");
  TTestPooledTransport server(network, zbtmListen, "Server");
  server.SetCommandHandler(&handler);
  auto* mine = zbNew<TzbBaseRemoteTransport>(&server, "127.0.0.1", zbHeaderVersion, 0);
  auto* other = zbNew<TzbBaseRemoteTransport>(&server, "127.0.0.1", zbHeaderVersion, 0);
  auto* session = zbNew<TzbBaseRemoteSession>(&server, mine, 1001, kClientVersion, kClientVersion);
  const TzbTransportID mineID = mine->ID();
  const TzbSessionID sessionID = session->ID();

  {
    TFoundTransport found(mineID);
    EXPECT_EQ(found.Error, 0u);
    EXPECT_EQ(found.Record, mine);
    TzbBaseRemoteSession* s = nullptr;
    EXPECT_EQ(TzbBaseRemoteSession::LookupByID(mine, sessionID, s), 0u);
    EXPECT_EQ(s, session);
    s->Unlock();
    // A session is found only through its own client transport.
    EXPECT_EQ(TzbBaseRemoteSession::LookupByID(other, sessionID, s), zbErr::InvalidHandle);
    EXPECT_EQ(TzbBaseRemoteSession::LookupByID(nullptr, sessionID, s), zbErr::InvalidHandle);
    EXPECT_EQ(s, nullptr);
  }
  for (const TzbTransportID id : {0u, 0xFFFFFFFFu}) {
    TFoundTransport found(id);
    EXPECT_EQ(found.Error, zbErr::InvalidHandle);
    TzbBaseRemoteSession* s = nullptr;
    EXPECT_EQ(TzbBaseRemoteSession::LookupByID(mine, id, s), zbErr::InvalidHandle);
  }

  // Failed: no longer found, though still there for whoever holds it.
  other->Lock();
  const TzbTransportID otherID = other->ID();
  other->Fail();
  EXPECT_EQ(TFoundTransport(otherID).Error, zbErr::InvalidHandle);
  // Destroying: Free while held; the holder still reads it.
  session->Lock();
  session->Free();
  TzbBaseRemoteSession* s = nullptr;
  EXPECT_EQ(TzbBaseRemoteSession::LookupByID(mine, sessionID, s), zbErr::InvalidHandle);
  EXPECT_EQ(session->ID(), sessionID);
  EXPECT_TRUE(handler.RemovedSessions().empty());
  session->Unlock();  // the last hold: gone now
  EXPECT_EQ(handler.RemovedSessions(), std::vector<TzbSessionID>{1001});
  other->Unlock();
  mine->Free();
  // Unknown: the numbers of records that went.
  EXPECT_EQ(TFoundTransport(mineID).Error, zbErr::InvalidHandle);
  EXPECT_EQ(TFoundTransport(otherID).Error, zbErr::InvalidHandle);
  EXPECT_EQ(TzbBaseRemoteSession::LookupByID(nullptr, sessionID, s), zbErr::InvalidHandle);
  EXPECT_EQ(server.RemoteTransportCount(), 0);
}

// Readers look records up by number while others fail and free them: a
// lookup either fails or returns a record that stays whole until released.
TEST(PooledIdentifiers, LookupsRacingFailAndFreeNeverSeeAFreedRecord) {
  TTestNetwork network;
  TTestHandler handler("Handler");
  TTestPooledTransport server(network, zbtmListen, "Server");
  server.SetCommandHandler(&handler);
  constexpr int kRecords = 64;
  for (int round = 0; round < 10; ++round) {
    std::vector<TzbTransportID> transportIDs;
    std::vector<std::pair<TzbTransportID, TzbSessionID>> sessionIDs;
    std::vector<TzbBaseRemoteTransport*> records;
    for (int i = 0; i < kRecords; ++i) {
      auto* record = zbNew<TzbBaseRemoteTransport>(&server, "127.0.0.1", zbHeaderVersion, 0);
      auto* session = zbNew<TzbBaseRemoteSession>(&server, record, 1 + i, kClientVersion, kClientVersion);
      records.push_back(record);
      transportIDs.push_back(record->ID());
      sessionIDs.emplace_back(record->ID(), session->ID());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
      readers.emplace_back([&, t] {
        std::mt19937 random(static_cast<uint32_t>(round * 7 + t));
        while (!stop.load()) {
          const auto& [transportID, sessionID] = sessionIDs[random() % sessionIDs.size()];
          TzbBaseRemoteTransport* record = nullptr;
          if (TzbBaseRemoteTransport::LookupByID(transportID, record) != 0) continue;
          TzbBaseRemoteSession* session = nullptr;
          if (TzbBaseRemoteSession::LookupByID(record, sessionID, session) == 0) {
            EXPECT_EQ(session->ID(), sessionID);
            EXPECT_EQ(session->RemoteTransport(), record);
            session->Unlock();
          }
          EXPECT_EQ(record->ID(), transportID);
          found.fetch_add(1);
          record->Unlock();
        }
      });
    // Half fail (their sessions fail and go with them), half are freed as
    // owners do.
    for (int i = 0; i < kRecords; ++i) {
      if (i % 2 == 0) {
        records[i]->Fail();
      } else {
        TzbBaseRemoteSession* session = nullptr;
        if (TzbBaseRemoteSession::LookupByID(records[i], sessionIDs[i].second, session) == 0) {
          session->Free();
          session->Unlock();
        }
        records[i]->Free();
      }
      std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& t : readers) t.join();
    for (const TzbTransportID id : transportIDs) EXPECT_EQ(TFoundTransport(id).Error, zbErr::InvalidHandle);
    EXPECT_EQ(server.RemoteTransportCount(), 0);
    EXPECT_EQ(server.RemoteSessionCount(), 0);
  }
  EXPECT_EQ(handler.RemovedSessions().size(), 10u * kRecords);
}

// --- Records ---------------------------------------------------------------------------

TEST(PooledRecords, ASilentClientFailsAfterTwoAndWithinThreeHeartbeatsOnce) {
  TRecordsPair t;
  t.Client().SetHeartbeatInterval(10000);  // announced; its thread beats once at the start, then never here
  t.Pair.Start();
  const TzbSessionID engineSession = t.Logon();
  const TzbTransportID id = t.Client().TransportID();
  ASSERT_EQ(TFoundTransport(id).Error, 0u);
  t.AwaitFirstHeartbeat();

  t.WatchdogAfter(10000);
  t.WatchdogAfter(10000);  // exactly two intervals: still alive
  EXPECT_EQ(TFoundTransport(id).Error, 0u);
  EXPECT_TRUE(t.ServerHandler().FailedSessionIDs().empty());
  t.WatchdogAfter(10000);
  EXPECT_EQ(TFoundTransport(id).Error, zbErr::InvalidHandle);
  EXPECT_EQ(t.ServerHandler().FailedSessionIDs(), std::vector<TzbSessionID>{engineSession});
  EXPECT_EQ(t.ServerHandler().RemovedSessions(), std::vector<TzbSessionID>{engineSession});
  // Its connections were forced off; the record went with the last.
  EXPECT_TRUE(zbEventually([&] { return t.Server().RemoteTransportCount() == 0; }));
  EXPECT_TRUE(zbEventually([&] { return t.Server().ServerConnectionCount() == 0; }));
  t.WatchdogAfter(30000);
  t.Pair.Server->SetActive(false);
  EXPECT_EQ(t.ServerHandler().FailedSessionIDs().size(), 1u);
  EXPECT_EQ(t.ServerHandler().RemovedSessions().size(), 1u);
}

TEST(PooledRecords, HeartbeatsKeepAClientAlive) {
  TRecordsPair t;
  t.Pair.StartServer();
  TRawClient raw(t.Pair.Network);
  raw.Register(10000);
  raw.Logon(t.Server().LogonCipher());
  for (int i = 0; i < 5; ++i) {
    t.Clock.Advance(15000);
    raw.Send(zbmtHeartbeat, raw.ID, 0, 0);
    // The heartbeat is served on a worker: its touch lands before the tick
    // once a request behind it on the same stream was answered.
    raw.Send(zbmtRequest, raw.ID, 0, 5);
    EXPECT_EQ(raw.Answer().bhMsgType, zbmtReply);
    t.Server().btWatchdog();
  }
  EXPECT_EQ(TFoundTransport(raw.ID).Error, 0u);
  EXPECT_TRUE(t.ServerHandler().FailedSessionIDs().empty());
}

TEST(PooledRecords, ATerminatedSessionIsRemovedOnceAndNeverReportedFailed) {
  TRecordsPair t;
  t.Pair.Start();
  TzbSessionID record = 0;
  const TzbSessionID engineSession = t.Logon(&record);
  t.Client().TerminateConnection(0, record, 1000);
  EXPECT_TRUE(zbEventually([&] { return t.ServerHandler().RemovedSessions().size() == 1; }));
  EXPECT_EQ(t.ServerHandler().RemovedSessions(), std::vector<TzbSessionID>{engineSession});
  EXPECT_EQ(t.Server().RemoteSessionCount(), 0);
  // A request for it now finds no session.
  EXPECT_EQ(zbTestRequest(t.Client(), 10, {}, record).ErrorCode, zbErr::InvalidHandle);
  t.Pair.Client->SetActive(false);
  t.Pair.Server->SetActive(false);
  EXPECT_EQ(t.ServerHandler().RemovedSessions().size(), 1u);
  EXPECT_TRUE(t.ServerHandler().FailedSessionIDs().empty());
}

TEST(PooledRecords, ALostClientKeepsItsSessionsForLostConnectionTimeoutAndAReconnectKeepsThem) {
  TRecordsPair t;
  t.Pair.StartServer();
  auto raw = std::make_unique<TRawClient>(t.Pair.Network);
  raw->Register(0);  // no heartbeats
  const TzbTransportID id = raw->ID;
  const uint32_t marker = raw->Marker;
  const TzbSessionID session = raw->Logon(t.Server().LogonCipher());
  auto isLost = [&] {
    TFoundTransport found(id);
    return found.Record && found.Record->IsLost();
  };
  auto sessionLives = [&] {
    TFoundTransport found(id);
    TzbBaseRemoteSession* s = nullptr;
    if (!found.Record || TzbBaseRemoteSession::LookupByID(found.Record, session, s) != 0) return false;
    s->Unlock();
    return true;
  };

  t.WatchdogAfter(60000);  // not lost, no heartbeats: not watched
  EXPECT_TRUE(sessionLives());
  raw.reset();  // every connection gone
  ASSERT_TRUE(zbEventually(isLost));
  t.WatchdogAfter(zbptDefaultLostConnectionTimeout);  // exactly the timeout: kept
  EXPECT_TRUE(sessionLives());

  // A new connection with the marker revives it.
  TRawClient again(t.Pair.Network);
  uint8_t body[4];
  zbPutUInt32(body, marker);
  EXPECT_EQ(again.Attach(id, std::vector<uint8_t>(body, body + 4)), 0);
  EXPECT_FALSE(isLost());
  t.WatchdogAfter(60000);
  EXPECT_TRUE(sessionLives());
  again.Send(zbmtRequest, id, session, 11);
  EXPECT_EQ(again.Answer().bhErrorCode, 0);

  // Lost once more, and past the timeout: failed with its session.
  again.Close();
  ASSERT_TRUE(zbEventually(isLost));
  t.WatchdogAfter(zbptDefaultLostConnectionTimeout + 1);
  EXPECT_FALSE(sessionLives());
  EXPECT_EQ(TFoundTransport(id).Error, zbErr::InvalidHandle);
  EXPECT_EQ(t.ServerHandler().FailedSessionIDs().size(), 1u);
  EXPECT_EQ(t.ServerHandler().RemovedSessions().size(), 1u);
  EXPECT_TRUE(zbEventually([&] { return t.Server().RemoteTransportCount() == 0; }));
}

TEST(PooledRecords, ARecordWithoutSessionsGoesWithItsLastConnection) {
  TRecordsPair t;
  t.Pair.StartServer();
  auto first = std::make_unique<TRawClient>(t.Pair.Network);
  first->Register(0);
  const TzbTransportID id = first->ID;
  TRawClient second(t.Pair.Network);
  uint8_t body[4];
  zbPutUInt32(body, first->Marker);
  ASSERT_EQ(second.Attach(id, std::vector<uint8_t>(body, body + 4)), 0);
  first.reset();
  // One connection left once the server saw the first go: still there.
  ASSERT_TRUE(zbEventually([&] { return t.Server().ServerConnectionCount() == 1; }));
  EXPECT_EQ(TFoundTransport(id).Error, 0u);
  second.Close();
  EXPECT_TRUE(zbEventually([&] { return t.Server().RemoteTransportCount() == 0; }));
  EXPECT_EQ(TFoundTransport(id).Error, zbErr::InvalidHandle);
}

TEST(PooledRecords, AttachAndCallbackSetNeedTheirOwnRecordAndExactlyTheMarker) {
  TRecordsPair t;
  t.Pair.StartServer();
  TRawClient owner(t.Pair.Network);
  owner.Register(0);
  TRawClient stranger(t.Pair.Network);
  stranger.Register(0);
  uint8_t right[4];
  zbPutUInt32(right, owner.Marker);
  const std::vector<uint8_t> marker(right, right + 4);
  std::vector<uint8_t> longer = marker;
  longer.push_back(0);
  std::vector<uint8_t> wrong = marker;
  wrong[0] ^= 1;

  struct TCase {
    const char* Name;
    TzbTransportID ID;
    std::vector<uint8_t> Body;
    uint16_t Expected;
  };
  const TCase cases[] = {
      {"no body", owner.ID, {}, zbErr::InvalidHandle},
      {"three bytes", owner.ID, {right, right + 3}, zbErr::InvalidHandle},
      {"five bytes", owner.ID, longer, zbErr::InvalidHandle},
      {"another marker", owner.ID, wrong, zbErr::InvalidHandle},
      {"unknown transport", owner.ID ^ 0x5A5A5A5A, marker, zbErr::InvalidHandle},
      {"reserved transport", 0xFFFFFFFFu, marker, zbErr::InvalidHandle},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRawClient client(t.Pair.Network);
    EXPECT_EQ(client.Attach(c.ID, c.Body), c.Expected);
  }
  // A registered connection neither registers nor attaches again.
  EXPECT_EQ(stranger.Attach(owner.ID, marker), zbErr::InvalidHandle);
  uint8_t interval[4] = {};
  stranger.Send(zbmtRegisterTransport, 0, 0, 0, interval, 4);
  const TzbBaseHeader again = stranger.Answer();
  EXPECT_EQ(again.bhErrorCode, zbErr::InvalidHandle);
  EXPECT_EQ(again.bhTransportID, stranger.ID);

  // A callback connection only for the connection's own record.
  stranger.Send(zbmtSetCallback, owner.ID, 0, 0);
  TzbBaseHeader answer = stranger.Answer();
  EXPECT_EQ(answer.bhMsgType, zbmtCallbackSet);
  EXPECT_EQ(answer.bhErrorCode, zbErr::InvalidParameter);
  stranger.Send(zbmtSetCallback, 0x12345678, 0, 0);
  EXPECT_EQ(stranger.Answer().bhErrorCode, zbErr::InvalidHandle);
  TRawClient right2(t.Pair.Network);
  EXPECT_EQ(right2.Attach(owner.ID, marker), 0);
  right2.Send(zbmtSetCallback, owner.ID, 0, 0);
  answer = right2.Answer();
  EXPECT_EQ(answer.bhErrorCode, 0);
  EXPECT_EQ(answer.bhSessionID, 0u);
  // Parked once answered.
  EXPECT_TRUE(zbEventually([&] {
    TFoundTransport found(owner.ID);
    return found.Record && found.Record->SupportsCallbacks();
  }));
}

TEST(PooledRecords, TheWatchdogThreadTicksOnAWorker) {
  TRecordsPair t;
  t.Server().SetWatchdogInterval(10);
  t.Client().SetHeartbeatInterval(10000);
  t.Pair.Start();
  const TzbSessionID engineSession = t.Logon();
  t.AwaitFirstHeartbeat();
  t.Clock.Advance(20001);
  // A message that reaches the record after the clock moved (a callback
  // connection attaching late, or the next real heartbeat on a loaded
  // machine) touches it at the new time: the clock moves on again then.
  int polls = 0;
  EXPECT_TRUE(zbEventually([&] {
    if (t.ServerHandler().FailedSessionIDs().size() == 1) return true;
    if (++polls % 40 == 0) t.Clock.Advance(20001);
    return false;
  }));
  EXPECT_EQ(t.ServerHandler().FailedSessionIDs(), std::vector<TzbSessionID>{engineSession});
  EXPECT_TRUE(zbEventually([&] { return t.Server().RemoteTransportCount() == 0; }));
}

// --- Calls from the server to a client -------------------------------------------------

TEST(PooledServerCalls, WithoutCallbackConnectionsARequestReports11276AtOnce) {
  TRecordsPair t;
  t.Pair.Start();
  const TzbSessionID engineSession = t.Logon();
  const TTestReply reply = zbTestRequest(t.Server(), 70, TextBytes("x"), engineSession);
  EXPECT_EQ(reply.Calls, 1);
  EXPECT_EQ(reply.MsgID, 70u);
  EXPECT_EQ(reply.ErrorCode, zbErr::LostCommunication);
  // Posts go nowhere; a reverse logon is not possible.
  t.Server().Post(0, engineSession, 0, 71, nullptr, 0, 100);
  TzbSessionID session = 5;
  int32_t serverVersion = 0;
  EXPECT_EQ(t.Server().EstablishConnection(t.Client().TransportID(), "u", "p", 100, kClientVersion, serverVersion,
                                           session),
            zbErr::NotSupported);
  EXPECT_EQ(session, 0u);
  // An unknown client transport: the call ends without an answer.
  EXPECT_EQ(zbTestRequest(t.Server(), 72, {}, 1, 0x7777).Calls, 0);
  EXPECT_EQ(zbTestRequest(t.Server(), 73, {}, 424242).Calls, 0);
  EXPECT_EQ(t.Pair.ClientHandler->Processed, 0);
}

// A handler that serves a request by asking its client first, through the
// session callback of the request it serves.
TEST(PooledServerCalls, AHandlerAsksItsClientThroughTheSessionCallback) {
  // What the handlers write is declared before the transports, so that it
  // outlives any handler still running while they stop.
  TzbIntf<IInterface> kept;
  std::atomic<TzbSessionID> clientSaw{0};
  TRecordsPair t;
  t.Client().SetCallbackThreadCount(2);
  t.ServerHandler().OnProcess = [&](TzbDataMessage& aMsg) {
    kept = TzbBaseTransport::GetSessionCallback();
    ASSERT_TRUE(kept);
    TzbIntf<IzbSessionRequests> adopted = kept.Query<IzbSessionRequests>();
    ASSERT_TRUE(adopted);
    void* reply = nullptr;
    uint32_t replyLen = 0;
    const std::string question = "what is " + std::to_string(aMsg.dmMsg);
    const uint32_t error = adopted->ProcessRequestWithoutSender(0, 900, 2000, question.data(),
                                                                static_cast<uint32_t>(question.size()), &reply,
                                                                &replyLen, nmdByteArray);
    std::string answer(static_cast<const char*>(reply), replyLen);
    zbFreeMem(reply);
    answer = std::to_string(error) + ":" + answer;
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, answer.data(), static_cast<int32_t>(answer.size()));
  };
  t.Pair.ClientHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    clientSaw = aMsg.dmSessionID;
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  t.Pair.Start();
  TzbSessionID record = 0;
  t.Logon(&record);
  t.AwaitCallbacks();
  const TTestReply reply = zbTestRequest(t.Client(), 55, {}, record);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(std::string(reply.Data.begin(), reply.Data.end()), "0:what is 55");
  // The client heard it for its own session, as the logon named it.
  EXPECT_EQ(clientSaw.load(), record);

  // Disconnected, the callback refuses every call with 11276.
  TzbIntf<IzbInternalSessionCallback> callback = kept.Query<IzbInternalSessionCallback>();
  ASSERT_TRUE(callback);
  callback->Disconnect();
  TTestReply late;
  callback->Request(0, 901, 100, "?", 1, zbTestReplyInto, &late);
  EXPECT_EQ(late.Calls, 1);
  EXPECT_EQ(late.ErrorCode, zbErr::LostCommunication);
  TzbIntf<IzbSessionRequests> adopted = kept.Query<IzbSessionRequests>();
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->ProcessRequest(nullptr, 0, 902, 100, "?", 1, nullptr, nullptr, nmdByteArray),
            zbErr::LostCommunication);
  const int posts = t.Server().ServerPosts.load();
  callback->Post(0, 903, "?", 1, 100);
  // A post is written before it returns: this one was never written.
  EXPECT_EQ(t.Server().ServerPosts.load(), posts);
  TzbIntf<IzbSessionInfo> info = kept.Query<IzbSessionInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetSessionID(), 0u);
  EXPECT_EQ(t.Pair.ClientHandler->Processed, 1);
}

TEST(PooledServerCalls, RequestsAndPostsReachTheClientByEngineSessionAndByReverseLogon) {
  // Outlives the client handler that writes it (see above).
  std::atomic<TzbSessionID> seen{0};
  TRecordsPair t;
  t.Client().SetCallbackThreadCount(1);
  t.Client().SetCompressType(6);
  t.Server().SetCompressType(6);
  t.Pair.Start();
  TzbSessionID record = 0;
  const TzbSessionID engineSession = t.Logon(&record);
  t.AwaitCallbacks();
  std::vector<uint8_t> big(4000, 'z');

  // By engine session: the client hears of its own session record.
  TTestReply reply = zbTestRequest(t.Server(), 80, big, engineSession);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, big);
  t.Server().Post(0, engineSession, 0, 81, big.data(), static_cast<int32_t>(big.size()), 1000);
  EXPECT_TRUE(zbEventually([&] { return t.Pair.ClientHandler->Processed == 2; }));

  // A reverse logon opens a session on the client; calls for it carry
  // $FFFFFFFF and the session as given.
  const TzbTransportID client = t.Client().TransportID();
  TzbSessionID reverse = 0;
  int32_t serverVersion = 0;
  ASSERT_EQ(t.Server().EstablishConnection(client, "server", "pw", 1000, kClientVersion, serverVersion, reverse), 0u);
  EXPECT_NE(reverse, 0u);
  t.Pair.ClientHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    seen = aMsg.dmSessionID;
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  reply = zbTestRequest(t.Server(), 82, {}, reverse, client);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(seen.load(), 1001u);  // the client's handler opened it
  t.Server().TerminateConnection(client, reverse, 1000);
  EXPECT_TRUE(zbEventually([&] { return t.Pair.ClientHandler->RemovedSessions().size() == 1; }));
  // Once terminated the client no longer knows it.
  EXPECT_EQ(zbTestRequest(t.Server(), 83, {}, reverse, client).ErrorCode, zbErr::InvalidHandle);
}

// One server request holds the only callback connection while the client
// serves it slowly; a second waits for a connection. Failing the record
// wakes the waiter and breaks the connection in use: both hear 11276 once.
TEST(PooledServerCalls, FailingARecordEndsTheCallsThatWaitOrTalk) {
  // The client handler may still run while the transports stop: the flags
  // it reads outlive them.
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  TRecordsPair t;
  t.Client().SetCallbackThreadCount(1);
  t.Pair.ClientHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    inside = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
  };
  t.Pair.Start();
  const TzbSessionID engineSession = t.Logon();
  t.AwaitCallbacks();
  TTestReply talking;
  TTestReply waiting;
  std::thread first([&] { talking = zbTestRequest(t.Server(), 90, {}, engineSession); });
  ASSERT_TRUE(zbEventually([&] { return inside.load(); }));
  std::thread second([&] {
    t.Server().Request(0, engineSession, 0, 91, 20000, nullptr, 0, zbTestReplyInto, &waiting);
  });
  {
    TFoundTransport found(t.Client().TransportID());
    ASSERT_EQ(found.Error, 0u);
    // The second caller is counted among the waiters before the record fails.
    ASSERT_TRUE(zbEventually([&] { return found.Record->WaitingForCallbacks() == 1; }));
    found.Record->Fail();
  }
  second.join();
  release = true;
  first.join();
  EXPECT_EQ(talking.Calls, 1);
  EXPECT_EQ(talking.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(waiting.Calls, 1);
  EXPECT_EQ(waiting.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(t.ServerHandler().FailedSessionIDs(), std::vector<TzbSessionID>{engineSession});
  EXPECT_TRUE(zbEventually([&] { return t.Server().RemoteTransportCount() == 0; }));
}

TEST(PooledServerCalls, TheDataStoreKeepsTheFirstInterfaceUnderAName) {
  TzbIntf<IzbSessionDataStore> store(zbNew<TzbRemoteSessionCallback>(1, 2));
  TzbIntf<IInterface> first(zbNew<TValue>());
  TzbIntf<IInterface> second(zbNew<TValue>());
  auto* firstObject = dynamic_cast<TValue*>(first.Get());
  const int32_t base = firstObject->RefCount();
  EXPECT_FALSE(store->Find("Cursor"));
  EXPECT_FALSE(store->GetOrAdd("Cursor", first.Get()));
  EXPECT_EQ(firstObject->RefCount(), base + 1);
  // Another value under the same name, in any case: the first stays.
  EXPECT_EQ(store->GetOrAdd("CURSOR", second.Get()).Get(), first.Get());
  EXPECT_EQ(store->Find("cursor").Get(), first.Get());
  EXPECT_FALSE(store->GetOrAdd("Other", nullptr));
  EXPECT_FALSE(store->Find("Other"));
  EXPECT_EQ(store->Take("Cursor").Get(), first.Get());
  EXPECT_EQ(firstObject->RefCount(), base);
  EXPECT_FALSE(store->Take("Cursor"));
  // What is stored when the callback goes is released with it.
  EXPECT_FALSE(store->GetOrAdd("Kept", first.Get()));
  store = nullptr;
  EXPECT_EQ(firstObject->RefCount(), base);
}

}  // namespace

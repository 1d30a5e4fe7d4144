/*
 * Runs transports, command handlers, plugins and the logon throttle without a network or real
 * waiting. TTestTransport stands in for the medium: messages enter through btProcessMessage or
 * btDispatchReceived, reach the linked command handler on the same thread, and what the handler
 * answers comes back through the thread's current transport into Replies. Error answers and sends
 * end up in Written, control messages in Controls. Handlers, names and modes are set before a
 * transport is started, and the transport is normally destroyed before its handler. Global hooks
 * and the thread's stored error outlive a test, so the tests that touch them put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbllLogonThrottle.h"
#include "transport/zbllTransport.h"

// The engine class a listening transport asks for its server name, found by
// its class name; the namespace keeps the name.
namespace fake {
// Derives from the engine class of the same name, so it can stand wherever a handler is linked to
// an engine. The tests need it for its server name alone.
class TzbServerEngine : public ::TzbServerEngine {
 public:
  explicit TzbServerEngine(std::string aServerName) : ::TzbServerEngine(nullptr), Served(std::move(aServerName)) {}
  TGUID GetServerGuid() override { return TGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"); }
  std::string GetServerName() override { return Served; }
  const TzbServerExceptionClass* bseExceptionClass() override {
    return zbServerExceptionClassOf<EzbServerEngineException>();
  }
  // Sessions are refused outright, because the tests open theirs through the command handler or
  // through an event.
  uint32_t SessionOpenEx(TzbAbstractSession*&, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t) override {
    return zbErr::NotSupported;
  }
  // May be empty, which plays an engine that has no name to offer.
  std::string Served;
};
}  // namespace fake

namespace {

// Hands the new object to the caller as its owner. The tests rely on this to choose the order of
// destruction with reset().
template <class T, class... A>
std::unique_ptr<T> New(A&&... aArgs) {
  return std::unique_ptr<T>(new T(std::forward<A>(aArgs)...));
}

// One answer as it left the handler. The data is a copy, since the handler's buffer need not live
// past the call.
struct TReply {
  TzbMsgID MsgID;
  uint32_t ErrorCode;
  std::vector<uint8_t> Data;
};

// Records what the discovery was asked and stops it when told.
class TTestBroadcast : public TzbInterfacedObject, public IzbActiveBroadcast {
 public:
  // Keeps a reference to the counter of the transport that started the discovery, so the transport
  // has to outlive this object.
  explicit TTestBroadcast(int& aStops) : Stops(aStops) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    // The broadcast interface is tried first and the base class answers for the rest. Without the
    // second step the interfaces of the base could not be reached.
    if (zbQueryInterfaces<IzbActiveBroadcast>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Both bases declare the reference counting. Forwarding it to TzbInterfacedObject makes the two
  // share one count.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void Suspend() override {}
  void Resume() override {}
  void Stop() override { ++Stops; }
  int& Stops;
};

// A transport without a medium: it records replies, answers discovery with
// ServersFound and runs on a fake clock.
class TTestTransport : public TzbBaseDirectTransport {
  ZB_CLASS(TTestTransport, TzbBaseDirectTransport)

 public:
  explicit TTestTransport(const std::string& aName = "Transport") : TzbBaseDirectTransport(nullptr) {
    SetName(aName);
    // The clock reads Now and the sleep is written down and returns at once, without moving Now. A
    // test has to advance the time itself, and it sees the waits as numbers.
    SetClock([this] { return Now; }, [this](uint32_t aMs) { Sleeps.push_back(aMs); });
  }

  std::string GetName() override { return "Test"; }
  bool Supported() override { return IsSupported; }
  // Delivers the replies before it returns, so the names are complete by the time the transport
  // starts its recorded wait.
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) override {
    BroadcastInterval = aInterval;
    for (const std::string& name : ServersFound) {
      // The holder releases the reply at the end of the round, so a handler that wants to keep it
      // needs a reference of its own.
      TzbIntf<IzbBroadcastReply> reply(zbNew<TzbBroadcastReply>(name, TGUID(), 41201));
      aHandler->ReplyReceived(reply.Get());
    }
    return TzbIntf<IzbActiveBroadcast>(zbNew<TTestBroadcast>(BroadcastStops));
  }
  bool IsConnected() override { return false; }
  int32_t ConnectionCount() override { return 0; }
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t, int32_t&,
                               TzbSessionID&) override {
    return zbErr::NotSupported;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback, void*) override {}
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}
  void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen) override {
    // The base comes first because it may throw, as it does when the transport is not started. An
    // answer it refuses is then not recorded as sent.
    TzbBaseDirectTransport::btReply(aMsgID, aErrorCode, aReplyData, aReplyDataLen);
    const auto* bytes = static_cast<const uint8_t*>(aReplyData);
    Replies.push_back({aMsgID, aErrorCode, std::vector<uint8_t>(bytes, bytes + aReplyDataLen)});
  }

  void Write(TObject* aConnection, TzbTransportID aTransportID, TzbSessionID aSessionID,
             TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode,
             uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override {
    // The base keeps the statistics and applies the send limit. It is called outside the lock, so
    // that sends from several threads really meet in its counters.
    TzbBaseDirectTransport::Write(aConnection, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType,
                                  aErrorCode, aCompressType, aUncompressedSize, aBuffer, aBufferSize);
    std::lock_guard guard(WrittenLock);  // sends may come from several threads
    Written.push_back({aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode});
  }
  void btReceivedControl(TzbDispatchAction aAction, TObject*, const TzbBaseHeader&, const uint8_t*,
                         uint64_t) override {
    // The base is not called, so a registration or logon has no effect beyond this entry.
    Controls.push_back(aAction);
  }

  struct TWritten {
    TzbTransportID TransportID;
    TzbSessionID SessionID;
    TzbThreadPriority Priority;
    TzbMsgID MsgID;
    uint8_t MsgType;
    uint32_t ErrorCode;
  };
  // Guards Written alone. Replies, Controls and Sleeps have no lock, so the tests with several
  // threads must not cause entries there.
  std::mutex WrittenLock;
  std::vector<TWritten> Written;
  std::vector<TzbDispatchAction> Controls;

  // Sends aBytes as the medium would after compressing nothing.
  void SendBody(uint32_t aBytes) { Write(nullptr, 1, 2, 0, 100, 1, 0, 0, 0, nullptr, aBytes); }

  // Milliseconds, moved by the tests alone.
  uint32_t Now = 0;
  std::vector<uint32_t> Sleeps;
  std::vector<std::string> ServersFound;
  uint32_t BroadcastInterval = 0;
  int BroadcastStops = 0;
  // Supported() reports it. Changing it does not change the state by itself; the transport asks
  // when the mode is set and when it is started.
  bool IsSupported = true;
  std::vector<TReply> Replies;
};

// A command handler that answers every message it serves with its body
// turned around, unless a plugin takes it first.
class TTestCommandHandler : public TzbBaseCommandHandler {
  ZB_CLASS(TTestCommandHandler, TzbBaseCommandHandler)

 public:
  explicit TTestCommandHandler(const std::string& aName = "CommandHandler") : TzbBaseCommandHandler(nullptr) {
    SetName(aName);
  }
  // A linked transport reports this value as its own server GUID.
  TGUID bchGetServerGuid() override { return TGUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"); }
  std::string bchGetServerName() override { return ServerName; }
  uint32_t bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName, const std::string&,
                         const std::string& aConnectedFrom, uint32_t, int32_t, TzbSessionID& aSessionID,
                         int32_t& aServerVersion) override {
    Seen.push_back("add " + aUserName + " from " + aConnectedFrom);
    // A session is opened straight from btAddSession and not while a message is processed, so no
    // current transport is expected on the thread.
    EXPECT_EQ(TzbBaseTransport::CurrentTransport(), nullptr);
    (void)aTransport;
    // A fixed id and version, so that a caller can tell that these two values came through to it.
    aSessionID = 77;
    aServerVersion = zbVersionNumber;
    return 0;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID aSessionID) override {
    Seen.push_back(Format("remove %d", {aSessionID}));
    return 0;
  }
  void bchProcess(TzbDataMessage& aMsg) override {
    Seen.push_back(Format("process %d", {aMsg.dmMsg}));
    // Just id 300 is answered here. Other ids go to the base, which offers them to the plugins; an
    // id that nobody takes gets no answer.
    if (aMsg.dmMsg != 300) return TzbBaseCommandHandler::bchProcess(aMsg);
    TzbRequestReader reader(aMsg);
    std::string text = reader.ReadString();
    std::reverse(text.begin(), text.end());
    reader.Reply().WriteString(text);
    // Sends the error code of the request back, so a test can see that it reached the handler.
    reader.Reply().SetError(aMsg.dmErrorCode);
    // Goes out through the thread's current transport. The handler is not told which transport
    // that is.
    reader.Reply().Send();
  }

  // Empty by default, which sends a listening transport on to the engine for its name.
  std::string ServerName;
  std::vector<std::string> Seen;
};

// A plugin command handler that answers its ids with its own name.
class TTestPluginHandler : public TzbBasePluginCommandHandler {
  ZB_CLASS(TTestPluginHandler, TzbBasePluginCommandHandler)

 public:
  // The journal is shared by several plugins, so it shows the order in which they are called. It
  // must outlive them.
  TTestPluginHandler(const std::string& aName, TzbMsgID aOwnID, std::vector<std::string>& aJournal)
      : TzbBasePluginCommandHandler(nullptr), OwnID(aOwnID), Journal(aJournal) {
    SetName(aName);
  }
  void bpchAddSession(TzbBaseTransport*, const std::string& aUserName, TzbSessionID aSessionID) override {
    Journal.push_back(Format("%s add %s %d", {Name(), aUserName, aSessionID}));
    // Thrown after the entry is made, so the journal shows that the plugin was told even though it
    // failed.
    if (RaiseOnAdd) throw EzbBaseException(zbErr::InvalidParameter, "no room for " + aUserName);
  }
  void bpchRemoveSession(TzbBaseTransport*, TzbSessionID aSessionID) override {
    Journal.push_back(Format("%s remove %d", {Name(), aSessionID}));
  }
  void bpchSessionFailed(TzbBaseTransport*, TzbSessionID aSessionID) override {
    Journal.push_back(Format("%s failed %d", {Name(), aSessionID}));
  }
  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override {
    Journal.push_back(Format("%s offered %d", {Name(), aMsg.dmMsg}));
    // Returning with aHandled untouched passes the message on to the next plugin. Setting it after
    // the answer ends the round.
    if (aMsg.dmMsg != OwnID) return;
    TzbReplyWriter reply(aMsg.dmMsg);
    reply.WriteString(Name());
    reply.Send();
    aHandled = true;
  }

  TzbMsgID OwnID;
  std::vector<std::string>& Journal;
  bool RaiseOnAdd = false;
};

class TTestPluginEngine : public TzbBasePluginEngine {
  ZB_CLASS(TTestPluginEngine, TzbBasePluginEngine)

 public:
  TTestPluginEngine() : TzbBasePluginEngine(nullptr) { SetName("PluginEngine"); }
};

// Keeps the parts of a log call that the tests compare; time and bias are dropped.
struct TLogEntry {
  std::string Msg;
  uint32_t MsgNumber;
  TzbLogPriority Priority;
  std::string Category;
};

class TRecordingLog : public TzbBaseLog {
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  // Enabled from the start, so that entries arrive without further setup.
  TRecordingLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime, int32_t) override {
    Entries.push_back({aMsg, aMsgNumber, aPriority, aCategory});
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    // Formats first and takes the path of the plain text, so Entries holds finished lines
    // whichever overload the caller used.
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>&, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {}
  std::vector<TLogEntry> Entries;
};

// There is no fixture here that clears this state. A test that leaves an error stored on the
// thread sets it back to 0 itself, or the text could go along with a later message.
std::pair<uint32_t, std::string> LastConverted() {
  std::pair<uint32_t, std::string> last;
  EzbBaseException::GetLastConvertedException(last.first, last.second);
  return last;
}

// A body holding one text value.
std::vector<uint8_t> TextBody(const std::string& aText) {
  TzbMemoryStream stream;
  {
    // The writer lives in a block of its own, so it is finished before the memory of the stream is
    // read.
    TzbWriter writer(stream);
    writer.WriteString(aText);
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  // Copied, because the memory belongs to the stream and goes with it.
  return std::vector<uint8_t>(bytes, bytes + stream.Size());
}

std::string TextOf(const std::vector<uint8_t>& aBody) {
  TzbDataMessage msg;
  // The message type wants a pointer that may be written to. The reader just reads, so the bytes
  // of the caller stay as they are.
  msg.dmData = const_cast<uint8_t*>(aBody.data());
  msg.dmDataLen = static_cast<intptr_t>(aBody.size());
  TzbDataMessageReader reader(msg);
  return reader.ReadString();
}

// A listening transport linked to its command handler and started.
struct TServing {
  std::unique_ptr<TTestCommandHandler> Handler = New<TTestCommandHandler>();
  std::unique_ptr<TTestTransport> Transport = New<TTestTransport>();

  TServing() {
    // Everything is set before the start, since links cannot be changed on an active transport.
    // The name is given here, so neither handler nor engine is asked for one. Starting the
    // transport brings the handler up first.
    Transport->SetMode(zbtmListen);
    Transport->SetServerName("Server1");
    Transport->SetCommandHandler(Handler.get());
    Transport->SetActive(true);
  }
  ~TServing() {
    // The transport goes first, while the handler it is linked to still exists. A test that has
    // already let one of them go makes its reset a step without effect.
    Transport.reset();
    Handler.reset();
  }
  // Hands a message to the transport as a medium would.
  void Receive(TzbMsgID aMsgID, std::vector<uint8_t> aBody = {}, uint32_t aErrorCode = 0) {
    // The body was taken by value and lives until the call returns. An empty one is passed as a
    // null pointer with length 0.
    TzbDataMessage msg;
    msg.dmMsg = aMsgID;
    msg.dmSessionID = 5;
    msg.dmErrorCode = aErrorCode;
    msg.dmData = aBody.empty() ? nullptr : aBody.data();
    msg.dmDataLen = static_cast<intptr_t>(aBody.size());
    Transport->btProcessMessage(msg);
  }
};

// --- Transport base ------------------------------------------------------------

TEST(TransportBase, StartsAsASendingTransportWithTheDefaults) {
  auto transport = New<TTestTransport>();
  EXPECT_EQ(transport->DisplayCategory(), "Transports");
  EXPECT_EQ(transport->Mode(), zbtmSend);
  EXPECT_EQ(transport->Timeout(), 3000u);
  EXPECT_EQ(transport->ThreadPriorityMin(), -15);
  EXPECT_EQ(transport->ThreadPriorityMax(), 15);
  EXPECT_TRUE(transport->KeepStats());
  EXPECT_FALSE(transport->RespondToBroadcasts());
  EXPECT_EQ(transport->ServerGUID(), TGUID());
  TStringList captions;
  transport->GetStatsCaptions(captions);
  // Other captions may follow, so the test fixes the first one and not the number.
  ASSERT_GE(captions.Count(), 1);
  EXPECT_EQ(captions.Strings(0), "Uptime");
}

TEST(TransportBase, SessionEventsWithoutHandlerReturn12289WithTheirText) {
  auto transport = New<TTestTransport>();
  TzbSessionID session = 0;
  int32_t serverVersion = 0;
  // With neither an event nor a handler the call returns a code instead of throwing. Its text is
  // left in the thread's stored error for whoever answers the client.
  EXPECT_EQ(transport->btAddSession("alice", "pw", "10.0.0.1", 1000, 41201, session, serverVersion), 12289u);
  EXPECT_EQ(LastConverted(), std::make_pair(uint32_t{12289},
                                            std::string("btAddSession requires an OnAddSession handler or an "
                                                        "attached CommandHandler")));
  EXPECT_EQ(transport->btRemoveSession(3), 12289u);
  EXPECT_EQ(LastConverted(), std::make_pair(uint32_t{12289},
                                            std::string("btRemoveSession requires an OnRemoveSession handler or "
                                                        "an attached CommandHandler")));
  EzbBaseException::SetLastConvertedException(0, "");

  // The event comes first and does not hear where the client came from.
  auto handler = New<TTestCommandHandler>();
  transport->SetCommandHandler(handler.get());
  EXPECT_EQ(transport->btAddSession("bob", "pw", "10.0.0.2", 1000, 41201, session, serverVersion), 0u);
  EXPECT_EQ(session, 77u);
  EXPECT_EQ(transport->btRemoveSession(77), 0u);
  EXPECT_EQ(handler->Seen, (std::vector<std::string>{"add bob from 10.0.0.2", "remove 77"}));
  transport->SetOnAddSession([](TzbBaseTransport*, const std::string& aUser, const std::string&, uint32_t aTimeout,
                                int32_t, TzbSessionID& aSessionID, int32_t&) -> uint32_t {
    // Uses the session id to carry the time-out out of the event: the 1234 passed in must come
    // back as the session.
    aSessionID = aTimeout;
    return aUser == "carol" ? 10036 : 0;
  });
  EXPECT_EQ(transport->btAddSession("carol", "pw", "x", 1234, 41201, session, serverVersion), 10036u);
  EXPECT_EQ(session, 1234u);
  // Still the two entries from before. The event takes the place of the command handler and is not
  // an addition to it.
  EXPECT_EQ(handler->Seen.size(), 2u);

  // The base command handler opens no sessions either.
  TzbBaseCommandHandler& base = *handler;
  // The qualified name skips the override of the test class and reaches the base implementation.
  EXPECT_EQ(base.TzbBaseCommandHandler::bchAddSession(transport.get(), "dave", "pw", "x", 0, 0, session,
                                                      serverVersion),
            12289u);
  EXPECT_EQ(LastConverted().second, "bchAddSession not supported by TzbBaseCommandHandler");
  EzbBaseException::SetLastConvertedException(0, "");
}

TEST(TransportBase, PrioritiesAreClampedToTheLimits) {
  auto transport = New<TTestTransport>();
  // Both limits are narrowed, so a value passes unchanged between 0 and 2, limits included, and is
  // moved to the nearer limit otherwise: -3 to 0 and 5 to 2.
  transport->SetThreadPriorityMin(0);
  transport->SetThreadPriorityMax(2);
  const std::pair<TzbThreadPriority, TzbThreadPriority> cases[] = {{-3, 0}, {5, 2}, {0, 0}, {1, 1}, {2, 2}};
  for (const auto& [requested, granted] : cases) EXPECT_EQ(transport->btClampPriority(requested), granted) << requested;
}

TEST(TransportBaseThrottle, SendsAndRepliesWaitAsTheLimitAndPingTimeSay) {
  struct TStep {
    uint32_t Now;
    uint32_t Bytes;
    std::vector<uint32_t> Sleeps;  // what this step slept
  };
  // The wait is now mod 1000 plus one second for each full limit beyond the first. In the third
  // case 2500 bytes have gone out at 1400, so the wait is 400 + 1000. A total equal to the limit
  // does not wait yet, as the 1000 bytes at 1200 show.
  struct TCase {
    const char* Name;
    uint32_t MaxBytesPerSecond;
    uint32_t PingTime;
    std::vector<TStep> Steps;
  } cases[] = {
      {"no limit: no sleep, whatever the ping time", 0, 800, {{100, 5000, {}}, {200, 5000, {}}}},
      {"two sends of 800 in one second: the second sleeps now mod 1000",
       1000,
       0,
       {{2100, 10, {}}, {2150, 800, {}}, {2350, 800, {350}}}},
      {"2500 bytes in one second: now mod 1000 plus a second",
       1000,
       0,
       {{1100, 1, {}}, {1200, 1000, {}}, {1300, 500, {300}}, {1400, 1000, {1400}}}},
      {"the first send of a new second is neither counted nor delayed",
       1000,
       0,
       {{1100, 1, {}}, {1200, 900, {}}, {2100, 5000, {}}, {2200, 900, {}}, {2300, 200, {300}}}},
      {"half the ping time is the least delay", 1000, 600, {{1100, 1, {300}}, {1200, 100, {300}}, {1300, 2000, {1300}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Sending and receiving follow the same table. A fresh transport for each of them keeps the
    // bytes counted in one run out of the next.
    for (bool receiving : {false, true}) {
      auto transport = New<TTestTransport>();
      transport->SetMaxBytesPerSecond(c.MaxBytesPerSecond);
      transport->SetPingTime(c.PingTime);
      for (const TStep& step : c.Steps) {
        transport->Now = step.Now;
        transport->Sleeps.clear();
        if (receiving) {
          std::vector<uint8_t> body(step.Bytes);
          // The limit counts the body alone. With the 32 bytes of the header added, the 1000 bytes
          // of the third case would already go over it.
          transport->btDoCallBack(nullptr, 1, 0, body.data(), static_cast<int32_t>(body.size()), nullptr, 0);
        } else {
          transport->SendBody(step.Bytes);
        }
        EXPECT_EQ(transport->Sleeps, step.Sleeps) << (receiving ? "receive" : "send") << " at " << step.Now;
      }
    }
  }
}

TEST(TransportBase, StatisticsCountWhatWentOverTheWire) {
  auto transport = New<TTestTransport>();
  int calls = 0;
  // Counts through the cookie, which shows that the cookie reaches the callback.
  auto count = [](TzbMsgID, uint32_t, const void*, int32_t, void* aCookie) { ++*static_cast<int*>(aCookie); };
  // 1200 bytes went out for a body of 5000, so the two byte counters differ by 3800. For the raw
  // body below both grow by 300.
  transport->Write(nullptr, 1, 2, 0, 100, 1, 0, 6, 5000, nullptr, 1200);  // compressed body
  transport->SendBody(300);                                               // uncompressed body
  transport->btDoCallBack(count, 100, 0, nullptr, 4000, &calls, 900);     // compressed reply
  transport->btDoCallBack(count, 100, 0, nullptr, 50, &calls, 0);         // plain reply
  transport->btDoCallBack(count, 100, 9990, nullptr, 0, &calls, 0);       // an error is not counted
  // The error reply reaches its callback like the others and is left out of the statistics alone.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(transport->MessagesSent(), 2);
  EXPECT_EQ(transport->ActualBytesSent(), 1500);
  EXPECT_EQ(transport->UncompressedBytesSent(), 5300);
  EXPECT_EQ(transport->MessagesReceived(), 2);
  // Received bytes include the header: 900 + 32 and 50 + 32. The last argument is the compressed
  // size, and 0 means that the reply's own length came over the wire. Sent bytes are counted here
  // without a header.
  EXPECT_EQ(transport->ActualBytesReceived(), 932 + 82);
  EXPECT_EQ(transport->UncompressedBytesReceived(), 4032 + 82);

  transport->ClearStats();
  for (int64_t value : {transport->MessagesSent(), transport->ActualBytesSent(), transport->UncompressedBytesSent(),
                        transport->MessagesReceived(), transport->ActualBytesReceived(),
                        transport->UncompressedBytesReceived(), transport->CompressTime(),
                        transport->UncompressTime()})
    EXPECT_EQ(value, 0);

  transport->SetKeepStats(false);
  transport->SendBody(300);
  transport->btDoCallBack(count, 100, 0, nullptr, 50, &calls, 0);
  // One sum serves for four counters. They do not go below zero, so a total of 0 means that none
  // of them moved.
  EXPECT_EQ(transport->MessagesSent() + transport->ActualBytesSent() + transport->MessagesReceived() +
                transport->ActualBytesReceived(),
            0);
}

TEST(TransportBase, AListeningTransportTakesItsServerNameFromTheEngine) {
  struct TCase {
    const char* Name;
    bool WithEngine;
    std::string EngineName;
    std::string HandlerName;
    uint32_t Error;
    std::string ServerName;
  } cases[] = {
      {"the engine's name", true, "EngineServer", "", 0, "EngineServer"},
      {"the command handler's name first", true, "EngineServer", "HandlerServer", 0, "HandlerServer"},
      {"an engine without a name", true, "", "", 15505, ""},
      {"no engine", false, "", "", 15505, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto engine = New<fake::TzbServerEngine>(c.EngineName);
    auto handler = New<TTestCommandHandler>();
    handler->ServerName = c.HandlerName;
    auto transport = New<TTestTransport>();
    // The engine exists in all cases but is linked in some, so "no engine" means none within reach
    // of the handler.
    if (c.WithEngine) handler->zbcLinkComponent(engine.get());
    transport->SetMode(zbtmListen);
    transport->SetCommandHandler(handler.get());
    EXPECT_EQ(zbErrorCodeOf([&] { transport->SetActive(true); }), c.Error);
    // A failed start must leave the transport inactive and not half started, so that the next
    // attempt begins from the same place.
    EXPECT_EQ(transport->State(), c.Error ? zbsInactive : zbsStarted);
    EXPECT_EQ(transport->ServerName(), c.ServerName);
    if (c.Error == 15505) {
      EXPECT_TRUE(zbContains(zbMessageOf([&] { transport->SetActive(true); }), "Servername of the transport is not set"));
    }
    // Transport, then handler, and the engine at the end of the round: each goes before the one it
    // depends on.
    transport.reset();
    handler.reset();
  }
}

TEST(TransportBase, ASendingTransportWithoutANameAsksDiscovery) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Found;
    bool WithChooser;
    uint32_t Error;
    std::string ServerName;
  } cases[] = {
      {"none found", {}, false, 11278, ""},
      {"exactly one, taken without asking", {"Only"}, true, 0, "Only"},
      {"several: the chooser decides", {"Zeta", "Alpha", "Mid"}, true, 0, "Mid"},
      {"several, nobody chooses: the first sorted", {"Zeta", "alpha", "Mid", "Zeta"}, false, 0, "alpha"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto transport = New<TTestTransport>();
    transport->SetTimeout(2000);
    transport->ServersFound = c.Found;
    std::vector<std::string> events;
    transport->SetOnFindServers(
        [&](TzbBaseTransport*, bool aStarting) { events.push_back(aStarting ? "start" : "end"); });
    int asked = 0;
    if (c.WithChooser)
      transport->SetOnChooseServer(
          [&](TzbBaseTransport*, const TStringList& aNames, std::string& aName, bool& aResult) {
            ++asked;
            EXPECT_EQ(aNames.ToVector(), (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));
            // Neither the first nor the last name, so the result cannot come from a default
            // choice.
            aName = "Mid";
            aResult = true;
          });
    EXPECT_EQ(zbErrorCodeOf([&] { transport->SetActive(true); }), c.Error);
    EXPECT_EQ(transport->ServerName(), c.ServerName);
    // One name leaves nothing to choose and none leaves nothing to offer, so the chooser is called
    // from two names up.
    EXPECT_EQ(asked, c.Found.size() > 1 && c.WithChooser ? 1 : 0);
    // The end event comes after a failed search as well, so a user interface that shows a wait
    // sign can rely on it.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
    // Discovery waited its time-out, sending at a quarter of it, and was stopped.
    EXPECT_EQ(transport->Sleeps, std::vector<uint32_t>{2000});
    // A quarter of the time-out of 2000, which lets the question go out several times while the
    // replies are awaited.
    EXPECT_EQ(transport->BroadcastInterval, 500u);
    EXPECT_EQ(transport->BroadcastStops, 1);
  }
}

TEST(TransportBase, WithoutAChooserThePickServerPromptDecidesOnTheMainThread) {
  ASSERT_TRUE(zbIsMainThread());
  // Takes the last name it is shown. The servers were found as B, C, A, so "C" shows that the
  // prompt got the sorted list.
  zbPickServerPrompt = [](const TStringList& aServers, std::string& aServerName) {
    aServerName = aServers.Strings(aServers.Count() - 1);
    return true;
  };
  auto transport = New<TTestTransport>();
  transport->ServersFound = {"B", "C", "A"};
  transport->SetActive(true);
  EXPECT_EQ(transport->ServerName(), "C");

  // A prompt that is not confirmed leaves the first name.
  zbPickServerPrompt = [](const TStringList&, std::string& aServerName) {
    aServerName = "ignored";
    // The false makes the transport drop the name written above and fall back to the first in
    // order.
    return false;
  };
  auto second = New<TTestTransport>();
  second->ServersFound = {"B", "C", "A"};
  second->SetActive(true);
  EXPECT_EQ(second->ServerName(), "A");
  // The prompt is global. Left in place it would answer for later tests that expect the first
  // name.
  zbPickServerPrompt = nullptr;
}

TEST(TransportBase, AnUnsupportedTransportCannotStart) {
  auto transport = New<TTestTransport>();
  transport->IsSupported = false;
  // Setting the mode is what makes the transport look at its support again, and setting it once
  // more brings it back to inactive.
  transport->SetMode(zbtmListen);
  EXPECT_EQ(transport->State(), zbsUnsupported);
  transport->IsSupported = true;
  transport->SetMode(zbtmSend);
  EXPECT_EQ(transport->State(), zbsInactive);
  // With a name set, the start below cannot fail for the lack of one.
  transport->SetServerName("Server1");
  // The state still says inactive here, so the start itself has to ask again instead of going by
  // the state.
  transport->IsSupported = false;
  EXPECT_EQ(zbErrorCodeOf([&] { transport->SetActive(true); }), 12289u);
}

TEST(TransportBase, SettingsStreamCarriesRespondToBroadcastsInVersion1) {
  auto transport = New<TTestTransport>("T1");
  transport->SetRespondToBroadcasts(true);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    transport->SaveSettingsToStream(writer);
  }
  auto copy = New<TTestTransport>("T1");
  // Reading starts where the stream stands, which after the writing is its end.
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_TRUE(copy->RespondToBroadcasts());

  // The block ends with integer 1 (vaInt8 1) and the Boolean.
  auto* bytes = static_cast<uint8_t*>(stream.Memory());
  // Counted from the end: a type byte, the version 1, then one byte for the Boolean. The checks
  // make sure that the next write hits the version and nothing else.
  ASSERT_EQ(bytes[stream.Size() - 3], vaInt8);
  ASSERT_EQ(bytes[stream.Size() - 2], 1);
  // A version above the known one is refused with 15498, as a reader could not tell what the block
  // holds.
  bytes[stream.Size() - 2] = 2;
  stream.SetPosition(0);
  TzbReader reader(stream);
  EXPECT_EQ(zbErrorCodeOf([&] { copy->LoadSettingsFromStream(reader); }), 15498u);
}

TEST(TransportBase, LinksChangeOnlyWhileInactive) {
  TServing serving;
  auto other = New<TTestCommandHandler>("Other");
  // The refusal comes as an exception, and the link to the first handler stays, as the checks
  // below still find it in use.
  EXPECT_TRUE(zbContains(zbMessageOf([&] { serving.Transport->SetCommandHandler(other.get()); }),
                         "must be inactive"));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { serving.Transport->SetRespondToBroadcasts(true); }), "must be inactive"));
  EXPECT_EQ(serving.Transport->ServerGUID(), TGUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
  EXPECT_EQ(serving.Handler->State(), zbsStarted);  // started first, as the transport needs it

  // A command handler that goes takes the transport down with it.
  serving.Handler.reset();
  EXPECT_EQ(serving.Transport->State(), zbsInactive);
  EXPECT_EQ(serving.Transport->CommandHandler(), nullptr);
}

TEST(TransportBase, AHandlerAnswersThroughTheThreadsCurrentTransport) {
  TServing serving;
  // The code 4464 goes through the handler and back out with the reply, while the text comes back
  // reversed.
  serving.Receive(300, TextBody("olleh"), 4464);
  ASSERT_EQ(serving.Transport->Replies.size(), 1u);
  EXPECT_EQ(serving.Transport->Replies[0].MsgID, 300u);
  EXPECT_EQ(serving.Transport->Replies[0].ErrorCode, 4464u);
  EXPECT_EQ(TextOf(serving.Transport->Replies[0].Data), "hello");
  // The current transport stays set on the thread after the message has been served. It is not
  // cleared at the end of the call.
  EXPECT_EQ(TzbBaseTransport::CurrentTransport(), serving.Transport.get());
  EXPECT_EQ(serving.Transport->MsgCount(), 1);
  EXPECT_EQ(TzbBaseTransport::GetSessionCallback(), nullptr);

  // Another thread has no current transport: its answer has nowhere to go.
  std::string message;
  // The current transport belongs to a thread. Work handed to another one cannot answer there, and
  // Reply says so with an exception instead of losing the answer unnoticed.
  std::thread([&] {
    EXPECT_EQ(TzbBaseTransport::CurrentTransport(), nullptr);
    message = zbMessageOf([] { TzbBaseTransport::Reply(300, 0, nullptr, 0); });
  }).join();
  EXPECT_TRUE(zbContains(message, "No transport serves a request on this thread"));

  // A stopped transport cannot answer.
  serving.Transport->SetState(zbsStopped);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { serving.Receive(300, TextBody("x")); }), "must be started"));
}

// Kept outside the test so that the hook needs no captures. Just the address is stored, and it is
// compared with null because the message itself is gone after the call.
TzbDataMessage* gHooked = nullptr;

TEST(TransportBase, RemotingMessagesGoToTheHookWhileItIsSet) {
  TServing serving;
  // With a hook in place 4609 goes to it instead of to the command handler, whereas 4608 still
  // reaches the handler. Once the hook is removed, 4609 does too.
  zbRemotingMessageHook = [](TzbDataMessage& aMsg) { gHooked = &aMsg; };
  serving.Receive(4609);
  EXPECT_NE(gHooked, nullptr);
  serving.Receive(4608);
  zbRemotingMessageHook = nullptr;
  serving.Receive(4609);
  EXPECT_EQ(serving.Handler->Seen, (std::vector<std::string>{"process 4608", "process 4609"}));
  // The message taken by the hook is counted like the two that the handler saw.
  EXPECT_EQ(serving.Transport->MsgCount(), 3);
  serving.Transport->ResetMsgCount();
  EXPECT_EQ(serving.Transport->MsgCount(), 0);

  // Without a command handler a message is dropped.
  auto lone = New<TTestTransport>();
  TzbDataMessage msg;
  msg.dmMsg = 300;
  lone->btProcessMessage(msg);
  // Counted on arrival, before it turns out that there is nobody to serve it.
  EXPECT_EQ(lone->MsgCount(), 1);
  EXPECT_TRUE(lone->Replies.empty());
}

TEST(TransportBase, BroadcastRepliesReadTheirTexts) {
  struct TCase {
    std::string GuidText;
    std::string VersionText;
    TGUID Guid;
    int32_t Version;
  } cases[] = {
      {"", "", TGUID(), 0},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "41201", TGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"), 41201},
      {"", "4.1", TGUID(), 0},
      {"", "99999999999", TGUID(), 0},
  };
  for (const TCase& c : cases) {
    TzbIntf<IzbBroadcastReply> reply(zbNew<TzbBroadcastReply>("S", c.GuidText, c.VersionText));
    EXPECT_EQ(reply->GetServerName(), "S");
    EXPECT_EQ(reply->GetServerID(), c.Guid) << c.GuidText;
    EXPECT_EQ(reply->GetServerVersion(), c.Version) << c.VersionText;
  }
}

// Statistics and discovery replies arrive on many threads at once.
TEST(TransportThreads, CountsAndDiscoveryRepliesFromManyThreadsAddUp) {
  auto transport = New<TTestTransport>();
  constexpr int kThreads = 4;
  constexpr int kMessages = 500;
  std::vector<std::thread> threads;
  // Each thread sends, receives and processes 500 times. A counter that lost one update under
  // contention would miss the exact totals below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) {
        transport->SendBody(10);
        transport->btDoCallBack(nullptr, 1, 0, nullptr, 20, nullptr, 0);
        TzbDataMessage msg;
        // This transport has no command handler, so the message is counted and dropped, which
        // leaves the unguarded lists of the test class alone.
        transport->btProcessMessage(msg);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(transport->MessagesSent(), kThreads * kMessages);
  EXPECT_EQ(transport->ActualBytesSent(), kThreads * kMessages * 10);
  EXPECT_EQ(transport->MessagesReceived(), kThreads * kMessages);
  // The 20 bytes of the reply and 32 for the header make 52, times 2000 messages.
  EXPECT_EQ(transport->ActualBytesReceived(), kThreads * kMessages * 52);
  EXPECT_EQ(transport->MsgCount(), kThreads * kMessages);

  // A discovery whose replies come on threads of its own.
  class TThreadedTransport : public TTestTransport {
   public:
    TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t) override {
      // Takes a reference of its own, and each sender copies it, so the handler stays alive while
      // one of them still reports.
      TzbIntf<IzbBroadcastReplyHandler> handler(aHandler);
      std::vector<std::thread> senders;
      for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([handler, t] {
          for (int i = 0; i < 50; ++i) {
            // t * 50 + i runs from 0 to 199, and the remainder by 120 leaves 120 different names,
            // 80 of which are reported twice. The list must come out with each name once.
            TzbIntf<IzbBroadcastReply> reply(zbNew<TzbBroadcastReply>(Format("S%d", {(t * 50 + i) % 120}), TGUID(), 1));
            handler->ReplyReceived(reply.Get());
          }
        });
      // Joined before returning, so no reply can arrive after the search has ended.
      for (std::thread& sender : senders) sender.join();
      return TzbIntf<IzbActiveBroadcast>(zbNew<TzbNullActiveBroadcast>());
    }
  };
  auto discovering = New<TThreadedTransport>();
  TStringList names;
  discovering->GetServerNames(names, 40);
  EXPECT_EQ(names.Count(), 120);
}

// More threads than the counters keep stripes for share stripes; a clear
// between two rounds of the same threads leaves exactly the second round.
TEST(TransportThreads, CountsOfMoreThreadsThanStripesAddUpAcrossAClear) {
  auto transport = New<TTestTransport>();
  constexpr int kThreads = 24;
  constexpr int kMessages = 200;
  // The threads wait between the rounds instead of ending, so the second round counts on the same
  // threads as the first.
  std::atomic<int> phase{0};  // 2: the second round may start
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) transport->SendBody(3);
      // Raised after the last send of the first round. Once it reaches 24, no send is under way
      // while the totals are read and cleared.
      counted.fetch_add(1);
      while (phase.load() != 2) std::this_thread::yield();
      for (int i = 0; i < kMessages; ++i) {
        transport->SendBody(5);
        TzbDataMessage msg;
        transport->btProcessMessage(msg);
      }
    });
  while (counted.load() != kThreads) std::this_thread::yield();
  EXPECT_EQ(transport->MessagesSent(), kThreads * kMessages);
  // 24 threads with 200 messages of 3 bytes make 14400. The second round sends 5 bytes, so a rest
  // of the first would show in its total of 24000.
  EXPECT_EQ(transport->ActualBytesSent(), kThreads * kMessages * 3);
  transport->ClearStats();
  EXPECT_EQ(transport->MessagesSent(), 0);
  phase.store(2);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(transport->MessagesSent(), kThreads * kMessages);
  EXPECT_EQ(transport->ActualBytesSent(), kThreads * kMessages * 5);
  EXPECT_EQ(transport->UncompressedBytesSent(), kThreads * kMessages * 5);
  // Messages are processed in the second round alone, so the count is 4800 and owes nothing to the
  // clear.
  EXPECT_EQ(transport->MsgCount(), kThreads * kMessages);
}

// A command handler whose step aHeld waits, once entered, until the
// transport Second has asked it to follow.
class THeldHandler : public TTestCommandHandler {
  ZB_CLASS(THeldHandler, TTestCommandHandler)

 public:
  explicit THeldHandler(TzbStateTransition aHeld) : Held(aHeld) {}

  // The one step that is held. The other runs through at once, so each round of the test examines
  // a single point.
  const TzbStateTransition Held;
  // Set before the threads start and not changed while they run, so it needs no lock.
  TzbStateComponent* Second = nullptr;
  // Tells the test that the step has begun, which is the moment to start the second transport.
  std::atomic<bool> HeldEntered{false};
  std::atomic<bool> SecondAsked{false};
  std::atomic<int> Initializings{0};
  std::atomic<int> Startings{0};

 protected:
  void scDependencyStateChange(TzbStateComponent* aOther, bool aChanging, TzbState aOtherFrom,
                               TzbState aOtherTo) override {
    // Noted before the base is called, because the base may wait for the very step that is waiting
    // for this flag.
    if (aOther == Second) SecondAsked.store(true);
    TTestCommandHandler::scDependencyStateChange(aOther, aChanging, aOtherFrom, aOtherTo);
  }
  void scInitializing() override {
    // Counted ahead of the hold, so a second entry into the step would show even if it did not
    // wait.
    Initializings.fetch_add(1);
    Hold(zbstInitializing);
  }
  void scStarting() override {
    Startings.fetch_add(1);
    Hold(zbstStarting);
  }

 private:
  void Hold(TzbStateTransition aStep) {
    // The step is compared first, so a different one does not use up the flag. The exchange lets
    // the first entry alone wait.
    if (aStep != Held || HeldEntered.exchange(true)) return;
    // At most 30 s.
    for (int i = 0; i < 6000 && !SecondAsked.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Also reached when the time has run out, so a second transport that never asks fails the test
    // instead of hanging it.
    EXPECT_TRUE(SecondAsked.load());
  }
};

// Two transports of one handler go up on two threads while the handler's
// step for the first is under way: the second waits for that step, no
// transport gets ahead of the handler, and the handler takes each step once.
TEST(TransportThreads, TransportsGoingUpOnTwoThreadsWaitForTheirSharedHandler) {
  for (TzbStateTransition held : {zbstInitializing, zbstStarting}) {
    SCOPED_TRACE(zbMapStateTransitionToString(held));
    auto handler = New<THeldHandler>(held);
    std::unique_ptr<TTestTransport> transports[2] = {New<TTestTransport>("First"), New<TTestTransport>("Second")};
    std::atomic<bool> ahead{false};
    for (auto& transport : transports) {
      transport->SetServerName("Server1");
      transport->SetCommandHandler(handler.get());
      TTestTransport* own = transport.get();
      // Runs on whichever thread changes the state. It relies on the states being ordered by
      // value: a transport with a higher state than its handler went ahead of it.
      transport->SetOnStateChanged([&, own](TObject*) {
        if (own->State() > handler->State()) ahead.store(true);
      });
    }
    handler->Second = transports[1].get();
    std::thread first([&] { transports[0]->SetActive(true); });
    // Waits at most 6000 times 5 ms, or 30 seconds. If the handler never enters the step, the
    // check below fails, but the second thread still starts and both are joined.
    for (int i = 0; i < 6000 && !handler->HeldEntered.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(handler->HeldEntered.load());
    std::thread second([&] { transports[1]->SetActive(true); });
    first.join();
    second.join();
    EXPECT_FALSE(ahead.load());
    EXPECT_EQ(handler->State(), zbsStarted);
    for (auto& transport : transports) EXPECT_EQ(transport->State(), zbsStarted);
    // Two transports asked for the handler, and still it was initialized and started a single time
    // each.
    EXPECT_EQ(handler->Initializings.load(), 1);
    EXPECT_EQ(handler->Startings.load(), 1);
    // Their state callbacks refer to ahead and to the handler, so both transports have to go while
    // these still exist.
    for (auto& transport : transports) transport.reset();
  }
}

// --- Dispatch on the receiving side ------------------------------------------

TEST(TransportDispatch, TheListeningSideAnswersRefusesOrServesByTheTable) {
  // The negative values stand apart from the actions and the error codes, which share the Outcome
  // field.
  constexpr int kNone = -1;
  constexpr int kServed = -2;
  struct TCase {
    const char* Name;
    bool Serving;
    uint8_t Version;
    uint8_t Type;
    bool BadBlock;
    bool ServerConnection;
    int Outcome;  // kNone, kServed, a control action, or the error answered with 255
  } cases[] = {
      {"not yet serving", false, 2, zbmtRequest, false, true, 11276},
      {"not yet serving, a post", false, 2, zbmtPost, false, true, kNone},
      {"version 3", true, 3, zbmtRequest, false, true, 12039},
      {"version 200, a post", true, 200, zbmtPost, false, true, kNone},
      {"an error block longer than the rest", true, 2, zbmtRequest, true, true, 11276},
      {"the same block, a post", true, 2, zbmtPost, true, true, kNone},
      {"an unknown type", true, 2, 99, false, true, 12289},
      {"a registration on a client connection", true, 2, zbmtRegisterTransport, false, false, 12289},
      {"a reply where none is awaited", true, 2, zbmtReply, false, true, 12289},
      {"a request", true, 2, zbmtRequest, false, true, kServed},
      {"a post", true, 2, zbmtPost, false, true, kServed},
      {"a version-0 request", true, 0, zbmtRequest, false, false, kServed},
      {"logon", true, 2, zbmtLogon, false, false, int(TzbDispatchAction::Logon)},
      {"termination", true, 2, zbmtTerminateSession, false, false, int(TzbDispatchAction::Terminate)},
      {"heartbeat", true, 2, zbmtHeartbeat, false, true, int(TzbDispatchAction::Heartbeat)},
      {"registration", true, 2, zbmtRegisterTransport, false, true, int(TzbDispatchAction::Register)},
      {"attach", true, 2, zbmtAttachConnection, false, true, int(TzbDispatchAction::Attach)},
      {"callback", true, 2, zbmtSetCallback, false, true, int(TzbDispatchAction::SetCallback)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServing serving;
    // Stopped after a full start, so handler and links are there and only the state keeps the
    // message from being served.
    if (!c.Serving) serving.Transport->SetState(zbsStopped);
    TzbBaseHeader header;
    header.bhTransportID = 0x01020304;
    header.bhSessionID = 0x0A0B0C0D;
    header.bhVersion = c.Version;
    header.bhThreadPriority = 3;
    // A post uses an id that the test handler does not answer, so no reply is expected even when
    // it is served.
    header.bhMsgID = c.Type == zbmtPost ? 301 : 300;
    header.bhMsgType = c.Type;
    std::vector<uint8_t> rest = TextBody("olleh");
    if (c.BadBlock) {
      header.bhFlags = mhfErrorMessage | mhfErrorMessageIsUnicode;
      // The block claims 100 characters, which is 200 bytes in UTF-16, but two bytes follow the
      // count.
      rest = {100, 0, 0, 0, 'h', 0};
    }
    header.bhLength = static_cast<uint32_t>(zbHeaderSize + rest.size());
    serving.Transport->btDispatchReceived(nullptr, header, rest.data(), rest.size(), c.ServerConnection);

    const auto& written = serving.Transport->Written;
    const auto& replies = serving.Transport->Replies;
    // Error codes lie above 1000 and control actions below, which is how one number can carry
    // both.
    if (c.Outcome >= 1000) {
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(written[0].MsgType, zbmtError);
      EXPECT_EQ(written[0].ErrorCode, uint32_t(c.Outcome));
      // The refusal must bring back the ids and the priority of the message it refuses, or the
      // sender could not match it to its request.
      EXPECT_EQ(written[0].TransportID, 0x01020304u);
      EXPECT_EQ(written[0].SessionID, 0x0A0B0C0Du);
      EXPECT_EQ(written[0].Priority, 3);
      EXPECT_EQ(written[0].MsgID, 300u);
    } else {
      EXPECT_TRUE(written.empty());
    }
    if (c.Outcome >= 0 && c.Outcome < 1000) {
      // The action is handed over once and answered by nobody, as the test transport merely
      // records it.
      EXPECT_EQ(serving.Transport->Controls, std::vector<TzbDispatchAction>{TzbDispatchAction(c.Outcome)});
    } else {
      EXPECT_TRUE(serving.Transport->Controls.empty());
    }
    // What is refused, dropped or treated as control does not count as a message. The counter
    // moves for requests and posts that get through.
    EXPECT_EQ(serving.Transport->MsgCount(), c.Outcome == kServed ? 1 : 0);
    if (c.Outcome == kServed && c.Type == zbmtRequest) {
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(TextOf(replies[0].Data), "hello");
    } else {
      EXPECT_TRUE(replies.empty());
    }
  }
}

TEST(TransportDispatch, ARequestArrivesRestoredWithItsErrorText) {
  TServing serving;
  std::string text;
  // A thousand letters in a cycle of seven are above the limit of 512 bytes and shrink well, so
  // the body really goes compressed.
  for (int i = 0; i < 1000; ++i) text += char('a' + i % 7);
  const std::vector<uint8_t> plain = TextBody(text);
  TzbMessageBuffer buffer;
  const TzbWireBody wire = zbCompressBody(6, zbDefaultCompressLimit, plain.data(), uint32_t(plain.size()), buffer);
  ASSERT_NE(wire.UncompressedSize, 0u);

  TzbBaseHeader header;
  header.bhVersion = 2;
  header.bhMsgID = 300;
  header.bhMsgType = zbmtRequest;
  header.bhCompressType = 6;
  header.bhUncompressedSize = wire.UncompressedSize;
  // The length covers what travels, so it is the header plus the compressed size and not the size
  // of the text.
  header.bhLength = zbHeaderSize + wire.Length;
  serving.Transport->btDispatchReceived(nullptr, header, wire.Data, wire.Length, true);
  ASSERT_EQ(serving.Transport->Replies.size(), 1u);
  std::reverse(text.begin(), text.end());
  // The handler could reverse the text only after the body was restored, so this shows that it
  // received the plain bytes.
  EXPECT_EQ(TextOf(serving.Transport->Replies[0].Data), text);

  // A post with an error block leaves its text for the handler.
  std::vector<uint8_t> rest = {2, 0, 0, 0, 'h', 0, 'i', 0};
  header = TzbBaseHeader();
  header.bhVersion = 2;
  header.bhFlags = mhfErrorMessage | mhfErrorMessageIsUnicode;
  header.bhErrorCode = 4464;
  header.bhMsgID = 301;
  header.bhMsgType = zbmtPost;
  header.bhLength = zbHeaderSize + uint32_t(rest.size());
  serving.Transport->btDispatchReceived(nullptr, header, rest.data(), rest.size(), true);
  // The post has no answer of its own. The text is found as the thread's stored error, under the
  // code from the header.
  EXPECT_EQ(LastConverted(), std::make_pair(uint32_t{4464}, std::string("hi")));
  EzbBaseException::SetLastConvertedException(0, "");

  // A body that does not restore to its announced size drops the connection.
  header = TzbBaseHeader();
  header.bhVersion = 2;
  header.bhMsgID = 300;
  header.bhMsgType = zbmtRequest;
  header.bhCompressType = 6;
  // One byte more than the body restores to, while the compressed bytes themselves are in order.
  header.bhUncompressedSize = wire.UncompressedSize + 1;
  header.bhLength = zbHeaderSize + wire.Length;
  EXPECT_THROW(serving.Transport->btDispatchReceived(nullptr, header, wire.Data, wire.Length, true), Exception);
  // Still the one reply from the first message: the handler is not called with a body that failed
  // to restore.
  EXPECT_EQ(serving.Transport->Replies.size(), 1u);
}

// --- Handler bases ----------------------------------------------------------------

struct TPlugins {
  // Declared first because the plugins hold a reference to it, so it is destroyed after them. The
  // plugins in turn go before the handler they are linked to.
  std::vector<std::string> Journal;
  std::unique_ptr<TTestCommandHandler> Handler = New<TTestCommandHandler>();
  // First and Second answer the same id, which makes it visible which of them is asked first.
  std::unique_ptr<TTestPluginHandler> First = New<TTestPluginHandler>("First", 500, Journal);
  std::unique_ptr<TTestPluginHandler> Second = New<TTestPluginHandler>("Second", 500, Journal);
  std::unique_ptr<TTestPluginHandler> Third = New<TTestPluginHandler>("Third", 600, Journal);

  // Linked in reverse: the list keeps the order of creation.
  TPlugins() {
    for (TTestPluginHandler* plugin : {Third.get(), Second.get(), First.get()}) {
      plugin->SetCommandHandler(Handler.get());
      plugin->SetActive(true);
    }
  }
};

TEST(HandlerBases, OnlyTheFirstStartedPluginSeesAMessageItTakes) {
  TServing serving;
  TPlugins plugins;
  // Takes over the handler that the transport is already linked to. The one made by TPlugins is
  // destroyed here, and the plugins have to be linked anew.
  plugins.Handler.reset(serving.Handler.release());
  for (auto* plugin : {plugins.First.get(), plugins.Second.get(), plugins.Third.get()}) {
    // The link can be changed only while the plugin is inactive, so it is stopped, moved and
    // started again.
    plugin->SetActive(false);
    plugin->SetCommandHandler(plugins.Handler.get());
    plugin->SetActive(true);
  }
  serving.Handler.reset();
  serving.Transport->SetActive(false);
  serving.Transport->SetCommandHandler(plugins.Handler.get());
  serving.Transport->SetActive(true);

  // First takes 500, and the others are not even offered it. For 600 both First and Second are
  // asked and decline before Third takes it, so offers follow the list until somebody answers.
  serving.Receive(500);
  serving.Receive(600);
  plugins.First->SetActive(false);  // stopped plugins are passed over
  serving.Receive(500);
  serving.Receive(700);  // nobody's: no answer
  EXPECT_EQ(plugins.Journal,
            (std::vector<std::string>{"First offered 500", "First offered 600", "Second offered 600",
                                      "Third offered 600", "Second offered 500", "Second offered 700",
                                      "Third offered 700"}));
  // Four messages bring three replies: nobody takes 700, and an untaken message is left without an
  // answer.
  ASSERT_EQ(serving.Transport->Replies.size(), 3u);
  EXPECT_EQ(TextOf(serving.Transport->Replies[0].Data), "First");
  EXPECT_EQ(TextOf(serving.Transport->Replies[1].Data), "Third");
  EXPECT_EQ(TextOf(serving.Transport->Replies[2].Data), "Second");

  // The transport must not outlive the handler it serves.
  serving.Transport.reset();
}

TEST(HandlerBases, StartedPluginsHearOfSessionsAndAFailingOneIsLogged) {
  TPlugins plugins;
  TRecordingLog log;
  plugins.First->SetEventLog(&log);
  plugins.First->SetEventLogEnabled(true);
  // First fails while being told of the session. Second stands behind it in the list and must hear
  // of it all the same.
  plugins.First->RaiseOnAdd = true;
  // A stopped plugin is told of nothing, so Third does not appear in the journal.
  plugins.Third->SetActive(false);
  auto transport = New<TTestTransport>();

  plugins.Handler->bchNotifyAddSession(transport.get(), "alice", 9, zbVersionNumber);
  plugins.Handler->bchNotifyRemoveSession(transport.get(), 9, zbVersionNumber);
  // Calls the base version by its qualified name, which passes the failed session on to the
  // started plugins.
  plugins.Handler->TzbBaseCommandHandler::bchSessionFailed(transport.get(), 10);
  EXPECT_EQ(plugins.Journal, (std::vector<std::string>{"First add alice 9", "Second add alice 9", "First remove 9",
                                                       "Second remove 9", "First failed 10", "Second failed 10"}));
  // The failure ends in one log entry and does not reach the caller. The text gives the code
  // twice, 0x2702 being 9986.
  ASSERT_EQ(log.Entries.size(), 1u);
  EXPECT_EQ(log.Entries[0].Msg,
            "Exception while sending AddSession notifications to plugins: EzbBaseException: "
            "ZorbeDB: no room for alice [$2702/9986]");
  EXPECT_EQ(log.Entries[0].MsgNumber, 9986u);
  EXPECT_EQ(log.Entries[0].Priority, lpError);
  EXPECT_EQ(log.Entries[0].Category, "default");
  EzbBaseException::SetLastConvertedException(0, "");
  // The log is declared after the plugins and is destroyed before them, so First must let go of it
  // here.
  plugins.First->SetEventLog(nullptr);
}

TEST(HandlerBases, UnlinkedOrDestroyedPluginsLeaveTheList) {
  TPlugins plugins;
  auto count = [&] {
    // The list is read between BeginRead and EndRead. The count is copied out before the lock is
    // given back, as the list may change afterwards.
    TzbBaseList* list = plugins.Handler->bchPlugins().BeginRead();
    const int32_t n = list->Count();
    plugins.Handler->bchPlugins().EndRead();
    return n;
  };
  EXPECT_EQ(count(), 3);
  // Stopped first, because a handler link cannot be changed while the plugin is active.
  plugins.Second->SetActive(false);
  plugins.Second->SetCommandHandler(nullptr);
  EXPECT_EQ(count(), 2);
  // A plugin that is destroyed takes itself off the list, or the handler would offer messages to
  // an object that is gone.
  plugins.Third.reset();
  EXPECT_EQ(count(), 1);
  plugins.Handler.reset();
  // It works the other way round as well: when the handler goes, the remaining plugin loses its
  // pointer to it.
  EXPECT_EQ(plugins.First->CommandHandler(), nullptr);
}

TEST(HandlerBases, APluginHandlerStartsWithItsEngineAndStopsWhenItGoes) {
  std::vector<std::string> journal;
  auto engine = New<TTestPluginEngine>();
  auto plugin = New<TTestPluginHandler>("P", 1, journal);
  plugin->SetPluginEngine(engine.get());
  // The plugin was not started itself. It follows its engine up here and down again below.
  engine->SetActive(true);
  EXPECT_EQ(plugin->State(), zbsStarted);
  engine->SetActive(false);
  EXPECT_EQ(plugin->State(), zbsInactive);

  plugin->SetActive(true);  // pulls its engine up first
  EXPECT_EQ(engine->State(), zbsStarted);
  // The plugin stops and forgets the engine, so a later start does not reach for a destroyed
  // object.
  engine.reset();
  EXPECT_EQ(plugin->State(), zbsInactive);
  EXPECT_EQ(plugin->PluginEngine(), nullptr);
}

TEST(HandlerBases, ReplyIntoCookieFillsTheDestinationByMode) {
  const char reply[] = "0123456789";
  // Another message id: only the result changes.
  {
    // A value that no allocation would return and that is not followed. Finding it unchanged shows
    // that the destination was left alone.
    void* block = reinterpret_cast<void*>(0x1);
    uint32_t length = 4711;
    TzbReplyCookie cookie{100, 10756, &block, &length, nmdByteArray};
    zbReplyIntoCookie(101, 0, reply, 10, &cookie);
    // The cookie waits for id 100 and the reply came with 101. The result becomes 15522, and
    // neither block nor length is written.
    EXPECT_EQ(cookie.rcResult, 15522u);
    EXPECT_EQ(length, 4711u);
    EXPECT_EQ(block, reinterpret_cast<void*>(0x1));
  }
  // A new block of the engine allocator.
  {
    void* block = nullptr;
    uint32_t length = 0;
    TzbReplyCookie cookie{100, 10756, &block, &length, nmdByteArray};
    // An error code does not keep the data back: the cookie gets 9990 and the block is filled just
    // the same.
    zbReplyIntoCookie(100, 9990, reply, 10, &cookie);
    EXPECT_EQ(cookie.rcResult, 9990u);
    EXPECT_EQ(length, 10u);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, reply, 10), 0);
    // The block now belongs to the caller and came from the engine allocator, so it has to be
    // freed with the matching function.
    zbFreeMem(block);
  }
  // Into a stream: rewound, or left where the reply ends.
  for (uint8_t mode : {uint8_t{nmdStream}, uint8_t{nmdStreamLeavePosition}, uint8_t{7}}) {
    TzbMemoryStream stream;
    // Two bytes stand in the stream already. The reply goes behind them, which gives a size of 12,
    // and rewinding means position 0 and not the start of the reply.
    stream.WriteBuffer("ab", 2);
    // The cookie holds the address of this pointer, not of the stream. The variable has to be of
    // the base type, as that is what is read back.
    TStream* destination = &stream;
    TzbReplyCookie cookie{100, 10756, &destination, nullptr, mode};
    zbReplyIntoCookie(100, 0, reply, 10, &cookie);
    EXPECT_EQ(cookie.rcResult, 0u);
    EXPECT_EQ(stream.Size(), 12);
    EXPECT_EQ(stream.Position(), mode == nmdStream ? 0 : 12) << int(mode);
    EXPECT_EQ(std::memcmp(static_cast<char*>(stream.Memory()) + 2, reply, 10), 0);
  }
  // An empty reply sets result and length and allocates nothing.
  {
    void* block = nullptr;
    uint32_t length = 99;
    TzbReplyCookie cookie{100, 10756, &block, &length, nmdByteArray};
    zbReplyIntoCookie(100, 0, nullptr, 0, &cookie);
    EXPECT_EQ(cookie.rcResult, 0u);
    // The 99 is overwritten, so a caller cannot take an old length for the size of an empty reply.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(block, nullptr);
  }
}

TEST(HandlerBases, ABodyWithAnImpossibleLengthIsRefused) {
  uint8_t body[4] = {};
  struct TCase {
    void* Data;
    // Signed and as wide as a pointer, so it can hold a negative length and one beyond 32 bits.
    // Both must be refused before they are narrowed, where INT32_MAX + 1 would turn negative.
    intptr_t Length;
  } cases[] = {{body, -1}, {nullptr, 4}, {body, intptr_t{INT32_MAX} + 1}};
  for (const TCase& c : cases) {
    TzbDataMessage msg;
    msg.dmData = c.Data;
    msg.dmDataLen = c.Length;
    // The constructor itself refuses the body, so no reader comes into being that could run over
    // it.
    EXPECT_EQ(zbErrorCodeOf([&] { TzbRequestReader reader(msg); }), 9986u) << c.Length;
  }
  // A reader runs out of body with the reader's own error.
  TzbDataMessage msg;
  msg.dmData = body;
  msg.dmDataLen = 1;
  TzbDataMessageReader reader(msg);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { reader.ReadString(); }), "Invalid property value"));
}

// --- The logon throttle ---------------------------------------------------------

// A clock the test moves.
struct TLogonThrottleClock {
  // Atomic, because the throttle may read the clock on a thread of its own while the test moves
  // it.
  std::atomic<uint64_t> Now{1000000};
  TzbLogonThrottle::TClock Get() {
    // Refers to this clock, which therefore has to outlive the throttle. The tests declare it
    // first for that reason.
    return [this] { return Now.load(); };
  }
};

// One security warning per user and address a minute, with the failures
// counted since the previous one; the password is never in it.
TEST(LogonThrottle, WarnsOncePerUserAndAddressAMinuteWithTheCount) {
  TLogonThrottleClock clock;
  TzbLogonThrottle throttle(clock.Get());
  std::vector<std::string> lines;
  const auto warn = [&](const std::string& aText) { lines.push_back(aText); };
  // Fifty failures give a single line, which counts 1 because it is written at the first. The
  // other 49 are kept for the next warning.
  for (int i = 0; i < 50; ++i) throttle.Failed("10.0.0.1", "writer", warn);
  throttle.Failed("10.0.0.2", "writer", warn);
  throttle.Failed("10.0.0.1", "reader", warn);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Failed logon of user \"writer\" from 10.0.0.1 (1 failure since the last warning for this user and "
            "address)");
  EXPECT_NE(lines[1].find("from 10.0.0.2"), std::string::npos);
  EXPECT_NE(lines[2].find("\"reader\""), std::string::npos);
  // One millisecond short of the interval is still silent, but this failure is counted. The next
  // one, at the full interval, writes a line.
  clock.Now += TzbLogonThrottle::kWarningInterval - 1;
  throttle.Failed("10.0.0.1", "writer", warn);
  EXPECT_EQ(lines.size(), 3u);
  clock.Now += 1;
  throttle.Failed("10.0.0.1", "writer", warn);
  ASSERT_EQ(lines.size(), 4u);
  // The 49 left from the first round, the one a millisecond too early and the one that caused the
  // line make 51.
  EXPECT_NE(lines[3].find("(51 failures since the last warning"), std::string::npos) << lines[3];
  // A wide name is cut in the line.
  throttle.Failed("10.0.0.3", std::string(100000, 'n'), warn);
  EXPECT_LT(lines.back().size(), 400u);
}

// The first failures of an address cost nothing; from then on each logon
// waits longer, up to a few seconds, and the waits of one address follow one
// another until the queue is full. Time without failures forgets them.
TEST(LogonThrottle, RepeatedFailuresOfAnAddressMakeItsLogonsWaitTheirTurn) {
  TLogonThrottleClock clock;
  TzbLogonThrottle throttle(clock.Get());
  // Left empty, as this test looks at the waits and not at the warnings.
  const TzbLogonThrottle::TWarning quiet;
  std::vector<uint64_t> waits;
  for (int failure = 0; failure < 12; ++failure) {
    // Asked before the failure is reported, so the wait at index n follows n earlier failures.
    waits.push_back(throttle.Reserve("10.0.0.1"));
    throttle.Failed("10.0.0.1", "u", quiet);
    clock.Now += 10000;  // the last turn is over
  }
  // Five failures are free. The wait then starts at 250 ms and doubles up to 4000, where it stays.
  EXPECT_EQ(waits, (std::vector<uint64_t>{0, 0, 0, 0, 0, 250, 500, 1000, 2000, 4000, 4000, 4000}));
  EXPECT_EQ(throttle.Reserve("10.0.0.2"), 0u);
  // Parallel logons queue up behind each other.
  std::vector<uint64_t> queued;
  // The clock stands still here, so each reservation is placed 4000 ms behind the one before. The
  // eighth would have to wait 32000 and is refused.
  for (int i = 0; i < 8; ++i) queued.push_back(throttle.Reserve("10.0.0.1"));
  EXPECT_EQ(queued, (std::vector<uint64_t>{4000, 8000, 12000, 16000, 20000, 24000, 28000, TzbLogonThrottle::kRefuse}));
  // Switched off, nothing waits; failures still count for later.
  throttle.SetDelays(false);
  EXPECT_EQ(throttle.Reserve("10.0.0.1"), 0u);
  throttle.SetDelays(true);
  // The 30000 on top lets the queued turns, which reach up to 28000, pass before the time for
  // forgetting is counted.
  clock.Now += TzbLogonThrottle::kForgetAfter + 30000;
  EXPECT_EQ(throttle.Reserve("10.0.0.1"), 0u);
  // The port differs between connections of one client, so it is cut off. A name without a port
  // stays as it is.
  EXPECT_EQ(TzbLogonThrottle::AddressOf("192.168.1.7:50123"), "192.168.1.7");
  EXPECT_EQ(TzbLogonThrottle::AddressOf("buildhost"), "buildhost");
}

// Deferred work runs on the throttle's own thread once the clock has come,
// in the order of its turns; a stop lets the rest go unrun.
TEST(LogonThrottle, DeferredWorkRunsWhenItsTurnComesAndAStopLetsItGo) {
  TLogonThrottleClock clock;
  TzbLogonThrottle throttle(clock.Get());
  std::mutex lock;
  std::vector<std::string> ran;
  const std::thread::id test = std::this_thread::get_id();
  // Makes a piece of work that records its name, whether it was run or let go, and whether it was
  // called on the thread of the test.
  auto work = [&](std::string aName) {
    return [&, aName](bool aRun) {
      std::lock_guard guard(lock);
      ran.push_back(aName + (aRun ? "" : " (let go)") + (std::this_thread::get_id() == test ? " here" : ""));
    };
  };
  // Handed in out of order, so the result shows that the turns and not the calls decide the
  // sequence.
  throttle.Defer(500, work("second"));
  throttle.Defer(250, work("first"));
  throttle.Defer(60000, work("late"));
  EXPECT_EQ(throttle.Pending(), 3u);
  clock.Now += 499;
  // Moving the test clock does not rouse the waiting thread, so it has to be told to look again.
  // At 499 the first is due and the second is one millisecond short.
  throttle.Wake();
  ASSERT_TRUE(zbEventually([&] { return throttle.Pending() == 2; }));
  clock.Now += 1;
  throttle.Wake();
  ASSERT_TRUE(zbEventually([&] { return throttle.Pending() == 1; }));
  // The work still waiting is called with false, on the thread that stops the throttle. It can
  // thus release what it holds, though it is not run.
  throttle.Stop();
  // After the stop nothing is queued. The work is called at once with false, on the calling
  // thread, even with a delay of 0.
  throttle.Defer(0, work("after the stop"));
  // Taken only now, because the work locks the same mutex. Holding it during the stop would leave
  // the test waiting for itself.
  std::lock_guard guard(lock);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "late (let go) here", "after the stop (let go) here"}));
}

}  // namespace

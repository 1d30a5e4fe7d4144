// The server information and messaging plugins over TCP, against a plain
// request of the same size and the raw loopback round trip.
//
// The server: the command handler over the real engine behind a listening
// Winsock transport on 127.0.0.1, with both plugins' command handlers
// plugged into it. The clients: one remote engine over one sending
// transport, and on it a remote session per benchmark thread.
//
// 418 (a new GUID, an empty request and a 16-byte reply) through the client
// plugin on each thread's session, at 1 and 8 threads, against 501 on the
// same sessions (a session option of 14 characters: a 16-byte reply) and
// the raw echo server with a message as long as 418's reply, at as many
// threads: "vs_option" and "vs_echo" are 418's rate over theirs (each
// thread's estimate of the whole run's rate, averaged).
//
// 5358 (a 32-byte message to every registered session) from one client to
// three receivers, each a client program of its own whose callback
// connection takes the 5360 posts; a run sends a batch and ends when the
// three have every delivery. Against it three raw echo round trips of a
// message as long as a delivery: "vs_echo3" is messages sent per second
// over echo triples per second, each message being three deliveries.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "client/zbreRemoteServerEngine.h"
#include "command/zbServerCommandHandler.h"
#include "foundation/memory/zbmmAllocator.h"
#include "remoting/kvzbMessagingPlugin.h"
#include "remoting/zbsiServerInfoPluginClient.h"
#include "remoting/zbsiServerInfoPluginCommandHandler.h"
#include "remoting/zbsiServerInfoPluginServer.h"
#include "transport/zbptBasePooledTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int kMaxClients = 8;
constexpr uint32_t kTimeout = 10000;
const std::string kOptionValue = "fourteen chars";  // a 16-byte tagged string, as 418's reply
constexpr int kReceivers = 3;
constexpr int32_t kMessageLength = 32;
constexpr int kBatch = 200;  // messages a 5358 run sends before it waits for the deliveries

// Items per second by benchmark and thread count, as the runs are
// reported, for the ratios of the runs after them.
class TRates : public benchmark::ConsoleReporter {
 public:
  TRates() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      std::lock_guard guard(fLock);
      fRates[{run.run_name.function_name, static_cast<int>(run.threads)}] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  // 0 until a run of aFunction at aThreads was reported.
  double Rate(const std::string& aFunction, int aThreads) {
    std::lock_guard guard(fLock);
    const auto found = fRates.find({aFunction, aThreads});
    return found == fRates.end() ? 0 : found->second;
  }

 private:
  std::mutex fLock;
  std::map<std::pair<std::string, int>, double> fRates;
};

TRates& Rates() {
  static TRates sRates;
  return sRates;
}

// Our rate over aOther's, as the counter aName of the run in aState (the
// mean of what its threads measured).
void Ratio(benchmark::State& aState, const char* aName, double aOurs, double aOther) {
  if (aOurs > 0 && aOther > 0)
    aState.counters[aName] = benchmark::Counter(aOurs / aOther, benchmark::Counter::kAvgThreads);
}

// --- The server -------------------------------------------------------------------

class TServer {
 public:
  TServer() : fDir(zbBench::TempDir("zbsiPluginsBench")), fPort(zbBench::FreePort()) {
    fEngine = zbBench::StartEngine(fDir, 64);
    fHandler = std::make_unique<TzbServerCommandHandler>(nullptr);
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fInfo.SetName("ServerInfoPlugin");
    fInfoHandler.SetName("ServerInfoPluginCommandHandler");
    fInfoHandler.SetCommandHandler(fHandler.get());
    fInfoHandler.SetPluginEngine(&fInfo);
    fMessaging.SetName("kvzbServerMessagingPlugin1");
    fMessagingHandler.SetName("kvzbMessagingPluginCmdHandler1");
    fMessagingHandler.SetCommandHandler(fHandler.get());
    fMessagingHandler.SetPluginEngine(&fMessaging);
    fInfoHandler.SetActive(true);
    fMessagingHandler.SetActive(true);
    if (fInfoHandler.State() != zbsStarted || fMessagingHandler.State() != zbsStarted) Fail("plugin start");
    fTransport = zbBench::Listen("TCPIPv4Transport", "Bench", fPort, *fHandler);
  }

  uint16_t Port() const { return fPort; }
  const std::string& Dir() const { return fDir; }
  TkvzbServerMessagingPlugin& Messaging() { return fMessaging; }

 private:
  std::string fDir;
  uint16_t fPort;
  std::unique_ptr<TzbServerEngine> fEngine;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  TzbServerInfoPlugin fInfo{nullptr};
  TzbServerInfoPluginCommandHandler fInfoHandler{nullptr};
  TkvzbServerMessagingPlugin fMessaging{nullptr};
  TkvzbMessagingPluginCmdHandler fMessagingHandler{nullptr};
  std::unique_ptr<TzbWinsockTransport> fTransport;
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// --- The clients ------------------------------------------------------------------

// A client plugin's Session: the requests go on to a remote session.
class TSessionComponent : public TzbStateComponent, public IzbSessionRequests {
  ZB_CLASS(TSessionComponent, TzbStateComponent)

 public:
  explicit TSessionComponent(TzbRemoteSession& aSession) : TzbStateComponent(nullptr), fSession(aSession) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                          const void* aData, uint32_t aLen, void* aReply, uint32_t* aReplyLen,
                          TzbNetMsgDataType aReplyType) override {
    return fSession.ProcessRequest(aSource, aPriority, aMsgID, aTimeout, aData, aLen, aReply, aReplyLen, aReplyType);
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aData, uint32_t aLen, void* aReply, uint32_t* aReplyLen,
                                       TzbNetMsgDataType aReplyType) override {
    return fSession.ProcessRequestWithoutSender(aPriority, aMsgID, aTimeout, aData, aLen, aReply, aReplyLen,
                                                aReplyType);
  }
  void ProcessPost(TObject* aSource, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aData, uint32_t aLen) override {
    fSession.ProcessPost(aSource, aPriority, aMsgID, aTimeout, aData, aLen);
  }

 private:
  TzbRemoteSession& fSession;
};

// A logged-on session of a remote engine, with the server information
// client plugin on it.
struct TPluginSession {
  TzbRemoteSession* Session = nullptr;
  std::unique_ptr<TSessionComponent> Component;
  std::unique_ptr<TzbRemoteServerInfoPlugin> Info;
};

// The remote engine on one sending transport, started once.
class TRemote {
 public:
  TRemote() : fTransport(std::make_unique<TzbWinsockTransport>(nullptr)), fEngine(nullptr) {
    fTransport->SetName("BenchRemoteTransport");
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName("Bench@127.0.0.1");
    fTransport->SetPort(Server().Port());
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCommandHandler(&fHandler);
    fEngine.SetName("BenchRemoteEngine");
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
  }
  // A session of its own for benchmark thread aThread, made once and kept.
  TPluginSession& SessionOf(int aThread) {
    std::lock_guard guard(fLock);
    TPluginSession& entry = fSessions[static_cast<size_t>(aThread)];
    if (!entry.Session) entry = Open("bench" + std::to_string(aThread));
    return entry;
  }

 private:
  TPluginSession Open(const std::string& aUser) {
    TPluginSession entry;
    TzbAbstractSession* session = nullptr;
    if (fEngine.SessionOpen(session, aUser, "bench", "", kTimeout) != 0) Fail("remote logon");
    entry.Session = dynamic_cast<TzbRemoteSession*>(session);
    if (!entry.Session) Fail("remote session");
    if (entry.Session->OptionSet("Bench", kOptionValue) != 0) Fail("option set");
    entry.Component = std::make_unique<TSessionComponent>(*entry.Session);
    entry.Component->SetName("Session" + aUser);
    entry.Info = std::make_unique<TzbRemoteServerInfoPlugin>(nullptr);
    entry.Info->SetName("RemoteInfo" + aUser);
    entry.Info->SetTimeout(kTimeout);
    entry.Info->SetSession(entry.Component.get());
    entry.Info->SetActive(true);
    if (entry.Info->State() != zbsStarted) Fail("client plugin start");
    return entry;
  }

  zbBench::TIdleClientHandler fHandler{"BenchRemoteHandler"};
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  std::mutex fLock;
  std::array<TPluginSession, kMaxClients> fSessions{};
};

TRemote& Remote() {
  static TRemote* sRemote = new TRemote();  // lives to the program's end, with the server
  return *sRemote;
}

// A receiver's handler: counts the 5360 posts of the expected size.
class TDeliveryCounter : public zbBench::TIdleClientHandler {
 public:
  using TIdleClientHandler::TIdleClientHandler;
  void bchProcess(TzbDataMessage& aMsg) override {
    if (aMsg.dmMsg != nmMessagingDeliver) {
      TIdleClientHandler::bchProcess(aMsg);
      return;
    }
    if (aMsg.dmDataLen != kMessageLength + kvzbDeliverOverhead) Fail("delivery size");
    std::lock_guard guard(fLock);
    ++fDelivered;
    fChanged.notify_all();
  }
  // Within 30 s.
  void WaitFor(int64_t aDelivered) {
    std::unique_lock guard(fLock);
    if (!fChanged.wait_for(guard, std::chrono::seconds(30), [&] { return fDelivered >= aDelivered; }))
      Fail("deliveries missing");
  }
  int64_t Delivered() {
    std::lock_guard guard(fLock);
    return fDelivered;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  int64_t fDelivered = 0;
};

// A client program of its own with a callback connection: its transport,
// engine and session.
class TMessagingClient {
 public:
  explicit TMessagingClient(const std::string& aName)
      : fCounter(aName + "Handler"), fTransport(std::make_unique<TzbWinsockTransport>(nullptr)), fEngine(nullptr) {
    fTransport->SetName(aName + "Transport");
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName("Bench@127.0.0.1");
    fTransport->SetPort(Server().Port());
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCallbackThreadCount(1);
    fTransport->SetCommandHandler(&fCounter);
    fEngine.SetName(aName + "Engine");
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
    TzbAbstractSession* session = nullptr;
    if (fEngine.SessionOpen(session, aName, "bench", "", kTimeout) != 0) Fail("remote logon");
    fSession = dynamic_cast<TzbRemoteSession*>(session);
    if (!fSession) Fail("remote session");
    WaitForCallbacks();
  }

  uint32_t Request(TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) {
    void* reply = nullptr;
    uint32_t length = 0;
    const uint32_t result =
        fSession->ProcessRequest(nullptr, 0, aMsgID, kTimeout, aBody.empty() ? nullptr : aBody.data(),
                                 static_cast<uint32_t>(aBody.size()), &reply, &length, nmdByteArray);
    zbFreeMem(reply);
    return result;
  }
  TDeliveryCounter& Counter() { return fCounter; }

 private:
  // The server posts only over a callback connection: within 30 s.
  void WaitForCallbacks() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      TzbBaseRemoteTransport* record = nullptr;
      if (TzbBaseRemoteTransport::LookupByID(fTransport->TransportID(), record) == 0) {
        const bool ready = record->SupportsCallbacks();
        record->Unlock();
        if (ready) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Fail("no callback connection");
  }

  TDeliveryCounter fCounter;
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  TzbRemoteSession* fSession = nullptr;
};

// The sender and the three registered receivers, made once.
struct TMessagingWorld {
  TMessagingWorld() : Sender("sender") {
    const std::vector<uint8_t> registration = zbBench::TValues().String("receiver").Boolean(false).Get();
    for (int i = 0; i < kReceivers; ++i) {
      Receivers.push_back(std::make_unique<TMessagingClient>("receiver" + std::to_string(i)));
      if (Receivers.back()->Request(nmMessagingRegister, registration) != 0) Fail("register");
    }
    if (Server().Messaging().ClientCount() != kReceivers) Fail("registered receivers");
    Message.assign(kvzbMessageHeaderSize + kMessageLength, 'm');
    zbPutUInt32(Message.data(), 1);
    zbPutUInt32(Message.data() + 4, 0);  // to every registered session
    zbPutUInt32(Message.data() + 8, static_cast<uint32_t>(kMessageLength));
  }

  TMessagingClient Sender;
  std::vector<std::unique_ptr<TMessagingClient>> Receivers;
  std::vector<uint8_t> Message;
};

TMessagingWorld& Messaging() {
  static TMessagingWorld* sWorld = new TMessagingWorld();  // with the server to the program's end
  return *sWorld;
}

// --- 418 and its references ---------------------------------------------------------

void BM_ServerInfoNewGuid(benchmark::State& aState) {
  TzbRemoteServerInfoPlugin& info = *Remote().SessionOf(aState.thread_index()).Info;
  TGUID guid;
  for (auto _ : aState)
    if (info.GetServerGUID(guid) != 0) Fail("418");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_ServerInfoNewGuid)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

void BM_SessionOptionGet(benchmark::State& aState) {
  TzbRemoteSession& session = *Remote().SessionOf(aState.thread_index()).Session;
  std::string value;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState)
    if (session.OptionGet("Bench", value) != 0) Fail("option get");
  const double seconds = zbBench::Since(started);
  if (value != kOptionValue) Fail("option value");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  if (seconds > 0)
    Ratio(aState, "vs_option", Rates().Rate("BM_ServerInfoNewGuid", aState.threads()),
          static_cast<double>(aState.iterations()) * aState.threads() / seconds);
}
BENCHMARK(BM_SessionOptionGet)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// A loop of round trips of aMessage, aTrips an iteration, with the rate of
// iterations per second (all threads) in aRate.
void EchoLoop(benchmark::State& aState, const std::vector<uint8_t>& aMessage, int aTrips, double& aRate) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  std::vector<uint8_t> answer;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState)
    for (int i = 0; i < aTrips; ++i) client.RoundTrip(aMessage.data(), aMessage.size(), answer);
  const double seconds = zbBench::Since(started);
  if (answer != aMessage) Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  aRate = seconds > 0 ? static_cast<double>(aState.iterations()) * aState.threads() / seconds : 0;
}

void BM_RawEchoGuidReply(benchmark::State& aState) {
  const std::vector<uint8_t> message = zbBench::RawEchoMessage(zbHeaderSize + sizeof(TGUID));
  double echo = 0;
  EchoLoop(aState, message, 1, echo);
  Ratio(aState, "vs_echo", Rates().Rate("BM_ServerInfoNewGuid", aState.threads()), echo);
}
BENCHMARK(BM_RawEchoGuidReply)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// --- 5358 and its reference ---------------------------------------------------------

void BM_MessagingSendToThree(benchmark::State& aState) {
  TMessagingWorld& world = Messaging();
  for (auto _ : aState) {
    std::vector<int64_t> expected;
    for (const auto& receiver : world.Receivers) expected.push_back(receiver->Counter().Delivered() + kBatch);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i)
      if (world.Sender.Request(nmMessagingSend, world.Message) != 0) Fail("5358");
    for (size_t r = 0; r < world.Receivers.size(); ++r) world.Receivers[r]->Counter().WaitFor(expected[r]);
    aState.SetIterationTime(zbBench::Since(start));
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * kBatch);
  aState.counters["deliveries_per_second"] =
      benchmark::Counter(static_cast<double>(aState.iterations()) * kBatch * kReceivers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagingSendToThree)->UseManualTime()->MinTime(2.0);

void BM_RawEchoThreeDeliveries(benchmark::State& aState) {
  const std::vector<uint8_t> message =
      zbBench::RawEchoMessage(zbHeaderSize + static_cast<uint32_t>(kMessageLength + kvzbDeliverOverhead));
  double echo = 0;
  EchoLoop(aState, message, kReceivers, echo);
  Ratio(aState, "vs_echo3", Rates().Rate("BM_MessagingSendToThree", 1), echo);
}
BENCHMARK(BM_RawEchoThreeDeliveries)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&Rates());
  benchmark::Shutdown();
  if (!gServerDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gServerDir, ignored);
  }
  return 0;
}

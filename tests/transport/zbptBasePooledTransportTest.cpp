/*
 * Exercises the listening side of the pooled transport without a network. TTestConnection stands
 * in for a socket: it records written frames in a TWire, and its completions run steps that a test
 * queued. A message goes in through Receive, crosses the transport's dispatch into THandler on the
 * calling thread, and its answer lands on the wire before Receive returns. TServing starts a
 * TPooled with or without a first worker; without one, a test drives everything from its own
 * thread. Further tests stop the server under load and take settings through streams and
 * configurations. Handlers must outlive the transport that points to them.
 */
#include "transport/zbptBasePooledTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllCompressor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCompletionQueue.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestConfiguration.h"
#include "tests/zbTestWaits.h"

namespace {

// Generous: only bounds a wait that fails the test when it runs out.
constexpr auto cLongWait = std::chrono::seconds(20);

// For objects the test owns outright. Connections are made with zbNew instead, because they end
// through their own holds and must not be deleted by a unique_ptr.
template <class T, class... A>
std::unique_ptr<T> New(A&&... aArgs) {
  return std::unique_ptr<T>(new T(std::forward<A>(aArgs)...));
}

// A latch the test opens once.
class TGate {
 public:
  // Notifies under the lock: the waiter may free the gate as soon as it
  // sees it open.
  void Open() {
    std::lock_guard<std::mutex> hold(fLock);
    fOpen = true;
    fCond.notify_all();
  }
  // Returns nothing, so running out of time looks the same as an open gate here; the expectations
  // after the call have to tell the two apart.
  void Wait() {
    std::unique_lock<std::mutex> hold(fLock);
    fCond.wait_for(hold, cLongWait, [this] { return fOpen; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  bool fOpen = false;
};

// Header and body are kept apart, as DoWrite gets them. A default-constructed frame stands for
// "nothing came back".
struct TFrame {
  TzbBaseHeader Header;
  std::vector<uint8_t> Body;
};

// Everything a connection put on its medium, in order.
class TWire {
 public:
  // The notification may follow the unlock, unlike in TGate::Open: the writing connection shares
  // ownership of the wire, so a waiter that wakes early cannot free it.
  void Add(TFrame aFrame) {
    {
      std::lock_guard<std::mutex> hold(fLock);
      fFrames.push_back(std::move(aFrame));
    }
    fCond.notify_all();
  }
  // Returns a copy, so a test can walk the frames without the lock while workers go on adding.
  std::vector<TFrame> Frames() {
    std::lock_guard<std::mutex> hold(fLock);
    return fFrames;
  }
  // The aIndex-th frame, waiting for it.
  TFrame At(size_t aIndex) {
    std::unique_lock<std::mutex> hold(fLock);
    // Index 0 needs one frame, hence the strict comparison. When the time runs out the caller gets
    // an empty frame, not an exception.
    fCond.wait_for(hold, cLongWait, [&] { return fFrames.size() > aIndex; });
    return aIndex < fFrames.size() ? fFrames[aIndex] : TFrame{};
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(fLock);
    return fFrames.size();
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<TFrame> fFrames;
};

class TPooled;

// A server connection whose medium is memory: each completion runs the
// next step the test queued; a forced disconnect ends it like a broken
// socket would.
class TTestConnection : public TzbBaseServerConnection {
  ZB_CLASS(TTestConnection, TzbBaseServerConnection)

 public:
  TTestConnection(TzbBasePooledTransport* aTransport, std::shared_ptr<TWire> aWire)
      : TzbBaseServerConnection(aTransport), Wire(std::move(aWire)) {}

  std::string RemoteAddressText() override { return "127.0.0.1"; }
  // Nothing is sent: the header is built by the same zbFrameMessage call a medium would use, so
  // the tests check real header fields, and the frame is appended to the wire.
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override {
    TzbMessageFrame frame;
    zbFrameMessage(frame, zbHeaderVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                   aCompressType, aUncompressedSize, aBufferSize);
    const auto* bytes = static_cast<const uint8_t*>(aBuffer);
    // A null buffer gives an empty body whatever aBufferSize says; the inner condition keeps the
    // pointer arithmetic at null plus 0.
    Wire->Add({frame.Header, std::vector<uint8_t>(bytes, bytes + (bytes ? aBufferSize : 0))});
  }
  // Both blocking reads throw, so a path that tries to pull from this medium shows up at once.
  // Messages are pushed in through Receive instead.
  uint64_t Read(TzbBaseHeader&, TzbMessageBuffer&) override { throw Exception("no blocking reads here"); }
  void Read(TzbReplyCallback, void*) override { throw Exception("no blocking reads here"); }
  // Does not close anything itself. It posts a failed completion, and the worker that takes it
  // ends the connection in IoCompleted, so this needs a running worker to have an effect.
  void ForceDisconnect() override {
    MarkForcedDisconnect();
    btPostCompletion(0, ECONNRESET);
  }
  // Takes two kinds of completion: an error or zero bytes ends the connection, while (1, 0) from
  // Run means that one queued step is due.
  void IoCompleted(uintptr_t aBytes, uint32_t aError) override {
    if (aError != 0 || aBytes == 0) {
      // A disconnect can be posted more than once, for example by a test and by a stop. The
      // exchange lets just the first one drop the hold; a second drop would release a hold that
      // belongs to someone else.
      if (!Closed.exchange(true)) Unhold();  // the medium's own hold
      return;
    }
    // The step is taken out under the lock but runs after it is released. Steps may block for long
    // or queue further steps, and neither may hold up Run or another worker on this connection.
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> hold(StepsLock);
      if (Steps.empty()) return;
      step = std::move(Steps.front());
      Steps.pop_front();
    }
    step();
  }

  // Queues aStep and posts the completion that runs it on a worker.
  void Run(std::function<void()> aStep) {
    {
      // The step must be in the deque before its completion is posted. The other way round, a
      // worker could find the deque empty, return, and leave the step without a completion to run
      // it.
      std::lock_guard<std::mutex> hold(StepsLock);
      Steps.push_back(std::move(aStep));
    }
    btPostCompletion(1, 0);
  }
  // A message as the medium would hand it on, on the calling thread.
  void Receive(const TzbBaseHeader& aHeader, const std::vector<uint8_t>& aRest = {}) {
    // Works on a copy and sets bhLength from the real body, so callers can leave the length out.
    // With 5 bytes of rest it becomes zbHeaderSize + 5.
    TzbBaseHeader header = aHeader;
    header.bhLength = zbHeaderSize + static_cast<uint32_t>(aRest.size());
    Transport()->btMessageReceived(this, header, aRest.empty() ? nullptr : aRest.data(), aRest.size());
  }

  // Shared with the test, which can still read the frames after the connection has freed itself.
  std::shared_ptr<TWire> Wire;
  std::atomic<bool> Closed{false};
  std::mutex StepsLock;
  std::deque<std::function<void()>> Steps;
};

// The concrete transport of the tests: its start creates the first worker
// and serves; it counts the keys it posts.
class TPooled : public TzbBasePooledTransport {
  ZB_CLASS(TPooled, TzbBasePooledTransport)

 public:
  // With aFirstWorker false the server starts without a thread to take completions. Thread counts
  // then stay at 0, and messages are handled on the test's own thread through Receive.
  explicit TPooled(bool aFirstWorker = true) : TzbBasePooledTransport(nullptr), FirstWorker(aFirstWorker) {
    SetName("Pooled");
    SetMode(zbtmListen);
    SetServerName("Server1");
    SetWatchdogInterval(0);
  }
  std::string GetName() override { return "Test"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override {
    return TzbIntf<IzbActiveBroadcast>(zbNew<TzbNullActiveBroadcast>());
  }
  TzbBaseClientConnection* btCreateClientConnection() override { throw Exception("no client side here"); }
  // Counts before passing the key on, so a test can tell how many stop keys a stop posted even
  // though the workers have long consumed them.
  void btPostQueued(uintptr_t aKey, uintptr_t aCount) override {
    if (aKey == zbptStopKey) StopKeys.fetch_add(1);
    TzbBasePooledTransport::btPostQueued(aKey, aCount);
  }

  // A connection of the memory medium; it frees itself once disconnected.
  TTestConnection* Connect(std::shared_ptr<TWire> aWire = std::make_shared<TWire>()) {
    // The raw pointer is not owned by the caller. Tests end the connection with ForceDisconnect
    // where workers run, with Unhold where none do, or leave it for the stop to end.
    return zbNew<TTestConnection>(this, std::move(aWire));
  }

  std::atomic<int> StopKeys{0};
  bool FirstWorker;

 protected:
  // The order matters: the inherited start runs first, and the server is marked as started last.
  // Until that mark is set, a request is answered with 11276 instead of being served.
  void scStarting() override {
    TzbBasePooledTransport::scStarting();
    if (FirstWorker) btCreateServerThread();
    SetServerStarted(true);
  }
};

// Serves ids by what the test asks of them.
class THandler : public TzbBaseCommandHandler {
  ZB_CLASS(THandler, TzbBaseCommandHandler)

 public:
  THandler() : TzbBaseCommandHandler(nullptr) { SetName("Handler"); }
  TGUID bchGetServerGuid() override { return TGUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"); }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string& aUserName, const std::string&, const std::string&,
                         uint32_t, int32_t, TzbSessionID& aSessionID, int32_t& aServerVersion) override {
    // The one user name that is refused; it lets a test follow a handler's own error code back to
    // the client.
    if (aUserName == "nobody") return 10036;
    // Engine session ids start at 1000, which helps to tell them from the ids of the transport's
    // session records that clients use.
    aSessionID = NextSession.fetch_add(1);
    aServerVersion = zbVersionNumber;
    return 0;
  }
  // Removals and failures are counted apart, so a test can see that a session was ended and not
  // merely reported as failed.
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override {
    Removed.fetch_add(1);
    return 0;
  }
  void bchSessionFailed(TzbBaseTransport*, TzbSessionID) override { Failed.fetch_add(1); }
  // Without OnProcess the message is left unanswered. The function may run on several workers at
  // once, so what it touches must be atomic or locked.
  void bchProcess(TzbDataMessage& aMsg) override {
    if (OnProcess) OnProcess(aMsg);
  }

  // Not guarded by a lock: assign it before the first message can arrive.
  std::function<void(TzbDataMessage&)> OnProcess;
  std::atomic<TzbSessionID> NextSession{1000};
  std::atomic<int> Removed{0};
  std::atomic<int> Failed{0};
};

struct TServing {
  std::unique_ptr<THandler> Handler = New<THandler>();
  std::unique_ptr<TPooled> Transport;

  // The handler is set before the transport becomes active, so no message can meet a transport
  // without one.
  explicit TServing(bool aFirstWorker = true) : Transport(New<TPooled>(aFirstWorker)) {
    Transport->SetCommandHandler(Handler.get());
    Transport->SetActive(true);
  }
  // The transport holds a plain pointer to the handler and may call it while sessions end, so it
  // has to go first.
  ~TServing() {
    Transport.reset();
    Handler.reset();
  }
};

// bhLength is left alone because Receive fills it in. The defaults give message id 7 with
// transport and session 0, which name nobody.
TzbBaseHeader Header(uint8_t aMsgType, TzbMsgID aMsgID = 7, TzbTransportID aTransportID = 0,
                     TzbSessionID aSessionID = 0) {
  TzbBaseHeader h;
  h.bhTransportID = aTransportID;
  h.bhSessionID = aSessionID;
  h.bhVersion = zbHeaderVersion;
  h.bhMsgID = aMsgID;
  h.bhMsgType = aMsgType;
  return h;
}

// --- Workers ---------------------------------------------------------------------------

TEST(PooledWorkers, BreathInAHandlerLeavesAWaitingWorkerBeforeItGoesOn) {
  TServing serving;
  TPooled& transport = *serving.Transport;
  // The counts below make sense only from a settled start: one worker, already waiting. A worker
  // still on its way to the queue would shift them.
  ASSERT_TRUE(zbEventually([&] { return transport.ServerThreadCount() == 1 && transport.WaitingThreads() == 1; }));
  TTestConnection* connection = transport.Connect();
  TGate done;
  int32_t threadsBefore = 0;
  int32_t threadsAfter = 0;
  connection->Run([&] {
    threadsBefore = transport.ServerThreadCount();
    transport.btBreath();
    threadsAfter = transport.ServerThreadCount();
    done.Open();
  });
  // The two counts are plain integers written on a worker. Passing through the gate's lock makes
  // them visible here, so they must not be read before this.
  done.Wait();
  // The only worker took the entry: a second started. The breath entry was
  // taken by that one, the last waiting, which started a third.
  EXPECT_EQ(threadsBefore, 2);
  EXPECT_EQ(threadsAfter, 3);
  EXPECT_TRUE(zbEventually([&] { return transport.WaitingThreads() == 3; }));
  connection->ForceDisconnect();
}

TEST(PooledWorkers, NBlockedRequestsLeaveNPlusOneWorkersAndOneWaits) {
  // With n = 4, four workers sit in the gate and a fifth waits, so the pool holds 5 threads. Once
  // the gate opens, all 5 are waiting again.
  for (const int n : {1, 4}) {
    SCOPED_TRACE(n);
    TServing serving;
    TPooled& transport = *serving.Transport;
    TGate release;
    std::atomic<int> inside{0};
    std::vector<TTestConnection*> connections;
    for (int i = 0; i < n; ++i) {
      connections.push_back(transport.Connect());
      connections.back()->Run([&] {
        inside.fetch_add(1);
        release.Wait();
      });
    }
    ASSERT_TRUE(zbEventually([&] { return inside.load() == n; }));
    EXPECT_TRUE(zbEventually([&] { return transport.WaitingThreads() == 1; }));
    EXPECT_EQ(transport.ServerThreadCount(), n + 1);
    // The wait below also shows that the workers have left their steps. The gate and the counter
    // are destroyed before the server, so no step may still be using them by then.
    release.Open();
    // Served workers come back to wait; the pool never shrinks while serving.
    EXPECT_TRUE(zbEventually([&] { return transport.WaitingThreads() == n + 1; }));
    for (TTestConnection* c : connections) c->ForceDisconnect();
  }
}

TEST(PooledWorkers, StopWithoutWorkersPostsNoStopKeys) {
  // A server without workers has nobody to wake, so its stop must not leave stop keys in the
  // queue.
  TServing serving(false);
  EXPECT_EQ(serving.Transport->ServerThreadCount(), 0);
  serving.Transport->SetActive(false);
  EXPECT_EQ(serving.Transport->StopKeys.load(), 0);

  TServing withOne;
  ASSERT_TRUE(zbEventually([&] { return withOne.Transport->WaitingThreads() == 1; }));
  withOne.Transport->SetActive(false);
  // Pins the exact number of keys for a single worker: two, not one. A change in how the stop
  // wakes its workers shows here first.
  EXPECT_EQ(withOne.Transport->StopKeys.load(), 2);
}

TEST(PooledWorkers, StopUnderLoadLeavesNoThreadOrConnection) {
  TServing serving;
  TPooled& transport = *serving.Transport;
  std::atomic<int> served{0};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> feeders;
  for (int t = 0; t < 4; ++t)
    feeders.emplace_back([&] {
      // Each feeder opens 50 connections with one step apiece, so the four together bring up to
      // 200. None of them is disconnected by the test.
      for (int i = 0; i < 50 && !stopping.load(); ++i) {
        TTestConnection* c = transport.Connect();
        c->Run([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          served.fetch_add(1);
        });
      }
    });
  ASSERT_TRUE(zbEventually([&] { return served.load() >= 20; }));
  // The feeders end before the stop, so none calls Connect on a transport that is going down. The
  // load left for the stop is the open connections and any steps still queued.
  for (auto& f : feeders) f.join();
  stopping = true;
  // Guards the zeros below: they would prove little if no connection were open when the stop
  // begins.
  EXPECT_GT(transport.ServerConnectionCount(), 0);
  transport.SetActive(false);
  EXPECT_EQ(transport.State(), zbsInactive);
  EXPECT_EQ(transport.ServerThreadCount(), 0);
  EXPECT_EQ(transport.ServerConnectionCount(), 0);
  EXPECT_EQ(transport.RemoteTransportCount(), 0);
  EXPECT_EQ(transport.RemoteSessionCount(), 0);
  EXPECT_EQ(transport.CompletionQueue(), nullptr);
}

// Whole conversations over the socketpair medium while the server stops:
// the stop ends, and nothing of the server is left behind.
TEST(PooledWorkers, StopUnderLoadOverTheMediumLeavesNoThreadConnectionOrRecord) {
  zbTestMedium::TTestPair pair;
  // The short sleep keeps requests inside the handler for a while, which makes it likely that the
  // stop meets some of them half done.
  pair.ServerHandler->OnProcess = [](TzbDataMessage& aMsg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  pair.Start();
  TzbSessionID session = 0;
  int32_t serverVersion = 0;
  ASSERT_EQ(pair.Client->EstablishConnection(0, "user", "secret", 1000, zbVersionNumber, serverVersion, session), 0u);
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  // Six threads share one client transport and one session. Their requests overlap, which is what
  // makes the client open more than one connection.
  for (int t = 0; t < 6; ++t)
    clients.emplace_back([&, t] {
      const std::vector<uint8_t> body(64, static_cast<uint8_t>(t));
      while (!done.load()) {
        const zbTestMedium::TTestReply reply = zbTestMedium::zbTestRequest(*pair.Client, 500 + t, body, session);
        if (reply.ErrorCode == 0) answered.fetch_add(1);
        // The stop ends the conversation from the server's side. A thread leaves at its first
        // error, as further requests on the lost client would only fail again.
        if (reply.ErrorCode != 0 || pair.Client->Failed()) break;
      }
    });
  ASSERT_TRUE(zbEventually([&] { return answered.load() >= 50; }));
  EXPECT_GT(pair.Server->ServerConnectionCount(), 1);
  // Unlike in the memory test above, the clients are still asking here; they are told to finish
  // only after the stop has returned.
  pair.Server->SetActive(false);
  done = true;
  for (auto& c : clients) c.join();
  EXPECT_EQ(pair.Server->State(), zbsInactive);
  EXPECT_EQ(pair.Server->ServerThreadCount(), 0);
  EXPECT_EQ(pair.Server->ServerConnectionCount(), 0);
  EXPECT_EQ(pair.Server->RemoteTransportCount(), 0);
  EXPECT_EQ(pair.Server->RemoteSessionCount(), 0);
  // The session ended with its client transport: removed once, after failing.
  EXPECT_EQ(pair.ServerHandler->RemovedSessions().size(), 1u);
}

// --- Dispatch ------------------------------------------------------------------------------

TEST(PooledDispatch, RefusalsAreAnsweredWithTypeErrorAndPostsNever) {
  // Version and Serving vary separately from the type, so each refusal has its own reason. A
  // request and a post with the same defect form a pair: the request gets the code, the post gets
  // silence.
  struct TCase {
    const char* Name;
    uint8_t MsgType;
    uint8_t Version;
    bool Serving;
    uint32_t Expected;  // 0: no answer
  };
  const TCase cases[] = {
      {"not serving", zbmtRequest, 2, false, 11276},
      {"not serving post", zbmtPost, 2, false, 0},
      {"version 3", zbmtRequest, 3, true, 12039},
      {"version 3 post", zbmtPost, 3, true, 0},
      {"unknown type", 99, 2, true, 12289},
      {"reply type", zbmtReply, 2, true, 12289},
  };
  // No worker is needed, since Receive handles each message on this thread. That is also why the
  // frame count can be checked right after it, without waiting.
  TServing serving(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    serving.Transport->SetServerStarted(c.Serving);
    auto wire = std::make_shared<TWire>();
    TTestConnection* connection = serving.Transport->Connect(wire);
    // Transport 5 and session 6 were never registered. The answer still carries both numbers and
    // the dispatch error, not 9990, so these refusals come before the ids are looked up.
    TzbBaseHeader h = Header(c.MsgType, 31, 5, 6);
    h.bhVersion = c.Version;
    h.bhThreadPriority = 3;
    connection->Receive(h);
    if (c.Expected == 0) {
      EXPECT_EQ(wire->Count(), 0u);
    } else {
      ASSERT_EQ(wire->Count(), 1u);
      const TzbBaseHeader& a = wire->At(0).Header;
      EXPECT_EQ(a.bhMsgType, zbmtError);
      EXPECT_EQ(a.bhErrorCode, c.Expected);
      EXPECT_EQ(a.bhMsgID, 31u);
      EXPECT_EQ(a.bhTransportID, 5u);
      EXPECT_EQ(a.bhSessionID, 6u);
      EXPECT_EQ(a.bhThreadPriority, 3);
      EXPECT_EQ(a.bhLength, zbHeaderSize);
    }
    // Drops the medium's hold directly. ForceDisconnect would post a completion, and this server
    // has no worker to take it.
    connection->Unhold();
  }
  // Refused messages must be counted off as well as served ones, so nothing may remain in process
  // after the loop.
  EXPECT_EQ(serving.Transport->Processing(), 0);
}

TEST(PooledDispatch, AnErrorBlockThatDoesNotFitIsAnswered11276) {
  TServing serving(false);
  auto wire = std::make_shared<TWire>();
  TTestConnection* connection = serving.Transport->Connect(wire);
  TzbBaseHeader h = Header(zbmtRequest);
  // The flag announces an error block at the front of the body. The body is just 5 bytes long, too
  // short for the block, and the request is refused at dispatch with a zbmtError frame.
  h.bhFlags = mhfErrorMessage;
  connection->Receive(h, {200, 0, 0, 0, 'a'});
  ASSERT_EQ(wire->Count(), 1u);
  EXPECT_EQ(wire->At(0).Header.bhMsgType, zbmtError);
  EXPECT_EQ(wire->At(0).Header.bhErrorCode, 11276);
  connection->Unhold();
}

// A request naming no live client transport or session is refused before
// the handler sees it; a post for one is dropped.
TEST(PooledRequests, UnknownTransportOrSessionGives9990AndPostsNothing) {
  TServing serving(false);
  std::atomic<int> processed{0};
  serving.Handler->OnProcess = [&](TzbDataMessage&) { processed.fetch_add(1); };
  auto wire = std::make_shared<TWire>();
  TTestConnection* connection = serving.Transport->Connect(wire);
  // Zero, the highest 32-bit value and an ordinary unused number. Requests carry id 9 and posts id
  // 10, so a wrongly answered post would show by its id as well as in the count of 3.
  for (const TzbTransportID id : {0u, 0xFFFFFFFFu, 12345u}) {
    connection->Receive(Header(zbmtRequest, 9, id, 3));
    connection->Receive(Header(zbmtPost, 10, id, 3));
  }
  ASSERT_EQ(wire->Count(), 3u);
  for (const TFrame& f : wire->Frames()) {
    // The refusal is a normal reply with an error code, not the zbmtError frame that dispatch
    // sends: the message was accepted as a request and failed at the lookup.
    EXPECT_EQ(f.Header.bhMsgType, zbmtReply);
    EXPECT_EQ(f.Header.bhErrorCode, 9990);
    EXPECT_EQ(f.Header.bhMsgID, 9u);
    EXPECT_TRUE(f.Body.empty());
  }
  EXPECT_EQ(processed.load(), 0);
  connection->Unhold();
}

// A client transport as the server sees it: registered over one memory
// connection, with sessions logged on through it.
struct TClient {
  TPooled& Transport;
  // Must stay declared above Connection. Members are initialised in declaration order, and
  // Connect(Wire) in the constructor needs the wire to exist already.
  std::shared_ptr<TWire> Wire = std::make_shared<TWire>();
  TTestConnection* Connection;
  TzbTransportID ID = 0;
  uint32_t Marker = 0;

  // Registers the way a real client does. The request names transport 0 because there is no id
  // yet; the answer supplies ID and Marker, which later messages and checks build on.
  explicit TClient(TPooled& aTransport) : Transport(aTransport), Connection(aTransport.Connect(Wire)) {
    std::vector<uint8_t> body(4);
    zbPutUInt32(body.data(), 0);
    const TFrame answer = Send(Header(zbmtRegisterTransport, 0), body);
    EXPECT_EQ(zbCheckRegisterAnswer(answer.Header, answer.Body.data(), answer.Body.size(), ID, Marker), 0u);
  }
  // A worker ends the connection afterwards, so a client must be destroyed while its transport is
  // still running. Declaring it after the server in a test takes care of that.
  ~TClient() { Connection->ForceDisconnect(); }

  // Hands a message on and answers what came back (an empty frame when
  // nothing did).
  TFrame Send(const TzbBaseHeader& aHeader, const std::vector<uint8_t>& aRest = {}) {
    // With 2 frames on the wire before the call, the answer is frame 2. This holds because Receive
    // answers on the calling thread, and as long as one thread at a time sends through this
    // client.
    const size_t before = Wire->Count();
    Connection->Receive(aHeader, aRest);
    return Wire->Count() > before ? Wire->At(before) : TFrame{};
  }
  // 0 with the session record's id, or the logon's error.
  uint32_t Logon(TzbSessionID& aSession, TzbTransportID aNamed = 0, const std::string& aUser = "user") {
    // aNamed lets a test log on for a transport other than its own; 0 means its own ID.
    TzbLogonRequest request;
    request.UserName = aUser;
    request.Password = "secret";
    request.Timeout = 1000;
    request.ClientVersion = zbVersionNumber;
    // The body is written with the cipher of the transport under test, so the server can read the
    // credentials back.
    const TzbLogonBody body = zbWriteLogonRequest(Transport.LogonCipher(), request);
    const TFrame answer = Send(Header(zbmtLogon, zbLogonMsgID, aNamed ? aNamed : ID),
                               std::vector<uint8_t>(body.begin(), body.end()));
    int32_t serverVersion = 0;
    // On success aSession receives the id of the server's session record. That is the number later
    // headers must carry, not the engine session the handler handed out.
    return zbReadLogonReply(answer.Header, answer.Body.data(), answer.Body.size(), aSession, serverVersion);
  }
};

std::vector<uint8_t> Bytes(const std::string& aText) { return std::vector<uint8_t>(aText.begin(), aText.end()); }

// The handler's ids in the request tests.
enum : TzbMsgID { kEcho = 300, kSilent = 301, kTwice = 302, kThrows = 303, kBreathes = 304 };

// Adds a handler whose behaviour is picked by message id, and notes what it saw. The notes are
// atomic because the handler runs on the test's thread in most tests and on a worker in one.
struct TRequestServing : TServing {
  std::atomic<uint32_t> SecondReply{0};
  std::atomic<TzbSessionID> SeenSession{0};
  std::atomic<bool> HadContext{false};

  TRequestServing() {
    // The server is already active at this point, but no connection exists yet, so no message can
    // come in before the function is set.
    Handler->OnProcess = [this](TzbDataMessage& aMsg) {
      SeenSession = aMsg.dmSessionID;
      HadContext = zbPooledRequestContext() != nullptr;
      switch (aMsg.dmMsg) {
        case kEcho:
          TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
          break;
        case kTwice:
          TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0);
          // The second reply to the same request throws in the handler. Its code is caught here so
          // that the test can check it after the first reply has gone out.
          SecondReply = zbErrorCodeOf([&] { TzbBaseTransport::Reply(aMsg.dmMsg, 0, nullptr, 0); });
          break;
        case kThrows:
          throw EzbBaseException(static_cast<int64_t>(zbErr::KeyViolation));
        // Returns without replying, so this request ends with the same 15522 as a silent one.
        case kBreathes:
          zbBreath();
          break;
        default:
          break;
      }
    };
  }
};

TEST(PooledRequests, AnsweredOnceWithTheirOwnIdOr15522) {
  TRequestServing serving;
  TClient client(*serving.Transport);
  TzbSessionID session = 0;
  ASSERT_EQ(client.Logon(session), 0u);

  TFrame echo = client.Send(Header(zbmtRequest, kEcho, client.ID, session), Bytes("hello"));
  EXPECT_EQ(echo.Header.bhMsgType, zbmtReply);
  EXPECT_EQ(echo.Header.bhMsgID, kEcho);
  EXPECT_EQ(echo.Header.bhErrorCode, 0);
  EXPECT_EQ(echo.Header.bhSessionID, session);
  EXPECT_EQ(echo.Body, Bytes("hello"));
  EXPECT_GE(serving.SeenSession.load(), 1000u) << "the handler sees the engine session";
  EXPECT_TRUE(serving.HadContext.load());
  EXPECT_EQ(zbPooledRequestContext(), nullptr) << "the context lives only while the handler runs";

  const TFrame silent = client.Send(Header(zbmtRequest, kSilent, client.ID, session));
  EXPECT_EQ(silent.Header.bhMsgType, zbmtReply);
  EXPECT_EQ(silent.Header.bhErrorCode, 15522);
  // Both posts must leave this count unchanged, even the one whose handler calls Reply. The double
  // reply further down may then raise it by exactly one.
  const size_t before = client.Wire->Count();
  client.Send(Header(zbmtPost, kSilent, client.ID, session));
  client.Send(Header(zbmtPost, kEcho, client.ID, session), Bytes("dropped"));
  EXPECT_EQ(client.Wire->Count(), before) << "posts are never answered";

  const TFrame twice = client.Send(Header(zbmtRequest, kTwice, client.ID, session));
  EXPECT_EQ(twice.Header.bhErrorCode, 0);
  EXPECT_EQ(serving.SecondReply.load(), 9990u);
  EXPECT_EQ(client.Wire->Count(), before + 1);

  const TFrame thrown = client.Send(Header(zbmtRequest, kThrows, client.ID, session), Bytes("x"));
  EXPECT_EQ(thrown.Header.bhMsgType, zbmtReply);
  // The code of an exception thrown by the handler becomes the reply's error code, and the
  // request's own body is not sent back.
  EXPECT_EQ(thrown.Header.bhErrorCode, zbErr::KeyViolation);
  EXPECT_TRUE(thrown.Body.empty());
}

TEST(PooledRequests, RepliesAreCompressedWithTheRequestsCompressor) {
  TRequestServing serving;
  TClient client(*serving.Transport);
  TzbSessionID session = 0;
  ASSERT_EQ(client.Logon(session), 0u);
  // 4000 equal bytes shrink a lot, so the size check below shows that the body was really
  // compressed and not just marked so.
  const std::vector<uint8_t> body(4000, 'a');
  TzbBaseHeader h = Header(zbmtRequest, kEcho, client.ID, session);
  h.bhCompressType = 1;  // asked for, though the request itself came plain
  const TFrame answer = client.Send(h, body);
  EXPECT_EQ(answer.Header.bhCompressType, 1);
  ASSERT_EQ(answer.Header.bhUncompressedSize, body.size());
  ASSERT_LT(answer.Body.size(), body.size());
  TzbMessageBuffer restored;
  zbUncompressBody(answer.Header, answer.Body.data(), answer.Body.size(), zbDefaultMaxMessageSize, restored);
  EXPECT_EQ(std::memcmp(restored.Data(), body.data(), body.size()), 0);
}

// A connection acts only for its own client transport: naming another
// client's two numbers reaches nothing of that client.
TEST(PooledRequests, AMessageMustNameItsConnectionsOwnRecord) {
  TRequestServing serving;
  TClient owner(*serving.Transport);
  TClient other(*serving.Transport);
  TzbSessionID session = 0;
  ASSERT_EQ(owner.Logon(session), 0u);
  // Cleared so that a 0 further down proves the handler was not called for the foreign messages.
  serving.SeenSession = 0;

  // Both ids are valid and in use; the one thing wrong is the connection they arrive on. The
  // answer is the same 9990 as for ids that do not exist.
  const TFrame request = other.Send(Header(zbmtRequest, kEcho, owner.ID, session), Bytes("x"));
  EXPECT_EQ(request.Header.bhMsgType, zbmtReply);
  EXPECT_EQ(request.Header.bhErrorCode, 9990);
  TzbSessionID stolen = 0;
  EXPECT_EQ(other.Logon(stolen, owner.ID), 9986u);
  // A foreign post and a foreign termination are dropped without an answer, so the wire count and
  // the handler's counters are the evidence that neither had an effect.
  const size_t before = other.Wire->Count();
  other.Send(Header(zbmtPost, kEcho, owner.ID, session));
  other.Send(Header(zbmtTerminateSession, 0, owner.ID, session));
  EXPECT_EQ(other.Wire->Count(), before);
  EXPECT_EQ(serving.SeenSession.load(), 0u);
  EXPECT_EQ(serving.Handler->Removed.load(), 0);

  // The owner's own session still serves, and its own termination ends it.
  EXPECT_EQ(owner.Send(Header(zbmtRequest, kEcho, owner.ID, session)).Header.bhErrorCode, 0);
  // Sent over the right connection, the same message ends the session: the handler removes it
  // once, and the next request for it gets 9990.
  owner.Send(Header(zbmtTerminateSession, 0, owner.ID, session));
  EXPECT_EQ(serving.Handler->Removed.load(), 1);
  EXPECT_EQ(owner.Send(Header(zbmtRequest, kEcho, owner.ID, session)).Header.bhErrorCode, 9990);

  // A connection without a record cannot log on for one either.
  auto wire = std::make_shared<TWire>();
  // This connection never registered. It names a live record of another client, and the logon is
  // refused with the same 9986 as one from a registered stranger.
  TTestConnection* stranger = serving.Transport->Connect(wire);
  TzbLogonRequest logon;
  logon.UserName = "user";
  logon.ClientVersion = zbVersionNumber;
  const TzbLogonBody body = zbWriteLogonRequest(serving.Transport->LogonCipher(), logon);
  stranger->Receive(Header(zbmtLogon, zbLogonMsgID, other.ID), std::vector<uint8_t>(body.begin(), body.end()));
  ASSERT_EQ(wire->Count(), 1u);
  EXPECT_EQ(wire->At(0).Header.bhMsgType, zbmtLogonReply);
  EXPECT_EQ(wire->At(0).Header.bhErrorCode, 9986);
  stranger->ForceDisconnect();
}

TEST(PooledRequests, ALogonRefusedByTheHandlerCarriesItsError) {
  TRequestServing serving;
  TClient client(*serving.Transport);
  TzbSessionID session = 0;
  EXPECT_EQ(client.Logon(session, 0, "nobody"), 10036u);
  // A refused logon must not leave a session record behind.
  EXPECT_EQ(serving.Transport->RemoteSessionCount(), 0);
}

TEST(PooledWorkers, ARequestThatBreathesGetsAnotherWorkerBeforeItGoesOn) {
  TRequestServing serving;
  TPooled& transport = *serving.Transport;
  TClient client(transport);
  TzbSessionID session = 0;
  ASSERT_EQ(client.Logon(session), 0u);
  ASSERT_TRUE(zbEventually([&] { return transport.ServerThreadCount() == 1 && transport.WaitingThreads() == 1; }));
  TGate done;
  // The request has to run inside a worker's step for the breath to concern the pool. Taking the
  // step starts the second worker, and the breath brings the third, as in the btBreath test.
  client.Connection->Run([&] {
    client.Connection->Receive(Header(zbmtRequest, kBreathes, client.ID, session));
    done.Open();
  });
  done.Wait();
  EXPECT_EQ(transport.ServerThreadCount(), 3);
  EXPECT_EQ(client.Wire->Frames().back().Header.bhErrorCode, 15522);
}

// --- Settings and statistics -----------------------------------------------------------------

TEST(PooledSettings, Version3StreamRestoresAllFiveValues) {
  auto transport = New<TPooled>();
  transport->SetCompressLimit(4096);
  transport->SetPort(17001);
  transport->SetConcurrentIOCPThreads(9);
  transport->SetServerThreadPriority(zbThreadPriorityHighest);
  transport->SetWatchdogInterval(2500);
  transport->SetMaxMessageSize(1 << 20);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    transport->SaveSettingsToStream(writer);
  }
  auto copy = New<TPooled>();
  // Writing left the position at the end, so the stream is rewound before it is read.
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy->CompressLimit(), 4096u);
  EXPECT_EQ(copy->Port(), 17001);
  EXPECT_EQ(copy->ConcurrentIOCPThreads(), 9);
  EXPECT_EQ(copy->ServerThreadPriority(), zbThreadPriorityHighest);
  EXPECT_EQ(copy->WatchdogInterval(), 2500u);
  // MaxMessageSize is not part of the stream.
  EXPECT_EQ(copy->MaxMessageSize(), zbDefaultMaxMessageSize);
}

TEST(PooledSettings, StreamVersionsOneToThreeLoadAndOthersAreRefused) {
  auto source = New<TPooled>();
  TzbMemoryStream base;
  {
    // The inherited part alone, so that each case appends its own block.
    TzbWriter writer(base);
    // The qualified call bypasses the pooled override and writes just the base part. Each case can
    // then append a block of its own version behind the same bytes.
    source->TzbBaseDirectTransport::SaveSettingsToStream(writer);
  }
  struct TCase {
    int32_t Version;
    uint32_t Expected;
    uint16_t Port;
  };
  for (const TCase& c : {TCase{1, 0, zbptDefaultPort}, TCase{2, 0, 17002}, TCase{3, 0, 17002},
                         TCase{0, 15498, zbptDefaultPort}, TCase{4, 15498, zbptDefaultPort}}) {
    SCOPED_TRACE(c.Version);
    TzbMemoryStream stream;
    stream.Write(base.Memory(), base.Size());
    {
      TzbWriter writer(stream);
      // The block grows with its version: 1 holds one value, 2 adds the port, another number and a
      // priority name, 3 adds a last number. Versions 0 and 4 are refused for the number itself.
      writer.WriteInteger(c.Version);
      writer.WriteInteger(int32_t{800});
      if (c.Version >= 2) {
        writer.WriteInteger(int32_t{17002});
        writer.WriteInteger(int32_t{2});
        writer.WriteString("tpLower");
      }
      if (c.Version >= 3) writer.WriteInteger(int32_t{3000});
    }
    auto copy = New<TPooled>();
    stream.SetPosition(0);
    TzbReader reader(stream);
    EXPECT_EQ(zbErrorCodeOf([&] { copy->LoadSettingsFromStream(reader); }), c.Expected);
    // Version 1 has no port and the refused versions are not applied, so all of these keep
    // zbptDefaultPort; 2 and 3 take 17002.
    EXPECT_EQ(copy->Port(), c.Port);
    // The priority travels as a name, so this checks the translation of "tpLower" into the numeric
    // level.
    if (c.Version == 2) {
      EXPECT_EQ(copy->ServerThreadPriority(), zbThreadPriorityBelowNormal);
    }
  }
}

TEST(PooledSettings, PropertiesChangeOnlyInTheStatesTheyAllow) {
  TServing serving;
  TPooled& transport = *serving.Transport;
  // Turns a call into yes or no: a setter that refuses throws with a message, and one that accepts
  // leaves the message empty.
  auto refused = [](auto&& aCall) { return !zbMessageOf(aCall).empty(); };
  EXPECT_TRUE(refused([&] { transport.SetPort(1); }));
  EXPECT_TRUE(refused([&] { transport.SetCallbackThreadCount(2); }));
  // Setting the present value again is accepted even while the transport is active, where a real
  // change is refused.
  EXPECT_FALSE(refused([&] { transport.SetPort(transport.Port()); }));
  transport.SetCompressLimit(1);  // a plain field
  // In this state the callback threads and concurrent threads may change, but the watchdog
  // interval may not; it keeps the 0 from the constructor.
  transport.SetState(zbsStopped);
  EXPECT_FALSE(refused([&] { transport.SetCallbackThreadCount(2); }));
  EXPECT_FALSE(refused([&] { transport.SetConcurrentIOCPThreads(3); }));
  EXPECT_TRUE(refused([&] { transport.SetWatchdogInterval(5); }));
  EXPECT_EQ(transport.CallbackThreadCount(), 2);
  EXPECT_EQ(transport.WatchdogInterval(), 0u);
}

TEST(PooledSettings, ConfigurationKeepsMaxMessageSizeBesideTheOthers) {
  auto transport = New<TPooled>();
  transport->SetCompressLimit(1000);
  transport->SetPort(16500);
  transport->SetWatchdogInterval(7000);
  transport->SetServerThreadPriority(zbThreadPriorityLowest);
  // The cast makes the shift 64 bits wide. The value is 67108864, and the configuration must hold
  // it as that decimal text.
  transport->SetMaxMessageSize(uint64_t(64) << 20);
  TMapConfiguration config;
  transport->SaveConfig(config);
  EXPECT_EQ(config.Values["MaxMessageSize"], std::to_string(uint64_t(64) << 20));
  auto copy = New<TPooled>();
  copy->LoadConfig(config);
  EXPECT_EQ(copy->CompressLimit(), 1000u);
  EXPECT_EQ(copy->Port(), 16500);
  EXPECT_EQ(copy->WatchdogInterval(), 7000u);
  EXPECT_EQ(copy->ServerThreadPriority(), zbThreadPriorityLowest);
  EXPECT_EQ(copy->MaxMessageSize(), uint64_t(64) << 20);

  // Hand-edited values that do not fit are refused with their key named.
  for (const char* key : {"Port", "MaxMessageSize"}) {
    // A fresh copy per key, so every other value stays valid and the message can be about the
    // edited key alone. 99999999999 lies above the 32-bit range.
    TMapConfiguration bad = config;
    bad.Values[key] = "99999999999";
    EXPECT_TRUE(zbContains(zbMessageOf([&] { New<TPooled>()->LoadConfig(bad); }), key)) << key;
  }
  TzbSettings declared;
  transport->GetConfigSettings(declared);
  bool hasMax = false;
  for (int i = 0; i < declared.Count(); ++i) hasMax |= declared.Setting(i).Name() == "MaxMessageSize";
  EXPECT_TRUE(hasMax);
}

TEST(PooledSettings, TheLimitsBeforeALogonAreKeptInTheConfigurationAndCheckedOnLoad) {
  auto transport = New<TPooled>();
  TzbSettings declared;
  transport->GetConfigSettings(declared);
  struct TDefault {
    const char* Name;
    int64_t Value;
  } const defaults[] = {{"MaxLogonMessageSize", 65536}, {"LogonTimeout", 10000}, {"MaxConnections", 4096}};
  for (const TDefault& d : defaults) {
    SCOPED_TRACE(d.Name);
    // Without this flag a renamed or missing setting would pass, as the comparison inside the loop
    // would not run at all.
    bool found = false;
    for (int i = 0; i < declared.Count(); ++i)
      if (declared.Setting(i).Name() == d.Name) {
        found = true;
        EXPECT_EQ(declared.Setting(i).DefaultValue().AsInt64(), d.Value);
      }
    EXPECT_TRUE(found);
  }
  transport->SetMaxLogonMessageSize(4096);
  // 0 is a value of its own and must come back as 0, not as the declared default of 10000.
  transport->SetLogonTimeout(0);
  transport->SetMaxConnections(12);
  TMapConfiguration config;
  transport->SaveConfig(config);
  auto copy = New<TPooled>();
  copy->LoadConfig(config);
  EXPECT_EQ(copy->MaxLogonMessageSize(), 4096u);
  EXPECT_EQ(copy->LogonTimeout(), 0u);
  EXPECT_EQ(copy->MaxConnections(), 12u);
  // Hand-edited values out of range are refused naming their key, and the
  // value before stays.
  const std::pair<const char*, const char*> bad[] = {
      {"MaxLogonMessageSize", "31"}, {"MaxLogonMessageSize", "99999999999"}, {"LogonTimeout", "-1"},
      {"MaxConnections", "many"}};
  for (const auto& [key, value] : bad) {
    SCOPED_TRACE(std::string(key) + "=" + value);
    TMapConfiguration edited = config;
    edited.Values[key] = value;
    // A new target per case starts from the defaults, so what it holds after the refused load
    // shows whether anything was applied.
    auto target = New<TPooled>();
    EXPECT_TRUE(zbContains(zbMessageOf([&] { target->LoadConfig(edited); }), key));
    // Checked for every case, also when LogonTimeout or MaxConnections is the bad key. The
    // configuration then holds a valid 4096 for this setting, and the failed load must still not
    // apply it.
    EXPECT_EQ(target->MaxLogonMessageSize(), zbptDefaultMaxLogonMessageSize);
  }
}

class TRecordingLog : public TzbBaseLog {
  ZB_CLASS(TRecordingLog, TzbBaseLog)

 public:
  TRecordingLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string&, TDateTime,
                   int32_t) override {
    // The transport may log from its own threads, so the list is filled under a lock. Other
    // priorities are dropped here.
    std::lock_guard<std::mutex> hold(Lock);
    if (aPriority == lpWarn) Warnings.push_back(aMsg);
  }
  // Formats first and passes the finished text to the plain overload, so both routes share one
  // filter and one lock.
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>&, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {}
  std::mutex Lock;
  std::vector<std::string> Warnings;
};

TEST(PooledStart, WarnsOncePerStartWhileTheDefaultLogonKeyIsInUse) {
  // A precondition, not the check itself: with another logon key set in this process there would
  // be no warning to count.
  ASSERT_TRUE(zbLogonKeyIsDefault());
  // Declared before the transport, so it is destroyed after it and the transport's pointer to the
  // log stays valid.
  TRecordingLog log;
  auto handler = New<THandler>();
  auto transport = New<TPooled>();
  transport->SetCommandHandler(handler.get());
  transport->SetEventLog(&log);
  transport->SetEventLogEnabled(true);
  transport->SetActive(true);
  int keyWarnings = 0;
  // The match adds 0 or 1, so unrelated warnings do not disturb the count.
  for (const std::string& w : log.Warnings) keyWarnings += zbContains(w, "logon key");
  EXPECT_EQ(keyWarnings, 1);
  transport->SetActive(false);
  transport->SetEventLog(nullptr);
}

TEST(PooledStatistics, RatiosWithoutTrafficShowAsOne) {
  auto transport = New<TPooled>();
  TStringList captions;
  TStringList values;
  transport->GetStatsCaptions(captions);
  transport->GetStatsValues(values);
  // Captions and values are two lists matched by position; different lengths would pair values
  // with the wrong captions.
  ASSERT_EQ(captions.Count(), values.Count());
  int found = 0;
  for (int i = 0; i < captions.Count(); ++i) {
    if (captions.Strings(i) == "Ratio sent" || captions.Strings(i) == "Ratio received") {
      // With nothing sent or received the ratio would be 0 divided by 0, and it has to show as a
      // plain 1.00.
      EXPECT_EQ(values.Strings(i), "1.00") << captions.Strings(i);
      ++found;
    }
    if (captions.Strings(i) == "Total Connections") {
      EXPECT_EQ(values.Strings(i), "0");
    }
  }
  // Makes sure both ratio captions were met; a changed caption would otherwise skip its check
  // unnoticed.
  EXPECT_EQ(found, 2);
}

}  // namespace

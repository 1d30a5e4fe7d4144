#pragma once
// The server and the client of the benchmarks that call server objects over
// TCP on 127.0.0.1 through the remoting layer.
//
// The server: the command handler over the real engine behind a listening
// Winsock transport, with a monitor of type M whose extenders answer
// CreateInstanceFor with the served objects. The client: a remote engine
// over one sending Winsock transport and a remote session per benchmark
// thread, each with what its session created. Client and server share this
// process, so the server's side speaks for a server ID of its own
// (TzbServerIDScope) and the client's proxies do not resolve to the
// server's objects: the create-instance requests and every channel call
// that does not arrive on the client's transport run under that ID.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "client/zbreRemoteServerEngine.h"
#include "command/zbRemotingRegistry.h"
#include "remoting/zbrpChannel.h"
#include "tests/remoting/zbrpServerSideSeam.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbBench {

// The benchmark threads' most, each on a session of its own.
inline constexpr int kRemotingClients = 8;

// The server's own ID, and the client's transport.
inline const TGUID gRemotingServerID = zbCreateGUID();
inline std::atomic<TzbBaseTransport*> gRemotingClientSide{nullptr};

inline void ServerSideChannelCall(TzbDataMessage& aMsg) {
  if (TzbBaseTransport::CurrentTransport() != gRemotingClientSide.load()) {
    TzbServerIDScope scope(gRemotingServerID);
    zbHandleChannelCallMessage(aMsg);
  } else {
    zbHandleChannelCallMessage(aMsg);
  }
}

// A started engine with M's extenders, served over TCP.
template <class M>
class TRemotingServer : public TCommandServer {
 public:
  explicit TRemotingServer(const std::string& aPrefix) : TCommandServer(aPrefix) {
    TzbCreateInstanceSeam* inner = zbGetCreateInstanceSeam();
    if (!inner) Fail("the remoting units installed no create-instance seam");
    fSeam = std::make_unique<TzbServerSideSeam>(inner, gRemotingServerID);
    zbSetCreateInstanceSeam(fSeam.get());
    zbRemotingMessageHook = &ServerSideChannelCall;
    Start(64);
    fMonitor.SetServerEngine(fEngine.get());
    fMonitor.SetActive(true);
    Serve();
  }

 private:
  std::unique_ptr<TzbServerSideSeam> fSeam;
  M fMonitor;
};

// The instance of I an extender of aSession made for aClassID.
template <class I>
TzbIntf<I> ExtenderInstance(TzbAbstractSession& aSession, const TGUID& aClassID) {
  void* raw = nullptr;
  if (aSession.CreateInstanceFor("<Extenders>", aClassID, nullptr, I::IID, &raw) != S_OK || !raw)
    Fail("create a served object");
  return TzbIntf<I>::Attach(static_cast<I*>(raw));
}

// The remote engine on its one sending transport to the server on aPort.
// C is a benchmark thread's share: its Session, and Create(aSession), which
// makes what the thread calls.
template <class C>
class TRemotingClient {
 public:
  explicit TRemotingClient(uint16_t aPort)
      : fTransport(std::make_unique<TzbWinsockTransport>(nullptr)), fEngine(nullptr) {
    gRemotingClientSide = fTransport.get();
    fTransport->SetName("BenchRemoteTransport");
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName("Bench@127.0.0.1");
    fTransport->SetPort(aPort);
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCommandHandler(&fHandler);
    fEngine.SetName("BenchRemoteEngine");
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
  }
  // Benchmark thread aThread's share, made once and kept; its session holds
  // the option "Bench" for the option read.
  C& SessionOf(int aThread) {
    std::lock_guard guard(fLock);
    C& client = fSessions[static_cast<size_t>(aThread)];
    if (!client.Session) {
      if (fEngine.SessionOpen(client.Session, "bench" + std::to_string(aThread), "bench", "", 10000) != 0)
        Fail("remote logon");
      if (client.Session->OptionSet("Bench", "a value of about the size an option has") != 0) Fail("option set");
      client.Create(*client.Session);
    }
    return client;
  }

 private:
  TIdleClientHandler fHandler{"BenchRemoteHandler"};
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  std::mutex fLock;
  std::array<C, kRemotingClients> fSessions{};
};

// The rate of the option read, against which the remote calls are put.
inline TRateReporter& OptionReadReporter() {
  static TRateReporter sReporter("BM_RemoteSessionOptionGet", kRemotingClients);
  return sReporter;
}

// The remote session's raw option read (501): the request writer, the
// request path, the reply stream and its reader.
template <class C>
void RemoteSessionOptionGet(benchmark::State& aState, TRemotingClient<C>& aClient) {
  TzbAbstractSession& session = *aClient.SessionOf(aState.thread_index()).Session;
  std::string value;
  for (auto _ : aState)
    if (session.OptionGet("Bench", value) != 0) Fail("option get");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

}  // namespace zbBench

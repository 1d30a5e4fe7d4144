// A remote call of a one-integer method over TCP on 127.0.0.1 against the
// remote session's raw option read on the same session.
//
// The server: the command handler over the real engine behind a listening
// Winsock transport, with a monitor whose extenders answer CreateInstanceFor
// with an adder. The client: a remote engine over one sending Winsock
// transport, one remote session per benchmark thread, and on each the adder
// the session created: a class proxy, its interface proxy, the channel
// entrance, message 4609, the exit, the class stub and the interface stub.
// Client and server share this process, so the server's side speaks for a
// server ID of its own (TzbServerIDScope) and the client's proxies do not
// resolve to the server's objects.
//
// "vs_option" is the call rate over the rate of the option read (501: the
// request writer, the request path, the reply stream and its reader) at as
// many threads, each on its own session: what the remoting layer costs over
// the plainest request a session makes.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "client/zbreRemoteServerEngine.h"
#include "command/zbRemotingRegistry.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdInterfaceProxy.h"
#include "remoting/zbrdInterfaceStub.h"
#include "remoting/zbrpChannel.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int kMaxClients = 8;

// --- The adder and its interface handler ---------------------------------------------

class IzbBenchAdder : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B0E7A31-2C94-4F6D-8A13-9E47C2D60B58}"};
  // aSum: aValue plus one.
  virtual HRESULT Add(int32_t aValue, int32_t& aSum) = 0;

 protected:
  ~IzbBenchAdder() = default;
};

constexpr TGUID kAdderHandlerID{"{5B0E7A31-2C94-4F6D-8A13-9E47C2D60B59}"};
constexpr TGUID kAdderClassID{"{5B0E7A31-2C94-4F6D-8A13-9E47C2D60B5A}"};
constexpr int32_t kAdderAdd = 4;  // after the three methods of IInterface

class TAdder : public TzbInterfacedObject, public IzbBenchAdder {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBenchAdder>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT Add(int32_t aValue, int32_t& aSum) override {
    aSum = aValue + 1;
    return S_OK;
  }
};

class TAdderProxy : public TzbInterfaceProxy, public IzbBenchAdder {
 public:
  using TzbInterfaceProxy::TzbInterfaceProxy;
  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBenchAdder>(this, aIID, aObj)) return S_OK;
    return TzbInterfaceProxy::InnerQueryInterface(aIID, aObj);
  }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbInterfaceProxy::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbInterfaceProxy::_AddRef(); }
  int32_t _Release() override { return TzbInterfaceProxy::_Release(); }

  HRESULT Add(int32_t aValue, int32_t& aSum) override {
    int32_t version = 0;
    TzbIntf<IzbWriter> writer;
    HRESULT result = CreateRequest(0, version, writer);
    if (result != S_OK) return result;
    writer->WriteInteger(kAdderAdd);
    writer->WriteInteger(aValue);
    TzbIntf<IzbReader> reader;
    result = Send(writer.Get(), reader);
    if (zbFailed(result)) return result;
    aSum = reader->ReadInteger();
    return result;
  }
};

class TAdderStub : public TzbInterfaceStub {
 public:
  using TzbInterfaceStub::TzbInterfaceStub;

 protected:
  HRESULT InvokeMethod(int32_t, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) override {
    if (aMethod != kAdderAdd) return RPC_E_INVALIDMETHOD;
    const int32_t value = aReader->ReadInteger();
    TzbIntf<IzbBenchAdder> adder;
    if (!Supports(stInterface.Get(), adder)) return E_NOINTERFACE;
    int32_t sum = 0;
    const HRESULT result = adder->Add(value, sum);
    if (result == S_OK) aWriter->WriteInteger(sum);
    return result;
  }
};

// Registered with both registries for the program's life.
struct TAdderHandler {
  TAdderHandler() {
    zbGetInterfaceProxyFactoryRegistry()->RegisterInterfaceProxyFactory(
        kAdderHandlerID, TzbIntf<IzbInterfaceProxyFactory>(zbNew<TzbInterfaceProxyFactory<TAdderProxy>>()).Get(),
        ProxyControl);
    if (!ProxyControl) Fail("register the adder's proxy");
    ProxyControl->RegisterForInterface(0, IzbBenchAdder::IID);
    zbGetInterfaceStubFactoryRegistry()->RegisterInterfaceStubFactory(
        kAdderHandlerID, TzbIntf<IzbInterfaceStubFactory>(zbNew<TzbInterfaceStubFactory<TAdderStub>>()).Get(),
        StubControl);
    if (!StubControl) Fail("register the adder's stub");
    StubControl->RegisterForInterface(0, IzbBenchAdder::IID);
    zbRegisterInterfaceType<IzbBenchAdder>();
  }
  TzbIntf<IzbInterfaceProxyFactoryControl> ProxyControl;
  TzbIntf<IzbInterfaceStubFactoryControl> StubControl;
};

// --- The server's side -----------------------------------------------------------------

class TAdderExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TAdderExtender, TzbBaseEngineExtender)

 public:
  using TzbBaseEngineExtender::TzbBaseEngineExtender;
  HRESULT beeCreateInstanceFor(const TGUID& aClassID, IInterface*, const TGUID& aInterfaceID,
                               void** aInterface) override {
    *aInterface = nullptr;
    if (aClassID != kAdderClassID) return E_NOINTERFACE;
    TzbIntf<IzbBenchAdder> adder(static_cast<IzbBenchAdder*>(zbNew<TAdder>()));
    return adder->QueryInterface(aInterfaceID, aInterface);
  }
  uint32_t Notify(TzbEngineAction, bool, TzbActionArgs) override { return 0; }
};

class TAdderMonitor : public TzbBaseEngineMonitor {
 public:
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    bemAttach(new TAdderExtender(this, aObject));
  }
};

// The server's own ID, and the client's transport: every other transport's
// thread handling a channel call serves the server.
const TGUID gServerSideID = zbCreateGUID();
std::atomic<TzbBaseTransport*> gClientSide{nullptr};

void ServerSideChannelCall(TzbDataMessage& aMsg) {
  if (TzbBaseTransport::CurrentTransport() != gClientSide.load()) {
    TzbServerIDScope scope(gServerSideID);
    zbHandleChannelCallMessage(aMsg);
  } else {
    zbHandleChannelCallMessage(aMsg);
  }
}

// The create-instance requests reach only the server.
class TServerSideRequest final : public TzbCreateInstanceRequest {
 public:
  TServerSideRequest(TzbCreateInstanceSeam* aInner, const TzbDataMessage& aMsg)
      : fScope(gServerSideID), fInner(aInner->OpenRequest(aMsg)) {}
  int32_t ReadObjectID() override { return fInner->ReadObjectID(); }
  HRESULT CreateInstance(const TzbCreateInstanceFor& aCreate, IzbSessionNotifications* aNotifications) override {
    return fInner->CreateInstance(aCreate, aNotifications);
  }
  void SendReply(HRESULT aResult) override { fInner->SendReply(aResult); }

 private:
  TzbServerIDScope fScope;  // outlives the request it wraps
  std::unique_ptr<TzbCreateInstanceRequest> fInner;
};

class TServerSideSeam final : public TzbCreateInstanceSeam {
 public:
  explicit TServerSideSeam(TzbCreateInstanceSeam* aInner) : fInner(aInner) {}
  std::unique_ptr<TzbCreateInstanceRequest> OpenRequest(const TzbDataMessage& aMsg) override {
    return std::make_unique<TServerSideRequest>(fInner, aMsg);
  }

 private:
  TzbCreateInstanceSeam* fInner;
};

// A started engine with the adder's monitor, served over TCP.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbrpChannelBench") {
    static TAdderHandler sHandler;
    TzbCreateInstanceSeam* inner = zbGetCreateInstanceSeam();
    if (!inner) Fail("the remoting units installed no create-instance seam");
    fSeam = std::make_unique<TServerSideSeam>(inner);
    zbSetCreateInstanceSeam(fSeam.get());
    zbRemotingMessageHook = &ServerSideChannelCall;
    Start(64);
    fMonitor.SetServerEngine(fEngine.get());
    fMonitor.SetActive(true);
    Serve();
  }

 private:
  std::unique_ptr<TServerSideSeam> fSeam;
  TAdderMonitor fMonitor;
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// --- The client's side -----------------------------------------------------------------

// One benchmark thread's session and the adder it created.
struct TClientSession {
  TzbAbstractSession* Session = nullptr;
  TzbIntf<IzbBenchAdder> Adder;
};

// The remote engine on its one sending transport, started once.
class TRemote {
 public:
  TRemote() : fTransport(std::make_unique<TzbWinsockTransport>(nullptr)), fEngine(nullptr) {
    const uint16_t port = Server().Port();
    gClientSide = fTransport.get();
    fTransport->SetName("BenchRemoteTransport");
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName("Bench@127.0.0.1");
    fTransport->SetPort(port);
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCommandHandler(&fHandler);
    fEngine.SetName("BenchRemoteEngine");
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
  }
  // Benchmark thread aThread's session and adder, made once and kept.
  TClientSession& SessionOf(int aThread) {
    std::lock_guard guard(fLock);
    TClientSession& client = fSessions[static_cast<size_t>(aThread)];
    if (!client.Session) {
      if (fEngine.SessionOpen(client.Session, "bench" + std::to_string(aThread), "bench", "", 10000) != 0)
        Fail("remote logon");
      if (client.Session->OptionSet("Bench", "a value of about the size an option has") != 0) Fail("option set");
      void* raw = nullptr;
      if (client.Session->CreateInstanceFor("<Extenders>", kAdderClassID, nullptr, IzbBenchAdder::IID, &raw) != S_OK)
        Fail("create the adder");
      client.Adder = TzbIntf<IzbBenchAdder>::Attach(static_cast<IzbBenchAdder*>(raw));
      if (!client.Adder) Fail("create the adder");
    }
    return client;
  }

 private:
  zbBench::TIdleClientHandler fHandler{"BenchRemoteHandler"};
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  std::mutex fLock;
  std::array<TClientSession, kMaxClients> fSessions{};
};

TRemote& Remote() {
  static TRemote* sRemote = new TRemote();  // lives to the program's end, with the server
  return *sRemote;
}

zbBench::TRateReporter& Reporter() {
  static zbBench::TRateReporter sReporter("BM_RemoteSessionOptionGet", kMaxClients);
  return sReporter;
}

void BM_RemoteSessionOptionGet(benchmark::State& aState) {
  TzbAbstractSession& session = *Remote().SessionOf(aState.thread_index()).Session;
  std::string value;
  for (auto _ : aState)
    if (session.OptionGet("Bench", value) != 0) Fail("option get");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_RemoteSessionOptionGet)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

void BM_RemoteAdderCall(benchmark::State& aState) {
  IzbBenchAdder& adder = *Remote().SessionOf(aState.thread_index()).Adder.Get();
  int32_t value = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    int32_t sum = 0;
    if (adder.Add(value, sum) != S_OK || sum != value + 1) Fail("adder call");
    value = sum;
  }
  const double seconds = zbBench::Since(started);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  const double option = Reporter().Rate(aState.threads());
  if (option > 0 && seconds > 0) {
    const double calls = static_cast<double>(aState.iterations()) * aState.threads() / seconds;
    aState.counters["vs_option"] = benchmark::Counter(calls / option, benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_RemoteAdderCall)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return zbBench::RunBenchmarks(argc, argv, Reporter(), gServerDir); }

// A remote call of a one-integer method over TCP on 127.0.0.1 against the
// remote session's raw option read on the same session.
//
// Server and client are those of zbBenchRemoting.h; each client session
// holds the adder the server's extenders made for it, and a call goes
// through a class proxy, its interface proxy, the channel entrance, message
// 4609, the exit, the class stub and the interface stub.
//
// "vs_option" is the call rate over the rate of the option read (501: the
// request writer, the request path, the reply stream and its reader) at as
// many threads, each on its own session: what the remoting layer costs over
// the plainest request a session makes.

#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/zbBenchRemoting.h"
#include "remoting/zbrbRegistries.h"
#include "remoting/zbrdInterfaceProxy.h"
#include "remoting/zbrdInterfaceStub.h"

namespace {

using zbBench::Fail;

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

// A started engine with the adder's monitor, served over TCP.
class TServer : public zbBench::TRemotingServer<TAdderMonitor> {
 public:
  TServer() : TRemotingServer("zbrpChannelBench") { static TAdderHandler sHandler; }
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// --- The client's side -----------------------------------------------------------------

// One benchmark thread's session and the adder it created.
struct TClientSession {
  TzbAbstractSession* Session = nullptr;
  TzbIntf<IzbBenchAdder> Adder;
  void Create(TzbAbstractSession& aSession) {
    Adder = zbBench::ExtenderInstance<IzbBenchAdder>(aSession, kAdderClassID);
  }
};

zbBench::TRemotingClient<TClientSession>& Remote() {
  // Lives to the program's end, with the server.
  static auto* sRemote = new zbBench::TRemotingClient<TClientSession>(Server().Port());
  return *sRemote;
}

void BM_RemoteSessionOptionGet(benchmark::State& aState) { zbBench::RemoteSessionOptionGet(aState, Remote()); }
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
  const double option = zbBench::OptionReadReporter().Rate(aState.threads());
  if (option > 0 && seconds > 0) {
    const double calls = static_cast<double>(aState.iterations()) * aState.threads() / seconds;
    aState.counters["vs_option"] = benchmark::Counter(calls / option, benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_RemoteAdderCall)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return zbBench::RunBenchmarks(argc, argv, zbBench::OptionReadReporter(), gServerDir);
}

// Calls per second over TCP on 127.0.0.1 of the invokable kind (a
// two-integer method of an interface the invoke registry describes) and of
// the dispatch kind (Invoke with two variants), at 1 and 8 client threads,
// against the remote session's option read on the same sessions and the raw
// echo of a message of the request's size.
//
// Server and client are those of zbBenchRemoting.h; each client session
// holds one object of each kind, made by the server's extenders.
//
// "vs_option" is a call's rate over the option read's at as many threads,
// "vs_echo" over the raw echo's: what the interface kinds cost over the
// plainest request and over the loopback round trip.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "bench/zbBenchRemoting.h"
#include "bench/zbRawEchoServer.h"
#include "bench/zbpsInterfaceKindsBench.h"
#include "remoting/zbpsdDispatch.h"
#include "remoting/zbpsiInvokable.h"
#include "remoting/zbrbRegistries.h"
#include "zbiv/zbpsInterfaceKindsBenchInvoke.h"

namespace {

using zbBench::Fail;

constexpr TGUID kCallsClassID{"{8C1F4E27-6B3D-4A95-B0E2-5D7A9C3F1E65}"};
constexpr TGUID kDispatchClassID{"{8C1F4E27-6B3D-4A95-B0E2-5D7A9C3F1E66}"};
constexpr DISPID kAdd = 1;

// --- The served objects ----------------------------------------------------------------

class TCalls : public TzbInterfacedObject, public IzbBenchCalls {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBenchCalls>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t Add(int32_t aLeft, int32_t aRight) override { return aLeft + aRight; }
};

class TDispatchCalls : public TzbInterfacedObject, public IDispatch {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IDispatch>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT GetTypeInfoCount(uint32_t& aCount) override {
    aCount = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TGUID&, const std::u16string*, uint32_t, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID aDispID, const TGUID&, LCID, uint16_t, DISPPARAMS* aParams, Variant* aResult, EXCEPINFO*,
                 uint32_t*) override {
    if (aDispID != kAdd || aParams->cArgs != 2) return E_INVALIDARG;
    if (aResult) *aResult = Variant(aParams->rgvarg[0].AsInteger() + aParams->rgvarg[1].AsInteger());
    return S_OK;
  }
};

// --- The server's side -----------------------------------------------------------------

class TCallsExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TCallsExtender, TzbBaseEngineExtender)

 public:
  using TzbBaseEngineExtender::TzbBaseEngineExtender;
  HRESULT beeCreateInstanceFor(const TGUID& aClassID, IInterface*, const TGUID& aInterfaceID,
                               void** aInterface) override {
    *aInterface = nullptr;
    TzbIntf<IInterface> made;
    if (aClassID == kCallsClassID) made = TzbIntf<IInterface>(static_cast<IzbBenchCalls*>(zbNew<TCalls>()));
    else if (aClassID == kDispatchClassID) made = TzbIntf<IInterface>(static_cast<IDispatch*>(zbNew<TDispatchCalls>()));
    else return E_NOINTERFACE;
    return made->QueryInterface(aInterfaceID, aInterface);
  }
  uint32_t Notify(TzbEngineAction, bool, TzbActionArgs) override { return 0; }
};

class TCallsMonitor : public TzbBaseEngineMonitor {
 public:
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    bemAttach(new TCallsExtender(this, aObject));
  }
};

class TServer : public zbBench::TRemotingServer<TCallsMonitor> {
 public:
  TServer() : TRemotingServer("zbpsInterfaceKindsBench") {
    zbGetInvokeRegistry()->RegisterInterface(&zbivTypeInfo_IzbBenchCalls());
  }
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// --- The client's side -----------------------------------------------------------------

struct TClientSession {
  TzbAbstractSession* Session = nullptr;
  TzbIntf<IzbBenchCalls> Calls;
  TzbIntf<IDispatch> Dispatch;
  void Create(TzbAbstractSession& aSession) {
    Calls = zbBench::ExtenderInstance<IzbBenchCalls>(aSession, kCallsClassID);
    Dispatch = zbBench::ExtenderInstance<IDispatch>(aSession, kDispatchClassID);
  }
};

zbBench::TRemotingClient<TClientSession>& Remote() {
  // Lives to the program's end, with the server.
  static auto* sRemote = new zbBench::TRemotingClient<TClientSession>(Server().Port());
  return *sRemote;
}

// The echo's rate at each thread count, noted when it runs.
std::array<std::atomic<double>, zbBench::kRemotingClients + 1> gEchoRate{};

void BM_RemoteSessionOptionGet(benchmark::State& aState) { zbBench::RemoteSessionOptionGet(aState, Remote()); }
BENCHMARK(BM_RemoteSessionOptionGet)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// A message of about an invokable request's size, framed and echoed.
void BM_RawEchoCallSizedRequest(benchmark::State& aState) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize + 96);
  std::vector<uint8_t> answer;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  const double seconds = zbBench::Since(started);
  if (answer != request) Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  if (aState.thread_index() == 0 && seconds > 0)
    gEchoRate[static_cast<size_t>(aState.threads())] =
        static_cast<double>(aState.iterations()) * aState.threads() / seconds;
}
BENCHMARK(BM_RawEchoCallSizedRequest)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

void Ratios(benchmark::State& aState, double aSeconds) {
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  if (aSeconds <= 0) return;
  const double calls = static_cast<double>(aState.iterations()) * aState.threads() / aSeconds;
  const double option = zbBench::OptionReadReporter().Rate(aState.threads());
  if (option > 0) aState.counters["vs_option"] = benchmark::Counter(calls / option, benchmark::Counter::kAvgThreads);
  const double echo = gEchoRate[static_cast<size_t>(aState.threads())].load();
  if (echo > 0) aState.counters["vs_echo"] = benchmark::Counter(calls / echo, benchmark::Counter::kAvgThreads);
}

void BM_InvokableTwoIntegers(benchmark::State& aState) {
  IzbBenchCalls& calls = *Remote().SessionOf(aState.thread_index()).Calls.Get();
  int32_t value = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    const int32_t sum = calls.Add(value, 1);
    if (sum != value + 1) Fail("invokable call");
    value = sum;
  }
  Ratios(aState, zbBench::Since(started));
}
BENCHMARK(BM_InvokableTwoIntegers)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

void BM_DispatchInvokeTwoVariants(benchmark::State& aState) {
  IDispatch& dispatch = *Remote().SessionOf(aState.thread_index()).Dispatch.Get();
  int32_t value = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    Variant args[] = {Variant(value), Variant(int32_t{1})};
    DISPPARAMS params;
    params.rgvarg = args;
    params.cArgs = 2;
    Variant result;
    if (dispatch.Invoke(kAdd, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr) != S_OK ||
        result.AsInteger() != value + 1)
      Fail("dispatch call");
    value = result.AsInteger();
  }
  Ratios(aState, zbBench::Since(started));
}
BENCHMARK(BM_DispatchInvokeTwoVariants)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return zbBench::RunBenchmarks(argc, argv, zbBench::OptionReadReporter(), gServerDir);
}

// Round trips of an empty request over the named-pipe transport at 1, 8 and
// 64 clients, against the raw loopback TCP echo server with the same 32-byte
// framing. Each iteration times one pipe round trip (sending transport ->
// listening transport -> echoing handler -> back) and one raw one on the
// same thread; the counters are their mean times and the ratio pipe / raw.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbRawEchoServer.h"
#include "platform/zbSystem.h"
#include "transport/zbllTransport.h"
#include "transport/zbtnNamedPipeTransport.h"

namespace {

// Opens numbered sessions and echoes every request.
class TNamedPipeTransportEchoHandler : public TzbBaseCommandHandler {
 public:
  TNamedPipeTransportEchoHandler() : TzbBaseCommandHandler(nullptr) { SetName("EchoHandler"); }
  TGUID bchGetServerGuid() override { return TGUID("{0F5C4B1A-7D2E-4A93-8B60-1C9E3D7A5F24}"); }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t, TzbSessionID& aSessionID, int32_t& aServerVersion) override {
    std::lock_guard guard(fLock);
    aSessionID = ++fLast;
    aServerVersion = zbVersionNumber;
    return 0;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
  void bchProcess(TzbDataMessage& aMsg) override {
    TzbBaseTransport::Reply(aMsg.dmMsg, aMsg.dmErrorCode, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  }

 private:
  std::mutex fLock;
  TzbSessionID fLast = 0;
};

struct TPipes {
  std::string Folder = zbBench::TempDir("zbnp");
  std::unique_ptr<TNamedPipeTransportEchoHandler> Handler{new TNamedPipeTransportEchoHandler()};
  std::unique_ptr<TzbNamedPipeTransport> Server{new TzbNamedPipeTransport(nullptr)};
  std::unique_ptr<TzbNamedPipeTransport> Client{new TzbNamedPipeTransport(nullptr)};
  zbBench::TRawEchoServer Raw;

  TPipes() {
    zbSetRuntimeFolder(Folder);
    for (TzbNamedPipeTransport* t : {Server.get(), Client.get()}) {
      t->SetServerName("Bench");
      t->SetCommandHandler(Handler.get());
      t->SetHeartbeatInterval(0);
      t->SetWatchdogInterval(0);
    }
    Server->SetName("Server");
    Server->SetMode(zbtmListen);
    Client->SetName("Client");
    Client->SetMode(zbtmSend);
    Server->SetActive(true);
    Client->SetActive(true);
    Raw.Start();
  }
};

TPipes& Pipes() {
  static TPipes pipes;
  return pipes;
}

struct TNamedPipeTransportAnswer {
  TzbMsgID MsgID = 0;
  uint32_t Error = 1;
};

void Answered(TzbMsgID aMsgID, uint32_t aErrorCode, const void*, int32_t, void* aCookie) {
  auto* answer = static_cast<TNamedPipeTransportAnswer*>(aCookie);
  answer->MsgID = aMsgID;
  answer->Error = aErrorCode;
}

void BM_NamedPipeVsRawEchoEmptyRequest(benchmark::State& aState) {
  TPipes& pipes = Pipes();
  TzbSessionID session = 0;
  int32_t serverVersion = 0;
  if (pipes.Client->EstablishConnection(0, "bench", "bench", 0, zbVersionNumber, serverVersion, session) != 0)
    zbBench::Fail("logon over the pipe");
  zbBench::TRawEchoClient raw(pipes.Raw.Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize);
  std::vector<uint8_t> echo;
  using TClock = std::chrono::steady_clock;
  TClock::duration pipeTime{}, rawTime{};
  TzbMsgID id = 1;
  for (auto _ : aState) {
    TNamedPipeTransportAnswer answer;
    const auto t0 = TClock::now();
    pipes.Client->Request(0, session, 0, id, 0, nullptr, 0, Answered, &answer);
    const auto t1 = TClock::now();
    raw.RoundTrip(request.data(), request.size(), echo);
    const auto t2 = TClock::now();
    pipeTime += t1 - t0;
    rawTime += t2 - t1;
    if (answer.Error != 0 || answer.MsgID != id) zbBench::Fail("the pipe's answer");
    ++id;
  }
  if (echo != request) zbBench::Fail("the echo differs from the request");
  const double n = static_cast<double>(aState.iterations());
  const double pipeUs = std::chrono::duration<double, std::micro>(pipeTime).count() / n;
  const double rawUs = std::chrono::duration<double, std::micro>(rawTime).count() / n;
  aState.counters["pipe_us"] = benchmark::Counter(pipeUs, benchmark::Counter::kAvgThreads);
  aState.counters["raw_tcp_us"] = benchmark::Counter(rawUs, benchmark::Counter::kAvgThreads);
  aState.counters["pipe_over_raw"] = benchmark::Counter(rawUs > 0 ? pipeUs / rawUs : 0, benchmark::Counter::kAvgThreads);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_NamedPipeVsRawEchoEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

// Round trips over shared memory at 1, 8 and 64 clients against the raw
// loopback TCP echo server with the same framing (a 32-byte header whose
// length field sizes the message). The shared-memory side is the whole
// transport: a sending transport whose threads each take a connection of
// its pool, a listening one whose workers hand every request to a handler
// that echoes it. Empty requests and 4 KiB bodies; the answer is checked
// after the loop. Compare the two names of one size and client count: the
// ratio is what the transport costs over bare framing.
//
// One run (8 cores shared with other builds, load average 20): round trips
// per second, thousands, shared memory / raw TCP echo
//   empty request   1 client 54 / 31    8 clients 91 / 184    64 clients 150 / 258
//   4 KiB body      1 client 66 / 32    8 clients 65 / 125    64 clients 132 / 163

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbRawEchoServer.h"
#include "foundation/zbllPlatformInterface.h"
#include "transport/zbllTransport.h"
#include "transport/zbsmSharedMemoryTransport.h"

namespace {

TzbWindowHandle AllocateWindow(TzbWindowMethod) { return 1; }
void DeallocateWindow(TzbWindowHandle) {}

class TEchoHandler : public TzbBaseCommandHandler {
 public:
  TEchoHandler() : TzbBaseCommandHandler(nullptr) { SetName("Echo"); }
  TGUID bchGetServerGuid() override { return TGUID("{9B0E4C21-7D3A-4F58-A1C6-2E8B5D0F3A47}"); }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t, TzbSessionID& aSessionID, int32_t& aServerVersion) override {
    aSessionID = fNextSession.fetch_add(1) + 1;
    aServerVersion = zbVersionNumber;
    return 0;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
  void bchProcess(TzbDataMessage& aMsg) override {
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  }

 private:
  std::atomic<TzbSessionID> fNextSession{1000};
};

// One listening and one sending transport for the whole run.
struct TSharedMemoryPair {
  TEchoHandler Handler;
  std::unique_ptr<TzbSharedMemoryTransport> Server;
  std::unique_ptr<TzbSharedMemoryTransport> Client;

  TSharedMemoryPair() {
    zbAllocateWindowProc = &AllocateWindow;
    zbDeallocateWindowProc = &DeallocateWindow;
    const uint16_t port = static_cast<uint16_t>(20000 + ::getpid() % 40000);
    const std::string name = "Bench" + std::to_string(::getpid());
    Server = Make(zbtmListen, port, name);
    Server->SetCommandHandler(&Handler);
    Server->SetActive(true);
    Client = Make(zbtmSend, port, name);
    Client->SetActive(true);
  }

  static std::unique_ptr<TzbSharedMemoryTransport> Make(TzbTransportMode aMode, uint16_t aPort,
                                                        const std::string& aName) {
    auto transport = std::make_unique<TzbSharedMemoryTransport>(nullptr);
    transport->SetMode(aMode);
    transport->SetTransportScope(smtsLocal);
    transport->SetPort(aPort);
    transport->SetServerName(aName);
    transport->SetHeartbeatInterval(0);
    transport->SetWatchdogInterval(0);
    return transport;
  }
};

TSharedMemoryPair& Pair() {
  static TSharedMemoryPair pair;
  return pair;
}

struct TAnswer {
  std::vector<uint8_t> Data;
  uint32_t ErrorCode = 0;
};

void KeepAnswer(TzbMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  auto* answer = static_cast<TAnswer*>(aCookie);
  answer->ErrorCode = aErrorCode;
  const auto* bytes = static_cast<const uint8_t*>(aData);
  answer->Data.assign(bytes, bytes + (aData && aLength > 0 ? aLength : 0));
}

void SharedMemoryRoundTrip(benchmark::State& aState, uint32_t aBodySize) {
  TzbSharedMemoryTransport& client = *Pair().Client;
  std::vector<uint8_t> body(aBodySize);
  for (uint32_t i = 0; i < aBodySize; ++i) body[i] = static_cast<uint8_t>(i * 7);
  TzbSessionID session = 0;
  int32_t serverVersion = 0;
  if (client.EstablishConnection(0, "bench", "pw", 0, zbVersionNumber, serverVersion, session) != 0)
    zbBench::Fail("logon");
  TAnswer answer;
  for (auto _ : aState)
    client.Request(0, session, 0, 77, 0, body.empty() ? nullptr : body.data(), static_cast<int32_t>(aBodySize), KeepAnswer,
                   &answer);
  if (answer.ErrorCode != 0 || answer.Data != body) zbBench::Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

void RawEchoRoundTrip(benchmark::State& aState, uint32_t aBodySize) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize + aBodySize);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer != request) zbBench::Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

void BM_SharedMemoryEmptyRequest(benchmark::State& aState) { SharedMemoryRoundTrip(aState, 0); }
void BM_SharedMemoryTransportRawEchoEmptyRequest(benchmark::State& aState) { RawEchoRoundTrip(aState, 0); }
void BM_SharedMemory4KiBRequest(benchmark::State& aState) { SharedMemoryRoundTrip(aState, 4096); }
void BM_RawEcho4KiBRequest(benchmark::State& aState) { RawEchoRoundTrip(aState, 4096); }

BENCHMARK(BM_SharedMemoryEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_SharedMemoryTransportRawEchoEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_SharedMemory4KiBRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_RawEcho4KiBRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

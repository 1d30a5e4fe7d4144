// Round trips of an empty request over loopback TCP at 1, 8 and 64 clients.
// The raw echo server is the floor: a blocking thread per client that
// frames and echoes and does nothing else.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbRawEchoServer.h"
#include "transport/zbllTransport.h"

namespace {

zbBench::TRawEchoServer& EchoServer() {
  static zbBench::TRawEchoServer server;
  static const uint16_t port = server.Start();
  (void)port;
  return server;
}

void BM_RawEchoEmptyRequest(benchmark::State& aState) {
  zbBench::TRawEchoClient client(EchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer != request) zbBench::Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_RawEchoEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

// A 64 KiB message body on the transports' own path against zlib's one-call
// routines. The transport's round trip is the sender's compress decision
// and buffer sizing, the header framed and decoded, the size checks of the
// reading rule and the body restored into a buffer of bhUncompressedSize;
// the peer is compress2 into compressBound bytes and uncompress back, the
// least any zlib user does. The compressors alone are measured by
// zbllCompressorBench. One run each; "ratio" is body / wire body.
//
// As there, the process keeps its heap (zlib's one-call routines would
// otherwise hand deflate's quarter megabyte back to the system on every
// call), so that the peer's figure is zlib's own cost.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "foundation/zbllCompressor.h"
#include "transport/zbllTransport.h"

namespace {

using TransportBytes = std::vector<uint8_t>;

constexpr uint32_t kTransportBodySize = 64 * 1024;
constexpr uint8_t kRunLength = 10;

const int gTransportHeapKept = mallopt(M_TRIM_THRESHOLD, 64 << 20);

// Fixed-width records as a cursor's reply carries them: a number, a name,
// blank padding and a null-bit tail of zeros.
TransportBytes RecordBody() {
  TransportBytes out;
  uint32_t seed = 4711;
  while (out.size() < kTransportBodySize) {
    seed = seed * 1103515245u + 12345u;
    uint8_t record[128] = {};
    std::memcpy(record, &seed, sizeof seed);
    const std::string name = "customer " + std::to_string(seed % 9973);
    std::memcpy(record + 8, name.data(), name.size());
    std::memset(record + 8 + name.size(), ' ', 64 - name.size());
    out.insert(out.end(), record, record + sizeof record);
  }
  out.resize(kTransportBodySize);
  return out;
}

void TransportRoundTrip(benchmark::State& aState, uint8_t aCompressType) {
  const TransportBytes body = RecordBody();
  TzbMessageBuffer sendBuffer;
  TzbMessageBuffer receiveBuffer;
  TzbMessageFrame frame;
  uint32_t wireLength = 0;
  for (auto _ : aState) {
    const TzbWireBody wire = zbCompressBody(aCompressType, zbDefaultCompressLimit, body.data(), kTransportBodySize, sendBuffer);
    zbFrameMessage(frame, zbHeaderVersion, 7, 9, 0, 801, zbmtReply, 0, aCompressType, wire.UncompressedSize,
                   wire.Length);
    const TzbBaseHeader header = zbDecodeHeader(frame.HeaderBytes.data());
    if (zbCheckHeader(header, zbDefaultMaxMessageSize) != TzbHeaderVerdict::Accept || !zbIsCompressed(header))
      zbBench::Fail("the body was not compressed");
    zbUncompressBody(header, wire.Data, wire.Length, zbDefaultMaxMessageSize, receiveBuffer);
    wireLength = wire.Length;
    benchmark::ClobberMemory();
  }
  if (std::memcmp(receiveBuffer.Data(), body.data(), kTransportBodySize) != 0) zbBench::Fail("the body did not come back");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kTransportBodySize);
  aState.counters["ratio"] = static_cast<double>(kTransportBodySize) / wireLength;
}

void BM_TransportZlib(benchmark::State& aState) { TransportRoundTrip(aState, static_cast<uint8_t>(aState.range(0))); }
BENCHMARK(BM_TransportZlib)->Arg(1)->Arg(6)->Arg(9);

void BM_TransportRunLength(benchmark::State& aState) { TransportRoundTrip(aState, kRunLength); }
BENCHMARK(BM_TransportRunLength);

void BM_ZlibCompress2Uncompress(benchmark::State& aState) {
  const TransportBytes body = RecordBody();
  const int level = static_cast<int>(aState.range(0));
  TransportBytes wire(compressBound(kTransportBodySize));
  TransportBytes restored(kTransportBodySize);
  if (gTransportHeapKept != 1) zbBench::Fail("the heap could not be kept");
  uLongf wireLength = 0;
  for (auto _ : aState) {
    wireLength = wire.size();
    if (compress2(wire.data(), &wireLength, body.data(), kTransportBodySize, level) != Z_OK) zbBench::Fail("compress2");
    uLongf restoredLength = restored.size();
    if (uncompress(restored.data(), &restoredLength, wire.data(), wireLength) != Z_OK || restoredLength != kTransportBodySize)
      zbBench::Fail("uncompress");
    benchmark::ClobberMemory();
  }
  if (restored != body) zbBench::Fail("the body did not come back");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * kTransportBodySize);
  aState.counters["ratio"] = static_cast<double>(kTransportBodySize) / wireLength;
}
BENCHMARK(BM_ZlibCompress2Uncompress)->Arg(1)->Arg(6)->Arg(9);

}  // namespace

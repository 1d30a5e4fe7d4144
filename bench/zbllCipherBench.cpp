// Cipher throughput in bytes per second: the transport cycle (IV, encode,
// check value) and its inverse over message-sized buffers, the bare chained
// encode over a table page, and the alternative mode. Every run checks that
// the data come back.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/zbBenchFail.h"
#include "foundation/zbllCipher.h"

namespace {

using zbBench::Fail;

std::vector<uint8_t> Pattern(size_t aLen) {
  std::vector<uint8_t> data(aLen);
  for (size_t i = 0; i < aLen; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  return data;
}

void BM_TransportRoundTrip(benchmark::State& aState) {
  const size_t len = static_cast<size_t>(aState.range(0));
  TzbBlowFishRC4 sender("benchmark key"), receiver("benchmark key");
  const std::vector<uint8_t> plain = Pattern(len);
  std::vector<uint8_t> data = plain;
  uint8_t iv[8], mac[8];
  for (auto _ : aState) {
    sender.EncodeTransport(iv, data.data(), len, mac);
    if (!receiver.DecodeTransport(iv, data.data(), len, mac)) Fail("check value");
    benchmark::DoNotOptimize(data.data());
  }
  if (data != plain) Fail("round trip");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(2 * len));
}
BENCHMARK(BM_TransportRoundTrip)->Arg(64)->Arg(4096)->Arg(65536);

void BM_EncodeChain(benchmark::State& aState) {
  const size_t len = static_cast<size_t>(aState.range(0));
  TzbBlowFishRC4 cipher("benchmark key");
  std::vector<uint8_t> data = Pattern(len);
  cipher.ResetIV(1, 2);
  for (auto _ : aState) {
    cipher.Encode(data.data(), len);
    benchmark::DoNotOptimize(data.data());
  }
  // The timed chain runs on from pass to pass; a fresh pass checks that
  // what the encode gives decodes.
  std::vector<uint8_t> check = Pattern(len);
  TzbBlowFishRC4 enc("benchmark key"), dec("benchmark key");
  enc.ResetIV(3, 4);
  dec.ResetIV(3, 4);
  enc.Encode(check.data(), len);
  dec.Decode(check.data(), len);
  if (check != Pattern(len)) Fail("chained encode");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_EncodeChain)->Arg(8192);

void BM_AltMode(benchmark::State& aState) {
  const size_t len = static_cast<size_t>(aState.range(0));
  const std::vector<uint8_t> plain = Pattern(len);
  std::vector<uint8_t> data = plain;
  for (auto _ : aState) {
    TzbBaseCipher::EncodeAlt(data.data(), len);
    TzbBaseCipher::DecodeAlt(data.data(), len);
    benchmark::DoNotOptimize(data.data());
  }
  if (data != plain) Fail("alternative mode");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * static_cast<int64_t>(2 * len));
}
BENCHMARK(BM_AltMode)->Arg(4096);

}  // namespace

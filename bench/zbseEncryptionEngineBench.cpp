// Block encryption: a block enciphered and deciphered by the table's engine,
// which keeps keyed ciphers for reuse, against the same cipher keyed afresh
// for every block (what the engine avoids), for 4 KB and 64 KB blocks. Every
// iteration checks that the block came back.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"

namespace {

using zbBench::Fail;

// A fixed pattern is enciphered and deciphered again in one working buffer, then compared with the
// original except for the last 16 bytes. One benchmark keeps a single engine for all its rounds,
// the other builds two ciphers in each round. The comparison lies inside the timed loop of both,
// so it weighs on them equally.
std::vector<uint8_t> EncryptionEnginePlain(size_t aLen) {
  std::vector<uint8_t> block(aLen);
  for (size_t i = 0; i < aLen; ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  return block;
}

void EncryptionEngineCheck(const std::vector<uint8_t>& aPlain, const std::vector<uint8_t>& aBack) {
  // Of a 4096-byte block, 4080 bytes are compared, the same part that the per-block variant copies
  // and enciphers. The block must be longer than 16 bytes, as the subtraction is unsigned.
  if (std::memcmp(aPlain.data(), aBack.data(), aPlain.size() - 16) != 0) Fail("deciphered block");
}

void BM_EngineBlockRoundTrip(benchmark::State& aState) {
  const auto len = static_cast<uint32_t>(aState.range(0));
  std::vector<uint8_t> area(48);
  TzbBaseEncryptionEngine* raw = nullptr;
  if (TzbBaseEncryptionEngine::CreateEngine("zb1xDefault", {"bench password"}, area.data(), true, false, raw) != 0)
    Fail("engine");
  std::unique_ptr<TzbBaseEncryptionEngine> engine(raw);
  const std::vector<uint8_t> plain = EncryptionEnginePlain(len);
  std::vector<uint8_t> block(len);
  for (auto _ : aState) {
    engine->CodeBlock(plain.data(), block.data(), len, 1);
    engine->DecodeBlock(block.data(), len, 1);
    EncryptionEngineCheck(plain, block);
  }
  // Each round counts twice, once for each direction: 8192 bytes for a 4096-byte block.
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * len * 2);
}
BENCHMARK(BM_EngineBlockRoundTrip)->Arg(4096)->Arg(65536);

void BM_KeyedPerBlockRoundTrip(benchmark::State& aState) {
  const auto len = static_cast<uint32_t>(aState.range(0));
  const std::string key(16, 'k');
  const std::vector<uint8_t> plain = EncryptionEnginePlain(len);
  std::vector<uint8_t> block(len);
  for (auto _ : aState) {
    std::memcpy(block.data(), plain.data(), len - 16);
    uint32_t ivl, ivr;
    uint8_t check[8], again[8];
    {
      TzbBlowFishRC4 cipher(key);
      cipher.RandomIV(ivl, ivr);
      cipher.Encode(block.data(), len - 16);
      cipher.Final(check);
    }
    {
      TzbBlowFishRC4 cipher(key);
      // The second cipher has to start from the vector that RandomIV handed out above; only then
      // can it undo the first and reach the same check value.
      cipher.ResetIV(ivl, ivr);
      cipher.Decode(block.data(), len - 16);
      cipher.Final(again);
    }
    if (std::memcmp(check, again, 8) != 0) Fail("check value");
    EncryptionEngineCheck(plain, block);
  }
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * len * 2);
}
BENCHMARK(BM_KeyedPerBlockRoundTrip)->Arg(4096)->Arg(65536);

}  // namespace

// The zlib compressor against zlib's own one-call routines (compress2 and
// uncompress) on the same 64 KB bodies with the same room, at 1, 8 and 16
// threads, and the run-length coder's throughput. Every run checks what it
// produced; each figure is the median of three runs, bytes_per_second the
// throughput of all threads together.
//
// zlib's one-call routines take their working memory from the platform heap.
// glibc gives the top of its heap back to the system whenever more than
// 128 KB lie free there, which deflate's quarter megabyte does on every call;
// the process keeps its heap instead, so that the baseline is zlib's own cost
// and not that of the system calls.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "foundation/zbllCompressor.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBodySize = 64 * 1024;

const int gHeapKept = mallopt(M_TRIM_THRESHOLD, 64 << 20);

using zbBench::Fail;

// Something like a reply body: records of text and numbers.
Bytes MessageLikeData() {
  Bytes out;
  uint32_t seed = 12345;
  while (out.size() < kBodySize) {
    seed = seed * 1103515245u + 12345u;
    const std::string record = "customer " + std::to_string(seed % 5000) + ";order " +
                               std::to_string(seed % 977) + ";state OPEN;amount " +
                               std::to_string((seed >> 8) % 100000) + ";";
    out.insert(out.end(), record.begin(), record.end());
  }
  out.resize(kBodySize);
  return out;
}

// Record buffers with zero padding and null bytes: what run-length coding is for.
Bytes RunnyData() {
  Bytes out;
  uint32_t seed = 777;
  while (out.size() < kBodySize) {
    seed = seed * 1103515245u + 12345u;
    out.insert(out.end(), 1 + seed % 40, static_cast<uint8_t>(seed >> 16));
    out.insert(out.end(), seed % 5, static_cast<uint8_t>(seed >> 8));
  }
  out.resize(kBodySize);
  return out;
}

// Every thread compresses the same data: the ratio is that of one of them.
void ReportRatio(benchmark::State& aState, size_t aInput, size_t aOutput) {
  aState.counters["ratio"] =
      benchmark::Counter(static_cast<double>(aInput) / static_cast<double>(aOutput), benchmark::Counter::kAvgThreads);
}

// The room the transports give a compressor.
size_t Room(size_t aSize) { return (aSize / 16 + 2) * 16; }

TzbCompressorClass ZipLevel(int64_t aLevel) {
  return zbGetCompressorClass(static_cast<uint8_t>(aLevel));
}

void CheckRestores(TzbCompressorClass aClass, const Bytes& aBody, uint32_t aBodySize, const Bytes& aOriginal) {
  Bytes restored(aOriginal.size());
  aClass->Uncompress(aBody.data(), restored.data(), aBodySize, static_cast<uint32_t>(restored.size()));
  if (restored != aOriginal) Fail("the data did not come back");
}

// --- zlib -------------------------------------------------------------------------

void BM_ZipCompress(benchmark::State& aState) {
  const Bytes input = MessageLikeData();
  Bytes target(Room(input.size()));
  const TzbCompressorClass zip = ZipLevel(aState.range(0));
  uint32_t result = 0;
  for (auto _ : aState) {
    result = zip->Compress(input.data(), target.data(), static_cast<uint32_t>(input.size()));
    benchmark::DoNotOptimize(result);
  }
  if (result >= input.size()) Fail("zlib did not compress");
  CheckRestores(zip, target, result, input);
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * input.size()));
  ReportRatio(aState, input.size(), result);
}
#define ZB_ZLIB_BENCH(aBench) \
  BENCHMARK(aBench)->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly()
ZB_ZLIB_BENCH(BM_ZipCompress)->Arg(1)->Arg(6)->Arg(9);

void BM_Compress2(benchmark::State& aState) {
  const Bytes input = MessageLikeData();
  Bytes target(Room(input.size()));
  const int level = static_cast<int>(aState.range(0));
  if (gHeapKept != 1) Fail("the heap could not be kept");
  uLongf length = 0;
  for (auto _ : aState) {
    length = input.size();  // the same room the compressor allows itself
    if (compress2(target.data(), &length, input.data(), input.size(), level) != Z_OK)
      Fail("compress2 failed");
    benchmark::DoNotOptimize(length);
  }
  CheckRestores(ZipLevel(level), target, static_cast<uint32_t>(length), input);
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * input.size()));
  ReportRatio(aState, input.size(), length);
}
ZB_ZLIB_BENCH(BM_Compress2)->Arg(1)->Arg(6)->Arg(9);

void BM_ZipUncompress(benchmark::State& aState) {
  const Bytes input = MessageLikeData();
  Bytes body(Room(input.size()));
  const TzbCompressorClass zip = ZipLevel(6);
  const uint32_t bodySize = zip->Compress(input.data(), body.data(), static_cast<uint32_t>(input.size()));
  if (bodySize >= input.size()) Fail("zlib did not compress");
  Bytes restored(input.size());
  for (auto _ : aState) {
    zip->Uncompress(body.data(), restored.data(), bodySize, static_cast<uint32_t>(restored.size()));
    benchmark::ClobberMemory();
  }
  if (restored != input) Fail("the data did not come back");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * input.size()));
}
ZB_ZLIB_BENCH(BM_ZipUncompress);

void BM_Uncompress(benchmark::State& aState) {
  const Bytes input = MessageLikeData();
  Bytes body(Room(input.size()));
  const uint32_t bodySize =
      ZipLevel(6)->Compress(input.data(), body.data(), static_cast<uint32_t>(input.size()));
  if (bodySize >= input.size()) Fail("zlib did not compress");
  Bytes restored(input.size());
  for (auto _ : aState) {
    uLongf length = restored.size();
    if (uncompress(restored.data(), &length, body.data(), bodySize) != Z_OK || length != input.size())
      Fail("uncompress failed");
    benchmark::ClobberMemory();
  }
  if (restored != input) Fail("the data did not come back");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * input.size()));
}
ZB_ZLIB_BENCH(BM_Uncompress);

// --- Run-length --------------------------------------------------------------------

void BM_RleCompress(benchmark::State& aState) {
  const Bytes input = RunnyData();
  Bytes target(Room(input.size()));
  const TzbCompressorClass rle = TzbRleCompressor::CompressorClass();
  uint32_t result = 0;
  for (auto _ : aState) {
    result = rle->Compress(input.data(), target.data(), static_cast<uint32_t>(input.size()));
    benchmark::DoNotOptimize(result);
  }
  if (result >= input.size()) Fail("run-length coding did not compress");
  CheckRestores(rle, target, result, input);
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * input.size()));
  ReportRatio(aState, input.size(), result);
}
BENCHMARK(BM_RleCompress);

void BM_RleUncompress(benchmark::State& aState) {
  const Bytes input = RunnyData();
  Bytes body(Room(input.size()));
  const TzbCompressorClass rle = TzbRleCompressor::CompressorClass();
  const uint32_t bodySize = rle->Compress(input.data(), body.data(), static_cast<uint32_t>(input.size()));
  if (bodySize >= input.size()) Fail("run-length coding did not compress");
  Bytes restored(input.size());
  for (auto _ : aState) {
    rle->Uncompress(body.data(), restored.data(), bodySize, static_cast<uint32_t>(restored.size()));
    benchmark::ClobberMemory();
  }
  if (restored != input) Fail("the data did not come back");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * input.size()));
}
BENCHMARK(BM_RleUncompress);

}  // namespace

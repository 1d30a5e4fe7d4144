// Block reads through the cache against pread of the same blocks from the
// operating system's page cache. Both sides read random 4 KB blocks of one
// 64 MB file (larger than the processor caches, within the cache budget) at
// 1, 8 and 16 threads; every read checks that the block names itself. The
// figure to read is items_per_second: reads per second of all threads
// together, the median of five runs.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "storage/zbsrBufferManager.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

constexpr uint32_t kBlocks = 16384;  // 64 MB
constexpr uint32_t kBlockBytes = 4096;

using zbBench::Fail;

// Reads blocks with pread; the cache calls only ReadBlock.
class TPreadFile : public zbStorageTest::TFileStub {
 public:
  int Fd = -1;

  bool FileIsOpen() override { return Fd >= 0; }
  int64_t FileSize() override { return int64_t{kBlocks} * kBlockBytes; }
  uint32_t ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    return static_cast<uint32_t>(pread(Fd, aBuffer, aToRead, aOffset));
  }
  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    if (ReadFileAt(aOffset, aToRead, aBuffer) != aToRead) Fail("short read");
  }
};

struct TSetup {
  TzbBufferManager* BufMgr;
  TPreadFile* File;
  int Fd;

  TSetup() {
    std::string name = "/tmp/zbsrBufferManagerBench." + std::to_string(getpid());
    Fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (Fd < 0) Fail("cannot create the block file");
    unlink(name.c_str());
    std::vector<uint8_t> block(kBlockBytes);
    for (uint32_t n = 0; n < kBlocks; ++n) {
      std::memset(block.data(), static_cast<int>(n), block.size());
      auto* header = reinterpret_cast<TzbBlockCommonHeader*>(block.data());
      std::memcpy(header->bchSignature, "BNCH", 4);
      header->bchThisBlock = n;
      header->bchLSN = 1;
      if (pwrite(Fd, block.data(), block.size(), int64_t{n} * kBlockBytes) != static_cast<ssize_t>(kBlockBytes))
        Fail("cannot write the block file");
    }
    BufMgr = zbNew<TzbBufferManager>("/tmp");
    BufMgr->SetMaxRAM(256);
    File = zbNew<TPreadFile>();
    File->Fd = Fd;
    File->fiName = name;
    File->fiBufMgr = BufMgr;
    // Load every block once, so that the timed reads find them cached.
    for (uint32_t n = 1; n < kBlocks; ++n) {
      TzbReleaseMethod release;
      PzbBlock p = BufMgr->GetBlock(File, nullptr, n, false, release);
      release(p);
    }
  }
};

TSetup& Setup() {
  static TSetup setup;
  return setup;
}

inline void CheckBlock(const uint8_t* aBlock, uint32_t aNumber) {
  if (reinterpret_cast<const TzbBlockCommonHeader*>(aBlock)->bchThisBlock != aNumber ||
      aBlock[kBlockBytes - 1] != static_cast<uint8_t>(aNumber))
    Fail("block content");
}

// A random block number 1 .. kBlocks - 1, a different sequence per thread.
class TRandomBlock {
 public:
  explicit TRandomBlock(int aThread) : fState(0x9E3779B97F4A7C15ull * (aThread + 1)) {}
  uint32_t Next() noexcept {
    fState ^= fState << 13;
    fState ^= fState >> 7;
    fState ^= fState << 17;
    return 1 + static_cast<uint32_t>(fState % (kBlocks - 1));
  }

 private:
  uint64_t fState;
};

void BM_CacheReadRandom(benchmark::State& state) {
  TSetup& setup = Setup();
  TRandomBlock random(state.thread_index());
  for (auto _ : state) {
    const uint32_t n = random.Next();
    TzbReleaseMethod release;
    PzbBlock p = setup.BufMgr->GetBlock(setup.File, nullptr, n, false, release);
    CheckBlock(p, n);
    release(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PreadRandom(benchmark::State& state) {
  TSetup& setup = Setup();
  std::vector<uint8_t> buffer(kBlockBytes);
  TRandomBlock random(state.thread_index());
  for (auto _ : state) {
    const uint32_t n = random.Next();
    if (pread(setup.Fd, buffer.data(), kBlockBytes, int64_t{n} * kBlockBytes) != static_cast<ssize_t>(kBlockBytes))
      Fail("pread");
    CheckBlock(buffer.data(), n);
  }
  state.SetItemsProcessed(state.iterations());
}

void Runs(benchmark::internal::Benchmark* aBench) {
  aBench->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_CacheReadRandom)->Apply(Runs);
BENCHMARK(BM_PreadRandom)->Apply(Runs);

}  // namespace

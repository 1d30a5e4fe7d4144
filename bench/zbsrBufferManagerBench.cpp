// Block reads through the cache against pread of the same blocks from the
// operating system's page cache. Both sides read the same 4 KB blocks of one
// file, at 1, 8 and 16 threads; every read checks that the block names itself.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

constexpr uint32_t kBlocks = 256;  // 1 MB: fits the default cache budget
constexpr uint32_t kBlockBytes = 4096;

void Fail(const char* aWhat) {
  std::fprintf(stderr, "benchmark result check failed: %s\n", aWhat);
  std::abort();
}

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

void BM_CacheRead(benchmark::State& state) {
  TSetup& setup = Setup();
  uint32_t n = 1 + static_cast<uint32_t>(state.thread_index()) * 37 % (kBlocks - 1);
  for (auto _ : state) {
    TzbReleaseMethod release;
    PzbBlock p = setup.BufMgr->GetBlock(setup.File, nullptr, n, false, release);
    CheckBlock(p, n);
    release(p);
    n = n + 1 < kBlocks ? n + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Pread(benchmark::State& state) {
  TSetup& setup = Setup();
  std::vector<uint8_t> buffer(kBlockBytes);
  uint32_t n = 1 + static_cast<uint32_t>(state.thread_index()) * 37 % (kBlocks - 1);
  for (auto _ : state) {
    if (pread(setup.Fd, buffer.data(), kBlockBytes, int64_t{n} * kBlockBytes) != static_cast<ssize_t>(kBlockBytes))
      Fail("pread");
    CheckBlock(buffer.data(), n);
    n = n + 1 < kBlocks ? n + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CacheRead)->Threads(1)->Threads(8)->Threads(16)->UseRealTime();
BENCHMARK(BM_Pread)->Threads(1)->Threads(8)->Threads(16)->UseRealTime();

}  // namespace
